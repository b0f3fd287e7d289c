/* Device manager: security and pairing. The device manager below asks the application for
 * every security decision through the callback set `bta_security`; each callback becomes a
 * security event for the application's callback, and the application's answers come back as
 * requests that are turned into calls on the device manager below. No key is kept here: keys
 * travel to the application in events and come back with the add-device requests. Everything
 * runs in the stack task. */
#include <stddef.h>
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/gatt/gatt_api.h"

/* Application-layer service id -> the device manager's security service id. The phonebook
 * client (26) has an id of its own (46), so that trusting a peer for it does not trust the
 * peer for the phonebook server (20, id 31). */
const UINT32 bta_service_id_to_btm_srv_id_lkup_tbl[BTA_MAX_SERVICE_ID] = {
    0,  1,  3,  27, 29, 10, 19, 6,  7,  4,  12, 25, 15, 17, 16, 30,
    27, 29, 22, 27, 31, 8,  18, 34, 34, 38, 46, 41, 42, 43, 40, 0};

/* SMP failure reasons are reported above the HCI status range. */
#define BTA_DM_SMP_FAIL_BASE 0x4D

const tBTM_APPL_INFO bta_security = {
    bta_dm_authorize_cback,
    bta_dm_pin_cback,
    bta_dm_new_link_key_cback,
    bta_dm_link_key_request_cback,
    bta_dm_authentication_complete_cback,
    NULL,
    bta_dm_bond_cancel_complete_cback,
    bta_dm_sp_cback,
    bta_dm_ble_smp_cback,
    bta_dm_ble_id_key_cback,
};

static void bta_dm_sec_send(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_sec) {
  if (bta_dm_cb.p_sec_cback)
    bta_dm_cb.p_sec_cback(event, p_sec);
}

/* Copies a name of at most `max` bytes (and at most BD_NAME_LEN) and terminates it; a null
 * name gives an empty one. */
static void bta_dm_sec_copy_name(BD_NAME dst, const UINT8 *p_src, size_t max) {
  memset(dst, 0, sizeof(BD_NAME));
  if (p_src == NULL)
    return;
  if (max > BD_NAME_LEN)
    max = BD_NAME_LEN;
  memcpy(dst, p_src, strnlen((const char *)p_src, max));
}

static BOOLEAN bta_dm_sec_name_empty(const UINT8 *p_name) {
  return p_name == NULL || p_name[0] == 0;
}

/* The name shown with a prompt or report for bd_addr: the name given for that same device (at
 * most `max` bytes), else the name the device manager below keeps for it (at most 100
 * characters), else none. A name found or read for another device never labels it: the user
 * would be asked to trust one device under another's name. */
static void bta_dm_sec_peer_name(BD_NAME dst, BD_ADDR bd_addr, const UINT8 *p_name, size_t max) {
  if (bta_dm_sec_name_empty(p_name)) {
    p_name = (const UINT8 *)BTM_SecReadDevName(bd_addr);
    max = BTM_SEC_MAX_SP_NAME_LEN;
  }
  bta_dm_sec_copy_name(dst, p_name, max);
}

static void bta_dm_sec_dev_info(BD_ADDR bd_addr, tBTA_DM_AUTH_CMPL *p_cmpl) {
  UINT8 dev_type = 0, addr_type = 0;
  BTM_ReadDevInfo(bd_addr, &dev_type, &addr_type);
  p_cmpl->dev_type = dev_type;
  p_cmpl->addr_type = addr_type;
}

/* The peer's trusted-service mask as the device manager below keeps it; zero when unknown. */
static void bta_dm_sec_trusted_mask(BD_ADDR bd_addr, UINT32 mask[2]) {
  mask[0] = mask[1] = 0;
  UINT32 *p_tm = BTM_ReadTrustedMask(bd_addr);
  if (p_tm) {
    mask[0] = p_tm[0];
    mask[1] = p_tm[1];
  }
}

static void bta_dm_sec_set_trusted(UINT32 mask[2], UINT32 btm_service_id) {
  if (btm_service_id < 64)
    mask[btm_service_id / 32] |= (UINT32)1 << (btm_service_id % 32);
}

/* The PIN, confirmation, passkey-notification and passkey-request records all begin with the
 * peer's address, class and name. */
static_assert(offsetof(tBTA_DM_PIN_REQ, bd_name) == offsetof(tBTA_DM_SP_CFM_REQ, bd_name) &&
                  offsetof(tBTA_DM_SP_KEY_NOTIF, bd_name) ==
                      offsetof(tBTA_DM_SP_CFM_REQ, bd_name) &&
                  offsetof(tBTA_DM_SP_KEY_REQ, bd_name) == offsetof(tBTA_DM_SP_CFM_REQ, bd_name),
              "prompt records share their head");

/* A waiting prompt is over once its peer's pairing has ended. */
static void bta_dm_sec_pairing_ended(BD_ADDR bd_addr) {
  if (bta_dm_cb.pin_evt != 0 && bdcmp(bta_dm_cb.pin_sec.cfm_req.bd_addr, bd_addr) == 0)
    bta_dm_cb.pin_evt = 0;
}

/* Sends a PIN or simple-pairing prompt (address, class and the event's own values filled in)
 * under its peer's name. A peer without a name is asked for it first, and the prompt waits
 * for the answer, but only when the read has started: a read refused (the reader is busy
 * with another device) sends the prompt at once with the name kept for the peer, or none.
 * The stack pairs one device at a time, so a new prompt ends any prompt still waiting. */
static void bta_dm_sec_prompt(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_sec, const UINT8 *p_name,
                              size_t max) {
  bta_dm_cb.pin_evt = 0;
  BD_ADDR_PTR bd_addr = p_sec->cfm_req.bd_addr;
  if (bta_dm_sec_name_empty(p_name)) {
    if (BTM_ReadRemoteDeviceName(bd_addr, bta_dm_pinname_cback, BT_TRANSPORT_BR_EDR) ==
        BTM_CMD_STARTED) {
      bta_dm_cb.pin_evt = event;
      bta_dm_cb.pin_sec = *p_sec;
      return;
    }
    APPL_TRACE_WARNING("bta_dm_sec_prompt() -> Failed to start Remote Name Request");
  }
  bta_dm_sec_peer_name(p_sec->cfm_req.bd_name, bd_addr, p_name, max);
  bta_dm_sec_send(event, p_sec);
}

UINT8 bta_dm_authorize_cback(BD_ADDR bd_addr, DEV_CLASS, UINT8 *bd_name, UINT8 *, UINT8 service_id,
                             BOOLEAN) {
  if (bta_dm_cb.p_sec_cback == NULL)
    return BTM_NOT_AUTHORIZED;
  UINT8 index = 1;
  while (index < BTA_MAX_SERVICE_ID && bta_service_id_to_btm_srv_id_lkup_tbl[index] != service_id)
    index++;
  if (index == BTA_MAX_SERVICE_ID)
    return BTM_NOT_AUTHORIZED;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.authorize.bd_addr, bd_addr);
  bta_dm_sec_copy_name(sec.authorize.bd_name, bd_name, BD_NAME_LEN);
  sec.authorize.service = index;
  bta_dm_sec_send(BTA_DM_AUTHORIZE_EVT, &sec);
  return BTM_CMD_STARTED;
}

UINT8 bta_dm_pin_cback(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name) {
  if (bta_dm_cb.p_sec_cback == NULL)
    return BTM_NOT_AUTHORIZED;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.pin_req.bd_addr, bd_addr);
  if (dev_class)
    memcpy(sec.pin_req.dev_class, dev_class, DEV_CLASS_LEN);
  bta_dm_sec_prompt(BTA_DM_PIN_REQ_EVT, &sec, bd_name, BD_NAME_LEN);
  return BTM_CMD_STARTED;
}

/* A name read has ended. It completes the waiting prompt only when it is that prompt's own
 * peer's (a failed read leaves the name the device manager below keeps, or none); a prompt
 * that is over or was sent already gets nothing more. */
void bta_dm_pinname_cback(void *p_data) {
  tBTM_REMOTE_DEV_NAME *p_result = (tBTM_REMOTE_DEV_NAME *)p_data;
  tBTA_DM_SEC_EVT event = bta_dm_cb.pin_evt;
  if (event == 0 || p_result == NULL || bdcmp(p_result->bd_addr, bta_dm_cb.pin_sec.cfm_req.bd_addr))
    return;
  bta_dm_cb.pin_evt = 0;
  tBTA_DM_SEC sec = bta_dm_cb.pin_sec;
  const UINT8 *p_name = NULL;
  size_t len = 0;
  if (p_result->status == BTM_SUCCESS) {
    p_name = p_result->remote_bd_name;
    len = p_result->length < BD_NAME_LEN ? p_result->length : BD_NAME_LEN;
  }
  bta_dm_sec_peer_name(sec.cfm_req.bd_name, sec.cfm_req.bd_addr, p_name, len);
  bta_dm_sec_send(event, &sec);
}

UINT8 bta_dm_new_link_key_cback(BD_ADDR bd_addr, DEV_CLASS, UINT8 *bd_name, UINT8 *key,
                                UINT8 key_type) {
  bta_dm_sec_pairing_ended(bd_addr);
  if (bta_dm_cb.p_sec_cback == NULL)
    return BTM_CMD_STARTED;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.auth_cmpl.bd_addr, bd_addr);
  bta_dm_sec_copy_name(sec.auth_cmpl.bd_name, bd_name, BD_NAME_LEN);
  sec.auth_cmpl.key_present = TRUE;
  if (key)
    memcpy(sec.auth_cmpl.key, key, LINK_KEY_LEN);
  sec.auth_cmpl.key_type = key_type;
  sec.auth_cmpl.success = TRUE;
  sec.auth_cmpl.fail_reason = 0;
  bta_dm_sec_dev_info(bd_addr, &sec.auth_cmpl);
  bta_dm_sec_send(BTA_DM_AUTH_CMPL_EVT, &sec);
  memset(&sec, 0, sizeof(sec));
  return BTM_CMD_STARTED;
}

/* Keys are known below only from devices the application added: never answered here. */
UINT8 bta_dm_link_key_request_cback(BD_ADDR, LINK_KEY) {
  return BTM_NOT_AUTHORIZED;
}

UINT8 bta_dm_authentication_complete_cback(BD_ADDR bd_addr, DEV_CLASS, UINT8 *bd_name, int result) {
  bta_dm_sec_pairing_ended(bd_addr);
  if (result != 0 && bta_dm_cb.p_sec_cback) {
    tBTA_DM_SEC sec;
    memset(&sec, 0, sizeof(sec));
    bdcpy(sec.auth_cmpl.bd_addr, bd_addr);
    bta_dm_sec_copy_name(sec.auth_cmpl.bd_name, bd_name, BD_NAME_LEN);
    sec.auth_cmpl.success = FALSE;
    sec.auth_cmpl.fail_reason = (UINT8)result;
    bta_dm_sec_dev_info(bd_addr, &sec.auth_cmpl);
    bta_dm_sec_send(BTA_DM_AUTH_CMPL_EVT, &sec);
  }
  return BTM_SUCCESS;
}

void bta_dm_bond_cancel_complete_cback(tBTM_STATUS result) {
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  sec.bond_cancel_cmpl.result = (result == BTM_SUCCESS) ? BTA_SUCCESS : BTA_FAILURE;
  bta_dm_sec_send(BTA_DM_BOND_CANCEL_CMPL_EVT, &sec);
}

tBTM_STATUS bta_dm_sp_cback(tBTM_SP_EVT event, tBTM_SP_EVT_DATA *p_data) {
  APPL_TRACE_EVENT("bta_dm_sp_cback: %d", event);
  if (bta_dm_cb.p_sec_cback == NULL || p_data == NULL)
    return BTM_NOT_AUTHORIZED;
  tBTM_STATUS status = BTM_CMD_STARTED;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  tBTA_DM_SEC_EVT pin_evt = 0;
  UINT8 *p_name = NULL;
  switch (event) {
    case BTM_SP_IO_REQ_EVT: {
      BOOLEAN oob = (BOOLEAN)p_data->io_req.oob_data;
      bta_dm_co_io_req(p_data->io_req.bd_addr, &p_data->io_req.io_cap, &oob,
                       &p_data->io_req.auth_req, p_data->io_req.is_orig);
      p_data->io_req.oob_data = oob;
      APPL_TRACE_EVENT("io mitm: 0x%02x oob_data:%d io_cap:%d", p_data->io_req.auth_req,
                       p_data->io_req.oob_data, p_data->io_req.io_cap);
      status = BTM_SUCCESS;
      break;
    }
    case BTM_SP_IO_RSP_EVT:
      bta_dm_co_io_rsp(p_data->io_rsp.bd_addr, p_data->io_rsp.io_cap, p_data->io_rsp.oob_data,
                       p_data->io_rsp.auth_req);
      break;
    case BTM_SP_CFM_REQ_EVT:
      pin_evt = BTA_DM_SP_CFM_REQ_EVT;
      sec.cfm_req.just_works = p_data->cfm_req.just_works;
      sec.cfm_req.num_val = p_data->cfm_req.num_val;
      sec.cfm_req.loc_auth_req = p_data->cfm_req.loc_auth_req;
      sec.cfm_req.rmt_auth_req = p_data->cfm_req.rmt_auth_req;
      p_name = p_data->cfm_req.bd_name;
      break;
    case BTM_SP_KEY_NOTIF_EVT:
      pin_evt = BTA_DM_SP_KEY_NOTIF_EVT;
      sec.key_notif.passkey = p_data->key_notif.passkey;
      p_name = p_data->key_notif.bd_name;
      break;
    case BTM_SP_KEY_REQ_EVT:
      pin_evt = BTA_DM_SP_KEY_REQ_EVT;
      p_name = p_data->key_req.bd_name;
      break;
    case BTM_SP_KEYPRESS_EVT:
      bdcpy(sec.key_press.bd_addr, p_data->key_press.bd_addr);
      sec.key_press.notif_type = p_data->key_press.notif_type;
      bta_dm_sec_send(BTA_DM_SP_KEYPRESS_EVT, &sec);
      break;
    case BTM_SP_LOC_OOB_EVT:
    case BTM_SP_RMT_OOB_EVT:
      status = BTM_NOT_AUTHORIZED; /* no out-of-band pairing */
      break;
    case BTM_SP_COMPLT_EVT:
      /* The result comes with the link key and authentication callbacks. */
      bta_dm_sec_pairing_ended(p_data->complt.bd_addr);
      break;
    case BTM_SP_UPGRADE_EVT:
      bta_dm_co_lk_upgrade(p_data->upgrade.bd_addr, &p_data->upgrade.upgrade);
      break;
    default:
      status = BTM_NOT_AUTHORIZED;
      break;
  }

  if (pin_evt != 0) {
    /* The stack's confirmation, notification and passkey records also begin with address and
     * class. */
    bdcpy(sec.cfm_req.bd_addr, p_data->cfm_req.bd_addr);
    memcpy(sec.cfm_req.dev_class, p_data->cfm_req.dev_class, DEV_CLASS_LEN);
    bta_dm_sec_prompt(pin_evt, &sec, p_name, BTM_SEC_MAX_SP_NAME_LEN);
  }
  APPL_TRACE_EVENT("dm status: %d", status);
  return status;
}

UINT8 bta_dm_ble_smp_cback(UINT8 event, BD_ADDR bda, void *p) {
  if (bta_dm_cb.p_sec_cback == NULL)
    return BTM_NOT_AUTHORIZED;
  tBTM_LE_EVT_DATA *p_data = (tBTM_LE_EVT_DATA *)p;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  switch (event) {
    case BTM_LE_IO_REQ_EVT: {
      if (p_data == NULL)
        return BTM_NOT_AUTHORIZED;
      BOOLEAN oob = (BOOLEAN)p_data->io_req.oob_data;
      bta_dm_co_ble_io_req(bda, &p_data->io_req.io_cap, &oob, &p_data->io_req.auth_req,
                           &p_data->io_req.max_key_size, &p_data->io_req.init_keys,
                           &p_data->io_req.resp_keys);
      p_data->io_req.oob_data = oob;
      APPL_TRACE_EVENT("io auth_req:0x%02x oob_data:%d", p_data->io_req.auth_req,
                       p_data->io_req.oob_data);
      return BTM_SUCCESS;
    }
    case BTM_LE_SEC_REQUEST_EVT:
      bdcpy(sec.ble_req.bd_addr, bda);
      bta_dm_sec_peer_name(sec.ble_req.bd_name, bda, NULL, 0);
      bta_dm_sec_send(BTA_DM_BLE_SEC_REQ_EVT, &sec);
      break;
    case BTM_LE_KEY_NOTIF_EVT:
      bdcpy(sec.key_notif.bd_addr, bda);
      bta_dm_sec_peer_name(sec.key_notif.bd_name, bda, NULL, 0);
      sec.key_notif.passkey = p_data ? p_data->key_notif : 0;
      bta_dm_sec_send(BTA_DM_BLE_PASSKEY_NOTIF_EVT, &sec);
      break;
    case BTM_LE_KEY_REQ_EVT:
      bdcpy(sec.ble_req.bd_addr, bda);
      bta_dm_sec_send(BTA_DM_BLE_PASSKEY_REQ_EVT, &sec);
      break;
    case BTM_LE_OOB_REQ_EVT:
      bdcpy(sec.ble_req.bd_addr, bda);
      bta_dm_sec_send(BTA_DM_BLE_OOB_REQ_EVT, &sec);
      break;
    case BTM_LE_NC_REQ_EVT:
      bdcpy(sec.key_notif.bd_addr, bda);
      bta_dm_sec_peer_name(sec.key_notif.bd_name, bda, NULL, 0);
      sec.key_notif.passkey = p_data ? p_data->key_notif : 0;
      bta_dm_sec_send(BTA_DM_BLE_NC_REQ_EVT, &sec);
      break;
    case BTM_LE_COMPLT_EVT:
      bdcpy(sec.auth_cmpl.bd_addr, bda);
      bta_dm_sec_dev_info(bda, &sec.auth_cmpl);
      bta_dm_sec_peer_name(sec.auth_cmpl.bd_name, bda, NULL, 0);
      if (p_data && p_data->complt.reason != 0) {
        sec.auth_cmpl.fail_reason = (UINT8)(BTA_DM_SMP_FAIL_BASE + p_data->complt.reason);
        sec.auth_cmpl.success = FALSE;
      } else {
        sec.auth_cmpl.success = TRUE;
        if (p_data == NULL || !p_data->complt.smp_over_br)
          GATT_ConfigServiceChangeCCC(bda, TRUE, BT_TRANSPORT_LE);
      }
      bta_dm_sec_send(BTA_DM_AUTH_CMPL_EVT, &sec);
      break;
    case BTM_LE_KEY_EVT:
      if (p_data == NULL)
        return BTM_NOT_AUTHORIZED;
      bdcpy(sec.ble_key.bd_addr, bda);
      sec.ble_key.key_type = p_data->key.key_type;
      sec.ble_key.p_key_value = p_data->key.p_key_value;
      bta_dm_sec_send(BTA_DM_BLE_KEY_EVT, &sec);
      break;
    default:
      return BTM_NOT_AUTHORIZED;
  }
  return BTM_SUCCESS;
}

void bta_dm_ble_id_key_cback(UINT8 key_type, void *p) {
  tBTM_BLE_LOCAL_KEYS *p_key = (tBTM_BLE_LOCAL_KEYS *)p;
  if (p_key == NULL || bta_dm_cb.p_sec_cback == NULL)
    return;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  switch (key_type) {
    case BTM_BLE_KEY_TYPE_ID:
      memcpy(sec.ble_id_keys.ir, p_key->id_keys.ir, BT_OCTET16_LEN);
      memcpy(sec.ble_id_keys.irk, p_key->id_keys.irk, BT_OCTET16_LEN);
      memcpy(sec.ble_id_keys.dhk, p_key->id_keys.dhk, BT_OCTET16_LEN);
      bta_dm_sec_send(BTA_DM_BLE_LOCAL_IR_EVT, &sec);
      break;
    case BTM_BLE_KEY_TYPE_ER:
      memcpy(sec.ble_er, p_key->er, BT_OCTET16_LEN);
      bta_dm_sec_send(BTA_DM_BLE_LOCAL_ER_EVT, &sec);
      break;
    default:
      APPL_TRACE_DEBUG("Unknown key type %d", key_type);
      break;
  }
  memset(&sec, 0, sizeof(sec));
}

/* ---- Answers of the application ---- */

void bta_dm_pin_reply(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_PIN_REPLY *p = (tBTA_DM_API_PIN_REPLY *)p_data;
  UINT32 mask[2];
  bta_dm_sec_trusted_mask(p->bd_addr, mask);
  if (p->accept)
    BTM_PINCodeReply(p->bd_addr, BTM_SUCCESS, p->pin_len, p->p_pin, mask);
  else
    BTM_PINCodeReply(p->bd_addr, BTM_NOT_AUTHORIZED, 0, NULL, mask);
  memset(p->p_pin, 0, sizeof(p->p_pin));
}

void bta_dm_auth_reply(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_AUTH_REPLY *p = (tBTA_DM_API_AUTH_REPLY *)p_data;
  /* An answer counts only for the authorization the device waits for: one naming another
   * service, or coming when nothing waits, grants nothing and trusts nothing. */
  if (p->service >= BTA_MAX_SERVICE_ID ||
      !BTM_SecIsAuthorizing(p->bd_addr, (UINT8)bta_service_id_to_btm_srv_id_lkup_tbl[p->service])) {
    APPL_TRACE_WARNING("bta_dm_auth_reply: no authorization of service %d waits", p->service);
    return;
  }
  UINT32 mask[2];
  bta_dm_sec_trusted_mask(p->bd_addr, mask);
  if (p->response == BTA_DM_AUTH_REFUSED) {
    BTM_DeviceAuthorized(p->bd_addr, BTM_NOT_AUTHORIZED, mask);
    return;
  }
  if (p->response == BTA_DM_AUTH_PERM)
    bta_dm_sec_set_trusted(mask, bta_service_id_to_btm_srv_id_lkup_tbl[p->service]);
  BTM_DeviceAuthorized(p->bd_addr, BTM_SUCCESS, mask);
}

void bta_dm_confirm(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_CONFIRM *p = (tBTA_DM_API_CONFIRM *)p_data;
  BTM_ConfirmReqReply(p->accept == TRUE ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, p->bd_addr);
}

void bta_dm_passkey_req_reply(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_PASSKEY_REQ_REPLY *p = (tBTA_DM_API_PASSKEY_REQ_REPLY *)p_data;
  APPL_TRACE_DEBUG("bta_dm_passkey_req_reply");
  BTM_PasskeyReqReply(p->res, p->bd_addr, p->passkey);
  p->passkey = 0;
}

void bta_dm_passkey_cancel(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_PASKY_CANCEL *p = (tBTA_DM_API_PASKY_CANCEL *)p_data;
  BTM_PasskeyReqReply(BTM_NOT_AUTHORIZED, p->bd_addr, 0);
}

void bta_dm_ble_passkey_reply(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_PASSKEY_REPLY *p = (tBTA_DM_API_PASSKEY_REPLY *)p_data;
  BTM_BlePasskeyReply(p->bd_addr, p->accept ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, p->passkey);
  p->passkey = 0;
}

void bta_dm_ble_confirm_reply(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_CONFIRM *p = (tBTA_DM_API_CONFIRM *)p_data;
  BTM_BleConfirmReply(p->bd_addr, p->accept ? BTM_SUCCESS : BTM_NOT_AUTHORIZED);
}

void bta_dm_security_grant(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_SEC_GRANT *p = (tBTA_DM_API_BLE_SEC_GRANT *)p_data;
  BTM_SecurityGrant(p->bd_addr, p->res);
}

/* ---- Devices and bonding ---- */

static void bta_dm_sec_addr_trace(const char *p_fmt, const BD_ADDR a) {
  APPL_TRACE_ERROR(p_fmt, (a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3], (a[4] << 8) + a[5]);
}

void bta_dm_add_device(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_ADD_DEVICE *p = (tBTA_DM_API_ADD_DEVICE *)p_data;
  APPL_TRACE_DEBUG("bta_dm_add_device key:%d trusted:%d", p->link_key_known, p->is_trusted);
  UINT32 mask[2] = {0, 0};
  if (p->is_trusted) {
    for (UINT32 i = 0; i < BTA_MAX_SERVICE_ID; i++) {
      if (p->tm & ((UINT32)1 << i))
        bta_dm_sec_set_trusted(mask, bta_service_id_to_btm_srv_id_lkup_tbl[i]);
    }
  }
  if (!BTM_SecAddDevice(p->bd_addr, p->dc_known ? p->dc : NULL, p->bd_name, p->features, mask,
                        p->link_key_known ? p->link_key : NULL, p->key_type, p->io_cap))
    bta_dm_sec_addr_trace("BTA_DM: Error adding device %08x%04x", p->bd_addr);
  memset(p->link_key, 0, sizeof(p->link_key));
}

void bta_dm_add_blekey(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_ADD_BLEKEY *p = (tBTA_DM_API_ADD_BLEKEY *)p_data;
  APPL_TRACE_DEBUG("bta_dm_add_blekey key type:0x%02x", p->key_type);
  /* The request carries the key as bytes; the stack reads it as its aligned record. */
  static_assert(sizeof(tBTA_LE_KEY_VALUE) <= sizeof(tBTM_LE_KEY_VALUE), "key record fits");
  tBTM_LE_KEY_VALUE key;
  memset(&key, 0, sizeof(key));
  memcpy(&key, &p->blekey, sizeof(p->blekey));
  if (!BTM_SecAddBleKey(p->bd_addr, &key, p->key_type))
    bta_dm_sec_addr_trace("BTA_DM: Error adding BLE Key for device %08x%04x", p->bd_addr);
  memset(&key, 0, sizeof(key));
  memset(&p->blekey, 0, sizeof(p->blekey));
}

void bta_dm_add_ble_device(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_ADD_BLE_DEVICE *p = (tBTA_DM_API_ADD_BLE_DEVICE *)p_data;
  if (!BTM_SecAddBleDevice(p->bd_addr, NULL, p->dev_type, p->addr_type))
    bta_dm_sec_addr_trace("BTA_DM: Error adding BLE Device for device %08x%04x", p->bd_addr);
}

void bta_dm_bond(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BOND *p = (tBTA_DM_API_BOND *)p_data;
  tBTM_STATUS status;
  if (p->transport != BTA_TRANSPORT_UNKNOWN)
    status = BTM_SecBondByTransport(p->bd_addr, p->transport, 0, NULL, NULL);
  else
    status = BTM_SecBond(p->bd_addr, 0, NULL, NULL);
  if (status == BTM_CMD_STARTED || bta_dm_cb.p_sec_cback == NULL)
    return;
  /* Refused at once (or already bonded): the application still gets a completion. */
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.auth_cmpl.bd_addr, p->bd_addr);
  bta_dm_sec_peer_name(sec.auth_cmpl.bd_name, p->bd_addr, NULL, 0);
  sec.auth_cmpl.success = (status == BTM_SUCCESS);
  sec.auth_cmpl.fail_reason = 1;
  bta_dm_sec_send(BTA_DM_AUTH_CMPL_EVT, &sec);
}

void bta_dm_bond_cancel(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BOND_CANCEL *p = (tBTA_DM_API_BOND_CANCEL *)p_data;
  APPL_TRACE_EVENT(" bta_dm_bond_cancel ");
  tBTM_STATUS status = BTM_SecBondCancel(p->bd_addr);
  if (status != BTM_SUCCESS && status != BTM_CMD_STARTED) {
    tBTA_DM_SEC sec;
    memset(&sec, 0, sizeof(sec));
    sec.bond_cancel_cmpl.result = BTA_FAILURE;
    bta_dm_sec_send(BTA_DM_BOND_CANCEL_CMPL_EVT, &sec);
  }
}

/* ---- Encryption ---- */

/* One queued encryption request: the caller's callback and the LE security action, which the
 * device manager below reads through its reference pointer until it completes. */
typedef struct {
  BT_HDR hdr;
  tBTA_DM_ENCRYPT_CBACK *p_callback;
  UINT8 sec_act;
} tBTA_DM_ENCRYPT_REQ;

static tBTA_DM_PEER_DEVICE *bta_dm_sec_connected_peer(BD_ADDR bd_addr) {
  for (int i = 0; i < bta_dm_cb.device_list.count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
    tBTA_DM_PEER_DEVICE *p_dev = &bta_dm_cb.device_list.peer_device[i];
    if (bdcmp(p_dev->peer_bdaddr, bd_addr) == 0 && p_dev->conn_state == BTA_DM_CONNECTED)
      return p_dev;
  }
  return NULL;
}

void bta_dm_set_encryption(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_SET_ENCRYPTION *p = (tBTA_DM_API_SET_ENCRYPTION *)p_data;
  APPL_TRACE_DEBUG("bta_dm_set_encryption");
  if (p->p_callback == NULL) {
    APPL_TRACE_ERROR("bta_dm_set_encryption callback is not provided");
    return;
  }
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_sec_connected_peer(p->bd_addr);
  if (p_dev == NULL)
    return;
  tBTA_DM_ENCRYPT_REQ *p_req = (tBTA_DM_ENCRYPT_REQ *)GKI_getbuf(sizeof(tBTA_DM_ENCRYPT_REQ));
  if (p_req == NULL) {
    p->p_callback(p->bd_addr, p->transport, BTA_NO_RESOURCES);
    return;
  }
  p_req->p_callback = p->p_callback;
  p_req->sec_act = p->sec_act;
  GKI_enqueue(&p_dev->enc_req_q, p_req);
  BTM_SetEncryption(p->bd_addr, p->transport, bta_dm_encrypt_cback, &p_req->sec_act);
}

void bta_dm_encrypt_cback(BD_ADDR bd_addr, UINT8 transport, void *, tBTM_STATUS result) {
  tBTA_DM_ENCRYPT_CBACK *p_callback = NULL;
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_sec_connected_peer(bd_addr);
  if (p_dev) {
    tBTA_DM_ENCRYPT_REQ *p_req = (tBTA_DM_ENCRYPT_REQ *)GKI_dequeue(&p_dev->enc_req_q);
    if (p_req) {
      p_callback = p_req->p_callback;
      GKI_freebuf(p_req);
    }
  }
  tBTA_STATUS status;
  switch (result) {
    case BTM_SUCCESS:
      status = BTA_SUCCESS;
      break;
    case BTM_BUSY:
      status = BTA_BUSY;
      break;
    case BTM_NO_RESOURCES:
      status = BTA_NO_RESOURCES;
      break;
    case BTM_WRONG_MODE:
      status = BTA_WRONG_MODE;
      break;
    default:
      status = BTA_FAILURE;
      break;
  }
  APPL_TRACE_DEBUG("bta_dm_encrypt_cback status =%d p_callback=0x%x", status,
                   (unsigned)(uintptr_t)p_callback);
  if (p_callback)
    p_callback(bd_addr, transport, status);
}
