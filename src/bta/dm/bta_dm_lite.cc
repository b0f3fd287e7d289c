/* Handing audio streaming to a lite stack and back: the device manager starts the handover,
 * relays the synchronisation request to the audio source module, records which stack streams,
 * and routes the lite stack's IPC events to the audio module. */
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"

/* The application layer's module that takes part in a switch. */
#define BTA_DM_LITE_AV_SUBSYS_ID 17

#define BTA_DM_SWITCH_EVT 0
#define BTA_DM_SWITCH_OK 0
#define BTA_DM_SWITCH_FAIL 1

/* The end of a switch, reported once: its callback is forgotten, so that a late event of a
 * switch already ended (failed, or given up by a disable) reaches neither a later switch's
 * requester nor the record of the stack that streams. */
static void bta_dm_switch_report(UINT8 status) {
  tBTA_DM_SWITCH_CBACK *p_cback = bta_dm_cb.p_switch_stack_cback;
  bta_dm_cb.p_switch_stack_cback = NULL;
  if (p_cback != NULL)
    (*p_cback)(BTA_DM_SWITCH_EVT, status);
}

void bta_dm_hdl_sync_stack_btm_evt_cback(UINT8 evt, UINT8 status) {
  APPL_TRACE_EVENT("bta_dm_hdl_sync_stack_btm_evt_cback evt=%d, status=%d", evt, status);
  switch (evt) {
    case BTM_SYNC_CPLT_EVT:
      if (bta_dm_cb.p_switch_stack_cback == NULL)
        return;
      if (status != 0) {
        bta_dm_switch_report(BTA_DM_SWITCH_FAIL);
        return;
      }
      if (bta_dm_cb.switched_to_lite != 0)
        bta_dm_cb.switched_to_lite = 0;
      else
        bta_dm_cb.switched_to_lite = bta_dm_cb.switch_dir == BTM_SW_BB_TO_BTC ? 2 : 1;
      bta_dm_switch_report(BTA_DM_SWITCH_OK);
      return;
    case BTM_SYNC_BTA_EVT: {
      if (status != 0) {
        bta_dm_switch_report(BTA_DM_SWITCH_FAIL);
        return;
      }
      tBTA_SYS_SYNC_REQ_CBACK *p_sync =
          bta_dm_cb.p_bta_av_sync_req_cback;
      if (p_sync != NULL) {
        (*p_sync)(0, &bta_dm_cb.switch_dir);
        return;
      }
      /* Nothing of the application layer to hand over. */
      tBTM_SYNC_INFO info;
      memset(&info, 0, sizeof(info));
      info.dir = bta_dm_cb.switch_dir;
      BTM_SyncBtaRsp(0, &info);
      return;
    }
    case BTM_UIPC_OPENED_EVT:
    case BTM_UIPC_CLOSED_EVT:
      return;
    default:
      APPL_TRACE_ERROR("unexpected event %d status %d", evt, status);
      return;
  }
}

void bta_dm_switch_stack(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_SWITCH_STACK *p_msg = (tBTA_DM_API_SWITCH_STACK *)p_data;
  APPL_TRACE_EVENT(" bta_dm_switch_stack ");
  if (p_msg->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_dm_switch_stack: no callback");
    return;
  }
  bta_dm_cb.p_switch_stack_cback = p_msg->p_cback;
  tBTA_SYS_NOTIFY_CBACK *p_notify = bta_dm_cb.p_bta_av_notify_cback;
  if (p_notify != NULL && !(*p_notify)(p_msg->dir, NULL)) {
    bta_dm_switch_report(BTA_DM_SWITCH_FAIL);
    return;
  }
  bta_dm_cb.switch_dir = p_msg->dir;
  if (BTM_SyncStack(p_msg->dir, bta_dm_hdl_sync_stack_btm_evt_cback) != BTM_CMD_STARTED)
    bta_dm_switch_report(BTA_DM_SWITCH_FAIL);
}

void bta_dm_proc_sync_result(UINT8 subsys_id, tBTA_SYS_SYNC_RESULT *p_data) {
  APPL_TRACE_EVENT("bta_dm_proc_sync_result, subsys(%d)", subsys_id);
  tBTM_SYNC_INFO info;
  static_assert(sizeof(info) <= sizeof(p_data->sync_info), "sync record fits the result");
  memcpy(&info, p_data->sync_info, sizeof(info));
  info.dir = bta_dm_cb.switch_dir;
  BTM_SyncBtaRsp(p_data->status, &info);
}

void bta_dm_register_notify_cback(UINT8 subsys_id, tBTA_SYS_NOTIFY_CBACK *p_cback) {
  APPL_TRACE_EVENT("bta_dm_register_notify_cback");
  bta_dm_cb.p_bta_av_notify_cback = p_cback;
}

void bta_dm_register_ipc_cback(UINT8 subsys_id, tBTA_SYS_IPC_EVT_CBACK *p_cback) {
  if (subsys_id == BTA_DM_LITE_AV_SUBSYS_ID)
    bta_dm_cb.p_bta_av_ipc_evt_cback = p_cback;
}

void bta_dm_register_sync_cback(UINT8 subsys_id, tBTA_SYS_SYNC_REQ_CBACK *p_cback) {
  if (subsys_id == BTA_DM_LITE_AV_SUBSYS_ID)
    bta_dm_cb.p_bta_av_sync_req_cback = p_cback;
}

tBTA_SYS_SWITCH_STATUS bta_dm_is_switched_to_lite(void) {
  APPL_TRACE_EVENT("bta_dm_is_switched_to_lite mode=%d", bta_dm_cb.switched_to_lite);
  return bta_dm_cb.switched_to_lite;
}

void bta_dm_hdl_ipc_evt(UINT8 status, BT_HDR *p_msg) {
  APPL_TRACE_EVENT("bta_dm_hdl_ipc_evt");
  if (p_msg == NULL)
    return;
  /* Through the application mailbox, in order with the other application messages. */
  p_msg->layer_specific = status;
  p_msg->event = BTA_DM_IPC_EVT;
  bta_sys_sendmsg(p_msg);
}

void bta_dm_ipc_evt_hdlr(tBTA_DM_MSG *p_data) {
  APPL_TRACE_EVENT("bta_dm_ipc_evt_hdlr");
  BT_HDR *p_buf = &p_data->hdr;
  if (p_buf->len < 1)
    return;
  UINT8 opcode = *((UINT8 *)(p_buf + 1) + p_buf->offset);
  switch (opcode) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 9:
    case 10:
    case 12:
    case 14:
    case 16:
    case 18:
    case 41: {
      tBTA_SYS_IPC_EVT_CBACK *p_cback = bta_dm_cb.p_bta_av_ipc_evt_cback;
      if (p_cback != NULL)
        (*p_cback)(p_buf);
      break;
    }
    default:
      break;
  }
}
