/* Server discovery module (module 5): device searches, service and device-identification
 * discoveries of one device, their abort, and the reading of one peer's name (requests 200 to
 * 202, events 203 to 206), one at a time under the server task's timer 0. */
#ifndef ZIVO_SV_DISC_H
#define ZIVO_SV_DISC_H

#include "bta/dm/bta_dm_api.h"
#include "include/bt_target.h"
#include "server/sys/zivo_sv_modules.h"

#include <stddef.h>

#define ZIVO_DISC_MSGID_DISC_START_CMD 200
#define ZIVO_DISC_MSGID_DISC_ABORT_CMD 201
#define ZIVO_DISC_MSGID_DISC_GET_REMOTE_NAME_CMD 202
#define ZIVO_DISC_MSGID_DISC_NEW_EVT 203
#define ZIVO_DISC_MSGID_DISC_CMPL_EVT 204
#define ZIVO_DISC_MSGID_DISC_DEV_INFO_EVT 205
#define ZIVO_DISC_MSGID_DISC_REMOTE_NAME_EVT 206

#define ZIVO_DISC_ALREADY_RUNNING 900
#define ZIVO_DISC_NOT_RUNNING 902

/* Further reasons to stop (beside normal and time-out). */
#define ZIVO_DISC_STOP_CANCELLED 2
#define ZIVO_DISC_STOP_CLIENT_DISCONNECTED 3
#define ZIVO_DISC_STOP_NOT_COMPILED 4
#define ZIVO_DISC_STOP_BAD_PARAM 5

/* When a device is reported. */
typedef UINT8 tZIVO_DISC_UPDATE;
#define ZIVO_DISC_UPDATE_END_OF_DISCOVERY 0
#define ZIVO_DISC_UPDATE_ANY 1
#define ZIVO_DISC_UPDATE_NAME 2

typedef UINT8 tZIVO_DISC_QLMR_FILTER;
#define ZIVO_DISC_QLMR_FILTER_3D_MASTER 0x1

#define ZIVO_DISC_MAX_DEVICES 20
#define ZIVO_DISC_DI_DB_SIZE 1024

typedef struct {
  INT32 duration;
  UINT64 cback; /* client-side value, ignored */
  INT32 nb_devices;
  UINT8 filter_type;
  UINT8 filter_cond[6];
  UINT32 services;
  UINT8 mode;
  BOOLEAN device_info;
  UINT8 qlmr_filter;
  BOOLEAN skip_name_request;
  UINT8 update;
  INT8 inq_tx_power;
} tZIVO_DISC_START;
static_assert(offsetof(tZIVO_DISC_START, services) == 28);
static_assert(offsetof(tZIVO_DISC_START, inq_tx_power) == 37);
static_assert(sizeof(tZIVO_DISC_START) == 40);

typedef struct {
  BD_ADDR bd_addr;
  UINT64 cback; /* ignored */
  UINT8 transport;
} tZIVO_DISC_READ_REMOTE_NAME;
static_assert(sizeof(tZIVO_DISC_READ_REMOTE_NAME) == 24);

typedef struct {
  BOOLEAN valid;
  UINT16 vendor_id_source;
  UINT16 vendor;
  UINT16 product;
  UINT16 version;
} tZIVO_DISC_VID_PID;

typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS class_of_device;
  BD_NAME name;
  INT32 rssi;
  UINT32 services;
  tZIVO_DISC_VID_PID eir_vid_pid;
  UINT8 eir_data[BTM_EIR_MAX_LEN];
  UINT8 inq_result_type;
  UINT8 ble_addr_type;
  UINT8 device_type;
} tZIVO_DISC_REMOTE_DEV;
typedef tZIVO_DISC_REMOTE_DEV tZIVO_DISC_NEW_MSG;
static_assert(offsetof(tZIVO_DISC_REMOTE_DEV, rssi) == 260);
static_assert(offsetof(tZIVO_DISC_REMOTE_DEV, eir_data) == 278);
static_assert(offsetof(tZIVO_DISC_REMOTE_DEV, device_type) == 520);
static_assert(sizeof(tZIVO_DISC_REMOTE_DEV) == 524);

typedef struct {
  tZIVO_STATUS status;
  BD_ADDR bd_addr;
  UINT8 index;
  UINT16 spec_id;
  BOOLEAN primary;
  UINT16 vendor;
  UINT16 vendor_id_source;
  UINT16 product;
  UINT16 version;
} tZIVO_DISC_DEV_INFO_MSG;
static_assert(sizeof(tZIVO_DISC_DEV_INFO_MSG) == 22);

/* Event 206: the name read, as the device manager reports it. */
typedef tBTM_REMOTE_DEV_NAME tZIVO_DISC_READ_REMOTE_NAME_MSG;
static_assert(sizeof(tZIVO_DISC_READ_REMOTE_NAME_MSG) == 260);

/* An inquiry result as forwarded from the stack task, its EIR copied. */
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BOOLEAN remt_name_not_required;
  BOOLEAN is_limited;
  INT8 rssi;
  UINT8 eir[BTM_EIR_MAX_LEN];
  BOOLEAN eir_flag;
  UINT8 inq_result_type;
  UINT8 ble_addr_type;
  UINT8 ble_evt_type;
  UINT8 device_type;
} tZIVO_DM_INQ_RES;
static_assert(sizeof(tZIVO_DM_INQ_RES) == 257);

/* Forwarded event of the name read (the search events keep their own numbers). */
#define ZIVO_SV_DISC_REMOTE_NAME_EVT 9

typedef struct {
  BOOLEAN in_use;
  tZIVO_DISC_REMOTE_DEV device;
} tZIVO_DISC_DEV;

/* The device manager's work the module started and whose end it has not yet reported. */
typedef UINT8 tZIVO_DISC_WORK;
#define ZIVO_DISC_WORK_NONE 0
#define ZIVO_DISC_WORK_SEARCH 1   /* a search or a service discovery of one device */
#define ZIVO_DISC_WORK_DEV_INFO 2 /* a device-identification discovery */
#define ZIVO_DISC_WORK_NAME 3     /* a name read */

typedef struct {
  BOOLEAN dev_disc_in_use;
  /* Runs from the request until the device manager reports the work's end, whatever became of
   * the client meanwhile (abort, guard timer, gone): no other work starts before then, so that
   * the end and the results of one never reach another or its client. */
  tZIVO_DISC_WORK dm_work;
  tZIVO_CLIENT_NB dev_disc_client;
  tZIVO_CONN_ID dev_disc_conn_id;
  std::atomic<tZIVO_DISC_QLMR_FILTER> qlmr_filter;
  std::atomic<BOOLEAN> skip_name_request;
  tZIVO_DISC_UPDATE update;
  BOOLEAN services_search_only;
  /* The device-identification database, lent to the SDP transaction from the start of a search
   * until the device manager reports the transaction's end; NULL when none is lent. */
  tSDP_DISCOVERY_DB *p_dev_info_db;
  /* The client gave up the device-identification search (guard timer, abort, leaving): its
   * end is still awaited, and then reports no record. */
  BOOLEAN dev_info_cancelled;
  tZIVO_DISC_DEV discovered_dev[ZIVO_DISC_MAX_DEVICES];
  UINT32 inquiry_time_stamp[ZIVO_DISC_MAX_DEVICES];
  BOOLEAN service_search_cancelled;
  UINT32 services;
} tZIVO_SV_DISC_CB;

extern tZIVO_SV_DISC_CB zivo_sv_disc_cb;

/* The maker's company identifier that marks a 3D master's manufacturer data. */
#define ZIVO_DISC_3D_COMPANY_ID BT_MAKER_COMPANY_ID

void zivo_sv_disc_init(void);
BOOLEAN zivo_sv_disc_is_active(void);
void zivo_sv_disc_cback(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data);
void zivo_sv_disc_get_remote_name_cback(void *p_data);

#endif /* ZIVO_SV_DISC_H */
