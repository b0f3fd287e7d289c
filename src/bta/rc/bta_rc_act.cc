/* The standalone remote-control service: enable and disable, acceptors, connections, the
 * browsing channel, sending for the client and the messages received from peers. */
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/rc/bta_rc_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/avct/avct_api.h"
#include "stack/l2cap/l2c_api.h"

/* AV/C frame fields of UNIT and SUBUNIT INFO. */
#define BTA_RC_UNIT_FRAME_LEN 8
// Second byte of both the UNIT and the SUBUNIT INFO frame: it addresses the unit as a whole and
// not one subunit.
#define BTA_RC_SUBUNIT_UNIT 0xFF

// Serves the state trace only; a value outside the four states still gets a printable text.
static const char *bta_rc_state_name(UINT8 state) {
  switch (state) {
    case BTA_RC_ST_UNUSED:
      return "BTA_RC_ST_UNUSED";
    case BTA_RC_ST_LISTENING:
      return "BTA_RC_ST_LISTENING";
    case BTA_RC_ST_CONNECTING:
      return "BTA_RC_ST_CONNECTING";
    case BTA_RC_ST_CONNECTED:
      return "BTA_RC_ST_CONNECTED";
    default:
      return "Unknown state";
  }
}

// Once bta_rc_api_enable has set up the blocks, state changes go through here, so that the peer's
// features and search flags are dropped together with the state. The AVRCP handle, role, address
// and open type are not reset; the callers deal with those.
static void bta_rc_set_state(UINT8 index, UINT8 state) {
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  APPL_TRACE_DEBUG("BTA_RC: state change for hdl=%02x from %s(%02x) to %s(%02x)", index,
                   bta_rc_state_name(p_peer->state), p_peer->state, bta_rc_state_name(state),
                   state);
  p_peer->state = state;
  if (state == BTA_RC_ST_UNUSED || state == BTA_RC_ST_LISTENING) {
    /* A block that listens again (or is free) keeps nothing of its last peer. */
    memset(&p_peer->peer_feat, 0, sizeof(p_peer->peer_feat));
    p_peer->peer_features = 0;
    p_peer->sdp_done = FALSE;
    p_peer->sdp_wait = FALSE;
    p_peer->delay_report_browse = FALSE;
  }
}

// Events are dropped once bta_rc_finish_disable has cleared the callback. The data passed in are
// local variables of the callers in this file, so a callback must copy what it wants to keep.
static void bta_rc_report(tBTA_RC_EVT event, UINT8 handle, tBTA_RC *p_data) {
  if (bta_rc_cb.p_cback != NULL)
    bta_rc_cb.p_cback(event, handle, p_data);
}

static void bta_rc_report_status(tBTA_RC_EVT event, UINT8 handle, UINT8 status) {
  tBTA_RC rc;
  memset(&rc, 0, sizeof(rc));
  rc.status = status;
  bta_rc_report(event, handle, &rc);
}

// Used for connections that failed, with no handle. A successful one is reported by
// bta_rc_connected itself, which adds the peer's features.
static void bta_rc_report_connected(UINT8 handle, UINT8 rc_status, BD_ADDR bd_addr) {
  tBTA_RC rc;
  memset(&rc, 0, sizeof(rc));
  rc.connected.rc_status = rc_status;
  bdcpy(rc.connected.bd_addr, bd_addr);
  bta_rc_report(BTA_RC_CONNECTED_EVT, handle, &rc);
}

/* AVRCP's role bits: the controller and target bits swap places. */
static UINT8 bta_rc_avrc_control(tBTA_RC_FEAT role) {
  // The bits are tested one by one and not shifted, so any other bit in role stays out of the
  // value given to AVRCP.
  return (UINT8)(((role & BTA_RC_FEAT_CONTROL) ? AVRC_CT_CONTROL : 0) |
                 ((role & BTA_RC_FEAT_TARGET) ? AVRC_CT_TARGET : 0));
}

/* The first block that is not unused and holds the AVRCP handle. */
static int bta_rc_find_by_avrc(UINT8 avrc_handle) {
  // The state test matters: a block can become unused with its old AVRCP handle still in it, as
  // when bta_rc_api_disable drops a connecting peer, and such a block must not match.
  for (int i = 0; i < BTA_RC_NUM_PEERS; i++)
    if (bta_rc_cb.peer_cb[i].state != BTA_RC_ST_UNUSED &&
        bta_rc_cb.peer_cb[i].avrc_handle == avrc_handle)
      return i;
  APPL_TRACE_ERROR("bta_rc: unable to find control block for avrc handle %02x", avrc_handle);
  return -1;
}

/* ---- enable and disable ---- */

void bta_rc_api_enable(tBTA_RC_DATA *p_data) {
  const tBTA_RC_CFG *p_cfg = p_bta_rc_cfg;
  /* A search the control block still holds (or waits for) is let go before the block is
   * cleared. */
  bta_sdp_search_avrc_unwait(bta_rc_start_waiting_sdp);
  // Has to come before the memset, which would wipe the reference to the search without releasing
  // it.
  bta_sdp_search_release(&bta_rc_cb.search);
  /* What the last session's channels reported and was kept is nobody's now. */
  bta_ar_kept_clear(&bta_rc_kept);
  /* The cover-art client's registrations are the last session's: the bound ones are let go,
   * and the ones still unanswered stay counted so that their answers are let go too. */
  if (bta_rc_cb.cac_enabled)
    BTA_RcCoverArtDisableClient();
  // The count of unanswered registrations must outlive the memset. With 2 still owed, both
  // cac_reg_owed and cac_reg_stale become 2 afterwards, which marks all of them as belonging to
  // the last session.
  UINT8 cac_reg_owed = bta_rc_cb.cac_reg_owed;
  memset(&bta_rc_cb, 0, sizeof(bta_rc_cb));
  bta_rc_cb.cac_reg_owed = cac_reg_owed;
  bta_rc_cb.cac_reg_stale = cac_reg_owed;
  bta_rc_cb.p_cback = p_data->api_enable.p_cback;
  bta_rc_cb.features = p_data->api_enable.features;
  for (int i = 0; i < BTA_RC_NUM_PEERS; i++) {
    // The explicit no-handle value is written over the zero that the memset left.
    bta_rc_cb.peer_cb[i].avrc_handle = BTA_RC_HANDLE_NONE;
    bta_rc_cb.peer_cb[i].cac_bi_hdl = BTA_RC_HANDLE_NONE;
    bta_rc_cb.peer_cb[i].state = BTA_RC_ST_UNUSED;
  }
  /* AVCTP is shared with the audio modules; the sink's id registers it. */
  bta_ar_reg_avct(p_cfg->mtu, p_cfg->br_mtu, p_data->api_enable.sec_mask, BTA_ID_AVK);
  if (bta_rc_cb.features & BTA_RC_FEAT_CONTROL) {
    UINT16 categories = p_cfg->ct_categories;
    // The cover-art bits are added only when the service has the feature and the configured
    // categories include bit 0x0001. Categories of 0x0001 are then published as 0x0381; 0x0002
    // would stay as it is.
    if ((bta_rc_cb.features & BTA_RC_FEAT_COVER_ART) && (categories & 0x0001))
      categories |= 0x0380;
    bta_rc_cb.sdp_ct_handle = SDP_CreateRecord();
    AVRC_AddRecord(UUID_SERVCLASS_AV_REMOTE_CONTROL, (char *)p_cfg->ct_service_name,
                   (char *)p_cfg->ct_provider_name, categories, bta_rc_cb.sdp_ct_handle, 0);
    // The class registered here differs from the one in the record above. bta_rc_api_disable
    // removes this same class, so the two places must stay in step.
    bta_sys_add_uuid(UUID_SERVCLASS_AV_REM_CTRL_CONTROL);
  }
  if (bta_rc_cb.features & BTA_RC_FEAT_TARGET) {
    UINT16 categories = p_cfg->tg_categories;
    if ((bta_rc_cb.features & BTA_RC_FEAT_COVER_ART) && (categories & 0x0001)) {
      // The channel number is allocated before the record is built, because the record carries it.
      // Without cover art psm keeps the 0 from the memset, and that is what AVRC_AddRecord gets.
      bta_rc_cb.psm = L2CA_AllocatePSM();
      categories |= 0x0100;
    }
    bta_rc_cb.sdp_tg_handle = SDP_CreateRecord();
    AVRC_AddRecord(UUID_SERVCLASS_AV_REM_CTRL_TARGET, (char *)p_cfg->tg_service_name,
                   (char *)p_cfg->tg_provider_name, categories, bta_rc_cb.sdp_tg_handle,
                   bta_rc_cb.psm);
    bta_sys_add_uuid(UUID_SERVCLASS_AV_REM_CTRL_TARGET);
  }
  // Set before the event goes out, so that a callback already finds the service enabled.
  bta_rc_cb.is_enabled = TRUE;
  bta_rc_report_status(BTA_RC_ENABLE_EVT, BTA_RC_HANDLE_NONE, BTA_RC_SUCCESS);
}

// Last step of disabling. It runs directly from bta_rc_api_disable when no peer is connected,
// otherwise from bta_rc_disconnected once the last connected peer has gone.
static void bta_rc_finish_disable(void) {
  bta_rc_cb.flags &= (UINT8)~BTA_RC_FLAG_DISABLING;
  /* The cover-art client goes with the service: its imaging slots are let go. */
  if (bta_rc_cb.cac_enabled)
    BTA_RcCoverArtDisableClient();
  bta_rc_cb.is_enabled = FALSE;
  // The callback is taken out of the control block before it is called, so the disable event is
  // the last one that the application receives from this session.
  tBTA_RC_CBACK *p_cback = bta_rc_cb.p_cback;
  bta_rc_cb.p_cback = NULL;
  bta_ar_dereg_avct(BTA_ID_AVK);
  bta_sys_deregister(BTA_ID_RC);
  if (p_cback != NULL) {
    tBTA_RC rc;
    memset(&rc, 0, sizeof(rc));
    p_cback(BTA_RC_DISABLE_EVT, 0, &rc);
  }
}

/* Closes a listening acceptor: it leaves the block unused and reports the close. */
static void bta_rc_close_listening(UINT8 index) {
  // The handle is needed for AVRC_Close and is forgotten right after it. The block is unused by
  // the time the event is reported, so the callback finds the slot free again.
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  AVRC_Close(p_peer->avrc_handle);
  p_peer->avrc_handle = BTA_RC_HANDLE_NONE;
  p_peer->role = 0;
  p_peer->acp_close = FALSE;
  bta_rc_set_state(index, BTA_RC_ST_UNUSED);
  bta_rc_report_status(BTA_RC_CLOSE_ACP_EVT, index, BTA_RC_SUCCESS);
}

// Removes the records first, so that no new peer finds the service, then closes every block that
// is in use. Listening and connecting blocks are finished at once; a connected one leaves the
// DISABLING flag set, and the rest waits for its disconnect.
void bta_rc_api_disable(tBTA_RC_DATA *p_data) {
  // A second request during a disable that still waits for peers is ignored, as is one for a
  // service that is not enabled.
  if (!bta_rc_cb.is_enabled || (bta_rc_cb.flags & BTA_RC_FLAG_DISABLING))
    return;
  if (bta_rc_cb.sdp_ct_handle != 0) {
    SDP_DeleteRecord(bta_rc_cb.sdp_ct_handle);
    bta_rc_cb.sdp_ct_handle = 0;
    bta_sys_remove_uuid(UUID_SERVCLASS_AV_REM_CTRL_CONTROL);
  }
  if (bta_rc_cb.sdp_tg_handle != 0) {
    SDP_DeleteRecord(bta_rc_cb.sdp_tg_handle);
    bta_rc_cb.sdp_tg_handle = 0;
    bta_sys_remove_uuid(UUID_SERVCLASS_AV_REM_CTRL_TARGET);
  }
  /* A search still running keeps its database until its end, which then reaches nobody; no
   * peer waits for a search any more. */
  bta_sdp_search_avrc_unwait(bta_rc_start_waiting_sdp);
  bta_sdp_search_release(&bta_rc_cb.search);
  bta_rc_cb.flags &= (UINT8)~BTA_RC_FLAG_SDP;
  for (UINT8 i = 0; i < BTA_RC_NUM_PEERS; i++) {
    tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[i];
    p_peer->sdp_wait = FALSE;
    if (p_peer->state == BTA_RC_ST_LISTENING) {
      bta_rc_close_listening(i);
    } else if (p_peer->state == BTA_RC_ST_CONNECTING || p_peer->state == BTA_RC_ST_CONNECTED) {
      // The cover-art connection depends on the AVRCP channel and is closed before it.
      bta_rc_cac_close_peer(i);
      AVRC_Close(p_peer->avrc_handle);
      // Only a connected peer is waited for. A connecting block becomes unused here, and a later
      // close for its handle finds no block.
      if (p_peer->state == BTA_RC_ST_CONNECTED)
        bta_rc_cb.flags |= BTA_RC_FLAG_DISABLING;
      else
        bta_rc_set_state(i, BTA_RC_ST_UNUSED);
    }
  }
  // With no connected peer no disconnect will come to complete the work, so it is completed here.
  if (!(bta_rc_cb.flags & BTA_RC_FLAG_DISABLING))
    bta_rc_finish_disable();
}

/* ---- acceptors ---- */

void bta_rc_api_open_acp(tBTA_RC_DATA *p_data) {
  tBTA_RC_FEAT role = p_data->api_open_acp.role;
  APPL_TRACE_DEBUG("bta_rc_api_open_acp role=0x%04x", role);
  // At least one of the two roles is needed, since the role becomes the control value that AVRCP
  // is opened with.
  if (!(role & (BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET))) {
    APPL_TRACE_ERROR(
        "BTA_RcOpenAcceptor: role mask must be BTA_RC_FEAT_CONTROL or "
        "BTA_RC_FEAT_TARGET or both");
    bta_rc_report_status(BTA_RC_OPEN_ACP_EVT, BTA_RC_HANDLE_NONE, BTA_RC_FAIL);
    return;
  }
  // Takes the lowest unused block; its index is the handle that the application uses from now on.
  int index = -1;
  for (int i = 0; i < BTA_RC_NUM_PEERS && index < 0; i++)
    if (bta_rc_cb.peer_cb[i].state == BTA_RC_ST_UNUSED)
      index = i;
  if (index < 0) {
    APPL_TRACE_WARNING("bta_rc_get_avail_peer_cb out of peer cb");
    bta_rc_report_status(BTA_RC_OPEN_ACP_EVT, BTA_RC_HANDLE_NONE, BTA_RC_FAIL_RESOURCES);
    return;
  }
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  tAVRC_CONN_CB ccb;
  memset(&ccb, 0, sizeof(ccb));
  ccb.p_ctrl_cback = bta_rc_avrc_ctrl_cback;
  ccb.p_msg_cback = bta_rc_avrc_msg_cback;
  ccb.company_id = 0;
  // An acceptor waits for any peer, hence the wildcard address passed to AVRC_Open below.
  ccb.conn = AVRC_CONN_ACP;
  ccb.control = bta_rc_avrc_control(role);
  BD_ADDR any;
  bdsetany(any);
  UINT8 status = BTA_RC_FAIL_RESOURCES;
  if (AVRC_Open(&p_peer->avrc_handle, &ccb, any) == AVRC_SUCCESS) {
    // The added ACP bit is what later sends the block back to listening, and not to unused, when
    // its peer disconnects.
    p_peer->role = role | BTA_RC_ROLE_ACP;
    bta_rc_set_state((UINT8)index, BTA_RC_ST_LISTENING);
    status = BTA_RC_SUCCESS;
  }
  // The index is reported on failure too; the block then stays unused, so the application must go
  // by the status.
  bta_rc_report_status(BTA_RC_OPEN_ACP_EVT, (UINT8)index, status);
}

void bta_rc_api_close_acp(tBTA_RC_DATA *p_data) {
  UINT16 handle = p_data->hdr.layer_specific;
  if (handle >= BTA_RC_NUM_PEERS || bta_rc_cb.peer_cb[handle].state == BTA_RC_ST_UNUSED) {
    bta_rc_report_status(BTA_RC_CLOSE_ACP_EVT, (UINT8)handle, BTA_RC_FAIL);
    return;
  }
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[handle];
  // An acceptor with a peer cannot be given up at once. acp_close is noted, and
  // bta_rc_disconnected closes the acceptor and reports it after the channel has gone and the
  // block listens again.
  if (p_peer->state == BTA_RC_ST_CONNECTING || p_peer->state == BTA_RC_ST_CONNECTED) {
    p_peer->acp_close = TRUE;
    bta_rc_cac_close_peer((UINT8)handle);
    AVRC_Close(p_peer->avrc_handle);
    return;
  }
  bta_rc_close_listening((UINT8)handle);
}

/* ---- connections ---- */

void bta_rc_api_connect(tBTA_RC_DATA *p_data) {
  // Chooses a block for an outgoing connection and starts the search for the peer's record.
  // AVRC_Open is not called here; the block waits in CONNECTING meanwhile.
  tBTA_RC_API_CONNECT *p_req = &p_data->api_connect;
  APPL_TRACE_DEBUG("bta_rc_api_connect role=0x%04x", p_req->role);
  // One address gets one connection: a request for a peer that is already connecting or connected
  // is refused, and the existing block is left alone.
  for (int i = 0; i < BTA_RC_NUM_PEERS; i++) {
    tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[i];
    if ((p_peer->state == BTA_RC_ST_CONNECTING || p_peer->state == BTA_RC_ST_CONNECTED) &&
        bdcmp(p_peer->bd_addr, p_req->bd_addr) == 0) {
      APPL_TRACE_ERROR("BTA_RcOpen: already opened for this bd address");
      bta_rc_report_connected(BTA_RC_HANDLE_NONE, BTA_RC_FAIL_RESOURCES, p_req->bd_addr);
      return;
    }
  }
  if (!(p_req->role & (BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET))) {
    APPL_TRACE_ERROR("BTA_RcOpen: role mask must be BTA_RC_FEAT_CONTROL or BTA_RC_FEAT_TARGET");
    bta_rc_report_connected(BTA_RC_HANDLE_NONE, BTA_RC_FAIL, p_req->bd_addr);
    return;
  }
  int index = -1;
  for (int i = 0; i < BTA_RC_NUM_PEERS && index < 0; i++)
    if (bta_rc_cb.peer_cb[i].state == BTA_RC_ST_UNUSED)
      index = i;
  // With no unused block an acceptor is given up for the outgoing connection. The application
  // learns of it by the close-acceptor event before it hears anything about the connection.
  if (index < 0) {
    APPL_TRACE_WARNING("bta_rc_get_avail_peer_cb out of peer cb");
    for (int i = 0; i < BTA_RC_NUM_PEERS && index < 0; i++)
      if (bta_rc_cb.peer_cb[i].state == BTA_RC_ST_LISTENING)
        index = i;
    if (index < 0) {
      APPL_TRACE_WARNING("bta_rc_get_avail_listening out of handle");
      bta_rc_report_connected(BTA_RC_HANDLE_NONE, BTA_RC_FAIL_RESOURCES, p_req->bd_addr);
      return;
    }
    bta_rc_close_listening((UINT8)index);
  }
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  // bta_rc_start_sdp receives just the index, so the address has to be in the block before the
  // call.
  bdcpy(p_peer->bd_addr, p_req->bd_addr);
  if (!bta_rc_start_sdp((UINT8)index)) {
    APPL_TRACE_ERROR("bta_rc_api_connect: bta_rc_start_sdp fails");
    // The block was not moved to CONNECTING, so clearing the address is all that is needed to
    // leave it free.
    memset(p_peer->bd_addr, 0, BD_ADDR_LEN);
    bta_rc_report_connected(BTA_RC_HANDLE_NONE, BTA_RC_FAIL_SDP_START, p_req->bd_addr);
    return;
  }
  p_peer->role = p_req->role;
  p_peer->peer_features = 0;
  bta_rc_set_state((UINT8)index, BTA_RC_ST_CONNECTING);
}

// For a block in use this only asks for the close; the disconnected event follows when AVRCP
// reports it. A handle that is out of range or unused is answered here with a failure.
void bta_rc_api_disconnect(tBTA_RC_DATA *p_data) {
  UINT16 handle = p_data->hdr.layer_specific;
  if (handle < BTA_RC_NUM_PEERS && bta_rc_cb.peer_cb[handle].state != BTA_RC_ST_UNUSED) {
    bta_rc_cac_close_peer((UINT8)handle);
    AVRC_Close(bta_rc_cb.peer_cb[handle].avrc_handle);
    return;
  }
  tBTA_RC rc;
  memset(&rc, 0, sizeof(rc));
  rc.disconnected.status = BTA_RC_FAIL;
  // The range is tested again because this path also serves handles outside the array; those
  // report an open type of 0.
  rc.disconnected.open_type = handle < BTA_RC_NUM_PEERS ? bta_rc_cb.peer_cb[handle].open_type : 0;
  bta_rc_report(BTA_RC_DISCONNECTED_EVT, (UINT8)handle, &rc);
}

static BOOLEAN bta_rc_any_connected(void) {
  for (int i = 0; i < BTA_RC_NUM_PEERS; i++)
    if (bta_rc_cb.peer_cb[i].state == BTA_RC_ST_CONNECTED)
      return TRUE;
  return FALSE;
}

// Runs for outgoing connections and for peers that reached an acceptor. It marks the block
// connected, starts a search if the peer's features are unknown, reports the connection, opens
// browsing where both sides have it, and drops a competing attempt to the same peer.
void bta_rc_connected(tBTA_RC_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_rc_connected");
  tBTA_RC_CONN_CHG *p_chg = &p_data->conn_chg;
  int index = bta_rc_find_by_avrc(p_chg->avrc_handle);
  // Without a block there is no handle to give, so the application gets a failure that carries the
  // address alone.
  if (index < 0) {
    bta_rc_report_connected(BTA_RC_HANDLE_NONE, BTA_RC_FAIL_RESOURCES, p_chg->bd_addr);
    return;
  }
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  bdcpy(p_peer->bd_addr, p_chg->bd_addr);
  bta_rc_set_state((UINT8)index, BTA_RC_ST_CONNECTED);
  p_peer->open_type |= BTA_RC_OPEN_CTRL;
  // As target the link is reported as opened for this service; with the controller role alone it
  // is reported as idle, and bta_rc_api_send marks it busy when a command goes out.
  if (p_peer->role & BTA_RC_FEAT_TARGET)
    bta_sys_conn_open(BTA_ID_RC, 0, p_peer->bd_addr);
  else
    bta_sys_idle(BTA_ID_RC, 0, p_peer->bd_addr);
  // No roles means that no search result has been stored for this peer yet.
  if (p_peer->peer_feat.roles == 0) {
    /* The peer connected to our acceptor: its features are searched now, or once the search
     * that runs (the module's own, or another the finder runs) has ended. */
    if (!bta_rc_start_sdp((UINT8)index) &&
        ((bta_rc_cb.flags & BTA_RC_FLAG_SDP) || bta_sdp_search_avrc_wait(bta_rc_start_waiting_sdp)))
      p_peer->sdp_wait = TRUE;
    if (p_peer->peer_features & BTA_RC_FEAT_BROWSE)
      AVRC_OpenBrowse(p_peer->avrc_handle, AVRC_CONN_ACP);
  }
  tBTA_RC rc;
  memset(&rc, 0, sizeof(rc));
  rc.connected.rc_status = BTA_RC_SUCCESS;
  bdcpy(rc.connected.bd_addr, p_peer->bd_addr);
  // For a peer that has just reached an acceptor these features can still be empty, because its
  // search was started only a moment ago.
  rc.connected.peer_feat = p_peer->peer_feat;
  bta_rc_report(BTA_RC_CONNECTED_EVT, (UINT8)index, &rc);
  APPL_TRACE_DEBUG("Local features:0x%04x Peer features:0x%04x", bta_rc_cb.features,
                   p_peer->peer_features);
  // The browsing channel is opened from this side only if the local service and the peer both have
  // the feature.
  if ((bta_rc_cb.features & BTA_RC_FEAT_BROWSE) && (p_peer->peer_features & BTA_RC_FEAT_BROWSE))
    AVRC_OpenBrowse(p_peer->avrc_handle, AVRC_CONN_INT);
  // Both devices may have connected at the same time. Another block still connecting to this
  // address is freed without an event, because the connected event above already answers the
  // application.
  for (int i = 0; i < BTA_RC_NUM_PEERS; i++) {
    tBTA_RC_PEER_CB *p_other = &bta_rc_cb.peer_cb[i];
    if (i != index && p_other->state == BTA_RC_ST_CONNECTING &&
        bdcmp(p_other->bd_addr, p_peer->bd_addr) == 0)
      bta_rc_set_state((UINT8)i, BTA_RC_ST_UNUSED);
  }
}

// Puts the block back into its resting state, reports the loss, and then carries out whatever
// waited for it: the close of an acceptor or the end of a disable.
void bta_rc_disconnected(tBTA_RC_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_rc_disconnected flag=0x%02x", bta_rc_cb.flags);
  int index = bta_rc_find_by_avrc(p_data->conn_chg.avrc_handle);
  if (index < 0)
    return;
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  // State and open type are saved first, since the steps below overwrite both while the report
  // still needs them. The reported open type so keeps the control bit, and the browse bit if that
  // is still set.
  BOOLEAN was_connecting = p_peer->state == BTA_RC_ST_CONNECTING;
  tBTA_RC_IS_OPEN_TYPE open_type = p_peer->open_type;
  p_peer->open_type &= (tBTA_RC_IS_OPEN_TYPE)~BTA_RC_OPEN_CTRL;
  BD_ADDR bd_addr;
  bdcpy(bd_addr, p_peer->bd_addr);
  /* The peer's cover-art connection goes with its AVRCP channel. */
  bta_rc_cac_close_peer((UINT8)index);
  // An acceptor keeps its AVRCP handle and listens for the next peer; an outgoing connection gives
  // up both handle and block.
  if (p_peer->role & BTA_RC_ROLE_ACP) {
    bta_rc_set_state((UINT8)index, BTA_RC_ST_LISTENING);
  } else {
    bta_rc_set_state((UINT8)index, BTA_RC_ST_UNUSED);
    p_peer->avrc_handle = BTA_RC_HANDLE_NONE;
  }
  p_peer->open_type = 0;
  // Counted after the state change, so that the peer now leaving is not included.
  BOOLEAN none_connected = !bta_rc_any_connected();
  if (none_connected)
    bta_sys_conn_close(BTA_ID_RC, 0, bd_addr);
  // An attempt that never got through is reported as a failed connection and not as a disconnect,
  // since the application had no handle for it yet.
  if (was_connecting) {
    bta_rc_report_connected(BTA_RC_HANDLE_NONE, BTA_RC_FAIL, bd_addr);
  } else {
    tBTA_RC rc;
    memset(&rc, 0, sizeof(rc));
    rc.disconnected.status = BTA_RC_SUCCESS;
    rc.disconnected.open_type = open_type;
    bta_rc_report(BTA_RC_DISCONNECTED_EVT, (UINT8)index, &rc);
  }
  // bta_rc_api_close_acp and bta_rc_api_disable both leave a connected acceptor to this point. It
  // must be listening again, because bta_rc_close_listening is made for that state.
  if (((bta_rc_cb.flags & BTA_RC_FLAG_DISABLING) || p_peer->acp_close) &&
      p_peer->state == BTA_RC_ST_LISTENING)
    bta_rc_close_listening((UINT8)index);
  // With two connected peers the first disconnect still finds the other one connected and does
  // nothing here; the second one completes the disable.
  if ((bta_rc_cb.flags & BTA_RC_FLAG_DISABLING) && none_connected)
    bta_rc_finish_disable();
}

void bta_rc_browse_connected(tBTA_RC_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_rc_browse_connected");
  int index = bta_rc_find_by_avrc(p_data->conn_chg.avrc_handle);
  if (index < 0)
    return;
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  APPL_TRACE_DEBUG("bta_rc_browse_connected: result=0x%x", p_data->conn_chg.result);
  // A nonzero result means that the browsing channel did not open; open_type then keeps just the
  // bits it had.
  if (p_data->conn_chg.result != 0) {
    bta_rc_report_status(BTA_RC_BROWSE_CONNECTED_EVT, (UINT8)index, BTA_RC_FAIL);
    return;
  }
  p_peer->open_type |= BTA_RC_OPEN_BROWSE;
  // The application should know the peer's features before it hears of browsing. While the search
  // is unfinished the event is only noted in delay_report_browse, which bta_rc_set_state clears if
  // the peer goes first.
  if (p_peer->sdp_done) {
    bta_rc_report_status(BTA_RC_BROWSE_CONNECTED_EVT, (UINT8)index, BTA_RC_SUCCESS);
  } else {
    APPL_TRACE_DEBUG("Report browse open later after finishing SDP");
    p_peer->delay_report_browse = TRUE;
  }
}

void bta_rc_browse_disconnected(tBTA_RC_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_rc_browse_disconnected flag=0x%02x", bta_rc_cb.flags);
  int index = bta_rc_find_by_avrc(p_data->conn_chg.avrc_handle);
  if (index < 0)
    return;
  // Only the browse bit goes. The control channel and the block's state are not affected.
  bta_rc_cb.peer_cb[index].open_type &= (tBTA_RC_IS_OPEN_TYPE)~BTA_RC_OPEN_BROWSE;
  bta_rc_report_status(BTA_RC_BROWSE_DISCONNECTED_EVT, (UINT8)index, BTA_RC_SUCCESS);
}

/* ---- sending ---- */

/* A UNIT or SUBUNIT INFO frame in a buffer for AVCTP. */
static BT_HDR *bta_rc_unit_frame(const UINT8 frame[BTA_RC_UNIT_FRAME_LEN]) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_1);
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("bta_rc_api_send_cmd: could not allocate buffer for sending");
    return NULL;
  }
  // The frame starts AVCT_MSG_OFFSET bytes in, which leaves the lower layers room to put their
  // headers in front without copying. The offset must be set before the memcpy uses it.
  p_buf->offset = AVCT_MSG_OFFSET;
  p_buf->len = BTA_RC_UNIT_FRAME_LEN;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  p_buf->event = 0;
  memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, frame, BTA_RC_UNIT_FRAME_LEN);
  return p_buf;
}

// Turns one send request into the matching AVRCP or AVCTP call. The fields code and extra change
// their meaning with the message type and with the direction, so each case unpacks them in its own
// way.
void bta_rc_api_send(tBTA_RC_DATA *p_data) {
  tBTA_RC_API_SEND *p_send = &p_data->api_send;
  // layer_specific carries two things: the peer's handle in the low byte and, in the
  // BTA_RC_SEND_CMD bit, whether this is a command or a response.
  UINT8 handle = (UINT8)(p_send->hdr.layer_specific & 0xFF);
  BOOLEAN is_cmd = (p_send->hdr.layer_specific & BTA_RC_SEND_CMD) != 0;
  if (handle >= BTA_RC_NUM_PEERS || bta_rc_cb.peer_cb[handle].state != BTA_RC_ST_CONNECTED) {
    APPL_TRACE_ERROR("bta_rc_api_send: sending data to invalid handle (0x%x)", handle);
    // A metadata message owns a separate buffer. As it will not be passed on, it must be freed
    // here or it would be lost.
    if (p_send->msg_type == BTA_RC_MSG_TYPE_METADATA && p_send->p_metadata != NULL) {
      APPL_TRACE_DEBUG("bta_rc_api_send: GKI_freebuf");
      GKI_freebuf(p_send->p_metadata);
    }
    return;
  }
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[handle];
  UINT8 avrc = p_peer->avrc_handle;
  // hdr.len counts the record and the bytes behind it, so the difference is the payload: a length
  // of the record size plus 5 gives 5. A shorter length gives 0 and not a wrapped value.
  UINT16 data_len = p_send->hdr.len > sizeof(tBTA_RC_API_SEND)
                        ? (UINT16)(p_send->hdr.len - sizeof(tBTA_RC_API_SEND))
                        : 0;
  UINT8 *p_extra = data_len > 0 ? (UINT8 *)(p_send + 1) : NULL;
  UINT8 frame[BTA_RC_UNIT_FRAME_LEN];
  switch (p_send->msg_type) {
    case BTA_RC_MSG_TYPE_UNIT_INFO: {
      if (is_cmd) {
        // A command asks for the information, so its five operand bytes are all filled with 0xFF.
        const UINT8 cmd[] = {
            AVRC_CMD_STATUS, BTA_RC_SUBUNIT_UNIT, AVRC_OP_UNIT_INFO, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        memcpy(frame, cmd, sizeof(frame));
      } else {
        UINT32 co = p_bta_rc_cfg->company_id;
        const UINT8 rsp[] = {AVRC_RSP_IMPL_STBL,
                             BTA_RC_SUBUNIT_UNIT,
                             AVRC_OP_UNIT_INFO,
                             0x07,
                             (UINT8)(p_send->code * 8 + p_send->extra),
                             (UINT8)(co >> 16),
                             (UINT8)(co >> 8),
                             (UINT8)co};
        memcpy(frame, rsp, sizeof(frame));
      }
      BT_HDR *p_buf = bta_rc_unit_frame(frame);
      if (p_buf != NULL)
        AVCT_MsgReq(avrc, p_send->label, is_cmd ? AVCT_CMD : AVCT_RSP, p_buf);
      break;
    }
    case BTA_RC_MSG_TYPE_SUBUNIT_INFO: {
      frame[0] = is_cmd ? AVRC_CMD_STATUS : AVRC_RSP_IMPL_STBL;
      frame[1] = BTA_RC_SUBUNIT_UNIT;
      frame[2] = AVRC_OP_SUB_INFO;
      // Page in the upper half of the byte, extra in the lower: page 1 with extra 7 gives 0x17.
      frame[3] = (UINT8)(p_send->page * 16 + p_send->extra);
      if (is_cmd)
        memset(&frame[4], 0xFF, 4);
      else
        memcpy(&frame[4], p_send->subunit_type, 4);
      BT_HDR *p_buf = bta_rc_unit_frame(frame);
      if (p_buf != NULL)
        AVCT_MsgReq(avrc, p_send->label, is_cmd ? AVCT_CMD : AVCT_RSP, p_buf);
      break;
    }
    case BTA_RC_MSG_TYPE_PASS_THRU: {
      tAVRC_MSG_PASS pass;
      memset(&pass, 0, sizeof(pass));
      pass.op_id = (UINT8)p_send->code;
      pass.p_pass_data = p_extra;
      // pass_len is a single byte. Without the limit a payload of 300 bytes would be sent as 44;
      // with it the length is 255.
      pass.pass_len = (UINT8)(data_len > 255 ? 255 : data_len);
      // In a command extra is just the key state. A response packs two values into it: 0x0901
      // stands for response code 0x09 with key state 0x01.
      if (is_cmd) {
        pass.hdr.ctype = AVRC_CMD_CTRL;
        pass.state = (UINT8)p_send->extra;
        AVRC_PassCmd(avrc, p_send->label, &pass);
      } else {
        pass.hdr.ctype = (UINT8)(p_send->extra >> 8);
        pass.state = (UINT8)(p_send->extra & 0xFF);
        AVRC_PassRsp(avrc, p_send->label, &pass);
      }
      break;
    }
    case BTA_RC_MSG_TYPE_VENDOR: {
      tAVRC_MSG_VENDOR vendor;
      memset(&vendor, 0, sizeof(vendor));
      vendor.hdr.ctype = (UINT8)p_send->code;
      // Here extra holds the subunit address, type in the high byte and id in the low one: 0x4800
      // gives type 0x48, id 0.
      vendor.hdr.subunit_type = (UINT8)(p_send->extra >> 8);
      vendor.hdr.subunit_id = (UINT8)(p_send->extra & 0xFF);
      vendor.company_id = p_send->company_id;
      vendor.p_vendor_data = p_extra;
      vendor.vendor_len = data_len;
      if (is_cmd)
        AVRC_VendorCmd(avrc, p_send->label, &vendor);
      else
        AVRC_VendorRsp(avrc, p_send->label, &vendor);
      break;
    }
    case BTA_RC_MSG_TYPE_METADATA:
      // The buffer built by the caller is handed on as it is, not copied into a new one.
      if (p_send->p_metadata != NULL)
        AVRC_MsgReq(avrc, p_send->label, (UINT8)p_send->code, p_send->p_metadata);
      break;
    default:
      break;
  }
  // Marks the link as in use while an answer is due. bta_rc_data marks it idle again when the
  // response arrives.
  if (is_cmd)
    bta_sys_busy(BTA_ID_RC, 0, p_peer->bd_addr);
}

/* ---- received messages ---- */

BOOLEAN bta_rc_proc_meta_cmd(tAVRC_RESPONSE *p_rsp, tAVRC_MSG_VENDOR *p_vendor, UINT8 *p_ctype,
                             UINT8 num_co_ids, const UINT32 *p_co_ids, UINT8 num_evt_ids,
                             const UINT8 *p_evt_ids) {
  // Answers the metadata commands that need no application. TRUE means that p_rsp and p_ctype hold
  // a finished response to send; FALSE leaves the command to the application. The response starts
  // as a rejection, so each error path has only a status to fill in.
  memset(p_rsp, 0, sizeof(*p_rsp));
  *p_ctype = AVRC_RSP_REJ;
  // The header takes four bytes: PDU at 0, then at 2 and 3 the parameter length, high byte first.
  // Anything shorter cannot be read.
  if (p_vendor->p_vendor_data == NULL || p_vendor->vendor_len < 4) {
    p_rsp->rsp.status = AVRC_STS_INTERNAL_ERR;
    return TRUE;
  }
  const UINT8 *p_data = p_vendor->p_vendor_data;
  UINT8 pdu = p_data[0];
  UINT16 len = (UINT16)(p_data[2] << 8 | p_data[3]);
  p_rsp->rsp.pdu = pdu;
  p_rsp->rsp.opcode = AVRC_OP_VENDOR;
  // Metadata commands are addressed to the panel subunit. One for another subunit is answered as
  // not implemented, which is different from a rejection.
  if (p_vendor->hdr.subunit_type != AVRC_SUB_PANEL) {
    APPL_TRACE_DEBUG("SUBUNIT must be PANEL");
    *p_ctype = AVRC_RSP_NOT_IMPL;
    p_vendor->vendor_len = 0;
    p_rsp->rsp.status = AVRC_STS_BAD_PARAM;
    return TRUE;
  }
  if (!AVRC_IsValidAvcType(pdu, p_vendor->hdr.ctype)) {
    APPL_TRACE_DEBUG("Invalid pdu/ctype: 0x%x, %d", pdu, p_vendor->hdr.ctype);
    p_rsp->rsp.status = AVRC_STS_BAD_CMD;
    return TRUE;
  }
  switch (pdu) {
    case AVRC_PDU_GET_CAPABILITIES: {
      // Two lengths must agree: one parameter byte by the header's own count, and 4 + 1 = 5 bytes
      // really received. Only then may p_data[4] be read.
      if (len != 1 || p_vendor->vendor_len != 5) {
        p_rsp->rsp.status = AVRC_STS_INTERNAL_ERR;
        return TRUE;
      }
      UINT8 cap = p_data[4];
      p_rsp->get_caps.capability_id = cap;
      if (cap == AVRC_CAP_COMPANY_ID) {
        *p_ctype = AVRC_RSP_IMPL_STBL;
        p_rsp->get_caps.status = AVRC_STS_NO_ERROR;
        // The configured list is cut to what the response array can hold. Company ids are UINT32
        // values, so the copy is n times that size, while event ids below are single bytes.
        UINT8 n = num_co_ids > AVRC_CAP_MAX_NUM_COMP_ID ? AVRC_CAP_MAX_NUM_COMP_ID : num_co_ids;
        p_rsp->get_caps.count = n;
        memcpy(p_rsp->get_caps.param.company_id, p_co_ids, n * sizeof(UINT32));
      } else if (cap == AVRC_CAP_EVENTS_SUPPORTED) {
        *p_ctype = AVRC_RSP_IMPL_STBL;
        p_rsp->get_caps.status = AVRC_STS_NO_ERROR;
        UINT8 n = num_evt_ids > AVRC_CAP_MAX_NUM_EVT_ID ? AVRC_CAP_MAX_NUM_EVT_ID : num_evt_ids;
        p_rsp->get_caps.count = n;
        memcpy(p_rsp->get_caps.param.event_id, p_evt_ids, n);
      } else {
        // The response type was not changed for this case, so the unknown capability goes out as a
        // rejection.
        APPL_TRACE_DEBUG("Invalid capability ID: 0x%x", cap);
        p_rsp->get_caps.status = AVRC_STS_BAD_PARAM;
      }
      return TRUE;
    }
    case AVRC_PDU_REGISTER_NOTIFICATION: {
      // Five parameter bytes behind the four of the header make 9; the event id is the first of
      // them.
      if (len != 5 || p_vendor->vendor_len != 9) {
        p_rsp->rsp.status = AVRC_STS_INTERNAL_ERR;
        return TRUE;
      }
      // A configured event is left to the application, which knows its current value. Any other is
      // rejected here without the application seeing it.
      for (UINT8 i = 0; i < num_evt_ids; i++)
        if (p_evt_ids[i] == p_data[4])
          return FALSE;
      p_rsp->rsp.status = AVRC_STS_BAD_PARAM;
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Shared by metadata and browsing messages. The application gets the whole message and, beside it,
// the payload to read. Both are passed as pointers and not copied.
static void bta_rc_report_meta(tBTA_RC_EVT event, UINT8 index, tBTA_RC_AVRC_DATA *p_msg,
                               UINT8 *p_data, UINT16 len) {
  tBTA_RC rc;
  memset(&rc, 0, sizeof(rc));
  rc.metadata.label = p_msg->label;
  rc.metadata.code = p_msg->msg.hdr.ctype;
  rc.metadata.p_msg = &p_msg->msg;
  rc.metadata.len = len;
  rc.metadata.p_data = p_data;
  bta_rc_report(event, index, &rc);
}

// Sorts a received message by opcode and direction into the application's events. Metadata
// commands may be answered on the way without reaching it.
void bta_rc_data(tBTA_RC_DATA *p_data) {
  tBTA_RC_AVRC_DATA *p_msg = &p_data->avrc_data;
  // AVCTP is shared with the audio modules, so their side is asked first; a message it takes is
  // not handled again here.
  if (bta_ar_rc_msg_take(p_msg))
    return;
  int found = bta_rc_find_by_avrc(p_msg->handle);
  if (found < 0) {
    // A browsing message brings its own packet buffer, which has to be freed if no peer block
    // wants the message.
    if (p_msg->opcode == AVRC_OP_BROWSE && p_msg->msg.browse.p_browse_pkt != NULL)
      GKI_freebuf(p_msg->msg.browse.p_browse_pkt);
    return;
  }
  UINT8 index = (UINT8)found;
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  // Browsing messages mark a command with ctype 0. For the other opcodes commands lie below
  // AVRC_RSP_NOT_IMPL and responses from there upwards: a STATUS command is 1, an ACCEPTED
  // response 9.
  BOOLEAN is_cmd = p_msg->opcode == AVRC_OP_BROWSE ? p_msg->msg.hdr.ctype == 0
                                                   : p_msg->msg.hdr.ctype < AVRC_RSP_NOT_IMPL;
  // A response ends the busy time that bta_rc_api_send began with the command.
  if (!is_cmd)
    bta_sys_idle(BTA_ID_RC, 0, p_peer->bd_addr);
  tBTA_RC rc;
  memset(&rc, 0, sizeof(rc));
  switch (p_msg->opcode) {
    case AVRC_OP_UNIT_INFO:
      if (is_cmd) {
        rc.unit_info_cmd.label = p_msg->label;
        bta_rc_report(BTA_RC_UNIT_INFO_CMD_EVT, index, &rc);
      } else {
        rc.unit_info_rsp.label = p_msg->label;
        rc.unit_info_rsp.unit_type = p_msg->msg.unit.unit_type;
        rc.unit_info_rsp.unit = p_msg->msg.unit.unit;
        rc.unit_info_rsp.company_id = p_msg->msg.unit.company_id;
        bta_rc_report(BTA_RC_UNIT_INFO_RSP_EVT, index, &rc);
      }
      break;
    case AVRC_OP_SUB_INFO:
      if (is_cmd) {
        rc.subunit_info_cmd.label = p_msg->label;
        rc.subunit_info_cmd.page = p_msg->msg.sub.page;
        bta_rc_report(BTA_RC_SUBUNIT_INFO_CMD_EVT, index, &rc);
      } else {
        rc.subunit_info_rsp.label = p_msg->label;
        rc.subunit_info_rsp.page = p_msg->msg.sub.page;
        memcpy(rc.subunit_info_rsp.subunit_type, p_msg->msg.sub.subunit_type, 4);
        rc.subunit_info_rsp.panel = p_msg->msg.sub.panel;
        bta_rc_report(BTA_RC_SUBUNIT_INFO_RSP_EVT, index, &rc);
      }
      break;
    case AVRC_OP_PASS_THRU:
      if (is_cmd) {
        rc.pass_thru_cmd.label = p_msg->label;
        rc.pass_thru_cmd.op_id = p_msg->msg.pass.op_id;
        rc.pass_thru_cmd.key_state = p_msg->msg.pass.state;
        rc.pass_thru_cmd.hdr = p_msg->msg.hdr;
        rc.pass_thru_cmd.len = p_msg->msg.pass.pass_len;
        rc.pass_thru_cmd.p_data = p_msg->msg.pass.p_pass_data;
        bta_rc_report(BTA_RC_PASS_THRU_CMD_EVT, index, &rc);
      } else {
        rc.pass_thru_rsp.label = p_msg->label;
        rc.pass_thru_rsp.op_id = p_msg->msg.pass.op_id;
        rc.pass_thru_rsp.key_state = p_msg->msg.pass.state;
        // A response reports just its code, where the command event passes on the whole header.
        rc.pass_thru_rsp.rsp_code = p_msg->msg.hdr.ctype;
        rc.pass_thru_rsp.len = p_msg->msg.pass.pass_len;
        rc.pass_thru_rsp.p_data = p_msg->msg.pass.p_pass_data;
        bta_rc_report(BTA_RC_PASS_THRU_RSP_EVT, index, &rc);
      }
      break;
    case AVRC_OP_VENDOR:
      if (p_msg->msg.vendor.company_id == AVRC_CO_METADATA) {
        // Responses go to the application unchanged; only commands can be answered by the service.
        if (!is_cmd) {
          bta_rc_report_meta(BTA_RC_METADATA_RSP_EVT, index, p_msg, p_msg->msg.vendor.p_vendor_data,
                             p_msg->msg.vendor.vendor_len);
          break;
        }
        // With the vendor feature the service handles capability queries and faulty commands
        // itself, and the application sees the rest. Without it each metadata command goes to the
        // application.
        if (bta_rc_cb.features & BTA_RC_FEAT_VENDOR) {
          tAVRC_RESPONSE rsp;
          UINT8 ctype = AVRC_RSP_REJ;
          if (bta_rc_proc_meta_cmd(&rsp, &p_msg->msg.vendor, &ctype, p_bta_rc_cfg->num_co_ids,
                                   p_bta_rc_cfg->p_meta_co_ids, p_bta_rc_cfg->num_evt_ids,
                                   p_bta_rc_cfg->p_meta_evt_ids)) {
            // The answer has been sent, so leaving the switch here keeps the application from
            // answering the same command a second time.
            bta_ar_rc_meta_rsp(p_msg, ctype, &rsp);
            break;
          }
        }
        bta_rc_report_meta(BTA_RC_METADATA_CMD_EVT, index, p_msg, p_msg->msg.vendor.p_vendor_data,
                           p_msg->msg.vendor.vendor_len);
      } else {
        // Vendor messages with another company id are passed on without looking into their data.
        rc.vendor.label = p_msg->label;
        rc.vendor.company_id = p_msg->msg.vendor.company_id;
        rc.vendor.hdr = p_msg->msg.hdr;
        rc.vendor.len = p_msg->msg.vendor.vendor_len;
        rc.vendor.p_data = p_msg->msg.vendor.p_vendor_data;
        bta_rc_report(is_cmd ? BTA_RC_VENDOR_CMD_EVT : BTA_RC_VENDOR_RSP_EVT, index, &rc);
      }
      break;
    case AVRC_OP_BROWSE:
      bta_rc_report_meta(is_cmd ? BTA_RC_BROWSE_CMD_EVT : BTA_RC_BROWSE_RSP_EVT, index, p_msg,
                         p_msg->msg.browse.p_browse_data, p_msg->msg.browse.browse_len);
      break;
    default:
      APPL_TRACE_DEBUG("bta_rc: unhandled incoming data (opcode=%02x)", p_msg->opcode);
      break;
  }
}
