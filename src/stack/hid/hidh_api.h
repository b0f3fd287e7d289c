/* HID host: the host side of HIDP for up to seven known devices. One user registers a device
 * callback; devices are added, opened in either direction, written to (segmented, or
 * connectionless while only the ACL link is up) and closed. Also the HID SDP search. Runs in
 * the stack task only. */
#ifndef HIDH_API_H
#define HIDH_API_H

#include "stack/hid/hiddefs.h"
#include "stack/sdp/sdp_api.h"

#define HID_HOST_MAX_DEVICES 7

/* Events of the device callback. */
#define HID_HDEV_EVT_OPEN 0
#define HID_HDEV_EVT_CLOSE 1
#define HID_HDEV_EVT_RETRYING 2
#define HID_HDEV_EVT_INTR_DATA 3
#define HID_HDEV_EVT_INTR_DATC 4
#define HID_HDEV_EVT_CTRL_DATA 5
#define HID_HDEV_EVT_CTRL_DATC 6
#define HID_HDEV_EVT_HANDSHAKE 7
#define HID_HDEV_EVT_VC_UNPLUG 8

/* CLOSE reasons beside the tHID_STATUS values. */
#define HID_L2CAP_CONN_FAIL 0x0100
#define HID_L2CAP_REQ_FAIL 0x0200
#define HID_L2CAP_CFG_FAIL 0x0400

/* Device slot state. */
#define HID_DEV_NO_CONN 0
#define HID_DEV_CONNECTED 1

/* The buffer, when given, belongs to the receiver. */
typedef void(tHID_HOST_DEV_CALLBACK)(UINT8 dev_handle, BD_ADDR addr, UINT8 event, UINT32 data,
                                     BT_HDR *p_buf);
typedef void(tHID_HOST_SDP_CALLBACK)(UINT16 result, UINT16 attr_mask,
                                     tHID_DEV_SDP_INFO *sdp_rec);

void HID_HostInit(void);
UINT8 HID_HostSetTraceLevel(UINT8 new_level);
tHID_STATUS HID_HostRegister(tHID_HOST_DEV_CALLBACK *dev_cback);
tHID_STATUS HID_HostDeregister(void);
tHID_STATUS HID_HostAddDev(BD_ADDR addr, UINT16 attr_mask, UINT8 *handle);
tHID_STATUS HID_HostRemoveDev(UINT8 dev_handle);
tHID_STATUS HID_HostOpenDev(UINT8 dev_handle);
tHID_STATUS HID_HostWriteDev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data,
                             UINT8 report_id, BT_HDR *pbuf);
tHID_STATUS HID_HostCloseDev(UINT8 dev_handle);
tHID_STATUS HID_HostSetSecurityLevel(const char serv_name[], UINT8 sec_lvl);
tHID_STATUS HID_HostGetSDPRecord(BD_ADDR addr, tSDP_DISCOVERY_DB *p_db, UINT32 db_len,
                                 tHID_HOST_SDP_CALLBACK *sdp_cback);
void hidh_configure_qos_settings(FLOW_SPEC *p_ctrl_fs, FLOW_SPEC *p_int_fs);
void hidh_get_str_attr(tSDP_DISC_REC *p_rec, UINT16 attr_id, UINT16 max_len, char *str);
BOOLEAN HID_UCDFindDevHdl(void);
/* The re-page timer (timer type 31) of the stack task. */
void hidh_proc_repage_timeout(TIMER_LIST_ENT *p_tle);

#endif /* HIDH_API_H */
