/* The object push client's actions: service search, connection, pushes read from files,
 * default-card pulls written to files, completion and close. */
#include <string.h>

#include "bta/fs/bta_fs_api.h"
#include "bta/op/bta_opc_int.h"
#include "bta/sys/bta_sdp_search.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"

// Each action takes the control block and the event's data, starts one asynchronous step and
// returns; the answer comes back as another event. An init action takes the path buffer and sets
// to_do, the search result picks the transport, and the connect answer starts the push or the
// pull. A push alternates file reads with Put requests, and a pull alternates Get requests with
// file writes, until a completion event reports the result and frees the buffer. The flags
// sdp_pending, req_pending and cout_active record which answer is still due, and the closing
// actions depend on them.
#define UUID_SERVCLASS_OBEX_OBJECT_PUSH 0x1105
#define UUID_PROTOCOL_RFCOMM 0x0003
#define ATTR_ID_SERVICE_CLASS_ID_LIST 0x0001
#define ATTR_ID_PROTOCOL_DESC_LIST 0x0004
#define ATTR_ID_GOEP_L2CAP_PSM 0x0200
#define BTA_OPC_DEF_VERSION 0x0102
#define BTA_OPC_RFCOMM_PSM 3
#define BTA_OPC_RFCOMM_PROTO 3
#define BTA_OPC_PKT_SIZE 8192
#define BTA_OPC_VCARD_TYPE "text/x-vcard"

// The final bit is masked off first, so a code matches with or without it. Continue counts as
// success like OK, and a code without a case of its own, such as an internal server error, becomes
// BTA_OPC_FAIL.
tBTA_OPC_STATUS bta_opc_convert_obx_to_opc_status(UINT8 obx_status) {
  switch (obx_status & ~OBX_FINAL) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK:
      return BTA_OPC_OK;
    case OBX_RSP_UNAUTHORIZED:
      return BTA_OPC_NO_PERMISSION;
    case OBX_RSP_FORBIDDEN:
      return BTA_OPC_RSP_FORBIDDEN;
    case OBX_RSP_NOT_FOUND:
      return BTA_OPC_NOT_FOUND;
    case OBX_RSP_NOT_ACCEPTABLE:
      return BTA_OPC_RSP_NOT_ACCEPTABLE;
    case OBX_RSP_SERVICE_UNAVAILABLE:
      return BTA_OPC_SRV_UNAVAIL;
    default:
      return BTA_OPC_FAIL;
  }
}

/* Ends the running operation with an OBEX code (OBX_RSP_FAILED when none applies). */
static void bta_opc_end_op(tBTA_OPC_CB *p_cb, UINT8 rsp_code) {
  // The event lives on this stack frame, so its handler must be done with it when
  // bta_opc_sm_execute returns. Zeroing it leaves the packet pointer null, so there is no packet
  // to free.
  tBTA_OPC_DATA data;
  memset(&data, 0, sizeof(data));
  data.obx_evt.hdr.event = BTA_OPC_OBX_CMPL_EVT;
  data.obx_evt.rsp_code = rsp_code;
  bta_opc_sm_execute(p_cb, BTA_OPC_OBX_CMPL_EVT, &data);
}

/* The engine refused the operation's request: no answer will come, the operation fails. */
static void bta_opc_req_refused(tBTA_OPC_CB *p_cb) {
  APPL_TRACE_ERROR("OPC: request refused by the engine");
  // No response will come to clear this flag, and bta_opc_stop_client would otherwise abort a
  // request that is not running.
  p_cb->req_pending = FALSE;
  bta_opc_end_op(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
}

void bta_opc_enable(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  tBTA_OPC_API_ENABLE *p_en = &p_data->api_enable;
  p_cb->p_cback = p_en->p_cback;
  p_cb->sec_mask = p_en->sec_mask;
  p_cb->app_id = p_en->app_id;
  p_cb->srm = p_en->srm;
  p_cb->single_op = p_en->single_op;
  // A negative value means no open file. Zero would pass the fd >= 0 tests and be closed as a real
  // descriptor.
  p_cb->fd = -1;
  p_cb->obj_size = BTA_OP_LEN_UNKNOWN;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_OPC_ENABLE_EVT, NULL);
}

/* Takes the buffer of an operation's paths: the file to push, the receive folder, the pulled
 * object's name, its local file and the new file it is received into. FALSE when an operation
 * runs or no buffer is left. */
static BOOLEAN bta_opc_init_op(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data, UINT8 to_do) {
  UINT16 max_path = p_bta_fs_cfg->max_path_len, max_file = p_bta_fs_cfg->max_file_len;
  // A set p_name marks an operation that was accepted but has not started yet, since obx_oper
  // stays at none until the push or pull really begins.
  if (p_cb->p_name != NULL || p_cb->obx_oper != BTA_OP_OPER_NONE) {
    APPL_TRACE_WARNING("OPC: an operation runs; request dropped");
    return FALSE;
  }
  p_cb->exch_status = BTA_OPC_OK;
  // The status starts as a failure, so a connection lost before completion reports one and
  // bta_opc_close_file discards a partly received file.
  p_cb->status = BTA_OPC_FAIL;
  p_cb->rcv_file_made = FALSE;
  p_cb->obj_size = BTA_OP_LEN_UNKNOWN;
  // One buffer holds five strings. With max_path 255, the receive folder starts at 256, the local
  // file at 512 and the new file at 768, with the object name behind it. The sum is cast to 16
  // bits, so the configured limits must keep it at 65535 or less.
  UINT16 size = (UINT16)(3 * (max_path + 1) + BTA_FS_NEW_PATH_SIZE(max_path) + max_file + 1);
  char *p = (char *)GKI_getbuf(size);
  if (p == NULL) {
    APPL_TRACE_ERROR("OPC: no buffer for the operation");
    return FALSE;
  }
  // A path that was not given stays an empty string, and an empty p_obj_name later tells
  // bta_opc_trans_cmpl that no object name is known.
  memset(p, 0, size);
  p_cb->p_name = p;
  p_cb->p_rcv_path = p + max_path + 1;
  p_cb->p_rcv_file = p + 2 * (max_path + 1);
  p_cb->p_tmp_file = p + 3 * (max_path + 1);
  p_cb->p_obj_name = p_cb->p_tmp_file + BTA_FS_NEW_PATH_SIZE(max_path);
  tBTA_OPC_API_OP *p_op = &p_data->api_op;
  if (p_op->p_send != NULL)
    strcpy(p_cb->p_name, p_op->p_send);
  if (p_op->p_rcv != NULL)
    strcpy(p_cb->p_rcv_path, p_op->p_rcv);
  bdcpy(p_cb->bd_addr, p_op->bd_addr);
  p_cb->to_do = to_do;
  p_cb->first_get_pkt = (to_do & BTA_OPC_TODO_PULL) != 0;
  return TRUE;
}

// When obx_oper shows a running operation, a refusal is silent, because a completion event here
// would end that other operation. Otherwise the refusal is reported through the normal completion
// path.
void bta_opc_init_push(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  if (bta_opc_init_op(p_cb, p_data, BTA_OPC_TODO_PUSH))
    p_cb->format = p_data->api_op.format;
  else if (p_cb->obx_oper == BTA_OP_OPER_NONE)
    bta_opc_end_op(p_cb, OBX_RSP_FAILED);
}

void bta_opc_init_pull(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  if (!bta_opc_init_op(p_cb, p_data, BTA_OPC_TODO_PULL) && p_cb->obx_oper == BTA_OP_OPER_NONE)
    bta_opc_end_op(p_cb, OBX_RSP_FAILED);
}

// Both to_do bits are set. The connect answer tests the push bit first, and the pull bit left over
// makes bta_opc_obx_put_rsp go on with the pull.
void bta_opc_init_exch(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  /* The card pushed in an exchange is a vCard. */
  if (bta_opc_init_op(p_cb, p_data, BTA_OPC_TODO_PUSH | BTA_OPC_TODO_PULL))
    p_cb->format = BTA_OP_VCARD21_FMT;
  else if (p_cb->obx_oper == BTA_OP_OPER_NONE)
    bta_opc_end_op(p_cb, OBX_RSP_FAILED);
}

void bta_opc_find_service(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  // An empty to_do means that the init action took no operation, so there is nothing to search
  // for.
  if (p_cb->to_do == 0)
    return;
  // The search fills this database and bta_opc_sdp_cback reads it, so it must stay allocated until
  // the search has ended.
  p_cb->p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(BTA_OPC_DISC_SIZE);
  if (p_cb->p_db == NULL) {
    bta_opc_end_op(p_cb, OBX_RSP_FAILED);
    return;
  }
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_OBEX_OBJECT_PUSH;
  // SDP wants the attribute ids of a request in ascending order; keep that order when adding one.
  UINT16 attrs[3] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                     ATTR_ID_GOEP_L2CAP_PSM};
  SDP_InitDiscoveryDb(p_cb->p_db, BTA_OPC_DISC_SIZE, 1, &uuid, 3, attrs);
  // While this is set, bta_opc_stop_client does nothing and leaves the closing to the search's
  // end. It stays set when the start fails below, until bta_opc_free_db or the cleanup clears it.
  p_cb->sdp_pending = TRUE;
  if (!SDP_ServiceSearchAttributeRequest(p_cb->bd_addr, p_cb->p_db, bta_opc_sdp_cback)) {
    APPL_TRACE_ERROR("OPC: service search not started");
    // Just a BT_HDR stands behind the pointer here, so the handlers of this event must not read
    // past the header.
    BT_HDR hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.event = BTA_OPC_SDP_FAIL_EVT;
    bta_opc_sm_execute(p_cb, BTA_OPC_SDP_FAIL_EVT, (tBTA_OPC_DATA *)&hdr);
  }
}

/* The search's end, in the stack task: the first object push record with a usable GOEP PSM
 * (odd, bit 8 clear) or an RFCOMM channel. */
void bta_opc_sdp_cback(UINT16 status) {
  // The callback gets a status and no context, hence the global control block. It posts its result
  // as a message instead of running actions in the stack's task.
  tBTA_OPC_CB *p_cb = &bta_opc_cb;
  UINT16 event = BTA_OPC_SDP_FAIL_EVT;
  UINT8 scn = 0;
  UINT16 psm = 0, version = 0;
  // A full database is accepted too, since the records that did fit can still hold a usable one.
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && p_cb->p_db != NULL) {
    tSDP_DISC_REC *p_rec = NULL;
    while ((p_rec = SDP_FindServiceInDb(p_cb->p_db, UUID_SERVCLASS_OBEX_OBJECT_PUSH, p_rec)) !=
           NULL) {
      UINT32 v;
      // The mask tests both PSM rules at once: 0x1005 gives 0x0001 and passes, 0x1004 gives 0 and
      // 0x1105 gives 0x0101, so both fail. The value is read only if the attribute was found.
      if (sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, ATTR_ID_GOEP_L2CAP_PSM), 2, &v) &&
          (v & 0x0101) == 0x0001) {
        psm = (UINT16)v;
        if (!SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_OBEX_OBJECT_PUSH, &version)) {
          APPL_TRACE_WARNING("Lacking mandatory attribute/version");
          version = BTA_OPC_DEF_VERSION;
        }
        event = BTA_OPC_SDP_OK_EVT;
        break;
      }
      // A record without a usable PSM falls back to RFCOMM. The choice is made record by record,
      // so an RFCOMM channel in an earlier record wins over a PSM in a later one. A record with
      // neither sends the loop on to the next.
      tSDP_PROTOCOL_ELEM pe;
      if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) && pe.num_params > 0) {
        scn = (UINT8)pe.params[0];
        SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_OBEX_OBJECT_PUSH, &version);
        event = BTA_OPC_SDP_OK_EVT;
        break;
      }
    }
  }
  // An accepted PSM is odd and so never 0, which lets bta_opc_start_client read a psm of 0 as
  // RFCOMM.
  tBTA_OPC_SDP_OK msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = event;
  msg.scn = scn;
  msg.psm = psm;
  msg.version = version;
  bta_sdp_search_post_end(&msg.hdr, sizeof(msg), 0);
}

// Clearing sdp_pending along with the database lets bta_opc_stop_client act again instead of
// waiting for a search that is over.
void bta_opc_free_db(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  utl_freebuf((void **)&p_cb->p_db);
  p_cb->sdp_pending = FALSE;
}

void bta_opc_start_client(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  tBTA_OPC_SDP_OK *p_ok = &p_data->sdp_ok;
  UINT16 psm = p_ok->psm;
  BOOLEAN over_l2c = psm != 0;
  // A null PSM pointer selects RFCOMM with the channel number; otherwise the session runs over
  // L2CAP.
  tOBX_STATUS status = OBX_AllocSession(NULL, p_ok->scn, over_l2c ? &psm : NULL, bta_opc_obx_cback,
                                        &p_cb->obx_handle);
  if (status != OBX_SUCCESS) {
    APPL_TRACE_ERROR("OPC: OBX_AllocSession failed (%d)", status);
    // Zero stands for no session: bta_opc_close_complete then skips the connection-closed report
    // to the system.
    p_cb->obx_handle = 0;
    bta_opc_sm_execute(p_cb, BTA_OPC_CLOSE_CMPL_EVT, NULL);
    return;
  }
  BOOLEAN srm = p_cb->srm;
  // The security level is registered before the session is created, so that it applies when the
  // connection is set up. L2CAP is keyed by its PSM, RFCOMM by its own fixed PSM plus the channel.
  if (over_l2c) {
    BTM_SetSecurityLevel(TRUE, "BTA_OPC", BTA_OPC_SEC_SERVICE_ID, p_cb->sec_mask, psm, 0, 0);
  } else {
    BTM_SetSecurityLevel(TRUE, "BTA_OPC", BTA_OPC_SEC_SERVICE_ID, p_cb->sec_mask,
                         BTA_OPC_RFCOMM_PSM, BTA_OPC_RFCOMM_PROTO, p_ok->scn);
    // Only the local copy is cleared, so the application's setting still counts for a later
    // connection over L2CAP.
    srm = FALSE;
  }
  APPL_TRACE_EVENT("OPC: connecting over %s 0x%04x, version 0x%04x",
                   over_l2c ? "L2CAP PSM" : "RFCOMM channel", over_l2c ? p_ok->psm : p_ok->scn,
                   p_ok->version);
  if (OBX_CreateSession(p_cb->bd_addr, OBX_MAX_MTU, srm, 0, p_cb->obx_handle, NULL) !=
      OBX_SUCCESS) {
    APPL_TRACE_ERROR("OPC: OBX_CreateSession failed");
  }
}

/* Opens the file to push (answer BTA_OPC_CI_OPEN_EVT). */
static void bta_opc_start_push(tBTA_OPC_CB *p_cb) {
  // The operation is set before the open because bta_opc_ci_open branches on it. The push bit is
  // cleared so that to_do shows just what is left.
  p_cb->obx_oper = BTA_OP_OPER_PUSH;
  p_cb->to_do &= (UINT8)~BTA_OPC_TODO_PUSH;
  p_cb->cout_active = TRUE;
  bta_fs_co_open(p_cb->p_name, BTA_FS_O_RDONLY, 0, BTA_OPC_CI_OPEN_EVT, p_cb->app_id);
}

/* A Get request: the first of a pull names the default card by its type alone. */
static void bta_opc_send_get_req(tBTA_OPC_CB *p_cb) {
  BT_HDR *p_pkt = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
  if (p_pkt == NULL) {
    bta_opc_end_op(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // Later Gets of the same pull carry no Type. The flag stays set here and is cleared by the first
  // response, which needs it to know that the local file must still be opened.
  if (p_cb->first_get_pkt) {
    p_cb->obx_oper = BTA_OP_OPER_PULL;
    p_cb->to_do &= (UINT8)~BTA_OPC_TODO_PULL;
    OBX_AddTypeHdr(p_pkt, (char *)BTA_OPC_VCARD_TYPE);
  }
  p_cb->req_pending = TRUE;
  if (OBX_GetReq(p_cb->obx_handle, TRUE, p_pkt) != OBX_SUCCESS)
    bta_opc_req_refused(p_cb);
}

void bta_opc_obx_conn_rsp(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  tBTA_OPC_OBX_EVT *p_evt = &p_data->obx_evt;
  goep_free_pkt(&p_evt->p_pkt);
  // The MTU must be stored before a pull starts, as bta_opc_send_get_req sizes its packets by it.
  p_cb->peer_mtu = p_evt->param.conn.mtu;
  bta_sys_conn_open(BTA_ID_OPC, p_cb->app_id, p_cb->bd_addr);
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_OPC_OPEN_EVT, NULL);
  if (p_cb->to_do & BTA_OPC_TODO_PUSH)
    bta_opc_start_push(p_cb);
  else if (p_cb->to_do & BTA_OPC_TODO_PULL)
    bta_opc_send_get_req(p_cb);
}

// This needs a connected session and a preceding init action; without the push bit no push is
// waiting and nothing happens.
void bta_opc_do_push(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  if (p_cb->to_do & BTA_OPC_TODO_PUSH)
    bta_opc_start_push(p_cb);
}

void bta_opc_do_pull(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  if (p_cb->to_do & BTA_OPC_TODO_PULL)
    bta_opc_send_get_req(p_cb);
}

/* The first Put: the object's Name, Length and Type, no body yet. */
static void bta_opc_send_first_put(tBTA_OPC_CB *p_cb) {
  // Only the last path component is sent: "/sdcard/a.vcf" gives "a.vcf", and a path without a
  // separator is used whole. A path that ends in the separator gives an empty name, which shares
  // the close path below with a missing packet buffer.
  const char *p_file = strrchr(p_cb->p_name, p_bta_fs_cfg->path_separator);
  p_file = p_file != NULL ? p_file + 1 : p_cb->p_name;
  BT_HDR *p_pkt = p_file[0] != 0 ? OBX_HdrInit(p_cb->obx_handle, BTA_OPC_PKT_SIZE) : NULL;
  if (p_pkt == NULL) {
    APPL_TRACE_WARNING("Invalid file name [%s] feed, PutReq NOT sent.", p_cb->p_name);
    bta_opc_sm_execute(p_cb, BTA_OPC_API_CLOSE_EVT, NULL);
    return;
  }
  OBX_AddUtf8NameHdr(p_pkt, (UINT8 *)p_file);
  if (p_cb->obj_size != BTA_OP_LEN_UNKNOWN)
    OBX_AddLengthHdr(p_pkt, p_cb->obj_size);
  // A format without a case here is sent without a Type header.
  const char *p_type = NULL;
  switch (p_cb->format) {
    case BTA_OP_VCARD21_FMT:
    case BTA_OP_VCARD30_FMT:
      p_type = "text/x-vcard";
      break;
    case BTA_OP_VCAL_FMT:
    case BTA_OP_ICAL_FMT:
      p_type = "text/x-vcalendar";
      break;
    case BTA_OP_VNOTE_FMT:
      p_type = "text/x-vnote";
      break;
    case BTA_OP_VMSG_FMT:
      p_type = "text/x-vmessage";
      break;
    default:
      break;
  }
  if (p_type != NULL)
    OBX_AddTypeHdr(p_pkt, (char *)p_type);
  p_cb->req_pending = TRUE;
  // The request is not final, so the server is expected to answer Continue, and that answer makes
  // bta_opc_obx_put_rsp read the first chunk.
  if (OBX_PutReq(p_cb->obx_handle, FALSE, p_pkt) != OBX_SUCCESS)
    bta_opc_req_refused(p_cb);
}

/* Reads the next chunk of the pushed file straight into a new packet's body. */
static void bta_opc_read_chunk(tBTA_OPC_CB *p_cb) {
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_OPC_PKT_SIZE);
  p_cb->obx.p_start = NULL;
  if (p_cb->obx.p_pkt != NULL) {
    p_cb->obx.bytes_left = 0;
    p_cb->obx.p_start = OBX_AddBodyStart(p_cb->obx.p_pkt, &p_cb->obx.bytes_left);
  }
  // A null start covers both a missing packet and a packet without room for a body.
  if (p_cb->obx.p_start == NULL) {
    goep_free_pkt(&p_cb->obx.p_pkt);
    bta_opc_sm_execute(p_cb, BTA_OPC_API_CLOSE_EVT, NULL);
    return;
  }
  // The read writes into the packet held in obx.p_pkt, so that packet must stay allocated until
  // the answer. This flag makes bta_opc_close hold back meanwhile.
  p_cb->cout_active = TRUE;
  bta_fs_co_read(p_cb->fd, p_cb->obx.p_start, p_cb->obx.bytes_left, BTA_OPC_CI_READ_EVT, 0,
                 p_cb->app_id);
}

/* Handles the body of the held Get response: written when it carries data, else the pull
 * goes on or ends. */
static void bta_opc_proc_get_rsp(tBTA_OPC_CB *p_cb) {
  UINT8 *p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 num = OBX_ReadBodyHdr(p_cb->obx.p_pkt, &p_body, &len, &end);
  if (num != 0 && len != 0) {
    // For a response with data, the end flag of the body replaces the value taken from the
    // response code. The packet stays held, since p_body refers to its contents, until
    // bta_opc_ci_write frees it.
    p_cb->obx.final_pkt = end;
    p_cb->obx.offset = len;
    p_cb->cout_active = TRUE;
    bta_fs_co_write(p_cb->fd, p_body, len, BTA_OPC_CI_WRITE_EVT, 0, p_cb->app_id);
    return;
  }
  goep_free_pkt(&p_cb->obx.p_pkt);
  // Without data, the pull is complete if an empty body is marked as the end, or if there is no
  // body header and the response was OK. A Continue without a body leads to the next Get.
  if ((num != 0 && end) || (num == 0 && p_cb->obx.final_pkt))
    bta_opc_end_op(p_cb, OBX_RSP_OK);
  else
    bta_opc_send_get_req(p_cb);
}

void bta_opc_ci_open(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  tBTA_FS_CI_OPEN_EVT *p_open = &p_data->open_evt;
  p_cb->cout_active = FALSE;
  if (p_open->status != BTA_FS_CO_OK) {
    /* The connection closes; only the close reports the failure. */
    goep_free_pkt(&p_cb->obx.p_pkt);
    bta_opc_sm_execute(p_cb, BTA_OPC_API_CLOSE_EVT, NULL);
    return;
  }
  p_cb->fd = p_open->fd;
  if (p_cb->obx_oper == BTA_OP_OPER_PUSH) {
    p_cb->obj_size = p_open->file_size;
    bta_opc_send_first_put(p_cb);
  } else if (p_cb->obx_oper == BTA_OP_OPER_PULL) {
    // From here on bta_opc_close_file has to put the new file in place or remove it. A failed open
    // leaves this unset, so no file is touched.
    p_cb->rcv_file_made = TRUE;
    // The first Get response has been waiting in obx.p_pkt for the file; its body can be written
    // now.
    bta_opc_proc_get_rsp(p_cb);
  }
}

void bta_opc_ci_read(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  tBTA_FS_CI_READ_EVT *p_read = &p_data->read_evt;
  p_cb->cout_active = FALSE;
  // An answer that arrives after the operation ended finds no push or no packet and is dropped.
  if (p_cb->obx_oper != BTA_OP_OPER_PUSH || p_cb->obx.p_pkt == NULL)
    return;
  /* More than the room asked for was not read into it: the read failed. */
  if ((p_read->status != BTA_FS_CO_OK && p_read->status != BTA_FS_CO_EOF) ||
      p_read->num_read > p_cb->obx.bytes_left) {
    goep_free_pkt(&p_cb->obx.p_pkt);
    bta_opc_sm_execute(p_cb, BTA_OPC_API_CLOSE_EVT, NULL);
    return;
  }
  // End of file marks both the end of the body and the final Put. If 8000 bytes are read with OK
  // and then 2000 with EOF, the second Put is the final one; an EOF with 0 bytes still sends an
  // empty, final body.
  BOOLEAN end = p_read->status == BTA_FS_CO_EOF;
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  // The packet goes to the engine, so the control block lets go of it first; otherwise the
  // completion or the cleanup would free it a second time.
  p_cb->obx.p_pkt = NULL;
  OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, p_read->num_read, end);
  p_cb->req_pending = TRUE;
  if (OBX_PutReq(p_cb->obx_handle, end, p_pkt) != OBX_SUCCESS) {
    bta_opc_req_refused(p_cb);
    return;
  }
  tBTA_OPC data;
  memset(&data, 0, sizeof(data));
  data.prog.obj_size = p_cb->obj_size;
  // This is the size of the one chunk, not a running total, and it is reported once the request is
  // accepted, before the server answers.
  data.prog.bytes = p_read->num_read;
  data.prog.operation = BTA_OP_OPER_PUSH;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_OPC_PROGRESS_EVT, &data);
}

void bta_opc_obx_put_rsp(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  tBTA_OPC_OBX_EVT *p_evt = &p_data->obx_evt;
  goep_free_pkt(&p_evt->p_pkt);
  p_cb->req_pending = FALSE;
  if (p_cb->obx_oper != BTA_OP_OPER_PUSH)
    return;
  if (p_evt->rsp_code == OBX_RSP_CONTINUE) {
    bta_opc_read_chunk(p_cb);
    return;
  }
  // A remaining pull bit means an exchange, so the path buffer is kept: the pull still needs the
  // receive folder in it.
  if (p_cb->to_do & BTA_OPC_TODO_PULL) {
    /* The push half of an exchange ends; the pull follows at once. */
    if (p_cb->fd >= 0) {
      bta_fs_co_close(p_cb->fd, p_cb->app_id);
      p_cb->fd = -1;
    }
    // A failed push does not stop the exchange. Its result goes out in the event below, and the
    // pull reports its own later.
    p_cb->exch_status = p_evt->rsp_code == OBX_RSP_OK ? BTA_OPC_OK : BTA_OPC_FAIL;
    tBTA_OPC data;
    memset(&data, 0, sizeof(data));
    data.object.p_name = p_cb->p_name;
    data.object.status = p_cb->exch_status;
    if (p_cb->p_cback != NULL)
      p_cb->p_cback(BTA_OPC_OBJECT_PSHD_EVT, &data);
    p_cb->obx_oper = BTA_OP_OPER_NONE;
    bta_opc_send_get_req(p_cb);
    return;
  }
  bta_opc_end_op(p_cb, p_evt->rsp_code);
}

/* The local file of a pulled object: the receive folder, the separator and the last component
 * of the peer's Name (an unusable one gives the default name); and the new file beside it that
 * receives the object, named by the client alone. FALSE when the local file's path is too
 * long. */
static BOOLEAN bta_opc_rcv_file(tBTA_OPC_CB *p_cb, BT_HDR *p_pkt) {
  UINT16 max_file = p_bta_fs_cfg->max_file_len, max_path = p_bta_fs_cfg->max_path_len;
  char *p_name = p_cb->p_obj_name;
  p_name[0] = 0;
  if (OBX_ReadUtf8NameHdr(p_pkt, (UINT8 *)p_name, (UINT16)(max_file + 1))) {
    const char *p_last = p_name;
    // Both separators are cut, whatever the local one is, so "x/y/b.vcf" becomes "b.vcf". A name
    // that ends in a separator becomes empty and gets the default name.
    for (const char *p = p_name; *p != 0; p++)
      if (*p == '/' || *p == '\\')
        p_last = p + 1;
    // Source and target overlap in the same buffer, hence memmove; the extra byte moves the
    // terminator.
    memmove(p_name, p_last, strlen(p_last) + 1);
    BOOLEAN ok = p_name[0] != 0 && strcmp(p_name, ".") != 0 && strcmp(p_name, "..") != 0 &&
                 utl_check_utf8(p_name, (UINT16)(max_file + 1));
    for (const UINT8 *p = (const UINT8 *)p_name; ok && *p != 0; p++)
      if (*p < 0x20 || *p == 0x7F)
        ok = FALSE;
    if (!ok)
      p_name[0] = 0;
  }
  if (p_name[0] == 0)
    strcpy(p_name, BTA_OPC_DEF_RCV_NAME);
  size_t fl = strlen(p_cb->p_rcv_path), nl = strlen(p_name);
  // The terminator is not counted, as the slot holds max_path + 1 bytes. With max_path 255 and a
  // folder of 20 characters, a name of up to 234 fits.
  if (fl + 1 + nl > max_path)
    return FALSE;
  memcpy(p_cb->p_rcv_file, p_cb->p_rcv_path, fl);
  p_cb->p_rcv_file[fl] = p_bta_fs_cfg->path_separator;
  memcpy(p_cb->p_rcv_file + fl + 1, p_name, nl + 1);
  return TRUE;
}

void bta_opc_obx_get_rsp(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  tBTA_OPC_OBX_EVT *p_evt = &p_data->obx_evt;
  p_cb->req_pending = FALSE;
  // A response is dropped when no pull runs or when an earlier response is still held for its file
  // step.
  if (p_cb->obx_oper != BTA_OP_OPER_PULL || p_cb->obx.p_pkt != NULL) {
    goep_free_pkt(&p_evt->p_pkt);
    return;
  }
  p_cb->obx.p_pkt = p_evt->p_pkt;
  // The packet now belongs to the control block; clearing the event's pointer keeps it from being
  // freed twice.
  p_evt->p_pkt = NULL;
  p_cb->obx.rsp_code = p_evt->rsp_code;
  p_cb->obx.final_pkt = p_evt->rsp_code == OBX_RSP_OK;
  // For later responses the file is already open, so they go straight to the body, to the next Get
  // or to the end.
  if (!p_cb->first_get_pkt) {
    if (p_evt->rsp_code != OBX_RSP_CONTINUE && p_evt->rsp_code != OBX_RSP_OK) {
      goep_free_pkt(&p_cb->obx.p_pkt);
      bta_opc_end_op(p_cb, p_evt->rsp_code);
    } else if (p_cb->obx.p_pkt == NULL) {
      if (p_cb->obx.final_pkt)
        bta_opc_end_op(p_cb, OBX_RSP_OK);
      else
        bta_opc_send_get_req(p_cb);
    } else {
      bta_opc_proc_get_rsp(p_cb);
    }
    return;
  }
  p_cb->first_get_pkt = FALSE;
  if ((p_evt->rsp_code != OBX_RSP_CONTINUE && p_evt->rsp_code != OBX_RSP_OK) ||
      p_cb->obx.p_pkt == NULL) {
    goep_free_pkt(&p_cb->obx.p_pkt);
    // An OK without a packet brought no object, so it is turned into a failure.
    bta_opc_end_op(p_cb, p_evt->rsp_code == OBX_RSP_OK ? OBX_RSP_FAILED : p_evt->rsp_code);
    return;
  }
  UINT32 length;
  // The Length header is optional. Without it the size stays unknown, both for the file and for
  // the progress events.
  p_cb->obj_size = OBX_ReadLengthHdr(p_cb->obx.p_pkt, &length) ? length : BTA_OP_LEN_UNKNOWN;
  /* A file that is there already stays as it is until the whole object has arrived. */
  if (!bta_opc_rcv_file(p_cb, p_cb->obx.p_pkt) ||
      !bta_fs_new_file_start(p_cb->p_rcv_file, p_cb->p_tmp_file,
                             BTA_FS_NEW_PATH_SIZE(p_bta_fs_cfg->max_path_len), p_cb->obj_size,
                             BTA_OPC_CI_OPEN_EVT, p_cb->app_id)) {
    goep_free_pkt(&p_cb->obx.p_pkt);
    bta_opc_end_op(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  APPL_TRACE_EVENT("OPC PULL CARD into [%s]", p_cb->p_rcv_file);
  // This is set only after the start has been accepted, since a refusal brings no answer to clear
  // it. The response stays in obx.p_pkt until bta_opc_ci_open handles its body.
  p_cb->cout_active = TRUE;
}

void bta_opc_ci_write(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  p_cb->cout_active = FALSE;
  if (p_cb->obx_oper != BTA_OP_OPER_PULL)
    return;
  goep_free_pkt(&p_cb->obx.p_pkt);
  if (p_data->write_evt.status != BTA_FS_CO_OK) {
    bta_opc_end_op(p_cb, OBX_RSP_FAILED);
    return;
  }
  tBTA_OPC data;
  memset(&data, 0, sizeof(data));
  data.prog.obj_size = p_cb->obj_size;
  // Here offset holds the length of the body just written, not a position in the file.
  data.prog.bytes = p_cb->obx.offset;
  data.prog.operation = BTA_OP_OPER_PULL;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_OPC_PROGRESS_EVT, &data);
  if (p_cb->obx.final_pkt)
    bta_opc_end_op(p_cb, OBX_RSP_OK);
  else
    bta_opc_send_get_req(p_cb);
}

/* Closes the operation's file. A pull that succeeded puts its new file in place of the local
 * file (a failure to do so fails the pull); one that did not removes only its new file. */
static void bta_opc_close_file(tBTA_OPC_CB *p_cb) {
  // The descriptor is closed before the new file is moved or removed.
  if (p_cb->fd >= 0) {
    bta_fs_co_close(p_cb->fd, p_cb->app_id);
    p_cb->fd = -1;
  }
  if (p_cb->rcv_file_made && p_cb->p_tmp_file != NULL) {
    BOOLEAN whole = p_cb->status == BTA_OPC_OK;
    // The status must be final before this runs, as it decides between keeping and removing. A
    // failed removal leaves the status alone. A second call does nothing, because fd and
    // rcv_file_made have been reset.
    if (!bta_fs_new_file_end(p_cb->p_tmp_file, p_cb->p_rcv_file, whole, p_cb->app_id) && whole)
      p_cb->status = BTA_OPC_FAIL;
  }
  p_cb->rcv_file_made = FALSE;
}

// The other four pointers lie inside the p_name buffer, so there is one free and the rest are just
// cleared. A null p_name also lets bta_opc_init_op accept the next operation.
static void bta_opc_free_names(tBTA_OPC_CB *p_cb) {
  utl_freebuf((void **)&p_cb->p_name);
  p_cb->p_rcv_path = NULL;
  p_cb->p_rcv_file = NULL;
  p_cb->p_tmp_file = NULL;
  p_cb->p_obj_name = NULL;
}

void bta_opc_trans_cmpl(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  UINT8 rsp = p_data != NULL ? p_data->obx_evt.rsp_code : OBX_RSP_FAILED;
  /* An operation ended after a Continue is aborted at the server before the next request. */
  OBX_EndOperation(p_cb->obx_handle);
  // This has to come before bta_opc_close_file, which reads the status to decide the fate of a
  // pulled file.
  p_cb->status = bta_opc_convert_obx_to_opc_status(rsp);
  goep_free_pkt(&p_cb->obx.p_pkt);
  /* The file is closed (and a pulled one put in place) first, so that the application finds
   * it complete. */
  bta_opc_close_file(p_cb);
  tBTA_OPC data;
  memset(&data, 0, sizeof(data));
  data.object.status = p_cb->status;
  BOOLEAN pushed = p_cb->obx_oper == BTA_OP_OPER_PUSH;
  if (pushed)
    data.object.p_name = p_cb->p_name;
  else if (p_cb->p_obj_name != NULL && p_cb->p_obj_name[0] != 0)
    data.object.p_name = p_cb->p_obj_name;
  // The reported name lies in the path buffer, so the callback runs before the buffer is freed and
  // the application must not keep the pointer.
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(pushed ? BTA_OPC_OBJECT_PSHD_EVT : BTA_OPC_OBJECT_EVT, &data);
  bta_opc_free_names(p_cb);
  p_cb->obx_oper = BTA_OP_OPER_NONE;
  p_cb->to_do = 0;
}

void bta_opc_chk_close(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  if (p_cb->single_op && p_cb->state == BTA_OPC_CONN_ST) {
    // The state changes first because bta_opc_stop_client can raise the close completion at once,
    // and that event must be handled in the closing state.
    p_cb->state = BTA_OPC_CLOSING_ST;
    bta_opc_stop_client(p_cb, p_data);
  }
}

void bta_opc_stop_client(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  if (p_cb->sdp_pending)
    return; /* the search's end closes */
  if (p_cb->obx_handle == 0) {
    bta_opc_sm_execute(p_cb, BTA_OPC_CLOSE_CMPL_EVT, NULL);
    return;
  }
  // A running request is aborted before the disconnect is sent.
  if (p_cb->req_pending)
    OBX_AbortReq(p_cb->obx_handle, NULL);
  OBX_DisconnectReq(p_cb->obx_handle, NULL);
}

void bta_opc_close(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  // With a file call outstanding the completion is not raised here, as the answer can still carry
  // a descriptor or refer to the held packet.
  if (!p_cb->cout_active)
    bta_opc_sm_execute(p_cb, BTA_OPC_CLOSE_CMPL_EVT, NULL);
}

// An event that is not wanted still owns its packet, which would leak if it were not freed here.
void bta_opc_ignore_obx(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  if (p_data != NULL)
    goep_free_pkt(&p_data->obx_evt.p_pkt);
}

void bta_opc_set_disable(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  // The flag takes effect in bta_opc_close_complete, which raises the disable completion after the
  // close event.
  p_cb->disabling = TRUE;
}

/* What an operation and a connection held, given back. */
static void bta_opc_cleanup(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  /* An open answer that arrives after the close carries a descriptor only it knows of. */
  if (p_data != NULL && p_data->hdr.event == BTA_OPC_CI_OPEN_EVT &&
      p_data->open_evt.status == BTA_FS_CO_OK && p_data->open_evt.fd >= 0) {
    // With no file held, the late descriptor is adopted so that bta_opc_close_file below closes it
    // and, for a pull, also deals with the new file. If one is already held, the late one is
    // closed directly.
    if (p_cb->fd < 0) {
      p_cb->fd = p_data->open_evt.fd;
      if (p_cb->obx_oper == BTA_OP_OPER_PULL)
        p_cb->rcv_file_made = TRUE;
    } else {
      bta_fs_co_close(p_data->open_evt.fd, p_cb->app_id);
    }
  }
  goep_free_pkt(&p_cb->obx.p_pkt);
  utl_freebuf((void **)&p_cb->p_db);
  // The file is closed before the names are freed, as it needs both receive paths, and the
  // operation is reset after the check above has read it.
  bta_opc_close_file(p_cb);
  bta_opc_free_names(p_cb);
  p_cb->obx_oper = BTA_OP_OPER_NONE;
  p_cb->to_do = 0;
  p_cb->first_get_pkt = FALSE;
  p_cb->req_pending = FALSE;
  p_cb->sdp_pending = FALSE;
  p_cb->cout_active = FALSE;
  p_cb->obx_handle = 0;
}

void bta_opc_initialize(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  bta_opc_cleanup(p_cb, p_data);
  p_cb->disabling = FALSE;
}

void bta_opc_close_complete(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data) {
  // This is read before the cleanup, which sets the handle to zero.
  BOOLEAN was_open = p_cb->obx_handle != 0;
  bta_opc_cleanup(p_cb, p_data);
  if (was_open)
    bta_sys_conn_close(BTA_ID_OPC, p_cb->app_id, p_cb->bd_addr);
  tBTA_OPC data;
  memset(&data, 0, sizeof(data));
  // This is the result of the last operation, or a failure if it was accepted but never completed.
  data.status = p_cb->status;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_OPC_CLOSE_EVT, &data);
  if (p_cb->disabling) {
    p_cb->disabling = FALSE;
    bta_opc_sm_execute(p_cb, BTA_OPC_DISABLE_CMPL_EVT, NULL);
  }
}
