/* Link suspend and triggered fast connection: the read of the controller's support that ends
 * the bring-up. */
#include "stack/btu/btu.h"
#include "stack/qlmr/qlmr_int.h"

/* Suspend and resume events; handled when link suspend is used. */
static void qlmr_tbfc_vse_cback(UINT8 len, UINT8 *p) {}

static void qlmr_vsc_read_tbfc_param_complete(tBTM_VSC_CMPL *p) {
  if (p->opcode == HCI_VSC_READ_TBFC_PARAM && p->param_len >= 2 && p->p_param_buf[0] == 0) {
    btm_cb.devcb.tbfc_enabled = p->p_param_buf[1];
    BTM_TRACE_DEBUG("qlmr_vsc_read_tbfc_param_complete tbfc enabled = %d",
                    btm_cb.devcb.tbfc_enabled);
  } else {
    btm_cb.devcb.tbfc_enabled = 0;
  }
  btm_reset_ctrlr_complete();
}

void qlmr_tbfc_init(void) {
  BTM_RegisterForVSEvents(qlmr_tbfc_vse_cback, TRUE);
  btu_start_timer(&btm_cb.devcb.reset_timer, BTU_TTYPE_BTM_DEV_CTL, BTM_DEV_REPLY_TIMEOUT);
  BTM_VendorSpecificCommand(HCI_VSC_READ_TBFC_PARAM, 0, NULL, qlmr_vsc_read_tbfc_param_complete);
}
