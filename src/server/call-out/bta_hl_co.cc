/* The health module's call-outs (stack task): the applications' endpoints and stored
 * configurations come from the server health module's registrations, data to send from the
 * channel's data socket; saves, deletes and received data go to the server task. The server's
 * block is read under its lock, so that a reset in the server task cannot clear it midway. */
#include <string.h>

#include "bta/hl/bta_hl_ci.h"
#include "bta/hl/bta_hl_co.h"
#include "include/bt_trace.h"
#include "server/hl/zivo_sv_hl.h"

/* The registration of an application id, or NULL (caller holds the lock). */
static tZIVO_SV_HL_REGISTERED *bta_hl_co_app(UINT8 app_id) {
  // The range test comes first because app_id indexes registered directly: only 0 to
  // ZIVO_HL_NUM_APPS - 1 may reach the in_use read.
  if (app_id >= ZIVO_HL_NUM_APPS || !zivo_sv_hl_cb.registered[app_id].in_use)
    return NULL;
  // The pointer leads into the shared block itself, so a caller may follow it only until it
  // releases the lock.
  return &zivo_sv_hl_cb.registered[app_id];
}

// Returns TRUE with the endpoint count for a registered application. For any other id it returns
// FALSE and leaves *p_num_of_mdep as the caller set it.
BOOLEAN bta_hl_co_get_num_of_mdep(UINT8 app_id, UINT8 *p_num_of_mdep) {
  zivo_sv_hl_lock();
  tZIVO_SV_HL_REGISTERED *p = bta_hl_co_app(app_id);
  if (p != NULL)
    *p_num_of_mdep = p->registered_cfg.num_of_mdeps;
  zivo_sv_hl_unlock();
  // After the unlock p is only compared with NULL, never followed, so the trace can stay outside
  // the lock.
  if (p == NULL)
    APPL_TRACE_DEBUG("bta_hl_co_get_num_of_mdep bad app_id:%d", app_id);
  return p != NULL;
}

// FALSE covers two cases the caller cannot tell apart: the id is not registered, or its
// registration does not ask for the source to be advertised.
BOOLEAN bta_hl_co_advrtise_source_sdp(UINT8 app_id) {
  zivo_sv_hl_lock();
  tZIVO_SV_HL_REGISTERED *p = bta_hl_co_app(app_id);
  // The flag is copied to a local while the lock is held, and the NULL test shields the read for
  // an unregistered id.
  BOOLEAN adv = p != NULL && p->registered_cfg.advertize_source;
  zivo_sv_hl_unlock();
  if (p == NULL)
    APPL_TRACE_DEBUG("bta_hl_co_get_num_of_mdep bad app_id:%d", app_id);
  return adv;
}

// Translates one registered endpoint into the stack's structure, and also records the stack's
// mdep_id in the registration. On FALSE neither the registration nor *p_mdep_cfg has been changed.
BOOLEAN bta_hl_co_get_mdep_config(UINT8 app_id, UINT8 mdep_idx, UINT8 mdep_counter,
                                  tBTA_HL_MDEP_ID mdep_id, tBTA_HL_MDEP_CFG *p_mdep_cfg) {
  APPL_TRACE_DEBUG("bta_hl_co_get_mdep_config app_id:%d mdep_idx:%d mdep_id:%d", app_id, mdep_idx,
                   mdep_id);
  BOOLEAN ok = FALSE;
  zivo_sv_hl_lock();
  tZIVO_SV_HL_REGISTERED *p = bta_hl_co_app(app_id);
  if (p == NULL) {
    APPL_TRACE_DEBUG("bta_hl_co_get_mdep_config bad app_id:%d", app_id);
  } else if (mdep_idx == 0 || mdep_idx - 1 >= p->registered_cfg.num_of_mdeps ||
             mdep_idx - 1 >= ZIVO_HL_NUM_MDEPS) {
    /* Index 0 is the echo endpoint, which has no entry. */
    APPL_TRACE_DEBUG("bta_hl_co_get_mdep_config bad mdep_idx:%d", mdep_idx);
  } else {
    // Stack indexes start at 1 and the table at 0. With two registered endpoints, index 1 reads
    // entry 0 and index 2 reads entry 1, while index 3 was refused above because 3 - 1 is not
    // below 2.
    tZIVO_HL_MDEP_CFG_REG *e = &p->mdep_cfg[mdep_idx - 1];
    // This writes to the shared registration, so the lock is needed here for more than a
    // consistent read.
    e->mdep_id = mdep_id;
    // Clearing the whole structure first leaves the data type slots past n as zeros rather than
    // the caller's old bytes.
    memset(p_mdep_cfg, 0, sizeof(*p_mdep_cfg));
    p_mdep_cfg->mdep_role = e->mdep_role;
    UINT8 n = e->num_of_mdep_data_types;
    // The count comes from the registration, so it is capped to the size of the stack's array
    // before it bounds the loop and is reported back.
    if (n > BTA_HL_NUM_DATA_TYPES)
      n = BTA_HL_NUM_DATA_TYPES;
    p_mdep_cfg->num_of_mdep_data_types = n;
    APPL_TRACE_DEBUG("Role:%s", e->mdep_role ? "Sink" : "Source");
    APPL_TRACE_DEBUG("Num Data Type:%d", n);
    for (UINT8 i = 0; i < n; i++) {
      const tZIVO_HL_MDEP_DATA_TYPE_CFG *s = &e->data_cfg[i];
      tBTA_HL_MDEP_DATA_TYPE_CFG *d = &p_mdep_cfg->data_cfg[i];
      d->data_type = s->data_type;
      d->max_tx_apdu_size = s->max_tx_apdu_size;
      d->max_rx_apdu_size = s->max_rx_apdu_size;
      // strnlen stops at BTA_HL_MDEP_DESP_LEN even if desc has no terminator. The zero is then
      // written at desp[len], so desp needs one byte beyond that length.
      size_t len = strnlen(s->desc, BTA_HL_MDEP_DESP_LEN);
      memcpy(d->desp, s->desc, len);
      d->desp[len] = 0;
      APPL_TRACE_DEBUG("Data Type:%x Tx:%d Rx:%d Desc:%s", d->data_type, d->max_tx_apdu_size,
                       d->max_rx_apdu_size, d->desp);
    }
    ok = TRUE;
  }
  zivo_sv_hl_unlock();
  (void)mdep_counter;
  return ok;
}

// The echo endpoint has no registration entry, so its limits are fixed at 100 bytes each way and
// app_id is not checked.
BOOLEAN bta_hl_co_get_echo_config(UINT8 app_id, tBTA_HL_ECHO_CFG *p_echo_cfg) {
  p_echo_cfg->max_rx_apdu_size = 100;
  p_echo_cfg->max_tx_apdu_size = 100;
  (void)app_id;
  return TRUE;
}

// Nothing is stored here: the configuration travels to the server task in a message. The trace
// reads p_mdl_cfg before any check, so it must not be NULL.
void bta_hl_co_save_mdl(UINT8 app_id, UINT8 item_idx, tBTA_HL_MDL_CFG *p_mdl_cfg) {
  APPL_TRACE_DEBUG("bta_hl_co_save_mdl app_id=%d, item_idx=%d time=%d", app_id, item_idx,
                   p_mdl_cfg->time);
  APPL_TRACE_DEBUG("\tmdl_id:%d local_mdep_id:%d", p_mdl_cfg->mdl_id, p_mdl_cfg->local_mdep_id);
  APPL_TRACE_DEBUG("\tlocal_mdep_role:%s", p_mdl_cfg->local_mdep_role ? "Sink" : "Source");
  APPL_TRACE_DEBUG("\tactive:%d dch_mode:%d fcs:%d", p_mdl_cfg->active, p_mdl_cfg->dch_mode,
                   p_mdl_cfg->fcs);
  APPL_TRACE_DEBUG("\tBdAddr:%02x-%02x-%02x-%02x-%02x-%02x", p_mdl_cfg->peer_bd_addr[0],
                   p_mdl_cfg->peer_bd_addr[1], p_mdl_cfg->peer_bd_addr[2],
                   p_mdl_cfg->peer_bd_addr[3], p_mdl_cfg->peer_bd_addr[4],
                   p_mdl_cfg->peer_bd_addr[5]);
  if (item_idx >= ZIVO_HL_NUM_MDL_CFGS) {
    APPL_TRACE_DEBUG("bta_hl_co_save_mdl bad item_idx:%d", item_idx);
    return;
  }
  tZIVO_SV_HL_CO_SAVE_MDL_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.app_id = app_id;
  msg.mdl_index = item_idx;
  // The configuration is copied whole, so the message keeps no pointer to the caller's structure.
  msg.mdf_cfg = *p_mdl_cfg;
  zivo_sv_co_forward(ZIVO_SV_MODULE_HL, ZIVO_SV_HL_CO_SAVE_MDL, &msg, sizeof(msg));
}

void bta_hl_co_delete_mdl(UINT8 app_id, UINT8 item_idx) {
  APPL_TRACE_DEBUG("bta_hl_co_delete_mdl app_id=%d, item_idx=%d", app_id, item_idx);
  tZIVO_SV_HL_CO_DELETE_MDL_MSG msg = {app_id, item_idx};
  zivo_sv_co_forward(ZIVO_SV_MODULE_HL, ZIVO_SV_HL_CO_DELETE_MDL, &msg, sizeof(msg));
}

// Fills p_mdl_buf with the first buffer_size saved configurations, entry i going to slot i. It is
// all or nothing: an unregistered id or a size above ZIVO_HL_NUM_MDL_CFGS copies nothing and
// returns FALSE.
BOOLEAN bta_hl_co_load_mdl_config(UINT8 app_id, UINT8 buffer_size, tBTA_HL_MDL_CFG *p_mdl_buf) {
  APPL_TRACE_DEBUG("bta_hl_co_load_mdl_config app_id:%d, buffer_size:%d", app_id, buffer_size);
  zivo_sv_hl_lock();
  tZIVO_SV_HL_REGISTERED *p = bta_hl_co_app(app_id);
  BOOLEAN ok = p != NULL && buffer_size <= ZIVO_HL_NUM_MDL_CFGS;
  if (p == NULL)
    APPL_TRACE_DEBUG("bta_hl_co_get_mdep_config bad app_id:%d", app_id);
  // Testing ok in the loop condition keeps p from being followed when it is NULL. A buffer_size of
  // 0 copies nothing yet still returns TRUE for a registered id.
  for (UINT8 i = 0; ok && i < buffer_size; i++) {
    const tZIVO_HL_MDL_CFG *s = &p->saved_mdl[i];
    tBTA_HL_MDL_CFG *d = &p_mdl_buf[i];
    d->time = s->time;
    d->mtu = s->mtu;
    d->mdl_id = s->mdl_id;
    d->local_mdep_id = s->local_mdep_id;
    d->local_mdep_role = s->local_mdep_role;
    d->active = s->active;
    d->dch_mode = s->dch_mode;
    d->fcs = s->fcs;
    bdcpy(d->peer_bd_addr, s->peer_bd_addr);
    // Inactive entries are copied too, keeping the slot positions; only their trace is skipped.
    if (d->active) {
      APPL_TRACE_DEBUG("MDL CFG Index:%d loaded (mdl_id:%d)", i, d->mdl_id);
      APPL_TRACE_DEBUG("\tBdAddr:%02x-%02x-%02x-%02x-%02x-%02x", d->peer_bd_addr[0],
                       d->peer_bd_addr[1], d->peer_bd_addr[2], d->peer_bd_addr[3],
                       d->peer_bd_addr[4], d->peer_bd_addr[5]);
    }
  }
  zivo_sv_hl_unlock();
  return ok;
}

void bta_hl_co_get_tx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 buf_size,
                           UINT8 *p_buf, UINT16 evt) {
  APPL_TRACE_DEBUG("bta_hl_co_get_tx_data app_id=%d mdl_handle=0x%x buf_size=%d evt=%d", app_id,
                   mdl_handle, buf_size, evt);
  zivo_sv_hl_lock();
  if (bta_hl_co_app(app_id) == NULL) {
    APPL_TRACE_DEBUG("bta_hl_co_get_tx_data bad app_id:%d", app_id);
    // An unregistered id still gets an answer, a failure carrying the caller's evt.
    bta_hl_ci_get_tx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
  } else {
    // The lock stays held across this call, so the registration just checked cannot be reset while
    // the data is fetched.
    zivo_sv_hl_data_co_rx_path(app_id, mdl_handle, buf_size, p_buf, evt);
  }
  zivo_sv_hl_unlock();
}

void bta_hl_co_put_rx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 data_size,
                           UINT8 *p_data, UINT16 evt) {
  APPL_TRACE_DEBUG("bta_hl_co_put_rx_data app_id=%d mdl_handle=0x%x data_size=%d", app_id,
                   mdl_handle, data_size);
  tZIVO_SV_HL_CO_PUT_RX_DATA_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.app_id = app_id;
  msg.mdl_handle = mdl_handle;
  msg.data_size = data_size;
  // Only the pointer goes into the message, not the data_size bytes behind it, so the buffer must
  // stay valid until the server task has finished with it.
  msg.p_data = p_data;
  msg.evt = evt;
  /* A frame the server task will never see is answered failed here: the data channel does
   * not wait for good for its answer. */
  if (!zivo_sv_co_forward(ZIVO_SV_MODULE_HL, ZIVO_SV_HL_CO_PUT_RX_DATA, &msg, sizeof(msg)))
    bta_hl_ci_put_rx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
}

/* Echo data has no source or sink here: the echo test is refused at once rather than left
 * waiting for an answer that never comes. */
void bta_hl_co_get_echo_data(UINT8 app_id, tBTA_HL_MCL_HANDLE mcl_handle, UINT16 buf_size,
                             UINT8 *p_buf, UINT16 evt) {
  APPL_TRACE_DEBUG("bta_hl_co_get_echo_data app_id=%d buf_size=%d", app_id, buf_size);
  // The answer is given from within the request itself, and p_buf is left unfilled.
  bta_hl_ci_get_echo_data(mcl_handle, BTA_HL_STATUS_FAIL, evt);
  (void)p_buf;
}

// The counterpart for received echo data: the bytes are not looked at, and the failure is reported
// before this call returns.
void bta_hl_co_put_echo_data(UINT8 app_id, tBTA_HL_MCL_HANDLE mcl_handle, UINT16 data_size,
                             UINT8 *p_data, UINT16 evt) {
  APPL_TRACE_DEBUG("bta_hl_co_put_echo_data app_id=%d mcl_handle=0x%x data_size=%d", app_id,
                   mcl_handle, data_size);
  bta_hl_ci_put_echo_data(mcl_handle, BTA_HL_STATUS_FAIL, evt);
  (void)p_data;
}
