/* GATT client of the application layer: the call-ins of the attribute cache. Each posts its
 * answer to the stack task for the connection that asked. */
#include <string.h>

#include "bta/gatt/bta_gattc_ci.h"
#include "bta/gatt/bta_gattc_int.h"

static void bta_gattc_ci_post(UINT16 evt, tBTA_GATT_STATUS status, UINT16 conn_id) {
  tBTA_GATTC_CI_EVT *p_evt = (tBTA_GATTC_CI_EVT *)GKI_getbuf(sizeof(tBTA_GATTC_CI_EVT));
  if (p_evt == NULL)
    return;
  memset(p_evt, 0, sizeof(*p_evt));
  p_evt->hdr.event = evt;
  p_evt->hdr.layer_specific = conn_id;
  p_evt->status = status;
  bta_sys_sendmsg(p_evt);
}

void bta_gattc_ci_cache_open(BD_ADDR server_bda, UINT16 evt, tBTA_GATT_STATUS status,
                             UINT16 conn_id) {
  bta_gattc_ci_post(evt, status, conn_id);
}

void bta_gattc_ci_cache_load(BD_ADDR server_bda, UINT16 evt, UINT16 num_attr,
                             tBTA_GATTC_NV_ATTR *p_attr, tBTA_GATT_STATUS status, UINT16 conn_id) {
  tBTA_GATTC_CI_LOAD *p_evt = (tBTA_GATTC_CI_LOAD *)GKI_getbuf(sizeof(tBTA_GATTC_CI_LOAD));
  if (p_evt == NULL)
    return;
  memset(p_evt, 0, sizeof(*p_evt));
  p_evt->hdr.event = evt;
  p_evt->hdr.layer_specific = conn_id;
  p_evt->status = status;
  if (p_attr == NULL)
    num_attr = 0;
  p_evt->num_attr = num_attr > BTA_GATTC_NV_LOAD_MAX ? BTA_GATTC_NV_LOAD_MAX : num_attr;
  if (p_evt->num_attr)
    memcpy(p_evt->attr, p_attr, p_evt->num_attr * sizeof(tBTA_GATTC_NV_ATTR));
  bta_sys_sendmsg(p_evt);
}

void bta_gattc_ci_cache_save(BD_ADDR server_bda, UINT16 evt, tBTA_GATT_STATUS status,
                             UINT16 conn_id) {
  bta_gattc_ci_post(evt, status, conn_id);
}
