/* SDP's control block and its L2CAP channels on PSM 1: registration at stack start, the
 * connection blocks, configuration, routing of received PDUs to the server or the client,
 * closing, and the 30-second timer of each channel. */
#include <string.h>

/* The channel interface first: it names the transport type the device manager's header uses. */
#include "stack/sdp/sdp_int.h"

#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

#define BTM_SEC_SERVICE_SDP_SERVER 0
#define BTM_SEC_PROTO_L2CAP 0

/* HCI errors of a refused connect that tell the client why: security, or the peer host
 * rejecting this device. */
#define SDP_HCI_ERR_AUTH_FAILURE 0x05
#define SDP_HCI_ERR_KEY_MISSING 0x06
#define SDP_HCI_ERR_HOST_REJECT_SECURITY 0x0E
#define SDP_HCI_ERR_HOST_REJECT_DEVICE 0x0F
#define SDP_HCI_ERR_PAIRING_NOT_ALLOWED 0x18
#define SDP_HCI_ERR_UNIT_KEY_USED 0x29

// The single control block for the layer. Its channel blocks are handed out by address, to timers
// and to the client, so they stay in this array and are never moved.
tSDP_CB sdp_cb;

static void sdp_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
static void sdp_connect_cfm(UINT16 l2cap_cid, UINT16 result);
static void sdp_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void sdp_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void sdp_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
static void sdp_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
static void sdp_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg);

// Order matters: the wipe comes first because it also empties the database and the channel blocks,
// and L2CAP registration comes last, so callbacks for PSM 1 are in place only once both security
// entries were accepted. If either entry is refused, the function returns without registering the
// PSM.
void sdp_init(void) {
  // Zero is SDP_STATE_IDLE, so this also marks the channel blocks free.
  memset(&sdp_cb, 0, sizeof(sdp_cb));

  sdp_cb.l2cap_my_cfg.mtu_present = TRUE;
  sdp_cb.l2cap_my_cfg.mtu = SDP_MTU_SIZE;
  sdp_cb.l2cap_my_cfg.flush_to_present = TRUE;
  sdp_cb.l2cap_my_cfg.flush_to = L2CAP_DEFAULT_FLUSH_TO;
  // 510 - 16 = 494, the same ceiling that sdp_set_max_attr_list_size enforces.
  sdp_cb.max_attr_list_size = SDP_MTU_SIZE - 16;
  sdp_cb.max_recs_per_search = SDP_MAX_DISC_SERVER_RECS;

  if (!BTM_SetSecurityLevel(FALSE, "Service Discovery", BTM_SEC_SERVICE_SDP_SERVER, BTM_SEC_NONE,
                            SDP_PSM, BTM_SEC_PROTO_L2CAP, 0)) {
    SDP_TRACE_ERROR("Security Registration Server failed");
    return;
  }
  if (!BTM_SetSecurityLevel(TRUE, "Service Discovery", BTM_SEC_SERVICE_SDP_SERVER, BTM_SEC_NONE,
                            SDP_PSM, BTM_SEC_PROTO_L2CAP, 0)) {
    SDP_TRACE_ERROR("Security Registration for Client failed");
    return;
  }

  sdp_cb.trace_level = BT_TRACE_LEVEL_DEBUG;

  sdp_cb.reg_info.pL2CA_ConnectInd_Cb = sdp_connect_ind;
  sdp_cb.reg_info.pL2CA_ConnectCfm_Cb = sdp_connect_cfm;
  sdp_cb.reg_info.pL2CA_ConnectPnd_Cb = NULL;
  sdp_cb.reg_info.pL2CA_ConfigInd_Cb = sdp_config_ind;
  sdp_cb.reg_info.pL2CA_ConfigCfm_Cb = sdp_config_cfm;
  sdp_cb.reg_info.pL2CA_DisconnectInd_Cb = sdp_disconnect_ind;
  sdp_cb.reg_info.pL2CA_DisconnectCfm_Cb = sdp_disconnect_cfm;
  sdp_cb.reg_info.pL2CA_QoSViolationInd_Cb = NULL;
  sdp_cb.reg_info.pL2CA_DataInd_Cb = sdp_data_ind;
  sdp_cb.reg_info.pL2CA_CongestionStatus_Cb = NULL;
  sdp_cb.reg_info.pL2CA_TxComplete_Cb = NULL;

  if (!L2CA_Register(SDP_PSM, &sdp_cb.reg_info))
    SDP_TRACE_ERROR("SDP Registration failed");
}

// The value 0xFF only queries the level. Other values go both to the level the SDP trace macros
// read and to sdp_trace_level, so the two stay equal. The return value is the level now in force.
UINT8 SDP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    zivo_trace_level_store(sdp_cb.trace_level, new_level);
    zivo_trace_level_store(sdp_trace_level, new_level);
  }
  return zivo_trace_level_load(sdp_cb.trace_level);
}

// Caps the size at our MTU less 16 and returns what was stored, so the caller must use the result.
// With an MTU of 510, 494 is kept, while 495 and above become 494.
UINT16 sdp_set_max_attr_list_size(UINT16 max_size) {
  if (max_size >= sdp_cb.l2cap_my_cfg.mtu - 15)
    max_size = (UINT16)(sdp_cb.l2cap_my_cfg.mtu - 16);
  sdp_cb.max_attr_list_size = max_size;
  return max_size;
}

// Returns the first idle block, wiped, or NULL when the four are in use. The block is still IDLE
// on return: the caller must set con_state before anything else can allocate, or the same block is
// handed out twice.
tCONN_CB *sdpu_allocate_ccb(void) {
  for (int i = 0; i < SDP_MAX_CONNECTIONS; i++) {
    tCONN_CB *p_ccb = &sdp_cb.ccb[i];
    if (p_ccb->con_state == SDP_STATE_IDLE) {
      // Clears what the last channel left behind, such as its continuation state and p_db. Release
      // has already stopped the timer and freed rsp_list; wiping a block that skipped it would
      // lose that buffer.
      memset(p_ccb, 0, sizeof(*p_ccb));
      // The wipe clears the timer parameter too. It is set again here because the timeout has only
      // this value to find its block.
      p_ccb->timer_entry.param = (uintptr_t)p_ccb;
      return p_ccb;
    }
  }
  return NULL;
}

// Frees what the block owns and makes it available again. Other fields, including connection_id
// and p_db, keep their old values until the next allocation, which is why the lookups below skip
// idle blocks.
void sdpu_release_ccb(tCONN_CB *p_ccb) {
  btu_stop_timer(&p_ccb->timer_entry);
  if (p_ccb->rsp_list != NULL) {
    GKI_freebuf(p_ccb->rsp_list);
    p_ccb->rsp_list = NULL;
  }
  p_ccb->con_state = SDP_STATE_IDLE;
  p_ccb->is_attr_search = FALSE;
}

tCONN_CB *sdpu_find_ccb_by_cid(UINT16 cid) {
  for (int i = 0; i < SDP_MAX_CONNECTIONS; i++) {
    tCONN_CB *p_ccb = &sdp_cb.ccb[i];
    if (p_ccb->con_state != SDP_STATE_IDLE && p_ccb->connection_id == cid)
      return p_ccb;
  }
  return NULL;
}

tCONN_CB *sdpu_find_ccb_by_db(tSDP_DISCOVERY_DB *p_db) {
  // Blocks start with a null p_db, and one opened by a peer has no search to fill it, so a null
  // argument could match such a channel.
  if (p_db == NULL)
    return NULL;
  for (int i = 0; i < SDP_MAX_CONNECTIONS; i++) {
    tCONN_CB *p_ccb = &sdp_cb.ccb[i];
    if (p_ccb->con_state != SDP_STATE_IDLE && p_ccb->p_db == p_db)
      return p_ccb;
  }
  return NULL;
}

/* Releases the block before the client hears of it, so its callback may start a search. */
static void sdp_release_and_report(tCONN_CB *p_ccb, UINT16 result) {
  // The callback is taken out first, since a search started from inside it may be given this same
  // block and wipe it. The caller must not touch the block after this function returns.
  tSDP_DISC_CMPL_CB *p_cb = p_ccb->p_cb;
  p_ccb->p_cb = NULL;
  sdpu_release_ccb(p_ccb);
  if (p_cb != NULL)
    p_cb(result);
}

// Returns a block in CONN_SETUP with p_db and p_cb still null, for the caller to fill in. Failure
// here is told by the NULL return alone, as there is no callback yet to report to.
tCONN_CB *sdp_conn_originate(UINT8 *p_bd_addr) {
  tCONN_CB *p_ccb = sdpu_allocate_ccb();
  if (p_ccb == NULL) {
    SDP_TRACE_WARNING("SDP - no spare CCB for orig");
    return NULL;
  }
  SDP_TRACE_EVENT("SDP - Originate started");
  p_ccb->con_flags |= SDP_FLAGS_IS_ORIG;
  // What the client is told if the peer closes the channel before sdp_disconnect has stored
  // another reason.
  p_ccb->disconnect_reason = SDP_CONN_FAILED;
  memcpy(p_ccb->device_address, p_bd_addr, BD_ADDR_LEN);
  // Leaving IDLE before the call into L2CAP reserves the block, should anything allocate another
  // one during that call.
  p_ccb->con_state = SDP_STATE_CONN_SETUP;
  UINT16 cid = L2CA_ConnectReq(SDP_PSM, p_bd_addr);
  if (cid == 0) {
    SDP_TRACE_WARNING("SDP - Originate failed");
    sdpu_release_ccb(p_ccb);
    return NULL;
  }
  p_ccb->connection_id = cid;
  return p_ccb;
}

static void sdp_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  tCONN_CB *p_ccb = sdpu_allocate_ccb();
  if (p_ccb == NULL)
    return;
  // Incoming channels skip CONN_SETUP, because the connection is accepted at once and only
  // configuration remains.
  p_ccb->con_state = SDP_STATE_CFG_SETUP;
  memcpy(p_ccb->device_address, bd_addr, BD_ADDR_LEN);
  p_ccb->connection_id = l2cap_cid;
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0);
  // A copy is passed because L2CA_ConfigReq takes a writable pointer, and the template in sdp_cb
  // serves each later request.
  tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
  L2CA_ConfigReq(l2cap_cid, &cfg);
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP conn ind, sent config req, CID 0x%x", l2cap_cid);
}

static void sdp_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == NULL) {
    SDP_TRACE_WARNING("SDP - Rcvd conn cnf for unknown CID 0x%x", l2cap_cid);
    return;
  }
  if (result != L2CAP_CONN_OK || p_ccb->con_state != SDP_STATE_CONN_SETUP) {
    SDP_TRACE_WARNING("SDP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, l2cap_cid);
    UINT16 reason;
    // Only the reason given to the client differs: security results and a rejected device get
    // their own codes, other results become SDP_CONN_FAILED. The block is released in each case.
    switch (result) {
      case SDP_HCI_ERR_AUTH_FAILURE:
      case SDP_HCI_ERR_KEY_MISSING:
      case SDP_HCI_ERR_HOST_REJECT_SECURITY:
      case SDP_HCI_ERR_PAIRING_NOT_ALLOWED:
      case SDP_HCI_ERR_UNIT_KEY_USED:
        reason = SDP_SECURITY_ERR;
        break;
      case SDP_HCI_ERR_HOST_REJECT_DEVICE:
        reason = SDP_CONN_REJECTED;
        break;
      default:
        reason = SDP_CONN_FAILED;
        break;
    }
    sdp_release_and_report(p_ccb, reason);
    return;
  }
  p_ccb->con_state = SDP_STATE_CFG_SETUP;
  tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
  L2CA_ConfigReq(l2cap_cid, &cfg);
  SDP_TRACE_EVENT("SDP - got conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
}

// Reached once both directions are configured, from whichever handler completes the second half.
// On our own channel the client takes over; on a peer's channel the inactivity timer starts, and
// the server restarts it with each request.
static void sdp_channel_connected(tCONN_CB *p_ccb) {
  p_ccb->con_state = SDP_STATE_CONNECTED;
  if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG)
    sdp_disc_connected(p_ccb);
  else
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT);
}

static void sdp_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == NULL) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  // The peer's MTU counts only when below ours: 48 stays 48, while 672 or no MTU gives 510. The
  // server sizes its answers by it; at 48 a search response holds (48 - 12) / 4 = 9 handles.
  if (p_cfg->mtu_present && p_cfg->mtu < SDP_MTU_SIZE)
    p_ccb->rem_mtu_size = p_cfg->mtu;
  else
    p_ccb->rem_mtu_size = SDP_MTU_SIZE;

  /* The MTU and flush timeout are not repeated in the answer. */
  p_cfg->flush_to_present = FALSE;
  p_cfg->mtu_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;

  // Only basic mode is accepted. The refusal keeps fcr_present set so that it names the mode we
  // want, and returns before HIS_CFG_DONE is set, so a channel in setup waits for the peer to ask
  // again.
  if (p_cfg->fcr_present && p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) {
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    SDP_TRACE_WARNING("SDP - Rcvd cfg ind, Unacceptable Parameters sent cfg cfm, CID: 0x%x",
                      l2cap_cid);
    SDP_TRACE_DEBUG("sdp_config_ind(CONFIG) -> Please try again with BASIC mode");
    L2CA_ConfigRsp(l2cap_cid, p_cfg);
    return;
  }
  p_cfg->fcr_present = FALSE;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  SDP_TRACE_EVENT("SDP - Rcvd cfg ind, sent cfg cfm, CID: 0x%x", l2cap_cid);

  p_ccb->con_flags |= SDP_FLAGS_HIS_CFG_DONE;
  if (p_ccb->con_state == SDP_STATE_CONNECTED) {
    /* The peer reconfigured the open channel: L2CAP opens it again once our configuration
     * is accepted again too. The search or the series under way goes on. */
    if (p_ccb->con_flags & SDP_FLAGS_MY_CFG_DONE) {
      // Cleared before the request goes out, so that a further indication arriving before our
      // confirmation does not send a second one, and the confirmation can set the flag again.
      p_ccb->con_flags &= (UINT8)~SDP_FLAGS_MY_CFG_DONE;
      tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
      L2CA_ConfigReq(l2cap_cid, &cfg);
    }
    return;
  }
  if (p_ccb->con_flags & SDP_FLAGS_MY_CFG_DONE)
    sdp_channel_connected(p_ccb);
}

static void sdp_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  SDP_TRACE_EVENT("SDP - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == NULL) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (p_cfg->result == L2CAP_CFG_OK) {
    p_ccb->con_flags |= SDP_FLAGS_MY_CFG_DONE;
    // The state test matters after a reconfiguration: both flags are set again then, but the
    // channel is already CONNECTED, and opening it twice would start the client's search again.
    if ((p_ccb->con_flags & SDP_FLAGS_HIS_CFG_DONE) && p_ccb->con_state != SDP_STATE_CONNECTED)
      sdp_channel_connected(p_ccb);
    return;
  }
  if (p_cfg->fcr_present) {
    /* The peer named a retransmission mode: ask again for ours, which carries none. */
    tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
    L2CA_ConfigReq(l2cap_cid, &cfg);
    return;
  }
  // Another refusal ends the attempt. During configuration the block stays in use until L2CAP
  // reports the channel closed, and the client then receives SDP_CFG_FAILED.
  sdp_disconnect(p_ccb, SDP_CFG_FAILED);
}

static void sdp_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == NULL) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
  } else if (p_ccb->con_state == SDP_STATE_CONNECTED) {
    // The side that opened the channel is the client on it, so PDUs on our own channels are taken
    // as responses and those on a peer's as requests.
    if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG)
      sdp_disc_server_rsp(p_ccb, p_msg);
    else
      sdp_server_handle_client_req(p_ccb, p_msg);
  } else {
    SDP_TRACE_WARNING("SDP - Ignored L2CAP data while in state: %d, CID: 0x%x", p_ccb->con_state,
                      l2cap_cid);
  }
  // The message is released here on each path, ignored data included. The handlers must neither
  // free it nor keep pointers into it.
  GKI_freebuf(p_msg);
}

// Closes in two steps: the reason is kept in the block and reaches the client when L2CAP confirms
// or indicates the disconnect. Until then the block stays occupied.
void sdp_disconnect(tCONN_CB *p_ccb, UINT16 reason) {
  SDP_TRACE_EVENT("SDP - disconnect  CID: 0x%x", p_ccb->connection_id);
  if (p_ccb->connection_id != 0) {
    L2CA_DisconnectReq(p_ccb->connection_id);
    p_ccb->disconnect_reason = reason;
  }
  // A channel still being connected is reported without waiting for a confirmation. The block may
  // already serve a new search when this returns, so the caller must not use it again.
  if (p_ccb->con_state == SDP_STATE_CONN_SETUP)
    sdp_release_and_report(p_ccb, reason);
}

static void sdp_disconnect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  // Expected after a close during CONN_SETUP or after a timeout, since both release the block
  // before the confirmation arrives.
  if (p_ccb == NULL) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc cfm, CID: 0x%x", l2cap_cid);
  sdp_release_and_report(p_ccb, p_ccb->disconnect_reason);
}

static void sdp_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == NULL) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (ack_needed)
    L2CA_DisconnectRsp(l2cap_cid);
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  // If our own close was already under way, its stored reason is reported; otherwise an originated
  // channel reports the SDP_CONN_FAILED set at its start.
  sdp_release_and_report(p_ccb, p_ccb->disconnect_reason);
}

void sdp_conn_timeout(void *p) {
  tCONN_CB *p_ccb = (tCONN_CB *)p;
  // The parameter comes back from the timer as a bare value, so it must point into the block array
  // and at a block in use before anything is read or closed through it.
  if (p_ccb == NULL || p_ccb < &sdp_cb.ccb[0] || p_ccb >= &sdp_cb.ccb[SDP_MAX_CONNECTIONS] ||
      p_ccb->con_state == SDP_STATE_IDLE)
    return;
  SDP_TRACE_EVENT("SDP - CCB timeout in state: %d  CID: 0x%x", p_ccb->con_state,
                  p_ccb->connection_id);
  // The request must precede the release, because the client's callback may reuse the block and
  // overwrite its CID. The release does not wait for L2CAP, so a peer that stays silent cannot
  // hold the block.
  L2CA_DisconnectReq(p_ccb->connection_id);
  sdp_release_and_report(p_ccb, SDP_CONN_FAILED);
}

/* Kept for the interface: an SDP channel's idle time is its own 30-second timer. */
void SDP_SetIdleTimeout(UINT8 *addr, UINT16 timeout) {}
