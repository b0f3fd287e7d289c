/* SDP internals: the local database, the connection blocks of the channels on PSM 1, the
 * server's series state and the helpers shared by server, client and database. */
#ifndef SDP_INT_H
#define SDP_INT_H

#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

#define SDP_TRACE_ERROR(...) \
  ZIVO_TRACE(sdp_cb.trace_level, TRACE_LAYER_SDP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define SDP_TRACE_WARNING(...) \
  ZIVO_TRACE(sdp_cb.trace_level, TRACE_LAYER_SDP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define SDP_TRACE_API(...) \
  ZIVO_TRACE(sdp_cb.trace_level, TRACE_LAYER_SDP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define SDP_TRACE_EVENT(...) \
  ZIVO_TRACE(sdp_cb.trace_level, TRACE_LAYER_SDP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define SDP_TRACE_DEBUG(...) \
  ZIVO_TRACE(sdp_cb.trace_level, TRACE_LAYER_SDP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define SDP_PSM 0x0001

/* PDU ids. */
#define SDP_PDU_ERROR_RESPONSE 0x01
#define SDP_PDU_SERVICE_SEARCH_REQ 0x02
#define SDP_PDU_SERVICE_SEARCH_RSP 0x03
#define SDP_PDU_SERVICE_ATTR_REQ 0x04
#define SDP_PDU_SERVICE_ATTR_RSP 0x05
#define SDP_PDU_SERVICE_SEARCH_ATTR_REQ 0x06
#define SDP_PDU_SERVICE_SEARCH_ATTR_RSP 0x07

/* PDU header: id, transaction id, parameter length. */
#define SDP_PDU_HDR_LEN 5

/* Data element header: type in the upper five bits, size index in the lower three. */
#define SDP_DE_TYPE(b) ((UINT8)((b) >> 3))
#define SDP_DE_SIZE(b) ((UINT8)((b)&0x07))
#define SIZE_ONE_BYTE 0
#define SIZE_TWO_BYTES 1
#define SIZE_FOUR_BYTES 2
#define SIZE_EIGHT_BYTES 3
#define SIZE_SIXTEEN_BYTES 4
#define SIZE_IN_NEXT_BYTE 5
#define SIZE_IN_NEXT_WORD 6
#define SIZE_IN_NEXT_LONG 7

/* Database limits. */
#define SDP_MAX_RECORDS 28
#define SDP_MAX_REC_ATTR 26
#define SDP_MAX_PAD_LEN 1024
#define SDP_MAX_ATTR_FILTER_LEN 512 /* work buffer of the sequence builders */
#define SDP_MAX_SHORT_BUILD_LEN 256 /* work buffer of profile and language builders */

/* Request limits. */
#define MAX_UUIDS_PER_SEQ 16 /* the 16th refuses the pattern */
#define MAX_ATTR_PER_SEQ 16  /* the 16th refuses the list */
#define SDP_MAX_CONTINUATION_LEN 16
#define SDP_MAX_LIST_BYTE_COUNT 1000 /* one reassembled attribute list (client) */
#define SDP_MAX_DISC_SERVER_RECS 21
#define SDP_MTU_SIZE 510
#define SDP_MAX_CONNECTIONS 4
#define SDP_INACT_TIMEOUT 30     /* seconds */
#define SDP_MAX_ATTR_NESTING 5   /* client: sequences at this level are not expanded */
#define SDP_MAX_SEARCH_NESTING 3 /* database search: deepest level looked into */

/* Response buffers come from this pool. */
#define SDP_POOL_ID 2

typedef struct {
  UINT32 len;
  UINT8 *value_ptr;
  UINT16 id;
  UINT8 type;
} tSDP_ATTRIBUTE;

typedef struct {
  UINT32 record_handle;
  UINT32 free_pad_ptr;
  UINT16 num_attributes;
  tSDP_ATTRIBUTE attribute[SDP_MAX_REC_ATTR];
  UINT8 attr_pad[SDP_MAX_PAD_LEN];
} tSDP_RECORD;

typedef struct {
  UINT32 di_primary_handle;
  BOOLEAN qlmr_di_registered;
  UINT16 num_records;
  tSDP_RECORD record[SDP_MAX_RECORDS];
  UINT32 changes; /* counts every change of a record, so that a continuation sees one */
} tSDP_DB;

/* A search pattern of a request, UUIDs as received. */
typedef struct {
  UINT16 len;
  UINT8 value[MAX_UUID_SIZE];
} tUID_ENT;

typedef struct {
  UINT16 num_uids;
  tUID_ENT uuid_entry[MAX_UUIDS_PER_SEQ];
} tSDP_UUID_SEQ;

/* An attribute id list of a request: single ids have start == end. */
typedef struct {
  UINT16 start;
  UINT16 end;
} tATT_ENT;

typedef struct {
  UINT16 num_attr;
  tATT_ENT attr_entry[MAX_ATTR_PER_SEQ];
} tSDP_ATTR_SEQ;

/* Where a series of response pieces resumes. */
typedef struct {
  UINT16 next_attr_index;
  UINT16 next_attr_start_id;
  tSDP_RECORD *prev_sdp_rec;
  BOOLEAN last_attr_seq_desc_sent;
  UINT16 attr_offset;
} tSDP_CONT_INFO;

/* The request that started the series being served: a continuation is accepted only for the
 * same request, so that one request's state never shapes another's answer. */
typedef struct {
  UINT8 pdu_id;
  UINT32 handle;
  UINT16 max_count;
  tSDP_UUID_SEQ uid_seq;
  tSDP_ATTR_SEQ attr_seq;
} tSDP_CONT_REQ;

/* Connection states and flags. */
#define SDP_STATE_IDLE 0
#define SDP_STATE_CONN_SETUP 1
#define SDP_STATE_CFG_SETUP 2
#define SDP_STATE_CONNECTED 3

#define SDP_FLAGS_IS_ORIG 0x01
#define SDP_FLAGS_HIS_CFG_DONE 0x02
#define SDP_FLAGS_MY_CFG_DONE 0x04

/* Client search states. */
#define SDP_DISC_WAIT_CONN 0
#define SDP_DISC_WAIT_HANDLES 1
#define SDP_DISC_WAIT_ATTR 2
#define SDP_DISC_WAIT_SEARCH_ATTR 3
#define SDP_DISC_WAIT_CANCEL 5

typedef struct {
  UINT8 con_state;
  UINT8 con_flags;
  BD_ADDR device_address;
  TIMER_LIST_ENT timer_entry;
  UINT16 rem_mtu_size;
  UINT16 connection_id;
  UINT16 list_len;
  UINT8 *rsp_list;
  tSDP_DISCOVERY_DB *p_db;
  tSDP_DISC_CMPL_CB *p_cb;
  UINT32 handles[SDP_MAX_DISC_SERVER_RECS];
  UINT16 num_handles;
  UINT16 cur_handle;
  UINT16 transaction_id;
  UINT16 disconnect_reason;
  UINT8 disc_state;
  UINT8 is_attr_search;
  UINT16 cont_offset;
  tSDP_CONT_INFO cont_info;
  tSDP_CONT_REQ cont_req;
  UINT32 cont_db_changes; /* the database's change count when the series began */
} tCONN_CB;

typedef struct {
  tL2CAP_CFG_INFO l2cap_my_cfg;
  tCONN_CB ccb[SDP_MAX_CONNECTIONS];
  tSDP_DB server_db;
  tL2CAP_APPL_INFO reg_info;
  UINT16 max_attr_list_size;
  UINT16 max_recs_per_search;
  UINT8 trace_level;
} tSDP_CB;

extern tSDP_CB sdp_cb;

/* Control block and channels. */
void sdp_init(void);
UINT16 sdp_set_max_attr_list_size(UINT16 max_size);
tCONN_CB *sdp_conn_originate(UINT8 *p_bd_addr);
void sdp_disconnect(tCONN_CB *p_ccb, UINT16 reason);
void sdp_conn_timeout(void *p_ccb);
tCONN_CB *sdpu_allocate_ccb(void);
void sdpu_release_ccb(tCONN_CB *p_ccb);
tCONN_CB *sdpu_find_ccb_by_cid(UINT16 cid);
tCONN_CB *sdpu_find_ccb_by_db(tSDP_DISCOVERY_DB *p_db);

/* Database. */
tSDP_RECORD *sdp_db_find_record(UINT32 handle);
tSDP_ATTRIBUTE *sdp_db_find_attr_in_rec(tSDP_RECORD *p_rec, UINT16 start_attr, UINT16 end_attr);
tSDP_RECORD *sdp_db_service_search(tSDP_RECORD *p_rec, tSDP_UUID_SEQ *p_seq);

/* Server. */
void sdp_server_handle_client_req(tCONN_CB *p_ccb, BT_HDR *p_msg);
void sdpu_build_n_send_error(tCONN_CB *p_ccb, UINT16 trans_num, UINT16 error_code,
                             char *p_error_text);
UINT8 *sdpu_extract_uid_seq(UINT8 *p, UINT16 param_len, tSDP_UUID_SEQ *p_seq);
UINT8 *sdpu_extract_attr_seq(UINT8 *p, UINT16 param_len, tSDP_ATTR_SEQ *p_seq);
UINT16 sdpu_get_attrib_seq_len(tSDP_RECORD *p_rec, tSDP_ATTR_SEQ *attr_seq);
UINT16 sdpu_get_list_len(tSDP_UUID_SEQ *uid_seq, tSDP_ATTR_SEQ *attr_seq);
UINT8 *sdpu_build_partial_attrib_entry(UINT8 *p_out, tSDP_ATTRIBUTE *p_attr, UINT16 len,
                                       UINT16 *offset);

/* Client. */
void sdp_disc_connected(tCONN_CB *p_ccb);
void sdp_disc_server_rsp(tCONN_CB *p_ccb, BT_HDR *p_msg);
UINT8 *sdpu_build_attrib_seq(UINT8 *p_out, UINT16 *p_attr, UINT16 num_attrs);
void sdpu_sort_attr_list(UINT16 num_attr, tSDP_DISCOVERY_DB *p_db);
BOOLEAN sdpu_compare_uuid_with_attr(tBT_UUID *p_btuuid, tSDP_DISC_ATTR *p_attr);

/* Data element helpers. */
UINT8 *sdpu_build_attrib_entry(UINT8 *p_out, tSDP_ATTRIBUTE *p_attr);
UINT16 sdpu_get_attrib_entry_len(tSDP_ATTRIBUTE *p_attr);
UINT8 *sdpu_get_len_from_type(UINT8 *p, UINT8 *p_end, UINT8 type, UINT32 *p_len);
BOOLEAN sdpu_is_base_uuid(UINT8 *p_uuid);
BOOLEAN sdpu_compare_uuid_arrays(UINT8 *p_uuid1, UINT32 len1, UINT8 *p_uuid2, UINT16 len2);
BOOLEAN sdpu_compare_bt_uuids(tBT_UUID *p_uuid1, tBT_UUID *p_uuid2);

#endif /* SDP_INT_H */
