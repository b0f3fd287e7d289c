/* The server task: starts the Bluetooth service, initialises the server modules, opens the
 * control socket and then serves its mailbox: client connections, client requests routed by
 * message id, and events forwarded from other threads routed by module id. */
#include "server/sys/zivo_task.h"

#include "gki/gki.h"
#include "gki/gki_wait.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_sv_rx_wait.h"
#include "server/tm/zivo_sv_tm.h"
#include "udrv/uipc_msg.h"
#include "udrv/uipc_sv_control.h"

#include <poll.h>
#include <string.h>

std::atomic<tZIVO_CLIENT_NB> zivo_client_table[ZIVO_CLIENT_NB_MAX];

typedef void(tZIVO_SV_REQ_HDLR)(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id,
                                UINT8 *p_buffer, UINT16 length);
typedef void(tZIVO_SV_BTA_HDLR)(UINT16 event, void *p_data, UINT16 length);
typedef void(tZIVO_SV_CO_HDLR)(UINT16 event, tZIVO_BTA_CO_MSG *p_msg);
typedef void(tZIVO_SV_UIPC_HDLR)(UINT16 event, tZIVO_UIPC_MSG *p_msg);

/* Request routing: id ranges tested in this order. */
typedef struct {
  tZIVO_MSG_ID first;
  tZIVO_MSG_ID last;
  tZIVO_SV_REQ_HDLR *p_hdlr;
} tZIVO_SV_REQ_ROUTE;

static const tZIVO_SV_REQ_ROUTE zivo_sv_req_route[] = {
    {1, 2, zivo_sv_sys_hdlr},
    {100, 103, zivo_sv_dm_hdlr},
    {200, 202, zivo_sv_disc_hdlr},
    {300, 312, zivo_sv_sec_hdlr},
    {400, 416, zivo_sv_hh_hdlr},
    {1800, 1804, zivo_sv_hd_hdlr},
    {500, 504, zivo_sv_fts_hdlr},
    {550, 564, zivo_sv_ftc_hdlr},
    {1950, 1963, zivo_sv_mce_hdlr},
    {800, 805, zivo_sv_pbs_hdlr},
    {850, 858, zivo_sv_pbc_hdlr},
    {2000, 2003, zivo_sv_sc_hdlr},
    {2050, 2058, zivo_sv_sac_hdlr},
    {600, 619, zivo_sv_av_hdlr},
    {700, 743, zivo_sv_avk_hdlr},
    {900, 903, zivo_sv_ops_client_hdlr},
    {950, 955, zivo_sv_opc_client_hdlr},
    {1100, 1110, zivo_sv_hs_client_hdlr},
    {1200, 1207, zivo_sv_dg_client_hdlr},
    {2150, 2171, zivo_sv_fm_client_hdlr},
    {2100, 2106, zivo_sv_pan_client_hdlr},
    {1300, 1308, zivo_sv_ag_client_hdlr},
    {1400, 1416, zivo_sv_tm_client_hdlr},
    {1500, 1510, zivo_sv_hl_hdlr},
    {1600, 1601, zivo_sv_nsa_hdlr},
    {1700, 1734, zivo_sv_ble_hdlr},
    {2300, 2303, zivo_sv_mesh_hdlr},
};

/* Handlers of forwarded events by module id; null = the type is not served. */
typedef struct {
  tZIVO_SV_BTA_HDLR *p_bta;
  tZIVO_SV_CO_HDLR *p_co;
  tZIVO_SV_UIPC_HDLR *p_uipc;
} tZIVO_SV_EVT_ROUTE;

static const tZIVO_SV_EVT_ROUTE zivo_sv_evt_route[ZIVO_SV_MODULE_MAX] = {
    /* 0 DM */ {zivo_sv_bta_dm_evt_hdlr, NULL, NULL},
    /* 1 DM_3DS */ {zivo_sv_dm_3ds_evt_hdlr, NULL, NULL},
    /* 2 DM_BLE_PHY */ {zivo_sv_dm_ble_phy_evt_hdlr, NULL, NULL},
    /* 3 DM_BLE */ {zivo_sv_dm_ble_evt_hdlr, NULL, NULL},
    /* 4 SEC */ {zivo_sv_bta_sec_evt_hdlr, zivo_sv_sec_bta_co_evt_hdlr, NULL},
    /* 5 DISC */ {zivo_sv_bta_disc_evt_hdlr, NULL, NULL},
    /* 6 HH */ {zivo_sv_bta_hh_evt_hdlr, zivo_sv_hh_bta_co_evt_hdlr, NULL},
    /* 7 HH_MIP */ {NULL, NULL, NULL},
    /* 8 HD */ {zivo_sv_bta_hd_evt_hdlr, NULL, NULL},
    /* 9 PBS */ {zivo_sv_bta_pbs_evt_hdlr, zivo_sv_pbs_bta_co_evt_hdlr, NULL},
    /* 10 PBC */ {zivo_sv_bta_pbc_evt_hdlr, zivo_sv_pbc_bta_co_evt_hdlr, NULL},
    /* 11 FTS */ {zivo_sv_bta_fts_evt_hdlr, NULL, NULL},
    /* 12 FTC */ {zivo_sv_bta_ftc_evt_hdlr, NULL, NULL},
    /* 13 OPS */ {zivo_sv_bta_ops_evt_hdlr, NULL, NULL},
    /* 14 OPC */ {zivo_sv_bta_opc_evt_hdlr, NULL, NULL},
    /* 15 AV */ {zivo_sv_av_bta_av_evt_hdlr, NULL, NULL},
    /* 16 AV_BAV */ {NULL, NULL, NULL},
    /* 17 AV_MIP */ {NULL, NULL, NULL},
    /* 18 AVK */ {zivo_sv_bta_avk_evt_hdlr, zivo_sv_avk_bta_co_evt_hdlr, NULL},
    /* 19 HS */ {zivo_sv_bta_hs_evt_hdlr, NULL, NULL},
    /* 20 AG */ {zivo_sv_bta_ag_evt_hdlr, NULL, NULL},
    /* 21 DG */ {zivo_sv_bta_dg_evt_hdlr, zivo_sv_dg_bta_co_evt_hdlr, zivo_sv_dg_uipc_evt_hdlr},
    /* 22 HL */ {zivo_sv_bta_hl_evt_hdlr, zivo_sv_hl_bta_co_evt_hdlr, zivo_sv_hl_uipc_evt_hdlr},
    /* 23 BLE_CL */ {zivo_sv_bta_ble_cl_evt_hdlr, NULL, NULL},
    /* 24 BLE_SE */ {zivo_sv_bta_ble_se_evt_hdlr, NULL, NULL},
    /* 25 TM */ {zivo_sv_bta_tm_evt_hdlr, NULL, NULL},
    /* 26 MCE */ {zivo_sv_bta_mce_evt_hdlr, zivo_sv_mce_bta_co_evt_hdlr, zivo_sv_mce_uipc_evt_hdlr},
    /* 27 SC */ {zivo_sv_bta_sc_evt_hdlr, NULL, NULL},
    /* 28 PAN */ {zivo_sv_bta_pan_evt_hdlr, zivo_sv_pan_bta_co_evt_hdlr, zivo_sv_pan_uipc_evt_hdlr},
    /* 29 SAC */ {zivo_sv_bta_sac_evt_hdlr, NULL, NULL},
    /* 30 FM */ {zivo_sv_bta_fm_evt_hdlr, zivo_sv_fm_bta_co_evt_hdlr, zivo_sv_fm_uipc_evt_hdlr},
    /* 31 CCE */ {NULL, NULL, NULL},
    /* 32 MESH: application-layer events are ignored without trace */ {NULL, NULL, NULL},
};

/* Client-disconnected functions, in the order the modules are told. */
static void (*const zivo_sv_client_disc_tab[])(tZIVO_CLIENT_NB) = {
    zivo_sv_dm_client_disconnected,  zivo_sv_disc_client_disconnected,
    zivo_sv_sec_client_disconnected, zivo_sv_tm_client_disconnected,
    zivo_sv_hh_client_disconnected,  zivo_sv_hd_client_disconnected,
    zivo_sv_hs_client_disconnected,
    zivo_sv_mce_client_disconnected, zivo_sv_pbs_client_disconnected,
    zivo_sv_pbc_client_disconnected, zivo_sv_sc_client_disconnected,
    zivo_sv_sac_client_disconnected, zivo_sv_fts_client_disconnected,
    zivo_sv_ftc_client_disconnected, zivo_sv_ops_client_disconnected,
    zivo_sv_opc_client_disconnected, zivo_sv_dg_client_disconnected,
    zivo_sv_pan_client_disconnected, zivo_sv_av_client_disconnected,
    zivo_sv_avk_client_disconnected, zivo_sv_ag_client_disconnected,
    zivo_sv_hl_client_disconnected,  zivo_sv_nsa_client_disconnected,
    zivo_sv_ble_client_disconnected, zivo_sv_mesh_client_disconnected,
    zivo_sv_fm_client_disconnected,
};

#define ZIVO_SV_INIT_ENTRY(f) \
  { f, #f }
static const struct {
  void (*p_init)(void);
  const char *p_name;
} zivo_sv_init_tab[] = {
    ZIVO_SV_INIT_ENTRY(zivo_sv_sec_init),  ZIVO_SV_INIT_ENTRY(zivo_sv_tm_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_hh_init),   ZIVO_SV_INIT_ENTRY(zivo_sv_hd_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_hs_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_fts_init),  ZIVO_SV_INIT_ENTRY(zivo_sv_ftc_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_mce_init),  ZIVO_SV_INIT_ENTRY(zivo_sv_pbs_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_pbc_init),  ZIVO_SV_INIT_ENTRY(zivo_sv_sc_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_sac_init),  ZIVO_SV_INIT_ENTRY(zivo_sv_ops_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_opc_init),  ZIVO_SV_INIT_ENTRY(zivo_sv_dg_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_pan_init),  ZIVO_SV_INIT_ENTRY(zivo_sv_hl_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_ag_init),   ZIVO_SV_INIT_ENTRY(zivo_sv_av_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_avk_init),  ZIVO_SV_INIT_ENTRY(zivo_sv_nsa_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_ble_init),  ZIVO_SV_INIT_ENTRY(zivo_sv_fm_init),
    ZIVO_SV_INIT_ENTRY(zivo_sv_mesh_init),
};

void zivo_sv_init_profiles(void) {
  for (const auto &e : zivo_sv_init_tab) {
    APPL_TRACE_DEBUG("zivo_sv_init_profiles: %s", e.p_name);
    e.p_init();
  }
}

static void zivo_sv_client_connection_hdlr(BT_HDR *p_msg) {
  tZIVO_CLIENT_NB client = (tZIVO_CLIENT_NB)p_msg->layer_specific;
  if (client >= 0 && client < ZIVO_CLIENT_NB_MAX) {
    zivo_client_table[client] = client;
    APPL_TRACE_DEBUG("zivo_sv_client_connection_hdlr: c=%d registered", client);
  } else {
    APPL_TRACE_ERROR("zivo_sv_client_connection_hdlr: c=%d unsupported", client);
  }
}

static void zivo_sv_client_disconnection_hdlr(BT_HDR *p_msg) {
  tZIVO_CLIENT_NB client = (tZIVO_CLIENT_NB)p_msg->layer_specific;
  APPL_TRACE_DEBUG("zivo_sv_client_disconnection_hdlr: c=%d", client);
  for (auto p_fn : zivo_sv_client_disc_tab)
    p_fn(client);
  if (client >= 0 && client < ZIVO_CLIENT_NB_MAX) {
    zivo_client_table[client] = ZIVO_CLIENT_NONE;
    APPL_TRACE_DEBUG("zivo_sv_client_disconnection_hdlr: unregistered");
  } else {
    APPL_TRACE_ERROR("zivo_sv_client_disconnection_hdlr: c=%d unsupported", client);
  }
}

static void zivo_sv_client_rx_data_hdlr(BT_HDR *p_hdr) {
  tZIVO_SV_CONTROL_CLIENT_MSG *p_msg = (tZIVO_SV_CONTROL_CLIENT_MSG *)p_hdr;
  tZIVO_CLIENT_NB client = (tZIVO_CLIENT_NB)p_msg->hdr.layer_specific;
  tZIVO_MSG_ID id = p_msg->message_id;
  APPL_TRACE_DEBUG("zivo_sv_client_rx_data_hdlr: msg=%d from %d", id, client);
  /* Replies go only to the connection the request came on. */
  zivo_sv_set_current_request(client, p_msg->conn_gen);
  for (const auto &r : zivo_sv_req_route) {
    if (id >= r.first && id <= r.last) {
      r.p_hdlr(client, id, p_msg->data, p_msg->hdr.len);
      zivo_sv_set_current_request(ZIVO_CLIENT_NONE, 0);
      /* Requests carry keys (link keys, mesh keys): served, their bytes are wiped before the
       * message is released. */
      explicit_bzero(p_msg->data, p_msg->hdr.len);
      return;
    }
  }
  APPL_TRACE_ERROR("zivo_sv_client_rx_data_hdlr: msg=%d from %d unsupported", id, client);
  UINT8 status[2] = {ZIVO_MSG_ID_NOT_SUPPORTED & 0xFF, ZIVO_MSG_ID_NOT_SUPPORTED >> 8};
  zivo_sv_send_control_data_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status,
                                      sizeof(status));
  zivo_sv_set_current_request(ZIVO_CLIENT_NONE, 0);
}

static void zivo_sv_bta_evt_hdlr(BT_HDR *p_hdr) {
  tZIVO_BTA_CO_MSG *p_msg = (tZIVO_BTA_CO_MSG *)p_hdr;
  if (p_msg->module == ZIVO_SV_MODULE_MESH)
    return;
  if (p_msg->module >= ZIVO_SV_MODULE_MAX || zivo_sv_evt_route[p_msg->module].p_bta == NULL) {
    APPL_TRACE_ERROR("zivo_sv_bta_evt_hdlr: m=%d unsupported", (int)p_msg->module);
    return;
  }
  zivo_sv_evt_route[p_msg->module].p_bta(p_msg->event, (UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE,
                                         p_msg->hdr.len);
}

static void zivo_sv_bta_co_evt_hdlr(BT_HDR *p_hdr) {
  tZIVO_BTA_CO_MSG *p_msg = (tZIVO_BTA_CO_MSG *)p_hdr;
  if (p_msg->module >= ZIVO_SV_MODULE_MAX || zivo_sv_evt_route[p_msg->module].p_co == NULL) {
    APPL_TRACE_ERROR("zivo_sv_bta_co_evt_hdlr: m=%d unsupported", (int)p_msg->module);
    return;
  }
  zivo_sv_evt_route[p_msg->module].p_co(p_msg->event, p_msg);
}

static BOOLEAN zivo_sv_notice_stale(const tZIVO_UIPC_MSG *p_msg);

static void zivo_sv_uipc_evt_hdlr(BT_HDR *p_hdr) {
  tZIVO_UIPC_MSG *p_msg = (tZIVO_UIPC_MSG *)p_hdr;
  if (p_msg->module >= ZIVO_SV_MODULE_MAX || zivo_sv_evt_route[p_msg->module].p_uipc == NULL) {
    APPL_TRACE_ERROR("zivo_sv_uipc_evt_hdlr: m=%d unsupported", (int)p_msg->module);
    return;
  }
  /* A notice of an opening the module has closed since (it waited in the mailbox or the room
   * meanwhile) says nothing of the channel opened next with the same number. */
  if (zivo_sv_notice_stale(p_msg)) {
    APPL_TRACE_DEBUG("zivo_sv_uipc_evt_hdlr: m=%d e=%d of a closed opening of channel %d dropped",
                     (int)p_msg->module, p_msg->event, p_msg->channel_id);
    return;
  }
  zivo_sv_evt_route[p_msg->module].p_uipc(p_msg->event, p_msg);
}

void zivo_sv_handle_msg(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case ZIVO_SV_CLIENT_CONNECTED_EVT:
      zivo_sv_client_connection_hdlr(p_msg);
      break;
    case ZIVO_SV_CLIENT_DISCONNECTED_EVT:
      zivo_sv_client_disconnection_hdlr(p_msg);
      break;
    case ZIVO_SV_CLIENT_RX_DATA_EVT:
      zivo_sv_client_rx_data_hdlr(p_msg);
      break;
    case ZIVO_SV_BTA_EVT:
      zivo_sv_bta_evt_hdlr(p_msg);
      break;
    case ZIVO_SV_BTA_CO_EVT:
      zivo_sv_bta_co_evt_hdlr(p_msg);
      break;
    case ZIVO_SV_UIPC_EVT:
      zivo_sv_uipc_evt_hdlr(p_msg);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_task: MBOX_0 e=%d unsupported", p_msg->event);
      break;
  }
}

static void zivo_sv_exit(void) {
  APPL_TRACE_ERROR("zivo_sv_task: Unable to start Bluetooth Chip!!!");
  APPL_TRACE_ERROR("zivo_sv_task: Exit ZIVO Server");
  GKI_exit_task(ZIVO_SV_TASK);
}

void zivo_sv_task(UINT32 param) {
  APPL_TRACE_DEBUG("zivo_sv_task: Bluetooth application task started");
  APPL_TRACE_DEBUG("zivo_sv_task: call zivo_sv_init");
  APPL_TRACE_DEBUG("zivo_sv_init: call zivo_sv_dm_start_bt");
  if (zivo_sv_dm_start_bt() != ZIVO_SUCCESS) {
    zivo_sv_exit();
    return;
  }

  APPL_TRACE_DEBUG("zivo_sv_init_profiles: zivo_sv_dm_init");
  zivo_sv_dm_init();
  zivo_sv_disc_init();
  zivo_sv_init_profiles();
  BTA_QlmrInit();

  for (auto &c : zivo_client_table)
    c = ZIVO_CLIENT_NONE;
  APPL_TRACE_DEBUG("zivo_sv_init: call zivo_sv_start_control_server");
  /* This task reads its clients itself (it waits on their sockets below), so that a request
   * reaches it with no other thread in between. */
  uipc_sv_control_set_task_reads(TRUE);
  tZIVO_STATUS status = zivo_sv_start_control_server(zivo_sv_control_cback);
  if (status != ZIVO_SUCCESS) {
    APPL_TRACE_ERROR("zivo_sv_init: zivo_sv_start_control_server failed(%d)", status);
    zivo_sv_exit();
    return;
  }

  APPL_TRACE_DEBUG("zivo_sv_task: start polling");
  for (;;) {
    /* The task waits on its events and on the control clients' sockets at once; what a client
     * sent is read here and posted to the mailbox, served just below in the same pass. */
    struct pollfd fds[GKI_WAIT_FDS_MAX];
    int nfds = uipc_sv_control_poll_fds(fds, GKI_WAIT_FDS_MAX);
    /* A departed owner's disable that found no buffer is tried again on every pass, and the
     * task wakes for it after a short while when nothing else comes. */
    UINT16 event =
        GKI_wait_fds(0xFFFF, zivo_sv_owner_ends_owed() ? ZIVO_SV_OWNER_RETRY_TICKS : 0, fds, nfds);
    if (nfds > 0)
      uipc_sv_control_serve(fds, nfds);
    BOOLEAN handled = event == 0;
    if ((event & TASK_MBOX_0_EVT_MASK) || nfds > 0) {
      handled = handled || (event & TASK_MBOX_0_EVT_MASK) != 0;
      for (;;) {
        /* A kept event runs in its turn, once what was posted before it has been run. */
        zivo_sv_forward_settle();
        BT_HDR *p_msg = (BT_HDR *)GKI_read_mbox(TASK_MBOX_0);
        if (p_msg == NULL)
          break;
        zivo_sv_forward_taken(p_msg);
        zivo_sv_handle_msg(p_msg);
        GKI_freebuf(p_msg);
      }
    }
    if (event & ZIVO_SV_FWD_KEPT_EVT)
      handled = TRUE;
    zivo_sv_forward_settle();
    if (event & TIMER_0_EVT_MASK) {
      handled = TRUE;
      APPL_TRACE_DEBUG("zivo_sv_task: TIMER_0_EVT_MASK");
      zivo_sv_disc_status_stop(ZIVO_DISC_STOP_TIMEOUT);
    }
    if (event & TIMER_1_EVT_MASK) {
      handled = TRUE;
      zivo_sv_tm_diag_timeout();
    }
    if (event & TIMER_2_EVT_MASK) {
      /* The 500 ms close of a cancelled open: shared by the headset and phonebook client
       * modules, each acting only when it waits for it. */
      handled = TRUE;
      zivo_sv_hs_cancel_timeout();
      zivo_sv_pbc_cancel_timeout();
    }
    if (!handled)
      APPL_TRACE_ERROR("zivo_sv_task: e=x%x unsupported", event);
    if (zivo_sv_owner_ends_owed())
      zivo_sv_owner_retry_ends();
  }
}

/* Messages posted to the server task's mailbox and taken from it (critical section): a kept
 * event is run once every message posted before it has been taken and run. */
static UINT32 zivo_sv_mbox_posted;
static UINT32 zivo_sv_mbox_taken;

/* Posts a message to the server task's mailbox, counted (critical section). */
static void zivo_sv_mbox_post(BT_HDR *p_msg) {
  zivo_sv_mbox_posted++;
  GKI_send_msg(ZIVO_SV_TASK, TASK_MBOX_0, p_msg);
}

void zivo_sv_control_cback(BT_HDR *p_msg) {
  GKI_disable();
  zivo_sv_mbox_post(p_msg);
  GKI_enable();
}

/* An event to forward: the header's fields and the data, in up to two pieces laid end to end (a
 * record and the bytes it heads). */
typedef struct {
  UINT16 type;
  tZIVO_MODULE_ID module;
  UINT16 event;
  tUIPC_CH_ID channel_id;
  const void *p_part[2];
  UINT16 len[2];
  UINT8 opening; /* a data channel's event: the module's closes of the channel before it came */
} tZIVO_SV_FWD;

static UINT32 zivo_sv_fwd_len(const tZIVO_SV_FWD *p_fwd) {
  UINT32 len = 0;
  for (int i = 0; i < 2; i++)
    if (p_fwd->p_part[i] != NULL)
      len += p_fwd->len[i];
  return len;
}

/* Writes the message: the 16-byte forward header, then the data. */
static void zivo_sv_fwd_fill(UINT8 *p, const tZIVO_SV_FWD *p_fwd) {
  memset(p, 0, ZIVO_SV_FWD_HDR_SIZE);
  tZIVO_UIPC_MSG *p_msg = (tZIVO_UIPC_MSG *)p;
  p_msg->hdr.event = p_fwd->type;
  p_msg->hdr.len = (UINT16)zivo_sv_fwd_len(p_fwd);
  p_msg->module = p_fwd->module;
  p_msg->event = p_fwd->event;
  if (p_fwd->type == ZIVO_SV_UIPC_EVT) {
    p_msg->channel_id = p_fwd->channel_id;
    /* Which opening of the channel the event belongs to (see zivo_sv_uipc_evt_hdlr). */
    p_msg->hdr.layer_specific = p_fwd->opening;
  }
  p += ZIVO_SV_FWD_HDR_SIZE;
  for (int i = 0; i < 2; i++)
    if (p_fwd->p_part[i] != NULL && p_fwd->len[i] != 0) {
      memcpy(p, p_fwd->p_part[i], p_fwd->len[i]);
      p += p_fwd->len[i];
    }
}

/* The event in a new buffer; NULL when none is free. */
static BT_HDR *zivo_sv_forward_buf(const tZIVO_SV_FWD *p_fwd) {
  UINT32 size = ZIVO_SV_FWD_HDR_SIZE + zivo_sv_fwd_len(p_fwd);
  if (size > GKI_MAX_BUF_SIZE)
    return NULL;
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf((UINT16)size);
  if (p_msg != NULL)
    zivo_sv_fwd_fill((UINT8 *)p_msg, p_fwd);
  return p_msg;
}

/* Per module, the progress report that waits in the server task's mailbox (critical section). */
static BT_HDR *zivo_sv_progress_waiting[ZIVO_SV_MODULE_MAX];

/* Forwarded events that found no buffer are kept here, in the order they came, each as the
 * message it would have been (header and data, 16-byte aligned) behind the count of messages
 * posted before it, and the server task handles them in place, needing no buffer: the first
 * once every message posted before it has been run (as in the mailbox), then the next. While a
 * module keeps one, its later events are kept behind it, so that they are handled in the order they
 * came. The server task frees what it handled whatever the pools hold: a peer's flood cannot keep
 * the room. A progress report merges into the module's last kept one as into one that waits in the
 * mailbox, and a data-channel notice that the module's last kept event repeats adds nothing. One
 * module keeps at most half of the room, so that a module fed by a flood leaves the rest to the
 * others' confirmations, openings and ends. An event that finds no room is lost, traced. (Critical
 * section.) */
#define ZIVO_SV_FWD_KEPT_BYTES 16384
#define ZIVO_SV_FWD_KEPT_MODULE_BYTES (ZIVO_SV_FWD_KEPT_BYTES / 2)
alignas(16) static UINT8 zivo_sv_fwd_kept[ZIVO_SV_FWD_KEPT_BYTES];
static UINT32 zivo_sv_fwd_kept_used;
static UINT32 zivo_sv_fwd_kept_bytes[ZIVO_SV_MODULE_MAX]; /* of the room, per module */
/* Ahead of each kept message: the mailbox messages posted before it. */
typedef struct {
  UINT32 posted;
  UINT32 unused[3];
} tZIVO_SV_FWD_KEPT_TURN;
/* The server task handles the first kept event: it is neither merged into nor moved. */
static BOOLEAN zivo_sv_fwd_kept_busy;

/* Room taken by a kept message of `length` bytes of data, its turn included. */
static UINT32 zivo_sv_fwd_kept_size(UINT32 length) {
  return (UINT32)sizeof(tZIVO_SV_FWD_KEPT_TURN) +
         (((UINT32)ZIVO_SV_FWD_HDR_SIZE + length + 15u) & ~15u);
}

static tZIVO_UIPC_MSG *zivo_sv_fwd_kept_at(UINT32 off) {
  return (tZIVO_UIPC_MSG *)(zivo_sv_fwd_kept + off + sizeof(tZIVO_SV_FWD_KEPT_TURN));
}

/* The module's last kept event that may still change, or NULL. */
static tZIVO_UIPC_MSG *zivo_sv_fwd_kept_last(tZIVO_MODULE_ID module) {
  tZIVO_UIPC_MSG *p_last = NULL;
  for (UINT32 off = 0; off < zivo_sv_fwd_kept_used;) {
    tZIVO_UIPC_MSG *p = zivo_sv_fwd_kept_at(off);
    if (p->module == module)
      p_last = p;
    off += zivo_sv_fwd_kept_size(p->hdr.len);
  }
  if (p_last == zivo_sv_fwd_kept_at(0) && zivo_sv_fwd_kept_busy)
    return NULL;
  return p_last;
}

/* Keeps an event no buffer was found for (critical section): merged into the module's last
 * kept event where that stands for both, else added behind it. FALSE when there is no room. */
static BOOLEAN zivo_sv_fwd_keep(const tZIVO_SV_FWD *p_fwd, tZIVO_SV_PROGRESS_MERGE *p_merge) {
  tZIVO_MODULE_ID module = p_fwd->module;
  UINT32 length = zivo_sv_fwd_len(p_fwd);
  tZIVO_UIPC_MSG *p_last = zivo_sv_fwd_kept_last(module);
  if (p_last != NULL && p_last->hdr.event == p_fwd->type && p_last->event == p_fwd->event &&
      p_last->hdr.len == length) {
    if (p_merge != NULL && length == p_fwd->len[0] &&
        p_merge((UINT8 *)p_last + ZIVO_SV_FWD_HDR_SIZE, (const UINT8 *)p_fwd->p_part[0],
                (UINT16)length))
      return TRUE;
    if (p_fwd->type == ZIVO_SV_UIPC_EVT && length == 0 && p_last->channel_id == p_fwd->channel_id &&
        (p_fwd->event == UIPC_EVT_RX_READY || p_fwd->event == UIPC_EVT_TX_READY))
      return TRUE;
  }
  UINT32 size = zivo_sv_fwd_kept_size(length);
  if (size > ZIVO_SV_FWD_KEPT_BYTES - zivo_sv_fwd_kept_used ||
      size > ZIVO_SV_FWD_KEPT_MODULE_BYTES - zivo_sv_fwd_kept_bytes[module])
    return FALSE;
  ((tZIVO_SV_FWD_KEPT_TURN *)(zivo_sv_fwd_kept + zivo_sv_fwd_kept_used))->posted =
      zivo_sv_mbox_posted;
  zivo_sv_fwd_fill((UINT8 *)zivo_sv_fwd_kept_at(zivo_sv_fwd_kept_used), p_fwd);
  zivo_sv_fwd_kept_used += size;
  zivo_sv_fwd_kept_bytes[module] += size;
  return TRUE;
}

/* A data channel's notices (a client connected its socket or left it: UIPC_EVT_OPEN,
 * UIPC_EVT_CLOSE; bytes to read, room to write: UIPC_EVT_RX_READY, UIPC_EVT_TX_READY) that find no
 * room to be kept either are owed here rather than lost. A lost opening leaves the client unserved,
 * a lost closing leaves the channel held for a client that is gone, and a lost ready notice leaves
 * the socket read or written no more, since it is asked for again only once it came.
 *
 * Per channel: the openings and closings owed, in order, as the kind of the first and their number.
 * They alternate, so a client that came and went while others are owed is one closing and one
 * opening like any number of them: four changes stand as two, so at most three are owed (a closing,
 * an opening and a closing, or the other way round). A change that repeats the channel's last one
 * adds nothing. Ready notices say how the channel is, so one of each kind stands for any number;
 * those owed before an opening or closing were of the connection before and are dropped with it.
 * While a channel owes anything, every later notice of it joins what it owes (none overtakes them),
 * and the server task hands them on in place once the mailbox messages posted before the first of
 * them have been run and the module keeps nothing in the room (zivo_sv_notice_settle): the changes
 * in order, then the ready notices. The module's close of the channel drops what it still owes
 * (zivo_sv_uipc_forget). Bounded: a fixed record per channel. (Critical section.) */
#define ZIVO_SV_NOTICE_RX 0x01
#define ZIVO_SV_NOTICE_TX 0x02
#define ZIVO_SV_NOTICE_CHANGES_MAX 3
typedef struct {
  UINT8 ready;   /* ZIVO_SV_NOTICE_RX, ZIVO_SV_NOTICE_TX */
  UINT8 changes; /* openings and closings owed, 0 to ZIVO_SV_NOTICE_CHANGES_MAX */
  UINT16 first;  /* the first of them: UIPC_EVT_OPEN or UIPC_EVT_CLOSE */
  UINT32 posted; /* mailbox messages posted before the first thing owed */
  tZIVO_MODULE_ID module;
  UINT8 closes; /* the module's closes of the channel, counted */
} tZIVO_SV_NOTICE_OWED;
static tZIVO_SV_NOTICE_OWED zivo_sv_notice[256];
static BOOLEAN zivo_sv_notice_any;

static BOOLEAN zivo_sv_notice_kind(const tZIVO_SV_FWD *p_fwd) {
  if (p_fwd->type != ZIVO_SV_UIPC_EVT || zivo_sv_fwd_len(p_fwd) != 0)
    return FALSE;
  return p_fwd->event == UIPC_EVT_OPEN || p_fwd->event == UIPC_EVT_CLOSE ||
         p_fwd->event == UIPC_EVT_RX_READY || p_fwd->event == UIPC_EVT_TX_READY;
}

/* An event of a data channel (a notice, or data read from it) made before the module's last
 * close of the channel (server task). */
static BOOLEAN zivo_sv_notice_stale(const tZIVO_UIPC_MSG *p_msg) {
  GKI_disable();
  BOOLEAN stale = p_msg->hdr.layer_specific != zivo_sv_notice[p_msg->channel_id].closes;
  GKI_enable();
  return stale;
}

static BOOLEAN zivo_sv_notice_owes(tUIPC_CH_ID ch) {
  return zivo_sv_notice[ch].ready != 0 || zivo_sv_notice[ch].changes != 0;
}

static UINT16 zivo_sv_notice_other(UINT16 change) {
  return change == UIPC_EVT_OPEN ? UIPC_EVT_CLOSE : UIPC_EVT_OPEN;
}

/* Adds the notice to what its channel owes (critical section). */
static void zivo_sv_notice_owe(const tZIVO_SV_FWD *p_fwd) {
  tZIVO_SV_NOTICE_OWED *p = &zivo_sv_notice[p_fwd->channel_id];
  if (!zivo_sv_notice_owes(p_fwd->channel_id))
    p->posted = zivo_sv_mbox_posted;
  p->module = p_fwd->module;
  zivo_sv_notice_any = TRUE;
  if (p_fwd->event == UIPC_EVT_RX_READY) {
    p->ready |= ZIVO_SV_NOTICE_RX;
    return;
  }
  if (p_fwd->event == UIPC_EVT_TX_READY) {
    p->ready |= ZIVO_SV_NOTICE_TX;
    return;
  }
  p->ready = 0;
  if (p->changes == 0) {
    p->first = p_fwd->event;
    p->changes = 1;
    return;
  }
  UINT16 last = (p->changes & 1) ? p->first : zivo_sv_notice_other(p->first);
  if (p_fwd->event == last)
    return;
  p->changes = p->changes == ZIVO_SV_NOTICE_CHANGES_MAX ? 2 : (UINT8)(p->changes + 1);
}

static void zivo_sv_notice_hand(tZIVO_MODULE_ID module, tUIPC_CH_ID ch, UINT16 event,
                                UINT8 opening) {
  union alignas(16) {
    tZIVO_UIPC_MSG msg;
    UINT8 room[ZIVO_SV_FWD_HDR_SIZE];
  } m;
  tZIVO_SV_FWD fwd = {ZIVO_SV_UIPC_EVT, module, event, ch, {NULL, NULL}, {0, 0}, opening};
  zivo_sv_fwd_fill(m.room, &fwd);
  zivo_sv_handle_msg(&m.msg.hdr);
}

/* Server task: hands on what the channels owe whose turn has come. */
static void zivo_sv_notice_settle(void) {
  for (int ch = 0; ch < 256; ch++) {
    GKI_disable();
    if (!zivo_sv_notice_any) {
      GKI_enable();
      return;
    }
    tZIVO_SV_NOTICE_OWED owed = zivo_sv_notice[ch];
    if (!zivo_sv_notice_owes((tUIPC_CH_ID)ch) || zivo_sv_fwd_kept_bytes[owed.module] != 0 ||
        (INT32)(zivo_sv_mbox_taken - owed.posted) < 0) {
      GKI_enable();
      continue;
    }
    zivo_sv_notice[ch].ready = 0;
    zivo_sv_notice[ch].changes = 0;
    GKI_enable();
    UINT16 change = owed.first;
    for (int i = 0; i < owed.changes + 2; i++) {
      UINT16 event;
      if (i < owed.changes) {
        event = change;
        change = zivo_sv_notice_other(change);
      } else if (owed.ready & (i == owed.changes ? ZIVO_SV_NOTICE_RX : ZIVO_SV_NOTICE_TX)) {
        event = i == owed.changes ? UIPC_EVT_RX_READY : UIPC_EVT_TX_READY;
      } else {
        continue;
      }
      /* The module closed the channel meanwhile: the rest was of the channel before. */
      GKI_disable();
      BOOLEAN closed = zivo_sv_notice[ch].closes != owed.closes;
      GKI_enable();
      if (closed)
        break;
      zivo_sv_notice_hand(owed.module, (tUIPC_CH_ID)ch, event, owed.closes);
    }
  }
  GKI_disable();
  BOOLEAN any = FALSE;
  for (int ch = 0; ch < 256; ch++)
    any = any || zivo_sv_notice_owes((tUIPC_CH_ID)ch);
  zivo_sv_notice_any = any;
  GKI_enable();
}

void zivo_sv_uipc_forget(tUIPC_CH_ID channel_id) {
  GKI_disable();
  zivo_sv_notice[channel_id].ready = 0;
  zivo_sv_notice[channel_id].changes = 0;
  zivo_sv_notice[channel_id].closes++;
  /* The channel's events kept in the room (notices, data read from it) are of the closed
   * channel too: they go with it. The event being run now (the first, while busy) is left to
   * the task that runs it. */
  for (UINT32 off = 0; off < zivo_sv_fwd_kept_used;) {
    tZIVO_UIPC_MSG *p = zivo_sv_fwd_kept_at(off);
    UINT32 size = zivo_sv_fwd_kept_size(p->hdr.len);
    if (p->hdr.event != ZIVO_SV_UIPC_EVT || p->channel_id != channel_id ||
        (off == 0 && zivo_sv_fwd_kept_busy)) {
      off += size;
      continue;
    }
    zivo_sv_fwd_kept_bytes[p->module] -= size;
    memmove(zivo_sv_fwd_kept + off, zivo_sv_fwd_kept + off + size,
            zivo_sv_fwd_kept_used - off - size);
    zivo_sv_fwd_kept_used -= size;
  }
  GKI_enable();
}

void zivo_sv_uipc_close(tUIPC_CH_ID channel_id) {
  UIPC_Close(channel_id);
  zivo_sv_uipc_forget(channel_id);
  /* Nor does a read still waiting for a buffer arm the notice for the channel's next client. */
  zivo_sv_rx_wait_drop(channel_id);
}

/* Posts the event to the server task; without a buffer, or while the module keeps an earlier
 * event, it is kept (zivo_sv_fwd_keep) and the task woken for it. `p_merge`: a progress report,
 * merged into the module's report that still waits. FALSE when the event was lost. */
static BOOLEAN zivo_sv_forward(const tZIVO_SV_FWD *p_fwd, tZIVO_SV_PROGRESS_MERGE *p_merge,
                               const char *p_fail_fmt) {
  tZIVO_MODULE_ID module = p_fwd->module;
  UINT32 length = zivo_sv_fwd_len(p_fwd);
  if (length > 0xFFFFu - ZIVO_SV_FWD_HDR_SIZE) {
    APPL_TRACE_ERROR(p_fail_fmt, (int)module, p_fwd->event);
    return FALSE;
  }
  if (module >= ZIVO_SV_MODULE_MAX) {
    /* Served by no module: posted for the server task to trace, or lost. */
    BT_HDR *p_msg = zivo_sv_forward_buf(p_fwd);
    if (p_msg == NULL) {
      APPL_TRACE_ERROR(p_fail_fmt, (int)module, p_fwd->event);
      return FALSE;
    }
    GKI_disable();
    zivo_sv_mbox_post(p_msg);
    GKI_enable();
    return TRUE;
  }
  if (length != p_fwd->len[0])
    p_merge = NULL;
  BOOLEAN notice = zivo_sv_notice_kind(p_fwd);
  GKI_disable();
  if (notice && zivo_sv_notice_owes(p_fwd->channel_id)) {
    /* Behind what the channel owes. */
    zivo_sv_notice_owe(p_fwd);
    GKI_enable();
    GKI_send_event(ZIVO_SV_TASK, ZIVO_SV_FWD_KEPT_EVT);
    return TRUE;
  }
  if (zivo_sv_fwd_kept_bytes[module] == 0) {
    tZIVO_BTA_CO_MSG *p_wait = (tZIVO_BTA_CO_MSG *)zivo_sv_progress_waiting[module];
    if (p_merge != NULL && p_wait != NULL && p_wait->event == p_fwd->event &&
        p_wait->hdr.len == length &&
        p_merge((UINT8 *)p_wait + ZIVO_SV_FWD_HDR_SIZE, (const UINT8 *)p_fwd->p_part[0],
                (UINT16)length)) {
      GKI_enable();
      return TRUE;
    }
    GKI_enable();
    BT_HDR *p_msg = zivo_sv_forward_buf(p_fwd);
    GKI_disable();
    if (p_msg != NULL) {
      /* A report is marked before it is posted: the server task unmarks it when it takes it
       * (under the same lock), so a report is merged only while it still waits. */
      zivo_sv_progress_waiting[module] = p_merge != NULL ? p_msg : NULL;
      zivo_sv_mbox_post(p_msg);
      GKI_enable();
      return TRUE;
    }
  }
  /* Nothing the module forwards later is merged into a report ahead of this event. */
  zivo_sv_progress_waiting[module] = NULL;
  BOOLEAN kept = zivo_sv_fwd_keep(p_fwd, p_merge);
  if (!kept && notice) {
    zivo_sv_notice_owe(p_fwd);
    kept = TRUE;
  }
  GKI_enable();
  if (!kept) {
    APPL_TRACE_ERROR(p_fail_fmt, (int)module, p_fwd->event);
    return FALSE;
  }
  GKI_send_event(ZIVO_SV_TASK, ZIVO_SV_FWD_KEPT_EVT);
  return TRUE;
}

void zivo_sv_forward_taken(BT_HDR *p_msg) {
  GKI_disable();
  zivo_sv_mbox_taken++;
  if (p_msg->event == ZIVO_SV_BTA_EVT || p_msg->event == ZIVO_SV_BTA_CO_EVT ||
      p_msg->event == ZIVO_SV_UIPC_EVT) {
    tZIVO_MODULE_ID module = ((tZIVO_BTA_CO_MSG *)p_msg)->module;
    if (module < ZIVO_SV_MODULE_MAX && zivo_sv_progress_waiting[module] == p_msg)
      zivo_sv_progress_waiting[module] = NULL;
  }
  GKI_enable();
}

void zivo_sv_forward_settle(void) {
  for (;;) {
    GKI_disable();
    tZIVO_UIPC_MSG *p_first = zivo_sv_fwd_kept_at(0);
    const tZIVO_SV_FWD_KEPT_TURN *p_turn = (const tZIVO_SV_FWD_KEPT_TURN *)zivo_sv_fwd_kept;
    if (zivo_sv_fwd_kept_busy || zivo_sv_fwd_kept_used == 0 ||
        (INT32)(zivo_sv_mbox_taken - p_turn->posted) < 0) {
      /* Nothing kept, or messages posted before it are still in the mailbox: run first. */
      BOOLEAN notices = !zivo_sv_fwd_kept_busy && zivo_sv_notice_any;
      GKI_enable();
      if (notices)
        zivo_sv_notice_settle();
      return;
    }
    zivo_sv_fwd_kept_busy = TRUE;
    GKI_enable();
    zivo_sv_handle_msg(&p_first->hdr);
    GKI_disable();
    UINT32 size = zivo_sv_fwd_kept_size(p_first->hdr.len);
    zivo_sv_fwd_kept_bytes[p_first->module] -= size;
    memmove(zivo_sv_fwd_kept, zivo_sv_fwd_kept + size, zivo_sv_fwd_kept_used - size);
    zivo_sv_fwd_kept_used -= size;
    zivo_sv_fwd_kept_busy = FALSE;
    GKI_enable();
  }
}

UINT32 zivo_sv_forward_kept(void) {
  GKI_disable();
  UINT32 used = zivo_sv_fwd_kept_used;
  GKI_enable();
  return used;
}

void zivo_sv_progress_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length,
                              tZIVO_SV_PROGRESS_MERGE *p_merge) {
  if (p_data == NULL)
    p_merge = NULL;
  tZIVO_SV_FWD fwd = {ZIVO_SV_BTA_EVT, module, event, 0, {p_data, NULL}, {length, 0}};
  zivo_sv_forward(&fwd, p_merge, "zivo_sv_progress_forward: alloc failed m=%d e=%d");
}

static UINT32 zivo_sv_rd32(const UINT8 *p) {
  return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}
static void zivo_sv_wr32(UINT8 *p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  p[2] = (UINT8)(v >> 16);
  p[3] = (UINT8)(v >> 24);
}

/* Sums the bytes of two progress records; the newer size stands. */
static BOOLEAN zivo_sv_progress_rec_merge(UINT8 *p_waiting, const UINT8 *p_new, UINT16 length) {
  if (length != ZIVO_SV_PROGRESS_REC_LEN)
    return FALSE;
  UINT32 a = zivo_sv_rd32(p_waiting + 4), b = zivo_sv_rd32(p_new + 4);
  if (a > 0xFFFFFFFFu - b)
    return FALSE;
  memcpy(p_waiting, p_new, 4);
  zivo_sv_wr32(p_waiting + 4, a + b);
  return TRUE;
}

BOOLEAN zivo_sv_progress_merge16(UINT8 *p_waiting, const UINT8 *p_new, UINT16 length) {
  if (length < 6)
    return FALSE;
  UINT32 sum = (UINT32)(p_waiting[4] | p_waiting[5] << 8) + (UINT32)(p_new[4] | p_new[5] << 8);
  if (sum > 0xFFFF)
    return FALSE;
  memcpy(p_waiting, p_new, 4);
  p_waiting[4] = (UINT8)sum;
  p_waiting[5] = (UINT8)(sum >> 8);
  return TRUE;
}

void zivo_sv_progress_rec_forward(tZIVO_MODULE_ID module, UINT16 event, UINT32 size, UINT32 bytes) {
  UINT8 rec[ZIVO_SV_PROGRESS_REC_LEN];
  zivo_sv_wr32(rec, size);
  zivo_sv_wr32(rec + 4, bytes);
  zivo_sv_progress_forward(module, event, rec, sizeof(rec), zivo_sv_progress_rec_merge);
}

void zivo_sv_cback_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_cback_forward: m=%d e=%d", (int)module, event);
  tZIVO_SV_FWD fwd = {ZIVO_SV_BTA_EVT, module, event, 0, {p_data, NULL}, {length, 0}};
  zivo_sv_forward(&fwd, NULL, "zivo_sv_cback_forward: alloc failed m=%d e=%d");
}

void zivo_sv_cback_forward_rec(tZIVO_MODULE_ID module, UINT16 event, const void *p_rec,
                               UINT16 rec_len, const void *p_data, UINT16 data_len) {
  APPL_TRACE_DEBUG("zivo_sv_cback_forward: m=%d e=%d", (int)module, event);
  tZIVO_SV_FWD fwd = {ZIVO_SV_BTA_EVT, module, event, 0, {p_rec, p_data}, {rec_len, data_len}};
  zivo_sv_forward(&fwd, NULL, "zivo_sv_cback_forward: alloc failed m=%d e=%d");
}

BOOLEAN zivo_sv_timer_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  tZIVO_SV_FWD fwd = {ZIVO_SV_BTA_EVT, module, event, 0, {p_data, NULL}, {length, 0}};
  return zivo_sv_forward(&fwd, NULL, "zivo_sv_timer_forward: alloc failed m=%d e=%d, tried again");
}

BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_co_forward: m=%d e=%d", (int)module, event);
  tZIVO_SV_FWD fwd = {ZIVO_SV_BTA_CO_EVT, module, event, 0, {p_data, NULL}, {length, 0}};
  return zivo_sv_forward(&fwd, NULL, "zivo_sv_co_forward: alloc failed m=%d e=%d");
}

BOOLEAN zivo_sv_uipc_forward(tZIVO_MODULE_ID module, UINT16 event, tUIPC_CH_ID channel_id,
                             void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_uipc_forward: m=%d e=%d", (int)module, event);
  tZIVO_SV_FWD fwd = {ZIVO_SV_UIPC_EVT, module, event, channel_id, {p_data, NULL}, {length, 0}};
  /* The opening the event belongs to: a close of the channel from here on makes it stale. */
  GKI_disable();
  fwd.opening = zivo_sv_notice[channel_id].closes;
  GKI_enable();
  return zivo_sv_forward(&fwd, NULL, "zivo_sv_uipc_forward: alloc failed m=%d e=%d");
}

BOOLEAN zivo_sv_is_client_connected(tZIVO_CLIENT_NB client) {
  if (client < 0 || client >= ZIVO_CLIENT_NB_MAX) {
    APPL_TRACE_ERROR("zivo_sv_is_client_connected: c=%d unsupported", client);
    return FALSE;
  }
  return zivo_client_table[client] != ZIVO_CLIENT_NONE;
}

void UAMP_Send(UINT8 app_amp_id, void *p_msg) {}
