/* Data gateway: the actions of the connection state machine. */
#include <string.h>

#include "bta/dg/bta_dg_int.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/dun/dun_api.h"
#include "stack/rfcomm/port_api.h"

// Carries out the steps that the state tables in bta_dg_main.cc pick for a connection block. A
// server sets up its SDP record, listens and stays idle until RFCOMM reports a peer. A client
// searches the peer first, and the search result goes back through bta_dg_sm_execute, which
// releases the search and then connects. Both kinds share the open, close, data and signal steps
// after that. The block's dealloc flag decides whether a close frees the block or sets its port up
// again, and bta_dg_sm_execute has already stored the next state when an action runs.
#define BTA_DG_PROTO_RFCOMM 0x0003
#define BTA_DG_PROTO_L2CAP 0x0100
#define BTA_DG_BROWSE_PUBLIC 0x1002
#define BTA_DG_UUID128_BUF 512

/* Port control codes by value bit and signal bit (DTR, RTS, RI, DCD). */
static const UINT8 bta_dg_sig[2][4] = {
    {PORT_CLR_DTRDSR, PORT_CLR_CTSRTS, PORT_CLR_RI, PORT_CLR_DCD},
    {PORT_SET_DTRDSR, PORT_SET_CTSRTS, PORT_SET_RI, PORT_SET_DCD}};

// Service ids count from 1, so the id must be 1 to 4: BTA_DG_DUN (2) reads entry 1, 0x1103.
static UINT16 bta_dg_service_uuid(const tBTA_DG_SCB *p_scb) {
  return bta_dg_uuid[p_scb->service_id - 1];
}

static UINT16 bta_dg_service_mtu(const tBTA_DG_SCB *p_scb) {
  return p_bta_dg_cfg->mtu[p_scb->service_id - 1];
}

/* The record of a custom 128-bit service UUID. */
static BOOLEAN bta_dg_add_128uuid_record(tBTA_DG_SCB *p_scb) {
  tSDP_PROTOCOL_ELEM proto[2];
  memset(proto, 0, sizeof(proto));
  // The lowest layer comes first. The server channel is the one parameter of the RFCOMM element,
  // the place where bta_dg_disc_result looks for it in a peer's record.
  proto[0].protocol_uuid = BTA_DG_PROTO_L2CAP;
  proto[1].protocol_uuid = BTA_DG_PROTO_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = p_scb->scn;
  BOOLEAN ok = SDP_AddProtocolList(p_scb->sdp_handle, 2, proto);
  UINT8 *p_buf = (UINT8 *)GKI_getbuf(BTA_DG_UUID128_BUF);
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("bta_dg_add_128uuid_record - cannot get a buffer!");
    return FALSE;
  }
  // SDP descriptor byte: type 3 (UUID) in the upper five bits and size index 4 (16 bytes) in the
  // lower three, 3 * 8 + 4 = 0x1C. The attribute is therefore 17 bytes long.
  p_buf[0] = 0x1C; /* a UUID of 16 bytes */
  memcpy(p_buf + 1, p_scb->uuid.uu.uuid128, LEN_UUID_128);
  ok &= SDP_AddAttribute(p_scb->sdp_handle, ATTR_ID_SERVICE_CLASS_ID_LIST, DATA_ELE_SEQ_DESC_TYPE,
                         LEN_UUID_128 + 1, p_buf);
  GKI_freebuf(p_buf);
  // The length counts the terminator, so "Modem" goes out as 6 bytes; bta_dg_name_matches stops at
  // such a zero when it reads a name.
  ok &= SDP_AddAttribute(p_scb->sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                         (UINT32)(strlen(p_scb->name) + 1), (UINT8 *)p_scb->name);
  UINT16 browse = BTA_DG_BROWSE_PUBLIC;
  ok &= SDP_AddUuidSequence(p_scb->sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return ok;
}

// Leaves the block in INIT: a peer's connection arrives later as BTA_DG_RFC_OPEN_EVT. The
// requester gets one BTA_DG_LISTEN_EVT either way, with handle 0 on failure.
void bta_dg_setup_server(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data) {
  const tBTA_DG_API_LISTEN *p = &p_data->api_listen;
  p_scb->service_id = p->service;
  p_scb->sec_mask = p->sec_mask;
  p_scb->app_id = p->app_id;
  strncpy(p_scb->name, p->name, BTA_DG_SERVICE_NAME_LEN);
  // strncpy writes no terminator when the name fills all 35 characters.
  p_scb->name[BTA_DG_SERVICE_NAME_LEN] = 0;
  p_scb->uuid = p->uuid;
  p_scb->is_server = TRUE;

  // Needs service_id and name filled in above, as these are what the match compares. Servers equal
  // in both share one record and one channel.
  tBTA_DG_SCB *p_other = bta_dg_server_match(p_scb, TRUE);
  if (p_other != NULL) {
    p_scb->scn = p_other->scn;
    p_scb->sdp_handle = p_other->sdp_handle;
  } else {
    p_scb->sdp_handle = SDP_CreateRecord();
    p_scb->scn = BTM_AllocateSCN();
    APPL_TRACE_DEBUG("bta_dg_setup_server: x%x, scn:%d", p_scb->sdp_handle, p_scb->scn);
    if (p_scb->uuid.len == LEN_UUID_128)
      bta_dg_add_128uuid_record(p_scb);
    else
      DUN_AddRecord(bta_dg_service_uuid(p_scb), p_scb->name, p_scb->scn, 0, p_scb->sdp_handle);
    bta_sys_add_uuid(bta_dg_service_uuid(p_scb));
  }
  UINT16 handle = bta_dg_scb_to_idx(p_scb);
  // Channel 0 stands for none, and then no listen is tried.
  if (p_scb->scn != 0 &&
      DUN_Listen(bta_dg_service_uuid(p_scb), p_scb->name, p_scb->scn, bta_dg_service_mtu(p_scb),
                 p_scb->sec_mask, &p_scb->port_handle, bta_dg_mgmt_cback) == DUN_SUCCESS) {
    // Enters the port in hdl_to_scb; without that entry the port's callbacks find no block.
    bta_dg_setup_port(p_scb);
    bta_dg_report(p_scb->p_cback, BTA_DG_LISTEN_EVT, handle, p_scb->app_id);
    return;
  }
  /* No listening port: the listen is reported without a handle and the block given up, its
   * record and channel with it unless another server shares them. */
  APPL_TRACE_ERROR("bta_dg_setup_server: listen failed");
  // Saved first because bta_dg_scb_dealloc zeroes the block, and the report goes out after it.
  UINT8 app_id = p_scb->app_id;
  tBTA_DG_CBACK *p_cback = p_scb->p_cback;
  p_scb->port_handle = 0;
  bta_dg_del_record(p_scb, NULL);
  bta_dg_scb_dealloc(p_scb);
  bta_dg_report(p_cback, BTA_DG_LISTEN_EVT, 0, app_id);
}

// Releases in two steps. The record and channel go when no other server has the same id and name;
// the UUID and security entry go when none has the same id. With serial port servers "A" and "B",
// ending "A" deletes its record and channel but keeps the UUID and security entry for "B".
void bta_dg_del_record(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  if (bta_dg_server_match(p_scb, TRUE) != NULL) {
    APPL_TRACE_DEBUG(
        "Do not remove Record for Service Id:%d (another server with same Id/Name running)",
        p_scb->service_id);
    return;
  }
  if (p_scb->sdp_handle != 0)
    SDP_DeleteRecord(p_scb->sdp_handle);
  if (p_scb->scn != 0)
    BTM_FreeSCN(p_scb->scn);
  // Zeroed so that a second pass, such as another shutdown while CLOSING, does not release them
  // twice.
  p_scb->sdp_handle = 0;
  p_scb->scn = 0;
  if (bta_dg_server_match(p_scb, FALSE) != NULL) {
    APPL_TRACE_DEBUG("Do not remove Service Id:%d (another server with same Id running)",
                     p_scb->service_id);
    return;
  }
  bta_sys_remove_uuid(bta_dg_service_uuid(p_scb));
  BTM_SecClrService(bta_dg_sec_id[p_scb->service_id - 1]);
}

// While idle, the table frees the block right after this. From OPEN, the block waits in CLOSING,
// and the dealloc flag makes bta_dg_rfc_close free it.
void bta_dg_shutdown(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data) {
  if (p_scb->port_handle != 0)
    DUN_Shutdown(p_scb->port_handle);
  bta_dg_del_record(p_scb, p_data);
  p_scb->dealloc = TRUE;
}

void bta_dg_close(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  // A client still searching has no port, so nothing is closed here; in CLOSING the end of its
  // search runs bta_dg_rfc_close.
  if (p_scb->port_handle != 0)
    DUN_Close(p_scb->port_handle);
}

void bta_dg_set_dealloc(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  p_scb->dealloc = TRUE;
}

void bta_dg_dealloc(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  // Clears in_use with the rest of the block, so no action may follow on it.
  bta_dg_scb_dealloc(p_scb);
}

/* Gives the block up as a close without an open: the requester learns the open failed. */
static void bta_dg_open_failed(tBTA_DG_SCB *p_scb) {
  // Callers run inside an action, when bta_dg_sm_execute has already stored OPENING.
  p_scb->state = BTA_DG_INIT_ST;
  p_scb->dealloc = TRUE;
  // The link is still 0, so the platform gets no close call-out. The block is freed on return, and
  // callers must not touch it again.
  bta_dg_rfc_close(p_scb, NULL);
}

void bta_dg_do_disc(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data) {
  const tBTA_DG_API_OPEN *p = &p_data->api_open;
  strncpy(p_scb->name, p->name, BTA_DG_SERVICE_NAME_LEN);
  p_scb->name[BTA_DG_SERVICE_NAME_LEN] = 0;
  bdcpy(p_scb->peer_addr, p->bd_addr);
  p_scb->sec_mask = p->sec_mask;
  p_scb->service_id = p->service;
  p_scb->app_id = p->app_id;
  p_scb->uuid = p->uuid;
  p_scb->port_handle = 0;
  // A client block serves one connection, so its close frees it.
  p_scb->dealloc = TRUE;
  bta_sys_app_open(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  tBT_UUID uuid;
  // A custom 128-bit UUID is searched as given; otherwise the service's own 16-bit UUID is used,
  // for example 0x1111 for fax.
  if (p_scb->uuid.len == LEN_UUID_128) {
    uuid = p_scb->uuid;
  } else {
    memset(&uuid, 0, sizeof(uuid));
    uuid.len = LEN_UUID_16;
    uuid.uu.uuid16 = bta_dg_service_uuid(p_scb);
  }
  UINT16 attrs[4] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                     ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_SERVICE_NAME};
  UINT16 handle = bta_dg_scb_to_idx(p_scb);
  /* The requester learns the block's handle before any close of it, also one that comes at once
   * below: so it tells its block's close from that of an earlier registration's block with the
   * same application id, still closing. */
  bta_dg_report(p_scb->p_cback, BTA_DG_OPENING_EVT, handle, p_scb->app_id);
  /* Each search has its own identity, which its end carries: the end of a search the block let
   * go reaches nobody. */
  if (!bta_sdp_search_start(&p_scb->disc, p_scb->peer_addr, BTA_DG_DISC_BUF_SIZE, 1, &uuid, 4,
                            attrs, bta_dg_sdp_cback, handle)) {
    APPL_TRACE_ERROR("DG DISC: the search cannot start");
    bta_dg_open_failed(p_scb);
  }
}

void bta_dg_free_db(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  // Runs before the connect or the close that follows a search; the channel has been copied into
  // the block by then.
  bta_sdp_search_release(&p_scb->disc);
}

/* A record's service name equals the requested one when, bounded by the attribute, the two
 * are the same text. */
static BOOLEAN bta_dg_name_matches(tSDP_DISC_REC *p_rec, const char *p_name) {
  const char *p_val;
  UINT16 len;
  if (!sdp_disc_attr_text(SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME), &p_val, &len))
    return FALSE;
  /* A terminator inside the attribute ends the text. */
  UINT16 text = 0;
  // Six bytes "Modem" plus zero give a text of 5, which equals strlen of the requested "Modem".
  // Comparing lengths first keeps "Modem" from matching "Modem 2".
  while (text < len && p_val[text] != 0)
    text++;
  return text == strlen(p_name) && memcmp(p_val, p_name, text) == 0;
}

void bta_dg_disc_result(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data) {
  UINT16 status = p_data->disc_result.status;
  // A full database still holds the records that fitted, and one of them may serve.
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && p_scb->disc.p_db != NULL) {
    tSDP_DISC_REC *p_rec = NULL;
    // The last record found is handed back as the point to search on from, so each pass looks at a
    // later one.
    for (;;) {
      if (p_scb->uuid.len == LEN_UUID_128)
        p_rec = SDP_FindServiceUUIDInDb(p_scb->disc.p_db, &p_scb->uuid, p_rec);
      else
        p_rec = SDP_FindServiceInDb(p_scb->disc.p_db, bta_dg_service_uuid(p_scb), p_rec);
      if (p_rec == NULL)
        break;
      tSDP_PROTOCOL_ELEM pe;
      if (!SDP_FindProtocolListElemInRec(p_rec, BTA_DG_PROTO_RFCOMM, &pe) || pe.num_params < 1) {
        APPL_TRACE_DEBUG("bta_dg_disc_result - RFCOMM not found");
        continue;
      }
      p_scb->scn = (UINT8)pe.params[0];
      // With no name requested, the first record with an RFCOMM channel is taken.
      if (p_scb->name[0] == 0 || bta_dg_name_matches(p_rec, p_scb->name)) {
        // Releases the database and connects before it returns, and a failed connect frees the
        // block too. Neither p_rec nor p_scb may be used afterwards.
        bta_dg_sm_execute(p_scb, BTA_DG_DISC_OK_EVT, p_data);
        return;
      }
    }
  }
  // Reached on a failed search or when no record fits; the table then releases the search and
  // closes the block, which frees it.
  bta_dg_sm_execute(p_scb, BTA_DG_DISC_FAIL_EVT, p_data);
}

void bta_dg_open(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  if (DUN_Connect(bta_dg_service_uuid(p_scb), p_scb->peer_addr, p_scb->scn,
                  bta_dg_service_mtu(p_scb), p_scb->sec_mask, &p_scb->port_handle,
                  bta_dg_mgmt_cback) == DUN_SUCCESS) {
    bta_dg_setup_port(p_scb);
    return;
  }
  /* No port: the open ends here rather than waiting in OPENING for good. */
  p_scb->port_handle = 0;
  bta_dg_open_failed(p_scb);
}

void bta_dg_ask(tBTA_DG_SCB *p_scb, UINT8 what) {
  BOOLEAN reached = FALSE;
  // The open must reach the platform first, so a data path asked before that is only noted as
  // owed.
  if (what != BTA_DG_OWED_OPEN && (p_scb->owed & BTA_DG_OWED_OPEN))
    reached = FALSE; /* the platform has not heard of the link yet */
  else if (what == BTA_DG_OWED_OPEN)
    reached = bta_dg_co_open(p_scb->link, p_scb->app_id, p_scb->service_id, p_scb->mtu);
  else if (what == BTA_DG_OWED_TX)
    reached = bta_dg_co_tx_path(p_scb->link, p_scb->app_id);
  else
    reached = bta_dg_co_rx_path(p_scb->link, p_scb->app_id, p_scb->mtu);
  if (reached) {
    // Clears just this request: owed 0x03 becomes 0x02 once the open is through.
    p_scb->owed &= (UINT8)~what;
    return;
  }
  APPL_TRACE_WARNING("DG call-out 0x%x of link 0x%08x did not reach the platform, owed", what,
                     p_scb->link);
  p_scb->owed |= what;
  // Has bta_dg_settle run later, which takes the owed bits and asks again.
  btu_pend_retry();
}

void bta_dg_rfc_open(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  p_scb->rfc_enable = TRUE;
  p_scb->app_enable = TRUE;
  tPORT_STATUS st;
  memset(&st, 0, sizeof(st));
  PORT_GetQueueStatus(p_scb->port_handle, &st);
  p_scb->mtu = st.mtu_size;
  // Must come before the ask below, which passes this link on; bta_dg_set_link also clears the
  // owed bits.
  bta_dg_set_link(p_scb, bta_sys_link_new(p_scb->port_handle, &bta_dg_cb.link_serial));
  bta_dg_ask(p_scb, BTA_DG_OWED_OPEN);
  UINT16 lcid = 0;
  // Fills in the peer's address, which a server does not know until now, for the reports below.
  PORT_CheckConnection(p_scb->port_handle, p_scb->peer_addr, &lcid);
  bta_sys_conn_open(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  if (p_scb->p_cback != NULL) {
    tBTA_DG d;
    memset(&d, 0, sizeof(d));
    bdcpy(d.open.bd_addr, p_scb->peer_addr);
    d.open.handle = bta_dg_scb_to_idx(p_scb);
    d.open.service = p_scb->service_id;
    d.open.app_id = p_scb->app_id;
    p_scb->p_cback(BTA_DG_OPEN_EVT, &d);
  }
}

void bta_dg_rfc_close(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  // The link is nonzero only after bta_dg_rfc_open, so the platform hears a close just for links
  // that opened. It needs the old link, hence the order before clearing it.
  if (p_scb->link != 0)
    bta_dg_co_close(p_scb->link, p_scb->app_id);
  bta_dg_set_link(p_scb, 0);
  bta_dg_report(p_scb->p_cback, BTA_DG_CLOSE_EVT, bta_dg_scb_to_idx(p_scb), p_scb->app_id);
  bta_sys_conn_close(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  if (p_scb->dealloc) {
    bta_dg_scb_dealloc(p_scb);
    return;
  }
  /* A server listens again on the same port for the next peer. */
  bta_dg_setup_port(p_scb);
}

void bta_dg_tx_path(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  bta_sys_busy(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  // The upper four bits of the mask pick how received data reaches the platform: mask 0x22 gives
  // 0x20, pull. With BTA_DG_TX_PUSH nothing is done here, as the port's data callback delivers it.
  if ((p_scb->flow_mask & 0xF0) == BTA_DG_TX_PULL) {
    bta_dg_ask(p_scb, BTA_DG_OWED_TX);
  } else if ((p_scb->flow_mask & 0xF0) == BTA_DG_TX_PUSH_BUF) {
    // While the application has stopped the flow nothing is read; enabling it runs this action
    // again after bta_dg_fc_state.
    while (p_scb->app_enable) {
      BT_HDR *p_buf = NULL;
      int rc = PORT_Read(p_scb->port_handle, &p_buf);
      if (rc == PORT_ERR_LINE) {
        UINT16 errors = 0;
        tPORT_STATUS st;
        PORT_ClearError(p_scb->port_handle, &errors, &st);
        break;
      }
      if (rc != PORT_SUCCESS || p_buf == NULL)
        break;
      bta_dg_co_tx_writebuf(p_scb->link, p_scb->app_id, p_buf);
    }
  }
  bta_sys_idle(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
}

void bta_dg_rx_path(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *) {
  // With the port's flow off nothing is asked; a later flow event runs this again.
  if ((p_scb->flow_mask & 0x0F) != BTA_DG_RX_PULL || !p_scb->rfc_enable)
    return;
  bta_sys_busy(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  bta_dg_ask(p_scb, BTA_DG_OWED_RX);
  bta_sys_idle(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
}

void bta_dg_fc_state(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data) {
  p_scb->app_enable = p_data->ci_tx_flow.enable;
  PORT_FlowControl(p_scb->port_handle, p_scb->app_enable);
}

void bta_dg_writebuf(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data) {
  BT_HDR *p_buf = &p_data->hdr;
  // The dispatcher does not free this message, so the buffer must end here, either written to the
  // port or freed.
  if ((p_scb->flow_mask & 0x0F) == BTA_DG_RX_PUSH_BUF && p_scb->port_handle != 0)
    PORT_Write(p_scb->port_handle, p_buf);
  else
    GKI_freebuf(p_buf);
}

void bta_dg_control(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data) {
  UINT8 signals = p_data->ci_control.signals, values = p_data->ci_control.values;
  // Signals 0x03 with values 0x01 sets DTR/DSR and clears CTS/RTS; RI and DCD stay as they are.
  for (int bit = 0; bit < 4; bit++)
    if (signals & (1 << bit))
      PORT_Control(p_scb->port_handle, bta_dg_sig[(values >> bit) & 1][bit]);
}

void bta_dg_rfc_control(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data) {
  UINT32 code = p_data != NULL ? p_data->rfc_port.code : 0;
  UINT8 peer = 0;
  PORT_GetModemStatus(p_scb->port_handle, &peer);
  UINT8 signals = 0, values = 0;
  // DSR and CTS take their value from the event itself, so a notice kept for later still tells its
  // own change; ring is read from the port's present status. CTS without its ON bit gives signals
  // 0x02, values 0x00.
  if (code & PORT_EV_DSR) {
    signals |= BTA_DG_DTRDSR;
    if (code & PORT_EV_DSR_ON)
      values |= BTA_DG_DTRDSR;
  }
  if (code & PORT_EV_CTS) {
    signals |= BTA_DG_RTSCTS;
    if (code & PORT_EV_CTS_ON)
      values |= BTA_DG_RTSCTS;
  }
  if (code & PORT_EV_RING) {
    signals |= BTA_DG_RI;
    if (peer & PORT_RING_ON)
      values |= BTA_DG_RI;
  }
  bta_dg_co_control(p_scb->link, p_scb->app_id, signals, values);
}
