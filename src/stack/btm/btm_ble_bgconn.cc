/* LE background connection: the list of devices the host wants to reach, mirrored into the
 * controller's white list through queued changes; the auto connection (the controller
 * initiates to any listed device), the selective connection scan, and the single initiator
 * shared with L2CAP's direct connections. */
#include <string.h>

#include "gki/gki.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/qlmr/qlmr_int.h"

// Holds two tables that move in step: bg_dev_list records, per device, the purposes it is wanted
// for as attribute bits, and wl_op_q keeps the resulting changes until the controller can take
// them. A list change pauses whatever is using the white list and is queued, then
// btm_execute_wl_dev_operation sends it just before an auto connection, selective scan or filtered
// advertising starts. conn_state guards the one initiator: an auto connection starts only from
// idle and passes through a cancel state when stopped. The completion handlers at the end track
// how many controller entries are free.
#define BTM_BLE_IS_RPA(x) (((x)[0] & 0xC0) == 0x40)

/* Defaults of the background connection when no scan parameters were set. */
#define BTM_BLE_CONN_EST_SCAN_INT 2048
// Scan times count in units of 0.625 ms, so 18 out of 2048 means listening for 11.25 ms in every
// 1.28 s.
#define BTM_BLE_CONN_EST_SCAN_WIN 18
// Half duty: 48 of 96 units is 30 ms of listening in every 60 ms.
#define BTM_BLE_SEL_SCAN_INT 96
#define BTM_BLE_SEL_SCAN_WIN 48
// Connection intervals count in units of 1.25 ms, so 24 to 40 asks for 30 to 50 ms.
#define BTM_BLE_CONN_INT_MIN_DEF 24
#define BTM_BLE_CONN_INT_MAX_DEF 40
// The supervision timeout counts in units of 10 ms: 2000 is 20 s.
#define BTM_BLE_CONN_TIMEOUT_DEF 2000

/* ---- Connection state ---- */

UINT8 btm_ble_get_conn_st(void) {
  return btm_cb.ble_ctr_cb.conn_state;
}

// Keeps the initiating bit of the LE state mask in step with the connection state: set for a
// background or direct attempt, cleared for every other state. Writing conn_state directly would
// leave that bit stale.
void btm_ble_set_conn_st(UINT8 new_st) {
  btm_cb.ble_ctr_cb.conn_state = new_st;
  if (new_st == BTM_BLE_BG_CONN || new_st == BTM_BLE_DIR_CONN)
    btm_ble_set_topology_mask(BTM_BLE_STATE_INIT_BIT);
  else
    btm_ble_clear_topology_mask(BTM_BLE_STATE_INIT_BIT);
}

/* ---- Background device list ---- */

static tBTM_LE_BG_CONN_DEV *btm_ble_find_bg_dev(BD_ADDR bd_addr) {
  // The result points into bg_dev_list itself, so it no longer names the same device once a
  // removal has shifted later entries down.
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  for (int i = 0; i < BTM_BLE_MAX_BG_CONN_DEV_NUM; i++) {
    tBTM_LE_BG_CONN_DEV *p = &p_cb->bg_dev_list[i];
    if (p->in_use && memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN) == 0)
      return p;
  }
  return NULL;
}

// p_attr_tag works both ways: the caller passes the purposes to add or drop, and on TRUE reads
// back every purpose the device still has. A removal of an unknown device returns FALSE and leaves
// the tag alone.
BOOLEAN btm_update_bg_conn_list(BOOLEAN to_add, BD_ADDR bd_addr, UINT8 *p_attr_tag) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  BTM_TRACE_API("btm_update_bg_conn_list");
  tBTM_LE_BG_CONN_DEV *p_dev = btm_ble_find_bg_dev(bd_addr);
  if (to_add) {
    if (p_cb->bg_dev_num >= BTM_BLE_MAX_BG_CONN_DEV_NUM || p_cb->num_empty_filter == 0) {
      BTM_TRACE_DEBUG("num_empty_filter = %d", p_cb->num_empty_filter);
      return FALSE;
    }
    if (p_dev == NULL) {
      BTM_TRACE_DEBUG("add new WL entry in bg_dev_list");
      // The list is packed from index 0, so bg_dev_num is also the index of the first free slot.
      p_dev = &p_cb->bg_dev_list[p_cb->bg_dev_num];
      memset(p_dev, 0, sizeof(*p_dev));
      bdcpy(p_dev->bd_addr, bd_addr);
      p_dev->in_use = TRUE;
      p_cb->bg_dev_num++;
    }
    p_dev->attr |= *p_attr_tag;
    *p_attr_tag = p_dev->attr;
    return TRUE;
  }
  if (p_dev == NULL)
    return FALSE;
  p_dev->attr &= (UINT8) ~*p_attr_tag;
  *p_attr_tag = p_dev->attr;
  // The entry goes only when its last purpose is dropped; until then another user of the list
  // still needs it.
  if (p_dev->attr == 0) {
    /* Keep the list packed from index 0. */
    int i = (int)(p_dev - p_cb->bg_dev_list);
    // Removing index 1 of three entries copies 2 into 1 and stops with i = 2, the slot that is
    // then cleared. The bound check ends the shift at the last slot when the table is full.
    for (; i + 1 < BTM_BLE_MAX_BG_CONN_DEV_NUM && p_cb->bg_dev_list[i + 1].in_use; i++)
      p_cb->bg_dev_list[i] = p_cb->bg_dev_list[i + 1];
    memset(&p_cb->bg_dev_list[i], 0, sizeof(p_cb->bg_dev_list[i]));
    p_cb->bg_dev_num--;
  }
  return TRUE;
}

/* At least one device wants a connection and has no LE link yet. */
static BOOLEAN btm_ble_bg_dev_unconnected(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  for (int i = 0; i < BTM_BLE_MAX_BG_CONN_DEV_NUM; i++) {
    tBTM_LE_BG_CONN_DEV *p = &p_cb->bg_dev_list[i];
    // Only the connect purpose counts, so a device listed just for the advertising filter does not
    // start an initiator.
    if (p->in_use && (p->attr & BTM_BLE_WL_ATTR_CONN) &&
        !BTM_IsAclConnectionUp(p->bd_addr, BT_TRANSPORT_LE))
      return TRUE;
  }
  return FALSE;
}

/* ---- Queued white-list changes ---- */

BOOLEAN btm_update_dev_to_white_list(BOOLEAN to_add, BD_ADDR bd_addr, UINT8 attr) {
  // Queues a change instead of sending it; the restarts at the end flush the queue. After an auto
  // connection was cancelled here, its restart is refused until conn_state is idle again, so the
  // change may stay queued after this call returns.
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if ((to_add && p_cb->num_empty_filter == 0) ||
      (!to_add && p_cb->num_empty_filter == p_cb->max_filter_entries)) {
    BTM_TRACE_ERROR("WL full or empty, unable to update to WL. num_entry available: %d",
                    p_cb->num_empty_filter);
    return FALSE;
  }
  /* Pause the users of the white list while it changes. */
  BOOLEAN adv_used_wl = (p_cb->wl_state & BTM_BLE_WL_ADV) != 0;
  // A controller rejects white-list commands while an initiator, scan or advertiser is filtering
  // with the list, so each of them is stopped first.
  if (p_cb->wl_state & BTM_BLE_WL_INIT)
    btm_ble_start_auto_conn(FALSE);
  if (p_cb->wl_state & BTM_BLE_WL_SCAN)
    btm_ble_start_select_conn(FALSE, NULL);
  // adv_used_wl had to be read earlier, because btm_ble_stop_adv clears BTM_BLE_WL_ADV.
  if (adv_used_wl)
    btm_ble_stop_adv();

  tBTM_BLE_WL_OP *p_op = NULL;
  // An unsent change for the same address is overwritten in place, so there is at most one per
  // device and the latest request wins.
  for (int i = 0; i < BTM_BLE_MAX_BG_CONN_DEV_NUM && p_op == NULL; i++) {
    if (p_cb->wl_op_q[i].in_use && memcmp(p_cb->wl_op_q[i].bd_addr, bd_addr, BD_ADDR_LEN) == 0)
      p_op = &p_cb->wl_op_q[i];
  }
  for (int i = 0; i < BTM_BLE_MAX_BG_CONN_DEV_NUM && p_op == NULL; i++) {
    if (!p_cb->wl_op_q[i].in_use) {
      p_op = &p_cb->wl_op_q[i];
      p_op->in_use = TRUE;
      bdcpy(p_op->bd_addr, bd_addr);
    }
  }
  BOOLEAN queued = p_op != NULL;
  if (p_op) {
    p_op->to_add = to_add;
    p_op->attr = attr;
  } else {
    BTM_TRACE_ERROR("max pending WL operation reached, discard");
  }

  if (p_cb->bg_conn_type == BTM_BLE_CONN_AUTO)
    btm_ble_start_auto_conn(TRUE);
  else if (p_cb->bg_conn_type == BTM_BLE_CONN_SELECTIVE)
    btm_ble_start_select_conn(TRUE, p_cb->p_select_cback);
  if (adv_used_wl)
    btm_ble_start_adv();
  /* A change that found no room in the queue is lost: the caller is told so. */
  return queued;
}

/* Writes the attribute of a device that keeps its entry, or removes the entry when no purpose
 * is left. */
static BOOLEAN btm_ble_wl_write(UINT8 addr_type, BD_ADDR bda, UINT8 attr) {
  // FALSE says the device already has its entry; the add path passes TRUE only for a device that
  // is not listed yet.
  if (attr)
    return btm_ble_qlmr_write_device_wl_attribute(addr_type, bda, attr, FALSE);
  return btsnd_hcic_ble_remove_from_white_list(addr_type, bda);
}

// Sends the queued changes in slot order. A failing command ends the pass, and the changes behind
// it wait for the next start. Callers run this before enabling the user of the list, while the
// controller still accepts changes.
BOOLEAN btm_execute_wl_dev_operation(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  BOOLEAN rt = TRUE;
  for (int i = 0; i < BTM_BLE_MAX_BG_CONN_DEV_NUM && rt; i++) {
    tBTM_BLE_WL_OP *p_op = &p_cb->wl_op_q[i];
    if (!p_op->in_use)
      break;
    tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(p_op->bd_addr);
    if (p_dev_rec && (p_dev_rec->device_type & BT_DEVICE_TYPE_BLE)) {
      BD_ADDR addr;
      bdcpy(addr, p_op->bd_addr);
      UINT8 addr_type = p_dev_rec->ble.ble_addr_type;
      if (p_op->to_add) {
        // A resolvable private address has 01 in its top two bits: 0x5A & 0xC0 is 0x40 and
        // matches, 0xC3 gives 0xC0 and does not. Such an address changes over time, so the entry
        // is made with the stored static address instead.
        if (addr_type == BLE_ADDR_RANDOM && BTM_BLE_IS_RPA(addr)) {
          static const BD_ADDR zero = {0};
          if (memcmp(p_dev_rec->ble.static_addr, zero, BD_ADDR_LEN) == 0) {
            memset(p_op, 0, sizeof(*p_op));
            return FALSE;
          }
          bdcpy(addr, p_dev_rec->ble.static_addr);
          addr_type = p_dev_rec->ble.static_addr_type;
        }
        /* Only a device not yet in the controller's list takes an entry of it. */
        rt = btm_ble_qlmr_write_device_wl_attribute(
            addr_type, addr, p_op->attr, !(p_dev_rec->ble.in_controller_list & BTM_WHITE_LIST_BIT));
        p_dev_rec->ble.in_controller_list |= BTM_WHITE_LIST_BIT;
      } else {
        /* A device with a purpose left keeps its entry (its attribute is rewritten). */
        UINT8 keep = p_op->attr ? BTM_WHITE_LIST_BIT : 0;
        // The add branch never lists a resolvable private address, so there is no entry under it
        // to remove; the stored static address is handled below.
        if (addr_type == BLE_ADDR_PUBLIC || !BTM_BLE_IS_RPA(addr)) {
          rt = btm_ble_wl_write(addr_type, addr, p_op->attr);
          // With keep equal to the bit, the mask is all ones and the bit survives; with keep 0,
          // only that bit is cleared.
          p_dev_rec->ble.in_controller_list &= (UINT8)~BTM_WHITE_LIST_BIT | keep;
        }
        static const BD_ADDR zero = {0};
        // The static address has an entry of its own when it is known and differs from the one
        // just handled; the second comparison avoids writing the same entry twice.
        if (rt && memcmp(p_dev_rec->ble.static_addr, zero, BD_ADDR_LEN) != 0 &&
            memcmp(p_dev_rec->ble.static_addr, addr, BD_ADDR_LEN) != 0) {
          rt = btm_ble_wl_write(p_dev_rec->ble.static_addr_type, p_dev_rec->ble.static_addr,
                                p_op->attr);
          p_dev_rec->ble.in_controller_list &= (UINT8)~BTM_WHITE_LIST_BIT | keep;
        }
      }
    } else {
      UINT8 dev_type, addr_type;
      BTM_ReadDevInfo(p_op->bd_addr, &dev_type, &addr_type);
      rt = btm_ble_wl_write(addr_type, p_op->bd_addr, p_op->attr);
    }
    memset(p_op, 0, sizeof(*p_op));
  }
  /* Sent changes leave gaps at the front: the ones left move down so the queue stays packed. */
  int n = 0;
  for (int i = 0; i < BTM_BLE_MAX_BG_CONN_DEV_NUM; i++) {
    if (p_cb->wl_op_q[i].in_use) {
      // If slots 0 and 1 are done and 2 and 3 still wait, 2 moves to 0 and 3 to 1, so the order of
      // the changes is kept.
      if (i != n) {
        p_cb->wl_op_q[n] = p_cb->wl_op_q[i];
        memset(&p_cb->wl_op_q[i], 0, sizeof(p_cb->wl_op_q[i]));
      }
      n++;
    }
  }
  return rt;
}

/* ---- Public list changes ---- */

BOOLEAN BTM_BleUpdateBgConnDev(BOOLEAN add_remove, BD_ADDR remote_bda) {
  UINT8 attr = BTM_BLE_WL_ATTR_SCAN | BTM_BLE_WL_ATTR_CONN;
  BTM_TRACE_API(" BTM_BleUpdateBgConnDev");
  if (!btm_ble_host_supported())
    return FALSE;
  // attr now holds what is left. Dropping scan and connect for a device that advertising also uses
  // leaves BTM_BLE_WL_ATTR_ADV, and the queued removal then rewrites the entry instead of deleting
  // it.
  if (!btm_update_bg_conn_list(add_remove, remote_bda, &attr))
    return FALSE;
  return btm_update_dev_to_white_list(add_remove, remote_bda, attr);
}

BOOLEAN BTM_BleUpdateAdvWhitelist(BOOLEAN add_remove, BD_ADDR remote_bda) {
  UINT8 attr = BTM_BLE_WL_ATTR_ADV;
  if (!btm_update_bg_conn_list(add_remove, remote_bda, &attr))
    return FALSE;
  return btm_update_dev_to_white_list(add_remove, remote_bda, attr);
}

/* ---- Auto connection ---- */

static BOOLEAN btm_ble_cancel_auto_conn(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  // A direct connection uses the same initiator, so anything but a background attempt is left
  // running.
  if (p_cb->conn_state != BTM_BLE_BG_CONN) {
    BTM_TRACE_DEBUG("conn_st = %d, not in auto conn state, can not stop.", p_cb->conn_state);
    return FALSE;
  }
  btsnd_hcic_ble_create_conn_cancel();
  // The controller ends a cancelled attempt with a connection complete event, so the state is not
  // idle yet and btm_ble_start_auto_conn keeps refusing until it is.
  btm_ble_set_conn_st(BTM_BLE_CONN_CANCEL);
  p_cb->wl_state &= (UINT8)~BTM_BLE_WL_INIT;
  return TRUE;
}

BOOLEAN btm_ble_start_auto_conn(BOOLEAN start) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (!start)
    return btm_ble_cancel_auto_conn();
  if (p_cb->conn_state != BTM_BLE_CONN_IDLE || !btm_ble_bg_dev_unconnected())
    return FALSE;
  if (!btm_ble_topology_check(BTM_BLE_STATE_INIT_BIT))
    return FALSE;
  p_cb->wl_state |= BTM_BLE_WL_INIT;
  // The queue must be flushed before the create command, since the list is locked once the
  // controller is initiating with it.
  btm_execute_wl_dev_operation();
  if (btm_cb.peer_disconnected.just_disconnected)
    btm_cb.peer_disconnected.just_disconnected = FALSE;
  else
    btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_INITIATE);
  BTM_TRACE_DEBUG("%s privacy_mode:%d", "btm_ble_start_auto_conn", p_cb->privacy_mode);
  BD_ADDR no_peer = {0};
  UINT16 scan_int =
      p_cb->scan_int == BTM_BLE_SCAN_PARAM_UNDEF ? BTM_BLE_CONN_EST_SCAN_INT : p_cb->scan_int;
  UINT16 scan_win =
      p_cb->scan_win == BTM_BLE_SCAN_PARAM_UNDEF ? BTM_BLE_CONN_EST_SCAN_WIN : p_cb->scan_win;
  // The 1 selects the white list as the initiator filter, which makes the controller ignore the
  // peer address; that is why an all-zero one is passed.
  if (!btsnd_hcic_ble_create_ll_conn(scan_int, scan_win, 1, BLE_ADDR_PUBLIC, no_peer,
                                     p_cb->addr_mgnt_cb.own_addr_type, BTM_BLE_CONN_INT_MIN_DEF,
                                     BTM_BLE_CONN_INT_MAX_DEF, 0, BTM_BLE_CONN_TIMEOUT_DEF, 0, 0)) {
    p_cb->wl_state &= (UINT8)~BTM_BLE_WL_INIT;
    return FALSE;
  }
  btm_ble_set_conn_st(BTM_BLE_BG_CONN);
  return TRUE;
}

/* ---- Selective connection scan ---- */

static void btm_ble_stop_select_conn(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  p_cb->scan_activity &= (UINT8)~BTM_BLE_SELECT_SCAN;
  p_cb->p_select_cback = NULL;
  p_cb->wl_state &= (UINT8)~BTM_BLE_WL_SCAN;
  // The scanner is shared: it is switched off only when neither an inquiry nor an observation
  // still needs it.
  if (!(p_cb->scan_activity & (BTM_BLE_INQUIRY_MASK | BTM_BLE_OBSERVE)))
    btm_ble_vs_stop_scan(BTM_BLE_GENERAL_INQUIRY, NULL);
}

BOOLEAN btm_ble_start_select_conn(BOOLEAN start, tBTM_BLE_SEL_CBACK *p_select_cback) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  tBTM_BLE_INQ_CB *p_inq = &p_cb->inq_var;
  BTM_TRACE_API("btm_ble_start_select_conn");
  if (!start) {
    btm_ble_stop_select_conn();
    return TRUE;
  }
  if (p_cb->scan_activity & BTM_BLE_SELECT_SCAN)
    return TRUE;
  if (p_select_cback)
    p_cb->p_select_cback = p_select_cback;
  // Having no device to reach, or a scan already running, is not an error: TRUE is returned
  // without starting, and a callback given by the caller stays stored.
  if (p_cb->bg_dev_num == 0 || !btm_ble_bg_dev_unconnected() ||
      (p_cb->scan_activity & BTM_BLE_SCAN_ACTIVE_MASK))
    return TRUE;
  if (!btm_ble_topology_check(BTM_BLE_STATE_PASSIVE_SCAN_BIT)) {
    BTM_TRACE_ERROR("peripheral device cannot initiate passive scan for a selective connection");
    return FALSE;
  }
  btm_execute_wl_dev_operation();
  p_cb->scan_activity |= BTM_BLE_SELECT_SCAN;
  p_cb->wl_state |= BTM_BLE_WL_SCAN;
  btm_update_scanner_filter_policy(1);
  p_inq->scan_type = BTM_BLE_SCAN_MODE_PASS;
  btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_SCAN);
  btsnd_hcic_ble_set_scan_params(
      BTM_BLE_SCAN_MODE_PASS,
      p_cb->scan_int == BTM_BLE_SCAN_PARAM_UNDEF ? BTM_BLE_SEL_SCAN_INT : p_cb->scan_int,
      p_cb->scan_win == BTM_BLE_SCAN_PARAM_UNDEF ? BTM_BLE_SEL_SCAN_WIN : p_cb->scan_win,
      p_cb->addr_mgnt_cb.own_addr_type, 1);
  p_inq->scan_duplicate_filter = 1;
  btm_ble_vs_start_scan(BTM_BLE_GENERAL_INQUIRY);
  return TRUE;
}

/* ---- Connection type, pausing and resuming ---- */

BOOLEAN BTM_BleSetBgConnType(tBTM_BLE_CONN_TYPE bg_conn_type, tBTM_BLE_SEL_CBACK *p_select_cback) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  BTM_TRACE_API("BTM_BleSetBgConnType ");
  if (!btm_ble_host_supported())
    return FALSE;
  if (p_cb->bg_conn_type == bg_conn_type)
    return TRUE;
  switch (bg_conn_type) {
    case BTM_BLE_CONN_AUTO:
      btm_ble_start_auto_conn(TRUE);
      break;
    case BTM_BLE_CONN_SELECTIVE:
      if (p_cb->bg_conn_type == BTM_BLE_CONN_AUTO)
        btm_ble_start_auto_conn(FALSE);
      btm_ble_start_select_conn(TRUE, p_select_cback);
      break;
    case BTM_BLE_CONN_NONE:
      if (p_cb->bg_conn_type == BTM_BLE_CONN_AUTO)
        btm_ble_start_auto_conn(FALSE);
      else if (p_cb->bg_conn_type == BTM_BLE_CONN_SELECTIVE)
        btm_ble_start_select_conn(FALSE, NULL);
      break;
    default:
      BTM_TRACE_ERROR("invalid bg connection type : %d ", bg_conn_type);
      return FALSE;
  }
  // The type is stored even if the start was refused, for example with no device listed yet; later
  // list changes and btm_ble_resume_bg_conn try again from it.
  p_cb->bg_conn_type = bg_conn_type;
  return TRUE;
}

// Leaves bg_conn_type as it is, so that btm_ble_resume_bg_conn knows which kind to restart.
BOOLEAN btm_ble_suspend_bg_conn(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  BTM_TRACE_API("btm_ble_suspend_bg_conn");
  if (p_cb->bg_conn_type == BTM_BLE_CONN_AUTO)
    return btm_ble_start_auto_conn(FALSE);
  if (p_cb->bg_conn_type == BTM_BLE_CONN_SELECTIVE) {
    btm_ble_stop_select_conn();
    return TRUE;
  }
  return FALSE;
}

BOOLEAN btm_ble_resume_bg_conn(void) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (p_cb->bg_conn_type == BTM_BLE_CONN_AUTO)
    return btm_ble_start_auto_conn(TRUE);
  if (p_cb->bg_conn_type == BTM_BLE_CONN_SELECTIVE)
    return btm_ble_start_select_conn(TRUE, p_cb->p_select_cback);
  return FALSE;
}

/* ---- Direct connections of L2CAP ---- */

void btm_ble_enqueue_direct_conn_req(void *p_param) {
  // The buffer carries only the pointer; the link block itself still belongs to L2CAP. Without a
  // buffer the request is not queued.
  void **p = (void **)GKI_getbuf(sizeof(void *));
  if (p == NULL)
    return;
  *p = p_param;
  GKI_enqueue(&btm_cb.ble_ctr_cb.conn_pending_q, p);
}

/* Drops the queued requests of a link block L2CAP is releasing, so that a later dequeue
 * never hands over a block that is free or already serves another peer. */
void btm_ble_dequeue_direct_conn_req(void *p_param) {
  BUFFER_Q *p_q = &btm_cb.ble_ctr_cb.conn_pending_q;
  void **p = (void **)GKI_getfirst(p_q);
  while (p != NULL) {
    // The successor is read first because p may be freed in this pass.
    void **p_next = (void **)GKI_getnext(p);
    if (*p == p_param) {
      GKI_remove_from_queue(p_q, p);
      GKI_freebuf(p);
    }
    p = p_next;
  }
}

BOOLEAN btm_ble_direct_conn_queued(void *p_param) {
  for (void **p = (void **)GKI_getfirst(&btm_cb.ble_ctr_cb.conn_pending_q); p != NULL;
       p = (void **)GKI_getnext(p))
    if (*p == p_param)
      return TRUE;
  return FALSE;
}

// FALSE means that the queue was empty or that L2CAP could not start the connection;
// btm_ble_update_mode_operation then falls back to the background connection. Only the queue
// buffer is freed here.
BOOLEAN btm_send_pending_direct_conn(void) {
  void **p = (void **)GKI_dequeue(&btm_cb.ble_ctr_cb.conn_pending_q);
  if (p == NULL)
    return FALSE;
  BOOLEAN rt = l2cble_init_direct_conn((struct t_l2c_lcb *)*p);
  GKI_freebuf(p);
  return rt;
}

/* ---- White-list size ---- */

void btm_ble_add_2_white_list_complete(UINT8 status) {
  BTM_TRACE_API("btm_ble_add_2_white_list_complete");
  if (status == HCI_SUCCESS && btm_cb.ble_ctr_cb.num_empty_filter > 0)
    btm_cb.ble_ctr_cb.num_empty_filter--;
}

void btm_ble_remove_from_white_list_complete(UINT8 *p, UINT16 evt_len) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  BTM_TRACE_API("btm_ble_remove_from_white_list_complete");
  // The length is checked before the status byte is read, and the limit keeps the count from
  // passing the size of the controller's list.
  if (evt_len >= 1 && p[0] == HCI_SUCCESS && p_cb->num_empty_filter < p_cb->max_filter_entries)
    p_cb->num_empty_filter++;
}

void btm_ble_clear_white_list_complete(UINT8 *p, UINT16 evt_len) {
  BTM_TRACE_API("btm_ble_clear_white_list_complete");
  if (evt_len >= 1 && p[0] == HCI_SUCCESS)
    btm_cb.ble_ctr_cb.num_empty_filter = btm_cb.ble_ctr_cb.max_filter_entries;
}
