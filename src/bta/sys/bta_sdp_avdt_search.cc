/* Searches of a peer's audio, video or remote-control service through the audio, the video
 * and the remote-control finder, on a database held as bta_sdp_search.cc holds it. Each finder
 * runs one search at a time for the whole process and calls back whoever started it; a search
 * that cannot start (the finder busy with another stream's or another module's search) leaves
 * the running one's bookkeeping alone. */
#include <string.h>

#include "bta/sys/bta_sdp_search.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/vdp/vdp_api.h"

/* A finder: the identity of the search it runs for this layer (a search let go included, until
 * its end), and the holder kinds told once it is free again. */
typedef struct {
  tBTA_SDP_SEARCH_ID running;
  tBTA_SDP_FINDER_FREE_CBACK *waiting[BTA_SDP_FINDER_WAIT_MAX];
} tBTA_SDP_FINDER;

static tBTA_SDP_FINDER bta_sdp_a2d_finder;
static tBTA_SDP_FINDER bta_sdp_vdp_finder;
static tBTA_SDP_FINDER bta_sdp_avrc_finder;
/* The AVDTP version read by the search that ends now. */
static UINT16 bta_sdp_found_version;

/* The finder's search has ended (version: the AVDTP version it found, 0 if none). The holder
 * kinds waiting for the finder are told first, so that each module gets its turn (each asks
 * again, and one that cannot start yet waits again); then the search's own holder. */
static void bta_sdp_finder_end(tBTA_SDP_FINDER *p_finder, UINT16 status, UINT16 version) {
  tBTA_SDP_SEARCH_ID id = p_finder->running;
  p_finder->running = BTA_SDP_SEARCH_NONE;
  tBTA_SDP_FINDER_FREE_CBACK *waiting[BTA_SDP_FINDER_WAIT_MAX];
  memcpy(waiting, p_finder->waiting, sizeof(waiting));
  memset(p_finder->waiting, 0, sizeof(p_finder->waiting));
  for (tBTA_SDP_FINDER_FREE_CBACK *p_free : waiting) {
    if (p_free != NULL)
      p_free();
  }
  bta_sdp_found_version = version;
  bta_sdp_search_ended(id, status);
}

static void bta_sdp_avrc_cback(UINT16 status) {
  bta_sdp_finder_end(&bta_sdp_avrc_finder, status, 0);
}

static void bta_sdp_a2d_cback(BOOLEAN found, tA2D_Service *p_service) {
  bta_sdp_finder_end(&bta_sdp_a2d_finder, found ? SDP_SUCCESS : SDP_NO_RECS_MATCH,
                     found && p_service != NULL ? p_service->avdt_version : 0);
}

static void bta_sdp_vdp_cback(BOOLEAN found, tVDP_Service *p_service) {
  bta_sdp_finder_end(&bta_sdp_vdp_finder, found ? SDP_SUCCESS : SDP_NO_RECS_MATCH,
                     found && p_service != NULL ? p_service->avdt_version : 0);
}

/* Starts a search through the finder: a fresh database lent to it, then find(p_db) asks the
 * finder; FALSE (the holder holding nothing) when the finder runs another search or the search
 * cannot start. */
template <typename FIND>
static BOOLEAN bta_sdp_finder_start(tBTA_SDP_SEARCH *p_search, tBTA_SDP_FINDER *p_finder,
                                    UINT32 db_len, tBTA_SDP_SEARCH_CBACK *p_cback, UINT16 user,
                                    FIND find) {
  tBTA_SDP_SEARCH_ID *p_running = &p_finder->running;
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
  return bta_sdp_finder_start(
      p_search, video ? &bta_sdp_vdp_finder : &bta_sdp_a2d_finder, db_len, p_cback, user,
      [&](tSDP_DISCOVERY_DB *p_db) -> BOOLEAN {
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
  return bta_sdp_finder_start(p_search, &bta_sdp_avrc_finder, db_len, p_cback, user,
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

BOOLEAN bta_sdp_search_avrc_wait(tBTA_SDP_FINDER_FREE_CBACK *p_free) {
  tBTA_SDP_FINDER *p_finder = &bta_sdp_avrc_finder;
  if (p_finder->running == BTA_SDP_SEARCH_NONE)
    return FALSE;
  tBTA_SDP_FINDER_FREE_CBACK **p_slot = NULL;
  for (tBTA_SDP_FINDER_FREE_CBACK *&p_waiting : p_finder->waiting) {
    if (p_waiting == p_free)
      return TRUE;
    if (p_waiting == NULL && p_slot == NULL)
      p_slot = &p_waiting;
  }
  if (p_slot == NULL) {
    APPL_TRACE_WARNING("bta_sdp_search: %d holder kinds already wait for the finder",
                       BTA_SDP_FINDER_WAIT_MAX);
    return FALSE;
  }
  *p_slot = p_free;
  return TRUE;
}

void bta_sdp_search_avrc_unwait(tBTA_SDP_FINDER_FREE_CBACK *p_free) {
  for (tBTA_SDP_FINDER_FREE_CBACK *&p_waiting : bta_sdp_avrc_finder.waiting) {
    if (p_waiting == p_free)
      p_waiting = NULL;
  }
}

UINT16 bta_sdp_search_avdt_version(void) {
  return bta_sdp_found_version;
}
