/* The low power node: it looks for a friend with Friend Requests, takes the first acceptable
 * Friend Offer, polls its friend for queued messages, keeps the friend's copy of its
 * subscription list up to date, starts again when the friend stops answering, and otherwise
 * tells the application when it may sleep and when it must scan. One milliseconds timer drives
 * the state machine; received friendship control messages move it on. Stack task only. */
#include "mesh/core/low_power.h"

#include <string.h>

#include "mesh/core/foundation_cfg.h"
#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

#define LPN_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_LOW_POWER, d, __VA_ARGS__)

tLPN_STATE lpn_state;
tavra_bt_mesh_core_config_low_power_t lpn_config;
BOOLEAN low_power_scan_state = TRUE;
static tavra_timer_t lpn_timer;
static BOOLEAN lpn_timer_ready;

#define LPN_ALL_FRIENDS 0xFFFD
#define LPN_REQUEST_REPEATS 3
#define LPN_ESTABLISHMENT_REPEATS 6
#define LPN_FIRST_POLL_REPEATS 6
#define LPN_POLL_REPEATS 10
#define LPN_SUBS_REPEATS 3
#define LPN_SUBS_PART 5 /* addresses per subscription list message */
#define LPN_SUBS_MAX 16 /* addresses the friend keeps */
#define LPN_REQUEST_WAIT_MS 100
#define LPN_OFFER_WINDOW_MS 1000
#define LPN_START_WAIT_MS 2000
#define LPN_RESTART_WAIT_MS 100
#define LPN_UNPROVISIONED_ADV_DEFAULT_S 30
#define LPN_SLEEP_FOREVER 0xFFFFFFFFu
#define LPN_POLL_TIMEOUT_MIN 0x0A
#define LPN_POLL_TIMEOUT_MAX 0x34BBFF

static UINT16 lpn_own_addr(void) {
  return node_nv_data.state.node_id;
}

static UINT16 lpn_be16(const UINT8 *p) {
  return (UINT16)((p[0] << 8) | p[1]);
}

static UINT8 *lpn_put_be16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)(v >> 8);
  *p++ = (UINT8)v;
  return p;
}

/* The friend of the current friendship: the one whose offer was taken, or after a restart the
 * one the persistent part names. */
static UINT16 lpn_friend_addr(void) {
  return lpn_state.offer_addr != 0 ? lpn_state.offer_addr : lpn_state.nvm.addr;
}

/* ---- persistent part ---- */

static UINT8 *lpn_put_sec(UINT8 *p, const mesh_sec_material_t *m) {
  *p++ = m->nid;
  memcpy(p, m->encr_key, 16);
  memcpy(p + 16, m->privacy_key, 16);
  return p + 32;
}

static const UINT8 *lpn_get_sec(const UINT8 *p, mesh_sec_material_t *m) {
  m->nid = *p++;
  memcpy(m->encr_key, p, 16);
  memcpy(m->privacy_key, p + 16, 16);
  return p + 32;
}

static void lpn_save(void) {
  const tLPN_NVM_STATE *n = &lpn_state.nvm;
  UINT8 b[LPN_NVM_LEN];
  UINT8 *p = b;
  *p++ = (UINT8)n->lpn_counter;
  *p++ = (UINT8)(n->lpn_counter >> 8);
  *p++ = (UINT8)n->addr;
  *p++ = (UINT8)(n->addr >> 8);
  *p++ = n->receive_window;
  *p++ = n->net_key_idx;
  *p++ = n->kr_phase;
  p = lpn_put_sec(p, &n->sec_material);
  p = lpn_put_sec(p, &n->sec_material_kr);
  *p++ = n->fsn;
  *p++ = (UINT8)n->prev_addr;
  *p++ = (UINT8)(n->prev_addr >> 8);
  *p++ = (UINT8)n->friend_counter;
  *p = (UINT8)(n->friend_counter >> 8);
  tavra_result_t res = TAVRA_BT_ERROR;
  mesh_write_node_info(tavra_bt_mesh_core_nvm_idx_lpn_state, b, LPN_NVM_LEN, &res);
  explicit_bzero(b, sizeof(b));
  if (res != TAVRA_BT_SUCCESS)
    LPN_TRACE(1, "!Low Power write config: NVRAM failed\n");
}

/* The record at id, of either length (0: none). One octet more is read than a record has, so
 * that a longer record of something else is not taken for one. */
static UINT16 lpn_read(UINT16 id, UINT8 *b) {
  tavra_result_t res = TAVRA_BT_ERROR;
  const UINT16 len = mesh_read_node_info(id, b, LPN_NVM_LEN + 1, &res);
  if (res != TAVRA_BT_SUCCESS || (len != LPN_NVM_LEN && len != LPN_NVM_LEN_NO_COUNTER))
    return 0;
  return len;
}

static BOOLEAN lpn_load(void) {
  UINT8 b[LPN_NVM_LEN + 1];
  UINT16 len = lpn_read(tavra_bt_mesh_core_nvm_idx_lpn_state, b);
  /* None yet: a record written when the low power node shared the friend feature's record id
   * (always 76 octets) is taken as it is, and written again under its own id below. */
  BOOLEAN moved = FALSE;
  if (len == 0 && tavra_bt_mesh_core_nvm_idx_frnd_state != tavra_bt_mesh_core_nvm_idx_lpn_state) {
    len = lpn_read(tavra_bt_mesh_core_nvm_idx_frnd_state, b);
    if (len != LPN_NVM_LEN_NO_COUNTER)
      len = 0;
    moved = len != 0;
  }
  if (len == 0) {
    explicit_bzero(b, sizeof(b));
    return FALSE;
  }
  tLPN_NVM_STATE *n = &lpn_state.nvm;
  const UINT8 *p = b;
  n->lpn_counter = (UINT16)(p[0] | (p[1] << 8));
  n->addr = (UINT16)(p[2] | (p[3] << 8));
  n->receive_window = p[4];
  n->net_key_idx = p[5];
  n->kr_phase = p[6];
  p = lpn_get_sec(p + 7, &n->sec_material);
  p = lpn_get_sec(p, &n->sec_material_kr);
  n->fsn = p[0];
  n->prev_addr = (UINT16)(p[1] | (p[2] << 8));
  n->friend_counter = len == LPN_NVM_LEN ? (UINT16)(p[3] | (p[4] << 8)) : 0;
  explicit_bzero(b, sizeof(b));
  if (moved)
    lpn_save();
  return TRUE;
}

/* ---- reports, scanning, timer ---- */

static void lpn_report(tavra_bt_mesh_core_state_type_t type, tavra_bt_mesh_core_state_t *st) {
  if (mesh_core_state_changed_cb != NULL)
    mesh_core_state_changed_cb(type, st);
}

/* A receive window opens (on) or ends, the node sends, or a reply arrived (off). Only changes
 * reach the application; an unprovisioned node in IV index recovery keeps scanning. */
static void lpn_scan(BOOLEAN on) {
  BOOLEAN want = on;
  if (!on && lpn_own_addr() == 0 && node_nv_data.state.iv_update_state == IV_UPDT_STATE_RECOVERY)
    want = TRUE;
  if (want == low_power_scan_state)
    return;
  low_power_scan_state = want;
  tavra_bt_mesh_core_state_t st;
  memset(&st, 0, sizeof(st));
  st.lpn_scan = want;
  lpn_report(TAVRA_BT_MESH_CORE_STATE_LPN_SCAN, &st);
}

/* Moves the state machine; crossing between 6 and 7 makes or ends the friendship for the
 * application. */
static void lpn_set_state(UINT8 s) {
  const UINT8 old = lpn_state.state;
  lpn_state.state = s;
  const BOOLEAN was = old >= LPN_STATE_ASLEEP, is = s >= LPN_STATE_ASLEEP;
  if (was == is)
    return;
  tavra_bt_mesh_core_state_t st;
  memset(&st, 0, sizeof(st));
  st.lpn.established = is;
  st.lpn.addr = lpn_friend_addr();
  lpn_report(TAVRA_BT_MESH_CORE_STATE_LPN_FRIENDSHIP, &st);
}

static void lpn_stop_timer(void) {
  if (lpn_timer_ready && tavra_is_timer_in_use(&lpn_timer))
    tavra_stop_timer(&lpn_timer);
}

static void lpn_start_timer(UINT32 ms) {
  if (!lpn_timer_ready)
    return;
  lpn_stop_timer();
  const tavra_result_t res = tavra_start_timer(&lpn_timer, ms != 0 ? ms : 1);
  if (res != TAVRA_BT_SUCCESS)
    LPN_TRACE(1, "!Start Low power timer: failed res:%d\n", res);
}

UINT32 low_power_poll_sleep_time(void) {
  const UINT32 poll_ms = lpn_config.poll_timeout * 100u;
  const UINT32 margins = 10u * ((UINT32)lpn_config.receive_delay + lpn_state.nvm.receive_window);
  if (poll_ms > margins + 1100u)
    return poll_ms - margins - 1000u;
  return 100;
}

/* ---- sending ---- */

static BOOLEAN lpn_config_valid(const tavra_bt_mesh_core_config_low_power_t *c) {
  return c->rssi_factor <= 3 && c->receive_window_factor <= 3 && c->min_cache_size_log >= 1 &&
         c->min_cache_size_log <= 7 && c->receive_delay >= 10 &&
         c->poll_timeout >= LPN_POLL_TIMEOUT_MIN && c->poll_timeout <= LPN_POLL_TIMEOUT_MAX;
}

/* A friend is another node: a message to the node itself or to a group would be delivered
 * inside the node too, and a poll would come back as the friend's answer. */
static BOOLEAN lpn_friend_dst_ok(UINT16 dst) {
  return dst != 0 && (dst & 0x8000) == 0 && !mesh_core_is_own_addr(dst);
}

/* A friendship control message of the node's own transactions: TTL 0, one transmission. */
static BOOLEAN lpn_send(UINT8 op, const UINT8 *params, UINT8 len, UINT16 dst, int sec_type) {
  lpn_scan(FALSE);
  if (dst != LPN_ALL_FRIENDS && !lpn_friend_dst_ok(dst))
    return FALSE;
  mesh_set_adv_params(0, 1, 16, MESH_ADV_FLAG_TRANSACTION, 0, 1);
  return network_layer_send(&op, 1, params, len, lpn_state.nvm.net_key_idx, sec_type, 1,
                            lpn_own_addr(), dst, 0, 0xFFFFFFFF, 0, NULL, NULL);
}

static void lpn_send_request(void) {
  lpn_set_state(LPN_STATE_REQUEST_SENT);
  lpn_state.offer_addr = 0;
  lpn_start_timer(LPN_REQUEST_WAIT_MS);
  const UINT8 elements = mesh_core_config != NULL ? mesh_core_config->elements_num : 0;
  const UINT32 pt = lpn_config.poll_timeout;
  if (!lpn_config_valid(&lpn_config) || elements == 0 || (lpn_state.nvm.prev_addr & 0x8000)) {
    LPN_TRACE(1, "!Send Friend Request: invalid config\n");
    return;
  }
  UINT8 b[10];
  b[0] = (UINT8)(lpn_config.min_cache_size_log | lpn_config.receive_window_factor << 3 |
                 lpn_config.rssi_factor << 5);
  b[1] = lpn_config.receive_delay;
  b[2] = (UINT8)(pt >> 16);
  b[3] = (UINT8)(pt >> 8);
  b[4] = (UINT8)pt;
  lpn_put_be16(b + 5, lpn_state.nvm.prev_addr);
  b[7] = elements;
  lpn_put_be16(b + 8, lpn_state.nvm.lpn_counter);
  if (!lpn_send(FRND_OP_REQUEST, b, sizeof(b), LPN_ALL_FRIENDS, MESH_SEC_TYPE_NET))
    return;
  lpn_state.nvm.lpn_counter++;
  lpn_save();
}

static void lpn_send_poll(UINT8 state) {
  lpn_set_state(state);
  const UINT8 fsn = lpn_state.nvm.fsn;
  lpn_send(FRND_OP_POLL, &fsn, 1, lpn_friend_addr(), MESH_SEC_TYPE_LPN);
  lpn_start_timer(lpn_config.receive_delay);
}

/* A new poll after the friend's answer: ten tries. */
static void lpn_poll_again(void) {
  lpn_state.repeats = LPN_POLL_REPEATS;
  lpn_send_poll(LPN_STATE_POLL_SENT);
}

static void lpn_send_subs_msg(UINT8 op, const UINT16 *addrs, UINT8 n) {
  UINT8 b[1 + 2 * LPN_SUBS_PART];
  b[0] = lpn_state.trans_num;
  for (UINT8 i = 0; i < n; i++)
    lpn_put_be16(b + 1 + 2 * i, addrs[i]);
  lpn_set_state(LPN_STATE_SUBS_SENT);
  lpn_send(op, b, (UINT8)(1 + 2 * n), lpn_friend_addr(), MESH_SEC_TYPE_LPN);
  lpn_start_timer(lpn_config.receive_delay);
}

/* Part trans_num of the node's subscription list (addresses 5k to 5k + 4 of at most 16) as a
 * Subscription List Add; FALSE when the list has no such part. */
static BOOLEAN lpn_send_subs_part(BOOLEAN fresh) {
  UINT16 list[LPN_SUBS_MAX];
  const UINT8 n = foundation_get_subs_num(list, LPN_SUBS_MAX);
  const UINT32 first = (UINT32)lpn_state.trans_num * LPN_SUBS_PART;
  if (first >= n)
    return FALSE;
  if (fresh)
    lpn_state.repeats = LPN_SUBS_REPEATS;
  const UINT8 cnt = (UINT8)(n - first < LPN_SUBS_PART ? n - first : LPN_SUBS_PART);
  lpn_send_subs_msg(FRND_OP_SUBS_ADD, list + first, cnt);
  return TRUE;
}

static void lpn_send_subs_single(BOOLEAN fresh) {
  if (fresh)
    lpn_state.repeats = LPN_SUBS_REPEATS;
  lpn_send_subs_msg(lpn_state.subs_add ? FRND_OP_SUBS_ADD : FRND_OP_SUBS_REMOVE,
                    &lpn_state.subs_addr, 1);
}

/* ---- friendship ---- */

static void lpn_friend_lost(void) {
  LPN_TRACE(2, "Low Power: friend lost addr:%x\n", lpn_friend_addr());
  lpn_scan(FALSE);
  lpn_set_state(LPN_STATE_START);
  lpn_state.nvm.addr = 0;
  lpn_save();
  lpn_start_timer(LPN_RESTART_WAIT_MS);
  foundation_heartbeat_low_power_state_changed();
}

/* IV index recovery after a search without a friend; the node sleeps when it cannot start, and
 * with sleep_anyway also while it runs. */
static void lpn_start_recovery(BOOLEAN sleep_anyway) {
  lpn_set_state(LPN_STATE_START);
  if (ivi_recovery_start(low_power_ivi_updated)) {
    lpn_set_state(LPN_STATE_IVI_RECOVERY);
    if (!sleep_anyway)
      return;
  }
  low_power_sleep(low_power_poll_sleep_time());
}

/* The friendship credentials under the key of a slot: LPNAddress the node, FriendAddress the
 * friend, the LPNCounter of the request, the FriendCounter of the offer. */
static void lpn_derive(UINT8 slot, mesh_sec_material_t *m) {
  const tLPN_NVM_STATE *n = &lpn_state.nvm;
  mesh_core_calc_net_security_friend(
      lpn_own_addr(), lpn_friend_addr(), (UINT16)(n->lpn_counter - 1), n->friend_counter,
      node_nv_net_key[slot].key, &m->nid, m->encr_key, m->privacy_key);
}

static void lpn_accept_offer(void) {
  if (node_nv_net_key == NULL || lpn_state.nvm.net_key_idx >= tavra_bt_mesh_core_net_key_max_num)
    return;
  tLPN_NVM_STATE *n = &lpn_state.nvm;
  lpn_derive(n->net_key_idx, &n->sec_material);
  /* A friendship made during a refresh of its key has the new key's credentials too, and
   * starts in the key's phase. */
  UINT8 new_slot;
  n->kr_phase = 0;
  if (key_refresh_new_key_slot(n->net_key_idx, &new_slot)) {
    lpn_derive(new_slot, &n->sec_material_kr);
    n->kr_phase = key_refresh_get_phase(n->net_key_idx);
  }
  n->fsn = 0;
  lpn_save();
  lpn_state.repeats = LPN_FIRST_POLL_REPEATS;
  lpn_send_poll(LPN_STATE_FIRST_POLL);
}

static void low_power_delay_timer_callback(uintptr_t param) {
  (void)param;
  if (lpn_own_addr() == 0) {
    lpn_stop_timer();
    low_power_sleep(LPN_SLEEP_FOREVER);
    return;
  }
  LPN_TRACE(3, "Low Power timer: state:%d repeats:%d\n", lpn_state.state, lpn_state.repeats);
  switch (lpn_state.state) {
    case LPN_STATE_START:
      lpn_state.repeats = LPN_REQUEST_REPEATS;
      lpn_state.establishments_repeats = LPN_ESTABLISHMENT_REPEATS;
      lpn_send_request();
      break;
    case LPN_STATE_REQUEST_SENT:
      lpn_scan(TRUE);
      lpn_set_state(LPN_STATE_OFFER_WINDOW);
      lpn_start_timer(LPN_OFFER_WINDOW_MS);
      break;
    case LPN_STATE_OFFER_WINDOW:
      lpn_scan(FALSE);
      if (lpn_state.offer_addr != 0) {
        lpn_accept_offer();
        break;
      }
      if (lpn_state.repeats > 0)
        lpn_state.repeats--;
      if (lpn_state.repeats > 0)
        lpn_send_request();
      else
        lpn_start_recovery(FALSE);
      break;
    case LPN_STATE_FIRST_POLL:
    case LPN_STATE_SUBS_SENT:
    case LPN_STATE_POLL_SENT:
      lpn_scan(TRUE);
      lpn_set_state((UINT8)(lpn_state.state + 1));
      lpn_start_timer(lpn_state.nvm.receive_window);
      break;
    case LPN_STATE_FIRST_UPDATE:
      lpn_scan(FALSE);
      if (lpn_state.repeats > 0)
        lpn_state.repeats--;
      if (lpn_state.repeats > 0) {
        lpn_send_poll(LPN_STATE_FIRST_POLL);
        break;
      }
      if (lpn_state.establishments_repeats > 0)
        lpn_state.establishments_repeats--;
      if (lpn_state.establishments_repeats > 0) {
        lpn_state.repeats = LPN_REQUEST_REPEATS;
        lpn_send_request();
        break;
      }
      lpn_start_recovery(TRUE);
      break;
    case LPN_STATE_ASLEEP:
    case LPN_STATE_IDLE:
      lpn_poll_again();
      break;
    case LPN_STATE_SUBS_WINDOW:
      lpn_scan(FALSE);
      if (lpn_state.repeats > 0)
        lpn_state.repeats--;
      if (lpn_state.repeats == 0) {
        lpn_friend_lost();
      } else if (lpn_state.subs_addr != 0) {
        lpn_send_subs_single(FALSE);
      } else if (!lpn_send_subs_part(FALSE)) {
        lpn_poll_again();
      }
      break;
    case LPN_STATE_POLL_WINDOW:
      lpn_scan(FALSE);
      if (lpn_state.repeats > 0)
        lpn_state.repeats--;
      if (lpn_state.repeats > 0)
        lpn_send_poll(LPN_STATE_POLL_SENT);
      else
        lpn_friend_lost();
      break;
    default: /* off, or waiting for IV index recovery */
      break;
  }
}

void low_power_ivi_updated(BOOLEAN set) {
  if (lpn_state.state != LPN_STATE_IVI_RECOVERY)
    return;
  lpn_set_state(LPN_STATE_START);
  if (set)
    lpn_start_timer(LPN_RESTART_WAIT_MS);
  else
    low_power_sleep(low_power_poll_sleep_time());
}

void low_power_sleep(UINT32 ms) {
  mesh_discovery_stop();
  const UINT8 s = lpn_state.state;
  UINT32 bounded = ms;
  const BOOLEAN idle = mesh_core_update_sleep(&bounded);
  if (lpn_own_addr() != 0 && !idle &&
      (s == LPN_STATE_START || s == LPN_STATE_IVI_RECOVERY || s == LPN_STATE_ASLEEP ||
       s == LPN_STATE_IDLE)) {
    lpn_start_timer(bounded);
    return;
  }
  if (ms != 0) {
    if (idle)
      ms = bounded;
    tavra_bt_mesh_core_state_t st;
    memset(&st, 0, sizeof(st));
    st.lpn_sleep = ms;
    lpn_report(TAVRA_BT_MESH_CORE_STATE_LPN_SLEEP, &st);
  }
  if (s == LPN_STATE_OFF)
    return;
  lpn_start_timer(ms);
}

void low_power_sleep_if_idle(void) {
  if (lpn_state.state == LPN_STATE_ASLEEP)
    low_power_sleep(low_power_poll_sleep_time());
}

/* ---- received friendship messages ---- */

static void lpn_handle_offer(const UINT8 *params, UINT16 len, UINT16 src, UINT16 dst, UINT8 ttl,
                             BOOLEAN lpn_sec) {
  if (lpn_sec || ttl != 0 || lpn_state.state != LPN_STATE_OFFER_WINDOW || dst != lpn_own_addr() ||
      len != 6 || !lpn_friend_dst_ok(src)) {
    LPN_TRACE(1,
              "!Received Friend Offer: Drop invalid state or params. ttl:%d lpn_sec:%d state:%d "
              "params_len:%d\n",
              ttl, lpn_sec, lpn_state.state, len);
    return;
  }
  const UINT8 need = foundation_get_subs_num(NULL, 0);
  if (params[2] < need) {
    LPN_TRACE(1, "!Received Friend Offer: Drop unsuficient subs num:%d. Need:%d\n", params[2],
              need);
    return;
  }
  if (params[0] == 0) {
    LPN_TRACE(1, "!Received Friend Offer: Drop too small receive_window:%x\n", params[0]);
    return;
  }
  lpn_scan(FALSE);
  lpn_stop_timer();
  lpn_state.offer_addr = src;
  lpn_state.rssi = params[3];
  lpn_state.nvm.friend_counter = lpn_be16(params + 4);
  lpn_state.nvm.receive_window = params[0];
  lpn_accept_offer();
}

/* The key slot a Friend Update counts under for its Key Refresh flag, as a beacon's key does:
 * the refresh's new key when the new key's friendship credentials carried it (the friend sends
 * on them from phase 2 on, and after the refresh), else the friendship's key, under which the
 * flag moves nothing. */
static UINT8 lpn_update_key_slot(void) {
  const UINT8 slot = lpn_state.nvm.net_key_idx;
  UINT8 new_slot;
  if (!lpn_state.rx_new_key || !key_refresh_new_key_slot(slot, &new_slot))
    return slot;
  return new_slot;
}

static void lpn_handle_update(const UINT8 *params, UINT16 len, UINT16 dst, UINT8 ttl,
                              BOOLEAN lpn_sec) {
  const UINT8 s = lpn_state.state;
  if (!lpn_sec ||
      (s != LPN_STATE_FIRST_POLL && s != LPN_STATE_FIRST_UPDATE && s != LPN_STATE_POLL_SENT &&
       s != LPN_STATE_POLL_WINDOW) ||
      dst != lpn_own_addr() || ttl != 0 || len != 6 || params[5] > 1) {
    LPN_TRACE(1,
              "!Received Friend Update: Drop invalid state or params.  ttl:%d lpn_sec:%d "
              "state:%d params_len:%d\n",
              ttl, lpn_sec, s, len);
    return;
  }
  lpn_scan(FALSE);
  lpn_stop_timer();
  const BOOLEAN establish = s == LPN_STATE_FIRST_POLL || s == LPN_STATE_FIRST_UPDATE;
  if (establish) {
    lpn_state.nvm.prev_addr = lpn_state.nvm.addr;
    lpn_state.nvm.addr = lpn_state.offer_addr;
  }
  lpn_state.nvm.fsn ^= 1;
  lpn_save();
  lpn_set_state(LPN_STATE_ASLEEP);
  if (establish)
    foundation_heartbeat_low_power_state_changed();
  const UINT8 flags = params[0];
  const UINT32 ivi =
      ((UINT32)params[1] << 24) | ((UINT32)params[2] << 16) | ((UINT32)params[3] << 8) | params[4];
  const BOOLEAN iv_changed =
      iv_updt_handle((flags & 0x02) != 0, ivi, tavra_bt_core_iv_update_test_mode);
  const BOOLEAN kr_changed = key_refresh_handle_beacon((flags & 0x01) != 0, lpn_update_key_slot());
  if (kr_changed && !iv_changed)
    mesh_core_update_beacon();
  if (establish) {
    lpn_state.trans_num = 0;
    lpn_state.subs_addr = 0;
    if (lpn_send_subs_part(TRUE))
      return;
  }
  if (params[5]) {
    lpn_poll_again();
    return;
  }
  lpn_set_state(LPN_STATE_IDLE);
  lpn_state.subs_addr = 0;
  low_power_sleep(low_power_poll_sleep_time());
}

/* Only the friend answers on the friendship credentials. */
static void lpn_handle_subs_confirm(const UINT8 *params, UINT16 len, UINT8 ttl, BOOLEAN lpn_sec) {
  const UINT8 s = lpn_state.state;
  if (!lpn_sec || (s != LPN_STATE_SUBS_SENT && s != LPN_STATE_SUBS_WINDOW) || ttl != 0 ||
      len != 1 || params[0] != lpn_state.trans_num) {
    LPN_TRACE(1,
              "!Received Friend Subs List Conf: Drop invalid state or params.  ttl:%d lpn_sec:%d "
              "state:%d params_len:%d transaction number:%x\n",
              ttl, lpn_sec, s, len, len >= 1 ? params[0] : 0);
    LPN_TRACE(1, "! expected transaction number:%x\n", lpn_state.trans_num);
    return;
  }
  lpn_scan(FALSE);
  lpn_stop_timer();
  lpn_state.trans_num++;
  if (lpn_state.subs_addr == 0 && lpn_send_subs_part(TRUE))
    return;
  lpn_state.subs_addr = 0;
  lpn_poll_again();
}

BOOLEAN low_power_handle_ctrl(UINT8 op, const UINT8 *params, UINT16 params_len, UINT16 src,
                              UINT16 dst, UINT8 ttl, BOOLEAN lpn_sec) {
  /* Whatever arrives answers the node's own transaction adverts still queued. */
  mesh_stop_acked_seg(0, 0);
  if (params == NULL && params_len != 0)
    return FALSE;
  switch (op) {
    case FRND_OP_UPDATE:
      lpn_handle_update(params, params_len, dst, ttl, lpn_sec);
      return TRUE;
    case FRND_OP_OFFER:
      lpn_handle_offer(params, params_len, src, dst, ttl, lpn_sec);
      return TRUE;
    case FRND_OP_SUBS_CONFIRM:
      lpn_handle_subs_confirm(params, params_len, ttl, lpn_sec);
      return TRUE;
    default:
      break;
  }
  LPN_TRACE(2, "!Received invalid Low Power Ctrl: op:%d state:%d \n", op, lpn_state.state);
  if (lpn_state.state < LPN_STATE_ASLEEP)
    return FALSE;
  /* Any other message still shows that the friend answered. */
  lpn_state.nvm.fsn ^= 1;
  lpn_save();
  lpn_poll_again();
  return TRUE;
}

BOOLEAN low_power_on_msg_from_queue(void) {
  if (lpn_state.state != LPN_STATE_POLL_WINDOW) {
    LPN_TRACE(2, "Low Power: Reject unexpected msg. state:%d\n", lpn_state.state);
    return FALSE;
  }
  lpn_scan(FALSE);
  lpn_state.nvm.fsn ^= 1;
  lpn_save();
  mesh_stop_acked_seg(0, 0);
  return TRUE;
}

void low_power_on_after_handle_msg_from_queue(void) {
  /* What the message did may have ended the friendship (a node reset): no poll then. */
  if (lpn_state.state < LPN_STATE_ASLEEP)
    return;
  lpn_poll_again();
}

/* ---- what the network layer asks ---- */

/* During a key refresh the friend may send under either key's friendship credentials. */
BOOLEAN low_power_has_nid(UINT8 nid) {
  return lpn_state.state >= LPN_STATE_IVI_RECOVERY &&
         (lpn_state.nvm.sec_material.nid == nid ||
          (lpn_state.nvm.kr_phase != 0 && lpn_state.nvm.sec_material_kr.nid == nid));
}

BOOLEAN low_power_net_decrypt(const UINT8 *adv_data, UINT8 adv_len, UINT8 *msg, UINT8 *p_iv_index,
                              UINT8 *p_net_key_idx) {
  if (lpn_state.state < LPN_STATE_IVI_RECOVERY)
    return FALSE;
  lpn_state.rx_new_key = FALSE;
  BOOLEAN ok = mesh_core_sec_material_decrypt(FALSE, &lpn_state.nvm.sec_material, adv_data, adv_len,
                                              msg, p_iv_index);
  if (!ok && lpn_state.nvm.kr_phase != 0) {
    ok = mesh_core_sec_material_decrypt(FALSE, &lpn_state.nvm.sec_material_kr, adv_data, adv_len,
                                        msg, p_iv_index);
    lpn_state.rx_new_key = ok;
  }
  if (ok)
    *p_net_key_idx = lpn_state.nvm.net_key_idx;
  return ok;
}

UINT16 low_power_friendship_established(void) {
  return lpn_state.state >= LPN_STATE_ASLEEP ? lpn_state.nvm.addr : 0;
}

UINT16 tavra_bt_mesh_core_lpn_get_friend_addr(void) {
  return low_power_friendship_established();
}

const mesh_sec_material_t *low_power_get_sec_material(void) {
  if (lpn_state.state < LPN_STATE_FIRST_POLL)
    return NULL;
  return lpn_state.nvm.kr_phase == 2 ? &lpn_state.nvm.sec_material_kr : &lpn_state.nvm.sec_material;
}

/* ---- key refresh ---- */

/* The friendship's own key, not another subnet's, is what the hooks follow. */
static BOOLEAN lpn_key_is(UINT8 slot) {
  const UINT8 own = lpn_state.nvm.net_key_idx;
  return node_nv_net_key != NULL && slot < tavra_bt_mesh_core_net_key_max_num &&
         own < tavra_bt_mesh_core_net_key_max_num &&
         (node_nv_net_key[slot].global_idx & MESH_KEY_IDX_MASK) ==
             (node_nv_net_key[own].global_idx & MESH_KEY_IDX_MASK);
}

void low_power_kr_set_phase_1(UINT8 net_key_idx) {
  if (lpn_state.state < LPN_STATE_ASLEEP || !lpn_key_is(net_key_idx))
    return;
  tLPN_NVM_STATE *n = &lpn_state.nvm;
  lpn_derive(net_key_idx, &n->sec_material_kr);
  n->kr_phase = 1;
  lpn_save();
}

void low_power_kr_set_phase_2(UINT8 old_slot) {
  if (lpn_state.state < LPN_STATE_ASLEEP || old_slot != lpn_state.nvm.net_key_idx)
    return;
  lpn_state.nvm.kr_phase = 2;
  lpn_save();
}

void low_power_kr_finish(UINT8 old_slot) {
  if (lpn_state.state < LPN_STATE_ASLEEP || old_slot != lpn_state.nvm.net_key_idx)
    return;
  lpn_state.nvm.sec_material = lpn_state.nvm.sec_material_kr;
  lpn_state.nvm.kr_phase = 0;
  lpn_save();
}

/* ---- requests of the test signals ---- */

void low_power_send_friend_clear(void) {
  if (lpn_state.state < LPN_STATE_ASLEEP)
    return;
  const UINT16 friend_addr = lpn_friend_addr();
  if (!lpn_friend_dst_ok(friend_addr))
    return;
  UINT8 b[4];
  lpn_put_be16(lpn_put_be16(b, lpn_own_addr()), lpn_state.nvm.lpn_counter);
  const UINT8 op = FRND_OP_CLEAR;
  mesh_set_adv_params(0, 1, 16, MESH_ADV_FLAG_QUEUEABLE, friend_addr, 1);
  network_layer_send(&op, 1, b, sizeof(b), lpn_state.nvm.net_key_idx, MESH_SEC_TYPE_NET, 1,
                     lpn_own_addr(), friend_addr, 127, 0xFFFFFFFF, 0, NULL, NULL);
}

BOOLEAN low_power_send_subslist_update(BOOLEAN add, UINT16 addr) {
  if (lpn_state.state != LPN_STATE_IDLE || addr < 0x8000 || addr == 0xFFFF)
    return FALSE;
  lpn_state.subs_add = add;
  lpn_state.subs_addr = addr;
  lpn_send_subs_single(TRUE);
  return TRUE;
}

/* ---- start and reset ---- */

void low_power_clear(void) {
  lpn_stop_timer();
  memset(&lpn_state, 0, sizeof(lpn_state));
  low_power_scan_state = TRUE;
}

void low_power_reset(BOOLEAN save) {
  low_power_clear();
  if (save)
    lpn_save();
}

tavra_bool_t low_power_init(const tavra_bt_mesh_core_config_t *config) {
  const tavra_bt_mesh_core_config_t *cfg = config != NULL ? config : mesh_core_config;
  if (cfg == NULL || !(cfg->features & MESH_FEATURE_LOW_POWER))
    return TRUE;
  low_power_clear();
  if (config != NULL) {
    if (!lpn_config_valid(&config->low_power)) {
      LPN_TRACE(1, "!Init Low power: invalid argument\n");
      return FALSE;
    }
    lpn_config = config->low_power;
    if (!lpn_timer_ready) {
      tavra_init_timer(&lpn_timer, low_power_delay_timer_callback, 0, TAVRA_MILLI_SECONDS_TIMER);
      lpn_timer_ready = TRUE;
    }
  } else if (!lpn_timer_ready) {
    return TRUE; /* never set up with a valid configuration */
  }
  if (lpn_own_addr() != 0 && mesh_core_conn_id == 0 &&
      foundation_node_identity_timer_net_key_idx != FND_NODE_IDENTITY_AFTER_PROV) {
    if (!lpn_load()) {
      LPN_TRACE(1, "!Init Low Power: NVRAM failed for lpn_state\n");
      low_power_clear();
      lpn_save();
      return FALSE;
    }
    if (lpn_state.nvm.addr != 0) {
      lpn_set_state(LPN_STATE_ASLEEP);
      lpn_start_timer(1);
    } else {
      lpn_set_state(LPN_STATE_START);
      lpn_start_timer(LPN_START_WAIT_MS);
    }
    return TRUE;
  }
  lpn_save();
  if (lpn_own_addr() == 0 && config != NULL) {
    const UINT32 s = config->low_power.startup_unprovisioned_adv_to != 0
                         ? config->low_power.startup_unprovisioned_adv_to
                         : LPN_UNPROVISIONED_ADV_DEFAULT_S;
    lpn_start_timer(s * 1000u);
  }
  return TRUE;
}

/* A GATT connection ended: the node starts over from what it keeps. */
void low_power_restart(void) {
  low_power_init(NULL);
}
