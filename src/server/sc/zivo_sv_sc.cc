/* The server SC module: one owning client offers this device's SIM card through the SIM
 * access server. Late replies and events go to the owner's connection as it was at enable. The
 * service reports no end of a disable: a new owner's session starts with its ENABLE event, and
 * what comes before it was the last session's. */
#include "server/sc/zivo_sv_sc.h"

#include <string.h>

#include "bta/sc/bta_sc_api.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"

tZIVO_SV_SC_CB zivo_sv_sc_cb;

/* The emulated card's own power state at enable: on. */
#define ZIVO_SC_CARD_ON 6
#define ZIVO_SC_CONNECTED_BIT 2

static const char *zivo_sv_sc_evt_str(tBTA_SC_EVT event) {
  switch (event) {
    case BTA_SC_ENABLE_EVT:
      return "BTA_SC_ENABLE_EVT";
    case BTA_SC_OPEN_EVT:
      return "BTA_SC_OPEN_EVT";
    case BTA_SC_CLOSE_EVT:
      return "BTA_SC_CLOSE_EVT";
    default:
      return "unknown SC event code";
  }
}

static UINT16 rd16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}
static void wr16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

void zivo_sv_sc_init(void) {
  memset(&zivo_sv_sc_cb, 0, sizeof(zivo_sv_sc_cb));
  zivo_sv_owner_init(&zivo_sv_sc_cb.owner);
}

/* Forgets what a session kept; the owner record carries on. */
static void zivo_sv_sc_clear_session(void) {
  tZIVO_SV_OWNER owner = zivo_sv_sc_cb.owner;
  memset(&zivo_sv_sc_cb, 0, sizeof(zivo_sv_sc_cb));
  zivo_sv_sc_cb.owner = owner;
}

static void zivo_sv_sc_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void zivo_sv_sc_event_status(tZIVO_CONN_ID conn, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_conn(conn, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), status);
}

/* Runs in the stack task: the event goes to the server task. */
static void zivo_sv_sc_cback(tBTA_SC_EVT event, tBTA_SC *p_data) {
  APPL_TRACE_EVENT("zivo_sv_sc_cback: e=%d(%s) -> %d b", event, zivo_sv_sc_evt_str(event),
                   (int)sizeof(tBTA_SC));
  zivo_sv_cback_forward(ZIVO_SV_MODULE_SC, event, p_data, p_data != NULL ? sizeof(tBTA_SC) : 0);
}

/* The answer to a request whose message the SIM access server may not have got: one that no
 * buffer carried was not made, so it takes no mark and the client may ask again. */
static tZIVO_STATUS zivo_sv_sc_posted(tBTA_STATUS posted) {
  if (posted == BTA_SUCCESS)
    return ZIVO_SUCCESS;
  APPL_TRACE_ERROR("zivo_sv_sc: the request could not be posted");
  return ZIVO_SC_NO_RESOURCES;
}

static void zivo_sv_sc_enable(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (zivo_sv_owner_taken(&zivo_sv_sc_cb.owner)) {
    zivo_sv_sc_reply(client, ZIVO_SC_MSGID_ENABLE_CMD, ZIVO_SC_ALREADY_OWNED);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_SC_MSGID_ENABLE_CMD, length, ZIVO_SC_ENABLE_LEN))
    return;
  zivo_sv_sc_clear_session();
  /* The name ends within its field. */
  char name[ZIVO_SC_SERVICE_NAME_LEN + 1];
  memcpy(name, p + ZIVO_SC_EN_SERVICE_NAME, ZIVO_SC_SERVICE_NAME_LEN);
  name[ZIVO_SC_SERVICE_NAME_LEN] = 0;
  tZIVO_STATUS status = zivo_sv_sc_posted(BTA_ScEnable(
      p[ZIVO_SC_EN_SEC_MASK], name, p[ZIVO_SC_EN_READER_ID], rd16(p + ZIVO_SC_EN_READER_FLAGS),
      rd16(p + ZIVO_SC_EN_MSG_SIZE_MIN), rd16(p + ZIVO_SC_EN_MSG_SIZE_MAX), zivo_sv_sc_cback));
  if (status == ZIVO_SUCCESS) {
    zivo_sv_sc_cb.enabled = TRUE;
    zivo_sv_sc_cb.card_status = ZIVO_SC_CARD_ON;
    zivo_sv_owner_take(&zivo_sv_sc_cb.owner, client, TRUE);
  }
  zivo_sv_sc_reply(client, ZIVO_SC_MSGID_ENABLE_CMD, status);
}

static void zivo_sv_sc_disable(tZIVO_CLIENT_NB client) {
  /* A disable that could not be posted leaves the session as it was. */
  tZIVO_STATUS status = zivo_sv_sc_posted(BTA_ScDisable());
  if (status != ZIVO_SUCCESS) {
    zivo_sv_sc_reply(client, ZIVO_SC_MSGID_DISABLE_CMD, status);
    return;
  }
  zivo_sv_sc_event_status(zivo_sv_owner_ended(&zivo_sv_sc_cb.owner), ZIVO_SC_MSGID_DISABLE_EVT,
                          ZIVO_SUCCESS);
  zivo_sv_sc_reply(client, ZIVO_SC_MSGID_DISABLE_CMD, ZIVO_SUCCESS);
  zivo_sv_sc_clear_session();
}

static void zivo_sv_sc_close(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (zivo_sv_sc_cb.req_pending) {
    APPL_TRACE_WARNING("zivo_sv_sc_check_set_pending_req return true");
    zivo_sv_sc_reply(client, ZIVO_SC_MSGID_CLOSE_CMD, ZIVO_SC_PENDING);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_SC_MSGID_CLOSE_CMD, length, ZIVO_SC_CLOSE_LEN))
    return;
  if (!(zivo_sv_sc_cb.state_bitfield & ZIVO_SC_CONNECTED_BIT)) {
    /* No SIM access client is connected: nothing would answer the close, which is refused. */
    APPL_TRACE_WARNING("zivo_sv_sc_close: no connection to close");
    zivo_sv_sc_reply(client, ZIVO_SC_MSGID_CLOSE_CMD, ZIVO_SC_OPEN_FAIL);
    return;
  }
  /* Only a close that was posted waits for its event. */
  tZIVO_STATUS status = zivo_sv_sc_posted(BTA_ScClose(p[0]));
  zivo_sv_sc_cb.req_pending = status == ZIVO_SUCCESS;
  zivo_sv_sc_reply(client, ZIVO_SC_MSGID_CLOSE_CMD, status);
}

static void zivo_sv_sc_set(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_SC_MSGID_SET_CMD, length, ZIVO_SC_SET_LEN))
    return;
  UINT8 type = p[0];
  tBTA_STATUS posted;
  if (type == ZIVO_SC_SET_CARD_STATUS) {
    posted = BTA_ScCardStatus(p[1]);
  } else if (type == ZIVO_SC_SET_READER_STATUS) {
    posted = BTA_ScReaderStatus(p[2]);
  } else {
    zivo_sv_sc_reply(client, ZIVO_SC_MSGID_SET_CMD, ZIVO_SC_NOT_OWNER);
    return;
  }
  if (posted != BTA_SUCCESS) {
    /* The status did not change: no event says it did. */
    zivo_sv_sc_reply(client, ZIVO_SC_MSGID_SET_CMD, zivo_sv_sc_posted(posted));
    return;
  }
  /* The record the client reads: type, a pad byte, then the status. */
  UINT8 evt[ZIVO_SC_SET_MSG_LEN] = {type, 0, 0, 0};
  wr16(evt + 2, ZIVO_SUCCESS);
  zivo_sv_send_control_data_to_conn(zivo_sv_client_conn_id(client),
                                    (tZIVO_MSG_ID)(ZIVO_SC_MSGID_SET_EVT | ZIVO_MSGID_EVENT), evt,
                                    sizeof(evt));
  zivo_sv_sc_reply(client, ZIVO_SC_MSGID_SET_CMD, ZIVO_SUCCESS);
}

void zivo_sv_sc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_sc_hdlr: msg=%d from %d", message_id, client_num);
  if (message_id == ZIVO_SC_MSGID_ENABLE_CMD) {
    zivo_sv_sc_enable(client_num, p_buffer, length);
    return;
  }
  if (message_id < ZIVO_SC_MSGID_ENABLE_CMD || message_id > ZIVO_SC_MSGID_SET_CMD) {
    APPL_TRACE_ERROR("zivo_sv_sc_hdlr: msg=%d unsupported", message_id);
    zivo_sv_sc_reply(client_num, message_id, ZIVO_MSG_ID_NOT_SUPPORTED);
    return;
  }
  /* Every other request is the owner's alone. */
  if (!zivo_sv_owner_is(&zivo_sv_sc_cb.owner, client_num)) {
    zivo_sv_sc_reply(client_num, message_id, ZIVO_SC_NOT_OWNER);
    return;
  }
  switch (message_id) {
    case ZIVO_SC_MSGID_DISABLE_CMD:
      zivo_sv_sc_disable(client_num);
      break;
    case ZIVO_SC_MSGID_CLOSE_CMD:
      zivo_sv_sc_close(client_num, p_buffer, length);
      break;
    default:
      zivo_sv_sc_set(client_num, p_buffer, length);
      break;
  }
}

void zivo_sv_sc_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_sc_client_disconnected: c=%d", client_num);
  if (!zivo_sv_owner_depart(&zivo_sv_sc_cb.owner, client_num, FALSE))
    return;
  zivo_sv_owner_post_end(&zivo_sv_sc_cb.owner, BTA_ScDisable, FALSE);
  zivo_sv_sc_clear_session();
}

void zivo_sv_bta_sc_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  tBTA_SC data;
  memset(&data, 0, sizeof(data));
  if (p_data != NULL)
    memcpy(&data, p_data, length < sizeof(data) ? length : sizeof(data));
  tZIVO_CONN_ID conn;
  if (event == BTA_SC_ENABLE_EVT) {
    if (zivo_sv_owner_enabled(&zivo_sv_sc_cb.owner, &conn))
      zivo_sv_sc_event_status(conn, ZIVO_SC_MSGID_ENABLE_EVT,
                              data.status == BTA_SC_SUCCESS ? ZIVO_SUCCESS : ZIVO_SC_OPEN_FAIL);
    return;
  }
  /* Before the session's enable is confirmed, what comes is the last session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_sc_cb.owner))
    return;
  conn = zivo_sv_owner_conn(&zivo_sv_sc_cb.owner);
  switch (event) {
    case BTA_SC_OPEN_EVT: {
      zivo_sv_sc_cb.req_pending = FALSE;
      UINT8 msg[ZIVO_SC_OPEN_MSG_LEN];
      memset(msg, 0, sizeof(msg));
      bdcpy(msg, data.open.bd_addr);
      bdcpy(zivo_sv_sc_cb.connected_bd_addr, data.open.bd_addr);
      static const BD_ADDR zero = {0, 0, 0, 0, 0, 0};
      if (bdcmp(data.open.bd_addr, zero) == 0) {
        APPL_TRACE_ERROR("IsEmptyBDA - Returned TRUE");
        APPL_TRACE_DEBUG("ZIVO_SC_OPEN_EVT - Connection Open Failed. Event service:%d",
                         zivo_sv_sc_cb.service);
        zivo_sv_sc_cb.state_bitfield = 0;
        wr16(msg + 6, ZIVO_SC_OPEN_FAIL);
      } else {
        APPL_TRACE_DEBUG("ZIVO_SC_OPEN_EVT - Connection Open Success, Event service = %d",
                         zivo_sv_sc_cb.service);
        zivo_sv_sc_cb.state_bitfield = ZIVO_SC_CONNECTED_BIT;
        wr16(msg + 6, ZIVO_SUCCESS);
      }
      zivo_sv_send_control_data_to_conn(
          conn, (tZIVO_MSG_ID)(ZIVO_SC_MSGID_OPEN_EVT | ZIVO_MSGID_EVENT), msg, sizeof(msg));
      break;
    }
    case BTA_SC_CLOSE_EVT:
      zivo_sv_sc_cb.req_pending = FALSE;
      memset(zivo_sv_sc_cb.connected_bd_addr, 0, BD_ADDR_LEN);
      zivo_sv_sc_cb.state_bitfield = 0;
      APPL_TRACE_DEBUG("ZIVO_SC_CLOSE_EVT - Connection is closed. client number: %d",
                       zivo_sv_sc_cb.owner.client_num);
      zivo_sv_sc_event_status(conn, ZIVO_SC_MSGID_CLOSE_EVT, ZIVO_SUCCESS);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_bta_sc_evt_hdlr: e=%d unsupported", event);
      break;
  }
}
