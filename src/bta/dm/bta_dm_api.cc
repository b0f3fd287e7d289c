/* Device manager public interface: each request is a pool buffer posted to the stack task;
 * a few functions act at once in the caller's task. */
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

static const tBTA_SYS_REG bta_dm_reg = {bta_dm_sm_execute, bta_dm_sm_disable};
static const tBTA_SYS_REG bta_dm_search_reg = {bta_dm_search_sm_execute, bta_dm_search_sm_disable};

/* A request buffer of `size` bytes, cleared, with its event set; null when none is free. */
static void *bta_dm_msg(UINT16 event, UINT16 size) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(size);
  if (p_msg == NULL)
    return NULL;
  memset(p_msg, 0, size);
  p_msg->event = event;
  return p_msg;
}

tBTA_STATUS BTA_EnableBluetooth(tBTA_DM_SEC_CBACK *p_cback) {
  GKI_disable();
  BOOLEAN disabling = bta_dm_cb.disabling;
  GKI_enable();
  if (disabling)
    return BTA_FAILURE;

  GKI_sched_lock();
  bta_sys_register(BTA_ID_DM, &bta_dm_reg);
  bta_sys_register(BTA_ID_DM_SEARCH, &bta_dm_search_reg);
  bta_sys_eir_register(bta_dm_eir_update_uuid);
  GKI_sched_unlock();

  tBTA_DM_API_ENABLE *p_msg =
      (tBTA_DM_API_ENABLE *)bta_dm_msg(BTA_DM_API_ENABLE_EVT, sizeof(tBTA_DM_API_ENABLE));
  if (p_msg == NULL)
    return BTA_FAILURE;
  p_msg->p_sec_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DisableBluetooth(void) {
  BT_HDR *p_msg = (BT_HDR *)bta_dm_msg(BTA_DM_API_DISABLE_EVT, sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_FAILURE;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

void BTA_SysStart(tBTA_DM_SEC_CBACK *p_cback) {
  BTA_EnableBluetooth(p_cback);
}

void BTA_SysStop(void) {}

BOOLEAN BTA_DmIsDeviceUp(void) {
  GKI_sched_lock();
  BOOLEAN up = BTM_IsDeviceUp();
  GKI_sched_unlock();
  return up;
}

BOOLEAN BTA_DmIsMaster(BD_ADDR bd_addr) {
  UINT8 role = 0xFF;
  BTM_GetRole(bd_addr, &role);
  APPL_TRACE_API("BTA_DmIsMaster role:x%x", role);
  return role == 0;
}

void BTA_DmSetDeviceName(const char *p_name) {
  tBTA_DM_API_SET_NAME *p_msg =
      (tBTA_DM_API_SET_NAME *)bta_dm_msg(BTA_DM_API_SET_NAME_EVT, sizeof(tBTA_DM_API_SET_NAME));
  if (p_msg == NULL)
    return;
  /* Cut to the longest name the controller keeps; the buffer was cleared, so it ends. */
  if (p_name)
    memcpy(p_msg->name, p_name, strnlen(p_name, BD_NAME_LEN));
  bta_sys_sendmsg(p_msg);
}

void BTA_DmSetVisibility(UINT16 disc_mode, UINT16 conn_mode, UINT8 pairable_mode,
                         UINT8 conn_filter) {
  tBTA_DM_API_SET_VISIBILITY *p_msg = (tBTA_DM_API_SET_VISIBILITY *)bta_dm_msg(
      BTA_DM_API_SET_VISIBILITY_EVT, sizeof(tBTA_DM_API_SET_VISIBILITY));
  if (p_msg == NULL)
    return;
  p_msg->disc_mode = disc_mode;
  p_msg->conn_mode = conn_mode;
  p_msg->pair_mode = pairable_mode;
  p_msg->conn_paired_only = conn_filter;
  bta_sys_sendmsg(p_msg);
}

void BTA_DmSetScanParam(UINT16 page_scan_interval, UINT16 page_scan_window,
                        UINT16 inquiry_scan_interval, UINT16 inquiry_scan_window) {
  tBTA_DM_API_SET_SCAN_CONFIG *p_msg = (tBTA_DM_API_SET_SCAN_CONFIG *)bta_dm_msg(
      BTA_DM_API_SET_SCAN_CONFIG, sizeof(tBTA_DM_API_SET_SCAN_CONFIG));
  if (p_msg == NULL)
    return;
  p_msg->page_scan_interval = page_scan_interval;
  p_msg->page_scan_window = page_scan_window;
  p_msg->inquiry_scan_interval = inquiry_scan_interval;
  p_msg->inquiry_scan_window = inquiry_scan_window;
  bta_sys_sendmsg(p_msg);
}

void BTA_DmSetAfhChannels(UINT8 first, UINT8 last) {
  tBTA_DM_API_SET_AFH_CHANNELS_EVT *p_msg = (tBTA_DM_API_SET_AFH_CHANNELS_EVT *)bta_dm_msg(
      BTA_DM_API_SET_AFH_CHANNELS_EVT, sizeof(tBTA_DM_API_SET_AFH_CHANNELS_EVT));
  if (p_msg == NULL)
    return;
  p_msg->first = first;
  p_msg->last = last;
  bta_sys_sendmsg(p_msg);
}

#define BTA_DM_VSC_RECORD_SIZE 32
static_assert(sizeof(tBTA_DM_API_VENDOR_SPECIFIC_COMMAND) <= BTA_DM_VSC_RECORD_SIZE,
              "the parameters follow the record");

/* Fails with 1 when nothing could be posted, a missing buffer included. */
tBTA_STATUS BTA_DmVendorSpecificCommand(UINT16 opcode, UINT8 param_len, UINT8 *p_param_buf,
                                        tBTA_VENDOR_CMPL_CBACK *p_cback) {
  if (p_cback == NULL)
    return BTA_FAILURE;
  tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *p_msg = (tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *)bta_dm_msg(
      BTA_DM_API_VENDOR_SPECIFIC_COMMAND_EVT, (UINT16)(BTA_DM_VSC_RECORD_SIZE + param_len));
  if (p_msg == NULL)
    return BTA_FAILURE;
  p_msg->opcode = opcode;
  if (p_param_buf != NULL && param_len > 0) {
    p_msg->p_param_buf = (UINT8 *)p_msg + BTA_DM_VSC_RECORD_SIZE;
    memcpy(p_msg->p_param_buf, p_param_buf, param_len);
    p_msg->param_len = param_len;
  } else {
    p_msg->param_len = 0;
    p_msg->p_param_buf = NULL;
  }
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

void BTA_DmWriteInqTxPower(INT8 tx_power) {
  tBTA_API_DM_TX_INQPWR *p_msg =
      (tBTA_API_DM_TX_INQPWR *)bta_dm_msg(BTA_DM_API_TX_INQPWR_EVT, sizeof(tBTA_API_DM_TX_INQPWR));
  if (p_msg == NULL)
    return;
  p_msg->tx_power = tx_power;
  bta_sys_sendmsg(p_msg);
}

void BTA_DmSetLocalDeviceAddr(BD_ADDR bd_addr, tBTA_SET_ADDR_CMPL_CBACK *p_cback) {
  APPL_TRACE_API("BTA_DmSetLocalDeviceAddr");
  tBTA_DM_API_SET_LOCAL_ADDR *p_msg = (tBTA_DM_API_SET_LOCAL_ADDR *)bta_dm_msg(
      BTA_DM_API_SET_LOCAL_DEV_ADDR_EVT, sizeof(tBTA_DM_API_SET_LOCAL_ADDR));
  if (p_msg == NULL)
    return;
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
}

void BTA_DmReadRemoteDeviceName(BD_ADDR remote_bda, tBTA_REMNAME_CMPL_CBACK *p_cback,
                                tBTA_TRANSPORT transport) {
  APPL_TRACE_API("BTA_DmReadRemoteDeviceName");
  tBTA_DM_API_READ_REMOTE_NAME *p_msg = (tBTA_DM_API_READ_REMOTE_NAME *)bta_dm_msg(
      BTA_DM_API_READ_REMOTE_NAME_EVT, sizeof(tBTA_DM_API_READ_REMOTE_NAME));
  if (p_msg == NULL)
    return;
  bdcpy(p_msg->bd_addr, remote_bda);
  p_msg->transport = transport;
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
}

void BTA_DmEnableTestMode(void) {
  BT_HDR *p_msg = (BT_HDR *)bta_dm_msg(BTA_DM_API_ENABLE_TEST_MODE_EVT, sizeof(BT_HDR));
  if (p_msg)
    bta_sys_sendmsg(p_msg);
}

void BTA_DmDisableTestMode(void) {
  BT_HDR *p_msg = (BT_HDR *)bta_dm_msg(BTA_DM_API_DISABLE_TEST_MODE_EVT, sizeof(BT_HDR));
  if (p_msg)
    bta_sys_sendmsg(p_msg);
}

#define BTA_DM_API_BUF_SIZE 320

void bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *p_callback, void *p_param) {
  tBTA_DM_API_EXECUTE_CBACK *p_msg =
      (tBTA_DM_API_EXECUTE_CBACK *)bta_dm_msg(BTA_DM_API_EXECUTE_CBACK_EVT, BTA_DM_API_BUF_SIZE);
  if (p_msg == NULL)
    return;
  p_msg->p_param = p_param;
  p_msg->p_exec_cback = p_callback;
  bta_sys_sendmsg(p_msg);
}

typedef struct {
  BT_HDR hdr;
  UINT8 dir;
  tBTA_DM_SWITCH_CBACK *p_cback;
} tBTA_DM_API_SWITCH_STACK;

void BTA_DmSwitchStack(UINT8 dir, tBTA_DM_SWITCH_CBACK *p_cback) {
  tBTA_DM_API_SWITCH_STACK *p_msg = (tBTA_DM_API_SWITCH_STACK *)bta_dm_msg(
      BTA_DM_API_SWITCH_STACK_EVT, sizeof(tBTA_DM_API_SWITCH_STACK));
  if (p_msg == NULL)
    return;
  p_msg->dir = dir;
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
}

/* A PIN longer than the 16-byte field is refused: a negative reply is posted instead, so the
 * pairing ends rather than hangs. */
void BTA_DmPinReply(BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, UINT8 *p_pin) {
  tBTA_DM_API_PIN_REPLY *p_msg =
      (tBTA_DM_API_PIN_REPLY *)bta_dm_msg(BTA_DM_API_PIN_REPLY_EVT, sizeof(tBTA_DM_API_PIN_REPLY));
  if (p_msg == NULL)
    return;
  bdcpy(p_msg->bd_addr, bd_addr);
  if (accept && (pin_len > BTA_DM_MAX_PIN_LEN || (pin_len > 0 && p_pin == NULL))) {
    APPL_TRACE_ERROR("BTA_DmPinReply: PIN length %d refused", pin_len);
    accept = FALSE;
  }
  p_msg->accept = accept;
  if (accept) {
    p_msg->pin_len = pin_len;
    if (pin_len)
      memcpy(p_msg->p_pin, p_pin, pin_len);
  }
  bta_sys_sendmsg(p_msg);
}

tBTA_STATUS BTA_DmRemoveDevice(BD_ADDR bd_addr) {
  tBTA_STATUS status = BTA_SUCCESS;
  GKI_sched_lock();
  if (BTM_IsAclConnectionUp(bd_addr, BTA_TRANSPORT_LE) ||
      BTM_IsAclConnectionUp(bd_addr, BTA_TRANSPORT_BR_EDR))
    status = BTA_FAILURE;
  else
    BTM_SecDeleteDevice(bd_addr);
  GKI_sched_unlock();
  return status;
}

void BTA_SysFeatures(UINT16 sys_features) {
  bta_sys_set_sys_features(sys_features);
  APPL_TRACE_API("BTA_SysFeatures: sys_features = %d", sys_features);
}

/* Search requests. The caller's UUIDs are copied right behind the record. */
static void bta_dm_post_search(tBTA_DM_INQ *p_dm_inq, tBTA_SERVICE_MASK services, UINT8 num_uuid,
                               const tBT_UUID *p_uuid, tBTA_DM_SEARCH_CBACK *p_cback) {
  if (p_uuid == NULL)
    num_uuid = 0;
  UINT16 len = (UINT16)(sizeof(tBTA_DM_API_SEARCH) + num_uuid * sizeof(tBT_UUID));
  tBTA_DM_API_SEARCH *p_msg = (tBTA_DM_API_SEARCH *)bta_dm_msg(BTA_DM_API_SEARCH_EVT, len);
  if (p_msg == NULL)
    return;
  if (p_dm_inq)
    memcpy(&p_msg->inq_params, p_dm_inq, sizeof(tBTA_DM_INQ));
  p_msg->services = services;
  p_msg->p_cback = p_cback;
  p_msg->rs_res = 0;
  p_msg->num_uuid = num_uuid;
  if (num_uuid) {
    p_msg->p_uuid = (tBT_UUID *)(p_msg + 1);
    memcpy(p_msg->p_uuid, p_uuid, num_uuid * sizeof(tBT_UUID));
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_DmSearch(tBTA_DM_INQ *p_dm_inq, tBTA_SERVICE_MASK services,
                  tBTA_DM_SEARCH_CBACK *p_cback) {
  bta_dm_post_search(p_dm_inq, services, 0, NULL, p_cback);
}

void BTA_DmSearchExt(tBTA_DM_INQ *p_dm_inq, tBTA_SERVICE_MASK_EXT *p_services,
                     tBTA_DM_SEARCH_CBACK *p_cback) {
  if (p_services == NULL)
    bta_dm_post_search(p_dm_inq, 0, 0, NULL, p_cback);
  else
    bta_dm_post_search(p_dm_inq, p_services->srvc_mask, p_services->num_uuid, p_services->p_uuid,
                       p_cback);
}

void BTA_DmSearchCancel(void) {
  BT_HDR *p_msg = (BT_HDR *)bta_dm_msg(BTA_DM_API_SEARCH_CANCEL_EVT, sizeof(BT_HDR));
  if (p_msg)
    bta_sys_sendmsg(p_msg);
}

static void bta_dm_post_discover(BD_ADDR bd_addr, tBTA_SERVICE_MASK services, UINT8 num_uuid,
                                 const tBT_UUID *p_uuid, tBTA_DM_SEARCH_CBACK *p_cback,
                                 BOOLEAN sdp_search, tBTA_TRANSPORT transport, BOOLEAN skip_rnr) {
  if (p_uuid == NULL)
    num_uuid = 0;
  UINT16 len = (UINT16)(sizeof(tBTA_DM_API_DISCOVER) + num_uuid * sizeof(tBT_UUID));
  tBTA_DM_API_DISCOVER *p_msg = (tBTA_DM_API_DISCOVER *)bta_dm_msg(BTA_DM_API_DISCOVER_EVT, len);
  if (p_msg == NULL)
    return;
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->services = services;
  p_msg->p_cback = p_cback;
  p_msg->sdp_search = sdp_search;
  p_msg->transport = transport;
  p_msg->skip_rnr = skip_rnr;
  p_msg->num_uuid = num_uuid;
  if (num_uuid) {
    p_msg->p_uuid = (tBT_UUID *)(p_msg + 1);
    memcpy(p_msg->p_uuid, p_uuid, num_uuid * sizeof(tBT_UUID));
  }
  bta_sys_sendmsg(p_msg);
}

void BTA_DmDiscover(BD_ADDR bd_addr, tBTA_SERVICE_MASK services, tBTA_DM_SEARCH_CBACK *p_cback,
                    BOOLEAN sdp_search, BOOLEAN skip_rnr) {
  bta_dm_post_discover(bd_addr, services, 0, NULL, p_cback, sdp_search, BTA_TRANSPORT_UNKNOWN,
                       skip_rnr);
}

void BTA_DmDiscoverByTransport(BD_ADDR bd_addr, tBTA_SERVICE_MASK_EXT *p_services,
                               tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp_search,
                               tBTA_TRANSPORT transport) {
  if (p_services == NULL)
    bta_dm_post_discover(bd_addr, 0, 0, NULL, p_cback, sdp_search, transport, FALSE);
  else
    bta_dm_post_discover(bd_addr, p_services->srvc_mask, p_services->num_uuid, p_services->p_uuid,
                         p_cback, sdp_search, transport, FALSE);
}

void BTA_DmDiscoverExt(BD_ADDR bd_addr, tBTA_SERVICE_MASK_EXT *p_services,
                       tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp_search) {
  BTA_DmDiscoverByTransport(bd_addr, p_services, p_cback, sdp_search, BTA_TRANSPORT_UNKNOWN);
}

tBTA_STATUS BTA_DmDiDiscover(BD_ADDR remote_device, tSDP_DISCOVERY_DB *p_db, UINT32 len,
                             tBTA_DM_SEARCH_CBACK *p_cback) {
  tBTA_DM_API_DI_DISC *p_msg =
      (tBTA_DM_API_DI_DISC *)bta_dm_msg(BTA_DM_API_DI_DISCOVER_EVT, sizeof(tBTA_DM_API_DI_DISC));
  if (p_msg == NULL)
    return BTA_FAILURE;
  bdcpy(p_msg->bd_addr, remote_device);
  p_msg->p_sdp_db = p_db;
  p_msg->len = len;
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

/* Acting at once. */
UINT8 *BTA_CheckEirData(UINT8 *p_eir, UINT8 type, UINT8 *p_length) {
  return BTM_CheckEirData(p_eir, type, p_length);
}

void BTA_GetEirService(UINT8 *p_eir, tBTA_SERVICE_MASK *p_services) {
  UINT8 num_uuid = 0;
  UINT8 list[32 * LEN_UUID_16];
  BTM_GetEirUuidList(p_eir, LEN_UUID_16, &num_uuid, list, 32);
  if (num_uuid > 32)
    num_uuid = 32;
  for (UINT8 i = 0; i < num_uuid; i++) {
    UINT16 uuid16 = (UINT16)(list[2 * i] | (list[2 * i + 1] << 8));
    for (UINT8 id = 0; id < BTA_MAX_SERVICE_ID; id++) {
      if (bta_service_id_to_uuid_lkup_tbl[id] == uuid16) {
        *p_services |= (tBTA_SERVICE_MASK)1 << id;
        break;
      }
    }
    /* A headset in its HS role counts as the headset service. */
    if (uuid16 == 0x1131)
      *p_services |= (tBTA_SERVICE_MASK)1 << BTA_HSP_SERVICE_ID;
  }
}

tBTA_STATUS BTA_DmSetLocalDiRecord(tBTA_DI_RECORD *p_device_info, UINT32 *p_handle) {
  tBTA_STATUS status = BTA_FAILURE;
  GKI_sched_lock();
  if (bta_dm_di_cb.di_num < BTA_DI_NUM_MAX &&
      SDP_SetLocalDiRecord(p_device_info, p_handle) == SDP_SUCCESS) {
    if (!p_device_info->primary_record)
      bta_dm_di_cb.di_handle[bta_dm_di_cb.di_num++] = *p_handle;
    bta_sys_add_uuid(UUID_SERVCLASS_PNP_INFORMATION);
    status = BTA_SUCCESS;
  }
  GKI_sched_unlock();
  return status;
}

tBTA_STATUS BTA_DmGetLocalDiRecord(tBTA_DI_GET_RECORD *p_device_info, UINT32 *p_handle) {
  GKI_sched_lock();
  UINT16 status = SDP_GetLocalDiRecord(p_device_info, p_handle);
  GKI_sched_unlock();
  return status == SDP_SUCCESS ? BTA_SUCCESS : BTA_FAILURE;
}

tBTA_STATUS BTA_DmGetDiRecord(UINT8 get_record_index, tBTA_DI_GET_RECORD *p_device_info,
                              tSDP_DISCOVERY_DB *p_db) {
  GKI_sched_lock();
  UINT16 status = SDP_GetDiRecord(get_record_index, p_device_info, p_db);
  GKI_sched_unlock();
  return status == SDP_SUCCESS ? BTA_SUCCESS : BTA_FAILURE;
}

void BTA_DmBleAdvAddUUID(void) {}
void BTA_DmBleAdvRemoveUUID(void) {}
void BTA_DmSetMpsRecord(void) {}
void BTA_DmMpsDiscover(void) {}
