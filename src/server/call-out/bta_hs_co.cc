/* Call-outs of the hands-free unit: initialisation (traced only) and the audio state, which
 * switches the transport's SCO routing after the link settles (1 s after it opens, 0.5 s after
 * it closes) when voice travels over HCI. */
#include "bta/hs/bta_hs_int.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_media_sco.h"
#include "udrv/userial.h"

#define BTA_HS_CO_OPEN_DELAY_MS 1000
#define BTA_HS_CO_CLOSE_DELAY_MS 500

/* The HCI handle of each block's last link, given again when the routing is switched off. */
static UINT16 bta_hs_co_sco_handle[BTA_HS_NUM_SCB];

static void bta_sco_control_timer_cback(void *p) {
  TIMER_LIST_ENT *p_tle = (TIMER_LIST_ENT *)p;
  tBTA_HS_SCB *p_scb = (tBTA_HS_SCB *)p_tle->param;
  if (p_scb == NULL || !p_scb->in_use || zivo_sco_get_route() != ZIVO_SCO_ROUTE_HCI)
    return;
  UINT16 i = (UINT16)(bta_hs_scb_to_idx(p_scb) - 1);
  tUSERIAL_IOCTL_DATA data = {};
  if (p_tle->event == BTA_HS_AUDIO_STATE_OPEN_EVT) {
    bta_hs_co_sco_handle[i] = BTM_ReadScoHandle(p_scb->sco_idx);
    data.sco_handle = bta_hs_co_sco_handle[i];
    USERIAL_Ioctl(USERIAL_PORT_1, USERIAL_OP_SCO_UP, &data);
  } else {
    data.sco_handle = bta_hs_co_sco_handle[i];
    USERIAL_Ioctl(USERIAL_PORT_1, USERIAL_OP_SCO_DOWN, &data);
  }
}

void bta_hs_co_init(void) {
  APPL_TRACE_DEBUG("bta_hs_co_init");
}

void bta_hs_co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state) {
  tBTA_HS_SCB *p_scb = bta_hs_scb_by_idx(handle);
  if (p_scb == NULL) {
    APPL_TRACE_ERROR("bta_hs_co_audio_state:  can't find p_scb, handle %d status:%d", handle,
                     state);
    return;
  }
  TIMER_LIST_ENT *p_tle = &p_scb->bta_sco_control_timer;
  switch (state) {
    case BTA_HS_AUDIO_STATE_OPEN:
    case BTA_HS_AUDIO_STATE_CLOSE:
      bta_sys_stop_timer(p_tle);
      p_tle->p_cback = bta_sco_control_timer_cback;
      p_tle->param = (uintptr_t)p_scb;
      if (state == BTA_HS_AUDIO_STATE_OPEN)
        bta_sys_start_timer(p_tle, BTA_HS_AUDIO_STATE_OPEN_EVT, BTA_HS_CO_OPEN_DELAY_MS);
      else
        bta_sys_start_timer(p_tle, BTA_HS_AUDIO_STATE_CLOSE_EVT, BTA_HS_CO_CLOSE_DELAY_MS);
      break;
    default:
      APPL_TRACE_DEBUG("bta_hs_co_audio_state: handle %d state %d", handle, state);
      break;
  }
}
