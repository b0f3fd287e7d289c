/* The layer's common functions: start-up, trace level, APDU buffers and the service record. */
#include <string.h>

#include "stack/sap/sap_int.h"
#include "stack/sdp/sdp_api.h"

#define UUID_SERVCLASS_SAP 0x112D
#define UUID_SERVCLASS_GENERIC_TELEPHONY 0x1204
#define SAP_PROFILE_VERSION 0x0102

tSAP_CB sap_cb;

// The memset has to come first, since it would wipe the parser states and trace level set after
// it.
void SAP_Init(void) {
  memset(&sap_cb, 0, sizeof(sap_cb));
  sap_cb.parser[SAP_ROLE_SERVER].state = SAP_PARSE_ST_MSGID;
  sap_cb.parser[SAP_ROLE_CLIENT].state = SAP_PARSE_ST_MSGID;
  sap_cb.trace_level = SAP_INIT_TRACE_LEVEL;
  btu_register_settle(sap_settle);
}

// Passing 0xFF changes nothing and just reads back the current level.
UINT8 SAP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF)
    sap_cb.trace_level = new_level;
  return sap_cb.trace_level;
}

// On success len already equals size, though the payload bytes are still unwritten; the caller
// must fill them and handle NULL.
BT_HDR *SAP_GetMsgBuf(UINT16 size) {
  /* Room for the headers in front and the padding to a multiple of 4 behind. */
  UINT32 need = BT_HDR_SIZE + SAP_MSG_HDR_ROOM + (UINT32)size + 3;
  // The sum is kept in 32 bits and checked before the cast, so a size of 65535 is refused instead
  // of wrapping to a tiny request.
  if (need > GKI_MAX_BUF_SIZE)
    return NULL;
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)need);
  if (p_buf == NULL)
    return NULL;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  p_buf->offset = SAP_MSG_HDR_ROOM;
  p_buf->len = size;
  return p_buf;
}

// Attributes go one by one into the caller's existing record. The first failure returns at once,
// leaving those already added in place.
tSAP_STATUS SAP_AddRecord(const char *p_service_name, UINT8 scn, UINT32 sdp_handle) {
  tSDP_PROTOCOL_ELEM proto[2];
  memset(proto, 0, sizeof(proto));
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 0;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  if (!SDP_AddProtocolList(sdp_handle, 2, proto))
    return SAP_ERR_SDP;
  UINT16 classes[2] = {UUID_SERVCLASS_SAP, UUID_SERVCLASS_GENERIC_TELEPHONY};
  if (!SDP_AddServiceClassIdList(sdp_handle, 2, classes))
    return SAP_ERR_SDP;
  if (!SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_SAP, SAP_PROFILE_VERSION))
    return SAP_ERR_SDP;
  // A null or empty name just omits the attribute.
  if (p_service_name != NULL && p_service_name[0] != 0) {
    // Longer names are cut at SAP_MAX_NAME_LEN; the terminator isn't counted, so "SIM" gives 3.
    UINT32 len = (UINT32)strnlen(p_service_name, SAP_MAX_NAME_LEN);
    if (!SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, len,
                          (UINT8 *)p_service_name))
      return SAP_ERR_SDP;
  }
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  if (!SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse))
    return SAP_ERR_SDP;
  return SAP_SUCCESS;
}
