/* Searches of a peer's audio, video or remote-control service through the audio, the video
 * and the remote-control finder, on a database held as bta_sdp_search.cc holds it. Each finder
 * runs one search at a time for the whole process and calls back whoever started it; a search
 * that cannot start (the finder busy with another stream's or another module's search) leaves
 * the running one's bookkeeping alone. */
#include <string.h>

#include "bta/sys/bta_sdp_search.h"
#include "gki/gki.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/vdp/vdp_api.h"

/* The identity of the search each finder runs for this layer, and the AVDTP version read by
 * the search that ends now. */
static tBTA_SDP_SEARCH_ID bta_sdp_a2d_running;
static tBTA_SDP_SEARCH_ID bta_sdp_vdp_running;
static tBTA_SDP_SEARCH_ID bta_sdp_avrc_running;
static UINT16 bta_sdp_found_version;

static void bta_sdp_finder_ended(tBTA_SDP_SEARCH_ID *p_running, BOOLEAN found, UINT16 version) {
  tBTA_SDP_SEARCH_ID id = *p_running;
  *p_running = BTA_SDP_SEARCH_NONE;
  bta_sdp_found_version = found ? version : 0;
  bta_sdp_search_ended(id, found ? SDP_SUCCESS : SDP_NO_RECS_MATCH);
}

static void bta_sdp_avrc_cback(UINT16 status) {
  tBTA_SDP_SEARCH_ID id = bta_sdp_avrc_running;
  bta_sdp_avrc_running = BTA_SDP_SEARCH_NONE;
  bta_sdp_search_ended(id, status);
}

static void bta_sdp_a2d_cback(BOOLEAN found, tA2D_Service *p_service) {
  bta_sdp_finder_ended(&bta_sdp_a2d_running, found,
                       p_service != NULL ? p_service->avdt_version : 0);
}

static void bta_sdp_vdp_cback(BOOLEAN found, tVDP_Service *p_service) {
  bta_sdp_finder_ended(&bta_sdp_vdp_running, found,
                       p_service != NULL ? p_service->avdt_version : 0);
}

/* Starts a search through the finder whose running search *p_running names: a fresh database
 * lent to it, then find(p_db) asks the finder; FALSE (the holder holding nothing) when the
 * finder runs another search or the search cannot start. */
template <typename FIND>
static BOOLEAN bta_sdp_finder_start(tBTA_SDP_SEARCH *p_search, tBTA_SDP_SEARCH_ID *p_running,
                                    UINT32 db_len, tBTA_SDP_SEARCH_CBACK *p_cback, UINT16 user,
                                    FIND find) {
  bta_sdp_search_release(p_search);
  if (*p_running != BTA_SDP_SEARCH_NONE)
    return FALSE;
  p_search->p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf((UINT16)db_len);
  if (p_search->p_db == NULL)
    return FALSE;
  BOOLEAN started = FALSE;
  tBTA_SDP_SEARCH_ID id = bta_sdp_search_lend(p_search, p_cback, user);
  if (id != BTA_SDP_SEARCH_NONE) {
    /* Set before the request: its end may come at once. */
    *p_running = id;
    started = find(p_search->p_db);
    if (!started && *p_running == id)
      *p_running = BTA_SDP_SEARCH_NONE;
  }
  if (!started)
    bta_sdp_search_release(p_search);
  return started;
}

BOOLEAN bta_sdp_search_avdt_service(tBTA_SDP_SEARCH *p_search, UINT16 service_uuid, BD_ADDR bd_addr,
                                    UINT32 db_len, UINT16 num_attr, UINT16 *p_attrs,
                                    tBTA_SDP_SEARCH_CBACK *p_cback, UINT16 user) {
  BOOLEAN video = service_uuid == UUID_SERVCLASS_VIDEO_SINK;
  tBTA_SDP_SEARCH_ID *p_running = video ? &bta_sdp_vdp_running : &bta_sdp_a2d_running;
  return bta_sdp_finder_start(
      p_search, p_running, db_len, p_cback, user, [&](tSDP_DISCOVERY_DB *p_db) -> BOOLEAN {
        tA2D_SDP_DB_PARAMS db_params;
        memset(&db_params, 0, sizeof(db_params));
        db_params.db_len = db_len;
        db_params.num_attr = num_attr;
        db_params.p_attrs = p_attrs;
        db_params.p_db = p_db;
        if (video)
          return VDP_FindService(service_uuid, bd_addr, &db_params, bta_sdp_vdp_cback) ==
                 VDP_SUCCESS;
        return A2D_FindService(service_uuid, bd_addr, &db_params, bta_sdp_a2d_cback) == A2D_SUCCESS;
      });
}

BOOLEAN bta_sdp_search_avrc_service(tBTA_SDP_SEARCH *p_search, UINT16 service_uuid, BD_ADDR bd_addr,
                                    UINT32 db_len, UINT16 num_attr, UINT16 *p_attrs,
                                    tBTA_SDP_SEARCH_CBACK *p_cback, UINT16 user) {
  return bta_sdp_finder_start(p_search, &bta_sdp_avrc_running, db_len, p_cback, user,
                              [&](tSDP_DISCOVERY_DB *p_db) -> BOOLEAN {
                                tAVRC_SDP_DB_PARAMS db_params;
                                memset(&db_params, 0, sizeof(db_params));
                                db_params.db_len = db_len;
                                db_params.num_attr = num_attr;
                                db_params.p_attrs = p_attrs;
                                db_params.p_db = p_db;
                                return AVRC_FindService(service_uuid, bd_addr, &db_params,
                                                        bta_sdp_avrc_cback) == AVRC_SUCCESS;
                              });
}

UINT16 bta_sdp_search_avdt_version(void) {
  return bta_sdp_found_version;
}
