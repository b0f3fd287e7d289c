/* The server channels of the imaging layer: the responder (handle 7, imaging initiators connect
 * to it) and the initiator's secondary server (handle 5, a printer or archive connects back).
 * Incoming puts and gets become events for the owner; the owner's answers go back to the peer,
 * and object data moves between packets and files through the file callbacks. */
#include <string.h>

#include "stack/bip/bip_int.h"
#include "stack/btm/btm_api.h"
#include "stack/l2cap/l2c_api.h"

#define BIP_SEC_SERVICE_RP 25
#define BIP_SEC_SERVICE_IS 26

/* States. */
#define BIP_SS_NULL 0
// The server listens and no peer is connected. The states from here on number 1 to 4 because
// bip_sr_st_tbl is indexed with state - 1. BIP_SS_NULL is 0, so the memset in bip_sr_reset is
// enough to mark a channel as not started.
#define BIP_SS_LISTEN 1
// A password was requested for a connect whose service is already chosen. The channel waits here
// for the owner's password, and then for the connect event itself.
#define BIP_SS_W4_CONN 2
#define BIP_SS_CONN 3
// The connection is ending, either because the transport closed or because the owner asked for a
// stop. The channel stays here while a file call-in is still due, and the call-in then completes
// the close.
#define BIP_SS_CLOSING 4

/* Actions. */
enum {
  // The values index bip_sr_act_tbl, so both lists must keep the same order. BIP_SA_IGNORE stays
  // last because it has no function in that table.
  BIP_SA_CONNECT,
  BIP_SA_PSWD_EVT,
  BIP_SA_CLOSE,
  BIP_SA_DISABLE,
  BIP_SA_OBX_EVT,
  BIP_SA_STOP,
  BIP_SA_CONN_AUTH,
  BIP_SA_PSWD_RSP,
  BIP_SA_CI_OPEN,
  BIP_SA_CI_READ,
  BIP_SA_CI_WRITE,
  BIP_SA_GET_RSP,
  BIP_SA_PUT_RSP,
  BIP_SA_CLOSE_COMPL,
  BIP_SA_CI_COMPL,
  BIP_SA_IGNORE
};

/* The request kept while a partial image is sent. */
typedef struct {
  // Must stay the first member: the buffer is reported to the owner as a plain
  // tBIP_GET_PART_REQ_EVT and afterwards kept in p_obj as this type. bip_sa_ci_open later replaces
  // evt.len with the length that is really going to be sent.
  tBIP_GET_PART_REQ_EVT evt;
  UINT32 len; /* bytes sent so far */
} tBIP_PART_INFO;

static const char *bip_sr_state_name(UINT8 st) {
  switch (st) {
    case BIP_SS_NULL:
      return "SS_NULL";
    case BIP_SS_LISTEN:
      return "SS_LISTEN";
    case BIP_SS_W4_CONN:
      return "SS_W4_CONN";
    case BIP_SS_CONN:
      return "SS_CONN";
    case BIP_SS_CLOSING:
      return "SS_CLOSING";
    default:
      return "UNKNOWN BIP S STATE!";
  }
}

// Tells the two kinds of server channel apart by the role bits in sme_mask: 3 << 6 = 0xC0 for the
// responder, 1 << 6 = 0x40 for the secondary server. bip_sr_reset therefore has to preserve
// sme_mask.
static bool bip_is_rp(const tBIP_CH_SRVR_CBLK *p_cb) {
  return p_cb->sme_mask == (BIP_ROLE_RP << BIP_ROLE_SHIFT);
}

static void bip_sr_close_file(tBIP_CH_SRVR_CBLK *p_cb) {
  bip_ch_close_file(p_cb, p_cb->app_id);
}

static void bip_sr_keep_name(tBIP_CH_SRVR_CBLK *p_cb, const UINT8 *p_name) {
  // At most 511 bytes are kept, so with its terminator the copy needs a buffer of no more than 512
  // bytes. A longer name is cut.
  bip_ch_keep_name(p_cb, p_name, 511);
}

/* Ends an abort that waited for a file call-in. */
static void bip_sr_finish_abort(tBIP_CH_SRVR_CBLK *p_cb) {
  // The marker is set by bip_sr_abort_req when the peer aborts while a file callback is
  // outstanding. The call-in actions and bip_sr_clean_op come here to send the abort answer the
  // peer is still waiting for; without the marker nothing happens.
  if (p_cb->b_op != BIP_OP_ABORT_PENDING)
    return;
  bip_ch_free_pkt(p_cb);
  bip_ch_free_obj(p_cb);
  bip_sr_close_file(p_cb);
  OBX_AbortRsp(p_cb->o_hdl, OBX_RSP_OK, NULL);
  // The owner gets the name of the file concerned, so the name may be freed only after this
  // report.
  bip_ch_report(p_cb, BIP_RP_ABORT_EVT, p_cb->p_file, BIP_SUCCESS);
  bip_ch_free_name(p_cb);
  p_cb->b_op = BIP_OP_NONE;
  p_cb->op_sts = 0;
}

/* Releases what the running operation holds. */
static void bip_sr_clean_op(tBIP_CH_SRVR_CBLK *p_cb) {
  bip_ch_free_pkt(p_cb);
  bip_ch_free_obj(p_cb);
  bip_sr_close_file(p_cb);
  // Has to run before b_op is cleared below, because the marker it looks for is held in b_op.
  // Afterwards a postponed abort could no longer be recognised and the peer would get no answer.
  bip_sr_finish_abort(p_cb);
  bip_ch_free_name(p_cb);
  p_cb->b_op = BIP_OP_NONE;
  // The mask drops the flags of the finished operation but leaves BIP_OS_ABORT, which on a server
  // channel means that the service is to stop once the connection has closed. bip_sa_close_compl
  // tests it right after this cleanup.
  p_cb->op_sts &= BIP_OS_ABORT;
}

// Puts the channel back to its unstarted state. The role bits and the instance number survive,
// since they say which channel this is. The descriptor becomes -1 because that value, not 0, means
// no file to bip_ch_close_file.
static void bip_sr_reset(tBIP_CH_SRVR_CBLK *p_cb) {
  UINT16 sme = p_cb->sme_mask;
  tBIP_CCB_HANDLE inst = p_cb->ccb_hdl;
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->fd = -1;
  p_cb->sme_mask = sme;
  p_cb->ccb_hdl = inst;
}

/* Starts a response packet with an open body; FALSE without a buffer. */
static bool bip_sr_new_body(tBIP_CH_SRVR_CBLK *p_cb, BT_HDR *p_pkt) {
  // Without a packet o_pkt is left untouched. Otherwise o_pkt owns the packet from here on,
  // p_start is where body bytes go and bytes_left is how many still fit. Headers that belong
  // before the body must already have been added.
  if (p_pkt == NULL)
    return false;
  UINT16 room = 0;
  p_cb->o_pkt.p_pkt = p_pkt;
  p_cb->o_pkt.p_start = OBX_AddBodyStart(p_pkt, &room);
  p_cb->o_pkt.bytes_left = room;
  return true;
}

static void bip_sr_read_file(tBIP_CH_SRVR_CBLK *p_cb, UINT16 size) {
  // Marks a file callback as outstanding. The callback fills the packet directly at p_start, so an
  // abort or a close has to wait for the call-in instead of freeing that packet. bip_sr_sm_execute
  // clears the flag when BIP_CI_READ_EVT arrives, and bip_sa_ci_read sends the data.
  p_cb->op_sts |= BIP_OS_CI;
  if (bip_cb.p_read_cback != NULL)
    bip_cb.p_read_cback(p_cb->fd, p_cb->o_pkt.p_start, (INT16)size,
                        bip_fs_event(p_cb->sme_mask, BIP_CI_READ_EVT), p_cb->app_id);
}

/* ---- start ---- */

static BOOLEAN bip_rp_sdp_ok(const tBIP_SDP_PARAMS *p) {
  /* with a service record a responder serves advanced image printing only */
  if (p->features & 0x0F) {
    // A failing branch just traces its reason; control then leaves the chain and reaches the
    // common error and FALSE at the end. The one way to TRUE is the last branch.
    BIP_TRACE_ERROR("failed validating push");
  } else if (p->features & BIP_FT_IMG_PULL) {
    BIP_TRACE_ERROR("failed validating pull");
  } else if ((p->features & BIP_FT_ADV_IMG_PRINT) && (p->functions & 0x10801) != 0x10801) {
    BIP_TRACE_ERROR("failed validating advanced image print");
  } else if (p->features & BIP_FT_AUTO_ARCHIVE) {
    BIP_TRACE_ERROR("failed validating automatic archive");
  } else if (p->features & BIP_FT_REMOTE_CAMERA) {
    BIP_TRACE_ERROR("failed validating remote camera");
  } else if (p->features & BIP_FT_REMOTE_DISPLAY) {
    BIP_TRACE_ERROR("failed validating remote display");
  } else if ((p->functions & ~(tBIP_FUNCTION_FLAGS)0x10801) != 0 || p->features > 511) {
    // Together with the check above, functions must be exactly 0x10801: 0x10800 fails there for a
    // missing bit, 0x10803 fails here for an extra one.
    BIP_TRACE_ERROR("failed validating supported functions");
  } else if (((p->capability & BIP_CP_GEN_IMAGING) && (p->features & 0x1F) == 0) ||
             (p->capability & (BIP_CP_CAPTURING | BIP_CP_PRINTING | BIP_CP_DISPLAY))) {
    BIP_TRACE_ERROR("failed validating capabilities:x%x, features:x%x", p->capability, p->features);
  } else if (p->features == BIP_FT_ADV_IMG_PRINT) {
    // Reached when features is this single flag and nothing else, after the checks on functions
    // and capability have passed.
    return TRUE;
  }
  BIP_TRACE_ERROR("failed validating features/functions/capabilities!!");
  return FALSE;
}

static void bip_add_uint_attr(UINT32 rec, UINT16 id, UINT32 v, UINT8 len) {
  // Builds the value most significant byte first, as SDP expects. With v = 0x1234 and len = 2 the
  // shifts are 8 and 0, giving 0x12, 0x34. The array limits len to 4.
  UINT8 b[4];
  for (UINT8 i = 0; i < len; i++)
    b[i] = (UINT8)(v >> (8 * (len - 1 - i)));
  SDP_AddAttribute(rec, id, UINT_DESC_TYPE, len, b);
}

/* Starts the channel's OBEX server on the transports the record names. */
static bool bip_sr_start_obx(tBIP_CH_SRVR_CBLK *p_cb, tOBX_TARGET *p_target, UINT8 scn, UINT16 psm,
                             BOOLEAN authenticate) {
  tOBX_StartParams params;
  memset(&params, 0, sizeof(params));
  params.p_target = p_target;
  params.p_cback = bip_obx_sr_cback;
  params.mtu = BIP_MTU;
  params.scn = scn;
  params.psm = psm;
  params.srm = TRUE;
  params.authenticate = authenticate;
  // The handle stored here is what bip_obx_sr_cback compares to find the channel an OBEX event
  // belongs to.
  if (OBX_StartServer(&params, &p_cb->o_hdl) == OBX_SUCCESS)
    return true;
  BIP_TRACE_ERROR("start OBX server failed!!");
  return false;
}

/* Ends a start: after a failure the service record goes and the caller hears of it (FALSE);
 * after a success the channel's security is set on each transport it listens on (TRUE). */
static bool bip_sr_start_done(tBIP_CH_SRVR_CBLK *p_cb, bool ok, tBIP_APP_CBACK *p_cback, UINT8 evt,
                              const char *p_name, UINT8 sec_service, UINT8 sec_level, UINT8 scn,
                              UINT16 psm) {
  if (!ok) {
    // A handle of 0 means that no record exists, as when the failure came before registration or
    // the caller skipped SDP. Clearing it afterwards keeps a later stop from deleting the same
    // record again.
    if (p_cb->sdp_handle != 0)
      SDP_DeleteRecord(p_cb->sdp_handle);
    p_cb->sdp_handle = 0;
    // The callback comes from the start message because the channel's own p_cback is stored only
    // after a successful start. The state is still BIP_SS_NULL, so the caller may try again.
    if (p_cback != NULL)
      p_cback(p_cb->ccb_hdl, evt, &p_cb->b_hdl, BIP_ERROR);
    return false;
  }
  // A psm or scn of 0 means that the server does not listen on that transport, so no security is
  // set for it. A server on both gets two calls.
  if (psm != 0)
    BTM_SetSecurityLevel(FALSE, p_name, sec_service, sec_level, psm, 0, 0);
  if (scn != 0)
    GOEP_SetSecurityLevel(FALSE, (char *)p_name, sec_service, sec_level, scn);
  return true;
}

// Starts the responder: checks and registers the service record, starts the OBEX server, sets
// security and device class, and fills in the channel block last. A failure on the way is undone
// by bip_sr_start_done, and the block keeps its BIP_SS_NULL state.
void bip_rp_start(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_START_RP_MSG *p_st = (tBIP_START_RP_MSG *)p_data->api.args;
  if (p_st == NULL)
    return;
  if (p_cb->state != BIP_SS_NULL) {
    // A second start is refused through the callback in its own message, since the channel's
    // callback belongs to whoever started it first. The running service is not touched.
    if (p_st->p_cback != NULL)
      p_st->p_cback(p_cb->ccb_hdl, BIP_RP_START_EVT, NULL, BIP_ALREADY_STARTED);
    return;
  }
  tBIP_RSPDR_CBLK *p_rs = &bip_cb.rspdr[p_cb->ccb_hdl];
  bool ok = true;
  const tBIP_SDP_PARAMS *p_sdp = &p_st->sdp;
  // Skipping SDP also skips the validation, so the features and functions are then taken as the
  // caller gives them.
  if (!p_sdp->skip_sdp) {
    ok = bip_rp_sdp_ok(p_sdp);
    UINT16 cls = 0x111B;
    if (ok && GOEP_Register((char *)p_sdp->service_name, &p_cb->sdp_handle, p_sdp->scn, 1, &cls,
                            0x111A, p_sdp->version) != GOEP_SUCCESS) {
      BIP_TRACE_ERROR("GOEP_Register failed!!");
      ok = false;
    }
    if (ok) {
      UINT8 cap[BIP_CAPACITY_LEN];
      memcpy(cap, p_sdp->capacity, sizeof(cap));
      BOOLEAN r = SDP_AddAttribute(p_cb->sdp_handle, 0x0313, UINT_DESC_TYPE, 8, cap);
      bip_add_uint_attr(p_cb->sdp_handle, 0x0310, p_sdp->capability, 1);
      bip_add_uint_attr(p_cb->sdp_handle, 0x0312, p_sdp->functions, 4);
      bip_add_uint_attr(p_cb->sdp_handle, 0x0311, p_sdp->features, 2);
      bip_add_uint_attr(p_cb->sdp_handle, 0x0200, p_sdp->psm, 2);
      if (!r) {
        BIP_TRACE_ERROR("registering SDP failed!!");
        ok = false;
      }
    }
  }
  if (ok) {
    tOBX_TARGET target;
    // The target is left empty because the responder offers several services at one server. Which
    // one a peer wants is decided at connect time by bip_verify_target.
    memset(&target, 0, sizeof(target));
    ok = bip_sr_start_obx(p_cb, &target, p_sdp->scn, p_sdp->psm, p_st->use_auth);
  }
  if (!bip_sr_start_done(p_cb, ok, p_st->p_cback, BIP_RP_START_EVT, p_sdp->service_name,
                         BIP_SEC_SERVICE_RP, p_st->sec_level, p_sdp->scn, p_sdp->psm))
    return;
  if (p_st->set_cod != BIP_SET_COD_NONE) {
    tGAP_COD cod = p_st->cod;
    GAP_SetDeviceClass(&cod, p_st->set_cod);
  }
  tGAP_COD ot = {0, 0, 0x1000};
  GAP_SetDeviceClass(&ot, GAP_SET_COD_SERVICE_CLASS);
  // What the responder supports is kept in the instance, not in the channel, and consulted again
  // at each connect to work out the functions that peer may use.
  p_rs->sup_ft = p_sdp->features;
  p_rs->sup_fn = p_sdp->functions;
  p_cb->p_cback = p_st->p_cback;
  p_cb->app_id = p_st->app_id;
  p_cb->use_auth = p_st->use_auth;
  p_cb->b_hdl = BIP_RP_HANDLE;
  p_cb->state = BIP_SS_LISTEN;
  bip_ch_report(p_cb, BIP_RP_START_EVT, &p_cb->b_hdl, BIP_SUCCESS);
}

// Starts the secondary server for one service fixed by the caller. Unlike the responder, it knows
// its service and functions from the start, so a connect needs no target check and closing a
// connection does not clear them.
void bip_is_start(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_START_REF_MSG *p_st = (tBIP_START_REF_MSG *)p_data->api.args;
  if (p_st == NULL)
    return;
  if (p_cb->state != BIP_SS_NULL) {
    if (p_st->p_cback != NULL)
      p_st->p_cback(p_cb->ccb_hdl, BIP_IS_START_EVT, NULL, BIP_ALREADY_STARTED);
    return;
  }
  UINT16 cls;
  tBIP_FUNCTION_FLAGS fns;
  bool ok = true;
  // The function flags chosen here go into the service record and are also what bip_sr_get_req
  // later tests a request against. Another service is refused before anything is registered, and
  // the caller gets BIP_ERROR.
  if (p_st->service == BIP_SERVICE_REF_OBJ) {
    cls = 0x111D;
    fns = BIP_FN_GET_PARTIAL_IMG;
  } else if (p_st->service == BIP_SERVICE_ARCH_OBJ) {
    cls = 0x111C;
    fns = 0x07E1;
  } else {
    BIP_TRACE_ERROR("not a valid secondary service:%d!", p_st->service);
    cls = 0;
    fns = 0;
    ok = false;
  }
  const tBIP_SDP_OBJ_PARAMS *p_sdp = &p_st->sdp_params;
  if (ok && GOEP_Register((char *)p_sdp->service_name, &p_cb->sdp_handle, p_sdp->scn, 1, &cls,
                          0x111A, 0x0102) != GOEP_SUCCESS) {
    BIP_TRACE_ERROR("GOEP_Register failed!!");
    ok = false;
  }
  if (ok) {
    UINT8 sid[BIP_SERVICE_ID_LEN];
    memcpy(sid, p_sdp->service_id, sizeof(sid));
    SDP_AddAttribute(p_cb->sdp_handle, ATTR_ID_SERVICE_ID, UUID_DESC_TYPE, 16, sid);
    bip_add_uint_attr(p_cb->sdp_handle, 0x0312, fns, 4);
    bip_add_uint_attr(p_cb->sdp_handle, 0x0200, p_sdp->psm, 2);
    // The OBEX server gets the UUID of this one service as its target. The table starts with
    // service 1, hence the index service - 1; an unknown service has already cleared ok and does
    // not get here.
    tOBX_TARGET target;
    target.len = BIP_TARGET_LEN;
    memcpy(target.target, bip_target_servers[p_st->service - 1], BIP_TARGET_LEN);
    ok = bip_sr_start_obx(p_cb, &target, p_sdp->scn, p_sdp->psm, FALSE);
  }
  if (!bip_sr_start_done(p_cb, ok, p_st->p_cback, BIP_IS_START_EVT, p_sdp->service_name,
                         BIP_SEC_SERVICE_IS, p_st->sec_level, p_sdp->scn, p_sdp->psm))
    return;
  p_cb->fns = fns;
  p_cb->p_cback = p_st->p_cback;
  p_cb->service = p_st->service;
  p_cb->app_id = p_st->app_id;
  p_cb->b_hdl = BIP_IS_HANDLE;
  p_cb->state = BIP_SS_LISTEN;
  bip_ch_report(p_cb, BIP_IS_START_EVT, &p_cb->b_hdl, BIP_SUCCESS);
}

/* ---- OBEX callback ---- */

void bip_obx_sr_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  // Turns an OBEX event into a channel message, so the work is done by bip_sr_sm_execute and not
  // inside the engine's callback. 0xFF means that no channel has been found yet, and it also ends
  // the search loop after the first match.
  UINT8 role = 0xFF, inst = 0;
  for (UINT8 i = 0; i < BIP_NUM_INSTANCES && role == 0xFF; i++) {
    const tBIP_CH_SRVR_CBLK &rp = bip_cb.rspdr[i].sr_cb;
    const tBIP_CH_SRVR_CBLK &is = bip_cb.initr[i].sr_cb;
    // The state test matters because a channel that was reset has an o_hdl of 0, which could
    // otherwise match. Only the bits in OBX_HANDLE_MASK are compared.
    if (rp.state != BIP_SS_NULL && (rp.o_hdl & OBX_HANDLE_MASK) == (handle & OBX_HANDLE_MASK)) {
      role = BIP_ROLE_RP;
      inst = i;
    } else if (is.state != BIP_SS_NULL &&
               (is.o_hdl & OBX_HANDLE_MASK) == (handle & OBX_HANDLE_MASK)) {
      role = BIP_ROLE_IS;
      inst = i;
    }
  }
  tBIP_OBX_EVENT *p_msg = NULL;
  if (role != 0xFF)
    p_msg = (tBIP_OBX_EVENT *)bip_get_msg(sizeof(tBIP_EVT_MSG));
  // With no matching channel or no message buffer the event is dropped. The packet must be freed
  // here, as nobody else will receive it.
  if (p_msg == NULL) {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    return;
  }
  UINT8 cmd;
  switch (event) {
    case OBX_CONNECT_REQ_EVT:
      cmd = BIP_OBX_CONN_EVT;
      break;
    case OBX_PASSWORD_EVT:
      cmd = BIP_OBX_PSWD_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      cmd = BIP_OBX_CLOSE_EVT;
      break;
    // Puts, gets, aborts, disconnects, set-paths and timeouts share one command. The original
    // event travels in the message, and bip_sa_obx_evt tells them apart.
    default:
      cmd = BIP_OBX_EVT_EVT;
      break;
  }
  p_msg->handle = handle;
  p_msg->param = param;
  // The packet now belongs to the message. bip_sr_sm_execute frees it after the action unless the
  // action takes it over and sets this field to NULL.
  p_msg->p_pkt = p_pkt;
  p_msg->event = event;
  bip_send_msg(inst, role, cmd, &p_msg->hdr);
}

/* ---- actions ---- */

/* The service a connect's Target asks for among those the responder offers. */
static tBIP_SERVICE bip_verify_target(tBIP_CH_SRVR_CBLK *p_cb, BT_HDR *p_pkt) {
  tBIP_RSPDR_CBLK *p_rs = &bip_cb.rspdr[p_cb->ccb_hdl];
  UINT8 *p_t = NULL;
  UINT16 len = 0;
  tBIP_SERVICE svc = BIP_SERVICE_NONE;
  // A missing Target, or one whose length is not exactly BIP_TARGET_LEN, leaves the service at
  // BIP_SERVICE_NONE.
  if (p_pkt != NULL && OBX_ReadTargetHdr(p_pkt, &p_t, &len, 0) && len == BIP_TARGET_LEN) {
    for (UINT8 s = 1; s < BIP_MAX_SERVICE; s++) {
      // A service matches when the responder supports at least one of its features and the UUID is
      // equal. Services count from 1 and the tables from 0, hence s - 1.
      if (bip_service_features[s - 1] != 0 && (p_rs->sup_ft & bip_service_features[s - 1]) &&
          memcmp(p_t, bip_target_servers[s - 1], BIP_TARGET_LEN) == 0) {
        svc = s;
        break;
      }
    }
  }
  // Stored even when nothing matched, so that a service chosen for an earlier connect cannot be
  // used for this one.
  p_cb->service = svc;
  /* every responder answers a capabilities request */
  p_cb->fns = svc != BIP_SERVICE_NONE
                  ? ((bip_rr_max_funcs[svc - 1] & p_rs->sup_fn) | BIP_FN_GET_CAPABILITIES)
                  : 0;
  BIP_TRACE_DEBUG("bip_verify_target service:%d, sup_ft:x%x, sup_fns:x%x", svc, p_rs->sup_ft,
                  (unsigned)p_rs->sup_fn);
  return svc;
}

static void bip_sr_accept(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // The service must be set before this is called, because service - 1 indexes the target table;
  // both callers refuse BIP_SERVICE_NONE first. If no buffer is available the connect is still
  // accepted, without the Who header.
  BT_HDR *p_rsp = OBX_HdrInit(p_cb->o_hdl, BIP_MTU);
  if (p_rsp != NULL)
    OBX_AddWhoHdr(p_rsp, (UINT8 *)bip_target_servers[p_cb->service - 1], BIP_TARGET_LEN);
  OBX_ConnectRsp(p_cb->o_hdl, OBX_RSP_OK, p_rsp);
  bip_ch_report(p_cb, BIP_RP_CON_EVT, p_data->obx.param.conn.peer_addr, BIP_SUCCESS);
}

static void bip_sa_connect(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // The secondary server skips this step because bip_is_start has fixed its service.
  if (bip_is_rp(p_cb))
    bip_verify_target(p_cb, p_data->obx.p_pkt);
  if (p_cb->service == BIP_SERVICE_NONE) {
    OBX_ConnectRsp(p_cb->o_hdl, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
    return;
  }
  bip_sr_accept(p_cb, p_data);
}

static void bip_sa_pswd_evt(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // The service is chosen already at this point, so that a peer asking for something not offered
  // is turned away without troubling the owner for a password. bip_sa_conn_auth relies on the
  // choice and does not read the target again.
  if (bip_is_rp(p_cb))
    bip_verify_target(p_cb, p_data->obx.p_pkt);
  if (p_cb->service == BIP_SERVICE_NONE) {
    // Answers the engine with no password at all, since the owner is not going to be asked for
    // one.
    OBX_Password(p_cb->o_hdl, NULL, 0, NULL, 0);
    return;
  }
  UINT8 *p_uid = NULL, uid_len = 0;
  BOOLEAN challenged = FALSE;
  tOBX_AUTH_OPT opt = 0;
  OBX_ReadAuthParams(p_data->obx.p_pkt, &p_uid, &uid_len, &challenged, &opt);
  // The owner learns from this flag whether a user id is wanted beside the password. It is a local
  // variable, so the owner must read it before its callback returns. The answer comes back as
  // BIP_API_AUTH_EVT.
  BOOLEAN uid_req = (opt & OBX_AO_USR_ID) != 0;
  bip_ch_report(p_cb, BIP_RP_PASSWORD_EVT, &uid_req, BIP_SUCCESS);
}

static void bip_sa_pswd_rsp(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_AUTH *p_a = (tBIP_AUTH *)p_data->api.args;
  if (p_a == NULL)
    return;
  OBX_Password(p_cb->o_hdl, p_a->p_pswd, p_a->pswd_len, p_a->p_userid, p_a->userid_len);
}

static void bip_sa_conn_auth(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // The service tested here was stored by bip_sa_pswd_evt when the password was requested.
  if (p_cb->service == BIP_SERVICE_NONE) {
    OBX_ConnectRsp(p_cb->o_hdl, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
    return;
  }
  bip_sr_accept(p_cb, p_data);
}

static void bip_sa_close(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // With a file callback outstanding nothing is released yet; the call-in, arriving in
  // BIP_SS_CLOSING, finishes the close. Otherwise the completion runs at once through a nested
  // event. It takes effect when the channel was connected, because the machine has then already
  // moved to BIP_SS_CLOSING; in BIP_SS_LISTEN the same event is ignored.
  if (!(p_cb->op_sts & BIP_OS_CI))
    bip_sr_sm_execute(p_cb, BIP_CLOSE_CMPL_EVT, p_data);
}

static void bip_sa_close_compl(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  if (bip_is_rp(p_cb)) {
    // A start-print or start-archive request was received in this connection and its reference is
    // still marked as received, so that service is disconnected too.
    if (bip_cb.rspdr[p_cb->ccb_hdl].ref_reqd == BIP_REF_RCVD)
      BIP_DisconRefService(p_cb->ccb_hdl);
    // The next peer may ask for another service, so the responder forgets this one. The secondary
    // server keeps the values set at its start.
    p_cb->fns = 0;
    p_cb->service = BIP_SERVICE_NONE;
  }
  bip_sr_clean_op(p_cb);
  bip_ch_report(p_cb, BIP_RP_CLOSE_EVT, NULL, BIP_SUCCESS);
  if (p_cb->op_sts & BIP_OS_ABORT) {
    p_cb->op_sts &= ~BIP_OS_ABORT;
    // The machine is already in BIP_SS_LISTEN here, where a stop leads to bip_sa_disable. That
    // action does not look at the message, so passing on one of another kind does no harm.
    bip_sr_sm_execute(p_cb, BIP_API_STOP_EVT, p_data);
  }
}

static void bip_sa_ci_compl(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // The file was opened while the connection was closing. Its descriptor has not been stored in
  // the channel, so the cleanup that follows would not find it and it must be closed here.
  if (p_data->open.fd != -1 && bip_cb.p_close_cback != NULL)
    bip_cb.p_close_cback(p_data->open.fd, p_cb->app_id);
  bip_sa_close_compl(p_cb, p_data);
}

static void bip_sa_stop(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // With arguments present the stop ends the connection alone and the server goes on listening;
  // without them the flag asks bip_sa_close_compl to stop the service as well. This action runs in
  // BIP_SS_CONN, while an unconnected channel goes straight to bip_sa_disable.
  if (p_data->api.args == NULL)
    p_cb->op_sts |= BIP_OS_ABORT; /* stop the service once the connection has closed */
  OBX_DisconnectRsp(p_cb->o_hdl, OBX_RSP_OK, NULL);
}

static void bip_sa_disable(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *) {
  bip_sr_clean_op(p_cb);
  if (p_cb->sdp_handle != 0)
    SDP_DeleteRecord(p_cb->sdp_handle);
  OBX_StopServer(p_cb->o_hdl);
  // The table names BIP_SS_LISTEN as the next state, but the machine stores it before the action
  // runs, so this reset has the last word and leaves BIP_SS_NULL.
  bip_sr_reset(p_cb);
}

/* The put packet is dealt with (written, or nothing to write): after the final one the object is
 * complete, after any other the peer is asked for the next. */
static void bip_sr_put_step_done(tBIP_CH_SRVR_CBLK *p_cb) {
  bip_ch_free_pkt(p_cb);
  // After the final packet no answer goes to the peer yet. b_op stays set, and the owner reacts to
  // BIP_RP_PUT_FINAL_EVT with the operation's result, which bip_sa_put_rsp checks against b_op and
  // sends.
  if (p_cb->op_sts & BIP_OS_PUT_FINAL) {
    bip_sr_close_file(p_cb);
    bip_ch_free_name(p_cb);
    bip_ch_report(p_cb, BIP_RP_PUT_FINAL_EVT, NULL, BIP_SUCCESS);
  } else {
    OBX_PutRsp(p_cb->o_hdl, OBX_RSP_CONTINUE, NULL);
  }
}

/* Reads the kept put request's body into the file. */
static void bip_sr_write_body(tBIP_CH_SRVR_CBLK *p_cb) {
  // p_body points into the kept packet, so the packet has to live until the write has finished.
  // bip_sa_ci_write frees it.
  UINT8 *p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (p_cb->o_pkt.p_pkt == NULL || OBX_ReadBodyHdr(p_cb->o_pkt.p_pkt, &p_body, &len, &end) == 0) {
    /* with a final packet, the whole object was in the first one and it had no body */
    bip_sr_put_step_done(p_cb);
    return;
  }
  p_cb->op_sts |= BIP_OS_CI;
  if (bip_cb.p_write_cback != NULL)
    bip_cb.p_write_cback(p_cb->fd, p_body, (INT16)len,
                         bip_fs_event(p_cb->sme_mask, BIP_CI_WRITE_EVT), p_cb->app_id);
}

static void bip_sr_put_req(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  BT_HDR *p_pkt = p_data->obx.p_pkt;
  BOOLEAN final = p_data->obx.param.put.final;
  // An operation is already running, so this packet carries more of its object. It needs neither
  // type nor function check, but it must have a body and the file must be open.
  if (p_cb->b_op != BIP_OP_NONE) {
    UINT8 *p_body = NULL;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (p_pkt == NULL || OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) == 0 || p_cb->fd == -1) {
      OBX_PutRsp(p_cb->o_hdl, OBX_RSP_BAD_REQUEST, NULL);
      return;
    }
    if (final)
      p_cb->op_sts |= BIP_OS_PUT_FINAL;
    bip_ch_free_pkt(p_cb);
    p_cb->o_pkt.p_pkt = p_pkt;
    // The channel owns the packet now; clearing the message's pointer keeps bip_sr_sm_execute from
    // freeing it while the file callback still reads from it.
    p_data->obx.p_pkt = NULL;
    bip_sr_write_body(p_cb);
    return;
  }
  UINT8 *p_type = NULL;
  UINT16 tlen = 0;
  tBIP_OP op = BIP_OP_NONE;
  if (p_pkt != NULL && OBX_ReadTypeHdr(p_pkt, &p_type, &tlen) && p_type != NULL)
    op = bip_find_put_op(p_type, tlen, p_data->obx.param.put.type);
  if (op == BIP_OP_NONE) {
    OBX_PutRsp(p_cb->o_hdl, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  const tBIP_PUT_OP &row = bip_put_op_array[op - BIP_OP_PUT_FIRST];
  // The function must belong to the service chosen at connect. The secondary server accepts no
  // puts, whatever its functions are.
  if (!(p_cb->fns & row.fn) || !bip_is_rp(p_cb)) {
    OBX_PutRsp(p_cb->o_hdl, OBX_RSP_FORBIDDEN, NULL);
    return;
  }
  p_cb->b_op = op;
  // Clears what the previous operation left in the flags, while a requested stop of the service is
  // kept.
  p_cb->op_sts &= BIP_OS_ABORT;
  UINT8 *p_rec = (UINT8 *)GKI_getbuf(BIP_REC_BUF_SIZE);
  if (p_rec != NULL)
    memset(p_rec, 0, row.sr_evt_size + 1);
  tBIP_RSPDR_CBLK *p_rs = &bip_cb.rspdr[p_cb->ccb_hdl];
  switch (op) {
    case BIP_OP_PUT_IMAGE:
      p_cb->op_sts |= BIP_OS_FILE;
      if (p_rec != NULL) {
        tBIP_PUT_IMAGE_EVT *p = (tBIP_PUT_IMAGE_EVT *)p_rec;
        OBX_ReadUtf8NameHdr(p_pkt, p->img_name, BIP_OBJ_NAME_LEN);
        UINT8 *p_x = NULL;
        UINT16 xl = 0;
        if (OBX_ReadByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, &p_x, &xl, 0))
          bip_xp_parse_once(p_x, xl, BIP_XML_IMG_DESC, &p->img_desc, 0);
      }
      break;
    case BIP_OP_PUT_THUMB:
      p_cb->op_sts |= BIP_OS_FILE;
      if (p_rec != NULL)
        bip_read_img_hdl(p_pkt, p_rec);
      break;
    case BIP_OP_DEL_IMAGE:
      if (p_rec != NULL)
        bip_read_img_hdl(p_pkt, p_rec);
      break;
    case BIP_OP_START_PRINT:
    case BIP_OP_START_ARCHIVE: {
      if (op == BIP_OP_START_PRINT)
        p_cb->op_sts |= BIP_OS_FILE;
      // Remembered beyond the put itself: a later status request is answered from it, and closing
      // the connection uses it to end the reference service.
      p_rs->ref_reqd = BIP_REF_RCVD;
      static const UINT8 tags[] = {BIP_APH_SERVICE_ID, 0};
      UINT8 *vals[1];
      if (p_rec != NULL && bip_read_app_params(p_pkt, tags, vals) == 1)
        memcpy(p_rec, vals[0], BIP_SERVICE_ID_LEN);
      break;
    }
    default:
      break;
  }
  if (final)
    p_cb->op_sts |= BIP_OS_PUT_FINAL;
  // An object meant for a file keeps its first packet, because that packet may hold body bytes and
  // the owner has not named a file yet. They are written after the owner's BIP_OP_CONTINUE and the
  // open call-in. For the other operations the machine frees the packet.
  if (p_cb->op_sts & BIP_OS_FILE) {
    bip_ch_free_pkt(p_cb);
    p_cb->o_pkt.p_pkt = p_pkt;
    p_data->obx.p_pkt = NULL;
  }
  bip_ch_report(p_cb, row.rp_evt, p_rec, BIP_SUCCESS);
  // The record is gone after the report, so the owner has to copy what it needs inside its
  // callback. If no buffer was available the owner was called with NULL.
  if (p_rec != NULL)
    GKI_freebuf(p_rec);
}

/* Sends a get answer built from the channel's object; an answer that ends the operation releases
 * the object, and a complete one is reported to the owner. */
static void bip_sr_send_obj_rsp(tBIP_CH_SRVR_CBLK *p_cb, tOBX_RSP_CODE rc, BT_HDR *p_send) {
  OBX_GetRsp(p_cb->o_hdl, rc, p_send);
  // With OBX_RSP_CONTINUE the object and b_op stay, and the peer's next get leads to
  // bip_sr_get_cont. Error codes end the operation without a final event.
  if (rc != OBX_RSP_CONTINUE) {
    bip_ch_free_obj(p_cb);
    p_cb->b_op = BIP_OP_NONE;
    if (rc == OBX_RSP_OK)
      bip_ch_report(p_cb, BIP_RP_GET_FINAL_EVT, NULL, BIP_SUCCESS);
  }
}

static void bip_sr_get_cont(tBIP_CH_SRVR_CBLK *p_cb) {
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->o_hdl, BIP_MTU);
  if (!bip_sr_new_body(p_cb, p_pkt)) {
    OBX_GetRsp(p_cb->o_hdl, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    bip_sr_clean_op(p_cb);
    return;
  }
  if (p_cb->op_sts & BIP_OS_FILE) {
    UINT16 room = p_cb->o_pkt.bytes_left;
    if (p_cb->b_op == BIP_OP_GET_PARTIAL && p_cb->p_obj != NULL) {
      tBIP_PART_INFO *p_pi = (tBIP_PART_INFO *)p_cb->p_obj;
      // Guards the unsigned subtraction: once everything has been sent the result is 0 and does
      // not wrap. With a part of 10000 bytes, 9000 sent and room for 4000, the read is cut to
      // 1000.
      UINT32 left = p_pi->evt.len > p_pi->len ? p_pi->evt.len - p_pi->len : 0;
      if (left < room)
        room = (UINT16)left;
      p_cb->o_pkt.bytes_left = room;
    }
    // Nothing is sent here; bip_sa_ci_read answers the peer when the bytes have arrived.
    bip_sr_read_file(p_cb, room);
    return;
  }
  tOBX_RSP_CODE rc;
  if (p_cb->p_obj == NULL) {
    bip_ch_free_pkt(p_cb);
    // A status request has no object to continue, so a repeated get simply asks the owner again.
    // The packet started above is freed first because bip_sa_get_rsp makes its own.
    if (p_cb->b_op == BIP_OP_GET_STATUS) {
      bip_ch_report(p_cb, BIP_RP_GET_STATUS_EVT, NULL, BIP_SUCCESS);
    } else {
      OBX_GetRsp(p_cb->o_hdl, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
      p_cb->b_op = BIP_OP_NONE;
    }
    return;
  }
  switch (p_cb->b_op) {
    case BIP_OP_GET_IMG_LIST:
      // NULL in place of a record tells the builder to go on from the state saved in p_obj. The
      // owner's original list is not needed again.
      rc = bip_bld_img_list(p_cb, NULL);
      break;
    case BIP_OP_GET_IMG_PROP:
      rc = bip_bld_img_props(p_cb, NULL);
      break;
    case BIP_OP_GET_CAP:
      rc = bip_bld_img_caps(p_cb, NULL);
      break;
    default:
      rc = OBX_RSP_FORBIDDEN;
      break;
  }
  // BIP_XML_ERROR is internal to this layer, so it is turned into a response code the peer can
  // understand.
  if (rc == BIP_XML_ERROR)
    rc = OBX_RSP_INTERNAL_SERVER_ERROR;
  BT_HDR *p_send = p_cb->o_pkt.p_pkt;
  // Takes the packet out of the channel before it is handed to OBX_GetRsp, so that a later
  // bip_ch_free_pkt cannot release it a second time.
  memset(&p_cb->o_pkt, 0, sizeof(p_cb->o_pkt));
  if (rc != OBX_RSP_CONTINUE && rc != OBX_RSP_OK) {
    GKI_freebuf(p_send);
    p_send = NULL;
  }
  bip_sr_send_obj_rsp(p_cb, rc, p_send);
}

static void bip_sr_get_req(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // A get during a running operation is the peer asking for the next packet, whatever headers it
  // carries.
  if (p_cb->b_op != BIP_OP_NONE) {
    bip_sr_get_cont(p_cb);
    return;
  }
  BT_HDR *p_pkt = p_data->obx.p_pkt;
  UINT8 *p_type = NULL;
  UINT16 tlen = 0;
  tBIP_OP op = BIP_OP_NONE;
  if (p_pkt != NULL && OBX_ReadTypeHdr(p_pkt, &p_type, &tlen) && p_type != NULL)
    op = bip_find_get_op(p_type, tlen);
  if (op == BIP_OP_NONE) {
    OBX_GetRsp(p_cb->o_hdl, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  const tBIP_GET_OP &row = bip_get_op_array[op - 1];
  // The same request can be a different event on each server channel, or none: BIP_NO_EVT means
  // that this role does not serve it, and the peer gets OBX_RSP_FORBIDDEN.
  UINT8 evt = bip_is_rp(p_cb) ? row.evt[BIP_ROLE_RP] : row.evt[BIP_ROLE_IS];
  if (!(p_cb->fns & row.fn) || evt == BIP_NO_EVT) {
    OBX_GetRsp(p_cb->o_hdl, OBX_RSP_FORBIDDEN, NULL);
    return;
  }
  p_cb->b_op = op;
  p_cb->op_sts &= BIP_OS_ABORT;
  UINT8 *p_rec = NULL;
  if (row.sr_evt_size != 0) {
    p_rec = (UINT8 *)GKI_getbuf(BIP_REC_BUF_SIZE);
    if (p_rec != NULL)
      memset(p_rec, 0, BIP_REC_BUF_SIZE);
  }
  static const UINT8 list_tags[] = {BIP_APH_NB_RET_HDL, BIP_APH_LIST_START_OFF,
                                    BIP_APH_LATEST_CAP_IMG, 0};
  static const UINT8 part_tags[] = {BIP_APH_PART_FILE_LEN, BIP_APH_PART_FILE_START, 0};
  UINT8 *vals[3];
  UINT8 *p_x = NULL;
  UINT16 xl = 0;
  switch (op) {
    case BIP_OP_GET_IMG_LIST:
      if (p_rec != NULL) {
        tBIP_LIST_REQ_EVT *p = (tBIP_LIST_REQ_EVT *)p_rec;
        // The values are used when all three parameters are present; otherwise the record keeps
        // the zeros from the memset. The multi-byte ones arrive most significant byte first.
        if (bip_read_app_params(p_pkt, list_tags, vals) == 3) {
          p->nb_ret_hdl = bip_be16(vals[0]);
          p->start_off = bip_be16(vals[1]);
          p->last_cap = vals[2][0];
        }
        if (OBX_ReadByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, &p_x, &xl, 0))
          bip_xp_parse_once(p_x, xl, BIP_XML_IMG_HDL_DESC, &p->hdl_desc, 0);
      }
      break;
    case BIP_OP_GET_IMG_PROP:
      if (p_rec != NULL)
        bip_read_img_hdl(p_pkt, p_rec);
      break;
    case BIP_OP_GET_IMG:
      p_cb->op_sts |= BIP_OS_FILE;
      if (p_rec != NULL) {
        tBIP_GET_IMG_REQ_EVT *p = (tBIP_GET_IMG_REQ_EVT *)p_rec;
        bip_read_img_hdl(p_pkt, p->img_hdl);
        if (OBX_ReadByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, &p_x, &xl, 0) && xl != 0) {
          // The descriptor shares the record's buffer and starts behind the request at the next
          // multiple of 8; a request of 20 bytes would put it at 24. It is freed together with the
          // request, and p_desc stays NULL when the peer sent no descriptor.
          p->p_desc = (tBIP_IMAGE_DESC *)(p_rec + ((sizeof(*p) + 7) & ~7u));
          bip_xp_parse_once(p_x, xl, BIP_XML_IMG_DESC, p->p_desc, 0);
        }
      }
      break;
    case BIP_OP_GET_THUMB:
      p_cb->op_sts |= BIP_OS_FILE;
      if (p_rec != NULL)
        bip_read_img_hdl(p_pkt, p_rec);
      break;
    case BIP_OP_GET_ATTACH:
      p_cb->op_sts |= BIP_OS_FILE;
      if (p_rec != NULL) {
        tBIP_GET_ATTACH_EVT *p = (tBIP_GET_ATTACH_EVT *)p_rec;
        bip_read_img_hdl(p_pkt, p->img_hdl);
        OBX_ReadUtf8NameHdr(p_pkt, p->name, BIP_OBJ_NAME_LEN);
      }
      break;
    case BIP_OP_GET_PARTIAL:
      p_cb->op_sts |= BIP_OS_FILE;
      if (p_rec != NULL) {
        tBIP_GET_PART_REQ_EVT *p = (tBIP_GET_PART_REQ_EVT *)p_rec;
        if (bip_read_app_params(p_pkt, part_tags, vals) == 2) {
          p->len = bip_be32(vals[0]);
          p->offset = bip_be32(vals[1]);
        }
        OBX_ReadUtf8NameHdr(p_pkt, p->iname, BIP_OBJ_NAME_LEN);
      }
      break;
    case BIP_OP_GET_MONITORING:
      p_cb->op_sts |= BIP_OS_FILE;
      break;
    default:
      break;
  }
  bip_ch_report(p_cb, evt, p_rec, BIP_SUCCESS);
  if (op == BIP_OP_GET_PARTIAL && p_rec != NULL) {
    /* the request stays as the operation's state; its sent count starts at 0 */
    bip_ch_free_obj(p_cb);
    ((tBIP_PART_INFO *)p_rec)->len = 0;
    // The buffer is not freed here, as it now counts the bytes sent. That is why bip_sa_get_rsp
    // does not take a p_obj as a sign of an earlier answer for this one operation.
    p_cb->p_obj = p_rec;
  } else if (p_rec != NULL) {
    GKI_freebuf(p_rec);
  }
}

static void bip_sr_abort_req(tBIP_CH_SRVR_CBLK *p_cb) {
  // The file callback may still be using the packet, so nothing can be released now. Only the
  // marker is set, and the next call-in passes through bip_sr_finish_abort, which cleans up and
  // answers the peer.
  if (p_cb->b_op != BIP_OP_NONE && (p_cb->op_sts & BIP_OS_CI)) {
    p_cb->b_op = BIP_OP_ABORT_PENDING;
    return;
  }
  /* whatever the operation held goes with it */
  bip_ch_free_pkt(p_cb);
  bip_ch_free_obj(p_cb);
  bip_sr_close_file(p_cb);
  bip_ch_free_name(p_cb);
  p_cb->b_op = BIP_OP_NONE;
  p_cb->op_sts &= BIP_OS_ABORT;
  OBX_AbortRsp(p_cb->o_hdl, OBX_RSP_OK, NULL);
  bip_ch_report(p_cb, BIP_RP_ABORT_EVT, NULL, BIP_SUCCESS);
}

static void bip_sr_disc_req(tBIP_CH_SRVR_CBLK *p_cb, tOBX_EVENT event) {
  /* a set-path has no meaning here and ends like a disconnect; the engine takes its OK as a
   * set-path answer */
  if (event == OBX_SETPATH_REQ_EVT)
    OBX_SetPathRsp(p_cb->o_hdl, OBX_RSP_OK, NULL);
  else
    OBX_DisconnectRsp(p_cb->o_hdl, OBX_RSP_OK, NULL);
  // The owner is told of a disconnect request on the responder channel alone. The close event
  // follows for both kinds of channel once the transport has gone.
  if (bip_is_rp(p_cb))
    bip_ch_report(p_cb, BIP_RP_DISC_EVT, NULL, BIP_SUCCESS);
  bip_sr_clean_op(p_cb);
}

static void bip_sa_obx_evt(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  switch (p_data->obx.event) {
    case OBX_PUT_REQ_EVT:
      bip_sr_put_req(p_cb, p_data);
      break;
    case OBX_GET_REQ_EVT:
      bip_sr_get_req(p_cb, p_data);
      break;
    case OBX_ABORT_REQ_EVT:
      bip_sr_abort_req(p_cb);
      break;
    case OBX_DISCONNECT_REQ_EVT:
    case OBX_SETPATH_REQ_EVT:
      bip_sr_disc_req(p_cb, p_data->obx.event);
      break;
    case OBX_TIMEOUT_EVT:
      // The timeout is merely passed on; the running operation and the connection stay as they
      // are.
      bip_ch_report(p_cb, BIP_RP_TIMEOUT_EVT, NULL, BIP_SUCCESS);
      break;
    default:
      break;
  }
}

static void bip_sa_get_rsp(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_OP op = p_data->api.op;
  void *p_args = p_data->api.args;
  /* an operation already answered (its file or object under way) takes no second answer */
  bool answered = p_cb->p_file != NULL || p_cb->fd != -1 || (p_cb->op_sts & BIP_OS_CI) ||
                  (p_cb->b_op != BIP_OP_GET_PARTIAL && p_cb->p_obj != NULL);
  // The owner must answer the request that is open, and just once. A wrong answer is reported back
  // to the owner and the peer hears nothing, so the correct one can still follow.
  if (op != p_cb->b_op || p_cb->b_op == BIP_OP_NONE || answered) {
    bip_ch_report(p_cb, BIP_RP_API_ERR_EVT, (void *)"Bad Get Op", BIP_ERROR);
    return;
  }
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->o_hdl, BIP_MTU);
  if (p_pkt == NULL) {
    OBX_GetRsp(p_cb->o_hdl, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    bip_sr_clean_op(p_cb);
    return;
  }
  bip_ch_free_pkt(p_cb);
  p_cb->o_pkt.p_pkt = p_pkt;
  tOBX_RSP_CODE rc = OBX_RSP_FORBIDDEN;
  bool file = false;
  const tBIP_GET_OBJ_RSP *p_obj_rsp = NULL;
  switch (op) {
    case BIP_OP_GET_CAP:
      bip_sr_new_body(p_cb, p_pkt);
      rc = bip_bld_img_caps(p_cb, (tBIP_IMAGING_CAPS *)p_args);
      break;
    case BIP_OP_GET_IMG_LIST: {
      tBIP_IMG_LIST_RSP *p = (tBIP_IMG_LIST_RSP *)p_args;
      // The count goes out most significant byte first: 0x0102 becomes 0x01, 0x02.
      UINT8 nb[2] = {(UINT8)(p->nb_ret_hdl >> 8), (UINT8)p->nb_ret_hdl};
      tOBX_TRIPLET t = {BIP_APH_NB_RET_HDL, 2, nb};
      OBX_AddAppParamHdr(p_pkt, &t, 1);
      // The parameter and descriptor headers come before the body, which is opened last and takes
      // the room that is left. If the descriptor fails, no body is started.
      rc = bip_bld_img_hdl_desc(p_pkt, &p->hdl_desc);
      if (rc == OBX_RSP_OK) {
        bip_sr_new_body(p_cb, p_pkt);
        rc = bip_bld_img_list(p_cb, p);
      }
      break;
    }
    case BIP_OP_GET_IMG_PROP: {
      tBIP_IMG_PROPS_RSP *p = (tBIP_IMG_PROPS_RSP *)p_args;
      if (p->rsp_code == OBX_RSP_OK) {
        bip_sr_new_body(p_cb, p_pkt);
        rc = bip_bld_img_props(p_cb, &p->prop);
      } else {
        rc = p->rsp_code;
      }
      break;
    }
    case BIP_OP_GET_IMG:
    case BIP_OP_GET_THUMB:
    case BIP_OP_GET_ATTACH:
    case BIP_OP_GET_PARTIAL:
    case BIP_OP_GET_MONITORING:
      p_obj_rsp = (const tBIP_GET_OBJ_RSP *)p_args;
      rc = p_obj_rsp->rsp;
      // For file operations the owner supplies a response code and a file name; the data itself is
      // fetched after the open call-in.
      file = true;
      break;
    case BIP_OP_GET_STATUS: {
      rc = *(UINT8 *)p_args;
      // A code of 0 leaves the answer to the reference state. While the request is only received
      // the peer is told to continue and will ask again; once it is BIP_REF_DISCD the answer is OK
      // and the state is used up; with no reference at all the precondition has failed.
      if (rc == 0) {
        tBIP_RSPDR_CBLK *p_rs = &bip_cb.rspdr[p_cb->ccb_hdl];
        if (p_rs->ref_reqd == BIP_REF_RCVD) {
          rc = OBX_RSP_CONTINUE;
        } else if (p_rs->ref_reqd == BIP_REF_DISCD) {
          rc = OBX_RSP_OK;
          p_rs->ref_reqd = BIP_REF_NULL;
        } else {
          rc = OBX_RSP_PRECONDITION_FAILED;
        }
      }
      break;
    }
    default:
      break;
  }
  if (rc == BIP_XML_ERROR) {
    bip_ch_free_pkt(p_cb);
    bip_ch_free_obj(p_cb);
    p_cb->b_op = BIP_OP_NONE;
    OBX_GetRsp(p_cb->o_hdl, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  // The packet stays in o_pkt while the file is being opened, since bip_sa_ci_open still has
  // headers to add. The kept name also marks the operation as answered.
  if (file && rc == OBX_RSP_OK && p_obj_rsp->obj[0] != 0 && bip_cb.p_open_cback != NULL) {
    p_cb->op_sts |= BIP_OS_CI | BIP_OS_FILE;
    bip_sr_keep_name(p_cb, p_obj_rsp->obj);
    bip_cb.p_open_cback(p_obj_rsp->obj, 0, 0, bip_fs_event(p_cb->sme_mask, BIP_CI_OPEN_EVT),
                        p_cb->app_id);
    return;
  }
  if (file) {
    /* no file to send: the code alone */
    bip_ch_free_pkt(p_cb);
    bip_ch_free_obj(p_cb);
    p_cb->b_op = BIP_OP_NONE;
    // An OK without a usable file name would promise an object that cannot be sent, so it becomes
    // OBX_RSP_NOT_FOUND. Other codes from the owner pass unchanged.
    OBX_GetRsp(p_cb->o_hdl, rc == OBX_RSP_OK ? OBX_RSP_NOT_FOUND : rc, NULL);
    return;
  }
  BT_HDR *p_send = p_cb->o_pkt.p_pkt;
  memset(&p_cb->o_pkt, 0, sizeof(p_cb->o_pkt));
  bip_sr_send_obj_rsp(p_cb, rc, p_send);
}

static void bip_sa_put_rsp(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_OP op = p_data->api.op;
  // Puts take two answers from the owner. BIP_OP_CONTINUE comes first and names the file for the
  // object; the operation's own code comes at the end with the result for the peer.
  if (op == BIP_OP_CONTINUE) {
    if (p_cb->b_op == BIP_OP_NONE)
      return;
    const UINT8 *p_name = (const UINT8 *)p_data->api.args;
    if (p_cb->op_sts & BIP_OS_FILE) {
      if (p_name == NULL || p_name[0] == 0 || bip_cb.p_open_cback == NULL) {
        /* the object has nowhere to go */
        bip_sr_clean_op(p_cb);
        OBX_PutRsp(p_cb->o_hdl, OBX_RSP_FORBIDDEN, NULL);
        return;
      }
      bip_sr_keep_name(p_cb, p_name);
      p_cb->op_sts |= BIP_OS_CI;
      bip_cb.p_open_cback(p_name, 0x1101, 0, bip_fs_event(p_cb->sme_mask, BIP_CI_OPEN_EVT),
                          p_cb->app_id);
      return;
    }
    // No file belongs to this operation, so there is nothing to write: the step is complete and
    // the peer either gets a continue or, after the final packet, the owner gets the final event.
    bip_sr_put_step_done(p_cb);
    return;
  }
  if (op != p_cb->b_op || p_cb->b_op == BIP_OP_NONE || p_data->api.args == NULL) {
    bip_ch_report(p_cb, BIP_RP_API_ERR_EVT, (void *)"Bad Put Op", BIP_ERROR);
    return;
  }
  // An owner that refuses a put straight away, without BIP_OP_CONTINUE, leaves the first packet
  // waiting here.
  bip_ch_free_pkt(p_cb);
  // These two answers return an image handle to the peer in a header, so their arguments are a
  // record. For the rest the arguments are just one response code.
  if (op == BIP_OP_PUT_IMAGE || op == BIP_OP_REMOTE_DISP) {
    tBIP_PUT_IMAGE_RSP *p = (tBIP_PUT_IMAGE_RSP *)p_data->api.args;
    BT_HDR *p_pkt = OBX_HdrInit(p_cb->o_hdl, BIP_MTU);
    if (p_pkt != NULL)
      bip_add_img_hdl(p_pkt, p->img_hdl);
    OBX_PutRsp(p_cb->o_hdl, p->rsp_code, p_pkt);
  } else {
    OBX_PutRsp(p_cb->o_hdl, *(UINT8 *)p_data->api.args, NULL);
  }
  p_cb->b_op = BIP_OP_NONE;
  p_cb->op_sts &= BIP_OS_ABORT;
}

static void bip_sr_get_done(tBIP_CH_SRVR_CBLK *p_cb, UINT16 bytes);

static void bip_sa_ci_open(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tGOEP_FD fd = p_data->open.fd;
  // The operation ended while the file was being opened. Nobody will use the descriptor, so it is
  // closed at once.
  if (p_cb->b_op == BIP_OP_NONE) {
    if (fd != -1 && bip_cb.p_close_cback != NULL)
      bip_cb.p_close_cback(fd, p_cb->app_id);
    return;
  }
  p_cb->fd = p_data->open.status == GOEP_OK ? fd : -1;
  // A failed status can still come with a descriptor. It was not stored in the channel, so this is
  // the place to close it.
  if (p_cb->fd == -1 && fd != -1 && bip_cb.p_close_cback != NULL)
    bip_cb.p_close_cback(fd, p_cb->app_id);
  if (p_cb->b_op == BIP_OP_ABORT_PENDING) {
    bip_sr_finish_abort(p_cb);
    return;
  }
  // Put operations are numbered from BIP_OP_PUT_FIRST upwards. The result is saved because b_op is
  // cleared before the error answer below has to choose between put and get. The abort marker has
  // been handled above and cannot be mistaken for a put.
  bool put = p_cb->b_op >= BIP_OP_PUT_FIRST;
  if (p_cb->fd == -1) {
    BIP_TRACE_ERROR("Can not open the file.");
    bip_ch_report(p_cb, BIP_RP_API_ERR_EVT, (void *)"Can not open the file", BIP_ERROR);
    /* the peer still waits for its answer */
    bip_ch_free_pkt(p_cb);
    bip_ch_free_obj(p_cb);
    bip_ch_free_name(p_cb);
    p_cb->b_op = BIP_OP_NONE;
    p_cb->op_sts &= BIP_OS_ABORT;
    if (put)
      OBX_PutRsp(p_cb->o_hdl, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    else
      OBX_GetRsp(p_cb->o_hdl, OBX_RSP_NOT_FOUND, NULL);
    return;
  }
  if (put) {
    bip_sr_write_body(p_cb);
    return;
  }
  BT_HDR *p_pkt = p_cb->o_pkt.p_pkt;
  UINT32 size = p_data->open.file_size;
  UINT16 limit = 0xFFFF;
  // A size of 0xFFFFFFFF is treated as unknown, and then no length header is sent.
  if (p_cb->b_op == BIP_OP_GET_IMG && size != 0xFFFFFFFF) {
    OBX_AddLengthHdr(p_pkt, size);
  } else if (p_cb->b_op == BIP_OP_GET_PARTIAL && p_cb->p_obj != NULL) {
    tBIP_PART_INFO *p_pi = (tBIP_PART_INFO *)p_cb->p_obj;
    UINT32 part = p_pi->evt.len;
    UINT8 end = 1;
    if (size == 0xFFFFFFFF) {
      end = 0;
    } else if (size > p_pi->evt.offset) {
      // The part is cut to what the file holds behind the offset. In a file of 10000 bytes at
      // offset 8000, a request for 5000 gives 2000 with the end flag 1, and a request for 1000
      // stays 1000 with the end flag 0.
      part = size - p_pi->evt.offset;
      if (p_pi->evt.len < part) {
        part = p_pi->evt.len;
        end = 0;
      }
    }
    // From now on this is the length at which the transfer ends: bip_sr_get_cont sizes its reads
    // by it and bip_sa_ci_read compares the sent count with it.
    p_pi->evt.len = part;
    OBX_AddLengthHdr(p_pkt, part);
    UINT8 total[4] = {(UINT8)(size >> 24), (UINT8)(size >> 16), (UINT8)(size >> 8), (UINT8)size};
    tOBX_TRIPLET t[2] = {{BIP_APH_TOTAL_FILE_SIZE, 4, total}, {BIP_APH_END_FLAG, 1, &end}};
    OBX_AddAppParamHdr(p_pkt, t, 2);
    /* An offset at or past the end of the file, or beyond what a seek can reach, has no bytes
     * to send: nothing is read, so no bytes from elsewhere in the file go out. */
    if ((size != 0xFFFFFFFF && p_pi->evt.offset >= size) || p_pi->evt.offset > 0x7FFFFFFF)
      part = 0;
    else if (p_pi->evt.offset != 0 && bip_cb.p_seek_cback != NULL)
      bip_cb.p_seek_cback(p_cb->fd, (INT32)p_pi->evt.offset, 0, p_cb->app_id);
    // The limit applies to the first read. A part of 2000 bytes lowers it to 2000, while one of
    // 70000 leaves 0xFFFF, and the packet's own room then decides.
    if (part < limit)
      limit = (UINT16)part;
  }
  bip_sr_new_body(p_cb, p_pkt);
  if (limit == 0) {
    /* A part of no bytes: the answer ends here, nothing is read. */
    bip_sr_get_done(p_cb, 0);
    return;
  }
  if (p_cb->o_pkt.bytes_left > limit)
    p_cb->o_pkt.bytes_left = limit;
  bip_sr_read_file(p_cb, p_cb->o_pkt.bytes_left);
}

static void bip_sr_get_done(tBIP_CH_SRVR_CBLK *p_cb, UINT16 bytes) {
  // TRUE closes the body as the object's last piece. The operation's state is cleared before the
  // answer goes out, so the next get from the peer starts a new operation.
  OBX_AddBodyEnd(p_cb->o_pkt.p_pkt, p_cb->o_pkt.p_start, bytes, TRUE);
  BT_HDR *p_send = p_cb->o_pkt.p_pkt;
  memset(&p_cb->o_pkt, 0, sizeof(p_cb->o_pkt));
  bip_sr_close_file(p_cb);
  bip_ch_free_obj(p_cb);
  bip_ch_free_name(p_cb);
  p_cb->b_op = BIP_OP_NONE;
  p_cb->op_sts &= BIP_OS_ABORT;
  OBX_GetRsp(p_cb->o_hdl, OBX_RSP_OK, p_send);
  bip_ch_report(p_cb, BIP_RP_GET_FINAL_EVT, NULL, BIP_SUCCESS);
}

static void bip_sa_ci_read(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  if (p_cb->b_op == BIP_OP_NONE)
    return;
  if (p_cb->b_op == BIP_OP_ABORT_PENDING) {
    bip_sr_finish_abort(p_cb);
    return;
  }
  if (p_cb->o_pkt.p_pkt == NULL)
    return;
  UINT16 n = p_data->read.bytes_read;
  // A count larger than the requested size is cut, since the body may not extend past the room
  // reserved in the packet.
  if (n > p_cb->o_pkt.bytes_left)
    n = p_cb->o_pkt.bytes_left;
  tGOEP_STATUS st = p_data->read.status;
  if (st != GOEP_OK && st != GOEP_EOF) {
    bip_ch_free_pkt(p_cb);
    bip_sr_close_file(p_cb);
    bip_ch_free_obj(p_cb);
    bip_ch_free_name(p_cb);
    p_cb->b_op = BIP_OP_NONE;
    p_cb->op_sts &= BIP_OS_ABORT;
    OBX_GetRsp(p_cb->o_hdl, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    bip_ch_report(p_cb, BIP_RP_GET_FINAL_EVT, NULL, BIP_ERROR);
    return;
  }
  // At the end of the file the bytes just read are the last ones; 0 is possible and gives an empty
  // end of body.
  if (st == GOEP_EOF) {
    bip_sr_get_done(p_cb, n);
    return;
  }
  if (p_cb->b_op == BIP_OP_GET_PARTIAL && p_cb->p_obj != NULL) {
    tBIP_PART_INFO *p_pi = (tBIP_PART_INFO *)p_cb->p_obj;
    // A part usually ends before its file does, so the count decides. For a part of 2000 bytes, a
    // first read of 1500 is sent with a continue; the next is limited to 500, the count reaches
    // 2000 and the answer ends.
    p_pi->len += n;
    if (p_pi->len >= p_pi->evt.len) {
      bip_sr_get_done(p_cb, n);
      return;
    }
  }
  // FALSE leaves the object unfinished. The file stays open, and the peer's next get brings the
  // following read through bip_sr_get_cont.
  OBX_AddBodyEnd(p_cb->o_pkt.p_pkt, p_cb->o_pkt.p_start, n, FALSE);
  BT_HDR *p_send = p_cb->o_pkt.p_pkt;
  memset(&p_cb->o_pkt, 0, sizeof(p_cb->o_pkt));
  OBX_GetRsp(p_cb->o_hdl, OBX_RSP_CONTINUE, p_send);
}

static void bip_sa_ci_write(tBIP_CH_SRVR_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // The write has finished, so the packet its bytes came from can go, whatever became of the
  // operation in the meantime.
  bip_ch_free_pkt(p_cb);
  if (p_cb->b_op == BIP_OP_NONE)
    return;
  if (p_cb->b_op == BIP_OP_ABORT_PENDING) {
    bip_sr_finish_abort(p_cb);
    return;
  }
  if (p_data->write.status != GOEP_OK) {
    /* the object cannot be stored: the peer is told, not asked for more */
    bip_sr_close_file(p_cb);
    bip_ch_free_name(p_cb);
    p_cb->b_op = BIP_OP_NONE;
    p_cb->op_sts &= BIP_OS_ABORT;
    OBX_PutRsp(p_cb->o_hdl, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  bip_sr_put_step_done(p_cb);
}

/* ---- machine ---- */

typedef void (*tBIP_SR_ACT)(tBIP_CH_SRVR_CBLK *, tBIP_EVT_MSG *);
// Indexed by the action values, in the order of the enum above.
static const tBIP_SR_ACT bip_sr_act_tbl[] = {
    bip_sa_connect,  bip_sa_pswd_evt,  bip_sa_close,    bip_sa_disable,     bip_sa_obx_evt,
    bip_sa_stop,     bip_sa_conn_auth, bip_sa_pswd_rsp, bip_sa_ci_open,     bip_sa_ci_read,
    bip_sa_ci_write, bip_sa_get_rsp,   bip_sa_put_rsp,  bip_sa_close_compl, bip_sa_ci_compl,
};

// One-letter names keep the table below readable and are undefined right after it. To read it: a
// transport close is command 6, so in BIP_SS_CONN (3) the cell is [5][2], which runs BIP_SA_CLOSE
// and moves to BIP_SS_CLOSING. Commands above 13 have no row, and bip_sr_sm_execute drops them.
#define I BIP_SA_IGNORE
#define L BIP_SS_LISTEN
#define W BIP_SS_W4_CONN
#define C BIP_SS_CONN
#define X BIP_SS_CLOSING
/* [command - 1][state - 1] = {action, next state} */
static const UINT8 bip_sr_st_tbl[13][4][2] = {
    /* CI_OPEN */ {{I, L}, {I, W}, {BIP_SA_CI_OPEN, C}, {BIP_SA_CI_COMPL, L}},
    /* CI_READ */ {{I, L}, {I, W}, {BIP_SA_CI_READ, C}, {BIP_SA_CLOSE_COMPL, L}},
    /* CI_WRITE */ {{I, L}, {I, W}, {BIP_SA_CI_WRITE, C}, {BIP_SA_CLOSE_COMPL, L}},
    /* OBX_CONN */ {{BIP_SA_CONNECT, C}, {BIP_SA_CONN_AUTH, C}, {I, C}, {I, X}},
    /* OBX_PSWD */ {{BIP_SA_PSWD_EVT, W}, {I, W}, {I, C}, {I, X}},
    /* OBX_CLOSE */ {{BIP_SA_CLOSE, L}, {BIP_SA_CLOSE, L}, {BIP_SA_CLOSE, X}, {BIP_SA_CLOSE, X}},
    /* OBX_EVT */ {{I, L}, {I, W}, {BIP_SA_OBX_EVT, C}, {I, X}},
    /* CLOSE_CMPL */ {{I, L}, {I, W}, {I, C}, {BIP_SA_CLOSE_COMPL, L}},
    /* API_START */ {{I, L}, {I, W}, {I, C}, {I, X}},
    /* API_STOP */ {{BIP_SA_DISABLE, L}, {BIP_SA_DISABLE, L}, {BIP_SA_STOP, X}, {I, X}},
    /* API_AUTH */ {{I, L}, {BIP_SA_PSWD_RSP, W}, {I, C}, {I, X}},
    /* API_GET */ {{I, L}, {I, W}, {BIP_SA_GET_RSP, C}, {I, X}},
    /* API_PUT */ {{I, L}, {I, W}, {BIP_SA_PUT_RSP, C}, {I, X}},
};
#undef I
#undef L
#undef W
#undef C
#undef X

void bip_sr_sm_execute(tBIP_CH_SRVR_CBLK *p_cb, UINT8 event, tBIP_EVT_MSG *p_data) {
  // Just these four commands bring an OBEX packet in the message. For other commands the same
  // memory holds different fields and must not be read as a packet.
  bool obx = event >= BIP_OBX_CONN_EVT && event <= BIP_OBX_EVT_EVT;
  BIP_TRACE_EVENT("bip_sr_sm_execute handle:%d, event: 0x%x.%s, state: %s", p_cb->b_hdl, event,
                  bip_evt_name(event), bip_sr_state_name(p_cb->state));
  // An unstarted channel or an unknown command has no cell in the table. What the message carries
  // is still released: the packet of an OBEX event, or the descriptor of a file that was opened
  // after the channel had stopped.
  if (p_cb->state == BIP_SS_NULL || p_cb->state > BIP_SS_CLOSING || event < 1 || event > 13) {
    if (obx && p_data->obx.p_pkt != NULL) {
      GKI_freebuf(p_data->obx.p_pkt);
      p_data->obx.p_pkt = NULL;
    }
    if (event >= BIP_CI_OPEN_EVT && event <= BIP_CI_WRITE_EVT && event != BIP_CI_OPEN_EVT)
      return;
    if (event == BIP_CI_OPEN_EVT && p_data->open.fd != -1 && bip_cb.p_close_cback != NULL)
      bip_cb.p_close_cback(p_data->open.fd, p_cb->app_id);
    return;
  }
  if (event >= BIP_CI_OPEN_EVT && event <= BIP_CI_WRITE_EVT)
    p_cb->op_sts &= ~BIP_OS_CI;
  const UINT8 *cell = bip_sr_st_tbl[event - 1][p_cb->state - 1];
  // The new state is stored before the action because actions depend on it: bip_sa_close and
  // bip_sa_close_compl call this function again, and bip_sa_disable replaces the state with
  // BIP_SS_NULL.
  p_cb->state = cell[1];
  BIP_TRACE_EVENT("new state: %s, action: %d, event_ind:%d", bip_sr_state_name(p_cb->state),
                  cell[0], event - 1);
  if (cell[0] != BIP_SA_IGNORE)
    bip_sr_act_tbl[cell[0]](p_cb, p_data);
  // Frees a packet that the action did not take over. Actions that keep it have set the pointer to
  // NULL.
  if (obx && p_data->obx.p_pkt != NULL) {
    GKI_freebuf(p_data->obx.p_pkt);
    p_data->obx.p_pkt = NULL;
  }
}
