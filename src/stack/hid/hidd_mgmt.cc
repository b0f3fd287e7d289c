/* HID device: the connection-management state machine and the page retries. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"

// Runs the device role's connection as a state machine over hd_cb.dev_state. API requests and
// channel events enter through hidd_mgmt_process_evt, which moves the state, has the connection
// layer open, close or send, and reports to the registered callback. Failed attempts and lost
// links go through a timer: hidd_start_repage arms it and hidd_proc_repage_timeout pages again
// until conn_tries reaches HID_DEV_MAX_CONN_RETRY. While no host is known, only an incoming
// connection is accepted, and its address becomes the host's.
static void hidd_report_open(BD_ADDR addr) {
  tHID_DEV_CBACK_DATA d;
  memset(&d, 0, sizeof(d));
  bdcpy(d.host_bdaddr, addr);
  if (hd_cb.callback != NULL)
    hd_cb.callback(HID_DEV_EVT_OPEN, 0, &d);
}

static void hidd_report_close(UINT16 reason) {
  if (hd_cb.callback != NULL)
    hd_cb.callback(HID_DEV_EVT_CLOSE, reason, NULL);
}

static void hidd_start_repage(void) {
  // The timer entry's param carries the function to run on expiry, so it is set before the timer
  // starts.
  hd_cb.conn.timer_entry.param = (uintptr_t)hidd_proc_repage_timeout;
  btu_start_timer(&hd_cb.conn.timer_entry, BTU_TTYPE_USER_FUNC, HID_DEV_REPAGE_WIN);
}

// An event without a payload counts as reason 0; otherwise p_data must point to a UINT16.
static UINT16 hidd_reason(void *p_data) {
  return p_data != NULL ? *(UINT16 *)p_data : 0;
}

/* A close in the connected or disconnecting state: a host that was unplugged is forgotten. */
static void hidd_closed(UINT16 reason) {
  if (hd_cb.unplug_on)
    hd_cb.host_known = FALSE;
  // The state changes before the report, so a callback that calls back into this machine already
  // finds NO_CONN.
  hd_cb.dev_state = HID_DEV_ST_NO_CONN;
  hidd_report_close(reason);
}

// The type behind p_data depends on the event: a UINT16 reason for the end of a connection,
// tHID_SND_DATA_PARAMS for a send. A send refused here has its buffer freed here; otherwise the
// buffer goes on to hidd_conn_snd_data.
tHID_STATUS hidd_mgmt_process_evt(UINT8 event, void *p_data) {
  if (!hd_cb.host_known) {
    if (event != HID_DEV_HOST_CONN_OPEN) {
      if (event == HID_DEV_API_SEND_DATA && p_data != NULL &&
          ((tHID_SND_DATA_PARAMS *)p_data)->buf != NULL)
        GKI_freebuf(((tHID_SND_DATA_PARAMS *)p_data)->buf);
      return HID_ERR_HOST_UNKNOWN;
    }
    // With no host known, the open event must carry the peer's address; later opens report the
    // stored one.
    bdcpy(hd_cb.host_addr, (UINT8 *)p_data);
    hd_cb.host_known = TRUE;
    hd_cb.dev_state = HID_DEV_ST_CONNECTED;
    hidd_report_open(hd_cb.host_addr);
    return HID_SUCCESS;
  }
  tHID_STATUS st = HID_SUCCESS;
  switch (hd_cb.dev_state) {
    case HID_DEV_ST_NO_CONN:
      switch (event) {
        case HID_DEV_HOST_CONN_OPEN:
          hd_cb.dev_state = HID_DEV_ST_CONNECTED;
          hidd_report_open(hd_cb.host_addr);
          break;
        case HID_DEV_API_CONNECT:
          /* The host connecting by itself: its connection ends as this request would. */
          if (hd_cb.conn.conn_state != HID_CONN_STATE_UNUSED) {
            st = HID_ERR_CONN_IN_PROCESS;
            break;
          }
          hd_cb.dev_state = HID_DEV_ST_CONNECTING;
          // This request counts as the first try: with a limit of 3, two timed retries could
          // follow.
          hd_cb.conn_tries = 1;
          // A page that cannot start is left to the timer, and the caller still gets HID_SUCCESS.
          if (hidd_conn_initiate() != HID_SUCCESS)
            hidd_start_repage();
          break;
        case HID_DEV_API_SEND_DATA:
          st = hidd_conn_snd_data((tHID_SND_DATA_PARAMS *)p_data);
          break;
        default:
          st = HID_ERR_NO_CONNECTION;
          break;
      }
      break;
    case HID_DEV_ST_CONNECTING:
      switch (event) {
        case HID_DEV_HOST_CONN_OPEN:
          btu_stop_timer(&hd_cb.conn.timer_entry);
          hd_cb.dev_state = HID_DEV_ST_CONNECTED;
          hidd_report_open(hd_cb.host_addr);
          break;
        case HID_DEV_HOST_CONN_FAIL:
          if (hd_cb.conn_tries < HID_DEV_MAX_CONN_RETRY) {
            hidd_start_repage();
          } else {
            hd_cb.dev_state = HID_DEV_ST_NO_CONN;
            hidd_report_close(hidd_reason(p_data));
          }
          break;
        case HID_DEV_HOST_CONN_CLOSE:
        case HID_DEV_HOST_CONN_LOST:
          // Unlike a failed attempt, a close or loss at this stage ends the retries at once.
          btu_stop_timer(&hd_cb.conn.timer_entry);
          hd_cb.dev_state = HID_DEV_ST_NO_CONN;
          hidd_report_close(hidd_reason(p_data));
          break;
        case HID_DEV_API_DISCONNECT:
          btu_stop_timer(&hd_cb.conn.timer_entry);
          // With the state already NO_CONN, a close event that follows is refused there and
          // produces no close report.
          hd_cb.dev_state = HID_DEV_ST_NO_CONN;
          hidd_conn_disconnect();
          break;
        default:
          if (event == HID_DEV_API_SEND_DATA && p_data != NULL &&
              ((tHID_SND_DATA_PARAMS *)p_data)->buf != NULL)
            GKI_freebuf(((tHID_SND_DATA_PARAMS *)p_data)->buf);
          st = HID_ERR_CONN_IN_PROCESS;
          break;
      }
      break;
    case HID_DEV_ST_CONNECTED:
      switch (event) {
        case HID_DEV_HOST_CONN_CLOSE:
          hidd_closed(hidd_reason(p_data));
          break;
        case HID_DEV_HOST_CONN_LOST:
          hd_cb.dev_state = HID_DEV_ST_CONNECTING;
          // No page has been made yet: the timeout raises this to 1, so the full number of tries
          // is available.
          hd_cb.conn_tries = 0;
          hidd_start_repage();
          break;
        case HID_DEV_API_DISCONNECT:
          // The close is reported only when the channels' end arrives as an event.
          hd_cb.dev_state = HID_DEV_ST_DISC_ING;
          hidd_conn_disconnect();
          break;
        case HID_DEV_API_SEND_DATA:
          st = hidd_conn_snd_data((tHID_SND_DATA_PARAMS *)p_data);
          break;
        default:
          st = HID_ERR_ALREADY_CONN;
          break;
      }
      break;
    case HID_DEV_ST_DISC_ING:
      switch (event) {
        case HID_DEV_HOST_CONN_CLOSE:
        case HID_DEV_HOST_CONN_LOST:
        case HID_DEV_HOST_CONN_FAIL:
          hidd_closed(hidd_reason(p_data));
          break;
        default:
          if (event == HID_DEV_API_SEND_DATA && p_data != NULL &&
              ((tHID_SND_DATA_PARAMS *)p_data)->buf != NULL)
            GKI_freebuf(((tHID_SND_DATA_PARAMS *)p_data)->buf);
          st = HID_ERR_DISCONNECTING;
          break;
      }
      break;
    default:
      st = HID_ERR_INVALID;
      break;
  }
  return st;
}

void hidd_proc_repage_timeout(TIMER_LIST_ENT *p_tle) {
  // An expiry that comes after the state has moved on must not start a page.
  if (!hd_cb.reg_flag || hd_cb.dev_state != HID_DEV_ST_CONNECTING)
    return;
  /* A connection under way (the host's own, or ours) is not paged over: its end decides
   * whether the retries go on. */
  if (hd_cb.conn.conn_state != HID_CONN_STATE_UNUSED)
    return;
  // Counted before the attempt, so a page that fails to start also uses up a try and the RETRYING
  // event carries the current number.
  hd_cb.conn_tries++;
  if (hidd_conn_initiate() == HID_SUCCESS) {
    if (hd_cb.callback != NULL)
      hd_cb.callback(HID_DEV_EVT_RETRYING, hd_cb.conn_tries, NULL);
  } else if (hd_cb.conn_tries < HID_DEV_MAX_CONN_RETRY) {
    hidd_start_repage();
  } else {
    hd_cb.dev_state = HID_DEV_ST_NO_CONN;
    hidd_report_close(0);
  }
}
