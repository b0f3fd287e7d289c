/* HID host: the channel pairs. L2CAP callbacks of PSMs 0x0011 and 0x0013 and of the
 * connectionless PSMs 0x8001 and 0x8003, the security checks, opening and closing in either
 * direction, the re-page timer, received transactions and sending. */
#include <string.h>

#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"

// Drives one state machine per device slot in hh_cb.devices, from the control channel through the
// security check and the interrupt channel to configuration. An outgoing connection runs from
// hidh_conn_initiate through hidh_l2cif_connect_cfm and the originator check, an incoming one
// through hidh_l2cif_connect_ind and the terminator check. Both end in hidh_check_open, which
// reports OPEN. L2CAP callbacks find their slot by channel id, connectionless data and security
// results by address, and everything the user learns goes through hidh_report. hidh_conn_reg must
// have succeeded before any of this can run.
#define HID_HOST_REPAGE_WIN 2 /* seconds */

/* Link-level reasons the host tells apart: a page that found nobody or a link that timed out
 * (worth paging again), and the security failures. */
static const UINT16 kPageTimeout = 0x04;
static const UINT16 kConnTimeout = 0x08;
static const UINT16 kUnspecified = 0x1F;
// Looked up only when a link drops without a disconnect request; a match turns the CLOSE reason
// into HID_ERR_AUTH_FAILED.
static const UINT16 kAuthReasons[] = {0x05, 0x06, 0x0E, 0x17, 0x18, 0x25, 0x26, 0x29};

static void hidh_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
static void hidh_l2cif_connect_cfm(UINT16 l2cap_cid, UINT16 result);
static void hidh_l2cif_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void hidh_l2cif_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void hidh_l2cif_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
static void hidh_l2cif_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
static void hidh_l2cif_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg);
static void hidh_l2cif_cong_ind(UINT16 l2cap_cid, BOOLEAN congested);
static void hidh_l2cucdif_discover_cb(BD_ADDR rem_bda, UINT8 info_type, UINT32 data);
static void hidh_l2cucdif_ctrl_data_cb(BD_ADDR rem_bda, BT_HDR *p_buf);
static void hidh_l2cucdif_intr_data_cb(BD_ADDR rem_bda, BT_HDR *p_buf);
static void hidh_l2cucdif_cong_cb(BD_ADDR rem_bda, BOOLEAN is_congested);

// The entries are positional, so the NULLs must stay where they are to keep the later callbacks in
// their own fields.
static tL2CAP_APPL_INFO hst_reg_info = {hidh_l2cif_connect_ind,
                                        hidh_l2cif_connect_cfm,
                                        NULL,
                                        hidh_l2cif_config_ind,
                                        hidh_l2cif_config_cfm,
                                        hidh_l2cif_disconnect_ind,
                                        hidh_l2cif_disconnect_cfm,
                                        NULL,
                                        hidh_l2cif_data_ind,
                                        hidh_l2cif_cong_ind,
                                        NULL};

// The two connectionless tables differ only in the data callback. That callback is given no PSM,
// so which function is called tells control data from interrupt data.
static tL2CAP_UCD_CB_INFO hst_ucd_ctrl_reg_info = {
    hidh_l2cucdif_discover_cb, hidh_l2cucdif_ctrl_data_cb, hidh_l2cucdif_cong_cb};
static tL2CAP_UCD_CB_INFO hst_ucd_intr_reg_info = {
    hidh_l2cucdif_discover_cb, hidh_l2cucdif_intr_data_cb, hidh_l2cucdif_cong_cb};

/* ---- registration ---- */

tHID_STATUS hidh_conn_reg(void) {
  // One configuration serves every channel of every device. Only its QoS part changes later, in
  // hidh_send_config.
  memset(&hh_cb.l2cap_cfg, 0, sizeof(hh_cb.l2cap_cfg));
  hh_cb.l2cap_cfg.mtu_present = TRUE;
  hh_cb.l2cap_cfg.mtu = HID_HOST_MTU_SIZE;
  hh_cb.l2cap_cfg.flush_to_present = TRUE;
  hh_cb.l2cap_cfg.flush_to = L2CAP_DEFAULT_FLUSH_TO;

  static const UINT16 psms[] = {HID_PSM_CONTROL, HID_PSM_INTERRUPT, HID_PSM_UCD_CONTROL,
                                HID_PSM_UCD_INTERRUPT};
  static const char *const fails[] = {
      "HID Control Registration failed", "HID Interrupt Registration failed",
      "HID UCD 1 Control Registration failed", "HID UCD 1 Interrupt Registration failed"};
  for (int i = 0; i < 4; i++) {
    // The PSM and message arrays share the index. A failure undoes just the registrations made
    // before it: if i is 2, PSMs 0 and 1 are deregistered.
    if (!L2CA_Register(psms[i], &hst_reg_info)) {
      for (int j = 0; j < i; j++)
        L2CA_Deregister(psms[j]);
      HIDH_TRACE_ERROR("%s", fails[i]);
      return HID_ERR_L2CAP_FAILED;
    }
  }
  // The connectionless callbacks come on top of the ordinary registration of the same PSM, so a
  // failure from here on has all four PSMs to undo.
  if (!L2CA_UcdRegister(HID_PSM_UCD_CONTROL, &hst_ucd_ctrl_reg_info)) {
    for (int j = 0; j < 4; j++)
      L2CA_Deregister(psms[j]);
    HIDH_TRACE_ERROR("HID UCD 2 Control Registration failed");
    return HID_ERR_L2CAP_FAILED;
  }
  if (!L2CA_UcdRegister(HID_PSM_UCD_INTERRUPT, &hst_ucd_intr_reg_info)) {
    L2CA_UcdDeregister(HID_PSM_UCD_CONTROL);
    for (int j = 0; j < 4; j++)
      L2CA_Deregister(psms[j]);
    HIDH_TRACE_ERROR("HID UCD 2 Interrupt Registration failed");
    return HID_ERR_L2CAP_FAILED;
  }
  // Slots are reset only after every registration has succeeded; a failed call leaves them as they
  // were.
  for (int i = 0; i < HID_HOST_MAX_DEVICES; i++) {
    hh_cb.devices[i].in_use = FALSE;
    hh_cb.devices[i].conn.conn_state = HID_CONN_STATE_UNUSED;
  }
  return HID_SUCCESS;
}

void hidh_conn_dereg(void) {
  // The connectionless PSMs lose their data callbacks first and their ordinary registration last,
  // the reverse of hidh_conn_reg.
  L2CA_Deregister(HID_PSM_CONTROL);
  L2CA_Deregister(HID_PSM_INTERRUPT);
  L2CA_UcdDeregister(HID_PSM_UCD_CONTROL);
  L2CA_UcdDeregister(HID_PSM_UCD_INTERRUPT);
  L2CA_Deregister(HID_PSM_UCD_CONTROL);
  L2CA_Deregister(HID_PSM_UCD_INTERRUPT);
}

/* ---- helpers ---- */

static UINT8 hidh_find_dev_by_cid(UINT16 cid) {
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; i++) {
    tHID_HOST_DEV_CTB *p = &hh_cb.devices[i];
    // Ids left behind in a slot whose state is UNUSED must not match, for example while it waits
    // for the re-page timer.
    if (p->in_use && p->conn.conn_state != HID_CONN_STATE_UNUSED &&
        (p->conn.ctrl_cid == cid || p->conn.intr_cid == cid))
      return i;
  }
  // The value one past the last slot means not found, so callers compare with it before they index
  // the table.
  return HID_HOST_MAX_DEVICES;
}

static UINT8 hidh_find_dev_by_addr(BD_ADDR addr) {
  // Connection state is ignored on purpose: an incoming connection and connectionless data both
  // concern devices that may have no channel yet.
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; i++)
    if (hh_cb.devices[i].in_use && bdcmp(hh_cb.devices[i].addr, addr) == 0)
      return i;
  return HID_HOST_MAX_DEVICES;
}

static void hidh_report(UINT8 dhandle, UINT8 event, UINT32 data, BT_HDR *p_buf) {
  // A given buffer leaves the caller's hands either way, to the callback or back to the pool. The
  // callback may also free the slot, so code that goes on using it afterwards has to look at
  // in_use again.
  if (hh_cb.callback != NULL)
    hh_cb.callback(dhandle, hh_cb.devices[dhandle].addr, event, data, p_buf);
  else if (p_buf != NULL)
    GKI_freebuf(p_buf);
}

static BOOLEAN hidh_secured(UINT8 dhandle) {
  return (hh_cb.devices[dhandle].attr_mask & HID_SEC_REQUIRED) != 0;
}

/* The configuration request of one channel, with that channel's QoS when one was given. */
static void hidh_send_config(UINT16 cid, BOOLEAN is_ctrl) {
  FLOW_SPEC *p_fs = is_ctrl ? &hh_cb.ctrl_ch_fs : &hh_cb.int_ch_fs;
  // A service type of zero means that no QoS was set for this kind of channel.
  if (p_fs->service_type != 0) {
    hh_cb.l2cap_cfg.qos = *p_fs;
    hh_cb.l2cap_cfg.qos_present = TRUE;
  } else {
    // The flag has to be cleared explicitly because the structure is shared; otherwise this
    // channel would send the QoS of the one configured before it.
    hh_cb.l2cap_cfg.qos_present = FALSE;
  }
  L2CA_ConfigReq(cid, &hh_cb.l2cap_cfg);
}

static void hidh_start_repage(UINT8 dhandle) {
  tHID_CONN *p_hcon = &hh_cb.devices[dhandle].conn;
  // UNUSED is what lets hidh_conn_initiate proceed when the timer fires, and it also stops late
  // callbacks from finding the slot by its old channel ids.
  p_hcon->conn_state = HID_CONN_STATE_UNUSED;
  p_hcon->timer_entry.param = dhandle;
  btu_start_timer(&p_hcon->timer_entry, BTU_TTYPE_HID_HOST_REPAGE_TO, HID_HOST_REPAGE_WIN);
}

/* ---- incoming ---- */

/* The device whose pending check a result ends: its slot in use, waiting in state 6 for the
 * check with this reference, about its own address. A result of a check asked before (for a
 * channel that went, or by the device that held the slot earlier) finds none. */
static tHID_HOST_DEV_CTB *hidh_sec_result_dev(BD_ADDR bd_addr, void *p_ref_data) {
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; i++) {
    tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[i];
    // The reference is checked along with the address, because the same device may have
    // reconnected and be waiting for a newer check.
    if (p_dev->in_use && hid_sec_ref_take(&p_dev->conn, p_dev->addr, bd_addr, p_ref_data))
      return p_dev;
  }
  HIDH_TRACE_WARNING("HID - security result of an ended connection dropped");
  return NULL;
}

static void hidh_sec_check_complete_term(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data,
                                         tBTM_STATUS res) {
  tHID_HOST_DEV_CTB *p_dev = hidh_sec_result_dev(bd_addr, p_ref_data);
  if (p_dev == NULL)
    return;
  tHID_CONN *p_hcon = &p_dev->conn;
  if (res == BTM_SUCCESS) {
    // From here on an ordinary disconnection is reported with HID_SUCCESS instead of the
    // connection failure set when the channel arrived.
    p_hcon->disc_reason = HID_SUCCESS;
    // This state is the permission for hidh_l2cif_connect_ind to accept the interrupt channel,
    // which the device opens next.
    p_hcon->conn_state = HID_CONN_STATE_CONNECTING_INTR;
    // The answer must quote the identifier of the original request, which is why ctrl_id was kept
    // while the check ran.
    L2CA_ConnectRsp(p_dev->addr, p_hcon->ctrl_id, p_hcon->ctrl_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
    hidh_send_config(p_hcon->ctrl_cid, TRUE);
  } else {
    p_hcon->disc_reason = HID_ERR_AUTH_FAILED;
    L2CA_ConnectRsp(p_dev->addr, p_hcon->ctrl_id, p_hcon->ctrl_cid, L2CAP_CONN_SECURITY_BLOCK,
                    L2CAP_CONN_OK);
    // The response above has already refused the channel, so its id is dropped before the
    // disconnect to keep it from being closed a second time.
    p_hcon->ctrl_cid = 0;
    hidh_conn_disconnect((UINT8)(p_dev - hh_cb.devices));
  }
}

static void hidh_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  UINT8 i = hidh_find_dev_by_addr(bd_addr);
  // Only devices that were added may connect; all others are turned away before any slot is
  // touched.
  if (i == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID-Host Rcvd L2CAP conn ind from an unknown device, PSM: 0x%04x", psm);
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_SECURITY_BLOCK, 0);
    return;
  }
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[i];
  tHID_CONN *p_hcon = &p_dev->conn;
  BOOLEAN accept = TRUE;
  switch (psm) {
    case HID_PSM_CONTROL:
      // The slot must be idle. If our own control request is already outstanding, the device's
      // attempt is refused and ours goes on.
      if (p_hcon->conn_state != HID_CONN_STATE_UNUSED) {
        accept = FALSE;
        HIDH_TRACE_WARNING("HID - Rcvd CTL L2CAP conn ind, wrong state: %d", p_hcon->conn_state);
      }
      break;
    default:
      /* The interrupt channel, or a channel on a connectionless PSM (which shares these
       * callbacks and would count as one): only the second of a pair whose control channel
       * the device opened and passed its check, and only one. Without a control channel it
       * would carry input with no security check; beside our own outstanding request it would
       * leave one of the two without an owner. */
      if (p_hcon->ctrl_cid == 0) {
        accept = FALSE;
        HIDH_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, but no CTL channel");
      } else if (p_hcon->conn_state != HID_CONN_STATE_CONNECTING_INTR) {
        accept = FALSE;
        HIDH_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, wrong state: %d", p_hcon->conn_state);
      } else if ((p_hcon->conn_flags & HID_CONN_FLAGS_IS_ORIG) || p_hcon->intr_cid != 0) {
        accept = FALSE;
        HIDH_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, ours is outstanding");
      }
      break;
  }
  if (!accept) {
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  if (psm == HID_PSM_CONTROL) {
    // Clears the originator mark as well as the configuration and congestion bits of the previous
    // connection. Without this, old configured bits could report OPEN too early.
    p_hcon->conn_flags = 0;
    p_hcon->ctrl_cid = l2cap_cid;
    p_hcon->ctrl_id = l2cap_id;
    p_hcon->disc_reason = HID_L2CAP_CONN_FAIL;
    // The channel id and this state must be in place before the check is requested, since its
    // result is matched against the state and may arrive during the call.
    p_hcon->conn_state = HID_CONN_STATE_SECURITY;
    // PENDING is sent only while the check is still running. If it finished at once,
    // hidh_sec_check_complete_term has already sent the final answer.
    if (btm_sec_mx_access_request(p_dev->addr, HID_PSM_CONTROL, FALSE, BTM_SEC_PROTO_HID,
                                  hidh_secured(i) ? HID_SEC_CHN : HID_NOSEC_CHN,
                                  hidh_sec_check_complete_term,
                                  hid_sec_ref_new(p_hcon)) == BTM_CMD_STARTED)
      L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_PENDING, L2CAP_CONN_OK);
    return;
  }
  // hidh_check_open accepts only this state. The control channel may be fully configured by now;
  // its bits wait in conn_flags.
  p_hcon->conn_state = HID_CONN_STATE_CONFIG;
  p_hcon->intr_cid = l2cap_cid;
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  hidh_send_config(l2cap_cid, FALSE);
}

/* ---- outgoing ---- */

tHID_STATUS hidh_conn_initiate(UINT8 dhandle) {
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[dhandle];
  tHID_CONN *p_hcon = &p_dev->conn;
  // Anything but an idle slot is refused, so a second open cannot overwrite the channel ids of a
  // connection under way.
  if (p_hcon->conn_state != HID_CONN_STATE_UNUSED)
    return HID_ERR_CONN_IN_PROCESS;
  p_hcon->disc_reason = HID_L2CAP_CONN_FAIL;
  // Assigned rather than added, so the configuration and congestion bits of the last connection go
  // too.
  p_hcon->conn_flags = HID_CONN_FLAGS_IS_ORIG;
  p_hcon->ctrl_cid = 0;
  p_hcon->intr_cid = 0;
  BOOLEAN sec = hidh_secured(dhandle);
  // Tells the security manager which service the next outgoing connection is for, so it has to
  // come before the connect request.
  BTM_SetOutService(p_dev->addr,
                    sec ? BTM_SEC_SERVICE_HIDH_SEC_CTRL : BTM_SEC_SERVICE_HIDH_NOSEC_CTRL,
                    sec ? HID_SEC_CHN : HID_NOSEC_CHN);
  p_hcon->ctrl_cid = L2CA_ConnectReq(HID_PSM_CONTROL, p_dev->addr);
  // A request refused on the spot still returns HID_SUCCESS. The failure reaches the user as a
  // CLOSE event, delivered before this function returns, and the state stays UNUSED so that
  // another open is possible.
  if (p_hcon->ctrl_cid == 0) {
    HIDH_TRACE_WARNING("HID - Originate failed");
    hidh_report(dhandle, HID_HDEV_EVT_CLOSE, HID_ERR_L2CAP_FAILED, NULL);
  } else {
    p_hcon->conn_state = HID_CONN_STATE_CONNECTING_CTRL;
  }
  return HID_SUCCESS;
}

static void hidh_sec_check_complete_orig(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data,
                                         tBTM_STATUS res) {
  tHID_HOST_DEV_CTB *p_dev = hidh_sec_result_dev(bd_addr, p_ref_data);
  if (p_dev == NULL)
    return;
  UINT8 dhandle = (UINT8)(p_dev - hh_cb.devices);
  tHID_CONN *p_hcon = &p_dev->conn;
  if (res == BTM_SUCCESS) {
    HIDH_TRACE_EVENT("HID - Originator security pass.");
    p_hcon->disc_reason = HID_SUCCESS;
    // The interrupt channel is requested only after the check has passed, so no input channel
    // exists to an unchecked device.
    p_hcon->intr_cid = L2CA_ConnectReq(HID_PSM_INTERRUPT, p_dev->addr);
    if (p_hcon->intr_cid == 0) {
      HIDH_TRACE_WARNING("HID - INTR Originate failed");
      hidh_conn_disconnect(dhandle);
      hidh_report(dhandle, HID_HDEV_EVT_CLOSE, HID_L2CAP_REQ_FAIL, NULL);
      return;
    }
    p_hcon->conn_state = HID_CONN_STATE_CONNECTING_INTR;
  } else if (res == BTM_DEVICE_TIMEOUT && p_dev->conn_tries <= 1) {
    hidh_start_repage(dhandle);
  } else {
    p_hcon->disc_reason = HID_ERR_AUTH_FAILED;
    hidh_conn_disconnect(dhandle);
  }
}

static BOOLEAN hidh_repage_result(UINT16 result) {
  // These are link-level reasons; any other result, such as a refusal by the device, would not
  // improve by paging again.
  return result == kPageTimeout || result == kConnTimeout || result == kUnspecified;
}

static void hidh_l2cif_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  UINT8 dhandle = hidh_find_dev_by_cid(l2cap_cid);
  // Confirmations belong to connections this side started, so a slot without the originator mark
  // ignores them.
  if (dhandle == HID_HOST_MAX_DEVICES ||
      !(hh_cb.devices[dhandle].conn.conn_flags & HID_CONN_FLAGS_IS_ORIG)) {
    HIDH_TRACE_WARNING("HID - Rcvd unexpected conn cnf, CID 0x%x ", l2cap_cid);
    return;
  }
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[dhandle];
  tHID_CONN *p_hcon = &p_dev->conn;
  BOOLEAN is_ctrl = l2cap_cid == p_hcon->ctrl_cid;
  // Each channel is confirmed only in its own state, which drops a late confirmation for a pair
  // that is already being closed.
  if ((is_ctrl && p_hcon->conn_state != HID_CONN_STATE_CONNECTING_CTRL) ||
      (!is_ctrl && p_hcon->conn_state != HID_CONN_STATE_CONNECTING_INTR)) {
    HIDH_TRACE_WARNING("HID - Rcvd unexpected conn cnf, CID 0x%x ", l2cap_cid);
    return;
  }
  // The failed channel has nothing to disconnect, so its id is cleared first and the close below
  // deals only with the other one, if it is open.
  if (result != L2CAP_CONN_OK) {
    if (is_ctrl)
      p_hcon->ctrl_cid = 0;
    else
      p_hcon->intr_cid = 0;
    hidh_conn_disconnect(dhandle);
    // conn_tries grows by one at each timer expiry. Starting from 0, the failures seen at 0 and at
    // 1 each start the timer again, and the one seen at 2 is reported.
    if (p_dev->conn_tries <= 1 && hidh_repage_result(result)) {
      hidh_start_repage(dhandle);
    } else {
      // The link reason is kept in the low bits: a page timeout of 0x04 is reported as 0x0104.
      hidh_report(dhandle, HID_HDEV_EVT_CLOSE, HID_L2CAP_CONN_FAIL | result, NULL);
    }
    return;
  }
  if (is_ctrl) {
    // Set before the check is requested, because hidh_sec_result_dev accepts a result only in this
    // state.
    p_hcon->conn_state = HID_CONN_STATE_SECURITY;
    p_hcon->disc_reason = HID_L2CAP_CONN_FAIL;
    btm_sec_mx_access_request(p_dev->addr, HID_PSM_CONTROL, TRUE, BTM_SEC_PROTO_HID,
                              hidh_secured(dhandle) ? HID_SEC_CHN : HID_NOSEC_CHN,
                              hidh_sec_check_complete_orig, hid_sec_ref_new(p_hcon));
    /* The security check may have ended the connection meanwhile. */
    if (p_hcon->ctrl_cid == l2cap_cid)
      hidh_send_config(l2cap_cid, TRUE);
  } else {
    // The control channel's configuration was sent without waiting for the check and may be
    // complete already. Its bits are kept in conn_flags until this state lets hidh_check_open use
    // them.
    p_hcon->conn_state = HID_CONN_STATE_CONFIG;
    hidh_send_config(l2cap_cid, FALSE);
  }
}

/* ---- configuration ---- */

static void hidh_check_open(UINT8 dhandle) {
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[dhandle];
  tHID_CONN *p_hcon = &p_dev->conn;
  // Both directions of both channels must be configured, in whatever order that happens. Leaving
  // CONFIG here makes OPEN a single event even if a channel is configured again later.
  if ((p_hcon->conn_flags & HID_CONN_FLAGS_ALL_CONFIGURED) == HID_CONN_FLAGS_ALL_CONFIGURED &&
      p_hcon->conn_state == HID_CONN_STATE_CONFIG) {
    // Both states are set before the report, so the callback can already send from within OPEN.
    p_hcon->conn_state = HID_CONN_STATE_CONNECTED;
    p_dev->state = HID_DEV_CONNECTED;
    hidh_report(dhandle, HID_HDEV_EVT_OPEN, 0, NULL);
  }
}

static void hidh_l2cif_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  UINT8 dhandle = hidh_find_dev_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  // The device's request may arrive after our own was confirmed, so either of the two
  // configuration callbacks can be the one that completes the connection.
  hid_conn_answer_cfg(&hh_cb.devices[dhandle].conn, l2cap_cid, p_cfg, HID_HOST_MTU_SIZE);
  hidh_check_open(dhandle);
}

static void hidh_l2cif_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  UINT8 dhandle = hidh_find_dev_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  tHID_CONN *p_hcon = &hh_cb.devices[dhandle].conn;
  // One channel that cannot be configured ends the pair. The result is combined with 0x0400, so a
  // result of 2 is reported as 0x0402.
  if (p_cfg->result != L2CAP_CFG_OK) {
    hidh_conn_disconnect(dhandle);
    hidh_report(dhandle, HID_HDEV_EVT_CLOSE, HID_L2CAP_CFG_FAIL | p_cfg->result, NULL);
    return;
  }
  if (l2cap_cid == p_hcon->ctrl_cid)
    p_hcon->conn_flags |= HID_CONN_FLAGS_MY_CTRL_CFG_DONE;
  else
    p_hcon->conn_flags |= HID_CONN_FLAGS_MY_INTR_CFG_DONE;
  hidh_check_open(dhandle);
}

/* ---- disconnection ---- */

static BOOLEAN hidh_auth_reason(UINT16 reason) {
  for (UINT16 r : kAuthReasons)
    if (reason == r)
      return TRUE;
  return FALSE;
}

static void hidh_l2cif_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  UINT8 dhandle = hidh_find_dev_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[dhandle];
  tHID_CONN *p_hcon = &p_dev->conn;
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP disc, CID: 0x%x ack %d", l2cap_cid, ack_needed);
  // An acknowledgement is wanted when the device asked for the disconnection; without one the link
  // itself is gone.
  if (ack_needed)
    L2CA_DisconnectRsp(l2cap_cid);
  // Frames are refused from now on, even on the channel that is still open.
  p_hcon->conn_state = HID_CONN_STATE_DISCONNECTING;
  if (l2cap_cid == p_hcon->ctrl_cid)
    p_hcon->ctrl_cid = 0;
  else
    p_hcon->intr_cid = 0;
  // The pair counts as closed when its second channel goes, so the user gets one CLOSE and not one
  // per channel.
  if (p_hcon->ctrl_cid != 0 || p_hcon->intr_cid != 0)
    return;
  p_dev->state = HID_DEV_NO_CONN;
  p_hcon->conn_state = HID_CONN_STATE_UNUSED;
  UINT16 reason = p_hcon->disc_reason;
  if (!ack_needed) {
    UINT16 acl_reason = btm_get_acl_disc_reason_code(p_dev->addr);
    HIDH_TRACE_EVENT("HID - link gone, reason 0x%x mask 0x%x", acl_reason, p_dev->attr_mask);
    // The host pages again only for a device that can be connected to and does not reconnect by
    // itself. No CLOSE is sent then; the user hears RETRYING when the timer fires.
    if ((acl_reason == kConnTimeout || acl_reason == kUnspecified) &&
        (p_dev->attr_mask & HID_NORMALLY_CONNECTABLE) && !(p_dev->attr_mask & HID_RECONN_INIT)) {
      // A lost link starts a fresh count: the timer makes a first attempt and, if that fails in a
      // way worth repeating, one more before CLOSE.
      p_dev->conn_tries = 0;
      hidh_start_repage(dhandle);
      return;
    }
    if (hidh_auth_reason(acl_reason))
      reason = HID_ERR_AUTH_FAILED;
  }
  hidh_report(dhandle, HID_HDEV_EVT_CLOSE, reason, NULL);
}

static void hidh_l2cif_disconnect_cfm(UINT16 l2cap_cid, UINT16 result) {
  UINT8 dhandle = hidh_find_dev_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[dhandle];
  tHID_CONN *p_hcon = &p_dev->conn;
  if (l2cap_cid == p_hcon->ctrl_cid)
    p_hcon->ctrl_cid = 0;
  else
    p_hcon->intr_cid = 0;
  // As with an incoming disconnection, the slot becomes idle when the second id is cleared. There
  // is no re-page here, because the closing was asked for on this side.
  if (p_hcon->ctrl_cid == 0 && p_hcon->intr_cid == 0) {
    p_dev->state = HID_DEV_NO_CONN;
    p_hcon->conn_state = HID_CONN_STATE_UNUSED;
    hidh_report(dhandle, HID_HDEV_EVT_CLOSE, p_hcon->disc_reason, NULL);
  }
}

tHID_STATUS hidh_conn_disconnect(UINT8 dhandle) {
  // Only starts the closing. For channels that were open, CLOSE follows from the disconnect
  // callbacks, so the slot may still be busy when this returns.
  hid_conn_close_channels(&hh_cb.devices[dhandle].conn);
  return HID_SUCCESS;
}

static void hidh_l2cif_cong_ind(UINT16 l2cap_cid, BOOLEAN congested) {
  UINT8 dhandle = hidh_find_dev_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP congestion status, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  tHID_CONN *p_hcon = &hh_cb.devices[dhandle].conn;
  // One flag stands for both channels, and hidh_conn_snd_data refuses frames on either while it is
  // set.
  if (congested)
    p_hcon->conn_flags |= HID_CONN_FLAGS_CONGESTED;
  else
    p_hcon->conn_flags &= (UINT8)~HID_CONN_FLAGS_CONGESTED;
}

/* ---- the re-page timer ---- */

void hidh_proc_repage_timeout(TIMER_LIST_ENT *p_tle) {
  UINT32 dhandle = p_tle->param;
  // The device may have been removed while the timer ran. The range is tested on the full 32 bits,
  // before the cast to UINT8 could turn 256 into slot 0.
  if (dhandle >= HID_HOST_MAX_DEVICES || !hh_cb.devices[dhandle].in_use)
    return;
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[dhandle];
  // If the device connected by itself in the meantime, its connection is left alone.
  if (p_dev->conn.conn_state == HID_CONN_STATE_UNUSED)
    hidh_conn_initiate((UINT8)dhandle);
  /* The open may have been refused at once, which reports CLOSE and may free the slot. */
  if (!p_dev->in_use)
    return;
  // Counted after the attempt has started, so the first RETRYING event carries 1.
  p_dev->conn_tries++;
  HIDH_TRACE_EVENT("HID - re-page %d", p_dev->conn_tries);
  hidh_report((UINT8)dhandle, HID_HDEV_EVT_RETRYING, p_dev->conn_tries, NULL);
}

/* ---- received transactions ---- */

/* Removes the header byte; the transaction type and parameter come back. FALSE for an empty
 * frame (released). */
static BOOLEAN hidh_take_header(BT_HDR *p_msg, UINT8 *p_ttype, UINT8 *p_param) {
  // On FALSE the buffer is gone and the outputs are unset, so callers must return at once.
  if (p_msg->len < 1) {
    GKI_freebuf(p_msg);
    return FALSE;
  }
  UINT8 hdr = *((UINT8 *)(p_msg + 1) + p_msg->offset);
  // The header is stepped over, not moved: a frame with offset 9 and length 5 becomes offset 10
  // and length 4, and the user sees only the payload.
  p_msg->offset++;
  p_msg->len--;
  *p_ttype = HID_GET_TRANS_FROM_HDR(hdr);
  *p_param = HID_GET_PARAM_FROM_HDR(hdr);
  return TRUE;
}

static void hidh_l2cif_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg) {
  UINT8 dhandle = hidh_find_dev_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
    GKI_freebuf(p_msg);
    return;
  }
  tHID_CONN *p_hcon = &hh_cb.devices[dhandle].conn;
  BOOLEAN is_ctrl = l2cap_cid == p_hcon->ctrl_cid;
  // The frame is shown before its header is removed, while it is still as received.
  DispHidFrame(p_msg, TRUE, is_ctrl);
  UINT8 ttype, param;
  if (!hidh_take_header(p_msg, &ttype, &param))
    return;
  UINT8 rep_type = param & HID_PAR_REP_TYPE_MASK;
  switch (ttype) {
    case HID_TRANS_HANDSHAKE:
      // The result code is the header parameter itself, so the user gets no buffer and the frame
      // is released here.
      hidh_report(dhandle, HID_HDEV_EVT_HANDSHAKE, param, NULL);
      GKI_freebuf(p_msg);
      break;
    case HID_TRANS_CONTROL:
      GKI_freebuf(p_msg);
      // Other control operations from the device are dropped without an event.
      if (param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        hidh_conn_disconnect(dhandle);
        hidh_report(dhandle, HID_HDEV_EVT_VC_UNPLUG, 0, NULL);
      }
      break;
    case HID_TRANS_DATA:
      // The buffer now belongs to the user, with the report type as the event data.
      hidh_report(dhandle, is_ctrl ? HID_HDEV_EVT_CTRL_DATA : HID_HDEV_EVT_INTR_DATA, rep_type,
                  p_msg);
      break;
    case HID_TRANS_DATAC:
      // Continuation frames are passed on one by one under their own event; putting a long report
      // together is left to the user.
      hidh_report(dhandle, is_ctrl ? HID_HDEV_EVT_CTRL_DATC : HID_HDEV_EVT_INTR_DATC, rep_type,
                  p_msg);
      break;
    default:
      GKI_freebuf(p_msg);
      break;
  }
}

static void hidh_l2cucdif_discover_cb(BD_ADDR rem_bda, UINT8 info_type, UINT32 data) {
  HIDH_TRACE_DEBUG("HID - UCD discover info type %d data 0x%x", info_type, data);
}

static void hidh_l2cucdif_cong_cb(BD_ADDR rem_bda, BOOLEAN is_congested) {
  // Only traced: connectionless congestion does not set the flag that holds back sending on the
  // channels.
  HIDH_TRACE_DEBUG("HID - UCD congestion %d", is_congested);
}

static void hidh_ucd_data(BD_ADDR rem_bda, BT_HDR *p_buf, BOOLEAN is_ctrl) {
  // There is no channel id here, so the address selects the slot, and data is accepted in any
  // connection state.
  UINT8 dhandle = hidh_find_dev_by_addr(rem_bda);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    GKI_freebuf(p_buf);
    return;
  }
  DispHidFrame(p_buf, TRUE, is_ctrl);
  UINT8 ttype, param;
  if (!hidh_take_header(p_buf, &ttype, &param))
    return;
  switch (ttype) {
    case HID_TRANS_HANDSHAKE:
      GKI_freebuf(p_buf);
      hidh_report(dhandle, HID_HDEV_EVT_HANDSHAKE, param, NULL);
      break;
    case HID_TRANS_CONTROL:
      GKI_freebuf(p_buf);
      if (param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        hidh_conn_disconnect(dhandle);
        hidh_report(dhandle, HID_HDEV_EVT_VC_UNPLUG, 0, NULL);
      }
      break;
    case HID_TRANS_DATA:
      hidh_report(dhandle, is_ctrl ? HID_HDEV_EVT_CTRL_DATA : HID_HDEV_EVT_INTR_DATA,
                  param & HID_PAR_REP_TYPE_MASK, p_buf);
      break;
    // This also takes continuation frames, which are reported on a channel but released here.
    default:
      GKI_freebuf(p_buf);
      break;
  }
}

static void hidh_l2cucdif_ctrl_data_cb(BD_ADDR rem_bda, BT_HDR *p_buf) {
  hidh_ucd_data(rem_bda, p_buf, TRUE);
}

static void hidh_l2cucdif_intr_data_cb(BD_ADDR rem_bda, BT_HDR *p_buf) {
  hidh_ucd_data(rem_bda, p_buf, FALSE);
}

/* ---- sending ---- */

tHID_STATUS hidh_conn_snd_data(UINT8 dhandle, UINT8 trans_type, UINT8 param, UINT16 data,
                               UINT8 report_id, BT_HDR *buf) {
  // The handle must be a valid slot index. The buffer is given up in any case: each error return
  // below frees it, so the caller must not touch it again.
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[dhandle];
  tHID_CONN *p_hcon = &p_dev->conn;
  BOOLEAN is_ctrl;
  // The transaction type alone selects the channel: requests go on control, DATA on interrupt. A
  // caller cannot send a continuation frame itself.
  switch (trans_type) {
    case HID_TRANS_CONTROL:
    case HID_TRANS_GET_REPORT:
    case HID_TRANS_SET_REPORT:
    case HID_TRANS_GET_PROTOCOL:
    case HID_TRANS_SET_PROTOCOL:
    case HID_TRANS_GET_IDLE:
    case HID_TRANS_SET_IDLE:
      is_ctrl = TRUE;
      break;
    case HID_TRANS_DATA:
      is_ctrl = FALSE;
      break;
    default:
      if (buf != NULL)
        GKI_freebuf(buf);
      return HID_ERR_INVALID_PARAM;
  }
  UINT8 hdr = HID_BUILD_HDR(trans_type, param);

  if (p_hcon->conn_state == HID_CONN_STATE_UNUSED) {
    /* Without channels, a frame may still go connectionless while the ACL link is up. */
    if (!BTM_IsAclConnectionUp(p_dev->addr, BT_TRANSPORT_BR_EDR)) {
      if (buf != NULL)
        GKI_freebuf(buf);
      return HID_ERR_NO_CONNECTION;
    }
    BT_HDR *p_frame;
    // With enough room in front of the payload, the header byte is written just before it and
    // nothing is copied.
    if (buf != NULL && buf->offset >= HID_FRAME_OFFSET) {
      p_frame = buf;
      p_frame->offset--;
      p_frame->len++;
      *((UINT8 *)(p_frame + 1) + p_frame->offset) = hdr;
    } else {
      // Too little room, or no buffer at all, needs a new frame. Without a payload it is just the
      // header, with length 1.
      UINT16 len = buf != NULL ? buf->len : 0;
      p_frame = hid_get_frame_buf((UINT16)(1 + len));
      if (p_frame == NULL) {
        if (buf != NULL)
          GKI_freebuf(buf);
        return HID_ERR_NO_RESOURCES;
      }
      UINT8 *p = (UINT8 *)(p_frame + 1) + p_frame->offset;
      p[0] = hdr;
      if (len)
        memcpy(p + 1, (UINT8 *)(buf + 1) + buf->offset, len);
      p_frame->len = (UINT16)(1 + len);
      if (buf != NULL)
        GKI_freebuf(buf);
    }
    // Clears whatever the caller's buffer carried in these fields before L2CAP gets it.
    p_frame->event = 0;
    p_frame->layer_specific = 0;
    // Shown before the write, because the frame is no longer ours afterwards.
    DispHidFrame(p_frame, FALSE, is_ctrl);
    UINT16 psm = is_ctrl ? HID_PSM_UCD_CONTROL : HID_PSM_UCD_INTERRUPT;
    return L2CA_UcdDataWrite(psm, p_dev->addr, p_frame, L2CAP_FLUSHABLE_PKT) == L2CAP_DW_SUCCESS
               ? HID_SUCCESS
               : HID_ERR_L2CAP_FAILED;
  }

  if (p_hcon->conn_flags & HID_CONN_FLAGS_CONGESTED) {
    if (buf != NULL)
      GKI_freebuf(buf);
    return HID_ERR_CONGESTED;
  }
  UINT16 cid = is_ctrl ? p_hcon->ctrl_cid : p_hcon->intr_cid;
  // An id alone is not enough: during configuration or disconnection a channel may exist but must
  // not carry reports.
  if (cid == 0 || p_hcon->conn_state != HID_CONN_STATE_CONNECTED) {
    if (buf != NULL)
      GKI_freebuf(buf);
    return HID_ERR_NO_CONNECTION;
  }
  // Three bytes cover the longest case, GET_REPORT with a report id and a buffer size. Report id 2
  // and size 0x0140 give 02 40 01, low byte first.
  UINT8 small[3];
  UINT8 small_len = 0;
  if (trans_type == HID_TRANS_SET_IDLE) {
    small[small_len++] = (UINT8)data;
  } else if (trans_type == HID_TRANS_GET_REPORT) {
    // A report id of zero means the device uses none, so no byte is sent for it.
    if (report_id != 0)
      small[small_len++] = report_id;
    if (param & HID_PAR_GET_REP_BUFSIZE_FOLLOWS) {
      small[small_len++] = (UINT8)data;
      small[small_len++] = (UINT8)(data >> 8);
    }
  }
  // The device's MTU goes along because a payload too long for one frame has to be split to fit
  // it.
  return hid_snd_frames(cid, is_ctrl, trans_type, param, small, small_len, buf,
                        p_hcon->rem_mtu_size);
}
