/* HID host service: the requests. Each takes a buffer, fills the message and posts it to the
 * stack task; without a buffer nothing happens. */
#include <string.h>

#include "bta/hh/bta_hh_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"

/* The system manager's disable hook. */
static void bta_hh_sys_disable(void) {
  // Disabling from the system manager takes the same posted request as the application's own, so
  // both end through one path in the stack task.
  BTA_HhDisable();
}

static const tBTA_SYS_REG bta_hh_reg = {bta_hh_hdl_event, bta_hh_sys_disable};

// BTA_SUCCESS means that the request was posted, not that the service is up: the outcome reaches
// p_cback later as BTA_HH_ENABLE_EVT.
tBTA_STATUS BTA_HhEnable(tBTA_SEC sec_mask, tBTA_HH_CBACK *p_cback) {
  tBTA_HH_API_ENABLE *p =
      (tBTA_HH_API_ENABLE *)bta_sys_msg_alloc(BTA_HH_API_ENABLE_EVT, 0, sizeof(tBTA_HH_API_ENABLE));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->sec_mask = sec_mask;
  p->p_cback = p_cback;
  return bta_sys_post_enable(BTA_ID_HH, &bta_hh_reg, p);
}

tBTA_STATUS BTA_HhDisable(void) {
  return bta_sys_post_disable(BTA_ID_HH, BTA_HH_API_DISABLE_EVT);
}

tBTA_STATUS BTA_HhOpen(BD_ADDR dev_bda, tBTA_HH_PROTO_MODE mode, tBTA_SEC sec_mask) {
  tBTA_HH_API_CONN *p = (tBTA_HH_API_CONN *)GKI_getbuf(sizeof(tBTA_HH_API_CONN));
  if (p == NULL) {
    APPL_TRACE_ERROR("No resource to send HID host Connect request.");
    return BTA_NO_RESOURCES;
  }
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_HH_API_OPEN_EVT;
  // The request names its device by address, so the handle field holds the invalid value, not a
  // zero that could be read as a handle.
  p->hdr.layer_specific = BTA_HH_INVALID_HANDLE;
  bdcpy(p->bd_addr, dev_bda);
  p->sec_mask = sec_mask;
  p->mode = mode;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_HhClose(UINT8 dev_handle) {
  return bta_sys_post_hdr(BTA_HH_API_CLOSE_EVT, dev_handle);
}

/* A request's data buffer is the service's, also when the request finds no buffer (freed). */
static tBTA_STATUS bta_hh_snd_write_dev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data,
                                        UINT8 rpt_id, BT_HDR *p_data) {
  tBTA_HH_CMD_DATA *p = (tBTA_HH_CMD_DATA *)GKI_getbuf(sizeof(tBTA_HH_CMD_DATA));
  if (p == NULL) {
    if (p_data != NULL)
      GKI_freebuf(p_data);
    return BTA_NO_RESOURCES;
  }
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_HH_API_WRITE_DEV_EVT;
  p->hdr.layer_specific = dev_handle;
  p->t_type = t_type;
  p->param = param;
  p->data = data;
  p->rpt_id = rpt_id;
  // Just the pointer travels in the message, so the caller must not touch or free the buffer once
  // this function has been called.
  p->p_data = p_data;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// No report id is passed beside the data; for an LE device the id is read from the first byte of
// p_data.
tBTA_STATUS BTA_HhSetReport(UINT8 dev_handle, UINT8 r_type, BT_HDR *p_data) {
  return bta_hh_snd_write_dev(dev_handle, HID_TRANS_SET_REPORT, r_type, 0, 0, p_data);
}

tBTA_STATUS BTA_HhGetReport(UINT8 dev_handle, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size) {
  // A buffer size of 0 leaves the type as it is. Any other size sets the flag that says a size
  // follows, and the size itself travels in the data field; the LE side masks the flag off again.
  UINT8 param = buf_size ? (UINT8)(r_type | HID_PAR_GET_REP_BUFSIZE_FOLLOWS) : r_type;
  return bta_hh_snd_write_dev(dev_handle, HID_TRANS_GET_REPORT, param, buf_size, rpt_id, NULL);
}

tBTA_STATUS BTA_HhSetProtoMode(UINT8 dev_handle, tBTA_HH_PROTO_MODE mode) {
  return bta_hh_snd_write_dev(dev_handle, HID_TRANS_SET_PROTOCOL, mode, 0, 0, NULL);
}

tBTA_STATUS BTA_HhGetProtoMode(UINT8 dev_handle) {
  return bta_hh_snd_write_dev(dev_handle, HID_TRANS_GET_PROTOCOL, 0, 0, 0, NULL);
}

tBTA_STATUS BTA_HhSetIdle(UINT8 dev_handle, UINT16 idle_rate) {
  return bta_hh_snd_write_dev(dev_handle, HID_TRANS_SET_IDLE, 0, idle_rate, 0, NULL);
}

tBTA_STATUS BTA_HhGetIdle(UINT8 dev_handle) {
  return bta_hh_snd_write_dev(dev_handle, HID_TRANS_GET_IDLE, 0, 0, 0, NULL);
}

tBTA_STATUS BTA_HhSendCtrl(UINT8 dev_handle, UINT8 c_type) {
  return bta_hh_snd_write_dev(dev_handle, HID_TRANS_CONTROL, c_type, 0, 0, NULL);
}

tBTA_STATUS BTA_HhSendData(UINT8 dev_handle, BD_ADDR dev_bda, BT_HDR *p_data) {
  // The report type is read from the buffer's layer_specific, which the caller has to set
  // beforehand; without a buffer it is 0.
  UINT8 param = p_data != NULL ? (UINT8)p_data->layer_specific : 0;
  return bta_hh_snd_write_dev(dev_handle, HID_TRANS_DATA, param, 0, 0, p_data);
}

tBTA_STATUS BTA_HhGetDscpInfo(UINT8 dev_handle) {
  return bta_sys_post_hdr(BTA_HH_API_GET_DSCP_EVT, dev_handle);
}

tBTA_STATUS BTA_HhAddDev(BD_ADDR bda, tBTA_HH_ATTR_MASK attr_mask, UINT8 sub_class, UINT8 app_id,
                         tBTA_HH_DEV_DSCP_INFO dscp_info) {
  // Without a list the length counts as 0 whatever the caller stored, so the allocation, the copy
  // below and the length in the message agree.
  UINT16 dl_len = dscp_info.descriptor.dsc_list != NULL ? dscp_info.descriptor.dl_len : 0;
  tBTA_HH_MAINT_DEV *p =
      (tBTA_HH_MAINT_DEV *)GKI_getbuf((UINT16)(sizeof(tBTA_HH_MAINT_DEV) + dl_len));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_HH_API_MAINT_DEV_EVT;
  p->hdr.layer_specific = BTA_HH_INVALID_HANDLE;
  p->sub_event = BTA_HH_ADD_DEV_EVT;
  bdcpy(p->bda, bda);
  p->attr_mask = attr_mask;
  p->sub_class = sub_class;
  p->app_id = app_id;
  p->dscp_info = dscp_info;
  p->dscp_info.descriptor.dl_len = dl_len;
  // The structure copy above brought the caller's pointer along, which may be stale when the stack
  // task runs. The descriptor bytes go straight behind the message instead, where
  // bta_hh_le_add_device picks them up at p_dev_info + 1.
  p->dscp_info.descriptor.dsc_list = NULL;
  if (dl_len)
    memcpy(p + 1, dscp_info.descriptor.dsc_list, dl_len);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// Removal shares its event with BTA_HhAddDev and is told apart by sub_event; here the handle names
// the device and the address stays zero.
tBTA_STATUS BTA_HhRemoveDev(UINT8 dev_handle) {
  tBTA_HH_MAINT_DEV *p = (tBTA_HH_MAINT_DEV *)GKI_getbuf(sizeof(tBTA_HH_MAINT_DEV));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_HH_API_MAINT_DEV_EVT;
  p->hdr.layer_specific = dev_handle;
  p->sub_event = BTA_HH_RMV_DEV_EVT;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// Nothing is returned, so a request that finds no buffer is dropped silently. One that is carried
// out is answered with BTA_HH_UPDATE_SCPP_EVT.
void BTA_HhUpdateLeScanParam(UINT8 dev_handle, UINT16 scan_int, UINT16 scan_win) {
  tBTA_HH_SCPP_UPDATE *p = (tBTA_HH_SCPP_UPDATE *)GKI_getbuf(sizeof(tBTA_HH_SCPP_UPDATE));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_HH_API_SCPP_UPDATE_EVT;
  p->hdr.layer_specific = dev_handle;
  p->scan_int = scan_int;
  p->scan_win = scan_win;
  bta_sys_sendmsg(p);
}

void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT *p_data, UINT8 *p_report, UINT16 report_len) {
  // Set before the checks, so that an empty or unknown report leaves a defined type; data_rpt is
  // then not written and must not be read.
  p_data->dev_type = BTA_HH_DEVT_UNKNOWN;
  if (p_report == NULL || report_len == 0)
    return;
  switch (p_report[0]) {
    case BTA_HH_BOOT_RPT_ID_KBD:
      p_data->dev_type = BTA_HH_DEVT_KBD;
      // The parser gets the report without its id byte: 9 bytes starting with id 1 become 8 bytes
      // of keyboard data. The check above keeps the subtraction from going below 0.
      bta_hh_parse_keybd_rpt(p_data, p_report + 1, (UINT16)(report_len - 1));
      break;
    case BTA_HH_BOOT_RPT_ID_MOUSE:
      p_data->dev_type = BTA_HH_DEVT_MIC;
      bta_hh_parse_mice_rpt(p_data, p_report + 1, (UINT16)(report_len - 1));
      break;
    default:
      APPL_TRACE_DEBUG("Unknown boot report: %d", p_report[0]);
      break;
  }
}
