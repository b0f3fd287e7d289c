/* The message access client's connection actions: the search for an instance's record (one
 * search per peer, kept for the peer's further instances), the OBEX session, close, abort,
 * the response timer and the stand-alone discovery of a peer's instances. The operations on an
 * open session are in bta_mce_utils.cc. */
#include <string.h>

#include "bta/fs/bta_fs_co.h"
#include "bta/ma/bta_mce_ci.h"
#include "bta/ma/bta_mce_int.h"
#include "bta/sys/bta_sdp_search.h"
#include "bta/sys/bta_sys_ci.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"

#define BTA_MCE_SEC_SERVICE_ID 34
#define BTA_MCE_RFCOMM_PSM 3
#define BTA_MCE_RFCOMM_PROTO 3

/* Target of the message access service. */
static const UINT8 bta_mce_mas_target[16] = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                                             0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

/* Starts the search of bd_addr's message access records on a fresh database, with an identity
 * of its own that its end carries (bta_sdp_search.h). */
static BOOLEAN bta_mce_search_mas(tBTA_SDP_SEARCH *p_search, BD_ADDR bd_addr,
                                  tBTA_SDP_SEARCH_CBACK *p_cback, UINT16 user) {
  tBT_UUID uuid;
  UINT16 *p_attrs, num_attrs;
  bta_mce_mas_filter(&uuid, &p_attrs, &num_attrs);
  return bta_sdp_search_start(p_search, bd_addr, BTA_MCE_DISC_SIZE, 1, &uuid, num_attrs, p_attrs,
                              p_cback, user);
}

/* Posts the result of the device's search `id` for one instance of device `ccb_idx`. */
static void bta_mce_post_sdp_result(tSDP_DISCOVERY_DB *p_db, UINT8 ccb_idx, tBTA_MA_INST_ID inst_id,
                                    BOOLEAN search_ok, tBTA_SDP_SEARCH_ID id) {
  tBTA_MCE_SDP_EVT msg;
  memset(&msg, 0, sizeof(msg));
  BOOLEAN found = search_ok && p_db != NULL && bta_mce_find_mas_inst(p_db, inst_id, &msg);
  msg.hdr.event = found ? BTA_MCE_SDP_OK_EVT : BTA_MCE_SDP_FAIL_EVT;
  msg.ccb_idx = ccb_idx;
  msg.mas_instance_id = inst_id;
  msg.search_id = id;
  bta_sdp_search_post_end(&msg.hdr, sizeof(msg), (UINT16)((ccb_idx << 8) | inst_id));
}

/* The search of device `user` completed: the instance that started it and every instance
 * waiting for it are answered from the same database. A search the device let go (its last
 * session closed, the client disabled) never comes here. */
static void bta_mce_sdp_cback(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 user) {
  UINT8 k = (UINT8)user;
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[k];
  BOOLEAN ok = status == SDP_SUCCESS || status == SDP_DB_FULL;
  p_ccb->sdp_ended = TRUE;
  p_ccb->sdp_ok = ok;
  for (UINT8 i = 0; i < BTA_MCE_MAX_INST; i++) {
    tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[i];
    if (p_icb->in_use && p_icb->inst_id == p_ccb->sdp_inst_id && !p_icb->sdp_pending) {
      bta_mce_post_sdp_result(p_ccb->disc.p_db, k, p_icb->inst_id, ok, id);
      break;
    }
  }
  for (UINT8 i = 0; i < BTA_MCE_MAX_INST; i++) {
    tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[i];
    if (p_icb->in_use && p_icb->sdp_pending) {
      p_icb->sdp_pending = FALSE;
      bta_mce_post_sdp_result(p_ccb->disc.p_db, k, p_icb->inst_id, ok, id);
    }
  }
}

void bta_mce_ma_init_sdp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[ccb_idx];
  tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[icb_idx];
  tBTA_MCE_API_OPEN *p_open = &p_data->api_open;
  p_icb->inst_id = p_open->mas_inst_id;
  p_icb->is_opening = TRUE;
  p_icb->obx_oper = BTA_MCE_OP_NONE;
  if (p_ccb->active_count != 0 && p_ccb->disc.p_db != NULL) {
    /* a connected peer: its kept database answers at once */
    p_ccb->sec_mask = p_open->sec_mask;
    bta_mce_post_sdp_result(p_ccb->disc.p_db, ccb_idx, p_icb->inst_id, TRUE, p_ccb->disc.id);
    return;
  }
  p_ccb->in_use = TRUE;
  p_ccb->sec_mask = p_open->sec_mask;
  bdcpy(p_ccb->bd_addr, p_open->bd_addr);
  if (p_ccb->sdp_pending) {
    /* A search that has ended (its end kept for want of a buffer, not yet handled) answers
     * nobody who joins it now: the instance is answered from its database at once. */
    if (p_ccb->sdp_ended)
      bta_mce_post_sdp_result(p_ccb->disc.p_db, ccb_idx, p_icb->inst_id, p_ccb->sdp_ok,
                              p_ccb->disc.id);
    else
      p_icb->sdp_pending = TRUE;
    return;
  }
  p_ccb->sdp_inst_id = p_icb->inst_id;
  p_ccb->sdp_ended = FALSE;
  /* Without a database or a free search the open fails rather than waiting for good. */
  if (!bta_mce_search_mas(&p_ccb->disc, p_ccb->bd_addr, bta_mce_sdp_cback, ccb_idx)) {
    APPL_TRACE_ERROR("bta_mce_ma_init_sdp: the search cannot start");
    bta_mce_ma_sm_execute(ccb_idx, icb_idx, BTA_MCE_SDP_FAIL_EVT, p_data);
    return;
  }
  p_ccb->sdp_pending = TRUE;
}

void bta_mce_ma_start_client(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[ccb_idx];
  tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[icb_idx];
  tBTA_MCE_SDP_EVT *p_sdp = &p_data->sdp_evt;
  p_icb->mce_peer_features = p_sdp->peer_features;
  p_ccb->sdp_pending = FALSE;
  BT_HDR *p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, BTA_MCE_CONN_MTU);
  UINT16 psm = p_sdp->psm;
  BOOLEAN srm = FALSE;
  tOBX_STATUS st =
      OBX_AllocSession(NULL, p_sdp->scn, &psm, bta_mce_ma_obx_cback, &p_icb->obx_handle);
  if (p_sdp->scn != 0) {
    BTM_SetSecurityLevel(TRUE, "BTA_MCE", BTA_MCE_SEC_SERVICE_ID, p_ccb->sec_mask,
                         BTA_MCE_RFCOMM_PSM, BTA_MCE_RFCOMM_PROTO, p_sdp->scn);
  } else {
    BTM_SetSecurityLevel(TRUE, "BTA_MCE", BTA_MCE_SEC_SERVICE_ID, p_ccb->sec_mask, psm, 0, 0);
    srm = TRUE;
  }
  if (p_pkt != NULL && st == OBX_SUCCESS) {
    OBX_AddTargetHdr(p_pkt, (UINT8 *)bta_mce_mas_target, sizeof(bta_mce_mas_target));
    BT_HDR *p_conn = p_pkt;
    p_pkt = NULL;
    if (OBX_CreateSession(p_ccb->bd_addr, BTA_MCE_CONN_MTU, srm, 0, p_icb->obx_handle, p_conn) ==
        OBX_SUCCESS)
      return;
  }
  bta_mce_free_pkt(&p_pkt);
  APPL_TRACE_ERROR("bta_mce_ma_start_client: no OBEX session");
  bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CLOSE_EVT, OBX_RSP_FORBIDDEN);
}

void bta_mce_send_ma_open_evt(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MA_STATUS status) {
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[ccb_idx];
  tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[icb_idx];
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.ma_open.status = status;
  data.ma_open.session_id = p_icb->obx_handle;
  data.ma_open.mas_inst_id = p_icb->inst_id;
  bdcpy(data.ma_open.bd_addr, p_ccb->bd_addr);
  p_ccb->p_devname = BTM_SecReadDevName(p_ccb->bd_addr);
  if (p_ccb->p_devname != NULL)
    strncpy(data.ma_open.dev_name, p_ccb->p_devname, BTA_MCE_DEV_NAME_LEN);
  if (status == BTA_MA_STATUS_OK && !p_icb->counted) {
    p_ccb->active_count++;
    p_icb->counted = TRUE;
  }
  if (bta_mce_cb.p_cback != NULL)
    bta_mce_cb.p_cback(BTA_MCE_MA_OPEN_EVT, &data);
}

void bta_mce_ma_obx_conn_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[ccb_idx];
  p_ccb->peer_mtu = p_data->obx_evt.param.conn.mtu;
  p_ccb->icb[icb_idx].is_opening = FALSE;
  bta_mce_pm_conn_open(p_ccb->bd_addr);
  bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
  bta_mce_send_ma_open_evt(ccb_idx, icb_idx, BTA_MA_STATUS_OK);
}

void bta_mce_ma_stop_client(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[ccb_idx];
  tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[icb_idx];
  if (p_ccb->sdp_pending || p_icb->sdp_pending)
    return; /* the search's result completes the close */
  if (p_icb->obx_handle == OBX_HANDLE_NULL) {
    /* nothing was opened */
    bta_mce_ma_sm_execute(ccb_idx, icb_idx, BTA_MCE_MA_CLOSE_CMPL_EVT, p_data);
    return;
  }
  p_icb->timer_oper = BTA_MCE_TIMER_OP_STOP;
  bta_sys_start_timer(&p_icb->rsp_timer, BTA_MCE_RSP_TOUT_EVT, BTA_MCE_RSP_TOUT_MS);
  OBX_DisconnectReq(p_icb->obx_handle, NULL);
}

void bta_mce_ma_close(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[ccb_idx];
  tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[icb_idx];
  if (p_data != NULL && p_data->hdr.event == BTA_MCE_MA_OBX_CLOSE_EVT)
    bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
  if (!p_ccb->sdp_pending && !p_icb->cout_active)
    bta_mce_ma_sm_execute(ccb_idx, icb_idx, BTA_MCE_MA_CLOSE_CMPL_EVT, p_data);
}

void bta_mce_ma_free_db(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[ccb_idx];
  p_ccb->sdp_pending = FALSE;
  /* the database stays while another session of the peer can use it */
  if (p_ccb->active_count == 0) {
    BOOLEAN waiting = FALSE;
    for (UINT8 i = 0; i < BTA_MCE_MAX_INST; i++)
      if (i != icb_idx && p_ccb->icb[i].in_use && p_ccb->icb[i].ma_state == BTA_MCE_MA_W4_CONN_ST)
        waiting = TRUE;
    if (!waiting)
      bta_sdp_search_release(&p_ccb->disc);
  }
  if (!p_ccb->icb[icb_idx].cout_active)
    bta_mce_ma_sm_execute(ccb_idx, icb_idx, BTA_MCE_MA_CLOSE_CMPL_EVT, p_data);
}

void bta_mce_ma_ignore_obx(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
}

void bta_mce_reset_icb(tBTA_MCE_INST_CB *p_icb) {
  /* An operation ended after a Continue is aborted at the server before the next request. */
  if (p_icb->obx_oper != BTA_MCE_OP_NONE)
    OBX_EndOperation(p_icb->obx_handle);
  bta_mce_free_pkt(&p_icb->obx.p_pkt);
  if (p_icb->p_msg_name != NULL) {
    GKI_freebuf(p_icb->p_msg_name);
    p_icb->p_msg_name = NULL;
  }
  if (p_icb->p_folder != NULL) {
    GKI_freebuf(p_icb->p_folder);
    p_icb->p_folder = NULL;
  }
  p_icb->obx_oper = BTA_MCE_OP_NONE;
  p_icb->first_req_pkt = FALSE;
  p_icb->aborting = 0;
  p_icb->int_abort = FALSE;
  p_icb->req_pending = FALSE;
  p_icb->sdp_pending = FALSE;
}

void bta_mce_ma_close_compl(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[ccb_idx];
  tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[icb_idx];
  p_icb->cout_active = FALSE;
  /* only a session that counted lowers the count */
  if (p_icb->counted && p_ccb->active_count > 0)
    p_ccb->active_count--;
  p_icb->counted = FALSE;
  BOOLEAN others = FALSE;
  for (UINT8 i = 0; i < BTA_MCE_MAX_INST; i++)
    if (i != icb_idx && p_ccb->icb[i].in_use)
      others = TRUE;
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.ma_close.status = p_icb->status;
  data.ma_close.session_id = p_icb->obx_handle;
  data.ma_close.mas_inst_id = p_icb->inst_id;
  bdcpy(data.ma_close.bd_addr, p_ccb->bd_addr);
  if (p_ccb->p_devname != NULL)
    strncpy(data.ma_close.dev_name, p_ccb->p_devname, BTA_MCE_DEV_NAME_LEN);
  BOOLEAN opening = p_icb->is_opening;
  p_icb->is_opening = FALSE;
  bta_sys_stop_timer(&p_icb->rsp_timer);
  if (p_icb->fd >= 0) {
    bta_fs_co_close(p_icb->fd, bta_mce_cb.app_id);
    p_icb->fd = -1;
  }
  /* Call-out answers still kept for the session answer nobody: its handle and instance may
   * name the next session. */
  bta_sys_ci_drop(BTA_MCE_CI_SESS_KEY(p_icb->obx_handle));
  bta_sys_ci_drop(BTA_MCE_CI_OPEN_KEY(ccb_idx, p_icb->inst_id));
  bta_mce_reset_icb(p_icb);
  p_icb->in_use = FALSE;
  p_icb->ma_state = BTA_MCE_MA_IDLE_ST;
  if (p_ccb->active_count == 0 && !others) {
    BD_ADDR bd_addr;
    bdcpy(bd_addr, p_ccb->bd_addr);
    p_ccb->in_use = FALSE;
    bta_sdp_search_release(&p_ccb->disc);
    p_ccb->sdp_pending = FALSE;
    bta_mce_pm_conn_close(bd_addr);
  }
  if (opening) {
    tBTA_MCE open;
    memset(&open, 0, sizeof(open));
    open.ma_open = data.ma_close;
    open.ma_open.status = BTA_MA_STATUS_FAIL;
    if (bta_mce_cb.p_cback != NULL)
      bta_mce_cb.p_cback(BTA_MCE_MA_OPEN_EVT, &open);
  } else if (bta_mce_cb.p_cback != NULL) {
    bta_mce_cb.p_cback(BTA_MCE_MA_CLOSE_EVT, &data);
  }
  if (bta_mce_cb.disabling) {
    BOOLEAN active = FALSE;
    for (int c = 0; c < BTA_MCE_MAX_DEV; c++)
      if (bta_mce_cb.ccb[c].active_count != 0)
        active = TRUE;
    if (!active) {
      bta_mce_cb.disabling = FALSE;
      bta_mce_disable_complete();
    }
  }
}

void bta_mce_send_abort_req(tBTA_MCE_INST_CB *p_icb) {
  if (p_icb->aborting != BTA_MCE_ABORT_REQ_NOT_SENT)
    return;
  p_icb->aborting = BTA_MCE_ABORT_REQ_SENT;
  OBX_AbortReq(p_icb->obx_handle, NULL);
  p_icb->timer_oper = BTA_MCE_TIMER_OP_ABORT;
  bta_sys_start_timer(&p_icb->rsp_timer, BTA_MCE_RSP_TOUT_EVT, BTA_MCE_RSP_TOUT_MS);
}

static void bta_mce_abort_evt(tBTA_MCE_INST_CB *p_icb, tBTA_MA_STATUS status, UINT8 rsp_code) {
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.abort.session_id = p_icb->obx_handle;
  data.abort.status = status;
  data.abort.obx_rsp_code = rsp_code;
  if (bta_mce_cb.p_cback != NULL)
    bta_mce_cb.p_cback(BTA_MCE_ABORT_EVT, &data);
}

void bta_mce_ma_abort(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = &bta_mce_cb.ccb[ccb_idx].icb[icb_idx];
  if (p_icb->obx_oper == BTA_MCE_OP_NONE) {
    bta_mce_abort_evt(p_icb, BTA_MA_STATUS_FAIL, OBX_RSP_OK);
    return;
  }
  if (p_icb->aborting == 0)
    p_icb->aborting = BTA_MCE_ABORT_REQ_NOT_SENT;
  if (p_icb->req_pending && !p_icb->first_req_pkt)
    return; /* sent with the outstanding request's response */
  bta_mce_send_abort_req(p_icb);
}

void bta_mce_obx_abort_rsp(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = &bta_mce_cb.ccb[ccb_idx].icb[icb_idx];
  bta_sys_stop_timer(&p_icb->rsp_timer);
  bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
  UINT8 rsp_code = p_data->obx_evt.rsp_code;
  if (p_icb->obx_oper != BTA_MCE_OP_NONE) {
    if (p_icb->cout_active) {
      p_icb->aborting |= BTA_MCE_ABORT_RSP_RCVD;
    } else {
      rsp_code = p_icb->int_abort ? OBX_RSP_INTERNAL_SERVER_ERROR : OBX_RSP_GONE;
      bta_mce_ma_sm_obx(ccb_idx, icb_idx, BTA_MCE_MA_OBX_CMPL_EVT, rsp_code);
    }
  }
  bta_mce_abort_evt(p_icb, BTA_MA_STATUS_OK, rsp_code);
}

void bta_mce_ma_rsp_tout(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = &bta_mce_cb.ccb[ccb_idx].icb[icb_idx];
  if (p_icb->timer_oper == BTA_MCE_TIMER_OP_ABORT) {
    /* the abort went unanswered: the session is disconnected */
    p_icb->timer_oper = BTA_MCE_TIMER_OP_STOP;
    bta_sys_start_timer(&p_icb->rsp_timer, BTA_MCE_RSP_TOUT_EVT, BTA_MCE_RSP_TOUT_MS);
    OBX_DisconnectReq(p_icb->obx_handle, NULL);
    return;
  }
  /* the Disconnect went unanswered: asked again, the engine drops the transport */
  OBX_DisconnectReq(p_icb->obx_handle, NULL);
  bta_mce_ma_sm_execute(ccb_idx, icb_idx, BTA_MCE_MA_CLOSE_CMPL_EVT, p_data);
}

/* ---- discovery of a peer's instances ---- */

/* The end of the discovery's search; one the client let go (a disable) never comes here. */
static void bta_mce_discover_cback(UINT16 status, tBTA_SDP_SEARCH_ID, UINT16) {
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  BOOLEAN ok = status == SDP_SUCCESS || status == SDP_DB_FULL;
  data.discover.status = ok ? BTA_MA_STATUS_OK : BTA_MA_STATUS_FAIL;
  bdcpy(data.discover.bd_addr, bta_mce_cb.api_dis_bd_addr);
  if (ok && bta_mce_cb.dis_search.p_db != NULL)
    bta_mce_read_mas_recs(bta_mce_cb.dis_search.p_db, &data.discover);
  bta_sdp_search_release(&bta_mce_cb.dis_search);
  if (bta_mce_cb.p_cback != NULL)
    bta_mce_cb.p_cback(BTA_MCE_DISCOVER_EVT, &data);
}

void bta_mce_discover(tBTA_MCE_DATA *p_data) {
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.discover.status = BTA_MA_STATUS_FAIL;
  bdcpy(data.discover.bd_addr, p_data->api_discover.bd_addr);
  /* One discovery at a time. */
  if (bta_mce_cb.dis_search.p_db == NULL) {
    bdcpy(bta_mce_cb.api_dis_bd_addr, p_data->api_discover.bd_addr);
    if (bta_mce_search_mas(&bta_mce_cb.dis_search, bta_mce_cb.api_dis_bd_addr,
                           bta_mce_discover_cback, 0))
      return;
  }
  if (bta_mce_cb.p_cback != NULL)
    bta_mce_cb.p_cback(BTA_MCE_DISCOVER_EVT, &data);
}
