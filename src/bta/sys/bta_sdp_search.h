/* Searches of a peer's SDP records on a database lent to the SDP client, for modules whose
 * blocks search again and again (a peer that reconnects, a collision, a close during the
 * search).
 *
 * The SDP client writes into a search's database until the search's own completion callback;
 * that callback carries nothing but a status. So every search started here has an identity of
 * its own (never 0, never given twice) and its own completion callback, and its end reaches the
 * holder with that identity: the holder takes it as the end of its current search only when it
 * is the one it still waits for. A holder that lets a search go (a new search, a close, a
 * collision, a block released) cancels it and leaves it the database: it is freed at that
 * search's own end, which then reaches nobody. Until a search ends its database is never freed
 * nor written by anyone else.
 *
 * A search another layer starts on the holder's database (for instance a profile's own find
 * service call, whose completion comes through that layer's callback) takes part through
 * bta_sdp_search_lend() and bta_sdp_search_ended(). */
#ifndef BTA_SDP_SEARCH_H
#define BTA_SDP_SEARCH_H

#include "include/bt_types.h"
#include "stack/sdp/sdp_api.h"

/* A search's identity; BTA_SDP_SEARCH_NONE names none. */
typedef UINT32 tBTA_SDP_SEARCH_ID;
#define BTA_SDP_SEARCH_NONE 0

/* Searches that may run at once, those let go and not yet ended included. */
#define BTA_SDP_SEARCH_MAX 8

/* What a holder keeps of its search. p_db is the database of the search it waits for (id set)
 * or of its search that ended (id still set until released), to read and then release. */
typedef struct {
  tSDP_DISCOVERY_DB *p_db;
  tBTA_SDP_SEARCH_ID id;
} tBTA_SDP_SEARCH;

/* The end of a search the holder did not let go, in the SDP client's context: the database is
 * the holder's again. user is the value the holder gave at the start. */
typedef void(tBTA_SDP_SEARCH_CBACK)(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 user);

/* Starts a service search attribute request of bd_addr on a fresh database of db_len bytes,
 * after letting the holder's last search go. FALSE when it cannot start (no buffer, no free
 * search, the SDP client refused): the holder then holds nothing. */
BOOLEAN bta_sdp_search_start(tBTA_SDP_SEARCH *p_search, BD_ADDR bd_addr, UINT32 db_len,
                             UINT16 num_uuid, tBT_UUID *p_uuids, UINT16 num_attr, UINT16 *p_attrs,
                             tBTA_SDP_SEARCH_CBACK *p_cback, UINT16 user);

/* Lends the holder's database (p_search->p_db, already set up) to a search another layer is
 * about to start; the identity is the holder's and is given to bta_sdp_search_ended() at that
 * search's end. BTA_SDP_SEARCH_NONE when no search is free. A lend whose search did not start is
 * undone by bta_sdp_search_release(), which then frees the database. */
tBTA_SDP_SEARCH_ID bta_sdp_search_lend(tBTA_SDP_SEARCH *p_search, tBTA_SDP_SEARCH_CBACK *p_cback,
                                       UINT16 user);

/* The end of the search of this identity: a search let go frees its database here; otherwise
 * the holder's callback hears of it. An identity of no running search is ignored. */
void bta_sdp_search_ended(tBTA_SDP_SEARCH_ID id, UINT16 status);

/* Posts a module's message that carries the end of an SDP search (built in a local record of
 * `len` bytes, at most BTA_SDP_SEARCH_END_MAX), or, when no buffer carries it, keeps it with the
 * other ends kept, in order, until the stack task's settle run hands it on (bta_sys_kept.h): a
 * module never waits for good for the end of its search. `block` names the module's block whose
 * search it ends (each runs one search at a time). A holder
 * checks the identity the message carries when it handles it, so the end of a search let go
 * meanwhile reaches nobody. */
#define BTA_SDP_SEARCH_END_MAX 112
void bta_sdp_search_post_end(const BT_HDR *p_msg, UINT16 len, UINT16 block);

/* TRUE when a result carrying this identity is the end of the search the holder waits for. */
BOOLEAN bta_sdp_search_is_current(const tBTA_SDP_SEARCH *p_search, tBTA_SDP_SEARCH_ID id);

/* The holder lets its search go: a search still running is cancelled and keeps the database
 * until it ends; otherwise the database is freed now. The holder then holds nothing. */
void bta_sdp_search_release(tBTA_SDP_SEARCH *p_search);

/* A search of the peer's audio or video service (service_uuid: an audio class, or the video
 * sink) through the audio or the video finder, on a fresh database of db_len bytes, after
 * letting the holder's last search go. Each finder runs one search at a time: FALSE when it
 * runs another (whose bookkeeping stays as it is) or the search cannot start; the holder then
 * holds nothing. Its end reaches p_cback with SDP_SUCCESS when the service was found, and
 * bta_sdp_search_avdt_version() then tells the peer's AVDTP version. */
BOOLEAN bta_sdp_search_avdt_service(tBTA_SDP_SEARCH *p_search, UINT16 service_uuid, BD_ADDR bd_addr,
                                    UINT32 db_len, UINT16 num_attr, UINT16 *p_attrs,
                                    tBTA_SDP_SEARCH_CBACK *p_cback, UINT16 user);

/* A search of the peer's remote-control records (service_uuid: a remote-control class) through
 * the remote-control finder, on a fresh database of db_len bytes, after letting the holder's
 * last search go. The finder runs one search at a time, for every module: FALSE when it runs
 * another (whose bookkeeping stays as it is) or the search cannot start; the holder then holds
 * nothing. Its end reaches p_cback with the SDP client's status. */
BOOLEAN bta_sdp_search_avrc_service(tBTA_SDP_SEARCH *p_search, UINT16 service_uuid, BD_ADDR bd_addr,
                                    UINT32 db_len, UINT16 num_attr, UINT16 *p_attrs,
                                    tBTA_SDP_SEARCH_CBACK *p_cback, UINT16 user);

/* Holder kinds that may wait for a finder at once; each waits at most once. */
#define BTA_SDP_FINDER_WAIT_MAX 4

/* Tells a holder kind that the finder it waited for is free again; it then asks again. */
typedef void(tBTA_SDP_FINDER_FREE_CBACK)(void);

/* After a remote-control search could not start: while the remote-control finder runs a
 * search (another module's, or one let go that has not ended yet), p_free is kept (once per
 * holder kind, however often it asks) and called when that search ends; TRUE then. FALSE when
 * the finder is free (the search failed for another reason, and waiting would not help) or too
 * many holder kinds wait. The holder keeps what it wants to start; it is told once per wait. */
BOOLEAN bta_sdp_search_avrc_wait(tBTA_SDP_FINDER_FREE_CBACK *p_free);

/* The holder kind no longer waits for the remote-control finder (a disable, an enable). */
void bta_sdp_search_avrc_unwait(tBTA_SDP_FINDER_FREE_CBACK *p_free);

/* The AVDTP version the search ending now found (0 when not found); valid in its callback. */
UINT16 bta_sdp_search_avdt_version(void);

#endif /* BTA_SDP_SEARCH_H */
