/* Application-layer system manager: the module registry, the dispatcher of the stack task's
 * application mailbox, the hardware state machine and the application timer list. Messages
 * carry `module id << 8 | local event`. */
#include <stddef.h>
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/fm/bta_fm_api.h"
#include "bta/gps/bta_gps_api.h"
#include "bta/sys/bta_sys.h"
#include "bta/sys/bta_sys_ci.h"
#include "bta/sys/bta_sys_int.h"
#include "bta/sys/bta_sys_kept.h"
#include "bta/sys/bta_sys_link.h"
#include "bta/sys/bta_sys_msg.h"
#include "bta/sys/bta_sys_port.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"

static const tBTA_SYS_CFG bta_sys_cfg = {TASK_MBOX_2_EVT_MASK, TASK_MBOX_2, TIMER_1, 6};
const tBTA_SYS_CFG *p_bta_sys_cfg = &bta_sys_cfg;

tBTA_SYS_CB bta_sys_cb;

static BOOLEAN bta_sys_sm_handler(BT_HDR *p_msg);
static const tBTA_SYS_REG bta_sys_hw_reg = {bta_sys_sm_handler, NULL};

/* Hardware-module ranges of module ids switched off with it. */
static BOOLEAN bta_sys_hw_range(tBTA_SYS_HW_MODULE module, UINT8 *p_first, UINT8 *p_last) {
  switch (module) {
    case BTA_SYS_HW_BLUETOOTH:
      *p_first = 1;
      *p_last = BTA_ID_FM;
      return TRUE;
    case BTA_SYS_HW_FMRX:
      *p_first = *p_last = BTA_ID_FM;
      return TRUE;
    case BTA_SYS_HW_FMTX:
      *p_first = *p_last = BTA_ID_FMTX;
      return TRUE;
    case BTA_SYS_HW_GPS:
      *p_first = *p_last = BTA_ID_GPS;
      return TRUE;
    default:
      return FALSE;
  }
}

void bta_sys_init(void) {
  memset(&bta_sys_cb, 0, sizeof(bta_sys_cb));
  ptim_init(&bta_sys_cb.ptim_cb, 1000, p_bta_sys_cfg->timer);
  bta_sys_cb.task_id = GKI_get_taskid();
  bta_sys_register(BTA_ID_SYS, &bta_sys_hw_reg);
  appl_trace_level = p_bta_sys_cfg->trace_level;
  BTM_RegisterForDeviceStatusNotif(bta_sys_hw_btm_cback);
  bta_ar_init();
  bta_rt_init();
  btu_register_settle(bta_sys_settle);
}

void bta_sys_register(UINT8 id, const tBTA_SYS_REG *p_reg) {
  if (id >= BTA_ID_MAX)
    return;
  bta_sys_cb.reg[id] = p_reg;
  bta_sys_cb.is_reg[id] = TRUE;
}

/* Only the registration flag is cleared: messages for the id are still delivered. */
void bta_sys_deregister(UINT8 id) {
  if (id < BTA_ID_MAX)
    bta_sys_cb.is_reg[id] = FALSE;
}

BOOLEAN bta_sys_is_register(UINT8 id) {
  return id < BTA_ID_MAX ? bta_sys_cb.is_reg[id] : FALSE;
}

void bta_sys_sendmsg(void *p_msg) {
  GKI_send_msg(bta_sys_cb.task_id, p_bta_sys_cfg->mbox, p_msg);
}

tBTA_STATUS bta_sys_post_hdr(UINT16 event, UINT16 layer_specific) {
  BT_HDR *p_msg = (BT_HDR *)bta_sys_msg_alloc(event, layer_specific, sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

void bta_sys_post_port(tBTU_PEND *p_pend, UINT16 event, UINT16 layer_specific, UINT16 port_handle,
                       UINT8 kind) {
  tBTA_SYS_PORT_MSG *p_msg =
      btu_pend_waiting(p_pend) ? NULL : (tBTA_SYS_PORT_MSG *)GKI_getbuf(sizeof(*p_msg));
  if (p_msg == NULL) {
    APPL_TRACE_WARNING("BTA port event 0x%x kept: no buffer", event);
    btu_pend_push(p_pend, ((UINT32)port_handle << 16) | event, kind, 0xFFFF0000u);
    return;
  }
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = event;
  p_msg->hdr.layer_specific = layer_specific;
  p_msg->port_handle = port_handle;
  bta_sys_sendmsg(p_msg);
}

/* The module's handler for a message, or NULL when the module is not registered. */
static tBTA_SYS_EVT_HDLR *bta_sys_hdlr_of(UINT16 event) {
  UINT8 id;
  if (event == 0x0515) {
    id = BTA_ID_AG;
  } else if (event == 0x1916) {
    id = BTA_ID_HS;
  } else {
    id = (UINT8)(event >> 8);
  }
  if (id >= BTA_ID_MAX || bta_sys_cb.reg[id] == NULL) {
    APPL_TRACE_WARNING("BTA got unregistered event id %d", id);
    return NULL;
  }
  return bta_sys_cb.reg[id]->evt_hdlr;
}

void bta_sys_settle_port(tBTU_PEND *p_pend, UINT16 layer_specific) {
  UINT32 code;
  while (btu_pend_pop(p_pend, &code)) {
    union {
      tBTA_SYS_PORT_MSG port;
      UINT8 room[BTA_SYS_LOCAL_MSG_MAX];
    } msg;
    memset(&msg, 0, sizeof(msg));
    msg.port.hdr.event = (UINT16)code;
    msg.port.hdr.layer_specific = layer_specific;
    msg.port.port_handle = (UINT16)(code >> 16);
    bta_sys_event_in_place(&msg.port.hdr);
  }
}

void bta_sys_event_in_place(BT_HDR *p_msg) {
  tBTA_SYS_EVT_HDLR *p_hdlr = bta_sys_hdlr_of(p_msg->event);
  if (p_hdlr != NULL)
    p_hdlr(p_msg);
}

/* The call-ins' answers kept for want of a buffer (bta_sys_ci.h): each place is free, being
 * filled by the call-in, ready for the stack task, or being handed on; `seq` keeps the order they
 * were taken in. */
enum { BTA_SYS_CI_FREE, BTA_SYS_CI_FILLING, BTA_SYS_CI_READY, BTA_SYS_CI_HANDING };
typedef struct {
  /* Aligned as a pool buffer is: the module reads it as its message union. */
  union alignas(alignof(max_align_t)) {
    BT_HDR hdr;
    UINT8 room[BTA_SYS_LOCAL_MSG_MAX];
  } msg;
  UINT8 state;
  BOOLEAN dropped; /* its request ended while the call-in filled it */
  tBTA_SYS_CI_KEY key;
  UINT32 seq;
} tBTA_SYS_CI_PLACE;
static tBTA_SYS_CI_PLACE bta_sys_ci_place[BTA_SYS_CI_KEPT_MAX];
static UINT32 bta_sys_ci_seq;
static UINT8 bta_sys_ci_used; /* places not free */

static tBTA_SYS_CI_PLACE *bta_sys_ci_place_of(void *p_msg) {
  for (tBTA_SYS_CI_PLACE &p : bta_sys_ci_place)
    if (p_msg == &p.msg)
      return &p;
  return NULL;
}

/* The check for kept answers and the take, from the pools or the table, are one hold of the lock:
 * an answer takes a pool buffer only while none is kept, and a record's second answer is lost
 * whenever its first is kept, whichever task answers. Answers for different records that are
 * taken at once by different tasks may still reach their modules in either order (a pool buffer
 * is posted once its call-in has filled it, a place is handed on once it is ready): each record
 * awaits one answer at a time, so nothing relies on the order between records. */
void *bta_sys_ci_getbuf(UINT16 size, UINT16 event, UINT16 layer_specific, tBTA_SYS_CI_KEY key) {
  BT_HDR *p_msg = NULL;
  BOOLEAN kept = FALSE;
  GKI_disable();
  /* While answers are kept, the next ones wait behind them. */
  if (bta_sys_ci_used == 0)
    p_msg = (BT_HDR *)bta_sys_msg_alloc(event, layer_specific, size);
  if (p_msg == NULL && size <= BTA_SYS_LOCAL_MSG_MAX) {
    /* A record awaits one answer at a time: a second one kept for it while the first still
     * waits was not asked for (an owner answering again), and would take the place of another
     * record's answer. */
    BOOLEAN again = FALSE;
    if ((key & 0xFFFF) != BTA_SYS_CI_ANY) {
      for (const tBTA_SYS_CI_PLACE &p : bta_sys_ci_place)
        if ((p.state == BTA_SYS_CI_FILLING || p.state == BTA_SYS_CI_READY) && !p.dropped &&
            p.key == key)
          again = TRUE;
    }
    for (tBTA_SYS_CI_PLACE &p : bta_sys_ci_place) {
      if (again)
        break;
      if (p.state == BTA_SYS_CI_FREE) {
        p.state = BTA_SYS_CI_FILLING;
        p.dropped = FALSE;
        p.key = key;
        p.seq = bta_sys_ci_seq++;
        bta_sys_ci_used++;
        p_msg = &p.msg.hdr;
        kept = TRUE;
        break;
      }
    }
  }
  GKI_enable();
  if (p_msg == NULL) {
    APPL_TRACE_ERROR("BTA answer 0x%04x lost: no room to keep it, or one is kept for its request",
                     event);
    return NULL;
  }
  if (!kept)
    return p_msg;
  APPL_TRACE_WARNING("BTA answer 0x%04x kept: no buffer", event);
  memset(p_msg, 0, BTA_SYS_LOCAL_MSG_MAX);
  btu_register_settle(bta_sys_settle);
  p_msg->event = event;
  p_msg->layer_specific = layer_specific;
  return p_msg;
}

void bta_sys_ci_send(void *p_msg) {
  tBTA_SYS_CI_PLACE *p_place = bta_sys_ci_place_of(p_msg);
  if (p_place == NULL) {
    bta_sys_sendmsg(p_msg);
    return;
  }
  GKI_disable();
  if (p_place->dropped) {
    p_place->state = BTA_SYS_CI_FREE;
    bta_sys_ci_used--;
  } else {
    p_place->state = BTA_SYS_CI_READY;
  }
  GKI_enable();
  btu_pend_wake();
}

void bta_sys_ci_drop(tBTA_SYS_CI_KEY key) {
  GKI_disable();
  for (tBTA_SYS_CI_PLACE &p : bta_sys_ci_place) {
    if (p.state == BTA_SYS_CI_FREE || p.key != key)
      continue;
    if (p.state == BTA_SYS_CI_READY) {
      p.state = BTA_SYS_CI_FREE;
      bta_sys_ci_used--;
    } else {
      p.dropped = TRUE;
    }
  }
  GKI_enable();
}

BOOLEAN bta_sys_ci_kept(void) {
  GKI_disable();
  BOOLEAN kept = bta_sys_ci_used != 0;
  GKI_enable();
  return kept;
}

/* Hands the kept answers to their modules in the order they were taken; one still being filled
 * holds back those behind it (its call-in wakes the stack task when it is sent). */
static void bta_sys_ci_settle(void) {
  for (;;) {
    tBTA_SYS_CI_PLACE *p_first = NULL;
    GKI_disable();
    for (tBTA_SYS_CI_PLACE &p : bta_sys_ci_place)
      if (p.state != BTA_SYS_CI_FREE && (p_first == NULL || p.seq - p_first->seq > 0x80000000u))
        p_first = &p;
    BOOLEAN ready = p_first != NULL && p_first->state == BTA_SYS_CI_READY;
    if (ready)
      p_first->state = BTA_SYS_CI_HANDING;
    GKI_enable();
    if (!ready)
      return;
    bta_sys_event_in_place(&p_first->msg.hdr);
    GKI_disable();
    p_first->state = BTA_SYS_CI_FREE;
    bta_sys_ci_used--;
    GKI_enable();
  }
}

/* The lists that have kept a module's event (bta_sys_kept.h), in the order they first kept one;
 * a list stays listed. */
static tBTA_SYS_KEPT *bta_sys_kept_list[BTA_SYS_KEPT_LISTS];

static BOOLEAN bta_sys_kept_listed(tBTA_SYS_KEPT *p_kept) {
  for (tBTA_SYS_KEPT *&p : bta_sys_kept_list) {
    if (p == NULL)
      p = p_kept;
    if (p == p_kept)
      return TRUE;
  }
  return FALSE;
}

static UINT8 *bta_sys_kept_rec(tBTA_SYS_KEPT *p_kept, UINT8 i) {
  return (UINT8 *)p_kept->p_recs + (size_t)i * p_kept->rec_size;
}

/* Takes the kept message at place i off the list, moving those behind it up. */
static void bta_sys_kept_remove(tBTA_SYS_KEPT *p_kept, UINT8 i, UINT8 count) {
  memmove(bta_sys_kept_rec(p_kept, i), bta_sys_kept_rec(p_kept, (UINT8)(i + 1)),
          (size_t)(count - 1 - i) * p_kept->rec_size);
  memmove(&p_kept->len[i], &p_kept->len[i + 1], (size_t)(count - 1 - i) * sizeof(p_kept->len[0]));
  memmove(&p_kept->seq[i], &p_kept->seq[i + 1], (size_t)(count - 1 - i) * sizeof(p_kept->seq[0]));
}

/* The order kept messages came in, over every list (a pair compares its heads by it). */
static UINT32 bta_sys_kept_seq;

void bta_sys_kept_pair(tBTA_SYS_KEPT *p_a, tBTA_SYS_KEPT *p_b) {
  p_a->p_pair = p_b;
  p_b->p_pair = p_a;
}

/* The list, or its pair, keeps messages: a new one waits behind them. */
static BOOLEAN bta_sys_kept_pair_waiting(tBTA_SYS_KEPT *p_kept) {
  return btu_pend_waiting(&p_kept->pend) ||
         (p_kept->p_pair != NULL && btu_pend_waiting(&p_kept->p_pair->pend));
}

void bta_sys_post_or_keep(tBTA_SYS_KEPT *p_kept, const BT_HDR *p_msg, UINT16 len, UINT32 code,
                          UINT8 kind) {
  BT_HDR *p_buf = bta_sys_kept_pair_waiting(p_kept) ? NULL : (BT_HDR *)GKI_getbuf(len);
  if (p_buf != NULL) {
    memcpy(p_buf, p_msg, len);
    if (p_kept->p_fix != NULL)
      p_kept->p_fix(p_buf);
    bta_sys_sendmsg(p_buf);
    return;
  }
  if (len > p_kept->rec_size || !bta_sys_kept_listed(p_kept)) {
    APPL_TRACE_ERROR("BTA event 0x%04x lost: no buffer and no room to keep it", p_msg->event);
    if (p_kept->p_drop != NULL)
      p_kept->p_drop(p_msg);
    return;
  }
  APPL_TRACE_WARNING("BTA event 0x%04x kept: no buffer, or earlier ones are kept", p_msg->event);
  btu_register_settle(bta_sys_settle);
  /* Room is made as btu_pend_keep makes it, over records of the list's own size. */
  UINT8 gone[2];
  BOOLEAN keep;
  UINT8 count = p_kept->pend.count;
  UINT8 n = btu_pend_make_room(&p_kept->pend, code, kind, p_kept->key_mask, gone, &keep);
  while (n-- != 0) {
    const BT_HDR *p_gone = (const BT_HDR *)bta_sys_kept_rec(p_kept, gone[n]);
    APPL_TRACE_WARNING("BTA event 0x%04x given up: too many kept", p_gone->event);
    if (p_kept->p_drop != NULL)
      p_kept->p_drop(p_gone);
    bta_sys_kept_remove(p_kept, gone[n], count--);
  }
  if (keep && p_kept->pend.count < BTU_PEND_MAX) {
    UINT8 *p_rec = bta_sys_kept_rec(p_kept, p_kept->pend.count);
    memset(p_rec, 0, p_kept->rec_size);
    memcpy(p_rec, p_msg, len);
    p_kept->len[p_kept->pend.count] = len;
    p_kept->seq[p_kept->pend.count] = ++bta_sys_kept_seq;
    p_kept->pend.code[p_kept->pend.count] = code;
    p_kept->pend.kind[p_kept->pend.count++] = kind;
  } else {
    APPL_TRACE_WARNING("BTA event 0x%04x given up: too many kept", p_msg->event);
    if (p_kept->p_drop != NULL)
      p_kept->p_drop(p_msg);
  }
  btu_pend_wake();
}

void bta_sys_kept_forget(tBTA_SYS_KEPT *p_kept, tBTA_SYS_KEPT_MATCH *p_match, const void *p_ctx) {
  UINT8 n = 0;
  for (UINT8 i = 0; i < p_kept->pend.count; i++) {
    const BT_HDR *p_msg = (const BT_HDR *)bta_sys_kept_rec(p_kept, i);
    if (p_match(p_msg, p_ctx)) {
      if (p_kept->p_drop != NULL)
        p_kept->p_drop(p_msg);
      continue;
    }
    if (n != i) {
      memcpy(bta_sys_kept_rec(p_kept, n), p_msg, p_kept->rec_size);
      p_kept->len[n] = p_kept->len[i];
      p_kept->seq[n] = p_kept->seq[i];
      p_kept->pend.code[n] = p_kept->pend.code[i];
      p_kept->pend.kind[n] = p_kept->pend.kind[i];
    }
    n++;
  }
  p_kept->pend.count = n;
}

static BOOLEAN bta_sys_kept_any(const BT_HDR *, const void *) {
  return TRUE;
}

void bta_sys_kept_clear(tBTA_SYS_KEPT *p_kept) {
  bta_sys_kept_forget(p_kept, bta_sys_kept_any, NULL);
}

BOOLEAN bta_sys_kept_waiting(tBTA_SYS_KEPT *p_kept) {
  return btu_pend_waiting(&p_kept->pend);
}

/* The list whose oldest message comes first: p_kept, or its pair when that one's came earlier. */
static tBTA_SYS_KEPT *bta_sys_kept_next(tBTA_SYS_KEPT *p_kept) {
  tBTA_SYS_KEPT *p_pair = p_kept->p_pair;
  if (p_pair == NULL || p_pair->pend.count == 0)
    return p_kept;
  if (p_kept->pend.count == 0 || (INT32)(p_pair->seq[0] - p_kept->seq[0]) < 0)
    return p_pair;
  return p_kept;
}

/* Hands on what the lists kept, each list in order, a pair merged in the order its messages
 * came. Each message is taken off before it is handed on: what the handler's work reports
 * meanwhile joins the list behind the rest. */

static void bta_sys_kept_settle(void) {
  for (tBTA_SYS_KEPT *p_list : bta_sys_kept_list) {
    if (p_list == NULL)
      continue;
    UINT32 code;
    tBTA_SYS_KEPT *p_kept;
    while (btu_pend_pop(&(p_kept = bta_sys_kept_next(p_list))->pend, &code)) {
      union alignas(alignof(max_align_t)) {
        BT_HDR hdr;
        UINT8 room[BTA_SYS_KEPT_MSG_MAX];
      } msg;
      memset(&msg, 0, sizeof(msg));
      /* The list's count already left out the record taken. */
      UINT8 count = (UINT8)(p_kept->pend.count + 1);
      memcpy(&msg, bta_sys_kept_rec(p_kept, 0), p_kept->len[0]);
      bta_sys_kept_remove(p_kept, 0, count);
      if (p_kept->p_fix != NULL)
        p_kept->p_fix(&msg.hdr);
      bta_sys_event_in_place(&msg.hdr);
    }
  }
}

/* The modules' kept events first: a call-in answers what its module was told, an event that ends
 * a request forgets the answer kept for it, and an answer a handed-on event asks for meanwhile is
 * handed on in the same run. */
void bta_sys_settle(void) {
  bta_sys_kept_settle();
  bta_sys_ci_settle();
}

void bta_sys_event(BT_HDR *p_msg) {
  APPL_TRACE_EVENT("BTA got event 0x%x", p_msg->event);
  tBTA_SYS_EVT_HDLR *p_hdlr = bta_sys_hdlr_of(p_msg->event);
  if (p_hdlr == NULL || p_hdlr(p_msg))
    GKI_freebuf(p_msg);
}

void bta_sys_timer_update(void) {
  if (!bta_sys_cb.timers_disabled)
    ptim_timer_update(&bta_sys_cb.ptim_cb);
}

void bta_sys_start_timer(TIMER_LIST_ENT *p_tle, UINT16 type, INT32 timeout_ms) {
  ptim_start_timer(&bta_sys_cb.ptim_cb, p_tle, type, timeout_ms);
}

void bta_sys_stop_timer(TIMER_LIST_ENT *p_tle) {
  ptim_stop_timer(&bta_sys_cb.ptim_cb, p_tle);
}

UINT32 bta_sys_get_remaining_ms(TIMER_LIST_ENT *p_tle) {
  return ptim_get_remaining_ms(&bta_sys_cb.ptim_cb, p_tle);
}

void bta_sys_disable(tBTA_SYS_HW_MODULE module) {
  UINT8 first, last;
  APPL_TRACE_DEBUG("bta_sys_disable: module %i", module);
  if (!bta_sys_hw_range(module, &first, &last)) {
    APPL_TRACE_WARNING("bta_sys_disable: unkown module");
    return;
  }
  for (UINT8 id = first; id <= last; id++) {
    if (bta_sys_cb.reg[id] != NULL && bta_sys_cb.is_reg[id] && bta_sys_cb.reg[id]->disable)
      bta_sys_cb.reg[id]->disable();
  }
}

void bta_sys_disable_timers(void) {
  bta_sys_cb.timers_disabled = TRUE;
}

void bta_sys_set_trace_level(UINT8 level) {
  appl_trace_level = level;
}

UINT16 bta_sys_get_sys_features(void) {
  return bta_sys_cb.sys_features;
}

void bta_sys_set_sys_features(UINT16 sys_features) {
  bta_sys_cb.sys_features = sys_features;
}

/* Hardware state machine. */
enum {
  BTA_SYS_HW_API_ENABLE,
  BTA_SYS_HW_EVT_ENABLED,
  BTA_SYS_HW_EVT_STACK_ENABLED,
  BTA_SYS_HW_API_DISABLE,
  BTA_SYS_HW_EVT_DISABLED,
  BTA_SYS_HW_ERROR,
  BTA_SYS_HW_API_KEEP,
  BTA_SYS_HW_API_WITHDRAW,
  BTA_SYS_HW_RESTART,
  BTA_SYS_IGNORE
};

typedef void (*tBTA_SYS_ACTION)(tBTA_SYS_HW_MSG *p_msg);

static void bta_sys_hw_api_enable(tBTA_SYS_HW_MSG *p_msg);
static void bta_sys_hw_evt_enabled(tBTA_SYS_HW_MSG *p_msg);
static void bta_sys_hw_evt_stack_enabled(tBTA_SYS_HW_MSG *p_msg);
static void bta_sys_hw_api_disable(tBTA_SYS_HW_MSG *p_msg);
static void bta_sys_hw_evt_disabled(tBTA_SYS_HW_MSG *p_msg);
static void bta_sys_hw_error(tBTA_SYS_HW_MSG *p_msg);
static void bta_sys_hw_api_keep(tBTA_SYS_HW_MSG *p_msg);
static void bta_sys_hw_api_withdraw(tBTA_SYS_HW_MSG *p_msg);
static void bta_sys_hw_restart(tBTA_SYS_HW_MSG *p_msg);

static const tBTA_SYS_ACTION bta_sys_action[] = {
    bta_sys_hw_api_enable,  bta_sys_hw_evt_enabled,  bta_sys_hw_evt_stack_enabled,
    bta_sys_hw_api_disable, bta_sys_hw_evt_disabled, bta_sys_hw_error,
    bta_sys_hw_api_keep,    bta_sys_hw_api_withdraw, bta_sys_hw_restart};

#define BTA_SYS_NUM_HW_EVTS 6
/* {action 1, action 2, next state} by state and event. */
static const UINT8 bta_sys_st_tbl[4][BTA_SYS_NUM_HW_EVTS][3] = {
    /* OFF */
    {{BTA_SYS_HW_API_ENABLE, BTA_SYS_IGNORE, BTA_SYS_HW_STARTING},
     {BTA_SYS_IGNORE, BTA_SYS_IGNORE, BTA_SYS_HW_STARTING},
     {BTA_SYS_IGNORE, BTA_SYS_IGNORE, BTA_SYS_HW_ON},
     {BTA_SYS_HW_EVT_DISABLED, BTA_SYS_IGNORE, BTA_SYS_HW_OFF},
     {BTA_SYS_IGNORE, BTA_SYS_IGNORE, BTA_SYS_HW_OFF},
     {BTA_SYS_IGNORE, BTA_SYS_IGNORE, BTA_SYS_HW_OFF}},
    /* STARTING */
    {{BTA_SYS_IGNORE, BTA_SYS_IGNORE, BTA_SYS_HW_STARTING},
     {BTA_SYS_HW_EVT_ENABLED, BTA_SYS_IGNORE, BTA_SYS_HW_STARTING},
     {BTA_SYS_HW_EVT_STACK_ENABLED, BTA_SYS_IGNORE, BTA_SYS_HW_ON},
     {BTA_SYS_IGNORE, BTA_SYS_IGNORE, BTA_SYS_HW_STOPPING},
     {BTA_SYS_HW_EVT_DISABLED, BTA_SYS_HW_API_ENABLE, BTA_SYS_HW_STARTING},
     {BTA_SYS_HW_ERROR, BTA_SYS_IGNORE, BTA_SYS_HW_ON}},
    /* ON */
    {{BTA_SYS_HW_API_ENABLE, BTA_SYS_IGNORE, BTA_SYS_HW_ON},
     {BTA_SYS_IGNORE, BTA_SYS_IGNORE, BTA_SYS_HW_ON},
     {BTA_SYS_IGNORE, BTA_SYS_IGNORE, BTA_SYS_HW_ON},
     {BTA_SYS_HW_API_DISABLE, BTA_SYS_IGNORE, BTA_SYS_HW_ON},
     {BTA_SYS_HW_ERROR, BTA_SYS_IGNORE, BTA_SYS_HW_ON},
     {BTA_SYS_HW_ERROR, BTA_SYS_IGNORE, BTA_SYS_HW_ON}},
    /* STOPPING: an enable is kept until the hardware is off, then served (restart) */
    {{BTA_SYS_HW_API_KEEP, BTA_SYS_IGNORE, BTA_SYS_HW_STOPPING},
     {BTA_SYS_HW_EVT_ENABLED, BTA_SYS_IGNORE, BTA_SYS_HW_STOPPING},
     {BTA_SYS_HW_EVT_STACK_ENABLED, BTA_SYS_HW_API_DISABLE, BTA_SYS_HW_STOPPING},
     {BTA_SYS_HW_API_WITHDRAW, BTA_SYS_IGNORE, BTA_SYS_HW_STOPPING},
     {BTA_SYS_HW_EVT_DISABLED, BTA_SYS_HW_RESTART, BTA_SYS_HW_OFF},
     {BTA_SYS_HW_API_DISABLE, BTA_SYS_IGNORE, BTA_SYS_HW_STOPPING}},
};

BOOLEAN bta_sys_sm_execute(BT_HDR *p_msg) {
  UINT8 evt = (UINT8)(p_msg->event & 0x00FF);
  APPL_TRACE_EVENT("bta_sys_sm_execute state:%d, event:0x%x", bta_sys_cb.state, p_msg->event);
  if (evt >= BTA_SYS_NUM_HW_EVTS || bta_sys_cb.state > BTA_SYS_HW_STOPPING)
    return TRUE;
  const UINT8 *row = bta_sys_st_tbl[bta_sys_cb.state][evt];
  bta_sys_cb.state = row[2];
  if (row[0] != BTA_SYS_IGNORE) {
    bta_sys_action[row[0]]((tBTA_SYS_HW_MSG *)p_msg);
    if (row[1] != BTA_SYS_IGNORE)
      bta_sys_action[row[1]]((tBTA_SYS_HW_MSG *)p_msg);
  }
  return TRUE;
}

static BOOLEAN bta_sys_sm_handler(BT_HDR *p_msg) {
  return bta_sys_sm_execute(p_msg);
}

tBTA_SYS_HW_STATE bta_sys_hw_state(void) {
  return bta_sys_cb.state;
}

UINT32 bta_sys_hw_module_active(void) {
  return bta_sys_cb.sys_hw_module_active;
}

void bta_sys_hw_register(tBTA_SYS_HW_MODULE module, tBTA_SYS_HW_CBACK *cback) {
  if (module < BTA_SYS_MAX_HW_MODULES)
    bta_sys_cb.sys_hw_cback[module] = cback;
}

void bta_sys_hw_unregister(tBTA_SYS_HW_MODULE module) {
  if (module < BTA_SYS_MAX_HW_MODULES)
    bta_sys_cb.sys_hw_cback[module] = NULL;
}

/* Posts a hardware message to the state machine; nothing when no buffer is free. */
static void bta_sys_hw_post(UINT16 event, tBTA_SYS_HW_MODULE module) {
  tBTA_SYS_HW_MSG *p_msg = (tBTA_SYS_HW_MSG *)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
  if (p_msg == NULL)
    return;
  p_msg->hdr.event = event;
  p_msg->hdr.layer_specific = 0;
  p_msg->hw_module = module;
  bta_sys_sendmsg(p_msg);
}

void bta_sys_hw_ci_enabled(tBTA_SYS_HW_MODULE module) {
  bta_sys_hw_post(BTA_SYS_EVT_ENABLED_EVT, module);
}

void bta_sys_hw_ci_disabled(tBTA_SYS_HW_MODULE module) {
  bta_sys_hw_post(BTA_SYS_EVT_DISABLED_EVT, module);
}

void bta_sys_hw_btm_cback(UINT8 status) {
  UINT16 event;
  if (status == BTM_DEV_STATUS_UP)
    event = BTA_SYS_EVT_STACK_ENABLED_EVT;
  else if (status == BTM_DEV_STATUS_DOWN)
    event = BTA_SYS_ERROR_EVT;
  else
    return;
  tBTA_SYS_HW_MSG *p_msg = (tBTA_SYS_HW_MSG *)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
  if (p_msg == NULL) {
    APPL_TRACE_DEBUG("ERROR bta_sys_hw_btm_cback couldn't send msg");
    return;
  }
  p_msg->hdr.event = event;
  p_msg->hdr.layer_specific = 0;
  p_msg->hw_module = BTA_SYS_HW_BLUETOOTH;
  bta_sys_sendmsg(p_msg);
}

static void bta_sys_hw_api_enable(tBTA_SYS_HW_MSG *p_msg) {
  tBTA_SYS_HW_MODULE module = p_msg->hw_module;
  if (module >= BTA_SYS_MAX_HW_MODULES)
    return;
  if (bta_sys_cb.sys_hw_module_active != 0 || bta_sys_cb.state == BTA_SYS_HW_ON) {
    bta_sys_cb.sys_hw_module_active |= (UINT32)1 << module;
    if (bta_sys_cb.sys_hw_cback[module])
      bta_sys_cb.sys_hw_cback[module](BTA_SYS_HW_ON_EVT);
  } else {
    bta_sys_cb.sys_hw_module_active = (UINT32)1 << module;
    bta_sys_hw_co_enable(module);
  }
  APPL_TRACE_EVENT("bta_sys_hw_api_enable for %d, active modules 0x%04X", module,
                   bta_sys_cb.sys_hw_module_active);
}

static void bta_sys_hw_evt_enabled(tBTA_SYS_HW_MSG *p_msg) {
  APPL_TRACE_EVENT("bta_sys_hw_evt_enabled for %i", p_msg->hw_module);
  if (BTA_DmIsDeviceUp())
    bta_sys_hw_post(BTA_SYS_EVT_STACK_ENABLED_EVT, p_msg->hw_module);
}

static void bta_sys_hw_evt_stack_enabled(tBTA_SYS_HW_MSG *) {
  for (int i = 0; i < BTA_SYS_MAX_HW_MODULES; i++) {
    if (bta_sys_cb.sys_hw_cback[i])
      bta_sys_cb.sys_hw_cback[i](BTA_SYS_HW_ON_EVT);
  }
}

static void bta_sys_hw_api_disable(tBTA_SYS_HW_MSG *p_msg) {
  tBTA_SYS_HW_MODULE module = p_msg->hw_module;
  bta_sys_disable(module);
  if (module < 32)
    bta_sys_cb.sys_hw_module_active &= ~((UINT32)1 << module);
  if (bta_sys_cb.sys_hw_module_active == 0) {
    bta_sys_cb.state = BTA_SYS_HW_STOPPING;
    bta_sys_hw_co_disable(module);
  } else if (module < BTA_SYS_MAX_HW_MODULES && bta_sys_cb.sys_hw_cback[module]) {
    bta_sys_cb.sys_hw_cback[module](BTA_SYS_HW_OFF_EVT);
  }
}

/* The hardware is off: the module whose disable switched it off is told, unless its enable came
 * meanwhile and is kept (its callback now waits for that enable's answer). Only that module: the
 * modules that disabled before it were told at their disable, and a module registered for its
 * enable's answer (its request on its way, or kept) would take the off for the end of its
 * enable. */
static void bta_sys_hw_evt_disabled(tBTA_SYS_HW_MSG *p_msg) {
  tBTA_SYS_HW_MODULE module = p_msg->hw_module;
  if (module < BTA_SYS_MAX_HW_MODULES &&
      !(bta_sys_cb.sys_hw_module_active & ((UINT32)1 << module)) && bta_sys_cb.sys_hw_cback[module])
    bta_sys_cb.sys_hw_cback[module](BTA_SYS_HW_OFF_EVT);
}

/* An enable while the hardware is being switched off: the module is counted on, and the hardware
 * is switched on again once it is off (bta_sys_hw_restart). */
static void bta_sys_hw_api_keep(tBTA_SYS_HW_MSG *p_msg) {
  if (p_msg->hw_module < BTA_SYS_MAX_HW_MODULES)
    bta_sys_cb.sys_hw_module_active |= (UINT32)1 << p_msg->hw_module;
}

/* A disable while the hardware is being switched off: an enable kept meanwhile is withdrawn and
 * its module told that the hardware is off for it. */
static void bta_sys_hw_api_withdraw(tBTA_SYS_HW_MSG *p_msg) {
  tBTA_SYS_HW_MODULE module = p_msg->hw_module;
  if (module >= BTA_SYS_MAX_HW_MODULES ||
      !(bta_sys_cb.sys_hw_module_active & ((UINT32)1 << module)))
    return;
  bta_sys_cb.sys_hw_module_active &= ~((UINT32)1 << module);
  if (bta_sys_cb.sys_hw_cback[module])
    bta_sys_cb.sys_hw_cback[module](BTA_SYS_HW_OFF_EVT);
}

/* The hardware is off: an enable kept while it was stopping switches it on again. */
static void bta_sys_hw_restart(tBTA_SYS_HW_MSG *) {
  for (int m = 0; m < BTA_SYS_MAX_HW_MODULES; m++) {
    if (bta_sys_cb.sys_hw_module_active & ((UINT32)1 << m)) {
      bta_sys_cb.state = BTA_SYS_HW_STARTING;
      bta_sys_hw_co_enable((tBTA_SYS_HW_MODULE)m);
      return;
    }
  }
}

/* What the recovery still owes a hardware module. */
#define BTA_SYS_HW_RECOVER_DISABLE 0x01
#define BTA_SYS_HW_RECOVER_ENABLE 0x02
#define BTA_SYS_HW_RECOVER_RETRY_MS 100

/* Set while the recovery posts on this task: its own enables and disables do not end it. */
static thread_local BOOLEAN bta_sys_hw_recovering = FALSE;

/* Posts module `module`'s disable or enable of the recovery: TRUE when it was posted. */
static BOOLEAN bta_sys_hw_recover_post(int module, BOOLEAN enable) {
  tBTA_STATUS posted = BTA_SUCCESS;
  bta_sys_hw_recovering = TRUE;
  switch (module) {
    case BTA_SYS_HW_BLUETOOTH:
      posted = enable ? BTA_EnableBluetooth(NULL) : BTA_DisableBluetooth();
      break;
    case BTA_SYS_HW_FMRX:
      posted = enable ? BTA_FmEnable(0, NULL, 0) : BTA_FmDisable();
      break;
    case BTA_SYS_HW_GPS:
      posted = enable ? BTA_GpsEnable(NULL) : BTA_GpsDisable();
      break;
    default:
      break;
  }
  bta_sys_hw_recovering = FALSE;
  return posted == BTA_SUCCESS;
}

void bta_sys_hw_client_posted(tBTA_SYS_HW_MODULE module) {
  if (bta_sys_hw_recovering || module >= BTA_SYS_MAX_HW_MODULES)
    return;
  GKI_disable();
  bta_sys_cb.hw_recover_owed[module] = 0;
  GKI_enable();
}

static void bta_sys_hw_recover(void);
static void bta_sys_hw_recover_tout(void *) {
  bta_sys_hw_recover();
}

/* Posts what the recovery still owes, the disables first, then the enables of the modules
 * whose disable went: a post that finds no buffer is tried again a little later (lost, the
 * module would stay off for good), and a module's enable never goes ahead of its disable. */
static void bta_sys_hw_recover(void) {
  BOOLEAN left = FALSE;
  for (int step : {BTA_SYS_HW_RECOVER_DISABLE, BTA_SYS_HW_RECOVER_ENABLE}) {
    for (int m = 0; m < BTA_SYS_MAX_HW_MODULES; m++) {
      UINT8 &owed = bta_sys_cb.hw_recover_owed[m];
      GKI_disable();
      UINT8 now = owed;
      GKI_enable();
      if (!(now & step))
        continue;
      if (step == BTA_SYS_HW_RECOVER_ENABLE && (now & BTA_SYS_HW_RECOVER_DISABLE))
        continue;
      if (bta_sys_hw_recover_post(m, step == BTA_SYS_HW_RECOVER_ENABLE)) {
        GKI_disable();
        owed &= (UINT8)~step;
        GKI_enable();
      } else {
        left = TRUE;
      }
    }
  }
  if (left) {
    APPL_TRACE_ERROR("bta_sys_hw_recover: no buffer for the recovery, tried again later");
    bta_sys_cb.hw_recover_timer.p_cback = bta_sys_hw_recover_tout;
    bta_sys_start_timer(&bta_sys_cb.hw_recover_timer, 0, BTA_SYS_HW_RECOVER_RETRY_MS);
  }
}

void bta_sys_hw_recover_enable(tBTA_SYS_HW_MODULE module) {
  if (module >= BTA_SYS_MAX_HW_MODULES)
    return;
  GKI_disable();
  bta_sys_cb.hw_recover_owed[module] |= BTA_SYS_HW_RECOVER_ENABLE;
  GKI_enable();
  bta_sys_hw_recover();
}

/* The controller went down: disable, then enable again, whatever was active. */
static void bta_sys_hw_error(tBTA_SYS_HW_MSG *) {
  APPL_TRACE_DEBUG("bta_sys_hw_error");
  for (int m : {BTA_SYS_HW_BLUETOOTH, BTA_SYS_HW_FMRX, BTA_SYS_HW_GPS})
    if (bta_sys_cb.sys_hw_module_active & (1u << m)) {
      GKI_disable();
      bta_sys_cb.hw_recover_owed[m] = BTA_SYS_HW_RECOVER_DISABLE | BTA_SYS_HW_RECOVER_ENABLE;
      GKI_enable();
    }
  bta_sys_hw_recover();
}

/* Application timer list: one GKI timer of one-second period drives a list in milliseconds. */
void ptim_init(tPTIM_CB *p_cb, UINT16 period, UINT8 timer_id) {
  GKI_init_timer_list(&p_cb->timer_queue);
  p_cb->period = period;
  p_cb->timer_id = timer_id;
  p_cb->last_gki_ticks = 0;
}

/* Whether a kept list (bta_sys_kept.h) still holds an event of module `id`. */
static BOOLEAN bta_sys_kept_of_module(UINT8 id) {
  for (tBTA_SYS_KEPT *p_list : bta_sys_kept_list) {
    if (p_list == NULL)
      continue;
    for (UINT8 i = 0; i < p_list->pend.count; i++)
      if ((((const BT_HDR *)bta_sys_kept_rec(p_list, i))->event >> 8) == id)
        return TRUE;
  }
  return FALSE;
}

/* Posts the expiry of an entry that has left the list: a header-only message of the entry's
 * event naming `link` (bta_sys_link_to_msg). It never overtakes an event its module keeps (in
 * the block's own list `p_pend`, or in a kept list), and no buffer may carry it: in either case
 * the entry goes back on the list and expires again a period later, so the module hears it once
 * what came before it was handed on and buffers return (a module waiting on its time-out would
 * otherwise wait for good). Stopping or restarting the timer meanwhile forgets it, as it would a
 * timer that had not run out: a session's end, kept until then, stops its timers. */
static void ptim_post(tPTIM_CB *p_cb, TIMER_LIST_ENT *p_tle, UINT32 link, tBTU_PEND *p_pend) {
  BOOLEAN behind = (p_pend != NULL && btu_pend_waiting(p_pend)) ||
                   bta_sys_kept_of_module((UINT8)(p_tle->event >> 8));
  BT_HDR *p_msg = behind ? NULL : (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p_msg == NULL) {
    ptim_start_timer(p_cb, p_tle, p_tle->event, p_cb->period);
    return;
  }
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->event = p_tle->event;
  bta_sys_link_to_msg(p_msg, link);
  bta_sys_sendmsg(p_msg);
}

void bta_sys_timer_post(TIMER_LIST_ENT *p_tle, UINT32 link, tBTU_PEND *p_pend) {
  ptim_post(&bta_sys_cb.ptim_cb, p_tle, link, p_pend);
}

void ptim_timer_update(tPTIM_CB *p_cb) {
  UINT32 new_ticks = GKI_get_tick_count();
  UINT32 period_ms = GKI_TICKS_TO_MS(new_ticks - p_cb->last_gki_ticks);
  GKI_update_timer_list(&p_cb->timer_queue, (INT32)period_ms);
  p_cb->last_gki_ticks = new_ticks;
  for (;;) {
    TIMER_LIST_ENT *p_tle = p_cb->timer_queue.p_first;
    if (p_tle == NULL) {
      GKI_stop_timer(p_cb->timer_id);
      return;
    }
    if (p_tle->ticks > 0)
      return;
    GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
    if (p_tle->p_cback)
      p_tle->p_cback(p_tle);
    else if (p_tle->event)
      ptim_post(p_cb, p_tle, 0, NULL);
  }
}

void ptim_start_timer(tPTIM_CB *p_cb, TIMER_LIST_ENT *p_tle, UINT16 type, INT32 timeout) {
  if (p_cb->timer_queue.p_first == NULL) {
    p_cb->last_gki_ticks = GKI_get_tick_count();
    GKI_start_timer(p_cb->timer_id, GKI_MS_TO_TICKS(p_cb->period), TRUE);
  }
  GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
  p_tle->event = type;
  p_tle->ticks = timeout;
  GKI_add_to_timer_list(&p_cb->timer_queue, p_tle);
}

void ptim_stop_timer(tPTIM_CB *p_cb, TIMER_LIST_ENT *p_tle) {
  GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
  if (p_cb->timer_queue.p_first == NULL)
    GKI_stop_timer(p_cb->timer_id);
}

UINT32 ptim_get_remaining_ms(tPTIM_CB *p_cb, TIMER_LIST_ENT *p_tle) {
  return GKI_get_remaining_ticks(&p_cb->timer_queue, p_tle);
}
