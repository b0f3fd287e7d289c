/* SIM access server (application-layer module 16): offers this device's SIM card, reached
 * through the call-outs of bta_sc_co.h, to one remote SIM Access client, and reports to one
 * owner callback. */
#ifndef BTA_SC_API_H
#define BTA_SC_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

#define BTA_ID_SC 16

/* The security a SIM Access link always needs on top of what the client asks: authentication
 * and encryption both ways (the authorisation bit stays the client's choice). */
#define BTA_SC_SEC_REQUIRED 0x36

typedef UINT8 tBTA_SC_STATUS;
#define BTA_SC_SUCCESS 0
#define BTA_SC_FAILURE 1

typedef UINT8 tBTA_SC_EVT;
#define BTA_SC_ENABLE_EVT 0
#define BTA_SC_OPEN_EVT 1
#define BTA_SC_CLOSE_EVT 2

/* Card status, as SIM Access StatusChange values. */
typedef UINT8 tBTA_SC_CARD_STATUS;
#define BTA_SC_CARD_UNKNOWN_ERROR 0
#define BTA_SC_CARD_RESET 1
#define BTA_SC_CARD_NOT_ACCESSIBLE 2
#define BTA_SC_CARD_REMOVED 3
#define BTA_SC_CARD_INSERTED 4
#define BTA_SC_CARD_RECOVERED 5

typedef UINT8 tBTA_SC_READER_STATUS;
#define BTA_SC_READER_STATUS_NOT_ACCESSIBLE 1

/* DisconnectionType of a close. */
typedef UINT8 tBTA_SC_DISC_TYPE;
#define BTA_SC_DISC_GRACEFUL 0
#define BTA_SC_DISC_IMMEDIATE 1

typedef struct {
  BD_ADDR bd_addr;
} tBTA_SC_OPEN;

/* Event data: ENABLE carries its status, OPEN the client's address. */
typedef union {
  tBTA_SC_STATUS status;
  tBTA_SC_OPEN open;
} tBTA_SC;

typedef void(tBTA_SC_CBACK)(tBTA_SC_EVT event, tBTA_SC *p_data);

#define BTA_SC_SERVICE_NAME_LEN 152

/* Requests: BTA_NO_RESOURCES when no buffer carried the request (nothing was posted, so no
 * event will answer it), BTA_SUCCESS otherwise. */
tBTA_STATUS BTA_ScEnable(tBTA_SEC sec_mask, const char *p_service_name, UINT8 reader_id,
                         UINT16 reader_flags, UINT16 msg_size_min, UINT16 msg_size_max,
                         tBTA_SC_CBACK *p_cback);
tBTA_STATUS BTA_ScDisable(void);
tBTA_STATUS BTA_ScClose(tBTA_SC_DISC_TYPE type);
tBTA_STATUS BTA_ScCardStatus(tBTA_SC_CARD_STATUS status);
tBTA_STATUS BTA_ScReaderStatus(tBTA_SC_READER_STATUS status);

#endif /* BTA_SC_API_H */
