/* AVRCP: remote-control handles over AVCTP, the command queue and response timer, automatic
 * UNIT and SUBUNIT INFO answers, long metadata responses, the service record and search. */
#ifndef AVRC_API_H
#define AVRC_API_H

#include "include/bt_types.h"
#include "stack/avrc/avrc_defs.h"
#include "stack/sdp/sdp_api.h"

/* Results. */
#define AVRC_SUCCESS 0
#define AVRC_NO_RESOURCES 1
#define AVRC_BAD_HANDLE 2
#define AVRC_PID_IN_USE 3
#define AVRC_NOT_OPEN 4
#define AVRC_MSG_TOO_BIG 5
#define AVRC_FAIL 0x10
#define AVRC_BAD_PARAM 0x11

/* Roles and the role mask. */
#define AVRC_CONN_INT 0
#define AVRC_CONN_ACP 1
/* The three role values are separate bits, so one control field can hold several of them: target
   plus control, for example, is 1 | 2 = 3. The connection roles above are plain alternatives and
   cannot be combined this way. */
#define AVRC_CT_TARGET 1
#define AVRC_CT_CONTROL 2
#define AVRC_CT_PASSIVE 4

/* Events. */
#define AVRC_OPEN_IND_EVT 0
#define AVRC_CLOSE_IND_EVT 1
#define AVRC_CONG_IND_EVT 2
#define AVRC_UNCONG_IND_EVT 3
#define AVRC_BROWSE_OPEN_IND_EVT 4
#define AVRC_BROWSE_CLOSE_IND_EVT 5
#define AVRC_BROWSE_CONG_IND_EVT 6
#define AVRC_BROWSE_UNCONG_IND_EVT 7
#define AVRC_CMD_TIMEOUT_EVT 8

/* AV/C command types and response codes. */
#define AVRC_CMD_CTRL 0
#define AVRC_CMD_STATUS 1
#define AVRC_CMD_SPEC_INQ 2
#define AVRC_CMD_NOTIF 3
#define AVRC_CMD_GEN_INQ 4
#define AVRC_RSP_NOT_IMPL 8
#define AVRC_RSP_ACCEPT 9
#define AVRC_RSP_REJ 10
#define AVRC_RSP_IMPL_STBL 12
#define AVRC_RSP_CHANGED 13
#define AVRC_RSP_INTERIM 15

/* Opcodes. */
#define AVRC_OP_VENDOR 0x00
#define AVRC_OP_UNIT_INFO 0x30
#define AVRC_OP_SUB_INFO 0x31
#define AVRC_OP_PASS_THRU 0x7C
/* The builders store this value in the event field of a packet, where it selects the three-byte
   browsing header (PDU, length) instead of the four-byte metadata header (PDU, packet type,
   length). */
#define AVRC_OP_BROWSE 0xFF

#define AVRC_ID_VENDOR 0x7E
/* Company ids are 24 bits wide although they are held in UINT32 fields; the capabilities response
   writes three bytes for each one. */
#define AVRC_CO_METADATA 0x001958
#define AVRC_SUB_PANEL 9
#define AVRC_SUB_UNIT 0x1F

#define AVRC_STATE_PRESS 0
#define AVRC_STATE_RELEASE 1

/* Service classes. */
#define UUID_SERVCLASS_AV_REM_CTRL_TARGET 0x110C
#define UUID_SERVCLASS_AV_REMOTE_CONTROL 0x110E
#define UUID_SERVCLASS_AV_REM_CTRL_CONTROL 0x110F
#define AVRC_REV_1_3 0x0103
#define AVRC_REV_1_4 0x0104
#define AVRC_REV_1_6 0x0106
#define AVCT_REV_1_4 0x0104

typedef void(tAVRC_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr);

typedef struct {
  UINT8 ctype;
  UINT8 subunit_type;
  UINT8 subunit_id;
  UINT8 opcode;
} tAVRC_HDR;

typedef struct {
  tAVRC_HDR hdr;
  UINT32 company_id;
  UINT8 unit_type;
  UINT8 unit;
} tAVRC_MSG_UNIT;

typedef struct {
  tAVRC_HDR hdr;
  UINT8 subunit_type[4];
  BOOLEAN panel;
  UINT8 page;
} tAVRC_MSG_SUB;

typedef struct {
  tAVRC_HDR hdr;
  UINT32 company_id;
  UINT8 *p_vendor_data;
  UINT16 vendor_len;
} tAVRC_MSG_VENDOR;

typedef struct {
  tAVRC_HDR hdr;
  UINT8 op_id;
  UINT8 state;
  UINT8 *p_pass_data;
  UINT8 pass_len;
} tAVRC_MSG_PASS;

typedef struct {
  tAVRC_HDR hdr;
  UINT8 *p_browse_data;
  UINT16 browse_len;
  BT_HDR *p_browse_pkt;
} tAVRC_MSG_BROWSE;

/* Each member begins with tAVRC_HDR, so hdr.opcode can be read through any of them before the
   member that matches the opcode is chosen. Keep the header first when adding a member, or that
   test reads unrelated bytes. */
typedef union {
  tAVRC_HDR hdr;
  tAVRC_MSG_UNIT unit;
  tAVRC_MSG_SUB sub;
  tAVRC_MSG_VENDOR vendor;
  tAVRC_MSG_PASS pass;
  tAVRC_MSG_BROWSE browse;
} tAVRC_MSG;

typedef void(tAVRC_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *p_msg);
typedef void(tAVRC_FIND_CBACK)(UINT16 status);

typedef struct {
  tAVRC_CTRL_CBACK *p_ctrl_cback;
  tAVRC_MSG_CBACK *p_msg_cback;
  UINT32 company_id;
  /* Takes one of the AVRC_CONN_ values, while control below takes a mask of AVRC_CT_ bits. */
  UINT8 conn;
  UINT8 control;
} tAVRC_CONN_CB;

typedef struct {
  UINT32 db_len;
  tSDP_DISCOVERY_DB *p_db;
  UINT16 num_attr;
  UINT16 *p_attrs;
} tAVRC_SDP_DB_PARAMS;

void AVRC_Init(void);
UINT8 AVRC_SetTraceLevel(UINT8 new_level);
UINT16 AVRC_Open(UINT8 *p_handle, tAVRC_CONN_CB *p_ccb, BD_ADDR peer_addr);
UINT16 AVRC_Close(UINT8 handle);
UINT16 AVRC_OpenBrowse(UINT8 handle, UINT8 conn_role);
UINT16 AVRC_CloseBrowse(UINT8 handle);
/* The builders leave the AV/C command type or response code out of the packet, so it has to be
   given here as ctype. */
UINT16 AVRC_MsgReq(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR *p_pkt);
UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg);
UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg);
UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label);
UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page);
UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg);
UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg);
UINT16 AVRC_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tAVRC_SDP_DB_PARAMS *p_db,
                        tAVRC_FIND_CBACK *p_cback);
UINT16 AVRC_AddRecord(UINT16 service_uuid, char *p_service_name, char *p_provider_name,
                      UINT16 categories, UINT32 sdp_handle, UINT16 psm);

/* Metadata and browsing messages built from records and parsed back. */
tAVRC_STS AVRC_BldCommand(tAVRC_COMMAND *p_cmd, BT_HDR **pp_pkt);
/* With *pp_pkt NULL a packet is allocated; otherwise list PDUs add to the packet passed in.
   AVRC_STS_INTERNAL_ERR can mean that only part of the list fitted, and the packet then stays with
   the caller. Other failures free a packet allocated by this call and set *pp_pkt back to NULL.
   The handle is needed only to look up the browsing MTU. */
tAVRC_STS AVRC_BldResponse(UINT8 handle, tAVRC_RESPONSE *p_rsp, BT_HDR **pp_pkt);
tAVRC_STS AVRC_ParsCommand(tAVRC_MSG *p_msg, tAVRC_COMMAND *p_result, UINT8 *p_buf, UINT16 buf_len);
tAVRC_STS AVRC_ParsResponse(tAVRC_MSG *p_msg, tAVRC_RESPONSE *p_result, UINT8 *p_buf,
                            UINT16 buf_len);
BOOLEAN AVRC_IsValidAvcType(UINT8 pdu_id, UINT8 avc_type);
/* The command builder uses this in two ways: a request about a single attribute is refused when
   the attribute is invalid, while an invalid attribute in a list is dropped and the rest is still
   sent. */
BOOLEAN AVRC_IsValidPlayerAttr(UINT8 attr);

#endif /* AVRC_API_H */
