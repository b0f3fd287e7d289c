/* The server data gateway module: requests 1200 to 1205 of the owning client, the connection
 * table and the data gateway service's events. Late replies and events go to the owner's
 * connection as it was when it enabled. */
#include "server/dg/zivo_sv_dg.h"

#include <stdint.h>
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "udrv/uipc.h"

// Requests are handled in two stages. A handler checks the record and the ownership, reserves a
// connection with its application id, port and socket slot, and posts the work to the data gateway
// service. The service's callback forwards each event to zivo_sv_bta_dg_evt_hdlr, which finds the
// connection again by application id and tells the owner. Both stages share zivo_sv_dg_cb, while
// the search's pending flag is also cleared from the stack task. An enable has to come first,
// because the other requests are refused unless the owner sends them.
tZIVO_SV_DG_CB zivo_sv_dg_cb;

// Indexed directly by the event code, so the order of the names must follow the order of the
// codes.
static const char *const zivo_sv_dg_evt_names[] = {"BTA_DG_ENABLE_EVT", "BTA_DG_LISTEN_EVT",
                                                   "BTA_DG_OPENING_EVT", "BTA_DG_OPEN_EVT",
                                                   "BTA_DG_CLOSE_EVT"};

static const char *zivo_sv_dg_evt_name(tBTA_DG_EVT event) {
  // The table size is taken from the array, so a code past its end gets the fallback text instead
  // of reading beyond it.
  return event < sizeof(zivo_sv_dg_evt_names) / sizeof(zivo_sv_dg_evt_names[0])
             ? zivo_sv_dg_evt_names[event]
             : "unknown DG event";
}

/* ---- little-endian access ---- */
static UINT16 rd16(const UINT8 *p) {
  // Bytes 34 12 give 0x1234. Reading byte by byte works at any offset of a record, aligned or not.
  return (UINT16)(p[0] | (p[1] << 8));
}
// The inverse of rd16: 1500 (0x05DC) is stored as DC 05.
static void wr16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

/* ---- sending ---- */
static void zivo_sv_dg_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

/* {status, handle}: the listen reply, at once to the requester or later to the owner. */
static void zivo_sv_dg_listen_reply(tZIVO_CLIENT_NB client, BOOLEAN to_owner, tZIVO_STATUS status,
                                    UINT16 handle) {
  // A listen that got handle 5 sends 00 00 05 00; one the service refused sends D1 00 00 00, which
  // is status 209 with handle 0.
  UINT8 msg[4];
  wr16(msg, status);
  wr16(msg + 2, handle);
  tZIVO_MSG_ID id = (tZIVO_MSG_ID)(ZIVO_DG_MSGID_LISTEN_CMD | ZIVO_MSGID_REPLY);
  if (to_owner)
    zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_dg_cb.owner), id, msg,
                                      sizeof(msg));
  else
    zivo_sv_send_control_data_to_client(client, id, msg, sizeof(msg));
}

// The full ZIVO_DG_EVT_LEN bytes are sent whatever the event uses, so p_msg must point to a buffer
// of that size with its unused part zeroed.
static void zivo_sv_dg_event(tZIVO_MSG_ID id, UINT8 *p_msg) {
  zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_dg_cb.owner),
                                    (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p_msg, ZIVO_DG_EVT_LEN);
}

// Serves both outcomes of an open: a link that came up passes the connection's own fields, a
// failed one passes ZIVO_DG_CONN_FAILED with service 0 and ZIVO_DG_NO_CHANNEL.
static void zivo_sv_dg_open_event(UINT16 status, const BD_ADDR bd_addr, UINT8 service,
                                  UINT16 handle, UINT8 channel) {
  UINT8 msg[ZIVO_DG_EVT_LEN];
  // Clears the gaps between the fields (byte 9, for one) and the long tail after the channel, so
  // no stack contents go out to the client.
  memset(msg, 0, sizeof(msg));
  wr16(msg + ZIVO_DG_OPEN_MSG_STATUS, status);
  memcpy(msg + ZIVO_DG_OPEN_MSG_BDADDR, bd_addr, BD_ADDR_LEN);
  msg[ZIVO_DG_OPEN_MSG_SERVICE] = service;
  wr16(msg + ZIVO_DG_OPEN_MSG_HANDLE, handle);
  msg[ZIVO_DG_OPEN_MSG_CHANNEL] = channel;
  zivo_sv_dg_event(ZIVO_DG_MSGID_OPEN_EVT, msg);
}

static BOOLEAN zivo_sv_dg_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_dg_cb.owner, client);
}

/* ---- the connection table ---- */

const char *zivo_sv_dg_get_srv_desc(UINT8 service) {
  switch (service) {
    case ZIVO_DG_SERVICE_SPP:
      return "SPP";
    case ZIVO_DG_SERVICE_DUN:
      return "DUN";
    default:
      return "Bad DG Service";
  }
}

void zivo_sv_dg_display(const char *comment) {
  APPL_TRACE_DEBUG("zivo_sv_dg_display: %s", comment);
  for (int i = 0; i < ZIVO_SV_DG_NUM_CON; i++) {
    tZIVO_SV_DG_CON *p = &zivo_sv_dg_cb.connection[i];
    if (!p->in_use) {
      APPL_TRACE_DEBUG("Con:%d unused", i);
      continue;
    }
    APPL_TRACE_DEBUG("Con:%d Hndl:%d Role:%s State:%s Port:%d UIPC:%d", i, p->handle,
                     p->role == ZIVO_SV_DG_ROLE_SERVER ? "Server" : "Client",
                     p->state == ZIVO_SV_DG_CON_STATE_OPENED ? "Opened" : "Closed",
                     p->p_port != NULL ? p->p_port->port_handle : 0,
                     p->p_uipc != NULL ? p->p_uipc->channel_id : 0);
  }
}

// The cleared record matters to the lookups: handle 0 means the service has not named the
// connection yet, and the state starts as closed.
static tZIVO_SV_DG_CON *zivo_sv_dg_alloc_con(void) {
  for (auto &c : zivo_sv_dg_cb.connection) {
    if (!c.in_use) {
      memset(&c, 0, sizeof(c));
      c.in_use = TRUE;
      return &c;
    }
  }
  APPL_TRACE_ERROR("zivo_sv_dg_alloc_con cannot alloc connection");
  return NULL;
}

static void zivo_sv_dg_free_con(tZIVO_SV_DG_CON *p_con) {
  memset(p_con, 0, sizeof(*p_con));
}

/* The sessions whose application ids are told apart: as many as fit in a byte. */
#define ZIVO_SV_DG_APP_ID_GENS (256 / ZIVO_SV_DG_NUM_CON)

// Returns slot + 20 * generation, or -1 when each slot is taken. Slot 3 in generation 2 gives 43.
// The largest is 19 + 20 * 11 = 239, which still fits the UINT8 the service carries.
static int zivo_sv_dg_alloc_app_id(void) {
  for (int i = 0; i < ZIVO_SV_DG_NUM_CON; i++) {
    if (!zivo_sv_dg_cb.app_id[i].in_use) {
      zivo_sv_dg_cb.app_id[i].in_use = TRUE;
      return i + ZIVO_SV_DG_NUM_CON * zivo_sv_dg_cb.app_id_gen;
    }
  }
  APPL_TRACE_ERROR("zivo_sv_dg_alloc_app_id cannot alloc app_id");
  return -1;
}

static void zivo_sv_dg_free_app_id(UINT8 app_id) {
  // The quotient is the generation and the remainder the slot: 43 / 20 = 2 and 43 % 20 = 3. An id
  // of another generation is refused, since clearing its slot could free one that this session is
  // using.
  if (app_id / ZIVO_SV_DG_NUM_CON != zivo_sv_dg_cb.app_id_gen) {
    APPL_TRACE_ERROR("zivo_sv_dg_free_app_id bad app_id:%d", app_id);
    return;
  }
  zivo_sv_dg_cb.app_id[app_id % ZIVO_SV_DG_NUM_CON].in_use = FALSE;
}

static tZIVO_SV_DG_PORT *zivo_sv_dg_alloc_port(void) {
  for (auto &p : zivo_sv_dg_cb.port) {
    if (!p.in_use) {
      memset(&p, 0, sizeof(p));
      p.in_use = TRUE;
      return &p;
    }
  }
  APPL_TRACE_ERROR("zivo_sv_dg_alloc_port cannot alloc Port");
  return NULL;
}

static void zivo_sv_dg_free_port(tZIVO_SV_DG_PORT *p_port) {
  // A received buffer still waiting for the socket belongs to the port, and clearing the record
  // would lose the only pointer to it here.
  if (p_port->p_pending_from_air != NULL)
    GKI_freebuf(p_port->p_pending_from_air);
  memset(p_port, 0, sizeof(*p_port));
}

// Unlike the other tables, a slot is not cleared with memset, because its channel_id is set once
// per reset and has to outlive each use.
static tZIVO_SV_DG_UIPC *zivo_sv_dg_alloc_uipc(void) {
  for (auto &u : zivo_sv_dg_cb.uipc) {
    if (!u.in_use) {
      u.in_use = TRUE;
      u.state = ZIVO_SV_DG_UIPC_STATE_CLOSED;
      u.flow_to_app = ZIVO_SV_DG_UIPC_FLOW_OFF;
      return &u;
    }
  }
  APPL_TRACE_ERROR("zivo_sv_dg_alloc_uipc cannot alloc UIPC channel");
  return NULL;
}

static void zivo_sv_dg_free_uipc(tZIVO_SV_DG_UIPC *p_uipc) {
  p_uipc->in_use = FALSE;
  p_uipc->state = ZIVO_SV_DG_UIPC_STATE_CLOSED;
  p_uipc->flow_to_app = ZIVO_SV_DG_UIPC_FLOW_OFF;
}

// Takes one entry from each of four tables, or none: a failure gives back what was already taken,
// in reverse order, and returns NULL. The handle stays 0 until an event of the service brings it.
tZIVO_SV_DG_CON *zivo_sv_dg_configure_connection(UINT8 role, UINT8 service) {
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_alloc_con();
  if (p_con == NULL)
    return NULL;
  int app_id = zivo_sv_dg_alloc_app_id();
  if (app_id < 0) {
    zivo_sv_dg_free_con(p_con);
    return NULL;
  }
  tZIVO_SV_DG_PORT *p_port = zivo_sv_dg_alloc_port();
  if (p_port == NULL) {
    zivo_sv_dg_free_app_id((UINT8)app_id);
    zivo_sv_dg_free_con(p_con);
    return NULL;
  }
  tZIVO_SV_DG_UIPC *p_uipc = zivo_sv_dg_alloc_uipc();
  if (p_uipc == NULL) {
    zivo_sv_dg_free_port(p_port);
    zivo_sv_dg_free_app_id((UINT8)app_id);
    zivo_sv_dg_free_con(p_con);
    return NULL;
  }
  p_con->role = role;
  p_con->service = service;
  p_con->app_id = (UINT8)app_id;
  p_con->state = ZIVO_SV_DG_CON_STATE_CLOSED;
  p_con->p_port = p_port;
  p_con->p_uipc = p_uipc;
  APPL_TRACE_DEBUG(role == ZIVO_SV_DG_ROLE_SERVER ? "Starting DG Server app_id:%d Service:%s"
                                                  : "Starting DG Client app_id:%d Service:%s",
                   app_id, zivo_sv_dg_get_srv_desc(service));
  return p_con;
}

// The data path is closed first, while the connection still points to its port and socket slot.
// The connection itself goes last, since clearing it erases those pointers and the app_id. A
// caller that needs a field afterwards must copy it beforehand.
void zivo_sv_dg_release_connection(tZIVO_SV_DG_CON *p_con) {
  zivo_sv_dg_data_close(p_con);
  if (p_con->p_port != NULL)
    zivo_sv_dg_free_port(p_con->p_port);
  zivo_sv_dg_free_app_id(p_con->app_id);
  if (p_con->p_uipc != NULL)
    zivo_sv_dg_free_uipc(p_con->p_uipc);
  zivo_sv_dg_free_con(p_con);
}

// Compares the whole id, generation included, so an event from a session that ended does not match
// a connection that merely uses the same slot.
tZIVO_SV_DG_CON *zivo_sv_dg_get_con_by_app_id(UINT8 app_id) {
  for (auto &c : zivo_sv_dg_cb.connection)
    if (c.in_use && c.app_id == app_id)
      return &c;
  return NULL;
}

tZIVO_SV_DG_CON *zivo_sv_dg_get_con_by_channel_id(tUIPC_CH_ID channel_id) {
  for (auto &c : zivo_sv_dg_cb.connection)
    if (c.in_use && c.p_uipc != NULL && c.p_uipc->channel_id == channel_id)
      return &c;
  return NULL;
}

tZIVO_SV_DG_PORT *zivo_sv_dg_get_port_by_handle(UINT16 port_handle) {
  // A port in use whose RFCOMM handle is not known holds 0, so a search for 0 must find nothing.
  for (auto &p : zivo_sv_dg_cb.port)
    if (p.in_use && p.port_handle == port_handle && port_handle != 0)
      return &p;
  return NULL;
}

/* A server or client connection in use with this service handle. */
static tZIVO_SV_DG_CON *zivo_sv_dg_get_con_by_handle(UINT16 handle) {
  // Connections still waiting for the service share handle 0; without this test a request with
  // handle 0 would pick the first of them.
  if (handle == 0)
    return NULL;
  for (auto &c : zivo_sv_dg_cb.connection)
    if (c.in_use && c.handle == handle)
      return &c;
  return NULL;
}

/* ---- life of the module ---- */

/* Closes every socket server and frees what the connections held: the session's end. The next
 * session's application ids are not this one's. */
static void zivo_sv_dg_reset(void) {
  // Connections go first, and releasing one marks its socket slot closed. The loop after this
  // therefore only closes slots that are not closed and belong to no connection.
  for (auto &c : zivo_sv_dg_cb.connection)
    if (c.in_use)
      zivo_sv_dg_release_connection(&c);
  for (auto &u : zivo_sv_dg_cb.uipc) {
    if (u.state != ZIVO_SV_DG_UIPC_STATE_CLOSED) {
      APPL_TRACE_DEBUG("zivo_sv_dg_init - close socket first !");
      zivo_sv_uipc_close(u.channel_id);
    }
  }
  // The owner and the generation are carried across the memset. A disconnect still needs the owner
  // after the reset, to post the end of the session.
  tZIVO_SV_OWNER owner = zivo_sv_dg_cb.owner;
  // There are 256 / 20 = 12 generations, 0 to 11, and 11 is followed by 0. Ids therefore repeat
  // after twelve resets, which is why a close is also matched by its handle.
  UINT8 gen = (UINT8)((zivo_sv_dg_cb.app_id_gen + 1) % ZIVO_SV_DG_APP_ID_GENS);
  memset(&zivo_sv_dg_cb, 0, sizeof(zivo_sv_dg_cb));
  zivo_sv_dg_cb.owner = owner;
  zivo_sv_dg_cb.app_id_gen = gen;
  // The memset wiped the channel ids, so each slot gets its fixed one back: slot 3 is
  // UIPC_CH_ID_DG_FIRST + 3.
  for (int i = 0; i < ZIVO_SV_DG_NUM_CON; i++)
    zivo_sv_dg_cb.uipc[i].channel_id = (tUIPC_CH_ID)(UIPC_CH_ID_DG_FIRST + i);
}

void zivo_sv_dg_init(void) {
  // The reset keeps whatever owner record it finds, so the record is initialised before it runs.
  zivo_sv_owner_init(&zivo_sv_dg_cb.owner);
  zivo_sv_dg_reset();
}

void zivo_sv_dg_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_dg_client_disconnected: c=%d", client_num);
  // Only a TRUE result goes on to tear down the session; otherwise the tables stay as they are.
  if (!zivo_sv_owner_depart(&zivo_sv_dg_cb.owner, client_num, FALSE))
    return;
  zivo_sv_dg_reset();
  zivo_sv_owner_post_end(&zivo_sv_dg_cb.owner, BTA_DgDisable, FALSE);
}

/* ---- requests ---- */

static void zivo_sv_dg_enable_hdlr(tZIVO_CLIENT_NB client) {
  if (!zivo_sv_dm_is_bluetooth_enable()) {
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_ENABLE_CMD, ZIVO_DG_BT_DISABLED);
    return;
  }
  // The test does not look at who is asking, so an owner that enables a second time is refused as
  // well.
  if (zivo_sv_owner_taken(&zivo_sv_dg_cb.owner)) {
    APPL_TRACE_ERROR("zivo_sv_dg_enable_hdlr: already owned by client %d",
                     zivo_sv_dg_cb.owner.client_num);
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_ENABLE_CMD, ZIVO_DG_NOT_OWNER);
    return;
  }
  /* Answered when the service confirms it; an enable no buffer carried takes nothing. */
  if (BTA_DgEnable(zivo_sv_dg_cback) != BTA_SUCCESS) {
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_ENABLE_CMD, ZIVO_DG_NO_RESOURCES);
    return;
  }
  zivo_sv_owner_take(&zivo_sv_dg_cb.owner, client, TRUE);
}

static void zivo_sv_dg_disable_hdlr(tZIVO_CLIENT_NB client) {
  if (!zivo_sv_dg_is_owner(client)) {
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_DISABLE_CMD, ZIVO_DG_NOT_OWNER);
    return;
  }
  /* A disable no buffer carried leaves the session as it was. */
  if (BTA_DgDisable() != BTA_SUCCESS) {
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_DISABLE_CMD, ZIVO_DG_NO_RESOURCES);
    return;
  }
  zivo_sv_owner_ended(&zivo_sv_dg_cb.owner);
  zivo_sv_dg_reset();
  // Addressed to the requesting client and not through the owner record, which has already been
  // ended.
  zivo_sv_dg_reply(client, ZIVO_DG_MSGID_DISABLE_CMD, ZIVO_SUCCESS);
}

/* Reads a tBT_UUID of a request: FALSE unless its length is 0, 2 or 16. */
static BOOLEAN zivo_sv_dg_read_uuid(const UINT8 *p, tBT_UUID *p_uuid) {
  // The caller must have checked that ZIVO_DG_UUID_SIZE bytes are there. Bytes 02 00, two of
  // padding, then 01 11 give length 2 and uuid16 0x1101. With length 0 the value is still read,
  // but the length says there is no UUID.
  memset(p_uuid, 0, sizeof(*p_uuid));
  p_uuid->len = rd16(p);
  if (p_uuid->len != 0 && p_uuid->len != LEN_UUID_16 && p_uuid->len != LEN_UUID_128)
    return FALSE;
  if (p_uuid->len == LEN_UUID_128)
    memcpy(p_uuid->uu.uuid128, p + ZIVO_DG_UUID_VALUE, LEN_UUID_128);
  else
    p_uuid->uu.uuid16 = rd16(p + ZIVO_DG_UUID_VALUE);
  return TRUE;
}

/* The service name of a request: at most 35 characters, always terminated. */
static void zivo_sv_dg_read_name(const UINT8 *p, char *p_name) {
  // Copies a fixed 35 bytes, so p_name needs room for 36. A shorter name ends at its own zero
  // byte, and whatever follows it is copied along.
  memcpy(p_name, p, ZIVO_DG_SERVICE_NAME_LEN);
  p_name[ZIVO_DG_SERVICE_NAME_LEN] = 0;
}

static BOOLEAN zivo_sv_dg_service_ok(UINT8 service) {
  return service == ZIVO_DG_SERVICE_SPP || service == ZIVO_DG_SERVICE_DUN;
}

static void zivo_sv_dg_listen_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  tBT_UUID uuid;
  // The length is tested first because the other two tests read from the record. The UUID at
  // offset 40 with its 20 bytes ends exactly at ZIVO_DG_LISTEN_LEN, 60.
  if (length < ZIVO_DG_LISTEN_LEN || !zivo_sv_dg_service_ok(p[ZIVO_DG_LISTEN_SERVICE]) ||
      !zivo_sv_dg_read_uuid(p + ZIVO_DG_LISTEN_UUID, &uuid)) {
    APPL_TRACE_ERROR("zivo_sv_dg_listen_hdlr bad parameter");
    zivo_sv_dg_listen_reply(client, FALSE, ZIVO_DG_BAD_PARAM, 0);
    return;
  }
  if (!zivo_sv_dg_is_owner(client)) {
    zivo_sv_dg_listen_reply(client, FALSE, ZIVO_DG_NOT_OWNER, 0);
    return;
  }
  UINT8 service = p[ZIVO_DG_LISTEN_SERVICE];
  // Reserved before the service is asked, because the request carries the app_id and the LISTEN
  // event brings it back as the only link to this connection.
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_configure_connection(ZIVO_SV_DG_ROLE_SERVER, service);
  if (p_con == NULL) {
    zivo_sv_dg_listen_reply(client, FALSE, ZIVO_DG_NO_RESOURCES, 0);
    return;
  }
  char name[ZIVO_DG_SERVICE_NAME_LEN + 1];
  zivo_sv_dg_read_name(p + ZIVO_DG_LISTEN_NAME, name);
  /* Answered when the service reports the listen; one no buffer carried keeps no connection. */
  if (BTA_DgListen(service, p[ZIVO_DG_LISTEN_SEC_MASK], name, p_con->app_id, &uuid) !=
      BTA_SUCCESS) {
    zivo_sv_dg_release_connection(p_con);
    zivo_sv_dg_listen_reply(client, FALSE, ZIVO_DG_NO_RESOURCES, 0);
    return;
  }
  zivo_sv_dg_display("listen");
}

static void zivo_sv_dg_open_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  tBT_UUID uuid;
  // Bad parameters are reported ahead of ownership, so a client that is not the owner gets
  // ZIVO_DG_BAD_PARAM for a malformed record.
  if (length < ZIVO_DG_OPEN_LEN || !zivo_sv_dg_service_ok(p[ZIVO_DG_OPEN_SERVICE]) ||
      !zivo_sv_dg_read_uuid(p + ZIVO_DG_OPEN_UUID, &uuid)) {
    APPL_TRACE_ERROR("zivo_sv_dg_open_hdlr bad parameter");
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_OPEN_CMD, ZIVO_DG_BAD_PARAM);
    return;
  }
  if (!zivo_sv_dg_is_owner(client)) {
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_OPEN_CMD, ZIVO_DG_NOT_OWNER);
    return;
  }
  UINT8 service = p[ZIVO_DG_OPEN_SERVICE];
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_configure_connection(ZIVO_SV_DG_ROLE_CLIENT, service);
  if (p_con == NULL) {
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_OPEN_CMD, ZIVO_DG_NO_RESOURCES);
    return;
  }
  // Kept from the start so that a failed open can still report which peer it was for.
  memcpy(p_con->bd_addr, p + ZIVO_DG_OPEN_BDADDR, BD_ADDR_LEN);
  char name[ZIVO_DG_SERVICE_NAME_LEN + 1];
  zivo_sv_dg_read_name(p + ZIVO_DG_OPEN_NAME, name);
  if (BTA_DgOpen(p_con->bd_addr, service, p[ZIVO_DG_OPEN_SEC_MASK], name, p_con->app_id, &uuid) !=
      BTA_SUCCESS) {
    zivo_sv_dg_release_connection(p_con);
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_OPEN_CMD, ZIVO_DG_NO_RESOURCES);
    return;
  }
  zivo_sv_dg_display("open");
  // Success here means only that the open was posted. Its outcome follows as an open event, with
  // ZIVO_SUCCESS or ZIVO_DG_CONN_FAILED.
  zivo_sv_dg_reply(client, ZIVO_DG_MSGID_OPEN_CMD, ZIVO_SUCCESS);
}

static void zivo_sv_dg_close_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_DG_MSGID_CLOSE_CMD, length, ZIVO_DG_HANDLE_LEN))
    return;
  if (!zivo_sv_dg_is_owner(client)) {
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_CLOSE_CMD, ZIVO_DG_NOT_OWNER);
    return;
  }
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_get_con_by_handle(rd16(p));
  // A server that is listening without a peer is refused here; it is ended with a shutdown.
  if (p_con == NULL || p_con->state != ZIVO_SV_DG_CON_STATE_OPENED) {
    APPL_TRACE_ERROR("zivo_sv_dg_close_hdlr connection %d not found", rd16(p));
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_CLOSE_CMD, ZIVO_DG_BAD_PARAM);
    return;
  }
  // The connection stays open in the table until the service's CLOSE event arrives, and that event
  // is what tells the owner the link has ended.
  zivo_sv_dg_reply(client, ZIVO_DG_MSGID_CLOSE_CMD,
                   BTA_DgClose(p_con->handle) == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_DG_NO_RESOURCES);
}

static void zivo_sv_dg_shutdown_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_DG_MSGID_SHUTDOWN_CMD, length, ZIVO_DG_HANDLE_LEN))
    return;
  if (!zivo_sv_dg_is_owner(client)) {
    APPL_TRACE_ERROR("zivo_sv_dg_shutdown_hdlr Bad Client:%d", client);
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_SHUTDOWN_CMD, ZIVO_DG_NOT_OWNER);
    return;
  }
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_get_con_by_handle(rd16(p));
  // A server whose LISTEN event has not arrived still has handle 0, so it cannot be found and shut
  // down yet.
  if (p_con == NULL || p_con->role != ZIVO_SV_DG_ROLE_SERVER) {
    APPL_TRACE_ERROR("zivo_sv_dg_shutdown_hdlr Server not found");
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_SHUTDOWN_CMD, ZIVO_DG_BAD_PARAM);
    return;
  }
  if (p_con->state == ZIVO_SV_DG_CON_STATE_OPENED) {
    APPL_TRACE_ERROR("Unable to Shutdown this Server (it is connected)");
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_SHUTDOWN_CMD, ZIVO_DG_SERVER_CONNECTED);
    return;
  }
  /* A shutdown no buffer carried leaves the server listening, and its connection kept. */
  if (BTA_DgShutdown(p_con->handle) != BTA_SUCCESS) {
    zivo_sv_dg_reply(client, ZIVO_DG_MSGID_SHUTDOWN_CMD, ZIVO_DG_NO_RESOURCES);
    return;
  }
  // Released at once, without waiting for an event, so its slots are free for the next listen or
  // open.
  zivo_sv_dg_release_connection(p_con);
  zivo_sv_dg_reply(client, ZIVO_DG_MSGID_SHUTDOWN_CMD, ZIVO_SUCCESS);
}

/* 1206 and 1207: the search starts in the stack task, which replies (0, or 209 when it cannot
 * start) and later sends the results, all to the requester's connection. */
static void zivo_sv_dg_search_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p,
                                   UINT16 length);

// Requests without a payload are passed no buffer. An unknown id is only traced and gets no reply.
void zivo_sv_dg_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length) {
  switch (message_id) {
    case ZIVO_DG_MSGID_ENABLE_CMD:
      zivo_sv_dg_enable_hdlr(client_num);
      break;
    case ZIVO_DG_MSGID_DISABLE_CMD:
      zivo_sv_dg_disable_hdlr(client_num);
      break;
    case ZIVO_DG_MSGID_LISTEN_CMD:
      zivo_sv_dg_listen_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_DG_MSGID_OPEN_CMD:
      zivo_sv_dg_open_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_DG_MSGID_CLOSE_CMD:
      zivo_sv_dg_close_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_DG_MSGID_SHUTDOWN_CMD:
      zivo_sv_dg_shutdown_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_DG_MSGID_FIND_SERVICE_CMD:
    case ZIVO_DG_MSGID_GET_SDP_CMD:
      zivo_sv_dg_search_hdlr(client_num, message_id, p_buffer, length);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_dg_client_hdlr other event");
      break;
  }
}

/* ---- searches ---- */

/* What the stack task needs to start a search. */
typedef struct {
  // Carries a request from the server task to the stack task in a GKI buffer. The connection id is
  // taken when the request arrives, so the answer needs no later lookup of the client.
  tZIVO_MSG_ID id;
  tZIVO_CONN_ID conn_id;
  BD_ADDR bd_addr;
  tBT_UUID uuid;
} tZIVO_SV_DG_SEARCH_REQ;

// Runs in the stack task and owns p_param, which it frees at the end whether or not the search
// started.
static void zivo_sv_dg_search_exec(void *p_param) {
  tZIVO_SV_DG_SEARCH_REQ *p_req = (tZIVO_SV_DG_SEARCH_REQ *)p_param;
  BOOLEAN started = p_req->id == ZIVO_DG_MSGID_FIND_SERVICE_CMD
                        ? zivo_dg_find_service(p_req->bd_addr, &p_req->uuid)
                        : zivo_dg_get_sdp(p_req->bd_addr, p_req->uuid.uu.uuid16);
  if (started) {
    // The pending flag stays set on this path and is cleared only after the last result.
    p_sv_dg_sdp->conn_id = p_req->conn_id;
  } else {
    // The search's storage is given up before the flag is cleared, so the flag covers it for as
    // long as it is held.
    zivo_dg_freebuf();
    p_sv_dg_sdp->sdp_pending = FALSE;
  }
  zivo_sv_send_control_status_to_conn(p_req->conn_id, (tZIVO_MSG_ID)(p_req->id | ZIVO_MSGID_REPLY),
                                      started ? ZIVO_SUCCESS : ZIVO_DG_FAIL);
  GKI_freebuf(p_req);
}

static void zivo_sv_dg_search_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p,
                                   UINT16 length) {
  BOOLEAN find = id == ZIVO_DG_MSGID_FIND_SERVICE_CMD;
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  // A find needs its full record and a valid UUID, a get only its 8 bytes. The length test comes
  // first here too, since reading the UUID goes 28 bytes into the record.
  if (find ? (length < ZIVO_DG_FIND_SERVICE_LEN ||
              !zivo_sv_dg_read_uuid(p + ZIVO_DG_FIND_SERVICE_UUID, &uuid))
           : length < ZIVO_DG_GET_SDP_LEN) {
    zivo_sv_dg_reply(client, id, ZIVO_DG_BAD_PARAM);
    return;
  }
  if (!zivo_sv_dg_is_owner(client)) {
    zivo_sv_dg_reply(client, id, ZIVO_DG_NOT_OWNER);
    return;
  }
  if (!find) {
    uuid.len = LEN_UUID_16;
    uuid.uu.uuid16 = rd16(p + ZIVO_DG_GET_SDP_UUID16);
  }
  /* One search at a time: its database stays until its results are sent. */
  if (p_sv_dg_sdp->sdp_pending.exchange(TRUE)) {
    APPL_TRACE_ERROR("zivo_sv_dg_search_hdlr: a search is pending");
    zivo_sv_dg_reply(client, id, ZIVO_DG_FAIL);
    return;
  }
  tZIVO_SV_DG_SEARCH_REQ *p_req =
      (tZIVO_SV_DG_SEARCH_REQ *)GKI_getbuf(sizeof(tZIVO_SV_DG_SEARCH_REQ));
  if (p_req != NULL) {
    p_req->id = id;
    p_req->conn_id = zivo_sv_client_conn_id(client);
    // The peer's address is at offset 0 in both kinds of record.
    memcpy(p_req->bd_addr, p, BD_ADDR_LEN);
    p_req->uuid = uuid;
    // Once posted, the buffer and the reply belong to zivo_sv_dg_search_exec, so nothing here may
    // touch p_req or answer the client.
    if (bta_dmexecutecallback(zivo_sv_dg_search_exec, p_req))
      return;
    GKI_freebuf(p_req);
  }
  // Reached when there was no buffer or the post failed. Leaving the flag set would refuse each
  // later search.
  p_sv_dg_sdp->sdp_pending = FALSE;
  zivo_sv_dg_reply(client, id, ZIVO_DG_FAIL);
}

/* ---- the service's events ---- */

void zivo_sv_dg_cback(tBTA_DG_EVT event, tBTA_DG *p_data) {
  // An event without data is forwarded as a zeroed record of the full size, so the handler can
  // read its fields without a special case.
  tBTA_DG data;
  memset(&data, 0, sizeof(data));
  if (p_data != NULL)
    data = *p_data;
  APPL_TRACE_DEBUG("zivo_sv_dg_cback: e=%d(%s) -> %d b", event, zivo_sv_dg_evt_name(event),
                   (int)sizeof(data));
  zivo_sv_cback_forward(ZIVO_SV_MODULE_DG, event, &data, sizeof(data));
}

static void zivo_sv_dg_listen_evt(const tBTA_DG_LISTEN *p) {
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_get_con_by_app_id(p->app_id);
  if (p_con == NULL || p_con->role != ZIVO_SV_DG_ROLE_SERVER) {
    /* Another session's listen, or one given up: nobody waits for its answer here. */
    APPL_TRACE_ERROR("Server connection not found");
    return;
  }
  if (p->handle == 0) {
    /* The service could not listen: the connection is given up. */
    APPL_TRACE_ERROR("zivo_sv_dg_listen_evt: listen failed app_id:%d", p->app_id);
    zivo_sv_dg_release_connection(p_con);
    zivo_sv_dg_listen_reply(ZIVO_CLIENT_NONE, TRUE, ZIVO_DG_FAIL, 0);
    return;
  }
  // From now on close and shutdown requests can find the server, as they look it up by this
  // handle.
  p_con->handle = p->handle;
  zivo_sv_dg_listen_reply(ZIVO_CLIENT_NONE, TRUE, ZIVO_SUCCESS, p->handle);
}

/* The close of a link the module keeps no connection for; TRUE when nothing is left to post.
 * Kept while it finds no buffer: nobody asks again, and the link would stay up for good. A
 * handle some connection holds by the time it is tried again is that connection's: left alone. */
static BOOLEAN zivo_sv_dg_post_stray_close(void *p_ctx) {
  // The handle travels in the pointer value itself, so a kept post owns no memory and can be
  // dropped by naming the same function and value.
  UINT16 handle = (UINT16)(uintptr_t)p_ctx;
  if (zivo_sv_dg_get_con_by_handle(handle) != NULL)
    return TRUE;
  return BTA_DgClose(handle) == BTA_SUCCESS;
}

static void zivo_sv_dg_open_evt(const tBTA_DG_OPEN *p) {
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_get_con_by_app_id(p->app_id);
  if (p_con == NULL) {
    APPL_TRACE_ERROR("Connection not found. Closing connection");
    zivo_sv_post_or_keep(zivo_sv_dg_post_stray_close, (void *)(uintptr_t)p->handle);
    return;
  }
  // For a server this is the first time the peer is known, and a later peer overwrites it.
  bdcpy(p_con->bd_addr, p->bd_addr);
  p_con->state = ZIVO_SV_DG_CON_STATE_OPENED;
  p_con->handle = p->handle;
  // The channel tells the client which socket carries the data: socket slot 3 is reported as
  // channel 14.
  zivo_sv_dg_open_event(ZIVO_SUCCESS, p_con->bd_addr, p_con->service, p_con->handle,
                        p_con->p_uipc->channel_id);
}

/* A client's open under way names its block, ahead of any close of it. */
static void zivo_sv_dg_opening_evt(const tBTA_DG_OPENING *p) {
  APPL_TRACE_DEBUG("zivo_sv_dg_opening_evt: opening handle:%d", p->handle);
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_get_con_by_app_id(p->app_id);
  // Only an unnamed client takes the handle. A server gets its own from the LISTEN event, and a
  // handle already set is not replaced.
  if (p_con != NULL && p_con->role == ZIVO_SV_DG_ROLE_CLIENT && p_con->handle == 0)
    p_con->handle = p->handle;
}

static void zivo_sv_dg_close_evt(const tBTA_DG_CLOSE *p) {
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_get_con_by_app_id(p->app_id);
  /* The service names a connection's block (its listen, opening or open) before any close of
   * it, and a refused open closes with no handle. The close of another block is of an earlier
   * session's, still closing at the service while its application id came round again: it ends
   * none of this session's connections. */
  if (p_con != NULL && p->handle != p_con->handle) {
    APPL_TRACE_WARNING("zivo_sv_dg_close_evt: handle %d is not app_id %d's block %d", p->handle,
                       p->app_id, p_con->handle);
    p_con = NULL;
  }
  if (p_con == NULL) {
    /* A stray link ended: a close kept for it is not wanted, and by its next try the handle may
     * name the next link, which no connection holds until its open is heard. */
    zivo_sv_post_drop(zivo_sv_dg_post_stray_close, (void *)(uintptr_t)p->handle);
    APPL_TRACE_ERROR("Connection not found");
    return;
  }
  if (p_con->state == ZIVO_SV_DG_CON_STATE_OPENED) {
    // Copied first, because releasing a client's connection clears the record before the event is
    // built.
    UINT16 handle = p_con->handle;
    if (p_con->role == ZIVO_SV_DG_ROLE_CLIENT) {
      zivo_sv_dg_release_connection(p_con);
    } else {
      /* The server listens again for the next peer. */
      zivo_sv_dg_data_close(p_con);
      // The server keeps its handle, application id, port and socket slot, so the next OPEN event
      // finds the same connection.
      p_con->state = ZIVO_SV_DG_CON_STATE_CLOSED;
    }
    UINT8 msg[ZIVO_DG_EVT_LEN];
    memset(msg, 0, sizeof(msg));
    wr16(msg, handle);
    zivo_sv_dg_event(ZIVO_DG_MSGID_CLOSE_EVT, msg);
    return;
  }
  if (p_con->role == ZIVO_SV_DG_ROLE_CLIENT) {
    /* An open that failed. */
    BD_ADDR bd_addr;
    // The address is saved before the release clears it; the handle can be taken from the event,
    // which the release does not touch.
    bdcpy(bd_addr, p_con->bd_addr);
    zivo_sv_dg_release_connection(p_con);
    zivo_sv_dg_open_event(ZIVO_DG_CONN_FAILED, bd_addr, 0, p->handle, ZIVO_DG_NO_CHANNEL);
    return;
  }
  // The server stays in the table, and the owner is told nothing because no link had been reported
  // to it.
  APPL_TRACE_DEBUG("zivo_sv_dg_close_evt: server %d was not connected", p->handle);
}

void zivo_sv_bta_dg_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  tBTA_DG data;
  memset(&data, 0, sizeof(data));
  // Copies no more than the union holds, and a shorter record leaves the remaining fields zero.
  if (p_data != NULL)
    memcpy(&data, p_data, length < sizeof(data) ? length : sizeof(data));
  APPL_TRACE_DEBUG("zivo_sv_bta_dg_evt_hdlr: e=%d(%s)", event, zivo_sv_dg_evt_name((UINT8)event));
  // Completes the enable request, which was left unanswered when it was posted. It changes no
  // connection, so it returns before the table is traced.
  if (event == BTA_DG_ENABLE_EVT) {
    zivo_sv_owner_confirm(&zivo_sv_dg_cb.owner, ZIVO_DG_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
    return;
  }
  switch (event) {
    case BTA_DG_LISTEN_EVT:
      zivo_sv_dg_listen_evt(&data.listen);
      break;
    case BTA_DG_OPENING_EVT:
      zivo_sv_dg_opening_evt(&data.opening);
      break;
    case BTA_DG_OPEN_EVT:
      zivo_sv_dg_open_evt(&data.open);
      break;
    case BTA_DG_CLOSE_EVT:
      zivo_sv_dg_close_evt(&data.close);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_dg_bta_hdlr: Unknown Event (0x%02x)...", event);
      break;
  }
  zivo_sv_dg_display("event");
}
