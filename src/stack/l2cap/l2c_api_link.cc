/* L2CAP operations on links and fixed channels rather than on one dynamic channel: ping, idle
 * and flush timeouts, desired role, ACL priority, peer features, buffer reservation for burst
 * playback, and the registration, connection, data and removal of fixed channels 4 to 7. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

// Exclusive limit on the converted flush timeout: 1279 gives (1279 * 8 + 3) / 5 = 2047 slots and
// passes, 1280 gives 2048 and is refused.
#define L2CAP_FLUSH_SLOTS_MAX 2048
// The stored form of "do not flush". The HCI command expresses the same thing as 0, so
// L2CA_SetFlushTimeout keeps two values side by side.
#define L2CAP_NO_AUTOMATIC_FLUSH 0xFFFF
// Passed to the controller as it stands; the slot formula would turn 1 into (8 + 3) / 5 = 2 and
// lose the special meaning.
#define L2CAP_NO_RETRANSMISSION 0x0001
#define L2CAP_ROLE_ALLOW_SWITCH 0x80
#define L2CAP_ROLE_DISALLOW_SWITCH 0x40
// Both switch bits together, which L2CA_SetDesireRole reads as a query rather than as allow plus
// disallow.
#define L2CAP_ROLE_CHECK_SWITCH 0xC0
#define L2CAP_DISC_NO_RESOURCES 4
#define L2CAP_DISC_BY_LOCAL_HOST 0x16
// Bytes that L2CA_GetPeerFeatures clears in the caller's mask, so the caller has to supply at
// least this much room.
#define L2CAP_FIXED_CHNL_ARRAY_SIZE 8

/* The any-address: every link. */
static const BD_ADDR BT_BD_ANY = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/* ---------------------------------------------------------------- links */

BOOLEAN L2CA_Ping(BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB *p_callback) {
  if (!BTM_IsDeviceUp())
    return FALSE;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr, BT_TRANSPORT_BR_EDR);
  // Without a BR/EDR link the ping starts one and parks the callback in the new link block; no
  // echo request is sent on this path, since nothing can carry it yet.
  if (p_lcb == NULL) {
    p_lcb = l2cu_allocate_lcb(p_bd_addr, FALSE, BT_TRANSPORT_BR_EDR);
    if (p_lcb == NULL) {
      L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_ping");
      return FALSE;
    }
    if (!l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR))
      return FALSE;
    // Set after l2cu_create_conn has succeeded, so a FALSE return does not leave this callback
    // registered for a ping the caller believes was refused.
    p_lcb->p_echo_rsp_cb = p_callback;
    return TRUE;
  }
  // The link block has room for one echo callback, so a non-NULL pointer doubles as the "ping
  // outstanding" flag and a second ping is refused instead of replacing the first.
  if (p_lcb->p_echo_rsp_cb != NULL) {
    L2CAP_TRACE_WARNING("L2CAP - rejected second L2CA_ping");
    return FALSE;
  }
  if (p_lcb->link_state == LST_DISCONNECTING) {
    L2CAP_TRACE_WARNING("L2CAP - L2CA_ping rejected - link disconnecting");
    return FALSE;
  }
  // In a state that is neither connected nor disconnecting the callback is just recorded and TRUE
  // returned; the request and its timer belong to the connected case below.
  p_lcb->p_echo_rsp_cb = p_callback;
  if (p_lcb->link_state == LST_CONNECTED) {
    l2cu_send_peer_echo_req(p_lcb, NULL, 0);
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_ECHO_TOUT);
  }
  return TRUE;
}

/* Nothing in the system sends echo data: the buffer is released and nothing is sent. */
BOOLEAN L2CA_Echo(BD_ADDR p_bd_addr, BT_HDR *p_data, tL2CA_ECHO_DATA_CB *p_callback) {
  // The buffer is consumed although the result is FALSE, so the caller must not free or reuse it.
  // The callback is not called.
  if (p_data != NULL)
    GKI_freebuf(p_data);
  return FALSE;
}

// With is_global set the cid is ignored and the stack-wide value changes, while the idle_timeout
// held in existing link blocks stays as it is. Otherwise the channel merely serves to find its
// link: the timeout applies to that whole link, not to the one channel.
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global) {
  if (is_global) {
    l2cb.idle_timeout = timeout;
    return TRUE;
  }
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetIdleTimeout, CID: %d", cid);
    return FALSE;
  }
  if (p_ccb->p_lcb != NULL && p_ccb->p_lcb->in_use && p_ccb->p_lcb->link_state == LST_CONNECTED) {
    p_ccb->p_lcb->idle_timeout = timeout;
    return TRUE;
  }
  return FALSE;
}

// Sets the idle timeout of one link, or of the connected links on both transports when given the
// any-address; transport is ignored in that second case.
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(BD_ADDR bd_addr, UINT16 timeout, tBT_TRANSPORT transport) {
  if (memcmp(BT_BD_ANY, bd_addr, BD_ADDR_LEN) != 0) {
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, transport);
    if (p_lcb == NULL || !p_lcb->in_use || p_lcb->link_state != LST_CONNECTED)
      return FALSE;
    p_lcb->idle_timeout = timeout;
    // A link without dynamic channels may already be idling under the old timeout, so the idle
    // handling is run again now rather than when a channel next closes.
    if (p_lcb->ccb_queue.p_first_ccb == NULL)
      l2cu_no_dynamic_ccbs(p_lcb);
    return TRUE;
  }
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
    if (p_lcb->in_use && p_lcb->link_state == LST_CONNECTED) {
      p_lcb->idle_timeout = timeout;
      if (p_lcb->ccb_queue.p_first_ccb == NULL)
        l2cu_no_dynamic_ccbs(p_lcb);
    }
  }
  // The any-address form succeeds even if no link was connected and nothing changed.
  return TRUE;
}

// Normalises the timeout into two forms, flush_tout for the link block and hci_tout in slots for
// the controller, then applies them to one link or to the connected links. Range errors are found
// before any link is touched.
BOOLEAN L2CA_SetFlushTimeout(BD_ADDR bd_addr, UINT16 flush_tout) {
  UINT16 hci_tout;
  // 0 and 0xFFFF mean the same to callers. Folding them into 0xFFFF lets the comparison with
  // link_flush_tout below recognise an unchanged setting.
  if (flush_tout == 0 || flush_tout == L2CAP_NO_AUTOMATIC_FLUSH) {
    flush_tout = L2CAP_NO_AUTOMATIC_FLUSH;
    hci_tout = 0;
  } else if (flush_tout == L2CAP_NO_RETRANSMISSION) {
    hci_tout = L2CAP_NO_RETRANSMISSION;
  } else {
    // Milliseconds to slots of 0.625 ms, that is times 8/5, with 3 added before the integer
    // division: 2 ms gives 19 / 5 = 3 slots, 100 ms gives 803 / 5 = 160. The 32-bit type keeps the
    // product from being cut, and the narrowing to 16 bits comes after the range check.
    UINT32 slots = ((UINT32)flush_tout * 8 + 3) / 5;
    if (slots >= L2CAP_FLUSH_SLOTS_MAX) {
      L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout timeout(0x%x) is out of range", flush_tout);
      return FALSE;
    }
    hci_tout = (UINT16)slots;
  }
  if (memcmp(BT_BD_ANY, bd_addr, BD_ADDR_LEN) != 0) {
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
    if (p_lcb == NULL || !p_lcb->in_use || p_lcb->link_state != LST_CONNECTED) {
      L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout No lcb for bd_addr [...;%02x%02x%02x]",
                          bd_addr[3], bd_addr[4], bd_addr[5]);
      return FALSE;
    }
    // The controller already has this value, so no command is spent on it and the call counts as a
    // success.
    if (p_lcb->link_flush_tout == flush_tout)
      return TRUE;
    p_lcb->link_flush_tout = flush_tout;
    return btsnd_hcic_write_auto_flush_tout(p_lcb->handle, hci_tout);
  }
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
    if (p_lcb->in_use && p_lcb->link_state == LST_CONNECTED &&
        p_lcb->link_flush_tout != flush_tout) {
      p_lcb->link_flush_tout = flush_tout;
      // A command that cannot be sent ends the loop, so after FALSE the links earlier in the pool
      // may already use the new timeout while later ones keep theirs.
      if (!btsnd_hcic_write_auto_flush_tout(p_lcb->handle, hci_tout))
        return FALSE;
    }
  }
  return TRUE;
}

// One byte carries either a role or a switch policy, and the result is the desired role after the
// call. For example 0x80 clears disallow_switch and leaves the role alone, while a plain
// HCI_ROLE_SLAVE changes the role and leaves the policy alone.
UINT8 L2CA_SetDesireRole(UINT8 new_role) {
  L2CAP_TRACE_API("L2CA_SetDesireRole() new:x%x, disallow_switch:%d", new_role,
                  l2cb.disallow_switch);
  // This test must come first: with both bits set, the two tests below would each fire and a mere
  // query would end up forbidding role switches.
  if ((new_role & L2CAP_ROLE_CHECK_SWITCH) == L2CAP_ROLE_CHECK_SWITCH)
    return l2cb.desire_role;
  if (new_role & L2CAP_ROLE_ALLOW_SWITCH)
    l2cb.disallow_switch = FALSE;
  if (new_role & L2CAP_ROLE_DISALLOW_SWITCH)
    l2cb.disallow_switch = TRUE;
  // The whole byte is compared, so a role combined with a switch bit, such as 0x81, changes the
  // policy but not the role.
  if (new_role == HCI_ROLE_MASTER || new_role == HCI_ROLE_SLAVE)
    l2cb.desire_role = new_role;
  return l2cb.desire_role;
}

// Hands the request to the registered vendor-specific handler and returns its answer; with no
// handler there is no way to set a priority and the result is FALSE.
BOOLEAN L2CA_SetAclPriorityExt(BD_ADDR bd_addr, UINT8 priority, UINT8 direction) {
  if (btu_cb.p_vs_evt_hdlr == NULL)
    return FALSE;
  tBTU_SET_PRI_PARAM pri;
  bdcpy(pri.bd_addr, bd_addr);
  pri.priority = priority;
  pri.reset = FALSE;
  pri.direction = direction;
  // The parameter block lives on this stack frame, so the handler must copy whatever it needs
  // after it returns.
  return btu_cb.p_vs_evt_hdlr(L2C_VS_SET_ACL_PRIORITY_EVT, &pri);
}

// Shorthand for L2CA_SetAclPriorityExt with the direction fixed at 1.
BOOLEAN L2CA_SetAclPriority(BD_ADDR bd_addr, UINT8 priority) {
  return L2CA_SetAclPriorityExt(bd_addr, priority, 1);
}

// Needs a BR/EDR link to the peer, even for the LE part of the answer; without one it returns
// FALSE and leaves both outputs untouched.
BOOLEAN L2CA_GetPeerFeatures(BD_ADDR bd_addr, UINT32 *p_ext_feat, UINT8 *p_chnl_mask) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CA_GetPeerFeatures() No BDA: %08x%04x",
                        (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                        (bd_addr[4] << 8) + bd_addr[5]);
    return FALSE;
  }
  *p_ext_feat = p_lcb->peer_ext_fea;
  memset(p_chnl_mask, 0, L2CAP_FIXED_CHNL_ARRAY_SIZE);
  // Byte 0 holds the bits of channels 0 to 7, which covers the fixed channels 4 to 7 handled here;
  // the other seven bytes stay zero.
  p_chnl_mask[0] = p_lcb->peer_chnl_mask[0];
  // If the same peer also has an LE link, the stack-wide LE channels are merged in, so a set bit
  // means the channel exists on at least one of the two transports.
  if (l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_LE) != NULL)
    p_chnl_mask[0] |= l2cb.l2c_ble_fixed_chnls_mask;
  return TRUE;
}

// Copies out the address of the link with this handle; on FALSE bd_addr keeps its old contents.
BOOLEAN L2CA_GetBDAddrbyHandle(UINT16 handle, BD_ADDR bd_addr) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == NULL)
    return FALSE;
  bdcpy(bd_addr, p_lcb->remote_bd_addr);
  return TRUE;
}

// The callback is kept in the link block, so the BR/EDR link must exist before this is called. A
// later call replaces the callback, and NULL removes it.
BOOLEAN L2CA_RegForNoCPEvt(tL2CA_NOCP_CB *p_cb, BD_ADDR p_bda) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bda, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL)
    return FALSE;
  p_lcb->p_nocp_cb = p_cb;
  return TRUE;
}

// Two counters work together: reserve_adjust is what has been asked for but not yet obtained,
// reserve_num what is held. With no active link and both at 0, asking for 3 moves them straight to
// adjust 0 and num 3 and returns L2CAP_RESERVE_DONE.
UINT8 L2CA_ReserveACLBuffer(UINT8 num_buffer, tL2CA_RESERVE_CMPL_CBACK *p_cback) {
  L2CAP_TRACE_API("L2CA_ReserveACLBuffer for burst buffer playback num_buffer=%d", num_buffer);
  l2cb.controller_xmit_window_reserve_adjust =
      (UINT8)(l2cb.controller_xmit_window_reserve_adjust + num_buffer);
  UINT8 result = L2CAP_RESERVE_DONE;
  if (l2cb.num_links_active != 0) {
    l2c_link_adjust_allocation();
    // Whatever the reallocation left in the adjust counter is still owed, so the caller is told
    // that the reservation is pending.
    if (l2cb.controller_xmit_window_reserve_adjust != 0) {
      L2CAP_TRACE_API("L2CA_ReserveACLBuffer reserving is pending adjust=%d",
                      l2cb.controller_xmit_window_reserve_adjust);
      // There is one callback slot for the whole stack: a later pending reservation with a
      // callback takes the place of an earlier one.
      if (p_cback != NULL) {
        l2cb.p_controller_xmit_window_reserve_cback = p_cback;
        result = L2CAP_RESERVE_PENDING;
      } else {
        result = L2CAP_RESERVE_PENDING_NO_CBACK;
      }
    }
  } else {
    l2cb.controller_xmit_window_reserve_num = (UINT8)(l2cb.controller_xmit_window_reserve_num +
                                                      l2cb.controller_xmit_window_reserve_adjust);
    l2cb.controller_xmit_window_reserve_adjust = 0;
  }
  L2CAP_TRACE_API("L2CA_ReserveACLBuffer: burst mode reserved = %d",
                  l2cb.controller_xmit_window_reserve_num);
  return result;
}

// Gives buffers back and shares out the windows again. Both counters stop at 0, because in 8 bits
// 2 - 3 would otherwise wrap to 255.
void L2CA_UnreserveACLBuffer(UINT8 num_buffer) {
  l2cb.controller_xmit_window_reserve_adjust =
      l2cb.controller_xmit_window_reserve_adjust > num_buffer
          ? (UINT8)(l2cb.controller_xmit_window_reserve_adjust - num_buffer)
          : 0;
  l2cb.controller_xmit_window_reserve_num =
      l2cb.controller_xmit_window_reserve_num > num_buffer
          ? (UINT8)(l2cb.controller_xmit_window_reserve_num - num_buffer)
          : 0;
  l2c_link_adjust_allocation();
}

/* ---------------------------------------------------------------- fixed channels */

static BOOLEAN fixed_cid_registered(UINT16 fixed_cid) {
  // A non-NULL data callback is what marks a channel as registered. The range tests must come
  // first, since they keep the index within fixed_reg; channel 4 maps to entry 0.
  return fixed_cid >= L2CAP_FIRST_FIXED_CHNL && fixed_cid <= L2CAP_LAST_FIXED_CHNL &&
         l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb != NULL;
}

/* Whether the peer announced the fixed channel (LE links use the stack-wide LE mask). */
static BOOLEAN peer_has_fixed_chnl(tL2C_LCB *p_lcb, UINT16 fixed_cid) {
  // The bit number is the channel number itself, not the array index: channel 4 is tested with
  // 0x10 and channel 6 with 0x40.
  UINT8 mask = p_lcb->transport == BT_TRANSPORT_LE ? l2cb.l2c_ble_fixed_chnls_mask
                                                   : p_lcb->peer_chnl_mask[0];
  return (mask & (1 << fixed_cid)) != 0;
}

// Copies the caller's structure into the table, so it need not outlive the call. Registering again
// overwrites the entry, and a structure with a NULL data callback makes fixed_cid_registered
// report the channel as unregistered.
BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, tL2CAP_FIXED_CHNL_REG *p_freg) {
  if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL) {
    L2CAP_TRACE_ERROR("L2CA_RegisterFixedChannel()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL] = *p_freg;
  return TRUE;
}

// Opens a fixed channel on an existing link or starts a link for it. TRUE means the request was
// taken, not that the channel is up; a false return means nothing will follow from this request.
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda) {
  if (!fixed_cid_registered(fixed_cid)) {
    L2CAP_TRACE_ERROR("L2CA_ConnectFixedChnl()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - BTU not ready", fixed_cid);
    return FALSE;
  }
  tBT_TRANSPORT transport = l2cu_fixed_chnl_transport(fixed_cid);
  tL2CAP_FIXED_CHNL_REG *p_reg = &l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL];
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, transport);
  if (p_lcb != NULL) {
    // The state is read once here, so the decisions below rest on the link as it was before the
    // channel was set up.
    tL2C_LINK_STATE st = p_lcb->link_state;
    BOOLEAN up = st == LST_CONNECTED || st == LST_SUSPENDED;
    // The peer's channel mask is consulted for a link that is or was up. For a link still
    // connecting the check is skipped, as the peer may not have announced its channels yet.
    if ((up || st == LST_DISCONNECTING) && !peer_has_fixed_chnl(p_lcb, fixed_cid))
      return FALSE;
    if (!l2cu_initialize_fixed_ccb(p_lcb, fixed_cid, &p_reg->fixed_chnl_opts)) {
      L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - LCB in the state %d but no CCB",
                          fixed_cid, st);
      return FALSE;
    }
    if (st == LST_DISCONNECTING) {
      L2CAP_TRACE_DEBUG("L2CAP API - link disconnecting: RETRY LATER");
      // The channel is kept as the link's pending one so that it can be taken up after the
      // disconnection; the caller gets TRUE and no callback from here.
      p_lcb->p_pending_ccb = p_lcb->p_fixed_ccbs[fixed_cid - L2CAP_FIRST_FIXED_CHNL];
      return TRUE;
    }
    // On a link already up the connect callback runs inside this call, before TRUE is returned, so
    // callers must be ready for it beforehand. A connecting link gets no callback here.
    if (up && p_reg->pL2CA_FixedConn_Cb != NULL)
      (*p_reg->pL2CA_FixedConn_Cb)(p_lcb->remote_bd_addr, TRUE, 0, p_lcb->transport);
    return TRUE;
  }
  p_lcb = l2cu_allocate_lcb(rem_bda, FALSE, transport);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - no LCB", fixed_cid);
    return FALSE;
  }
  // The channel is attached before the connection is started, so the link has it from the
  // beginning; if that fails, no connection has been requested and releasing the block undoes
  // everything.
  if (!l2cu_initialize_fixed_ccb(p_lcb, fixed_cid, &p_reg->fixed_chnl_opts)) {
    p_lcb->disc_reason = L2CAP_DISC_NO_RESOURCES;
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - no CCB", fixed_cid);
    l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  if (!l2cu_create_conn(p_lcb, transport)) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl create_conn failed");
    /* Some failures release the block already. */
    if (p_lcb->in_use)
      l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  return TRUE;
}

// Takes ownership of p_buf whatever the result: refusals free it and the other paths queue it.
// L2CAP_DW_CONGESTED still means that this buffer was accepted and that the sender should pause.
UINT16 L2CA_SendFixedChnlData(UINT16 fixed_cid, BD_ADDR rem_bda, BT_HDR *p_buf) {
  if (!fixed_cid_registered(fixed_cid)) {
    L2CAP_TRACE_ERROR("L2CA_SendFixedChnlData()  Invalid CID: 0x%04x", fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData(0x%04x) - BTU not ready", fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  int idx = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, l2cu_fixed_chnl_transport(fixed_cid));
  if (p_lcb == NULL || p_lcb->link_state == LST_DISCONNECTING) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData(0x%04x) - no LCB", fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  if (!peer_has_fixed_chnl(p_lcb, fixed_cid)) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - peer does not support fixed chnl: 0x%04x",
                        fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  // A channel not opened through L2CA_ConnectFixedChnl is created by its first transmission, using
  // the options given at registration.
  if (p_lcb->p_fixed_ccbs[idx] == NULL &&
      !l2cu_initialize_fixed_ccb(p_lcb, fixed_cid, &l2cb.fixed_reg[idx].fixed_chnl_opts)) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - no CCB for chnl: 0x%4x", fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  tL2C_CCB *p_ccb = p_lcb->p_fixed_ccbs[idx];
  // The sender has already been told about congestion, so further data is refused instead of
  // growing the queue.
  if (p_ccb->cong_sent) {
    L2CAP_TRACE_ERROR(
        "L2CAP - CID: 0x%04x cannot send, already congested  xmit_hold_q.count: %u "
        " buff_quota: %u",
        fixed_cid, p_ccb->xmit_hold_q.count, p_ccb->buff_quota);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  // From here on the buffer belongs to the queue and must not be touched again.
  l2c_enqueue_peer_data(p_ccb, p_buf);
  l2c_link_check_send_pkts(p_lcb, NULL, NULL);
  /* The link may have gone in the transmit path. */
  if (p_lcb->in_use && p_lcb->link_state == LST_CONNECTED && p_lcb->ccb_queue.p_first_ccb == NULL)
    l2cu_no_dynamic_ccbs(p_lcb);
  // The slot is read again instead of using p_ccb, because transmitting may have released the
  // channel.
  if (p_lcb->p_fixed_ccbs[idx] != NULL && p_lcb->p_fixed_ccbs[idx]->cong_sent)
    return L2CAP_DW_CONGESTED;
  return L2CAP_DW_SUCCESS;
}

// Detaches one fixed channel from its link and releases it; the link itself is not disconnected
// directly here.
BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda) {
  if (!fixed_cid_registered(fixed_cid)) {
    L2CAP_TRACE_ERROR("L2CA_RemoveFixedChnl()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  int idx = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, l2cu_fixed_chnl_transport(fixed_cid));
  if (p_lcb == NULL || p_lcb->p_fixed_ccbs[idx] == NULL) {
    L2CAP_TRACE_WARNING("L2CA_RemoveFixedChnl()  CID: 0x%04x  BDA: %08x%04x not connected",
                        fixed_cid,
                        (rem_bda[0] << 24) + (rem_bda[1] << 16) + (rem_bda[2] << 8) + rem_bda[3],
                        (rem_bda[4] << 8) + rem_bda[5]);
    return FALSE;
  }
  tL2C_CCB *p_ccb = p_lcb->p_fixed_ccbs[idx];
  // The slot is emptied before the release, so code reached from l2cu_release_ccb no longer finds
  // the channel through the link. The reason is likewise set first, to be in place if the release
  // brings the link down.
  p_lcb->p_fixed_ccbs[idx] = NULL;
  p_lcb->disc_reason = L2CAP_DISC_BY_LOCAL_HOST;
  l2cu_release_ccb(p_ccb);
  return TRUE;
}

// Checks the range of the channel number but not its registration; what it needs is an open
// channel on the link, since the timeout is kept in that channel's block.
BOOLEAN L2CA_SetFixedChannelTout(BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout) {
  if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL)
    return FALSE;
  int idx = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, l2cu_fixed_chnl_transport(fixed_cid));
  if (p_lcb == NULL || p_lcb->p_fixed_ccbs[idx] == NULL) {
    L2CAP_TRACE_WARNING("L2CA_SetFixedChannelTout()  CID: 0x%04x  BDA: %08x%04x not connected",
                        fixed_cid,
                        (rem_bda[0] << 24) + (rem_bda[1] << 16) + (rem_bda[2] << 8) + rem_bda[3],
                        (rem_bda[4] << 8) + rem_bda[5]);
    return FALSE;
  }
  p_lcb->p_fixed_ccbs[idx]->fixed_chnl_idle_tout = idle_tout;
  // With no dynamic channel open, the fixed channels' timeouts matter for keeping the link, so the
  // idle handling is run again with the new value.
  if (p_lcb->link_state == LST_CONNECTED && p_lcb->ccb_queue.p_first_ccb == NULL)
    l2cu_no_dynamic_ccbs(p_lcb);
  return TRUE;
}
