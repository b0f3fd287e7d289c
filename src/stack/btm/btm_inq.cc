/* Inquiry, scan modes and remote names: discoverable and connectable modes, single and periodic
 * inquiries with their event-filter preamble, the inquiry database of the devices found, remote
 * name requests under a guard timer, the inquiry transmit power, and the extended inquiry
 * response (writing the local block, searching received ones, service bit maps over the table
 * of well-known service classes). Runs in the stack task. */
#include <string.h>

#include "gki/gki.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

/* Inquiry access codes, most significant byte first. */
static const LAP general_inq_lap = {0x9e, 0x8b, 0x33};
static const LAP limited_inq_lap = {0x9e, 0x8b, 0x00};

/* Inquiry states. */
#define BTM_INQ_INACTIVE_STATE 0
// In this state the clear command is out and the wanted filter is still to be sent. In the next
// one the last filter command is out, and its completion starts the inquiry.
#define BTM_INQ_CLR_FILT_STATE 1
#define BTM_INQ_SET_FILT_STATE 2
#define BTM_INQ_ACTIVE_STATE 3

/* Set Event Filter: filter type inquiry result, condition "all devices". */
#define HCI_FILTER_INQUIRY_RESULT 1
#define HCI_FILTER_COND_NEW_DEVICE 0

#define BTM_INQ_DB_BUF_SIZE 4096
// Counted in units of 1.28 s, so 48 is 61.44 s.
#define BTM_MAX_INQ_DURATION 48
#define BTM_INQ_TX_POWER_MIN (-70)
#define BTM_INQ_TX_POWER_MAX 20
#define BTM_ACL_READ_TIMEOUT 3
#define HCI_ERR_UNSPECIFIED_FAILURE 0x1F
#define HCI_ERR_NO_RESOURCES 0x03

/* Scan window and interval limits (slots). */
#define BTM_MIN_SCAN_WINDOW 0x0011
// A slot is 0.625 ms, so the window and the interval may go up to 0x1000 slots, which is 2.56 s.
#define BTM_MAX_SCAN_WINDOW 0x1000
#define BTM_MIN_SCAN_INTERVAL 0x0012
#define BTM_MAX_SCAN_INTERVAL 0x1000
// These four stand in when a caller of the two mode setters passes 0: an 11.25 ms window, every
// 1.28 s for inquiry scan and every 500 ms for page scan.
#define BTM_DEFAULT_DISC_WINDOW_SET 0x0012
#define BTM_DEFAULT_DISC_INTERVAL_SET 0x0800
#define BTM_DEFAULT_CONN_WINDOW_SET 0x0012
#define BTM_DEFAULT_CONN_INTERVAL_SET 0x0320

#define HCI_PAGE_SCAN_REP_MODE_R1 0x01
// The two bits are combined into the one parameter of Write Scan Enable, so 0x03 means
// discoverable and connectable.
#define HCI_INQUIRY_SCAN_ENABLED 0x01
#define HCI_PAGE_SCAN_ENABLED 0x02

// Besides the limits, the window must fit in the interval: window 0x12 with interval 0x800 passes,
// the reverse does not. Equal values mean continuous scanning.
static BOOLEAN btm_scan_params_ok(UINT16 window, UINT16 interval) {
  return window >= BTM_MIN_SCAN_WINDOW && window <= BTM_MAX_SCAN_WINDOW &&
         interval >= BTM_MIN_SCAN_INTERVAL && interval <= BTM_MAX_SCAN_INTERVAL &&
         interval >= window;
}

static BOOLEAN btm_le_host_supported(void) {
  // The host bit in feature page 1, which the bring-up reads again after it has written the LE
  // host setting. It stays off if the controller refused that write.
  return HCI_LE_HOST_SUPPORTED(btm_cb.devcb.local_lmp_features[1]);
}

/* The per-inquiry table of reported addresses lives in a pool buffer. */
static tINQ_BDADDR *btm_bd_db(void) {
  return (tINQ_BDADDR *)btm_cb.btm_inq_vars.p_bd_db;
}

static void btm_free_bd_db(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // May be called with no table present. Afterwards btm_inq_find_bdaddr finds a null table and
  // reports no address as seen.
  if (p_inq->p_bd_db) {
    GKI_freebuf(p_inq->p_bd_db);
    p_inq->p_bd_db = NULL;
  }
  p_inq->num_bd_entries = 0;
  p_inq->max_bd_entries = 0;
}

/* ---- Start-up and reset ---- */
void btm_inq_db_init(void) {
  // While this is FALSE, btm_inq_stop_on_ssp does nothing and pairing does not interrupt an
  // inquiry.
  btm_cb.btm_inq_vars.no_inc_ssp = FALSE;
}

/* Frees one used entry, telling the change listener. */
static void btm_inq_free_entry(tINQ_DB_ENT *p_ent) {
  // The entry is marked free first, but its data stays in place, so the listener can still read
  // which device is leaving. FALSE stands for a removal.
  p_ent->in_use = FALSE;
  if (btm_cb.btm_inq_vars.p_inq_change_cb)
    btm_cb.btm_inq_vars.p_inq_change_cb(&p_ent->inq_info, FALSE);
}

// Called when the device is reset or gone. Waiting callers are told, so that none of them hangs on
// a completion that will not come, and then the database, the duplicate table and the scan modes
// are cleared.
void btm_inq_db_reset(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  btu_stop_timer(&p_inq->inq_timer_ent);
  if (p_inq->inq_active) {
    // The old value is saved and the field cleared before the callback, which then sees that no
    // inquiry is running.
    UINT8 was = p_inq->inq_active;
    p_inq->inq_active = 0;
    tBTM_CMPL_CB *p_cb = p_inq->p_inq_cmpl_cb;
    p_inq->p_inq_cmpl_cb = NULL;
    if ((was == BTM_GENERAL_INQUIRY || was == BTM_LIMITED_INQUIRY) && p_cb) {
      tBTM_INQUIRY_CMPL cmpl = {BTM_SUCCESS, 0};
      p_cb(&cmpl);
    }
  }
  // The requester gets an empty name with status BTM_DEV_RESET. The guard timer is stopped first,
  // so it cannot fire for a read that has ended.
  if (p_inq->remname_active || p_inq->p_remname_cmpl_cb) {
    btu_stop_timer(&p_inq->rmt_name_timer_ent);
    p_inq->remname_active = FALSE;
    memset(p_inq->remname_bda, 0, BD_ADDR_LEN);
    tBTM_CMPL_CB *p_cb = p_inq->p_remname_cmpl_cb;
    p_inq->p_remname_cmpl_cb = NULL;
    if (p_cb) {
      tBTM_REMOTE_DEV_NAME rem_name;
      memset(&rem_name, 0, sizeof(rem_name));
      rem_name.status = BTM_DEV_RESET;
      p_cb(&rem_name);
    }
  }
  if (p_inq->inqfilt_active) {
    p_inq->inqfilt_active = FALSE;
    if (p_inq->p_inqfilter_cmpl_cb) {
      UINT8 status = BTM_DEV_RESET;
      p_inq->p_inqfilter_cmpl_cb(&status);
    }
  }
  // Filter completions still owed by the controller will not arrive after a Reset. A count left
  // here would swallow the first completion of the next inquiry.
  p_inq->pending_filt_complete_event = 0;
  p_inq->state = BTM_INQ_INACTIVE_STATE;
  p_inq->p_inq_results_cb = NULL;
  for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
    if (btm_cb.inq_db[i].in_use)
      btm_inq_free_entry(&btm_cb.inq_db[i]);
  }
  btm_free_bd_db();
  // A reset controller does not scan and uses the standard scan types, and the host's copies
  // follow that.
  p_inq->discoverable_mode = 0;
  p_inq->connectable_mode = 0;
  p_inq->page_scan_type = 0;
  p_inq->inq_scan_type = 0;
}

/* ---- Scan modes ---- */
tBTM_STATUS BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval) {
  // The mode carries the BR/EDR and the LE setting in separate bits. The LE part is handled first
  // and then masked off, so that the range check below sees just the BR/EDR mode.
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BTM_TRACE_API("BTM_SetDiscoverability");
  // If the LE side refuses, its stored bits stay as they were and the BR/EDR part goes on.
  // BTM_SetConnectability is stricter and returns an error there.
  if (btm_le_host_supported() && btm_ble_set_discoverability(inq_mode) == BTM_SUCCESS) {
    p_inq->discoverable_mode &= (UINT16)~BTM_BLE_DISCOVERABLE_MASK;
    p_inq->discoverable_mode |= (UINT16)(inq_mode & BTM_BLE_DISCOVERABLE_MASK);
  }
  inq_mode &= (UINT16)~BTM_BLE_DISCOVERABLE_MASK;
  if (inq_mode > BTM_GENERAL_DISCOVERABLE)
    return BTM_ILLEGAL_VALUE;
  if (btm_cb.devcb.state < BTM_DEV_STATE_READY)
    return BTM_DEV_RESET;
  if (window == 0)
    window = BTM_DEFAULT_DISC_WINDOW_SET;
  if (interval == 0)
    interval = BTM_DEFAULT_DISC_INTERVAL_SET;
  BTM_TRACE_API(
      "BTM_SetDiscoverability: mode %d [NonDisc-0, Lim-1, Gen-2], window 0x%04x, "
      "interval 0x%04x",
      inq_mode, window, interval);

  UINT8 scan_mode = 0;
  if (inq_mode != BTM_NON_DISCOVERABLE) {
    if (!btm_scan_params_ok(window, interval))
      return BTM_ILLEGAL_VALUE;
    LAP laps[2];
    UINT8 num = 0;
    // A limited discoverable device listens to both access codes, limited first, so a general
    // inquiry finds it as well. num is 2 in that case and 1 for general mode.
    if (inq_mode == BTM_LIMITED_DISCOVERABLE)
      memcpy(laps[num++], limited_inq_lap, LAP_LEN);
    memcpy(laps[num++], general_inq_lap, LAP_LEN);
    if (!btsnd_hcic_write_cur_iac_lap(num, laps))
      return BTM_NO_RESOURCES;
    scan_mode |= HCI_INQUIRY_SCAN_ENABLED;
  }
  // The timing is written just when it differs from what the controller already has, and the
  // copies change after the command went out.
  if (window != p_inq->inq_scan_window || interval != p_inq->inq_scan_period) {
    if (!btsnd_hcic_write_inqscan_cfg(interval, window))
      return BTM_NO_RESOURCES;
    p_inq->inq_scan_window = window;
    p_inq->inq_scan_period = interval;
  }
  // Write Scan Enable sets both scans at once, so the page scan bit has to be added from the
  // stored mode. Without it, becoming discoverable would make the device unconnectable.
  if (p_inq->connectable_mode & BTM_CONNECTABLE_MASK)
    scan_mode |= HCI_PAGE_SCAN_ENABLED;
  if (!btsnd_hcic_write_scan_enable(scan_mode))
    return BTM_NO_RESOURCES;
  // The BR/EDR bits are replaced and the LE bits in the same field are kept.
  p_inq->discoverable_mode &= (UINT16)~BTM_DISCOVERABLE_MASK;
  p_inq->discoverable_mode |= inq_mode;

  /* The class of device says whether the device is in limited discoverable mode. */
  const UINT8 *p_cod = BTM_ReadDeviceClass();
  BOOLEAN is_limited = (p_cod[1] & BTM_COD_SERVICE_LMTD_DISCOVER) != 0;
  BOOLEAN want_limited = (inq_mode & BTM_LIMITED_DISCOVERABLE) != 0;
  if (is_limited != want_limited) {
    DEV_CLASS cod;
    // p_cod points at the stored class itself, and BTM_SetDeviceClass compares its argument with
    // that store. A change made in place would look like no change and would not be sent, hence
    // the copy.
    memcpy(cod, p_cod, DEV_CLASS_LEN);
    if (want_limited)
      cod[1] |= BTM_COD_SERVICE_LMTD_DISCOVER;
    else
      cod[1] &= (UINT8)~BTM_COD_SERVICE_LMTD_DISCOVER;
    // The low bits of the last byte are the format type, which is 0 for this layout of the class.
    cod[2] &= (UINT8)~BTM_COD_FORMAT_TYPE_MASK;
    BTM_SetDeviceClass(cod);
  }
  return BTM_SUCCESS;
}

// Either pointer may be null if the caller does not want that value. The result holds the BR/EDR
// and the LE bits together.
UINT16 BTM_ReadDiscoverability(UINT16 *p_window, UINT16 *p_interval) {
  if (p_window)
    *p_window = btm_cb.btm_inq_vars.inq_scan_window;
  if (p_interval)
    *p_interval = btm_cb.btm_inq_vars.inq_scan_period;
  return btm_cb.btm_inq_vars.discoverable_mode;
}

tBTM_STATUS BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BTM_TRACE_API("BTM_SetConnectability");
  if (btm_le_host_supported()) {
    // Unlike the discoverable mode, a failure on the LE side ends the call before anything is done
    // for BR/EDR.
    if (btm_ble_set_connectability(page_mode) != BTM_SUCCESS)
      return BTM_NO_RESOURCES;
    p_inq->connectable_mode &= (UINT16)~BTM_BLE_CONNECTABLE_MASK;
    p_inq->connectable_mode |= (UINT16)(page_mode & BTM_BLE_CONNECTABLE_MASK);
  }
  page_mode &= (UINT16)~BTM_BLE_CONNECTABLE_MASK;
  if (page_mode > BTM_CONNECTABLE)
    return BTM_ILLEGAL_VALUE;
  if (btm_cb.devcb.state < BTM_DEV_STATE_READY)
    return BTM_DEV_RESET;
  if (window == 0)
    window = BTM_DEFAULT_CONN_WINDOW_SET;
  if (interval == 0)
    interval = BTM_DEFAULT_CONN_INTERVAL_SET;
  BTM_TRACE_API(
      "BTM_SetConnectability: mode %d [NonConn-0, Conn-1], window 0x%04x, interval "
      "0x%04x",
      page_mode, window, interval);

  UINT8 scan_mode = 0;
  if (page_mode == BTM_CONNECTABLE) {
    if (!btm_scan_params_ok(window, interval))
      return BTM_ILLEGAL_VALUE;
    scan_mode |= HCI_PAGE_SCAN_ENABLED;
  }
  if (window != p_inq->page_scan_window || interval != p_inq->page_scan_period) {
    p_inq->page_scan_window = window;
    p_inq->page_scan_period = interval;
    if (!btsnd_hcic_write_pagescan_cfg(interval, window))
      return BTM_NO_RESOURCES;
  }
  // The counterpart of the step in BTM_SetDiscoverability: the inquiry scan that is already on
  // must be named again, or this command would switch it off.
  if (p_inq->discoverable_mode & BTM_DISCOVERABLE_MASK)
    scan_mode |= HCI_INQUIRY_SCAN_ENABLED;
  if (!btsnd_hcic_write_scan_enable(scan_mode))
    return BTM_NO_RESOURCES;
  p_inq->connectable_mode &= (UINT16)~BTM_CONNECTABLE_MASK;
  p_inq->connectable_mode |= page_mode;
  return BTM_SUCCESS;
}

UINT16 BTM_ReadConnectability(UINT16 *p_window, UINT16 *p_interval) {
  if (p_window)
    *p_window = btm_cb.btm_inq_vars.page_scan_window;
  if (p_interval)
    *p_interval = btm_cb.btm_inq_vars.page_scan_period;
  return btm_cb.btm_inq_vars.connectable_mode;
}

/* One pair of BTM_SetScanConfig: checked, then written when it changed. */
static tBTM_STATUS btm_set_scan_pair(UINT16 interval, UINT16 window, UINT16 *p_interval,
                                     UINT16 *p_window, BOOLEAN (*send)(UINT16, UINT16)) {
  // A zero in either value means "leave this pair alone". This differs from the two mode setters,
  // where 0 selects a default.
  if (window == 0 || interval == 0)
    return BTM_SUCCESS;
  if (!btm_scan_params_ok(window, interval))
    return BTM_ILLEGAL_VALUE;
  if (window == *p_window && interval == *p_interval)
    return BTM_SUCCESS;
  // The copies are updated after the send, so a failed command leaves them unchanged and the next
  // call tries again. Note the argument order: interval first, then window.
  if (!send(interval, window))
    return BTM_NO_RESOURCES;
  *p_window = window;
  *p_interval = interval;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetScanConfig(UINT16 inquiry_scan_interval, UINT16 inquiry_scan_window,
                              UINT16 page_scan_interval, UINT16 page_scan_window) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // The inquiry scan pair goes first. If it fails, the page scan pair is not looked at.
  tBTM_STATUS status =
      btm_set_scan_pair(inquiry_scan_interval, inquiry_scan_window, &p_inq->inq_scan_period,
                        &p_inq->inq_scan_window, btsnd_hcic_write_inqscan_cfg);
  if (status != BTM_SUCCESS)
    return status;
  return btm_set_scan_pair(page_scan_interval, page_scan_window, &p_inq->page_scan_period,
                           &p_inq->page_scan_window, btsnd_hcic_write_pagescan_cfg);
}

// Mode 0 is the standard result and needs no feature. Mode 1 adds the RSSI and needs byte 3, bit
// 6; mode 2 adds the extended response and needs byte 6, bit 0.
tBTM_STATUS BTM_SetInquiryMode(UINT8 mode) {
  const UINT8 *f = btm_cb.devcb.local_lmp_features[0];
  if (mode == 1) {
    if (!BTM_FEAT(f, 3, 6))
      return BTM_MODE_UNSUPPORTED;
  } else if (mode == 2) {
    if (!BTM_FEAT(f, 6, 0))
      return BTM_MODE_UNSUPPORTED;
  } else if (mode != 0) {
    return BTM_ILLEGAL_VALUE;
  }
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  return btsnd_hcic_write_inquiry_mode(mode) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

/* Write Inquiry (Page) Scan Type when the controller can interlace and the type changes. */
static tBTM_STATUS btm_set_scan_type(UINT16 scan_type, UINT16 *p_stored, UINT8 feat_bit,
                                     BOOLEAN (*send)(UINT8)) {
  // 0 is the standard scan and 1 the interlaced one.
  if (scan_type > 1)
    return BTM_ILLEGAL_VALUE;
  if (!BTM_FEAT(btm_cb.devcb.local_lmp_features[0], 3, feat_bit))
    return BTM_MODE_UNSUPPORTED;
  // An unchanged type is a success even when the device is not up, because this test comes before
  // the one for READY.
  if (scan_type == *p_stored)
    return BTM_SUCCESS;
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  if (!send((UINT8)scan_type))
    return BTM_NO_RESOURCES;
  *p_stored = scan_type;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetInquiryScanType(UINT16 scan_type) {
  // Bit 4 of feature byte 3 is the interlaced inquiry scan; bit 5, used by the next method, is the
  // interlaced page scan.
  return btm_set_scan_type(scan_type, &btm_cb.btm_inq_vars.inq_scan_type, 4,
                           btsnd_hcic_write_inqscan_type);
}

tBTM_STATUS BTM_SetPageScanType(UINT16 scan_type) {
  return btm_set_scan_type(scan_type, &btm_cb.btm_inq_vars.page_scan_type, 5,
                           btsnd_hcic_write_pagescan_type);
}

/* ---- Inquiry ---- */
/* The first Set Event Filter of an inquiry: clears the result filter. A wanted filter makes the
 * filter completion set it next. */
static tBTM_STATUS btm_start_filter_sequence(UINT8 filter_cond_type) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // If no filter is wanted, the clear command is also the last one, so the state goes straight to
  // the one whose completion starts the inquiry.
  p_inq->state =
      filter_cond_type == BTM_CLR_INQUIRY_FILTER ? BTM_INQ_SET_FILT_STATE : BTM_INQ_CLR_FILT_STATE;
  if (!btsnd_hcic_set_event_filter(HCI_FILTER_INQUIRY_RESULT, HCI_FILTER_COND_NEW_DEVICE, NULL,
                                   0)) {
    p_inq->state = BTM_INQ_INACTIVE_STATE;
    return BTM_NO_RESOURCES;
  }
  // Marks a filter command as outstanding. A new inquiry is refused while it is set, and
  // btm_event_filter_complete ignores completions without it.
  p_inq->inqfilt_active = TRUE;
  return BTM_CMD_STARTED;
}

tBTM_STATUS BTM_StartInquiry(tBTM_INQ_PARMS *p_inqparms, tBTM_INQ_RESULTS_CB *p_results_cb,
                             tBTM_CMPL_CB *p_cmpl_cb) {
  // For BR/EDR this method just starts a chain: clear the filter, set the wanted one if there is
  // one, then send Inquiry from btm_initiate_inquiry. LE scanning starts directly from here.
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BTM_TRACE_API("BTM_StartInquiry: mode: %d, dur: %d, rsps: %d, flt: %d", p_inqparms->mode,
                p_inqparms->duration, p_inqparms->max_resps, p_inqparms->filter_cond_type);
  if (p_inq->inq_active || p_inq->inqfilt_active)
    return BTM_BUSY;
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  UINT8 br = p_inqparms->mode & BTM_BR_INQUIRY_MASK;
  UINT8 le = p_inqparms->mode & BTM_BLE_INQUIRY_MASK;
  // Refused when neither part holds a valid mode; one valid transport is enough.
  if (br != BTM_GENERAL_INQUIRY && br != BTM_LIMITED_INQUIRY && le != BTM_BLE_GENERAL_INQUIRY &&
      le != BTM_BLE_LIMITED_INQUIRY)
    return BTM_ILLEGAL_VALUE;

  // A private copy is kept because the later steps run from completions, after the caller has
  // returned. In it, mode shows which transports are still running, and each end of a transport
  // clears its bits.
  p_inq->inqparms = *p_inqparms;
  p_inq->inq_cmpl_info.num_resp = 0;
  p_inq->state = BTM_INQ_ACTIVE_STATE;
  p_inq->inq_active = p_inqparms->mode;
  p_inq->p_inq_results_cb = p_results_cb;
  p_inq->p_inq_cmpl_cb = p_cmpl_cb;

  tBTM_STATUS status = BTM_CMD_STARTED;
  if (le) {
    if (btm_le_host_supported()) {
      status = btm_ble_start_inquiry(le, p_inqparms->duration, p_inqparms->filter_cond_type,
                                     &p_inqparms->filter_cond);
      if (status != BTM_CMD_STARTED) {
        BTM_TRACE_ERROR("Err Starting LE Inquiry.");
        // The LE bits are dropped from the copy, so that the end of the BR/EDR part does not wait
        // for an LE part that is not running.
        p_inq->inqparms.mode &= (UINT8)~BTM_BLE_INQUIRY_MASK;
      }
    } else {
      p_inq->inqparms.mode &= (UINT8)~BTM_BLE_INQUIRY_MASK;
      status = BTM_ILLEGAL_VALUE;
    }
    p_inqparms->mode &= (UINT8)~BTM_BLE_INQUIRY_MASK;
    // For an LE-only inquiry there is no filter sequence, and the LE status is the answer. A
    // failed start puts the fields back, so that the next inquiry is not refused as busy.
    if (!(p_inq->inqparms.mode & BTM_BR_INQUIRY_MASK)) {
      if (status != BTM_CMD_STARTED) {
        p_inq->p_inq_results_cb = NULL;
        p_inq->p_inq_cmpl_cb = NULL;
        p_inq->inq_active = 0;
        p_inq->state = BTM_INQ_INACTIVE_STATE;
      }
      return status;
    }
  }

  UINT8 filter = p_inq->inqparms.filter_cond_type;
  if (filter > BTM_FILTER_COND_BD_ADDR) {
    p_inq->inq_active = 0;
    p_inq->state = BTM_INQ_INACTIVE_STATE;
    return BTM_ILLEGAL_VALUE;
  }
  // The caller's struct comes back changed: the LE bits are gone from its mode and its filter type
  // is "clear". The filter to be applied is kept in p_inq->inqparms.
  if (filter != BTM_CLR_INQUIRY_FILTER)
    p_inqparms->filter_cond_type = BTM_CLR_INQUIRY_FILTER;
  return btm_start_filter_sequence(filter);
}

tBTM_STATUS BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS *p_inqparms, UINT16 max_delay,
                                       UINT16 min_delay, tBTM_INQ_RESULTS_CB *p_results_cb) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BTM_TRACE_API(
      "BTM_SetPeriodicInquiryMode: mode: %d, dur: %d, rsps: %d, flt: %d, min: %d, "
      "max: %d",
      p_inqparms->mode, p_inqparms->duration, p_inqparms->max_resps, p_inqparms->filter_cond_type,
      min_delay, max_delay);
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  if (p_inq->inq_active || p_inq->inqfilt_active)
    return BTM_BUSY;
  if (p_inqparms->mode != BTM_GENERAL_INQUIRY && p_inqparms->mode != BTM_LIMITED_INQUIRY)
    return BTM_ILLEGAL_VALUE;
  // The rule is duration < min_delay < max_delay, in units of 1.28 s, because an inquiry must be
  // over before the next one starts. Duration 10 with delays 11 and 12 is accepted; duration 10
  // with a min_delay of 10 is not.
  if (p_inqparms->duration < 1 || p_inqparms->duration > BTM_MAX_INQ_DURATION ||
      p_inqparms->duration >= min_delay || min_delay == 0xFFFF || min_delay >= max_delay ||
      max_delay <= 2)
    return BTM_ILLEGAL_VALUE;

  p_inq->inqparms = *p_inqparms;
  p_inq->per_min_delay = min_delay;
  p_inq->per_max_delay = max_delay;
  p_inq->inq_cmpl_info.num_resp = 0;
  p_inq->p_inq_results_cb = p_results_cb;
  // The periodic bit is combined with the general or limited mode, so later tests can look at
  // either part.
  p_inq->inq_active = (UINT8)(BTM_PERIODIC_INQUIRY_ACTIVE | p_inqparms->mode);
  tBTM_STATUS status = btm_start_filter_sequence(p_inqparms->filter_cond_type);
  if (status != BTM_CMD_STARTED)
    p_inq->p_inq_results_cb = NULL;
  return status;
}

tBTM_STATUS BTM_CancelPeriodicInquiry(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BTM_TRACE_API("BTM_CancelPeriodicInquiry called");
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  // With no periodic inquiry running there is nothing to cancel, and that counts as success.
  if (!(p_inq->inq_active & BTM_PERIODIC_INQUIRY_ACTIVE))
    return BTM_SUCCESS;
  p_inq->inq_active = 0;
  p_inq->p_inq_results_cb = NULL;
  p_inq->state = BTM_INQ_INACTIVE_STATE;
  tBTM_STATUS status = btsnd_hcic_exit_per_inq() ? BTM_SUCCESS : BTM_NO_RESOURCES;
  // A filter command may still be on its way. Counting it makes btm_event_filter_complete swallow
  // its completion, which would otherwise be taken for a step of the next inquiry.
  if (p_inq->inqfilt_active) {
    p_inq->pending_filt_complete_event++;
    p_inq->inqfilt_active = FALSE;
  }
  // Closes this inquiry's number. Its entries now carry inq_counter - 1, which is how btm_inq_next
  // recognises the results of the last inquiry.
  p_inq->inq_counter++;
  return status;
}

tBTM_STATUS BTM_CancelInquiry(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BTM_TRACE_API("BTM_CancelInquiry called");
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  // Single inquiries only; a periodic one has its own cancel method.
  if (!(p_inq->inq_active & BTM_INQUIRY_ACTIVE_MASK) ||
      (p_inq->inq_active & BTM_PERIODIC_INQUIRY_ACTIVE))
    return BTM_WRONG_MODE;

  tBTM_STATUS status = BTM_CMD_STARTED;
  if (p_inq->inqfilt_active) {
    /* The filter command is still out: its completion will be swallowed. */
    p_inq->inqfilt_active = FALSE;
    p_inq->pending_filt_complete_event++;
    p_inq->state = BTM_INQ_INACTIVE_STATE;
    p_inq->inq_active = 0;
    p_inq->p_inq_results_cb = NULL;
    p_inq->p_inq_cmpl_cb = NULL;
    // Inquiry was not sent yet in this case, so the cancel is complete at once. The other branch
    // has to stop transports that are running and returns BTM_CMD_STARTED.
    status = BTM_SUCCESS;
  } else {
    // A failed send returns before anything is changed, so the inquiry is still on record as
    // running.
    if ((p_inq->inqparms.mode & BTM_BR_INQUIRY_MASK) && !btsnd_hcic_inq_cancel())
      return BTM_NO_RESOURCES;
    if (p_inq->inqparms.mode & BTM_BLE_INQUIRY_MASK)
      btm_ble_stop_inquiry();
  }
  btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
  p_inq->inq_counter++;
  btm_free_bd_db();
  return status;
}

UINT16 BTM_IsInquiryActive(void) {
  return btm_cb.btm_inq_vars.inq_active;
}

void btm_inq_stop_on_ssp(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // Applies when pairing and inquiry must not overlap: a running BR/EDR inquiry is stopped to
  // leave the radio to the pairing.
  if (!p_inq->no_inc_ssp)
    return;
  if (p_inq->state == BTM_INQ_ACTIVE_STATE) {
    if (p_inq->inq_active & BTM_PERIODIC_INQUIRY_ACTIVE)
      BTM_CancelPeriodicInquiry();
    else if (p_inq->inq_active & BTM_BR_INQUIRY_MASK)
      btsnd_hcic_inq_cancel();
  }
  // Set even if no inquiry was running. Until btm_inq_clear_ssp removes it, BTM_StartInquiry
  // answers busy, and an inquiry caught in its filter steps is ended by btm_initiate_inquiry.
  p_inq->inq_active |= BTM_SSP_INQUIRY_ACTIVE;
}

void btm_inq_clear_ssp(void) {
  btm_cb.btm_inq_vars.inq_active &= (UINT8)~BTM_SSP_INQUIRY_ACTIVE;
}

/* The second filter command: the condition the caller asked for. */
static BOOLEAN btm_set_inq_filter(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // Six bytes serve for the device class condition: 3 bytes of class followed by 3 bytes of mask.
  UINT8 cond[2 * DEV_CLASS_LEN];
  switch (p_inq->inqparms.filter_cond_type) {
    case BTM_FILTER_COND_DEVICE_CLASS:
      memcpy(cond, p_inq->inqparms.filter_cond.cod_cond.dev_class, DEV_CLASS_LEN);
      memcpy(cond + DEV_CLASS_LEN, p_inq->inqparms.filter_cond.cod_cond.dev_class_mask,
             DEV_CLASS_LEN);
      return btsnd_hcic_set_event_filter(HCI_FILTER_INQUIRY_RESULT, BTM_FILTER_COND_DEVICE_CLASS,
                                         cond, sizeof(cond));
    case BTM_FILTER_COND_BD_ADDR:
      return btsnd_hcic_set_event_filter(HCI_FILTER_INQUIRY_RESULT, BTM_FILTER_COND_BD_ADDR,
                                         p_inq->inqparms.filter_cond.bdaddr_cond, BD_ADDR_LEN);
    case BTM_CLR_INQUIRY_FILTER:
      return btsnd_hcic_set_event_filter(HCI_FILTER_INQUIRY_RESULT, BTM_CLR_INQUIRY_FILTER, NULL,
                                         0);
    default:
      return FALSE;
  }
}

/* The filter is in place: the inquiry proper. */
static void btm_initiate_inquiry(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // Reported before the checks below, because the paths that fail go through
  // btm_process_inq_complete, which reports the end.
  btm_acl_update_busy_level(BTM_BLI_INQ_EVT);
  // A pairing started while the filter commands were out. The inquiry ends through the normal
  // completion, so its caller is told.
  if (p_inq->inq_active & BTM_SSP_INQUIRY_ACTIVE) {
    btm_process_inq_complete(HCI_ERR_NO_RESOURCES, p_inq->inqparms.mode & BTM_BR_INQUIRY_MASK);
    return;
  }
  // The host cannot keep more devices than the database holds. A limit of 0 stays 0 and means no
  // limit.
  if (p_inq->inqparms.max_resps > BTM_INQ_DB_SIZE)
    p_inq->inqparms.max_resps = BTM_INQ_DB_SIZE;
  const UINT8 *lap =
      (p_inq->inq_active & BTM_LIMITED_INQUIRY_ACTIVE) ? limited_inq_lap : general_inq_lap;
  BOOLEAN sent;
  if (p_inq->inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) {
    // The controller is given no response limit (0). For single inquiries btm_process_inq_results
    // counts the devices itself and cancels when there are enough.
    sent = btsnd_hcic_per_inq_mode(p_inq->per_max_delay, p_inq->per_min_delay, lap,
                                   p_inq->inqparms.duration, 0);
  } else {
    // Just a single inquiry gets a table of reported addresses. If no buffer is to be had, the
    // inquiry still runs, but repeated responses are not recognised.
    btm_free_bd_db();
    p_inq->p_bd_db = (BT_HDR *)GKI_getbuf(BTM_INQ_DB_BUF_SIZE);
    if (p_inq->p_bd_db) {
      memset(p_inq->p_bd_db, 0, BTM_INQ_DB_BUF_SIZE);
      p_inq->max_bd_entries = (UINT16)(BTM_INQ_DB_BUF_SIZE / sizeof(tINQ_BDADDR));
    }
    sent = btsnd_hcic_inquiry(lap, p_inq->inqparms.duration, 0);
  }
  if (!sent)
    btm_process_inq_complete(HCI_ERR_NO_RESOURCES, p_inq->inqparms.mode & BTM_BR_INQUIRY_MASK);
}

void btm_event_filter_complete(UINT8 *p) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  UINT8 hci_status = *p;
  // Completions owed to cancelled inquiries come first, because the controller answers the
  // commands in the order they were sent.
  if (p_inq->pending_filt_complete_event) {
    p_inq->pending_filt_complete_event--;
    return;
  }
  // Set Event Filter is also sent by others, such as BTM_EnableTestMode; their completions end
  // here.
  if (!p_inq->inqfilt_active)
    return;
  if (hci_status != HCI_SUCCESS) {
    BTM_TRACE_WARNING("BTM Warning: Set Event Filter Failed (HCI returned 0x%x)", hci_status);
    if (p_inq->state != BTM_INQ_INACTIVE_STATE) {
      btm_process_inq_complete(BTM_ERR_PROCESSING, p_inq->inqparms.mode & BTM_BR_INQUIRY_MASK);
      // The fields are cleared here as well, because btm_process_inq_complete returns early for a
      // periodic inquiry and leaves them set.
      p_inq->inqfilt_active = FALSE;
      p_inq->state = BTM_INQ_INACTIVE_STATE;
      p_inq->inq_active = 0;
    } else {
      p_inq->inqfilt_active = FALSE;
      if (p_inq->p_inqfilter_cmpl_cb) {
        UINT8 status = BTM_ERR_PROCESSING;
        p_inq->p_inqfilter_cmpl_cb(&status);
      }
    }
    return;
  }
  switch (p_inq->state) {
    case BTM_INQ_INACTIVE_STATE:
      p_inq->inqfilt_active = FALSE;
      if (p_inq->p_inqfilter_cmpl_cb) {
        UINT8 status = BTM_SUCCESS;
        p_inq->p_inqfilter_cmpl_cb(&status);
      }
      break;
    // The filter is cleared and one is wanted: send it and wait for another completion. With a
    // device class filter the states run from here to BTM_INQ_SET_FILT_STATE and then to
    // BTM_INQ_ACTIVE_STATE.
    case BTM_INQ_CLR_FILT_STATE:
      if (btm_set_inq_filter()) {
        p_inq->inqfilt_active = TRUE;
        p_inq->state = BTM_INQ_SET_FILT_STATE;
      } else {
        p_inq->inqfilt_active = FALSE;
        btm_process_inq_complete(BTM_ERR_PROCESSING, p_inq->inqparms.mode & BTM_BR_INQUIRY_MASK);
      }
      break;
    // The last filter command is done. The state is changed before the inquiry is sent, since a
    // failed send ends the inquiry and sets the state back to inactive.
    case BTM_INQ_SET_FILT_STATE:
      p_inq->inqfilt_active = FALSE;
      p_inq->state = BTM_INQ_ACTIVE_STATE;
      btm_initiate_inquiry();
      break;
    default:
      break;
  }
}

/* ---- The inquiry database ---- */
tINQ_DB_ENT *btm_inq_db_find(const BD_ADDR p_bda) {
  for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
    tINQ_DB_ENT *p = &btm_cb.inq_db[i];
    if (p->in_use && memcmp(p->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN) == 0)
      return p;
  }
  return NULL;
}

// Takes a free slot or gives up the oldest entry; it does not look for the address, so callers try
// btm_inq_db_find first to avoid two entries for one device.
tINQ_DB_ENT *btm_inq_db_new(const BD_ADDR p_bda) {
  tINQ_DB_ENT *p_ent = NULL;
  for (int i = 0; i < BTM_INQ_DB_SIZE && p_ent == NULL; i++) {
    if (!btm_cb.inq_db[i].in_use)
      p_ent = &btm_cb.inq_db[i];
  }
  if (p_ent == NULL) {
    /* Full: the entry with the oldest response goes, the first of equals. */
    p_ent = &btm_cb.inq_db[0];
    for (int i = 1; i < BTM_INQ_DB_SIZE; i++) {
      if (btm_cb.inq_db[i].time_of_resp < p_ent->time_of_resp)
        p_ent = &btm_cb.inq_db[i];
    }
    // The listener hears about the device that is pushed out before its data is wiped below.
    btm_inq_free_entry(p_ent);
  }
  // Zeroing gives inq_count 0. The inquiry counter starts at 1, so the result handling sees the
  // entry as not yet counted in this inquiry.
  memset(p_ent, 0, sizeof(*p_ent));
  memcpy(p_ent->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN);
  p_ent->in_use = TRUE;
  return p_ent;
}

/* TRUE when the address was already reported in this single inquiry; otherwise it is recorded
 * while there is room. */
BOOLEAN btm_inq_find_bdaddr(BD_ADDR p_bda) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  tINQ_BDADDR *p_db = btm_bd_db();
  // A periodic inquiry has no table, and a single one may lack it for want of a buffer. Responses
  // are then treated as unseen.
  if ((p_inq->inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) || p_db == NULL)
    return FALSE;
  for (UINT16 i = 0; i < p_inq->num_bd_entries; i++) {
    // The inquiry number is compared too, so that an address noted under another count does not
    // pass for a repetition.
    if (memcmp(p_db[i].bd_addr, p_bda, BD_ADDR_LEN) == 0 && p_db[i].inq_count == p_inq->inq_counter)
      return TRUE;
  }
  // Once the table is full, further addresses are not recorded and each of their responses counts
  // as a first one.
  if (p_inq->num_bd_entries < p_inq->max_bd_entries) {
    p_db[p_inq->num_bd_entries].inq_count = p_inq->inq_counter;
    memcpy(p_db[p_inq->num_bd_entries].bd_addr, p_bda, BD_ADDR_LEN);
    p_inq->num_bd_entries++;
  }
  return FALSE;
}

tBTM_INQ_INFO *BTM_InqDbRead(const BD_ADDR p_bda) {
  // The pointer leads into the database itself. It holds until the entry is freed or reused, or
  // until btm_sort_inq_result moves entries to other slots.
  tINQ_DB_ENT *p = btm_inq_db_find(p_bda);
  return p ? &p->inq_info : NULL;
}

/* Index of the entry holding p_cur, or BTM_INQ_DB_SIZE. */
static int btm_inq_index(const tBTM_INQ_INFO *p_cur) {
  for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
    // Compares addresses in memory, not contents, so just a pointer obtained from this database is
    // recognised.
    if (&btm_cb.inq_db[i].inq_info == p_cur)
      return i;
  }
  return BTM_INQ_DB_SIZE;
}

/* The next used entry after index `from`, of the given inquiry when `only_last` is set. */
static tBTM_INQ_INFO *btm_inq_next(int from, BOOLEAN only_last) {
  // The counter is raised when an inquiry ends, so its entries lie one behind. If an inquiry ran
  // under number 5, its entries hold 5, the counter is 6 afterwards, and 6 - 1 finds them.
  UINT32 last = btm_cb.btm_inq_vars.inq_counter - 1;
  for (int i = from; i < BTM_INQ_DB_SIZE; i++) {
    tINQ_DB_ENT *p = &btm_cb.inq_db[i];
    if (p->in_use && (!only_last || p->inq_count == last))
      return &p->inq_info;
  }
  return NULL;
}

tBTM_INQ_INFO *BTM_InqDbFirst(void) {
  return btm_inq_next(0, FALSE);
}

tBTM_INQ_INFO *BTM_InqDbNext(tBTM_INQ_INFO *p_cur) {
  // A null position starts from the front. A pointer that does not belong to the database ends the
  // walk with NULL.
  if (p_cur == NULL)
    return BTM_InqDbFirst();
  int i = btm_inq_index(p_cur);
  return i < BTM_INQ_DB_SIZE ? btm_inq_next(i + 1, FALSE) : NULL;
}

tBTM_INQ_INFO *BTM_InqFirstResult(void) {
  return btm_inq_next(0, TRUE);
}

tBTM_INQ_INFO *BTM_InqNextResult(tBTM_INQ_INFO *p_cur) {
  if (p_cur == NULL)
    return btm_inq_next(0, FALSE);
  int i = btm_inq_index(p_cur);
  return i < BTM_INQ_DB_SIZE ? btm_inq_next(i + 1, TRUE) : NULL;
}

void btm_clr_inq_db(BD_ADDR p_bda) {
  for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
    tINQ_DB_ENT *p = &btm_cb.inq_db[i];
    if (p->in_use &&
        (p_bda == NULL || memcmp(p->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN) == 0))
      btm_inq_free_entry(p);
  }
}

tBTM_STATUS BTM_ClearInqDb(BD_ADDR p_bda) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // Result handling works on these entries while an inquiry runs, so clearing is refused until it
  // is over.
  if (p_inq->inq_active || p_inq->inqfilt_active)
    return BTM_BUSY;
  btm_clr_inq_db(p_bda);
  return BTM_SUCCESS;
}

UINT8 BTM_ReadNumInqDbEntries(void) {
  UINT8 num = 0;
  for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
    if (btm_cb.inq_db[i].in_use)
      num++;
  }
  return num;
}

tBTM_STATUS BTM_InquiryRegisterForChanges(tBTM_INQ_CHANGE_CB *p_cb) {
  // There is room for one listener. A second is refused until the first is removed by passing
  // NULL.
  if (p_cb != NULL && btm_cb.btm_inq_vars.p_inq_change_cb != NULL)
    return BTM_BUSY;
  btm_cb.btm_inq_vars.p_inq_change_cb = p_cb;
  return BTM_SUCCESS;
}

void BTM_SetInquiryFilterCallback(tBTM_FILTER_CB *p_callback) {
  // The filter gets the address and device class of a response and drops the response by returning
  // FALSE. NULL turns filtering off.
  btm_cb.p_inq_filter_cb = p_callback;
}

/* ---- Results and completion ---- */
void btm_process_inq_results(UINT8 *p, UINT8 inq_res_mode) {
  // Goes through the responses of one event. Each is parsed, checked against the limit, the
  // duplicate table and the filter, then stored in the database, counted if it is new, and
  // reported.
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  tBTM_INQ_RESULTS_CB *p_inq_results_cb = p_inq->p_inq_results_cb;
  // Responses can still arrive after a cancel; without an active inquiry they are ignored.
  if (!(p_inq->inq_active &
        (BTM_GENERAL_INQUIRY_ACTIVE | BTM_LIMITED_INQUIRY_ACTIVE | BTM_PERIODIC_INQUIRY_ACTIVE)))
    return;
  UINT8 num_resp;
  STREAM_TO_UINT8(num_resp, p);
  /* An extended result carries one response and its EIR block (the dispatcher checks it). */
  if (inq_res_mode == BTM_INQ_RESULT_EXTENDED && num_resp > 1)
    return;
  BOOLEAN single = !(p_inq->inq_active & BTM_PERIODIC_INQUIRY_ACTIVE);

  for (UINT8 xx = 0; xx < num_resp; xx++) {
    BD_ADDR bda;
    DEV_CLASS dc;
    // The page scan mode is present in the standard format alone and stays 0 for the others. Those
    // have an RSSI byte at the end instead, so a response takes 14 bytes either way.
    UINT8 psrm, pspm, psm = 0;
    UINT16 clock_offset;
    INT8 rssi = 0;
    STREAM_TO_BDADDR(bda, p);
    STREAM_TO_UINT8(psrm, p);
    STREAM_TO_UINT8(pspm, p);
    if (inq_res_mode == BTM_INQ_RESULT_STANDARD) {
      STREAM_TO_UINT8(psm, p);
      STREAM_TO_DEVCLASS(dc, p);
      STREAM_TO_UINT16(clock_offset, p);
    } else {
      STREAM_TO_DEVCLASS(dc, p);
      STREAM_TO_UINT16(clock_offset, p);
      STREAM_TO_INT8(rssi, p);
    }
    // The EIR block follows the first response. p does not need to move past it, since an extended
    // event has no second response.
    UINT8 *p_eir = inq_res_mode == BTM_INQ_RESULT_EXTENDED ? p : NULL;

    tINQ_DB_ENT *p_i = btm_inq_db_find(bda);
    // The limit is reached: new devices and known BR/EDR devices end the processing. A device
    // known just through LE is let through, because its entry can take the BR/EDR data without a
    // new slot.
    if (p_inq->inqparms.max_resps && p_inq->inq_cmpl_info.num_resp == p_inq->inqparms.max_resps &&
        (p_i == NULL || (p_i->inq_info.results.device_type & BT_DEVICE_TYPE_BREDR)))
      return;

    BOOLEAN update = FALSE;
    // The address was already reported in this inquiry. With report_dup and a stored RSSI of -70,
    // a response in the RSSI format at -60 is reported again and one at -80 is dropped. An RSSI of
    // 0 stands for no value.
    if (single && p_inq->p_bd_db != NULL && btm_inq_find_bdaddr(bda)) {
      tBTM_INQ_RESULTS *r = p_i ? &p_i->inq_info.results : NULL;
      /* Reported again only when the signal got stronger, or when the entry so far stood for
       * LE results only. */
      if (p_inq->inqparms.report_dup && r != NULL && rssi != 0 &&
          (r->rssi == 0 || rssi > r->rssi || !(r->device_type & BT_DEVICE_TYPE_BREDR))) {
        BTM_TRACE_DEBUG("update RSSI new:%d, old:%d", rssi, r->rssi);
        r->rssi = rssi;
        update = TRUE;
      } else if (inq_res_mode == BTM_INQ_RESULT_EXTENDED && p_i != NULL) {
        // An extended result is reported again even with a weaker signal, since it brings an EIR
        // block.
        update = TRUE;
      } else {
        continue;
      }
    }
    // The address was recorded by btm_inq_find_bdaddr before this test. So a refused device
    // without a database entry is dropped above the next time, without asking the filter again.
    if (btm_cb.p_inq_filter_cb && !btm_cb.p_inq_filter_cb(bda, dc))
      continue;

    // New means new for this inquiry over BR/EDR: no entry, an entry of an earlier inquiry, or one
    // that LE results have made. An entry that already has BR/EDR data from this inquiry gets just
    // the RSSI.
    BOOLEAN is_new = TRUE;
    if (p_i == NULL)
      p_i = btm_inq_db_new(bda);
    else if (p_i->inq_count == p_inq->inq_counter &&
             (p_i->inq_info.results.device_type & BT_DEVICE_TYPE_BREDR))
      is_new = FALSE;

    tBTM_INQ_RESULTS *p_cur = &p_i->inq_info.results;
    // The standard format has no signal strength, so a special value marks the field as unknown.
    p_cur->rssi = inq_res_mode == BTM_INQ_RESULT_STANDARD ? BTM_INQ_RES_IGNORE_RSSI : rssi;
    if (is_new) {
      p_cur->page_scan_rep_mode = psrm;
      p_cur->page_scan_per_mode = pspm;
      p_cur->page_scan_mode = psm;
      memcpy(p_cur->dev_class, dc, DEV_CLASS_LEN);
      // The top bit marks the clock offset as valid for a later Remote Name Request: 0x1234 is
      // stored as 0x9234.
      p_cur->clock_offset = (UINT16)(clock_offset | 0x8000);
      p_i->time_of_resp = GKI_get_tick_count();
      // TRUE when LE has already found the device in this inquiry. It has been counted then and
      // just gains the BR/EDR type, so that one device does not use up two of the wanted
      // responses.
      BOOLEAN seen_now = p_i->inq_count == p_inq->inq_counter;
      if (!seen_now)
        p_inq->inq_cmpl_info.num_resp++;
      p_cur->inq_result_type = BTM_INQ_RESULT_BR;
      if (seen_now) {
        p_cur->device_type |= BT_DEVICE_TYPE_BREDR;
      } else {
        // What an earlier inquiry knew about LE is dropped, since this inquiry has not seen the
        // device there yet.
        p_cur->device_type = BT_DEVICE_TYPE_BREDR;
        p_i->scan_rsp = FALSE;
      }
      p_i->inq_count = p_inq->inq_counter;
      // Enough devices were found, so a single inquiry is stopped early. If LE was asked for as
      // well, this waits until the current device has been seen on both transports and has sent
      // its scan response.
      if (single && p_inq->inqparms.max_resps &&
          p_inq->inq_cmpl_info.num_resp == p_inq->inqparms.max_resps &&
          (!(p_inq->inqparms.mode & BTM_BLE_INQUIRY_MASK) ||
           (p_cur->device_type == (BT_DEVICE_TYPE_BREDR | BT_DEVICE_TYPE_BLE) && p_i->scan_rsp))) {
        btsnd_hcic_inq_cancel();
        if (p_inq->inqparms.mode & BTM_BLE_INQUIRY_MASK)
          btm_ble_stop_inquiry();
        btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
      }
      p_i->inq_info.appl_knows_rem_name = FALSE;
    }
    if (is_new || update) {
      if (p_eir) {
        // btm_set_eir_uuid just adds bits, so services from an older block have to be cleared
        // first.
        memset(p_cur->eir_uuid, 0, sizeof(p_cur->eir_uuid));
        btm_set_eir_uuid(p_eir, p_cur);
      }
      if (p_inq_results_cb)
        p_inq_results_cb(p_cur, p_eir);
      if (p_inq->p_inq_change_cb)
        p_inq->p_inq_change_cb(&p_i->inq_info, TRUE);
    }
  }
}

/* Orders the first slots of the database by RSSI, strongest first. */
void btm_sort_inq_result(void) {
  // Sorts as many slots as devices were counted, by swapping whole entries. RSSI values -80, -50,
  // -65 become -50, -80, -65 and then -50, -65, -80. Entries change their slots, so a pointer
  // taken before may then show another device.
  UINT8 num = btm_cb.btm_inq_vars.inq_cmpl_info.num_resp;
  if (num > BTM_INQ_DB_SIZE)
    num = BTM_INQ_DB_SIZE;
  tINQ_DB_ENT *p_tmp = (tINQ_DB_ENT *)GKI_getbuf(sizeof(tINQ_DB_ENT));
  // Without a buffer for the swap the results stay in their order; the inquiry itself is not
  // affected.
  if (p_tmp == NULL)
    return;
  for (UINT8 xx = 0; xx + 1 < num; xx++) {
    for (UINT8 yy = (UINT8)(xx + 1); yy < num; yy++) {
      tINQ_DB_ENT *a = &btm_cb.inq_db[xx], *b = &btm_cb.inq_db[yy];
      if (b->inq_info.results.rssi > a->inq_info.results.rssi) {
        memcpy(p_tmp, a, sizeof(*p_tmp));
        memcpy(a, b, sizeof(*a));
        memcpy(b, p_tmp, sizeof(*b));
      }
    }
  }
  GKI_freebuf(p_tmp);
}

void btm_process_inq_complete(UINT8 status, UINT8 mode) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  // mode names the transports that have ended. With BR/EDR and LE running, the first call leaves
  // the other transport's bits and returns below; the second finds none left and finishes the
  // inquiry.
  p_inq->inqparms.mode &= (UINT8)~mode;
  btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
  // The transport is not part of an active inquiry, for instance because it was cancelled already.
  if (!(mode & p_inq->inq_active))
    return;
  p_inq->inq_cmpl_info.status = status == HCI_SUCCESS ? BTM_SUCCESS : BTM_ERR_PROCESSING;
  // A periodic inquiry goes on after each round, and a combined one waits for its other transport.
  if ((p_inq->inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) ||
      (p_inq->inqparms.mode & (BTM_BR_INQUIRY_MASK | BTM_BLE_INQUIRY_MASK)))
    return;
  btm_clear_all_pending_le_entry();
  // The entries just found now belong to the last inquiry, as seen by btm_inq_next, and the next
  // inquiry gets a fresh number.
  p_inq->inq_counter++;
  p_inq->state = BTM_INQ_INACTIVE_STATE;
  btm_free_bd_db();
  // Without the RSSI feature there is nothing to sort by, and after a failure the order is left
  // alone.
  if (p_inq->inq_cmpl_info.status == BTM_SUCCESS &&
      BTM_FEAT(btm_cb.devcb.local_lmp_features[0], 3, 6))
    btm_sort_inq_result();
  // The fields are cleared before the call, so the callback can start the next inquiry. It gets a
  // pointer to the shared completion data, and a new inquiry sets num_resp there to 0, so it
  // should read the count first.
  tBTM_CMPL_CB *p_cb = p_inq->p_inq_cmpl_cb;
  p_inq->inq_active = 0;
  p_inq->p_inq_results_cb = NULL;
  p_inq->p_inq_cmpl_cb = NULL;
  BTM_TRACE_DEBUG("BTM Inq Compl Callback: status 0x%02x, num results %d",
                  p_inq->inq_cmpl_info.status, p_inq->inq_cmpl_info.num_resp);
  if (p_cb)
    p_cb(&p_inq->inq_cmpl_info);
}

/* ---- Remote names ---- */
tBTM_STATUS btm_initiate_rem_name(BD_ADDR remote_bda, tBTM_INQ_INFO *p_cur, UINT8 origin,
                                  UINT32 timeout, tBTM_CMPL_CB *p_cb) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  // A request of the security manager is sent at once. It does not use the callback, the timer or
  // the remname fields, so it can run beside an external read.
  if (origin == BTM_RMT_NAME_SEC)
    return btsnd_hcic_rmt_name_req(remote_bda, HCI_PAGE_SCAN_REP_MODE_R1, 0, 0) ? BTM_CMD_STARTED
                                                                                : BTM_NO_RESOURCES;
  if (origin != BTM_RMT_NAME_EXT)
    return BTM_ILLEGAL_VALUE;
  // External reads share one callback, one address and one timer, so there can be just one of
  // them.
  if (p_inq->remname_active)
    return BTM_BUSY;
  p_inq->p_remname_cmpl_cb = p_cb;
  memcpy(p_inq->remname_bda, remote_bda, BD_ADDR_LEN);
  // Callback, address and timer are set up before the send and taken back below if the command
  // cannot be sent.
  btu_start_timer(&p_inq->rmt_name_timer_ent, BTU_TTYPE_BTM_RMT_NAME, timeout);
  BOOLEAN sent;
  // A device from the last inquiries is paged with the scan mode and clock offset it reported,
  // which helps to reach it sooner. An unknown one gets repetition mode R1 and no clock offset.
  if (p_cur != NULL)
    sent = btsnd_hcic_rmt_name_req(remote_bda, p_cur->results.page_scan_rep_mode,
                                   p_cur->results.page_scan_mode,
                                   (UINT16)(p_cur->results.clock_offset | 0x8000));
  else
    sent = btsnd_hcic_rmt_name_req(remote_bda, HCI_PAGE_SCAN_REP_MODE_R1, 0, 0);
  if (!sent) {
    /* Never sent: nothing may time out for it later. */
    btu_stop_timer(&p_inq->rmt_name_timer_ent);
    p_inq->p_remname_cmpl_cb = NULL;
    memset(p_inq->remname_bda, 0, BD_ADDR_LEN);
    return BTM_NO_RESOURCES;
  }
  // Set once the request is out. btm_process_remote_name accepts a name only while this is TRUE.
  p_inq->remname_active = TRUE;
  return BTM_CMD_STARTED;
}

tBTM_STATUS BTM_ReadRemoteDeviceName(BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb, UINT8 transport) {
  BTM_TRACE_API("BTM_ReadRemoteDeviceName: bd addr [%02x%02x%02x%02x%02x%02x]", remote_bda[0],
                remote_bda[1], remote_bda[2], remote_bda[3], remote_bda[4], remote_bda[5]);
  tBTM_INQ_INFO *p_cur = BTM_InqDbRead(remote_bda);
  // Not an error: the name is then requested without the paging hints from an inquiry.
  if (p_cur == NULL)
    BTM_TRACE_API("no device found in inquiry db");
  if (transport == BT_TRANSPORT_LE)
    return btm_ble_read_remote_name(remote_bda, p_cur, p_cb);
  return btm_initiate_rem_name(remote_bda, p_cur, BTM_RMT_NAME_EXT, BTM_EXT_RMT_NAME_TIMEOUT, p_cb);
}

tBTM_STATUS BTM_CancelRemoteDeviceName(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BTM_TRACE_API("BTM_CancelRemoteDeviceName()");
  // A cancel just asks for the end. remname_active and the callback stay until the completion of
  // the read arrives in btm_process_remote_name.
  if (!p_inq->remname_active)
    return BTM_WRONG_MODE;
  if (BTM_UseLeLink(p_inq->remname_bda)) {
    if (!btm_ble_cancel_remote_name(p_inq->remname_bda))
      return BTM_UNKNOWN_ADDR;
  } else if (!btsnd_hcic_rmt_name_req_cancel(p_inq->remname_bda)) {
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

void btm_process_remote_name(UINT8 *bda, UINT8 *bdn, UINT16 evt_len, UINT8 hci_status) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  if (bda != NULL) {
    BTM_TRACE_EVENT("BDA %02x:%02x:%02x:%02x:%02x:%02x", bda[0], bda[1], bda[2], bda[3], bda[4],
                    bda[5]);
  }
  const UINT8 *r = p_inq->remname_bda;
  BTM_TRACE_EVENT("Inquire BDA %02x:%02x:%02x:%02x:%02x:%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
  /* Only the end of a read of the awaited peer ends the read: an end without an address
   * cannot be told apart from another peer's. */
  if (!p_inq->remname_active || bda == NULL || memcmp(bda, p_inq->remname_bda, BD_ADDR_LEN) != 0)
    return;
  /* The requester learns the end either way: a failed read (peer not paged, command refused,
   * time-out) ends with an error status and an empty name, so that whoever waits moves on. */
  tBTM_REMOTE_DEV_NAME rem_name;
  memset(&rem_name, 0, sizeof(rem_name));
  // The address is copied out before remname_bda is cleared below.
  memcpy(rem_name.bd_addr, p_inq->remname_bda, BD_ADDR_LEN);
  // This status comes from btm_inq_rmt_name_failed, among others. An LE read may still be under
  // way then and has to be stopped.
  if (BTM_UseLeLink(p_inq->remname_bda) && hci_status == HCI_ERR_UNSPECIFIED_FAILURE)
    btm_ble_cancel_remote_name(p_inq->remname_bda);
  btu_stop_timer(&p_inq->rmt_name_timer_ent);
  p_inq->remname_active = FALSE;
  memset(p_inq->remname_bda, 0, BD_ADDR_LEN);

  // The slot is free before the callback runs, so the callback can start the next name read.
  tBTM_CMPL_CB *p_cb = p_inq->p_remname_cmpl_cb;
  p_inq->p_remname_cmpl_cb = NULL;
  if (hci_status == HCI_SUCCESS) {
    rem_name.status = BTM_SUCCESS;
    // evt_len is the length of the name here. It is cut to BD_NAME_LEN, which leaves the byte
    // behind it for the terminating zero.
    rem_name.length = evt_len < BD_NAME_LEN ? evt_len : BD_NAME_LEN;
    if (bdn != NULL)
      memcpy(rem_name.remote_bd_name, bdn, rem_name.length);
    else
      rem_name.length = 0;
    rem_name.remote_bd_name[rem_name.length] = 0;
  } else {
    rem_name.status = BTM_BAD_VALUE_RET;
  }
  if (p_cb)
    p_cb(&rem_name);
}

void btm_inq_rmt_name_failed(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  BTM_TRACE_ERROR("btm_inq_rmt_name_failed()  remname_active=%d", p_inq->remname_active);
  if (!p_inq->remname_active)
    return;
  /* The read of this peer failed: its requester hears it, and so do the modules waiting for a
   * name read to end (the security manager's record of that peer, a search queued behind). */
  BD_ADDR bda;
  // A copy is needed because btm_process_remote_name zeroes remname_bda, and the security manager
  // below still needs the address.
  memcpy(bda, p_inq->remname_bda, BD_ADDR_LEN);
  btm_process_remote_name(bda, NULL, 0, HCI_ERR_UNSPECIFIED_FAILURE);
  btm_sec_rmt_name_request_complete(bda, NULL, HCI_ERR_UNSPECIFIED_FAILURE);
}

/* ---- Inquiry transmit power ---- */
tBTM_STATUS BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB *p_cb) {
  tBTM_DEVCB *p_devcb = &btm_cb.devcb;
  // One read at a time, recognised by its pending callback.
  if (p_devcb->p_txpwer_cmpl_cb)
    return BTM_BUSY;
  // This timer type is shared, and param tells its handler that the transmit power read ran out.
  // The timer starts before the send and is stopped again if the send fails.
  p_devcb->txpwer_timer.param = BTM_ACL_TMR_INQ_TXPWR;
  btu_start_timer(&p_devcb->txpwer_timer, BTU_TTYPE_BTM_ACL, BTM_ACL_READ_TIMEOUT);
  p_devcb->p_txpwer_cmpl_cb = p_cb;
  if (!btsnd_hcic_read_inq_tx_power()) {
    p_devcb->p_txpwer_cmpl_cb = NULL;
    btu_stop_timer(&p_devcb->txpwer_timer);
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

void btm_read_inq_tx_power_complete(UINT8 *p) {
  tBTM_DEVCB *p_devcb = &btm_cb.devcb;
  tBTM_CMPL_CB *p_cb = p_devcb->p_txpwer_cmpl_cb;
  btu_stop_timer(&p_devcb->txpwer_timer);
  p_devcb->p_txpwer_cmpl_cb = NULL;
  // The read has already ended another way, or its caller wanted no answer.
  if (p_cb == NULL)
    return;
  tBTM_INQ_TXPWR_RESULTS results;
  memset(&results, 0, sizeof(results));
  results.hci_status = p[0];
  // The power is a signed value in dBm: the byte 0xFC means -4. After an error it stays 0 and
  // hci_status holds the reason.
  if (p[0] == HCI_SUCCESS) {
    results.status = BTM_SUCCESS;
    results.tx_power = (INT8)p[1];
    BTM_TRACE_EVENT("BTM INQ TX POWER Complete: tx_power %d, hci status 0x%02x", results.tx_power,
                    results.hci_status);
  } else {
    results.status = BTM_ERR_PROCESSING;
  }
  p_cb(&results);
}

tBTM_STATUS BTM_WriteInquiryTxPower(INT8 tx_power) {
  // Accepts -70 to 20 dBm, both ends included.
  if (tx_power < BTM_INQ_TX_POWER_MIN || tx_power > BTM_INQ_TX_POWER_MAX)
    return BTM_ILLEGAL_VALUE;
  return btsnd_hcic_write_inq_tx_power(tx_power) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

/* ---- Extended inquiry response ---- */
const UINT16 BTM_EIR_UUID_LKUP_TBL[BTM_EIR_MAX_SERVICES] = {
    0x1000, 0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x110A, 0x110B,
    0x8000, 0x110C, 0x110E, 0x1111, 0x1112, 0x1115, 0x1116, 0x1117, 0x1118, 0x111A, 0x111B,
    0x111C, 0x111D, 0x111E, 0x111F, 0x1120, 0x1122, 0x1123, 0x1124, 0x112D, 0x112E, 0x112F,
    0x1130, 0x1131, 0x1200, 0x1303, 0x1304, 0x1132, 0x1133, 0x1401, 0x1402, 0x113B};

/* The Bluetooth base UUID in EIR byte order, up to the 16-bit value. */
static const UINT8 btm_base_uuid_le[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00,
                                           0x00, 0x80, 0x00, 0x10, 0x00, 0x00};

/* The table index of a 16-bit service class UUID, or BTM_EIR_MAX_SERVICES. */
static UINT8 btm_eir_index(UINT16 uuid16) {
  // The position in the table is also the bit number in the service maps, so changing the order of
  // the table would change the meaning of maps already filled. 0x1101 is at index 1; 0x1130 is at
  // index 33, which is bit 1 of the second word.
  UINT8 i;
  for (i = 0; i < BTM_EIR_MAX_SERVICES; i++) {
    if (BTM_EIR_UUID_LKUP_TBL[i] == uuid16)
      break;
  }
  return i;
}

tBTM_STATUS BTM_WriteEIR(BT_HDR *p_buff) {
  // The method takes over the buffer: it goes to the command, or is freed below when the
  // controller has no extended inquiry response.
  if (BTM_FEAT(btm_cb.devcb.local_lmp_features[0], 6, 0)) {
    BTM_TRACE_API("Write Extended Inquiry Response to controller");
    btsnd_hcic_write_ext_inquiry_response(p_buff, BTM_EIR_DEFAULT_FEC_REQUIRED);
    return BTM_SUCCESS;
  }
  GKI_freebuf(p_buff);
  return BTM_MODE_UNSUPPORTED;
}

/* Every walk over an EIR block looks only inside its 240 bytes: a structure whose length would
 * run past the block is not returned. */
UINT8 *BTM_CheckEirData(UINT8 *p_eir, UINT8 type, UINT8 *p_length) {
  BTM_TRACE_API("BTM_CheckEirData type=0x%02X", type);
  UINT16 pos = 0;
  while (pos < BTM_EIR_MAX_LEN) {
    // A structure is a length, a type and the data, and the length counts the type byte too. For
    // 05 09 54 65 73 74 and type 0x09 the result points at 54, and *p_length is 4.
    UINT8 len = p_eir[pos];
    // A length of 0 marks the end of the used part. At position 236 a length of 4 would end at
    // 241, beyond the 240 bytes, so the search stops there.
    if (len == 0 || pos + 1 + len > BTM_EIR_MAX_LEN)
      break;
    if (p_eir[pos + 1] == type) {
      *p_length = (UINT8)(len - 1);
      return &p_eir[pos + 2];
    }
    // The length byte itself is not counted in len, hence the extra 1.
    pos = (UINT16)(pos + len + 1);
  }
  *p_length = 0;
  return NULL;
}

BOOLEAN BTM_HasEirService(UINT32 *p_eir_uuid, UINT16 uuid16) {
  UINT8 i = btm_eir_index(uuid16);
  // A UUID that is not in the table has no bit and is reported as absent.
  return i < BTM_EIR_MAX_SERVICES && (p_eir_uuid[i / 32] & (1u << (i % 32))) != 0;
}

UINT8 BTM_HasInquiryEirService(tBTM_INQ_RESULTS *p_results, UINT16 uuid16) {
  // A missing service counts as absent just when the device sent a complete list. With a partial
  // list or none the answer is "unknown", and the caller has to ask the device itself.
  if (BTM_HasEirService(p_results->eir_uuid, uuid16))
    return BTM_EIR_FOUND;
  return p_results->eir_complete_list ? BTM_EIR_NOT_FOUND : BTM_EIR_UNKNOWN;
}

void BTM_AddEirService(UINT32 *p_eir_uuid, UINT16 uuid16) {
  UINT8 i = btm_eir_index(uuid16);
  // UUIDs outside the table are dropped, because the map has no place for them.
  if (i < BTM_EIR_MAX_SERVICES)
    p_eir_uuid[i / 32] |= 1u << (i % 32);
}

void BTM_RemoveEirService(UINT32 *p_eir_uuid, UINT16 uuid16) {
  UINT8 i = btm_eir_index(uuid16);
  if (i < BTM_EIR_MAX_SERVICES)
    p_eir_uuid[i / 32] &= ~(1u << (i % 32));
}

UINT8 BTM_GetEirSupportedServices(UINT32 *p_eir_uuid, UINT8 **p, UINT8 max_num_uuid16,
                                  UINT8 *p_num_uuid16) {
  *p_num_uuid16 = 0;
  for (UINT8 i = 0; i < BTM_EIR_MAX_SERVICES; i++) {
    if (!(p_eir_uuid[i / 32] & (1u << (i % 32))))
      continue;
    // No more room, though another service is set: the type says that the list is partial. With
    // three services and room for two, 4 bytes are written, the count is 2, and the type is the
    // "more" one.
    if (*p_num_uuid16 >= max_num_uuid16)
      return BTM_EIR_MORE_16BITS_UUID_TYPE;
    // Writes the UUID low byte first and moves the caller's pointer on, so that the next field can
    // follow directly. The caller provides 2 bytes for each UUID it allows.
    UINT16_TO_STREAM(*p, BTM_EIR_UUID_LKUP_TBL[i]);
    (*p_num_uuid16)++;
  }
  return BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
}

/* The complete, else the incomplete, UUID list of a size: its data, count and type. */
static UINT8 *btm_eir_get_uuid_list(UINT8 *p_eir, UINT8 uuid_size, UINT8 *p_num_uuid,
                                    UINT8 *p_type) {
  UINT8 complete, more;
  switch (uuid_size) {
    case 2:
      complete = BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
      more = BTM_EIR_MORE_16BITS_UUID_TYPE;
      break;
    case 4:
      complete = BTM_EIR_COMPLETE_32BITS_UUID_TYPE;
      more = BTM_EIR_MORE_32BITS_UUID_TYPE;
      break;
    case 16:
      complete = BTM_EIR_COMPLETE_128BITS_UUID_TYPE;
      more = BTM_EIR_MORE_128BITS_UUID_TYPE;
      break;
    // For another size *p_type is not written, which is why BTM_GetEirUuidList gives its own
    // variable a start value.
    default:
      *p_num_uuid = 0;
      return NULL;
  }
  UINT8 len;
  // The complete list is preferred and the partial one is the fallback. The type tells the caller
  // which it got.
  UINT8 *p_data = BTM_CheckEirData(p_eir, complete, &len);
  *p_type = complete;
  if (p_data == NULL) {
    p_data = BTM_CheckEirData(p_eir, more, &len);
    *p_type = more;
  }
  *p_num_uuid = p_data ? (UINT8)(len / uuid_size) : 0;
  return p_data;
}

UINT8 BTM_GetEirUuidList(UINT8 *p_eir, UINT8 uuid_size, UINT8 *p_num_uuid, UINT8 *p_uuid_list,
                         UINT8 max_num_uuid) {
  UINT8 num_uuid, type = 0;
  UINT8 *p_data = btm_eir_get_uuid_list(p_eir, uuid_size, &num_uuid, &type);
  // A return value of 0 means no list of this size; otherwise it is the EIR type and says whether
  // the list is complete.
  if (p_data == NULL) {
    *p_num_uuid = 0;
    return 0;
  }
  // The output holds max_num_uuid entries of uuid_size bytes. What does not fit is left out, with
  // a warning.
  if (num_uuid > max_num_uuid) {
    BTM_TRACE_WARNING("BTM_GetEirUuidList number of uuid in EIR = %d, size of uuid list = %d",
                      num_uuid, max_num_uuid);
    num_uuid = max_num_uuid;
  }
  BTM_TRACE_DEBUG("BTM_GetEirUuidList type = %02X, number of uuid = %d", type, num_uuid);
  for (UINT8 i = 0; i < num_uuid; i++) {
    if (uuid_size == 2) {
      UINT16 u16;
      STREAM_TO_UINT16(u16, p_data);
      // Stored in the host's byte order. memcpy is used because the output is a plain byte pointer
      // and may not be aligned for the integer type.
      memcpy(p_uuid_list + i * 2, &u16, 2);
      BTM_TRACE_DEBUG("                     0x%04X", u16);
    } else if (uuid_size == 4) {
      UINT32 u32;
      STREAM_TO_UINT32(u32, p_data);
      memcpy(p_uuid_list + i * 4, &u32, 4);
      BTM_TRACE_DEBUG("                     0x%08X", u32);
    } else {
      UINT8 *p_out = p_uuid_list + i * 16;
      // EIR sends the UUID low byte first; the output has the most significant byte first, the
      // order in which UUIDs are written.
      REVERSE_STREAM_TO_ARRAY(p_out, p_data, 16);
      // 32 hex digits and the terminator, for the trace line.
      char hex[33];
      for (int k = 0; k < 16; k++) {
        static const char digits[] = "0123456789ABCDEF";
        hex[2 * k] = digits[p_out[k] >> 4];
        hex[2 * k + 1] = digits[p_out[k] & 0x0F];
      }
      hex[32] = 0;
      BTM_TRACE_DEBUG("                     0x%s", hex);
    }
  }
  *p_num_uuid = num_uuid;
  return type;
}

/* Service bits of an inquiry result from its EIR block. */
void btm_set_eir_uuid(UINT8 *p_eir, tBTM_INQ_RESULTS *p_results) {
  UINT8 num, type;
  UINT8 *p_data = btm_eir_get_uuid_list(p_eir, 2, &num, &type);
  // Just the 16-bit list decides this flag, which BTM_HasInquiryEirService uses to choose between
  // "not found" and "unknown". The longer UUIDs below merely add services.
  p_results->eir_complete_list = p_data != NULL && type == BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
  BTM_TRACE_API("btm_set_eir_uuid eir_complete_list=0x%02X", p_results->eir_complete_list);
  for (UINT8 i = 0; p_data && i < num; i++) {
    UINT16 u16;
    STREAM_TO_UINT16(u16, p_data);
    BTM_AddEirService(p_results->eir_uuid, u16);
  }
  p_data = btm_eir_get_uuid_list(p_eir, 4, &num, &type);
  for (UINT8 i = 0; p_data && i < num; i++) {
    UINT32 u32;
    STREAM_TO_UINT32(u32, p_data);
    // A 32-bit UUID with an empty upper half is the long form of a 16-bit one: 0x0000110B is
    // entered as 0x110B. Others have no place in the table.
    if (u32 != 0 && u32 < 0x10000)
      BTM_AddEirService(p_results->eir_uuid, (UINT16)u32);
  }
  p_data = btm_eir_get_uuid_list(p_eir, 16, &num, &type);
  for (UINT8 i = 0; p_data && i < num; i++, p_data += 16) {
    // In a UUID built on the Bluetooth base the short value stands behind the first 12 bytes, low
    // byte first. If the last four bytes are 0B 11 00 00, the service is 0x110B; the upper two
    // must be 0, or it is not a 16-bit service.
    UINT16 u16 = (UINT16)(p_data[12] | (p_data[13] << 8));
    if (memcmp(p_data, btm_base_uuid_le, sizeof(btm_base_uuid_le)) == 0 && p_data[14] == 0 &&
        p_data[15] == 0 && u16 != 0)
      BTM_AddEirService(p_results->eir_uuid, u16);
  }
  BTM_TRACE_DEBUG("btm_set_eir_uuid eir_uuid=0x%08X %08X", p_results->eir_uuid[1],
                  p_results->eir_uuid[0]);
}
