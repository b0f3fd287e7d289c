/* HID host: the API of the layer (device slots, opening, writing, closing, security) and the
 * HID SDP search with the parsing of the HID record. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"

// Keeps the host role's state in one control block: a table of device slots whose index is the
// handle given to the user, the registration, and a single SDP search. The slot functions check
// registration and handle, then pass the work to the hidh_conn functions; conn_tries and the
// slot's timer govern re-paging. HID_HostRegister must succeed before slots can be added, opened
// or written. The SDP search runs apart from the slots: HID_HostGetSDPRecord starts it, and
// hidh_search_callback turns the found record into sdp_rec and an attribute mask for the user's
// callback.
tHID_HOST_CTB hh_cb;

#define UUID_SERVCLASS_HUMAN_INTERFACE 0x1124

/* HID record attributes. */
#define ATTR_ID_HID_DEVICE_RELNUM 0x0200
#define ATTR_ID_HID_PARSER_VERSION 0x0201
#define ATTR_ID_HID_DEVICE_SUBCLASS 0x0202
#define ATTR_ID_HID_COUNTRY_CODE 0x0203
#define ATTR_ID_HID_VIRTUAL_CABLE 0x0204
#define ATTR_ID_HID_RECONNECT_INITIATE 0x0205
#define ATTR_ID_HID_DESCRIPTOR_LIST 0x0206
#define ATTR_ID_HID_SDP_DISABLE 0x0208
#define ATTR_ID_HID_BATTERY_POWER 0x0209
#define ATTR_ID_HID_REMOTE_WAKE 0x020A
#define ATTR_ID_HID_LINK_SUPERVISION_TO 0x020C
#define ATTR_ID_HID_NORMALLY_CONNECTABLE 0x020D
#define ATTR_ID_HID_SSR_HOST_MAX_LAT 0x020F
#define ATTR_ID_HID_SSR_HOST_MIN_TOUT 0x0210

// Wipes slots, registration and search state alike, so it has to run before any other use of the
// block.
void HID_HostInit(void) {
  memset(&hh_cb, 0, sizeof(hh_cb));
  hh_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

// 0xFF changes nothing and just reads back the current level.
UINT8 HID_HostSetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF)
    hh_cb.trace_level = new_level;
  return hh_cb.trace_level;
}

tHID_STATUS HID_HostRegister(tHID_HOST_DEV_CALLBACK *dev_cback) {
  if (hh_cb.reg_flag)
    return HID_ERR_ALREADY_REGISTERED;
  if (dev_cback == NULL)
    return HID_ERR_INVALID_PARAM;
  /* Both roles use PSMs 0x0011 and 0x0013: registering them again would take the device's
   * channels away from it. */
  if (hd_cb.reg_flag) {
    HIDH_TRACE_ERROR("HID_HostRegister: the HID device holds the HID PSMs");
    return HID_ERR_ALREADY_REGISTERED;
  }
  // The callback and flag are set only after this succeeds, so a failed registration leaves the
  // layer unregistered and can be tried again.
  tHID_STATUS st = hidh_conn_reg();
  if (st != HID_SUCCESS)
    return st;
  hh_cb.callback = dev_cback;
  hh_cb.reg_flag = TRUE;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostDeregister(void) {
  if (!hh_cb.reg_flag)
    return HID_ERR_NOT_REGISTERED;
  // The slots go first, while reg_flag is still set: HID_HostRemoveDev refuses to work without it,
  // and it still has channels to close before hidh_conn_dereg.
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; i++)
    if (hh_cb.devices[i].in_use)
      HID_HostRemoveDev(i);
  hidh_conn_dereg();
  hh_cb.reg_flag = FALSE;
  return HID_SUCCESS;
}

// Adding an address that already has a slot returns the same handle and replaces only its
// attribute mask; state and connection stay as they are. HID_ERR_NO_RESOURCES means that every
// slot is taken by another address.
tHID_STATUS HID_HostAddDev(BD_ADDR addr, UINT16 attr_mask, UINT8 *handle) {
  if (!hh_cb.reg_flag)
    return HID_ERR_NOT_REGISTERED;
  int i;
  for (i = 0; i < HID_HOST_MAX_DEVICES; i++)
    if (hh_cb.devices[i].in_use && bdcmp(hh_cb.devices[i].addr, addr) == 0)
      break;
  if (i == HID_HOST_MAX_DEVICES) {
    for (i = 0; i < HID_HOST_MAX_DEVICES; i++) {
      if (!hh_cb.devices[i].in_use) {
        hh_cb.devices[i].in_use = TRUE;
        bdcpy(hh_cb.devices[i].addr, addr);
        hh_cb.devices[i].state = HID_DEV_NO_CONN;
        hh_cb.devices[i].conn_tries = 0;
        break;
      }
    }
  }
  // Still at the limit after both loops: neither a matching nor a free slot was found.
  if (i == HID_HOST_MAX_DEVICES)
    return HID_ERR_NO_RESOURCES;
  hh_cb.devices[i].attr_mask = attr_mask;
  *handle = (UINT8)i;
  return HID_SUCCESS;
}

static BOOLEAN hidh_bad_handle(UINT8 dev_handle) {
  // The range test comes first, so an out-of-range handle never indexes the table.
  return dev_handle >= HID_HOST_MAX_DEVICES || !hh_cb.devices[dev_handle].in_use;
}

// Frees the slot along with its connection. The handle is invalid afterwards and may be given to
// another address by the next HID_HostAddDev.
tHID_STATUS HID_HostRemoveDev(UINT8 dev_handle) {
  if (!hh_cb.reg_flag)
    return HID_ERR_NOT_REGISTERED;
  if (hidh_bad_handle(dev_handle))
    return HID_ERR_INVALID_PARAM;
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[dev_handle];
  tHID_CONN *p_hcon = &p_dev->conn;
  p_dev->conn_tries = 2; /* no re-page from here on */
  btu_stop_timer(&p_hcon->timer_entry);
  /* Whatever the connection's state, its channels go with the slot: nothing would match them
   * any more. The device's control channel still waiting for its check is refused. */
  if (p_hcon->conn_state == HID_CONN_STATE_SECURITY &&
      !(p_hcon->conn_flags & HID_CONN_FLAGS_IS_ORIG) && p_hcon->ctrl_cid != 0) {
    L2CA_ConnectRsp(p_dev->addr, p_hcon->ctrl_id, p_hcon->ctrl_cid, L2CAP_CONN_NO_RESOURCES, 0);
    // Cleared because the channel has just been refused, so the disconnect below no longer finds
    // its id in the record.
    p_hcon->ctrl_cid = 0;
  }
  if (p_hcon->conn_state != HID_CONN_STATE_UNUSED)
    hidh_conn_disconnect(dev_handle);
  // The slot is released only after the disconnect, which still works from its contents.
  p_dev->in_use = FALSE;
  p_dev->conn.conn_state = HID_CONN_STATE_UNUSED;
  p_dev->conn.ctrl_cid = 0;
  p_dev->conn.intr_cid = 0;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostOpenDev(UINT8 dev_handle) {
  if (!hh_cb.reg_flag)
    return HID_ERR_NOT_REGISTERED;
  if (hidh_bad_handle(dev_handle))
    return HID_ERR_INVALID_PARAM;
  if (hh_cb.devices[dev_handle].state == HID_DEV_CONNECTED)
    return HID_ERR_ALREADY_CONN;
  // Starts a fresh count for this request; removing or closing the device sets 2 to stop further
  // pages.
  hh_cb.devices[dev_handle].conn_tries = 1;
  return hidh_conn_initiate(dev_handle);
}

// Takes over pbuf whatever the outcome: a refusal here frees it, otherwise it passes to
// hidh_conn_snd_data. The caller must not use it afterwards.
tHID_STATUS HID_HostWriteDev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data,
                             UINT8 report_id, BT_HDR *pbuf) {
  tHID_STATUS st = HID_SUCCESS;
  if (!hh_cb.reg_flag)
    st = HID_ERR_NOT_REGISTERED;
  // Both checks run, and the later one wins: an unregistered layer with a bad handle gives
  // HID_ERR_INVALID_PARAM.
  if (hidh_bad_handle(dev_handle))
    st = HID_ERR_INVALID_PARAM;
  if (st != HID_SUCCESS) {
    HIDH_TRACE_ERROR("HID_HostWriteDev refused: %d", st);
    if (pbuf != NULL)
      GKI_freebuf(pbuf);
    return st;
  }
  return hidh_conn_snd_data(dev_handle, t_type, param, data, report_id, pbuf);
}

tHID_STATUS HID_HostCloseDev(UINT8 dev_handle) {
  if (!hh_cb.reg_flag)
    return HID_ERR_NOT_REGISTERED;
  if (hidh_bad_handle(dev_handle))
    return HID_ERR_INVALID_PARAM;
  tHID_HOST_DEV_CTB *p_dev = &hh_cb.devices[dev_handle];
  // Re-paging is called off before the state is checked, so closing a device that is merely
  // waiting for its next page still stops it, though the result is HID_ERR_NO_CONNECTION.
  p_dev->conn_tries = 2;
  btu_stop_timer(&p_dev->conn.timer_entry);
  if (p_dev->state != HID_DEV_CONNECTED)
    return HID_ERR_NO_CONNECTION;
  return hidh_conn_disconnect(dev_handle);
}

// Registers each service for both directions, as originator and as acceptor. Only the rows marked
// secured get sec_lvl; the others, the interrupt channel among them, are registered with level 0.
// The first failure ends the loop and leaves the earlier rows registered.
tHID_STATUS HID_HostSetSecurityLevel(const char serv_name[], UINT8 sec_lvl) {
  struct Reg {
    BOOLEAN orig;
    UINT8 service;
    BOOLEAN secured;
    UINT16 psm;
    UINT8 chn;
  };
  static const Reg regs[] = {
      {FALSE, BTM_SEC_SERVICE_HIDH_SEC_CTRL, TRUE, HID_PSM_CONTROL, HID_SEC_CHN},
      {TRUE, BTM_SEC_SERVICE_HIDH_SEC_CTRL, TRUE, HID_PSM_CONTROL, HID_SEC_CHN},
      {FALSE, BTM_SEC_SERVICE_HIDH_NOSEC_CTRL, FALSE, HID_PSM_CONTROL, HID_NOSEC_CHN},
      {TRUE, BTM_SEC_SERVICE_HIDH_NOSEC_CTRL, FALSE, HID_PSM_CONTROL, HID_NOSEC_CHN},
      {TRUE, BTM_SEC_SERVICE_HIDH_INTR, FALSE, HID_PSM_INTERRUPT, 0},
      {FALSE, BTM_SEC_SERVICE_HIDH_INTR, FALSE, HID_PSM_INTERRUPT, 0},
      {TRUE, BTM_SEC_SERVICE_HIDH_NOSEC_CTRL, FALSE, HID_PSM_UCD_CONTROL, HID_NOSEC_CHN},
      {FALSE, BTM_SEC_SERVICE_HIDH_NOSEC_CTRL, FALSE, HID_PSM_UCD_CONTROL, HID_NOSEC_CHN},
      {TRUE, BTM_SEC_SERVICE_HIDH_INTR, FALSE, HID_PSM_UCD_INTERRUPT, 0},
      {FALSE, BTM_SEC_SERVICE_HIDH_INTR, FALSE, HID_PSM_UCD_INTERRUPT, 0},
  };
  for (size_t i = 0; i < sizeof(regs) / sizeof(regs[0]); i++) {
    const Reg &r = regs[i];
    if (!BTM_SetSecurityLevel(r.orig, serv_name, r.service, r.secured ? sec_lvl : 0, r.psm,
                              BTM_SEC_PROTO_HID, r.chn)) {
      // The logged number counts from 1, so 3 means the row at index 2.
      HIDH_TRACE_ERROR("Security Registration %d failed", (int)(i + 1));
      return HID_ERR_NO_RESOURCES;
    }
  }
  return HID_SUCCESS;
}

// A NULL argument keeps the flow specification already stored for that channel.
void hidh_configure_qos_settings(FLOW_SPEC *p_ctrl_fs, FLOW_SPEC *p_int_fs) {
  if (p_ctrl_fs != NULL)
    hh_cb.ctrl_ch_fs = *p_ctrl_fs;
  if (p_int_fs != NULL)
    hh_cb.int_ch_fs = *p_int_fs;
}

BOOLEAN HID_UCDFindDevHdl(void) {
  return TRUE;
}

/* ---- SDP ---- */

void hidh_get_str_attr(tSDP_DISC_REC *p_rec, UINT16 attr_id, UINT16 max_len, char *str) {
  // Without room for even the terminator, str must not be written at all.
  if (max_len == 0)
    return;
  // An absent attribute or one that is not text thus yields an empty string.
  str[0] = '\0';
  tSDP_DISC_ATTR *p_attr = SDP_FindAttributeInRec(p_rec, attr_id);
  if (p_attr == NULL || SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) != TEXT_STR_DESC_TYPE)
    return;
  UINT16 len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  // Longer text is cut to leave room for the terminator: with max_len 32, a 40-byte name gives 31
  // bytes and a zero at str[31].
  if (len > max_len - 1)
    len = (UINT16)(max_len - 1);
  memcpy(str, p_attr->attr_value.v.array, len);
  str[len] = '\0';
}

/* An unsigned integer attribute of 1 or 2 bytes. */
static BOOLEAN hidh_get_uint(tSDP_DISC_REC *p_rec, UINT16 attr_id, UINT16 *p_val) {
  tSDP_DISC_ATTR *p_attr = SDP_FindAttributeInRec(p_rec, attr_id);
  UINT32 v;
  // Tries the one-byte form, then the two-byte form. On failure *p_val is left untouched, so
  // callers use it only after TRUE.
  if (!sdp_disc_attr_uint(p_attr, 1, &v) && !sdp_disc_attr_uint(p_attr, 2, &v))
    return FALSE;
  *p_val = (UINT16)v;
  return TRUE;
}

static BOOLEAN hidh_get_bool(tSDP_DISC_REC *p_rec, UINT16 attr_id) {
  BOOLEAN v;
  // v is read only if the lookup succeeded; an attribute that cannot be read as a boolean counts
  // as FALSE.
  return sdp_disc_attr_bool(SDP_FindAttributeInRec(p_rec, attr_id), &v) && v;
}

// Ends the search and reports exactly once if a callback was given. The record passed on is
// hh_cb.sdp_rec itself, which the next successful search overwrites, so a user who needs it longer
// must copy it.
static void hidh_search_callback(UINT16 sdp_result) {
  tSDP_DISCOVERY_DB *p_db = hh_cb.p_sdp_db;
  tHID_DEV_SDP_INFO *p_nvi = &hh_cb.sdp_rec;
  UINT16 attr_mask = 0;
  // The search is released before the user is called, so the callback may start another one.
  hh_cb.sdp_busy = FALSE;
  hh_cb.p_sdp_db = NULL;
  tHID_HOST_SDP_CALLBACK *p_cback = hh_cb.sdp_cback;
  if (p_cback == NULL)
    return;
  if (sdp_result != SDP_SUCCESS) {
    p_cback(sdp_result, 0, NULL);
    return;
  }
  tBT_UUID hid_uuid;
  memset(&hid_uuid, 0, sizeof(hid_uuid));
  hid_uuid.len = LEN_UUID_16;
  hid_uuid.uu.uuid16 = UUID_SERVCLASS_HUMAN_INTERFACE;
  tSDP_DISC_REC *p_rec = SDP_FindServiceUUIDInDb(p_db, &hid_uuid, NULL);
  memset(p_nvi, 0, sizeof(*p_nvi));
  if (p_rec == NULL) {
    // These codes have their own meaning in the search callback: 12 says here that no HID record
    // was found, while as a tHID_STATUS it is HID_ERR_SET_CONNABLE_FAIL.
    p_cback(HID_SDP_NO_SERV_UUID, 0, NULL);
    return;
  }

  /* The descriptor list: a sequence whose first element is a sequence {type, descriptor}. */
  tSDP_DISC_ATTR *p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_HID_DESCRIPTOR_LIST);
  tSDP_DISC_ATTR *p_sub = NULL;
  if (p_attr != NULL && SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE)
    p_sub = p_attr->attr_value.v.p_sub_attr;
  if (p_sub != NULL && SDP_DISC_ATTR_TYPE(p_sub->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE)
    p_sub = p_sub->attr_value.v.p_sub_attr;
  else
    p_sub = NULL;
  // Steps over the descriptor type, the first element of the inner sequence, to the descriptor
  // itself.
  if (p_sub != NULL)
    p_sub = p_sub->p_next_attr;
  if (p_sub == NULL || SDP_DISC_ATTR_TYPE(p_sub->attr_len_type) != TEXT_STR_DESC_TYPE) {
    p_cback(HID_SDP_MANDATORY_MISSING, 0, NULL);
    return;
  }
  p_nvi->dscp_info.dl_len = SDP_DISC_ATTR_LEN(p_sub->attr_len_type);
  // The list points into the discovery database and is not copied, so the database must outlive
  // its use. An empty descriptor leaves the pointer NULL from the memset.
  if (p_nvi->dscp_info.dl_len != 0)
    p_nvi->dscp_info.dsc_list = (UINT8 *)&p_sub->attr_value.v.array[0];

  static const struct {
    UINT16 attr;
    UINT16 bit;
  } bools[] = {{ATTR_ID_HID_VIRTUAL_CABLE, HID_VIRTUAL_CABLE},
               {ATTR_ID_HID_RECONNECT_INITIATE, HID_RECONN_INIT},
               {ATTR_ID_HID_NORMALLY_CONNECTABLE, HID_NORMALLY_CONNECTABLE},
               {ATTR_ID_HID_SDP_DISABLE, HID_SDP_DISABLE},
               {ATTR_ID_HID_BATTERY_POWER, HID_BATTERY_POWER},
               {ATTR_ID_HID_REMOTE_WAKE, HID_REMOTE_WAKE}};
  // Each attribute that is present and true adds its bit; absent and false look the same in the
  // mask.
  for (auto &b : bools)
    if (hidh_get_bool(p_rec, b.attr))
      attr_mask |= b.bit;

  hidh_get_str_attr(p_rec, ATTR_ID_SERVICE_NAME, HID_MAX_SVC_NAME_LEN, p_nvi->svc_name);
  hidh_get_str_attr(p_rec, ATTR_ID_SERVICE_DESCRIPTION, HID_MAX_SVC_DESCR_LEN, p_nvi->svc_descr);
  hidh_get_str_attr(p_rec, ATTR_ID_PROVIDER_NAME, HID_MAX_PROV_NAME_LEN, p_nvi->prov_name);

  UINT16 v;
  // Optional numbers: one that is missing keeps the 0 from the memset and does not fail the
  // search.
  if (hidh_get_uint(p_rec, ATTR_ID_HID_DEVICE_RELNUM, &v))
    p_nvi->rel_num = v;
  if (hidh_get_uint(p_rec, ATTR_ID_HID_COUNTRY_CODE, &v))
    p_nvi->ctry_code = (UINT8)v;
  if (hidh_get_uint(p_rec, ATTR_ID_HID_DEVICE_SUBCLASS, &v))
    p_nvi->sub_class = (UINT8)v;
  if (hidh_get_uint(p_rec, ATTR_ID_HID_PARSER_VERSION, &v))
    p_nvi->hpars_ver = v;
  if (hidh_get_uint(p_rec, ATTR_ID_HID_LINK_SUPERVISION_TO, &v)) {
    attr_mask |= HID_SUP_TOUT_AVLBL;
    p_nvi->sup_timeout = v;
  }
  // Set beforehand so that a missing attribute reads as 0xFFFF and differs from a device that
  // really sent 0; the mask bit tells the same. The minimum timeout below works alike.
  p_nvi->ssr_max_latency = HID_SSR_PARAM_INVALID;
  if (hidh_get_uint(p_rec, ATTR_ID_HID_SSR_HOST_MAX_LAT, &v)) {
    attr_mask |= HID_SSR_MAX_LATENCY;
    p_nvi->ssr_max_latency = v;
  }
  p_nvi->ssr_min_tout = HID_SSR_PARAM_INVALID;
  if (hidh_get_uint(p_rec, ATTR_ID_HID_SSR_HOST_MIN_TOUT, &v)) {
    attr_mask |= HID_SSR_MIN_TOUT;
    p_nvi->ssr_min_tout = v;
  }
  p_nvi->p_sdp_layer_rec = p_rec;
  p_cback(HID_SUCCESS, attr_mask, p_nvi);
}

// Starts the one search that can run at a time, since database, callback and result are shared
// fields. The caller supplies the database and must keep it until the callback has run.
// Registration is not required.
tHID_STATUS HID_HostGetSDPRecord(BD_ADDR addr, tSDP_DISCOVERY_DB *p_db, UINT32 db_len,
                                 tHID_HOST_SDP_CALLBACK *sdp_cback) {
  if (hh_cb.sdp_busy)
    return HID_ERR_SDP_BUSY;
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_HUMAN_INTERFACE;
  hh_cb.p_sdp_db = p_db;
  // One UUID limits the search to HID records; no attribute filter is set, because the callback
  // reads names and numbers besides the descriptor.
  if (!SDP_InitDiscoveryDb(p_db, db_len, 1, &uuid, 0, NULL) ||
      !SDP_ServiceSearchRequest(addr, p_db, hidh_search_callback)) {
    hh_cb.p_sdp_db = NULL;
    return HID_ERR_NO_RESOURCES;
  }
  hh_cb.sdp_cback = sdp_cback;
  hh_cb.sdp_busy = TRUE;
  return HID_SUCCESS;
}
