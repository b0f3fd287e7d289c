/* GATT server of the application layer: dispatch of the module's messages. */
#include "bta/gatt/bta_gatts_int.h"
#include "include/bt_trace.h"

// Messages of the GATT server are routed here by event code. Actions on one service go through a
// table after their service entry has been looked up, while the others are called from the switch
// with the whole control block. The block defined here is the state they share, and as static
// storage it starts zeroed, with no slot in use.
tBTA_GATTS_CB bta_gatts_cb;

/* The service actions, in event order from BTA_GATTS_API_ADD_INCL_SRVC_EVT. */
static const tBTA_GATTS_SRVC_ACT bta_gatts_srvc_build_act[] = {
    bta_gatts_add_include_srvc, bta_gatts_add_char,      bta_gatts_add_char_descr,
    bta_gatts_delete_service,   bta_gatts_start_service, bta_gatts_stop_service};

BOOLEAN bta_gatts_hdl_event(BT_HDR *p_msg) {
  tBTA_GATTS_CB *p_cb = &bta_gatts_cb;
  // The cast holds because each message starts with the BT_HDR that the union has as its first
  // member.
  tBTA_GATTS_DATA *p_data = (tBTA_GATTS_DATA *)p_msg;
  switch (p_msg->event) {
    case BTA_GATTS_API_DISABLE_EVT:
      bta_gatts_api_disable(p_cb);
      break;
    case BTA_GATTS_API_REG_EVT:
      bta_gatts_register(p_cb, p_data);
      break;
    case BTA_GATTS_INT_START_IF_EVT:
      bta_gatts_start_if(p_cb, p_data);
      break;
    case BTA_GATTS_API_DEREG_EVT:
      bta_gatts_deregister(p_cb, p_data);
      break;
    case BTA_GATTS_API_CREATE_SRVC_EVT:
      bta_gatts_create_srvc(p_cb, p_data);
      break;
    case BTA_GATTS_API_INDICATION_EVT:
      bta_gatts_indicate_handle(p_cb, p_data);
      break;
    case BTA_GATTS_API_OPEN_EVT:
      bta_gatts_open(p_cb, p_data);
      break;
    case BTA_GATTS_API_CANCEL_OPEN_EVT:
      bta_gatts_cancel_open(p_cb, p_data);
      break;
    case BTA_GATTS_API_CLOSE_EVT:
      bta_gatts_close(p_cb, p_data);
      break;
    case BTA_GATTS_API_RSP_EVT:
      bta_gatts_send_rsp(p_cb, p_data);
      break;
    case BTA_GATTS_API_LISTEN_EVT:
      bta_gatts_listen(p_cb, p_data);
      break;
    case BTA_GATTS_API_ADD_INCL_SRVC_EVT:
    case BTA_GATTS_API_ADD_CHAR_EVT:
    case BTA_GATTS_API_ADD_DESCR_EVT:
    case BTA_GATTS_API_DEL_SRVC_EVT:
    case BTA_GATTS_API_START_SRVC_EVT:
    case BTA_GATTS_API_STOP_SRVC_EVT: {
      // layer_specific carries the service id. BTA_GATTS_API_START_SRVC_EVT, for instance, then
      // gives table index 4, bta_gatts_start_service.
      tBTA_GATTS_SRVC_CB *p_srvc_cb =
          bta_gatts_find_srvc_cb_by_srvc_id(p_cb, p_msg->layer_specific);
      // A request posted before its service was deleted can arrive after it; it is then only
      // logged.
      if (p_srvc_cb != NULL)
        bta_gatts_srvc_build_act[p_msg->event - BTA_GATTS_API_ADD_INCL_SRVC_EVT](p_srvc_cb, p_data);
      else
        APPL_TRACE_ERROR("service not created");
      break;
    }
    default:
      break;
  }
  // TRUE on every path, including unknown events and services not found.
  return TRUE;
}
