/* Server health module, tables: the registrations (one per health application) and the
 * devices, control connections, data connections and data-socket slots that mirror what is
 * open toward peers, with their allocation, release and lookups. Server task only, under the
 * module's lock. */
#include <string.h>

#include "bta/hl/bta_hl_api.h"
#include "include/bt_trace.h"
#include "server/hl/zivo_sv_hl.h"

/* ---- registrations ---- */

UINT8 zivo_sv_hl_app_alloc(void) {
  // The first free entry is taken, and just in_use and app_handle are written. The MDEP
  // configurations are stored by zivo_sv_hl_register_mdep_config_add while the entry is still
  // free, so clearing the entry here would lose them.
  for (UINT8 i = 0; i < ZIVO_HL_NUM_APPS; i++) {
    tZIVO_SV_HL_REGISTERED *p = &zivo_sv_hl_cb.registered[i];
    if (!p->in_use) {
      p->in_use = TRUE;
      // The service's handle is not known yet; zivo_sv_hl_app_update_app_hdl fills it in.
      p->app_handle = ZIVO_HL_APP_HANDLE_NONE;
      return i;
    }
  }
  APPL_TRACE_ERROR("zivo_sv_hl_app_alloc cannot allocate app");
  return ZIVO_HL_APP_NONE;
}

// Clears the whole entry, MDEP configurations included, so an application that registers again has
// to send them anew. Freeing an entry that is already free also returns success.
tZIVO_STATUS zivo_sv_hl_app_free_by_idx(UINT8 app_idx) {
  if (app_idx >= ZIVO_HL_NUM_APPS)
    return ZIVO_BAD_PARAM;
  memset(&zivo_sv_hl_cb.registered[app_idx], 0, sizeof(zivo_sv_hl_cb.registered[app_idx]));
  // The memset leaves 0 in this field, so the empty marker has to be written after it.
  zivo_sv_hl_cb.registered[app_idx].app_handle = ZIVO_HL_APP_HANDLE_NONE;
  return ZIVO_SUCCESS;
}

tZIVO_STATUS zivo_sv_hl_app_free_by_hdl(tBTA_HL_APP_HANDLE app_handle) {
  UINT8 idx = zivo_sv_hl_app_get_by_app_hdl(app_handle);
  if (idx == ZIVO_HL_APP_NONE) {
    APPL_TRACE_ERROR("zivo_sv_hl_app_free_by_hdl app_handle:%d not found", app_handle);
    return ZIVO_BAD_PARAM;
  }
  return zivo_sv_hl_app_free_by_idx(idx);
}

// Needs an entry that zivo_sv_hl_app_alloc has taken. From here on zivo_sv_hl_app_get_by_app_hdl
// finds the application by the service's handle.
tZIVO_STATUS zivo_sv_hl_app_update_app_hdl(UINT8 app_index, tBTA_HL_APP_HANDLE app_handle) {
  if (app_index >= ZIVO_HL_NUM_APPS || !zivo_sv_hl_cb.registered[app_index].in_use)
    return ZIVO_BAD_PARAM;
  zivo_sv_hl_cb.registered[app_index].app_handle = app_handle;
  return ZIVO_SUCCESS;
}

UINT8 zivo_sv_hl_app_get_by_app_hdl(tBTA_HL_APP_HANDLE app_handle) {
  for (UINT8 i = 0; i < ZIVO_HL_NUM_APPS; i++) {
    // An entry in use that still waits for its handle holds ZIVO_HL_APP_HANDLE_NONE, so asking for
    // that value finds the first such entry instead of reporting a miss.
    if (zivo_sv_hl_cb.registered[i].in_use && zivo_sv_hl_cb.registered[i].app_handle == app_handle)
      return i;
  }
  return ZIVO_HL_APP_NONE;
}

/* Copies a text field of the client's that need not be terminated: at most `len` characters,
 * always terminated in `dst` (len + 1 bytes). */
static void zivo_sv_hl_copy_name(char *dst, const char *src, size_t len) {
  // strnlen stops at len, so a field filled to its end is not read beyond it. With len 4 and
  // "ABCDEF", n is 4 and the terminator goes to dst[4], the fifth byte.
  size_t n = strnlen(src, len);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Completes a registration whose MDEP configurations were stored before it. They must sit in the
// entry that zivo_sv_hl_app_alloc picks, the lowest free one, and they cannot be added afterwards
// because an entry in use refuses them. *p_app_index is written on success alone.
tZIVO_STATUS zivo_sv_hl_register_add(const tZIVO_HL_MSGID_REGISTER_CMD_REQ *p_req,
                                     UINT8 *p_app_index) {
  // Checked before the allocation, so a refused request leaves the table unchanged.
  if (p_req->num_of_mdeps < 1 || p_req->num_of_mdeps > ZIVO_HL_NUM_MDEPS) {
    APPL_TRACE_ERROR("zivo_sv_hl_register_add bad MDEP number:%d", p_req->num_of_mdeps);
    return ZIVO_BAD_PARAM;
  }
  UINT8 idx = zivo_sv_hl_app_alloc();
  if (idx == ZIVO_HL_APP_NONE) {
    APPL_TRACE_ERROR("zivo_sv_hl_register_add no more memory");
    return ZIVO_HL_NO_RESOURCES;
  }
  tZIVO_SV_HL_REGISTERED *p = &zivo_sv_hl_cb.registered[idx];
  tZIVO_SV_HL_REG_CFG *c = &p->registered_cfg;
  c->sec_mask = p_req->sec_mask;
  zivo_sv_hl_copy_name(c->service_name, p_req->service_name, ZIVO_HL_NAME_LEN);
  zivo_sv_hl_copy_name(c->service_desc, p_req->service_desc, ZIVO_HL_DESC_LEN);
  zivo_sv_hl_copy_name(c->provider_name, p_req->provider_name, ZIVO_HL_NAME_LEN);
  c->advertize_source = p_req->advertize_source;
  c->num_of_mdeps = p_req->num_of_mdeps;
  // The length is that of the destination, so the request's array must be at least as large.
  memcpy(p->saved_mdl, p_req->saved_mdl, sizeof(p->saved_mdl));
  *p_app_index = idx;
  return ZIVO_SUCCESS;
}

// Stores one MDEP of an application that has not registered yet. Nothing marks the entry as
// reserved: the configurations go to the next registration that takes this index.
tZIVO_STATUS zivo_sv_hl_register_mdep_config_add(const tZIVO_HL_MSGID_MDEP_CFG_CMD_REQ *p_req,
                                                 UINT8 app_index) {
  if (app_index >= ZIVO_HL_NUM_APPS || zivo_sv_hl_cb.registered[app_index].in_use) {
    APPL_TRACE_ERROR("zivo_sv_hl_register_config_add app_index:%d already allocated", app_index);
    return ZIVO_BAD_PARAM;
  }
  if (p_req->mdep_index >= ZIVO_HL_NUM_MDEPS ||
      p_req->num_of_mdep_data_types >= ZIVO_HL_NUM_DATA_TYPES)
    return ZIVO_BAD_PARAM;
  // Sending the same mdep_index again overwrites the role, the count and as many data types as the
  // new count names; elements past that count keep their old content.
  tZIVO_HL_MDEP_CFG_REG *m = &zivo_sv_hl_cb.registered[app_index].mdep_cfg[p_req->mdep_index];
  m->mdep_role = p_req->mdep_role;
  m->num_of_mdep_data_types = p_req->num_of_mdep_data_types;
  for (UINT8 i = 0; i < p_req->num_of_mdep_data_types; i++) {
    m->data_cfg[i] = p_req->data_cfg[i];
    /* The description is always terminated. */
    m->data_cfg[i].desc[ZIVO_HL_MDEP_DESC_LEN] = 0;
  }
  return ZIVO_SUCCESS;
}

// Derives the device type from the roles of the configured MDEPs. in_use is not tested: a cleared
// entry has a count of 0, skips the loop and ends in the error at the bottom. *p_type is left
// alone on failure.
tZIVO_STATUS zivo_sv_hl_get_registered_dev_type(UINT8 app_index, tBTA_HL_DEVICE_TYPE *p_type) {
  if (app_index >= ZIVO_HL_NUM_APPS)
    return ZIVO_BAD_PARAM;
  tZIVO_SV_HL_REGISTERED *p = &zivo_sv_hl_cb.registered[app_index];
  BOOLEAN source = FALSE, sink = FALSE;
  UINT8 n = p->registered_cfg.num_of_mdeps;
  // The count runs from index 0: with num_of_mdeps 2, elements 0 and 1 are looked at and one
  // stored at index 2 or above is ignored.
  for (UINT8 i = 0; i < n && i < ZIVO_HL_NUM_MDEPS; i++) {
    UINT8 role = p->mdep_cfg[i].mdep_role;
    if (role == BTA_HL_MDEP_ROLE_SOURCE) {
      source = TRUE;
    } else if (role == BTA_HL_MDEP_ROLE_SINK) {
      sink = TRUE;
    } else {
      APPL_TRACE_ERROR("zivo_sv_hl_get_registered_dev_type bad mdep_role:%d in mped index:%d", role,
                       i);
      return ZIVO_BAD_PARAM;
    }
  }
  // The roles add up over the MDEPs: SOURCE and SINK give DUAL, while SOURCE and SOURCE stay
  // SOURCE.
  if (source && sink)
    *p_type = BTA_HL_DEVICE_TYPE_DUAL;
  else if (source)
    *p_type = BTA_HL_DEVICE_TYPE_SOURCE;
  else if (sink)
    *p_type = BTA_HL_DEVICE_TYPE_SINK;
  else {
    APPL_TRACE_ERROR(
        "zivo_sv_hl_get_registered_dev_type bad device type (neither Source nor sink)");
    return ZIVO_BAD_PARAM;
  }
  return ZIVO_SUCCESS;
}

/* ---- devices ---- */

tZIVO_SV_HL_DEV_CON *zivo_sv_hl_dev_con_alloc(const BD_ADDR bd_addr) {
  // No search is made for an entry that already holds this address, so a caller that may have one
  // asks zivo_sv_hl_dev_con_get_by_bdaddr first. A second entry for the same address would stay
  // hidden behind the first in that lookup.
  for (auto &d : zivo_sv_hl_cb.devices) {
    if (!d.in_use) {
      // This also empties p_ctrl_con; zivo_sv_hl_ctrl_con_alloc takes NULL there as a free slot.
      memset(&d, 0, sizeof(d));
      d.in_use = TRUE;
      bdcpy(d.bd_addr, bd_addr);
      return &d;
    }
  }
  APPL_TRACE_ERROR("zivo_sv_hl_dev_con_alloc no more CB to allocate");
  return NULL;
}

tZIVO_SV_HL_DEV_CON *zivo_sv_hl_dev_con_get_by_bdaddr(const BD_ADDR bd_addr) {
  for (auto &d : zivo_sv_hl_cb.devices)
    if (d.in_use && bdcmp(d.bd_addr, bd_addr) == 0)
      return &d;
  return NULL;
}

// Clears the device unless one of its control connections is still in use. A refusal is not
// reported to the caller, so the free can be asked for after each close and takes effect once
// nothing holds the device.
void zivo_sv_hl_dev_con_free(tZIVO_SV_HL_DEV_CON *p_dev) {
  if (p_dev == NULL) {
    APPL_TRACE_WARNING("zivo_sv_hl_dev_con_free NULL Dev");
    return;
  }
  for (int i = 0; i < ZIVO_HL_NUM_CTRL; i++) {
    tZIVO_SV_HL_CTRL_CON *c = p_dev->p_ctrl_con[i];
    // ALLOCATED does not hold the device; the states after it do. The comparison depends on the
    // order of the state values.
    if (c != NULL && c->state > ZIVO_SV_HL_CTRL_CON_STATE_ALLOCATED) {
      APPL_TRACE_DEBUG("zivo_sv_hl_dev_con_free CtrlIdx:%d State:%d is in use",
                       (int)(c - zivo_sv_hl_cb.ctrl_con), c->state);
      return;
    }
  }
  memset(p_dev, 0, sizeof(*p_dev));
}

/* ---- control connections ---- */

tZIVO_SV_HL_CTRL_CON *zivo_sv_hl_ctrl_con_alloc(tZIVO_SV_HL_DEV_CON *p_dev, UINT16 ctrl_psm,
                                                tBTA_HL_APP_HANDLE app_handle) {
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hl_ctrl_con_alloc NULL Dev");
    return NULL;
  }
  // The device's slot is looked for first and the pool record second. Nothing is written until
  // both are found, so a failure has nothing to undo.
  int slot = -1;
  for (int i = 0; i < ZIVO_HL_NUM_CTRL && slot < 0; i++)
    if (p_dev->p_ctrl_con[i] == NULL)
      slot = i;
  if (slot < 0) {
    APPL_TRACE_ERROR(
        "zivo_sv_hl_ctrl_con_alloc this device already contains :%d Control "
        "Connection",
        ZIVO_HL_NUM_CTRL);
    return NULL;
  }
  for (auto &c : zivo_sv_hl_cb.ctrl_con) {
    if (c.state == ZIVO_SV_HL_CTRL_CON_STATE_FREE) {
      memset(&c, 0, sizeof(c));
      c.state = ZIVO_SV_HL_CTRL_CON_STATE_ALLOCATED;
      c.ctrl_psm = ctrl_psm;
      c.data_psm = ZIVO_HL_PSM_NONE;
      // The handle is unknown until the channel opens. The lookups by handle pass over ALLOCATED
      // records for that reason.
      c.mcl_handle = ZIVO_HL_MCL_HANDLE_NONE;
      c.app_handle = app_handle;
      // The slot makes the record reachable: the searches start from the devices, so a record in
      // no slot would not be found by them.
      p_dev->p_ctrl_con[slot] = &c;
      return &c;
    }
  }
  APPL_TRACE_ERROR("zivo_sv_hl_ctrl_con_alloc no more CB to allocate");
  return NULL;
}

// ALLOCATED records count here, unlike in the lookups by handle, so a connection can be found by
// its application before its channel is open.
tZIVO_SV_HL_CTRL_CON *zivo_sv_hl_ctrl_con_get_by_app_hdl(tZIVO_SV_HL_DEV_CON *p_dev,
                                                         tBTA_HL_APP_HANDLE app_handle) {
  if (p_dev == NULL)
    return NULL;
  for (auto *c : p_dev->p_ctrl_con)
    if (c != NULL && c->state != ZIVO_SV_HL_CTRL_CON_STATE_FREE && c->app_handle == app_handle)
      return c;
  return NULL;
}

/* The control connection whose channel `mcl_handle` names: its link handle exactly, or, for a
 * client's request (`client`), the link handle's low byte, the handle the client knows. */
static tZIVO_SV_HL_CTRL_CON *zivo_sv_hl_ctrl_con_find(UINT32 mcl_handle, BOOLEAN client,
                                                      tZIVO_SV_HL_DEV_CON **pp_dev) {
  for (auto &d : zivo_sv_hl_cb.devices) {
    if (!d.in_use)
      continue;
    for (auto *c : d.p_ctrl_con) {
      // A record that is still ALLOCATED holds the empty handle marker, which must not be compared
      // with a real handle.
      if (c != NULL && c->state > ZIVO_SV_HL_CTRL_CON_STATE_ALLOCATED &&
          (client ? bta_sys_link_lower(c->mcl_handle) : c->mcl_handle) == mcl_handle) {
        if (pp_dev != NULL)
          *pp_dev = &d;
        return c;
      }
    }
  }
  // On a miss *pp_dev keeps its old value, unlike in zivo_sv_hl_data_search, so callers have to go
  // by the returned pointer.
  APPL_TRACE_WARNING("zivo_sv_hl_ctrl_con_find mcl 0x%08x not found", mcl_handle);
  return NULL;
}

tZIVO_SV_HL_CTRL_CON *zivo_sv_hl_ctrl_con_get_by_mcl(tBTA_HL_MCL_HANDLE mcl_handle,
                                                     tZIVO_SV_HL_DEV_CON **pp_dev) {
  return zivo_sv_hl_ctrl_con_find(mcl_handle, FALSE, pp_dev);
}

tZIVO_SV_HL_CTRL_CON *zivo_sv_hl_ctrl_con_get_by_client_mcl(UINT8 mcl_handle) {
  return zivo_sv_hl_ctrl_con_find(mcl_handle, TRUE, NULL);
}

// TRUE while an MDL deletion is under way or a data connection remains, even one that is not open
// yet. NULL counts as not busy.
BOOLEAN zivo_sv_hl_ctrl_con_is_busy(const tZIVO_SV_HL_CTRL_CON *p_ctrl) {
  if (p_ctrl == NULL)
    return FALSE;
  if (p_ctrl->state == ZIVO_SV_HL_CTRL_CON_STATE_MDL_DELETING)
    return TRUE;
  return zivo_sv_hl_ctrl_con_has_data(p_ctrl);
}

/* TRUE when a data connection past FREE remains on the control connection. */
BOOLEAN zivo_sv_hl_ctrl_con_has_data(const tZIVO_SV_HL_CTRL_CON *p_ctrl) {
  if (p_ctrl == NULL)
    return FALSE;
  for (auto *d : p_ctrl->p_data_con)
    if (d != NULL && d->state != ZIVO_SV_HL_DATA_CON_STATE_FREE)
      return TRUE;
  return FALSE;
}

/* The close of an idle control channel; TRUE when nothing is left to post. Kept while it finds
 * no buffer: nobody asks again, and the link would stay up for good. */
static BOOLEAN zivo_sv_hl_post_idle_cch_close(void *p_ctx) {
  // The context is the record itself, not a handle, so a kept call must be dropped before the
  // record is cleared or reused; zivo_sv_hl_ctrl_con_ended does that.
  tZIVO_SV_HL_CTRL_CON *p_ctrl = (tZIVO_SV_HL_CTRL_CON *)p_ctx;
  if (!p_ctrl->close_owed)
    return TRUE;
  if (zivo_sv_hl_ctrl_con_has_data(p_ctrl)) {
    p_ctrl->close_owed = FALSE; /* in use again */
    return TRUE;
  }
  if (BTA_HlCchClose(p_ctrl->mcl_handle) != BTA_SUCCESS)
    return FALSE;
  p_ctrl->close_owed = FALSE;
  return TRUE;
}

void zivo_sv_hl_ctrl_con_close(tZIVO_SV_HL_CTRL_CON *p_ctrl) {
  if (p_ctrl == NULL)
    return;
  // The mark has to be set before the call: zivo_sv_hl_post_idle_cch_close takes a clear mark as
  // nothing to do and would post no close.
  p_ctrl->close_owed = TRUE;
  zivo_sv_post_or_keep(zivo_sv_hl_post_idle_cch_close, p_ctrl);
}

// Cancels a close that is still owed. The drop names the same function and context as the post,
// which is how the kept call is identified.
void zivo_sv_hl_ctrl_con_ended(tZIVO_SV_HL_CTRL_CON *p_ctrl) {
  p_ctrl->close_owed = FALSE;
  zivo_sv_post_drop(zivo_sv_hl_post_idle_cch_close, p_ctrl);
}

// Returns the record to the pool, unless an MDL deletion or an opened data connection still needs
// it. The caller is not told of a refusal.
void zivo_sv_hl_ctrl_con_free(tZIVO_SV_HL_DEV_CON *p_dev, tZIVO_SV_HL_CTRL_CON *p_ctrl) {
  if (p_ctrl == NULL) {
    APPL_TRACE_WARNING("zivo_sv_hl_ctrl_con_free NULL Ctrl");
    return;
  }
  if (p_ctrl->state == ZIVO_SV_HL_CTRL_CON_STATE_MDL_DELETING) {
    APPL_TRACE_DEBUG("zivo_sv_hl_ctrl_con_free Control is busy");
    return;
  }
  for (auto *d : p_ctrl->p_data_con) {
    if (d != NULL && d->state == ZIVO_SV_HL_DATA_CON_STATE_OPENED) {
      APPL_TRACE_DEBUG("zivo_sv_hl_ctrl_con_free at least one Data connection connected");
      return;
    }
  }
  /* The record goes with its close still owed: the channel is closed by its handle. */
  if (p_ctrl->close_owed) {
    // The kept call goes first, since it would otherwise run later on a cleared or reused record.
    // The handle is read before the memset wipes it.
    zivo_sv_hl_ctrl_con_ended(p_ctrl);
    zivo_sv_hl_close_stray_cch(p_ctrl->mcl_handle);
  }
  // Zeroing is what frees the record, so it relies on ZIVO_SV_HL_CTRL_CON_STATE_FREE being 0.
  memset(p_ctrl, 0, sizeof(*p_ctrl));
  if (p_dev != NULL) {
    // The loop variable is a reference to the pointer, so the device's own slot is emptied and not
    // a copy of it.
    for (auto *&c : p_dev->p_ctrl_con)
      if (c == p_ctrl)
        c = NULL;
  }
}

/* ---- data connections ---- */

tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_alloc(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                tBTA_HL_MDEP_ID peer_mdep_id) {
  // Three things are needed: a slot on the control connection, a free record and a free
  // data-socket slot. Each search runs only if the one before it succeeded, and the record and the
  // control connection are written after the last step, so a failure leaves both as they were.
  int slot = -1;
  tZIVO_SV_HL_DATA_CON *p_data = NULL;
  tZIVO_SV_HL_UIPC_CB *p_uipc = NULL;
  if (p_ctrl != NULL) {
    for (int i = 0; i < ZIVO_HL_NUM_DATA && slot < 0; i++)
      if (p_ctrl->p_data_con[i] == NULL)
        slot = i;
    if (slot < 0)
      APPL_TRACE_ERROR(
          "zivo_sv_hl_data_con_alloc Maximum number of Data Connection reached for this Control");
  }
  if (slot >= 0) {
    for (auto &d : zivo_sv_hl_cb.data_con) {
      if (d.state == ZIVO_SV_HL_DATA_CON_STATE_FREE) {
        p_data = &d;
        break;
      }
    }
  }
  if (p_data != NULL) {
    for (auto &u : zivo_sv_hl_cb.uipc_channels) {
      if (!u.in_use) {
        p_uipc = &u;
        break;
      }
    }
    if (p_uipc == NULL)
      APPL_TRACE_ERROR("zivo_sv_hl_uipc_alloc no more UIPC to allocate");
  }
  // The socket is opened last, when the slot and the record are already found, so an opened
  // channel does not have to be closed again for want of them.
  if (p_uipc != NULL && !zivo_sv_hl_uipc_open(p_uipc))
    p_uipc = NULL;
  // Past this check p_uipc is set, which implies a record, a slot and a p_ctrl that is not NULL;
  // the lines below use them unchecked.
  if (p_uipc == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hl_con_data_alloc no more CB to allocate");
    return NULL;
  }
  memset(p_data, 0, sizeof(*p_data));
  // The state must leave FREE here, or the next allocation would pick the same record.
  p_data->state = ZIVO_SV_HL_DATA_CON_STATE_ALLOCATED;
  p_data->peer_mdep_id = peer_mdep_id;
  // The ids, the role, the mode and the handle get explicit empty values instead of the memset's
  // 0, the same ones that zivo_sv_hl_data_con_free writes back.
  p_data->local_mdep_id = ZIVO_HL_MDEP_ID_NONE;
  p_data->mdep_role = 0xFF;
  p_data->channel_mode = 0xFF;
  p_data->mdl_id = ZIVO_HL_MDL_ID_NONE;
  p_data->mdl_handle = ZIVO_HL_MDL_HANDLE_NONE;
  p_data->p_uipc_channel = p_uipc;
  // Both directions are linked, so the data connection can be reached from the socket slot as
  // well.
  p_uipc->p_data = p_data;
  p_ctrl->p_data_con[slot] = p_data;
  return p_data;
}

// A test on one data connection. The key is 32 bits wide so that the ids and handles share one
// signature; the lambdas passed here capture nothing, which lets them convert to a plain function
// pointer.
typedef BOOLEAN (*tZIVO_SV_HL_DATA_MATCH)(const tZIVO_SV_HL_DATA_CON *p, UINT32 key);

// Returns the first match in slot order. FREE records are skipped before the test, so the match
// functions need not check for them.
static tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_find(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                      tZIVO_SV_HL_DATA_MATCH match, UINT32 key) {
  if (p_ctrl == NULL)
    return NULL;
  for (auto *d : p_ctrl->p_data_con)
    if (d != NULL && d->state != ZIVO_SV_HL_DATA_CON_STATE_FREE && match(d, key))
      return d;
  return NULL;
}

tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_by_peer_mdep_id(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                              tBTA_HL_MDEP_ID peer_mdep_id) {
  return zivo_sv_hl_data_con_find(
      p_ctrl,
      [](const tZIVO_SV_HL_DATA_CON *p, UINT32 k) -> BOOLEAN { return p->peer_mdep_id == k; },
      peer_mdep_id);
}

// Takes a connection in whatever state past FREE; zivo_sv_hl_data_con_get_setup_by_mdl_id is the
// variant that passes over opened ones.
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_by_mdl_id(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                        tBTA_HL_MDL_ID mdl_id) {
  return zivo_sv_hl_data_con_find(
      p_ctrl, [](const tZIVO_SV_HL_DATA_CON *p, UINT32 k) -> BOOLEAN { return p->mdl_id == k; },
      mdl_id);
}

// Finds the connection still being set up under this id. If an opened one with the same id sits in
// an earlier slot, the plain lookup by id would return that one instead.
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_setup_by_mdl_id(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                              tBTA_HL_MDL_ID mdl_id) {
  return zivo_sv_hl_data_con_find(
      p_ctrl,
      [](const tZIVO_SV_HL_DATA_CON *p, UINT32 k) -> BOOLEAN {
        return p->mdl_id == k && p->state != ZIVO_SV_HL_DATA_CON_STATE_OPENED;
      },
      mdl_id);
}

// A connection that has no handle yet holds ZIVO_HL_MDL_HANDLE_NONE and would match that value, so
// the caller has to pass a real handle.
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_by_mdl_hdl(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                         tBTA_HL_MDL_HANDLE mdl_handle) {
  return zivo_sv_hl_data_con_find(
      p_ctrl, [](const tZIVO_SV_HL_DATA_CON *p, UINT32 k) -> BOOLEAN { return p->mdl_handle == k; },
      mdl_handle);
}

// Does its own walk instead of using zivo_sv_hl_data_con_find, which skips FREE records and so
// could not serve a caller asking for that state.
tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_con_get_by_state(tZIVO_SV_HL_CTRL_CON *p_ctrl,
                                                       tZIVO_SV_HL_DATA_CON_STATE state) {
  if (p_ctrl == NULL)
    return NULL;
  for (auto *d : p_ctrl->p_data_con)
    if (d != NULL && d->state == state)
      return d;
  return NULL;
}

/* The data connection on any control connection in use that `match` takes for `key`, with its
 * device and control connection. */
static tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_search(tZIVO_SV_HL_DATA_MATCH match, UINT32 key,
                                                    tZIVO_SV_HL_DEV_CON **pp_dev,
                                                    tZIVO_SV_HL_CTRL_CON **pp_ctrl) {
  // Goes from devices to control connections to data connections, so the owners of the match are
  // known without back pointers in the record.
  for (auto &d : zivo_sv_hl_cb.devices) {
    if (!d.in_use)
      continue;
    for (auto *c : d.p_ctrl_con) {
      if (c == NULL || c->state == ZIVO_SV_HL_CTRL_CON_STATE_FREE)
        continue;
      tZIVO_SV_HL_DATA_CON *p = zivo_sv_hl_data_con_find(c, match, key);
      if (p != NULL) {
        if (pp_dev != NULL)
          *pp_dev = &d;
        if (pp_ctrl != NULL)
          *pp_ctrl = c;
        return p;
      }
    }
  }
  // A miss sets both outputs to NULL, so a caller does not go on with owners from an earlier
  // search.
  if (pp_dev != NULL)
    *pp_dev = NULL;
  if (pp_ctrl != NULL)
    *pp_ctrl = NULL;
  return NULL;
}

tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_search_for_mdl_hdl(tBTA_HL_MDL_HANDLE mdl_handle,
                                                         tZIVO_SV_HL_DEV_CON **pp_dev,
                                                         tZIVO_SV_HL_CTRL_CON **pp_ctrl) {
  return zivo_sv_hl_data_search(
      [](const tZIVO_SV_HL_DATA_CON *p, UINT32 k) -> BOOLEAN { return p->mdl_handle == k; },
      mdl_handle, pp_dev, pp_ctrl);
}

tZIVO_SV_HL_DATA_CON *zivo_sv_hl_data_search_for_client_hdl(UINT16 mdl_handle) {
  return zivo_sv_hl_data_search(
      [](const tZIVO_SV_HL_DATA_CON *p, UINT32 k) -> BOOLEAN {
        // The client knows just the lower part of the handle. Connections without a handle are
        // left out first, because the lower part of the empty marker could equal a client's
        // number.
        return p->mdl_handle != ZIVO_HL_MDL_HANDLE_NONE && bta_sys_link_lower(p->mdl_handle) == k;
      },
      mdl_handle, NULL, NULL);
}

// Closes the data socket, empties the record and takes it out of its control connection. The state
// does not hold it back: an opened connection is freed too.
void zivo_sv_hl_data_con_free(tZIVO_SV_HL_CTRL_CON *p_ctrl, tZIVO_SV_HL_DATA_CON *p_data) {
  if (p_data == NULL) {
    APPL_TRACE_WARNING("zivo_sv_hl_data_con_free NULL Data");
    return;
  }
  if (p_data->state == ZIVO_SV_HL_DATA_CON_STATE_FREE)
    APPL_TRACE_ERROR("zivo_sv_hl_data_con_free Data connection already free");
  // The socket slot is reached through the record, so it must be closed before the memset below
  // clears the pointer.
  tZIVO_SV_HL_UIPC_CB *p_uipc = p_data->p_uipc_channel;
  if (p_uipc != NULL) {
    zivo_sv_hl_uipc_close(p_uipc);
    APPL_TRACE_DEBUG("Freed and Closed HL UIPC:%d (Channel_id:%d)",
                     (int)(p_uipc - zivo_sv_hl_cb.uipc_channels), p_uipc->channel_id);
  }
  // This sets the state to 0, which the allocation has to read as FREE; the markers after it do
  // not touch the state.
  memset(p_data, 0, sizeof(*p_data));
  p_data->peer_mdep_id = ZIVO_HL_MDEP_ID_NONE;
  p_data->local_mdep_id = ZIVO_HL_MDEP_ID_NONE;
  p_data->mdep_role = 0xFF;
  p_data->channel_mode = 0xFF;
  p_data->mdl_id = ZIVO_HL_MDL_ID_NONE;
  p_data->mdl_handle = ZIVO_HL_MDL_HANDLE_NONE;
  if (p_ctrl != NULL) {
    for (auto *&d : p_ctrl->p_data_con)
      if (d == p_data)
        d = NULL;
  }
}

// Frees from the inside out, because each level refuses while the one below is in use. If a
// control connection has two opened data connections and one is released, the other keeps the
// control connection, and that in turn keeps the device. Arguments that are NULL are skipped.
void zivo_sv_hl_release(tZIVO_SV_HL_DEV_CON *p_dev, tZIVO_SV_HL_CTRL_CON *p_ctrl,
                        tZIVO_SV_HL_DATA_CON *p_data) {
  if (p_data != NULL)
    zivo_sv_hl_data_con_free(p_ctrl, p_data);
  if (p_ctrl != NULL)
    zivo_sv_hl_ctrl_con_free(p_dev, p_ctrl);
  if (p_dev != NULL)
    zivo_sv_hl_dev_con_free(p_dev);
}

// Traces what can be reached from the devices in use. A record that is in no slot does not appear.
void zivo_sv_hl_display(const char *prefix) {
  APPL_TRACE_DEBUG("%s", prefix);
  for (auto &d : zivo_sv_hl_cb.devices) {
    if (!d.in_use)
      continue;
    APPL_TRACE_DEBUG("Device Connected:%02X-%02X-%02X-%02X-%02X-%02X ", d.bd_addr[0], d.bd_addr[1],
                     d.bd_addr[2], d.bd_addr[3], d.bd_addr[4], d.bd_addr[5]);
    for (auto *c : d.p_ctrl_con) {
      if (c == NULL || c->state == ZIVO_SV_HL_CTRL_CON_STATE_FREE)
        continue;
      APPL_TRACE_DEBUG("  ControlIdx:%d State:%d app_handle:%d mcl_handle:%d ctrl_psm:0x%X",
                       (int)(c - zivo_sv_hl_cb.ctrl_con), c->state, c->app_handle, c->mcl_handle,
                       c->ctrl_psm);
      for (auto *p : c->p_data_con) {
        // A slot that is filled is printed whatever its state, so a FREE record still linked to
        // its control connection shows up here.
        if (p == NULL)
          continue;
        APPL_TRACE_DEBUG(
            "    DataIdx:%d State:%d mdl_handle:%d mdl_id:%d local_mdep_id:%d peer_mdep_id:%d",
            (int)(p - zivo_sv_hl_cb.data_con), p->state, p->mdl_handle, p->mdl_id, p->local_mdep_id,
            p->peer_mdep_id);
        if (p->p_uipc_channel != NULL)
          APPL_TRACE_DEBUG("      UIPC ChId:%d", p->p_uipc_channel->channel_id);
      }
    }
  }
}
