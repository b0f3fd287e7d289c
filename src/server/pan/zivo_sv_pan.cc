/* Server PAN module: the owner's requests 2100-2106, the PAN service's events turned into
 * replies and events 2107-2110, and the filter indications. */
#include "server/pan/zivo_sv_pan.h"

#include <string.h>

#include "bta/pan/bta_pan_ci.h"
#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"

// Carries out the PAN requests of one owning client and reports back what the PAN service makes of
// them. A request passes the id and ownership checks, is posted to the service with a BTA_Pan
// call, and is answered at once or, for enable and set-role, when the matching event arrives.
// Service events start on the stack task, are copied over to the server task and are ignored there
// outside a confirmed session. Both directions share zivo_sv_pan_cb, which holds the owner and the
// connection slots; a slot is filled when the service reports an open, and its index also picks
// the data channel.
tZIVO_SV_PAN_CB zivo_sv_pan_cb;

void zivo_sv_pan_init(void) {
  for (auto &c : zivo_sv_pan_cb.con) {
    c.in_use = FALSE;
    c.link = 0;
    c.rx_flow = ZIVO_SV_PAN_UIPC_FLOW_ON;
    c.tx_flow = ZIVO_SV_PAN_UIPC_FLOW_ON;
    c.uipc_state = ZIVO_SV_PAN_UIPC_STATE_CLOSED;
    // GKI_init_q resets a queue without freeing its buffers, so this must run while the slots hold
    // none. Emptying a used slot is left to zivo_sv_pan_con_shut.
    GKI_init_q(&c.tx_q);
    GKI_init_q(&c.rx_q);
    GKI_init_q(&c.uipc_q);
    c.uipc_q_conn = 0;
  }
  zivo_sv_owner_init(&zivo_sv_pan_cb.owner);
}

void zivo_sv_pan_display(const char *msg) {
  int n = 0;
  for (auto &c : zivo_sv_pan_cb.con)
    n += c.in_use ? 1 : 0;
  APPL_TRACE_DEBUG("%s: owner %d, %d connection(s)", msg, zivo_sv_pan_cb.owner.client_num, n);
  for (int i = 0; i < ZIVO_PAN_MAX_CONN; i++) {
    tZIVO_SV_PAN_CON *c = &zivo_sv_pan_cb.con[i];
    if (!c->in_use)
      continue;
    // rx_flow is an atomic and cannot go through a variable argument list as it is; the cast reads
    // its value.
    APPL_TRACE_DEBUG(
        "  [%d] handle %d, %02x:%02x:%02x:%02x:%02x:%02x, roles %d/%d, tx_q %d, rx_q %d, "
        "uipc_q %d, tx_flow %d, rx_flow %d, socket %d",
        i, zivo_sv_pan_con_handle(c), c->bd_addr[0], c->bd_addr[1], c->bd_addr[2], c->bd_addr[3],
        c->bd_addr[4], c->bd_addr[5], c->local_role, c->peer_role, c->tx_q.count, c->rx_q.count,
        c->uipc_q.count, c->tx_flow, (int)c->rx_flow, c->uipc_state);
  }
}

static BOOLEAN zivo_sv_pan_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_pan_cb.owner, client);
}

// Carries a status alone. Set-role answers have their own record, with the role in it, and do not
// come through here.
static void zivo_sv_pan_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS st) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), st);
}

// Goes to the owner's connection and is dropped silently when there is none, so callers need not
// check first.
void zivo_sv_pan_send_evt(tZIVO_MSG_ID id, void *p_data, UINT16 len) {
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_pan_cb.owner);
  if (conn != ZIVO_CONN_ID_NONE)
    zivo_sv_send_control_data_to_conn(conn, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p_data, len);
}

// Sends the client no close events: it serves the disable, whose reply says enough, and the
// owner's departure, when nobody is left to tell.
static void zivo_sv_pan_shut_all(void) {
  for (auto &c : zivo_sv_pan_cb.con)
    if (c.in_use)
      zivo_sv_pan_con_shut(&c);
}

/* The PAN service's callback (stack task): forwarded to the server task. */
static void zivo_sv_pan_evt_cback(tBTA_PAN_EVT event, tBTA_PAN *p_data) {
  tBTA_PAN data;
  // An event without data still travels as a full, zeroed record, because zivo_sv_bta_pan_evt_hdlr
  // ignores anything shorter than a tBTA_PAN.
  memset(&data, 0, sizeof(data));
  if (p_data != NULL)
    data = *p_data;
  zivo_sv_cback_forward(ZIVO_SV_MODULE_PAN, event, &data, sizeof(data));
}

static void zivo_sv_pan_set_role_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  if (len != sizeof(tZIVO_PAN_SET_ROLE)) {
    tZIVO_PAN_MSGID_SET_ROLE_CMD_RSP rsp = {ZIVO_PAN_BAD_PARAM, 0, 0};
    zivo_sv_send_control_data_to_client(
        client, (tZIVO_MSG_ID)(ZIVO_PAN_MSGID_SET_ROLE_CMD | ZIVO_MSGID_REPLY), &rsp, sizeof(rsp));
    return;
  }
  tZIVO_PAN_SET_ROLE req;
  memcpy(&req, p, sizeof(req));
  /* The client's names need not be terminated. */
  char names[3][sizeof(req.user_info.srv_name) + 1];
  tZIVO_PAN_ROLE_INFO *infos[3] = {&req.user_info, &req.gn_info, &req.nap_info};
  tBTA_PAN_ROLE_INFO roles[3];
  // The order user, GN, NAP must match the three role arguments of BTA_PanSetRole below. A name
  // that fills all 35 bytes gets its terminator at index 35, the extra byte of names[i].
  for (int i = 0; i < 3; i++) {
    memcpy(names[i], infos[i]->srv_name, sizeof(infos[i]->srv_name));
    names[i][sizeof(infos[i]->srv_name)] = 0;
    // Points into the local names array, so names must live until BTA_PanSetRole has returned.
    roles[i].p_srv_name = names[i];
    roles[i].app_id = infos[i]->app_id;
    roles[i].sec_mask = infos[i]->sec_mask;
  }
  /* Answered when the service reports the roles set, or now when no buffer carried it. */
  if (BTA_PanSetRole(req.role, (req.role & BTA_PAN_ROLE_PANU) ? &roles[0] : NULL,
                     (req.role & BTA_PAN_ROLE_GN) ? &roles[1] : NULL,
                     (req.role & BTA_PAN_ROLE_NAP) ? &roles[2] : NULL) != BTA_SUCCESS) {
    tZIVO_PAN_MSGID_SET_ROLE_CMD_RSP rsp = {ZIVO_PAN_NO_RESOURCES, 0, 0};
    zivo_sv_send_control_data_to_client(
        client, (tZIVO_MSG_ID)(ZIVO_PAN_MSGID_SET_ROLE_CMD | ZIVO_MSGID_REPLY), &rsp, sizeof(rsp));
  }
}

static void zivo_sv_pan_filter_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p, UINT16 len) {
  BOOLEAN proto = id == ZIVO_PAN_MSGID_PFILT_CMD;
  // The record has its full fixed size however few filters it holds: 44 bytes for protocol ranges,
  // 124 for multicast ones.
  if (len != (proto ? sizeof(tZIVO_PAN_PFILT) : sizeof(tZIVO_PAN_MFILT))) {
    zivo_sv_pan_reply(client, id, ZIVO_PAN_BAD_PARAM);
    return;
  }
  // Both record types begin with handle and count, little-endian, so these can be read before the
  // types part ways.
  UINT16 handle = (UINT16)(p[0] | p[1] << 8);
  UINT16 num = (UINT16)(p[2] | p[3] << 8);
  /* The ranges' ends follow their starts: more than 10 would be read past the record. */
  tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_handle(handle);
  if (c == NULL || num > ZIVO_PAN_MAX_FILTERS) {
    zivo_sv_pan_reply(client, id, ZIVO_PAN_BAD_PARAM);
    return;
  }
  tBTA_STATUS posted;
  if (proto) {
    tZIVO_PAN_PFILT req;
    memcpy(&req, p, sizeof(req));
    UINT16 start[ZIVO_PAN_MAX_FILTERS], end[ZIVO_PAN_MAX_FILTERS];
    // With num 3 the starts are data[0] to data[2] and the ends data[3] to data[5]. The ends
    // follow the starts in use, not a fixed place at index 10. Copying also gives the call aligned
    // arrays instead of pointers into a packed record.
    memcpy(start, &req.data[0], num * sizeof(UINT16));
    memcpy(end, &req.data[num], num * sizeof(UINT16));
    posted = bta_pan_ci_set_pfilters(c->link, num, start, end);
  } else {
    tZIVO_PAN_MFILT req;
    memcpy(&req, p, sizeof(req));
    // Same layout with six-byte addresses: for num 2 the ends begin at data[2], 12 bytes into the
    // data.
    posted = bta_pan_ci_set_mfilters(c->link, num, &req.data[0][0], &req.data[num][0]);
  }
  // Success here means that the request was posted, not that the service has accepted the filters.
  zivo_sv_pan_reply(client, id, posted == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_PAN_NO_RESOURCES);
}

void zivo_sv_pan_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                             UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_pan_client_hdlr: msg=%d", message_id);
  // Ids outside 2100 to 2106 are traced and get no reply. The default case of the switch below
  // relies on this check.
  if (message_id < ZIVO_PAN_MSGID_ENABLE_CMD || message_id > ZIVO_PAN_MSGID_MFILT_CMD) {
    APPL_TRACE_ERROR("zivo_sv_pan_client_hdlr other event:%04x", message_id);
    return;
  }
  // Enable comes before the ownership check because it is what makes a client the owner. The owner
  // is recorded only once the request is posted, so a failed enable leaves the module free for
  // another try.
  if (message_id == ZIVO_PAN_MSGID_ENABLE_CMD) {
    if (!zivo_sv_dm_is_bluetooth_enable()) {
      zivo_sv_pan_reply(client_num, message_id, ZIVO_PAN_BT_NOT_ENABLED);
    } else if (zivo_sv_owner_taken(&zivo_sv_pan_cb.owner)) {
      // The check does not look at who is asking, so an owner that enables a second time gets this
      // answer too.
      zivo_sv_pan_reply(client_num, message_id, ZIVO_PAN_BAD_CLIENT);
    } else if (BTA_PanEnable(zivo_sv_pan_evt_cback) != BTA_SUCCESS) {
      /* An enable no buffer carried takes nothing. */
      zivo_sv_pan_reply(client_num, message_id, ZIVO_PAN_NO_RESOURCES);
    } else {
      /* Answered when the service confirms it. */
      zivo_sv_owner_take(&zivo_sv_pan_cb.owner, client_num, TRUE);
    }
    return;
  }
  if (!zivo_sv_pan_is_owner(client_num)) {
    zivo_sv_pan_reply(client_num, message_id, ZIVO_PAN_BAD_CLIENT);
    return;
  }
  switch (message_id) {
    case ZIVO_PAN_MSGID_DISABLE_CMD:
      /* A disable no buffer carried leaves the session and its connections as they were. */
      if (BTA_PanDisable() != BTA_SUCCESS) {
        zivo_sv_pan_reply(client_num, message_id, ZIVO_PAN_NO_RESOURCES);
        break;
      }
      // Done only after the disable is posted. The service reports no end of a disable, so the
      // client is answered right away, and by its client number, since the ownership has just been
      // ended.
      zivo_sv_owner_ended(&zivo_sv_pan_cb.owner);
      zivo_sv_pan_shut_all();
      zivo_sv_pan_reply(client_num, message_id, ZIVO_SUCCESS);
      break;
    case ZIVO_PAN_MSGID_SET_ROLE_CMD:
      zivo_sv_pan_set_role_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_PAN_MSGID_OPEN_CMD: {
      if (length != sizeof(tZIVO_PAN_OPEN)) {
        zivo_sv_pan_reply(client_num, message_id, ZIVO_PAN_BAD_PARAM);
        break;
      }
      tZIVO_PAN_OPEN req;
      memcpy(&req, p_buffer, sizeof(req));
      for (auto &c : zivo_sv_pan_cb.con) {
        // Compares with established connections only; an open still in progress has no slot yet.
        if (c.in_use && bdcmp(c.bd_addr, req.bd_addr) == 0) {
          zivo_sv_pan_reply(client_num, message_id, ZIVO_PAN_ALREADY_CONNECTED);
          // Returns from the handler, as a break would leave just the loop and go on to
          // BTA_PanOpen.
          return;
        }
      }
      // Tells the client that the open was posted. How it went follows as ZIVO_PAN_MSGID_OPEN_EVT
      // from zivo_sv_pan_open_hdlr.
      zivo_sv_pan_reply(client_num, message_id,
                        BTA_PanOpen(req.bd_addr, req.local_role, req.peer_role) == BTA_SUCCESS
                            ? ZIVO_SUCCESS
                            : ZIVO_PAN_NO_RESOURCES);
      break;
    }
    case ZIVO_PAN_MSGID_CLOSE_CMD: {
      if (length != 2) {
        zivo_sv_pan_reply(client_num, message_id, ZIVO_PAN_BAD_PARAM);
        break;
      }
      UINT16 handle = (UINT16)(p_buffer[0] | p_buffer[1] << 8);
      tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_handle(handle);
      if (c == NULL) {
        zivo_sv_pan_reply(client_num, message_id, ZIVO_PAN_BAD_PARAM);
        break;
      }
      // The slot stays in use after this reply; it is shut, and the client told, when
      // BTA_PAN_CLOSE_EVT arrives.
      zivo_sv_pan_reply(
          client_num, message_id,
          BTA_PanClose(c->link) == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_PAN_NO_RESOURCES);
      break;
    }
    default: /* 2105, 2106 */
      zivo_sv_pan_filter_hdlr(client_num, message_id, p_buffer, length);
      break;
  }
}

void zivo_sv_pan_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_pan_client_disconnected: c=%d", client_num);
  zivo_sv_pan_display("zivo_sv_pan_client_disconnected");
  // When this returns false, the departure leaves the connections and the service alone.
  if (!zivo_sv_owner_depart(&zivo_sv_pan_cb.owner, client_num, FALSE))
    return;
  zivo_sv_pan_shut_all();
  // BTA_PanDisable is handed over as a function here, not called directly as in the disable
  // request; there is no client left to receive a failure.
  zivo_sv_owner_post_end(&zivo_sv_pan_cb.owner, BTA_PanDisable, FALSE);
}

static void zivo_sv_pan_open_hdlr(tBTA_PAN_OPEN *p) {
  tZIVO_PAN_OPEN_MSG msg;
  // Fields not set later go out as zero, so a failed open carries the address and status with no
  // roles, handle or channel.
  memset(&msg, 0, sizeof(msg));
  bdcpy(msg.bd_addr, p->bd_addr);
  if (p->status != BTA_PAN_SUCCESS) {
    msg.status = ZIVO_PAN_FAIL;
    zivo_sv_pan_send_evt(ZIVO_PAN_MSGID_OPEN_EVT, &msg, sizeof(msg));
    return;
  }
  int i;
  for (i = 0; i < ZIVO_PAN_MAX_CONN; i++)
    if (!zivo_sv_pan_cb.con[i].in_use)
      break;
  if (i == ZIVO_PAN_MAX_CONN) {
    APPL_TRACE_ERROR("zivo_sv_pan_evt_open_hdlr: out of memory");
    // The service already has this connection up, so an eighth one, with the 7 slots taken, must
    // be closed again. Its later close event finds no slot and is merely traced.
    BTA_PanClose(p->handle);
    msg.status = ZIVO_PAN_NO_SLOT;
    zivo_sv_pan_send_evt(ZIVO_PAN_MSGID_OPEN_EVT, &msg, sizeof(msg));
    return;
  }
  tZIVO_SV_PAN_CON *c = &zivo_sv_pan_cb.con[i];
  zivo_sv_pan_con_shut(c); /* empties what a previous connection left */
  c->link = p->handle;
  bdcpy(c->bd_addr, p->bd_addr);
  c->local_role = p->local_role;
  c->peer_role = p->peer_role;
  c->tx_flow = ZIVO_SV_PAN_UIPC_FLOW_ON;
  c->rx_flow = ZIVO_SV_PAN_UIPC_FLOW_ON;
  // Set after link and the other fields, because the stack task reads in_use and link: a slot it
  // sees in use must already name the right connection.
  c->in_use = TRUE;
  // The channel follows from the slot index, so slot 3 has channel 51, and the client learns it
  // from the message below.
  tUIPC_CH_ID ch = (tUIPC_CH_ID)(UIPC_CH_ID_PAN_FIRST + i);
  if (UIPC_Open(ch, zivo_sv_pan_uipc_cback))
    c->uipc_state = ZIVO_SV_PAN_UIPC_STATE_OPENING;
  else
    APPL_TRACE_ERROR("zivo_sv_pan_evt_open_hdlr: channel %d did not open", ch);
  msg.status = ZIVO_SUCCESS;
  msg.local_role = p->local_role;
  msg.peer_role = p->peer_role;
  // The client gets the link handle's low byte, not the link itself: link 0x0105 becomes handle 5.
  msg.handle = zivo_sv_pan_con_handle(c);
  msg.uipc_channel = ch;
  zivo_sv_pan_send_evt(ZIVO_PAN_MSGID_OPEN_EVT, &msg, sizeof(msg));
}

void zivo_sv_bta_pan_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  if (p_data == NULL || length < sizeof(tBTA_PAN))
    return;
  tBTA_PAN *p = (tBTA_PAN *)p_data;
  // Handled ahead of the session check, since this event is what opens the session; it also
  // answers the pending enable request.
  if (event == BTA_PAN_ENABLE_EVT) {
    zivo_sv_owner_confirm(&zivo_sv_pan_cb.owner, ZIVO_PAN_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
    return;
  }
  /* Before the session's enable is confirmed, what comes is the last session's: the service
   * ended its connections with it. */
  if (!zivo_sv_owner_in_session(&zivo_sv_pan_cb.owner)) {
    APPL_TRACE_DEBUG("zivo_sv_bta_pan_evt_hdlr: e=%d of no session", event);
    return;
  }
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_pan_cb.owner);
  switch (event) {
    case BTA_PAN_SET_ROLE_EVT: {
      tZIVO_PAN_MSGID_SET_ROLE_CMD_RSP rsp = {ZIVO_SUCCESS, p->set_role.role, 0};
      // Sent as the reply to the set-role request although it comes from an event. The requesting
      // client's number is not kept, so it goes to the owner's connection.
      if (conn != ZIVO_CONN_ID_NONE)
        zivo_sv_send_control_data_to_conn(
            conn, (tZIVO_MSG_ID)(ZIVO_PAN_MSGID_SET_ROLE_CMD | ZIVO_MSGID_REPLY), &rsp,
            sizeof(rsp));
      break;
    }
    case BTA_PAN_OPENING_EVT:
      APPL_TRACE_DEBUG("zivo_sv_bta_pan_evt_hdlr: opening handle %d", p->opening.handle);
      break;
    case BTA_PAN_OPEN_EVT:
      zivo_sv_pan_open_hdlr(&p->open);
      break;
    case BTA_PAN_CLOSE_EVT: {
      tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_link(p->close.handle);
      if (c == NULL) {
        APPL_TRACE_DEBUG("bta_sv_pan_evt_close_hdlr: no entry. Link:0x%08x", p->close.handle);
        break;
      }
      // Worked out before the slot is shut, as it is derived from the slot's link.
      UINT16 handle = zivo_sv_pan_con_handle(c);
      zivo_sv_pan_con_shut(c);
      // Low byte first, the order in which the close request reads a handle: 5 goes out as 05 00.
      UINT8 msg[2] = {(UINT8)handle, (UINT8)(handle >> 8)};
      zivo_sv_pan_send_evt(ZIVO_PAN_MSGID_CLOSE_EVT, msg, sizeof(msg));
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_pan_bta_hdlr: Unknown Event (0x%02x)...", event);
      break;
  }
}

/* Call-out events 2 and 3: filter indications, passed to the owner as they are. */
static void zivo_sv_pan_filt_ind_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  BOOLEAN proto = event == ZIVO_SV_PAN_CO_PFILT_IND;
  UINT16 size = proto ? sizeof(tZIVO_PAN_PFILT_MSG) : sizeof(tZIVO_PAN_MFILT_MSG);
  // The indication must have exactly the size of its message type, 48 or 128 bytes, because it is
  // passed on unparsed with that size.
  if (p_msg->hdr.len != size) {
    if (proto)
      APPL_TRACE_ERROR("zivo_sv_pan_co_pfilt_ind_hdlr Invalid request");
    else
      APPL_TRACE_ERROR("zivo_sv_pan_co_mfilt_ind_hdlr Invalid request");
    return;
  }
  // zivo_sv_pan_send_evt would drop the message anyway; checking here leaves a trace of the lost
  // indication.
  if (zivo_sv_owner_conn(&zivo_sv_pan_cb.owner) == ZIVO_CONN_ID_NONE) {
    if (proto)
      APPL_TRACE_ERROR("zivo_sv_pan_co_pfilt_ind_hdlr Invalid client_num");
    else
      APPL_TRACE_ERROR("zivo_sv_pan_co_mfilt_ind_hdlr Invalid client_num");
    return;
  }
  zivo_sv_pan_send_evt(proto ? ZIVO_PAN_MSGID_PFILT_EVT : ZIVO_PAN_MSGID_MFILT_EVT,
                       (UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE, size);
}

// Call-out events have their own numbering from 0, apart from the service events of
// zivo_sv_bta_pan_evt_hdlr. Outgoing data and flow changes go to the data path; the two filter
// indications share one handler.
void zivo_sv_pan_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  switch (event) {
    case ZIVO_SV_PAN_CO_TX_WRITEBUF:
      zivo_sv_pan_co_tx_writebuf_hdlr(p_msg);
      break;
    case ZIVO_SV_PAN_CO_RX_FLOW:
      zivo_sv_pan_co_rx_flow_hdlr(p_msg);
      break;
    case ZIVO_SV_PAN_CO_PFILT_IND:
    case ZIVO_SV_PAN_CO_MFILT_IND:
      zivo_sv_pan_filt_ind_hdlr(event, p_msg);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_pan_bta_co_evt_hdlr: bad event %d", event);
      break;
  }
}
