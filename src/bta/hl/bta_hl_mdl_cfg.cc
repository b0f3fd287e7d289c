/* Stored data-link configurations: each application keeps the configurations of the data
 * links it has had with its peers (age stamps, compaction, slot choice, save and delete through
 * the call-outs), reads a link's live L2CAP configuration to store it or to check a reconnected
 * link against it, checks and allocates MDL ids and validates reconnect requests. The daemon
 * stores nothing itself: the call-outs hand every change to the client. */
#include <string.h>

#include "bta/hl/bta_hl_co.h"
#include "bta/hl/bta_hl_int.h"

/* Whether some live data link of the application (a link in use on a control link in use to
 * the entry's peer) carries the entry's MDL id. */
static BOOLEAN bta_hl_is_mdl_cfg_attached(UINT8 app_idx, const tBTA_HL_MDL_CFG *p_cfg) {
  for (UINT8 j = 0; j < BTA_HL_NUM_MCLS; j++) {
    const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, j);
    // A nonzero bdcmp means the addresses differ. The peer is compared before the id because an id
    // belongs to one peer: two peers may both use id 1, and a live link to one must not protect
    // the entry of the other.
    if (!p_mcb->in_use || bdcmp(p_mcb->bd_addr, p_cfg->peer_bd_addr))
      continue;
    for (UINT8 k = 0; k < BTA_HL_NUM_MDLS_PER_MCL; k++)
      if (p_mcb->mdl[k].in_use && p_mcb->mdl[k].mdl_id == p_cfg->mdl_id)
        return TRUE;
  }
  return FALSE;
}

// Resumable search: passing the index after the last hit finds the next one, and FALSE means that
// no entry from there on is free of a live link. Inactive entries can be returned too, so a caller
// that wants stored ones must rule those out first.
BOOLEAN bta_hl_find_non_active_mdl_cfg(UINT8 app_idx, UINT8 start_mdl_cfg_idx,
                                       UINT8 *p_mdl_cfg_idx) {
  for (UINT8 i = start_mdl_cfg_idx; i < BTA_HL_NUM_MDL_CFGS; i++) {
    if (!bta_hl_is_mdl_cfg_attached(app_idx, BTA_HL_GET_MDL_CFG_PTR(app_idx, i))) {
      *p_mdl_cfg_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

// An inactive slot is preferred, lowest index first; only a full table gives up a stored
// configuration. On FALSE the output is left unwritten.
BOOLEAN bta_hl_find_avail_mdl_cfg_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 *p_mdl_cfg_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_MDL_CFGS; i++) {
    if (!BTA_HL_GET_MDL_CFG_PTR(app_idx, i)->active) {
      *p_mdl_cfg_idx = i;
      return TRUE;
    }
  }
  /* All taken: the oldest entry no live link holds; on equal times the later index. */
  BOOLEAN found = FALSE;
  UINT8 choice = 0, cand = 0, start = 0;
  while (start < BTA_HL_NUM_MDL_CFGS && bta_hl_find_non_active_mdl_cfg(app_idx, start, &cand)) {
    // With times 5, 3, 3 at indexes 0, 1, 2 and none attached, 0 is taken first, 1 replaces it
    // since 3 <= 5, and 2 replaces 1 since 3 <= 3. Until something is found, choice holds no real
    // candidate and must not be compared.
    if (!found || BTA_HL_GET_MDL_CFG_PTR(app_idx, cand)->time <=
                      BTA_HL_GET_MDL_CFG_PTR(app_idx, choice)->time)
      choice = cand;
    found = TRUE;
    start = (UINT8)(cand + 1);
  }
  if (found)
    *p_mdl_cfg_idx = choice;
  else
    APPL_TRACE_DEBUG("bta_hl_find_avail_mdl_cfg_idx: every entry is held by a live link");
  return found;
}

// The key is the peer address together with the id; the address comes from the control link's
// block, so that block must already carry it.
BOOLEAN bta_hl_find_mdl_cfg_idx(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_MDL_ID mdl_id,
                                UINT8 *p_mdl_cfg_idx) {
  const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  for (UINT8 i = 0; i < BTA_HL_NUM_MDL_CFGS; i++) {
    const tBTA_HL_MDL_CFG *p_cfg = BTA_HL_GET_MDL_CFG_PTR(app_idx, i);
    if (p_cfg->active && !bdcmp(p_cfg->peer_bd_addr, p_mcb->bd_addr) && p_cfg->mdl_id == mdl_id) {
      *p_mdl_cfg_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

// Gives the stamp for the next entry to be stored: one more than the newest active time, or 1 for
// an empty table. Newest 7 gives 8.
BOOLEAN bta_hl_get_cur_time(UINT8 app_idx, UINT8 *p_cur_time) {
  BOOLEAN any = FALSE;
  UINT8 newest = 0;
  for (UINT8 i = 0; i < BTA_HL_NUM_MDL_CFGS; i++) {
    const tBTA_HL_MDL_CFG *p_cfg = BTA_HL_GET_MDL_CFG_PTR(app_idx, i);
    if (p_cfg->active) {
      any = TRUE;
      if (p_cfg->time > newest)
        newest = p_cfg->time;
    }
  }
  if (!any) {
    *p_cur_time = 1;
    return TRUE;
  }
  // A stamp is one byte, so 255 has no successor. Wrapping to 0 would make the newest entry look
  // oldest and the first to be replaced, hence the failure, which bta_hl_save_mdl_cfg answers by
  // compacting.
  if (newest < 255) {
    *p_cur_time = (UINT8)(newest + 1);
    return TRUE;
  }
  APPL_TRACE_DEBUG("bta_hl_get_cur_time result=%s cur_time=%d", "FAIL", newest);
  return FALSE;
}

/* Stable insertion sort of entry indexes by their entries' time, oldest first. */
void bta_hl_sort_cfg_time_idx(UINT8 app_idx, UINT8 *a, UINT8 n) {
  for (UINT8 i = 1; i < n; i++) {
    UINT8 idx = a[i];
    UINT8 t = BTA_HL_GET_MDL_CFG_PTR(app_idx, idx)->time;
    // Signed on purpose: j reaches -1 when the new index belongs at the front, and an unsigned
    // type would never end the loop below.
    int j = i - 1;
    // The strict comparison leaves equal times in their given order, which is what makes the sort
    // stable.
    while (j >= 0 && BTA_HL_GET_MDL_CFG_PTR(app_idx, a[j])->time > t) {
      a[j + 1] = a[j];
      j--;
    }
    a[j + 1] = idx;
  }
}

// Renumbers the active entries from 1 without changing their order: times 3, 200, 255 become 1, 2,
// 3, so the next stamp is 4.
void bta_hl_compact_mdl_cfg_time(UINT8 app_idx) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  UINT8 order[BTA_HL_NUM_MDL_CFGS];
  UINT8 n = 0;
  for (UINT8 i = 0; i < BTA_HL_NUM_MDL_CFGS; i++)
    if (p_acb->mdl_cfg[i].active)
      order[n++] = i;
  if (n == 0)
    return;
  bta_hl_sort_cfg_time_idx(app_idx, order, n);
  for (UINT8 k = 0; k < n; k++) {
    p_acb->mdl_cfg[order[k]].time = (UINT8)(k + 1);
    // The renumbered entry goes to the client too; otherwise its stored copy would keep old stamps
    // that no longer compare properly with new ones.
    bta_hl_co_save_mdl(p_acb->app_id, order[k], &p_acb->mdl_cfg[order[k]]);
  }
}

BOOLEAN bta_hl_get_l2cap_cfg(tBTA_HL_MDL_HANDLE mdl_hnd, tBTA_HL_L2CAP_CFG_INFO *p_cfg) {
  UINT16 lcid = MCA_GetL2CapChannel(mdl_hnd);
  if (lcid == 0)
    return FALSE;
  tL2CAP_CFG_INFO *p_our = NULL, *p_peer = NULL;
  tL2CAP_CH_CFG_BITS our_bits = 0, peer_bits = 0;
  // The option bits tell which fields of the two configurations were really negotiated, so a field
  // is read below only after its bit is tested.
  if (!L2CA_GetCurrentConfig(lcid, &p_our, &our_bits, &p_peer, &peer_bits) || p_our == NULL ||
      p_peer == NULL)
    return FALSE;

  /* The FCS is off only when both sides asked for it off. */
  p_cfg->fcs = BTA_HL_MCA_FCS_ECHO;
  if ((our_bits & L2CAP_CH_CFG_MASK_FCS) && p_our->fcs == L2CAP_CFG_FCS_BYPASS &&
      (peer_bits & L2CAP_CH_CFG_MASK_FCS))
    p_cfg->fcs = (UINT8)(MCA_FCS_PRESNT_MASK | (p_peer->fcs & MCA_FCS_USE_MASK));

  // A peer that sent no MTU option has accepted the L2CAP default, so that value stands in.
  p_cfg->mtu = (peer_bits & L2CAP_CH_CFG_MASK_MTU) ? p_peer->mtu : (UINT16)L2CAP_DEFAULT_MTU;
  APPL_TRACE_DEBUG("bta_hl_get_l2cap_cfg lcid=0x%x mtu=%d fcs=0x%x", lcid, p_cfg->mtu, p_cfg->fcs);
  return TRUE;
}

void bta_hl_save_mdl_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  UINT8 mdl_cfg_idx;

  // An entry already stored for this peer and id is overwritten in place, so saving adds no second
  // entry for the pair. Only a new pair needs a slot.
  if (!bta_hl_find_mdl_cfg_idx(app_idx, mcl_idx, p_dcb->mdl_id, &mdl_cfg_idx) &&
      !bta_hl_find_avail_mdl_cfg_idx(app_idx, mcl_idx, &mdl_cfg_idx)) {
    APPL_TRACE_ERROR("No space to save the MDL config");
    return;
  }

  // The zeros are what gets stored when the live configuration cannot be read; the save goes on
  // after the warning.
  tBTA_HL_L2CAP_CFG_INFO l2cap_cfg = {0, 0};
  if (!bta_hl_get_l2cap_cfg(p_dcb->mdl_handle, &l2cap_cfg))
    APPL_TRACE_WARNING("bta_hl_save_mdl_cfg: L2CAP configuration of mdl_handle=%d unreadable",
                       p_dcb->mdl_handle);

  UINT8 time;
  // The second call cannot fail: after compaction the newest time equals the number of active
  // entries, far below 255. Compaction must come before the new stamp is written, or it would
  // renumber that one as well.
  if (!bta_hl_get_cur_time(app_idx, &time)) {
    bta_hl_compact_mdl_cfg_time(app_idx);
    bta_hl_get_cur_time(app_idx, &time);
  }

  tBTA_HL_MDL_CFG *p_cfg = &p_acb->mdl_cfg[mdl_cfg_idx];
  // Clears what the slot's former owner left before the new values go in.
  memset(p_cfg, 0, sizeof(*p_cfg));
  p_cfg->time = time;
  p_cfg->mtu = l2cap_cfg.mtu;
  p_cfg->fcs = l2cap_cfg.fcs;
  p_cfg->mdl_id = p_dcb->mdl_id;
  p_cfg->local_mdep_id = p_dcb->local_mdep_id;
  p_cfg->dch_mode = p_dcb->dch_mode;
  // The role is not kept in the link block, so it is looked up through the endpoint's index; the
  // remainder holds that index inside the table.
  p_cfg->local_mdep_role =
      p_acb->sup_feature.mdep[p_dcb->local_mdep_cfg_idx % BTA_HL_NUM_MDEPS].mdep_cfg.mdep_role;
  p_cfg->active = TRUE;
  bdcpy(p_cfg->peer_bd_addr, p_mcb->bd_addr);

  bta_hl_co_save_mdl(p_acb->app_id, mdl_cfg_idx, p_cfg);

  if (p_dcb->mtu != l2cap_cfg.mtu)
    APPL_TRACE_WARNING(
        "MCAP and L2CAP peer mtu size out of sync from MCAP mtu=%d from l2cap "
        "mtu=%d",
        p_dcb->mtu, l2cap_cfg.mtu);
}

// The delete-all value removes each entry of this peer; a single id removes one. The result is
// FALSE when nothing matched.
BOOLEAN bta_hl_delete_mdl_cfg(UINT8 app_idx, const BD_ADDR bd_addr, tBTA_HL_MDL_ID mdl_id) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  BOOLEAN deleted = FALSE;
  for (UINT8 i = 0; i < BTA_HL_NUM_MDL_CFGS; i++) {
    tBTA_HL_MDL_CFG *p_cfg = &p_acb->mdl_cfg[i];
    if (!p_cfg->active || bdcmp(p_cfg->peer_bd_addr, bd_addr))
      continue;
    if (mdl_id != BTA_HL_DELETE_ALL_MDL_IDS && p_cfg->mdl_id != mdl_id)
      continue;
    // The client is told by slot index, the same index under which bta_hl_save_mdl_cfg handed the
    // entry out.
    bta_hl_co_delete_mdl(p_acb->app_id, i);
    memset(p_cfg, 0, sizeof(*p_cfg));
    deleted = TRUE;
    if (mdl_id != BTA_HL_DELETE_ALL_MDL_IDS)
      break;
  }
  return deleted;
}

BOOLEAN bta_hl_is_mdl_exsit_in_mcl(UINT8 app_idx, const BD_ADDR bd_addr, tBTA_HL_MDL_ID mdl_id) {
  for (UINT8 i = 0; i < BTA_HL_NUM_MDL_CFGS; i++) {
    const tBTA_HL_MDL_CFG *p_cfg = BTA_HL_GET_MDL_CFG_PTR(app_idx, i);
    if (p_cfg->active && !bdcmp(p_cfg->peer_bd_addr, bd_addr) &&
        (mdl_id == BTA_HL_DELETE_ALL_MDL_IDS || p_cfg->mdl_id == mdl_id))
      return TRUE;
  }
  return FALSE;
}

BOOLEAN bta_hl_validate_chan_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  UINT8 mdl_cfg_idx;
  tBTA_HL_L2CAP_CFG_INFO l2cap_cfg;

  if (!bta_hl_find_mdl_cfg_idx(app_idx, mcl_idx, p_dcb->mdl_id, &mdl_cfg_idx) ||
      !bta_hl_get_l2cap_cfg(p_dcb->mdl_handle, &l2cap_cfg)) {
    APPL_TRACE_DEBUG("bta_hl_validate_chan_cfg: no stored entry or live configuration");
    return FALSE;
  }
  // The stored MTU is a lower limit, while FCS and channel mode must be equal. Stored 500 accepts
  // a live 672, but stored 672 refuses a live 500. A difference between the MCAP and L2CAP sizes
  // is only logged and does not affect the result.
  const tBTA_HL_MDL_CFG *p_cfg = BTA_HL_GET_MDL_CFG_PTR(app_idx, mdl_cfg_idx);
  BOOLEAN valid = l2cap_cfg.mtu >= p_cfg->mtu && l2cap_cfg.fcs == p_cfg->fcs &&
                  p_cfg->dch_mode == p_dcb->dch_mode;
  if (p_dcb->mtu != l2cap_cfg.mtu)
    APPL_TRACE_WARNING(
        "MCAP and L2CAP peer mtu size out of sync from MCAP mtu=%d from l2cap "
        "mtu=%d",
        p_dcb->mtu, l2cap_cfg.mtu);
  APPL_TRACE_DEBUG("bta_hl_validate_chan_cfg valid=%d", valid);
  return valid;
}

// Besides the normal range this accepts the wildcard that the delete and lookup functions take to
// mean every id of a peer.
BOOLEAN bta_hl_is_mdl_value_valid(tBTA_HL_MDL_ID mdl_id) {
  return (mdl_id >= BTA_HL_MDL_ID_FIRST && mdl_id <= BTA_HL_MDL_ID_LAST) ||
         mdl_id == BTA_HL_DELETE_ALL_MDL_IDS;
}

// Picks an id that neither another live link on this control link nor a stored entry of the same
// peer holds. Avoiding stored ids matters because a later save would otherwise overwrite a
// configuration still usable for reconnecting.
tBTA_HL_MDL_ID bta_hl_allocate_mdl_id(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx) {
  const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_ID candidate = 0;
  /* At most 9 other links and 16 stored entries hold ids, so few candidates are tried. */
  for (UINT32 tries = 0; tries < BTA_HL_MDL_ID_LAST; tries++) {
    candidate = (tBTA_HL_MDL_ID)((candidate + 1) & BTA_HL_MDL_ID_LAST);
    BOOLEAN taken = FALSE;
    // The link's own slot is skipped, so an id left in it does not block the choice.
    for (UINT8 k = 0; k < BTA_HL_NUM_MDLS_PER_MCL && !taken; k++)
      if (k != mdl_idx && p_mcb->mdl[k].in_use && p_mcb->mdl[k].mdl_id == candidate)
        taken = TRUE;
    for (UINT8 i = 0; i < BTA_HL_NUM_MDL_CFGS && !taken; i++) {
      const tBTA_HL_MDL_CFG *p_cfg = BTA_HL_GET_MDL_CFG_PTR(app_idx, i);
      if (p_cfg->active && p_cfg->mdl_id == candidate &&
          !bdcmp(p_cfg->peer_bd_addr, p_mcb->bd_addr))
        taken = TRUE;
    }
    if (!taken)
      break;
  }
  APPL_TRACE_DEBUG("bta_hl_allocate_mdl_id: %d", candidate);
  return candidate;
}

// A reconnect needs a stored configuration, a local endpoint that still exists, and an id no
// current link uses. The outputs are written before the last test, so they count only when the
// result is TRUE.
BOOLEAN bta_hl_validate_reconnect_params(UINT8 app_idx, UINT8 mcl_idx,
                                         tBTA_HL_API_DCH_RECONNECT *p_reconnect,
                                         UINT8 *p_mdep_cfg_idx, UINT8 *p_mdl_cfg_idx) {
  UINT8 mdl_cfg_idx, mdep_cfg_idx, mdl_idx;
  if (!bta_hl_find_mdl_cfg_idx(app_idx, mcl_idx, p_reconnect->mdl_id, &mdl_cfg_idx)) {
    APPL_TRACE_DEBUG("bta_hl_validate_reconnect_params: mdl_id=%d not stored", p_reconnect->mdl_id);
    return FALSE;
  }
  if (!bta_hl_find_mdep_cfg_idx(
          app_idx, BTA_HL_GET_MDL_CFG_PTR(app_idx, mdl_cfg_idx)->local_mdep_id, &mdep_cfg_idx))
    return FALSE;
  *p_mdep_cfg_idx = mdep_cfg_idx;
  *p_mdl_cfg_idx = mdl_cfg_idx;
  if (bta_hl_find_mdl_idx(app_idx, mcl_idx, p_reconnect->mdl_id, &mdl_idx)) {
    APPL_TRACE_ERROR("mdl_id=%d is curreltly in use", p_reconnect->mdl_id);
    return FALSE;
  }
  return TRUE;
}
