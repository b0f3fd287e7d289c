/* Connection manager: hook slots through which profile modules report what happens on their
 * connections and ask for link-policy and EIR changes without knowing who listens. A report
 * whose hook is not installed has no effect. */
#include "bta/sys/bta_sys.h"
#include "bta/sys/bta_sys_int.h"
#include "stack/btm/btm_api.h"

// Registration stores a callback pointer in the shared control block bta_sys_cb, and the report
// functions call it directly in the caller's context, with nothing queued or locked. A single-slot
// hook is replaced by the next registration and removed by registering NULL, while the sync and
// collision hooks are small tables that are searched first. Nothing is remembered for a late
// listener, so a hook has to be installed before the reports it needs. Several reports share one
// callback type, and the status value decides what the id and app_id arguments carry.
void bta_sys_rm_register(tBTA_SYS_CONN_CBACK *p_cback) {
  bta_sys_cb.prm_cb = p_cback;
}
void bta_sys_pm_register(tBTA_SYS_CONN_CBACK *p_cback) {
  bta_sys_cb.ppm_cb = p_cback;
}
void bta_sys_policy_register(tBTA_SYS_CONN_CBACK *p_cback) {
  bta_sys_cb.p_policy_cb = p_cback;
}
void bta_sys_sco_register(tBTA_SYS_CONN_CBACK *p_cback) {
  bta_sys_cb.p_sco_cb = p_cback;
}
void bta_sys_role_chg_register(tBTA_SYS_CONN_CBACK *p_cback) {
  bta_sys_cb.p_role_cb = p_cback;
}
void bta_sys_eir_register(tBTA_SYS_EIR_CBACK *p_cback) {
  bta_sys_cb.eir_cb = p_cback;
}
void bta_sys_sync_result_register(tBTA_SYS_SYNC_RESULT_CBACK *p_cback) {
  bta_sys_cb.sync_result_cback = p_cback;
}
void bta_sys_notify_cback_register(tBTA_SYS_NOTIFY_REG_CBACK *p_cback) {
  bta_sys_cb.notify_reg_cback = p_cback;
}
void bta_sys_ipc_cback_register(tBTA_SYS_IPC_REG_CBACK *p_cback) {
  bta_sys_cb.ipc_reg_cback = p_cback;
}
void bta_sys_switch_status_register(tBTA_SYS_SWITCH_STATUS_CBACK *p_cback) {
  bta_sys_cb.switch_status_cback = p_cback;
}
void bta_sys_vs_register(tBTA_SYS_VS_EVT_HDLR *p_hdlr) {
  bta_sys_cb.p_vs_evt_hdlr = p_hdlr;
}

// Takes the first slot that is empty or already holds this callback, so registering twice does not
// make it run twice. With both slots taken by others, a third callback is dropped. NULL never
// clears an occupied slot.
void bta_sys_sync_cback_register(tBTA_SYS_SYNC_REG_CBACK *p_cback) {
  for (tBTA_SYS_SYNC_REG_CBACK *&slot : bta_sys_cb.sync_reg_cback) {
    if (slot == NULL || slot == p_cback) {
      slot = p_cback;
      return;
    }
  }
}

/* The first slot holding this id or no id takes the callback; a sixth id is dropped. */
void bta_sys_collision_register(UINT8 bta_id, tBTA_SYS_CONN_CBACK *p_cback) {
  for (int i = 0; i < BTA_COLLISION_MAX; i++) {
    // Id 0 marks a free slot. Slots fill from the front and are never freed, so an id registered
    // again is found before any free slot and only its callback is replaced.
    if (bta_sys_cb.colli_reg.id[i] == bta_id || bta_sys_cb.colli_reg.id[i] == 0) {
      bta_sys_cb.colli_reg.id[i] = bta_id;
      bta_sys_cb.colli_reg.p_coll_cback[i] = p_cback;
      return;
    }
  }
}

static void bta_sys_call(tBTA_SYS_CONN_CBACK *p_cb, UINT8 status, UINT8 id, UINT8 app_id,
                         BD_ADDR peer_addr) {
  if (p_cb)
    p_cb(status, id, app_id, peer_addr);
}

void bta_sys_conn_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  bta_sys_call(bta_sys_cb.prm_cb, BTA_SYS_CONN_OPEN, id, app_id, peer_addr);
  bta_sys_call(bta_sys_cb.ppm_cb, BTA_SYS_CONN_OPEN, id, app_id, peer_addr);
}

void bta_sys_conn_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  bta_sys_call(bta_sys_cb.prm_cb, BTA_SYS_CONN_CLOSE, id, app_id, peer_addr);
  bta_sys_call(bta_sys_cb.ppm_cb, BTA_SYS_CONN_CLOSE, id, app_id, peer_addr);
}

// Application-level opens and closes go to ppm_cb alone, whereas connection opens and closes also
// reach prm_cb, which is called first.
void bta_sys_app_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  bta_sys_call(bta_sys_cb.ppm_cb, BTA_SYS_APP_OPEN, id, app_id, peer_addr);
}

void bta_sys_app_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  bta_sys_call(bta_sys_cb.ppm_cb, BTA_SYS_APP_CLOSE, id, app_id, peer_addr);
}

/* The audio gateway announces its voice links through bta_sys_sco_use instead. */
void bta_sys_sco_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  // p_sco_cb receives a link count where other hooks receive the module id: the constant 1 on
  // opening, the current BTM_GetNumScoLinks() value on closing. ppm_cb still gets the real id, for
  // the audio gateway too.
  if (id != BTA_ID_AG)
    bta_sys_call(bta_sys_cb.p_sco_cb, BTA_SYS_SCO_OPEN, 1, app_id, peer_addr);
  bta_sys_call(bta_sys_cb.ppm_cb, BTA_SYS_SCO_OPEN, id, app_id, peer_addr);
}

void bta_sys_sco_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  // The hook is tested here rather than left to bta_sys_call, because the link count would
  // otherwise be fetched as an argument even with no listener.
  if (id != BTA_ID_AG && bta_sys_cb.p_sco_cb)
    bta_sys_cb.p_sco_cb(BTA_SYS_SCO_CLOSE, (UINT8)BTM_GetNumScoLinks(), app_id, peer_addr);
  bta_sys_call(bta_sys_cb.ppm_cb, BTA_SYS_SCO_CLOSE, id, app_id, peer_addr);
}

// Reaches only p_sco_cb and ignores the module id. A module other than the audio gateway already
// reaches that hook through bta_sys_sco_open, so calling both would report the link twice.
void bta_sys_sco_use(UINT8, UINT8 app_id, BD_ADDR peer_addr) {
  bta_sys_call(bta_sys_cb.p_sco_cb, BTA_SYS_SCO_OPEN, 1, app_id, peer_addr);
}

void bta_sys_sco_unuse(UINT8, UINT8 app_id, BD_ADDR peer_addr) {
  if (bta_sys_cb.p_sco_cb)
    bta_sys_cb.p_sco_cb(BTA_SYS_SCO_CLOSE, (UINT8)BTM_GetNumScoLinks(), app_id, peer_addr);
}

// The policy bits travel in the app_id argument: policy 2 set by module 17 arrives as status 16,
// id 17, app_id 2.
void bta_sys_set_policy(UINT8 id, UINT8 policy, BD_ADDR peer_addr) {
  bta_sys_call(bta_sys_cb.p_policy_cb, BTA_SYS_PLCY_SET, id, policy, peer_addr);
}

void bta_sys_clear_policy(UINT8 id, UINT8 policy, BD_ADDR peer_addr) {
  bta_sys_call(bta_sys_cb.p_policy_cb, BTA_SYS_PLCY_CLR, id, policy, peer_addr);
}

// A default policy belongs to no peer, so the callback gets a NULL address and must check the
// status before reading it.
void bta_sys_set_default_policy(UINT8 id, UINT8 policy) {
  bta_sys_call(bta_sys_cb.p_policy_cb, BTA_SYS_PLCY_DEF_SET, id, policy, NULL);
}

void bta_sys_clear_default_policy(UINT8 id, UINT8 policy) {
  bta_sys_call(bta_sys_cb.p_policy_cb, BTA_SYS_PLCY_DEF_CLR, id, policy, NULL);
}

void bta_sys_idle(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  bta_sys_call(bta_sys_cb.prm_cb, BTA_SYS_CONN_IDLE, id, app_id, peer_addr);
  // Without ppm_cb there is nobody to hold the idle report back from, so the vendor handler is not
  // asked either.
  if (bta_sys_cb.ppm_cb == NULL)
    return;
  /* A vendor handler answering TRUE has already told the power manager the link may be
   * suspended. */
  tBTA_SYS_VS_TBFC_CHECK check;
  // Zeroing first leaves an all-zero address in the check when the caller passes no peer.
  memset(&check, 0, sizeof(check));
  if (peer_addr)
    bdcpy(check.bd_addr, peer_addr);
  check.pm_id = id;
  check.app_id = app_id;
  if (bta_sys_cb.p_vs_evt_hdlr && bta_sys_cb.p_vs_evt_hdlr(BTA_VS_TBFC_ENB_CHECK_EVT, &check))
    return;
  bta_sys_cb.ppm_cb(BTA_SYS_CONN_IDLE, id, app_id, peer_addr);
}

// Unlike bta_sys_idle, this does not consult the vendor handler, so a busy report always reaches
// both hooks that are installed.
void bta_sys_busy(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  bta_sys_call(bta_sys_cb.prm_cb, BTA_SYS_CONN_BUSY, id, app_id, peer_addr);
  bta_sys_call(bta_sys_cb.ppm_cb, BTA_SYS_CONN_BUSY, id, app_id, peer_addr);
}

// The new role is passed as id and the HCI status as app_id.
void bta_sys_notify_role_chg(BD_ADDR p_bda, UINT8 new_role, UINT8 hci_status) {
  bta_sys_call(bta_sys_cb.p_role_cb, BTA_SYS_ROLE_CHANGE, new_role, hci_status, p_bda);
}

// Calls every registered callback in slot order. Status, id and app_id are the same for all of
// them, so only the address tells them anything.
void bta_sys_notify_collision(BD_ADDR p_bda) {
  for (int i = 0; i < BTA_COLLISION_MAX; i++) {
    if (bta_sys_cb.colli_reg.id[i] && bta_sys_cb.colli_reg.p_coll_cback[i])
      bta_sys_cb.colli_reg.p_coll_cback[i](BTA_SYS_CONN_OPEN, 0, 0, p_bda);
  }
}

void bta_sys_add_uuid(UINT16 uuid16) {
  if (bta_sys_cb.eir_cb)
    bta_sys_cb.eir_cb(uuid16, TRUE);
}

void bta_sys_remove_uuid(UINT16 uuid16) {
  if (bta_sys_cb.eir_cb)
    bta_sys_cb.eir_cb(uuid16, FALSE);
}

void bta_sys_sync_result(UINT8 subsys_id, tBTA_SYS_SYNC_RESULT *p_data) {
  if (bta_sys_cb.sync_result_cback)
    bta_sys_cb.sync_result_cback(subsys_id, p_data);
}

// Hands the subsystem's callback on to the installed registrar and stores nothing, so a
// registration made before the registrar exists is lost.
void bta_sys_notify_register(UINT8 subsys_id, tBTA_SYS_NOTIFY_CBACK *p_cback) {
  if (bta_sys_cb.notify_reg_cback)
    bta_sys_cb.notify_reg_cback(subsys_id, p_cback);
}

void bta_sys_ipc_register(UINT8 subsys_id, tBTA_SYS_IPC_EVT_CBACK *p_cback) {
  if (bta_sys_cb.ipc_reg_cback)
    bta_sys_cb.ipc_reg_cback(subsys_id, p_cback);
}

void bta_sys_sync_register(UINT8 subsys_id, tBTA_SYS_SYNC_REQ_CBACK *p_cback) {
  for (tBTA_SYS_SYNC_REG_CBACK *p_reg : bta_sys_cb.sync_reg_cback) {
    if (p_reg)
      p_reg(subsys_id, p_cback);
  }
}

// Answers 0 when no status callback is installed.
tBTA_SYS_SWITCH_STATUS bta_sys_is_lite_active(void) {
  return bta_sys_cb.switch_status_cback ? bta_sys_cb.switch_status_cback() : 0;
}

BOOLEAN bta_sys_vs_hdl(UINT16 evt, void *p) {
  return bta_sys_cb.p_vs_evt_hdlr ? bta_sys_cb.p_vs_evt_hdlr(evt, p) : FALSE;
}
