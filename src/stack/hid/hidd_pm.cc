/* HID device: the link's power mode. Active while busy; the idle mode (sniff) after the
 * inactivity time; the suspended mode (park) when the host suspends. One mode change is asked
 * at a time; a target that needs a detour through active mode is approached step by step as
 * the Mode Change events arrive. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"

/* The device manager's immediate refusals are reported as this base plus its status. */
#define HID_DEV_PM_ERR_BASE 67

static const tHID_DEV_PM_PWR_MD hidd_pm_active = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};

void hidd_pm_init(void) {
  static const tHID_DEV_PM_PWR_MD defaults[HID_DEV_MAX_CONN_ST] = {
      {320, 160, 10, 20, BTM_PM_MD_ACTIVE},
      {320, 160, 10, 20, BTM_PM_MD_SNIFF},
      {640, 320, 0, 0, BTM_PM_MD_PARK}};
  memcpy(hd_cb.pm_params, defaults, sizeof(defaults));
  hd_cb.curr_pm.mode = BTM_PM_MD_ACTIVE;
  hd_cb.curr_pm.interval = 0;
  hd_cb.pm_ctrl_busy = FALSE;
  hd_cb.conn_substate = HID_DEV_BUSY_CONN_ST;
  hd_cb.final_pm.mode = HID_DEV_PM_MODE_NONE;
}

static void hidd_pm_request(const tHID_DEV_PM_PWR_MD *p_mode) {
  tBTM_PM_PWR_MD md;
  memset(&md, 0, sizeof(md));
  md.max = p_mode->max;
  md.min = p_mode->min;
  md.attempt = p_mode->attempt;
  md.timeout = p_mode->timeout;
  md.mode = p_mode->mode;
  tBTM_STATUS st = BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, hd_cb.host_addr, &md);
  /* A started or stored request is answered by a Mode Change event; one done already (the
   * link is in that mode) is not, and leaves nothing outstanding. */
  if (st == BTM_CMD_STARTED || st == BTM_CMD_STORED) {
    hd_cb.pm_ctrl_busy = TRUE;
  } else if (st > BTM_CMD_STARTED) {
    tHID_DEV_CBACK_DATA d;
    memset(&d, 0, sizeof(d));
    d.pm_err_code = (UINT8)(HID_DEV_PM_ERR_BASE + st);
    if (hd_cb.callback != NULL)
      hd_cb.callback(HID_DEV_EVT_PM_FAILED, hd_cb.conn_substate, &d);
  }
}

static BOOLEAN hidd_pm_reached(const tHID_DEV_PM_PWR_MD *p_req) {
  if (p_req->mode != hd_cb.curr_pm.mode)
    return FALSE;
  if (p_req->mode == BTM_PM_MD_ACTIVE)
    return TRUE;
  return hd_cb.curr_pm.interval >= p_req->min && hd_cb.curr_pm.interval <= p_req->max;
}

void hidd_pm_set_now(tHID_DEV_PM_PWR_MD *p_req_mode) {
  if (hd_cb.pm_ctrl_busy)
    return;
  if (hidd_pm_reached(p_req_mode)) {
    hd_cb.final_pm.mode = HID_DEV_PM_MODE_NONE;
    return;
  }
  BOOLEAN target_low = p_req_mode->mode == BTM_PM_MD_SNIFF || p_req_mode->mode == BTM_PM_MD_PARK;
  if (target_low && hd_cb.curr_pm.mode != BTM_PM_MD_ACTIVE) {
    /* Another low-power mode, or the same one with its interval out of range: back to
     * active first. */
    hidd_pm_request(&hidd_pm_active);
  } else if (target_low) {
    hidd_pm_request(p_req_mode);
  } else if (hd_cb.curr_pm.mode != BTM_PM_MD_ACTIVE) {
    hidd_pm_request(&hidd_pm_active);
  }
}

tHID_STATUS hidd_pm_set_power_mode(tHID_DEV_PM_PWR_MD *p_req_mode) {
  hd_cb.final_pm = *p_req_mode;
  hidd_pm_set_now(&hd_cb.final_pm);
  return HID_SUCCESS;
}

static void hidd_pm_start_inact_timer(void) {
  hd_cb.idle_tle.param = (uintptr_t)hidd_pm_inact_timeout;
  btu_start_timer(&hd_cb.idle_tle, BTU_TTYPE_USER_FUNC, HID_DEV_INACT_TIMEOUT);
}

void hidd_pm_start(void) {
  hidd_pm_set_power_mode(&hd_cb.pm_params[HID_DEV_BUSY_CONN_ST]);
  hd_cb.conn_substate = HID_DEV_BUSY_CONN_ST;
  hidd_pm_start_inact_timer();
}

void hidd_pm_stop(void) {
  tHID_DEV_PM_PWR_MD active = hidd_pm_active;
  hidd_pm_set_power_mode(&active);
  btu_stop_timer(&hd_cb.idle_tle);
}

void hidd_pm_inact_timeout(TIMER_LIST_ENT *p_tle) {
  hidd_pm_set_power_mode(&hd_cb.pm_params[HID_DEV_IDLE_CONN_ST]);
  hd_cb.conn_substate = HID_DEV_IDLE_CONN_ST;
}

void hidd_pm_suspend_evt(void) {
  if (hd_cb.conn_substate == HID_DEV_BUSY_CONN_ST)
    btu_stop_timer(&hd_cb.idle_tle);
  hidd_pm_set_power_mode(&hd_cb.pm_params[HID_DEV_SUSP_CONN_ST]);
  hd_cb.conn_substate = HID_DEV_SUSP_CONN_ST;
}

void hidd_pm_proc_mode_change(UINT8 hci_status, UINT16 handle, UINT8 mode, UINT16 interval) {
  /* Only the host link's mode, while its channel pair is up, is ours: another peer's link
   * neither changes what we know of the host link nor ends our outstanding request. */
  if (!hd_cb.reg_flag || hd_cb.conn.conn_state != HID_CONN_STATE_CONNECTED ||
      handle != BTM_GetHCIConnHandle(hd_cb.host_addr, BT_TRANSPORT_BR_EDR))
    return;
  hd_cb.pm_ctrl_busy = FALSE;
  tHID_DEV_CBACK_DATA d;
  memset(&d, 0, sizeof(d));
  if (hci_status != 0) {
    d.pm_err_code = hci_status;
    if (hd_cb.callback != NULL)
      hd_cb.callback(HID_DEV_EVT_PM_FAILED, hd_cb.conn_substate, &d);
    return;
  }
  hd_cb.curr_pm.mode = mode;
  hd_cb.curr_pm.interval = interval;
  if (hd_cb.final_pm.mode == HID_DEV_PM_MODE_NONE) {
    if (mode == BTM_PM_MD_ACTIVE)
      hidd_pm_start();
  } else if (hidd_pm_reached(&hd_cb.final_pm)) {
    hd_cb.final_pm.mode = HID_DEV_PM_MODE_NONE;
  } else {
    hidd_pm_set_now(&hd_cb.final_pm);
  }
  d.pm_interval = interval;
  if (hd_cb.callback != NULL)
    hd_cb.callback(HID_DEV_EVT_MODE_CHG, mode, &d);
}
