/* Data gateway: the event dispatcher, the per-block state machine, block look-ups and the
 * RFCOMM and SDP callbacks. */
#include <string.h>

#include "bta/dg/bta_dg_int.h"
#include "bta/sys/bta_sdp_search.h"
#include "gki/gki.h"
#include "stack/rfcomm/port_api.h"

tBTA_DG_CB bta_dg_cb;

const UINT16 bta_dg_uuid[BTA_DG_NUM_SERVICES] = {0x1101, 0x1103, 0x1111, 0x1102};
const UINT8 bta_dg_sec_id[BTA_DG_NUM_SERVICES] = {1, 3, 9, 1};

/* ---- the state machine ---- */
enum {
  A_DEL_RECORD,
  A_SHUTDOWN,
  A_CLOSE,
  A_SET_DEALLOC,
  A_RX_PATH,
  A_TX_PATH,
  A_FC_STATE,
  A_WRITEBUF,
  A_CONTROL,
  A_RFC_CONTROL,
  A_RFC_OPEN,
  A_RFC_CLOSE,
  A_DEALLOC,
  A_DISC_RESULT,
  A_DO_DISC,
  A_OPEN,
  A_FREE_DB,
  A_SETUP_SERVER,
  A_NONE
};

typedef void (*tBTA_DG_ACTION)(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
static const tBTA_DG_ACTION bta_dg_action[A_NONE] = {
    bta_dg_del_record, bta_dg_shutdown,   bta_dg_close,       bta_dg_set_dealloc,
    bta_dg_rx_path,    bta_dg_tx_path,    bta_dg_fc_state,    bta_dg_writebuf,
    bta_dg_control,    bta_dg_rfc_control, bta_dg_rfc_open,   bta_dg_rfc_close,
    bta_dg_dealloc,    bta_dg_disc_result, bta_dg_do_disc,    bta_dg_open,
    bta_dg_free_db,    bta_dg_setup_server};

#define BTA_DG_NUM_SM_EVTS 18 /* events 0 to 17 index the tables */
typedef struct {
  UINT8 a1, a2, next;
} tBTA_DG_ROW;
#define KEEP(st) \
  { A_NONE, A_NONE, st }

/* One row per event, in event order. */
static const tBTA_DG_ROW bta_dg_st_init[BTA_DG_NUM_SM_EVTS] = {
    KEEP(BTA_DG_INIT_ST),                                 /* API_CLOSE */
    {A_SHUTDOWN, A_DEALLOC, BTA_DG_INIT_ST},              /* API_SHUTDOWN */
    {A_SETUP_SERVER, A_NONE, BTA_DG_INIT_ST},             /* API_LISTEN */
    {A_DO_DISC, A_NONE, BTA_DG_OPENING_ST},               /* API_OPEN */
    KEEP(BTA_DG_INIT_ST),                                 /* CI_TX_READY */
    KEEP(BTA_DG_INIT_ST),                                 /* CI_RX_READY */
    KEEP(BTA_DG_INIT_ST),                                 /* CI_TX_FLOW */
    {A_WRITEBUF, A_NONE, BTA_DG_INIT_ST},                 /* CI_RX_WRITEBUF */
    KEEP(BTA_DG_INIT_ST),                                 /* CI_CONTROL */
    {A_RFC_OPEN, A_NONE, BTA_DG_OPEN_ST},                 /* RFC_OPEN */
    KEEP(BTA_DG_INIT_ST),                                 /* RFC_CLOSE */
    KEEP(BTA_DG_INIT_ST),                                 /* RFC_TX_READY */
    KEEP(BTA_DG_INIT_ST),                                 /* RFC_RX_READY */
    KEEP(BTA_DG_INIT_ST),                                 /* RFC_FC */
    {A_RFC_CONTROL, A_NONE, BTA_DG_INIT_ST},              /* RFC_CONTROL */
    KEEP(BTA_DG_INIT_ST),                                 /* DISC_RESULT */
    KEEP(BTA_DG_INIT_ST),                                 /* DISC_OK */
    KEEP(BTA_DG_INIT_ST)};                                /* DISC_FAIL */

static const tBTA_DG_ROW bta_dg_st_opening[BTA_DG_NUM_SM_EVTS] = {
    {A_CLOSE, A_NONE, BTA_DG_CLOSING_ST},                 /* API_CLOSE */
    KEEP(BTA_DG_OPENING_ST),                              /* API_SHUTDOWN */
    KEEP(BTA_DG_OPENING_ST),                              /* API_LISTEN */
    KEEP(BTA_DG_OPENING_ST),                              /* API_OPEN */
    KEEP(BTA_DG_OPENING_ST),                              /* CI_TX_READY */
    KEEP(BTA_DG_OPENING_ST),                              /* CI_RX_READY */
    KEEP(BTA_DG_OPENING_ST),                              /* CI_TX_FLOW */
    {A_WRITEBUF, A_NONE, BTA_DG_OPENING_ST},              /* CI_RX_WRITEBUF */
    KEEP(BTA_DG_OPENING_ST),                              /* CI_CONTROL */
    {A_RFC_OPEN, A_NONE, BTA_DG_OPEN_ST},                 /* RFC_OPEN */
    {A_RFC_CLOSE, A_NONE, BTA_DG_INIT_ST},                /* RFC_CLOSE */
    KEEP(BTA_DG_OPENING_ST),                              /* RFC_TX_READY */
    KEEP(BTA_DG_OPENING_ST),                              /* RFC_RX_READY */
    KEEP(BTA_DG_OPENING_ST),                              /* RFC_FC */
    {A_RFC_CONTROL, A_NONE, BTA_DG_OPENING_ST},           /* RFC_CONTROL */
    {A_DISC_RESULT, A_NONE, BTA_DG_OPENING_ST},           /* DISC_RESULT */
    {A_FREE_DB, A_OPEN, BTA_DG_OPENING_ST},               /* DISC_OK */
    {A_FREE_DB, A_RFC_CLOSE, BTA_DG_INIT_ST}};            /* DISC_FAIL */

static const tBTA_DG_ROW bta_dg_st_open[BTA_DG_NUM_SM_EVTS] = {
    {A_CLOSE, A_NONE, BTA_DG_CLOSING_ST},                 /* API_CLOSE */
    {A_SHUTDOWN, A_NONE, BTA_DG_CLOSING_ST},              /* API_SHUTDOWN */
    KEEP(BTA_DG_OPEN_ST),                                 /* API_LISTEN */
    KEEP(BTA_DG_OPEN_ST),                                 /* API_OPEN */
    {A_TX_PATH, A_NONE, BTA_DG_OPEN_ST},                  /* CI_TX_READY */
    {A_RX_PATH, A_NONE, BTA_DG_OPEN_ST},                  /* CI_RX_READY */
    {A_FC_STATE, A_TX_PATH, BTA_DG_OPEN_ST},              /* CI_TX_FLOW */
    {A_WRITEBUF, A_NONE, BTA_DG_OPEN_ST},                 /* CI_RX_WRITEBUF */
    {A_CONTROL, A_NONE, BTA_DG_OPEN_ST},                  /* CI_CONTROL */
    KEEP(BTA_DG_OPEN_ST),                                 /* RFC_OPEN */
    {A_RFC_CLOSE, A_NONE, BTA_DG_INIT_ST},                /* RFC_CLOSE */
    {A_RX_PATH, A_NONE, BTA_DG_OPEN_ST},                  /* RFC_TX_READY */
    {A_TX_PATH, A_NONE, BTA_DG_OPEN_ST},                  /* RFC_RX_READY */
    {A_RX_PATH, A_NONE, BTA_DG_OPEN_ST},                  /* RFC_FC */
    {A_RFC_CONTROL, A_NONE, BTA_DG_OPEN_ST},              /* RFC_CONTROL */
    KEEP(BTA_DG_OPEN_ST),                                 /* DISC_RESULT */
    KEEP(BTA_DG_OPEN_ST),                                 /* DISC_OK */
    KEEP(BTA_DG_OPEN_ST)};                                /* DISC_FAIL */

static const tBTA_DG_ROW bta_dg_st_closing[BTA_DG_NUM_SM_EVTS] = {
    KEEP(BTA_DG_CLOSING_ST),                              /* API_CLOSE */
    {A_DEL_RECORD, A_SET_DEALLOC, BTA_DG_CLOSING_ST},     /* API_SHUTDOWN */
    KEEP(BTA_DG_CLOSING_ST),                              /* API_LISTEN */
    KEEP(BTA_DG_CLOSING_ST),                              /* API_OPEN */
    {A_TX_PATH, A_NONE, BTA_DG_CLOSING_ST},               /* CI_TX_READY */
    KEEP(BTA_DG_CLOSING_ST),                              /* CI_RX_READY */
    {A_FC_STATE, A_TX_PATH, BTA_DG_CLOSING_ST},           /* CI_TX_FLOW */
    {A_WRITEBUF, A_NONE, BTA_DG_CLOSING_ST},              /* CI_RX_WRITEBUF */
    {A_CONTROL, A_NONE, BTA_DG_CLOSING_ST},               /* CI_CONTROL */
    {A_CLOSE, A_NONE, BTA_DG_CLOSING_ST},                 /* RFC_OPEN */
    {A_RFC_CLOSE, A_NONE, BTA_DG_INIT_ST},                /* RFC_CLOSE */
    {A_RX_PATH, A_NONE, BTA_DG_CLOSING_ST},               /* RFC_TX_READY */
    {A_TX_PATH, A_NONE, BTA_DG_CLOSING_ST},               /* RFC_RX_READY */
    {A_RX_PATH, A_NONE, BTA_DG_CLOSING_ST},               /* RFC_FC */
    {A_RFC_CONTROL, A_NONE, BTA_DG_CLOSING_ST},           /* RFC_CONTROL */
    {A_FREE_DB, A_RFC_CLOSE, BTA_DG_INIT_ST},             /* DISC_RESULT */
    KEEP(BTA_DG_CLOSING_ST),                              /* DISC_OK */
    KEEP(BTA_DG_CLOSING_ST)};                             /* DISC_FAIL */

static const tBTA_DG_ROW *const bta_dg_st_tbl[] = {bta_dg_st_init, bta_dg_st_opening,
                                                   bta_dg_st_open, bta_dg_st_closing};

void bta_dg_sm_execute(tBTA_DG_SCB *p_scb, UINT16 event, tBTA_DG_DATA *p_data) {
  UINT8 evt = (UINT8)(event & 0x00FF);
  if (evt >= BTA_DG_NUM_SM_EVTS || p_scb->state > BTA_DG_CLOSING_ST)
    return;
  const tBTA_DG_ROW &row = bta_dg_st_tbl[p_scb->state][evt];
  APPL_TRACE_EVENT("DG scb %d event 0x%04x state %d -> %d", bta_dg_scb_to_idx(p_scb), event,
                   p_scb->state, row.next);
  p_scb->state = row.next;
  if (row.a1 != A_NONE)
    bta_dg_action[row.a1](p_scb, p_data);
  /* The first action may have freed the block (a shutdown while idle). */
  if (row.a2 != A_NONE && p_scb->in_use)
    bta_dg_action[row.a2](p_scb, p_data);
}

/* ---- look-ups ---- */

tBTA_DG_SCB *bta_dg_scb_by_idx(UINT16 idx) {
  if (idx == 0 || idx > BTA_DG_NUM_CONN) {
    APPL_TRACE_WARNING("scb idx %d out of range", idx);
    return NULL;
  }
  tBTA_DG_SCB *p_scb = &bta_dg_cb.scb[idx - 1];
  if (!p_scb->in_use) {
    APPL_TRACE_WARNING("scb idx %d not allocated", idx);
    return NULL;
  }
  return p_scb;
}

tBTA_DG_SCB *bta_dg_scb_by_handle(UINT16 port_handle) {
  if (port_handle != 0 && port_handle <= MAX_RFC_PORTS) {
    UINT8 idx = bta_dg_cb.hdl_to_scb[port_handle];
    if (idx != 0 && bta_dg_cb.scb[idx - 1].in_use)
      return &bta_dg_cb.scb[idx - 1];
  }
  APPL_TRACE_WARNING("No scb for port handle %d", port_handle);
  return NULL;
}

/* The link a data buffer from the application names: in the room in front of its data
 * (bta_dg_ci_rx_writebuf). */
static UINT32 bta_dg_buf_link(const BT_HDR *p_buf) {
  UINT32 link;
  memcpy(&link, (const UINT8 *)(p_buf + 1) + p_buf->offset - sizeof(UINT32), sizeof(UINT32));
  return link;
}

tBTA_DG_SCB *bta_dg_scb_by_link(UINT32 link) {
  tBTA_DG_SCB *p_scb = link != 0 ? bta_dg_scb_by_handle(bta_sys_link_lower(link)) : NULL;
  if (p_scb != NULL && p_scb->link == link)
    return p_scb;
  APPL_TRACE_WARNING("No open connection with link 0x%08x", link);
  return NULL;
}

UINT16 bta_dg_link_port(UINT32 link) {
  tBTA_DG_SCB *p_scb = bta_dg_scb_by_link(link);
  return p_scb != NULL ? p_scb->port_handle : 0;
}

void bta_dg_set_link(tBTA_DG_SCB *p_scb, UINT32 link) {
  GKI_disable();
  p_scb->link = link;
  GKI_enable();
  /* What was owed to the last link is asked for no other. */
  p_scb->owed = 0;
}

/* Under the lock the block's link is set under, so that the link cannot end between the look-up
 * and the read. */
int bta_dg_link_read(UINT32 link, BT_HDR **pp_buf) {
  *pp_buf = NULL;
  int rc = PORT_ERR_NOT_OPEN;
  GKI_disable();
  for (const tBTA_DG_SCB &scb : bta_dg_cb.scb) {
    if (link != 0 && scb.link == link) {
      rc = PORT_Read(scb.port_handle, pp_buf);
      break;
    }
  }
  GKI_enable();
  return rc;
}

UINT16 bta_dg_scb_to_idx(tBTA_DG_SCB *p_scb) {
  return (UINT16)(p_scb - bta_dg_cb.scb + 1);
}

tBTA_DG_SCB *bta_dg_server_match(tBTA_DG_SCB *p_srv, BOOLEAN incl_name) {
  for (int i = 0; i < BTA_DG_NUM_CONN; i++) {
    tBTA_DG_SCB *p = &bta_dg_cb.scb[i];
    if (p == p_srv || !p->in_use || !p->is_server || p->service_id != p_srv->service_id)
      continue;
    if (incl_name && strncmp(p->name, p_srv->name, BTA_DG_SERVICE_NAME_LEN) != 0)
      continue;
    return p;
  }
  return NULL;
}

void bta_dg_scb_dealloc(tBTA_DG_SCB *p_scb) {
  if (p_scb->port_handle != 0 && p_scb->port_handle <= MAX_RFC_PORTS)
    bta_dg_cb.hdl_to_scb[p_scb->port_handle] = 0;
  /* A search still running keeps its database until it ends, and its end reaches nobody. */
  bta_sdp_search_release(&p_scb->disc);
  memset(p_scb, 0, sizeof(*p_scb));
}

void bta_dg_report(tBTA_DG_CBACK *p_cback, tBTA_DG_EVT event, UINT16 handle, UINT8 app_id) {
  if (p_cback == NULL)
    return;
  tBTA_DG d;
  memset(&d, 0, sizeof(d));
  d.listen.handle = handle;
  d.listen.app_id = app_id;
  p_cback(event, &d);
}

/* A new registration. The last one's clients whose close is not reported yet (their port's
 * close, or their search's end, still to come after its disable) keep their blocks, ports and
 * searches until it is, and their close reaches the registration that asked for them; every
 * other block starts afresh. */
static void bta_dg_api_enable(tBTA_DG_CBACK *p_cback) {
  memset(bta_dg_cb.hdl_to_scb, 0, sizeof(bta_dg_cb.hdl_to_scb));
  for (tBTA_DG_SCB &scb : bta_dg_cb.scb) {
    if (!scb.in_use) {
      memset(&scb, 0, sizeof(scb));
      continue;
    }
    APPL_TRACE_DEBUG("DG enable: block %d still closes", bta_dg_scb_to_idx(&scb));
    if (scb.port_handle != 0 && scb.port_handle <= MAX_RFC_PORTS)
      bta_dg_cb.hdl_to_scb[scb.port_handle] = (UINT8)bta_dg_scb_to_idx(&scb);
  }
  /* The link serial is kept too: a call-in of the last session still on its way names none of
   * the next's links. */
  bta_dg_cb.p_cback = p_cback;
  if (p_cback != NULL)
    p_cback(BTA_DG_ENABLE_EVT, NULL);
}

/* ---- dispatch ---- */

static void bta_dg_api_disable(void) {
  for (int i = 0; i < BTA_DG_NUM_CONN; i++) {
    tBTA_DG_SCB *p_scb = &bta_dg_cb.scb[i];
    if (!p_scb->in_use)
      continue;
    if (p_scb->is_server) {
      bta_dg_sm_execute(p_scb, BTA_DG_API_SHUTDOWN_EVT, NULL);
      if (p_scb->in_use)
        bta_dg_sm_execute(p_scb, BTA_DG_RFC_CLOSE_EVT, NULL);
    } else {
      bta_dg_sm_execute(p_scb, BTA_DG_API_CLOSE_EVT, NULL);
    }
  }
}

/* Splits a port event into its parts, in this order: flow, transmit ready, data, signals. */
static void bta_dg_rfc_port_evt(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data) {
  UINT32 code = p_data->rfc_port.code;
  if (code & PORT_EV_FLOW)
    bta_dg_sm_execute(p_scb, BTA_DG_RFC_FC_EVT, p_data);
  if (p_scb->in_use && (code & PORT_EV_TX_EMPTY))
    bta_dg_sm_execute(p_scb, BTA_DG_RFC_TX_READY_EVT, p_data);
  if (p_scb->in_use && (code & PORT_EV_RX_DATA))
    bta_dg_sm_execute(p_scb, BTA_DG_RFC_RX_READY_EVT, p_data);
  if (p_scb->in_use && (code & (PORT_EV_CTS | PORT_EV_DSR | PORT_EV_RING)))
    bta_dg_sm_execute(p_scb, BTA_DG_RFC_CONTROL_EVT, p_data);
}

BOOLEAN bta_dg_hdl_event(BT_HDR *p_msg) {
  tBTA_DG_DATA *p_data = (tBTA_DG_DATA *)p_msg;
  tBTA_DG_SCB *p_scb = NULL;
  switch (p_msg->event) {
    case BTA_DG_API_ENABLE_EVT:
      btu_register_settle(bta_dg_settle);
      bta_dg_api_enable(p_data->api_enable.p_cback);
      return TRUE;
    case BTA_DG_API_DISABLE_EVT:
      bta_dg_api_disable();
      return TRUE;
    case BTA_DG_API_LISTEN_EVT:
    case BTA_DG_API_OPEN_EVT:
      for (int i = 0; i < BTA_DG_NUM_CONN && p_scb == NULL; i++)
        if (!bta_dg_cb.scb[i].in_use)
          p_scb = &bta_dg_cb.scb[i];
      if (p_scb == NULL) {
        APPL_TRACE_WARNING("Out of scbs");
        /* The requester is told: a listen with no handle, an open with a close. */
        UINT8 app_id = p_msg->event == BTA_DG_API_LISTEN_EVT ? p_data->api_listen.app_id
                                                             : p_data->api_open.app_id;
        bta_dg_report(bta_dg_cb.p_cback,
                      p_msg->event == BTA_DG_API_LISTEN_EVT ? BTA_DG_LISTEN_EVT : BTA_DG_CLOSE_EVT,
                      0, app_id);
        return TRUE;
      }
      memset(p_scb, 0, sizeof(*p_scb));
      p_scb->in_use = TRUE;
      p_scb->p_cback = bta_dg_cb.p_cback;
      break;
    case BTA_DG_API_CLOSE_EVT:
    case BTA_DG_API_SHUTDOWN_EVT:
      p_scb = bta_dg_scb_by_idx(p_msg->layer_specific);
      break;
    case BTA_DG_DISC_RESULT_EVT:
      /* The end of a search the block let go (its block given up, the service disabled and
       * enabled again) reaches nobody, not the search the block runs now. */
      p_scb = bta_dg_scb_by_idx(p_msg->layer_specific);
      if (p_scb != NULL && !bta_sdp_search_is_current(&p_scb->disc, p_data->disc_result.search_id))
        p_scb = NULL;
      break;
    case BTA_DG_CI_RX_WRITEBUF_EVT:
      p_scb = bta_dg_scb_by_link(bta_dg_buf_link(p_msg));
      if (p_scb != NULL)
        bta_dg_sm_execute(p_scb, p_msg->event, p_data);
      else
        GKI_freebuf(p_msg);
      return FALSE; /* the buffer is the data: not freed here */
    case BTA_DG_CI_TX_READY_EVT:
    case BTA_DG_CI_RX_READY_EVT:
    case BTA_DG_CI_TX_FLOW_EVT:
    case BTA_DG_CI_CONTROL_EVT:
      p_scb = bta_dg_scb_by_link(bta_sys_link_of_msg(p_msg));
      break;
    case BTA_DG_RFC_OPEN_EVT: {
      /* An opening whose connection ended while it was on its way (the end runs at once) opens
       * nothing: the port is the next peer's, or listens again. */
      p_scb = bta_dg_scb_by_handle(p_msg->layer_specific);
      BD_ADDR peer;
      if (p_scb != NULL && PORT_CheckConnection(p_scb->port_handle, peer, NULL) != PORT_SUCCESS) {
        APPL_TRACE_DEBUG("DG opening of port %d that ended since", p_msg->layer_specific);
        p_scb = NULL;
      }
      break;
    }
    case BTA_DG_RFC_PORT_EVT:
      p_scb = bta_dg_scb_by_handle(p_msg->layer_specific);
      if (p_scb != NULL)
        bta_dg_rfc_port_evt(p_scb, p_data);
      return TRUE;
    default:
      p_scb = bta_dg_scb_by_handle(p_msg->layer_specific);
      break;
  }
  if (p_scb != NULL)
    bta_dg_sm_execute(p_scb, p_msg->event, p_data);
  return TRUE;
}

/* ---- RFCOMM callbacks (stack task) ---- */

/* Port events the module follows: data, transmit empty, signals, flow. */
#define BTA_DG_PORT_EV_MASK 0x30D1D

/* The block of a port handle, in use; NULL otherwise. */
static tBTA_DG_SCB *bta_dg_port_scb(UINT16 port_handle) {
  UINT8 idx =
      (port_handle != 0 && port_handle <= MAX_RFC_PORTS) ? bta_dg_cb.hdl_to_scb[port_handle] : 0;
  return (idx != 0 && bta_dg_cb.scb[idx - 1].in_use) ? &bta_dg_cb.scb[idx - 1] : NULL;
}

/* Without a buffer a port event waits in the block (and so do the later ones while any
 * waits), so that a connection's opening or its data is never lost. A port event is kept as its
 * parts, each a notice of one kind (in the order bta_dg_rfc_port_evt runs them): the flow
 * (whose state the block took already), transmit ready, data, and each modem signal with its
 * value. So a block keeps at most BTA_DG_PEND_CODES distinct notices besides its opening, within
 * what the list keeps whole, however the port mixes its events. */
static const UINT32 bta_dg_pend_parts[] = {PORT_EV_FLOW,
                                           PORT_EV_TX_EMPTY,
                                           PORT_EV_RX_DATA,
                                           PORT_EV_CTS | PORT_EV_CTS_ON,
                                           PORT_EV_DSR | PORT_EV_DSR_ON,
                                           PORT_EV_RING};
/* The notices: flow, transmit ready, data, CTS off and on, DSR off and on, ring. */
#define BTA_DG_PEND_CODES 8
static_assert(BTA_DG_PORT_EV_MASK ==
                  (PORT_EV_FLOW | PORT_EV_FLOW_ON | PORT_EV_TX_EMPTY | PORT_EV_RX_DATA |
                   PORT_EV_CTS | PORT_EV_CTS_ON | PORT_EV_DSR | PORT_EV_DSR_ON | PORT_EV_RING),
              "every event the block follows is kept as one of its parts");
static_assert(2 + BTA_DG_PEND_CODES <= BTU_PEND_MAX, "kept list size");
static void bta_dg_keep(tBTA_DG_SCB *p_scb, UINT32 code) {
  APPL_TRACE_WARNING("DG port event 0x%x kept: no buffer", code);
  if (code & BTA_DG_PEND_OPEN) {
    btu_pend_push(&p_scb->port_pend, code, BTU_PEND_OPEN, 0);
    return;
  }
  for (UINT32 part : bta_dg_pend_parts) {
    /* A signal's part is its change bit with the value the port gave it. */
    UINT32 kept = code & part;
    if ((kept & ~(PORT_EV_CTS_ON | PORT_EV_DSR_ON)) != 0)
      btu_pend_push(&p_scb->port_pend, kept, BTU_PEND_MARK, 0);
  }
}

void bta_dg_settle(void) {
  for (tBTA_DG_SCB &scb : bta_dg_cb.scb) {
    UINT32 code;
    while (scb.in_use && btu_pend_pop(&scb.port_pend, &code)) {
      tBTA_DG_DATA data;
      memset(&data, 0, sizeof(data));
      if (code & BTA_DG_PEND_OPEN) {
        data.hdr.event = BTA_DG_RFC_OPEN_EVT;
        data.hdr.layer_specific = scb.port_handle;
        bta_dg_sm_execute(&scb, BTA_DG_RFC_OPEN_EVT, &data);
        code &= ~BTA_DG_PEND_OPEN;
      }
      if (code == 0 || !scb.in_use)
        continue;
      data.hdr.event = BTA_DG_RFC_PORT_EVT;
      data.hdr.layer_specific = scb.port_handle;
      data.rfc_port.code = code;
      bta_dg_rfc_port_evt(&scb, &data);
    }
    /* The open link's call-outs that did not reach the platform: its opening first, then the
     * data paths, each run again as it is now (owed once more while it still does not reach). */
    UINT8 owed = scb.in_use && scb.link != 0 ? scb.owed : 0;
    scb.owed = 0;
    if (owed & BTA_DG_OWED_OPEN)
      bta_dg_ask(&scb, BTA_DG_OWED_OPEN);
    if (owed & BTA_DG_OWED_TX)
      bta_dg_tx_path(&scb, NULL);
    if (owed & BTA_DG_OWED_RX)
      bta_dg_rx_path(&scb, NULL);
  }
}

void bta_dg_mgmt_cback(UINT32 code, UINT16 port_handle) {
  tBTA_DG_SCB *p_scb = bta_dg_port_scb(port_handle);
  if (code == PORT_SUCCESS) {
    BT_HDR *p_buf = NULL;
    if (p_scb == NULL || !btu_pend_waiting(&p_scb->port_pend))
      p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
    if (p_buf == NULL) {
      if (p_scb != NULL)
        bta_dg_keep(p_scb, BTA_DG_PEND_OPEN);
      return;
    }
    p_buf->event = BTA_DG_RFC_OPEN_EVT;
    p_buf->layer_specific = port_handle;
    bta_sys_sendmsg(p_buf);
    return;
  }
  /* A close runs at once, so that the block is ready for the next connection; what the block
   * kept of that connection goes with it. */
  if (p_scb == NULL) {
    APPL_TRACE_WARNING("DG received RFC Close for unknown handle (%d)", port_handle);
    return;
  }
  memset(&p_scb->port_pend, 0, sizeof(p_scb->port_pend));
  bta_dg_sm_execute(p_scb, BTA_DG_RFC_CLOSE_EVT, NULL);
}

static void bta_dg_port_cback(UINT32 code, UINT16 port_handle) {
  UINT8 idx = (port_handle != 0 && port_handle <= MAX_RFC_PORTS)
                  ? bta_dg_cb.hdl_to_scb[port_handle]
                  : 0;
  if (idx != 0 && (code & PORT_EV_FLOW)) {
    tBTA_DG_SCB *p_flow = &bta_dg_cb.scb[idx - 1];
    p_flow->rfc_enable = (code & PORT_EV_FLOW_ON) ? TRUE : FALSE;
    if ((p_flow->flow_mask & 0x0F) == BTA_DG_RX_PUSH_BUF)
      bta_dg_co_rx_flow(p_flow->link, p_flow->app_id, p_flow->rfc_enable);
  }
  tBTA_DG_SCB *p_scb = bta_dg_port_scb(port_handle);
  tBTA_DG_RFC_PORT *p_buf = NULL;
  if (p_scb == NULL || !btu_pend_waiting(&p_scb->port_pend))
    p_buf = (tBTA_DG_RFC_PORT *)GKI_getbuf(sizeof(tBTA_DG_RFC_PORT));
  if (p_buf == NULL) {
    if (p_scb != NULL)
      bta_dg_keep(p_scb, code);
    return;
  }
  p_buf->hdr.event = BTA_DG_RFC_PORT_EVT;
  p_buf->hdr.layer_specific = port_handle;
  p_buf->code = code;
  bta_sys_sendmsg(p_buf);
}

static int bta_dg_data_cback(UINT16 port_handle, void *p_data, UINT16 len) {
  tBTA_DG_SCB *p_scb = bta_dg_scb_by_handle(port_handle);
  if (p_scb == NULL)
    return 0;
  bta_sys_busy(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  bta_dg_co_tx_write(p_scb->link, p_scb->app_id, (UINT8 *)p_data, len);
  bta_sys_idle(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  return 0;
}


void bta_dg_setup_port(tBTA_DG_SCB *p_scb) {
  if (p_scb->port_handle != 0 && p_scb->port_handle <= MAX_RFC_PORTS)
    bta_dg_cb.hdl_to_scb[p_scb->port_handle] = (UINT8)bta_dg_scb_to_idx(p_scb);
  p_scb->flow_mask = bta_dg_co_init(p_scb->port_handle, p_scb->app_id);
  if ((p_scb->flow_mask & 0xF0) == BTA_DG_TX_PUSH)
    PORT_SetDataCallback(p_scb->port_handle, bta_dg_data_cback);
  PORT_SetEventMask(p_scb->port_handle, BTA_DG_PORT_EV_MASK);
  PORT_SetEventCallback(p_scb->port_handle, bta_dg_port_cback);
}

/* ---- SDP search ends ---- */

void bta_dg_sdp_cback(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 user) {
  tBTA_DG_DISC_RESULT msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_DG_DISC_RESULT_EVT;
  msg.hdr.layer_specific = user;
  msg.status = status;
  msg.search_id = id;
  bta_sdp_search_post_end(&msg.hdr, sizeof(msg), user);
}
