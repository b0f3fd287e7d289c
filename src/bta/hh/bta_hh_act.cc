/* HID host service: the actions of the device state machine (discovery, opening, closing,
 * transactions, adding and removing devices) and the device manager's hooks. */
#include <string.h>

#include "bta/hh/bta_hh_int.h"
#include "gki/gki.h"
#include "stack/btm/btm_int.h"

// Carries a device from discovery through opening and transactions to closing. bta_hh_start_sdp()
// takes a database and searches first for the device identification, then for the HID record; the
// result returns as an event to bta_hh_sdp_cmpl(), which opens the connection. `p_disc_db` and
// `p_cur` describe the one running discovery and must be cleared before its result is announced.
// `w4_evt` names the transaction awaiting an answer, and `mode` holds the current protocol in its
// low four bits and the requested one in its high four.
static void bta_hh_sdp_cback(UINT16 result, UINT16 attr_mask, tHID_DEV_SDP_INFO *sdp_rec);

void bta_hh_report(tBTA_HH_EVT event, tBTA_HH *p_data) {
  if (bta_hh_cb.p_cback != NULL)
    bta_hh_cb.p_cback(event, p_data);
}

void bta_hh_report_status(tBTA_HH_EVT event, tBTA_HH_STATUS status, UINT8 handle) {
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  d.dev_status.status = status;
  d.dev_status.handle = handle;
  bta_hh_report(event, &d);
}

// The handle is a parameter because an open can be reported with the handle of the event instead
// of the block's own.
static void bta_hh_report_open(tBTA_HH_DEV_CB *p_cb, tBTA_HH_STATUS status, UINT8 handle) {
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  bdcpy(d.conn.bda, p_cb->addr);
  d.conn.status = status;
  d.conn.handle = handle;
  d.conn.le_hid = p_cb->is_le_device;
  d.conn.scps_supported = p_cb->scps_supported;
  bta_hh_report(BTA_HH_OPEN_EVT, &d);
}

// Runs the state machine directly, so the block may have changed state, or been cleaned up, by the
// time this returns.
static void bta_hh_sdp_cmpl_evt(tBTA_HH_DEV_CB *p_cb, tBTA_HH_STATUS status) {
  tBTA_HH_DATA data;
  memset(&data, 0, sizeof(data));
  data.status = status;
  bta_hh_sm_execute(p_cb, BTA_HH_SDP_CMPL_EVT, &data);
}

/* After a close: once no device is up, a waiting disable goes on. */
static void bta_hh_check_disable(void) {
  if (!bta_hh_cb.w4_disable)
    return;
  // One block in a state other than idle or null keeps the disable waiting; the next close or
  // failed open checks again.
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++)
    if (bta_hh_cb.kdev[i].state != BTA_HH_IDLE_ST && bta_hh_cb.kdev[i].state != BTA_HH_NULL_ST)
      return;
  bta_hh_disc_cmpl();
}

/* ---- discovery ---- */

/* Ends the running discovery: the database goes back to the pool. FALSE when the module was
 * reset meanwhile (the database is released and nobody is told). */
static BOOLEAN bta_hh_end_discovery(void) {
  // No current database means a reset took it away; what is left over is parked in
  // `bta_hh_orphan_db` and can go now that the search has ended.
  if (bta_hh_cb.p_disc_db == NULL) {
    if (bta_hh_orphan_db != NULL)
      GKI_freebuf(bta_hh_orphan_db);
    bta_hh_orphan_db = NULL;
    return FALSE;
  }
  GKI_freebuf(bta_hh_cb.p_disc_db);
  bta_hh_cb.p_disc_db = NULL;
  return TRUE;
}

// First half of the discovery. On success it starts the second search and leaves the database and
// `p_cur` to bta_hh_sdp_cback(); otherwise it ends the discovery itself.
static void bta_hh_di_sdp_cback(UINT16 result) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_cb.p_cur;
  if (bta_hh_cb.p_disc_db == NULL || p_cb == NULL) {
    bta_hh_end_discovery();
    return;
  }
  // A device without an identification record is still accepted: the search for the HID record
  // goes on.
  if (result == SDP_SUCCESS || result == SDP_NO_RECS_MATCH) {
    tSDP_DI_GET_RECORD di;
    if (result == SDP_NO_RECS_MATCH || SDP_GetNumDiRecords(bta_hh_cb.p_disc_db) == 0) {
      // Vendor 0xFFFF with zeroes stands in for the missing identification.
      bta_hh_update_di_info(p_cb, 0xFFFF, 0, 0, 0);
    } else if (SDP_GetDiRecord(1, &di, bta_hh_cb.p_disc_db) == SDP_SUCCESS) {
      bta_hh_update_di_info(p_cb, di.rec.vendor, di.rec.product, di.rec.version, 0);
    }
    // The second search uses the same database, so the identification has to be read out before
    // this call.
    tHID_STATUS st = HID_HostGetSDPRecord(p_cb->addr, bta_hh_cb.p_disc_db,
                                          p_bta_hh_cfg->sdp_db_size, bta_hh_sdp_cback);
    if (st == HID_SUCCESS)
      return;
    APPL_TRACE_DEBUG("bta_hh_di_sdp_cback:  HID_HostGetSDPRecord failed: Status 0x%2x", st);
  }
  // Database and `p_cur` are cleared before the event: a new discovery started from it would
  // otherwise be refused as a second one.
  bta_hh_end_discovery();
  bta_hh_cb.p_cur = NULL;
  bta_hh_sdp_cmpl_evt(p_cb, BTA_HH_ERR_SDP);
}

// Second half of the discovery: checks the device type, gets a handle if there is none yet and
// stores the record in the block. Each way out below the first check ends the discovery and sends
// one completion event.
static void bta_hh_sdp_cback(UINT16 result, UINT16 attr_mask, tHID_DEV_SDP_INFO *sdp_rec) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_cb.p_cur;
  if (bta_hh_cb.p_disc_db == NULL || p_cb == NULL) {
    bta_hh_end_discovery();
    return;
  }
  tBTA_HH_STATUS status = BTA_HH_ERR_SDP;
  if (result == SDP_SUCCESS && sdp_rec != NULL) {
    // The security wish becomes part of the attributes, which are then used for the handle and
    // stored with the device.
    if (p_cb->sec_mask)
      attr_mask |= HID_SEC_REQUIRED;
    if (!bta_hh_tod_spt(p_cb, sdp_rec->sub_class)) {
      status = BTA_HH_ERR_TOD_UNSPT;
    } else {
      // A device that connected before its discovery already has a handle and must not be added a
      // second time.
      UINT8 hdl = p_cb->hid_handle;
      if (hdl == BTA_HH_INVALID_HANDLE) {
        if (HID_HostAddDev(p_cb->addr, attr_mask, &hdl) != HID_SUCCESS) {
          // Marks the device as unknown: the block below is skipped, the status stays
          // BTA_HH_ERR_SDP, and bta_hh_sdp_cmpl() cleans the block up when the connection is not
          // an incoming one.
          p_cb->app_id = 0;
        } else {
          // Ties the handle to this block, so that the block can be found from a handle.
          bta_hh_cb.cb_index[hdl] = p_cb->index;
        }
      }
      if (p_cb->app_id != 0) {
        /* The descriptor is copied out of the database before the database goes. */
        bta_hh_add_device_to_list(p_cb, hdl, attr_mask, &sdp_rec->dscp_info, sdp_rec->sub_class,
                                  sdp_rec->ssr_max_latency, sdp_rec->ssr_min_tout,
                                  sdp_rec->sup_timeout, p_cb->app_id);
        // The country code is not among the arguments above and is stored separately.
        p_cb->dscp_info.ctry_code = sdp_rec->ctry_code;
        status = BTA_HH_OK;
      }
    }
  }
  bta_hh_end_discovery();
  bta_hh_cb.p_cur = NULL;
  bta_hh_sdp_cmpl_evt(p_cb, status);
}

// Serves both an application's open and bta_hh_open_act(). An LE device goes its own way, a known
// device skips the search, and any other needs the database to be free. Errors travel as a
// completion event, not as a return value.
void bta_hh_start_sdp(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  p_cb->sec_mask = p_data->api_conn.sec_mask;
  p_cb->mode = p_data->api_conn.mode;
  if (bta_hh_is_le_device(p_cb, p_data->api_conn.bd_addr)) {
    bta_hh_cb.p_cur = p_cb;
    bta_hh_le_open_conn(p_cb, p_data->api_conn.bd_addr);
    return;
  }
  // Copies the wanted mode into both halves: 0x01 becomes 0x11.
  p_cb->mode = (tBTA_HH_PROTO_MODE)((p_cb->mode & 0x0F) | ((p_cb->mode & 0x0F) << 4));
  tBTA_HH_STATUS status = BTA_HH_OK;
  if (p_cb->app_id != 0) {
    APPL_TRACE_DEBUG("bta_hh_start_sdp:: skip SDP for known devices");
    // Known here but without a handle in the protocol layer: it is added again with the values the
    // block still holds.
    if (p_cb->hid_handle == BTA_HH_INVALID_HANDLE) {
      UINT8 hdl;
      if (HID_HostAddDev(p_cb->addr, p_cb->attr_mask, &hdl) == HID_SUCCESS) {
        bta_hh_add_device_to_list(p_cb, hdl, p_cb->attr_mask, NULL, p_cb->sub_class,
                                  p_cb->dscp_info.ssr_max_latency, p_cb->dscp_info.ssr_min_tout,
                                  p_cb->dscp_info.sup_tout, p_cb->app_id);
        bta_hh_cb.cb_index[hdl] = p_cb->index;
      } else {
        status = BTA_HH_ERR_NO_RES;
      }
    }
    bta_hh_sdp_cmpl_evt(p_cb, status);
    return;
  }
  // A leftover database also blocks a new search. Its callback is still to come, and with a new
  // `p_disc_db` in place it would take that search for its own and release its database.
  if (bta_hh_cb.p_disc_db != NULL || bta_hh_orphan_db != NULL) {
    /* One discovery at a time; the running one keeps its block. */
    bta_hh_sdp_cmpl_evt(p_cb, BTA_HH_ERR_SDP);
    return;
  }
  bta_hh_cb.p_disc_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(p_bta_hh_cfg->sdp_db_size);
  if (bta_hh_cb.p_disc_db == NULL) {
    bta_hh_sdp_cmpl_evt(p_cb, BTA_HH_ERR_NO_RES);
    return;
  }
  // Set before the search starts, since the callback finds its device only through `p_cur`.
  bta_hh_cb.p_cur = p_cb;
  UINT16 st = SDP_DiDiscover(p_cb->addr, bta_hh_cb.p_disc_db, p_bta_hh_cfg->sdp_db_size,
                             bta_hh_di_sdp_cback);
  if (st != SDP_SUCCESS) {
    APPL_TRACE_DEBUG("bta_hh_start_sdp:  SDP_DiDiscover failed: Status 0x%2X", st);
    // The search did not start, so its database is released here and the discovery state undone
    // before the event is sent.
    GKI_freebuf(bta_hh_cb.p_disc_db);
    bta_hh_cb.p_disc_db = NULL;
    bta_hh_cb.p_cur = NULL;
    bta_hh_sdp_cmpl_evt(p_cb, BTA_HH_ERR_SDP);
  }
}

// After a good discovery either finishes an incoming connection or opens one. On failure it
// reports the open first, while the block still has its handle, then feeds a close to the state
// machine and finally cleans up.
void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  tBTA_HH_STATUS status = p_data->status;
  BOOLEAN removed = FALSE;
  if (status == BTA_HH_OK) {
    // The link is already up, so nothing is opened. With no event data, bta_hh_open_cmpl_act()
    // takes the handle from the block.
    if (p_cb->incoming_conn) {
      bta_hh_sm_execute(p_cb, BTA_HH_OPEN_CMPL_EVT, NULL);
      return;
    }
    // Has to come before the open, so that the connection is made at this level.
    HID_HostSetSecurityLevel("", p_cb->sec_mask);
    tHID_STATUS st = HID_HostOpenDev(p_cb->hid_handle);
    /* A connection already under way (the device reconnecting by itself) ends as this open:
     * its OPEN or CLOSE comes to this block, which waits for it. */
    if (st == HID_SUCCESS || st == HID_ERR_CONN_IN_PROCESS)
      return;
    APPL_TRACE_DEBUG("bta_hh_sdp_cmpl:  HID_HostOpenDev failed: Status 0x%2X", st);
    HID_HostRemoveDev(p_cb->hid_handle);
    // Remembered because the block keeps the stale handle until the cleanup at the end.
    removed = TRUE;
    status = BTA_HH_ERR;
  }
  bta_hh_report_open(p_cb, status, p_cb->hid_handle);
  tBTA_HH_DATA close;
  memset(&close, 0, sizeof(close));
  close.hdr.event = BTA_HH_API_CLOSE_EVT;
  // bta_hh_api_disc_act() reads the handle from this field.
  close.hdr.layer_specific = p_cb->hid_handle;
  bta_hh_sm_execute(p_cb, BTA_HH_API_CLOSE_EVT, &close);
  /* A device the protocol layer no longer knows keeps no handle here either. */
  if (removed || (p_cb->app_id == 0 && !p_cb->incoming_conn))
    bta_hh_clean_up_kdev(p_cb);
}

/* ---- opening ---- */

void bta_hh_open_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  // Keeps the requested mode and clears the current one: 0x11 becomes 0x10.
  p_cb->mode &= 0xF0;
  if (p_cb->app_id != 0) {
    bta_hh_sm_execute(p_cb, BTA_HH_OPEN_CMPL_EVT, p_data);
    return;
  }
  /* The device connected before it was discovered: discover it first, report mode. */
  p_cb->incoming_conn = TRUE;
  // Builds the request an application would have sent. The discovery then ends in
  // bta_hh_sdp_cmpl(), which sees `incoming_conn` and completes the open.
  tBTA_HH_DATA conn;
  memset(&conn, 0, sizeof(conn));
  conn.api_conn.hdr.event = BTA_HH_API_OPEN_EVT;
  bdcpy(conn.api_conn.bd_addr, p_cb->addr);
  conn.api_conn.sec_mask = 0;
  conn.api_conn.mode = BTA_HH_PROTO_RPT_MODE;
  bta_hh_start_sdp(p_cb, &conn);
}

// Tells the platform side first, then the application. For a classic device that is to run in boot
// mode the open report is held back until the device has answered the protocol change.
void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  UINT8 handle = p_data != NULL ? (UINT8)p_data->hdr.layer_specific : p_cb->hid_handle;
  bta_hh_co_open(p_cb->hid_handle, p_cb->sub_class, p_cb->attr_mask, p_cb->app_id, p_cb->addr);
  p_cb->incoming_conn = FALSE;
  if (!p_cb->is_le_device) {
    bta_sys_conn_open(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    if (BTA_HH_MODE_REQ(p_cb->mode) != BTA_HH_PROTO_RPT_MODE) {
      if (HID_HostWriteDev(p_cb->hid_handle, HID_TRANS_SET_PROTOCOL, HID_PAR_PROTOCOL_BOOT_MODE, 0,
                           0, NULL) != HID_SUCCESS) {
        // The request never went out, so the requested half is dropped and the current mode stays.
        p_cb->mode &= 0x0F;
        bta_hh_report_open(p_cb, BTA_HH_ERR_PROTO, handle);
      } else {
        // bta_hh_handsk_act() sends the open report when the handshake arrives.
        p_cb->w4_evt = BTA_HH_OPEN_EVT;
      }
      return;
    }
  }
  bta_hh_report_open(p_cb, p_cb->status, handle);
}

/* ---- transactions answered ---- */

static UINT8 bta_hh_cap_hs(UINT32 r) {
  // Compared at full width before the cast; otherwise 0x100 would shrink to 0 and look like
  // success.
  return r > BTA_HH_HS_ERROR ? BTA_HH_HS_ERROR : (UINT8)r;
}

// The handshake carries only a result code, so `w4_evt` decides what it answers and which report
// goes out.
void bta_hh_handsk_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  UINT32 r = p_data->hid_cback.data;
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  switch (p_cb->w4_evt) {
    case BTA_HH_OPEN_EVT:
      // The requested mode becomes the current one; a refusal replaces it with report mode. The
      // open is reported either way, with BTA_HH_ERR_PROTO after a refusal.
      p_cb->mode = BTA_HH_MODE_REQ(p_cb->mode);
      if (r != HID_PAR_HANDSHAKE_RSP_SUCCESS)
        p_cb->mode = BTA_HH_PROTO_RPT_MODE;
      bta_hh_report_open(p_cb, r != 0 ? BTA_HH_ERR_PROTO : BTA_HH_OK, p_cb->hid_handle);
      break;
    case BTA_HH_SET_RPT_EVT:
    case BTA_HH_SET_IDLE_EVT:
      bta_hh_report_status(p_cb->w4_evt, bta_hh_cap_hs(r), p_cb->hid_handle);
      break;
    case BTA_HH_SET_PROTO_EVT:
      if (r == HID_PAR_HANDSHAKE_RSP_SUCCESS)
        p_cb->mode = BTA_HH_MODE_REQ(p_cb->mode);
      else
        p_cb->mode &= 0x0F;
      bta_hh_report_status(p_cb->w4_evt, bta_hh_cap_hs(r), p_cb->hid_handle);
      break;
    case BTA_HH_GET_RPT_EVT:
    case BTA_HH_GET_PROTO_EVT:
    case BTA_HH_GET_IDLE_EVT:
      /* A handshake where data was due. */
      d.hs_data.status = r == 0 ? BTA_HH_HS_TRANS_NOT_SPT : bta_hh_cap_hs(r);
      d.hs_data.handle = p_cb->hid_handle;
      // The status alone would leave a zeroed mode that could be read as a real one.
      if (p_cb->w4_evt == BTA_HH_GET_PROTO_EVT)
        d.hs_data.rsp_data.proto_mode = BTA_HH_PROTO_UNKNOWN;
      bta_hh_report(p_cb->w4_evt, &d);
      break;
    default:
      APPL_TRACE_DEBUG("unknown transaction type");
      break;
  }
  // The transaction is over; a further handshake would end in the default branch.
  p_cb->w4_evt = 0;
  bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
}

// Answers a pending get request with the data received. The buffer belongs to this function from
// here on and is released at its end, whether or not anyone was waiting.
void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  BT_HDR *p_buf = p_data->hid_cback.p_data;
  // Taken out of the event so that the buffer has one owner.
  p_data->hid_cback.p_data = NULL;
  // The payload starts `offset` bytes behind the header, not directly after it.
  UINT8 *p = p_buf != NULL ? (UINT8 *)(p_buf + 1) + p_buf->offset : NULL;
  UINT16 len = p_buf != NULL ? p_buf->len : 0;
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  d.hs_data.status = BTA_HH_OK;
  d.hs_data.handle = p_cb->hid_handle;
  switch (p_cb->w4_evt) {
    case BTA_HH_GET_PROTO_EVT:
      // An empty answer gives an unknown mode instead of a read past the data.
      if (len == 0)
        d.hs_data.rsp_data.proto_mode = BTA_HH_PROTO_UNKNOWN;
      else
        d.hs_data.rsp_data.proto_mode =
            p[0] == HID_PAR_PROTOCOL_REPORT ? BTA_HH_PROTO_RPT_MODE : BTA_HH_PROTO_BOOT_MODE;
      break;
    case BTA_HH_GET_IDLE_EVT:
      d.hs_data.rsp_data.idle_rate = len ? p[0] : 0;
      break;
    case BTA_HH_GET_RPT_EVT:
      // Hands out the buffer itself, not a copy. It is released below, so the application may use
      // it only during the callback.
      d.hs_data.rsp_data.p_rpt_data = p_buf;
      break;
    default:
      APPL_TRACE_DEBUG("invalid  transaction type for DATA payload: 4_evt[%d]", p_cb->w4_evt);
      break;
  }
  bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  if (p_cb->w4_evt != 0)
    bta_hh_report(p_cb->w4_evt, &d);
  else
    APPL_TRACE_DEBUG("It is not in wait_for_event state now.");
  p_cb->w4_evt = 0;
  if (p_buf != NULL)
    GKI_freebuf(p_buf);
}

void bta_hh_data_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  BT_HDR *p_buf = p_data->hid_cback.p_data;
  p_data->hid_cback.p_data = NULL;
  if (p_buf == NULL)
    return;
  // Called with a pointer into the buffer, which is released a few lines below; the bytes are good
  // for the length of this call.
  bta_hh_co_data(p_cb->hid_handle, (UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len,
                 BTA_HH_MODE_CUR(p_cb->mode), p_cb->sub_class, p_cb->dscp_info.ctry_code,
                 p_cb->addr, p_cb->app_id);
  bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  GKI_freebuf(p_buf);
}

void bta_hh_write_dev_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  if (p_cb->is_le_device) {
    bta_hh_le_write_dev_act(p_cb, p_data);
    return;
  }
  tBTA_HH_CMD_DATA *p_cmd = &p_data->api_sndcmd;
  // Saved because `param` is about to be overwritten with the protocol's own value, while the mode
  // kept below needs the API value.
  UINT8 api_mode = p_cmd->param;
  if (p_cmd->t_type == HID_TRANS_SET_PROTOCOL)
    p_cmd->param =
        api_mode == BTA_HH_PROTO_RPT_MODE ? HID_PAR_PROTOCOL_REPORT : HID_PAR_PROTOCOL_BOOT_MODE;
  BT_HDR *p_buf = p_cmd->p_data;
  // The buffer goes to the protocol layer with the write; this function does not touch it again,
  // even on an error.
  p_cmd->p_data = NULL;
  if (HID_HostWriteDev(p_cb->hid_handle, p_cmd->t_type, p_cmd->param, p_cmd->data, p_cmd->rpt_id,
                       p_buf) != HID_SUCCESS) {
    APPL_TRACE_ERROR("HID_HostWriteDev Error ");
    // Transaction codes double as event numbers: `t_type` is reported here as an event and stored
    // below in `w4_evt`, which is compared with names such as BTA_HH_GET_RPT_EVT. The two
    // numberings must stay equal.
    if (p_cmd->t_type >= HID_TRANS_GET_REPORT && p_cmd->t_type <= HID_TRANS_SET_IDLE)
      bta_hh_report_status(p_cmd->t_type, BTA_HH_ERR, p_cb->hid_handle);
    else if ((p_cmd->t_type == HID_TRANS_CONTROL || p_cmd->t_type == HID_TRANS_DATA) &&
             p_cmd->param == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG)
      bta_hh_report_status(BTA_HH_VC_UNPLUG_EVT, BTA_HH_ERR, p_cb->hid_handle);
    return;
  }
  switch (p_cmd->t_type) {
    case HID_TRANS_SET_PROTOCOL:
      // Only the requested half changes: current 0 and requested 1 give 0x10. bta_hh_handsk_act()
      // makes it current or drops it.
      p_cb->mode = (tBTA_HH_PROTO_MODE)((p_cb->mode & 0x0F) | ((api_mode & 0x0F) << 4));
      p_cb->w4_evt = p_cmd->t_type;
      break;
    case HID_TRANS_GET_REPORT:
    case HID_TRANS_SET_REPORT:
    case HID_TRANS_GET_PROTOCOL:
    case HID_TRANS_GET_IDLE:
    case HID_TRANS_SET_IDLE:
      p_cb->w4_evt = p_cmd->t_type;
      break;
    case HID_TRANS_CONTROL:
    case HID_TRANS_DATA:
      if (p_cmd->param == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG) {
        // Remembered until the link goes down; bta_hh_close_act() or bta_hh_link_down() then
        // reports an unplug and removes the device.
        p_cb->vp = TRUE;
        if (p_cmd->t_type == HID_TRANS_CONTROL)
          return;
      }
      break;
    default:
      break;
  }
  if (p_cmd->t_type == HID_TRANS_CONTROL) {
    if (p_cmd->param == BTA_HH_CTRL_SUSPEND)
      bta_sys_sco_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    else if (p_cmd->param == BTA_HH_CTRL_EXIT_SUSPEND)
      bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  } else {
    // Busy followed at once by idle marks a short burst of activity, with no lasting busy state to
    // be ended later.
    bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  }
}

/* ---- closing ---- */

void bta_hh_api_disc_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  if (p_cb->is_le_device) {
    bta_hh_le_api_disc_act(p_cb);
    return;
  }
  UINT8 handle = p_data != NULL ? (UINT8)p_data->hdr.layer_specific : p_cb->hid_handle;
  // Success is not reported here: the close report comes from bta_hh_close_act() once the
  // connection is down.
  if (HID_HostCloseDev(handle) != HID_SUCCESS)
    bta_hh_report_status(BTA_HH_CLOSE_EVT, BTA_HH_ERR, handle);
}

// Without event data the reason counts as 0, a normal close. An unplugged device is removed for
// good; any other keeps its block and handle for the next connection.
void bta_hh_close_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  UINT32 reason = p_data != NULL ? p_data->hid_cback.data : 0;
  bta_hh_co_close(p_cb->hid_handle, p_cb->app_id);
  bta_sys_conn_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  tBTA_HH_STATUS status = reason == 0 ? BTA_HH_OK : BTA_HH_ERR;
  // Kept in a local because the cleanup works on the block that holds it.
  UINT8 handle = p_cb->hid_handle;
  if (p_cb->vp) {
    bta_hh_report_status(BTA_HH_VC_UNPLUG_EVT, status, handle);
    HID_HostRemoveDev(handle);
    bta_hh_clean_up_kdev(p_cb);
  } else {
    bta_hh_report_status(BTA_HH_CLOSE_EVT, status, handle);
  }
  // The block is a slot of a fixed array, so it may still be written after the cleanup.
  p_cb->w4_evt = 0;
  p_cb->vp = FALSE;
  bta_hh_check_disable();
}

void bta_hh_open_failure(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  UINT32 reason = p_data != NULL ? p_data->hid_cback.data : 0;
  // Closes what may be left of the attempt before the failure is reported.
  HID_HostCloseDev(p_cb->hid_handle);
  bta_hh_report_open(p_cb, reason == HID_ERR_AUTH_FAILED ? BTA_HH_ERR_AUTH_FAILED : BTA_HH_ERR,
                     p_cb->hid_handle);
  p_cb->w4_evt = 0;
  p_cb->vp = FALSE;
  bta_hh_check_disable();
}

// For a classic device this is answered from the block without asking the device; the values are
// those stored when it was added.
void bta_hh_get_dscp_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  if (p_cb->is_le_device) {
    bta_hh_le_get_dscp_act(p_cb);
    return;
  }
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  d.dscp_info = p_cb->dscp_info;
  bta_hh_report(BTA_HH_GET_DSCP_EVT, &d);
}

void bta_hh_maint_dev_act(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data) {
  tBTA_HH_MAINT_DEV *p_dev = &p_data->api_maintdev;
  tBTA_HH d;
  memset(&d, 0, sizeof(d));
  // Failure and an invalid handle are the defaults, which a refused add reports unchanged.
  d.dev_info.status = BTA_HH_ERR;
  d.dev_info.handle = BTA_HH_INVALID_HANDLE;
  if (p_dev->sub_event == BTA_HH_ADD_DEV_EVT) {
    bdcpy(d.dev_info.bda, p_dev->bda);
    // Adding a device that already has a handle succeeds with that handle; the new attributes and
    // descriptor are not used.
    if (p_cb->hid_handle != BTA_HH_INVALID_HANDLE) {
      d.dev_info.status = BTA_HH_OK;
      d.dev_info.handle = p_cb->hid_handle;
    } else if (bta_hh_is_le_device(p_cb, p_dev->bda)) {
      d.dev_info.handle = bta_hh_le_add_device(p_cb, p_dev);
      d.dev_info.status = BTA_HH_OK;
    } else {
      UINT8 hdl;
      if (HID_HostAddDev(p_dev->bda, p_dev->attr_mask, &hdl) == HID_SUCCESS) {
        bta_hh_update_di_info(p_cb, p_dev->dscp_info.vendor_id, p_dev->dscp_info.product_id,
                              p_dev->dscp_info.version, p_dev->dscp_info.flag);
        // The descriptor bytes lie directly behind the message, so they have to be taken over
        // before the message is released.
        tHID_DEV_DSCP_INFO dscp = {p_dev->dscp_info.descriptor.dl_len, (UINT8 *)(p_dev + 1)};
        bta_hh_add_device_to_list(p_cb, hdl, p_dev->attr_mask, &dscp, p_dev->sub_class,
                                  p_dev->dscp_info.ssr_max_latency, p_dev->dscp_info.ssr_min_tout,
                                  p_dev->dscp_info.sup_tout, p_dev->app_id);
        bta_hh_cb.cb_index[hdl] = p_cb->index;
        d.dev_info.status = BTA_HH_OK;
        d.dev_info.handle = hdl;
      }
    }
    bta_hh_report(BTA_HH_ADD_DEV_EVT, &d);
    return;
  }
  bdcpy(d.dev_info.bda, p_cb->addr);
  d.dev_info.handle = (UINT8)p_dev->hdr.layer_specific;
  if (p_cb->is_le_device) {
    bta_hh_le_remove_dev(p_cb);
    d.dev_info.status = BTA_HH_OK;
  } else if (HID_HostRemoveDev(d.dev_info.handle) == HID_SUCCESS) {
    d.dev_info.status = BTA_HH_OK;
    // Only after the protocol layer has let go of the device; if it refuses, the block keeps its
    // handle.
    bta_hh_clean_up_kdev(p_cb);
  }
  bta_hh_report(BTA_HH_RMV_DEV_EVT, &d);
}

/* ---- the device manager's hooks ---- */

/* A block with this address, without reserving one. */
static tBTA_HH_DEV_CB *bta_hh_lookup(const BD_ADDR bd_addr) {
  static const BD_ADDR null_addr = {0, 0, 0, 0, 0, 0};
  // The zero address would match a block whose address is still empty, so it is turned away first.
  if (bdcmp(bd_addr, null_addr) == 0)
    return NULL;
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++)
    if (bdcmp(bta_hh_cb.kdev[i].addr, bd_addr) == 0)
      return &bta_hh_cb.kdev[i];
  return NULL;
}

void bta_hh_link_up(BD_ADDR bd_addr) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_lookup(bd_addr);
  // LE devices are left out, as in bta_hh_open_cmpl_act().
  if (p_cb != NULL && p_cb->in_use && !p_cb->is_le_device)
    bta_sys_conn_open(BTA_ID_HH, p_cb->app_id, bd_addr);
}

void bta_hh_link_down(BD_ADDR bd_addr) {
  tBTA_HH_DEV_CB *p_cb = bta_hh_lookup(bd_addr);
  if (p_cb == NULL || !p_cb->in_use)
    return;
  bta_sys_conn_close(BTA_ID_HH, p_cb->app_id, bd_addr);
  // The link going down completes a pending unplug: report, remove and clean up in the same order
  // as in bta_hh_close_act().
  if (p_cb->vp) {
    UINT8 handle = p_cb->hid_handle;
    bta_hh_report_status(BTA_HH_VC_UNPLUG_EVT, BTA_HH_OK, handle);
    HID_HostRemoveDev(handle);
    bta_hh_clean_up_kdev(p_cb);
  }
}

tBTA_HH_STATUS bta_hh_read_ssr_param(BD_ADDR bd_addr, UINT16 *p_max_ssr_lat,
                                     UINT16 *p_min_ssr_tout) {
  tBTA_HH_STATUS status = BTA_HH_ERR;
  // Keeps other tasks from changing the block between the lookup and the reads. Both outcomes run
  // on to the single unlock at the end.
  GKI_sched_lock();
  tBTA_HH_DEV_CB *p_cb = bta_hh_lookup(bd_addr);
  if (p_cb != NULL) {
    // The device gave no latency, so one is derived from the link. The local first receives the
    // supervision time-out: 1000 gives 500, while 20000 is capped at 800.
    if (p_cb->dscp_info.ssr_max_latency == HID_SSR_PARAM_INVALID) {
      UINT16 ssr_max_latency = 0;
      BTM_GetLinkSuperTout(p_cb->addr, &ssr_max_latency);
      /* Half the supervision time-out, at most 800 slots. */
      *p_max_ssr_lat = ssr_max_latency > 1601 ? 800 : (UINT16)(ssr_max_latency / 2);
    } else {
      *p_max_ssr_lat = p_cb->dscp_info.ssr_max_latency;
    }
    *p_min_ssr_tout =
        p_cb->dscp_info.ssr_min_tout == HID_SSR_PARAM_INVALID ? 2 : p_cb->dscp_info.ssr_min_tout;
    // The two outputs are written only on this path; for an unknown address they stay as the
    // caller left them.
    status = BTA_HH_OK;
  }
  GKI_sched_unlock();
  return status;
}

tBTA_HH_STATUS bta_hh_read_sto_param(BD_ADDR bd_addr, UINT16 *p_sto) {
  tBTA_HH_STATUS status = BTA_HH_ERR;
  GKI_sched_lock();
  tBTA_HH_DEV_CB *p_cb = bta_hh_lookup(bd_addr);
  // A stored time-out of 0 counts as none: the caller gets BTA_HH_ERR and `*p_sto` is left alone.
  if (p_cb != NULL && p_cb->in_use && p_cb->dscp_info.sup_tout != 0) {
    *p_sto = p_cb->dscp_info.sup_tout;
    status = BTA_HH_OK;
  }
  GKI_sched_unlock();
  return status;
}
