/* The server's LE module: GATT server applications (requests 1725-1734) and what the GATT
 * server module reports to them (the registration reply and events 1748-1760). */
#include <string.h>

#include "bta/gatt/bta_gatts_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/ble/zivo_sv_ble_int.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"

/* Records of the peer's requests as the client receives them. */
#define SE_READ_MSG_LEN 24
// Bytes 0 to 13 are the common head, then handle at 14, offset at 16, length at 18, 600 value
// bytes at 20 to 619, need_rsp at 620, is_prep at 621 and a status at 622, which makes 624.
#define SE_WRITE_MSG_LEN 624
#define SE_EXEC_WRITE_MSG_LEN 16
#define SE_WRITE_VALUE 20
// The id fills bytes 8 to 11 and the connection id bytes 12 and 13; each event's own fields start
// at 14.
#define SE_REQ_TRANS_ID 8
#define SE_REQ_CONN_ID 12

/* Request records: 1727 open, 1731 indication, 1732 response. */
#define SE_OPEN_REC_LEN 8
#define SE_IND_VALUE 6
// The flag follows the full value field, 6 + 600 = 606, however short the indication is.
#define SE_IND_NEED_CONFIRM 606
#define SE_RSP_VALUE 13

/* The 32-bit transaction id of the request each link waits to have answered, by the link's
 * index in the connection id's high byte. The client's response record has room for 16 bits
 * only; the GATT server numbers a link's requests with a wider counter. Written by the stack
 * task, read by the server task. */
static std::atomic<UINT32> zivo_sv_ble_se_pending[GATT_MAX_PHY_CHANNEL];

// Widens the client's 16-bit id to the one the GATT server gave. With 0x00012345 pending, an
// answer to 0x2345 yields 0x00012345. An answer to 0x2344 matches nothing and goes on as 0x2344.
UINT32 zivo_sv_ble_se_trans_id(UINT16 conn_id, UINT16 trans_id) {
  UINT8 idx = GATT_GET_TCB_IDX(conn_id);
  if (idx < GATT_MAX_PHY_CHANNEL) {
    UINT32 pending = zivo_sv_ble_se_pending[idx];
    if ((pending & 0xFFFF) == trans_id)
      return pending;
  }
  return trans_id;
}

// Each link has one slot, so a newer request replaces the older one. Callers note the id before
// they forward the event; otherwise the client's answer could reach the server task ahead of it.
static void zivo_sv_ble_se_note_pending(UINT16 conn_id, UINT32 trans_id) {
  UINT8 idx = GATT_GET_TCB_IDX(conn_id);
  if (idx < GATT_MAX_PHY_CHANNEL)
    zivo_sv_ble_se_pending[idx] = trans_id;
}

/* ---- Requests (server task) ---- */

static void zivo_sv_ble_se_open_exec_cback(void *p_param) {
  // The buffer starts with the connection id that zivo_sv_ble_exec put there; the client's record
  // lies behind it.
  UINT8 *p = zivo_sv_ble_exec_rec(p_param);
  tBTA_GATTS_IF server_if = p[0];
  tZIVO_STATUS status = ZIVO_BAD_PARAM;
  // The registration is looked up here in the stack task, when the open is about to be made, since
  // it may have gone after the client asked. The client then hears ZIVO_BAD_PARAM.
  if (bta_gatts_find_app_rcb_by_app_if(server_if) != NULL) {
    BD_ADDR bd_addr;
    memcpy(bd_addr, p + 1, BD_ADDR_LEN);
    // The record is server_if at 0, the address at 1 to 6 and the direct-connection flag at 7.
    // Success means that the request was taken; the connection itself is reported by an event.
    status = BTA_GATTS_Open(server_if, bd_addr, p[7], GATT_TRANSPORT_LE) ? ZIVO_SUCCESS
                                                                         : ZIVO_BLE_NO_RESOURCES;
  } else {
    APPL_TRACE_ERROR("zivo_sv_ble_se_open_exec_cback: server_if %d not registered", server_if);
  }
  // The connection id must be read before the buffer that holds it is freed. This callback owns
  // that buffer, and p is dead after the free as well.
  tZIVO_CONN_ID conn_id = zivo_sv_ble_exec_conn(p_param);
  GKI_freebuf(p_param);
  zivo_sv_ble_status_to(conn_id, ZIVO_BLE_SE_MSGID_OPEN_CMD, status);
}

// Reads a 16-bit length at 0 and the value at 4. The whole 16-byte field is copied whatever the
// length says, so the record must hold 20 bytes from p.
static void zivo_sv_ble_get_uuid(tBT_UUID *p_uuid, const UINT8 *p) {
  memset(p_uuid, 0, sizeof(*p_uuid));
  p_uuid->len = zivo_sv_ble_get16(p);
  memcpy(&p_uuid->uu, p + 4, MAX_UUID_SIZE);
}

/* The response value: handle, offset, length, authentication and the value bytes of the record;
 * its connection id stays 0. A length beyond the value field is refused. */
static void zivo_sv_ble_se_sendrsp_hdlr(tZIVO_CLIENT_NB client, UINT8 *p) {
  UINT16 conn_id = zivo_sv_ble_get16(p);
  UINT16 len = zivo_sv_ble_get16(p + 10);
  // A length of exactly GATT_MAX_ATTR_LEN still passes. The check comes before the copy into rsp,
  // so that the stack is not told of more bytes than the value field has.
  if (len > GATT_MAX_ATTR_LEN) {
    APPL_TRACE_ERROR("zivo_sv_ble_se_sendrsp_hdlr: len %d refused", len);
    zivo_sv_ble_status_reply(client, ZIVO_BLE_SE_MSGID_SENDRSP_CMD, ZIVO_BAD_PARAM);
    return;
  }
  tBTA_GATTS_RSP rsp;
  memset(&rsp, 0, sizeof(rsp));
  rsp.attr_value.handle = zivo_sv_ble_get16(p + 6);
  rsp.attr_value.offset = zivo_sv_ble_get16(p + 8);
  rsp.attr_value.len = len;
  rsp.attr_value.auth_req = p[12];
  // The full field is copied, not just len bytes, so the record must reach 13 + 600 = 613 bytes.
  memcpy(rsp.attr_value.value, p + SE_RSP_VALUE, GATT_MAX_ATTR_LEN);
  // The client could return 16 bits of the id only; the stack needs the id it issued to pair the
  // answer with the waiting request.
  UINT32 trans_id = zivo_sv_ble_se_trans_id(conn_id, zivo_sv_ble_get16(p + 2));
  zivo_sv_ble_status_reply(
      client, ZIVO_BLE_SE_MSGID_SENDRSP_CMD,
      BTA_GATTS_SendRsp(conn_id, trans_id, p[4], &rsp) ? ZIVO_SUCCESS : ZIVO_BLE_NO_RESOURCES);
}

// Requests take one of three ways: registration is answered by its event, open and response send
// their own answers, and the others set posted and share the reply at the end. A case that answers
// by itself must return, not break, or the client gets two replies.
void zivo_sv_ble_se_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer) {
  UINT8 *p = p_buffer;
  tBT_UUID uuid;
  /* Whether the request reached the GATT server module: one that no buffer carried is never
   * answered by an event, so the client hears 1602 at once. */
  BOOLEAN posted;
  /* A close, indication or response names a connection: only one of the module's own
   * registrations' is served, as on the client side. */
  if ((message_id == ZIVO_BLE_SE_MSGID_CLOSE_CMD || message_id == ZIVO_BLE_SE_MSGID_SENDIND_CMD ||
       message_id == ZIVO_BLE_SE_MSGID_SENDRSP_CMD) &&
      !zivo_sv_ble_own_conn(zivo_sv_ble_get16(p))) {
    // The request is refused before any field but the connection id is read.
    zivo_sv_ble_status_reply(client_num, message_id, ZIVO_BAD_PARAM);
    return;
  }
  switch (message_id) {
    case ZIVO_BLE_SE_MSGID_REGISTER_CMD:
      /* Answered when the GATT server module reports the registration; one that no buffer
       * carried is never reported, so answered now. */
      zivo_sv_ble_get_uuid(&uuid, p);
      // The module's callback given here also marks the registration as its own:
      // zivo_sv_ble_own_gatt_if compares against it later.
      if (BTA_GATTS_AppRegister(&uuid, zivo_sv_ble_se_cback) != BTA_SUCCESS)
        zivo_sv_ble_reg_refused(client_num, message_id, ZIVO_BLE_NO_RESOURCES);
      return;
    case ZIVO_BLE_SE_MSGID_DEREGISTER_CMD:
      posted = BTA_GATTS_AppDeregister(p[0]);
      break;
    case ZIVO_BLE_SE_MSGID_OPEN_CMD:
      // The record is copied and handled in the stack task. zivo_sv_ble_exec answers the client
      // itself when it cannot post.
      zivo_sv_ble_exec(client_num, message_id, zivo_sv_ble_se_open_exec_cback, p, SE_OPEN_REC_LEN);
      return;
    case ZIVO_BLE_SE_MSGID_CLOSE_CMD:
      posted = BTA_GATTS_Close(zivo_sv_ble_get16(p));
      break;
    case ZIVO_BLE_SE_MSGID_CREATE_CMD:
      zivo_sv_ble_get_uuid(&uuid, p + 4);
      // The record holds server_if at 0, the UUID at 4 to 23, the instance at 24, the number of
      // handles at 26 and the primary flag at 28.
      posted = BTA_GATTS_CreateService(p[0], &uuid, p[24], zivo_sv_ble_get16(p + 26), p[28]);
      break;
    case ZIVO_BLE_SE_MSGID_ADDCHAR_CMD:
      zivo_sv_ble_get_uuid(&uuid, p + 4);
      // A non-zero first byte asks for a descriptor, zero for a characteristic. Both take
      // permissions at 24; a characteristic also has its properties at 26.
      if (p[0])
        posted =
            BTA_GATTS_AddCharDescriptor(zivo_sv_ble_get16(p + 2), zivo_sv_ble_get16(p + 24), &uuid);
      else
        posted = BTA_GATTS_AddCharacteristic(zivo_sv_ble_get16(p + 2), &uuid,
                                             zivo_sv_ble_get16(p + 24), p[26]);
      break;
    case ZIVO_BLE_SE_MSGID_SENDIND_CMD: {
      UINT16 data_len = zivo_sv_ble_get16(p + 4);
      // A longer value would run past its field into the confirmation flag at 606 and beyond the
      // record.
      if (data_len > GATT_MAX_ATTR_LEN) {
        APPL_TRACE_ERROR("zivo_sv_ble_se_hdlr: indication of %d bytes refused", data_len);
        zivo_sv_ble_status_reply(client_num, message_id, ZIVO_BAD_PARAM);
        return;
      }
      // A non-zero flag sends an indication, which the peer confirms; zero sends a notification.
      posted = BTA_GATTS_HandleValueIndication(zivo_sv_ble_get16(p), zivo_sv_ble_get16(p + 2),
                                               data_len, p + SE_IND_VALUE, p[SE_IND_NEED_CONFIRM]);
      break;
    }
    case ZIVO_BLE_SE_MSGID_SENDRSP_CMD:
      zivo_sv_ble_se_sendrsp_hdlr(client_num, p);
      return;
    case ZIVO_BLE_SE_MSGID_START_CMD:
      posted = BTA_GATTS_StartService(zivo_sv_ble_get16(p), p[2]);
      break;
    case ZIVO_BLE_SE_MSGID_STOP_CMD:
      posted = BTA_GATTS_StopService(zivo_sv_ble_get16(p));
      break;
    default:
      // An unknown request gets no reply, and posted is not set on this path.
      return;
  }
  // Success says that the request was posted, not that it worked: a create answered with success
  // here can still carry a failure in the status of its CREATE event.
  zivo_sv_ble_status_reply(client_num, message_id, posted ? ZIVO_SUCCESS : ZIVO_BLE_NO_RESOURCES);
}

/* ---- Events (stack task): copy what the server task will read, then forward ---- */

static void zivo_sv_ble_se_req_head(UINT8 *msg, const tBTA_GATTS_REQ *p_req) {
  // Fills bytes 0 to 13 of a request message. Bytes 6 and 7 stay as the caller zeroed them.
  memcpy(msg, p_req->remote_bda, BD_ADDR_LEN);
  UINT32 t = p_req->trans_id;
  // The id goes out low byte first: 0x00012345 becomes 45 23 01 00. The client sees all 32 bits
  // here although its answer returns 16.
  msg[SE_REQ_TRANS_ID] = (UINT8)t;
  msg[SE_REQ_TRANS_ID + 1] = (UINT8)(t >> 8);
  msg[SE_REQ_TRANS_ID + 2] = (UINT8)(t >> 16);
  msg[SE_REQ_TRANS_ID + 3] = (UINT8)(t >> 24);
  zivo_sv_ble_put16(msg + SE_REQ_CONN_ID, p_req->conn_id);
}

// Runs in the stack task. Read, write and execute events point to data outside the event
// structure, so they are flattened into a message of their own; the other events are forwarded as
// the structure itself.
void zivo_sv_ble_se_cback(tBTA_GATTS_EVT event, tBTA_GATTS *p_data) {
  APPL_TRACE_DEBUG("zivo_sv_ble_se_cback: e=%d", event);
  if (p_data == NULL)
    return;
  // This view of the union is valid for the request events only; the default case does not read
  // through it.
  const tBTA_GATTS_REQ *p_req = &p_data->req_data;
  switch (event) {
    case BTA_GATTS_READ_EVT: {
      if (p_req->p_data == NULL)
        return;
      const tGATT_READ_REQ *r = &p_req->p_data->read_req;
      UINT8 msg[SE_READ_MSG_LEN];
      // Zeroing first keeps leftover stack bytes out of the padding that the client receives.
      memset(msg, 0, sizeof(msg));
      zivo_sv_ble_se_req_head(msg, p_req);
      zivo_sv_ble_put16(msg + 14, r->handle);
      zivo_sv_ble_put16(msg + 16, r->offset);
      msg[18] = r->is_long;
      zivo_sv_ble_se_note_pending(p_req->conn_id, p_req->trans_id);
      zivo_sv_ble_forward(ZIVO_SV_MODULE_BLE_SE, event, msg, sizeof(msg));
      return;
    }
    case BTA_GATTS_WRITE_EVT: {
      if (p_req->p_data == NULL)
        return;
      const tGATT_WRITE_REQ *w = &p_req->p_data->write_req;
      UINT8 msg[SE_WRITE_MSG_LEN];
      memset(msg, 0, sizeof(msg));
      zivo_sv_ble_se_req_head(msg, p_req);
      zivo_sv_ble_put16(msg + 14, w->handle);
      zivo_sv_ble_put16(msg + 16, w->offset);
      zivo_sv_ble_put16(msg + 18, w->len);
      // An overlong value is not copied: its field stays zero, the length at 18 keeps what was
      // reported, and the status at 622 tells the client why.
      if (w->len <= GATT_MAX_ATTR_LEN)
        memcpy(msg + SE_WRITE_VALUE, w->value, w->len);
      else
        zivo_sv_ble_put16(msg + 622, ZIVO_BLE_VALUE_TOO_LONG);
      msg[620] = w->need_rsp;
      msg[621] = w->is_prep;
      /* A write command is not answered: the request waiting for an answer stays. */
      if (w->need_rsp)
        zivo_sv_ble_se_note_pending(p_req->conn_id, p_req->trans_id);
      zivo_sv_ble_forward(ZIVO_SV_MODULE_BLE_SE, event, msg, sizeof(msg));
      return;
    }
    case BTA_GATTS_EXEC_WRITE_EVT: {
      if (p_req->p_data == NULL)
        return;
      UINT8 msg[SE_EXEC_WRITE_MSG_LEN];
      memset(msg, 0, sizeof(msg));
      zivo_sv_ble_se_req_head(msg, p_req);
      msg[14] = p_req->p_data->exec_write;
      // An execute write awaits an answer like a read does, so its id is noted unconditionally.
      zivo_sv_ble_se_note_pending(p_req->conn_id, p_req->trans_id);
      zivo_sv_ble_forward(ZIVO_SV_MODULE_BLE_SE, event, msg, sizeof(msg));
      return;
    }
    case BTA_GATTS_MTU_EVT: {
      /* The MTU takes the place of the data pointer, which must not reach the server task. */
      tBTA_GATTS copy;
      memset(&copy, 0, sizeof(copy));
      copy.req_data.conn_id = p_req->conn_id;
      // With no data the client is told an MTU of 0.
      UINT16 mtu = p_req->p_data != NULL ? p_req->p_data->mtu : 0;
      // The server task takes the value out with the same memcpy from the same field, so both ends
      // must change together.
      memcpy(&copy.req_data.p_data, &mtu, sizeof(mtu));
      zivo_sv_ble_forward(ZIVO_SV_MODULE_BLE_SE, event, &copy, sizeof(copy));
      return;
    }
    default:
      // The structure is copied by value, and the server task drops an event shorter than it.
      zivo_sv_ble_forward(ZIVO_SV_MODULE_BLE_SE, event, p_data, sizeof(*p_data));
      return;
  }
}

// The result is traced and goes no further: no event is sent to the client.
void zivo_sv_ble_se_encrypt_cback(BD_ADDR bd_addr, UINT8 transport, UINT8 result) {
  APPL_TRACE_DEBUG(
      "zivo_sv_ble_se_encrypt_cback: transport=%d result=%d %02x:%02x:%02x:%02x:%02x:%02x",
      transport, result, bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
}

/* ---- Events (server task): build the client's message ---- */

/* {server_if, remote_bda, conn_id, reason}: 1753 and 1754. */
static void zivo_sv_ble_se_conn_evt(tZIVO_CONN_ID owner, tZIVO_MSG_ID id,
                                    const tBTA_GATTS_CONN *c) {
  UINT8 msg[12];
  // Byte 7 pads the address so that conn_id lies at an even offset; it is sent as zero.
  memset(msg, 0, sizeof(msg));
  msg[0] = c->server_if;
  memcpy(msg + 1, c->remote_bda, BD_ADDR_LEN);
  zivo_sv_ble_put16(msg + 8, c->conn_id);
  zivo_sv_ble_put16(msg + 10, c->reason);
  zivo_sv_ble_send_evt(owner, id, msg, sizeof(msg));
}

/* {a byte, a UINT16, a UINT16} laid out as 1749 and 1757. */
static void zivo_sv_ble_se_srvc_evt(tZIVO_CONN_ID owner, tZIVO_MSG_ID id, UINT8 server_if,
                                    UINT16 service_id, UINT16 status) {
  UINT8 msg[6];
  memset(msg, 0, sizeof(msg));
  msg[0] = server_if;
  zivo_sv_ble_put16(msg + 2, service_id);
  zivo_sv_ble_put16(msg + 4, status);
  zivo_sv_ble_send_evt(owner, id, msg, sizeof(msg));
}

// Runs in the server task. Read, write and execute messages were laid out for the client by the
// stack task and pass nearly as they are; the rest are rebuilt field by field from the structure.
void zivo_sv_bta_ble_se_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_ble_se_evt_hdlr: e=%d", event);
  tZIVO_CONN_ID owner;
  // Removes the owner's connection id from the front, so p_data and length describe the event
  // alone from here on.
  if (!zivo_sv_ble_unstamp(&p_data, &length, &owner))
    return;
  UINT8 *p = (UINT8 *)p_data;
  switch (event) {
    case BTA_GATTS_READ_EVT:
      if (length >= SE_READ_MSG_LEN)
        zivo_sv_ble_send_evt(owner, ZIVO_BLE_SE_MSGID_READ_EVT, p, SE_READ_MSG_LEN);
      return;
    case BTA_GATTS_WRITE_EVT:
      if (length >= SE_WRITE_MSG_LEN) {
        /* The length is checked again here: no value beyond the field reaches the client. */
        if (zivo_sv_ble_get16(p + 18) > GATT_MAX_ATTR_LEN) {
          // The value is cleared but the length at 18 is left, so the client can see how long the
          // refused value was.
          memset(p + SE_WRITE_VALUE, 0, GATT_MAX_ATTR_LEN);
          zivo_sv_ble_put16(p + 622, ZIVO_BLE_VALUE_TOO_LONG);
        } else {
          // The status is written on both branches, so the client's copy follows from this check
          // and not from what was forwarded.
          zivo_sv_ble_put16(p + 622, ZIVO_SUCCESS);
        }
        zivo_sv_ble_send_evt(owner, ZIVO_BLE_SE_MSGID_WRITE_EVT, p, SE_WRITE_MSG_LEN);
      }
      return;
    case BTA_GATTS_EXEC_WRITE_EVT:
      if (length >= SE_EXEC_WRITE_MSG_LEN)
        zivo_sv_ble_send_evt(owner, ZIVO_BLE_SE_MSGID_EXEC_WRITE_EVT, p, SE_EXEC_WRITE_MSG_LEN);
      return;
    default:
      break;
  }
  if (length < sizeof(tBTA_GATTS))
    return;
  tBTA_GATTS d;
  // The event lies behind the connection id and need not be aligned for the structure, hence the
  // copy before its fields are read.
  memcpy(&d, p_data, sizeof(d));
  // Ten bytes fit the longest message built here, the added characteristic or descriptor.
  UINT8 msg[10];
  memset(msg, 0, sizeof(msg));
  switch (event) {
    case BTA_GATTS_REG_EVT:
      // Registration is answered as the reply to the request, not as an event. Its layout, status
      // then server_if, must match what zivo_sv_ble_reg_refused sends.
      zivo_sv_ble_put16(msg, d.reg_oper.status);
      msg[2] = d.reg_oper.server_if;
      zivo_sv_send_control_data_to_conn(
          owner, (tZIVO_MSG_ID)(ZIVO_BLE_SE_MSGID_REGISTER_CMD | ZIVO_MSGID_REPLY), msg, 4);
      break;
    case BTA_GATTS_MTU_EVT: {
      UINT16 mtu;
      memcpy(&mtu, &d.req_data.p_data, sizeof(mtu));
      zivo_sv_ble_put16(msg, d.req_data.conn_id);
      zivo_sv_ble_put16(msg + 2, mtu);
      zivo_sv_ble_send_evt(owner, ZIVO_BLE_SE_MSGID_MTU_EVT, msg, 4);
      break;
    }
    case BTA_GATTS_CONF_EVT:
      zivo_sv_ble_put16(msg, d.confirm.conn_id);
      zivo_sv_ble_put16(msg + 2, d.confirm.status);
      zivo_sv_ble_put16(msg + 4, d.confirm.handle);
      zivo_sv_ble_send_evt(owner, ZIVO_BLE_SE_MSGID_CONFIRM_EVT, msg, 6);
      break;
    case BTA_GATTS_DEREG_EVT:
      zivo_sv_ble_put16(msg, d.reg_oper.status);
      msg[2] = d.reg_oper.server_if;
      zivo_sv_ble_send_evt(owner, ZIVO_BLE_SE_MSGID_DEREGISTER_EVT, msg, 4);
      break;
    case BTA_GATTS_CREATE_EVT:
      zivo_sv_ble_se_srvc_evt(owner, ZIVO_BLE_SE_MSGID_CREATE_EVT, d.create.server_if,
                              d.create.service_id, d.create.status);
      break;
    case BTA_GATTS_ADD_CHAR_EVT:
    case BTA_GATTS_ADD_CHAR_DESCR_EVT:
      msg[0] = d.add_result.server_if;
      zivo_sv_ble_put16(msg + 2, d.add_result.service_id);
      zivo_sv_ble_put16(msg + 4, d.add_result.attr_id);
      zivo_sv_ble_put16(msg + 6, d.add_result.status);
      // Both kinds of attribute share one client event; this byte is 1 for a descriptor and 0 for
      // a characteristic.
      msg[8] = event == BTA_GATTS_ADD_CHAR_DESCR_EVT;
      zivo_sv_ble_send_evt(owner, ZIVO_BLE_SE_MSGID_ADDCHAR_EVT, msg, 10);
      break;
    case BTA_GATTS_START_EVT:
      zivo_sv_ble_se_srvc_evt(owner, ZIVO_BLE_SE_MSGID_START_EVT, d.srvc_oper.server_if,
                              d.srvc_oper.service_id, d.srvc_oper.status);
      break;
    case BTA_GATTS_STOP_EVT:
      // Stop puts the status first and service_id last, unlike create and start, so it cannot use
      // zivo_sv_ble_se_srvc_evt.
      zivo_sv_ble_put16(msg, d.srvc_oper.status);
      msg[2] = d.srvc_oper.server_if;
      zivo_sv_ble_put16(msg + 4, d.srvc_oper.service_id);
      zivo_sv_ble_send_evt(owner, ZIVO_BLE_SE_MSGID_STOP_EVT, msg, 6);
      break;
    case BTA_GATTS_CONNECT_EVT:
      zivo_sv_ble_se_conn_evt(owner, ZIVO_BLE_SE_MSGID_OPEN_EVT, &d.conn);
      break;
    case BTA_GATTS_DISCONNECT_EVT:
      zivo_sv_ble_se_conn_evt(owner, ZIVO_BLE_SE_MSGID_CLOSE_EVT, &d.conn);
      break;
    case BTA_GATTS_CONGEST_EVT:
      zivo_sv_ble_put16(msg, d.congest.conn_id);
      msg[2] = d.congest.congested;
      zivo_sv_ble_send_evt(owner, ZIVO_BLE_SE_MSGID_CONGEST_EVT, msg, 4);
      break;
    default:
      APPL_TRACE_DEBUG("zivo_sv_bta_ble_se_evt_hdlr: event %d unsupported", event);
      break;
  }
}
