/* HCILL low-power protocol: single control bytes on the line that put controller and host to
 * sleep and wake them. Present, not connected to the transport. */
#include "hcis/hcisu.h"

// Runs the sleep and wake handshake as a small state machine over file-level state.
// HCILL_GoToSleep and hcill_wake_up_bb send a request byte and record the intermediate state.
// hcill_vs_protocol takes the answering or unsolicited bytes, settles my_state and bb_state
// together and reports 1 for asleep or 0 for awake.
static UINT8 my_state = HCILL_STATE_AWAKE;
static UINT8 bb_state = HCILL_STATE_AWAKE;
static tHCILL_SLEEP_ACK_CBACK *p_sleep_cback;
static tHCILL_STATE_CBACK *p_state_cback;
static BT_HDR *p_pending_msg;
static tHCISU_H4_CB *p_pending_cb;

static void hcill_report(UINT8 asleep) {
  if (p_state_cback)
    p_state_cback(asleep);
}

void HCILL_RegState(tHCILL_STATE_CBACK *p_cb) {
  p_state_cback = p_cb;
}

UINT8 HCILL_GoToSleep(tHCILL_SLEEP_ACK_CBACK *ack_fn) {
  if (my_state == HCILL_STATE_AWAKE) {
    p_sleep_cback = ack_fn;
    hcisu_write_byte(HCILL_GO_TO_SLEEP_IND);
    my_state = HCILL_STATE_GOING_TO_SLEEP;
    return HCILL_STATE_GOING_TO_SLEEP;
  }
  // A request outside the awake state sends nothing and stores no callback; ack_fn gets the
  // current state at once.
  if (ack_fn)
    ack_fn(my_state);
  return my_state;
}

void hcill_wake_up_bb(tHCISU_H4_CB *p_cb, BT_HDR *p_msg) {
  if (bb_state == HCILL_STATE_ASLEEP) {
    p_pending_msg = p_msg;
    p_pending_cb = p_cb;
    hcisu_write_byte(HCILL_WAKE_UP_IND);
    bb_state = HCILL_STATE_WAKING;
    // my_state must leave ASLEEP too, or hcill_vs_protocol would treat the ack as a wake-up and
    // leave the pending message unsent.
    my_state = HCILL_STATE_WAKING;
  } else {
    hcisu_h4_send_msg_now(p_cb, p_msg);
  }
}

BOOLEAN hcill_vs_protocol(UINT8 byte) {
  // While asleep, any byte counts as a wake-up, whatever its value, and is consumed.
  if (my_state == HCILL_STATE_ASLEEP) {
    hcisu_write_byte(HCILL_WAKE_UP_ACK);
    my_state = bb_state = HCILL_STATE_AWAKE;
    hcill_report(0);
    return TRUE;
  }
  switch (byte) {
    case HCILL_GO_TO_SLEEP_IND:
      if (my_state == HCILL_STATE_AWAKE)
        hcisu_write_byte(HCILL_GO_TO_SLEEP_ACK);
      my_state = bb_state = HCILL_STATE_ASLEEP;
      if (p_sleep_cback) {
        // Cleared before the call, so each registered callback runs at most once.
        tHCILL_SLEEP_ACK_CBACK *cb = p_sleep_cback;
        p_sleep_cback = NULL;
        cb(3);
      }
      hcill_report(1);
      return TRUE;
    case HCILL_GO_TO_SLEEP_ACK:
      // An ack nobody waits for changes nothing but is still consumed.
      if (my_state == HCILL_STATE_GOING_TO_SLEEP) {
        my_state = bb_state = HCILL_STATE_ASLEEP;
        if (p_sleep_cback) {
          tHCILL_SLEEP_ACK_CBACK *cb = p_sleep_cback;
          p_sleep_cback = NULL;
          cb(0);
        }
        hcill_report(1);
      }
      return TRUE;
    case HCILL_WAKE_UP_IND:
      my_state = bb_state = HCILL_STATE_AWAKE;
      hcill_report(0);
      return TRUE;
    case HCILL_WAKE_UP_ACK:
      if (my_state == HCILL_STATE_WAKING) {
        my_state = bb_state = HCILL_STATE_AWAKE;
        hcill_report(0);
        if (p_pending_msg) {
          BT_HDR *p_msg = p_pending_msg;
          p_pending_msg = NULL;
          hcisu_h4_send_msg_now(p_pending_cb, p_msg);
        }
      }
      return TRUE;
  }
  return FALSE;
}
