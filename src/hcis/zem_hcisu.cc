/* The HCI transport task (task 1, "HCI") and the stack's one send function. */
#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "gki/gki_wait.h"
#include "hcis/hcisu.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "udrv/userial.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>

TIMER_LIST_Q hcisu_quick_timer_queue;

/* Once the H4 line is open, each task that sends a packet writes it to the line itself under
 * this lock: no hand-off to the transport task and no wake-up of it per packet. Packets sent
 * before the line opened wait in the transport task's mailbox 2 and are written from there.
 * The lock is never held while a pool or mailbox is touched, so that a sender may hold the
 * critical section. */
static pthread_mutex_t zem_hcisu_line_mutex = PTHREAD_MUTEX_INITIALIZER;
static std::atomic<bool> zem_hcisu_direct{false};

/* Writes one packet under the line's lock, then frees it (or hands the rest of a cut ACL
 * packet back to L2CAP). With `show`, the trace and capture see the packet under the same lock,
 * so that they keep the order in which packets are written. ACL data of the stack task may
 * wait in the line's send buffer: the task flushes it before it waits (zem_hcisu_stack_wait),
 * and any other write sends it first. */
static void zem_hcisu_write(BT_HDR *p_msg, BOOLEAN show) {
  BOOLEAN hold = GKI_get_taskid() == BTU_TASK;
  pthread_mutex_lock(&zem_hcisu_line_mutex);
  if (show)
    zem_hcisu_disp_sent(p_msg);
  BOOLEAN whole = hcisu_h4_write_msg(&hcisu_h4_cb, p_msg, hold);
  pthread_mutex_unlock(&zem_hcisu_line_mutex);
  hcisu_h4_sent(&hcisu_h4_cb, p_msg, whole);
}

static void zem_hcisu_amp_discard(BT_HDR *p_msg) {
  BTU_TRACE(TRACE_TYPE_ERROR, "HCIS: AMP not included. Discarding AMP message.");
  GKI_freebuf(p_msg);
}

void zem_hcisu_init(void) {
  GKI_disable();
  GKI_init_timer_list(&hcisu_quick_timer_queue);
  GKI_enable();
  p_hcisu_if->init(BTU_TASK, HCISU_TASK, HCISU_EVT);
  /* A TCP line is read by this task itself: a received packet then reaches the stack task with
   * no reader thread to wake and to hand the bytes back to. */
  USERIAL_SetTaskReads(TRUE);
  p_hcisu_if->open(p_hcisu_cfg);
  zem_hcisu_direct.store(p_hcisu_if == &hcisu_h4);
  btu_set_wait(zem_hcisu_stack_wait);
}

/* The packets the line carries: commands, data and link-manager diagnostics. */
static BOOLEAN zem_hcisu_writes(UINT16 code) {
  return code == BT_EVT_TO_LM_HCI_CMD || code == BT_EVT_TO_LM_HCI_ACL ||
         code == BT_EVT_TO_LM_HCI_SCO || code == BT_EVT_TO_LM_DIAG;
}

/* Writes everything posted to mailbox 2. */
static void zem_hcisu_handle_mbox(void) {
  BT_HDR *p_msg;
  while ((p_msg = (BT_HDR *)GKI_read_mbox(TASK_MBOX_2)) != NULL) {
    UINT16 code = p_msg->event & BT_EVT_MASK;
    if (zem_hcisu_writes(code)) {
      UINT8 ctrl = (UINT8)(p_msg->event & BT_SUB_EVT_MASK);
      if (ctrl <= LOCAL_BLE_CONTROLLER_ID) {
        p_msg->event = (UINT16)(code | (ctrl & 1));
        if (p_hcisu_if == &hcisu_h4)
          zem_hcisu_write(p_msg, FALSE);
        else
          p_hcisu_if->send(p_msg);
      } else {
        zem_hcisu_amp_discard(p_msg);
      }
    } else if (p_msg->event == BT_EVT_TO_HCISU_START_QUICK_TIMER) {
      GKI_start_timer(TIMER_2, 1, TRUE);
      GKI_freebuf(p_msg);
    } else {
      GKI_freebuf(p_msg);
    }
  }
}

/* The stack task's wait time while a received packet waits for a buffer (one tick; 0 when
 * none waits). Touched by the stack task only. */
static UINT32 zem_hcisu_stack_rx_timeout = 0;

UINT16 zem_hcisu_stack_wait(void) {
  /* What the task held back goes out before it sleeps. No line lock is needed: a write of
   * another task's takes the held bytes with it, so nothing held is ever left between pieces. */
  if (zem_hcisu_direct.load())
    USERIAL_Flush(hcisu_h4_cb.port_id);
  int line = p_hcisu_if != NULL ? USERIAL_TaskReadFd() : -1;
  if (line < 0)
    return GKI_wait(0xFFFF, 0);
  /* The task waits on the line too, except while a received packet waits for a buffer (the
   * line is then left unread until one is free, and the packet is tried again at every
   * wake-up, at least every tick). */
  UINT32 timeout = zem_hcisu_stack_rx_timeout;
  struct pollfd pfd = {line, POLLIN, 0};
  UINT16 event = GKI_wait_fds(0xFFFF, timeout, &pfd, timeout == 0 ? 1 : 0);
  if (pfd.revents != 0 || event == 0 || timeout != 0)
    zem_hcisu_stack_rx_timeout = p_hcisu_if->handle_event(HCISU_EVT);
  return event;
}

void zem_hcisu_task(UINT32 param) {
  UINT32 timeout = 0;
  zem_hcisu_init();
  GKI_send_event(BTU_TASK, TASK_MBOX_0_EVT_MASK);
  for (;;) {
    /* A line the task may read itself (TCP) is read by the stack task (zem_hcisu_stack_wait);
     * a line with a reader thread is served here when the reader signals a chunk. */
    UINT16 event = GKI_wait(0xFFFF, timeout);
    BOOLEAN line_here = USERIAL_TaskReadFd() < 0;
    /* A timeout from the transport means a received packet waits for a buffer: it is tried
     * again at every wake-up, not only when the wait runs out. */
    if (line_here && ((event & HCISU_EVT) || event == 0 || timeout != 0))
      timeout = p_hcisu_if->handle_event(event);
    if (event & TASK_MBOX_2_EVT_MASK)
      zem_hcisu_handle_mbox();
    if (event & TIMER_2_EVT_MASK) {
      process_quick_timer_evt(&hcisu_quick_timer_queue);
      GKI_disable();
      BOOLEAN empty = hcisu_quick_timer_queue.p_first == NULL;
      GKI_enable();
      if (empty)
        GKI_stop_timer(TIMER_2);
    }
  }
}

void zem_hcisu_start_quick_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout) {
  GKI_disable();
  if (hcisu_quick_timer_queue.p_first == NULL) {
    if (GKI_get_taskid() == HCISU_TASK) {
      GKI_start_timer(TIMER_2, 1, TRUE);
    } else {
      BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE);
      if (p_msg != NULL) {
        p_msg->event = BT_EVT_TO_HCISU_START_QUICK_TIMER;
        GKI_send_msg(HCISU_TASK, TASK_MBOX_2, p_msg);
      }
    }
  }
  GKI_remove_from_timer_list(&hcisu_quick_timer_queue, p_tle);
  p_tle->ticks = (INT32)timeout;
  p_tle->event = type;
  GKI_add_to_timer_list(&hcisu_quick_timer_queue, p_tle);
  GKI_enable();
}

void zem_hcisu_stop_quick_timer(TIMER_LIST_ENT *p_tle) {
  GKI_disable();
  GKI_remove_from_timer_list(&hcisu_quick_timer_queue, p_tle);
  BOOLEAN empty = hcisu_quick_timer_queue.p_first == NULL;
  GKI_enable();
  if (empty && GKI_get_taskid() == HCISU_TASK)
    GKI_stop_timer(TIMER_2);
}

void zem_hcisu_disp_sent(BT_HDR *p_msg) {
  switch (p_msg->event & BT_EVT_MASK) {
    case BT_EVT_TO_LM_HCI_CMD:
      DispHciCmd(p_msg);
      break;
    case BT_EVT_TO_LM_HCI_ACL:
      DispL2CCmd(p_msg, FALSE);
      DispHciAclData(p_msg, FALSE);
      break;
    case BT_EVT_TO_LM_HCI_SCO:
      DispHciScoData(p_msg, FALSE);
      break;
  }
}

void zem_hcisu_send(BT_HDR *p_msg, UINT16 event) {
  p_msg->event = event;
  if (BTU_IsHciOverIpc()) {
    /* Each road of the lite-stack hand-off shows the packet to the decoders itself. */
    btm_uipc_send_buf(p_msg);
    return;
  }
  UINT8 ctrl = (UINT8)(event & BT_SUB_EVT_MASK);
  if (ctrl <= LOCAL_BLE_CONTROLLER_ID && zem_hcisu_writes(event & BT_EVT_MASK) &&
      zem_hcisu_direct.load()) {
    p_msg->event = (UINT16)((event & BT_EVT_MASK) | (ctrl & 1));
    zem_hcisu_write(p_msg, TRUE);
    return;
  }
  zem_hcisu_disp_sent(p_msg);
  if (ctrl <= LOCAL_BLE_CONTROLLER_ID)
    GKI_send_msg(HCISU_TASK, TASK_MBOX_2, p_msg);
  else
    zem_hcisu_amp_discard(p_msg);
}

void zem_hcisu_reset_slip(void) {}
void zem_hcisu_lp_app_sleeping(void) {}
void zem_hcisu_lp_allow_bt_device_sleep(void) {}
void zem_hcisu_lp_wakeup_host(void) {}
void zem_hcisu_lp_h4ibss_evt(UINT8 *p, UINT8 len) {}
