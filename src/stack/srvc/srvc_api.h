/* The stack's built-in GATT services: a reader of a peer's Device Information, the local
 * Device Information service and up to four Battery services. One engine registration
 * carries them all; everything runs in the stack task. */
#ifndef SRVC_API_H
#define SRVC_API_H

#include "include/bt_types.h"
#include "include/data_types.h"
#include "stack/gatt/gatt_api.h"

/* ---- Device Information ---- */

#define UUID_SERVCLASS_DEVICE_INFO 0x180A

#define DIS_MAX_CHAR_NUM 9
#define DIS_MAX_STRING_DATA 7
#define DIS_SYSTEM_ID_SIZE 8
#define DIS_PNP_ID_SIZE 7

/* Which values a tDIS_VALUE holds, one bit per characteristic. */
typedef UINT16 tDIS_ATTR_MASK;
typedef UINT16 tDIS_ATTR_BIT;
#define DIS_ATTR_SYS_ID_BIT 0x0001
#define DIS_ATTR_MODEL_NUM_BIT 0x0002
#define DIS_ATTR_SERIAL_NUM_BIT 0x0004
#define DIS_ATTR_FW_NUM_BIT 0x0008
#define DIS_ATTR_HW_NUM_BIT 0x0010
#define DIS_ATTR_SW_NUM_BIT 0x0020
#define DIS_ATTR_MANU_NAME_BIT 0x0040
#define DIS_ATTR_IEEE_DATA_BIT 0x0080
#define DIS_ATTR_PNP_ID_BIT 0x0100
#define DIS_ATTR_ALL_MASK 0x01FF

/* The characteristics' UUIDs. */
#define GATT_UUID_SYSTEM_ID 0x2A23
#define GATT_UUID_MODEL_NUMBER_STR 0x2A24
#define GATT_UUID_SERIAL_NUMBER_STR 0x2A25
#define GATT_UUID_FW_VERSION_STR 0x2A26
#define GATT_UUID_HW_VERSION_STR 0x2A27
#define GATT_UUID_SW_VERSION_STR 0x2A28
#define GATT_UUID_MANU_NAME 0x2A29
#define GATT_UUID_IEEE_DATA 0x2A2A
#define GATT_UUID_PNP_ID 0x2A50

typedef struct {
  UINT16 vendor_id;
  UINT16 product_id;
  UINT16 product_version;
  UINT8 vendor_id_src;
} tDIS_PNP_ID;

typedef struct {
  UINT16 len;
  UINT8 *p_data;
} tDIS_STRING;

/* One value given to DIS_SrUpdate. */
typedef union {
  UINT64 system_id;
  tDIS_PNP_ID pnp_id;
  tDIS_STRING data_str;
} tDIS_ATTR;

/* A set of Device Information values; the strings are zero-terminated, in pool buffers, in
 * the order of the mask bits 0x0002 to 0x0080. */
typedef struct {
  tDIS_ATTR_MASK attr_mask;
  UINT64 system_id;
  tDIS_PNP_ID pnp_id;
  UINT8 *data_string[DIS_MAX_STRING_DATA];
} tDIS_VALUE;

/* The values read from a peer; they are valid during the call only. */
typedef void(tDIS_READ_CBACK)(BD_ADDR addr, tDIS_VALUE *p_dis_value);

/* Creates and starts the local service with the characteristics up to the highest bit of
 * the mask; a GATT status. */
tGATT_STATUS DIS_SrInit(tDIS_ATTR_MASK dis_attr_mask);
/* Sets one local value: 0, 0x87 for a bit that names no value, 0x80 without a buffer. */
tGATT_STATUS DIS_SrUpdate(tDIS_ATTR_BIT dis_attr_bit, tDIS_ATTR *p_info);
/* Reads every Device Information characteristic of the peer (connecting first when needed)
 * and gives the values to p_cback; FALSE when a read already runs or p_cback is missing. */
BOOLEAN DIS_ReadDISInfo(BD_ADDR peer_bda, tDIS_READ_CBACK *p_cback);

/* ---- Battery ---- */

#define UUID_SERVCLASS_BATTERY 0x180F
#define GATT_UUID_BATTERY_LEVEL 0x2A19
#define GATT_UUID_CHAR_PRESENT_FORMAT 0x2904
#define GATT_UUID_RPT_REF_DESCR 0x2908

#define BA_MAX_INT_NUM 4

/* Descriptors of the Battery Level characteristic. */
typedef UINT8 tBA_LEVEL_DESCR;
#define BA_LEVEL_NOTIFY 0x01  /* client configuration, and the notify property */
#define BA_LEVEL_PRE_FMT 0x02 /* presentation format */
#define BA_LEVEL_RPT_REF 0x04 /* report reference */

/* Requests handed to the application. */
#define BA_READ_CLT_CFG_REQ 1
#define BA_READ_PRE_FMT_REQ 2
#define BA_READ_RPT_REF_REQ 3
#define BA_READ_LEVEL_REQ 4
#define BA_WRITE_CLT_CFG_REQ 5

/* The data of a client configuration write. */
typedef struct {
  BD_ADDR remote_bda;
  BOOLEAN need_rsp;
  UINT16 clt_cfg;
} tBA_WRITE_DATA;

typedef void(tBA_CBACK)(UINT8 app_id, UINT8 event, tBA_WRITE_DATA *p_data);

typedef struct {
  BOOLEAN is_pri;
  tBA_LEVEL_DESCR ba_level_descr;
  tGATT_TRANSPORT transport;
  tBA_CBACK *p_cback;
} tBA_REG_INFO;

typedef struct {
  UINT8 rpt_id;
  UINT8 rpt_type;
} tBA_RPT_REF;

/* The presentation format descriptor's fields. */
typedef struct {
  UINT16 unit;
  UINT16 descr;
  UINT8 format;
  INT8 exp;
  UINT8 name_spc;
} tBA_PRES_FMT;

/* The application's answer to a request. */
typedef union {
  UINT8 ba_level;
  UINT16 clt_cfg;
  tBA_RPT_REF rpt_ref;
  tBA_PRES_FMT pres_fmt;
} tBA_RSP_DATA;

/* Creates one Battery service; its service handle, or 0. */
UINT16 Battery_Instantiate(UINT8 app_id, tBA_REG_INFO *p_reg_info);
/* Answers the request waiting on the application's service. */
void Battery_Rsp(UINT8 app_id, tGATT_STATUS st, UINT8 event, tBA_RSP_DATA *p_rsp);
/* Notifies the level to a connected peer. */
void Battery_Notify(UINT8 app_id, BD_ADDR remote_bda, UINT8 battery_level);
/* Reading a peer's battery level is not offered: TRUE, nothing done. */
BOOLEAN Battery_ReadBatteryLevel(BD_ADDR peer_bda);

#endif /* SRVC_API_H */
