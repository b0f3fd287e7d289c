/* Audio source service: the stream actions that open a stream (as initiator and as acceptor),
 * close it and clean it up; start, stop and suspend it; reconfigure it in place or by closing
 * and reopening; pass content protection and delay reports through; and move encoded audio
 * from the call-out to AVDTP. All run in the stack task on one stream block. */
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/av/bta_av_int.h"
#include "include/bt_trace.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/vdp/vdp_api.h"

/* Size of the SDP database of the sink search. */
#define BTA_AV_DISC_BUF_SIZE 1000
/* The remote-control timer, and the same timer when a role switch could not be started. */
#define BTA_AV_RC_TIMEOUT_MS 3500
/* Reconnect attempts of a reconfiguration by close and reopen. */
#define BTA_AV_RECONFIG_RETRY 6
/* Bytes of the media packet header the stream MTU leaves out. */
#define BTA_AV_MEDIA_HDR_LEN 12
/* Writes kept in L2CAP before the data path holds back. */
#define BTA_AV_QUEUE_DATA_CHK_NUM 4
/* Result of the content-protection call-out that refuses. */
#define BTA_AV_CO_CP_FAIL 10
/* Payload type of the media packets: dynamic, ORed with the codec type. */
#define BTA_AV_MEDIA_PT 0x60
/* Service category of the media codec. */
#define BTA_AV_CAT_CODEC 7

/* ---- helpers ---- */

void bta_av_report(tBTA_AV_EVT event, tBTA_AV *p_data) {
  // Hands an event to the client. Without a registered callback the event is dropped, and callers
  // are not told.
  if (bta_av_cb.p_cback != NULL)
    bta_av_cb.p_cback(event, p_data);
}

static BOOLEAN bta_av_is_audio(tBTA_AV_SCB *p_scb) {
  return p_scb->chnl == BTA_AV_CHNL_AUDIO;
}

// Reads the enhanced data rates from byte 3 of the peer's feature mask: 0x02 is 2 Mb/s and 0x04 is
// 3 Mb/s, so a byte of 0x06 gives both flags. Features that are not known yet give 0, the same as
// a peer with basic rate alone.
UINT8 bta_av_peer_edr(tBTA_AV_SCB *p_scb) {
  UINT8 edr = 0;
  const UINT8 *p_feat = BTM_ReadRemoteFeatures(p_scb->peer_addr);
  if (p_feat != NULL) {
    if (p_feat[3] & 0x02)
      edr |= BTA_AV_EDR_2MBPS;
    if (p_feat[3] & 0x04)
      edr |= BTA_AV_EDR_3MBPS;
  }
  return edr;
}

/* The stream's lite-stack hand-off applies: a lite stack is active and the stream is audio. */
static BOOLEAN bta_av_lite_audio(tBTA_AV_SCB *p_scb) {
  return bta_sys_is_lite_active() != 0 && bta_av_is_audio(p_scb);
}

/* The stream lets its search go: a search still running keeps its database until it ends. */
void bta_av_release_sdb(tBTA_AV_SCB *p_scb) {
  bta_sdp_search_release(&p_scb->disc);
}

/* Frees what the stream's media queue holds. */
static void bta_av_flush_queue(tBTA_AV_SCB *p_scb) {
  // q_info also holds a waiting open request, and q_tag tells which use is current. Without this
  // test the bytes of an open request could be taken for a buffer queue.
  if (p_scb->q_tag != BTA_AV_Q_TAG_STREAM)
    return;
  while (void *p_buf = GKI_dequeue(&p_scb->q_info.a2d))
    GKI_freebuf(p_buf);
}

static void bta_av_save_addr(tBTA_AV_SCB *p_scb, const BD_ADDR addr) {
  APPL_TRACE_DEBUG("bta_av_save_addr r:%d, s:%d", p_scb->recfg_sup, p_scb->suspend_sup);
  // Both flags record what a peer has refused, so they are good for that peer alone. The
  // comparison has to come before the address is copied, or a new peer would inherit the old one's
  // refusals.
  if (bdcmp(p_scb->peer_addr, addr) != 0) {
    APPL_TRACE_ERROR("reset flags");
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;
  }
  bdcpy(p_scb->peer_addr, addr);
}

/* A peer end point the stream can open: a free sink of its media type. */
static BOOLEAN bta_av_usable_sink(tBTA_AV_SCB *p_scb, UINT8 idx) {
  const tAVDT_SEP_INFO *p = &p_scb->sep_info[idx];
  return !p->in_use && p->tsep == AVDT_TSEP_SNK && p->media_type == p_scb->media_type;
}

// num_seps can come from the call-out's answer (bta_av_setconfig_rsp) as well as from a discovery,
// so it is capped here before it bounds an index into sep_info.
static UINT8 bta_av_num_seps(tBTA_AV_SCB *p_scb) {
  return p_scb->num_seps < BTA_AV_NUM_SEP_INFO ? p_scb->num_seps : BTA_AV_NUM_SEP_INFO;
}

/* Asks the capabilities of the first usable sink at or after `from`; FALSE when there is none
 * or no buffer for them. */
static BOOLEAN bta_av_getcap_from(tBTA_AV_SCB *p_scb, UINT8 from) {
  UINT8 idx = from;
  while (idx < bta_av_num_seps(p_scb) && !bta_av_usable_sink(p_scb, idx))
    idx++;
  if (idx >= bta_av_num_seps(p_scb))
    return FALSE;
  // One buffer serves all requests of the stream in turn. It stays with the block until the
  // configuration has been used or the stream is cleaned up.
  if (p_scb->p_cap == NULL)
    p_scb->p_cap = (tAVDT_CFG *)GKI_getbuf(sizeof(tAVDT_CFG));
  if (p_scb->p_cap == NULL)
    return FALSE;
  // The confirmation is matched to its end point through this index, so it has to be set before
  // the request goes out. The next search for a sink goes on from it too.
  p_scb->sep_info_idx = idx;
  UINT8 seid = p_scb->sep_info[idx].seid;
  // The request for all capabilities came with AVDTP 1.3. The version is the one the SDP search
  // found; it is 0 when the search failed, and then the older request is used.
  if (p_scb->avdt_version >= 0x0103)
    AVDT_GetAllCapReq(p_scb->peer_addr, seid, p_scb->p_cap, bta_av_dt_cback[p_scb->hdi]);
  else
    AVDT_GetCapReq(p_scb->peer_addr, seid, p_scb->p_cap, bta_av_dt_cback[p_scb->hdi]);
  return TRUE;
}

/* The local end point of the stream's codec type becomes the one in use. */
static void bta_av_adjust_seps_idx(tBTA_AV_SCB *p_scb) {
  // The first registered end point with a matching codec type wins. If none matches, sep_idx and
  // avdt_handle stay as they were. codec_type must hold the new value before the call.
  for (UINT8 i = 0; i < BTA_AV_NUM_SEPS; i++) {
    APPL_TRACE_DEBUG("av_handle: %d codec_type: %d", p_scb->seps[i].av_handle,
                     p_scb->seps[i].codec_type);
    if (p_scb->seps[i].av_handle != 0 && p_scb->seps[i].codec_type == p_scb->codec_type) {
      p_scb->sep_idx = i;
      p_scb->avdt_handle = p_scb->seps[i].av_handle;
      break;
    }
  }
}

/* The policy of a stopped stream's link: sniff, and role switches unless this device keeps
 * the master role of several links. */
static void bta_av_set_stop_policy(tBTA_AV_SCB *p_scb) {
  UINT8 policy = HCI_ENABLE_SNIFF_MODE;
  // With BTA_AV_FEAT_MASTER and two streams open, just sniff is allowed again; with one stream
  // open, or without that feature, role switches are too.
  if (!(bta_av_cb.features & BTA_AV_FEAT_MASTER) || bta_av_cb.audio_open_cnt == 1)
    policy |= HCI_ENABLE_MASTER_SLAVE_SWITCH;
  bta_sys_set_policy(BTA_ID_AV, policy, p_scb->peer_addr);
}

/* The policy of a streaming link: no sniff, and no role switch while this device is master. */
static void bta_av_clear_start_policy(tBTA_AV_SCB *p_scb) {
  UINT8 policy = HCI_ENABLE_SNIFF_MODE;
  UINT8 role;
  // If the role cannot be read, role switches stay allowed and just sniff is turned off.
  if (BTM_GetRole(p_scb->peer_addr, &role) == BTM_SUCCESS && role == HCI_ROLE_MASTER)
    policy |= HCI_ENABLE_MASTER_SLAVE_SWITCH;
  bta_sys_clear_policy(BTA_ID_AV, policy, p_scb->peer_addr);
}

// Reports the connection's coming or going by a direct call, not through the queue, so
// bta_av_conn_chg has done its work when this returns. Callers rely on that order; bta_av_cleanup,
// for one, has nothing left to do for the stream afterwards.
void bta_av_send_conn_chg(tBTA_AV_SCB *p_scb, BOOLEAN is_up) {
  tBTA_AV_CONN_CHG msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_AV_CONN_CHG_EVT;
  msg.hdr.layer_specific = p_scb->hndl;
  bdcpy(msg.peer_addr, p_scb->peer_addr);
  msg.is_up = is_up;
  bta_av_conn_chg((tBTA_AV_DATA *)&msg);
}

// `starting` tells the client that a start follows the open without its asking, as in
// bta_av_str_opened.
void bta_av_report_open(tBTA_AV_SCB *p_scb, tBTA_AV_STATUS status, BOOLEAN starting, UINT8 edr) {
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.open.chnl = p_scb->chnl;
  av.open.hndl = p_scb->hndl;
  bdcpy(av.open.bd_addr, p_scb->peer_addr);
  av.open.status = status;
  av.open.starting = starting;
  av.open.edr = edr;
  bta_av_report(BTA_AV_OPEN_EVT, &av);
}

void bta_av_report_start(tBTA_AV_SCB *p_scb, tBTA_AV_STATUS status, BOOLEAN initiator,
                         BOOLEAN suspending) {
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.start.chnl = p_scb->chnl;
  av.start.hndl = p_scb->hndl;
  av.start.status = status;
  av.start.initiator = initiator;
  av.start.suspending = suspending;
  bta_av_report(BTA_AV_START_EVT, &av);
}

// Runs a suspend through the state machine as if the client had asked for it. flush is FALSE, so
// audio already given to L2CAP is not thrown away.
void bta_av_suspend_now(tBTA_AV_SCB *p_scb) {
  tBTA_AV_API_STOP stop;
  memset(&stop, 0, sizeof(stop));
  stop.hdr.event = BTA_AV_AP_STOP_EVT;
  stop.hdr.layer_specific = p_scb->hndl;
  stop.suspend = TRUE;
  stop.flush = FALSE;
  bta_av_ssm_execute(p_scb, BTA_AV_AP_STOP_EVT, (tBTA_AV_DATA *)&stop);
}

// Runs an event on the stream at once from a message on the stack. The event's action and state
// change are done when this returns, so what a caller knew of the stream before may no longer
// hold. `offset` carries a role-switch result for those actions that read one.
void bta_av_ssm_now(tBTA_AV_SCB *p_scb, UINT16 event, UINT16 offset) {
  tBTA_AV_STR_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = event;
  msg.hdr.offset = offset;
  msg.hdr.layer_specific = p_scb->hndl;
  bta_av_ssm_execute(p_scb, event, (tBTA_AV_DATA *)&msg);
}

/* Completes a start that waited for the peer's capabilities. */
static void bta_av_start_held(tBTA_AV_SCB *p_scb, UINT8 old_wait) {
  // old_wait is what the stream waited for before the caller cleared the capability bits. They
  // have to be cleared first, because bta_av_start_ok would otherwise find them and hold the start
  // again. BTA_AV_RS_NONE tells it that no role-switch result has come.
  if (old_wait & BTA_AV_WAIT_ACP_CAPS_STARTED) {
    BT_HDR hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.offset = BTA_AV_RS_NONE;
    bta_av_start_ok(p_scb, (tBTA_AV_DATA *)&hdr);
  }
}

/* ---- SDP search for the peer's sink ---- */

/* Tells the stream of the end of its search (search_id), or that its search could not start
 * (none). */
static void bta_av_post_sdp_res(tBTA_AV_HNDL hndl, BOOLEAN found, UINT16 avdt_version,
                                tBTA_SDP_SEARCH_ID search_id) {
  tBTA_AV_SDP_RES msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = found ? BTA_AV_SDP_DISC_OK_EVT : BTA_AV_SDP_DISC_FAIL_EVT;
  msg.hdr.layer_specific = hndl;
  msg.avdt_version = found ? avdt_version : 0;
  msg.search_id = search_id;
  // The handle's low part is the stream's index plus 1, so a low part of 2 gives index 1 and key
  // 0x0101. This is the key other reports of the stream use, which keeps them in order.
  bta_av_post_evt(&msg.hdr, sizeof(msg), BTA_AR_KEPT_KEY_STREAM((hndl & BTA_AV_HNDL_MSK) - 1),
                  BTU_PEND_MARK);
}

/* The end of a search its stream still holds. */
static void bta_av_sdp_ended(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 hndl) {
  bta_av_post_sdp_res((tBTA_AV_HNDL)hndl, status == SDP_SUCCESS, bta_sdp_search_avdt_version(), id);
}

// Tells whether a posted search result still concerns the stream. Between the posting and the
// handling the stream may have let that search go or begun another, and such a late result has to
// be ignored. The AVDTP version is stored for a current result alone, so a late one cannot
// overwrite it.
BOOLEAN bta_av_sdp_res_is_current(tBTA_AV_SCB *p_scb, const tBTA_AV_SDP_RES *p_res) {
  /* A search that could not start held nothing: its failure counts while nothing is held. */
  if (p_res->search_id == BTA_SDP_SEARCH_NONE
          ? p_scb->disc.id != BTA_SDP_SEARCH_NONE
          : !bta_sdp_search_is_current(&p_scb->disc, p_res->search_id))
    return FALSE;
  p_scb->avdt_version = p_res->avdt_version;
  return TRUE;
}

// Starts the search for the peer's audio or video sink. Its outcome reaches the stream as a posted
// event, also when the search cannot start, so the caller's action finishes before the failure is
// handled.
void bta_av_start_sdp(tBTA_AV_SCB *p_scb, BOOLEAN video) {
  static UINT16 attr_list[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                               ATTR_ID_BT_PROFILE_DESC_LIST};
  /* A search that cannot start (another stream's runs) fails this stream alone. */
  if (!bta_sdp_search_avdt_service(
          &p_scb->disc, video ? UUID_SERVCLASS_VIDEO_SINK : UUID_SERVCLASS_AUDIO_SINK,
          p_scb->peer_addr, BTA_AV_DISC_BUF_SIZE, sizeof(attr_list) / sizeof(attr_list[0]),
          attr_list, bta_av_sdp_ended, p_scb->hndl))
    bta_av_post_sdp_res(p_scb->hndl, FALSE, 0, BTA_SDP_SEARCH_NONE);
}

/* ---- opening as initiator ---- */

void bta_av_do_disc_a2d(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  // First step of an open as initiator. It can run more than once for one open: switch_res tells
  // whether this is the request itself (BTA_AV_RS_NONE) or its continuation after a role switch.
  // The search begins when the link's role allows it; until then the request waits in q_info.open.
  BOOLEAN ok_continue = FALSE;
  APPL_TRACE_DEBUG("bta_av_do_disc_a2d use_rc: %d rs:%d, oc:%d", p_data->api_open.use_rc,
                   p_data->api_open.switch_res, bta_av_cb.audio_open_cnt);
  // A continued open may hand in the stream's own saved request, and then there is nothing to
  // copy. The same test guards the copy into q_info.open below.
  if (&p_scb->open_api != &p_data->api_open)
    memcpy(&p_scb->open_api, &p_data->api_open, sizeof(tBTA_AV_API_OPEN));

  switch (p_data->api_open.switch_res) {
    case BTA_AV_RS_NONE:
      if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, A2D_SET_MULTL_BIT)) {
        /* Waits for the role switch; the role change or the stream timer resumes it. */
        if (&p_scb->q_info.open != &p_data->api_open)
          memcpy(&p_scb->q_info.open, &p_data->api_open, sizeof(tBTA_AV_API_OPEN));
        p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
        p_scb->q_tag = BTA_AV_Q_TAG_OPEN;
      } else {
        ok_continue = TRUE;
      }
      break;
    case BTA_AV_RS_OK:
      // The request that waited is the one to go on with, so the address, security mask and
      // remote-control choice below come from q_info.open and not from the event that reported the
      // role switch.
      p_data = (tBTA_AV_DATA *)&p_scb->q_info.open;
      if (bta_av_link_role_ok(p_scb, A2D_SET_MULTL_BIT))
        ok_continue = TRUE;
      else
        p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      break;
    case BTA_AV_RS_FAIL:
      // Set before the event runs: bta_av_sdp_failed keeps a status that is already a failure, so
      // the client hears of the role and not of a failed search.
      p_scb->open_status = BTA_AV_FAIL_ROLE;
      bta_av_ssm_now(p_scb, BTA_AV_SDP_DISC_FAIL_EVT);
      return;
    case BTA_AV_RS_DONE:
      ok_continue = TRUE;
      break;
    default:
      break;
  }
  APPL_TRACE_DEBUG("ok_continue: %d wait:x%x, q_tag: %d", ok_continue, p_scb->wait, p_scb->q_tag);
  if (!ok_continue)
    return;

  // The remote-control timer was due while a role switch was awaited. Both waits use the stream's
  // one timer, so bta_av_st_rc_timer left this flag and the timer is started now that the switch
  // is over.
  if (p_scb->wait & BTA_AV_WAIT_CHECK_RC) {
    p_scb->wait &= ~(BTA_AV_WAIT_ROLE_SW_BITS | BTA_AV_WAIT_CHECK_RC);
    bta_sys_start_timer(&p_scb->timer, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_TIMEOUT_MS);
  } else {
    p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
  }
  if (bta_av_cb.features & BTA_AV_FEAT_MASTER) {
    L2CA_SetDesireRole(L2CAP_ROLE_DISALLOW_SWITCH);
    if (bta_av_cb.audio_open_cnt == 1)
      bta_sys_clear_default_policy(BTA_ID_AV, HCI_ENABLE_MASTER_SLAVE_SWITCH);
  }
  // The address must be in place before the next steps: both bta_sys_app_open and the search read
  // it from the stream.
  bta_av_save_addr(p_scb, p_data->api_open.bd_addr);
  p_scb->sec_mask = p_data->api_open.sec_mask;
  p_scb->use_rc = p_data->api_open.use_rc;
  bta_sys_app_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_av_start_sdp(p_scb, FALSE);
}

// Returns the stream to its idle values and withdraws whatever could still arrive for the old
// peer: the search, the timer and the call-out's kept answers. A stream that stays registered then
// reports its disconnection; one being deregistered gives up its AVDTP end points and its block,
// so a caller must not use p_scb after this unless it knows which case applies.
void bta_av_cleanup(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_cleanup");
  if (p_scb->p_cap != NULL) {
    GKI_freebuf(p_scb->p_cap);
    p_scb->p_cap = NULL;
  }
  bta_av_release_sdb(p_scb);
  // The flush looks at q_tag, so it has to come before the tag is reset; the other way round the
  // queued buffers would be lost.
  bta_av_flush_queue(p_scb);
  if (p_scb->q_tag == BTA_AV_Q_TAG_STREAM)
    p_scb->q_tag = BTA_AV_Q_TAG_NONE;
  p_scb->avdt_version = 0;
  p_scb->cong = FALSE;
  p_scb->open_status = BTA_AV_SUCCESS;
  p_scb->cur_psc_mask = 0;
  p_scb->num_disc_snks = 0;
  p_scb->role = 0;
  p_scb->started = FALSE;
  p_scb->coll_mask = 0;
  p_scb->wait = 0;
  p_scb->lite_wait = 0; /* a late answer of the lite stack completes nothing of the next peer */
  /* nor does a kept call-out answer */
  bta_sys_ci_drop(BTA_AV_CI_SCMS_KEY(p_scb->hndl));
  bta_sys_ci_drop(BTA_AV_CI_CFG_KEY(p_scb->hndl));
  bta_sys_ci_drop(BTA_AV_CI_START_KEY(p_scb->hndl));
  bta_sys_stop_timer(&p_scb->timer);

  if (!p_scb->deregistring) {
    bta_av_send_conn_chg(p_scb, FALSE);
    return;
  }
  for (int i = 0; i < BTA_AV_NUM_SEPS; i++) {
    if (p_scb->seps[i].av_handle != 0) {
      AVDT_RemoveStream(p_scb->seps[i].av_handle);
      p_scb->seps[i].av_handle = 0;
    }
  }
  /* Frees the stream block: nothing may touch it after this. */
  BT_HDR hdr;
  memset(&hdr, 0, sizeof(hdr));
  hdr.event = BTA_AV_DEREG_COMP_EVT;
  hdr.layer_specific = p_scb->hndl;
  bta_av_dereg_comp((tBTA_AV_DATA *)&hdr);
}

void bta_av_free_sdb(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  bta_av_release_sdb(p_scb);
}

// The search has served its purpose, so its database is let go before the signalling channel is
// asked for. While the collision timer of an incoming connection runs, no connection of our own is
// started beside it.
void bta_av_connect_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  bta_av_release_sdb(p_scb);
  if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
    APPL_TRACE_DEBUG("bta_av_connect_req: coll_mask = 0x%2X", p_scb->coll_mask);
    return;
  }
  AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback[p_scb->hdi]);
}

// AVDTP writes the peer's end points straight into sep_info, at most BTA_AV_NUM_SEP_INFO of them.
// The array is not to be relied on until the discovery result arrives.
void bta_av_discover_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEP_INFO,
                   bta_av_dt_cback[p_scb->hdi]);
}

/* The usable sinks of a discovery result: counted, told to the call-out; returns the count. */
static UINT8 bta_av_count_sinks(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data, BOOLEAN mark_free) {
  UINT8 found = p_data->str_msg.msg.discover_cfm.num_seps;
  p_scb->num_seps = found < BTA_AV_NUM_SEP_INFO ? found : BTA_AV_NUM_SEP_INFO;
  UINT8 num_snks = 0;
  for (UINT8 i = 0; i < p_scb->num_seps; i++) {
    tAVDT_SEP_INFO *p = &p_scb->sep_info[i];
    // As acceptor the stream is configured already, so the peer shows the sink this stream took as
    // in use. Marking the sinks free lets bta_av_usable_sink accept them, so that they are counted
    // and their capabilities read.
    if (mark_free && p->tsep == AVDT_TSEP_SNK && p->media_type == p_scb->media_type)
      p->in_use = FALSE;
    if (bta_av_usable_sink(p_scb, i))
      num_snks++;
  }
  p_scb->p_cos->disc_res(p_scb->hndl, p_scb->num_seps, num_snks, p_scb->peer_addr);
  p_scb->num_disc_snks = num_snks;
  return num_snks;
}

void bta_av_disc_results(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  bta_av_count_sinks(p_scb, p_data, FALSE);
  // There are two ways to fail: a peer without end points fails the discovery, while one that has
  // end points but no free sink of this media type, or a lack of buffers, fails the reading of
  // capabilities.
  if (p_scb->num_seps == 0) {
    bta_av_ssm_now(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
    return;
  }
  if (!bta_av_getcap_from(p_scb, 0))
    bta_av_ssm_now(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
}

// Offers the capabilities of one end point to the call-out. If they are accepted, the stream is
// opened; if not, the next usable sink is asked and this action runs again on its answer, until
// the sinks run out.
void bta_av_getcap_results(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  tAVDT_CFG *p_cap = p_scb->p_cap;
  APPL_TRACE_DEBUG("bta_av_getcap_results");
  if (p_cap == NULL || p_scb->sep_info_idx >= bta_av_num_seps(p_scb)) {
    bta_av_ssm_now(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
    return;
  }
  // The configuration is worked out on a copy, so an end point that is refused leaves the stream's
  // own configuration untouched for the next one.
  tAVDT_CFG cfg;
  memcpy(&cfg, &p_scb->cfg, sizeof(tAVDT_CFG));
  cfg.num_codec = 1;
  memcpy(cfg.codec_info, p_cap->codec_info, AVDT_CODEC_SIZE);
  // The media type is the upper half of the second codec byte: 0x00 gives 0 (audio) and 0x10 gives
  // 1 (video). The codec type follows in byte 2.
  UINT8 media_type = p_cap->codec_info[1] >> 4;
  APPL_TRACE_DEBUG("num_codec %d", p_cap->num_codec);
  APPL_TRACE_DEBUG("media type x%x, x%x", media_type, p_scb->media_type);
  // Content protection is proposed where both sides list it; otherwise the call-out is shown none.
  if ((cfg.psc_mask & AVDT_PSC_PROTECT) && (p_cap->psc_mask & AVDT_PSC_PROTECT)) {
    cfg.num_protect = p_cap->num_protect;
    memcpy(cfg.protect_info, p_cap->protect_info, AVDT_PROTECT_SIZE);
  } else {
    cfg.num_protect = 0;
  }
  // Kept per end point, because the call-out may decide in favour of one asked earlier, when p_cap
  // already holds another's capabilities.
  p_scb->sep_info[p_scb->sep_info_idx].psc_mask = p_cap->psc_mask;
  p_scb->sep_mux_mask[p_scb->sep_info_idx] = p_cap->mux_mask;
  APPL_TRACE_DEBUG("psc_mask x%x", p_cap->psc_mask);

  UINT8 idx = p_scb->sep_info_idx;
  // The order of the tests matters: the call-out is asked only about an end point that has a codec
  // of the right media type. It may rewrite the codec information, the protection data and idx, so
  // these are read again after the call.
  BOOLEAN rejected = p_cap->num_codec == 0 || media_type != p_scb->media_type ||
                     p_scb->p_cos->getcfg(p_scb->hndl, cfg.codec_info[2], cfg.codec_info, &idx,
                                          p_scb->sep_info[p_scb->sep_info_idx].seid,
                                          &cfg.num_protect, cfg.protect_info) != BTA_AV_CO_CFG_OK;
  if (rejected || idx >= bta_av_num_seps(p_scb)) {
    /* The next usable sink, if any. */
    if (!bta_av_getcap_from(p_scb, (UINT8)(p_scb->sep_info_idx + 1)))
      bta_av_ssm_now(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
    return;
  }
  /* The call-out may have picked an end point asked before this one: the categories and
   * the multiplexing are those of the end point configured, as kept when its capabilities
   * came; content protection goes only where it lists it. */
  p_scb->sep_info_idx = idx;
  APPL_TRACE_DEBUG("mux x%x, x%x", cfg.mux_mask, p_scb->sep_mux_mask[idx]);
  cfg.mux_mask &= p_scb->sep_mux_mask[idx];
  APPL_TRACE_DEBUG("mux_mask used x%x", cfg.mux_mask);
  // Read after the call-out has settled the codec, and before bta_av_adjust_seps_idx, which picks
  // the local end point by this value.
  p_scb->codec_type = cfg.codec_info[2];
  cfg.psc_mask &= p_scb->sep_info[idx].psc_mask;
  if (!(cfg.psc_mask & AVDT_PSC_PROTECT))
    cfg.num_protect = 0;
  memcpy(&p_scb->cfg, &cfg, sizeof(tAVDT_CFG));
  p_scb->cur_psc_mask = cfg.psc_mask;
  bta_av_adjust_seps_idx(p_scb);
  APPL_TRACE_DEBUG("num_protect=%d %02x:%02x:%02x", cfg.num_protect, cfg.protect_info[0],
                   cfg.protect_info[1], cfg.protect_info[2]);
  AVDT_OpenReq(p_scb->seps[p_scb->sep_idx].av_handle, p_scb->peer_addr,
               p_scb->sep_info[p_scb->sep_info_idx].seid, &cfg);
  // A reconfiguration keeps p_cap, since bta_av_rcfg_open may need it for another attempt. An
  // ordinary open is done with it here.
  if (!bta_av_is_rcfg_sst(p_scb)) {
    GKI_freebuf(p_scb->p_cap);
    p_scb->p_cap = NULL;
  }
}

// The media channel is open. The action sets up the channel and tells the call-out, and then
// reports the open itself, or leaves the report until the lite stack has been brought in line.
// p_data may be NULL, which counts as a peer MTU of 0.
void bta_av_str_opened(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  p_scb->l2c_cid = AVDT_GetL2CapChannel(p_scb->avdt_handle);
  bta_av_send_conn_chg(p_scb, TRUE);
  p_scb->cong = TRUE; /* nothing is sent before the start */
  p_scb->coll_mask = 0;
  UINT16 peer_mtu = p_data != NULL ? p_data->str_msg.msg.open_ind.peer_mtu : 0;
  // With a peer MTU of 672 the stream can carry 672 - 12 = 660 bytes of media per packet. An MTU
  // of 12 or less gives 0, as the subtraction would otherwise wrap around.
  p_scb->stream_mtu = peer_mtu > BTA_AV_MEDIA_HDR_LEN ? peer_mtu - BTA_AV_MEDIA_HDR_LEN : 0;
  UINT16 mtu = bta_av_chk_mtu(p_scb);
  bta_av_cb.ds_curr_mtu = p_scb->stream_mtu < mtu ? p_scb->stream_mtu : mtu;
  APPL_TRACE_DEBUG("bta_av_str_opened l2c_cid: 0x%x stream_mtu: %d mtu: %d", p_scb->l2c_cid,
                   p_scb->stream_mtu, mtu);
  L2CA_SetTxPriority(p_scb->l2c_cid, L2CAP_CHNL_PRIORITY_HIGH);
  L2CA_SetChnlFlushability(p_scb->l2c_cid, TRUE);
  bta_sys_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  // Clears what is left of a waiting open request, so that the queue count read by bta_av_start_ok
  // is 0.
  memset(&p_scb->q_info, 0, sizeof(p_scb->q_info));
  p_scb->l2c_bufs = 0;
  p_scb->p_cos->open(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, bta_av_cb.ds_curr_mtu);

  if (bta_av_lite_audio(p_scb)) {
    bta_av_bb2mm_sync(p_scb, BTA_AV_OPEN_EVT);
    return;
  }
  BOOLEAN starting = bta_av_chk_start(p_scb);
  UINT8 edr = bta_av_peer_edr(p_scb);
  // One bit per stream: hdi 2 sets 0x04. The bit is taken away again when the stream stops.
  if (edr)
    bta_av_cb.audio_edr |= (UINT8)(1 << p_scb->hdi);
  bta_ar_avdt_conn(BTA_ID_AV, p_scb->peer_addr);
  bta_av_report_open(p_scb, BTA_AV_SUCCESS, starting, edr);
  // The start comes after the open was reported, so the client sees the two events in that order.
  if (starting)
    bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, NULL);
}

void bta_av_st_rc_timer(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_st_rc_timer rc_handle:%d, use_rc: %d", p_scb->rc_handle, p_scb->use_rc);
  // The timer is of use when no remote-control connection exists and one is wanted, either by the
  // client (use_rc) or because the peer opened the stream.
  if (p_scb->rc_handle != BTA_AV_RC_HANDLE_NONE ||
      !(p_scb->use_rc || (p_scb->role & BTA_AV_ROLE_AD_ACP)))
    return;
  // The stream's timer is taken by the role switch. The flag makes bta_av_do_disc_a2d start the
  // remote-control timer later.
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS)
    p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
  else
    bta_sys_start_timer(&p_scb->timer, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_TIMEOUT_MS);
}

// Runs when the stream's timer ends and decides by the stream's state what the timer was for: a
// start held up by a role switch is finished or given up; otherwise the remote-control connection
// is looked after.
void bta_av_open_rc(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_open_rc use_rc: %d, wait: x%x role:x%x", p_scb->use_rc, p_scb->wait,
                   p_scb->role);
  if ((p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS) && p_scb->q_tag == BTA_AV_Q_TAG_START) {
    /* A start waiting for a role switch. */
    if (bta_av_link_role_ok(p_scb, A2D_SET_ONE_BIT)) {
      bta_av_cb.rs_idx = 0;
      BT_HDR hdr;
      memset(&hdr, 0, sizeof(hdr));
      // A result other than BTA_AV_RS_NONE makes bta_av_start_ok clear the role-switch waits and
      // go on.
      hdr.offset = BTA_AV_RS_OK;
      bta_av_start_ok(p_scb, (tBTA_AV_DATA *)&hdr);
    } else {
      APPL_TRACE_ERROR("failed to start streaming for role management reasons!!");
      bta_sys_stop_timer(&p_scb->timer);
      p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
      bta_av_cb.rs_idx = 0;
      bta_av_report_start(p_scb, BTA_AV_FAIL_ROLE, TRUE, FALSE);
    }
    return;
  }
  // Nobody wants remote control on this stream, so an existing connection is closed.
  if (!p_scb->use_rc && !(p_scb->role & BTA_AV_ROLE_AD_ACP)) {
    if (p_scb->rc_handle != BTA_AV_RC_HANDLE_NONE)
      AVRC_Close(p_scb->rc_handle);
  } else if (bta_av_cb.disc == 0) {
    bta_av_rc_disc((UINT8)(p_scb->hdi + 1));
  } else if (p_scb->rc_handle == BTA_AV_RC_HANDLE_NONE) {
    // The one remote-control search is busy, so the timer is run again to retry later, or the
    // retry is noted while a role switch has the timer.
    if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS)
      p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
    else
      bta_sys_start_timer(&p_scb->timer, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_TIMEOUT_MS);
  }
}

void bta_av_set_use_rc(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  p_scb->use_rc = TRUE;
}

/* ---- opening as acceptor ---- */

void bta_av_open_at_inc(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  memcpy(&p_scb->open_api, &p_data->api_open, sizeof(tBTA_AV_API_OPEN));
  if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
    /* The collision timer posts it again. */
    p_scb->coll_mask |= BTA_AV_COLL_API_CALLED;
    return;
  }
  p_scb->coll_mask = 0;
  // The client's open came while the peer was connecting to this stream. The stream goes back to
  // its initial state and the saved request is posted again, to be handled there like a fresh one.
  bta_av_set_scb_sst_init(p_scb);
  bta_av_repost_open(p_scb);
}

void bta_av_repost_open(tBTA_AV_SCB *p_scb) {
  /* Kept when no buffer carries it: the client waits for its open's answer. */
  tBTA_AV_API_OPEN msg = p_scb->open_api;
  // The saved request may have been stored under another event, so event and handle are written
  // anew before it is posted.
  msg.hdr.event = BTA_AV_API_OPEN_EVT;
  msg.hdr.layer_specific = p_scb->hndl;
  bta_av_post_evt(&msg.hdr, sizeof(msg), BTA_AR_KEPT_KEY_STREAM(p_scb->hdi), BTU_PEND_MARK);
}

/* The service category a configuration asks for that this end point does not offer: bit n of
 * the category mask stands for category n. */
static UINT8 bta_av_unsup_category(UINT16 asked, UINT16 local) {
  // If the peer asks for 0x0092 (bits 1, 4 and 7) and 0x0082 is offered locally, bit 4 is the
  // first one missing and category 4 is returned. When nothing is missing the codec's category is
  // the answer.
  for (UINT8 cat = 1; cat <= 8; cat++)
    if ((asked & (1 << cat)) && !(local & (1 << cat)))
      return cat;
  return BTA_AV_CAT_CODEC;
}

// The peer configures this stream. The wanted configuration is checked against the local
// categories and then shown to the call-out, whose answer arrives later and is sent by
// bta_av_setconfig_rsp. Until then the peer's request stays open, so both ways out of this action
// have to end in that answer.
void bta_av_config_ind(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  tBTA_AV_STR_MSG *p_msg = &p_data->str_msg;
  tAVDT_CFG *p_evt_cfg = &p_msg->cfg;
  UINT16 local = p_scb->cfg.psc_mask;
  /* A new configuration: what the call-out still owed an earlier one answers nothing now. */
  bta_sys_ci_drop(BTA_AV_CI_SCMS_KEY(p_scb->hndl));
  bta_sys_ci_drop(BTA_AV_CI_CFG_KEY(p_scb->hndl));
  bta_sys_ci_drop(BTA_AV_CI_START_KEY(p_scb->hndl));
  // The answer is sent later and has to carry the label of this request, so the label is kept with
  // the stream.
  p_scb->avdt_label = p_msg->msg.hdr.label;
  memcpy(p_scb->cfg.codec_info, p_evt_cfg->codec_info, AVDT_CODEC_SIZE);
  p_scb->cfg.num_protect = p_evt_cfg->num_protect;
  memcpy(p_scb->cfg.protect_info, p_evt_cfg->protect_info, AVDT_PROTECT_SIZE);
  p_scb->codec_type = p_evt_cfg->codec_info[2];
  bta_av_save_addr(p_scb, p_msg->bd_addr);
  p_scb->coll_mask = 0;

  /* The peer may not ask for a category this end point does not offer. */
  UINT16 merged = (UINT16)((p_evt_cfg->psc_mask & 0xFF) | (local & 0xFF));
  // Merging must add nothing to the local mask. It covers bits 0 to 7 and so loses delay
  // reporting, which is bit 8; that is why the local mask without this bit is accepted too. With
  // local 0x0182, a peer asking 0x0082 gives 0x0082 and passes; one asking 0x0092 gives 0x0092 and
  // is refused.
  if (p_evt_cfg->num_codec == 0 || (merged != local && merged != (local & ~AVDT_PSC_DELAY_RPT))) {
    tBTA_AV_CI_SETCONFIG setconfig;
    memset(&setconfig, 0, sizeof(setconfig));
    setconfig.hdr.event = BTA_AV_CI_SETCONFIG_FAIL_EVT;
    setconfig.hdr.layer_specific = p_scb->hndl;
    setconfig.hndl = p_scb->hndl;
    setconfig.err_code = AVDT_ERR_UNSUP_CFG;
    setconfig.category = p_evt_cfg->num_codec == 0
                             ? (UINT8)BTA_AV_CAT_CODEC
                             : bta_av_unsup_category(p_evt_cfg->psc_mask, local);
    // The refusal takes the same event as one from the call-out, so one action answers the peer
    // and tells the client.
    bta_av_ssm_execute(p_scb, BTA_AV_CI_SETCONFIG_FAIL_EVT, (tBTA_AV_DATA *)&setconfig);
    return;
  }
  // The peer's sink is entered as end point 0, as though it had been discovered. This gives the
  // stream a valid selection before the real discovery replaces the list.
  p_scb->sep_info[0].in_use = FALSE;
  p_scb->sep_info[0].seid = p_msg->msg.config_ind.int_seid;
  p_scb->sep_info[0].media_type = p_scb->media_type;
  p_scb->sep_info[0].tsep = AVDT_TSEP_SNK;
  p_scb->role |= BTA_AV_ROLE_AD_ACP;
  p_scb->cur_psc_mask = p_evt_cfg->psc_mask;
  p_scb->num_seps = 1;
  p_scb->sep_info_idx = 0;
  p_scb->use_rc = (bta_av_cb.features & BTA_AV_FEAT_RCTG) ? TRUE : FALSE;
  APPL_TRACE_DEBUG("bta_av_config_ind: SEID: %d use_rc: %d cur_psc_mask:0x%x",
                   p_msg->msg.config_ind.int_seid, p_scb->use_rc, p_scb->cur_psc_mask);
  p_scb->p_cos->setcfg(p_scb->hndl, p_scb->codec_type, p_evt_cfg->codec_info,
                       p_msg->msg.config_ind.int_seid, p_scb->peer_addr, p_evt_cfg->num_protect,
                       p_evt_cfg->protect_info);
}

// Answers the peer's configuration with the call-out's decision. After a refusal the client is
// told and nothing more is started. After an acceptance the stream goes on to learn about the
// peer: search, discovery and capabilities follow one another.
void bta_av_setconfig_rsp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  UINT8 num = (UINT8)(p_data->ci_setconfig.num_seid + 1);
  UINT8 err_code = p_data->ci_setconfig.err_code;
  // Selects the local end point of the accepted codec first, because the answer below goes out on
  // avdt_handle.
  bta_av_adjust_seps_idx(p_scb);
  APPL_TRACE_DEBUG("bta_av_setconfig_rsp: sep_idx: %d cur_psc_mask:0x%x", p_scb->sep_idx,
                   p_scb->cur_psc_mask);
  AVDT_ConfigRsp(p_scb->avdt_handle, p_scb->avdt_label, err_code, p_data->ci_setconfig.category);
  bta_av_sig_tmr_stop_unless_pending(p_scb->peer_addr);

  if (err_code != AVDT_SUCCESS) {
    /* The clean-up that follows frees the database a search would write into: none starts. */
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    bdcpy(av.reject.bd_addr, p_scb->peer_addr);
    av.reject.hndl = p_scb->hndl;
    bta_av_report(BTA_AV_REJECT_EVT, &av);
    return;
  }
  // Assigned and not ORed, so waits left from earlier are dropped. While the bit is set,
  // bta_av_start_ok holds back a start until the peer's capabilities are read.
  p_scb->wait = BTA_AV_WAIT_ACP_CAPS_ON;
  // The call-out wants other settings than the peer chose. bta_av_start_ok sees this flag and
  // suspends the peer's start at once, leaving room for the reconfiguration.
  if (p_data->ci_setconfig.recfg_needed)
    p_scb->role |= BTA_AV_ROLE_SUSPEND_OPT;
  p_scb->num_seps = num;
  APPL_TRACE_DEBUG("bta_av_setconfig_rsp recfg_needed:%d role:x%x num:%d",
                   p_data->ci_setconfig.recfg_needed, p_scb->role, num);
  bta_av_start_sdp(p_scb, FALSE);
}

/* No state runs it: the acceptor's search starts from the configuration answer. */
void bta_av_do_disc_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  bta_av_start_sdp(p_scb, FALSE);
}

// As acceptor a failed search is no reason to stop: the discovery goes ahead either way. Version 0
// just means that the older capability request is used.
void bta_av_sdp_res_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  bta_av_release_sdb(p_scb);
  if (p_data != NULL && p_data->hdr.event == BTA_AV_SDP_DISC_OK_EVT) {
    APPL_TRACE_DEBUG("A2DP SDP complete, start SEP DISCOVER");
  } else {
    APPL_TRACE_DEBUG("SDP failed use the default version number 0x0000");
    p_scb->avdt_version = 0;
  }
  bta_av_discover_req(p_scb, p_data);
}

void bta_av_disc_res_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  if (p_data->str_msg.msg.hdr.err_code != 0 || p_data->str_msg.msg.discover_cfm.num_seps == 0) {
    APPL_TRACE_DEBUG("bta_av_disc_res_as_acp sep discovery failed");
    bta_av_ssm_now(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
    return;
  }
  // The last argument marks the peer's sinks as free; without it the sink this stream is using
  // would not be asked.
  bta_av_count_sinks(p_scb, p_data, TRUE);
  if (!bta_av_getcap_from(p_scb, 0))
    bta_av_ssm_now(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
}

// Runs once for each sink whose capabilities arrive and asks for the next. After the last one the
// wait is over, and a start that came in meanwhile is completed.
void bta_av_save_caps(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_save_caps num_seps:%d sep_info_idx:%d wait:x%x", p_scb->num_seps,
                   p_scb->sep_info_idx, p_scb->wait);
  if (p_scb->p_cap != NULL && p_scb->sep_info_idx < bta_av_num_seps(p_scb)) {
    /* Shown to the call-out only: the stream is configured already. The end point's
     * categories are kept for a later reconfiguration toward it. */
    tAVDT_CFG cap;
    // The call-out may write into what it is given, so it gets a copy, and its verdict is not
    // used.
    memcpy(&cap, p_scb->p_cap, sizeof(cap));
    UINT8 idx = p_scb->sep_info_idx;
    p_scb->sep_info[idx].psc_mask = cap.psc_mask;
    p_scb->sep_mux_mask[idx] = cap.mux_mask;
    p_scb->p_cos->getcfg(p_scb->hndl, cap.codec_info[2], cap.codec_info, &idx,
                         p_scb->sep_info[p_scb->sep_info_idx].seid, &cap.num_protect,
                         cap.protect_info);
  }
  if (bta_av_getcap_from(p_scb, (UINT8)(p_scb->sep_info_idx + 1)))
    return;
  p_scb->sep_info_idx = 0;
  // Remembered before the bits are cleared, since BTA_AV_WAIT_ACP_CAPS_STARTED tells whether a
  // start is waiting.
  UINT8 old_wait = p_scb->wait;
  p_scb->wait &= ~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED);
  bta_av_start_held(p_scb, old_wait);
}

void bta_av_getcap_rej(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  if (p_data != NULL && p_data->str_msg.msg.hdr.err_code != 0) {
    APPL_TRACE_WARNING("Peer device rejected GETCAP reason: 0x%x",
                       p_data->str_msg.msg.hdr.err_code);
    tAVDT_CFG cfg;
    memcpy(&cfg, &p_scb->cfg, sizeof(cfg));
    // The call-out is shown the present configuration in place of the capabilities that did not
    // come. The index is checked before it is used, with end point 0 taken when it is out of
    // range.
    UINT8 idx = p_scb->sep_info_idx;
    p_scb->p_cos->getcfg(p_scb->hndl, p_scb->codec_type, cfg.codec_info, &idx,
                         p_scb->sep_info[idx < BTA_AV_NUM_SEP_INFO ? idx : 0].seid,
                         &cfg.num_protect, cfg.protect_info);
  }
  /* Reading the capabilities is over either way: a held start goes on. */
  UINT8 old_wait = p_scb->wait;
  p_scb->wait &= ~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED);
  bta_av_start_held(p_scb, old_wait);
}

// The stream itself is configured and does not depend on the discovery. All that ends here is the
// wait, so a held start goes on.
void bta_av_disc_fail_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  UINT8 old_wait = p_scb->wait;
  p_scb->wait &= ~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED);
  bta_av_start_held(p_scb, old_wait);
}

void bta_av_setconfig_rej(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  tBTA_AV_STR_MSG *p_msg = &p_data->str_msg;
  APPL_TRACE_DEBUG("bta_av_setconfig_rej");
  // Handle and label are those of the refused request, not the stream's own, which belong to the
  // configuration it already has.
  AVDT_ConfigRsp(p_msg->handle, p_msg->msg.hdr.label, AVDT_ERR_BAD_STATE, 0);
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  bdcpy(av.reject.bd_addr, p_msg->bd_addr);
  av.reject.hndl = p_scb->hndl;
  bta_av_report(BTA_AV_REJECT_EVT, &av);
}

/* ---- closing ---- */

void bta_av_cco_close(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  bta_av_cb.ds_curr_mtu = bta_av_chk_mtu(p_scb);
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_cb.ds_curr_mtu);
}

void bta_av_do_close(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  // Saved first, because bta_av_str_stopped sets co_started to 0, and the test below needs to know
  // whether there was something to stop.
  UINT8 was_started = p_scb->co_started;
  if (p_scb->co_started)
    bta_av_str_stopped(p_scb, NULL);
  bta_av_sig_tmr_stop_unless_pending(p_scb->peer_addr);
  if (was_started && bta_av_lite_audio(p_scb)) {
    /* The close goes on when the lite stack confirms the stop. */
    p_scb->closing = TRUE;
    return;
  }
  p_scb->started = FALSE;
  // Drops the audio still queued for the channel, so that the close does not have to wait behind
  // it.
  L2CA_FlushChannel(p_scb->l2c_cid, BTA_AV_FLUSH_ALL);
  AVDT_CloseReq(p_scb->avdt_handle);
  /* Should the peer not answer, the closing state disconnects. */
  bta_sys_start_timer(&p_scb->timer, BTA_AV_API_CLOSE_EVT, BTA_AV_CLOSE_REQ_TIME_VAL);
}

void bta_av_disconnect_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_disconnect_req conn_lcb: 0x%x", bta_av_cb.conn_lcb);
  bta_av_sig_tmr_stop_unless_pending(p_scb->peer_addr);
  bta_sys_stop_timer(&p_scb->timer);
  // No peer is connected at all, so no disconnect event would come from AVDTP; the stream is given
  // one directly.
  if (bta_av_cb.conn_lcb == 0) {
    bta_av_ssm_now(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
    return;
  }
  // The peer's remote-control connection is taken down before the signalling channel. Control
  // blocks name a stream by hdi + 1.
  tBTA_AV_RCB *p_rcb = bta_av_get_rcb_by_shdl((UINT8)(p_scb->hdi + 1));
  if (p_rcb != NULL)
    bta_av_del_rc(p_rcb);
  /* A peer without a signalling channel has nothing to disconnect: the stream closes now. */
  if (AVDT_DisconnectReq(p_scb->peer_addr, bta_av_dt_cback[p_scb->hdi]) != AVDT_SUCCESS)
    bta_av_ssm_now(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
}

void bta_av_sdp_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  // An earlier reason, such as the failed role switch of bta_av_do_disc_a2d, is kept.
  if (p_scb->open_status == BTA_AV_SUCCESS)
    p_scb->open_status = BTA_AV_FAIL_SDP;
  bta_av_release_sdb(p_scb);
  bta_av_str_closed(p_scb, p_data);
}

void bta_av_conn_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  p_scb->open_status = BTA_AV_FAIL_STREAM;
  bta_av_str_closed(p_scb, p_data);
}

void bta_av_open_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_ERROR("bta_av_open_failed");
  p_scb->open_status = BTA_AV_FAIL_STREAM;
  p_scb->coll_mask = 0;
  bta_av_cco_close(p_scb, p_data);

  BOOLEAN is_av_opened = FALSE;
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    // Another stream open to the same peer shares the signalling channel, and disconnecting it
    // would bring that stream down too. Without such a stream the channel is disconnected.
    if (p != NULL && p != p_scb && p->state == BTA_AV_OPEN_SST &&
        bdcmp(p->peer_addr, p_scb->peer_addr) == 0)
      is_av_opened = TRUE;
  }
  if (!is_av_opened) {
    /* The disconnect event then closes the stream and reports the failure. */
    if (AVDT_DisconnectReq(p_scb->peer_addr, bta_av_dt_cback[p_scb->hdi]) != AVDT_SUCCESS)
      bta_av_ssm_now(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
    return;
  }
  /* The peer keeps its signalling channel for the open stream. Reported here: the next close
   * of this stream must not report it again. */
  BOOLEAN starting = bta_av_chk_start(p_scb);
  p_scb->open_status = BTA_AV_SUCCESS;
  bta_av_set_scb_sst_init(p_scb);
  bta_av_report_open(p_scb, BTA_AV_FAIL_CONNECTED, starting, 0);
}

// Final step of a stream that closed or never opened. A failure in open_status is reported as the
// result of the open; otherwise a close is reported. With an active lite stack the end of an audio
// stream is left to that stack's answer.
void bta_av_str_closed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  p_scb->coll_mask = 0;
  UINT8 policy = HCI_ENABLE_SNIFF_MODE;
  if (!(bta_av_cb.features & BTA_AV_FEAT_MASTER) || bta_av_cb.audio_open_cnt == 1)
    policy |= HCI_ENABLE_MASTER_SLAVE_SWITCH;
  bta_sys_set_policy(BTA_ID_AV, policy, p_scb->peer_addr);
  // This was the last audio stream, so this device no longer insists on its role.
  if (bta_av_cb.audio_open_cnt <= 1)
    L2CA_SetDesireRole(L2CAP_ROLE_ALLOW_SWITCH);

  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  // The report is filled in and the status reset before the clean-up, because p_scb may be gone
  // afterwards. The client is told last, when the stream is free again.
  if (p_scb->open_status != BTA_AV_SUCCESS) {
    av.open.chnl = p_scb->chnl;
    av.open.hndl = p_scb->hndl;
    bdcpy(av.open.bd_addr, p_scb->peer_addr);
    av.open.status = p_scb->open_status;
    p_scb->open_status = BTA_AV_SUCCESS;
    bta_sys_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    bta_av_cleanup(p_scb, p_data); /* may free the stream block */
    bta_av_report(BTA_AV_OPEN_EVT, &av);
    return;
  }
  // A stream still running is stopped first, so the call-out gets its stop before its close.
  if (p_scb->co_started)
    bta_av_str_stopped(p_scb, NULL);
  bta_av_cb.ds_curr_mtu = bta_av_chk_mtu(p_scb);
  if (bta_av_lite_audio(p_scb)) {
    /* The lite stack finishes the clean-up when it answers. */
    bta_av_lite_req(p_scb, BTA_AV_LITE_CLEANUP, FALSE);
    return;
  }
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_cb.ds_curr_mtu);
  bta_sys_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  av.close.chnl = p_scb->chnl;
  av.close.hndl = p_scb->hndl;
  bta_av_cleanup(p_scb, p_data); /* may free the stream block */
  bta_av_report(BTA_AV_CLOSE_EVT, &av);
}

/* ---- content protection and delay reports ---- */

void bta_av_security_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
    AVDT_SecurityReq(p_scb->avdt_handle, p_data->api_protect_req.p_data,
                     p_data->api_protect_req.len);
}

// The peer gets an answer in either case: without the protection feature it is told that the
// command is not supported, whatever the client passed in.
void bta_av_security_rsp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
    AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, p_data->api_protect_rsp.error_code,
                     p_data->api_protect_rsp.p_data, p_data->api_protect_rsp.len);
  else
    AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, NULL, 0);
}

void bta_av_security_ind(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  // Kept for bta_av_security_rsp, which runs later, when the client has decided.
  p_scb->avdt_label = p_data->str_msg.msg.hdr.label;
  if (!(bta_av_cb.features & BTA_AV_FEAT_PROTECT)) {
    AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, NULL, 0);
    return;
  }
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.protect_req.chnl = p_scb->chnl;
  av.protect_req.hndl = p_scb->hndl;
  // The data is passed on as a pointer into what AVDTP reported; no copy is made here.
  av.protect_req.p_data = p_data->str_msg.msg.security_ind.p_data;
  av.protect_req.len = p_data->str_msg.msg.security_ind.len;
  bta_av_report(BTA_AV_PROTECT_REQ_EVT, &av);
}

void bta_av_security_cfm(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  if (!(bta_av_cb.features & BTA_AV_FEAT_PROTECT))
    return;
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.protect_rsp.chnl = p_scb->chnl;
  av.protect_rsp.hndl = p_scb->hndl;
  av.protect_rsp.p_data = p_data->str_msg.msg.security_cfm.p_data;
  av.protect_rsp.len = p_data->str_msg.msg.security_cfm.len;
  av.protect_rsp.err_code = p_data->str_msg.msg.hdr.err_code;
  bta_av_report(BTA_AV_PROTECT_RSP_EVT, &av);
}

void bta_av_security_rej(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  // Refuses with the label of the message at hand, so the label kept for a request the client
  // still has to answer is not disturbed.
  AVDT_SecurityRsp(p_scb->avdt_handle, p_data->str_msg.msg.hdr.label, AVDT_ERR_BAD_STATE, NULL, 0);
}

void bta_av_cp_scms(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_cp_scms av_handle=%x enable=%d hdr=%d", p_scb->avdt_handle,
                   p_data->ci_cp_scms.enable, p_data->ci_cp_scms.scms_hdr);
  AVDT_SecuritySetScms(p_scb->avdt_handle, p_data->ci_cp_scms.enable, p_data->ci_cp_scms.scms_hdr);
}

void bta_av_delay_co(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  p_scb->p_cos->delay(p_scb->hndl, p_data->str_msg.msg.delay_rpt_cmd.delay);
}

/* ---- start, stop and suspend ---- */

void bta_av_start_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  // A stream already running is not reported as failed, since the failed attempt changed nothing
  // about it.
  if (!p_scb->started && !p_scb->co_started) {
    p_scb->role &= ~BTA_AV_ROLE_START_INT;
    bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    bta_av_report_start(p_scb, BTA_AV_FAIL, TRUE, FALSE);
  }
  // Allows sniff and role switches again, which bta_av_do_start had taken away for streaming.
  bta_sys_set_policy(BTA_ID_AV, HCI_ENABLE_SNIFF_MODE | HCI_ENABLE_MASTER_SLAVE_SWITCH,
                     p_scb->peer_addr);
  p_scb->sco_suspend = FALSE;
}

// Asks the peer to start. A voice connection in the way fails the start at once. No second request
// is sent for a stream that is started or already marked as started by this side; it goes straight
// on to bta_av_start_ok.
void bta_av_do_start(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_do_start sco_occupied:%d, role:x%x, started:%d", bta_av_cb.sco_occupied,
                   p_scb->role, p_scb->started);
  if (bta_av_cb.sco_occupied) {
    bta_av_start_failed(p_scb, p_data);
    return;
  }
  bta_av_clear_start_policy(p_scb);
  if (p_scb->started || (p_scb->role & BTA_AV_ROLE_START_INT)) {
    BT_HDR hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.offset = BTA_AV_RS_NONE;
    bta_av_start_ok(p_scb, (tBTA_AV_DATA *)&hdr);
    return;
  }
  // Marked before the request, because bta_av_start_ok tells by this flag whether this side or the
  // peer asked for the start.
  p_scb->role |= BTA_AV_ROLE_START_INT;
  bta_sys_busy(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  AVDT_StartReq(&p_scb->avdt_handle, 1);
  APPL_TRACE_DEBUG("role:x%x", p_scb->role);
}

void bta_av_proc_start(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_proc_start");
  // The role does not suit streaming yet. The tag lets bta_av_open_rc recognise a held start when
  // the timer ends.
  if (!bta_av_link_role_ok(p_scb, A2D_SET_ONE_BIT))
    p_scb->q_tag = BTA_AV_Q_TAG_START;
  if (bta_av_is_audio(p_scb))
    bta_av_co_audio_starting(p_scb->hndl);
}

// Completes a start, whoever asked for it. One start may pass here several times: each pass
// returns at the first thing still to wait for, namely the call-out, a role switch or the peer's
// capabilities, and whatever ends that wait calls it again. p_data may be NULL; otherwise
// hdr.offset holds the role-switch result, or BTA_AV_RS_NONE if there is none.
void bta_av_start_ok(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  BOOLEAN suspending = FALSE;
  APPL_TRACE_DEBUG("bta_av_start_ok wait:x%x, role:x%x", p_scb->wait, p_scb->role);
  p_scb->started = TRUE;
  if (p_scb->sco_suspend) {
    /* The call-out's answer brings the stream here again. */
    p_scb->sco_suspend = FALSE;
    bta_av_co_audio_starting(p_scb->hndl);
    return;
  }
  BOOLEAN initiator = (p_scb->role & BTA_AV_ROLE_START_INT) ? TRUE : FALSE;
  BOOLEAN role_failed = FALSE;
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_FAILED) {
    // Just the waits that have nothing to do with the role are kept; the failure itself is used
    // up, so that it does not spoil the next start.
    p_scb->wait &= (BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED | BTA_AV_WAIT_CHECK_RC);
    role_failed = TRUE;
  } else if (p_data != NULL && p_data->hdr.offset != BTA_AV_RS_NONE) {
    p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
    if (p_data->hdr.offset == BTA_AV_RS_FAIL)
      role_failed = TRUE;
  }
  if (role_failed) {
    bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    bta_av_report_start(p_scb, BTA_AV_FAIL_ROLE, initiator, FALSE);
    return;
  }

  if (bta_av_link_role_ok(p_scb, A2D_SET_ONE_BIT))
    p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
  else
    p_scb->q_tag = BTA_AV_Q_TAG_START;
  // A role-switch answer is still due for the open or the start. The start is noted, and the tag
  // hands it to whoever gets that answer or the end of the timer.
  if (p_scb->wait & (BTA_AV_WAIT_ROLE_SW_RES_OPEN | BTA_AV_WAIT_ROLE_SW_RES_START)) {
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_STARTED;
    p_scb->q_tag = BTA_AV_Q_TAG_START;
  }
  if (p_scb->wait & BTA_AV_WAIT_ACP_CAPS_ON) {
    /* Completed when the peer's capabilities are read. */
    p_scb->wait |= BTA_AV_WAIT_ACP_CAPS_STARTED;
    return;
  }
  // Any wait left over holds the start back. The client is not told here, since the start may yet
  // succeed.
  if (p_scb->wait) {
    APPL_TRACE_ERROR("wait:x%x q_tag:%d - not started", p_scb->wait, p_scb->q_tag);
    return;
  }

  bta_sys_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_sys_busy(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  UINT16 flush_to;
  if (bta_av_is_audio(p_scb)) {
    // Takes the number of open audio streams, with 1 in place of 0, because a non-zero value is
    // also the sign that the call-out is running.
    p_scb->co_started = bta_av_cb.audio_open_cnt ? bta_av_cb.audio_open_cnt : 1;
    flush_to = bta_av_flush_to(bta_av_cb.audio_open_cnt);
  } else {
    flush_to = p_bta_av_cfg->video_flush_to;
  }
  // The time after which L2CAP drops late audio depends on how many streams share the radio, so it
  // is set anew for each start.
  L2CA_SetFlushTimeout(p_scb->peer_addr, flush_to);
  p_scb->cong = FALSE;

  if (initiator) {
    p_scb->role &= ~BTA_AV_ROLE_START_INT;
    p_scb->q_tag = BTA_AV_Q_TAG_STREAM;
    bta_av_stream_chg(p_scb, TRUE);
  } else if ((p_scb->role & (BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT)) ==
             (BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT)) {
    /* The call-out asked for a reconfiguration: the peer's start is suspended at once. */
    suspending = TRUE;
  } else {
    p_scb->q_tag = BTA_AV_Q_TAG_STREAM;
    bta_av_stream_chg(p_scb, TRUE);
  }
  // An empty queue is set up for use. One that still holds buffers must not be initialised, as
  // they would be lost.
  if (p_scb->q_tag == BTA_AV_Q_TAG_STREAM && p_scb->q_info.a2d.count == 0)
    GKI_init_q(&p_scb->q_info.a2d);

  // The remaining steps are left to the lite stack's answer, which is why `suspending` is passed
  // along and the role flags are not cleared here.
  if (bta_av_lite_audio(p_scb)) {
    bta_av_lite_req(p_scb, BTA_AV_LITE_START, suspending);
    return;
  }
  // For a start of our own, bta_av_do_start has done this already.
  if (!initiator)
    bta_av_clear_start_policy(p_scb);
  // These flags serve one start alone. If they stayed set, the peer's next start would be
  // suspended again.
  p_scb->role &= ~(BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT);
  p_scb->no_rtp_hdr = FALSE;
  // The call-out may set no_rtp_hdr, and bta_av_data_path then writes its packets without the RTP
  // header. The flag is cleared before, so a choice made for an earlier start does not linger.
  p_scb->p_cos->start(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, &p_scb->no_rtp_hdr);
  /* Keeps the open count its flush time-out was set for (never 0 while started). */
  if (p_scb->co_started == 0)
    p_scb->co_started = 1;
  APPL_TRACE_DEBUG("bta_av_start_ok suspending: %d, role:x%x", suspending, p_scb->role);

  bta_av_report_start(p_scb, BTA_AV_SUCCESS, initiator, suspending);

  if (suspending) {
    // The client has seen the start with `suspending` set. Now the data path is blocked, and
    // BTA_AV_ROLE_SUSPEND makes the suspend confirm unblock it. With co_started at 0, the stop
    // that follows does not stop the call-out a second time.
    p_scb->cong = TRUE;
    p_scb->role |= BTA_AV_ROLE_SUSPEND;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    p_scb->co_started = 0;
    bta_av_suspend_now(p_scb);
  }
}

// Stops the local side of a stream and, for a suspend, asks the peer as well. p_data is the
// client's stop request; NULL means a plain stop without flush, as the closing actions use it. It
// may be called for a stream that is not running, and then just the reports and queue work remain.
void bta_av_str_stopped(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  const tBTA_AV_API_STOP *p_req = p_data != NULL ? &p_data->api_stop : NULL;
  APPL_TRACE_DEBUG("bta_av_str_stopped:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_av_set_stop_policy(p_scb);

  if (p_scb->co_started) {
    bta_av_stream_chg(p_scb, FALSE);
    p_scb->co_started = 0;
    p_scb->suspend = FALSE;
    if (bta_av_lite_audio(p_scb)) {
      // The client's wish is kept for later, because p_data will be gone when the lite stack
      // answers the stop.
      p_scb->suspend = p_req != NULL ? p_req->suspend : FALSE;
      bta_av_flush_queue(p_scb);
      L2CA_SetFlushTimeout(p_scb->peer_addr, L2CAP_DEFAULT_FLUSH_TO);
      bta_av_lite_req(p_scb, BTA_AV_LITE_STOP, FALSE);
      return;
    }
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    L2CA_SetFlushTimeout(p_scb->peer_addr, L2CAP_DEFAULT_FLUSH_TO);
  }
  if (bta_av_is_audio(p_scb)) {
    bta_av_flush_queue(p_scb);
    if (p_req != NULL && p_req->flush)
      L2CA_FlushChannel(p_scb->l2c_cid, BTA_AV_FLUSH_ALL);
  }

  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  if (p_req != NULL && p_req->suspend) {
    APPL_TRACE_DEBUG("suspending: %d, sup:%d", p_scb->started, p_scb->suspend_sup);
    // A request goes out if the stream is started and the peer has not refused a suspend before.
    // The client then hears of the result from bta_av_suspend_cfm. In the other case no answer
    // will come, so the report is made here.
    if (p_scb->started && p_scb->suspend_sup) {
      p_scb->l2c_bufs = 0;
      AVDT_SuspendReq(&p_scb->avdt_handle, 1);
    } else if (!bta_av_is_rcfg_sst(p_scb)) {
      av.suspend.chnl = p_scb->chnl;
      av.suspend.hndl = p_scb->hndl;
      av.suspend.initiator = TRUE;
      av.suspend.status = BTA_AV_SUCCESS;
      bta_av_report(BTA_AV_SUSPEND_EVT, &av);
    }
    return;
  }
  // As with the suspend, a stop made on behalf of a reconfiguration stays unreported.
  if (!bta_av_is_rcfg_sst(p_scb)) {
    av.close.chnl = p_scb->chnl;
    av.close.hndl = p_scb->hndl;
    bta_av_report(BTA_AV_STOP_EVT, &av);
  }
  bta_av_cb.audio_edr &= (UINT8) ~(1 << p_scb->hdi);
}

// The end of a suspend asked by either side. On success the stream counts as stopped. On failure
// it is closed, because the local side may have stopped sending already, and the client gets the
// failure as the suspend's status.
void bta_av_suspend_cfm(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  UINT8 err_code = p_data->str_msg.msg.hdr.err_code;
  tBTA_AV_STATUS status = BTA_AV_SUCCESS;
  BOOLEAN initiator = p_data->str_msg.initiator;
  APPL_TRACE_DEBUG("bta_av_suspend_cfm: audio_open_cnt = %d, err_code = 0x%x",
                   bta_av_cb.audio_open_cnt, err_code);
  if (err_code != 0) {
    if (!p_scb->started) {
      APPL_TRACE_ERROR("bta_av_suspend_cfm: already suspend, do nothing");
      return;
    }
    /* A peer that refuses a suspend (rather than not answering) is not asked again. */
    if (err_code != AVDT_ERR_TIMEOUT)
      p_scb->suspend_sup = FALSE;
    status = BTA_AV_FAIL;
    APPL_TRACE_ERROR("bta_av_suspend_cfm: suspend failed, closing connection");
    bta_av_ssm_now(p_scb, BTA_AV_API_CLOSE_EVT);
  } else {
    p_scb->started = FALSE;
    /* The start a kept call-out answer was for has ended: posted now, it would start the
     * suspended stream. */
    bta_sys_ci_drop(BTA_AV_CI_START_KEY(p_scb->hndl));
  }
  if (p_scb->role & BTA_AV_ROLE_SUSPEND) {
    // The block set by bta_av_start_ok for a start suspended at once ends with that suspend.
    p_scb->cong = FALSE;
    p_scb->role &= ~BTA_AV_ROLE_SUSPEND;
  }
  bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_av_set_stop_policy(p_scb);
  // co_started is still set when the peer suspended, as no local stop came before; then the
  // call-out is stopped here. After a suspend of our own, bta_av_str_stopped has done it already.
  if (p_scb->co_started) {
    bta_av_stream_chg(p_scb, FALSE);
    if (bta_av_lite_audio(p_scb)) {
      bta_av_lite_req(p_scb, BTA_AV_LITE_SUSPEND, FALSE);
      L2CA_SetFlushTimeout(p_scb->peer_addr, L2CAP_DEFAULT_FLUSH_TO);
      return;
    }
    p_scb->co_started = 0;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    L2CA_SetFlushTimeout(p_scb->peer_addr, L2CAP_DEFAULT_FLUSH_TO);
  }
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.suspend.chnl = p_scb->chnl;
  av.suspend.hndl = p_scb->hndl;
  av.suspend.initiator = initiator;
  av.suspend.status = status;
  bta_av_report(BTA_AV_SUSPEND_EVT, &av);
}

/* ---- the data path ---- */

void bta_av_clr_cong(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  // A write confirm can arrive after the stream was stopped. It must not open the data path again,
  // so it counts only while the call-out runs.
  if (p_scb->co_started)
    p_scb->cong = FALSE;
}

// Sends at most one packet per call. Packets waiting in the stream's queue go before new ones from
// the call-out, which keeps them in order. cong blocks the path from each write until its confirm.
void bta_av_data_path(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  if (!bta_avk_co_relay_audio_ready() || p_scb->cong || p_scb->q_tag != BTA_AV_Q_TAG_STREAM)
    return;
  // l2c_bufs merely grows with the writes made here, so once it passes 4 it is replaced by the
  // number of packets L2CAP really holds. If that is 4 or less, sending goes on.
  if (p_scb->l2c_bufs > BTA_AV_QUEUE_DATA_CHK_NUM)
    p_scb->l2c_bufs = (UINT8)L2CA_FlushChannel(p_scb->l2c_cid, BTA_AV_FLUSH_COUNT);

  UINT32 timestamp = 0;
  BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_scb->q_info.a2d);
  if (p_buf != NULL) {
    // L2CAP is still full. With 4 packets queued, taking one leaves 3, which is more than 2, so
    // the oldest is dropped to limit the delay. With 3 queued, 2 are left and the packet goes back
    // to the head, keeping its place.
    if (p_scb->l2c_bufs > BTA_AV_QUEUE_DATA_CHK_NUM) {
      if (p_scb->q_info.a2d.count > 2) {
        bta_av_co_audio_drop(p_scb->hndl);
        GKI_freebuf(p_buf);
      } else {
        GKI_enqueue_head(&p_scb->q_info.a2d, p_buf);
      }
      return;
    }
    // A queued packet carries its timestamp in the 4 bytes after its header, where it was put when
    // the call-out delivered it.
    memcpy(&timestamp, p_buf + 1, sizeof(timestamp));
  } else {
    UINT32 len = 0;
    p_buf = (BT_HDR *)p_scb->p_cos->data(p_scb->codec_type, &len, &timestamp);
    if (p_buf == NULL)
      return;
    // The timestamp is written right behind the BT_HDR, so the call-out's buffers must leave those
    // 4 bytes free. It is stored before the packet is shared with the other streams or queued,
    // because it is read back from there later.
    memcpy(p_buf + 1, &timestamp, sizeof(timestamp));
    bta_av_dup_audio_buf(p_scb, p_buf);
    if (p_scb->l2c_bufs > BTA_AV_QUEUE_DATA_CHK_NUM) {
      // The new packet is kept for a later call, not lost, since the call-out will not deliver it
      // again.
      GKI_enqueue(&p_scb->q_info.a2d, p_buf);
      return;
    }
  }
  /* AVDTP takes the packet unless it knows no such stream (gone with its signalling): then the
   * packet is still ours and is dropped here. */
  if (AVDT_WriteReqOpt(p_scb->avdt_handle, p_buf, timestamp,
                       (UINT8)(BTA_AV_MEDIA_PT | p_scb->codec_type),
                       p_scb->no_rtp_hdr ? AVDT_DATA_OPT_NO_RTP : 0) != AVDT_SUCCESS) {
    GKI_freebuf(p_buf);
    return;
  }
  // Counted just for packets AVDTP has taken; a refused one returned above.
  p_scb->l2c_bufs++;
  p_scb->cong = TRUE; /* until the write confirm */
}

/* ---- reconfiguration ---- */

static void bta_av_report_rcfg(tBTA_AV_SCB *p_scb, tBTA_AV_STATUS status) {
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.reconfig.chnl = p_scb->chnl;
  av.reconfig.hndl = p_scb->hndl;
  av.reconfig.status = status;
  bta_av_report(BTA_AV_RECONFIG_EVT, &av);
}

/* The attempts are used up: the stream is closed. */
static void bta_av_rcfg_fail(tBTA_AV_SCB *p_scb) {
  bta_av_cb.ds_curr_mtu = bta_av_chk_mtu(p_scb);
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_cb.ds_curr_mtu);
  // The failed reconfiguration is reported before the close begins, so the client knows why the
  // stream ends.
  bta_av_report_rcfg(p_scb, BTA_AV_FAIL_STREAM);
  bta_av_ssm_now(p_scb, BTA_AV_API_CLOSE_EVT);
}

static void bta_av_rcfg_close(tBTA_AV_SCB *p_scb) {
  // Old audio is of no use to the new configuration, and dropping it lets the close through
  // sooner.
  L2CA_FlushChannel(p_scb->l2c_cid, BTA_AV_FLUSH_ALL);
  AVDT_CloseReq(p_scb->avdt_handle);
}

// Changes codec, protection or peer end point of an open stream. If the end point stays the same
// and the peer has not refused such requests, the stream is suspended and reconfigured in place.
// Otherwise it is closed and opened again with the new settings. The wanted configuration stays in
// p_cap until bta_av_rcfg_str_ok frees it, so the retries can use it.
void bta_av_reconfig(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  tBTA_AV_API_RCFG *p_rcfg = &p_data->api_reconfig;
  APPL_TRACE_DEBUG("bta_av_reconfig r:%d, s:%d idx: %d (o:%d)", p_scb->recfg_sup,
                   p_scb->suspend_sup, p_rcfg->sep_info_idx, p_scb->sep_info_idx);
  // Attempts and collisions are counted per reconfiguration, so what is left of an earlier one is
  // cleared.
  p_scb->num_recfg = 0;
  p_scb->coll_mask &= ~BTA_AV_COLL_SUSPEND;
  if (p_scb->p_cap == NULL)
    p_scb->p_cap = (tAVDT_CFG *)GKI_getbuf(sizeof(tAVDT_CFG));
  if (p_scb->p_cap == NULL || p_rcfg->sep_info_idx >= BTA_AV_NUM_SEP_INFO) {
    /* Nothing was changed: the stream stays open as it was. */
    bta_av_report_rcfg(p_scb, p_scb->p_cap == NULL ? BTA_AV_FAIL_RESOURCES : BTA_AV_FAIL);
    bta_av_ssm_now(p_scb, BTA_AV_SDP_DISC_OK_EVT);
    // Set after the event has run, so that the stream ends up open whatever state that event led
    // to.
    p_scb->state = BTA_AV_OPEN_SST;
    return;
  }
  bta_sys_stop_timer(&p_scb->timer);
  tAVDT_CFG *p_cfg = p_scb->p_cap;
  // Starts from the present configuration and replaces the codec and the protection. A NULL
  // p_protect_info keeps the present protection data, though the count is taken from the request.
  memcpy(p_cfg, &p_scb->cfg, sizeof(tAVDT_CFG));
  memcpy(p_cfg->codec_info, p_rcfg->codec_info, AVDT_CODEC_SIZE);
  p_cfg->num_protect = p_rcfg->num_protect;
  if (p_rcfg->p_protect_info != NULL)
    memcpy(p_cfg->protect_info, p_rcfg->p_protect_info, AVDT_PROTECT_SIZE);
  p_scb->rcfg_idx = p_rcfg->sep_info_idx;
  p_cfg->psc_mask = p_scb->cur_psc_mask;
  /* Another end point takes only the categories and multiplexing it listed itself (when its
   * capabilities were read). */
  if (p_scb->rcfg_idx != p_scb->sep_info_idx && p_scb->sep_info[p_scb->rcfg_idx].psc_mask != 0) {
    p_cfg->psc_mask &= p_scb->sep_info[p_scb->rcfg_idx].psc_mask;
    p_cfg->mux_mask &= p_scb->sep_mux_mask[p_scb->rcfg_idx];
    if (!(p_cfg->psc_mask & AVDT_PSC_PROTECT))
      p_cfg->num_protect = 0;
  }

  // All four conditions are needed for the change in place: the same end point, a client that
  // permits a suspend, and a peer that has refused neither a reconfiguration nor a suspend.
  if (p_scb->rcfg_idx == p_scb->sep_info_idx && p_rcfg->suspend && p_scb->recfg_sup &&
      p_scb->suspend_sup) {
    if (p_scb->started) {
      /* The suspend confirm goes on with the reconfiguration. */
      tBTA_AV_API_STOP stop;
      memset(&stop, 0, sizeof(stop));
      stop.suspend = TRUE;
      bta_av_str_stopped(p_scb, (tBTA_AV_DATA *)&stop);
    } else {
      APPL_TRACE_DEBUG("Reconfig");
      AVDT_ReconfigReq(p_scb->avdt_handle, p_scb->p_cap);
    }
    return;
  }
  APPL_TRACE_DEBUG("close/open num_protect: %d", p_cfg->num_protect);
  // Kept because the lite stack has to stop a running stream first. In that case closing_rcfg
  // marks that the close is still to come once it answers.
  BOOLEAN was_started = p_scb->started;
  if (p_scb->started)
    bta_av_str_stopped(p_scb, NULL);
  if (was_started && bta_av_lite_audio(p_scb)) {
    p_scb->closing_rcfg = TRUE;
    return;
  }
  p_scb->started = FALSE;
  bta_av_rcfg_close(p_scb);
}

// Second step of a reconfiguration in place, run when the suspend is answered. A success sends the
// new configuration. A lost signalling channel ends the attempt, since there is nothing left to
// close. Any other error turns to closing and opening again.
void bta_av_suspend_cont(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  UINT8 err_code = p_data->str_msg.msg.hdr.err_code;
  p_scb->started = FALSE;
  p_scb->cong = FALSE;
  if (err_code == 0) {
    APPL_TRACE_DEBUG("bta_av_suspend_cont calling AVDT_ReconfigReq");
    AVDT_ReconfigReq(p_scb->avdt_handle, p_scb->p_cap);
  } else if (err_code == AVDT_ERR_SIG_LOST) {
    bta_av_report_rcfg(p_scb, BTA_AV_FAIL);
    bta_av_ssm_now(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
  } else {
    APPL_TRACE_ERROR("suspend rejected, try close");
    // A peer that did not answer may still support suspending; one that refused is not asked
    // again.
    if (err_code != AVDT_ERR_TIMEOUT)
      p_scb->suspend_sup = FALSE;
    bta_av_rcfg_close(p_scb);
  }
}

void bta_av_rcfg_cfm(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  UINT8 err_code = p_data->str_msg.msg.hdr.err_code;
  // The flag was set by bta_av_start_at_rcfg: the peer started the stream while it was being
  // reconfigured. Even a successful answer is then not relied on, and the stream is closed and
  // reopened.
  BOOLEAN collided = (p_scb->coll_mask & BTA_AV_COLL_SUSPEND) ? TRUE : FALSE;
  if (err_code == 0 && !collided) {
    const tAVDT_CFG *p_new = p_data->str_msg.msg.reconfig_cfm.p_cfg;
    // AVDTP may confirm without repeating the configuration. The one that was asked for, still in
    // p_cap, is used instead.
    if (p_new == NULL)
      p_new = p_scb->p_cap;
    if (p_new != NULL)
      memcpy(p_scb->cfg.codec_info, p_new->codec_info, AVDT_CODEC_SIZE);
    bta_av_ssm_execute(p_scb, BTA_AV_STR_OPEN_OK_EVT, p_data);
    return;
  }
  APPL_TRACE_ERROR("reconfig rejected or collided with remote start, try close");
  // Neither a missing answer nor a collision shows that the peer cannot reconfigure, so the flag
  // is cleared for a true refusal alone.
  if (err_code != AVDT_ERR_TIMEOUT && !collided)
    p_scb->recfg_sup = FALSE;
  bta_av_rcfg_close(p_scb);
}

void bta_av_start_at_rcfg(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  // The start is not carried out here, just remembered; bta_av_rcfg_cfm looks at the flag when the
  // answer comes.
  p_scb->coll_mask |= BTA_AV_COLL_SUSPEND;
}

void bta_av_rcfg_connect(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  p_scb->cong = FALSE;
  p_scb->num_recfg++;
  // The counter goes up first, so attempts 1 to 6 connect and the seventh gives up.
  if (p_scb->num_recfg > BTA_AV_RECONFIG_RETRY) {
    bta_av_rcfg_fail(p_scb);
    return;
  }
  /* The signalling channel is up: AVDTP answers with a connect event. */
  AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback[p_scb->hdi]);
}

// Opens the stream again after the close. With the peer's sinks known and the new configuration at
// hand, this needs no further questions; otherwise it starts over with a discovery, whose results
// choose a configuration anew.
void bta_av_rcfg_open(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_open, num_disc_snks = %d", p_scb->num_disc_snks);
  if (p_scb->num_disc_snks == 0 || p_scb->p_cap == NULL) {
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    bta_av_discover_req(p_scb, NULL);
    return;
  }
  // The codec type has to be set before bta_av_adjust_seps_idx below, as a change of codec also
  // changes the local end point and with it the avdt_handle used for the open.
  p_scb->codec_type = p_scb->p_cap->codec_info[2];
  memcpy(p_scb->cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
  // The call-out has the last word on the content protection and may alter it in p_cap, which is
  // what the open request then carries.
  if (p_scb->p_cos->cp(p_scb->hndl, &p_scb->p_cap->num_protect, p_scb->p_cap->protect_info) ==
      BTA_AV_CO_CP_FAIL) {
    APPL_TRACE_ERROR("Use CP Only Failed!");
    bta_av_ssm_now(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
    return;
  }
  bta_av_adjust_seps_idx(p_scb);
  // From here on the chosen end point is the stream's current one; a later reconfiguration
  // compares its request with this index.
  p_scb->sep_info_idx = p_scb->rcfg_idx;
  p_scb->cur_psc_mask = p_scb->p_cap->psc_mask;
  AVDT_OpenReq(p_scb->avdt_handle, p_scb->peer_addr, p_scb->sep_info[p_scb->sep_info_idx].seid,
               p_scb->p_cap);
}

// An attempt to reopen failed. While a peer is still connected the signalling channel is taken
// down first, so the next attempt starts clean; otherwise the connection is asked for at once. The
// counter shared with the other reconfiguration steps keeps this from going on forever.
void bta_av_rcfg_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_ERROR("bta_av_rcfg_failed num_recfg: %d, conn_lcb:0x%x", p_scb->num_recfg,
                   bta_av_cb.conn_lcb);
  if (p_scb->num_recfg > BTA_AV_RECONFIG_RETRY) {
    bta_av_rcfg_fail(p_scb);
    return;
  }
  p_scb->num_recfg++;
  if (bta_av_cb.conn_lcb)
    AVDT_DisconnectReq(p_scb->peer_addr, bta_av_dt_cback[p_scb->hdi]);
  else
    bta_av_connect_req(p_scb, NULL);
}

void bta_av_rcfg_discntd(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_ERROR("bta_av_rcfg_discntd num_recfg: %d", p_scb->num_recfg);
  // Each loss of the channel uses up an attempt. After the last one the failure is raised as a
  // failed discovery and not as a close, because no channel is left on which a close could be
  // sent.
  p_scb->num_recfg++;
  if (p_scb->num_recfg > BTA_AV_RECONFIG_RETRY) {
    bta_av_report_rcfg(p_scb, BTA_AV_FAIL_STREAM);
    bta_av_ssm_now(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
    return;
  }
  AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback[p_scb->hdi]);
}

// The reconfiguration has succeeded, in place or by reopening. The stream takes up its channel
// again, drops the working configuration and tells the call-out and the client.
void bta_av_rcfg_str_ok(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  // A reopened stream has a new L2CAP channel. The old id would send flushes and priorities to the
  // wrong one.
  p_scb->l2c_cid = AVDT_GetL2CapChannel(p_scb->avdt_handle);
  APPL_TRACE_DEBUG("bta_av_rcfg_str_ok: l2c_cid: %d", p_scb->l2c_cid);
  bta_av_st_rc_timer(p_scb, NULL);
  if (p_scb->p_cap != NULL) {
    GKI_freebuf(p_scb->p_cap);
    p_scb->p_cap = NULL;
  }
  // Flags of the earlier opening and start no longer apply; left set, they could make the next
  // start look like the peer's or suspend it at once.
  p_scb->role &= ~(BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_START_INT | BTA_AV_ROLE_SUSPEND_OPT);
  p_scb->p_cos->open(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, p_scb->stream_mtu);
  // With the lite stack active the client is not told here; the event is handed to the
  // synchronisation with that stack instead.
  if (bta_av_lite_audio(p_scb))
    bta_av_bb2mm_sync(p_scb, BTA_AV_RECONFIG_EVT);
  else
    bta_av_report_rcfg(p_scb, BTA_AV_SUCCESS);
}
