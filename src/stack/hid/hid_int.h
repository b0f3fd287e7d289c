/* HID protocol internals: the host's and the device's control blocks and the helpers both
 * sides share (frame building and segmentation, the trace decoder call). */
#ifndef HID_INT_H
#define HID_INT_H

#include "include/bt_trace.h"
#include "stack/hid/hidd_api.h"
#include "stack/hid/hidh_api.h"
#include "stack/l2cap/l2c_api.h"

/* ---- host ---- */

typedef struct {
  BOOLEAN in_use;
  BD_ADDR addr;
  UINT16 attr_mask;
  UINT8 state;
  UINT8 conn_substate;
  UINT8 conn_tries;
  tHID_CONN conn;
} tHID_HOST_DEV_CTB;

typedef struct {
  tHID_HOST_DEV_CTB devices[HID_HOST_MAX_DEVICES];
  tHID_HOST_DEV_CALLBACK *callback;
  tL2CAP_CFG_INFO l2cap_cfg;
  FLOW_SPEC ctrl_ch_fs;
  FLOW_SPEC int_ch_fs;
  BOOLEAN sdp_busy;
  tHID_HOST_SDP_CALLBACK *sdp_cback;
  tSDP_DISCOVERY_DB *p_sdp_db;
  tHID_DEV_SDP_INFO sdp_rec;
  BOOLEAN reg_flag;
  UINT8 trace_level;
} tHID_HOST_CTB;

extern tHID_HOST_CTB hh_cb;

/* The MTU the host announces and the most it takes from a device. */
#define HID_HOST_MTU_SIZE 700

#define HIDH_TRACE(type, ...) \
  ZIVO_TRACE(hh_cb.trace_level, TRACE_LAYER_HID | TRACE_ORG_STACK, type, __VA_ARGS__)
#define HIDH_TRACE_ERROR(...) HIDH_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define HIDH_TRACE_WARNING(...) HIDH_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define HIDH_TRACE_API(...) HIDH_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define HIDH_TRACE_EVENT(...) HIDH_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define HIDH_TRACE_DEBUG(...) HIDH_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

tHID_STATUS hidh_conn_reg(void);
void hidh_conn_dereg(void);
tHID_STATUS hidh_conn_initiate(UINT8 dhandle);
tHID_STATUS hidh_conn_disconnect(UINT8 dhandle);
tHID_STATUS hidh_conn_snd_data(UINT8 dhandle, UINT8 trans_type, UINT8 param, UINT16 data,
                               UINT8 report_id, BT_HDR *buf);

/* ---- device ---- */

#define HID_DEV_ST_NO_CONN 0
#define HID_DEV_ST_CONNECTING 1
#define HID_DEV_ST_CONNECTED 2
#define HID_DEV_ST_DISC_ING 3

/* Management events. */
#define HID_DEV_HOST_CONN_OPEN 0
#define HID_DEV_HOST_CONN_CLOSE 1
#define HID_DEV_HOST_CONN_LOST 2
#define HID_DEV_HOST_CONN_FAIL 3
#define HID_DEV_API_CONNECT 4
#define HID_DEV_API_DISCONNECT 5
#define HID_DEV_API_SEND_DATA 6

/* Page attempts before the device gives up, one second apart. */
#define HID_DEV_MAX_CONN_RETRY 16
#define HID_DEV_REPAGE_WIN 1
/* Seconds without traffic before the link goes to its idle mode. */
#define HID_DEV_INACT_TIMEOUT 60
#define HID_DEV_MTU_SIZE 800

typedef struct {
  BD_ADDR host_addr;
  BOOLEAN host_known;
  BOOLEAN virtual_cable;
  UINT8 dev_state;
  UINT8 conn_tries;
  UINT8 sec_mask;
  UINT16 get_rep_buf_sz;
  tHID_CONN conn;
  TIMER_LIST_ENT idle_tle;
  tHID_DEV_PM_PWR_MD pm_params[HID_DEV_MAX_CONN_ST];
  tHID_DEV_PM_CURR curr_pm;
  BOOLEAN pm_ctrl_busy;
  UINT8 conn_substate;
  tHID_DEV_PM_PWR_MD final_pm;
  BOOLEAN use_qos_flg;
  BOOLEAN unplug_on;
  tHID_DEV_QOS_INFO qos_info;
  tHID_DEV_CALLBACK *callback;
  tL2CAP_CFG_INFO l2cap_ctrl_cfg;
  tL2CAP_CFG_INFO l2cap_int_cfg;
  BOOLEAN reg_flag;
  UINT8 trace_level;
} tHIDDEV_CB;

extern tHIDDEV_CB hd_cb;

#define HIDD_TRACE(type, ...) \
  ZIVO_TRACE(hd_cb.trace_level, TRACE_LAYER_HID | TRACE_ORG_STACK, type, __VA_ARGS__)
#define HIDD_TRACE_ERROR(...) HIDD_TRACE(TRACE_TYPE_ERROR, __VA_ARGS__)
#define HIDD_TRACE_WARNING(...) HIDD_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define HIDD_TRACE_API(...) HIDD_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define HIDD_TRACE_EVENT(...) HIDD_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define HIDD_TRACE_DEBUG(...) HIDD_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)

tHID_STATUS hidd_conn_reg(void);
void hidd_conn_dereg(void);
tHID_STATUS hidd_conn_initiate(void);
tHID_STATUS hidd_conn_disconnect(void);
tHID_STATUS hidd_conn_snd_data(tHID_SND_DATA_PARAMS *p_data);
tHID_STATUS hidd_mgmt_process_evt(UINT8 event, void *p_data);
void hidd_proc_repage_timeout(TIMER_LIST_ENT *p_tle);

void hidd_pm_init(void);
void hidd_pm_start(void);
void hidd_pm_stop(void);
void hidd_pm_suspend_evt(void);
void hidd_pm_inact_timeout(TIMER_LIST_ENT *p_tle);
tHID_STATUS hidd_pm_set_power_mode(tHID_DEV_PM_PWR_MD *p_req_mode);
void hidd_pm_set_now(tHID_DEV_PM_PWR_MD *p_req_mode);

/* ---- shared ---- */

/* Room in front of a frame's header for the lower layers. */
#define HID_FRAME_OFFSET (L2CAP_MIN_OFFSET + 1)

/* Sends one transaction on an open channel: the header {trans_type, param}, then either the
 * small payload (when p_buf is NULL) or the caller's buffer, cut into frames of at most
 * `limit` bytes continued by DATC frames, and an empty DATC after a last frame of exactly
 * `limit` bytes. `is_recv` FALSE, `is_ctrl` name the channel for the trace. The caller's buffer
 * is always taken. HID_SUCCESS, HID_ERR_NO_RESOURCES, or HID_ERR_CONGESTED when L2CAP refused
 * or held back a frame before the last one went (the rest is released). */
tHID_STATUS hid_snd_frames(UINT16 cid, BOOLEAN is_ctrl, UINT8 trans_type, UINT8 param,
                           const UINT8 *p_small, UINT8 small_len, BT_HDR *p_buf, UINT16 limit);
/* A buffer for a frame of `len` bytes with room for the lower layers in front. */
BT_HDR *hid_get_frame_buf(UINT16 len);
/* Disconnects the interrupt, then the control channel of a pair (state disconnecting), or
 * marks the pair unused when neither exists. */
void hid_conn_close_channels(tHID_CONN *p_hcon);
/* The reference of a security check asked for the pair's control channel: a number no earlier
 * check had, kept in the pair. */
void *hid_sec_ref_new(tHID_CONN *p_hcon);
/* TRUE when a result (its peer `bd_addr`, its reference) ends the check the pair waits for with
 * its peer `peer`; the pair then waits no more. A result of a check asked before (for a channel
 * that went, or by another peer in a slot taken again) is not the pair's. */
BOOLEAN hid_sec_ref_take(tHID_CONN *p_hcon, const BD_ADDR peer, const BD_ADDR bd_addr, void *p_ref);
/* Answers the peer's configuration of one channel of the pair: its MTU is taken up to
 * `max_mtu` (`max_mtu` when it gives none), the answer carries neither MTU nor flush time-out,
 * and the channel's "peer configured" flag is set. */
void hid_conn_answer_cfg(tHID_CONN *p_hcon, UINT16 cid, tL2CAP_CFG_INFO *p_cfg, UINT16 max_mtu);

#endif /* HID_INT_H */
