/* SIM access server internals: the module's messages and control block. */
#ifndef BTA_SC_INT_H
#define BTA_SC_INT_H

#include "bta/sc/bta_sc_api.h"
#include "stack/sap/sap_api.h"

/* Defines the messages that bta_sc_hdl_event tells apart by event number, starting at 16 << 8 =
   0x1000, and the state they act on. The handler casts the BT_HDR to the matching struct, so hdr
   must stay the first member. APDU and ATR answers have no struct: they travel in a SIM Access
   buffer with the result in layer_specific. */
enum {
  BTA_SC_API_ENABLE = (BTA_ID_SC << 8),
  BTA_SC_API_DISABLE,
  BTA_SC_API_CLOSE,
  BTA_SC_API_CARDSTATUS,
  BTA_SC_API_READERSTATUS,
  BTA_SC_SAP_CBACK_EVT,
  BTA_SC_CI_APDU_EVT,
  BTA_SC_CI_ATR_EVT,
  BTA_SC_CI_SIM_ON_EVT,
  BTA_SC_CI_SIM_OFF_EVT,
  BTA_SC_CI_SIM_RESET_EVT,
  BTA_SC_MAX_EVT
};

typedef struct {
  BT_HDR hdr;
  tBTA_SEC sec_mask;
  char service_name[BTA_SC_SERVICE_NAME_LEN]; /* ends within its field */
  UINT8 reader_id;
  UINT16 reader_flags;
  UINT16 msg_size_min;
  UINT16 msg_size_max;
  tBTA_SC_CBACK *p_cback;
} tBTA_SC_API_ENABLE;

/* bta_sc_post_byte also allocates this struct for card and reader status, so the three layouts
   must stay alike. */
typedef struct {
  BT_HDR hdr;
  UINT8 type;
} tBTA_SC_API_CLOSE;

typedef struct {
  BT_HDR hdr;
  UINT8 status;
} tBTA_SC_API_CARDSTATUS;

typedef struct {
  BT_HDR hdr;
  UINT8 status;
} tBTA_SC_API_READERSTATUS;

typedef struct {
  BT_HDR hdr;
  /* APDU owned by this message, NULL for other events. */
  BT_HDR *p_req;
  UINT16 msg_size;
  BD_ADDR bd_addr;
  tSAP_EVT sap_event;
  BOOLEAN is_apdu7816;
} tBTA_SC_SAP_CBACK;

typedef struct {
  BT_HDR hdr;
  UINT8 result;
} tBTA_SC_CI_SIM_CTRL;

/* layer_specific of a CI_APDU message: the result, and this bit for a 7816 APDU. */
#define BTA_SC_CI_APDU_7816 0x100

typedef struct {
  tBTA_SC_CBACK *p_cback;
  /* The APDU the card is working on. */
  BT_HDR *p_apdu_req;
  UINT32 sdp_handle;
  UINT32 reader_flags;
  UINT16 msg_size_min;
  UINT16 msg_size_max;
  UINT16 msg_size_client;
  BD_ADDR peer_bdaddr;
  BOOLEAN enabled;
  /* TRUE while a connect request waits for the card's reset. */
  BOOLEAN connecting;
  tBTA_SC_CARD_STATUS card_status;
  tBTA_SC_READER_STATUS reader_status;
  UINT8 scn;
  UINT8 reader_id;
} tBTA_SC_CB;

extern tBTA_SC_CB bta_sc_cb;

BOOLEAN bta_sc_hdl_event(BT_HDR *p_msg);
void bta_sc_sap_cback(tSAP_EVT event, tSAP_EVT_DATA *p_data);

#endif /* BTA_SC_INT_H */
