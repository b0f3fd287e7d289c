/* GATT client of the application layer: registrations, the connection actions and the GATT
 * callbacks (connections, completions, congestion, notifications and indications). */
#include <string.h>

#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gattc_int.h"
#include "stack/btu/btu.h"
#include "include/bt_trace.h"
#include "stack/l2cap/l2c_api.h"

// The GATT service and its Service Changed characteristic, the pair bta_gattc_process_srvc_chg_ind
// looks for in an incoming value.
#define GATT_UUID_GATT_SRV 0x1801
#define GATT_UUID_GATT_SRV_CHGD 0x2A05
// The descriptor whose value is a list of handles. A read of it is handed to the user as
// descriptor identifiers instead of raw bytes.
#define GATT_UUID_CHAR_AGG_FORMAT 0x2905

/* A kept connection event's key: its client and the link record its connection id names (the
 * id's link part without the record's generation), so that a client's links on one record, peer
 * after peer, are one key and the kept list holds every opening and end there can be. */
static_assert((GATT_MAX_PHY_CHANNEL & (GATT_MAX_PHY_CHANNEL - 1)) == 0, "link record mask");
// Applied to the code built in bta_gattc_conn_cback, where the client sits in the top byte and the
// connection id in the two bytes below it. With 8 link records, for example, the mask would be
// 0xFF070000: the client byte plus the three bits that number the record. The power-of-two check
// above is what makes the subtraction give a solid run of bits.
#define BTA_GATTC_KEPT_KEY (0xFF000000u | ((UINT32)(GATT_MAX_PHY_CHANNEL - 1) << 16))
// Two entries, one opening and one end, for each pair of client and link record.
static_assert(2 * BTA_GATTC_CL_MAX * GATT_MAX_PHY_CHANNEL <= BTU_PEND_MAX, "kept list size");

static void bta_gattc_conn_cback(tGATT_IF gattc_if, BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                                 tGATT_DISCONN_REASON reason, tBT_TRANSPORT transport);
static void bta_gattc_cmpl_cback(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                                 tGATT_CL_COMPLETE *p_data);
static void bta_gattc_cong_cback(UINT16 conn_id, BOOLEAN congested);

// The table handed to GATT_Register with each registration, so that every client shares these
// handlers and they must find the client from the connection id or interface they are given. The
// slot left NULL is the one for requests to a GATT server, a role this module does not play.
tGATT_CBACK bta_gattc_cl_cback = {bta_gattc_conn_cback,
                                  bta_gattc_cmpl_cback,
                                  bta_gattc_disc_res_cback,
                                  bta_gattc_disc_cmpl_cback,
                                  NULL,
                                  bta_gattc_cong_cback};

/* The request event each completion answers. */
static const UINT16 bta_gattc_opcode_to_int_evt[] = {
    BTA_GATTC_API_READ_EVT, BTA_GATTC_API_WRITE_EVT, BTA_GATTC_API_EXEC_EVT,
    BTA_GATTC_API_CFG_MTU_EVT};

/* ---- Registrations ---- */

/* Frees what the control block holds before it is zeroed. */
static void bta_gattc_free_all(void) {
  // A command still waiting in a connection block is owned by that block. Once the control block
  // is zeroed its pointer is gone, so the buffer has to go back to the pool here.
  for (auto &clcb : bta_gattc_cb.clcb)
    if (clcb.in_use)
      utl_freebuf((void **)&clcb.p_q_cmd);
  // Cache queries run in their callers' tasks under this same lock, so a cache must not be
  // released while one of them walks it.
  GKI_sched_lock();
  for (auto &srcb : bta_gattc_cb.known_server)
    bta_gattc_free_cache(&srcb);
  GKI_sched_unlock();
  utl_freebuf((void **)&bta_gattc_cb.p_sdp_db);
}

/* A disable that waited for connections to close leaves the caches in the control block until
 * the next enable: they are freed before it is zeroed. */
static void bta_gattc_enable(void) {
  // Connection events kept for lack of a buffer live in this control block; bta_gattc_settle is
  // registered to hand them on later.
  btu_register_settle(bta_gattc_settle);
  if (bta_gattc_cb.state == BTA_GATTC_STATE_DISABLED) {
    bta_gattc_free_all();
    // Held for the whole wipe, so that a query or notification registration in another task sees
    // the control block either before it or after it.
    GKI_sched_lock();
    memset(&bta_gattc_cb, 0, sizeof(bta_gattc_cb));
    GKI_sched_unlock();
    // Set after the wipe, which would otherwise clear it again.
    bta_gattc_cb.state = BTA_GATTC_STATE_ENABLED;
  } else {
    APPL_TRACE_DEBUG("GATTC is arelady enabled");
  }
}

// Deregisters each client in use and then wipes the control block if that has left nothing to wait
// for. When a registration is still open after the loop, the state stays DISABLING and
// bta_gattc_deregister_cmpl moves it to DISABLED with the last client.
void bta_gattc_disable(void) {
  APPL_TRACE_DEBUG("bta_gattc_disable");
  if (bta_gattc_cb.state != BTA_GATTC_STATE_ENABLED) {
    APPL_TRACE_ERROR("not enabled or disable in pogress");
    return;
  }
  for (auto &rcb : bta_gattc_cb.cl_rcb) {
    if (rcb.in_use) {
      // Set before the deregistration, because bta_gattc_deregister_cmpl can run inside it and
      // looks for this state to decide whether the disable is finished.
      bta_gattc_cb.state = BTA_GATTC_STATE_DISABLING;
      bta_gattc_deregister(&rcb);
    }
  }
  // Reached with no client registered, or with the last one gone during the loop, in which case
  // the state is already DISABLED.
  if (bta_gattc_cb.state != BTA_GATTC_STATE_DISABLING) {
    bta_gattc_free_all();
    GKI_sched_lock();
    memset(&bta_gattc_cb, 0, sizeof(bta_gattc_cb));
    GKI_sched_unlock();
    bta_gattc_cb.state = BTA_GATTC_STATE_DISABLED;
  }
}

// Takes a free client slot, obtains an interface from GATT and answers with BTA_GATTC_REG_EVT from
// within this call. The module is enabled on the first registration. The event carries
// NO_RESOURCES if no slot was free, and client_if stays 0 on failure.
void bta_gattc_register(tBTA_GATTC_DATA *p_data) {
  tBTA_GATTC cb_data;
  tBTA_GATT_STATUS status = BTA_GATT_NO_RESOURCES;
  memset(&cb_data, 0, sizeof(cb_data));
  if (bta_gattc_cb.state == BTA_GATTC_STATE_DISABLED)
    bta_gattc_enable();
  for (auto &rcb : bta_gattc_cb.cl_rcb) {
    if (rcb.in_use)
      continue;
    // The number GATT returns is both its own interface and this module's client_if; 0 means
    // refusal. After a refusal the loop asks again with the next free slot, and the error status
    // stands if none succeeds.
    tGATT_IF gatt_if = GATT_Register(&p_data->api_reg.app_uuid, &bta_gattc_cl_cback);
    if (gatt_if == 0) {
      APPL_TRACE_ERROR("Register with GATT stack failed.");
      status = BTA_GATT_ERROR;
      continue;
    }
    rcb.in_use = TRUE;
    rcb.client_if = gatt_if;
    rcb.p_cback = p_data->api_reg.p_cback;
    rcb.app_uuid = p_data->api_reg.app_uuid;
    // The interface is started through a posted message and not here, so the user has its
    // client_if from BTA_GATTC_REG_EVT before anything the start may cause reaches its callback.
    tBTA_GATTC_INT_START_IF *p_buf =
        (tBTA_GATTC_INT_START_IF *)GKI_getbuf(sizeof(tBTA_GATTC_INT_START_IF));
    if (p_buf != NULL) {
      p_buf->hdr.event = BTA_GATTC_INT_START_IF_EVT;
      p_buf->client_if = gatt_if;
      bta_sys_sendmsg(p_buf);
      status = BTA_GATT_OK;
      cb_data.reg_oper.client_if = gatt_if;
    } else {
      // Without the start message the interface would stay registered but idle. Both halves are
      // undone so that the slot and the GATT interface can be used again.
      GATT_Deregister(gatt_if);
      memset(&rcb, 0, sizeof(rcb));
      status = BTA_GATT_NO_RESOURCES;
    }
    break;
  }
  cb_data.reg_oper.status = status;
  if (p_data->api_reg.p_cback)
    (*p_data->api_reg.p_cback)(BTA_GATTC_REG_EVT, &cb_data);
}

// Second half of a registration. The client is looked up again because it may have deregistered
// while the message was in the queue.
void bta_gattc_start_if(tBTA_GATTC_DATA *p_msg) {
  if (bta_gattc_cl_get_regcb(p_msg->int_start_if.client_if) != NULL)
    GATT_StartIf(p_msg->int_start_if.client_if);
  else
    APPL_TRACE_ERROR("Unable to start app.: Unknown interface =%d", p_msg->int_start_if.client_if);
}

// Withdraws the client's background connections, then closes its connection blocks one by one. The
// last close finishes the job through bta_gattc_deregister_cmpl; a client without blocks gets
// there directly.
void bta_gattc_deregister(tBTA_GATTC_RCB *p_clreg) {
  if (p_clreg == NULL) {
    APPL_TRACE_ERROR("bta_gattc_deregister Deregister Failed, unknown client cif");
    return;
  }
  // Interfaces count from 1 and mask bits from 0: client_if 1 is bit 0x0001, client_if 3 is
  // 0x0004.
  UINT16 bit = (UINT16)(1 << (p_clreg->client_if - 1));
  for (auto &bg : bta_gattc_cb.bg_track) {
    if (!bg.in_use)
      continue;
    if (bg.cif_mask & bit) {
      BD_ADDR bda;
      // The address is copied first because taking the client out of the entry may release it, and
      // GATT_CancelConnect still needs the peer afterwards.
      bdcpy(bda, bg.remote_bda);
      bta_gattc_mark_bg_conn(p_clreg->client_if, bda, FALSE, FALSE);
      if (!GATT_CancelConnect(p_clreg->client_if, bda, FALSE))
        APPL_TRACE_WARNING("bta_gattc_deregister: GATT_CancelConnect(Failed)");
    }
    // The entry is tested again since the step above may have given it up.
    if (bg.in_use && (bg.cif_adv_mask & bit))
      bta_gattc_mark_bg_conn(p_clreg->client_if, bg.remote_bda, FALSE, TRUE);
  }
  if (p_clreg->num_clcb == 0) {
    bta_gattc_deregister_cmpl(p_clreg);
    return;
  }
  for (auto &clcb : bta_gattc_cb.clcb) {
    if (clcb.in_use && clcb.p_rcb == p_clreg) {
      // Stands in for a close request on the stack: bta_gattc_close reads the event to see that
      // the close is local and takes the connection id for GATT_Disconnect from layer_specific.
      BT_HDR buf;
      memset(&buf, 0, sizeof(buf));
      buf.event = BTA_GATTC_API_CLOSE_EVT;
      buf.layer_specific = clcb.bta_conn_id;
      // Raised before the close, since bta_gattc_close tests it when the client's block count
      // reaches 0 and then completes the deregistration.
      p_clreg->dereg_pending = TRUE;
      /* The other users of the server would wait for ever for a discovery nobody runs. */
      if (clcb.disc_active)
        bta_gattc_reset_discover_st(clcb.p_srcb, BTA_GATT_ERROR);
      bta_gattc_close(&clcb, (tBTA_GATTC_DATA *)&buf);
    }
  }
}

// Ends a registration that has no connection blocks left: gives the interface back to GATT, clears
// the slot and reports BTA_GATTC_DEREG_EVT.
void bta_gattc_deregister_cmpl(tBTA_GATTC_RCB *p_clreg) {
  // Interface and callback are saved because the slot is zeroed before the user is told, which
  // also leaves the slot free by the time the callback runs.
  tBTA_GATTC_IF client_if = p_clreg->client_if;
  tBTA_GATTC_CBACK *p_cback = p_clreg->p_cback;
  tBTA_GATTC cb_data;
  GATT_Deregister(client_if);
  // The notification registry is reached from other tasks under this lock, so the record must not
  // be cleared beneath them.
  GKI_sched_lock();
  memset(p_clreg, 0, sizeof(tBTA_GATTC_RCB));
  GKI_sched_unlock();
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.reg_oper.client_if = client_if;
  cb_data.reg_oper.status = BTA_GATT_OK;
  if (p_cback)
    (*p_cback)(BTA_GATTC_DEREG_EVT, &cb_data);
  // The last client leaving completes a disable in progress. The caches stay in the control block
  // for bta_gattc_enable to free.
  if (bta_gattc_num_reg_app() == 0 && bta_gattc_cb.state == BTA_GATTC_STATE_DISABLING)
    bta_gattc_cb.state = BTA_GATTC_STATE_DISABLED;
}

/* ---- Requests handled before the state machine ---- */

void bta_gattc_process_api_open(tBTA_GATTC_DATA *p_msg) {
  // Without a registration there is no callback to answer through, so an unknown client gets a
  // trace and no event.
  tBTA_GATTC_RCB *p_clreg = bta_gattc_cl_get_regcb(p_msg->api_conn.client_if);
  if (p_clreg == NULL) {
    APPL_TRACE_ERROR("bta_gattc_process_api_open Failed, unknown client_if: %d",
                     p_msg->api_conn.client_if);
    return;
  }
  // A background open takes no connection block at this point; it is recorded for the client and
  // the connection may come much later.
  if (!p_msg->api_conn.is_direct) {
    bta_gattc_init_bk_conn(&p_msg->api_conn, p_clreg);
    return;
  }
  // The client's existing block for this peer and transport is used if there is one, so a second
  // open reaches that block's state machine and can be answered from its present state.
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_alloc_clcb(
      p_msg->api_conn.client_if, p_msg->api_conn.remote_bda, p_msg->api_conn.transport);
  if (p_clcb != NULL) {
    bta_gattc_sm_execute(p_clcb, p_msg->hdr.event, p_msg);
  } else {
    APPL_TRACE_ERROR("No resources to open a new connection.");
    bta_gattc_send_open_cback(p_clreg, BTA_GATT_NO_RESOURCES, p_msg->api_conn.remote_bda,
                              BTA_GATTC_INVALID_CONN_ID, p_msg->api_conn.transport, 0);
  }
}

// Cancels an open that has not completed. Background opens are undone in their own list; a direct
// one goes through the state machine of its block, and if there is none the user gets
// BTA_GATTC_CANCEL_OPEN_EVT with an error.
void bta_gattc_process_api_open_cancel(tBTA_GATTC_DATA *p_msg) {
  if (!p_msg->api_cancel_conn.is_direct) {
    bta_gattc_cancel_bk_conn(&p_msg->api_cancel_conn);
    return;
  }
  // The cancel request names no transport, so the search is made for LE.
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_cif(
      p_msg->api_cancel_conn.client_if, p_msg->api_cancel_conn.remote_bda, BT_TRANSPORT_LE);
  if (p_clcb != NULL) {
    bta_gattc_sm_execute(p_clcb, p_msg->hdr.event, p_msg);
    return;
  }
  APPL_TRACE_ERROR("No such connection need to be cancelled");
  tBTA_GATTC_RCB *p_clreg = bta_gattc_cl_get_regcb(p_msg->api_cancel_conn.client_if);
  if (p_clreg && p_clreg->p_cback) {
    tBTA_GATTC cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    cb_data.status = BTA_GATT_ERROR;
    (*p_clreg->p_cback)(BTA_GATTC_CANCEL_OPEN_EVT, &cb_data);
  }
}

/* ---- Connection actions ---- */

void bta_gattc_open(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  // A refusal means no connection callback will follow, so the failure is fed to the state machine
  // at once and ends in bta_gattc_open_fail.
  if (!GATT_Connect(p_clcb->p_rcb->client_if, p_data->api_conn.remote_bda, TRUE,
                    p_data->api_conn.transport)) {
    APPL_TRACE_ERROR("Connection open failure");
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_OPEN_FAIL_EVT, p_data);
    return;
  }
  // On a link that is already up, the connection id is available now and the connected event is
  // made here on the stack. Otherwise the block waits for the event that bta_gattc_conn_cback
  // posts.
  if (GATT_GetConnIdIfConnected(p_clcb->p_rcb->client_if, p_data->api_conn.remote_bda,
                                &p_clcb->bta_conn_id, p_data->api_conn.transport)) {
    tBTA_GATTC_INT_CONN conn;
    memset(&conn, 0, sizeof(conn));
    conn.hdr.event = BTA_GATTC_INT_CONN_EVT;
    // bta_gattc_conn takes its connection id from this field, so it must be filled even though the
    // block holds the same value.
    conn.hdr.layer_specific = p_clcb->bta_conn_id;
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_CONN_EVT, (tBTA_GATTC_DATA *)&conn);
  }
}

void bta_gattc_open_fail(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  // The event goes out before the block is given back, as its arguments are read from the block.
  bta_gattc_send_open_cback(p_clcb->p_rcb, BTA_GATT_ERROR, p_clcb->bda, p_clcb->bta_conn_id,
                            p_clcb->transport, 0);
  bta_gattc_clcb_dealloc(p_clcb);
}

// A second open on a block that is already connected. The user is answered with success and the
// existing connection id, since the connection it asked for is there.
void bta_gattc_open_error(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  APPL_TRACE_ERROR("Connection already opened. wrong state");
  bta_gattc_send_open_cback(p_clcb->p_rcb, BTA_GATT_OK, p_clcb->bda, p_clcb->bta_conn_id,
                            p_clcb->transport, 0);
}

static void bta_gattc_send_cancel_evt(tBTA_GATTC_RCB *p_rcb, tBTA_GATT_STATUS status) {
  if (p_rcb && p_rcb->p_cback) {
    tBTA_GATTC cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    cb_data.status = status;
    (*p_rcb->p_cback)(BTA_GATTC_CANCEL_OPEN_EVT, &cb_data);
  }
}

// A granted cancel moves on to bta_gattc_cancel_open_ok, which releases the block. If GATT
// refuses, the user is told and the block keeps its state, as the connection may still come up.
void bta_gattc_cancel_open(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (GATT_CancelConnect(p_clcb->p_rcb->client_if, p_clcb->bda, TRUE))
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_CANCEL_OPEN_OK_EVT, p_data);
  else
    bta_gattc_send_cancel_evt(p_clcb->p_rcb, BTA_GATT_ERROR);
}

void bta_gattc_cancel_open_ok(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  // Sent first because it reaches the registration through the block that is released next.
  bta_gattc_send_cancel_evt(p_clcb->p_rcb, BTA_GATT_OK);
  bta_gattc_clcb_dealloc(p_clcb);
}

void bta_gattc_cancel_open_error(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  bta_gattc_send_cancel_evt(p_clcb->p_rcb, BTA_GATT_ERROR);
}

// A link is up: fills in the block, decides where the server's attribute cache comes from and
// reports the opening once. A NULL p_data comes from bta_gattc_process_indicate, which has already
// filled in the block itself.
void bta_gattc_conn(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (p_data != NULL) {
    tGATT_IF gatt_if;
    p_clcb->bta_conn_id = p_data->int_conn.hdr.layer_specific;
    // Address and transport are taken from GATT's own record of the link, replacing what the block
    // held.
    if (!GATT_GetConnectionInfor(p_data->hdr.layer_specific, &gatt_if, p_clcb->bda,
                                 &p_clcb->transport)) {
      APPL_TRACE_WARNING("bta_gattc_conn GATT_GetConnectionInfor(failed)");
      return;
    }
  }
  tBTA_GATTC_SERV *p_srcb = p_clcb->p_srcb;
  p_srcb->connected = TRUE;
  // A new server record has no MTU yet and starts at the LE default; a value negotiated earlier is
  // kept.
  if (p_srcb->mtu == 0)
    p_srcb->mtu = GATT_DEF_BLE_MTU_SIZE;
  // Four cases. No cache and an idle server: this block starts loading one. No cache and a busy
  // server: another block is already at it, so this one waits in the discovery state. A cache and
  // an idle server: it is used as it is, or rediscovered if a change was noted. A cache and a busy
  // server: wait.
  if (p_srcb->p_srvc_cache == NULL) {
    if (p_srcb->state == BTA_GATTC_SERV_IDLE) {
      // Marks the server as taken before the event runs, so that another block connecting
      // meanwhile joins the wait instead of starting a second load.
      p_srcb->state = BTA_GATTC_SERV_LOAD;
      bta_gattc_sm_execute(p_clcb, BTA_GATTC_START_CACHE_EVT, NULL);
    } else {
      p_clcb->state = BTA_GATTC_DISCOVER_ST;
    }
  } else if (p_srcb->state == BTA_GATTC_SERV_IDLE) {
    if (p_srcb->srvc_hdl_chg) {
      // Cleared as the rediscovery is asked for, so one noted change causes one discovery.
      p_srcb->srvc_hdl_chg = FALSE;
      bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_DISCOVER_EVT, NULL);
    }
  } else {
    p_clcb->state = BTA_GATTC_DISCOVER_ST;
  }
  // The event can reach a block more than once, for example from bta_gattc_open and again from the
  // GATT callback. The flag keeps BTA_GATTC_OPEN_EVT to one per connection. Note that the user is
  // told of the opening without waiting for a discovery started above.
  if (p_clcb->p_rcb != NULL && !(p_clcb->op_flag & BTA_GATTC_OPEN_SENT)) {
    if (p_clcb->transport == BT_TRANSPORT_BR_EDR)
      bta_sys_conn_open(BTA_ID_GATTC, 0xFF, p_clcb->bda);
    bta_gattc_send_open_cback(p_clcb->p_rcb, BTA_GATT_OK, p_clcb->bda, p_clcb->bta_conn_id,
                              p_clcb->transport, p_srcb->mtu);
    p_clcb->op_flag |= BTA_GATTC_OPEN_SENT;
  }
}

// Ends a connection block, whether the user asked or the link was lost. The close record, callback
// and registration are taken from the block first, because it is released before the user is told.
void bta_gattc_close(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  tBTA_GATTC_CBACK *p_cback = p_clcb->p_rcb->p_cback;
  tBTA_GATTC_RCB *p_clreg = p_clcb->p_rcb;
  tBTA_GATTC cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.close.client_if = p_clcb->p_rcb->client_if;
  cb_data.close.conn_id = p_clcb->bta_conn_id;
  cb_data.close.status = p_clcb->status;
  // Assumed to be a local close; a link loss replaces it with the reason GATT gave.
  cb_data.close.reason = BTA_GATT_CONN_TERMINATE_LOCAL_HOST;
  bdcpy(cb_data.close.remote_bda, p_clcb->bda);
  if (p_data->hdr.event == BTA_GATTC_INT_DISCONN_EVT)
    cb_data.close.reason = p_data->int_conn.reason;
  if (p_clcb->transport == BT_TRANSPORT_BR_EDR)
    bta_sys_conn_close(BTA_ID_GATTC, 0xFF, p_clcb->bda);
  /* A link lost while its cache was being discovered or loaded leaves only a partial cache:
   * drop it so the next connection loads or discovers afresh, and let the other blocks of the
   * server go. */
  tBTA_GATTC_SERV *p_srcb = p_clcb->p_srcb;
  if (p_data->hdr.event == BTA_GATTC_INT_DISCONN_EVT && p_srcb &&
      (p_clcb->disc_active || p_srcb->state == BTA_GATTC_SERV_LOAD)) {
    p_clcb->disc_active = FALSE;
    // Freed under the lock because a user may be querying this cache from its own task.
    GKI_sched_lock();
    bta_gattc_free_cache(p_srcb);
    GKI_sched_unlock();
    bta_gattc_reset_discover_st(p_srcb, BTA_GATT_ERROR);
    // Back to idle, so the next connection finds no cache and an idle server and starts a load in
    // bta_gattc_conn.
    p_srcb->state = BTA_GATTC_SERV_IDLE;
  }
  bta_gattc_clcb_dealloc(p_clcb);
  // The connection id comes from the message, as the block has already been given back. The result
  // replaces the status copied earlier, so after a local close the user sees what GATT_Disconnect
  // returned.
  if (p_data->hdr.event == BTA_GATTC_API_CLOSE_EVT)
    cb_data.close.status = GATT_Disconnect(p_data->hdr.layer_specific);
  if (p_cback)
    (*p_cback)(BTA_GATTC_CLOSE_EVT, &cb_data);
  // Comes after the close event, so a client that is leaving receives BTA_GATTC_CLOSE_EVT for its
  // last connection before BTA_GATTC_DEREG_EVT.
  if (p_clreg->num_clcb == 0 && p_clreg->dereg_pending)
    bta_gattc_deregister_cmpl(p_clreg);
}

// Answers a close that cannot be carried out. It echoes the connection id from the request, not
// the block's own, and leaves the block as it is.
void bta_gattc_close_fail(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (p_clcb->p_rcb->p_cback) {
    tBTA_GATTC cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    cb_data.close.conn_id = p_data->hdr.layer_specific;
    bdcpy(cb_data.close.remote_bda, p_clcb->bda);
    cb_data.close.client_if = p_clcb->p_rcb->client_if;
    cb_data.close.status = BTA_GATT_ERROR;
    cb_data.close.reason = BTA_GATT_CONN_NONE;
    (*p_clcb->p_rcb->p_cback)(BTA_GATTC_CLOSE_EVT, &cb_data);
  }
}

// A close that arrives during discovery. The block running the discovery ends it for the whole
// server; one that merely waits steps back to the connected state. Either way the close is then
// run again as an ordinary one.
void bta_gattc_disc_close(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  APPL_TRACE_DEBUG("Discovery cancel conn_id=%d", p_clcb->bta_conn_id);
  if (p_clcb->disc_active)
    bta_gattc_reset_discover_st(p_clcb->p_srcb, BTA_GATT_ERROR);
  else
    p_clcb->state = BTA_GATTC_CONN_ST;
  /* The discovery's end may have closed the block already (its link went down). */
  if (p_clcb->in_use)
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_API_CLOSE_EVT, p_data);
}

/* ---- Operations ---- */

/* Sends the event of a request that cannot run, echoing its identifiers. */
void bta_gattc_req_fail_evt(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data,
                            tBTA_GATT_STATUS status) {
  // A client without a callback cannot be answered, so nothing is built for it.
  if (p_clcb->p_rcb == NULL || p_clcb->p_rcb->p_cback == NULL)
    return;
  tBTA_GATTC cb_data;
  tBTA_GATTC_EVT event;
  memset(&cb_data, 0, sizeof(cb_data));
  switch (p_data->hdr.event) {
    case BTA_GATTC_API_READ_EVT:
      // The descriptor pointer tells the two reads apart: it is NULL when the characteristic value
      // itself was asked for.
      event = p_data->api_read.p_descr_type ? BTA_GATTC_READ_DESCR_EVT : BTA_GATTC_READ_CHAR_EVT;
      cb_data.read.status = status;
      cb_data.read.conn_id = p_clcb->bta_conn_id;
      cb_data.read.srvc_id = p_data->api_read.srvc_id;
      cb_data.read.char_id = p_data->api_read.char_id;
      if (p_data->api_read.p_descr_type)
        cb_data.read.descr_type = *p_data->api_read.p_descr_type;
      break;
    // A multiple read has no single identifier to echo, so those fields stay zero and the user
    // matches the event by its connection id.
    case BTA_GATTC_API_READ_MULTI_EVT:
      event = BTA_GATTC_READ_CHAR_EVT;
      cb_data.read.status = status;
      cb_data.read.conn_id = p_clcb->bta_conn_id;
      break;
    case BTA_GATTC_API_WRITE_EVT:
      // Tested before the descriptor pointer: a prepared write to a descriptor is reported as
      // BTA_GATTC_PREP_WRITE_EVT too, with descr_type filled in.
      if (p_data->api_write.write_type == BTA_GATTC_WRITE_PREPARE)
        event = BTA_GATTC_PREP_WRITE_EVT;
      else
        event =
            p_data->api_write.p_descr_type ? BTA_GATTC_WRITE_DESCR_EVT : BTA_GATTC_WRITE_CHAR_EVT;
      cb_data.write.status = status;
      cb_data.write.conn_id = p_clcb->bta_conn_id;
      cb_data.write.srvc_id = p_data->api_write.srvc_id;
      cb_data.write.char_id = p_data->api_write.char_id;
      if (p_data->api_write.p_descr_type)
        cb_data.write.descr_type = *p_data->api_write.p_descr_type;
      break;
    case BTA_GATTC_API_EXEC_EVT:
      event = BTA_GATTC_EXEC_EVT;
      cb_data.exec_cmpl.status = status;
      cb_data.exec_cmpl.conn_id = p_clcb->bta_conn_id;
      break;
    case BTA_GATTC_API_CFG_MTU_EVT:
      event = BTA_GATTC_CFG_MTU_EVT;
      cb_data.cfg_mtu.status = status;
      cb_data.cfg_mtu.conn_id = p_clcb->bta_conn_id;
      // Even a refused change reports the MTU in force, or 0 when the block has no server record.
      cb_data.cfg_mtu.mtu = p_clcb->p_srcb ? p_clcb->p_srcb->mtu : 0;
      break;
    case BTA_GATTC_API_SEARCH_EVT:
      event = BTA_GATTC_SEARCH_CMPL_EVT;
      cb_data.search_cmpl.status = status;
      cb_data.search_cmpl.conn_id = p_clcb->bta_conn_id;
      break;
    // Requests not listed get no failure event from here. Leaving the function also keeps the
    // unset event variable from being used.
    default:
      return;
  }
  (*p_clcb->p_rcb->p_cback)(event, &cb_data);
}

/* Completes the pending command at once with a failure. The completion frees the message, so
 * the enclosing step must not free it again. */
static void bta_gattc_cmpl_at_once(tBTA_GATTC_CLCB *p_clcb, tGATTC_OPTYPE op, tGATT_STATUS status) {
  // Zeroing leaves p_cmpl NULL, which makes the completion handlers take the identifiers for the
  // event from the waiting command.
  tBTA_GATTC_OP_CMPL op_cmpl;
  memset(&op_cmpl, 0, sizeof(op_cmpl));
  op_cmpl.hdr.event = BTA_GATTC_OP_CMPL_EVT;
  op_cmpl.op_code = op;
  op_cmpl.status = status;
  bta_gattc_sm_execute(p_clcb, BTA_GATTC_OP_CMPL_EVT, (tBTA_GATTC_DATA *)&op_cmpl);
  // Raised after the nested step has returned, so it is meant for the enclosing one, which still
  // holds the message that the completion has freed.
  p_clcb->op_flag |= BTA_GATTC_OP_PENDING;
}

// An accepted request stays with the block as p_q_cmd until its completion. The identifiers are
// turned into a handle through the cache, and the answer travels from bta_gattc_cmpl_cback through
// bta_gattc_op_cmpl to bta_gattc_read_cmpl.
void bta_gattc_read(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (!bta_gattc_enqueue(p_clcb, p_data))
    return;
  tGATT_STATUS status;
  UINT16 handle = bta_gattc_id2handle(p_clcb->p_srcb, &p_data->api_read.srvc_id,
                                      &p_data->api_read.char_id, p_data->api_read.p_descr_type);
  // Handle 0 is not valid in ATT and here means the cache has no such attribute. The request then
  // fails without going to the peer.
  if (handle != 0) {
    tGATT_READ_PARAM read_param;
    memset(&read_param, 0, sizeof(read_param));
    read_param.by_handle.handle = handle;
    read_param.by_handle.auth_req = p_data->api_read.auth_req;
    status = GATTC_Read(p_clcb->bta_conn_id, GATT_READ_BY_HANDLE, &read_param);
  } else {
    status = BTA_GATT_ERROR;
  }
  if (status != BTA_GATT_OK)
    bta_gattc_cmpl_at_once(p_clcb, GATTC_OPTYPE_READ, status);
}

// Reads several values in one request. All identifiers must resolve: a single unknown one fails
// the whole read before anything is sent.
void bta_gattc_read_multi(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (!bta_gattc_enqueue(p_clcb, p_data))
    return;
  tGATT_STATUS status = BTA_GATT_OK;
  tGATT_READ_PARAM read_param;
  memset(&read_param, 0, sizeof(read_param));
  UINT8 n = p_data->api_read_multi.num_attr;
  // The count bounds the writes into the fixed handles array below, so it must be checked before
  // the loop.
  if (n > GATT_MAX_READ_MULTI_HANDLES || p_data->api_read_multi.p_id_list == NULL)
    status = BTA_GATT_ILLEGAL_PARAMETER;
  for (UINT8 i = 0; status == BTA_GATT_OK && i < n; i++) {
    tBTA_GATTC_ATTR_ID *p_id = &p_data->api_read_multi.p_id_list[i];
    UINT16 handle = 0;
    if (p_id->id_type == BTA_GATTC_ATTR_TYPE_CHAR_ID) {
      handle = bta_gattc_id2handle(p_clcb->p_srcb, &p_id->id_value.char_id.srvc_id,
                                   &p_id->id_value.char_id.char_id, NULL);
    } else if (p_id->id_type == BTA_GATTC_ATTR_TYPE_DESCR_ID) {
      handle = bta_gattc_id2handle(p_clcb->p_srcb, &p_id->id_value.char_descr_id.char_id.srvc_id,
                                   &p_id->id_value.char_descr_id.char_id.char_id,
                                   &p_id->id_value.char_descr_id.descr_id);
    } else {
      APPL_TRACE_ERROR("invalud ID type: %d", p_id->id_type);
    }
    // Covers both an attribute missing from the cache and an unknown identifier type, which leaves
    // the handle at 0.
    if (handle == 0)
      status = BTA_GATT_ERROR;
    // Stored at the index of the request, as the peer returns the values joined together in the
    // order of the handles.
    read_param.read_multiple.handles[i] = handle;
  }
  if (status == BTA_GATT_OK) {
    read_param.read_multiple.num_handles = n;
    read_param.read_multiple.auth_req = p_data->api_read_multi.auth_req;
    status = GATTC_Read(p_clcb->bta_conn_id, GATT_READ_MULTIPLE, &read_param);
  }
  if (status != BTA_GATT_OK)
    bta_gattc_cmpl_at_once(p_clcb, GATTC_OPTYPE_READ, status);
}

// Serves plain, unacknowledged and prepared writes, for characteristics and descriptors alike. The
// type is passed to GATTC_Write unchanged, so the BTA_GATTC write types must keep the same values
// as GATT's.
void bta_gattc_write(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (!bta_gattc_enqueue(p_clcb, p_data))
    return;
  tGATT_STATUS status;
  UINT16 handle = bta_gattc_id2handle(p_clcb->p_srcb, &p_data->api_write.srvc_id,
                                      &p_data->api_write.char_id, p_data->api_write.p_descr_type);
  // Checked before the handle, so an oversized value is reported as an illegal parameter even when
  // the attribute is unknown too.
  if (p_data->api_write.len > GATT_MAX_ATTR_LEN) {
    /* tGATT_VALUE holds at most 600 bytes. */
    status = BTA_GATT_ILLEGAL_PARAMETER;
  } else if (handle != 0) {
    tGATT_VALUE attr;
    memset(&attr, 0, sizeof(attr));
    attr.handle = handle;
    // Meaningful for prepared writes, where it places this piece within the attribute's value.
    attr.offset = p_data->api_write.offset;
    attr.len = p_data->api_write.len;
    attr.auth_req = p_data->api_write.auth_req;
    // With a NULL pointer nothing is copied and the zeros set above are what goes out for the
    // given length.
    if (p_data->api_write.p_value && attr.len)
      memcpy(attr.value, p_data->api_write.p_value, attr.len);
    status = GATTC_Write(p_clcb->bta_conn_id, p_data->api_write.write_type, &attr);
  } else {
    status = BTA_GATT_ERROR;
  }
  if (status != BTA_GATT_OK)
    bta_gattc_cmpl_at_once(p_clcb, GATTC_OPTYPE_WRITE, status);
}

// Commits the writes prepared on this connection, or discards them when is_execute is FALSE. No
// handle is looked up because the request covers the peer's whole prepare queue.
void bta_gattc_execute(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (!bta_gattc_enqueue(p_clcb, p_data))
    return;
  tGATT_STATUS status = GATTC_ExecuteWrite(p_clcb->bta_conn_id, p_data->api_exec.is_execute);
  if (status != BTA_GATT_OK)
    bta_gattc_cmpl_at_once(p_clcb, GATTC_OPTYPE_EXE_WRITE, status);
}

void bta_gattc_cfg_mtu(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (!bta_gattc_enqueue(p_clcb, p_data))
    return;
  tGATT_STATUS status = GATTC_ConfigureMTU(p_clcb->bta_conn_id, p_data->api_mtu.mtu);
  // CMD_STARTED counts as success here: the exchange is under way and its completion will follow,
  // so completing now would answer the user twice.
  if (status != BTA_GATT_OK && status != BTA_GATT_CMD_STARTED)
    bta_gattc_cmpl_at_once(p_clcb, GATTC_OPTYPE_CONFIG, status);
}

// Confirms an indication the user has received. It bypasses the command queue, so it can go out
// while another request is pending, and it produces no event for the user.
void bta_gattc_confirm(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  UINT16 handle = bta_gattc_id2handle(p_clcb->p_srcb, &p_data->api_confirm.srvc_id,
                                      &p_data->api_confirm.char_id, NULL);
  if (handle == 0) {
    APPL_TRACE_ERROR("Can not map service/char ID into valid handle");
    return;
  }
  if (GATTC_SendHandleValueConfirm(p_data->hdr.layer_specific, handle) != GATT_SUCCESS) {
    APPL_TRACE_ERROR("bta_gattc_confirm to handle [0x%04x] failed", handle);
  } else if (p_clcb->transport == BT_TRANSPORT_BR_EDR) {
    // The pair reports a moment of activity on the link to the system module, which looks after
    // power use on BR/EDR.
    bta_sys_busy(BTA_ID_GATTC, 0xFF, p_clcb->bda);
    bta_sys_idle(BTA_ID_GATTC, 0xFF, p_clcb->bda);
  }
}

void bta_gattc_search(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  // The status says whether there was a cache to search, not whether anything matched: a search
  // that finds nothing still ends with BTA_GATT_OK.
  tBTA_GATT_STATUS status = BTA_GATT_INTERNAL_ERROR;
  if (p_clcb->p_srcb && p_clcb->p_srcb->p_srvc_cache) {
    status = BTA_GATT_OK;
    bta_gattc_search_service(p_clcb, p_data->api_search.p_srvc_uuid);
  }
  if (p_clcb->p_rcb->p_cback) {
    tBTA_GATTC cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    cb_data.search_cmpl.status = status;
    cb_data.search_cmpl.conn_id = p_clcb->bta_conn_id;
    (*p_clcb->p_rcb->p_cback)(BTA_GATTC_SEARCH_CMPL_EVT, &cb_data);
  }
}

void bta_gattc_fail(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (p_clcb->status == BTA_GATT_OK)
    APPL_TRACE_ERROR("operation not supported at current state [%d]", p_clcb->state);
  /* A user waits for the answer of its request: tell it the request cannot run. */
  if (p_data != NULL)
    bta_gattc_req_fail_evt(p_clcb, p_data, BTA_GATT_ERROR);
}

void bta_gattc_q_cmd(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  // Keeps a request that arrives during discovery; bta_gattc_disc_cmpl runs it when the cache is
  // ready. The result is not needed, since nothing is started in this state whether it was
  // accepted or not.
  bta_gattc_enqueue(p_clcb, p_data);
}

void bta_gattc_ignore_op_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_gattc_ignore_op_cmpl op = %d", p_data ? p_data->op_cmpl.op_code : 0);
}

/* ---- Completions ---- */

/* Packs a read value for the user: an aggregate format as descriptor identifiers, anything
 * else as the received bytes. */
static tBTA_GATT_STATUS bta_gattc_pack_read_cb_data(tBTA_GATTC_SERV *p_srcb, tBT_UUID *p_descr_uuid,
                                                    tGATT_VALUE *p_attr,
                                                    tBTA_GATT_READ_VAL *p_value) {
  tBTA_GATT_STATUS status = BTA_GATT_OK;
  if (p_descr_uuid->len == LEN_UUID_16 && p_descr_uuid->uu.uuid16 == GATT_UUID_CHAR_AGG_FORMAT) {
    // The length is limited to the size of the value array before the handles are read from it.
    UINT16 len = p_attr->len > GATT_MAX_ATTR_LEN ? GATT_MAX_ATTR_LEN : p_attr->len;
    UINT8 *p = p_attr->value;
    UINT8 i = 0;
    // Handles are two bytes, low byte first: 03 00 05 00 gives 0x0003 and 0x0005 and a count of 2.
    // A single byte left at the end is ignored, and so are handles beyond the array's 10 entries.
    while (len >= 2 && i < BTA_GATTC_AGGR_MAX) {
      UINT16 handle = (UINT16)(p[0] | (p[1] << 8));
      p += 2;
      len = (UINT16)(len - 2);
      tBTA_GATTC_CHAR_DESCR_ID *p_d = &p_value->aggre_value.pre_format[i];
      if (!bta_gattc_handle2id(p_srcb, handle, &p_d->char_id.srvc_id, &p_d->char_id.char_id,
                               &p_d->descr_id)) {
        // Stops at the first handle the cache does not know. The entries before it stay valid and
        // counted, but the status tells the user that the list is incomplete.
        status = BTA_GATT_INTERNAL_ERROR;
        APPL_TRACE_ERROR("can not map to GATT ID. handle = 0x%04x", handle);
        break;
      }
      i++;
    }
    p_value->aggre_value.num_pres_fmt = i;
  } else {
    p_value->unformat.len = p_attr->len > GATT_MAX_ATTR_LEN ? GATT_MAX_ATTR_LEN : p_attr->len;
    // Points into the completion message instead of copying, so a user that needs the bytes after
    // its callback must copy them.
    p_value->unformat.p_value = p_attr->value;
  }
  return status;
}

// Turns a read completion into the user's event. Identifiers come from the returned handle after a
// success and from the waiting request after a failure, when the peer sent no value.
static void bta_gattc_read_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_OP_CMPL *p_data) {
  tBTA_GATTC cb_data;
  tBTA_GATT_READ_VAL read_value;
  memset(&cb_data, 0, sizeof(cb_data));
  memset(&read_value, 0, sizeof(read_value));
  cb_data.read.status = p_data->status;
  tBTA_GATTC_DATA *p_q = p_clcb->p_q_cmd;
  BOOLEAN is_descr = FALSE;
  if (p_q->hdr.event == BTA_GATTC_API_READ_EVT) {
    // Remembered now because the request is freed before the event type is chosen.
    is_descr = p_q->api_read.p_descr_type != NULL;
    if (p_data->status == BTA_GATT_OK && p_data->p_cmpl != NULL) {
      if (bta_gattc_handle2id(p_clcb->p_srcb, p_data->p_cmpl->att_value.handle,
                              &cb_data.read.srvc_id, &cb_data.read.char_id,
                              &cb_data.read.descr_type)) {
        // Packing can turn a successful read into an error, so its status replaces the one from
        // GATT. The descriptor type is all zero for a characteristic value, which therefore goes
        // out as plain bytes.
        cb_data.read.status = bta_gattc_pack_read_cb_data(
            p_clcb->p_srcb, &cb_data.read.descr_type.uuid, &p_data->p_cmpl->att_value, &read_value);
        cb_data.read.p_value = &read_value;
      } else {
        cb_data.read.status = BTA_GATT_INTERNAL_ERROR;
        APPL_TRACE_ERROR("can not map to GATT ID. handle = 0x%04x",
                         p_data->p_cmpl->att_value.handle);
      }
    } else {
      cb_data.read.srvc_id = p_q->api_read.srvc_id;
      cb_data.read.char_id = p_q->api_read.char_id;
      if (is_descr)
        cb_data.read.descr_type = *p_q->api_read.p_descr_type;
    }
  } else if (p_data->status == BTA_GATT_OK && p_data->p_cmpl != NULL) {
    /* A read of several values: the bytes as they came. */
    read_value.unformat.len = p_data->p_cmpl->att_value.len > GATT_MAX_ATTR_LEN
                                  ? GATT_MAX_ATTR_LEN
                                  : p_data->p_cmpl->att_value.len;
    read_value.unformat.p_value = p_data->p_cmpl->att_value.value;
    cb_data.read.p_value = &read_value;
  }
  cb_data.read.conn_id = p_clcb->bta_conn_id;
  // Everything needed has been copied into cb_data, so the command is released before the callback
  // and the block is free for the next one.
  utl_freebuf((void **)&p_clcb->p_q_cmd);
  if (p_clcb->p_rcb->p_cback)
    (*p_clcb->p_rcb->p_cback)(is_descr ? BTA_GATTC_READ_DESCR_EVT : BTA_GATTC_READ_CHAR_EVT,
                              &cb_data);
}

// Reports a finished write. The queued request still decides the event type, so it is kept until
// that choice has been made.
static void bta_gattc_write_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_OP_CMPL *p_data) {
  tBTA_GATTC cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  tBTA_GATTC_API_WRITE *p_q = &p_clcb->p_q_cmd->api_write;
  cb_data.write.status = p_data->status;
  // Identifiers are looked up from the handle when the completion has one; a write failed by
  // bta_gattc_cmpl_at_once has none and echoes the request.
  if (p_data->p_cmpl != NULL && p_data->p_cmpl->att_value.handle != 0) {
    bta_gattc_handle2id(p_clcb->p_srcb, p_data->p_cmpl->att_value.handle, &cb_data.write.srvc_id,
                        &cb_data.write.char_id, &cb_data.write.descr_type);
  } else {
    cb_data.write.srvc_id = p_q->srvc_id;
    cb_data.write.char_id = p_q->char_id;
    if (p_q->p_descr_type)
      cb_data.write.descr_type = *p_q->p_descr_type;
  }
  tBTA_GATTC_EVT event;
  if (p_q->write_type == BTA_GATTC_WRITE_PREPARE)
    event = BTA_GATTC_PREP_WRITE_EVT;
  else if (p_q->p_descr_type)
    event = BTA_GATTC_WRITE_DESCR_EVT;
  else
    event = BTA_GATTC_WRITE_CHAR_EVT;
  cb_data.write.conn_id = p_clcb->bta_conn_id;
  utl_freebuf((void **)&p_clcb->p_q_cmd);
  if (p_clcb->p_rcb->p_cback)
    (*p_clcb->p_rcb->p_cback)(event, &cb_data);
}

static void bta_gattc_exec_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_OP_CMPL *p_data) {
  tBTA_GATTC cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  utl_freebuf((void **)&p_clcb->p_q_cmd);
  p_clcb->status = BTA_GATT_OK;
  cb_data.exec_cmpl.conn_id = p_clcb->bta_conn_id;
  cb_data.exec_cmpl.status = p_data->status;
  if (p_clcb->p_rcb->p_cback)
    (*p_clcb->p_rcb->p_cback)(BTA_GATTC_EXEC_EVT, &cb_data);
}

static void bta_gattc_cfg_mtu_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_OP_CMPL *p_data) {
  tBTA_GATTC cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  utl_freebuf((void **)&p_clcb->p_q_cmd);
  // The server's MTU changes on success alone. After a failure the event carries the value that
  // remains in force.
  if (p_data->p_cmpl && p_data->status == BTA_GATT_OK)
    p_clcb->p_srcb->mtu = p_data->p_cmpl->mtu;
  cb_data.cfg_mtu.mtu = p_clcb->p_srcb->mtu;
  p_clcb->status = p_data->status;
  cb_data.cfg_mtu.status = p_data->status;
  cb_data.cfg_mtu.conn_id = p_clcb->bta_conn_id;
  if (p_clcb->p_rcb->p_cback)
    (*p_clcb->p_rcb->p_cback)(BTA_GATTC_CFG_MTU_EVT, &cb_data);
}

// Matches a completion to the waiting command and passes it to the handler for its kind, which
// frees the command and tells the user. A discovery that was put off for this command is then
// started.
void bta_gattc_op_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  tBTA_GATTC_OP_CMPL *p_cmpl = &p_data->op_cmpl;
  UINT8 op = p_cmpl->op_code;
  if (op == GATTC_OPTYPE_NOTIFICATION || op == GATTC_OPTYPE_INDICATION) {
    APPL_TRACE_ERROR("unexpected operation, ignored");
    return;
  }
  // Keeps the table index below in range: the read type maps to entry 0 and the configuration type
  // to the last one.
  if (op < GATTC_OPTYPE_READ || op > GATTC_OPTYPE_CONFIG)
    return;
  if (p_clcb->p_q_cmd == NULL) {
    APPL_TRACE_ERROR("No pending command");
    return;
  }
  UINT16 expected = bta_gattc_opcode_to_int_evt[op - GATTC_OPTYPE_READ];
  UINT16 pending = p_clcb->p_q_cmd->hdr.event;
  // A completion of another kind must not consume the waiting command. The exception is needed
  // because single and multiple reads share one GATT operation type, while the table names the
  // single read.
  if (pending != expected &&
      !(op == GATTC_OPTYPE_READ && pending == BTA_GATTC_API_READ_MULTI_EVT)) {
    APPL_TRACE_ERROR("expect op:(%u :0x%04x), receive unexpected operation (%u).", pending >> 8,
                     pending & 0xFF, op);
    return;
  }
  // The server's handles have changed under this request, so its result may belong to another
  // attribute. It is reported to the user as failed.
  if (p_clcb->auto_update == BTA_GATTC_DISC_WAITING && p_clcb->p_srcb->srvc_hdl_chg) {
    APPL_TRACE_DEBUG("Discard all responses when service change indication is received.");
    p_cmpl->status = BTA_GATT_ERROR;
  }
  if (op == GATTC_OPTYPE_READ)
    bta_gattc_read_cmpl(p_clcb, p_cmpl);
  else if (op == GATTC_OPTYPE_WRITE)
    bta_gattc_write_cmpl(p_clcb, p_cmpl);
  else if (op == GATTC_OPTYPE_EXE_WRITE)
    bta_gattc_exec_cmpl(p_clcb, p_cmpl);
  else
    bta_gattc_cfg_mtu_cmpl(p_clcb, p_cmpl);
  /* The user may have closed the block from its callback. */
  if (p_clcb->in_use && p_clcb->auto_update == BTA_GATTC_DISC_WAITING) {
    // Tells bta_gattc_start_discover that the operation it waited for is over, so it will not put
    // the discovery off again.
    p_clcb->auto_update = BTA_GATTC_REQ_WAITING;
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_DISCOVER_EVT, NULL);
  }
}

/* ---- Discovery control ---- */

void bta_gattc_start_discover(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  tBTA_GATTC_SERV *p_srcb = p_clcb->p_srcb;
  if (p_srcb == NULL) {
    APPL_TRACE_ERROR("unknown device, can not start discovery");
    return;
  }
  // A command already sent must finish first, since discovery would replace the cache that its
  // identifiers are resolved with. REQ_WAITING means this has been dealt with, and any command
  // still held is one to run afterwards.
  if (p_clcb->p_q_cmd != NULL && p_clcb->auto_update != BTA_GATTC_REQ_WAITING) {
    if (p_srcb->state != BTA_GATTC_SERV_DISC) {
      p_clcb->auto_update = BTA_GATTC_DISC_WAITING;
      // Back to the connected state so that the pending operation's completion is processed there
      // and can then start the discovery.
      if (p_srcb->state == BTA_GATTC_SERV_IDLE)
        p_clcb->state = BTA_GATTC_CONN_ST;
      return;
    }
  } else if (p_srcb->state != BTA_GATTC_SERV_IDLE && p_srcb->state != BTA_GATTC_SERV_DISC) {
    p_clcb->auto_update = BTA_GATTC_DISC_WAITING;
    return;
  }
  p_clcb->auto_update = BTA_GATTC_NO_SCHEDULE;
  // From here on the server counts as busy, so blocks that connect in bta_gattc_conn wait for this
  // discovery.
  p_srcb->state = BTA_GATTC_SERV_DISC_ACT;
  // The change notice and its count belong to the old cache. Clearing them lets a change that
  // arrives during the discovery be recognised as new.
  p_srcb->update_count = 0;
  p_srcb->srvc_hdl_chg = FALSE;
  // Connection parameter updates are held off on LE while the discovery runs; bta_gattc_disc_cmpl
  // allows them again.
  if (p_clcb->transport == BT_TRANSPORT_LE)
    L2CA_EnableUpdateBleConnParams(p_srcb->server_bda, FALSE);
  // The discovery is shared, so the server's other blocks are put into the discovery state with
  // this one.
  bta_gattc_set_discover_st(p_srcb);
  p_clcb->status = bta_gattc_init_cache(p_srcb);
  if (p_clcb->status == BTA_GATT_OK) {
    // Marks this block as the one running the discovery. The close paths use it to tell whether
    // losing the block ends the discovery for the others.
    p_clcb->disc_active = TRUE;
    p_clcb->status =
        bta_gattc_discover_pri_service(p_clcb->bta_conn_id, p_srcb, GATT_DISC_SRVC_ALL);
  }
  if (p_clcb->status != BTA_GATT_OK) {
    APPL_TRACE_ERROR("discovery on server failed");
    bta_gattc_reset_discover_st(p_srcb, p_clcb->status);
  }
}

// Ends a discovery for one block: keeps or drops the cache, then starts a further discovery if one
// is due or runs the command that was waiting.
void bta_gattc_disc_cmpl(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  tBTA_GATTC_SERV *p_srcb = p_clcb->p_srcb;
  if (p_clcb->transport == BT_TRANSPORT_LE)
    L2CA_EnableUpdateBleConnParams(p_srcb->server_bda, TRUE);
  p_srcb->state = BTA_GATTC_SERV_IDLE;
  p_clcb->disc_active = FALSE;
  GKI_sched_lock();
  // After a failure the cache may be partial and is dropped whole. After a success it stays, and
  // what is freed is the service list used while discovering.
  if (p_clcb->status != BTA_GATT_OK) {
    bta_gattc_free_cache(p_srcb);
  } else {
    utl_freebuf((void **)&p_srcb->p_srvc_list);
  }
  GKI_sched_unlock();
  // The stored copy is dropped as well, so the next connection does not load it. This is done
  // after the unlock to keep the scheduler from being held during the callout.
  if (p_clcb->status != BTA_GATT_OK)
    bta_gattc_co_cache_reset(p_srcb->server_bda);
  // A further discovery goes before the waiting command, which stays in p_q_cmd and is run when
  // that discovery ends and its identifiers can be resolved in the new cache.
  if (p_clcb->auto_update == BTA_GATTC_DISC_WAITING) {
    p_clcb->auto_update = BTA_GATTC_REQ_WAITING;
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_DISCOVER_EVT, NULL);
  } else if (p_clcb->p_q_cmd != NULL) {
    tBTA_GATTC_DATA *p_q_cmd = p_clcb->p_q_cmd;
    // Detached first, because the handler queues the message again and would otherwise find the
    // block occupied by that same message.
    p_clcb->p_q_cmd = NULL;
    // TRUE means the state machine is done with the message and it is freed here. Otherwise it is
    // again the block's waiting command, or its completion has already freed it.
    if (bta_gattc_sm_execute(p_clcb, p_q_cmd->hdr.event, p_q_cmd))
      GKI_freebuf(p_q_cmd);
  }
}

// A change arrived during discovery. The CANCEL status makes bta_gattc_disc_cmpl throw away what
// was found so far, and DISC_WAITING makes it start again.
void bta_gattc_restart_discover(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  p_clcb->status = BTA_GATT_CANCEL;
  p_clcb->auto_update = BTA_GATTC_DISC_WAITING;
}

/* ---- GATT callbacks ---- */

/* A kept connection event's key: its client and the link record its connection id names (the
 * id's link part without the record's generation), so that a client's links on one record, peer
 * after peer, are one key and the kept list holds every opening and end there can be. */
static_assert((GATT_MAX_PHY_CHANNEL & (GATT_MAX_PHY_CHANNEL - 1)) == 0, "link record mask");
#define BTA_GATTC_KEPT_KEY (0xFF000000u | ((UINT32)(GATT_MAX_PHY_CHANNEL - 1) << 16))
static_assert(2 * BTA_GATTC_CL_MAX * GATT_MAX_PHY_CHANNEL <= BTU_PEND_MAX, "kept list size");

// GATT reports a link going up or down. The event is copied into one record and posted to the
// module's own queue, or kept in the control block when no buffer can carry it.
static void bta_gattc_conn_cback(tGATT_IF gattc_if, BD_ADDR bda, UINT16 conn_id, BOOLEAN connected,
                                 tGATT_DISCONN_REASON reason, tBT_TRANSPORT transport) {
  APPL_TRACE_DEBUG("bta_gattc_conn_cback: cif=%d connected=%d conn_id=%d reason=0x%04x", gattc_if,
                   connected, conn_id, reason);
  tBTA_GATTC_INT_CONN conn;
  memset(&conn, 0, sizeof(conn));
  conn.hdr.event = connected ? BTA_GATTC_INT_CONN_EVT : BTA_GATTC_INT_DISCONN_EVT;
  conn.hdr.layer_specific = conn_id;
  conn.client_if = gattc_if;
  conn.role = L2CA_GetBleConnRole(bda);
  conn.reason = reason;
  conn.transport = transport;
  bdcpy(conn.remote_bda, bda);
  /* A connection's end is never lost, or the client block would keep its conn_id for the next
   * peer: without a buffer (or while earlier ones wait) the event waits here, in order. */
  tBTA_GATTC_DATA *p_buf = NULL;
  tBTU_PEND *p_kept = &bta_gattc_cb.kept;
  // A buffer is asked for only when nothing is kept; otherwise a new event could overtake an older
  // one and a link's end might be handled before its opening.
  if (p_kept->count == 0)
    p_buf = (tBTA_GATTC_DATA *)GKI_getbuf(sizeof(tBTA_GATTC_DATA));
  if (p_buf == NULL) {
    APPL_TRACE_WARNING("bta_gattc_conn_cback: event kept, no buffer");
    // Client in the top byte, connection id in the middle two, connected flag in the lowest.
    // Client 3 with connection 0x0203 coming up gives 0x03020301, and the key mask keeps the
    // client and the record bits of the 0x02.
    UINT32 code = ((UINT32)gattc_if << 24) | ((UINT32)conn_id << 8) | (connected ? 1u : 0u);
    btu_pend_keep(p_kept, bta_gattc_cb.kept_conn, conn, code,
                  connected ? BTU_PEND_OPEN : BTU_PEND_END, BTA_GATTC_KEPT_KEY,
                  (void (*)(const tBTA_GATTC_INT_CONN *))NULL);
    return;
  }
  // The buffer is as large as the biggest request, so the part beyond the connection record is
  // cleared as well.
  memset(p_buf, 0, sizeof(tBTA_GATTC_DATA));
  p_buf->int_conn = conn;
  bta_sys_sendmsg(p_buf);
}

// Hands the kept connection events to the normal event handler, oldest first. They are handled
// directly from the stack copy, so no buffer is needed and there is none to free.
void bta_gattc_settle(void) {
  tBTA_GATTC_DATA data;
  memset(&data, 0, sizeof(data));
  while (btu_pend_pop_rec(&bta_gattc_cb.kept, bta_gattc_cb.kept_conn, &data.int_conn)) {
    bta_gattc_hdl_event(&data.hdr);
    // Cleared again so that nothing from one event is left in the record for the next.
    memset(&data, 0, sizeof(data));
  }
}

// Tells the user in GATT's own call, without a message in between, so congestion news can arrive
// ahead of completions still in the queue.
static void bta_gattc_cong_cback(UINT16 conn_id, BOOLEAN congested) {
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL)
    return;
  if (p_clcb->p_rcb->p_cback == NULL) {
    APPL_TRACE_ERROR("Missing registration callback, conn_id:%d", conn_id);
    return;
  }
  tBTA_GATTC cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.congest.conn_id = conn_id;
  cb_data.congest.congested = congested;
  (*p_clcb->p_rcb->p_cback)(BTA_GATTC_CONGEST_EVT, &cb_data);
}

/* Service Changed: TRUE when the value was the indication and has been handled. */
static BOOLEAN bta_gattc_process_srvc_chg_ind(UINT16 conn_id, tBTA_GATTC_RCB *p_clrcb,
                                              tBTA_GATTC_SERV *p_srcb, tBTA_GATTC_CLCB *p_clcb,
                                              tBTA_GATTC_NOTIFY *p_notify, UINT16 handle) {
  tBT_UUID gattp_uuid, srvc_chg_uuid;
  gattp_uuid.len = LEN_UUID_16;
  gattp_uuid.uu.uuid16 = GATT_UUID_GATT_SRV;
  srvc_chg_uuid.len = LEN_UUID_16;
  srvc_chg_uuid.uu.uuid16 = GATT_UUID_GATT_SRV_CHGD;
  // Both UUIDs must match, since the characteristic counts as Service Changed only within the GATT
  // service.
  if (!bta_gattc_uuid_compare(&p_notify->char_id.srvc_id.id.uuid, &gattp_uuid, TRUE) ||
      !bta_gattc_uuid_compare(&p_notify->char_id.char_id.uuid, &srvc_chg_uuid, TRUE))
    return FALSE;
  // Noted at once, before any discovery: bta_gattc_op_cmpl uses it to discard results, and
  // bta_gattc_conn to rediscover on a later connection.
  p_srcb->srvc_hdl_chg = TRUE;
  // The registrations name characteristics of the old layout, so the client has to register again
  // after the change.
  bta_gattc_clear_notif_registration(conn_id);
  p_srcb->update_count++;
  // The count rises with each delivery to a client. With 3 registered clients the first two
  // deliveries just count and tell their user; the third also confirms the indication and starts
  // the discovery, so both happen once.
  if (p_srcb->update_count == bta_gattc_num_reg_app()) {
    // Discovery has to wait on a block with a pending command, so a block of the same server
    // without one is preferred. If there is none, the given block is used and the discovery is put
    // off until its command completes.
    if (p_clcb == NULL || p_clcb->p_q_cmd != NULL) {
      tBTA_GATTC_CLCB *p_other = NULL;
      for (auto &clcb : bta_gattc_cb.clcb) {
        if (clcb.in_use && clcb.p_srcb == p_srcb && clcb.p_q_cmd == NULL) {
          p_other = &clcb;
          break;
        }
      }
      if (p_other != NULL)
        p_clcb = p_other;
    }
    GATTC_SendHandleValueConfirm(conn_id, handle);
    if (p_clcb != NULL)
      bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_DISCOVER_EVT, NULL);
  }
  // Done on every delivery, not just the last, so each client hears of the change. The event
  // carries the peer's address and no connection id.
  if (p_clrcb->p_cback) {
    tBTA_GATTC cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    bdcpy(cb_data.remote_bda, p_srcb->server_bda);
    (*p_clrcb->p_cback)(BTA_GATTC_SRVC_CHG_EVT, &cb_data);
  }
  return TRUE;
}

// Delivers a notification or indication within GATT's call. The handle is resolved to identifiers,
// Service Changed is handled by the module itself, and other values go to the client if it
// registered for them.
static void bta_gattc_process_indicate(UINT16 conn_id, tGATTC_OPTYPE op,
                                       tGATT_CL_COMPLETE *p_data) {
  UINT16 handle = p_data->att_value.handle;
  tGATT_IF gatt_if;
  tBT_TRANSPORT transport;
  BD_ADDR remote_bda;
  if (!GATT_GetConnectionInfor(conn_id, &gatt_if, remote_bda, &transport)) {
    APPL_TRACE_ERROR("indication/notif for unknown app");
    return;
  }
  tBTA_GATTC_RCB *p_clrcb = bta_gattc_cl_get_regcb(gatt_if);
  if (p_clrcb == NULL) {
    APPL_TRACE_ERROR("indication/notif for unregistered app");
    return;
  }
  tBTA_GATTC_SERV *p_srcb = bta_gattc_find_srcb(remote_bda);
  if (p_srcb == NULL) {
    APPL_TRACE_ERROR("indication/notif for unknown device, ignore");
    return;
  }
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  /* The record is large: it lives in a pool buffer for the time of the call. */
  tBTA_GATTC_NOTIFY *p_notify = (tBTA_GATTC_NOTIFY *)GKI_getbuf(sizeof(tBTA_GATTC_NOTIFY));
  if (p_notify == NULL)
    return;
  memset(p_notify, 0, sizeof(tBTA_GATTC_NOTIFY));
  // The user is addressed by identifiers, so a value whose handle the cache cannot resolve has
  // nothing to be reported as and is dropped.
  if (!bta_gattc_handle2id(p_srcb, handle, &p_notify->char_id.srvc_id, &p_notify->char_id.char_id,
                           &p_notify->descr_type)) {
    APPL_TRACE_ERROR("Indi/Notif for Unknown handle[0x%04x], can not find in local cache.", handle);
    GKI_freebuf(p_notify);
    return;
  }
  // Comes before the registry check, so Service Changed is acted on even when the client did not
  // register for it.
  if (bta_gattc_process_srvc_chg_ind(conn_id, p_clrcb, p_srcb, p_clcb, p_notify, handle)) {
    GKI_freebuf(p_notify);
    return;
  }
  if (!bta_gattc_check_notif_registry(p_clrcb, p_srcb, p_notify)) {
    // An indication blocks the peer's next one until it is confirmed, and with no user to do so
    // the module confirms it here. One that is delivered is left for the user to confirm with
    // BTA_GATTC_SendIndConfirm.
    if (op == GATTC_OPTYPE_INDICATION) {
      APPL_TRACE_DEBUG("no one interested, ack now");
      GATTC_SendHandleValueConfirm(conn_id, handle);
    }
    GKI_freebuf(p_notify);
    return;
  }
  // The client registered for the value but has no block for this connection. One is set up now
  // and run through the connected event, so the user receives the opening before the value and has
  // a connection id to use.
  if (p_clcb == NULL) {
    p_clcb = bta_gattc_clcb_alloc(gatt_if, remote_bda, transport);
    if (p_clcb == NULL) {
      APPL_TRACE_ERROR("No resources");
      GKI_freebuf(p_notify);
      return;
    }
    p_clcb->bta_conn_id = conn_id;
    p_clcb->transport = transport;
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_CONN_EVT, NULL);
  }
  // Bounded by the size of the value array that the next line copies into.
  p_notify->len =
      p_data->att_value.len > GATT_MAX_ATTR_LEN ? GATT_MAX_ATTR_LEN : p_data->att_value.len;
  memcpy(p_notify->value, p_data->att_value.value, p_notify->len);
  p_notify->is_notify = (op == GATTC_OPTYPE_NOTIFICATION) ? TRUE : FALSE;
  bdcpy(p_notify->bda, p_clcb->bda);
  p_notify->conn_id = p_clcb->bta_conn_id;
  // The record is a member of the tBTA_GATTC union, hence the cast. Its buffer is freed right
  // after the callback, so the user must copy what it wants to keep.
  if (p_clcb->p_rcb->p_cback)
    (*p_clcb->p_rcb->p_cback)(BTA_GATTC_NOTIF_EVT, (tBTA_GATTC *)p_notify);
  GKI_freebuf(p_notify);
}

// Values the peer sends on its own are handled at once. Completions of requests are posted as
// BTA_GATTC_OP_CMPL_EVT and reach bta_gattc_op_cmpl through the block's state machine.
static void bta_gattc_cmpl_cback(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status,
                                 tGATT_CL_COMPLETE *p_data) {
  if (op == GATTC_OPTYPE_NOTIFICATION || op == GATTC_OPTYPE_INDICATION) {
    if (p_data != NULL)
      bta_gattc_process_indicate(conn_id, op, p_data);
    return;
  }
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == NULL) {
    APPL_TRACE_ERROR("bta_gattc_cmpl_cback unknown conn_id =  %d, ignore data", conn_id);
    return;
  }
  if (p_clcb->transport == BT_TRANSPORT_BR_EDR) {
    bta_sys_busy(BTA_ID_GATTC, 0xFF, p_clcb->bda);
    bta_sys_idle(BTA_ID_GATTC, 0xFF, p_clcb->bda);
  }
  // One buffer holds the event and, right behind it, a copy of GATT's result, so that both are
  // released together.
  UINT16 len = sizeof(tBTA_GATTC_OP_CMPL) + (p_data ? sizeof(tGATT_CL_COMPLETE) : 0);
  tBTA_GATTC_OP_CMPL *p_buf = (tBTA_GATTC_OP_CMPL *)GKI_getbuf(len);
  if (p_buf == NULL)
    return;
  memset(p_buf, 0, len);
  p_buf->hdr.event = BTA_GATTC_OP_CMPL_EVT;
  p_buf->hdr.layer_specific = conn_id;
  p_buf->status = status;
  p_buf->op_code = op;
  if (p_data != NULL) {
    p_buf->p_cmpl = (tGATT_CL_COMPLETE *)(p_buf + 1);
    // Copied because the message is handled after this callback has returned, when GATT's own
    // record may no longer hold this result.
    memcpy(p_buf->p_cmpl, p_data, sizeof(tGATT_CL_COMPLETE));
  }
  bta_sys_sendmsg(p_buf);
}
