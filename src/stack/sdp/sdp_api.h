/* Service Discovery Protocol: the local service-record database with the Device
 * Identification record, and the client search of a peer's records into a caller-owned
 * discovery database. Everything here runs in the stack task. */
#ifndef SDP_API_H
#define SDP_API_H

#include "include/bt_types.h"

/* Results (UINT16). 0x0002-0x0006 are also the error codes of an ErrorResponse. */
#define SDP_SUCCESS 0x0000
#define SDP_INVALID_SERV_REC_HDL 0x0002
#define SDP_INVALID_REQ_SYNTAX 0x0003
#define SDP_INVALID_PDU_SIZE 0x0004
#define SDP_INVALID_CONT_STATE 0x0005
#define SDP_NO_RESOURCES 0x0006
#define SDP_DI_REG_FAILED 0x0007
#define SDP_DI_DISC_FAILED 0x0008
#define SDP_NO_DI_RECORD_FOUND 0x0009
#define SDP_ERR_ATTR_NOT_PRESENT 0x000A
#define SDP_ILLEGAL_PARAMETER 0x000B
#define SDP_NO_RECS_MATCH 0xFFF0
#define SDP_CONN_FAILED 0xFFF1
#define SDP_CFG_FAILED 0xFFF2
#define SDP_GENERIC_ERROR 0xFFF3
#define SDP_DB_FULL 0xFFF4
#define SDP_SECURITY_ERR 0xFFF6
#define SDP_CONN_REJECTED 0xFFF7
#define SDP_CANCEL 0xFFF8

/* Data element types. */
#define NULL_DESC_TYPE 0
#define UINT_DESC_TYPE 1
#define TWO_COMP_INT_DESC_TYPE 2
#define UUID_DESC_TYPE 3
#define TEXT_STR_DESC_TYPE 4
#define BOOLEAN_DESC_TYPE 5
#define DATA_ELE_SEQ_DESC_TYPE 6
#define DATA_ELE_ALT_DESC_TYPE 7
#define URL_DESC_TYPE 8

/* Attribute ids. */
#define ATTR_ID_SERVICE_RECORD_HDL 0x0000
#define ATTR_ID_SERVICE_CLASS_ID_LIST 0x0001
#define ATTR_ID_SERVICE_ID 0x0003
#define ATTR_ID_PROTOCOL_DESC_LIST 0x0004
#define ATTR_ID_BROWSE_GROUP_LIST 0x0005
#define ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST 0x0006
#define ATTR_ID_BT_PROFILE_DESC_LIST 0x0009
#define ATTR_ID_DOCUMENTATION_URL 0x000A
#define ATTR_ID_CLIENT_EXE_URL 0x000B
#define ATTR_ID_ADDITION_PROTO_DESC_LISTS 0x000D
#define ATTR_ID_SERVICE_NAME 0x0100
#define ATTR_ID_SERVICE_DESCRIPTION 0x0101
#define ATTR_ID_PROVIDER_NAME 0x0102
#define ATTR_ID_SPECIFICATION_ID 0x0200
#define ATTR_ID_VENDOR_ID 0x0201
#define ATTR_ID_PRODUCT_ID 0x0202
#define ATTR_ID_PRODUCT_VERSION 0x0203
#define ATTR_ID_PRIMARY_RECORD 0x0204
#define ATTR_ID_VENDOR_ID_SOURCE 0x0205
#define ATTR_ID_DATA_STORES_OR_NETWORK 0x0301
#define ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL 0x0302
#define ATTR_ID_SUPPORTED_FEATURES 0x0311
#define ATTR_ID_EXT_VERSION 0x8001
#define ATTR_ID_EXT_PIN_CODE 0x8002

/* Protocol and service class UUIDs. */
#define UUID_PROTOCOL_SDP 0x0001
#define UUID_PROTOCOL_RFCOMM 0x0003
#define UUID_PROTOCOL_OBEX 0x0008
#define UUID_PROTOCOL_BNEP 0x000F
#define UUID_PROTOCOL_HIDP 0x0011
#define UUID_PROTOCOL_AVCTP 0x0017
#define UUID_PROTOCOL_AVDTP 0x0019
#define UUID_PROTOCOL_L2CAP 0x0100
#define UUID_SERVCLASS_PUBLIC_BROWSE_GROUP 0x1002
#define UUID_SERVCLASS_SERIAL_PORT 0x1101
#define UUID_SERVCLASS_AUDIO_SOURCE 0x110A
#define UUID_SERVCLASS_AUDIO_SINK 0x110B
#define UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION 0x110D
#define UUID_SERVCLASS_HEADSET 0x1108
#define UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY 0x1112
#define UUID_SERVCLASS_HF_HANDSFREE 0x111E
#define UUID_SERVCLASS_AG_HANDSFREE 0x111F
#define UUID_SERVCLASS_HEADSET_HS 0x1131
#define UUID_SERVCLASS_GENERIC_AUDIO 0x1203
#define UUID_SERVCLASS_PNP_INFORMATION 0x1200

/* Device Identification. */
#define SDP_MAX_ATTR_LEN 256
#define DI_SPECIFICATION_ID 0x0103
#define DI_VENDOR_ID_SOURCE_BTSIG 0x0001

/* A discovered attribute: the length-and-type word holds the length in its low 12 bits and
 * the type in its high 4 bits. */
#define SDP_DISC_ATTR_LEN(len_type) ((len_type)&0x0FFF)
#define SDP_DISC_ATTR_TYPE(len_type) ((len_type) >> 12)

struct t_sdp_disc_attr;
typedef struct {
  union {
    UINT8 u8;
    UINT16 u16;
    UINT32 u32;
    UINT8 array[4]; /* longer values continue past the node, in its allocation */
    struct t_sdp_disc_attr *p_sub_attr;
  } v;
} tSDP_DISC_ATVAL;

typedef struct t_sdp_disc_attr {
  struct t_sdp_disc_attr *p_next_attr;
  UINT16 attr_id;
  UINT16 attr_len_type;
  tSDP_DISC_ATVAL attr_value;
} tSDP_DISC_ATTR;

typedef struct t_sdp_disc_rec {
  tSDP_DISC_ATTR *p_first_attr;
  struct t_sdp_disc_rec *p_next_rec;
  UINT32 time_read;
  BD_ADDR remote_bd_addr;
} tSDP_DISC_REC;

#define SDP_MAX_UUID_FILTERS 3
#define SDP_MAX_ATTR_FILTERS 12

/* A caller-owned discovery database: this head, then the memory the records are carved
 * from. */
typedef struct {
  UINT32 mem_size;
  UINT32 mem_free;
  tSDP_DISC_REC *p_first_rec;
  UINT16 num_uuid_filters;
  tBT_UUID uuid_filters[SDP_MAX_UUID_FILTERS];
  UINT16 num_attr_filters;
  UINT16 attr_filters[SDP_MAX_ATTR_FILTERS];
  UINT8 *p_free_mem;
  UINT8 *raw_data;
  UINT32 raw_size;
  UINT32 raw_used;
} tSDP_DISCOVERY_DB;

typedef struct {
  UINT16 protocol_uuid;
  UINT16 num_params;
  UINT16 params[2];
} tSDP_PROTOCOL_ELEM;

#define SDP_MAX_LIST_ELEMS 3
typedef struct {
  UINT16 num_elems;
  tSDP_PROTOCOL_ELEM list_elem[SDP_MAX_LIST_ELEMS];
} tSDP_PROTO_LIST_ELEM;

typedef struct {
  UINT16 vendor;
  UINT16 vendor_id_source;
  UINT16 product;
  UINT16 version;
  BOOLEAN primary_record;
  char client_executable_url[SDP_MAX_ATTR_LEN];
  char service_description[SDP_MAX_ATTR_LEN];
  char documentation_url[SDP_MAX_ATTR_LEN];
} tSDP_DI_RECORD;

typedef struct {
  UINT16 spec_id;
  tSDP_DI_RECORD rec;
} tSDP_DI_GET_RECORD;

typedef void(tSDP_DISC_CMPL_CB)(UINT16 result);

/* Local records. */
UINT32 SDP_CreateRecord(void);
BOOLEAN SDP_DeleteRecord(UINT32 handle);
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                         UINT8 *p_val);
BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id);
BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, UINT8 type[], UINT8 len[],
                        UINT8 *p_val[]);
BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, UINT16 *p_uuids);
BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, tSDP_PROTOCOL_ELEM *p_elem_list);
BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem,
                                  tSDP_PROTO_LIST_ELEM *p_proto_list);
BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version);
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id);
BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, UINT16 *p_service_uuids);
INT32 SDP_ReadRecord(UINT32 handle, UINT8 *p_data, INT32 *p_data_len);

/* The local Device Identification record. */
UINT16 SDP_SetLocalDiRecord(tSDP_DI_RECORD *p_device_info, UINT32 *p_handle);
UINT16 SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD *p_device_info, UINT32 *p_handle);

/* Client search. */
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid,
                            tBT_UUID *p_uuid_list, UINT16 num_attr, UINT16 *p_attr_list);
BOOLEAN SDP_ServiceSearchRequest(UINT8 *p_bd_addr, tSDP_DISCOVERY_DB *p_db,
                                 tSDP_DISC_CMPL_CB *p_cb);
BOOLEAN SDP_ServiceSearchAttributeRequest(UINT8 *p_bd_addr, tSDP_DISCOVERY_DB *p_db,
                                          tSDP_DISC_CMPL_CB *p_cb);
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB *p_db);
UINT16 SDP_DiDiscover(UINT8 *remote_device, tSDP_DISCOVERY_DB *p_db, UINT32 len,
                      tSDP_DISC_CMPL_CB *p_cb);
void SDP_SetIdleTimeout(UINT8 *addr, UINT16 timeout);

/* Reading a discovery database. */
tSDP_DISC_REC *SDP_FindServiceInDb(tSDP_DISCOVERY_DB *p_db, UINT16 service_uuid,
                                   tSDP_DISC_REC *p_start_rec);
tSDP_DISC_REC *SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB *p_db, tBT_UUID *p_uuid,
                                       tSDP_DISC_REC *p_start_rec);
tSDP_DISC_REC *SDP_FindAttributeInDb(tSDP_DISCOVERY_DB *p_db, UINT16 attr_id,
                                     tSDP_DISC_REC *p_start_rec);
tSDP_DISC_ATTR *SDP_FindAttributeInRec(tSDP_DISC_REC *p_rec, UINT16 attr_id);
BOOLEAN SDP_FindServiceUUIDInRec(tSDP_DISC_REC *p_rec, tBT_UUID *p_uuid);
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid,
                                      tSDP_PROTOCOL_ELEM *p_elem);
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid,
                                       tSDP_PROTOCOL_ELEM *p_elem);
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC *p_rec, UINT16 profile_uuid, UINT16 *p_version);
/* Typed reads of one attribute of a peer's record. The record holds whatever element the peer
 * sent, so a value is taken only from an element of the type and size the reader expects; any
 * other element reads as absent, as a missing one (NULL) does: FALSE, the output untouched.
 * Taken as another type, the value would be another member of the node: a sequence's pointer,
 * a text's characters, a part of a longer number. */
inline BOOLEAN sdp_disc_attr_is(const tSDP_DISC_ATTR *p_attr, UINT8 type, UINT16 len) {
  return p_attr != NULL && SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == type &&
         SDP_DISC_ATTR_LEN(p_attr->attr_len_type) == len;
}

/* An unsigned integer of exactly len bytes (1, 2 or 4). */
inline BOOLEAN sdp_disc_attr_uint(const tSDP_DISC_ATTR *p_attr, UINT8 len, UINT32 *p_val) {
  if (!sdp_disc_attr_is(p_attr, UINT_DESC_TYPE, len))
    return FALSE;
  if (len == 1)
    *p_val = p_attr->attr_value.v.u8;
  else if (len == 2)
    *p_val = p_attr->attr_value.v.u16;
  else if (len == 4)
    *p_val = p_attr->attr_value.v.u32;
  else
    return FALSE;
  return TRUE;
}

/* A boolean; an 8-bit unsigned integer is taken as one too. */
inline BOOLEAN sdp_disc_attr_bool(const tSDP_DISC_ATTR *p_attr, BOOLEAN *p_val) {
  if (!sdp_disc_attr_is(p_attr, BOOLEAN_DESC_TYPE, 1) && !sdp_disc_attr_is(p_attr, UINT_DESC_TYPE, 1))
    return FALSE;
  *p_val = p_attr->attr_value.v.u8 != 0;
  return TRUE;
}

/* A text string or URL: its characters (not terminated, possibly with zeros inside) and their
 * count. */
inline BOOLEAN sdp_disc_attr_text(const tSDP_DISC_ATTR *p_attr, const char **pp_text,
                                  UINT16 *p_len) {
  if (p_attr == NULL)
    return FALSE;
  UINT16 type = SDP_DISC_ATTR_TYPE(p_attr->attr_len_type);
  if (type != TEXT_STR_DESC_TYPE && type != URL_DESC_TYPE)
    return FALSE;
  *pp_text = (const char *)p_attr->attr_value.v.array;
  *p_len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  return TRUE;
}

UINT8 SDP_GetNumDiRecords(tSDP_DISCOVERY_DB *p_db);
UINT16 SDP_GetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD *p_device_info,
                       tSDP_DISCOVERY_DB *p_db);

UINT8 SDP_SetTraceLevel(UINT8 new_level);

#endif /* SDP_API_H */
