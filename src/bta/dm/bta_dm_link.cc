/* Device manager: the peers with an ACL link, their roles and link policy, and the RSSI and
 * link-quality read-outs. The list is fed by the busy-level reports of the device manager
 * below and changed only in the stack task. */
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "bta/hh/bta_hh_api.h"
#include "bta/sys/bta_sys_kept.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/l2cap/l2c_api.h"

/* Which role the connections of a module want. Row 0 holds the scatternet mode and the
 * number of rows that follow. */
static const tBTA_DM_RM bta_dm_rm_cfg[] = {
    {0, 4, BTA_DM_PARTIAL_SCATTERNET},
    {13, 4, BTA_MASTER_ROLE_ONLY},   /* PAN, network access point */
    {13, 2, BTA_MASTER_ROLE_ONLY},   /* PAN, group network */
    {21, 0xFF, BTA_ANY_ROLE},        /* HID host */
    {17, 0xFF, BTA_MASTER_ROLE_PREF} /* audio source */
};
const tBTA_DM_RM *p_bta_dm_rm_cfg = bta_dm_rm_cfg;

#define BTA_DM_RM_ID_AV 17
#define BTA_DM_RM_ID_AVK 18
#define BTA_DM_SEARCH_EVT_ID (BTA_ID_DM_SEARCH << 8)
#define BTA_DM_ROLE_SLAVE 1
#define BTA_DM_ROLE_MASTER 0

static void bta_dm_sec_report(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_sec) {
  if (bta_dm_cb.p_sec_cback)
    bta_dm_cb.p_sec_cback(event, p_sec);
}

/* A report of a peer's link kept for want of a buffer: its coming, going or change, or a power
 * mode report of it (the mode the link took, a mode timer that ran out). */
typedef union {
  BT_HDR hdr;
  tBTA_DM_ACL_CHANGE acl;
  tBTA_DM_PM_BTM_STATUS pm_status;
  tBTA_DM_PM_TIMER pm_timer;
} tBTA_DM_LINK_REPORT;

/* The link reports kept (bta_sys_kept.h), keyed by peer address and transport: a list of 32 keeps
 * every link's coming and going of up to 16 peers, more than the controller links at once; power
 * mode reports are marks of their link, kept in order behind its coming. */
static tBTA_SYS_KEPT_REC<sizeof(tBTA_DM_LINK_REPORT)> bta_dm_link_kept_recs[BTU_PEND_MAX];
static tBTA_SYS_KEPT bta_dm_link_kept =
    BTA_SYS_KEPT_INIT(bta_dm_link_kept_recs, 0xFFFF0000u, NULL, NULL);

/* The peer and transport a report speaks of. Power management runs on BR/EDR links only. */
static const UINT8 *bta_dm_link_report_peer(const tBTA_DM_LINK_REPORT *p, UINT8 *p_transport) {
  *p_transport = BT_TRANSPORT_BR_EDR;
  switch (p->hdr.event) {
    case BTA_DM_PM_BTM_STATUS_EVT:
      return p->pm_status.bd_addr;
    case BTA_DM_PM_TIMER_EVT:
      return p->pm_timer.bd_addr;
    default:
      if (p->acl.transport == BT_TRANSPORT_LE)
        *p_transport = BT_TRANSPORT_LE;
      return p->acl.bd_addr;
  }
}

/* The key of a report's peer in the list: the key of the reports kept for the same address and
 * transport, else one no kept report has. Keys are matched on the whole address, so two peers
 * never share one, and a link of one is never given up with the other's end. */
static UINT32 bta_dm_link_key(const tBTA_DM_LINK_REPORT *p_report) {
  UINT8 transport;
  const UINT8 *p_addr = bta_dm_link_report_peer(p_report, &transport);
  BOOLEAN used[BTU_PEND_MAX + 1] = {};
  for (UINT8 i = 0; i < bta_dm_link_kept.pend.count; i++) {
    UINT8 kept_transport;
    const UINT8 *p_kept = bta_dm_link_report_peer(
        (const tBTA_DM_LINK_REPORT *)bta_dm_link_kept_recs[i].room, &kept_transport);
    UINT32 key = bta_dm_link_kept.pend.code[i] >> 16;
    if (kept_transport == transport && memcmp(p_kept, p_addr, BD_ADDR_LEN) == 0)
      return key;
    if (key <= BTU_PEND_MAX)
      used[key] = TRUE;
  }
  UINT32 key = 0;
  while (used[key])
    key++;
  return key;
}

void bta_dm_link_post(const BT_HDR *p_msg, UINT16 len, UINT16 code, UINT8 kind) {
  static_assert(sizeof(tBTA_DM_LINK_REPORT) <= sizeof(bta_dm_link_kept_recs[0]), "fits a record");
  bta_sys_post_or_keep(&bta_dm_link_kept, p_msg, len,
                       (bta_dm_link_key((const tBTA_DM_LINK_REPORT *)p_msg) << 16) | code, kind);
}

void bta_dm_bl_change_cback(tBTM_BL_EVENT_DATA *p_data) {
  tBTA_DM_ACL_CHANGE msg;
  tBTA_DM_ACL_CHANGE *p_msg = &msg;
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_DM_ACL_CHANGE_EVT;
  p_msg->event = p_data->event;
  switch (p_data->event) {
    case BTM_BL_CONN_EVT:
      p_msg->is_new = TRUE;
      bdcpy(p_msg->bd_addr, p_data->conn.p_bda);
      p_msg->transport = p_data->conn.transport;
      p_msg->handle = p_data->conn.handle;
      break;
    case BTM_BL_DISCN_EVT:
      p_msg->is_new = FALSE;
      bdcpy(p_msg->bd_addr, p_data->discn.p_bda);
      p_msg->transport = p_data->discn.transport;
      p_msg->handle = p_data->discn.handle;
      break;
    case BTM_BL_UPDATE_EVT:
      p_msg->busy_level = p_data->update.busy_level;
      break;
    case BTM_BL_ROLE_CHG_EVT:
      p_msg->new_role = p_data->role_chg.new_role;
      p_msg->hci_status = p_data->role_chg.hci_status;
      bdcpy(p_msg->bd_addr, p_data->role_chg.p_bda);
      break;
    case BTM_BL_COLLISION_EVT:
    case BTM_BL_SUSPEND_EVT:
    case BTM_BL_RESUME_EVT:
      /* These reports carry the peer in the connection layout. */
      if (p_data->conn.p_bda)
        bdcpy(p_msg->bd_addr, p_data->conn.p_bda);
      break;
    default:
      break;
  }
  /* A link's coming and going are its opening and end, the rest marks. */
  UINT8 kind = BTU_PEND_MARK;
  if (p_data->event == BTM_BL_CONN_EVT)
    kind = BTU_PEND_OPEN;
  else if (p_data->event == BTM_BL_DISCN_EVT)
    kind = BTU_PEND_END;
  bta_dm_link_post(&p_msg->hdr, sizeof(*p_msg), p_data->event, kind);
}

static void bta_dm_apply_link_policy(tBTA_DM_PEER_DEVICE *p_dev) {
  UINT16 policy = p_dev->link_policy;
  BTM_SetLinkPolicy(p_dev->peer_bdaddr, &policy);
}

static tBTA_DM_PEER_DEVICE *bta_dm_find_entry(BD_ADDR bd_addr, UINT8 transport) {
  tBTA_DM_ACTIVE_LINK *p_list = &bta_dm_cb.device_list;
  for (int i = 0; i < p_list->count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
    if (bdcmp(p_list->peer_device[i].peer_bdaddr, bd_addr) == 0 &&
        p_list->peer_device[i].transport == transport)
      return &p_list->peer_device[i];
  }
  return NULL;
}

/* The peer is forgotten: its bonding, a pending GATT open to it and its GATT cache. */
static void bta_dm_forget_device(BD_ADDR bd_addr) {
  if (!BTM_SecDeleteDevice(bd_addr))
    APPL_TRACE_ERROR("delete device from security database failed.");
  BTA_GATTC_CancelOpen(0, bd_addr, FALSE);
  BTA_GATTC_Refresh(bd_addr);
}

/* Drops the encryption requests still queued for a link: the device manager below has already
 * answered or failed every request it took when the link went, so nobody is called here. */
static void bta_dm_free_enc_req_q(tBTA_DM_PEER_DEVICE *p_dev) {
  void *p_req;
  while ((p_req = GKI_dequeue(&p_dev->enc_req_q)) != NULL)
    GKI_freebuf(p_req);
}

static void bta_dm_link_up(tBTA_DM_ACL_CHANGE *p) {
  tBTA_DM_ACTIVE_LINK *p_list = &bta_dm_cb.device_list;
  tBTA_DM_PEER_DEVICE *p_dev = NULL;
  for (int i = 0; i < p_list->count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
    if (bdcmp(p_list->peer_device[i].peer_bdaddr, p->bd_addr) == 0 &&
        p_list->peer_device[i].conn_handle == p->handle) {
      p_dev = &p_list->peer_device[i];
      break;
    }
  }
  if (p_dev == NULL) {
    if (p_list->count >= BTA_DM_NUM_PEER_DEVICE) {
      APPL_TRACE_ERROR("max active connection reached, no resources");
      return;
    }
    p_dev = &p_list->peer_device[p_list->count];
    memset(p_dev, 0, sizeof(*p_dev));
    bdcpy(p_dev->peer_bdaddr, p->bd_addr);
    p_dev->link_policy = bta_dm_cb.cur_policy;
    p_dev->conn_handle = p->handle;
    p_list->count++;
    if (p->transport == BT_TRANSPORT_LE)
      p_list->le_count++;
  }
  bta_dm_free_enc_req_q(p_dev);
  p_dev->conn_state = 1;
  p_dev->pref_role = BTA_ANY_ROLE;
  p_dev->info = 0;
  p_dev->transport = p->transport;

  /* Sniff subrating only when both sides support it (LMP features byte 5, bit 1). */
  UINT8 *p_local = BTM_ReadLocalFeatures();
  UINT8 *p_remote = BTM_ReadRemoteFeatures(p->bd_addr);
  if (p_local && p_remote && (p_local[5] & 0x02) && (p_remote[5] & 0x02)) {
    p_dev->info = BTA_DM_DI_USE_SSR;
    APPL_TRACE_WARNING("info:x%x", p_dev->info);
  }

  bta_hh_link_up(p->bd_addr);
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.link_up.bd_addr, p->bd_addr);
  sec.link_up.link_type = p->transport;
  bta_dm_sec_report(BTA_DM_LINK_UP_EVT, &sec);
  bta_dm_adjust_roles();
}

static void bta_dm_link_down(tBTA_DM_ACL_CHANGE *p) {
  tBTA_DM_ACTIVE_LINK *p_list = &bta_dm_cb.device_list;
  BOOLEAN is_removed = FALSE;
  for (int i = 0; i < p_list->count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
    if (bdcmp(p_list->peer_device[i].peer_bdaddr, p->bd_addr) != 0 ||
        p_list->peer_device[i].transport != p->transport)
      continue;
    is_removed = p_list->peer_device[i].remove_dev_pending;
    bta_dm_free_enc_req_q(&p_list->peer_device[i]);
    for (int j = i; j + 1 < p_list->count && j + 1 < BTA_DM_NUM_PEER_DEVICE; j++)
      p_list->peer_device[j] = p_list->peer_device[j + 1];
    p_list->count--;
    memset(&p_list->peer_device[p_list->count], 0, sizeof(tBTA_DM_PEER_DEVICE));
    if (p->transport == BT_TRANSPORT_LE && p_list->le_count > 0)
      p_list->le_count--;
    break;
  }

  bta_dm_search_link_down(p->bd_addr);

  if (bta_dm_cb.disabling && BTM_GetNumAclLinks() == 0) {
    bta_sys_stop_timer(&bta_dm_cb.disable_timer);
    bta_dm_cb.disable_timer.p_cback = bta_dm_disable_conn_down_timer_cback;
    bta_sys_start_timer(&bta_dm_cb.disable_timer, 0, 1000);
  }
  if (is_removed)
    bta_dm_forget_device(p->bd_addr);

  bta_hh_link_down(p->bd_addr);
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.link_down.bd_addr, p->bd_addr);
  sec.link_down.status = (UINT8)btm_get_acl_disc_reason_code(p->bd_addr);
  sec.link_down.is_removed = is_removed;
  sec.link_down.link_type = p->transport;
  bta_dm_sec_report(BTA_DM_LINK_DOWN_EVT, &sec);
  bta_dm_adjust_roles();
}

static void bta_dm_role_changed(tBTA_DM_ACL_CHANGE *p) {
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p->bd_addr);
  if (p_dev == NULL)
    return;
  APPL_TRACE_DEBUG("bta_dm_acl_change role chg info:x%x new_role:%d dev count:%d", p_dev->info,
                   p->new_role, bta_dm_cb.device_list.count);
  if (p_dev->info & BTA_DM_DI_AV_ACTIVE) {
    if (p->new_role == BTA_DM_ROLE_SLAVE && bta_dm_cb.device_list.count > 1 && p->hci_status == 0) {
      /* The audio peer must stay master beside another link: switch back. */
      BTM_SwitchRole(p_dev->peer_bdaddr, BTA_DM_ROLE_MASTER, NULL);
      p_dev->link_policy &= ~HCI_ENABLE_MASTER_SLAVE_SWITCH;
      bta_dm_apply_link_policy(p_dev);
    } else if (p->new_role == BTA_DM_ROLE_MASTER && p_bta_dm_cfg->avoid_scatter) {
      p_dev->link_policy &= ~HCI_ENABLE_MASTER_SLAVE_SWITCH;
      bta_dm_apply_link_policy(p_dev);
    }
  } else {
    bta_dm_check_av(0);
  }
  bta_sys_notify_role_chg(p->bd_addr, p->new_role, p->hci_status);
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.role_chg.bd_addr, p->bd_addr);
  sec.role_chg.new_role = p->new_role;
  bta_dm_sec_report(BTA_DM_ROLE_CHG_EVT, &sec);
}

void bta_dm_acl_change(tBTA_DM_MSG *p_data) {
  tBTA_DM_ACL_CHANGE *p = &p_data->acl_change;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  switch (p->event) {
    case BTM_BL_UPDATE_EVT:
      sec.busy_level.level = p->busy_level;
      bta_dm_sec_report(BTA_DM_BUSY_LEVEL_EVT, &sec);
      return;
    case BTM_BL_ROLE_CHG_EVT:
      bta_dm_role_changed(p);
      return;
    case BTM_BL_COLLISION_EVT:
      bta_sys_notify_collision(p->bd_addr);
      return;
    case BTM_BL_SUSPEND_EVT:
    case BTM_BL_RESUME_EVT:
      bdcpy(sec.bd_addr, p->bd_addr);
      bta_dm_sec_report(
          p->event == BTM_BL_SUSPEND_EVT ? BTA_DM_LINK_SUSPEND_EVT : BTA_DM_LINK_RESUME_EVT, &sec);
      return;
    default:
      break;
  }
  if (p->is_new)
    bta_dm_link_up(p);
  else
    bta_dm_link_down(p);
}

void bta_dm_adjust_roles(void) {
  tBTA_DM_ACTIVE_LINK *p_list = &bta_dm_cb.device_list;
  UINT8 br_count = (UINT8)(p_list->count - p_list->le_count);
  if (br_count == 0) {
    L2CA_SetDesireRole(HCI_ROLE_MASTER);
    return;
  }
  UINT8 scatternet = p_bta_dm_rm_cfg[0].cfg;
  BOOLEAN set_master = FALSE;
  if (scatternet == BTA_DM_NO_SCATTERNET || (bta_dm_cb.cur_av_count > 0 && br_count != 1)) {
    L2CA_SetDesireRole(HCI_ROLE_MASTER);
    set_master = TRUE;
  }
  for (int i = 0; i < p_list->count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
    tBTA_DM_PEER_DEVICE *p_dev = &p_list->peer_device[i];
    if (p_dev->conn_state != 1 || p_dev->transport != BT_TRANSPORT_BR_EDR)
      continue;
    if (!set_master && p_dev->pref_role != BTA_ANY_ROLE &&
        scatternet == BTA_DM_PARTIAL_SCATTERNET) {
      L2CA_SetDesireRole(HCI_ROLE_MASTER);
      set_master = TRUE;
    }
    if (p_dev->pref_role == BTA_MASTER_ROLE_ONLY || br_count != 1)
      BTM_SwitchRole(p_dev->peer_bdaddr, BTA_DM_ROLE_MASTER, NULL);
  }
  if (!set_master)
    L2CA_SetDesireRole(HCI_ROLE_MASTER);
}

void bta_dm_rm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(peer_addr);
  if (status == BTA_SYS_CONN_OPEN && p_dev) {
    p_dev->conn_state = 1;
    for (int i = 1; i <= p_bta_dm_rm_cfg[0].app_id; i++) {
      const tBTA_DM_RM *p_row = &p_bta_dm_rm_cfg[i];
      if (p_row->id == id && (p_row->app_id == 0xFF || p_row->app_id == app_id)) {
        if (p_row->cfg > p_dev->pref_role)
          p_dev->pref_role = p_row->cfg;
        break;
      }
    }
  }
  if (id == BTA_DM_RM_ID_AV || id == BTA_DM_RM_ID_AVK) {
    if (status == BTA_SYS_CONN_BUSY) {
      if (p_dev)
        p_dev->info |= BTA_DM_DI_AV_ACTIVE;
      if (id == BTA_DM_RM_ID_AV)
        bta_dm_cb.cur_av_count = bta_dm_get_av_count();
    } else if (status == BTA_SYS_CONN_IDLE) {
      if (p_dev)
        p_dev->info &= ~BTA_DM_DI_AV_ACTIVE;
      if (id == BTA_DM_RM_ID_AV)
        bta_dm_cb.cur_av_count = bta_dm_get_av_count();
    }
    APPL_TRACE_WARNING("bta_dm_rm_cback:%d, status:%d", bta_dm_cb.cur_av_count, status);
  }
  bta_dm_adjust_roles();
}

BOOLEAN bta_dm_check_av(UINT16 event) {
  APPL_TRACE_WARNING("bta_dm_check_av:%d", bta_dm_cb.cur_av_count);
  if (bta_dm_cb.cur_av_count == 0)
    return FALSE;
  BOOLEAN switching = FALSE;
  tBTA_DM_ACTIVE_LINK *p_list = &bta_dm_cb.device_list;
  for (int i = 0; i < p_list->count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
    tBTA_DM_PEER_DEVICE *p_dev = &p_list->peer_device[i];
    APPL_TRACE_WARNING("[%d]: state:%d, info:x%x", i, p_dev->conn_state, p_dev->info);
    if (p_dev->conn_state != 1 || !(p_dev->info & BTA_DM_DI_AV_ACTIVE))
      continue;
    if (BTM_SwitchRole(p_dev->peer_bdaddr, BTA_DM_ROLE_MASTER, bta_dm_rs_cback) ==
        BTM_CMD_STARTED) {
      bta_dm_cb.rs_event = event;
      switching = TRUE;
    }
    p_dev->link_policy &= ~HCI_ENABLE_MASTER_SLAVE_SWITCH;
    APPL_TRACE_DEBUG(" bta_dm_policy_cback cmd:%d, policy:0x%x", BTA_SYS_PLCY_CLR,
                     HCI_ENABLE_MASTER_SLAVE_SWITCH);
    bta_dm_apply_link_policy(p_dev);
    break;
  }
  return switching;
}

void bta_dm_rs_cback(void *) {
  APPL_TRACE_WARNING("bta_dm_rs_cback:%d", bta_dm_cb.rs_event);
  if (bta_dm_cb.rs_event == BTA_DM_SEARCH_EVT_ID) {
    bta_dm_cb.rs_event = 0;
    /* The audio peer is master now: run the search that waited, without a second switch. */
    bta_dm_cb.search_msg.rs_res = 1;
    bta_dm_search_start((tBTA_DM_MSG *)&bta_dm_cb.search_msg);
  }
}

/* Clears policy bits of a peer; a link leaving sniff or park is woken up. */
static void bta_dm_clear_policy(tBTA_DM_PEER_DEVICE *p_dev, UINT16 mask) {
  p_dev->link_policy &= ~mask;
  bta_dm_apply_link_policy(p_dev);
  if (mask & (HCI_ENABLE_SNIFF_MODE | HCI_ENABLE_PARK_MODE))
    bta_dm_pm_active(p_dev->peer_bdaddr);
}

void bta_dm_policy_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
  UINT16 policy = app_id;
  APPL_TRACE_DEBUG(" bta_dm_policy_cback cmd:%d, policy:0x%x", status, policy);
  tBTA_DM_PEER_DEVICE *p_dev = peer_addr ? bta_dm_find_peer_device(peer_addr) : NULL;
  switch (status) {
    case BTA_SYS_PLCY_SET:
      if (p_dev == NULL)
        return;
      p_dev->link_policy |= policy;
      bta_dm_apply_link_policy(p_dev);
      break;
    case BTA_SYS_PLCY_CLR:
      if (p_dev == NULL)
        return;
      bta_dm_clear_policy(p_dev, policy);
      break;
    case BTA_SYS_PLCY_DEF_SET:
      bta_dm_cb.role_policy_mask &= ~(1u << (id % 32));
      if (bta_dm_cb.role_policy_mask == 0) {
        bta_dm_cb.cur_policy |= HCI_ENABLE_MASTER_SLAVE_SWITCH;
        BTM_SetDefaultLinkPolicy(bta_dm_cb.cur_policy);
      }
      break;
    case BTA_SYS_PLCY_DEF_CLR:
      bta_dm_cb.role_policy_mask |= (1u << (id % 32));
      bta_dm_cb.cur_policy &= ~HCI_ENABLE_MASTER_SLAVE_SWITCH;
      BTM_SetDefaultLinkPolicy(bta_dm_cb.cur_policy);
      break;
    default:
      break;
  }
}

void bta_dm_link_policy(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_LINK_POLICY *p = &p_data->link_policy;
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(p->bd_addr);
  if (p_dev == NULL)
    return;
  APPL_TRACE_DEBUG(" bta_dm_link_policy set:%d, policy:0x%x", p->set, p->policy_mask);
  if (p->set) {
    p_dev->link_policy |= p->policy_mask;
    bta_dm_apply_link_policy(p_dev);
  } else {
    bta_dm_clear_policy(p_dev, p->policy_mask);
  }
}

void bta_dm_close_acl(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_REMOVE_ACL *p = &p_data->remove_acl;
  APPL_TRACE_DEBUG("bta_dm_close_acl");
  if (BTM_IsAclConnectionUp(p->bd_addr, p->transport)) {
    tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_entry(p->bd_addr, p->transport);
    if (p_dev == NULL)
      p_dev = bta_dm_find_peer_device(p->bd_addr);
    if (p_dev) {
      if (p->remove_dev)
        p_dev->remove_dev_pending = TRUE;
    } else {
      APPL_TRACE_ERROR("unknown device, remove ACL failed");
    }
    btm_remove_acl(p->bd_addr, p->transport);
  } else if (p->remove_dev) {
    bta_dm_forget_device(p->bd_addr);
  }
}

/* Reads RSSI of every link and link quality of every BR/EDR link, as the mask asks. */
static void bta_dm_read_signal_strength(void) {
  tBTA_DM_ACTIVE_LINK *p_list = &bta_dm_cb.device_list;
  for (int i = 0; i < p_list->count && i < BTA_DM_NUM_PEER_DEVICE; i++) {
    tBTA_DM_PEER_DEVICE *p_dev = &p_list->peer_device[i];
    if (bta_dm_cb.signal_strength_mask & BTA_SIG_STRENGTH_RSSI_MASK)
      BTM_ReadRSSI(p_dev->peer_bdaddr, p_dev->transport, bta_dm_rssi_cback);
    if ((bta_dm_cb.signal_strength_mask & BTA_SIG_STRENGTH_LINK_QUALITY_MASK) &&
        p_dev->transport == BT_TRANSPORT_BR_EDR)
      BTM_ReadLinkQuality(p_dev->peer_bdaddr, bta_dm_link_quality_cback);
  }
}

static void bta_dm_arm_signal_strength_timer(void) {
  if (bta_dm_cb.signal_strength_period == 0)
    return;
  bta_dm_cb.signal_strength_timer.p_cback = bta_dm_signal_strength_timer_cback;
  bta_sys_start_timer(&bta_dm_cb.signal_strength_timer, 0,
                      (INT32)bta_dm_cb.signal_strength_period * 1000);
}

void bta_dm_signal_strength(tBTA_DM_MSG *p_data) {
  tBTA_API_DM_SIG_STRENGTH *p = &p_data->sig_strength;
  if (!p->start) {
    bta_sys_stop_timer(&bta_dm_cb.signal_strength_timer);
    return;
  }
  bta_dm_cb.signal_strength_mask = p->mask;
  bta_dm_cb.signal_strength_period = p->period;
  bta_dm_read_signal_strength();
  bta_dm_arm_signal_strength_timer();
}

void bta_dm_signal_strength_timer_cback(void *) {
  bta_dm_read_signal_strength();
  bta_dm_arm_signal_strength_timer();
}

void bta_dm_rssi_cback(void *p_result) {
  tBTM_RSSI_RESULTS *p = (tBTM_RSSI_RESULTS *)p_result;
  if (p == NULL || p->status != BTM_SUCCESS)
    return;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.sig_strength.bd_addr, p->rem_bda);
  sec.sig_strength.mask = BTA_SIG_STRENGTH_RSSI_MASK;
  sec.sig_strength.rssi_value = p->rssi;
  bta_dm_sec_report(BTA_DM_SIG_STRENGTH_EVT, &sec);
}

void bta_dm_link_quality_cback(void *p_result) {
  tBTM_LINK_QUALITY_RESULTS *p = (tBTM_LINK_QUALITY_RESULTS *)p_result;
  if (p == NULL || p->status != BTM_SUCCESS)
    return;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof(sec));
  bdcpy(sec.sig_strength.bd_addr, p->rem_bda);
  sec.sig_strength.mask = BTA_SIG_STRENGTH_LINK_QUALITY_MASK;
  sec.sig_strength.link_quality_value = p->link_quality;
  bta_dm_sec_report(BTA_DM_SIG_STRENGTH_EVT, &sec);
}
