/* Hands-free unit: the actions of the per-block state machine (registration, opening, incoming
 * connections, closing, connection loss and the service-level connection). */
#include <string.h>

#include "bta/hs/bta_hs_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/rfcomm/port_api.h"

/* The audio service-class bit of the local class of device. */
#define BTA_HS_COD_SERVICE_AUDIO 0x2000

// The same value, holding just the audio service bit, serves to set and to clear: cmd tells
// utl_set_device_class which. Registration passes the set form, deregistration the clear form.
static void bta_hs_set_cod(UINT8 cmd) {
  tBTA_UTL_COD cod;
  memset(&cod, 0, sizeof(cod));
  cod.service = BTA_HS_COD_SERVICE_AUDIO;
  utl_set_device_class(&cod, cmd);
}

// Builds the event from the block as it stands, so callers wipe peer_addr only afterwards, and
// bta_hs_rfc_open takes its new link before calling.
static void bta_hs_report_open(tBTA_HS_SCB *p_scb, UINT8 service, UINT8 status) {
  tBTA_HS evt;
  memset(&evt, 0, sizeof(evt));
  evt.open.hdr.handle = bta_hs_scb_to_idx(p_scb);
  evt.open.hdr.app_id = p_scb->app_id;
  evt.open.hdr.link = p_scb->link;
  bdcpy(evt.open.bd_addr, p_scb->peer_addr);
  evt.open.service = service;
  evt.open.status = status;
  bta_hs_report(BTA_HS_OPEN_EVT, &evt);
}

void bta_hs_start_servers_all(tBTA_HS_SCB *p_scb) {
  for (int i = 0; i < BTA_HS_NUM_IDX; i++) {
    // A nonzero serv_handle marks a server that is still there, so a call after a closed or failed
    // connection starts just the missing ones.
    if ((p_scb->reg_services & bta_hs_svc_mask[i]) && p_scb->serv_handle[i] == 0)
      bta_hs_start_servers(p_scb, bta_hs_svc_mask[i]);
  }
}

void bta_hs_register(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  p_scb->reg_services = p_data->api_register.services;
  p_scb->serv_sec_mask = p_data->api_register.sec_mask;
  p_scb->features = p_data->api_register.features;
  p_scb->app_id = p_data->api_register.app_id;
  p_scb->settings = p_data->api_register.settings;
  bta_hs_create_records(p_scb, p_data);
  bta_hs_start_servers(p_scb, p_scb->reg_services);
  // The queue needs its timer callback and block pointer before the first connection sends a
  // command.
  bta_at_cmd_queue_init(p_scb);
  bta_hs_set_cod(BTA_UTL_SET_COD_SERVICE_CLASS);
  bta_hs_report_hdr(p_scb, BTA_HS_REGISTER_EVT);
}

void bta_hs_deregister(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  p_scb->dealloc = TRUE;
  bta_hs_del_records(p_scb);
  bta_hs_close_servers(p_scb, p_scb->reg_services);
  tBTA_HS evt;
  memset(&evt, 0, sizeof(evt));
  // Handle and application id are copied before bta_hs_scb_dealloc frees the block, since the
  // event is reported after that.
  evt.hdr.handle = bta_hs_scb_to_idx(p_scb);
  evt.hdr.app_id = p_scb->app_id;
  bta_hs_scb_dealloc(p_scb);
  bta_hs_set_cod(BTA_UTL_CLR_COD_SERVICE_CLASS);
  bta_hs_report(BTA_HS_DEREGISTER_EVT, &evt);
}

// Unlike bta_hs_deregister this leaves the block allocated. The dealloc mark is acted on later, by
// bta_hs_rfc_close when the connection ends or by bta_hs_closed_search when the search does.
void bta_hs_start_dereg(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  p_scb->dealloc = TRUE;
  bta_hs_del_records(p_scb);
}

void bta_hs_start_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  bdcpy(p_scb->peer_addr, p_data->api_open.bd_addr);
  p_scb->open_services = p_data->api_open.services;
  p_scb->cli_sec_mask = p_data->api_open.sec_mask;
  // The block's servers are closed while it connects outward. bta_hs_disc_fail and bta_hs_rfc_fail
  // start them again after a failure, bta_hs_rfc_close after the connection.
  bta_hs_close_servers(p_scb, p_scb->reg_services);
  p_scb->role = BTA_HS_INT;
  bta_hs_do_disc(p_scb, p_scb->open_services);
}

void bta_hs_rfc_do_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  // A zero conn_handle means there is no RFCOMM connection to remove.
  if (p_scb->conn_handle != 0)
    RFCOMM_RemoveConnection(p_scb->conn_handle);
}

void bta_hs_start_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  // With audio up, the RFCOMM connection has to outlast it: the wish is kept in post_sco and
  // bta_hs_post_sco_close carries it out. Without audio the connection is removed at once.
  if (p_scb->sco_open) {
    p_scb->post_sco = BTA_HS_POST_SCO_CLOSE_RFC;
  } else {
    p_scb->post_sco = BTA_HS_POST_SCO_NONE;
    bta_hs_rfc_do_close(p_scb, p_data);
  }
  bta_hs_sco_shutdown(p_scb, p_data);
}

void bta_hs_rfc_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  /* A link of the last connection still closing belongs to no connection now: it is let go
   * before this connection listens for its own links. */
  bta_hs_sco_release(p_scb);
  // The link handle is taken before any report or command: the open event carries it, and the
  // command timer names this connection by it.
  p_scb->link = bta_sys_link_new(bta_hs_scb_to_idx(p_scb), &bta_hs_cb.link_serial);
  // Binds the parser to the tables of conn_service, so that field must be set by now, and no
  // command may go out earlier.
  bta_hs_at_setup(p_scb);
  bta_sys_conn_open(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  bta_hs_report_open(p_scb, bta_hs_svc_id[p_scb->conn_service], BTA_HS_SUCCESS);
  if (p_scb->conn_service == BTA_HS_HFP) {
    APPL_TRACE_DEBUG("Device connected as HF");
    bta_hs_at_slc_hfp_conn(p_scb);
  } else {
    APPL_TRACE_DEBUG("Device connected as HS");
    // A headset connection has no handshake and counts as up at once. For hands-free,
    // bta_hs_at_slc_hfp_conn makes this call at the end of its sequence.
    bta_hs_svc_conn_open(p_scb, p_data);
    bta_hs_at_slc_hsp_conn(p_scb);
  }
}

void bta_hs_rfc_acp_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  p_scb->role = BTA_HS_ACP;
  UINT16 port = p_data->rfc.port_handle;
  BD_ADDR dev_addr;
  memset(dev_addr, 0, sizeof(dev_addr));
  UINT16 lcid = 0;
  if (PORT_CheckConnection(port, dev_addr, &lcid) != PORT_SUCCESS)
    APPL_TRACE_ERROR("bta_hs_rfc_acp_open: PORT_CheckConnection failed on %d", port);
  bdcpy(p_scb->peer_addr, dev_addr);
  for (int i = 0; i < BTA_HS_NUM_IDX; i++) {
    // The opened port is looked up among the block's own servers; the index found is the profile,
    // which selects the tables, masks and ids from here on.
    if (p_scb->serv_handle[i] == port) {
      p_scb->conn_service = (UINT8)i;
      p_scb->conn_handle = port;
      break;
    }
  }
  /* The server port became the connection; the other profile stops listening. */
  bta_hs_close_servers(p_scb, p_scb->reg_services & ~bta_hs_svc_mask[p_scb->conn_service]);
  bta_hs_do_disc(p_scb, bta_hs_svc_mask[p_scb->conn_service]);
  bta_hs_rfc_open(p_scb, p_data);
}

void bta_hs_rfc_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  p_scb->peer_features = 0;
  p_scb->svc_conn = FALSE;
  p_scb->conn_service = 0;
  p_scb->role = 0;
  p_scb->slc_at_init_state = BTA_HF_AT_SLC_STATE_INIT;
  bta_hs_at_reinit(&p_scb->at_cb);
  memset(p_scb->peer_hf_ind, 0, sizeof(p_scb->peer_hf_ind));
  bta_sys_conn_close(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  // Reported while link and peer address are still in the block; both are cleared right after.
  bta_hs_report_hdr(p_scb, BTA_HS_CLOSE_EVT);
  p_scb->link = 0;
  memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
  /* An open link is removed with the connection (the row's next action); its end reports the
   * audio closed and forgets the codec. */
  if (!p_scb->sco_open)
    p_scb->sco_codec = BTA_HS_CODEC_NONE;
  bta_at_cmd_queue_flush(p_scb);
  // A block marked by bta_hs_start_dereg ends here. The return keeps the code below from starting
  // servers for a freed block.
  if (p_scb->dealloc) {
    RFCOMM_RemoveServer(p_scb->conn_handle);
    bta_hs_scb_dealloc(p_scb);
    return;
  }
  bta_hs_start_servers_all(p_scb);
  p_scb->conn_handle = 0;
}

void bta_hs_rfc_conn_loss(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  bta_at_cmd_queue_flush(p_scb);
  bta_hs_report_hdr(p_scb, BTA_HS_CONN_LOSS_EVT);
}

void bta_hs_rfc_fail(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  p_scb->conn_handle = 0;
  p_scb->peer_features = 0;
  p_scb->svc_conn = FALSE;
  p_scb->conn_service = 0;
  p_scb->role = 0;
  bta_at_cmd_queue_flush(p_scb);
  bta_hs_start_servers_all(p_scb);
  // The event carries peer_addr, so the address is wiped only after the report.
  bta_hs_report_open(p_scb, BTA_HS_NO_SERVICE, BTA_HS_FAIL_RFCOMM);
  memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
}

void bta_hs_disc_fail(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  bta_hs_start_servers_all(p_scb);
  bta_hs_report_open(p_scb, BTA_HS_NO_SERVICE, BTA_HS_FAIL_SDP);
  memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
}

void bta_hs_closed_search(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  bta_hs_free_disc_db(p_scb);
  p_scb->role = 0;
  if (!p_scb->dealloc) {
    bta_hs_disc_fail(p_scb, p_data);
    return;
  }
  /* Deregistered (or disabled) while searching: the open is reported failed and the block,
   * whose servers are closed and records gone, is freed. */
  bta_hs_report_open(p_scb, BTA_HS_NO_SERVICE, BTA_HS_FAIL_SDP);
  bta_hs_scb_dealloc(p_scb);
}

void bta_hs_rfc_data(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  char *buf = (char *)GKI_getbuf(BTA_HS_AT_RES_MAX_LEN);
  if (buf == NULL) {
    APPL_TRACE_ERROR("bta_hs_rfc_data: no buffer");
    return;
  }
  for (;;) {
    UINT16 len = 0;
    if (PORT_ReadData(p_scb->conn_handle, buf, BTA_HS_AT_RES_MAX_LEN, &len) != PORT_SUCCESS ||
        len == 0)
      break;
    if (!bta_hs_at_parse(&p_scb->at_cb, buf, len))
      APPL_TRACE_WARNING("bta_hs_rfc_data: over-long result dropped");
    /* The parse may have ended the connection's block. */
    if (!p_scb->in_use || p_scb->conn_handle == 0)
      break;
    // A read that fills the buffer may have left more in the port, so the loop reads again; a
    // shorter one ends it.
    if (len != BTA_HS_AT_RES_MAX_LEN)
      break;
  }
  GKI_freebuf(buf);
}

void bta_hs_post_sco_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {}

void bta_hs_post_sco_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  if (p_scb->post_sco == BTA_HS_POST_SCO_CLOSE_RFC) {
    bta_hs_rfc_do_close(p_scb, p_data);
    p_scb->post_sco = BTA_HS_POST_SCO_NONE;
  }
}

void bta_hs_svc_conn_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  // The flag keeps it to one connection event per connection; bta_hs_rfc_close and bta_hs_rfc_fail
  // clear it.
  if (p_scb->svc_conn)
    return;
  p_scb->svc_conn = TRUE;
  tBTA_HS evt;
  memset(&evt, 0, sizeof(evt));
  evt.conn.hdr.handle = bta_hs_scb_to_idx(p_scb);
  evt.conn.hdr.app_id = p_scb->app_id;
  evt.conn.hdr.link = p_scb->link;
  evt.conn.peer_features = p_scb->peer_features;
  bta_hs_report(BTA_HS_CONN_EVT, &evt);
}
