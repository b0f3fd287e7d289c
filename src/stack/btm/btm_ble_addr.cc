/* LE private addresses: the local resolvable private address (random bytes from the controller,
 * the hash from AES-128 with the local identity resolving key) and its refresh; resolution of
 * peers' private addresses against their identity keys; pseudo and identity addresses; the
 * addresses a live LE link uses on each side. */
#include <string.h>

#include "crypto/aes_cmac.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/gap/gap_api.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/qlmr/qlmr_int.h"

// The refresh cycle runs on one timer: each new address arms it for 900 seconds (15 minutes), each
// failed or postponed attempt for only 5.
#define BTM_BLE_PRIVATE_ADDR_INT 900 /* seconds between two local addresses */
#define BTM_BLE_PRIVATE_ADDR_RETRY 5 /* after a failed attempt */
#define BTM_LE_KEY_PID 0x02          /* key_type bit: the identity resolving key is known */
// Tests the two top bits of the most significant byte, which an address stores first: 0x5A & 0xC0
// gives 0x40 and passes, 0xC3 & 0xC0 gives 0xC0 and does not. It says nothing about which key the
// address belongs to.
#define BTM_BLE_IS_RESOLVE_BDA(x) (((x)[0] & 0xC0) == 0x40)

// An all-zero address stands for "none" throughout this code, for a stored pseudo address as well
// as for an address passed in.
static BOOLEAN btm_ble_addr_is_zero(const BD_ADDR a) {
  static const BD_ADDR zero = {0};
  return memcmp(a, zero, BD_ADDR_LEN) == 0;
}

/* The hash of prand (3 bytes, least significant first) under an identity resolving key, most
 * significant byte first; FALSE when the encryption failed. */
static BOOLEAN btm_ble_rpa_hash(UINT8 *irk, const UINT8 prand[3], UINT8 hash[3]) {
  tSMP_ENC out;
  UINT8 pt[3] = {prand[0], prand[1], prand[2]};
  if (!SMP_Encrypt(irk, BT_OCTET16_LEN, pt, 3, &out))
    return FALSE;
  // Only the three lowest bytes of the cipher output form the hash. They are reversed here because
  // the output starts with its lowest byte, while an address ends with the hash's lowest byte.
  hash[0] = out.param_buf[2];
  hash[1] = out.param_buf[1];
  hash[2] = out.param_buf[0];
  return TRUE;
}

/* Does the address resolve with this key? */
static BOOLEAN btm_ble_rpa_matches(UINT8 *irk, const BD_ADDR rpa) {
  // The first three address bytes are prand, most significant first, so they are turned round for
  // the hash: 47:22:11:... gives {0x11, 0x22, 0x47}.
  const UINT8 prand[3] = {rpa[2], rpa[1], rpa[0]};
  UINT8 hash[3];
  // The order of the two tests matters: after a failed encryption hash is unset, and the && keeps
  // it from being compared. Such a failure counts as no match.
  return btm_ble_rpa_hash(irk, prand, hash) && memcmp(hash, &rpa[3], 3) == 0;
}

static BOOLEAN btm_ble_rec_has_irk(const tBTM_SEC_DEV_REC *p_dev_rec) {
  return (p_dev_rec->device_type & BT_DEVICE_TYPE_BLE) &&
         (p_dev_rec->ble.key_type & BTM_LE_KEY_PID);
}

/* ---- The local address ---- */

/* An attempt failed: the old address stays, and the next attempt comes soon. */
static void btm_gen_resolve_paddr_failed(void) {
  BTM_TRACE_API("btm_gen_resolve_paddr_cmpl");
  BTM_TRACE_DEBUG("set random address failed");
  // The retry comes through btm_ble_raddr_timeout, which starts again with fresh random bytes, and
  // only while the own address type is still random.
  btu_start_timer(&btm_cb.ble_ctr_cb.addr_mgnt_cb.raddr_timer_ent, BTU_TTYPE_BLE_RANDOM_ADDR,
                  BTM_BLE_PRIVATE_ADDR_RETRY);
}

// Only asks the controller for random bytes; the address is built later, when p_cmpl_cback gets
// them. If the command cannot be sent, the timed retry uses btm_gen_resolve_paddr_low, whatever
// callback was given here.
void btm_gen_resolvable_private_addr(tBTM_RAND_ENC_CB *p_cmpl_cback) {
  BTM_TRACE_API("btm_gen_resolvable_private_addr");
  if (!btsnd_hcic_ble_rand(p_cmpl_cback))
    btm_gen_resolve_paddr_failed();
}

void btm_gen_resolve_paddr_low(tBTM_RAND_ENC *p) {
  tBTM_LE_RANDOM_CB *p_mgnt = &btm_cb.ble_ctr_cb.addr_mgnt_cb;
  BTM_TRACE_API("btm_gen_resolve_paddr_low");
  if (p == NULL)
    return;
  // prand takes three bytes, so a shorter result is treated like a failed command.
  if (p->status != HCI_SUCCESS || p->param_len < 3) {
    btm_gen_resolve_paddr_failed();
    return;
  }
  /* A connection being created goes out from the address set now, and its link records that
   * address: a new one waits until no connection is being created. The first address is
   * taken at once: none is in use that it could change. */
  static const BD_ADDR no_addr = {0};
  if (btm_cb.ble_ctr_cb.conn_state != BTM_BLE_CONN_IDLE &&
      memcmp(p_mgnt->private_addr, no_addr, BD_ADDR_LEN) != 0) {
    // The wait is a poll: these random bytes are dropped, and every 5 seconds a new set is
    // requested until the connection state is idle.
    BTM_TRACE_DEBUG("local address change waits for the connection being created");
    btm_gen_resolve_paddr_failed();
    return;
  }
  /* prand: r0 r1 r2 with the two top bits of r2 forced to 01. */
  UINT8 prand[3] = {p->param_buf[0], p->param_buf[1], (UINT8)((p->param_buf[2] & 0x3F) | 0x40)};
  UINT8 hash[3];
  if (!btm_ble_rpa_hash(btm_cb.devcb.id_keys.irk, prand, hash)) {
    btm_gen_resolve_paddr_failed();
    return;
  }
  // Same layout as btm_ble_rpa_matches reads: prand turned round to put its forced bits in the
  // first byte, then the hash, which is already most significant byte first.
  BD_ADDR addr = {prand[2], prand[1], prand[0], hash[0], hash[1], hash[2]};
  bdcpy(p_mgnt->private_addr, addr);
  BTM_TRACE_API("btm_gen_resolve_paddr_cmpl");
  btsnd_hcic_ble_set_random_addr(p_mgnt->private_addr);
  p_mgnt->own_addr_type = BLE_ADDR_RANDOM;
  // Rearming after each success is what keeps the address changing.
  btu_start_timer(&p_mgnt->raddr_timer_ent, BTU_TTYPE_BLE_RANDOM_ADDR, BTM_BLE_PRIVATE_ADDR_INT);
}

void btm_ble_raddr_timeout(TIMER_LIST_ENT *p_tle) {
  // This check ends the cycle once privacy is off: BTM_BleConfigPrivacy leaves the timer running
  // and only sets the type to public, so the next expiry returns here without rearming.
  if (btm_cb.ble_ctr_cb.addr_mgnt_cb.own_addr_type != BLE_ADDR_RANDOM)
    return;
  // A zero param marks the timer of the main local address. Any other value is handed on unchanged
  // to the vendor event handler, if one is registered.
  if (p_tle->param == 0)
    btm_gen_resolvable_private_addr(btm_gen_resolve_paddr_low);
  else if (btu_cb.p_vs_evt_hdlr)
    btu_cb.p_vs_evt_hdlr(BTU_VS_MULTI_ADV_REFRESH_RPA_EVT, (void *)p_tle->param);
}

tBTM_STATUS BTM_BleConfigPrivacy(BOOLEAN privacy_mode) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  BTM_TRACE_API(" BTM_BleConfigPrivacy : %d", privacy_mode);
  if (!btm_ble_host_supported())
    return BTM_MODE_UNSUPPORTED;
  if (privacy_mode) {
    // Set before any address exists, because btm_ble_raddr_timeout ignores a retry unless the type
    // is random. BTM_SUCCESS therefore means that the mode was taken, not that a private address
    // is already in use.
    p_cb->addr_mgnt_cb.own_addr_type = BLE_ADDR_RANDOM;
    btm_gen_resolvable_private_addr(btm_gen_resolve_paddr_low);
    if (btu_cb.p_vs_evt_hdlr) {
      BOOLEAN on = TRUE;
      BTM_TRACE_DEBUG("BTM_BleConfigPrivacy send BTU_VS_MULTI_ADV_PRIVACY_EVT");
      btu_cb.p_vs_evt_hdlr(BTU_VS_MULTI_ADV_PRIVACY_EVT, &on);
    }
    // btm_ble_refresh_local_rpa reads this mode to choose between the public and the private
    // address of a link.
    p_cb->privacy_mode = BTM_PRIVACY_1_1;
  } else {
    p_cb->addr_mgnt_cb.own_addr_type = BLE_ADDR_PUBLIC;
    p_cb->privacy_mode = BTM_PRIVACY_NONE;
  }
  tGAP_BLE_ATTR_VALUE value;
  // Written as 0 in both modes, so a peer that reads this GAP characteristic is told that address
  // resolution is not supported here.
  value.addr_resolution = 0;
  GAP_BleAttrDBUpdate(GATT_UUID_GAP_CENTRAL_ADDR_RESOL, &value);
  return BTM_SUCCESS;
}

/* ---- Peers' addresses ---- */

void btm_ble_resolve_random_addr(BD_ADDR random_bda, tBTM_BLE_RESOLVE_CBACK *p_cback, void *p) {
  // The whole search runs inside this call, and p_cback is called exactly once before it returns,
  // with the matching record or with NULL.
  tBTM_LE_RANDOM_CB *p_mgnt = &btm_cb.ble_ctr_cb.addr_mgnt_cb;
  tBTM_SEC_DEV_REC *p_match = NULL;
  BTM_TRACE_API("btm_ble_resolve_random_addr");
  // A request made while another is running is not queued: its callback gets NULL, just as when no
  // key matches.
  if (p_mgnt->busy) {
    p_cback(NULL, p);
    return;
  }
  p_mgnt->busy = TRUE;
  p_mgnt->p_resolve_cback = p_cback;
  p_mgnt->p = p;
  bdcpy(p_mgnt->random_bda, random_bda);
  // The first matching record wins. With no match, index ends at BTM_SEC_MAX_DEVICE_RECORDS.
  for (p_mgnt->index = 0; p_mgnt->index < BTM_SEC_MAX_DEVICE_RECORDS; p_mgnt->index++) {
    tBTM_SEC_DEV_REC *p_dev_rec = &btm_cb.sec_dev_rec[p_mgnt->index];
    if (!(p_dev_rec->sec_flags & BTM_SEC_FLAG_IN_USE) || !btm_ble_rec_has_irk(p_dev_rec))
      continue;
    BTM_TRACE_API("btm_ble_proc_resolve_x");
    if (btm_ble_rpa_matches(p_dev_rec->ble.keys.irk, p_mgnt->random_bda)) {
      BTM_TRACE_API("match is found");
      p_match = p_dev_rec;
      break;
    }
  }
  BTM_TRACE_API("btm_ble_resolve_address_cmpl p_mgnt_cb->index = %d", p_mgnt->index);
  // The shared state is released before the callback, so that the callback can start another
  // resolution. The call below therefore uses the arguments, not the cleared fields.
  p_mgnt->busy = FALSE;
  p_mgnt->p_resolve_cback = NULL;
  p_mgnt->p = NULL;
  p_cback(p_match, p);
}

BOOLEAN btm_ble_addr_resolvable(const BD_ADDR rpa, tBTM_SEC_DEV_REC *p_dev_rec) {
  if (!BTM_BLE_IS_RESOLVE_BDA(rpa) || !btm_ble_rec_has_irk(p_dev_rec))
    return FALSE;
  BTM_TRACE_DEBUG("btm_ble_addr_resolvable try to resolve ");
  if (!btm_ble_rpa_matches(p_dev_rec->ble.keys.irk, rpa))
    return FALSE;
  // A match has a side effect: the first address resolved for a record without a pseudo address
  // becomes that address. Later matches leave it alone, so the peer keeps one stable name.
  btm_ble_init_pseudo_addr(p_dev_rec, (UINT8 *)rpa);
  return TRUE;
}

BOOLEAN btm_ble_init_pseudo_addr(tBTM_SEC_DEV_REC *p_dev_rec, BD_ADDR new_pseudo_addr) {
  // The pseudo address is written once; FALSE means that one was already there and was kept.
  if (!btm_ble_addr_is_zero(p_dev_rec->ble.pseudo_addr))
    return FALSE;
  bdcpy(p_dev_rec->ble.pseudo_addr, new_pseudo_addr);
  return TRUE;
}

// Rewrites bd_addr and *p_addr_type in place. When no record has this identity address, it returns
// FALSE with both unchanged.
BOOLEAN btm_identity_addr_to_random_pseudo(BD_ADDR bd_addr, UINT8 *p_addr_type, BOOLEAN refresh) {
  tBTM_SEC_DEV_REC *p_dev_rec = NULL;
  /* A record without an identity address holds zeros there: a zero address matches none. */
  if (!btm_ble_addr_is_zero(bd_addr)) {
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
      tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
      if ((p->sec_flags & BTM_SEC_FLAG_IN_USE) &&
          memcmp(p->ble.static_addr, bd_addr, BD_ADDR_LEN) == 0) {
        p_dev_rec = p;
        break;
      }
    }
  }
  BTM_TRACE_API("btm_identity_addr_to_random_pseudo");
  if (p_dev_rec == NULL)
    return FALSE;
  // Bit 0x02 is masked out of the comparison: types 3 and 1 agree, types 0 and 1 do not. A
  // mismatch is only logged and the record is still used.
  if ((p_dev_rec->ble.static_addr_type ^ *p_addr_type) & ~0x02)
    BTM_TRACE_WARNING("find pesudo->random match with different addr type: %d vs %d",
                      p_dev_rec->ble.static_addr_type, *p_addr_type);
  if (refresh && btm_cb.ble_ctr_cb.resolving_list_max_size != 0)
    btm_ble_read_resolving_list_entry(p_dev_rec);
  // Without a pseudo address, the identity address takes that role: it is stored in the record,
  // and bd_addr stays as it was.
  if (!btm_ble_addr_is_zero(p_dev_rec->ble.pseudo_addr))
    bdcpy(bd_addr, p_dev_rec->ble.pseudo_addr);
  else
    bdcpy(p_dev_rec->ble.pseudo_addr, bd_addr);
  *p_addr_type = p_dev_rec->ble.ble_addr_type;
  return TRUE;
}

BOOLEAN btm_random_pseudo_to_identity_addr(BD_ADDR random_pseudo, UINT8 *p_static_addr_type) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(random_pseudo);
  // The replacement needs bit 0x02 of in_controller_list; without it the caller's address and type
  // stay untouched.
  if (p_dev_rec == NULL || !(p_dev_rec->ble.in_controller_list & 0x02))
    return FALSE;
  if (p_static_addr_type)
    *p_static_addr_type = p_dev_rec->ble.static_addr_type;
  bdcpy(random_pseudo, p_dev_rec->ble.static_addr);
  return TRUE;
}

void btm_ble_refresh_peer_rpa(BD_ADDR pseudo_bda, BD_ADDR rpa, UINT8 rra_type) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(pseudo_bda);
  if (p_dev_rec == NULL) {
    BTM_TRACE_ERROR("No matching known device in record");
    return;
  }
  bdcpy(p_dev_rec->ble.cur_rand_addr, rpa);
  // A nonzero rra_type is stored as given. For 0 the type is derived: 2 when rpa is all zero,
  // otherwise 1.
  if (rra_type)
    p_dev_rec->ble.active_addr_type = rra_type;
  else
    p_dev_rec->ble.active_addr_type = btm_ble_addr_is_zero(rpa) ? 2 : 1;
  BTM_TRACE_DEBUG("btm_ble_refresh_peer_rpa: active_addr_type: %d ",
                  p_dev_rec->ble.active_addr_type);
  // The link may be listed under the record's device address or under its pseudo address, so both
  // are tried. Without a link the record has still been updated.
  tACL_CONN *p_acl = btm_bda_to_acl(p_dev_rec->bd_addr, BT_TRANSPORT_LE);
  if (p_acl == NULL)
    p_acl = btm_bda_to_acl(p_dev_rec->ble.pseudo_addr, BT_TRANSPORT_LE);
  if (p_acl == NULL)
    return;
  if (rra_type) {
    p_acl->active_remote_addr_type = rra_type;
    bdcpy(p_acl->active_remote_addr, rpa);
  } else if (!btm_ble_addr_is_zero(rpa)) {
    p_acl->active_remote_addr_type = BLE_ADDR_RANDOM;
    bdcpy(p_acl->active_remote_addr, rpa);
  } else {
    // No private address and no explicit type: the peer is taken to use its identity address.
    p_acl->active_remote_addr_type = p_dev_rec->ble.static_addr_type;
    bdcpy(p_acl->active_remote_addr, p_dev_rec->ble.static_addr);
  }
  const UINT8 *a = p_acl->active_remote_addr;
  BTM_TRACE_DEBUG("p_acl->active_remote_addr_type: %d ", p_acl->active_remote_addr_type);
  BTM_TRACE_DEBUG("btm_ble_refresh_peer_rpa peer conn_addr: %02x:%02x:%02x:%02x:%02x:%02x", a[0],
                  a[1], a[2], a[3], a[4], a[5]);
}

void btm_ble_refresh_local_rpa(BD_ADDR pesudo_addr, BD_ADDR local_rpa) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tACL_CONN *p_acl = btm_bda_to_acl(pesudo_addr, BT_TRANSPORT_LE);
  if (p_acl == NULL)
    return;
  // Without privacy the link gets the public address and local_rpa is ignored. With privacy a
  // nonzero local_rpa wins, and an all-zero one means the address generated by the host.
  if (p_cb->privacy_mode == BTM_PRIVACY_NONE) {
    p_acl->conn_addr_type = BLE_ADDR_PUBLIC;
    BTM_GetLocalDeviceAddr(p_acl->conn_addr);
  } else {
    p_acl->conn_addr_type = BLE_ADDR_RANDOM;
    bdcpy(p_acl->conn_addr,
          btm_ble_addr_is_zero(local_rpa) ? p_cb->addr_mgnt_cb.private_addr : local_rpa);
  }
}
