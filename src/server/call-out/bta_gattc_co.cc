/* Call-outs of the GATT client's attribute cache: the daemon stores no cache itself. A load
 * request and each batch of a discovered cache go to the server's LE client module, which hands
 * them to its client application (the owner the stack task knows); cache open and save are
 * answered at once. */
#include <string.h>

#include "bta/gatt/bta_gattc_ci.h"
#include "bta/gatt/bta_gattc_co.h"
#include "include/bt_trace.h"
#include "server/ble/zivo_sv_ble_int.h"
#include "server/sys/zivo_task.h"

static_assert(sizeof(tBTA_GATTC_NV_ATTR) == BTA_GATTC_NV_ATTR_SIZE, "stored record size");

#define CO_SAVE_OFF_ATTR 16
#define CO_SAVE_OFF_COMPLETED 296

static UINT8 *co_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  return p + 2;
}

/* One record in its stored form, least significant byte first. */
static void co_put_nv_attr(UINT8 *p, const tBTA_GATTC_NV_ATTR *p_attr) {
  co_put16(p, p_attr->uuid.len);
  if (p_attr->uuid.len == LEN_UUID_16)
    co_put16(p + 4, p_attr->uuid.uu.uuid16);
  else
    memcpy(p + 4, p_attr->uuid.uu.uuid128, LEN_UUID_128);
  co_put16(p + 20, p_attr->s_handle);
  co_put16(p + 22, p_attr->e_handle);
  p[24] = p_attr->attr_type;
  p[25] = p_attr->id;
  p[26] = p_attr->prop;
  p[27] = p_attr->is_primary;
}

static void co_send_save(UINT16 evt, UINT16 num_attr, UINT16 attr_index, UINT16 conn_id,
                         BD_ADDR bda, const tBTA_GATTC_NV_ATTR *p_attr, UINT8 completed) {
  UINT8 msg[ZIVO_BLE_CL_CACHE_SAVE_MSG_SIZE];
  memset(msg, 0, sizeof(msg));
  UINT8 *p = co_put16(msg, evt);
  p = co_put16(p, num_attr);
  p = co_put16(p, attr_index);
  p = co_put16(p, conn_id);
  memcpy(p, bda, BD_ADDR_LEN);
  for (UINT16 i = 0; i < num_attr && i < BTA_GATTC_NV_LOAD_MAX; i++)
    co_put_nv_attr(msg + CO_SAVE_OFF_ATTR + i * BTA_GATTC_NV_ATTR_SIZE, &p_attr[i]);
  msg[CO_SAVE_OFF_COMPLETED] = completed;
  zivo_sv_ble_forward(ZIVO_SV_MODULE_BLE_CL, ZIVO_BLE_CL_CACHE_SAVE_EVT, msg, sizeof(msg));
}

void bta_gattc_co_cache_open(BD_ADDR server_bda, UINT16 evt, UINT16 conn_id, BOOLEAN to_save) {
  bta_gattc_ci_cache_open(server_bda, evt, BTA_GATT_OK, conn_id);
}

void bta_gattc_co_cache_load(BD_ADDR server_bda, UINT16 evt, UINT16 start_index, UINT16 conn_id) {
  UINT8 msg[ZIVO_BLE_CL_CACHE_LOAD_MSG_SIZE];
  memset(msg, 0, sizeof(msg));
  UINT8 *p = co_put16(msg, conn_id);
  p = co_put16(p, 0);
  memcpy(p, server_bda, BD_ADDR_LEN);
  zivo_sv_ble_forward(ZIVO_SV_MODULE_BLE_CL, ZIVO_BLE_CL_CACHE_LOAD_EVT, msg, sizeof(msg));
}

void bta_gattc_co_cache_save(BD_ADDR server_bda, UINT16 evt, UINT16 num_attr,
                             tBTA_GATTC_NV_ATTR *p_attr_list, UINT16 attr_index, UINT16 conn_id) {
  co_send_save(evt, num_attr, attr_index, conn_id, server_bda, p_attr_list, 0);
  bta_gattc_ci_cache_save(server_bda, evt, BTA_GATT_OK, conn_id);
}

void bta_gattc_co_cache_close(BD_ADDR server_bda, UINT16 conn_id) {
  co_send_save(0, 0, 0, conn_id, server_bda, NULL, 1);
}

/* The client application is not told that a cache was dropped. */
void bta_gattc_co_cache_reset(BD_ADDR server_bda) {}
