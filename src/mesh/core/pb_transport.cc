/* PB-ADV: links, transactions and their timers (pb_transport.h). */
#include "mesh/core/pb_transport.h"

#include <string.h>

#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/provisioning.h"

#define PB_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_PB_TRANSPORT, d, __VA_ARGS__)

// Raising this takes more than a larger table: allocation, the timer and pb_transport_close use
// slot 0 directly.
#define PB_ADV_MAX_CONN 1
/* Generic Provisioning Control Format. */
#define PB_GPCF_START 0
// The format sits in the low two bits of a PDU's first octet; the upper six hold SegN, the segment
// index or the bearer opcode.
#define PB_GPCF_ACK 1
#define PB_GPCF_CONTINUATION 2
#define PB_GPCF_CONTROL 3
/* Bearer control opcodes. */
#define PB_OP_LINK_OPEN 0
#define PB_OP_LINK_ACK 1
#define PB_OP_LINK_CLOSE 2
/* Link states. */
#define PB_STATE_OPENING 1
#define PB_STATE_OPEN 2
#define PB_STATE_RECEIVING 3
/* Seconds between retransmissions, and before a link is given up. */
#define PB_ACK_TO_S 3
// A new send sets this countdown afresh, a retransmission does not.
#define PB_TRANS_TO_S 30
/* The advert type of provisioning-bearer adverts for the scheduler: a transaction advert that
 * waits its turn. */
#define PB_ADV_SCHED_TYPE (MESH_ADV_FLAG_TRANSACTION | MESH_ADV_FLAG_QUEUEABLE)
/* First octets of a transaction segment: control, and Total Length and FCS in the Start. */
#define PB_START_HDR_LEN 4
// With its 4 header octets a full Start is 24 octets, the same as a full continuation with 1 and
// 23.
#define PB_START_DATA_MAX 20
#define PB_CONT_DATA_MAX 23

// The table owns its control blocks: pb_transport_alloc_conn_ fills a slot, pb_transport_del_conn_
// wipes, frees and clears it.
static BpTransportCb *pb_transport_cb[PB_ADV_MAX_CONN];
static UINT8 pb_transport_cb_cnt;
static tavra_timer_t pb_transport_timer;
static BOOLEAN pb_transport_timer_initialized;
static BOOLEAN pb_transport_timer_started;

/* The 3GPP TS 27.010 FCS table (reversed polynomial 0xE0). */
static const UINT8 crctable[256] = {
    0x00, 0x91, 0xE3, 0x72, 0x07, 0x96, 0xE4, 0x75, 0x0E, 0x9F, 0xED, 0x7C, 0x09, 0x98, 0xEA, 0x7B,
    0x1C, 0x8D, 0xFF, 0x6E, 0x1B, 0x8A, 0xF8, 0x69, 0x12, 0x83, 0xF1, 0x60, 0x15, 0x84, 0xF6, 0x67,
    0x38, 0xA9, 0xDB, 0x4A, 0x3F, 0xAE, 0xDC, 0x4D, 0x36, 0xA7, 0xD5, 0x44, 0x31, 0xA0, 0xD2, 0x43,
    0x24, 0xB5, 0xC7, 0x56, 0x23, 0xB2, 0xC0, 0x51, 0x2A, 0xBB, 0xC9, 0x58, 0x2D, 0xBC, 0xCE, 0x5F,
    0x70, 0xE1, 0x93, 0x02, 0x77, 0xE6, 0x94, 0x05, 0x7E, 0xEF, 0x9D, 0x0C, 0x79, 0xE8, 0x9A, 0x0B,
    0x6C, 0xFD, 0x8F, 0x1E, 0x6B, 0xFA, 0x88, 0x19, 0x62, 0xF3, 0x81, 0x10, 0x65, 0xF4, 0x86, 0x17,
    0x48, 0xD9, 0xAB, 0x3A, 0x4F, 0xDE, 0xAC, 0x3D, 0x46, 0xD7, 0xA5, 0x34, 0x41, 0xD0, 0xA2, 0x33,
    0x54, 0xC5, 0xB7, 0x26, 0x53, 0xC2, 0xB0, 0x21, 0x5A, 0xCB, 0xB9, 0x28, 0x5D, 0xCC, 0xBE, 0x2F,
    0xE0, 0x71, 0x03, 0x92, 0xE7, 0x76, 0x04, 0x95, 0xEE, 0x7F, 0x0D, 0x9C, 0xE9, 0x78, 0x0A, 0x9B,
    0xFC, 0x6D, 0x1F, 0x8E, 0xFB, 0x6A, 0x18, 0x89, 0xF2, 0x63, 0x11, 0x80, 0xF5, 0x64, 0x16, 0x87,
    0xD8, 0x49, 0x3B, 0xAA, 0xDF, 0x4E, 0x3C, 0xAD, 0xD6, 0x47, 0x35, 0xA4, 0xD1, 0x40, 0x32, 0xA3,
    0xC4, 0x55, 0x27, 0xB6, 0xC3, 0x52, 0x20, 0xB1, 0xCA, 0x5B, 0x29, 0xB8, 0xCD, 0x5C, 0x2E, 0xBF,
    0x90, 0x01, 0x73, 0xE2, 0x97, 0x06, 0x74, 0xE5, 0x9E, 0x0F, 0x7D, 0xEC, 0x99, 0x08, 0x7A, 0xEB,
    0x8C, 0x1D, 0x6F, 0xFE, 0x8B, 0x1A, 0x68, 0xF9, 0x82, 0x13, 0x61, 0xF0, 0x85, 0x14, 0x66, 0xF7,
    0xA8, 0x39, 0x4B, 0xDA, 0xAF, 0x3E, 0x4C, 0xDD, 0xA6, 0x37, 0x45, 0xD4, 0xA1, 0x30, 0x42, 0xD3,
    0xB4, 0x25, 0x57, 0xC6, 0xB3, 0x22, 0x50, 0xC1, 0xBA, 0x2B, 0x59, 0xC8, 0xBD, 0x2C, 0x5E, 0xCF};

// The result can seed the next call, so a block may be checked in pieces.
UINT8 pb_crc8_updateBlock(const UINT8 *data, UINT16 len, UINT8 seed) {
  UINT8 r = seed;
  for (UINT16 i = 0; i < len; i++)
    r = crctable[r ^ data[i]];
  return r;
}

// The FCS is the ones' complement of the running value and covers the whole PDU, not each segment.
UINT8 pb_adv_fcs(const UINT8 *data, UINT16 len) {
  return (UINT8)(0xFF - pb_crc8_updateBlock(data, len, 0xFF));
}

/* ---- links and the timer ---- */

static void pb_transport_timer_callback(uintptr_t param);

// One periodic tick of a second drives both countdowns of the link. The started flag keeps a
// repeated call from starting a running timer again.
static void pb_transport_timer_start(void) {
  if (!pb_transport_timer_initialized) {
    tavra_init_timer(&pb_transport_timer, pb_transport_timer_callback, 0,
                     TAVRA_SECONDS_PERIODIC_TIMER);
    pb_transport_timer_initialized = TRUE;
  }
  if (!pb_transport_timer_started) {
    tavra_start_timer(&pb_transport_timer, 1);
    pb_transport_timer_started = TRUE;
  }
}

static void pb_transport_timer_stop(void) {
  if (pb_transport_timer_initialized && pb_transport_timer_started)
    tavra_stop_timer(&pb_transport_timer);
  pb_transport_timer_started = FALSE;
}

// Gives the slot or -1. A slot found before a call into the provisioning layer may be empty after
// it, so it must be looked up again.
static int pb_transport_find_conn_(UINT32 conn_id) {
  for (int i = 0; i < PB_ADV_MAX_CONN; i++)
    if (pb_transport_cb[i] != NULL && pb_transport_cb[i]->conn_id == conn_id)
      return i;
  return -1;
}

// The block comes back zeroed with no valid state: the caller must set state, the transaction
// number and the countdowns.
static int pb_transport_alloc_conn_(UINT32 conn_id) {
  if (pb_transport_cb_cnt >= PB_ADV_MAX_CONN) {
    PB_TRACE(2, "!PB_ADV alloc ControlBlock: no available conn\n");
    return -1;
  }
  BpTransportCb *p = (BpTransportCb *)tavra_bt_get_buffer(sizeof(BpTransportCb));
  if (p == NULL)
    return -1;
  memset(p, 0, sizeof(*p));
  p->conn_id = conn_id;
  // Zero is a valid transaction number, so the cleared block needs this explicit mark for none
  // received.
  p->lst_rcv_trans_num = 0xFF;
  pb_transport_cb[0] = p;
  pb_transport_cb_cnt = 1;
  pb_transport_timer_start();
  return 0;
}

// Accepts -1 and an empty slot, so callers can pass a search result unchecked. The caller's
// pointer to the block is dead afterwards; copy conn_id first if it is still needed.
static void pb_transport_del_conn_(int idx) {
  if (idx < 0 || pb_transport_cb[idx] == NULL)
    return;
  explicit_bzero(pb_transport_cb[idx], sizeof(BpTransportCb));
  tavra_bt_free_buffer(pb_transport_cb[idx]);
  pb_transport_cb[idx] = NULL;
  pb_transport_cb_cnt = 0;
  pb_transport_timer_stop();
}

// Drops the link silently: no Link Close is sent and the provisioning layer is not told.
void pb_transport_reset(void) {
  for (int i = 0; i < PB_ADV_MAX_CONN; i++)
    pb_transport_del_conn_(i);
  pb_transport_timer_stop();
}

void pb_adv_init(void) {
  pb_transport_reset();
}

/* ---- sending ---- */

/* One generic provisioning PDU of link conn_id as one advert. */
static BOOLEAN pb_transport_adv_send_(UINT32 conn_id, UINT8 trans_num, const UINT8 *data, UINT8 len,
                                      UINT32 seg_mask) {
  UINT8 adv[MESH_ADV_DATA_MAX];
  // Seven octets go in front of the PDU: length, AD type, four of Link ID and the transaction
  // number.
  if (len == 0 || len > MESH_ADV_DATA_MAX - 7)
    return FALSE;
  // The AD length does not count itself. A one-octet acknowledgement gives 7 here and an advert of
  // 8 octets.
  adv[0] = (UINT8)(len + 6);
  adv[1] = MESH_AD_TYPE_PB_ADV;
  // The Link ID goes out low octet first, the order in which pb_adv_handle_packet puts it together
  // again.
  adv[2] = (UINT8)conn_id;
  adv[3] = (UINT8)(conn_id >> 8);
  adv[4] = (UINT8)(conn_id >> 16);
  adv[5] = (UINT8)(conn_id >> 24);
  adv[6] = trans_num;
  memcpy(adv + 7, data, len);
  mesh_set_adv_params(MESH_ADV_DELAY_RANDOM_20_52, MESH_ADV_REPEAT_DEFAULT, 0, PB_ADV_SCHED_TYPE, 0,
                      seg_mask);
  return send_adv(adv, (UINT8)(len + 7), NULL, NULL);
}

static BOOLEAN pb_transport_send_control_(UINT32 conn_id, UINT8 opcode, const UINT8 *params,
                                          UINT8 params_len) {
  // Room for the opcode and at most 16 parameter octets, the UUID of a Link Open; params_len is
  // not checked, so callers must stay within that.
  UINT8 pdu[1 + 16];
  // Link Open becomes 0x03, Link Ack 0x07 and Link Close 0x0B.
  pdu[0] = (UINT8)((opcode << 2) | PB_GPCF_CONTROL);
  if (params_len != 0)
    memcpy(pdu + 1, params, params_len);
  return pb_transport_adv_send_(conn_id, 0, pdu, (UINT8)(1 + params_len), 0);
}

// Works from the Link ID alone, without the control block, so it can be called after the link has
// been freed.
void pb_adv_send_link_close(UINT32 conn_id, UINT8 reason) {
  mesh_stop_acked_seg(0, 0);
  pb_transport_send_control_(conn_id, PB_OP_LINK_CLOSE, &reason, 1);
}

// Cuts the PDU into a Start and up to two continuations and queues each as its own advert. The
// link must exist and len must be 1 to 66. FALSE can mean that some segments were already queued.
static BOOLEAN pb_transport_split_message_(int idx, const UINT8 *packet, UINT16 len) {
  BpTransportCb *p = pb_transport_cb[idx];
  mesh_stop_acked_seg(0, 0);
  // The Start carries 3 octets fewer than a continuation, which the 25 makes up for: 20 octets
  // give 45 / 23 - 1 = 0, 21 give 1, and 66 give 2.
  const UINT8 seg_n = (UINT8)((len + 25) / 23 - 1);
  UINT8 seg[1 + PB_CONT_DATA_MAX];
  UINT16 n = len < PB_START_DATA_MAX ? len : PB_START_DATA_MAX;
  seg[0] = (UINT8)(seg_n << 2);
  seg[1] = (UINT8)(len >> 8);
  seg[2] = (UINT8)len;
  seg[3] = pb_adv_fcs(packet, len);
  memcpy(seg + PB_START_HDR_LEN, packet, n);
  BOOLEAN ok = pb_transport_adv_send_(p->conn_id, p->sent_transactions, seg,
                                      (UINT8)(PB_START_HDR_LEN + n), 1);
  UINT16 off = n;
  // A 65-octet PDU goes out as 20, 23 and 22 octets. The first advert that cannot be queued ends
  // the loop.
  for (UINT8 i = 1; ok && i <= seg_n; i++) {
    n = (UINT16)(len - off < PB_CONT_DATA_MAX ? len - off : PB_CONT_DATA_MAX);
    seg[0] = (UINT8)((i << 2) | PB_GPCF_CONTINUATION);
    memcpy(seg + 1, packet + off, n);
    // Each segment has its own mask bit, here 2 or 4 after the Start's 1; control messages and
    // acknowledgements pass 0.
    ok = pb_transport_adv_send_(p->conn_id, p->sent_transactions, seg, (UINT8)(1 + n), 1u << i);
    off = (UINT16)(off + n);
  }
  return ok;
}

// Only one transaction may be outstanding. The PDU is copied, so the caller's buffer is free at
// once; TRUE means queued, and pb_adv_packet_sent reports the acknowledgement later.
tavra_bool_t pb_adv_send_packet(UINT32 conn_id, const UINT8 *packet, UINT16 len) {
  const int idx = pb_transport_find_conn_(conn_id);
  if (idx < 0 || packet == NULL || len == 0 || len > PB_ADV_MAX_PDU_LEN) {
    PB_TRACE(2, "!PB_ADV send: no link %x or bad len %d\n", conn_id, len);
    return FALSE;
  }
  BpTransportCb *p = pb_transport_cb[idx];
  // While the link is opening, out_data holds the UUID for repeated Link Opens and must not be
  // overwritten.
  if (p->out_data_len != 0 || p->state == PB_STATE_OPENING) {
    PB_TRACE(2, "!PB_ADV send: busy state:%d\n", p->state);
    return FALSE;
  }
  p->ack_to = PB_ACK_TO_S;
  p->trans_to = PB_TRANS_TO_S;
  memcpy(p->out_data, packet, len);
  p->out_data_len = len;
  if (pb_transport_split_message_(idx, packet, len))
    return TRUE;
  /* Nothing is outstanding when the transaction could not be queued. */
  p->out_data_len = 0;
  p->ack_to = 0;
  return FALSE;
}

// TRUE means that the opening has begun. Success is reported through pb_adv_link_opened when the
// Link Ack arrives, failure through pb_adv_link_closed at the time-out. uuid must have 16 octets.
tavra_bool_t pb_adv_link_open(UINT32 conn_id, const UINT8 *uuid) {
  if (pb_transport_cb_cnt != 0) {
    PB_TRACE(2, "PB_ADV Link Open: already exists\n");
    return FALSE;
  }
  const int idx = pb_transport_alloc_conn_(conn_id);
  if (idx < 0) {
    PB_TRACE(2, "PB_ADV Link Open: failed to alloc\n");
    return FALSE;
  }
  BpTransportCb *p = pb_transport_cb[idx];
  memcpy(p->out_data, uuid, 16);
  p->out_data_len = 16;
  p->state = PB_STATE_OPENING;
  // The opener numbers its transactions from 0, the device from 0x80.
  p->sent_transactions = 0;
  p->ack_to = PB_ACK_TO_S;
  p->trans_to = PB_TRANS_TO_S;
  mesh_stop_acked_seg(0, 0);
  // The result can be ignored: the timer repeats the Link Open every 3 seconds until it is
  // answered or the 30 seconds are over.
  pb_transport_send_control_(conn_id, PB_OP_LINK_OPEN, p->out_data, 16);
  return TRUE;
}

// The caller ends the link itself, so pb_adv_link_closed is not called back.
tavra_bool_t pb_adv_link_close(UINT32 conn_id, UINT8 reason) {
  const int idx = pb_transport_find_conn_(conn_id);
  if (idx < 0)
    return FALSE;
  pb_adv_send_link_close(conn_id, reason);
  pb_transport_del_conn_(idx);
  return TRUE;
}

void pb_transport_close(void) {
  BpTransportCb *p = pb_transport_cb[0];
  // Bit 0x80 of the outgoing number marks the device side; a link this node opened stays up.
  if (p == NULL || !(p->sent_transactions & 0x80))
    return;
  const UINT32 conn_id = p->conn_id;
  // The link is freed before the report, so the provisioning layer finds no link left to close.
  pb_transport_del_conn_(0);
  pb_adv_link_closed(conn_id, PB_ADV_CLOSE_SUCCESS);
}

/* ---- timer ---- */

static void pb_transport_timer_callback(uintptr_t param) {
  BpTransportCb *p = pb_transport_cb[0];
  if (p == NULL) {
    pb_transport_timer_stop();
    return;
  }
  // The link time-out is checked first, since it frees the block. After an unanswered send the
  // ticks 3 to 27 retransmit nine times, and tick 30 ends the link instead of sending a tenth.
  if (p->trans_to != 0 && --p->trans_to == 0) {
    const UINT32 conn_id = p->conn_id;
    PB_TRACE(2, "PB_ADV link %x timed out\n", conn_id);
    pb_transport_del_conn_(0);
    pb_adv_link_closed(conn_id, PB_ADV_CLOSE_TIMEOUT);
    /* After the provisioning layer heard of it: a device's reset there empties the advert
     * queue, which would take a Link Close sent before with it. */
    pb_adv_send_link_close(conn_id, PB_ADV_CLOSE_TIMEOUT);
    return;
  }
  if (p->ack_to != 0 && --p->ack_to == 0) {
    p->ack_to = PB_ACK_TO_S;
    if (p->state == PB_STATE_OPENING) {
      mesh_stop_acked_seg(0, 0);
      pb_transport_send_control_(p->conn_id, PB_OP_LINK_OPEN, p->out_data, 16);
    } else if (p->out_data_len != 0) {
      // sent_transactions moves on only with an acknowledgement, so the repeat has the same number
      // and the peer can recognise it.
      pb_transport_split_message_(0, p->out_data, p->out_data_len);
    }
  }
}

/* ---- receiving ---- */

static void pb_transport_send_ack_(int idx) {
  // Acknowledges lst_rcv_trans_num, so a new transaction must be recorded there before this is
  // called.
  const UINT8 ack = PB_GPCF_ACK;
  pb_transport_adv_send_(pb_transport_cb[idx]->conn_id, pb_transport_cb[idx]->lst_rcv_trans_num,
                         &ack, 1, 0);
}

/* A transaction whose segments have all arrived: FCS, repeat, then acknowledgement and
 * delivery. */
static void pb_transport_complete_(int idx) {
  BpTransportCb *p = pb_transport_cb[idx];
  // Back to open before any check: a transaction that fails below can then be received again from
  // its Start.
  p->state = PB_STATE_OPEN;
  p->received_fragments = 0;
  const UINT8 fcs = pb_adv_fcs(p->data, p->data_full_len);
  if (fcs != p->fcs) {
    PB_TRACE(2, "Received PB_ADV fragment: invalid fcs:%02x expected:%02x\n", p->fcs, fcs);
    return;
  }
  p->data_len = p->data_full_len;
  // The peer repeats a transaction when our acknowledgement was lost. It is acknowledged again but
  // not delivered twice.
  if (p->lst_rcv_trans_num != 0xFF && p->lst_rcv_trans_num == p->rcv_trans_num) {
    pb_transport_send_ack_(idx);
    return;
  }
  // With our own transaction outstanding the PDU is neither acknowledged nor recorded, so a repeat
  // by the peer is taken as new once ours is done.
  if (p->out_data_len != 0) {
    PB_TRACE(2, "Received PB_ADV fragment: in sending state\n");
    return;
  }
  p->lst_rcv_trans_num = p->rcv_trans_num;
  // The acknowledgement goes first, because the delivery below may queue the answer from within
  // the call.
  pb_transport_send_ack_(idx);
  /* The receiver may end the link: it gets a copy. */
  UINT8 pdu[PB_ADV_MAX_PDU_LEN];
  const UINT16 len = p->data_len;
  memcpy(pdu, p->data, len);
  // The link may be gone when this returns, so p is not used after it.
  pb_transport_received_packet(p->conn_id, pdu, len);
  explicit_bzero(pdu, sizeof(pdu));
}

// Checks a Start fully before it changes the block, so a bad one leaves a reception in progress
// untouched. A good one replaces whatever was being received.
static void pb_transport_handle_start_(int idx, UINT8 trans_num, const UINT8 *data, UINT8 len) {
  BpTransportCb *p = pb_transport_cb[idx];
  if (p->state != PB_STATE_OPEN && p->state != PB_STATE_RECEIVING) {
    PB_TRACE(2, "Received PB_ADV fragment: wrong state\n");
    return;
  }
  if (len <= PB_START_HDR_LEN) {
    PB_TRACE(2, "Received PB_ADV fragment: wrong len\n");
    return;
  }
  // The peer's first transaction must open one of the two number ranges.
  if (p->lst_rcv_trans_num == 0xFF) {
    if (trans_num != 0x00 && trans_num != 0x80) {
      PB_TRACE(2, "Received PB_ADV fragment: non-0 trans_num\n");
      return;
    }
  } else if (trans_num < p->lst_rcv_trans_num) {
    PB_TRACE(2, "Received PB_ADV fragment: wrong trans_num\n");
    return;
  }
  const UINT16 total = (UINT16)((data[1] << 8) | data[2]);
  if (total == 0 || total > PB_ADV_MAX_PDU_LEN) {
    PB_TRACE(2, "Received PB_ADV fragment: doesn't fit\n");
    return;
  }
  /* The segment count and the Start's own data must be what the Total Length makes them:
   * continuations land at fixed offsets of the 66-octet buffer. */
  const UINT8 seg_n = (UINT8)(data[0] >> 2);
  // For a total of 66 the Start must have SegN 2 and 20 data octets; for a total of 16, SegN 0 and
  // 16.
  const UINT8 n = (UINT8)(len - PB_START_HDR_LEN);
  if (seg_n != (total + 25) / 23 - 1 ||
      n != (total < PB_START_DATA_MAX ? total : PB_START_DATA_MAX)) {
    PB_TRACE(2, "Received PB_ADV fragment: bad SegN:%d len:%d total:%d\n", seg_n, n, total);
    return;
  }
  p->rcv_trans_num = trans_num;
  p->fragments_number = (UINT8)(seg_n + 1);
  p->data_full_len = total;
  p->fcs = data[3];
  p->received_fragments = 1;
  p->data_len = 0;
  memcpy(p->data, data + PB_START_HDR_LEN, n);
  p->state = PB_STATE_RECEIVING;
  // A PDU of up to 20 octets has no continuation and is complete now.
  if (p->fragments_number == 1)
    pb_transport_complete_(idx);
}

static void pb_transport_handle_frag_(int idx, UINT8 trans_num, const UINT8 *data, UINT8 len) {
  BpTransportCb *p = pb_transport_cb[idx];
  const UINT8 i = (UINT8)(data[0] >> 2);
  // Index 0 is the Start's own place, and the upper bound keeps the offset inside the announced
  // total.
  if (p->state != PB_STATE_RECEIVING || len <= 1 || i == 0 || i >= p->fragments_number ||
      trans_num != p->rcv_trans_num)
    return;
  // Segment 1 lands at 20 and segment 2 at 43. With a total of 65 the last one must bring 65 - 43
  // = 22 octets.
  const UINT16 off = (UINT16)(PB_CONT_DATA_MAX * i - 3);
  const UINT16 due =
      i == p->fragments_number - 1 ? (UINT16)(p->data_full_len - off) : PB_CONT_DATA_MAX;
  if (len - 1 != due)
    return;
  memcpy(p->data + off, data + 1, due);
  // A repeated segment sets the same bit again, so it counts once, and the order of arrival among
  // continuations does not matter.
  p->received_fragments |= (UINT8)(1u << i);
  // Three segments are complete at mask 7, two at 3.
  if (p->received_fragments == (UINT8)((1u << p->fragments_number) - 1))
    pb_transport_complete_(idx);
}

static void pb_adv_handle_data_(int idx, UINT8 trans_num, const UINT8 *data, UINT8 len) {
  BpTransportCb *p = pb_transport_cb[idx];
  switch (data[0] & 0x03) {
    case PB_GPCF_ACK:
      // The octet must be exactly 1, its upper six bits zero, and the number must be that of the
      // outstanding transaction; a late acknowledgement of an earlier one is ignored.
      if (data[0] != PB_GPCF_ACK || len != 1 || p->state == PB_STATE_OPENING ||
          p->out_data_len == 0 || trans_num != p->sent_transactions)
        return;
      // The transaction is closed before the report, because pb_adv_packet_sent may send the next
      // PDU or free the link.
      p->sent_transactions++;
      p->out_data_len = 0;
      p->ack_to = 0;
      pb_adv_packet_sent(p->conn_id);
      return;
    case PB_GPCF_START:
      pb_transport_handle_start_(idx, trans_num, data, len);
      return;
    case PB_GPCF_CONTINUATION:
      pb_transport_handle_frag_(idx, trans_num, data, len);
      return;
    default:
      return;
  }
}

/* Link Open, Link Ack and Link Close; message is the Link ID onward. */
static void pb_transport_adv_handle_link_establ_message_(const UINT8 *message, UINT8 len) {
  const UINT32 conn_id = (UINT32)message[0] | ((UINT32)message[1] << 8) |
                         ((UINT32)message[2] << 16) | ((UINT32)message[3] << 24);
  const UINT8 opcode = (UINT8)(message[5] >> 2);
  const int idx = pb_transport_find_conn_(conn_id);
  // Lengths count from the Link ID: 4 octets, the transaction number and the control octet make 6.
  // Link Close adds its reason, Link Open a 16-octet UUID.
  if (opcode == PB_OP_LINK_ACK && len == 6) {
    if (idx < 0)
      return;
    BpTransportCb *p = pb_transport_cb[idx];
    if (p->state != PB_STATE_OPENING) {
      PB_TRACE(2, "!Received PB_ADV Link Ack: Drop invalid state %d\n", p->state);
      return;
    }
    p->state = PB_STATE_OPEN;
    // Ends the use of out_data for the UUID and so lets the first PDU be sent.
    p->out_data_len = 0;
    p->sent_transactions = 0;
    p->ack_to = 0;
    // An opened link has no time-out on this side until its first PDU is sent.
    p->trans_to = 0;
    p->lst_rcv_trans_num = 0xFF;
    // A refusal may already have closed the link, hence the new search; -1 does no harm.
    if (!pb_adv_link_opened(conn_id))
      pb_transport_del_conn_(pb_transport_find_conn_(conn_id));
    return;
  }
  if (opcode == PB_OP_LINK_CLOSE && len == 7) {
    if (idx < 0)
      return;
    pb_transport_del_conn_(idx);
    pb_adv_link_closed(conn_id, message[6]);
    return;
  }
  if (opcode != PB_OP_LINK_OPEN || len != 22 || memcmp(message + 6, mesh_core_device_uuid, 16))
    return;
  if (node_nv_data.state.node_id != 0) {
    PB_TRACE(2, "!Received PB_ADV Link Open: Drop already provisioned\n");
    return;
  }
  if (idx >= 0) {
    // A repeated Link Open means that our Link Ack was lost. It is answered again only while no
    // transaction has passed in either direction.
    BpTransportCb *p = pb_transport_cb[idx];
    if (p->state == PB_STATE_OPEN && p->sent_transactions == 0x80 && p->out_data_len == 0 &&
        p->lst_rcv_trans_num == 0xFF)
      pb_transport_send_control_(conn_id, PB_OP_LINK_ACK, NULL, 0);
    else
      PB_TRACE(2,
               "!Received PB_ADV Link Open: Drop invalid state:%d or send trans or rcvd "
               "trans:%d\n",
               p->state, p->lst_rcv_trans_num);
    return;
  }
  if (pb_transport_cb_cnt != 0) {
    PB_TRACE(2, "!Received PB_ADV Link Open: Drop already opened\n");
    return;
  }
  const int n = pb_transport_alloc_conn_(conn_id);
  if (n < 0) {
    PB_TRACE(2, "!Received PB_ADV Link Open: Drop no mem for control block\n");
    return;
  }
  BpTransportCb *p = pb_transport_cb[n];
  p->state = PB_STATE_OPEN;
  // Starts the device's number range and marks the link for pb_transport_close.
  p->sent_transactions = 0x80;
  p->trans_to = PB_TRANS_TO_S;
  // The link is fully set up before the provisioning layer hears of it, and the Link Ack goes out
  // only after it has accepted.
  if (!pb_adv_link_opened(conn_id)) {
    PB_TRACE(2, "!Received PB_ADV Link Open: failed\n");
    pb_transport_del_conn_(pb_transport_find_conn_(conn_id));
    return;
  }
  pb_transport_send_control_(conn_id, PB_OP_LINK_ACK, NULL, 0);
  if (mesh_core_state_changed_cb != NULL) {
    tavra_bt_mesh_core_state_t st;
    memset(&st, 0, sizeof(st));
    st.node_state.pb_adv = TRUE;
    mesh_core_state_changed_cb(TAVRA_BT_MESH_CORE_STATE_NODE_STATE, &st);
  }
}

void pb_adv_handle_packet(const UINT8 *packet, UINT8 len) {
  // Five octets of Link ID and transaction number plus at least one PDU octet: the handlers below
  // read that first octet unchecked.
  if (packet == NULL || len < 6)
    return;
  if ((packet[5] & 0x03) == PB_GPCF_CONTROL) {
    pb_transport_adv_handle_link_establ_message_(packet, len);
    return;
  }
  const UINT32 conn_id = (UINT32)packet[0] | ((UINT32)packet[1] << 8) | ((UINT32)packet[2] << 16) |
                         ((UINT32)packet[3] << 24);
  const int idx = pb_transport_find_conn_(conn_id);
  if (idx >= 0)
    pb_adv_handle_data_(idx, packet[4], packet + 5, (UINT8)(len - 5));
}
