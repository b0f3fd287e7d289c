/* Server HID device module (module 8): one client makes the system a keyboard, mouse and
 * consumer-control device toward one host (requests 1800 to 1804, events 1805 to 1809). A
 * session runs from the enable to the service's DISABLE event (or to a failed enable's
 * answer): nobody takes the module, nor the HID channels, before the last one's. */
#include <stddef.h>
#include <string.h>

#include "bta/hd/bta_hd_api.h"
#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_task.h"

#define ZIVO_HD_MSGID_ENABLE_CMD 1800
#define ZIVO_HD_MSGID_DISABLE_CMD 1801
#define ZIVO_HD_MSGID_OPEN_CMD 1802
#define ZIVO_HD_MSGID_CLOSE_CMD 1803
#define ZIVO_HD_MSGID_SEND_CMD 1804
#define ZIVO_HD_MSGID_OPEN_EVT 1805
#define ZIVO_HD_MSGID_CLOSE_EVT 1806
#define ZIVO_HD_MSGID_DATA_EVT 1807
#define ZIVO_HD_MSGID_DATC_EVT 1808
#define ZIVO_HD_MSGID_UNPLUG_EVT 1809

#define ZIVO_HD_BAD_PARAM 200
#define ZIVO_HD_ALREADY_ENABLED 203
#define ZIVO_HD_BAD_CLIENT 205
#define ZIVO_HD_BT_NOT_ENABLED 208
#define ZIVO_HD_NOT_ENABLED 1701
#define ZIVO_HD_UNKNOWN_KEY_TYPE 1702
#define ZIVO_HD_REPORT_TOO_LONG 1704
#define ZIVO_HD_HID_HOST_ENABLED 1705 /* the HID host service holds the HID channels */
/* A request no buffer carried to the service: nothing of it was done. */
#define ZIVO_HD_NO_RESOURCES ZIVO_SEND_FAIL

#define ZIVO_HD_REGULAR_KEY 0
#define ZIVO_HD_SPECIAL_KEY 1
#define ZIVO_HD_MOUSE_DATA 2
#define ZIVO_HD_CUSTOMER_DATA 3

// With the pad byte that follows, 799 data bytes put len at offset 800 and status at 802, so the
// packed record is 804 bytes long.
#define ZIVO_HD_DATA_MAX 799

// The DATA and DATC record, built in the stack task and sent to the client as it stands: a change
// of layout changes the client's message too. The size is fixed whatever the report's length; an
// 8-byte report fills data[0] to data[7], leaves the rest zero and sets len to 8.
typedef struct {
  UINT8 data[ZIVO_HD_DATA_MAX];
  UINT8 pad;
  // The length the service reported, kept even when it is over the limit: a 900-byte report gives
  // len 900, status 1704 and no data.
  UINT16 len;
  UINT16 status;
} PACKED tZIVO_HD_DATA_MSG;
static_assert(sizeof(tZIVO_HD_DATA_MSG) == 804);

typedef struct {
  // Set only once the service confirms the enable. The owner is recorded earlier, when the enable
  // is posted, so an owner with hd_enable FALSE is still waiting for its answer.
  BOOLEAN hd_enable;
  tZIVO_SV_OWNER owner;
  tBTA_SEC sec_mask;
} tZIVO_SV_HD_CB;

static tZIVO_SV_HD_CB zivo_sv_hd_cb;

// Leaves the owner record alone: callers initialise or end it themselves, since it also governs
// who may take the module next.
static void zivo_sv_hd_reset(void) {
  zivo_sv_hd_cb.hd_enable = FALSE;
  zivo_sv_hd_cb.sec_mask = 0;
}

void zivo_sv_hd_init(void) {
  zivo_sv_hd_reset();
  zivo_sv_owner_init(&zivo_sv_hd_cb.owner);
}

static tZIVO_MSG_ID zivo_sv_hd_reply_id(tZIVO_MSG_ID id) {
  return (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY);
}

static void zivo_sv_hd_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS st) {
  zivo_sv_send_control_status_to_client(client, zivo_sv_hd_reply_id(id), st);
}

static BOOLEAN zivo_sv_hd_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_hd_cb.owner, client);
}

// Events go to the owner's connection and are dropped when there is none, as after the owner has
// left.
static void zivo_sv_hd_send_evt(tZIVO_MSG_ID id, void *p_data, UINT16 len) {
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_hd_cb.owner);
  if (conn != ZIVO_CONN_ID_NONE)
    zivo_sv_send_control_data_to_conn(conn, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p_data, len);
}

static void zivo_sv_hd_cback(tBTA_HD_EVT event, tBTA_HD *p_data);

/* The reply to a request handed to the service: success once it was posted. */
static tZIVO_STATUS zivo_sv_hd_posted(tBTA_STATUS posted) {
  return posted == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_HD_NO_RESOURCES;
}

/* Request 1804. */
static void zivo_sv_hd_send_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 len) {
  // Covers only the type byte; each case then checks the length of its own layout before it reads
  // further.
  if (!zivo_sv_check_req_length(client, ZIVO_HD_MSGID_SEND_CMD, len, 1))
    return;
  tZIVO_STATUS st = ZIVO_SUCCESS;
  switch (p[0]) {
    case ZIVO_HD_REGULAR_KEY:
      if (!zivo_sv_check_req_length(client, ZIVO_HD_MSGID_SEND_CMD, len, 4))
        return;
      st = zivo_sv_hd_posted(BTA_HdSendRegularKey(p[1], p[2], p[3] != 0));
      break;
    case ZIVO_HD_SPECIAL_KEY:
      // The key bytes take a fixed nine places, p[2] to p[10], however many p[1] counts, so the
      // flag is found at p[11].
      if (!zivo_sv_check_req_length(client, ZIVO_HD_MSGID_SEND_CMD, len, 12))
        return;
      if (p[1] > BTA_HD_KEY_SEQ_MAX)
        st = ZIVO_HD_BAD_PARAM;
      else
        st = zivo_sv_hd_posted(BTA_HdSendSpecialKey(p[1], p + 2, p[11] != 0));
      break;
    case ZIVO_HD_MOUSE_DATA:
      if (!zivo_sv_check_req_length(client, ZIVO_HD_MSGID_SEND_CMD, len, 7))
        return;
      // The casts keep the sign of the last three bytes: 0xFF is passed on as -1, not 255.
      st = zivo_sv_hd_posted(BTA_HdSendMouseReport(p[1] != 0, p[2] != 0, p[3] != 0, (INT8)p[4],
                                                   (INT8)p[5], (INT8)p[6]));
      break;
    case ZIVO_HD_CUSTOMER_DATA:
      if (!zivo_sv_check_req_length(client, ZIVO_HD_MSGID_SEND_CMD, len, 2))
        return;
      // The payload's size varies, so its count is held against both the service's limit and the
      // bytes received: a count of 5 needs a len of at least 7. The sum is computed as int and
      // cannot wrap.
      if (p[1] > BTA_HD_CUST_DATA_MAX || 2 + p[1] > len)
        st = ZIVO_HD_BAD_PARAM;
      else
        st = zivo_sv_hd_posted(BTA_HdSendCustomerReport(p[1], p + 2));
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_hd_send_data_hdlr: unknown key type %d", p[0]);
      st = ZIVO_HD_UNKNOWN_KEY_TYPE;
      break;
  }
  zivo_sv_hd_reply(client, ZIVO_HD_MSGID_SEND_CMD, st);
}

// The HID host module asks this before its own enable, as this module asks zivo_sv_hh_is_taken:
// the two must not hold the HID channels together. It goes by the owner record, not hd_enable, so
// an enable still unconfirmed counts as well.
BOOLEAN zivo_sv_hd_is_taken(void) {
  return zivo_sv_owner_taken(&zivo_sv_hd_cb.owner);
}

void zivo_sv_hd_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p, UINT16 len) {
  APPL_TRACE_DEBUG("zivo_sv_hd_hdlr: msg=%d", id);
  switch (id) {
    case ZIVO_HD_MSGID_ENABLE_CMD: {
      // One byte of security mask, then the address of the host.
      if (!zivo_sv_check_req_length(client, id, len, 1 + BD_ADDR_LEN))
        return;
      if (!zivo_sv_dm_is_bluetooth_enable()) {
        zivo_sv_hd_reply(client, id, ZIVO_HD_BT_NOT_ENABLED);
        return;
      }
      // The owner itself is refused too: a second enable gets 203 whether the first is confirmed
      // or still pending.
      if (zivo_sv_owner_taken(&zivo_sv_hd_cb.owner)) {
        zivo_sv_hd_reply(client, id, ZIVO_HD_ALREADY_ENABLED);
        return;
      }
      if (zivo_sv_hh_is_taken()) {
        APPL_TRACE_ERROR("zivo_sv_hd_hdlr: the HID host holds the HID channels");
        zivo_sv_hd_reply(client, id, ZIVO_HD_HID_HOST_ENABLED);
        return;
      }
      /* Answered when the service confirms it; an enable no buffer carried takes nothing. */
      BD_ADDR bd_addr;
      bdcpy(bd_addr, p + 1);
      if (BTA_HdEnable(bd_addr, p[0], NULL, zivo_sv_hd_cback, 0) != BTA_SUCCESS) {
        zivo_sv_hd_reply(client, id, ZIVO_HD_NO_RESOURCES);
        return;
      }
      // Taken only after the post succeeded. A refused enable would bring no event to end the
      // session, and the module would stay taken.
      zivo_sv_owner_take(&zivo_sv_hd_cb.owner, client, TRUE);
      zivo_sv_hd_cb.sec_mask = p[0];
      return;
    }
    case ZIVO_HD_MSGID_DISABLE_CMD:
      // The order of the tests picks the status: an owner whose enable is not yet confirmed gets
      // 1701, another client 205, and a repeated disable 203 while the first is under way.
      if (!zivo_sv_hd_cb.hd_enable)
        zivo_sv_hd_reply(client, id, ZIVO_HD_NOT_ENABLED);
      else if (!zivo_sv_hd_is_owner(client))
        zivo_sv_hd_reply(client, id, ZIVO_HD_BAD_CLIENT);
      else if (zivo_sv_owner_releasing(&zivo_sv_hd_cb.owner))
        zivo_sv_hd_reply(client, id, ZIVO_HD_ALREADY_ENABLED);
      else if (BTA_HdDisable() != BTA_SUCCESS)
        zivo_sv_hd_reply(client, id, ZIVO_HD_NO_RESOURCES); /* the session stays held */
      else
        /* Answered, and the session ended, by the service's DISABLE event. */
        zivo_sv_owner_release(&zivo_sv_hd_cb.owner, TRUE);
      return;
    case ZIVO_HD_MSGID_OPEN_CMD:
    case ZIVO_HD_MSGID_CLOSE_CMD:
    case ZIVO_HD_MSGID_SEND_CMD:
      if (!zivo_sv_hd_is_owner(client)) {
        zivo_sv_hd_reply(client, id, ZIVO_HD_BAD_CLIENT);
        return;
      }
      if (id == ZIVO_HD_MSGID_SEND_CMD) {
        zivo_sv_hd_send_hdlr(client, p, len);
        return;
      }
      if (id == ZIVO_HD_MSGID_OPEN_CMD) {
        if (!zivo_sv_check_req_length(client, id, len, 1))
          return;
        // Success here means only that the open was posted; the connection itself is reported by
        // the OPEN event. The host is not named again, as the enable gave its address.
        zivo_sv_hd_reply(client, id, zivo_sv_hd_posted(BTA_HdOpen(p[0])));
      } else {
        zivo_sv_hd_reply(client, id, zivo_sv_hd_posted(BTA_HdClose()));
      }
      return;
    default:
      APPL_TRACE_ERROR("zivo_sv_hd_hdlr: msg=%d unsupported", id);
      return;
  }
}

// Nothing is reset here: the state stays until the DISABLE event arrives, so another client cannot
// enable while the service is still shutting down.
void zivo_sv_hd_client_disconnected(tZIVO_CLIENT_NB client) {
  APPL_TRACE_DEBUG("zivo_sv_hd_client_disconnected: c=%d", client);
  if (!zivo_sv_owner_depart(&zivo_sv_hd_cb.owner, client, TRUE))
    return;
  zivo_sv_owner_post_end(&zivo_sv_hd_cb.owner, BTA_HdDisable, TRUE);
}

/* The service callback (stack task): the event is copied before the service goes on; a
 * received report's bytes live only during the call, so its record is built here. */
static void zivo_sv_hd_cback(tBTA_HD_EVT event, tBTA_HD *p_data) {
  // These two events are forwarded as a tZIVO_HD_DATA_MSG, all others as a tBTA_HD;
  // zivo_sv_bta_hd_evt_hdlr must read each by the same split.
  if (event == BTA_HD_DATA_EVT || event == BTA_HD_DATC_EVT) {
    tZIVO_HD_DATA_MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.len = p_data->report.len;
    // 799 bytes still fit, 800 do not. An empty report skips the copy and goes out with len 0 and
    // status 0.
    if (p_data->report.len >= ZIVO_HD_DATA_MAX + 1) {
      APPL_TRACE_ERROR("wrong report length:%d", p_data->report.len);
      msg.status = ZIVO_HD_REPORT_TOO_LONG;
    } else if (p_data->report.len) {
      memcpy(msg.data, p_data->report.p_data, p_data->report.len);
    }
    zivo_sv_cback_forward(ZIVO_SV_MODULE_HD, event, &msg, sizeof(msg));
    return;
  }
  zivo_sv_cback_forward(ZIVO_SV_MODULE_HD, event, p_data, sizeof(*p_data));
}

void zivo_sv_bta_hd_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  if (p_data == NULL)
    return;
  tBTA_HD *p = (tBTA_HD *)p_data;
  tZIVO_CONN_ID conn;
  // Handled ahead of the session test below, because this event is what opens the session.
  if (event == BTA_HD_ENABLE_EVT) {
    if (length < sizeof(tBTA_HD) || !zivo_sv_owner_enabled(&zivo_sv_hd_cb.owner, &conn))
      return;
    zivo_sv_send_control_status_to_conn(conn, zivo_sv_hd_reply_id(ZIVO_HD_MSGID_ENABLE_CMD),
                                        p->status);
    if (p->status == BTA_HD_SUCCESS) {
      zivo_sv_hd_cb.hd_enable = TRUE;
    } else {
      /* The service stays idle and will report no disable: the session ends here. */
      zivo_sv_owner_ended(&zivo_sv_hd_cb.owner);
      zivo_sv_hd_reset();
    }
    return;
  }
  /* What comes before the session's enable is confirmed is the last session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_hd_cb.owner))
    return;
  switch (event) {
    case BTA_HD_DISABLE_EVT:
      if (length < sizeof(tBTA_HD))
        return;
      /* The service is idle whatever the status: the session ends. */
      conn = zivo_sv_owner_ended(&zivo_sv_hd_cb.owner);
      // The connection was fetched by ending the owner record just above, so the reply can still
      // be addressed after the state is cleared.
      zivo_sv_hd_reset();
      zivo_sv_send_control_status_to_conn(conn, zivo_sv_hd_reply_id(ZIVO_HD_MSGID_DISABLE_CMD),
                                          p->status);
      break;
    case BTA_HD_OPEN_EVT:
    case BTA_HD_CLOSE_EVT: {
      if (length < sizeof(tBTA_HD))
        return;
      // Two zero bytes, then the six address bytes at offsets 2 to 7.
      UINT8 msg[8] = {0, 0};
      bdcpy(msg + 2, event == BTA_HD_OPEN_EVT ? p->open.bd_addr : p->close.bd_addr);
      zivo_sv_hd_send_evt(
          event == BTA_HD_OPEN_EVT ? ZIVO_HD_MSGID_OPEN_EVT : ZIVO_HD_MSGID_CLOSE_EVT, msg,
          sizeof(msg));
      break;
    }
    case BTA_HD_UNPLUG_EVT: {
      // No length test is needed, since nothing is read from the event's record.
      UINT8 msg[2] = {0, 0};
      zivo_sv_hd_send_evt(ZIVO_HD_MSGID_UNPLUG_EVT, msg, sizeof(msg));
      break;
    }
    case BTA_HD_DATA_EVT:
    case BTA_HD_DATC_EVT:
      // The record was completed in zivo_sv_hd_cback, so it is passed on unchanged, including one
      // that carries status 1704.
      if (length >= sizeof(tZIVO_HD_DATA_MSG))
        zivo_sv_hd_send_evt(
            event == BTA_HD_DATA_EVT ? ZIVO_HD_MSGID_DATA_EVT : ZIVO_HD_MSGID_DATC_EVT, p_data,
            sizeof(tZIVO_HD_DATA_MSG));
      break;
    default:
      APPL_TRACE_DEBUG("zivo_sv_bta_hd_evt_hdlr: e=%d", event);
      break;
  }
}
