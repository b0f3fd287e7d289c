/* The file transfer client's actions: enable, the service search, the connection,
 * authentication, time-outs, close, suspend and disable. The operations on an open connection
 * are in bta_ftc_utils.cc. */
#include <string.h>

#include "bta/fs/bta_fs_api.h"
#include "bta/ft/bta_ftc_int.h"
#include "bta/sys/bta_sdp_search.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"

/* The client's security records have an id of their own: the file transfer server's disable
 * clears every record of the server's id (7), and must not take the client's with it. */
#define BTA_FTC_SEC_SERVICE_ID 45
// RFCOMM channels share one PSM, so a security record for one of them also needs the protocol id
// and the server channel number to tell it apart.
#define BTA_FTC_RFCOMM_PSM 3
#define BTA_FTC_RFCOMM_PROTO 3
#define BTA_FTC_GOEP_PSM_ATTR 0x0200
#define BTA_FTC_BIP_FEATURES_ATTR 0x0311
#define BTA_FTC_DEFAULT_VERSION 0x0100
#define BTA_FTC_L2CAP_VERSION 0x0102
// This result is accepted like a success in bta_ftc_sdp_cback, because the records that did fit in
// the database can still be searched.
#define BTA_FTC_SDP_DB_FULL 0xFFF4
#define UUID_SERVCLASS_OBEX_OBJECT_PUSH 0x1105
#define UUID_SERVCLASS_OBEX_FILE_TRANSFER 0x1106
#define UUID_SERVCLASS_IMAGING_RESPONDER 0x111B
#define UUID_SERVCLASS_PBAP_PSE 0x112F

const UINT8 bta_ftc_ftp_target[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                      0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
const UINT8 bta_ftc_pbap_target[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                       0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

/* Runs an event carrying only a response code, as the OBEX machine would report it. */
static void bta_ftc_sm_obx(tBTA_FTC_CB *p_cb, UINT16 event, UINT8 rsp_code) {
  // The event runs at once, inside the caller, so the state and the control block may have changed
  // on return. The zeroed record carries no packet, which leaves the action nothing to release.
  tBTA_FTC_DATA data;
  memset(&data, 0, sizeof(data));
  data.obx_evt.hdr.event = event;
  data.obx_evt.rsp_code = rsp_code;
  bta_ftc_sm_execute(p_cb, event, &data);
}

// Continue and OK both count as success, since a response that asks for more is no failure. A code
// without a case of its own becomes BTA_FTC_FAIL, so a new status needs a case here before the
// application can tell it apart.
tBTA_FTC_STATUS bta_ftc_convert_obx_to_ftc_status(tOBX_STATUS obx_status) {
  switch (obx_status) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK:
      return BTA_FTC_OK;
    case OBX_RSP_UNAUTHORIZED:
      return BTA_FTC_NO_PERMISSION;
    case OBX_RSP_NOT_FOUND:
      return BTA_FTC_NOT_FOUND;
    case OBX_RSP_GONE:
      return BTA_FTC_ABORTED;
    case OBX_RSP_REQUESTED_ENTITY_TOO_LARGE:
    case OBX_RSP_DATABASE_FULL:
      return BTA_FTC_FULL;
    case OBX_RSP_SERVICE_UNAVAILABLE:
      return BTA_FTC_SERVICE_UNAVL;
    default:
      return BTA_FTC_FAIL;
  }
}

void bta_ftc_api_enable(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (p_cb->is_enabled && p_cb->disabling) {
    /* the module is on its way down: it comes up again for this enable once it is down */
    p_cb->reenable = TRUE;
    // A later enable in the same interval overwrites this one, so the last callback and
    // application id win.
    p_cb->p_reenable_cback = p_data->api_enable.p_cback;
    p_cb->reenable_app_id = p_data->api_enable.app_id;
    return;
  }
  if (p_cb->is_enabled) {
    /* a second enable only repeats the event to the first callback */
    if (p_cb->p_cback != NULL)
      p_cb->p_cback(BTA_FTC_ENABLE_EVT, NULL);
    return;
  }
  // This also wipes the remembered re-enable and its callback, so whoever replays that enable must
  // have copied them into the message beforehand.
  memset(p_cb, 0, sizeof(*p_cb));
  // Zero is a valid descriptor, so "no file" has to be -1: bta_ftc_initialize closes whatever is 0
  // or above. In the same way 255, not 0, means that no imaging client is registered.
  p_cb->fd = -1;
  p_cb->bic_handle = 255;
  p_cb->p_cback = p_data->api_enable.p_cback;
  p_cb->app_id = p_data->api_enable.app_id;
  p_cb->is_enabled = TRUE;
  if (p_bta_ft_cfg->pce_features != 0)
    bta_ftc_sdp_register(p_cb);
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_FTC_ENABLE_EVT, NULL);
}

// The search and the connection run long after this message, so what they need is copied to the
// control block. A nonce of 0xFFFFFFFF later makes bta_ftc_start_client resume a stored session
// instead of connecting anew.
void bta_ftc_init_open(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_API_OPEN *p_open = &p_data->api_open;
  memcpy(p_cb->bd_addr, p_open->bd_addr, BD_ADDR_LEN);
  p_cb->sec_mask = p_open->sec_mask;
  p_cb->services = p_open->services;
  p_cb->srm = p_open->srm;
  p_cb->nonce = p_open->nonce;
  p_cb->obx_oper = BTA_FTC_OP_NONE;
}

/* The services still to be tried that this build can open. */
static tBTA_SERVICE_MASK bta_ftc_searchable(const tBTA_FTC_CB *p_cb) {
  tBTA_SERVICE_MASK m =
      BTA_FTC_SERVICE_FTP_MASK | BTA_FTC_SERVICE_PBAP_MASK | BTA_FTC_SERVICE_OPP_MASK;
  if (p_bta_ft_cfg->p_bi_action != NULL)
    m |= BTA_FTC_SERVICE_BIP_MASK;
  return p_cb->services & m;
}

static void bta_ftc_sdp_cback(UINT16 result);

// Searches for one service per call, in the fixed order file transfer, phone book, object push,
// imaging. The bit is cleared before the search, so a repeat call goes on to the next service:
// with file transfer and object push asked for, the first call looks for 0x1106 and the second for
// 0x1105. The previous database must have been freed by then, as p_db is overwritten.
void bta_ftc_find_service(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_SERVICE_MASK services = bta_ftc_searchable(p_cb);
  if (services == 0) {
    p_cb->status = BTA_FTC_SERVICE_UNAVL;
    bta_ftc_sm_execute(p_cb, BTA_FTC_SDP_FAIL_EVT, p_data);
    return;
  }
  UINT16 attrs[5] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                     ATTR_ID_BT_PROFILE_DESC_LIST, BTA_FTC_GOEP_PSM_ATTR, 0};
  UINT16 num_attrs = 4;
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  if (services & BTA_FTC_SERVICE_FTP_MASK) {
    uuid.uu.uuid16 = UUID_SERVCLASS_OBEX_FILE_TRANSFER;
    p_cb->services &= ~BTA_FTC_SERVICE_FTP_MASK;
  } else if (services & BTA_FTC_SERVICE_PBAP_MASK) {
    uuid.uu.uuid16 = UUID_SERVCLASS_PBAP_PSE;
    p_cb->services &= ~BTA_FTC_SERVICE_PBAP_MASK;
  } else if (services & BTA_FTC_SERVICE_OPP_MASK) {
    uuid.uu.uuid16 = UUID_SERVCLASS_OBEX_OBJECT_PUSH;
    p_cb->services &= ~BTA_FTC_SERVICE_OPP_MASK;
  } else {
    uuid.uu.uuid16 = UUID_SERVCLASS_IMAGING_RESPONDER;
    p_cb->services &= ~BTA_FTC_SERVICE_BIP_MASK;
    // The fifth slot is filled and counted for imaging only, so num_attrs goes from 4 to 5; for
    // the other services the trailing 0 is not requested.
    attrs[num_attrs++] = BTA_FTC_BIP_FEATURES_ATTR;
  }
  // Remembered beyond the search: it selects the records to look at, the Target header of the
  // Connect and the service reported in the open event.
  p_cb->sdp_service = uuid.uu.uuid16;
  /* Without a database the search cannot start: the open ends with its close event. */
  p_cb->p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(BTA_FTC_DISC_SIZE);
  // The order matters: a failed allocation stops the chain before SDP is given a null database.
  // After a later failure p_db stays set, for bta_ftc_free_db or bta_ftc_initialize to release.
  if (p_cb->p_db == NULL ||
      !SDP_InitDiscoveryDb(p_cb->p_db, BTA_FTC_DISC_SIZE, 1, &uuid, num_attrs, attrs) ||
      !SDP_ServiceSearchAttributeRequest(p_cb->bd_addr, p_cb->p_db, bta_ftc_sdp_cback)) {
    APPL_TRACE_ERROR("bta_ftc_find_service: the search cannot start");
    p_cb->status = BTA_FTC_SDP_ERR;
    bta_ftc_sm_execute(p_cb, BTA_FTC_SDP_FAIL_EVT, p_data);
    return;
  }
  // Set only once SDP has taken the request. While it is set, bta_ftc_stop_client and
  // bta_ftc_close hold back, because the search still uses p_db and its callback is still to come.
  p_cb->sdp_pending = TRUE;
}

/* Walks the records of the searched service for one with a transport. */
static BOOLEAN bta_ftc_pick_record(tBTA_FTC_CB *p_cb, tBTA_FTC_SDP_OK_EVT *p_ok) {
  tSDP_DISC_REC *p_rec = NULL;
  while ((p_rec = SDP_FindServiceInDb(p_cb->p_db, p_cb->sdp_service, p_rec)) != NULL) {
    // Reset for each record, so that the version of a record passed over is not carried to the
    // next one.
    UINT16 version = BTA_FTC_DEFAULT_VERSION;
    SDP_FindProfileVersionInRec(p_rec, p_cb->sdp_service, &version);
    UINT32 psm;
    // A valid PSM has an odd low byte and an even high byte, which the mask tests in one step:
    // 0x1005 gives 0x0001 and passes, 0x1105 gives 0x0101 and 0x1004 gives 0, and both fail. A
    // record that fails may still be used over RFCOMM below. L2CAP is tried first, so it wins when
    // a record offers both.
    if (sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, BTA_FTC_GOEP_PSM_ATTR), 2, &psm) &&
        (psm & 0x0101) == 0x0001) {
      // A record that offers an L2CAP PSM but shows no version above 0x0100 contradicts itself.
      // The PSM is believed, and the version is raised to 0x0102.
      if (version == BTA_FTC_DEFAULT_VERSION) {
        APPL_TRACE_WARNING("Lacking mandatory attribute/version");
        version = BTA_FTC_L2CAP_VERSION;
      }
      p_ok->psm = (UINT16)psm;
      // The transport not used is zeroed: bta_ftc_start_client takes a psm of 0 to mean RFCOMM.
      p_ok->scn = 0;
      p_ok->version = version;
      return TRUE;
    }
    tSDP_PROTOCOL_ELEM pe;
    // The channel number is the protocol element's first parameter, so an element without
    // parameters must be passed over before params[0] is read.
    if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) && pe.num_params > 0) {
      // Over RFCOMM an imaging responder must have at least one of its low four feature bits set:
      // 0x0001 is accepted, 0x0010 is not. A refusal here ends the walk, without a look at further
      // records.
      if (p_cb->sdp_service == UUID_SERVCLASS_IMAGING_RESPONDER) {
        UINT32 features;
        if (!sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, BTA_FTC_BIP_FEATURES_ATTR), 2,
                                &features) ||
            (features & 0x000F) == 0)
          return FALSE;
      }
      p_ok->scn = (UINT8)pe.params[0];
      p_ok->psm = 0;
      p_ok->version = version;
      return TRUE;
    }
  }
  return FALSE;
}

static void bta_ftc_sdp_cback(UINT16 result) {
  tBTA_FTC_CB *p_cb = &bta_ftc_cb;
  // Set in advance for the outcomes that find nothing; bta_ftc_start_client puts it back to OK
  // when a record was found.
  p_cb->status = BTA_FTC_SERVICE_UNAVL;
  tBTA_FTC_SDP_OK_EVT ok;
  memset(&ok, 0, sizeof(ok));
  UINT16 event = BTA_FTC_SDP_FAIL_EVT;
  // Whatever the result, exactly one event is posted below: found, try the next service, or fail.
  // The next-service event is chosen only while object push or imaging is still untried.
  if ((result == SDP_SUCCESS || result == BTA_FTC_SDP_DB_FULL) && p_cb->p_db != NULL) {
    if (bta_ftc_pick_record(p_cb, &ok))
      event = BTA_FTC_SDP_OK_EVT;
    else if (bta_ftc_searchable(p_cb) & (BTA_FTC_SERVICE_OPP_MASK | BTA_FTC_SERVICE_BIP_MASK))
      event = BTA_FTC_SDP_NEXT_EVT;
  }
  ok.hdr.event = event;
  bta_sdp_search_post_end(&ok.hdr, sizeof(ok), 0);
}

// Ends a search: once sdp_pending is cleared, a close no longer waits for the search callback.
void bta_ftc_free_db(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (p_cb->p_db != NULL) {
    GKI_freebuf(p_cb->p_db);
    p_cb->p_db = NULL;
  }
  p_cb->sdp_pending = FALSE;
}

void bta_ftc_start_client(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  p_cb->status = BTA_FTC_OK;
  /* An imaging responder is reached through the imaging client, not this module's OBEX. */
  if (p_cb->sdp_service == UUID_SERVCLASS_IMAGING_RESPONDER &&
      bta_ftc_bi_hook(BTA_FTC_BI_REGISTER_IDX, p_cb, p_data))
    return;
  // Null means that there is no reliable session. bta_ftc_obx_conn_rsp sets it when a session
  // response arrives, and tests it when the Connect response does.
  p_cb->p_sess_info = NULL;
  p_cb->scn = p_data->sdp_ok.scn;
  p_cb->psm = p_data->sdp_ok.psm;
  p_cb->version = p_data->sdp_ok.version;
  if (p_cb->nonce == 0xFFFFFFFF) {
    /* resume a stored session: its information is asked for first */
    bta_fs_co_resume(BTA_FTC_CI_SESSION_EVT, p_cb->app_id);
    return;
  }
  // The packet is built without a handle, as the session is allocated only further down.
  BT_HDR *p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, BTA_FTC_REQ_PKT_SIZE);
  if (p_pkt == NULL) {
    // The status is set before the close event runs, because bta_ftc_open_fail keeps a specific
    // error and replaces only BTA_FTC_OK.
    p_cb->status = BTA_FTC_OBX_ERR;
    bta_ftc_sm_obx(p_cb, BTA_FTC_OBX_CLOSE_EVT, OBX_RSP_FAILED);
    return;
  }
  // Only file transfer and phone book access are addressed by a Target header; an object push
  // Connect goes out without one.
  if (p_cb->sdp_service == UUID_SERVCLASS_OBEX_FILE_TRANSFER)
    OBX_AddTargetHdr(p_pkt, (UINT8 *)bta_ftc_ftp_target, sizeof(bta_ftc_ftp_target));
  else if (p_cb->sdp_service == UUID_SERVCLASS_PBAP_PSE)
    OBX_AddTargetHdr(p_pkt, (UINT8 *)bta_ftc_pbap_target, sizeof(bta_ftc_pbap_target));
  /* Over L2CAP the engine registers a PSM of its own for the peer's: the security check of
   * the outgoing channel is made for that one. */
  UINT16 psm = p_cb->psm;
  tOBX_STATUS st = OBX_AllocSession(NULL, p_cb->scn, &psm, bta_ftc_obx_cback, &p_cb->obx_handle);
  // The security level is set between the two session calls: after the allocation, which may
  // change psm, and before OBX_CreateSession opens the channel that the level has to cover.
  if (p_cb->psm == 0) {
    BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SEC_SERVICE_ID, p_cb->sec_mask,
                         BTA_FTC_RFCOMM_PSM, BTA_FTC_RFCOMM_PROTO, p_cb->scn);
    // Reliable sessions and single response mode exist only for OBEX over L2CAP, so over RFCOMM
    // both requests are dropped before the session is created.
    p_cb->nonce = 0;
    p_cb->srm = FALSE;
  } else {
    BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SEC_SERVICE_ID, p_cb->sec_mask, psm, 0, 0);
  }
  /* Without a session nothing can be sent: the open ends with its close event. */
  if (st != OBX_SUCCESS || OBX_CreateSession(p_cb->bd_addr, OBX_MAX_MTU, p_cb->srm, p_cb->nonce,
                                             p_cb->obx_handle, p_pkt) != OBX_SUCCESS) {
    // If the allocation failed, OBX_CreateSession was never called and the packet is still owned
    // here. Otherwise the engine was handed the packet, and freeing it here would release it
    // twice.
    if (st != OBX_SUCCESS)
      GKI_freebuf(p_pkt);
    APPL_TRACE_ERROR("bta_ftc_start_client: no OBEX session");
    p_cb->status = BTA_FTC_OBX_ERR;
    bta_ftc_sm_obx(p_cb, BTA_FTC_OBX_CLOSE_EVT, OBX_RSP_FAILED);
  }
}

// Second half of a resume begun in bta_ftc_start_client, run when the stored session has been
// read. The psm, scn and sec_mask kept in the control block from before are used again. No Connect
// is built here; the session's response goes to bta_ftc_obx_conn_rsp.
void bta_ftc_ci_resume(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FS_CI_RESUME_EVT *p_res = &p_data->resume_evt;
  UINT16 psm = p_cb->psm;
  if (p_res->status != BTA_FS_CO_OK ||
      OBX_AllocSession(p_res->p_sess_info, p_cb->scn, &psm, bta_ftc_obx_cback, &p_cb->obx_handle) !=
          OBX_SUCCESS) {
    p_cb->status = BTA_FTC_OBX_ERR;
    bta_ftc_sm_obx(p_cb, BTA_FTC_OBX_CLOSE_EVT, OBX_RSP_FAILED);
    return;
  }
  BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SEC_SERVICE_ID, p_cb->sec_mask, psm, 0, 0);
  OBX_ResumeSession(p_cb->bd_addr, p_res->ssn, p_res->offset, p_cb->obx_handle);
}

static tBTA_SERVICE_ID bta_ftc_service_id(const tBTA_FTC_CB *p_cb) {
  if (p_cb->sdp_service == UUID_SERVCLASS_OBEX_OBJECT_PUSH)
    return BTA_FTC_OPP_SERVICE_ID;
  if (p_cb->sdp_service == UUID_SERVCLASS_PBAP_PSE)
    return BTA_FTC_PBAP_SERVICE_ID;
  return BTA_FTC_FTP_SERVICE_ID;
}

// Serves two answers. A session response stores the session and goes on waiting; a Connect
// response completes the open and reports it to the application.
void bta_ftc_obx_conn_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_OBX_EVT *p_evt = &p_data->obx_evt;
  if (p_evt->obx_event == OBX_SESSION_RSP_EVT || p_evt->obx_event == OBX_SESSION_INFO_EVT) {
    /* a reliable session: the Connect response follows */
    if (p_evt->param.sess.p_sess_info != NULL) {
      // Copied into the control block because the information is still needed after this event's
      // message is gone.
      memcpy(p_cb->sess_info, p_evt->param.sess.p_sess_info, OBX_SESSION_INFO_SIZE);
      p_cb->p_sess_info = p_cb->sess_info;
    }
    bta_fs_co_session_info(p_cb->bd_addr, p_cb->p_sess_info, p_evt->param.sess.ssn,
                           BTA_FS_CO_SESS_ST_ACTIVE, NULL, &p_cb->obx_oper, p_cb->app_id);
    // The state is set by hand because the connection is not open yet: the Connect response must
    // still be handled as an answer to the open.
    p_cb->state = BTA_FTC_W4_CONN_ST;
    goep_free_pkt(&p_evt->p_pkt);
    return;
  }
  p_cb->peer_mtu = p_evt->param.conn.mtu;
  // Without a reliable session the file system side is told so, with state NONE, instead of being
  // given one to keep.
  if (p_cb->p_sess_info == NULL)
    bta_fs_co_session_info(p_cb->bd_addr, NULL, 0, BTA_FS_CO_SESS_ST_NONE, NULL, NULL,
                           p_cb->app_id);
  p_cb->suspending = FALSE;
  bta_sys_conn_open(BTA_ID_FTC, p_cb->app_id, p_cb->bd_addr);
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  data.open.service = bta_ftc_service_id(p_cb);
  data.open.version = p_cb->version;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_FTC_OPEN_EVT, &data);
  goep_free_pkt(&p_evt->p_pkt);
  // The listing starts only after the open event, so the application sees the connection before
  // any listing result. It is skipped when obx_oper is set: the session callout gets that field by
  // address and can put an interrupted operation there.
  if (data.open.service == BTA_FTC_FTP_SERVICE_ID && p_bta_ft_cfg->auto_file_list &&
      p_cb->obx_oper == BTA_FTC_OP_NONE)
    bta_ftc_get_listing(p_cb, ".", NULL);
}

void bta_ftc_suspended(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_OBX_EVT *p_evt = &p_data->obx_evt;
  if (p_evt->obx_event == OBX_SESSION_INFO_EVT) {
    // Only a get, a put or a listing is recorded as an operation to pick up again; anything else
    // is stored as none.
    if (p_cb->obx_oper != BTA_FTC_OP_GET && p_cb->obx_oper != BTA_FTC_OP_PUT &&
        p_cb->obx_oper != BTA_FTC_OP_LIST)
      p_cb->obx_oper = BTA_FTC_OP_NONE;
    p_cb->suspending = TRUE;
    // Local copies, because the callout takes both by address and may change them. The sequence
    // number stored is one below the event's: 5 is saved as 4, and 0 wraps to 255 in the 8-bit
    // cast.
    UINT32 timeout = p_evt->param.sess.timeout, offset = p_evt->param.sess.obj_offset;
    bta_fs_co_suspend(p_cb->bd_addr, p_evt->param.sess.p_sess_info,
                      (UINT8)(p_evt->param.sess.ssn - 1), &timeout, &offset, p_cb->obx_oper,
                      p_cb->app_id);
  }
  goep_free_pkt(&p_evt->p_pkt);
}

// Saves the session as bta_ftc_suspended does, but with the sequence number as received and the
// current operation unfiltered.
void bta_ftc_obx_sess_rsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_OBX_EVT *p_evt = &p_data->obx_evt;
  UINT32 timeout = p_evt->param.sess.timeout, offset = p_evt->param.sess.obj_offset;
  bta_fs_co_suspend(p_cb->bd_addr, p_evt->param.sess.p_sess_info, p_evt->param.sess.ssn, &timeout,
                    &offset, p_cb->obx_oper, p_cb->app_id);
  goep_free_pkt(&p_evt->p_pkt);
}

/* The request the server challenged cannot go again with the answer (the challenge cannot be
 * answered so, or the engine refuses the request): the operation ends as the server refused
 * it, with its one event, and the next request is served. */
static void bta_ftc_challenged_op_fails(tBTA_FTC_CB *p_cb) {
  // The failure is fed back as the response the operation was waiting for, so the usual response
  // action does the cleaning up and reporting. A listing is a GET and a delete is a PUT in OBEX,
  // hence the pairs. The range test relies on copy to permission having consecutive values. With
  // no operation in progress nothing happens.
  UINT8 oper = p_cb->obx_oper;
  UINT16 event;
  if (oper == BTA_FTC_OP_GET || oper == BTA_FTC_OP_LIST)
    event = BTA_FTC_OBX_GET_RSP_EVT;
  else if (oper == BTA_FTC_OP_PUT || oper == BTA_FTC_OP_DELETE)
    event = BTA_FTC_OBX_PUT_RSP_EVT;
  else if (oper == BTA_FTC_OP_CHDIR || oper == BTA_FTC_OP_MKDIR)
    event = BTA_FTC_OBX_SETPATH_RSP_EVT;
  else if (oper >= BTA_FTC_OP_COPY && oper <= BTA_FTC_OP_PERMISSION)
    event = BTA_FTC_OBX_ACTION_RSP_EVT;
  else
    return;
  APPL_TRACE_WARNING("FTC: the challenged request cannot be sent again: it fails");
  tBTA_FTC_DATA data;
  memset(&data, 0, sizeof(data));
  data.obx_evt.hdr.event = event;
  data.obx_evt.handle = p_cb->obx_handle;
  // bta_ftc_convert_obx_to_ftc_status turns this code into BTA_FTC_NO_PERMISSION.
  data.obx_evt.rsp_code = OBX_RSP_UNAUTHORIZED;
  bta_ftc_sm_execute(p_cb, event, &data);
}

void bta_ftc_send_authrsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_API_AUTHRSP *p_auth = &p_data->auth_rsp;
  if (p_cb->bic_handle != 255 && bta_ftc_bi_hook(BTA_FTC_BI_AUTHRSP_IDX, p_cb, p_data))
    return;
  tOBX_STATUS status =
      OBX_AuthResponse(p_cb->obx_handle, p_auth->key_len != 0 ? p_auth->key : NULL, p_auth->key_len,
                       p_auth->userid_len != 0 ? p_auth->userid : NULL, p_auth->userid_len, FALSE);
  // The password is wiped as soon as the engine has used it, so that it does not linger in the
  // message buffer.
  memset(p_auth->key, 0, sizeof(p_auth->key));
  // Read and cleared together: a second answer to the same challenge then counts as one nobody
  // asked for, and cannot close the open.
  BOOLEAN asked = p_cb->auth_asked;
  p_cb->auth_asked = FALSE;
  if (status == OBX_SUCCESS)
    return;
  if (p_cb->state == BTA_FTC_CONN_ST) {
    bta_ftc_challenged_op_fails(p_cb);
  } else if (p_cb->state == BTA_FTC_W4_CONN_ST && asked) {
    /* The challenged Connect did not go again: nothing would ever answer it. The open ends
     * instead, reported failed by its close. An answer nobody asked for changes nothing. */
    APPL_TRACE_WARNING("FTC: the answer to the challenged Connect cannot be sent: closing");
    p_cb->status = BTA_FTC_FAIL;
    // The record passed on is still the authentication answer with its own event code.
    // bta_ftc_stop_client checks that code before it reads the suspend flag, so the key bytes are
    // not mistaken for one.
    bta_ftc_sm_execute(p_cb, BTA_FTC_API_CLOSE_EVT, p_data);
  }
}

void bta_ftc_obx_password(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_OBX_EVT *p_evt = &p_data->obx_evt;
  p_cb->auth_asked = TRUE;
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  // These defaults, no options and character set 0, are what the application is told when the
  // event came without a packet.
  tOBX_AUTH_OPT options = OBX_AO_NONE;
  tOBX_CHARSET charset = 0;
  if (p_evt->p_pkt != NULL)
    OBX_ReadChallenge(p_evt->p_pkt, &charset, &data.auth.p_realm, &data.auth.realm_len, &options);
  data.auth.realm_charset = charset;
  data.auth.userid_required = (options & OBX_AO_USR_ID) != 0;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_FTC_AUTH_EVT, &data);
  // Freed only after the callback, which receives the realm read from this packet; the application
  // must copy what it wants to keep.
  goep_free_pkt(&p_evt->p_pkt);
}

void bta_ftc_obx_timeout(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  // With neither an operation nor an abort under way nobody is waiting, and the connection stays
  // up. Otherwise a time-out ends the whole connection, not just the operation.
  if (p_cb->aborting == 0 && p_cb->obx_oper == BTA_FTC_OP_NONE)
    return;
  p_cb->status = BTA_FTC_OBX_TOUT;
  p_cb->timer_oper = BTA_FTC_TIMER_OP_STOP;
  bta_sys_start_timer(&p_cb->rsp_timer, BTA_FTC_RSP_TOUT_EVT, (INT32)p_bta_ft_cfg->stop_tout);
  OBX_DisconnectReq(p_cb->obx_handle, NULL);
  bta_ftc_sm_obx(p_cb, BTA_FTC_OBX_CLOSE_EVT, OBX_RSP_GONE);
}

void bta_ftc_rsp_timeout(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  // Clean-up comes first and leaves obx_handle alone, so the disconnect below still has its
  // session.
  bta_ftc_initialize(p_cb, p_data);
  OBX_DisconnectReq(p_cb->obx_handle, NULL);
}

void bta_ftc_ignore_obx(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  // Even an ignored event may own a packet, which would leak if it were not released.
  goep_free_pkt(&p_data->obx_evt.p_pkt);
}

// The checks run from the earliest stage of an open to the latest: search running, imaging client
// registered, suspend wanted, no session yet, session open. Each of the first four returns, so a
// plain disconnect is sent only when none of them applies.
void bta_ftc_stop_client(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (p_cb->sdp_pending)
    return; /* the search's result closes */
  /* With an imaging client registered, its close event completes the close. */
  if (p_cb->bic_handle != 255 && bta_ftc_bi_hook(BTA_FTC_BI_DEREGISTER_IDX, p_cb, p_data))
    return;
  // The event code is checked before api_close is read, since this action also runs with other
  // records or with none.
  if (p_data != NULL && p_data->hdr.event == BTA_FTC_API_CLOSE_EVT && p_data->api_close.suspend) {
    OBX_SessionReq(p_cb->obx_handle, OBX_SESS_OP_SUSPEND, 0);
    p_cb->timer_oper = BTA_FTC_TIMER_OP_SUSPEND;
    // The session is kept for later, so this path skips the call below that reports state NONE.
    // The timer, with suspend_tout, bounds the wait for the peer's answer.
    p_cb->suspending = TRUE;
    p_cb->state = BTA_FTC_SUSPENDING_ST;
    bta_sys_start_timer(&p_cb->rsp_timer, BTA_FTC_RSP_TOUT_EVT, (INT32)p_bta_ft_cfg->suspend_tout);
    return;
  }
  bta_fs_co_session_info(p_cb->bd_addr, NULL, 0, BTA_FS_CO_SESS_ST_NONE, NULL, NULL, p_cb->app_id);
  p_cb->timer_oper = BTA_FTC_TIMER_OP_STOP;
  if (p_cb->obx_handle == OBX_HANDLE_NULL) {
    /* nothing was opened: the close completes here */
    bta_ftc_sm_execute(p_cb, BTA_FTC_CLOSE_CMPL_EVT, p_data);
    return;
  }
  OBX_DisconnectReq(p_cb->obx_handle, NULL);
  bta_sys_start_timer(&p_cb->rsp_timer, BTA_FTC_RSP_TOUT_EVT, (INT32)p_bta_ft_cfg->stop_tout);
}

// Completion is put off while a search or a file system call is outstanding, since its answer
// still has to come in.
void bta_ftc_close(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (!p_cb->sdp_pending && !p_cb->cout_active)
    bta_ftc_sm_execute(p_cb, BTA_FTC_CLOSE_CMPL_EVT, p_data);
}

void bta_ftc_open_fail(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  // An error recorded earlier, such as BTA_FTC_OBX_ERR, is kept. A peer's plain refusal finds the
  // OK left by bta_ftc_start_client, which must not be reported for an open that failed.
  if (p_cb->status == BTA_FTC_OK)
    p_cb->status = BTA_FTC_FAIL;
  bta_ftc_close(p_cb, p_data);
}

// Returns the control block to idle and frees what an operation or a search left behind. Pointers
// are cleared and fd is set to -1 as they are released, so a second run releases nothing twice.
void bta_ftc_initialize(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  bta_sys_stop_timer(&p_cb->rsp_timer);
  if (p_cb->fd >= 0) {
    bta_fs_co_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = -1;
    /* an interrupted get leaves only its new file, which goes */
    if (p_cb->obx_oper == BTA_FTC_OP_GET && p_cb->p_tmp_name != NULL)
      bta_fs_new_file_end(p_cb->p_tmp_name, p_cb->p_name, FALSE, p_cb->app_id);
  }
  goep_free_pkt(&p_cb->obx.p_pkt);
  // The names go only after the file clean-up above, which still needs both of them. p_tmp_name is
  // cleared without a free of its own.
  if (p_cb->p_name != NULL) {
    GKI_freebuf(p_cb->p_name);
    p_cb->p_name = NULL;
  }
  p_cb->p_tmp_name = NULL;
  if (p_cb->p_db != NULL) {
    GKI_freebuf(p_cb->p_db);
    p_cb->p_db = NULL;
  }
  p_cb->p_sess_info = NULL;
  p_cb->sdp_service = 0;
  bta_ftc_bi_hook(BTA_FTC_BI_FREEXML_IDX, p_cb, p_data);
  p_cb->img_hdl[0] = 0;
  p_cb->obx_oper = BTA_FTC_OP_NONE;
  p_cb->aborting = 0;
  p_cb->int_abort = FALSE;
  p_cb->req_pending = FALSE;
  p_cb->sdp_pending = FALSE;
  p_cb->suspending = FALSE;
  p_cb->auth_asked = FALSE;
  // A disable asked for earlier is carried out here, once everything is released. The flags are
  // cleared before the event runs, so that an enable made from there starts afresh and is not put
  // off again.
  if (p_cb->disabling) {
    bta_ftc_sdp_deregister(p_cb);
    p_cb->disabling = FALSE;
    p_cb->is_enabled = FALSE;
    bta_ftc_sm_execute(p_cb, BTA_FTC_DISABLE_CMPL_EVT, p_data);
  }
}

void bta_ftc_close_complete(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  /* An open answer that arrives after the close carries a descriptor only it knows of: the
   * operation's file is closed below (a get's new file removed), any other closed here. */
  if (p_data != NULL && p_data->hdr.event == BTA_FTC_CI_OPEN_EVT &&
      p_data->open_evt.status == BTA_FS_CO_OK && p_data->open_evt.fd >= 0) {
    if (p_cb->fd < 0 && (p_cb->obx_oper == BTA_FTC_OP_GET || p_cb->obx_oper == BTA_FTC_OP_PUT))
      p_cb->fd = p_data->open_evt.fd;
    else
      bta_fs_co_close(p_data->open_evt.fd, p_cb->app_id);
  }
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  data.status = p_cb->status;
  p_cb->cout_active = FALSE;
  // Noted before the handle is cleared, so that the system manager hears of a close only when a
  // session had been allocated.
  BOOLEAN opened = p_cb->obx_handle != OBX_HANDLE_NULL;
  p_cb->obx_handle = OBX_HANDLE_NULL;
  // The callback and the status are taken before bta_ftc_initialize, which may complete a pending
  // disable and let the control block be reset.
  tBTA_FTC_CBACK *p_cback = p_cb->p_cback;
  bta_ftc_initialize(p_cb, p_data);
  if (opened)
    bta_sys_conn_close(BTA_ID_FTC, p_cb->app_id, p_cb->bd_addr);
  bta_fs_co_session_info(p_cb->bd_addr, NULL, 0, BTA_FS_CO_SESS_ST_NONE, NULL, NULL, p_cb->app_id);
  if (p_cback != NULL)
    p_cback(BTA_FTC_CLOSE_EVT, &data);
}

void bta_ftc_set_disable(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  // Only a mark: bta_ftc_initialize does the work at the end of the close. Until then
  // bta_ftc_api_enable stores a new enable instead of running it.
  p_cb->disabling = TRUE;
}

/* A put or an abort before the connection is for the imaging client; without imaging hooks
 * the put is refused and the abort has nothing to stop. */
void bta_ftc_bic_put(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  // A true result means that the hook took the request and the event is left to the imaging side;
  // otherwise the failure is reported here.
  if (bta_ftc_bi_hook(BTA_FTC_BI_PUT_IDX, p_cb, p_data))
    return;
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  data.status = BTA_FTC_FAIL;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_FTC_PUTFILE_EVT, &data);
}

void bta_ftc_bic_abort(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  bta_ftc_bi_hook(BTA_FTC_BI_ABORT_IDX, p_cb, p_data);
}
