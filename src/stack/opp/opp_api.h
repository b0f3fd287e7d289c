/* The stack's own object push server: up to three OBEX sessions on one RFCOMM channel that
 * take pushed objects into files and serve the default card, asking the application for every
 * object and reaching files through the GOEP-style callbacks it installs. Its API functions only
 * post messages; everything else runs in the stack task. */
#ifndef OPP_API_H
#define OPP_API_H

#include "include/bt_types.h"
#include "include/data_types.h"
#include "stack/goep/goep_api.h"

#define OPP_MAX_SRVR_SESS 3
#define OPP_SERVICE_NAME_LEN 21
#define OPP_DEV_NAME_LEN 100
#define OPP_MAX_NAME_LEN 255 /* a path named in an access answer */

typedef UINT8 tOPP_STATUS;
#define OPP_OK 0
#define OPP_FAIL 1
#define OPP_NOT_FOUND 2
#define OPP_NO_PERMISSION 3
#define OPP_SERVICE_UNAVAIL 6

/* Object formats, chosen by the name's extension. */
typedef UINT8 tOPP_FMT;
#define OPP_FMT_NONE 0
#define OPP_VCARD21_FMT 1
#define OPP_VCARD30_FMT 2
#define OPP_VCAL_FMT 3
#define OPP_ICAL_FMT 4
#define OPP_VNOTE_FMT 5
#define OPP_VMSG_FMT 6
#define OPP_OTHER_FMT 0xFF

typedef UINT8 tOPP_FMT_MASK;
#define OPP_VCARD21_MASK 0x01
#define OPP_VCARD30_MASK 0x02
#define OPP_VCAL_MASK 0x04
#define OPP_ICAL_MASK 0x08
#define OPP_VNOTE_MASK 0x10
#define OPP_VMSG_MASK 0x20
#define OPP_ANY_MASK 0x40

typedef UINT8 tOPP_OPER;
#define OPP_OPER_NONE 0
#define OPP_OPER_PUSH 1
#define OPP_OPER_PULL 2

typedef UINT8 tOPP_ACCESS;
#define OPP_ACCESS_ALLOW 0
#define OPP_ACCESS_FORBID 1
#define OPP_ACCESS_NONSUP 2

typedef UINT8 tOPP_SRVR_HANDLE;

/* The file callbacks, answered through GOEP_OpenRsp, GOEP_ReadRsp and GOEP_WriteRsp. */
typedef struct {
  tGOEP_OPEN_CBACK *p_open;
  tGOEP_CLOSE_CBACK *p_close;
  tGOEP_READ_CBACK *p_read;
  tGOEP_WRITE_CBACK *p_write;
  tGOEP_UNLINK_CBACK *p_unlink;
} tOPP_GOEP_CBACKS;

/* Application events. */
#define OPP_SRVR_ENABLE_EVT 0
#define OPP_SRVR_OPEN_EVT 1
#define OPP_SRVR_PROGRESS_EVT 2
#define OPP_SRVR_OBJECT_EVT 3
#define OPP_SRVR_CLOSE_EVT 4
#define OPP_SRVR_ACCESS_EVT 5
#define OPP_SRVR_TOUT_EVT 6
#define OPP_SRVR_SDP_EVT 7

typedef struct {
  tOPP_STATUS status;
  UINT8 scn;
  UINT8 num_handles;
  tOPP_SRVR_HANDLE handle[OPP_MAX_SRVR_SESS];
} tOPP_SRVR_ENABLE_EVT;

typedef struct {
  UINT32 obj_size; /* 0xFFFFFFFF when not known */
  UINT16 bytes;
  tOPP_OPER operation;
} tOPP_PROGRESS_EVT;

typedef struct {
  char *p_name;
  tOPP_FMT format;
} tOPP_SRVR_OBJECT_EVT;

typedef struct {
  char *p_name;
  char *p_type;
  UINT32 size;
  UINT16 typelen;
  UINT8 dev_name[OPP_DEV_NAME_LEN + 1];
  tOPP_OPER oper;
  tOPP_FMT format;
} tOPP_SRVR_ACCESS_EVT;

/* Event data; what it points to lives only for the call. */
typedef union {
  tOPP_SRVR_ENABLE_EVT enable;
  BD_ADDR rem_bdaddr;
  tOPP_PROGRESS_EVT prog;
  tOPP_SRVR_OBJECT_EVT object;
  tOPP_SRVR_ACCESS_EVT access;
  tOPP_OPER oper;
  UINT32 sdp_handle;
} tOPP_SRVR;

typedef void(tOPP_SRVR_CBACK)(tOPP_SRVR_HANDLE handle, UINT8 event, tOPP_SRVR *p_data);

typedef struct {
  tOPP_SRVR_CBACK *p_cback;
  tOPP_FMT_MASK formats;
  UINT8 sec_mask;
  UINT8 max_sessions;
  UINT8 app_id;
} tOPP_SRVR_ENABLE;

void OPP_Init(void);
void OPP_SetTraceLevel(UINT8 level);
void OPP_SetFsCbacks(tOPP_GOEP_CBACKS *p_fs_cbacks);
void OPP_SrvrEnable(tOPP_SRVR_ENABLE *p_info);
void OPP_SrvrDisable(void);
void OPP_SrvrClose(tOPP_SRVR_HANDLE handle);
void OPP_SrvrAccessRsp(tOPP_SRVR_HANDLE handle, tOPP_OPER oper, tOPP_ACCESS access, char *p_name);
void OPP_SrvrRegisterSDP(UINT8 *p_service, UINT16 service_len);

#endif /* OPP_API_H */
