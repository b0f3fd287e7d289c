/* Control block of the application-layer system manager. */
#ifndef BTA_SYS_INT_H
#define BTA_SYS_INT_H

#include "bta/sys/bta_sys.h"

typedef struct {
  const tBTA_SYS_REG *reg[BTA_ID_MAX];
  BOOLEAN is_reg[BTA_ID_MAX];
  tPTIM_CB ptim_cb;
  BOOLEAN timers_disabled;
  UINT8 task_id;
  tBTA_SYS_HW_STATE state;
  tBTA_SYS_HW_CBACK *sys_hw_cback[BTA_SYS_MAX_HW_MODULES];
  UINT32 sys_hw_module_active;
  /* The controller-error recovery's disables and enables that found no buffer, by hardware
   * module (BTA_SYS_HW_RECOVER_*), and the timer that tries them again. */
  UINT8 hw_recover_owed[BTA_SYS_MAX_HW_MODULES];
  TIMER_LIST_ENT hw_recover_timer;
  UINT16 sys_features;

  /* Connection-manager hooks. */
  tBTA_SYS_CONN_CBACK *prm_cb;
  tBTA_SYS_CONN_CBACK *ppm_cb;
  tBTA_SYS_CONN_CBACK *p_policy_cb;
  tBTA_SYS_CONN_CBACK *p_sco_cb;
  tBTA_SYS_CONN_CBACK *p_role_cb;
  tBTA_SYS_COLLISION colli_reg;
  tBTA_SYS_EIR_CBACK *eir_cb;
  tBTA_SYS_SYNC_RESULT_CBACK *sync_result_cback;
  tBTA_SYS_NOTIFY_REG_CBACK *notify_reg_cback;
  tBTA_SYS_IPC_REG_CBACK *ipc_reg_cback;
  tBTA_SYS_SWITCH_STATUS_CBACK *switch_status_cback;
  tBTA_SYS_SYNC_REG_CBACK *sync_reg_cback[2];
  tBTA_SYS_SSR_CFG_CBACK *p_ssr_cb;
  tBTA_SYS_VS_EVT_HDLR *p_vs_evt_hdlr;
} tBTA_SYS_CB;

extern tBTA_SYS_CB bta_sys_cb;

#endif /* BTA_SYS_INT_H */
