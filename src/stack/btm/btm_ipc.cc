/* Lite-stack IPC: messages 0x9000 to 0x900A between the host stack and the lite stack. With
 * the multimedia peer they travel over the lite channel (IPC channel 1); with the controller
 * peer inside vendor command 0xFC8B, coming back in its completion and in vendor event 0x1A.
 * Incoming messages reach the stack task's mailbox 0 and are dispatched here to their layer. */
#include <string.h>

#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "stack/avdt/avdt_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "udrv/uipc.h"

#define HCI_VSC_LITE_IPC 0xFC8B
/* Payload room of the vendor command: 255 parameter bytes less the 2-byte id. */
#define BTM_IPC_VSC_MAX_PAYLOAD 253
/* First payload byte of a content-protection message and of its confirmation. */
#define BTM_IPC_CP_MSG 10
#define BTM_IPC_CP_CFM 11
/* Management messages. */
#define BTM_IPC_MGMT_OPEN_RSP 1
#define BTM_IPC_MGMT_CLOSE_RSP 3
#define BTM_IPC_OPEN_RSP_LEN 7
/* Application messages whose first byte is in 0..18 or is 41 are device management's. */
#define BTM_IPC_APP_DM_LAST 18
#define BTM_IPC_APP_DM_EXTRA 41

#define BTM_IPC_TRACE_ERROR(...) \
  ZIVO_TRACE(btm_cb.trace_level, TRACE_LAYER_IPC | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)

static tBTM_SYNC_CB *sync_cb(void) {
  return &btm_cb.sync_cb;
}

BOOLEAN btm_uipc_open(tBTM_SW_DIR dir, tBTM_UIPC_RCV_CBACK *p_cback) {
  BTM_TRACE_DEBUG("btm_uipc_open dir=%d", dir);
  if (dir == BTM_SW_BB_TO_BTC) {
    sync_cb()->p_uipc_rcv_cback = p_cback;
    return TRUE;
  }
  if (dir == BTM_SW_BB_TO_MM)
    return UIPC_Open(UIPC_CH_ID_LITE, p_cback);
  BTM_TRACE_ERROR("btm_uipc_open unknown destination");
  return FALSE;
}

void btm_uipc_close(void) {
  BTM_TRACE_DEBUG("btm_uipc_close dir=%d", sync_cb()->sw_dir);
  sync_cb()->p_uipc_rcv_cback = NULL;
}

void btm_uipc_init(void) {
  BTM_TRACE_DEBUG("btm_uipc_init");
  sync_cb()->p_uipc_rcv_cback = NULL;
}

/* Sends one message to the controller peer inside the vendor command. */
static BOOLEAN btm_ipc_send_vsc(UINT16 msg_evt, const UINT8 *p_buf, UINT16 msglen,
                                const char *p_fn) {
  if (msglen > BTM_IPC_VSC_MAX_PAYLOAD) {
    BTM_TRACE_ERROR("%s:msglen=%d, too long for VSC", p_fn, msglen);
    return FALSE;
  }
  UINT8 block[256];
  block[0] = (UINT8)msg_evt;
  block[1] = (UINT8)(msg_evt >> 8);
  if (msglen > 0)
    memcpy(block + 2, p_buf, msglen);
  return BTM_VendorSpecificCommand(HCI_VSC_LITE_IPC, (UINT8)(msglen + 2), block,
                                   btm_ipc_process_vse_cback) != BTM_NO_RESOURCES;
}

static BOOLEAN btm_ipc_send_block(UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  BTM_TRACE_DEBUG("btm_uipc_send");
  if (msglen > 0 && p_buf[0] == BTM_IPC_CP_MSG)
    sync_cb()->is_cp_sent = TRUE;
  switch (sync_cb()->peer_type) {
    case BTM_SYNC_PEER_TYPE_MM:
      return UIPC_Send(UIPC_CH_ID_LITE, msg_evt, p_buf, msglen);
    case BTM_SYNC_PEER_TYPE_BTC:
      return btm_ipc_send_vsc(msg_evt, p_buf, msglen, "btm_uipc_send");
    default:
      return FALSE;
  }
}

void btm_uipc_send(UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  btm_ipc_send_block(msg_evt, p_buf, msglen);
}

BOOLEAN BTM_IpcSend(UINT16 len, UINT8 *p_buf) {
  return btm_ipc_send_block(BT_EVT_BTU_IPC_BTM_EVT, p_buf, len);
}

void btm_uipc_send_buf(BT_HDR *p_msg) {
  BTM_TRACE_DEBUG("btm_uipc_send_buf");
  switch (sync_cb()->peer_type) {
    case BTM_SYNC_PEER_TYPE_MM:
      UIPC_SendBuf(UIPC_CH_ID_LITE, p_msg);
      return;
    case BTM_SYNC_PEER_TYPE_BTC:
      if ((p_msg->event & BT_EVT_MASK) == BT_EVT_TO_LM_HCI_CMD ||
          (p_msg->event & BT_EVT_MASK) == BT_EVT_TO_LM_HCI_ACL ||
          (p_msg->event & BT_EVT_MASK) == BT_EVT_TO_LM_HCI_SCO) {
        /* The controller's own lite stack shares the serial line: HCI traffic stays on it
         * (wrapped into 0xFC8B, each command would come back here and be wrapped again). */
        zem_hcisu_disp_sent(p_msg);
        GKI_send_msg(HCISU_TASK, TASK_MBOX_2, p_msg);
        return;
      }
      if (p_msg->event == BT_EVT_BTU_IPC_BURST_EVT) {
        /* Burst data goes to the controller as ACL data. */
        if (BTU_IsHciOverIpc()) {
          p_msg->event = BT_EVT_TO_LM_HCI_ACL;
          UIPC_SendBuf(UIPC_CH_ID_LITE, p_msg);
        } else {
          zem_hcisu_send(p_msg, BT_EVT_TO_LM_HCI_ACL);
        }
        return;
      }
      btm_ipc_send_vsc(p_msg->event, (UINT8 *)(p_msg + 1) + p_msg->offset, p_msg->len,
                       "btm_uipc_send_buf");
      GKI_freebuf(p_msg);
      return;
    default:
      GKI_freebuf(p_msg);
      return;
  }
}

void BTM_IpcSendBuf(BT_HDR *p_buf) {
  btm_uipc_send_buf(p_buf);
}

void BTM_RegIpcEvtHandler(tBTM_IPC_EVT_CBACK *p_cback) {
  btm_cb.p_ipc_cback = p_cback;
}

void BTM_RegRTIpcEvtHandler(tBTM_IPC_EVT_CBACK *p_cback) {
  btm_cb.p_rtipc_cback = p_cback;
}

/* One incoming controller-peer message: {status, id, payload}. */
void btm_ipc_process_vse_cback(tBTM_VSC_CMPL *p_params) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  UINT16 len = p_params->param_len;
  const UINT8 *p = p_params->p_param_buf;
  if (btm_cb.trace_level > BT_TRACE_LEVEL_EVENT)
    BTM_TRACE_DEBUG("btm_ipc_evt");
  if (len == 0 || p == NULL)
    return;
  if (p[0] != 0) {
    BTM_TRACE_ERROR("btm_ipc_evt with error");
    return;
  }
  if (p_cb->is_cp_sent) {
    p_cb->is_cp_sent = FALSE;
    if (len == 1 && p_cb->p_uipc_rcv_cback != NULL) {
      /* The bare acknowledgement of a content-protection message confirms it to AVDTP. */
      BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 2);
      if (p_msg != NULL) {
        p_msg->event = BT_EVT_BTU_IPC_AVDT_EVT;
        p_msg->len = 2;
        p_msg->offset = 0;
        p_msg->layer_specific = 0;
        UINT8 *q = (UINT8 *)(p_msg + 1);
        q[0] = BTM_IPC_CP_CFM;
        q[1] = 0;
        p_cb->p_uipc_rcv_cback(p_msg);
      }
      return;
    }
  }
  /* A bare acknowledgement ends here; a message needs its 2-byte id after the status. */
  if (len < 3)
    return;
  if (p_cb->p_uipc_rcv_cback == NULL)
    return;
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf((UINT16)(len + 7));
  if (p_msg == NULL) {
    BTM_TRACE_ERROR("btm_ipc_evt: unable to allocate buffer for incoming UIPC message");
    return;
  }
  p_msg->event = (UINT16)(p[1] | (p[2] << 8));
  p_msg->len = (UINT16)(len - 3);
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  memcpy(p_msg + 1, p + 3, p_msg->len);
  p_cb->p_uipc_rcv_cback(p_msg);
}

static UINT8 *msg_data(BT_HDR *p_msg) {
  return (UINT8 *)(p_msg + 1) + p_msg->offset;
}

static void btm_ipc_give(tBTM_IPC_EVT_CBACK *cb, BT_HDR *p_msg) {
  if (cb != NULL)
    cb(0, p_msg);
  else
    GKI_freebuf(p_msg);
}

void btm_ipc_app_msg(BT_HDR *p_msg) {
  if (p_msg->len == 0) {
    GKI_freebuf(p_msg);
    return;
  }
  UINT8 kind = msg_data(p_msg)[0];
  if (kind <= BTM_IPC_APP_DM_LAST || kind == BTM_IPC_APP_DM_EXTRA)
    btm_ipc_give(btm_cb.p_ipc_cback, p_msg);
  else
    btm_ipc_give(btm_cb.p_rtipc_cback, p_msg);
}

void btm_ipc_burst_msg(BT_HDR *p_msg) {
  btm_ipc_give(btm_cb.p_rtipc_cback, p_msg);
}

void btm_ipc_mgmt_msg(BT_HDR *p_msg) {
  const UINT8 *p = msg_data(p_msg);
  if (p_msg->len >= 1 && p[0] == BTM_IPC_MGMT_OPEN_RSP) {
    if (p_msg->len >= BTM_IPC_OPEN_RSP_LEN) {
      tBTM_IPC_OPEN_RSP rsp;
      rsp.status = p[1];
      rsp.version_major = (UINT16)(p[2] | (p[3] << 8));
      rsp.version_minor = (UINT16)(p[4] | (p[5] << 8));
      rsp.num_streams = p[6];
      btm_sync_handle_open_rsp(&rsp);
    }
  } else if (p_msg->len >= 1 && p[0] == BTM_IPC_MGMT_CLOSE_RSP) {
    btm_sync_handle_close_rsp();
  }
  GKI_freebuf(p_msg);
}

void btm_ipc_msg_handler(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BT_EVT_BTU_IPC_LOGMSG_EVT:
      if (p_msg->len >= 4) {
        const UINT8 *p = msg_data(p_msg);
        UINT32 mask =
            (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
        /* The text ends at its terminator or at the end of the message. */
        int n = (int)strnlen((const char *)p + 4, p_msg->len - 4);
        LogMsg(mask | TRACE_TYPE_DEBUG, "[LITE] %.*s", n, (const char *)p + 4);
      }
      GKI_freebuf(p_msg);
      return;
    case BT_EVT_BTU_IPC_ACL_EVT: {
      BT_HDR *p_buf = l2cap_link_chk_pkt_start(p_msg);
      if (p_buf != NULL && l2cap_link_chk_pkt_end()) {
        p_buf->event = BT_EVT_TO_BTU_HCI_ACL;
        l2c_rcv_acl_data(p_buf);
      }
      return;
    }
    case BT_EVT_BTU_IPC_L2C_EVT:
      l2c_sync_rcv_sync_info(p_msg);
      GKI_freebuf(p_msg);
      return;
    case BT_EVT_BTU_IPC_BTM_EVT:
      btm_ipc_app_msg(p_msg);
      return;
    case BT_EVT_BTU_IPC_AVDT_EVT:
      avdt_rcv_sync_info(p_msg);
      GKI_freebuf(p_msg);
      return;
    case BT_EVT_BTU_IPC_MGMT_EVT:
      btm_ipc_mgmt_msg(p_msg);
      return;
    case BT_EVT_BTU_IPC_BURST_EVT:
      btm_ipc_burst_msg(p_msg);
      return;
    default:
      BTM_IPC_TRACE_ERROR("Unknown IPC Event, 0x%X", p_msg->event);
      GKI_freebuf(p_msg);
      return;
  }
}
