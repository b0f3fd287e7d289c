/* IV update and IV index recovery: the node's IV index and its update state (0 normal, 1 in
 * progress, 2 recovery) follow the node's own SEQ and replay list, received secure network
 * beacons and the test signals. Every state has a period on one seconds timer; changes are saved
 * with the node record, reported to the application and to the friend feature. Stack task
 * only. */
#include "mesh/core/iv_updt.h"

#include <string.h>

#include "mesh/core/friend.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"

// Decides when the node's IV index may move, and keeps the stored index, state and replay list in
// step when it does. Local need enters through iv_updt_check, received indexes through
// iv_updt_handle and ivi_recovery_handle, and elapsed time through iv_updt_timer_callback. Apart
// from iv_updt_set_active_state, a change of state is followed by iv_updt_start_period. While the
// period of the normal state runs, iv_updt_timer_end is nonzero and holds back the next update.
#define IV_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_IV_UPDT, d, __VA_ARGS__)

/* The SEQ above which the node starts an IV update of its own. */
#define IV_UPDT_SEQ_LIMIT 0xFDE3FEu

UINT64 iv_updt_timer_end;
static tavra_timer_t iv_updt_timer;
static BOOLEAN iv_updt_timer_ready;
// One-shot: the next timer expiry refreshes the beacons before it looks at the period.
static BOOLEAN iv_updt_timer_delayed_update_beacon;
// Set when iv_updt_apply puts off the return to normal; iv_updt_segments_sent then completes it.
static BOOLEAN iv_updt_pending_segments_sending;
// Read when a period starts, so switching it does not shorten a period already running.
BOOLEAN tavra_bt_core_iv_update_test_mode;

static UINT8 iv_state(void) {
  return node_nv_data.state.iv_update_state;
}

// The order of the tests matters: a low power node in recovery gets its 11 s even in test mode,
// which otherwise gives 60 s for every state.
static UINT32 iv_updt_period_s(UINT8 state) {
  const BOOLEAN lpn =
      mesh_core_config != NULL && (mesh_core_config->features & MESH_FEATURE_LOW_POWER) != 0;
  if (state == IV_UPDT_STATE_RECOVERY && lpn)
    return IV_UPDT_LPN_RECOVERY_PERIOD_S;
  if (tavra_bt_core_iv_update_test_mode)
    return IV_UPDT_TEST_PERIOD_S;
  return state == IV_UPDT_STATE_NORMAL ? IV_UPDT_NORMAL_PERIOD_S : IV_UPDT_ACTIVE_PERIOD_S;
}

static void iv_updt_timer_callback(uintptr_t param);

// Initialises the timer once; iv_updt_reset clears the flag along with the timer, so a later start
// initialises it again.
static void iv_updt_timer_prepare(void) {
  if (!iv_updt_timer_ready) {
    tavra_init_timer(&iv_updt_timer, iv_updt_timer_callback, 0, TAVRA_SECONDS_TIMER);
    iv_updt_timer_ready = TRUE;
  }
}

/* Starts the period of the current state. With update_beacon the timer first fires after 1 s
 * to refresh the beacons, so that they go out with the new state. */
static void iv_updt_start_period(BOOLEAN update_beacon) {
  iv_updt_timer_prepare();
  tavra_stop_timer(&iv_updt_timer);
  const UINT32 period = iv_updt_period_s(iv_state());
  // The end is kept in milliseconds although the timer counts seconds. The callback needs it to
  // find what is left after the early beacon firing.
  iv_updt_timer_end = tavra_bt_mesh_core_get_tick_count() + (UINT64)period * 1000;
  iv_updt_timer_delayed_update_beacon = update_beacon;
  tavra_start_timer(&iv_updt_timer, update_beacon ? 1 : period);
}

static void iv_updt_report(UINT32 ivi, BOOLEAN update_flag) {
  if (mesh_core_state_changed_cb == NULL)
    return;
  tavra_bt_mesh_core_state_t st;
  memset(&st, 0, sizeof(st));
  st.iv.index = ivi;
  st.iv.update_flag = update_flag ? 1 : 0;
  mesh_core_state_changed_cb(TAVRA_BT_MESH_CORE_STATE_IV, &st);
}

// Most significant octet first: 0x01020304 is stored as 01 02 03 04.
static void iv_store_index(UINT32 ivi) {
  UINT8 *p = node_nv_data.state.net_iv_index;
  p[0] = (UINT8)(ivi >> 24);
  p[1] = (UINT8)(ivi >> 16);
  p[2] = (UINT8)(ivi >> 8);
  p[3] = (UINT8)ivi;
}

/* Replay entries of the previous IV index stay valid after a step of one; any other change
 * forgets the list. */
static void iv_clear_rpl(UINT32 old_ivi, UINT32 new_ivi) {
  // From 5 to 6 the current entries are kept; from 5 to 8 the whole list goes.
  mesh_core_rpl_clear(new_ivi == old_ivi + 1 ? MESH_RPL_CLEAR_KEEP_CURRENT_IV : MESH_RPL_CLEAR_ALL);
}

// Callers pass the index before and after; equal values, as when an update completes, leave the
// replay list alone. The caller must start the new period itself.
static void iv_updt_update_state(UINT8 new_state, UINT32 ivi, UINT32 new_ivi) {
  iv_updt_pending_segments_sending = FALSE;
  node_nv_data.state.iv_update_state = new_state;
  // Sequence numbers restart at 0 on the return to normal, not when the update begins.
  if (new_state == IV_UPDT_STATE_NORMAL) {
    mesh_core_sequence_number = 0;
    mesh_core_seq_changed_callback(0, 0, FALSE, 0);
  }
  iv_store_index(new_ivi);
  if (new_ivi != ivi)
    iv_clear_rpl(ivi, new_ivi);
  // Saved only after state and index are both set, so the record never holds one without the
  // other.
  mesh_save_node_nv_data();
  iv_updt_report(new_ivi, new_state != IV_UPDT_STATE_NORMAL);
  friend_on_updated_beacon();
}

static void iv_updt_timer_callback(uintptr_t param) {
  if (iv_updt_timer_delayed_update_beacon) {
    iv_updt_timer_delayed_update_beacon = FALSE;
    mesh_core_update_beacon();
  }
  if (iv_updt_timer_end == 0)
    return;
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  // An early firing, or the 1 s beacon firing, re-arms for the rest. With an end at 70000 and now
  // at 11000, the timer runs another 59 s. More than 1000 ms must remain, so the division never
  // gives 0; a shorter rest counts as expired.
  if (now + 1000 < iv_updt_timer_end) {
    tavra_start_timer(&iv_updt_timer, (UINT32)((iv_updt_timer_end - now) / 1000));
    return;
  }
  iv_updt_timer_end = 0;
  const UINT32 ivi = mesh_core_get_iv_index();
  IV_TRACE(3, "IV-UPDATE timer: state:%d\n", iv_state());
  switch (iv_state()) {
    case IV_UPDT_STATE_ACTIVE:
      iv_updt_update_state(IV_UPDT_STATE_NORMAL, ivi, ivi);
      iv_updt_start_period(FALSE);
      mesh_core_update_beacon();
      break;
    case IV_UPDT_STATE_RECOVERY:
      // Recovery ran out without a higher index: the index and replay list stay as they are and
      // the callback gets FALSE.
      node_nv_data.state.iv_update_state = IV_UPDT_STATE_NORMAL;
      mesh_save_node_nv_data();
      iv_updt_start_period(FALSE);
      mesh_core_update_beacon();
      if (mesh_core_ctx.ivi_recovery_cb != NULL)
        mesh_core_ctx.ivi_recovery_cb(FALSE);
      break;
    // In the normal state nothing changes except that iv_updt_timer_end is now 0, which lets
    // iv_updt_check and iv_updt_handle begin an update.
    default:
      break;
  }
}

// Starts the full period of the stored state; time spent in it before a restart is not counted.
void iv_updt_init(void) {
  iv_updt_pending_segments_sending = FALSE;
  iv_updt_start_period(FALSE);
}

void iv_updt_reset(void) {
  iv_updt_pending_segments_sending = FALSE;
  if (iv_updt_timer_ready) {
    tavra_stop_timer(&iv_updt_timer);
    tavra_deinit_timer(&iv_updt_timer);
  }
  iv_updt_timer_ready = FALSE;
  iv_updt_timer_end = 0;
  iv_updt_timer_delayed_update_beacon = FALSE;
}

void iv_updt_check(void) {
  if (iv_state() != IV_UPDT_STATE_NORMAL || iv_updt_timer_end != 0)
    return;
  // The sequence number has 24 bits, so starting above 0xFDE3FE leaves 138241 values to use while
  // the update runs.
  const BOOLEAN seq_exhausted = mesh_core_sequence_number > IV_UPDT_SEQ_LIMIT;
  const UINT16 rpl_size = mesh_core_config != NULL ? mesh_core_config->replay_cache_size : 0;
  // Nine tenths, rounded down: a cache of 32 triggers at 28 entries. A size of 0 turns this cause
  // off.
  const BOOLEAN rpl_full = rpl_size != 0 && mesh_core_rpl_cnt >= rpl_size * 9 / 10;
  if (!seq_exhausted && !rpl_full)
    return;
  if (seq_exhausted)
    IV_TRACE(1, "IV-UPDATE start: exhausting SEQ:%x\n", mesh_core_sequence_number);
  else
    IV_TRACE(1, "IV-UPDATE start: exhausting rpl_cnt:%x\n", mesh_core_rpl_cnt);
  const UINT32 ivi = mesh_core_get_iv_index() + 1;
  iv_store_index(ivi);
  node_nv_data.state.iv_update_state = IV_UPDT_STATE_ACTIVE;
  iv_updt_pending_segments_sending = FALSE;
  mesh_core_rpl_clear(MESH_RPL_CLEAR_KEEP_CURRENT_IV);
  mesh_save_node_nv_data();
  iv_updt_report(ivi, TRUE);
  friend_on_updated_beacon();
  iv_updt_start_period(TRUE);
}

/* Moves to the state the flag names with new_ivi; a return to normal waits while segmented
 * messages are being sent. */
static BOOLEAN iv_updt_apply(BOOLEAN update_flag, UINT32 ivi, UINT32 new_ivi) {
  if (!update_flag && iv_state() == IV_UPDT_STATE_ACTIVE &&
      lower_transport_layer_is_sending_segments()) {
    IV_TRACE(3, "IV-UPDATE: back to normal once segments are sent\n");
    iv_updt_pending_segments_sending = TRUE;
    return FALSE;
  }
  iv_updt_update_state(update_flag ? IV_UPDT_STATE_ACTIVE : IV_UPDT_STATE_NORMAL, ivi, new_ivi);
  iv_updt_start_period(TRUE);
  return TRUE;
}

// Returns TRUE when the state or index changed, including a recovery that was started. FALSE also
// covers a return to normal that is waiting for segments.
BOOLEAN iv_updt_handle(BOOLEAN update_flag, UINT32 new_ivi, BOOLEAN test_mode) {
  const UINT32 ivi = mesh_core_get_iv_index();
  const UINT8 state = iv_state();
  IV_TRACE(3, "IV-UPDATE handle: flag:%d ivi:%x new_ivi:%x state:%d\n", update_flag, ivi, new_ivi,
           state);
  if (new_ivi < ivi || state == IV_UPDT_STATE_RECOVERY)
    return FALSE;
  if (new_ivi == ivi) {
    // With the same index, only a cleared flag during an update means anything: the network has
    // completed it.
    if (!update_flag && state == IV_UPDT_STATE_ACTIVE)
      return iv_updt_apply(FALSE, ivi, ivi);
    return FALSE;
  }
  /* Far ahead is another network, or a replay: in either state. */
  if (new_ivi - ivi > 42)
    return FALSE;
  if (state == IV_UPDT_STATE_ACTIVE) {
    if (update_flag)
      return FALSE;
    return iv_updt_apply(FALSE, ivi, new_ivi);
  }
  // In the normal state a gap of 2 to 42 means updates were missed. At index 10, a received 12
  // starts recovery while 53 is ignored. The index itself is not taken here; ivi_recovery_handle
  // does that.
  if (new_ivi - ivi > 1) {
    ivi_recovery_start(NULL);
    return TRUE;
  }
  if (update_flag) {
    // The normal period must have run out before the node follows an update, unless test mode
    // lifts the wait.
    if (iv_updt_timer_end != 0 && !test_mode)
      return FALSE;
    return iv_updt_apply(TRUE, ivi, new_ivi);
  }
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  if (now < IV_UPDT_EARLY_TAKE_MS) {
    iv_updt_update_state(IV_UPDT_STATE_NORMAL, ivi, new_ivi);
    iv_updt_start_period(TRUE);
    return TRUE;
  }
  // One ahead with the flag clear means a whole update was missed, which is believed only once
  // mesh time exceeds 345600 s.
  if (now <= (UINT64)IV_UPDT_NORMAL_PERIOD_S * 1000)
    return FALSE;
  return ivi_recovery_start(NULL);
}

BOOLEAN ivi_recovery_start(void (*callback)(BOOLEAN set)) {
  // A provisioned node can start only from normal. One without an address may start again in any
  // state, which replaces the callback and restarts the period.
  if (node_nv_data.state.node_id != 0 && iv_state() != IV_UPDT_STATE_NORMAL)
    return FALSE;
  IV_TRACE(1, "IVI recovery start\n");
  node_nv_data.state.iv_update_state = IV_UPDT_STATE_RECOVERY;
  mesh_save_node_nv_data();
  mesh_core_ctx.ivi_recovery_cb = callback;
  iv_updt_start_period(TRUE);
  return TRUE;
}

BOOLEAN ivi_recovery_handle(UINT32 ivi) {
  const UINT32 cur = mesh_core_get_iv_index();
  // Only a strictly higher index ends recovery, and the limit of 42 does not apply here.
  if (iv_state() != IV_UPDT_STATE_RECOVERY || ivi <= cur)
    return FALSE;
  IV_TRACE(1, "IVI recovery: ivi:%x\n", ivi);
  iv_store_index(ivi);
  iv_clear_rpl(cur, ivi);
  node_nv_data.state.iv_update_state = IV_UPDT_STATE_NORMAL;
  mesh_save_node_nv_data();
  iv_updt_report(ivi, FALSE);
  // The state is already normal and saved, so the callback can go on with its own work, as the low
  // power node does by searching for a friend again.
  if (mesh_core_ctx.ivi_recovery_cb != NULL)
    mesh_core_ctx.ivi_recovery_cb(TRUE);
  iv_updt_start_period(TRUE);
  return TRUE;
}

void iv_updt_segments_sent(void) {
  if (!iv_updt_pending_segments_sending)
    return;
  iv_updt_pending_segments_sending = FALSE;
  // The state may have changed since the wait began, for example to recovery; then there is no
  // update left to complete.
  if (iv_state() != IV_UPDT_STATE_ACTIVE)
    return;
  const UINT32 ivi = mesh_core_get_iv_index();
  iv_updt_update_state(IV_UPDT_STATE_NORMAL, ivi, ivi);
  iv_updt_start_period(TRUE);
}

// Sets and saves the state alone: index, period and replay list stay untouched and nothing is
// reported.
void iv_updt_set_active_state(void) {
  node_nv_data.state.iv_update_state = IV_UPDT_STATE_ACTIVE;
  mesh_save_node_nv_data();
}

// Limits a planned sleep by the running period. An update only shortens it to the period's end;
// recovery overwrites it, even with a later time, and returns FALSE. The normal state sets no
// limit.
BOOLEAN iv_updt_update_sleep(UINT64 *p_sleep_time_end) {
  if (iv_state() == IV_UPDT_STATE_NORMAL || iv_updt_timer_end == 0)
    return TRUE;
  if (iv_state() == IV_UPDT_STATE_ACTIVE) {
    if (iv_updt_timer_end < *p_sleep_time_end)
      *p_sleep_time_end = iv_updt_timer_end;
    return TRUE;
  }
  *p_sleep_time_end = iv_updt_timer_end;
  return FALSE;
}
