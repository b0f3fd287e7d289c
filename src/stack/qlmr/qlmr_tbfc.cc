/* Link suspend and triggered fast connection: the read of the controller's support that ends
 * the bring-up, suspending a BR/EDR link as power mode 7, the controller's suspend and resume
 * events, connecting a peer by fast connection instead of a page, and holding data offered
 * to a suspended link. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/qlmr/qlmr_int.h"

/* Vendor event sub-codes. */
#define QLMR_VSE_TBFC_SUSPEND_CMPL 0x39
#define QLMR_VSE_TBFC_SUSPEND_CMPL_ALT 0x16
#define QLMR_VSE_TBFC_RESUME_CMPL 0x18
#define QLMR_VSE_TBFC_CMD_STATUS 0x42
/* Packet types of a fast connection. */
#define QLMR_TBFC_PKT_TYPES 0x0018

static BOOLEAN qlmr_tbfc_supported(void) {
  if (btm_cb.devcb.tbfc_enabled != 0)
    return TRUE;
  BTM_TRACE_ERROR("Controller does not support TBFC");
  return FALSE;
}

/* The record of the link leaves fast-connection scan mode; the link listener hears of a
 * suspend or resume that happened (never of a suspend that failed: it would take a live link
 * for suspended). */
static void qlmr_tbfc_notify(UINT16 hci_handle, UINT8 event, BOOLEAN happened) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev_by_handle(hci_handle);
  if (p_dev_rec == NULL)
    return;
  p_dev_rec->scan_mode = 0;
  if (happened && btm_cb.p_bl_changed_cb) {
    tBTM_BL_EVENT_DATA evt;
    evt.suspend.event = event;
    evt.suspend.p_bda = p_dev_rec->bd_addr;
    btm_cb.p_bl_changed_cb(&evt);
  }
}

/* A suspend that failed leaves the link in its mode (a pending change counts as active). */
void qlmr_tbfc_acl_suspended(UINT16 hci_handle, UINT8 status) {
  UINT8 idx = btm_handle_to_acl_index(hci_handle);
  if (idx >= MAX_L2CAP_LINKS)
    return;
  if (status != 0) {
    UINT8 state = btm_cb.pm_mode_db[idx].state & (UINT8)~BTM_PM_STORED_MASK;
    if (state == BTM_PM_ST_PENDING)
      state = BTM_PM_MD_ACTIVE;
    btm_pm_proc_mode_change(status, hci_handle, state, 0);
  } else {
    btm_pm_proc_mode_change(0, hci_handle, BTM_PM_MD_SUSPEND, 0);
  }
  qlmr_tbfc_notify(hci_handle, BTM_BL_SUSPEND_EVT, status == 0);
}

void qlmr_tbfc_acl_resumed(UINT16 hci_handle) {
  UINT8 idx = btm_handle_to_acl_index(hci_handle);
  if (idx >= MAX_L2CAP_LINKS)
    return;
  tACL_CONN *p_acl = &btm_cb.acl_db[idx];
  p_acl->tbfc_resume_attempt = 0;
  btu_stop_timer(&p_acl->tbfc_timer_entry);
  qlmr_tbfc_notify(hci_handle, BTM_BL_RESUME_EVT, TRUE);
}

/* Suspend complete {sub-code, handle (2), status}, resume complete {sub-code, handle (2)},
 * command status {sub-code}. Shorter events are dropped. */
static void qlmr_tbfc_vse_cback(UINT8 len, UINT8 *p) {
  if (len < 1)
    return;
  switch (p[0]) {
    case QLMR_VSE_TBFC_SUSPEND_CMPL:
    case QLMR_VSE_TBFC_SUSPEND_CMPL_ALT:
      if (len < 4) {
        BTM_TRACE_ERROR("qlmr_tbfc_vse_cback: short suspend event %d", len);
        return;
      }
      qlmr_tbfc_acl_suspended((UINT16)(p[1] | (p[2] << 8)), p[3]);
      break;
    case QLMR_VSE_TBFC_RESUME_CMPL:
      if (len < 3) {
        BTM_TRACE_ERROR("qlmr_tbfc_vse_cback: short resume event %d", len);
        return;
      }
      qlmr_tbfc_acl_resumed((UINT16)(p[1] | (p[2] << 8)));
      break;
    case QLMR_VSE_TBFC_CMD_STATUS:
      btm_pm_proc_cmd_status(0);
      break;
    default:
      break;
  }
}

static void qlmr_vsc_read_tbfc_param_complete(tBTM_VSC_CMPL *p) {
  if (p->opcode == HCI_VSC_READ_TBFC_PARAM && p->param_len >= 2 && p->p_param_buf[0] == 0) {
    btm_cb.devcb.tbfc_enabled = p->p_param_buf[1];
    BTM_TRACE_DEBUG("qlmr_vsc_read_tbfc_param_complete tbfc enabled = %d",
                    btm_cb.devcb.tbfc_enabled);
  } else {
    btm_cb.devcb.tbfc_enabled = 0;
  }
  btm_reset_ctrlr_complete();
}

void qlmr_tbfc_init(void) {
  BTM_RegisterForVSEvents(qlmr_tbfc_vse_cback, TRUE);
  btu_start_timer(&btm_cb.devcb.reset_timer, BTU_TTYPE_BTM_DEV_CTL, BTM_DEV_REPLY_TIMEOUT);
  BTM_VendorSpecificCommand(HCI_VSC_READ_TBFC_PARAM, 0, NULL, qlmr_vsc_read_tbfc_param_complete);
}

/* ---- Suspend ---- */
tBTM_STATUS BTM_TBFCSuspend(UINT8 pm_id, BD_ADDR remote_bda) {
  if (!qlmr_tbfc_supported())
    return BTM_ERR_PROCESSING;
  if (btm_sco_is_active(remote_bda)) {
    BTM_TRACE_ERROR("Does not allow TBFC Suspend when (e)SCO is active");
    return BTM_ERR_PROCESSING;
  }
  tBTM_PM_PWR_MD mode;
  memset(&mode, 0, sizeof(mode));
  mode.mode = BTM_PM_MD_SUSPEND;
  return BTM_SetPowerMode(pm_id, remote_bda, &mode);
}

/* The suspend and resume commands answer the power manager's pending mode request. */
static void qlmr_tbfc_vsc_cmpl_cback(tBTM_VSC_CMPL *p) {
  if (p->opcode != HCI_VSC_TBFC_SUSPEND && p->opcode != HCI_VSC_TBFC_RESUME)
    return;
  btm_pm_proc_cmd_status(p->param_len >= 1 ? p->p_param_buf[0] : 0xFF);
}

tBTM_STATUS btm_tbfc_suspend(tBTU_TBFC_SUSPEND_PARAM *p_suspend) {
  UINT8 param[2];
  UINT8 *p = param;
  UINT16_TO_STREAM(p, p_suspend->hci_handle);
  tBTM_STATUS st = BTM_VendorSpecificCommand(HCI_VSC_TBFC_SUSPEND, sizeof(param), param,
                                             qlmr_tbfc_vsc_cmpl_cback);
  if (st != BTM_CMD_STARTED)
    BTM_TRACE_ERROR("Suspend start failure");
  return st;
}

/* ---- Fast connection ---- */
tBTM_STATUS BTM_SetRemoteDevTBFCMode(BD_ADDR bd_addr, tBTM_SCAN_MODE scan_mode) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("Unknown device");
    return BTM_UNKNOWN_ADDR;
  }
  p_dev_rec->scan_mode = scan_mode;
  return BTM_SUCCESS;
}

static tBTM_STATUS qlmr_tbfc_send_create_conn(BD_ADDR bd_addr, UINT16 packet_types) {
  UINT8 param[BD_ADDR_LEN + 2];
  UINT8 *p = param;
  BDADDR_TO_STREAM(p, bd_addr);
  UINT16_TO_STREAM(p, packet_types);
  return BTM_VendorSpecificCommand(HCI_VSC_TBFC_CREATE_CONN, sizeof(param), param, NULL);
}

tBTM_STATUS BTM_TBFCCreateConnection(BD_ADDR bd_addr, UINT16 packet_types) {
  if (!qlmr_tbfc_supported())
    return BTM_ERR_PROCESSING;
  return qlmr_tbfc_send_create_conn(bd_addr, packet_types);
}

tBTM_STATUS BTM_WriteTBFCScanEnable(BOOLEAN enable) {
  if (!qlmr_tbfc_supported())
    return BTM_ERR_PROCESSING;
  UINT8 param = (UINT8)enable;
  return BTM_VendorSpecificCommand(HCI_VSC_TBFC_SCAN_ENABLE, 1, &param, NULL);
}

void btcm_tbfc_test_auto_scan(BOOLEAN enable) {
  btm_cb.devcb.tbfc_scan_auto_enable = enable;
}

/* L2CAP asks before it pages: a peer in fast-connection scan mode is never paged; when the
 * fast connection cannot go out, L2CAP's link block is released instead. */
BOOLEAN qlmr_tbfc_connect(tBTU_TBFC_CONN_PARAM *p) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(p->bd_addr);
  if (p_dev_rec == NULL || p_dev_rec->scan_mode != BTM_SCAN_MODE_TBFC)
    return FALSE;
  BOOLEAN started = FALSE;
  if (qlmr_tbfc_supported())
    started = qlmr_tbfc_send_create_conn(p->bd_addr, QLMR_TBFC_PKT_TYPES) <= BTM_CMD_STARTED;
  if (!started) {
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p->bd_addr, BT_TRANSPORT_BR_EDR);
    if (p_lcb != NULL)
      l2cu_release_lcb(p_lcb);
  }
  return TRUE;
}

/* Data offered to a suspended link is dropped. */
BOOLEAN btm_tbfc_send_trigger(tBTU_TBFC_TRIGGER_PARAM *p_param) {
  if (p_param->link_state != LST_SUSPENDED)
    return FALSE;
  BTM_TRACE_ERROR("link suspended, can not resume or send any data");
  if (p_param->p_buf != NULL)
    GKI_freebuf(p_param->p_buf);
  return TRUE;
}
