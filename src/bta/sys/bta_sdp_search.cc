/* Searches on databases lent to the SDP client: each with its own identity and completion
 * callback, a database freed only at its own search's end. */
#include "bta/sys/bta_sdp_search.h"

#include <string.h>

#include <array>
#include <utility>

#include "bta/sys/bta_sys.h"
#include "bta/sys/bta_sys_kept.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

/* A database lent to a running search. p_cback NULL: the holder let it go. */
typedef struct {
  tSDP_DISCOVERY_DB *p_db;
  tBTA_SDP_SEARCH_ID id;
  tBTA_SDP_SEARCH_CBACK *p_cback;
  UINT16 user;
} tBTA_SDP_LOAN;

static tBTA_SDP_LOAN bta_sdp_loans[BTA_SDP_SEARCH_MAX];
static tBTA_SDP_SEARCH_ID bta_sdp_last_id;

static tBTA_SDP_LOAN *bta_sdp_loan_of(tBTA_SDP_SEARCH_ID id) {
  if (id == BTA_SDP_SEARCH_NONE)
    return NULL;
  for (tBTA_SDP_LOAN &loan : bta_sdp_loans) {
    if (loan.p_db != NULL && loan.id == id)
      return &loan;
  }
  return NULL;
}

/* Each loan has its own SDP completion callback: the SDP result carries nothing else to tell
 * the searches apart. */
template <int N>
static void bta_sdp_search_cback(UINT16 status) {
  bta_sdp_search_ended(bta_sdp_loans[N].id, status);
}
template <int... N>
static constexpr std::array<tSDP_DISC_CMPL_CB *, sizeof...(N)> bta_sdp_make_cbacks(
    std::integer_sequence<int, N...>) {
  return {bta_sdp_search_cback<N>...};
}
static constexpr auto bta_sdp_cbacks =
    bta_sdp_make_cbacks(std::make_integer_sequence<int, BTA_SDP_SEARCH_MAX>());

static tBTA_SDP_LOAN *bta_sdp_loan_new(tBTA_SDP_SEARCH *p_search, tBTA_SDP_SEARCH_CBACK *p_cback,
                                       UINT16 user) {
  for (tBTA_SDP_LOAN &loan : bta_sdp_loans) {
    if (loan.p_db != NULL)
      continue;
    if (++bta_sdp_last_id == BTA_SDP_SEARCH_NONE)
      ++bta_sdp_last_id;
    loan.p_db = p_search->p_db;
    loan.id = bta_sdp_last_id;
    loan.p_cback = p_cback;
    loan.user = user;
    p_search->id = loan.id;
    return &loan;
  }
  APPL_TRACE_WARNING("bta_sdp_search: searches of %d databases still running", BTA_SDP_SEARCH_MAX);
  return NULL;
}

BOOLEAN bta_sdp_search_start(tBTA_SDP_SEARCH *p_search, BD_ADDR bd_addr, UINT32 db_len,
                             UINT16 num_uuid, tBT_UUID *p_uuids, UINT16 num_attr, UINT16 *p_attrs,
                             tBTA_SDP_SEARCH_CBACK *p_cback, UINT16 user) {
  bta_sdp_search_release(p_search);
  p_search->p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf((UINT16)db_len);
  if (p_search->p_db == NULL)
    return FALSE;
  if (SDP_InitDiscoveryDb(p_search->p_db, db_len, num_uuid, p_uuids, num_attr, p_attrs)) {
    tBTA_SDP_LOAN *p_loan = bta_sdp_loan_new(p_search, p_cback, user);
    if (p_loan != NULL) {
      if (SDP_ServiceSearchAttributeRequest(bd_addr, p_search->p_db,
                                            bta_sdp_cbacks[p_loan - bta_sdp_loans]))
        return TRUE;
      memset(p_loan, 0, sizeof(*p_loan));
    }
  }
  utl_freebuf((void **)&p_search->p_db);
  p_search->id = BTA_SDP_SEARCH_NONE;
  return FALSE;
}

tBTA_SDP_SEARCH_ID bta_sdp_search_lend(tBTA_SDP_SEARCH *p_search, tBTA_SDP_SEARCH_CBACK *p_cback,
                                       UINT16 user) {
  if (p_search->p_db == NULL)
    return BTA_SDP_SEARCH_NONE;
  tBTA_SDP_LOAN *p_loan = bta_sdp_loan_new(p_search, p_cback, user);
  return p_loan != NULL ? p_loan->id : BTA_SDP_SEARCH_NONE;
}

void bta_sdp_search_ended(tBTA_SDP_SEARCH_ID id, UINT16 status) {
  tBTA_SDP_LOAN *p_loan = bta_sdp_loan_of(id);
  if (p_loan == NULL)
    return;
  tBTA_SDP_LOAN loan = *p_loan;
  memset(p_loan, 0, sizeof(*p_loan));
  if (loan.p_cback == NULL) {
    APPL_TRACE_DEBUG("bta_sdp_search: end 0x%x of a search let go", status);
    GKI_freebuf(loan.p_db);
    return;
  }
  loan.p_cback(status, loan.id, loan.user);
}

/* The ends kept for want of a buffer: one per search, each a mark of its own code. */
static tBTA_SYS_KEPT_REC<BTA_SDP_SEARCH_END_MAX> bta_sdp_search_recs[BTU_PEND_MAX];
static tBTA_SYS_KEPT bta_sdp_search_kept = BTA_SYS_KEPT_INIT(bta_sdp_search_recs, 0, NULL, NULL);

void bta_sdp_search_post_end(const BT_HDR *p_msg, UINT16 len, UINT16 block) {
  bta_sys_post_or_keep(&bta_sdp_search_kept, p_msg, len,
                       ((UINT32)(p_msg->event >> 8) << 16) | block, BTU_PEND_MARK);
}

BOOLEAN bta_sdp_search_is_current(const tBTA_SDP_SEARCH *p_search, tBTA_SDP_SEARCH_ID id) {
  return id != BTA_SDP_SEARCH_NONE && id == p_search->id;
}

void bta_sdp_search_release(tBTA_SDP_SEARCH *p_search) {
  tSDP_DISCOVERY_DB *p_db = p_search->p_db;
  tBTA_SDP_LOAN *p_loan = bta_sdp_loan_of(p_search->id);
  p_search->p_db = NULL;
  p_search->id = BTA_SDP_SEARCH_NONE;
  if (p_loan != NULL && p_loan->p_db == p_db) {
    p_loan->p_cback = NULL;
    /* The cancel may end the search at once: its end then frees the database. */
    if (SDP_CancelServiceSearch(p_db))
      return;
    /* The SDP client holds it no longer. */
    memset(p_loan, 0, sizeof(*p_loan));
  }
  if (p_db != NULL)
    GKI_freebuf(p_db);
}
