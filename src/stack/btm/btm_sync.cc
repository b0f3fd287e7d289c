/* Lite-stack handover: the synchronisation state machine that hands audio streaming to a lite
 * stack (on a multimedia processor, or inside the controller) and takes it back. It opens the
 * IPC path, asks L2CAP and AVDTP whether a switch may start, pauses the HCI transport (the
 * pause also carries the line speed of the side that takes over), asks the application for
 * what to move, has L2CAP and then AVDTP move it, resumes the transport and reports. Each wait
 * is guarded by 3 s; a failure resets the layers, resumes the transport, restores the line
 * speed and is reported once. Runs in the stack task. */
#include <string.h>

#include "stack/avdt/avdt_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "include/hcidefs.h"
#include "stack/btu/btu_int.h"
#include "stack/l2cap/l2c_int.h"
#include "udrv/uipc.h"

/* States. */
#define BTM_SYNC_INIT_ST 0
// State numbers index the rows of btm_sync_st_tbl, btm_sync_guard and btm_sync_state_name, so the
// four must change together.
#define BTM_SYNC_W4_UIPC_OPEN_ST 1
// The path is being opened alone, through BTM_OpenUIPC; no switch follows until BTM_SyncStack asks
// for one.
#define BTM_SYNC_W4_UIPC_OPEN_ONLY_ST 2
#define BTM_SYNC_UIPC_OPENED_ST 3
#define BTM_SYNC_W4_TRANSPORT_PAUSE_CPLT_ST 4
// Covers three waits in a row, told apart by the sub-state: the application's answer, the layers,
// and the transport's resume.
#define BTM_SYNC_BB2MM_SYNCHRONIZING_ST 5
// The lite stack drives. A switch back or a resync starts here, and a failure of either returns
// here.
#define BTM_SYNC_SWITCHED_ST 6
// Moves the layers' data again while the lite stack keeps driving; the transport is not paused for
// it.
#define BTM_SYNC_RESYNC_ST 7
#define BTM_SYNC_MM2BB_W4_TRANS_PAUSE_CPLT_ST 8
#define BTM_SYNC_MM2BB_SYNCHRONIZING_ST 9
#define BTM_SYNC_NUM_STATES 10

/* Events. */
#define BTM_SYNC_API_SWITCH_EVT 0
// Event numbers are the columns of btm_sync_st_tbl and index btm_sync_evt_name.
#define BTM_SYNC_API_RESYNC_EVT 1
#define BTM_SYNC_API_OPEN_UIPC_EVT 2
#define BTM_SYNC_API_CLOSE_UIPC_EVT 3
#define BTM_SYNC_UIPC_OPEN_EVT 4
#define BTM_SYNC_UIPC_CLOSE_EVT 5
// Raised from inside the machine by btm_sync_sw_notify_layers once both layers agree.
#define BTM_SYNC_OKAY_TO_SWITCH_EVT 6
#define BTM_SYNC_BTA_SYNC_SUCCESS_EVT 7
#define BTM_SYNC_TRANS_PAUSE_SUCCESS_EVT 8
// Also raised directly by btm_sync_finish when the transport was not paused, so a controller peer
// and a resync end through the same column.
#define BTM_SYNC_TRANS_RESUME_EVT 9
#define BTM_SYNC_FAIL_EVT 10
#define BTM_SYNC_NUM_EVTS 11

/* Sub-states. */
#define BTM_SYNC_SUBSTATE_W4_BTA_SYNC_RSP 0
#define BTM_SYNC_SUBSTATE_W4_CORE_SYNC_RSP 1
#define BTM_SYNC_SUBSTATE_W4_TRANS_RESUME 2
// The first resume after a failure is under way, or the second pause that puts the old line speed
// back.
#define BTM_SYNC_SUBSTATE_RECOVERING_BAUDRATE 3
// The last resume after a failure is under way; its completion reports the failure.
#define BTM_SYNC_SUBSTATE_RECOVERING_TRANSPORT 4

/* Failure codes. */
#define BTM_SYNC_FAIL_ZEM_SWITCH_REJECTED 1
// The codes index the names in btm_sync_fail_name, where 0 stands for success.
#define BTM_SYNC_FAIL_TRANS_PAUSE 2
#define BTM_SYNC_FAIL_CORE_SYNC 3
#define BTM_SYNC_FAIL_BTA_SYNC 4
#define BTM_SYNC_FAIL_TRANS_RESUME 5
#define BTM_SYNC_FAIL_RESYNC 6
#define BTM_SYNC_FAIL_UNKNOWN 7
#define BTM_SYNC_FAIL_UIPC_OPEN 8

/* Notification codes to the layers. */
#define BTM_SYNC_NOTIFY_SW_TO_MM 0
#define BTM_SYNC_NOTIFY_SW_FROM_MM 1
#define BTM_SYNC_NOTIFY_RESYNC 2
#define BTM_SYNC_NOTIFY_SW_CPLT 3
#define BTM_SYNC_NOTIFY_RESYNC_CPLT 4
#define BTM_SYNC_NOTIFY_SW_TO_BTC 5
#define BTM_SYNC_NOTIFY_SW_FROM_BTC 6

/* Management messages to the peer. */
#define BTM_IPC_MGMT_OPEN_REQ 0
#define BTM_IPC_MGMT_CLOSE_REQ 2
/* Streams the full stack moves to the multimedia peer. */
#define BTM_SYNC_MM_NUM_STREAMS 2

#define BTM_SYNC_GUARD_SECS 3
#define HCI_VSC_PAUSE_TRANSPORT_PARAM 0x28

/* Actions. */
enum {
  // The order must match btm_sync_action, which is indexed by these values. BTM_SYNC_IGNORE stays
  // last because it has no function there.
  BTM_SYNC_OPEN_UIPC,
  BTM_SYNC_SW_NOTIFY_LAYERS,
  BTM_SYNC_SW_TRANSPORT_SETUP,
  BTM_SYNC_BTA_SYNC_REQ,
  BTM_SYNC_SYNC_LAYERS_START,
  BTM_SYNC_NOTIFY_SW_CMPLT,
  BTM_SYNC_RESYNC_REQ,
  BTM_SYNC_NOTIFY_RESYNC_CMPLT,
  BTM_SYNC_FAILURE_CLEANUP,
  BTM_SYNC_NOTIFY_UIPC_OPENED,
  BTM_SYNC_CLOSE_UIPC,
  BTM_SYNC_NOTIFY_UIPC_CLOSED,
  BTM_SYNC_IGNORE
};

// One cell of the state table: what to run and which state to enter before running it.
typedef struct {
  UINT8 action;
  UINT8 next_state;
} tBTM_SYNC_ENTRY;

/* A blank cell: no action, the state stays. */
#define X(s) \
  { BTM_SYNC_IGNORE, s }
// Pastes the prefixes on: A(OPEN_UIPC, INIT_ST) becomes { BTM_SYNC_OPEN_UIPC, BTM_SYNC_INIT_ST }.
#define A(a, s) \
  { BTM_SYNC_##a, BTM_SYNC_##s }

/* Columns: API_SWITCH, API_RESYNC, API_OPEN_UIPC, API_CLOSE_UIPC, UIPC_OPEN, UIPC_CLOSE,
 * OKAY_TO_SWITCH, BTA_SYNC_SUCCESS, TRANS_PAUSE_SUCCESS, TRANS_RESUME, FAIL. */
static const tBTM_SYNC_ENTRY btm_sync_st_tbl[BTM_SYNC_NUM_STATES][BTM_SYNC_NUM_EVTS] = {
    /* INIT */
    {A(OPEN_UIPC, W4_UIPC_OPEN_ST), X(0), A(OPEN_UIPC, W4_UIPC_OPEN_ONLY_ST), X(0), X(0),
     A(NOTIFY_UIPC_CLOSED, INIT_ST), X(0), X(0), X(0), X(0), A(FAILURE_CLEANUP, INIT_ST)},
    /* W4_UIPC_OPEN */
    {X(1), X(1), X(1), X(1), A(SW_NOTIFY_LAYERS, W4_UIPC_OPEN_ST), X(1),
     A(SW_TRANSPORT_SETUP, W4_TRANSPORT_PAUSE_CPLT_ST), X(1), X(1), X(1),
     A(FAILURE_CLEANUP, INIT_ST)},
    /* W4_UIPC_OPEN_ONLY */
    {X(2),
     X(2),
     X(2),
     A(CLOSE_UIPC, INIT_ST),
     A(NOTIFY_UIPC_OPENED, UIPC_OPENED_ST),
     {BTM_SYNC_IGNORE, BTM_SYNC_UIPC_OPENED_ST},
     X(2),
     X(2),
     X(2),
     X(2),
     A(FAILURE_CLEANUP, INIT_ST)},
    /* UIPC_OPENED */
    {A(SW_NOTIFY_LAYERS, UIPC_OPENED_ST), X(3), X(3), A(CLOSE_UIPC, INIT_ST), X(3), X(3),
     A(SW_TRANSPORT_SETUP, W4_TRANSPORT_PAUSE_CPLT_ST), X(3), X(3), X(3),
     A(FAILURE_CLEANUP, INIT_ST)},
    /* W4_TRANSPORT_PAUSE_CPLT */
    {X(4), X(4), X(4), X(4), X(4), X(4), X(4), X(4), A(BTA_SYNC_REQ, BB2MM_SYNCHRONIZING_ST), X(4),
     A(FAILURE_CLEANUP, INIT_ST)},
    /* BB2MM_SYNCHRONIZING */
    {X(5), X(5), X(5), X(5), X(5), X(5), X(5), A(SYNC_LAYERS_START, BB2MM_SYNCHRONIZING_ST), X(5),
     A(NOTIFY_SW_CMPLT, SWITCHED_ST), A(FAILURE_CLEANUP, INIT_ST)},
    /* SWITCHED */
    {A(SW_NOTIFY_LAYERS, SWITCHED_ST), A(RESYNC_REQ, RESYNC_ST), X(6), X(6), X(6), X(6),
     A(SW_TRANSPORT_SETUP, MM2BB_W4_TRANS_PAUSE_CPLT_ST), X(6), X(6), X(6),
     A(FAILURE_CLEANUP, SWITCHED_ST)},
    /* RESYNC */
    {X(7), X(7), X(7), X(7), X(7), X(7), X(7), A(SYNC_LAYERS_START, RESYNC_ST), X(7),
     A(NOTIFY_RESYNC_CMPLT, SWITCHED_ST), A(FAILURE_CLEANUP, SWITCHED_ST)},
    /* MM2BB_W4_TRANS_PAUSE_CPLT */
    {X(8), X(8), X(8), X(8), X(8), X(8), X(8), X(8), A(BTA_SYNC_REQ, MM2BB_SYNCHRONIZING_ST), X(8),
     A(FAILURE_CLEANUP, SWITCHED_ST)},
    /* MM2BB_SYNCHRONIZING */
    {X(9), X(9), X(9), X(9), X(9), X(9), X(9), A(SYNC_LAYERS_START, MM2BB_SYNCHRONIZING_ST), X(9),
     A(NOTIFY_SW_CMPLT, INIT_ST), A(FAILURE_CLEANUP, SWITCHED_ST)},
};
#undef X
#undef A

// Seconds allowed in each state. Zero marks the resting states INIT, UIPC_OPENED and SWITCHED,
// which may last indefinitely.
static const UINT8 btm_sync_guard[BTM_SYNC_NUM_STATES] = {0, 3, 3, 0, 3, 3, 0, 3, 3, 3};

static const char *const btm_sync_state_name[BTM_SYNC_NUM_STATES] = {"INIT_ST",
                                                                     "W4_UIPC_OPEN_ST",
                                                                     "W4_UIPC_OPEN_ONLY_ST",
                                                                     "UIPC_OPENED_ST",
                                                                     "W4_TRANSPORT_PAUSE_CPLT_ST",
                                                                     "BB2MM_SYNCHRONIZING_ST",
                                                                     "SWITCHED_ST",
                                                                     "RESYNC_ST",
                                                                     "MM2BB_W4_TRANS_PAUSE_CPLT_ST",
                                                                     "MM2BB_SYNCHRONIZING_ST"};

static const char *const btm_sync_evt_name[BTM_SYNC_NUM_EVTS] = {
    "API_SWITCH", "API_RESYNC",     "API_OPEN_UIPC",    "API_CLOSE_UIPC",      "UIPC_OPEN",
    "UIPC_CLOSE", "OKAY_TO_SWITCH", "BTA_SYNC_SUCCESS", "TRANS_PAUSE_SUCCESS", "TRANS_RESUME",
    "FAIL"};

// A code past the end of the table gives "UNKNOWN" instead of reading beyond it.
static const char *btm_sync_fail_name(UINT8 code) {
  static const char *const names[] = {"SUCCESS",  "ZEM_SWITCH_REJECTED", "TRANS_PAUSE", "CORE_SYNC",
                                      "BTA_SYNC", "TRANS_RESUME",        "RESYNC",      "UNKNOWN",
                                      "UIPC_OPEN"};
  return code < sizeof(names) / sizeof(names[0]) ? names[code] : "UNKNOWN";
}

/* The layers, in the order each table uses them. */
typedef BOOLEAN(tBTM_SYNC_NOTIFY_FN)(UINT8 code);
// A layer reports its result through p_cback, and that answer starts the next layer, so a layer
// that stays silent is ended by the guard timer.
typedef void(tBTM_SYNC_REQ_FN)(tBTM_SYNC_INFO *p_info, tBTM_SYNC_CPLT_CBACK *p_cback);
typedef void(tBTM_SYNC_RESET_FN)(void);
static tBTM_SYNC_NOTIFY_FN *const btm_sync_notify_tbl[] = {l2c_sync_notify, avdt_sync_notify};
static tBTM_SYNC_REQ_FN *const btm_sync_req_tbl[] = {l2c_sync_request, avdt_sync_request};
// Reset runs in the opposite order to the other two tables: AVDTP first, then L2CAP beneath it.
static tBTM_SYNC_RESET_FN *const btm_sync_reset_tbl[] = {avdt_sync_reset, l2c_sync_reset};
#define BTM_SYNC_NUM_LAYERS 2

static tBTM_SYNC_CB *sync_cb(void) {
  return &btm_cb.sync_cb;
}

// Declared ahead because the actions raise further events themselves, which re-enters the machine.
static void btm_sync_sm_execute(UINT8 event, void *p_data);

static void btm_sync_report(UINT8 event, UINT8 status) {
  if (sync_cb()->p_sync_stack_cback != NULL)
    sync_cb()->p_sync_stack_cback(event, status);
}

// True while a failed switch is still bringing the transport back. The failure report is held
// until that ends.
static BOOLEAN btm_sync_recovering(void) {
  UINT8 s = sync_cb()->sync_substate;
  return s == BTM_SYNC_SUBSTATE_RECOVERING_BAUDRATE || s == BTM_SYNC_SUBSTATE_RECOVERING_TRANSPORT;
}

static void btm_sync_send_mgmt(UINT8 msg) {
  btm_uipc_send(BT_EVT_BTU_IPC_MGMT_EVT, &msg, 1);
}

/* Closes the IPC path here: the receiver, and the lite channel of the multimedia peer. */
static void btm_sync_close_local(void) {
  btm_uipc_close();
  if (sync_cb()->peer_type == BTM_SYNC_PEER_TYPE_MM)
    UIPC_Close(UIPC_CH_ID_LITE);
}

/* Closes the IPC path: the controller peer is asked (the close ends with its response). */
static void btm_sync_close_path(void) {
  // The controller's answer arrives in btm_sync_handle_close_rsp, which then does the local close
  // and raises the event.
  if (sync_cb()->peer_type == BTM_SYNC_PEER_TYPE_BTC) {
    btm_sync_send_mgmt(BTM_IPC_MGMT_CLOSE_REQ);
  } else {
    btm_sync_close_local();
    // The state table turns this event into BTM_UIPC_CLOSED_EVT for the application in INIT, which
    // callers coming from an action have normally entered already.
    btm_sync_sm_execute(BTM_SYNC_UIPC_CLOSE_EVT, NULL);
  }
}

// The machine runs to its end inside this call, so passing the address of the parameter is enough.
static void btm_sync_fail(UINT8 code) {
  btm_sync_sm_execute(BTM_SYNC_FAIL_EVT, &code);
}

/* ---- Transport pause and resume ---- */
static void btm_sync_pause_tranport(void) {
  // Picks the line speed to send with the pause. Equal speeds on both sides send 0; otherwise it
  // is the speed of the side that drives next, and during recovery that of the side that drove
  // before the request.
  tBTM_SYNC_CB *p_cb = sync_cb();
  UINT32 speed = 0;
  if (p_cb->full_baudrate != p_cb->lite_baudrate) {
    if (p_cb->sync_substate == BTM_SYNC_SUBSTATE_RECOVERING_BAUDRATE)
      speed = p_cb->sw_dir != BTM_SW_BB_TO_MM ? p_cb->lite_baudrate : p_cb->full_baudrate;
    else if (p_cb->state == BTM_SYNC_W4_TRANSPORT_PAUSE_CPLT_ST)
      speed = p_cb->lite_baudrate;
    else
      speed = p_cb->full_baudrate;
  }
  // The speed goes out low byte first: 921600 is 0x000E1000 and is sent as 00 10 0E 00.
  UINT8 param[6] = {
      HCI_VSC_PAUSE_TRANSPORT_PARAM, 0x00, (UINT8)speed, (UINT8)(speed >> 8), (UINT8)(speed >> 16),
      (UINT8)(speed >> 24)};
  /* Paused on both sides: only the pause command leaves the command queue. */
  BTU_SetTransportState(BTU_TRANSPORT_PAUSED);
  // Both states are set before the command is issued, so other traffic is already held when the
  // pause goes out.
  BTU_SetLiteTransportState(BTU_TRANSPORT_PAUSED);
  if (BTM_VendorSpecificCommand(HCI_VSC_PAUSE_TRANSPORT, sizeof(param), param,
                                btm_sync_vsc_pause_transport_complete) != BTM_CMD_STARTED &&
      p_cb->sync_substate != BTM_SYNC_SUBSTATE_RECOVERING_BAUDRATE)
    btm_sync_fail(BTM_SYNC_FAIL_TRANS_PAUSE);
}

// Callers set the sub-state after this returns, and btm_sync_vsc_resume_complete chooses its path
// by it, so the completion must not arrive from inside this call.
static void btm_sync_transport_resume(void) {
  if (BTM_VendorSpecificCommand(HCI_VSC_RESUME_TRANSPORT, 0, NULL, btm_sync_vsc_resume_complete) !=
          BTM_CMD_STARTED &&
      !btm_sync_recovering())
    btm_sync_fail(BTM_SYNC_FAIL_TRANS_RESUME);
}

// Accepts a completion only if it belongs to the expected command and its first return byte, the
// status, is 0. A missing or empty result counts as a failure.
static BOOLEAN btm_sync_vsc_ok(const tBTM_VSC_CMPL *p, UINT16 opcode) {
  return p != NULL && p->opcode == opcode && p->param_len >= 1 && p->p_param_buf != NULL &&
         p->p_param_buf[0] == 0;
}

void btm_sync_vsc_pause_transport_complete(tBTM_VSC_CMPL *p_params) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  if (!btm_sync_vsc_ok(p_params, HCI_VSC_PAUSE_TRANSPORT)) {
    btm_sync_fail(BTM_SYNC_FAIL_TRANS_PAUSE);
    return;
  }
  // Second pause of a recovery: the old line speed is now in force, so the old side is resumed.
  // The machine itself has already fallen back to INIT or SWITCHED, hence the test on the
  // sub-state before the state.
  if (p_cb->sync_substate == BTM_SYNC_SUBSTATE_RECOVERING_BAUDRATE) {
    if (p_cb->sw_dir != BTM_SW_BB_TO_MM) {
      BTU_SetTransportState(BTU_TRANSPORT_SWITCHED_RESUMED);
    } else {
      BTU_SetTransportState(BTU_TRANSPORT_RESUMED);
      BTU_SetLiteTransportState(BTU_TRANSPORT_RESUMED);
    }
    btm_sync_transport_resume();
    p_cb->sync_substate = BTM_SYNC_SUBSTATE_RECOVERING_TRANSPORT;
    return;
  }
  // Towards the multimedia peer the full stack lets go of the HCI transport, and HCI traffic is
  // marked as running over IPC. On the way back it is the lite side that lets go.
  if (p_cb->state == BTM_SYNC_W4_TRANSPORT_PAUSE_CPLT_ST) {
    PLATFORM_DisableHciTransport(TRUE);
    btu_cb.hci_over_ipc = TRUE;
  } else if (p_cb->state == BTM_SYNC_MM2BB_W4_TRANS_PAUSE_CPLT_ST) {
    BTU_DisableLiteHciTransport(TRUE);
  }
  // The old side's transport is disabled before this event, because the event asks the application
  // for the data to move.
  btm_sync_sm_execute(BTM_SYNC_TRANS_PAUSE_SUCCESS_EVT, NULL);
}

void btm_sync_vsc_resume_complete(tBTM_VSC_CMPL *p_params) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  if (!btm_sync_vsc_ok(p_params, HCI_VSC_RESUME_TRANSPORT)) {
    btm_sync_fail(BTM_SYNC_FAIL_TRANS_RESUME);
    return;
  }
  // Recovery is checked first: the state is then INIT or SWITCHED, and the tests on the state
  // further down would drop the completion.
  switch (p_cb->sync_substate) {
    case BTM_SYNC_SUBSTATE_RECOVERING_BAUDRATE:
      /* Back on the old side: pause again to restore its line speed. */
      btm_sync_pause_tranport();
      return;
    case BTM_SYNC_SUBSTATE_RECOVERING_TRANSPORT:
      // A failed switch to the multimedia peer leaves the full stack driving; after other failed
      // requests the lite stack keeps the transport.
      if (p_cb->sw_dir != BTM_SW_BB_TO_MM) {
        BTU_SetTransportState(BTU_TRANSPORT_SWITCHED);
        BTU_SetLiteTransportState(BTU_TRANSPORT_SWITCHED);
      } else {
        BTU_SetLiteTransportState(BTU_TRANSPORT_NORMAL);
        BTU_SetTransportState(BTU_TRANSPORT_NORMAL);
      }
      p_cb->sync_substate = BTM_SYNC_SUBSTATE_W4_BTA_SYNC_RSP;
      BTM_TRACE_ERROR("btm_sync: failure %d (%s)", p_cb->status, btm_sync_fail_name(p_cb->status));
      // The report btm_sync_failure_cleanup held back; the code was kept in status.
      btm_sync_report(BTM_SYNC_CPLT_EVT, p_cb->status);
      return;
  }
  // The transport states are settled before the event below, since that event tells the layers and
  // the application that the switch is complete.
  if (p_cb->state == BTM_SYNC_BB2MM_SYNCHRONIZING_ST) {
    BTU_SetTransportState(BTU_TRANSPORT_SWITCHED);
    BTU_SetLiteTransportState(BTU_TRANSPORT_SWITCHED);
  } else if (p_cb->state == BTM_SYNC_MM2BB_SYNCHRONIZING_ST) {
    BTU_SetLiteTransportState(BTU_TRANSPORT_NORMAL);
    BTU_SetTransportState(BTU_TRANSPORT_NORMAL);
  } else {
    return;
  }
  btm_sync_sm_execute(BTM_SYNC_TRANS_RESUME_EVT, NULL);
}

/* ---- Layer synchronisation ---- */
static void btm_sync_finish(void) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  if (p_cb->peer_type == BTM_SYNC_PEER_TYPE_BTC || p_cb->state == BTM_SYNC_RESYNC_ST) {
    btm_sync_sm_execute(BTM_SYNC_TRANS_RESUME_EVT, NULL);
  } else if (p_cb->state == BTM_SYNC_BB2MM_SYNCHRONIZING_ST) {
    // Lets btm_sync_timeout tell a missing resume from a missing answer of a layer, as the state
    // is the same for both.
    p_cb->sync_substate = BTM_SYNC_SUBSTATE_W4_TRANS_RESUME;
    btm_sync_transport_resume();
    BTU_SetLiteTransportState(BTU_TRANSPORT_SWITCHED_RESUMED);
    BTU_SetTransportState(BTU_TRANSPORT_SWITCHED_RESUMED);
  } else if (p_cb->state == BTM_SYNC_MM2BB_SYNCHRONIZING_ST) {
    p_cb->sync_substate = BTM_SYNC_SUBSTATE_W4_TRANS_RESUME;
    btm_sync_transport_resume();
    BTU_SetTransportState(BTU_TRANSPORT_RESUMED);
  }
}

// Handed to each layer as its answer callback, and so walks through btm_sync_req_tbl: L2CAP's
// success raises cur_layer_sync from 0 to 1 and starts AVDTP, whose success raises it to 2 and
// ends the walk.
static void btm_sync_request_cplt(tBTM_STATUS status) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  /* Only the synchronisation under way is answered (a late answer after a failure is not). */
  if (p_cb->sync_substate != BTM_SYNC_SUBSTATE_W4_CORE_SYNC_RSP ||
      (p_cb->state != BTM_SYNC_BB2MM_SYNCHRONIZING_ST && p_cb->state != BTM_SYNC_RESYNC_ST &&
       p_cb->state != BTM_SYNC_MM2BB_SYNCHRONIZING_ST))
    return;
  if (status != BTM_SUCCESS) {
    BTM_TRACE_ERROR("btm_sync: layer %i did not sync successfully.", p_cb->cur_layer_sync);
    btm_sync_fail(BTM_SYNC_FAIL_CORE_SYNC);
    return;
  }
  p_cb->cur_layer_sync++;
  if (p_cb->cur_layer_sync < BTM_SYNC_NUM_LAYERS) {
    btm_sync_req_tbl[p_cb->cur_layer_sync](&p_cb->sync_info, btm_sync_request_cplt);
    return;
  }
  BTM_TRACE_DEBUG("btm_sync: all layers succesfully synchronized");
  btm_sync_finish();
}

/* Asks every layer; FALSE (traced) when one refuses. */
static BOOLEAN btm_sync_notify_all(UINT8 code) {
  // Stops at the first refusal, so L2CAP may have agreed when AVDTP refuses; the failure cleanup
  // resets both layers. The completion notices ignore the result.
  for (int i = 0; i < BTM_SYNC_NUM_LAYERS; i++) {
    if (!btm_sync_notify_tbl[i](code)) {
      BTM_TRACE_ERROR("btm_sync: layer idx %i did not allow switch/resync", i);
      return FALSE;
    }
  }
  return TRUE;
}

/* ---- Actions ---- */
static void btm_sync_open_uipc(void *p_data) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  // p_data must point to the direction, as BTM_SyncStack and BTM_OpenUIPC pass it; the other
  // events that reach the machine do not run this action.
  tBTM_SW_DIR dir = *(tBTM_SW_DIR *)p_data;
  p_cb->status = 0;
  /* A new handover: nothing is left of an earlier one's synchronisation or recovery. */
  p_cb->sync_substate = BTM_SYNC_SUBSTATE_W4_BTA_SYNC_RSP;
  p_cb->peer_type = dir == BTM_SW_BB_TO_MM    ? BTM_SYNC_PEER_TYPE_MM
                    : dir == BTM_SW_BB_TO_BTC ? BTM_SYNC_PEER_TYPE_BTC
                                              : BTM_SYNC_PEER_TYPE_NONE;
  // The receiver is opened before the request is sent, so that it is in place for the peer's
  // answer, which ends in btm_sync_handle_open_rsp.
  btm_uipc_open(dir, btu_uipc_rx_cback);
  btm_sync_send_mgmt(BTM_IPC_MGMT_OPEN_REQ);
}

static void btm_sync_sw_notify_layers(void *p_data) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  BOOLEAN mm = p_cb->peer_type == BTM_SYNC_PEER_TYPE_MM;
  UINT8 code;
  // The state tells the direction: a switch back is asked for from SWITCHED and stays there until
  // the layers agree, while a switch to the peer comes from W4_UIPC_OPEN or UIPC_OPENED.
  if (p_cb->state == BTM_SYNC_SWITCHED_ST)
    code = mm ? BTM_SYNC_NOTIFY_SW_FROM_MM : BTM_SYNC_NOTIFY_SW_FROM_BTC;
  else
    code = mm ? BTM_SYNC_NOTIFY_SW_TO_MM : BTM_SYNC_NOTIFY_SW_TO_BTC;
  // Either event is handled before this returns, so on agreement the pause command has already
  // been issued by then.
  if (btm_sync_notify_all(code))
    btm_sync_sm_execute(BTM_SYNC_OKAY_TO_SWITCH_EVT, NULL);
  else
    btm_sync_fail(BTM_SYNC_FAIL_ZEM_SWITCH_REJECTED);
}

static void btm_sync_sw_transport_setup(void *p_data) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  if (p_cb->peer_type == BTM_SYNC_PEER_TYPE_BTC) {
    /* The controller's own lite stack needs no pause. */
    BTU_SetTransportState(p_cb->state == BTM_SYNC_W4_TRANSPORT_PAUSE_CPLT_ST
                              ? BTU_TRANSPORT_SWITCHED
                              : BTU_TRANSPORT_NORMAL);
    btm_sync_sm_execute(BTM_SYNC_TRANS_PAUSE_SUCCESS_EVT, NULL);
    return;
  }
  btm_sync_pause_tranport();
}

static void btm_sync_bta_sync_req(void *p_data) {
  // Marks the wait for BTM_SyncBtaRsp before the application is told, since it may answer from
  // inside the callback.
  sync_cb()->sync_substate = BTM_SYNC_SUBSTATE_W4_BTA_SYNC_RSP;
  btm_sync_report(BTM_SYNC_BTA_EVT, 0);
}

static void btm_sync_sync_layers_start(void *p_data) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  // Sub-state and layer index are set before the first request, because btm_sync_request_cplt
  // checks both and a layer may answer at once.
  p_cb->sync_substate = BTM_SYNC_SUBSTATE_W4_CORE_SYNC_RSP;
  p_cb->cur_layer_sync = 0;
  // The information is copied into the control block, as later layers need it after the caller has
  // returned. Without new information the earlier copy is used.
  if (p_data != NULL)
    p_cb->sync_info = *(tBTM_SYNC_INFO *)p_data;
  btm_sync_req_tbl[0](&p_cb->sync_info, btm_sync_request_cplt);
}

static void btm_sync_notify_sw_cmplt(void *p_data) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  btm_sync_notify_all(BTM_SYNC_NOTIFY_SW_CPLT);
  btm_sync_report(BTM_SYNC_CPLT_EVT, 0);
  // After a switch back the path is no longer needed. The state is INIT by now, so the close is
  // reported too, as BTM_UIPC_CLOSED_EVT after the completion.
  if (p_cb->sw_dir == BTM_SW_MM_TO_BB || p_cb->sw_dir == BTM_SW_BTC_TO_BB)
    btm_sync_close_path();
}

static void btm_sync_resync_req(void *p_data) {
  // The application answers through BTM_SyncBtaRsp as in a switch, and the layers then run in the
  // RESYNC state.
  if (btm_sync_notify_all(BTM_SYNC_NOTIFY_RESYNC))
    btm_sync_report(BTM_SYNC_BTA_EVT, 0);
  else
    btm_sync_fail(BTM_SYNC_FAIL_ZEM_SWITCH_REJECTED);
}

static void btm_sync_notify_resync_cmplt(void *p_data) {
  btm_sync_notify_all(BTM_SYNC_NOTIFY_RESYNC_CPLT);
  btm_sync_report(BTM_RESYNC_CPLT_EVT, 0);
}

// Runs with the state already set to the one fallen back to, INIT or SWITCHED. p_data points to
// the failure code and must not be NULL.
static void btm_sync_failure_cleanup(void *p_data) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  UINT8 code = *(UINT8 *)p_data;
  p_cb->status = code;
  switch (code) {
    case BTM_SYNC_FAIL_ZEM_SWITCH_REJECTED:
    case BTM_SYNC_FAIL_UIPC_OPEN:
      // Only a switch towards a peer gives the path up. When a switch back or a resync is refused,
      // the lite stack still drives and needs it.
      if (p_cb->sw_dir == BTM_SW_BB_TO_MM || p_cb->sw_dir == BTM_SW_BB_TO_BTC)
        btm_sync_close_path();
      break;
    case BTM_SYNC_FAIL_CORE_SYNC:
    case BTM_SYNC_FAIL_BTA_SYNC:
      // No pause was made for the controller peer, so setting the transport state back to the side
      // that drove before is enough.
      if (p_cb->peer_type == BTM_SYNC_PEER_TYPE_BTC) {
        if (p_cb->sw_dir == BTM_SW_BB_TO_BTC)
          BTU_SetTransportState(BTU_TRANSPORT_NORMAL);
        else if (p_cb->sw_dir == BTM_SW_BTC_TO_BB)
          BTU_SetTransportState(BTU_TRANSPORT_SWITCHED);
        break;
      }
      btm_sync_transport_resume();
      // Equal speeds need one resume. With the speeds btm_sync_init sets, 115200 and 921600, the
      // longer way is taken: resume, pause with the old speed, resume, then report.
      if (p_cb->full_baudrate == p_cb->lite_baudrate) {
        /* Back to the side that drove before the request. */
        p_cb->sync_substate = BTM_SYNC_SUBSTATE_RECOVERING_TRANSPORT;
        if (p_cb->sw_dir != BTM_SW_BB_TO_MM) {
          BTU_SetLiteTransportState(BTU_TRANSPORT_SWITCHED_RESUMED);
          BTU_SetTransportState(BTU_TRANSPORT_SWITCHED_RESUMED);
        } else {
          BTU_SetTransportState(BTU_TRANSPORT_RESUMED);
        }
      } else {
        /* Resume on the other side first; a second pause then restores the line speed. */
        p_cb->sync_substate = BTM_SYNC_SUBSTATE_RECOVERING_BAUDRATE;
        if (p_cb->sw_dir != BTM_SW_BB_TO_MM) {
          BTU_SetTransportState(BTU_TRANSPORT_RESUMED);
        } else {
          BTU_SetLiteTransportState(BTU_TRANSPORT_SWITCHED_RESUMED);
          BTU_SetTransportState(BTU_TRANSPORT_SWITCHED_RESUMED);
        }
      }
      break;
  }
  // Both layers are reset whatever the code, also when only one of them had agreed or begun to
  // move data.
  for (int i = 0; i < BTM_SYNC_NUM_LAYERS; i++)
    btm_sync_reset_tbl[i]();
  // A recovery under way reports later, from btm_sync_vsc_resume_complete, so that the application
  // hears of the failure once the transport is usable again.
  if (!btm_sync_recovering()) {
    BTM_TRACE_ERROR("btm_sync: failure %d (%s)", code, btm_sync_fail_name(code));
    btm_sync_report(BTM_SYNC_CPLT_EVT, code);
  }
}

static void btm_sync_notify_uipc_opened(void *p_data) {
  btm_sync_report(BTM_UIPC_OPENED_EVT, 0);
}

static void btm_sync_close_uipc(void *p_data) {
  btm_sync_close_path();
}

static void btm_sync_notify_uipc_closed(void *p_data) {
  btm_sync_report(BTM_UIPC_CLOSED_EVT, 0);
}

typedef void(tBTM_SYNC_ACTION)(void *p_data);
// Indexed by the action enum, in the same order.
static tBTM_SYNC_ACTION *const btm_sync_action[] = {
    btm_sync_open_uipc,          btm_sync_sw_notify_layers,    btm_sync_sw_transport_setup,
    btm_sync_bta_sync_req,       btm_sync_sync_layers_start,   btm_sync_notify_sw_cmplt,
    btm_sync_resync_req,         btm_sync_notify_resync_cmplt, btm_sync_failure_cleanup,
    btm_sync_notify_uipc_opened, btm_sync_close_uipc,          btm_sync_notify_uipc_closed};

// Looks up state and event, enters the next state and then runs the action. Actions may raise
// further events, so one call can pass through several states: a path opened in W4_UIPC_OPEN leads
// on to the layers' agreement and the pause command.
static void btm_sync_sm_execute(UINT8 event, void *p_data) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  if (btm_cb.trace_level > BT_TRACE_LEVEL_API)
    BTM_TRACE_EVENT("btm_sync_sm_execute: state=%s,event=%s", btm_sync_state_name[p_cb->state],
                    btm_sync_evt_name[event]);
  // Neither index is checked: state must be below 10 and event below 11.
  const tBTM_SYNC_ENTRY *e = &btm_sync_st_tbl[p_cb->state][event];
  // The state changes before the action runs, so events raised by the action are looked up in the
  // new state.
  p_cb->state = e->next_state;
  if (e->action != BTM_SYNC_IGNORE)
    btm_sync_action[e->action](p_data);
  // Compared with the state the timer was last set for, not the one at entry. A nested call has
  // already updated it, so the outer call leaves the new timer alone. Events that keep the state
  // do not restart it either: the application, both layers and the resume share one 3 s guard.
  if (p_cb->state != p_cb->timer_start_state) {
    BTM_TRACE_DEBUG("btm_sync: state change from %s to %s",
                    btm_sync_state_name[p_cb->timer_start_state], btm_sync_state_name[p_cb->state]);
    if (p_cb->timer_tle.in_use) {
      btu_stop_timer(&p_cb->timer_tle);
      BTM_TRACE_DEBUG("btm_sync: timer stopped");
    }
    p_cb->timer_start_state = p_cb->state;
    if (btm_sync_guard[p_cb->state] != 0) {
      btu_start_timer(&p_cb->timer_tle, BTU_TTYPE_BTM_SYNC, btm_sync_guard[p_cb->state]);
      BTM_TRACE_DEBUG("btm_sync: timer started (%i sec)", btm_sync_guard[p_cb->state]);
    }
  }
}

/* ---- Entry points ---- */
void btm_sync_init(void) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  p_cb->state = BTM_SYNC_INIT_ST;
  // The timer entry is wiped, not stopped, so no guard may be running when this is called.
  memset(&p_cb->timer_tle, 0, sizeof(p_cb->timer_tle));
  p_cb->cur_layer_sync = 0;
  p_cb->timer_start_state = 0;
  p_cb->p_sync_stack_cback = NULL;
  // The speeds differ, so pauses carry a speed and a failed synchronisation takes the two-step
  // recovery.
  p_cb->full_baudrate = 115200;
  p_cb->lite_baudrate = 921600;
}

tBTM_SYNC_PEER_TYPE btm_get_peer_type(void) {
  return sync_cb()->peer_type;
}

// BTM_CMD_STARTED says only that the request was taken; the outcome comes through the callback,
// which may run before this returns, for example when a layer refuses a switch back.
tBTM_STATUS BTM_SyncStack(tBTM_SW_DIR sync_dir, tBTM_SYNC_STACK_CBACK p_sync_cback) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  if (p_sync_cback == NULL)
    return BTM_ILLEGAL_VALUE;
  UINT8 event;
  switch (sync_dir) {
    case BTM_SW_BB_TO_MM:
    case BTM_SW_BB_TO_BTC:
      /* From the start, or from a path the audio-routing module opened alone. */
      if (p_cb->state != BTM_SYNC_INIT_ST && p_cb->state != BTM_SYNC_UIPC_OPENED_ST)
        return BTM_WRONG_MODE;
      event = BTM_SYNC_API_SWITCH_EVT;
      break;
    case BTM_SW_MM_TO_BB:
    case BTM_SW_BTC_TO_BB:
      if (p_cb->state != BTM_SYNC_SWITCHED_ST)
        return BTM_WRONG_MODE;
      event = BTM_SYNC_API_SWITCH_EVT;
      break;
    case BTM_SW_RESYNC:
      // There is nothing to bring up to date unless the lite stack is driving.
      if (p_cb->state != BTM_SYNC_SWITCHED_ST)
        return BTM_WRONG_MODE;
      event = BTM_SYNC_API_RESYNC_EVT;
      break;
    default:
      return BTM_WRONG_MODE;
  }
  // Stored before the machine runs, because its actions read the direction and report through the
  // callback.
  p_cb->p_sync_stack_cback = p_sync_cback;
  p_cb->sw_dir = sync_dir;
  btm_sync_sm_execute(event, &sync_dir);
  return BTM_CMD_STARTED;
}

// The application's answer to BTM_SYNC_BTA_EVT. Success counts only in the two synchronising
// states and RESYNC, and is ignored elsewhere; the return value is the same in each case.
tBTM_STATUS BTM_SyncBtaRsp(UINT8 status, tBTM_SYNC_INFO *p_btm_sync_info) {
  if (status != 0)
    btm_sync_fail(BTM_SYNC_FAIL_BTA_SYNC);
  else
    btm_sync_sm_execute(BTM_SYNC_BTA_SYNC_SUCCESS_EVT, p_btm_sync_info);
  return BTM_CMD_STARTED;
}

tBTM_STATUS BTM_OpenUIPC(tBTM_SW_DIR sync_dir, tBTM_SYNC_STACK_CBACK p_sync_cback) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  if (p_sync_cback == NULL)
    return BTM_ILLEGAL_VALUE;
  // An open path needs no work: the callback is neither stored nor called, so the caller must go
  // by BTM_SUCCESS.
  if (p_cb->state == BTM_SYNC_UIPC_OPENED_ST)
    return BTM_SUCCESS;
  if (p_cb->state != BTM_SYNC_INIT_ST)
    return BTM_WRONG_MODE;
  if (sync_dir != BTM_SW_BB_TO_MM && sync_dir != BTM_SW_BB_TO_BTC)
    return BTM_WRONG_MODE;
  p_cb->p_sync_stack_cback = p_sync_cback;
  p_cb->sw_dir = sync_dir;
  btm_sync_sm_execute(BTM_SYNC_API_OPEN_UIPC_EVT, &sync_dir);
  return BTM_CMD_STARTED;
}

tBTM_STATUS BTM_CloseUIPC(tBTM_SYNC_STACK_CBACK p_sync_cback) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  if (p_sync_cback == NULL)
    return BTM_ILLEGAL_VALUE;
  // Nothing is open, so no BTM_UIPC_CLOSED_EVT follows BTM_SUCCESS here.
  if (p_cb->state == BTM_SYNC_INIT_ST)
    return BTM_SUCCESS;
  // Once a switch has begun the path carries the handover, so a close is refused until the machine
  // is back at a path opened alone.
  if (p_cb->state != BTM_SYNC_W4_UIPC_OPEN_ONLY_ST && p_cb->state != BTM_SYNC_UIPC_OPENED_ST)
    return BTM_WRONG_MODE;
  p_cb->p_sync_stack_cback = p_sync_cback;
  btm_sync_sm_execute(BTM_SYNC_API_CLOSE_UIPC_EVT, NULL);
  return BTM_CMD_STARTED;
}

// Turns the wait that ran out into a failure code and lets the failure cleanup do the rest.
void btm_sync_timeout(TIMER_LIST_ENT *p_tle) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  BTM_TRACE_ERROR("btm_sync: timeout while in state %s", btm_sync_state_name[p_cb->state]);
  UINT8 code = BTM_SYNC_FAIL_UNKNOWN;
  switch (p_cb->state) {
    case BTM_SYNC_W4_UIPC_OPEN_ST:
      code = BTM_SYNC_FAIL_UIPC_OPEN;
      break;
    case BTM_SYNC_W4_TRANSPORT_PAUSE_CPLT_ST:
    case BTM_SYNC_MM2BB_W4_TRANS_PAUSE_CPLT_ST:
      code = BTM_SYNC_FAIL_TRANS_PAUSE;
      break;
    case BTM_SYNC_RESYNC_ST:
      code = BTM_SYNC_FAIL_RESYNC;
      break;
    case BTM_SYNC_BB2MM_SYNCHRONIZING_ST:
    case BTM_SYNC_MM2BB_SYNCHRONIZING_ST:
      // These states hold several waits, so the sub-state says which one ran out.
      switch (p_cb->sync_substate) {
        case BTM_SYNC_SUBSTATE_W4_BTA_SYNC_RSP:
          code = BTM_SYNC_FAIL_BTA_SYNC;
          break;
        case BTM_SYNC_SUBSTATE_W4_CORE_SYNC_RSP:
          code = BTM_SYNC_FAIL_CORE_SYNC;
          break;
        case BTM_SYNC_SUBSTATE_W4_TRANS_RESUME:
          code = BTM_SYNC_FAIL_TRANS_RESUME;
          break;
      }
      break;
  }
  btm_sync_fail(code);
}

void btm_sync_handle_open_rsp(tBTM_IPC_OPEN_RSP *p_rsp) {
  tBTM_SYNC_CB *p_cb = sync_cb();
  if (btm_cb.trace_level > BT_TRACE_LEVEL_EVENT)
    BTM_TRACE_DEBUG("btm_ipc_open_rsp: peer ipc version: %i.%i. Streams supported: %i",
                    p_rsp->version_major, p_rsp->version_minor, p_rsp->num_streams);
  p_cb->peer_uipc_version_major = p_rsp->version_major;
  p_cb->peer_uipc_version_minor = p_rsp->version_minor;
  BOOLEAN ok = p_rsp->status == 0;
  if (ok) {
    BOOLEAN streams_ok = TRUE;
    // The multimedia peer must offer exactly 2 streams, the controller at least 2: an answer of 3
    // is refused from the first and accepted from the second.
    if (p_cb->peer_type == BTM_SYNC_PEER_TYPE_MM)
      streams_ok = p_rsp->num_streams == BTM_SYNC_MM_NUM_STREAMS;
    else if (p_cb->peer_type == BTM_SYNC_PEER_TYPE_BTC)
      streams_ok = p_rsp->num_streams > 1;
    if (!streams_ok) {
      BTM_TRACE_ERROR("btm_ipc_open_rsp: num streams mismatch (full-stack:%i, light-stack:%i)",
                      BTM_SYNC_MM_NUM_STREAMS, p_rsp->num_streams);
      ok = FALSE;
    }
  }
  if (ok) {
    // In W4_UIPC_OPEN this goes on to ask the layers; in W4_UIPC_OPEN_ONLY it only reports the
    // open path.
    btm_sync_sm_execute(BTM_SYNC_UIPC_OPEN_EVT, &p_cb->sw_dir);
    return;
  }
  btm_sync_close_path();
  btm_sync_fail(BTM_SYNC_FAIL_UIPC_OPEN);
}

void btm_sync_handle_close_rsp(void) {
  // The receiver stays open until the controller has answered, since that answer comes in over the
  // same path.
  btm_sync_close_local();
  btm_sync_sm_execute(BTM_SYNC_UIPC_CLOSE_EVT, NULL);
}

void btm_sync_transport_error_evt(UINT8 *p, UINT8 evt_len) {}
