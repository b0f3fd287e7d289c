/* Stands in for the SDP database and client until the real module lands: record additions
 * succeed without storing anything, and no search can be started. */
#include "stack/sdp/sdp_api.h"
#include "server/sys/zivo_boot.h"
#include "include/bt_trace.h"

BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, UINT8 *) {
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16, UINT16, UINT16 *) {
  return TRUE;
}
BOOLEAN SDP_AddProtocolList(UINT32, UINT16, tSDP_PROTOCOL_ELEM *) {
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16, UINT16 *) {
  return TRUE;
}
void SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *, UINT32, UINT16, tBT_UUID *, UINT16, UINT16 *) {}
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *) {
  return FALSE;
}
tSDP_DISC_REC *SDP_FindServiceInDb(tSDP_DISCOVERY_DB *, UINT16, tSDP_DISC_REC *) {
  return NULL;
}
tSDP_DISC_ATTR *SDP_FindAttributeInRec(tSDP_DISC_REC *, UINT16) {
  return NULL;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC *, UINT16, tSDP_PROTOCOL_ELEM *) {
  return FALSE;
}

UINT8 SDP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    zivo_trace_level_store(sdp_trace_level, new_level);
  }
  return sdp_trace_level;
}

/* Stands in for the sdp layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void sdp_init(void) {}

void sdp_conn_timeout(void *p_ccb) {}
