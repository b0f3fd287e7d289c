/* The folder-browsing server's message handling: the stack task's entry for 0x36xx messages,
 * the state machine and the OBEX callback. */
#include <string.h>

#include "stack/ftp/ftp_int.h"

// Carries OBEX events and posted messages to the server's actions. ftp_srvr_obx_cback wraps an
// OBEX event and its packet in a message to the stack task. There ftp_srvr_hdl_event passes an
// enable straight to ftp_srvr_enable and the rest to ftp_srvr_sm_execute, which finds state and
// event in a table, stores the next state and calls the action. A plain session goes from
// listening to connected to closing and back, with a detour through the password wait when OBEX
// asks for one. A packet travels with its message, so an event without an action must still free
// it.
enum {
  FTP_SRVR_API_DISABLE,
  FTP_SRVR_API_AUTHRSP,
  FTP_SRVR_API_ACCESSRSP,
  FTP_SRVR_API_CLOSE,
  FTP_SRVR_CI_WRITE,
  FTP_SRVR_CI_READ,
  FTP_SRVR_CI_OPEN,
  FTP_SRVR_CI_DIRENTRY,
  FTP_SRVR_OBX_CONNECT,
  FTP_SRVR_OBX_DISC,
  FTP_SRVR_OBX_CLOSE,
  FTP_SRVR_OBX_ABORT,
  FTP_SRVR_OBX_PASSWORD,
  FTP_SRVR_OBX_PUT,
  FTP_SRVR_OBX_GET,
  FTP_SRVR_OBX_SETPATH,
  FTP_SRVR_CONN_ERR_RSP,
  FTP_SRVR_CLOSE_COMPLETE,
  // One past the last entry of ftp_srvr_action (18, while the entries run from 0 to 17), so it
  // must be tested for and never used as an index. New actions go before it.
  FTP_SRVR_IGNORE
};

typedef void (*tFTP_SRVR_ACTION)(tFTP_SRVR_CB *p_cb, tFTP_SRVR_DATA *p_data);
// Indexed by the action numbers above, so both lists must keep the same order. An entry added to
// one alone would make later numbers call the wrong action.
static const tFTP_SRVR_ACTION ftp_srvr_action[] = {
    ftp_srvr_api_disable,  ftp_srvr_api_authrsp,   ftp_srvr_api_accessrsp, ftp_srvr_api_close,
    ftp_srvr_ci_write,     ftp_srvr_ci_read,       ftp_srvr_ci_open,       ftp_srvr_ci_direntry,
    ftp_srvr_obx_connect,  ftp_srvr_obx_disc,      ftp_srvr_obx_close,     ftp_srvr_obx_abort,
    ftp_srvr_obx_password, ftp_srvr_obx_put,       ftp_srvr_obx_get,       ftp_srvr_obx_setpath,
    ftp_srvr_conn_err_rsp, ftp_srvr_close_complete};

// One row of the state table: in this state, this event runs the action and leads to the next
// state. A state and event pair should appear once, as the search stops at the first match.
typedef struct {
  UINT8 state;
  UINT16 event;
  UINT8 action;
  UINT8 next;
} tFTP_SRVR_TRANSITION;

/* Pairs not listed are ignored and keep the state. */
static const tFTP_SRVR_TRANSITION ftp_srvr_st_tbl[] = {
    {FTP_SRVR_LISTEN_ST, FTP_SRVR_API_DISABLE_EVT, FTP_SRVR_API_DISABLE, FTP_SRVR_IDLE_ST},
    {FTP_SRVR_LISTEN_ST, FTP_SRVR_OBX_CONN_EVT, FTP_SRVR_OBX_CONNECT, FTP_SRVR_CONN_ST},
    {FTP_SRVR_LISTEN_ST, FTP_SRVR_OBX_PASSWORD_EVT, FTP_SRVR_OBX_PASSWORD, FTP_SRVR_W4_AUTH_ST},
    {FTP_SRVR_W4_AUTH_ST, FTP_SRVR_API_DISABLE_EVT, FTP_SRVR_API_DISABLE, FTP_SRVR_IDLE_ST},
    {FTP_SRVR_W4_AUTH_ST, FTP_SRVR_API_AUTHRSP_EVT, FTP_SRVR_API_AUTHRSP, FTP_SRVR_LISTEN_ST},
    {FTP_SRVR_W4_AUTH_ST, FTP_SRVR_API_CLOSE_EVT, FTP_SRVR_IGNORE, FTP_SRVR_CLOSING_ST},
    {FTP_SRVR_W4_AUTH_ST, FTP_SRVR_OBX_CONN_EVT, FTP_SRVR_CONN_ERR_RSP, FTP_SRVR_W4_AUTH_ST},
    {FTP_SRVR_W4_AUTH_ST, FTP_SRVR_OBX_DISC_EVT, FTP_SRVR_OBX_DISC, FTP_SRVR_W4_AUTH_ST},
    {FTP_SRVR_W4_AUTH_ST, FTP_SRVR_OBX_CLOSE_EVT, FTP_SRVR_OBX_CLOSE, FTP_SRVR_CLOSING_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_API_DISABLE_EVT, FTP_SRVR_API_DISABLE, FTP_SRVR_IDLE_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_API_ACCESSRSP_EVT, FTP_SRVR_API_ACCESSRSP, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_API_CLOSE_EVT, FTP_SRVR_API_CLOSE, FTP_SRVR_CLOSING_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_CI_WRITE_EVT, FTP_SRVR_CI_WRITE, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_CI_READ_EVT, FTP_SRVR_CI_READ, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_CI_OPEN_EVT, FTP_SRVR_CI_OPEN, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_CI_DIRENTRY_EVT, FTP_SRVR_CI_DIRENTRY, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_OBX_CONN_EVT, FTP_SRVR_CONN_ERR_RSP, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_OBX_DISC_EVT, FTP_SRVR_OBX_DISC, FTP_SRVR_CLOSING_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_OBX_ABORT_EVT, FTP_SRVR_OBX_ABORT, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_OBX_PASSWORD_EVT, FTP_SRVR_IGNORE, FTP_SRVR_W4_AUTH_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_OBX_CLOSE_EVT, FTP_SRVR_OBX_CLOSE, FTP_SRVR_CLOSING_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_OBX_PUT_EVT, FTP_SRVR_OBX_PUT, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_OBX_GET_EVT, FTP_SRVR_OBX_GET, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CONN_ST, FTP_SRVR_OBX_SETPATH_EVT, FTP_SRVR_OBX_SETPATH, FTP_SRVR_CONN_ST},
    {FTP_SRVR_CLOSING_ST, FTP_SRVR_API_DISABLE_EVT, FTP_SRVR_API_DISABLE, FTP_SRVR_IDLE_ST},
    {FTP_SRVR_CLOSING_ST, FTP_SRVR_CI_WRITE_EVT, FTP_SRVR_CLOSE_COMPLETE, FTP_SRVR_LISTEN_ST},
    {FTP_SRVR_CLOSING_ST, FTP_SRVR_CI_READ_EVT, FTP_SRVR_CLOSE_COMPLETE, FTP_SRVR_LISTEN_ST},
    {FTP_SRVR_CLOSING_ST, FTP_SRVR_CI_OPEN_EVT, FTP_SRVR_CLOSE_COMPLETE, FTP_SRVR_LISTEN_ST},
    {FTP_SRVR_CLOSING_ST, FTP_SRVR_CI_DIRENTRY_EVT, FTP_SRVR_CLOSE_COMPLETE, FTP_SRVR_LISTEN_ST},
    {FTP_SRVR_CLOSING_ST, FTP_SRVR_OBX_CONN_EVT, FTP_SRVR_CONN_ERR_RSP, FTP_SRVR_CLOSING_ST},
    {FTP_SRVR_CLOSING_ST, FTP_SRVR_OBX_ABORT_EVT, FTP_SRVR_OBX_ABORT, FTP_SRVR_CLOSING_ST},
    {FTP_SRVR_CLOSING_ST, FTP_SRVR_OBX_CLOSE_EVT, FTP_SRVR_OBX_CLOSE, FTP_SRVR_CLOSING_ST},
    {FTP_SRVR_CLOSING_ST, FTP_SRVR_CLOSE_CMPL_EVT, FTP_SRVR_CLOSE_COMPLETE, FTP_SRVR_LISTEN_ST},
};

// Frees the packet of an event that no action will handle. The range check comes before the packet
// is read because other messages have no such field; a disable message, for one, is just a BT_HDR.
void ftp_srvr_discard_data(UINT16 event, tFTP_SRVR_DATA *p_data) {
  if (p_data != NULL && event >= FTP_SRVR_OBX_CONN_EVT && event <= FTP_SRVR_OBX_SETPATH_EVT)
    goep_free_pkt(&p_data->obx_evt.p_pkt);
}

// May be entered again from an action, which is why the state is stored first. An OBEX close while
// connected sets closing, then ftp_srvr_obx_close raises FTP_SRVR_CLOSE_CMPL_EVT, which is listed
// only under closing; that inner call sets listening. Storing the state after the action would
// overwrite this with closing.
void ftp_srvr_sm_execute(tFTP_SRVR_CB *p_cb, UINT16 event, tFTP_SRVR_DATA *p_data) {
  /* Disable while idle changes nothing: there is nothing to stop. */
  for (const tFTP_SRVR_TRANSITION &t : ftp_srvr_st_tbl) {
    if (t.state != p_cb->state || t.event != event)
      continue;
    FTP_TRACE_EVENT("FTP Server Evt: State %d, Event 0x%04x, Next %d", p_cb->state, event, t.next);
    /* The next state is stored before the action runs. */
    p_cb->state = t.next;
    if (t.action == FTP_SRVR_IGNORE)
      ftp_srvr_discard_data(event, p_data);
    else
      ftp_srvr_action[t.action](p_cb, p_data);
    // The search must end here, since the state has changed. A connect request while listening
    // sets connected; going on would also match the connected row for the same event and send the
    // peer a bad request after the OK.
    return;
  }
  // No row matched: the state stays, and a packet that came with the event is freed.
  ftp_srvr_discard_data(event, p_data);
}

// The cast works because the messages start with a BT_HDR, whose event then tells the real type.
// Enable has no row in the table, and ftp_srvr_enable checks for the idle state itself.
void ftp_srvr_hdl_event(BT_HDR *p_msg) {
  tFTP_SRVR_DATA *p_data = (tFTP_SRVR_DATA *)p_msg;
  if (p_msg->event == FTP_SRVR_API_ENABLE_EVT) {
    ftp_srvr_enable(&p_data->api_enable.info);
    return;
  }
  ftp_srvr_sm_execute(&ftp_cb.scb, p_msg->event, p_data);
}

// Takes over the packet: on each path it is either freed here or handed on in the message. The
// work itself is left to the stack task's message handling, so no server state is read or changed
// here.
void ftp_srvr_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                        BT_HDR *p_pkt) {
  UINT16 event;
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT:
      event = FTP_SRVR_OBX_CONN_EVT;
      break;
    case OBX_DISCONNECT_REQ_EVT:
      event = FTP_SRVR_OBX_DISC_EVT;
      break;
    case OBX_PUT_REQ_EVT:
      event = FTP_SRVR_OBX_PUT_EVT;
      break;
    case OBX_GET_REQ_EVT:
      event = FTP_SRVR_OBX_GET_EVT;
      break;
    case OBX_SETPATH_REQ_EVT:
      event = FTP_SRVR_OBX_SETPATH_EVT;
      break;
    case OBX_ABORT_REQ_EVT:
      event = FTP_SRVR_OBX_ABORT_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = FTP_SRVR_OBX_CLOSE_EVT;
      break;
    case OBX_PASSWORD_EVT:
      event = FTP_SRVR_OBX_PASSWORD_EVT;
      break;
    // A timeout has no event in the state machine; only its packet needs care.
    case OBX_TIMEOUT_EVT:
      if (p_pkt != NULL)
        GKI_freebuf(p_pkt);
      return;
    default:
      /* Any other request is refused as a disconnect would be. */
      if (p_pkt == NULL)
        return;
      event = FTP_SRVR_OBX_DISC_EVT;
      break;
  }
  tFTP_SRVR_OBX_EVENT *p_msg = (tFTP_SRVR_OBX_EVENT *)GKI_getbuf(sizeof(tFTP_SRVR_OBX_EVENT));
  // With no message to carry it, the packet would have no owner, so it is freed and the event is
  // dropped.
  if (p_msg == NULL) {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    return;
  }
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = event;
  p_msg->handle = handle;
  p_msg->param = param;
  p_msg->p_pkt = p_pkt;
  // Kept beside the mapped event so that ftp_srvr_obx_disc can tell a real disconnect from an
  // unknown request sent under the same number.
  p_msg->obx_event = obx_event;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}
