/* GATT server of the application layer: the public functions that post requests to the stack
 * task. A request that gets no buffer is dropped and the function returns FALSE (the
 * registration BTA_NO_RESOURCES): nothing was asked, so no event answers it. */
#include <string.h>

#include "bta/sys/bta_sys_msg.h"
#include "bta/gatt/bta_gatts_int.h"
#include "include/bt_trace.h"

// Packs an application's arguments into messages and posts them, so the work itself is done later
// by the actions in the stack task. The table here gives the system manager the module's event
// handler and its disable function, and is handed over with each registration. Requests about a
// service or a connection carry its id in layer_specific, while those about an application carry
// server_if in the message body. A TRUE result means that the request was posted; its outcome
// arrives through the application's callback, except for a response, which has no event.
static const tBTA_SYS_REG bta_gatts_reg = {bta_gatts_hdl_event, BTA_GATTS_Disable};

/* A zero-filled message of `size` bytes with its event and layer_specific set, or NULL. */
static void *bta_gatts_msg(UINT16 size, UINT16 event, UINT16 layer_specific) {
  return bta_sys_msg_alloc(event, layer_specific, size);
}

/* A disable that no buffer carried leaves the module enabled and registered, so still the
 * system manager's to disable. */
void BTA_GATTS_Disable(void) {
  // The test is the system manager's record and not the control block's enabled flag, which
  // bta_gatts_enable sets later, when the registration message is handled.
  if (!bta_sys_is_register(BTA_ID_GATTS)) {
    APPL_TRACE_WARNING("GATTS Module not enabled/already disabled");
    return;
  }
  if (bta_sys_post_disable(BTA_ID_GATTS, BTA_GATTS_API_DISABLE_EVT) != BTA_SUCCESS)
    APPL_TRACE_ERROR("BTA_GATTS_Disable: no buffer, the module stays enabled");
}

/* A registration registers the module with the system manager (again, for every one after the
 * first), once its message is had: one that no buffer carried registers nothing. */
tBTA_STATUS BTA_GATTS_AppRegister(tBT_UUID *p_app_uuid, tBTA_GATTS_CBACK *p_cback) {
  tBTA_GATTS_API_REG *p_buf =
      (tBTA_GATTS_API_REG *)bta_gatts_msg(sizeof(tBTA_GATTS_API_REG), BTA_GATTS_API_REG_EVT, 0);
  if (p_buf != NULL) {
    // The message starts zero-filled, so a NULL UUID is sent as all zeros.
    if (p_app_uuid != NULL)
      p_buf->app_uuid = *p_app_uuid;
    p_buf->p_cback = p_cback;
  }
  // p_buf may be NULL here; bta_sys_post_enable is left to turn that into the failure status.
  return bta_sys_post_enable(BTA_ID_GATTS, &bta_gatts_reg, p_buf);
}

BOOLEAN BTA_GATTS_AppDeregister(tBTA_GATTS_IF server_if) {
  tBTA_GATTS_API_DEREG *p_buf = (tBTA_GATTS_API_DEREG *)bta_gatts_msg(sizeof(tBTA_GATTS_API_DEREG),
                                                                      BTA_GATTS_API_DEREG_EVT, 0);
  if (p_buf == NULL)
    return FALSE;
  p_buf->server_if = server_if;
  return bta_sys_post_msg(p_buf);
}

// The UUID is copied into the message, so the caller's variable need not outlive the call. The
// service id does not exist yet and comes with BTA_GATTS_CREATE_EVT; adding attributes or starting
// the service has to wait for it.
BOOLEAN BTA_GATTS_CreateService(tBTA_GATTS_IF server_if, tBT_UUID *p_service_uuid, UINT8 inst,
                                UINT16 num_handle, BOOLEAN is_primary) {
  tBTA_GATTS_API_CREATE_SRVC *p_buf = (tBTA_GATTS_API_CREATE_SRVC *)bta_gatts_msg(
      sizeof(tBTA_GATTS_API_CREATE_SRVC), BTA_GATTS_API_CREATE_SRVC_EVT, 0);
  if (p_buf == NULL)
    return FALSE;
  p_buf->server_if = server_if;
  if (p_service_uuid != NULL)
    p_buf->service_uuid = *p_service_uuid;
  p_buf->num_handle = num_handle;
  p_buf->inst = inst;
  p_buf->is_pri = is_primary;
  return bta_sys_post_msg(p_buf);
}

// service_id names the service that receives the include and goes in layer_specific; the service
// being included goes in the body.
BOOLEAN BTA_GATTS_AddIncludeService(UINT16 service_id, UINT16 included_service_id) {
  tBTA_GATTS_API_ADD_INCL_SRVC *p_buf = (tBTA_GATTS_API_ADD_INCL_SRVC *)bta_gatts_msg(
      sizeof(tBTA_GATTS_API_ADD_INCL_SRVC), BTA_GATTS_API_ADD_INCL_SRVC_EVT, service_id);
  if (p_buf == NULL)
    return FALSE;
  p_buf->included_service_id = included_service_id;
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTS_AddCharacteristic(UINT16 service_id, tBT_UUID *p_char_uuid, tGATT_PERM perm,
                                    tGATT_CHAR_PROP property) {
  tBTA_GATTS_API_ADD_CHAR *p_buf = (tBTA_GATTS_API_ADD_CHAR *)bta_gatts_msg(
      sizeof(tBTA_GATTS_API_ADD_CHAR), BTA_GATTS_API_ADD_CHAR_EVT, service_id);
  if (p_buf == NULL)
    return FALSE;
  if (p_char_uuid != NULL)
    p_buf->char_uuid = *p_char_uuid;
  p_buf->perm = perm;
  p_buf->property = property;
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTS_AddCharDescriptor(UINT16 service_id, tGATT_PERM perm, tBT_UUID *p_descr_uuid) {
  tBTA_GATTS_API_ADD_DESCR *p_buf = (tBTA_GATTS_API_ADD_DESCR *)bta_gatts_msg(
      sizeof(tBTA_GATTS_API_ADD_DESCR), BTA_GATTS_API_ADD_DESCR_EVT, service_id);
  if (p_buf == NULL)
    return FALSE;
  if (p_descr_uuid != NULL)
    p_buf->descr_uuid = *p_descr_uuid;
  p_buf->perm = perm;
  return bta_sys_post_msg(p_buf);
}

// For requests that need nothing beyond an id, so a bare header is enough. A failed allocation is
// passed on as NULL, and bta_sys_post_msg is relied on to return FALSE for it.
static BOOLEAN bta_gatts_post_hdr(UINT16 event, UINT16 layer_specific) {
  return bta_sys_post_msg(bta_gatts_msg(sizeof(BT_HDR), event, layer_specific));
}

BOOLEAN BTA_GATTS_DeleteService(UINT16 service_id) {
  return bta_gatts_post_hdr(BTA_GATTS_API_DEL_SRVC_EVT, service_id);
}

BOOLEAN BTA_GATTS_StartService(UINT16 service_id, tGATT_TRANSPORT sup_transport) {
  tBTA_GATTS_API_START *p_buf = (tBTA_GATTS_API_START *)bta_gatts_msg(
      sizeof(tBTA_GATTS_API_START), BTA_GATTS_API_START_SRVC_EVT, service_id);
  if (p_buf == NULL)
    return FALSE;
  p_buf->transport = sup_transport;
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTS_StopService(UINT16 service_id) {
  return bta_gatts_post_hdr(BTA_GATTS_API_STOP_SRVC_EVT, service_id);
}

/* A value longer than the message holds is cut to the 600 bytes an attribute can have. */
BOOLEAN BTA_GATTS_HandleValueIndication(UINT16 conn_id, UINT16 attr_id, UINT16 data_len,
                                        UINT8 *p_data, BOOLEAN need_confirm) {
  tBTA_GATTS_API_INDICATION *p_buf = (tBTA_GATTS_API_INDICATION *)bta_gatts_msg(
      sizeof(tBTA_GATTS_API_INDICATION), BTA_GATTS_API_INDICATION_EVT, conn_id);
  if (p_buf == NULL)
    return FALSE;
  p_buf->attr_id = attr_id;
  p_buf->need_confirm = need_confirm;
  // With no data or a zero length, len stays 0 from the zero fill and an empty value is sent.
  if (data_len > 0 && p_data != NULL) {
    if (data_len > GATT_MAX_ATTR_LEN) {
      APPL_TRACE_WARNING("BTA_GATTS_HandleValueIndication: len %d cut to %d", data_len,
                         GATT_MAX_ATTR_LEN);
      // Cut before both uses below, so the stored len and the number of bytes copied agree and the
      // copy stays inside value.
      data_len = GATT_MAX_ATTR_LEN;
    }
    p_buf->len = data_len;
    memcpy(p_buf->value, p_data, data_len);
  }
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTS_SendRsp(UINT16 conn_id, UINT32 trans_id, tBTA_GATT_STATUS status,
                          tBTA_GATTS_RSP *p_msg) {
  // One buffer holds the message with the response right behind it, so both are posted and
  // released together. Space for the response is reserved even if p_msg is NULL.
  UINT16 size = (UINT16)(sizeof(tBTA_GATTS_API_RSP) + sizeof(tBTA_GATTS_RSP));
  tBTA_GATTS_API_RSP *p_buf =
      (tBTA_GATTS_API_RSP *)bta_gatts_msg(size, BTA_GATTS_API_RSP_EVT, conn_id);
  if (p_buf == NULL)
    return FALSE;
  p_buf->trans_id = trans_id;
  p_buf->status = status;
  if (p_msg != NULL) {
    // p_buf + 1 is the first byte after the message structure: were that 24 bytes long, the
    // response would start at offset 24. The pointer must refer to this copy, since the caller's
    // response may be gone when bta_gatts_send_rsp runs.
    p_buf->p_rsp = (tBTA_GATTS_RSP *)(p_buf + 1);
    memcpy(p_buf->p_rsp, p_msg, sizeof(tBTA_GATTS_RSP));
  }
  return bta_sys_post_msg(p_buf);
}

// Builds both the open and the cancel message. bta_gatts_cancel_open reads the result as
// tBTA_GATTS_API_CANCEL_OPEN, so that type and tBTA_GATTS_API_OPEN must keep server_if, remote_bda
// and is_direct in the same places.
static BOOLEAN bta_gatts_post_open(UINT16 event, tBTA_GATTS_IF server_if, BD_ADDR remote_bda,
                                   BOOLEAN is_direct, UINT8 transport) {
  tBTA_GATTS_API_OPEN *p_buf =
      (tBTA_GATTS_API_OPEN *)bta_gatts_msg(sizeof(tBTA_GATTS_API_OPEN), event, 0);
  if (p_buf == NULL)
    return FALSE;
  p_buf->server_if = server_if;
  p_buf->is_direct = is_direct;
  p_buf->transport = transport;
  memcpy(p_buf->remote_bda, remote_bda, BD_ADDR_LEN);
  return bta_sys_post_msg(p_buf);
}

BOOLEAN BTA_GATTS_Open(tBTA_GATTS_IF server_if, BD_ADDR remote_bda, BOOLEAN is_direct,
                       UINT8 transport) {
  return bta_gatts_post_open(BTA_GATTS_API_OPEN_EVT, server_if, remote_bda, is_direct, transport);
}

BOOLEAN BTA_GATTS_CancelOpen(tBTA_GATTS_IF server_if, BD_ADDR remote_bda, BOOLEAN is_direct) {
  // The 0 fills the transport field, which bta_gatts_cancel_open does not read.
  return bta_gatts_post_open(BTA_GATTS_API_CANCEL_OPEN_EVT, server_if, remote_bda, is_direct, 0);
}

// Needs the conn_id delivered with BTA_GATTS_CONNECT_EVT. A connection still being set up is
// withdrawn with BTA_GATTS_CancelOpen instead.
BOOLEAN BTA_GATTS_Close(UINT16 conn_id) {
  return bta_gatts_post_hdr(BTA_GATTS_API_CLOSE_EVT, conn_id);
}

BOOLEAN BTA_GATTS_Listen(tBTA_GATTS_IF server_if, BOOLEAN start, BD_ADDR_PTR target_bda) {
  // Room for the address is added behind the structure, because remote_bda in the message is a
  // pointer and not an array.
  tBTA_GATTS_API_LISTEN *p_buf = (tBTA_GATTS_API_LISTEN *)bta_gatts_msg(
      (UINT16)(sizeof(tBTA_GATTS_API_LISTEN) + BD_ADDR_LEN), BTA_GATTS_API_LISTEN_EVT, 0);
  if (p_buf == NULL)
    return FALSE;
  p_buf->server_if = server_if;
  p_buf->start = start;
  // Without a target the pointer stays NULL from the zero fill, and bta_gatts_listen passes that
  // NULL to GATT_Listen. With one, it points at the copy inside the message, not at the caller's
  // memory.
  if (target_bda != NULL) {
    p_buf->remote_bda = (UINT8 *)(p_buf + 1);
    memcpy(p_buf->remote_bda, target_bda, BD_ADDR_LEN);
  }
  return bta_sys_post_msg(p_buf);
}
