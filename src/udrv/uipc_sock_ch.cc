/* Profile channels on local sockets. The data gateway, health and PAN families share one
 * implementation; their differences (names, send form, texts) are in their family record. */
#include "udrv/uipc_sock_ch.h"

#include "gki/gki.h"
#include "include/bt_trace.h"

#include <stdio.h>

#include <array>
#include <utility>

// Runs the daemon's local-socket channels for three profile families through one set of
// operations, plus a single relay server with its own small path. An entry point passes its family
// record and a channel id to a shared operation, which turns the id into an index, checks the
// channel's state and calls the socket server layer. Events come back on the server's thread
// through a function fixed per channel index, which updates the connected bit that sends and reads
// test before they reach the user's callback. The init functions run before the first open, and a
// channel has to be opened, and its client connected, before data can move.
tUIPC_SV_DG_CB uipc_sv_dg_cb;
tUIPC_SV_HL_CB uipc_sv_hl_cb;
tUIPC_SV_PAN_CB uipc_sv_pan_cb;
tUIPC_SV_NSA_CB uipc_sv_nsa_cb;

typedef struct {
  const char *mod;       /* "dg": function names are "uipc_sv_" mod "_" operation */
  const char *sock_base; /* socket name before the index */
  // The family owns ids first to first + count - 1; the index into chans and cback_tab is the id
  // minus first.
  tUIPC_CH_ID first;
  UINT8 count;
  tUIPC_SV_SOCK_CHANNEL *chans;
  tUIPC_RCV_CBACK *const *cback_tab;
  BOOLEAN pointer_form;      /* sends carry a pointer to the data (health) */
  // Used directly as a trace format with the channel id as its one argument, so it must hold
  // exactly one integer conversion.
  const char *no_client_fmt; /* send-buffer without a connected client */
} tSOCK_FAMILY;

// Declared ahead because of a cycle: a record points to its callback table, whose functions take
// the record's address as a template argument. The extern also gives these const objects external
// linkage.
extern const tSOCK_FAMILY dg_family, hl_family, pan_family;

/* ---- the fixed callbacks, one per channel index ------------------------------------------ */

static void sock_ch_cback(const tSOCK_FAMILY *f, UINT8 idx, BT_HDR *p_msg);

// The socket server passes a callback nothing but the message, so the channel has to be part of
// the function itself. The fourth data gateway channel gets the instance <&dg_family, 3>, which
// calls sock_ch_cback with index 3.
template <const tSOCK_FAMILY *F, UINT8 I>
static void sock_ch_cback_n(BT_HDR *p_msg) {
  sock_ch_cback(F, I, p_msg);
}

template <const tSOCK_FAMILY *F, size_t... I>
static constexpr std::array<tUIPC_RCV_CBACK *, sizeof...(I)> make_tab(std::index_sequence<I...>) {
  return {sock_ch_cback_n<F, (UINT8)I>...};
}

static constexpr auto dg_tab = make_tab<&dg_family>(std::make_index_sequence<UIPC_SV_DG_NUM>());
static constexpr auto hl_tab = make_tab<&hl_family>(std::make_index_sequence<UIPC_SV_HL_NUM>());
static constexpr auto pan_tab = make_tab<&pan_family>(std::make_index_sequence<UIPC_SV_PAN_NUM>());

// Entries are spelled out by hand in index order. If UIPC_SV_DG_NUM grows, add entries here: the
// ones left out would be null pointers without any compile error. The same goes for the two tables
// below.
tUIPC_RCV_CBACK *const uipc_sv_dg_cback_tab[UIPC_SV_DG_NUM] = {
    dg_tab[0],  dg_tab[1],  dg_tab[2],  dg_tab[3],  dg_tab[4],  dg_tab[5],  dg_tab[6],
    dg_tab[7],  dg_tab[8],  dg_tab[9],  dg_tab[10], dg_tab[11], dg_tab[12], dg_tab[13],
    dg_tab[14], dg_tab[15], dg_tab[16], dg_tab[17], dg_tab[18], dg_tab[19]};
tUIPC_RCV_CBACK *const uipc_sv_hl_cback_tab[UIPC_SV_HL_NUM] = {hl_tab[0], hl_tab[1], hl_tab[2],
                                                               hl_tab[3]};
tUIPC_RCV_CBACK *const uipc_sv_pan_cback_tab[UIPC_SV_PAN_NUM] = {
    pan_tab[0], pan_tab[1], pan_tab[2], pan_tab[3], pan_tab[4], pan_tab[5], pan_tab[6]};

// Initialised by position, so the values must follow the field order of tSOCK_FAMILY. chans points
// into the global control block, which the record does not own.
const tSOCK_FAMILY dg_family = {"dg",
                                "bt-dg-socket",
                                UIPC_CH_ID_DG_FIRST,
                                UIPC_SV_DG_NUM,
                                uipc_sv_dg_cb.channel,
                                uipc_sv_dg_cback_tab,
                                FALSE,
                                "uipc_sv_dg_send_buf channelId:%d was not open"};
const tSOCK_FAMILY hl_family = {"hl",
                                "bt-hl-socket",
                                UIPC_CH_ID_HL_FIRST,
                                UIPC_SV_HL_NUM,
                                uipc_sv_hl_cb.channel,
                                uipc_sv_hl_cback_tab,
                                TRUE,
                                "uipc_sv_hl_send_buf channelId:%d was not yet open"};
const tSOCK_FAMILY pan_family = {"pan",
                                 "bt-pan-socket",
                                 UIPC_CH_ID_PAN_FIRST,
                                 UIPC_SV_PAN_NUM,
                                 uipc_sv_pan_cb.channel,
                                 uipc_sv_pan_cback_tab,
                                 FALSE,
                                 "uipc_sv_pan_send_buf channelId:%d was not open"};

/* ---- the family operations --------------------------------------------------------------- */

static tUIPC_SV_SOCK_CHANNEL *sock_ch(const tSOCK_FAMILY *f, tUIPC_CH_ID ch) {
  // Half-open range check: with a count of 4, first + 3 is accepted and first + 4 gives NULL. The
  // callers rely on this NULL to refuse ids of other families.
  if (ch < f->first || ch >= f->first + f->count)
    return NULL;
  return &f->chans[ch - f->first];
}

// Resets the records without stopping any server, so it belongs before the first open.
// UIPC_SV_SOCKET_SERVER_MAX stands for "no server", as valid descriptors are below it.
static void sock_ch_init(const tSOCK_FAMILY *f) {
  for (int i = 0; i < f->count; i++) {
    f->chans[i].in_use = FALSE;
    f->chans[i].state = 0;
    f->chans[i].p_callback = NULL;
    f->chans[i].server_desc = UIPC_SV_SOCKET_SERVER_MAX;
  }
}

static void sock_ch_name(const tSOCK_FAMILY *f, tUIPC_CH_ID ch, char *name, size_t size) {
  // Index 3 of the data gateway gives "bt-dg-socket3". Open and close both build the name here, so
  // the server is stopped under the name it was started with.
  snprintf(name, size, "%s%d", f->sock_base, ch - f->first);
}

static BOOLEAN sock_ch_open(const tSOCK_FAMILY *f, tUIPC_CH_ID ch, tUIPC_RCV_CBACK *p_cback) {
  if (p_cback == NULL) {
    APPL_TRACE_ERROR("uipc_sv_%s_open fail p_cback NULL", f->mod);
    return FALSE;
  }
  tUIPC_SV_SOCK_CHANNEL *p = sock_ch(f, ch);
  if (p == NULL) {
    APPL_TRACE_ERROR("uipc_sv_%s_open wrong channelId:%d", f->mod, ch);
    return FALSE;
  }
  // A second open is refused before anything is written, so the first user's callback and state
  // stay as they are.
  if (p->in_use) {
    APPL_TRACE_ERROR("uipc_sv_%s_open channelId:%d already open", f->mod, ch);
    return FALSE;
  }
  if (f == &hl_family)
    APPL_TRACE_DEBUG("uipc_sv_hl_open channel offset = %d", ch - f->first);
  // The record is filled in before the server starts, because events arrive on the server's
  // thread: sock_ch_cback drops them while in_use is false or the callback is null, and setting
  // state later could wipe out a connected bit already set.
  p->p_callback = p_cback;
  p->state = UIPC_SV_CH_STATE_OPEN;
  p->in_use = TRUE;
  if (f == &hl_family)
    APPL_TRACE_DEBUG("uipc_sv_hl_open setup in_use=%d, state=%d", (int)p->in_use.load(),
                     (int)p->state.load());
  char name[UIPC_SV_SOCKET_NAME_LEN];
  sock_ch_name(f, ch, name, sizeof(name));
  // The server gets the fixed function for this index, not the user's callback, which
  // sock_ch_cback looks up in the record. The 1 limits the channel to one client, which is why
  // sends and reads use client 0.
  p->server_desc =
      uipc_sv_socket_start_server(name, f->cback_tab[ch - f->first], 1, UIPC_SV_CH_SOCKET_MODE);
  if (p->server_desc >= UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_%s_open fails to start %s server ChId:%d", f->mod, f->mod, ch);
    p->state = 0;
    return FALSE;
  }
  if (f == &hl_family)
    APPL_TRACE_DEBUG("uipc_sv_hl_open setup return TRUE");
  return TRUE;
}

static void sock_ch_close(const tSOCK_FAMILY *f, tUIPC_CH_ID ch) {
  tUIPC_SV_SOCK_CHANNEL *p = sock_ch(f, ch);
  if (p == NULL) {
    APPL_TRACE_ERROR("uipc_sv_%s_close wrong channelId:%d", f->mod, ch);
    return;
  }
  if (!p->in_use) {
    APPL_TRACE_ERROR("uipc_sv_%s_close channelId:%d was not open", f->mod, ch);
    return;
  }
  // Cleared before the server is stopped, so that an event arriving during the stop is freed in
  // sock_ch_cback. A user who closes the channel should therefore not count on a UIPC_EVT_CLOSE
  // for it.
  p->in_use = FALSE;
  p->state = 0;
  p->p_callback = NULL;
  if (p->server_desc < UIPC_SV_SOCKET_SERVER_MAX) {
    char name[UIPC_SV_SOCKET_NAME_LEN];
    sock_ch_name(f, ch, name, sizeof(name));
    uipc_sv_socket_stop_server(p->server_desc, name);
  }
  p->server_desc = UIPC_SV_SOCKET_SERVER_MAX;
}

// The refusals made here do not free the message. They return FALSE and leave the reason in
// layer_specific: 1 for a wrong or unopened channel, 0 for an open channel that has no client yet.
static BOOLEAN sock_ch_send_buf(const tSOCK_FAMILY *f, tUIPC_CH_ID ch, BT_HDR *p_msg) {
  if (p_msg == NULL)
    return FALSE;
  tUIPC_SV_SOCK_CHANNEL *p = sock_ch(f, ch);
  if (p == NULL) {
    APPL_TRACE_ERROR("uipc_sv_%s_send_buf wrong channelId:%d", f->mod, ch);
    p_msg->layer_specific = 1;
    return FALSE;
  }
  if (!p->in_use) {
    APPL_TRACE_ERROR("uipc_sv_%s_send_buf channelId:%d was not open", f->mod, ch);
    p_msg->layer_specific = 1;
    return FALSE;
  }
  if (!(p->state & UIPC_SV_CH_STATE_CONNECTED)) {
    /* No client yet: the user keeps the buffer and sends it after the open event. */
    APPL_TRACE_ERROR(f->no_client_fmt, ch);
    // 0 sets this case apart from the 1 above: the channel is fine and the same buffer can be sent
    // later.
    p_msg->layer_specific = 0;
    return FALSE;
  }
  // The health family's messages carry a pointer to the data instead of the data itself, so they
  // need the other send call.
  if (f->pointer_form)
    return uipc_sv_socket_send_pbuf(p->server_desc, 0, p_msg);
  return uipc_sv_socket_send_buf(p->server_desc, 0, p_msg);
}

/* *p_conn (when given) receives the client connection the read met (0: none). */
static UINT32 sock_ch_read(const tSOCK_FAMILY *f, tUIPC_CH_ID ch, UINT8 *p_buf, UINT16 buflen,
                           UINT16 *p_conn) {
  // Cleared first so that the early returns below also report no connection.
  if (p_conn != NULL)
    *p_conn = 0;
  tUIPC_SV_SOCK_CHANNEL *p = sock_ch(f, ch);
  if (p == NULL) {
    APPL_TRACE_ERROR("uipc_sv_%s_read wrong channelId:%d", f->mod, ch);
    return 0;
  }
  // Both cases return 0, so a caller cannot tell an unopened channel from one without a client by
  // the result alone.
  if (!p->in_use || !(p->state & UIPC_SV_CH_STATE_CONNECTED)) {
    APPL_TRACE_ERROR("uipc_sv_%s_read channelId:%d was not open", f->mod, ch);
    return 0;
  }
  return uipc_sv_socket_read(p->server_desc, 0, p_buf, buflen, p_conn);
}

static BOOLEAN sock_ch_ioctl(const tSOCK_FAMILY *f, tUIPC_CH_ID ch, UINT32 request, void *param) {
  tUIPC_SV_SOCK_CHANNEL *p = sock_ch(f, ch);
  if (p == NULL) {
    APPL_TRACE_ERROR("uipc_sv_%s_ioctl wrong channelId:%d", f->mod, ch);
    return FALSE;
  }
  // Unlike send and read, this does not ask for a connected client, so UIPC_READ_ERROR can still
  // be asked after the client has gone.
  if (!p->in_use) {
    APPL_TRACE_ERROR("uipc_sv_%s_ioctl channelId:%d not in use", f->mod, ch);
    return FALSE;
  }
  /* UIPC_RESET lets the connected client go (reported as UIPC_EVT_CLOSE); the server keeps
   * listening for the next one. Its param (UINT16, when given) names the connection to let go,
   * as UIPC_Read gave it; without it, the one the user last read from, wrote to or asked about.
   * UIPC_READ_ERROR tells whether the client has gone (param, UINT16: 1) or is still there (0). */
  if (request != UIPC_REQ_TX_READY && request != UIPC_REQ_RX_READY && request != UIPC_RESET &&
      request != UIPC_READ_ERROR) {
    APPL_TRACE_ERROR("uipc_sv_%s_ioctl bad request:%d", f->mod, (int)request);
    return FALSE;
  }
  return uipc_sv_socket_ioctl(p->server_desc, request, param);
}

/* On the channel's server thread: stamps the channel id, tracks the client and passes events
 * 1, 2, 4 and 5 to the user's callback, which owns the buffer from then on. */
static void sock_ch_cback(const tSOCK_FAMILY *f, UINT8 idx, BT_HDR *p_msg) {
  tUIPC_SV_SOCK_CHANNEL *p = &f->chans[idx];
  // Copied once, so that the null test and the calls below use the same pointer even if
  // sock_ch_close clears the field in between.
  tUIPC_RCV_CBACK *p_cback = p->p_callback;
  if (!p->in_use || p_cback == NULL) {
    APPL_TRACE_ERROR("uipc_sv_%s_cback channel:%d not in use", f->mod, idx);
    GKI_freebuf(p_msg);
    return;
  }
  // Lets one user callback serve several channels: index 3 of the data gateway arrives as
  // UIPC_CH_ID_DG_FIRST + 3. On the send path the same field carries the refusal reason instead.
  p_msg->layer_specific = (UINT16)(f->first + idx);
  switch (p_msg->event) {
    case UIPC_EVT_OPEN:
      // Set before the callback runs, so that the user can send or read from within the open
      // event; sock_ch_send_buf would otherwise refuse for lack of a client.
      p->state |= UIPC_SV_CH_STATE_CONNECTED;
      p_cback(p_msg);
      break;
    case UIPC_EVT_CLOSE:
      // Cleared before the callback, so a send made from the close event is refused with
      // layer_specific 0. The open bit stays, and the next client's UIPC_EVT_OPEN sets the
      // connected bit again.
      p->state &= (UINT8)~UIPC_SV_CH_STATE_CONNECTED;
      p_cback(p_msg);
      break;
    case UIPC_EVT_RX_READY:
    case UIPC_EVT_TX_READY:
      p_cback(p_msg);
      break;
    // These channels announce data with UIPC_EVT_RX_READY and the user fetches it with the read
    // call, so a message carrying data is not expected. It never reaches the user and has to be
    // freed here.
    case UIPC_EVT_RX_DATA:
      APPL_TRACE_ERROR("uipc_sv_%s_cback bad channel_offset:%d", f->mod, idx);
      GKI_freebuf(p_msg);
      break;
    default:
      APPL_TRACE_ERROR("uipc_sv_%s_cback bad event received from UIPC:%d", f->mod, p_msg->event);
      GKI_freebuf(p_msg);
      break;
  }
}

/* ---- entry points ----------------------------------------------------------------------- */

void uipc_sv_dg_init(void) {
  sock_ch_init(&dg_family);
}
// Binding the family here means that an id outside the data gateway's range is refused by sock_ch,
// even if it is valid for another family.
BOOLEAN uipc_sv_dg_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  return sock_ch_open(&dg_family, channel_id, p_cback);
}
void uipc_sv_dg_close(tUIPC_CH_ID channel_id) {
  sock_ch_close(&dg_family, channel_id);
}
BOOLEAN uipc_sv_dg_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg) {
  return sock_ch_send_buf(&dg_family, channel_id, p_msg);
}
UINT32 uipc_sv_dg_read(tUIPC_CH_ID channel_id, UINT8 *p_buf, UINT16 buflen, UINT16 *p_conn) {
  return sock_ch_read(&dg_family, channel_id, p_buf, buflen, p_conn);
}
BOOLEAN uipc_sv_dg_ioctl(tUIPC_CH_ID channel_id, UINT32 request, void *param) {
  return sock_ch_ioctl(&dg_family, channel_id, request, param);
}

void uipc_sv_hl_init(void) {
  sock_ch_init(&hl_family);
}
BOOLEAN uipc_sv_hl_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  return sock_ch_open(&hl_family, channel_id, p_cback);
}
void uipc_sv_hl_close(tUIPC_CH_ID channel_id) {
  sock_ch_close(&hl_family, channel_id);
}
BOOLEAN uipc_sv_hl_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg) {
  return sock_ch_send_buf(&hl_family, channel_id, p_msg);
}
// A nonzero value left in *p_conn can be passed as the param of UIPC_RESET, to let go of that very
// connection and not a later one.
UINT32 uipc_sv_hl_read(tUIPC_CH_ID channel_id, UINT8 *p_buf, UINT16 buflen, UINT16 *p_conn) {
  return sock_ch_read(&hl_family, channel_id, p_buf, buflen, p_conn);
}
BOOLEAN uipc_sv_hl_ioctl(tUIPC_CH_ID channel_id, UINT32 request, void *param) {
  return sock_ch_ioctl(&hl_family, channel_id, request, param);
}

void uipc_sv_pan_init(void) {
  sock_ch_init(&pan_family);
}
BOOLEAN uipc_sv_pan_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  return sock_ch_open(&pan_family, channel_id, p_cback);
}
void uipc_sv_pan_close(tUIPC_CH_ID channel_id) {
  sock_ch_close(&pan_family, channel_id);
}
BOOLEAN uipc_sv_pan_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg) {
  return sock_ch_send_buf(&pan_family, channel_id, p_msg);
}
UINT32 uipc_sv_pan_read(tUIPC_CH_ID channel_id, UINT8 *p_buf, UINT16 buflen, UINT16 *p_conn) {
  return sock_ch_read(&pan_family, channel_id, p_buf, buflen, p_conn);
}
BOOLEAN uipc_sv_pan_ioctl(tUIPC_CH_ID channel_id, UINT32 request, void *param) {
  return sock_ch_ioctl(&pan_family, channel_id, request, param);
}

/* ---- NFC relay (35): five clients, raw events to the user -------------------------------- */

void uipc_sv_nsa_init(void) {
  // Needed before the first open: static storage starts at zero, which would read as server 0
  // already running and make uipc_sv_nsa_open refuse.
  uipc_sv_nsa_cb.socket_desc = UIPC_SV_SOCKET_SERVER_MAX;
}

BOOLEAN uipc_sv_nsa_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  if (p_cback == NULL) {
    APPL_TRACE_ERROR("uipc_sv_nsa_open fail p_cback NULL");
    return FALSE;
  }
  // The descriptor itself is the open flag: below the maximum means a server is running. There is
  // one server for the relay, so channel_id plays no part in open, close or send.
  if (uipc_sv_nsa_cb.socket_desc < UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_nsa_open already opened");
    return FALSE;
  }
  // The user's callback goes straight to the server, with no function in between to stamp a
  // channel id, track the connection or filter events. The callback receives every event as the
  // server sends it.
  uipc_sv_nsa_cb.socket_desc =
      uipc_sv_socket_start_server(UIPC_NSA_SOCKET_NAME, p_cback, UIPC_SV_SOCKET_MAX_CLIENT, 0);
  if (uipc_sv_nsa_cb.socket_desc >= UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_nsa_open fails to start control server");
    return FALSE;
  }
  return TRUE;
}

void uipc_sv_nsa_close(tUIPC_CH_ID channel_id) {
  if (uipc_sv_nsa_cb.socket_desc < UIPC_SV_SOCKET_SERVER_MAX)
    uipc_sv_socket_stop_server(uipc_sv_nsa_cb.socket_desc, UIPC_NSA_SOCKET_NAME);
  // Marks the relay closed so that it can be opened again; a repeated close skips the stop and
  // just stores the same value.
  uipc_sv_nsa_cb.socket_desc = UIPC_SV_SOCKET_SERVER_MAX;
}

// The caller names the client, since several can be connected at once, whereas the profile
// channels always use client 0. No connected state is kept here, so the result is whatever the
// socket layer reports.
BOOLEAN uipc_sv_nsa_send(tUIPC_CH_ID channel_id, UINT16 client_num, UINT8 *p_buf, UINT16 msglen) {
  return uipc_sv_socket_send(uipc_sv_nsa_cb.socket_desc, client_num, p_buf, msglen);
}
