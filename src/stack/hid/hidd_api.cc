/* HID device: the API of the layer, its security registrations and the HID service record. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"
#include "stack/sdp/sdp_api.h"

// Gives the device role its public entry points and builds the service record that describes it to
// hosts. Registration fills the shared control block hd_cb and claims the L2CAP PSMs; connect,
// disconnect and send calls then check reg_flag and pass an event to hidd_mgmt_process_evt, whose
// result goes back to the caller. HID_DevInit has to run first because it clears the whole block,
// and HID_DevRegister has to succeed before connecting or sending is accepted. Security level and
// power parameters are kept in the same block, while building the SDP record does not depend on
// registration.
tHIDDEV_CB hd_cb;

#define UUID_SERVCLASS_HUMAN_INTERFACE 0x1124
#define HID_DEV_PROFILE_VERSION 0x0101
#define HID_DEV_SUP_TOUT 0x8000
#define HID_DEV_LANGUAGE_EN 0x656E
#define HID_DEV_CHAR_ENC_UTF8 106
#define HID_DEV_LANG_BASE 0x0100
#define HID_DSC_TYPE_REPORT 0x22

void HID_DevInit(void) {
  // Wipes registration, connection and timers together, so it must come before the settings below
  // and must not run while a connection is up.
  memset(&hd_cb, 0, sizeof(hd_cb));
  hd_cb.l2cap_ctrl_cfg.mtu_present = TRUE;
  hd_cb.l2cap_ctrl_cfg.mtu = HID_DEV_MTU_SIZE;
  hd_cb.l2cap_int_cfg.mtu_present = TRUE;
  hd_cb.l2cap_int_cfg.mtu = HID_DEV_MTU_SIZE;
  // The two timer entries carry the address of their handler in param, so a later memset of the
  // block would lose it.
  hd_cb.conn.timer_entry.param = (uintptr_t)hidd_proc_repage_timeout;
  hd_cb.idle_tle.param = (uintptr_t)hidd_pm_inact_timeout;
  hd_cb.final_pm.mode = HID_DEV_PM_MODE_NONE;
  hd_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

tHID_STATUS HID_DevRegister(tHID_DEV_REG_INFO *p_reg_info) {
  if (p_reg_info == NULL || p_reg_info->app_cback == NULL)
    return HID_ERR_INVALID_PARAM;
  if (hd_cb.reg_flag)
    return HID_ERR_ALREADY_REGISTERED;
  /* Both roles use PSMs 0x0011 and 0x0013: registering them again would take the host's
   * channels away from it. */
  if (hh_cb.reg_flag) {
    HIDD_TRACE_ERROR("HID_DevRegister: the HID host holds the HID PSMs");
    return HID_ERR_ALREADY_REGISTERED;
  }
  UINT16 connectable;
  static const BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // An address of six 0xFF bytes means that no particular host is given: the device becomes
  // connectable and waits. Any other address names the host, and the device stays non-connectable
  // because it is the side that opens the connection.
  if (bdcmp(p_reg_info->host_addr, any) != 0) {
    bdcpy(hd_cb.host_addr, p_reg_info->host_addr);
    hd_cb.host_known = TRUE;
    hd_cb.dev_state = HID_DEV_ST_NO_CONN;
    connectable = BTM_NON_CONNECTABLE;
  } else {
    hd_cb.host_known = FALSE;
    connectable = BTM_CONNECTABLE;
  }
  hd_cb.virtual_cable = TRUE;
  if (p_reg_info->qos_info != NULL) {
    hd_cb.qos_info = *p_reg_info->qos_info;
    hd_cb.use_qos_flg = TRUE;
  } else {
    hd_cb.use_qos_flg = FALSE;
  }
  // The callback and the QoS choice have to be in place before hidd_conn_reg, which copies the QoS
  // values into the channel configurations and lets L2CAP start calling in.
  hd_cb.callback = p_reg_info->app_cback;
  tHID_STATUS st = hidd_conn_reg();
  if (st != HID_SUCCESS)
    return st;
  // If this fails, the PSMs claimed just above are given back. reg_flag is set only after this
  // step, so a failed registration can be tried again.
  if (BTM_SetConnectability(connectable, 0, 0) != BTM_SUCCESS) {
    hidd_conn_dereg();
    return HID_ERR_SET_CONNABLE_FAIL;
  }
  hd_cb.unplug_on = FALSE;
  hd_cb.reg_flag = TRUE;
  return HID_SUCCESS;
}

tHID_STATUS HID_DevDeregister(void) {
  if (!hd_cb.reg_flag)
    return HID_ERR_NOT_REGISTERED;
  // The disconnection is requested while the PSMs are still registered. The timers are stopped
  // after it, so that neither a repage nor an inactivity timeout fires once the layer is
  // deregistered. The result is ignored: having no connection does not prevent deregistration.
  hidd_mgmt_process_evt(HID_DEV_API_DISCONNECT, NULL);
  btu_stop_timer(&hd_cb.conn.timer_entry);
  btu_stop_timer(&hd_cb.idle_tle);
  hidd_conn_dereg();
  hd_cb.reg_flag = FALSE;
  return HID_SUCCESS;
}

tHID_STATUS HID_DevConnect(void) {
  if (!hd_cb.reg_flag)
    return HID_ERR_NOT_REGISTERED;
  return hidd_mgmt_process_evt(HID_DEV_API_CONNECT, NULL);
}

tHID_STATUS HID_DevDisconnect(void) {
  if (!hd_cb.reg_flag)
    return HID_ERR_NOT_REGISTERED;
  return hidd_mgmt_process_evt(HID_DEV_API_DISCONNECT, NULL);
}

// Common path of handshakes, control requests and data. The buffer is freed when the layer is not
// registered, which keeps the rule that only HID_ERR_CONGESTED leaves it with the caller. The
// parameters live on the stack, so they are valid only during the call.
static tHID_STATUS hidd_send(BOOLEAN ctrl, UINT8 ttype, UINT8 param, BT_HDR *p_buf) {
  if (!hd_cb.reg_flag) {
    if (p_buf != NULL)
      GKI_freebuf(p_buf);
    return HID_ERR_NOT_REGISTERED;
  }
  tHID_SND_DATA_PARAMS p = {ctrl, ttype, param, p_buf};
  return hidd_mgmt_process_evt(HID_DEV_API_SEND_DATA, &p);
}

tHID_STATUS HID_DevHandShake(UINT8 res_code) {
  return hidd_send(TRUE, HID_TRANS_HANDSHAKE, res_code, NULL);
}

tHID_STATUS HID_DevVirtualUnplug(void) {
  tHID_STATUS st = hidd_send(TRUE, HID_TRANS_CONTROL, HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG, NULL);
  // The mark is set only once the request has been sent; after a failure the cable still counts as
  // plugged.
  if (st == HID_SUCCESS)
    hd_cb.unplug_on = TRUE;
  return st;
}

tHID_STATUS HID_DevSendData(BOOLEAN control_ch, UINT8 rep_type, BT_HDR *data_buf) {
  return hidd_send(control_ch, HID_TRANS_DATA, rep_type, data_buf);
}

tHID_STATUS HID_DevSetSecurityLevel(const char serv_name[], UINT8 sec_lvl) {
  // hidd_conn.cc derives the service and the security channel of each connection from sec_mask, so
  // this value and the registrations below must agree. The control PSM is registered once per
  // direction with the chosen level.
  hd_cb.sec_mask = sec_lvl;
  UINT8 service = sec_lvl ? BTM_SEC_SERVICE_HIDH_SEC_CTRL : BTM_SEC_SERVICE_HIDH_NOSEC_CTRL;
  UINT8 chn = sec_lvl ? HIDD_SEC_CHN : HIDD_NOSEC_CHN;
  /* The trace numbers the two control registrations 1, 2 without security, 3, 4 with it. */
  int base = sec_lvl ? 3 : 1;
  if (!BTM_SetSecurityLevel(FALSE, serv_name, service, sec_lvl, HID_PSM_CONTROL, BTM_SEC_PROTO_HID,
                            chn)) {
    HIDD_TRACE_ERROR("Security Registration %d failed", base);
    return HID_ERR_NO_RESOURCES;
  }
  if (!BTM_SetSecurityLevel(TRUE, serv_name, service, sec_lvl, HID_PSM_CONTROL, BTM_SEC_PROTO_HID,
                            chn)) {
    HIDD_TRACE_ERROR("Security Registration %d failed", base + 1);
    return HID_ERR_NO_RESOURCES;
  }
  // The interrupt channel is registered with level 0 in both directions whatever sec_lvl says, as
  // the security check is made on the control channel before the interrupt channel is opened.
  if (!BTM_SetSecurityLevel(TRUE, serv_name, BTM_SEC_SERVICE_HIDH_INTR, 0, HID_PSM_INTERRUPT,
                            BTM_SEC_PROTO_HID, 0)) {
    HIDD_TRACE_ERROR("Security Registration 5 failed");
    return HID_ERR_NO_RESOURCES;
  }
  if (!BTM_SetSecurityLevel(FALSE, serv_name, BTM_SEC_SERVICE_HIDH_INTR, 0, HID_PSM_INTERRUPT,
                            BTM_SEC_PROTO_HID, 0)) {
    HIDD_TRACE_ERROR("Security Registration 6 failed");
    return HID_ERR_NO_RESOURCES;
  }
  return HID_SUCCESS;
}

tHID_STATUS HID_DevSetPowerMgmtParams(UINT8 conn_substate, tHID_DEV_PM_PWR_MD pm_params) {
  if (conn_substate > HID_DEV_SUSP_CONN_ST)
    return HID_ERR_INVALID_PARAM;
  // The sub-state, checked above to be 0 to 2, is the index. Parameters for the current sub-state
  // take effect at once; the others wait until that sub-state is entered.
  hd_cb.pm_params[conn_substate] = pm_params;
  if (conn_substate == hd_cb.conn_substate)
    hidd_pm_set_power_mode(&hd_cb.pm_params[conn_substate]);
  return HID_SUCCESS;
}

/* ---- the service record ---- */

static BOOLEAN hidd_add_bool(UINT32 handle, UINT16 attr, BOOLEAN v) {
  UINT8 b = v ? 1 : 0;
  return SDP_AddAttribute(handle, attr, BOOLEAN_DESC_TYPE, 1, &b);
}

static BOOLEAN hidd_add_u16(UINT32 handle, UINT16 attr, UINT16 v) {
  // SDP values are big-endian whatever the byte order of the CPU: 0x0101 gives 01 01 and 0x8000
  // gives 80 00.
  UINT8 b[2] = {(UINT8)(v >> 8), (UINT8)v};
  return SDP_AddAttribute(handle, attr, UINT_DESC_TYPE, 2, b);
}

static BOOLEAN hidd_add_u8(UINT32 handle, UINT16 attr, UINT8 v) {
  return SDP_AddAttribute(handle, attr, UINT_DESC_TYPE, 1, &v);
}

static BOOLEAN hidd_add_text(UINT32 handle, UINT16 attr, const char *p_text) {
  // An empty text is left out of the record and counts as success, so it does not make the caller
  // drop the whole record.
  if (p_text[0] == '\0')
    return TRUE;
  /* The terminating NUL is counted in the length, as peers of this record expect. */
  return SDP_AddAttribute(handle, attr, TEXT_STR_DESC_TYPE,
                          (UINT32)strnlen(p_text, HID_MAX_SVC_NAME_LEN - 1) + 1,
                          (UINT8 *)p_text);
}

UINT32 HID_DevSetSDPRecord(tHID_DEV_SDP_INFO *p_sdp_info) {
  UINT32 handle = SDP_CreateRecord();
  if (handle == 0) {
    HIDD_TRACE_ERROR("Could not create service record");
    return 0;
  }
  // Results are gathered with &=, which does not short-circuit: the remaining attributes are still
  // attempted after a failure, and the one check at the end decides whether the record is kept.
  BOOLEAN ok = TRUE;
  UINT16 svc = UUID_SERVCLASS_HUMAN_INTERFACE;
  ok &= SDP_AddServiceClassIdList(handle, 1, &svc);

  tSDP_PROTOCOL_ELEM proto[2];
  memset(proto, 0, sizeof(proto));
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 1;
  proto[0].params[0] = HID_PSM_CONTROL;
  proto[1].protocol_uuid = UUID_PROTOCOL_HIDP;
  ok &= SDP_AddProtocolList(handle, 2, proto);
  ok &= SDP_AddLanguageBaseAttrIDList(handle, HID_DEV_LANGUAGE_EN, HID_DEV_CHAR_ENC_UTF8,
                                      HID_DEV_LANG_BASE);
  ok &= SDP_AddProfileDescriptorList(handle, UUID_SERVCLASS_HUMAN_INTERFACE,
                                     HID_DEV_PROFILE_VERSION);
  // The main protocol list can name only the control PSM, so the interrupt PSM goes into an
  // additional list of the same shape, L2CAP with its PSM and then HIDP.
  tSDP_PROTO_LIST_ELEM add;
  memset(&add, 0, sizeof(add));
  add.num_elems = 2;
  add.list_elem[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  add.list_elem[0].num_params = 1;
  add.list_elem[0].params[0] = HID_PSM_INTERRUPT;
  add.list_elem[1].protocol_uuid = UUID_PROTOCOL_HIDP;
  ok &= SDP_AddAdditionProtoLists(handle, 1, &add);

  ok &= hidd_add_text(handle, ATTR_ID_SERVICE_NAME, p_sdp_info->svc_name);
  ok &= hidd_add_text(handle, ATTR_ID_SERVICE_DESCRIPTION, p_sdp_info->svc_descr);
  ok &= hidd_add_text(handle, ATTR_ID_PROVIDER_NAME, p_sdp_info->prov_name);

  ok &= hidd_add_u16(handle, 0x0201, p_sdp_info->hpars_ver);
  ok &= hidd_add_u8(handle, 0x0202, p_sdp_info->sub_class);
  ok &= hidd_add_u8(handle, 0x0203, p_sdp_info->ctry_code);
  ok &= hidd_add_bool(handle, 0x0204, TRUE);
  ok &= hidd_add_bool(handle, 0x0205, TRUE);

  /* The descriptor list: one sequence {0x22 (report), descriptor}, with one-byte lengths. */
  UINT16 dl_len = p_sdp_info->dscp_info.dl_len;
  // The inner sequence takes 2 bytes for the type, 2 for the text header and dl_len for the
  // descriptor, and its length must fit in one byte. So 251 bytes still pass (251 + 4 = 255) and
  // 252 do not. A NULL list is accepted only with length 0.
  if (dl_len + 4 > 0xFF || (dl_len != 0 && p_sdp_info->dscp_info.dsc_list == NULL)) {
    HIDD_TRACE_ERROR("HID_DevSetSDPRecord(): descriptor of %d bytes does not fit", dl_len);
    SDP_DeleteRecord(handle);
    return 0;
  }
  UINT8 *p_buf = (UINT8 *)GKI_getbuf((UINT16)(dl_len + 6));
  if (p_buf == NULL) {
    HIDD_TRACE_ERROR("HID_DevSetSDPRecord(): SDP creation failed: no memory for rep dscr len: %d",
                     dl_len);
    SDP_DeleteRecord(handle);
    return 0;
  }
  // The low three bits of an element header give the size: 5 means that a one-byte length follows,
  // 0 a single byte of value. For a 63-byte descriptor p_buf[1] is 67, p_buf[5] is 63 and the
  // attribute is 69 bytes long.
  p_buf[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | 5;
  p_buf[1] = (UINT8)(dl_len + 4);
  p_buf[2] = (UINT_DESC_TYPE << 3) | 0;
  p_buf[3] = HID_DSC_TYPE_REPORT;
  p_buf[4] = (TEXT_STR_DESC_TYPE << 3) | 5;
  p_buf[5] = (UINT8)dl_len;
  if (dl_len)
    memcpy(p_buf + 6, p_sdp_info->dscp_info.dsc_list, dl_len);
  ok &= SDP_AddAttribute(handle, 0x0206, DATA_ELE_SEQ_DESC_TYPE, (UINT32)(dl_len + 6), p_buf);
  GKI_freebuf(p_buf);

  static UINT8 lang[] = {0x35, 0x06, 0x09, 0x04, 0x09, 0x09, 0x01, 0x00};
  ok &= SDP_AddAttribute(handle, 0x0207, DATA_ELE_SEQ_DESC_TYPE, sizeof(lang), lang);
  ok &= hidd_add_bool(handle, 0x0208, FALSE);
  ok &= hidd_add_bool(handle, 0x0209, TRUE);
  ok &= hidd_add_bool(handle, 0x020A, TRUE);
  ok &= hidd_add_u16(handle, 0x020C, HID_DEV_SUP_TOUT);
  ok &= hidd_add_bool(handle, 0x020D, FALSE);
  ok &= hidd_add_bool(handle, 0x020E, TRUE);
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  // The two sniff subrating attributes are optional: HID_SSR_PARAM_INVALID keeps one out of the
  // record without counting as an error.
  if (p_sdp_info->ssr_max_latency != HID_SSR_PARAM_INVALID)
    ok &= hidd_add_u16(handle, 0x020F, p_sdp_info->ssr_max_latency);
  if (p_sdp_info->ssr_min_tout != HID_SSR_PARAM_INVALID)
    ok &= hidd_add_u16(handle, 0x0210, p_sdp_info->ssr_min_tout);
  // A partly filled record must not stay visible to hosts, so one failed attribute removes all of
  // it and 0 is returned, which is not a valid handle.
  if (!ok) {
    HIDD_TRACE_ERROR("Could not create service record");
    SDP_DeleteRecord(handle);
    return 0;
  }
  return handle;
}
