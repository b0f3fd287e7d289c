/* HID device service (application-layer module 19): the system as a combined keyboard, mouse
 * and consumer-control device toward one host. Registers the HID device protocol with its
 * record, builds reports from the requests, queues and sends them, answers the host's
 * requests and reports to one callback. */
#ifndef BTA_HD_API_H
#define BTA_HD_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

#define BTA_ID_HD 19

typedef UINT8 tBTA_HD_STATUS;
#define BTA_HD_SUCCESS 0
#define BTA_HD_FAILURE 1

typedef UINT8 tBTA_HD_EVT;
#define BTA_HD_ENABLE_EVT 0
#define BTA_HD_OPEN_EVT 1
#define BTA_HD_CLOSE_EVT 2
#define BTA_HD_UNPLUG_EVT 3
#define BTA_HD_DATA_EVT 4
#define BTA_HD_DATC_EVT 5
#define BTA_HD_DISABLE_EVT 6

/* Report ids. */
typedef UINT8 tBTA_HD_REPT_ID;
#define BTA_HD_REPT_ID_SPEC 0
#define BTA_HD_REPT_ID_KBD 1
#define BTA_HD_REPT_ID_MOUSE 2
#define BTA_HD_REPT_ID_CONSUMER 3

/* Sizes of what the requests carry. */
#define BTA_HD_KEY_SEQ_MAX 9
#define BTA_HD_CUST_DATA_MAX 100

typedef struct {
  BD_ADDR bd_addr;
  UINT8 proto;
} tBTA_HD_OPEN;

typedef struct {
  BD_ADDR bd_addr;
} tBTA_HD_CLOSE;

typedef struct {
  UINT8 *p_data; /* valid during the callback only */
  UINT16 len;
} tBTA_HD_REPORT;

typedef union {
  tBTA_HD_STATUS status;
  tBTA_HD_OPEN open;
  tBTA_HD_CLOSE close;
  tBTA_HD_REPORT report;
} tBTA_HD;

typedef void(tBTA_HD_CBACK)(tBTA_HD_EVT event, tBTA_HD *p_data);

tBTA_STATUS BTA_HdEnable(BD_ADDR bd_addr, tBTA_SEC sec_mask, const char *p_service_name,
                         tBTA_HD_CBACK *p_cback, UINT8 app_id);
tBTA_STATUS BTA_HdDisable(void);
/* Each request returns BTA_SUCCESS when it was posted, BTA_NO_RESOURCES when no buffer could be
 * had (nothing was posted), BTA_FAILURE for a parameter out of range. */
tBTA_STATUS BTA_HdOpen(tBTA_SEC sec_mask);
tBTA_STATUS BTA_HdClose(void);
tBTA_STATUS BTA_HdSendRegularKey(UINT8 modifier, UINT8 key_code, BOOLEAN auto_release);
tBTA_STATUS BTA_HdSendSpecialKey(UINT8 key_len, UINT8 *key_seq, BOOLEAN auto_release);
tBTA_STATUS BTA_HdSendMouseReport(BOOLEAN is_left, BOOLEAN is_right, BOOLEAN is_middle,
                                  INT8 delta_x, INT8 delta_y, INT8 delta_wheel);
tBTA_STATUS BTA_HdSendCustomerReport(UINT8 data_len, UINT8 *data);

#endif /* BTA_HD_API_H */
