/* Server discovery module: requests 200 to 202 in the server task; the device manager's search
 * and name callbacks in the stack task copy each result and forward it to the server task,
 * which keeps the table of devices found and sends events 203 to 206 to the discovering
 * client. */
#include "server/disc/zivo_sv_disc.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_control.h"
#include "stack/btm/btm_int.h"

#include <string.h>

// Two fields track different things: dev_disc_in_use says a discovery still runs for a client,
// while dm_work names what the device manager has not finished yet. After a timeout or an aborted
// name read the first is already FALSE and the second still set, and a new request needs both
// clear. The server task writes this block; zivo_sv_disc_cback, in the stack task, reads only
// skip_name_request and qlmr_filter from it.
tZIVO_SV_DISC_CB zivo_sv_disc_cb;

// At 2.5 s per duration step, 250 ticks make one tick 10 ms, so the default of 3000 ticks is 30 s.
#define ZIVO_DISC_TICKS_PER_DURATION 250
#define ZIVO_DISC_DEFAULT_TICKS 3000
#define ZIVO_DISC_DURATION_MAX 48
#define ZIVO_DISC_TX_POWER_MIN (-70)
#define ZIVO_DISC_TX_POWER_MAX 20
#define ZIVO_DISC_FILTER_BDADDR 2

// These are EIR data types from the Bluetooth assigned numbers: complete local name, device ID and
// manufacturer specific data.
#define ZIVO_DISC_EIR_NAME_CMPL 0x09
#define ZIVO_DISC_EIR_DEVICE_ID 0x10
#define ZIVO_DISC_EIR_MANUFACTURER 0xFF
/* inq_result_type of an LE advertising report. */
#define ZIVO_DISC_INQ_RESULT_BLE 2

static tZIVO_MSG_ID zivo_sv_disc_reply_id(tZIVO_MSG_ID id) {
  return (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY);
}

void zivo_sv_disc_init(void) {
  // A database left from an earlier run is freed before the pointer is cleared, or it would leak.
  if (zivo_sv_disc_cb.p_dev_info_db != NULL)
    GKI_freebuf(zivo_sv_disc_cb.p_dev_info_db);
  zivo_sv_disc_cb.p_dev_info_db = NULL;
  zivo_sv_disc_cb.dev_info_cancelled = FALSE;
  zivo_sv_disc_cb.dev_disc_in_use = FALSE;
  zivo_sv_disc_cb.dm_work = ZIVO_DISC_WORK_NONE;
  zivo_sv_disc_cb.dev_disc_client = ZIVO_CLIENT_NONE;
  zivo_sv_disc_cb.dev_disc_conn_id = ZIVO_CONN_ID_NONE;
  zivo_sv_disc_cb.qlmr_filter = 0;
  zivo_sv_disc_cb.skip_name_request = FALSE;
  zivo_sv_disc_cb.service_search_cancelled = FALSE;
}

BOOLEAN zivo_sv_disc_is_active(void) {
  return zivo_sv_disc_cb.dev_disc_in_use;
}

static void zivo_sv_disc_send_evt(tZIVO_MSG_ID evt, void *p_data, UINT16 length) {
  // Once the client is forgotten, events are dropped here, so the handlers can finish late work
  // without testing for a client themselves.
  if (zivo_sv_disc_cb.dev_disc_client == ZIVO_CLIENT_NONE)
    return;
  zivo_sv_send_control_data_to_conn(zivo_sv_disc_cb.dev_disc_conn_id,
                                    (tZIVO_MSG_ID)(evt | ZIVO_MSGID_EVENT), p_data, length);
}

static void zivo_sv_disc_forget_client(void) {
  zivo_sv_disc_cb.dev_disc_client = ZIVO_CLIENT_NONE;
  zivo_sv_disc_cb.dev_disc_conn_id = ZIVO_CONN_ID_NONE;
}

/* Marks the discovery finished: guard timer stopped, the module free. */
static void zivo_sv_disc_end(void) {
  // The timer is started as a repeating one, so it would go on firing after the discovery if it
  // were not stopped. dm_work is left alone here: the device manager may still be busy.
  GKI_stop_timer(TIMER_0);
  zivo_sv_disc_cb.dev_disc_in_use = FALSE;
}

/* A device-identification search is not cancelled in the device manager: its cancel would end
 * the search before the SDP transaction has finished with the database. It is marked given up,
 * and its end, when the transaction returns the database, reports no record. */
static BOOLEAN zivo_sv_disc_give_up_dev_info(void) {
  // The pointer is set only while a device-identification search is being started or has the
  // database on loan, so NULL means there is nothing to give up and the caller has to choose
  // another way to stop.
  if (zivo_sv_disc_cb.p_dev_info_db == NULL)
    return FALSE;
  zivo_sv_disc_cb.dev_info_cancelled = TRUE;
  return TRUE;
}

// Ends the discovery for the module at once, while dm_work stays set until the device manager
// reports its own end. Until then new requests are answered as already running. The client is
// kept, so after a timeout it still gets the completion event.
void zivo_sv_disc_status_stop(tZIVO_DISC_STOP_REASON reason) {
  // The guard timer, a disconnect and a normal end can follow one another; the later ones must not
  // cancel anything again.
  if (!zivo_sv_disc_cb.dev_disc_in_use) {
    APPL_TRACE_DEBUG("zivo_sv_disc_status_stop: already stopped");
    return;
  }
  zivo_sv_disc_end();
  if (!zivo_sv_dm_is_bluetooth_enable())
    return;
  // The order matters: a service discovery of one device also runs as ZIVO_DISC_WORK_SEARCH, so it
  // has to be recognised before the cancel below. It is only marked, and its result is then held
  // back by zivo_sv_disc_res.
  if (zivo_sv_disc_cb.services_search_only)
    zivo_sv_disc_cb.service_search_cancelled = TRUE;
  else if (zivo_sv_disc_give_up_dev_info())
    return;
  else if (reason == ZIVO_DISC_STOP_TIMEOUT && zivo_sv_disc_cb.dm_work == ZIVO_DISC_WORK_SEARCH)
    BTA_DmSearchCancel();
  /* A name read cannot be cancelled: its result still goes to the client when it comes. */
}

// Every path that gives up after this call has to go through zivo_sv_disc_end, which stops the
// timer.
static void zivo_sv_disc_start_guard(INT32 ticks) {
  GKI_start_timer(TIMER_0, ticks, TRUE);
}

/* A start or a name read needs Bluetooth on and the module free; otherwise the client is
 * answered here. */
static BOOLEAN zivo_sv_disc_may_start(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID reply) {
  // With Bluetooth off, that status is reported even if a discovery is also marked as running.
  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (!zivo_sv_dm_is_bluetooth_enable())
    status = ZIVO_DM_BT_NOT_ENABLED;
  else if (zivo_sv_disc_cb.dev_disc_in_use || zivo_sv_disc_cb.dm_work != ZIVO_DISC_WORK_NONE)
    status = ZIVO_DISC_ALREADY_RUNNING;
  else
    return TRUE;
  zivo_sv_send_control_status_to_client(client_num, reply, status);
  return FALSE;
}

/* Request 200. */
/* A search the device manager never got (no buffer for the request): nothing will end it, so
 * the module is idle again at once and the client is answered no resources. */
static void zivo_sv_disc_not_posted(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID reply) {
  APPL_TRACE_ERROR("zivo_sv_disc_start_hdlr: the search could not be posted");
  zivo_sv_disc_cb.dm_work = ZIVO_DISC_WORK_NONE;
  zivo_sv_disc_cb.services_search_only = FALSE;
  // The one-device service discovery has already put its device in entry 0 by the time the post
  // fails, so the table is emptied again.
  memset(zivo_sv_disc_cb.discovered_dev, 0, sizeof(zivo_sv_disc_cb.discovered_dev));
  zivo_sv_disc_end();
  // The client can be forgotten before it is answered, because the reply goes by client_num and
  // not by the stored connection.
  zivo_sv_disc_forget_client();
  zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_DM_NO_RESOURCES);
}

static void zivo_sv_disc_start_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  tZIVO_MSG_ID reply = zivo_sv_disc_reply_id(ZIVO_DISC_MSGID_DISC_START_CMD);
  if (!zivo_sv_check_req_length(client_num, ZIVO_DISC_MSGID_DISC_START_CMD, length,
                                sizeof(tZIVO_DISC_START)))
    return;
  tZIVO_DISC_START req;
  // Working on a copy lets the mode be changed further down without touching the caller's buffer.
  memcpy(&req, p_buffer, sizeof(req));
  if (!zivo_sv_disc_may_start(client_num, reply))
    return;
  // Both range checks come before the timer is started or any state is stored, so a refusal here
  // has nothing to undo.
  if (req.update > ZIVO_DISC_UPDATE_NAME) {
    APPL_TRACE_ERROR("Bad Inquiry update:%d", req.update);
    zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_BAD_PARAM);
    return;
  }
  // Both limits are accepted: -70 and 20 pass, -71 and 21 are refused.
  if (req.inq_tx_power < ZIVO_DISC_TX_POWER_MIN || req.inq_tx_power > ZIVO_DISC_TX_POWER_MAX) {
    APPL_TRACE_ERROR("Bad Inquiry TX power: %d<%d<%d", ZIVO_DISC_TX_POWER_MIN, req.inq_tx_power,
                     ZIVO_DISC_TX_POWER_MAX);
    zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_BAD_PARAM);
    return;
  }

  /* The duration counts in 2.5 s steps; a negative or huge one is left to the check below. */
  INT32 ticks = ZIVO_DISC_DEFAULT_TICKS;
  // A duration of 12 gives 12 * 250 = 3000 ticks, the same as the default, and the largest, 48,
  // gives 12000 ticks or 120 s. A duration of 0 keeps the default, which the two searches by
  // address below can run with.
  if (req.duration > 0 && req.duration <= ZIVO_DISC_DURATION_MAX)
    ticks = req.duration * ZIVO_DISC_TICKS_PER_DURATION;
  zivo_sv_disc_start_guard(ticks);

  zivo_sv_disc_cb.dev_disc_client = client_num;
  zivo_sv_disc_cb.dev_disc_conn_id = zivo_sv_client_conn_id(client_num);
  zivo_sv_disc_cb.dev_disc_in_use = TRUE;
  // The filter and the skip flag have to be stored before the search is posted, since
  // zivo_sv_disc_cback reads them in the stack task for each inquiry result.
  zivo_sv_disc_cb.qlmr_filter = req.qlmr_filter;
  zivo_sv_disc_cb.skip_name_request = req.skip_name_request;
  zivo_sv_disc_cb.update = req.update;
  zivo_sv_disc_cb.services = req.services;
  // Asking for LE services adds the general LE inquiry to whatever mode the client chose. Only the
  // inquiry branch below uses the mode.
  if (req.services & BTA_BLE_SERVICE_MASK)
    req.mode |= BTM_BLE_GENERAL_INQUIRY;
  memset(zivo_sv_disc_cb.discovered_dev, 0, sizeof(zivo_sv_disc_cb.discovered_dev));
  memset(zivo_sv_disc_cb.inquiry_time_stamp, 0, sizeof(zivo_sv_disc_cb.inquiry_time_stamp));
  BTA_DmWriteInqTxPower(req.inq_tx_power);

  // An address filter with device_info set reads the device's identification records; an address
  // filter with services searches that one device; anything else, including an address filter with
  // neither, is an inquiry.
  if (req.filter_type == ZIVO_DISC_FILTER_BDADDR && req.device_info) {
    /* A database still lent to an earlier transaction kept the module busy above. */
    zivo_sv_disc_cb.services_search_only = FALSE;
    // A flag left set would make zivo_sv_disc_di_cmpl withhold the records of this search.
    zivo_sv_disc_cb.dev_info_cancelled = FALSE;
    zivo_sv_disc_cb.p_dev_info_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(ZIVO_DISC_DI_DB_SIZE);
    zivo_sv_disc_cb.dm_work = ZIVO_DISC_WORK_DEV_INFO;
    if (zivo_sv_disc_cb.p_dev_info_db == NULL) {
      /* Nothing runs without the database: the discovery ends here. */
      APPL_TRACE_ERROR("ERROR: zivo_sv_disc_start_hdlr: failed allocating DI memory");
      zivo_sv_disc_cb.dm_work = ZIVO_DISC_WORK_NONE;
      zivo_sv_disc_end();
      zivo_sv_disc_forget_client();
      zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_DM_NO_RESOURCES);
      return;
    }
    // On success the database is lent to the SDP transaction and must not be freed here or by a
    // stop. zivo_sv_disc_di_cmpl frees it when the completion event comes.
    if (BTA_DmDiDiscover(req.filter_cond, zivo_sv_disc_cb.p_dev_info_db, ZIVO_DISC_DI_DB_SIZE,
                         zivo_sv_disc_cback) != BTA_SUCCESS) {
      /* Nothing holds the database: the discovery ends here. */
      GKI_freebuf(zivo_sv_disc_cb.p_dev_info_db);
      zivo_sv_disc_cb.p_dev_info_db = NULL;
      zivo_sv_disc_cb.dm_work = ZIVO_DISC_WORK_NONE;
      zivo_sv_disc_end();
      zivo_sv_disc_forget_client();
      zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_DM_NO_RESOURCES);
      return;
    }
  } else if (req.filter_type == ZIVO_DISC_FILTER_BDADDR && req.services != 0) {
    tZIVO_DISC_DEV *p_dev = &zivo_sv_disc_cb.discovered_dev[0];
    memset(p_dev, 0, sizeof(*p_dev));
    p_dev->in_use = TRUE;
    bdcpy(p_dev->device.bd_addr, req.filter_cond);
    // zivo_sv_disc_complete can leave this flag set, and zivo_sv_disc_res would then report no
    // device for the new search.
    zivo_sv_disc_cb.service_search_cancelled = FALSE;
    zivo_sv_disc_cb.services_search_only = TRUE;
    zivo_sv_disc_cb.dm_work = ZIVO_DISC_WORK_SEARCH;
    if (BTA_DmDiscover(req.filter_cond, req.services, zivo_sv_disc_cback, TRUE,
                       req.skip_name_request) != BTA_SUCCESS) {
      zivo_sv_disc_not_posted(client_num, reply);
      return;
    }
  } else {
    // This is cleared before the duration check because zivo_sv_disc_status_stop tests it.
    zivo_sv_disc_cb.services_search_only = FALSE;
    // Only an inquiry needs a valid duration, so it is checked this late, after the timer and the
    // client have been set up.
    if (req.duration < 1 || req.duration > ZIVO_DISC_DURATION_MAX) {
      APPL_TRACE_ERROR("Bad Inquiry duration:%d", req.duration);
      // dm_work is still ZIVO_DISC_WORK_NONE and there is no database, so this only stops the
      // timer and frees the module; no cancel goes to the device manager.
      zivo_sv_disc_status_stop(ZIVO_DISC_STOP_BAD_PARAM);
      zivo_sv_disc_forget_client();
      zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_BAD_PARAM);
      return;
    }
    tBTA_DM_INQ inq;
    memset(&inq, 0, sizeof(inq));
    inq.mode = req.mode;
    inq.duration = (UINT8)req.duration;
    inq.max_resps = (UINT8)req.nb_devices;
    // Repeated results are wanted: they refresh the signal strength, the EIR data and the time
    // stamp of an entry, and zivo_sv_disc_inq_res decides which of them the client sees.
    inq.report_dup = TRUE;
    inq.filter_type = req.filter_type;
    memcpy(&inq.filter_cond, req.filter_cond, sizeof(req.filter_cond));
    zivo_sv_disc_cb.dm_work = ZIVO_DISC_WORK_SEARCH;
    if (BTA_DmSearch(&inq, req.services, zivo_sv_disc_cback) != BTA_SUCCESS) {
      zivo_sv_disc_not_posted(client_num, reply);
      return;
    }
  }
  // Success means that the work was posted, not that it is done. Results are forwarded to this
  // same task, so they are handled after this reply.
  zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_SUCCESS);
}

static void zivo_sv_disc_complete(void);

/* Request 201. */
static void zivo_sv_disc_abort_hdlr(tZIVO_CLIENT_NB client_num) {
  tZIVO_MSG_ID reply = zivo_sv_disc_reply_id(ZIVO_DISC_MSGID_DISC_ABORT_CMD);
  tZIVO_STATUS status = ZIVO_SUCCESS;
  BOOLEAN name_read_ends = FALSE;
  if (!zivo_sv_dm_is_bluetooth_enable()) {
    status = ZIVO_DM_BT_NOT_ENABLED;
  } else if (!zivo_sv_disc_cb.dev_disc_in_use) {
    // This is also the answer after a timeout, even while the device manager is still finishing
    // the work.
    status = ZIVO_DISC_NOT_RUNNING;
  } else if (zivo_sv_disc_cb.services_search_only) {
    // The search runs on. When its result comes, zivo_sv_disc_res leaves the device out and sends
    // the completion event alone.
    zivo_sv_disc_cb.service_search_cancelled = TRUE;
  } else if (zivo_sv_disc_cb.dm_work == ZIVO_DISC_WORK_NAME) {
    /* A name read cannot be cancelled: it is over for the client now (204), and its result,
     * when it comes, goes nowhere. */
    name_read_ends = TRUE;
  } else if (!zivo_sv_disc_give_up_dev_info()) {
    // The module stays in use until the device manager confirms the cancel; the completion event
    // is sent then.
    BTA_DmSearchCancel();
  }
  // The reply goes out before zivo_sv_disc_complete sends its event, so the client sees its abort
  // answered first. dm_work stays ZIVO_DISC_WORK_NAME, which keeps new requests out until the old
  // name result has arrived.
  zivo_sv_send_control_status_to_client(client_num, reply, status);
  if (name_read_ends)
    zivo_sv_disc_complete();
}

/* Request 202. */
static void zivo_sv_disc_get_remote_name_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer,
                                              UINT16 length) {
  tZIVO_MSG_ID reply = zivo_sv_disc_reply_id(ZIVO_DISC_MSGID_DISC_GET_REMOTE_NAME_CMD);
  if (!zivo_sv_check_req_length(client_num, ZIVO_DISC_MSGID_DISC_GET_REMOTE_NAME_CMD, length,
                                sizeof(tZIVO_DISC_READ_REMOTE_NAME)))
    return;
  tZIVO_DISC_READ_REMOTE_NAME req;
  memcpy(&req, p_buffer, sizeof(req));
  if (!zivo_sv_disc_may_start(client_num, reply))
    return;
  zivo_sv_disc_cb.dev_disc_client = client_num;
  zivo_sv_disc_cb.dev_disc_conn_id = zivo_sv_client_conn_id(client_num);
  zivo_sv_disc_start_guard(ZIVO_DISC_DEFAULT_TICKS);
  zivo_sv_disc_cb.dev_disc_in_use = TRUE;
  // The abort handler tests this flag before dm_work, so a value left TRUE would make it treat the
  // name read as a service discovery.
  zivo_sv_disc_cb.services_search_only = FALSE;
  zivo_sv_disc_cb.dm_work = ZIVO_DISC_WORK_NAME;
  BTA_DmReadRemoteDeviceName(req.bd_addr, zivo_sv_disc_get_remote_name_cback, req.transport);
  zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_SUCCESS);
}

void zivo_sv_disc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                       UINT16 length) {
  switch (message_id) {
    case ZIVO_DISC_MSGID_DISC_START_CMD:
      zivo_sv_disc_start_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_DISC_MSGID_DISC_ABORT_CMD:
      zivo_sv_disc_abort_hdlr(client_num);
      break;
    case ZIVO_DISC_MSGID_DISC_GET_REMOTE_NAME_CMD:
      zivo_sv_disc_get_remote_name_hdlr(client_num, p_buffer, length);
      break;
    default:
      // An unknown request is answered too, under its own id with the reply bit, so the client is
      // not left waiting.
      zivo_sv_send_control_status_to_client(client_num, zivo_sv_disc_reply_id(message_id),
                                            ZIVO_MSG_ID_NOT_SUPPORTED);
      break;
  }
}

void zivo_sv_disc_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_disc_client_disconnected: c=%d", client_num);
  if (client_num != zivo_sv_disc_cb.dev_disc_client)
    return;
  // Forgetting the client comes first and also covers a discovery that has timed out: whatever the
  // device manager still delivers is then dropped by zivo_sv_disc_send_evt.
  zivo_sv_disc_forget_client();
  if (zivo_sv_disc_cb.dev_disc_in_use) {
    /* A search is cancelled; a service discovery of one device, a device-identification
     * discovery and a name read run to their end, which reaches nobody. */
    if (zivo_sv_dm_is_bluetooth_enable() && !zivo_sv_disc_cb.services_search_only &&
        zivo_sv_disc_cb.dm_work == ZIVO_DISC_WORK_SEARCH)
      BTA_DmSearchCancel();
    // With this reason the stop posts no cancel of its own, so the one above is the only one. It
    // still marks a service discovery or a device-identification search as given up.
    zivo_sv_disc_status_stop(ZIVO_DISC_STOP_CLIENT_DISCONNECTED);
  }
}

/* Stack task: the device manager's search events, copied for the server task. An inquiry
 * result first tells the device manager whether to read the device's name. */
void zivo_sv_disc_cback(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data) {
  if (p_data == NULL) {
    zivo_sv_cback_forward(ZIVO_SV_MODULE_DISC, event, NULL, 0);
    return;
  }
  if (event != BTA_DM_INQ_RES_EVT) {
    zivo_sv_cback_forward(ZIVO_SV_MODULE_DISC, event, p_data, sizeof(*p_data));
    return;
  }
  tBTA_DM_INQ_RES *p_res = &p_data->inq_res;
  tZIVO_DM_INQ_RES fwd;
  // The zeros matter for a short LE copy: the bytes behind it stay 0, and a field length of 0 ends
  // the walk through the EIR.
  memset(&fwd, 0, sizeof(fwd));
  if (p_res->p_eir != NULL) {
    /* An LE result's data are the advertising cache, shorter than an EIR. */
    size_t len = p_res->p_eir == btm_cb.ble_ctr_cb.inq_var.adv_data_cache
                     ? sizeof(btm_cb.ble_ctr_cb.inq_var.adv_data_cache)
                     : BTM_EIR_MAX_LEN;
    // The data are copied into the message because p_eir points into the stack's own memory, which
    // may hold something else by the time the server task runs.
    memcpy(fwd.eir, p_res->p_eir, len);
    fwd.eir_flag = TRUE;
  }
  UINT8 name_len;
  // The name is not needed when the client asked to skip names, when the 3D master filter is on,
  // or when the EIR already holds the complete name. The answer is written to p_res because the
  // device manager looks for it there after this callback; the server task would be too late. The
  // flag is only ever raised here, never cleared.
  if (zivo_sv_disc_cb.skip_name_request ||
      (zivo_sv_disc_cb.qlmr_filter & ZIVO_DISC_QLMR_FILTER_3D_MASTER) ||
      (fwd.eir_flag && BTM_CheckEirData(fwd.eir, ZIVO_DISC_EIR_NAME_CMPL, &name_len) != NULL))
    p_res->remt_name_not_required = TRUE;
  bdcpy(fwd.bd_addr, p_res->bd_addr);
  memcpy(fwd.dev_class, p_res->dev_class, DEV_CLASS_LEN);
  fwd.remt_name_not_required = p_res->remt_name_not_required;
  fwd.is_limited = p_res->is_limited;
  fwd.rssi = p_res->rssi;
  fwd.inq_result_type = p_res->inq_result_type;
  fwd.ble_addr_type = p_res->ble_addr_type;
  fwd.ble_evt_type = (UINT8)p_res->ble_evt_type;
  fwd.device_type = p_res->device_type;
  zivo_sv_cback_forward(ZIVO_SV_MODULE_DISC, BTA_DM_INQ_RES_EVT, &fwd, sizeof(fwd));
}

/* Stack task: the name read (null when it could not be started). */
void zivo_sv_disc_get_remote_name_cback(void *p_data) {
  tZIVO_DISC_READ_REMOTE_NAME_MSG msg;
  memset(&msg, 0, sizeof(msg));
  if (p_data != NULL)
    memcpy(&msg, p_data, sizeof(msg));
  else
    msg.status = BTM_BAD_VALUE_RET;
  // The last byte is forced to 0 so that the name is terminated even when it fills the whole
  // field.
  msg.remote_bd_name[BD_NAME_LEN] = 0;
  zivo_sv_cback_forward(ZIVO_SV_MODULE_DISC, ZIVO_SV_DISC_REMOTE_NAME_EVT, &msg, sizeof(msg));
}

/* With the 3D master filter: TRUE when the EIR's manufacturer data mark a 3D master. */
static BOOLEAN zivo_sv_disc_is_3d_master(UINT8 *p_eir) {
  UINT8 len;
  UINT8 *p = BTM_CheckEirData(p_eir, ZIVO_DISC_EIR_MANUFACTURER, &len);
  // Four bytes are needed because the test below reads up to p[3].
  if (p == NULL || len < 4) {
    APPL_TRACE_DEBUG("No Manufacturer Specific EIR data present. Ignore this device");
    return FALSE;
  }
  // The company id is stored low byte first: the bytes 0x34 0x12 give 0x1234.
  UINT16 company = (UINT16)(p[0] | p[1] << 8);
  // Byte 2 has to be 0 and bit 4 of byte 3 has to be set: 0x30 passes, 0x2F does not.
  if (company != ZIVO_DISC_3D_COMPANY_ID || p[2] != 0 || !(p[3] & 0x10)) {
    APPL_TRACE_DEBUG("This is NOT a 3D Master Device. Ignore this device");
    return FALSE;
  }
  APPL_TRACE_DEBUG("This is a 3D Master Device");
  return TRUE;
}

static tZIVO_DISC_DEV *zivo_sv_disc_find(BD_ADDR bd_addr) {
  for (auto &d : zivo_sv_disc_cb.discovered_dev) {
    // in_use is tested as well, since a cleared entry holds an all-zero address that must not
    // count as a match.
    if (d.in_use && bdcmp(d.device.bd_addr, bd_addr) == 0)
      return &d;
  }
  return NULL;
}

/* The entry of the device: its own, a free one, or the one whose last result is the oldest. */
static int zivo_sv_disc_entry_for(BD_ADDR bd_addr) {
  int free_idx = -1;
  for (int i = 0; i < ZIVO_DISC_MAX_DEVICES; i++) {
    tZIVO_DISC_DEV *d = &zivo_sv_disc_cb.discovered_dev[i];
    if (d->in_use && bdcmp(d->device.bd_addr, bd_addr) == 0)
      return i;
    // The first free entry is only remembered and the loop goes on, because the device may sit
    // further down; stopping here could list it twice.
    if (!d->in_use && free_idx < 0)
      free_idx = i;
  }
  if (free_idx >= 0)
    return free_idx;
  int oldest = 0;
  for (int i = 1; i < ZIVO_DISC_MAX_DEVICES; i++) {
    // The signed difference keeps the order right when the tick count wraps. A stamp of 0xFFFFFFF0
    // against one of 0x00000010 gives -32, so it counts as the older. This holds while the stamps
    // are less than 2^31 ticks apart.
    if ((INT32)(zivo_sv_disc_cb.inquiry_time_stamp[i] -
                zivo_sv_disc_cb.inquiry_time_stamp[oldest]) < 0)
      oldest = i;
  }
  APPL_TRACE_DEBUG("Discovery DB full, replacing device: %d", oldest);
  // The entry is wiped so that the name and services of the replaced device do not show up under
  // the new address.
  memset(&zivo_sv_disc_cb.discovered_dev[oldest], 0, sizeof(tZIVO_DISC_DEV));
  return oldest;
}

static void zivo_sv_disc_extract_vid_pid(UINT8 *p_eir, tZIVO_DISC_VID_PID *p_vid) {
  memset(p_vid, 0, sizeof(*p_vid));
  UINT16 pos = 0;
  while (pos < BTM_EIR_MAX_LEN) {
    UINT8 len = p_eir[pos];
    // A length of 0 marks the end of the data, and a field that would run past the buffer ends the
    // walk before any of it is read.
    if (len == 0 || pos + 1 + len > BTM_EIR_MAX_LEN)
      break;
    // The length counts the type byte, so 9 is the type plus four 16-bit values.
    if (p_eir[pos + 1] == ZIVO_DISC_EIR_DEVICE_ID && len >= 9) {
      // The first device ID field is kept; later ones are only traced.
      if (p_vid->valid) {
        APPL_TRACE_DEBUG("zivo_sv_disc_extract_vid_pid no room to store Vid/Pid");
      } else {
        UINT8 *p = &p_eir[pos + 2];
        p_vid->valid = TRUE;
        // Each read takes two bytes, low byte first, and moves p on, so the four lines must stay
        // in the order of the field.
        STREAM_TO_UINT16(p_vid->vendor_id_source, p);
        STREAM_TO_UINT16(p_vid->vendor, p);
        STREAM_TO_UINT16(p_vid->product, p);
        STREAM_TO_UINT16(p_vid->version, p);
      }
    }
    // The length byte does not count itself. A field of length 9 at position 0 has its type at 1
    // and its values at 2 to 9, and the next field starts at 10.
    pos = (UINT16)(pos + len + 1);
  }
}

static void zivo_sv_disc_inq_res(tZIVO_DM_INQ_RES *p_res) {
  // A device the filter rejects is dropped before it takes a table entry, so it cannot push out
  // another one, and its later service result finds no entry either.
  if ((zivo_sv_disc_cb.qlmr_filter & ZIVO_DISC_QLMR_FILTER_3D_MASTER) &&
      !(p_res->eir_flag && zivo_sv_disc_is_3d_master(p_res->eir)))
    return;
  int idx = zivo_sv_disc_entry_for(p_res->bd_addr);
  tZIVO_DISC_DEV *p_dev = &zivo_sv_disc_cb.discovered_dev[idx];
  tZIVO_DISC_REMOTE_DEV *p = &p_dev->device;
  p_dev->in_use = TRUE;
  bdcpy(p->bd_addr, p_res->bd_addr);
  memcpy(p->class_of_device, p_res->dev_class, DEV_CLASS_LEN);
  p->rssi = p_res->rssi;
  p->inq_result_type = p_res->inq_result_type;
  p->ble_addr_type = p_res->ble_addr_type;
  p->device_type = p_res->device_type;
  // The stored EIR is always replaced, with zeros when this result has none. The name and the
  // services are not: they stay until something newer arrives.
  if (p_res->eir_flag)
    memcpy(p->eir_data, p_res->eir, BTM_EIR_MAX_LEN);
  else
    memset(p->eir_data, 0, BTM_EIR_MAX_LEN);

  BOOLEAN name_changed = FALSE;
  UINT8 len = 0;
  UINT8 *p_name =
      p_res->eir_flag ? BTM_CheckEirData(p_res->eir, ZIVO_DISC_EIR_NAME_CMPL, &len) : NULL;
  if (p_name != NULL) {
    BD_NAME name;
    // Clearing the whole buffer first terminates the name and lets memcmp compare the full size
    // without differences from leftover bytes.
    memset(name, 0, sizeof(name));
    memcpy(name, p_name, len < BD_NAME_LEN ? len : BD_NAME_LEN);
    // A new entry has an all-zero name, so its first non-empty EIR name counts as a change.
    if (memcmp(name, p->name, sizeof(BD_NAME)) != 0) {
      memcpy(p->name, name, sizeof(BD_NAME));
      APPL_TRACE_DEBUG("Update name with:%s", (char *)p->name);
      name_changed = TRUE;
    } else {
      APPL_TRACE_DEBUG("Name already known:%s", (char *)p->name);
    }
  }
  if (p_res->eir_flag)
    zivo_sv_disc_extract_vid_pid(p_res->eir, &p->eir_vid_pid);
  else
    memset(&p->eir_vid_pid, 0, sizeof(p->eir_vid_pid));
  // zivo_sv_disc_entry_for uses this stamp to pick the entry to replace, so each accepted result
  // makes the device the most recent one.
  zivo_sv_disc_cb.inquiry_time_stamp[idx] = GKI_get_tick_count();

  // The client hears of every result, of results that changed the name, or, when it asked for LE
  // services, of each LE report. In other cases only the table is updated and the device is
  // reported when its service result comes.
  if (zivo_sv_disc_cb.update == ZIVO_DISC_UPDATE_ANY ||
      (zivo_sv_disc_cb.update == ZIVO_DISC_UPDATE_NAME && name_changed) ||
      ((zivo_sv_disc_cb.services & BTA_BLE_SERVICE_MASK) &&
       p_res->inq_result_type == ZIVO_DISC_INQ_RESULT_BLE))
    zivo_sv_disc_send_evt(ZIVO_DISC_MSGID_DISC_NEW_EVT, p, sizeof(*p));
}

static void zivo_sv_disc_res(tBTA_DM_DISC_RES *p_res) {
  if (zivo_sv_disc_cb.services_search_only) {
    if (zivo_sv_disc_cb.dev_disc_client != ZIVO_CLIENT_NONE) {
      // A failed or cancelled search reports no device, but the completion event below is sent all
      // the same.
      if (p_res->result == BTA_SUCCESS && !zivo_sv_disc_cb.service_search_cancelled) {
        tZIVO_DISC_REMOTE_DEV dev;
        memset(&dev, 0, sizeof(dev));
        bdcpy(dev.bd_addr, p_res->bd_addr);
        memcpy(dev.name, p_res->bd_name, BD_NAME_LEN);
        dev.services = p_res->services;
        zivo_sv_disc_send_evt(ZIVO_DISC_MSGID_DISC_NEW_EVT, &dev, sizeof(dev));
      }
      zivo_sv_disc_send_evt(ZIVO_DISC_MSGID_DISC_CMPL_EVT, NULL, 0);
      zivo_sv_disc_forget_client();
    }
    // The result ends a one-device discovery, but dm_work waits for the device manager's
    // completion event. That event then finds no client, so the completion is sent only once.
    zivo_sv_disc_end();
    zivo_sv_disc_cb.services_search_only = FALSE;
    zivo_sv_disc_cb.service_search_cancelled = FALSE;
    return;
  }
  tZIVO_DISC_DEV *p_dev = zivo_sv_disc_find(p_res->bd_addr);
  // The device may have been filtered out or replaced in a full table; its services then have
  // nowhere to go.
  if (p_dev == NULL)
    return;
  // An empty name means that none was read, and it must not erase one already taken from the EIR.
  if (p_res->bd_name[0] != 0) {
    memcpy(p_dev->device.name, p_res->bd_name, BD_NAME_LEN);
    p_dev->device.name[BD_NAME_LEN] = 0;
  }
  p_dev->device.services = p_res->services;
  zivo_sv_disc_send_evt(ZIVO_DISC_MSGID_DISC_NEW_EVT, &p_dev->device, sizeof(p_dev->device));
}

/* The end of a search, of its cancel or of a device-identification discovery. */
static void zivo_sv_disc_complete(void) {
  // After a timeout the discovery has already been ended, but the completion event below is still
  // owed to the client.
  if (zivo_sv_disc_cb.dev_disc_in_use) {
    zivo_sv_disc_end();
    if (zivo_sv_disc_cb.services_search_only)
      zivo_sv_disc_cb.service_search_cancelled = TRUE;
  }
  zivo_sv_disc_send_evt(ZIVO_DISC_MSGID_DISC_CMPL_EVT, NULL, 0);
  zivo_sv_disc_forget_client();
}

/* The SDP transaction has returned the database: its records go to the client unless the search
 * was given up; the database is freed and the module free again. */
static void zivo_sv_disc_di_cmpl(tBTA_DM_DI_DISC_CMPL *p_di) {
  tSDP_DISCOVERY_DB *p_db = zivo_sv_disc_cb.p_dev_info_db;
  if (p_di->result == BTA_SUCCESS && p_db != NULL && !zivo_sv_disc_cb.dev_info_cancelled) {
    // One buffer serves all records. If it cannot be had, each record is still announced, with
    // ZIVO_SEND_FAIL as its status.
    tBTA_DI_GET_RECORD *p_rec = (tBTA_DI_GET_RECORD *)GKI_getbuf(sizeof(tBTA_DI_GET_RECORD));
    // Record indices start at 1: two records give events with index 1 and 2, and none give no
    // event.
    for (UINT8 i = 1; i <= p_di->num_record; i++) {
      tZIVO_DISC_DEV_INFO_MSG msg;
      memset(&msg, 0, sizeof(msg));
      bdcpy(msg.bd_addr, p_di->bd_addr);
      msg.index = i;
      if (p_rec != NULL && BTA_DmGetDiRecord(i, p_rec, p_db) == BTA_SUCCESS) {
        msg.spec_id = p_rec->spec_id;
        msg.primary = p_rec->rec.primary_record;
        msg.vendor = p_rec->rec.vendor;
        msg.vendor_id_source = p_rec->rec.vendor_id_source;
        msg.product = p_rec->rec.product;
        msg.version = p_rec->rec.version;
      } else {
        msg.status = ZIVO_SEND_FAIL;
      }
      zivo_sv_disc_send_evt(ZIVO_DISC_MSGID_DISC_DEV_INFO_EVT, &msg, sizeof(msg));
    }
    if (p_rec != NULL)
      GKI_freebuf(p_rec);
  }
  // The database is freed whether or not its records were reported, since the transaction no
  // longer uses it.
  if (p_db != NULL)
    GKI_freebuf(p_db);
  zivo_sv_disc_cb.p_dev_info_db = NULL;
  zivo_sv_disc_cb.dev_info_cancelled = FALSE;
  // This comes last so that the completion event follows the records and the client is still known
  // while they are sent.
  zivo_sv_disc_complete();
}

/* TRUE when the event is the end of the work under way: that work is then over. */
static BOOLEAN zivo_sv_disc_work_ends(tZIVO_DISC_WORK work) {
  // A late end that belongs to other work must not free the module while the present work is
  // running.
  if (zivo_sv_disc_cb.dm_work != work) {
    APPL_TRACE_WARNING("zivo_sv_disc: end of work %d while %d runs, ignored", work,
                       zivo_sv_disc_cb.dm_work);
    return FALSE;
  }
  zivo_sv_disc_cb.dm_work = ZIVO_DISC_WORK_NONE;
  return TRUE;
}

void zivo_sv_bta_disc_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  if (event == ZIVO_SV_DISC_REMOTE_NAME_EVT) {
    if (!zivo_sv_disc_work_ends(ZIVO_DISC_WORK_NAME))
      return;
    zivo_sv_disc_end();
    // A message that is missing or too short sends nothing, yet the read is over and the client is
    // forgotten below. After an abort the client is already gone and the event is dropped.
    if (p_data != NULL && length >= sizeof(tZIVO_DISC_READ_REMOTE_NAME_MSG)) {
      tZIVO_DISC_READ_REMOTE_NAME_MSG msg;
      memcpy(&msg, p_data, sizeof(msg));
      msg.remote_bd_name[BD_NAME_LEN] = 0;
      // The length is counted again from the name itself and is at most BD_NAME_LEN, whatever the
      // message carried.
      msg.length = (UINT16)strnlen((const char *)msg.remote_bd_name, BD_NAME_LEN);
      zivo_sv_disc_send_evt(ZIVO_DISC_MSGID_DISC_REMOTE_NAME_EVT, &msg, sizeof(msg));
    }
    zivo_sv_disc_forget_client();
    return;
  }
  /* Results of the device manager's search belong to the search under way, if any. */
  BOOLEAN searching = zivo_sv_disc_cb.dm_work == ZIVO_DISC_WORK_SEARCH;
  switch (event) {
    case BTA_DM_INQ_RES_EVT:
      if (searching && p_data != NULL && length >= sizeof(tZIVO_DM_INQ_RES))
        zivo_sv_disc_inq_res((tZIVO_DM_INQ_RES *)p_data);
      break;
    // The end of the inquiry is not the end of the search: service results can still follow, and
    // BTA_DM_DISC_CMPL_EVT closes it.
    case BTA_DM_INQ_CMPL_EVT:
      break;
    case BTA_DM_DISC_RES_EVT:
      if (searching && p_data != NULL && length >= sizeof(tBTA_DM_DISC_RES))
        zivo_sv_disc_res((tBTA_DM_DISC_RES *)p_data);
      break;
    case BTA_DM_DI_DISC_CMPL_EVT:
      // The size is tested first because zivo_sv_disc_work_ends clears dm_work as it answers.
      if (p_data != NULL && length >= sizeof(tBTA_DM_DI_DISC_CMPL) &&
          zivo_sv_disc_work_ends(ZIVO_DISC_WORK_DEV_INFO))
        zivo_sv_disc_di_cmpl((tBTA_DM_DI_DISC_CMPL *)p_data);
      break;
    // A normal end and a confirmed cancel are treated alike. If both arrive for one search, the
    // first takes the work and the second is ignored.
    case BTA_DM_DISC_CMPL_EVT:
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT:
      if (zivo_sv_disc_work_ends(ZIVO_DISC_WORK_SEARCH))
        zivo_sv_disc_complete();
      break;
    default:
      APPL_TRACE_DEBUG("zivo_sv_bta_disc_evt_hdlr: e=%d ignored", event);
      break;
  }
}
