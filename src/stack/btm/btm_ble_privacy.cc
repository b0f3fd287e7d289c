/* LE resolving list: the controller's list of peers' identity addresses and keys kept in step
 * with the device records, and address resolution in the controller switched on and off as the
 * LE activities that use it come and go. The list is written with sub-commands of the vendor LE
 * meta command; every change is made with advertising, scanning and connecting paused. */
#include <string.h>

#include "gki/gki.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/qlmr/qlmr_int.h"

/* ---- Pending operations ---- */

/* The ring has one slot more than the list has entries, so that a full ring is told apart
 * from an empty one. */
static UINT8 btm_ble_rl_q_size(void) {
  return (UINT8)(btm_cb.ble_ctr_cb.resolving_list_max_size + 1);
}

// Writes at q_next and then moves it on, wrapping by remainder: a list of 4 entries has 5 slots,
// so slot 0 follows slot 4. When the buffers are absent or the ring is full, the operation is left
// unrecorded and the caller is not told.
static void btm_ble_enq_resolving_list_pending(BD_ADDR pseudo_bda, UINT8 op_code) {
  tBTM_BLE_RESOLVE_Q *q = &btm_cb.ble_ctr_cb.resolving_list_pend_q;
  if (q->resolve_q_random_pseudo == NULL || q->resolve_q_action == NULL)
    return;
  UINT8 next = (UINT8)((q->q_next + 1) % btm_ble_rl_q_size());
  // If the next position meets q_pending, one more entry would make the ring look empty, so the
  // last free slot stays unused.
  if (next == q->q_pending)
    return;
  bdcpy(q->resolve_q_random_pseudo[q->q_next], pseudo_bda);
  q->resolve_q_action[q->q_next] = op_code;
  q->q_next = next;
}

// Walks from the oldest entry to the newest and removes nothing. Address and sub-command must both
// match, because a device can have an add and a remove waiting at the same time.
static BOOLEAN btm_ble_vendor_find_resolving_pending_entry(BD_ADDR pseudo_addr, UINT8 action) {
  tBTM_BLE_RESOLVE_Q *q = &btm_cb.ble_ctr_cb.resolving_list_pend_q;
  if (q->resolve_q_random_pseudo == NULL)
    return FALSE;
  for (UINT8 i = q->q_pending; i != q->q_next; i = (UINT8)((i + 1) % btm_ble_rl_q_size())) {
    if (memcmp(q->resolve_q_random_pseudo[i], pseudo_addr, BD_ADDR_LEN) == 0 &&
        q->resolve_q_action[i] == action)
      return TRUE;
  }
  return FALSE;
}

/* Takes the oldest operation off the queue, whatever it was. */
static BOOLEAN btm_ble_deq_resolving_pending(BD_ADDR pseudo_addr) {
  // Pairing rests on order alone: answers are taken to arrive in the order in which their commands
  // were queued. On FALSE pseudo_addr is left unwritten, so a caller must not use it then.
  tBTM_BLE_RESOLVE_Q *q = &btm_cb.ble_ctr_cb.resolving_list_pend_q;
  if (q->resolve_q_random_pseudo == NULL || q->q_next == q->q_pending)
    return FALSE;
  bdcpy(pseudo_addr, q->resolve_q_random_pseudo[q->q_pending]);
  memset(q->resolve_q_random_pseudo[q->q_pending], 0, BD_ADDR_LEN);
  q->q_pending = (UINT8)((q->q_pending + 1) % btm_ble_rl_q_size());
  return TRUE;
}

/* ---- Index bookkeeping ---- */

static void btm_ble_clear_irk_index(UINT8 index) {
  // One bit stands for one list index: index 10 is bit 2 of byte 1. The range test also absorbs
  // the out-of-range value that btm_ble_find_irk_index returns for a full list.
  if (index < btm_cb.ble_ctr_cb.resolving_list_max_size && btm_cb.ble_ctr_cb.irk_list_mask)
    btm_cb.ble_ctr_cb.irk_list_mask[index / 8] &= (UINT8) ~(1 << (index % 8));
}

// Finds the lowest clear bit and sets it at once, so the index stays taken until
// btm_ble_clear_irk_index gives it back. With no bit free, or no mask, it returns the list size,
// one past the last valid index.
static UINT8 btm_ble_find_irk_index(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  for (UINT8 i = 0; p_cb->irk_list_mask && i < p_cb->resolving_list_max_size; i++) {
    if (!(p_cb->irk_list_mask[i / 8] & (1 << (i % 8)))) {
      p_cb->irk_list_mask[i / 8] |= (UINT8)(1 << (i % 8));
      return i;
    }
  }
  BTM_TRACE_ERROR("btm_ble_find_irk_index failed, list full");
  return p_cb->resolving_list_max_size;
}

// Changes the device record and the index mask together, on the host side only. The load and
// remove functions below call it just before sending their command, so the bit already shows a
// device as listed while its add is under way.
void btm_ble_update_resolving_list(BD_ADDR pseudo_bda, BOOLEAN add) {
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(pseudo_bda);
  if (p_dev_rec == NULL) {
    BTM_TRACE_DEBUG("btm_ble_update_resolving_list can't find dev rec!");
    return;
  }
  BTM_TRACE_API("btm_ble_update_resolving_list add?%d", add);
  if (add) {
    p_dev_rec->ble.in_controller_list |= BTM_RESOLVING_LIST_BIT;
    p_dev_rec->ble.resolving_list_index = btm_ble_find_irk_index();
  } else {
    p_dev_rec->ble.in_controller_list &= (UINT8)~BTM_RESOLVING_LIST_BIT;
    // The index is given back before it is reset, since 0 is itself a valid index: in the other
    // order the bit of entry 0 would be cleared instead.
    btm_ble_clear_irk_index(p_dev_rec->ble.resolving_list_index);
    p_dev_rec->ble.resolving_list_index = 0;
  }
}

/* ---- Completions ---- */

void btm_ble_add_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {
  // Byte 0 of the answer is the status, byte 1 the sub-command and byte 2 the free space left in
  // the list. An empty answer counts as a failure and p is not read.
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  UINT8 status = evt_len >= 1 ? p[0] : HCI_ERR_UNSPECIFIED;
  BTM_TRACE_DEBUG("btm_ble_add_resolving_list_entry_complete status = %d", status);
  BD_ADDR pseudo_bda;
  // The entry leaves the queue before the status is looked at, so a failed command uses up its
  // entry too and later answers stay matched with their own devices.
  if (!btm_ble_deq_resolving_pending(pseudo_bda)) {
    BTM_TRACE_DEBUG("no pending resolving list operation");
    return;
  }
  // With the free count at 0, btm_ble_resolving_list_load_dev turns further devices away until a
  // removal or a clear raises it.
  if (status == HCI_ERR_MEMORY_FULL) {
    p_cb->resolving_list_avail_size = 0;
    BTM_TRACE_DEBUG("Resolving list Full ");
  } else if (status == HCI_SUCCESS) {
    // The controller's own count is preferred. An answer too short to carry it lowers the host's
    // count by one instead, stopping at 0.
    if (evt_len >= 3)
      p_cb->resolving_list_avail_size = p[2];
    else if (p_cb->resolving_list_avail_size > 0)
      p_cb->resolving_list_avail_size--;
  }
}

void btm_ble_remove_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  UINT8 status = evt_len >= 1 ? p[0] : HCI_ERR_UNSPECIFIED;
  BTM_TRACE_DEBUG("btm_ble_remove_resolving_list_entry_complete status = %d", status);
  BD_ADDR pseudo_bda;
  if (!btm_ble_deq_resolving_pending(pseudo_bda)) {
    BTM_TRACE_ERROR("no pending resolving list operation");
    return;
  }
  if (status == HCI_SUCCESS) {
    // The fallback count stops at the list size. btm_ble_rl_worth_using reads a free count equal
    // to the size as an empty list, so this number helps decide whether resolution is used.
    if (evt_len >= 3)
      p_cb->resolving_list_avail_size = p[2];
    else if (p_cb->resolving_list_avail_size < p_cb->resolving_list_max_size)
      p_cb->resolving_list_avail_size++;
  }
}

/* The peer's current private address sits at bytes 26 to 31 of the vendor answer and at
 * bytes 1 to 6 of the standard one; each is read only when the answer holds it. */
void btm_ble_read_resolving_list_entry_complete(UINT8 *p, UINT16 evt_len) {
  UINT8 status = evt_len >= 1 ? p[0] : HCI_ERR_UNSPECIFIED;
  BTM_TRACE_DEBUG("btm_ble_read_resolving_list_entry_complete status = %d", status);
  BD_ADDR pseudo_bda;
  if (!btm_ble_deq_resolving_pending(pseudo_bda)) {
    BTM_TRACE_ERROR("no pending resolving list operation");
    return;
  }
  if (status != HCI_SUCCESS)
    return;
  UINT8 *pp;
  // The length tells the two layouts apart. Above 8 bytes it must be the vendor answer, which
  // needs 32 bytes to reach byte 31; otherwise 7 bytes are enough. An answer of 20 bytes fits
  // neither and is dropped.
  if (evt_len > 8) {
    if (evt_len < 32)
      return;
    pp = p + 26;
  } else {
    if (evt_len < 7)
      return;
    pp = p + 1;
  }
  BD_ADDR rra;
  // HCI sends addresses with the lowest byte first; the macro reverses them, so rra[0] is the most
  // significant byte.
  STREAM_TO_BDADDR(rra, pp);
  BTM_TRACE_ERROR(
      "btm_ble_read_resolving_list_entry_complete peer_addr: "
      "%02x:%02x:%02x:%02x:%02x:%02x",
      rra[0], rra[1], rra[2], rra[3], rra[4], rra[5]);
  // The device is the one named by the queue entry; the identity inside the answer is not compared
  // with it.
  btm_ble_refresh_peer_rpa(pseudo_bda, rra, 0);
}

// Brings the host's view back to an empty list: no index taken, all space free and no device
// marked. On failure nothing changes, since the controller may still hold its entries.
void btm_ble_clear_resolving_list_complete(UINT8 *p, UINT16 evt_len) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  UINT8 status = evt_len >= 1 ? p[0] : HCI_ERR_UNSPECIFIED;
  BTM_TRACE_DEBUG("btm_ble_clear_resolving_list_complete status = %d", status);
  if (status == HCI_SUCCESS) {
    if (evt_len >= 3) {
      UINT8 irk_list_sz_max = p[2];
      // Only the first answer sets the size. The set-up records a size above 0 before it sends a
      // clear of its own, so the answer to that clear finds the size set and does not come back
      // here.
      if (p_cb->resolving_list_max_size == 0)
        btm_ble_resolving_list_init(irk_list_sz_max);
      if (p_cb->irk_list_mask)
        memset(p_cb->irk_list_mask, 0, (p_cb->resolving_list_max_size + 7) / 8);
    }
    p_cb->resolving_list_avail_size = p_cb->resolving_list_max_size;
    BTM_TRACE_DEBUG("resolving_list_avail_size = %d", p_cb->resolving_list_avail_size);
    // Without this, btm_ble_resolving_list_load_dev would take the devices as already listed and
    // not write them again.
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++)
      btm_cb.sec_dev_rec[i].ble.in_controller_list &= (UINT8)~BTM_RESOLVING_LIST_BIT;
  }
}

void btm_ble_resolving_list_vsc_op_cmpl(tBTM_VSC_CMPL *p_params) {
  if (p_params->param_len < 2) {
    /* Refused or timed out: the answer names no sub-command, but it is the oldest queued
     * command's, and that command's entry leaves the queue with it. */
    BD_ADDR pseudo_bda;
    btm_ble_deq_resolving_pending(pseudo_bda);
    return;
  }
  // Byte 1 repeats the sub-command, which lets one callback serve the different list commands.
  UINT8 *p = p_params->p_param_buf;
  UINT8 op_subcode = p[1];
  UINT16 evt_len = p_params->param_len;
  BTM_TRACE_DEBUG("btm_ble_resolving_list_vsc_op_cmpl op_subcode = %d", op_subcode);
  switch (op_subcode) {
    case BTM_BLE_META_ADD_IRK_ENTRY:
      btm_ble_add_resolving_list_entry_complete(p, evt_len);
      break;
    case BTM_BLE_META_REMOVE_IRK_ENTRY:
      btm_ble_remove_resolving_list_entry_complete(p, evt_len);
      break;
    case BTM_BLE_META_CLEAR_IRK_LIST:
      btm_ble_clear_resolving_list_complete(p, evt_len);
      break;
    case BTM_BLE_META_READ_IRK_ENTRY:
      btm_ble_read_resolving_list_entry_complete(p, evt_len);
      break;
    default:
      break;
  }
}

/* ---- Pausing and resuming the LE activities ---- */

static BOOLEAN btm_ble_suspend_resolving_list_activity(void) {
  // TRUE means the list or the resolution switch may now be changed. suspended_rl_st remembers
  // what was paused; when it is not 0 the pause is already in force, and stopping things again
  // would be wrong.
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (p_cb->suspended_rl_st != 0)
    return TRUE;
  // A direct connection attempt is not interrupted. Nothing is stored for later here: the caller
  // gets FALSE and has to give up its change.
  if (p_cb->conn_state == BTM_BLE_DIR_CONN) {
    BTM_TRACE_ERROR("resolvinglist can not be edited, EnQ now");
    return FALSE;
  }
  if (p_cb->inq_var.adv_mode == BTM_BLE_ADV_ENABLE) {
    btm_ble_stop_adv();
    p_cb->suspended_rl_st |= BTM_BLE_RL_SUSP_ADV;
  }
  // scan_activity is left as it is, so the users of the scan stay on record during the pause.
  if (p_cb->scan_activity & BTM_BLE_SCAN_ACTIVE_MASK) {
    btm_ble_stop_scan(NULL);
    p_cb->suspended_rl_st |= BTM_BLE_RL_SUSP_SCAN;
  }
  if (btm_ble_suspend_bg_conn())
    p_cb->suspended_rl_st |= BTM_BLE_RL_SUSP_BG_CONN;
  return TRUE;
}

static void btm_ble_resume_resolving_list_activity(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (p_cb->suspended_rl_st & BTM_BLE_RL_SUSP_ADV)
    btm_ble_start_adv();
  // Starts the scanner directly. btm_ble_vs_start_scan could see the activity bits kept during the
  // pause, take the scan for a shared running one and send nothing.
  if (p_cb->suspended_rl_st & BTM_BLE_RL_SUSP_SCAN)
    btm_ble_start_scan();
  if (p_cb->suspended_rl_st & BTM_BLE_RL_SUSP_BG_CONN)
    btm_ble_resume_bg_conn();
  p_cb->suspended_rl_st = 0;
}

/* ---- Switching resolution ---- */

static void btm_ble_exe_enable_resolving_list(BOOLEAN enable) {
  btm_ble_enable_qlmr_feature(enable, BTM_BLE_QLMR_FEAT_RPA_OFFLOAD);
}

// rl_state holds one bit for each user of resolution. The feature is switched on only when the
// first user arrives: with rl_state 0x01 and rl_mask 0x02 the state becomes 0x03 and nothing is
// sent.
void btm_ble_enable_resolving_list(UINT8 rl_mask) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  UINT8 rl_state = p_cb->rl_state;
  p_cb->rl_state |= rl_mask;
  if (rl_state != 0 || rl_mask == 0 || p_cb->resolving_list_max_size == 0)
    return;
  // The activities may still be paused by btm_ble_disable_resolving_list called without resuming.
  // That pause is then taken over, and the resume below ends it.
  if (p_cb->suspended_rl_st == 0 && !btm_ble_suspend_resolving_list_activity())
    return;
  btm_ble_exe_enable_resolving_list(TRUE);
  btm_ble_resume_resolving_list_activity();
}

// The counterpart of btm_ble_enable_resolving_list: it drops the caller's bits and switches the
// feature off when the last user leaves. Removing 0x02 from 0x03 leaves 0x01, so resolution stays
// on and the result is TRUE.
BOOLEAN btm_ble_disable_resolving_list(UINT8 rl_mask, BOOLEAN to_resume) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (p_cb->resolving_list_max_size == 0)
    return FALSE;
  UINT8 rl_state = p_cb->rl_state;
  p_cb->rl_state &= (UINT8)~rl_mask;
  if (rl_state == 0 || p_cb->rl_state != 0)
    return TRUE;
  if (!btm_ble_suspend_resolving_list_activity())
    return FALSE;
  btm_ble_exe_enable_resolving_list(FALSE);
  // With to_resume FALSE the activities stay paused so that the caller can edit the list; it must
  // then call btm_ble_enable_resolving_list, which restarts them.
  if (to_resume)
    btm_ble_resume_resolving_list_activity();
  return TRUE;
}

/* With the white list in use, resolution helps only when some device is in both lists. */
static BOOLEAN btm_ble_rl_worth_using(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  // A free count as large as the list itself means that no entry is loaded, so there is nothing to
  // resolve against.
  if (p_cb->resolving_list_avail_size >= p_cb->resolving_list_max_size)
    return FALSE;
  if (p_cb->wl_state == 0)
    return TRUE;
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
    // Both bits must be set in the same record; one device in the white list and another in the
    // resolving list do not count.
    if ((p->sec_flags & BTM_SEC_FLAG_IN_USE) &&
        (p->ble.in_controller_list & (BTM_WHITE_LIST_BIT | BTM_RESOLVING_LIST_BIT)) ==
            (BTM_WHITE_LIST_BIT | BTM_RESOLVING_LIST_BIT))
      return TRUE;
  }
  return FALSE;
}

// Adds or withdraws the user's bits according to what the lists hold at this moment, so it has to
// be called again when a new activity starts, as the scan code does.
void btm_ble_enable_resolving_list_for_platform(UINT8 rl_mask) {
  if (btm_cb.ble_ctr_cb.resolving_list_max_size == 0)
    return;
  if (btm_ble_rl_worth_using())
    btm_ble_enable_resolving_list(rl_mask);
  else
    btm_ble_disable_resolving_list(rl_mask, TRUE);
}

/* ---- Loading and removing devices ---- */

/* Sends one list sub-command (its code in param[0]) and, once it is on its way, queues the
 * pending operation for the device. */
static tBTM_STATUS btm_ble_rl_send(const tBTM_SEC_DEV_REC *p_dev_rec, UINT8 *param, UINT8 len) {
  // Only a command that started brings an answer that takes an entry off. An entry queued for a
  // refused command would pair every later answer with the wrong device.
  tBTM_STATUS st =
      BTM_VendorSpecificCommand(HCI_VSC_BLE_META, len, param, btm_ble_resolving_list_vsc_op_cmpl);
  if (st == BTM_CMD_STARTED)
    btm_ble_enq_resolving_list_pending((UINT8 *)p_dev_rec->bd_addr, param[0]);
  return st;
}

BOOLEAN btm_ble_resolving_list_load_dev(tBTM_SEC_DEV_REC *p_dev_rec) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (p_cb->resolving_list_max_size == 0)
    return FALSE;
  BTM_TRACE_DEBUG("btm_ble_resolving_list_load_dev btm_cb.ble_ctr_cb.privacy_mode = %d",
                  p_cb->privacy_mode);
  if (p_dev_rec == NULL || !(p_dev_rec->sec_flags & BTM_SEC_FLAG_IN_USE) ||
      !(p_dev_rec->ble.key_type & (BTM_LE_KEY_PID | BTM_LE_KEY_LID))) {
    BTM_TRACE_DEBUG("Device not a RPA enabled device");
    return FALSE;
  }
  // A device already marked, or with an add still waiting, counts as success, so repeated calls do
  // not use up further indexes.
  if ((p_dev_rec->ble.in_controller_list & BTM_RESOLVING_LIST_BIT) ||
      btm_ble_vendor_find_resolving_pending_entry(p_dev_rec->bd_addr, BTM_BLE_META_ADD_IRK_ENTRY)) {
    BTM_TRACE_ERROR("Device already in Resolving list");
    return TRUE;
  }
  if (p_cb->resolving_list_avail_size == 0)
    return FALSE;
  UINT8 rl_state = p_cb->rl_state;
  // Resolution has to be off while the list is written. The activities are left paused until the
  // entry has been sent; when resolution was off already, no pause is made here.
  if (rl_state && !btm_ble_disable_resolving_list(rl_state, FALSE))
    return FALSE;

  btm_ble_update_resolving_list(p_dev_rec->bd_addr, TRUE);
  // 24 bytes: 1 for the sub-command, 16 for the key, 1 for the address type and 6 for the identity
  // address.
  UINT8 param[24];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_ADD_IRK_ENTRY);
  ARRAY_TO_STREAM(p, p_dev_rec->ble.keys.irk, BT_OCTET16_LEN);
  UINT8_TO_STREAM(p, p_dev_rec->ble.static_addr_type);
  BDADDR_TO_STREAM(p, p_dev_rec->ble.static_addr);
  BOOLEAN rt = btm_ble_rl_send(p_dev_rec, param, sizeof(param)) == BTM_CMD_STARTED;
  // Runs even when the command was not started, because the activities paused above would
  // otherwise stay stopped.
  if (rl_state)
    btm_ble_enable_resolving_list(rl_state);
  return rt;
}

// Only builds and sends the command, 8 bytes of sub-command, address type and identity address. It
// neither pauses anything nor touches the record; btm_ble_resolving_list_remove_dev does both
// around it.
tBTM_STATUS btm_ble_remove_resolving_list_entry(tBTM_SEC_DEV_REC *p_dev_rec) {
  if (btm_cb.ble_ctr_cb.resolving_list_max_size == 0)
    return BTM_WRONG_MODE;
  BTM_TRACE_API("btm_ble_remove_resolving_list_entry");
  UINT8 param[8];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_REMOVE_IRK_ENTRY);
  UINT8_TO_STREAM(p, p_dev_rec->ble.static_addr_type);
  BDADDR_TO_STREAM(p, p_dev_rec->ble.static_addr);
  return btm_ble_rl_send(p_dev_rec, param, sizeof(param));
}

BOOLEAN btm_ble_resolving_list_remove_dev(tBTM_SEC_DEV_REC *p_dev_rec) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  const UINT8 *a = p_dev_rec->bd_addr;
  BTM_TRACE_API("btm_ble_resolving_list_remove_dev %02x%02x%02x%02x%02x%02x", a[0], a[1], a[2],
                a[3], a[4], a[5]);
  UINT8 rl_state = p_cb->rl_state;
  if (rl_state) {
    if (p_cb->resolving_list_max_size == 0)
      return FALSE;
    p_cb->rl_state = 0;
    if (!btm_ble_suspend_resolving_list_activity()) {
      // Resolution is still running in the controller, so its users are put back on record.
      p_cb->rl_state = rl_state;
      return FALSE;
    }
    btm_ble_exe_enable_resolving_list(FALSE);
  }
  BOOLEAN rt = FALSE;
  if (p_dev_rec->ble.in_controller_list & BTM_RESOLVING_LIST_BIT) {
    if (btm_ble_vendor_find_resolving_pending_entry(p_dev_rec->bd_addr,
                                                    BTM_BLE_META_REMOVE_IRK_ENTRY)) {
      BTM_TRACE_DEBUG("Device not in Resolving list");
    } else {
      btm_ble_update_resolving_list(p_dev_rec->bd_addr, FALSE);
      rt = btm_ble_remove_resolving_list_entry(p_dev_rec) == BTM_CMD_STARTED;
    }
  } else {
    BTM_TRACE_DEBUG("Device not in Resolving list");
  }
  if (rl_state) {
    // btm_ble_enable_resolving_list switches on and resumes only when it finds the state at 0.
    p_cb->rl_state = 0;
    btm_ble_enable_resolving_list(rl_state);
  }
  return rt;
}

// Asks by list index, which is valid only while the device's resolving-list bit is set. The answer
// comes back through the queue to btm_ble_read_resolving_list_entry_complete.
tBTM_STATUS btm_ble_read_resolving_list_entry(tBTM_SEC_DEV_REC *p_dev_rec) {
  if (!(p_dev_rec->ble.in_controller_list & BTM_RESOLVING_LIST_BIT)) {
    BTM_TRACE_DEBUG("btm_ble_read_resolving_list_entry <Wrong Mode>");
    return BTM_WRONG_MODE;
  }
  BTM_TRACE_API("btm_ble_read_resolving_list_entry");
  UINT8 param[2];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_READ_IRK_ENTRY);
  UINT8_TO_STREAM(p, p_dev_rec->ble.resolving_list_index);
  return btm_ble_rl_send(p_dev_rec, param, sizeof(param));
}

/* ---- Set-up ---- */

/* The clear queues no entry, so its answer, refused or not, takes none off the queue. */
static void btm_ble_clear_resolving_list_cmpl(tBTM_VSC_CMPL *p_params) {
  btm_ble_clear_resolving_list_complete(p_params->p_param_buf, p_params->param_len);
}

void btm_ble_clear_resolving_list(void) {
  if (btm_cb.ble_ctr_cb.resolving_list_max_size == 0)
    return;
  UINT8 param = BTM_BLE_META_CLEAR_IRK_LIST;
  BTM_VendorSpecificCommand(HCI_VSC_BLE_META, 1, &param, btm_ble_clear_resolving_list_cmpl);
}

void btm_ble_resolving_list_init(UINT8 max_irk_list_sz) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_BLE_RESOLVE_Q *q = &p_cb->resolving_list_pend_q;
  if (max_irk_list_sz > 0) {
    /* Sized by what the buffers hold, not by the size recorded: a later answer may report a
     * larger list, and the caller records the new size before this runs. */
    UINT16 slots = (UINT16)(max_irk_list_sz + 1);
    if (q->resolve_q_random_pseudo == NULL || q->resolve_q_action == NULL ||
        GKI_get_buf_size(q->resolve_q_random_pseudo) < (UINT16)(BD_ADDR_LEN * slots) ||
        GKI_get_buf_size(q->resolve_q_action) < slots) {
      if (q->resolve_q_random_pseudo)
        GKI_freebuf(q->resolve_q_random_pseudo);
      if (q->resolve_q_action)
        GKI_freebuf(q->resolve_q_action);
      q->resolve_q_random_pseudo = (BD_ADDR *)GKI_getbuf((UINT16)(BD_ADDR_LEN * slots));
      q->resolve_q_action = (UINT8 *)GKI_getbuf(slots);
    }
    // Positions kept from a ring of another size could lie outside the new one. Operations still
    // waiting are forgotten here.
    q->q_next = q->q_pending = 0;
    if (p_cb->irk_list_mask == NULL ||
        GKI_get_buf_size(p_cb->irk_list_mask) < (UINT16)((max_irk_list_sz + 7) / 8)) {
      if (p_cb->irk_list_mask)
        GKI_freebuf(p_cb->irk_list_mask);
      p_cb->irk_list_mask = (UINT8 *)GKI_getbuf((UINT16)((max_irk_list_sz + 7) / 8));
    }
    if (p_cb->irk_list_mask)
      memset(p_cb->irk_list_mask, 0, (max_irk_list_sz + 7) / 8);
    BTM_TRACE_DEBUG("btm_ble_resolving_list_init max_irk_list_sz = %d", max_irk_list_sz);
  }
  // Must come before the clear, which sends nothing while the size is 0. A size of 0 therefore
  // marks the list as absent, and the load, remove and enable functions check for it.
  p_cb->resolving_list_max_size = max_irk_list_sz;
  btm_ble_clear_resolving_list();
}
