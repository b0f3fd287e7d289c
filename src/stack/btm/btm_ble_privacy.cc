/* LE resolving list: its set-up from the size the controller reports and the clear that
 * starts it empty. The list is written with sub-commands of the vendor LE meta command. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_int.h"

#define HCI_VENDOR_BLE_RPA_VSC 0xFCE9
#define BTM_BLE_META_CLEAR_IRK_LIST 4

static void btm_ble_resolving_list_vsc_op_cmpl(tBTM_VSC_CMPL *p_params) {
  if (p_params->param_len < 2)
    return;
  UINT8 status = p_params->p_param_buf[0];
  UINT8 op_subcode = p_params->p_param_buf[1];
  BTM_TRACE_DEBUG("btm_ble_resolving_list_vsc_op_cmpl op_subcode = %d", op_subcode);
  if (op_subcode != BTM_BLE_META_CLEAR_IRK_LIST)
    return;
  BTM_TRACE_DEBUG("btm_ble_clear_resolving_list_complete status = %d", status);
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (status == 0 && p_params->param_len >= 3) {
    if (p_cb->resolving_list_max_size == 0) {
      btm_ble_resolving_list_init(p_params->p_param_buf[2]);
      return;
    }
    if (p_cb->irk_list_mask)
      memset(p_cb->irk_list_mask, 0, (p_cb->resolving_list_max_size + 7) / 8);
  }
  p_cb->resolving_list_avail_size = p_cb->resolving_list_max_size;
  BTM_TRACE_DEBUG("resolving_list_avail_size = %d", p_cb->resolving_list_avail_size);
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++)
    btm_cb.sec_dev_rec[i].ble.in_controller_list &= (UINT8)~0x02;
}

/* A controller without a resolving list (size 0) gets no list command at all. */
void btm_ble_clear_resolving_list(void) {
  if (btm_cb.ble_ctr_cb.resolving_list_max_size == 0)
    return;
  UINT8 param = BTM_BLE_META_CLEAR_IRK_LIST;
  BTM_VendorSpecificCommand(HCI_VENDOR_BLE_RPA_VSC, 1, &param, btm_ble_resolving_list_vsc_op_cmpl);
}

void btm_ble_resolving_list_init(UINT8 max_irk_list_sz) {
  tBTM_BLE_CB *p_cb = &btm_cb.ble_ctr_cb;
  if (max_irk_list_sz > 0) {
    /* A later answer may report a larger list than the mask was taken for. */
    if (p_cb->irk_list_mask != NULL &&
        GKI_get_buf_size(p_cb->irk_list_mask) < (UINT16)((max_irk_list_sz + 7) / 8)) {
      GKI_freebuf(p_cb->irk_list_mask);
      p_cb->irk_list_mask = NULL;
    }
    if (p_cb->irk_list_mask == NULL)
      p_cb->irk_list_mask = (UINT8 *)GKI_getbuf((UINT16)((max_irk_list_sz + 7) / 8));
    if (p_cb->irk_list_mask)
      memset(p_cb->irk_list_mask, 0, (max_irk_list_sz + 7) / 8);
    BTM_TRACE_DEBUG("btm_ble_resolving_list_init max_irk_list_sz = %d", max_irk_list_sz);
  }
  p_cb->resolving_list_max_size = max_irk_list_sz;
  btm_ble_clear_resolving_list();
}
