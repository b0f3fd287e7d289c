/* The OBEX engine: what profiles use. Packets are pool buffers headed by BT_HDR, built with
 * OBX_HdrInit and the OBX_Add functions and read with the OBX_Read functions. Clients, servers
 * and server sessions are named by tOBX_HANDLE. Everything runs in the stack task. */
#ifndef OBX_API_H
#define OBX_API_H

#include "include/bt_types.h"
#include "include/data_types.h"

/* Handles: clients 0x80 | (slot + 1); servers slot + 1; server sessions
 * (session index << 8) | server handle. Bit 0x40 asks OBX_HandleToMtu for the receive MTU. */
typedef UINT16 tOBX_HANDLE;
#define OBX_HANDLE_NULL 0
#define OBX_CL_HANDLE_MASK 0x80
#define OBX_HANDLE_RX_MTU_MASK 0x40
#define OBX_HANDLE_MASK 0xFF
#define OBX_SESS_SHIFT 8

/* Results. */
typedef UINT8 tOBX_STATUS;
#define OBX_SUCCESS 0
#define OBX_BAD_PARAMS 1
#define OBX_NO_RESOURCES 2
#define OBX_BAD_HANDLE 3

/* Events given to the server and client callbacks; a received packet's kind is one of them. */
typedef UINT8 tOBX_EVENT;
#define OBX_NULL_EVT 0
#define OBX_CONNECT_REQ_EVT 1
#define OBX_SESSION_REQ_EVT 2
#define OBX_DISCONNECT_REQ_EVT 3
#define OBX_PUT_REQ_EVT 4
#define OBX_GET_REQ_EVT 5
#define OBX_SETPATH_REQ_EVT 6
#define OBX_ABORT_REQ_EVT 7
#define OBX_ACTION_REQ_EVT 8
#define OBX_CONNECT_RSP_EVT 9
#define OBX_SESSION_RSP_EVT 10
#define OBX_DISCONNECT_RSP_EVT 11
#define OBX_PUT_RSP_EVT 12
#define OBX_GET_RSP_EVT 13
#define OBX_SETPATH_RSP_EVT 14
#define OBX_ABORT_RSP_EVT 15
#define OBX_ACTION_RSP_EVT 16
#define OBX_SESSION_INFO_EVT 17
#define OBX_CLOSE_IND_EVT 18
#define OBX_TIMEOUT_EVT 19
#define OBX_PASSWORD_EVT 20
/* Packet kinds the header readers accept. */
#define OBX_MAX_PKT_KIND 15

/* Request opcodes (final bit 0x80 where a request is always final). */
#define OBX_FINAL 0x80
#define OBX_REQ_CONNECT 0x00
#define OBX_REQ_DISCONNECT 0x01
#define OBX_REQ_PUT 0x02
#define OBX_REQ_GET 0x03
#define OBX_REQ_SETPATH 0x05
#define OBX_REQ_ACTION 0x06
#define OBX_REQ_SESSION 0x07
#define OBX_REQ_ABORT 0x7F

/* Response codes, without the final bit. */
typedef UINT8 tOBX_RSP_CODE;
#define OBX_RSP_DEFAULT 0x00
#define OBX_RSP_FAILED 0x08
#define OBX_RSP_CONTINUE 0x10
#define OBX_RSP_OK 0x20
#define OBX_RSP_CREATED 0x21
#define OBX_RSP_ACCEPTED 0x22
#define OBX_RSP_NON_AUTHORITATIVE_INFO 0x23
#define OBX_RSP_NO_CONTENT 0x24
#define OBX_RSP_RESET_CONTENT 0x25
#define OBX_RSP_PARTIAL_CONTENT 0x26
#define OBX_RSP_MULTIPLE_CHOICES 0x30
#define OBX_RSP_MOVED_PERMANENTLY 0x31
#define OBX_RSP_MOVED_TEMPORARILY 0x32
#define OBX_RSP_SEE_OTHER 0x33
#define OBX_RSP_NOT_MODIFIED 0x34
#define OBX_RSP_USE_PROXY 0x35
#define OBX_RSP_BAD_REQUEST 0x40
#define OBX_RSP_UNAUTHORIZED 0x41
#define OBX_RSP_PAYMENT_REQUIRED 0x42
#define OBX_RSP_FORBIDDEN 0x43
#define OBX_RSP_NOT_FOUND 0x44
#define OBX_RSP_METHOD_NOT_ALLOWED 0x45
#define OBX_RSP_NOT_ACCEPTABLE 0x46
#define OBX_RSP_PROXY_AUTHENTICATION_REQUIRED 0x47
#define OBX_RSP_REQUEST_TIME_OUT 0x48
#define OBX_RSP_CONFLICT 0x49
#define OBX_RSP_GONE 0x4A
#define OBX_RSP_LENGTH_REQUIRED 0x4B
#define OBX_RSP_PRECONDITION_FAILED 0x4C
#define OBX_RSP_REQUESTED_ENTITY_TOO_LARGE 0x4D
#define OBX_RSP_REQUEST_URL_TOO_LARGE 0x4E
#define OBX_RSP_UNSUPPORTED_MEDIA_TYPE 0x4F
#define OBX_RSP_INTERNAL_SERVER_ERROR 0x50
#define OBX_RSP_NOT_IMPLEMENTED 0x51
#define OBX_RSP_BAD_GATEWAY 0x52
#define OBX_RSP_SERVICE_UNAVAILABLE 0x53
#define OBX_RSP_GATEWAY_TIMEOUT 0x54
#define OBX_RSP_HTTP_VERSION_NOT_SUPPORTED 0x55
#define OBX_RSP_DATABASE_FULL 0x60
#define OBX_RSP_DATABASE_LOCKED 0x61

/* Header identifiers; the two top bits give the encoding. */
#define OBX_HI_TYPE_MASK 0xC0
#define OBX_HI_TYPE_UNIC 0x00
#define OBX_HI_TYPE_ARRAY 0x40
#define OBX_HI_TYPE_BYTE 0x80
#define OBX_HI_TYPE_INT 0xC0
#define OBX_HI_NULL 0x00
#define OBX_HI_NAME 0x01
#define OBX_HI_DESCRIPTION 0x05
#define OBX_HI_DEST_NAME 0x15
#define OBX_HI_TYPE 0x42
#define OBX_HI_TIME 0x44
#define OBX_HI_TARGET 0x46
#define OBX_HI_HTTP 0x47
#define OBX_HI_BODY 0x48
#define OBX_HI_BODY_END 0x49
#define OBX_HI_WHO 0x4A
#define OBX_HI_APP_PARMS 0x4C
#define OBX_HI_CHALLENGE 0x4D
#define OBX_HI_AUTH_RSP 0x4E
#define OBX_HI_SESSION_PARAM 0x52
#define OBX_HI_SESSION_SN 0x93
#define OBX_HI_ACTION_ID 0x94
#define OBX_HI_SRM 0x97
#define OBX_HI_SRM_PARAM 0x98
#define OBX_HI_LENGTH 0xC3
#define OBX_HI_CONN_ID 0xCB
#define OBX_HI_PERMISSION 0xD6

/* Fixed sizes. */
#define OBX_MIN_MTU 255
#define OBX_MAX_MTU 8153
#define OBX_HDR_OFFSET 31 /* transport headers, opcode, length and fixed fields */
#define OBX_VERSION 0x10
#define OBX_CONN_ID_SIZE 4
#define OBX_NONCE_SIZE 16
#define OBX_DIGEST_SIZE 16
#define OBX_SESSION_INFO_SIZE 32
#define OBX_MAX_TARGET_LEN 16
#define OBX_MAX_REALM_LEN 30

/* SetPath flags. */
#define OBX_SPF_BACKUP 0x01
#define OBX_SPF_NO_CREATE 0x02

/* Action ids. */
typedef UINT8 tOBX_ACTION;
#define OBX_ACT_COPY 0
#define OBX_ACT_MOVE 1
#define OBX_ACT_PERMISSION 2

/* Authentication: options bit and tags. */
typedef UINT8 tOBX_AUTH_OPT;
#define OBX_AO_NONE 0
#define OBX_AO_USR_ID 0x01
typedef UINT8 tOBX_CHARSET;
#define OBX_NONCE_CHLLNG_TAG 0
#define OBX_OPTIONS_CHLLNG_TAG 1
#define OBX_REALM_CHLLNG_TAG 2
#define OBX_DIGEST_RSP_TAG 0
#define OBX_USERID_RSP_TAG 1

/* Session Parameters tags. */
#define OBX_TAG_SESS_PARAM_ADDR 0
#define OBX_TAG_SESS_PARAM_NONCE 1
#define OBX_TAG_SESS_PARAM_SESS_ID 2
#define OBX_TAG_SESS_PARAM_NSEQNUM 3
#define OBX_TAG_SESS_PARAM_TOUT 4
#define OBX_TAG_SESS_PARAM_SESS_OP 5
#define OBX_TAG_SESS_PARAM_OBJ_OFF 6
#define OBX_INFINITE_TIMEOUT 0xFFFFFFFF

/* Reliable-session states and operations. */
typedef UINT8 tOBX_SESS_ST;
#define OBX_SESS_NONE 0
#define OBX_SESS_ACTIVE 1
#define OBX_SESS_SUSPENDED 2
#define OBX_SESS_TIMEOUT 3
#define OBX_SESS_CREATE 4
#define OBX_SESS_SUSPEND 5
#define OBX_SESS_RESUME 6
#define OBX_SESS_CLOSE 7
#define OBX_SESS_SUSPENDING 8
typedef UINT8 tOBX_SESS_OP;
#define OBX_SESS_OP_CREATE 0
#define OBX_SESS_OP_CLOSE 1
#define OBX_SESS_OP_SUSPEND 2
#define OBX_SESS_OP_RESUME 3
#define OBX_SESS_OP_SET_TIME 4
#define OBX_SESS_OP_TRANSPORT 0xFF /* the link of an active session dropped */

/* Put types of a first Put. */
typedef UINT8 tOBX_PUT_TYPE;
#define OBX_PT_PUT 0
#define OBX_PT_DELETE 1
#define OBX_PT_CREATE 2

/* A tag-length-value triplet; a read one points into its packet. */
typedef struct {
  UINT8 tag;
  UINT8 len;
  UINT8 *p_array;
} tOBX_TRIPLET;

typedef struct {
  UINT16 len; /* registered server: 0 no target, 255 any target */
  UINT8 target[OBX_MAX_TARGET_LEN];
} tOBX_TARGET;

/* Callback parameters. */
typedef struct {
  UINT8 ssn;
  BD_ADDR peer_addr;
  UINT16 mtu;
  tOBX_HANDLE handle;
  BOOLEAN no_rsp;
} tOBX_CONN_EVT;

typedef struct {
  UINT8 ssn;
  tOBX_SESS_OP sess_op;
  tOBX_SESS_ST sess_st;
  BD_ADDR peer_addr;
  UINT8 *p_sess_info;
  UINT32 timeout;
  UINT32 obj_offset;
  UINT8 nssn;
} tOBX_SESS_EVT;

typedef struct {
  UINT8 ssn;
  BOOLEAN final;
  tOBX_PUT_TYPE type;
} tOBX_PUT_EVT;

typedef struct {
  UINT8 ssn;
  UINT8 flag;
} tOBX_SETPATH_EVT;

typedef struct {
  UINT8 ssn;
  tOBX_ACTION action;
} tOBX_ACT_EVT;

typedef struct {
  UINT8 ssn;
  BOOLEAN final;
} tOBX_GET_EVT;

typedef union {
  UINT8 ssn;
  tOBX_CONN_EVT conn;
  tOBX_SESS_EVT sess;
  tOBX_PUT_EVT put;
  tOBX_SETPATH_EVT sp;
  tOBX_ACT_EVT action;
  tOBX_GET_EVT get;
} tOBX_EVT_PARAM;

typedef void(tOBX_SR_CBACK)(tOBX_HANDLE shandle, tOBX_EVENT event, tOBX_EVT_PARAM param,
                            BT_HDR *p_pkt);
typedef void(tOBX_CL_CBACK)(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code,
                            tOBX_EVT_PARAM param, BT_HDR *p_pkt);

/* Registration record of a server. */
typedef struct {
  tOBX_TARGET *p_target;
  tOBX_SR_CBACK *p_cback;
  UINT16 mtu;
  UINT8 scn;
  BOOLEAN authenticate;
  UINT8 auth_option;
  UINT8 realm_charset;
  UINT8 *p_realm;
  UINT8 realm_len;
  UINT8 max_sessions;
  BOOLEAN get_nonf;
  UINT16 psm;
  UINT32 nonce;
  BOOLEAN srm;
  UINT8 max_suspend;
} tOBX_StartParams;

/* ---- engine ---- */
void OBX_Init(void);
UINT8 OBX_SetTraceLevel(UINT8 level);
UINT16 OBX_HandleToMtu(tOBX_HANDLE handle);
/* The peer of a client or server session: a non-zero transport id while connected. */
UINT16 OBX_GetPeerAddr(tOBX_HANDLE shandle, BD_ADDR bd_addr);

/* ---- authentication ---- */
tOBX_STATUS OBX_Password(tOBX_HANDLE shandle, UINT8 *p_password, UINT8 password_len,
                         UINT8 *p_userid, UINT8 userid_len);
tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, UINT8 *p_password, UINT8 password_len,
                             UINT8 *p_userid, UINT8 userid_len, BOOLEAN authenticate);

/* ---- servers ---- */
tOBX_STATUS OBX_StartServer(tOBX_StartParams *p_params, tOBX_HANDLE *p_handle);
tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle);
/* Responses: the code without the final bit (the engine sets it); the packet holds the
 * profile's headers or is NULL. An OK of a server with a target that has no room left for the
 * Who naming it is sent as a refusal (Forbidden) and OBX_NO_RESOURCES returned. */
tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_SessionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, UINT8 ssn, UINT32 offset,
                           BT_HDR *p_pkt);
void OBX_DisconnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_ActionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt);
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt);
/* Stores a suspended session of a server for a later resume. */
tOBX_STATUS OBX_AddSuspendedSession(tOBX_HANDLE shandle, BD_ADDR peer_addr, UINT8 *p_sess_info,
                                    UINT32 timeout, UINT8 ssn, UINT32 offset);

/* ---- client requests ---- */
tOBX_STATUS OBX_ConnectReq(BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *p_cback,
                           tOBX_HANDLE *p_handle, BT_HDR *p_pkt);
tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt);
tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, UINT8 flags, BT_HDR *p_pkt);
tOBX_STATUS OBX_AbortReq(tOBX_HANDLE handle, BT_HDR *p_pkt);
/* Ends the client's operation at the server when its last response was Continue (the profile
 * has what it wants, or can take no more): the engine sends an Abort of its own, takes its
 * answer itself, and holds a Put, Get, SetPath or Action the profile asks for meanwhile until
 * that answer has come. Nothing happens while no operation is open. */
tOBX_STATUS OBX_EndOperation(tOBX_HANDLE handle);
tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE handle, BT_HDR *p_pkt);
tOBX_STATUS OBX_ActionReq(tOBX_HANDLE handle, tOBX_ACTION action_id, BT_HDR *p_pkt);
tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, UINT16 *port_handle);
/* Reliable sessions: a block prepared (with the 32 saved bytes of a suspended session, or
 * none), on an L2CAP PSM when *p_psm is valid, else on RFCOMM channel `scn`; then created
 * (nonce 0: a plain Connect), resumed, or asked to suspend (2), set its timeout (4) or close (1).
 */
tOBX_STATUS OBX_AllocSession(UINT8 *p_session_info, UINT8 scn, UINT16 *p_psm,
                             tOBX_CL_CBACK *p_cback, tOBX_HANDLE *p_handle);
tOBX_STATUS OBX_CreateSession(BD_ADDR bd_addr, UINT16 mtu, BOOLEAN srm, UINT32 nonce,
                              tOBX_HANDLE handle, BT_HDR *p_pkt);
tOBX_STATUS OBX_ResumeSession(BD_ADDR bd_addr, UINT8 ssn, UINT32 offset, tOBX_HANDLE handle);
tOBX_STATUS OBX_SessionReq(tOBX_HANDLE handle, tOBX_SESS_OP opcode, UINT32 timeout);

/* ---- building a packet ---- */
BT_HDR *OBX_HdrInit(tOBX_HANDLE handle, UINT16 pkt_size);
BOOLEAN OBX_Add1ByteHdr(BT_HDR *p_pkt, UINT8 id, UINT8 data);
BOOLEAN OBX_Add4ByteHdr(BT_HDR *p_pkt, UINT8 id, UINT32 data);
BOOLEAN OBX_AddByteStrHdr(BT_HDR *p_pkt, UINT8 id, UINT8 *p_data, UINT16 len);
BOOLEAN OBX_AddUnicodeHdr(BT_HDR *p_pkt, UINT8 id, UINT16 *p_data, UINT16 len);
BOOLEAN OBX_AddTriplet(BT_HDR *p_pkt, UINT8 id, tOBX_TRIPLET *p_triplet, UINT8 num);
BOOLEAN OBX_AddTypeHdr(BT_HDR *p_pkt, char *p_type);
BOOLEAN OBX_AddLengthHdr(BT_HDR *p_pkt, UINT32 len);
BOOLEAN OBX_AddTargetHdr(BT_HDR *p_pkt, UINT8 *p_target, UINT16 len);
BOOLEAN OBX_AddBodyHdr(BT_HDR *p_pkt, UINT8 *p_body, UINT16 len, BOOLEAN end);
BOOLEAN OBX_AddWhoHdr(BT_HDR *p_pkt, UINT8 *p_who, UINT16 len);
BOOLEAN OBX_AddAppParamHdr(BT_HDR *p_pkt, tOBX_TRIPLET *p_triplet, UINT8 num);
BOOLEAN OBX_AddPermissionHdr(BT_HDR *p_pkt, UINT8 user, UINT8 group, UINT8 other);
BOOLEAN OBX_AddNameHdr(BT_HDR *p_pkt, UINT16 *p_name, UINT16 len);
BOOLEAN OBX_AddDescrHdr(BT_HDR *p_pkt, UINT16 *p_descr, UINT16 len);
BOOLEAN OBX_AddDestNameHdr(BT_HDR *p_pkt, UINT16 *p_dest, UINT16 len);
BOOLEAN OBX_AddTimeHdr(BT_HDR *p_pkt, char *p_time);
BOOLEAN OBX_AddHttpHdr(BT_HDR *p_pkt, UINT8 *p_http, UINT16 len);
BOOLEAN OBX_AddAsciiNameHdr(BT_HDR *p_pkt, char *p_name);
BOOLEAN OBX_AddAsciiDescrHdr(BT_HDR *p_pkt, char *p_descr);
BOOLEAN OBX_AddAsciiDestNameHdr(BT_HDR *p_pkt, char *p_dest);
BOOLEAN OBX_AddUtf8NameHdr(BT_HDR *p_pkt, UINT8 *p_name);
BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR *p_pkt, UINT8 *p_descr);
BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR *p_pkt, UINT8 *p_dest);
UINT8 *OBX_AddBodyStart(BT_HDR *p_pkt, UINT16 *p_len);
UINT8 *OBX_AddByteStrStart(BT_HDR *p_pkt, UINT16 *p_len);
void OBX_AddBodyEnd(BT_HDR *p_pkt, UINT8 *p, UINT16 len, BOOLEAN end);

/* ---- reading a received packet ---- */
BOOLEAN OBX_Read1ByteHdr(BT_HDR *p_pkt, UINT8 id, UINT8 *p_data);
BOOLEAN OBX_Read4ByteHdr(BT_HDR *p_pkt, UINT8 id, UINT32 *p_data);
BOOLEAN OBX_ReadByteStrHdr(BT_HDR *p_pkt, UINT8 id, UINT8 **p_data, UINT16 *p_len, UINT8 next);
BOOLEAN OBX_ReadUnicodeHdr(BT_HDR *p_pkt, UINT8 id, UINT16 *p_data, UINT16 *p_len);
BOOLEAN OBX_ReadTriplet(BT_HDR *p_pkt, UINT8 id, tOBX_TRIPLET *p_triplet, UINT8 *p_num);
BOOLEAN OBX_ReadTypeHdr(BT_HDR *p_pkt, UINT8 **p_type, UINT16 *p_len);
BOOLEAN OBX_ReadLengthHdr(BT_HDR *p_pkt, UINT32 *p_len);
BOOLEAN OBX_ReadTargetHdr(BT_HDR *p_pkt, UINT8 **p_target, UINT16 *p_len, UINT8 next);
UINT8 OBX_ReadBodyHdr(BT_HDR *p_pkt, UINT8 **p_body, UINT16 *p_len, BOOLEAN *p_end);
BOOLEAN OBX_ReadWhoHdr(BT_HDR *p_pkt, UINT8 **p_who, UINT16 *p_len);
BOOLEAN OBX_ReadAppParamHdr(BT_HDR *p_pkt, UINT8 *p_tag, UINT8 **p_app_param, UINT8 *p_len,
                            UINT8 next);
BOOLEAN OBX_ReadPermissionHdr(BT_HDR *p_pkt, UINT8 *p_user, UINT8 *p_group, UINT8 *p_other);
BOOLEAN OBX_ReadActionIdHdr(BT_HDR *p_pkt, UINT8 *p_data);
BOOLEAN OBX_ReadNameHdr(BT_HDR *p_pkt, UINT16 *p_name, UINT16 *p_len);
BOOLEAN OBX_ReadDescrHdr(BT_HDR *p_pkt, UINT16 *p_descr, UINT16 *p_len);
BOOLEAN OBX_ReadDestNameHdr(BT_HDR *p_pkt, UINT16 *p_dest, UINT16 *p_len);
BOOLEAN OBX_ReadAsciiNameHdr(BT_HDR *p_pkt, char *p_name, UINT16 max_len);
BOOLEAN OBX_ReadAsciiDescrHdr(BT_HDR *p_pkt, char *p_descr, UINT16 max_len);
BOOLEAN OBX_ReadAsciiDestNameHdr(BT_HDR *p_pkt, char *p_dest, UINT16 max_len);
BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR *p_pkt, UINT8 *p_name, UINT16 max_len);
BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR *p_pkt, UINT8 *p_descr, UINT16 max_len);
BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR *p_pkt, UINT8 *p_dest, UINT16 max_len);
BOOLEAN OBX_ReadTimeHdr(BT_HDR *p_pkt, UINT8 **p_time, UINT16 *p_len);
BOOLEAN OBX_ReadHttpHdr(BT_HDR *p_pkt, UINT8 **p_http, UINT16 *p_len, UINT8 next);
BOOLEAN OBX_ReadChallenge(BT_HDR *p_pkt, tOBX_CHARSET *p_charset, UINT8 **p_realm, UINT8 *p_len,
                          tOBX_AUTH_OPT *p_option);
BOOLEAN OBX_ReadAuthParams(BT_HDR *p_pkt, UINT8 **p_userid, UINT8 *p_len, BOOLEAN *is_challenged,
                           tOBX_AUTH_OPT *p_option);
UINT8 *OBX_CheckHdr(BT_HDR *p_pkt, UINT8 id);
UINT8 *OBX_CheckNext(BT_HDR *p_pkt, UINT8 *p_start, UINT8 id);
UINT16 OBX_ReadHdrLen(BT_HDR *p_pkt, UINT8 id);
UINT8 OBX_ReadNumHdrs(BT_HDR *p_pkt, UINT8 *p_num_body);

/* ---- text ---- */
UINT16 OBX_CharToWchar(UINT16 *w_str, char *a_str, UINT16 w_size);
void OBX_WcharToChar(char *a_str, UINT16 *w_str, UINT16 a_size);
UINT16 utfc_8_to_16(UINT16 *p_utf16, UINT16 utf16_len, UINT8 *p_utf8);
UINT16 utfc_16_to_8(UINT8 *p_utf8, UINT16 utf8_len, UINT16 *p_utf16, UINT16 utf16_len);

#endif /* OBX_API_H */
