/* The stack task's view of the layers it serves: the entry points of the protocol layers and
 * the application layer that mailbox 0, mailbox 2 and the timer lists reach. */
#ifndef BTU_INT_H
#define BTU_INT_H

#include "include/bt_types.h"
#include "include/gki_types.h"

/* The remaining protocol layers and the platform hook of the boot code. */
void ZEM_InitStack(void);
void PLATFORM_DisableHciTransport(BOOLEAN bDisable);

void hidd_pm_proc_mode_change(UINT8 status, UINT16 handle, UINT8 mode, UINT16 interval);
void hidh_proc_repage_timeout(TIMER_LIST_ENT *p_tle);
void sdp_init(void);
void sdp_conn_timeout(void *p_ccb);
void gatt_init(void);
void gatt_rsp_timeout(TIMER_LIST_ENT *p_tle);
void gatt_ind_ack_timeout(TIMER_LIST_ENT *p_tle);
UINT8 srvc_eng_init(void);
void SMP_Init(void);
void smp_rsp_timeout(TIMER_LIST_ENT *p_tle);
void rfcomm_process_timeout(TIMER_LIST_ENT *p_tle);
void bnep_process_timeout(TIMER_LIST_ENT *p_tle);
void obx_cl_proc_evt(void *p_evt);
void obx_sr_proc_evt(void *p_evt);
void obx_cl_proc_l2c_evt(void *p_evt);
void obx_sr_proc_l2c_evt(void *p_evt);
void obx_cl_timeout(TIMER_LIST_ENT *p_tle);
void obx_sr_timeout(TIMER_LIST_ENT *p_tle);
void obx_sr_sess_timeout(TIMER_LIST_ENT *p_tle);
void ftp_srvr_hdl_event(BT_HDR *p_msg);
void sap_proc_btu_event(BT_HDR *p_msg);
void sap_process_timeout(TIMER_LIST_ENT *p_tle);
void opp_srvr_hdl_event(BT_HDR *p_msg);
void bip_proc_btu_event(BT_HDR *p_msg);
void avdt_process_timeout(TIMER_LIST_ENT *p_tle);
void avrc_process_timeout(TIMER_LIST_ENT *p_tle);
void mca_process_timeout(TIMER_LIST_ENT *p_tle);
void bta_sys_init(void);
void bta_sys_event(BT_HDR *p_msg);
void bta_sys_timer_update(void);

#endif /* BTU_INT_H */
