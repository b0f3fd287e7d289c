/* Server health module, events: the health module's reports (forwarded from the stack task)
 * become deferred replies and the client events 1511-1519, a control channel's opening goes
 * on into the data channel the client asked for, and the call-outs' stored-configuration
 * changes and received data reach the owner and the data sockets. */
#include <string.h>

#include "include/bt_trace.h"
#include "server/hl/zivo_sv_hl.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"

// Sends the status as two bytes, low byte first, whatever the host's byte order: 0x0102 goes out
// as 02 01.
static void zivo_sv_hl_send_status_reply(tZIVO_MSG_ID id, tZIVO_STATUS status) {
  UINT8 b[2] = {(UINT8)status, (UINT8)(status >> 8)};
  zivo_sv_hl_send_reply_to_owner(id, b, sizeof(b));
}

// Zeroes the whole message first, so each field the caller leaves alone goes out as 0. A NULL
// bd_addr leaves the address all zero, which handlers use when they have no device record. The
// UIPC channel starts as "none", so an event for a failed open names no data channel unless the
// caller sets one.
static void zivo_sv_hl_fill_open_msg(tZIVO_HL_OPEN_MSG *m, tZIVO_STATUS status,
                                     const BD_ADDR bd_addr, tBTA_HL_APP_HANDLE app_handle) {
  memset(m, 0, sizeof(*m));
  m->status = status;
  if (bd_addr != NULL)
    bdcpy(m->bd_addr, bd_addr);
  m->app_handle = app_handle;
  m->uipc_channel = ZIVO_HL_UIPC_CH_NONE;
}

// The channel id lives in the data connection's record, so callers must read it before they free
// that record, as the close handler does. A NULL record, or one without a UIPC channel, gives
// "none".
static tUIPC_CH_ID zivo_sv_hl_data_channel(const tZIVO_SV_HL_DATA_CON *p_data) {
  return p_data != NULL && p_data->p_uipc_channel != NULL ? p_data->p_uipc_channel->channel_id
                                                          : ZIVO_HL_UIPC_CH_NONE;
}

/* 0: the registration takes its handle and the owner the MDEP ids. */
static void zivo_sv_hl_register_cfm(const tBTA_HL_REGISTER_CFM *p) {
  tZIVO_HL_MSGID_REGISTER_CMD_RSP rsp;
  memset(&rsp, 0, sizeof(rsp));
  rsp.app_handle = ZIVO_HL_APP_HANDLE_NONE;
  // The order of the two tests matters: the slot is given a handle only when the stack accepted
  // the registration. The MDEP ids below are then read from the slot that app_id names.
  if (p->status == BTA_HL_STATUS_OK &&
      zivo_sv_hl_app_update_app_hdl(p->app_id, p->app_handle) == ZIVO_SUCCESS) {
    rsp.app_handle = p->app_handle;
    for (int i = 0; i < ZIVO_HL_NUM_MDEPS; i++)
      rsp.mdep_id_tab[i] = zivo_sv_hl_cb.registered[p->app_id].mdep_cfg[i].mdep_id;
  } else {
    // Reached both when the stack refused and when the slot could not take the handle. Either way
    // the slot is given back, and the reply keeps ZIVO_HL_APP_HANDLE_NONE from above.
    zivo_sv_hl_app_free_by_idx(p->app_id);
    // If the stack reported OK but the slot update failed, converting p->status would hide the
    // failure, so ZIVO_HL_FAIL is sent instead.
    rsp.status = p->status == BTA_HL_STATUS_OK ? (tZIVO_STATUS)ZIVO_HL_FAIL
                                               : zivo_sv_hl_convert_bta2zivo_status(p->status);
  }
  zivo_sv_hl_send_reply_to_owner(ZIVO_HL_MSGID_REGISTER_CMD, &rsp, sizeof(rsp));
}

/* The close of a data channel the module keeps no record of; TRUE when nothing is left to
 * post. Kept while it finds no buffer: nobody asks again, and the channel would stay up for
 * good. A handle that some record holds by the time it is tried again names that record's
 * channel (the stray one ended and its handle went to a new one): that one is left alone. */
static BOOLEAN zivo_sv_hl_post_stray_dch_close(void *p_ctx) {
  // The handle itself travels in the context pointer, so nothing has to stay allocated while the
  // close is kept, and the later drop can name the same entry with the same function and value.
  tBTA_HL_MDL_HANDLE mdl_handle = (tBTA_HL_MDL_HANDLE)(uintptr_t)p_ctx;
  if (zivo_sv_hl_data_search_for_mdl_hdl(mdl_handle, NULL, NULL) != NULL)
    return TRUE;
  return BTA_HlDchClose(mdl_handle) == BTA_SUCCESS;
}

static void zivo_sv_hl_close_stray_dch(tBTA_HL_MDL_HANDLE mdl_handle) {
  zivo_sv_post_or_keep(zivo_sv_hl_post_stray_dch_close, (void *)(uintptr_t)mdl_handle);
}

/* The same for a control channel the module keeps no record of. */
static BOOLEAN zivo_sv_hl_post_stray_cch_close(void *p_ctx) {
  tBTA_HL_MCL_HANDLE mcl_handle = (tBTA_HL_MCL_HANDLE)(uintptr_t)p_ctx;
  if (zivo_sv_hl_ctrl_con_get_by_mcl(mcl_handle, NULL) != NULL)
    return TRUE;
  return BTA_HlCchClose(mcl_handle) == BTA_SUCCESS;
}

void zivo_sv_hl_close_stray_cch(tBTA_HL_MCL_HANDLE mcl_handle) {
  zivo_sv_post_or_keep(zivo_sv_hl_post_stray_cch_close, (void *)(uintptr_t)mcl_handle);
}

/* The refusal owed on a control channel; TRUE when nothing is left to post. Kept while it finds
 * no buffer: the peer's request would stay unanswered for good. */
static BOOLEAN zivo_sv_hl_post_refusal(void *p_ctx) {
  // The context is a slot of the control block's refusals table, not a copy, so clearing `owed`
  // there is enough to turn a later run into a no-op. When the stack does not take the response,
  // `owed` stays set and FALSE asks for another try.
  tZIVO_SV_HL_REFUSAL *p = (tZIVO_SV_HL_REFUSAL *)p_ctx;
  if (!p->owed)
    return TRUE;
  if (BTA_HlDchCreateRsp(p->mcl_handle, &p->rsp) != BTA_SUCCESS)
    return FALSE;
  p->owed = FALSE;
  return TRUE;
}

static void zivo_sv_hl_refuse_create(tBTA_HL_MCL_HANDLE mcl_handle,
                                     const tBTA_HL_DCH_CREATE_RSP_PARAM *p_rsp) {
  // Handles that map to the same index share one slot, so a new refusal replaces what the slot
  // held. The full handle is stored as well, because zivo_sv_hl_refusal_ended compares it. The
  // slot has to be filled before the post, since the posting function reads everything from it.
  tZIVO_SV_HL_REFUSAL *p = &zivo_sv_hl_cb.refusals[bta_sys_link_lower(mcl_handle)];
  p->owed = TRUE;
  p->mcl_handle = mcl_handle;
  p->rsp = *p_rsp;
  zivo_sv_post_or_keep(zivo_sv_hl_post_refusal, p);
}

/* The peer's request on the control channel ended (aborted, or the channel went): a refusal
 * still owed for it is not wanted. */
static void zivo_sv_hl_refusal_ended(tBTA_HL_MCL_HANDLE mcl_handle) {
  tZIVO_SV_HL_REFUSAL *p = &zivo_sv_hl_cb.refusals[bta_sys_link_lower(mcl_handle)];
  if (p->mcl_handle != mcl_handle)
    return; /* owed on another channel of that MCAP handle */
  p->owed = FALSE;
  zivo_sv_post_drop(zivo_sv_hl_post_refusal, p);
}

/* 2: the peer opened a control channel. */
static void zivo_sv_hl_cch_open_ind(const tBTA_HL_CCH_OPEN_IND *p) {
  // A device may already have a record, from another control connection for example, so it is
  // looked up before a new one is allocated.
  tZIVO_SV_HL_DEV_CON *p_dev = zivo_sv_hl_dev_con_get_by_bdaddr(p->bd_addr);
  if (p_dev == NULL)
    p_dev = zivo_sv_hl_dev_con_alloc(p->bd_addr);
  tZIVO_SV_HL_CTRL_CON *p_ctrl =
      p_dev != NULL ? zivo_sv_hl_ctrl_con_alloc(p_dev, ZIVO_HL_PSM_NONE, p->app_handle) : NULL;
  if (p_ctrl == NULL) {
    APPL_TRACE_ERROR("Cannot allocate Device connection");
    // No record holds this handle, so the channel can only be closed by handle. p_dev may be NULL
    // in the release below, when not even a device record could be had.
    zivo_sv_hl_close_stray_cch(p->mcl_handle);
    zivo_sv_hl_release(p_dev, NULL, NULL);
    return;
  }
  // Later events for this channel carry only the MCL handle, and they find this record through it.
  p_ctrl->mcl_handle = p->mcl_handle;
  p_ctrl->state = ZIVO_SV_HL_CTRL_CON_STATE_OPENED;
}

/* 3: the control channel of the client's open or reconnect opened (or not). */
static void zivo_sv_hl_cch_open_cfm(const tBTA_HL_CCH_OPEN_CFM *p) {
  // The state is remembered here because it is reset to idle before the end of the function, where
  // it still decides whether the client is owed an event and which one.
  tZIVO_SV_HL_STATE s = zivo_sv_hl_cb.state;
  BOOLEAN reconnecting = s == ZIVO_SV_HL_STATE_CTRL_RECONNECTING;
  tBTA_HL_STATUS bta_status = p->status;
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = NULL;
  tZIVO_SV_HL_DATA_CON *p_data = NULL;
  if (s != ZIVO_SV_HL_STATE_CTRL_OPENING && !reconnecting) {
    APPL_TRACE_ERROR("HL State is not is CTRL_OPENING. Closing Control connection %d",
                     p->mcl_handle);
    if (bta_status == BTA_HL_STATUS_OK)
      zivo_sv_hl_close_stray_cch(p->mcl_handle);
    // Forcing a failure keeps the code below from using the channel or closing it a second time.
    // The record pointers stay NULL, and no event is sent because no client request was waiting
    // for this channel.
    bta_status = BTA_HL_STATUS_FAIL;
  } else {
    // The search narrows from device to control connection to data connection. p_data ends up
    // non-NULL only if a control connection was found too, so the success test below needs to look
    // at p_data alone.
    p_dev = zivo_sv_hl_dev_con_get_by_bdaddr(p->bd_addr);
    if (p_dev == NULL)
      APPL_TRACE_ERROR("Unexpected BdAddr. Closing control connection");
    p_ctrl = zivo_sv_hl_ctrl_con_get_by_app_hdl(p_dev, p->app_handle);
    if (p_dev != NULL && p_ctrl == NULL)
      APPL_TRACE_ERROR("Unexpected control psm. Closing control connection");
    // The two requests identify their data connection differently: a reconnect names an existing
    // MDL id, while an open names the peer's MDEP id.
    if (p_ctrl != NULL)
      p_data = reconnecting ? zivo_sv_hl_data_con_get_by_mdl_id(
                                  p_ctrl, zivo_sv_hl_cb.request.reconnect.mdl_id)
                            : zivo_sv_hl_data_con_get_by_peer_mdep_id(
                                  p_ctrl, zivo_sv_hl_cb.request.open.peer_mdep_id);
    if (p_ctrl != NULL && p_data == NULL)
      APPL_TRACE_ERROR("Unexpected data peer MDEP. Closing control connection");
  }
  if (p_data != NULL && bta_status == BTA_HL_STATUS_OK) {
    // These three assignments prepare for the data channel's confirm: zivo_sv_hl_dch_open_cfm
    // finds the control connection by its MCL handle and then the data connection by its OPENING
    // state. Without them it would treat the new channel as a stray one and close it.
    p_ctrl->state = ZIVO_SV_HL_CTRL_CON_STATE_OPENED;
    p_ctrl->mcl_handle = p->mcl_handle;
    p_data->state = ZIVO_SV_HL_DATA_CON_STATE_OPENING;
    tBTA_STATUS posted;
    if (!reconnecting) {
      const tZIVO_HL_OPEN *r = &zivo_sv_hl_cb.request.open;
      zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_DATA_OPENING;
      p_data->local_mdep_id = r->local_mdep_id;
      tBTA_HL_DCH_OPEN_PARAM param = {r->ctrl_psm, r->local_mdep_id, r->peer_mdep_id,
                                      r->channel_cfg, r->sec_mask};
      posted = BTA_HlDchOpen(p->mcl_handle, &param);
    } else {
      const tZIVO_HL_RECONNECT *r = &zivo_sv_hl_cb.request.reconnect;
      zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_DATA_RECONNECTING;
      // The reconnect request gives no local MDEP id, so none is recorded until the reconnect's
      // confirm reports it.
      p_data->local_mdep_id = ZIVO_HL_MDEP_ID_NONE;
      tBTA_HL_DCH_RECONNECT_PARAM param = {r->ctrl_psm, r->mdl_id};
      posted = BTA_HlDchReconnect(p->mcl_handle, &param);
    }
    // No event yet: the client hears the result when the data channel's confirm arrives, and the
    // module state stays busy until then.
    if (posted == BTA_SUCCESS)
      return;
    /* No buffer carried the data channel's request, so nothing else will answer the client:
     * it hears 206 now and the module takes requests again. The control channel stays open
     * for its next request on that device. */
    APPL_TRACE_ERROR("zivo_sv_hl: the data channel request could not be posted");
    zivo_sv_hl_data_con_free(p_ctrl, p_data);
    zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_IDLE;
    tZIVO_HL_OPEN_MSG m;
    zivo_sv_hl_fill_open_msg(&m, ZIVO_HL_NO_RESOURCES, p->bd_addr, p->app_handle);
    zivo_sv_hl_send_evt(reconnecting ? ZIVO_HL_MSGID_RECONNECT_EVT : ZIVO_HL_MSGID_OPEN_EVT, &m,
                        sizeof(m));
    return;
  }
  tZIVO_STATUS status;
  // An OK status here means the channel did open but no data connection matched the request, so it
  // must be closed and the client told of a failure. With any other status there is no channel to
  // close.
  if (bta_status == BTA_HL_STATUS_OK) {
    APPL_TRACE_ERROR("Resources not found. Closing control connection");
    zivo_sv_hl_close_stray_cch(p->mcl_handle);
    status = ZIVO_HL_FAIL;
  } else {
    status = zivo_sv_hl_convert_bta2zivo_status(bta_status);
  }
  zivo_sv_hl_release(p_dev, p_ctrl, p_data);
  zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_IDLE;
  if (s == ZIVO_SV_HL_STATE_CTRL_OPENING || reconnecting) {
    tZIVO_HL_OPEN_MSG m;
    zivo_sv_hl_fill_open_msg(&m, status, p->bd_addr, p->app_handle);
    zivo_sv_hl_send_evt(reconnecting ? ZIVO_HL_MSGID_RECONNECT_EVT : ZIVO_HL_MSGID_OPEN_EVT, &m,
                        sizeof(m));
  }
}

/* Releases a control connection found by its MCL handle, data connections first. */
static BOOLEAN zivo_sv_hl_cch_gone(tBTA_HL_MCL_HANDLE mcl_handle) {
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_mcl(mcl_handle, &p_dev);
  // Done before the record is checked, because a refusal can be owed on a channel without one:
  // zivo_sv_hl_dch_create_ind also refuses when it finds no control connection.
  zivo_sv_hl_refusal_ended(mcl_handle);
  if (p_ctrl == NULL) {
    /* A stray channel ended: a close kept for it is not wanted, and by its next try the handle
     * may name the next channel, which has no record until its open is heard. */
    zivo_sv_post_drop(zivo_sv_hl_post_stray_cch_close, (void *)(uintptr_t)mcl_handle);
    return FALSE;
  }
  zivo_sv_hl_ctrl_con_ended(p_ctrl);
  /* The channel is gone: so are the data connections on it. */
  for (auto *d : p_ctrl->p_data_con)
    if (d != NULL)
      zivo_sv_hl_data_con_free(p_ctrl, d);
  if (p_ctrl->state == ZIVO_SV_HL_CTRL_CON_STATE_MDL_DELETING)
    p_ctrl->state = ZIVO_SV_HL_CTRL_CON_STATE_OPENED;
  zivo_sv_hl_ctrl_con_free(p_dev, p_ctrl);
  zivo_sv_hl_dev_con_free(p_dev);
  return TRUE;
}

/* 4: the peer closed the control channel. */
static void zivo_sv_hl_cch_close_ind(const tBTA_HL_CCH_CLOSE_IND *p) {
  // A recorded channel is fully handled by the release. What follows is for a close whose handle
  // matches no record, which can happen during an open because the record gets its handle only
  // from a successful open confirm.
  if (zivo_sv_hl_cch_gone(p->mcl_handle))
    return;
  if (zivo_sv_hl_cb.state != ZIVO_SV_HL_STATE_CTRL_OPENING)
    return;
  APPL_TRACE_ERROR("bta_sv_hl_cch_close_ind_evt_hdlr BTA Error");
  APPL_TRACE_ERROR("BTA_HL_CCH_CLOSE_IND_EVT received instead of BTA_HL_CCH_OPEN_CFM with error");
  APPL_TRACE_ERROR("The following code is a workaround");
  // As the handle leads to no record, the records are found from the pending open request instead:
  // its device address and peer MDEP id, together with the application handle of the event.
  const tZIVO_HL_OPEN *r = &zivo_sv_hl_cb.request.open;
  tZIVO_SV_HL_DEV_CON *p_dev = zivo_sv_hl_dev_con_get_by_bdaddr(r->bd_addr);
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_app_hdl(p_dev, p->app_handle);
  tZIVO_SV_HL_DATA_CON *p_data = zivo_sv_hl_data_con_get_by_peer_mdep_id(p_ctrl, r->peer_mdep_id);
  if (p_data != NULL) {
    // This close takes the place of the failed open confirm, so it does the same work: the module
    // goes idle, the records are released and the client gets an open event with a failure status.
    zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_IDLE;
    tZIVO_HL_OPEN_MSG m;
    zivo_sv_hl_fill_open_msg(&m, ZIVO_HL_BTA_STATUS_BASE + BTA_HL_STATUS_FAIL, r->bd_addr,
                             p->app_handle);
    zivo_sv_hl_release(p_dev, p_ctrl, p_data);
    zivo_sv_hl_send_evt(ZIVO_HL_MSGID_OPEN_EVT, &m, sizeof(m));
    return;
  }
  // With no data connection to fail, only a control connection that has not reached OPENED is
  // released. An opened one belongs to a live channel and stays.
  if (p_ctrl != NULL && p_ctrl->state != ZIVO_SV_HL_CTRL_CON_STATE_OPENED)
    zivo_sv_hl_release(p_dev, p_ctrl, NULL);
}

/* 6: the peer asks to create a data channel. */
static void zivo_sv_hl_dch_create_ind(const tBTA_HL_DCH_CREATE_IND *p) {
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_mcl(p->mcl_handle, &p_dev);
  // p_data is NULL both when the control channel has no record and when the control connection has
  // no room for another data connection. The peer gets a refusal in both cases.
  tZIVO_SV_HL_DATA_CON *p_data =
      p_ctrl != NULL ? zivo_sv_hl_data_con_alloc(p_ctrl, ZIVO_HL_MDEP_ID_NONE) : NULL;
  if (p_data == NULL) {
    APPL_TRACE_ERROR("No ressources found");
    tBTA_HL_DCH_CREATE_RSP_PARAM rsp = {p->local_mdep_id, p->mdl_id, 1, 0};
    zivo_sv_hl_refuse_create(p->mcl_handle, &rsp);
    return;
  }
  // The MDL id is stored now because the later open indication looks up this data connection by
  // it.
  p_data->mdl_id = p->mdl_id;
  p_data->local_mdep_id = p->local_mdep_id;
  tZIVO_HL_OPEN_REQ_MSG m;
  memset(&m, 0, sizeof(m));
  bdcpy(m.bd_addr, p_dev->bd_addr);
  m.app_handle = p->app_handle;
  m.local_mdep_id = p->local_mdep_id;
  m.channel_cfg = p->cfg;
  m.mcl_handle = ZIVO_SV_HL_CLIENT_HDL(p->mcl_handle);
  m.mdl_id = p->mdl_id;
  // Nothing is answered to the peer here: the decision is the client's, and this event gives it
  // the MCL handle and MDL id that identify the request.
  zivo_sv_hl_send_evt(ZIVO_HL_MSGID_OPEN_REQ_EVT, &m, sizeof(m));
}

/* 7: the data channel the client accepted is open. */
static void zivo_sv_hl_dch_open_ind(const tBTA_HL_DCH_OPEN_IND *p) {
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_mcl(p->mcl_handle, &p_dev);
  // Only a connection still in set-up is looked for, so an MDL id that belongs to an already open
  // connection does not match.
  tZIVO_SV_HL_DATA_CON *p_data = zivo_sv_hl_data_con_get_setup_by_mdl_id(p_ctrl, p->mdl_id);
  tZIVO_HL_OPEN_MSG m;
  zivo_sv_hl_fill_open_msg(&m, ZIVO_SUCCESS, p_dev != NULL ? p_dev->bd_addr : NULL, p->app_handle);
  m.data_handle = ZIVO_SV_HL_CLIENT_HDL(p->mdl_handle);
  m.local_mdep_id = p->local_mdep_id;
  m.channel_mode = p->dch_mode;
  m.mtu = p->mtu;
  m.mcl_handle = ZIVO_SV_HL_CLIENT_HDL(p->mcl_handle);
  m.mdl_id = p->mdl_id;
  // The client is told even when no record matches, but with a failure status and no UIPC channel,
  // and the channel itself is closed by its handle.
  if (p_data == NULL) {
    APPL_TRACE_ERROR("Not able to find Data channel. Close it");
    zivo_sv_hl_close_stray_dch(p->mdl_handle);
    m.status = ZIVO_HL_FAIL;
  } else {
    p_data->mdl_handle = p->mdl_handle;
    p_data->channel_mode = p->dch_mode;
    p_data->mtu = p->mtu;
    p_data->state = ZIVO_SV_HL_DATA_CON_STATE_OPENED;
    m.uipc_channel = zivo_sv_hl_data_channel(p_data);
  }
  zivo_sv_hl_send_evt(ZIVO_HL_MSGID_OPEN_EVT, &m, sizeof(m));
}

/* Closes a control channel once no data connection is left on it. */
static void zivo_sv_hl_close_idle_cch(tZIVO_SV_HL_CTRL_CON *p_ctrl) {
  // Accepts NULL. The state test matters during an MDL delete: a control connection in
  // MDL_DELETING is left open here, and zivo_sv_hl_delete_cfm calls this again once it has set the
  // state back to OPENED.
  if (p_ctrl != NULL && !zivo_sv_hl_ctrl_con_has_data(p_ctrl) &&
      p_ctrl->state == ZIVO_SV_HL_CTRL_CON_STATE_OPENED)
    zivo_sv_hl_ctrl_con_close(p_ctrl);
}

/* After a failed open or reconnect: a control connection left without data connections is
 * closed and released with its device; one that still carries others stays. */
static void zivo_sv_hl_drop_idle_cch(tZIVO_SV_HL_DEV_CON *p_dev, tZIVO_SV_HL_CTRL_CON *p_ctrl) {
  if (p_ctrl == NULL || zivo_sv_hl_ctrl_con_has_data(p_ctrl))
    return;
  // The close comes first because it needs the record. Unlike zivo_sv_hl_close_idle_cch alone,
  // which leaves the record for the close confirm to release, this frees it at once, so that
  // confirm will find no record and change nothing more.
  zivo_sv_hl_close_idle_cch(p_ctrl);
  zivo_sv_hl_ctrl_con_free(p_dev, p_ctrl);
  zivo_sv_hl_dev_con_free(p_dev);
}

/* 8: the data channel of the client's open opened (or not). */
static void zivo_sv_hl_dch_open_cfm(const tBTA_HL_DCH_OPEN_CFM *p) {
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_mcl(p->mcl_handle, &p_dev);
  // The connection is found by its state and not by MDL id, because an open request's record gets
  // its MDL id only further down, from this very confirm.
  tZIVO_SV_HL_DATA_CON *p_data =
      zivo_sv_hl_data_con_get_by_state(p_ctrl, ZIVO_SV_HL_DATA_CON_STATE_OPENING);
  tZIVO_HL_OPEN_MSG m;
  zivo_sv_hl_fill_open_msg(&m, ZIVO_SUCCESS, NULL, p->app_handle);
  m.data_handle = ZIVO_SV_HL_CLIENT_HDL(p->mdl_handle);
  m.local_mdep_id = p->local_mdep_id;
  m.channel_mode = p->dch_mode;
  m.mtu = p->mtu;
  m.mcl_handle = ZIVO_SV_HL_CLIENT_HDL(p->mcl_handle);
  m.mdl_id = p->mdl_id;
  if (p_data == NULL) {
    m.status = ZIVO_HL_FAIL;
    // A channel that opened without a record is closed by handle. If the open failed there is
    // nothing to close, and the client just gets the failure.
    if (p->status == BTA_HL_STATUS_OK)
      zivo_sv_hl_close_stray_dch(p->mdl_handle);
  } else {
    // The address is copied before the failure branch, which may free the device record it comes
    // from.
    bdcpy(m.bd_addr, p_dev->bd_addr);
    if (p->status == BTA_HL_STATUS_OK) {
      p_data->state = ZIVO_SV_HL_DATA_CON_STATE_OPENED;
      p_data->local_mdep_id = p->local_mdep_id;
      p_data->mdl_handle = p->mdl_handle;
      p_data->mdl_id = p->mdl_id;
      p_data->channel_mode = p->dch_mode;
      p_data->mtu = p->mtu;
      m.uipc_channel = zivo_sv_hl_data_channel(p_data);
    } else {
      m.status = zivo_sv_hl_convert_bta2zivo_status(p->status);
      // The data connection goes first: zivo_sv_hl_drop_idle_cch leaves a control connection alone
      // while it still has data connections.
      zivo_sv_hl_data_con_free(p_ctrl, p_data);
      zivo_sv_hl_drop_idle_cch(p_dev, p_ctrl);
    }
  }
  // Every outcome ends the operation, with or without a record, so the module takes new requests
  // again before the client hears the result.
  zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_IDLE;
  zivo_sv_hl_send_evt(ZIVO_HL_MSGID_OPEN_EVT, &m, sizeof(m));
}

/* 9 and 10: a data channel closed. */
static void zivo_sv_hl_dch_closed(tBTA_HL_MDL_HANDLE mdl_handle, tZIVO_STATUS status,
                                  BOOLEAN intentional) {
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = NULL;
  tZIVO_SV_HL_DATA_CON *p_data = zivo_sv_hl_data_search_for_mdl_hdl(mdl_handle, &p_dev, &p_ctrl);
  if (p_data == NULL) {
    /* A stray channel ended: a close kept for it is not wanted, and by its next try the handle
     * may name the next channel, which has no record until its open is heard. */
    zivo_sv_post_drop(zivo_sv_hl_post_stray_dch_close, (void *)(uintptr_t)mdl_handle);
    APPL_TRACE_ERROR("Data connection elements not correctly retrieved");
    return;
  }
  // The message is filled completely before anything is freed, since the address and the UIPC
  // channel come from the records released below.
  tZIVO_HL_CLOSE_MSG m;
  memset(&m, 0, sizeof(m));
  m.status = status;
  bdcpy(m.bd_addr, p_dev->bd_addr);
  m.data_handle = ZIVO_SV_HL_CLIENT_HDL(mdl_handle);
  m.uipc_channel = zivo_sv_hl_data_channel(p_data);
  m.intentional = intentional;
  zivo_sv_hl_data_con_free(p_ctrl, p_data);
  // Runs after the free so that the closed connection no longer counts. With two data channels on
  // one control channel, the first close leaves the control channel up and the second one closes
  // it.
  zivo_sv_hl_close_idle_cch(p_ctrl);
  zivo_sv_hl_send_evt(ZIVO_HL_MSGID_CLOSE_EVT, &m, sizeof(m));
}

// Copies what the confirm reports, for a success and a failure alike. The record's MCL handle is
// preferred over the event's when there is a record. The UIPC channel is not touched, so it stays
// "none" until the caller knows that the reconnect succeeded.
static void zivo_sv_hl_fill_reconnect(tZIVO_HL_OPEN_MSG *m, const tBTA_HL_DCH_OPEN_CFM *p,
                                      const tZIVO_SV_HL_CTRL_CON *p_ctrl) {
  m->data_handle = ZIVO_SV_HL_CLIENT_HDL(p->mdl_handle);
  m->local_mdep_id = p->local_mdep_id;
  m->channel_mode = p->dch_mode;
  m->mtu = p->mtu;
  m->mcl_handle = ZIVO_SV_HL_CLIENT_HDL(p_ctrl != NULL ? p_ctrl->mcl_handle : p->mcl_handle);
  m->mdl_id = p->mdl_id;
}

/* 11: the peer reconnected a data channel. */
static void zivo_sv_hl_dch_reconnect_ind(const tBTA_HL_DCH_OPEN_IND *p) {
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_mcl(p->mcl_handle, &p_dev);
  if (p_ctrl == NULL)
    APPL_TRACE_ERROR("BTA_HL_DCH_RECONNECT_IND_EVT Cannot find Ctrl and Dev Connections");
  tZIVO_SV_HL_DATA_CON *p_data =
      p_ctrl != NULL ? zivo_sv_hl_data_con_alloc(p_ctrl, ZIVO_HL_MDEP_ID_NONE) : NULL;
  // Both causes, no control connection and no free data connection, end the same way: the channel
  // is already up, so it is closed by handle, and the client hears nothing of it.
  if (p_data == NULL) {
    if (p_ctrl != NULL)
      APPL_TRACE_ERROR("BTA_HL_DCH_RECONNECT_IND_EVT Cannot alloc Data Connection");
    APPL_TRACE_ERROR("Closing Data Connection");
    zivo_sv_hl_close_stray_dch(p->mdl_handle);
    return;
  }
  // A peer's reconnect goes straight to OPENED, without the request event and the client's
  // acceptance that a newly created channel goes through.
  p_data->state = ZIVO_SV_HL_DATA_CON_STATE_OPENED;
  p_data->mdl_handle = p->mdl_handle;
  p_data->channel_mode = p->dch_mode;
  p_data->local_mdep_id = p->local_mdep_id;
  p_data->mdl_id = p->mdl_id;
  p_data->mtu = p->mtu;
  tZIVO_HL_OPEN_MSG m;
  zivo_sv_hl_fill_open_msg(&m, ZIVO_SUCCESS, p_dev->bd_addr, p->app_handle);
  m.data_handle = ZIVO_SV_HL_CLIENT_HDL(p->mdl_handle);
  m.local_mdep_id = p->local_mdep_id;
  m.channel_mode = p->dch_mode;
  m.uipc_channel = zivo_sv_hl_data_channel(p_data);
  m.mtu = p->mtu;
  m.mcl_handle = ZIVO_SV_HL_CLIENT_HDL(p_ctrl->mcl_handle);
  m.mdl_id = p->mdl_id;
  zivo_sv_hl_send_evt(ZIVO_HL_MSGID_RECONNECT_EVT, &m, sizeof(m));
}

/* 12: the data channel of the client's reconnect reopened (or not). */
static void zivo_sv_hl_dch_reconnect_cfm(const tBTA_HL_DCH_OPEN_CFM *p) {
  // Set first so that each way out leaves the module idle. The stored request is still read below,
  // which works because changing the state does not clear it.
  zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_IDLE;
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_mcl(p->mcl_handle, &p_dev);
  /* The connection of the client's request: a refused reconnect reports no MDL id. */
  tZIVO_SV_HL_DATA_CON *p_data =
      zivo_sv_hl_data_con_get_setup_by_mdl_id(p_ctrl, zivo_sv_hl_cb.request.reconnect.mdl_id);
  tZIVO_HL_OPEN_MSG m;
  zivo_sv_hl_fill_open_msg(&m, ZIVO_SUCCESS, p_ctrl != NULL ? p_dev->bd_addr : NULL, p->app_handle);
  zivo_sv_hl_fill_reconnect(&m, p, p_ctrl);
  // The record is filled before the status is looked at. If the reconnect failed, it is freed
  // again below, so these values last only when the status is OK.
  if (p_data != NULL) {
    p_data->state = ZIVO_SV_HL_DATA_CON_STATE_OPENED;
    p_data->mdl_handle = p->mdl_handle;
    p_data->channel_mode = p->dch_mode;
    p_data->local_mdep_id = p->local_mdep_id;
    p_data->mdep_role = 0xFF;
    p_data->mdl_id = zivo_sv_hl_cb.request.reconnect.mdl_id;
    p_data->mtu = p->mtu;
  }
  if (p_data != NULL && p->status == BTA_HL_STATUS_OK) {
    m.uipc_channel = zivo_sv_hl_data_channel(p_data);
    zivo_sv_hl_send_evt(ZIVO_HL_MSGID_RECONNECT_EVT, &m, sizeof(m));
    return;
  }
  if (p_ctrl == NULL)
    APPL_TRACE_ERROR("Cannot find Ctrl and Dev Connections");
  else if (p_data == NULL)
    APPL_TRACE_ERROR("Cannot find Data Connection");
  // Two failures meet here: the stack's own, which is converted, and an OK reconnect with no
  // matching record, which would otherwise be reported as a success.
  m.status = p->status != BTA_HL_STATUS_OK ? zivo_sv_hl_convert_bta2zivo_status(p->status)
                                           : (tZIVO_STATUS)ZIVO_HL_FAIL;
  APPL_TRACE_ERROR("Closing Data Connection");
  /* Released like a failed open: the control channel goes too when nothing else uses it. */
  if (p_data != NULL)
    zivo_sv_hl_data_con_free(p_ctrl, p_data);
  // Must come after the data connection is freed. That record holds this MDL handle, and
  // zivo_sv_hl_post_stray_dch_close posts nothing for a handle that a record still holds, so the
  // other order would leave the channel open.
  zivo_sv_hl_close_stray_dch(p->mdl_handle);
  zivo_sv_hl_drop_idle_cch(p_dev, p_ctrl);
  zivo_sv_hl_send_evt(ZIVO_HL_MSGID_RECONNECT_EVT, &m, sizeof(m));
}

/* 13: the peer aborted the data channel in set-up on a control channel. The open it belonged
 * to fails: the client's own open or reconnect ends the module's operation, and a peer's
 * create the client accepted ends with the open event it waits for. */
static void zivo_sv_hl_dch_abort_ind(const tBTA_HL_MCL_IND *p) {
  // Done before the lookup, because an abort can concern a request that was refused and so never
  // got a data connection.
  zivo_sv_hl_refusal_ended(p->mcl_handle);
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_mcl(p->mcl_handle, &p_dev);
  tZIVO_SV_HL_DATA_CON *p_data =
      zivo_sv_hl_data_con_get_by_state(p_ctrl, ZIVO_SV_HL_DATA_CON_STATE_OPENING);
  if (p_data == NULL) {
    APPL_TRACE_ERROR("BTA_HL_DCH_ABORT_IND_EVT: no data connection in set-up");
    return;
  }
  tZIVO_SV_HL_STATE s = zivo_sv_hl_cb.state;
  BOOLEAN reconnecting = s == ZIVO_SV_HL_STATE_DATA_RECONNECTING;
  /* The request's device and application: open and reconnect keep them at the same place. */
  const tZIVO_HL_OPEN *r = &zivo_sv_hl_cb.request.open;
  // The abort belongs to the client's operation only if application and device match the pending
  // request. If the client is opening towards device A and device B aborts its own create, `own`
  // is FALSE and the module stays in DATA_OPENING for A.
  BOOLEAN own = (s == ZIVO_SV_HL_STATE_DATA_OPENING || reconnecting) &&
                r->app_handle == p->app_handle && bdcmp(r->bd_addr, p_dev->bd_addr) == 0;
  tZIVO_HL_OPEN_MSG m;
  zivo_sv_hl_fill_open_msg(&m, zivo_sv_hl_convert_bta2zivo_status(BTA_HL_STATUS_ABORTED),
                           p_dev->bd_addr, p->app_handle);
  m.mcl_handle = ZIVO_SV_HL_CLIENT_HDL(p->mcl_handle);
  // Read before the free on the next line, which ends the record.
  m.mdl_id = p_data->mdl_id;
  zivo_sv_hl_data_con_free(p_ctrl, p_data);
  // For the client's own operation the module goes idle and the control connection's records are
  // released at once if it is unused. For a peer's create the idle channel is only asked to close,
  // and its record waits for the close to be reported.
  if (own) {
    zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_IDLE;
    zivo_sv_hl_drop_idle_cch(p_dev, p_ctrl);
  } else {
    zivo_sv_hl_close_idle_cch(p_ctrl);
  }
  // An abort of the peer's create during a client's reconnect is still reported as an open event;
  // only the reconnect's own abort uses the reconnect event.
  zivo_sv_hl_send_evt(reconnecting && own ? ZIVO_HL_MSGID_RECONNECT_EVT : ZIVO_HL_MSGID_OPEN_EVT,
                      &m, sizeof(m));
}

/* 16: the client's delete is done. */
static void zivo_sv_hl_delete_cfm(const tBTA_HL_DELETE_MDL_CFM *p) {
  // A state mismatch is only logged; the confirm is processed and passed to the client all the
  // same.
  if (zivo_sv_hl_cb.state != ZIVO_SV_HL_STATE_MDL_DELETING)
    APPL_TRACE_ERROR("HL State was not in MDL_DELETING state (%d)", zivo_sv_hl_cb.state);
  zivo_sv_hl_cb.state = ZIVO_SV_HL_STATE_IDLE;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = zivo_sv_hl_ctrl_con_get_by_mcl(p->mcl_handle, NULL);
  if (p_ctrl != NULL) {
    if (p_ctrl->state != ZIVO_SV_HL_CTRL_CON_STATE_MDL_DELETING)
      APPL_TRACE_ERROR("Ctrl State was not in MDL_DELETING state (%d)", p_ctrl->state);
    // The state has to be OPENED before the idle check, which skips any other state. If the last
    // data channel closed while the delete was running, the control channel was kept for it, and
    // this is where it gets closed.
    p_ctrl->state = ZIVO_SV_HL_CTRL_CON_STATE_OPENED;
    zivo_sv_hl_close_idle_cch(p_ctrl);
  }
  tZIVO_HL_DELETE_MDL_MSG m;
  memset(&m, 0, sizeof(m));
  m.status = zivo_sv_hl_convert_bta2zivo_status(p->status);
  m.app_handle = p->app_handle;
  m.mcl_handle = ZIVO_SV_HL_CLIENT_HDL(p->mcl_handle);
  m.mdl_id = p->mdl_id;
  zivo_sv_hl_send_evt(ZIVO_HL_MSGID_DELETE_MDL_EVT, &m, sizeof(m));
}

/* 21: a peer's health records, one application event and its endpoints each. */
static void zivo_sv_hl_sdp_query_cfm(const tZIVO_HL_SDP_QUERY_CFM *p) {
  // One message is reused for all records, so whatever a record does not overwrite would carry
  // over from the one before. The address is set once and holds for each event.
  tZIVO_HL_MSGID_SDP_QUERY_APP_EVT app;
  memset(&app, 0, sizeof(app));
  bdcpy(app.bd_addr, p->bd_addr);
  // A failed query produces a single event with the status and the address; its record count stays
  // 0 and no endpoint events follow.
  if (p->status != BTA_HL_STATUS_OK) {
    APPL_TRACE_ERROR("HL SDP Query Error: Send message to application");
    app.status = zivo_sv_hl_convert_bta2zivo_status(p->status);
    zivo_sv_hl_send_evt(ZIVO_HL_MSGID_SDP_QUERY_APP_EVT, &app, sizeof(app));
    return;
  }
  // The count comes from the query result, so it is cut to the size of the array it indexes. The
  // same is done below for each record's endpoint count.
  UINT8 num_recs = p->sdp.num_recs > BTA_HL_NUM_SDP_RECS ? BTA_HL_NUM_SDP_RECS : p->sdp.num_recs;
  for (UINT8 r = 0; r < num_recs; r++) {
    const tBTA_HL_SDP_REC *rec = &p->sdp.sdp_rec[r];
    tZIVO_HL_MDEP_CFG_REG mdeps[ZIVO_HL_NUM_SDP_MDEPS];
    memset(mdeps, 0, sizeof(mdeps));
    UINT8 num_mdeps = 0;
    UINT8 n = rec->num_mdeps > BTA_HL_NUM_SDP_MDEPS ? BTA_HL_NUM_SDP_MDEPS : rec->num_mdeps;
    for (UINT8 i = 0; i < n; i++) {
      const tBTA_HL_SDP_MDEP_CFG *e = &rec->mdep_cfg[i];
      tZIVO_HL_MDEP_CFG_REG *ep = NULL;
      // The record lists one entry per data type, so an endpoint with several types appears
      // several times. Entries with the same id and role are merged: (id 1, type A), (id 1, type
      // B), (id 2, type C), all of one role, become two endpoints, the first with two data types.
      for (UINT8 k = 0; k < num_mdeps && ep == NULL; k++)
        if (mdeps[k].mdep_id == e->mdep_id && mdeps[k].mdep_role == e->mdep_role)
          ep = &mdeps[k];
      if (ep == NULL) {
        if (num_mdeps == ZIVO_HL_NUM_SDP_MDEPS) {
          APPL_TRACE_ERROR("No free MDEP entry to save mdep_id:%d", e->mdep_id);
          // Goes on instead of stopping, because a later entry may still add a data type to an
          // endpoint already in the table.
          continue;
        }
        ep = &mdeps[num_mdeps++];
        ep->mdep_id = e->mdep_id;
        ep->mdep_role = e->mdep_role;
      }
      // Data types beyond the table's size are left out without a log; the endpoint keeps those it
      // has.
      if (ep->num_of_mdep_data_types >= ZIVO_HL_NUM_DATA_TYPES)
        continue;
      tZIVO_HL_MDEP_DATA_TYPE_CFG *dt = &ep->data_cfg[ep->num_of_mdep_data_types++];
      dt->data_type = e->data_type;
      // strnlen stops at the limit even if the text has no terminator, and the terminator is added
      // by hand below. The destination must therefore hold ZIVO_HL_MDEP_DESC_LEN + 1 bytes.
      size_t len = strnlen(e->mdep_desp, ZIVO_HL_MDEP_DESC_LEN);
      memcpy(dt->desc, e->mdep_desp, len);
      dt->desc[len] = 0;
    }
    app.num_records = num_recs;
    app.rec_index = r;
    app.ctrl_psm = rec->ctrl_psm;
    app.mcap_sup_features = rec->mcap_sup_proc;
    app.num_mdeps = num_mdeps;
    size_t l = strnlen(rec->srv_name, ZIVO_HL_NAME_LEN);
    // Cleared for each record because the message is reused: after "Thermometer", copying only the
    // five letters of "Scale" would leave "Scaleometer". The zeros also terminate the copied text.
    memset(app.service_name, 0, sizeof(app.service_name));
    memcpy(app.service_name, rec->srv_name, l);
    // This length is bounded by the source array and not by a constant of the client's message, so
    // app.service_desc must be at least as large as rec->srv_desp.
    l = strnlen(rec->srv_desp, sizeof(rec->srv_desp) - 1);
    memset(app.service_desc, 0, sizeof(app.service_desc));
    memcpy(app.service_desc, rec->srv_desp, l);
    l = strnlen(rec->provider_name, ZIVO_HL_NAME_LEN);
    memset(app.provider_name, 0, sizeof(app.provider_name));
    memcpy(app.provider_name, rec->provider_name, l);
    // The application event goes out before its endpoints: num_mdeps tells the client how many
    // endpoint events follow, and rec_index and mdep_index tie each of them to its record.
    zivo_sv_hl_send_evt(ZIVO_HL_MSGID_SDP_QUERY_APP_EVT, &app, sizeof(app));
    for (UINT8 k = 0; k < num_mdeps; k++) {
      tZIVO_HL_MSGID_SDP_QUERY_APP_MDEP_EVT me;
      memset(&me, 0, sizeof(me));
      me.rec_index = r;
      me.mdep_index = k;
      me.mdep_cfg = mdeps[k];
      zivo_sv_hl_send_evt(ZIVO_HL_MSGID_SDP_QUERY_APP_MDEP_EVT, &me, sizeof(me));
    }
  }
}

static void zivo_sv_hl_bta_evt(UINT16 event, const void *p_data, UINT16 length) {
  if (event == ZIVO_SV_HL_CTRL_ENABLE_CFM_EVT || event == ZIVO_SV_HL_CTRL_DISABLE_CFM_EVT) {
    // These two events carry just a status byte, not a tBTA_HL, so they are handled before the
    // size check that the other events must pass.
    if (length < 1)
      return;
    tBTA_HL_STATUS s = *(const UINT8 *)p_data;
    tZIVO_STATUS st = zivo_sv_hl_convert_bta2zivo_status(s);
    tZIVO_SV_OWNER *p_owner = &zivo_sv_hl_cb.owner;
    if (event == ZIVO_SV_HL_CTRL_ENABLE_CFM_EVT) {
      APPL_TRACE_DEBUG("ZIVO_HL_CTRL_ENABLE_CFM_EVT");
      /* Only the answer to the session's one enable counts. */
      tZIVO_CONN_ID conn;
      if (!zivo_sv_owner_enabled(p_owner, &conn))
        return;
      UINT8 b[2] = {(UINT8)st, (UINT8)(st >> 8)};
      zivo_sv_send_control_data_to_conn(
          conn, (tZIVO_MSG_ID)(ZIVO_HL_MSGID_ENABLE_CMD | ZIVO_MSGID_REPLY), b, sizeof(b));
      // Only a confirmed enable sets the flag; a failed one ends the owner's session and resets
      // the module. The reply has already been sent to the connection by then.
      if (s == BTA_HL_STATUS_OK) {
        zivo_sv_hl_cb.enable = TRUE;
      } else {
        /* Nothing was enabled: there is nothing to disable either. */
        zivo_sv_owner_ended(p_owner);
        zivo_sv_hl_reset();
      }
      return;
    }
    APPL_TRACE_DEBUG("ZIVO_HL_CTRL_DISABLE_CFM_EVT");
    /* The end of a session being released (the owner's disable, or the module's when its
     * owner left); the service disabled under a held session changes nothing. */
    if (!zivo_sv_owner_in_session(p_owner) || !zivo_sv_owner_releasing(p_owner))
      return;
    // Only a client that asked for the disable gets a reply. It is sent before the session is
    // ended below, because it is addressed to the session's owner.
    if (zivo_sv_hl_cb.disable_pending)
      zivo_sv_hl_send_status_reply(ZIVO_HL_MSGID_DISABLE_CMD, st);
    zivo_sv_owner_ended(p_owner);
    zivo_sv_hl_reset();
    return;
  }
  /* What comes before the session's enable is confirmed is the last session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_hl_cb.owner)) {
    APPL_TRACE_DEBUG("zivo_sv_hl_bta_evt: e=%d of no session", event);
    return;
  }
  // This event has a payload type of its own, so it gets its own length check and must be taken
  // out before the data is read as a tBTA_HL.
  if (event == BTA_HL_SDP_QUERY_CFM_EVT) {
    if (length >= sizeof(tZIVO_HL_SDP_QUERY_CFM))
      zivo_sv_hl_sdp_query_cfm((const tZIVO_HL_SDP_QUERY_CFM *)p_data);
    return;
  }
  // A full tBTA_HL is required whichever event it is, since the whole structure is copied before
  // the switch picks a member. Anything shorter is dropped.
  if (length < sizeof(tBTA_HL))
    return;
  tBTA_HL d;
  memcpy(&d, p_data, sizeof(d));
  switch (event) {
    case BTA_HL_REGISTER_CFM_EVT:
      zivo_sv_hl_register_cfm(&d.reg_cfm);
      break;
    case BTA_HL_DEREGISTER_CFM_EVT:
      // The flag is cleared before the reply, so one command gets one reply. A confirm that no
      // command waits for frees the application's slot by its handle instead.
      if (zivo_sv_hl_cb.deregister_pending) {
        zivo_sv_hl_cb.deregister_pending = FALSE;
        zivo_sv_hl_send_status_reply(ZIVO_HL_MSGID_DEREGISTER_CMD,
                                     zivo_sv_hl_convert_bta2zivo_status(d.dereg_cfm.status));
      } else {
        zivo_sv_hl_app_free_by_hdl(d.dereg_cfm.app_handle);
      }
      break;
    case BTA_HL_CCH_OPEN_IND_EVT:
      zivo_sv_hl_cch_open_ind(&d.cch_open_ind);
      break;
    case BTA_HL_CCH_OPEN_CFM_EVT:
      zivo_sv_hl_cch_open_cfm(&d.cch_open_cfm);
      break;
    case BTA_HL_CCH_CLOSE_IND_EVT:
      zivo_sv_hl_cch_close_ind(&d.cch_close_ind);
      break;
    case BTA_HL_CCH_CLOSE_CFM_EVT:
      // The result is ignored: when no record matches the confirm, there is nothing further to do,
      // unlike for a close by the peer, which may stand for a failed open.
      zivo_sv_hl_cch_gone(d.cch_close_cfm.mcl_handle);
      break;
    case BTA_HL_DCH_CREATE_IND_EVT:
      zivo_sv_hl_dch_create_ind(&d.dch_create_ind);
      break;
    case BTA_HL_DCH_OPEN_IND_EVT:
      zivo_sv_hl_dch_open_ind(&d.dch_open_ind);
      break;
    case BTA_HL_DCH_OPEN_CFM_EVT:
      zivo_sv_hl_dch_open_cfm(&d.dch_open_cfm);
      break;
    case BTA_HL_DCH_CLOSE_IND_EVT:
      // A close by the peer is reported as a success, with the stack's own word on whether it was
      // intentional. The confirm below answers a close asked for on this side, so it carries the
      // stack's status and is marked intentional.
      zivo_sv_hl_dch_closed(d.dch_close_ind.mdl_handle, ZIVO_SUCCESS, d.dch_close_ind.intentional);
      break;
    case BTA_HL_DCH_CLOSE_CFM_EVT:
      zivo_sv_hl_dch_closed(d.dch_close_cfm.mdl_handle,
                            zivo_sv_hl_convert_bta2zivo_status(d.dch_close_cfm.status), TRUE);
      break;
    case BTA_HL_DCH_RECONNECT_IND_EVT:
      zivo_sv_hl_dch_reconnect_ind(&d.dch_reconnect_ind);
      break;
    case BTA_HL_DCH_RECONNECT_CFM_EVT:
      zivo_sv_hl_dch_reconnect_cfm(&d.dch_reconnect_cfm);
      break;
    case BTA_HL_DCH_ABORT_IND_EVT:
      zivo_sv_hl_dch_abort_ind(&d.dch_abort_ind);
      break;
    case BTA_HL_DCH_ABORT_CFM_EVT:
      APPL_TRACE_ERROR("BTA_HL_DCH_ABORT_CFM_EVT no handled");
      break;
    case BTA_HL_DCH_ECHO_TEST_CFM_EVT:
      APPL_TRACE_ERROR("BTA_HL_DCH_ECHO_TEST_CFM_EVT no handled");
      break;
    // The peer's delete is only passed on. The status keeps the zero from memset, and the module
    // state is left alone because no client command ends here.
    case BTA_HL_DELETE_MDL_IND_EVT: {
      tZIVO_HL_DELETE_MDL_MSG m;
      memset(&m, 0, sizeof(m));
      m.app_handle = d.delete_mdl_ind.app_handle;
      m.mcl_handle = ZIVO_SV_HL_CLIENT_HDL(d.delete_mdl_ind.mcl_handle);
      m.mdl_id = d.delete_mdl_ind.mdl_id;
      zivo_sv_hl_send_evt(ZIVO_HL_MSGID_DELETE_MDL_EVT, &m, sizeof(m));
      break;
    }
    case BTA_HL_DELETE_MDL_CFM_EVT:
      zivo_sv_hl_delete_cfm(&d.delete_mdl_cfm);
      break;
    case BTA_HL_DCH_SEND_DATA_CFM_EVT:
      bta_sv_hl_data_send_cfm_hdlr(&d.dch_send_data_cfm);
      break;
    case BTA_HL_DCH_RCV_DATA_IND_EVT:
      APPL_TRACE_DEBUG("BTA_HL_DCH_RCV_DATA_IND_EVT no need to handle");
      break;
    case BTA_HL_CONG_CHG_IND_EVT:
      APPL_TRACE_DEBUG("BTA_HL_CONG_CHG_IND_EVT no need to handle");
      break;
    case BTA_HL_SDP_INFO_IND_EVT:
      APPL_TRACE_DEBUG("zivo_sv_bta_hl_evt_hdlr BTA_HL_SDP_INFO_IND_EVT");
      break;
    default:
      APPL_TRACE_DEBUG("zivo_sv_bta_hl_evt_hdlr::Unknown event");
      break;
  }
}

void zivo_sv_bta_hl_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  if (p_data == NULL)
    return;
  // The lock is held for the whole event, so the handlers above may look up, change and free
  // records without locking themselves. Each new way out has to pass the unlock at the end.
  zivo_sv_hl_lock();
  zivo_sv_hl_display("zivo_sv_bta_hl_evt_hdlr start");
  zivo_sv_hl_bta_evt(event, p_data, length);
  zivo_sv_hl_display("zivo_sv_bta_hl_evt_hdlr end");
  zivo_sv_hl_unlock();
}

/* Call-out events 5 and 6: the stored configuration of a slot changed; the owner keeps it. */
static void zivo_sv_hl_co_save(UINT16 event, const UINT8 *p, UINT16 len) {
  // The two messages differ in size, so the minimum length depends on the event. It is checked
  // before the first byte is read.
  UINT16 need = event == ZIVO_SV_HL_CO_SAVE_MDL ? sizeof(tZIVO_SV_HL_CO_SAVE_MDL_MSG)
                                                : sizeof(tZIVO_SV_HL_CO_DELETE_MDL_MSG);
  if (len < need)
    return;
  // Both messages are read by their first two bytes, so app_id and mdl_index must stay the leading
  // fields of each.
  UINT8 app_id = p[0], mdl_index = p[1];
  // The range check has to come before the slot is looked at, because app_id indexes the
  // registration table there and again for the application handle.
  if (app_id >= ZIVO_HL_NUM_APPS) {
    APPL_TRACE_ERROR("zivo_sv_hl_bta_co_evt_hdlr bad app_id:%d", app_id);
    return;
  }
  if (!zivo_sv_hl_cb.registered[app_id].in_use) {
    APPL_TRACE_ERROR("zivo_sv_hl_bta_co_evt_hdlr app_id:%d not registered", app_id);
    return;
  }
  if (mdl_index >= ZIVO_HL_NUM_MDL_CFGS) {
    APPL_TRACE_ERROR("zivo_sv_hl_bta_co_evt_hdlr bad item_idx:%d", mdl_index);
    return;
  }
  tZIVO_HL_SAVE_MDL_MSG m;
  memset(&m, 0, sizeof(m));
  m.app_handle = zivo_sv_hl_cb.registered[app_id].app_handle;
  m.mdl_index = mdl_index;
  // For a delete, mdl_cfg keeps its zeros, so the owner receives the same event with an emptied
  // configuration for that index, `active` included.
  if (event == ZIVO_SV_HL_CO_SAVE_MDL) {
    tZIVO_SV_HL_CO_SAVE_MDL_MSG msg;
    memcpy(&msg, p, sizeof(msg));
    const tBTA_HL_MDL_CFG *c = &msg.mdf_cfg;
    m.mdl_cfg.time = c->time;
    m.mdl_cfg.mtu = c->mtu;
    m.mdl_cfg.mdl_id = c->mdl_id;
    m.mdl_cfg.local_mdep_id = c->local_mdep_id;
    m.mdl_cfg.local_mdep_role = c->local_mdep_role;
    m.mdl_cfg.active = c->active;
    m.mdl_cfg.dch_mode = c->dch_mode;
    m.mdl_cfg.fcs = c->fcs;
    bdcpy(m.mdl_cfg.peer_bd_addr, c->peer_bd_addr);
  }
  zivo_sv_hl_send_evt(ZIVO_HL_MSGID_SAVE_MDL_EVT, &m, sizeof(m));
}

void zivo_sv_hl_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  // The payload starts behind the forwarding header, and hdr.len is used as the length of that
  // payload alone; each case checks it before reading.
  const UINT8 *p = (const UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE;
  UINT16 len = p_msg->hdr.len;
  zivo_sv_hl_lock();
  switch (event) {
    case ZIVO_SV_HL_CO_PUT_RX_DATA:
      if (len >= sizeof(tZIVO_SV_HL_CO_PUT_RX_DATA_MSG)) {
        // The message is copied out of the byte buffer before its fields are used, so its
        // alignment there does not matter. Only the data pointer inside is copied, not the
        // received data it points to.
        tZIVO_SV_HL_CO_PUT_RX_DATA_MSG m;
        memcpy(&m, p, sizeof(m));
        zivo_sv_hl_co_put_rx_data(m.app_id, m.mdl_handle, m.data_size, m.p_data, m.evt);
      }
      break;
    case ZIVO_SV_HL_CO_SAVE_MDL:
    case ZIVO_SV_HL_CO_DELETE_MDL:
      zivo_sv_hl_co_save(event, p, len);
      break;
    case ZIVO_SV_HL_CO_GET_TX_DATA:
      APPL_TRACE_DEBUG("zivo_sv_hl_bta_co_evt_hdlr ZIVO_SV_HL_CO_GET_TX_DATA not anymore used");
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_hl_bta_co_evt_hdlr: Unknown Event (0x%02x)", event);
      break;
  }
  zivo_sv_hl_unlock();
}
