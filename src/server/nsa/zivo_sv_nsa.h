/* The NFC relay: a local NFC stack reaches an NFC controller attached as a HID device. The NCI
 * socket carries framed messages (UINT16 length = payload + 2, UINT16 id, payload). */
#ifndef ZIVO_SV_NSA_H
#define ZIVO_SV_NSA_H

#include "include/bt_types.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_strm_dec.h"

#define ZIVO_NSA_MSGID_ADD_IF_CMD 1600
#define ZIVO_NSA_MSGID_REMOVE_IF_CMD 1601

typedef UINT8 tZIVO_NSA_TYPE;
#define ZIVO_NSA_TYPE_HCI 2
#define ZIVO_NSA_TYPE_HID 3

typedef UINT8 tZIVO_NSA_PORT;
#define ZIVO_NSA_PORT_NUM 2
#define ZIVO_NSA_HID_PORT 1
#define ZIVO_NSA_PORT_BAD 0xFF

#define ZIVO_NSA_ADD_IF_LEN 10
#define ZIVO_NSA_REMOVE_IF_LEN 1
#define ZIVO_NSA_HID_PORT_IN_USE 206

/* NCI socket message ids. */
#define ZIVO_NSA_NCI_READY 3
#define ZIVO_NSA_NCI_CLOSED 4
#define ZIVO_NSA_NCI_CONNECT_REQ 5
#define ZIVO_NSA_NCI_CONNECT_RSP 6
#define ZIVO_NSA_NCI_DATA 7

/* Socket clients with a message decoder. */
#define ZIVO_NSA_RX_STREAM_NUM 2

typedef struct {
  BOOLEAN in_use;
  tZIVO_CLIENT_NB client_num; /* NCI socket client bound to the interface, -1 when none */
  BD_ADDR bd_addr;
  UINT8 out_report_id;
  UINT8 in_report_id;
  tZIVO_NSA_TYPE type;
} tZIVO_SV_NSA_CON;

typedef struct {
  tZIVO_CLIENT_NB client_num;
  BOOLEAN uipc_server_started;
  tZIVO_SV_NSA_CON connection[ZIVO_NSA_PORT_NUM];
  tZIVO_RX_STREAM rx_stream[ZIVO_NSA_RX_STREAM_NUM];
} tZIVO_SV_NSA_CB;

extern tZIVO_SV_NSA_CB zivo_sv_nsa_cb;

void zivo_sv_nsa_uipc_nci_send(tZIVO_CLIENT_NB num_client, UINT16 message_id, UINT8 *p_buf,
                               UINT16 length);
void zivo_sv_nsa_uipc_cback(BT_HDR *p_msg);

/* What the relay needs of the HID host module. */
tZIVO_STATUS zivo_sv_hh_nsa_register(BD_ADDR bd_addr, UINT8 in_report_id, UINT8 out_report_id);
void zivo_sv_hh_nsa_deregister(BD_ADDR bd_addr);
tZIVO_STATUS zivo_sv_hh_nsa_connect_req(BD_ADDR bd_addr, tZIVO_CLIENT_NB client_num);
void zivo_sv_hh_nsa_disconnect_ind(BD_ADDR bd_addr);
void zivo_sv_hh_nsa_send(BD_ADDR bd_addr, UINT8 *p_data, UINT16 length);

#endif /* ZIVO_SV_NSA_H */
