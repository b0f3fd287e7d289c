/* Device manager: public types and functions used by the stack task and the HCI layer. */
#ifndef BTM_API_H
#define BTM_API_H

#include "include/bt_types.h"

typedef UINT8 tBTM_STATUS;
#define BTM_SUCCESS 0
#define BTM_CMD_STARTED 1
#define BTM_BUSY 2
#define BTM_NO_RESOURCES 3
#define BTM_MODE_UNSUPPORTED 4
#define BTM_ILLEGAL_VALUE 5
#define BTM_WRONG_MODE 6
#define BTM_UNKNOWN_ADDR 7
#define BTM_DEVICE_TIMEOUT 8
#define BTM_BAD_VALUE_RET 9
#define BTM_ERR_PROCESSING 10
#define BTM_NOT_AUTHORIZED 11
#define BTM_DEV_RESET 12
#define BTM_CMD_STORED 13
#define BTM_ILLEGAL_ACTION 14
#define BTM_DELAY_CHECK 15
#define BTM_SCO_BAD_LENGTH 16
#define BTM_SUCCESS_NO_SECURITY 17
#define BTM_FAILED_ON_SECURITY 18
#define BTM_REPEATED_ATTEMPTS 19

/* Device status reports. */
#define BTM_DEV_STATUS_UP 0
#define BTM_DEV_STATUS_DOWN 1
#define BTM_DEV_STATUS_CMD_TOUT 2

/* Simple pairing events given to btm_proc_sp_req_evt. */
#define BTM_SP_CFM_REQ_EVT 2
#define BTM_SP_KEY_NOTIF_EVT 3
#define BTM_SP_KEY_REQ_EVT 4
#define BTM_SP_RMT_OOB_EVT 7

/* Completion of an asynchronous request: a result record whose first byte is a status. */
typedef void(tBTM_CMPL_CB)(void *p1);

/* What the callback of a vendor-specific command receives. */
typedef struct {
  UINT16 opcode;
  UINT16 param_len;
  UINT8 *p_param_buf;
} tBTM_VSC_CMPL;
typedef void(tBTM_VSC_CMPL_CB)(tBTM_VSC_CMPL *p1);

/* Synchronous link parameters reported with a SCO/eSCO connection. */
typedef struct {
  UINT16 rx_pkt_len;
  UINT16 tx_pkt_len;
  BD_ADDR bd_addr;
  UINT8 link_type;
  UINT8 tx_interval;
  UINT8 retrans_window;
  UINT8 air_mode;
} tBTM_ESCO_DATA;

/* Return Link Keys, built in place over the HCI event: {event, num_keys, key pairs}. */
typedef struct {
  UINT8 event;
  UINT8 num_keys;
} tBTM_RETURN_LINK_KEYS_EVT;

BOOLEAN BTM_IsDeviceUp(void);
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, UINT8 *p_param_buf,
                                      tBTM_VSC_CMPL_CB *p_cb);

/* Local information and settings. */
tBTM_STATUS BTM_SetLocalDeviceName(char *p_name);
tBTM_STATUS BTM_ReadLocalDeviceName(char **p_name);
tBTM_STATUS BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB *p_rln_cmpl_cback);
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_SetDeviceClass(UINT8 *dev_class);
UINT8 *BTM_ReadDeviceClass(void);
tBTM_STATUS BTM_WritePageTimeout(UINT16 timeout);
tBTM_STATUS BTM_WriteVoiceSettings(UINT16 settings);
tBTM_STATUS BTM_SetAfhChannels(UINT8 first, UINT8 last);
tBTM_STATUS BTM_SetAfhChannelAssessment(BOOLEAN enable_or_disable);
tBTM_STATUS BTM_SetTriggeredClockCapture(UINT16 handle, UINT8 enable, UINT8 which_clock,
                                         UINT8 lpo_allowed, UINT8 num_clock_captures_to_filter);
tBTM_STATUS BTM_ReadStoredLinkKey(UINT8 *bd_addr, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_WriteStoredLinkKey(UINT8 num_keys, BD_ADDR *bd_addr, LINK_KEY *link_key,
                                   tBTM_CMPL_CB *p_cb);

/* Security manager: the outgoing service of a connection about to be opened. */
void BTM_SetOutService(BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id);

#endif /* BTM_API_H */
