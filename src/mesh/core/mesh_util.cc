/* The advertising scheduler. The queue is kept newest first; the dispatcher picks the waiting
 * advert that is due first (of equal ones the one queued earlier), issues its one-shot command
 * when it is due and 2 ms have passed since the last one, and otherwise arms the delay timer for
 * the wait. A completion counts as one transmission. */
#include "mesh/core/mesh_util.h"

#include <stdlib.h>
#include <string.h>

#include "mesh/core/mesh_core.h"

UtilCtx mesh_util_ctx;
UINT64 mesh_util_last_adv_time;
UINT8 tavra_bt_mesh_core_adv_tx_power = 4;

/* Transmit power in dBm of each power index. */
static const INT8 mesh_util_tx_power_dbm[] = {-12, -8, -4, 0, 4};
#define MESH_UTIL_TX_POWER_MAX 4

/* No two one-shot commands closer together than this, in ms. */
#define MESH_UTIL_MIN_ADV_GAP_MS 2
/* A group or virtual destination. */
#define MESH_UTIL_DST_IS_GROUP(d) (((d) & 0x8000) != 0)

#define MESH_UTIL_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_UTIL, d, __VA_ARGS__)

static UINT8 *mesh_util_adv_data(UtilAdv *p) {
  return (UINT8 *)(p + 1);
}

static UtilAdv *mesh_util_find(UINT32 id) {
  for (UtilAdv *p = mesh_util_ctx.p_fst_adv; p != NULL; p = p->p_next) {
    if (p->id == id)
      return p;
  }
  return NULL;
}

static void mesh_util_unlink(UtilAdv *p_adv) {
  for (UtilAdv **pp = &mesh_util_ctx.p_fst_adv; *pp != NULL; pp = &(*pp)->p_next) {
    if (*pp == p_adv) {
      *pp = p_adv->p_next;
      p_adv->p_next = NULL;
      return;
    }
  }
}

/* Unlinks and frees every advert the predicate selects, without callbacks. */
template <typename Pred>
static void mesh_util_remove_if(Pred pred) {
  UtilAdv **pp = &mesh_util_ctx.p_fst_adv;
  while (*pp != NULL) {
    UtilAdv *p = *pp;
    if (pred(p)) {
      *pp = p->p_next;
      free(p);
    } else {
      pp = &p->p_next;
    }
  }
}

static void mesh_util_timer_ready(void) {
  if (!mesh_util_ctx.delay_timer_ready) {
    tavra_init_timer(&mesh_util_ctx.delay_timer, mesh_util_delay_timer_callback, 0,
                     TAVRA_MILLI_SECONDS_TIMER);
    mesh_util_ctx.delay_timer_ready = TRUE;
  }
}

static void mesh_util_call_back(UtilAdv *p_adv) {
  tavra_bt_mesh_core_send_complete_callback_t cb = p_adv->complete_callback;
  tavra_bt_mesh_event_t *p_event = p_adv->p_event;
  free(p_adv);
  if (cb == NULL)
    return;
  if (p_event != NULL)
    p_event->friend_addr = 0;
  cb(p_event);
}

/* ---- choosing and starting ---- */

static BOOLEAN mesh_util_eligible(const UtilAdv *p_adv) {
  const UINT8 q_t = MESH_ADV_FLAG_QUEUEABLE | MESH_ADV_FLAG_TRANSACTION;
  if ((p_adv->flags & q_t) == q_t) {
    /* One queueable transaction on the air at a time. */
    for (const UtilAdv *q = mesh_util_ctx.p_fst_adv; q != NULL; q = q->p_next) {
      if (q != p_adv && (q->flags & (q_t | MESH_ADV_FLAG_STARTED)) == (q_t | MESH_ADV_FLAG_STARTED))
        return FALSE;
    }
  } else if (p_adv->flags & MESH_ADV_FLAG_QUEUEABLE) {
    /* One queueable advert per destination on the air; a group blocks and is blocked by any. */
    for (const UtilAdv *q = mesh_util_ctx.p_fst_adv; q != NULL; q = q->p_next) {
      if (q == p_adv || (q->flags & q_t) != MESH_ADV_FLAG_QUEUEABLE ||
          !(q->flags & MESH_ADV_FLAG_STARTED))
        continue;
      if (q->dst == p_adv->dst || MESH_UTIL_DST_IS_GROUP(q->dst) ||
          MESH_UTIL_DST_IS_GROUP(p_adv->dst))
        return FALSE;
    }
  }
  return TRUE;
}

/* The waiting advert to start next: due first, and of equal ones queued first (the list runs
 * newest first, so a later entry wins a tie). None while a command is outstanding. */
static UtilAdv *mesh_util_choose(void) {
  if (mesh_util_ctx.one_shot_pending_id != 0)
    return NULL;
  UtilAdv *p_best = NULL;
  for (UtilAdv *p = mesh_util_ctx.p_fst_adv; p != NULL; p = p->p_next) {
    if (p->delay_end == 0 || !mesh_util_eligible(p))
      continue;
    if (p_best == NULL || p->delay_end <= p_best->delay_end)
      p_best = p;
  }
  return p_best;
}

static BOOLEAN mesh_util_start_transmission(UtilAdv *p_adv, UINT64 now) {
  one_shot_adv_param_t param;
  memset(&param, 0, sizeof(param));
  param.advertising_type = MULTI_ADVERT_NONCONNECTABLE_EVENT;
  param.advertising_channel_map = 0x07;
  param.advDataLen = p_adv->data_len;
  memcpy(param.advData, mesh_util_adv_data(p_adv), p_adv->data_len);
  if ((p_adv->flags & MESH_ADV_FLAG_SCAN_RSP) && mesh_util_ctx.scan_rsp != NULL) {
    param.scanrspDataLen = mesh_util_ctx.scan_rsp[0];
    memcpy(param.scanrspData, &mesh_util_ctx.scan_rsp[1], param.scanrspDataLen);
  }
  param.transmit_power = (INT8)tavra_bt_mesh_core_adv_tx_power;
  tavra_result_t result = tavra_set_oneshot_adv_params_r(&param, mesh_util_vsc_cmpl_cb);
  if (result != TAVRA_BT_PENDING) {
    MESH_UTIL_TRACE(1, "! tavra_set_oneshot_adv_params failed. result:%d\n", (int)result);
    return FALSE;
  }
  mesh_util_ctx.one_shot_pending_id = p_adv->id;
  mesh_util_last_adv_time = now;
  p_adv->flags |= MESH_ADV_FLAG_STARTED;
  p_adv->delay_end = 0;
  return TRUE;
}

/* An advert whose transmission could not start leaves the queue at the next sweep. It no longer
 * counts as on the air, so that it holds back nothing queued behind it. */
static void mesh_util_mark_failed(UtilAdv *p_adv) {
  p_adv->delay_end = 0;
  p_adv->flags &= (UINT8)~MESH_ADV_FLAG_STARTED;
}

/* Starts what is due, arms the delay timer for what waits, and sweeps out the adverts that
 * failed to start with their callbacks. Inside a submission or a removal (call_callback FALSE)
 * no callback runs: the sweep is left to the timer's next pass, 1 ms on, so that every advert
 * still ends with its callback. */
static void mesh_util_start_timer_if_needed(BOOLEAN call_callback) {
  UINT64 now = tavra_bt_mesh_core_get_tick_count();
  UINT64 wait = 0;
  for (;;) {
    UtilAdv *p_adv = mesh_util_choose();
    if (p_adv == NULL) {
      wait = 0;
      break;
    }
    if (p_adv->delay_end > now) {
      wait = p_adv->delay_end - now;
      break;
    }
    if (now < mesh_util_last_adv_time + MESH_UTIL_MIN_ADV_GAP_MS) {
      wait = mesh_util_last_adv_time + MESH_UTIL_MIN_ADV_GAP_MS - now;
      break;
    }
    if (!mesh_util_start_transmission(p_adv, now))
      mesh_util_mark_failed(p_adv);
  }
  if (wait > 0xFFFFFFFFu)
    wait = 0xFFFFFFFFu;

  if (mesh_util_ctx.delay != 0) {
    mesh_util_ctx.delay = 0;
    tavra_stop_timer(&mesh_util_ctx.delay_timer);
  }
  if (wait != 0) {
    mesh_util_timer_ready();
    mesh_util_ctx.delay = (UINT32)wait;
    tavra_start_timer(&mesh_util_ctx.delay_timer, (UINT32)wait);
  }

  /* A callback may submit or stop adverts, so the sweep starts again from the head after
   * each one. */
  for (;;) {
    UtilAdv *p_failed = NULL;
    for (UtilAdv *p = mesh_util_ctx.p_fst_adv; p != NULL && p_failed == NULL; p = p->p_next) {
      if (!(p->flags & MESH_ADV_FLAG_STARTED) && p->delay_end == 0)
        p_failed = p;
    }
    if (p_failed == NULL)
      return;
    if (!call_callback) {
      if (mesh_util_ctx.delay != 0)
        tavra_stop_timer(&mesh_util_ctx.delay_timer);
      mesh_util_timer_ready();
      mesh_util_ctx.delay = 1;
      tavra_start_timer(&mesh_util_ctx.delay_timer, 1);
      return;
    }
    mesh_util_unlink(p_failed);
    mesh_util_call_back(p_failed);
  }
}

void mesh_util_delay_timer_callback(uintptr_t param) {
  mesh_util_ctx.delay = 0;
  mesh_util_start_timer_if_needed(TRUE);
}

/* ---- submission ---- */

void mesh_set_adv_params(UINT8 delay, UINT8 repeat_times, UINT16 repeat_interval, UINT8 type,
                         UINT16 dst, UINT32 seg_mask) {
  mesh_util_ctx.onetime_delay = delay;
  mesh_util_ctx.onetime_repeat_times = repeat_times;
  mesh_util_ctx.repeat_interval = repeat_interval;
  mesh_util_ctx.flags = type;
  mesh_util_ctx.dst = dst;
  mesh_util_ctx.seg_mask = seg_mask;
}

static BOOLEAN mesh_util_dst_match(UINT16 queued, UINT16 fresh) {
  return queued == fresh || (MESH_UTIL_DST_IS_GROUP(fresh) && MESH_UTIL_DST_IS_GROUP(queued));
}

static UINT16 mesh_util_start_delay(UINT8 onetime_delay) {
  if (onetime_delay == MESH_ADV_DELAY_RANDOM_20_52)
    return (UINT16)(((tavra_hal_rand_gen_num() & 0x7FFF) + 20000) / 1000);
  if (onetime_delay == MESH_ADV_DELAY_RANDOM_20_501)
    return (UINT16)((tavra_hal_rand_gen_num() & 0x7FFF) / 68 + 20);
  return (UINT16)(onetime_delay * 50);
}

static UINT32 mesh_start_adv_(const UINT8 *data, UINT8 len, UINT8 adv_type, BOOLEAN set_scan_rsp,
                              tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                              tavra_bt_mesh_event_t *p_event);

/* The one-time parameters serve this submission only, taken or refused: the next submitter
 * that sets none gets the defaults. */
UINT32 mesh_start_adv(const UINT8 *data, UINT8 len, UINT8 adv_type, BOOLEAN set_scan_rsp,
                      tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                      tavra_bt_mesh_event_t *p_event) {
  const UINT32 id = mesh_start_adv_(data, len, adv_type, set_scan_rsp, complete_callback, p_event);
  mesh_set_adv_params(0, MESH_ADV_REPEAT_DEFAULT, 0, 0, 0, 0);
  return id;
}

static UINT32 mesh_start_adv_(const UINT8 *data, UINT8 len, UINT8 adv_type, BOOLEAN set_scan_rsp,
                              tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                              tavra_bt_mesh_event_t *p_event) {
  UtilCtx *c = &mesh_util_ctx;
  /* Connectable and endless adverts never go on the air; nor does more than one advert fits. */
  if ((adv_type != BTM_BLE_ADVERT_NONCONN_HIGH && adv_type != BTM_BLE_ADVERT_NONCONN_LOW) ||
      c->onetime_repeat_times == MESH_ADV_REPEAT_ENDLESS || len > MESH_ADV_DATA_MAX ||
      (len != 0 && data == NULL))
    return 0;
  UINT8 flags = (UINT8)(c->flags | MESH_ADV_FLAG_ONE_SHOT);

  /* A newer copy of a segment or transaction PDU replaces the queued one. */
  if (flags & (MESH_ADV_FLAG_SEG | MESH_ADV_FLAG_TRANSACTION)) {
    const UINT32 seg_mask = c->seg_mask;
    const UINT16 dst = c->dst;
    mesh_util_remove_if([&](const UtilAdv *q) {
      if (q->seg_mask != seg_mask)
        return false;
      if ((flags & MESH_ADV_FLAG_TRANSACTION) && (q->flags & MESH_ADV_FLAG_TRANSACTION))
        return true;
      return (flags & MESH_ADV_FLAG_SEG) && (q->flags & MESH_ADV_FLAG_SEG) &&
             !(q->flags & MESH_ADV_FLAG_TRANSACTION) && mesh_util_dst_match(q->dst, dst);
    });
  }

  UtilAdv *p = (UtilAdv *)malloc(sizeof(UtilAdv) + len);
  if (p == NULL) {
    MESH_UTIL_TRACE(1, "!Adv: failed to get buffer\n");
    return 0;
  }
  memset(p, 0, sizeof(*p));
  c->last_id = c->last_id == 0xFFFFFFFFu ? 1 : c->last_id + 1;
  p->id = c->last_id;
  if (len != 0)
    memcpy(mesh_util_adv_data(p), data, len);
  p->data_len = len;
  UINT8 net_trans = mesh_core_net_trans_state();
  p->repeat_times = c->onetime_repeat_times != MESH_ADV_REPEAT_DEFAULT
                        ? c->onetime_repeat_times
                        : (UINT8)((net_trans & 0x07) + 1);
  if (c->repeat_interval != 0)
    p->adv_interval = c->repeat_interval < 16 ? 16 : c->repeat_interval;
  else
    p->adv_interval = (UINT16)(((net_trans >> 3) + 1) * 16);
  p->flags = flags;
  if (set_scan_rsp)
    p->flags |= MESH_ADV_FLAG_SCAN_RSP;
  p->dst = c->dst;
  p->seg_mask = c->seg_mask;
  p->complete_callback = complete_callback;
  p->p_event = p_event;
  p->adv_type = adv_type;
  /* A due time of 0 would read as "not waiting" (a submission in the mesh clock's first
   * millisecond), and the advert would be swept away unsent. */
  p->delay_end = tavra_bt_mesh_core_get_tick_count() + mesh_util_start_delay(c->onetime_delay);
  if (p->delay_end == 0)
    p->delay_end = 1;
  p->p_next = c->p_fst_adv;
  c->p_fst_adv = p;

  /* Relayed and queueable adverts don't overtake: they take the due time of the nearest older
   * waiting advert that is due later. */
  if (flags & (MESH_ADV_FLAG_RELAY | MESH_ADV_FLAG_QUEUEABLE)) {
    for (UtilAdv *q = p->p_next; q != NULL; q = q->p_next) {
      if (q->delay_end != 0 && q->delay_end > p->delay_end) {
        p->delay_end = q->delay_end;
        break;
      }
    }
  }

  UINT32 id = p->id; /* the advert may be gone once the dispatcher has run */
  mesh_util_start_timer_if_needed(FALSE);
  return id;
}

/* ---- removal ---- */

void mesh_stop_adv(UINT32 id) {
  if (id == 0)
    return;
  mesh_util_remove_if([id](const UtilAdv *q) { return q->id == id; });
  mesh_util_start_timer_if_needed(FALSE);
}

void mesh_stop_adv_for_mesh_event(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return;
  mesh_util_remove_if([p_event](const UtilAdv *q) { return q->p_event == p_event; });
  mesh_util_start_timer_if_needed(FALSE);
}

void mesh_stop_acked_seg(UINT16 dst, UINT32 blockAck) {
  const UINT8 seg_q = MESH_ADV_FLAG_SEG | MESH_ADV_FLAG_QUEUEABLE;
  mesh_util_remove_if([dst, blockAck, seg_q](const UtilAdv *q) {
    if (dst == 0 && (q->flags & MESH_ADV_FLAG_TRANSACTION) && q->seg_mask != 0)
      return true;
    return (q->flags & seg_q) == seg_q && q->dst == dst && (q->seg_mask & blockAck) != 0;
  });
  mesh_util_start_timer_if_needed(FALSE);
}

BOOLEAN mesh_is_adv_idle(void) {
  return mesh_util_ctx.p_fst_adv == NULL;
}

/* ---- completion of a transmission ---- */

void mesh_util_vsc_cmpl_cb(tBTM_VSC_CMPL *p_cmpl) {
  UINT32 id = mesh_util_ctx.one_shot_pending_id;
  mesh_util_ctx.one_shot_pending_id = 0;
  UtilAdv *p_adv = mesh_util_find(id);
  if (p_adv == NULL || id == 0) {
    MESH_UTIL_TRACE(1, "! ADV transmitted: invalid compl callback. id:%d\n", (int)id);
    mesh_util_start_timer_if_needed(TRUE);
    return;
  }
  /* A controller that refused the command ("Unknown HCI Command", for one) sent nothing. */
  if (p_cmpl == NULL || p_cmpl->param_len < 1 || p_cmpl->p_param_buf == NULL ||
      p_cmpl->p_param_buf[0] != 0) {
    int status = (p_cmpl != NULL && p_cmpl->param_len >= 1 && p_cmpl->p_param_buf != NULL)
                     ? p_cmpl->p_param_buf[0]
                     : -1;
    MESH_UTIL_TRACE(1, "! ADV transmit failed. id:%d status:%d\n", (int)id, status);
    mesh_util_mark_failed(p_adv);
    mesh_util_start_timer_if_needed(TRUE);
    return;
  }
  if (p_adv->repeat_times != 1) {
    p_adv->repeat_times--;
    UINT64 now = tavra_bt_mesh_core_get_tick_count();
    UINT32 jitter = tavra_hal_rand_gen_num() % 11;
    p_adv->delay_end = now + (UINT64)p_adv->adv_interval * 5 / 8 - 5 + jitter;
  } else {
    mesh_util_unlink(p_adv);
    mesh_util_call_back(p_adv);
  }
  mesh_util_start_timer_if_needed(TRUE);
}

/* ---- the one-shot command ---- */

static UINT8 *mesh_util_put_bdaddr(UINT8 *p, const BD_ADDR bda) {
  for (int i = 0; i < BD_ADDR_LEN; i++)
    *p++ = bda[BD_ADDR_LEN - 1 - i];
  return p;
}

tavra_result_t tavra_set_oneshot_adv_params_r(const one_shot_adv_param_t *adv_param,
                                              tBTM_VSC_CMPL_CB *p_cb) {
  const one_shot_adv_param_t *a = adv_param;
  if (a->advertising_filter_policy > 4 ||
      a->advertising_type != MULTI_ADVERT_NONCONNECTABLE_EVENT ||
      a->advDataLen > MESH_ADV_DATA_MAX || a->scanrspDataLen > MESH_ADV_DATA_MAX ||
      a->advertising_channel_map == 0 || a->advertising_channel_map > 7 ||
      a->transmit_power < 0 || a->transmit_power > MESH_UTIL_TX_POWER_MAX)
    return BTM_ILLEGAL_VALUE;
  UINT8 params[MESH_ONE_SHOT_ADV_PARAM_LEN];
  memset(params, 0, sizeof(params));
  UINT8 *p = params;
  *p++ = MULTI_ADVERT_NONCONNECTABLE_EVENT;
  *p++ = a->own_address_type;
  p = mesh_util_put_bdaddr(p, a->ownAddr);
  *p++ = a->peerAddrType;
  p = mesh_util_put_bdaddr(p, a->peerAddr);
  *p++ = a->advertising_channel_map;
  *p++ = a->advertising_filter_policy;
  *p++ = a->advDataLen;
  memcpy(p, a->advData, a->advDataLen);
  p += MESH_ADV_DATA_MAX;
  *p++ = a->scanrspDataLen;
  memcpy(p, a->scanrspData, a->scanrspDataLen);
  p += MESH_ADV_DATA_MAX;
  *p = (UINT8)mesh_util_tx_power_dbm[a->transmit_power];
  tBTM_STATUS status =
      BTM_VendorSpecificCommand(MESH_ONE_SHOT_ADV_OPCODE, sizeof(params), params, p_cb);
  return status == BTM_CMD_STARTED ? TAVRA_BT_PENDING : status;
}

/* ---- scan response, address, life cycle ---- */

BOOLEAN mesh_util_set_scan_response_data(UINT8 num_elem, const tavra_bt_ble_advert_elem_t *p_data) {
  free(mesh_util_ctx.scan_rsp);
  mesh_util_ctx.scan_rsp = NULL;
  if (num_elem == 0)
    return TRUE;
  UINT32 total = 0;
  for (UINT8 i = 0; i < num_elem; i++)
    total += (UINT32)p_data[i].len + 2;
  if (total > MESH_ADV_DATA_MAX)
    return FALSE;
  UINT8 *p_rsp = (UINT8 *)malloc(total + 1);
  if (p_rsp == NULL) {
    MESH_UTIL_TRACE(1, "! failed - no buffer \n");
    return FALSE;
  }
  UINT8 *p = p_rsp;
  *p++ = (UINT8)total;
  for (UINT8 i = 0; i < num_elem; i++) {
    *p++ = (UINT8)(p_data[i].len + 1);
    *p++ = p_data[i].advert_type;
    if (p_data[i].len != 0)
      memcpy(p, p_data[i].p_data, p_data[i].len);
    p += p_data[i].len;
  }
  mesh_util_ctx.scan_rsp = p_rsp;
  return TRUE;
}

void mesh_util_set_local_bdaddr(const UINT8 *bda, UINT8 addr_type) {
  memcpy(mesh_util_ctx.own_bd_addr, bda, BD_ADDR_LEN);
  mesh_util_ctx.own_bd_addr_type = addr_type;
}

void mesh_util_init(void) {
  if (mesh_util_ctx.delay_timer_ready && mesh_util_ctx.delay != 0)
    tavra_stop_timer(&mesh_util_ctx.delay_timer);
  mesh_util_ctx.delay = 0;
  mesh_util_ctx.delay_timer_ready = FALSE;
  mesh_util_timer_ready();
  free(mesh_util_ctx.scan_rsp);
  mesh_util_ctx.scan_rsp = NULL;
}

/* Empties the queue without callbacks. An advert never owns its event: the access layer keeps
 * every send until it ends. */
void mesh_utils_reset(void) {
  MESH_UTIL_TRACE(2, "Reset ADV Layer:\n");
  if (mesh_util_ctx.delay != 0) {
    mesh_util_ctx.delay = 0;
    tavra_stop_timer(&mesh_util_ctx.delay_timer);
  }
  while (mesh_util_ctx.p_fst_adv != NULL) {
    UtilAdv *p = mesh_util_ctx.p_fst_adv;
    mesh_util_ctx.p_fst_adv = p->p_next;
    free(p);
  }
  free(mesh_util_ctx.scan_rsp);
  mesh_util_ctx.scan_rsp = NULL;
  mesh_util_ctx.one_shot_pending_id = 0;
  mesh_util_last_adv_time = 0;
}
