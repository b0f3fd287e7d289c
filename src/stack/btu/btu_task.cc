/* The stack task: routes mailbox 0 by the receiver byte of each buffer's event, hands
 * mailbox 2 and timer 1 to the application layer, and runs the one-second and 10 ms timer
 * lists shared by the protocol layers. */
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/l2cap/l2c_int.h"

#include <atomic>
#include <cstdlib>

#define BTU_TRACE_IPC_DEBUG(...) \
  ZIVO_TRACE(btu_cb.trace_level, TRACE_LAYER_IPC | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

/* Buffer codes of mailbox 0 served here (besides the HCI ones of bt_types.h). */
#define BT_EVT_TO_OBX_CL_MSG 0x3100
#define BT_EVT_TO_OBX_SR_MSG 0x3200
#define BT_EVT_TO_OBX_CL_L2C_MSG 0x3400
#define BT_EVT_TO_OBX_SR_L2C_MSG 0x3500
#define BT_EVT_TO_FTP_SRVR_CMDS 0x3600
#define BT_EVT_TO_SAP_MSG 0x3800
#define BT_EVT_TO_OPP_SRVR_CMDS 0x3900
#define BT_EVT_TO_BIP_CMDS 0x6300

/* Event word bit that ends the task. */
#define BTU_EXIT_EVT 0x8000

/* Posts an 8-byte clock message to the stack task (for callers in other tasks). */
static void btu_post_clock_msg(UINT16 event) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE);
  if (p_msg == NULL)
    return;
  p_msg->event = event;
  p_msg->len = 0;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

/* Mailbox 0: every buffer routed by event & 0xFF00. */
static void btu_route_mbox0(BT_HDR *p_msg) {
  UINT16 code = p_msg->event & BT_EVT_MASK;
  UINT8 sub = (UINT8)(p_msg->event & BT_SUB_EVT_MASK);
  switch (code) {
    case BT_EVT_TO_BTU_HCI_EVT:
      btu_hcif_process_event(sub, p_msg);
      GKI_freebuf(p_msg);
      return;
    case BT_EVT_TO_BTU_HCI_ACL:
      l2c_rcv_acl_data(p_msg);
      return;
    case BT_EVT_TO_BTU_HCI_SCO:
      btm_route_sco_data(p_msg);
      return;
    case BT_EVT_TO_BTU_HCI_CMD:
      btu_hcif_send_cmd(sub, p_msg);
      return;
    case BT_EVT_TO_BTU_L2C_SEG_XMIT:
      l2c_link_segments_xmitted(p_msg);
      return;
    case BT_EVT_TO_OBX_CL_MSG:
      obx_cl_proc_evt(p_msg + 1);
      break;
    case BT_EVT_TO_OBX_SR_MSG:
      obx_sr_proc_evt(p_msg + 1);
      break;
    case BT_EVT_TO_OBX_CL_L2C_MSG:
      obx_cl_proc_l2c_evt(p_msg + 1);
      break;
    case BT_EVT_TO_OBX_SR_L2C_MSG:
      obx_sr_proc_l2c_evt(p_msg + 1);
      break;
    case BT_EVT_TO_FTP_SRVR_CMDS:
      ftp_srvr_hdl_event(p_msg);
      break;
    case BT_EVT_TO_SAP_MSG:
      sap_proc_btu_event(p_msg);
      break;
    case BT_EVT_TO_OPP_SRVR_CMDS:
      opp_srvr_hdl_event(p_msg);
      break;
    case BT_EVT_TO_START_TIMER:
      GKI_start_timer(TIMER_0, GKI_SECS_TO_TICKS(1), TRUE);
      break;
    case BT_EVT_TO_STOP_TIMER: {
      GKI_disable();
      BOOLEAN empty = btu_cb.timer_queue.p_first == NULL;
      GKI_enable();
      if (empty)
        GKI_stop_timer(TIMER_0);
      break;
    }
    case BT_EVT_TO_START_QUICK_TIMER:
      GKI_start_timer(TIMER_2, 1, TRUE);
      break;
    case BT_EVT_TO_BIP_CMDS:
      bip_proc_btu_event(p_msg);
      break;
    case BT_EVT_BTU_IPC_LOGMSG_EVT:
      btm_ipc_msg_handler(p_msg);
      return;
    default:
      for (int i = 0; i < BTU_MAX_REG_EVENT; i++) {
        if (btu_cb.event_reg[i].event_cb != NULL && btu_cb.event_reg[i].event_range == code) {
          btu_cb.event_reg[i].event_cb(p_msg);
          return;
        }
      }
      break;
  }
  GKI_freebuf(p_msg);
}

/* One expired entry of the one-second list. */
static void btu_dispatch_timer(TIMER_LIST_ENT *p_tle) {
  switch (p_tle->event) {
    case BTU_TTYPE_BTM_DEV_CTL:
      btm_dev_timeout(p_tle);
      break;
    case BTU_TTYPE_L2CAP_LINK:
    case BTU_TTYPE_L2CAP_CHNL:
    case BTU_TTYPE_L2CAP_HOLD:
    case BTU_TTYPE_L2CAP_CHNL_EVT:
    case BTU_TTYPE_L2CAP_INFO:
      l2c_process_timeout(p_tle);
      break;
    case BTU_TTYPE_SDP:
      sdp_conn_timeout((void *)p_tle->param);
      break;
    case BTU_TTYPE_BTM_ACL:
      btm_acl_timeout(p_tle);
      break;
    case BTU_TTYPE_BTM_RMT_NAME:
      btm_inq_rmt_name_failed();
      break;
    case BTU_TTYPE_RFCOMM_MFC:
    case BTU_TTYPE_RFCOMM_PORT:
      rfcomm_process_timeout(p_tle);
      break;
    case BTU_TTYPE_USER_FUNC:
      if (p_tle->param != 0)
        ((tBTU_TIMER_CALLBACK *)p_tle->param)(p_tle);
      break;
    case BTU_TTYPE_BNEP:
      bnep_process_timeout(p_tle);
      break;
    case BTU_TTYPE_OBX_CLIENT_TO:
      obx_cl_timeout(p_tle);
      break;
    case BTU_TTYPE_OBX_SERVER_TO:
      obx_sr_timeout(p_tle);
      break;
    case BTU_TTYPE_OBX_SVR_SESS_TO:
      obx_sr_sess_timeout(p_tle);
      break;
    case BTU_TTYPE_AVDT_CCB_RET:
    case BTU_TTYPE_AVDT_CCB_RSP:
    case BTU_TTYPE_AVDT_CCB_IDLE:
    case BTU_TTYPE_AVDT_SCB_TC:
      avdt_process_timeout(p_tle);
      break;
    case BTU_TTYPE_HID_HOST_REPAGE_TO:
      hidh_proc_repage_timeout(p_tle);
      break;
    case BTU_TTYPE_SAP_TO:
      sap_process_timeout(p_tle);
      break;
    case BTU_TTYPE_BTM_SYNC:
      btm_sync_timeout(p_tle);
      break;
    case BTU_TTYPE_BTU_CMD_CMPL:
      btu_hcif_cmd_timeout(LOCAL_BR_EDR_CONTROLLER_ID);
      break;
    case BTU_TTYPE_MCA_CCB_RSP:
      mca_process_timeout(p_tle);
      break;
    case BTU_TTYPE_BLE_INQUIRY:
    case BTU_TTYPE_BLE_GAP_LIM_DISC:
    case BTU_TTYPE_BLE_RANDOM_ADDR:
    case BTU_TTYPE_BLE_GAP_FAST_ADV:
    case BTU_TTYPE_BLE_OBSERVE:
      btm_ble_timeout(p_tle);
      break;
    case BTU_TTYPE_ATT_WAIT_FOR_RSP:
      gatt_rsp_timeout(p_tle);
      break;
    case BTU_TTYPE_SMP_PAIRING_CMD:
      smp_rsp_timeout(p_tle);
      break;
    case BTU_TTYPE_ATT_WAIT_FOR_IND_ACK:
      gatt_ind_ack_timeout(p_tle);
      break;
    case BTU_TTYPE_AVRC:
      avrc_process_timeout(p_tle);
      break;
    case BTU_TTYPE_MESH:
      if (p_tle->p_cback)
        p_tle->p_cback(p_tle);
      break;
    case BTU_TTYPE_PEND_RETRY:
      btu_process_pend();
      break;
    default:
      for (int i = 0; i < BTU_MAX_REG_TIMER; i++) {
        if (btu_cb.timer_reg[i].p_tle == p_tle) {
          if (btu_cb.timer_reg[i].timer_cb)
            btu_cb.timer_reg[i].timer_cb(p_tle);
          break;
        }
      }
      break;
  }
}

/* Takes the first entry off the list when it has expired. */
static TIMER_LIST_ENT *btu_take_expired(TIMER_LIST_Q *p_tlq) {
  TIMER_LIST_ENT *p_tle = NULL;
  GKI_disable();
  if (p_tlq->p_first != NULL && p_tlq->p_first->ticks <= 0) {
    p_tle = p_tlq->p_first;
    GKI_remove_from_timer_list(p_tlq, p_tle);
  }
  GKI_enable();
  return p_tle;
}

static BOOLEAN btu_list_empty(TIMER_LIST_Q *p_tlq) {
  GKI_disable();
  BOOLEAN empty = p_tlq->p_first == NULL;
  GKI_enable();
  return empty;
}

/* The stack task's lists age by the periods of their task timer that really ran out, not one
 * per timer event: when the task is held up its event bit stands for all the periods missed.
 * A timer started in between first ages its list by the periods run out so far, so that it
 * counts from now; those are then not aged again at the event. Under the lock. */
static void btu_catch_up(TIMER_LIST_Q *p_tlq, UINT8 tnum, UINT32 *p_ahead) {
  UINT32 n = GKI_timer_expiries(BTU_TASK, tnum);
  if (n == 0)
    return;
  GKI_update_timer_list(p_tlq, n > INT32_MAX ? INT32_MAX : (INT32)n);
  *p_ahead += n;
}

/* At the timer event: the periods left to age, at least the one the event stands for. */
static INT32 btu_ticks_at_event(UINT8 tnum, UINT32 *p_ahead) {
  UINT32 total = GKI_timer_expiries(BTU_TASK, tnum) + *p_ahead;
  UINT32 ahead = *p_ahead;
  *p_ahead = 0;
  if (total == 0)
    total = 1;
  UINT32 left = total - ahead;
  return left > INT32_MAX ? INT32_MAX : (INT32)left;
}

/* Timer 0: the one-second list advances by the seconds that passed. */
static void btu_process_timer_evt(void) {
  GKI_disable();
  GKI_update_timer_list(&btu_cb.timer_queue, btu_ticks_at_event(TIMER_0, &btu_cb.timer_aged_ahead));
  GKI_enable();
  for (;;) {
    if (btu_list_empty(&btu_cb.timer_queue)) {
      GKI_stop_timer(TIMER_0);
      return;
    }
    TIMER_LIST_ENT *p_tle = btu_take_expired(&btu_cb.timer_queue);
    if (p_tle == NULL)
      return;
    btu_dispatch_timer(p_tle);
  }
}

/* Hands an expired quick timer to its owner. */
static void btu_dispatch_quick(TIMER_LIST_ENT *p_tle) {
  switch (p_tle->event) {
    case BTU_TTYPE_L2CAP_CHNL:
    case BTU_TTYPE_L2CAP_CHNL_EVT:
      l2c_process_timeout(p_tle);
      break;
    case BTU_TTYPE_MESH:
      if (p_tle->p_cback)
        p_tle->p_cback(p_tle);
      break;
    case BTU_TTYPE_USER_FUNC:
      if (p_tle->param != 0)
        ((tBTU_TIMER_CALLBACK *)p_tle->param)(p_tle);
      break;
    default:
      if (btu_cb.p_vs_evt_hdlr)
        btu_cb.p_vs_evt_hdlr(BTU_VS_INT_TIMEOUT_EVT, p_tle);
      break;
  }
}

void process_quick_timer_evt(TIMER_LIST_Q *p_tlq) {
  GKI_disable();
  GKI_update_timer_list(p_tlq, 1);
  GKI_enable();
  TIMER_LIST_ENT *p_tle;
  while ((p_tle = btu_take_expired(p_tlq)) != NULL)
    btu_dispatch_quick(p_tle);
}

/* The due list is a FIFO of its own (the GKI list functions would treat the pass numbers as
 * tick deltas). Both helpers run under the process-wide lock. */
static BOOLEAN btu_due_remove(TIMER_LIST_ENT *p_tle) {
  TIMER_LIST_Q *q = &btu_cb.quick_due_queue;
  /* Only an entry really on this list is unlinked (the list holds a handful at most). */
  TIMER_LIST_ENT *e = q->p_first;
  while (e != NULL && e != p_tle)
    e = e->p_next;
  if (e == NULL)
    return FALSE;
  if (p_tle->p_prev != NULL)
    p_tle->p_prev->p_next = p_tle->p_next;
  else
    q->p_first = p_tle->p_next;
  if (p_tle->p_next != NULL)
    p_tle->p_next->p_prev = p_tle->p_prev;
  else
    q->p_last = p_tle->p_prev;
  p_tle->p_next = p_tle->p_prev = NULL;
  p_tle->ticks = INT32_MIN;
  p_tle->in_use = FALSE;
  return TRUE;
}

void btu_start_quick_timer_now(TIMER_LIST_ENT *p_tle, UINT16 type) {
  GKI_disable();
  btu_due_remove(p_tle);
  GKI_remove_from_timer_list(&btu_cb.quick_timer_queue, p_tle);
  TIMER_LIST_Q *q = &btu_cb.quick_due_queue;
  p_tle->event = type;
  /* Taken by the next pass to start, never by one that is already running: a periodic timer
   * re-armed from its own callback waits for the next pass. */
  p_tle->ticks = (INT32)(btu_cb.quick_due_pass + 1);
  p_tle->p_next = NULL;
  p_tle->p_prev = q->p_last;
  if (q->p_last != NULL)
    q->p_last->p_next = p_tle;
  else
    q->p_first = p_tle;
  q->p_last = p_tle;
  p_tle->in_use = TRUE;
  GKI_enable();
  GKI_send_event(BTU_TASK, BTU_QUICK_DUE_EVT);
}

void btu_process_quick_due(void) {
  GKI_disable();
  UINT32 pass = ++btu_cb.quick_due_pass;
  GKI_enable();
  for (;;) {
    GKI_disable();
    TIMER_LIST_ENT *p_tle = btu_cb.quick_due_queue.p_first;
    if (p_tle == NULL || (INT32)((UINT32)p_tle->ticks - pass) > 0) {
      GKI_enable();
      return;
    }
    btu_due_remove(p_tle);
    GKI_enable();
    btu_dispatch_quick(p_tle);
  }
}

void btu_process_quick_timer_evt(void) {
  GKI_disable();
  GKI_update_timer_list(&btu_cb.quick_timer_queue,
                        btu_ticks_at_event(TIMER_2, &btu_cb.quick_aged_ahead));
  GKI_enable();
  TIMER_LIST_ENT *p_tle;
  while ((p_tle = btu_take_expired(&btu_cb.quick_timer_queue)) != NULL)
    btu_dispatch_quick(p_tle);
  if (btu_list_empty(&btu_cb.quick_timer_queue))
    GKI_stop_timer(TIMER_2);
}

static std::atomic<tBTU_WAIT *> btu_wait_fn{NULL};

void btu_set_wait(tBTU_WAIT *p_wait) {
  btu_wait_fn.store(p_wait);
}

void btu_task(UINT32 param) {
  GKI_wait(0xFFFF, 0);
  btu_init_core();
  ZEM_InitStack();
  bta_sys_init();
  GKI_send_event(ZIVO_SV_TASK, TASK_MBOX_0_EVT_MASK);

  for (;;) {
    tBTU_WAIT *p_wait = btu_wait_fn.load();
    UINT16 event = p_wait != NULL ? p_wait() : GKI_wait(0xFFFF, 0);
    if (event & TASK_MBOX_0_EVT_MASK) {
      BT_HDR *p_msg;
      while ((p_msg = (BT_HDR *)GKI_read_mbox(TASK_MBOX_0)) != NULL)
        btu_route_mbox0(p_msg);
    }
    if (event & TIMER_0_EVT_MASK)
      btu_process_timer_evt();
    if (event & TIMER_2_EVT_MASK)
      btu_process_quick_timer_evt();
    if (event & BTU_QUICK_DUE_EVT)
      btu_process_quick_due();
    if (event & TASK_MBOX_2_EVT_MASK) {
      BT_HDR *p_msg;
      while ((p_msg = (BT_HDR *)GKI_read_mbox(TASK_MBOX_2)) != NULL)
        bta_sys_event(p_msg);
    }
    if (event & TIMER_1_EVT_MASK)
      bta_sys_timer_update();
    if (event & BTU_PEND_EVT)
      btu_process_pend();
    if (event & BTU_EXIT_EVT)
      return;
  }
}

/* Timers. The list operations run under the process-wide lock; the GKI clocks are touched
 * only in the stack task, other tasks ask for them by message. */
static void btu_start_on(TIMER_LIST_Q *p_tlq, UINT8 tnum, INT32 clock_ticks, UINT16 msg_evt,
                         UINT32 *p_ahead, TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout) {
  GKI_disable();
  if (p_tlq->p_first == NULL) {
    /* The list starts afresh with its clock. */
    *p_ahead = 0;
    if (GKI_get_taskid() == BTU_TASK)
      GKI_start_timer(tnum, clock_ticks, TRUE);
    else
      btu_post_clock_msg(msg_evt);
  } else {
    btu_catch_up(p_tlq, tnum, p_ahead);
  }
  GKI_remove_from_timer_list(p_tlq, p_tle);
  p_tle->event = type;
  p_tle->ticks = (INT32)timeout;
  GKI_add_to_timer_list(p_tlq, p_tle);
  GKI_enable();
}

void btu_start_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout) {
  btu_start_on(&btu_cb.timer_queue, TIMER_0, GKI_SECS_TO_TICKS(1), BT_EVT_TO_START_TIMER,
               &btu_cb.timer_aged_ahead, p_tle, type, timeout);
}

void btu_stop_timer(TIMER_LIST_ENT *p_tle) {
  GKI_disable();
  GKI_remove_from_timer_list(&btu_cb.timer_queue, p_tle);
  BOOLEAN empty = btu_cb.timer_queue.p_first == NULL;
  GKI_enable();
  if (GKI_get_taskid() == BTU_TASK) {
    if (empty)
      GKI_stop_timer(TIMER_0);
  } else {
    btu_post_clock_msg(BT_EVT_TO_STOP_TIMER);
  }
}

UINT32 btu_remaining_time(TIMER_LIST_ENT *p_tle) {
  GKI_disable();
  UINT32 left = GKI_get_remaining_ticks(&btu_cb.timer_queue, p_tle);
  GKI_enable();
  return left;
}

void btu_start_quick_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout) {
  GKI_disable();
  btu_due_remove(p_tle);
  GKI_enable();
  btu_start_on(&btu_cb.quick_timer_queue, TIMER_2, 1, BT_EVT_TO_START_QUICK_TIMER,
               &btu_cb.quick_aged_ahead, p_tle, type, timeout);
}

void btu_stop_quick_timer(TIMER_LIST_ENT *p_tle) {
  GKI_disable();
  btu_due_remove(p_tle);
  GKI_remove_from_timer_list(&btu_cb.quick_timer_queue, p_tle);
  BOOLEAN empty = btu_cb.quick_timer_queue.p_first == NULL;
  GKI_enable();
  if (empty)
    GKI_stop_timer(TIMER_2);
}

void btu_register_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout,
                        tBTU_TIMER_CALLBACK *timer_cb) {
  int slot = -1;
  for (int i = 0; i < BTU_MAX_REG_TIMER; i++) {
    if (btu_cb.timer_reg[i].p_tle == p_tle)
      slot = i;
  }
  if (slot < 0) {
    for (int i = 0; i < BTU_MAX_REG_TIMER && slot < 0; i++) {
      if (btu_cb.timer_reg[i].p_tle == NULL)
        slot = i;
    }
  }
  if (slot < 0)
    return;
  btu_cb.timer_reg[slot].p_tle = p_tle;
  btu_cb.timer_reg[slot].timer_cb = timer_cb;
  btu_start_timer(p_tle, type, timeout);
}

void btu_deregister_timer(TIMER_LIST_ENT *p_tle) {
  for (int i = 0; i < BTU_MAX_REG_TIMER; i++) {
    if (btu_cb.timer_reg[i].p_tle == p_tle) {
      btu_stop_timer(p_tle);
      btu_cb.timer_reg[i].p_tle = NULL;
      btu_cb.timer_reg[i].timer_cb = NULL;
      return;
    }
  }
}

/* The settle functions outlive a restart of the stack's control blocks: they are the layers'
 * own, registered once. */
static tBTU_SETTLE_CBACK *btu_settle[BTU_MAX_SETTLE];
static TIMER_LIST_ENT btu_pend_tle;

void btu_register_settle(tBTU_SETTLE_CBACK *p_cb) {
  for (tBTU_SETTLE_CBACK *&p : btu_settle) {
    if (p == p_cb)
      return;
    if (p == NULL) {
      p = p_cb;
      return;
    }
  }
  /* A layer whose settle function is not run would keep what it owes for good: the table is
   * too small for the layers built in, which every start of the stack shows at once. */
  BTU_TRACE(TRACE_TYPE_ERROR, "btu_register_settle: no room");
  abort();
}

/* The posts kept by btu_post_or_keep. */
typedef struct {
  tBTU_KEPT_POST *p_post;
  void *p_ctx;
} tBTU_KEPT;
static tBTU_KEPT btu_kept[BTU_KEPT_MAX];

void btu_post_or_keep(tBTU_KEPT_POST *p_post, void *p_ctx) {
  if (p_post(p_ctx))
    return;
  for (tBTU_KEPT &k : btu_kept)
    if (k.p_post == p_post && k.p_ctx == p_ctx)
      return;
  for (tBTU_KEPT &k : btu_kept) {
    if (k.p_post == NULL) {
      BTU_TRACE(TRACE_TYPE_WARNING, "btu_post_or_keep: no buffer for the post, kept");
      k.p_post = p_post;
      k.p_ctx = p_ctx;
      btu_pend_retry();
      return;
    }
  }
  BTU_TRACE(TRACE_TYPE_ERROR, "btu_post_or_keep: no room to keep the post");
}

void btu_process_pend(void) {
  for (tBTU_KEPT &k : btu_kept) {
    if (k.p_post == NULL)
      continue;
    if (k.p_post(k.p_ctx))
      k.p_post = NULL;
    else
      btu_pend_retry();
  }
  for (tBTU_SETTLE_CBACK *p : btu_settle)
    if (p != NULL)
      p();
}

void btu_pend_retry(void) {
  btu_start_timer(&btu_pend_tle, BTU_TTYPE_PEND_RETRY, 1);
}

void btu_register_event_range(UINT16 start, tBTU_EVENT_CALLBACK *event_cb) {
  if (event_cb == NULL) {
    btu_deregister_event_range(start);
    return;
  }
  BOOLEAN found = FALSE;
  for (int i = 0; i < BTU_MAX_REG_EVENT; i++) {
    if (btu_cb.event_reg[i].event_cb != NULL && btu_cb.event_reg[i].event_range == start) {
      btu_cb.event_reg[i].event_cb = event_cb;
      found = TRUE;
    }
  }
  if (found)
    return;
  for (int i = 0; i < BTU_MAX_REG_EVENT; i++) {
    if (btu_cb.event_reg[i].event_cb == NULL) {
      btu_cb.event_reg[i].event_range = start;
      btu_cb.event_reg[i].event_cb = event_cb;
      return;
    }
  }
}

void btu_deregister_event_range(UINT16 range) {
  for (int i = 0; i < BTU_MAX_REG_EVENT; i++) {
    if (btu_cb.event_reg[i].event_range == range) {
      btu_cb.event_reg[i].event_range = 0;
      btu_cb.event_reg[i].event_cb = NULL;
    }
  }
}

/* Transport state of the lite-stack handover. */
void BTU_SetTransportState(UINT8 state) {
  UINT8 old = btu_cb.transport_state;
  if ((state == BTU_TRANSPORT_NORMAL || state == BTU_TRANSPORT_RESUMED) &&
      (old == BTU_TRANSPORT_SWITCHED || old == BTU_TRANSPORT_PAUSED ||
       old == BTU_TRANSPORT_SWITCHED_RESUMED)) {
    PLATFORM_DisableHciTransport(FALSE);
    btu_cb.hci_over_ipc = FALSE;
  }
  if ((state == BTU_TRANSPORT_SWITCHED || state == BTU_TRANSPORT_SWITCHED_RESUMED) &&
      old != BTU_TRANSPORT_SWITCHED && old != BTU_TRANSPORT_SWITCHED_RESUMED) {
    PLATFORM_DisableHciTransport(TRUE);
    btu_cb.hci_over_ipc = TRUE;
  }
  btu_cb.transport_state = state;
  if (state != BTU_TRANSPORT_PAUSED)
    btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, NULL);
}

UINT8 BTU_ReadTransportState(void) {
  return btu_cb.transport_state;
}

BOOLEAN BTU_IsHciOverIpc(void) {
  return btu_cb.hci_over_ipc;
}

void BTU_SetLiteTransportState(UINT8 state) {
  BTU_TRACE_IPC_DEBUG("BTU_SetLiteTransportState state=%d", state);
  UINT8 msg[2] = {0, state};
  btm_uipc_send(BT_EVT_BTU_IPC_BTU_EVT, msg, sizeof(msg));
}

void BTU_DisableLiteHciTransport(BOOLEAN bDisable) {
  BTU_TRACE_IPC_DEBUG("BTU_DisableLiteHciTransport bDisable=%d", bDisable);
  UINT8 msg[2] = {1, (UINT8)bDisable};
  btm_uipc_send(BT_EVT_BTU_IPC_BTU_EVT, msg, sizeof(msg));
}

void btu_uipc_rx_cback(BT_HDR *p_msg) {
  BTU_TRACE(TRACE_TYPE_DEBUG, "btu_uipc_rx_cback event 0x%x, len %d, offset %d", p_msg->event,
            p_msg->len, p_msg->offset);
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}
