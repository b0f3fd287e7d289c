/* VDP service records and the search of a peer's records. */
#include <string.h>

#include "include/bt_trace.h"
#include "stack/vdp/vdp_int.h"

tVDP_CB vdp_cb;

/* The default attributes of a search, in this order. */
static UINT16 vdp_attr_list[VDP_NUM_ATTR] = {ATTR_ID_SERVICE_CLASS_ID_LIST,
                                             ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_SERVICE_NAME,
                                             ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_PROVIDER_NAME};

static bool vdp_is_video_uuid(UINT16 uuid) {
  return uuid == UUID_SERVCLASS_VIDEO_SOURCE || uuid == UUID_SERVCLASS_VIDEO_SINK;
}

void VDP_Init(void) {
  memset(&vdp_cb, 0, sizeof(vdp_cb));
  vdp_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

UINT8 VDP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF)
    vdp_cb.trace_level = new_level;
  return vdp_cb.trace_level;
}

tVDP_STATUS VDP_AddRecord(UINT16 service_uuid, const char *p_service_name,
                          const char *p_provider_name, UINT32 sdp_handle) {
  if (sdp_handle == 0 || !vdp_is_video_uuid(service_uuid))
    return VDP_INVALID_PARAMS;
  /* The AVDTP version is fixed here, not A2DP's setting; the record has no features. */
  return a2d_add_av_record(sdp_handle, service_uuid, VDP_AVDT_SDP_VERSION,
                           UUID_SERVCLASS_VIDEO_DISTRIBUTION, VDP_VERSION, 0, p_service_name,
                           p_provider_name)
             ? VDP_SUCCESS
             : VDP_FAIL;
}

tVDP_STATUS VDP_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tVDP_SDP_DB_PARAMS *p_db,
                            tVDP_FIND_CBACK *p_cback) {
  if (p_db == NULL || !vdp_is_video_uuid(service_uuid) || p_db->p_db == NULL || p_cback == NULL)
    return VDP_INVALID_PARAMS;
  if (vdp_is_video_uuid(vdp_cb.find.service_uuid))
    return VDP_BUSY;

  /* Marked busy before the request: its result may come at once. */
  vdp_cb.find.p_cback = p_cback;
  vdp_cb.find.p_db = p_db->p_db;
  vdp_cb.find.service_uuid = service_uuid;
  if (!a2d_start_search(service_uuid, bd_addr, p_db, vdp_attr_list, VDP_NUM_ATTR, vdp_sdp_cback)) {
    vdp_cb.find.service_uuid = 0;
    return VDP_FAIL;
  }
  return VDP_SUCCESS;
}

/* The end of a search: reports the first record of the searched service, if any. The search
 * is idle again before the caller hears of it, so its callback may start the next one. */
void vdp_sdp_cback(UINT16 status) {
  tA2D_Service found_rec;
  BOOLEAN found = a2d_read_service(status == SDP_SUCCESS ? vdp_cb.find.p_db : NULL,
                                   vdp_cb.find.service_uuid, &found_rec);
  tVDP_Service service;
  service.service_len = found_rec.service_len;
  service.provider_len = found_rec.provider_len;
  service.p_service_name = found_rec.p_service_name;
  service.p_provider_name = found_rec.p_provider_name;
  service.avdt_version = found_rec.avdt_version;

  tVDP_FIND_CBACK *p_cback = vdp_cb.find.p_cback;
  vdp_cb.find.service_uuid = 0;
  if (p_cback != NULL)
    p_cback(found, &service);
}
