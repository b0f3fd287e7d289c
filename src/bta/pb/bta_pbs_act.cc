/* The phonebook server's actions: enable and disable, connection, authentication, close,
 * folder changes, the owner's access answers and the ending of an operation. The GET side
 * (pulls and the vCard listing) is in bta_pbs_utils.cc. */
#include <string.h>

#include "bta/pb/bta_pbs_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/goep/goep_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

// Runs the server side of a phonebook session as handlers that share one control block, p_cb.
// Enable allocates the path buffers, the RFCOMM channel and the L2CAP PSM, starts the OBEX server
// and publishes the service record; disable undoes this. In between, a connect resets the working
// folder to the root, SetPath moves it below that root once the owner agrees, and a close or abort
// ends whatever operation is open through bta_pbs_clean_getput. While cout_active is set, an abort
// or close waits for the call-out's answer, and disable sets aside the buffers that call-out may
// still use.
#define BTA_PBS_SEC_SERVICE_ID 31
#define BTA_PBS_RFCOMM_PSM 3
#define BTA_PBS_RFCOMM_PROTO 3
#define BTA_PBS_COD_OBJ_TRANSFER 0x1000
#define BTA_PBS_MTU 8153
#define UUID_SERVCLASS_PBAP_PSE 0x112F
#define UUID_SERVCLASS_PHONE_ACCESS 0x1130
#define BTA_PBS_PROFILE_VERSION 0x0102
#define BTA_PBS_ATTR_SUPPORTED_FEATURES 0x0317
#define BTA_PBS_ATTR_SUPPORTED_REPOSITORIES 0x0314
#define BTA_PBS_ATTR_GOEP_PSM 0x0200

const UINT8 bta_pbs_target[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                  0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

/* The folders a peer may enter, and the object type each stands for (0: none). */
static const struct {
  const char *name;
  // A type of BTA_PBS_OBJ_NONE does not bar the folder: the peer may still enter it, but
  // bta_pbs_access_decide then leaves obj_type as it was.
  UINT8 obj_type;
} bta_pbs_folders[] = {
    {"telecom", BTA_PBS_OBJ_NONE}, {"pb", BTA_PBS_OBJ_PB},    {"ich", BTA_PBS_OBJ_ICH},
    {"och", BTA_PBS_OBJ_OCH},      {"mch", BTA_PBS_OBJ_MCH},  {"cch", BTA_PBS_OBJ_CCH},
    {"spd", BTA_PBS_OBJ_NONE},     {"fav", BTA_PBS_OBJ_NONE}, {"SIM1", BTA_PBS_OBJ_NONE}};

// A feature counts only when both sides have it: with local 0x3 and peer 0x1, bit 0x1 gives TRUE
// and bit 0x2 gives FALSE. Pass a single bit, because with a wider mask each side could match on a
// different bit.
BOOLEAN bta_pbs_feature(const tBTA_PBS_CB *p_cb, UINT32 bit) {
  return (p_cb->local_features & bit) != 0 && (p_cb->peer_features & bit) != 0;
}

void bta_pbs_api_enable(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_API_ENABLE *p_en = &p_data->api_enable;
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  tBTA_PBS data;
  memset(&data, 0, sizeof(data));
  data.status = BTA_PBS_FAIL;
  /* A server already running keeps running: the second enable changes nothing. */
  if (p_cb->state != BTA_PBS_IDLE_ST) {
    APPL_TRACE_WARNING("PBS already enabled");
    if (p_en->p_cback != NULL)
      p_en->p_cback(BTA_PBS_ENABLE_EVT, &data);
    return;
  }
  // Wipes the whole block without releasing anything, so it may run only in the idle state, when
  // no buffer or descriptor is held.
  memset(p_cb, 0, sizeof(tBTA_PBS_CB));
  // Zero is a valid descriptor, and bta_pbs_clean_getput closes any fd >= 0, so the wiped value
  // has to be replaced by -1.
  p_cb->fd = -1;
  p_cb->file_length = BTA_PBS_LEN_UNKNOWN;
  p_cb->p_cback = p_en->p_cback;
  // One buffer holds two strings of max_path characters plus terminator. With max_path 255 it is
  // 512 bytes: the root path starts at offset 0 and the working folder at offset 256. Freeing
  // p_rootpath therefore releases both, and p_workdir is only ever set to NULL, not freed.
  p_cb->p_rootpath = (char *)GKI_getbuf((UINT16)(2 * (max_path + 1)));
  if (p_cb->p_rootpath == NULL) {
    APPL_TRACE_ERROR("Not enough Resources to run PBS Server");
  } else {
    p_cb->p_workdir = p_cb->p_rootpath + max_path + 1;
    p_cb->app_id = p_en->app_id;
    p_cb->auth_enabled = p_en->auth_enabled;
    p_cb->local_features = p_en->local_features;
    p_cb->local_repositories = p_en->local_repositories;
    p_cb->realm_len = p_en->realm_len;
    memcpy(p_cb->realm, p_en->realm, p_en->realm_len);
    p_cb->scn = BTM_AllocateSCN();
    strncpy(p_cb->p_rootpath, p_en->p_root_path, max_path);
    // strncpy writes no terminator when the source has max_path characters or more, so the last
    // byte is set by hand.
    p_cb->p_rootpath[max_path] = 0;
    /* A trailing separator would make the root compare unequal to the folders below it. */
    size_t root_len = strlen(p_cb->p_rootpath);
    // "/data/pb//" becomes "/data/pb". The test for a length above 1 keeps a root that is only the
    // separator from becoming empty.
    while (root_len > 1 && p_cb->p_rootpath[root_len - 1] == p_bta_fs_cfg->path_separator)
      p_cb->p_rootpath[--root_len] = 0;
    strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    // The same service id is registered twice with the same mask, first for RFCOMM with the
    // channel number and then for the L2CAP PSM, so that both ways in ask for the same security.
    BTM_SetSecurityLevel(FALSE, p_en->servicename, BTA_PBS_SEC_SERVICE_ID, p_en->sec_mask,
                         BTA_PBS_RFCOMM_PSM, BTA_PBS_RFCOMM_PROTO, p_cb->scn);
    p_cb->psm = L2CA_AllocatePSM();
    BTM_SetSecurityLevel(FALSE, p_en->servicename, BTA_PBS_SEC_SERVICE_ID, p_en->sec_mask,
                         p_cb->psm, 0, 0);

    tOBX_TARGET target;
    target.len = sizeof(bta_pbs_target);
    memcpy(target.target, bta_pbs_target, sizeof(bta_pbs_target));
    tOBX_StartParams params;
    memset(&params, 0, sizeof(params));
    params.p_target = &target;
    params.p_cback = bta_pbs_obx_cback;
    params.mtu = BTA_PBS_MTU;
    params.scn = p_cb->scn;
    params.psm = p_cb->psm;
    params.authenticate = p_cb->auth_enabled;
    params.auth_option = p_bta_pbs_cfg->userid_req ? OBX_AO_USR_ID : OBX_AO_NONE;
    params.realm_charset = p_bta_pbs_cfg->realm_charset;
    params.p_realm = p_cb->realm;
    params.realm_len = p_cb->realm_len;
    params.max_sessions = 0;
    params.nonce = 0;
    params.srm = TRUE;
    tOBX_STATUS status = OBX_StartServer(&params, &p_cb->obx_handle);
    // On failure the state stays idle, so a later enable can try again. The path buffer is
    // released here because disable is not what cleans up after a failed start.
    if (status != OBX_SUCCESS) {
      APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", status);
      BTM_SecClrService(BTA_PBS_SEC_SERVICE_ID);
      BTM_FreeSCN(p_cb->scn);
      utl_freebuf((void **)&p_cb->p_rootpath);
      p_cb->p_workdir = NULL;
    } else {
      // From here on a second enable is turned away at the top of this function.
      p_cb->state = BTA_PBS_LISTEN_ST;
      tBTA_UTL_COD cod;
      memset(&cod, 0, sizeof(cod));
      cod.service = BTA_PBS_COD_OBJ_TRANSFER;
      utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
      bta_pbs_sdp_register(p_cb, p_en->servicename);
      data.status = BTA_PBS_OK;
    }
  }
  // The owner hears the outcome on every path, including a failed allocation: data.status stays
  // BTA_PBS_FAIL until the server has started.
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_PBS_ENABLE_EVT, &data);
}

// A handle of 0 stands for "no record": both failure branches store it, and bta_pbs_api_disable
// deletes a record only when the handle is not 0.
void bta_pbs_sdp_register(tBTA_PBS_CB *p_cb, char *p_service_name) {
  UINT16 service = UUID_SERVCLASS_PBAP_PSE;
  tGOEP_ERRORS result = GOEP_Register(p_service_name, &p_cb->sdp_handle, p_cb->scn, 1, &service,
                                      UUID_SERVCLASS_PHONE_ACCESS, BTA_PBS_PROFILE_VERSION);
  if (result == GOEP_RESOURCES) {
    APPL_TRACE_ERROR("PBS SDP: Unable to register PBS Service");
    p_cb->sdp_handle = 0;
    return;
  }
  if (result != GOEP_SUCCESS) {
    APPL_TRACE_ERROR("bta_pbs_sdp_register FAILED");
    p_cb->sdp_handle = 0;
    return;
  }
  // SDP integers go out most significant byte first, whatever the byte order of the host:
  // 0x0000021F is stored as 00 00 02 1F. The PSM below is split the same way, so 0x1005 gives 10
  // 05.
  UINT8 feat[4] = {(UINT8)(p_cb->local_features >> 24), (UINT8)(p_cb->local_features >> 16),
                   (UINT8)(p_cb->local_features >> 8), (UINT8)p_cb->local_features};
  SDP_AddAttribute(p_cb->sdp_handle, BTA_PBS_ATTR_SUPPORTED_FEATURES, UINT_DESC_TYPE, 4, feat);
  SDP_AddAttribute(p_cb->sdp_handle, BTA_PBS_ATTR_SUPPORTED_REPOSITORIES, UINT_DESC_TYPE, 1,
                   &p_cb->local_repositories);
  UINT8 psm[2] = {(UINT8)(p_cb->psm >> 8), (UINT8)p_cb->psm};
  SDP_AddAttribute(p_cb->sdp_handle, BTA_PBS_ATTR_GOEP_PSM, UINT_DESC_TYPE, 2, psm);
  bta_sys_add_uuid(service);
  APPL_TRACE_DEBUG("PBS:  SDP Registered (handle 0x%08x)", p_cb->sdp_handle);
}

// Opens a session: the peer's features, MTU and address are stored first, since the response, the
// system manager's notice and the owner's open event all follow from them. The packet is released
// last.
void bta_pbs_obx_connect(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_OBX_EVENT *p_evt = &p_data->obx_evt;
  p_cb->peer_features = BTA_PBS_DEFAULT_PEER_FEATURES;
  UINT8 *p_val = NULL;
  UINT8 len = 0;
  // The default features stay in force unless the parameter is present with exactly 4 bytes. The
  // bytes are read most significant first, so 00 00 03 FF becomes 0x000003FF.
  if (p_evt->p_pkt != NULL &&
      goep_find_app_param(p_evt->p_pkt, BTA_PBS_TAG_SUPPORTED_FEATURES, &p_val, &len) && len == 4)
    p_cb->peer_features =
        ((UINT32)p_val[0] << 24) | ((UINT32)p_val[1] << 16) | ((UINT32)p_val[2] << 8) | p_val[3];
  p_cb->peer_mtu = p_evt->param.conn.mtu;
  bdcpy(p_cb->bd_addr, p_evt->param.conn.peer_addr);
  APPL_TRACE_EVENT("PBS Connect: peer mtu 0x%04x peer supported features 0x%08x", p_cb->peer_mtu,
                   p_cb->peer_features);
  if (!p_evt->param.conn.no_rsp)
    OBX_ConnectRsp(p_evt->handle, OBX_RSP_OK, NULL);
  // Each session starts at the root, wherever the previous peer had moved to.
  strcpy(p_cb->p_workdir, p_cb->p_rootpath);
  bta_sys_conn_open(BTA_ID_PBS, p_cb->app_id, p_cb->bd_addr);
  tBTA_PBS data;
  memset(&data, 0, sizeof(data));
  const char *p_dev = BTM_SecReadDevName(p_cb->bd_addr);
  if (p_dev != NULL)
    strncpy(data.open.dev_name, p_dev, BTA_PBS_BD_NAME_LEN);
  bdcpy(data.open.bd_addr, p_cb->bd_addr);
  data.open.peer_features = p_cb->peer_features;
  p_cb->p_cback(BTA_PBS_OPEN_EVT, &data);
  goep_free_pkt(&p_evt->p_pkt);
}

// Passes the authentication challenge to the owner, whose reply comes back through
// bta_pbs_api_authrsp. The packet is kept until the callback has returned.
void bta_pbs_obx_password(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_OBX_EVENT *p_evt = &p_data->obx_evt;
  tBTA_PBS data;
  memset(&data, 0, sizeof(data));
  goep_read_auth(p_evt->p_pkt, &data.auth.p_userid, &data.auth.userid_len,
                 &data.auth.userid_required);
  p_cb->p_cback(BTA_PBS_AUTH_EVT, &data);
  goep_free_pkt(&p_evt->p_pkt);
}

void bta_pbs_api_authrsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_API_AUTHRSP *p_rsp = &p_data->auth_rsp;
  // An empty password or user id is passed as NULL with length 0, not as a pointer to an empty
  // array.
  OBX_Password(p_cb->obx_handle, p_rsp->key_len != 0 ? p_rsp->key : NULL, p_rsp->key_len,
               p_rsp->userid_len != 0 ? p_rsp->userid : NULL, p_rsp->userid_len);
  // The password is wiped from the message once OBEX has been given it, so that it does not linger
  // in the buffer.
  memset(p_rsp->key, 0, sizeof(p_rsp->key));
}

// Only a real disconnect request is answered with OK; any other event routed here gets a bad
// request. The session's own state is left for the close handlers to clear.
void bta_pbs_obx_disc(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_OBX_EVENT *p_evt = &p_data->obx_evt;
  UINT8 rsp = p_evt->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST;
  OBX_DisconnectRsp(p_evt->handle, rsp, NULL);
  goep_free_pkt(&p_evt->p_pkt);
}

void bta_pbs_obx_close(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  /* With a call-out answer outstanding, its arrival completes the close. */
  if (!p_cb->cout_active)
    bta_pbs_sm_execute(p_cb, BTA_PBS_CLOSE_CMPL_EVT, p_data);
}

// Ends the session for the owner and the system manager. p_data may be NULL, as when
// bta_pbs_api_close gets here without an event, and it may belong to another event, so the event
// code is checked before the OBEX part is read.
void bta_pbs_close_complete(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  if (p_data != NULL && p_data->hdr.event == BTA_PBS_OBX_CLOSE_EVT &&
      p_data->obx_evt.p_pkt != NULL) {
    APPL_TRACE_WARNING("PBS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    goep_free_pkt(&p_data->obx_evt.p_pkt);
  }
  p_cb->cout_active = FALSE;
  p_cb->cout_open = FALSE;
  // An operation still open is reported to the owner as failed here, ahead of the close event
  // below.
  bta_pbs_clean_getput(p_cb, TRUE);
  bta_sys_conn_close(BTA_ID_PBS, p_cb->app_id, p_cb->bd_addr);
  // Cleared only after bta_sys_conn_close has used it. An all-zero address then tells
  // bta_pbs_api_disable that there is no open session left to report.
  memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_PBS_CLOSE_EVT, NULL);
}

// What happens depends on whether OBEX still knows a peer; the address itself is not used. With no
// peer and no close in progress, the owner is simply sent the close event at once.
void bta_pbs_api_close(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  BD_ADDR bd_addr;
  if (OBX_GetPeerAddr(p_cb->obx_handle, bd_addr) != 0) {
    /* The close indication follows. */
    OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
  } else if (p_cb->state == BTA_PBS_CLOSING_ST) {
    /* The link has gone and its close indication may not come in this state: the session
     * ends here as a peer's close ends it, once the call-out answer outstanding (if any) has
     * come, so that the answer closes its descriptor and removes a half-written file rather
     * than reaching the next session. */
    if (!p_cb->cout_active)
      bta_pbs_sm_execute(p_cb, BTA_PBS_CLOSE_CMPL_EVT, NULL);
  } else {
    p_cb->p_cback(BTA_PBS_CLOSE_EVT, NULL);
  }
}

/* Buffers the owner may still be filling when the server goes down: kept until the owner's
 * answer arrives, so that nothing writes into a freed buffer. */
static void *bta_pbs_parked[2];

void bta_pbs_free_parked(void) {
  for (void *&p : bta_pbs_parked)
    utl_freebuf(&p);
}

void bta_pbs_api_disable(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  static const BD_ADDR no_peer = {0, 0, 0, 0, 0, 0};
  // Moving the two pointers out of the control block keeps the bta_pbs_clean_getput call below
  // from freeing them. Slots filled by an earlier disable are released first, as there is room for
  // one set only.
  if (p_cb->cout_active) {
    bta_pbs_free_parked();
    bta_pbs_parked[0] = p_cb->obx.p_pkt;
    bta_pbs_parked[1] = p_cb->p_vlist;
    p_cb->obx.p_pkt = NULL;
    p_cb->p_vlist = NULL;
  }
  bta_pbs_clean_getput(p_cb, TRUE);
  if (bdcmp(p_cb->bd_addr, no_peer) != 0)
    bta_sys_conn_close(BTA_ID_PBS, p_cb->app_id, p_cb->bd_addr);
  bta_obx_stop_server(BTA_ID_PBS, p_cb->obx_handle);
  if (p_cb->sdp_handle != 0)
    SDP_DeleteRecord(p_cb->sdp_handle);
  p_cb->sdp_handle = 0;
  bta_sys_remove_uuid(UUID_SERVCLASS_PBAP_PSE);
  BTM_FreeSCN(p_cb->scn);
  BTM_SecClrService(BTA_PBS_SEC_SERVICE_ID);
  utl_freebuf((void **)&p_cb->p_rootpath);
  p_cb->p_workdir = NULL;
  p_cb->cout_active = FALSE;
  p_cb->cout_open = FALSE;
  memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
}

// Puts the question to the owner and returns; the answer arrives later as a message. acc_active is
// set before asking, because it is what the answer is matched against. If bta_obx_ask declines,
// the request is refused on the spot, so the operation and its buffers may already be gone when
// this returns.
void bta_pbs_req_app_access(tBTA_PBS_OPER oper, tBTA_PBS_CB *p_cb) {
  tBTA_PBS data;
  memset(&data, 0, sizeof(data));
  data.access.p_name = p_cb->p_path;
  data.access.oper = oper;
  bdcpy(data.access.bd_addr, p_cb->bd_addr);
  const char *p_dev = BTM_SecReadDevName(p_cb->bd_addr);
  if (p_dev != NULL)
    strncpy(data.access.dev_name, p_dev, BTA_PBS_BD_NAME_LEN);
  p_cb->acc_active = oper;
  if (!bta_obx_ask(&p_cb->asks)) {
    bta_pbs_access_decide(p_cb, oper, BTA_PBS_ACCESS_TYPE_FORBID);
    return;
  }
  APPL_TRACE_EVENT("ACCESS REQ: [%s]", p_cb->p_path != NULL ? p_cb->p_path : "");
  p_cb->p_cback(BTA_PBS_ACCESS_EVT, &data);
}

/* The end of a SetPath: the completion report, the buffers, the response. */
static void bta_pbs_setpath_done(tBTA_PBS_CB *p_cb, UINT8 rsp) {
  tBTA_PBS data;
  memset(&data, 0, sizeof(data));
  data.obj.p_name = p_cb->p_path;
  data.obj.operation = BTA_PBS_OPER_SET_PB;
  data.obj.status = rsp == OBX_RSP_OK ? BTA_PBS_OK : BTA_PBS_FAIL;
  p_cb->p_cback(BTA_PBS_OPER_CMPL_EVT, &data);
  utl_freebuf((void **)&p_cb->p_name);
  utl_freebuf((void **)&p_cb->p_path);
  p_cb->obx_oper = BTA_PBS_OPER_NONE;
  OBX_SetPathRsp(p_cb->obx_handle, rsp, NULL);
}

// An answer is acted on only if bta_obx_answer accepts it, judging by whether a question is open
// and whether the operation is the one asked about. An operation outside the known range never
// counts as a match. A rejected answer leaves the pending question as it is.
void bta_pbs_api_accessrsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_API_ACCESSRSP *p_rsp = &p_data->access_rsp;
  BOOLEAN known =
      p_rsp->oper >= BTA_PBS_OPER_PULL_PB && p_rsp->oper <= BTA_PBS_OPER_PULL_VCARD_ENTRY;
  if (!known)
    APPL_TRACE_WARNING("PBS ACCRSP: Unknown tBTA_PBS_OPER value (%d)", p_rsp->oper);
  if (!bta_obx_answer(&p_cb->asks, p_cb->acc_active != BTA_PBS_OPER_NONE,
                      known && p_rsp->oper == p_cb->acc_active)) {
    APPL_TRACE_WARNING("PBS ACCRSP: not match active:%d, rsp:%d", p_cb->acc_active, p_rsp->oper);
    return;
  }
  bta_pbs_access_decide(p_cb, p_rsp->oper, p_rsp->flag);
}

// Carries out a decision, from the owner or from a question that could not be asked. An allowed
// SetPath enters p_path as bta_pbs_chdir built it; an allowed pull goes on to bta_pbs_get_pbinfo;
// a refusal ends the operation with an error response.
void bta_pbs_access_decide(tBTA_PBS_CB *p_cb, tBTA_PBS_OPER oper, tBTA_PBS_ACCESS_TYPE flag) {
  p_cb->acc_active = BTA_PBS_OPER_NONE;
  BOOLEAN allow = flag == BTA_PBS_ACCESS_TYPE_ALLOW;
  if (oper == BTA_PBS_OPER_SET_PB) {
    if (allow) {
      for (size_t i = 0; i < sizeof(bta_pbs_folders) / sizeof(bta_pbs_folders[0]); i++)
        if (bta_pbs_folders[i].obj_type != BTA_PBS_OBJ_NONE &&
            strcmp(p_cb->p_name, bta_pbs_folders[i].name) == 0)
          p_cb->obj_type = bta_pbs_folders[i].obj_type;
      UINT16 max_path = p_bta_fs_cfg->max_path_len;
      // The working folder changes only here on the way down, so a refused or failed SetPath
      // leaves the peer where it was.
      strncpy(p_cb->p_workdir, p_cb->p_path, max_path);
      p_cb->p_workdir[max_path] = 0;
      APPL_TRACE_EVENT("PBS: SET NEW PATH [%s]", p_cb->p_workdir);
    }
    bta_pbs_setpath_done(p_cb, allow ? OBX_RSP_OK : OBX_RSP_UNAUTHORIZED);
    return;
  }
  if (allow) {
    bta_pbs_get_pbinfo(p_cb, oper);
    return;
  }
  // The precondition answer has its own response code only for a single vCard; for other pulls it
  // counts as a plain refusal.
  UINT8 rsp = (oper == BTA_PBS_OPER_PULL_VCARD_ENTRY && flag == BTA_PBS_ACCESS_TYPE_PRECONDITION)
                  ? OBX_RSP_PRECONDITION_FAILED
                  : OBX_RSP_UNAUTHORIZED;
  bta_pbs_clean_getput(p_cb, TRUE);
  OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
}

/* The folder of a SetPath: the response code, or 0 when the owner is asked. */
static UINT8 bta_pbs_chdir(tBTA_PBS_CB *p_cb, BOOLEAN backup) {
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  char sep = p_bta_fs_cfg->path_separator;
  if (backup) {
    // At the root there is nothing to go up to, so the peer is told so and the folder stays.
    if (strcmp(p_cb->p_workdir, p_cb->p_rootpath) == 0)
      return OBX_RSP_NOT_FOUND;
    // Cutting at the last separator drops one level: "/data/pb/telecom/ich" becomes
    // "/data/pb/telecom".
    char *p_sep = strrchr(p_cb->p_workdir, sep);
    if (p_sep != NULL)
      *p_sep = 0;
    /* Never above the root. */
    if (strlen(p_cb->p_workdir) < strlen(p_cb->p_rootpath))
      strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    p_cb->obj_type = BTA_PBS_OBJ_NONE;
    return OBX_RSP_OK;
  }
  if (p_cb->p_name[0] == 0) {
    APPL_TRACE_EVENT("PBS: Setting current path to ROOT");
    strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    p_cb->obj_type = BTA_PBS_OBJ_NONE;
    return OBX_RSP_OK;
  }
  size_t wl = strlen(p_cb->p_workdir), nl = strlen(p_cb->p_name);
  // The 1 is for the separator. With max_path 255 and a working folder of 240 characters, a name
  // of 14 just fits and one of 15 is refused. This bound is what keeps the copies below inside
  // p_path, which has max_path + 1 bytes.
  if (wl + 1 + nl > max_path)
    return OBX_RSP_SERVICE_UNAVAILABLE;
  BOOLEAN known = FALSE;
  for (size_t i = 0; i < sizeof(bta_pbs_folders) / sizeof(bta_pbs_folders[0]); i++)
    if (strcmp(p_cb->p_name, bta_pbs_folders[i].name) == 0)
      known = TRUE;
  // Only exact, case-sensitive names from the table get through. None of them contains a separator
  // or "..", so the path built below is always one level deeper.
  if (!known)
    return OBX_RSP_BAD_REQUEST;
  memcpy(p_cb->p_path, p_cb->p_workdir, wl);
  p_cb->p_path[wl] = sep;
  // Copies nl + 1 bytes to bring the terminator along.
  memcpy(p_cb->p_path + wl + 1, p_cb->p_name, nl + 1);
  BOOLEAN is_dir = FALSE;
  if (bta_fs_co_access(p_cb->p_path, BTA_FS_ACC_EXIST, &is_dir, p_cb->app_id) != BTA_FS_CO_OK ||
      !is_dir)
    return OBX_RSP_NOT_FOUND;
  /* A folder reached through a link out of the root is not entered. */
  if (!bta_fs_co_in_root(p_cb->p_rootpath, p_cb->p_path, p_cb->app_id))
    return OBX_RSP_NOT_FOUND;
  bta_pbs_req_app_access(BTA_PBS_OPER_SET_PB, p_cb);
  // The caller must not touch p_name or p_path after a 0: if the question could not be asked, the
  // SetPath has already been answered and both buffers freed.
  return 0;
}

// Takes the packet out of the event and frees it once at the end, whichever branch is taken.
void bta_pbs_obx_setpath(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  p_evt->p_pkt = NULL;
  UINT8 flags = p_evt->param.sp.flag;
  // Bit 0 asks to go up and bit 1 says not to create a folder. Going up without bit 1 (value 1) is
  // refused, while 3 goes up and 0 or 2 goes down; nothing here creates a folder. A SetPath is
  // also refused while another operation or question is open.
  if (p_evt->handle != p_cb->obx_handle || (flags & 3) == 1 ||
      p_cb->obx_oper != BTA_PBS_OPER_NONE || p_cb->acc_active != BTA_PBS_OPER_NONE) {
    OBX_SetPathRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  } else {
    UINT16 max_file = p_bta_fs_cfg->max_file_len;
    UINT16 path_size = (UINT16)(p_bta_fs_cfg->max_path_len + 1);
    p_cb->obx_oper = BTA_PBS_OPER_SET_PB;
    p_cb->p_name = (char *)GKI_getbuf((UINT16)(max_file + 1));
    p_cb->p_path = (char *)GKI_getbuf(path_size);
    if (p_cb->p_name == NULL || p_cb->p_path == NULL) {
      bta_pbs_setpath_done(p_cb, OBX_RSP_SERVICE_UNAVAILABLE);
    } else {
      p_cb->p_name[0] = 0;
      p_cb->p_path[0] = 0;
      // Without a usable name, p_name becomes the empty string, which bta_pbs_chdir takes as a
      // request for the root. When going up, the name is not looked at.
      if (p_pkt == NULL || !OBX_ReadUtf8NameHdr(p_pkt, (UINT8 *)p_cb->p_name, max_file) ||
          !utl_check_utf8(p_cb->p_name, (UINT16)(max_file + 1)))
        p_cb->p_name[0] = 0;
      UINT8 rsp = bta_pbs_chdir(p_cb, (flags & 1) != 0);
      if (rsp != 0)
        bta_pbs_setpath_done(p_cb, rsp);
    }
  }
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
}

void bta_pbs_obx_action(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  OBX_ActionRsp(p_data->obx_evt.handle, OBX_RSP_NOT_IMPLEMENTED, NULL);
  goep_free_pkt(&p_data->obx_evt.p_pkt);
}

// Ends the current operation and confirms the abort. With a call-out outstanding, only the flag is
// set, and the response is sent later by bta_pbs_abort_rsp_after_co.
void bta_pbs_obx_abort(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  goep_free_pkt(&p_data->obx_evt.p_pkt);
  if (p_cb->cout_active) {
    /* The call-out's answer completes the abort. */
    p_cb->aborting = TRUE;
    return;
  }
  bta_pbs_clean_getput(p_cb, TRUE);
  OBX_AbortRsp(p_data->obx_evt.handle, OBX_RSP_OK, NULL);
}

// Uses the stored handle, since the abort event that carried one is long finished.
void bta_pbs_abort_rsp_after_co(tBTA_PBS_CB *p_cb) {
  bta_pbs_clean_getput(p_cb, TRUE);
  OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
}

void bta_pbs_appl_tout(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {}

void bta_pbs_conn_err_rsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
  goep_free_pkt(&p_data->obx_evt.p_pkt);
}

void bta_pbs_disc_err_rsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  OBX_DisconnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
  goep_free_pkt(&p_data->obx_evt.p_pkt);
}

// The response must be of the same kind as the request, so the event picks the call, with the code
// supplied in rsp_code. Other events get no response, but their packet is still released.
void bta_pbs_gasp_err_rsp(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_OBX_EVENT *p_evt = &p_data->obx_evt;
  switch (p_evt->obx_event) {
    case OBX_GET_REQ_EVT:
      OBX_GetRsp(p_evt->handle, p_evt->rsp_code, NULL);
      break;
    case OBX_SETPATH_REQ_EVT:
      OBX_SetPathRsp(p_evt->handle, p_evt->rsp_code, NULL);
      break;
    case OBX_ABORT_REQ_EVT:
      OBX_AbortRsp(p_evt->handle, p_evt->rsp_code, NULL);
      break;
    default:
      break;
  }
  goep_free_pkt(&p_evt->p_pkt);
}

// Returns the control block to "no operation" after a pull, abort, close or disable. It sends no
// OBEX response; that is left to the caller. Calling it again is harmless to the owner, since with
// obx_oper cleared no second completion is reported.
void bta_pbs_clean_getput(tBTA_PBS_CB *p_cb, BOOLEAN is_aborted) {
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (p_cb->fd >= 0) {
    bta_pbs_co_close(p_cb->fd);
    p_cb->fd = -1;
  }
  if (p_cb->obx_oper != BTA_PBS_OPER_NONE && p_cb->p_cback != NULL) {
    tBTA_PBS data;
    memset(&data, 0, sizeof(data));
    // Points into p_path, so the report has to come before the buffers are freed.
    data.obj.p_name = p_cb->p_path;
    data.obj.operation = p_cb->obx_oper;
    data.obj.status = is_aborted ? BTA_PBS_FAIL : BTA_PBS_OK;
    p_cb->p_cback(BTA_PBS_OPER_CMPL_EVT, &data);
  }
  utl_freebuf((void **)&p_cb->p_name);
  utl_freebuf((void **)&p_cb->p_path);
  utl_freebuf((void **)&p_cb->p_vlist);
  p_cb->vlist_sent = 0;
  // Only the pointer is dropped here; nothing is freed through it.
  p_cb->p_stream_indexes = NULL;
  p_cb->obx.bytes_left = 0;
  p_cb->file_length = BTA_PBS_LEN_UNKNOWN;
  p_cb->obx_oper = BTA_PBS_OPER_NONE;
  p_cb->aborting = FALSE;
  p_cb->acc_active = BTA_PBS_OPER_NONE;
  p_cb->obj_type = BTA_PBS_OBJ_NONE;
  p_cb->get_only_indexes = FALSE;
  memset(&p_cb->pullpb_app_params, 0, sizeof(p_cb->pullpb_app_params));
  memset(&p_cb->getvlist_app_params, 0, sizeof(p_cb->getvlist_app_params));
}
