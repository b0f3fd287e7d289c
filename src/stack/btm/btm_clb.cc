/* Connectionless slave broadcast, transmitting side: up to four channels on reserved LT_ADDRs,
 * plain (standard commands) or streamed (the controller's vendor commands), and the
 * synchronization train that lets receivers find the broadcast. */
#include <string.h>

#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"

/* Vendor commands and events of the streamed broadcast. */
#define BTM_CLB_VSC_SET_STREAM 0xFD11
#define BTM_CLB_VSC_WRITE_STREAM_DATA 0xFD13
#define BTM_CLB_VSC_FLUSH_STREAM 0xFD14
#define BTM_CLB_VSE_STREAM_PACKET_TX 0x4C
#define BTM_CLB_VSE_MULTIPLE_TRAIN_RX 0x4D

/* Fragment codes of broadcast data. */
#define BTM_CLB_FRAG_CONT 0
#define BTM_CLB_FRAG_START 1
#define BTM_CLB_FRAG_END 2
// A packet that fits in one command goes out with this code. Longer stream packets use START, then
// CONT as often as needed, then END.
#define BTM_CLB_FRAG_NONE 3

// The vendor write puts 4 bytes (LT_ADDR, packet id, fragment, length) before the data, and a
// command's parameter length is one byte: 4 + 251 = 255.
#define BTM_CLB_STREAM_MAX_DATA 251
// The standard write has no packet id, so its header is 3 bytes and one more data byte fits: 3 +
// 252 = 255.
#define BTM_CLB_MAX_DATA 252

/* Stream packet statuses of the 0x4C event. */
#define BTM_CLB_PKT_NULL 0
#define BTM_CLB_PKT_SENT 1
#define BTM_CLB_PKT_DISCARDED 2
#define BTM_CLB_PKT_FLUSHED 3

// Passed as both minimum and maximum, which leaves the controller no range to choose from. In
// slots of 0.625 ms, 0x0080 is 128 slots, or 80 ms.
#define BTM_CLB_SYNC_TRAIN_INT 0x0080
// Also in slots: 65534 * 0.625 ms is about 41 s, after which the controller reports the train
// complete and btm_clb_sync_train_complete starts it again.
#define BTM_CLB_SYNC_TRAIN_TO 0xFFFE

// ACL data header: two bytes of handle and two of length, which BTM_ClbTxBuf writes in front of
// the payload.
#define BTM_CLB_ACL_HDR_LEN 4

static tBTM_CLB_CB *clb(void) {
  return &btm_cb.clb_cb;
}

// Turns an application handle into its channel block. The handle is simply the index in ccb[], so
// the range check must come before the array access. Returns NULL for a handle out of range or a
// slot that is not in use.
static tBTM_CLB_CCB *btm_clb_ccb_find_by_handle(tBTM_CLB_HANDLE handle) {
  if (handle >= BTM_CLB_MAX_CHANNELS) {
    BTM_TRACE_ERROR("btm_clb_ccb_find_by_handle bad handle=%d", handle);
    return NULL;
  }
  tBTM_CLB_CCB *p = &clb()->ccb[handle];
  if (!p->in_use) {
    BTM_TRACE_ERROR("btm_clb_ccb_find_by_handle handle=%d unused", handle);
    return NULL;
  }
  return p;
}

// Controller events carry an LT_ADDR and no handle, so the completion handlers find their channel
// here. One shared bit in mode is enough to match, and the first match in array order wins.
static tBTM_CLB_CCB *btm_clb_ccb_find_by_lt_addr(UINT8 lt_addr, tBTM_CLB_MODE mode) {
  for (tBTM_CLB_CCB &c : clb()->ccb)
    if (c.in_use && c.lt_addr == lt_addr && (c.mode & mode))
      return &c;
  BTM_TRACE_ERROR("btm_clb_ccb_find_by_lt_addr bad lt_addr=%d mode=%d", lt_addr, mode);
  return NULL;
}

// Clearing the block also clears in_use, which gives the slot back. A new channel gets its state
// from this clear too, and BTM_ClbTxStart demands BTM_CLB_STATE_IDLE, so the idle state has to be
// the zero value.
static void btm_clb_ccb_free(tBTM_CLB_CCB *p) {
  memset(p, 0, sizeof(*p));
}

// Delivers an event synchronously, with data that lives on the caller's stack: the application
// must copy what it wants to keep after the callback returns.
static void btm_clb_report(tBTM_CLB_CCB *p, tBTM_CLB_EVENT event, tBTM_CLB_EVENT_DATA *p_data) {
  if (p->p_callback)
    p->p_callback(event, p_data);
}

/* LT_ADDR command statuses as event statuses. */
static UINT8 btm_clb_lt_addr_status(UINT8 hci_status, const char *name) {
  if (hci_status == HCI_SUCCESS)
    return BTM_CLB_STATUS_SUCCESS;
  // Kept apart from other failures because it means the controller does not know the command at
  // all, so trying another LT_ADDR would not help.
  if (hci_status == HCI_ERR_ILLEGAL_COMMAND) {
    BTM_TRACE_ERROR("%s status:IllegalCmd", name);
    return BTM_CLB_STATUS_ILLEGAL_CMD;
  }
  BTM_TRACE_ERROR("%s failed=%d", name, hci_status);
  return BTM_CLB_STATUS_FAIL;
}

// Only queues the command. sync_train_param_done is set later, by
// btm_clb_write_sync_train_param_complete, once the controller has accepted the values.
static BOOLEAN btm_clb_write_sync_train_param(void) {
  return btsnd_hcic_write_sync_train_param(BTM_CLB_SYNC_TRAIN_INT, BTM_CLB_SYNC_TRAIN_INT,
                                           BTM_CLB_SYNC_TRAIN_TO, 0);
}

static void btm_clb_send_set_streaming_vsc_cback(tBTM_VSC_CMPL *p_params);
static void btm_clb_send_write_clb_stream_data_vsc_cback(tBTM_VSC_CMPL *p_params);
static void btm_clb_send_flush_streaming_vsc_cback(tBTM_VSC_CMPL *p_params);

/* Sends the vendor start/stop of a stream; on stop every byte after the third is 0. */
static BOOLEAN btm_clb_send_set_streaming(UINT8 enable, UINT8 lt_addr, UINT8 nb_retx, UINT8 lpo,
                                          UINT16 packet_type, UINT16 int_min, UINT16 int_max) {
  // Five single bytes and three 16-bit values make 5 + 3 * 2 = 11. Any change to the fields below
  // must keep this size exact, since sizeof(param) is the length sent.
  UINT8 param[11];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, enable);
  UINT8_TO_STREAM(p, lt_addr);
  UINT8_TO_STREAM(p, 0x01);
  // The retransmission count comes before the LPO flag here, and only this vendor command carries
  // it. The standard btsnd_hcic_set_clb takes the LPO flag straight after the LT_ADDR.
  UINT8_TO_STREAM(p, nb_retx);
  UINT8_TO_STREAM(p, lpo);
  UINT16_TO_STREAM(p, packet_type);
  UINT16_TO_STREAM(p, int_min);
  UINT16_TO_STREAM(p, int_max);
  return BTM_VendorSpecificCommand(BTM_CLB_VSC_SET_STREAM, sizeof(param), param,
                                   btm_clb_send_set_streaming_vsc_cback) == BTM_CMD_STARTED;
}

/* Stops a starting or broadcasting channel; FALSE when the command was not queued. */
static BOOLEAN btm_clb_send_stop(tBTM_CLB_CCB *p) {
  if (p->mode & BTM_CLB_MODE_STREAM)
    return btm_clb_send_set_streaming(0, p->lt_addr, 0, 0, 0, 0, 0);
  // Start and stop share one command, told apart by the first argument. The completion is
  // therefore the same event for both, and btm_clb_set_clb_complete relies on the channel state to
  // know which one was answered.
  return btsnd_hcic_set_clb(0, p->lt_addr, 0, 0, 0, 0, 0);
}

// Claims a channel block and asks the controller to reserve the LT_ADDR. BTM_CMD_STARTED only
// means the commands were queued: the outcome and the handle, which the caller gets no other way,
// arrive in BTM_CLB_REGISTER_EVT from btm_clb_set_reserved_lt_addr_complete.
tBTM_STATUS BTM_ClbRegister(tBTM_CLB_MODE mode, UINT8 lt_addr, tBTM_CLB_EVENTS_CB *p_callback) {
  BTM_TRACE_API("BTM_ClbRegister mode:0x%x lt_addr=%d", mode, lt_addr);
  if (p_callback == NULL) {
    BTM_TRACE_ERROR("BTM_ClbRegister null Callback");
    return BTM_ILLEGAL_VALUE;
  }
  // Masks out the stream bit so that only the direction is compared. With neither or both of the
  // TX and RX bits set, dir equals neither constant and the call is refused.
  UINT8 dir = mode & (BTM_CLB_MODE_TX | BTM_CLB_MODE_RX);
  if (dir != BTM_CLB_MODE_TX && dir != BTM_CLB_MODE_RX) {
    BTM_TRACE_ERROR("BTM_ClbRegister mode:0x%x must be either Tx or Rx", mode);
    return BTM_ILLEGAL_VALUE;
  }
  if (dir == BTM_CLB_MODE_RX) {
    BTM_TRACE_ERROR("BTM_ClbRegister CLB Rx not supported");
    return BTM_MODE_UNSUPPORTED;
  }
  // An LT_ADDR has three bits, and 0 is the piconet's ordinary broadcast address, which leaves 1
  // to 7 to reserve.
  if (lt_addr < 1 || lt_addr > 7) {
    BTM_TRACE_ERROR("BTM_ClbRegister Bad lt_addr=%d", lt_addr);
    return BTM_ILLEGAL_VALUE;
  }
  tBTM_CLB_CCB *p = NULL;
  for (UINT8 i = 0; i < BTM_CLB_MAX_CHANNELS; i++) {
    if (!clb()->ccb[i].in_use) {
      p = &clb()->ccb[i];
      btm_clb_ccb_free(p);
      // The block is filled in before the reserve command goes out, because the completion handler
      // looks it up by LT_ADDR and mode.
      p->in_use = TRUE;
      p->p_callback = p_callback;
      p->mode = mode;
      p->lt_addr = lt_addr;
      p->handle = i;
      break;
    }
  }
  if (p == NULL) {
    BTM_TRACE_ERROR("BTM_ClbRegister not able to allocated channel");
    return BTM_NO_RESOURCES;
  }
  if (!btsnd_hcic_set_reserved_lt_addr(lt_addr)) {
    BTM_TRACE_ERROR("BTM_ClbRegister cannot send HCI_SET_RESERVED_LT_ADDR command");
    btm_clb_ccb_free(p);
    return BTM_NO_RESOURCES;
  }
  /* Synchronization train and broadcast events: bits 14 to 21 and 23 (octet 1 0xC0, octet 2
   * 0xBF; the mask array holds the last octet first). */
  BT_EVENT_MASK mask = {0x00, 0x00, 0x00, 0x00, 0x00, 0xBF, 0xC0, 0x00};
  if (!btsnd_hcic_set_event_mask_page_2(LOCAL_BR_EDR_CONTROLLER_ID, mask)) {
    BTM_TRACE_ERROR("BTM_ClbRegister cannot send HCI_PAGE_2_EVENT_MASK command");
    btm_clb_ccb_free(p);
    return BTM_NO_RESOURCES;
  }
  // A failure here is only traced and registration goes on: while sync_train_param_done is unset,
  // btm_clb_start_train writes the parameters again before it starts a train.
  if (!clb()->sync_train_param_done && !btm_clb_write_sync_train_param())
    BTM_TRACE_ERROR("BTM_ClbRegister cannot send HCI_WRITE_SYNC_TRAIN_PARAM command");
  return BTM_CMD_STARTED;
}

// Stops the channel if it is starting or broadcasting, then releases its LT_ADDR. The block stays
// in use after the return, since the stop and delete completions still have to find it;
// btm_clb_delete_reserved_lt_addr_complete reports BTM_CLB_DEREGISTER_EVT and frees it.
tBTM_STATUS BTM_ClbDeregister(tBTM_CLB_HANDLE handle) {
  BTM_TRACE_API("BTM_ClbDeregister handle=%d", handle);
  tBTM_CLB_CCB *p = btm_clb_ccb_find_by_handle(handle);
  if (p == NULL) {
    BTM_TRACE_ERROR("BTM_ClbDeregister bad handle=%d", handle);
    return BTM_ILLEGAL_VALUE;
  }
  if (p->mode & BTM_CLB_MODE_RX) {
    BTM_TRACE_ERROR("BTM_ClbRegister CLB Rx not supported");
    return BTM_MODE_UNSUPPORTED;
  }
  if (p->state == BTM_CLB_STATE_STARTING || p->state == BTM_CLB_STATE_BROADCASTING) {
    // Remembers which of the two states it was, so that a stop that could not be queued leaves the
    // channel exactly as before.
    UINT8 old = p->state;
    p->state = BTM_CLB_STATE_STOPPING;
    if (!btm_clb_send_stop(p)) {
      BTM_TRACE_ERROR((p->mode & BTM_CLB_MODE_STREAM)
                          ? "BTM_ClbDeregister cannot send HCI_SET_CLB_STREAM command"
                          : "BTM_ClbDeregister cannot send HCI_SET_CLB command");
      p->state = old;
      return BTM_NO_RESOURCES;
    }
  }
  // Queued after the stop, so the broadcast is ended before its address is given up. If this
  // cannot be queued the channel remains registered, and a later call in the stopping or idle
  // state skips the stop and sends only the delete.
  if (!btsnd_hcic_delete_reserved_lt_addr(p->lt_addr)) {
    BTM_TRACE_ERROR("BTM_ClbDeregister cannot send HCI_DELETE_RESERVED_LT_ADDR command");
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

// Starts broadcasting on an idle channel. The result comes in BTM_CLB_TX_START_EVT.
// nb_retransmission takes effect on stream channels only, as the standard command has no field for
// it.
tBTM_STATUS BTM_ClbTxStart(tBTM_CLB_HANDLE handle, UINT8 lpo_allowed, UINT16 packet_type,
                           UINT16 interval_min, UINT16 interval_max, UINT8 nb_retransmission) {
  BTM_TRACE_API("BTM_ClbTxStart handle=%d lpo=%d packet_type:0x%x min=%d max=%d nb_retx=%d", handle,
                lpo_allowed, packet_type, interval_min, interval_max, nb_retransmission);
  // Both intervals must be even, and equal values are accepted: 80 to 160 passes, 81 to 160 does
  // not, nor does 160 to 80.
  if (interval_max < interval_min || (interval_min & 1) || (interval_max & 1)) {
    BTM_TRACE_ERROR("BTM_ClbTxStart Interval Min=%d Max=%x", interval_min, interval_max);
    return BTM_ILLEGAL_VALUE;
  }
  tBTM_CLB_CCB *p = btm_clb_ccb_find_by_handle(handle);
  if (p == NULL) {
    BTM_TRACE_ERROR("BTM_ClbTxStart bad handle=%d", handle);
    return BTM_ILLEGAL_VALUE;
  }
  if (!(p->mode & BTM_CLB_MODE_TX)) {
    BTM_TRACE_ERROR("BTM_ClbTxStart handle=%d is not Tx", handle);
    return BTM_ILLEGAL_VALUE;
  }
  if (p->state != BTM_CLB_STATE_IDLE) {
    BTM_TRACE_ERROR("BTM_ClbTxStart bad state handle=%d state=%d", handle, p->state);
    return BTM_ILLEGAL_VALUE;
  }
  // Set before the command is sent, because the completion handler reads this state to tell a
  // start from a stop. A command that is not queued brings no completion, so the state is put back
  // by hand below.
  p->state = BTM_CLB_STATE_STARTING;
  BOOLEAN queued;
  if (p->mode & BTM_CLB_MODE_STREAM)
    queued = btm_clb_send_set_streaming(1, p->lt_addr, nb_retransmission, lpo_allowed, packet_type,
                                        interval_min, interval_max);
  else
    queued =
        btsnd_hcic_set_clb(1, p->lt_addr, lpo_allowed, packet_type, interval_min, interval_max, 0);
  if (!queued) {
    BTM_TRACE_ERROR((p->mode & BTM_CLB_MODE_STREAM)
                        ? "BTM_ClbTxStart cannot send HCI_SET_CLB_STREAM command"
                        : "BTM_ClbTxStart cannot send HCI_SET_CLB command");
    p->state = BTM_CLB_STATE_IDLE;
    return BTM_NO_RESOURCES;
  }
  // Makes the first BTM_ClbTxBuf of this broadcast start the synchronization train, even if the
  // channel had started one in an earlier broadcast.
  p->sync_started = FALSE;
  return BTM_CMD_STARTED;
}

// Accepts only a channel whose start has been confirmed. While it is still starting the call is
// refused, whereas BTM_ClbDeregister can stop it in that state too. The result comes in
// BTM_CLB_TX_STOP_EVT.
tBTM_STATUS BTM_ClbTxStop(tBTM_CLB_HANDLE handle) {
  BTM_TRACE_API("BTM_ClbTxStop handle=%d", handle);
  tBTM_CLB_CCB *p = btm_clb_ccb_find_by_handle(handle);
  if (p == NULL) {
    BTM_TRACE_ERROR("BTM_ClbTxStop bad handle=%d", handle);
    return BTM_ILLEGAL_VALUE;
  }
  if (p->state != BTM_CLB_STATE_BROADCASTING) {
    BTM_TRACE_ERROR("BTM_ClbTxStop bad state handle=%d state=%d", handle, p->state);
    return BTM_ILLEGAL_VALUE;
  }
  p->state = BTM_CLB_STATE_STOPPING;
  if (!btm_clb_send_stop(p)) {
    BTM_TRACE_ERROR("BTM_ClbTxStop cannot send HCI_SET_CLB command");
    p->state = BTM_CLB_STATE_BROADCASTING;
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

// Sends one fragment under the current packet_id. len must not exceed BTM_CLB_STREAM_MAX_DATA, the
// room left in param after the 4 header bytes; BTM_ClbTxData cuts the data to fit.
static BOOLEAN btm_clb_send_stream_piece(UINT8 lt_addr, UINT8 fragment, UINT8 *p_data, UINT8 len) {
  UINT8 param[4 + BTM_CLB_STREAM_MAX_DATA];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, lt_addr);
  UINT8_TO_STREAM(p, clb()->packet_id);
  UINT8_TO_STREAM(p, fragment);
  UINT8_TO_STREAM(p, len);
  memcpy(p, p_data, len);
  return BTM_VendorSpecificCommand(BTM_CLB_VSC_WRITE_STREAM_DATA, (UINT8)(4 + len), param,
                                   btm_clb_send_write_clb_stream_data_vsc_cback) == BTM_CMD_STARTED;
}

// Sends broadcast data through HCI commands. A plain channel takes one command of at most 252
// bytes and gets no confirm event. A stream channel takes longer data, split into fragments, but
// one packet at a time: the next is accepted once BTM_CLB_STREAM_TX_CFM_EVT has cleared the
// pending count.
tBTM_STATUS BTM_ClbTxData(tBTM_CLB_HANDLE handle, UINT8 *p_data, UINT16 length) {
  BTM_TRACE_API("BTM_ClbTxData handle=%d length=%d", handle, length);
  tBTM_CLB_CCB *p = btm_clb_ccb_find_by_handle(handle);
  if (p == NULL) {
    BTM_TRACE_ERROR("BTM_ClbTxData bad handle=%d", handle);
    return BTM_ILLEGAL_VALUE;
  }
  if (!(p->mode & BTM_CLB_MODE_TX)) {
    BTM_TRACE_ERROR("BTM_ClbTxData bad mode=%d handle=%d", p->mode, handle);
    return BTM_ILLEGAL_VALUE;
  }
  if (!(p->mode & BTM_CLB_MODE_STREAM)) {
    if (length > BTM_CLB_MAX_DATA) {
      BTM_TRACE_ERROR("BTM_ClbTxData length=%d too big for non Stream channel", length);
      return BTM_ILLEGAL_VALUE;
    }
    if (!btsnd_hcic_write_clb_data(p->lt_addr, BTM_CLB_FRAG_NONE, (UINT8)length, p_data)) {
      BTM_TRACE_ERROR("BTM_ClbTxData cannot send HCI_WRITE_CLB_DATA command");
      return BTM_NO_RESOURCES;
    }
    return BTM_CMD_STARTED;
  }
  // BTM_ClbTxBuf raises the same count, so a buffer sent that way also holds back stream data here
  // until the controller reports on it.
  if (p->nb_pending_packets != 0) {
    BTM_TRACE_ERROR("BTM_ClbTxData a packet is already pending");
    return BTM_NO_RESOURCES;
  }
  // Counts the whole packet, not its fragments. Each failure path below takes it back, otherwise
  // the channel would go on refusing data.
  p->nb_pending_packets = 1;
  if (length <= BTM_CLB_STREAM_MAX_DATA) {
    if (!btm_clb_send_stream_piece(p->lt_addr, BTM_CLB_FRAG_NONE, p_data, (UINT8)length)) {
      BTM_TRACE_ERROR("BTM_ClbTxData HCI_QLMR_WRITE_CLB_STREAM_DATA failed");
      p->nb_pending_packets--;
      return BTM_NO_RESOURCES;
    }
  } else {
    if (!btm_clb_send_stream_piece(p->lt_addr, BTM_CLB_FRAG_START, p_data,
                                   BTM_CLB_STREAM_MAX_DATA)) {
      BTM_TRACE_ERROR("BTM_ClbTxData HCI_QLMR_WRITE_CLB_STREAM_DATA Start failed");
      p->nb_pending_packets--;
      return BTM_NO_RESOURCES;
    }
    UINT16 off = BTM_CLB_STREAM_MAX_DATA;
    // A remainder of exactly 251 leaves the loop and goes out as END, so END is not empty. For 600
    // bytes: START carries 251, CONT 251 (off becomes 502) and END 98. For 502 bytes: START 251,
    // END 251, no CONT.
    while (length - off > BTM_CLB_STREAM_MAX_DATA) {
      if (!btm_clb_send_stream_piece(p->lt_addr, BTM_CLB_FRAG_CONT, p_data + off,
                                     BTM_CLB_STREAM_MAX_DATA)) {
        BTM_TRACE_ERROR("BTM_ClbTxData HCI_QLMR_WRITE_CLB_STREAM_DATA Cont failed");
        p->nb_pending_packets--;
        return BTM_NO_RESOURCES;
      }
      off += BTM_CLB_STREAM_MAX_DATA;
    }
    if (!btm_clb_send_stream_piece(p->lt_addr, BTM_CLB_FRAG_END, p_data + off,
                                   (UINT8)(length - off))) {
      BTM_TRACE_ERROR("BTM_ClbTxData HCI_QLMR_WRITE_CLB_STREAM_DATA End failed");
      p->nb_pending_packets--;
      return BTM_NO_RESOURCES;
    }
  }
  // Advances only after the last fragment is queued, so that all fragments of a packet carry the
  // same id. The counter is shared by all channels, so the ids seen on one channel may have gaps.
  clb()->packet_id++;
  return BTM_CMD_STARTED;
}

// Sends a buffer as ACL data instead of through commands. Takes ownership of p_buf in every case:
// it is freed on a refused call and handed to zem_hcisu_send otherwise, so the caller must not
// touch or free it afterwards.
tBTM_STATUS BTM_ClbTxBuf(tBTM_CLB_HANDLE handle, BT_HDR *p_buf) {
  tBTM_CLB_CCB *p = btm_clb_ccb_find_by_handle(handle);
  if (p == NULL) {
    BTM_TRACE_ERROR("BTM_ClbTxBuf bad handle=%d", handle);
    GKI_freebuf(p_buf);
    return BTM_ILLEGAL_VALUE;
  }
  BTM_TRACE_API("BTM_ClbTxBuf handle=%d length=%d nb_pending_packet %d", handle, p_buf->len,
                p->nb_pending_packets);
  if (!(p->mode & BTM_CLB_MODE_TX)) {
    BTM_TRACE_ERROR("BTM_ClbTxBuf bad mode=%d handle=%d", p->mode, handle);
    GKI_freebuf(p_buf);
    return BTM_ILLEGAL_VALUE;
  }
  // The header is written into the space before the payload, so the caller has to leave at least 4
  // bytes of offset.
  if (p_buf->offset < BTM_CLB_ACL_HDR_LEN) {
    BTM_TRACE_ERROR("BTM_ClbTxBuf bad offset=%d handle=%d", p_buf->offset, handle);
    GKI_freebuf(p_buf);
    return BTM_ILLEGAL_VALUE;
  }
  p_buf->offset -= BTM_CLB_ACL_HDR_LEN;
  UINT8 *q = (UINT8 *)(p_buf + 1) + p_buf->offset;
  // The handle field holds the LT_ADDR minus 1, and the length field is the payload alone, so it
  // is written before len grows. With LT_ADDR 3, offset 20 and len 100: offset becomes 16, the
  // bytes are 02 00 64 00, and len becomes 104.
  UINT16_TO_STREAM(q, (UINT16)(p->lt_addr - 1));
  UINT16_TO_STREAM(q, p_buf->len);
  p_buf->len += BTM_CLB_ACL_HDR_LEN;
  p->nb_pending_packets++;
  BTM_TRACE_DEBUG("BTM_ClbTxBuf : %d bytes", p_buf->len);
  zem_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
  // The train is started once per broadcast, with the first buffer. BTM_NO_RESOURCES from here is
  // about the train only: the data has already been passed on, and the next buffer tries the train
  // again.
  if (!p->sync_started) {
    if (!btsnd_hcic_start_sync_train()) {
      BTM_TRACE_WARNING("BTM_ClbTxStart cannot send HCI_START_SYNC_TRAIN command");
      return BTM_NO_RESOURCES;
    }
    p->sync_started = TRUE;
  }
  return BTM_SUCCESS;
}

/* Writes the train parameters when not yet accepted, then starts the train. */
static tBTM_STATUS btm_clb_start_train(const char *start_fail_msg) {
  if (!clb()->sync_train_param_done && !btm_clb_write_sync_train_param()) {
    BTM_TRACE_ERROR("BTM_ClbRegister cannot send HCI_WRITE_SYNC_TRAIN_PARAM command");
    return BTM_NO_RESOURCES;
  }
  if (!btsnd_hcic_start_sync_train()) {
    BTM_TRACE_WARNING("%s", start_fail_msg);
    return BTM_NO_RESOURCES;
  }
  return BTM_SUCCESS;
}

// The train takes no handle because it serves all channels together, so one broadcasting channel
// is enough to allow it.
tBTM_STATUS BTM_ClbSyncTrainStart(void) {
  BTM_TRACE_API("BTM_ClbSyncTrainStart");
  BOOLEAN tx = FALSE;
  for (tBTM_CLB_CCB &c : clb()->ccb)
    if (c.in_use && c.state == BTM_CLB_STATE_BROADCASTING)
      tx = TRUE;
  if (!tx) {
    BTM_TRACE_ERROR("BTM_ClbSyncTrainStart no CLB in Tx");
    return BTM_ILLEGAL_VALUE;
  }
  return btm_clb_start_train("BTM_ClbTxStart cannot send HCI_START_SYNC_TRAIN command");
}

// Answers BTM_ClbRegister. The event parameters are the status and the LT_ADDR, one byte each.
void btm_clb_set_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {
  if (evt_len < 2) {
    BTM_TRACE_ERROR("btm_clb_set_reserved_lt_addr_complete bad length=%d", evt_len);
    return;
  }
  UINT8 status = btm_clb_lt_addr_status(p[0], "btm_clb_set_reserved_lt_addr_complete");
  UINT8 lt_addr = p[1];
  tBTM_CLB_CCB *c = btm_clb_ccb_find_by_lt_addr(lt_addr, BTM_CLB_MODE_TX);
  if (c == NULL) {
    BTM_TRACE_ERROR("btm_clb_set_reserved_lt_addr_complete bad lt_addr=%d", lt_addr);
    return;
  }
  tBTM_CLB_EVENT_DATA data;
  memset(&data, 0, sizeof(data));
  data.reg.status = status;
  data.reg.handle = c->handle;
  data.reg.lt_addr = lt_addr;
  data.reg.mode = c->mode;
  btm_clb_report(c, BTM_CLB_REGISTER_EVT, &data);
  // Freed only after the report, which still needs the callback and handle in the block. On
  // failure the handle just reported is therefore no longer valid.
  if (status != BTM_CLB_STATUS_SUCCESS)
    btm_clb_ccb_free(c);
}

void btm_clb_delete_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {
  if (evt_len < 2) {
    BTM_TRACE_ERROR("btm_clb_delete_reserved_lt_addr_complete bad length=%d", evt_len);
    return;
  }
  UINT8 status = btm_clb_lt_addr_status(p[0], "btm_clb_delete_reserved_lt_addr_complete");
  UINT8 lt_addr = p[1];
  tBTM_CLB_CCB *c = btm_clb_ccb_find_by_lt_addr(lt_addr, BTM_CLB_MODE_TX);
  if (c == NULL)
    return;
  tBTM_CLB_EVENT_DATA data;
  memset(&data, 0, sizeof(data));
  data.dereg.status = status;
  data.dereg.handle = c->handle;
  data.dereg.lt_addr = lt_addr;
  btm_clb_report(c, BTM_CLB_DEREGISTER_EVT, &data);
  // The block is released whatever the status says, so the handle is dead once
  // BTM_CLB_DEREGISTER_EVT has been delivered.
  btm_clb_ccb_free(c);
}

// Completes both starts and stops, for plain channels directly and for streams through
// btm_clb_send_set_streaming_vsc_cback. The 4 bytes needed are status, LT_ADDR and a 16-bit
// interval. The channel state decides which request is being answered, and a failure puts it back
// to the state before that request.
void btm_clb_set_clb_complete(UINT8 *p, UINT16 evt_len) {
  if (evt_len < 4) {
    BTM_TRACE_ERROR("btm_clb_set_clb_complete bad length=%d", evt_len);
    return;
  }
  UINT8 hci_status, lt_addr;
  UINT16 interval;
  STREAM_TO_UINT8(hci_status, p);
  STREAM_TO_UINT8(lt_addr, p);
  STREAM_TO_UINT16(interval, p);
  if (hci_status != HCI_SUCCESS)
    BTM_TRACE_ERROR("btm_clb_set_clb_complete failed=%d", hci_status);
  tBTM_CLB_CCB *c = btm_clb_ccb_find_by_lt_addr(lt_addr, BTM_CLB_MODE_TX);
  if (c == NULL) {
    BTM_TRACE_ERROR("btm_clb_set_clb_complete bad lt_addr=%d", lt_addr);
    return;
  }
  tBTM_CLB_EVENT_DATA data;
  memset(&data, 0, sizeof(data));
  if (c->state == BTM_CLB_STATE_STARTING) {
    c->state = (hci_status == HCI_SUCCESS) ? BTM_CLB_STATE_BROADCASTING : BTM_CLB_STATE_IDLE;
    data.tx_start.status = (hci_status == HCI_SUCCESS) ? 0 : BTM_CLB_STATUS_FAIL;
    data.tx_start.handle = c->handle;
    data.tx_start.lt_addr = lt_addr;
    data.tx_start.interval = interval;
    btm_clb_report(c, BTM_CLB_TX_START_EVT, &data);
  } else if (c->state == BTM_CLB_STATE_STOPPING) {
    if (hci_status != HCI_SUCCESS) {
      c->state = BTM_CLB_STATE_BROADCASTING;
      data.tx_stop.status = BTM_CLB_STATUS_FAIL;
    } else {
      c->state = BTM_CLB_STATE_IDLE;
      // A stopped stream may still have packets queued in the controller, so they are flushed. The
      // command's single parameter byte is the LT_ADDR, read straight from the block. A flush that
      // cannot be sent is traced and the stop is still reported as successful.
      if ((c->mode & BTM_CLB_MODE_STREAM) &&
          BTM_VendorSpecificCommand(BTM_CLB_VSC_FLUSH_STREAM, 1, &c->lt_addr,
                                    btm_clb_send_flush_streaming_vsc_cback) != BTM_CMD_STARTED)
        BTM_TRACE_ERROR(
            "btm_clb_stream_packet_tx_evt_vse_cback cannot send "
            "HCI_FLUSH_CLB_STREAM command");
    }
    // On success the status field keeps the 0 it got from the memset.
    data.tx_stop.handle = c->handle;
    data.tx_stop.lt_addr = lt_addr;
    btm_clb_report(c, BTM_CLB_TX_STOP_EVT, &data);
  } else {
    BTM_TRACE_ERROR("btm_clb_set_clb_complete wrong state=%d", c->state);
  }
}

static void btm_clb_send_set_streaming_vsc_cback(tBTM_VSC_CMPL *p_params) {
  if (p_params == NULL) {
    BTM_TRACE_ERROR("btm_clb_send_set_streaming_vsc_cback null pointer param");
    return;
  }
  if (p_params->p_param_buf == NULL) {
    BTM_TRACE_ERROR("btm_clb_send_set_streaming_vsc_cback null p_param_buf");
    return;
  }
  BTM_TRACE_DEBUG("btm_clb_send_set_streaming_vsc_cback");
  // The vendor reply has the same layout as the standard completion, so the shared handler checks
  // the length and does the rest.
  btm_clb_set_clb_complete(p_params->p_param_buf, p_params->param_len);
}

// Only traces: a plain channel keeps no pending count for BTM_ClbTxData and its application gets
// no event per write.
void btm_clb_write_clb_data_complete(UINT8 *p, UINT16 evt_len) {
  if (evt_len < 2) {
    BTM_TRACE_ERROR("btm_clb_write_clb_data_complete bad length=%d", evt_len);
    return;
  }
  if (p[0] != HCI_SUCCESS)
    BTM_TRACE_ERROR("btm_clb_write_clb_data_complete failed=%d", p[0]);
  else
    BTM_TRACE_DEBUG("btm_clb_write_clb_data_complete lt_addr=%d", p[1]);
}

// Tells only whether the controller accepted one fragment. What became of the packet comes later
// in the 0x4C event, so the pending count is left alone here.
static void btm_clb_send_write_clb_stream_data_vsc_cback(tBTM_VSC_CMPL *p_params) {
  if (p_params == NULL || p_params->p_param_buf == NULL) {
    BTM_TRACE_ERROR("btm_clb_send_write_clb_stream_data_vsc_cback bad param");
    return;
  }
  if (p_params->param_len < 2) {
    BTM_TRACE_ERROR("btm_clb_send_write_clb_stream_data_vsc_cback bad length=%d",
                    p_params->param_len);
    return;
  }
  UINT8 *p = p_params->p_param_buf;
  if (p[0] != HCI_SUCCESS)
    BTM_TRACE_ERROR("btm_clb_send_write_clb_stream_data_vsc_cback failed=%d", p[0]);
  BTM_TRACE_DEBUG("btm_clb_send_write_clb_stream_data_vsc_cback status=%d lt_addr=%d", p[0], p[1]);
}

static void btm_clb_send_flush_streaming_vsc_cback(tBTM_VSC_CMPL *p_params) {
  BTM_TRACE_DEBUG("btm_clb_send_flush_streaming_vsc_cback");
  if (p_params == NULL) {
    BTM_TRACE_ERROR("btm_clb_send_flush_streaming_vsc_cback null pointer param");
    return;
  }
  if (p_params->p_param_buf == NULL) {
    BTM_TRACE_ERROR("btm_clb_send_flush_streaming_vsc_cback null p_param_buf");
    return;
  }
  if (p_params->param_len < 2) {
    BTM_TRACE_ERROR("btm_clb_send_flush_streaming_vsc_cback bad length=%d", p_params->param_len);
    return;
  }
  UINT8 *p = p_params->p_param_buf;
  if (p[0] != HCI_SUCCESS)
    BTM_TRACE_ERROR("btm_clb_send_flush_streaming_vsc_cback failed=%d", p[0]);
  else if (btm_clb_ccb_find_by_lt_addr(p[1], BTM_CLB_MODE_TX) == NULL)
    BTM_TRACE_ERROR("btm_clb_send_flush_streaming_vsc_cback bad lt_addr=%d", p[1]);
}

// On failure sync_train_param_done stays unset, and the next btm_clb_start_train or
// BTM_ClbRegister writes the parameters again.
void btm_clb_write_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {
  if (evt_len < 3) {
    BTM_TRACE_ERROR("btm_clb_write_sync_train_param_complete bad length=%d", evt_len);
    return;
  }
  UINT8 status;
  UINT16 interval;
  STREAM_TO_UINT8(status, p);
  STREAM_TO_UINT16(interval, p);
  if (status != HCI_SUCCESS) {
    BTM_TRACE_ERROR("btm_clb_write_sync_train_param_complete failed=%d", status);
    return;
  }
  clb()->sync_train_param_done = TRUE;
  BTM_TRACE_DEBUG("btm_clb_write_sync_train_param_complete Interval=%d", interval);
}

void btm_clb_read_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {
  // Status, interval, timeout and service data: 1 + 2 + 4 + 1 = 8 bytes.
  if (evt_len < 8) {
    BTM_TRACE_ERROR("btm_clb_read_sync_train_param_complete bad length=%d", evt_len);
    return;
  }
  UINT8 status, service_data;
  UINT16 interval;
  UINT32 timeout;
  STREAM_TO_UINT8(status, p);
  if (status != HCI_SUCCESS) {
    BTM_TRACE_ERROR("btm_clb_read_sync_train_param_complete failed=%d", status);
    return;
  }
  STREAM_TO_UINT16(interval, p);
  STREAM_TO_UINT32(timeout, p);
  STREAM_TO_UINT8(service_data, p);
  BTM_TRACE_DEBUG("btm_clb_read_sync_train_param_complete int=%d to=%d sd=%d", interval,
                  (int)timeout, service_data);
}

void btm_clb_start_sync_train_status(UINT8 status) {
  if (status != HCI_SUCCESS)
    BTM_TRACE_ERROR("btm_clb_start_sync_train_status failed=%d", status);
  else
    BTM_TRACE_DEBUG("btm_clb_start_sync_train_status success");
}

/* A completed train is started again at once: it runs without end once started. */
void btm_clb_sync_train_complete(UINT8 *p, UINT16 evt_len) {
  if (evt_len == 0) {
    BTM_TRACE_ERROR("btm_clb_sync_train_complete bad length=%d", evt_len);
    return;
  }
  if (p[0] != HCI_SUCCESS) {
    BTM_TRACE_ERROR("btm_clb_sync_train_complete failed=%d", p[0]);
    return;
  }
  BTM_TRACE_DEBUG("btm_clb_sync_train_complete success");
  // Sent without rewriting the parameters. A train that completed with an error returned above, so
  // it is not restarted from here.
  if (!btsnd_hcic_start_sync_train())
    BTM_TRACE_WARNING(
        "btm_clb_slave_page_resp_timeout_evt cannot send HCI_START_SYNC_TRAIN command");
}

// Starts the train again after the page response timeout. The event's parameters are not read, and
// a failure shows only in the trace, as there is no caller to return it to.
void btm_clb_slave_page_resp_timeout_evt(UINT8 *p, UINT16 evt_len) {
  BTM_TRACE_DEBUG("BTM received SlavePageTimeout event");
  btm_clb_start_train(
      "btm_clb_slave_page_resp_timeout_evt cannot send HCI_START_SYNC_TRAIN command");
}

// Handles the controller's report on a stream packet. Only sent and null packets go on to the
// confirm event at the end; the other statuses return from the switch. len no longer counts the
// sub-event byte, so the whole vendor event needs at least 7 bytes.
static void btm_clb_stream_packet_tx_evt(UINT8 len, UINT8 *p) {
  if (len < 6) {
    BTM_TRACE_ERROR("btm_clb_stream_packet_tx_evt_vse_cback bad length=%d", len);
    return;
  }
  UINT8 lt_addr = p[0], pkt_status = p[1], pkt_id = p[2];
  tBTM_CLB_CCB *c = btm_clb_ccb_find_by_lt_addr(lt_addr, BTM_CLB_MODE_TX);
  if (c == NULL) {
    BTM_TRACE_ERROR("btm_clb_stream_packet_tx_evt_vse_cback bad lt_addr=%d", lt_addr);
    return;
  }
  BTM_TRACE_DEBUG("btm_clb_stream_packet_tx_evt_vse_cback lt=%d s=%d Id=%d f=%d t=%d p=%d", lt_addr,
                  pkt_status, pkt_id, p[3], p[4], p[5]);
  switch (pkt_status) {
    case BTM_CLB_PKT_DISCARDED:
      BTM_TRACE_WARNING("btm_clb_stream_packet_tx_evt_vse_cback PacketId=%d lt=%d Discarded",
                        pkt_id, lt_addr);
      return;
    case BTM_CLB_PKT_FLUSHED:
      BTM_TRACE_DEBUG("btm_clb_stream_packet_tx_evt_vse_cback lt=%d Flushed", lt_addr);
      return;
    case BTM_CLB_PKT_SENT:
      BTM_TRACE_DEBUG("btm_clb_stream_packet_tx_evt_vse_cback PacketId=%d lt=%d OK", pkt_id,
                      lt_addr);
      // The guard keeps the count from wrapping below 0 when a report arrives with nothing
      // pending.
      if (c->nb_pending_packets > 0)
        c->nb_pending_packets--;
      break;
    case BTM_CLB_PKT_NULL:
      BTM_TRACE_WARNING("btm_clb_stream_packet_tx_evt_vse_cback lt=%d Null", lt_addr);
      break;
    default:
      BTM_TRACE_ERROR("btm_clb_stream_packet_tx_evt_vse_cback unknown packet_status=%d",
                      pkt_status);
      return;
  }
  // The count is 0 by the time the application is told, so it can call BTM_ClbTxData for the next
  // packet from inside the callback.
  if (c->nb_pending_packets != 0) {
    BTM_TRACE_ERROR("btm_clb_stream_packet_tx_evt_vse_cback bad nb_pending_packets=%d",
                    c->nb_pending_packets);
    c->nb_pending_packets = 0;
  }
  tBTM_CLB_EVENT_DATA data;
  memset(&data, 0, sizeof(data));
  // This is the controller's packet status passed on as it is, not a BTM_CLB_STATUS value: a sent
  // packet is reported as 1 and a null packet as 0.
  data.stream_tx_cfm.status = pkt_status;
  data.stream_tx_cfm.handle = c->handle;
  data.stream_tx_cfm.lt_addr = lt_addr;
  btm_clb_report(c, BTM_CLB_STREAM_TX_CFM_EVT, &data);
}

/* Broadcast vendor events: the sub-event first, then its parameters. */
static void btm_clb_vse_cback(UINT8 len, UINT8 *p) {
  if (len == 0) {
    BTM_TRACE_ERROR("btm_clb_vse_cback length is 0");
    return;
  }
  switch (p[0]) {
    case BTM_CLB_VSE_STREAM_PACKET_TX:
      // Skips the sub-event byte. len is at least 1 here, so the subtraction cannot wrap.
      btm_clb_stream_packet_tx_evt((UINT8)(len - 1), p + 1);
      break;
    case BTM_CLB_VSE_MULTIPLE_TRAIN_RX:
      BTM_TRACE_DEBUG("btm_clb_multiple_train_received_vse_cback idle state");
      break;
    default:
      break;
  }
}

// Hooks btm_clb_vse_cback to the vendor events. Without it no 0x4C report would come in, and a
// stream channel would refuse all data after its first packet because the pending count would stay
// at 1. The channel blocks are not cleared here.
void btm_clb_init(void) {
  BTM_TRACE_DEBUG("btm_clb_init");
  if (BTM_RegisterForVSEvents(btm_clb_vse_cback, TRUE) != BTM_SUCCESS)
    BTM_TRACE_ERROR("btm_clb_init BTM_RegisterForVSEvents fail");
}
