/* HID device service internals: events, messages, the control block and configuration. */
#ifndef BTA_HD_INT_H
#define BTA_HD_INT_H

#include "bta/hd/bta_hd_api.h"
#include "include/bt_trace.h"
#include "stack/hid/hidd_api.h"

/* Numbers the module's events, shapes its messages and declares the control block that the
   requests, the state machine and the actions share. An event holds the module number in its high
   byte and an index in its low byte: with module 19, BTA_HD_API_INPUT_EVT is 0x1303. The message
   types begin with a BT_HDR, so tBTA_HD_DATA can be read through `hdr.event` before the real type
   is known. */
#define BTA_HD_EVT(n) (UINT16)((BTA_ID_HD << 8) | (n))
enum {
  BTA_HD_API_OPEN_EVT = BTA_HD_EVT(0),
  BTA_HD_API_CLOSE_EVT,
  BTA_HD_API_DISABLE_EVT,
  BTA_HD_API_INPUT_EVT,
  BTA_HD_CBACK_EVT,
  BTA_HD_CONNECTED_EVT,
  BTA_HD_DISCONNECTED_EVT,
  BTA_HD_API_ENABLE_EVT,
};
/* Events 0 to 6 index the state tables. The enable event has index 7 and stays outside them, so a
   new table event goes before it and needs an entry in both tables. */
#define BTA_HD_NUM_SM_EVTS 7

/* Idle must stay 0: bta_hd_enable() clears the control block and relies on that to leave the
   module idle. */
#define BTA_HD_IDLE_ST 0
#define BTA_HD_LISTEN_ST 1
#define BTA_HD_OPEN_ST 2

/* Bit of `proto`: set by the host before the connection was reported open. */
#define BTA_HD_PROTO_SET_EARLY 0x80
#define BTA_HD_SSR_DECIDE_MS 6000
#define BTA_HD_SEC_NAME "BT HID Combo Mouse/Keyboard"

typedef struct {
  BT_HDR hdr;
  char service_name[32];
  tBTA_HD_CBACK *p_cback;
  BD_ADDR bd_addr;
  tBTA_SEC sec_mask;
  UINT8 app_id;
} tBTA_HD_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  tBTA_SEC sec_mask;
} tBTA_HD_API_OPEN;

/* One input request: keyboard and mouse fields, or `len` bytes behind the message (the
 * special-key sequence or the consumer report). */
typedef struct {
  BT_HDR hdr;
  UINT8 rid;
  /* For a mouse request this holds the x movement and `keyCode2` the y movement. */
  UINT8 keyCode;
  UINT8 keyCode2;
  UINT8 wheel;
  /* Mouse button bits, or the modifier byte of a regular key. */
  UINT8 buttons;
  BOOLEAN release;
  UINT8 len;
} tBTA_HD_API_INPUT;

typedef struct {
  BT_HDR hdr;
  UINT8 event;
  UINT32 data;
  tHID_DEV_CBACK_DATA *pdata; /* points at `copy` */
  tHID_DEV_CBACK_DATA copy;
} tBTA_HD_CBACK_DATA;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_HD_CONN_EVT;

typedef union {
  BT_HDR hdr;
  tBTA_HD_API_ENABLE api_enable;
  tBTA_HD_API_OPEN api_open;
  tBTA_HD_API_INPUT api_input;
  tBTA_HD_CBACK_DATA cback_data;
  tBTA_HD_CONN_EVT conn;
} tBTA_HD_DATA;

typedef struct {
  BD_ADDR peer_addr;
  UINT32 sdp_handle;
  tBTA_HD_CBACK *p_cback;
  BUFFER_Q out_q;
  tBTA_SEC sec_mask;
  UINT8 state;
  UINT8 proto;
  UINT8 app_id;
  BOOLEAN use_ssr;
  TIMER_LIST_ENT timer;
} tBTA_HD_CB;

extern tBTA_HD_CB bta_hd_cb;

typedef struct {
  tHID_DEV_QOS_INFO qos;
  tHID_DEV_SDP_INFO sdp_info;
  BOOLEAN use_qos;
} tBTA_HD_CFG;

extern const tBTA_HD_CFG *p_bta_hd_cfg;
extern const UINT8 bta_hd_cfg_report[];
extern const UINT16 bta_hd_cfg_report_len;

BOOLEAN bta_hd_hdl_event(BT_HDR *p_msg);
void bta_hd_sm_execute(tBTA_HD_CB *p_cb, UINT16 event, tBTA_HD_DATA *p_data);

void bta_hd_init_con_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
void bta_hd_close_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
void bta_hd_disable_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
void bta_hd_open_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
void bta_hd_opn_cb_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
void bta_hd_input_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
void bta_hd_discntd_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
void bta_hd_discnt_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
void bta_hd_listen_cb_act(tBTA_HD_CB *p_cb, tBTA_HD_DATA *p_data);
/* Takes no control block because it runs outside the state machine and rebuilds that block itself. */
void bta_hd_enable(tBTA_HD_DATA *p_data);
void bta_hd_hidd_cback(UINT8 event, UINT32 data, tHID_DEV_CBACK_DATA *pdata);

#endif /* BTA_HD_INT_H */
