/* The phonebook client's state machine, one per connection block: each row of a state's table
 * names up to two actions and the next state, which is stored before the actions run. Events
 * reach their block by address, OBEX handle or timer index. */
#include <string.h>

#include "bta/pb/bta_pbc_int.h"
#include "include/bt_trace.h"

// Receives the client's messages, finds the connection block each one is for and runs that block's
// state machine. OBEX engine callbacks enter through bta_pbc_obx_cback, which translates them and
// posts them as messages. bta_pbc_hdl_event then handles enable and disable itself, allocates a
// block for an open, and routes the rest through bta_pbc_route. bta_pbc_sm_execute looks up the
// row and calls the actions, which may feed further events back through bta_pbc_sm_obx before the
// first call returns. All of this works on the one control block declared here, whose ccb array
// holds the connections.
tBTA_PBC_CB bta_pbc_cb;

// These values index bta_pbc_action, so both lists must keep the same order. BTA_PBC_IGNORE has no
// function: it marks an empty slot in a row and, being last, equals the number of actions.
enum {
  BTA_PBC_INIT_OPEN,
  BTA_PBC_START_CLIENT,
  BTA_PBC_STOP_CLIENT,
  BTA_PBC_INIT_GETFILE,
  BTA_PBC_LISTDIR,
  BTA_PBC_CHDIR,
  BTA_PBC_SEND_AUTHRSP,
  BTA_PBC_CI_WRITE,
  BTA_PBC_CI_OPEN,
  BTA_PBC_OBX_CONN_RSP,
  BTA_PBC_CLOSE,
  BTA_PBC_OBX_ABORT_RSP,
  BTA_PBC_OBX_PASSWORD,
  BTA_PBC_OBX_TIMEOUT,
  BTA_PBC_OBX_GET_RSP,
  BTA_PBC_OBX_SETPATH_RSP,
  BTA_PBC_TRANS_CMPL,
  BTA_PBC_FREE_DB,
  BTA_PBC_IGNORE_OBX,
  BTA_PBC_FIND_SERVICE,
  BTA_PBC_CLOSE_COMPLETE,
  BTA_PBC_ABORT,
  BTA_PBC_RSP_TIMEOUT,
  BTA_PBC_IGNORE
};

typedef void (*tBTA_PBC_ACTION)(tBTA_PBC_CCB *p_ccb, tBTA_PBC_DATA *p_data);

static const tBTA_PBC_ACTION bta_pbc_action[] = {
    bta_pbc_init_open,      bta_pbc_start_client,   bta_pbc_stop_client,  bta_pbc_init_getfile,
    bta_pbc_listdir,        bta_pbc_chdir,          bta_pbc_send_authrsp, bta_pbc_ci_write_act,
    bta_pbc_ci_open_act,    bta_pbc_obx_conn_rsp,   bta_pbc_close,        bta_pbc_obx_abort_rsp,
    bta_pbc_obx_password,   bta_pbc_obx_timeout,    bta_pbc_obx_get_rsp,  bta_pbc_obx_setpath_rsp,
    bta_pbc_trans_cmpl,     bta_pbc_free_db,        bta_pbc_ignore_obx,   bta_pbc_find_service,
    bta_pbc_close_complete, bta_pbc_abort,          bta_pbc_rsp_timeout,
};
// Catches a missing or surplus function, but not two that were swapped.
static_assert(sizeof(bta_pbc_action) / sizeof(bta_pbc_action[0]) == BTA_PBC_IGNORE,
              "one function per action index");

// Two action indexes followed by the next state.
typedef UINT8 tBTA_PBC_ROW[3];

#define N BTA_PBC_IGNORE
#define I BTA_PBC_IDLE_ST
#define W BTA_PBC_W4_CONN_ST
#define C BTA_PBC_CONN_ST
#define X BTA_PBC_CLOSING_ST
// Unlike N, which calls nothing, this runs an action that still gets the event and its packet. The
// rows from OBX_CONN_RSP to OBX_SETPATH_RSP that have nothing else to do use it in all four
// tables.
#define IG BTA_PBC_IGNORE_OBX
/* Rows in event order: API_OPEN, API_CLOSE, API_GETFILE, API_LISTDIR, API_CHDIR, API_AUTHRSP,
 * API_ABORT, SDP_OK, SDP_FAIL, CI_WRITE, CI_OPEN, OBX_CONN_RSP, OBX_ABORT_RSP, OBX_TOUT,
 * OBX_PASSWORD, OBX_CLOSE, OBX_GET_RSP, OBX_SETPATH_RSP, OBX_CMPL, CLOSE_CMPL, RSP_TOUT. */
static const tBTA_PBC_ROW bta_pbc_st_idle[BTA_PBC_NUM_SM_EVTS] = {
    {BTA_PBC_INIT_OPEN, BTA_PBC_FIND_SERVICE, W},
    {N, N, I}, {N, N, I}, {N, N, I}, {N, N, I}, {N, N, I}, {N, N, I}, {N, N, I}, {N, N, I},
    {N, N, I}, {N, N, I}, {IG, N, I}, {IG, N, I}, {IG, N, I}, {IG, N, I}, {IG, N, I},
    {IG, N, I}, {IG, N, I}, {N, N, I}, {N, N, I}, {N, N, I},
};

// An authentication answer is accepted here because the challenge can come before the connection
// is up. Pulls, listings and folder changes are dropped without an event to the user. A finished
// SDP search releases its database first, then either starts the client or closes.
static const tBTA_PBC_ROW bta_pbc_st_w4_conn[BTA_PBC_NUM_SM_EVTS] = {
    {N, N, W},
    {BTA_PBC_STOP_CLIENT, N, X},
    {N, N, W},
    {N, N, W},
    {N, N, W},
    {BTA_PBC_SEND_AUTHRSP, N, W},
    {N, N, W},
    {BTA_PBC_FREE_DB, BTA_PBC_START_CLIENT, W},
    {BTA_PBC_FREE_DB, BTA_PBC_CLOSE, X},
    {N, N, W},
    {N, N, W},
    {BTA_PBC_OBX_CONN_RSP, N, C},
    {IG, N, W},
    {BTA_PBC_OBX_TIMEOUT, N, W},
    {BTA_PBC_OBX_PASSWORD, N, W},
    {BTA_PBC_CLOSE, N, X},
    {IG, N, W},
    {IG, N, W},
    {N, N, W},
    {BTA_PBC_CLOSE_COMPLETE, N, I},
    {N, N, I},
};

// Operations do not change the state; obx_oper tells which one runs. This is the one table where
// OBX_CMPL has an action, so a completion raised in another state does not reach
// bta_pbc_trans_cmpl.
static const tBTA_PBC_ROW bta_pbc_st_connected[BTA_PBC_NUM_SM_EVTS] = {
    {N, N, C},
    {BTA_PBC_STOP_CLIENT, N, X},
    {BTA_PBC_INIT_GETFILE, N, C},
    {BTA_PBC_LISTDIR, N, C},
    {BTA_PBC_CHDIR, N, C},
    {BTA_PBC_SEND_AUTHRSP, N, C},
    {BTA_PBC_ABORT, N, C},
    {N, N, C},
    {N, N, C},
    {BTA_PBC_CI_WRITE, N, C},
    {BTA_PBC_CI_OPEN, N, C},
    {IG, N, C},
    {BTA_PBC_OBX_ABORT_RSP, N, C},
    {BTA_PBC_OBX_TIMEOUT, N, C},
    {BTA_PBC_OBX_PASSWORD, N, C},
    {BTA_PBC_CLOSE, N, X},
    {BTA_PBC_OBX_GET_RSP, N, C},
    {BTA_PBC_OBX_SETPATH_RSP, N, C},
    {BTA_PBC_TRANS_CMPL, N, C},
    {N, N, C},
    {BTA_PBC_RSP_TIMEOUT, N, C},
};

// A close may have to wait for something still outstanding. The answer of a file open or write
// completes it through CLOSE_COMPLETE, and an SDP result first frees its database and then closes.
// New API requests are dropped.
static const tBTA_PBC_ROW bta_pbc_st_closing[BTA_PBC_NUM_SM_EVTS] = {
    {N, N, X},
    {N, N, X},
    {N, N, X},
    {N, N, X},
    {N, N, X},
    {N, N, X},
    {N, N, X},
    {BTA_PBC_FREE_DB, BTA_PBC_CLOSE, X},
    {BTA_PBC_FREE_DB, BTA_PBC_CLOSE, X},
    {BTA_PBC_CLOSE_COMPLETE, N, I},
    {BTA_PBC_CLOSE_COMPLETE, N, I},
    {IG, N, X},
    {BTA_PBC_OBX_ABORT_RSP, N, X},
    {BTA_PBC_OBX_TIMEOUT, N, X},
    {IG, N, X},
    {BTA_PBC_CLOSE, N, X},
    {IG, N, X},
    {IG, N, X},
    {N, N, X},
    {BTA_PBC_CLOSE_COMPLETE, N, I},
    {BTA_PBC_RSP_TIMEOUT, N, I},
};
#undef N
#undef I
#undef W
#undef C
#undef X
#undef IG

// Must follow the numeric order of the state values, since p_ccb->state is the index.
static const tBTA_PBC_ROW *const bta_pbc_st_tbl[] = {bta_pbc_st_idle, bta_pbc_st_w4_conn,
                                                     bta_pbc_st_connected, bta_pbc_st_closing};

UINT8 bta_pbc_ccb_index(const tBTA_PBC_CCB *p_ccb) {
  // Counts from 0, whereas the response timer's message carries the index plus one.
  return (UINT8)(p_ccb - bta_pbc_cb.ccb);
}

BOOLEAN bta_pbc_feature(const tBTA_PBC_CCB *p_ccb, UINT32 bit) {
  // A feature counts when both sides announced it; a bit missing on either side turns it off.
  return (bta_pbc_cb.local_features & bit) != 0 && (p_ccb->peer_features & bit) != 0;
}

tBTA_PBC_STATUS bta_pbc_convert_obx_to_pbc_status(UINT8 obx_status) {
  switch (obx_status) {
    // Continue counts as success because a size query or a listing can be complete before the
    // server sends its final OK.
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK:
      return BTA_PBC_OK;
    case OBX_RSP_UNAUTHORIZED:
      return BTA_PBC_NO_PERMISSION;
    case OBX_RSP_NOT_FOUND:
      return BTA_PBC_NOT_FOUND;
    // Also raised inside the client to end an aborted pull, so that the user sees BTA_PBC_ABORTED.
    case OBX_RSP_GONE:
      return BTA_PBC_ABORTED;
    case OBX_RSP_PRECONDITION_FAILED:
      return BTA_PBC_PRECONDITION_FAILED;
    case OBX_RSP_REQUESTED_ENTITY_TOO_LARGE:
    case OBX_RSP_DATABASE_FULL:
      return BTA_PBC_FULL;
    default:
      return BTA_PBC_FAIL;
  }
}

// Runs an event at once, inside the calling action, with no packet and without routing. After
// BTA_PBC_OBX_CMPL_EVT in the connected state the operation's name, packet and flags have been
// reset, so a caller should normally return straight away.
void bta_pbc_sm_obx(tBTA_PBC_CCB *p_ccb, UINT16 event, UINT8 rsp_code) {
  tBTA_PBC_DATA data;
  memset(&data, 0, sizeof(data));
  data.obx_evt.hdr.event = event;
  data.obx_evt.rsp_code = rsp_code;
  bta_pbc_sm_execute(p_ccb, event, &data);
}

void bta_pbc_sm_execute(tBTA_PBC_CCB *p_ccb, UINT16 event, tBTA_PBC_DATA *p_data) {
  // The high byte is the subsystem id and the low byte the row: BTA_PBC_API_GETFILE_EVT gives 2.
  // Enable would give 21 and is rejected by the range check.
  UINT16 row = (UINT16)(event & 0x00FF);
  if (row >= BTA_PBC_NUM_SM_EVTS || p_ccb->state > BTA_PBC_CLOSING_ST)
    return;
  // Fetched before the state changes, so both actions come from the old state's row even if the
  // first one runs a nested event.
  const tBTA_PBC_ROW *p_tbl = bta_pbc_st_tbl[p_ccb->state];
  APPL_TRACE_EVENT("PBC Event Handler: ccb %d state %d event 0x%04x", bta_pbc_ccb_index(p_ccb),
                   p_ccb->state, event);
  // A nested event raised by an action must be looked up in the new state, and the state it sets
  // must not be overwritten on return.
  p_ccb->state = p_tbl[row][2];
  for (int i = 0; i < 2; i++) {
    UINT8 a = p_tbl[row][i];
    if (a == BTA_PBC_IGNORE)
      break;
    bta_pbc_action[a](p_ccb, p_data);
  }
}

// Passes on whether the connection is up, idle or busy with an operation. It has to run after the
// state machine, because the event may have changed all three.
static void bta_pbc_pm_check(tBTA_PBC_CCB *p_ccb) {
  bta_obx_pm_check(BTA_ID_PBC, "PBC", p_ccb->state == BTA_PBC_CONN_ST,
                   p_ccb->state == BTA_PBC_IDLE_ST, p_ccb->obx_oper != BTA_PBC_OP_NONE,
                   &p_ccb->pm_state, p_ccb->app_id, p_ccb->bd_addr);
}

static tBTA_PBC_CCB *bta_pbc_find_by_addr(const BD_ADDR bd_addr) {
  // Blocks not in use are skipped, as they may still hold an old address.
  for (int i = 0; i < BTA_PBC_NUM_CONN; i++)
    if (bta_pbc_cb.ccb[i].in_use && bdcmp(bta_pbc_cb.ccb[i].bd_addr, bd_addr) == 0)
      return &bta_pbc_cb.ccb[i];
  return NULL;
}

/* The event's block, or NULL (the event is then dropped). */
static tBTA_PBC_CCB *bta_pbc_route(BT_HDR *p_msg) {
  tBTA_PBC_DATA *p_data = (tBTA_PBC_DATA *)p_msg;
  tBTA_PBC_CCB *p_ccb = NULL;
  // The address lies at a different place in different message types, so a case must read it
  // through the member that matches its event.
  switch (p_msg->event) {
    case BTA_PBC_API_CLOSE_EVT:
    case BTA_PBC_API_ABORT_EVT:
      return bta_pbc_find_by_addr(p_data->api_addr.bd_addr);
    case BTA_PBC_API_GETFILE_EVT:
      return bta_pbc_find_by_addr(p_data->api_get.bd_addr);
    case BTA_PBC_API_LISTDIR_EVT:
      return bta_pbc_find_by_addr(p_data->api_list.bd_addr);
    case BTA_PBC_API_CHDIR_EVT:
      return bta_pbc_find_by_addr(p_data->api_chdir.bd_addr);
    case BTA_PBC_API_AUTHRSP_EVT:
      return bta_pbc_find_by_addr(p_data->auth_rsp.bd_addr);
    case BTA_PBC_SDP_OK_EVT:
    case BTA_PBC_SDP_FAIL_EVT:
      return bta_pbc_find_by_addr(p_data->sdp_result.bd_addr);
    case BTA_PBC_CI_WRITE_EVT:
      return bta_pbc_find_by_addr(p_data->write_evt.bd_addr);
    case BTA_PBC_CI_OPEN_EVT:
      return bta_pbc_find_by_addr(p_data->open_evt.bd_addr);
    case BTA_PBC_RSP_TOUT_EVT: {
      UINT16 idx = p_msg->layer_specific;
      // The timer carries index + 1: 1 means ccb[0], and 0 is not a valid value.
      if (idx < 1 || idx > BTA_PBC_NUM_CONN) {
        APPL_TRACE_ERROR("pbc ccb idx %d out of range", idx);
        return NULL;
      }
      p_ccb = &bta_pbc_cb.ccb[idx - 1];
      // The block may have been released between the timer running out and this message being
      // handled.
      if (!p_ccb->in_use) {
        APPL_TRACE_ERROR("pbc ccb idx %d not allocated", idx);
        return NULL;
      }
      return p_ccb;
    }
    default:
      // Whatever was not listed above is matched by OBEX handle, so a new event that carries an
      // address needs its own case.
      for (int i = 0; i < BTA_PBC_NUM_CONN; i++)
        if (bta_pbc_cb.ccb[i].in_use &&
            bta_pbc_cb.ccb[i].obx_handle == p_data->obx_evt.handle)
          return &bta_pbc_cb.ccb[i];
      APPL_TRACE_ERROR("No pbc ccb for obex handle");
      return NULL;
  }
}

BOOLEAN bta_pbc_hdl_event(BT_HDR *p_msg) {
  tBTA_PBC_CB *p_cb = &bta_pbc_cb;
  tBTA_PBC_DATA *p_data = (tBTA_PBC_DATA *)p_msg;
  // Enable and disable act on the whole client and have no row in the state tables.
  if (p_msg->event == BTA_PBC_API_ENABLE_EVT) {
    bta_pbc_api_enable(p_cb, p_data);
    return TRUE;
  }
  if (p_msg->event == BTA_PBC_API_DISABLE_EVT) {
    bta_pbc_api_disable(p_cb, p_data);
    return TRUE;
  }
  tBTA_PBC_CCB *p_ccb = NULL;
  if (p_msg->event == BTA_PBC_API_OPEN_EVT) {
    tBTA_PBC data;
    memset(&data, 0, sizeof(data));
    bdcpy(data.open.bd_addr, p_data->api_open.bd_addr);
    // The failure event is prepared first, since both refusals below send the same one.
    data.open.status = BTA_PBC_FAIL;
    if (!p_cb->is_enabled || p_cb->disabling) {
      if (p_cb->p_cback != NULL)
        p_cb->p_cback(BTA_PBC_OPEN_EVT, &data);
      return TRUE;
    }
    // Takes the first free block; the p_ccb test ends the loop once one is found. in_use is set
    // after bta_pbc_initialize has prepared the block.
    for (int i = 0; i < BTA_PBC_NUM_CONN && p_ccb == NULL; i++)
      if (!p_cb->ccb[i].in_use) {
        p_ccb = &p_cb->ccb[i];
        bta_pbc_initialize(p_ccb);
        p_ccb->in_use = TRUE;
        APPL_TRACE_DEBUG("bta_pbc_ccb_alloc %d", i);
      }
    if (p_ccb == NULL) {
      APPL_TRACE_ERROR("bta_pbc_ccb_alloc out of ccbs");
      if (p_cb->p_cback != NULL)
        p_cb->p_cback(BTA_PBC_OPEN_EVT, &data);
      return TRUE;
    }
  } else if (p_msg->event == BTA_PBC_API_CLOSE_EVT &&
             bta_pbc_find_by_addr(p_data->api_addr.bd_addr) == NULL) {
    // A close for an unknown peer is answered with a failure, so the user is not left waiting.
    // This comes before the enabled check and therefore also holds while the client is disabled.
    tBTA_PBC data;
    memset(&data, 0, sizeof(data));
    data.close.status = BTA_PBC_FAIL;
    bdcpy(data.close.bd_addr, p_data->api_addr.bd_addr);
    if (p_cb->p_cback != NULL)
      p_cb->p_cback(BTA_PBC_CLOSE_EVT, &data);
    return TRUE;
  } else {
    if (!p_cb->is_enabled) {
      // No action will run for this event, so its packet must be freed here. The range test relies
      // on the order of the event enum.
      if (p_msg->event >= BTA_PBC_OBX_CONN_RSP_EVT && p_msg->event <= BTA_PBC_OBX_SETPATH_RSP_EVT &&
          p_data->obx_evt.p_pkt != NULL)
        GKI_freebuf(p_data->obx_evt.p_pkt);
      return TRUE;
    }
    p_ccb = bta_pbc_route(p_msg);
    // No block matched, for example because the connection is already gone; the packet is freed as
    // above.
    if (p_ccb == NULL) {
      if (p_msg->event < BTA_PBC_OBX_CONN_RSP_EVT)
        APPL_TRACE_ERROR("No pbc ccb for peer addr");
      if (p_msg->event >= BTA_PBC_OBX_CONN_RSP_EVT && p_msg->event <= BTA_PBC_OBX_SETPATH_RSP_EVT &&
          p_data->obx_evt.p_pkt != NULL)
        GKI_freebuf(p_data->obx_evt.p_pkt);
      return TRUE;
    }
  }
  bta_pbc_sm_execute(p_ccb, p_msg->event, p_data);
  bta_pbc_pm_check(p_ccb);
  return TRUE;
}

// Translates an engine event and posts it, so the actions run later from bta_pbc_hdl_event and not
// inside the engine's callback. An event with no translation is passed on as 0 together with its
// packet.
void bta_pbc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                       tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_RSP_EVT:
      // A refused connect is logged but does not count as connected; the block stays in its state
      // until another event, such as the close of the link, moves it.
      if (rsp_code == OBX_RSP_OK)
        event = BTA_PBC_OBX_CONN_RSP_EVT;
      else
        APPL_TRACE_WARNING("PBC_CBACK: Bad connect response 0x%02x", rsp_code);
      break;
    case OBX_GET_RSP_EVT:
      event = BTA_PBC_OBX_GET_RSP_EVT;
      break;
    case OBX_SETPATH_RSP_EVT:
      event = BTA_PBC_OBX_SETPATH_RSP_EVT;
      break;
    case OBX_ABORT_RSP_EVT:
      event = BTA_PBC_OBX_ABORT_RSP_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = BTA_PBC_OBX_CLOSE_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      event = BTA_PBC_OBX_TOUT_EVT;
      break;
    case OBX_PASSWORD_EVT:
      event = BTA_PBC_OBX_PASSWORD_EVT;
      break;
    default:
      break;
  }
  bta_obx_post_evt(event, handle, obx_event, rsp_code, param, p_pkt);
}
