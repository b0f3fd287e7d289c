/* HCI event dispatch and the HCI command queue of the stack task.
 *
 * Every length and count that the controller sends is checked before a field is read: an
 * event too short for its fixed fields, or whose count field announces more entries than it
 * carries, is dropped with a trace. Command Complete return parameters are handed on in a
 * zero-filled copy, so that a receiver reading its fixed fields never reads past them. */
#include <string.h>

#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "include/bt_trace.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

#define HCI_MAX_EVT_PARAMS 255

/* ---------------------------------------------------------------------------------------
 * Command buffers and their copies.
 */
static UINT8 *hcif_cmd_ptr(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

static UINT16 hcif_cmd_opcode(BT_HDR *p_buf) {
  if (p_buf->len < 2)
    return 0;
  UINT8 *p = hcif_cmd_ptr(p_buf);
  return (UINT16)(p[0] | (p[1] << 8));
}

/* Opcodes whose answers go to the function in the command's completion slot. */
static BOOLEAN hcif_is_slot_opcode(UINT16 opcode) {
  return HCI_IS_VSC(opcode) || opcode == HCI_BLE_ENCRYPT || opcode == HCI_BLE_RAND ||
         opcode == HCI_BLE_RECEIVER_TEST || opcode == HCI_BLE_TRANSMITTER_TEST ||
         opcode == HCI_BLE_TEST_END || opcode == HCI_BLE_ENH_RECEIVER_TEST ||
         opcode == HCI_BLE_ENH_TRANSMITTER_TEST;
}

static BOOLEAN hcif_is_test_cmd(tHCI_CMD_CB *p_cb, UINT16 opcode) {
  return p_cb->test_mode_cmd != 0 && opcode == p_cb->test_mode_cmd;
}

/* Opcodes that the controller answers with Command Status (the time-out fakes one). */
static BOOLEAN hcif_is_status_opcode(UINT16 op) {
  switch (op) {
    case HCI_INQUIRY:
    case HCI_CREATE_CONNECTION:
    case HCI_AUTHENTICATION_REQUESTED:
    case HCI_SET_CONN_ENCRYPTION:
    case HCI_CHANGE_CONN_LINK_KEY:
    case HCI_RMT_NAME_REQUEST:
    case HCI_READ_RMT_EXT_FEATURES:
    case HCI_SETUP_ESCO_CONNECTION:
    case HCI_ENH_SETUP_ESCO_CONNECTION:
    case HCI_ADD_SCO_CONNECTION:
    case HCI_HOLD_MODE:
    case HCI_SNIFF_MODE:
    case HCI_EXIT_SNIFF_MODE:
    case HCI_PARK_MODE:
    case HCI_EXIT_PARK_MODE:
    case HCI_QOS_SETUP:
    case HCI_SWITCH_ROLE:
    case HCI_SET_AFH_CHANNELS:
    case HCI_GET_MWS_TRANS_LAYER_CFG:
    case HCI_BLE_SET_HOST_CHNL_CLASS:
    case HCI_DISCONNECT:
    case HCI_BLE_UPD_LL_CONN_PARAMS:
      return TRUE;
    default:
      return op >= HCI_SET_MWS_CHANNEL_PARAMETERS && op <= HCI_SET_MWS_PATTERN_CONFIGURATION;
  }
}

/* A copy of a sent command, kept until its answer: header, completion slot when the
 * opcode's answer goes to it, then the command bytes. */
static BT_HDR *hcif_make_copy(tHCI_CMD_CB *p_cb, BT_HDR *p_buf, UINT16 opcode) {
  BOOLEAN keep_slot = p_buf->offset == HCIC_CPLT_SLOT_SIZE &&
                      (hcif_is_slot_opcode(opcode) || hcif_is_test_cmd(p_cb, opcode));
  UINT16 offset = keep_slot ? HCIC_CPLT_SLOT_SIZE : 0;
  if ((UINT32)BT_HDR_SIZE + offset + p_buf->len > HCI_CMD_POOL_BUF_SIZE)
    return NULL;
  BT_HDR *p_copy = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  if (p_copy == NULL)
    return NULL;
  *p_copy = *p_buf;
  p_copy->offset = offset;
  if (keep_slot)
    memcpy(p_copy + 1, p_buf + 1, HCIC_CPLT_SLOT_SIZE);
  memcpy(hcif_cmd_ptr(p_copy), hcif_cmd_ptr(p_buf), p_buf->len);
  return p_copy;
}

/* The functions in a copy's completion slot; none when the copy kept no slot. */
static tHCIC_CPLT_CBACK hcif_copy_cback(BT_HDR *p_copy) {
  if (p_copy->offset != HCIC_CPLT_SLOT_SIZE)
    return tHCIC_CPLT_CBACK{NULL, NULL};
  return hcic_get_cplt_cback(p_copy);
}

static void hcif_guard_after_answer(tHCI_CMD_CB *p_cb) {
  if (GKI_queue_is_empty(&p_cb->cmd_cmpl_q))
    btu_stop_timer(&p_cb->cmd_cmpl_timer);
  else
    btu_start_timer(&p_cb->cmd_cmpl_timer, BTU_TTYPE_BTU_CMD_CMPL, BTU_CMD_CMPL_TIMEOUT);
}

/* The oldest copy with this opcode, unlinked from the queue; NULL when none. */
static BT_HDR *hcif_take_copy(tHCI_CMD_CB *p_cb, UINT16 opcode) {
  for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&p_cb->cmd_cmpl_q); p != NULL;
       p = (BT_HDR *)GKI_getnext(p)) {
    if (hcif_cmd_opcode(p) == opcode) {
      GKI_remove_from_queue(&p_cb->cmd_cmpl_q, p);
      return p;
    }
  }
  return NULL;
}

/* ---------------------------------------------------------------------------------------
 * Sending.
 */
static void hcif_transmit(UINT8 controller_id, BT_HDR *p_buf) {
  if (BTU_IsHciOverIpc()) {
    p_buf->event = BT_EVT_TO_LM_HCI_CMD;
    btm_uipc_send_buf(p_buf);
  } else {
    zem_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_CMD);
  }
}

void btu_hcif_send_cmd(UINT8 controller_id, BT_HDR *p_buf) {
  UINT8 ctrl = controller_id & 0x0F;
  if (ctrl >= BTU_MAX_LOCAL_CTRLS) {
    if (p_buf)
      GKI_freebuf(p_buf);
    return;
  }
  tHCI_CMD_CB *p_cb = &btu_cb.hci_cmd_cb[ctrl];
  UINT16 opcode;
  if (p_buf != NULL) {
    opcode = hcif_cmd_opcode(p_buf);
  } else {
    BT_HDR *p_first = (BT_HDR *)GKI_getfirst(&p_cb->cmd_xmit_q);
    opcode = p_first ? hcif_cmd_opcode(p_first) : 0;
  }
  if ((controller_id & 0xF0) != 0 && p_buf != NULL)
    p_cb->test_mode_cmd = opcode;

  /* Behind waiting commands: queue it, pause and resume at the head. */
  if (p_buf != NULL && !GKI_queue_is_empty(&p_cb->cmd_xmit_q)) {
    if (opcode == HCI_VSC_PAUSE_TRANSPORT || opcode == HCI_VSC_RESUME_TRANSPORT)
      GKI_enqueue_head(&p_cb->cmd_xmit_q, p_buf);
    else
      GKI_enqueue(&p_cb->cmd_xmit_q, p_buf);
    p_buf = NULL;
    BT_HDR *p_first = (BT_HDR *)GKI_getfirst(&p_cb->cmd_xmit_q);
    opcode = hcif_cmd_opcode(p_first);
  }

  if (ctrl == LOCAL_BR_EDR_CONTROLLER_ID) {
    if (btu_cb.transport_state == BTU_TRANSPORT_PAUSED && opcode != HCI_VSC_PAUSE_TRANSPORT) {
      if (p_buf)
        GKI_enqueue(&p_cb->cmd_xmit_q, p_buf);
      return;
    }
    if (p_cb->cmd_window == 0 && btm_get_devcb_state() == BTM_DEV_STATE_WAIT_RESET_CMPLT)
      p_cb->cmd_window = (UINT16)(p_cb->cmd_xmit_q.count + 1);
  }
  if (p_cb->cmd_window == 0) {
    if (p_buf)
      GKI_enqueue(&p_cb->cmd_xmit_q, p_buf);
    return;
  }

  if (p_buf == NULL)
    p_buf = (BT_HDR *)GKI_dequeue(&p_cb->cmd_xmit_q);
  while (p_buf != NULL) {
    opcode = hcif_cmd_opcode(p_buf);
    if ((opcode != HCI_RESET && opcode != HCI_HOST_NUM_PACKETS_DONE) || p_cb->test_mode_cmd != 0) {
      BT_HDR *p_copy = hcif_make_copy(p_cb, p_buf, opcode);
      if (p_copy != NULL) {
        GKI_enqueue(&p_cb->cmd_cmpl_q, p_copy);
        btu_start_timer(&p_cb->cmd_cmpl_timer, (UINT16)(BTU_TTYPE_BTU_CMD_CMPL + ctrl),
                        BTU_CMD_CMPL_TIMEOUT);
      }
    }
    p_cb->cmd_window--;
    hcif_transmit(controller_id, p_buf);
    if (p_cb->cmd_window == 0)
      break;
    /* While the transport is paused only the pause command leaves. */
    BT_HDR *p_next = (BT_HDR *)GKI_getfirst(&p_cb->cmd_xmit_q);
    if (p_next == NULL)
      break;
    if (ctrl == LOCAL_BR_EDR_CONTROLLER_ID && btu_cb.transport_state == BTU_TRANSPORT_PAUSED &&
        hcif_cmd_opcode(p_next) != HCI_VSC_PAUSE_TRANSPORT)
      break;
    p_buf = (BT_HDR *)GKI_dequeue(&p_cb->cmd_xmit_q);
  }
}

/* Commands that name a link: by its handle (their first parameter), or, for those a link's
 * peer is asked by (a role switch, the answers to its voice link requests), by the peer's
 * address. A link that ends must not have them sent later: the controller may by then have
 * given the handle to the next link, and the peer's next link would take the answers. How each
 * is taken out of the transmit queue at the link's end:
 *  HCIF_LC_ANSWER  its waiter is no link's (a read-out served one at a time, the QoS set-up):
 *                  it hears the answer a command on a handle without a link gets;
 *  otherwise       nothing more: the link's end settles whoever waits (the security request,
 *                  a role switch or key change caller, a voice link being set up, the link's
 *                  own set-up) and a Disconnect is over with the link. */
#define HCIF_LC_BY_ADDR 0x10
#define HCIF_LC_ANSWER 0x20
static const struct {
  UINT16 opcode;
  UINT8 flags; /* BTU_LINK_CMDS_MODE or BTU_LINK_CMDS_OTHER, HCIF_LC_BY_ADDR, HCIF_LC_ANSWER */
} hcif_link_cmds[] = {
    {HCI_HOLD_MODE, BTU_LINK_CMDS_MODE},
    {HCI_SNIFF_MODE, BTU_LINK_CMDS_MODE},
    {HCI_EXIT_SNIFF_MODE, BTU_LINK_CMDS_MODE},
    {HCI_PARK_MODE, BTU_LINK_CMDS_MODE},
    {HCI_EXIT_PARK_MODE, BTU_LINK_CMDS_MODE},
    {HCI_SNIFF_SUB_RATE, BTU_LINK_CMDS_OTHER},
    {HCI_DISCONNECT, BTU_LINK_CMDS_OTHER},
    {HCI_ADD_SCO_CONNECTION, BTU_LINK_CMDS_OTHER},
    {HCI_CHANGE_CONN_PACKET_TYPE, BTU_LINK_CMDS_OTHER},
    {HCI_AUTHENTICATION_REQUESTED, BTU_LINK_CMDS_OTHER},
    {HCI_SET_CONN_ENCRYPTION, BTU_LINK_CMDS_OTHER},
    {HCI_CHANGE_CONN_LINK_KEY, BTU_LINK_CMDS_OTHER},
    {HCI_READ_RMT_FEATURES, BTU_LINK_CMDS_OTHER},
    {HCI_READ_RMT_EXT_FEATURES, BTU_LINK_CMDS_OTHER},
    {HCI_READ_RMT_VERSION_INFO, BTU_LINK_CMDS_OTHER},
    {HCI_READ_RMT_CLOCK_OFFSET, BTU_LINK_CMDS_OTHER},
    {HCI_READ_LMP_HANDLE, BTU_LINK_CMDS_OTHER},
    {HCI_SETUP_ESCO_CONNECTION, BTU_LINK_CMDS_OTHER},
    {HCI_ENH_SETUP_ESCO_CONNECTION, BTU_LINK_CMDS_OTHER},
    /* On a controller without eSCO a voice link request is answered as an ACL link request is:
     * left queued, the answer would take or refuse the peer's next link. */
    {HCI_ACCEPT_CONNECTION_REQUEST, BTU_LINK_CMDS_OTHER | HCIF_LC_BY_ADDR},
    {HCI_REJECT_CONNECTION_REQUEST, BTU_LINK_CMDS_OTHER | HCIF_LC_BY_ADDR},
    {HCI_ACCEPT_ESCO_CONNECTION, BTU_LINK_CMDS_OTHER | HCIF_LC_BY_ADDR},
    {HCI_REJECT_ESCO_CONNECTION, BTU_LINK_CMDS_OTHER | HCIF_LC_BY_ADDR},
    {HCI_ENH_ACCEPT_ESCO_CONNECTION, BTU_LINK_CMDS_OTHER | HCIF_LC_BY_ADDR},
    {HCI_QOS_SETUP, BTU_LINK_CMDS_OTHER | HCIF_LC_ANSWER},
    {HCI_ROLE_DISCOVERY, BTU_LINK_CMDS_OTHER},
    {HCI_SWITCH_ROLE, BTU_LINK_CMDS_OTHER | HCIF_LC_BY_ADDR},
    {HCI_READ_POLICY_SETTINGS, BTU_LINK_CMDS_OTHER | HCIF_LC_ANSWER},
    {HCI_WRITE_POLICY_SETTINGS, BTU_LINK_CMDS_OTHER},
    {HCI_FLOW_SPECIFICATION, BTU_LINK_CMDS_OTHER},
    {HCI_FLUSH, BTU_LINK_CMDS_OTHER},
    {HCI_READ_AUTO_FLUSH_TOUT, BTU_LINK_CMDS_OTHER},
    {HCI_WRITE_AUTO_FLUSH_TOUT, BTU_LINK_CMDS_OTHER},
    {HCI_READ_TRANSMIT_POWER_LEVEL, BTU_LINK_CMDS_OTHER | HCIF_LC_ANSWER},
    {HCI_READ_LINK_SUPER_TOUT, BTU_LINK_CMDS_OTHER},
    {HCI_WRITE_LINK_SUPER_TOUT, BTU_LINK_CMDS_OTHER},
    {HCI_REFRESH_ENCRYPTION_KEY, BTU_LINK_CMDS_OTHER},
    {HCI_ENHANCED_FLUSH, BTU_LINK_CMDS_OTHER},
    {HCI_READ_AUTHED_PAYLOAD_TIMEOUT, BTU_LINK_CMDS_OTHER},
    {HCI_WRITE_AUTHED_PAYLOAD_TIMEOUT, BTU_LINK_CMDS_OTHER},
    {HCI_READ_FAILED_CONTACT_COUNT, BTU_LINK_CMDS_OTHER},
    {HCI_RESET_FAILED_CONTACT_COUNT, BTU_LINK_CMDS_OTHER},
    {HCI_GET_LINK_QUALITY, BTU_LINK_CMDS_OTHER | HCIF_LC_ANSWER},
    {HCI_READ_RSSI, BTU_LINK_CMDS_OTHER | HCIF_LC_ANSWER},
    {HCI_READ_AFH_CH_MAP, BTU_LINK_CMDS_OTHER},
    {HCI_READ_CLOCK, BTU_LINK_CMDS_OTHER},
    {HCI_SET_TRIGGERED_CLOCK_CAPTURE, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_UPD_LL_CONN_PARAMS, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_READ_CHNL_MAP, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_READ_REMOTE_FEAT, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_START_ENC, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_LTK_REQ_REPLY, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_LTK_REQ_NEG_REPLY, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_RC_PARAM_REQ_REPLY, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_RC_PARAM_REQ_NEG_REPLY, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_SET_DATA_LENGTH, BTU_LINK_CMDS_OTHER},
    {HCI_BLE_READ_PHY, BTU_LINK_CMDS_OTHER | HCIF_LC_ANSWER},
    {HCI_BLE_SET_PHY, BTU_LINK_CMDS_OTHER},
};

/* The flags of a queued command when it names the ended link and is of the kinds asked; 0 when
 * it is to stay. */
static UINT8 hcif_link_cmd_match(BT_HDR *p, UINT16 handle, const UINT8 *bda, UINT8 kinds) {
  UINT16 opcode = hcif_cmd_opcode(p);
  for (const auto &e : hcif_link_cmds) {
    if (e.opcode != opcode || (e.flags & kinds) == 0)
      continue;
    /* Opcode, parameter length, then the handle or the address. */
    UINT8 *pp = hcif_cmd_ptr(p) + HCIC_PREAMBLE_SIZE;
    if (e.flags & HCIF_LC_BY_ADDR) {
      if (bda == NULL || p->len < HCIC_PREAMBLE_SIZE + BD_ADDR_LEN)
        return 0;
      BD_ADDR cmd_bda;
      STREAM_TO_BDADDR(cmd_bda, pp);
      return memcmp(cmd_bda, bda, BD_ADDR_LEN) == 0 ? e.flags : 0;
    }
    if (p->len < HCIC_PREAMBLE_SIZE + 2)
      return 0;
    UINT16 cmd_handle = (UINT16)((pp[0] | (pp[1] << 8)) & 0x0FFF);
    return cmd_handle == (handle & 0x0FFF) ? e.flags : 0;
  }
  return 0;
}

/* Whether a command with `p`'s opcode other than `p` is still sent and unanswered, waiting for
 * the window, or among those `taken` out with it. */
static BOOLEAN hcif_opcode_outstanding(tHCI_CMD_CB *p_cb, BUFFER_Q *p_taken, BT_HDR *p) {
  UINT16 opcode = hcif_cmd_opcode(p);
  for (BUFFER_Q *q : {&p_cb->cmd_cmpl_q, &p_cb->cmd_xmit_q, p_taken})
    for (BT_HDR *o = (BT_HDR *)GKI_getfirst(q); o != NULL; o = (BT_HDR *)GKI_getnext(o))
      if (o != p && hcif_cmd_opcode(o) == opcode)
        return TRUE;
  return FALSE;
}

/* Takes out of the transmit queue the commands not yet sent of the `kinds` asked that name the
 * ended link: its handle, or its peer's address when `bda` is given. The waiters of the commands
 * marked so hear their failure once the queue is walked (their answers may queue commands), when
 * no other command of the opcode is outstanding (whose answer then reaches the waiter). Nothing
 * else awaits an answer to a command not yet sent; the caller settles what it kept for them.
 * Returns how many were taken out. */
UINT8 btu_hcif_drop_queued_link_cmds(UINT16 handle, const UINT8 *bda, UINT8 kinds) {
  tHCI_CMD_CB *p_cb = &btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID];
  BUFFER_Q taken;
  GKI_init_q(&taken);
  UINT8 dropped = 0;
  BT_HDR *p = (BT_HDR *)GKI_getfirst(&p_cb->cmd_xmit_q);
  while (p != NULL) {
    BT_HDR *p_next = (BT_HDR *)GKI_getnext(p);
    UINT8 flags = hcif_link_cmd_match(p, handle, bda, kinds);
    if (flags != 0) {
      GKI_remove_from_queue(&p_cb->cmd_xmit_q, p);
      dropped++;
      p->layer_specific = flags;
      GKI_enqueue(&taken, p);
    }
    p = p_next;
  }
  while ((p = (BT_HDR *)GKI_dequeue(&taken)) != NULL) {
    /* The waiter of a read-out is served one at a time, yet a command whose read timed out may
     * still be waiting with the next read's behind it: while another command of the opcode is
     * outstanding the waiter may be that one's, and its answer is the one that reaches it. */
    if ((p->layer_specific & HCIF_LC_ANSWER) && !hcif_opcode_outstanding(p_cb, &taken, p)) {
      /* What the controller answers a command on a handle without a link. */
      UINT16 opcode = hcif_cmd_opcode(p);
      UINT8 *p_cmd = hcif_cmd_ptr(p) + 2;
      if (hcif_is_status_opcode(opcode)) {
        btu_hcif_hdl_command_status(opcode, HCI_ERR_NO_CONNECTION, p_cmd, NULL,
                                    LOCAL_BR_EDR_CONTROLLER_ID);
      } else {
        UINT8 rp[3] = {HCI_ERR_NO_CONNECTION, p_cmd[1], p_cmd[2]};
        btu_hcif_hdl_command_complete(opcode, rp, sizeof(rp), NULL, LOCAL_BR_EDR_CONTROLLER_ID,
                                      FALSE);
      }
    }
    GKI_freebuf(p);
  }
  return dropped;
}

void btu_hcif_flush_cmd_queue(void) {
  tHCI_CMD_CB *p_cb = &btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID];
  BT_HDR *p;
  p_cb->cmd_window = 0;
  while ((p = (BT_HDR *)GKI_dequeue(&p_cb->cmd_cmpl_q)) != NULL)
    GKI_freebuf(p);
  while ((p = (BT_HDR *)GKI_dequeue(&p_cb->cmd_xmit_q)) != NULL)
    GKI_freebuf(p);
}

/* ---------------------------------------------------------------------------------------
 * Answers: Command Complete and Command Status to their receivers.
 */
void btu_hcif_hdl_command_complete(UINT16 opcode, UINT8 *p_in, UINT16 evt_len,
                                   const tHCIC_CPLT_CBACK *p_cplt_cback, UINT8 ctr_id,
                                   BOOLEAN test_mode) {
  UINT8 rp[HCI_MAX_EVT_PARAMS + 1];
  UINT16 len = evt_len > HCI_MAX_EVT_PARAMS ? HCI_MAX_EVT_PARAMS : evt_len;
  memset(rp, 0, sizeof(rp));
  if (len > 0)
    memcpy(rp, p_in, len);
  if (len == 0 && opcode != 0) {
    /* An answer without its status byte: a failure for the receiver. */
    BTU_TRACE(TRACE_TYPE_WARNING, "Command complete without status opcode=0x%04x", opcode);
    rp[0] = HCI_ERR_UNSPECIFIED;
  }
  UINT8 *p = rp;
  /* The answer's function, each through its own type; the answer goes to it once. */
  tBTM_VSC_CMPL_CB *p_vsc = p_cplt_cback ? p_cplt_cback->p_vsc : NULL;
  tBTM_RAND_ENC_CB *p_rand_enc = p_cplt_cback ? p_cplt_cback->p_rand_enc : NULL;

  switch (opcode) {
    case HCI_RESET:
      btm_reset_complete();
      break;
    case HCI_READ_LOCAL_NAME:
      btm_read_local_name_complete(p, len);
      break;
    case HCI_WRITE_SIMPLE_PAIRING_MODE:
      btm_write_simple_paring_mode_complete(p);
      break;
    case HCI_WRITE_LE_HOST_SUPPORT:
      btm_write_le_host_supported_complete(p);
      break;
    case HCI_READ_LOCAL_VERSION_INFO:
      btm_read_local_version_complete(p, len);
      break;
    case HCI_READ_LOCAL_SUPPORTED_CMDS:
      btm_read_local_supported_cmds_complete(p);
      break;
    case HCI_READ_LOCAL_FEATURES:
      btm_read_local_features_complete(p, len);
      break;
    case HCI_READ_LOCAL_EXT_FEATURES:
      btm_read_local_ext_features_complete(p, len);
      break;
    case HCI_READ_BUFFER_SIZE:
      btm_read_hci_buf_size_complete(p, len);
      break;
    case HCI_READ_BD_ADDR:
      btm_read_local_addr_complete(p, len);
      break;
    case HCI_BLE_READ_BUFFER_SIZE:
      btm_read_ble_buf_size_complete(p, len);
      break;
    case HCI_BLE_READ_LOCAL_SPT_FEAT:
      btm_read_ble_local_supported_features_complete(p, len);
      break;
    case HCI_BLE_READ_WHITE_LIST_SIZE:
      btm_read_white_list_size_complete(p, len);
      break;
    case HCI_BLE_READ_SUPPORTED_STATES:
      btm_read_ble_local_supported_states_complete(p, len);
      break;
    case HCI_BLE_READ_DEFAULT_DATA_LENGTH:
      btm_read_ble_default_data_length_complete(p, len);
      break;
    case HCI_BLE_READ_RESOLVING_LIST_SIZE:
      btm_read_ble_resolving_list_size_complete(p, len);
      break;
    case HCI_READ_STORED_LINK_KEY:
      btm_read_stored_link_key_complete(p);
      break;
    case HCI_WRITE_STORED_LINK_KEY:
      btm_write_stored_link_key_complete(p);
      break;
    case HCI_DELETE_STORED_LINK_KEY:
      btm_delete_stored_link_key_complete(p);
      break;
    case HCI_READ_POLICY_SETTINGS:
      btm_read_link_policy_complete(p);
      break;
    case HCI_READ_TRANSMIT_POWER_LEVEL:
      btm_read_tx_power_complete(p, FALSE);
      break;
    case HCI_BLE_READ_ADV_CHNL_TX_POWER:
      btm_read_tx_power_complete(p, TRUE);
      break;
    case HCI_GET_LINK_QUALITY:
      btm_read_link_quality_complete(p);
      break;
    case HCI_READ_RSSI:
      btm_read_rssi_complete(p);
      break;
    case HCI_CREATE_CONNECTION_CANCEL:
      btm_create_conn_cancel_complete(p);
      break;
    case HCI_INQUIRY_CANCEL:
      btm_process_inq_complete(0, 3);
      break;
    case HCI_SET_EVENT_FILTER:
      btm_event_filter_complete(p);
      break;
    case HCI_READ_INQ_TX_POWER_LEVEL:
      btm_read_inq_tx_power_complete(p);
      break;
    case HCI_SET_AFH_CHANNELS:
      btm_set_afh_host_chnl_class_cmplt(p, ctr_id);
      break;
    case HCI_BLE_SET_HOST_CHNL_CLASS:
      btm_set_ble_host_chnl_class_cmplt(p, ctr_id);
      break;
    case HCI_SET_MWS_CHANNEL_PARAMETERS:
      btm_set_mws_chan_params_cmplt(p, ctr_id);
      break;
    case HCI_SET_EXTERNAL_FRAME_CONFIGURATION:
      btm_set_extrn_frame_cfg_cmplt(p, ctr_id);
      break;
    case HCI_SET_MWS_SIGNALING:
      btm_set_mws_signaling_cmplt(p, len, ctr_id);
      break;
    case HCI_SET_MWS_TRANSPORT_LAYER:
      btm_set_mws_trans_layer_cmplt(p, ctr_id);
      break;
    case HCI_SET_MWS_SCAN_FREQUENCY_TABLE:
      btm_set_mws_scan_freq_table_cmplt(p, ctr_id);
      break;
    case HCI_SET_MWS_PATTERN_CONFIGURATION:
      btm_set_mws_pattern_cfg_cmplt(p, ctr_id);
      break;
    case HCI_GET_MWS_TRANS_LAYER_CFG:
      btm_get_mws_trans_layer_cmplt(p, len, ctr_id);
      break;
    case HCI_SET_CLB:
      btm_clb_set_clb_complete(p, len);
      break;
    case HCI_SET_RESERVED_LT_ADDR:
      btm_clb_set_reserved_lt_addr_complete(p, len);
      break;
    case HCI_DELETE_RESERVED_LT_ADDR:
      btm_clb_delete_reserved_lt_addr_complete(p, len);
      break;
    case HCI_WRITE_CLB_DATA:
      btm_clb_write_clb_data_complete(p, len);
      break;
    case HCI_READ_SYNC_TRAIN_PARAM:
      btm_clb_read_sync_train_param_complete(p, len);
      break;
    case HCI_WRITE_SYNC_TRAIN_PARAM:
      btm_clb_write_sync_train_param_complete(p, len);
      break;
    case HCI_BLE_WRITE_ADV_ENABLE:
      btm_ble_write_adv_enable_complete(p);
      break;
    case HCI_BLE_WRITE_SCAN_ENABLE:
      btm_ble_write_scan_enable_complete(p[0]);
      break;
    case HCI_BLE_CLEAR_WHITE_LIST:
      btm_ble_clear_white_list_complete(p, len);
      break;
    case HCI_BLE_ADD_WHITE_LIST:
      btm_ble_add_2_white_list_complete(p[0]);
      break;
    case HCI_BLE_REMOVE_WHITE_LIST:
      btm_ble_remove_from_white_list_complete(p, len);
      break;
    case HCI_BLE_ADD_DEV_RESOLVING_LIST:
      btm_ble_add_resolving_list_entry_complete(p, len);
      break;
    case HCI_BLE_RM_DEV_RESOLVING_LIST:
      btm_ble_remove_resolving_list_entry_complete(p, len);
      break;
    case HCI_BLE_CLEAR_RESOLVING_LIST:
      btm_ble_clear_resolving_list_complete(p, len);
      break;
    case HCI_BLE_READ_RESOLVABLE_ADDR_PEER:
      btm_ble_read_resolving_list_entry_complete(p, len);
      break;
    case HCI_BLE_CREATE_LL_CONN:
      btm_ble_create_ll_conn_complete(p[0]);
      break;
    case HCI_BLE_ENCRYPT:
    case HCI_BLE_RAND:
      /* A successful answer too short for its 8 or 16 result bytes is a failure. */
      if (p[0] == HCI_SUCCESS &&
          len < (opcode == HCI_BLE_RAND ? 1 + BT_OCTET8_LEN : 1 + BT_OCTET16_LEN))
        p[0] = HCI_ERR_UNSPECIFIED;
      btm_ble_rand_enc_complete(p, opcode, p_rand_enc);
      break;
    case HCI_BLE_READ_PHY:
      btm_ble_read_phy_complete(p, len);
      break;
    case HCI_BLE_SET_DEFAULT_PHY:
      btm_ble_set_default_phy_complete(p, len);
      break;
    case HCI_BLE_RECEIVER_TEST:
    case HCI_BLE_TRANSMITTER_TEST:
    case HCI_BLE_TEST_END:
    case HCI_BLE_ENH_RECEIVER_TEST:
    case HCI_BLE_ENH_TRANSMITTER_TEST:
      btm_vsc_complete(p, opcode, len, p_vsc);
      p_vsc = NULL;
      break;
    default:
      if (HCI_IS_VSC(opcode)) {
        btm_vsc_complete(p, opcode, len, p_vsc);
        p_vsc = NULL;
      }
      break;
  }
  /* A command sent in test mode: its answer goes to the test's function as well. */
  if (test_mode)
    btm_vsc_complete(p, opcode, len, p_vsc);
}

/* A Disconnect the controller refused, at its Command Status or at its Disconnection Complete:
 * the link stays, whoever was taking it down learns so, and the pages held while it was going
 * (connections, name reads) go out now. */
static void btu_hcif_disconnect_failed(UINT16 handle, UINT8 status) {
  l2c_link_hci_disc_failed(handle, status);
  btm_sec_disconnect_failed(handle);
  btm_acl_set_discing(FALSE);
  btm_acl_resubmit_page();
}

void btu_hcif_hdl_command_status(UINT16 opcode, UINT8 status, UINT8 *p_cmd,
                                 tBTM_VSC_CMPL_CB *p_vsc_status_cback, UINT8 controller_id) {
  /* p_cmd points at the copy's parameter-length byte; the parameters follow. */
  UINT8 param_len = p_cmd ? p_cmd[0] : 0;
  UINT8 *p_param = p_cmd ? p_cmd + 1 : NULL;
  BOOLEAN has_handle = p_cmd != NULL && param_len >= 2;
  BOOLEAN has_addr = p_cmd != NULL && param_len >= BD_ADDR_LEN;
  UINT16 handle = has_handle ? (UINT16)(p_param[0] | (p_param[1] << 8)) : 0xFFFF;
  BD_ADDR bd_addr;
  if (has_addr) {
    UINT8 *pp = p_param;
    STREAM_TO_BDADDR(bd_addr, pp);
  }

  switch (opcode) {
    case HCI_START_SYNC_TRAIN:
      btm_clb_start_sync_train_status(status);
      break;
    case HCI_HOLD_MODE:
    case HCI_SNIFF_MODE:
    case HCI_PARK_MODE:
      btm_pm_proc_cmd_status(status);
      break;
    case HCI_EXIT_SNIFF_MODE:
    case HCI_EXIT_PARK_MODE:
      if (status != HCI_SUCCESS && has_handle)
        btm_sco_chk_pend_unpark(status, handle);
      btm_pm_proc_cmd_status(status);
      break;
    default:
      if (status == HCI_SUCCESS)
        break;
      switch (opcode) {
        case HCI_QOS_SETUP:
          btm_qos_setup_complete(status, 0, NULL);
          break;
        case HCI_INQUIRY:
        case HCI_INQUIRY_CANCEL:
          btm_process_inq_complete(status, 3);
          break;
        case HCI_CREATE_CONNECTION:
          if (has_addr) {
            btm_sec_connected(bd_addr, 0xFFFF, status, 0);
            l2c_link_hci_conn_comp(status, 0xFFFF, bd_addr);
          }
          break;
        case HCI_AUTHENTICATION_REQUESTED:
          /* The refusal ends the authentication of the link the command named: another
           * device's running at the same time goes on. */
          btm_sec_auth_complete(has_handle ? (UINT16)(handle & HCI_DATA_HANDLE_MASK) : 0xFFFF,
                                status);
          break;
        case HCI_DISCONNECT:
          if (has_handle)
            btu_hcif_disconnect_failed(handle & HCI_DATA_HANDLE_MASK, status);
          break;
        case HCI_BLE_UPD_LL_CONN_PARAMS:
          /* The update ends as one the controller finished with an error. */
          if (has_handle)
            l2cble_process_conn_update_evt(handle & HCI_DATA_HANDLE_MASK, status, 0, 0, 0);
          break;
        case HCI_SET_CONN_ENCRYPTION:
          /* A switch or key change waiting on this link's encryption ends with the refusal. */
          if (has_handle)
            btm_acl_encrypt_change(handle, status, 0);
          btm_sec_encrypt_change(has_handle ? (UINT16)(handle & HCI_DATA_HANDLE_MASK) : 0xFFFF,
                                 status, 0);
          break;
        case HCI_CHANGE_CONN_LINK_KEY:
          if (has_handle)
            btm_acl_link_key_change(handle, status);
          break;
        case HCI_RMT_NAME_REQUEST:
          /* The refusal ends only the read of the peer the refused command named: other
           * reads (another peer's, or another module's waiting behind it) still run. */
          if (has_addr) {
            btm_process_remote_name(bd_addr, NULL, 0, status);
            btm_sec_rmt_name_request_complete(bd_addr, NULL, status);
          }
          break;
        case HCI_READ_RMT_EXT_FEATURES:
          btm_read_remote_ext_features_failed(status, handle);
          break;
        case HCI_ADD_SCO_CONNECTION:
        case HCI_SETUP_ESCO_CONNECTION:
        case HCI_ENH_SETUP_ESCO_CONNECTION:
          if (has_handle) {
            if (btm_is_sco_active(handle)) {
              btm_esco_proc_conn_chg(status, handle, 0, 0, 0, 0);
            } else {
              tBTM_ESCO_DATA esco_data;
              memset(&esco_data, 0, sizeof(esco_data));
              btm_sco_connected(status, NULL, handle, &esco_data);
            }
          }
          break;
        case HCI_SWITCH_ROLE:
          btm_acl_role_changed(status, has_addr ? bd_addr : NULL, 0xFF);
          l2c_link_role_changed(NULL, 0xFF, 0x0C);
          break;
        case HCI_SET_AFH_CHANNELS:
        case HCI_BLE_SET_HOST_CHNL_CLASS:
          break;
        case HCI_SET_MWS_CHANNEL_PARAMETERS:
        case HCI_SET_EXTERNAL_FRAME_CONFIGURATION:
        case HCI_SET_MWS_SIGNALING:
        case HCI_SET_MWS_TRANSPORT_LAYER:
        case HCI_SET_MWS_SCAN_FREQUENCY_TABLE:
        case HCI_SET_MWS_PATTERN_CONFIGURATION:
        case HCI_GET_MWS_TRANS_LAYER_CFG:
          btm_coexist_status_fail(opcode, status, controller_id);
          break;
        case HCI_BLE_CREATE_LL_CONN:
          btm_ble_create_ll_conn_complete(status);
          break;
      }
      break;
  }
  if (HCI_IS_VSC(opcode))
    btm_vsc_complete(&status, opcode, 1, p_vsc_status_cback);
}

static void btu_hcif_command_complete_evt(UINT8 controller_id, UINT8 *p, UINT16 evt_len) {
  tHCI_CMD_CB *p_cb = &btu_cb.hci_cmd_cb[controller_id];
  p_cb->cmd_window = p[0];
  UINT16 opcode = (UINT16)(p[1] | (p[2] << 8));
  tHCIC_CPLT_CBACK cplt = {NULL, NULL};
  BOOLEAN test_mode = hcif_is_test_cmd(p_cb, opcode);

  if ((opcode != HCI_RESET && opcode != HCI_HOST_NUM_PACKETS_DONE && opcode != 0) || test_mode) {
    BT_HDR *p_copy = hcif_take_copy(p_cb, opcode);
    if (p_copy != NULL) {
      if (hcif_is_slot_opcode(opcode) || test_mode)
        cplt = hcif_copy_cback(p_copy);
      GKI_freebuf(p_copy);
      hcif_guard_after_answer(p_cb);
    } else if (opcode == HCI_READ_BUFFER_SIZE || opcode == HCI_BLE_READ_BUFFER_SIZE) {
      /* A step of the bring-up that was not asked for: taking it would run the step again
       * (and reset the links' buffers and power-mode registrations) on a running stack. */
      BTU_TRACE(TRACE_TYPE_WARNING, "command complete 0x%04x for no command sent: dropped", opcode);
      btu_hcif_send_cmd(controller_id, NULL);
      return;
    }
  }
  btu_hcif_hdl_command_complete(opcode, p + 3, (UINT16)(evt_len - 3), &cplt, controller_id,
                                test_mode);
  if (test_mode)
    p_cb->test_mode_cmd = 0;
  btu_hcif_send_cmd(controller_id, NULL);
}

static void btu_hcif_command_status_evt(UINT8 controller_id, UINT8 *p) {
  tHCI_CMD_CB *p_cb = &btu_cb.hci_cmd_cb[controller_id];
  UINT8 status = p[0];
  p_cb->cmd_window = p[1];
  UINT16 opcode = (UINT16)(p[2] | (p[3] << 8));

  if (opcode == HCI_RESET || opcode == HCI_HOST_NUM_PACKETS_DONE || opcode == 0) {
    btu_hcif_hdl_command_status(opcode, status, NULL, NULL, controller_id);
  } else {
    /* The copy of this opcode: with more than one command in flight the oldest copy may
     * belong to another command, whose answer is still to come. */
    BT_HDR *p_copy = hcif_take_copy(p_cb, opcode);
    UINT8 *p_cmd = NULL;
    tBTM_VSC_CMPL_CB *p_cback = NULL;
    if (p_copy != NULL) {
      p_cmd = hcif_cmd_ptr(p_copy) + 2;
      if (HCI_IS_VSC(opcode))
        p_cback = hcif_copy_cback(p_copy).p_vsc;
      hcif_guard_after_answer(p_cb);
    } else {
      BT_HDR *p_oldest = (BT_HDR *)GKI_getfirst(&p_cb->cmd_cmpl_q);
      BTU_TRACE(TRACE_TYPE_WARNING, "Event mismatch opcode=%X cmd opcode=%X", opcode,
                p_oldest ? hcif_cmd_opcode(p_oldest) : 0);
    }
    btu_hcif_hdl_command_status(opcode, status, p_cmd, p_cback, controller_id);
    if (p_copy != NULL)
      GKI_freebuf(p_copy);
  }
  btu_hcif_send_cmd(controller_id, NULL);
}

/* Host flow control of received data: L2CAP gives the received-packet counts per handle and
 * they are sent when there are any. */
void btu_hcif_send_host_rdy_for_data(void) {
  UINT16 num_pkts[MAX_L2CAP_LINKS + 4];
  UINT16 handles[MAX_L2CAP_LINKS + 4];
  UINT8 num_ents = l2c_link_pkts_rcvd(num_pkts, handles);
  if (num_ents != 0)
    btsnd_hcic_host_num_xmitted_pkts(num_ents, handles, num_pkts);
}

void btu_hcif_cmd_timeout(UINT8 controller_id) {
  if (controller_id >= BTU_MAX_LOCAL_CTRLS)
    return;
  tHCI_CMD_CB *p_cb = &btu_cb.hci_cmd_cb[controller_id];
  p_cb->cmd_window = 1;
  BT_HDR *p_copy = (BT_HDR *)GKI_dequeue(&p_cb->cmd_cmpl_q);
  if (p_copy == NULL) {
    BTU_TRACE(TRACE_TYPE_WARNING, "Cmd timeout; no cmd in queue");
    return;
  }
  if (!GKI_queue_is_empty(&p_cb->cmd_cmpl_q))
    btu_start_timer(&p_cb->cmd_cmpl_timer, (UINT16)(BTU_TTYPE_BTU_CMD_CMPL + controller_id),
                    BTU_CMD_CMPL_TIMEOUT);
  UINT16 opcode = hcif_cmd_opcode(p_copy);
  BTU_TRACE(TRACE_TYPE_WARNING, "BTU HCI(id=%d) command timeout - opcode 0x%04x", controller_id,
            opcode);
  if (hcif_is_status_opcode(opcode)) {
    UINT8 *p_cmd = (p_copy->len >= HCIC_PREAMBLE_SIZE) ? hcif_cmd_ptr(p_copy) + 2 : NULL;
    btu_hcif_hdl_command_status(opcode, HCI_ERR_UNSPECIFIED, p_cmd, NULL, controller_id);
  } else {
    BOOLEAN test_mode = hcif_is_test_cmd(p_cb, opcode);
    tHCIC_CPLT_CBACK cplt = {NULL, NULL};
    if (hcif_is_slot_opcode(opcode) || test_mode)
      cplt = hcif_copy_cback(p_copy);
    UINT8 status = HCI_ERR_UNSPECIFIED;
    btu_hcif_hdl_command_complete(opcode, &status, 1, &cplt, controller_id, test_mode);
    p_cb->test_mode_cmd = 0;
  }
  GKI_freebuf(p_copy);
  btm_report_device_status(BTM_DEV_STATUS_CMD_TOUT);
  btu_hcif_send_cmd(controller_id, NULL);
}

/* ---------------------------------------------------------------------------------------
 * Event dispatch.
 */

/* Smallest parameter length of each event with fixed fields (0: none needed). */
static UINT8 hcif_min_evt_len(UINT8 code) {
  switch (code) {
    case HCI_INQUIRY_COMP_EVT:
      return 1;
    case HCI_INQUIRY_RESULT_EVT:
      return 1;
    case HCI_CONNECTION_COMP_EVT:
      return 11;
    case HCI_CONNECTION_REQUEST_EVT:
      return 10;
    case HCI_DISCONNECTION_COMP_EVT:
      return 4;
    case HCI_AUTHENTICATION_COMP_EVT:
      return 3;
    case HCI_RMT_NAME_REQUEST_COMP_EVT:
      return 7;
    case HCI_ENCRYPTION_CHANGE_EVT:
      return 4;
    case HCI_CHANGE_CONN_LINK_KEY_EVT:
      return 3;
    case HCI_MASTER_LINK_KEY_COMP_EVT:
      return 4;
    case HCI_READ_RMT_FEATURES_COMP_EVT:
      return 11;
    case HCI_READ_RMT_VERSION_COMP_EVT:
      return 8;
    case HCI_QOS_SETUP_COMP_EVT:
      return 21;
    case HCI_COMMAND_COMPLETE_EVT:
      return 3;
    case HCI_COMMAND_STATUS_EVT:
      return 4;
    case HCI_HARDWARE_ERROR_EVT:
      return 1;
    case HCI_ROLE_CHANGE_EVT:
      return 8;
    case HCI_NUM_COMPL_DATA_PKTS_EVT:
      return 1;
    case HCI_MODE_CHANGE_EVT:
      return 6;
    case HCI_RETURN_LINK_KEYS_EVT:
      return 1;
    case HCI_PIN_CODE_REQUEST_EVT:
      return 6;
    case HCI_LINK_KEY_REQUEST_EVT:
      return 6;
    case HCI_LINK_KEY_NOTIFICATION_EVT:
      return 23;
    case HCI_READ_CLOCK_OFF_COMP_EVT:
      return 5;
    case HCI_QOS_VIOLATION_EVT:
      return 2;
    case HCI_INQUIRY_RSSI_RESULT_EVT:
      return 1;
    case HCI_READ_RMT_EXT_FEATURES_COMP_EVT:
      return 13;
    case HCI_ESCO_CONNECTION_COMP_EVT:
      return 17;
    case HCI_ESCO_CONNECTION_CHANGED_EVT:
      return 9;
    case HCI_SNIFF_SUB_RATE_EVT:
      return 11;
    case HCI_EXTENDED_INQUIRY_RESULT_EVT:
      return 255;
    case HCI_ENCRYPTION_KEY_REFRESH_COMP_EVT:
      return 3;
    case HCI_IO_CAPABILITY_REQUEST_EVT:
      return 6;
    case HCI_IO_CAPABILITY_RESPONSE_EVT:
      return 9;
    case HCI_USER_CONFIRMATION_REQUEST_EVT:
      return 10;
    case HCI_USER_PASSKEY_REQUEST_EVT:
      return 6;
    case HCI_REMOTE_OOB_DATA_REQUEST_EVT:
      return 6;
    case HCI_SIMPLE_PAIRING_COMPLETE_EVT:
      return 7;
    case HCI_LINK_SUPER_TOUT_CHANGED_EVT:
      return 4;
    case HCI_ENHANCED_FLUSH_COMP_EVT:
      return 2;
    case HCI_USER_PASSKEY_NOTIFY_EVT:
      return 10;
    case HCI_KEYPRESS_NOTIFY_EVT:
      return 7;
    case HCI_RMT_HOST_SUP_FEAT_NOTIFY_EVT:
      return 14;
    case HCI_BLE_EVENT:
      return 1;
    case HCI_SYNC_TRAIN_COMP_EVT:
      return 1;
    default:
      return 0;
  }
}

/* Smallest parameter length (after the sub-event code) of each LE meta sub-event. */
static UINT8 hcif_min_ble_len(UINT8 sub) {
  switch (sub) {
    case HCI_BLE_CONN_COMPLETE_EVT:
      return 18;
    case HCI_BLE_ADV_PKT_RPT_EVT:
      return 1;
    case HCI_BLE_LL_CONN_PARAM_UPD_EVT:
      return 9;
    case HCI_BLE_READ_REMOTE_FEAT_CMPL_EVT:
      return 11;
    case HCI_BLE_LTK_REQ_EVT:
      return 12;
    case HCI_BLE_RC_PARAM_REQ_EVT:
      return 10;
    case HCI_BLE_DATA_LENGTH_CHANGE_EVT:
      return 10;
    case HCI_BLE_ENHANCED_CONN_COMPLETE_EVT:
      return 30;
    case HCI_BLE_PHY_UPDATE_COMPLETE_EVT:
      return 5;
    default:
      return 0;
  }
}

/* Count fields: each event whose parameters are a count and that many fixed entries. */
static BOOLEAN hcif_counts_fit(UINT8 code, UINT8 *p, UINT8 len) {
  UINT32 entry;
  switch (code) {
    case HCI_INQUIRY_RESULT_EVT:
    case HCI_INQUIRY_RSSI_RESULT_EVT:
      entry = 14;
      break;
    case HCI_NUM_COMPL_DATA_PKTS_EVT:
      entry = 4;
      break;
    case HCI_RETURN_LINK_KEYS_EVT:
      entry = 22;
      break;
    case HCI_EXTENDED_INQUIRY_RESULT_EVT:
      /* One response with its 240 bytes of extended inquiry response data. */
      entry = 14 + 240;
      break;
    default:
      return TRUE;
  }
  return 1 + (UINT32)p[0] * entry <= len;
}

/* Advertising reports: walks every report (type, address type, address, data length, data,
 * RSSI) and checks that it ends inside the event. */
static BOOLEAN hcif_adv_reports_fit(UINT8 *q, UINT8 len) {
  UINT32 num = q[0], pos = 1;
  for (UINT32 i = 0; i < num; i++) {
    if (pos + 9 > len)
      return FALSE;
    UINT32 data_len = q[pos + 8];
    pos += 9 + data_len + 1;
    if (pos > len)
      return FALSE;
  }
  return TRUE;
}

static void btu_ble_process_meta(UINT8 *p, UINT8 evt_len) {
  UINT8 sub = p[0];
  UINT8 *q = p + 1;
  UINT8 qlen = (UINT8)(evt_len - 1);
  if (qlen < hcif_min_ble_len(sub) ||
      (sub == HCI_BLE_ADV_PKT_RPT_EVT && !hcif_adv_reports_fit(q, qlen))) {
    BTU_TRACE(TRACE_TYPE_WARNING, "LE meta sub-event 0x%02x too short (%d bytes): dropped", sub,
              qlen);
    return;
  }
  UINT16 handle, a, b, c, d;
  switch (sub) {
    case HCI_BLE_CONN_COMPLETE_EVT:
      btm_ble_conn_complete(q, evt_len, FALSE);
      break;
    case HCI_BLE_ADV_PKT_RPT_EVT:
      btm_ble_process_adv_pkt(q, qlen);
      break;
    case HCI_BLE_LL_CONN_PARAM_UPD_EVT: {
      UINT8 status = q[0];
      UINT8 *pp = q + 1;
      STREAM_TO_UINT16(handle, pp);
      STREAM_TO_UINT16(a, pp);
      STREAM_TO_UINT16(b, pp);
      STREAM_TO_UINT16(c, pp);
      BTU_TRACE(TRACE_TYPE_EVENT, "btu_ble_ll_conn_param_upd_evt");
      l2cble_process_conn_update_evt(handle, status, a, b, c);
      break;
    }
    case HCI_BLE_READ_REMOTE_FEAT_CMPL_EVT:
      btm_ble_read_remote_features_complete(q);
      break;
    case HCI_BLE_LTK_REQ_EVT: {
      UINT8 *pp = q;
      UINT8 rand[BT_OCTET8_LEN];
      STREAM_TO_UINT16(handle, pp);
      STREAM_TO_ARRAY(rand, pp, BT_OCTET8_LEN);
      STREAM_TO_UINT16(a, pp);
      btm_ble_ltk_request(handle, rand, a);
      break;
    }
    case HCI_BLE_RC_PARAM_REQ_EVT: {
      UINT8 *pp = q;
      STREAM_TO_UINT16(handle, pp);
      STREAM_TO_UINT16(a, pp);
      STREAM_TO_UINT16(b, pp);
      STREAM_TO_UINT16(c, pp);
      STREAM_TO_UINT16(d, pp);
      l2cble_process_rc_param_request_evt(handle, a, b, c, d);
      break;
    }
    case HCI_BLE_DATA_LENGTH_CHANGE_EVT: {
      UINT8 *pp = q;
      STREAM_TO_UINT16(handle, pp);
      STREAM_TO_UINT16(a, pp);
      pp += 2;
      STREAM_TO_UINT16(b, pp);
      l2cble_process_data_length_change_evt(handle, a, b);
      break;
    }
    case HCI_BLE_ENHANCED_CONN_COMPLETE_EVT:
      btm_ble_conn_complete(q, evt_len, TRUE);
      break;
    case HCI_BLE_PHY_UPDATE_COMPLETE_EVT:
      btm_ble_phy_update_evt(q, evt_len);
      break;
    default:
      break;
  }
}

/* The vendor hook's record for event 0xEF. */
typedef struct {
  UINT8 *p_data;
  UINT8 len;
} tBTU_H4IBSS_EVT;

void btu_hcif_process_event(UINT8 controller_id, BT_HDR *p_msg) {
  if (p_msg->len < HCI_EVENT_PREAMBLE_SIZE) {
    BTU_TRACE(TRACE_TYPE_WARNING, "HCI event of %d bytes: dropped", p_msg->len);
    return;
  }
  UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
  UINT8 code = p[0];
  UINT8 evt_len = p[1];
  p += HCI_EVENT_PREAMBLE_SIZE;
  if (p_msg->len < HCI_EVENT_PREAMBLE_SIZE + evt_len || evt_len < hcif_min_evt_len(code) ||
      !hcif_counts_fit(code, p, evt_len)) {
    BTU_TRACE(TRACE_TYPE_WARNING, "HCI event 0x%02x malformed (%d parameter bytes): dropped", code,
              evt_len);
    return;
  }
  if (controller_id >= BTU_MAX_LOCAL_CTRLS &&
      (code == HCI_COMMAND_COMPLETE_EVT || code == HCI_COMMAND_STATUS_EVT))
    return;

  UINT8 *pp = p;
  UINT16 handle, value;
  UINT8 status;
  BD_ADDR bda;
  switch (code) {
    case HCI_INQUIRY_COMP_EVT:
      btm_process_inq_complete(p[0], 3);
      break;
    case HCI_INQUIRY_RESULT_EVT:
      btm_process_inq_results(p, 0);
      break;
    case HCI_CONNECTION_COMP_EVT: {
      STREAM_TO_UINT8(status, pp);
      STREAM_TO_UINT16(handle, pp);
      handle &= HCI_DATA_HANDLE_MASK;
      STREAM_TO_BDADDR(bda, pp);
      UINT8 link_type = pp[0], enc_mode = pp[1];
      if (link_type == HCI_LINK_TYPE_ACL) {
        /* A connection on a handle another link holds cannot be told apart from it: the new
         * one is taken as failed and the handle is disconnected, which ends the holder. */
        if (status == HCI_SUCCESS && l2c_link_end_held_handle(handle, bda, BT_TRANSPORT_BR_EDR)) {
          BTU_TRACE(TRACE_TYPE_WARNING, "Connection Complete on handle 0x%x held by a link: failed",
                    handle);
          status = HCI_ERR_UNSPECIFIED;
        }
        btm_sec_connected(bda, handle, status, enc_mode);
        l2c_link_hci_conn_comp(status, handle, bda);
      } else {
        tBTM_ESCO_DATA esco_data;
        memset(&esco_data, 0, sizeof(esco_data));
        bdcpy(esco_data.bd_addr, bda);
        btm_sco_connected(status, bda, handle, &esco_data);
      }
      break;
    }
    case HCI_CONNECTION_REQUEST_EVT: {
      DEV_CLASS dc;
      STREAM_TO_BDADDR(bda, pp);
      STREAM_TO_DEVCLASS(dc, pp);
      UINT8 link_type = pp[0];
      if (link_type == HCI_LINK_TYPE_ACL)
        btm_sec_conn_req(bda, dc);
      else
        btm_sco_conn_req(bda, dc, link_type);
      break;
    }
    case HCI_DISCONNECTION_COMP_EVT: {
      STREAM_TO_UINT8(status, pp);
      STREAM_TO_UINT16(handle, pp);
      handle &= HCI_DATA_HANDLE_MASK;
      UINT8 reason = pp[0];
      if (status != HCI_SUCCESS) {
        /* The disconnection failed: the link stays up, and whoever was taking it down
         * learns it is still there. */
        BTU_TRACE(TRACE_TYPE_WARNING, "Disconnection of handle 0x%x failed, status 0x%02x", handle,
                  status);
        btu_hcif_disconnect_failed(handle, status);
        break;
      }
      /* A handle L2CAP does not know is a voice link, or an ACL link only the device manager
       * tracks (one that came up without L2CAP's link block): it ends there. */
      if (!l2c_link_hci_disc_comp(handle, reason) && !btm_sco_removed(handle, reason))
        btm_acl_disconnected(handle);
      btm_sec_disconnected(handle, reason);
      break;
    }
    case HCI_AUTHENTICATION_COMP_EVT:
      btm_sec_auth_complete((UINT16)(p[1] | (p[2] << 8)), p[0]);
      break;
    case HCI_RMT_NAME_REQUEST_COMP_EVT: {
      /* The name is handed on terminated, whatever the controller sent. */
      BD_NAME name;
      UINT16 name_len = (UINT16)(evt_len - 7);
      if (name_len > BD_NAME_LEN)
        name_len = BD_NAME_LEN;
      STREAM_TO_UINT8(status, pp);
      STREAM_TO_BDADDR(bda, pp);
      memset(name, 0, sizeof(name));
      memcpy(name, pp, name_len);
      btm_process_remote_name(bda, name, name_len, status);
      btm_sec_rmt_name_request_complete(bda, name, status);
      break;
    }
    case HCI_ENCRYPTION_CHANGE_EVT:
      handle = (UINT16)(p[1] | (p[2] << 8));
      btm_acl_encrypt_change(handle, p[0], p[3]);
      btm_sec_encrypt_change(handle, p[0], p[3]);
      break;
    case HCI_CHANGE_CONN_LINK_KEY_EVT:
      btm_acl_link_key_change((UINT16)(p[1] | (p[2] << 8)), p[0]);
      break;
    case HCI_MASTER_LINK_KEY_COMP_EVT:
      btm_sec_mkey_comp_event((UINT16)(p[1] | (p[2] << 8)), p[0], p[3]);
      break;
    case HCI_READ_RMT_FEATURES_COMP_EVT:
      btm_read_remote_features_complete(p);
      break;
    case HCI_READ_RMT_VERSION_COMP_EVT:
      btm_read_remote_version_complete(p);
      break;
    case HCI_QOS_SETUP_COMP_EVT: {
      FLOW_SPEC flow;
      memset(&flow, 0, sizeof(flow));
      STREAM_TO_UINT8(status, pp);
      STREAM_TO_UINT16(handle, pp);
      STREAM_TO_UINT8(flow.qos_flags, pp);
      STREAM_TO_UINT8(flow.service_type, pp);
      STREAM_TO_UINT32(flow.token_rate, pp);
      STREAM_TO_UINT32(flow.peak_bandwidth, pp);
      STREAM_TO_UINT32(flow.latency, pp);
      STREAM_TO_UINT32(flow.delay_variation, pp);
      btm_qos_setup_complete(status, handle, &flow);
      break;
    }
    case HCI_COMMAND_COMPLETE_EVT:
      btu_hcif_command_complete_evt(controller_id, p, evt_len);
      break;
    case HCI_COMMAND_STATUS_EVT:
      btu_hcif_command_status_evt(controller_id, p);
      break;
    case HCI_HARDWARE_ERROR_EVT:
      BTU_TRACE(TRACE_TYPE_ERROR, "Ctlr H/w error event");
      btm_report_device_status(BTM_DEV_STATUS_DOWN);
      if (BTM_IsDeviceUp())
        BTM_DeviceReset(NULL);
      break;
    case HCI_ROLE_CHANGE_EVT: {
      STREAM_TO_UINT8(status, pp);
      STREAM_TO_BDADDR(bda, pp);
      UINT8 role = pp[0];
      BTU_TRACE(TRACE_TYPE_CUSTOM, "btu_hcif_role_change_evt() status = %d, role = %d", status,
                role);
      BTU_TRACE(TRACE_TYPE_CUSTOM,
                "btu_hcif_role_change_evt() BdAdddr:%02X:%02X:%02X:%02X:%02X:%02X", bda[0], bda[1],
                bda[2], bda[3], bda[4], bda[5]);
      l2c_link_role_changed(bda, role, status);
      btm_acl_role_changed(status, bda, role);
      break;
    }
    case HCI_NUM_COMPL_DATA_PKTS_EVT:
      l2c_link_process_num_completed_pkts(p);
      break;
    case HCI_MODE_CHANGE_EVT: {
      STREAM_TO_UINT8(status, pp);
      STREAM_TO_UINT16(handle, pp);
      UINT8 mode = pp[0];
      pp++;
      STREAM_TO_UINT16(value, pp);
      btm_sco_chk_pend_unpark(status, handle);
      btm_pm_proc_mode_change(status, handle, mode, value);
      hidd_pm_proc_mode_change(status, handle, mode, value);
      break;
    }
    case HCI_RETURN_LINK_KEYS_EVT:
      if (p[0] != 0) {
        /* The record {event, num_keys, keys} is built over the length byte. */
        p[-1] = 1;
        btm_return_link_keys_evt((tBTM_RETURN_LINK_KEYS_EVT *)(p - 1));
      }
      break;
    case HCI_PIN_CODE_REQUEST_EVT:
      STREAM_TO_BDADDR(bda, pp);
      l2c_pin_code_request(bda);
      btm_sec_pin_code_request(bda);
      break;
    case HCI_LINK_KEY_REQUEST_EVT:
      STREAM_TO_BDADDR(bda, pp);
      btm_sec_link_key_request(bda);
      break;
    case HCI_LINK_KEY_NOTIFICATION_EVT: {
      LINK_KEY key;
      STREAM_TO_BDADDR(bda, pp);
      STREAM_TO_ARRAY16(key, pp);
      btm_sec_link_key_notification(bda, key, pp[0]);
      break;
    }
    case HCI_READ_CLOCK_OFF_COMP_EVT:
      if (p[0] == HCI_SUCCESS) {
        pp++;
        STREAM_TO_UINT16(handle, pp);
        handle &= HCI_DATA_HANDLE_MASK;
        STREAM_TO_UINT16(value, pp);
        btm_process_clk_off_comp_evt(handle, value);
        btm_sec_update_clock_offset(handle, value);
      }
      break;
    case HCI_QOS_VIOLATION_EVT:
      l2c_link_hci_qos_violation((UINT16)((p[0] | (p[1] << 8)) & HCI_DATA_HANDLE_MASK));
      break;
    case HCI_INQUIRY_RSSI_RESULT_EVT:
      btm_process_inq_results(p, 1);
      break;
    case HCI_READ_RMT_EXT_FEATURES_COMP_EVT:
      if (p[0] == HCI_SUCCESS)
        btm_read_remote_ext_features_complete(p);
      else
        btm_read_remote_ext_features_failed(p[0], (UINT16)(p[1] | (p[2] << 8)));
      break;
    case HCI_ESCO_CONNECTION_COMP_EVT: {
      tBTM_ESCO_DATA data;
      STREAM_TO_UINT8(status, pp);
      STREAM_TO_UINT16(handle, pp);
      STREAM_TO_BDADDR(data.bd_addr, pp);
      STREAM_TO_UINT8(data.link_type, pp);
      STREAM_TO_UINT8(data.tx_interval, pp);
      STREAM_TO_UINT8(data.retrans_window, pp);
      STREAM_TO_UINT16(data.rx_pkt_len, pp);
      STREAM_TO_UINT16(data.tx_pkt_len, pp);
      STREAM_TO_UINT8(data.air_mode, pp);
      btm_sco_connected(status, data.bd_addr, handle, &data);
      break;
    }
    case HCI_ESCO_CONNECTION_CHANGED_EVT: {
      UINT8 interval, window;
      UINT16 rx_len, tx_len;
      STREAM_TO_UINT8(status, pp);
      STREAM_TO_UINT16(handle, pp);
      STREAM_TO_UINT8(interval, pp);
      STREAM_TO_UINT8(window, pp);
      STREAM_TO_UINT16(rx_len, pp);
      STREAM_TO_UINT16(tx_len, pp);
      btm_esco_proc_conn_chg(status, handle, interval, window, rx_len, tx_len);
      break;
    }
    case HCI_SNIFF_SUB_RATE_EVT:
      btm_pm_proc_ssr_evt(p, evt_len);
      break;
    case HCI_EXTENDED_INQUIRY_RESULT_EVT:
      btm_process_inq_results(p, 2);
      break;
    case HCI_ENCRYPTION_KEY_REFRESH_COMP_EVT:
      btm_sec_encrypt_change((UINT16)(p[1] | (p[2] << 8)), p[0], p[0] == HCI_SUCCESS ? 1 : 0);
      break;
    case HCI_IO_CAPABILITY_REQUEST_EVT:
      btm_io_capabilities_req(p);
      break;
    case HCI_IO_CAPABILITY_RESPONSE_EVT:
      btm_io_capabilities_rsp(p);
      break;
    case HCI_USER_CONFIRMATION_REQUEST_EVT:
      btm_proc_sp_req_evt(BTM_SP_CFM_REQ_EVT, p);
      break;
    case HCI_USER_PASSKEY_REQUEST_EVT:
      btm_proc_sp_req_evt(BTM_SP_KEY_REQ_EVT, p);
      break;
    case HCI_REMOTE_OOB_DATA_REQUEST_EVT:
      btm_proc_sp_req_evt(BTM_SP_RMT_OOB_EVT, p);
      break;
    case HCI_SIMPLE_PAIRING_COMPLETE_EVT:
      btm_simple_pair_complete(p);
      break;
    case HCI_LINK_SUPER_TOUT_CHANGED_EVT:
      btm_proc_lsto_evt((UINT16)(p[0] | (p[1] << 8)), (UINT16)(p[2] | (p[3] << 8)));
      break;
    case HCI_ENHANCED_FLUSH_COMP_EVT:
      l2c_enhanced_flush_complete();
      break;
    case HCI_USER_PASSKEY_NOTIFY_EVT:
      btm_proc_sp_req_evt(BTM_SP_KEY_NOTIF_EVT, p);
      break;
    case HCI_KEYPRESS_NOTIFY_EVT:
      btm_keypress_notif_evt(p);
      break;
    case HCI_RMT_HOST_SUP_FEAT_NOTIFY_EVT:
      btm_sec_rmt_host_support_feat_evt(p);
      break;
    case HCI_BLE_EVENT:
      btu_ble_process_meta(p, evt_len);
      break;
    case HCI_SYNC_TRAIN_COMP_EVT:
      btm_clb_sync_train_complete(p, evt_len);
      break;
    case HCI_SLAVE_PAGE_RESP_TIMEOUT_EVT:
      btm_clb_slave_page_resp_timeout_evt(p, evt_len);
      break;
    case HCI_VSE_H4IBSS_EVT:
      if (btu_cb.p_vs_evt_hdlr) {
        tBTU_H4IBSS_EVT rec = {p, evt_len};
        btu_cb.p_vs_evt_hdlr(BTU_VS_H4IBSS_EVT, &rec);
      }
      break;
    case HCI_VENDOR_SPECIFIC_EVT:
      btm_vendor_specific_evt(p, evt_len);
      break;
    default:
      break;
  }
}
