/* The controller's advertising filters: the packet filter of the LE meta command (conditions per
 * broadcaster with their counters, switching the filter on for one broadcaster or all, clearing)
 * and the content filter of 16 filter indexes. One operation of each is pending at a time; its
 * completion ends it and reaches the caller's callback. */
#include <string.h>

#include "stack/qlmr/qlmr_int.h"

// A name pattern of 29 bytes and a manufacturer pattern of 27 bytes behind its 2-byte company id
// fill the same room, 29 bytes after the sub-command and action.
#define BTM_BLE_PF_STR_LEN_MAX 29  /* longest local name */
#define BTM_BLE_PF_MANU_LEN_MAX 27 /* longest manufacturer pattern */
#define BTM_BLE_APCF_DATA_LEN_MAX 29
// Highest address type that btm_ble_build_apcf accepts for an address condition; a larger one
// makes it return 0 and nothing is sent.
#define BTM_BLE_APCF_MAX_ADDR_TYPE 2
/* Address type sent when a UUID or per-broadcaster command names no broadcaster. */
#define BTM_BLE_PF_NO_ADDR_TYPE 2
// Cannot be mistaken for a count, since the largest limit in btm_ble_cs_filter_max is 8.
#define BTM_BLE_PF_COUNTER_FAILED 0xFF
/* Largest parameters: a content filter data add of 29 bytes and its mask. */
#define BTM_BLE_PF_PARAM_MAX (3 + 2 * BTM_BLE_APCF_DATA_LEN_MAX)

/* Entries the controller holds per condition type. */
static const UINT8 btm_ble_cs_filter_max[BTM_BLE_PF_TYPE_ALL + 1] = {8, 1, 8, 8, 4, 4, 0};

// The zero address has two uses here: in a counter entry it marks the entry as free, and in
// cur_filter_target it means that the pending operation names no broadcaster.
static const BD_ADDR btm_ble_pf_no_addr = {0};

static void btm_ble_qlmr_adv_pf_cmpl_cback(tBTM_VSC_CMPL *p_params);

// The commands sent here share one completion handler, which tells them apart by the sub-command
// that the controller returns in its second byte.
static tBTM_STATUS btm_ble_send_pf(const UINT8 *param, UINT8 len) {
  return BTM_VendorSpecificCommand(HCI_VSC_BLE_META, len, (UINT8 *)param,
                                   btm_ble_qlmr_adv_pf_cmpl_cback);
}

/* ---- Counters ---- */
tBTM_BLE_PF_COUNT *btm_ble_find_addr_filter_counter(tBLE_BD_ADDR *p_le_bda) {
  // A null address selects entry 0, the counters bound to no broadcaster. The search starts at 1
  // for the same reason: entry 0 must not match by address.
  tBTM_BLE_PF_COUNT *p = btm_ble_qlmr_cb.addr_filter_count;
  if (p_le_bda == NULL)
    return p;
  for (int i = 1; i <= BTM_BLE_MAX_ADDR_FILTER; i++) {
    if (p[i].in_use && memcmp(p[i].bd_addr, p_le_bda->bda, BD_ADDR_LEN) == 0)
      return &p[i];
  }
  // Null means that the broadcaster has no entry yet. Callers use this to decide whether its
  // address has to be sent first or whether there is anything to clear or enable.
  return NULL;
}

// Takes the first free entry from 1 to 8 for a broadcaster. An entry counts as free by its zero
// address, not by in_use, so releasing one means zeroing the address as well. With eight
// broadcasters recorded, a ninth gets null. The caller looks for an existing entry first; this
// function does not check for duplicates.
static tBTM_BLE_PF_COUNT *btm_ble_alloc_addr_filter_counter(BD_ADDR bd_addr) {
  tBTM_BLE_PF_COUNT *p = btm_ble_qlmr_cb.addr_filter_count;
  for (int i = 1; i <= BTM_BLE_MAX_ADDR_FILTER; i++) {
    if (memcmp(p[i].bd_addr, btm_ble_pf_no_addr, BD_ADDR_LEN) == 0) {
      bdcpy(p[i].bd_addr, bd_addr);
      p[i].in_use = TRUE;
      return &p[i];
    }
  }
  return NULL;
}

// Releases the entries marked in use by zeroing them whole, which also makes their address zero
// and so free for allocation. The allocator does not mark entry 0, so a caller that means to reset
// it too zeroes it itself.
static void btm_ble_clear_used_counters(void) {
  for (int i = 0; i <= BTM_BLE_MAX_ADDR_FILTER; i++) {
    tBTM_BLE_PF_COUNT *p = &btm_ble_qlmr_cb.addr_filter_count[i];
    if (p->in_use)
      memset(p, 0, sizeof(*p));
  }
}

/* Follows the controller's count of one condition type for a broadcaster (entry 0 without one).
 * Returns the entries in use, or 0xFF when nothing was counted. */
UINT8 btm_ble_cs_update_pf_counter(tBTM_BLE_PF_ACTION action, tBTM_BLE_PF_COND_TYPE cond_type,
                                   tBLE_BD_ADDR *p_bd_addr, UINT8 num_available) {
  // The type indexes btm_ble_cs_filter_max and pf_counter, both sized for BTM_BLE_PF_TYPE_ALL + 1
  // elements, so a larger value must stop here.
  if (cond_type > BTM_BLE_PF_TYPE_ALL) {
    BTM_TRACE_ERROR("unknown PF filter condition type %d", cond_type);
    return BTM_BLE_PF_COUNTER_FAILED;
  }
  tBTM_BLE_PF_COUNT *p_counter;
  // Only these types are counted per broadcaster. Address, local name and manufacturer conditions
  // go to entry 0 even when an address is passed.
  BOOLEAN per_addr = cond_type == BTM_BLE_PF_SRVC_DATA || cond_type == BTM_BLE_PF_SRVC_UUID ||
                     cond_type == BTM_BLE_PF_SRVC_SOL_UUID || cond_type == BTM_BLE_PF_TYPE_ALL;
  if (per_addr && p_bd_addr != NULL) {
    p_counter = btm_ble_find_addr_filter_counter(p_bd_addr);
    // Only an add may create an entry. A delete or clear for an unknown broadcaster ends in the
    // failure below, as does an add when the table is full.
    if (p_counter == NULL && action == BTM_BLE_SCAN_COND_ADD)
      p_counter = btm_ble_alloc_addr_filter_counter(p_bd_addr->bda);
    if (p_counter == NULL) {
      BTM_TRACE_ERROR("no matching filter counter found");
      return BTM_BLE_PF_COUNTER_FAILED;
    }
    // Clearing everything for one broadcaster releases its entry. This differs from its counts
    // dropping to zero one by one, which clears the mask bits but keeps the entry and its address.
    if (cond_type == BTM_BLE_PF_TYPE_ALL && action == BTM_BLE_SCAN_COND_CLEAR) {
      memset(p_counter, 0, sizeof(*p_counter));
      return BTM_BLE_PF_COUNTER_FAILED;
    }
  } else {
    p_counter = &btm_ble_qlmr_cb.addr_filter_count[0];
    if (cond_type == BTM_BLE_PF_TYPE_ALL && action == BTM_BLE_SCAN_COND_CLEAR) {
      // Entry 0 is zeroed separately because btm_ble_clear_used_counters skips entries without
      // in_use.
      memset(p_counter, 0, sizeof(*p_counter));
      btm_ble_clear_used_counters();
      return BTM_BLE_PF_COUNTER_FAILED;
    }
    /* Address conditions are shared by every broadcaster: removing them resets all. */
    if (cond_type == BTM_BLE_PF_ADDR_FILTER && action != BTM_BLE_SCAN_COND_ADD) {
      btm_ble_clear_used_counters();
      return BTM_BLE_PF_COUNTER_FAILED;
    }
  }
  // The type for all conditions has no count of its own, its limit being 0. The completion of an
  // enable with an existing entry ends here and leaves that entry's counts alone.
  if (cond_type == BTM_BLE_PF_TYPE_ALL)
    return BTM_BLE_PF_COUNTER_FAILED;
  /* The controller's count of free entries is outside input: never more than it holds. */
  UINT8 max = btm_ble_cs_filter_max[cond_type];
  // Used entries are the limit less the free ones: with a limit of 8 and 5 free the count is 3. A
  // report of 8 or more free gives 0 instead of wrapping below zero.
  UINT8 count = num_available < max ? (UINT8)(max - num_available) : 0;
  // The count replaces the old one rather than adding to it, so a repeated completion does no
  // harm. The mask bit follows the count, because the mask is what a later enable sends and what
  // it tests for being non-zero.
  p_counter->pf_counter[cond_type] = count;
  if (count != 0)
    p_counter->feat_mask |= (UINT32)1 << cond_type;
  else
    p_counter->feat_mask &= ~((UINT32)1 << cond_type);
  BTM_TRACE_DEBUG("current filter counter number = %d", count);
  return count;
}

/* ---- Packet filter completion ---- */
/* {status, sub-command, action, entries available} for conditions, {status, 5, action} for the
 * per-broadcaster enable, {status, 1} for the feature word. */
static void btm_ble_qlmr_adv_pf_cmpl_cback(tBTM_VSC_CMPL *p_params) {
  // Completions may arrive for commands that are not the caller's operation itself, such as the
  // address sent ahead of a UUID or the single clears ahead of a full clear. The handler updates
  // the counters for each successful one, but ends the pending operation only when the condition
  // type equals the high nibble of op_type.
  const UINT8 *p = p_params->p_param_buf;
  UINT16 len = p_params->param_len;
  if (len < 2) {
    BTM_TRACE_ERROR("can not interpret ADV PF filter setting callback. status = %d",
                    len ? p[0] : 0xFF);
    return;
  }
  UINT8 status = p[0];
  UINT8 subcode = p[1];
  tBTM_BLE_PF_COND_TYPE cond_type;
  switch (subcode) {
    case BTM_BLE_META_FEATURE_SUBCODE:
      BTM_TRACE_DEBUG("CS feature Enabled");
      // The feature word has no condition type, so BTM_BLE_PF_ENABLE stands in for one. It matches
      // the high nibble that BTM_BleEnableFilterCondition stores.
      cond_type = BTM_BLE_PF_ENABLE;
      break;
    case BTM_BLE_META_PF_ENABLE:
      // The enable sub-command maps to the type for all conditions, so it ends a full clear,
      // whereas an enable is left pending until the feature word completes.
      cond_type = BTM_BLE_PF_TYPE_ALL;
      break;
    case BTM_BLE_META_PF_ADDR:
      cond_type = BTM_BLE_PF_ADDR_FILTER;
      break;
    case BTM_BLE_META_PF_SRVC_UUID:
      cond_type = BTM_BLE_PF_SRVC_UUID;
      break;
    case BTM_BLE_META_PF_SOL_UUID:
      cond_type = BTM_BLE_PF_SRVC_SOL_UUID;
      break;
    case BTM_BLE_META_PF_LOCAL_NAME:
      cond_type = BTM_BLE_PF_LOCAL_NAME;
      break;
    case BTM_BLE_META_PF_MANU:
      cond_type = BTM_BLE_PF_MANU_DATA;
      break;
    default:
      BTM_TRACE_ERROR("unknow operation: %d", subcode);
      return;
  }
  // A failed command changed nothing in the controller, so its counts stay as they are; the
  // callback further down still receives the failure status.
  if (subcode != BTM_BLE_META_FEATURE_SUBCODE && status == 0) {
    // The enable completion ends after the action byte, the condition completions carry the number
    // of free entries as a fourth byte. Reading that byte without this test would go past a
    // shorter buffer.
    UINT16 need = subcode == BTM_BLE_META_PF_ENABLE ? 3 : 4;
    if (len < need) {
      // Only the counter update is dropped; the pending operation can still be ended below with
      // the status received.
      BTM_TRACE_ERROR("ADV PF completion too short: %d", len);
    } else {
      tBLE_BD_ADDR *p_target = &btm_ble_qlmr_cb.cur_filter_target;
      // A zero target becomes null, which directs the update to entry 0.
      if (memcmp(p_target->bda, btm_ble_pf_no_addr, BD_ADDR_LEN) == 0)
        p_target = NULL;
      // Enable completions report no free entries. The 0 is only a filler, as the type for all
      // conditions returns before the number is used.
      UINT8 num_avail = subcode == BTM_BLE_META_PF_ENABLE ? 0 : p[3];
      btm_ble_cs_update_pf_counter(p[2], cond_type, p_target, num_avail);
    }
  }
  tBTM_BLE_PF_CMPL_CBACK *p_cback = btm_ble_qlmr_cb.p_adv_pf_cback;
  UINT8 op_type = btm_ble_qlmr_cb.op_type;
  if (p_cback != NULL && (op_type >> 4) == cond_type) {
    // Both fields are reset before the call, so that the callback can start another operation
    // without being refused with BTM_BUSY. The local copy of op_type still supplies the two
    // nibbles.
    btm_ble_qlmr_cb.op_type = 0;
    btm_ble_qlmr_cb.p_adv_pf_cback = NULL;
    p_cback(op_type & 0x0F, (tBTM_BLE_PF_COND_TYPE)(op_type >> 4), status);
  }
}

/* ---- Packet filter conditions ---- */
tBTM_STATUS btm_ble_update_addr_filter(tBTM_BLE_PF_ACTION action, tBLE_BD_ADDR *p_addr) {
  // Only a clear may come without an address, since it sends zeros in its place.
  if (p_addr == NULL && action != BTM_BLE_SCAN_COND_CLEAR)
    return BTM_ILLEGAL_VALUE;
  // The caller's address is changed in place when the device is in the resolving list. Copy it
  // beforehand if the original is still needed. The lookup for a clear does not create a device
  // record, while add and delete may allocate one.
  if (p_addr != NULL) {
    /* A device that the controller resolves is filtered by its identity address, with
     * resolution on for scanning. */
    tBTM_SEC_DEV_REC *p_dev_rec = action == BTM_BLE_SCAN_COND_CLEAR
                                      ? btm_find_dev(p_addr->bda)
                                      : btm_find_or_alloc_dev(p_addr->bda);
    if (p_dev_rec != NULL && (p_dev_rec->ble.in_controller_list & BTM_RESOLVING_LIST_BIT)) {
      btm_ble_enable_resolving_list(BTM_BLE_RL_SCAN);
      btm_random_pseudo_to_identity_addr(p_addr->bda, &p_addr->type);
    } else if (action != BTM_BLE_SCAN_COND_CLEAR) {
      // For a device outside the controller's list, add and delete turn resolution for scanning
      // off; a clear leaves the setting as it was.
      btm_ble_disable_resolving_list(BTM_BLE_RL_SCAN, TRUE);
    }
  }
  // Sub-command, action, six address bytes and the address type make 9. A clear zeroes the last
  // seven, so the length is the same for each action.
  UINT8 param[9];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_PF_ADDR);
  UINT8_TO_STREAM(p, action);
  if (action != BTM_BLE_SCAN_COND_CLEAR) {
    BDADDR_TO_STREAM(p, p_addr->bda);
    UINT8_TO_STREAM(p, p_addr->type);
  } else {
    memset(p, 0, BD_ADDR_LEN + 1);
  }
  tBTM_STATUS st = btm_ble_send_pf(param, sizeof(param));
  if (st != BTM_CMD_STARTED)
    BTM_TRACE_ERROR("Broadcaster Address Filter Update failed");
  return st;
}

// Writes the UUID in its own size and returns the position after it. Any length other than 16 or
// 32 bits is written as 128 bits, so callers must pass it through btm_ble_uuid_len_ok first.
static UINT8 *btm_ble_put_uuid(UINT8 *p, const tBT_UUID *p_uuid) {
  if (p_uuid->len == LEN_UUID_16) {
    UINT16_TO_STREAM(p, p_uuid->uu.uuid16);
  } else if (p_uuid->len == LEN_UUID_32) {
    UINT32_TO_STREAM(p, p_uuid->uu.uuid32);
  } else {
    ARRAY_TO_STREAM(p, p_uuid->uu.uuid128, LEN_UUID_128);
  }
  return p;
}

/* A broadcaster's address and type, or a zero address of type 2 for none. */
static UINT8 *btm_ble_put_target(UINT8 *p, const tBLE_BD_ADDR *p_target) {
  if (p_target != NULL) {
    BDADDR_TO_STREAM(p, p_target->bda);
    UINT8_TO_STREAM(p, p_target->type);
  } else {
    memset(p, 0, BD_ADDR_LEN);
    p += BD_ADDR_LEN;
    UINT8_TO_STREAM(p, BTM_BLE_PF_NO_ADDR_TYPE);
  }
  return p;
}

static BOOLEAN btm_ble_uuid_len_ok(UINT16 len) {
  if (len == LEN_UUID_16 || len == LEN_UUID_32 || len == LEN_UUID_128)
    return TRUE;
  BTM_TRACE_ERROR("illegal UUID length: %d", len);
  return FALSE;
}

// Sends a service or solicitation UUID condition, preceded by the broadcaster's address if an add
// names one without a counter entry. Two commands are then started, but only the status of the
// second is returned.
static tBTM_STATUS btm_ble_update_uuid_filter(tBTM_BLE_PF_ACTION action,
                                              tBTM_BLE_PF_COND_TYPE cond_type,
                                              tBTM_BLE_PF_COND_PARAM *p_cond) {
  tBTM_BLE_PF_UUID_COND *p_uuid_cond = NULL;
  if (p_cond != NULL)
    p_uuid_cond = cond_type == BTM_BLE_PF_SRVC_UUID ? &p_cond->srvc_uuid : &p_cond->solicitate_uuid;
  if (p_uuid_cond == NULL && action != BTM_BLE_SCAN_COND_CLEAR) {
    BTM_TRACE_ERROR("Illegal param for add/delete UUID filter");
    return BTM_ILLEGAL_VALUE;
  }
  /* The length is checked before anything is sent, so that a refused condition leaves no
   * address entry behind. */
  if (action != BTM_BLE_SCAN_COND_CLEAR && !btm_ble_uuid_len_ok(p_uuid_cond->uuid.len))
    return BTM_ILLEGAL_VALUE;
  // Null here means that the condition applies to no particular broadcaster.
  tBLE_BD_ADDR *p_target = p_uuid_cond ? p_uuid_cond->p_target_addr : NULL;
  /* A UUID bound to a broadcaster that the filter does not know yet needs its address first. */
  if (p_target != NULL && action == BTM_BLE_SCAN_COND_ADD &&
      btm_ble_find_addr_filter_counter(p_target) == NULL &&
      btm_ble_update_addr_filter(BTM_BLE_SCAN_COND_ADD, p_target) != BTM_CMD_STARTED) {
    BTM_TRACE_ERROR("Update Address filter into controller failed.");
    return BTM_NO_RESOURCES;
  }
  // The largest command is 26 bytes: sub-command, action, seven bytes of address and type, the
  // logic byte and a 16-byte UUID.
  UINT8 param[10 + LEN_UUID_128];
  UINT8 *p = param;
  UINT8_TO_STREAM(
      p, cond_type == BTM_BLE_PF_SRVC_UUID ? BTM_BLE_META_PF_SRVC_UUID : BTM_BLE_META_PF_SOL_UUID);
  UINT8_TO_STREAM(p, action);
  // If the address was sent just above, btm_ble_update_addr_filter may have replaced it with the
  // identity address. Building the command only now makes both commands name the same address.
  p = btm_ble_put_target(p, p_target);
  if (action != BTM_BLE_SCAN_COND_CLEAR) {
    UINT8_TO_STREAM(p, p_uuid_cond->cond_logic);
    p = btm_ble_put_uuid(p, &p_uuid_cond->uuid);
  }
  tBTM_STATUS st = btm_ble_send_pf(param, (UINT8)(p - param));
  if (st != BTM_CMD_STARTED)
    BTM_TRACE_ERROR("UUID filter udpating failed");
  return st;
}

/* Local name and manufacturer data: the sub-command and action, then for add and delete the
 * company id (manufacturer data only) and the pattern, cut to what the controller takes; the
 * caller's length follows the cut. */
static tBTM_STATUS btm_ble_send_pf_pattern(UINT8 subcode, tBTM_BLE_PF_ACTION action,
                                           const UINT16 *p_company_id, UINT8 *p_data, UINT8 *p_len,
                                           UINT8 max_len, const char *p_failure) {
  // Both users stay within 31 of these 33 bytes: 2 + 29 for a name, 2 + 2 + 27 for manufacturer
  // data.
  UINT8 param[4 + BTM_BLE_PF_STR_LEN_MAX];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, subcode);
  UINT8_TO_STREAM(p, action);
  // A clear consists of the two bytes already written. The data and length pointers may be null
  // then and must not be touched.
  if (action != BTM_BLE_SCAN_COND_CLEAR) {
    // A name of 40 bytes is cut to 29, and the caller's condition then holds 29 as well.
    if (*p_len > max_len)
      *p_len = max_len;
    if (p_company_id != NULL)
      UINT16_TO_STREAM(p, *p_company_id);
    ARRAY_TO_STREAM(p, p_data, *p_len);
  }
  tBTM_STATUS st = btm_ble_send_pf(param, (UINT8)(p - param));
  if (st != BTM_CMD_STARTED)
    BTM_TRACE_ERROR("%s", p_failure);
  return st;
}

static tBTM_STATUS btm_ble_update_pf_local_name(tBTM_BLE_PF_ACTION action,
                                                tBTM_BLE_PF_COND_PARAM *p_cond) {
  // Without a condition there is no pattern to send, so only a clear may pass null; the helper is
  // then given null pointers that it does not read.
  if (p_cond == NULL && action != BTM_BLE_SCAN_COND_CLEAR)
    return BTM_ILLEGAL_VALUE;
  tBTM_BLE_PF_LOCAL_NAME_COND *p_name = p_cond ? &p_cond->local_name : NULL;
  return btm_ble_send_pf_pattern(BTM_BLE_META_PF_LOCAL_NAME, action, NULL,
                                 p_name ? p_name->p_data : NULL, p_name ? &p_name->data_len : NULL,
                                 BTM_BLE_PF_STR_LEN_MAX, "Local Name PF filter update failed");
}

static tBTM_STATUS btm_ble_update_pf_manu_data(tBTM_BLE_PF_ACTION action,
                                               tBTM_BLE_PF_COND_PARAM *p_cond) {
  if (p_cond == NULL && action != BTM_BLE_SCAN_COND_CLEAR)
    return BTM_ILLEGAL_VALUE;
  tBTM_BLE_PF_MANU_COND *p_manu = p_cond ? &p_cond->manu_data : NULL;
  // The company id pointer is what makes the helper put the two id bytes before the pattern; the
  // local name passes null there.
  return btm_ble_send_pf_pattern(BTM_BLE_META_PF_MANU, action, p_manu ? &p_manu->company_id : NULL,
                                 p_manu ? p_manu->p_pattern : NULL,
                                 p_manu ? &p_manu->data_len : NULL, BTM_BLE_PF_MANU_LEN_MAX,
                                 "manufacturer data PF filter update failed");
}

/* The per-broadcaster command: switches the filter for a broadcaster (none: all) to the given
 * condition mask. */
static tBTM_STATUS btm_ble_send_pf_enable(tBTM_BLE_PF_ACTION action, tBLE_BD_ADDR *p_target,
                                          UINT32 feat_mask) {
  // The 14 bytes are sub-command, action, seven bytes of target, the four-byte condition mask and
  // a closing zero byte.
  UINT8 param[14];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_PF_ENABLE);
  UINT8_TO_STREAM(p, action);
  p = btm_ble_put_target(p, p_target);
  UINT32_TO_STREAM(p, feat_mask);
  UINT8_TO_STREAM(p, 0);
  return btm_ble_send_pf(param, sizeof(param));
}

// Clears the conditions of one broadcaster, or of all when p_cond is null. It also sets
// cur_filter_target once the enable command has started, because the completion uses that field to
// choose between releasing one entry and resetting the whole table.
static tBTM_STATUS btm_ble_clear_adv_pf_filter(tBTM_BLE_PF_ACTION action,
                                               tBTM_BLE_PF_COND_PARAM *p_cond) {
  if (action != BTM_BLE_SCAN_COND_CLEAR) {
    BTM_TRACE_ERROR("unable to perform action:%d for generic adv filter type", action);
    return BTM_ILLEGAL_VALUE;
  }
  tBTM_STATUS st;
  if (p_cond != NULL) {
    tBLE_BD_ADDR *p_target = &p_cond->target_addr;
    tBTM_BLE_PF_COUNT *p_counter = btm_ble_find_addr_filter_counter(p_target);
    // An entry without mask bits has nothing to clear, so no command is sent for it.
    if (p_counter == NULL || p_counter->feat_mask == 0) {
      BTM_TRACE_ERROR("Error: Can not clear filter, No PF filter has been configured!");
      return BTM_WRONG_MODE;
    }
    st = btm_ble_send_pf_enable(BTM_BLE_SCAN_COND_CLEAR, p_target, 0);
    if (st == BTM_CMD_STARTED) {
      // The mask is dropped as soon as the command starts, so an enable for this broadcaster is
      // refused from here on. The entry itself is released by the completion.
      p_counter->feat_mask = 0;
      btm_ble_qlmr_cb.cur_filter_target = *p_target;
    }
    return st;
  }
  // The single types are cleared first and their statuses are not looked at; the result of the
  // function is that of the last command. Their completions do not match the pending type and so
  // do not reach the caller's callback.
  btm_ble_update_pf_manu_data(BTM_BLE_SCAN_COND_CLEAR, NULL);
  btm_ble_update_pf_local_name(BTM_BLE_SCAN_COND_CLEAR, NULL);
  // Service data has no command of its own here, so its count is set directly: one entry free
  // means none in use.
  btm_ble_cs_update_pf_counter(BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_SRVC_DATA, NULL, 1);
  btm_ble_update_uuid_filter(BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_SRVC_UUID, NULL);
  btm_ble_update_uuid_filter(BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_SRVC_SOL_UUID, NULL);
  st = btm_ble_send_pf_enable(BTM_BLE_SCAN_COND_CLEAR, NULL, 0);
  if (st == BTM_CMD_STARTED) {
    // A zero target makes the completion take the branch without a broadcaster, which resets entry
    // 0 and the entries in use.
    memset(&btm_ble_qlmr_cb.cur_filter_target, 0, sizeof(btm_ble_qlmr_cb.cur_filter_target));
    btm_ble_qlmr_cb.addr_filter_count[0].feat_mask = 0;
  }
  return st;
}

// Adds, deletes or clears one kind of condition. BTM_CMD_STARTED means that the callback will
// report the outcome; with any other result the callback is not stored. The condition must be
// writable, as addresses and lengths in it may be adjusted.
tBTM_STATUS BTM_BleCfgFilterCondition(tBTM_BLE_PF_ACTION action, tBTM_BLE_PF_COND_TYPE cond_type,
                                      tBTM_BLE_PF_COND_PARAM *p_cond,
                                      tBTM_BLE_PF_CMPL_CBACK *p_cmpl_cback) {
  BTM_TRACE_EVENT("BTM_BleCfgFilterCondition action:%d cond_type:%d", action, cond_type);
  if (btm_ble_qlmr_cb.p_adv_pf_cback != NULL)
    return BTM_BUSY;
  tBTM_STATUS st;
  tBLE_BD_ADDR *p_target = NULL;
  switch (cond_type) {
    case BTM_BLE_PF_ADDR_FILTER:
      st = btm_ble_update_addr_filter(action, p_cond ? &p_cond->target_addr : NULL);
      break;
    case BTM_BLE_PF_SRVC_DATA: {
      // Service data is only counted on the host. An add reports no free entry and so marks it
      // used; delete and clear report one free. The result is returned at once as BTM_SUCCESS, and
      // the callback is not called.
      UINT8 num_avail = action == BTM_BLE_SCAN_COND_ADD ? 0 : 1;
      return btm_ble_cs_update_pf_counter(action, cond_type, NULL, num_avail) ==
                     BTM_BLE_PF_COUNTER_FAILED
                 ? BTM_ILLEGAL_VALUE
                 : BTM_SUCCESS;
    }
    case BTM_BLE_PF_SRVC_UUID:
    case BTM_BLE_PF_SRVC_SOL_UUID:
      st = btm_ble_update_uuid_filter(action, cond_type, p_cond);
      // Read after the update, so that an address replaced by the identity address is the one
      // remembered for the completion.
      if (p_cond != NULL)
        p_target = cond_type == BTM_BLE_PF_SRVC_UUID ? p_cond->srvc_uuid.p_target_addr
                                                     : p_cond->solicitate_uuid.p_target_addr;
      break;
    case BTM_BLE_PF_LOCAL_NAME:
      st = btm_ble_update_pf_local_name(action, p_cond);
      break;
    case BTM_BLE_PF_MANU_DATA:
      st = btm_ble_update_pf_manu_data(action, p_cond);
      break;
    case BTM_BLE_PF_TYPE_ALL:
      // This call stores cur_filter_target itself, which is why the type is left out of the
      // assignment at the end.
      st = btm_ble_clear_adv_pf_filter(action, p_cond);
      break;
    default:
      BTM_TRACE_WARNING("condition type [%d] not supported currently.", cond_type);
      return BTM_ILLEGAL_VALUE;
  }
  if (st != BTM_CMD_STARTED)
    return st;
  // The type in the high nibble is compared with the completion, the kind in the low nibble is
  // handed to the callback. A type of value 3 gives 0x30 plus the kind.
  btm_ble_qlmr_cb.op_type = (UINT8)((cond_type << 4) | BTM_BLE_PF_CONFIG);
  btm_ble_qlmr_cb.p_adv_pf_cback = p_cmpl_cback;
  /* The completions of this operation count for its broadcaster. */
  if (cond_type != BTM_BLE_PF_TYPE_ALL) {
    // Only the UUID types set p_target. The other types zero the target and are counted in entry
    // 0.
    if (p_target != NULL)
      btm_ble_qlmr_cb.cur_filter_target = *p_target;
    else
      memset(&btm_ble_qlmr_cb.cur_filter_target, 0, sizeof(btm_ble_qlmr_cb.cur_filter_target));
  }
  return st;
}

// Enabling takes two commands: the condition mask for the target, then the feature word with the
// packet filter bit. Disabling writes only the feature word and ignores p_target, so it switches
// the filter off as a whole. The callback is tied to the completion of the feature word in both
// cases.
tBTM_STATUS BTM_BleEnableFilterCondition(BOOLEAN enable, tBLE_BD_ADDR *p_target,
                                         tBTM_BLE_PF_CMPL_CBACK *p_cmpl_cback) {
  if (btm_ble_qlmr_cb.p_adv_pf_cback != NULL) {
    BTM_TRACE_ERROR("ADV PF Filter activity busy");
    return BTM_BUSY;
  }
  if (enable) {
    tBTM_BLE_PF_COUNT *p_counter = btm_ble_find_addr_filter_counter(p_target);
    // The mask comes from conditions already confirmed by completions, so conditions have to be
    // configured before the filter can be enabled. A null target uses the mask of entry 0.
    if (p_counter == NULL || p_counter->feat_mask == 0) {
      BTM_TRACE_ERROR("No PF filter has been configured!");
      return BTM_WRONG_MODE;
    }
    if (btm_ble_send_pf_enable(BTM_BLE_SCAN_COND_ADD, p_target, p_counter->feat_mask) !=
        BTM_CMD_STARTED)
      return BTM_NO_RESOURCES;
    // Only this one bit is changed, because the whole word is written and the other vendor
    // features must keep their state.
    btm_ble_qlmr_cb.cs_feature |= BTM_BLE_QLMR_FEAT_PF;
  } else {
    btm_ble_qlmr_cb.cs_feature &= ~(UINT32)BTM_BLE_QLMR_FEAT_PF;
  }
  tBTM_STATUS st = btm_ble_write_qlmr_feature(btm_ble_qlmr_adv_pf_cmpl_cback);
  if (st == BTM_CMD_STARTED) {
    // The high nibble matches the type that the completion handler assigns to the feature word.
    // The completion of the mask command sent before it carries another type and leaves the
    // operation pending.
    btm_ble_qlmr_cb.op_type = (BTM_BLE_PF_ENABLE << 4) | BTM_BLE_PF_ENABLE;
    btm_ble_qlmr_cb.p_adv_pf_cback = p_cmpl_cback;
  }
  return st;
}

/* ---- Advertising packet content filter ---- */
/* {status, type, action, entries available} for a condition, {status, 0, enable} for the
 * switch. */
static void btm_ble_apcf_cmpl_cback(tBTM_VSC_CMPL *p_params) {
  const UINT8 *p = p_params->p_param_buf;
  UINT16 len = p_params->param_len;
  // An empty completion is treated as a failure with status 0xFF. Without a second byte the type
  // defaults to the enable switch, and the length is used further down to tell this from a type
  // really received.
  UINT8 status = len >= 1 ? p[0] : 0xFF;
  tBTM_BLE_APCF_COND_TYPE type = len >= 2 ? p[1] : BTM_BLE_APCF_ENABLE;
  if (len == 3 || len == 4) {
    if (len == 3 && type != BTM_BLE_APCF_ENABLE)
      return;
    if (len == 3) {
      tBTM_BLE_APCF_ENABLE_CMPL_CBACK *p_cback = btm_ble_qlmr_cb.p_apcf_enable_cback;
      // The stored pointer is cleared before the call, so a request made inside the callback can
      // store its own without having it erased on return.
      btm_ble_qlmr_cb.p_apcf_enable_cback = NULL;
      if (p_cback)
        p_cback(p[2], status);
      return;
    }
    // Four bytes belong to a condition, so the enable type or a type above service data is not
    // passed on.
    if (type < BTM_BLE_APCF_FILTER_SETTING || type > BTM_BLE_APCF_SRVC_DATA) {
      BTM_TRACE_ERROR("unknow operation: %d", type);
      return;
    }
    tBTM_BLE_APCF_CFG_CMPL_CBACK *p_cback = btm_ble_qlmr_cb.p_apcf_cfg_cback;
    btm_ble_qlmr_cb.p_apcf_cfg_cback = NULL;
    if (p_cback)
      p_cback(p[2], type, status, p[3]);
    return;
  }
  /* A failure answered by the status alone (no type known) ends a pending configuration
   * first: it is the one that would otherwise stay busy. */
  BTM_TRACE_ERROR("APCF callback with error status = %d length %d", status, len);
  // With two or more bytes the type decides which operation failed. With only a status, a pending
  // configuration is preferred, and the enable callback is used if there is none.
  BOOLEAN to_cfg =
      len >= 2 ? type != BTM_BLE_APCF_ENABLE : btm_ble_qlmr_cb.p_apcf_cfg_cback != NULL;
  if (to_cfg) {
    tBTM_BLE_APCF_CFG_CMPL_CBACK *p_cback = btm_ble_qlmr_cb.p_apcf_cfg_cback;
    btm_ble_qlmr_cb.p_apcf_cfg_cback = NULL;
    // Action and free entries are unknown on this path and reported as 0. If only a status
    // arrived, the type given is BTM_BLE_APCF_ENABLE, so the callback should go by the status.
    if (p_cback)
      p_cback(0, type, status, 0);
  } else {
    tBTM_BLE_APCF_ENABLE_CMPL_CBACK *p_cback = btm_ble_qlmr_cb.p_apcf_enable_cback;
    btm_ble_qlmr_cb.p_apcf_enable_cback = NULL;
    if (p_cback)
      p_cback(1, status);
  }
}

static tBTM_STATUS btm_ble_send_apcf(const UINT8 *param, UINT8 len) {
  return BTM_VendorSpecificCommand(HCI_VSC_BLE_APCF, len, (UINT8 *)param, btm_ble_apcf_cmpl_cback);
}

// The callback is stored only once the command has started; on any other result the caller has the
// returned status alone.
tBTM_STATUS BTM_BleAPCFEnable(BOOLEAN enable, tBTM_BLE_APCF_ENABLE_CMPL_CBACK *p_cmpl_cback) {
  UINT8 param[2] = {BTM_BLE_APCF_ENABLE, (UINT8)enable};
  tBTM_STATUS st = btm_ble_send_apcf(param, sizeof(param));
  if (st == BTM_CMD_STARTED)
    btm_ble_qlmr_cb.p_apcf_enable_cback = p_cmpl_cback;
  return st;
}

/* Writes {type, action, index} and the condition's bytes into param; returns the length, or 0
 * for a condition that cannot be sent. */
static UINT8 btm_ble_build_apcf(tBTM_BLE_APCF_COND_OP action, tBTM_BLE_APCF_COND_TYPE cond_type,
                                tBTM_BLE_APCF_FILT_INDEX filter_index,
                                tBTM_BLE_APCF_COND_PARAM *p_cond, UINT8 *param) {
  // The shortest valid command is two bytes long, so a length of 0 is free to signal a refused
  // condition. The buffer must hold BTM_BLE_PF_PARAM_MAX bytes: data and mask of 29 bytes each
  // after three header bytes make 61.
  UINT8 *p = param;
  UINT8_TO_STREAM(p, cond_type);
  UINT8_TO_STREAM(p, action);
  // Clearing the filter settings sends no index, so it is not limited to the index that the caller
  // passed.
  if (cond_type == BTM_BLE_APCF_FILTER_SETTING && action == BTM_BLE_APCF_COND_CLEAR)
    return (UINT8)(p - param);
  UINT8_TO_STREAM(p, filter_index);
  // A clear does not read p_cond. For addresses seven zero bytes take the place of address and
  // type, giving 10 bytes; the other types end after the index with 3.
  if (action == BTM_BLE_APCF_COND_CLEAR) {
    if (cond_type == BTM_BLE_APCF_ADDR_FILTER) {
      memset(p, 0, BD_ADDR_LEN + 1);
      p += BD_ADDR_LEN + 1;
    }
    return (UINT8)(p - param);
  }
  switch (cond_type) {
    case BTM_BLE_APCF_FILTER_SETTING:
      // A delete of the settings needs only the index, so the parameters are written for an add
      // alone.
      if (action == BTM_BLE_APCF_COND_ADD) {
        tBTM_BLE_APCF_FILT_PARAMS *f = &p_cond->filter_setting;
        UINT16_TO_STREAM(p, f->feat_seln);
        UINT16_TO_STREAM(p, f->logic_type);
        UINT8_TO_STREAM(p, f->filt_logic_type);
        UINT8_TO_STREAM(p, f->rssi_high_thres);
        UINT8_TO_STREAM(p, 0);
      }
      break;
    case BTM_BLE_APCF_ADDR_FILTER:
      if (p_cond->target_addr.type > BTM_BLE_APCF_MAX_ADDR_TYPE) {
        BTM_TRACE_ERROR("btm_ble_update_apcf_addr_filter - illegal addr type");
        return 0;
      }
      BDADDR_TO_STREAM(p, p_cond->target_addr.bda);
      UINT8_TO_STREAM(p, p_cond->target_addr.type);
      break;
    case BTM_BLE_APCF_SRVC_UUID:
    case BTM_BLE_APCF_SRVC_SOL_UUID: {
      tBTM_BLE_APCF_UUID_COND *u = &p_cond->uuid;
      if (!btm_ble_uuid_len_ok(u->uuid.len))
        return 0;
      p = btm_ble_put_uuid(p, &u->uuid);
      // The mask accompanies an add only. It has the same size as the UUID, so the UUID's length
      // also selects the member of the mask to read: a 128-bit add takes 3 + 16 + 16 = 35 bytes.
      if (action == BTM_BLE_APCF_COND_ADD) {
        if (u->uuid.len == LEN_UUID_16) {
          UINT16_TO_STREAM(p, u->p_uuid_mask.uuid16_mask);
        } else if (u->uuid.len == LEN_UUID_32) {
          UINT32_TO_STREAM(p, u->p_uuid_mask.uuid32_mask);
        } else {
          ARRAY_TO_STREAM(p, u->p_uuid_mask.uuid128_mask, LEN_UUID_128);
        }
      }
      break;
    }
    case BTM_BLE_APCF_LOCAL_NAME: {
      tBTM_BLE_PF_LOCAL_NAME_COND *n = &p_cond->local_name;
      if (n->p_data == NULL || n->data_len == 0) {
        BTM_TRACE_ERROR("btm_ble_update_apcf_local_name - No local name");
        return 0;
      }
      // The cut is written back to the caller's condition, as in the packet filter. The bound
      // keeps the copy within the parameter buffer.
      if (n->data_len > BTM_BLE_APCF_DATA_LEN_MAX)
        n->data_len = BTM_BLE_APCF_DATA_LEN_MAX;
      ARRAY_TO_STREAM(p, n->p_data, n->data_len);
      break;
    }
    // The types that remain after the range check in BTM_BleAPCFCfgFilter share this layout. A new
    // type inside that range would be sent as data unless it gets its own case.
    default: { /* manufacturer and service data */
      tBTM_BLE_APCF_DATA_COND *d = &p_cond->data;
      if (d->p_data == NULL || d->data_len == 0) {
        BTM_TRACE_ERROR("btm_ble_update_apcf_data - No data");
        return 0;
      }
      // Data and mask are sent with equal lengths, so an add needs a mask of at least as many
      // bytes as are sent. A delete is sent without one.
      if (action == BTM_BLE_APCF_COND_ADD && d->p_data_mask == NULL) {
        BTM_TRACE_ERROR("btm_ble_update_apcf_data - No data mask");
        return 0;
      }
      if (d->data_len > BTM_BLE_APCF_DATA_LEN_MAX)
        d->data_len = BTM_BLE_APCF_DATA_LEN_MAX;
      ARRAY_TO_STREAM(p, d->p_data, d->data_len);
      if (action == BTM_BLE_APCF_COND_ADD)
        ARRAY_TO_STREAM(p, d->p_data_mask, d->data_len);
      break;
    }
  }
  return (UINT8)(p - param);
}

// Chooses only the wording of the log entry for a command that did not start; the status still
// goes back to the caller unchanged.
static void btm_ble_apcf_trace_failure(tBTM_BLE_APCF_COND_TYPE cond_type) {
  switch (cond_type) {
    case BTM_BLE_APCF_FILTER_SETTING:
      BTM_TRACE_ERROR("btm_ble_update_apcf_setting No Resources");
      break;
    case BTM_BLE_APCF_ADDR_FILTER:
      BTM_TRACE_ERROR("Broadcaster Address Filter Update failed");
      break;
    case BTM_BLE_APCF_SRVC_UUID:
    case BTM_BLE_APCF_SRVC_SOL_UUID:
      BTM_TRACE_ERROR("APCF UUID filter udpating failed");
      break;
    case BTM_BLE_APCF_LOCAL_NAME:
      BTM_TRACE_ERROR("APCF Local Name filter update failed");
      break;
    default:
      BTM_TRACE_ERROR("APCF data filter update failed");
      break;
  }
}

// Checks the request, builds it in a local buffer and sends it. The callback is stored only if the
// command starts, and while it is stored further configurations get BTM_BUSY. Lengths in p_cond
// may be shortened, so it must be writable.
tBTM_STATUS BTM_BleAPCFCfgFilter(tBTM_BLE_APCF_COND_OP action, tBTM_BLE_APCF_COND_TYPE cond_type,
                                 tBTM_BLE_APCF_FILT_INDEX filter_index,
                                 tBTM_BLE_APCF_COND_PARAM *p_cond,
                                 tBTM_BLE_APCF_CFG_CMPL_CBACK *p_cmpl_cback) {
  if (btm_ble_qlmr_cb.p_apcf_cfg_cback != NULL)
    return BTM_BUSY;
  if (action > BTM_BLE_APCF_COND_CLEAR) {
    BTM_TRACE_ERROR("APCF Config illegal action: %d", action);
    return BTM_ILLEGAL_VALUE;
  }
  if (filter_index > BTM_BLE_APCF_MAX_FILT_INDEX) {
    BTM_TRACE_ERROR("APCF Config illegal filter index: %d", filter_index);
    return BTM_ILLEGAL_VALUE;
  }
  // Null is refused for a clear too, although the builder does not read the condition then.
  if (p_cond == NULL) {
    BTM_TRACE_ERROR("APCF Config illegal(NULL) condition parameters");
    return BTM_ILLEGAL_VALUE;
  }
  // This range check must come before the build, whose default case takes any type it does not
  // list as manufacturer or service data.
  if (cond_type < BTM_BLE_APCF_FILTER_SETTING || cond_type >= BTM_BLE_APCF_TYPE_MAX) {
    BTM_TRACE_WARNING("condition type [%d] not supported currently.", cond_type);
    return BTM_ILLEGAL_VALUE;
  }
  UINT8 param[BTM_BLE_PF_PARAM_MAX];
  UINT8 len = btm_ble_build_apcf(action, cond_type, filter_index, p_cond, param);
  if (len == 0)
    return BTM_ILLEGAL_VALUE;
  tBTM_STATUS st = btm_ble_send_apcf(param, len);
  if (st == BTM_CMD_STARTED)
    btm_ble_qlmr_cb.p_apcf_cfg_cback = p_cmpl_cback;
  else
    btm_ble_apcf_trace_failure(cond_type);
  return st;
}
