/* The health module's lookups (keys to application, control-link and data-link indexes), the
 * mapping of each event to the state-machine instance it belongs to, the disposal of events a
 * machine ignores, and the builders of the application callback's records. A lookup writes
 * its outputs only when it finds something. */
#include <string.h>

#include "bta/hl/bta_hl_int.h"
#include "gki/gki.h"

// Returns the index of the application registered under app_id. On a miss the caller's variable
// keeps its old value, since BTA_HL_INVALID_APP_IDX goes only to the trace, so callers must test
// the return value and not the index.
BOOLEAN bta_hl_find_app_idx(UINT8 app_id, UINT8 *p_app_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_APPS; i++) {
    // in_use is tested along with the id because a released slot may still hold the id of its
    // former owner.
    if (bta_hl_cb.acb[i].in_use && bta_hl_cb.acb[i].app_id == app_id) {
      *p_app_idx = i;
      APPL_TRACE_DEBUG("bta_hl_find_app_idx found app_id=%d app_idx=%d", app_id, i);
      return TRUE;
    }
  }
  APPL_TRACE_DEBUG("bta_hl_find_app_idx app_id=%d app_idx=%d", app_id, BTA_HL_INVALID_APP_IDX);
  return FALSE;
}

// Same scan as bta_hl_find_app_idx, but keyed on app_handle. The MCAP event mappings below use it
// to get from the handle in a report to the application's slot.
BOOLEAN bta_hl_find_app_idx_using_handle(tBTA_HL_APP_HANDLE app_handle, UINT8 *p_app_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_APPS; i++) {
    if (bta_hl_cb.acb[i].in_use && bta_hl_cb.acb[i].app_handle == app_handle) {
      *p_app_idx = i;
      return TRUE;
    }
  }
  APPL_TRACE_DEBUG("bta_hl_find_app_idx_using_handle app_handle=%d app_idx=%d", app_handle,
                   BTA_HL_INVALID_APP_IDX);
  return FALSE;
}

// Gives the lowest-numbered slot in use, whichever application that is. A FALSE result therefore
// also means that no application is registered.
BOOLEAN bta_hl_find_an_in_use_app_idx(UINT8 *p_app_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_APPS; i++) {
    if (bta_hl_cb.acb[i].in_use) {
      *p_app_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

// Only finds a free slot; it neither claims nor clears it. Until the caller sets in_use, a second
// call returns the same index again.
BOOLEAN bta_hl_find_avail_app_idx(UINT8 *p_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_APPS; i++) {
    if (!bta_hl_cb.acb[i].in_use) {
      *p_idx = i;
      return TRUE;
    }
  }
  APPL_TRACE_DEBUG("bta_hl_find_avail_app_idx app_idx=%d", BTA_HL_INVALID_APP_IDX);
  return FALSE;
}

// The same match as bta_hl_find_app_idx, for callers that only need to know whether the id is
// taken. An id left behind in a free slot does not count as a duplicate.
BOOLEAN bta_hl_is_a_duplicate_id(UINT8 app_id) {
  for (UINT8 i = 0; i < BTA_HL_NUM_APPS; i++)
    if (bta_hl_cb.acb[i].in_use && bta_hl_cb.acb[i].app_id == app_id)
      return TRUE;
  return FALSE;
}

// Finds an application's control link by the peer's address. The handle is not looked at, so a
// link that is still opening and has handle 0 is found too; the connect indication below depends
// on that. app_idx must be a valid slot number, as it is not checked here.
BOOLEAN bta_hl_find_mcl_idx(UINT8 app_idx, const BD_ADDR p_bd_addr, UINT8 *p_mcl_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_MCLS; i++) {
    const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, i);
    // bdcmp returns 0 when the addresses are equal, hence the negation.
    if (p_mcb->in_use && !bdcmp(p_mcb->bd_addr, p_bd_addr)) {
      *p_mcl_idx = i;
      return TRUE;
    }
  }
  APPL_TRACE_DEBUG("bta_hl_find_mcl_idx mcl_idx=%d", BTA_HL_INVALID_MCL_IDX);
  return FALSE;
}

/* Only a link in use counts, and handle 0 (no link yet) names none. A link handle is MCAP's
 * handle of the channel, which names it exactly: once the channel ended it names none. */
BOOLEAN bta_hl_find_mcl_idx_using_handle(tBTA_HL_MCL_HANDLE mcl_handle, UINT8 *p_app_idx,
                                         UINT8 *p_mcl_idx) {
  BOOLEAN found = FALSE;
  if (mcl_handle == 0)
    return FALSE;
  for (UINT8 i = 0; i < BTA_HL_NUM_APPS; i++) {
    if (!bta_hl_cb.acb[i].in_use)
      continue;
    for (UINT8 j = 0; j < BTA_HL_NUM_MCLS; j++) {
      const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(i, j);
      if (p_mcb->in_use && p_mcb->mcl_handle == mcl_handle) {
        *p_app_idx = i;
        *p_mcl_idx = j;
        found = TRUE;
        // This leaves only the inner loop. The scan goes on with the next application, which
        // changes nothing as long as a handle belongs to one link.
        break;
      }
    }
  }
  if (!found)
    APPL_TRACE_DEBUG("bta_hl_find_mcl handle=0x%08x not found", mcl_handle);
  return found;
}

// Being in use is not enough here: a slot already claimed whose control channel state is still
// idle is passed over.
BOOLEAN bta_hl_find_an_in_use_mcl_idx(UINT8 app_idx, UINT8 *p_mcl_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_MCLS; i++) {
    const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, i);
    if (p_mcb->in_use && p_mcb->cch_state != BTA_HL_CCH_IDLE_ST) {
      *p_mcl_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

/* A freed link whose search still runs stays reserved until the search ends. */
BOOLEAN bta_hl_find_avail_mcl_idx(UINT8 app_idx, UINT8 *p_mcl_idx) {
  // Free needs both conditions. If only in_use were tested, a new link could take a slot whose
  // earlier search has yet to report, and that result, which carries just the slot's indexes,
  // would be applied to the wrong link.
  for (UINT8 i = 0; i < BTA_HL_NUM_MCLS; i++) {
    const tBTA_HL_MCL_CB *p_mcb = &bta_hl_cb.acb[app_idx].mcb[i];
    if (!p_mcb->in_use && p_mcb->sdp_oper == BTA_HL_SDP_OP_NONE) {
      *p_mcl_idx = i;
      return TRUE;
    }
  }
  APPL_TRACE_DEBUG("bta_hl_find_avail_mcl_idx mcl_idx=%d", BTA_HL_INVALID_MCL_IDX);
  return FALSE;
}

// Finds a data link by MDL id in whatever state it is, lowest slot first. If slot 0 is open with
// id 3 and slot 1 is being set up with id 3, this returns 0, while bta_hl_find_setup_mdl_idx_by_id
// returns 1. Use that one for reports about a set-up.
BOOLEAN bta_hl_find_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT16 mdl_id, UINT8 *p_mdl_idx) {
  // Id 0 names no data link, so a slot in use that has no id yet can't match by accident.
  if (mdl_id != 0) {
    for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++) {
      const tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, i);
      if (p_dcb->in_use && p_dcb->mdl_id == mdl_id) {
        *p_mdl_idx = i;
        return TRUE;
      }
    }
  }
  APPL_TRACE_DEBUG("bta_hl_find_mdl_idx mdl_id=%d mdl_idx=%d", mdl_id, BTA_HL_INVALID_MDL_IDX);
  return FALSE;
}

// Searches the data links of every control link in use, because a data handle alone tells neither
// the application nor the control link. The three outputs are written together, or not at all.
BOOLEAN bta_hl_find_mdl_idx_using_handle(tBTA_HL_MDL_HANDLE mdl_handle, UINT8 *p_app_idx,
                                         UINT8 *p_mcl_idx, UINT8 *p_mdl_idx) {
  BOOLEAN found = FALSE;
  // A data link in set-up has handle 0 until its channel opens, so a search for 0 would hit an
  // arbitrary unopened link.
  if (mdl_handle == 0)
    return FALSE;
  for (UINT8 i = 0; i < BTA_HL_NUM_APPS; i++) {
    if (!bta_hl_cb.acb[i].in_use)
      continue;
    for (UINT8 j = 0; j < BTA_HL_NUM_MCLS; j++) {
      const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(i, j);
      if (!p_mcb->in_use)
        continue;
      for (UINT8 k = 0; k < BTA_HL_NUM_MDLS_PER_MCL; k++) {
        if (p_mcb->mdl[k].in_use && p_mcb->mdl[k].mdl_handle == mdl_handle) {
          *p_app_idx = i;
          *p_mcl_idx = j;
          *p_mdl_idx = k;
          found = TRUE;
          break;
        }
      }
    }
  }
  if (!found)
    APPL_TRACE_DEBUG("bta_hl_find_mdl handle=0x%08x not found", mdl_handle);
  return found;
}

// Gives the lowest-numbered data link that is fully open. Links still in set-up don't count;
// bta_hl_find_dch_setup_mdl_idx looks for those.
BOOLEAN bta_hl_find_an_active_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 *p_mdl_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++) {
    const tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, i);
    if (p_dcb->in_use && p_dcb->dch_state == BTA_HL_DCH_OPEN_ST) {
      *p_mdl_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

// Finds the first data link in set-up, whichever side began it. Where the side or the MDL id
// matters, use the two more specific set-up lookups below.
BOOLEAN bta_hl_find_dch_setup_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 *p_mdl_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++) {
    const tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, i);
    if (p_dcb->in_use && p_dcb->dch_state == BTA_HL_DCH_OPENING_ST) {
      *p_mdl_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

/* Whether a data link in set-up is of `side`: this side's create or reconnect, or the peer's. */
static BOOLEAN bta_hl_setup_side_is(const tBTA_HL_MDL_CB *p_dcb, UINT8 side) {
  // The side is read from dch_oper, which records the operation that began or is driving the
  // set-up. A link with any operation other than these five belongs to neither side.
  BOOLEAN local = p_dcb->dch_oper == BTA_HL_DCH_OP_LOCAL_OPEN ||
                  p_dcb->dch_oper == BTA_HL_DCH_OP_LOCAL_RECONNECT;
  BOOLEAN remote = p_dcb->dch_oper == BTA_HL_DCH_OP_REMOTE_CREATE ||
                   p_dcb->dch_oper == BTA_HL_DCH_OP_REMOTE_OPEN ||
                   p_dcb->dch_oper == BTA_HL_DCH_OP_REMOTE_RECONNECT;
  switch (side) {
    case BTA_HL_SETUP_LOCAL:
      return local;
    case BTA_HL_SETUP_REMOTE:
      return remote;
    // BTA_HL_SETUP_ANY ends up here. It still needs one of the five set-up operations, so it is
    // narrower than accepting every link.
    default:
      return local || remote;
  }
}

/* A data link in set-up with that MDL id. An open link may share the id: the peer may create
 * an id again while its channel is open, and the reports of the set-up are the new link's. */
BOOLEAN bta_hl_find_setup_mdl_idx_by_id(UINT8 app_idx, UINT8 mcl_idx, UINT16 mdl_id, UINT8 side,
                                        UINT8 *p_mdl_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++) {
    const tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, i);
    if (p_dcb->in_use && p_dcb->dch_state == BTA_HL_DCH_OPENING_ST && p_dcb->mdl_id == mdl_id &&
        bta_hl_setup_side_is(p_dcb, side)) {
      *p_mdl_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

/* The data link in set-up whose request MCAP holds on the control link: this side's create or
 * reconnect once sent, or the peer's once answered. MCAP holds one at a time. An own set-up
 * still waiting for the peer's records or for its echo data has not reached MCAP. */
BOOLEAN bta_hl_find_mca_setup_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 side, UINT8 *p_mdl_idx) {
  const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++) {
    const tBTA_HL_MDL_CB *p_dcb = &p_mcb->mdl[i];
    // A non-zero handle means the channel already exists, so the request is no longer pending.
    // REMOTE_CREATE is a peer's create that the application has not answered yet; it is left out
    // even when side would accept it.
    if (!p_dcb->in_use || p_dcb->dch_state != BTA_HL_DCH_OPENING_ST || p_dcb->mdl_handle != 0 ||
        !bta_hl_setup_side_is(p_dcb, side) || p_dcb->dch_oper == BTA_HL_DCH_OP_REMOTE_CREATE)
      continue;
    // sdp_mdl_idx counts only while the running search is for a data link open or reconnect. With
    // sdp_oper at BTA_HL_SDP_OP_DCH_OPEN_INIT and sdp_mdl_idx at 2, slot 2 is skipped because its
    // create has not been sent, but slot 3 can still be returned.
    if ((p_mcb->sdp_oper == BTA_HL_SDP_OP_DCH_OPEN_INIT ||
         p_mcb->sdp_oper == BTA_HL_SDP_OP_DCH_RECONNECT_INIT) &&
        p_mcb->sdp_mdl_idx == i)
      continue;
    // The echo data is still being fetched from the application, so the create for this link has
    // not gone out.
    if (p_dcb->echo_oper == BTA_HL_ECHO_OP_FETCH_DATA)
      continue;
    *p_mdl_idx = i;
    return TRUE;
  }
  return FALSE;
}

// Unlike the application and control-link versions, this one wipes the slot it returns. It does
// not set in_use, so the caller must claim the slot before anything else asks for a free one.
BOOLEAN bta_hl_find_avail_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 *p_mdl_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++) {
    tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, i);
    if (!p_dcb->in_use) {
      // Clears what the previous data link left behind, such as its handle, MDL id and echo state,
      // which the set-up lookups would otherwise read as belonging to the new link.
      memset(p_dcb, 0, sizeof(*p_dcb));
      *p_mdl_idx = i;
      return TRUE;
    }
  }
  APPL_TRACE_DEBUG("bta_hl_find_avail_mdl_idx mdl_idx=%d", BTA_HL_INVALID_MDL_IDX);
  return FALSE;
}

// Translates a local MDEP id into its position in the application's table of supported features.
BOOLEAN bta_hl_find_mdep_cfg_idx(UINT8 app_idx, tBTA_HL_MDEP_ID local_mdep_id,
                                 UINT8 *p_mdep_cfg_idx) {
  const tBTA_HL_SUP_FEATURE *p_sup = &bta_hl_cb.acb[app_idx].sup_feature;
  // The loop is bounded by the configured count and by the array size, so a count above
  // BTA_HL_NUM_MDEPS can't carry it past the end of mdep.
  for (UINT8 i = 0; i < p_sup->num_of_mdeps && i < BTA_HL_NUM_MDEPS; i++) {
    if (p_sup->mdep[i].mdep_id == local_mdep_id) {
      *p_mdep_cfg_idx = i;
      return TRUE;
    }
  }
  APPL_TRACE_DEBUG("bta_hl_find_mdep_cfg_idx local_mdep_id=%d not found", local_mdep_id);
  return FALSE;
}

// Maps an event to the control link whose state machine must handle it. This is more than a
// lookup: it may claim a slot for a peer's connection and it updates cch_oper, so call it once per
// event, before the state machine runs. FALSE means that no link matches.
BOOLEAN bta_hl_find_cch_cb_indexes(tBTA_HL_DATA *p_msg, UINT8 *p_app_idx, UINT8 *p_mcl_idx) {
  UINT8 app_idx = 0, mcl_idx = 0;
  BOOLEAN found = FALSE;
  tBTA_HL_MCA_EVT *p_mca = &p_msg->mca_evt;

  switch (p_msg->hdr.event) {
    case BTA_HL_CCH_SDP_OK_EVT:
    case BTA_HL_CCH_SDP_FAIL_EVT:
      // The search events carry the indexes of their link, so nothing has to be looked up. This is
      // why bta_hl_find_avail_mcl_idx keeps such a slot reserved.
      app_idx = p_msg->cch_sdp.app_idx;
      mcl_idx = p_msg->cch_sdp.mcl_idx;
      found = TRUE;
      break;

    case BTA_HL_MCA_CONNECT_IND_EVT:
      if (bta_hl_find_app_idx_using_handle(p_mca->app_handle, &app_idx)) {
        if (bta_hl_find_mcl_idx(app_idx, p_mca->mca_data.connect_ind.bd_addr, &mcl_idx)) {
          /* This side was opening towards that peer. */
          found = TRUE;
        } else {
          // a and m only receive the outputs; what matters is that no link in use already holds
          // this handle. A new slot is taken just when neither the address nor the handle is
          // known.
          UINT8 a, m;
          if (!bta_hl_find_mcl_idx_using_handle(p_mca->mcl_handle, &a, &m) &&
              bta_hl_find_avail_mcl_idx(app_idx, &mcl_idx)) {
            tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
            // The slot is claimed here so that the next search for a free one passes it over. The
            // peer's address and handle are not stored at this point, so lookups by either can't
            // be relied on until they are filled in.
            p_mcb->in_use = TRUE;
            p_mcb->cch_oper = BTA_HL_CCH_OP_REMOTE_OPEN;
            found = TRUE;
          }
        }
      }
      break;

    case BTA_HL_MCA_DISCONNECT_IND_EVT:
      // The handle is tried first as the exact key. The address is the fallback for a link that
      // has no handle yet, for example when this side's open fails before the channel is up.
      if (bta_hl_find_mcl_idx_using_handle(p_mca->mcl_handle, &app_idx, &mcl_idx)) {
        found = TRUE;
      } else if (bta_hl_find_app_idx_using_handle(p_mca->app_handle, &app_idx) &&
                 bta_hl_find_mcl_idx(app_idx, p_mca->mca_data.disconnect_ind.bd_addr, &mcl_idx)) {
        found = TRUE;
      }
      if (found) {
        tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
        // An open or close begun by this side stays recorded, so the end of the channel can be
        // treated as the outcome of that request. In other cases the peer is taken to have closed
        // the link.
        if (p_mcb->cch_oper != BTA_HL_CCH_OP_LOCAL_OPEN &&
            p_mcb->cch_oper != BTA_HL_CCH_OP_LOCAL_CLOSE)
          p_mcb->cch_oper = BTA_HL_CCH_OP_REMOTE_CLOSE;
      }
      break;

    case BTA_HL_MCA_RSP_TOUT_IND_EVT:
      if (bta_hl_find_mcl_idx_using_handle(p_mca->mcl_handle, &app_idx, &mcl_idx)) {
        found = TRUE;
        tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
        // After a response timeout the close counts as this side's own, unless the peer is already
        // closing or this side's open is still under way.
        if (p_mcb->cch_oper != BTA_HL_CCH_OP_REMOTE_CLOSE &&
            p_mcb->cch_oper != BTA_HL_CCH_OP_LOCAL_OPEN)
          p_mcb->cch_oper = BTA_HL_CCH_OP_LOCAL_CLOSE;
      }
      break;

    default:
      break;
  }

  // The search works on local copies because a step may succeed before a later one fails, for
  // instance when the application is found but not the link. The caller then sees none of the
  // partial indexes.
  if (found) {
    *p_app_idx = app_idx;
    *p_mcl_idx = mcl_idx;
  }
  APPL_TRACE_DEBUG("bta_hl_find_cch_cb_indexes event=%s found=%d app_idx=%d mcl_idx=%d",
                   bta_hl_evt_code(p_msg->hdr.event), found, app_idx, mcl_idx);
  return found;
}

/* A peer's create or reconnect request that finds every data link of its control link taken
 * is answered at once as busy: left unanswered, MCAP would hold it and refuse every later
 * request of the peer. */
static void bta_hl_refuse_busy(tBTA_HL_MCA_EVT *p_mca, UINT16 event) {
  tMCA_RESULT result;
  // Each answer repeats the MDL id of the request it refuses, and the create answer also its
  // dep_id. The event decides which member of mca_data is read, so it must be the one that came
  // with p_mca.
  if (event == BTA_HL_MCA_CREATE_IND_EVT)
    result = MCA_CreateMdlRsp(p_mca->mcl_handle, p_mca->mca_data.create_ind.dep_id,
                              p_mca->mca_data.create_ind.mdl_id, 0, MCA_RSP_MDEP_BUSY, NULL);
  else
    result = MCA_ReconnectMdlRsp(p_mca->mcl_handle, 0, p_mca->mca_data.reconnect_ind.mdl_id,
                                 MCA_RSP_MDEP_BUSY, NULL);
  APPL_TRACE_ERROR("No free MDL for the peer's request on mcl_handle=%d: answered busy (%d)",
                   p_mca->mcl_handle, result);
}

/* Whose set-up an MCAP report of a data link in set-up concerns. */
static UINT8 bta_hl_setup_side_of(UINT16 event) {
  // Confirmations answer requests of this side, while an open indication follows a create or
  // reconnect of the peer. This keeps a report from reaching the other side's set-up when both use
  // the same MDL id. Aborts fall to the default and may concern either side.
  switch (event) {
    case BTA_HL_MCA_CREATE_CFM_EVT:
    case BTA_HL_MCA_OPEN_CFM_EVT:
    case BTA_HL_MCA_RECONNECT_CFM_EVT:
      return BTA_HL_SETUP_LOCAL;
    case BTA_HL_MCA_OPEN_IND_EVT:
      return BTA_HL_SETUP_REMOTE;
    default:
      return BTA_HL_SETUP_ANY;
  }
}

// Maps an event to the data link whose state machine must handle it. It too has side effects: a
// peer's create or reconnect gets a freshly cleared slot, or is refused on the spot if none is
// free. Call it once per event.
BOOLEAN bta_hl_find_dch_cb_indexes(tBTA_HL_DATA *p_msg, UINT8 *p_app_idx, UINT8 *p_mcl_idx,
                                   UINT8 *p_mdl_idx) {
  UINT8 app_idx = 0, mcl_idx = 0, mdl_idx = 0;
  BOOLEAN found = FALSE;
  tBTA_HL_MCA_EVT *p_mca = &p_msg->mca_evt;

  switch (p_msg->hdr.event) {
    case BTA_HL_DCH_OPEN_EVT:
    case BTA_HL_DCH_RECONNECT_EVT:
    case BTA_HL_DCH_SDP_FAIL_EVT:
    case BTA_HL_DCH_ECHO_TEST_EVT:
      // These events name their data link by index, because at this stage it may have no handle to
      // search by.
      app_idx = p_msg->dch_sdp.app_idx;
      mcl_idx = p_msg->dch_sdp.mcl_idx;
      mdl_idx = p_msg->dch_sdp.mdl_idx;
      found = TRUE;
      break;

    case BTA_HL_MCA_CREATE_IND_EVT:
    case BTA_HL_MCA_RECONNECT_IND_EVT:
      if (bta_hl_find_mcl_idx_using_handle(p_mca->mcl_handle, &app_idx, &mcl_idx)) {
        // The slot is cleared but not yet in use; the handling of this event has to claim it. When
        // the peer is refused instead, found stays FALSE, so the caller treats the event like one
        // without a link and must not answer it again.
        if (bta_hl_find_avail_mdl_idx(app_idx, mcl_idx, &mdl_idx))
          found = TRUE;
        else
          bta_hl_refuse_busy(p_mca, p_msg->hdr.event);
      }
      break;

    case BTA_HL_MCA_CREATE_CFM_EVT:
    case BTA_HL_MCA_OPEN_IND_EVT:
    case BTA_HL_MCA_OPEN_CFM_EVT:
    case BTA_HL_MCA_RECONNECT_CFM_EVT:
    case BTA_HL_MCA_ABORT_IND_EVT:
    case BTA_HL_MCA_ABORT_CFM_EVT:
      if (bta_hl_find_mcl_idx_using_handle(p_mca->mcl_handle, &app_idx, &mcl_idx)) {
        UINT8 side = bta_hl_setup_side_of(p_msg->hdr.event);
        // The id is read through the common hdr member for all six events, so their records must
        // keep mdl_id at the same place. If the id is unknown, as when a confirmation names 7
        // while the pending create has 5, the fallback below picks the pending link. Open reports
        // get no fallback and must match by id.
        found = bta_hl_find_setup_mdl_idx_by_id(app_idx, mcl_idx, p_mca->mca_data.hdr.mdl_id, side,
                                                &mdl_idx);
        /* A response or abort naming another id still ends the one request MCAP held: MCAP
         * reports it with the peer's id. */
        if (!found && p_msg->hdr.event != BTA_HL_MCA_OPEN_IND_EVT &&
            p_msg->hdr.event != BTA_HL_MCA_OPEN_CFM_EVT)
          found = bta_hl_find_mca_setup_mdl_idx(app_idx, mcl_idx, side, &mdl_idx);
      }
      break;

    case BTA_HL_API_DCH_CREATE_RSP_EVT:
      // Restricting the search to the peer's set-ups keeps the application's answer from landing
      // on a create of this side that has the same id.
      if (bta_hl_find_mcl_idx_using_handle(p_msg->api_dch_create_rsp.mcl_handle, &app_idx,
                                           &mcl_idx) &&
          bta_hl_find_setup_mdl_idx_by_id(app_idx, mcl_idx, p_msg->api_dch_create_rsp.mdl_id,
                                          BTA_HL_SETUP_REMOTE, &mdl_idx))
        found = TRUE;
      break;

    // Both events are read through close_ind, so the close confirmation must have the same layout
    // for mdl and mdl_id.
    case BTA_HL_MCA_CLOSE_IND_EVT:
    case BTA_HL_MCA_CLOSE_CFM_EVT:
      /* A channel that never opened has a handle the module has not heard yet: its end is the
       * end of the set-up with its MDL id. */
      found = bta_hl_find_mdl_idx_using_handle(p_mca->mca_data.close_ind.mdl, &app_idx, &mcl_idx,
                                               &mdl_idx) ||
              (bta_hl_find_mcl_idx_using_handle(p_mca->mcl_handle, &app_idx, &mcl_idx) &&
               bta_hl_find_setup_mdl_idx_by_id(app_idx, mcl_idx, p_mca->mca_data.close_ind.mdl_id,
                                               BTA_HL_SETUP_ANY, &mdl_idx));
      break;
    case BTA_HL_MCA_CONG_CHG_EVT:
      found = bta_hl_find_mdl_idx_using_handle(p_mca->mca_data.cong_chg.mdl, &app_idx, &mcl_idx,
                                               &mdl_idx);
      break;
    // Data and congestion events exist only for a channel with a handle, so they are matched by
    // handle alone. One that arrives after the link was released finds nothing.
    case BTA_HL_API_SEND_DATA_EVT:
      found = bta_hl_find_mdl_idx_using_handle(p_msg->api_send_data.mdl_handle, &app_idx, &mcl_idx,
                                               &mdl_idx);
      break;
    case BTA_HL_MCA_RCV_DATA_EVT:
      found = bta_hl_find_mdl_idx_using_handle(p_msg->mca_rcv_data_evt.mdl, &app_idx, &mcl_idx,
                                               &mdl_idx);
      break;
    case BTA_HL_CI_GET_TX_DATA_EVT:
    case BTA_HL_CI_PUT_RX_DATA_EVT:
      found = bta_hl_find_mdl_idx_using_handle(p_msg->ci_get_put_data.mdl_handle, &app_idx,
                                               &mcl_idx, &mdl_idx);
      break;

    case BTA_HL_CI_GET_ECHO_DATA_EVT:
    case BTA_HL_CI_PUT_ECHO_DATA_EVT:
      // The echo callbacks carry only the control link's handle. The data link used for the test
      // is the one remembered in echo_mdl_idx, so that field must stay valid until the application
      // has answered.
      if (bta_hl_find_mcl_idx_using_handle(p_msg->ci_get_put_echo_data.mcl_handle, &app_idx,
                                           &mcl_idx)) {
        mdl_idx = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx)->echo_mdl_idx;
        found = TRUE;
      }
      break;

    default:
      break;
  }

  if (found) {
    *p_app_idx = app_idx;
    *p_mcl_idx = mcl_idx;
    *p_mdl_idx = mdl_idx;
  }
  // The trace prints the local indexes even when found is 0; they may then be zeros or the result
  // of a partly successful search.
  APPL_TRACE_DEBUG(
      "bta_hl_find_dch_cb_indexes event=%s found=%d app_idx=%d mcl_idx=%d "
      "mdl_idx=%d",
      bta_hl_evt_code(p_msg->hdr.event), found, app_idx, mcl_idx, mdl_idx);
  return found;
}

// For events that no state machine takes. The packet of a received-data event would leak if it
// were not freed here; other events are only traced.
void bta_hl_discard_data(UINT16 event, tBTA_HL_DATA *p_data) {
  APPL_TRACE_ERROR("BTA HL Discard event=%s", bta_hl_evt_code(event));
  // The address of the pointer is passed so that the field itself can be reset along with the
  // free. The caller must not use the packet afterwards.
  if (event == BTA_HL_MCA_RCV_DATA_EVT)
    utl_freebuf((void **)&p_data->mca_rcv_data_evt.p_pkt);
}

/* ---- event records ---- */

void bta_hl_build_abort_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                            tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status) {
  // Like the other builders, this fills only its own record in storage supplied by the caller and
  // does not invoke the callback. Fields without a parameter are left as they were.
  p_evt_data->dch_abort_cfm.status = status;
  p_evt_data->dch_abort_cfm.mcl_handle = mcl_handle;
  p_evt_data->dch_abort_cfm.app_handle = app_handle;
}

void bta_hl_build_abort_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                            tBTA_HL_MCL_HANDLE mcl_handle) {
  p_evt_data->dch_abort_ind.mcl_handle = mcl_handle;
  p_evt_data->dch_abort_ind.app_handle = app_handle;
}

void bta_hl_build_dch_close_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle,
                                tBTA_HL_STATUS status) {
  p_evt_data->dch_close_cfm.status = status;
  p_evt_data->dch_close_cfm.mdl_handle = mdl_handle;
  p_evt_data->dch_close_cfm.mcl_handle = mcl_handle;
  p_evt_data->dch_close_cfm.app_handle = app_handle;
}

// intentional is passed through unchanged; the caller has to work out whether the close was
// deliberate before building the record.
void bta_hl_build_dch_close_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle,
                                BOOLEAN intentional) {
  p_evt_data->dch_close_ind.intentional = intentional;
  p_evt_data->dch_close_ind.mdl_handle = mdl_handle;
  p_evt_data->dch_close_ind.mcl_handle = mcl_handle;
  p_evt_data->dch_close_ind.app_handle = app_handle;
}

void bta_hl_build_send_data_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle,
                                tBTA_HL_STATUS status) {
  p_evt_data->dch_send_data_cfm.status = status;
  p_evt_data->dch_send_data_cfm.mdl_handle = mdl_handle;
  p_evt_data->dch_send_data_cfm.mcl_handle = mcl_handle;
  p_evt_data->dch_send_data_cfm.app_handle = app_handle;
}

// Carries handles only, not the data or its length.
void bta_hl_build_rcv_data_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                               tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle) {
  p_evt_data->dch_rcv_data_ind.mdl_handle = mdl_handle;
  p_evt_data->dch_rcv_data_ind.mcl_handle = mcl_handle;
  p_evt_data->dch_rcv_data_ind.app_handle = app_handle;
}

// Takes app_id as well as the handle, so the application can match the result to its request even
// if the open failed and mcl_handle is of no use.
void bta_hl_build_cch_open_cfm(tBTA_HL *p_evt_data, UINT8 app_id, tBTA_HL_APP_HANDLE app_handle,
                               tBTA_HL_MCL_HANDLE mcl_handle, const BD_ADDR bd_addr,
                               tBTA_HL_STATUS status) {
  p_evt_data->cch_open_cfm.status = status;
  p_evt_data->cch_open_cfm.app_id = app_id;
  p_evt_data->cch_open_cfm.mcl_handle = mcl_handle;
  p_evt_data->cch_open_cfm.app_handle = app_handle;
  // The address is copied into the record, so the source, often a field of the control link, may
  // be cleared before the callback runs.
  bdcpy(p_evt_data->cch_open_cfm.bd_addr, bd_addr);
}

void bta_hl_build_cch_open_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                               tBTA_HL_MCL_HANDLE mcl_handle, const BD_ADDR bd_addr) {
  p_evt_data->cch_open_ind.mcl_handle = mcl_handle;
  p_evt_data->cch_open_ind.app_handle = app_handle;
  bdcpy(p_evt_data->cch_open_ind.bd_addr, bd_addr);
}

void bta_hl_build_cch_close_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status) {
  p_evt_data->cch_close_cfm.status = status;
  p_evt_data->cch_close_cfm.mcl_handle = mcl_handle;
  p_evt_data->cch_close_cfm.app_handle = app_handle;
}

void bta_hl_build_cch_close_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, BOOLEAN intentional) {
  p_evt_data->cch_close_ind.intentional = intentional;
  p_evt_data->cch_close_ind.mcl_handle = mcl_handle;
  p_evt_data->cch_close_ind.app_handle = app_handle;
}

// The caller passes the negotiated values one by one, so it must read them from the data link
// before that slot is released or cleared.
void bta_hl_build_dch_open_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                               tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle,
                               tBTA_HL_MDEP_ID local_mdep_id, tBTA_HL_MDL_ID mdl_id,
                               tBTA_HL_DCH_MODE dch_mode, BOOLEAN first_reliable, UINT16 mtu,
                               tBTA_HL_STATUS status) {
  p_evt_data->dch_open_cfm.status = status;
  p_evt_data->dch_open_cfm.mdl_handle = mdl_handle;
  p_evt_data->dch_open_cfm.mcl_handle = mcl_handle;
  p_evt_data->dch_open_cfm.app_handle = app_handle;
  p_evt_data->dch_open_cfm.local_mdep_id = local_mdep_id;
  p_evt_data->dch_open_cfm.mdl_id = mdl_id;
  p_evt_data->dch_open_cfm.dch_mode = dch_mode;
  p_evt_data->dch_open_cfm.first_reliable = first_reliable;
  p_evt_data->dch_open_cfm.mtu = mtu;
}

void bta_hl_build_sdp_query_cfm(tBTA_HL *p_evt_data, UINT8 app_id, tBTA_HL_APP_HANDLE app_handle,
                                const BD_ADDR bd_addr, tBTA_HL_SDP *p_sdp, tBTA_HL_STATUS status) {
  p_evt_data->sdp_query_cfm.status = status;
  p_evt_data->sdp_query_cfm.app_id = app_id;
  p_evt_data->sdp_query_cfm.app_handle = app_handle;
  bdcpy(p_evt_data->sdp_query_cfm.bd_addr, bd_addr);
  // Only the pointer is stored, unlike the address above. The search result must stay allocated
  // until the application's callback has returned.
  p_evt_data->sdp_query_cfm.p_sdp = p_sdp;
}

// mdl_id tells the application which data link the deletion was for; there is no data handle in
// this record, as a stored MDL need not have an open channel.
void bta_hl_build_delete_mdl_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                 tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_ID mdl_id,
                                 tBTA_HL_STATUS status) {
  p_evt_data->delete_mdl_cfm.status = status;
  p_evt_data->delete_mdl_cfm.mcl_handle = mcl_handle;
  p_evt_data->delete_mdl_cfm.app_handle = app_handle;
  p_evt_data->delete_mdl_cfm.mdl_id = mdl_id;
}

// Reports the echo test against the control link only; the data link that carried it is not named.
void bta_hl_build_echo_test_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status) {
  p_evt_data->echo_test_cfm.status = status;
  p_evt_data->echo_test_cfm.mcl_handle = mcl_handle;
  p_evt_data->echo_test_cfm.app_handle = app_handle;
}
