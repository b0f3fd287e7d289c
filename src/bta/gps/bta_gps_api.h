/* GPS module: powers the GPS hardware module through the system manager. */
#ifndef BTA_GPS_API_H
#define BTA_GPS_API_H

#include "bta/sys/bta_sys.h"

#define BTA_GPS_API_ENABLE_EVT 0x2900
#define BTA_GPS_API_DISABLE_EVT 0x2901

typedef UINT8 tBTA_GPS_EVT;
#define BTA_GPS_ENABLE_EVT 0
#define BTA_GPS_DISABLE_EVT 1

typedef struct {
  tBTA_STATUS status;
} tBTA_GPS_ENABLE;

typedef union {
  tBTA_GPS_ENABLE enable;
} tBTA_GPS;

typedef void(tBTA_GPS_CBACK)(tBTA_GPS_EVT event, tBTA_GPS *p_data);

tBTA_STATUS BTA_GpsEnable(tBTA_GPS_CBACK *p_cback);
/* BTA_NO_RESOURCES when no buffer carried it. */
tBTA_STATUS BTA_GpsDisable(void);
BOOLEAN bta_gps_sm_execute(BT_HDR *p_msg);

#endif /* BTA_GPS_API_H */
