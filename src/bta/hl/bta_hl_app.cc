/* Applications of the health module: registration (MCAP registration, the echo endpoint and
 * the data endpoints the call-outs describe, stored configurations, the service record), the
 * update that adds or removes the endpoints of further client applications in slot 0, and the
 * teardown chain. Each check below is one step of a teardown: it either starts the next
 * closure or completes the procedure, and the state machines call it again each time a channel
 * finishes closing. Runs in the stack task. */
#include <stddef.h>
#include <string.h>

#include "bta/hl/bta_hl_co.h"
#include "bta/hl/bta_hl_int.h"
#include "gki/gki.h"

/* Creates one data endpoint in `slot` of application `app_idx` and asks the call-outs of
 * `app_id` for its configuration (`co_idx` counts the client's endpoints from 1). */
static tBTA_HL_STATUS bta_hl_add_data_mdep(UINT8 app_idx, UINT8 slot, UINT8 app_id, UINT8 co_idx,
                                           UINT8 mdep_counter) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MDEP *p_mdep = &p_acb->sup_feature.mdep[slot];
  tMCA_CS cs = {1, BTA_HL_MAX_MDLS_PER_MDEP, bta_hl_mcap_data_cback};
  if (MCA_CreateDep(p_acb->app_handle, &p_mdep->mdep_id, &cs) != MCA_SUCCESS) {
    APPL_TRACE_ERROR("bta_hl_app_registration: MCA_CreateDep failed");
    return BTA_HL_STATUS_MCAP_REG_FAIL;
  }
  if (!bta_hl_co_get_mdep_config(app_id, co_idx, mdep_counter, p_mdep->mdep_id,
                                 &p_mdep->mdep_cfg)) {
    APPL_TRACE_ERROR("bta_hl_app_registration: Cfg callout failed");
    return BTA_HL_STATUS_MDEP_CO_FAIL;
  }
  if (p_mdep->mdep_cfg.num_of_mdep_data_types > BTA_HL_NUM_DATA_TYPES)
    p_mdep->mdep_cfg.num_of_mdep_data_types = BTA_HL_NUM_DATA_TYPES;
  p_mdep->ori_app_id = app_id;
  switch (p_mdep->mdep_cfg.mdep_role) {
    case BTA_HL_MDEP_ROLE_SOURCE:
      p_acb->sup_feature.app_role_mask |= BTA_HL_MDEP_ROLE_MASK_SOURCE;
      break;
    case BTA_HL_MDEP_ROLE_SINK:
      p_acb->sup_feature.app_role_mask |= BTA_HL_MDEP_ROLE_MASK_SINK;
      break;
    default:
      APPL_TRACE_ERROR("bta_hl_app_registration: Invalid Role %d", p_mdep->mdep_cfg.mdep_role);
      return BTA_HL_STATUS_MDEP_CO_FAIL;
  }
  return BTA_HL_STATUS_OK;
}

/* Source advertising, echo configuration and stored configurations of `app_id` into the
 * application `app_idx`. */
static tBTA_HL_STATUS bta_hl_app_load_settings(UINT8 app_idx, UINT8 app_id) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_SUP_FEATURE *p_sup = &p_acb->sup_feature;
  if (p_sup->app_role_mask == BTA_HL_MDEP_ROLE_MASK_SOURCE)
    p_sup->advertize_source_sdp = bta_hl_co_advrtise_source_sdp(app_id);
  if (!bta_hl_co_get_echo_config(app_id, &p_sup->echo_cfg))
    return BTA_HL_STATUS_ECHO_CO_FAIL;
  if (!bta_hl_co_load_mdl_config(app_id, BTA_HL_NUM_MDL_CFGS, p_acb->mdl_cfg))
    return BTA_HL_STATUS_MDL_CFG_CO_FAIL;
  return BTA_HL_STATUS_OK;
}

tBTA_HL_STATUS bta_hl_app_registration(UINT8 app_idx) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_SUP_FEATURE *p_sup = &p_acb->sup_feature;
  tMCA_REG reg = {BTA_HL_MCAP_RSP_TOUT, p_acb->ctrl_psm, p_acb->data_psm, p_acb->sec_mask};

  p_acb->app_handle = MCA_Register(&reg, bta_hl_mcap_ctrl_cback);
  if (p_acb->app_handle == 0)
    return BTA_HL_STATUS_MCAP_REG_FAIL;

  tMCA_CS echo_cs = {0, BTA_HL_MAX_MDLS_PER_MDEP, bta_hl_mcap_data_cback};
  if (MCA_CreateDep(p_acb->app_handle, &p_sup->mdep[0].mdep_id, &echo_cs) != MCA_SUCCESS) {
    APPL_TRACE_ERROR("MCA_CreateDep for echo test(mdep_id=0) failed");
    return BTA_HL_STATUS_MDEP_CO_FAIL;
  }
  if (p_sup->mdep[0].mdep_id != BTA_HL_ECHO_TEST_MDEP_ID) {
    APPL_TRACE_ERROR("BAD MDEP ID for echo test mdep_id=%d", p_sup->mdep[0].mdep_id);
    return BTA_HL_STATUS_MDEP_CO_FAIL;
  }

  UINT8 num = 0;
  if (!bta_hl_co_get_num_of_mdep(p_acb->app_id, &num))
    return BTA_HL_STATUS_MDEP_CO_FAIL;
  p_sup->num_of_mdeps = (UINT8)(num + 1);
  for (UINT8 i = 1; i <= num; i++) {
    /* MCAP numbers at most four data endpoints; a fifth is refused as MCAP refuses it. */
    if (i >= BTA_HL_NUM_MDEPS)
      return BTA_HL_STATUS_MCAP_REG_FAIL;
    tBTA_HL_STATUS status = bta_hl_add_data_mdep(app_idx, i, p_acb->app_id, i, 0);
    if (status != BTA_HL_STATUS_OK)
      return status;
  }
  tBTA_HL_STATUS status = bta_hl_app_load_settings(app_idx, p_acb->app_id);
  if (status != BTA_HL_STATUS_OK)
    return status;
  return bta_hl_sdp_register(app_idx);
}

tBTA_HL_STATUS bta_hl_app_update(UINT8 app_id, BOOLEAN is_register) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(0);
  tBTA_HL_SUP_FEATURE *p_sup = &p_acb->sup_feature;

  if (!is_register) {
    for (UINT8 i = 1; i < BTA_HL_NUM_MDEPS; i++) {
      tBTA_HL_MDEP *p_mdep = &p_sup->mdep[i];
      if (p_mdep->mdep_id == 0 || p_mdep->ori_app_id != app_id)
        continue;
      if (MCA_DeleteDep(p_acb->app_handle, p_mdep->mdep_id) != MCA_SUCCESS) {
        APPL_TRACE_ERROR("Error deregistering");
        return BTA_HL_STATUS_MCAP_REG_FAIL;
      }
      memset(p_mdep, 0, sizeof(*p_mdep));
    }
    return bta_hl_sdp_update(app_id);
  }

  UINT8 num = 0;
  if (!bta_hl_co_get_num_of_mdep(app_id, &num))
    return BTA_HL_STATUS_MDEP_CO_FAIL;
  UINT8 mdep_counter = 0;
  for (UINT8 i = 1; i < BTA_HL_NUM_MDEPS; i++)
    if (p_sup->mdep[i].mdep_id != 0)
      mdep_counter++;
  if (mdep_counter + num > BTA_HL_NUM_MDEPS - 1) {
    APPL_TRACE_ERROR("bta_hl_app_update: Out of MDEP IDs");
    return BTA_HL_STATUS_MCAP_REG_FAIL;
  }

  tBTA_HL_STATUS status = BTA_HL_STATUS_OK;
  UINT8 created = 0;
  for (UINT8 n = 1; n <= num && status == BTA_HL_STATUS_OK; n++) {
    UINT8 slot = 1;
    while (slot < BTA_HL_NUM_MDEPS && p_sup->mdep[slot].mdep_id != 0)
      slot++;
    if (slot >= BTA_HL_NUM_MDEPS) {
      status = BTA_HL_STATUS_MCAP_REG_FAIL;
      break;
    }
    /* The call-outs number the client application's own endpoints from 1. */
    status = bta_hl_add_data_mdep(0, slot, app_id, n, mdep_counter);
    if (p_sup->mdep[slot].mdep_id != 0)
      created++;
  }
  p_sup->num_of_mdeps = (UINT8)(p_sup->num_of_mdeps + created);
  if (status != BTA_HL_STATUS_OK)
    return status;
  status = bta_hl_app_load_settings(0, app_id);
  if (status != BTA_HL_STATUS_OK)
    return status;
  return bta_hl_sdp_update(app_id);
}

void bta_hl_check_cch_close(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data,
                            BOOLEAN check_dch_setup) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  UINT8 mdl_idx;
  if (p_mcb->cch_oper != BTA_HL_CCH_OP_LOCAL_CLOSE)
    return;
  if (check_dch_setup && bta_hl_find_dch_setup_mdl_idx(app_idx, mcl_idx, &mdl_idx)) {
    tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
    if (p_mcb->rsp_tout) {
      p_mcb->cch_close_dch_oper = BTA_HL_CCH_CLOSE_DCH_CLOSE;
      bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_CLOSE_CMPL_EVT, p_data);
    } else {
      p_mcb->cch_close_dch_oper = BTA_HL_CCH_CLOSE_DCH_ABORT;
      if (p_dcb->abort_oper == 0) {
        p_dcb->abort_oper = BTA_HL_ABORT_CCH_CLOSE_MASK;
        bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_ABORT_EVT, p_data);
      }
    }
  } else if (bta_hl_find_an_active_mdl_idx(app_idx, mcl_idx, &mdl_idx)) {
    p_mcb->cch_close_dch_oper = BTA_HL_CCH_CLOSE_DCH_CLOSE;
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_CLOSE_EVT, p_data);
  } else {
    p_mcb->cch_close_dch_oper = BTA_HL_CCH_CLOSE_DCH_NONE;
    bta_hl_cch_sm_execute(app_idx, mcl_idx, BTA_HL_CCH_CLOSE_EVT, p_data);
  }
}

void bta_hl_check_deregistration(UINT8 app_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  UINT8 mcl_idx;
  if (!p_acb->deregistering)
    return;
  if (bta_hl_find_an_in_use_mcl_idx(app_idx, &mcl_idx)) {
    tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
    if (p_mcb->cch_oper == BTA_HL_CCH_OP_LOCAL_CLOSE)
      return;
    if (p_mcb->cch_state == BTA_HL_CCH_OPENING_ST)
      p_mcb->force_close_local_cch_opening = TRUE;
    p_mcb->cch_oper = BTA_HL_CCH_OP_LOCAL_CLOSE;
    bta_hl_check_cch_close(app_idx, mcl_idx, p_data, TRUE);
    return;
  }
  tBTA_HL_CBACK *p_cback = p_acb->p_cback;
  tBTA_HL evt_data;
  evt_data.dereg_cfm.status = BTA_HL_STATUS_OK;
  evt_data.dereg_cfm.app_id = p_acb->app_id;
  evt_data.dereg_cfm.app_handle = p_acb->app_handle;
  if (p_cback != NULL)
    p_cback(BTA_HL_DEREGISTER_CFM_EVT, &evt_data);
  bta_hl_clean_app(app_idx);
  bta_hl_check_disable(p_data);
}

void bta_hl_check_disable(tBTA_HL_DATA *p_data) {
  UINT8 app_idx;
  if (!bta_hl_cb.disabling)
    return;
  if (bta_hl_find_an_in_use_app_idx(&app_idx)) {
    tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
    if (!p_acb->deregistering) {
      p_acb->deregistering = TRUE;
      bta_hl_check_deregistration(app_idx, p_data);
    }
    return;
  }
  bta_sys_deregister(BTA_ID_HL);
  tBTA_HL_CTRL_CBACK *p_cback = bta_hl_cb.p_ctrl_cback;
  bta_hl_clear_cb();
  if (p_cback != NULL) {
    tBTA_HL_CTRL evt_data;
    evt_data.disable_cfm.status = BTA_HL_STATUS_OK;
    p_cback(BTA_HL_CTRL_DISABLE_CFM_EVT, &evt_data);
  }
}

void bta_hl_clean_app(UINT8 app_idx) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  UINT8 other;
  if (p_acb->app_handle != 0)
    MCA_Deregister(p_acb->app_handle);
  if (p_acb->sdp_handle != 0)
    SDP_DeleteRecord(p_acb->sdp_handle);
  for (UINT8 i = 0; i < BTA_HL_NUM_MCLS; i++)
    bta_hl_clean_mcl_cb(app_idx, i);
  /* The links are clear but for the marks of searches still running, which outlive the
   * application as they outlive a link: the rest of the block is cleared. */
  static_assert(offsetof(tBTA_HL_APP_CB, mcb) == 0, "the links lead the application block");
  memset((UINT8 *)p_acb + sizeof(p_acb->mcb), 0, sizeof(*p_acb) - sizeof(p_acb->mcb));
  if (!bta_hl_find_an_in_use_app_idx(&other)) {
    /* The classes the records advertised go with the last record. */
    bta_sys_remove_uuid(UUID_SERVCLASS_HDP_PROFILE);
    bta_sys_remove_uuid(UUID_SERVCLASS_HDP_SOURCE);
    bta_sys_remove_uuid(UUID_SERVCLASS_HDP_SINK);
  }
}

void bta_hl_clean_mdl_cb(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  /* Its call-outs' answers still kept reach nobody now. */
  if (p_dcb->mdl_handle != 0) {
    bta_sys_ci_drop(BTA_HL_CI_KEY_DATA(p_dcb->mdl_handle, FALSE));
    bta_sys_ci_drop(BTA_HL_CI_KEY_DATA(p_dcb->mdl_handle, TRUE));
  }
  /* This side's echo test (the peer's echo channel has no call-outs). */
  if (p_dcb->in_use && p_dcb->local_mdep_id == BTA_HL_ECHO_TEST_MDEP_ID &&
      p_dcb->echo_oper != BTA_HL_ECHO_OP_PEER_CREATED &&
      p_dcb->echo_oper != BTA_HL_ECHO_OP_LOOP_BACK && p_mcb->mcl_handle != 0) {
    bta_sys_ci_drop(BTA_HL_CI_KEY_ECHO(p_mcb->mcl_handle, FALSE));
    bta_sys_ci_drop(BTA_HL_CI_KEY_ECHO(p_mcb->mcl_handle, TRUE));
  }
  utl_freebuf((void **)&p_dcb->p_tx_pkt);
  utl_freebuf((void **)&p_dcb->p_rx_pkt);
  utl_freebuf((void **)&p_dcb->p_echo_tx_pkt);
  utl_freebuf((void **)&p_dcb->p_echo_rx_pkt);
  while (void *p = GKI_dequeue(&p_dcb->rx_q))
    GKI_freebuf(p);
  memset(p_dcb, 0, sizeof(*p_dcb));
}

/* Frees a control link with its data links' buffers. A search still running writes into the
 * link's database until it ends: the database and the search's marks outlive the link, and
 * the search's end releases them. */
void bta_hl_clean_mcl_cb(UINT8 app_idx, UINT8 mcl_idx) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++)
    bta_hl_clean_mdl_cb(app_idx, mcl_idx, i);
  tSDP_DISCOVERY_DB *p_db = p_mcb->p_db;
  tSDP_DISC_CMPL_CB *sdp_cback = p_mcb->sdp_cback;
  tBTA_HL_SDP_OPER sdp_oper = p_mcb->sdp_oper;
  /* A query's requester and peer stay with the search, for its confirmation. */
  UINT8 app_id = p_mcb->app_id;
  BD_ADDR bd_addr;
  bdcpy(bd_addr, p_mcb->bd_addr);
  memset(p_mcb, 0, sizeof(*p_mcb));
  if (sdp_oper != BTA_HL_SDP_OP_NONE) {
    p_mcb->p_db = p_db;
    p_mcb->sdp_cback = sdp_cback;
    p_mcb->sdp_oper = sdp_oper;
    p_mcb->app_id = app_id;
    bdcpy(p_mcb->bd_addr, bd_addr);
  } else {
    utl_freebuf((void **)&p_db);
  }
}

/* Clears the whole control block but for the searches still running: their slots and their
 * links' databases and marks stay until each search ends (and then reports to nobody). */
void bta_hl_clear_cb(void) {
  tBTA_HL_SDP_CB scb[BTA_HL_NUM_SDP_CBACKS];
  memcpy(scb, bta_hl_cb.scb, sizeof(scb));
  struct {
    tSDP_DISCOVERY_DB *p_db;
    tSDP_DISC_CMPL_CB *sdp_cback;
    tBTA_HL_SDP_OPER sdp_oper;
  } marks[BTA_HL_NUM_APPS][BTA_HL_NUM_MCLS];
  for (UINT8 a = 0; a < BTA_HL_NUM_APPS; a++)
    for (UINT8 m = 0; m < BTA_HL_NUM_MCLS; m++) {
      const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(a, m);
      marks[a][m] = {p_mcb->p_db, p_mcb->sdp_cback, p_mcb->sdp_oper};
    }
  memset(&bta_hl_cb, 0, sizeof(bta_hl_cb));
  for (UINT8 i = 0; i < BTA_HL_NUM_SDP_CBACKS; i++)
    if (scb[i].in_use)
      bta_hl_cb.scb[i] = scb[i];
  for (UINT8 a = 0; a < BTA_HL_NUM_APPS; a++)
    for (UINT8 m = 0; m < BTA_HL_NUM_MCLS; m++) {
      if (marks[a][m].sdp_oper == BTA_HL_SDP_OP_NONE)
        continue;
      tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(a, m);
      p_mcb->p_db = marks[a][m].p_db;
      p_mcb->sdp_cback = marks[a][m].sdp_cback;
      p_mcb->sdp_oper = marks[a][m].sdp_oper;
    }
}
