/* The OBEX engine's control block: clients, servers and their sessions, the handles that name
 * them, the port and channel maps, response timers, connection ids, and the trace names of
 * the machines' states and events. */
#include <string.h>

#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/obx/obx_int.h"

// Hands out handles for clients and server sessions, and turns handles, port numbers and expired
// timers back into their control blocks, all inside one static block. OBX_Init must run first: it
// zeroes the block, which marks the slots free, and sets the counts the allocators work within. An
// allocator stamps a handle into a slot; a client or session lookup decodes the slot number from
// the handle and accepts it only while the slot still holds that same handle. Freeing a client or
// a server zeroes its slots. The response timer handlers pass a timeout to the state machine
// first, then to the application's callback.
tOBX_CB obx_cb;

void OBX_Init(void) {
  // A zeroed slot counts as free because its handle then equals OBX_HANDLE_NULL; the rest of the
  // code depends on that constant being zero.
  memset(&obx_cb, 0, sizeof(obx_cb));
  obx_cb.timeout_val = OBX_DEF_TIMEOUT;
  obx_cb.sess_tout_val = OBX_SESS_TIMEOUT_VALUE;
  obx_cb.trace_level = OBX_INIT_TRACE_LEVEL;
  obx_cb.num_client = OBX_NUM_CLIENTS;
  obx_cb.num_server = OBX_NUM_SERVERS;
  obx_cb.num_sr_sess = OBX_NUM_SR_SESSIONS;
  obx_cb.max_rx_qcount = OBX_MAX_RX_QUEUE_COUNT;
  // Ids are incremented before use, so the first one handed out is normally 2.
  obx_cb.next_cid = 1;
  btu_register_settle(obx_settle);
}

// Level 0xFF changes nothing and only reads the current level back.
UINT8 OBX_SetTraceLevel(UINT8 level) {
  if (level != 0xFF)
    zivo_trace_level_store(obx_cb.trace_level, level);
  return zivo_trace_level_load(obx_cb.trace_level);
}

/* The transport block of a handle (bit 0x40 ignored), or NULL. */
static tOBX_LL_CB *obx_handle_2ll(tOBX_HANDLE handle) {
  // The receive bit is not part of the stored handle, so the exact comparison in the lookups below
  // would fail if it stayed set.
  handle &= ~OBX_HANDLE_RX_MTU_MASK;
  if (handle == OBX_HANDLE_NULL)
    return NULL;
  if (handle & OBX_CL_HANDLE_MASK) {
    tOBX_CL_CB *p_cb = obx_cl_get_cb(handle);
    return p_cb != NULL ? &p_cb->ll_cb : NULL;
  }
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(handle);
  return p_scb != NULL ? &p_scb->ll_cb : NULL;
}

// The handle's receive bit picks the direction: set gives rx_mtu, clear gives tx_mtu. An unknown
// handle yields OBX_MIN_MTU rather than an error, so the result does not tell whether the handle
// is valid.
UINT16 OBX_HandleToMtu(tOBX_HANDLE handle) {
  BOOLEAN rx = (handle & OBX_HANDLE_RX_MTU_MASK) != 0;
  tOBX_LL_CB *p_ll = obx_handle_2ll(handle);
  UINT16 mtu = OBX_MIN_MTU;
  if (p_ll != NULL) {
    mtu = rx ? p_ll->comm.rx_mtu : p_ll->comm.tx_mtu;
    // A fresh client or session has tx_mtu 0 until a peer's size is known; this raises it to the
    // minimum.
    if (mtu < OBX_MIN_MTU)
      mtu = OBX_MIN_MTU;
    /* A packet to send never exceeds what the channel carries, not even to reach the smallest
     * packet OBEX knows: a larger one could not be sent at all. */
    if (!rx)
      mtu = obx_l2c_fit(p_ll, mtu);
  }
  OBX_TRACE_DEBUG("OBX_HandleToMtu handle: 0x%x, rx:%x, mtu:%d", handle, rx, mtu);
  return mtu;
}

/* ---- clients ---- */

tOBX_CL_CB *obx_cl_alloc_cb(void) {
  // The search starts at next_ind, just past the last slot given out, so a handle freed a moment
  // ago is not reused at once while other slots are free. With 4 slots and next_ind 3 the order is
  // 3, 0, 1, 2.
  UINT8 num = obx_cb.num_client;
  for (UINT8 i = 0; i < num; i++) {
    UINT8 yy = (UINT8)((obx_cb.next_ind + i) % num);
    tOBX_CL_CB *p_cb = &obx_cb.client[yy];
    if (p_cb->ll_cb.comm.handle != OBX_HANDLE_NULL)
      continue;
    // Slot numbers in handles start at 1, so slot index 0 becomes the client bit plus 1.
    p_cb->ll_cb.comm.handle = (tOBX_HANDLE)(OBX_CL_HANDLE_MASK | (yy + 1));
    // This may equal num after the last slot; the modulo in the search brings it back to 0.
    obx_cb.next_ind = (UINT8)(yy + 1);
    // Means no connection id yet. obx_sr_get_next_conn_id skips this value, so it cannot match a
    // real id from there.
    p_cb->conn_id = 0xFFFFFFFF;
    p_cb->ll_cb.comm.tx_mtu = 0;
    p_cb->psm = 0;
    p_cb->srm = 0;
    // obx_cl_timeout gets its client back from this field when the timer fires.
    p_cb->ll_cb.comm.tle.param = (uintptr_t)p_cb;
    OBX_TRACE_DEBUG("obx_cl_alloc_cb obx handle:0x%x, yy:%d, next: %d", p_cb->ll_cb.comm.handle, yy,
                    obx_cb.next_ind);
    return p_cb;
  }
  return NULL;
}

tOBX_CL_CB *obx_cl_get_cb(tOBX_HANDLE handle) {
  if (!(handle & OBX_CL_HANDLE_MASK))
    return NULL;
  // Any stray bit left besides the client bit makes the slot number too large or spoils the
  // comparison at the end, so such a handle is refused.
  UINT8 slot = (UINT8)(handle & ~OBX_CL_HANDLE_MASK);
  if (slot == 0 || slot > obx_cb.num_client || slot > OBX_NUM_CLIENTS)
    return NULL;
  tOBX_CL_CB *p_cb = &obx_cb.client[slot - 1];
  return p_cb->ll_cb.comm.handle == handle ? p_cb : NULL;
}

// Reuses the client named by *p_handle only if it is suspended and its whole session info matches;
// otherwise it takes a new slot, marks it suspended and stores the new handle in *p_handle. On
// NULL, with no slot free, *p_handle is unchanged.
tOBX_CL_CB *obx_cl_get_suspended_cb(tOBX_HANDLE *p_handle, UINT8 *p_session_info) {
  tOBX_CL_CB *p_cb = obx_cl_get_cb(*p_handle);
  if (p_cb != NULL && p_cb->sess_st == OBX_SESS_SUSPENDED &&
      memcmp(p_cb->sess_info, p_session_info, OBX_SESSION_INFO_SIZE) == 0) {
    OBX_TRACE_DEBUG("found a suspended session");
    return p_cb;
  }
  p_cb = obx_cl_alloc_cb();
  if (p_cb == NULL)
    return NULL;
  p_cb->sess_st = OBX_SESS_SUSPENDED;
  memcpy(p_cb->sess_info, p_session_info, OBX_SESSION_INFO_SIZE);
  *p_handle = p_cb->ll_cb.comm.handle;
  OBX_TRACE_DEBUG("allocated a suspended session handle: 0x%x", *p_handle);
  return p_cb;
}

/* Clears the port or channel map entry of a link. */
static void obx_unmap_link(tOBX_COMM_CB *p_comm) {
  if (p_comm->id == 0)
    return;
  if (obx_is_rfc_link(p_comm)) {
    if (p_comm->id <= OBX_NUM_PORTS)
      obx_cb.hdl_map[p_comm->id - 1] = 0;
  } else if (p_comm->p_send_fn != NULL && p_comm->id >= 0x40 &&
             p_comm->id < 0x40 + OBX_NUM_L2C_CHNLS) {
    // Channel ids start at 0x40, so id 0x42 clears entry 2; port ids start at 1, so port 3 clears
    // entry 2 of the other map.
    obx_cb.l2c_map[p_comm->id - 0x40] = 0;
  }
}

// Releases all the client holds and zeroes the slot, which frees its handle. The caller's pointer
// then refers to an empty slot that obx_cl_alloc_cb may hand to someone else.
void obx_cl_free_cb(tOBX_CL_CB *p_cb) {
  if (p_cb == NULL)
    return;
  OBX_TRACE_DEBUG("obx_cl_free_cb id: %d, sess_st:%d", p_cb->ll_cb.comm.id, p_cb->sess_st);
  obx_unmap_link(&p_cb->ll_cb.comm);
  // p_temp_pcb may point into this very slot and would otherwise go on naming a port block that
  // has been cleared.
  if (obx_cb.p_temp_pcb == &p_cb->ll_cb.port)
    obx_cb.p_temp_pcb = NULL;
  obx_free_pkt(&p_cb->p_next_req);
  obx_free_pkt(&p_cb->p_saved_req);
  obx_free_pkt(&p_cb->p_auth);
  obx_free_pkt(&p_cb->p_held_req);
  obx_free_buf(&p_cb->ll_cb.comm);
  if (p_cb->psm != 0)
    L2CA_Deregister(p_cb->psm);
  // The timer entry lives inside the block, so it has to be stopped before the memset wipes it.
  obx_stop_timer(&p_cb->ll_cb.comm.tle);
  memset(p_cb, 0, sizeof(*p_cb));
}

/* ---- servers and sessions ---- */

tOBX_HANDLE obx_sr_alloc_cb(tOBX_StartParams *p_params) {
  // Claims a server slot and the sessions it asks for, all or nothing: on any shortage everything
  // is undone and OBX_HANDLE_NULL returned. It does not set p_cback itself, and obx_sr_get_cb
  // finds the server only once that is set.
  OBX_TRACE_DEBUG("obx_sr_alloc_cb num sess: %d", p_params->max_sessions);
  tOBX_SR_CB *p_cb = NULL;
  UINT8 slot;
  for (slot = 0; slot < obx_cb.num_server && slot < OBX_NUM_SERVERS; slot++) {
    // A server slot is free when it has neither a PSM nor an SCN, unlike clients and sessions,
    // which are judged by their handle.
    if (obx_cb.server[slot].psm == 0 && obx_cb.server[slot].scn == 0) {
      p_cb = &obx_cb.server[slot];
      break;
    }
  }
  if (p_cb == NULL)
    return OBX_HANDLE_NULL;
  tOBX_HANDLE handle = (tOBX_HANDLE)(slot + 1);
  p_cb->scn = p_params->scn;
  p_cb->psm = p_params->psm;

  UINT8 want = p_params->max_sessions;
  if (want > OBX_MAX_SR_SESSION)
    want = OBX_MAX_SR_SESSION;
  UINT8 got = 0;
  for (UINT8 i = 0; i < obx_cb.num_sr_sess && i < OBX_NUM_SR_SESSIONS && got < want; i++) {
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[i];
    if (p_scb->ll_cb.comm.handle != OBX_HANDLE_NULL)
      continue;
    p_scb->handle = handle;
    if (p_params->get_nonf)
      p_scb->srmp |= OBX_SRMP_NONF_EVT;
    // Stored as index plus 1, so that 0 can mean no session; readers subtract 1.
    p_cb->sess[got] = (UINT8)(i + 1);
    // The session number sits above the server number, so session 0 has the same handle as the
    // server itself. For server 2, the second session is 2 | (1 << OBX_SESS_SHIFT).
    p_scb->ll_cb.comm.handle = (tOBX_HANDLE)(handle | (got << OBX_SESS_SHIFT));
    p_scb->ll_cb.comm.tx_mtu = 0;
    p_scb->ll_cb.comm.rx_mtu = p_params->mtu;
    p_scb->srm = p_params->srm ? OBX_SRM_ENABLE : 0;
    p_scb->ll_cb.comm.tle.param = (uintptr_t)p_scb;
    OBX_TRACE_DEBUG("[%d]: 0x%x", got, p_scb->ll_cb.comm.handle);
    got++;
  }
  // Compared with the count asked for, not the capped one: a request above OBX_MAX_SR_SESSION
  // fails instead of getting fewer sessions.
  BOOLEAN short_of = got < p_params->max_sessions;
  // A valid L2CAP PSM has the lowest bit of its low byte set and that of its high byte clear:
  // 0x1001 passes, 0x1101 does not. With PSM 0, as for a server on RFCOMM only, registration is
  // skipped. It comes last, so a shortage of sessions leaves nothing to deregister.
  if (!short_of && (p_params->psm & 0x0101) == 0x0001 && obx_l2c_sr_register(p_cb) != OBX_SUCCESS) {
    OBX_TRACE_ERROR("Cannot register to L2CAP");
    short_of = TRUE;
  }
  if (short_of) {
    OBX_TRACE_ERROR("not enough resources: release the allocated ones");
    p_cb->psm = 0;
    p_cb->scn = 0;
    // Only the first got entries of sess were filled in this call, so only those sessions are
    // given back.
    for (UINT8 n = 0; n < got; n++) {
      memset(&obx_cb.sr_sess[p_cb->sess[n] - 1], 0, sizeof(tOBX_SR_SESS_CB));
      p_cb->sess[n] = 0;
    }
    return OBX_HANDLE_NULL;
  }
  // Session lookups check against num_sess, so they start to succeed only from here.
  p_cb->num_sess = p_params->max_sessions;
  p_cb->nonce = p_params->nonce;
  // Too many suspended sessions are quietly cut to the maximum, whereas too many sessions make the
  // call fail.
  p_cb->max_suspend = p_params->max_suspend > OBX_MAX_SUSPEND_SESSIONS ? OBX_MAX_SUSPEND_SESSIONS
                                                                       : p_params->max_suspend;
  // A server with a nonce gets room for at least one suspended session even if it asked for 0.
  if (p_cb->max_suspend == 0 && p_cb->nonce != 0)
    p_cb->max_suspend = 1;
  return handle;
}

// Ignores the session bits, so a server handle and any of its session handles give the same
// server.
tOBX_SR_CB *obx_sr_get_cb(tOBX_HANDLE handle) {
  UINT8 slot = (UINT8)(handle & OBX_HANDLE_MASK);
  if (slot == 0 || slot > obx_cb.num_server || slot > OBX_NUM_SERVERS)
    return NULL;
  tOBX_SR_CB *p_cb = &obx_cb.server[slot - 1];
  return p_cb->p_cback != NULL ? p_cb : NULL;
}

// Needs the exact session handle. Unlike obx_sr_get_cb it does not look at p_cback.
tOBX_SR_SESS_CB *obx_sr_get_scb(tOBX_HANDLE handle) {
  UINT8 slot = (UINT8)(handle & OBX_HANDLE_MASK);
  if (slot == 0 || slot > obx_cb.num_server || slot > OBX_NUM_SERVERS ||
      (handle & OBX_CL_HANDLE_MASK))
    return NULL;
  tOBX_SR_CB *p_cb = &obx_cb.server[slot - 1];
  UINT8 ind = (UINT8)(handle >> OBX_SESS_SHIFT);
  if (ind >= p_cb->num_sess || ind >= OBX_MAX_SR_SESSION || p_cb->sess[ind] == 0 ||
      p_cb->sess[ind] > OBX_NUM_SR_SESSIONS)
    return NULL;
  tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[p_cb->sess[ind] - 1];
  return p_scb->ll_cb.comm.handle == handle ? p_scb : NULL;
}

// Drops the session's packets and stops its timer but keeps its handle and server, so the slot
// still belongs to that server. Only obx_sr_free_cb gives the slot back.
void obx_sr_free_scb(tOBX_SR_SESS_CB *p_scb) {
  p_scb->ask_held = FALSE;
  p_scb->spnd_after_tx = FALSE;
  obx_free_pkt(&p_scb->p_saved_msg);
  obx_free_pkt(&p_scb->p_next_req);
  obx_free_buf(&p_scb->ll_cb.comm);
  obx_stop_timer(&p_scb->ll_cb.comm.tle);
}

void obx_sr_free_cb(tOBX_HANDLE handle) {
  OBX_TRACE_DEBUG("obx_sr_free_cb handle:0x%x", handle);
  UINT8 slot = (UINT8)(handle & OBX_HANDLE_MASK);
  if (slot == 0 || slot > OBX_NUM_SERVERS)
    return;
  tOBX_SR_CB *p_cb = &obx_cb.server[slot - 1];
  if (p_cb->p_cback == NULL && p_cb->psm == 0 && p_cb->scn == 0)
    return;
  // Goes through the whole session pool and matches by owner, so it does not depend on the
  // server's sess table or num_sess.
  for (UINT8 i = 0; i < OBX_NUM_SR_SESSIONS; i++) {
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[i];
    if (p_scb->ll_cb.comm.handle == OBX_HANDLE_NULL || (p_scb->handle & OBX_HANDLE_MASK) != slot)
      continue;
    OBX_TRACE_DEBUG("obx_sr_free_scb shandle:0x%x, sess_st:%d", p_scb->ll_cb.comm.handle,
                    p_scb->sess_st);
    obx_sr_free_scb(p_scb);
    obx_unmap_link(&p_scb->ll_cb.comm);
    memset(p_scb, 0, sizeof(*p_scb));
  }
  obx_free_pkt(&p_cb->p_auth);
  // The suspend entries hold their own timers, which must be stopped before the memory containing
  // them is freed.
  if (p_cb->p_suspend != NULL) {
    for (UINT8 i = 0; i < p_cb->max_suspend; i++)
      obx_stop_timer(&p_cb->p_suspend[i].stle);
    obx_free_pkt(&p_cb->p_suspend);
  }
  memset(p_cb, 0, sizeof(*p_cb));
}

// Returns an id that no client in use has; ids of server sessions are not compared. The result is
// never 0 or 0xFFFFFFFF: after 0xFFFFFFFE the count goes on at 1.
UINT32 obx_sr_get_next_conn_id(void) {
  UINT32 cid = obx_cb.next_cid;
  for (;;) {
    cid++;
    if (cid == 0xFFFFFFFF)
      cid = 1;
    BOOLEAN taken = FALSE;
    for (UINT8 i = 0; i < OBX_NUM_CLIENTS; i++) {
      if (obx_cb.client[i].ll_cb.comm.handle != OBX_HANDLE_NULL &&
          obx_cb.client[i].conn_id == cid) {
        taken = TRUE;
        break;
      }
    }
    if (!taken)
      break;
    if (obx_cb.trace_level > BT_TRACE_LEVEL_ERROR)
      OBX_TRACE_WARNING(" **** OBX CONN_ID Collision (0x%08x)  trying another...", cid);
  }
  // Remembering the id makes the next search start after it, so ids come back only after the count
  // wraps.
  obx_cb.next_cid = cid;
  return cid;
}

tOBX_SPND_CB *obx_find_suspended_session(tOBX_SR_SESS_CB *p_scb, tOBX_TRIPLET *p_triplet,
                                         UINT8 num) {
  OBX_TRACE_DEBUG("obx_find_suspended_session ");
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  // With triplets the result is a suspend entry whose session id matches, or NULL; without them it
  // is p_scb itself, cast to the return type.
  if (p_triplet != NULL && num != 0) {
    UINT8 ind = obx_read_triplet(p_triplet, num, OBX_TAG_SESS_PARAM_SESS_ID);
    if (ind == num || p_triplet[ind].len != 16 || p_cb == NULL || p_cb->p_suspend == NULL)
      return NULL;
    for (UINT8 i = 0; i < p_cb->max_suspend; i++) {
      tOBX_SPND_CB *p_spnd = &p_cb->p_suspend[i];
      OBX_TRACE_DEBUG("[%d] state: %d/%d, ssn:%d offset:x%x", i, p_spnd->state, p_scb->state,
                      p_spnd->ssn, p_spnd->offset);
      // Only the first 16 bytes of sess_info, the session id, are compared. Unused entries are
      // skipped because an expired one may still hold its old id.
      if (p_spnd->state != OBX_SS_NULL &&
          memcmp(p_spnd->sess_info, p_triplet[ind].p_array, 16) == 0) {
        obxu_dump_hex(p_spnd->sess_info, "sess info", OBX_SESSION_INFO_SIZE);
        return p_spnd;
      }
    }
    return NULL;
  }
  /* A Create: the session itself; whether a suspend entry is free is only traced. */
  if (p_cb != NULL && p_cb->p_suspend != NULL) {
    BOOLEAN infinite = FALSE;
    int found = -1;
    for (UINT8 i = 0; i < p_cb->max_suspend; i++) {
      tOBX_SPND_CB *p_spnd = &p_cb->p_suspend[i];
      // An entry in use whose timer is not running will not expire by itself.
      if (p_spnd->state != OBX_SS_NULL && !p_spnd->stle.in_use)
        infinite = TRUE;
      // Takes the first entry that is either unused or already belongs to the same peer address.
      if (found < 0 && (p_spnd->state == OBX_SS_NULL ||
                        memcmp(p_spnd->peer_addr, p_scb->peer_addr, BD_ADDR_LEN) == 0)) {
        found = i;
        OBX_TRACE_DEBUG("[%d] state: %d, BDA: %08x", i, p_spnd->state,
                        (p_spnd->peer_addr[2] << 24) + (p_spnd->peer_addr[3] << 16) +
                            (p_spnd->peer_addr[4] << 8) + p_spnd->peer_addr[5]);
      }
    }
    OBX_TRACE_DEBUG("found: %d infinite:%d", found, infinite);
  }
  return (tOBX_SPND_CB *)p_scb;
}

tOBX_PORT_CB *obx_port_handle_2cb(UINT16 port_handle) {
  // Port handles start at 1, so 0 is refused before the subtraction below.
  if (port_handle == 0 || port_handle > OBX_NUM_PORTS)
    return NULL;
  tOBX_HANDLE obx_handle = obx_cb.hdl_map[port_handle - 1];
  OBX_TRACE_DEBUG("obx_port_handle_2cb port_handle:%d obx_handle:0x%x", port_handle, obx_handle);
  if (obx_handle == OBX_HANDLE_NULL)
    return NULL;
  tOBX_PORT_CB *p_pcb = NULL;
  if (obx_handle & OBX_CL_HANDLE_MASK) {
    tOBX_CL_CB *p_cb = obx_cl_get_cb(obx_handle);
    if (p_cb != NULL)
      p_pcb = &p_cb->ll_cb.port;
  } else {
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(obx_handle);
    if (p_scb != NULL)
      p_pcb = &p_scb->ll_cb.port;
  }
  if (p_pcb != NULL)
    OBX_TRACE_DEBUG("p_pcb port_handle:%d", p_pcb->port_handle);
  return p_pcb;
}

/* ---- timers ---- */

void obx_start_timer(tOBX_COMM_CB *p_comm) {
  // A timeout_val of 0 turns response timers off altogether.
  if (obx_cb.timeout_val == 0)
    return;
  UINT16 type;
  UINT32 timeout = obx_cb.timeout_val;
  // The client bit decides which timer type is used, and with it the side the expiry is for. A
  // Disconnect waiting in p_txmsg gets its own timeout in place of the general one.
  if (p_comm->handle & OBX_CL_HANDLE_MASK) {
    type = BTU_TTYPE_OBX_CLIENT_TO;
    if (p_comm->p_txmsg != NULL && p_comm->p_txmsg->event == OBX_DISCONNECT_REQ_EVT)
      timeout = OBX_DISC_TOUT_VALUE;
  } else {
    type = BTU_TTYPE_OBX_SERVER_TO;
    if (p_comm->p_txmsg != NULL && p_comm->p_txmsg->event == OBX_DISCONNECT_RSP_EVT)
      timeout = OBX_DISC_TOUT_VALUE;
  }
  OBX_TRACE_DEBUG("obx_start_timer type: %d, val:%d, p_tle:0x%p", type, timeout,
                  (void *)&p_comm->tle);
  btu_start_timer(&p_comm->tle, type, timeout);
}

void obx_stop_timer(TIMER_LIST_ENT *p_tle) {
  OBX_TRACE_DEBUG("obx_stop_timer p_tle:0x%p", (void *)p_tle);
  btu_stop_timer(p_tle);
}

void obx_cl_timeout(TIMER_LIST_ENT *p_tle) {
  tOBX_CL_CB *p_cb = (tOBX_CL_CB *)p_tle->param;
  if (p_cb == NULL)
    return;
  // Handle and callback are copied first, because the event may lead to the client being freed and
  // its slot zeroed before the callback is made.
  tOBX_HANDLE handle = p_cb->ll_cb.comm.handle;
  tOBX_CL_CBACK *p_cback = p_cb->p_cback;
  /* It keeps firing until a machine stops it. */
  if (obx_cb.timeout_val != 0)
    btu_start_timer(p_tle, BTU_TTYPE_OBX_CLIENT_TO, obx_cb.timeout_val);
  // The timer is restarted before this event, not after, so that a stop made by the machine lasts.
  obx_csm_event(p_cb, OBX_TIMEOUT_CEVT, NULL);
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  if (p_cback != NULL)
    p_cback(handle, OBX_TIMEOUT_EVT, OBX_RSP_DEFAULT, param, NULL);
}

void obx_sr_timeout(TIMER_LIST_ENT *p_tle) {
  tOBX_SR_SESS_CB *p_scb = (tOBX_SR_SESS_CB *)p_tle->param;
  if (p_scb == NULL)
    return;
  tOBX_HANDLE shandle = p_scb->ll_cb.comm.handle;
  // The server slot is static memory, so p_cback can still be read after the event; it is NULL if
  // the server was freed meanwhile, and no callback is made.
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  if (obx_cb.timeout_val != 0)
    btu_start_timer(p_tle, BTU_TTYPE_OBX_SERVER_TO, obx_cb.timeout_val);
  obx_ssm_event(p_scb, OBX_TIMEOUT_SEVT, NULL);
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  if (p_cb != NULL && p_cb->p_cback != NULL)
    p_cb->p_cback(shandle, OBX_TIMEOUT_EVT, param, NULL);
}

// Ends a suspended session: obx_find_suspended_session no longer matches the entry. Its memory
// stays until the server is freed, and clearing param makes a further expiry do nothing.
void obx_sr_sess_timeout(TIMER_LIST_ENT *p_tle) {
  OBX_TRACE_DEBUG("obx_sr_sess_timeout");
  tOBX_SPND_CB *p_spnd = (tOBX_SPND_CB *)p_tle->param;
  if (p_spnd != NULL) {
    p_spnd->state = OBX_SS_NULL;
    p_spnd->stle.param = 0;
  }
}

/* ---- trace names ---- */

static const char *const obx_cl_state_name[OBX_CS_MAX] = {
    "NULL",      "NOT_CONN",  "SESS_RS",    "CONN_RS", "UNAUTH",   "CONN",
    "DISCNT_RS", "OP_UNAUTH", "SETPATH_RS", "ACT_RS",  "ABORT_RS", "PUT_RS",
    "GET_RS",    "PUT",       "GET",        "PUT_S",   "GET_S",    "PART"};
// Sized one more than OBX_MAX_CEVT because that is the last valid event, while OBX_CS_MAX is a
// count; hence <= in the event lookups and < in the state lookups.
static const char *const obx_cl_event_name[OBX_MAX_CEVT + 1] = {
    "CONN_R", "SESS_R", "DISCNT_R", "PUT_R",    "GET_R",    "SETPATH_R", "ACT_R", "ABORT_R",
    "OK_C",   "CONT_C", "FAIL_C",   "PORT_CLS", "TX_EMPTY", "FCS_SET",   "STATE", "TIMEOUT"};
static const char *const obx_sr_state_name[OBX_SS_MAX] = {
    "NULL",     "NOT_CONN",  "SESS_I", "CONN_I",  "WAIT_AUTH", "AUTH_I", "CONN",
    "DISCNT_I", "SETPATH_I", "ACT_I",  "ABORT_I", "PUT_I",     "GET_I",  "PUT",
    "GET",      "PUT_S",     "GET_S",  "PART",    "WAIT_CLS"};
static const char *const obx_sr_event_name[OBX_MAX_SEVT + 1] = {
    "CONN_R",   "SESS_R",  "DISCNT_R", "PUT_R",   "GET_R",   "SETPATH_R", "ACT_R", "ABORT_R",
    "CONN_C",   "SESS_C",  "DISCNT_C", "PUT_C",   "GET_C",   "SETPATH_C", "ACT_C", "ABORT_C",
    "PORT_CLS", "FCS_SET", "STATE",    "TIMEOUT", "BAD_REQ", "TX_EMPTY"};

const char *obx_cl_get_state_name(tOBX_CL_STATE state) {
  return state < OBX_CS_MAX ? obx_cl_state_name[state] : "Unknown";
}

const char *obx_cl_get_event_name(tOBX_CL_EVENT event) {
  return event <= OBX_MAX_CEVT ? obx_cl_event_name[event] : "Unknown";
}

const char *obx_sr_get_state_name(tOBX_SR_STATE state) {
  return state < OBX_SS_MAX ? obx_sr_state_name[state] : "Unknown";
}

const char *obx_sr_get_event_name(tOBX_SR_EVENT event) {
  return event <= OBX_MAX_SEVT ? obx_sr_event_name[event] : "Unknown";
}
