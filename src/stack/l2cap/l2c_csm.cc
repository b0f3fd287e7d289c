/* The L2CAP channel state machine: one handler per state, each a switch over the event. It
 * decides which signalling goes to the peer, which callbacks of the registration run, and
 * when the channel block is released. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

#define L2CAP_PM_ID 0x80
// These two values are the conn_type of the security check: originator for a channel our user
// asked for, acceptor for one the peer requested. A retried check must pass the same role as the
// first one.
#define L2CAP_CONN_ORIGINATOR 1
#define L2CAP_CONN_ACCEPTOR 0

// Indexed directly by chnl_state for tracing, so the order must follow the CST_ state values. A
// new state needs its name at the matching position, and the range check in l2c_csm_execute has to
// cover it.
static const char *const l2c_state_names[] = {
    "CLOSED",
    "ORIG_W4_SEC_COMP",
    "TERM_W4_SEC_COMP",
    "W4_L2CAP_CON_RSP",
    "W4_L2CA_CON_RSP",
    "CONFIG",
    "OPEN",
    "W4_L2CAP_DISC_RSP",
    "W4_L2CA_DISC_RSP",
};

/* Callbacks of the channel's registration, checked before use (fixed and orphaned channels
 * have none). */
static const tL2CAP_APPL_INFO *l2c_api(tL2C_CCB *p_ccb) {
  return p_ccb->p_rcb != NULL ? &p_ccb->p_rcb->api : NULL;
}

// A NULL p_api or an unset callback is simply skipped, so callers need no check of their own.
// p_api may have been read before the channel was released, which is why the channel block itself
// is not a parameter.
static void l2c_call_connect_cfm(const tL2CAP_APPL_INFO *p_api, UINT16 lcid, UINT16 result) {
  if (p_api != NULL && p_api->pL2CA_ConnectCfm_Cb != NULL)
    (*p_api->pL2CA_ConnectCfm_Cb)(lcid, result);
}

// ack tells the user whether an answer is expected. It is TRUE when the peer asked for the
// disconnect and its response waits for the user, and FALSE when the channel is already gone.
static void l2c_call_disconnect_ind(const tL2CAP_APPL_INFO *p_api, UINT16 lcid, BOOLEAN ack) {
  if (p_api != NULL && p_api->pL2CA_DisconnectInd_Cb != NULL)
    (*p_api->pL2CA_DisconnectInd_Cb)(lcid, ack);
}

static void l2c_call_disconnect_cfm(const tL2CAP_APPL_INFO *p_api, UINT16 lcid, UINT16 result) {
  if (p_api != NULL && p_api->pL2CA_DisconnectCfm_Cb != NULL)
    (*p_api->pL2CA_DisconnectCfm_Cb)(lcid, result);
}

/* Releases the channel and then tells the user, using what was known before the release. */
static void l2c_release_and_disc_ind(tL2C_CCB *p_ccb) {
  // Both values are read first because l2cu_release_ccb gives the block back. p_api points into
  // the registration and not into the channel block. Callers must not touch p_ccb after this
  // function.
  const tL2CAP_APPL_INFO *p_api = l2c_api(p_ccb);
  UINT16 lcid = p_ccb->local_cid;
  l2cu_release_ccb(p_ccb);
  l2c_call_disconnect_ind(p_api, lcid, FALSE);
}

// The counterpart for a channel that never connected: the user gets a connect confirm carrying the
// failure code instead of a disconnect indication. The block is released before the callback runs,
// so p_ccb is no longer valid on return.
static void l2c_release_and_connect_cfm(tL2C_CCB *p_ccb, UINT16 result) {
  const tL2CAP_APPL_INFO *p_api = l2c_api(p_ccb);
  UINT16 lcid = p_ccb->local_cid;
  l2cu_release_ccb(p_ccb);
  l2c_call_connect_cfm(p_api, lcid, result);
}

// Offers the peer's request to the user. remote_id is the identifier of that request. With no
// callback registered nothing happens here, and the channel stays in its state until another
// event, such as its timeout, ends it.
static void l2c_call_connect_ind(tL2C_CCB *p_ccb) {
  const tL2CAP_APPL_INFO *p_api = l2c_api(p_ccb);
  if (p_api != NULL && p_api->pL2CA_ConnectInd_Cb != NULL)
    (*p_api->pL2CA_ConnectInd_Cb)(p_ccb->p_lcb->remote_bd_addr, p_ccb->local_cid, p_ccb->p_rcb->psm,
                                  p_ccb->remote_id);
}

/* A peer's Connection Request that its channel can no longer serve (the registration goes) is
 * refused, and the channel released without a callback. */
static void l2c_refuse_peer_request(tL2C_CCB *p_ccb) {
  l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_NO_PSM, 0);
  l2cu_release_ccb(p_ccb);
}

/* Puts the link in active power mode. */
static void l2c_active_mode(tL2C_CCB *p_ccb) {
  tBTM_PM_PWR_MD mode;
  memset(&mode, 0, sizeof(mode));
  mode.mode = BTM_PM_MD_ACTIVE;
  BTM_SetPowerMode(L2CAP_PM_ID, p_ccb->p_lcb->remote_bd_addr, &mode);
}

// Starts the security check for the channel's PSM and needs a non-NULL p_rcb. p_ccb travels along
// as the reference that l2c_link_sec_comp gets back as p_ref_data and turns into an event. That
// callback can run before this call returns, so state must be set beforehand and read again
// afterwards.
static UINT8 l2c_access_req(tL2C_CCB *p_ccb, UINT8 conn_type) {
  return btm_sec_l2cap_access_req(p_ccb->p_lcb->remote_bd_addr, p_ccb->p_rcb->psm,
                                  p_ccb->p_lcb->handle, conn_type, &l2c_link_sec_comp, p_ccb);
}

// Only the two data events carry a buffer owned by the state machine. For other events p_data
// points to event parameters such as tL2C_CONN_INFO, which must not be freed as a buffer.
static void l2c_free_data(UINT16 event, void *p_data) {
  if ((event == CEV_PEER_DATA || event == CEV_API_DATA) && p_data != NULL)
    GKI_freebuf(p_data);
}

/* Our Connection Request when a mode is possible, else the channel fails. */
static void l2c_send_conn_req_or_fail(tL2C_CCB *p_ccb, BOOLEAN timer_first) {
  // On failure the channel is released and the user gets L2CAP_CONN_NO_LINK, so callers must not
  // use p_ccb afterwards. timer_first only selects whether the connect timer starts before or
  // after the request is sent; it runs in both cases.
  if (l2c_fcr_chk_chan_modes(p_ccb)) {
    if (timer_first)
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CONNECT_TOUT);
    l2cu_send_peer_connect_req(p_ccb);
    if (!timer_first)
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CONNECT_TOUT);
  } else {
    l2c_release_and_connect_cfm(p_ccb, L2CAP_CONN_NO_LINK);
  }
}

// Starts a disconnect from our side. handler is the calling state's own function: on a suspended
// link no request is sent and the state is left as if the link had dropped, which may release
// p_ccb. Otherwise the channel waits for the peer's Disconnection Response under a timer.
static void l2c_disc_req_or_link_down(tL2C_CCB *p_ccb,
                                      void (*handler)(tL2C_CCB *, UINT16, void *)) {
  if (p_ccb->p_lcb->link_state == LST_SUSPENDED) {
    handler(p_ccb, CEV_LINK_DOWN, NULL);
    return;
  }
  l2cu_send_peer_disc_req(p_ccb);
  p_ccb->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_DISCONNECT_TOUT);
}

// No signalling for the channel is outstanding in this state. Events either start a security check
// in one of the two roles or end the attempt. Without a registration there is no PSM to check and
// nobody to call, so the event is dropped and a data buffer freed.
static void l2c_csm_closed(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  tL2C_CONN_INFO *p_ci = (tL2C_CONN_INFO *)p_data;
  if (p_ccb->p_rcb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - LCID: 0x%04x  st: CLOSED  evt: 0x%04x p_rcb == NULL",
                      p_ccb->local_cid, event);
    l2c_free_data(event, p_data);
    return;
  }
  switch (event) {
    case CEV_LINK_UP:
      p_ccb->chnl_state = CST_ORIG_W4_SEC_COMP;
      l2c_access_req(p_ccb, L2CAP_CONN_ORIGINATOR);
      break;
    case CEV_LINK_FAILED:
      // When the failure is a connection that already exists and btm_acl_notif_conn_collision
      // returns true, the channel is kept in CLOSED and the user hears nothing yet. In the other
      // cases the attempt ends with a confirm.
      if (p_ci != NULL && p_ci->status == HCI_ERR_CONNECTION_EXISTS &&
          btm_acl_notif_conn_collision(p_ccb->p_lcb->remote_bd_addr))
        break;
      L2CAP_TRACE_API("L2CAP - Calling ConnectCfm_Cb(), CID: 0x%04x  Status: %d", p_ccb->local_cid,
                      p_ci ? p_ci->status : 0);
      l2c_release_and_connect_cfm(p_ccb, p_ci ? p_ci->status : HCI_ERR_UNSPECIFIED);
      break;
    case CEV_LINK_DOWN:
      l2c_release_and_disc_ind(p_ccb);
      break;
    // Security results can arrive in CLOSED because an API connect request goes back to this state
    // when its check returns something other than BTM_CMD_STARTED. While the peer's information
    // response is awaited, only the state changes; the request then goes out on CEV_INFO_DONE in
    // the next state.
    case CEV_SEC_OK:
      p_ccb->chnl_state = CST_W4_L2CAP_CONNECT_RSP;
      if (!p_ccb->p_lcb->w4_info_rsp)
        l2c_send_conn_req_or_fail(p_ccb, FALSE);
      break;
    case CEV_SEC_FAILED:
      l2c_release_and_connect_cfm(p_ccb, L2CAP_CONN_SECURITY_BLOCK);
      break;
    case CEV_PEER_CONN_REQ:
      // This is the link's own timer, not the channel's: the link is about to carry a new channel,
      // so a timeout pending on it is cancelled.
      btu_stop_timer(&p_ccb->p_lcb->timer_entry);
      l2c_active_mode(p_ccb);
      if (p_ccb->p_lcb->w4_info_rsp) {
        L2CAP_TRACE_EVENT("Peer connect request: waiting for info resp...");
        btu_start_timer(&p_ccb->p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO,
                        L2CAP_WAIT_INFO_RSP_TOUT);
      }
      // Set before the check because the check may complete at once. A CEV_SEC_OK handled in
      // CLOSED would send a Connection Request of our own, while TERM_W4_SEC_COMP goes on to offer
      // the peer's request to the user.
      p_ccb->chnl_state = CST_TERM_W4_SEC_COMP;
      if (l2c_access_req(p_ccb, L2CAP_CONN_ACCEPTOR) == BTM_CMD_STARTED) {
        /* The channel may have moved on from inside the check. */
        if (p_ccb->in_use && p_ccb->chnl_state == CST_TERM_W4_SEC_COMP)
          l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_PENDING, 0);
      }
      break;
    case CEV_PEER_DATA:
    case CEV_API_DATA:
      l2c_free_data(event, p_data);
      break;
    case CEV_API_CONN_REQ:
      L2CAP_TRACE_API("L2CAP - API connect request");
      l2c_active_mode(p_ccb);
      if (p_ccb->p_lcb->w4_info_rsp) {
        L2CAP_TRACE_EVENT("API connect request: waiting for info resp...");
        btu_start_timer(&p_ccb->p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO,
                        L2CAP_WAIT_INFO_RSP_TOUT);
      }
      /* Set before the check: a check that completes at once moves the channel on. */
      p_ccb->chnl_state = CST_ORIG_W4_SEC_COMP;
      // The state falls back to CLOSED only if the check has not started and nothing happened from
      // inside it. If it completed at once, the channel has moved on or been released, and writing
      // the state here would undo that, hence the tests of in_use and chnl_state.
      if (l2c_access_req(p_ccb, L2CAP_CONN_ORIGINATOR) != BTM_CMD_STARTED && p_ccb->in_use &&
          p_ccb->chnl_state == CST_ORIG_W4_SEC_COMP)
        p_ccb->chnl_state = CST_CLOSED;
      break;
    // The user gave the channel up, so it is released without a callback. No request has gone to
    // the peer, so nothing has to be signalled either.
    case CEV_API_DISC_REQ:
      l2cu_release_ccb(p_ccb);
      break;
    case CEV_TIMEOUT:
      l2c_release_and_connect_cfm(p_ccb, L2CAP_CONN_TIMEOUT);
      break;
  }
}

// Holds a channel of ours until security is settled. Success leads to the Connection Request,
// failure to a confirm with L2CAP_CONN_AUTH_FAILED. The check can be started again from here by a
// link coming up or by CEV_SEC_RETRY.
static void l2c_csm_orig_w4_sec_comp(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  switch (event) {
    case CEV_LINK_UP:
    case CEV_SEC_RETRY:
      l2c_access_req(p_ccb, L2CAP_CONN_ORIGINATOR);
      break;
    case CEV_LINK_DOWN:
      l2c_release_and_disc_ind(p_ccb);
      break;
    case CEV_SEC_OK:
      // The state moves on even when the request cannot be sent yet. With w4_info_rsp set, the
      // peer's features are still unknown, and the next state sends the request when CEV_INFO_DONE
      // arrives.
      p_ccb->chnl_state = CST_W4_L2CAP_CONNECT_RSP;
      if (!p_ccb->p_lcb->w4_info_rsp)
        l2c_send_conn_req_or_fail(p_ccb, TRUE);
      break;
    case CEV_SEC_FAILED:
      // First and last entry both being this channel means it is the only one on the link. The
      // idle timeout is then zeroed so that the link is not held open after the failure. This has
      // to precede the release, which invalidates p_ccb.
      if (p_ccb->p_lcb->ccb_queue.p_first_ccb == p_ccb &&
          p_ccb->p_lcb->ccb_queue.p_last_ccb == p_ccb)
        p_ccb->p_lcb->idle_timeout = 0;
      l2c_release_and_connect_cfm(p_ccb, L2CAP_CONN_AUTH_FAILED);
      break;
    case CEV_PEER_DATA:
    case CEV_API_DATA:
      l2c_free_data(event, p_data);
      break;
    case CEV_API_DISC_REQ:
      // The pending check holds p_ccb as its reference, so it is cancelled before the block is
      // released.
      btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr, p_ccb);
      l2cu_release_ccb(p_ccb);
      break;
  }
}

// Holds a peer's request until security is settled. The user has not been told of the channel yet,
// so the paths that end it here run no callback; where the link is still up, the peer gets an
// answer instead.
static void l2c_csm_term_w4_sec_comp(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  switch (event) {
    case CEV_LINK_DOWN:
      btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr, p_ccb);
      l2cu_release_ccb(p_ccb);
      break;
    case CEV_SEC_OK:
      p_ccb->chnl_state = CST_W4_L2CA_CONNECT_RSP;
      // While the information response is awaited, the peer is told the connection is pending and
      // the user is not called. CEV_INFO_DONE in the next state then makes the indication.
      // Otherwise the user is asked now, with the connect timer limiting the wait for an answer.
      if (p_ccb->p_lcb->w4_info_rsp) {
        l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_PENDING, 0);
      } else {
        btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CONNECT_TOUT);
        l2c_call_connect_ind(p_ccb);
      }
      break;
    case CEV_SEC_FAILED:
      l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_SECURITY_BLOCK, 0);
      l2cu_release_ccb(p_ccb);
      break;
    case CEV_PEER_DISC_REQ:
      // The response needs the identifier and both channel ids from the block, so it is sent
      // before the release. The security check is cancelled before the release as well, since it
      // refers to this channel.
      l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
      btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr, p_ccb);
      l2cu_release_ccb(p_ccb);
      break;
    case CEV_PEER_DATA:
    case CEV_API_DATA:
      l2c_free_data(event, p_data);
      break;
    case CEV_API_DISC_REQ:
      /* The registration goes: its check is cancelled, as an originator's is. */
      btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr, p_ccb);
      l2c_refuse_peer_request(p_ccb);
      break;
    case CEV_TIMEOUT:
      // Security did not finish in time, so the whole link is brought down, not just this channel.
      // The block stays until CEV_LINK_DOWN releases it. If the command could not be sent, the
      // timer is set for one second and the next timeout tries again.
      if (!btsnd_hcic_disconnect(p_ccb->p_lcb->handle, HCI_ERR_AUTH_FAILURE)) {
        L2CAP_TRACE_API("L2CAP - Calling btsnd_hcic_disconnect for handle %i failed",
                        p_ccb->p_lcb->handle);
        btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, BT_1SEC_TIMEOUT);
      }
      break;
    case CEV_SEC_RETRY:
      l2c_access_req(p_ccb, L2CAP_CONN_ACCEPTOR);
      break;
  }
}

// Waits for the peer's answer to our Connection Request, or for the information response that must
// come before that request. remote_cid stays 0 until the peer names its channel, and that decides
// how the user's disconnect is carried out.
static void l2c_csm_w4_l2cap_connect_rsp(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  tL2C_CONN_INFO *p_ci = (tL2C_CONN_INFO *)p_data;
  const tL2CAP_APPL_INFO *p_api = l2c_api(p_ccb);
  switch (event) {
    case CEV_LINK_DOWN:
      // For this event p_data points to a single reason byte, not to a tL2C_CONN_INFO. Only a
      // first loss with HCI_ERR_PEER_USER keeps the channel. A second loss finds CCB_FLAG_NO_RETRY
      // set and releases it, as does a NULL p_data.
      if ((p_ccb->flags & CCB_FLAG_NO_RETRY) || p_data == NULL ||
          *(UINT8 *)p_data != HCI_ERR_PEER_USER) {
        p_ccb->flags |= CCB_FLAG_NO_RETRY;
        l2c_release_and_disc_ind(p_ccb);
      } else {
        /* The link is made again and the request repeated once. */
        p_ccb->chnl_state = CST_CLOSED;
        p_ccb->flags |= CCB_FLAG_NO_RETRY;
      }
      break;
    case CEV_PEER_CONN_RSP:
      // The peer's channel id must be stored before the confirm, because the user may start
      // configuring from inside the callback and the requests are addressed with it. For the same
      // reason the state is already CONFIG when the callback runs.
      p_ccb->remote_cid = p_ci->remote_cid;
      p_ccb->chnl_state = CST_CONFIG;
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
      L2CAP_TRACE_API(
          "L2CAP - Got peer connect confirm Calling Connect_Cfm_Cb(), CID: 0x%04x, "
          "Success",
          p_ccb->local_cid);
      l2c_call_connect_cfm(p_api, p_ccb->local_cid, L2CAP_CONN_OK);
      break;
    case CEV_PEER_CONN_PND:
      // The peer has a channel now, though not yet accepted. Keeping its id means that a
      // disconnect by the user from here on sends a Disconnection Request instead of only
      // releasing our side. The wait is extended with the longer timeout.
      p_ccb->remote_cid = p_ci->remote_cid;
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CONNECT_TOUT_EXT);
      if (p_api != NULL && p_api->pL2CA_ConnectPnd_Cb != NULL)
        (*p_api->pL2CA_ConnectPnd_Cb)(p_ccb->local_cid);
      break;
    case CEV_PEER_CONN_NEG:
      L2CAP_TRACE_API(
          "L2CAP - Peer rejected connection Calling Connect_Cfm_Cb(), CID: 0x%04x, "
          "Failure Code: %d",
          p_ccb->local_cid, p_ci->l2cap_result);
      l2c_release_and_connect_cfm(p_ccb, p_ci->l2cap_result);
      break;
    case CEV_INFO_DONE:
      l2c_send_conn_req_or_fail(p_ccb, TRUE);
      break;
    case CEV_PEER_DATA:
    case CEV_API_DATA:
      l2c_free_data(event, p_data);
      break;
    case CEV_API_DISC_REQ:
      // With remote_cid 0 the peer has named no channel that could be disconnected, so only our
      // side is released. Otherwise a Disconnection Request is sent. On a suspended link this
      // handler is called again with a NULL reason, which takes the release path of CEV_LINK_DOWN.
      if (p_ccb->remote_cid == 0)
        l2cu_release_ccb(p_ccb);
      else
        l2c_disc_req_or_link_down(p_ccb, l2c_csm_w4_l2cap_connect_rsp);
      break;
    case CEV_TIMEOUT:
      L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Timeout", p_ccb->local_cid);
      l2c_release_and_connect_cfm(p_ccb, L2CAP_CONN_TIMEOUT);
      break;
  }
}

// The peer's request waits for our user's decision. The indication was already made on entry, or
// is made at CEV_INFO_DONE if the information response was outstanding.
static void l2c_csm_w4_l2ca_connect_rsp(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  tL2C_CONN_INFO *p_ci = (tL2C_CONN_INFO *)p_data;
  switch (event) {
    case CEV_LINK_DOWN:
      l2c_release_and_disc_ind(p_ccb);
      break;
    case CEV_INFO_DONE:
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CONNECT_TOUT);
      l2c_call_connect_ind(p_ccb);
      break;
    case CEV_PEER_DATA:
    case CEV_API_DATA:
      l2c_free_data(event, p_data);
      break;
    case CEV_API_CONN_RSP:
      // A result other than L2CAP_CONN_OK is passed on, and the channel stays in this state under
      // the longer timer, awaiting a further answer. A NULL p_ci counts as acceptance. A final
      // refusal comes as CEV_API_CONN_NEG instead, which releases the channel.
      if (p_ci != NULL && p_ci->l2cap_result != L2CAP_CONN_OK) {
        l2cu_send_peer_connect_rsp(p_ccb, p_ci->l2cap_result, p_ci->l2cap_status);
        btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CONNECT_TOUT_EXT);
      } else {
        L2CAP_TRACE_API("L2CAP - Connection Success Send response to peer, CID: 0x%04x, Success",
                        p_ccb->local_cid);
        l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_OK, 0);
        p_ccb->chnl_state = CST_CONFIG;
        btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
      }
      break;
    case CEV_API_CONN_NEG:
      L2CAP_TRACE_API(
          "L2CAP - connection rejected, send reponse to peer, CID: 0x%04x, Failure "
          "Code: %d",
          p_ccb->local_cid, p_ci->l2cap_result);
      l2cu_send_peer_connect_rsp(p_ccb, p_ci->l2cap_result, p_ci->l2cap_status);
      l2cu_release_ccb(p_ccb);
      break;
    case CEV_API_DISC_REQ:
      /* The channel was never connected: the peer's request is refused. */
      if (p_ccb->p_lcb->link_state == LST_SUSPENDED)
        l2c_csm_w4_l2ca_connect_rsp(p_ccb, CEV_LINK_DOWN, NULL);
      else
        l2c_refuse_peer_request(p_ccb);
      break;
    case CEV_TIMEOUT:
      // The user gave no answer in time. The peer is refused first, while the block still holds
      // the ids for the response, and then the user is told that the channel is gone.
      l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_NO_PSM, 0);
      l2c_release_and_disc_ind(p_ccb);
      break;
  }
}

/* Both directions configured with different modes: the channel ends without a confirm. */
static BOOLEAN l2c_cfg_mode_mismatch(tL2C_CCB *p_ccb) {
  // TRUE means the channel has been released and the user told, so the caller must leave at once
  // without touching p_ccb. Callers test this only when both directions are done, as before that
  // one of the modes may still be a default.
  if (p_ccb->our_cfg.fcr.mode == p_ccb->peer_cfg.fcr.mode)
    return FALSE;
  l2cu_send_peer_disc_req(p_ccb);
  L2CAP_TRACE_WARNING(
      "L2CAP - Calling Disconnect_Ind_Cb(Incompatible CFG), CID: 0x%04x  No "
      "Conf Needed",
      p_ccb->local_cid);
  l2c_release_and_disc_ind(p_ccb);
  return TRUE;
}

// Common end of configuration, reached from whichever direction finishes last. done_bits are added
// to config_done, RECONFIG_FLAG among them, and that flag survives later reconfigurations because
// they clear only the two direction bits.
static void l2c_channel_opened(tL2C_CCB *p_ccb, UINT8 done_bits) {
  p_ccb->chnl_state = CST_OPEN;
  p_ccb->config_done |= done_bits;
  l2c_link_adjust_chnl_allocation();
  btu_stop_timer(&p_ccb->timer_entry);
}

/* A channel open again after a reconfiguration runs the retransmission or monitor timer again
 * while frames of it are unacknowledged or its poll unanswered (an expiry during the
 * configuration was not acted on), and tells the peer a change of busy made meanwhile. */
static void l2c_frames_on_open(tL2C_CCB *p_ccb) {
  if (p_ccb->chnl_state != CST_OPEN)
    return;
  if (p_ccb->fcrb.wait_ack || !GKI_IS_QUEUE_EMPTY(&p_ccb->fcrb.waiting_for_ack_q))
    l2c_fcr_start_timer(p_ccb);
  l2c_fcr_tell_local_busy(p_ccb);
}

// Each direction is negotiated separately: OB_CFG_DONE is set when the peer accepts our request,
// IB_CFG_DONE when our user accepts the peer's. The channel opens when the second bit joins the
// first, in either order. lcid and p_api are read up front because some paths release p_ccb.
static void l2c_csm_config(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  tL2CAP_CFG_INFO *p_cfg = (tL2CAP_CFG_INFO *)p_data;
  const tL2CAP_APPL_INFO *p_api = l2c_api(p_ccb);
  UINT16 lcid = p_ccb->local_cid;
  switch (event) {
    case CEV_LINK_DOWN:
      l2c_release_and_disc_ind(p_ccb);
      break;
    case CEV_PEER_CFG_REQ: {
      // On L2CAP_PEER_CFG_OK the user decides and answers with an API event. An unacceptable
      // request is answered here with a response built from p_cfg, so the peer can try again, and
      // the user is not involved. A request that cannot be reconciled ends the channel.
      UINT8 rc = l2cu_process_peer_cfg_req(p_ccb, p_cfg);
      if (rc == L2CAP_PEER_CFG_OK) {
        L2CAP_TRACE_EVENT("L2CAP - Calling Config_Req_Cb(), CID: 0x%04x, C-bit %d", lcid,
                          p_cfg->flags & L2CAP_CFG_FLAGS_MASK_CONT);
        if (p_api != NULL && p_api->pL2CA_ConfigInd_Cb != NULL)
          (*p_api->pL2CA_ConfigInd_Cb)(lcid, p_cfg);
      } else if (rc == L2CAP_PEER_CFG_DISCONNECT) {
        L2CAP_TRACE_EVENT("L2CAP - incompatible configurations disconnect");
        l2cu_disconnect_chnl(p_ccb);
      } else {
        L2CAP_TRACE_EVENT("L2CAP - incompatible configurations trying reconfig");
        l2cu_send_peer_config_rsp(p_ccb, p_cfg);
      }
      break;
    }
    case CEV_PEER_CFG_RSP:
      l2cu_process_peer_cfg_rsp(p_ccb, p_cfg);
      // A pending result is not the final one, so the outgoing direction stays open. The user's
      // callback below still gets it. If the peer's direction is already accepted, a final result
      // opens the channel before that callback runs, so the user can send from inside it.
      if (p_cfg->result != L2CAP_CFG_PENDING) {
        BOOLEAN in_done = (p_ccb->config_done & IB_CFG_DONE) != 0;
        p_ccb->config_done |= OB_CFG_DONE;
        if (in_done) {
          if (l2c_cfg_mode_mismatch(p_ccb))
            break;
          l2c_channel_opened(p_ccb, IB_CFG_DONE | OB_CFG_DONE | RECONFIG_FLAG);
          // The timeouts are left as they are only when mon_tout is set and rtrans_tout is 0. This
          // comes before l2c_frames_on_open, which may start the retransmission or monitor timer.
          if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE &&
              (p_ccb->our_cfg.fcr.mon_tout == 0 || p_ccb->our_cfg.fcr.rtrans_tout != 0))
            l2c_fcr_adj_monitor_retran_timeout(p_ccb);
          l2c_frames_on_open(p_ccb);
          if (!GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q))
            l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, NULL);
        }
      }
      L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x", lcid);
      if (p_api != NULL && p_api->pL2CA_ConfigCfm_Cb != NULL)
        (*p_api->pL2CA_ConfigCfm_Cb)(lcid, p_cfg);
      break;
    case CEV_PEER_CFG_NEG:
      btu_stop_timer(&p_ccb->timer_entry);
      // A true return means the refusal was dealt with by a new negotiation, so the user is not
      // told of it.
      if (l2c_fcr_renegotiate_chan(p_ccb, p_cfg))
        break;
      /* A failed renegotiation may have released the channel already. */
      if (!p_ccb->in_use || p_ccb->local_cid != lcid)
        break;
      L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x, Failure: %d", lcid,
                      p_cfg->result);
      if (p_api != NULL && p_api->pL2CA_ConfigCfm_Cb != NULL)
        (*p_api->pL2CA_ConfigCfm_Cb)(lcid, p_cfg);
      break;
    case CEV_PEER_DISC_REQ:
      // The user has a limited time to answer the disconnect. Timer and state are set before the
      // callback, since the user may respond from inside it and that response must be handled in
      // W4_L2CA_DISCONNECT_RSP.
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_DISCONNECT_TOUT);
      p_ccb->chnl_state = CST_W4_L2CA_DISCONNECT_RSP;
      l2c_call_disconnect_ind(p_api, lcid, TRUE);
      break;
    case CEV_PEER_DATA:
      L2CAP_TRACE_DEBUG("L2CAP - Calling DataInd_Cb(), CID: 0x%04x", lcid);
      // Dynamic channels deliver through their registration, fixed ones through l2cb.fixed_reg,
      // indexed from the first fixed channel: a cid equal to L2CAP_FIRST_FIXED_CHNL uses entry 0.
      // The range test keeps the index inside the table. The callback takes over the buffer; with
      // no receiver it is freed here.
      if (lcid >= L2CAP_BASE_APPL_CID && p_api != NULL && p_api->pL2CA_DataInd_Cb != NULL) {
        (*p_api->pL2CA_DataInd_Cb)(lcid, (BT_HDR *)p_data);
      } else if (lcid >= L2CAP_FIRST_FIXED_CHNL && lcid <= L2CAP_LAST_FIXED_CHNL &&
                 l2cb.fixed_reg[lcid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb != NULL) {
        (*l2cb.fixed_reg[lcid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb)(
            p_ccb->p_lcb->remote_bd_addr, (BT_HDR *)p_data);
      } else {
        GKI_freebuf(p_data);
      }
      break;
    case CEV_API_CFG_REQ:
      l2cu_process_our_cfg_req(p_ccb, p_cfg);
      l2cu_send_peer_config_req(p_ccb, p_cfg);
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
      break;
    case CEV_API_CFG_RSP:
      l2cu_process_our_cfg_rsp(p_ccb, p_cfg);
      // A response with the continuation bit or a pending result does not settle the peer's
      // request, so it is sent without marking the incoming direction done.
      if ((p_cfg->flags & L2CAP_CFG_FLAGS_MASK_CONT) || p_cfg->result == L2CAP_CFG_PENDING) {
        l2cu_send_peer_config_rsp(p_ccb, p_cfg);
        break;
      }
      p_ccb->peer_cfg.mtu_present = FALSE;
      p_ccb->peer_cfg.qos_present = FALSE;
      p_ccb->peer_cfg.flush_to_present = FALSE;
      {
        BOOLEAN out_done = (p_ccb->config_done & OB_CFG_DONE) != 0;
        p_ccb->config_done |= IB_CFG_DONE;
        if (out_done) {
          // On a mismatch the channel is released, so the break also skips the response: the peer
          // gets a Disconnection Request instead.
          if (l2c_cfg_mode_mismatch(p_ccb))
            break;
          l2c_channel_opened(p_ccb, IB_CFG_DONE | RECONFIG_FLAG);
        }
      }
      // The response goes out before any held data, because the peer treats its direction as
      // configured only once it has this answer. The state is tested again below because the
      // channel is open only if our own request was accepted too.
      l2cu_send_peer_config_rsp(p_ccb, p_cfg);
      l2c_frames_on_open(p_ccb);
      if (p_ccb->chnl_state == CST_OPEN && !GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q))
        l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, NULL);
      break;
    case CEV_API_CFG_NEG:
      l2cu_send_peer_config_rsp(p_ccb, p_cfg);
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
      break;
    case CEV_API_DISC_REQ:
      l2c_disc_req_or_link_down(p_ccb, l2c_csm_config);
      break;
    case CEV_API_DATA:
      // Once the peer has accepted our configuration, data may be queued, although it is not
      // pushed to the link here. The step that opens the channel sends what waits in xmit_hold_q.
      // Before that the framing is not settled and the buffer is dropped.
      if (p_ccb->config_done & OB_CFG_DONE)
        l2c_enqueue_peer_data(p_ccb, (BT_HDR *)p_data);
      else
        GKI_freebuf(p_data);
      break;
    case CEV_TIMEOUT:
      l2cu_send_peer_disc_req(p_ccb);
      l2c_release_and_disc_ind(p_ccb);
      break;
  }
}

// Carries data and accepts reconfiguration from either side. Going back to CONFIG clears both
// direction bits, so the channel opens again only after both have been negotiated anew.
static void l2c_csm_open(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  const tL2CAP_APPL_INFO *p_api = l2c_api(p_ccb);
  UINT16 lcid = p_ccb->local_cid;
  tL2CAP_CFG_INFO *p_cfg = (tL2CAP_CFG_INFO *)p_data;
  switch (event) {
    case CEV_LINK_DOWN:
      l2c_release_and_disc_ind(p_ccb);
      break;
    case CEV_QOS_VIOLATION:
      if (p_api != NULL && p_api->pL2CA_QoSViolationInd_Cb != NULL)
        (*p_api->pL2CA_QoSViolationInd_Cb)(p_ccb->p_lcb->remote_bd_addr);
      break;
    case CEV_PEER_CFG_REQ: {
      // Saved so that an unacceptable request leaves the channel as it was. In that case the
      // refusal is sent, the timer stopped, and state and done bits restored, so data keeps
      // flowing. The switch to CONFIG happens before the request is processed and before the
      // user's callback, which may answer at once.
      tL2C_CHNL_STATE saved_state = p_ccb->chnl_state;
      UINT8 saved_done = p_ccb->config_done;
      p_ccb->config_done &= (UINT8) ~(IB_CFG_DONE | OB_CFG_DONE);
      p_ccb->chnl_state = CST_CONFIG;
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
      UINT8 rc = l2cu_process_peer_cfg_req(p_ccb, p_cfg);
      if (rc == L2CAP_PEER_CFG_OK) {
        if (p_api != NULL && p_api->pL2CA_ConfigInd_Cb != NULL)
          (*p_api->pL2CA_ConfigInd_Cb)(lcid, p_cfg);
      } else if (rc != L2CAP_PEER_CFG_UNACCEPTABLE) {
        l2cu_disconnect_chnl(p_ccb);
      } else {
        btu_stop_timer(&p_ccb->timer_entry);
        p_ccb->chnl_state = saved_state;
        p_ccb->config_done = saved_done;
        l2cu_send_peer_config_rsp(p_ccb, p_cfg);
      }
      break;
    }
    case CEV_PEER_DISC_REQ:
      l2c_active_mode(p_ccb);
      p_ccb->chnl_state = CST_W4_L2CA_DISCONNECT_RSP;
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_DISCONNECT_TOUT);
      l2c_call_disconnect_ind(p_api, lcid, TRUE);
      break;
    case CEV_PEER_DATA:
      if (p_api != NULL && p_api->pL2CA_DataInd_Cb != NULL)
        (*p_api->pL2CA_DataInd_Cb)(lcid, (BT_HDR *)p_data);
      else
        GKI_freebuf(p_data);
      break;
    case CEV_API_CFG_REQ:
      p_ccb->config_done &= (UINT8) ~(IB_CFG_DONE | OB_CFG_DONE);
      l2cu_process_our_cfg_req(p_ccb, p_cfg);
      l2cu_send_peer_config_req(p_ccb, p_cfg);
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
      p_ccb->chnl_state = CST_CONFIG;
      break;
    case CEV_API_DISC_REQ:
      // A link in a low power mode is woken first, so that the disconnect exchange is not held up
      // by it.
      l2c_active_mode(p_ccb);
      l2c_disc_req_or_link_down(p_ccb, l2c_csm_open);
      break;
    case CEV_API_DATA:
      // Queuing only frames and stores the SDU; the second call is what tries to send it on this
      // link.
      l2c_enqueue_peer_data(p_ccb, (BT_HDR *)p_data);
      l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, NULL);
      break;
    case CEV_ACK_TIMEOUT:
      l2c_fcr_proc_ack_tout(p_ccb);
      break;
  }
}

// We asked for the disconnect and wait for the peer. Each way out releases the channel first and
// then gives the user one confirm: L2CAP_DISC_OK if the peer took part, L2CAP_DISC_TIMEOUT if the
// link dropped or no answer came.
static void l2c_csm_w4_l2cap_disconnect_rsp(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  const tL2CAP_APPL_INFO *p_api = l2c_api(p_ccb);
  UINT16 lcid = p_ccb->local_cid;
  switch (event) {
    case CEV_LINK_DOWN:
    case CEV_TIMEOUT:
      l2cu_release_ccb(p_ccb);
      if (p_api != NULL && p_api->pL2CA_DisconnectCfm_Cb != NULL) {
        L2CAP_TRACE_API("L2CAP - Link was disconnected - Calling DisconnectCfm_Cb(), CID: 0x%04x",
                        lcid);
        (*p_api->pL2CA_DisconnectCfm_Cb)(lcid, L2CAP_DISC_TIMEOUT);
      }
      break;
    case CEV_PEER_DISC_REQ:
      // Both sides asked at the same time. The peer's request is answered and also taken as the
      // end of our own, so its response to ours is not waited for.
      l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
      l2cu_release_ccb(p_ccb);
      if (p_api != NULL && p_api->pL2CA_DisconnectCfm_Cb != NULL) {
        L2CAP_TRACE_API(
            "L2CAP - Peer disconnect request - Calling DisconnectCfm_Cb(), CID: "
            "0x%04x",
            lcid);
        (*p_api->pL2CA_DisconnectCfm_Cb)(lcid, L2CAP_DISC_OK);
      }
      break;
    case CEV_PEER_DISC_RSP:
      l2cu_release_ccb(p_ccb);
      l2c_call_disconnect_cfm(p_api, lcid, L2CAP_DISC_OK);
      break;
    case CEV_PEER_DATA:
    case CEV_API_DATA:
      l2c_free_data(event, p_data);
      break;
  }
}

// The peer asked for the disconnect and our user has been told. The peer's response is held back
// until the user answers, the timer expires or the link drops.
static void l2c_csm_w4_l2ca_disconnect_rsp(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  switch (event) {
    case CEV_LINK_DOWN:
      l2c_release_and_disc_ind(p_ccb);
      break;
    case CEV_PEER_DATA:
    case CEV_API_DATA:
      l2c_free_data(event, p_data);
      break;
    // A disconnect request from the user that crosses the peer's counts as the answer. No callback
    // follows, because the user has already had the indication.
    case CEV_API_DISC_REQ:
    case CEV_API_DISC_RSP:
      l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
      l2cu_release_ccb(p_ccb);
      break;
    case CEV_TIMEOUT:
      // The user did not answer, so the peer gets its response anyway. The user then receives a
      // second indication, this time with ack FALSE, as the channel no longer exists.
      l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
      l2c_release_and_disc_ind(p_ccb);
      break;
  }
}

// Tells whether a peer's request is meaningful in the channel's present state, without changing
// anything. The lists mirror the cases in the state handlers, so a handler that gains or loses one
// of these events needs the same change here.
BOOLEAN l2c_csm_takes_peer_req(const tL2C_CCB *p_ccb, UINT16 event) {
  switch (event) {
    case CEV_PEER_CFG_REQ:
      return p_ccb->chnl_state == CST_CONFIG || p_ccb->chnl_state == CST_OPEN;
    case CEV_PEER_DISC_REQ:
      /* A repeated request while the user's answer is awaited is answered with it. */
      return p_ccb->chnl_state == CST_TERM_W4_SEC_COMP || p_ccb->chnl_state == CST_CONFIG ||
             p_ccb->chnl_state == CST_OPEN || p_ccb->chnl_state == CST_W4_L2CAP_DISCONNECT_RSP ||
             p_ccb->chnl_state == CST_W4_L2CA_DISCONNECT_RSP;
    default:
      return FALSE;
  }
}

// Single entry for channel events. The handler may release the channel, and callbacks may enter
// this function again for the same channel, so callers must not assume p_ccb is still in use
// afterwards. Data buffers in p_data pass to the state machine.
void l2c_csm_execute(tL2C_CCB *p_ccb, UINT16 event, void *p_data) {
  // The range check comes before the trace because the state is used as an index into
  // l2c_state_names.
  if (p_ccb->chnl_state > CST_W4_L2CA_DISCONNECT_RSP) {
    l2c_free_data(event, p_data);
    return;
  }
  L2CAP_TRACE_EVENT("L2CAP - LCID: 0x%04x  st: %s  evt: %d", p_ccb->local_cid,
                    l2c_state_names[p_ccb->chnl_state], event);

  // In these four states the connectionless channel offers each event to l2c_ucd_process_event
  // first. A true return means it was consumed, p_data included; otherwise it takes the normal
  // path below.
  if (p_ccb->local_cid == L2CAP_CONNECTIONLESS_CID &&
      (p_ccb->chnl_state == CST_CLOSED || p_ccb->chnl_state == CST_ORIG_W4_SEC_COMP ||
       p_ccb->chnl_state == CST_TERM_W4_SEC_COMP || p_ccb->chnl_state == CST_OPEN) &&
      l2c_ucd_process_event(p_ccb, event, p_data))
    return;

  switch (p_ccb->chnl_state) {
    case CST_CLOSED:
      l2c_csm_closed(p_ccb, event, p_data);
      break;
    case CST_ORIG_W4_SEC_COMP:
      l2c_csm_orig_w4_sec_comp(p_ccb, event, p_data);
      break;
    case CST_TERM_W4_SEC_COMP:
      l2c_csm_term_w4_sec_comp(p_ccb, event, p_data);
      break;
    case CST_W4_L2CAP_CONNECT_RSP:
      l2c_csm_w4_l2cap_connect_rsp(p_ccb, event, p_data);
      break;
    case CST_W4_L2CA_CONNECT_RSP:
      l2c_csm_w4_l2ca_connect_rsp(p_ccb, event, p_data);
      break;
    case CST_CONFIG:
      l2c_csm_config(p_ccb, event, p_data);
      break;
    case CST_OPEN:
      l2c_csm_open(p_ccb, event, p_data);
      break;
    case CST_W4_L2CAP_DISCONNECT_RSP:
      l2c_csm_w4_l2cap_disconnect_rsp(p_ccb, event, p_data);
      break;
    case CST_W4_L2CA_DISCONNECT_RSP:
      l2c_csm_w4_l2ca_disconnect_rsp(p_ccb, event, p_data);
      break;
  }
}

// Takes over p_buf and appends it to the channel's hold queue without sending it. In basic mode
// the caller must have left at least L2CAP_PKT_OVERHEAD bytes of offset, since the header is
// written in front of the SDU.
void l2c_enqueue_peer_data(tL2C_CCB *p_ccb, BT_HDR *p_buf) {
  /* SDUs are held in the shape of the mode the channel runs in, which is ours: data is taken
   * only once the peer has accepted our configuration, and the channel opens only in a mode
   * both sides name. Until the peer's own request comes, its mode is only the default, and an
   * SDU shaped for it would go out in the wrong framing (a basic header read as the start of an
   * I-frame's data, or offset room used twice). */
  if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    // The header is two 16-bit fields, 4 bytes, length before channel id. An SDU of 100 bytes at
    // offset 20 moves to offset 16, gets a header saying 100, and leaves with len 104. The length
    // field must be written before len grows, because it counts the SDU only.
    p_buf->offset = (UINT16)(p_buf->offset - L2CAP_PKT_OVERHEAD);
    UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
    UINT16_TO_STREAM(p, p_buf->len);
    UINT16_TO_STREAM(p, p_ccb->remote_cid);
    p_buf->len = (UINT16)(p_buf->len + L2CAP_PKT_OVERHEAD);
    p_buf->event = p_ccb->local_cid;
  } else {
    p_buf->event = 0;
  }
  GKI_enqueue(&p_ccb->xmit_hold_q, p_buf);
  l2cu_check_channel_congestion(p_ccb);

  tL2C_LCB *p_lcb = p_ccb->p_lcb;
  // A lower number is a higher priority. The link's round robin jumps to this channel's level when
  // that is more urgent than the current one and still has quota: with rr_pri 2, data at priority
  // 0 sets it to 0, while data at priority 2 changes nothing.
  if (p_ccb->ccb_priority < p_lcb->rr_pri && p_lcb->rr_serv[p_ccb->ccb_priority].quota > 0)
    p_lcb->rr_pri = p_ccb->ccb_priority;
  // A link with no transmit quota of its own shares buffers with others and is served by round
  // robin. The flag for its transport asks for that pass.
  if (p_lcb->link_xmit_quota == 0) {
    if (p_lcb->transport == BT_TRANSPORT_LE)
      l2cb.ble_check_round_robin = TRUE;
    else
      l2cb.check_round_robin = TRUE;
  }
}

// Completion callback of the security check: translates its status into an event for the channel
// that started it. It may run inside l2c_access_req, before the handler that asked has returned.
void l2c_link_sec_comp(BD_ADDR p_bda, tBT_TRANSPORT transport, void *p_ref_data, UINT8 status) {
  tL2C_CONN_INFO ci;
  memset(&ci, 0, sizeof(ci));
  if (status == BTM_SUCCESS_NO_SECURITY)
    status = BTM_SUCCESS;
  bdcpy(ci.bd_addr, p_bda);
  ci.status = status;

  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p_bda, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP got sec_comp for unknown BD_ADDR");
    return;
  }
  tL2C_CCB *p_ccb;
  // The reference is only compared with the channels still queued on the link and not dereferenced
  // until it matches. A channel that has left the queue while the check ran is thus ignored.
  for (p_ccb = p_lcb->ccb_queue.p_first_ccb; p_ccb != NULL; p_ccb = p_ccb->p_next_ccb)
    if (p_ccb == (tL2C_CCB *)p_ref_data)
      break;
  if (p_ccb == NULL)
    return;
  if (status == BTM_SUCCESS)
    l2c_csm_execute(p_ccb, CEV_SEC_OK, &ci);
  else if (status == BTM_DELAY_CHECK)
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_DELAY_CHECK_SM4);
  else
    l2c_csm_execute(p_ccb, CEV_SEC_FAILED, &ci);
}

// Takes over p_data whatever the result: the early refusals free it, and after that the state
// machine queues or frees it. The caller must therefore not reuse or free the buffer, even on
// L2CAP_DW_FAILED.
UINT8 l2c_data_write(UINT16 cid, BT_HDR *p_data, UINT16 flags) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_DataWrite, CID: %d", cid);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  if (p_ccb->p_lcb->link_state == LST_SUSPENDED) {
    L2CAP_TRACE_WARNING("L2CAP - Link is suspended, no data allowed");
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  if (p_data->offset < L2CAP_PKT_OVERHEAD + HCI_DATA_PREAMBLE_SIZE) {
    /* No room for the headers in front of the SDU. */
    L2CAP_TRACE_WARNING("L2CAP - CID: 0x%04x  buffer offset %u too small", cid, p_data->offset);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  // The limit is the MTU for the peer's side and counts the SDU without headers. With an MTU of
  // 672, a write of 672 bytes passes and one of 673 is refused.
  if (p_data->len > p_ccb->peer_cfg.mtu) {
    L2CAP_TRACE_WARNING("L2CAP - CID: 0x%04x  cannot send message bigger than peer's mtu size",
                        cid);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  // Once the user has been told of congestion, further writes are refused until it clears, which
  // bounds the hold queue.
  if (p_ccb->cong_sent) {
    L2CAP_TRACE_ERROR(
        "L2CAP - CID: 0x%04x cannot send, already congested  xmit_hold_q.count: "
        "%u  buff_quota: %u",
        p_ccb->local_cid, p_ccb->xmit_hold_q.count, p_ccb->buff_quota);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  /* Only an open channel, or one whose outgoing configuration is accepted, keeps the data;
   * everywhere else the state machine drops it and the write reports the failure. */
  BOOLEAN kept = p_ccb->chnl_state == CST_OPEN ||
                 (p_ccb->chnl_state == CST_CONFIG && (p_ccb->config_done & OB_CFG_DONE));
  // The flags must be stored before the event is executed, since the buffer belongs to the state
  // machine from then on.
  p_data->layer_specific = flags;
  l2c_csm_execute(p_ccb, CEV_API_DATA, p_data);
  // Nothing is freed here, because the state handler has already disposed of the buffer.
  if (!kept)
    return L2CAP_DW_FAILED;
  // Congested still means the data was accepted: this SDU is queued and must not be written again,
  // but the user should pause before the next one.
  if (p_ccb->cong_sent || p_ccb->sw_cong_sent)
    return L2CAP_DW_CONGESTED;
  return L2CAP_DW_SUCCESS;
}
