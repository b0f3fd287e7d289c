/* Server security module: the security client's requests (server task), the device manager's
 * security events (the callback runs in the stack task and forwards them; the server task
 * sends them to the security client), the list of connected peers and the special devices
 * that must authenticate before SDP. Keys pass through to the client and back; none is traced. */
#include "server/sec/zivo_sv_sec.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_boot.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_fs.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"

/* The defaults hold from the start, before the module is initialised: the call-outs read
 * them. */
tZIVO_SV_SEC_CB zivo_sv_sec_cb = {3, 3, 0x0D, ZIVO_CONN_ID_NONE, ZIVO_CLIENT_NONE, {0}, 0,
                                  0, 0, {}};
tZIVO_SI_DEV si_dev[ZIVO_SEC_MAX_SI_DEV];

/* ---- Client records ---- */

typedef struct {
  UINT8 io_cap;
  UINT8 auth_req;
  UINT8 le_auth_req;
  BOOLEAN ssp_debug;
} tZIVO_SEC_MSGID_SET_SEC_CMD_REQ;

typedef struct {
  BD_ADDR bd_addr;
} tZIVO_SEC_BD_ADDR_REQ; /* 301, 302, 308, 312 */

typedef struct {
  BD_ADDR bd_addr;
  UINT8 pin_code[16];
  UINT8 pin_len;
  UINT32 ble_passkey;
  BOOLEAN is_ble;
  BOOLEAN ble_accept;
} tZIVO_SEC_PIN_CODE_REPLY;
static_assert(sizeof(tZIVO_SEC_PIN_CODE_REPLY) == 32 &&
                  offsetof(tZIVO_SEC_PIN_CODE_REPLY, ble_passkey) == 24 &&
                  offsetof(tZIVO_SEC_PIN_CODE_REPLY, ble_accept) == 29,
              "PIN reply layout");

typedef struct {
  BD_ADDR bd_addr;
  UINT32 passkey;
} tZIVO_SEC_PASSKEY_REPLY;
static_assert(sizeof(tZIVO_SEC_PASSKEY_REPLY) == 12, "passkey reply layout");

typedef struct {
  BD_ADDR bd_addr;
  BOOLEAN accept;
  BOOLEAN is_ble;
} tZIVO_SEC_SP_CFM_REPLY;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 trusted_service;
  UINT8 auth;
} tZIVO_SEC_AUTH_REPLY;

typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS class_of_device;
  LINK_KEY link_key;
  BOOLEAN link_key_present;
  UINT32 trusted_services;
  BOOLEAN is_trusted;
  UINT8 key_type;
  UINT8 io_cap;
  BD_NAME bd_name;
  UINT8 features[8];
  UINT8 ble_addr_type;
  UINT8 device_type;
  UINT8 inq_result_type;
  BOOLEAN ble_link_key_present;
  tBTM_LE_PENC_KEYS le_penc_key;
  tBTM_LE_PCSRK_KEYS le_pcsrk_key;
  tBTM_LE_LCSRK_KEYS le_lcsrk_key;
  tBTM_LE_PID_KEYS le_pid_key;
  tBTM_LE_LENC_KEYS le_lenc_key;
} tZIVO_SEC_ADD_DEV;
static_assert(sizeof(tZIVO_SEC_ADD_DEV) == 416 &&
                  offsetof(tZIVO_SEC_ADD_DEV, trusted_services) == 28 &&
                  offsetof(tZIVO_SEC_ADD_DEV, bd_name) == 35 &&
                  offsetof(tZIVO_SEC_ADD_DEV, ble_addr_type) == 292 &&
                  offsetof(tZIVO_SEC_ADD_DEV, le_penc_key) == 296 &&
                  offsetof(tZIVO_SEC_ADD_DEV, le_pcsrk_key) == 324 &&
                  offsetof(tZIVO_SEC_ADD_DEV, le_lcsrk_key) == 348 &&
                  offsetof(tZIVO_SEC_ADD_DEV, le_pid_key) == 372 &&
                  offsetof(tZIVO_SEC_ADD_DEV, le_lenc_key) == 396,
              "add-device layout");

/* Device types of request 307. */
#define ZIVO_SEC_DEVICE_TYPE_BLE 2
#define ZIVO_SEC_DEVICE_TYPE_DUMO 3
#define ZIVO_SEC_INQ_RESULT_BLE 2

/* ---- Client event records: built in a zeroed area; offsets in bytes ---- */

#define ZIVO_SEC_MSG_SIZE 276
#define ZIVO_SEC_LINK_UP_LEN 10
#define ZIVO_SEC_LINK_DOWN_LEN 8
#define ZIVO_SEC_PIN_REQ_LEN 258
#define ZIVO_SEC_AUTH_CMPL_LEN 275
#define ZIVO_SEC_AUTHORIZE_LEN 256
#define ZIVO_SEC_SP_CFM_REQ_LEN 268
#define ZIVO_SEC_SP_KEY_NOTIF_LEN 268
#define ZIVO_SEC_SP_RMT_OOB_LEN 258
#define ZIVO_SEC_KEY_PRESS_LEN 7
#define ZIVO_SEC_BLE_KEY_LEN 36
#define ZIVO_SEC_ADDR_LEN 6
#define ZIVO_SEC_SIG_STRENGTH_LEN 11
/* The LE key value's length by key type. */
#define ZIVO_SEC_PENC_LEN 28
#define ZIVO_SEC_PID_LEN 23
#define ZIVO_SEC_CSRK_LEN 24
#define ZIVO_SEC_LENC_LEN 20
#define ZIVO_SEC_KEY_VALUE_LEN 28

/* Signal-strength mask bits. */
#define ZIVO_SEC_SIG_RSSI 0x1
#define ZIVO_SEC_SIG_LINK_QUALITY 0x2
#define ZIVO_SEC_SIG_RAW_RSSI 0x4
#define ZIVO_SEC_RAW_RSSI_OPCODE 0xFC48

/* What the stack task forwards for a link up and an LE key (the layouts of 313 and 325). */
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS class_of_device;
  UINT8 link_type;
} tZIVO_SEC_LINK_UP;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 key_type;
  UINT8 key_value[ZIVO_SEC_KEY_VALUE_LEN];
} tZIVO_SEC_BLE_KEY;
static_assert(sizeof(tZIVO_SEC_LINK_UP) == ZIVO_SEC_LINK_UP_LEN, "link-up layout");
static_assert(offsetof(tZIVO_SEC_BLE_KEY, key_value) == 7, "LE key layout");

/* TRUE while the client that made itself the security client is still connected. */
static BOOLEAN zivo_sv_sec_client_connected(void) {
  return zivo_sv_conn_is_current(zivo_sv_sec_cb.sec_conn_id);
}

/* Events go to the security client's connection: when it has gone, even if its slot already
 * serves another client, they are dropped (the drop trace names the event, never its data). */
static void zivo_sv_sec_send_evt(UINT16 evt, const void *p_data, UINT16 len) {
  tZIVO_CONN_ID conn_id = zivo_sv_sec_cb.sec_conn_id;
  if (conn_id == ZIVO_CONN_ID_NONE) {
    APPL_TRACE_WARNING("zivo_sv_sec: no security client, event %d dropped", evt);
    return;
  }
  zivo_sv_send_control_data_to_conn(conn_id, (tZIVO_MSG_ID)(evt | ZIVO_MSGID_EVENT), (void *)p_data,
                                    len);
}

/* ---- Peers and special devices (under the process-wide lock: both tasks use them) ---- */

static void zivo_sv_sec_dev_add(BD_ADDR bd_addr, UINT8 link_type) {
  UINT16 handle = BTM_GetHCIConnHandle(bd_addr, link_type);
  if (handle == 0xFFFF)
    APPL_TRACE_ERROR("zivo_sv_sec_dev_add BTM_GetHCIConnHandle() failed");
  GKI_disable();
  tZIVO_SEC_CON_DEV *p_free = NULL;
  for (auto &d : zivo_sv_sec_cb.peer_devices) {
    if (!(d.mask & ZIVO_SEC_PEER_IN_USE)) {
      p_free = &d;
      break;
    }
  }
  if (p_free) {
    bdcpy(p_free->bd_addr, bd_addr);
    p_free->conn_handle = handle;
    p_free->link_type = link_type;
    p_free->mask = ZIVO_SEC_PEER_IN_USE;
  }
  GKI_enable();
  if (p_free == NULL)
    APPL_TRACE_ERROR("zivo_sv_sec_dev_add Memory Full");
}

static void zivo_sv_sec_dev_remove(BD_ADDR bd_addr) {
  BOOLEAN found = FALSE;
  GKI_disable();
  for (auto &d : zivo_sv_sec_cb.peer_devices) {
    if ((d.mask & ZIVO_SEC_PEER_IN_USE) && bdcmp(d.bd_addr, bd_addr) == 0) {
      memset(&d, 0, sizeof(d));
      found = TRUE;
      break;
    }
  }
  GKI_enable();
  if (!found)
    APPL_TRACE_ERROR("zivo_sv_sec_dev_remove Device Address not found");
}

/* Copies the listed peer of the address (or of the handle when bd_addr is null). */
static BOOLEAN zivo_sv_sec_dev_get(const UINT8 *bd_addr, UINT16 handle, tZIVO_SEC_CON_DEV *p_out) {
  BOOLEAN found = FALSE;
  GKI_disable();
  for (const auto &d : zivo_sv_sec_cb.peer_devices) {
    if (!(d.mask & ZIVO_SEC_PEER_IN_USE))
      continue;
    if (bd_addr ? bdcmp(d.bd_addr, bd_addr) == 0 : d.conn_handle == handle) {
      *p_out = d;
      found = TRUE;
      break;
    }
  }
  GKI_enable();
  return found;
}

BOOLEAN zivo_sv_check_auth_for_sdp(BD_ADDR bd_addr) {
  BOOLEAN enforce = FALSE;
  GKI_disable();
  for (const auto &e : si_dev) {
    if (e.in_use && e.dev.platform == ZIVO_SEC_PLATFORM_AUTH_SDP &&
        bdcmp(e.dev.bd_addr, bd_addr) == 0) {
      enforce = TRUE;
      break;
    }
  }
  GKI_enable();
  if (enforce)
    return TRUE;
  /* Sent from the stack task: the control socket's sends are serialised. */
  zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_LINK_KEY_UNKNOWN_EVT, bd_addr, ZIVO_SEC_ADDR_LEN);
  return FALSE;
}

/* ---- The device manager's security callback (stack task) ---- */

void zivo_sv_dm_security_cback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data) {
  switch (event) {
    case BTA_DM_ENABLE_EVT: {
      UINT8 mode = BTM_GetSecurityMode();
      if (mode != BTM_SEC_MODE_SP_DEBUG)
        zivo_sv_sec_cb.security_mode = mode;
      tBTM_VERSION_INFO vers;
      memset(&vers, 0, sizeof(vers));
      BTM_ReadLocalVersion(&vers);
      APPL_TRACE_DEBUG("HCI_Revision:0x%04X LMP_SubVersion:0x%04X", vers.hci_revision,
                       vers.lmp_subversion);
      APPL_TRACE_DEBUG("FW Version:%d.%d.%d.%d", (vers.lmp_subversion >> 13) & 0x07,
                       (vers.lmp_subversion >> 8) & 0x1F, vers.lmp_subversion & 0xFF,
                       vers.hci_revision & 0x0FFF);
      zivo_sv_cback_forward(ZIVO_SV_MODULE_DM, event, p_data, p_data ? sizeof(tBTA_DM_SEC) : 0);
      break;
    }
    case BTA_DM_DISABLE_EVT:
      zivo_sv_cback_forward(ZIVO_SV_MODULE_DM, event, p_data, p_data ? sizeof(tBTA_DM_SEC) : 0);
      break;
    case BTA_DM_LINK_UP_EVT: {
      if (p_data == NULL)
        break;
      tZIVO_SEC_LINK_UP up;
      memset(&up, 0, sizeof(up));
      bdcpy(up.bd_addr, p_data->link_up.bd_addr);
      tBTM_SEC_DEV_REC *p_rec = btm_find_dev(p_data->link_up.bd_addr);
      if (p_rec)
        memcpy(up.class_of_device, p_rec->dev_class, DEV_CLASS_LEN);
      up.link_type = p_data->link_up.link_type;
      /* The peer is listed before the event that makes it visible is posted. */
      zivo_sv_sec_dev_add(up.bd_addr, up.link_type);
      zivo_sv_cback_forward(ZIVO_SV_MODULE_SEC, event, &up, sizeof(up));
      break;
    }
    case BTA_DM_LINK_DOWN_EVT:
      if (p_data == NULL)
        break;
      zivo_sv_sec_dev_remove(p_data->link_down.bd_addr);
      zivo_sv_cback_forward(ZIVO_SV_MODULE_SEC, event, p_data, sizeof(tBTA_DM_SEC));
      break;
    case BTA_DM_BLE_KEY_EVT: {
      if (p_data == NULL)
        break;
      tZIVO_SEC_BLE_KEY key;
      memset(&key, 0, sizeof(key));
      bdcpy(key.bd_addr, p_data->ble_key.bd_addr);
      key.key_type = p_data->ble_key.key_type;
      if (p_data->ble_key.p_key_value)
        memcpy(key.key_value, p_data->ble_key.p_key_value, sizeof(tBTM_LE_KEY_VALUE));
      zivo_sv_cback_forward(ZIVO_SV_MODULE_SEC, event, &key, sizeof(key));
      memset(&key, 0, sizeof(key));
      break;
    }
    default:
      zivo_sv_cback_forward(ZIVO_SV_MODULE_SEC, event, p_data, p_data ? sizeof(tBTA_DM_SEC) : 0);
      break;
  }
}

/* ---- Forwarded events (server task) ---- */

/* Active links: links not suspended, for the audio source module. */
static void zivo_sv_sec_report_active_links(void) {
  UINT8 active;
  if (zivo_sv_sec_cb.busy_level == 0) {
    zivo_sv_sec_cb.suspended_num = 0;
    active = 0;
  } else if (zivo_sv_sec_cb.busy_level >= zivo_sv_sec_cb.suspended_num) {
    active = (UINT8)(zivo_sv_sec_cb.busy_level - zivo_sv_sec_cb.suspended_num);
  } else {
    active = zivo_sv_sec_cb.busy_level;
  }
  zivo_sv_av_busy_level(active);
}

/* The raw RSSI read's completion (stack task): a second signal-strength event. */
static void zivo_sv_sec_read_rawrssi_cback(tBTM_VSC_CMPL *p_cmpl) {
  if (p_cmpl == NULL || p_cmpl->p_param_buf == NULL || p_cmpl->param_len < 4) {
    APPL_TRACE_ERROR("zivo_sv_sec_read_rawrssi_cback short answer");
    return;
  }
  const UINT8 *rp = p_cmpl->p_param_buf;
  if (rp[0] != 0) {
    APPL_TRACE_ERROR("zivo_sv_sec_read_rawrssi_cback failed status:0x%X", rp[0]);
    return;
  }
  UINT16 handle = (UINT16)(rp[1] | (rp[2] << 8));
  tZIVO_SEC_CON_DEV dev;
  if (!zivo_sv_sec_dev_get(NULL, handle, &dev)) {
    APPL_TRACE_ERROR("zivo_sv_sec_dev_get_by_hdl ConHdl:0x%x not found", handle);
    return;
  }
  UINT8 msg[ZIVO_SEC_SIG_STRENGTH_LEN];
  memset(msg, 0, sizeof(msg));
  bdcpy(msg, dev.bd_addr);
  msg[6] = ZIVO_SEC_SIG_RAW_RSSI;
  msg[8] = rp[3];
  msg[10] = dev.link_type;
  zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SIG_STRENGTH_EVT, msg, sizeof(msg));
}

static void zivo_sv_sec_sig_strength(const tBTA_DM_SIG_STRENGTH *p) {
  UINT8 msg[ZIVO_SEC_SIG_STRENGTH_LEN];
  memset(msg, 0, sizeof(msg));
  bdcpy(msg, p->bd_addr);
  msg[6] = p->mask;
  if (p->mask & ZIVO_SEC_SIG_RSSI)
    msg[7] = (UINT8)p->rssi_value;
  if (p->mask & ZIVO_SEC_SIG_LINK_QUALITY)
    msg[9] = p->link_quality_value;
  tZIVO_SEC_CON_DEV dev;
  BOOLEAN listed = zivo_sv_sec_dev_get(p->bd_addr, 0, &dev);
  if (listed)
    msg[10] = dev.link_type;
  else
    APPL_TRACE_ERROR("zivo_sv_sec_dev_get_by_addr Device Address not found");
  zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SIG_STRENGTH_EVT, msg, sizeof(msg));
  if ((p->mask & ZIVO_SEC_SIG_RSSI) && listed) {
    UINT8 param[2] = {(UINT8)(dev.conn_handle & 0xFF), (UINT8)(dev.conn_handle >> 8)};
    BTA_DmVendorSpecificCommand(ZIVO_SEC_RAW_RSSI_OPCODE, sizeof(param), param,
                                zivo_sv_sec_read_rawrssi_cback);
  }
}

/* Address, class and name at 0, 6 and 9: the layout of 319 to 322. */
static void zivo_sv_sec_put_addr_class_name(UINT8 *msg, const BD_ADDR bd_addr,
                                            const DEV_CLASS dev_class, const UINT8 *bd_name) {
  bdcpy(msg, bd_addr);
  if (dev_class)
    memcpy(msg + 6, dev_class, DEV_CLASS_LEN);
  memcpy(msg + 9, bd_name, strnlen((const char *)bd_name, BD_NAME_LEN));
}

static void zivo_sv_sec_put_int(UINT8 *p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  p[2] = (UINT8)(v >> 16);
  p[3] = (UINT8)(v >> 24);
}

/* The value length of an LE key event by key type; 0 for types that carry none. */
static UINT16 zivo_sv_sec_ble_key_len(UINT8 key_type) {
  switch (key_type) {
    case BTM_LE_KEY_PENC:
      return ZIVO_SEC_PENC_LEN;
    case BTM_LE_KEY_PID:
      return ZIVO_SEC_PID_LEN;
    case BTM_LE_KEY_PCSRK:
    case BTM_LE_KEY_LCSRK:
      return ZIVO_SEC_CSRK_LEN;
    case BTM_LE_KEY_LENC:
      return ZIVO_SEC_LENC_LEN;
    default:
      return 0;
  }
}

/* ---- the module's own refusals ---- */
/* A refusal of a prompt nobody answers; TRUE when nothing is left to post. Kept while it finds no
 * buffer: lost, the pairing would wait for the controller's time-out, and the device manager
 * below would stay taken by it for the next pairing. Not wanted once that pairing has ended. */
static BOOLEAN zivo_sv_sec_post_refusal(void *p_ctx) {
  tZIVO_SEC_REFUSAL *p = (tZIVO_SEC_REFUSAL *)p_ctx;
  if (!p->owed)
    return TRUE;
  tBTA_STATUS posted = p == &zivo_sv_sec_cb.refusals[ZIVO_SEC_REFUSE_LE]
                           ? BTA_DmBleConfirmReply(p->bd_addr, FALSE)
                           : BTA_DmConfirm(p->bd_addr, FALSE);
  if (posted != BTA_SUCCESS)
    return FALSE;
  p->owed = FALSE;
  return TRUE;
}

/* A new confirmation prompt on the transport: the stack pairs one device at a time on each, so
 * the pairing a refusal still kept was for has ended, even when its end was not heard (its report
 * found no buffer either). Kept, the refusal would answer the new prompt, also the same peer's. */
static void zivo_sv_sec_refusal_over(UINT8 transport) {
  tZIVO_SEC_REFUSAL *p = &zivo_sv_sec_cb.refusals[transport];
  p->owed = FALSE;
  zivo_sv_post_drop(zivo_sv_sec_post_refusal, p);
}

/* The module refuses the peer's prompt on the transport: now, or once a buffer is free. A new
 * prompt on the transport ends the one a kept refusal was for. */
static void zivo_sv_sec_refuse(UINT8 transport, const BD_ADDR bd_addr) {
  tZIVO_SEC_REFUSAL *p = &zivo_sv_sec_cb.refusals[transport];
  bdcpy(p->bd_addr, bd_addr);
  p->owed = TRUE;
  zivo_sv_post_or_keep(zivo_sv_sec_post_refusal, p);
}

/* The peer's pairing has ended (completed, or its link went): a refusal still kept for it is
 * not wanted. */
static void zivo_sv_sec_refusals_end(const BD_ADDR bd_addr) {
  for (tZIVO_SEC_REFUSAL &r : zivo_sv_sec_cb.refusals) {
    if (r.owed && bdcmp(r.bd_addr, bd_addr) == 0) {
      r.owed = FALSE;
      zivo_sv_post_drop(zivo_sv_sec_post_refusal, &r);
    }
  }
}

/* What the security client hears of an answer or request handed to the device manager. */
static tZIVO_STATUS zivo_sv_sec_posted(tBTA_STATUS posted) {
  return posted == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_SEND_FAIL;
}

void zivo_sv_bta_sec_evt_hdlr(UINT16 event, void *p_buf, UINT16 length) {
  /* Forwarded records are either the whole event union or the module's own short records. */
  UINT16 need = sizeof(tBTA_DM_SEC);
  if (event == BTA_DM_LINK_UP_EVT)
    need = sizeof(tZIVO_SEC_LINK_UP);
  else if (event == BTA_DM_BLE_KEY_EVT)
    need = sizeof(tZIVO_SEC_BLE_KEY);
  if (p_buf == NULL || length < need) {
    APPL_TRACE_ERROR("zivo_sv_bta_sec_evt_hdlr: event %d with %d bytes dropped", event, length);
    return;
  }
  tBTA_DM_SEC *p_data = (tBTA_DM_SEC *)p_buf;
  UINT8 msg[ZIVO_SEC_MSG_SIZE];
  memset(msg, 0, sizeof(msg));
  switch (event) {
    case BTA_DM_ENABLE_EVT:
    case BTA_DM_DISABLE_EVT:
      APPL_TRACE_ERROR("zivo_sv_bta_sec_evt_hdlr: this event should be handled by DM module !!");
      break;
    case BTA_DM_PIN_REQ_EVT:
      bdcpy(msg, p_data->pin_req.bd_addr);
      memcpy(msg + 6, p_data->pin_req.bd_name,
             strnlen((char *)p_data->pin_req.bd_name, BD_NAME_LEN));
      memcpy(msg + 255, p_data->pin_req.dev_class, DEV_CLASS_LEN);
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_PIN_CODE_REQ_EVT, msg, ZIVO_SEC_PIN_REQ_LEN);
      break;
    case BTA_DM_AUTH_CMPL_EVT: {
      const tBTA_DM_AUTH_CMPL *p = &p_data->auth_cmpl;
      bdcpy(msg, p->bd_addr);
      memcpy(msg + 6, p->bd_name, strnlen((const char *)p->bd_name, BD_NAME_LEN));
      msg[255] = p->key_present;
      memcpy(msg + 256, p->key, LINK_KEY_LEN);
      msg[272] = p->key_type;
      msg[273] = p->success;
      msg[274] = p->fail_reason;
      zivo_sv_sec_refusals_end(p->bd_addr);
      /* The bond of request 301 with this peer has ended. */
      if (zivo_sv_sec_cb.bond_client_num != ZIVO_CLIENT_NONE &&
          bdcmp(zivo_sv_sec_cb.bond_bd_addr, p->bd_addr) == 0)
        zivo_sv_sec_cb.bond_client_num = ZIVO_CLIENT_NONE;
      APPL_TRACE_EVENT("zivo_sv_bta_sec_evt_hdlr: auth complete success:%d reason:%d key:%d",
                       p->success, p->fail_reason, p->key_present);
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_AUTH_COMPLETE_EVT, msg, ZIVO_SEC_AUTH_CMPL_LEN);
      memset(msg, 0, sizeof(msg));
      break;
    }
    case BTA_DM_AUTHORIZE_EVT:
      bdcpy(msg, p_data->authorize.bd_addr);
      memcpy(msg + 6, p_data->authorize.bd_name,
             strnlen((char *)p_data->authorize.bd_name, BD_NAME_LEN));
      msg[255] = p_data->authorize.service;
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_AUTHORIZE_EVT, msg, ZIVO_SEC_AUTHORIZE_LEN);
      break;
    case BTA_DM_LINK_UP_EVT:
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_LINK_UP_EVT, p_buf, ZIVO_SEC_LINK_UP_LEN);
      break;
    case BTA_DM_LINK_DOWN_EVT:
      zivo_sv_sec_refusals_end(p_data->link_down.bd_addr);
      bdcpy(msg, p_data->link_down.bd_addr);
      msg[6] = p_data->link_down.status;
      msg[7] = p_data->link_down.link_type;
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_LINK_DOWN_EVT, msg, ZIVO_SEC_LINK_DOWN_LEN);
      break;
    case BTA_DM_SIG_STRENGTH_EVT:
      zivo_sv_sec_sig_strength(&p_data->sig_strength);
      break;
    case BTA_DM_BUSY_LEVEL_EVT:
      zivo_sv_sec_cb.busy_level = p_data->busy_level.level;
      zivo_sv_sec_report_active_links();
      break;
    case BTA_DM_BOND_CANCEL_CMPL_EVT: {
      UINT16 status =
          p_data->bond_cancel_cmpl.result == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_SEC_BOND_CANCEL_FAIL;
      /* A bond that ends by its cancellation (or by its timer while waiting for the peer's PIN
       * request) gets no authentication complete: the bond of request 301 is over. Only one
       * pairing runs at a time, so the event is that bond's. A failed cancellation leaves the
       * bond running. */
      if (status == ZIVO_SUCCESS)
        zivo_sv_sec_cb.bond_client_num = ZIVO_CLIENT_NONE;
      msg[0] = (UINT8)status;
      msg[1] = (UINT8)(status >> 8);
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_BOND_CANCEL_CMPL_EVT, msg, 2);
      break;
    }
    case BTA_DM_SP_CFM_REQ_EVT: {
      const tBTA_DM_SP_CFM_REQ *p = &p_data->cfm_req;
      if (!zivo_sv_sec_client_connected()) {
        APPL_TRACE_WARNING("zivo_sv_bta_sec_evt_hdlr: no security client, confirmation refused");
        zivo_sv_sec_refuse(ZIVO_SEC_REFUSE_BR_EDR, p->bd_addr);
        break;
      }
      zivo_sv_sec_refusal_over(ZIVO_SEC_REFUSE_BR_EDR);
      zivo_sv_sec_put_addr_class_name(msg, p->bd_addr, p->dev_class, p->bd_name);
      zivo_sv_sec_put_int(msg + 260, p->num_val);
      msg[264] = p->just_works;
      msg[265] = FALSE;
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SP_CFM_REQ_EVT, msg, ZIVO_SEC_SP_CFM_REQ_LEN);
      break;
    }
    case BTA_DM_SP_KEY_NOTIF_EVT:
    case BTA_DM_BLE_PASSKEY_NOTIF_EVT: {
      const tBTA_DM_SP_KEY_NOTIF *p = &p_data->key_notif;
      zivo_sv_sec_put_addr_class_name(msg, p->bd_addr, p->dev_class, p->bd_name);
      zivo_sv_sec_put_int(msg + 260, p->passkey);
      msg[264] = event == BTA_DM_SP_KEY_NOTIF_EVT ? BTA_TRANSPORT_BR_EDR : BTA_TRANSPORT_LE;
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SP_KEY_NOTIF_EVT, msg, ZIVO_SEC_SP_KEY_NOTIF_LEN);
      memset(msg, 0, sizeof(msg));
      break;
    }
    case BTA_DM_SP_KEY_REQ_EVT: {
      const tBTA_DM_SP_KEY_REQ *p = &p_data->key_req;
      zivo_sv_sec_put_addr_class_name(msg, p->bd_addr, p->dev_class, p->bd_name);
      msg[264] = BTA_TRANSPORT_BR_EDR;
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SP_KEY_REQ_EVT, msg, ZIVO_SEC_SP_KEY_NOTIF_LEN);
      break;
    }
    case BTA_DM_SP_RMT_OOB_EVT: {
      const tBTA_DM_SP_RMT_OOB *p = &p_data->rmt_oob;
      zivo_sv_sec_put_addr_class_name(msg, p->bd_addr, p->dev_class, p->bd_name);
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SP_RMT_OOB_EVT, msg, ZIVO_SEC_SP_RMT_OOB_LEN);
      break;
    }
    case BTA_DM_SP_KEYPRESS_EVT:
      bdcpy(msg, p_data->key_press.bd_addr);
      msg[6] = p_data->key_press.notif_type;
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SP_KEY_PRESS_EVT, msg, ZIVO_SEC_KEY_PRESS_LEN);
      break;
    case BTA_DM_ROLE_CHG_EVT:
      APPL_TRACE_DEBUG("zivo_sv_bta_sec_evt_hdlr: role change: %s",
                       p_data->role_chg.new_role == 0 ? "Master" : "Slave");
      break;
    case BTA_DM_BLE_KEY_EVT: {
      const tZIVO_SEC_BLE_KEY *p = (const tZIVO_SEC_BLE_KEY *)p_buf;
      bdcpy(msg, p->bd_addr);
      msg[6] = p->key_type;
      memcpy(msg + 8, p->key_value, zivo_sv_sec_ble_key_len(p->key_type));
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_BLE_KEY_EVT, msg, ZIVO_SEC_BLE_KEY_LEN);
      memset(msg, 0, sizeof(msg));
      break;
    }
    case BTA_DM_BLE_SEC_REQ_EVT:
      bdcpy(msg, p_data->ble_req.bd_addr);
      memcpy(msg + 6, p_data->ble_req.bd_name,
             strnlen((char *)p_data->ble_req.bd_name, BD_NAME_LEN));
      msg[255] = ZIVO_SEC_LE_SERVICE_ID;
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_AUTHORIZE_EVT, msg, ZIVO_SEC_AUTHORIZE_LEN);
      break;
    case BTA_DM_BLE_PASSKEY_REQ_EVT:
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_BLE_PASSKEY_REQ_EVT, p_data->ble_req.bd_addr,
                           ZIVO_SEC_ADDR_LEN);
      break;
    case BTA_DM_BLE_OOB_REQ_EVT:
      APPL_TRACE_WARNING("BTA_DM_BLE_OOB_REQ_EVT received: not handled yet");
      break;
    case BTA_DM_BLE_LOCAL_IR_EVT:
      zivo_sv_sec_store_ble_local_keys(BTM_BLE_KEY_TYPE_ID, (const UINT8 *)&p_data->ble_id_keys,
                                       sizeof(tBTA_BLE_LOCAL_ID_KEYS));
      memset(p_buf, 0, length);
      break;
    case BTA_DM_BLE_LOCAL_ER_EVT:
      zivo_sv_sec_store_ble_local_keys(BTM_BLE_KEY_TYPE_ER, p_data->ble_er, sizeof(BT_OCTET16));
      memset(p_buf, 0, length);
      break;
    case BTA_DM_BLE_NC_REQ_EVT: {
      const tBTA_DM_SP_KEY_NOTIF *p = &p_data->key_notif;
      if (!zivo_sv_sec_client_connected()) {
        APPL_TRACE_WARNING("zivo_sv_bta_sec_evt_hdlr: no security client, comparison refused");
        zivo_sv_sec_refuse(ZIVO_SEC_REFUSE_LE, p->bd_addr);
        break;
      }
      zivo_sv_sec_refusal_over(ZIVO_SEC_REFUSE_LE);
      zivo_sv_sec_put_addr_class_name(msg, p->bd_addr, NULL, p->bd_name);
      zivo_sv_sec_put_int(msg + 260, p->passkey);
      msg[265] = TRUE;
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SP_CFM_REQ_EVT, msg, ZIVO_SEC_SP_CFM_REQ_LEN);
      break;
    }
    case BTA_DM_LINK_SUSPEND_EVT:
      zivo_sv_sec_cb.suspended_num++;
      zivo_sv_sec_report_active_links();
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SUSPENDED_EVT, p_data->ble_req.bd_addr,
                           ZIVO_SEC_ADDR_LEN);
      break;
    case BTA_DM_LINK_RESUME_EVT:
      if (zivo_sv_sec_cb.suspended_num > 0)
        zivo_sv_sec_cb.suspended_num--;
      zivo_sv_sec_report_active_links();
      zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_RESUMED_EVT, p_data->ble_req.bd_addr, ZIVO_SEC_ADDR_LEN);
      break;
    default:
      APPL_TRACE_ERROR("Unknown sec event %d", event);
      break;
  }
}

/* Call-out event 10: the local out-of-band data, in a 276-byte record. */
#define ZIVO_SEC_CO_LOCAL_OOB_EVT 10
#define ZIVO_SEC_LOCAL_OOB_DATA_LEN 33

void zivo_sv_sec_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  if (event != ZIVO_SEC_CO_LOCAL_OOB_EVT) {
    APPL_TRACE_ERROR("zivo_sv_sec_bta_co_evt_hdlr: Unknown Event (0x%02x)", event);
    return;
  }
  UINT8 msg[ZIVO_SEC_MSG_SIZE];
  memset(msg, 0, sizeof(msg));
  UINT16 len =
      p_msg->hdr.len < ZIVO_SEC_LOCAL_OOB_DATA_LEN ? p_msg->hdr.len : ZIVO_SEC_LOCAL_OOB_DATA_LEN;
  memcpy(msg, (UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE, len);
  zivo_sv_sec_send_evt(ZIVO_SEC_MSGID_SP_LOCAL_OOB_EVT, msg, sizeof(msg));
  memset(msg, 0, sizeof(msg));
}

/* ---- Requests (server task) ---- */

static void zivo_sv_sec_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

/* Applies the simple-pairing debug mode (or the mode found at enable) in the stack task. */
static void zivo_sv_sec_set_mode_cback(void *p_param) {
  BOOLEAN ssp_debug = (BOOLEAN)(uintptr_t)p_param;
  BTM_SetSecurityMode(ssp_debug ? BTM_SEC_MODE_SP_DEBUG : zivo_sv_sec_cb.security_mode);
}

static void zivo_sv_sec_set_sec_hdlr(tZIVO_CLIENT_NB client, const UINT8 *p_buffer) {
  tZIVO_SEC_MSGID_SET_SEC_CMD_REQ req;
  memcpy(&req, p_buffer, sizeof(req));
  if (req.io_cap >= BTM_IO_CAP_MAX) {
    zivo_sv_sec_reply(client, ZIVO_SEC_MSGID_SET_SEC_CMD, ZIVO_BAD_PARAM);
    return;
  }
  zivo_sv_sec_cb.io_cap = req.io_cap;
  zivo_sv_sec_cb.auth_req = req.auth_req;
  zivo_sv_sec_cb.le_auth_req = req.le_auth_req;
  zivo_sv_sec_cb.sec_conn_id = zivo_sv_client_conn_id(client);
  bta_dmexecutecallback(zivo_sv_sec_set_mode_cback, (void *)(uintptr_t)(req.ssp_debug != 0));
  zivo_sv_sec_reply(client, ZIVO_SEC_MSGID_SET_SEC_CMD, ZIVO_SUCCESS);
}

/* TRUE when the `len` bytes at p are all zero: a key part never given or never written. */
static BOOLEAN zivo_sv_sec_all_zero(const void *p, size_t len) {
  const UINT8 *p_byte = (const UINT8 *)p;
  UINT8 any = 0;
  for (size_t i = 0; i < len; i++)
    any |= p_byte[i];
  return any == 0;
}

/* Request 307. The record goes down in parts (the device, then its LE record and keys): when a
 * part finds no buffer the rest is not sent and the add is refused, so that the client adds it
 * again whole (each part replaces what an earlier add left). */
static void zivo_sv_sec_add_dev_hdlr(tZIVO_CLIENT_NB client, const UINT8 *p_buffer) {
  tZIVO_SEC_ADD_DEV dev;
  memcpy(&dev, p_buffer, sizeof(dev));
  BOOLEAN le_part = dev.device_type == ZIVO_SEC_DEVICE_TYPE_BLE ||
                    (dev.device_type == ZIVO_SEC_DEVICE_TYPE_DUMO &&
                     dev.inq_result_type == ZIVO_SEC_INQ_RESULT_BLE);
  tBTA_STATUS posted = BTA_SUCCESS;
  if (dev.device_type != ZIVO_SEC_DEVICE_TYPE_BLE)
    posted = BTA_DmAddDevice(dev.bd_addr, dev.class_of_device,
                             dev.link_key_present ? dev.link_key : NULL, dev.trusted_services,
                             dev.is_trusted, dev.key_type, dev.io_cap);
  if (le_part && posted == BTA_SUCCESS) {
    posted = BTA_DmAddBleDevice(dev.bd_addr, dev.ble_addr_type, dev.device_type);
    if (dev.ble_link_key_present) {
      /* The record marks the LE keys present as a whole: every part is handed down, and the
       * stack loads none that holds no key (the zeros of a part the client never had). */
      struct {
        UINT8 type;
        const void *p_key;
        size_t len;
      } const keys[] = {
          {BTM_LE_KEY_PENC, &dev.le_penc_key, ZIVO_SEC_PENC_LEN},
          {BTM_LE_KEY_PID, &dev.le_pid_key, ZIVO_SEC_PID_LEN},
          {BTM_LE_KEY_PCSRK, &dev.le_pcsrk_key, ZIVO_SEC_CSRK_LEN},
          {BTM_LE_KEY_LCSRK, &dev.le_lcsrk_key, ZIVO_SEC_CSRK_LEN},
          {BTM_LE_KEY_LENC, &dev.le_lenc_key, ZIVO_SEC_LENC_LEN},
      };
      for (const auto &k : keys) {
        if (posted != BTA_SUCCESS)
          break;
        tBTA_LE_KEY_VALUE value;
        memset(&value, 0, sizeof(value));
        memcpy(&value, k.p_key, k.len);
        posted = BTA_DmAddBleKey(dev.bd_addr, &value, k.type);
        memset(&value, 0, sizeof(value));
      }
    }
  }
  memset(&dev, 0, sizeof(dev));
  zivo_sv_sec_reply(client, ZIVO_SEC_MSGID_ADD_DEV_CMD, zivo_sv_sec_posted(posted));
}

static void zivo_sv_sec_add_si_dev_hdlr(tZIVO_CLIENT_NB client, const UINT8 *p_buffer) {
  tZIVO_SEC_ADD_SI_DEV req;
  memcpy(req.bd_addr, p_buffer, BD_ADDR_LEN);
  req.platform = p_buffer[6];
  GKI_disable();
  tZIVO_SI_DEV *p_slot = NULL;
  for (auto &e : si_dev) {
    if (!e.in_use || bdcmp(e.dev.bd_addr, req.bd_addr) == 0) {
      p_slot = &e;
      break;
    }
  }
  if (p_slot) {
    p_slot->dev = req;
    p_slot->in_use = TRUE;
  }
  GKI_enable();
  if (p_slot == NULL)
    APPL_TRACE_WARNING("zivo_sv_sec_add_si_dev_hdlr: table full, not stored");
  zivo_sv_sec_reply(client, ZIVO_SEC_MSGID_ADD_SI_DEV_CMD, ZIVO_SUCCESS);
}

/* Payload length of each request (300-312); 0 = none read. */
static const UINT16 zivo_sv_sec_req_len[] = {sizeof(tZIVO_SEC_MSGID_SET_SEC_CMD_REQ),
                                             BD_ADDR_LEN,
                                             BD_ADDR_LEN,
                                             sizeof(tZIVO_SEC_PIN_CODE_REPLY),
                                             sizeof(tZIVO_SEC_PASSKEY_REPLY),
                                             sizeof(tZIVO_SEC_SP_CFM_REPLY),
                                             sizeof(tZIVO_SEC_AUTH_REPLY),
                                             sizeof(tZIVO_SEC_ADD_DEV),
                                             BD_ADDR_LEN,
                                             0,
                                             0,
                                             sizeof(tZIVO_SEC_ADD_SI_DEV),
                                             BD_ADDR_LEN};

/* Requests that only the security client may send while one is connected: they answer
 * pairings, give or remove keys and mark devices. */
static BOOLEAN zivo_sv_sec_reserved(tZIVO_MSG_ID id) {
  return id == ZIVO_SEC_MSGID_SET_SEC_CMD ||
         (id >= ZIVO_SEC_MSGID_PIN_CODE_REPLY_CMD && id <= ZIVO_SEC_MSGID_DEL_DEV_CMD) ||
         id == ZIVO_SEC_MSGID_ADD_SI_DEV_CMD;
}

void zivo_sv_sec_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p_buffer, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_sec_hdlr: msg=%d from %d", id, client);
  if (id < ZIVO_SEC_MSGID_SET_SEC_CMD || id > ZIVO_SEC_MSGID_CLOSE_ACL_CMD) {
    zivo_sv_sec_reply(client, id, ZIVO_MSG_ID_NOT_SUPPORTED);
    return;
  }
  if (id == ZIVO_SEC_MSGID_READ_OOB_CMD || id == ZIVO_SEC_MSGID_SET_REMOTE_OOB_CMD) {
    APPL_TRACE_ERROR("zivo_sv_sec_hdlr: msg=%d unsupported", id);
    zivo_sv_sec_reply(client, id, ZIVO_NOT_IMPLEMENTED);
    return;
  }
  if (zivo_sv_sec_reserved(id) && zivo_sv_sec_client_connected() &&
      zivo_sv_sec_cb.sec_conn_id != zivo_sv_client_conn_id(client)) {
    APPL_TRACE_ERROR("zivo_sv_sec_hdlr: msg=%d from %d: not the security client", id, client);
    zivo_sv_sec_reply(client, id, ZIVO_NO_CLIENT);
    return;
  }
  if (!zivo_sv_check_req_length(client, id, length,
                                zivo_sv_sec_req_len[id - ZIVO_SEC_MSGID_SET_SEC_CMD]))
    return;

  switch (id) {
    case ZIVO_SEC_MSGID_SET_SEC_CMD:
      zivo_sv_sec_set_sec_hdlr(client, p_buffer);
      break;
    case ZIVO_SEC_MSGID_BOUND_CMD: {
      if (!zivo_sv_dm_is_bluetooth_enable()) {
        zivo_sv_sec_reply(client, id, ZIVO_SEC_BT_NOT_ENABLED);
        break;
      }
      if (zivo_sv_sec_cb.bond_client_num != ZIVO_CLIENT_NONE) {
        zivo_sv_sec_reply(client, id, ZIVO_SEC_BOND_IN_PROGRESS);
        break;
      }
      /* A bond no buffer carried takes no bond: the client may ask again. */
      if (BTA_DmBond(p_buffer) != BTA_SUCCESS) {
        zivo_sv_sec_reply(client, id, ZIVO_SEND_FAIL);
        break;
      }
      bdcpy(zivo_sv_sec_cb.bond_bd_addr, p_buffer);
      zivo_sv_sec_cb.bond_client_num = client;
      zivo_sv_sec_reply(client, id, ZIVO_SUCCESS);
      break;
    }
    case ZIVO_SEC_MSGID_BOUND_CANCEL_CMD:
      zivo_sv_sec_reply(client, id, zivo_sv_sec_posted(BTA_DmBondCancel(p_buffer)));
      break;
    case ZIVO_SEC_MSGID_PIN_CODE_REPLY_CMD: {
      tZIVO_SEC_PIN_CODE_REPLY req;
      memcpy(&req, p_buffer, sizeof(req));
      tZIVO_STATUS status = ZIVO_SUCCESS;
      if (req.is_ble == 1)
        status =
            zivo_sv_sec_posted(BTA_DmBlePasskeyReply(req.bd_addr, req.ble_accept, req.ble_passkey));
      else if (req.pin_len > sizeof(req.pin_code))
        status = ZIVO_BAD_PARAM;
      else
        status = zivo_sv_sec_posted(
            BTA_DmPinReply(req.bd_addr, req.pin_len != 0, req.pin_len, req.pin_code));
      memset(&req, 0, sizeof(req));
      zivo_sv_sec_reply(client, id, status);
      break;
    }
    case ZIVO_SEC_MSGID_PASSKEY_REPLY_CMD: {
      tZIVO_SEC_PASSKEY_REPLY req;
      memcpy(&req, p_buffer, sizeof(req));
      tZIVO_STATUS status =
          zivo_sv_sec_posted(BTA_DmPasskeyReqReply(BTM_SUCCESS, req.bd_addr, req.passkey));
      memset(&req, 0, sizeof(req));
      zivo_sv_sec_reply(client, id, status);
      break;
    }
    case ZIVO_SEC_MSGID_SP_CFM_REPLY_CMD: {
      tZIVO_SEC_SP_CFM_REPLY req;
      memcpy(&req, p_buffer, sizeof(req));
      tBTA_STATUS posted = req.is_ble ? BTA_DmBleConfirmReply(req.bd_addr, req.accept)
                                      : BTA_DmConfirm(req.bd_addr, req.accept);
      zivo_sv_sec_reply(client, id, zivo_sv_sec_posted(posted));
      break;
    }
    case ZIVO_SEC_MSGID_AUTHORIZE_REPLY_CMD: {
      tZIVO_SEC_AUTH_REPLY req;
      memcpy(&req, p_buffer, sizeof(req));
      tBTA_STATUS posted;
      if (req.trusted_service == ZIVO_SEC_LE_SERVICE_ID)
        posted = BTA_DmBleSecurityGrant(
            req.bd_addr, req.auth == BTA_DM_AUTH_REFUSED ? ZIVO_SEC_LE_GRANT_REFUSED : BTM_SUCCESS);
      else
        posted = BTA_DmAuthorizeReply(req.bd_addr, req.trusted_service, req.auth);
      zivo_sv_sec_reply(client, id, zivo_sv_sec_posted(posted));
      break;
    }
    case ZIVO_SEC_MSGID_ADD_DEV_CMD:
      zivo_sv_sec_add_dev_hdlr(client, p_buffer);
      break;
    case ZIVO_SEC_MSGID_DEL_DEV_CMD:
    case ZIVO_SEC_MSGID_CLOSE_ACL_CMD: {
      BOOLEAN remove = id == ZIVO_SEC_MSGID_DEL_DEV_CMD;
      BD_ADDR bd_addr;
      bdcpy(bd_addr, p_buffer);
      UINT8 transport = btm_bda_to_transport(bd_addr);
      if (transport == 0) {
        if (remove) {
          APPL_TRACE_ERROR("zivo_sv_sec_remove_dev_hdlr ACL link not found");
          zivo_sv_sec_reply(client, id, ZIVO_SEC_NO_ACL_LINK);
        } else {
          APPL_TRACE_ERROR("zivo_sv_sec_close_acl_hdlr ACL link not found");
          zivo_sv_sec_reply(client, id, ZIVO_SEC_CLOSE_ACL_NO_LINK);
        }
        break;
      }
      zivo_sv_sec_reply(client, id, zivo_sv_sec_posted(BTA_DmCloseACL(bd_addr, remove, transport)));
      break;
    }
    case ZIVO_SEC_MSGID_ADD_SI_DEV_CMD:
      zivo_sv_sec_add_si_dev_hdlr(client, p_buffer);
      break;
    default:
      break;
  }
}

void zivo_sv_sec_init(void) {
  GKI_disable();
  zivo_sv_sec_cb.io_cap = BTM_IO_CAP_NONE;
  zivo_sv_sec_cb.auth_req = 3;
  zivo_sv_sec_cb.le_auth_req = 0x0D;
  zivo_sv_sec_cb.sec_conn_id = ZIVO_CONN_ID_NONE;
  zivo_sv_sec_cb.bond_client_num = ZIVO_CLIENT_NONE;
  zivo_sv_sec_cb.suspended_num = 0;
  memset(zivo_sv_sec_cb.peer_devices, 0, sizeof(zivo_sv_sec_cb.peer_devices));
  memset(zivo_sv_sec_cb.refusals, 0, sizeof(zivo_sv_sec_cb.refusals));
  memset(si_dev, 0, sizeof(si_dev));
  GKI_enable();
}

void zivo_sv_sec_client_disconnected(tZIVO_CLIENT_NB client) {
  APPL_TRACE_DEBUG("zivo_sv_sec_client_disconnected: c=%d", client);
  if (client < 0 || client >= ZIVO_CLIENT_NB_MAX)
    return;
  /* Whatever was queued for it before it left is dropped when it comes to be sent. */
  tZIVO_CONN_ID conn_id = zivo_sv_sec_cb.sec_conn_id;
  if (conn_id != ZIVO_CONN_ID_NONE && (conn_id & 0xFF) == (tZIVO_CONN_ID)client)
    zivo_sv_sec_cb.sec_conn_id = ZIVO_CONN_ID_NONE;
  if (zivo_sv_sec_cb.bond_client_num == client)
    zivo_sv_sec_cb.bond_client_num = ZIVO_CLIENT_NONE;
}

/* ---- LE local key file ---- */

static const char *zivo_sv_sec_key_path(void) {
  return btm_ble_local_key ? btm_ble_local_key : ZIVO_SEC_BLE_LOCAL_KEY_FILE;
}

/* Application-layer open flags of the file calls. */
#define ZIVO_SEC_O_RDONLY 0x0000
#define ZIVO_SEC_O_RDWR 0x0002
#define ZIVO_SEC_O_CREAT 0x0100
#define ZIVO_SEC_O_TRUNC 0x1000

tZIVO_STATUS zivo_sv_sec_create_ble_local_keys(void) {
  int fd = zivo_sv_fs_open_private(zivo_sv_sec_key_path(),
                                   ZIVO_SEC_O_CREAT | ZIVO_SEC_O_TRUNC | ZIVO_SEC_O_RDWR);
  if (fd < 0) {
    APPL_TRACE_ERROR("Local key create err");
    return ZIVO_SEC_KEY_FILE_ERR;
  }
  UINT8 zero[ZIVO_SEC_BLE_LOCAL_KEY_FILE_LEN];
  memset(zero, 0, sizeof(zero));
  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (zivo_sv_fs_write(fd, zero, sizeof(zero)) != (int)sizeof(zero)) {
    APPL_TRACE_ERROR("Local key store err");
    status = ZIVO_SEC_KEY_FILE_ERR;
  }
  if (zivo_sv_fs_close(fd) != 0)
    APPL_TRACE_ERROR("Close err");
  return status;
}

tZIVO_STATUS zivo_sv_sec_store_ble_local_keys(UINT8 key_type, const UINT8 *p_keys,
                                              UINT16 key_length) {
  const char *p_path = zivo_sv_sec_key_path();
  BOOLEAN is_dir = FALSE;
  if (zivo_sv_fs_access(p_path, ZIVO_SV_FS_ACC_EXIST, &is_dir) == ZIVO_SV_FS_FAIL)
    zivo_sv_sec_create_ble_local_keys();
  INT32 offset = 0;
  if (key_type == BTM_BLE_KEY_TYPE_ER)
    offset = ZIVO_SEC_BLE_LOCAL_ER_OFFSET;
  else if (key_type != BTM_BLE_KEY_TYPE_ID)
    APPL_TRACE_ERROR("undefined key type");
  if (offset + key_length > ZIVO_SEC_BLE_LOCAL_KEY_FILE_LEN)
    key_length = (UINT16)(ZIVO_SEC_BLE_LOCAL_KEY_FILE_LEN - offset);
  int fd = zivo_sv_fs_open_private(p_path, ZIVO_SEC_O_RDWR);
  if (fd < 0) {
    APPL_TRACE_ERROR("BLE Local Key open err");
    return ZIVO_SEC_KEY_FILE_ERR;
  }
  zivo_sv_fs_lseek((UINT32)fd, offset, SEEK_SET);
  if (zivo_sv_fs_write(fd, p_keys, key_length) != key_length)
    APPL_TRACE_ERROR("Local key store err");
  if (zivo_sv_fs_close(fd) != 0)
    APPL_TRACE_ERROR("Close err");
  APPL_TRACE_DEBUG("zivo_sv_sec_store_ble_local_keys: type %d stored (%d bytes)", key_type,
                   key_length);
  return ZIVO_SUCCESS;
}

void zivo_sv_sec_load_ble_local_keys(tBTA_DM_BLE_LOCAL_KEY_MASK *p_key_mask, BT_OCTET16 er,
                                     tBTA_BLE_LOCAL_ID_KEYS *p_id_keys) {
  int fd = zivo_sv_fs_open_private(zivo_sv_sec_key_path(), ZIVO_SEC_O_RDONLY);
  if (fd < 0) {
    APPL_TRACE_ERROR("Error opening/read file");
    return;
  }
  UINT8 buf[ZIVO_SEC_BLE_LOCAL_KEY_FILE_LEN];
  int got = zivo_sv_fs_read(fd, buf, sizeof(buf));
  zivo_sv_fs_close(fd);
  if (got == (int)sizeof(buf)) {
    /* The file is made zero-filled and each part written when it is known: a part that reads
     * back as zeros was never written (its making failed, or the daemon stopped first) and is
     * not loaded, so that a new one is made. */
    static_assert(sizeof(tBTA_BLE_LOCAL_ID_KEYS) == ZIVO_SEC_BLE_LOCAL_ER_OFFSET, "key layout");
    static_assert(sizeof(tBTA_BLE_LOCAL_ID_KEYS) == 3 * sizeof(BT_OCTET16), "identity keys");
    BOOLEAN id_known = TRUE;
    for (int i = 0; i < 3; i++)
      id_known =
          id_known && !zivo_sv_sec_all_zero(buf + i * sizeof(BT_OCTET16), sizeof(BT_OCTET16));
    if (id_known) {
      memcpy(p_id_keys, buf, sizeof(tBTA_BLE_LOCAL_ID_KEYS));
      *p_key_mask |= BTA_BLE_LOCAL_KEY_TYPE_ID;
    }
    if (!zivo_sv_sec_all_zero(buf + ZIVO_SEC_BLE_LOCAL_ER_OFFSET, sizeof(BT_OCTET16))) {
      memcpy(er, buf + ZIVO_SEC_BLE_LOCAL_ER_OFFSET, sizeof(BT_OCTET16));
      *p_key_mask |= BTA_BLE_LOCAL_KEY_TYPE_ER;
    }
    if (!id_known || !(*p_key_mask & BTA_BLE_LOCAL_KEY_TYPE_ER))
      APPL_TRACE_WARNING("zivo_sv_sec_load_ble_local_keys: a root key was never stored: made anew");
  } else {
    APPL_TRACE_ERROR("Error opening/read file");
  }
  memset(buf, 0, sizeof(buf));
}
