/* L2CAP utilities: allocation, lookup and release of the link, channel and registration
 * blocks, the link-level helpers (connect, idle, bonding, fixed-channel reports) and one
 * builder per signalling command. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

/* ---------------------------------------------------------------- link blocks */

tL2C_LCB *l2cu_allocate_lcb(BD_ADDR p_bd_addr, BOOLEAN is_bonding, tBT_TRANSPORT transport) {
  // The first free block in the pool is taken and wiped, so timers, queues and channel pointers of
  // the link that used it before cannot leak into the new one. NULL means that all MAX_L2CAP_LINKS
  // blocks are in use. The caller must still start the connection, since this sets up the
  // bookkeeping alone.
  tL2C_LCB *p_lcb = &l2cb.lcb_pool[0];
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++, p_lcb++) {
    if (p_lcb->in_use)
      continue;
    memset(p_lcb, 0, sizeof(tL2C_LCB));
    bdcpy(p_lcb->remote_bd_addr, p_bd_addr);
    p_lcb->in_use = TRUE;
    p_lcb->link_state = LST_DISCONNECTED;
    // 0xFFFF stands for a link that has no HCI handle yet; l2cu_device_reset skips blocks that
    // still carry it.
    p_lcb->handle = 0xFFFF;
    p_lcb->link_flush_tout = 0xFFFF;
    // The timers carry the block's address as their parameter, so these two lines have to come
    // after the memset that clears the whole block.
    p_lcb->timer_entry.param = (uintptr_t)p_lcb;
    p_lcb->info_timer_entry.param = (uintptr_t)p_lcb;
    p_lcb->idle_timeout = l2cb.idle_timeout;
    p_lcb->id = 1; /* the last identifier used: the first request takes 2 */
    p_lcb->is_bonding = is_bonding;
    p_lcb->transport = transport;
    p_lcb->tx_data_len = btm_cb.default_tx_data_length;
    // LE and classic links are counted apart and share out controller buffers apart. The count
    // goes up before the adjustment so that the new link is included in the split.
    // l2cu_release_lcb must undo the same pair for the same transport.
    if (transport == BT_TRANSPORT_LE) {
      l2cb.num_ble_links_active++;
      l2c_ble_link_adjust_allocation();
    } else {
      l2cb.num_links_active++;
      l2c_link_adjust_allocation();
    }
    return p_lcb;
  }
  return NULL;
}

// Changes the bonding flag of an existing classic link; an LE link to the same address is left
// alone and an unknown address is ignored. While the flag is set, l2cu_no_dynamic_ccbs neither
// starts the idle timer nor disconnects the link.
void l2cu_update_lcb_4_bonding(BD_ADDR p_bd_addr, BOOLEAN is_bonding) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL)
    return;
  L2CAP_TRACE_DEBUG(
      "l2cu_update_lcb_4_bonding  BDA: %08x%04x is_bonding: %d",
      (p_bd_addr[0] << 24) + (p_bd_addr[1] << 16) + (p_bd_addr[2] << 8) + p_bd_addr[3],
      (p_bd_addr[4] << 8) + p_bd_addr[5], is_bonding);
  p_lcb->is_bonding = is_bonding;
}

// Takes a link down completely: timers, the partly received packet, channels, queued packets, link
// counts and a waiting echo callback. The block is not wiped here but in l2cu_allocate_lcb, so its
// address, transport and disconnect reason stay readable for the callbacks made on the way.
void l2cu_release_lcb(tL2C_LCB *p_lcb) {
  // This must be cleared before the channels are released. l2cu_release_ccb looks at it, and with
  // the link still marked as in use the release of the last channel would start the idle handling
  // on a link that is going away.
  p_lcb->in_use = FALSE;
  p_lcb->is_bonding = FALSE;
  btu_stop_timer(&p_lcb->timer_entry);
  btu_stop_timer(&p_lcb->info_timer_entry);

  /* The transport task may be filling this link's partial packet: take it under the lock. */
  GKI_disable();
  if (l2cb.p_cur_hcit_lcb == p_lcb) {
    /* It is being written right now: the transport still hands it over when the fragment
     * ends, and the packet is dropped then for its link being gone. */
    l2cb.p_cur_hcit_lcb = NULL;
  } else if (p_lcb->p_hcit_rcv_acl != NULL) {
    GKI_freebuf(p_lcb->p_hcit_rcv_acl);
  }
  p_lcb->p_hcit_rcv_acl = NULL;
  GKI_enable();

  if (p_lcb->transport == BT_TRANSPORT_BR_EDR)
    btm_remove_sco_links(p_lcb->remote_bd_addr);
  /* Only the block of the peer being connected ends that attempt: another link's release
   * leaves a direct connection under way alone. */
  if (p_lcb->transport == BT_TRANSPORT_LE && !bdcmp(p_lcb->remote_bd_addr, l2cb.ble_connecting_bda))
    l2cb.is_ble_connecting = FALSE;

  // Fixed channels are reported and released first, while the address, reason and transport that
  // their callbacks receive are still in the block.
  l2cu_process_fixed_disc_cback(p_lcb);

  // Each release unlinks the head of the queue, so the loop reads the head again every time
  // instead of keeping a next pointer into a released block.
  while (p_lcb->ccb_queue.p_first_ccb != NULL)
    l2cu_release_ccb(p_lcb->ccb_queue.p_first_ccb);

  // The ACL layer is told of the removal just for links that had come up. A link that was still
  // connecting has nothing to remove there, and the state is therefore overwritten after this
  // test.
  if (p_lcb->link_state == LST_CONNECTED || p_lcb->link_state == LST_DISCONNECTING)
    btm_acl_removed(p_lcb->remote_bd_addr, p_lcb->transport);
  p_lcb->link_state = LST_DISCONNECTED;

  while (!GKI_IS_QUEUE_EMPTY(&p_lcb->link_xmit_data_q))
    GKI_freebuf(GKI_dequeue(&p_lcb->link_xmit_data_q));
  l2c_ucd_delete_sec_pending_q(p_lcb);

  if (p_lcb->transport == BT_TRANSPORT_LE) {
    btm_ble_dequeue_direct_conn_req(p_lcb);
    // The guard keeps the count from going below 0, and the buffers are shared out again after the
    // decrement so that the remaining links get this one's part.
    if (l2cb.num_ble_links_active >= 1)
      l2cb.num_ble_links_active--;
    l2c_ble_link_adjust_allocation();
  } else {
    if (l2cb.num_links_active >= 1)
      l2cb.num_links_active--;
    l2c_link_adjust_allocation();
  }

  if (p_lcb->p_echo_rsp_cb != NULL) {
    // The pointer is copied and cleared before the call, so the callback runs once and may
    // register a new one without having it erased afterwards. It comes last, when the link's own
    // cleanup is done.
    tL2CA_ECHO_RSP_CB *p_cb = p_lcb->p_echo_rsp_cb;
    p_lcb->p_echo_rsp_cb = NULL;
    (*p_cb)(L2CAP_PING_RESULT_NO_LINK);
  }
}

// Address and transport must both match, because one peer can have a classic and an LE link at the
// same time, each with its own block. bdcmp gives 0 for equal addresses, hence the negation.
tL2C_LCB *l2cu_find_lcb_by_bd_addr(BD_ADDR p_bd_addr, tBT_TRANSPORT transport) {
  tL2C_LCB *p_lcb = &l2cb.lcb_pool[0];
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++, p_lcb++)
    if (p_lcb->in_use && p_lcb->transport == transport && !bdcmp(p_lcb->remote_bd_addr, p_bd_addr))
      return p_lcb;
  return NULL;
}

// Blocks without a connection hold 0xFFFF, so a search for that value finds the first link still
// waiting for its handle, not a connected one.
tL2C_LCB *l2cu_find_lcb_by_handle(UINT16 handle) {
  tL2C_LCB *p_lcb = &l2cb.lcb_pool[0];
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++, p_lcb++)
    if (p_lcb->in_use && p_lcb->handle == handle)
      return p_lcb;
  return NULL;
}

tL2C_LCB *l2cu_find_lcb_by_state(tL2C_LINK_STATE state) {
  tL2C_LCB *p_lcb = &l2cb.lcb_pool[0];
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++, p_lcb++)
    if (p_lcb->in_use && p_lcb->link_state == state)
      return p_lcb;
  return NULL;
}

// Tells whether some link is on its way out. A link with no dynamic channel counts as such
// whatever its state, and so does one whose sole channel waits for a disconnect response. With two
// channels queued, first and last differ and the channel states are not considered.
BOOLEAN l2cu_lcb_disconnecting(void) {
  tL2C_LCB *p_lcb = &l2cb.lcb_pool[0];
  for (int i = 0; i < MAX_L2CAP_LINKS; i++, p_lcb++) {
    if (!p_lcb->in_use)
      continue;
    tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb;
    if (p_ccb == NULL || p_lcb->link_state == LST_DISCONNECTING)
      return TRUE;
    if (p_ccb == p_lcb->ccb_queue.p_last_ccb && p_ccb->in_use &&
        (p_ccb->chnl_state == CST_W4_L2CAP_DISCONNECT_RSP ||
         p_ccb->chnl_state == CST_W4_L2CA_DISCONNECT_RSP))
      return TRUE;
  }
  return FALSE;
}

// Counts the links with high ACL priority; l2cu_create_conn_after_switch allows a role switch for
// bonding on a busy device just when this is 0.
UINT8 l2cu_get_num_hi_priority(void) {
  UINT8 no_hi = 0;
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++)
    if (l2cb.lcb_pool[xx].in_use && l2cb.lcb_pool[xx].acl_priority == L2CAP_PRIORITY_HIGH)
      no_hi++;
  return no_hi;
}

UINT8 l2cu_get_conn_role(void) {
  return l2cb.desire_role;
}

/* ---------------------------------------------------------------- channel blocks */

/* Gives a channel block the defaults of a new channel. */
static void l2cu_init_ccb_defaults(tL2C_CCB *p_ccb) {
  // The link and the local CID are not touched here; the two callers set them. Marking the block
  // as in use matters for the order in l2cu_allocate_ccb, as l2cu_enqueue_ccb refuses a block
  // without the mark.
  p_ccb->in_use = TRUE;
  p_ccb->chnl_state = CST_CLOSED;
  p_ccb->p_rcb = NULL;
  p_ccb->local_id = 0;
  p_ccb->remote_id = 0;
  p_ccb->remote_cid = 0;
  p_ccb->ccb_priority = L2CAP_CHNL_PRIORITY_LOW;
  memset(&p_ccb->our_cfg, 0, sizeof(tL2CAP_CFG_INFO));
  p_ccb->our_cfg.mtu = L2CAP_DEFAULT_MTU;
  p_ccb->our_cfg.qos.service_type = 1;
  p_ccb->our_cfg.qos.latency = 0xFFFFFFFF;
  p_ccb->our_cfg.qos.delay_variation = 0xFFFFFFFF;
  p_ccb->our_cfg.flush_to = L2CAP_DEFAULT_FLUSH_TO;
  // The peer's configuration starts as a copy of ours, so this must follow the lines that fill
  // our_cfg. Values the peer never sends then keep these defaults.
  p_ccb->peer_cfg = p_ccb->our_cfg;
  p_ccb->peer_cfg_bits = 0;
  p_ccb->bypass_fcs = 0;
  p_ccb->flags = 0;
  p_ccb->ertm_info.preferred_mode = L2CAP_FCR_BASIC_MODE;
  p_ccb->ertm_info.allowed_modes = L2CAP_FCR_CHAN_OPT_BASIC;
  p_ccb->ertm_info.user_rx_pool_id = L2CAP_DEFAULT_POOL_ID;
  p_ccb->ertm_info.user_tx_pool_id = L2CAP_DEFAULT_POOL_ID;
  p_ccb->ertm_info.fcr_rx_pool_id = L2CAP_DEFAULT_POOL_ID;
  p_ccb->ertm_info.fcr_tx_pool_id = L2CAP_DEFAULT_POOL_ID;
  p_ccb->max_rx_mtu = L2CAP_MTU_SIZE;
  // The largest payload per segment is the pool's buffer size less 32 bytes: with buffers of 1024
  // bytes it would be 992.
  p_ccb->tx_mps = (UINT16)(GKI_get_pool_bufsize(L2CAP_DEFAULT_POOL_ID) - 32);
  p_ccb->fcr_cfg_tries = 2;
  p_ccb->peer_cfg_already_rejected = FALSE;
  p_ccb->out_cfg_fcr_present = FALSE;
  GKI_init_q(&p_ccb->xmit_hold_q);
  p_ccb->cong_sent = FALSE;
  p_ccb->sw_cong_sent = FALSE;
  // With a quota of 2, l2cu_check_channel_congestion reports congestion when a third packet is
  // queued and its end when the queue is down to 1.
  p_ccb->buff_quota = 2;
  p_ccb->tx_data_rate = L2CAP_CHNL_DATA_RATE_LOW;
  p_ccb->rx_data_rate = L2CAP_CHNL_DATA_RATE_LOW;
  p_ccb->is_flushable = FALSE;
  p_ccb->switched = FALSE;
  p_ccb->config_done = 0;
  p_ccb->fixed_chnl_idle_tout = 0;
  memset(&p_ccb->fcrb, 0, sizeof(tL2C_FCRB));
  p_ccb->timer_entry.param = (uintptr_t)p_ccb;
  p_ccb->timer_entry.in_use = 0;
  // The two timer parameters are inside fcrb, so they have to be set after the memset above or
  // they would be zero when a timer fires.
  p_ccb->fcrb.ack_timer.param = (uintptr_t)p_ccb;
  p_ccb->fcrb.mon_retrans_timer.param = (uintptr_t)p_ccb;
  btu_stop_timer(&p_ccb->timer_entry);
}

/* Takes the block at the head of the free list. */
static tL2C_CCB *l2cu_take_free_ccb(void) {
  // The free list is linked through p_next_ccb, the same field that links a channel into its
  // link's queue. A block is therefore on one of the two lists at a time, and both links are
  // cleared before the block is handed out.
  tL2C_CCB *p_ccb = l2cb.p_free_ccb_first;
  if (p_ccb == NULL)
    return NULL;
  l2cb.p_free_ccb_first = p_ccb->p_next_ccb;
  // When the last free block goes, the tail is cleared along with the head; l2cu_release_ccb
  // treats an empty head as the sign to set both.
  if (l2cb.p_free_ccb_first == NULL)
    l2cb.p_free_ccb_last = NULL;
  p_ccb->p_next_ccb = NULL;
  p_ccb->p_prev_ccb = NULL;
  return p_ccb;
}

// Makes a dynamic channel and queues it on the link by priority. A null link is allowed: the
// channel then exists without being queued. NULL is returned when the free list is empty.
tL2C_CCB *l2cu_allocate_ccb(tL2C_LCB *p_lcb, UINT16 cid) {
  L2CAP_TRACE_DEBUG("l2cu_allocate_ccb: cid 0x%04x", cid);
  tL2C_CCB *p_ccb = l2cu_take_free_ccb();
  if (p_ccb == NULL)
    return NULL;
  // The local CID is the block's place in the pool added to the base, so the block at index 3 gets
  // base + 3. l2cu_find_ccb_by_cid reverses this to find the block without a search.
  p_ccb->local_cid = (UINT16)(L2CAP_BASE_APPL_CID + (p_ccb - l2cb.ccb_pool));
  p_ccb->p_lcb = p_lcb;
  l2cu_init_ccb_defaults(p_ccb);
  // Queueing comes after the defaults, because the queue is sorted by ccb_priority and rejects
  // blocks that are not marked as in use.
  if (p_lcb != NULL)
    l2cu_enqueue_ccb(p_ccb);
  l2c_link_adjust_chnl_allocation();
  return p_ccb;
}

/* The transport a fixed channel lives on: CIDs 4 to 6 on LE links, CID 7 on classic ones. */
tBT_TRANSPORT l2cu_fixed_chnl_transport(UINT16 fixed_cid) {
  return fixed_cid == L2CAP_LAST_FIXED_CHNL ? BT_TRANSPORT_BR_EDR : BT_TRANSPORT_LE;
}

// Gives a link its block for a fixed channel. Calling it again for the same channel returns TRUE
// and changes nothing, so p_fcr is then ignored. FALSE means that the CID is not a fixed one or
// that no block is free. The channel is kept in p_fixed_ccbs and not in the link's queue, so the
// link still counts as having no dynamic channel.
BOOLEAN l2cu_initialize_fixed_ccb(tL2C_LCB *p_lcb, UINT16 fixed_cid, tL2CAP_FCR_OPTS *p_fcr) {
  int idx = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  if (idx < 0 || idx >= L2CAP_NUM_FIXED_CHNLS)
    return FALSE;
  if (p_lcb->p_fixed_ccbs[idx] != NULL)
    return TRUE;
  tL2C_CCB *p_ccb = l2cu_take_free_ccb();
  if (p_ccb == NULL)
    return FALSE;
  p_ccb->p_lcb = NULL;
  l2cu_init_ccb_defaults(p_ccb);
  // The link's timer may be running as the idle timer, which would take the link down under the
  // new channel. It is stopped after the block is secured, so a failed call leaves it running.
  btu_stop_timer(&p_lcb->timer_entry);
  p_ccb->local_cid = fixed_cid;
  p_ccb->remote_cid = fixed_cid;
  if (p_fcr != NULL) {
    p_ccb->our_cfg.fcr.mode = p_fcr->mode;
    p_ccb->our_cfg.fcr.tx_win_sz = p_fcr->tx_win_sz;
    p_ccb->our_cfg.fcr.max_transmit = p_fcr->max_transmit;
    p_ccb->our_cfg.fcr.rtrans_tout = p_fcr->rtrans_tout;
    p_ccb->our_cfg.fcr.mon_tout = p_fcr->mon_tout;
    p_ccb->our_cfg.fcr.mps = p_fcr->mps;
    p_ccb->peer_cfg.fcr = p_ccb->our_cfg.fcr;
    // Acknowledgements may be held back for a third of the window, rounded down: a window of 10
    // gives 3, and a window of 2 gives 0.
    p_ccb->fcrb.max_held_acks = (UINT8)(p_fcr->tx_win_sz / 3);
  }
  p_lcb->p_fixed_ccbs[idx] = p_ccb;
  p_ccb->p_lcb = p_lcb;
  // On a link that is already up the channel opens at once. Otherwise it stays closed until
  // l2cu_process_fixed_chnl_resp opens it.
  if (p_lcb->link_state == LST_CONNECTED)
    p_ccb->chnl_state = CST_OPEN;
  p_ccb->fixed_chnl_idle_tout = l2cb.fixed_reg[idx].default_idle_tout;
  return TRUE;
}

// Returns a channel's block to the free list after cutting each tie to it: security, timers,
// queued packets, its registration's temporary security entry and the link's pointers. Releasing a
// block that is not in use does nothing. The application is not told; callers such as
// l2cu_disconnect_chnl do that.
void l2cu_release_ccb(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  tL2C_RCB *p_rcb = p_ccb->p_rcb;
  L2CAP_TRACE_DEBUG("l2cu_release_ccb: cid 0x%04x  in_use: %u", p_ccb->local_cid, p_ccb->in_use);
  if (!p_ccb->in_use)
    return;

  // A psm different from real_psm means that the registration goes by a local number while
  // real_psm is sent to the peer in the connection request. The security entry under that local
  // number is cleared together with the channel.
  if (p_rcb != NULL && p_rcb->psm != p_rcb->real_psm) {
    btm_sec_clr_service_by_psm(p_rcb->psm);
    if (p_lcb != NULL)
      btm_sec_clr_temp_auth_service(p_lcb->remote_bd_addr);
  }

  /* A security check still under way for the channel answers nobody: the block may serve the
   * next channel, whose own check must not be taken for this one's. */
  btm_sec_abandon_access_req(p_ccb);

  btu_stop_timer(&p_ccb->timer_entry);
  while (!GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q))
    GKI_freebuf(GKI_dequeue(&p_ccb->xmit_hold_q));
  l2c_fcr_cleanup(p_ccb);

  if (p_ccb->switched) {
    l2c_sync_remove_switched_ccb(p_ccb);
    if (p_lcb != NULL)
      p_lcb->transport_state = 0;
    p_ccb->switched = FALSE;
  }

  /* The link must not keep pointing at a block that goes back to the free list (and may serve
   * another link's channel next): neither as the channel it makes its next connection for nor
   * as a fixed channel. */
  if (p_lcb != NULL && p_lcb->p_pending_ccb == p_ccb)
    p_lcb->p_pending_ccb = NULL;
  if (p_lcb != NULL &&
      (p_ccb->local_cid >= L2CAP_BASE_APPL_CID || p_ccb->local_cid == L2CAP_CONNECTIONLESS_CID)) {
    // The unlinking needs in_use and ccb_priority as they were, so it happens before the block is
    // marked free and before p_next_ccb is reused for the free list.
    l2cu_dequeue_ccb(p_ccb);
    p_ccb->p_lcb = NULL;
  } else if (p_lcb != NULL && p_ccb->local_cid >= L2CAP_FIRST_FIXED_CHNL &&
             p_ccb->local_cid <= L2CAP_LAST_FIXED_CHNL) {
    int idx = p_ccb->local_cid - L2CAP_FIRST_FIXED_CHNL;
    // The slot is cleared just when it still points here; l2cu_process_fixed_disc_cback and
    // l2cu_process_fixed_chnl_resp empty it themselves before releasing the block.
    if (p_lcb->p_fixed_ccbs[idx] == p_ccb)
      p_lcb->p_fixed_ccbs[idx] = NULL;
  }

  /* Released blocks go to the tail: blocks are reused in release order. */
  p_ccb->p_next_ccb = NULL;
  p_ccb->p_prev_ccb = NULL;
  if (l2cb.p_free_ccb_first == NULL) {
    l2cb.p_free_ccb_first = p_ccb;
    l2cb.p_free_ccb_last = p_ccb;
  } else {
    l2cb.p_free_ccb_last->p_next_ccb = p_ccb;
    l2cb.p_free_ccb_last = p_ccb;
  }
  p_ccb->in_use = FALSE;
  p_ccb->chnl_state = CST_CLOSED;

  // Runs when the block is already free. A live link that has lost its last dynamic channel goes
  // to the idle handling, which may disconnect it right away; otherwise the remaining channels
  // share the buffers anew. An LE link still being connected counts as live here. l2cu_release_lcb
  // avoids this part by clearing in_use first.
  if (p_lcb != NULL && p_lcb->in_use &&
      (p_lcb->link_state == LST_CONNECTED ||
       (p_lcb->link_state == LST_CONNECTING && p_lcb->transport == BT_TRANSPORT_LE))) {
    if (p_lcb->ccb_queue.p_first_ccb == NULL)
      l2cu_no_dynamic_ccbs(p_lcb);
    else
      l2c_link_adjust_chnl_allocation();
  }
}

// Ends a dynamic channel from our side without waiting for the peer's response. CIDs below the
// dynamic range are refused, since fixed and connectionless channels have no disconnect request.
void l2cu_disconnect_chnl(tL2C_CCB *p_ccb) {
  UINT16 local_cid = p_ccb->local_cid;
  if (local_cid < L2CAP_BASE_APPL_CID) {
    L2CAP_TRACE_WARNING("L2CAP - disconnect_chnl CID: 0x%04x Ignored", local_cid);
    return;
  }
  L2CAP_TRACE_WARNING("L2CAP - disconnect_chnl CID: 0x%04x", local_cid);
  // The callback is fetched and the CID saved before the release, because afterwards the block is
  // on the free list and may serve another channel. The request must go out before the release as
  // well, as it needs the link and the remote CID.
  tL2CA_DISCONNECT_IND_CB *p_disc_cb =
      p_ccb->p_rcb != NULL ? p_ccb->p_rcb->api.pL2CA_DisconnectInd_Cb : NULL;
  l2cu_send_peer_disc_req(p_ccb);
  l2cu_release_ccb(p_ccb);
  if (p_disc_cb != NULL)
    (*p_disc_cb)(local_cid, FALSE);
}

// Dynamic CIDs are turned straight into a pool index: base + 5 looks at block 5. There a null link
// matches a channel on any link. Lower CIDs repeat on each link, so they are searched for and the
// link has to match exactly.
tL2C_CCB *l2cu_find_ccb_by_cid(tL2C_LCB *p_lcb, UINT16 local_cid) {
  if (local_cid >= L2CAP_BASE_APPL_CID) {
    UINT16 idx = (UINT16)(local_cid - L2CAP_BASE_APPL_CID);
    if (idx >= MAX_L2CAP_CHANNELS)
      return NULL;
    tL2C_CCB *p_ccb = &l2cb.ccb_pool[idx];
    /* The block at that place may serve a fixed channel, which has a CID of its own. */
    if (!p_ccb->in_use || p_ccb->local_cid != local_cid || (p_lcb != NULL && p_lcb != p_ccb->p_lcb))
      return NULL;
    return p_ccb;
  }
  for (int xx = 0; xx < MAX_L2CAP_CHANNELS; xx++) {
    tL2C_CCB *p_ccb = &l2cb.ccb_pool[xx];
    if (p_ccb->in_use && p_ccb->local_cid == local_cid && p_ccb->p_lcb == p_lcb)
      return p_ccb;
  }
  return NULL;
}

// Searches the link's dynamic channels; fixed channels are not in this queue and are not found.
// The remote CID is chosen by the peer and has a meaning on its own link alone, so a link is
// required.
tL2C_CCB *l2cu_find_ccb_by_remote_cid(tL2C_LCB *p_lcb, UINT16 remote_cid) {
  if (p_lcb == NULL)
    return NULL;
  for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb; p_ccb; p_ccb = p_ccb->p_next_ccb)
    if (p_ccb->in_use && p_ccb->remote_cid == remote_cid)
      return p_ccb;
  return NULL;
}

/* ---------------------------------------------------------------- registrations */

tL2C_RCB *l2cu_allocate_rcb(UINT16 psm) {
  // Takes the first free registration and sets its PSM; whether that PSM is registered already is
  // not looked at. real_psm is left to the caller, though l2cu_send_peer_connect_req sends that
  // field.
  tL2C_RCB *p_rcb = &l2cb.rcb_pool[0];
  for (int xx = 0; xx < MAX_L2CAP_CLIENTS; xx++, p_rcb++) {
    if (!p_rcb->in_use) {
      p_rcb->in_use = TRUE;
      p_rcb->psm = psm;
      p_rcb->ucd.state = 0;
      return p_rcb;
    }
  }
  return NULL;
}

void l2cu_release_rcb(tL2C_RCB *p_rcb) {
  p_rcb->in_use = FALSE;
  p_rcb->psm = 0;
}

tL2C_RCB *l2cu_find_rcb_by_psm(UINT16 psm) {
  tL2C_RCB *p_rcb = &l2cb.rcb_pool[0];
  for (int xx = 0; xx < MAX_L2CAP_CLIENTS; xx++, p_rcb++)
    if (p_rcb->in_use && p_rcb->psm == psm)
      return p_rcb;
  return NULL;
}

/* ---------------------------------------------------------------- link helpers */

BOOLEAN l2cu_create_conn(tL2C_LCB *p_lcb, tBT_TRANSPORT transport) {
  UINT8 dev_type = 0, addr_type = 0;
  BTM_ReadDevInfo(p_lcb->remote_bd_addr, &dev_type, &addr_type);

  if (transport == BT_TRANSPORT_LE) {
    // LE needs both sides: the host support bit in our own features and the LE bit in the device
    // type stored for the peer. On this failure the block is not released.
    if (!HCI_LE_HOST_SUPPORTED(btm_cb.devcb.local_lmp_features[1]) ||
        !(dev_type & BT_DEVICE_TYPE_BLE)) {
      L2CAP_TRACE_WARNING("unsuppoted transport, l2cu_create_conn failed.");
      return FALSE;
    }
    p_lcb->transport = BT_TRANSPORT_LE;
    p_lcb->ble_addr_type = addr_type;
    return l2cble_create_conn(p_lcb);
  }

  /* Being slave on another link: ask to become master there first. */
  tL2C_LCB *p_lcb_cur = &l2cb.lcb_pool[0];
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++, p_lcb_cur++) {
    if (p_lcb_cur == p_lcb || !p_lcb_cur->in_use)
      continue;
    if (p_lcb_cur->link_role != HCI_ROLE_SLAVE)
      continue;
    BOOLEAN is_sco_active = btm_is_sco_active_by_bdaddr(p_lcb_cur->remote_bd_addr);
    L2CAP_TRACE_API("l2cu_create_conn - btm_is_sco_active_by_bdaddr() is_sco_active = %s",
                    is_sco_active ? "TRUE" : "FALSE");
    // Links that carry SCO audio are left in their role, and the search goes on with the next
    // link.
    if (is_sco_active)
      continue;
    if (!HCI_SWITCH_SUPPORTED(btm_cb.devcb.local_lmp_features[0]))
      continue;
    // The new link is put into the waiting state before the switch is requested. If the request
    // does not start, the loop tries the next link, and when none starts the state is overwritten
    // with LST_CONNECTING below.
    p_lcb->link_state = LST_CONNECTING_WAIT_SWITCH;
    p_lcb->link_role = HCI_ROLE_MASTER;
    if (BTM_SwitchRole(p_lcb_cur->remote_bd_addr, HCI_ROLE_MASTER, NULL) == BTM_CMD_STARTED) {
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_ROLE_SWITCH_TOUT);
      return TRUE;
    }
  }
  p_lcb->link_state = LST_CONNECTING;
  return l2cu_create_conn_after_switch(p_lcb);
}

// Sends the classic connection request. On FALSE the block may already have been released, as in
// the failure branch near the end, so a caller must not use it any more.
BOOLEAN l2cu_create_conn_after_switch(tL2C_LCB *p_lcb) {
  UINT8 allow_switch = HCI_CR_CONN_NOT_ALLOW_SWITCH;
  UINT16 num_acl = BTM_GetNumAclLinks();
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(p_lcb->remote_bd_addr);
  UINT8 no_hi_prio_chs = l2cu_get_num_hi_priority();
  L2CAP_TRACE_DEBUG("l2cu_create_conn_after_switch :%d num_acl:%d no_hi: %d is_bonding:%d",
                    l2cb.disallow_switch, num_acl, no_hi_prio_chs, p_lcb->is_bonding);
  BOOLEAN local_switch = HCI_SWITCH_SUPPORTED(btm_cb.devcb.local_lmp_features[0]);
  // Two cases allow the peer to switch roles: fewer than 3 ACL links with switching not
  // disallowed, or bonding with no high-priority link. With 2 links it is allowed, with 3 just for
  // bonding. Either way our own controller must support the switch.
  if ((!l2cb.disallow_switch && num_acl < 3) || (p_lcb->is_bonding && no_hi_prio_chs == 0))
    allow_switch = local_switch ? HCI_CR_CONN_ALLOW_SWITCH : HCI_CR_CONN_NOT_ALLOW_SWITCH;

  p_lcb->link_state = LST_CONNECTING;

  UINT8 page_scan_rep_mode = 1, page_scan_mode = 0;
  // The clock offset remembered in the device record is the fallback. A result in the inquiry
  // database replaces it, together with the page scan values, and is marked as valid.
  UINT16 clock_offset = p_dev_rec != NULL ? p_dev_rec->clock_offset : 0;
  tBTM_INQ_INFO *p_inq_info = BTM_InqDbRead(p_lcb->remote_bd_addr);
  if (p_inq_info != NULL) {
    page_scan_rep_mode = p_inq_info->results.page_scan_rep_mode;
    page_scan_mode = p_inq_info->results.page_scan_mode;
    clock_offset = (UINT16)(p_inq_info->results.clock_offset | BTM_CLOCK_OFFSET_VALID);
  }

  if (p_dev_rec != NULL && btu_cb.p_vs_evt_hdlr != NULL) {
    BD_ADDR bda;
    bdcpy(bda, p_lcb->remote_bd_addr);
    /* The hook takes the connection over; when its fast connection could not start it has
     * released the block, and the caller must not go on using it. */
    if (btu_cb.p_vs_evt_hdlr(L2C_VS_CONN_EVT, bda) == 1)
      return p_lcb->in_use;
  }

  // Without a buffer for the command nothing would ever complete or time out for this link, so the
  // block is released here.
  if (!btsnd_hcic_create_conn(p_lcb->remote_bd_addr, btm_get_acl_packet_types(0xFFFF),
                              page_scan_rep_mode, page_scan_mode, clock_offset, allow_switch)) {
    L2CAP_TRACE_ERROR("L2CAP - no buffer for l2cu_create_conn");
    l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  btm_acl_update_busy_level(BTM_BLI_PAGE_EVT);
  // The connect timer starts once the command is out; it bounds the wait for an answer.
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
  return TRUE;
}

// The timeout is the longest of the link's own and those of its fixed channels, so the most
// demanding user keeps the link up. With 10 for the link and 30 for a fixed channel the result is
// 30; 0xFFFF, which means no timeout, beats everything. The LE signalling channel has no say.
UINT16 l2cu_idle_timeout(tL2C_LCB *p_lcb) {
  UINT16 timeout = p_lcb->idle_timeout;
  for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; xx++) {
    if (xx == L2CAP_BLE_SIGNALLING_CID - L2CAP_FIRST_FIXED_CHNL)
      continue;
    tL2C_CCB *p_fccb = p_lcb->p_fixed_ccbs[xx];
    if (p_fccb != NULL && p_fccb->fixed_chnl_idle_tout > timeout) {
      timeout = p_fccb->fixed_chnl_idle_tout;
      L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() cid 0x%04x tout is %d", p_fccb->local_cid, timeout);
    }
  }
  return timeout;
}

// Covers the link's own queue and the fixed channels, counting sent segments that wait in a
// retransmission queue. Packets held by dynamic channels are not looked at.
BOOLEAN l2cu_link_has_queued_data(tL2C_LCB *p_lcb) {
  if (!GKI_IS_QUEUE_EMPTY(&p_lcb->link_xmit_data_q))
    return TRUE;
  for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; xx++) {
    tL2C_CCB *p_fccb = p_lcb->p_fixed_ccbs[xx];
    if (p_fccb != NULL &&
        (!GKI_IS_QUEUE_EMPTY(&p_fccb->xmit_hold_q) || !GKI_IS_QUEUE_EMPTY(&p_fccb->fcrb.retrans_q)))
      return TRUE;
  }
  return FALSE;
}

// Decides what happens to a link without dynamic channels: stay up while bonding, disconnect now,
// run the idle timer, or stay up with no timer. l2cu_release_ccb calls it when the last dynamic
// channel is gone.
void l2cu_no_dynamic_ccbs(tL2C_LCB *p_lcb) {
  UINT16 timeout = l2cu_idle_timeout(p_lcb);

  if (p_lcb->is_bonding)
    return;

  // A timeout of 0 asks for an immediate disconnect. A suspended link is disconnected too,
  // whatever its timeout.
  if (timeout == 0 || p_lcb->link_state == LST_SUSPENDED) {
    L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() IDLE timer 0, disconnecting link");
    tBTM_STATUS rc = btm_sec_disconnect(p_lcb->handle, HCI_ERR_PEER_USER);
    if (rc == BTM_CMD_STARTED) {
      l2cu_process_fixed_disc_cback(p_lcb);
      p_lcb->link_state = LST_DISCONNECTING;
      timeout = L2CAP_LINK_DISCONNECT_TOUT;
    } else if (rc == BTM_SUCCESS) {
      l2cu_process_fixed_disc_cback(p_lcb);
      p_lcb->link_state = LST_DISCONNECTING;
      // The disconnect has been dealt with at once, so no timer has to watch over it, unlike the
      // started case, which gets the disconnect timeout.
      btu_stop_timer(&p_lcb->timer_entry);
      return;
    } else {
      // The disconnect could not be started. The link keeps its state, and the timer runs for two
      // seconds so that the matter is taken up again.
      timeout = BT_1SEC_TIMEOUT * 2;
    }
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, timeout);
    return;
  }
  // 0xFFFF means that the link may stay idle forever, so a timer left from before must be stopped
  // too.
  if (timeout == 0xFFFF) {
    btu_stop_timer(&p_lcb->timer_entry);
    return;
  }
  L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() starting IDLE timeout: %d", timeout);
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, timeout);
}

// Ends the bonding phase of a link. TRUE means that nothing is left for the caller to do: the link
// is unknown, or a timer now looks after it. FALSE means that channels use the link or that its
// state is not one handled here.
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL)
    return TRUE;
  p_lcb->is_bonding = FALSE;
  if (p_lcb->ccb_queue.p_first_ccb != NULL)
    return FALSE;
  if (p_lcb->link_state != LST_CONNECTING && p_lcb->link_state != LST_CONNECTED &&
      p_lcb->link_state != LST_DISCONNECTING)
    return FALSE;
  UINT16 timeout;
  // A link that may idle gets the bonding timeout in place of its own. With an idle timeout of 0
  // the disconnect is sent now, and if the command cannot be sent the timer retries after two
  // seconds.
  if (p_lcb->idle_timeout != 0) {
    timeout = L2CAP_BONDING_TIMEOUT;
  } else if (btsnd_hcic_disconnect(p_lcb->handle, HCI_ERR_PEER_USER)) {
    p_lcb->link_state = LST_DISCONNECTING;
    timeout = L2CAP_LINK_DISCONNECT_TOUT;
  } else {
    timeout = BT_1SEC_TIMEOUT * 2;
  }
  L2CAP_TRACE_DEBUG("l2cu_start_post_bond_timer tout: %d", timeout);
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, timeout);
  return TRUE;
}

// Gives channels whose security check was put off a new try. With an address it does so on that
// peer's classic link; with NULL on the links in use of either transport. The retry event goes to
// each queued channel, whatever its state.
void l2cu_resubmit_pending_sec_req(BD_ADDR p_bda) {
  if (p_bda != NULL) {
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bda, BT_TRANSPORT_BR_EDR);
    if (p_lcb == NULL) {
      L2CAP_TRACE_WARNING("l2cu_resubmit_pending_sec_req - unknown BD_ADDR");
      return;
    }
    for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
      // The next pointer is read before the event, because the state machine may release the
      // channel and p_next_ccb would then lead into the free list.
      p_next = p_ccb->p_next_ccb;
      l2c_csm_execute(p_ccb, CEV_SEC_RETRY, NULL);
    }
    return;
  }
  tL2C_LCB *p_lcb = &l2cb.lcb_pool[0];
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++, p_lcb++) {
    if (!p_lcb->in_use)
      continue;
    for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
      p_next = p_ccb->p_next_ccb;
      l2c_csm_execute(p_ccb, CEV_SEC_RETRY, NULL);
    }
  }
}

// Ends the links that have a handle as if the controller had reported their disconnection, with
// reason 0xFF from the cast of -1. Blocks still at 0xFFFF are left alone.
void l2cu_device_reset(void) {
  tL2C_LCB *p_lcb = &l2cb.lcb_pool[0];
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++, p_lcb++)
    if (p_lcb->in_use && p_lcb->handle != 0xFFFF)
      l2c_link_hci_disc_comp(p_lcb->handle, (UINT8)-1);
  l2cb.is_ble_connecting = FALSE;
}

// Reports to the registered fixed channels whether the peer has them. Bit n of the mask stands for
// CID n, so index 0, which is CID 4, is tested with 0x10. Channels without a connection callback
// are skipped, and their blocks stay as they are.
void l2cu_process_fixed_chnl_resp(tL2C_LCB *p_lcb) {
  int first, last;
  if (p_lcb->transport == BT_TRANSPORT_BR_EDR) {
    /* Only the signalling and connectionless channels exist over BR/EDR here. */
    p_lcb->peer_chnl_mask[0] &= 0x06;
    // On classic links just one index is looked at. Its bit was cleared by the mask above, so its
    // user is told FALSE with the link's disconnect reason and a block made for it is released.
    first = L2CAP_SMP_BR_CID - L2CAP_FIRST_FIXED_CHNL;
    last = first;
  } else {
    p_lcb->peer_chnl_mask[0] = l2cb.l2c_ble_fixed_chnls_mask;
    first = 0;
    last = L2CAP_SMP_CID - L2CAP_FIRST_FIXED_CHNL;
  }
  for (int xx = first; xx <= last; xx++) {
    tL2CA_FIXED_CHNL_CB *p_cb = l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb;
    if (p_cb == NULL)
      continue;
    if (p_lcb->peer_chnl_mask[0] & (1 << (xx + L2CAP_FIRST_FIXED_CHNL))) {
      if (p_lcb->p_fixed_ccbs[xx] != NULL)
        p_lcb->p_fixed_ccbs[xx]->chnl_state = CST_OPEN;
      (*p_cb)(p_lcb->remote_bd_addr, TRUE, 0, p_lcb->transport);
    } else {
      (*p_cb)(p_lcb->remote_bd_addr, FALSE, p_lcb->disc_reason, p_lcb->transport);
      if (p_lcb->p_fixed_ccbs[xx] != NULL) {
        tL2C_CCB *p_fccb = p_lcb->p_fixed_ccbs[xx];
        // The slot is emptied before the release, so nothing that the release sets off can reach
        // the block through the link.
        p_lcb->p_fixed_ccbs[xx] = NULL;
        l2cu_release_ccb(p_fccb);
      }
    }
  }
}

// Tells the fixed channels' users that the link is gone and releases their blocks. A user is told
// if a block existed, or if the peer's mask showed the channel without one.
void l2cu_process_fixed_disc_cback(tL2C_LCB *p_lcb) {
  // The mask is copied before an LE link's is cleared. This pass still sees which channels the
  // peer had, while a second call for the same link finds 0 and does not report channels without a
  // block again.
  UINT8 peer_channel_mask = p_lcb->peer_chnl_mask[0];
  if (p_lcb->transport == BT_TRANSPORT_LE)
    p_lcb->peer_chnl_mask[0] = 0;
  for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; xx++) {
    tL2CA_FIXED_CHNL_CB *p_cb = l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb;
    tL2C_CCB *p_fccb = p_lcb->p_fixed_ccbs[xx];
    // The channel for which the link is to be connected again is spared: it keeps its block and
    // slot, and its user hears nothing here.
    if (p_fccb != NULL && p_fccb != p_lcb->p_pending_ccb) {
      p_lcb->p_fixed_ccbs[xx] = NULL;
      l2cu_release_ccb(p_fccb);
      if (p_cb != NULL)
        (*p_cb)(p_lcb->remote_bd_addr, FALSE, p_lcb->disc_reason, p_lcb->transport);
    } else if (p_fccb == NULL && (peer_channel_mask & (1 << (xx + L2CAP_FIRST_FIXED_CHNL))) &&
               p_cb != NULL) {
      (*p_cb)(p_lcb->remote_bd_addr, FALSE, p_lcb->disc_reason, p_lcb->transport);
    }
  }
}

/* ---------------------------------------------------------------- signalling builders */

void l2cu_adj_id(tL2C_LCB *p_lcb, UINT8 adj_mask) {
  // Corrects an identifier that has become 0, when the caller's mask asks for it; other
  // identifiers are left alone.
  if ((adj_mask & 0x02) && p_lcb->id == 0)
    p_lcb->id++;
}

/* The identifier of our next request on the link: 0 is never used. */
static UINT8 l2cu_next_id(tL2C_LCB *p_lcb) {
  // The identifier is advanced before use and skips 0 on the wrap: after 254 comes 255, then 1.
  // Each request takes a new one, while responses repeat the peer's identifier instead.
  p_lcb->id++;
  if (p_lcb->id == 0)
    p_lcb->id = 1;
  return p_lcb->id;
}

/* Writes the HCI, L2CAP and command headers of a signalling PDU with `len` data bytes. */
static void l2cu_write_header(tL2C_LCB *p_lcb, BT_HDR *p_buf, UINT16 len, UINT8 cmd, UINT8 id) {
  // Three lengths are nested here, each leaving out its own header. For 4 data bytes the command
  // length is 4, the L2CAP length 8 and the HCI length 12, and the buffer holds 16 bytes in all.
  p_buf->offset = L2CAP_SEND_CMD_OFFSET;
  p_buf->len = (UINT16)(len + L2CAP_CMD_BUF_HDR_LEN);
  p_buf->layer_specific = 0;
  UINT8 *p = (UINT8 *)(p_buf + 1) + L2CAP_SEND_CMD_OFFSET;
  // The packet boundary flag shares the 16-bit field with the connection handle. Signalling takes
  // the non-flushable value, which l2cu_set_non_flushable_pbf has set to match the controller.
  UINT16 hdl = (UINT16)(p_lcb->handle | l2cb.non_flushable_pbf);
  UINT16_TO_STREAM(p, hdl);
  UINT16_TO_STREAM(p, len + L2CAP_CMD_BUF_HDR_LEN - HCI_DATA_PREAMBLE_SIZE);
  UINT16_TO_STREAM(p, len + L2CAP_CMD_OVERHEAD);
  UINT16_TO_STREAM(
      p, p_lcb->transport == BT_TRANSPORT_LE ? L2CAP_BLE_SIGNALLING_CID : L2CAP_SIGNALLING_CID);
  UINT8_TO_STREAM(p, cmd);
  UINT8_TO_STREAM(p, id);
  UINT16_TO_STREAM(p, len);
}

// Gets a buffer from the command pool and writes the headers for `len` bytes, which the caller
// must then write in full at l2cu_cmd_data. The caller owns the buffer until it passes it on to
// l2c_link_check_send_pkts. NULL means too much data or an empty pool.
BT_HDR *l2cu_build_header(tL2C_LCB *p_lcb, UINT16 len, UINT8 cmd, UINT8 id) {
  // The sum is made in 32 bits so that a `len` near 65535 cannot wrap around and pass the test.
  if ((UINT32)len + L2CAP_CMD_BUF_HDR_LEN + BT_HDR_SIZE > GKI_get_pool_bufsize(L2CAP_CMD_POOL_ID)) {
    L2CAP_TRACE_ERROR("l2cu_build_header - no buffer");
    return NULL;
  }
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(L2CAP_CMD_POOL_ID);
  if (p_buf == NULL) {
    L2CAP_TRACE_ERROR("l2cu_build_header - no buffer");
    return NULL;
  }
  l2cu_write_header(p_lcb, p_buf, len, cmd, id);
  return p_buf;
}

/* Start of the command data of a buffer made by l2cu_build_header. */
UINT8 *l2cu_cmd_data(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + L2CAP_SEND_CMD_OFFSET + L2CAP_CMD_BUF_HDR_LEN;
}

// The reason decides the parameters: p1 for an exceeded MTU, p1 and p2 for an invalid CID, neither
// for other reasons. The data lengths are then 4, 6 and 2 bytes. rem_id is the identifier of the
// command being rejected.
void l2cu_send_peer_cmd_reject(tL2C_LCB *p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2) {
  UINT16 param_len = 0;
  if (reason == L2CAP_CMD_REJ_MTU_EXCEEDED)
    param_len = 2;
  else if (reason == L2CAP_CMD_REJ_INVALID_CID)
    param_len = 4;
  BT_HDR *p_buf = l2cu_build_header(p_lcb, (UINT16)(2 + param_len), L2CAP_CMD_REJECT, rem_id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer cmd_rej");
    return;
  }
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, reason);
  if (param_len >= 2)
    UINT16_TO_STREAM(p, p1);
  if (param_len >= 4)
    UINT16_TO_STREAM(p, p2);
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

void l2cu_send_peer_connect_req(tL2C_CCB *p_ccb) {
  // The identifier is kept in the channel, where the answer can be matched with it. It is used up
  // even if no buffer can be had.
  p_ccb->local_id = l2cu_next_id(p_ccb->p_lcb);
  BT_HDR *p_buf = l2cu_build_header(p_ccb->p_lcb, 4, L2CAP_CMD_CONN_REQ, p_ccb->local_id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, p_ccb->p_rcb->real_psm);
  UINT16_TO_STREAM(p, p_ccb->local_cid);
  l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, p_buf);
}

void l2cu_send_peer_connect_rsp(tL2C_CCB *p_ccb, UINT16 result, UINT16 status) {
  if (result == L2CAP_CONN_PENDING) {
    /* A pending answer goes out once per channel. */
    if (p_ccb->flags & CCB_FLAG_SENT_PENDING)
      return;
    p_ccb->flags |= CCB_FLAG_SENT_PENDING;
  }
  // The answer carries the identifier of the peer's request, kept in remote_id, not one of ours.
  // Results other than pending skip the flag test, so the final answer can follow a pending one.
  BT_HDR *p_buf = l2cu_build_header(p_ccb->p_lcb, 8, L2CAP_CMD_CONN_RSP, p_ccb->remote_id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_rsp");
    return;
  }
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, p_ccb->local_cid);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, result);
  UINT16_TO_STREAM(p, status);
  l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, p_buf);
}

// Refuses a connection request for which there is no channel block. The identifier and remote CID
// therefore come as arguments, and 0 is sent as our CID and as the status.
void l2cu_reject_connection(tL2C_LCB *p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result) {
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 8, L2CAP_CMD_CONN_RSP, rem_id);
  if (p_buf == NULL)
    return;
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, 0);
  UINT16_TO_STREAM(p, remote_cid);
  UINT16_TO_STREAM(p, result);
  UINT16_TO_STREAM(p, 0);
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

/* Length of the options of a configuration as they are written. */
static UINT16 l2cu_cfg_options_len(const tL2CAP_CFG_INFO *p_cfg, BOOLEAN with_fcs) {
  // This must agree with l2cu_write_cfg_options option by option, with the same with_fcs, as the
  // result sizes the buffer that the other fills. MTU and FCS together take 4 + 3 = 7 bytes: two
  // header bytes each plus 2 and 1 of value.
  UINT16 len = 0;
  if (p_cfg->mtu_present)
    len += L2CAP_CFG_OPTION_OVERHEAD + L2CAP_CFG_MTU_OPTION_LEN;
  if (p_cfg->flush_to_present)
    len += L2CAP_CFG_OPTION_OVERHEAD + L2CAP_CFG_FLUSH_OPTION_LEN;
  if (p_cfg->qos_present)
    len += L2CAP_CFG_OPTION_OVERHEAD + L2CAP_CFG_QOS_OPTION_LEN;
  if (p_cfg->fcr_present)
    len += L2CAP_CFG_OPTION_OVERHEAD + L2CAP_CFG_FCR_OPTION_LEN;
  if (with_fcs && p_cfg->fcs_present)
    len += L2CAP_CFG_OPTION_OVERHEAD + L2CAP_CFG_FCS_OPTION_LEN;
  if (p_cfg->ext_flow_spec_present)
    len += L2CAP_CFG_OPTION_OVERHEAD + L2CAP_CFG_EXT_FLOW_OPTION_LEN;
  return len;
}

/* Writes the options; the retransmission timeouts come from `p_tout` when given. */
static void l2cu_write_cfg_options(UINT8 *p, const tL2CAP_CFG_INFO *p_cfg, BOOLEAN with_fcs,
                                   const tL2CAP_FCR_OPTS *p_tout) {
  // Each option goes out as type, length and value, and just when its present flag is set. The
  // function does not know the buffer's size; it relies on the caller having reserved what
  // l2cu_cfg_options_len gave.
  if (p_cfg->mtu_present) {
    UINT8_TO_STREAM(p, L2CAP_CFG_TYPE_MTU);
    UINT8_TO_STREAM(p, L2CAP_CFG_MTU_OPTION_LEN);
    UINT16_TO_STREAM(p, p_cfg->mtu);
  }
  if (p_cfg->flush_to_present) {
    UINT8_TO_STREAM(p, L2CAP_CFG_TYPE_FLUSH_TOUT);
    UINT8_TO_STREAM(p, L2CAP_CFG_FLUSH_OPTION_LEN);
    UINT16_TO_STREAM(p, p_cfg->flush_to);
  }
  if (p_cfg->qos_present) {
    UINT8_TO_STREAM(p, L2CAP_CFG_TYPE_QOS);
    UINT8_TO_STREAM(p, L2CAP_CFG_QOS_OPTION_LEN);
    UINT8_TO_STREAM(p, p_cfg->qos.qos_flags);
    UINT8_TO_STREAM(p, p_cfg->qos.service_type);
    UINT32_TO_STREAM(p, p_cfg->qos.token_rate);
    UINT32_TO_STREAM(p, p_cfg->qos.token_bucket_size);
    UINT32_TO_STREAM(p, p_cfg->qos.peak_bandwidth);
    UINT32_TO_STREAM(p, p_cfg->qos.latency);
    UINT32_TO_STREAM(p, p_cfg->qos.delay_variation);
  }
  if (p_cfg->fcr_present) {
    UINT8_TO_STREAM(p, L2CAP_CFG_TYPE_FCR);
    UINT8_TO_STREAM(p, L2CAP_CFG_FCR_OPTION_LEN);
    UINT8_TO_STREAM(p, p_cfg->fcr.mode);
    UINT8_TO_STREAM(p, p_cfg->fcr.tx_win_sz);
    UINT8_TO_STREAM(p, p_cfg->fcr.max_transmit);
    UINT16_TO_STREAM(p, p_tout ? p_tout->rtrans_tout : p_cfg->fcr.rtrans_tout);
    UINT16_TO_STREAM(p, p_tout ? p_tout->mon_tout : p_cfg->fcr.mon_tout);
    UINT16_TO_STREAM(p, p_cfg->fcr.mps);
  }
  if (with_fcs && p_cfg->fcs_present) {
    UINT8_TO_STREAM(p, L2CAP_CFG_TYPE_FCS);
    UINT8_TO_STREAM(p, L2CAP_CFG_FCS_OPTION_LEN);
    UINT8_TO_STREAM(p, p_cfg->fcs);
  }
  if (p_cfg->ext_flow_spec_present) {
    UINT8_TO_STREAM(p, L2CAP_CFG_TYPE_EXT_FLOW);
    UINT8_TO_STREAM(p, L2CAP_CFG_EXT_FLOW_OPTION_LEN);
    UINT8_TO_STREAM(p, p_cfg->ext_flow_spec.id);
    UINT8_TO_STREAM(p, p_cfg->ext_flow_spec.stype);
    UINT16_TO_STREAM(p, p_cfg->ext_flow_spec.max_sdu_size);
    UINT32_TO_STREAM(p, p_cfg->ext_flow_spec.sdu_inter_time);
    UINT32_TO_STREAM(p, p_cfg->ext_flow_spec.access_latency);
    UINT32_TO_STREAM(p, p_cfg->ext_flow_spec.flush_timeout);
  }
}

void l2cu_send_peer_config_req(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  p_ccb->local_id = l2cu_next_id(p_ccb->p_lcb);
  // The 4 bytes added to this for the header call hold the remote CID and the flags. The FCS
  // option is counted here and written below, so both calls pass TRUE.
  UINT16 cfg_len = l2cu_cfg_options_len(p_cfg, TRUE);
  BT_HDR *p_buf =
      l2cu_build_header(p_ccb->p_lcb, (UINT16)(4 + cfg_len), L2CAP_CMD_CONFIG_REQ, p_ccb->local_id);
  if (p_buf == NULL)
    return;
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, p_cfg->flags);
  l2cu_write_cfg_options(p, p_cfg, TRUE, NULL);
  l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, p_buf);
}

void l2cu_send_peer_config_rsp(tL2C_CCB *p_ccb, tL2CAP_CFG_INFO *p_cfg) {
  // A response has 6 fixed bytes: the CID, the flags and the result. The FCS option is left out in
  // both the length and the writing, and the timeouts in the retransmission option are our own,
  // not those in p_cfg.
  UINT16 cfg_len = l2cu_cfg_options_len(p_cfg, FALSE);
  BT_HDR *p_buf = l2cu_build_header(p_ccb->p_lcb, (UINT16)(6 + cfg_len), L2CAP_CMD_CONFIG_RSP,
                                    p_ccb->remote_id);
  if (p_buf == NULL)
    return;
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, p_cfg->flags);
  UINT16_TO_STREAM(p, p_cfg->result);
  l2cu_write_cfg_options(p, p_cfg, FALSE, &p_ccb->our_cfg.fcr);
  l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, p_buf);
}

// Answers a configuration request with the options that are not understood, copied from the
// request as they came. It builds its own headers, because the final size is known just after the
// walk through the options.
void l2cu_send_peer_config_rej(tL2C_CCB *p_ccb, UINT8 *p_data, UINT16 data_len, UINT16 rej_len) {
  L2CAP_TRACE_DEBUG("l2cu_send_peer_config_rej: data_len=%d, rej_len=%d", data_len, rej_len);
  if (rej_len > 65509) {
    L2CAP_TRACE_WARNING("L2CAP - cfg_rej pkt size exceeds buffer design max limit.");
    return;
  }
  UINT16 buf_len = (UINT16)(rej_len + 26);
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(buf_len + BT_HDR_SIZE));
  if (p_buf == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - no buffer for cfg_rej");
    return;
  }
  p_buf->offset = L2CAP_SEND_CMD_OFFSET;
  p_buf->layer_specific = 0;
  UINT8 *p_start = (UINT8 *)(p_buf + 1) + L2CAP_SEND_CMD_OFFSET;
  UINT8 *p = p_start;
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  UINT16 pbf = BTM_FEAT(btm_cb.devcb.local_lmp_features[0], 6, 6) ? L2CAP_NON_FLUSHABLE_PBF
                                                                  : L2CAP_FLUSHABLE_PBF;
  UINT16_TO_STREAM(p, p_lcb->handle | pbf);
  // The places of the three length fields are remembered and skipped; they are filled in when the
  // number of copied bytes is known.
  UINT8 *p_hci_len = p;
  p += 2;
  UINT8 *p_l2c_len = p;
  p += 2;
  UINT16_TO_STREAM(p, L2CAP_SIGNALLING_CID);
  UINT8_TO_STREAM(p, L2CAP_CMD_CONFIG_RSP);
  UINT8_TO_STREAM(p, p_ccb->remote_id);
  UINT8 *p_cmd_len = p;
  p += 2;
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, 0); /* flags */
  UINT16_TO_STREAM(p, L2CAP_CFG_UNKNOWN_OPTIONS);

  /* Copy the unknown, non-hint options, walking by the bytes actually left. */
  UINT16 copied = 0;
  UINT16 left = data_len;
  UINT8 *p_opt = p_data;
  // With the data 01 02 A0 02 30 01 05, the first option is a known type and is passed over,
  // leaving 3 bytes. The second has the unknown type 0x30 and a total of 3 bytes, so it is copied
  // and the walk ends with `copied` at 3.
  while (left >= L2CAP_CFG_OPTION_OVERHEAD) {
    UINT8 cfg_code = p_opt[0];
    UINT16 cfg_len = p_opt[1];
    UINT16 opt_total = (UINT16)(cfg_len + L2CAP_CFG_OPTION_OVERHEAD);
    // An option that claims more bytes than are left ends the walk, so nothing is read past the
    // request's data.
    if (opt_total > left)
      break;
    UINT8 type = cfg_code & 0x7F;
    // Options with the hint bit may be ignored by the receiver and are not sent back. The type is
    // compared without that bit.
    if (!(cfg_code & L2CAP_CFG_HINT_BIT) &&
        (type < L2CAP_CFG_TYPE_MTU || type > L2CAP_CFG_TYPE_EXT_FLOW)) {
      // The copy is bounded by rej_len, the room the caller asked for, and not by what the walk
      // finds.
      if ((UINT32)copied + opt_total > rej_len) {
        L2CAP_TRACE_WARNING("L2CAP - cfg_rej exceeds allocated buffer");
        break;
      }
      memcpy(p, p_opt, opt_total);
      p += opt_total;
      copied = (UINT16)(copied + opt_total);
    }
    p_opt += opt_total;
    left = (UINT16)(left - opt_total);
  }

  // For 3 copied bytes the command length is 9 with CID, flags and result, the L2CAP length 13 and
  // the HCI length 17. The buffer length is 21, as it includes the HCI header.
  UINT16 cmd_len = (UINT16)(copied + 6);
  UINT16 l2cap_len = (UINT16)(cmd_len + L2CAP_CMD_OVERHEAD);
  UINT16 hci_len = (UINT16)(l2cap_len + L2CAP_PKT_OVERHEAD);
  UINT16_TO_STREAM(p_hci_len, hci_len);
  UINT16_TO_STREAM(p_l2c_len, l2cap_len);
  UINT16_TO_STREAM(p_cmd_len, cmd_len);
  p_buf->len = (UINT16)(hci_len + HCI_DATA_PREAMBLE_SIZE);
  L2CAP_TRACE_DEBUG("L2CAP - cfg_rej pkt hci_len=%d, l2cap_len=%d", hci_len, l2cap_len);
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

// The request is built before queued data is touched, so without a buffer the data stays queued.
// It is sent after that data, so the peer gets the data before the channel closes.
void l2cu_send_peer_disc_req(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (p_lcb == NULL)
    return;
  p_ccb->local_id = l2cu_next_id(p_lcb);
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 4, L2CAP_CMD_DISC_REQ, p_ccb->local_id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_req");
    return;
  }
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, p_ccb->local_cid);

  /* Queued basic-mode data goes out ahead of the request, when both sides run the channel in
   * basic mode; SDUs of a channel whose configuration never agreed on it are not sent. */
  if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE &&
      p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    while (!GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q)) {
      BT_HDR *p_buf2 = (BT_HDR *)GKI_dequeue(&p_ccb->xmit_hold_q);
      // Data in the channel's queue has no HCI header yet, unlike the request, whose headers
      // l2cu_build_header has written.
      l2cu_set_acl_hci_header(p_buf2, p_ccb);
      l2c_link_check_send_pkts(p_lcb, p_ccb, p_buf2);
    }
  }
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

void l2cu_send_peer_disc_rsp(tL2C_LCB *p_lcb, UINT8 remote_id, UINT16 local_cid,
                             UINT16 remote_cid) {
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 4, L2CAP_CMD_DISC_RSP, remote_id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_rsp");
    return;
  }
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, local_cid);
  UINT16_TO_STREAM(p, remote_cid);
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

void l2cu_send_peer_echo_req(tL2C_LCB *p_lcb, UINT8 *p_data, UINT16 data_len) {
  UINT8 id = l2cu_next_id(p_lcb);
  // The identifier is kept on the link for the echo answer. Data that does not fit a command
  // buffer makes the header call fail, and no request is sent.
  p_lcb->echo_req_id = id;
  BT_HDR *p_buf = l2cu_build_header(p_lcb, data_len, L2CAP_CMD_ECHO_REQ, id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_req");
    return;
  }
  if (data_len != 0)
    memcpy(l2cu_cmd_data(p_buf), p_data, data_len);
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

void l2cu_send_peer_echo_rsp(tL2C_LCB *p_lcb, UINT8 id, UINT8 *p_data, UINT16 data_len) {
  // 0 is no valid identifier, and a repeat of the last one answered is taken as the same request
  // sent again.
  if (id == 0 || id == p_lcb->cur_echo_id) {
    L2CAP_TRACE_WARNING("L2CAP ignoring duplicate echo request (%d)", id);
    return;
  }
  p_lcb->cur_echo_id = id;
  if (GKI_poolutilization(L2CAP_CMD_POOL_ID) > 20) {
    L2CAP_TRACE_WARNING("L2CAP gki pool used up to more than %d%%, ignore echo response", 20);
    return;
  }
  // The answer has to fit both the controller's packet and a pool buffer, with 20 bytes kept for
  // headers; the test before the subtraction prevents a wrap below 0. With a limit of 660 up to
  // 640 bytes are echoed. Longer data is not cut short: the answer then goes out with none.
  UINT16 maxlen = (btu_cb.hcit_acl_pkt_size < GKI_get_pool_bufsize(L2CAP_CMD_POOL_ID))
                      ? btu_cb.hcit_acl_data_size
                      : GKI_get_pool_bufsize(L2CAP_CMD_POOL_ID);
  maxlen = maxlen > 20 ? (UINT16)(maxlen - 20) : 0;
  if (data_len > maxlen)
    data_len = 0;
  BT_HDR *p_buf = l2cu_build_header(p_lcb, data_len, L2CAP_CMD_ECHO_RSP, id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_rsp");
    return;
  }
  if (data_len != 0)
    memcpy(l2cu_cmd_data(p_buf), p_data, data_len);
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

void l2cu_send_peer_info_req(tL2C_LCB *p_lcb, UINT16 info_type) {
  L2CAP_TRACE_EVENT("l2cu_send_peer_info_req: type 0x%04x", info_type);
  UINT8 id = l2cu_next_id(p_lcb);
  p_lcb->info_req_id = id;
  BT_HDR *p_buf = l2cu_build_header(p_lcb, 2, L2CAP_CMD_INFO_REQ, id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for info_req");
    return;
  }
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, info_type);
  // The link is marked as waiting after the buffer is secured, so a request that could not be
  // built leaves no wait for an answer.
  p_lcb->w4_info_rsp = TRUE;
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

void l2cu_send_peer_info_rsp(tL2C_LCB *p_lcb, UINT8 remote_id, UINT16 info_type) {
  // Type and result take 4 bytes, and each known type adds its value: 2 for the MTU, 4 for the
  // features, 8 for the channel mask. These additions must match the branches below, since the
  // header is written from this length.
  UINT16 len = 4;
  if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE)
    len += 2;
  else if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE)
    len += 4;
  else if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE)
    len += 8;
  BT_HDR *p_buf = l2cu_build_header(p_lcb, len, L2CAP_CMD_INFO_RSP, remote_id);
  if (p_buf == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for info_rsp");
    return;
  }
  UINT8 *p = l2cu_cmd_data(p_buf);
  UINT16_TO_STREAM(p, info_type);
  if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE) {
    UINT16_TO_STREAM(p, L2CAP_INFO_RESP_RESULT_SUCCESS);
    UINT16_TO_STREAM(p, L2CAP_MTU_SIZE);
  } else if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE) {
    UINT16_TO_STREAM(p, L2CAP_INFO_RESP_RESULT_SUCCESS);
    // An LE link announces no extended features, while a classic link gets the supported mask.
    UINT32 mask = p_lcb->transport == BT_TRANSPORT_LE ? 0 : L2CAP_EXTFEA_SUPPORTED_MASK;
    UINT32_TO_STREAM(p, mask);
  } else if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
    UINT16_TO_STREAM(p, L2CAP_INFO_RESP_RESULT_SUCCESS);
    // The channel mask is 8 bytes with the lowest CIDs in the first one. Just the signalling bit
    // is set, and the other seven bytes are zero.
    UINT8_TO_STREAM(p, L2CAP_FIXED_CHNL_SIG_BIT);
    for (int i = 1; i < 8; i++)
      UINT8_TO_STREAM(p, 0);
  } else {
    UINT16_TO_STREAM(p, L2CAP_INFO_RESP_RESULT_NOT_SUPPORTED);
  }
  l2c_link_check_send_pkts(p_lcb, NULL, p_buf);
}

// Rejects a command from a packet that was too long, naming our signalling MTU. TRUE means that
// the listed code was a request and has been answered; for other codes nothing is sent and the
// caller can go on to the next command.
BOOLEAN l2c_is_cmd_rejected(UINT8 cmd_code, UINT8 id, tL2C_LCB *p_lcb) {
  switch (cmd_code) {
    case L2CAP_CMD_CONN_REQ:
    case L2CAP_CMD_CONFIG_REQ:
    case L2CAP_CMD_DISC_REQ:
    case L2CAP_CMD_ECHO_REQ:
    case L2CAP_CMD_INFO_REQ:
    case 0x0C:
    case 0x0E:
    case 0x12:
      l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_MTU_EXCEEDED, id, L2CAP_SIG_MTU, 0);
      L2CAP_TRACE_WARNING("Dumping first Command (%d)", cmd_code);
      return TRUE;
    default:
      return FALSE;
  }
}

/* ---------------------------------------------------------------- priorities and selection */

void l2cu_enqueue_ccb(tL2C_CCB *p_ccb) {
  // Keeps the link's queue sorted by priority, so the channels of one priority stand side by side.
  // rr_serv holds for each priority its first channel, the next one to serve, their number and the
  // quota; l2cu_get_next_buffer_to_send depends on all four being right.
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (!p_ccb->in_use || p_lcb == NULL) {
    L2CAP_TRACE_ERROR("l2cu_enqueue_ccb  CID: 0x%04x ERROR in_use: %u  p_lcb: 0x%08x",
                      p_ccb->local_cid, p_ccb->in_use, (UINT32)(uintptr_t)p_lcb);
    return;
  }
  L2CAP_TRACE_DEBUG("l2cu_enqueue_ccb CID: 0x%04x  priority: %d", p_ccb->local_cid,
                    p_ccb->ccb_priority);
  tL2C_CCB_Q *p_q = &p_lcb->ccb_queue;
  /* Insert before the first channel of a lower priority (a greater value). */
  tL2C_CCB *p_ccb1 = p_q->p_first_ccb;
  // Equal priorities are passed over too, so a new channel goes behind its equals: with 0, 1, 1, 2
  // queued, a new 1 lands just before the 2.
  while (p_ccb1 != NULL && p_ccb1->ccb_priority <= p_ccb->ccb_priority)
    p_ccb1 = p_ccb1->p_next_ccb;
  if (p_ccb1 == NULL) {
    p_ccb->p_prev_ccb = p_q->p_last_ccb;
    p_ccb->p_next_ccb = NULL;
    if (p_q->p_last_ccb != NULL)
      p_q->p_last_ccb->p_next_ccb = p_ccb;
    else
      p_q->p_first_ccb = p_ccb;
    p_q->p_last_ccb = p_ccb;
  } else {
    p_ccb->p_next_ccb = p_ccb1;
    p_ccb->p_prev_ccb = p_ccb1->p_prev_ccb;
    if (p_ccb1->p_prev_ccb != NULL)
      p_ccb1->p_prev_ccb->p_next_ccb = p_ccb;
    else
      p_q->p_first_ccb = p_ccb;
    p_ccb1->p_prev_ccb = p_ccb;
  }

  tL2C_RR_SERV *p_serv = &p_lcb->rr_serv[p_ccb->ccb_priority];
  // The first channel of a priority starts its group and gives it a full quota. Later ones just
  // raise the count, so they do not disturb the turn in progress.
  if (p_serv->num_ccb == 0) {
    p_serv->p_serve_ccb = p_ccb;
    p_serv->p_first_ccb = p_ccb;
    p_serv->quota = L2CAP_GET_PRIORITY_QUOTA(p_ccb->ccb_priority);
  } else if (p_serv->p_first_ccb == p_ccb->p_next_ccb) {
    /* Inserted ahead of the channel that was first of this priority: cannot happen with
     * the ordering above, kept consistent anyway. */
    p_serv->p_first_ccb = p_ccb;
  }
  p_serv->num_ccb++;
}

// Takes a channel out of the queue and of its priority's group. The group is found through
// ccb_priority, so that value must not change while the channel is queued.
void l2cu_dequeue_ccb(tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  L2CAP_TRACE_DEBUG("l2cu_dequeue_ccb  CID: 0x%04x", p_ccb->local_cid);
  if (p_lcb == NULL || !p_ccb->in_use || p_lcb->ccb_queue.p_first_ccb == NULL) {
    L2CAP_TRACE_ERROR(
        "l2cu_dequeue_ccb  CID: 0x%04x ERROR in_use: %u  p_lcb: 0x%08x  p_q: 0x%08x  "
        "p_q->p_first_ccb: 0x%08x",
        p_ccb->local_cid, p_ccb->in_use, (UINT32)(uintptr_t)p_lcb,
        (UINT32)(uintptr_t)(p_lcb ? &p_lcb->ccb_queue : NULL),
        (UINT32)(uintptr_t)(p_lcb ? p_lcb->ccb_queue.p_first_ccb : NULL));
    return;
  }
  tL2C_CCB_Q *p_q = &p_lcb->ccb_queue;
  tL2C_RR_SERV *p_serv = &p_lcb->rr_serv[p_ccb->ccb_priority];
  if (p_serv->num_ccb > 0)
    p_serv->num_ccb--;
  if (p_serv->num_ccb == 0) {
    p_serv->p_serve_ccb = NULL;
    p_serv->p_first_ccb = NULL;
  } else {
    // The group is mended before the links are changed, because it reads p_next_ccb. As other
    // channels of this priority remain and this was the first, the next one is of the same
    // priority. If it was this channel's turn, the turn goes back to the first.
    if (p_serv->p_first_ccb == p_ccb)
      p_serv->p_first_ccb = p_ccb->p_next_ccb;
    if (p_serv->p_serve_ccb == p_ccb)
      p_serv->p_serve_ccb = p_serv->p_first_ccb;
  }

  if (p_ccb->p_prev_ccb != NULL)
    p_ccb->p_prev_ccb->p_next_ccb = p_ccb->p_next_ccb;
  else
    p_q->p_first_ccb = p_ccb->p_next_ccb;
  if (p_ccb->p_next_ccb != NULL)
    p_ccb->p_next_ccb->p_prev_ccb = p_ccb->p_prev_ccb;
  else
    p_q->p_last_ccb = p_ccb->p_prev_ccb;
  p_ccb->p_next_ccb = NULL;
  p_ccb->p_prev_ccb = NULL;
}

void l2cu_change_pri_ccb(tL2C_CCB *p_ccb, tL2CAP_CHNL_PRIORITY priority) {
  // An unchanged priority is ignored, and so is one out of range, since the value serves as an
  // index into rr_serv.
  if (p_ccb->ccb_priority == priority || priority >= L2CAP_NUM_CHNL_PRIORITY)
    return;
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  if (p_lcb == NULL) {
    p_ccb->ccb_priority = priority;
    return;
  }
  if (p_ccb->p_next_ccb != NULL || p_ccb->p_prev_ccb != NULL) {
    L2CAP_TRACE_DEBUG("Update CCB list in logical link");
    // The channel is taken out under its old priority and put back under the new one; changing the
    // value first would lower the count of the wrong group.
    l2cu_dequeue_ccb(p_ccb);
    p_ccb->ccb_priority = priority;
    l2cu_enqueue_ccb(p_ccb);
  } else {
    // With no neighbours the queue's order cannot change, so just the group entries move: the old
    // priority is emptied and the new one gets this channel and a full quota.
    tL2C_RR_SERV *p_old = &p_lcb->rr_serv[p_ccb->ccb_priority];
    p_old->num_ccb = 0;
    p_old->p_serve_ccb = NULL;
    p_old->p_first_ccb = NULL;
    p_ccb->ccb_priority = priority;
    tL2C_RR_SERV *p_new = &p_lcb->rr_serv[priority];
    p_new->p_serve_ccb = p_ccb;
    p_new->p_first_ccb = p_ccb;
    p_new->num_ccb = 1;
    p_new->quota = L2CAP_GET_PRIORITY_QUOTA(priority);
  }
}

/* A channel's data may be taken now. */
static BOOLEAN l2cu_ccb_can_give(tL2C_CCB *p_ccb) {
  // In basic mode a queued packet is enough. In the other modes the channel must not be waiting
  // for an acknowledgement or be held off by the peer. Segments to be repeated then go ahead of
  // the pool and window tests, which apply to new data alone.
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE)
    return !GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q);
  if (p_ccb->fcrb.wait_ack || p_ccb->fcrb.remote_busy)
    return FALSE;
  if (!GKI_IS_QUEUE_EMPTY(&p_ccb->fcrb.retrans_q))
    return TRUE;
  if (GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q))
    return FALSE;
  if (p_ccb->ertm_info.fcr_tx_pool_id == HCI_ACL_POOL_ID &&
      GKI_poolutilization(HCI_ACL_POOL_ID) > 90)
    return FALSE;
  return !l2c_fcr_is_flow_controlled(p_ccb);
}

static BT_HDR *l2cu_take_data(tL2C_CCB *p_ccb) {
  // Basic mode gives the packet as it was queued; the other modes let the retransmission code
  // choose or cut the next segment, which can give NULL. Callers therefore test the result even
  // after l2cu_ccb_can_give said yes.
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE)
    return (BT_HDR *)GKI_dequeue(&p_ccb->xmit_hold_q);
  return l2c_fcr_get_next_xmit_sdu_seg(p_ccb, 0);
}

/* Passes the turn to the next priority and gives it its quota. */
static void l2cu_next_rr_pri(tL2C_LCB *p_lcb) {
  // The priority wraps around: with three priorities the turn goes 0, 1, 2, 0. The quota is
  // refilled on arrival, so what a priority left unused does not add up.
  p_lcb->rr_pri = (UINT8)((p_lcb->rr_pri + 1) % L2CAP_NUM_CHNL_PRIORITY);
  p_lcb->rr_serv[p_lcb->rr_pri].quota = L2CAP_GET_PRIORITY_QUOTA(p_lcb->rr_pri);
}

// Picks the next packet for the link and returns it with its HCI header written, or NULL if there
// is none. Fixed channels come first, from the lowest index, without quotas. The dynamic ones
// share the link by priority quotas and, within a priority, in turns.
BT_HDR *l2cu_get_next_buffer_to_send(tL2C_LCB *p_lcb) {
  /* Fixed channels first. */
  for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; xx++) {
    tL2C_CCB *p_ccb = p_lcb->p_fixed_ccbs[xx];
    if (p_ccb == NULL || !l2cu_ccb_can_give(p_ccb))
      continue;
    BT_HDR *p_buf = l2cu_take_data(p_ccb);
    if (p_buf == NULL)
      continue;
    if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      if (l2cb.fixed_reg[xx].pL2CA_FixedTxComplete_Cb != NULL)
        (*l2cb.fixed_reg[xx].pL2CA_FixedTxComplete_Cb)(p_lcb->remote_bd_addr, p_ccb->local_cid, 1);
      l2cu_check_channel_congestion(p_ccb);
    }
    l2cu_set_acl_hci_header(p_buf, p_ccb);
    return p_buf;
  }

  /* Then the dynamic channels by priority, in turns. */
  tL2C_CCB *p_taken = NULL;
  // Each pass handles one priority and moves on if it has nothing to give, so one call looks at
  // each priority at most once, starting where the last call stopped.
  for (int i = 0; i < L2CAP_NUM_CHNL_PRIORITY && p_taken == NULL; i++) {
    tL2C_RR_SERV *p_serv = &p_lcb->rr_serv[p_lcb->rr_pri];
    if (p_serv->num_ccb == 0) {
      l2cu_next_rr_pri(p_lcb);
      continue;
    }
    if (p_serv->p_serve_ccb == NULL) {
      L2CAP_TRACE_ERROR("p_serve_ccb is NULL, rr_pri=%d", p_lcb->rr_pri);
      return NULL;
    }
    for (int j = 0; j < p_serv->num_ccb; j++) {
      tL2C_CCB *p_ccb = p_serv->p_serve_ccb;
      L2CAP_TRACE_DEBUG("RR scan pri=%d, lcid=0x%04x, q_cout=%d", p_lcb->rr_pri, p_ccb->local_cid,
                        p_ccb->xmit_hold_q.count);
      // The turn moves on before this channel is tested, so the next call begins with its
      // neighbour. With A and B of one priority, taking from A leaves B next, and after B it
      // returns to the first.
      if (p_ccb->p_next_ccb != NULL && p_ccb->p_next_ccb->ccb_priority == p_ccb->ccb_priority)
        p_serv->p_serve_ccb = p_ccb->p_next_ccb;
      else
        p_serv->p_serve_ccb = p_serv->p_first_ccb;
      if (p_ccb->chnl_state == CST_OPEN && l2cu_ccb_can_give(p_ccb)) {
        p_taken = p_ccb;
        break;
      }
    }
    if (p_taken != NULL) {
      // A packet uses up one unit of the quota. With a quota of 2 the priority gives two packets
      // in two calls, and then the turn passes on even if more are waiting.
      if (p_serv->quota > 0)
        p_serv->quota--;
      if (p_serv->quota == 0)
        l2cu_next_rr_pri(p_lcb);
    } else {
      l2cu_next_rr_pri(p_lcb);
    }
  }
  if (p_taken == NULL)
    return NULL;

  L2CAP_TRACE_DEBUG("RR service pri=%d, quota=%d, lcid=0x%04x", p_taken->ccb_priority,
                    p_lcb->rr_serv[p_taken->ccb_priority].quota, p_taken->local_cid);
  BT_HDR *p_buf = l2cu_take_data(p_taken);
  if (p_buf == NULL)
    return NULL;
  // ERTM channels get no completion report here, as a segment handed over may still have to be
  // repeated.
  if (p_taken->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE && p_taken->p_rcb != NULL &&
      p_taken->p_rcb->api.pL2CA_TxComplete_Cb != NULL)
    (*p_taken->p_rcb->api.pL2CA_TxComplete_Cb)(p_taken->local_cid, 1);
  l2cu_check_channel_congestion(p_taken);
  l2cu_set_acl_hci_header(p_buf, p_taken);
  return p_buf;
}

// Tells the channel's user when its queue gets too long and when it has drained. It must run after
// each change to the queue; sending calls it once a packet has been taken.
void l2cu_check_channel_congestion(tL2C_CCB *p_ccb) {
  UINT16 q_count = p_ccb->xmit_hold_q.count;
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  // Connectionless data held back by a security check counts as well, since it will join the same
  // queue.
  if (p_ccb->local_cid == L2CAP_CONNECTIONLESS_CID && p_lcb != NULL)
    q_count = (UINT16)(q_count + p_lcb->ucd_out_sec_pending_q.count);
  if (p_ccb->buff_quota == 0)
    return;

  BOOLEAN report;
  BOOLEAN congested;
  // The two limits lie apart, so a queue hovering around the quota does not cause a stream of
  // reports. With a quota of 10, congestion is reported at 11 packets and its end at 5. The flag
  // is changed before the callback, so a nested call from there does not report the same change
  // again.
  if (p_ccb->cong_sent && q_count <= p_ccb->buff_quota / 2) {
    p_ccb->cong_sent = FALSE;
    congested = FALSE;
    report = TRUE;
  } else if (!p_ccb->cong_sent && q_count > p_ccb->buff_quota) {
    p_ccb->cong_sent = TRUE;
    congested = TRUE;
    report = TRUE;
  } else {
    report = FALSE;
    congested = FALSE;
  }
  if (!report)
    return;

  tL2C_RCB *p_rcb = p_ccb->p_rcb;
  if (p_rcb != NULL && p_rcb->api.pL2CA_CongestionStatus_Cb != NULL &&
      p_ccb->local_cid >= L2CAP_BASE_APPL_CID) {
    if (congested) {
      L2CAP_TRACE_DEBUG("L2CAP - Calling CongestionStatus_Cb (TRUE),CID:0x%04x,XmitQ:%u,Quota:%u",
                        p_ccb->local_cid, q_count, p_ccb->buff_quota);
      (*p_rcb->api.pL2CA_CongestionStatus_Cb)(p_ccb->local_cid, TRUE);
    } else {
      L2CAP_TRACE_DEBUG(
          "L2CAP - Calling CongestionStatus_Cb (FALSE), CID: 0x%04x  xmit_hold_q.count: %u  "
          "buff_quota: %u",
          p_ccb->local_cid, q_count, p_ccb->buff_quota);
      // The mark stands for the length of this callback, so code that the user calls from inside
      // it can tell that it runs there.
      l2cb.is_cong_cback_context = TRUE;
      (*p_rcb->api.pL2CA_CongestionStatus_Cb)(p_ccb->local_cid, FALSE);
      l2cb.is_cong_cback_context = FALSE;
    }
  } else if (p_ccb->local_cid == L2CAP_CONNECTIONLESS_CID && p_rcb != NULL && p_lcb != NULL &&
             p_rcb->ucd.cb_info.pL2CA_UCD_Congestion_Status_Cb != NULL) {
    L2CAP_TRACE_DEBUG(congested ? "L2CAP - Calling UCD CongestionStatus_Cb (TRUE), "
                                  "SecPendingQ:%u,XmitQ:%u,Quota:%u"
                                : "L2CAP - Calling UCD CongestionStatus_Cb (FALSE), "
                                  "SecPendingQ:%u,XmitQ:%u,Quota:%u",
                      p_lcb->ucd_out_sec_pending_q.count, p_ccb->xmit_hold_q.count,
                      p_ccb->buff_quota);
    (*p_rcb->ucd.cb_info.pL2CA_UCD_Congestion_Status_Cb)(p_lcb->remote_bd_addr, congested);
  } else if (p_lcb != NULL) {
    for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; xx++) {
      if (p_lcb->p_fixed_ccbs[xx] == p_ccb) {
        if (l2cb.fixed_reg[xx].pL2CA_FixedCong_Cb != NULL)
          (*l2cb.fixed_reg[xx].pL2CA_FixedCong_Cb)(p_lcb->remote_bd_addr, congested);
        break;
      }
    }
  }
}

// Puts the HCI header in front of a packet that already has its L2CAP header. The offset must be
// at least the size of the HCI header, or the subtraction wraps and the write goes outside the
// buffer.
void l2cu_set_acl_hci_header(BT_HDR *p_buf, tL2C_CCB *p_ccb) {
  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  p_buf->offset = (UINT16)(p_buf->offset - HCI_DATA_PREAMBLE_SIZE);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16 pbf;
  UINT16 ls = (UINT16)(p_buf->layer_specific & L2CAP_FLUSHABLE_MASK);
  // The packet can leave the choice to the channel's setting, ask to be flushable, or else be
  // non-flushable.
  if (ls == L2CAP_FLUSHABLE_CH_BASED)
    pbf = p_ccb->is_flushable ? L2CAP_FLUSHABLE_PBF : l2cb.non_flushable_pbf;
  else if (ls == L2CAP_FLUSHABLE_PKT)
    pbf = L2CAP_FLUSHABLE_PBF;
  else
    pbf = l2cb.non_flushable_pbf;
  UINT16_TO_STREAM(p, p_lcb->handle | pbf);
  UINT16 max = p_lcb->transport == BT_TRANSPORT_LE ? btu_cb.hcit_ble_acl_data_size
                                                   : btu_cb.hcit_acl_data_size;
  // The header's length is held to what the controller takes in one packet, while the buffer's
  // length stays complete. A packet of 1500 bytes with a limit of 1021 gets 1021 in its header and
  // a buffer length of 1504.
  UINT16 len = p_buf->len < max ? p_buf->len : max;
  UINT16_TO_STREAM(p, len);
  p_buf->len = (UINT16)(p_buf->len + HCI_DATA_PREAMBLE_SIZE);
}

// Sets the flag that the header writers use for non-flushable data. A controller without that
// feature gets the flushable value instead, so the writers need not test for it.
void l2cu_set_non_flushable_pbf(BOOLEAN is_supported) {
  l2cb.non_flushable_pbf = is_supported ? L2CAP_NON_FLUSHABLE_PBF : L2CAP_FLUSHABLE_PBF;
}
