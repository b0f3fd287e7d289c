/* Device records: the fixed table of peer devices, allocation and reuse, lookup by address and
 * by handle, the merge of an LE record with its BR/EDR twin, and the public add, delete and
 * name operations. Runs in the stack task. */
#include <string.h>

#include "stack/btm/btm_int.h"

// Keeps what is known about each peer in btm_cb.sec_dev_rec, where BTM_SEC_FLAG_IN_USE alone
// decides whether a slot counts. Lookups scan the table and return pointers straight into it, so a
// pointer is good only until its slot is freed, merged away or reused. btm_sec_alloc_dev may evict
// an unconnected device to make room, while BTM_SecAddDevice takes only free slots. Both stamp the
// record from btm_cb.dev_rec_count, and that stamp decides which record is evicted first.
static const BD_ADDR btm_null_addr = {0, 0, 0, 0, 0, 0};

static BOOLEAN btm_addr_is_null(const BD_ADDR a) {
  return a == NULL || memcmp(a, btm_null_addr, BD_ADDR_LEN) == 0;
}

static BOOLEAN btm_rec_in_use(const tBTM_SEC_DEV_REC *p) {
  return (p->sec_flags & BTM_SEC_FLAG_IN_USE) != 0;
}

// The LE link is looked up under both addresses because it may have been made with the address the
// device was first seen with, not the one now in bd_addr.
static BOOLEAN btm_rec_has_link(const tBTM_SEC_DEV_REC *p) {
  return BTM_IsAclConnectionUp(p->bd_addr, BT_TRANSPORT_BR_EDR) ||
         BTM_IsAclConnectionUp(p->bd_addr, BT_TRANSPORT_LE) ||
         BTM_IsAclConnectionUp(p->ble.pseudo_addr, BT_TRANSPORT_LE);
}

/* Does the record stand for this address (its own, the one it was first seen with, or a
 * private address its identity key resolves)? */
static BOOLEAN btm_rec_matches(tBTM_SEC_DEV_REC *p, const BD_ADDR bd_addr) {
  // A freed slot keeps its old addresses until it is set up again, so without this test a deleted
  // device would still be found.
  if (!btm_rec_in_use(p))
    return FALSE;
  if (memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN) == 0 ||
      memcmp(p->ble.pseudo_addr, bd_addr, BD_ADDR_LEN) == 0)
    return TRUE;
  return btm_ble_addr_resolvable(bd_addr, p);
}

tBTM_SEC_DEV_REC *btm_find_dev(const BD_ADDR bd_addr) {
  // Needed for more than NULL: btm_rec_init leaves pseudo_addr all zero, so a null address would
  // match the first record that has no such address yet.
  if (btm_addr_is_null(bd_addr))
    return NULL;
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    if (btm_rec_matches(&btm_cb.sec_dev_rec[i], bd_addr))
      return &btm_cb.sec_dev_rec[i];
  }
  return NULL;
}

tBTM_SEC_DEV_REC *btm_find_dev_by_handle(UINT16 handle) {
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
    if (btm_rec_in_use(p) && (p->hci_handle == handle || p->ble_hci_handle == handle))
      return p;
  }
  return NULL;
}

// The result can still be NULL, for a null address or when every record has a live link.
tBTM_SEC_DEV_REC *btm_find_or_alloc_dev(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(bd_addr);
  return p ? p : btm_sec_alloc_dev(bd_addr);
}

/* The oldest in-use record that passes the filter, NULL when none. A record with a live link
 * is never chosen: reusing it would leave the link's state pointing at another device. */
static tBTM_SEC_DEV_REC *btm_oldest_rec(BOOLEAN keyless_only) {
  tBTM_SEC_DEV_REC *p_oldest = NULL;
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
    if (!btm_rec_in_use(p) || btm_rec_has_link(p))
      continue;
    if (keyless_only &&
        (p->sec_flags & (BTM_SEC_FLAG_LINK_KEY_KNOWN | BTM_SEC_FLAG_LE_LINK_KEY_KNOWN)))
      continue;
    // A smaller stamp is older: of 7 and 4, the record with 4 is chosen. Lookups do not renew the
    // stamp, so being found does not protect a record.
    if (p_oldest == NULL || p->timestamp < p_oldest->timestamp)
      p_oldest = p;
  }
  return p_oldest;
}

/* Sets up a cleared record for the address. */
static void btm_rec_init(tBTM_SEC_DEV_REC *p, const BD_ADDR bd_addr) {
  // The wipe has to come first, as it would undo the in-use flag and the 0xFF fill of conn_params.
  memset(p, 0, sizeof(*p));
  p->sec_flags = BTM_SEC_FLAG_IN_USE;
  memset(&p->conn_params, 0xFF, sizeof(p->conn_params));
  memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
  p->hci_handle = BTM_GetHCIConnHandle(bd_addr, BT_TRANSPORT_BR_EDR);
}

// Picks a free slot, then the oldest unconnected record without keys, then the oldest unconnected
// one with keys, so a bond is given up only as a last resort. It does not look for an existing
// record: call btm_find_dev first or the device may end up with two.
tBTM_SEC_DEV_REC *btm_sec_alloc_dev(const BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p_dev_rec = NULL;
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS && p_dev_rec == NULL; i++) {
    if (!btm_rec_in_use(&btm_cb.sec_dev_rec[i]))
      p_dev_rec = &btm_cb.sec_dev_rec[i];
  }
  if (p_dev_rec == NULL)
    p_dev_rec = btm_oldest_rec(TRUE);
  if (p_dev_rec == NULL)
    p_dev_rec = btm_oldest_rec(FALSE);
  if (p_dev_rec == NULL) {
    /* Every record has a live link: the table cannot hold another device. */
    BTM_TRACE_ERROR("btm_sec_alloc_dev: no record free (all devices connected)");
    return NULL;
  }
  BD_ADDR addr;
  memcpy(addr, bd_addr, BD_ADDR_LEN); /* the address may live in the record being reused */
  btm_rec_init(p_dev_rec, addr);
  // Inquiry results supply the class, the device type and the LE address type. Without them, only
  // the class can be filled in, and only if this is the device now connecting.
  tBTM_INQ_INFO *p_inq_info = BTM_InqDbRead(addr);
  if (p_inq_info != NULL) {
    memcpy(p_dev_rec->dev_class, p_inq_info->results.dev_class, DEV_CLASS_LEN);
    p_dev_rec->device_type = p_inq_info->results.device_type;
    p_dev_rec->ble.ble_addr_type = p_inq_info->results.ble_addr_type;
  } else if (memcmp(addr, btm_cb.connecting_bda, BD_ADDR_LEN) == 0) {
    memcpy(p_dev_rec->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);
  }
  p_dev_rec->ble_hci_handle = BTM_GetHCIConnHandle(addr, BT_TRANSPORT_LE);
  p_dev_rec->timestamp = btm_cb.dev_rec_count++;
  return p_dev_rec;
}

// Clearing all flags frees the slot and also forgets which keys were known. The other fields stay
// until btm_rec_init wipes them.
void btm_sec_free_dev(tBTM_SEC_DEV_REC *p_dev_rec) {
  p_dev_rec->sec_flags = 0;
  btm_sec_clear_ble_keys(p_dev_rec);
}

BOOLEAN BTM_SecAddDevice(BD_ADDR bd_addr, DEV_CLASS dev_class, BD_NAME bd_name, UINT8 *features,
                         UINT32 trusted_mask[], LINK_KEY link_key, UINT8 key_type, UINT8 io_cap) {
  if (btm_addr_is_null(bd_addr))
    return FALSE;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL) {
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS && p_dev_rec == NULL; i++) {
      if (!btm_rec_in_use(&btm_cb.sec_dev_rec[i]))
        p_dev_rec = &btm_cb.sec_dev_rec[i];
    }
    if (p_dev_rec == NULL)
      return FALSE; /* an added device never displaces another */
    btm_rec_init(p_dev_rec, bd_addr);
  }
  p_dev_rec->timestamp = btm_cb.dev_rec_count++;
  // A missing class leaves the stored one alone, whereas a missing name, feature table or trust
  // mask clears what the record held.
  if (dev_class)
    memcpy(p_dev_rec->dev_class, dev_class, DEV_CLASS_LEN);
  memset(p_dev_rec->sec_bd_name, 0, sizeof(p_dev_rec->sec_bd_name));
  if (bd_name && bd_name[0]) {
    strncpy((char *)p_dev_rec->sec_bd_name, (const char *)bd_name, BTM_SEC_MAX_BD_NAME_LEN);
    p_dev_rec->sec_flags |= BTM_SEC_NAME_KNOWN;
  }
  p_dev_rec->num_read_pages = 0;
  if (features) {
    memcpy(p_dev_rec->features, features, sizeof(p_dev_rec->features));
    // Searches from the highest page down for a nonzero byte. If page 1 has one and page 2 has
    // none, num_read_pages becomes 2; an all-zero table leaves it at 0.
    for (int page = 2; page >= 0 && p_dev_rec->num_read_pages == 0; page--) {
      for (int i = 0; i < BD_FEATURES_LEN; i++) {
        if (p_dev_rec->features[page][i]) {
          p_dev_rec->num_read_pages = (UINT8)(page + 1);
          break;
        }
      }
    }
  } else {
    memset(p_dev_rec->features, 0, sizeof(p_dev_rec->features));
  }
  /* A missing trust mask means no service is trusted. */
  if (trusted_mask) {
    p_dev_rec->trusted_mask[0] = trusted_mask[0];
    p_dev_rec->trusted_mask[1] = trusted_mask[1];
  } else {
    p_dev_rec->trusted_mask[0] = p_dev_rec->trusted_mask[1] = 0;
  }
  if (link_key) {
    BTM_TRACE_EVENT("BTM_SecAddDevice()  BDA: %02x:%02x:%02x:%02x:%02x:%02x", bd_addr[0],
                    bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
    btm_sec_store_link_key(p_dev_rec, link_key, key_type);
  }
  p_dev_rec->rmt_io_caps = io_cap;
  // Added to the type, not assigned, so a record already known as LE becomes dual mode.
  p_dev_rec->device_type |= BT_DEVICE_TYPE_BREDR;
  return TRUE;
}

BOOLEAN BTM_SecDeleteDevice(BD_ADDR bd_addr) {
  if (btm_addr_is_null(bd_addr))
    return FALSE;
  if (BTM_IsAclConnectionUp(bd_addr, BT_TRANSPORT_LE) ||
      BTM_IsAclConnectionUp(bd_addr, BT_TRANSPORT_BR_EDR)) {
    BTM_TRACE_WARNING("BTM_SecDeleteDevice FAILED: Cannot Delete when connection is active");
    return FALSE;
  }
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL)
    return FALSE;
  btm_sec_free_dev(p_dev_rec);
  BTM_DeleteStoredLinkKey(bd_addr, NULL);
  return TRUE;
}

// Returns a pointer into the record, not a copy. NULL means no such device; a known device without
// a name gives an empty string.
char *BTM_SecReadDevName(BD_ADDR bd_addr) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  return p_dev_rec ? (char *)p_dev_rec->sec_bd_name : NULL;
}

BOOLEAN btm_identity_of_other_bond(const BD_ADDR identity, const tBTM_SEC_DEV_REC *p_rec) {
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    const tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
    // The record being paired is skipped so that it does not conflict with itself, and so are
    // records without LE keys.
    if (p == p_rec || !btm_rec_in_use(p) || p->ble.key_type == 0)
      continue;
    if (memcmp(p->bd_addr, identity, BD_ADDR_LEN) == 0 ||
        memcmp(p->ble.pseudo_addr, identity, BD_ADDR_LEN) == 0 ||
        ((p->ble.key_type & BTM_LE_KEY_PID) &&
         memcmp(p->ble.static_addr, identity, BD_ADDR_LEN) == 0))
      return TRUE;
  }
  return FALSE;
}

void btm_consolidate_dev(tBTM_SEC_DEV_REC *p_target_rec) {
  BTM_TRACE_DEBUG("btm_consolidate_dev");
  // Saved because the structure copy below overwrites the whole target, including the LE fields
  // that must be put back.
  tBTM_SEC_DEV_REC temp_rec = *p_target_rec;
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
    if (p == p_target_rec || !btm_rec_in_use(p))
      continue;
    if (memcmp(p->bd_addr, p_target_rec->bd_addr, BD_ADDR_LEN) == 0) {
      *p_target_rec = *p;
      p_target_rec->ble = temp_rec.ble;
      p_target_rec->ble_hci_handle = temp_rec.ble_hci_handle;
      p_target_rec->enc_key_size_br = temp_rec.enc_key_size_br;
      p_target_rec->enc_key_size_le = temp_rec.enc_key_size_le;
      p_target_rec->conn_params = temp_rec.conn_params;
      // Flags are combined so that keys known on either transport stay marked as known.
      p_target_rec->sec_flags |= temp_rec.sec_flags;
      p_target_rec->device_type |= temp_rec.device_type;
      p->sec_flags &= (UINT16)~BTM_SEC_FLAG_IN_USE;
      return;
    }
    if (btm_ble_addr_resolvable(p->bd_addr, p_target_rec)) {
      // The other record was made under a private address that the target's key resolves. It is
      // dropped only if that is the address the target was first seen with.
      if (memcmp(p_target_rec->ble.pseudo_addr, p->bd_addr, BD_ADDR_LEN) == 0) {
        p_target_rec->ble.ble_addr_type = p->ble.ble_addr_type;
        p_target_rec->device_type |= p->device_type;
        p->sec_flags &= (UINT16)~BTM_SEC_FLAG_IN_USE;
      }
      return;
    }
  }
}

BOOLEAN btm_dev_support_switch(BD_ADDR bd_addr) {
  // A role switch is ruled out while the peer has an active SCO link, whatever the features say.
  if (btm_is_sco_active_by_bdaddr(bd_addr))
    return FALSE;
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(bd_addr);
  if (p_dev_rec == NULL)
    return FALSE;
  if (!HCI_SWITCH_SUPPORTED(btm_cb.devcb.local_lmp_features[0]))
    return FALSE;
  if (HCI_SWITCH_SUPPORTED(p_dev_rec->features[0])) {
    BTM_TRACE_DEBUG("btm_dev_support_switch return TRUE (feature found)");
    return TRUE;
  }
  // An all-zero first page is taken as features not read yet, and the switch is allowed. Any
  // nonzero byte means that the missing switch bit is a real no.
  for (int i = 0; i < BD_FEATURES_LEN; i++) {
    if (p_dev_rec->features[0][i] != 0) {
      BTM_TRACE_DEBUG("btm_dev_support_switch return FALSE");
      return FALSE;
    }
  }
  BTM_TRACE_DEBUG("btm_dev_support_switch return TRUE (feature empty)");
  return TRUE;
}
