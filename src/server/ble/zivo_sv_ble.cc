/* The server's LE module: one client at a time owns LE service. This file holds the ownership
 * of the module and the checks every request passes before it is served. The stack task learns
 * each change of owner through a message posted after the change's own work, so that what it
 * reports for one owner never reaches the next. */
#include <atomic>

#include "bta/gatt/bta_gatt_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "include/bt_trace.h"
#include "server/ble/zivo_sv_ble_cl.h"
#include "server/ble/zivo_sv_ble_int.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_status.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"

#define ZIVO_BLE_MSGID_FIRST_CMD 1700
#define ZIVO_BLE_MSGID_DISABLE_CMD 1701
#define ZIVO_BLE_MSGID_LAST_CMD 1734

#define ZIVO_BLE_ALREADY_ENABLED 203
#define ZIVO_BLE_BT_NOT_ENABLED 208
#define ZIVO_BLE_NOT_ENABLED 1601

tZIVO_SV_BLE_CB zivo_sv_ble_cb;

tZIVO_CLIENT_NB zivo_sv_ble_owner(void) {
  return zivo_sv_ble_cb.client_num;
}

/* The size of each request record, 1700 to 1734: a shorter request is refused. */
static const UINT16 zivo_sv_ble_rec_size[ZIVO_BLE_MSGID_LAST_CMD - ZIVO_BLE_MSGID_FIRST_CMD + 1] = {
    8,   4,  56, 7,   68, 1, 6, 12, 32, 1, 8, 2,  136, 396, 24,  52, 76, 76,
    100, 64, 64, 296, 56, 6, 4, 32, 1,  8, 2, 32, 28,  608, 614, 4,  2};

void zivo_sv_ble_init(void) {
  zivo_sv_ble_cb.ble_enable = FALSE;
  zivo_sv_ble_cb.client_num = ZIVO_CLIENT_NONE;
}

static void zivo_sv_ble_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void zivo_sv_ble_cl_deregister_all_excback(void *) {
  zivo_sv_ble_cl_deregister_all();
}

/* Disables LE service for the owner: the module's own GATT client registrations go (the HID
 * host's and the device manager's stay: disabling the GATT client module as a whole would tear
 * those modules down under their owners), the GATT server module, which only this module
 * uses, drops every registration, then the stack task forgets the owner. */
static void zivo_sv_ble_disable(void) {
  zivo_sv_ble_cb.ble_enable = FALSE;
  zivo_sv_ble_cb.client_num = ZIVO_CLIENT_NONE;
  if (!bta_dmexecutecallback(zivo_sv_ble_cl_deregister_all_excback, NULL))
    APPL_TRACE_ERROR("zivo_sv_ble_disable: the GATT client registrations stay");
  BTA_GATTS_Disable();
  if (!zivo_sv_ble_set_stack_owner(ZIVO_CONN_ID_NONE))
    APPL_TRACE_ERROR("zivo_sv_ble_disable: the stack task keeps the owner");
}

void zivo_sv_ble_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_ble_hdlr: msg=%d from %d", message_id, client_num);
  if (message_id < ZIVO_BLE_MSGID_FIRST_CMD || message_id > ZIVO_BLE_MSGID_LAST_CMD)
    return;
  if (length < zivo_sv_ble_rec_size[message_id - ZIVO_BLE_MSGID_FIRST_CMD]) {
    APPL_TRACE_ERROR("zivo_sv_ble_hdlr: msg=%d len=%d too short", message_id, length);
    zivo_sv_ble_reply(client_num, message_id, ZIVO_BAD_PARAM);
    return;
  }
  if (message_id == ZIVO_BLE_MSGID_ENABLE_CMD) {
    tZIVO_STATUS status = ZIVO_SUCCESS;
    if (!zivo_sv_dm_is_bluetooth_enable())
      status = ZIVO_BLE_BT_NOT_ENABLED;
    else if (zivo_sv_ble_cb.client_num != ZIVO_CLIENT_NONE)
      status = ZIVO_BLE_ALREADY_ENABLED;
    else {
      /* The device manager's callbacks first, then the owner: the stack task sends the reply
       * once it stamps this client's connection on what it reports. */
      BTA_DmBleRegCback(zivo_sv_ble_cback);
      BTA_DmBleRegPhyCback(zivo_sv_ble_phy_cback);
      if (!zivo_sv_ble_take_stack_owner(zivo_sv_client_conn_id(client_num))) {
        status = ZIVO_BLE_NO_RESOURCES;
      } else {
        zivo_sv_ble_cb.client_num = client_num;
        zivo_sv_ble_cb.ble_enable = TRUE;
        return;
      }
    }
    zivo_sv_ble_reply(client_num, message_id, status);
    return;
  }
  if (!zivo_sv_ble_cb.ble_enable) {
    zivo_sv_ble_reply(client_num, message_id, ZIVO_BLE_NOT_ENABLED);
    return;
  }
  if (client_num != zivo_sv_ble_cb.client_num) {
    zivo_sv_ble_reply(client_num, message_id, ZIVO_NO_CLIENT);
    return;
  }
  if (message_id == ZIVO_BLE_MSGID_DISABLE_CMD) {
    zivo_sv_ble_disable();
    zivo_sv_ble_reply(client_num, message_id, ZIVO_SUCCESS);
    return;
  }
  if (message_id >= ZIVO_BLE_CL_MSGID_FIRST_CMD && message_id <= ZIVO_BLE_CL_MSGID_LAST_CMD) {
    zivo_sv_ble_cl_hdlr(client_num, message_id, p_buffer, length);
    return;
  }
  switch (message_id) {
    case ZIVO_BLE_MSGID_WAKE_CFG_CMD:
    case ZIVO_BLE_MSGID_WAKE_ENABLE_CMD:
    case ZIVO_BLE_MSGID_APCF_CFG_CMD:
    case ZIVO_BLE_MSGID_APCF_ENABLE_CMD:
    case ZIVO_BLE_MSGID_READ_PHY_CMD:
    case ZIVO_BLE_MSGID_SET_PHY_CMD:
      zivo_sv_ble_ctrl_hdlr(client_num, message_id, p_buffer);
      return;
    case ZIVO_BLE_SE_MSGID_REGISTER_CMD:
    case ZIVO_BLE_SE_MSGID_DEREGISTER_CMD:
    case ZIVO_BLE_SE_MSGID_OPEN_CMD:
    case ZIVO_BLE_SE_MSGID_CLOSE_CMD:
    case ZIVO_BLE_SE_MSGID_CREATE_CMD:
    case ZIVO_BLE_SE_MSGID_ADDCHAR_CMD:
    case ZIVO_BLE_SE_MSGID_SENDIND_CMD:
    case ZIVO_BLE_SE_MSGID_SENDRSP_CMD:
    case ZIVO_BLE_SE_MSGID_START_CMD:
    case ZIVO_BLE_SE_MSGID_STOP_CMD:
      zivo_sv_ble_se_hdlr(client_num, message_id, p_buffer);
      return;
    default:
      break;
  }
  APPL_TRACE_ERROR("zivo_sv_ble_hdlr: msg=%d unsupported", message_id);
  zivo_sv_ble_reply(client_num, message_id, ZIVO_MSG_ID_NOT_SUPPORTED);
}

void zivo_sv_ble_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_ble_client_disconnected: c=%d", client_num);
  if (client_num != ZIVO_CLIENT_NONE && client_num == zivo_sv_ble_cb.client_num) {
    zivo_sv_ble_disable();
  }
}
