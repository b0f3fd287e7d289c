/* The phonebook client's actions: enable and disable, the service search, the connection,
 * authentication, abort, time-outs and close. The operations on an open connection are in
 * bta_pbc_utils.cc. */
#include <string.h>

#include "bta/pb/bta_pbc_int.h"
#include "bta/sys/bta_sys_ci.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"

/* The client's security records have an id of their own: the phonebook server's disable clears
 * every record of the server's id (31), and must not take the client's with it. */
#define BTA_PBC_SEC_SERVICE_ID 46
// The fixed RFCOMM multiplexer PSM and protocol id, used for the security record when the server
// is reached by a channel number; an L2CAP server is registered under its PSM with zeros here
// instead.
#define BTA_PBC_RFCOMM_PSM 3
#define BTA_PBC_RFCOMM_PROTO 3
#define UUID_SERVCLASS_PBAP_PCE 0x112E
#define UUID_SERVCLASS_PBAP_PSE 0x112F
#define UUID_SERVCLASS_PHONE_ACCESS 0x1130
#define BTA_PBC_PROFILE_VERSION 0x0102
// Assumed when a record yields no profile version. Being below 0x0102, it sends the record down
// the RFCOMM path of bta_pbc_pick_record.
#define BTA_PBC_DEFAULT_VERSION 0x0101
#define BTA_PBC_ATTR_SUPPORTED_FEATURES 0x0317
#define BTA_PBC_ATTR_SUPPORTED_REPOSITORIES 0x0314
#define BTA_PBC_ATTR_GOEP_PSM 0x0200
#define BTA_PBC_TAG_SUPPORTED_FEATURES 0x10
// A search that filled the database still counts as usable: bta_pbc_sdp_cback looks through the
// records that did fit.
#define BTA_PBC_SDP_DB_FULL 0xFFF4
/* The disconnect reason of a link that timed out. */
#define BTA_PBC_CONN_TOUT_REASON 0x08

const UINT8 bta_pbc_target[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                  0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

/* The block waits on this expiry to end its abort or close: one that finds no buffer comes
 * again a period later. */
static void bta_pbc_rsp_timer_cback(void *p_tle) {
  TIMER_LIST_ENT *p = (TIMER_LIST_ENT *)p_tle;
  // The param is the block's index plus one, as bta_pbc_initialize stored it: block 0 posts 1 and
  // block 1 posts 2.
  bta_sys_timer_post(p, (UINT16)p->param, NULL);
}

// Returns a block to its unused state. What the block owns (running timer, held packet, name,
// discovery database) is released before the memset, which would otherwise lose the pointers. Only
// app_id survives; a caller that needs the address, handle or status afterwards must copy it
// first. Clearing in_use is also what lets a pending disable finish.
void bta_pbc_initialize(tBTA_PBC_CCB *p_ccb) {
  bta_sys_stop_timer(&p_ccb->rsp_timer);
  goep_free_pkt(&p_ccb->obx.p_pkt);
  utl_freebuf((void **)&p_ccb->p_name);
  utl_freebuf((void **)&p_ccb->p_db);
  UINT8 idx = bta_pbc_ccb_index(p_ccb);
  UINT8 app_id = p_ccb->app_id;
  /* A call-out answer still kept for the block's last peer answers nobody. */
  bta_sys_ci_drop(BTA_SYS_CI_KEY(BTA_ID_PBC, idx));
  memset(p_ccb, 0, sizeof(*p_ccb));
  // Zero is a valid descriptor, so "no file" has to be -1; bta_pbc_close_complete tests fd >= 0.
  p_ccb->fd = -1;
  p_ccb->file_size = 0xFFFFFFFF;
  p_ccb->obx_handle = OBX_HANDLE_NULL;
  p_ccb->app_id = app_id;
  p_ccb->rsp_timer.p_cback = bta_pbc_rsp_timer_cback;
  p_ccb->rsp_timer.param = (uintptr_t)(idx + 1);
}

// Publishes the client's own service record. A handle of 0 means there is no record: both failure
// paths leave it so, and the enable still goes on and reports success.
static void bta_pbc_sdp_register(tBTA_PBC_CB *p_cb) {
  p_cb->sdp_handle = SDP_CreateRecord();
  if (p_cb->sdp_handle == 0) {
    APPL_TRACE_WARNING("PBC SDP: Unable to register PBAP PCE Service");
    return;
  }
  UINT16 service = UUID_SERVCLASS_PBAP_PCE;
  if (!SDP_AddServiceClassIdList(p_cb->sdp_handle, 1, &service)) {
    SDP_DeleteRecord(p_cb->sdp_handle);
    p_cb->sdp_handle = 0;
    APPL_TRACE_ERROR("bta_pbc_sdp_register FAILED");
    return;
  }
  const char *p_name = p_bta_pbc_cfg->pce_name;
  // The length counts the terminating zero, so the 8 characters of "PBAP PCE" go out as 9 bytes.
  // An empty or null name adds no attribute.
  if (p_name != NULL && p_name[0] != 0)
    SDP_AddAttribute(p_cb->sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                     (UINT32)(strlen(p_name) + 1), (UINT8 *)p_name);
  SDP_AddProfileDescriptorList(p_cb->sdp_handle, UUID_SERVCLASS_PHONE_ACCESS,
                               BTA_PBC_PROFILE_VERSION);
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  SDP_AddUuidSequence(p_cb->sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  bta_sys_add_uuid(service);
}

// An enable while already enabled leaves the running client as it is and reports the failure to
// the callback in the new request, not to the registered one.
void bta_pbc_api_enable(tBTA_PBC_CB *p_cb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC data;
  memset(&data, 0, sizeof(data));
  if (p_cb->is_enabled) {
    data.status = BTA_PBC_FAIL;
    if (p_data->api_enable.p_cback != NULL)
      p_data->api_enable.p_cback(BTA_PBC_ENABLE_EVT, &data);
    return;
  }
  // The wipe must come before the loop: bta_pbc_initialize frees the pointers it finds in a block.
  // It also preserves app_id, which is why that field is set just before each call.
  memset(p_cb, 0, sizeof(*p_cb));
  for (int i = 0; i < BTA_PBC_NUM_CONN; i++) {
    p_cb->ccb[i].app_id = p_data->api_enable.app_id;
    bta_pbc_initialize(&p_cb->ccb[i]);
  }
  p_cb->p_cback = p_data->api_enable.p_cback;
  p_cb->local_features = p_data->api_enable.local_features;
  p_cb->is_enabled = TRUE;
  bta_pbc_sdp_register(p_cb);
  data.status = BTA_PBC_OK;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_PBC_ENABLE_EVT, &data);
}

/* A disable under way completes once no block is in use. */
static void bta_pbc_check_disable(void) {
  tBTA_PBC_CB *p_cb = &bta_pbc_cb;
  if (!p_cb->disabling)
    return;
  for (int i = 0; i < BTA_PBC_NUM_CONN; i++)
    if (p_cb->ccb[i].in_use)
      return;
  // Cleared before the owner is told, so a later call finds no disable under way and
  // BTA_PBC_DISABLE_EVT is reported once. That event carries no data: the owner's callback gets a
  // null pointer.
  p_cb->disabling = FALSE;
  if (p_cb->sdp_handle != 0)
    SDP_DeleteRecord(p_cb->sdp_handle);
  p_cb->sdp_handle = 0;
  bta_sys_remove_uuid(UUID_SERVCLASS_PBAP_PCE);
  p_cb->is_enabled = FALSE;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_PBC_DISABLE_EVT, NULL);
}

void bta_pbc_api_disable(tBTA_PBC_CB *p_cb, tBTA_PBC_DATA *p_data) {
  if (!p_cb->is_enabled) {
    APPL_TRACE_WARNING("PBC is not enabled");
    return;
  }
  // Set before the loop because a close may complete inside bta_pbc_sm_execute, and
  // bta_pbc_close_complete then checks for the end of the disable. If the last block in use
  // finishes that way, the check after the loop finds the flag already clear and does nothing.
  p_cb->disabling = TRUE;
  for (int i = 0; i < BTA_PBC_NUM_CONN; i++) {
    tBTA_PBC_CCB *p_ccb = &p_cb->ccb[i];
    if (p_ccb->in_use && p_ccb->state != BTA_PBC_IDLE_ST) {
      // The state machine expects a message, so a close request for the block's own peer is built
      // on the stack, as if the owner had asked for it.
      tBTA_PBC_DATA close;
      memset(&close, 0, sizeof(close));
      close.api_addr.hdr.event = BTA_PBC_API_CLOSE_EVT;
      bdcpy(close.api_addr.bd_addr, p_ccb->bd_addr);
      bta_pbc_sm_execute(p_ccb, BTA_PBC_API_CLOSE_EVT, &close);
    } else {
      bta_pbc_initialize(p_ccb);
    }
  }
  bta_pbc_check_disable();
}

void bta_pbc_init_open(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  p_ccb->obx_oper = BTA_PBC_OP_NONE;
  p_ccb->services = BTA_PBC_SERVICE_PBAP;
  p_ccb->sec_mask = p_data->api_open.sec_mask;
  bdcpy(p_ccb->bd_addr, p_data->api_open.bd_addr);
  // From here until bta_pbc_free_db, a close is held back: bta_pbc_stop_client and bta_pbc_close
  // both leave the block alone while the search can still call back into it.
  p_ccb->sdp_pending = TRUE;
}

static void bta_pbc_post_sdp(UINT16 event, const tBTA_PBC_SDP_RESULT_EVT *p_res) {
  tBTA_PBC_SDP_RESULT_EVT *p_msg = (tBTA_PBC_SDP_RESULT_EVT *)GKI_getbuf(sizeof(*p_msg));
  if (p_msg == NULL)
    return;
  *p_msg = *p_res;
  // Set after the structure copy, which overwrites the whole message, header included.
  p_msg->hdr.event = event;
  bta_sys_sendmsg(p_msg);
}

/* Walks the server records for the first one with a transport its version allows. */
static BOOLEAN bta_pbc_pick_record(tBTA_PBC_CCB *p_ccb, tBTA_PBC_SDP_RESULT_EVT *p_res) {
  tSDP_DISC_REC *p_rec = NULL;
  while ((p_rec = SDP_FindServiceInDb(p_ccb->p_db, UUID_SERVCLASS_PBAP_PSE, p_rec)) != NULL) {
    UINT16 version = BTA_PBC_DEFAULT_VERSION;
    SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_PHONE_ACCESS, &version);
    // The defaults are set again for each record, so a value read from a skipped record does not
    // carry over to the next one.
    p_res->peer_repositories = BTA_PBC_DEFAULT_REPOSITORIES;
    UINT32 v;
    if (sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, BTA_PBC_ATTR_SUPPORTED_REPOSITORIES), 1,
                           &v))
      p_res->peer_repositories = (UINT8)v;
    // Version 0x0101 takes the RFCOMM branch and needs a channel number; 0x0102 and above needs an
    // L2CAP PSM. A record lacking what its version calls for is skipped and the walk goes on.
    if (version < BTA_PBC_PROFILE_VERSION) {
      tSDP_PROTOCOL_ELEM pe;
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params < 1)
        continue;
      p_res->scn = (UINT8)pe.params[0];
      p_res->psm = 0;
      p_res->is_peer_features_present = FALSE;
      p_res->peer_features = BTA_PBC_DEFAULT_PEER_FEATURES;
      return TRUE;
    }
    // Follows from the version alone: a 0x0102 record without the features attribute still counts
    // as present, with the default value 3.
    p_res->is_peer_features_present = TRUE;
    p_res->peer_features = BTA_PBC_DEFAULT_PEER_FEATURES;
    if (sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, BTA_PBC_ATTR_SUPPORTED_FEATURES), 4, &v))
      p_res->peer_features = v;
    UINT32 psm = 0;
    // A valid PSM has its lowest bit set and bit 8 clear. 0x1001 masks to 0x0001 and passes;
    // 0x1002 masks to 0 and 0x1101 to 0x0101, so both are refused. A missing attribute leaves psm
    // at 0 and is refused the same way.
    if (!sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, BTA_PBC_ATTR_GOEP_PSM), 2, &psm) ||
        (psm & 0x0101) != 0x0001) {
      APPL_TRACE_WARNING("bta_pbc_sdp_cback BAD psm=0x%02x", (unsigned)psm);
      continue;
    }
    p_res->psm = (UINT16)psm;
    p_res->scn = 0;
    return TRUE;
  }
  return FALSE;
}

// Runs when the search ends, reads the database at once and posts the outcome as a message. A
// search that succeeded but found no usable record is reported as a failure too.
static void bta_pbc_sdp_cback(UINT16 status, UINT8 idx) {
  tBTA_PBC_CCB *p_ccb = &bta_pbc_cb.ccb[idx];
  tBTA_PBC_SDP_RESULT_EVT res;
  memset(&res, 0, sizeof(res));
  bdcpy(res.bd_addr, p_ccb->bd_addr);
  UINT16 event = BTA_PBC_SDP_FAIL_EVT;
  if ((status == SDP_SUCCESS || status == BTA_PBC_SDP_DB_FULL) && p_ccb->p_db != NULL &&
      bta_pbc_pick_record(p_ccb, &res))
    event = BTA_PBC_SDP_OK_EVT;
  bta_pbc_post_sdp(event, &res);
}

// The discovery callback receives only a status, so each block has a function of its own that
// supplies its index.
static void bta_pbc_sdp_cback1(UINT16 status) {
  bta_pbc_sdp_cback(status, 0);
}
static void bta_pbc_sdp_cback2(UINT16 status) {
  bta_pbc_sdp_cback(status, 1);
}
// Indexed by block: raising BTA_PBC_NUM_CONN needs another callback here, or the added entry would
// be null.
static tSDP_DISC_CMPL_CB *const bta_pbc_sdp_cback_arr[BTA_PBC_NUM_CONN] = {bta_pbc_sdp_cback1,
                                                                           bta_pbc_sdp_cback2};

void bta_pbc_find_service(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  // The count 6 is repeated in the SDP_InitDiscoveryDb call and must change with this list. An
  // attribute missing here would not be in the results that bta_pbc_pick_record reads.
  UINT16 attrs[6] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                     ATTR_ID_BT_PROFILE_DESC_LIST,  BTA_PBC_ATTR_SUPPORTED_FEATURES,
                     BTA_PBC_ATTR_GOEP_PSM,         BTA_PBC_ATTR_SUPPORTED_REPOSITORIES};
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_PBAP_PSE;
  p_ccb->services &= ~BTA_PBC_SERVICE_PBAP;
  p_ccb->sdp_service = UUID_SERVCLASS_PBAP_PSE;
  p_ccb->p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(BTA_PBC_DISC_SIZE);
  // Each step runs only if the one before succeeded. Any failure is posted as the same event a
  // failed search gives, so the state machine has one path for both; the database, if allocated,
  // stays with the block until bta_pbc_free_db or bta_pbc_initialize.
  if (p_ccb->p_db == NULL ||
      !SDP_InitDiscoveryDb(p_ccb->p_db, BTA_PBC_DISC_SIZE, 1, &uuid, 6, attrs) ||
      !SDP_ServiceSearchAttributeRequest(p_ccb->bd_addr, p_ccb->p_db,
                                         bta_pbc_sdp_cback_arr[bta_pbc_ccb_index(p_ccb)])) {
    APPL_TRACE_ERROR("bta_pbc_find_service: the search cannot start");
    tBTA_PBC_SDP_RESULT_EVT res;
    memset(&res, 0, sizeof(res));
    bdcpy(res.bd_addr, p_ccb->bd_addr);
    bta_pbc_post_sdp(BTA_PBC_SDP_FAIL_EVT, &res);
  }
}

void bta_pbc_free_db(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  utl_freebuf((void **)&p_ccb->p_db);
  p_ccb->sdp_pending = FALSE;
}

void bta_pbc_start_client(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC_SDP_RESULT_EVT *p_res = &p_data->sdp_result;
  // Kept in the block because the owner is told of them only later, in the open event sent by
  // bta_pbc_obx_conn_rsp.
  p_ccb->peer_features = p_res->peer_features;
  p_ccb->peer_repositories = p_res->peer_repositories;
  BT_HDR *p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, BTA_PBC_MTU);
  if (p_pkt == NULL) {
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CLOSE_EVT, BTA_PBC_INT_FAIL);
    return;
  }
  OBX_AddTargetHdr(p_pkt, (UINT8 *)bta_pbc_target, sizeof(bta_pbc_target));
  // Only servers of version 0x0102 or later are sent the client's features, highest byte first:
  // 0x000003FF goes out as 00 00 03 FF.
  if (p_res->is_peer_features_present) {
    UINT32 f = bta_pbc_cb.local_features;
    UINT8 feat[4] = {(UINT8)(f >> 24), (UINT8)(f >> 16), (UINT8)(f >> 8), (UINT8)f};
    tOBX_TRIPLET t = {BTA_PBC_TAG_SUPPORTED_FEATURES, 4, feat};
    OBX_AddAppParamHdr(p_pkt, &t, 1);
  }
  /* Over L2CAP the engine registers a PSM of its own for the server's: the security of the
   * outgoing channel is set for that one. */
  UINT16 psm = p_res->psm;
  tOBX_STATUS st = OBX_AllocSession(NULL, p_res->scn, &psm, bta_pbc_obx_cback, &p_ccb->obx_handle);
  // The test is on the server's psm, since the local copy may have been changed by
  // OBX_AllocSession. The security level has to be in place before OBX_CreateSession starts the
  // connection.
  if (p_res->psm == 0)
    BTM_SetSecurityLevel(TRUE, "BTA_PBC", BTA_PBC_SEC_SERVICE_ID, p_ccb->sec_mask,
                         BTA_PBC_RFCOMM_PSM, BTA_PBC_RFCOMM_PROTO, p_res->scn);
  else
    BTM_SetSecurityLevel(TRUE, "BTA_PBC", BTA_PBC_SEC_SERVICE_ID, p_ccb->sec_mask, psm, 0, 0);
  if (st != OBX_SUCCESS || OBX_CreateSession(p_ccb->bd_addr, BTA_PBC_MTU, p_res->psm != 0, 0,
                                             p_ccb->obx_handle, p_pkt) != OBX_SUCCESS) {
    // Here OBX_CreateSession was not reached, so the packet is still this function's to free. The
    // null handle tells the close that no session exists.
    if (st != OBX_SUCCESS) {
      GKI_freebuf(p_pkt);
      p_ccb->obx_handle = OBX_HANDLE_NULL;
    }
    APPL_TRACE_ERROR("bta_pbc_start_client: no OBEX session");
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CLOSE_EVT, BTA_PBC_INT_FAIL);
  }
}

void bta_pbc_obx_conn_rsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC_OBX_EVT *p_evt = &p_data->obx_evt;
  p_ccb->peer_mtu = p_evt->param.conn.mtu;
  bta_sys_conn_open(BTA_ID_PBC, p_ccb->app_id, p_ccb->bd_addr);
  tBTA_PBC data;
  memset(&data, 0, sizeof(data));
  data.open.status = BTA_PBC_OK;
  bdcpy(data.open.bd_addr, p_ccb->bd_addr);
  data.open.service = BTA_PBC_SERVICE_ID;
  data.open.peer_features = p_ccb->peer_features;
  data.open.peer_repositories = p_ccb->peer_repositories;
  if (bta_pbc_cb.p_cback != NULL)
    bta_pbc_cb.p_cback(BTA_PBC_OPEN_EVT, &data);
  goep_free_pkt(&p_evt->p_pkt);
}

// Passes the server's challenge to the owner, who answers through BTA_PbcAuthRsp. The packet is
// freed only after the callback returns, so the owner should copy the realm during the call.
// Without a packet the owner still gets the event, with an empty realm and no user id required.
void bta_pbc_obx_password(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC_OBX_EVT *p_evt = &p_data->obx_evt;
  p_ccb->auth_asked = TRUE;
  tBTA_PBC data;
  memset(&data, 0, sizeof(data));
  tOBX_AUTH_OPT options = OBX_AO_NONE;
  tOBX_CHARSET charset = 0;
  if (p_evt->p_pkt != NULL)
    OBX_ReadChallenge(p_evt->p_pkt, &charset, &data.auth.p_realm, &data.auth.realm_len, &options);
  if (data.auth.p_realm == NULL)
    data.auth.realm_len = 0;
  bdcpy(data.auth.bd_addr, p_ccb->bd_addr);
  data.auth.realm_charset = charset;
  data.auth.userid_required = (options & OBX_AO_USR_ID) != 0;
  if (bta_pbc_cb.p_cback != NULL)
    bta_pbc_cb.p_cback(BTA_PBC_AUTH_EVT, &data);
  goep_free_pkt(&p_evt->p_pkt);
}

void bta_pbc_send_authrsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC_API_AUTHRSP *p_auth = &p_data->auth_rsp;
  tOBX_STATUS status = OBX_AuthResponse(
      p_ccb->obx_handle, p_auth->key_len != 0 ? p_auth->key : NULL, p_auth->key_len,
      p_auth->userid_len != 0 ? p_auth->userid : NULL, p_auth->userid_len, TRUE);
  // The password is wiped from the message as soon as the engine has been given it, so it does not
  // linger in a released buffer.
  memset(p_auth->key, 0, sizeof(p_auth->key));
  // Read and cleared together: one challenge is owed one answer, so a second answer that fails is
  // not taken as a reason to close.
  BOOLEAN asked = p_ccb->auth_asked;
  p_ccb->auth_asked = FALSE;
  if (status == OBX_SUCCESS || !asked)
    return;
  /* The challenged request did not go again: the server waits for nothing, so nothing would
   * ever answer it. The connection ends instead, reported failed by its close. An answer
   * nobody asked for changes nothing. */
  APPL_TRACE_WARNING("PBC: the answer to the challenge cannot be sent (%d): closing", status);
  p_ccb->close_status = BTA_PBC_FAIL;
  bta_pbc_sm_execute(p_ccb, BTA_PBC_API_CLOSE_EVT, p_data);
}

void bta_pbc_send_abort_req(tBTA_PBC_CCB *p_ccb) {
  // Tells bta_pbc_rsp_timeout which step went unanswered: an Abort is followed by a Disconnect, a
  // Disconnect by releasing the block.
  p_ccb->timer_oper = BTA_PBC_TIMER_OP_ABORT;
  bta_sys_start_timer(&p_ccb->rsp_timer, BTA_PBC_RSP_TOUT_EVT,
                      (INT32)p_bta_pbc_cfg->stopabort_tout);
  OBX_AbortReq(p_ccb->obx_handle, NULL);
}

void bta_pbc_abort(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  // With no operation under way nothing is sent, and the owner gets a failed abort event at once.
  if (p_ccb->obx_oper == BTA_PBC_OP_NONE) {
    tBTA_PBC data;
    memset(&data, 0, sizeof(data));
    data.abort.status = BTA_PBC_FAIL;
    bdcpy(data.abort.bd_addr, p_ccb->bd_addr);
    if (bta_pbc_cb.p_cback != NULL)
      bta_pbc_cb.p_cback(BTA_PBC_ABORT_EVT, &data);
    return;
  }
  if (p_ccb->aborting)
    return;
  p_ccb->aborting = TRUE;
  /* An outstanding request's response is awaited first: the Abort follows it. */
  if (!p_ccb->req_pending)
    bta_pbc_send_abort_req(p_ccb);
}

void bta_pbc_obx_abort_rsp(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  // Left running, the timer would expire later and disconnect a connection whose abort had been
  // answered.
  bta_sys_stop_timer(&p_ccb->rsp_timer);
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  // The operation is ended first, so its completion is handled before the owner's abort event.
  // While a call-out is outstanding it is not ended here.
  if (!p_ccb->cout_active && p_ccb->obx_oper != BTA_PBC_OP_NONE)
    bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CMPL_EVT, OBX_RSP_GONE);
  tBTA_PBC data;
  memset(&data, 0, sizeof(data));
  data.abort.status = BTA_PBC_OK;
  bdcpy(data.abort.bd_addr, p_ccb->bd_addr);
  if (bta_pbc_cb.p_cback != NULL)
    bta_pbc_cb.p_cback(BTA_PBC_ABORT_EVT, &data);
}

void bta_pbc_obx_timeout(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  // A time-out with neither an operation nor an abort in progress is ignored. Otherwise the
  // session is disconnected, guarded by the same timer.
  if (p_ccb->obx_oper == BTA_PBC_OP_NONE && !p_ccb->aborting)
    return;
  p_ccb->timer_oper = BTA_PBC_TIMER_OP_STOP;
  bta_sys_start_timer(&p_ccb->rsp_timer, BTA_PBC_RSP_TOUT_EVT,
                      (INT32)p_bta_pbc_cfg->stopabort_tout);
  OBX_DisconnectReq(p_ccb->obx_handle, NULL);
  bta_pbc_sm_obx(p_ccb, BTA_PBC_OBX_CLOSE_EVT, OBX_RSP_GONE);
}

void bta_pbc_rsp_timeout(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  // With the default stopabort_tout of 3000, an unanswered Abort gets 3000, then the Disconnect
  // gets another 3000 before the block is released.
  if (p_ccb->timer_oper == BTA_PBC_TIMER_OP_ABORT) {
    p_ccb->timer_oper = BTA_PBC_TIMER_OP_STOP;
    bta_sys_start_timer(&p_ccb->rsp_timer, BTA_PBC_RSP_TOUT_EVT,
                        (INT32)p_bta_pbc_cfg->stopabort_tout);
    OBX_DisconnectReq(p_ccb->obx_handle, NULL);
    return;
  }
  /* The Disconnect was never answered: the block is released as a lost link, ready to be
   * opened again. */
  p_ccb->close_status = BTA_PBC_ABORTED;
  // The close is completed by a direct call, not through the state machine, so the state is set by
  // hand.
  p_ccb->state = BTA_PBC_IDLE_ST;
  bta_pbc_close_complete(p_ccb, p_data);
}

void bta_pbc_ignore_obx(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  // An event that is otherwise ignored still brings a packet, which must go back to the pool.
  goep_free_pkt(&p_data->obx_evt.p_pkt);
}

void bta_pbc_stop_client(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  if (p_ccb->sdp_pending)
    return; /* the search's result closes */
  // With no session there is nothing to disconnect and no answer to wait for, so the close
  // completes immediately.
  if (p_ccb->obx_handle == OBX_HANDLE_NULL) {
    bta_pbc_sm_execute(p_ccb, BTA_PBC_CLOSE_CMPL_EVT, p_data);
    return;
  }
  p_ccb->timer_oper = BTA_PBC_TIMER_OP_STOP;
  bta_sys_start_timer(&p_ccb->rsp_timer, BTA_PBC_RSP_TOUT_EVT,
                      (INT32)p_bta_pbc_cfg->stopabort_tout);
  OBX_DisconnectReq(p_ccb->obx_handle, NULL);
}

void bta_pbc_close(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  // The range relies on the order of the event codes: an event that carries an OBEX packet must
  // lie between these two, or its packet is not freed here.
  if (p_data != NULL && p_data->hdr.event >= BTA_PBC_OBX_CONN_RSP_EVT &&
      p_data->hdr.event <= BTA_PBC_OBX_SETPATH_RSP_EVT)
    goep_free_pkt(&p_data->obx_evt.p_pkt);
  // A search or call-out still outstanding will answer for this block, so completion waits until
  // neither is pending.
  if (!p_ccb->sdp_pending && !p_ccb->cout_active)
    bta_pbc_sm_execute(p_ccb, BTA_PBC_CLOSE_CMPL_EVT, p_data);
}

// Reports the close and frees the block. Address, status and handle are taken before
// bta_pbc_initialize wipes them, and the owner is told afterwards, when the block is already
// unused. The disable check comes last, so the close event precedes the disable event.
void bta_pbc_close_complete(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data) {
  tBTA_PBC data;
  memset(&data, 0, sizeof(data));
  bdcpy(data.close.bd_addr, p_ccb->bd_addr);
  data.close.status = p_ccb->close_status;
  // A link lost to a time-out overrides the recorded status with BTA_PBC_ABORTED. The reason
  // counts only if the link is down now.
  if (btm_get_acl_disc_reason_code(p_ccb->bd_addr) == BTA_PBC_CONN_TOUT_REASON &&
      !BTM_IsAclConnectionUp(p_ccb->bd_addr, BT_TRANSPORT_BR_EDR))
    data.close.status = BTA_PBC_ABORTED;
  if (p_ccb->fd >= 0)
    APPL_TRACE_WARNING("PBC: Remove ABORTED Get File Operation [%s], status 0x%02x",
                       p_ccb->p_name != NULL ? p_ccb->p_name : "", data.close.status);
  BOOLEAN opened = p_ccb->obx_handle != OBX_HANDLE_NULL;
  BD_ADDR addr;
  bdcpy(addr, p_ccb->bd_addr);
  bta_pbc_initialize(p_ccb);
  // app_id can still be read from the block, since bta_pbc_initialize preserves it; the address
  // cannot, hence the copy.
  if (opened)
    bta_sys_conn_close(BTA_ID_PBC, p_ccb->app_id, addr);
  if (bta_pbc_cb.p_cback != NULL)
    bta_pbc_cb.p_cback(BTA_PBC_CLOSE_EVT, &data);
  bta_pbc_check_disable();
}
