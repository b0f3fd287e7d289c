/* H4 transport: cuts the received byte stream into HCI packets in pool buffers for the stack
 * task, and writes commands and data with their H4 type byte, segmenting ACL packets to the
 * controller's buffer size. */
#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "include/bt_trace.h"
#include "include/hcidefs.h"
#include "disp/hcidisp.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "udrv/userial.h"

tHCISU_H4_CB hcisu_h4_cb;

const tHCISU_IF hcisu_h4 = {hcisu_h4_init, hcisu_h4_open, hcisu_h4_close, hcisu_h4_send,
                            hcisu_h4_handle_event};

/* Received packets by H4 type 1..4: buffer event code and preamble length. */
static const UINT16 hcisu_msg_evt_table[] = {BT_EVT_TO_BTU_HCIT_ERR, BT_EVT_TO_BTU_HCI_ACL,
                                             BT_EVT_TO_BTU_HCI_SCO, BT_EVT_TO_BTU_HCI_EVT};
static const UINT8 hcisu_preamble_table[] = {HCI_CMD_PREAMBLE_SIZE, HCI_ACL_PREAMBLE_SIZE,
                                             HCI_SCO_PREAMBLE_SIZE, HCI_EVENT_PREAMBLE_SIZE};

/* Receiver errors are HCI layer errors, written whenever the HCI level is not 0. */
#define HCISU_TRACE_ERROR(...) BTU_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)

void hcisu_h4_init(UINT8 btu_task_id, UINT8 transport_task_id, UINT16 transport_task_evt) {
  hcisu_h4_cb.btu_task_id = btu_task_id;
  hcisu_h4_cb.transport_task_id = transport_task_id;
  hcisu_h4_cb.transport_task_evt = transport_task_evt;
  hcisu_h4_cb.rcv_state = HCISU_H4_MSGTYPE_ST;
  hcisu_h4_cb.h4_state = HCISU_H4_CLOSED_ST;
}

/* Serial callback (reader thread): a chunk is ready for the transport task. */
static void hcisu_h4_serial_cback(tUSERIAL_PORT port, UINT8 event, tUSERIAL_IOCTL_DATA *p_data) {
  if (event == USERIAL_RX_READY_EVT)
    GKI_send_event(hcisu_h4_cb.transport_task_id, hcisu_h4_cb.transport_task_evt);
}

BOOLEAN hcisu_h4_open(void *p_cfg) {
  tHCIS_H4_CFG *p_h4_cfg = (tHCIS_H4_CFG *)p_cfg;
  tUSERIAL_OPEN_CFG cfg = {};
  hcisu_h4_cb.port_id = p_h4_cfg->port_id;
  hcisu_h4_cb.cfg_flags = p_h4_cfg->cfg_flags;
  cfg.fmt = p_h4_cfg->data_fmt;
  cfg.baud = p_h4_cfg->baud;
  cfg.fc = (p_h4_cfg->cfg_flags & HCISU_CFG_FLAG_HW_FC) ? USERIAL_FC_HW : USERIAL_FC_NONE;
  hcisu_h4_cb.h4_state = HCISU_H4_OPENED_ST;
  USERIAL_Open(hcisu_h4_cb.port_id, &cfg, hcisu_h4_serial_cback);
  return TRUE;
}

void hcisu_h4_close(void) {}

/* The transport task's wait time after this call: one tick while a received packet waits for
 * a buffer (the task then calls again), none otherwise. */
UINT32 hcisu_h4_handle_event(UINT16 event) {
  if (hcisu_h4_cb.h4_state == HCISU_H4_OPENED_ST)
    hcisu_h4_receive_msg(&hcisu_h4_cb);
  return hcisu_h4_cb.rcv_state == HCISU_H4_WAITBUF_ST ? 1 : 0;
}

void hcisu_write_byte(UINT8 byte) {
  USERIAL_Write(hcisu_h4_cb.port_id, &byte, 1);
}

/* A complete packet: to the decoders (and the capture, ACL pieces excepted: they were captured
 * as read), then to the stack task. */
static void hcisu_h4_deliver(tHCISU_H4_CB *p_cb) {
  BT_HDR *p_msg = p_cb->p_rcv_msg;
  p_cb->p_rcv_msg = NULL;
  p_cb->rcv_state = HCISU_H4_MSGTYPE_ST;
  switch (p_msg->event & BT_EVT_MASK) {
    case BT_EVT_TO_BTU_HCI_ACL:
      DispHciAclTrace(p_msg, TRUE);
      DispL2CCmd(p_msg, TRUE);
      break;
    case BT_EVT_TO_BTU_HCI_EVT:
      DispHciEvt(p_msg);
      break;
    case BT_EVT_TO_BTU_HCI_SCO:
      DispHciScoData(p_msg, TRUE);
      break;
  }
  GKI_send_msg(p_cb->btu_task_id, TASK_MBOX_0, p_msg);
}

/* The data of the current packet are complete. */
static void hcisu_h4_data_done(tHCISU_H4_CB *p_cb) {
  if (p_cb->rcv_msg_type == HCIT_TYPE_LM_DIAG) {
    DispLMDiagEvent(p_cb->p_rcv_msg);
    GKI_freebuf(p_cb->p_rcv_msg);
    p_cb->p_rcv_msg = NULL;
    p_cb->rcv_state = HCISU_H4_MSGTYPE_ST;
    return;
  }
  if (p_cb->rcv_msg_type == HCIT_TYPE_ACL_DATA) {
    /* The piece, read whole into its own buffer, goes to the capture as it came, with its own
     * header; only then does L2CAP join it to the pieces before it (copying its data into the
     * link's packet in reception) or drop it (a continuation of nothing, a packet grown too
     * long). */
    DispHciAclPiece((UINT8 *)(p_cb->p_rcv_msg + 1) + p_cb->p_rcv_msg->offset, TRUE);
    BT_HDR *p_acl = l2cap_link_chk_pkt_start(p_cb->p_rcv_msg);
    p_cb->p_rcv_msg = p_acl;
    if (p_acl == NULL || !l2cap_link_chk_pkt_end()) {
      /* Dropped, or more pieces follow: the packet stays with L2CAP. */
      p_cb->p_rcv_msg = NULL;
      p_cb->rcv_state = HCISU_H4_MSGTYPE_ST;
      return;
    }
  }
  hcisu_h4_deliver(p_cb);
}

/* The announced data do not fit the buffer: free it and skip them. An ACL packet still goes to
 * the capture, as its header with the length it announces (a record cut short), and the packet
 * its link was joining is lost with it. */
static void hcisu_h4_too_long(tHCISU_H4_CB *p_cb, BT_HDR *p_msg, UINT16 length) {
  if (p_cb->rcv_msg_type == HCIT_TYPE_ACL_DATA && p_msg->len >= HCI_DATA_PREAMBLE_SIZE) {
    UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
    DispHciAclCut(p, TRUE);
    l2cap_link_drop_pkt((UINT16)(p[0] | (p[1] << 8)));
  }
  GKI_freebuf(p_msg);
  p_cb->p_rcv_msg = NULL;
  HCISU_TRACE_ERROR("HCIS: Invalid length for incoming HCI message.");
  p_cb->rcv_len = length;
  p_cb->rcv_state = (length == 0) ? HCISU_H4_MSGTYPE_ST : HCISU_H4_IGNORE_ST;
}

static BOOLEAN hcisu_h4_fits(BT_HDR *p_msg, UINT16 length) {
  return (UINT32)GKI_get_buf_size(p_msg) >=
         (UINT32)BT_HDR_SIZE + p_msg->offset + p_msg->len + length;
}

/* The preamble is in the buffer: check that the announced data fit, then collect them (an ACL
 * piece too, whole in its own buffer: L2CAP sees it once it is read). */
static void hcisu_h4_preamble_done(tHCISU_H4_CB *p_cb, UINT16 length) {
  BT_HDR *p_msg = p_cb->p_rcv_msg;
  if (!hcisu_h4_fits(p_msg, length)) {
    hcisu_h4_too_long(p_cb, p_msg, length);
    return;
  }
  p_cb->rcv_len = length;
  if (length == 0)
    hcisu_h4_data_done(p_cb);
  else
    p_cb->rcv_state = HCISU_H4_DATA_ST;
}

/* Length of the packet from the last preamble byte (and the one before it for ACL). */
static UINT16 hcisu_h4_length(tHCISU_H4_CB *p_cb, UINT8 byte) {
  if (p_cb->rcv_msg_type == HCIT_TYPE_ACL_DATA)
    return (UINT16)(p_cb->previous_rcv_byte | (byte << 8));
  return byte;
}

/* Takes a buffer for a packet of H4 type `type` (an event, ACL, SCO or diagnostics packet) and
 * enters the state that collects it. FALSE when no buffer is free: the packet is not dropped,
 * the reader waits (HCISU_H4_WAITBUF_ST) and leaves the rest of the line unread, so that the
 * line stops until a buffer is free again instead of losing a packet a peer relies on. */
static BOOLEAN hcisu_h4_start_packet(tHCISU_H4_CB *p_cb, UINT8 type) {
  BT_HDR *p_msg;
  if (type == HCIT_TYPE_LM_DIAG) {
    p_msg = (BT_HDR *)GKI_getbuf(HCISU_LM_DIAG_BUF_SIZE);
  } else {
    static const UINT8 pool_of_type[] = {0, 0, HCI_ACL_POOL_ID, HCI_SCO_POOL_ID, HCI_CMD_POOL_ID};
    p_msg = (BT_HDR *)GKI_getpoolbuf(pool_of_type[type]);
  }
  if (p_msg == NULL) {
    if (p_cb->rcv_state != HCISU_H4_WAITBUF_ST)
      HCISU_TRACE_ERROR("HCIS: no buffer for an incoming HCI packet: the line waits for one");
    p_cb->rcv_msg_type = type;
    p_cb->rcv_state = HCISU_H4_WAITBUF_ST;
    return FALSE;
  }
  p_cb->p_rcv_msg = p_msg;
  p_msg->len = 0;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  if (type == HCIT_TYPE_LM_DIAG) {
    p_msg->event = 0;
    p_cb->rcv_len = HCISU_LM_DIAG_LEN;
    p_cb->rcv_state = HCISU_H4_DATA_ST;
  } else {
    p_msg->event = hcisu_msg_evt_table[type - 1];
    p_cb->rcv_len = hcisu_preamble_table[type - 1];
    p_cb->rcv_state = HCISU_H4_LEN_ST;
  }
  return TRUE;
}

UINT16 hcisu_h4_receive_msg(tHCISU_H4_CB *p_cb) {
  UINT16 total = 0;
  UINT8 byte;
  if (p_cb->h4_state != HCISU_H4_OPENED_ST)
    return 0;
  /* A packet that found no buffer is taken up again first. */
  if (p_cb->rcv_state == HCISU_H4_WAITBUF_ST && !hcisu_h4_start_packet(p_cb, p_cb->rcv_msg_type))
    return 0;
  while (USERIAL_Read(p_cb->port_id, &byte, 1) == 1) {
    total++;
    switch (p_cb->rcv_state) {
      case HCISU_H4_MSGTYPE_ST:
        p_cb->rcv_msg_type = byte;
        if (byte == HCIT_TYPE_EVENT || byte == HCIT_TYPE_ACL_DATA || byte == HCIT_TYPE_SCO_DATA ||
            byte == HCIT_TYPE_LM_DIAG) {
          if (!hcisu_h4_start_packet(p_cb, byte))
            return total;
        } else {
          HCISU_TRACE_ERROR("[hcis] Unknown HCI message type drop this byte 0x%x", byte);
        }
        break;

      case HCISU_H4_LEN_ST: {
        BT_HDR *p_msg = p_cb->p_rcv_msg;
        UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
        p[p_msg->len++] = byte;
        if (--p_cb->rcv_len == 0) {
          hcisu_h4_preamble_done(p_cb, hcisu_h4_length(p_cb, byte));
        }
        p_cb->previous_rcv_byte = byte;
        break;
      }

      case HCISU_H4_DATA_ST: {
        BT_HDR *p_msg = p_cb->p_rcv_msg;
        UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
        p[p_msg->len++] = byte;
        p_cb->rcv_len--;
        if (p_cb->rcv_len > 0) {
          UINT16 n = USERIAL_Read(p_cb->port_id, p + p_msg->len, p_cb->rcv_len);
          p_msg->len = (UINT16)(p_msg->len + n);
          p_cb->rcv_len = (UINT16)(p_cb->rcv_len - n);
          total = (UINT16)(total + n);
        }
        if (p_cb->rcv_len == 0)
          hcisu_h4_data_done(p_cb);
        break;
      }

      case HCISU_H4_IGNORE_ST:
        if (--p_cb->rcv_len == 0)
          p_cb->rcv_state = HCISU_H4_MSGTYPE_ST;
        break;

      default: /* the NFC header states are never entered */
        break;
    }
  }
  return total;
}

UINT16 hcisu_h4_slip_receive_msg(tHCISU_H4_CB *p_cb) {
  UINT16 count = 0;
  UINT8 byte;
  if (p_cb->h4_state != HCISU_H4_OPENED_ST)
    return 0;
  while (USERIAL_Read(p_cb->port_id, &byte, 1) == 1)
    count++;
  return count;
}

/* Writes one packet: the H4 type byte in front of the payload (inside the buffer's header
 * room) and the packet in one write; ACL packets longer than the controller's packet size
 * go out in segments with continuation headers. TRUE when the whole packet was written (the
 * caller frees the buffer); FALSE when the segment allowance ran out first: the buffer then
 * holds the rest, marked BT_EVT_TO_BTU_L2C_SEG_XMIT, for L2CAP to send later. With `hold`, an
 * ACL packet may wait in the line's send buffer (USERIAL_WriteHeld) until the writer flushes it.
 * Touches no pool or mailbox, so that it may run under the line's lock. */
BOOLEAN hcisu_h4_write_msg(tHCISU_H4_CB *p_cb, BT_HDR *p_msg, BOOLEAN hold) {
  UINT8 type;
  switch (p_msg->event & BT_EVT_MASK) {
    case BT_EVT_TO_LM_HCI_CMD:
      type = HCIT_TYPE_COMMAND;
      break;
    case BT_EVT_TO_LM_HCI_ACL:
      type = HCIT_TYPE_ACL_DATA;
      break;
    case BT_EVT_TO_LM_HCI_SCO:
      type = HCIT_TYPE_SCO_DATA;
      break;
    case BT_EVT_TO_LM_DIAG:
      type = HCIT_TYPE_LM_DIAG;
      break;
    case BT_EVT_TO_NFC_NCI:
      type = 0x10;
      break;
    default:
      type = 0;
      break;
  }
  /* The type byte may fall on the last header byte: keep the segment allowance first. */
  UINT16 segments_left = p_msg->layer_specific;
  UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;

  if (type == HCIT_TYPE_ACL_DATA) {
    BOOLEAN is_ble = (p_msg->event & BT_SUB_EVT_MASK) == LOCAL_BLE_CONTROLLER_ID;
    /* The sizes are written by the stack task during the controller bring-up. */
    UINT16 pkt_size = is_ble ? __atomic_load_n(&btu_cb.hcit_ble_acl_pkt_size, __ATOMIC_RELAXED)
                             : __atomic_load_n(&btu_cb.hcit_acl_pkt_size, __ATOMIC_RELAXED);
    if (pkt_size > HCI_DATA_PREAMBLE_SIZE && p_msg->len > pkt_size && p_msg->len >= 4) {
      UINT16 data_size = (UINT16)(pkt_size - HCI_DATA_PREAMBLE_SIZE);
      UINT16 handle = (UINT16)(p[0] | (p[1] << 8));
      while (p_msg->len > pkt_size) {
        p[-1] = type;
        /* The next piece follows in this call unless the allowance ends with this one. */
        if (hold)
          USERIAL_WriteHeld(p_cb->port_id, p - 1, (UINT16)(pkt_size + 1));
        else if (segments_left == 1)
          USERIAL_Write(p_cb->port_id, p - 1, (UINT16)(pkt_size + 1));
        else
          USERIAL_WritePart(p_cb->port_id, p - 1, (UINT16)(pkt_size + 1));
        /* The next piece starts data_size bytes on; its header overwrites sent bytes. */
        p += data_size;
        p_msg->offset = (UINT16)(p_msg->offset + data_size);
        p_msg->len = (UINT16)(p_msg->len - data_size);
        UINT16 piece = (p_msg->len - HCI_DATA_PREAMBLE_SIZE > data_size)
                           ? data_size
                           : (UINT16)(p_msg->len - HCI_DATA_PREAMBLE_SIZE);
        UINT16 hdl = (UINT16)((handle & 0xCFFF) | (L2CAP_PKT_CONTINUE << 12));
        p[0] = (UINT8)hdl;
        p[1] = (UINT8)(hdl >> 8);
        p[2] = (UINT8)piece;
        p[3] = (UINT8)(piece >> 8);
        if (segments_left != 0) {
          if (--segments_left == 0) {
            /* The allowance is used up: L2CAP sends the rest later. */
            p_msg->layer_specific = 0;
            p_msg->event = BT_EVT_TO_BTU_L2C_SEG_XMIT;
            return FALSE;
          }
        }
        DispHciAclPiece(p, FALSE); /* this piece is written next */
      }
    }
  }
  p[-1] = type;
  if (hold && type == HCIT_TYPE_ACL_DATA)
    USERIAL_WriteHeld(p_cb->port_id, p - 1, (UINT16)(p_msg->len + 1));
  else
    USERIAL_Write(p_cb->port_id, p - 1, (UINT16)(p_msg->len + 1));
  return TRUE;
}

/* Frees a written packet, or hands the rest of a cut one back to the stack task. */
void hcisu_h4_sent(tHCISU_H4_CB *p_cb, BT_HDR *p_msg, BOOLEAN whole) {
  if (whole)
    GKI_freebuf(p_msg);
  else
    GKI_send_msg(p_cb->btu_task_id, TASK_MBOX_0, p_msg);
}

BOOLEAN hcisu_h4_send_msg(tHCISU_H4_CB *p_cb, BT_HDR *p_msg) {
  hcisu_h4_sent(p_cb, p_msg, hcisu_h4_write_msg(p_cb, p_msg, FALSE));
  return TRUE;
}

BOOLEAN hcisu_h4_send_msg_now(tHCISU_H4_CB *p_cb, BT_HDR *p_msg) {
  return hcisu_h4_send_msg(p_cb, p_msg);
}

BOOLEAN hcisu_h4_send(BT_HDR *p_msg) {
  return hcisu_h4_send_msg(&hcisu_h4_cb, p_msg);
}
