// The end of a search the SDP client runs, for the targets whose peers never answer SDP: the
// client lets the search's connection go, as when it fails, and calls the search's completion.
#ifndef ZIVO_TESTS_FUZZ_SDP_SEARCH_END_H
#define ZIVO_TESTS_FUZZ_SDP_SEARCH_END_H

#include "stack/sdp/sdp_int.h"

namespace zivo::fuzz {

// Ends the search writing into p_db with `status`; FALSE when no search runs on it.
inline bool EndSdpSearch(tSDP_DISCOVERY_DB *p_db, UINT16 status) {
  tCONN_CB *p_ccb = p_db != NULL ? sdpu_find_ccb_by_db(p_db) : NULL;
  if (p_ccb == NULL)
    return false;
  tSDP_DISC_CMPL_CB *p_cb = p_ccb->p_cb;
  sdpu_release_ccb(p_ccb);
  if (p_cb != NULL)
    p_cb(status);
  return true;
}

}  // namespace zivo::fuzz

#endif
