/* Call-outs of the audio gateway: connection notices (traced only), the pass-through data
 * sink, and the audio state, which switches the transport's SCO routing on and off. */
#include "bta/ag/bta_ag_int.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "udrv/userial.h"

/* The SCO routing of the transport: one link at a time. */
static UINT16 bta_ag_co_sco_handle;
static BOOLEAN bta_ag_co_sco_on;

void bta_ag_co_init(void) {
  APPL_TRACE_DEBUG("bta_ag_co_init");
}

void bta_ag_co_data_open(UINT16 handle, UINT8 service_id) {
  APPL_TRACE_DEBUG("bta_ag_co_data_open handle:%d service:%d", handle, service_id);
}

void bta_ag_co_data_close(UINT16 handle) {
  APPL_TRACE_DEBUG("bta_ag_co_data_close handle:%d", handle);
}

void bta_ag_co_tx_write(UINT16 handle, UINT8 *p_data, UINT16 len) {}

void bta_ag_co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state) {
  tBTA_AG_SCB *p_scb = bta_ag_scb_by_idx(handle);
  if (p_scb == NULL) {
    APPL_TRACE_ERROR("Could not find scb from handle %d", handle);
    return;
  }
  tUSERIAL_IOCTL_DATA data = {};
  switch (state) {
    case SCO_STATE_ON:
      bta_ag_co_sco_handle = BTM_ReadScoHandle(p_scb->sco_idx);
      APPL_TRACE_DEBUG("bta_ag_co_audio_state: SCO on, handle 0x%04x", bta_ag_co_sco_handle);
      if (!bta_ag_co_sco_on) {
        data.sco_handle = bta_ag_co_sco_handle;
        USERIAL_Ioctl(USERIAL_PORT_1, USERIAL_OP_SCO_UP, &data);
        bta_ag_co_sco_on = TRUE;
      }
      break;
    case SCO_STATE_OFF:
      APPL_TRACE_DEBUG("bta_ag_co_audio_state: SCO off");
      if (bta_ag_co_sco_on) {
        data.sco_handle = bta_ag_co_sco_handle;
        USERIAL_Ioctl(USERIAL_PORT_1, USERIAL_OP_SCO_DOWN, &data);
        bta_ag_co_sco_on = FALSE;
      }
      break;
    case SCO_STATE_OFF_TRANSFER:
      APPL_TRACE_DEBUG("bta_ag_co_audio_state: SCO off while the audio moves");
      break;
    case SCO_STATE_SETUP:
      APPL_TRACE_DEBUG("bta_ag_co_audio_state: SCO being set up");
      break;
    default:
      break;
  }
}
