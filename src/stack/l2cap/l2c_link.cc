/* L2CAP links: the device manager's link events, the link and information timers, the
 * sharing of the controller's ACL buffers among links and channels, the send path to the
 * HCI transport, completed-packet credits, and the receive reassembly hooks of the
 * transport. */
#include <string.h>

#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

#define L2CAP_HI_PRI_QUOTA_START 4
#define L2CAP_PM_PENDING 5
#define L2CAP_MAX_BUF_POOLS 10
#define L2CAP_RR_VISITS MAX_L2CAP_LINKS

/* The role to take on a new incoming link. */
static UINT8 l2c_link_accept_role(BD_ADDR bd_addr) {
  return btm_dev_support_switch(bd_addr) ? l2cb.desire_role : HCI_ROLE_SLAVE;
}

BOOLEAN l2c_link_hci_conn_req(BD_ADDR bd_addr) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    p_lcb = l2cu_allocate_lcb(bd_addr, FALSE, BT_TRANSPORT_BR_EDR);
    if (p_lcb == NULL) {
      btsnd_hcic_reject_conn(bd_addr, HCI_ERR_HOST_REJECT_RESOURCES);
      L2CAP_TRACE_ERROR("L2CAP failed to allocate LCB");
      return FALSE;
    }
    BOOLEAN no_links = TRUE;
    for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++)
      if (l2cb.lcb_pool[xx].in_use && &l2cb.lcb_pool[xx] != p_lcb)
        no_links = FALSE;
    /* With another link up we become master so that one piconet serves both. */
    p_lcb->link_role = no_links ? l2c_link_accept_role(bd_addr) : HCI_ROLE_MASTER;
    btsnd_hcic_accept_conn(bd_addr, p_lcb->link_role);
    p_lcb->link_state = LST_CONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
    return TRUE;
  }
  if (p_lcb->link_state == LST_CONNECTING || p_lcb->link_state == LST_CONNECT_HOLDING) {
    p_lcb->link_role = l2c_link_accept_role(bd_addr);
    btsnd_hcic_accept_conn(bd_addr, p_lcb->link_role);
    p_lcb->link_state = LST_CONNECTING;
    return TRUE;
  }
  if (p_lcb->link_state == LST_DISCONNECTING) {
    btsnd_hcic_reject_conn(bd_addr, HCI_ERR_HOST_REJECT_DEVICE);
  } else {
    L2CAP_TRACE_ERROR("L2CAP got conn_req while connected (state:%d). Reject it",
                      p_lcb->link_state);
    btsnd_hcic_reject_conn(bd_addr, HCI_ERR_HOST_REJECT_RESOURCES);
  }
  return FALSE;
}

BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, UINT8 *p_bda) {
  tL2C_CONN_INFO ci;
  memset(&ci, 0, sizeof(ci));
  btm_acl_update_busy_level(BTM_BLI_PAGE_DONE_EVT);
  ci.status = status;
  bdcpy(ci.bd_addr, p_bda);

  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(ci.bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP got conn_comp for unknown BD_ADDR");
    return FALSE;
  }
  /* Only a link being connected waits for this event. A failure naming the address of a link
   * that is up (a second connection attempt refused, "connection already exists") leaves that
   * link alone: the controller keeps its connection. */
  if (p_lcb->link_state != LST_CONNECTING) {
    L2CAP_TRACE_ERROR("L2CAP got conn_comp in bad state: %d  status: 0x%d", p_lcb->link_state,
                      status);
    return FALSE;
  }
  p_lcb->handle = handle;

  if (status == HCI_SUCCESS) {
    p_lcb->link_state = LST_CONNECTED;
    l2cu_send_peer_info_req(p_lcb, L2CAP_EXTENDED_FEATURES_INFO_TYPE);

    tBTM_SEC_DEV_REC *p_dev_info = btm_find_dev(p_bda);
    if (p_dev_info != NULL)
      btm_acl_created(ci.bd_addr, p_dev_info->dev_class, p_dev_info->sec_bd_name, handle,
                      p_lcb->link_role, BT_TRANSPORT_BR_EDR);
    else
      btm_acl_created(ci.bd_addr, NULL, NULL, handle, p_lcb->link_role, BT_TRANSPORT_BR_EDR);
    BTM_SetLinkSuperTout(ci.bd_addr, btm_cb.btm_def_link_super_tout);

    if (p_lcb->is_bonding && l2cu_start_post_bond_timer(handle))
      return TRUE;

    l2c_process_held_packets(FALSE);
    btu_stop_timer(&p_lcb->timer_entry);
    for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
      p_next = p_ccb->p_next_ccb;
      l2c_csm_execute(p_ccb, CEV_LINK_UP, &ci);
    }
    if (p_lcb->p_echo_rsp_cb != NULL) {
      l2cu_send_peer_echo_req(p_lcb, NULL, 0);
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_ECHO_TOUT);
    } else if (p_lcb->ccb_queue.p_first_ccb == NULL) {
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_STARTUP_TOUT);
    }
    return TRUE;
  }

  if (status == HCI_ERR_MAX_NUM_OF_CONNECTIONS && l2cu_lcb_disconnecting()) {
    p_lcb->link_state = LST_CONNECT_HOLDING;
    p_lcb->handle = 0xFFFF;
    return TRUE;
  }

  p_lcb->link_state = LST_DISCONNECTING;
  for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
    p_next = p_ccb->p_next_ccb;
    l2c_csm_execute(p_ccb, CEV_LINK_FAILED, &ci);
  }
  p_lcb->disc_reason = status;
  if (p_lcb->ccb_queue.p_first_ccb == NULL) {
    l2cu_release_lcb(p_lcb);
  } else if (status == HCI_ERR_CONNECTION_EXISTS) {
    /* The existing connection's events follow. */
    p_lcb->link_state = LST_CONNECTING;
  } else {
    l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR);
  }
  return TRUE;
}

/* The controller has flushed the packets of a link that is gone: their buffers are free again,
 * and no completion will come for them. */
static void l2c_link_return_unacked(tL2C_LCB *p_lcb) {
  UINT16 n = p_lcb->sent_not_acked;
  p_lcb->sent_not_acked = 0;
  if (n == 0)
    return;
  if (p_lcb->transport == BT_TRANSPORT_LE) {
    UINT32 w = (UINT32)l2cb.controller_le_xmit_window + n;
    l2cb.controller_le_xmit_window = (UINT16)(w > l2cb.num_lm_ble_bufs ? l2cb.num_lm_ble_bufs : w);
    if (p_lcb->link_xmit_quota == 0)
      l2cb.ble_round_robin_unacked =
          l2cb.ble_round_robin_unacked > n ? (UINT16)(l2cb.ble_round_robin_unacked - n) : 0;
  } else {
    l2c_sync_process_xmit_window(n);
    if (p_lcb->link_xmit_quota == 0)
      l2cb.round_robin_unacked =
          l2cb.round_robin_unacked > n ? (UINT16)(l2cb.round_robin_unacked - n) : 0;
  }
}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
  BOOLEAN status = TRUE;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL) {
    status = FALSE;
  } else {
    l2c_link_return_unacked(p_lcb);
    tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(p_lcb->remote_bd_addr);
    if (p_dev_rec != NULL) {
      if (p_dev_rec->acl_disc_reason == HCI_ERR_HOST_REJECT_SECURITY)
        reason = (UINT8)p_dev_rec->acl_disc_reason;
      else
        p_dev_rec->acl_disc_reason = reason;
    }
    btm_cb.acl_disc_reason = reason;
    p_lcb->disc_reason = reason;
    p_lcb->link_state = LST_DISCONNECTING;
    if (p_lcb->transport == BT_TRANSPORT_LE)
      btm_ble_update_link_topology_mask(p_lcb->link_role, FALSE);

    for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
      p_next = p_ccb->p_next_ccb;
      if (p_ccb == p_lcb->p_pending_ccb)
        continue;
      UINT8 r = reason;
      l2c_csm_execute(p_ccb, CEV_LINK_DOWN, &r);
    }
    if (p_lcb->transport == BT_TRANSPORT_BR_EDR)
      btm_sco_acl_removed(p_lcb->remote_bd_addr);

    BOOLEAN restarted = FALSE;
    if (p_lcb->ccb_queue.p_first_ccb != NULL || p_lcb->p_pending_ccb != NULL) {
      L2CAP_TRACE_DEBUG("l2c_link_hci_disc_comp: Restarting pending ACL request");
      tBT_TRANSPORT transport = p_lcb->transport;
      if (transport == BT_TRANSPORT_LE) {
        l2cb.is_ble_connecting = FALSE;
        btm_acl_removed(p_lcb->remote_bd_addr, BT_TRANSPORT_LE);
        while (!GKI_IS_QUEUE_EMPTY(&p_lcb->link_xmit_data_q))
          GKI_freebuf(GKI_dequeue(&p_lcb->link_xmit_data_q));
      } else {
        /* The link is gone: its entry ends too, or its handle would stay held (and its
         * procedures under way) while the block waits for the new connection. */
        btm_acl_removed(p_lcb->remote_bd_addr, BT_TRANSPORT_BR_EDR);
        for (int xx = 0; xx < L2CAP_NUM_FIXED_CHNLS; xx++) {
          tL2C_CCB *p_fccb = p_lcb->p_fixed_ccbs[xx];
          if (p_fccb == NULL || p_fccb == p_lcb->p_pending_ccb)
            continue;
          p_lcb->p_fixed_ccbs[xx] = NULL;
          l2cu_release_ccb(p_fccb);
          if (l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb != NULL)
            (*l2cb.fixed_reg[xx].pL2CA_FixedConn_Cb)(p_lcb->remote_bd_addr, FALSE,
                                                     p_lcb->disc_reason, transport);
        }
      }
      /* A new connection on the same block; a failure releases the block inside. */
      p_lcb->handle = 0xFFFF;
      if (l2cu_create_conn(p_lcb, transport)) {
        p_lcb->p_pending_ccb = NULL;
        restarted = TRUE;
      }
    }
    if (!restarted && p_lcb->in_use) {
      p_lcb->p_pending_ccb = NULL;
      l2cu_release_lcb(p_lcb);
    }
    if (restarted)
      return TRUE;
  }

  tL2C_LCB *p_hold = l2cu_find_lcb_by_state(LST_CONNECT_HOLDING);
  if (p_hold != NULL)
    l2cu_create_conn(p_hold, BT_TRANSPORT_BR_EDR);
  return status;
}

/* A Disconnection Complete with an error status: the controller kept the link. A link that was
 * being taken down is up again; a channel that waited for the disconnection to end starts now,
 * and the link timer runs so that an idle link tries again later. */
BOOLEAN l2c_link_hci_disc_failed(UINT16 handle, UINT8 status) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL)
    return FALSE;
  L2CAP_TRACE_WARNING("L2CAP - disconnection of handle 0x%x failed, status 0x%02x: link kept",
                      handle, status);
  if (p_lcb->link_state != LST_DISCONNECTING)
    return TRUE;
  p_lcb->link_state = LST_CONNECTED;
  tL2C_CCB *p_ccb = p_lcb->p_pending_ccb;
  p_lcb->p_pending_ccb = NULL;
  if (p_ccb != NULL) {
    if (p_ccb->local_cid >= L2CAP_FIRST_FIXED_CHNL && p_ccb->local_cid <= L2CAP_LAST_FIXED_CHNL) {
      tL2CAP_FIXED_CHNL_REG *p_reg = &l2cb.fixed_reg[p_ccb->local_cid - L2CAP_FIRST_FIXED_CHNL];
      if (p_reg->pL2CA_FixedConn_Cb != NULL)
        (*p_reg->pL2CA_FixedConn_Cb)(p_lcb->remote_bd_addr, TRUE, 0, p_lcb->transport);
    } else {
      l2c_csm_execute(p_ccb, CEV_API_CONN_REQ, NULL);
    }
  }
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, BT_1SEC_TIMEOUT * 2);
  return TRUE;
}

/* Whether a voice link or another link than the one of `bda` on `transport` (L2C_VOICE_LINK
 * for a voice link: then any other link) holds `handle`. */
static BOOLEAN l2c_link_handle_held(UINT16 handle, const BD_ADDR bda, tBT_TRANSPORT transport) {
  /* A voice link's handle is held too: an ACL link on it would take the voice link's end. */
  if (btm_is_sco_active(handle))
    return TRUE;
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
    if (p_lcb->in_use && p_lcb->handle == handle &&
        (p_lcb->transport != transport || memcmp(p_lcb->remote_bd_addr, bda, BD_ADDR_LEN) != 0))
      return TRUE;
  }
  /* A link only the device manager tracks (one that came up without a link block here) holds
   * its handle as well: its Disconnection Complete would end the newcomer's link instead. */
  for (const tACL_CONN &acl : btm_cb.acl_db) {
    if (acl.in_use && acl.hci_handle == handle &&
        (acl.transport != transport || memcmp(acl.remote_addr, bda, BD_ADDR_LEN) != 0))
      return TRUE;
  }
  return FALSE;
}

/* Sends the Disconnect of the link holding `handle`: a voice link's through its entry, an ACL
 * link's through the security manager (which keeps a Disconnect delayed behind a role switch or
 * a pairing). An L2CAP link goes down under the disconnection timer from then on. FALSE when no
 * buffer carried it. */
static BOOLEAN l2c_link_disc_holder(UINT16 handle) {
  UINT16 sco_inx = btm_find_scb_by_handle(handle);
  if (sco_inx < BTM_MAX_SCO_LINKS)
    return BTM_RemoveSco(sco_inx) != BTM_NO_RESOURCES;
  /* A voice link its user took down meanwhile: its Disconnect has gone already. */
  if (btm_is_sco_disconnecting(handle))
    return TRUE;
  if (btm_sec_disconnect(handle, HCI_ERR_PEER_USER) == BTM_NO_RESOURCES)
    return FALSE;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb != NULL)
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
  return TRUE;
}

/* The settle run's retry of the Disconnects kept for want of a buffer; TRUE once all went. */
static BOOLEAN l2c_link_send_held_discs(void *) {
  for (auto &d : l2cb.held_disc) {
    if (!d.owed)
      continue;
    if (!l2c_link_disc_holder(d.handle))
      return FALSE;
    d.owed = FALSE;
  }
  return TRUE;
}

void l2c_link_forget_held_disc(UINT16 handle) {
  for (auto &d : l2cb.held_disc)
    if (d.owed && d.handle == handle)
      d.owed = FALSE;
}

/* A link reported up on a handle another link holds. The controller gives a handle to one link
 * at a time, so which of the two is real is unknown (the holder's end may have been lost, or
 * the controller is confused): the caller takes the newcomer as failed, and the handle is
 * disconnected, so that the controller keeps no link nobody serves. The holder ends as any link
 * does, at the Disconnection Complete, its users told; an L2CAP link that hears none is given up
 * at the disconnection time-out, which runs once its Disconnect went. A Disconnect that finds no
 * buffer is kept and sent from the settle run, so the holder never stays up at the controller.
 * A holder already going down is left to that. */
BOOLEAN l2c_link_end_held_handle(UINT16 handle, BD_ADDR bda, tBT_TRANSPORT transport) {
  if (!l2c_link_handle_held(handle, bda, transport))
    return FALSE;
  L2CAP_TRACE_WARNING("L2CAP - link reported on handle 0x%x held by another link: disconnecting",
                      handle);
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (btm_find_scb_by_handle(handle) >= BTM_MAX_SCO_LINKS && p_lcb != NULL) {
    if (p_lcb->link_state == LST_DISCONNECTING)
      return TRUE;
    p_lcb->link_state = LST_DISCONNECTING;
    /* A timer of the link's (its idle time-out) running out would give the link up with its
     * Disconnect still waiting for a buffer; the disconnection timer starts once it went. */
    btu_stop_timer(&p_lcb->timer_entry);
  }
  for (auto &d : l2cb.held_disc)
    if (d.owed && d.handle == handle)
      return TRUE;
  for (auto &d : l2cb.held_disc) {
    if (!d.owed) {
      d.owed = TRUE;
      d.handle = handle;
      btu_post_or_keep(l2c_link_send_held_discs, &l2cb.held_disc);
      return TRUE;
    }
  }
  /* Each link holds one handle and has one entry: not reached. */
  L2CAP_TRACE_ERROR("L2CAP - no room to keep the Disconnect of handle 0x%x", handle);
  l2c_link_disc_holder(handle);
  return TRUE;
}

BOOLEAN l2c_link_hci_qos_violation(UINT16 handle) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL)
    return FALSE;
  for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
    p_next = p_ccb->p_next_ccb;
    if (p_ccb->p_rcb != NULL && p_ccb->p_rcb->api.pL2CA_QoSViolationInd_Cb != NULL)
      l2c_csm_execute(p_ccb, CEV_QOS_VIOLATION, NULL);
  }
  return TRUE;
}

void l2c_link_timeout(tL2C_LCB *p_lcb) {
  if (p_lcb->link_state == LST_CONNECT_HOLDING || p_lcb->link_state == LST_CONNECTING_WAIT_SWITCH ||
      p_lcb->link_state == LST_CONNECTING || p_lcb->link_state == LST_DISCONNECTING) {
    p_lcb->p_pending_ccb = NULL;
    /* A direct LE connection still being attempted to this link's peer is cancelled, whatever
     * other links did meanwhile; an attempt to another peer is left alone. */
    BOOLEAN cancel_le =
        p_lcb->transport == BT_TRANSPORT_LE &&
        (p_lcb->link_state == LST_CONNECTING || p_lcb->link_state == LST_DISCONNECTING) &&
        btm_ble_get_conn_st() == BTM_BLE_DIR_CONN &&
        !bdcmp(p_lcb->remote_bd_addr, l2cb.ble_connecting_bda);
    for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
      p_next = p_ccb->p_next_ccb;
      l2c_csm_execute(p_ccb, CEV_LINK_DOWN, NULL);
    }
    if (cancel_le) {
      L2CAP_TRACE_DEBUG("Canceling BLE connection");
      l2cble_cancel_direct_conn(p_lcb->remote_bd_addr);
      p_lcb->disc_reason = L2CAP_LE_DISC_CANCELLED;
    }
    BOOLEAN given_up = p_lcb->link_state == LST_DISCONNECTING;
    UINT16 handle = p_lcb->handle;
    l2cu_release_lcb(p_lcb);
    /* No Disconnection Complete came for the link: the security manager ends it as that event
     * would (the handle leaves the device's record, so a later link on it is never taken for
     * this peer's), and the pages held while it went down (a connection or a name request of
     * another peer) go out now instead of waiting for an event that will not come. */
    if (given_up)
      btm_sec_disconnected(handle, HCI_ERR_CONNECTION_TOUT);
    return;
  }
  if (p_lcb->link_state != LST_CONNECTED)
    return;

  if (p_lcb->p_echo_rsp_cb != NULL) {
    tL2CA_ECHO_RSP_CB *p_cb = p_lcb->p_echo_rsp_cb;
    p_lcb->p_echo_rsp_cb = NULL;
    (*p_cb)(L2CAP_PING_RESULT_NO_RESP);
    L2CAP_TRACE_WARNING("L2CAP - ping timeout");
    for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
      p_next = p_ccb->p_next_ccb;
      l2c_csm_execute(p_ccb, CEV_LINK_DOWN, NULL);
    }
  }
  /* With channels, or with packets still waiting for buffers, the timer stood for another
   * sending attempt: a link that is busy sending is not idle. */
  if (p_lcb->ccb_queue.p_first_ccb != NULL || l2cu_link_has_queued_data(p_lcb)) {
    l2c_link_check_send_pkts(p_lcb, NULL, NULL);
    return;
  }
  if (!p_lcb->in_use)
    return;
  /* A fixed channel that holds the link (the attribute protocol while it uses it) keeps it. */
  if (l2cu_idle_timeout(p_lcb) == 0xFFFF)
    return;

  tBTM_STATUS rc = btm_sec_disconnect(
      p_lcb->handle, p_lcb->w4_param_upd_rsp ? HCI_ERR_UNACCEPT_CONN_INTERVAL : HCI_ERR_PEER_USER);
  if (rc == BTM_CMD_STARTED) {
    p_lcb->link_state = LST_DISCONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
  } else if (rc == BTM_SUCCESS) {
    l2cu_process_fixed_disc_cback(p_lcb);
    p_lcb->link_state = LST_DISCONNECTING;
  } else if (rc == BTM_BUSY) {
    /* The security manager disconnects when it is done. */
  } else if (p_lcb->is_bonding && btsnd_hcic_disconnect(p_lcb->handle, HCI_ERR_PEER_USER)) {
    l2cu_process_fixed_disc_cback(p_lcb);
    p_lcb->link_state = LST_DISCONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
  } else {
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, BT_1SEC_TIMEOUT * 2);
  }
}

void l2c_info_timeout(tL2C_LCB *p_lcb) {
  if (!p_lcb->w4_info_rsp)
    return;
  for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb; p_ccb; p_ccb = p_ccb->p_next_ccb) {
    if (p_ccb->chnl_state == CST_ORIG_W4_SEC_COMP || p_ccb->chnl_state == CST_TERM_W4_SEC_COMP) {
      btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_WAIT_INFO_RSP_TOUT);
      return;
    }
  }
  if (p_lcb->is_bonding) {
    btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_WAIT_INFO_RSP_TOUT);
    return;
  }
  p_lcb->w4_info_rsp = FALSE;
  if (p_lcb->link_state == LST_DISCONNECTED || p_lcb->link_state == LST_DISCONNECTING)
    return;
  tL2C_CONN_INFO ci;
  memset(&ci, 0, sizeof(ci));
  bdcpy(ci.bd_addr, p_lcb->remote_bd_addr);
  for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
    p_next = p_ccb->p_next_ccb;
    l2c_csm_execute(p_ccb, CEV_INFO_DONE, &ci);
  }
}

void l2c_link_role_changed(UINT8 *bd_addr, UINT8 new_role, UINT8 hci_status) {
  if (bd_addr != NULL) {
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
    if (p_lcb != NULL) {
      p_lcb->link_role = new_role;
      if (hci_status == HCI_SUCCESS && btu_cb.p_vs_evt_hdlr != NULL) {
        tBTU_SET_PRI_PARAM pri;
        bdcpy(pri.bd_addr, bd_addr);
        pri.priority = p_lcb->acl_priority;
        pri.reset = TRUE;
        pri.direction = p_lcb->acl_direction;
        btu_cb.p_vs_evt_hdlr(L2C_VS_SET_ACL_PRIORITY_EVT, &pri);
      }
    }
  }
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
    if (p_lcb->in_use && p_lcb->link_state == LST_CONNECTING_WAIT_SWITCH)
      l2cu_create_conn_after_switch(p_lcb);
  }
}

void l2c_pin_code_request(UINT8 *bd_addr) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb != NULL && p_lcb->ccb_queue.p_first_ccb == NULL)
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_EXT_TOUT);
}

void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs) {
  l2cb.controller_xmit_window = num_lm_acl_bufs;
  l2cb.num_lm_acl_bufs = num_lm_acl_bufs;
  l2cb.controller_xmit_quota = num_lm_acl_bufs;
}

UINT8 l2c_link_pkts_rcvd(UINT16 *num_pkts, UINT16 *handles) {
  return 0;
}

void l2c_link_adjust_allocation(void) {
  if (l2cb.num_links_active == 0) {
    l2cb.controller_xmit_window = l2cb.num_lm_acl_bufs;
    l2cb.round_robin_quota = 0;
    l2cb.round_robin_unacked = 0;
    return;
  }
  UINT16 num_lowpri = 0, num_hipri = 0, hi_quota = L2CAP_HI_PRI_QUOTA_START;
  BOOLEAN notify = l2c_sync_get_num_links_and_quota(&num_lowpri, &num_hipri, &hi_quota);

  INT32 low = (INT32)l2cb.controller_xmit_quota - (INT32)num_hipri * hi_quota;
  UINT16 low_quota = low > 0 ? (UINT16)low : 1;
  UINT16 qq = 0, qq_remainder = 0;
  if (low_quota < num_lowpri) {
    l2cb.round_robin_quota = low_quota;
  } else {
    l2cb.round_robin_quota = 0;
    l2cb.round_robin_unacked = 0;
    if (num_lowpri > 0) {
      qq = (UINT16)(low_quota / num_lowpri);
      qq_remainder = (UINT16)(low_quota % num_lowpri);
    }
  }
  L2CAP_TRACE_EVENT(
      "l2c_link_adjust_allocation  num_hipri: %u  num_lowpri: %u  low_quota: %u  "
      "round_robin_quota: %u  qq: %u",
      num_hipri, num_lowpri, low_quota, l2cb.round_robin_quota, qq);

  for (int yy = 0; yy < MAX_L2CAP_LINKS; yy++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[yy];
    if (!p_lcb->in_use)
      continue;
    if (p_lcb->transport_state == 1 || p_lcb->transport_state == 2) {
      if (p_lcb->link_xmit_quota > 0 && qq == 0)
        l2cb.round_robin_unacked = (UINT16)(l2cb.round_robin_unacked + p_lcb->sent_not_acked);
      p_lcb->link_xmit_quota = qq;
      if (p_lcb->light_xmit_quota != hi_quota) {
        p_lcb->light_xmit_quota = (UINT8)hi_quota;
        notify = TRUE;
      }
    } else if (p_lcb->acl_priority == L2CAP_PRIORITY_HIGH) {
      p_lcb->link_xmit_quota = hi_quota;
    } else {
      if (p_lcb->link_xmit_quota > 0 && qq == 0)
        l2cb.round_robin_unacked = (UINT16)(l2cb.round_robin_unacked + p_lcb->sent_not_acked);
      p_lcb->link_xmit_quota = qq;
      if (qq_remainder > 0) {
        p_lcb->link_xmit_quota++;
        qq_remainder--;
      }
    }
    if (p_lcb->link_state == LST_CONNECTED && !GKI_IS_QUEUE_EMPTY(&p_lcb->link_xmit_data_q) &&
        p_lcb->sent_not_acked < p_lcb->link_xmit_quota)
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
  }
  if (notify)
    l2c_sync_after_link_adjust_allocation();
}

void l2c_link_adjust_chnl_allocation(void) {
  UINT16 weight[L2CAP_MAX_BUF_POOLS] = {0};
  UINT16 reserved[L2CAP_MAX_BUF_POOLS] = {0};
  UINT16 quota_per_weight[L2CAP_MAX_BUF_POOLS] = {0};

  for (int xx = 0; xx < MAX_L2CAP_CHANNELS; xx++) {
    tL2C_CCB *p_ccb = &l2cb.ccb_pool[xx];
    if (!p_ccb->in_use)
      continue;
    tL2CAP_ERTM_INFO *p = &p_ccb->ertm_info;
    if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE) {
      if (p->user_tx_pool_id < L2CAP_MAX_BUF_POOLS)
        weight[p->user_tx_pool_id] = (UINT16)(weight[p->user_tx_pool_id] + p_ccb->tx_data_rate);
      if (p->user_rx_pool_id < L2CAP_MAX_BUF_POOLS)
        weight[p->user_rx_pool_id] = (UINT16)(weight[p->user_rx_pool_id] + p_ccb->rx_data_rate);
      if (p->fcr_tx_pool_id == HCI_ACL_POOL_ID)
        reserved[HCI_ACL_POOL_ID] =
            (UINT16)(reserved[HCI_ACL_POOL_ID] + p_ccb->peer_cfg.fcr.tx_win_sz);
      if (p->fcr_rx_pool_id == HCI_ACL_POOL_ID)
        reserved[HCI_ACL_POOL_ID] =
            (UINT16)(reserved[HCI_ACL_POOL_ID] + p_ccb->peer_cfg.fcr.tx_win_sz);
    } else {
      weight[HCI_ACL_POOL_ID] =
          (UINT16)(weight[HCI_ACL_POOL_ID] + p_ccb->tx_data_rate + p_ccb->rx_data_rate);
    }
  }
  for (int pool = 0; pool < L2CAP_MAX_BUF_POOLS; pool++) {
    if (weight[pool] == 0)
      continue;
    UINT16 count = GKI_poolcount((UINT8)pool);
    if (count > reserved[pool])
      quota_per_weight[pool] = (UINT16)((count - reserved[pool]) / weight[pool] + 1);
    else
      quota_per_weight[pool] = 1;
    L2CAP_TRACE_DEBUG(
        "POOL ID:%d, GKI_poolcount = %d, reserved_buff = %d, weighted_chnls = %d, "
        "quota_per_weighted_chnls = %d",
        pool, count, reserved[pool], weight[pool], quota_per_weight[pool]);
  }
  for (int xx = 0; xx < MAX_L2CAP_CHANNELS; xx++) {
    tL2C_CCB *p_ccb = &l2cb.ccb_pool[xx];
    if (!p_ccb->in_use)
      continue;
    UINT8 pool = p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE ? p_ccb->ertm_info.user_tx_pool_id
                                                                  : (UINT8)HCI_ACL_POOL_ID;
    UINT16 qpw = pool < L2CAP_MAX_BUF_POOLS ? quota_per_weight[pool] : 1;
    p_ccb->buff_quota = (UINT16)(qpw * p_ccb->tx_data_rate);
    l2cu_check_channel_congestion(p_ccb);
  }
}

BOOLEAN l2c_link_check_power_mode(tL2C_LCB *p_lcb) {
  BOOLEAN need_to_active = !GKI_IS_QUEUE_EMPTY(&p_lcb->link_xmit_data_q);
  for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb; p_ccb && !need_to_active;
       p_ccb = p_ccb->p_next_ccb)
    if (!GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q))
      need_to_active = TRUE;
  if (!need_to_active)
    return FALSE;
  UINT8 mode;
  if (BTM_ReadPowerMode(p_lcb->remote_bd_addr, &mode) == BTM_SUCCESS && mode == L2CAP_PM_PENDING) {
    L2CAP_TRACE_DEBUG("LCB(0x%x) is in PM pending state", p_lcb->handle);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN l2c_link_send_to_lower(tL2C_LCB *p_lcb, BT_HDR *p_buf) {
  BOOLEAN is_le = p_lcb->transport == BT_TRANSPORT_LE;
  UINT16 pkt_size = is_le ? btu_cb.hcit_ble_acl_pkt_size : btu_cb.hcit_acl_pkt_size;
  UINT16 data_size = is_le ? btu_cb.hcit_ble_acl_data_size : btu_cb.hcit_acl_data_size;
  UINT16 *p_window = is_le ? &l2cb.controller_le_xmit_window : &l2cb.controller_xmit_window;
  UINT16 *p_rr_unacked = is_le ? &l2cb.ble_round_robin_unacked : &l2cb.round_robin_unacked;

  if (p_buf->len <= pkt_size || data_size == 0) {
    if (p_lcb->link_xmit_quota == 0)
      (*p_rr_unacked)++;
    p_lcb->sent_not_acked++;
    p_buf->layer_specific = 0;
    if (*p_window > 0)
      (*p_window)--;
  } else if (p_lcb->link_xmit_quota == 0) {
    p_lcb->partial_segment_being_sent = TRUE;
    p_buf->layer_specific = 1;
    if (*p_window > 0)
      (*p_window)--;
    (*p_rr_unacked)++;
    p_lcb->sent_not_acked++;
  } else {
    UINT16 num_segs = (UINT16)((p_buf->len - HCI_DATA_PREAMBLE_SIZE + data_size - 1) / data_size);
    if (*p_window < num_segs) {
      p_lcb->partial_segment_being_sent = TRUE;
      num_segs = *p_window;
    }
    UINT16 quota_left = p_lcb->link_xmit_quota > p_lcb->sent_not_acked
                            ? (UINT16)(p_lcb->link_xmit_quota - p_lcb->sent_not_acked)
                            : 0;
    if (quota_left < num_segs) {
      p_lcb->partial_segment_being_sent = TRUE;
      num_segs = quota_left;
    }
    p_buf->layer_specific = num_segs;
    *p_window = (UINT16)(*p_window - num_segs);
    p_lcb->sent_not_acked = (UINT16)(p_lcb->sent_not_acked + num_segs);
  }
  L2CAP_TRACE_DEBUG("TotalWin=%d,Hndl=0x%x,Quota=%d,Unack=%d,RRQuota=%d,RRUnack=%d",
                    l2cb.controller_xmit_window, p_lcb->handle, p_lcb->link_xmit_quota,
                    p_lcb->sent_not_acked, l2cb.round_robin_quota, l2cb.round_robin_unacked);
  if (is_le)
    zem_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_ACL_BLE);
  else
    l2c_sync_send_acl_data(p_buf);
  return TRUE;
}

/* Whether the round robin of the link's transport has a free buffer. */
static BOOLEAN l2c_rr_has_room(tL2C_LCB *p_lcb) {
  if (p_lcb->transport == BT_TRANSPORT_LE)
    return l2cb.controller_le_xmit_window != 0 &&
           (l2cb.ble_round_robin_quota == 0 ||
            l2cb.ble_round_robin_unacked < l2cb.ble_round_robin_quota);
  return l2cb.controller_xmit_window != 0 &&
         (l2cb.round_robin_quota == 0 || l2cb.round_robin_unacked < l2cb.round_robin_quota);
}

static UINT16 l2c_window_of(tL2C_LCB *p_lcb) {
  return p_lcb->transport == BT_TRANSPORT_LE ? l2cb.controller_le_xmit_window
                                             : l2cb.controller_xmit_window;
}

/* The send routine's steps after the buffer has been queued (steps 3 to 6). */
static void l2c_link_serve(tL2C_LCB *p_lcb, BOOLEAN single_write) {
  if (l2cb.is_cong_cback_context)
    return;
  if (!l2c_sync_check_transport_active()) {
    if (p_lcb != NULL)
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    return;
  }

  if (p_lcb != NULL && p_lcb->link_xmit_quota != 0) {
    if (p_lcb->partial_segment_being_sent || p_lcb->link_state != LST_CONNECTED ||
        l2c_link_check_power_mode(p_lcb))
      return;
    while (l2c_window_of(p_lcb) != 0 && p_lcb->sent_not_acked < p_lcb->link_xmit_quota) {
      BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_lcb->link_xmit_data_q);
      if (p_buf == NULL)
        break;
      l2c_link_send_to_lower(p_lcb, p_buf);
    }
    if (!single_write) {
      while (l2c_window_of(p_lcb) != 0 && p_lcb->sent_not_acked < p_lcb->link_xmit_quota &&
             !p_lcb->partial_segment_being_sent) {
        BT_HDR *p_buf = l2cu_get_next_buffer_to_send(p_lcb);
        if (p_buf == NULL)
          break;
        l2c_link_send_to_lower(p_lcb, p_buf);
      }
    }
    if (!GKI_IS_QUEUE_EMPTY(&p_lcb->link_xmit_data_q) &&
        p_lcb->sent_not_acked < p_lcb->link_xmit_quota)
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    return;
  }

  /* Round robin over the links without a quota of their own. */
  int start = 0;
  if (p_lcb != NULL) {
    start = (int)(p_lcb - l2cb.lcb_pool);
    if (!single_write)
      start = (start + 1) % MAX_L2CAP_LINKS;
  }
  tL2C_LCB *p_last = p_lcb;
  for (int visit = 0; visit < L2CAP_RR_VISITS; visit++) {
    tL2C_LCB *p_cur = &l2cb.lcb_pool[(start + visit) % MAX_L2CAP_LINKS];
    p_last = p_cur;
    if (!l2c_rr_has_room(p_cur))
      break;
    if (!p_cur->in_use || p_cur->link_state != LST_CONNECTED || p_cur->link_xmit_quota != 0 ||
        p_cur->partial_segment_being_sent || l2c_link_check_power_mode(p_cur))
      continue;
    BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_cur->link_xmit_data_q);
    if (p_buf == NULL) {
      if (single_write)
        break;
      p_buf = l2cu_get_next_buffer_to_send(p_cur);
      if (p_buf == NULL)
        continue;
    }
    l2c_link_send_to_lower(p_cur, p_buf);
  }
  if (p_last != NULL && l2c_rr_has_room(p_last)) {
    if (p_last->transport == BT_TRANSPORT_LE)
      l2cb.ble_check_round_robin = FALSE;
    else
      l2cb.check_round_robin = FALSE;
  }
}

/* The vendor hook may hold a link's sending (a suspended link); it then releases `p_buf`. */
static BOOLEAN l2c_link_vendor_holds(tL2C_LCB *p_lcb, BT_HDR *p_buf) {
  if (btu_cb.p_vs_evt_hdlr == NULL)
    return FALSE;
  tBTU_TBFC_TRIGGER_PARAM trig;
  bdcpy(trig.remote_bda, p_lcb->remote_bd_addr);
  trig.link_role = p_lcb->link_role;
  trig.link_state = (UINT8)p_lcb->link_state;
  trig.conn_handle = p_lcb->handle;
  trig.p_buf = p_buf;
  return btu_cb.p_vs_evt_hdlr(L2C_VS_TBFC_TRIGGER_EVT, &trig) == 1;
}

void l2c_link_check_send_pkts(tL2C_LCB *p_lcb, tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  if (p_lcb != NULL && l2c_link_vendor_holds(p_lcb, p_buf))
    return;
  BOOLEAN single_write = FALSE;
  if (p_buf != NULL) {
    p_buf->event = p_ccb != NULL ? p_ccb->local_cid : 0;
    p_buf->layer_specific = 0;
    if (p_lcb == NULL) {
      GKI_freebuf(p_buf);
      return;
    }
    GKI_enqueue(&p_lcb->link_xmit_data_q, p_buf);
    if (p_lcb->link_xmit_quota == 0) {
      if (p_lcb->transport == BT_TRANSPORT_LE)
        l2cb.ble_check_round_robin = TRUE;
      else
        l2cb.check_round_robin = TRUE;
    }
    single_write = p_ccb != NULL;
  }
  l2c_link_serve(p_lcb, single_write);
}

void l2c_link_process_num_completed_pkts(UINT8 *p) {
  UINT8 num_handles;
  STREAM_TO_UINT8(num_handles, p);
  for (int xx = 0; xx < num_handles; xx++) {
    UINT16 handle, num_sent;
    STREAM_TO_UINT16(handle, p);
    STREAM_TO_UINT16(num_sent, p);
    handle &= HCI_DATA_HANDLE_MASK;
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
    /* A count is credited only for packets in the controller: the link's own, then on BR/EDR
     * the lite stack's that were taken off the window when it answered. A count beyond them
     * would open the window past the controller's buffers. */
    UINT16 own = 0;
    if (p_lcb != NULL)
      own = p_lcb->sent_not_acked < num_sent ? p_lcb->sent_not_acked : num_sent;
    UINT16 lite = p_lcb == NULL || p_lcb->transport != BT_TRANSPORT_LE
                      ? l2c_sync_take_light_unacked((UINT16)(num_sent - own))
                      : 0;
    if ((UINT32)own + lite < num_sent)
      L2CAP_TRACE_WARNING("L2CAP - %d completed packets on handle 0x%x, %d outstanding", num_sent,
                          handle, own + lite);
    if (p_lcb == NULL) {
      if (lite != 0)
        l2c_sync_process_xmit_window(lite);
      L2CAP_TRACE_DEBUG("TotalWin=%d  LE_Win: %d, Handle=0x%x, RRCheck=%d, RRUnack=%d",
                        l2cb.controller_xmit_window, l2cb.controller_le_xmit_window, handle,
                        l2cb.check_round_robin, l2cb.round_robin_unacked);
      continue;
    }
    if (p_lcb->p_nocp_cb != NULL) {
      L2CAP_TRACE_DEBUG("L2CAP - calling NoCP callback");
      (*p_lcb->p_nocp_cb)(p_lcb->remote_bd_addr);
    }
    if (p_lcb->transport == BT_TRANSPORT_LE) {
      UINT32 w = (UINT32)l2cb.controller_le_xmit_window + own;
      l2cb.controller_le_xmit_window =
          (UINT16)(w > l2cb.num_lm_ble_bufs ? l2cb.num_lm_ble_bufs : w);
      if (p_lcb->link_xmit_quota == 0)
        l2cb.ble_round_robin_unacked =
            l2cb.ble_round_robin_unacked > own ? (UINT16)(l2cb.ble_round_robin_unacked - own) : 0;
    } else {
      l2c_sync_process_xmit_window((UINT16)(own + lite));
      if (p_lcb->link_xmit_quota == 0)
        l2cb.round_robin_unacked =
            l2cb.round_robin_unacked > own ? (UINT16)(l2cb.round_robin_unacked - own) : 0;
    }
    p_lcb->sent_not_acked = (UINT16)(p_lcb->sent_not_acked - own);

    if (l2c_link_vendor_holds(p_lcb, NULL))
      continue;
    l2c_link_serve(p_lcb, FALSE);

    BOOLEAN rr_check =
        p_lcb->transport == BT_TRANSPORT_LE ? l2cb.ble_check_round_robin : l2cb.check_round_robin;
    if (p_lcb->in_use && p_lcb->acl_priority == L2CAP_PRIORITY_HIGH && rr_check &&
        l2c_rr_has_room(p_lcb))
      l2c_link_check_send_pkts(NULL, NULL, NULL);
  }
}

void l2c_link_segments_xmitted(BT_HDR *p_msg) {
  UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
  UINT16 handle;
  STREAM_TO_UINT16(handle, p);
  handle &= HCI_DATA_HANDLE_MASK;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - rcvd segment complete, unknown handle: %d", handle);
    GKI_freebuf(p_msg);
    return;
  }
  if (p_lcb->link_state == LST_CONNECTED) {
    GKI_enqueue_head(&p_lcb->link_xmit_data_q, p_msg);
    p_lcb->partial_segment_being_sent = FALSE;
    l2c_link_check_send_pkts(p_lcb, NULL, NULL);
  } else {
    GKI_freebuf(p_msg);
  }
}

/* ---------------------------------------------------------------- receive reassembly hooks */

BT_HDR *l2cap_link_chk_pkt_start(BT_HDR *p_cur_buf) {
  /* Runs in the transport task: the link blocks are read under the process-wide lock. */
  GKI_disable();
  p_cur_buf->layer_specific = 0;
  l2cb.p_cur_hcit_lcb = NULL;
  if (p_cur_buf->len < HCI_DATA_PREAMBLE_SIZE) {
    /* Not even an ACL header: nothing to join or to start. */
    GKI_freebuf(p_cur_buf);
    GKI_enable();
    return NULL;
  }
  UINT8 *p = (UINT8 *)(p_cur_buf + 1) + p_cur_buf->offset;
  UINT16 handle = (UINT16)(p[0] | (p[1] << 8));
  UINT16 hci_len = (UINT16)(p[2] | (p[3] << 8));
  UINT8 pkt_type = (UINT8)((handle >> L2CAP_PKT_TYPE_SHIFT) & 3);
  handle &= HCI_DATA_HANDLE_MASK;

  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL) {
    GKI_enable();
    return p_cur_buf;
  }
  if (pkt_type == L2CAP_PKT_START) {
    if (p_lcb->p_hcit_rcv_acl != NULL) {
      L2CAP_TRACE_WARNING("L2CAP - dropping incomplete pkt");
      GKI_freebuf(p_lcb->p_hcit_rcv_acl);
    }
    p_lcb->p_hcit_rcv_acl = p_cur_buf;
    l2cb.p_cur_hcit_lcb = p_lcb;
    GKI_enable();
    return p_cur_buf;
  }

  BT_HDR *p_acl = p_lcb->p_hcit_rcv_acl;
  if (p_acl == NULL) {
    GKI_freebuf(p_cur_buf);
    GKI_enable();
    return NULL;
  }
  UINT8 *p_f = (UINT8 *)(p_acl + 1) + p_acl->offset;
  UINT16 total_len = (UINT16)(p_f[2] | (p_f[3] << 8));
  /* The transports hand whole fragments (header and data, read into a buffer of their own and
   * captured as read): the data are copied after the partial packet. */
  UINT16 carried = p_cur_buf->len > HCI_DATA_PREAMBLE_SIZE
                       ? (UINT16)(p_cur_buf->len - HCI_DATA_PREAMBLE_SIZE)
                       : 0;
  if ((UINT32)total_len + hci_len > L2CAP_MAX_RX_PKT_LEN || carried > hci_len ||
      (UINT32)BT_HDR_SIZE + p_acl->offset + p_acl->len + hci_len > GKI_get_buf_size(p_acl)) {
    L2CAP_TRACE_WARNING("L2CAP - dropping too long pkt BufLen: %d  total_len: %d  hci_len: %d",
                        p_acl->len, total_len, hci_len);
    GKI_freebuf(p_cur_buf);
    GKI_freebuf(p_acl);
    p_lcb->p_hcit_rcv_acl = NULL;
    GKI_enable();
    return NULL;
  }
  l2cb.p_cur_hcit_lcb = p_lcb;
  if (carried != 0) {
    memcpy(p_f + p_acl->len, p + HCI_DATA_PREAMBLE_SIZE, carried);
    p_acl->len = (UINT16)(p_acl->len + carried);
  }
  GKI_freebuf(p_cur_buf);
  total_len = (UINT16)(total_len + hci_len);
  p_f[2] = (UINT8)total_len;
  p_f[3] = (UINT8)(total_len >> 8);
  GKI_enable();
  return p_acl;
}

/* A piece of a link's packet was lost on the line (too long to be read): the packet in
 * reception goes with it, so that nothing after the loss is joined to what came before it. */
void l2cap_link_drop_pkt(UINT16 handle) {
  GKI_disable();
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle((UINT16)(handle & HCI_DATA_HANDLE_MASK));
  if (p_lcb != NULL && p_lcb->p_hcit_rcv_acl != NULL) {
    L2CAP_TRACE_WARNING("L2CAP - dropping incomplete pkt: a piece of it was lost");
    GKI_freebuf(p_lcb->p_hcit_rcv_acl);
    p_lcb->p_hcit_rcv_acl = NULL;
  }
  GKI_enable();
}

BOOLEAN l2cap_link_chk_pkt_end(void) {
  GKI_disable();
  tL2C_LCB *p_lcb = l2cb.p_cur_hcit_lcb;
  if (p_lcb == NULL || p_lcb->p_hcit_rcv_acl == NULL) {
    GKI_enable();
    return TRUE;
  }
  BT_HDR *p_buf = p_lcb->p_hcit_rcv_acl;
  BOOLEAN done = FALSE;
  if (p_buf->len >= HCI_DATA_PREAMBLE_SIZE + L2CAP_PKT_OVERHEAD) {
    UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset + HCI_DATA_PREAMBLE_SIZE;
    UINT16 l2cap_len = (UINT16)(p[0] | (p[1] << 8));
    if ((UINT32)p_buf->len >= (UINT32)l2cap_len + HCI_DATA_PREAMBLE_SIZE + L2CAP_PKT_OVERHEAD)
      done = TRUE;
  }
  if (done)
    p_lcb->p_hcit_rcv_acl = NULL;
  /* The transport no longer writes into the link's partial packet until the next fragment. */
  l2cb.p_cur_hcit_lcb = NULL;
  GKI_enable();
  return done;
}
