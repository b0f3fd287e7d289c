/* GAP: the connection service (byte pipes over L2CAP), the classic operations over the device
 * manager, the LE GAP attributes and the peer device-name read that the device manager uses. */
#ifndef GAP_API_H
#define GAP_API_H

#include "include/bt_types.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"

/* Result codes. */
#define GAP_SUCCESS 0x0000
/* The result codes are offsets from this base, so GAP_ERR_BAD_HANDLE is 0x0100 + 0x0E = 0x010E.
   The connection events further down use the same range: 0x0101 is both GAP_EVT_NOT_SUPPORTED and
   GAP_EVT_CONN_CLOSED. A number therefore has a meaning only once it is known to be a result or an
   event. */
#define GAP_ERR_BASE 0x0100
#define GAP_EVT_NOT_SUPPORTED (GAP_ERR_BASE + 0x01)
#define GAP_EOINQDB (GAP_ERR_BASE + 0x02)
#define GAP_ERR_BUSY (GAP_ERR_BASE + 0x03)
#define GAP_ERR_NO_CTRL_BLK (GAP_ERR_BASE + 0x04)
#define GAP_ERR_STARTING_CMD (GAP_ERR_BASE + 0x05)
#define GAP_NO_BDADDR_REC (GAP_ERR_BASE + 0x06)
#define GAP_ERR_ILL_MODE (GAP_ERR_BASE + 0x07)
#define GAP_ERR_ILL_INQ_TIME (GAP_ERR_BASE + 0x08)
#define GAP_ERR_ILL_PARM (GAP_ERR_BASE + 0x09)
#define GAP_ERR_REM_NAME (GAP_ERR_BASE + 0x0A)
#define GAP_CMD_INITIATED (GAP_ERR_BASE + 0x0B)
#define GAP_DEVICE_NOT_UP (GAP_ERR_BASE + 0x0C)
#define GAP_BAD_BD_ADDR (GAP_ERR_BASE + 0x0D)
#define GAP_ERR_BAD_HANDLE (GAP_ERR_BASE + 0x0E)
#define GAP_ERR_BUF_OFFSET (GAP_ERR_BASE + 0x0F)
#define GAP_ERR_BAD_STATE (GAP_ERR_BASE + 0x10)
#define GAP_NO_DATA_AVAIL (GAP_ERR_BASE + 0x11)
#define GAP_ERR_CONGESTED (GAP_ERR_BASE + 0x12)
#define GAP_ERR_SECURITY (GAP_ERR_BASE + 0x13)
#define GAP_ERR_PROCESSING (GAP_ERR_BASE + 0x14)
#define GAP_ERR_TIMEOUT (GAP_ERR_BASE + 0x15)
/* Lies outside the pool's index range, so a handle lookup rejects it. GAP_ConnOpen returns it for
   every failure without saying which one, and GAP_GetRxQueueCnt also uses it as its error status. */
#define GAP_INVALID_HANDLE 0xFFFF

/* Events of a connection (second argument of tGAP_CONN_CALLBACK). */
#define GAP_EVT_CONN_OPENED 0x0100
/* Sent when the peer, a refused security check or a failed setup ends the connection, but not
   after the owner's own GAP_ConnClose. The entry is freed as soon as the callback returns. */
#define GAP_EVT_CONN_CLOSED 0x0101
/* Raised once for each buffer queued, not once for each read. */
#define GAP_EVT_CONN_DATA_AVAIL 0x0102
#define GAP_EVT_CONN_CONGESTED 0x0103
#define GAP_EVT_CONN_UNCONGESTED 0x0104

/* Events of the classic completions (first argument of tGAP_CALLBACK). */
#define GAP_EVT_INQUIRY_RESULTS 1
#define GAP_EVT_INQUIRY_COMPLETE 2
#define GAP_EVT_DISCOVERY_COMPLETE 3
#define GAP_EVT_REM_NAME_COMPLETE 4
#define GAP_EVT_FIND_ADDR_COMPLETE 5

/* Commands of GAP_SetDeviceClass. */
#define GAP_SET_COD_MAJOR_MINOR 0x01
#define GAP_SET_COD_SERVICE_CLASS 0x02
#define GAP_CLR_COD_SERVICE_CLASS 0x04
#define GAP_SET_COD_ALL 0x08
/* Numerically 0x08 | 0x02, the bits of GAP_SET_COD_ALL and GAP_SET_COD_SERVICE_CLASS together. */
#define GAP_INIT_COD 0x0A

/* Bounds the connection pool. A handle is the index of its entry, so valid handles run from 0 to
   7. */
#define GAP_MAX_CONNECTIONS 8
#define GAP_MAX_FINDADDR_NAME_LEN 100

/* The event brings no data with it; the owner fetches received bytes with GAP_ConnReadData or
   GAP_ConnBTRead, using this handle. */
typedef void(tGAP_CONN_CALLBACK)(UINT16 gap_handle, UINT16 event);
typedef void(tGAP_CALLBACK)(UINT16 event, void *p_data);

typedef tBTM_INQ_PARMS tGAP_INQ_PARMS;
typedef tBTM_INQ_RESULTS tGAP_INQ_RESULTS;

typedef struct {
  UINT16 status;
  UINT8 num_results;
} tGAP_INQ_CMPL;

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
  char devname[GAP_MAX_FINDADDR_NAME_LEN + 1];
} tGAP_FINDADDR_RESULTS;

/* A class of device split into its fields: service bits (the top eleven bits of the class,
 * in the upper bits of the value), major class (5 bits), minor class (format bits clear). */
typedef struct {
  /* As an example, the class 0x5A020C splits into service 0x5A00, major 0x02 and minor 0x0C. */
  UINT8 minor;
  UINT8 major;
  UINT16 service;
} tGAP_COD;

/* Connection service. */
UINT16 GAP_ConnOpen(const char *p_serv_name, UINT8 service_id, BOOLEAN is_server, BD_ADDR p_rem_bda,
                    UINT16 psm, tL2CAP_CFG_INFO *p_cfg, UINT16 security, UINT8 chan_mode_mask,
                    tGAP_CONN_CALLBACK *p_cb);
UINT16 GAP_ConnClose(UINT16 gap_handle);
UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8 *p_data, UINT16 max_len, UINT16 *p_len);
UINT16 GAP_GetRxQueueCnt(UINT16 handle, UINT32 *p_rx_queue_count);
/* On success the buffer belongs to the caller, who must free it. */
UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR **pp_buf);
/* Takes p_buf over whatever the result, so the caller must not touch or free it afterwards. */
UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR *p_buf);
UINT16 GAP_ConnWriteData(UINT16 gap_handle, UINT8 *p_data, UINT16 max_len, UINT16 *p_len);
UINT16 GAP_ConnReconfig(UINT16 gap_handle, tL2CAP_CFG_INFO *p_cfg);
UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout);
/* The pointer leads into the pool entry itself, so copy the address if it must outlive the
   connection. */
UINT8 *GAP_ConnGetRemoteAddr(UINT16 gap_handle);
UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle);
UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle);

/* Classic operations. */
UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval);
UINT16 GAP_ReadDiscoverableMode(UINT16 *duration, UINT16 *interval);
UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 duration, UINT16 interval);
UINT16 GAP_ReadConnectableMode(UINT16 *duration, UINT16 *interval);
UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired);
void GAP_SetSecurityMode(UINT8 sec_mode);
BOOLEAN GAP_SecRegister(tBTM_APPL_INFO *p_cb_info);
tBTM_STATUS GAP_Bond(BD_ADDR bd_addr, UINT8 pin_len, UINT8 *p_pin, UINT32 trusted_mask[]);
void GAP_PinRsp(BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, UINT8 *p_pin, UINT32 trusted_mask[]);
void GAP_AuthorizeRsp(BD_ADDR bd_addr, UINT8 res, UINT32 trusted_mask[]);
UINT16 GAP_StartInquiry(tGAP_INQ_PARMS *p_inq_parms, tGAP_CALLBACK *p_results_cb,
                        tGAP_CALLBACK *p_cmpl_cb);
UINT16 GAP_StartPeriodicInquiry(tGAP_INQ_PARMS *p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK *p_results_cb);
UINT16 GAP_CancelInquiry(void);
UINT16 GAP_CancelPeriodicInquiry(void);
UINT16 GAP_GetFirstInquiryResult(tGAP_INQ_RESULTS *p_results);
UINT16 GAP_GetNextInquiryResult(tGAP_INQ_RESULTS *p_results);
UINT16 GAP_ReadLocalDeviceInfo(UINT8 *name, BD_ADDR *addr, void *verinfo, void *features);
UINT16 GAP_GetRemoteDeviceName(BD_ADDR addr, tGAP_CALLBACK *callback);
UINT16 GAP_FindAddrByName(const char *p_devname, tGAP_INQ_PARMS *p_inq_parms,
                          tGAP_CALLBACK *p_addr_cb, BD_ADDR bd_addr);
UINT16 GAP_SetDeviceClass(tGAP_COD *p_cod, UINT8 cmd);
UINT16 GAP_ReadDeviceClass(tGAP_COD *p_cod);
UINT8 GAP_SetTraceLevel(UINT8 new_level);
void GAP_Init(void);

/* A value of the built-in GAP service. */
typedef struct {
  /* Intervals count in units of 1.25 ms and the supervision timeout in units of 10 ms, while
     latency is a number of connection events. */
  UINT16 int_min;
  UINT16 int_max;
  UINT16 latency;
  UINT16 sp_tout;
} tGAP_BLE_PREF_PARAM;

/* The attribute's UUID decides which member is meant; nothing in the union records it. */
typedef union {
  tGAP_BLE_PREF_PARAM conn_param;
  BD_ADDR reconn_bda;
  UINT16 icon;
  UINT8 *p_dev_name;
  UINT8 addr_resolution;
} tGAP_BLE_ATTR_VALUE;

/* Completion of a peer device-name read: status TRUE on success. */
typedef void(tGAP_BLE_CMPL_CBACK)(BOOLEAN status, BD_ADDR addr, UINT16 length, char *p_name);

#define GATT_UUID_GAP_DEVICE_NAME 0x2A00
#define GATT_UUID_GAP_ICON 0x2A01
#define GATT_UUID_GAP_PREF_CONN_PARAM 0x2A04
#define GATT_UUID_GAP_CENTRAL_ADDR_RESOL 0x2AA6

void GAP_BleAttrDBUpdate(UINT16 attr_uuid, tGAP_BLE_ATTR_VALUE *p_value);
/* TRUE means that the request was taken, not that the name was read; the outcome comes through
   p_cback. */
BOOLEAN GAP_BleReadPeerDevName(BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK *p_cback);
BOOLEAN GAP_BleCancelReadPeerDevName(BD_ADDR peer_bda);
/* Has no callback because the values read go straight to the device manager. */
BOOLEAN GAP_BleReadPeerPrefConnParams(BD_ADDR peer_bda);
/* On success the callback's p_name points at a single byte, the peer's value, with length 1. */
BOOLEAN GAP_BleReadPeerAddressResolutionCap(BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK *p_cback);

#endif /* GAP_API_H */
