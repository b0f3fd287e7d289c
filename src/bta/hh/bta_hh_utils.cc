/* HID host service: block lookups and bookkeeping, the device-type check and the boot report
 * parsers. */
#include <string.h>

#include "bta/hh/bta_hh_int.h"
#include "gki/gki.h"

/* Modifier bits of a boot keyboard report, per key: control, shift, alt, GUI. */
static const UINT8 bta_hh_mod_key_mask[BTA_HH_MOD_MAX_KEY] = {0x11, 0x22, 0x44, 0x88};
// HID usage codes of the two lock keys. bta_hh_parse_keybd_rpt flips a kept lock state for them
// instead of passing them on as characters.
#define BTA_HH_KB_CAPS_LOCK 0x39
#define BTA_HH_KB_NUM_LOCK 0x53

// Returns the block that already holds this address, else the first block not in use, into which
// it writes the address. in_use is left alone here and set later by bta_hh_add_device_to_list.
// Until then a second call with the same address finds the same block through the address match.
UINT8 bta_hh_find_cb(BD_ADDR bda) {
  static const BD_ADDR null_addr = {0, 0, 0, 0, 0, 0};
  // An all-zero address goes straight to the search for a free block, because blocks cleared by
  // bta_hh_clean_up_kdev hold that address too and would match.
  if (bdcmp(bda, null_addr) != 0) {
    for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++)
      if (bdcmp(bta_hh_cb.kdev[i].addr, bda) == 0)
        return i;
  }
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++) {
    if (!bta_hh_cb.kdev[i].in_use) {
      bdcpy(bta_hh_cb.kdev[i].addr, bda);
      return i;
    }
  }
  APPL_TRACE_DEBUG("bta_hh_find_cb:: index = %d while max = %d", BTA_HH_IDX_INVALID,
                   BTA_HH_MAX_DEVICE);
  return BTA_HH_IDX_INVALID;
}

// Low handles index cb_index directly and LE handles index le_cb_index. A handle outside both
// ranges gives BTA_HH_IDX_INVALID, so callers must check the result before indexing kdev with it.
UINT8 bta_hh_dev_handle_to_cb_idx(UINT8 dev_handle) {
  if (dev_handle < BTA_HH_LE_HANDLE_BASE)
    return dev_handle < BTA_HH_MAX_KNOWN ? bta_hh_cb.cb_index[dev_handle] : BTA_HH_IDX_INVALID;
  /* LE handles are exact multiples of 16, one per block. */
  if ((dev_handle & 0x0F) != 0)
    return BTA_HH_IDX_INVALID;
  // The high nibble counts from 1 and the table from 0: handle 0x20 gives 2 - 1 = 1.
  UINT8 pos = (UINT8)((dev_handle >> 4) - 1);
  return pos < BTA_HH_MAX_LE_DEVICE ? bta_hh_cb.le_cb_index[pos] : BTA_HH_IDX_INVALID;
}

// Returns a block to the free state. The handle's table entry is reset first, so that
// bta_hh_dev_handle_to_cb_idx no longer leads to this block once another device may take it.
void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB *p_cb) {
  UINT8 index = p_cb->index;
  UINT8 hdl = p_cb->hid_handle;
  if (hdl < BTA_HH_MAX_KNOWN) {
    bta_hh_cb.cb_index[hdl] = BTA_HH_IDX_INVALID;
  } else if (hdl != BTA_HH_INVALID_HANDLE && hdl >= BTA_HH_LE_HANDLE_BASE && (hdl & 0x0F) == 0) {
    UINT8 pos = (UINT8)((hdl >> 4) - 1);
    if (pos < BTA_HH_MAX_LE_DEVICE)
      bta_hh_cb.le_cb_index[pos] = BTA_HH_IDX_INVALID;
  }
  // This and the freeing of the descriptor must come before the memset, which wipes the fields
  // they work from. The descriptor's only pointer in the block would be lost and its buffer
  // leaked.
  bta_hh_le_release(p_cb);
  if (p_cb->dscp_info.descriptor.dsc_list != NULL)
    GKI_freebuf(p_cb->dscp_info.descriptor.dsc_list);
  if (bta_hh_cb.p_cur == p_cb)
    bta_hh_cb.p_cur = NULL;
  memset(p_cb, 0, sizeof(*p_cb));
  // The index is the block's own position and outlives any device, so it is put back after the
  // clearing. The handle needs an explicit invalid value because 0 lies in the range of ordinary
  // handles.
  p_cb->index = index;
  p_cb->hid_handle = BTA_HH_INVALID_HANDLE;
  p_cb->state = BTA_HH_IDLE_ST;
}

// Fills in a block and marks it in use, which keeps bta_hh_find_cb from giving it to another
// address. The handle tables are not written here, so a lookup by handle depends on their being
// set separately.
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB *p_cb, UINT8 handle, UINT16 attr_mask,
                               tHID_DEV_DSCP_INFO *p_dscp_info, UINT8 sub_class,
                               UINT16 ssr_max_latency, UINT16 ssr_min_tout, UINT16 sup_tout,
                               UINT8 app_id) {
  p_cb->hid_handle = handle;
  p_cb->in_use = TRUE;
  p_cb->attr_mask = attr_mask;
  p_cb->sub_class = sub_class;
  p_cb->app_id = app_id;
  p_cb->dscp_info.ssr_max_latency = ssr_max_latency;
  p_cb->dscp_info.ssr_min_tout = ssr_min_tout;
  // The caller's timeout counts only if the attribute bit says it is available and it is not 0;
  // otherwise 3200 is stored.
  p_cb->dscp_info.sup_tout = (attr_mask & HID_SUP_TOUT_AVLBL) && sup_tout != 0 ? sup_tout : 3200;
  // The block keeps its own copy of the descriptor, so the caller's buffer stays the caller's. A
  // NULL p_dscp_info leaves the stored descriptor as it was, while an empty one removes it.
  if (p_dscp_info != NULL) {
    if (p_cb->dscp_info.descriptor.dsc_list != NULL)
      GKI_freebuf(p_cb->dscp_info.descriptor.dsc_list);
    // Pointer and length are cleared together before the copy. If GKI_getbuf then fails, the block
    // holds a consistent empty descriptor and no freed pointer.
    p_cb->dscp_info.descriptor.dsc_list = NULL;
    p_cb->dscp_info.descriptor.dl_len = 0;
    if (p_dscp_info->dl_len != 0 && p_dscp_info->dsc_list != NULL) {
      p_cb->dscp_info.descriptor.dsc_list = (UINT8 *)GKI_getbuf(p_dscp_info->dl_len);
      if (p_cb->dscp_info.descriptor.dsc_list != NULL) {
        memcpy(p_cb->dscp_info.descriptor.dsc_list, p_dscp_info->dsc_list, p_dscp_info->dl_len);
        p_cb->dscp_info.descriptor.dl_len = p_dscp_info->dl_len;
      }
    }
  }
}

void bta_hh_update_di_info(tBTA_HH_DEV_CB *p_cb, UINT16 vendor_id, UINT16 product_id,
                           UINT16 version, UINT8 flag) {
  p_cb->dscp_info.vendor_id = vendor_id;
  p_cb->dscp_info.product_id = product_id;
  p_cb->dscp_info.version = version;
  p_cb->dscp_info.flag = flag;
}

// Besides answering, this stores the app_id of the first matching list entry in the block, so the
// order of the configured list matters. Without a match app_id stays unchanged.
BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB *p_cb, UINT8 sub_class) {
  for (UINT8 i = 0; i < p_bta_hh_cfg->max_devt_spt; i++) {
    // The two low bits are not part of the device type: a sub_class of 0x40 is compared as 0x10.
    if ((sub_class >> 2) == p_bta_hh_cfg->p_devt_list[i].tod) {
      p_cb->app_id = p_bta_hh_cfg->p_devt_list[i].app_id;
      APPL_TRACE_EVENT("bta_hh_tod_spt sub_class:0x%x supported", sub_class);
      return TRUE;
    }
  }
  APPL_TRACE_EVENT("bta_hh_tod_spt sub_class:0x%x NOT supported", sub_class);
  return FALSE;
}

void bta_hh_trace_dev_db(void) {
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++) {
    tBTA_HH_DEV_CB *p = &bta_hh_cb.kdev[i];
    APPL_TRACE_DEBUG("kdev[%d] in_use[%d] handle[%d] attr_mask[0x%04x] state[%d] sub_class[0x%02x]"
                     " index[%d]",
                     i, p->in_use, p->hid_handle, p->attr_mask, p->state, p->sub_class, p->index);
  }
}

// Reports only newly pressed keys, by comparing with the report kept in kb_cb. If one report holds
// 0x04 and the next 0x04 and 0x05, the second yields just 0x05. All keyboards share this one
// kb_cb.
void bta_hh_parse_keybd_rpt(tBTA_HH_BOOT_RPT *p_kb_data, UINT8 *p_report, UINT16 report_len) {
  tBTA_HH_KB_CB *p_kb = &bta_hh_cb.kb_cb;
  tBTA_HH_KEYBD_RPT *p_data = &p_kb_data->data_rpt.keybd_rpt;
  memset(p_data, 0, sizeof(*p_data));
  // A report without at least one byte after the modifiers gives cleared data and leaves the kept
  // key state untouched. It also keeps the subtraction for nkeys from wrapping.
  if (report_len < 2)
    return;
  UINT8 this_report[BTA_HH_MAX_RPT_CHARS];
  memset(this_report, 0, sizeof(this_report));
  UINT8 this_char = p_report[0];
  for (UINT8 i = 0; i < BTA_HH_MOD_MAX_KEY; i++) {
    // Each mask joins the left and right key: 0x02 and 0x20 both match 0x22 and set entry 1,
    // shift.
    BOOLEAN on = (this_char & bta_hh_mod_key_mask[i]) != 0;
    p_kb->mod_key[i] = on;
    p_data->mod_key[i] = on;
  }
  UINT16 nkeys = (UINT16)(report_len - 1);
  if (nkeys > BTA_HH_MAX_RPT_CHARS)
    nkeys = BTA_HH_MAX_RPT_CHARS;
  memcpy(this_report, p_report + 1, nkeys);
  UINT8 keys[BTA_HH_MAX_RPT_CHARS];
  // Held keys are struck out of this second copy only. this_report must stay whole, because it
  // becomes last_report; a held key missing there would count as new in the following report.
  memcpy(keys, this_report, sizeof(keys));
  /* Keys still held since the last report are no new characters. */
  for (UINT8 i = 0; i < nkeys; i++)
    for (UINT8 j = 0; j < BTA_HH_MAX_RPT_CHARS; j++)
      if (keys[i] != 0 && keys[i] == p_kb->last_report[j]) {
        keys[i] = 0;
        break;
      }
  UINT8 n = 0;
  for (UINT8 i = 0; i < nkeys; i++) {
    UINT8 k = keys[i];
    if (k == 0)
      continue;
    // Only new presses get here, so holding a lock key down flips its state once, not with every
    // report.
    if (k == BTA_HH_KB_CAPS_LOCK)
      p_kb->caps_lock = !p_kb->caps_lock;
    else if (k == BTA_HH_KB_NUM_LOCK)
      p_kb->num_lock = !p_kb->num_lock;
    else if (n < sizeof(p_data->this_char))
      p_data->this_char[n++] = k;
    p_data->caps_lock = p_kb->caps_lock;
    p_data->num_lock = p_kb->num_lock;
  }
  // Saved after the comparison, with zeros behind the received keys. A released key thus drops out
  // and counts as new when pressed again.
  memcpy(p_kb->last_report, this_report, sizeof(p_kb->last_report));
}

// Reads three bytes: buttons, x and y. A shorter report gives no buttons and no movement, and
// bytes after the third are ignored.
void bta_hh_parse_mice_rpt(tBTA_HH_BOOT_RPT *p_kb_data, UINT8 *p_report, UINT16 report_len) {
  tBTA_HH_MICE_RPT *p_data = &p_kb_data->data_rpt.mice_rpt;
  memset(p_data, 0, sizeof(*p_data));
  if (report_len < 3)
    return;
  p_data->mouse_button = p_report[0] & 0x07;
  // Movement is signed, so the byte 0xFF means -1 and not 255.
  p_data->delta_x = (INT8)p_report[1];
  p_data->delta_y = (INT8)p_report[2];
}
