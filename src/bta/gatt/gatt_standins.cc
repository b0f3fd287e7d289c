/* Stands in for the application layer's GATT client until it lands: registrations are refused
 * and nothing connects. */
#include "bta/gatt/bta_gatt_api.h"

void BTA_GATTC_AppRegister(tBT_UUID *, tBTA_GATTC_CBACK *p_client_cb) {
  tBTA_GATTC data = {};
  data.reg_oper.status = BTA_GATT_ERROR;
  if (p_client_cb)
    p_client_cb(BTA_GATTC_REG_EVT, &data);
}
void BTA_GATTC_Open(tBTA_GATTC_IF, BD_ADDR, BOOLEAN, UINT8) {}
void BTA_GATTC_CancelOpen(tBTA_GATTC_IF, BD_ADDR, BOOLEAN) {}
void BTA_GATTC_Close(UINT16) {}
void BTA_GATTC_Refresh(BD_ADDR) {}
void BTA_GATTC_ServiceSearchRequest(UINT16, tBT_UUID *) {}
