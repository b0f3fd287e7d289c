/* Application-layer system manager: the module registry and the message routing of the stack
 * task's application mailbox, the hardware state machine that powers hardware modules through
 * the platform call-outs, the one-second application timers, the connection-manager hooks and
 * the small shared helpers. */
#ifndef BTA_SYS_H
#define BTA_SYS_H

#include <string.h>

#include "include/bt_types.h"
#include "include/gki_types.h"
#include "stack/btu/btu.h"

#define BTA_ID_MAX 50
#define BTA_ID_SYS 0
#define BTA_ID_DM 1
#define BTA_ID_DM_SEARCH 2
#define BTA_ID_AG 5
#define BTA_ID_OPC 6
#define BTA_ID_OPS 7
#define BTA_ID_FTS 8
#define BTA_ID_FTC 9
#define BTA_ID_PAN 13
#define BTA_ID_BIS 14
#define BTA_ID_AV 17
#define BTA_ID_AVK 18
#define BTA_ID_PBS 22
#define BTA_ID_PBC 23
#define BTA_ID_HS 25
#define BTA_ID_HL 28
#define BTA_ID_GATTC 29
#define BTA_ID_GATTS 30
#define BTA_ID_3DS 31
#define BTA_ID_FM 38
#define BTA_ID_FMTX 39
#define BTA_ID_GPS 41
#define BTA_ID_PRM 42

/* Result of application-layer operations. */
typedef UINT8 tBTA_STATUS;
/* Security asked of a service: the device manager's BTM_SEC_LVL_* bits of one byte. */
typedef UINT8 tBTA_SEC;
#define BTA_SUCCESS 0
#define BTA_FAILURE 1
#define BTA_BUSY 3
#define BTA_NO_RESOURCES 4
#define BTA_WRONG_MODE 5

typedef BOOLEAN(tBTA_SYS_EVT_HDLR)(BT_HDR *p_msg);
typedef void(tBTA_SYS_DISABLE)(void);

typedef struct {
  tBTA_SYS_EVT_HDLR *evt_hdlr;
  tBTA_SYS_DISABLE *disable;
} tBTA_SYS_REG;

/* Hardware modules and their state machine. */
typedef UINT16 tBTA_SYS_HW_MODULE;
#define BTA_SYS_HW_BLUETOOTH 0
#define BTA_SYS_HW_FMRX 1
#define BTA_SYS_HW_FMTX 2
#define BTA_SYS_HW_GPS 3
#define BTA_SYS_HW_SENSOR 4
#define BTA_SYS_HW_NFC 5
#define BTA_SYS_HW_RT 6
#define BTA_SYS_MAX_HW_MODULES 7

typedef UINT8 tBTA_SYS_HW_EVT;
#define BTA_SYS_HW_OFF_EVT 0
#define BTA_SYS_HW_ON_EVT 1
#define BTA_SYS_HW_STARTING_EVT 2
#define BTA_SYS_HW_STOPPING_EVT 3
#define BTA_SYS_HW_ERROR_EVT 4

typedef UINT8 tBTA_SYS_HW_STATE;
#define BTA_SYS_HW_OFF 0
#define BTA_SYS_HW_STARTING 1
#define BTA_SYS_HW_ON 2
#define BTA_SYS_HW_STOPPING 3

/* Events of module 0, the hardware state machine. */
#define BTA_SYS_API_ENABLE_EVT 0x0000
#define BTA_SYS_EVT_ENABLED_EVT 0x0001
#define BTA_SYS_EVT_STACK_ENABLED_EVT 0x0002
#define BTA_SYS_API_DISABLE_EVT 0x0003
#define BTA_SYS_EVT_DISABLED_EVT 0x0004
#define BTA_SYS_ERROR_EVT 0x0005

typedef void(tBTA_SYS_HW_CBACK)(tBTA_SYS_HW_EVT status);

typedef struct {
  BT_HDR hdr;
  tBTA_SYS_HW_MODULE hw_module;
} tBTA_SYS_HW_MSG;

/* The application timer list: entry times are milliseconds, advanced once a second. */
typedef struct {
  TIMER_LIST_Q timer_queue;
  INT32 period;
  UINT32 last_gki_ticks;
  UINT8 timer_id;
} tPTIM_CB;

typedef struct {
  UINT16 mbox_evt;
  UINT8 mbox;
  UINT8 timer;
  UINT8 trace_level;
} tBTA_SYS_CFG;

extern const tBTA_SYS_CFG *p_bta_sys_cfg;

/* Connection-manager hooks. */
typedef UINT8 tBTA_SYS_CONN_STATUS;
#define BTA_SYS_CONN_OPEN 0
#define BTA_SYS_CONN_CLOSE 1
#define BTA_SYS_APP_OPEN 2
#define BTA_SYS_APP_CLOSE 3
#define BTA_SYS_SCO_OPEN 4
#define BTA_SYS_SCO_CLOSE 5
#define BTA_SYS_CONN_IDLE 6
#define BTA_SYS_CONN_BUSY 7
#define BTA_SYS_CONN_SUSPEND 8
#define BTA_SYS_PLCY_SET 16
#define BTA_SYS_PLCY_CLR 17
#define BTA_SYS_PLCY_DEF_SET 18
#define BTA_SYS_PLCY_DEF_CLR 19
#define BTA_SYS_ROLE_CHANGE 20

#define BTA_VS_TBFC_ENB_CHECK_EVT 4

typedef void(tBTA_SYS_CONN_CBACK)(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id,
                                  BD_ADDR peer_addr);
typedef void(tBTA_SYS_EIR_CBACK)(UINT16 uuid16, BOOLEAN adding);
typedef BOOLEAN(tBTA_SYS_VS_EVT_HDLR)(UINT16 evt, void *p);
typedef void(tBTA_SYS_SSR_CFG_CBACK)(UINT8 id, UINT8 app_id, UINT16 latency, UINT16 tout);

typedef struct {
  UINT8 status; /* tBTM_STATUS */
  UINT8 sync_info[32];
} tBTA_SYS_SYNC_RESULT;

typedef UINT8 tBTA_SYS_SWITCH_STATUS;
typedef void(tBTA_SYS_SYNC_RESULT_CBACK)(UINT8 subsys_id, tBTA_SYS_SYNC_RESULT *p_data);
typedef BOOLEAN(tBTA_SYS_NOTIFY_CBACK)(UINT8 event, void *p_data);
typedef void(tBTA_SYS_NOTIFY_REG_CBACK)(UINT8 subsys_id, tBTA_SYS_NOTIFY_CBACK *p_cback);
typedef void(tBTA_SYS_IPC_EVT_CBACK)(BT_HDR *p_msg);
typedef void(tBTA_SYS_IPC_REG_CBACK)(UINT8 subsys_id, tBTA_SYS_IPC_EVT_CBACK *p_cback);
typedef tBTA_SYS_SWITCH_STATUS(tBTA_SYS_SWITCH_STATUS_CBACK)(void);
typedef void(tBTA_SYS_SYNC_REQ_CBACK)(UINT8 event, void *p_data);
typedef void(tBTA_SYS_SYNC_REG_CBACK)(UINT8 subsys_id, tBTA_SYS_SYNC_REQ_CBACK *p_cback);

#define BTA_COLLISION_MAX 5
typedef struct {
  UINT8 id[BTA_COLLISION_MAX];
  tBTA_SYS_CONN_CBACK *p_coll_cback[BTA_COLLISION_MAX];
} tBTA_SYS_COLLISION;

/* Parameters of the vendor handler's suspend check. */
typedef struct {
  BD_ADDR bd_addr;
  UINT8 pm_id;
  UINT8 app_id;
} tBTA_SYS_VS_TBFC_CHECK;

/* Registry and routing. */
void bta_sys_init(void);
void bta_sys_event(BT_HDR *p_msg);
void bta_sys_register(UINT8 id, const tBTA_SYS_REG *p_reg);
void bta_sys_deregister(UINT8 id);
BOOLEAN bta_sys_is_register(UINT8 id);
void bta_sys_sendmsg(void *p_msg);
void bta_sys_timer_update(void);
/* The controller-error recovery enables hardware module `module` again (posted now, or tried
 * again while no buffer carries it). */
void bta_sys_hw_recover_enable(tBTA_SYS_HW_MODULE module);
/* A client's enable or disable of hardware module `module` was posted (any task): it takes over
 * from a controller-error recovery, which no longer posts what it still owed that module. */
void bta_sys_hw_client_posted(tBTA_SYS_HW_MODULE module);
void bta_sys_start_timer(TIMER_LIST_ENT *p_tle, UINT16 type, INT32 timeout_ms);
void bta_sys_stop_timer(TIMER_LIST_ENT *p_tle);
/* A timer's own expiry callback posts its event to the module: a header-only message of the
 * entry's event naming `link`, a block's handle or the link handle of the session that runs the
 * timer (bta_sys_link.h), so that an expiry still on its way when the session ends reaches
 * nobody. It never overtakes what its module keeps: while `p_pend` (the block's own list of
 * kept port events, or NULL) or a kept list (bta_sys_kept.h) holds an event of the module, or
 * when no buffer carries it, the entry goes back on the list and expires again (its callback
 * runs again) a period later, unless it is stopped or restarted meanwhile. Timers without a
 * callback post their event the same way, naming 0. */
void bta_sys_timer_post(TIMER_LIST_ENT *p_tle, UINT32 link, tBTU_PEND *p_pend);
UINT32 bta_sys_get_remaining_ms(TIMER_LIST_ENT *p_tle);
void bta_sys_disable(tBTA_SYS_HW_MODULE module);
void bta_sys_disable_timers(void);
void bta_sys_set_trace_level(UINT8 level);
UINT16 bta_sys_get_sys_features(void);
void bta_sys_set_sys_features(UINT16 sys_features);

/* Hardware modules. */
BOOLEAN bta_sys_sm_execute(BT_HDR *p_msg);
void bta_sys_hw_register(tBTA_SYS_HW_MODULE module, tBTA_SYS_HW_CBACK *cback);
void bta_sys_hw_unregister(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_ci_enabled(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_ci_disabled(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_btm_cback(UINT8 status);
tBTA_SYS_HW_STATE bta_sys_hw_state(void);
UINT32 bta_sys_hw_module_active(void);

/* Platform call-outs: power a hardware module on or off; they answer with the call-ins. */
void bta_sys_hw_co_enable(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_co_disable(tBTA_SYS_HW_MODULE module);

/* Application timer list. */
void ptim_init(tPTIM_CB *p_cb, UINT16 period, UINT8 timer_id);
void ptim_timer_update(tPTIM_CB *p_cb);
void ptim_start_timer(tPTIM_CB *p_cb, TIMER_LIST_ENT *p_tle, UINT16 type, INT32 timeout);
void ptim_stop_timer(tPTIM_CB *p_cb, TIMER_LIST_ENT *p_tle);
UINT32 ptim_get_remaining_ms(tPTIM_CB *p_cb, TIMER_LIST_ENT *p_tle);

/* Connection manager. */
void bta_sys_rm_register(tBTA_SYS_CONN_CBACK *p_cback);
void bta_sys_pm_register(tBTA_SYS_CONN_CBACK *p_cback);
void bta_sys_policy_register(tBTA_SYS_CONN_CBACK *p_cback);
void bta_sys_sco_register(tBTA_SYS_CONN_CBACK *p_cback);
void bta_sys_role_chg_register(tBTA_SYS_CONN_CBACK *p_cback);
void bta_sys_eir_register(tBTA_SYS_EIR_CBACK *p_cback);
void bta_sys_sync_result_register(tBTA_SYS_SYNC_RESULT_CBACK *p_cback);
void bta_sys_notify_cback_register(tBTA_SYS_NOTIFY_REG_CBACK *p_cback);
void bta_sys_ipc_cback_register(tBTA_SYS_IPC_REG_CBACK *p_cback);
void bta_sys_switch_status_register(tBTA_SYS_SWITCH_STATUS_CBACK *p_cback);
void bta_sys_sync_cback_register(tBTA_SYS_SYNC_REG_CBACK *p_cback);
void bta_sys_collision_register(UINT8 bta_id, tBTA_SYS_CONN_CBACK *p_cback);
void bta_sys_vs_register(tBTA_SYS_VS_EVT_HDLR *p_hdlr);
void bta_sys_conn_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_conn_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_app_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_app_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_sco_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_sco_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_sco_use(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_sco_unuse(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_set_policy(UINT8 id, UINT8 policy, BD_ADDR peer_addr);
void bta_sys_clear_policy(UINT8 id, UINT8 policy, BD_ADDR peer_addr);
void bta_sys_set_default_policy(UINT8 id, UINT8 policy);
void bta_sys_clear_default_policy(UINT8 id, UINT8 policy);
void bta_sys_idle(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_busy(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_notify_role_chg(BD_ADDR p_bda, UINT8 new_role, UINT8 hci_status);
void bta_sys_notify_collision(BD_ADDR p_bda);
void bta_sys_add_uuid(UINT16 uuid16);
void bta_sys_remove_uuid(UINT16 uuid16);
void bta_sys_sync_result(UINT8 subsys_id, tBTA_SYS_SYNC_RESULT *p_data);
void bta_sys_notify_register(UINT8 subsys_id, tBTA_SYS_NOTIFY_CBACK *p_cback);
void bta_sys_ipc_register(UINT8 subsys_id, tBTA_SYS_IPC_EVT_CBACK *p_cback);
void bta_sys_sync_register(UINT8 subsys_id, tBTA_SYS_SYNC_REQ_CBACK *p_cback);
tBTA_SYS_SWITCH_STATUS bta_sys_is_lite_active(void);
BOOLEAN bta_sys_vs_hdl(UINT16 evt, void *p);

/* Device-address helpers (bdcpy and bdcmp live with the address type). */
static inline int bdcmpany(const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; i++)
    if (a[i] != 0xFF)
      return -1;
  return 0;
}
static inline void bdsetany(BD_ADDR a) {
  memset(a, 0xFF, BD_ADDR_LEN);
}

/* String, buffer and class-of-device helpers. */
typedef struct {
  UINT8 minor;
  UINT8 major;
  UINT16 service;
} tBTA_UTL_COD;

#define BTA_UTL_SET_COD_MAJOR_MINOR 0x01
#define BTA_UTL_SET_COD_SERVICE_CLASS 0x02
#define BTA_UTL_CLR_COD_SERVICE_CLASS 0x04
#define BTA_UTL_SET_COD_ALL 0x08
#define BTA_UTL_INIT_COD 0x0a

INT16 utl_str2int(const char *p_s);
int utl_strucmp(const char *p_s, const char *p_t);
UINT8 utl_itoa(UINT16 i, char *p_s);
void utl_freebuf(void **p);
BOOLEAN utl_set_device_class(tBTA_UTL_COD *p_cod, UINT8 cmd);
BOOLEAN utl_isintstr(const char *p_s);
BOOLEAN utl_isdialstr(const char *p_s);
BOOLEAN utl_check_utf8(char *string, UINT16 max_len);

#endif /* BTA_SYS_H */
