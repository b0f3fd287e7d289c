/* A2DP service records and the search of a peer's records. */
#include <string.h>

#include "include/bt_trace.h"
#include "stack/a2dp/a2d_int.h"

// Builds the local audio source and sink records through SDP and looks up a peer's record, one
// search at a time. A2D_Init has to run first, because it sets the AVDTP version that goes into
// records and leaves the search idle. A2D_FindService notes the caller's callback and database in
// a2d_cb.find and starts SDP; a2d_sdp_cback later reads the database and reports the outcome. A
// non-zero find.service_uuid is what marks a search as running.
tA2D_CB a2d_cb;

/* The default attributes of a search, in this order. */
static UINT16 a2d_attr_list[A2D_NUM_ATTR] = {
    ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_SUPPORTED_FEATURES,
    ATTR_ID_SERVICE_NAME,          ATTR_ID_PROTOCOL_DESC_LIST,   ATTR_ID_PROVIDER_NAME};

static bool a2d_is_audio_uuid(UINT16 uuid) {
  return uuid == UUID_SERVCLASS_AUDIO_SOURCE || uuid == UUID_SERVCLASS_AUDIO_SINK;
}

// Clearing the block also forgets a running search: its callback becomes NULL, so a late
// a2d_sdp_cback reports to nobody.
void A2D_Init(void) {
  memset(&a2d_cb, 0, sizeof(a2d_cb));
  a2d_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  a2d_cb.avdt_sdp_ver = A2D_AVDT_SDP_VERSION;
}

void a2d_set_avdt_sdp_ver(UINT16 avdt_sdp_ver) {
  a2d_cb.avdt_sdp_ver = avdt_sdp_ver;
}

UINT8 A2D_SetTraceLevel(UINT8 new_level) {
  // 0xFF changes nothing and just reads back the current level.
  if (new_level != 0xFF)
    a2d_cb.trace_level = new_level;
  return a2d_cb.trace_level;
}

// A failed step clears ok but does not stop the later ones, so FALSE can leave a partly filled
// record under the caller's handle.
BOOLEAN a2d_add_av_record(UINT32 sdp_handle, UINT16 service_uuid, UINT16 avdt_version,
                          UINT16 profile_uuid, UINT16 profile_version, UINT16 features,
                          const char *p_service_name, const char *p_provider_name) {
  BOOLEAN ok = SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid);

  tSDP_PROTOCOL_ELEM proto[2];
  memset(proto, 0, sizeof(proto));
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 1;
  proto[0].params[0] = UUID_PROTOCOL_AVDTP; /* the AVDTP PSM, 0x0019 */
  proto[1].protocol_uuid = UUID_PROTOCOL_AVDTP;
  proto[1].num_params = 1;
  proto[1].params[0] = avdt_version;
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto);

  ok &= SDP_AddProfileDescriptorList(sdp_handle, profile_uuid, profile_version);

  if (features != 0) {
    // SDP integers go out high byte first: features 0x0102 becomes 01 02.
    UINT8 val[2] = {(UINT8)(features >> 8), (UINT8)features};
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, val);
  }
  /* Names are text strings whose length counts the terminating zero byte. */
  if (p_provider_name != NULL)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_PROVIDER_NAME, TEXT_STR_DESC_TYPE,
                           (UINT32)(strlen(p_provider_name) + 1), (UINT8 *)p_provider_name);
  if (p_service_name != NULL)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           (UINT32)(strlen(p_service_name) + 1), (UINT8 *)p_service_name);

  // Membership in the public browse group lets peers find the record by browsing as well as by a
  // direct search.
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return ok;
}

tA2D_STATUS A2D_AddRecord(UINT16 service_uuid, const char *p_service_name,
                          const char *p_provider_name, UINT16 features, UINT32 sdp_handle) {
  if (sdp_handle == 0 || !a2d_is_audio_uuid(service_uuid))
    return A2D_INVALID_PARAMS;
  return a2d_add_av_record(sdp_handle, service_uuid, a2d_cb.avdt_sdp_ver,
                           UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION, A2D_VERSION, features,
                           p_service_name, p_provider_name)
             ? A2D_SUCCESS
             : A2D_FAIL;
}

BOOLEAN a2d_start_search(UINT16 service_uuid, BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS *p_db,
                         UINT16 *p_default_attrs, UINT16 num_default_attrs,
                         tSDP_DISC_CMPL_CB *p_sdp_cback) {
  // The defaults are written into the caller's own structure, so they are still there if it is
  // used again. A list without a count, or a count without a list, is replaced as a whole.
  if (p_db->p_attrs == NULL || p_db->num_attr == 0) {
    p_db->p_attrs = p_default_attrs;
    p_db->num_attr = num_default_attrs;
  }

  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = service_uuid;
  if (!SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &uuid, p_db->num_attr, p_db->p_attrs))
    return FALSE;
  return SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, p_sdp_cback);
}

tA2D_STATUS A2D_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS *p_db,
                            tA2D_FIND_CBACK *p_cback) {
  if (p_db == NULL || !a2d_is_audio_uuid(service_uuid) || p_db->p_db == NULL || p_cback == NULL)
    return A2D_INVALID_PARAMS;
  // Zero is not an audio UUID, so an idle block passes this test.
  if (a2d_is_audio_uuid(a2d_cb.find.service_uuid))
    return A2D_BUSY;

  /* Marked busy before the request: its result may come at once. */
  a2d_cb.find.p_cback = p_cback;
  // Just the database pointer is kept, so the database must stay valid until a2d_sdp_cback has
  // read it.
  a2d_cb.find.p_db = p_db->p_db;
  a2d_cb.find.service_uuid = service_uuid;
  if (!a2d_start_search(service_uuid, bd_addr, p_db, a2d_attr_list, A2D_NUM_ATTR, a2d_sdp_cback)) {
    // Without this reset a failed start would make every later search return A2D_BUSY.
    a2d_cb.find.service_uuid = 0;
    return A2D_FAIL;
  }
  return A2D_SUCCESS;
}

BOOLEAN a2d_read_service(tSDP_DISCOVERY_DB *p_db, UINT16 service_uuid, tA2D_Service *p_service) {
  // Zeroed first, so a missing record or attribute reads as NULL, length 0 or value 0.
  memset(p_service, 0, sizeof(*p_service));
  tSDP_DISC_REC *p_rec = p_db != NULL ? SDP_FindServiceInDb(p_db, service_uuid, NULL) : NULL;
  if (p_rec == NULL)
    return FALSE;
  /* Names only from texts (a sequence's value is a pointer, shorter than its length); the
   * features only from a 16-bit unsigned integer. */
  const char *p_text;
  UINT16 len;
  if (sdp_disc_attr_text(SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME), &p_text, &len)) {
    p_service->p_service_name = (char *)p_text;
    p_service->service_len = len;
  }
  if (sdp_disc_attr_text(SDP_FindAttributeInRec(p_rec, ATTR_ID_PROVIDER_NAME), &p_text, &len)) {
    p_service->p_provider_name = (char *)p_text;
    p_service->provider_len = len;
  }
  UINT32 features;
  if (sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES), 2, &features))
    p_service->features = (UINT16)features;
  tSDP_PROTOCOL_ELEM elem;
  // An AVDTP entry without parameters leaves the version at 0.
  if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_AVDTP, &elem) && elem.num_params > 0)
    p_service->avdt_version = elem.params[0];
  return TRUE;
}

/* The end of a search: reports the first record of the searched service, if any. The search
 * is idle again before the caller hears of it, so its callback may start the next one. */
void a2d_sdp_cback(UINT16 status) {
  // Lives on this stack frame, so the callback must copy what it wants to keep; the name pointers
  // inside it last only as long as the database.
  tA2D_Service service;
  // A failed search passes NULL, which gives found FALSE and an empty result. The UUID is needed
  // here, hence before it is cleared below.
  BOOLEAN found = a2d_read_service(status == SDP_SUCCESS ? a2d_cb.find.p_db : NULL,
                                   a2d_cb.find.service_uuid, &service);
  tA2D_FIND_CBACK *p_cback = a2d_cb.find.p_cback;
  a2d_cb.find.service_uuid = 0;
  if (p_cback != NULL)
    p_cback(found, &service);
}

UINT8 A2D_BitsSet(UINT8 num) {
  if (num == 0)
    return 0;
  // num & (num - 1) drops the lowest set bit. 0x20 & 0x1F is 0, so one bit; 0x30 & 0x2F leaves
  // 0x20, so 2, which stands for two or more.
  return (num & (num - 1)) == 0 ? 1 : 2;
}
