/*
 * Stands in for the SDP calls that A2DP makes, with no database behind them. The record-building
 * functions append their arguments to g.calls and then report success, unless the test named them
 * in g.fail_fn. The discovery functions store what was asked for and answer from the record,
 * attributes and version that the test put into g. All state is in that one object, so a test
 * calls Reset first, then sets its answers, then runs the A2DP code.
 */
#include "sdp_recorder.h"

namespace sdprec {

State g;
// Also drops the stored callback and any failure the previous test asked for.
void Reset() {
  g = State();
}

static BOOLEAN Result(const char *fn) {
  return g.fail_fn == fn ? FALSE : TRUE;
}

}  // namespace sdprec

using sdprec::Call;
using sdprec::g;

BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                         UINT8 *p_val) {
  Call c;
  c.fn = "SDP_AddAttribute";
  c.handle = handle;
  c.attr_id = attr_id;
  c.type = attr_type;
  // Copies the bytes, so a test can read them after the caller's buffer is gone.
  c.value.assign(p_val, p_val + attr_len);
  g.calls.push_back(c);
  return sdprec::Result("SDP_AddAttribute");
}

BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, UINT16 *p_uuids) {
  Call c;
  c.fn = "SDP_AddUuidSequence";
  c.handle = handle;
  c.attr_id = attr_id;
  c.uuids.assign(p_uuids, p_uuids + num_uuids);
  g.calls.push_back(c);
  return sdprec::Result("SDP_AddUuidSequence");
}

BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, tSDP_PROTOCOL_ELEM *p_elem_list) {
  Call c;
  c.fn = "SDP_AddProtocolList";
  c.handle = handle;
  // The caller passes no attribute id here; filling it in lets tests compare all calls by id.
  c.attr_id = ATTR_ID_PROTOCOL_DESC_LIST;
  c.elems.assign(p_elem_list, p_elem_list + num_elem);
  g.calls.push_back(c);
  return sdprec::Result("SDP_AddProtocolList");
}

BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version) {
  Call c;
  c.fn = "SDP_AddProfileDescriptorList";
  c.handle = handle;
  c.attr_id = ATTR_ID_BT_PROFILE_DESC_LIST;
  c.profile = profile_uuid;
  c.version = version;
  g.calls.push_back(c);
  return sdprec::Result("SDP_AddProfileDescriptorList");
}

BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, UINT16 *p_service_uuids) {
  Call c;
  c.fn = "SDP_AddServiceClassIdList";
  c.handle = handle;
  c.attr_id = ATTR_ID_SERVICE_CLASS_ID_LIST;
  c.uuids.assign(p_service_uuids, p_service_uuids + num_services);
  g.calls.push_back(c);
  return sdprec::Result("SDP_AddServiceClassIdList");
}

BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16 num_uuid,
                            tBT_UUID *p_uuid_list, UINT16 num_attr, UINT16 *p_attr_list) {
  g.init_calls++;
  g.init_len = len;
  g.init_uuids.assign(p_uuid_list, p_uuid_list + num_uuid);
  g.init_attrs.assign(p_attr_list, p_attr_list + num_attr);
  return g.init_result;
}

// Only keeps the callback, and a later request replaces it. The test decides when the search ends
// and with which status.
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *p_cb) {
  g.p_cb = p_cb;
  return g.request_result;
}

// Only its address matters: the lookups below ignore the record and read g instead.
static tSDP_DISC_REC g_rec;

tSDP_DISC_REC *SDP_FindServiceInDb(tSDP_DISCOVERY_DB *, UINT16 service_uuid,
                                   tSDP_DISC_REC *p_start_rec) {
  // A non-null start record asks for the next match, and there is just one, so a loop over the
  // records ends.
  if (!g.has_record || p_start_rec != nullptr || service_uuid != g.record_uuid)
    return nullptr;
  return &g_rec;
}

tSDP_DISC_ATTR *SDP_FindAttributeInRec(tSDP_DISC_REC *, UINT16 attr_id) {
  for (tSDP_DISC_ATTR *a : g.attrs)
    if (a->attr_id == attr_id)
      return a;
  return nullptr;
}

BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC *, UINT16 layer_uuid,
                                      tSDP_PROTOCOL_ELEM *p_elem) {
  // Without g.has_avdtp the peer's record acts as if it had no AVDTP entry, and p_elem stays
  // unwritten.
  if (!g.has_avdtp || layer_uuid != UUID_PROTOCOL_AVDTP)
    return FALSE;
  p_elem->protocol_uuid = UUID_PROTOCOL_AVDTP;
  p_elem->num_params = 1;
  p_elem->params[0] = g.avdtp_version;
  p_elem->params[1] = 0;
  return TRUE;
}
