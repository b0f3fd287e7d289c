/* GATT client of the application layer: the call-ins of the attribute cache. Each posts its
 * answer to the stack task for the connection that asked; the connection's discovery waits for
 * it, so an answer that finds no buffer is kept (bta_sys_ci.h) for that connection, and dropped
 * when its connection ends. */
#include <string.h>

#include "bta/gatt/bta_gattc_ci.h"
#include "bta/gatt/bta_gattc_int.h"
#include "bta/sys/bta_sys_ci.h"

static_assert(sizeof(tBTA_GATTC_CI_LOAD) <= BTA_SYS_LOCAL_MSG_MAX, "a load answer can be kept");

static void bta_gattc_ci_post(UINT16 evt, tBTA_GATT_STATUS status, UINT16 conn_id) {
  tBTA_GATTC_CI_EVT *p_evt = (tBTA_GATTC_CI_EVT *)bta_sys_ci_getbuf(
      sizeof(tBTA_GATTC_CI_EVT), evt, conn_id, BTA_SYS_CI_KEY(BTA_ID_GATTC, conn_id));
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  bta_sys_ci_send(p_evt);
}

void bta_gattc_ci_cache_open(BD_ADDR server_bda, UINT16 evt, tBTA_GATT_STATUS status,
                             UINT16 conn_id) {
  bta_gattc_ci_post(evt, status, conn_id);
}

void bta_gattc_ci_cache_load(BD_ADDR server_bda, UINT16 evt, UINT16 num_attr,
                             tBTA_GATTC_NV_ATTR *p_attr, tBTA_GATT_STATUS status, UINT16 conn_id) {
  tBTA_GATTC_CI_LOAD *p_evt = (tBTA_GATTC_CI_LOAD *)bta_sys_ci_getbuf(
      sizeof(tBTA_GATTC_CI_LOAD), evt, conn_id, BTA_SYS_CI_KEY(BTA_ID_GATTC, conn_id));
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  if (p_attr == NULL)
    num_attr = 0;
  p_evt->num_attr = num_attr > BTA_GATTC_NV_LOAD_MAX ? BTA_GATTC_NV_LOAD_MAX : num_attr;
  if (p_evt->num_attr)
    memcpy(p_evt->attr, p_attr, p_evt->num_attr * sizeof(tBTA_GATTC_NV_ATTR));
  bta_sys_ci_send(p_evt);
}

void bta_gattc_ci_cache_save(BD_ADDR server_bda, UINT16 evt, tBTA_GATT_STATUS status,
                             UINT16 conn_id) {
  bta_gattc_ci_post(evt, status, conn_id);
}
