/* SIM access client internals: the module's messages and control block. */
#ifndef BTA_SAC_INT_H
#define BTA_SAC_INT_H

#include "bta/sys/bta_sdp_search.h"
#include "bta/sc/bta_sac_api.h"
#include "stack/sap/sap_api.h"
#include "stack/sdp/sdp_api.h"

enum {
  BTA_SAC_API_ENABLE_EVT = (BTA_ID_SAC << 8),
  BTA_SAC_API_DISABLE_EVT,
  BTA_SAC_API_CONNECT_EVT,
  BTA_SAC_API_DISCONNECT_EVT,
  BTA_SAC_API_ATR_EVT,
  BTA_SAC_API_POWER_SIM_EVT,
  BTA_SAC_API_RESET_EVT,
  BTA_SAC_API_TRANS_READER_STATUS_EVT,
  BTA_SAC_API_TRANSFER_APDU_EVT,
  BTA_SAC_API_SET_TRANS_PROTOCOL_EVT,
  BTA_SAC_SAP_CBACK_EVT,
  BTA_SAC_MAX_EVT
};

typedef struct {
  BT_HDR hdr;
  tBTA_SAC_CBACK *p_cback;
} tBTA_SAC_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SEC sec_mask;
  UINT16 msg_size_max;
} tBTA_SAC_API_CONNECT;

/* Disconnect, ATR, power, reset, reader status and transport protocol. */
typedef struct {
  BT_HDR hdr;
  UINT16 conn_handle;
  BOOLEAN is_on;
  UINT8 protocol;
} tBTA_SAC_API_REQ;

typedef struct {
  BT_HDR hdr;
  UINT16 msg_size;
  UINT8 conn_status;
  UINT8 change_status;
  BD_ADDR bd_addr;
  tSAP_EVT sap_event;
  UINT8 sap_status;
  UINT8 result_code;
  BT_HDR *p_atr_resp;
  UINT8 disconn_type;
  BOOLEAN is_on;
  UINT8 reader_status;
  BT_HDR *p_apdu_resp;
} tBTA_SAC_SAP_CBACK;

/* conn_state */
#define BTA_SAC_CONN_NONE 0
#define BTA_SAC_CONN_SDP 1
#define BTA_SAC_CONN_NEGOTIATING 2
#define BTA_SAC_CONN_CONNECTED 3

#define BTA_SAC_DISC_DB_SIZE 500

typedef struct {
  tBTA_SAC_CBACK *p_cback;
  UINT16 msg_size_max;
  BD_ADDR peer_bdaddr;
  BOOLEAN is_enabled;
  UINT8 conn_state;
  tBTA_SEC local_sec_mask;
  UINT16 conn_handle;
  BOOLEAN is_disabling;
  tBTA_SAC_DISC_TYPE disconn_type;
  /* The search of the peer's SIM Access record: its end reaches the block only while the block
   * still waits for it (a disable lets it go). */
  tBTA_SDP_SEARCH disc;
  UINT8 peer_scn;
  UINT16 peer_version;
} tBTA_SAC_CB;

extern tBTA_SAC_CB bta_sac_cb;

BOOLEAN bta_sac_hdl_event(BT_HDR *p_msg);
void bta_sac_sap_cback(tSAP_EVT event, tSAP_EVT_DATA *p_data);

#endif /* BTA_SAC_INT_H */
