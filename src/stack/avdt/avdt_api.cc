/* AVDTP public functions: each checks its arguments and feeds an event into the signalling
 * state machine of a peer or the stream state machine of a local end point. */
#include <string.h>

#include "stack/avdt/avdt_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

// Holds the state the functions here share: the end points in scb, the registration and its
// callbacks, the action tables, the trace level and the channel routes. It has no lock of its own
// and relies on being used from the stack task alone.
tAVDT_CB avdt_cb;

/* Timers of the stack task's one-second list: 26 to 28 belong to a peer, 29 to a stream. */
void avdt_process_timeout(TIMER_LIST_ENT *p_tle) {
  // Each of the three peer timers only picks an event here; they share the single avdt_ccb_event
  // call at the end.
  UINT8 event = 0;
  UINT8 err_code = AVDT_ERR_TIMEOUT;

  switch (p_tle->event) {
    case BTU_TTYPE_AVDT_CCB_RET:
      event = AVDT_CCB_RET_TOUT_EVT;
      break;
    case BTU_TTYPE_AVDT_CCB_RSP:
      event = AVDT_CCB_RSP_TOUT_EVT;
      break;
    case BTU_TTYPE_AVDT_CCB_IDLE:
      event = AVDT_CCB_IDLE_TOUT_EVT;
      break;
    case BTU_TTYPE_AVDT_SCB_TC:
      // For this timer param holds a stream block, so the event goes straight to the stream state
      // machine. Returning here keeps that pointer away from the cast to a peer block below.
      avdt_scb_event((tAVDT_SCB *)p_tle->param, AVDT_SCB_TC_TOUT_EVT, NULL);
      return;
    default:
      return;
  }
  // Only the one byte err_code stands behind this pointer, so an action that handles one of these
  // timeouts may read the error code from the event and nothing else.
  avdt_ccb_event((tAVDT_CCB *)p_tle->param, event, (tAVDT_CCB_EVT *)&err_code);
}

void AVDT_Register(tAVDT_REG *p_reg, tAVDT_CTRL_CBACK *p_cback) {
  // Signalling, media and reporting channels all arrive under this one PSM, so a single L2CAP
  // registration serves them, while security has to be set for each channel type below.
  L2CA_Register(AVDT_PSM, (tL2CAP_APPL_INFO *)&avdt_l2c_appl);

  /* The signalling channel carries the registration's security; media and reporting none. */
  BTM_SetSecurityLevel(TRUE, "", AVDT_SEC_SERVICE_SIG, p_reg->sec_mask, AVDT_PSM, AVDT_SEC_PROTO,
                       AVDT_CHAN_SIG);
  // Each channel type is entered twice, with TRUE for connections started from this side and FALSE
  // for those the peer starts. Leaving one out would leave that direction without its entry.
  BTM_SetSecurityLevel(FALSE, "", AVDT_SEC_SERVICE_SIG, p_reg->sec_mask, AVDT_PSM, AVDT_SEC_PROTO,
                       AVDT_CHAN_SIG);
  BTM_SetSecurityLevel(TRUE, "", AVDT_SEC_SERVICE_MEDIA, 0, AVDT_PSM, AVDT_SEC_PROTO,
                       AVDT_CHAN_MEDIA);
  BTM_SetSecurityLevel(FALSE, "", AVDT_SEC_SERVICE_MEDIA, 0, AVDT_PSM, AVDT_SEC_PROTO,
                       AVDT_CHAN_MEDIA);
  BTM_SetSecurityLevel(TRUE, "", AVDT_SEC_SERVICE_MEDIA, 0, AVDT_PSM, AVDT_SEC_PROTO,
                       AVDT_CHAN_REPORT);
  BTM_SetSecurityLevel(FALSE, "", AVDT_SEC_SERVICE_MEDIA, 0, AVDT_PSM, AVDT_SEC_PROTO,
                       AVDT_CHAN_REPORT);

  // The stream, peer and channel tables are set up before the registration is stored. Handles
  // obtained before a renewed registration should not be used after it.
  avdt_scb_init();
  avdt_ccb_init();
  avdt_ad_init();
  btu_register_settle(avdt_msg_settle);
  // Registering puts the trace level back to debug, so a level chosen earlier through
  // AVDT_SetTraceLevel has to be set again.
  zivo_trace_level_store(avdt_cb.trace_level, BT_TRACE_LEVEL_DEBUG);

  // The structure is copied whole, so the caller may release or change its own afterwards without
  // effect on the stack.
  avdt_cb.rcb = *p_reg;
  avdt_cb.p_conn_cback = p_cback;
  avdt_cb.p_conf_cback = NULL;
  avdt_cb.p_ccb_act = avdt_ccb_action;
  avdt_cb.p_scb_act = avdt_scb_action;
}

void AVDT_Deregister(void) {
  // Only the L2CAP registration is withdrawn by this call; no field of avdt_cb is reset here.
  L2CA_Deregister(AVDT_PSM);
}

UINT16 AVDT_CreateStream(UINT8 *p_handle, tAVDT_CS *p_cs) {
  // Any category bit outside AVDT_LEGAL_PSC refuses the whole request. A psc_mask of 0x0082 leaves
  // 0x0080 after the masking and gives AVDT_BAD_PARAMS, while 0x0102 leaves 0 and passes. The
  // control callback is mandatory because the results of later requests are reported through it.
  if ((p_cs->cfg.psc_mask & ~AVDT_LEGAL_PSC) != 0 || p_cs->p_ctrl_cback == NULL)
    return AVDT_BAD_PARAMS;
  // The handle is written only once a block has been obtained, so on failure *p_handle keeps its
  // old value.
  tAVDT_SCB *p_scb = avdt_scb_alloc(p_cs);
  if (p_scb == NULL)
    return AVDT_NO_RESOURCES;
  *p_handle = avdt_scb_to_hdl(p_scb);
  AVDT_TRACE_API("AVDT_CreateStream handle=%d", *p_handle);
  return AVDT_SUCCESS;
}

UINT16 AVDT_RemoveStream(UINT8 handle) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == NULL)
    return AVDT_BAD_HANDLE;
  // Success means that the handle was known and the event was delivered. What becomes of the
  // stream is decided by the state machine according to its current state.
  avdt_scb_event(p_scb, AVDT_SCB_API_REMOVE_EVT, NULL);
  return AVDT_SUCCESS;
}

UINT16 AVDT_UpdateStream(UINT8 sep_type, BOOLEAN available) {
  // The first pass only checks and the second only writes. One busy end point of this type
  // therefore makes the call fail with none of the others changed.
  for (int i = 0; i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB *p_scb = &avdt_cb.scb[i];
    if (p_scb->allocated && p_scb->cs.tsep == sep_type && p_scb->state != AVDT_SCB_IDLE_ST)
      return AVDT_BUSY;
  }
  for (int i = 0; i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB *p_scb = &avdt_cb.scb[i];
    // The flag is inverted: available TRUE clears in_use, and FALSE marks the end point as taken.
    // If no end point has this type, nothing changes and the call still succeeds.
    if (p_scb->allocated && p_scb->cs.tsep == sep_type)
      p_scb->in_use = !available;
  }
  return AVDT_SUCCESS;
}

UINT8 AVDT_SetTraceLevel(UINT8 new_level) {
  // 0xFF changes nothing and serves as a query; in both cases the level now in force is returned.
  if (new_level != 0xFF)
    zivo_trace_level_store(avdt_cb.trace_level, new_level);
  return zivo_trace_level_load(avdt_cb.trace_level);
}

/* The peer's block, allocated when there is none. */
static tAVDT_CCB *avdt_ccb_find_or_alloc(BD_ADDR bd_addr) {
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == NULL)
    p_ccb = avdt_ccb_alloc(bd_addr);
  return p_ccb;
}

/* The peer's block for a Discover or Get Capabilities, when none of those is running. */
static tAVDT_CCB *avdt_ccb_for_proc(BD_ADDR bd_addr, UINT16 *p_result) {
  // The result is preset for a failed allocation and replaced when a procedure is running. It
  // keeps the preset value even on success, so callers may look at it only when NULL is returned.
  tAVDT_CCB *p_ccb = avdt_ccb_find_or_alloc(bd_addr);
  *p_result = AVDT_NO_RESOURCES;
  if (p_ccb != NULL && p_ccb->proc_busy) {
    *p_result = AVDT_BUSY;
    return NULL;
  }
  return p_ccb;
}

UINT16 AVDT_ConnectReq(BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK *p_cback) {
  // A peer without a block gets a new one. A peer with a block is accepted only if its channel is
  // already open; while that is still opening, a second request gets AVDT_BUSY and its callback is
  // not taken over.
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == NULL) {
    p_ccb = avdt_ccb_alloc(bd_addr);
    if (p_ccb == NULL)
      return AVDT_NO_RESOURCES;
  } else if (!p_ccb->ll_opened) {
    AVDT_TRACE_WARNING("AVDT_ConnectReq: CCB LL is in the middle of opening");
    return AVDT_BUSY;
  }
  tAVDT_CCB_EVT evt;
  // Clearing the event first gives the fields not set below a defined value of zero.
  memset(&evt, 0, sizeof(evt));
  evt.connect.p_cback = p_cback;
  evt.connect.sec_mask = sec_mask;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_CONNECT_REQ_EVT, &evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_DisconnectReq(BD_ADDR bd_addr, tAVDT_CTRL_CBACK *p_cback) {
  // Unlike connecting, this does not allocate a block: a peer without one has nothing to
  // disconnect.
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == NULL)
    return AVDT_BAD_PARAMS;
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.disconnect.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCONNECT_REQ_EVT, &evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_DiscoverReq(BD_ADDR bd_addr, tAVDT_SEP_INFO *p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK *p_cback) {
  UINT16 result;
  // Discover and the two capability requests share the proc_busy check, so a peer runs one of them
  // at a time.
  tAVDT_CCB *p_ccb = avdt_ccb_for_proc(bd_addr, &result);
  if (p_ccb == NULL)
    return result;
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.discover.p_cback = p_cback;
  // The event carries the caller's array by address together with its capacity. Nothing is copied
  // here, so the array must outlive this call until the callback reports the result.
  evt.discover.p_sep_info = p_sep_info;
  evt.discover.num_seps = max_seps;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_REQ_EVT, &evt);
  return AVDT_SUCCESS;
}

static UINT16 avdt_get_cap_req(BD_ADDR bd_addr, UINT8 sig_id, UINT8 seid, tAVDT_CFG *p_cfg,
                               tAVDT_CTRL_CBACK *p_cback) {
  // The range is tested before the peer is looked up, so a bad seid does not cause a block to be
  // allocated. Values 1 and 62 pass; 0 and 63 are refused.
  if (seid < AVDT_SEID_MIN || seid > AVDT_SEID_MAX) {
    AVDT_TRACE_ERROR("seid: %d", seid);
    return AVDT_BAD_PARAMS;
  }
  UINT16 result;
  tAVDT_CCB *p_ccb = avdt_ccb_for_proc(bd_addr, &result);
  if (p_ccb == NULL)
    return result;
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.getcap.single.seid = seid;
  // The signal id is the only difference between the two public capability requests; from here on
  // they take the same path.
  evt.getcap.single.sig_id = sig_id;
  evt.getcap.p_cfg = p_cfg;
  evt.getcap.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_REQ_EVT, &evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_GetCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK *p_cback) {
  return avdt_get_cap_req(bd_addr, AVDT_SIG_GETCAP, seid, p_cfg, p_cback);
}

UINT16 AVDT_GetAllCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg, tAVDT_CTRL_CBACK *p_cback) {
  return avdt_get_cap_req(bd_addr, AVDT_SIG_GET_ALLCAP, seid, p_cfg, p_cback);
}

UINT16 AVDT_OpenReq(UINT8 handle, BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG *p_cfg) {
  // Both the seid and the handle are checked before the peer lookup, which may allocate a block,
  // so a bad argument leaves no new block behind.
  if (seid < AVDT_SEID_MIN || seid > AVDT_SEID_MAX)
    return AVDT_BAD_PARAMS;
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == NULL)
    return AVDT_BAD_HANDLE;
  tAVDT_CCB *p_ccb = avdt_ccb_find_or_alloc(bd_addr);
  if (p_ccb == NULL)
    return AVDT_NO_RESOURCES;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  // Two ids travel together: the header's seid names the peer's end point and int_seid the local
  // one. The peer is passed as a table index.
  evt.msg.config_cmd.hdr.seid = seid;
  evt.msg.config_cmd.hdr.ccb_idx = avdt_ccb_to_idx(p_ccb);
  evt.msg.config_cmd.int_seid = handle;
  evt.msg.config_cmd.p_cfg = p_cfg;
  avdt_scb_event(p_scb, AVDT_SCB_API_SETCONFIG_REQ_EVT, &evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
  // An end point that exists but is not in use has no configuration to answer, so it is treated
  // like an unknown handle.
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == NULL || !p_scb->in_use)
    return AVDT_BAD_HANDLE;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.hdr.err_code = error_code;
  evt.msg.hdr.err_param = category;
  evt.msg.hdr.label = label;
  // The error code selects the event: 0 accepts the configuration, while a value such as
  // AVDT_ERR_UNSUP_CFG (0x29) rejects it, with category telling which service category was at
  // fault.
  avdt_scb_event(p_scb,
                 error_code == 0 ? AVDT_SCB_API_SETCONFIG_RSP_EVT : AVDT_SCB_API_SETCONFIG_REJ_EVT,
                 &evt);
  return AVDT_SUCCESS;
}

/* Start and Suspend: every handle known and the last one's stream attached to a peer. */
static UINT16 avdt_multi_req(UINT8 *p_handles, UINT8 num_handles, UINT8 event) {
  // The upper bound keeps the memcpy below inside seid_list, and refusing 0 ensures that the loop
  // runs at least once and leaves p_scb set.
  if (num_handles == 0 || num_handles > AVDT_NUM_SEPS)
    return AVDT_BAD_PARAMS;
  tAVDT_SCB *p_scb = NULL;
  for (int i = 0; i < num_handles; i++) {
    p_scb = avdt_scb_by_hdl(p_handles[i]);
    if (p_scb == NULL)
      return AVDT_BAD_HANDLE;
  }
  // After the loop p_scb is the stream of the last handle, and its peer receives the one event
  // that carries the whole list. With handles 3, 5 and 4 that is the peer of stream 4.
  if (p_scb->p_ccb == NULL)
    return AVDT_BAD_HANDLE;
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  memcpy(evt.msg.multi.seid_list, p_handles, num_handles);
  evt.msg.multi.num_seps = num_handles;
  avdt_ccb_event(p_scb->p_ccb, event, &evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_StartReq(UINT8 *p_handles, UINT8 num_handles) {
  return avdt_multi_req(p_handles, num_handles, AVDT_CCB_API_START_REQ_EVT);
}

UINT16 AVDT_SuspendReq(UINT8 *p_handles, UINT8 num_handles) {
  return avdt_multi_req(p_handles, num_handles, AVDT_CCB_API_SUSPEND_REQ_EVT);
}

/* A stream event without data for a known handle. */
static UINT16 avdt_scb_api(UINT8 handle, UINT8 event, tAVDT_SCB_EVT *p_evt) {
  // p_evt may be NULL, as for Close and Abort. Otherwise it points to an event on the caller's
  // stack, which ends with that call, so the state machine must not keep the pointer.
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == NULL)
    return AVDT_BAD_HANDLE;
  avdt_scb_event(p_scb, event, p_evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_CloseReq(UINT8 handle) {
  return avdt_scb_api(handle, AVDT_SCB_API_CLOSE_REQ_EVT, NULL);
}

UINT16 AVDT_AbortReq(UINT8 handle) {
  return avdt_scb_api(handle, AVDT_SCB_API_ABORT_REQ_EVT, NULL);
}

UINT16 AVDT_ReconfigReq(UINT8 handle, tAVDT_CFG *p_cfg) {
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  // This clears the mask in the caller's own structure, even when the handle then proves unknown.
  // A caller that still needs the mask has to save it first.
  p_cfg->psc_mask = 0;
  evt.msg.reconfig_cmd.p_cfg = p_cfg;
  return avdt_scb_api(handle, AVDT_SCB_API_RECONFIG_REQ_EVT, &evt);
}

UINT16 AVDT_ReconfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  // Unlike AVDT_ConfigRsp, acceptance and refusal use the same event here, so the receiver has to
  // tell them apart by err_code.
  evt.msg.hdr.err_code = error_code;
  evt.msg.hdr.err_param = category;
  evt.msg.hdr.label = label;
  return avdt_scb_api(handle, AVDT_SCB_API_RECONFIG_RSP_EVT, &evt);
}

UINT16 AVDT_SecurityReq(UINT8 handle, UINT8 *p_data, UINT16 len) {
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.security_cmd.p_data = p_data;
  evt.msg.security_cmd.len = len;
  return avdt_scb_api(handle, AVDT_SCB_API_SECURITY_REQ_EVT, &evt);
}

UINT16 AVDT_SecurityRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 *p_data, UINT16 len) {
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.security_rsp.hdr.err_code = error_code;
  evt.msg.security_rsp.hdr.label = label;
  evt.msg.security_rsp.p_data = p_data;
  evt.msg.security_rsp.len = len;
  return avdt_scb_api(handle, AVDT_SCB_API_SECURITY_RSP_EVT, &evt);
}

UINT16 AVDT_DelayReport(UINT8 handle, UINT8 seid, UINT16 delay) {
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  // The seid given by the caller goes into the header, while the handle selects the stream whose
  // state machine gets the event.
  evt.apidelay.hdr.seid = seid;
  evt.apidelay.delay = delay;
  return avdt_scb_api(handle, AVDT_SCB_API_DELAY_RPT_REQ_EVT, &evt);
}

UINT16 AVDT_SecuritySetScms(UINT8 handle, BOOLEAN enable, UINT8 scms_hdr) {
  AVDT_TRACE_API("AVDT_SecuritySetScms handle=%d enable=%d scms_hdr=%d\n", handle, enable,
                 scms_hdr);
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == NULL)
    return AVDT_BAD_HANDLE;
  // The setting is kept in the stream block and also sent as an event, so it is stored whatever
  // state the stream is in.
  p_scb->cp_scms.enable = enable;
  p_scb->cp_scms.scms_hdr = scms_hdr;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.api_scms.enable = enable;
  evt.api_scms.scms_hdr = scms_hdr;
  avdt_scb_event(p_scb, AVDT_SCB_API_SET_SCMS_EVT, &evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_WriteReqOpt(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt,
                        tAVDT_DATA_OPT_MASK opt) {
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  // The queue is initialised after the memset, which would otherwise wipe it. It stays empty here
  // because the media comes as a ready packet in p_buf; AVDT_WriteDataReq does the reverse.
  GKI_init_q(&evt.apiwrite.frag_q);
  evt.apiwrite.p_buf = p_pkt;
  evt.apiwrite.time_stamp = time_stamp;
  evt.apiwrite.m_pt = m_pt;
  evt.apiwrite.opt = opt;
  return avdt_scb_api(handle, AVDT_SCB_API_WRITE_REQ_EVT, &evt);
}

UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  return AVDT_WriteReqOpt(handle, p_pkt, time_stamp, m_pt, 0);
}

UINT16 AVDT_WriteDataReq(UINT8 handle, UINT8 *p_data, UINT32 data_len, UINT32 time_stamp,
                         UINT8 m_pt, UINT8 marker) {
  UINT16 result = AVDT_SUCCESS;
  tAVDT_SCB *p_scb = NULL;

  // The largest length accepted is 0xFFF3, or 65523 bytes. The checks form one chain, so the later
  // branches can rely on p_scb having been found.
  if (data_len >= 0xFFF4 || p_data == NULL) {
    result = AVDT_BAD_PARAMS;
  } else if ((p_scb = avdt_scb_by_hdl(handle)) == NULL) {
    result = AVDT_BAD_HANDLE;
  } else if (p_scb->p_pkt != NULL || p_scb->p_ccb == NULL || !GKI_queue_is_empty(&p_scb->frag_q) ||
             p_scb->frag_off != 0 || p_scb->curr_cfg.mux_tsid_media == 0) {
    // The stream takes no new data while a packet, queued fragments or a partly sent one remain,
    // nor without a peer or a media multiplexing id. All these cases share AVDT_WRITE_PENDING, and
    // the trace shows which applied.
    AVDT_TRACE_WARNING("mux_tsid_media:%d", p_scb->curr_cfg.mux_tsid_media);
    AVDT_TRACE_WARNING("p_scb->p_pkt=%p, p_scb->p_ccb=%p, IsQueueEmpty=%x, p_scb->frag_off=%x",
                       (void *)p_scb->p_pkt, (void *)p_scb->p_ccb,
                       GKI_queue_is_empty(&p_scb->frag_q), (unsigned)p_scb->frag_off);
    result = AVDT_WRITE_PENDING;
  } else {
    tAVDT_SCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    GKI_init_q(&evt.apiwrite.frag_q);
    evt.apiwrite.p_buf = NULL;
    // Pointer and length are handed to the fragment cutter by address, so the event can carry what
    // remains after the first batch.
    evt.apiwrite.data_len = data_len;
    evt.apiwrite.p_data = p_data;
    /* The first batch is cut by the caller's call so that a shortage is its result. */
    avdt_scb_queue_frags(p_scb, &evt.apiwrite.p_data, &evt.apiwrite.data_len, &evt.apiwrite.frag_q);
    // An empty queue means that not even one fragment could be made. No event is sent then, and
    // the caller may offer the same data again.
    if (GKI_queue_is_empty(&evt.apiwrite.frag_q)) {
      AVDT_TRACE_WARNING("AVDT_WriteDataReq out of GKI buffers");
      result = AVDT_WRITE_NO_FRAG;
    } else {
      evt.apiwrite.time_stamp = time_stamp;
      // The marker takes the top bit and the payload type the lower seven, as in an RTP header.
      // Type 0x60 with a marker gives 0xE0; a top bit already present in m_pt is dropped.
      evt.apiwrite.m_pt = (UINT8)((m_pt & 0x7F) | (marker ? 0x80 : 0));
      avdt_scb_event(p_scb, AVDT_SCB_API_WRITE_REQ_EVT, &evt);
    }
  }
  if (result != AVDT_SUCCESS)
    AVDT_TRACE_WARNING("*** AVDT_WriteDataReq failed result=%d", result);
  return result;
}

void AVDT_WriteMultiAv(BT_HDR *p_data, UINT32 time_stamp, UINT8 m_pt) {
  (void)p_data;
  (void)time_stamp;
  (void)m_pt;
}

UINT16 AVDT_SetMediaBuf(UINT8 handle, UINT8 *p_buf, UINT32 buf_len) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == NULL)
    return AVDT_BAD_HANDLE;
  // A buffer is useful only with a media callback to deliver it to, so setting one without it is
  // refused. Passing NULL to take the buffer away is always allowed for a known handle.
  if (p_buf != NULL && p_scb->cs.p_media_cback == NULL)
    return AVDT_NO_RESOURCES;
  // Only the address is stored, so the buffer stays the caller's and must remain valid until it is
  // replaced or removed.
  p_scb->p_media_buf = p_buf;
  p_scb->media_buf_len = buf_len;
  return AVDT_SUCCESS;
}

UINT16 AVDT_GetL2CapChannel(UINT8 handle) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  // 0 stands for no channel, whether the handle is unknown or the stream has no peer yet.
  if (p_scb == NULL || p_scb->p_ccb == NULL)
    return 0;
  // The route table is indexed by peer first and then by transport channel id, which depends on
  // the stream as well as on the channel type.
  UINT8 tcid = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, p_scb);
  return avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_scb->p_ccb)][tcid].lcid;
}

UINT16 AVDT_GetSignalChannel(UINT8 handle, BD_ADDR bd_addr) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  tAVDT_CCB *p_ccb = NULL;
  // The peer of an attached stream takes precedence, and bd_addr is used only when the handle
  // leads to none. The lookup does not allocate a block.
  if (p_scb != NULL && p_scb->p_ccb != NULL)
    p_ccb = p_scb->p_ccb;
  else if (bd_addr != NULL)
    p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == NULL)
    return 0;
  // Route 0 of each peer is the signalling channel, so no channel id has to be worked out.
  return avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_ccb)][0].lcid;
}
