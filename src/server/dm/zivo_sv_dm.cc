/* Server device-management module: start-up wait and chip id, defaults, requests 102 and 103,
 * the enable and disable events, the completion of a set-configuration request's pending
 * steps, the inquiry-response TX power, the dual-stack completion and the supervision of the
 * controller. */
#include "server/dm/zivo_sv_dm.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_boot.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "stack/btm/btm_int.h"

#include <string.h>

tZIVO_SV_DM_CB zivo_sv_dm_cb;
tZIVO_SV_DM_POWER_CB zivo_sv_dm_power_cb;

/* No controller family is configured: the chip-id read recognises no id. */
const tZIVO_DM_CHIP_ID zivo_sv_dm_known_chip_ids[] = {0};
const size_t zivo_sv_dm_known_chip_ids_count = 0;
const tZIVO_DM_CHIP_ID zivo_sv_dm_3ds_chip_ids[] = {0};
const size_t zivo_sv_dm_3ds_chip_ids_count = 0;

#define ZIVO_SV_DM_POLL_MS 5
#define ZIVO_SV_DM_DEFAULT_START_POLLS 4000
#define ZIVO_SV_DM_CHIP_ID_POLLS 1000

/* Polls done() every ZIVO_SV_DM_POLL_MS until it holds (TRUE) or ms have passed on the
 * monotonic clock (FALSE). The limit is a deadline, not a count of delays: on a loaded machine
 * every delay wakes late, and a count would stretch the wait well past its time. */
static BOOLEAN zivo_sv_dm_poll_until(BOOLEAN (*done)(void), UINT32 ms) {
  const UINT32 start = GKI_get_os_tick_count();
  while (!done()) {
    if (GKI_TICKS_TO_MS(GKI_get_os_tick_count() - start) >= ms)
      return FALSE;
    GKI_delay(ZIVO_SV_DM_POLL_MS);
  }
  return TRUE;
}
#define ZIVO_SV_DM_VSC_READ_CHIP_ID 0xFC79
#define ZIVO_SV_DM_DEFAULT_NAME "Quelmar Bluetooth Device"
#define ZIVO_SV_DM_DI_GET_BUF_SIZE 780
#define ZIVO_SV_DM_DI_SET_BUF_SIZE 778

static BOOLEAN zivo_sv_dm_chip_id_in(const tZIVO_DM_CHIP_ID *p_ids, size_t count,
                                     tZIVO_DM_CHIP_ID id) {
  for (size_t i = 0; i < count; i++) {
    if (p_ids[i] == id)
      return TRUE;
  }
  return FALSE;
}

/* Stack task: completion of the chip-id read. */
static void zivo_sv_dm_read_chip_id_cplt_cback(tBTM_VSC_CMPL *p_vsc) {
  if (p_vsc != NULL && p_vsc->p_param_buf != NULL && p_vsc->param_len >= 2 &&
      p_vsc->p_param_buf[0] == 0 &&
      zivo_sv_dm_chip_id_in(zivo_sv_dm_known_chip_ids, zivo_sv_dm_known_chip_ids_count,
                            p_vsc->p_param_buf[1])) {
    zivo_sv_dm_cb.chip_id = p_vsc->p_param_buf[1];
  }
  APPL_TRACE_DEBUG("zivo_sv_dm_read_chip_id_cplt_cback chip_id:%d", zivo_sv_dm_cb.chip_id);
  zivo_sv_dm_cb.chip_id_done = TRUE;
}

static void zivo_sv_dm_pwr_init(void) {
  memset(&zivo_sv_dm_power_cb, 0, sizeof(zivo_sv_dm_power_cb));
}

static BOOLEAN zivo_sv_dm_chip_id_done(void) {
  return zivo_sv_dm_cb.chip_id_done;
}

static tZIVO_STATUS zivo_sv_dm_check_chip_id(void) {
  if (!zivo_sv_dm_poll_until(zivo_sv_dm_chip_id_done,
                             ZIVO_SV_DM_CHIP_ID_POLLS * ZIVO_SV_DM_POLL_MS)) {
    APPL_TRACE_ERROR("zivo_sv_dm_check_chip_id: chip id error");
    return ZIVO_START_TIMEOUT;
  }
  if (zivo_sv_dm_cb.type_3d_select != ZIVO_SV_DM_3D_TYPE_CHIP_ID)
    return ZIVO_SUCCESS;
  zivo_sv_dm_cb.support_3d_sync_profile = zivo_sv_dm_chip_id_in(
      zivo_sv_dm_3ds_chip_ids, zivo_sv_dm_3ds_chip_ids_count, zivo_sv_dm_cb.chip_id);
  return ZIVO_SUCCESS;
}

/* Clears the control block but for what the command line set before start. */
static void zivo_sv_dm_clear_cb(void) {
  BOOLEAN support_3ds = zivo_sv_dm_cb.support_3d_sync_profile;
  tZIVO_SV_DM_3D_TYPE type_3d = zivo_sv_dm_cb.type_3d_select;
  UINT32 start_timeout = zivo_sv_dm_cb.start_timeout;
  memset((void *)&zivo_sv_dm_cb, 0, sizeof(zivo_sv_dm_cb));
  zivo_sv_dm_cb.support_3d_sync_profile = support_3ds;
  zivo_sv_dm_cb.type_3d_select = type_3d;
  zivo_sv_dm_cb.start_timeout = start_timeout;
  zivo_sv_dm_cb.set_config_client_num = ZIVO_CLIENT_NONE;
  zivo_sv_dm_cb.dm_3dtv_client_num = ZIVO_CLIENT_NONE;
}

void zivo_sv_dm_set_start_timeout(UINT32 start_timeout) {
  zivo_sv_dm_cb.start_timeout = start_timeout;
}

tZIVO_STATUS zivo_sv_dm_start_bt(void) {
  zivo_sv_dm_clear_cb();
  UINT32 polls = zivo_sv_dm_cb.start_timeout ? zivo_sv_dm_cb.start_timeout / ZIVO_SV_DM_POLL_MS
                                             : ZIVO_SV_DM_DEFAULT_START_POLLS;
  if (polls != 0) {
    if (!zivo_sv_dm_poll_until(BTA_DmIsDeviceUp, (polls - 1) * ZIVO_SV_DM_POLL_MS))
      return ZIVO_START_TIMEOUT;
    APPL_TRACE_DEBUG("Bluetooth core initialized!");
    BTA_EnableBluetooth(zivo_sv_dm_security_cback);
  }
  zivo_sv_dm_pwr_init();
  BTA_DmVendorSpecificCommand(ZIVO_SV_DM_VSC_READ_CHIP_ID, 0, NULL,
                              zivo_sv_dm_read_chip_id_cplt_cback);
  if (zivo_sv_dm_check_chip_id() != ZIVO_SUCCESS) {
    APPL_TRACE_ERROR("zivo_sv_dm_check_chip_id failed");
    return ZIVO_START_TIMEOUT;
  }
  return ZIVO_SUCCESS;
}

/* The command-line choice of the 3D mode; a keyword is selected by any initial part of it. */
UINT8 zivo_sv_dm_set_3d_type(const char *p_3d_type) {
  size_t len = strlen(p_3d_type);
  if (len > 0 && strncmp(p_3d_type, "auto", len) == 0)
    return ZIVO_NOT_IMPLEMENTED;
  if (strncmp(p_3d_type, "chip_id", len) == 0) {
    zivo_sv_dm_cb.type_3d_select = ZIVO_SV_DM_3D_TYPE_CHIP_ID;
  } else if (strncmp(p_3d_type, "legacy", len) == 0) {
    zivo_sv_dm_cb.type_3d_select = ZIVO_SV_DM_3D_TYPE_LEGACY;
    zivo_sv_dm_cb.support_3d_sync_profile = FALSE;
  } else if (strncmp(p_3d_type, "3ds", len) == 0) {
    zivo_sv_dm_cb.type_3d_select = ZIVO_SV_DM_3D_TYPE_3DS;
    zivo_sv_dm_cb.support_3d_sync_profile = TRUE;
  } else {
    return ZIVO_BAD_PARAM;
  }
  return ZIVO_SUCCESS;
}

BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return zivo_sv_dm_cb.enable;
}

tZIVO_DM_DUAL_STACK_MODE zivo_sv_dm_get_dual_stack_mode(void) {
  return zivo_sv_dm_cb.dual_stack_mode;
}

void PLATFORM_DisableHciTransport(BOOLEAN bDisable) {
  APPL_TRACE_DEBUG("PLATFORM_DisableHciTransport(%d) called. Ignored.", bDisable);
}

/* Stack task: result of the inquiry-response TX power read. */
static void zivo_sv_dm_pwr_inq_rsp_tx_cback(void *p_data) {
  tBTM_INQ_TXPWR_RESULTS *p_res = (tBTM_INQ_TXPWR_RESULTS *)p_data;
  if (p_res == NULL) {
    zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_INQ_TX_POWER, ZIVO_SEND_FAIL);
    return;
  }
  if (p_res->status != 0 || p_res->hci_status != 0) {
    APPL_TRACE_ERROR("HCI_ReadInquiryTxPower failed status:%d hci:%d", p_res->status,
                     p_res->hci_status);
    zivo_sv_dm_cb.eir_config.bta_dm_eir_inq_tx_power = NULL;
    zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_INQ_TX_POWER, ZIVO_SEND_FAIL);
    return;
  }
  zivo_sv_dm_power_cb.inquiry_rsp_tx_power = p_res->tx_power;
  zivo_sv_dm_cb.eir_config.bta_dm_eir_inq_tx_power = &zivo_sv_dm_power_cb.inquiry_rsp_tx_power;
  zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_INQ_TX_POWER, ZIVO_SUCCESS);
}

static void zivo_sv_dm_pwr_inq_rsp_tx_get_ex_cback(void *) {
  tBTM_STATUS status = BTM_ReadInquiryRspTxPower(zivo_sv_dm_pwr_inq_rsp_tx_cback);
  if (status != BTM_SUCCESS && status != BTM_CMD_STARTED) {
    APPL_TRACE_ERROR("HCI_ReadInquiryTxPower fail status:%d", status);
    zivo_sv_dm_cb.eir_config.bta_dm_eir_inq_tx_power = NULL;
    zivo_sv_dm_send_set_config_complete(ZIVO_SV_DM_INT_INQ_TX_POWER, status);
  }
}

static void zivo_sv_dm_pwr_inq_rsp_tx_get(void) {
  bta_dmexecutecallback(zivo_sv_dm_pwr_inq_rsp_tx_get_ex_cback, NULL);
}

void zivo_sv_dm_init(void) {
  zivo_sv_dm_cb.page_scan_interval = 0x0320;
  zivo_sv_dm_cb.page_scan_window = 0x0012;
  zivo_sv_dm_cb.inquiry_scan_interval = 0x0800;
  zivo_sv_dm_cb.inquiry_scan_window = 0x0012;
  zivo_sv_dm_cb.start_timeout = 0;

  BTA_DmSetVisibility(0, 0, 1, 0);
  BTA_DmSetScanParam(zivo_sv_dm_cb.page_scan_interval, zivo_sv_dm_cb.page_scan_window,
                     zivo_sv_dm_cb.inquiry_scan_interval, zivo_sv_dm_cb.inquiry_scan_window);

  BD_NAME def_name;
  memset(def_name, 0, sizeof(def_name));
  strncpy((char *)def_name, ZIVO_SV_DM_DEFAULT_NAME, BD_NAME_LEN);
  if (memcmp(zivo_sv_dm_cb.name, def_name, sizeof(BD_NAME)) != 0) {
    /* Held only once posted: the name held is the one handed down. */
    if (BTA_DmSetDeviceName((const char *)def_name) == BTA_SUCCESS)
      memcpy(zivo_sv_dm_cb.name, def_name, sizeof(BD_NAME));
  }

  zivo_sv_dm_cb.set_config_client_num = ZIVO_CLIENT_NONE;
  zivo_sv_dm_cb.set_config_conn_id = ZIVO_CONN_ID_NONE;
  if (!zivo_sv_dm_cb.support_3d_sync_profile)
    zivo_sv_dm_cb.dm_3dtv_client_num = ZIVO_CLIENT_NONE;

  zivo_sv_dm_cb.tx_power = 0xFF;
  memset(&zivo_sv_dm_cb.eir_config, 0, sizeof(zivo_sv_dm_cb.eir_config));
  zivo_sv_dm_cb.eir_config.uuid_mask[0] = 0xFFFFFFFF;
  zivo_sv_dm_cb.eir_config.uuid_mask[1] = 0xFFFFFFFF;
  memset(zivo_sv_dm_cb.class_of_device, 0, DEV_CLASS_LEN);
  zivo_sv_dm_cb.first_disabled_channel = 0xFF;
  zivo_sv_dm_cb.last_disabled_channel = 0xFF;

  /* Registered again after each disable: the callback found then is this module's own, and
   * keeping it as the former one would make every report call itself without end. */
  tBTM_DEV_STATUS_CB *p_former = BTM_RegisterForDeviceStatusNotif(zivo_sv_dm_dev_status_cback);
  if (p_former != zivo_sv_dm_dev_status_cback)
    zivo_sv_dm_cb.p_former_dev_status_cback = p_former;

  zivo_sv_dm_cb.int_req_mask |= ZIVO_SV_DM_INT_INQ_TX_POWER;
  if (!zivo_sv_dm_cb.support_3d_sync_profile)
    zivo_sv_dm_cb.int_req_mask |= ZIVO_SV_DM_INT_3D_SETUP;

  zivo_sv_dm_pwr_inq_rsp_tx_get();

  if (zivo_sv_dm_cb.support_3d_sync_profile) {
    zivo_sv_dm_3ds_init();
  } else {
    zivo_sv_dm_3dtv_init();
    tZIVO_DM_SET_CONFIG *p_zero = (tZIVO_DM_SET_CONFIG *)GKI_getbuf(sizeof(tZIVO_DM_SET_CONFIG));
    if (p_zero != NULL) {
      memset(p_zero, 0, sizeof(*p_zero));
      zivo_sv_dm_3dtv_set_qlmr_mask_config(p_zero);
      GKI_freebuf(p_zero);
    }
  }
  zivo_sv_dm_cb.adv_data = NULL;
}

void zivo_sv_dm_send_status_evt(BOOLEAN enable) {
  tZIVO_MSG_STATUS_MSG msg = {enable};
  for (tZIVO_CLIENT_NB c = 0; c < ZIVO_CLIENT_NB_MAX; c++) {
    if (zivo_client_table[c] != ZIVO_CLIENT_NONE)
      zivo_sv_send_control_data_to_client(
          c, (tZIVO_MSG_ID)(ZIVO_SYS_MSGID_STATUS_EVT | ZIVO_MSGID_EVENT), &msg, sizeof(msg));
  }
}

/* Runs in the stack task as well: the request is released before its reply goes out, since
 * the client may send its next request as soon as it has the reply, and the server task must
 * then find none in progress. */
void zivo_sv_dm_sent_set_config_status(tZIVO_STATUS status) {
  /* A refused 3D mask is the request's answer when the rest of it went well. */
  if (status == ZIVO_SUCCESS)
    status = zivo_sv_dm_cb.set_config_3d_status;
  zivo_sv_dm_cb.set_config_3d_status = ZIVO_SUCCESS;
  BOOLEAN announce = zivo_sv_dm_cb.new_bt_config.enable;
  zivo_sv_dm_cb.new_bt_config.enable = FALSE;
  if (zivo_sv_dm_cb.set_config_client_num != ZIVO_CLIENT_NONE) {
    tZIVO_CONN_ID conn_id = zivo_sv_dm_cb.set_config_conn_id;
    zivo_sv_dm_cb.set_config_conn_id = ZIVO_CONN_ID_NONE;
    zivo_sv_dm_cb.set_config_client_num = ZIVO_CLIENT_NONE;
    zivo_sv_send_control_status_to_conn(
        conn_id, (tZIVO_MSG_ID)(ZIVO_DM_MSGID_SET_CONFIG_CMD | ZIVO_MSGID_REPLY), status);
  } else {
    APPL_TRACE_DEBUG("No message sent to client");
  }
  if (announce)
    zivo_sv_dm_send_status_evt(TRUE);
}

/* The request is answered when its last step completes, with the first failure among its
 * steps: a failure found while other steps were pending is not lost. */
void zivo_sv_dm_send_set_config_complete(tZIVO_SV_DM_INT flag, tZIVO_STATUS status) {
  /* A step that was already pending when the request came in (left over from the start or an
   * earlier request) is waited for, but its failure is not this request's. */
  tZIVO_SV_DM_INT earlier = zivo_sv_dm_cb.earlier_req_mask.fetch_and((tZIVO_SV_DM_INT)~flag);
  if (status != ZIVO_SUCCESS && !(earlier & flag)) {
    tZIVO_STATUS none = ZIVO_SUCCESS;
    zivo_sv_dm_cb.set_config_status.compare_exchange_strong(none, status);
  }
  tZIVO_SV_DM_INT remaining =
      (tZIVO_SV_DM_INT)(zivo_sv_dm_cb.int_req_mask.fetch_and((tZIVO_SV_DM_INT)~flag) &
                        (tZIVO_SV_DM_INT)~flag);
  if (remaining != 0) {
    APPL_TRACE_DEBUG("remaining flag:0x%x", remaining);
    return;
  }
  if (!zivo_sv_dm_cb.support_3d_sync_profile)
    BTA_DmSetEIRConfig(&zivo_sv_dm_cb.eir_config);
  zivo_sv_dm_sent_set_config_status(zivo_sv_dm_cb.set_config_status.exchange(ZIVO_SUCCESS));
}

/* Request 102: the primary local device-identification record. */
static void zivo_sv_dm_get_di_hdlr(tZIVO_CLIENT_NB client_num) {
  tZIVO_DM_MSGID_GET_DI_CMD_RSP rsp;
  memset(&rsp, 0, sizeof(rsp));
  tBTA_DI_GET_RECORD *p_rec = (tBTA_DI_GET_RECORD *)GKI_getbuf(ZIVO_SV_DM_DI_GET_BUF_SIZE);
  if (p_rec == NULL) {
    APPL_TRACE_ERROR("zivo_sv_dm_get_di_hdlr ERROR no buffer");
    rsp.status = ZIVO_DM_NO_RESOURCES;
  } else {
    static_assert(sizeof(tBTA_DI_GET_RECORD) <= ZIVO_SV_DM_DI_GET_BUF_SIZE);
    memset(p_rec, 0, sizeof(*p_rec));
    UINT32 handle = 0;
    rsp.status = BTA_DmGetLocalDiRecord(p_rec, &handle);
    if (rsp.status == BTA_SUCCESS) {
      rsp.di.vendor_id = p_rec->rec.vendor;
      rsp.di.product_id = p_rec->rec.product;
      rsp.di.version = p_rec->rec.version;
      rsp.di.vendor_id_source = p_rec->rec.vendor_id_source;
      rsp.di.primary = TRUE;
    }
    GKI_freebuf(p_rec);
  }
  zivo_sv_send_control_data_to_client(
      client_num, (tZIVO_MSG_ID)(ZIVO_DM_MSGID_GET_DI_CMD | ZIVO_MSGID_REPLY), &rsp, sizeof(rsp));
}

/* Request 103: sets a local device-identification record. */
static void zivo_sv_dm_set_di_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p_buffer, UINT16 length) {
  tZIVO_MSG_ID reply = (tZIVO_MSG_ID)(ZIVO_DM_MSGID_SET_DI_CMD | ZIVO_MSGID_REPLY);
  if (!zivo_sv_check_req_length(client_num, ZIVO_DM_MSGID_SET_DI_CMD, length,
                                sizeof(tZIVO_DM_SET_DI)))
    return;
  tZIVO_DM_SET_DI req;
  memcpy(&req, p_buffer, sizeof(req));
  tBTA_DI_RECORD *p_rec = (tBTA_DI_RECORD *)GKI_getbuf(ZIVO_SV_DM_DI_SET_BUF_SIZE);
  if (p_rec == NULL) {
    APPL_TRACE_ERROR("zivo_sv_dm_set_di_hdlr ERROR no buffer");
    zivo_sv_send_control_status_to_client(client_num, reply, ZIVO_DM_NO_RESOURCES);
    return;
  }
  static_assert(sizeof(tBTA_DI_RECORD) <= ZIVO_SV_DM_DI_SET_BUF_SIZE);
  memset(p_rec, 0, sizeof(*p_rec));
  p_rec->vendor = req.vendor_id;
  p_rec->vendor_id_source = req.vendor_id_source;
  p_rec->product = req.product_id;
  p_rec->version = req.version;
  p_rec->primary_record = req.primary;
  UINT32 handle = 0;
  tZIVO_STATUS status = BTA_DmSetLocalDiRecord(p_rec, &handle);
  GKI_freebuf(p_rec);
  zivo_sv_send_control_status_to_client(client_num, reply, status);
}

void zivo_sv_dm_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length) {
  switch (message_id) {
    case ZIVO_DM_MSGID_GET_CONFIG_CMD:
      zivo_sv_dm_get_config_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_DM_MSGID_SET_CONFIG_CMD:
      zivo_sv_dm_set_config_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_DM_MSGID_GET_DI_CMD:
      zivo_sv_dm_get_di_hdlr(client_num);
      break;
    case ZIVO_DM_MSGID_SET_DI_CMD:
      zivo_sv_dm_set_di_hdlr(client_num, p_buffer, length);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_dm_hdlr: msg=%d unsupported", message_id);
      zivo_sv_send_control_status_to_client(
          client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY), ZIVO_MSG_ID_NOT_SUPPORTED);
      break;
  }
}

void zivo_sv_dm_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_dm_client_disconnected: c=%d", client_num);
  if (zivo_sv_dm_cb.support_3d_sync_profile)
    zivo_sv_dm_3ds_client_disconnected(client_num);
}

/* The device manager refused an enable (it was started already, its own enable still under
 * way): Bluetooth is not taken as enabled by it. A set-configuration request waiting for that
 * enable is answered "not enabled" and ends, its configuration not applied; once Bluetooth is
 * up a refusal changes nothing. */
static void zivo_sv_dm_enable_refused(void) {
  APPL_TRACE_ERROR("zivo_sv_bta_dm_evt_hdlr: enable refused");
  if (zivo_sv_dm_cb.enable || !zivo_sv_dm_cb.new_bt_config.enable)
    return;
  zivo_sv_dm_cb.new_bt_config.enable = FALSE;
  zivo_sv_dm_cb.int_req_mask &= (tZIVO_SV_DM_INT)~ZIVO_SV_DM_INT_REQUEST;
  zivo_sv_dm_sent_set_config_status(ZIVO_DM_BT_NOT_ENABLED);
}

void zivo_sv_bta_dm_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  switch (event) {
    case BTA_DM_ENABLE_EVT:
      if (p_data != NULL && length >= sizeof(tBTA_DM_ENABLE) &&
          ((tBTA_DM_ENABLE *)p_data)->status != BTA_SUCCESS) {
        zivo_sv_dm_enable_refused();
        break;
      }
      zivo_sv_dm_cb.enable = TRUE;
      if (p_data != NULL && length >= BD_ADDR_LEN)
        bdcpy(zivo_sv_dm_cb.bd_addr, ((tBTA_DM_ENABLE *)p_data)->bd_addr);
      if (zivo_sv_dm_cb.new_bt_config.enable)
        zivo_sv_dm_set_config(&zivo_sv_dm_cb.new_bt_config);
      break;
    case BTA_DM_DISABLE_EVT:
      zivo_sv_dm_cb.int_req_mask &= (tZIVO_SV_DM_INT)~ZIVO_SV_DM_INT_REQUEST;
      zivo_sv_dm_cb.enable = FALSE;
      zivo_sv_dm_cb.dual_stack_mode = ZIVO_DM_DUAL_STACK_MODE_BTC;
      if (zivo_sv_dm_cb.set_config_client_num != ZIVO_CLIENT_NONE)
        zivo_sv_send_control_status_to_conn(
            zivo_sv_dm_cb.set_config_conn_id,
            (tZIVO_MSG_ID)(ZIVO_DM_MSGID_SET_CONFIG_CMD | ZIVO_MSGID_REPLY), ZIVO_SUCCESS);
      zivo_sv_dm_send_status_evt(FALSE);
      zivo_sv_dm_init();
      zivo_sv_init_profiles();
      zivo_sv_dm_cb.set_config_client_num = ZIVO_CLIENT_NONE;
      zivo_sv_dm_cb.set_config_conn_id = ZIVO_CONN_ID_NONE;
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_bta_dm_evt_hdlr unknown message:%d received", event);
      break;
  }
}

/* Stack task: end of a dual-stack switch. */
void zivo_sv_dm_switch_cback(UINT8 event, UINT8 status) {
  if (event != 0)
    return;
  zivo_sv_dm_cb.int_req_mask &= (tZIVO_SV_DM_INT)~ZIVO_SV_DM_INT_REQUEST;
  tZIVO_STATUS reply = ZIVO_SUCCESS;
  if (status != 0) {
    APPL_TRACE_ERROR("Dual Stack Mode Switch failed status=%d", status);
    reply = ZIVO_DM_SWITCH_FAILED;
  } else {
    zivo_sv_dm_cb.dual_stack_mode = zivo_sv_dm_cb.dual_stack_mode_req;
    zivo_sv_av_dual_stack_changed_ind(zivo_sv_dm_cb.dual_stack_mode);
  }
  tZIVO_CONN_ID conn_id = zivo_sv_dm_cb.set_config_conn_id;
  zivo_sv_dm_cb.set_config_conn_id = ZIVO_CONN_ID_NONE;
  zivo_sv_dm_cb.set_config_client_num = ZIVO_CLIENT_NONE;
  zivo_sv_send_control_status_to_conn(
      conn_id, (tZIVO_MSG_ID)(ZIVO_DM_MSGID_SET_CONFIG_CMD | ZIVO_MSGID_REPLY), reply);
}

/* Stack task: the controller's state. A reset or a command time-out ends the daemon. */
void zivo_sv_dm_dev_status_cback(UINT8 status) {
  if (zivo_sv_dm_cb.p_former_dev_status_cback != NULL)
    zivo_sv_dm_cb.p_former_dev_status_cback(status);
  switch (status) {
    case BTM_DEV_STATUS_UP:
      APPL_TRACE_DEBUG("zivo_sv_dm_dev_status_cback dev status up");
      break;
    case BTM_DEV_STATUS_DOWN:
      APPL_TRACE_ERROR("Bluetooth Chip unexpectedly reset!!!");
      APPL_TRACE_ERROR("Kill Bluetooth server/daemon");
      GKI_exit_task(GKI_get_taskid());
      break;
    case BTM_DEV_STATUS_CMD_TOUT:
      APPL_TRACE_ERROR("Bluetooth Chip HCI timeout");
      APPL_TRACE_ERROR("Kill Bluetooth server/daemon");
      GKI_exit_task(GKI_get_taskid());
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_dm_dev_status_cback unknown dev status:%d", status);
      break;
  }
}
