/* The client channels of the imaging layer: the initiator (handle 4, connects to a peer's
 * imaging responder) and the responder's secondary client (handle 6, connects back to an
 * initiator's referenced or archived objects). It finds the peer's service by SDP unless a
 * channel or PSM is given, connects with the service's target, sends the owner's requests,
 * moves object data between files and packets and parses the XML objects of responses. */
#include <string.h>

#include "stack/bip/bip_int.h"
#include "stack/btm/btm_api.h"
#include "stack/l2cap/l2c_api.h"

/* The initiator's security records have an id of their own: the responder's stop (the
 * cover-art server's disable) clears every record of the responder's id (25), and must not take
 * an initiator's connection's with it. */
#define BIP_SEC_SERVICE_IP 47
#define BIP_SEC_SERVICE_RS 26
#define BIP_RFCOMM_PSM 3
#define BIP_RFCOMM_PROTO 3
#define BIP_UUID_PROTOCOL_RFCOMM 0x0003

/* States. */
#define BIP_CS_NULL 0
// The transition table's second index is the state minus one, so CS_IDLE uses column 0 and
// CS_CLOSING column 3. CS_NULL has no column: bip_cl_sm_execute refuses it before the lookup.
#define BIP_CS_IDLE 1
#define BIP_CS_W4_CONN 2
#define BIP_CS_CONN 3
#define BIP_CS_CLOSING 4

/* Actions. */
enum {
  // The values index bip_cl_act_tbl, so both lists must keep the same order. BIP_CA_IGNORE has no
  // entry there and must stay last.
  BIP_CA_INIT_SDP,
  BIP_CA_START_CLIENT,
  BIP_CA_STOP_CLIENT,
  BIP_CA_SEND_AUTHRSP,
  BIP_CA_OBX_CONN_RSP,
  BIP_CA_OBX_PASSWORD,
  BIP_CA_CLOSE,
  BIP_CA_ABORT,
  BIP_CA_SEND_ABORT,
  BIP_CA_GET,
  BIP_CA_PUT,
  BIP_CA_CI_WRITE,
  BIP_CA_CI_READ,
  BIP_CA_CI_OPEN,
  BIP_CA_OBX_RSP,
  BIP_CA_CLOSE_COMPL,
  BIP_CA_CI_COMPL,
  BIP_CA_IGNORE
};

/* Events both client roles share. */
#define BIP_CE_START 0
// These codes go to the owner's callback; they are separate from the numbers that drive the state
// machine.
#define BIP_CE_CON 1
#define BIP_CE_AUTH 2
#define BIP_CE_API_ERR 3
#define BIP_CE_CLOSE 4
#define BIP_CE_TIMEOUT 5
#define BIP_CE_SDP_RESULT 6
#define BIP_CE_ABORT_RSP 7
#define BIP_CE_PUT_RSP 8
#define BIP_CE_GET_FINAL 9
#define BIP_CE_DISC 17

static const char *bip_cl_state_name(UINT8 st) {
  switch (st) {
    case BIP_CS_NULL:
      return "CS_NULL";
    case BIP_CS_IDLE:
      return "CS_IDLE";
    case BIP_CS_W4_CONN:
      return "CS_W4_CONN";
    case BIP_CS_CONN:
      return "CS_CONN";
    case BIP_CS_CLOSING:
      return "CS_CLOSING";
    default:
      return "BAD BIP CS!";
  }
}

// The role sits in the upper bits of sme_mask, which bip_cl_reset carries over, so it can still be
// read after a channel has been released.
static UINT8 bip_cl_role(const tBIP_CH_CLNT_CBLK *p_cb) {
  return (UINT8)(p_cb->sme_mask >> BIP_ROLE_SHIFT);
}

// Packs the instance above the low four bits, so that file callbacks can tell the channels apart:
// app_id 2 on instance 1 gives 0x12. An app_id of 16 or more would run into the instance bits.
static UINT8 bip_cl_app_id(const tBIP_CH_CLNT_CBLK *p_cb) {
  return (UINT8)(p_cb->app_id | (p_cb->ccb_hdl << 4));
}

static void bip_cl_close_file(tBIP_CH_CLNT_CBLK *p_cb) {
  bip_ch_close_file(p_cb, bip_cl_app_id(p_cb));
}

/* Ends the running operation: everything it held goes. */
static void bip_cl_end_op(tBIP_CH_CLNT_CBLK *p_cb) {
  bip_ch_free_pkt(p_cb);
  bip_ch_free_obj(p_cb);
  bip_cl_close_file(p_cb);
  bip_ch_free_name(p_cb);
  // With b_op at BIP_OP_NONE, a late file or OBEX answer to this operation is recognised as stale
  // by the handlers and not acted on.
  p_cb->b_op = BIP_OP_NONE;
  p_cb->op_sts = 0;
}

// Returns the block to its unused state; the zeroed state field is CS_NULL, which is what lets the
// channel be started again. The operation must be ended first, because the memset wipes the
// pointers and the descriptor that have to be released.
static void bip_cl_reset(tBIP_CH_CLNT_CBLK *p_cb) {
  bip_cl_end_op(p_cb);
  UINT16 sme = p_cb->sme_mask;
  tBIP_CCB_HANDLE inst = p_cb->ccb_hdl;
  memset(p_cb, 0, sizeof(*p_cb));
  // Minus one marks "no file" throughout; the zero left by memset would pass for an open
  // descriptor.
  p_cb->fd = -1;
  // The role and the instance belong to the block itself, not to a connection, and must outlive
  // it.
  p_cb->sme_mask = sme;
  p_cb->ccb_hdl = inst;
}

/* Resets the channel and tells its owner, whose callback the reset clears. */
static void bip_cl_fail(tBIP_CH_CLNT_CBLK *p_cb, UINT8 evt, const char *text, tBIP_STATUS st) {
  tBIP_APP_CBACK *p_cback = p_cb->p_cback;
  tBIP_CCB_HANDLE inst = p_cb->ccb_hdl;
  // The reset comes before the callback, so the owner already finds the channel in CS_NULL and may
  // start it again from inside the call.
  bip_cl_reset(p_cb);
  if (p_cback != NULL)
    p_cback(inst, evt, (void *)text, st);
}

static void bip_cl_keep_name(tBIP_CH_CLNT_CBLK *p_cb, const UINT8 *p_name) {
  bip_ch_keep_name(p_cb, p_name, BIP_OBJ_NAME_LEN - 1);
}

// Runs the machine at once, nested in the current action. The outer event's next state is already
// stored by then, so the nested event is looked up from that state. The channel may have been
// reset when this returns.
static void bip_cl_feed(tBIP_CH_CLNT_CBLK *p_cb, UINT8 cmd, tBIP_EVT_MSG *p_data) {
  bip_cl_sm_execute(p_cb, cmd, p_data);
}

static void bip_cl_feed_stop(tBIP_CH_CLNT_CBLK *p_cb) {
  tBIP_EVT_MSG m;
  memset(&m, 0, sizeof(m));
  bip_cl_feed(p_cb, BIP_API_STOP_EVT, &m);
}

/* ---- start ---- */

static void bip_cl_feed_sdp(tBIP_CH_CLNT_CBLK *p_cb, UINT8 scn, UINT16 psm) {
  tBIP_EVT_MSG m;
  memset(&m, 0, sizeof(m));
  m.sdp.sdp_uuid = 0x111B;
  m.sdp.u.rp.scn = scn;
  m.sdp.u.rp.psm = psm;
  bip_cl_feed(p_cb, BIP_SDP_RESULT_CMD, &m);
}

void bip_ip_start(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_START_IR_MSG *p_st = (tBIP_START_IR_MSG *)p_data->api.args;
  if (p_st == NULL)
    return;
  // The refusal goes to the callback in the request, not to the one stored in the channel, which
  // belongs to the owner already using it.
  if (p_cb->state != BIP_CS_NULL) {
    if (p_st->p_cback != NULL)
      p_st->p_cback(p_cb->ccb_hdl, BIP_CE_START, NULL, BIP_ALREADY_STARTED);
    return;
  }
  if (p_st->service < BIP_SERVICE_PUSH || p_st->service > BIP_SERVICE_DISPLAY) {
    if (p_st->p_cback != NULL)
      p_st->p_cback(p_cb->ccb_hdl, BIP_CE_START, NULL, BIP_INVALID_PARAM);
    return;
  }
  p_cb->b_hdl = BIP_IP_HANDLE;
  p_cb->state = BIP_CS_IDLE;
  bdcpy(p_cb->peer_addr, p_st->bd_addr);
  p_cb->sec_level = p_st->sec_level;
  p_cb->p_cback = p_st->p_cback;
  p_cb->app_id = p_st->app_id;
  // The owner learns its handle before any search or connection begins. It may stop the channel
  // from within this call, hence the state check that follows.
  bip_ch_report(p_cb, BIP_CE_START, &p_cb->b_hdl, BIP_SUCCESS);
  if (p_cb->state == BIP_CS_NULL)
    return; /* stopped from inside the callback */
  if (p_st->scn != 0 || p_st->psm != 0) {
    /* the peer's channel is known: no search */
    p_cb->service = p_st->service;
    // No service record will be read on this path, so the functions allowed for the service are
    // assumed to be supported. With fns left at 0, every get and put would be refused.
    p_cb->fns = bip_ir_max_funcs[p_st->service - 1];
    // A given RFCOMM channel wins over a PSM: scn 5 with psm 0x1001 is passed on as scn 5 and psm
    // 0.
    bip_cl_feed_sdp(p_cb, p_st->scn, p_st->scn != 0 ? 0 : p_st->psm);
    return;
  }
  tBIP_EVT_MSG m;
  memset(&m, 0, sizeof(m));
  // The service travels in the message and is not stored yet: bip_ca_init_sdp demands that the
  // channel's own service is still BIP_SERVICE_NONE, and sets it once the search is running.
  m.api.op = p_st->service;
  bip_cl_feed(p_cb, BIP_API_START_EVT, &m);
}

void bip_rs_start(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_CON_REF_INT_MSG *p_st = (tBIP_CON_REF_INT_MSG *)p_data->api.args;
  if (p_st == NULL)
    return;
  if (p_cb->state != BIP_CS_NULL) {
    if (p_st->ref.p_cback != NULL)
      p_st->ref.p_cback(p_cb->ccb_hdl, BIP_CE_START, NULL, BIP_ALREADY_STARTED);
    return;
  }
  if (p_st->ref.service != BIP_SERVICE_REF_OBJ && p_st->ref.service != BIP_SERVICE_ARCH_OBJ) {
    if (p_st->ref.p_cback != NULL)
      p_st->ref.p_cback(p_cb->ccb_hdl, BIP_CE_START, NULL, BIP_INVALID_PARAM);
    return;
  }
  p_cb->b_hdl = BIP_RS_HANDLE;
  p_cb->state = BIP_CS_IDLE;
  // Kept for bip_sdp_cback, which accepts only the peer's record that carries this same service
  // id.
  memcpy(bip_cb.rspdr[p_cb->ccb_hdl].service_id, p_st->ref.service_id, BIP_SERVICE_ID_LEN);
  bdcpy(p_cb->peer_addr, p_st->bd_addr);
  p_cb->sec_level = p_st->ref.sec_level;
  p_cb->p_cback = p_st->ref.p_cback;
  p_cb->app_id = p_st->ref.app_id;
  bip_ch_report(p_cb, BIP_CE_START, &p_cb->b_hdl, BIP_SUCCESS);
  if (p_cb->state == BIP_CS_NULL)
    return;
  tBIP_EVT_MSG m;
  memset(&m, 0, sizeof(m));
  m.api.op = p_st->ref.service;
  bip_cl_feed(p_cb, BIP_API_START_EVT, &m);
}

/* ---- service discovery ---- */

static void bip_sdp_cback1(UINT16 status) {
  bip_sdp_cback(0, status);
}

static void bip_sdp_cback2(UINT16 status) {
  bip_sdp_cback(1, status);
}

static tSDP_DISC_CMPL_CB *const bip_sdp_cbacks[BIP_NUM_INSTANCES] = {bip_sdp_cback1,
                                                                     bip_sdp_cback2};

static void bip_ca_init_sdp(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_SERVICE svc = p_data->api.op;
  // One search runs at a time for all channels of both roles: a non-zero bip_cb.uuid16 marks it as
  // taken. A second start meanwhile fails with "SDP DB busy" and its channel is reset.
  bool ok = bip_cb.uuid16 == 0 && p_cb->service == BIP_SERVICE_NONE && svc != BIP_SERVICE_NONE;
  UINT16 cls = svc == BIP_SERVICE_REF_OBJ ? 0x111D : svc == BIP_SERVICE_ARCH_OBJ ? 0x111C : 0x111B;
  tSDP_DISCOVERY_DB *p_db = NULL;
  if (ok) {
    p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(BIP_REC_BUF_SIZE);
    ok = p_db != NULL;
  }
  if (ok) {
    tBT_UUID uuid;
    memset(&uuid, 0, sizeof(uuid));
    uuid.len = LEN_UUID_16;
    uuid.uu.uuid16 = cls;
    // Every attribute that bip_sdp_cback reads must be requested here, or it will be missing from
    // the record. The six common ones grow to nine for 0x111B, which fills the array exactly, and
    // to seven for the object services.
    UINT16 attrs[9] = {0x0001, 0x0004, 0x0100, 0x0009, 0x0312, 0x0200};
    UINT16 n = 6;
    if (cls == 0x111B) {
      attrs[n++] = 0x0310;
      attrs[n++] = 0x0311;
      attrs[n++] = 0x0313;
    } else {
      attrs[n++] = 0x0003;
    }
    ok = SDP_InitDiscoveryDb(p_db, BIP_REC_BUF_SIZE, 1, &uuid, n, attrs) &&
         SDP_ServiceSearchAttributeRequest(p_cb->peer_addr, p_db, bip_sdp_cbacks[p_cb->ccb_hdl]);
  }
  // Nothing has been published in bip_cb at this point, so the database is freed here and a search
  // running for another channel is left untouched.
  if (!ok) {
    if (p_db != NULL)
      GKI_freebuf(p_db);
    bip_cl_fail(p_cb, BIP_CE_API_ERR, "SDP DB busy", BIP_RESOURCES);
    return;
  }
  // From here bip_cb owns the database until bip_sdp_cback takes it over and frees it.
  bip_cb.p_db = p_db;
  bip_cb.uuid16 = cls;
  p_cb->service = svc;
}

static bool bip_sdp_uint(tSDP_DISC_REC *p_rec, UINT16 id, UINT8 len, UINT32 *p_v) {
  return sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, id), len, p_v);
}

// Picks the first record of the searched class that can be reached and fits the service, reports
// it and starts the connection. If no record passes, the channel is reset and its owner told.
void bip_sdp_cback(tBIP_CCB_HANDLE inst, UINT16 status) {
  UINT16 cls = bip_cb.uuid16;
  tSDP_DISCOVERY_DB *p_db = bip_cb.p_db;
  // The search slot is released before any owner is called, so a callback further down can already
  // start another search.
  bip_cb.uuid16 = 0;
  bip_cb.p_db = NULL;
  if (inst >= BIP_NUM_INSTANCES || p_db == NULL) {
    if (p_db != NULL)
      GKI_freebuf(p_db);
    return;
  }
  // The class is the only trace of who asked: 0x111B is searched by the initiator, the other two
  // classes by the responder's secondary client.
  tBIP_CH_CLNT_CBLK *p_cb = cls == 0x111B ? &bip_cb.initr[inst].cl_cb : &bip_cb.rspdr[inst].cl_cb;
  // The channel was stopped while the search ran; only the database is left to release.
  if (p_cb->p_cback == NULL || p_cb->state == BIP_CS_NULL) {
    GKI_freebuf(p_db);
    return;
  }
  tBIP_EVT_MSG m;
  memset(&m, 0, sizeof(m));
  tBIP_SDP_RESULT_EVT *p_res = &m.sdp;
  bool found = false;
  if (status == 0 && p_cb->service >= 1 && p_cb->service < BIP_MAX_SERVICE) {
    for (tSDP_DISC_REC *p_rec = SDP_FindServiceInDb(p_db, cls, NULL); p_rec != NULL && !found;
         p_rec = SDP_FindServiceInDb(p_db, cls, p_rec)) {
      // Stands for a record that names no profile version, which is then treated as version 1.0
      // and reached over RFCOMM.
      UINT16 version = 0x0100;
      SDP_FindProfileVersionInRec(p_rec, 0x111A, &version);
      UINT32 v = 0;
      UINT8 scn = 0;
      UINT16 psm = 0;
      // Versions above 1.1 are reached over L2CAP: 0x0102 needs a PSM, 0x0101 an RFCOMM channel. A
      // newer record without a usable PSM is passed over and does not fall back to RFCOMM.
      if (version > 0x0101) {
        if (!bip_sdp_uint(p_rec, 0x0200, 2, &v)) {
          BIP_TRACE_WARNING("bip_sdp_cback PSM for L2CAP not found");
          continue;
        }
        // A valid PSM has the lowest bit of its low byte set and the lowest bit of its high byte
        // clear. 0x1001 passes, 0x1002 fails the first test and 0x1101 the second.
        if (!(v & 1) || (v & 0x0100)) {
          BIP_TRACE_WARNING("bip_sdp_cback BAD psm=0x%02x", (unsigned)v);
          continue;
        }
        psm = (UINT16)v;
        BIP_TRACE_EVENT("bip_sdp_cback psm=0x%02x (Using BIP 1.2)", psm);
      } else {
        tSDP_PROTOCOL_ELEM elem;
        if (!SDP_FindProtocolListElemInRec(p_rec, BIP_UUID_PROTOCOL_RFCOMM, &elem) ||
            elem.num_params < 1)
          continue;
        scn = (UINT8)elem.params[0];
      }
      // If the record lacks the functions attribute this stays 0, and bip_ca_get and bip_ca_put
      // then refuse each operation as unsupported.
      tBIP_FUNCTION_FLAGS fns = 0;
      if (bip_sdp_uint(p_rec, 0x0312, 4, &v))
        fns = v;
      if (cls == 0x111B) {
        // One feature bit in common with the service is enough. A record that has no features
        // attribute at all is still accepted.
        tBIP_FEATURE_FLAGS need = bip_service_features[p_cb->service - 1];
        if (bip_sdp_uint(p_rec, 0x0311, 2, &v)) {
          BIP_TRACE_EVENT("features:x%x, service: %d/0x%x", (unsigned)v, p_cb->service, need);
          if ((v & need) == 0)
            continue;
          p_res->u.rp.features = (tBIP_FEATURE_FLAGS)v;
        }
        if (bip_sdp_uint(p_rec, 0x0310, 1, &v))
          p_res->u.rp.capability = (UINT8)v;
        tSDP_DISC_ATTR *p_a = SDP_FindAttributeInRec(p_rec, 0x0313);
        // Type and length are both checked first, since the copy always takes BIP_CAPACITY_LEN
        // bytes from the attribute.
        if (sdp_disc_attr_is(p_a, UINT_DESC_TYPE, BIP_CAPACITY_LEN))
          memcpy(p_res->u.rp.capacity, p_a->attr_value.v.array, BIP_CAPACITY_LEN);
        p_res->u.rp.version = version;
        p_res->u.rp.functions = fns;
        p_res->u.rp.scn = scn;
        p_res->u.rp.psm = psm;
      } else {
        // A peer may offer several object services of one class; only the one whose id was given
        // to bip_rs_start is wanted.
        tSDP_DISC_ATTR *p_a = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_ID);
        if (!sdp_disc_attr_is(p_a, UUID_DESC_TYPE, BIP_SERVICE_ID_LEN) ||
            memcmp(p_a->attr_value.v.array, bip_cb.rspdr[inst].service_id, BIP_SERVICE_ID_LEN) != 0)
          continue;
        memcpy(p_res->u.obj.service_id, p_a->attr_value.v.array, BIP_SERVICE_ID_LEN);
        p_res->u.obj.functions = fns;
        p_res->u.obj.scn = scn;
        p_res->u.obj.psm = psm;
      }
      p_cb->fns = fns;
      found = true;
    }
  }
  // The result holds copies only, so the database can go before the owner is called.
  GKI_freebuf(p_db);
  if (!found) {
    bip_cl_fail(p_cb, BIP_CE_SDP_RESULT, "Service not found", BIP_ERROR);
    return;
  }
  p_res->sdp_uuid = cls;
  // If the owner stops the channel during this report, its state is CS_NULL and the machine drops
  // the event fed next.
  bip_ch_report(p_cb, BIP_CE_SDP_RESULT, p_res, BIP_SUCCESS);
  bip_cl_feed(p_cb, BIP_SDP_RESULT_CMD, &m);
}

/* ---- OBEX callback ---- */

void bip_obx_cl_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                      BT_HDR *p_pkt) {
  // 0xFF means no channel found. The state is tested along with the handle, because an unused
  // block has a zeroed handle that must not match.
  UINT8 role = 0xFF, inst = 0;
  for (UINT8 i = 0; i < BIP_NUM_INSTANCES && role == 0xFF; i++) {
    if (bip_cb.initr[i].cl_cb.state != BIP_CS_NULL && bip_cb.initr[i].cl_cb.o_hdl == handle) {
      role = BIP_ROLE_IP;
      inst = i;
    } else if (bip_cb.rspdr[i].cl_cb.state != BIP_CS_NULL &&
               bip_cb.rspdr[i].cl_cb.o_hdl == handle) {
      role = BIP_ROLE_RS;
      inst = i;
    }
  }
  tBIP_OBX_EVENT *p_msg = NULL;
  if (role != 0xFF)
    p_msg = (tBIP_OBX_EVENT *)bip_get_msg(sizeof(tBIP_EVT_MSG));
  // The packet belongs to this callback, so it is freed when no channel matches or no message can
  // be had.
  if (p_msg == NULL) {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    return;
  }
  // Connect, close and password get events of their own because they change or guard the state.
  // The rest share BIP_OBX_EVT_EVT, and bip_ca_obx_rsp tells them apart by the saved event.
  UINT8 cmd = event == OBX_CONNECT_RSP_EVT ? BIP_OBX_CONN_EVT
              : event == OBX_CLOSE_IND_EVT ? BIP_OBX_CLOSE_EVT
              : event == OBX_PASSWORD_EVT  ? BIP_OBX_PSWD_EVT
                                           : BIP_OBX_EVT_EVT;
  p_msg->handle = handle;
  p_msg->param = param;
  // Ownership of the packet moves with the message; bip_cl_sm_execute frees it after the action
  // unless the action has taken it.
  p_msg->p_pkt = p_pkt;
  p_msg->event = event;
  p_msg->rsp_code = rsp_code;
  bip_send_msg(inst, role, cmd, &p_msg->hdr);
}

/* ---- actions ---- */

static void bip_ca_start_client(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  UINT8 scn = p_data->sdp.u.rp.scn;
  UINT16 psm = p_data->sdp.u.rp.psm;
  p_cb->psm = psm;
  bool ok = true;
  // No session exists yet, so the header is built without a handle and at the smallest packet
  // size.
  BT_HDR *p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, OBX_MIN_MTU);
  UINT16 l2c_psm = psm;
  if (p_pkt == NULL ||
      OBX_AllocSession(NULL, scn, &l2c_psm, bip_obx_cl_cback, &p_cb->o_hdl) != OBX_SUCCESS) {
    ok = false;
  }
  // L2CAP is used only when a PSM was asked for and the allocation also left one in l2c_psm;
  // otherwise the session runs over RFCOMM.
  bool over_l2c = ok && psm != 0 && l2c_psm != 0;
  if (ok) {
    UINT8 sec_id = bip_cl_role(p_cb) == BIP_ROLE_IP ? BIP_SEC_SERVICE_IP : BIP_SEC_SERVICE_RS;
    if (over_l2c)
      BTM_SetSecurityLevel(TRUE, "BIP", sec_id, p_cb->sec_level, l2c_psm, 0, 0);
    else
      BTM_SetSecurityLevel(TRUE, "BIP", sec_id, p_cb->sec_level, BIP_RFCOMM_PSM, BIP_RFCOMM_PROTO,
                           scn);
    tBIP_SERVICE svc = p_cb->service;
    // The range check must come first, as the service minus one indexes the target table.
    ok = svc >= 1 && svc < BIP_MAX_SERVICE &&
         OBX_AddTargetHdr(p_pkt, (UINT8 *)bip_target_servers[svc - 1], BIP_TARGET_LEN);
    if (ok) {
      ok = OBX_CreateSession(p_cb->peer_addr, BIP_MTU, over_l2c, 0, p_cb->o_hdl, p_pkt) ==
           OBX_SUCCESS;
      // The packet was handed to the session whatever the outcome, so it must not be freed below.
      p_pkt = NULL;
    }
  }
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
  if (!ok) {
    // The owner hears of the failed connection first and then, once the stop has run through,
    // receives a close event as well.
    bip_ch_report(p_cb, BIP_CE_CON, NULL, BIP_OBEX_FAILURE);
    bip_cl_feed_stop(p_cb);
  }
}

static void bip_ca_stop_client(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // Without a session no close event will ever come from OBEX, so the end is fed directly. This is
  // also the path of a stop during a search: the channel is reset and bip_sdp_cback later finds it
  // in CS_NULL.
  if (p_cb->o_hdl == OBX_HANDLE_NULL) {
    bip_cl_feed(p_cb, BIP_CLOSE_CMPL_EVT, p_data);
    return;
  }
  // The channel is not released yet. It waits in CS_CLOSING until OBEX reports the close and
  // bip_ca_close takes over.
  OBX_DisconnectReq(p_cb->o_hdl, NULL);
  if (bip_cl_role(p_cb) == BIP_ROLE_RS)
    bip_cb.rspdr[p_cb->ccb_hdl].ref_reqd = BIP_REF_DISCD;
  else if (bip_cb.initr[p_cb->ccb_hdl].sr_cb.b_hdl == BIP_IS_HANDLE)
    BIP_StopRefService(p_cb->ccb_hdl);
}

static void bip_ca_send_authrsp(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_AUTH *p_a = (tBIP_AUTH *)p_data->api.args;
  // Missing arguments count as a failed answer, and either failure ends the connection attempt.
  if (p_a == NULL || OBX_AuthResponse(p_cb->o_hdl, p_a->p_pswd, p_a->pswd_len, p_a->p_userid,
                                      p_a->userid_len, FALSE) != OBX_SUCCESS) {
    bip_ch_report(p_cb, BIP_CE_CON, NULL, BIP_OBEX_FAILURE);
    bip_cl_feed_stop(p_cb);
  }
}

// The table has already moved the channel to CS_CONN, even for a refusal, so the owner can send
// requests from inside the success report and a refusal is unwound by the ordinary stop.
static void bip_ca_obx_conn_rsp(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  UINT8 rc = p_data->obx.rsp_code;
  if (rc == OBX_RSP_OK) {
    bip_ch_report(p_cb, BIP_CE_CON, p_cb->peer_addr, BIP_SUCCESS);
    return;
  }
  bip_ch_report(p_cb, BIP_CE_CON, NULL,
                rc == OBX_RSP_SERVICE_UNAVAILABLE ? BIP_SERVICE_UNAVAILABLE : BIP_OBEX_FAILURE);
  bip_cl_feed_stop(p_cb);
}

static void bip_ca_obx_password(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // The record lives on the stack: the owner must copy what it needs during the callback. The
  // channel stays in CS_W4_CONN until the answer arrives through bip_ca_send_authrsp.
  tBIP_AUTH_EVT ev;
  memset(&ev, 0, sizeof(ev));
  tOBX_AUTH_OPT opt = 0;
  OBX_ReadChallenge(p_data->obx.p_pkt, &ev.charset, &ev.p_realm, &ev.realm_len, &opt);
  ev.userid_required = (opt & OBX_AO_USR_ID) != 0;
  bip_ch_report(p_cb, BIP_CE_AUTH, &ev, BIP_SUCCESS);
}

static void bip_ca_close(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // While a file call is outstanding its buffer and descriptor must stay valid, so nothing is
  // released here. The file's answer then arrives in CS_CLOSING, where the table completes the
  // close.
  if (!(p_cb->op_sts & BIP_OS_CI))
    bip_cl_feed(p_cb, BIP_CLOSE_CMPL_EVT, p_data);
}

static void bip_ca_close_compl(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *) {
  if (bip_cl_role(p_cb) == BIP_ROLE_RS)
    bip_cb.rspdr[p_cb->ccb_hdl].ref_reqd = BIP_REF_NULL;
  // A normal end takes the same route as a failure, only with BIP_SUCCESS and no text. The reset
  // leaves CS_NULL, whatever next state the table named.
  bip_cl_fail(p_cb, BIP_CE_CLOSE, NULL, BIP_SUCCESS);
}

static void bip_ca_ci_compl(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // An open answered during closing brings a descriptor that was never stored in the channel, so
  // the reset would miss it. It is closed first because the reset also clears the app_id the call
  // needs.
  if (p_data->open.fd != -1 && bip_cb.p_close_cback != NULL)
    bip_cb.p_close_cback(p_data->open.fd, bip_cl_app_id(p_cb));
  bip_ca_close_compl(p_cb, p_data);
}

// Carries out an abort that had to wait. It does nothing while a request or a file call is still
// outstanding. The file name is kept on purpose, because the abort response hands it to the owner.
static void bip_ca_send_abort(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *) {
  if (p_cb->op_sts & (BIP_OS_REQ | BIP_OS_CI))
    return;
  bip_ch_free_pkt(p_cb);
  bip_cl_close_file(p_cb);
  bip_ch_free_obj(p_cb);
  p_cb->b_op = BIP_OP_NONE;
  p_cb->rsp_code = 0;
  p_cb->op_sts = 0;
  OBX_AbortReq(p_cb->o_hdl, NULL);
}

static void bip_ca_abort(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *) {
  if (p_cb->b_op == BIP_OP_NONE) {
    bip_ch_report(p_cb, BIP_CE_ABORT_RSP, NULL, BIP_BAD_REQUEST);
    return;
  }
  // Nothing is outstanding, for instance when the owner aborts from inside a response report. The
  // abort goes out now, and bip_cl_get_rsp then sees b_op changed and asks for no more data.
  if (!(p_cb->op_sts & (BIP_OS_REQ | BIP_OS_CI))) {
    bip_cl_close_file(p_cb);
    bip_ch_free_pkt(p_cb);
    p_cb->b_op = BIP_OP_NONE;
    p_cb->op_sts = 0;
    OBX_AbortReq(p_cb->o_hdl, NULL);
    return;
  }
  // A request or file call is in flight, so the abort is only noted. The handler of its answer
  // finds the flag and acts on it.
  p_cb->op_sts |= BIP_OS_ABORT;
}

// Stores a pointer to the value, not a copy, so the value must live until OBX_AddAppParamHdr has
// been called. The caller provides enough entries in t.
static void bip_cl_add_param(tOBX_TRIPLET *t, UINT8 *n, UINT8 tag, UINT8 *p_val, UINT8 len) {
  t[*n].tag = tag;
  t[*n].len = len;
  t[*n].p_array = p_val;
  (*n)++;
}

static void bip_ca_get(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_OP op = p_data->api.op;
  void *p_args = p_data->api.args;
  if (op < BIP_OP_GET_FIRST || op > BIP_OP_GET_LAST)
    return;
  // Operation numbers start at 1, so the row is the number minus one. The row also gives the
  // owner's event for each role, BIP_NO_EVT where a role has no such operation.
  const tBIP_GET_OP &row = bip_get_op_array[op - 1];
  UINT8 role = bip_cl_role(p_cb);
  UINT8 evt = row.evt[role];
  // One operation runs at a time, with an exception for BIP_OP_GET_STATUS: the channel does not
  // count as busy if either the running or the new operation is that one.
  bool busy =
      p_cb->b_op != BIP_OP_NONE && p_cb->b_op != BIP_OP_GET_STATUS && op != BIP_OP_GET_STATUS;
  if (!(p_cb->fns & row.fn) || busy || evt == BIP_NO_EVT) {
    bip_ch_report(p_cb, BIP_CE_API_ERR, (void *)"Cannot send Get Request", BIP_BAD_REQUEST);
    return;
  }
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->o_hdl, BIP_MTU);
  if (p_pkt == NULL) {
    bip_ch_report(p_cb, BIP_CE_API_ERR, (void *)"Cannot send Get Request", BIP_RESOURCES);
    return;
  }
  p_cb->b_op = op;
  p_cb->rsp_code = 0;
  p_cb->op_sts = BIP_OS_REQ | BIP_OS_FIRST_RSP;
  // Saved for the responses: bip_cl_get_rsp reports under this event.
  p_cb->api_evt = evt;
  OBX_AddTypeHdr(p_pkt, (char *)row.type);
  const UINT8 *p_file = NULL;
  UINT16 flags = 0x1101;
  switch (op) {
    case BIP_OP_GET_CAP:
      // The parser state is kept in the channel, since one XML object may be spread over several
      // responses.
      bip_xp_init(&p_cb->p_obj, BIP_XML_IMG_CAPS);
      break;
    case BIP_OP_GET_IMG_LIST: {
      tBIP_IMG_LIST_REQ *p = (tBIP_IMG_LIST_REQ *)p_args;
      // The parameters are sent high byte first: 300 (0x012C) becomes 0x01, 0x2C.
      UINT8 nb[2] = {(UINT8)(p->nb_ret_hdl >> 8), (UINT8)p->nb_ret_hdl};
      UINT8 off[2] = {(UINT8)(p->start_off >> 8), (UINT8)p->start_off};
      UINT8 last = p->last_cap ? 1 : 0;
      tOBX_TRIPLET t[3];
      UINT8 n = 0;
      bip_cl_add_param(t, &n, BIP_APH_NB_RET_HDL, nb, 2);
      bip_cl_add_param(t, &n, BIP_APH_LIST_START_OFF, off, 2);
      bip_cl_add_param(t, &n, BIP_APH_LATEST_CAP_IMG, &last, 1);
      OBX_AddAppParamHdr(p_pkt, t, n);
      bip_bld_img_hdl_desc(p_pkt, &p->hdl_desc);
      bip_xp_init(&p_cb->p_obj, BIP_XML_IMG_LIST);
      break;
    }
    case BIP_OP_GET_IMG_PROP:
      if (p_args != NULL && ((UINT8 *)p_args)[0] != 0)
        bip_add_img_hdl(p_pkt, (UINT8 *)p_args);
      bip_xp_init(&p_cb->p_obj, BIP_XML_IMG_PROPERTY);
      break;
    case BIP_OP_GET_IMG: {
      tBIP_GET_IMG_REQ *p = (tBIP_GET_IMG_REQ *)p_args;
      bip_add_img_hdl(p_pkt, p->hdl);
      if (bip_bld_img_descriptor(
              p_pkt, p->p_desc,
              BIP_IDO_PIXEL_REQUIRED | BIP_IDO_PIXEL_RANGE | BIP_IDO_GET_IMAGE_REQ) != OBX_RSP_OK) {
        // The packet is not yet stored in the channel, so bip_cl_end_op would not free it. Ending
        // the operation before the report lets the owner send another request at once.
        GKI_freebuf(p_pkt);
        bip_cl_end_op(p_cb);
        bip_ch_report(p_cb, BIP_CE_API_ERR, (void *)"Bad XML object", BIP_ERROR);
        return;
      }
      p_file = p->temp;
      break;
    }
    case BIP_OP_GET_THUMB: {
      tBIP_GET_THUMB_REQ *p = (tBIP_GET_THUMB_REQ *)p_args;
      bip_add_img_hdl(p_pkt, p->hdl);
      p_file = p->temp;
      break;
    }
    case BIP_OP_GET_ATTACH: {
      tBIP_GET_ATTACH_REQ *p = (tBIP_GET_ATTACH_REQ *)p_args;
      bip_add_img_hdl(p_pkt, p->hdl);
      OBX_AddUtf8NameHdr(p_pkt, p->name);
      p_file = p->temp;
      break;
    }
    case BIP_OP_GET_PARTIAL: {
      tBIP_GET_PART_REQ *p = (tBIP_GET_PART_REQ *)p_args;
      OBX_AddUtf8NameHdr(p_pkt, p->iname);
      UINT8 l[4], o[4];
      for (int i = 0; i < 4; i++) {
        // Shifts of 24, 16, 8 and 0 put the high byte first: 0x00012345 becomes 00 01 23 45.
        l[i] = (UINT8)(p->len >> (24 - 8 * i));
        o[i] = (UINT8)(p->offset >> (24 - 8 * i));
      }
      tOBX_TRIPLET t[2];
      UINT8 n = 0;
      bip_cl_add_param(t, &n, BIP_APH_PART_FILE_LEN, l, 4);
      bip_cl_add_param(t, &n, BIP_APH_PART_FILE_START, o, 4);
      OBX_AddAppParamHdr(p_pkt, t, n);
      p_file = p->temp;
      flags = 0x0101;
      break;
    }
    case BIP_OP_GET_STATUS:
      // The first-response flag is left out, so bip_cl_get_rsp reports even a failure code as an
      // ordinary status answer and then sends the final event.
      p_cb->op_sts = BIP_OS_REQ;
      break;
    default:
      break;
  }
  // The local file is opened before the peer is asked. The finished request waits in o_pkt and
  // bip_ca_ci_open sends it, so a file that cannot be opened costs no transfer.
  if (p_file != NULL && p_file[0] != 0 && bip_cb.p_open_cback != NULL) {
    p_cb->o_pkt.p_pkt = p_pkt;
    bip_cl_keep_name(p_cb, p_file);
    p_cb->op_sts |= BIP_OS_CI | BIP_OS_FILE;
    // The channel now waits for the file system, not the peer; an abort looks at these bits to
    // decide whether it has to wait.
    p_cb->op_sts &= ~BIP_OS_REQ;
    bip_cb.p_open_cback(p_file, flags, 0, bip_fs_event(p_cb->sme_mask, BIP_CI_OPEN_EVT),
                        bip_cl_app_id(p_cb));
    return;
  }
  if (p_file != NULL)
    p_cb->op_sts |= BIP_OS_FILE; /* no local file: the object is read and dropped */
  p_cb->op_sts |= BIP_OS_REQ;
  OBX_GetReq(p_cb->o_hdl, TRUE, p_pkt);
}

static void bip_ca_put(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  tBIP_OP op = p_data->api.op;
  void *p_args = p_data->api.args;
  // The tests rely on their order: the range must hold before op indexes the table. Unlike a get,
  // a put is refused while anything at all is running.
  if (op < BIP_OP_PUT_FIRST || op >= BIP_OP_CONTINUE ||
      !(p_cb->fns & bip_put_op_array[op - BIP_OP_PUT_FIRST].fn) || p_cb->b_op != BIP_OP_NONE) {
    bip_ch_report(p_cb, BIP_CE_API_ERR, (void *)"Cannot send Put Request", BIP_BAD_REQUEST);
    return;
  }
  const tBIP_PUT_OP &row = bip_put_op_array[op - BIP_OP_PUT_FIRST];
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->o_hdl, BIP_MTU);
  if (p_pkt == NULL) {
    bip_ch_report(p_cb, BIP_CE_API_ERR, (void *)"Cannot send Put Request", BIP_RESOURCES);
    return;
  }
  p_cb->b_op = op;
  p_cb->rsp_code = 0;
  p_cb->op_sts = BIP_OS_REQ;
  OBX_AddTypeHdr(p_pkt, (char *)row.type);
  const UINT8 *p_file = NULL;
  switch (op) {
    case BIP_OP_PUT_IMAGE: {
      tBIP_PUT_IMAGE_REQ *p = (tBIP_PUT_IMAGE_REQ *)p_args;
      OBX_AddUtf8NameHdr(p_pkt, p->iname);
      if (bip_bld_img_descriptor(p_pkt, &p->desc, BIP_IDO_PIXEL_REQUIRED | BIP_IDO_SIZE_STR) !=
          OBX_RSP_OK) {
        GKI_freebuf(p_pkt);
        bip_cl_end_op(p_cb);
        bip_ch_report(p_cb, BIP_CE_API_ERR, (void *)"Bad XML object", BIP_ERROR);
        return;
      }
      p_file = p->obj;
      break;
    }
    case BIP_OP_PUT_THUMB: {
      tBIP_PUT_THUMB_REQ *p = (tBIP_PUT_THUMB_REQ *)p_args;
      bip_add_img_hdl(p_pkt, p->handle);
      p_file = p->obj;
      break;
    }
    case BIP_OP_DEL_IMAGE:
      bip_add_img_hdl(p_pkt, (UINT8 *)p_args);
      break;
    case BIP_OP_START_PRINT:
    case BIP_OP_START_ARCHIVE: {
      UINT8 *p_sid =
          op == BIP_OP_START_PRINT ? ((tBIP_START_PR_REQ *)p_args)->service_id : (UINT8 *)p_args;
      // The triplet points straight at the caller's service id, which needs to last only until the
      // header is added.
      tOBX_TRIPLET t = {BIP_APH_SERVICE_ID, BIP_SERVICE_ID_LEN, p_sid};
      OBX_AddAppParamHdr(p_pkt, &t, 1);
      if (op == BIP_OP_START_PRINT)
        p_file = ((tBIP_START_PR_REQ *)p_args)->obj;
      break;
    }
    default:
      break;
  }
  // A put with an object waits for its file, and the body is added after the open. Deleting an
  // image or starting an archive has no object and goes out at once as a final request.
  if (p_file != NULL) {
    p_cb->o_pkt.p_pkt = p_pkt;
    p_cb->op_sts = BIP_OS_CI | BIP_OS_FILE;
    bip_cl_keep_name(p_cb, p_file);
    if (bip_cb.p_open_cback != NULL)
      bip_cb.p_open_cback(p_file, 0, 0, bip_fs_event(p_cb->sme_mask, BIP_CI_OPEN_EVT),
                          bip_cl_app_id(p_cb));
    return;
  }
  OBX_PutReq(p_cb->o_hdl, TRUE, p_pkt);
}

// Called when an answer has arrived, after the machine has cleared its waiting bit, so the abort
// can normally go out now. True tells the caller to leave the operation alone.
static bool bip_cl_abort_pending(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  if (!(p_cb->op_sts & BIP_OS_ABORT))
    return false;
  bip_cl_feed(p_cb, BIP_SND_ABORT_EVT, p_data);
  return true;
}

static void bip_cl_read_file(tBIP_CH_CLNT_CBLK *p_cb) {
  UINT16 room = 0;
  // The file is read straight into the packet's body space. The start and the room are remembered
  // for bip_ca_ci_read, which closes the body header once the byte count is known.
  p_cb->o_pkt.p_start = OBX_AddBodyStart(p_cb->o_pkt.p_pkt, &room);
  p_cb->o_pkt.bytes_left = room;
  p_cb->op_sts |= BIP_OS_CI;
  if (bip_cb.p_read_cback != NULL)
    bip_cb.p_read_cback(p_cb->fd, p_cb->o_pkt.p_start, (INT16)room,
                        bip_fs_event(p_cb->sme_mask, BIP_CI_READ_EVT), bip_cl_app_id(p_cb));
}

static void bip_ca_ci_open(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // An open counts as good only when its status says so. A descriptor that comes with a failure
  // status is closed here and then treated as none.
  tGOEP_FD fd = p_data->open.status == GOEP_OK ? p_data->open.fd : -1;
  if (fd == -1 && p_data->open.fd != -1 && bip_cb.p_close_cback != NULL)
    bip_cb.p_close_cback(p_data->open.fd, bip_cl_app_id(p_cb));
  // The operation ended while the file was being opened, and no one else knows this descriptor.
  if (p_cb->b_op == BIP_OP_NONE) {
    if (fd != -1 && bip_cb.p_close_cback != NULL)
      bip_cb.p_close_cback(fd, bip_cl_app_id(p_cb));
    return;
  }
  // Stored before the abort check, so that bip_ca_send_abort can close it.
  p_cb->fd = fd;
  if (bip_cl_abort_pending(p_cb, p_data))
    return;
  if (fd == -1) {
    bip_cl_end_op(p_cb);
    bip_ch_report(p_cb, BIP_CE_API_ERR, (void *)"Can not open the file", BIP_ERROR);
    return;
  }
  // The put operations are numbered above the gets. A put must fill its first body before sending,
  // while a get sends the request that was set aside.
  if (p_cb->b_op >= BIP_OP_PUT_FIRST) {
    bip_cl_read_file(p_cb);
    return;
  }
  BT_HDR *p_pkt = p_cb->o_pkt.p_pkt;
  // The packet is passed to OBX_GetReq; clearing the pointer keeps a later clean-up from freeing
  // it again.
  p_cb->o_pkt.p_pkt = NULL;
  p_cb->op_sts |= BIP_OS_REQ;
  OBX_GetReq(p_cb->o_hdl, TRUE, p_pkt);
}

static void bip_ca_ci_read(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  if (p_cb->b_op == BIP_OP_NONE || bip_cl_abort_pending(p_cb, p_data))
    return;
  tGOEP_STATUS st = p_data->read.status;
  if ((st != GOEP_OK && st != GOEP_EOF) || p_cb->o_pkt.p_pkt == NULL) {
    // rsp_code is CONTINUE only after the peer has accepted an earlier part, and then it must be
    // told to give up. Before the first packet rsp_code is 0 and there is nothing to abort.
    if (p_cb->rsp_code == OBX_RSP_CONTINUE)
      OBX_AbortReq(p_cb->o_hdl, NULL);
    bip_cl_end_op(p_cb);
    bip_ch_report(p_cb, BIP_CE_PUT_RSP, NULL, BIP_RESOURCES);
    return;
  }
  UINT16 n = p_data->read.bytes_read;
  // Keeps a too large count from the reader within the space that was offered.
  if (n > p_cb->o_pkt.bytes_left)
    n = p_cb->o_pkt.bytes_left;
  // End of file makes this the last packet. With 1000 bytes of room, reads of 1000, 1000 and then
  // 500 with GOEP_EOF give three requests, only the third of them final.
  BOOLEAN final = st == GOEP_EOF;
  OBX_AddBodyEnd(p_cb->o_pkt.p_pkt, p_cb->o_pkt.p_start, n, final);
  BT_HDR *p_pkt = p_cb->o_pkt.p_pkt;
  // Cleared before sending because the packet now belongs to OBEX.
  memset(&p_cb->o_pkt, 0, sizeof(p_cb->o_pkt));
  p_cb->op_sts |= BIP_OS_REQ;
  OBX_PutReq(p_cb->o_hdl, final, p_pkt);
}

/* After a response's data has been taken: the next request, or the end. */
static void bip_cl_get_next(tBIP_CH_CLNT_CBLK *p_cb) {
  if (p_cb->rsp_code == OBX_RSP_CONTINUE) {
    // A status get is not continued automatically; the channel just stays in the operation after a
    // CONTINUE.
    if (p_cb->b_op != BIP_OP_GET_STATUS) {
      p_cb->op_sts |= BIP_OS_REQ;
      OBX_GetReq(p_cb->o_hdl, TRUE, NULL);
    }
    return;
  }
  /* The end of the get: a failure answer after the first (a transfer the server gave up
   * midway) ends it failed, its file closed as far as it got. */
  UINT8 rc = p_cb->rsp_code;
  // The operation ends before the report so that the owner may start the next one in the callback.
  // The local rc stays valid even though a new request zeroes rsp_code.
  bip_cl_end_op(p_cb);
  bip_ch_report(p_cb, BIP_CE_GET_FINAL, &rc, rc == OBX_RSP_OK ? BIP_SUCCESS : BIP_OBEX_FAILURE);
}

static void bip_ca_ci_write(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // This packet held the bytes being written, so it can be freed only now, and must be even if the
  // operation has ended meanwhile.
  bip_ch_free_pkt(p_cb);
  if (p_cb->b_op == BIP_OP_NONE || bip_cl_abort_pending(p_cb, p_data))
    return;
  if (p_data->write.status != GOEP_OK) {
    /* the object cannot be stored: the rest is not asked for */
    UINT8 rc = p_cb->rsp_code;
    if (rc == OBX_RSP_CONTINUE)
      OBX_AbortReq(p_cb->o_hdl, NULL);
    bip_cl_end_op(p_cb);
    bip_ch_report(p_cb, BIP_CE_GET_FINAL, &rc, BIP_ERROR);
    return;
  }
  bip_cl_get_next(p_cb);
}

// CONTINUE and the codes 0x20 to 0x2F count as success: 0x20 passes, 0x43 gives BIP_OBEX_FAILURE.
static tBIP_STATUS bip_cl_rsp_status(UINT8 rc) {
  return (rc == OBX_RSP_CONTINUE || (rc >= 0x20 && rc <= 0x2F)) ? BIP_SUCCESS : BIP_OBEX_FAILURE;
}

static void bip_cl_put_rsp(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  // An answer that arrives after the put has ended, or while a get runs, is ignored.
  if (p_cb->b_op == BIP_OP_NONE || p_cb->b_op < BIP_OP_PUT_FIRST)
    return;
  UINT8 rc = p_data->obx.rsp_code;
  if (p_cb->op_sts & BIP_OS_ABORT) {
    // The peer expects more, so the abort can be sent in place of the next part. With any other
    // code the put is over already, and the owner is told that the abort failed.
    if (rc == OBX_RSP_CONTINUE || rc == OBX_RSP_PARTIAL_CONTENT) {
      bip_cl_feed(p_cb, BIP_SND_ABORT_EVT, p_data);
    } else {
      bip_cl_end_op(p_cb);
      bip_ch_report(p_cb, BIP_CE_ABORT_RSP, NULL, BIP_OBEX_FAILURE);
    }
    return;
  }
  p_cb->rsp_code = rc;
  // An open file means there is more to send: a fresh packet is filled and sent by bip_ca_ci_read,
  // which sets the final flag at end of file.
  if (rc == OBX_RSP_CONTINUE && p_cb->fd != -1) {
    BT_HDR *p_pkt = OBX_HdrInit(p_cb->o_hdl, BIP_MTU);
    if (p_pkt != NULL) {
      bip_ch_free_pkt(p_cb);
      p_cb->o_pkt.p_pkt = p_pkt;
      bip_cl_read_file(p_cb);
      return;
    }
    // Without a packet the transfer cannot go on. The replaced code makes the completion below
    // report a failure instead of reading CONTINUE as success.
    OBX_AbortReq(p_cb->o_hdl, NULL);
    rc = OBX_RSP_INTERNAL_SERVER_ERROR;
  }
  tBIP_IMG_HDL_STR hdl;
  bip_read_img_hdl(p_data->obx.p_pkt, hdl);
  tBIP_STATUS st = bip_cl_rsp_status(rc);
  tBIP_PUT_RSP_EVT ev;
  // The handle is given only on success. It points to this function's stack, so the owner must
  // copy it during the callback.
  ev.p_img_hdl = (hdl[0] != 0 && st == BIP_SUCCESS) ? hdl : NULL;
  ev.rsp_code = rc;
  bip_cl_end_op(p_cb);
  bip_ch_report(p_cb, BIP_CE_PUT_RSP, &ev, st);
}

// Turns each response into an owner's event and decides how the get goes on. XML and status
// results are reported per response. File objects are reported once, and their data then goes to
// the file one response at a time.
static void bip_cl_get_rsp(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  if (p_cb->b_op == BIP_OP_NONE || p_cb->b_op > BIP_OP_GET_LAST)
    return;
  UINT8 rc = p_data->obx.rsp_code;
  if (p_cb->op_sts & BIP_OS_ABORT) {
    if (rc == OBX_RSP_CONTINUE) {
      bip_cl_feed(p_cb, BIP_SND_ABORT_EVT, p_data);
    } else {
      bip_cl_end_op(p_cb);
      bip_ch_report(p_cb, BIP_CE_ABORT_RSP, NULL, BIP_BAD_REQUEST);
    }
    return;
  }
  BT_HDR *p_pkt = p_data->obx.p_pkt;
  tBIP_OP op = p_cb->b_op;
  const tBIP_GET_OP &row = bip_get_op_array[op - 1];
  UINT8 *p_body = NULL;
  UINT16 blen = 0;
  BOOLEAN end = FALSE;
  if (p_pkt != NULL)
    OBX_ReadBodyHdr(p_pkt, &p_body, &blen, &end);
  // A zeroed scratch record for the event, so fields the response does not carry read as 0. It is
  // freed on return, and the owner must copy what it keeps.
  UINT8 *p_rec = (UINT8 *)GKI_getbuf(BIP_REC_BUF_SIZE);
  if (p_rec != NULL)
    memset(p_rec, 0, BIP_REC_BUF_SIZE);
  // Saved because the decision to ask for more may be taken later, in bip_ca_ci_write.
  p_cb->rsp_code = rc;
  tBIP_STATUS st = bip_cl_rsp_status(rc);
  bool first = (p_cb->op_sts & BIP_OS_FIRST_RSP) != 0;
  p_cb->op_sts &= ~BIP_OS_FIRST_RSP;
  tXML_PROP *p_prop = NULL;
  bool xml = op == BIP_OP_GET_CAP || op == BIP_OP_GET_IMG_LIST || op == BIP_OP_GET_IMG_PROP;
  if (xml)
    p_prop = (tXML_PROP *)GKI_getbuf(BIP_MAX_PROP * sizeof(tXML_PROP));
  if (p_rec != NULL) {
    UINT32 v = 0;
    switch (op) {
      case BIP_OP_GET_IMG_LIST: {
        tBIP_LIST_RSP_EVT *p = (tBIP_LIST_RSP_EVT *)p_rec;
        // The handle descriptor and the count are taken from the first response only; the listing
        // itself continues through the parser state in the channel.
        if (first) {
          UINT8 *p_x = NULL;
          UINT16 xl = 0;
          if (OBX_ReadByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, &p_x, &xl, 0))
            bip_xp_parse_once(p_x, xl, BIP_XML_IMG_HDL_DESC, &p->hdl_desc, 0);
          static const UINT8 tags[] = {BIP_APH_NB_RET_HDL, 0};
          UINT8 *vals[1];
          if (bip_read_app_params(p_pkt, tags, vals) == 1)
            p->nb_ret_hdl = bip_be16(vals[0]);
        }
        // The parser is given the event record and, as its limit, the bytes of the buffer left
        // behind that record.
        if (p_prop != NULL)
          bip_xp_parse(p_cb->p_obj, p_body, blen, p_prop, BIP_MAX_PROP, &p->list,
                       (UINT16)(BIP_REC_BUF_SIZE - sizeof(*p)));
        break;
      }
      case BIP_OP_GET_CAP:
      case BIP_OP_GET_IMG_PROP:
        if (p_prop != NULL)
          bip_xp_parse(p_cb->p_obj, p_body, blen, p_prop, BIP_MAX_PROP, p_rec,
                       (UINT16)(BIP_REC_BUF_SIZE - row.cl_evt_size));
        break;
      case BIP_OP_GET_IMG:
        if (first && OBX_Read4ByteHdr(p_pkt, OBX_HI_LENGTH, &v))
          *(UINT32 *)p_rec = v;
        break;
      case BIP_OP_GET_PARTIAL:
        if (first) {
          tBIP_GET_PART_RSP_EVT *p = (tBIP_GET_PART_RSP_EVT *)p_rec;
          if (OBX_Read4ByteHdr(p_pkt, OBX_HI_LENGTH, &v))
            p->len = v;
          static const UINT8 tags[] = {BIP_APH_TOTAL_FILE_SIZE, BIP_APH_END_FLAG, 0};
          UINT8 *vals[2];
          // Both parameters must be present; otherwise total and end stay 0.
          if (bip_read_app_params(p_pkt, tags, vals) == 2) {
            p->total = bip_be32(vals[0]);
            p->end = vals[1][0] != 0;
          }
        }
        break;
      case BIP_OP_GET_STATUS:
        *p_rec = rc;
        break;
      default:
        break;
    }
  }
  if (p_prop != NULL)
    GKI_freebuf(p_prop);
  void *p_evt_data = row.cl_evt_size != 0 ? p_rec : NULL;
  // A refusal in the first response ends the get with this single event, and no final event
  // follows. A failure in a later response comes through the final event instead.
  if (first && rc != OBX_RSP_CONTINUE && rc != OBX_RSP_OK) {
    bip_cl_end_op(p_cb);
    bip_ch_report(p_cb, p_cb->api_evt, p_evt_data, BIP_OBEX_FAILURE);
  } else if (!(p_cb->op_sts & BIP_OS_FILE)) {
    bip_ch_report(p_cb, p_cb->api_evt, p_evt_data, st);
    // The owner may have aborted or stopped in the callback. Only if the same operation still runs
    // is the next part requested.
    if (p_cb->b_op == op)
      bip_cl_get_next(p_cb);
  } else {
    // For a file object the owner hears about the first response and the end; the parts between go
    // to the file silently.
    if (first)
      bip_ch_report(p_cb, p_cb->api_evt, p_evt_data, st);
    if (p_cb->b_op == op) {
      if (p_body != NULL && blen != 0 && p_cb->fd != -1 && bip_cb.p_write_cback != NULL) {
        p_cb->op_sts |= BIP_OS_CI;
        bip_ch_free_pkt(p_cb);
        // The body lies inside this packet, so the channel takes it over until the write is
        // answered. Clearing the message's pointer stops the machine from freeing it after the
        // action. The next request waits for that answer, so at most one response is held.
        p_cb->o_pkt.p_pkt = p_pkt;
        p_data->obx.p_pkt = NULL;
        bip_cb.p_write_cback(p_cb->fd, p_body, (INT16)blen,
                             bip_fs_event(p_cb->sme_mask, BIP_CI_WRITE_EVT), bip_cl_app_id(p_cb));
      } else {
        // With no body or no open file there is no write to wait for, and the get moves on
        // directly.
        bip_cl_get_next(p_cb);
      }
    }
  }
  if (p_rec != NULL)
    GKI_freebuf(p_rec);
}

static void bip_ca_obx_rsp(tBIP_CH_CLNT_CBLK *p_cb, tBIP_EVT_MSG *p_data) {
  switch (p_data->obx.event) {
    case OBX_PUT_RSP_EVT:
      bip_cl_put_rsp(p_cb, p_data);
      break;
    case OBX_GET_RSP_EVT:
      bip_cl_get_rsp(p_cb, p_data);
      break;
    case OBX_ABORT_RSP_EVT:
      // The abort paths leave the file name in place for this report; it is NULL if the operation
      // had no file. It is freed right after, so the pointer holds only during the callback.
      bip_ch_report(p_cb, BIP_CE_ABORT_RSP, p_cb->p_file, BIP_SUCCESS);
      bip_ch_free_name(p_cb);
      break;
    case OBX_DISCONNECT_RSP_EVT:
      // The owner is only informed here; the channel is released when the close event arrives.
      bip_ch_report(p_cb, BIP_CE_DISC, NULL, BIP_SUCCESS);
      break;
    case OBX_TIMEOUT_EVT:
      bip_ch_report(p_cb, BIP_CE_TIMEOUT, NULL, BIP_SUCCESS);
      // The answer the pending abort was waiting for has timed out, so the abort is sent without
      // it.
      if (p_cb->op_sts & BIP_OS_ABORT) {
        bip_cl_end_op(p_cb);
        OBX_AbortReq(p_cb->o_hdl, NULL);
      }
      break;
    default:
      break;
  }
}

/* ---- machine ---- */

typedef void (*tBIP_CL_ACT)(tBIP_CH_CLNT_CBLK *, tBIP_EVT_MSG *);
// Must follow the order of the BIP_CA_ values exactly; a mismatch would run the wrong action
// without any build error.
static const tBIP_CL_ACT bip_cl_act_tbl[] = {
    bip_ca_init_sdp,     bip_ca_start_client, bip_ca_stop_client, bip_ca_send_authrsp,
    bip_ca_obx_conn_rsp, bip_ca_obx_password, bip_ca_close,       bip_ca_abort,
    bip_ca_send_abort,   bip_ca_get,          bip_ca_put,         bip_ca_ci_write,
    bip_ca_ci_read,      bip_ca_ci_open,      bip_ca_obx_rsp,     bip_ca_close_compl,
    bip_ca_ci_compl,
};

// One-letter names only to keep the table readable; they are undefined right after it.
#define I BIP_CA_IGNORE
#define N BIP_CS_NULL
#define D BIP_CS_IDLE
#define W BIP_CS_W4_CONN
#define C BIP_CS_CONN
#define X BIP_CS_CLOSING
// Indexed by event minus one, then state minus one; each cell holds the action and the next state.
// A get in CS_CONN gives BIP_CA_GET and stays there, while in CS_W4_CONN it is ignored. In
// CS_CLOSING requests are ignored and only the close or an outstanding file answer finishes the
// channel.
static const UINT8 bip_cl_st_tbl[16][4][2] = {
    /* CI_OPEN */ {{I, D}, {I, W}, {BIP_CA_CI_OPEN, C}, {BIP_CA_CI_COMPL, D}},
    /* CI_READ */ {{I, D}, {I, W}, {BIP_CA_CI_READ, C}, {BIP_CA_CLOSE_COMPL, D}},
    /* CI_WRITE */ {{I, D}, {I, W}, {BIP_CA_CI_WRITE, C}, {BIP_CA_CLOSE_COMPL, D}},
    /* OBX_CONN */ {{I, D}, {BIP_CA_OBX_CONN_RSP, C}, {I, C}, {I, X}},
    /* OBX_PSWD */ {{I, D}, {BIP_CA_OBX_PASSWORD, W}, {I, C}, {I, X}},
    /* OBX_CLOSE */ {{I, D}, {BIP_CA_CLOSE, X}, {BIP_CA_CLOSE, X}, {BIP_CA_CLOSE, X}},
    /* OBX_EVT */ {{I, D}, {I, W}, {BIP_CA_OBX_RSP, C}, {BIP_CA_OBX_RSP, X}},
    /* CLOSE_CMPL */ {{BIP_CA_CLOSE_COMPL, N}, {I, W}, {I, C}, {BIP_CA_CLOSE_COMPL, D}},
    /* API_START */ {{BIP_CA_INIT_SDP, D}, {I, W}, {I, C}, {I, X}},
    /* API_STOP */
    {{BIP_CA_STOP_CLIENT, D}, {BIP_CA_STOP_CLIENT, X}, {BIP_CA_STOP_CLIENT, X}, {I, X}},
    /* API_AUTH */ {{I, D}, {BIP_CA_SEND_AUTHRSP, W}, {I, C}, {I, X}},
    /* API_GET */ {{I, D}, {I, W}, {BIP_CA_GET, C}, {I, X}},
    /* API_PUT */ {{I, D}, {I, W}, {BIP_CA_PUT, C}, {I, X}},
    /* API_ABORT */ {{I, D}, {I, W}, {BIP_CA_ABORT, C}, {I, X}},
    /* SND_ABORT */ {{I, D}, {I, W}, {BIP_CA_SEND_ABORT, C}, {I, X}},
    /* SDP_RESULT */ {{BIP_CA_START_CLIENT, W}, {I, W}, {I, C}, {I, X}},
};
#undef I
#undef N
#undef D
#undef W
#undef C
#undef X

// Runs one event: clears the waiting bit it answers, stores the next state, performs the action
// and frees any packet left over. Actions may call it again for a nested event.
void bip_cl_sm_execute(tBIP_CH_CLNT_CBLK *p_cb, UINT8 event, tBIP_EVT_MSG *p_data) {
  bool obx = event >= BIP_OBX_CONN_EVT && event <= BIP_OBX_EVT_EVT;
  BIP_TRACE_EVENT("bip_cl_sm_execute handle:%d, event: 0x%x.%s, state: %s", p_cb->b_hdl, event,
                  bip_evt_name(event), bip_cl_state_name(p_cb->state));
  if (p_cb->state == BIP_CS_NULL || p_cb->state > BIP_CS_CLOSING || event < 1 || event > 16) {
    // A dropped event still owns something: the packet, or the descriptor of a file just opened.
    // Both have to be released here since no action will run.
    if (obx && p_data->obx.p_pkt != NULL) {
      GKI_freebuf(p_data->obx.p_pkt);
      p_data->obx.p_pkt = NULL;
    }
    if (event == BIP_CI_OPEN_EVT && p_data->open.fd != -1 && bip_cb.p_close_cback != NULL)
      bip_cb.p_close_cback(p_data->open.fd, bip_cl_app_id(p_cb));
    return;
  }
  // An OBEX event means the peer is no longer being waited for, a file event the same for the file
  // system. This must precede the action, because the abort handling tests both bits.
  if (obx)
    p_cb->op_sts &= ~BIP_OS_REQ;
  else if (event >= BIP_CI_OPEN_EVT && event <= BIP_CI_WRITE_EVT)
    p_cb->op_sts &= ~BIP_OS_CI;
  const UINT8 *cell = bip_cl_st_tbl[event - 1][p_cb->state - 1];
  // Stored before the action runs. An action can feed another event or reset the channel to
  // CS_NULL, and storing the state afterwards would overwrite that result.
  p_cb->state = cell[1];
  BIP_TRACE_EVENT("new state: %s, action: %d", bip_cl_state_name(p_cb->state), cell[0]);
  if (cell[0] != BIP_CA_IGNORE)
    bip_cl_act_tbl[cell[0]](p_cb, p_data);
  // Only the message is touched after the action, since the channel may have been reset by then. A
  // NULL pointer means the action kept the packet.
  if (obx && p_data->obx.p_pkt != NULL) {
    GKI_freebuf(p_data->obx.p_pkt);
    p_data->obx.p_pkt = NULL;
  }
}
