/* AVRCP service record and service search. */
#include <stdio.h>
#include <string.h>

#include "stack/avrc/avrc_int.h"
#include "stack/sdp/sdp_api.h"

// Registers AVRCP service records and searches a peer for them through the SDP layer. A search
// starts in AVRC_FindService, which notes the request in avrc_cb and ends in avrc_sdp_cback, which
// passes the status to the caller's callback. avrc_cb.service_uuid doubles as the busy flag:
// nonzero while a search is pending, zero when another may start. AVRC_AddRecord is independent of
// that state and only fills a record whose handle the caller already holds.
#define AVRC_UUID_OBEX 0x0008

static const UINT16 avrc_def_attr_list[] = {
    ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
    ATTR_ID_SERVICE_NAME,          ATTR_ID_SUPPORTED_FEATURES, ATTR_ID_PROVIDER_NAME};

static const tSDP_PROTOCOL_ELEM avrc_proto_list[] = {{UUID_PROTOCOL_L2CAP, 1, {AVCT_PSM, 0}},
                                                     {UUID_PROTOCOL_AVCTP, 1, {AVCT_REV_1_4, 0}}};

// The result lives in one static buffer, so the next call overwrites it. Six two-digit bytes, five
// colons and the terminator need 12 + 5 + 1 = 18 characters.
static const char *bd_addr_to_string(BD_ADDR bd_addr) {
  static char text[18];
  snprintf(text, sizeof(text), "%2x:%2x:%2x:%2x:%2x:%2x", bd_addr[0], bd_addr[1], bd_addr[2],
           bd_addr[3], bd_addr[4], bd_addr[5]);
  return text;
}

void avrc_sdp_cback(UINT16 status) {
  AVRC_TRACE_API("avrc_sdp_cback status: %d", status);
  // Cleared before the callback runs, so the callback can itself start a new search without
  // getting AVRC_NO_RESOURCES.
  avrc_cb.service_uuid = 0;
  tAVRC_FIND_CBACK *p_cback = avrc_cb.p_cback;
  if (p_cback != NULL)
    (*p_cback)(status);
}

UINT16 AVRC_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tAVRC_SDP_DB_PARAMS *p_db,
                        tAVRC_FIND_CBACK *p_cback) {
  AVRC_TRACE_API("AVRC_FindService uuid: %x bd_addr: %s", service_uuid, bd_addr_to_string(bd_addr));
  if ((service_uuid != UUID_SERVCLASS_AV_REM_CTRL_TARGET &&
       service_uuid != UUID_SERVCLASS_AV_REMOTE_CONTROL) ||
      p_db == NULL || p_db->p_db == NULL || p_cback == NULL)
    return AVRC_BAD_PARAM;
  if (avrc_cb.service_uuid != 0)
    return AVRC_NO_RESOURCES;
  // The default list is written back into the caller's parameter block, so p_attrs and num_attr
  // stay changed after the call.
  if (p_db->p_attrs == NULL || p_db->num_attr == 0) {
    p_db->p_attrs = (UINT16 *)avrc_def_attr_list;
    p_db->num_attr = (UINT16)(sizeof(avrc_def_attr_list) / sizeof(avrc_def_attr_list[0]));
  }
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = service_uuid;
  BOOLEAN ok =
      SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &uuid, p_db->num_attr, p_db->p_attrs);
  if (ok) {
    // The search state is set before the request goes out, because avrc_sdp_cback depends on it. A
    // failed database setup leaves avrc_cb untouched.
    avrc_cb.p_cback = p_cback;
    avrc_cb.p_db = p_db->p_db;
    avrc_cb.service_uuid = service_uuid;
    ok = SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, avrc_sdp_cback);
    // A refused request must release the busy flag here, or each later search would be turned
    // away.
    if (!ok)
      avrc_cb.service_uuid = 0;
  }
  return ok ? AVRC_SUCCESS : AVRC_FAIL;
}

UINT16 AVRC_AddRecord(UINT16 service_uuid, char *p_service_name, char *p_provider_name,
                      UINT16 categories, UINT32 sdp_handle, UINT16 psm) {
  AVRC_TRACE_API("AVRC_AddRecord uuid: %x", service_uuid);
  if (service_uuid != UUID_SERVCLASS_AV_REM_CTRL_TARGET &&
      service_uuid != UUID_SERVCLASS_AV_REMOTE_CONTROL)
    return AVRC_BAD_PARAM;

  // Every step runs even after one has failed; ok only gathers the results. On AVRC_FAIL the
  // record may therefore be partly filled, and it is not removed here.
  BOOLEAN ok = TRUE;
  UINT16 classes[2];
  UINT16 count = 0;
  classes[count++] = service_uuid;
  // A controller is listed under two classes, a target under its own one only.
  if (service_uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL)
    classes[count++] = UUID_SERVCLASS_AV_REM_CTRL_CONTROL;
  ok &= SDP_AddServiceClassIdList(sdp_handle, count, classes);

  tSDP_PROTOCOL_ELEM proto[2];
  memcpy(proto, avrc_proto_list, sizeof(proto));
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto);
  ok &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_AV_REMOTE_CONTROL, AVRC_REV_1_6);

  /* Browsing, and for the target the cover-art channel. */
  tSDP_PROTO_LIST_ELEM add[2];
  memset(add, 0, sizeof(add));
  add[0].num_elems = 2;
  add[0].list_elem[0] = {UUID_PROTOCOL_L2CAP, 1, {AVCT_BR_PSM, 0}};
  add[0].list_elem[1] = {UUID_PROTOCOL_AVCTP, 1, {AVCT_REV_1_4, 0}};
  add[1].num_elems = 2;
  add[1].list_elem[0] = {UUID_PROTOCOL_L2CAP, 1, {psm, 0}};
  add[1].list_elem[1] = {AVRC_UUID_OBEX, 0, {0, 0}};
  // Only a target publishes the second list, so psm has no effect for a controller.
  UINT16 num_lists = service_uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET ? 2 : 1;
  ok &= SDP_AddAdditionProtoLists(sdp_handle, num_lists, add);

  UINT8 features[2];
  UINT8 *p = features;
  // SDP attribute values are big-endian: categories 0x0102 is stored as the bytes 01 02.
  UINT16_TO_BE_STREAM(p, categories);
  ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, features);

  if (p_provider_name != NULL)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_PROVIDER_NAME, TEXT_STR_DESC_TYPE,
                           (UINT32)(strlen(p_provider_name) + 1), (UINT8 *)p_provider_name);
  if (p_service_name != NULL)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           (UINT32)(strlen(p_service_name) + 1), (UINT8 *)p_service_name);

  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return ok ? AVRC_SUCCESS : AVRC_FAIL;
}
