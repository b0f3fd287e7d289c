/* HID device: the channel pair toward the host. L2CAP callbacks of PSMs 0x0011 and 0x0013,
 * the security checks, opening in either direction, configuration, closing, the host's
 * transactions and sending. */
#include <string.h>

#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"

// Runs the pair of L2CAP channels, control and interrupt, that joins this device to one host, with
// its state in hd_cb.conn. Whichever side starts, the control channel comes first, then its
// security check, then the interrupt channel, and the pair counts as connected once both channels
// are configured in both directions. L2CAP drives this through the callbacks in dev_reg_info, and
// outcomes go to hidd_mgmt_process_evt as events. Received transactions become callback events for
// the user, and outgoing ones are cut into frames by hid_snd_frames. Requests may complete inside
// the call that makes them, so the order of state writes and calls matters.
static const UINT16 kConnTimeout = 0x08;
static const UINT16 kUnspecified = 0x1F;
static const UINT16 kPageTimeout = 0x04;

static void hidd_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 cid, UINT16 psm, UINT8 id);
static void hidd_l2cif_connect_cfm(UINT16 cid, UINT16 result);
static void hidd_l2cif_config_ind(UINT16 cid, tL2CAP_CFG_INFO *p_cfg);
static void hidd_l2cif_config_cfm(UINT16 cid, tL2CAP_CFG_INFO *p_cfg);
static void hidd_l2cif_disconnect_ind(UINT16 cid, BOOLEAN ack_needed);
static void hidd_l2cif_disconnect_cfm(UINT16 cid, UINT16 result);
static void hidd_l2cif_data_ind(UINT16 cid, BT_HDR *p_msg);
static void hidd_l2cif_cong_ind(UINT16 cid, BOOLEAN congested);

// One table serves both PSMs, so the handlers tell the channels apart by PSM or channel id. The
// entries are positional and must follow the field order of tL2CAP_APPL_INFO.
static tL2CAP_APPL_INFO dev_reg_info = {hidd_l2cif_connect_ind,
                                        hidd_l2cif_connect_cfm,
                                        NULL,
                                        hidd_l2cif_config_ind,
                                        hidd_l2cif_config_cfm,
                                        hidd_l2cif_disconnect_ind,
                                        hidd_l2cif_disconnect_cfm,
                                        NULL,
                                        hidd_l2cif_data_ind,
                                        hidd_l2cif_cong_ind,
                                        NULL};

/* The address of the host whose connection is being accepted or made. */
static BD_ADDR hidd_conn_addr;

tHID_STATUS hidd_conn_reg(void) {
  if (!L2CA_Register(HID_PSM_CONTROL, &dev_reg_info)) {
    HIDD_TRACE_ERROR("HID Control Registration failed");
    return HID_ERR_L2CAP_FAILED;
  }
  // Both PSMs are held or neither: when the second registration fails, the first is undone before
  // returning.
  if (!L2CA_Register(HID_PSM_INTERRUPT, &dev_reg_info)) {
    L2CA_Deregister(HID_PSM_CONTROL);
    HIDD_TRACE_ERROR("HID Interrupt Registration failed");
    return HID_ERR_L2CAP_FAILED;
  }
  // These two configurations are sent with each L2CA_ConfigReq of their channel. HID_DevInit has
  // already put the MTU in them, and QoS is added only if the user supplied it at registration.
  hd_cb.l2cap_ctrl_cfg.flush_to_present = TRUE;
  hd_cb.l2cap_ctrl_cfg.flush_to = L2CAP_DEFAULT_FLUSH_TO;
  hd_cb.l2cap_int_cfg.flush_to_present = TRUE;
  hd_cb.l2cap_int_cfg.flush_to = L2CAP_DEFAULT_FLUSH_TO;
  if (hd_cb.use_qos_flg) {
    hd_cb.l2cap_ctrl_cfg.qos = hd_cb.qos_info.ctrl_ch;
    hd_cb.l2cap_ctrl_cfg.qos_present = TRUE;
    hd_cb.l2cap_int_cfg.qos = hd_cb.qos_info.int_ch;
    hd_cb.l2cap_int_cfg.qos_present = TRUE;
  }
  hd_cb.conn.conn_state = HID_CONN_STATE_UNUSED;
  return HID_SUCCESS;
}

void hidd_conn_dereg(void) {
  L2CA_Deregister(HID_PSM_CONTROL);
  L2CA_Deregister(HID_PSM_INTERRUPT);
}

// Selects between the secured and unsecured service and channel. Outgoing and incoming checks both
// ask here, so they match what HID_DevSetSecurityLevel registered.
static BOOLEAN hidd_secured(void) {
  return hd_cb.sec_mask != 0;
}

/* The link back to active mode and the power management at rest, before a disconnection. */
static void hidd_stop_pm_and_disconnect(void) {
  hidd_pm_stop();
  hidd_conn_disconnect();
}

/* ---- outgoing ---- */

tHID_STATUS hidd_conn_initiate(void) {
  tHID_CONN *p_hcon = &hd_cb.conn;
  /* A connection under way (the host's own) keeps the pair. */
  if (p_hcon->conn_state != HID_CONN_STATE_UNUSED)
    return HID_ERR_CONN_IN_PROCESS;
  HIDD_TRACE_EVENT("HID - Originate started");
  // IS_ORIG marks the pair as opened from this side: hidd_l2cif_connect_cfm accepts confirmations
  // only with it, and hidd_l2cif_connect_ind refuses the host's interrupt channel because of it.
  // Assigning the flags also drops the configuration and congestion bits of the previous
  // connection.
  p_hcon->conn_flags = HID_CONN_FLAGS_IS_ORIG;
  p_hcon->ctrl_cid = 0;
  p_hcon->intr_cid = 0;
  p_hcon->disc_reason = HID_L2CAP_CONN_FAIL;
  // The address is kept apart from hd_cb.host_addr so that the security result can be matched to
  // the host this attempt was made for.
  bdcpy(hidd_conn_addr, hd_cb.host_addr);
  // The outgoing service has to be chosen before the connection request that it applies to.
  BTM_SetOutService(
      hd_cb.host_addr,
      hidd_secured() ? BTM_SEC_SERVICE_HIDH_SEC_CTRL : BTM_SEC_SERVICE_HIDH_NOSEC_CTRL,
      hidd_secured() ? HIDD_SEC_CHN : HIDD_NOSEC_CHN);
  p_hcon->ctrl_cid = L2CA_ConnectReq(HID_PSM_CONTROL, hd_cb.host_addr);
  // The state is still UNUSED here, so a failed request leaves nothing to close and another
  // attempt can start.
  if (p_hcon->ctrl_cid == 0) {
    HIDD_TRACE_WARNING("HID - Originate failed");
    return HID_ERR_L2CAP_FAILED;
  }
  p_hcon->conn_state = HID_CONN_STATE_CONNECTING_CTRL;
  return HID_SUCCESS;
}

// Continues an outgoing connection after the check on the control channel. A result is used only
// while the state is SECURITY and its reference and address match; taking it clears the reference,
// so a second result with the same number is dropped.
static void hidd_sec_check_complete_orig(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data,
                                         tBTM_STATUS res) {
  tHID_CONN *p_hcon = &hd_cb.conn;
  if (!hid_sec_ref_take(p_hcon, hidd_conn_addr, bd_addr, p_ref_data)) {
    HIDD_TRACE_WARNING("HID - security result of an ended connection dropped");
    return;
  }
  if (res != BTM_SUCCESS) {
    hidd_stop_pm_and_disconnect();
    return;
  }
  HIDD_TRACE_EVENT("HID Device - Originator security pass.");
  p_hcon->disc_reason = HID_SUCCESS;
  p_hcon->intr_cid = L2CA_ConnectReq(HID_PSM_INTERRUPT, hd_cb.host_addr);
  if (p_hcon->intr_cid == 0) {
    HIDD_TRACE_WARNING("HID - INTR Originate failed");
    hidd_stop_pm_and_disconnect();
    // Marks the retries as used up before the event is raised, so that the failure is handled as
    // final and not as one more attempt to repeat.
    hd_cb.conn_tries = HID_DEV_MAX_CONN_RETRY;
    UINT16 reason = HID_L2CAP_REQ_FAIL;
    hidd_mgmt_process_evt(HID_DEV_HOST_CONN_FAIL, &reason);
    return;
  }
  p_hcon->conn_state = HID_CONN_STATE_CONNECTING_INTR;
}

static void hidd_l2cif_connect_cfm(UINT16 cid, UINT16 result) {
  tHID_CONN *p_hcon = &hd_cb.conn;
  // A closed channel has id 0, so an id of 0 must not match it. The test below also requires the
  // state that belongs to the channel, which drops confirmations that arrive late or twice.
  BOOLEAN is_ctrl = cid == p_hcon->ctrl_cid && cid != 0;
  BOOLEAN is_intr = cid == p_hcon->intr_cid && cid != 0;
  if (!(p_hcon->conn_flags & HID_CONN_FLAGS_IS_ORIG) ||
      (is_ctrl && p_hcon->conn_state != HID_CONN_STATE_CONNECTING_CTRL) ||
      (is_intr && p_hcon->conn_state != HID_CONN_STATE_CONNECTING_INTR) || (!is_ctrl && !is_intr)) {
    HIDD_TRACE_WARNING("HID - Rcvd unexpected conn cnf, CID 0x%x ", cid);
    return;
  }
  // The refused channel no longer exists, so its id is cleared before closing and only the other
  // one is disconnected. If the control channel was refused, both ids are 0 and the state goes
  // straight back to UNUSED.
  if (result != L2CAP_CONN_OK) {
    if (is_ctrl)
      p_hcon->ctrl_cid = 0;
    else
      p_hcon->intr_cid = 0;
    hidd_stop_pm_and_disconnect();
    // The three timeout-like results leave conn_tries alone, so the host may be paged again. Any
    // other refusal uses up the retries.
    if (result != kPageTimeout && result != kConnTimeout && result != kUnspecified)
      hd_cb.conn_tries = HID_DEV_MAX_CONN_RETRY;
    UINT16 reason = (UINT16)(HID_L2CAP_CONN_FAIL | result);
    hidd_mgmt_process_evt(HID_DEV_HOST_CONN_FAIL, &reason);
    return;
  }
  if (is_ctrl) {
    // The state must be SECURITY before the request, because the result may arrive inside the call
    // and hid_sec_ref_take refuses it in any other state.
    p_hcon->conn_state = HID_CONN_STATE_SECURITY;
    btm_sec_mx_access_request(hd_cb.host_addr, HID_PSM_CONTROL, TRUE, BTM_SEC_PROTO_HID,
                              hidd_secured() ? HIDD_SEC_CHN : HIDD_NOSEC_CHN,
                              hidd_sec_check_complete_orig, hid_sec_ref_new(p_hcon));
    // The check may have ended already and closed the channel. The control channel is configured
    // only if it is still the one being confirmed.
    if (p_hcon->ctrl_cid == cid)
      L2CA_ConfigReq(cid, &hd_cb.l2cap_ctrl_cfg);
  } else {
    p_hcon->conn_state = HID_CONN_STATE_CONFIG;
    L2CA_ConfigReq(cid, &hd_cb.l2cap_int_cfg);
  }
}

/* ---- incoming ---- */

static void hidd_sec_check_complete_term(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data,
                                         tBTM_STATUS res) {
  tHID_CONN *p_hcon = &hd_cb.conn;
  /* Only the check of the host whose control channel waits: a late result of a host that
   * left must neither admit nor refuse the next one. */
  if (p_hcon->ctrl_cid == 0 || !hid_sec_ref_take(p_hcon, hidd_conn_addr, bd_addr, p_ref_data)) {
    HIDD_TRACE_WARNING("HID - security result of an ended connection dropped");
    return;
  }
  // The host's request is still unanswered at this point, so a failed check refuses it with a
  // security block instead of disconnecting. The pair then returns to UNUSED and can be used
  // again.
  if (res != BTM_SUCCESS) {
    L2CA_ConnectRsp(hidd_conn_addr, p_hcon->ctrl_id, p_hcon->ctrl_cid, L2CAP_CONN_SECURITY_BLOCK,
                    L2CAP_CONN_OK);
    p_hcon->ctrl_cid = 0;
    p_hcon->conn_state = HID_CONN_STATE_UNUSED;
    /* While the host is being paged again, its refused connection counts as a failed attempt:
     * the retries go on. */
    if (hd_cb.dev_state == HID_DEV_ST_CONNECTING) {
      UINT16 reason = HID_ERR_AUTH_FAILED;
      hidd_mgmt_process_evt(HID_DEV_HOST_CONN_FAIL, &reason);
    }
    return;
  }
  // The state changes before the host is answered, since its interrupt channel request may follow
  // at once and is accepted only in CONNECTING_INTR.
  p_hcon->conn_state = HID_CONN_STATE_CONNECTING_INTR;
  bdcpy(hd_cb.host_addr, hidd_conn_addr);
  L2CA_ConnectRsp(hidd_conn_addr, p_hcon->ctrl_id, p_hcon->ctrl_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  L2CA_ConfigReq(p_hcon->ctrl_cid, &hd_cb.l2cap_ctrl_cfg);
}

static void hidd_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 cid, UINT16 psm, UINT8 id) {
  tHID_CONN *p_hcon = &hd_cb.conn;
  // Once a host is known, any other is refused before the state of the pair is looked at. With no
  // known host the first to connect is let through to the security check.
  if (hd_cb.virtual_cable && hd_cb.host_known && bdcmp(hd_cb.host_addr, bd_addr) != 0) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP conn ind from a host other than the known one");
    L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  // The interrupt channel is accepted only after the control channel has passed its security
  // check, from the same host, and when the host opened the pair. Each refusal answers the new
  // request alone and leaves the existing connection untouched.
  if (psm == HID_PSM_INTERRUPT) {
    if (p_hcon->ctrl_cid == 0) {
      HIDD_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, but no CTL channel");
      L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_NO_RESOURCES, 0);
      return;
    }
    if (p_hcon->conn_state != HID_CONN_STATE_CONNECTING_INTR ||
        bdcmp(bd_addr, hidd_conn_addr) != 0) {
      HIDD_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, wrong state: %d", p_hcon->conn_state);
      L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_NO_RESOURCES, 0);
      return;
    }
    /* Our own interrupt request is out: one pair has one interrupt channel. */
    if ((p_hcon->conn_flags & HID_CONN_FLAGS_IS_ORIG) || p_hcon->intr_cid != 0) {
      HIDD_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, ours is outstanding");
      L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_NO_RESOURCES, 0);
      return;
    }
    p_hcon->conn_state = HID_CONN_STATE_CONFIG;
    p_hcon->intr_cid = cid;
    bdcpy(hd_cb.host_addr, bd_addr);
    L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
    L2CA_ConfigReq(cid, &hd_cb.l2cap_int_cfg);
    return;
  }
  if (p_hcon->conn_state != HID_CONN_STATE_UNUSED) {
    HIDD_TRACE_WARNING("HID - Rcvd CTL L2CAP conn ind, wrong state: %d", p_hcon->conn_state);
    L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  /* The host connects by itself: no page of ours while its connection is under way. */
  btu_stop_timer(&p_hcon->timer_entry);
  // Everything that hidd_sec_check_complete_term reads, the state, the request id, the channel id
  // and the address, is stored before the check starts, because it may finish within the call.
  p_hcon->conn_state = HID_CONN_STATE_SECURITY;
  p_hcon->conn_flags = 0;
  p_hcon->ctrl_id = id;
  p_hcon->ctrl_cid = cid;
  p_hcon->intr_cid = 0;
  p_hcon->disc_reason = HID_L2CAP_CONN_FAIL;
  bdcpy(hidd_conn_addr, bd_addr);
  // A check that is still running is reported to the host as pending. With any other result
  // nothing is sent here: the answer is left to hidd_sec_check_complete_term, so that the request
  // is not answered twice.
  if (btm_sec_mx_access_request(bd_addr, HID_PSM_CONTROL, FALSE, BTM_SEC_PROTO_HID,
                                hidd_secured() ? HIDD_SEC_CHN : HIDD_NOSEC_CHN,
                                hidd_sec_check_complete_term,
                                hid_sec_ref_new(p_hcon)) == BTM_CMD_STARTED)
    L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_PENDING, L2CAP_CONN_OK);
}

/* ---- configuration ---- */

static void hidd_check_config_done(void) {
  // Called after each half of the configuration, because the four halves, ours and the host's on
  // two channels, may finish in any order. Control channel flags can be complete while the
  // interrupt channel is still being opened; that is enough to make the host known, but not to
  // connect.
  tHID_CONN *p_hcon = &hd_cb.conn;
  if ((p_hcon->conn_flags & (HID_CONN_FLAGS_HIS_CTRL_CFG_DONE | HID_CONN_FLAGS_MY_CTRL_CFG_DONE)) ==
      (HID_CONN_FLAGS_HIS_CTRL_CFG_DONE | HID_CONN_FLAGS_MY_CTRL_CFG_DONE))
    hd_cb.host_known = TRUE;
  // The CONFIG state is required as well as the flags, so a later reconfiguration of a connected
  // pair does not announce it a second time. The open event is raised before power management
  // starts.
  if ((p_hcon->conn_flags & HID_CONN_FLAGS_ALL_CONFIGURED) == HID_CONN_FLAGS_ALL_CONFIGURED &&
      p_hcon->conn_state == HID_CONN_STATE_CONFIG) {
    p_hcon->conn_state = HID_CONN_STATE_CONNECTED;
    if (hd_cb.use_qos_flg)
      BTM_SetQoS(hd_cb.host_addr, &hd_cb.qos_info.hci, NULL);
    hidd_mgmt_process_evt(HID_DEV_HOST_CONN_OPEN, hd_cb.host_addr);
    hidd_pm_init();
    hidd_pm_start();
  }
}

static BOOLEAN hidd_known_cid(UINT16 cid) {
  return cid != 0 && (cid == hd_cb.conn.ctrl_cid || cid == hd_cb.conn.intr_cid);
}

static void hidd_l2cif_config_ind(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  if (!hidd_known_cid(cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", cid);
    return;
  }
  // The host's MTU, or HID_DEV_MTU_SIZE if it is absent or larger, is stored as rem_mtu_size,
  // which later limits each frame in hidd_conn_snd_data.
  hid_conn_answer_cfg(&hd_cb.conn, cid, p_cfg, HID_DEV_MTU_SIZE);
  hidd_check_config_done();
}

static void hidd_l2cif_config_cfm(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  if (!hidd_known_cid(cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP cfg cfm, unknown CID: 0x%x", cid);
    return;
  }
  tHID_CONN *p_hcon = &hd_cb.conn;
  BOOLEAN is_ctrl = cid == p_hcon->ctrl_cid;
  if (p_cfg->result == L2CAP_CFG_UNACCEPTABLE_PARAMS) {
    /* The host's proposal becomes this channel's configuration and is sent again. */
    tL2CAP_CFG_INFO *p_our = is_ctrl ? &hd_cb.l2cap_ctrl_cfg : &hd_cb.l2cap_int_cfg;
    *p_our = *p_cfg;
    // The copied structure is an answer: its result and flags are reset before it goes out as a
    // request. It also replaces the stored configuration, so later connections start from it.
    p_our->result = L2CAP_CFG_OK;
    p_our->flags = 0;
    L2CA_ConfigReq(cid, p_our);
    return;
  }
  // Any other result cannot be negotiated. The pair is closed, the retries are used up, and the
  // L2CAP result is combined with HID_L2CAP_CFG_FAIL as the reason.
  if (p_cfg->result != L2CAP_CFG_OK) {
    hidd_stop_pm_and_disconnect();
    hd_cb.conn_tries = HID_DEV_MAX_CONN_RETRY;
    UINT16 reason = (UINT16)(HID_L2CAP_CFG_FAIL | p_cfg->result);
    hidd_mgmt_process_evt(HID_DEV_HOST_CONN_FAIL, &reason);
    return;
  }
  if (is_ctrl) {
    HIDD_TRACE_EVENT("HID - Rcvd L2CAP cfg Response on Control channel");
    p_hcon->conn_flags |= HID_CONN_FLAGS_MY_CTRL_CFG_DONE;
  } else {
    HIDD_TRACE_EVENT("HID - Rcvd L2CAP cfg Response on Intterupt channel");
    p_hcon->conn_flags |= HID_CONN_FLAGS_MY_INTR_CFG_DONE;
  }
  hidd_check_config_done();
}

/* ---- disconnection ---- */

tHID_STATUS hidd_conn_disconnect(void) {
  HIDD_TRACE_EVENT("HID - disconnect");
  hidd_pm_stop();
  hid_conn_close_channels(&hd_cb.conn);
  return HID_SUCCESS;
}

static void hidd_l2cif_disconnect_ind(UINT16 cid, BOOLEAN ack_needed) {
  if (!hidd_known_cid(cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP disc, unknown CID: 0x%x", cid);
    return;
  }
  tHID_CONN *p_hcon = &hd_cb.conn;
  if (ack_needed)
    L2CA_DisconnectRsp(cid);
  p_hcon->conn_state = HID_CONN_STATE_DISCONNECTING;
  if (cid == p_hcon->ctrl_cid)
    p_hcon->ctrl_cid = 0;
  else
    p_hcon->intr_cid = 0;
  // The first of the two channels to go only clears its id. The event is raised when the second
  // has gone, so the pair is reported once.
  if (p_hcon->ctrl_cid != 0 || p_hcon->intr_cid != 0)
    return;
  // A request that needs an answer is an orderly close by the host and gets reason 0. Otherwise
  // the link itself went down and its reason decides: 0x08 or 0x1F gives a lost connection,
  // anything else a normal close.
  UINT16 reason = ack_needed ? 0 : btm_get_acl_disc_reason_code(hd_cb.host_addr);
  p_hcon->conn_state = HID_CONN_STATE_UNUSED;
  hidd_pm_stop();
  hidd_mgmt_process_evt((reason == kConnTimeout || reason == kUnspecified)
                            ? HID_DEV_HOST_CONN_LOST
                            : HID_DEV_HOST_CONN_CLOSE,
                        &reason);
}

static void hidd_l2cif_disconnect_cfm(UINT16 cid, UINT16 result) {
  if (!hidd_known_cid(cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP disc cfm, unknown CID: 0x%x", cid);
    return;
  }
  tHID_CONN *p_hcon = &hd_cb.conn;
  if (cid == p_hcon->ctrl_cid)
    p_hcon->ctrl_cid = 0;
  else
    p_hcon->intr_cid = 0;
  // Confirms a disconnection that this side asked for, so the reason is 0 and the event is a
  // close, never a loss.
  if (p_hcon->ctrl_cid == 0 && p_hcon->intr_cid == 0) {
    p_hcon->conn_state = HID_CONN_STATE_UNUSED;
    hidd_pm_stop();
    UINT16 reason = 0;
    hidd_mgmt_process_evt(HID_DEV_HOST_CONN_CLOSE, &reason);
  }
}

static void hidd_l2cif_cong_ind(UINT16 cid, BOOLEAN congested) {
  if (!hidd_known_cid(cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP congestion status, unknown CID: 0x%x", cid);
    return;
  }
  tHID_CONN *p_hcon = &hd_cb.conn;
  // One flag covers both channels: hidd_conn_snd_data tests it whichever channel it is about to
  // use.
  if (congested)
    p_hcon->conn_flags |= HID_CONN_FLAGS_CONGESTED;
  else
    p_hcon->conn_flags &= (UINT8)~HID_CONN_FLAGS_CONGESTED;
  // The event carries a pointer to this local, so the user must read it during the callback. The
  // data argument is 1 for the control channel and 0 for the interrupt channel.
  BOOLEAN flag = congested;
  tHID_DEV_CBACK_DATA d;
  d.p_congested = &flag;
  if (hd_cb.callback != NULL)
    hd_cb.callback(HID_DEV_EVT_L2CAP_CONGEST, cid == p_hcon->ctrl_cid, &d);
}

/* ---- received transactions ---- */

static void hidd_report(UINT8 event, UINT32 data, tHID_DEV_CBACK_DATA *p_data) {
  if (hd_cb.callback != NULL)
    hd_cb.callback(event, data, p_data);
}

// Owns p_msg from here on. It is freed on each path except for SET_REPORT, DATA and DATC, where
// the user receives it with the event and has to free it. Data that arrives before the pair is
// connected is dropped.
static void hidd_l2cif_data_ind(UINT16 cid, BT_HDR *p_msg) {
  if (!hidd_known_cid(cid) || hd_cb.conn.conn_state != HID_CONN_STATE_CONNECTED) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP data, unknown CID: 0x%x", cid);
    GKI_freebuf(p_msg);
    return;
  }
  BOOLEAN is_ctrl = cid == hd_cb.conn.ctrl_cid;
  DispHidFrame(p_msg, TRUE, is_ctrl);
  if (p_msg->len < 1) {
    GKI_freebuf(p_msg);
    return;
  }
  const UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
  UINT16 len = p_msg->len;
  UINT8 ttype = HID_GET_TRANS_FROM_HDR(p[0]);
  UINT8 param = HID_GET_PARAM_FROM_HDR(p[0]);
  tHID_DEV_CBACK_DATA d;
  memset(&d, 0, sizeof(d));
  BOOLEAN keep = FALSE;    /* the buffer goes with the event */
  BOOLEAN activity = TRUE; /* power management restarts after the event */
  switch (ttype) {
    case HID_TRANS_CONTROL:
      if (param == HID_PAR_CONTROL_SUSPEND) {
        // After a suspend the activity flag is cleared, since restarting power management below
        // would take the link out of the suspended sub-state again.
        hidd_pm_suspend_evt();
        hidd_report(HID_DEV_EVT_CONTROL, param, NULL);
        activity = FALSE;
      } else if (param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        // Disconnection begins before the user is told. The state is then no longer CONNECTED, so
        // the test after the switch does not restart power management although activity is still
        // TRUE.
        hidd_mgmt_process_evt(HID_DEV_API_DISCONNECT, NULL);
        hd_cb.unplug_on = TRUE;
        hidd_report(HID_DEV_EVT_CONTROL, param, NULL);
      } else if (param > HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_ERR_INVALID_PARAM);
        activity = FALSE;
      } else {
        hidd_report(HID_DEV_EVT_CONTROL, param, NULL);
      }
      break;
    case HID_TRANS_GET_REPORT: {
      UINT8 rep_id = 0;
      // Cleared for each new request, so the size limit of an earlier GET_REPORT that was never
      // answered with data does not cut this answer.
      hd_cb.get_rep_buf_sz = 0;
      if (param & HID_PAR_GET_REP_BUFSIZE_FOLLOWS) {
        // With a buffer size the request needs 4 bytes: header, report id and the size, low byte
        // first. For example 40 00 gives 64. Without it the id is optional and counts as 0 when
        // missing.
        if (len < 4) {
          HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_ERR_INVALID_PARAM);
          activity = FALSE;
          break;
        }
        rep_id = p[1];
        UINT16 sz = (UINT16)(p[2] | (p[3] << 8));
        /* Fewer than two bytes could never carry data behind a header. */
        hd_cb.get_rep_buf_sz = sz >= 2 ? sz : 0;
      } else if (len >= 2) {
        rep_id = p[1];
      }
      d.get_rep.rep_type = param & HID_PAR_REP_TYPE_MASK;
      d.get_rep.rep_id = rep_id;
      hidd_report(HID_DEV_EVT_GET_REPORT, param, &d);
      break;
    }
    case HID_TRANS_SET_REPORT:
      // Offset and length are unchanged, so the user's buffer still begins with the transaction
      // header and the report follows it.
      d.buffer = p_msg;
      keep = TRUE;
      hidd_report(HID_DEV_EVT_SET_REPORT, param & HID_PAR_REP_TYPE_MASK, &d);
      break;
    case HID_TRANS_GET_PROTOCOL:
      hidd_report(HID_DEV_EVT_GET_PROTO, 0, NULL);
      break;
    case HID_TRANS_GET_IDLE:
      hidd_report(HID_DEV_EVT_GET_IDLE, 0, NULL);
      break;
    case HID_TRANS_SET_PROTOCOL:
      hidd_report(HID_DEV_EVT_SET_PROTO, param & 1, NULL);
      break;
    case HID_TRANS_SET_IDLE:
      // The idle value is the byte after the header; without it the request is refused before p[1]
      // is read.
      if (len < 2) {
        HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_ERR_INVALID_PARAM);
        activity = FALSE;
        break;
      }
      hidd_report(HID_DEV_EVT_SET_IDLE, p[1], NULL);
      break;
    case HID_TRANS_DATA:
    case HID_TRANS_DATAC:
      d.buffer = p_msg;
      keep = TRUE;
      hidd_report(ttype == HID_TRANS_DATA ? HID_DEV_EVT_DATA : HID_DEV_EVT_DATC,
                  param & HID_PAR_REP_TYPE_MASK, &d);
      break;
    default:
      HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_ERR_UNSUPPORTED_REQ);
      activity = FALSE;
      break;
  }
  // The user may have disconnected inside the callback, so the state is tested again before power
  // management restarts.
  if (activity && hd_cb.conn.conn_state == HID_CONN_STATE_CONNECTED)
    hidd_pm_start();
  if (!keep)
    GKI_freebuf(p_msg);
}

/* ---- sending ---- */

tHID_STATUS hidd_conn_snd_data(tHID_SND_DATA_PARAMS *p_data) {
  // Sends one transaction and takes the buffer, except on congestion and when p_data itself is
  // NULL. A missing channel or a pair that is not yet connected frees the buffer.
  if (p_data == NULL) {
    HIDD_TRACE_ERROR("HID_ERR_INVALID_PARAM");
    return HID_ERR_INVALID_PARAM;
  }
  tHID_CONN *p_hcon = &hd_cb.conn;
  BT_HDR *p_buf = p_data->buf;
  UINT16 cid = p_data->ctrl_ch ? p_hcon->ctrl_cid : p_hcon->intr_cid;
  if (cid == 0 || p_hcon->conn_state != HID_CONN_STATE_CONNECTED) {
    HIDD_TRACE_ERROR(p_data->ctrl_ch ? "Control channel not opened!"
                                     : "Interrupt channel not opened!");
    if (p_buf != NULL)
      GKI_freebuf(p_buf);
    return HID_ERR_NO_CONNECTION;
  }
  // Counts as activity even if the channel turns out to be congested, so the link is already being
  // made active when the caller tries again.
  hidd_pm_start();
  if (p_hcon->conn_flags & HID_CONN_FLAGS_CONGESTED)
    return HID_ERR_CONGESTED; /* nothing sent: the buffer stays with the caller */
  UINT16 limit = p_hcon->rem_mtu_size;
  // The size given with GET_REPORT limits only the next DATA on the control channel and is then
  // forgotten. With an MTU of 100, a requested size of 50 and a 120-byte report, the frames are
  // 50, 50 and 23 bytes, each with a one-byte header. The congestion return above comes earlier,
  // so a repeated send still finds the limit.
  if (p_data->ctrl_ch && p_data->trans_type == HID_TRANS_DATA && hd_cb.get_rep_buf_sz != 0) {
    if (hd_cb.get_rep_buf_sz < limit)
      limit = hd_cb.get_rep_buf_sz;
    hd_cb.get_rep_buf_sz = 0;
  }
  tHID_STATUS st = hid_snd_frames(cid, p_data->ctrl_ch, p_data->trans_type, p_data->param, NULL, 0,
                                  p_buf, limit);
  /* What was sent in part cannot be sent again: to the caller this is a lost write. */
  return st == HID_ERR_CONGESTED ? HID_ERR_L2CAP_FAILED : st;
}
