/* LE device manager: the start of the LE control block. */
#include <string.h>

#include "stack/btm/btm_int.h"

void btm_ble_init(void) {
  tBTM_BLE_CB *p = &btm_cb.ble_ctr_cb;
  memset(p, 0, sizeof(*p));
  p->inq_var.scan_type = 0xFF;
  p->inq_var.evt_type = 3;
  p->inq_var.adv_chnl_map = 7;
  p->scan_int = 0xFFFF;
  p->scan_win = 0xFFFF;
}
