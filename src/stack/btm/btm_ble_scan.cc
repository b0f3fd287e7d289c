/* LE scanning: one scanner shared by LE inquiry, observation and the selective-connection
 * scan; Advertising Reports turned into inquiry results, observer reports and the AD cache;
 * the LE remote name read and LE remote features. */
#include <string.h>

#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/gap/gap_api.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

// Used as a bit of inq_result_type: btm_ble_report_inquiry tests it to see whether an entry
// already holds an LE result.
#define BTM_BLE_INQ_RESULT 0x02
// The most data a legacy advertising packet or scan response can carry.
#define BTM_BLE_MAX_ADV_DATA 31

/* ---- Pending Set Scan Enable completions ---- */

static BOOLEAN btm_ble_scan_queue_put(tBTM_CMPL_CB *p_cback) {
  // The ring keeps the index of its oldest entry and a count, so all slots can be used: in a ring
  // of 4 with first 3 and count 2, the next entry goes to slot 1. A NULL callback is a proper
  // entry and takes a slot too.
  tBTM_BLE_SCAN_QUEUE *q = &btm_cb.ble_ctr_cb.scan_queue;
  if (q->count >= BTM_BLE_SCAN_QUEUE_SIZE)
    return FALSE;
  q->p_cback[(q->first + q->count) % BTM_BLE_SCAN_QUEUE_SIZE] = p_cback;
  q->count++;
  return TRUE;
}

/* Takes back the entry just added when its command could not be queued. */
static void btm_ble_scan_queue_unput(void) {
  // Lowering the count drops the newest entry and leaves the older ones alone, so this is right
  // only directly after btm_ble_scan_queue_put.
  tBTM_BLE_SCAN_QUEUE *q = &btm_cb.ble_ctr_cb.scan_queue;
  if (q->count)
    q->count--;
}

/* Sends Set Scan Enable with an entry for its completion; FALSE when either had no room. */
static BOOLEAN btm_ble_send_scan_enable(UINT8 enable, UINT8 duplicate, tBTM_CMPL_CB *p_cback) {
  // The place is reserved before the command goes out. A command sent without an entry would use
  // up the entry of the next one, and its callback would run too early.
  if (!btm_ble_scan_queue_put(p_cback))
    return FALSE;
  if (!btsnd_hcic_ble_set_scan_enable(enable, duplicate)) {
    btm_ble_scan_queue_unput();
    return FALSE;
  }
  return TRUE;
}

// Matches completions with commands purely by order. The status is only traced: the waiting
// callback runs after a failed command as well.
void btm_ble_write_scan_enable_complete(UINT8 status) {
  tBTM_BLE_SCAN_QUEUE *q = &btm_cb.ble_ctr_cb.scan_queue;
  BTM_TRACE_DEBUG("btm_ble_write_scan_enable_complete status:%d", status);
  if (q->count == 0) {
    BTM_TRACE_ERROR("btm_ble_write_scan_enable_complete no Enqueued buffer");
    return;
  }
  // The entry is taken off before the callback runs, because the callback may start or stop a scan
  // and so add to this same queue.
  tBTM_CMPL_CB *p_cback = q->p_cback[q->first];
  q->first = (UINT8)((q->first + 1) % BTM_BLE_SCAN_QUEUE_SIZE);
  q->count--;
  if (p_cback) {
    BTM_TRACE_DEBUG("btm_ble_write_scan_enable_complete call Enqueued CBack");
    p_cback(NULL);
  } else {
    BTM_TRACE_DEBUG("btm_ble_write_scan_enable_complete no Enqueued CBack");
  }
}

/* ---- Scan parameters ---- */

static UINT16 btm_ble_or_fast(UINT16 v) {
  // 0 stands for a value not yet set. The same default serves interval and window, so with both
  // unset the window fills the interval and the scan is continuous.
  return v ? v : BTM_BLE_SCAN_FAST_INT;
}

static BOOLEAN btm_ble_scan_param_valid(UINT16 v) {
  return (v >= BTM_BLE_SCAN_INT_MIN && v <= BTM_BLE_SCAN_INT_MAX) || v == BTM_BLE_SCAN_PARAM_UNDEF;
}

// Stores the values for later scans and applies them at once to a running one. Values out of range
// change nothing; BTM_BLE_SCAN_PARAM_UNDEF is accepted and keeps the stored interval or window,
// while the mode is replaced in any case.
void BTM_BleSetScanParams(UINT16 scan_interval, UINT16 scan_window, UINT8 scan_mode) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_BLE_INQ_CB *p_inq = &p_cb->inq_var;
  BTM_TRACE_API(" BTM_BleSetScanParams");
  if (!btm_ble_host_supported())
    return;
  if (!btm_ble_scan_param_valid(scan_interval) || !btm_ble_scan_param_valid(scan_window) ||
      scan_mode > BTM_BLE_SCAN_MODE_ACTI) {
    BTM_TRACE_ERROR("Illegal params: scan_interval = %d scan_window = %d", scan_interval,
                    scan_window);
    return;
  }
  p_inq->scan_type = scan_mode;
  if (scan_interval != BTM_BLE_SCAN_PARAM_UNDEF)
    p_inq->scan_interval = scan_interval;
  if (scan_window != BTM_BLE_SCAN_PARAM_UNDEF)
    p_inq->scan_window = scan_window;
  if (p_cb->scan_activity & BTM_BLE_SCAN_ACTIVE_MASK) {
    /* The completions of this off-and-on pair take their own (empty) places in the queue,
     * so that later completions still find their own entries. */
    btm_ble_send_scan_enable(0, 1, NULL);
    // The controller refuses new scan parameters while scanning is enabled, so this has to stand
    // between the off and the on.
    btsnd_hcic_ble_set_scan_params(p_inq->scan_type, btm_ble_or_fast(p_inq->scan_interval),
                                   btm_ble_or_fast(p_inq->scan_window),
                                   p_cb->addr_mgnt_cb.own_addr_type, p_inq->sfp);
    btm_ble_send_scan_enable(1, p_inq->scan_duplicate_filter, NULL);
  }
}

// Sends the full parameter set, since the policy cannot be set by itself, and so needs the scanner
// to be off. The policy is also stored, and BTM_BleSetScanParams sends it again with its own
// values.
void btm_update_scanner_filter_policy(UINT8 scan_policy) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_BLE_INQ_CB *p_inq = &p_cb->inq_var;
  BTM_TRACE_API("btm_update_scanner_filter_policy");
  // BTM_BLE_SCAN_MODE_NONE only says that no mode was chosen and is not a scan type to send.
  if (p_inq->scan_type == BTM_BLE_SCAN_MODE_NONE)
    p_inq->scan_type = BTM_BLE_SCAN_MODE_ACTI;
  p_inq->sfp = scan_policy;
  btsnd_hcic_ble_set_scan_params(p_inq->scan_type, btm_ble_or_fast(p_inq->scan_interval),
                                 btm_ble_or_fast(p_inq->scan_window),
                                 p_cb->addr_mgnt_cb.own_addr_type, scan_policy);
}

/* ---- Sharing the scanner ---- */

/* Observation and LE inquiry share a running scan: neither starts or stops it for the other. */
static BOOLEAN btm_ble_scan_shared(UINT8 from) {
  // On a start, act holds the users already running. On a stop, the caller has cleared its own bit
  // beforehand, so a match means that the other user still needs the scan. The
  // selective-connection scan is not looked at here.
  UINT8 act = btm_cb.ble_ctr_cb.scan_activity;
  if (((act & BTM_BLE_OBSERVE) && (from & BTM_BLE_INQUIRY_MASK)) ||
      (from == BTM_BLE_OBSERVE && (act & BTM_BLE_INQUIRY_MASK))) {
    BTM_TRACE_API("btm_ble_vs_start_scan, status (0x%x), from(0x%x)", act, from);
    return TRUE;
  }
  return FALSE;
}

// Leaves scan_activity alone: the caller sets its own bit once it sees BTM_CMD_STARTED, and the
// resolving-list code restarts a paused scan whose bits are still set.
tBTM_STATUS btm_ble_start_scan(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (!btm_ble_send_scan_enable(1, p_cb->inq_var.scan_duplicate_filter, NULL)) {
    BTM_TRACE_ERROR("btm_ble_start_scan out of memory");
    return BTM_NO_RESOURCES;
  }
  btm_ble_set_topology_mask(p_cb->inq_var.scan_type == BTM_BLE_SCAN_MODE_ACTI
                                ? BTM_BLE_STATE_ACTIVE_SCAN_BIT
                                : BTM_BLE_STATE_PASSIVE_SCAN_BIT);
  return BTM_CMD_STARTED;
}

// p_cback runs when the controller has answered the switch-off, or within this call when the
// command could not be queued, so callers must have their state in order before they call.
void btm_ble_stop_scan(tBTM_CMPL_CB *p_cback) {
  BTM_TRACE_API("btm_ble_stop_scan");
  if (!btm_ble_send_scan_enable(0, 1, p_cback)) {
    /* No completion will come: the waiting user is told now. */
    BTM_TRACE_ERROR("btm_ble_stop_scan out of memory");
    if (p_cback)
      p_cback(NULL);
  }
  btm_ble_clear_topology_mask(BTM_BLE_STATE_ALL_SCAN_MASK);
  // Comes after the switch-off because scan parameters are accepted only with the scanner off. It
  // puts back policy 0, which lets adverts from all devices through.
  btm_update_scanner_filter_policy(0);
}

tBTM_STATUS btm_ble_vs_start_scan(UINT8 from) {
  if (btm_ble_scan_shared(from))
    return BTM_CMD_STARTED;
  return btm_ble_start_scan();
}

void btm_ble_vs_stop_scan(UINT8 from, tBTM_CMPL_CB *p_cback) {
  if (btm_ble_scan_shared(from)) {
    // The scan goes on for the other user, so there is no completion to wait for and the caller is
    // told at once.
    if (p_cback)
      p_cback(NULL);
    return;
  }
  btm_ble_stop_scan(p_cback);
}

/* ---- LE inquiry ---- */

static void btm_ble_clear_inq_filter(void) {
  // Uses the address in the stored inquiry parameters, so it must run before those are replaced by
  // the next inquiry's.
  tBTM_INQ_PARMS *p_parms = &btm_cb.btm_inq_vars.inqparms;
  if (p_parms->filter_cond_type == BTM_FILTER_COND_BD_ADDR)
    btm_ble_qlmr_set_inq_filter(2, p_parms->filter_cond.bdaddr_cond);
}

static void btm_ble_complete_inquiry(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // Only the LE bits of the mode are reported as finished; a classic inquiry running beside it
  // completes on its own.
  btm_process_inq_complete(HCI_SUCCESS, (UINT8)(p_inq->inqparms.mode & BTM_BLE_INQ_ACTIVE_MASK));
}

// Joins a running observation or starts the scanner itself. The inquiry is recorded as active only
// after the scan has started, and a duration of 0 sets no timer, so it then lasts until it is
// stopped.
tBTM_STATUS btm_ble_start_inquiry(UINT8 mode, UINT8 duration, UINT8 filter_cond_type,
                                  tBTM_INQ_FILT_COND *p_filter_cond) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BOOLEAN filter_added = FALSE;
  BTM_TRACE_DEBUG("btm_ble_start_inquiry: mode = %02x inq_active = 0x%02x", mode,
                  p_inq->inq_active);
  // Observation is not in this test, since the inquiry can share its scan.
  if (p_cb->scan_activity & (BTM_BLE_INQUIRY_MASK | BTM_BLE_SELECT_SCAN)) {
    BTM_TRACE_ERROR("LE Inquiry is active, can not start inquiry");
    return BTM_BUSY;
  }
  // Parameters, resolution and address filter are set up only with the scanner idle. When an
  // observation is running, its settings stay in force and no address filter is added.
  if (!(p_cb->scan_activity & BTM_BLE_SCAN_ACTIVE_MASK)) {
    btm_update_scanner_filter_policy(0);
    btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_INIT);
    if (filter_cond_type == BTM_FILTER_COND_BD_ADDR && p_filter_cond) {
      btm_ble_qlmr_set_inq_filter(0, p_filter_cond->bdaddr_cond);
      filter_added = TRUE;
    }
    // With the controller's duplicate filter off, repeated adverts reach the host, which sorts out
    // repeats itself in btm_ble_report_inquiry.
    p_cb->inq_var.scan_duplicate_filter = 0;
  }
  tBTM_STATUS status = btm_ble_vs_start_scan(BTM_BLE_GENERAL_INQUIRY);
  if (status == BTM_CMD_STARTED) {
    p_inq->inq_active |= mode;
    p_cb->scan_activity |= mode;
    BTM_TRACE_DEBUG("btm_ble_start_inquiry inq_active = 0x%02x", p_inq->inq_active);
    if (duration)
      btu_start_timer(&p_inq->inq_timer_ent, BTU_TTYPE_BLE_INQUIRY, duration);
  } else if (filter_added) {
    // Undoes only a filter added by this very call; filter_added also guarantees that
    // p_filter_cond is not NULL.
    btm_ble_qlmr_set_inq_filter(2, p_filter_cond->bdaddr_cond);
  }
  return status;
}

/* The scan is off after the LE inquiry: the inquiry completes. */
static void btm_ble_stop_inquiry_cplt(void *p) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  btm_ble_clear_inq_filter();
  BTM_TRACE_DEBUG("BTM BLE Inq Compl Callback: status 0x%02x, num results %d",
                  p_inq->inq_cmpl_info.status, p_inq->inq_cmpl_info.num_resp);
  btm_ble_complete_inquiry();
}

// The inquiry's bits go first, so that what remains in scan_activity shows who else uses the
// scanner. With an observation running the scan continues and the inquiry completes within this
// call; with no other user it completes in btm_ble_stop_inquiry_cplt, once the scan is off.
void btm_ble_stop_inquiry(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BTM_TRACE_API("btm_ble_stop_inquiry");
  // Stopped first, so that the timer cannot end the same inquiry a second time.
  btu_stop_timer(&p_inq->inq_timer_ent);
  p_cb->scan_activity &= (UINT8)~BTM_BLE_INQUIRY_MASK;
  if (p_cb->scan_activity & BTM_BLE_OBSERVE) {
    btm_ble_clear_inq_filter();
    BTM_TRACE_DEBUG("BTM Inq Compl Callback: status 0x%02x, num results %d",
                    p_inq->inq_cmpl_info.status, p_inq->inq_cmpl_info.num_resp);
    btm_ble_complete_inquiry();
  } else if (!(p_cb->scan_activity & BTM_BLE_SCAN_ACTIVE_MASK)) {
    btm_ble_stop_scan(btm_ble_stop_inquiry_cplt);
  } else {
    btm_ble_stop_scan(NULL);
    btm_ble_complete_inquiry();
  }
}

/* ---- Observation ---- */

/* Stop requests and the refusals shared by both observe entry points; TRUE when handled. */
static BOOLEAN btm_ble_observe_common(BOOLEAN start, tBTM_STATUS *p_status) {
  BOOLEAN active = (btm_cb.ble_ctr_cb.scan_activity & BTM_BLE_OBSERVE) != 0;
  if (!start) {
    if (active) {
      btm_ble_stop_observe();
      *p_status = BTM_CMD_STARTED;
    } else {
      BTM_TRACE_ERROR("Observe not active");
      *p_status = BTM_WRONG_MODE;
    }
    return TRUE;
  }
  if (active) {
    BTM_TRACE_ERROR("Observe Already Active");
    *p_status = BTM_WRONG_MODE;
    return TRUE;
  }
  return FALSE;
}

// The bit is set after the scan has started, as for the inquiry. A duration of 0 starts no timer
// and the observation runs until it is stopped.
static void btm_ble_observe_started(UINT8 duration) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  p_cb->scan_activity |= BTM_BLE_OBSERVE;
  if (duration)
    btu_start_timer(&p_cb->obs_timer_ent, BTU_TTYPE_BLE_OBSERVE, duration);
}

tBTM_STATUS BTM_BleObserve_Tavra(BOOLEAN start, UINT8 duration,
                                 tBTM_BLE_SCAN_RESULT_CBACK *p_results_cb) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_BLE_INQ_CB *p_inq = &p_cb->inq_var;
  tBTM_STATUS status;
  BTM_TRACE_API("BTM_BleObserve ");
  if (btm_ble_observe_common(start, &status))
    return status;
  // Stored before the scan is started, so that it is in place for the first report.
  p_cb->p_obs_results_cb = p_results_cb;
  // A scan in progress keeps the parameters the controller has; the values stored here take effect
  // when they are next sent.
  if (p_cb->scan_activity & BTM_BLE_SCAN_ACTIVE_MASK) {
    BTM_TRACE_API("BTM_BleObserve : Scan already active");
    p_inq->scan_duplicate_filter = 0;
    if (p_inq->scan_type == BTM_BLE_SCAN_MODE_NONE)
      p_inq->scan_type = BTM_BLE_SCAN_MODE_PASS;
  } else {
    if (p_inq->scan_type == BTM_BLE_SCAN_MODE_NONE)
      p_inq->scan_type = BTM_BLE_SCAN_MODE_PASS;
    BTM_TRACE_API("BTM_BleObserve : scan_type: %d", p_inq->scan_type);
    btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_INIT);
    /* A 30 ms window with the stored duty cycle. */
    UINT32 interval = p_inq->scan_interval ? p_inq->scan_interval : BTM_BLE_OBS_OPT_WIN;
    // Replacing 0 keeps the division below from dividing by zero. An interval of 160 with a window
    // of 80 means listening half the time, so opt_int becomes twice BTM_BLE_OBS_OPT_WIN; with
    // neither set, interval and window are equal and the scan is continuous.
    UINT32 window = p_inq->scan_window ? p_inq->scan_window : BTM_BLE_OBS_OPT_WIN;
    UINT16 opt_int = (UINT16)(interval * BTM_BLE_OBS_OPT_WIN / window);
    BTM_TRACE_API("LE opt win=%d, interval=%d", BTM_BLE_OBS_OPT_WIN, opt_int);
    btsnd_hcic_ble_set_scan_params(p_inq->scan_type, opt_int, BTM_BLE_OBS_OPT_WIN,
                                   p_cb->addr_mgnt_cb.own_addr_type, p_inq->sfp);
    p_inq->scan_duplicate_filter = 0;
  }
  status = btm_ble_vs_start_scan(BTM_BLE_OBSERVE);
  if (status == BTM_CMD_STARTED)
    btm_ble_observe_started(duration);
  return status;
}

// Unlike BTM_BleObserve_Tavra it takes a completion callback, sends the stored interval and window
// unscaled, and defaults to active scanning. A scan already running is simply joined, with no
// command sent.
tBTM_STATUS BTM_BleObserve(BOOLEAN start, UINT8 duration, tBTM_BLE_SCAN_RESULT_CBACK *p_results_cb,
                           tBTM_CMPL_CB *p_cmpl_cb) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_BLE_INQ_CB *p_inq = &p_cb->inq_var;
  tBTM_STATUS status;
  BTM_TRACE_API("BTM_BleObserve ");
  if (!btm_ble_host_supported())
    return BTM_ILLEGAL_VALUE;
  if (btm_ble_observe_common(start, &status))
    return status;
  p_cb->p_obs_results_cb = p_results_cb;
  p_cb->p_obs_cmpl_cb = p_cmpl_cb;
  if (!(p_cb->scan_activity & BTM_BLE_SCAN_ACTIVE_MASK)) {
    if (p_inq->scan_type == BTM_BLE_SCAN_MODE_NONE)
      p_inq->scan_type = BTM_BLE_SCAN_MODE_ACTI;
    btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_INIT);
    // The last value, the filter policy, is 0 and not the stored one, so the observer is not
    // limited to the white list.
    btsnd_hcic_ble_set_scan_params(p_inq->scan_type, btm_ble_or_fast(p_inq->scan_interval),
                                   btm_ble_or_fast(p_inq->scan_window),
                                   p_cb->addr_mgnt_cb.own_addr_type, 0);
    p_inq->scan_duplicate_filter = 0;
    status = btm_ble_vs_start_scan(BTM_BLE_OBSERVE);
    if (status != BTM_CMD_STARTED)
      return status;
  }
  btm_ble_observe_started(duration);
  return BTM_CMD_STARTED;
}

static void btm_ble_stop_observe_cplt(void *p) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  // The pointer is copied and cleared before the call, because the callback may start a new
  // observation and stop it again, which would store a new pointer.
  tBTM_CMPL_CB *p_obs_cb = p_cb->p_obs_stop_cmpl_cb;
  BTM_TRACE_DEBUG("btm_ble_stop_observe_cplt");
  p_cb->p_obs_stop_cmpl_cb = NULL;
  if (p_obs_cb)
    p_obs_cb(&btm_cb.btm_inq_vars.inq_cmpl_info);
}

// Drops the result callback at once, so no report reaches the observer after this call. The
// completion callback runs here when an inquiry or a selective scan keeps the scanner, and
// otherwise after the scan is off.
void btm_ble_stop_observe(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  UINT8 before = p_cb->scan_activity;
  tBTM_CMPL_CB *p_obs_cb = p_cb->p_obs_cmpl_cb;
  btu_stop_timer(&p_cb->obs_timer_ent);
  p_cb->scan_activity &= (UINT8)~BTM_BLE_OBSERVE;
  p_cb->p_obs_results_cb = NULL;
  p_cb->p_obs_cmpl_cb = NULL;
  if (before & (BTM_BLE_INQUIRY_MASK | BTM_BLE_SELECT_SCAN)) {
    if (p_obs_cb)
      p_obs_cb(&btm_cb.btm_inq_vars.inq_cmpl_info);
    return;
  }
  // Must be set before the stop, which runs btm_ble_stop_observe_cplt within the call when the
  // command cannot be queued. Keeping it apart from p_obs_cmpl_cb lets a new observation store its
  // own callback meanwhile.
  p_cb->p_obs_stop_cmpl_cb = p_obs_cb;
  btm_ble_vs_stop_scan(BTM_BLE_OBSERVE, btm_ble_stop_observe_cplt);
}

/* ---- Advertising reports ---- */

/* Copies the report's AD structures (p at its Length_Data byte) into the cache. */
static void btm_ble_cache_adv_data(UINT8 *p) {
  // Each report replaces the cache, so an advert and its scan response are not joined. Zeroing it
  // first leaves a zero length byte after shorter data, which ends a walk through the structures.
  tBTM_BLE_INQ_CB *p_inq = &btm_cb.ble_ctr_cb.inq_var;
  UINT8 data_len = p[0];
  UINT8 *p_data = p + 1;
  UINT16 off = 0;
  p_inq->adv_len = 0;
  memset(p_inq->adv_data_cache, 0, sizeof(p_inq->adv_data_cache));
  while (off < data_len) {
    UINT8 length = p_data[off];
    // The length byte does not count itself, so a structure takes length + 1 bytes: for data 02 01
    // 06 the end is 0 + 1 + 2 = 3, which just fits a data_len of 3. A structure that overruns the
    // report or the cache ends the copy, so the cache holds whole structures only.
    if (length == 0 || off + 1 + length > data_len ||
        p_inq->adv_len + length >= BTM_BLE_CACHE_ADV_DATA_MAX)
      break;
    memcpy(&p_inq->adv_data_cache[p_inq->adv_len], &p_data[off], length + 1);
    p_inq->adv_len = (UINT8)(p_inq->adv_len + length + 1);
    off = (UINT16)(off + length + 1);
  }
}

/* The value of the cached Flags item, 0 without one. */
static UINT8 btm_ble_cached_flag(BOOLEAN *p_found) {
  // p_found separates a Flags item whose value is 0 from a report without one.
  tBTM_BLE_INQ_CB *p_inq = &btm_cb.ble_ctr_cb.inq_var;
  UINT8 len;
  UINT8 *p_flag =
      btm_ble_find_ad(p_inq->adv_data_cache, p_inq->adv_len, BTM_BLE_AD_TYPE_FLAG, &len);
  *p_found = p_flag != NULL && len > 0;
  return *p_found ? *p_flag : 0;
}

// Updates the inquiry entry from one report and returns whether the entry is ready to be reported.
// The caller must have checked that p holds Length_Data, that many bytes of data and the RSSI byte
// after them.
BOOLEAN btm_ble_update_inq_result(tINQ_DB_ENT *p_i, UINT8 addr_type, UINT8 evt_type, UINT8 *p,
                                  BOOLEAN update_flag) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_INQ_RESULTS *p_cur = &p_i->inq_info.results;
  UINT8 data_len = p[0];
  BOOLEAN to_report = TRUE;
  if (data_len > BTM_BLE_MAX_ADV_DATA) {
    BTM_TRACE_WARNING("EIR data too long %d. discard", data_len);
    return FALSE;
  }
  btm_ble_cache_adv_data(p);
  // The signal strength follows the data: with data_len 3 it is p[4]. It is a signed value in dBm.
  p_cur->rssi = (INT8)p[1 + data_len];
  p_cur->inq_result_type = BTM_BLE_INQ_RESULT;
  p_cur->ble_addr_type = addr_type;
  if (p_cb->inq_var.scan_type == BTM_BLE_SCAN_MODE_ACTI &&
      (evt_type == BTM_BLE_CONNECT_EVT || evt_type == BTM_BLE_DISCOVER_EVT)) {
    /* A scan response will follow: report the device with it. */
    if (update_flag)
      p_i->scan_rsp = FALSE;
    // A selective-connection scan does not wait for the scan response.
    to_report = (p_cb->scan_activity & BTM_BLE_SELECT_SCAN) != 0;
  } else {
    p_i->scan_rsp = TRUE;
  }
  // An equal count means the device was already seen in this inquiry, so the LE bit joins what is
  // there and a device also found over classic becomes dual-mode. A type left from an earlier
  // inquiry is overwritten.
  if (p_i->inq_count == btm_cb.btm_inq_vars.inq_counter)
    p_cur->device_type |= BT_DEVICE_TYPE_BLE;
  else
    p_cur->device_type = BT_DEVICE_TYPE_BLE;
  // A scan response keeps the type of the advert before it, which btm_ble_read_remote_name needs
  // to tell whether the device accepts connections.
  if (evt_type != BTM_BLE_SCAN_RSP_EVT)
    p_cur->ble_evt_type = evt_type;
  BOOLEAN found;
  // A scan response often has no Flags item; the value from the advert is then kept.
  UINT8 flag = btm_ble_cached_flag(&found);
  if (found)
    p_cur->flag = flag;
  return to_report;
}

/* The inquiry half of one report. */
static void btm_ble_report_inquiry(BD_ADDR bda, UINT8 addr_type, UINT8 evt_type, UINT8 *p) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // An address already met in this inquiry is dropped once its entry is complete, but still let
  // through while the entry waits for its scan response. A new address gets an entry, and is
  // dropped when none can be had.
  tINQ_DB_ENT *p_i = btm_inq_db_find(bda);
  if (btm_inq_find_bdaddr(bda)) {
    if (p_i == NULL ||
        ((p_i->inq_info.results.inq_result_type & BTM_BLE_INQ_RESULT) && p_i->scan_rsp))
      return;
  } else if (p_i == NULL && (p_i = btm_inq_db_new(bda)) == NULL) {
    return;
  }
  // Held locally, so that stopping the inquiry further down cannot take the callback away before
  // this last result is delivered.
  tBTM_INQ_RESULTS_CB *p_results_cb = (tBTM_INQ_RESULTS_CB *)p_inq->p_inq_results_cb;
  if (!btm_ble_update_inq_result(p_i, addr_type, evt_type, p, TRUE))
    return;
  // Counts a device once in each inquiry. This has to follow btm_ble_update_inq_result, which
  // compares the same two counters to tell a fresh entry from one already seen.
  if (p_i->inq_count != p_inq->inq_counter) {
    p_i->inq_count = p_inq->inq_counter;
    p_inq->inq_cmpl_info.num_resp++;
  }
  // max_resps 0 means no limit. The result that reaches the limit is still delivered, since the
  // code goes on after stopping.
  if (p_inq->inqparms.max_resps && p_inq->inq_cmpl_info.num_resp >= p_inq->inqparms.max_resps &&
      p_i->inq_info.results.device_type == BT_DEVICE_TYPE_BLE && p_i->scan_rsp) {
    BTM_TRACE_WARNING("INQ RES: Extra Response Received...cancelling inquiry..");
    if ((p_inq->inq_active & BTM_BR_INQ_ACTIVE_MASK) &&
        !(p_inq->inq_active & BTM_PERIODIC_INQUIRY_ACTIVE))
      btsnd_hcic_inq_cancel();
    btm_ble_stop_inquiry();
    btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
  }
  if (p_cb->bg_conn_type == BTM_BLE_CONN_SELECTIVE) {
    BTM_TRACE_DEBUG("None LE device, can not initiate selective connection");
    return;
  }
  if (p_results_cb)
    p_results_cb(&p_i->inq_info.results, p_cb->inq_var.adv_data_cache);
}

/* Whether the cached advertising data holds service data (0x16) for the Mesh Proxy service:
 * the mesh's proxy client looks for those adverts through the observer. */
static BOOLEAN btm_ble_has_mesh_proxy_service_data(const UINT8 *p_adv, UINT16 max_len) {
  UINT16 i = 0;
  while (i < max_len && p_adv[i] != 0) {
    // The length covers the type byte and the value, so 3 is the least that holds a type and a
    // 16-bit service UUID. The UUID 0x1828 is sent with its low byte first, hence 0x28 and then
    // 0x18. The bounds test before it keeps p_adv[i + 3] inside the data.
    const UINT8 len = p_adv[i];
    if (i + 1u + len > max_len)
      break;
    if (len >= 3 && p_adv[i + 1] == BTM_BLE_AD_TYPE_SERVICE_DATA && p_adv[i + 2] == 0x28 &&
        p_adv[i + 3] == 0x18)
      return TRUE;
    i = (UINT16)(i + 1 + len);
  }
  return FALSE;
}

/* One report with its final address (p at its Length_Data byte). */
static void btm_ble_process_adv_pkt_cont(BD_ADDR bda, UINT8 addr_type, UINT8 evt_type, UINT8 *p) {
  // Sends one report to two places: mesh adverts go to the observer, while the inquiry gets the
  // ordinary adverts and, of the mesh ones, beacons and proxy adverts. Adverts without any of the
  // four mesh signs are not passed to the observer here.
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_BLE_INQ_CB *p_inq = &p_cb->inq_var;
  UINT8 data_len = p[0];
  if (data_len > BTM_BLE_MAX_ADV_DATA) {
    BTM_TRACE_WARNING("EIR data too long %d. discard", data_len);
    return;
  }
  btm_ble_cache_adv_data(p);
  if (p_inq->adv_len) {
    UINT8 len;
    BOOLEAN pb_adv = btm_ble_find_ad(p_inq->adv_data_cache, p_inq->adv_len, BTM_BLE_AD_TYPE_PB_ADV,
                                     &len) != NULL;
    BOOLEAN mesh_msg = btm_ble_find_ad(p_inq->adv_data_cache, p_inq->adv_len,
                                       BTM_BLE_AD_TYPE_MESH_MSG, &len) != NULL;
    BOOLEAN beacon = btm_ble_find_ad(p_inq->adv_data_cache, p_inq->adv_len,
                                     BTM_BLE_AD_TYPE_MESH_BEACON, &len) != NULL;
    const BOOLEAN proxy = btm_ble_has_mesh_proxy_service_data(p_inq->adv_data_cache,
                                                              p_inq->adv_len);
    BTM_TRACE_DEBUG("ADV(%x,%x,%x,%x)", pb_adv, mesh_msg, beacon, proxy);
    if (pb_adv || mesh_msg || beacon || proxy) {
      // Lives on the stack, as the cache is shared by all reports, so the observer has to copy
      // what it wants to keep.
      tBTM_BLE_SCAN_RESULT result;
      BOOLEAN found;
      bdcpy(result.remote_bd_addr, bda);
      result.ble_addr_type = addr_type;
      result.ble_evt_type = evt_type;
      result.rssi = (INT8)p[1 + data_len];
      result.flag = btm_ble_cached_flag(&found);
      if (p_cb->bg_conn_type == BTM_BLE_CONN_SELECTIVE)
        BTM_TRACE_DEBUG("None LE device, can not initiate selective connection");
      else if ((p_cb->scan_activity & BTM_BLE_OBSERVE) && p_cb->p_obs_results_cb)
        p_cb->p_obs_results_cb(&result, p_inq->adv_data_cache);
      // Provisioning and mesh message adverts end here and make no inquiry result, unless the same
      // report also has a beacon or proxy data.
      if (!beacon && !proxy)
        return;
    }
  }
  if (p_cb->scan_activity & BTM_BLE_INQUIRY_MASK)
    btm_ble_report_inquiry(bda, addr_type, evt_type, p);
}

/* A report waiting for the resolution of its address. */
typedef struct {
  BD_ADDR bda;
  UINT8 addr_type;
  UINT8 evt_type;
  // Points into the HCI event itself, at the Length_Data byte, so it is valid only while that
  // event is being handled.
  UINT8 *p;
} tBTM_BLE_ADV_RPT;

static void btm_ble_resolve_random_addr_on_adv(void *match_rec, void *p) {
  tBTM_BLE_ADV_RPT *p_rpt = (tBTM_BLE_ADV_RPT *)p;
  // Without a matching record the report goes on under the address it came with.
  tBTM_SEC_DEV_REC *p_dev_rec = (tBTM_SEC_DEV_REC *)match_rec;
  if (p_dev_rec) {
    // The received address is saved before the next copy overwrites it with the address by which
    // the host knows the device.
    bdcpy(p_dev_rec->ble.cur_rand_addr, p_rpt->bda);
    p_dev_rec->ble.active_addr_type = 1;
    bdcpy(p_rpt->bda, p_dev_rec->bd_addr);
    p_rpt->addr_type = p_dev_rec->ble.ble_addr_type;
  }
  btm_ble_process_adv_pkt_cont(p_rpt->bda, p_rpt->addr_type, p_rpt->evt_type, p_rpt->p);
}

// The two top bits of a random address give its kind, and 01 is a resolvable private one: 0x5A &
// 0xC0 is 0x40 and matches, while 0xC5 gives 0xC0 and does not.
#define BTM_BLE_IS_RESOLVE_BDA(x) (((x)[0] & 0xC0) == 0x40)

void btm_ble_process_adv_pkt(UINT8 *p_data, UINT16 len) {
  // Reports that still arrive after the last user has stopped scanning are ignored.
  if (!(btm_cb.ble_ctr_cb.scan_activity & BTM_BLE_SCAN_ACTIVE_MASK) || p_data == NULL || len < 1)
    return;
  UINT8 num_reports = p_data[0];
  UINT16 off = 1;
  for (UINT8 i = 0; i < num_reports; i++) {
    /* Event_Type, Address_Type, Address, Length_Data, data, RSSI: stop at the first report
     * that does not fit in what is left. */
    if (off + 9 > len || off + 10 + p_data[off + 8] > len) {
      BTM_TRACE_WARNING("btm_ble_process_adv_pkt report %d overruns the event", i);
      return;
    }
    // Reused for each report and handed to the resolver by address, so the resolver's callback has
    // to run before this round of the loop ends.
    tBTM_BLE_ADV_RPT rpt;
    UINT8 *p = &p_data[off];
    rpt.evt_type = p[0];
    rpt.addr_type = p[1];
    p += 2;
    STREAM_TO_BDADDR(rpt.bda, p);
    rpt.p = p;
    // The fixed part is 10 bytes: event type, address type, 6 of address, length and RSSI. A
    // report with 31 bytes of data therefore takes 41.
    off = (UINT16)(off + 10 + p_data[off + 8]);
    if (btm_identity_addr_to_random_pseudo(rpt.bda, &rpt.addr_type, FALSE) ||
        !BTM_BLE_IS_RESOLVE_BDA(rpt.bda))
      btm_ble_process_adv_pkt_cont(rpt.bda, rpt.addr_type, rpt.evt_type, rpt.p);
    else
      btm_ble_resolve_random_addr(rpt.bda, btm_ble_resolve_random_addr_on_adv, &rpt);
  }
}

// Frees the entries of LE-only devices that were still waiting for a scan response. Entries also
// found over classic stay, since they hold a usable result.
void btm_clear_all_pending_le_entry(void) {
  for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
    tINQ_DB_ENT *p_ent = &btm_cb.inq_db[i];
    if (p_ent->in_use && p_ent->inq_info.results.device_type == BT_DEVICE_TYPE_BLE &&
        !p_ent->scan_rsp)
      p_ent->in_use = FALSE;
  }
}

/* ---- LE remote name ---- */

static void btm_ble_read_remote_name_cmpl(BOOLEAN status, BD_ADDR bda, UINT16 length,
                                          char *p_name) {
  BD_NAME bd_name;
  // Success needs a good status, a length and a name together; an empty name is passed on as a
  // failure.
  UINT8 hci_status = (status && length && p_name) ? HCI_SUCCESS : 0x10;
  if (p_name == NULL)
    length = 0;
  // Longer names are cut, which leaves room for the closing zero after BD_NAME_LEN characters.
  if (length > BD_NAME_LEN)
    length = BD_NAME_LEN;
  if (length)
    memcpy(bd_name, p_name, length);
  bd_name[length] = 0;
  // Both the name request and the security code may be waiting for this answer, so both are told,
  // on failure with an empty name.
  btm_process_remote_name(bda, bd_name, length, hci_status);
  btm_sec_rmt_name_request_complete(bda, bd_name, hci_status);
}

tBTM_STATUS btm_ble_read_remote_name(BD_ADDR remote_bda, tBTM_INQ_INFO *p_cur, tBTM_CMPL_CB *p_cb) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  if (!btm_ble_host_supported())
    return BTM_ERR_PROCESSING;
  // Event types 0 and 1 are the connectable ones, so from BTM_BLE_DISCOVER_EVT upwards a
  // connection to read the name is not possible. With p_cur NULL nothing is known about the device
  // and the read is tried.
  if (p_cur && p_cur->results.ble_evt_type >= BTM_BLE_DISCOVER_EVT) {
    BTM_TRACE_DEBUG("name request to non-connectable device failed.");
    return BTM_ERR_PROCESSING;
  }
  if (p_inq->remname_active)
    return BTM_BUSY;
  if (!GAP_BleReadPeerDevName(remote_bda, btm_ble_read_remote_name_cmpl))
    return BTM_ERR_PROCESSING;
  // The request is recorded only after the read was accepted, so a refusal leaves remname_active
  // clear and a later request is not turned away as busy.
  p_inq->p_remname_cmpl_cb = p_cb;
  p_inq->remname_active = TRUE;
  bdcpy(p_inq->remname_bda, remote_bda);
  btu_start_timer(&p_inq->rmt_name_timer_ent, BTU_TTYPE_BTM_RMT_NAME, 30);
  return BTM_CMD_STARTED;
}

// The request is forgotten whether or not the read could be cancelled; the result only tells the
// caller which it was.
BOOLEAN btm_ble_cancel_remote_name(BD_ADDR remote_bda) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BOOLEAN status = GAP_BleCancelReadPeerDevName(remote_bda);
  memset(p_inq->remname_bda, 0, BD_ADDR_LEN);
  p_inq->remname_active = FALSE;
  btu_stop_timer(&p_inq->rmt_name_timer_ent);
  return status;
}

/* ---- LE remote features ---- */

void btm_ble_read_remote_features_complete(UINT8 *p) {
  BTM_TRACE_API("btm_ble_read_remote_features_complete ");
  UINT8 status = p[0];
  // The handle comes low byte first and uses 12 bits: bytes 0x40 and 0x20 make 0x2040, and the
  // mask leaves 0x040.
  UINT16 handle = (UINT16)((p[1] | (p[2] << 8)) & 0x0FFF);
  UINT8 idx = btm_handle_to_acl_index(handle);
  if (idx >= MAX_L2CAP_LINKS)
    return;
  tACL_CONN *p_acl = &btm_cb.acl_db[idx];
  // On failure the features already stored are kept, and the link is still announced below.
  if (status == HCI_SUCCESS)
    memcpy(p_acl->peer_le_features, p + 3, BD_FEATURES_LEN);
  // These two results mean that the link itself is gone, so there is no connection to announce.
  // Other failures, such as a peer without this procedure, leave it usable.
  if (status == HCI_ERR_CONN_FAILED_ESTABLISHMENT || status == HCI_ERR_CONNECTION_TOUT)
    return;
  l2cble_notify_le_connection(p_acl->remote_addr);
}
