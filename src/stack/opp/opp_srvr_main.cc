/* The object push server's message handling: the stack task's entry for 0x39xx messages, the
 * per-session state machine, the OBEX callback and the trace names. */
#include <string.h>

#include "stack/opp/opp_int.h"

/* Actions, in the order of opp_srvr_action. */
enum {
  // These values index opp_srvr_action, so a new action must take the same place in both lists.
  // The order need not follow that of the events: the state table names its actions, and there
  // CI_OPEN comes before CI_WRITE.
  OPP_SRVR_API_DISABLE,
  OPP_SRVR_API_ACCESSRSP,
  OPP_SRVR_API_CLOSE,
  OPP_SRVR_CI_WRITE,
  OPP_SRVR_CI_READ,
  OPP_SRVR_CI_OPEN,
  OPP_SRVR_OBX_CONNECT,
  OPP_SRVR_OBX_DISC,
  OPP_SRVR_OBX_CLOSE,
  OPP_SRVR_OBX_ABORT,
  OPP_SRVR_OBX_PUT,
  OPP_SRVR_OBX_GET,
  OPP_SRVR_OBX_TOUT,
  OPP_SRVR_CLOSE_COMPLETE,
  OPP_SRVR_CONT_DISABLE,
  // Has no function behind it and must stay last. The function array ends at index 14, so
  // opp_srvr_sm_execute tests for this value before it indexes the array.
  OPP_SRVR_IGNORE
};

typedef void (*tOPP_SRVR_ACTION)(tOPP_SESS_CB *p_cb, tOPP_SRVR_DATA *p_data);
static const tOPP_SRVR_ACTION opp_srvr_action[] = {
    opp_srvr_api_disable, opp_srvr_api_accessrsp,  opp_srvr_api_close,   opp_srvr_ci_write,
    opp_srvr_ci_read,     opp_srvr_ci_open,        opp_srvr_obx_connect, opp_srvr_obx_disc,
    opp_srvr_obx_close,   opp_srvr_obx_abort,      opp_srvr_obx_put,     opp_srvr_obx_get,
    opp_srvr_obx_tout,    opp_srvr_close_complete, opp_srvr_cont_disable};

// Must never equal a real state number, because the state machine stores any other value of next
// straight into the session.
#define OPP_SRVR_SAME 0xFF /* the state stays */
#define OPP_SRVR_NUM_STATES 3
// Bounds the first index of the state table. The SDP and enable messages have no row in it, so
// opp_srvr_hdl_event handles them before it compares with this bound.
#define OPP_SRVR_NUM_SM_EVTS (OPP_SRVR_CLOSE_CMPL_EVT + 1)

// One cell of the table: what to run and which state to enter first. For example, OBX_CLOSE in
// CONN enters CLOSING and runs opp_srvr_obx_close; a later CI event or CLOSE_CMPL then runs
// opp_srvr_close_complete and brings the session back to LISTEN.
typedef struct {
  UINT8 action;
  UINT8 next;
} tOPP_SRVR_ST_ENTRY;

/* [event][state]: LISTEN, CONN, CLOSING. */
static const tOPP_SRVR_ST_ENTRY opp_srvr_st_tbl[OPP_SRVR_NUM_SM_EVTS][OPP_SRVR_NUM_STATES] = {
    /* API_DISABLE */
    {{OPP_SRVR_API_DISABLE, OPP_SRVR_LISTEN_ST},
     {OPP_SRVR_API_DISABLE, OPP_SRVR_LISTEN_ST},
     {OPP_SRVR_API_DISABLE, OPP_SRVR_LISTEN_ST}},
    /* API_ACCESSRSP */
    {{OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_API_ACCESSRSP, OPP_SRVR_SAME},
     {OPP_SRVR_IGNORE, OPP_SRVR_SAME}},
    /* API_CLOSE */
    {{OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_API_CLOSE, OPP_SRVR_LISTEN_ST},
     {OPP_SRVR_IGNORE, OPP_SRVR_SAME}},
    /* CI_OPEN */
    {{OPP_SRVR_CONT_DISABLE, OPP_SRVR_SAME},
     {OPP_SRVR_CI_OPEN, OPP_SRVR_SAME},
     {OPP_SRVR_CLOSE_COMPLETE, OPP_SRVR_LISTEN_ST}},
    /* CI_WRITE */
    {{OPP_SRVR_CONT_DISABLE, OPP_SRVR_SAME},
     {OPP_SRVR_CI_WRITE, OPP_SRVR_SAME},
     {OPP_SRVR_CLOSE_COMPLETE, OPP_SRVR_LISTEN_ST}},
    /* CI_READ */
    {{OPP_SRVR_CONT_DISABLE, OPP_SRVR_SAME},
     {OPP_SRVR_CI_READ, OPP_SRVR_SAME},
     {OPP_SRVR_CLOSE_COMPLETE, OPP_SRVR_LISTEN_ST}},
    /* OBX_CONN */
    {{OPP_SRVR_OBX_CONNECT, OPP_SRVR_CONN_ST},
     {OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_IGNORE, OPP_SRVR_SAME}},
    /* OBX_DISC */
    {{OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_OBX_DISC, OPP_SRVR_CLOSING_ST},
     {OPP_SRVR_OBX_DISC, OPP_SRVR_SAME}},
    /* OBX_ABORT */
    {{OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_OBX_ABORT, OPP_SRVR_SAME},
     {OPP_SRVR_OBX_ABORT, OPP_SRVR_SAME}},
    /* OBX_CLOSE */
    {{OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_OBX_CLOSE, OPP_SRVR_CLOSING_ST},
     {OPP_SRVR_OBX_CLOSE, OPP_SRVR_SAME}},
    /* OBX_PUT */
    {{OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_OBX_PUT, OPP_SRVR_SAME},
     {OPP_SRVR_IGNORE, OPP_SRVR_SAME}},
    /* OBX_GET */
    {{OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_OBX_GET, OPP_SRVR_SAME},
     {OPP_SRVR_IGNORE, OPP_SRVR_SAME}},
    /* OBX_TOUT */
    {{OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_OBX_TOUT, OPP_SRVR_SAME},
     {OPP_SRVR_OBX_TOUT, OPP_SRVR_SAME}},
    /* CLOSE_CMPL */
    {{OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_IGNORE, OPP_SRVR_SAME},
     {OPP_SRVR_CLOSE_COMPLETE, OPP_SRVR_LISTEN_ST}},
};

// The masked event number is the index into names, so the strings must keep the order of the event
// codes. A number past the end gets the fallback text, which lets traces pass any code.
const char *opps_evt_code(UINT16 evt_code) {
  static const char *const names[] = {
      "OPP_SRVR_API_DISABLE_EVT", "OPP_SRVR_API_ACCESSRSP_EVT", "OPP_SRVR_API_CLOSE_EVT",
      "OPP_SRVR_CI_OPEN_EVT",     "OPP_SRVR_CI_WRITE_EVT",      "OPP_SRVR_CI_READ_EVT",
      "OPP_SRVR_OBX_CONN_EVT",    "OPP_SRVR_OBX_DISC_EVT",      "OPP_SRVR_OBX_ABORT_EVT",
      "OPP_SRVR_OBX_CLOSE_EVT",   "OPP_SRVR_OBX_PUT_EVT",       "OPP_SRVR_OBX_GET_EVT",
      "OPP_SRVR_OBX_TOUT_EVT",    "OPP_SRVR_CLOSE_CMPL_EVT",    "OPP_SRVR_API_SDP_EVT",
      "OPP_SRVR_API_ENABLE_EVT"};
  UINT16 n = evt_code & OPP_SRVR_EVT_MASK;
  return n < sizeof(names) / sizeof(names[0]) ? names[n] : "unknown OPP Server event code";
}

const char *opps_state_code(UINT8 state_code) {
  switch (state_code) {
    case OPP_SRVR_LISTEN_ST:
      return "OPP_SRVR_LISTEN_ST";
    case OPP_SRVR_CONN_ST:
      return "OPP_SRVR_CONN_ST";
    case OPP_SRVR_CLOSING_ST:
      return "OPP_SRVR_CLOSING_ST";
    default:
      return "unknown OPP Server state code";
  }
}

tOPP_STATUS opp_convert_obx_to_opp_status(UINT8 obx_status) {
  // The final bit is dropped first, so a response maps the same with or without it: in OBEX,
  // success is 0x20, or 0xA0 with the final bit set. Continue counts as success because the
  // operation is still going on.
  switch (obx_status & ~OBX_FINAL) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK:
      return OPP_OK;
    case OBX_RSP_UNAUTHORIZED:
      return OPP_NO_PERMISSION;
    case OBX_RSP_NOT_FOUND:
      return OPP_NOT_FOUND;
    case OBX_RSP_UNSUPPORTED_MEDIA_TYPE:
      return OPP_SERVICE_UNAVAIL;
    default:
      return OPP_FAIL;
  }
}

// Runs one event on one session. The new state is stored before the action is called, so an action
// that reads p_cb->state sees the new one, and a state the action sets itself is not overwritten
// afterwards.
void opp_srvr_sm_execute(tOPP_SESS_CB *p_cb, UINT16 event, tOPP_SRVR_DATA *p_data) {
  UINT16 n = event & OPP_SRVR_EVT_MASK;
  // Guards both indexes of the state table. The rejected event still goes through the discard so
  // that an OBEX packet attached to it is released.
  if (n >= OPP_SRVR_NUM_SM_EVTS || p_cb->state >= OPP_SRVR_NUM_STATES) {
    opp_srvr_discard_data(event, p_data);
    return;
  }
  OPP_TRACE_EVENT("OPP Server Evt: Handle [%d], State 0x%02x [%s], Event [%s]", p_cb->handle,
                  p_cb->state, opps_state_code(p_cb->state), opps_evt_code(n));
  const tOPP_SRVR_ST_ENTRY &entry = opp_srvr_st_tbl[n][p_cb->state];
  tOPP_SRVR_STATE in_state = p_cb->state;
  if (entry.next != OPP_SRVR_SAME)
    p_cb->state = entry.next;
  if (entry.action == OPP_SRVR_IGNORE)
    opp_srvr_discard_data(n, p_data);
  else
    opp_srvr_action[entry.action](p_cb, p_data);
  // Compares with the state from before the event, so a change made inside the action is traced as
  // well as one from the table.
  if (p_cb->state != in_state)
    OPP_TRACE_DEBUG("OPP Server State Change (hdl %d): [%s] -> [%s] after Event [%s]", p_cb->handle,
                    opps_state_code(in_state), opps_state_code(p_cb->state), opps_evt_code(n));
}

void opp_srvr_hdl_event(BT_HDR *p_msg) {
  UINT16 n = p_msg->event & OPP_SRVR_EVT_MASK;
  tOPP_SRVR_DATA *p_data = (tOPP_SRVR_DATA *)p_msg;
  // These two messages are taken before the enabled test, so they get through while the server is
  // off. They belong to the server as a whole and carry no use for a session handle.
  if (n == OPP_SRVR_API_SDP_EVT) {
    opp_srvr_api_sdp(&p_data->api_sdp);
    return;
  }
  if (n == OPP_SRVR_API_ENABLE_EVT) {
    opp_srvr_enable(&p_data->api_enable.info);
    return;
  }
  if (!opp_cb.scb.enabled || n >= OPP_SRVR_NUM_SM_EVTS) {
    opp_srvr_discard_data(n, p_data);
    return;
  }
  // The session handle travels in three bits of the event code. Handles count from 1 while sess
  // counts from 0, so handle 2 selects sess[1]. A message with no handle, which reads as 0, goes
  // to the first session.
  UINT8 hdl = (UINT8)((p_msg->event >> OPP_SRVR_HDL_SHIFT) & 0x07);
  if (hdl == 0)
    hdl = 1;
  // Three bits can hold up to 7, so the handle must be checked before it indexes sess.
  if (hdl > OPP_MAX_SRVR_SESS) {
    opp_srvr_discard_data(n, p_data);
    return;
  }
  opp_srvr_sm_execute(&opp_cb.scb.sess[hdl - 1], p_msg->event, p_data);
}

// Compares only the bits under OBX_HANDLE_MASK, on both sides, so handles that differ in other
// bits still match. Returns NULL when no session in use has the handle.
tOPP_SESS_CB *opp_srvr_find_sess(tOBX_HANDLE obx_handle) {
  for (tOPP_SESS_CB &s : opp_cb.scb.sess)
    if (s.in_use && (s.obx_handle & OBX_HANDLE_MASK) == (obx_handle & OBX_HANDLE_MASK))
      return &s;
  return NULL;
}

BOOLEAN opp_srvr_are_couts_active(void) {
  // The in_use test keeps a flag left in a free slot from counting.
  for (const tOPP_SESS_CB &s : opp_cb.scb.sess)
    if (s.in_use && s.cout_active)
      return TRUE;
  return FALSE;
}

void opp_srvr_send_event(UINT8 hdl, BT_HDR *p_msg) {
  // The handle is ORed in, so its bits in the event must still be clear when the message gets
  // here. Once sent, the message belongs to the receiving task and the caller must not touch it.
  p_msg->event = (UINT16)(p_msg->event | ((hdl & 0x07) << OPP_SRVR_HDL_SHIFT));
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void opp_srvr_discard_data(UINT16 event, tOPP_SRVR_DATA *p_data) {
  UINT16 n = event & OPP_SRVR_EVT_MASK;
  // Only the events from OBX_CONN to OBX_TOUT carry a packet; in other messages the same bytes
  // mean something else and must not be freed. The range relies on these codes being contiguous.
  if (n >= OPP_SRVR_OBX_CONN_EVT && n <= OPP_SRVR_OBX_TOUT_EVT && p_data->obx_evt.p_pkt != NULL) {
    GKI_freebuf(p_data->obx_evt.p_pkt);
    // Clearing the pointer keeps a second discard of the same message from freeing the packet
    // twice.
    p_data->obx_evt.p_pkt = NULL;
  }
}

// Turns an OBEX event into a message for the stack task, so the session's work runs there and not
// inside the callback. The callback owns p_pkt: each path either frees it or hands it on in the
// message.
void opp_srvr_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                        BT_HDR *p_pkt) {
  UINT8 event;
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT:
      event = OPP_SRVR_OBX_CONN_EVT;
      break;
    case OBX_DISCONNECT_REQ_EVT:
      event = OPP_SRVR_OBX_DISC_EVT;
      break;
    case OBX_PUT_REQ_EVT:
      event = OPP_SRVR_OBX_PUT_EVT;
      break;
    case OBX_GET_REQ_EVT:
      event = OPP_SRVR_OBX_GET_EVT;
      break;
    case OBX_ABORT_REQ_EVT:
      event = OPP_SRVR_OBX_ABORT_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = OPP_SRVR_OBX_CLOSE_EVT;
      break;
    default:
      if (p_pkt != NULL)
        GKI_freebuf(p_pkt);
      return;
  }
  OPP_TRACE_DEBUG("OBX Event Callback: obx_event [%d]", obx_event);
  tOPP_SESS_CB *p_cb = opp_srvr_find_sess(handle);
  // No buffer is asked for when the handle matches no session, so a NULL here stands for either
  // failure and one branch cleans up after both.
  tOPP_SRVR_OBX_EVENT *p_msg =
      p_cb != NULL ? (tOPP_SRVR_OBX_EVENT *)GKI_getbuf(sizeof(tOPP_SRVR_OBX_EVENT)) : NULL;
  if (p_msg == NULL) {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    return;
  }
  OPP_TRACE_DEBUG("obx_handle %d, opp_handle %d", handle, p_cb->handle);
  memset(p_msg, 0, sizeof(*p_msg));
  // Only base and event number are set here; opp_srvr_send_event adds the session handle that
  // opp_srvr_hdl_event later reads back.
  p_msg->hdr.event = (UINT16)(OPP_SRVR_EVT_BASE | event);
  p_msg->handle = handle;
  p_msg->param = param;
  p_msg->p_pkt = p_pkt;
  p_msg->obx_event = obx_event;
  opp_srvr_send_event(p_cb->handle, &p_msg->hdr);
}

// Picks the format from the file name's extension and checks it against the mask. "card.VCF" gives
// OPP_VCARD21_FMT if its bit is set and otherwise OPP_FMT_NONE; a known extension never falls back
// to OPP_OTHER_FMT.
tOPP_FMT opp_srvr_fmt_supported(const char *p_name, tOPP_FMT_MASK fmt_mask) {
  static const struct {
    const char *ext;
    tOPP_FMT fmt;
    tOPP_FMT_MASK bit;
  } known[] = {
      {"vcf", OPP_VCARD21_FMT, OPP_VCARD21_MASK}, {"vcd", OPP_VCARD30_FMT, OPP_VCARD30_MASK},
      {"vcs", OPP_VCAL_FMT, OPP_VCAL_MASK},       {"ics", OPP_ICAL_FMT, OPP_ICAL_MASK},
      {"vnt", OPP_VNOTE_FMT, OPP_VNOTE_MASK},     {"vmg", OPP_VMSG_FMT, OPP_VMSG_MASK}};
  // The last dot counts, so "a.b.ics" is read as ics. A NULL name is treated like one without an
  // extension.
  const char *p_dot = p_name != NULL ? strrchr(p_name, '.') : NULL;
  // The exact length of 3 keeps the copy and the memcmp within bounds, since ext has no
  // terminating zero. "photo.jpeg" fails the test and is judged by OPP_ANY_MASK below.
  if (p_dot != NULL && strlen(p_dot + 1) == 3) {
    char ext[3];
    for (int i = 0; i < 3; i++) {
      char c = p_dot[1 + i];
      ext[i] = (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c;
    }
    for (const auto &k : known)
      if (memcmp(ext, k.ext, 3) == 0)
        return (fmt_mask & k.bit) ? k.fmt : OPP_FMT_NONE;
  }
  return (fmt_mask & OPP_ANY_MASK) ? OPP_OTHER_FMT : OPP_FMT_NONE;
}
