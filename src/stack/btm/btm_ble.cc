/* LE security in the device manager: the local identity and encryption roots, the peers' LE
 * keys in their records, LE encryption and the controller's LTK requests, the SMP event
 * callback and the user's answers during pairing. */
#include <string.h>
#include <sys/random.h>

#include "crypto/aes_cmac.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/smp/smp_api.h"

// Local roots are built by a chain of controller random-number callbacks that leaves its results
// in btm_cb.devcb, while peer keys go into the security record found by address. Encryption and
// pairing meet in that record's sec_state: starting either from idle moves it off idle, and the
// encryption result or the pairing's end brings it back and runs the waiting callback. SMP events
// enter through one callback, which keeps the pairing state in btm_cb and forwards prompts to the
// application; the user's answers go back to SMP through the reply functions. Stored roots have to
// be loaded before the missing ones are made.
void gatt_notify_enc_cmpl(BD_ADDR bd_addr);

static const BT_OCTET16 btm_ble_zero_key = {0};

/* ---- Local identity and encryption root ---- */

/* Packs an LE Rand or LE Encrypt completion for the function the command carried. The
 * dispatcher turns a successful answer without its result bytes into a failure. */
void btm_ble_rand_enc_complete(UINT8 *p, UINT16 op_code, tBTM_RAND_ENC_CB *p_enc_cplt_cback) {
  if (p == NULL || p_enc_cplt_cback == NULL)
    return;
  tBTM_RAND_ENC params;
  memset(&params, 0, sizeof(params));
  params.status = p[0];
  // On a failure status the opcode keeps the 0 of the memset. The receivers test only the opcode,
  // so a failed command looks to them like an answer to some other command and is dropped.
  if (params.status == HCI_SUCCESS) {
    params.opcode = op_code;
    params.param_len = op_code == HCI_BLE_RAND ? BT_OCTET8_LEN : BT_OCTET16_LEN;
    // The result follows the status byte, so it starts at p + 1: 8 bytes for a random number, 16
    // for an encrypted block.
    memcpy(params.param_buf, p + 1, params.param_len);
  }
  p_enc_cplt_cback(&params);
}

/* The controller's random number also crosses the line into the capture: each half of a root
 * is mixed with random bytes of the kernel's, so that the stored root is not on the wire. */
void btm_ble_mix_random(UINT8 *p_dst, const UINT8 *p_rand) {
  UINT8 local[BT_OCTET8_LEN];
  size_t got = 0;
  while (got < sizeof(local)) {
    // getrandom may return fewer bytes than asked for. After a first answer of 5, the next call
    // asks for the remaining 3 and writes them from local[5] on.
    ssize_t n = getrandom(local + got, sizeof(local) - got, 0);
    if (n <= 0)
      break;
    got += (size_t)n;
  }
  for (int i = 0; i < BT_OCTET8_LEN; i++)
    p_dst[i] = (UINT8)(p_rand[i] ^ (i < (int)got ? local[i] : 0));
  memset(local, 0, sizeof(local));
}

// Hands a newly made key to the client so that it can be stored. Any type other than
// BTM_BLE_KEY_TYPE_ID is delivered as the encryption root.
static void btm_ble_notify_local_key(UINT8 key_type) {
  if (btm_cb.api.p_le_key_callback == NULL)
    return;
  tBTM_BLE_LOCAL_KEYS keys;
  if (key_type == BTM_BLE_KEY_TYPE_ID)
    memcpy(&keys.id_keys, &btm_cb.devcb.id_keys, sizeof(keys.id_keys));
  else
    memcpy(keys.er, btm_cb.devcb.er, BT_OCTET16_LEN);
  btm_cb.api.p_le_key_callback(key_type, &keys);
  // The copy on the stack is wiped once the callback returns, so a client has to take its own copy
  // during the call and must not keep the pointer.
  memset(&keys, 0, sizeof(keys));
}

static void btm_ble_process_er2(tBTM_RAND_ENC *p_rand);
static void btm_ble_process_er(tBTM_RAND_ENC *p_rand);

/* TRUE when the `len` bytes at p are all zero: a root never made (or whose making failed), a
 * key record that holds no key. */
static BOOLEAN btm_ble_bytes_zero(const UINT8 *p, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (p[i] != 0)
      return FALSE;
  return TRUE;
}

/* Starts making the encryption root: two random numbers of the controller's. */
static void btm_ble_gen_er(void) {
  if (!btsnd_hcic_ble_rand(btm_ble_process_er))
    BTM_TRACE_ERROR("Generating ER failed.");
}

// Receives the first random number, fills er[0] to er[7] and asks for the second. The root is
// unfinished until btm_ble_process_er2 has run, and the client hears nothing of it before then.
static void btm_ble_process_er(tBTM_RAND_ENC *p_rand) {
  if (p_rand == NULL || p_rand->opcode != HCI_BLE_RAND) {
    BTM_TRACE_ERROR("Generating ER1 exception.");
    return;
  }
  btm_ble_mix_random(&btm_cb.devcb.er[0], p_rand->param_buf);
  if (!btsnd_hcic_ble_rand(btm_ble_process_er2)) {
    // A root with only its first half made must not stay: btm_ble_bytes_zero would take it for a
    // complete one, and it would not be made again at the next start.
    memset(btm_cb.devcb.er, 0, BT_OCTET16_LEN);
    BTM_TRACE_ERROR("Generating ER2 failed.");
  }
}

static void btm_ble_process_er2(tBTM_RAND_ENC *p_rand) {
  if (p_rand == NULL || p_rand->opcode != HCI_BLE_RAND) {
    BTM_TRACE_ERROR("Generating ER2 exception.");
    memset(btm_cb.devcb.er, 0, BT_OCTET16_LEN);
    return;
  }
  // The second number fills er[8] to er[15]. Only now is the root whole, so this is the one place
  // where the client is told of it.
  btm_ble_mix_random(&btm_cb.devcb.er[BT_OCTET8_LEN], p_rand->param_buf);
  btm_ble_notify_local_key(BTM_BLE_KEY_TYPE_ER);
}

/* d1 with r = 0: AES-128 under IR of the one-byte plain text, zero padded. */
static BOOLEAN btm_ble_d1(UINT8 d, tSMP_ENC *p_out) {
  UINT8 plain[BT_OCTET16_LEN] = {0};
  plain[0] = d;
  return SMP_Encrypt(btm_cb.devcb.id_keys.ir, BT_OCTET16_LEN, plain, BT_OCTET16_LEN, p_out);
}

// Completes the identity root and derives DHK and IRK from it in the same call, then goes on to
// the encryption root. The steps that wipe p_id clear IR, DHK and IRK together, so that derived
// keys do not outlive the root they came from.
static void btm_ble_process_ir2(tBTM_RAND_ENC *p_rand) {
  tBTM_BLE_LOCAL_ID_KEYS *p_id = &btm_cb.devcb.id_keys;
  if (p_rand == NULL || p_rand->opcode != HCI_BLE_RAND) {
    memset(p_id, 0, sizeof(*p_id));
    return;
  }
  // Both halves of IR have to be in place before btm_ble_d1 is called, because it reads its key
  // straight from btm_cb.devcb.
  btm_ble_mix_random(&p_id->ir[BT_OCTET8_LEN], p_rand->param_buf);
  tSMP_ENC output;
  memset(&output, 0, sizeof(output));
  // The plain text 0x03 yields DHK and 0x01 further down yields IRK, so one root gives two
  // different keys. The result is read right after the call, and its opcode tells whether the
  // encryption took place.
  if (!btm_ble_d1(0x03, &output) || output.opcode != HCI_BLE_ENCRYPT) {
    memset(p_id, 0, sizeof(*p_id));
    return;
  }
  memcpy(p_id->dhk, output.param_buf, BT_OCTET16_LEN);
  memset(&output, 0, sizeof(output));
  if (!btm_ble_d1(0x01, &output)) {
    memset(p_id, 0, sizeof(*p_id));
    return;
  }
  if (output.opcode != HCI_BLE_ENCRYPT) {
    BTM_TRACE_ERROR("Generating IRK exception.");
  } else {
    memcpy(p_id->irk, output.param_buf, BT_OCTET16_LEN);
    // The client is told once IR, DHK and IRK are all filled in, since one notification carries
    // the three together.
    btm_ble_notify_local_key(BTM_BLE_KEY_TYPE_ID);
    // A resolvable private address is computed from the IRK. With privacy on, an address made
    // under the previous IRK would no longer resolve with the new one, so another is generated.
    if (btm_cb.ble_ctr_cb.privacy_mode != BTM_PRIVACY_NONE)
      btm_gen_resolvable_private_addr(btm_gen_resolve_paddr_low);
  }
  memset(&output, 0, sizeof(output));
  /* An encryption root that was loaded stays: keys handed out under it keep working. */
  if (btm_ble_bytes_zero(btm_cb.devcb.er, BT_OCTET16_LEN))
    btm_ble_gen_er();
}

// Receives the first half of IR. A failed answer returns before anything is written, so the
// identity keys stay as they were; once this half is mixed in, a failure to go on clears them all.
static void btm_ble_process_ir(tBTM_RAND_ENC *p_rand) {
  if (p_rand == NULL || p_rand->opcode != HCI_BLE_RAND)
    return;
  btm_ble_mix_random(&btm_cb.devcb.id_keys.ir[0], p_rand->param_buf);
  if (!btsnd_hcic_ble_rand(btm_ble_process_ir2)) {
    BTM_TRACE_ERROR("Generating IR2 failed.");
    memset(&btm_cb.devcb.id_keys, 0, sizeof(btm_cb.devcb.id_keys));
  }
}

// Starts a new local identity and returns at once. The work goes on in btm_ble_process_ir and
// btm_ble_process_ir2, one random number each, and the new keys are usable only after the second.
void btm_ble_reset_id(void) {
  BTM_TRACE_EVENT("btm_ble_reset_id");
  if (!btsnd_hcic_ble_rand(btm_ble_process_ir))
    BTM_TRACE_ERROR("Generating IR failed.");
}

// Makes only what was not loaded, so it has to run after BTM_BleLoadLocalKeys. The two roots are
// never started side by side: a missing identity goes first, and the end of its chain starts the
// encryption root if that is missing as well.
void btm_ble_make_missing_roots(void) {
  if (btm_ble_bytes_zero(btm_cb.devcb.id_keys.ir, BT_OCTET16_LEN))
    btm_ble_reset_id(); /* the encryption root follows when it is missing too */
  else if (btm_ble_bytes_zero(btm_cb.devcb.er, BT_OCTET16_LEN))
    btm_ble_gen_er();
}

// Restores keys the client stored from an earlier notification. They are copied as they are,
// without a check or a new derivation, so IR, DHK and IRK have to come from the same set.
void BTM_BleLoadLocalKeys(UINT8 key_type, tBTM_BLE_LOCAL_KEYS *p_key) {
  if (p_key == NULL)
    return;
  switch (key_type) {
    case BTM_BLE_KEY_TYPE_ID:
      memcpy(&btm_cb.devcb.id_keys, &p_key->id_keys, sizeof(tBTM_BLE_LOCAL_ID_KEYS));
      break;
    case BTM_BLE_KEY_TYPE_ER:
      memcpy(btm_cb.devcb.er, p_key->er, BT_OCTET16_LEN);
      break;
    default:
      BTM_TRACE_ERROR("unknow local key type: %d", key_type);
      break;
  }
}

// This getter and the two after it copy 16 bytes into the caller's buffer and report no status. A
// key not made or loaded yet comes out as zeros.
void BTM_GetDeviceEncRoot(BT_OCTET16 er) {
  memcpy(er, btm_cb.devcb.er, BT_OCTET16_LEN);
}

// The value copied is the IRK derived from the identity root, not the root IR itself.
void BTM_GetDeviceIDRoot(BT_OCTET16 irk) {
  memcpy(irk, btm_cb.devcb.id_keys.irk, BT_OCTET16_LEN);
}

void BTM_GetDeviceDHK(BT_OCTET16 dhk) {
  memcpy(dhk, btm_cb.devcb.id_keys.dhk, BT_OCTET16_LEN);
}

/* ---- LE host support ---- */

tBTM_STATUS BTM_BleStackEnable(BOOLEAN enable) {
  UINT8 *p_host = btm_cb.devcb.local_lmp_features[1];
  if (enable) {
    // Page 0 holds what the controller can do and page 1 what the host has switched on. Only
    // enabling needs the controller's support; disabling looks at the host page alone.
    if (!HCI_LE_SPT_SUPPORTED(btm_cb.devcb.local_lmp_features[0])) {
      BTM_TRACE_ERROR("Controller does not support LE");
      return BTM_ERR_PROCESSING;
    }
    if (HCI_LE_HOST_SUPPORTED(p_host)) {
      BTM_TRACE_WARNING("LE stack is already enabled");
      return BTM_SUCCESS;
    }
    // The cached host page is changed along with the command, so that a second call sees the new
    // state and returns early. The mask covers bits 1 and 2: 0x01 becomes 0x07 here, and disabling
    // brings it back to 0x01.
    p_host[0] |= 0x06;
    btsnd_hcic_ble_write_host_supported(1, 1);
  } else {
    if (!HCI_LE_HOST_SUPPORTED(p_host)) {
      BTM_TRACE_WARNING("LE is already disabled");
      return BTM_SUCCESS;
    }
    btsnd_hcic_ble_write_host_supported(0, 0);
    p_host[0] &= (UINT8)~0x06;
  }
  btm_cb.devcb.lmp_features_host_may_support |= BTM_HOST_LE_CHANGED;
  btm_get_local_ext_features(1);
  return BTM_SUCCESS;
}

/* ---- Stored devices and keys ---- */

BOOLEAN BTM_SecAddBleDevice(BD_ADDR bd_addr, BD_NAME bd_name, UINT8 dev_type,
                            tBLE_ADDR_TYPE addr_type) {
  BTM_TRACE_DEBUG("BTM_SecAddBleDevice dev_type=0x%x", dev_type);
  // A record already held for the address is reused with its keys and flags; only the name, the
  // address type and the device type are updated. A new one takes the first slot not in use, and
  // with all slots taken the call returns FALSE.
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS && p_dev_rec == NULL; i++) {
      if (!(btm_cb.sec_dev_rec[i].sec_flags & BTM_SEC_FLAG_IN_USE))
        p_dev_rec = &btm_cb.sec_dev_rec[i];
    }
    if (p_dev_rec == NULL)
      return FALSE;
    // A freed slot may still hold the keys and flags of its former device, so it is cleared before
    // the new address goes in.
    memset(p_dev_rec, 0, sizeof(*p_dev_rec));
    p_dev_rec->sec_flags = BTM_SEC_FLAG_IN_USE;
    bdcpy(p_dev_rec->bd_addr, bd_addr);
    // The device may already be connected when it is added, so the handles of both transports are
    // looked up now. Later encryption commands take the LE handle from this record.
    p_dev_rec->hci_handle = BTM_GetHCIConnHandle(bd_addr, BT_TRANSPORT_BR_EDR);
    p_dev_rec->ble_hci_handle = BTM_GetHCIConnHandle(bd_addr, BT_TRANSPORT_LE);
    memset(&p_dev_rec->conn_params, 0xFF, sizeof(p_dev_rec->conn_params));
  }
  memset(p_dev_rec->sec_bd_name, 0, sizeof(p_dev_rec->sec_bd_name));
  if (bd_name && bd_name[0]) {
    p_dev_rec->sec_flags |= BTM_SEC_NAME_KNOWN;
    strncpy((char *)p_dev_rec->sec_bd_name, (const char *)bd_name, BTM_SEC_MAX_BD_NAME_LEN);
  }
  p_dev_rec->ble.ble_addr_type = addr_type;
  // The type is ORed in, so a device known on BR/EDR and now added as LE counts as both.
  p_dev_rec->device_type |= dev_type;
  bdcpy(p_dev_rec->ble.pseudo_addr, bd_addr);
  // If the device is also in the inquiry database, its entry is brought into line, so both places
  // give the same address type and device type.
  tINQ_DB_ENT *p_inq = btm_inq_db_find(bd_addr);
  if (p_inq) {
    p_inq->inq_info.results.ble_addr_type = p_dev_rec->ble.ble_addr_type;
    p_inq->inq_info.results.device_type = p_dev_rec->device_type;
  }
  return TRUE;
}

// Accepts exactly one key type per call. A combination such as BTM_LE_KEY_PENC | BTM_LE_KEY_PID
// matches no case and is refused.
static BOOLEAN btm_le_key_type_valid(tBTM_LE_KEY_TYPE key_type) {
  switch (key_type) {
    case BTM_LE_KEY_PENC:
    case BTM_LE_KEY_PID:
    case BTM_LE_KEY_PCSRK:
    case BTM_LE_KEY_LENC:
    case BTM_LE_KEY_LID:
    case BTM_LE_KEY_LCSRK:
      return TRUE;
    default:
      return FALSE;
  }
}

// Loads one stored key into a device that already has a record, so BTM_SecAddBleDevice comes
// first. FALSE means an unknown device, a NULL value or a bad type. The client's key callback is
// not run, as the key came from the client.
BOOLEAN BTM_SecAddBleKey(BD_ADDR bd_addr, tBTM_LE_KEY_VALUE *p_le_key, tBTM_LE_KEY_TYPE key_type) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  BTM_TRACE_DEBUG("BTM_SecAddBleKey");
  if (p_dev_rec == NULL || p_le_key == NULL || !btm_le_key_type_valid(key_type)) {
    BTM_TRACE_WARNING(
        "BTM_SecAddLeKey()  No BT Link Key, Wrong Type: 0x%02x, or No Device record \
                        for bdaddr: %08x%04x",
        key_type, (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
        (bd_addr[4] << 8) + bd_addr[5]);
    return FALSE;
  }
  btm_sec_save_le_key(bd_addr, key_type, p_le_key, FALSE);
  // The resolving list works with the identity keys, so it is refreshed only when one of those two
  // types was loaded.
  if (key_type == BTM_LE_KEY_PID || key_type == BTM_LE_KEY_LID)
    btm_ble_resolving_list_load_dev(p_dev_rec);
  return TRUE;
}

/* Level 4 marks the stored key authenticated; any other level clears that mark. */
static void btm_ble_set_key_level(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 sec_level) {
  p_dev_rec->sec_flags |= BTM_SEC_FLAG_LE_LINK_KEY_KNOWN;
  if (sec_level == SMP_SEC_AUTHENTICATED)
    p_dev_rec->sec_flags |= BTM_SEC_FLAG_LE_LINK_KEY_AUTHED;
  else
    p_dev_rec->sec_flags &= (UINT16)~BTM_SEC_FLAG_LE_LINK_KEY_AUTHED;
}

/* Whether a key record holds no key. A client hands back every record of a device, those its
 * pairing never produced as zeros; a key of zeros is one anyone knows, and an identity without
 * its key or its address names nothing. Such a record is not loaded and changes nothing of
 * the device's record: neither the address, nor the level, size or marks of a key held. */
static BOOLEAN btm_ble_key_absent(tBTM_LE_KEY_TYPE key_type, const tBTM_LE_KEY_VALUE *p_keys) {
  switch (key_type) {
    case BTM_LE_KEY_PENC:
      return btm_ble_bytes_zero(p_keys->penc_key.ltk, BT_OCTET16_LEN);
    case BTM_LE_KEY_PID:
      return btm_ble_bytes_zero(p_keys->pid_key.irk, BT_OCTET16_LEN) ||
             btm_ble_bytes_zero(p_keys->pid_key.static_addr, BD_ADDR_LEN);
    case BTM_LE_KEY_PCSRK:
      return btm_ble_bytes_zero(p_keys->pcsrk_key.csrk, BT_OCTET16_LEN);
    case BTM_LE_KEY_LENC:
      return btm_ble_bytes_zero(p_keys->lenc_key.ltk, BT_OCTET16_LEN);
    case BTM_LE_KEY_LCSRK:
      return btm_ble_bytes_zero(p_keys->lcsrk_key.csrk, BT_OCTET16_LEN);
    default:
      return FALSE; /* the local identity carries no value */
  }
}

void btm_sec_save_le_key(BD_ADDR bd_addr, tBTM_LE_KEY_TYPE key_type, tBTM_LE_KEY_VALUE *p_keys,
                         BOOLEAN pass_to_application) {
  tBTM_SEC_DEV_REC *p_rec = btm_find_dev(bd_addr);
  BTM_TRACE_API("btm_sec_save_le_key key_type=0x%x pass_to_application=%d", key_type,
                pass_to_application);
  // Only the local identity may come without a value, because its case merely sets a mark in
  // key_type. Every other case reads p_keys.
  if (p_rec == NULL || (p_keys == NULL && key_type != BTM_LE_KEY_LID)) {
    BTM_TRACE_WARNING(
        "BLE key type 0x%02x called for Unknown BDA or type: %08x%04x !! (btm_sec_save_le_key)",
        key_type, (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
        (bd_addr[4] << 8) + bd_addr[5]);
    return;
  }
  if (p_keys != NULL && btm_ble_key_absent(key_type, p_keys)) {
    BTM_TRACE_WARNING("btm_sec_save_le_key: key type 0x%02x holds no key: not loaded", key_type);
    return;
  }
  // Several fields are shared between key types: sec_level and key_size by PENC and LENC, div by
  // LENC and LCSRK. The last key saved decides their value.
  tBTM_SEC_BLE_KEYS *k = &p_rec->ble.keys;
  switch (key_type) {
    case BTM_LE_KEY_PENC:
      memcpy(k->pltk, p_keys->penc_key.ltk, BT_OCTET16_LEN);
      memcpy(k->rand, p_keys->penc_key.rand, BT_OCTET8_LEN);
      k->ediv = p_keys->penc_key.ediv;
      k->sec_level = p_keys->penc_key.sec_level;
      k->key_size = p_keys->penc_key.key_size;
      p_rec->ble.key_type |= BTM_LE_KEY_PENC;
      // The flags that mark a link key as known and authenticated follow the peer's keys, PENC and
      // PCSRK. The local keys below store their level without touching those flags.
      btm_ble_set_key_level(p_rec, p_keys->penc_key.sec_level);
      break;
    case BTM_LE_KEY_PID:
      /* A bonded device's identity named by another peer stays that device's: taking it would
       * merge the bonded record into this one and lose its keys. */
      if (btm_identity_of_other_bond(p_keys->pid_key.static_addr, p_rec)) {
        BTM_TRACE_WARNING("btm_sec_save_le_key: identity address of another bonded device");
        return;
      }
      memcpy(k->irk, p_keys->pid_key.irk, BT_OCTET16_LEN);
      bdcpy(p_rec->ble.static_addr, p_keys->pid_key.static_addr);
      p_rec->ble.static_addr_type = p_keys->pid_key.addr_type;
      p_rec->ble.key_type |= BTM_LE_KEY_PID;
      /* The record now answers to the peer's identity address. */
      bdcpy(p_rec->bd_addr, p_keys->pid_key.static_addr);
      // Runs after the address has been replaced, because the identity address may already have a
      // record of its own and the two then describe one device.
      btm_consolidate_dev(p_rec);
      break;
    case BTM_LE_KEY_PCSRK:
      memcpy(k->pcsrk, p_keys->pcsrk_key.csrk, BT_OCTET16_LEN);
      k->srk_sec_level = p_keys->pcsrk_key.sec_level;
      k->counter = p_keys->pcsrk_key.counter;
      p_rec->ble.key_type |= BTM_LE_KEY_PCSRK;
      btm_ble_set_key_level(p_rec, p_keys->pcsrk_key.sec_level);
      break;
    case BTM_LE_KEY_LENC:
      memcpy(k->lltk, p_keys->lenc_key.ltk, BT_OCTET16_LEN);
      k->div = p_keys->lenc_key.div;
      k->sec_level = p_keys->lenc_key.sec_level;
      k->key_size = p_keys->lenc_key.key_size;
      p_rec->ble.key_type |= BTM_LE_KEY_LENC;
      break;
    case BTM_LE_KEY_LID:
      p_rec->ble.key_type |= BTM_LE_KEY_LID;
      break;
    case BTM_LE_KEY_LCSRK:
      memcpy(k->lcsrk, p_keys->lcsrk_key.csrk, BT_OCTET16_LEN);
      k->div = p_keys->lcsrk_key.div;
      k->local_csrk_sec_level = p_keys->lcsrk_key.sec_level;
      k->local_counter = p_keys->lcsrk_key.counter;
      p_rec->ble.key_type |= BTM_LE_KEY_LCSRK;
      break;
    default:
      BTM_TRACE_WARNING("btm_sec_save_le_key (Bad key_type 0x%02x)", key_type);
      return;
  }
  // Reached only when a key was stored, since every refusal above returns. The client gets the
  // caller's own pointer, which may be NULL for the local identity.
  if (pass_to_application && btm_cb.api.p_le_callback) {
    tBTM_LE_EVT_DATA cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    cb_data.key.key_type = key_type;
    cb_data.key.p_key_value = p_keys;
    btm_cb.api.p_le_callback(BTM_LE_KEY_EVT, bd_addr, &cb_data);
  }
}

// A stored div of 0 counts as none: the result is FALSE and *p_div is 0, the same as for an
// unknown device.
BOOLEAN btm_get_local_div(BD_ADDR bd_addr, UINT16 *p_div) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  *p_div = 0;
  if (p_dev_rec && p_dev_rec->ble.keys.div) {
    *p_div = p_dev_rec->ble.keys.div;
    return TRUE;
  }
  return FALSE;
}

// Gives the mask of all key types held, local and peer. For an unknown device it returns FALSE and
// leaves *p_key_types untouched.
BOOLEAN btm_ble_get_enc_key_type(BD_ADDR bd_addr, UINT8 *p_key_types) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL)
    return FALSE;
  *p_key_types = p_dev_rec->ble.key_type;
  return TRUE;
}

// Records the key size in use on the LE link. btm_ble_link_encrypted fills this field from the
// stored key only while it is 0, so a size set here beforehand is kept.
void BTM_BleUpdateLtkSize(BD_ADDR bd_addr, UINT8 enc_key_size) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec)
    p_dev_rec->enc_key_size_le = enc_key_size;
}

// 0 stands for an unknown device as well as for a size not recorded yet.
UINT8 BTM_BleReadSecKeySize(BD_ADDR bd_addr, UINT8 transport) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL)
    return 0;
  return transport == BT_TRANSPORT_BR_EDR ? p_dev_rec->enc_key_size_br : p_dev_rec->enc_key_size_le;
}

UINT8 BTM_BleGetSupportedKeySize(BD_ADDR bd_addr) {
  return 0;
}

/* ---- Link security ---- */

void btm_ble_link_sec_check(BD_ADDR bd_addr, tBTM_LE_AUTH_REQ auth_req,
                            tBTM_BLE_SEC_REQ_ACT *p_sec_req_act) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  BTM_TRACE_DEBUG("btm_ble_link_sec_check auth_req =0x%x", auth_req);
  // For an unknown device *p_sec_req_act is not written, so callers have to preset it.
  // btm_ble_set_encryption presets it to pairing.
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("btm_ble_link_sec_check received for unknown device");
    return;
  }
  // While an encryption or a pairing runs, the request is to be discarded, since the outcome will
  // settle the level.
  if (p_dev_rec->sec_state == BTM_SEC_ST_ENCRYPTING ||
      p_dev_rec->sec_state == BTM_SEC_ST_AUTHENTICATING) {
    *p_sec_req_act = BTM_BLE_SEC_REQ_ACT_DISCARD;
    return;
  }
  UINT8 req_sec_level =
      (auth_req & BTM_LE_AUTH_REQ_MITM) ? SMP_SEC_AUTHENTICATED : SMP_SEC_UNAUTHENTICATE;
  // An encrypted link counts with the level it has now, even if the stored key is better; the
  // stored key counts only while the link is not encrypted. With neither, the level stays 0. A
  // stored key of level 4 meets a request for MITM and leads to encryption, while an
  // unauthenticated one leads to pairing.
  UINT8 cur_sec_level = 0;
  if (p_dev_rec->sec_flags & BTM_SEC_FLAG_LE_ENCRYPTED)
    cur_sec_level = (p_dev_rec->sec_flags & BTM_SEC_FLAG_LE_AUTHENTICATED) ? SMP_SEC_AUTHENTICATED
                                                                           : SMP_SEC_UNAUTHENTICATE;
  else if (p_dev_rec->ble.key_type & BTM_LE_KEY_PENC)
    cur_sec_level = p_dev_rec->ble.keys.sec_level;
  *p_sec_req_act =
      cur_sec_level >= req_sec_level ? BTM_BLE_SEC_REQ_ACT_ENCRYPT : BTM_BLE_SEC_REQ_ACT_PAIR;
  BTM_TRACE_DEBUG("cur_sec_level=%d req_sec_level=%d sec_req_act=%d", cur_sec_level, req_sec_level,
                  *p_sec_req_act);
}

// The state changes only when SMP has really started, so a refused start does not leave the record
// marked as pairing.
static tBTM_STATUS btm_ble_pair(tBTM_SEC_DEV_REC *p_rec, BD_ADDR bd_addr) {
  if (SMP_Pair(bd_addr) == SMP_STARTED) {
    p_rec->sec_state = BTM_SEC_ST_AUTHENTICATING;
    return BTM_CMD_STARTED;
  }
  return BTM_NO_RESOURCES;
}

tBTM_STATUS btm_ble_set_encryption(BD_ADDR bd_addr, void *p_ref_data, UINT8 link_role) {
  tBTM_SEC_DEV_REC *p_rec = btm_find_dev(bd_addr);
  // A NULL p_ref_data is read as action 0.
  tBTM_BLE_SEC_ACT sec_act = p_ref_data ? *(tBTM_BLE_SEC_ACT *)p_ref_data : 0;
  if (p_rec == NULL) {
    BTM_TRACE_WARNING("btm_ble_set_encryption (NULL device record!! sec_act=0x%x", sec_act);
    return BTM_WRONG_MODE;
  }
  BTM_TRACE_DEBUG("btm_ble_set_encryption sec_act=0x%x role_master=%d", sec_act, link_role);
  // The requirement is kept in the record because it is needed later: btm_ble_io_capabilities_req
  // reads it to add MITM to the pairing request.
  if (sec_act == BTM_BLE_SEC_ENCRYPT_MITM)
    p_rec->security_required |= BTM_SEC_LVL_IN_MITM;
  tBTM_BLE_SEC_REQ_ACT sec_req_act = BTM_BLE_SEC_REQ_ACT_PAIR;
  switch (sec_act) {
    case BTM_BLE_SEC_ENCRYPT:
      // The master encrypts with the stored key and returns that result as it is, without falling
      // back to pairing. The slave cannot start encryption on an LE link, so in that role all
      // three actions go on to btm_ble_pair.
      if (link_role == HCI_ROLE_MASTER)
        return btm_ble_start_encrypt(bd_addr, FALSE, NULL);
      break;
    case BTM_BLE_SEC_ENCRYPT_NO_MITM:
    case BTM_BLE_SEC_ENCRYPT_MITM:
      if (link_role == HCI_ROLE_MASTER) {
        btm_ble_link_sec_check(bd_addr,
                               sec_act == BTM_BLE_SEC_ENCRYPT_MITM
                                   ? BTM_LE_AUTH_REQ_BOND | BTM_LE_AUTH_REQ_MITM
                                   : BTM_LE_AUTH_REQ_BOND,
                               &sec_req_act);
        if (sec_req_act == BTM_BLE_SEC_REQ_ACT_ENCRYPT)
          return btm_ble_start_encrypt(bd_addr, FALSE, NULL);
      }
      break;
    default:
      return BTM_WRONG_MODE;
  }
  return btm_ble_pair(p_rec, bd_addr);
}

// Starts encryption as master, with the given STK during a pairing or with the peer's stored LTK
// otherwise. BTM_CMD_STARTED means only that the command went out; the result arrives in
// btm_ble_link_encrypted.
tBTM_STATUS btm_ble_start_encrypt(BD_ADDR bda, BOOLEAN use_stk, BT_OCTET16 stk) {
  tBTM_SEC_DEV_REC *p_rec = btm_find_dev(bda);
  BTM_TRACE_DEBUG("btm_ble_start_encrypt");
  if (p_rec == NULL) {
    BTM_TRACE_ERROR("Link is not active, can not encrypt!");
    return BTM_WRONG_MODE;
  }
  if (p_rec->sec_state == BTM_SEC_ST_ENCRYPTING) {
    BTM_TRACE_WARNING("Link Encryption is active, Busy!");
    return BTM_BUSY;
  }
  btm_cb.enc_handle = p_rec->ble_hci_handle;
  BOOLEAN sent;
  if (use_stk) {
    // An STK belongs to the running pairing alone, so the random number and EDIV that identify a
    // stored LTK are sent as zeros.
    BT_OCTET8 dummy_rand = {0};
    sent = btsnd_hcic_ble_start_enc(p_rec->ble_hci_handle, dummy_rand, 0, stk);
  } else if (p_rec->ble.key_type & BTM_LE_KEY_PENC) {
    sent = btsnd_hcic_ble_start_enc(p_rec->ble_hci_handle, p_rec->ble.keys.rand,
                                    p_rec->ble.keys.ediv, p_rec->ble.keys.pltk);
  } else {
    BTM_TRACE_ERROR("No key available to encrypt the link");
    return BTM_NO_RESOURCES;
  }
  if (!sent)
    return BTM_NO_RESOURCES;
  // During a pairing the state stays BTM_SEC_ST_AUTHENTICATING. btm_ble_link_encrypted then does
  // not take the event for the end of a plain encryption request, and the callback waits for
  // btm_ble_pairing_complete.
  if (p_rec->sec_state == BTM_SEC_ST_IDLE)
    p_rec->sec_state = BTM_SEC_ST_ENCRYPTING;
  return BTM_CMD_STARTED;
}

/* An LTK request is always answered: for a link the device manager does not know it is
 * refused at once, so that the controller does not wait for the link to drop. */
void btm_ble_ltk_request(UINT16 handle, UINT8 *rand, UINT16 ediv) {
  // The EDIV and random number of the request are kept in btm_cb, outside the call, as neither of
  // the calls below passes them on.
  btm_cb.ediv = ediv;
  memcpy(btm_cb.enc_rand, rand, BT_OCTET8_LEN);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev_by_handle(handle);
  // The record found has to hold this handle as its LE handle; a match on anything else is treated
  // as an unknown link.
  if (p_dev_rec == NULL || p_dev_rec->ble_hci_handle != handle) {
    BTM_TRACE_ERROR("btm_ble_ltk_request for unknown handle 0x%04x: negative reply", handle);
    btsnd_hcic_ble_ltk_req_neg_reply(handle);
    return;
  }
  // SMP is asked first, because a running pairing has a key of its own. When it does not take the
  // request, the stored local key is used.
  if (!smp_proc_ltk_request(p_dev_rec->bd_addr))
    btm_ble_ltk_request_reply(p_dev_rec->bd_addr, FALSE, NULL);
}

void btm_ble_ltk_request_reply(BD_ADDR bda, BOOLEAN use_stk, BT_OCTET16 stk) {
  tBTM_SEC_DEV_REC *p_rec = btm_find_dev(bda);
  if (p_rec == NULL) {
    BTM_TRACE_ERROR("btm_ble_ltk_request_reply received for unknown device");
    return;
  }
  BTM_TRACE_DEBUG("btm_ble_ltk_request_reply");
  btm_cb.enc_handle = p_rec->ble_hci_handle;
  btm_cb.key_size = p_rec->ble.keys.key_size;
  // The key given for the running pairing wins over the stored one. As slave the link is encrypted
  // with the LTK handed out locally, hence LENC and lltk here against PENC and pltk in
  // btm_ble_start_encrypt. Without either the request is refused.
  if (use_stk)
    btsnd_hcic_ble_ltk_req_reply(btm_cb.enc_handle, stk);
  else if (p_rec->ble.key_type & BTM_LE_KEY_LENC)
    btsnd_hcic_ble_ltk_req_reply(btm_cb.enc_handle, p_rec->ble.keys.lltk);
  else
    btsnd_hcic_ble_ltk_req_neg_reply(btm_cb.enc_handle);
}

/* The key that encrypted the link is the running pairing's own (its STK or Secure Connections
 * LTK) while SMP waits for that encryption, else the stored key; the link counts as
 * authenticated exactly when that key is. */
BOOLEAN btm_ble_enc_key_authenticated(tBTM_SEC_DEV_REC *p_dev_rec) {
  UINT8 level = smp_pairing_key_sec_level(p_dev_rec->ble.pseudo_addr);
  // With no stored LTK of either kind the level stays SMP_SEC_NONE and the answer is FALSE.
  if (level == SMP_SEC_NONE && (p_dev_rec->ble.key_type & (BTM_LE_KEY_PENC | BTM_LE_KEY_LENC)))
    level = p_dev_rec->ble.keys.sec_level;
  return level == SMP_SEC_AUTHENTICATED;
}

void btm_ble_link_encrypted(BD_ADDR bd_addr, UINT8 encr_enable) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_WARNING("btm_ble_link_encrypted (No Device Found!) encr_enable=%d", encr_enable);
    return;
  }
  BTM_TRACE_DEBUG("btm_ble_link_encrypted encr_enable=%d", encr_enable);
  // Noted before SMP is told, because that call may move a pairing forward and with it sec_state.
  // Only an encryption started from idle is ended and reported here.
  BOOLEAN enc_cback = p_dev_rec->sec_state == BTM_SEC_ST_ENCRYPTING;
  smp_link_encrypted(bd_addr, encr_enable);
  if (enc_cback)
    p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
  if (encr_enable) {
    if (p_dev_rec->enc_key_size_le == 0)
      p_dev_rec->enc_key_size_le = p_dev_rec->ble.keys.key_size;
    // The waiting callback runs after the state is back to idle, so a new security request made
    // from inside it is not turned away as busy.
    if (enc_cback && p_dev_rec->p_callback)
      btm_sec_dev_rec_cback_event(p_dev_rec, BTM_SUCCESS, TRUE);
  } else if (enc_cback && p_dev_rec->p_callback && p_dev_rec->role_master) {
    btm_sec_dev_rec_cback_event(p_dev_rec, BTM_ERR_PROCESSING, TRUE);
  }
  // GATT is told whether encryption was switched on or not, so operations waiting for it can go on
  // or fail.
  gatt_notify_enc_cmpl(p_dev_rec->ble.pseudo_addr);
}

/* ---- SMP events ---- */

UINT8 btm_ble_io_capabilities_req(tBTM_SEC_DEV_REC *p_dev_rec, tBTM_LE_IO_REQ *p_data) {
  BTM_TRACE_DEBUG("btm_ble_io_capabilities_req");
  if (btm_cb.api.p_le_callback) {
    UINT8 status = btm_cb.api.p_le_callback(BTM_LE_IO_REQ_EVT, p_dev_rec->bd_addr, p_data);
    if (status != BTM_SUCCESS)
      return status;
  }
  p_data->auth_req &= BTM_LE_AUTH_REQ_MASK;
  // Adds what btm_ble_set_encryption noted in the record, even if the client did not ask for MITM.
  if (p_dev_rec->security_required & BTM_SEC_LVL_IN_MITM)
    p_data->auth_req |= BTM_LE_AUTH_REQ_MITM;
  if (!(p_data->auth_req & BTM_LE_AUTH_REQ_BOND)) {
    BTM_TRACE_DEBUG("Non bonding: No keys should be exchanged");
    p_data->init_keys = 0;
    p_data->resp_keys = 0;
  }
  // Comes after MITM was added: with no input, no output and no OOB data nothing can authenticate
  // the pairing, so the bit is dropped whoever asked for it.
  if (p_data->io_cap == BTM_IO_CAP_NONE && p_data->oob_data == 0)
    p_data->auth_req &= (UINT8)~BTM_LE_AUTH_REQ_MITM;
  // Only the low four bits name keys to distribute; 0x1F becomes 0x0F.
  p_data->init_keys &= 0x0F;
  p_data->resp_keys &= 0x0F;
  if (!(p_data->auth_req & BTM_LE_AUTH_REQ_SC_ONLY)) {
    BTM_TRACE_DEBUG("SC not supported -> No LK derivation, no keypress notifications");
    p_data->auth_req &= (UINT8)~BTM_LE_AUTH_REQ_KP_SUPP;
    p_data->init_keys &= (UINT8)~BTM_LE_KEY_LINK_DERIVE;
    p_data->resp_keys &= (UINT8)~BTM_LE_KEY_LINK_DERIVE;
  }
  return BTM_SUCCESS;
}

static UINT8 btm_ble_br_keys_req(tBTM_SEC_DEV_REC *p_dev_rec, tBTM_LE_IO_REQ *p_data) {
  UINT8 status = BTM_SUCCESS;
  if (btm_cb.api.p_le_callback)
    status = btm_cb.api.p_le_callback(BTM_LE_IO_REQ_EVT, p_dev_rec->bd_addr, p_data);
  // Three key bits are kept here against four in btm_ble_io_capabilities_req, so 0x0F becomes
  // 0x07.
  p_data->init_keys &= 0x07;
  p_data->resp_keys &= 0x07;
  return status;
}

// Marks the pairing as running before the client sees the prompt. Each prompt sets the same values
// again, so several in one pairing do no harm; btm_ble_pairing_complete clears the shared ones.
static void btm_ble_pairing_bookkeeping(tBTM_SEC_DEV_REC *p_dev_rec, BD_ADDR bd_addr) {
  bdcpy(btm_cb.pairing_bda, bd_addr);
  p_dev_rec->sec_state = BTM_SEC_ST_AUTHENTICATING;
  btm_cb.pairing_flags |= BTM_PAIRF_LE;
  p_dev_rec->device_type |= BT_DEVICE_TYPE_BLE;
}

static void btm_ble_pairing_complete(tBTM_SEC_DEV_REC *p_dev_rec, tBTM_LE_COMPLT *p_cmpl) {
  // Callers get only success or BTM_ERR_PROCESSING; the exact SMP reason reaches the client
  // through the completion event.
  UINT8 res = p_cmpl->reason == SMP_SUCCESS ? BTM_SUCCESS : BTM_ERR_PROCESSING;
  if (p_cmpl->is_pair_cancel && btm_cb.api.p_bond_cancel_cmpl_callback) {
    BTM_TRACE_DEBUG("Pairing Cancel completed");
    btm_cb.api.p_bond_cancel_cmpl_callback(BTM_SUCCESS);
  }
  // After a connection timeout no link is left to take down, so the timer is started only for the
  // other failures.
  if (res != BTM_SUCCESS && p_cmpl->reason != SMP_CONN_TOUT) {
    BTM_TRACE_DEBUG("Pairing failed - prepare to remove ACL");
    l2cu_start_post_bond_timer(p_dev_rec->ble_hci_handle);
  }
  // This state is shared by all devices and has to be reset on failure too. An address of all 0xFF
  // stands for no pairing in progress.
  btm_cb.pairing_state = BTM_PAIR_STATE_IDLE;
  btm_cb.pairing_flags = 0;
  memset(btm_cb.pairing_bda, 0xFF, BD_ADDR_LEN);
  /* The pairing is over whatever its result: a record left authenticating would have every
   * later security request of the device dropped as if this pairing still ran. A disconnection
   * under way keeps its state. */
  if (res == BTM_SUCCESS || p_dev_rec->sec_state == BTM_SEC_ST_AUTHENTICATING)
    p_dev_rec->sec_state = BTM_SEC_ST_IDLE;
  if (res == BTM_SUCCESS) {
    p_dev_rec->device_type |= BT_DEVICE_TYPE_BLE;
    btm_ble_resolving_list_load_dev(p_dev_rec);
  }
  // Comes last, so that the callback finds the pairing state cleared and the record ready for
  // another request.
  btm_sec_dev_rec_cback_event(p_dev_rec, res, TRUE);
}

// Entry point for all SMP events. The data is passed on by pointer, so what the client and the
// functions here write into an I/O request is what SMP reads afterwards. An unknown device is
// answered with 0, like every other case.
UINT8 btm_proc_smp_cback(UINT8 event, BD_ADDR bd_addr, void *p_data) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  tBTM_LE_EVT_DATA *p = (tBTM_LE_EVT_DATA *)p_data;
  BTM_TRACE_DEBUG("btm_proc_smp_cback event = %d", event);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("btm_proc_smp_cback received for unknown device");
    return 0;
  }
  switch (event) {
    case BTM_LE_IO_REQ_EVT:
      btm_ble_io_capabilities_req(p_dev_rec, &p->io_req);
      break;
    /* A prompt says nothing of the pairing's result: the link's authenticated mark is set
     * only by an encryption with an authenticated key. */
    case BTM_LE_KEY_NOTIF_EVT:
    case BTM_LE_KEY_REQ_EVT:
    case BTM_LE_OOB_REQ_EVT:
    case BTM_LE_NC_REQ_EVT:
    case BTM_LE_SEC_REQUEST_EVT:
      btm_ble_pairing_bookkeeping(p_dev_rec, bd_addr);
      if (btm_cb.api.p_le_callback)
        btm_cb.api.p_le_callback(event, bd_addr, p_data);
      break;
    case BTM_LE_COMPLT_EVT:
      // The client hears of the result before the shared pairing state is cleared and before the
      // callback of the waiting security request runs.
      if (btm_cb.api.p_le_callback)
        btm_cb.api.p_le_callback(event, bd_addr, p_data);
      btm_ble_pairing_complete(p_dev_rec, &p->complt);
      break;
    // A key press by the peer is only passed on; it changes nothing in the pairing state.
    case BTM_LE_PR_KEYPR_NOT_EVT:
      if (btm_cb.api.p_le_callback)
        btm_cb.api.p_le_callback(event, bd_addr, p_data);
      break;
    case BTM_LE_BR_KEYS_REQ_EVT:
      btm_ble_br_keys_req(p_dev_rec, &p->io_req);
      break;
    default:
      BTM_TRACE_DEBUG("unknown event = %d", event);
      break;
  }
  return 0;
}

/* ---- The user's answers ---- */

void BTM_BlePasskeyReply(BD_ADDR bd_addr, UINT8 res, UINT32 passkey) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("Passkey reply to Unknown device");
    return;
  }
  // Any result other than BTM_SUCCESS reaches SMP as SMP_PASSKEY_ENTRY_FAIL. The passkey is passed
  // along in both cases.
  SMP_PasskeyReply(bd_addr, res == BTM_SUCCESS ? SMP_SUCCESS : SMP_PASSKEY_ENTRY_FAIL, passkey);
}

void BTM_BleConfirmReply(BD_ADDR bd_addr, UINT8 res) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("Passkey reply to Unknown device");
    return;
  }
  // A rejected number comparison is reported with the same SMP code as a failed passkey entry.
  SMP_ConfirmReply(bd_addr, res == BTM_SUCCESS ? SMP_SUCCESS : SMP_PASSKEY_ENTRY_FAIL);
}

void BTM_BleOobDataReply(BD_ADDR bd_addr, UINT8 res, UINT8 len, UINT8 *p_data) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("BTM_BleOobDataReply() to Unknown device");
    return;
  }
  SMP_OobDataReply(bd_addr, res == BTM_SUCCESS ? SMP_SUCCESS : SMP_OOB_FAIL, len, p_data);
}

// Looks up no record, unlike the replies above. A refusal is given to SMP as
// SMP_REPEATED_ATTEMPTS.
void BTM_SecurityGrant(BD_ADDR bd_addr, UINT8 res) {
  SMP_SecurityGrant(bd_addr, res == BTM_SUCCESS ? SMP_SUCCESS : SMP_REPEATED_ATTEMPTS);
}

BOOLEAN BTM_BleKeyprNotif(BD_ADDR bd_addr, UINT8 kp_val) {
  return SMP_KeyprNotif(bd_addr, kp_val);
}

/* ---- Queries ---- */

BOOLEAN BTM_GetLeSecurityState(BD_ADDR bd_addr, UINT8 *p_le_dev_sec_flags, UINT8 *p_le_key_size) {
  *p_le_dev_sec_flags = 0;
  *p_le_key_size = 0;
  // Both outputs were zeroed first, so they are defined on the FALSE returns too.
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("BTM_GetLeSecurityState() fails");
    return FALSE;
  }
  // 0xFFFF marks a record without an LE connection.
  if (p_dev_rec->ble_hci_handle == 0xFFFF) {
    BTM_TRACE_ERROR("BTM_GetLeSecurityState() this is not LE device");
    return FALSE;
  }
  // On an encrypted link the answer describes that link, with BTM_SEC_LE_LINK_ENCRYPTED set;
  // otherwise it describes the stored peer key, without that flag. TRUE with both outputs 0
  // therefore means a connected device that is neither encrypted nor holds such a key.
  if (p_dev_rec->sec_flags & BTM_SEC_FLAG_LE_ENCRYPTED) {
    *p_le_key_size = p_dev_rec->enc_key_size_le;
    *p_le_dev_sec_flags |= BTM_SEC_LE_LINK_ENCRYPTED;
    *p_le_dev_sec_flags |= (p_dev_rec->sec_flags & BTM_SEC_FLAG_LE_AUTHENTICATED)
                               ? BTM_SEC_LE_LINK_PAIRED_WITH_MITM
                               : BTM_SEC_LE_LINK_PAIRED_WITHOUT_MITM;
  } else if (p_dev_rec->ble.key_type & BTM_LE_KEY_PENC) {
    *p_le_key_size = p_dev_rec->ble.keys.key_size;
    *p_le_dev_sec_flags |= (p_dev_rec->sec_flags & BTM_SEC_FLAG_LE_LINK_KEY_AUTHED)
                               ? BTM_SEC_LE_LINK_PAIRED_WITH_MITM
                               : BTM_SEC_LE_LINK_PAIRED_WITHOUT_MITM;
  }
  return TRUE;
}

BOOLEAN BTM_BleSecurityProcIsRunning(BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("btm_ble_link_sec_check() device with BDA: %08x%04x is not found",
                    (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                    (bd_addr[4] << 8) + bd_addr[5]);
    return FALSE;
  }
  // These are the same two states in which btm_ble_link_sec_check discards a request.
  return p_dev_rec->sec_state == BTM_SEC_ST_AUTHENTICATING ||
         p_dev_rec->sec_state == BTM_SEC_ST_ENCRYPTING;
}
