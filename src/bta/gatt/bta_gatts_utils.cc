/* GATT server of the application layer: lookups of registrations and services. */
#include <string.h>

#include "bta/gatt/bta_gatts_int.h"
#include "stack/gatt/gatt_int.h"

// Walks the fixed arrays of the control block to find registrations, services and free service
// slots, and compares UUIDs of unequal length. Searches stop at the first match; a miss is NULL
// where a pointer is returned and BTA_GATTS_INVALID_APP where an index is.
static const UINT8 base_uuid[LEN_UUID_128] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                              0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// A 16-bit UUID replaces bytes 12 and 13 of the base, low byte first: 0x1801 gives 0x01, then
// 0x18. Other lengths are read as 128-bit, so empty UUIDs must be sorted out beforehand.
static void bta_gatts_uuid_to_128(UINT8 *p_dst, const tBT_UUID *p_src) {
  if (p_src->len == LEN_UUID_16) {
    memcpy(p_dst, base_uuid, LEN_UUID_128);
    p_dst[12] = (UINT8)p_src->uu.uuid16;
    p_dst[13] = (UINT8)(p_src->uu.uuid16 >> 8);
  } else {
    memcpy(p_dst, p_src->uu.uuid128, LEN_UUID_128);
  }
}

BOOLEAN bta_gatts_uuid_compare(tBT_UUID tar, tBT_UUID src) {
  // An empty UUID on either side is a wildcard that matches anything.
  if (tar.len == 0 || src.len == 0)
    return TRUE;
  if (tar.len == LEN_UUID_16 && src.len == LEN_UUID_16)
    return tar.uu.uuid16 == src.uu.uuid16;
  // Widening both sides lets a 16-bit UUID equal its own 128-bit form.
  UINT8 a[LEN_UUID_128], b[LEN_UUID_128];
  bta_gatts_uuid_to_128(a, &tar);
  bta_gatts_uuid_to_128(b, &src);
  return memcmp(a, b, LEN_UUID_128) == 0;
}

tBTA_GATTS_RCB *bta_gatts_find_app_rcb_by_app_if(tBTA_GATTS_IF server_if) {
  for (tBTA_GATTS_RCB &rcb : bta_gatts_cb.rcb)
    if (rcb.in_use && rcb.gatt_if == server_if)
      return &rcb;
  return NULL;
}

UINT8 bta_gatts_find_app_rcb_idx_by_app_if(tBTA_GATTS_CB *p_cb, tBTA_GATTS_IF server_if) {
  for (UINT8 i = 0; i < BTA_GATTS_MAX_APP_NUM; i++)
    if (p_cb->rcb[i].in_use && p_cb->rcb[i].gatt_if == server_if)
      return i;
  return BTA_GATTS_INVALID_APP;
}

tBTA_GATTS_SRVC_CB *bta_gatts_find_srvc_cb_by_srvc_id(tBTA_GATTS_CB *p_cb, UINT16 service_id) {
  for (tBTA_GATTS_SRVC_CB &s : p_cb->srvc_cb)
    if (s.in_use && s.service_id == service_id)
      return &s;
  return NULL;
}

/* The in-use service whose handle range in the GATT database holds attr_id. */
tBTA_GATTS_SRVC_CB *bta_gatts_find_srvc_cb_by_attr_id(tBTA_GATTS_CB *p_cb, UINT16 attr_id) {
  for (tBTA_GATTS_SRVC_CB &s : p_cb->srvc_cb) {
    if (!s.in_use || s.service_id > attr_id)
      continue;
    // The service id is the lower bound and the database gives the upper one: a service at 40
    // ending at 47 holds 47 but not 48. A service without a database entry is passed over.
    tGATT_HDL_LIST_ELEM *p_elem = gatt_find_hdl_buffer_by_handle(s.service_id);
    if (p_elem != NULL && attr_id <= p_elem->asgn_range.e_handle)
      return &s;
  }
  return NULL;
}

UINT8 bta_gatts_alloc_srvc_cb(tBTA_GATTS_CB *p_cb, UINT8 rcb_idx) {
  for (UINT8 i = 0; i < BTA_GATTS_MAX_SRVC_NUM; i++) {
    if (!p_cb->srvc_cb[i].in_use) {
      // The slot is taken at once, so a caller that then fails to create the service has to clear
      // in_use again.
      p_cb->srvc_cb[i].in_use = TRUE;
      p_cb->srvc_cb[i].rcb_idx = rcb_idx;
      return i;
    }
  }
  return BTA_GATTS_INVALID_APP;
}
