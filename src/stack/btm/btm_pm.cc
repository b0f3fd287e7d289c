/* Power modes: merges the wishes of two registered users and of one-shot callers into one mode
 * per BR/EDR link, sends the command that gets there (through active when a direct change is
 * impossible), keeps one mode command in flight across all links, replays the requests that had
 * to wait, and tells the registered users about every change. Runs in the stack task. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

#define BTM_PM_NO_LINK MAX_L2CAP_LINKS
/* The mode command in flight belongs to a link that has ended: its answer is still to come
 * (the command may even wait behind others to be sent), and until it does no other mode
 * command goes, so that the answer is not taken for another's. The answer reaches nobody. */
#define BTM_PM_ENDED_LINK (MAX_L2CAP_LINKS + 1)
/* Slot of the one-shot requests of unregistered callers. */
#define BTM_PM_SET_ONLY_SLOT BTM_MAX_PM_RECORDS
/* Vendor hook event that suspends a link. */
#define BTU_VS_TBFC_SUSPEND_EVT 11

/* Results of comparing an accumulated mode with the next request. */
#define BTM_PM_GET_MD1 1
#define BTM_PM_GET_MD2 2
#define BTM_PM_GET_COMP 3

/* The LMP feature each of hold, sniff and park needs: byte of feature page 0 and its mask. */
static const UINT8 btm_pm_mode_off[] = {0, 0, 1};
static const UINT8 btm_pm_mode_msk[] = {0x40, 0x80, 0x01};

/* Rows: the mode already merged (hold, sniff, park); columns: the next request. */
static const UINT8 btm_pm_md_comp_matrix[3][3] = {
    {BTM_PM_GET_COMP, BTM_PM_GET_MD2, BTM_PM_GET_MD2},
    {BTM_PM_GET_MD1, BTM_PM_GET_COMP, BTM_PM_GET_MD1},
    {BTM_PM_GET_MD1, BTM_PM_GET_MD2, BTM_PM_GET_COMP},
};

static tBTM_STATUS btm_pm_snd_md_req(UINT8 pm_id, UINT8 link_ind, const tBTM_PM_PWR_MD *p_mode);

/* The link index of the in-use BR/EDR link to an address, or BTM_PM_NO_LINK. */
static UINT8 btm_pm_find_acl_ind(const BD_ADDR remote_bda) {
  UINT8 xx;
  for (xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tACL_CONN *p = &btm_cb.acl_db[xx];
    if (p->in_use && p->transport == BT_TRANSPORT_BR_EDR &&
        memcmp(p->remote_addr, remote_bda, BD_ADDR_LEN) == 0) {
      BTM_TRACE_DEBUG("btm_pm_find_acl_ind ind:%d, st:%d", xx, btm_cb.pm_mode_db[xx].state);
      break;
    }
  }
  return xx;
}

/* Tells the registered users that asked for notifications. */
static void btm_pm_notify(BD_ADDR bda, UINT8 status, UINT16 value, UINT8 hci_status) {
  for (int yy = 0; yy < BTM_MAX_PM_RECORDS; yy++) {
    tBTM_PM_RCB *p_rcb = &btm_cb.pm_reg_db[yy];
    if ((p_rcb->mask & BTM_PM_REG_NOTIF) && p_rcb->cback)
      p_rcb->cback(bda, status, value, hci_status);
  }
}

tBTM_STATUS BTM_PmRegister(UINT8 mask, UINT8 *p_pm_id, tBTM_PM_STATUS_CBACK *p_cb) {
  if (mask & BTM_PM_DEREG) {
    if (*p_pm_id >= BTM_MAX_PM_RECORDS)
      return BTM_ILLEGAL_VALUE;
    btm_cb.pm_reg_db[*p_pm_id].mask = BTM_PM_REC_NOT_USED;
    return BTM_SUCCESS;
  }
  for (UINT8 xx = 0; xx < BTM_MAX_PM_RECORDS; xx++) {
    tBTM_PM_RCB *p_rcb = &btm_cb.pm_reg_db[xx];
    if (p_rcb->mask != BTM_PM_REC_NOT_USED)
      continue;
    if (mask & BTM_PM_REG_NOTIF) {
      if (p_cb == NULL)
        return BTM_ILLEGAL_VALUE;
      p_rcb->cback = p_cb;
    }
    p_rcb->mask = mask;
    *p_pm_id = xx;
    return BTM_SUCCESS;
  }
  return BTM_NO_RESOURCES;
}

BOOLEAN BTM_IsPowerManagerOn(void) {
  return TRUE;
}

tBTM_STATUS BTM_SetPowerMode(UINT8 pm_id, BD_ADDR remote_bda, tBTM_PM_PWR_MD *p_mode) {
  if (pm_id >= BTM_MAX_PM_RECORDS)
    pm_id = BTM_PM_SET_ONLY_ID;
  if (p_mode == NULL)
    return BTM_ILLEGAL_VALUE;
  BTM_TRACE_API(
      "BTM_SetPowerMode: pm_id %d BDA: %08x mode:0x%x", pm_id,
      (remote_bda[2] << 24) + (remote_bda[3] << 16) + (remote_bda[4] << 8) + remote_bda[5],
      p_mode->mode);
  UINT8 acl_ind = btm_pm_find_acl_ind(remote_bda);
  if (acl_ind == BTM_PM_NO_LINK)
    return BTM_UNKNOWN_ADDR;
  tBTM_PM_MCB *p_cb = &btm_cb.pm_mode_db[acl_ind];

  UINT8 mode = p_mode->mode & (UINT8)~BTM_PM_MD_FORCE;
  if (mode != BTM_PM_MD_ACTIVE) {
    if (mode >= BTM_PM_MD_HOLD && mode <= BTM_PM_MD_PARK) {
      const UINT8 *f = btm_cb.devcb.local_lmp_features[0];
      if (!(f[btm_pm_mode_off[mode - 1]] & btm_pm_mode_msk[mode - 1]))
        return BTM_MODE_UNSUPPORTED;
    } else if (mode != BTM_PM_MD_SUSPEND) {
      return BTM_MODE_UNSUPPORTED;
    }
  }
  if (mode == p_cb->state) {
    if (mode == BTM_PM_MD_ACTIVE)
      return BTM_SUCCESS;
    BTM_TRACE_DEBUG("BTM_SetPowerMode: mode:0x%x interval %d max:%d, min:%d", p_mode->mode,
                    p_cb->interval, p_mode->max, p_mode->min);
    if (!(p_mode->mode & BTM_PM_MD_FORCE) && p_cb->interval <= p_mode->max)
      return BTM_SUCCESS;
    if ((p_mode->mode & BTM_PM_MD_FORCE) && p_cb->interval >= p_mode->min &&
        p_cb->interval <= p_mode->max)
      return BTM_SUCCESS;
  }

  if (pm_id != BTM_PM_SET_ONLY_ID) {
    if (btm_cb.pm_reg_db[pm_id].mask & BTM_PM_REG_SET) {
      p_cb->req_mode[pm_id] = *p_mode;
      p_cb->chg_ind = TRUE;
      BTM_TRACE_DEBUG("BTM_SetPowerMode: Saving cmd acl_ind %d temp_pm_id %d", acl_ind, pm_id);
    }
  } else if (btm_cb.pm_pend_link != BTM_PM_NO_LINK || p_cb->state == BTM_PM_ST_SUSPENDED) {
    /* A one-shot request that cannot go now waits in its link's unregistered slot. */
    p_cb->req_mode[BTM_PM_SET_ONLY_SLOT] = *p_mode;
    p_cb->set_only_pend = TRUE;
  }

  BTM_TRACE_DEBUG("btm_pm state:0x%x, pm_pend_link: %d", p_cb->state, btm_cb.pm_pend_link);
  if (p_cb->state == BTM_PM_ST_HOLD || p_cb->state == BTM_PM_ST_PENDING ||
      p_cb->state == BTM_PM_ST_SUSPENDED || btm_cb.pm_pend_link != BTM_PM_NO_LINK) {
    if (btm_cb.pm_pend_link != acl_ind) {
      p_cb->state |= BTM_PM_STORED_MASK;
      BTM_TRACE_DEBUG("btm_pm state stored:%d", acl_ind);
    }
    return BTM_CMD_STORED;
  }
  return btm_pm_snd_md_req(pm_id, acl_ind, p_mode);
}

tBTM_STATUS BTM_ReadPowerMode(BD_ADDR remote_bda, UINT8 *p_mode) {
  UINT8 acl_ind = btm_pm_find_acl_ind(remote_bda);
  if (acl_ind == BTM_PM_NO_LINK)
    return BTM_UNKNOWN_ADDR;
  *p_mode = btm_cb.pm_mode_db[acl_ind].state & (UINT8)~BTM_PM_STORED_MASK;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetSsrParams(BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to,
                             UINT16 min_loc_to) {
  UINT8 acl_ind = btm_pm_find_acl_ind(remote_bda);
  if (acl_ind == BTM_PM_NO_LINK)
    return BTM_UNKNOWN_ADDR;
  tBTM_PM_MCB *p_cb = &btm_cb.pm_mode_db[acl_ind];
  if (p_cb->state == BTM_PM_ST_ACTIVE || p_cb->state == BTM_PM_ST_SNIFF) {
    return btsnd_hcic_sniff_sub_rate(btm_cb.acl_db[acl_ind].hci_handle, max_lat, min_rmt_to,
                                     min_loc_to)
               ? BTM_SUCCESS
               : BTM_NO_RESOURCES;
  }
  p_cb->max_lat = max_lat;
  p_cb->min_rmt_to = min_rmt_to;
  p_cb->min_loc_to = min_loc_to;
  return BTM_CMD_STORED;
}

void btm_pm_reset(void) {
  UINT8 pend_id = btm_cb.pm_pend_id;
  tBTM_PM_STATUS_CBACK *cb = NULL;
  if (pend_id < BTM_MAX_PM_RECORDS && (btm_cb.pm_reg_db[pend_id].mask & BTM_PM_REG_NOTIF))
    cb = btm_cb.pm_reg_db[pend_id].cback;
  btm_cb.pm_reg_db[0].mask = BTM_PM_REC_NOT_USED;
  btm_cb.pm_reg_db[1].mask = BTM_PM_REC_NOT_USED;
  if (cb != NULL) {
    BD_ADDR bda = {0};
    if (btm_cb.pm_pend_link < MAX_L2CAP_LINKS)
      memcpy(bda, btm_cb.acl_db[btm_cb.pm_pend_link].remote_addr, BD_ADDR_LEN);
    cb(bda, BTM_PM_STS_ERROR, BTM_DEV_RESET, 0);
  }
  btm_cb.pm_pend_link = BTM_PM_NO_LINK;
}

void btm_pm_sm_alloc(UINT8 ind) {
  if (ind >= MAX_L2CAP_LINKS)
    return;
  tBTM_PM_MCB *p = &btm_cb.pm_mode_db[ind];
  memset(p, 0, sizeof(*p));
  p->state = BTM_PM_ST_ACTIVE;
  BTM_TRACE_DEBUG("btm_pm_sm_alloc ind:%d st:%d", ind, p->state);
}

static void btm_pm_check_stored(void);

/* The link in slot ind has ended: nothing of its mode state may reach the next link in the slot
 * or send a command on its handle (which the controller may give to another link). Its command
 * in flight, if still waiting for the command window, is taken out of the queue, and the stored
 * wishes of the other links go; if already sent, its answer is dropped when it comes. */
void btm_pm_sm_free(UINT8 ind) {
  if (ind >= MAX_L2CAP_LINKS)
    return;
  BOOLEAN unsent =
      btu_hcif_drop_queued_link_cmds(btm_cb.acl_db[ind].hci_handle, NULL, BTU_LINK_CMDS_MODE) != 0;
  tBTM_PM_MCB *p = &btm_cb.pm_mode_db[ind];
  memset(p, 0, sizeof(*p));
  p->state = BTM_PM_ST_ACTIVE;
  if (btm_cb.pm_pend_link == ind) {
    btm_cb.pm_pend_link = unsent ? BTM_PM_NO_LINK : BTM_PM_ENDED_LINK;
    if (unsent)
      btm_pm_check_stored();
  }
}

/* Combines the accumulated mode A with the next request R into A. Suspend lies outside the
 * comparison table: two suspend wishes stay suspend, and against hold, sniff or park the other
 * mode wins. */
static void btm_pm_compare_modes(tBTM_PM_PWR_MD *p_a, const tBTM_PM_PWR_MD *p_r) {
  if (p_a->mode & BTM_PM_MD_FORCE)
    return;
  if (p_r->mode & BTM_PM_MD_FORCE) {
    *p_a = *p_r;
    return;
  }
  UINT8 a = p_a->mode, r = p_r->mode;
  if (r == BTM_PM_MD_ACTIVE || a == BTM_PM_MD_ACTIVE) {
    memset(p_a, 0, sizeof(*p_a));
    return;
  }
  if (a == BTM_PM_MD_SUSPEND || r == BTM_PM_MD_SUSPEND) {
    if (a == BTM_PM_MD_SUSPEND)
      *p_a = *p_r;
    return;
  }
  switch (btm_pm_md_comp_matrix[a - 1][r - 1]) {
    case BTM_PM_GET_MD1:
      break;
    case BTM_PM_GET_MD2:
      *p_a = *p_r;
      break;
    default: /* the same mode: the range both accept */
      if (p_r->max < p_a->max)
        p_a->max = p_r->max;
      if (p_r->min > p_a->min)
        p_a->min = p_r->min;
      if (a == BTM_PM_MD_SNIFF) {
        if (p_r->attempt > p_a->attempt)
          p_a->attempt = p_r->attempt;
        if (p_r->timeout > p_a->timeout)
          p_a->timeout = p_r->timeout;
      }
      if (p_a->max < p_a->min)
        memset(p_a, 0, sizeof(*p_a));
      break;
  }
}

/* The mode a link should be in: the new request p_mode (null on a re-evaluation) merged with
 * the standing requests of the slots that set modes. */
static void btm_pm_get_set_mode(UINT8 pm_id, tBTM_PM_MCB *p_cb, const tBTM_PM_PWR_MD *p_mode,
                                tBTM_PM_PWR_MD *p_res) {
  if (p_mode != NULL && (p_mode->mode & BTM_PM_MD_FORCE)) {
    *p_res = *p_mode;
    p_res->mode &= (UINT8)~BTM_PM_MD_FORCE;
    return;
  }
  BOOLEAN any = FALSE;
  tBTM_PM_PWR_MD acc;
  memset(&acc, 0, sizeof(acc));
  UINT8 slots = p_mode == NULL ? BTM_MAX_PM_RECORDS + 1 : BTM_MAX_PM_RECORDS;
  for (UINT8 xx = 0; xx < slots; xx++) {
    if (xx == BTM_PM_SET_ONLY_SLOT) {
      /* A waiting one-shot request of this link is taken once. */
      if (!p_cb->set_only_pend)
        continue;
      p_cb->set_only_pend = FALSE;
    } else if (!(btm_cb.pm_reg_db[xx].mask & BTM_PM_REG_SET)) {
      continue;
    }
    const tBTM_PM_PWR_MD *p_req = &p_cb->req_mode[xx];
    if ((p_req->mode & (UINT8)~BTM_PM_MD_FORCE) == BTM_PM_MD_ACTIVE) {
      memset(p_res, 0, sizeof(*p_res));
      return;
    }
    if (!any)
      acc = *p_req;
    else
      btm_pm_compare_modes(&acc, p_req);
    any = TRUE;
    if ((acc.mode & (UINT8)~BTM_PM_MD_FORCE) == BTM_PM_MD_ACTIVE) {
      memset(p_res, 0, sizeof(*p_res));
      return;
    }
  }
  if (!any) {
    if (p_mode != NULL)
      *p_res = *p_mode;
    else
      memset(p_res, 0, sizeof(*p_res));
  } else if (pm_id == BTM_PM_SET_ONLY_ID && p_mode != NULL) {
    *p_res = *p_mode;
    btm_pm_compare_modes(p_res, &acc);
  } else {
    *p_res = acc;
  }
  p_res->mode &= (UINT8)~BTM_PM_MD_FORCE;
}

/* Merges and sends the command that moves the link toward the merged mode. */
static tBTM_STATUS btm_pm_snd_md_req(UINT8 pm_id, UINT8 link_ind, const tBTM_PM_PWR_MD *p_mode) {
  tBTM_PM_MCB *p_cb = &btm_cb.pm_mode_db[link_ind];
  tBTM_PM_PWR_MD md_res;
  BTM_TRACE_DEBUG("btm_pm_snd_md_req link_ind:%d, mode: %d", link_ind, p_mode ? p_mode->mode : 0);
  btm_pm_get_set_mode(pm_id, p_cb, p_mode, &md_res);
  UINT8 mode = md_res.mode;
  if (mode == p_cb->state) {
    if (mode == BTM_PM_MD_ACTIVE ||
        (p_cb->interval >= md_res.min && p_cb->interval <= md_res.max)) {
      p_cb->chg_ind = FALSE;
      BTM_TRACE_DEBUG("btm_pm_snd_md_req link_ind:%d, clear chg_ind", link_ind);
      return BTM_CMD_STORED;
    }
    /* Another interval in the same mode: through active first. */
    p_cb->chg_ind = TRUE;
    mode = BTM_PM_MD_ACTIVE;
  } else if (p_cb->state != BTM_PM_ST_ACTIVE && mode != BTM_PM_MD_ACTIVE) {
    p_cb->chg_ind = TRUE;
    mode = BTM_PM_MD_ACTIVE;
  } else {
    p_cb->chg_ind = FALSE;
  }

  btm_cb.pm_pend_id = pm_id;
  BTM_TRACE_DEBUG("btm_pm_snd_md_req state:0x%x, link_ind: %d", p_cb->state, link_ind);
  UINT16 handle = btm_cb.acl_db[link_ind].hci_handle;
  BOOLEAN sent = FALSE;
  switch (mode) {
    case BTM_PM_MD_ACTIVE:
      if (p_cb->state == BTM_PM_ST_SNIFF)
        sent = btsnd_hcic_exit_sniff_mode(handle);
      else if (p_cb->state == BTM_PM_ST_PARK)
        sent = btsnd_hcic_exit_park_mode(handle);
      break;
    case BTM_PM_MD_HOLD:
      sent = btsnd_hcic_hold_mode(handle, md_res.max, md_res.min);
      break;
    case BTM_PM_MD_SNIFF:
      if (p_cb->max_lat) {
        btsnd_hcic_sniff_sub_rate(handle, p_cb->max_lat, p_cb->min_rmt_to, p_cb->min_loc_to);
        p_cb->max_lat = 0;
      }
      sent = btsnd_hcic_sniff_mode(handle, md_res.max, md_res.min, md_res.attempt, md_res.timeout);
      break;
    case BTM_PM_MD_PARK:
      sent = btsnd_hcic_park_mode(handle, md_res.max, md_res.min);
      break;
    case BTM_PM_MD_SUSPEND:
      /* The hook answers with the status of the vendor command it sent. */
      if (btu_cb.p_vs_evt_hdlr)
        sent = btu_cb.p_vs_evt_hdlr(BTU_VS_TBFC_SUSPEND_EVT, &handle) == BTM_CMD_STARTED;
      break;
    default:
      break;
  }
  if (!sent) {
    BTM_TRACE_DEBUG("pm_pend_link: %d", btm_cb.pm_pend_link);
    return BTM_NO_RESOURCES;
  }
  btm_cb.pm_pend_link = link_ind;
  p_cb->prev_state = p_cb->state;
  p_cb->state = BTM_PM_ST_PENDING;
  return BTM_CMD_STARTED;
}

/* Re-evaluates the links that stored a request, in order, until one sends a command: a link
 * whose request needs none (or cannot go) does not hold the others back. */
static void btm_pm_check_stored(void) {
  for (UINT8 xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    if (btm_cb.pm_mode_db[xx].state & BTM_PM_STORED_MASK) {
      btm_cb.pm_mode_db[xx].state &= (UINT8)~BTM_PM_STORED_MASK;
      BTM_TRACE_DEBUG("btm_pm_check_stored :%d", xx);
      if (btm_pm_snd_md_req(BTM_PM_SET_ONLY_ID, xx, NULL) == BTM_CMD_STARTED)
        break;
    }
  }
}

void btm_pm_proc_cmd_status(UINT8 status) {
  if (btm_cb.pm_pend_link == BTM_PM_ENDED_LINK) {
    btm_cb.pm_pend_link = BTM_PM_NO_LINK;
    btm_pm_check_stored();
    return;
  }
  if (btm_cb.pm_pend_link >= MAX_L2CAP_LINKS)
    return;
  tBTM_PM_MCB *p_cb = &btm_cb.pm_mode_db[btm_cb.pm_pend_link];
  UINT8 pm_status;
  if (status == 0) {
    pm_status = BTM_PM_STS_PENDING;
    BTM_TRACE_DEBUG("btm_pm_proc_cmd_status new state:0x%x", p_cb->state);
  } else {
    p_cb->state = p_cb->prev_state;
    pm_status = BTM_PM_STS_ERROR;
  }
  UINT8 id = btm_cb.pm_pend_id;
  if (id < BTM_MAX_PM_RECORDS && (btm_cb.pm_reg_db[id].mask & BTM_PM_REG_NOTIF) &&
      btm_cb.pm_reg_db[id].cback)
    btm_cb.pm_reg_db[id].cback(btm_cb.acl_db[btm_cb.pm_pend_link].remote_addr, pm_status, 0,
                               status);
  BTM_TRACE_DEBUG("btm_pm_proc_cmd_status state:0x%x, pm_pend_link: %d(new: %d)", p_cb->state,
                  btm_cb.pm_pend_link, MAX_L2CAP_LINKS);
  btm_cb.pm_pend_link = BTM_PM_NO_LINK;
  btm_pm_check_stored();
}

void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval) {
  UINT8 xx = btm_handle_to_acl_index(hci_handle);
  if (xx >= MAX_L2CAP_LINKS)
    return;
  tACL_CONN *p = &btm_cb.acl_db[xx];
  tBTM_PM_MCB *p_cb = &btm_cb.pm_mode_db[xx];
  UINT8 old_state = p_cb->state;
  p_cb->state = mode;
  p_cb->prev_state = mode;
  p_cb->interval = interval;
  BTM_TRACE_DEBUG("btm_pm_proc_mode_change new state:0x%x (old:0x%x)", p_cb->state, old_state);

  /* L2CAP sends on an active or sniffing link, and holds what is offered to a suspended one.
   * A link that L2CAP is still setting up or taking down keeps its state. */
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p->remote_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb != NULL && (p_lcb->link_state == LST_CONNECTED || p_lcb->link_state == LST_SUSPENDED)) {
    if (mode == BTM_PM_ST_ACTIVE || mode == BTM_PM_ST_SNIFF) {
      p_lcb->link_state = LST_CONNECTED;
      if (p_lcb->ccb_queue.p_first_ccb != NULL || p_lcb->link_xmit_data_q.count != 0) {
        BTM_TRACE_DEBUG("btm mode change to active or sniff; check l2c_link for outgoing packets");
        l2c_link_check_send_pkts(p_lcb, NULL, NULL);
      }
    } else if (mode == BTM_PM_ST_SUSPENDED) {
      p_lcb->link_state = LST_SUSPENDED;
    }
  }

  /* A hold is taken once: back in active, stored hold wishes become active. */
  if (mode == BTM_PM_ST_ACTIVE) {
    for (int zz = 0; zz <= BTM_MAX_PM_RECORDS; zz++) {
      if (p_cb->req_mode[zz].mode == BTM_PM_MD_HOLD)
        p_cb->req_mode[zz].mode = BTM_PM_MD_ACTIVE;
    }
  }

  if (btm_cb.pm_pend_link != BTM_PM_NO_LINK) {
    /* At most one mode command is in flight: a command (another link's, or this link's own
     * when its Mode Change came before its Command Status) still waits for its answer, so this
     * link's wish keeps (or takes) the stored mark and is replayed after that answer. */
    if ((old_state & BTM_PM_STORED_MASK) || p_cb->chg_ind) {
      p_cb->state |= BTM_PM_STORED_MASK;
      BTM_TRACE_DEBUG("btm_pm_proc_mode_change: req:%d waits for link %d", xx,
                      btm_cb.pm_pend_link);
    }
  } else if (old_state & BTM_PM_STORED_MASK) {
    BTM_TRACE_DEBUG("btm_pm_proc_mode_change: Sending stored req:%d", xx);
    btm_pm_snd_md_req(BTM_PM_SET_ONLY_ID, xx, NULL);
  } else {
    for (UINT8 zz = 0; zz < MAX_L2CAP_LINKS; zz++) {
      if (btm_cb.pm_mode_db[zz].chg_ind) {
        BTM_TRACE_DEBUG("btm_pm_proc_mode_change: Sending PM req :%d", zz);
        btm_pm_snd_md_req(BTM_PM_SET_ONLY_ID, zz, NULL);
        break;
      }
    }
  }
  btm_pm_notify(p->remote_addr, mode, interval, hci_status);
  btm_cont_rswitch_or_chglinkkey(p, btm_find_dev(p->remote_addr), hci_status);
}

/* Sniff Subrating event: status, handle, max TX latency, max RX latency, then the time-outs. */
void btm_pm_proc_ssr_evt(UINT8 *p, UINT16 evt_len) {
  if (evt_len < 7)
    return;
  UINT8 status;
  UINT16 handle, max_tx_lat, max_rx_lat;
  STREAM_TO_UINT8(status, p);
  STREAM_TO_UINT16(handle, p);
  STREAM_TO_UINT16(max_tx_lat, p);
  STREAM_TO_UINT16(max_rx_lat, p);
  (void)max_tx_lat;
  UINT8 xx = btm_handle_to_acl_index(handle & 0x0FFF);
  if (xx >= MAX_L2CAP_LINKS)
    return;
  BOOLEAN use_ssr = max_rx_lat != btm_cb.pm_mode_db[xx].interval;
  btm_pm_notify(btm_cb.acl_db[xx].remote_addr, BTM_PM_STS_SSR, use_ssr, status);
}
