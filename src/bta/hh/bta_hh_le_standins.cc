/* Stands in for the HID-over-GATT part of the HID host until it lands: no device is an LE
 * device, the GATT client registration completes at once (so ENABLE is reported) and so does
 * its deregistration. */
#include "bta/hh/bta_hh_int.h"

void bta_hh_gatt_close(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_le_open_fail(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_gatt_open(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_w4_le_read_char_cmpl(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_le_read_char_cmpl(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_w4_le_read_descr_cmpl(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_le_read_descr_cmpl(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_w4_le_write_cmpl(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_le_write_cmpl(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_le_write_char_descr_cmpl(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_start_security(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_security_cmpl(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_le_update_scpp(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}

BOOLEAN bta_hh_is_le_device(tBTA_HH_DEV_CB *, BD_ADDR) {
  return FALSE;
}

void bta_hh_le_open_conn(tBTA_HH_DEV_CB *, BD_ADDR) {}
void bta_hh_le_write_dev_act(tBTA_HH_DEV_CB *, tBTA_HH_DATA *) {}
void bta_hh_le_api_disc_act(tBTA_HH_DEV_CB *) {}
void bta_hh_le_get_dscp_act(tBTA_HH_DEV_CB *) {}

UINT8 bta_hh_le_add_device(tBTA_HH_DEV_CB *, tBTA_HH_MAINT_DEV *) {
  return BTA_HH_INVALID_HANDLE;
}

void bta_hh_le_remove_dev(tBTA_HH_DEV_CB *) {}

void bta_hh_le_enable(void) {
  tBTA_HH d;
  d.status = BTA_HH_OK;
  if (bta_hh_cb.p_cback != NULL)
    bta_hh_cb.p_cback(BTA_HH_ENABLE_EVT, &d);
}

void bta_hh_le_deregister(void) {
  bta_hh_cleanup_disable(BTA_HH_OK);
}
