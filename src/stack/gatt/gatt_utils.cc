/* GATT: link and registration lookups, client operation blocks and the per-link request ring,
 * the client timers, the end of an operation, and the background-connection list. */
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"

/* Advertising filter policies: scans and connections from all, or from the white list. */
#define GATT_ADV_POLICY_ALL 0
#define GATT_ADV_POLICY_WL 3

/* Links. */
tGATT_TCB *gatt_find_tcb_by_addr(BD_ADDR bda, tBT_TRANSPORT transport) {
  // The lookup compares address and transport only and does not test in_use, so a caller that
  // needs a live link tests in_use on the result, as gatt_update_auto_connect_dev does.
  UINT8 i = gatt_find_i_tcb_by_addr(bda, transport);
  return i == 0xFF ? NULL : &gatt_cb.tcb[i];
}

// The same peer may have one record for each transport, so both must match. 0xFF means not found
// and must never be used as an index.
UINT8 gatt_find_i_tcb_by_addr(BD_ADDR bda, tBT_TRANSPORT transport) {
  for (UINT8 i = 0; i < GATT_MAX_PHY_CHANNEL; i++) {
    if (!memcmp(gatt_cb.tcb[i].peer_bda, bda, BD_ADDR_LEN) && gatt_cb.tcb[i].transport == transport)
      return i;
  }
  return 0xFF;
}

UINT8 gatt_find_i_tcb_free(void) {
  for (UINT8 i = 0; i < GATT_MAX_PHY_CHANNEL; i++) {
    if (!gatt_cb.tcb[i].in_use)
      return i;
  }
  return 0xFF;
}

// A live link to the same peer on the same transport is handed back unchanged, so asking twice
// neither resets it nor uses up a second record. NULL means that every record is taken.
tGATT_TCB *gatt_allocate_tcb_by_bdaddr(BD_ADDR bda, tBT_TRANSPORT transport) {
  UINT8 i = gatt_find_i_tcb_by_addr(bda, transport);
  if (i != 0xFF && gatt_cb.tcb[i].in_use)
    return &gatt_cb.tcb[i];
  i = gatt_find_i_tcb_free();
  if (i == 0xFF)
    return NULL;
  tGATT_TCB *p_tcb = &gatt_cb.tcb[i];
  // The clear wipes whatever the record held, so the queues are set up after it. The counter
  // tcb_links lies outside the record and keeps counting across the clear.
  memset(p_tcb, 0, sizeof(tGATT_TCB));
  GKI_init_q(&p_tcb->pending_enc_clcb);
  GKI_init_q(&p_tcb->pending_ind_q);
  p_tcb->in_use = TRUE;
  p_tcb->tcb_idx = i;
  /* Each link a record carries gets conn_ids of its own: what was kept for an earlier peer on
   * this record names none of this one's. */
  UINT8 generation = (UINT8)(gatt_cb.tcb_links[i]++ % (256 / GATT_MAX_PHY_CHANNEL));
  // The identity packs index and generation into one byte. With 7 channels, for instance,
  // generation runs from 0 to 35 and the largest identity is 6 + 7 * 35 = 251. Two records never
  // share an identity, since it leaves the index as remainder when divided by the channel count.
  // On one record the identities repeat after 36 links.
  p_tcb->link_id = (UINT8)(i + GATT_MAX_PHY_CHANNEL * generation);
  p_tcb->transport = transport;
  memcpy(p_tcb->peer_bda, bda, BD_ADDR_LEN);
  return p_tcb;
}

tGATT_TCB *gatt_get_tcb_by_idx(UINT8 tcb_idx) {
  if (tcb_idx < GATT_MAX_PHY_CHANNEL && gatt_cb.tcb[tcb_idx].in_use)
    return &gatt_cb.tcb[tcb_idx];
  return NULL;
}

/* The link a conn_id names: the record in use with that conn_id's link identity. */
tGATT_TCB *gatt_get_tcb_by_conn_id(UINT16 conn_id) {
  tGATT_TCB *p_tcb = gatt_get_tcb_by_idx(GATT_GET_TCB_IDX(conn_id));
  return p_tcb != NULL && p_tcb->link_id == GATT_GET_LINK_ID(conn_id) ? p_tcb : NULL;
}

// in_use has to be tested as well: a cleared record has channel id 0 and would otherwise answer to
// a search for 0.
tGATT_TCB *gatt_find_tcb_by_cid(UINT16 lcid) {
  for (auto &tcb : gatt_cb.tcb) {
    if (tcb.in_use && tcb.att_lcid == lcid)
      return &tcb;
  }
  return NULL;
}

BOOLEAN gatt_is_bda_connected(BD_ADDR bda) {
  for (auto &tcb : gatt_cb.tcb) {
    if (tcb.in_use && !memcmp(tcb.peer_bda, bda, BD_ADDR_LEN))
      return TRUE;
  }
  return FALSE;
}

// Interface numbers start at 1, so interface 1 lives in cl_rcb[0]. That leaves 0 free to mark an
// empty slot in the application lists of links and background devices.
tGATT_REG *gatt_get_regcb(tGATT_IF gatt_if) {
  if (gatt_if < 1 || gatt_if > GATT_MAX_APPS)
    return NULL;
  tGATT_REG *p_reg = &gatt_cb.cl_rcb[gatt_if - 1];
  return p_reg->in_use ? p_reg : NULL;
}

// Only the address is compared, so operations on both transports to that peer are counted
// together. A block without a link is skipped.
UINT8 gatt_num_clcb_by_bd_addr(BD_ADDR bda) {
  UINT8 num = 0;
  for (auto &clcb : gatt_cb.clcb) {
    if (clcb.in_use && clcb.p_tcb != NULL && !memcmp(clcb.p_tcb->peer_bda, bda, BD_ADDR_LEN))
      num++;
  }
  return num;
}

void gatt_set_ch_state(tGATT_TCB *p_tcb, tGATT_CH_STATE ch_state) {
  if (p_tcb != NULL)
    p_tcb->ch_state = ch_state;
}

// No link reads as a closed channel, so gatt_bearer_closing answers TRUE for NULL.
tGATT_CH_STATE gatt_get_ch_state(tGATT_TCB *p_tcb) {
  return p_tcb != NULL ? p_tcb->ch_state : (tGATT_CH_STATE)GATT_CH_CLOSE;
}

BOOLEAN gatt_bearer_closing(tGATT_TCB *p_tcb) {
  tGATT_CH_STATE st = gatt_get_ch_state(p_tcb);
  return st == GATT_CH_CLOSING || st == GATT_CH_CLOSE;
}

// Pass a real interface number: 0 marks an empty slot and would match one.
BOOLEAN gatt_check_app_hold_link_status(tGATT_IF gatt_if, tGATT_TCB *p_tcb) {
  if (p_tcb == NULL)
    return FALSE;
  for (tGATT_IF g : p_tcb->app_hold_link) {
    if (g == gatt_if)
      return TRUE;
  }
  return FALSE;
}

UINT8 gatt_num_apps_hold_link(tGATT_TCB *p_tcb) {
  UINT8 num = 0;
  for (tGATT_IF g : p_tcb->app_hold_link) {
    if (g != 0)
      num++;
  }
  return num;
}

// To walk through all holders, start at 0 and continue from the found index plus 1. When nothing
// is found the outputs are left untouched, so read them only after TRUE.
BOOLEAN gatt_find_app_hold_link(tGATT_TCB *p_tcb, UINT8 start_idx, UINT8 *p_found_idx,
                                tGATT_IF *p_gatt_if) {
  for (UINT8 i = start_idx; i < GATT_MAX_APPS; i++) {
    if (p_tcb->app_hold_link[i]) {
      *p_gatt_if = p_tcb->app_hold_link[i];
      *p_found_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

/* Client operation blocks. */
tGATT_CLCB *gatt_clcb_alloc(UINT16 conn_id) {
  for (UINT16 i = 0; i < GATT_CL_MAX_LCB; i++) {
    tGATT_CLCB *p_clcb = &gatt_cb.clcb[i];
    if (!p_clcb->in_use) {
      memset(p_clcb, 0, sizeof(tGATT_CLCB));
      p_clcb->in_use = TRUE;
      p_clcb->conn_id = conn_id;
      // The ring stores this index rather than a pointer to the block, and gatt_cmd_dequeue turns
      // it back into a block.
      p_clcb->clcb_idx = i;
      p_clcb->p_reg = gatt_get_regcb(GATT_GET_GATT_IF(conn_id));
      // The block is handed out even when the conn_id names no registered application or no live
      // link. p_reg or p_tcb is then NULL, which the release and the end of the operation both
      // allow for.
      p_clcb->p_tcb = gatt_get_tcb_by_conn_id(conn_id);
      return p_clcb;
    }
  }
  return NULL;
}

/* An operation that ends takes its requests out of the link's queue: one not yet sent is freed
 * and removed, so that operations which end before their turn never fill the ring; the one on
 * the air stays, marked ended, so that its answer is dropped rather than taken for another. */
static void gatt_cmd_remove_clcb(tGATT_TCB *p_tcb, UINT16 clcb_idx) {
  // The ring is packed in place: `in` reads each entry, `out` marks where the next kept one goes
  // and never overtakes `in`. With entries in slots 2, 3 and 4 and slot 3 an unsent request of
  // this block, slot 4 is copied to 3, slot 4 is cleared and next_slot_inq becomes 4. The order of
  // the remaining requests is kept.
  UINT8 out = p_tcb->pending_cl_req;
  for (UINT8 in = p_tcb->pending_cl_req; in != p_tcb->next_slot_inq;
       in = (UINT8)((in + 1) % GATT_CL_MAX_LCB)) {
    tGATT_CMD_Q cmd = p_tcb->cl_cmd_q[in];
    if (cmd.clcb_idx == clcb_idx) {
      if (cmd.to_send) {
        if (cmd.p_cmd != NULL)
          GKI_freebuf(cmd.p_cmd);
        continue;
      }
      cmd.clcb_idx = GATT_CL_NO_CLCB;
    }
    p_tcb->cl_cmd_q[out] = cmd;
    out = (UINT8)((out + 1) % GATT_CL_MAX_LCB);
  }
  // The slots given up at the tail are zeroed, so no second copy of a moved entry's buffer pointer
  // stays behind.
  for (UINT8 i = out; i != p_tcb->next_slot_inq; i = (UINT8)((i + 1) % GATT_CL_MAX_LCB))
    memset(&p_tcb->cl_cmd_q[i], 0, sizeof(tGATT_CMD_Q));
  p_tcb->next_slot_inq = out;
}

/* Nothing the link keeps may name a block once it is free: an answer to a request still on the
 * air, or the end of an encryption the operation waited for, would otherwise be taken for the
 * next operation the block serves. */
void gatt_clcb_dealloc(tGATT_CLCB *p_clcb) {
  if (p_clcb == NULL || !p_clcb->in_use)
    return;
  tGATT_TCB *p_tcb = p_clcb->p_tcb;
  if (p_tcb != NULL) {
    gatt_cmd_remove_clcb(p_tcb, p_clcb->clcb_idx);
    gatt_remove_enc_pending(p_tcb, p_clcb);
  }
  // This must come last: the two removals above still need the block's index and link.
  memset(p_clcb, 0, sizeof(tGATT_CLCB));
}

BOOLEAN gatt_is_clcb_allocated(UINT16 conn_id) {
  for (auto &clcb : gatt_cb.clcb) {
    if (clcb.in_use && clcb.conn_id == conn_id)
      return TRUE;
  }
  return FALSE;
}

/* The request ring of a link; a full ring takes nothing (one slot stays free, as a ring whose
 * ends meet is empty). */
BOOLEAN gatt_cmd_enq(tGATT_TCB *p_tcb, UINT16 clcb_idx, BOOLEAN to_send, UINT8 op_code,
                     BT_HDR *p_buf) {
  // With 4 slots, head 0 and next free slot 3, (3 + 1) % 4 is 0 and the request is refused, so 3
  // entries are the most it holds. On FALSE the buffer was not stored and is still the caller's to
  // send or free.
  if ((p_tcb->next_slot_inq + 1) % GATT_CL_MAX_LCB == p_tcb->pending_cl_req)
    return FALSE;
  tGATT_CMD_Q *p_cmd = &p_tcb->cl_cmd_q[p_tcb->next_slot_inq];
  p_cmd->to_send = to_send;
  p_cmd->p_cmd = p_buf;
  p_cmd->op_code = op_code;
  p_cmd->clcb_idx = clcb_idx;
  // A request already sent becomes the head, as its answer is the next one due. Any entries
  // waiting ahead of it would be skipped, so enqueue one as sent only when nothing is waiting.
  if (!to_send)
    p_tcb->pending_cl_req = p_tcb->next_slot_inq;
  p_tcb->next_slot_inq = (UINT8)((p_tcb->next_slot_inq + 1) % GATT_CL_MAX_LCB);
  return TRUE;
}

/* Takes the oldest entry of the ring; its operation's block, or NULL when that operation has
 * ended meanwhile. */
tGATT_CLCB *gatt_cmd_dequeue(tGATT_TCB *p_tcb, UINT8 *p_op_code) {
  // An empty ring also gives NULL, but leaves *p_op_code untouched. For an operation that has
  // ended the op code is set, so a caller that must tell the two apart should preset it.
  if (p_tcb->pending_cl_req == p_tcb->next_slot_inq)
    return NULL;
  tGATT_CMD_Q *p_cmd = &p_tcb->cl_cmd_q[p_tcb->pending_cl_req];
  *p_op_code = p_cmd->op_code;
  p_tcb->pending_cl_req = (UINT8)((p_tcb->pending_cl_req + 1) % GATT_CL_MAX_LCB);
  return p_cmd->clcb_idx < GATT_CL_MAX_LCB ? &gatt_cb.clcb[p_cmd->clcb_idx] : NULL;
}

// In ATT a response carries its request's op code plus 1, so a read request 0x0A is answered by
// 0x0B. 0 means no response is expected, as for a write command.
UINT8 gatt_cmd_to_rsp_code(UINT8 cmd_code) {
  if (cmd_code > 1 && cmd_code != GATT_CMD_WRITE)
    return (UINT8)(cmd_code + 1);
  return 0;
}

/* Timers. */
void gatt_start_rsp_timer(tGATT_TCB *p_tcb) {
  // The timer entry carries the link, which is how gatt_rsp_timeout knows which bearer to close.
  p_tcb->rsp_timer_ent.param = (uintptr_t)p_tcb;
  btu_start_timer(&p_tcb->rsp_timer_ent, BTU_TTYPE_ATT_WAIT_FOR_RSP, GATT_WAIT_FOR_RSP_TOUT);
}

void gatt_start_ind_ack_timer(tGATT_TCB *p_tcb) {
  p_tcb->ind_ack_timer_ent.param = (uintptr_t)p_tcb;
  btu_start_timer(&p_tcb->ind_ack_timer_ent, BTU_TTYPE_ATT_WAIT_FOR_IND_ACK,
                  GATT_WAIT_FOR_RSP_TOUT);
}

// ATT allows no further requests on a bearer once a transaction has timed out, so the bearer is
// closed rather than the request repeated.
void gatt_rsp_timeout(TIMER_LIST_ENT *p_tle) {
  GATT_TRACE_WARNING("gatt_rsp_timeout disconnecting...");
  gatt_close_bearer_on_timeout((tGATT_TCB *)p_tle->param);
}

void gatt_ind_ack_timeout(TIMER_LIST_ENT *p_tle) {
  tGATT_TCB *p_tcb = (tGATT_TCB *)p_tle->param;
  GATT_TRACE_WARNING("gatt_ind_ack_timeout send ack now");
  // The link may be gone by the time the timer fires, and a record not in use must not send
  // anything.
  if (p_tcb == NULL || !p_tcb->in_use)
    return;
  // Only a shortage of resources is tried again, and ind_count is kept until then. After any other
  // result, failures included, the count is reset and the indication is done with.
  if (attp_send_cl_msg(p_tcb, 0, GATT_HANDLE_VALUE_CONF, NULL) == GATT_NO_RESOURCES) {
    gatt_retry_ind_ack(p_tcb);
    return;
  }
  p_tcb->ind_count = 0;
}

void gatt_retry_ind_ack(tGATT_TCB *p_tcb) {
  p_tcb->ind_ack_timer_ent.param = (uintptr_t)p_tcb;
  // The shortest wait, 1, is used because the peer is still held up by the missing confirmation.
  // Expiry leads back to gatt_ind_ack_timeout, so the attempts go on while resources are short.
  btu_start_timer(&p_tcb->ind_ack_timer_ent, BTU_TTYPE_ATT_WAIT_FOR_IND_ACK, 1);
}

/* The end of an operation: the block is released before the application hears of it, so that
 * it may start its next operation from the callback. */
void gatt_end_operation(tGATT_CLCB *p_clcb, tGATT_STATUS status, void *p_data) {
  // The result lives on this stack frame, so the application must copy what it wants to keep
  // before its callback returns.
  tGATT_CL_COMPLETE cb_data;
  // The callbacks, operation, subtype and conn_id are copied out of the block because
  // gatt_clcb_dealloc zeroes it before they are used.
  tGATT_CMPL_CBACK *p_cmpl_cb = p_clcb->p_reg ? p_clcb->p_reg->app_cb.p_cmpl_cb : NULL;
  tGATT_DISC_CMPL_CB *p_disc_cmpl_cb = p_clcb->p_reg ? p_clcb->p_reg->app_cb.p_disc_cmpl_cb : NULL;
  UINT8 op = p_clcb->operation, disc_type = 0;
  UINT16 conn_id;

  GATT_TRACE_DEBUG("gatt_end_operation status=%d op=%d subtype=%d", status, p_clcb->operation,
                   p_clcb->op_subtype);
  memset(&cb_data, 0, sizeof(cb_data));
  if (p_cmpl_cb != NULL && p_clcb->operation != GATTC_OPTYPE_NONE) {
    if (p_clcb->operation == GATTC_OPTYPE_READ) {
      cb_data.att_value.handle = p_clcb->s_handle;
      cb_data.att_value.len = p_clcb->counter;
      // The length is cut to what the value array holds before the copy. p_data must supply that
      // many bytes; when it is NULL the value stays zero.
      if (cb_data.att_value.len > GATT_MAX_ATTR_LEN)
        cb_data.att_value.len = GATT_MAX_ATTR_LEN;
      if (p_data != NULL && cb_data.att_value.len)
        memcpy(cb_data.att_value.value, p_data, cb_data.att_value.len);
    }
    if (p_clcb->operation == GATTC_OPTYPE_WRITE) {
      memset(&cb_data.att_value, 0, sizeof(tGATT_VALUE));
      cb_data.handle = cb_data.att_value.handle = p_clcb->s_handle;
      // The answer to a prepare write echoes what the peer queued, and the application gets it
      // whole to compare with what it sent. Here p_data must point to a complete tGATT_VALUE,
      // which also replaces the handle set above.
      if (p_clcb->op_subtype == GATT_WRITE_PREPARE) {
        if (p_data != NULL)
          cb_data.att_value = *((tGATT_VALUE *)p_data);
        else
          GATT_TRACE_DEBUG("Rcv Prepare write rsp but no data");
      }
    }
    if (p_clcb->operation == GATTC_OPTYPE_CONFIG)
      cb_data.mtu = p_clcb->p_tcb ? p_clcb->p_tcb->payload_size : 0;
    if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY)
      disc_type = p_clcb->op_subtype;
  }
  // The same assignment above is skipped when the application has no p_cmpl_cb. Repeating it here
  // gives one that registered only a discovery callback the right type.
  if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY)
    disc_type = p_clcb->op_subtype;

  // The buffer goes only after the read value was copied, so p_data may point into it. It must
  // also go before the block is cleared, which would lose the pointer.
  if (p_clcb->p_attr_buf != NULL)
    GKI_freebuf(p_clcb->p_attr_buf);
  p_clcb->p_attr_buf = NULL;
  conn_id = p_clcb->conn_id;
  gatt_clcb_dealloc(p_clcb);

  // An application without a discovery callback hears of the end of a discovery through its
  // general completion callback instead.
  if (p_disc_cmpl_cb != NULL && op == GATTC_OPTYPE_DISCOVERY)
    (*p_disc_cmpl_cb)(conn_id, disc_type, status);
  else if (p_cmpl_cb != NULL && op != GATTC_OPTYPE_NONE)
    (*p_cmpl_cb)(conn_id, op, status, &cb_data);
  else
    GATT_TRACE_WARNING("gatt_end_operation not sent out op=%d p_disc_cmpl_cb:%p p_cmpl_cb:%p", op,
                       (void *)p_disc_cmpl_cb, (void *)p_cmpl_cb);
}

/* Background connections and listening. */
tGATT_BG_CONN_DEV *gatt_find_bg_dev(BD_ADDR remote_bda) {
  for (auto &dev : gatt_cb.bgconn_dev) {
    if (dev.in_use && !memcmp(dev.remote_bda, remote_bda, BD_ADDR_LEN))
      return &dev;
  }
  return NULL;
}

// No check for an existing record is made, so look the address up first, as gatt_add_bg_dev_list
// does; a second record would hide behind the first.
tGATT_BG_CONN_DEV *gatt_alloc_bg_dev(BD_ADDR remote_bda) {
  for (auto &dev : gatt_cb.bgconn_dev) {
    if (!dev.in_use) {
      memset(&dev, 0, sizeof(dev));
      dev.in_use = TRUE;
      memcpy(dev.remote_bda, remote_bda, BD_ADDR_LEN);
      return &dev;
    }
  }
  return NULL;
}

// Only the list of applications that want to connect is searched, not the listening one. gatt_if
// must not be 0, which would match an empty slot.
BOOLEAN gatt_is_bg_dev_for_app(tGATT_BG_CONN_DEV *p_dev, tGATT_IF gatt_if) {
  if (p_dev == NULL || !p_dev->in_use)
    return FALSE;
  for (tGATT_IF g : p_dev->gatt_if) {
    if (g == gatt_if)
      return TRUE;
  }
  return FALSE;
}

UINT8 gatt_get_num_apps_for_bg_dev(BD_ADDR bd_addr) {
  tGATT_BG_CONN_DEV *p_dev = gatt_find_bg_dev(bd_addr);
  UINT8 cnt = 0;
  if (p_dev != NULL) {
    for (tGATT_IF g : p_dev->gatt_if) {
      if (g)
        cnt++;
    }
  }
  return cnt;
}

// Looking at slot 0 is enough because removals keep the list packed: an empty first slot means an
// empty list. With several applications the one in that slot is returned.
BOOLEAN gatt_find_app_for_bg_dev(BD_ADDR bd_addr, tGATT_IF *p_gatt_if) {
  tGATT_BG_CONN_DEV *p_dev = gatt_find_bg_dev(bd_addr);
  if (p_dev == NULL || p_dev->gatt_if[0] == 0)
    return FALSE;
  *p_gatt_if = p_dev->gatt_if[0];
  return TRUE;
}

BOOLEAN gatt_add_bg_dev_list(tGATT_REG *p_reg, BD_ADDR bd_addr, BOOLEAN is_initiator) {
  tGATT_IF gatt_if = p_reg->gatt_if;
  tGATT_BG_CONN_DEV *p_dev = gatt_find_bg_dev(bd_addr);
  if (p_dev == NULL)
    p_dev = gatt_alloc_bg_dev(bd_addr);
  if (p_dev == NULL) {
    GATT_TRACE_ERROR("no device record available");
    return FALSE;
  }
  tGATT_IF *list = is_initiator ? p_dev->gatt_if : p_dev->listen_gif;
  // The whole list is checked before a slot is taken, so an application appears at most once per
  // list. gatt_deregister_bgdev_list relies on this when it stops after one match.
  for (int i = 0; i < GATT_MAX_APPS; i++) {
    if (list[i] == gatt_if) {
      GATT_TRACE_ERROR(is_initiator ? "device already in iniator white list"
                                    : "device already in adv white list");
      return FALSE;
    }
  }
  for (int i = 0; i < GATT_MAX_APPS; i++) {
    if (list[i] != 0)
      continue;
    if (!is_initiator) {
      // An application that listened to all starts counting named devices from here: the first
      // makes listening 1, the next 2. gatt_update_listen_mode reads this value to choose the
      // filter policy.
      if (p_reg->listening == GATT_LISTEN_TO_ALL)
        p_reg->listening = 1;
      else
        p_reg->listening++;
    }
    list[i] = gatt_if;
    // The lower layer needs each device once, however many applications ask for it, so only the
    // first application in the list triggers the update.
    if (i > 0)
      return TRUE;
    return is_initiator ? BTM_BleUpdateBgConnDev(TRUE, bd_addr)
                        : BTM_BleUpdateAdvWhitelist(TRUE, bd_addr);
  }
  return FALSE;
}

/* Removes the application from one list of the device, keeping the list packed; frees the
 * record once both lists are empty. */
BOOLEAN gatt_remove_bg_dev_from_list(tGATT_REG *p_reg, BD_ADDR bd_addr, BOOLEAN is_initiator) {
  tGATT_IF gatt_if = p_reg->gatt_if;
  tGATT_BG_CONN_DEV *p_dev = gatt_find_bg_dev(bd_addr);
  if (p_dev == NULL)
    return FALSE;
  tGATT_IF *list = is_initiator ? p_dev->gatt_if : p_dev->listen_gif;
  // The loop goes on while either list has an entry at i. Both are packed, so it ends just past
  // the longer one.
  for (int i = 0; i < GATT_MAX_APPS && (p_dev->gatt_if[i] > 0 || p_dev->listen_gif[i] > 0); i++) {
    if (list[i] != gatt_if)
      continue;
    // Removing 5 from 3, 5, 7 gives 3, 7, 0. For the last slot the count is 0 and nothing moves;
    // the line below then empties it.
    memmove(&list[i], &list[i + 1], (GATT_MAX_APPS - i - 1) * sizeof(tGATT_IF));
    list[GATT_MAX_APPS - 1] = 0;
    if (!is_initiator && p_reg->listening > 0)
      p_reg->listening--;
    BOOLEAN ret = TRUE;
    // The device leaves the white list only with its last application; until then the others still
    // need it there.
    if (list[0] == 0)
      ret = is_initiator ? BTM_BleUpdateBgConnDev(FALSE, bd_addr)
                         : BTM_BleUpdateAdvWhitelist(FALSE, bd_addr);
    if (p_dev->gatt_if[0] == 0 && p_dev->listen_gif[0] == 0)
      memset(p_dev, 0, sizeof(tGATT_BG_CONN_DEV));
    return ret;
  }
  return FALSE;
}

BOOLEAN gatt_update_auto_connect_dev(tGATT_IF gatt_if, BOOLEAN add, BD_ADDR bd_addr,
                                     BOOLEAN is_initiator) {
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == NULL) {
    GATT_TRACE_ERROR("gatt_update_auto_connect_dev - gatt_if is not registered");
    return FALSE;
  }
  if (!add)
    return gatt_remove_bg_dev_from_list(p_reg, bd_addr, is_initiator);
  BOOLEAN ret = gatt_add_bg_dev_list(p_reg, bd_addr, is_initiator);
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, BT_TRANSPORT_LE);
  // If the peer is already connected, no new connection will come to register the application with
  // the link, so that is done here, and only after a successful add.
  if (ret && p_tcb != NULL && p_tcb->in_use)
    gatt_update_app_use_link_flag(gatt_if, p_tcb, TRUE, TRUE);
  return ret;
}

// The application lets go of a live link first and then leaves the connecting list. Its entry in
// the listening list, if any, stays.
BOOLEAN gatt_remove_bg_dev_for_app(tGATT_IF gatt_if, BD_ADDR bd_addr) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, BT_TRANSPORT_LE);
  if (p_tcb != NULL && p_tcb->in_use)
    gatt_update_app_use_link_flag(gatt_if, p_tcb, FALSE, FALSE);
  return gatt_update_auto_connect_dev(gatt_if, FALSE, bd_addr, TRUE);
}

/* Drops the application from every device; a record left with both lists empty is freed, so
 * that deregistrations do not use the 32 records up. */
void gatt_deregister_bgdev_list(tGATT_IF gatt_if) {
  // This is NULL once the registration is no longer in use. The lists are still cleaned then, but
  // the listening count is left alone.
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  for (auto &dev : gatt_cb.bgconn_dev) {
    if (!dev.in_use)
      continue;
    for (int which = 0; which < 2; which++) {
      tGATT_IF *list = which == 0 ? dev.gatt_if : dev.listen_gif;
      for (int i = 0; i < GATT_MAX_APPS && list[i] != 0; i++) {
        if (list[i] != gatt_if)
          continue;
        memmove(&list[i], &list[i + 1], (GATT_MAX_APPS - i - 1) * sizeof(tGATT_IF));
        list[GATT_MAX_APPS - 1] = 0;
        if (which == 1 && p_reg != NULL && p_reg->listening > 0)
          p_reg->listening--;
        // The update has to come before the record is cleared below, as it takes the address from
        // the record.
        if (list[0] == 0) {
          if (which == 0)
            BTM_BleUpdateBgConnDev(FALSE, dev.remote_bda);
          else
            BTM_BleUpdateAdvWhitelist(FALSE, dev.remote_bda);
        }
        break;
      }
    }
    if (dev.gatt_if[0] == 0 && dev.listen_gif[0] == 0)
      memset(&dev, 0, sizeof(dev));
  }
}

// The largest listening value of all applications decides. With 0 and 2 the white list applies;
// with 0 everywhere the policy is all, but nothing is made connectable. Device counts must stay
// below GATT_LISTEN_TO_ALL to be told apart from it.
BOOLEAN gatt_update_listen_mode(void) {
  UINT8 listening = 0;
  for (auto &reg : gatt_cb.cl_rcb) {
    if (reg.in_use && reg.listening > listening)
      listening = reg.listening;
  }
  UINT8 policy = (listening == GATT_LISTEN_TO_ALL || listening == 0) ? GATT_ADV_POLICY_ALL
                                                                     : GATT_ADV_POLICY_WL;
  // When the policy is refused the connectability is left as it was, so the device does not become
  // connectable under the wrong filter.
  if (!BTM_BleUpdateAdvFilterPolicy(policy))
    return FALSE;
  UINT16 window, interval;
  // Only the mode bits are used; the window and interval are read because the call demands them.
  // The connectable bit is added to the current mode, which keeps its other bits.
  UINT16 connectability = BTM_ReadConnectability(&window, &interval);
  if (listening != 0)
    connectability |= BTM_BLE_CONNECTABLE;
  btm_ble_set_connectability(connectability);
  return TRUE;
}

// Only these records are dropped: the lower layer's white lists are not updated and the
// applications' listening counts stay as they are.
void gatt_reset_bgdev_list(void) {
  memset(gatt_cb.bgconn_dev, 0, sizeof(gatt_cb.bgconn_dev));
}
