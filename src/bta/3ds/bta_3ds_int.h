/* 3D synchronisation module: events, states, control block and actions. */
#ifndef BTA_3DS_INT_H
#define BTA_3DS_INT_H

#include "bta/3ds/bta_3ds_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/btm/btm_api.h"

#define BTA_3DS_PSM 0x21
#define BTA_3DS_SEC_SERVICE_ID 27
#define BTA_3DS_CLB_LT_ADDR 1
#define BTA_3DS_NO_HANDLE 255

/* The order matters twice. An event minus BTA_3DS_API_ENABLE_EVT is the row in bta_3ds_st_tbl and
   the index of its name in bta_3ds_int_evt_code, and the seven CLB events must stay in the order
   of the stack's events 1 to 7, because bta_3ds_btm_clb_cback maps them by addition. */
enum {
  BTA_3DS_API_ENABLE_EVT = (BTA_ID_3DS << 8),
  BTA_3DS_API_DISABLE_EVT,
  BTA_3DS_API_TX_START_EVT,
  BTA_3DS_API_TX_DATA_EVT,
  BTA_3DS_API_RX_START_EVT,
  BTA_3DS_API_STOP_EVT,
  BTA_3DS_CLB_REGISTER_EVT,
  BTA_3DS_CLB_DEREGISTER_EVT,
  BTA_3DS_CLB_TX_START_EVT,
  BTA_3DS_CLB_TX_STOP_EVT,
  BTA_3DS_CLB_RX_START_EVT,
  BTA_3DS_CLB_RX_STOP_EVT,
  BTA_3DS_CLB_RX_TIMEOUT_EVT
};
/* Six API events and seven CLB events give 12 + 1 = 13. A new event placed last must replace
   BTA_3DS_CLB_RX_TIMEOUT_EVT here. */
#define BTA_3DS_NUM_EVT (BTA_3DS_CLB_RX_TIMEOUT_EVT - BTA_3DS_API_ENABLE_EVT + 1)

/* The values are the columns of bta_3ds_st_tbl. BTA_3DS_RX_ST must stay the highest, since the
   range checks compare against it. */
enum { BTA_3DS_INIT_ST, BTA_3DS_IDLE_ST, BTA_3DS_TX_ST, BTA_3DS_RX_ST };
typedef UINT8 tBTA_3DS_STATE;

/* The header comes first so that the message can travel as a plain BT_HDR pointer and be cast
   back. */
typedef struct {
  BT_HDR hdr;
  tBTA_3DS_CBACK *p_cback;
} tBTA_3DS_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_3DS_API_RX_START;

/* What an action receives: a posted message, or the stack's broadcast event record. */
typedef union {
  BT_HDR hdr;
  tBTA_3DS_API_ENABLE api_enable;
  tBTA_3DS_API_RX_START api_rx_start;
  /* This member carries no message header, so an action must choose the member by its event
     argument and not by hdr.event. */
  tBTM_CLB_EVENT_DATA clb;
} tBTA_3DS_DATA;

typedef struct {
  tBTA_3DS_STATE state;
  tBTA_3DS_CBACK *p_cback;
  tBTM_CLB_HANDLE tx_clb_handle;
  tBTM_CLB_HANDLE rx_clb_handle;
  UINT32 sdp_record_3dd;
} tBTA_3DS_CB;

extern tBTA_3DS_CB bta_3ds_cb;

BOOLEAN bta_3ds_hdl_event(BT_HDR *p_msg);
void bta_3ds_sm_execute(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_btm_clb_cback(tBTM_CLB_EVENT event, tBTM_CLB_EVENT_DATA *p_data);
const char *bta_3ds_int_evt_code(UINT16 event);
const char *bta_3ds_state_code(tBTA_3DS_STATE state);
const char *bta_3ds_btm_clb_evt_code(tBTM_CLB_EVENT event);

/* Actions, in table order. */
void bta_3ds_api_enable_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_api_disable_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_api_tx_start_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_api_tx_data_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_api_rx_start_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_api_stop_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_api_reject_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_clb_register_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_clb_deregister_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_clb_tx_start_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_clb_tx_stop_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_clb_rx_start_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_clb_rx_stop_act(UINT16 event, tBTA_3DS_DATA *p_data);
void bta_3ds_clb_rx_timeout_act(UINT16 event, tBTA_3DS_DATA *p_data);

#endif /* BTA_3DS_INT_H */
