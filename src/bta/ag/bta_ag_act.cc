/* Audio gateway: the actions of the per-block state machine (registration, opening, incoming
 * connections, closing, data, the service-level connection and codec selection). */
#include <string.h>

#include "bta/ag/bta_ag_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/rfcomm/port_api.h"

// Service and initiator flag come from conn_service and role as they stand at the call, so a
// caller must set or reset both beforehand. Without an address the event carries zeros.
static void bta_ag_report_open(tBTA_AG_SCB *p_scb, const BD_ADDR bd_addr, tBTA_AG_STATUS status) {
  tBTA_AG evt;
  memset(&evt, 0, sizeof(evt));
  evt.open.hdr.handle = bta_ag_scb_to_idx(p_scb);
  evt.open.hdr.app_id = p_scb->app_id;
  evt.open.hdr.link = p_scb->link;
  evt.open.hdr.status = status;
  evt.open.service_id = bta_ag_svc_id[p_scb->conn_service];
  evt.open.is_initiator = p_scb->role == BTA_AG_INT;
  if (bd_addr != NULL)
    bdcpy(evt.open.bd_addr, bd_addr);
  bta_ag_report(BTA_AG_OPEN_EVT, &evt);
}

// The block's fields are filled first because the servers are started from reg_services. The
// report is unconditional: neither the record creation nor the server start hands back a status
// here.
void bta_ag_register(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  p_scb->reg_services = p_data->api_register.services;
  p_scb->serv_sec_mask = p_data->api_register.sec_mask;
  p_scb->features = p_data->api_register.features;
  p_scb->app_id = p_data->api_register.app_id;
  bta_ag_create_records(p_scb, p_data);
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  bta_ag_report_hdr(p_scb, BTA_AG_REGISTER_EVT, BTA_AG_SUCCESS);
}

// This frees the block at once, so p_scb must not be used afterwards. When a connection still has
// to be closed, bta_ag_start_dereg is the variant that leaves the block alive.
void bta_ag_deregister(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  p_scb->dealloc = TRUE;
  bta_ag_del_records(p_scb, p_data);
  bta_ag_close_servers(p_scb, p_scb->reg_services);
  bta_ag_scb_dealloc(p_scb);
}

void bta_ag_start_dereg(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  // The flag is read at the end of bta_ag_rfc_close, which then frees the block instead of
  // restarting its servers.
  p_scb->dealloc = TRUE;
  bta_ag_del_records(p_scb, p_data);
}

// With audio open, the RFCOMM connection must outlive it: post_sco records the pending close and
// bta_ag_post_sco_close carries it out. Without audio, RFCOMM is closed right away. The SCO
// shutdown event is sent in both cases.
void bta_ag_start_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  if (bta_ag_sco_is_open(p_scb)) {
    // Set before the shutdown below, so that the request is already in place when the audio
    // closes.
    p_scb->post_sco = BTA_AG_POST_SCO_CLOSE_RFC;
  } else {
    p_scb->post_sco = BTA_AG_POST_SCO_NONE;
    bta_ag_rfc_do_close(p_scb, p_data);
  }
  bta_ag_sco_shutdown(p_scb, p_data);
}

void bta_ag_start_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  // With NULL the address, services and security mask already stored in the block are used, which
  // lets a deferred open be started again.
  if (p_data != NULL) {
    bdcpy(p_scb->peer_addr, p_data->api_open.bd_addr);
    p_scb->open_services = p_data->api_open.services;
    p_scb->cli_sec_mask = p_data->api_open.sec_mask;
  }
  BD_ADDR pending;
  // This test comes before the servers are closed, so that the incoming connection still finds
  // them listening. The role is left unchanged as well.
  if (PORT_IsOpening(pending)) {
    /* Someone is connecting to us: back off and try again later. */
    bta_ag_collision_cback(0, BTA_ID_AG, 0, p_scb->peer_addr);
    return;
  }
  // While the outgoing attempt runs, this block does not listen. bta_ag_disc_fail and
  // bta_ag_rfc_fail start the servers again if it comes to nothing.
  bta_ag_close_servers(p_scb, p_scb->reg_services);
  p_scb->role = BTA_AG_INT;
  bta_ag_do_disc(p_scb, p_scb->open_services);
}

// Evaluates the search for an outgoing open, narrowing it step by step before giving up. Starting
// with both services and HSP 1.2, a peer without a match is searched for both, then for HSP alone,
// then for HSP with version 1.0, and only then does BTA_AG_DISC_FAIL_EVT follow.
void bta_ag_disc_int_res(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  UINT16 status = p_data->disc_result.status;
  UINT16 event = BTA_AG_DISC_FAIL_EVT;
  APPL_TRACE_DEBUG("bta_ag_disc_int_res: Status: %d", status);
  // A full database still holds the records that did fit, so it is searched like a complete one.
  if (status == SDP_SUCCESS || status == SDP_DB_FULL) {
    if (bta_ag_sdp_find_attr(p_scb, p_scb->open_services)) {
      p_scb->conn_service = bta_ag_service_to_idx(p_scb->open_services);
      event = BTA_AG_DISC_OK_EVT;
    }
  }
  // The results have been evaluated by now, and the database must be released before
  // bta_ag_do_disc starts another search or the state machine moves on.
  bta_ag_free_disc_db(p_scb);
  // Only a search that ran but found nothing suitable is repeated. Other statuses go straight to
  // the failure event.
  if (event == BTA_AG_DISC_FAIL_EVT &&
      (status == SDP_SUCCESS || status == SDP_NO_RECS_MATCH || status == SDP_DB_FULL)) {
    if ((p_scb->open_services & BTA_HFP_SERVICE_MASK) &&
        (p_scb->open_services & BTA_HSP_SERVICE_MASK)) {
      // The narrowed mask stays in the block, so the next result is judged against HSP only and
      // this branch cannot be taken twice.
      p_scb->open_services &= ~BTA_HFP_SERVICE_MASK;
      bta_ag_do_disc(p_scb, p_scb->open_services);
      return;
    }
    if ((p_scb->open_services & BTA_HSP_SERVICE_MASK) && p_scb->hsp_version == HSP_VERSION_1_2) {
      p_scb->hsp_version = HSP_VERSION_1_0;
      bta_ag_do_disc(p_scb, p_scb->open_services);
      return;
    }
  }
  bta_ag_sm_execute(p_scb, event, p_data);
}

// Listening resumes before the failure is reported, undoing the close made by bta_ag_start_open.
void bta_ag_disc_fail(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  bta_ag_report_open(p_scb, p_scb->peer_addr, BTA_AG_FAIL_SDP);
}

void bta_ag_open_fail(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  // The address comes from the request when there is one, since the block's own peer_addr need not
  // be the device that was asked for.
  const UINT8 *addr = p_data != NULL ? p_data->api_open.bd_addr : p_scb->peer_addr;
  bta_ag_report_open(p_scb, addr, BTA_AG_FAIL_RESOURCES);
}

// Returns the block to its unconnected values after a failed RFCOMM connection. peer_addr is kept
// because the report still needs it, while role and conn_service are already reset when that
// report is built.
void bta_ag_rfc_fail(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  p_scb->conn_handle = 0;
  p_scb->peer_features = 0;
  p_scb->peer_codecs = BTA_AG_CODEC_NONE;
  p_scb->sco_codec = BTA_AG_CODEC_NONE;
  p_scb->svc_conn = FALSE;
  p_scb->conn_service = 0;
  p_scb->role = 0;
  // A search may have lowered this to 1.0, so it is raised again and the next open begins with
  // 1.2.
  p_scb->hsp_version = HSP_VERSION_1_2;
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  bta_ag_report_open(p_scb, p_scb->peer_addr, BTA_AG_FAIL_RFCOMM);
}

static void bta_ag_clear_hf_ind(tBTA_AG_SCB *p_scb) {
  memset(p_scb->peer_hf_ind, 0, sizeof(p_scb->peer_hf_ind));
  memset(p_scb->local_hf_ind, 0, sizeof(p_scb->local_hf_ind));
}

// Cleans up after a lost or closed connection in a fixed order: connection state and timers first,
// then the reports that still need the peer address and link, then either freeing the block or
// making it listen again.
void bta_ag_rfc_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  p_scb->peer_features = 0;
  p_scb->peer_codecs = BTA_AG_CODEC_NONE;
  p_scb->sco_codec = BTA_AG_CODEC_NONE;
  p_scb->codec_updated = FALSE;
  p_scb->codec_fallback = FALSE;
  p_scb->codec_msbc_settings = BTA_AG_SCO_MSBC_SETTINGS_T2;
  p_scb->svc_conn = FALSE;
  p_scb->hsp_version = HSP_VERSION_1_2;
  p_scb->conn_service = 0;
  p_scb->role = 0;
  p_scb->post_sco = BTA_AG_POST_SCO_NONE;
  bta_ag_at_reinit(&p_scb->at_cb);
  bta_ag_clear_hf_ind(p_scb);
  bta_sys_stop_timer(&p_scb->act_timer);
  bta_sys_stop_timer(&p_scb->ring_timer);
  bta_sys_stop_timer(&p_scb->cn_timer);

  bta_sys_conn_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  UINT16 handle = bta_ag_scb_to_idx(p_scb);
  bta_ag_co_data_close(handle);
  bta_ag_report_hdr(p_scb, BTA_AG_CLOSE_EVT, BTA_AG_SUCCESS);
  // Cleared only after the close report, so that the event carries the same link value as the open
  // event did.
  p_scb->link = 0;

  if (p_scb->dealloc) {
    // conn_handle must still be valid here, which is why it is reset only on the path below. After
    // the deallocation nothing may touch p_scb, hence the immediate return.
    RFCOMM_RemoveServer(p_scb->conn_handle);
    bta_ag_scb_dealloc(p_scb);
    return;
  }
  BD_ADDR peer;
  // The block's address is wiped on the next line, but the SCO release at the end still has to
  // name the peer.
  bdcpy(peer, p_scb->peer_addr);
  memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    // Only registered services without a server handle are started. A server that is still there,
    // such as the one that accepted this connection, is not created a second time.
    if ((p_scb->reg_services & bta_ag_svc_mask[i]) && p_scb->serv_handle[i] == 0)
      bta_ag_start_servers(p_scb, bta_ag_svc_mask[i]);
  }
  p_scb->conn_handle = 0;
  bta_ag_sco_shutdown(p_scb, NULL);
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    // This block's own flag is already FALSE, so the loop finds only other service-level
    // connections. While one of them is up, the SCO use is not released.
    if (bta_ag_cb.scb[i].svc_conn)
      return;
  }
  bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, peer);
}

// Common end of outgoing and incoming opens. conn_service, conn_handle and peer_addr must be set
// before, since the AT command table, the callbacks and the report are chosen from them.
void bta_ag_rfc_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  p_scb->at_cb.p_at_tbl = bta_ag_at_tbl[p_scb->conn_service];
  p_scb->at_cb.p_cmd_cback = bta_ag_at_cback_tbl[p_scb->conn_service];
  p_scb->at_cb.p_err_cback = bta_ag_at_err_cback;
  p_scb->at_cb.p_user = p_scb;
  p_scb->at_cb.cmd_max_len = BTA_AG_CMD_MAX;
  p_scb->clip_enabled = FALSE;
  p_scb->ccwa_enabled = FALSE;
  p_scb->cmer_enabled = FALSE;
  p_scb->cmee_enabled = FALSE;
  p_scb->inband_enabled = (p_scb->features & BTA_AG_FEAT_INBAND) != 0;
  bta_ag_at_init(&p_scb->at_cb);

  UINT16 handle = bta_ag_scb_to_idx(p_scb);
  // The link value is taken before the report because the open event carries it.
  p_scb->link = bta_sys_link_new(handle, &bta_ag_cb.link_serial);
  bta_ag_co_data_open(handle, bta_ag_svc_id[p_scb->conn_service]);
  bta_sys_conn_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  bta_ag_report_open(p_scb, p_scb->peer_addr, BTA_AG_SUCCESS);

  // HFP still has to negotiate its service-level connection, so a timer limits the wait and
  // bta_ag_svc_conn_open stops it. For the other service the connection counts as established
  // immediately, and the open event comes before the connection event.
  if (p_scb->conn_service == BTA_AG_HFP) {
    bta_sys_start_timer(&p_scb->act_timer, BTA_AG_SVC_TOUT_EVT, p_bta_ag_cfg->conn_tout);
  } else {
    bta_ag_svc_conn_open(p_scb, NULL);
  }
}

void bta_ag_rfc_acp_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  p_scb->role = BTA_AG_ACP;
  UINT16 port = p_data->rfc.port_handle;
  BD_ADDR dev_addr;
  // Cleared so that the comparisons below read a defined address even if the port call fills in
  // nothing.
  memset(dev_addr, 0, sizeof(dev_addr));
  UINT16 lcid;
  int status = PORT_CheckConnection(port, dev_addr, &lcid);
  if (status != PORT_SUCCESS)
    APPL_TRACE_ERROR("bta_ag_rfc_acp_open error PORT_CheckConnection returned status %d", status);

  /* A deferred outgoing open: hand it to the other idle block, or give it up when this is the
   * very peer it was for. */
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    // This may be p_scb itself, with its own deferred open still stored in it. Its peer address
    // must therefore not be overwritten until the loop is done.
    tBTA_AG_SCB *ag_scb = &bta_ag_cb.scb[i];
    if (!ag_scb->in_use || !ag_scb->colli_tmr_on)
      continue;
    bta_sys_stop_timer(&ag_scb->colli_timer);
    ag_scb->colli_tmr_on = FALSE;
    // A nonzero result means a different peer. Its address, services and security mask move to an
    // idle block, because p_scb is now taken by the incoming connection.
    if (bdcmp(dev_addr, ag_scb->peer_addr) != 0) {
      tBTA_AG_SCB *other = bta_ag_get_other_idle_scb(p_scb);
      if (other != NULL) {
        bdcpy(other->peer_addr, ag_scb->peer_addr);
        other->open_services = ag_scb->open_services;
        other->cli_sec_mask = ag_scb->cli_sec_mask;
        bta_ag_resume_open(other);
      }
    } else {
      bta_ag_report_open(ag_scb, ag_scb->peer_addr, BTA_AG_FAIL_COLLISION);
    }
    // Only the first block with a running collision timer is dealt with.
    break;
  }

  bdcpy(p_scb->peer_addr, dev_addr);
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    // The port handle tells which service was called. If it equals serv_handle[1], conn_service
    // becomes 1, and below every registered service except bta_ag_svc_mask[1] is closed.
    if (p_scb->serv_handle[i] == port) {
      p_scb->conn_service = (UINT8)i;
      p_scb->conn_handle = port;
      break;
    }
  }
  APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: conn_service = %d conn_handle = %d", p_scb->conn_service,
                   p_scb->conn_handle);
  /* The server port became the connection; the other service stops listening. */
  bta_ag_close_servers(p_scb, p_scb->reg_services & ~bta_ag_svc_mask[p_scb->conn_service]);
  // The search looks up the attributes of a peer that is already connected. Its result goes to
  // bta_ag_disc_acp_res, and the open does not wait for it.
  bta_ag_do_disc(p_scb, bta_ag_svc_mask[p_scb->conn_service]);
  bta_ag_rfc_open(p_scb, p_data);
}

// Drains the port in pieces of up to BTA_AG_CMD_MAX bytes. With BTA_AG_CMD_MAX + 10 bytes waiting,
// the first read is full and the loop continues, the second returns 10 and ends it. A full piece
// has no terminating zero, so consumers must rely on len.
void bta_ag_rfc_data(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  char buf[BTA_AG_CMD_MAX];
  for (;;) {
    UINT16 len = 0;
    memset(buf, 0, sizeof(buf));
    if (PORT_ReadData(p_scb->conn_handle, buf, BTA_AG_CMD_MAX, &len) != PORT_SUCCESS)
      break;
    if (len > 0) {
      if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH)
        bta_ag_co_tx_write(bta_ag_scb_to_idx(p_scb), (UINT8 *)buf, len);
      else
        bta_ag_at_parse(&p_scb->at_cb, buf, len);
    }
    if (len != BTA_AG_CMD_MAX)
      break;
  }
}

// Unlike the outgoing case there is no retry and no event: the connection already stands, so a
// failed search merely leaves the attributes unread.
void bta_ag_disc_acp_res(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  UINT16 status = p_data->disc_result.status;
  if (status == SDP_SUCCESS || status == SDP_DB_FULL)
    bta_ag_sdp_find_attr(p_scb, bta_ag_svc_mask[p_scb->conn_service]);
  bta_ag_free_disc_db(p_scb);
}

void bta_ag_free_db(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  bta_ag_free_disc_db(p_scb);
}

void bta_ag_svc_conn_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  // More than one path leads here, so the flag makes sure that BTA_AG_CONN_EVT is reported once
  // per connection. bta_ag_rfc_close clears it again.
  if (p_scb->svc_conn)
    return;
  p_scb->svc_conn = TRUE;
  p_scb->bia_masked_out = 0;
  bta_sys_stop_timer(&p_scb->act_timer);
  // A call that is active or being set up already claims SCO use, before any audio is opened.
  if (p_scb->call_ind != 0 || p_scb->callsetup_ind != 0)
    bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  tBTA_AG evt;
  memset(&evt, 0, sizeof(evt));
  evt.conn.hdr.handle = bta_ag_scb_to_idx(p_scb);
  evt.conn.hdr.app_id = p_scb->app_id;
  evt.conn.hdr.link = p_scb->link;
  evt.conn.hdr.status = BTA_AG_SUCCESS;
  evt.conn.peer_feat = p_scb->peer_features;
  evt.conn.peer_codec = p_scb->peer_codecs;
  bta_ag_report(BTA_AG_CONN_EVT, &evt);
}

void bta_ag_ci_rx_data(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  char *p = p_data->ci_rx_write.p_data;
  // Caps the string so that strlen ends at BTA_AG_AT_MAX_LEN at the latest. The buffer must
  // therefore have at least BTA_AG_AT_MAX_LEN + 1 writable bytes.
  p[BTA_AG_AT_MAX_LEN] = 0;
  UINT16 len = (UINT16)strlen(p);
  UINT16 written = 0;
  PORT_WriteData(p_scb->conn_handle, p, len, &written);
}

void bta_ag_rcvd_slc_ready(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_ag_rcvd_slc_ready: handle = %d", bta_ag_scb_to_idx(p_scb));
  // In pass-through mode bta_ag_rfc_data bypasses the AT parser, so this notice is what marks the
  // connection as established. In the other mode it is ignored.
  if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH)
    bta_ag_svc_conn_open(p_scb, NULL);
}

void bta_ag_setcodec(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  tBTA_AG_PEER_CODEC codec = p_data->api_setcodec.codec;
  tBTA_AG evt;
  memset(&evt, 0, sizeof(evt));
  /* The event names no block. */
  evt.val.hdr.app_id = p_scb->app_id;
  evt.val.num = codec;
  // Values from 3 upward are refused, and mSBC also needs the peer's support bit. The other values
  // pass without looking at peer_codecs. A refusal leaves sco_codec and codec_updated as they
  // were.
  if (codec >= 3 || (codec == BTA_AG_CODEC_MSBC && !(p_scb->peer_codecs & BTA_AG_CODEC_MSBC))) {
    APPL_TRACE_ERROR("bta_ag_setcodec error: unsupported codec type %d", codec);
    evt.val.hdr.status = BTA_AG_FAIL_RESOURCES;
    bta_ag_report(BTA_AG_WBS_EVT, &evt);
    return;
  }
  p_scb->sco_codec = codec;
  // Only marks the choice as changed; no audio link is opened or altered here.
  p_scb->codec_updated = TRUE;
  evt.val.hdr.status = BTA_AG_SUCCESS;
  bta_ag_report(BTA_AG_WBS_EVT, &evt);
}

void bta_ag_post_sco_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  switch (p_scb->post_sco) {
    case BTA_AG_POST_SCO_RING:
      bta_ag_ring(p_scb);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_CONN:
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_CONN_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    // Other pending actions, such as BTA_AG_POST_SCO_CLOSE_RFC, wait for the audio to close and
    // must survive its opening.
    default:
      break;
  }
}

void bta_ag_post_sco_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  switch (p_scb->post_sco) {
    case BTA_AG_POST_SCO_CLOSE_RFC:
      bta_ag_rfc_do_close(p_scb, p_data);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    // This value is also handled in bta_ag_post_sco_open: whichever audio event comes first sends
    // the indicators and clears it.
    case BTA_AG_POST_SCO_CALL_CONN:
    case BTA_AG_POST_SCO_CALL_ORIG:
    case BTA_AG_POST_SCO_CALL_END:
      /* The indicators of the call event that waited for the audio to close. */
      bta_ag_send_call_inds(p_scb, p_scb->post_sco == BTA_AG_POST_SCO_CALL_CONN
                                       ? BTA_AG_IN_CALL_CONN_RES
                                   : p_scb->post_sco == BTA_AG_POST_SCO_CALL_ORIG
                                       ? BTA_AG_OUT_CALL_ORIG_RES
                                       : BTA_AG_END_CALL_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_END_INCALL:
      // The ended call is signalled before the new incoming one, so that the peer sees two
      // separate calls in the right order.
      bta_ag_send_call_inds(p_scb, BTA_AG_END_CALL_RES);
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_RES);
      if (bta_ag_inband_enabled(p_scb) && !(p_scb->features & BTA_AG_FEAT_NOSCO)) {
        // An in-band ring tone needs audio, so the ring is postponed to bta_ag_post_sco_open. The
        // value is set before the open request so that it is there when the audio comes up.
        p_scb->post_sco = BTA_AG_POST_SCO_RING;
        bta_ag_sco_open(p_scb, p_data);
      } else {
        p_scb->post_sco = BTA_AG_POST_SCO_NONE;
        bta_ag_ring(p_scb);
      }
      break;
    default:
      break;
  }
}

void bta_ag_send_ring(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  bta_ag_ring(p_scb);
}

void bta_ag_ci_sco_data(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  bta_ag_sco_event(p_scb, BTA_AG_SCO_CI_DATA_E);
}

void bta_ag_sco_listen(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  bta_ag_sco_event(p_scb, BTA_AG_SCO_LISTEN_E);
}

void bta_ag_sco_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  /* Audio needs the service-level connection: the link would be refused when it comes up. */
  if (!p_scb->svc_conn) {
    bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_OPEN_EVT, BTA_AG_FAIL_RESOURCES);
    return;
  }
  // One block at a time holds the audio. If that is another block, a transfer is requested; if it
  // is none or this one, a plain open.
  if (bta_ag_cb.sco.p_curr_scb != NULL && bta_ag_cb.sco.p_curr_scb != p_scb)
    bta_ag_sco_event(p_scb, BTA_AG_SCO_XFER_E);
  else
    bta_ag_sco_event(p_scb, BTA_AG_SCO_OPEN_E);
}

void bta_ag_sco_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  // During codec selection there is no SCO index yet, but a close must still get through to stop
  // it. In other states an invalid index means there is nothing to close, and the failure is
  // reported.
  if (p_scb->sco_idx == BTA_AG_INVALID_SCO_IDX && bta_ag_cb.sco.state != BTA_AG_SCO_CODEC_ST) {
    APPL_TRACE_ERROR("bta_ag_sco_close: Invalid sco index");
    bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_FAIL_RESOURCES);
    return;
  }
  bta_ag_sco_event(p_scb, BTA_AG_SCO_CLOSE_E);
}

// Has no index check and no failure report, unlike bta_ag_sco_close, so bta_ag_start_close and
// bta_ag_rfc_close can call it whether or not audio exists.
void bta_ag_sco_shutdown(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  bta_ag_sco_event(p_scb, BTA_AG_SCO_SHUTDOWN_E);
}
