/* PAN service (application-layer module 13): enable, roles, connections, and the frame path
 * between the PAN layer and the platform's call-outs and call-ins. */
#ifndef BTA_PAN_API_H
#define BTA_PAN_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

typedef UINT8 tBTA_PAN_ROLE;
#define BTA_PAN_ROLE_PANU 0x01
#define BTA_PAN_ROLE_GN 0x02
#define BTA_PAN_ROLE_NAP 0x04

typedef UINT8 tBTA_PAN_STATUS;
#define BTA_PAN_SUCCESS 0
#define BTA_PAN_FAIL 1

/* Application callback events. */
typedef UINT8 tBTA_PAN_EVT;
#define BTA_PAN_ENABLE_EVT 0
#define BTA_PAN_SET_ROLE_EVT 1
#define BTA_PAN_OPENING_EVT 2
#define BTA_PAN_OPEN_EVT 3
#define BTA_PAN_CLOSE_EVT 4

#define BTA_SERVICE_NAME_LEN 35

typedef struct {
  tBTA_PAN_ROLE role;
} tBTA_PAN_SET_ROLE;

/* A connection's handle in its events, requests, call-ins and call-outs is its link handle
 * (bta/sys/bta_sys_link.h): the PAN handle in the low byte, the link's serial above it. */
typedef struct {
  BD_ADDR bd_addr;
  UINT32 handle;
} tBTA_PAN_OPENING;

typedef struct {
  BD_ADDR bd_addr;
  UINT32 handle;
  tBTA_PAN_STATUS status;
  tBTA_PAN_ROLE local_role;
  tBTA_PAN_ROLE peer_role;
} tBTA_PAN_OPEN;

typedef struct {
  UINT32 handle;
} tBTA_PAN_CLOSE;

typedef union {
  tBTA_PAN_SET_ROLE set_role;
  tBTA_PAN_OPENING opening;
  tBTA_PAN_OPEN open;
  tBTA_PAN_CLOSE close;
} tBTA_PAN;

typedef void(tBTA_PAN_CBACK)(tBTA_PAN_EVT event, tBTA_PAN *p_data);

typedef struct {
  const char *p_srv_name;
  UINT8 app_id;
  tBTA_SEC sec_mask;
} tBTA_PAN_ROLE_INFO;

/* Written over the start of each frame's own buffer between the service and its call-outs;
 * the frame lies behind them at the buffer's data offset. */
typedef struct {
  BT_HDR hdr;
  BD_ADDR src;
  BD_ADDR dst;
  UINT16 protocol;
  BOOLEAN ext;
  BOOLEAN forward;
  UINT32 link; /* toward the service: the link the frame is for */
} tBTA_PAN_DATA_PARAMS;

/* The data offset a frame buffer needs for its parameters. */
#define BTA_PAN_PARAMS_ROOM ((UINT16)(sizeof(tBTA_PAN_DATA_PARAMS) - sizeof(BT_HDR)))

/* The requests return BTA_SUCCESS when posted, BTA_NO_RESOURCES when no buffer could be had
 * (nothing was posted). */
tBTA_STATUS BTA_PanEnable(tBTA_PAN_CBACK *p_cback);
tBTA_STATUS BTA_PanDisable(void);
tBTA_STATUS BTA_PanSetRole(tBTA_PAN_ROLE role, tBTA_PAN_ROLE_INFO *p_user_info,
                           tBTA_PAN_ROLE_INFO *p_gn_info, tBTA_PAN_ROLE_INFO *p_nap_info);
tBTA_STATUS BTA_PanOpen(BD_ADDR bd_addr, tBTA_PAN_ROLE local_role, tBTA_PAN_ROLE peer_role);
tBTA_STATUS BTA_PanClose(UINT32 handle);

#endif /* BTA_PAN_API_H */
