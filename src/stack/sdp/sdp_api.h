/* Service Discovery Protocol: the local service-record database and the client search, as
 * seen by the profiles that use them. */
#ifndef SDP_API_H
#define SDP_API_H

#include "include/bt_types.h"

/* Attribute value types. */
#define UINT_DESC_TYPE 1
#define TWO_COMP_INT_DESC_TYPE 2
#define UUID_DESC_TYPE 3
#define TEXT_STR_DESC_TYPE 4
#define BOOLEAN_DESC_TYPE 5
#define DATA_ELE_SEQ_DESC_TYPE 6

/* Attribute ids. */
#define ATTR_ID_SERVICE_CLASS_ID_LIST 0x0001
#define ATTR_ID_PROTOCOL_DESC_LIST 0x0004
#define ATTR_ID_BROWSE_GROUP_LIST 0x0005
#define ATTR_ID_BT_PROFILE_DESC_LIST 0x0009
#define ATTR_ID_SERVICE_NAME 0x0100
#define ATTR_ID_PROVIDER_NAME 0x0102
#define ATTR_ID_SUPPORTED_FEATURES 0x0311

/* Protocol and service class UUIDs. */
#define UUID_PROTOCOL_L2CAP 0x0100
#define UUID_PROTOCOL_AVDTP 0x0019
#define UUID_SERVCLASS_PUBLIC_BROWSE_GROUP 0x1002
#define UUID_SERVCLASS_AUDIO_SOURCE 0x110A
#define UUID_SERVCLASS_AUDIO_SINK 0x110B
#define UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION 0x110D

#define SDP_SUCCESS 0

/* A discovered attribute: the length-and-type word holds the length in its low 12 bits and
 * the type in its high 4 bits; the value follows (text values in place, unterminated). */
#define SDP_DISC_ATTR_LEN(len_type) ((len_type)&0x0FFF)
#define SDP_DISC_ATTR_TYPE(len_type) ((len_type) >> 12)

typedef struct t_sdp_disc_attr {
  struct t_sdp_disc_attr *p_next_attr;
  UINT16 attr_id;
  UINT16 attr_len_type;
  union {
    UINT8 u8;
    UINT16 u16;
    UINT32 u32;
    UINT8 array[4];
    struct t_sdp_disc_attr *p_sub_attr;
  } attr_value;
} tSDP_DISC_ATTR;

typedef struct t_sdp_disc_rec {
  tSDP_DISC_ATTR *p_first_attr;
  struct t_sdp_disc_rec *p_next_rec;
  UINT32 time_read;
  BD_ADDR remote_bd_addr;
} tSDP_DISC_REC;

#define SDP_MAX_UUID_FILTERS 3
#define SDP_MAX_ATTR_FILTERS 12

/* A caller-owned discovery database: this header, then the memory the records are parsed
 * into. */
typedef struct {
  UINT32 mem_size;
  UINT32 mem_free;
  tSDP_DISC_REC *p_first_rec;
  UINT16 num_uuid_filters;
  tBT_UUID uuid_filters[SDP_MAX_UUID_FILTERS];
  UINT16 num_attr_filters;
  UINT16 attr_filters[SDP_MAX_ATTR_FILTERS];
  UINT8 *p_free_mem;
} tSDP_DISCOVERY_DB;

typedef struct {
  UINT16 protocol_uuid;
  UINT16 num_params;
  UINT16 params[2];
} tSDP_PROTOCOL_ELEM;

typedef void(tSDP_DISC_CMPL_CB)(UINT16 result);

/* Local records. */
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                         UINT8 *p_val);
BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, UINT16 *p_uuids);
BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, tSDP_PROTOCOL_ELEM *p_elem_list);
BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version);
BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, UINT16 *p_service_uuids);

/* Client search. */
void SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid,
                         tBT_UUID *p_uuid_list, UINT16 num_attr, UINT16 *p_attr_list);
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB *p_db,
                                          tSDP_DISC_CMPL_CB *p_cb);
tSDP_DISC_REC *SDP_FindServiceInDb(tSDP_DISCOVERY_DB *p_db, UINT16 service_uuid,
                                   tSDP_DISC_REC *p_start_rec);
tSDP_DISC_ATTR *SDP_FindAttributeInRec(tSDP_DISC_REC *p_rec, UINT16 attr_id);
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid,
                                      tSDP_PROTOCOL_ELEM *p_elem);

#endif /* SDP_API_H */
