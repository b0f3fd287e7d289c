/* The standalone remote-control service inside: control block, peer blocks, messages. */
#ifndef BTA_RC_INT_H
#define BTA_RC_INT_H

#include "bta/ar/bta_ar_rc.h"
#include "bta/rc/bta_rc_api.h"
#include "bta/sys/bta_sdp_search.h"
#include "stack/sdp/sdp_api.h"

enum {
  BTA_RC_API_ENABLE_EVT = BTA_ID_RC << 8,
  BTA_RC_API_DISABLE_EVT,
  BTA_RC_API_OPEN_ACP_EVT,
  BTA_RC_API_CLOSE_ACP_EVT,
  BTA_RC_API_CONNECT_EVT,
  BTA_RC_API_DISCONNECT_EVT,
  BTA_RC_API_SEND_EVT,
  BTA_RC_AVRC_CONNECTED_EVT,
  BTA_RC_AVRC_DISCONNECTED_EVT,
  BTA_RC_AVRC_BROWSE_CONNECTED_EVT,
  BTA_RC_AVRC_BROWSE_DISCONNECTED_EVT,
  BTA_RC_AVRC_DATA_EVT,
};
#define BTA_RC_LAST_EVT BTA_RC_AVRC_DATA_EVT

/* Peer states. */
#define BTA_RC_ST_UNUSED 0
#define BTA_RC_ST_LISTENING 1
#define BTA_RC_ST_CONNECTING 2
#define BTA_RC_ST_CONNECTED 3

/* Module flags. */
#define BTA_RC_FLAG_DISABLING 0x01
#define BTA_RC_FLAG_SDP 0x02

#define BTA_RC_DISC_BUF_SIZE 2000
/* Bit 0x100 of a send's layer_specific: a command. */
#define BTA_RC_SEND_CMD 0x100

typedef struct {
  UINT32 company_id;
  UINT16 mtu;
  UINT16 br_mtu;
  UINT8 num_co_ids;
  const UINT32 *p_meta_co_ids;
  UINT8 num_evt_ids;
  const UINT8 *p_meta_evt_ids;
  const char *ct_service_name;
  const char *ct_provider_name;
  UINT16 ct_categories;
  const char *tg_service_name;
  const char *tg_provider_name;
  UINT16 tg_categories;
} tBTA_RC_CFG;

extern const tBTA_RC_CFG bta_rc_cfg;
extern const tBTA_RC_CFG *p_bta_rc_cfg;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_RC_FEAT role;
  tBTA_RC_FEAT peer_features;
  UINT8 avrc_handle;
  UINT8 state;
  tBTA_RC_IS_OPEN_TYPE open_type;
  BOOLEAN sdp_done;
  BOOLEAN delay_report_browse;
  tBTA_RC_PEER_FEAT peer_feat;
  UINT8 cac_bi_hdl;
  BOOLEAN is_cac_open; /* a cover-art connection is open (or closing) on the block's handle */
  BOOLEAN cac_closing; /* its close is asked for */
  BOOLEAN sdp_wait;    /* the peer's search waits for the one that runs */
  BOOLEAN acp_close;   /* the acceptor closes once its peer has gone */
} tBTA_RC_PEER_CB;

typedef struct {
  BOOLEAN is_enabled;
  tBTA_RC_CBACK *p_cback;
  UINT32 sdp_ct_handle;
  UINT32 sdp_tg_handle;
  BD_ADDR sdp_bda;
  UINT8 flags;
  tBTA_RC_FEAT features;
  UINT16 psm;
  tBTA_RC_CAC_CBACK *p_cac_cback;
  BOOLEAN cac_enabled; /* the cover-art client's registrations are wanted */
  UINT8 cac_reg_owed;  /* its registrations posted and not yet answered */
  UINT8 cac_reg_stale; /* the first of those, made for an enable since refused or disabled */
  tBTA_RC_PEER_CB peer_cb[BTA_RC_NUM_PEERS];
  tBTA_SDP_SEARCH search; /* the search of the peer sdp_bda names */
} tBTA_RC_CB;

extern tBTA_RC_CB bta_rc_cb;

/* Closes the cover-art connection of a peer block when one is open (bta_rc_cac.cc). */
void bta_rc_cac_close_peer(UINT8 index);
/* Starts the search that waits, if any, once the last one has ended (bta_rc_main.cc). */
void bta_rc_start_waiting_sdp(void);

/* ---- messages ---- */
typedef struct {
  BT_HDR hdr;
  tBTA_SEC sec_mask;
  tBTA_RC_FEAT features;
  tBTA_RC_CBACK *p_cback;
} tBTA_RC_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  tBTA_RC_FEAT role;
} tBTA_RC_API_OPEN_ACP;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_RC_FEAT role;
} tBTA_RC_API_CONNECT;

/* Pass-through and vendor data follow the record. */
typedef struct {
  BT_HDR hdr;
  UINT32 company_id;
  UINT32 code;
  UINT32 extra;
  tBTA_RC_MSG_TYPE msg_type;
  UINT8 rc_handle;
  UINT8 label;
  UINT8 page;
  UINT8 subunit_type[4];
  BT_HDR *p_metadata;
} tBTA_RC_API_SEND;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 avrc_handle;
  UINT16 result;
} tBTA_RC_CONN_CHG;

/* A received AVRCP message (bta_ar_rc.h). */
typedef tBTA_AR_RC_MSG tBTA_RC_AVRC_DATA;

/* The AVRCP events kept in order while no buffer carries them; an enable forgets them. */
extern tBTA_SYS_KEPT bta_rc_kept;

typedef union {
  BT_HDR hdr;
  tBTA_RC_API_ENABLE api_enable;
  tBTA_RC_API_OPEN_ACP api_open_acp;
  tBTA_RC_API_CONNECT api_connect;
  tBTA_RC_API_SEND api_send;
  tBTA_RC_CONN_CHG conn_chg;
  tBTA_RC_AVRC_DATA avrc_data;
} tBTA_RC_DATA;

BOOLEAN bta_rc_hdl_event(BT_HDR *p_msg);
void bta_rc_api_enable(tBTA_RC_DATA *p_data);
void bta_rc_api_disable(tBTA_RC_DATA *p_data);
void bta_rc_api_open_acp(tBTA_RC_DATA *p_data);
void bta_rc_api_close_acp(tBTA_RC_DATA *p_data);
void bta_rc_api_connect(tBTA_RC_DATA *p_data);
void bta_rc_api_disconnect(tBTA_RC_DATA *p_data);
void bta_rc_api_send(tBTA_RC_DATA *p_data);
void bta_rc_connected(tBTA_RC_DATA *p_data);
void bta_rc_disconnected(tBTA_RC_DATA *p_data);
void bta_rc_browse_connected(tBTA_RC_DATA *p_data);
void bta_rc_browse_disconnected(tBTA_RC_DATA *p_data);
void bta_rc_data(tBTA_RC_DATA *p_data);

/* The AVRCP callbacks and the search. */
void bta_rc_avrc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr);
void bta_rc_avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *p_msg);
BOOLEAN bta_rc_start_sdp(UINT8 index);
void bta_rc_sdp_cback(UINT16 status);
void bta_rc_search_cback(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 user);

/* The local answer to a metadata command, given the company and event lists: TRUE when
 * `p_rsp` and `*p_ctype` hold it, FALSE when the application must answer. */
/* A received message's vendor or pass-through data and its length (0: none), and the message
 * pointed at a copy of it: for the callbacks that post a message with its data behind it. */
BOOLEAN bta_rc_proc_meta_cmd(tAVRC_RESPONSE *p_rsp, tAVRC_MSG_VENDOR *p_vendor, UINT8 *p_ctype,
                             UINT8 num_co_ids, const UINT32 *p_co_ids, UINT8 num_evt_ids,
                             const UINT8 *p_evt_ids);

#endif /* BTA_RC_INT_H */
