/* 3D synchronisation module (display role): the "3D Display" service record, the broadcast of
 * the shutter timing to 3D glasses over connectionless slave broadcast, and the glasses'
 * connection announcements received as connectionless data on PSM 0x21. */
#ifndef BTA_3DS_API_H
#define BTA_3DS_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

/* Callback events. */
#define BTA_3DS_ENABLE_EVT 0
#define BTA_3DS_DISABLE_EVT 1
#define BTA_3DS_TX_START_EVT 2
#define BTA_3DS_RX_START_EVT 3
#define BTA_3DS_STOP_EVT 4
#define BTA_3DS_RX_TIMEOUT_EVT 5
#define BTA_3DS_ANNOUNC_EVT 6
typedef UINT8 tBTA_3DS_EVT;

/* Statuses of the reports. */
#define BTA_3DS_SUCCESS 0
#define BTA_3DS_FAILURE 1
#define BTA_3DS_REG_ERROR 2
#define BTA_3DS_NOT_SUPPORTED 3
typedef UINT8 tBTA_3DS_STATUS;

/* Flag byte of a connection announcement. */
#define BTA_3DS_ANNOUNC_ASSOCIATION 0x01
#define BTA_3DS_ANNOUNC_BATTERY_DISPLAY 0x02
typedef UINT8 tBTA_3DS_ANNOUNC_TYPE;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_3DS_ANNOUNC_TYPE type;
  UINT8 battery_level; /* 255: not reported */
  UINT16 additional_info_len;
  UINT8 *p_additional_info;
} tBTA_3DS_ANNOUNC;

typedef union {
  tBTA_3DS_STATUS status;
  tBTA_3DS_ANNOUNC announc;
} tBTA_3DS;

typedef void(tBTA_3DS_CBACK)(tBTA_3DS_EVT event, tBTA_3DS *p_data);

/* Each returns BTA_NO_RESOURCES when no buffer carried it: the module's registration with the
 * system manager is then as it was. */
tBTA_STATUS BTA_3dsEnable(tBTA_3DS_CBACK *p_cback);
tBTA_STATUS BTA_3dsDisable(void);
void BTA_3dsTxStart(void);
void BTA_3dsTxData(UINT8 *p_data, UINT8 length);
void BTA_3dsRxStart(BD_ADDR bd_addr);
void BTA_3dsStop(void);

#endif /* BTA_3DS_API_H */
