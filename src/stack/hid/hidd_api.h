/* HID device: the device side of HIDP toward one host. Publishes the HID record, accepts or
 * opens the channel pair (with page retries), hands the host's transactions to its one user,
 * sends reports and answers segmented as the host side does, and keeps the link's power mode
 * (active while busy, sniff when idle, park when suspended). Runs in the stack task only. */
#ifndef HIDD_API_H
#define HIDD_API_H

#include "stack/hid/hiddefs.h"

/* Callback events. */
#define HID_DEV_EVT_OPEN 0
#define HID_DEV_EVT_CLOSE 1
#define HID_DEV_EVT_RETRYING 2
#define HID_DEV_EVT_MODE_CHG 3
#define HID_DEV_EVT_PM_FAILED 4
#define HID_DEV_EVT_CONTROL 5
#define HID_DEV_EVT_GET_REPORT 6
#define HID_DEV_EVT_SET_REPORT 7
#define HID_DEV_EVT_GET_PROTO 8
#define HID_DEV_EVT_SET_PROTO 9
#define HID_DEV_EVT_GET_IDLE 10
#define HID_DEV_EVT_SET_IDLE 11
#define HID_DEV_EVT_DATA 12
#define HID_DEV_EVT_DATC 13
#define HID_DEV_EVT_L2CAP_CONGEST 14

/* Power-management sub-states of a connection. */
#define HID_DEV_BUSY_CONN_ST 0
#define HID_DEV_IDLE_CONN_ST 1
#define HID_DEV_SUSP_CONN_ST 2
#define HID_DEV_MAX_CONN_ST 3

#define HID_DEV_PM_MODE_NONE 255

/* A power mode: interval bounds (slots), sniff attempt and timeout, mode (0 active, 2 sniff,
 * 3 park). */
typedef struct {
  UINT16 max;
  UINT16 min;
  UINT16 attempt;
  UINT16 timeout;
  UINT8 mode;
} tHID_DEV_PM_PWR_MD;

typedef struct {
  UINT8 mode;
  UINT16 interval;
} tHID_DEV_PM_CURR;

typedef struct {
  FLOW_SPEC ctrl_ch;
  FLOW_SPEC int_ch;
  FLOW_SPEC hci;
} tHID_DEV_QOS_INFO;

typedef struct {
  UINT8 rep_type;
  UINT8 rep_id;
} tHID_DEV_GET_REP_DATA;

typedef union {
  BD_ADDR host_bdaddr;
  BT_HDR *buffer;
  tHID_DEV_GET_REP_DATA get_rep;
  UINT8 pm_err_code;
  UINT16 pm_interval;
  BOOLEAN *p_congested;
} tHID_DEV_CBACK_DATA;

typedef void(tHID_DEV_CALLBACK)(UINT8 event, UINT32 data, tHID_DEV_CBACK_DATA *p_data);

typedef struct {
  BD_ADDR host_addr;
  tHID_DEV_QOS_INFO *qos_info;
  tHID_DEV_CALLBACK *app_cback;
} tHID_DEV_REG_INFO;

typedef struct {
  BOOLEAN ctrl_ch;
  UINT8 trans_type;
  UINT8 param;
  BT_HDR *buf;
} tHID_SND_DATA_PARAMS;

void HID_DevInit(void);
tHID_STATUS HID_DevRegister(tHID_DEV_REG_INFO *p_reg_info);
tHID_STATUS HID_DevDeregister(void);
tHID_STATUS HID_DevConnect(void);
tHID_STATUS HID_DevDisconnect(void);
tHID_STATUS HID_DevHandShake(UINT8 res_code);
tHID_STATUS HID_DevVirtualUnplug(void);
/* On HID_ERR_CONGESTED nothing was sent and the buffer is still the caller's; on any other
 * result it has been taken. */
tHID_STATUS HID_DevSendData(BOOLEAN control_ch, UINT8 rep_type, BT_HDR *data_buf);
tHID_STATUS HID_DevSetSecurityLevel(const char serv_name[], UINT8 sec_lvl);
tHID_STATUS HID_DevSetPowerMgmtParams(UINT8 conn_substate, tHID_DEV_PM_PWR_MD pm_params);
UINT32 HID_DevSetSDPRecord(tHID_DEV_SDP_INFO *p_sdp_info);
/* Called for every Mode Change event, with the link's handle: only the host link's count. */
void hidd_pm_proc_mode_change(UINT8 hci_status, UINT16 handle, UINT8 mode, UINT16 interval);

#endif /* HIDD_API_H */
