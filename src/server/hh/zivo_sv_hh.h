/* Server HID host module (module 6): one client owns the HID host service (requests 400 to
 * 416, events 417 to 430); input reports go as records on the report FIFO (channel 4). */
#ifndef ZIVO_SV_HH_H
#define ZIVO_SV_HH_H

#include <stddef.h>

#include "bta/hh/bta_hh_api.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "server/sys/zivo_sv_owner.h"

#define ZIVO_HH_MSGID_ENABLE_CMD 400
#define ZIVO_HH_MSGID_DISABLE_CMD 401
#define ZIVO_HH_MSGID_OPEN_CMD 402
#define ZIVO_HH_MSGID_CLOSE_CMD 403
#define ZIVO_HH_MSGID_GET_REPORT_CMD 404
#define ZIVO_HH_MSGID_SET_REPORT_CMD 405
#define ZIVO_HH_MSGID_GET_PROTO_CMD 406
#define ZIVO_HH_MSGID_SET_PROTO_CMD 407
#define ZIVO_HH_MSGID_GET_IDLE_CMD 408
#define ZIVO_HH_MSGID_SET_IDLE_CMD 409
#define ZIVO_HH_MSGID_SEND_CTRL_CMD 410
#define ZIVO_HH_MSGID_SEND_DATA_CMD 411
#define ZIVO_HH_MSGID_ADD_DEV_CMD 412
#define ZIVO_HH_MSGID_REMOVE_DEV_CMD 413
#define ZIVO_HH_MSGID_GET_DSCPINFO_CMD 414
#define ZIVO_HH_MSGID_GET_CMD 415
#define ZIVO_HH_MSGID_SET_CMD 416
#define ZIVO_HH_MSGID_OPEN_EVT 417
#define ZIVO_HH_MSGID_CLOSE_EVT 418
#define ZIVO_HH_MSGID_GET_REPORT_EVT 421
#define ZIVO_HH_MSGID_SET_REPORT_EVT 422
#define ZIVO_HH_MSGID_GET_PROTO_EVT 423
#define ZIVO_HH_MSGID_SET_PROTO_EVT 424
#define ZIVO_HH_MSGID_GET_IDLE_EVT 425
#define ZIVO_HH_MSGID_SET_IDLE_EVT 426
#define ZIVO_HH_MSGID_GET_DSCPINFO_EVT 429
#define ZIVO_HH_MSGID_VC_UNPLUG_EVT 430

/* Statuses of this module. */
#define ZIVO_HH_BAD_PARAM 200
#define ZIVO_HH_ALREADY_ENABLED 203
#define ZIVO_HH_BAD_CLIENT 205
#define ZIVO_HH_NO_RESOURCES 206
#define ZIVO_HH_BT_NOT_ENABLED 208
#define ZIVO_HH_MIP_NOT_COMPILED 210
#define ZIVO_HH_DSCP_TOO_LARGE 400
#define ZIVO_HH_DSCP_BUSY 401
#define ZIVO_HH_NOT_ENABLED 403
#define ZIVO_HH_FEATURE_NOT_SUPPORTED 404
#define ZIVO_HH_NOT_CONNECTED 405
#define ZIVO_HH_DEV_NOT_FOUND 406
#define ZIVO_HH_STATUS_BASE 407 /* plus a service status other than 0 */
#define ZIVO_HH_ALREADY_CONNECTED 1703
#define ZIVO_HH_HID_DEVICE_ENABLED 1705 /* the HID device service holds the HID channels */

#define ZIVO_HH_UIPC_CHANNEL 4
#define ZIVO_HH_MAX_DEVICES 7
#define ZIVO_HH_REPORT_MAX 699
#define ZIVO_HH_DATA_MAX 800
#define ZIVO_HH_DSCP_MAX 800
#define ZIVO_HH_BRR_CFG_LEN 9
#define ZIVO_HH_INVALID_HANDLE 0xFF
/* Where a report starts behind the buffer header, room for the lower layers' headers. */
#define ZIVO_HH_BUF_OFFSET 16

/* Generic requests. */
#define ZIVO_HH_GET_PROTO_REQ 1
#define ZIVO_HH_GET_IDLE_REQ 2
#define ZIVO_HH_GET_REPORT_REQ 3
#define ZIVO_HH_GET_DSCP_REQ 4
#define ZIVO_HH_GET_REPORT_NOSIZE_REQ 7
#define ZIVO_HH_SET_PROTO_REQ 1
#define ZIVO_HH_SET_IDLE_REQ 2
#define ZIVO_HH_SET_REPORT_REQ 3
#define ZIVO_HH_SET_PRIO_EXT_REQ 8

/* Call-out events forwarded to the server task. */
#define ZIVO_SV_HH_CO_OPEN 1

typedef struct {
  UINT16 vendor_id;
  UINT16 product_id;
  UINT16 version;
  UINT16 ssr_max_latency;
  UINT16 ssr_min_tout;
  UINT16 supervision_tout;
} PACKED tZIVO_HH_PEERINFO;

typedef struct {
  UINT16 length;
  UINT8 data[ZIVO_HH_DSCP_MAX];
} PACKED tZIVO_HH_DSCPINFO;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 attr_mask;
  UINT8 sub_class;
  UINT8 pad;
  tZIVO_HH_PEERINFO peerinfo;
  UINT8 feature_mask;
  UINT8 brr_cfg[ZIVO_HH_BRR_CFG_LEN];
  tZIVO_HH_DSCPINFO dscp_data;
  UINT8 enable_mip;
  UINT8 handle;
  UINT8 no_peer_info;
  UINT8 app_id;
} PACKED tZIVO_HH_ADD_DEV;
static_assert(offsetof(tZIVO_HH_ADD_DEV, peerinfo) == 10);
static_assert(offsetof(tZIVO_HH_ADD_DEV, dscp_data) == 32);
static_assert(offsetof(tZIVO_HH_ADD_DEV, app_id) == 837);

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  UINT8 handle;
  UINT8 uipc_channel;
  UINT8 brr_cfg[ZIVO_HH_BRR_CFG_LEN];
  UINT8 mode;
  UINT8 sub_class;
  UINT8 pad;
  UINT16 attr_mask;
  UINT8 le_hid;
  UINT8 pad2;
} PACKED tZIVO_HH_OPEN_MSG;
static_assert(sizeof(tZIVO_HH_OPEN_MSG) == 26);

typedef struct {
  UINT16 status;
  UINT8 handle;
  UINT8 pad;
  UINT16 length;
  UINT8 data[ZIVO_HH_REPORT_MAX];
  UINT8 pad2;
} PACKED tZIVO_HH_GET_REPORT_MSG;
static_assert(sizeof(tZIVO_HH_GET_REPORT_MSG) == 706);

typedef struct {
  UINT16 status;
  UINT8 handle;
  UINT8 pad;
  tZIVO_HH_PEERINFO peerinfo;
  tZIVO_HH_DSCPINFO dscpdata;
} PACKED tZIVO_HH_DSCPINFO_MSG;
static_assert(sizeof(tZIVO_HH_DSCPINFO_MSG) == 818);

/* The record of one input report on the report FIFO. */
typedef struct {
  UINT16 report_len; /* the whole record, this field included */
  UINT8 handle;
  BD_ADDR bd_addr;
  UINT8 mode;
  UINT8 sub_class;
  UINT8 ctry_code;
  UINT16 length;
  UINT8 data[ZIVO_HH_REPORT_MAX + 1]; /* the report and a pad byte */
} PACKED tZIVO_HH_REPORT;
#define ZIVO_HH_REPORT_HDR_LEN 14

typedef struct {
  UINT8 handle;
  UINT8 sub_class;
  UINT16 attr_mask;
  UINT8 app_id;
  BD_ADDR bd_addr;
} tZIVO_SV_HH_CO_OPEN_MSG;

/* One device of the owner. */
typedef struct {
  BOOLEAN in_use;
  UINT8 handle;
  BD_ADDR bd_addr;
  BOOLEAN connected;
  BOOLEAN added;
  /* Adds posted for the device whose outcome the service has not reported yet. */
  UINT16 adds_pending;
  UINT8 feature_mask;
  UINT8 brr_cfg[ZIVO_HH_BRR_CFG_LEN];
  UINT8 out_report_id;
  UINT8 in_report_id;
  tZIVO_CLIENT_NB client_num;
  UINT8 sub_class;
  UINT16 attr_mask;
  UINT8 app_id;
} tZIVO_SV_HH_DEVICE;

typedef struct {
  BOOLEAN hh_enable;
  BOOLEAN hh_disable_pending;
  /* The session: from the enable to the service's DISABLE event (or a failed enable's answer);
   * late replies and events go to the owner's connection. */
  tZIVO_SV_OWNER owner;
  tBTA_SEC sec_mask;
  BOOLEAN open_pending;
  tBTA_HH_PROTO_MODE open_mode;
  BD_ADDR open_bd_addr;
  BOOLEAN close_pending;
  UINT8 close_handle;
  UINT8 dscp_handle;
  tZIVO_SV_HH_DEVICE device_tab[ZIVO_HH_MAX_DEVICES];
} tZIVO_SV_HH_CB;

extern tZIVO_SV_HH_CB zivo_sv_hh_cb;

/* The callback given to the service (stack task). */
void zivo_sv_hh_cback(tBTA_HH_EVT event, tBTA_HH *p_data);
/* An entry in use with this address, or NULL. */
tZIVO_SV_HH_DEVICE *zivo_sv_hh_dev_find_by_bdaddr(const BD_ADDR bd_addr);

/* A buffer for a report of `len` bytes of type `rpt_type` (in `layer_specific`), placed behind
 * room for the lower layers' headers; the bytes are copied from `p_data` unless it is NULL.
 * NULL when no buffer is free. */
BT_HDR *zivo_sv_hh_report_buf(const UINT8 *p_data, UINT16 len, UINT8 rpt_type);

/* Device addresses in the NFC relay's traces. */
#define ZIVO_HH_NSA_BDA_FMT "%02X-%02X-%02X-%02X-%02X-%02X"
#define ZIVO_HH_NSA_BDA(a) a[0], a[1], a[2], a[3], a[4], a[5]

/* The NFC relay's side: a report offered before it goes to the FIFO (stack task; TRUE when the
 * relay took it), and a device's link state. */
BOOLEAN zivo_sv_hh_nsa_received(BD_ADDR bd_addr, UINT8 *p_report, UINT16 length);
void zivo_sv_hh_nsa_dev_status(BD_ADDR bd_addr, BOOLEAN connected);

/* The devices whose page mode the module's opens set and has not set back yet. */
#define ZIVO_SV_HH_PAGE_MODES ZIVO_HH_MAX_DEVICES
/* The posts the module may keep (zivo_sv_post_or_keep) at once: the close of a stray link, one
 * per handle the service gives its devices, and the undo of an open's page mode, one per device
 * it is set for. */
#define ZIVO_SV_HH_KEPT_POSTS (BTA_HH_MAX_KNOWN + ZIVO_SV_HH_PAGE_MODES)

#endif /* ZIVO_SV_HH_H */
