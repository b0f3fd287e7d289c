/* Data gateway service (module 4): serial port, dial-up networking, fax and LAN access over
 * RFCOMM, each as a listening server with its SDP record or as a client that searches the
 * peer first. Up to 20 connections; data moves through the platform's call-outs. */
#ifndef BTA_DG_API_H
#define BTA_DG_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

#define BTA_ID_DG 4

/* Services. */
#define BTA_DG_SPP 1
#define BTA_DG_DUN 2
#define BTA_DG_FAX 3
#define BTA_DG_LAP 4
#define BTA_DG_NUM_SERVICES 4

#define BTA_DG_NUM_CONN 20
#define BTA_DG_SERVICE_NAME_LEN 35

/* Events. */
typedef UINT8 tBTA_DG_EVT;
#define BTA_DG_ENABLE_EVT 0
#define BTA_DG_LISTEN_EVT 1
#define BTA_DG_OPENING_EVT 2
#define BTA_DG_OPEN_EVT 3
#define BTA_DG_CLOSE_EVT 4

typedef struct {
  UINT16 handle;
  UINT8 app_id;
} tBTA_DG_LISTEN;
typedef tBTA_DG_LISTEN tBTA_DG_OPENING;
typedef tBTA_DG_LISTEN tBTA_DG_CLOSE;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 handle;
  UINT8 service;
  UINT8 app_id;
} tBTA_DG_OPEN;

typedef union {
  tBTA_DG_LISTEN listen;
  tBTA_DG_OPENING opening;
  tBTA_DG_OPEN open;
  tBTA_DG_CLOSE close;
} tBTA_DG;

typedef void(tBTA_DG_CBACK)(tBTA_DG_EVT event, tBTA_DG *p_data);

/* Data methods of the flow mask the platform returns from bta_dg_co_init. */
#define BTA_DG_RX_PUSH_BUF 0x01
#define BTA_DG_RX_PULL 0x02
#define BTA_DG_TX_PUSH 0x00
#define BTA_DG_TX_PUSH_BUF 0x10
#define BTA_DG_TX_PULL 0x20

/* Requests (any task). */
/* The requests return BTA_SUCCESS when posted, BTA_NO_RESOURCES when no buffer could be had
 * (nothing was posted). */
tBTA_STATUS BTA_DgEnable(tBTA_DG_CBACK *p_cback);
tBTA_STATUS BTA_DgDisable(void);
tBTA_STATUS BTA_DgListen(UINT8 service, tBTA_SEC sec_mask, const char *p_service_name, UINT8 app_id,
                         const tBT_UUID *p_uuid);
tBTA_STATUS BTA_DgOpen(BD_ADDR bd_addr, UINT8 service, tBTA_SEC sec_mask,
                       const char *p_service_name, UINT8 app_id, const tBT_UUID *p_uuid);
tBTA_STATUS BTA_DgClose(UINT16 handle);
tBTA_STATUS BTA_DgShutdown(UINT16 handle);

/* Call-ins of the platform (any task), and call-outs to it once a connection opened: by the
 * connection's link handle (bta/sys/bta_sys_link.h: its RFCOMM port handle and serial), which
 * bta_dg_co_open gives. A call-in for a connection that ended reaches nobody, also when the
 * next connection already took its port. */
void bta_dg_ci_tx_ready(UINT32 link);
/* FALSE when no buffer carried it (nothing was posted): the platform gives it again. */
BOOLEAN bta_dg_ci_rx_ready(UINT32 link);
void bta_dg_ci_tx_flow(UINT32 link, BOOLEAN enable);
void bta_dg_ci_rx_writebuf(UINT32 link, BT_HDR *p_buf);
void bta_dg_ci_control(UINT32 link, UINT8 signals, UINT8 values);
void bta_dg_ci_rx_write(UINT32 link, UINT8 *p_data, UINT16 len);

/* The RFCOMM port of an open connection's link handle; 0 once that connection ended (stack
 * task). */
UINT16 bta_dg_link_port(UINT32 link);
/* PORT_Read on the port of an open connection's link handle (any task): PORT_ERR_NOT_OPEN, and
 * nothing read, once that connection ended, also when the next connection holds its port. */
int bta_dg_link_read(UINT32 link, BT_HDR **pp_buf);

/* Call-outs to the platform (stack task); the first names the port before any connection. The
 * opening and the data paths return FALSE when the request did not reach the platform: the
 * service asks again from its settle run while the connection lasts, the opening first. */
UINT8 bta_dg_co_init(UINT16 port_handle, UINT8 app_id);
BOOLEAN bta_dg_co_open(UINT32 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu);
void bta_dg_co_close(UINT32 port_handle, UINT8 app_id);
BOOLEAN bta_dg_co_tx_path(UINT32 port_handle, UINT8 app_id);
BOOLEAN bta_dg_co_rx_path(UINT32 port_handle, UINT8 app_id, UINT16 mtu);
void bta_dg_co_tx_write(UINT32 port_handle, UINT8 app_id, UINT8 *p_data, UINT16 len);
void bta_dg_co_tx_writebuf(UINT32 port_handle, UINT8 app_id, BT_HDR *p_buf);
void bta_dg_co_rx_flow(UINT32 port_handle, UINT8 app_id, BOOLEAN enable);
void bta_dg_co_control(UINT32 port_handle, UINT8 app_id, UINT8 signals, UINT8 values);

/* Modem signals and values of the control call-in and call-out. */
#define BTA_DG_DTRDSR 0x01
#define BTA_DG_RTSCTS 0x02
#define BTA_DG_RI 0x04
#define BTA_DG_CD 0x08

#endif /* BTA_DG_API_H */
