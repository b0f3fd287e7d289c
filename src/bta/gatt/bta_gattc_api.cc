/* GATT client of the application layer: the public functions that post requests to the stack
 * task. A request that gets no buffer is dropped and the function returns FALSE (the
 * registration BTA_NO_RESOURCES): nothing was asked, so no event answers it, and a caller that
 * would wait for that event answers its own caller at once instead. */
#include <string.h>

#include "bta/gatt/bta_gattc_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "include/bt_trace.h"

// Packs the arguments of a client call into one message buffer and posts it, so that the work
// itself happens later in the stack task. Data the caller passed by pointer is copied into the
// message, and parts that may be absent are appended behind the fixed structure with a pointer
// field aimed at them, so one buffer carries the whole request. Opens, reads and writes go through
// shared helpers that build the message, and requests on a connection get their buffer from
// bta_gattc_conn_msg. TRUE therefore says that the request was posted, not that it succeeded.
const tBTA_SYS_REG bta_gattc_reg = {bta_gattc_hdl_event, BTA_GATTC_Disable};

/* A disable that no buffer carried leaves the module enabled and registered, so still the
 * system manager's to disable. */
void BTA_GATTC_Disable(void) {
  if (!bta_sys_is_register(BTA_ID_GATTC)) {
    APPL_TRACE_WARNING("GATTC Module not enabled/already disabled");
    return;
  }
  if (bta_sys_post_disable(BTA_ID_GATTC, BTA_GATTC_API_DISABLE_EVT) != BTA_SUCCESS)
    APPL_TRACE_ERROR("BTA_GATTC_Disable: no buffer, the module stays enabled");
}

/* A registration registers the module with the system manager (again, for every one after the
 * first), once its message is had: one that no buffer carried registers nothing. */
tBTA_STATUS BTA_GATTC_AppRegister(tBT_UUID *p_app_uuid, tBTA_GATTC_CBACK *p_client_cb) {
  tBTA_GATTC_API_REG *p_buf =
      (tBTA_GATTC_API_REG *)bta_sys_msg_alloc(BTA_GATTC_API_REG_EVT, 0, sizeof(tBTA_GATTC_API_REG));
  if (p_buf != NULL) {
    // Without a UUID the field is left as bta_sys_msg_alloc delivered it, and the registration is
    // posted all the same.
    if (p_app_uuid != NULL)
      p_buf->app_uuid = *p_app_uuid;
    p_buf->p_cback = p_client_cb;
  }
  return bta_sys_post_enable(BTA_ID_GATTC, &bta_gattc_reg, p_buf);
}

BOOLEAN BTA_GATTC_AppDeregister(tBTA_GATTC_IF client_if) {
  tBTA_GATTC_API_DEREG *p_buf = (tBTA_GATTC_API_DEREG *)bta_sys_msg_alloc(
      BTA_GATTC_API_DEREG_EVT, 0, sizeof(tBTA_GATTC_API_DEREG));
  if (p_buf != NULL)
    p_buf->client_if = client_if;
  return bta_sys_post_msg(p_buf);
}

// Builds the one message layout that open, cancel and refresh have in common; the event alone
// tells the receiver which of them is meant. Arguments that a request has no use for are passed as
// 0 or FALSE by the wrappers.
static BOOLEAN bta_gattc_post_open(UINT16 event, tBTA_GATTC_IF client_if, BD_ADDR remote_bda,
                                   BOOLEAN is_direct, UINT8 transport) {
  tBTA_GATTC_API_OPEN *p_buf =
      (tBTA_GATTC_API_OPEN *)bta_sys_msg_alloc(event, 0, sizeof(tBTA_GATTC_API_OPEN));
  if (p_buf != NULL) {
    p_buf->client_if = client_if;
    p_buf->is_direct = is_direct;
    p_buf->transport = transport;
    // The address bytes are copied because the caller's array may be gone by the time the message
    // is handled.
    if (remote_bda != NULL)
      bdcpy(p_buf->remote_bda, remote_bda);
  }
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTC_Open(tBTA_GATTC_IF client_if, BD_ADDR remote_bda, BOOLEAN is_direct,
                       UINT8 transport) {
  return bta_gattc_post_open(BTA_GATTC_API_OPEN_EVT, client_if, remote_bda, is_direct, transport);
}

BOOLEAN BTA_GATTC_CancelOpen(tBTA_GATTC_IF client_if, BD_ADDR remote_bda, BOOLEAN is_direct) {
  return bta_gattc_post_open(BTA_GATTC_API_CANCEL_OPEN_EVT, client_if, remote_bda, is_direct, 0);
}

// A refresh concerns a peer and not an application or a connection, so client_if goes out as 0;
// bta_gattc_process_api_refresh reads just the address.
BOOLEAN BTA_GATTC_Refresh(BD_ADDR remote_bda) {
  return bta_gattc_post_open(BTA_GATTC_API_REFRESH_EVT, 0, remote_bda, FALSE, 0);
}

// The connection id travels in the second argument of bta_sys_msg_alloc, where requests without a
// connection pass 0. len must cover the full message type that the caller casts the result to,
// plus anything it appends. The result may be NULL and has to be tested before a field is written.
static BT_HDR *bta_gattc_conn_msg(UINT16 event, UINT16 conn_id, UINT16 len) {
  return (BT_HDR *)bta_sys_msg_alloc(event, conn_id, len);
}

BOOLEAN BTA_GATTC_Close(UINT16 conn_id) {
  // A close needs nothing beyond the event and the connection id, so the bare header is the whole
  // message.
  return bta_sys_post_msg(bta_gattc_conn_msg(BTA_GATTC_API_CLOSE_EVT, conn_id, sizeof(BT_HDR)));
}

BOOLEAN BTA_GATTC_ConfigureMTU(UINT16 conn_id, UINT16 mtu) {
  tBTA_GATTC_API_CFG_MTU *p_buf = (tBTA_GATTC_API_CFG_MTU *)bta_gattc_conn_msg(
      BTA_GATTC_API_CFG_MTU_EVT, conn_id, sizeof(tBTA_GATTC_API_CFG_MTU));
  if (p_buf != NULL)
    p_buf->mtu = mtu;
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTC_ServiceSearchRequest(UINT16 conn_id, tBT_UUID *p_srvc_uuid) {
  // The optional filter is paid for in the same allocation: sizeof(tBTA_GATTC_API_SEARCH) alone
  // for a search of all services, plus one tBT_UUID when a filter is given. The size and the copy
  // below must test the same pointer, or the copy would run past the buffer.
  UINT16 len = (UINT16)(sizeof(tBTA_GATTC_API_SEARCH) + (p_srvc_uuid ? sizeof(tBT_UUID) : 0));
  tBTA_GATTC_API_SEARCH *p_buf =
      (tBTA_GATTC_API_SEARCH *)bta_gattc_conn_msg(BTA_GATTC_API_SEARCH_EVT, conn_id, len);
  if (p_buf != NULL && p_srvc_uuid != NULL) {
    // p_buf + 1 is the first byte behind the fixed structure, the place reserved by len above.
    p_buf->p_srvc_uuid = (tBT_UUID *)(p_buf + 1);
    *p_buf->p_srvc_uuid = *p_srvc_uuid;
  }
  return bta_sys_post_msg(p_buf);
}

// Posts a read of a characteristic, or of one of its descriptors when p_descr is given. p_char_id
// is dereferenced without a test, so the public wrappers reject NULL before they call.
static BOOLEAN bta_gattc_post_read(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id,
                                   tBTA_GATT_ID *p_descr, tBTA_GATT_AUTH_REQ auth_req) {
  UINT16 len = (UINT16)(sizeof(tBTA_GATTC_API_READ) + (p_descr ? sizeof(tBTA_GATT_ID) : 0));
  tBTA_GATTC_API_READ *p_buf =
      (tBTA_GATTC_API_READ *)bta_gattc_conn_msg(BTA_GATTC_API_READ_EVT, conn_id, len);
  if (p_buf != NULL) {
    p_buf->auth_req = auth_req;
    p_buf->srvc_id = p_char_id->srvc_id;
    p_buf->char_id = p_char_id->char_id;
    // A p_descr_type that points behind the structure is what marks the message as a descriptor
    // read.
    if (p_descr != NULL) {
      p_buf->p_descr_type = (tBTA_GATT_ID *)(p_buf + 1);
      *p_buf->p_descr_type = *p_descr;
    }
  }
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTC_ReadCharacteristic(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id,
                                     tBTA_GATT_AUTH_REQ auth_req) {
  return p_char_id != NULL && bta_gattc_post_read(conn_id, p_char_id, NULL, auth_req);
}

BOOLEAN BTA_GATTC_ReadCharDescr(UINT16 conn_id, tBTA_GATTC_CHAR_DESCR_ID *p_descr_id,
                                tBTA_GATT_AUTH_REQ auth_req) {
  return p_descr_id != NULL &&
         bta_gattc_post_read(conn_id, &p_descr_id->char_id, &p_descr_id->descr_id, auth_req);
}

BOOLEAN BTA_GATTC_ReadMultiple(UINT16 conn_id, tBTA_GATTC_MULTI *p_read_multi,
                               tBTA_GATT_AUTH_REQ auth_req) {
  if (p_read_multi == NULL)
    return FALSE;
  // A list longer than BTA_GATTC_MULTI_MAX is cut to its first entries, and the request is still
  // posted. The clamped n, not num_attr, has to be used for the size, the count and the copy, so
  // that the three agree.
  UINT8 n =
      p_read_multi->num_attr > BTA_GATTC_MULTI_MAX ? BTA_GATTC_MULTI_MAX : p_read_multi->num_attr;
  UINT16 len = (UINT16)(sizeof(tBTA_GATTC_API_READ_MULTI) + n * sizeof(tBTA_GATTC_ATTR_ID));
  tBTA_GATTC_API_READ_MULTI *p_buf =
      (tBTA_GATTC_API_READ_MULTI *)bta_gattc_conn_msg(BTA_GATTC_API_READ_MULTI_EVT, conn_id, len);
  if (p_buf != NULL) {
    p_buf->auth_req = auth_req;
    p_buf->num_attr = n;
    // An empty list is posted with num_attr 0 and p_id_list not set here.
    if (n > 0) {
      p_buf->p_id_list = (tBTA_GATTC_ATTR_ID *)(p_buf + 1);
      memcpy(p_buf->p_id_list, p_read_multi->id_list, n * sizeof(tBTA_GATTC_ATTR_ID));
    }
  }
  return bta_sys_post_msg(p_buf);
}

/* A value longer than an attribute can hold is not copied: the write reports it refused. */
static BOOLEAN bta_gattc_post_write(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id,
                                    tBTA_GATT_ID *p_descr, tBTA_GATTC_WRITE_TYPE write_type,
                                    UINT16 offset, UINT16 len, UINT8 *p_value,
                                    tBTA_GATT_AUTH_REQ auth_req) {
  // copy is what the message carries, len what the caller asked for. They differ for an oversized
  // value or a missing pointer: a NULL p_value with len 5 gives copy 0, and the message goes out
  // with len 5 and no p_value set here. Code that reads the value must go by the pointer, not by
  // len alone.
  UINT16 copy = (p_value != NULL && len <= GATT_MAX_ATTR_LEN) ? len : 0;
  UINT16 size =
      (UINT16)(sizeof(tBTA_GATTC_API_WRITE) + (p_descr ? sizeof(tBTA_GATT_ID) : 0) + copy);
  tBTA_GATTC_API_WRITE *p_buf =
      (tBTA_GATTC_API_WRITE *)bta_gattc_conn_msg(BTA_GATTC_API_WRITE_EVT, conn_id, size);
  if (p_buf != NULL) {
    p_buf->auth_req = auth_req;
    p_buf->srvc_id = p_char_id->srvc_id;
    p_buf->char_id = p_char_id->char_id;
    p_buf->write_type = write_type;
    p_buf->offset = offset;
    p_buf->len = len;
    // p walks the space behind the structure: first the descriptor identifier, if there is one,
    // then the value bytes. The order must match the terms summed in size. For a characteristic
    // write the value starts directly at p_buf + 1.
    UINT8 *p = (UINT8 *)(p_buf + 1);
    if (p_descr != NULL) {
      p_buf->p_descr_type = (tBTA_GATT_ID *)p;
      *p_buf->p_descr_type = *p_descr;
      p += sizeof(tBTA_GATT_ID);
    }
    if (copy != 0) {
      p_buf->p_value = p;
      memcpy(p, p_value, copy);
    }
  }
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTC_WriteCharValue(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id,
                                 tBTA_GATTC_WRITE_TYPE write_type, UINT16 len, UINT8 *p_value,
                                 tBTA_GATT_AUTH_REQ auth_req) {
  return p_char_id != NULL &&
         bta_gattc_post_write(conn_id, p_char_id, NULL, write_type, 0, len, p_value, auth_req);
}

BOOLEAN BTA_GATTC_WriteCharDescr(UINT16 conn_id, tBTA_GATTC_CHAR_DESCR_ID *p_char_descr_id,
                                 tBTA_GATTC_WRITE_TYPE write_type, tBTA_GATT_UNFMT *p_data,
                                 tBTA_GATT_AUTH_REQ auth_req) {
  if (p_char_descr_id == NULL)
    return FALSE;
  // Missing data or a missing value pointer becomes a write of length 0, which is still posted.
  UINT16 len = (p_data && p_data->p_value) ? p_data->len : 0;
  return bta_gattc_post_write(conn_id, &p_char_descr_id->char_id, &p_char_descr_id->descr_id,
                              write_type, 0, len, len ? p_data->p_value : NULL, auth_req);
}

// The write type is fixed to prepare, and this and the descriptor variant are the wrappers that
// pass an offset; the plain writes pass 0. The server queues prepared parts until
// BTA_GATTC_ExecuteWrite ends the queue.
BOOLEAN BTA_GATTC_PrepareWrite(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id, UINT16 offset,
                               UINT16 len, UINT8 *p_value, tBTA_GATT_AUTH_REQ auth_req) {
  return p_char_id != NULL &&
         bta_gattc_post_write(conn_id, p_char_id, NULL, BTA_GATTC_WRITE_PREPARE, offset, len,
                              p_value, auth_req);
}

BOOLEAN BTA_GATTC_PrepareWriteDescr(UINT16 conn_id, tBTA_GATTC_CHAR_DESCR_ID *p_char_descr_id,
                                    UINT16 offset, UINT16 len, UINT8 *p_value,
                                    tBTA_GATT_AUTH_REQ auth_req) {
  return p_char_descr_id != NULL &&
         bta_gattc_post_write(conn_id, &p_char_descr_id->char_id, &p_char_descr_id->descr_id,
                              BTA_GATTC_WRITE_PREPARE, offset, len, p_value, auth_req);
}

// Ends the queue of prepared writes on the connection: in GATT an execute request either commits
// the queued parts or cancels them, and is_execute carries that choice.
BOOLEAN BTA_GATTC_ExecuteWrite(UINT16 conn_id, BOOLEAN is_execute) {
  tBTA_GATTC_API_EXEC *p_buf = (tBTA_GATTC_API_EXEC *)bta_gattc_conn_msg(
      BTA_GATTC_API_EXEC_EVT, conn_id, sizeof(tBTA_GATTC_API_EXEC));
  if (p_buf != NULL)
    p_buf->is_execute = is_execute;
  return bta_sys_post_msg(p_buf);
}

// A GATT server may not send its next indication to this client until the previous one is
// confirmed, so a confirmation that returns FALSE still has to be sent.
BOOLEAN BTA_GATTC_SendIndConfirm(UINT16 conn_id, tBTA_GATTC_CHAR_ID *p_char_id) {
  if (p_char_id == NULL)
    return FALSE;
  tBTA_GATTC_API_CONFIRM *p_buf = (tBTA_GATTC_API_CONFIRM *)bta_gattc_conn_msg(
      BTA_GATTC_API_CONFIRM_EVT, conn_id, sizeof(tBTA_GATTC_API_CONFIRM));
  if (p_buf != NULL) {
    p_buf->srvc_id = p_char_id->srvc_id;
    p_buf->char_id = p_char_id->char_id;
  }
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTC_Listen(tBTA_GATTC_IF client_if, BOOLEAN start, BD_ADDR_PTR target_bda) {
  // Room for the address is added only when a target is given; the same test guards the copy
  // below.
  UINT16 len = (UINT16)(sizeof(tBTA_GATTC_API_LISTEN) + (target_bda ? BD_ADDR_LEN : 0));
  tBTA_GATTC_API_LISTEN *p_buf =
      (tBTA_GATTC_API_LISTEN *)bta_sys_msg_alloc(BTA_GATTC_API_LISTEN_EVT, 0, len);
  if (p_buf != NULL) {
    p_buf->client_if = client_if;
    p_buf->start = start;
    if (target_bda != NULL) {
      // remote_bda is a pointer in this message, unlike the array in the open message, so it must
      // be aimed at the appended bytes before the copy.
      p_buf->remote_bda = (UINT8 *)(p_buf + 1);
      memcpy(p_buf->remote_bda, target_bda, BD_ADDR_LEN);
    }
  }
  return bta_sys_post_msg(p_buf);
}
