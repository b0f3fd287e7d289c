/* Profile channels on FIFOs. The phonebook-client, message-to-client and mesh modules share
 * one pattern (two slots, a writing FIFO each); the others differ as their comments say. */
#include "udrv/uipc_fifo_ch.h"

#include "gki/gki.h"
#include "include/bt_trace.h"

#include <stdio.h>

// Keeps the state of each profile channel and turns channel calls into calls on FIFO descriptors.
// An init function sets the descriptors to -1, an open stores what uipc_fifo_open returns, sends
// and reads pass the stored descriptor on, and a close gives it back and restores -1. Init
// therefore has to come first, and open before data. Data arrives in two ways: the caller asks for
// it with a read, or a FIFO's thread calls a callback here, which hands the buffer to the user's
// callback. Nothing here takes a lock around this state.
tUIPC_SV_HH_CB uipc_sv_hh_cb;
tUIPC_AVK_CB uipc_avk_cb;
tUIPC_PBC_CB uipc_pbc_cb[2];
tUIPC_PBS_CB uipc_pbs_cb;
tUIPC_MCE_RX_CB uipc_mce_rx_cb[2];
tUIPC_MCE_TX_CB uipc_mce_tx_cb[2];
tUIPC_SAC_CB uipc_sac_cb;
tUIPC_MESH_CB uipc_mesh_cb[2];

/* FIFO reads take at most this many bytes at once. */
static UINT16 read_len(UINT32 len) {
  // Capped rather than just cast, because a cast keeps only the low 16 bits: 70000 would become
  // 4464, while the cap gives 65535. A caller that wants more has to read again.
  return len > 0xFFFF ? 0xFFFF : (UINT16)len;
}

/* ---- the two-slot writing pattern: phonebook client, messages to the client, mesh ------- */

typedef struct {
  const char *mod;  /* "pbc": function names are "uipc_" mod "_" operation */
  const char *tag;  /* "PBC": the word of the open traces */
  const char *fifo; /* base name; "-N" is added */
  // Subtracting this from a channel id gives both the index into slots and the number at the end
  // of the FIFO name.
  tUIPC_CH_ID first;
  BOOLEAN api_with_ch; /* open and close API traces name the channel */
  // Must point to two elements: pattern_init writes both, and pattern_slot hands out index 1 for
  // first + 1.
  tUIPC_FIFO_CH_SLOT *slots;
} tFIFO_PATTERN;

// The strings go into traces and the FIFO name only; the behaviour of a module depends on first
// and slots. A further module with two written FIFOs needs just another table like this and its
// thin wrappers.
static const tFIFO_PATTERN pbc_pattern = {
    "pbc", "PBC", UIPC_PBC_FIFO_NAME, UIPC_CH_ID_PBC_FIRST, TRUE, uipc_pbc_cb};
static const tFIFO_PATTERN mce_rx_pattern = {
    "mce_rx", "MCE", UIPC_MCE_RX_FIFO_NAME, UIPC_CH_ID_MCE_RX_FIRST, FALSE, uipc_mce_rx_cb};
static const tFIFO_PATTERN mesh_pattern = {
    "mesh", "MESH", UIPC_MESH_FIFO_NAME, UIPC_CH_ID_MESH_FIRST, TRUE, uipc_mesh_cb};

// Resets the record without closing anything. Run on an open slot, it would lose the descriptor
// and leave the FIFO record in use, so it belongs before the first open.
static void slot_clear(tUIPC_FIFO_CH_SLOT *p_slot, const char *p_data) {
  p_slot->opened = FALSE;
  p_slot->p_data = p_data;
  p_slot->p_cback = NULL;
  // -1 and not 0, since 0 is a valid FIFO index: a merely zeroed slot would make pattern_close
  // close a FIFO that may belong to another channel.
  p_slot->desc = -1;
}

/* The slot of ch_id, or NULL when ch_id is not the module's. */
static tUIPC_FIFO_CH_SLOT *pattern_slot(const tFIFO_PATTERN *p, tUIPC_CH_ID ch_id) {
  // Only two ids pass: first gives slot 0 and first + 1 gives slot 1. An id of first + 2 gets
  // NULL, which keeps callers from indexing past the array.
  if (ch_id < p->first || ch_id > p->first + 1)
    return NULL;
  return &p->slots[ch_id - p->first];
}

static void pattern_init(const tFIFO_PATTERN *p, const char *p_data) {
  slot_clear(&p->slots[0], p_data);
  slot_clear(&p->slots[1], p_data);
}

// Opens one slot and changes it only after uipc_fifo_open succeeds, so a failed open leaves the
// slot closed and can be tried again. A second open of the same slot returns FALSE and keeps the
// first FIFO.
static BOOLEAN pattern_open(const tFIFO_PATTERN *p, tUIPC_CH_ID ch_id) {
  if (p->api_with_ch)
    APPL_TRACE_API("uipc_%s_open ch_id=%d", p->mod, ch_id);
  else
    APPL_TRACE_API("uipc_%s_open", p->mod);
  tUIPC_FIFO_CH_SLOT *p_slot = pattern_slot(p, ch_id);
  if (p_slot == NULL) {
    APPL_TRACE_ERROR("uipc_%s_open wrong channelId:%d", p->mod, ch_id);
    return FALSE;
  }
  if (p_slot->opened) {
    APPL_TRACE_ERROR("ERROR uipc_%s_open already open", p->mod);
    return FALSE;
  }
  char name[UIPC_FIFO_NAME_LEN];
  // The suffix is the slot index, not the channel id: the first channel gets "-0" and the second
  // "-1". A client has to use the same numbering to find its FIFO.
  snprintf(name, sizeof(name), "%s-%d", p->fifo, ch_id - p->first);
  APPL_TRACE_API("uipc_%s_open server make the the FIFO for %s", p->mod, p->tag);
  // No callback is given because this FIFO is only written. Success means that the FIFO record is
  // held; the FIFO's thread may still be waiting for a client to open the other end.
  tUIPC_FIFO_DESC desc = uipc_fifo_open(name, ch_id, NULL, UIPC_FIFO_CH_MODE_TX);
  if (desc < 0) {
    APPL_TRACE_ERROR("uipc_%s_open fails to open Tx %s channel", p->mod, p->tag);
    return FALSE;
  }
  p_slot->desc = desc;
  p_slot->opened = TRUE;
  APPL_TRACE_DEBUG("uipc_%s_open %s channel opened", p->mod, p->tag);
  return TRUE;
}

static void pattern_close(const tFIFO_PATTERN *p, tUIPC_CH_ID ch_id) {
  if (p->api_with_ch)
    APPL_TRACE_API("uipc_%s_close channel_id=%d", p->mod, ch_id);
  else
    APPL_TRACE_API("uipc_%s_close", p->mod);
  tUIPC_FIFO_CH_SLOT *p_slot = pattern_slot(p, ch_id);
  if (p_slot == NULL) {
    APPL_TRACE_ERROR("uipc_%s_close wrong channelId:%d", p->mod, ch_id);
    return;
  }
  // The check lets a close be repeated or come before an open: the descriptor is then -1 and only
  // the fields are set again. The FALSE leaves the FIFO file in place.
  if (p_slot->desc >= 0)
    uipc_fifo_close(p_slot->desc, FALSE);
  p_slot->desc = -1;
  p_slot->opened = FALSE;
}

// Does not look at opened. On a closed slot the descriptor is -1, the value for no FIFO, and the
// result is left to uipc_fifo_send.
static BOOLEAN pattern_send(const tFIFO_PATTERN *p, tUIPC_CH_ID ch_id, UINT8 *p_buf,
                            UINT16 msglen) {
  tUIPC_FIFO_CH_SLOT *p_slot = pattern_slot(p, ch_id);
  if (p_slot == NULL) {
    APPL_TRACE_ERROR("uipc_%s_send wrong channelId:%d", p->mod, ch_id);
    return FALSE;
  }
  return uipc_fifo_send(p_slot->desc, p_buf, msglen);
}

static BOOLEAN pattern_send_buf(const tFIFO_PATTERN *p, tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  tUIPC_FIFO_CH_SLOT *p_slot = pattern_slot(p, ch_id);
  // Returns before p_msg is touched, so after a wrong channel id the buffer still belongs to the
  // caller.
  if (p_slot == NULL) {
    APPL_TRACE_ERROR("uipc_%s_send_buf wrong channelId:%d", p->mod, ch_id);
    return FALSE;
  }
  return uipc_fifo_send_pbuf(p_slot->desc, 0, p_msg);
}

void uipc_pbc_init(const char *p_data) {
  pattern_init(&pbc_pattern, p_data);
}
BOOLEAN uipc_pbc_open(tUIPC_CH_ID ch_id) {
  return pattern_open(&pbc_pattern, ch_id);
}
void uipc_pbc_close(tUIPC_CH_ID ch_id) {
  pattern_close(&pbc_pattern, ch_id);
}
// msg_evt is not passed on: only the msglen bytes at p_buf go to the FIFO, so whatever the client
// needs to tell messages apart must be in those bytes.
BOOLEAN uipc_pbc_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  return pattern_send(&pbc_pattern, ch_id, p_buf, msglen);
}
BOOLEAN uipc_pbc_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  return pattern_send_buf(&pbc_pattern, ch_id, p_msg);
}

// These channels carry data from the daemon to the client, so "rx" is the client's view; the
// mce_tx functions further down handle the other direction.
void uipc_mce_rx_init(const char *p_data) {
  pattern_init(&mce_rx_pattern, p_data);
}
BOOLEAN uipc_mce_rx_open(tUIPC_CH_ID ch_id) {
  return pattern_open(&mce_rx_pattern, ch_id);
}
void uipc_mce_rx_close(tUIPC_CH_ID ch_id) {
  pattern_close(&mce_rx_pattern, ch_id);
}
BOOLEAN uipc_mce_rx_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  return pattern_send(&mce_rx_pattern, ch_id, p_buf, msglen);
}
BOOLEAN uipc_mce_rx_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  return pattern_send_buf(&mce_rx_pattern, ch_id, p_msg);
}

void uipc_mesh_init(const char *p_data) {
  pattern_init(&mesh_pattern, p_data);
}
BOOLEAN uipc_mesh_open(tUIPC_CH_ID ch_id) {
  return pattern_open(&mesh_pattern, ch_id);
}
void uipc_mesh_close(tUIPC_CH_ID ch_id) {
  pattern_close(&mesh_pattern, ch_id);
}
BOOLEAN uipc_mesh_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  return pattern_send(&mesh_pattern, ch_id, p_buf, msglen);
}
BOOLEAN uipc_mesh_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  return pattern_send_buf(&mesh_pattern, ch_id, p_msg);
}

/* ---- HID reports (4): one blocking writing FIFO, removed at close ---------------------- */

void uipc_sv_hh_init(void) {
  // The descriptor is the whole state of this channel: 0 or more means open, -1 closed. There is
  // no separate opened flag to keep in step.
  uipc_sv_hh_cb.desc = -1;
}

BOOLEAN uipc_sv_hh_open(void) {
  if (uipc_sv_hh_cb.desc >= 0) {
    /* A second open would leave the first FIFO record behind: the open one serves. */
    APPL_TRACE_DEBUG("uipc_sv_hh_open hh channel opened");
    return TRUE;
  }
  tUIPC_FIFO_DESC desc =
      uipc_fifo_open(UIPC_HH_FIFO_NAME, UIPC_CH_ID_HH, NULL, UIPC_FIFO_CH_MODE_HH);
  if (desc < 0) {
    APPL_TRACE_ERROR("uipc_sv_hh_open fails to open Tx hh channel");
    return FALSE;
  }
  uipc_sv_hh_cb.desc = desc;
  APPL_TRACE_DEBUG("uipc_sv_hh_open hh channel opened");
  return TRUE;
}

void uipc_sv_hh_close(void) {
  // TRUE asks for the FIFO file to be deleted too; the other channels here pass FALSE.
  if (uipc_sv_hh_cb.desc >= 0)
    uipc_fifo_close(uipc_sv_hh_cb.desc, TRUE);
  uipc_sv_hh_cb.desc = -1;
}

BOOLEAN uipc_sv_hh_send(UINT8 *p_buf, UINT16 msglen) {
  return uipc_fifo_send(uipc_sv_hh_cb.desc, p_buf, msglen);
}

/* ---- sink audio (7, 8): one non-blocking writing FIFO -------------------------------- */

void uipc_avk_init(const char *p_data) {
  uipc_avk_cb.opened = FALSE;
  uipc_avk_cb.p_data = p_data;
  uipc_avk_cb.desc = -1;
}

BOOLEAN uipc_avk_open(void) {
  APPL_TRACE_API("uipc_avk_open");
  // Here a second open is an error, unlike uipc_sv_hh_open, which reports TRUE when already open.
  // Callers must not treat this FALSE as proof that the channel is closed.
  if (uipc_avk_cb.opened) {
    APPL_TRACE_ERROR("ERROR uipc_avk_open already open");
    return FALSE;
  }
  APPL_TRACE_API("uipc_avk_open server make the the FIFO for AVK");
  tUIPC_FIFO_DESC desc =
      uipc_fifo_open(UIPC_AVK_FIFO_NAME, UIPC_CH_ID_AVK_AUDIO, NULL, UIPC_FIFO_CH_MODE_TX);
  if (desc < 0) {
    APPL_TRACE_ERROR("uipc_avk_open fails to open Tx AVK channel");
    return FALSE;
  }
  uipc_avk_cb.desc = desc;
  uipc_avk_cb.opened = TRUE;
  APPL_TRACE_DEBUG("uipc_avk_open AVK channel opened");
  return TRUE;
}

void uipc_avk_close(void) {
  APPL_TRACE_API("uipc_avk_close");
  if (uipc_avk_cb.desc >= 0)
    uipc_fifo_close(uipc_avk_cb.desc, FALSE);
  uipc_avk_cb.desc = -1;
  uipc_avk_cb.opened = FALSE;
}

BOOLEAN uipc_avk_send(UINT8 *p_buf, UINT16 msglen) {
  return uipc_fifo_send(uipc_avk_cb.desc, p_buf, msglen);
}

BOOLEAN uipc_avk_send_buf(BT_HDR *p_msg) {
  return uipc_fifo_send_pbuf(uipc_avk_cb.desc, 0, p_msg);
}

/* ---- phonebook server (41): one FIFO read on request ----------------------------------- */

/* Forwards FIFO events to the user; an RX_POLL FIFO has no reading thread, so it is not
 * called in practice. */
static void uipc_pbs_cback(BT_HDR *p_msg) {
  // The buffer goes with the call: the user's callback takes it over, and without a callback it is
  // freed here, as nobody else would do so.
  tUIPC_RCV_CBACK *p_cback = uipc_pbs_cb.p_cback;
  if (p_cback != NULL)
    p_cback(p_msg);
  else
    GKI_freebuf(p_msg);
}

void uipc_pbs_init(const char *p_data) {
  uipc_pbs_cb.opened = FALSE;
  uipc_pbs_cb.p_data = p_data;
  uipc_pbs_cb.desc = -1;
  uipc_pbs_cb.p_cback = NULL;
}

BOOLEAN uipc_pbs_open(tUIPC_RCV_CBACK *p_cback) {
  APPL_TRACE_API("uipc_pbs_open");
  if (uipc_pbs_cb.opened) {
    APPL_TRACE_ERROR("uipc_pbs_open UIPC channel already opened for PBS");
    return FALSE;
  }
  // Stored before the open, so that an event coming through uipc_pbs_cback would find it, and
  // taken back if the open fails. NULL is accepted, since data is fetched with uipc_pbs_read.
  uipc_pbs_cb.p_cback = p_cback;
  tUIPC_FIFO_DESC desc =
      uipc_fifo_open(UIPC_PBS_FIFO_NAME, UIPC_CH_ID_PBS, uipc_pbs_cback, UIPC_FIFO_CH_MODE_RX_POLL);
  if (desc < 0) {
    APPL_TRACE_ERROR("uipc_pbs_open failed to open UIPC channel for PBS");
    uipc_pbs_cb.p_cback = NULL;
    return FALSE;
  }
  uipc_pbs_cb.desc = desc;
  uipc_pbs_cb.opened = TRUE;
  APPL_TRACE_DEBUG("uipc_pbs_open UIPC channel opened for PBS");
  return TRUE;
}

void uipc_pbs_close(void) {
  APPL_TRACE_API("uipc_pbs_close");
  if (uipc_pbs_cb.desc >= 0)
    uipc_fifo_close(uipc_pbs_cb.desc, FALSE);
  uipc_pbs_cb.desc = -1;
  uipc_pbs_cb.opened = FALSE;
  uipc_pbs_cb.p_cback = NULL;
}

// Returns the number of bytes read, which can be less than len: a request is cut to 65535 bytes by
// read_len. A closed channel gives 0 and leaves p_buf untouched.
UINT32 uipc_pbs_read(UINT8 *p_buf, UINT32 len) {
  if (!uipc_pbs_cb.opened) {
    APPL_TRACE_ERROR("uipc_pbs_read UIPC channel closed");
    return 0;
  }
  return uipc_fifo_read(uipc_pbs_cb.desc, p_buf, read_len(len));
}

BOOLEAN uipc_pbs_send(UINT8 *p_buf, UINT16 msglen) {
  APPL_TRACE_ERROR("uipc_pbs_send not supported by zivo server");
  return FALSE;
}

// Refuses without touching p_msg, so the caller still has to free or reuse it.
BOOLEAN uipc_pbs_send_buf(BT_HDR *p_msg) {
  APPL_TRACE_ERROR("uipc_pbs_send_buf not supported by zivo server");
  return FALSE;
}

/* ---- messages from the client (44, 45): FIFOs read by their threads --------------------- */

static tUIPC_FIFO_CH_SLOT *mce_tx_slot(tUIPC_CH_ID ch_id) {
  // With the ids 44 and 45, 44 gives slot 0 and 45 slot 1, while 46, the SIM access channel, gives
  // NULL.
  if (ch_id < UIPC_CH_ID_MCE_TX_FIRST || ch_id > UIPC_CH_ID_MCE_TX_LAST)
    return NULL;
  return &uipc_mce_tx_cb[ch_id - UIPC_CH_ID_MCE_TX_FIRST];
}

/* Passes each FIFO event (data, closed) to the callback of the slot of its channel. */
static void uipc_mce_tx_cback(BT_HDR *p_msg) {
  // Both FIFOs share this one callback, so the channel id in layer_specific is the only thing that
  // tells which slot an event is for.
  tUIPC_FIFO_CH_SLOT *p_slot = mce_tx_slot((tUIPC_CH_ID)p_msg->layer_specific);
  if (p_slot == NULL) {
    APPL_TRACE_ERROR("uipc_mce_tx_cback wrong channelId:%d", p_msg->layer_specific);
    GKI_freebuf(p_msg);
    return;
  }
  tUIPC_RCV_CBACK *p_cback = p_slot->p_cback;
  if (p_cback != NULL)
    p_cback(p_msg);
  else
    GKI_freebuf(p_msg);
}

void uipc_mce_tx_init(const char *p_data) {
  slot_clear(&uipc_mce_tx_cb[0], p_data);
  slot_clear(&uipc_mce_tx_cb[1], p_data);
}

BOOLEAN uipc_mce_tx_open(tUIPC_CH_ID ch_id, tUIPC_RCV_CBACK *p_cback) {
  APPL_TRACE_API("uipc_mce_tx_open");
  tUIPC_FIFO_CH_SLOT *p_slot = mce_tx_slot(ch_id);
  if (p_slot == NULL) {
    APPL_TRACE_ERROR("uipc_mce_tx_open wrong channelId:%d", ch_id);
    return FALSE;
  }
  if (p_slot->opened) {
    APPL_TRACE_ERROR("ERROR uipc_mce_tx_open already open");
    return FALSE;
  }
  // A callback is required here, unlike in uipc_pbs_open: it is the only way the data gets out, as
  // uipc_mce_tx_read refuses to read.
  if (p_cback == NULL) {
    APPL_TRACE_ERROR("uipc_mce_tx_open NULL Callback");
    return FALSE;
  }
  if (p_slot->desc >= 0) {
    APPL_TRACE_DEBUG("uipc_mce_tx_open MCE channel is already opened. Do nothing.");
    return TRUE;
  }
  char name[UIPC_FIFO_NAME_LEN];
  snprintf(name, sizeof(name), "%s-%d", UIPC_MCE_TX_FIFO_NAME, ch_id - UIPC_CH_ID_MCE_TX_FIRST);
  /* The callback is in place before the FIFO's thread can deliver. */
  p_slot->p_cback = p_cback;
  tUIPC_FIFO_DESC desc = uipc_fifo_open(name, ch_id, uipc_mce_tx_cback, UIPC_FIFO_CH_MODE_RX_CBACK);
  if (desc < 0) {
    APPL_TRACE_ERROR("uipc_mce_tx_open fails to open Rx MCE channel");
    p_slot->p_cback = NULL;
    return FALSE;
  }
  p_slot->desc = desc;
  p_slot->opened = TRUE;
  APPL_TRACE_DEBUG("uipc_mce_tx_open MCE channel opened");
  return TRUE;
}

void uipc_mce_tx_close(tUIPC_CH_ID ch_id) {
  APPL_TRACE_API("uipc_mce_tx_close");
  tUIPC_FIFO_CH_SLOT *p_slot = mce_tx_slot(ch_id);
  if (p_slot == NULL) {
    APPL_TRACE_ERROR("uipc_mce_tx_close wrong channelId:%d", ch_id);
    return;
  }
  /* The FIFO's thread delivers the close event before uipc_fifo_close returns. */
  if (p_slot->desc >= 0)
    uipc_fifo_close(p_slot->desc, FALSE);
  // The fields are cleared only after uipc_fifo_close. Were p_cback cleared earlier,
  // uipc_mce_tx_cback would free the close event and the user would never see it. As opened is
  // still TRUE during that event, an open of the same channel from inside the callback is refused.
  p_slot->desc = -1;
  p_slot->opened = FALSE;
  p_slot->p_cback = NULL;
}

/* The channel's reader thread owns the FIFO: a second reader would take bytes from under it,
 * so a direct read is refused. */
UINT32 uipc_mce_tx_read(tUIPC_CH_ID ch_id, UINT8 *p_buf, UINT32 len) {
  APPL_TRACE_WARNING("uipc_mce_tx_read ch:%d refused: the channel's reader thread reads it",
                     ch_id);
  return 0;
}

BOOLEAN uipc_mce_tx_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  APPL_TRACE_ERROR("error uipc_mce_tx_send not supported for zivo server");
  return FALSE;
}

/* The FIFO is open for reading only: the write fails and the caller keeps the buffer. */
BOOLEAN uipc_mce_tx_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  tUIPC_FIFO_CH_SLOT *p_slot = mce_tx_slot(ch_id);
  // A channel id without a slot is turned into descriptor -1 instead of following a NULL pointer.
  return uipc_fifo_send_pbuf(p_slot ? p_slot->desc : -1, 0, p_msg);
}

/* ---- SIM access (46): one FIFO read on request, one written ------------------------------ */

void uipc_sac_init(const char *p_data) {
  // Directions are named from the client's side: desc_tx is the FIFO the daemon reads, desc_rx the
  // one it writes.
  uipc_sac_cb.desc_tx = -1;
  uipc_sac_cb.desc_rx = -1;
  uipc_sac_cb.p_data = p_data;
}

// Checks each descriptor on its own, so it also cleans up when just one FIFO is open;
// uipc_sac_open relies on this after a partial failure.
void uipc_sac_close(void) {
  APPL_TRACE_API("uipc_sac_close");
  if (uipc_sac_cb.desc_tx >= 0)
    uipc_fifo_close(uipc_sac_cb.desc_tx, FALSE);
  if (uipc_sac_cb.desc_rx >= 0)
    uipc_fifo_close(uipc_sac_cb.desc_rx, FALSE);
  uipc_sac_cb.desc_tx = -1;
  uipc_sac_cb.desc_rx = -1;
}

BOOLEAN uipc_sac_open(void) {
  APPL_TRACE_API("uipc_sac_open");
  if (uipc_sac_cb.desc_tx >= 0 && uipc_sac_cb.desc_rx >= 0) {
    APPL_TRACE_DEBUG("uipc_sac_open SAC channel is already open.  Do nothing.");
    return TRUE;
  }
  // Each FIFO is opened only if it is missing, so a descriptor already held is not overwritten and
  // lost.
  if (uipc_sac_cb.desc_tx < 0)
    uipc_sac_cb.desc_tx =
        uipc_fifo_open(UIPC_SAC_TX_FIFO_NAME, UIPC_CH_ID_SAC, NULL, UIPC_FIFO_CH_MODE_RX_POLL);
  if (uipc_sac_cb.desc_rx < 0)
    uipc_sac_cb.desc_rx =
        uipc_fifo_open(UIPC_SAC_RX_FIFO_NAME, UIPC_CH_ID_SAC, NULL, UIPC_FIFO_CH_MODE_TX);
  // Both or neither: if desc_tx became 3 and desc_rx stayed -1, the close gives back 3 and sets
  // both to -1. The next open then starts afresh.
  if (uipc_sac_cb.desc_tx < 0 || uipc_sac_cb.desc_rx < 0) {
    APPL_TRACE_ERROR("uipc_sac_open failed to open channel");
    uipc_sac_close();
    return FALSE;
  }
  APPL_TRACE_DEBUG("uipc_sac_open channel opened");
  return TRUE;
}

// Reads only what the client wrote to its FIFO; 0 is also the answer when the channel is closed,
// so the result alone does not tell the two cases apart.
UINT32 uipc_sac_read(UINT8 *p_buf, UINT32 len) {
  if (uipc_sac_cb.desc_tx < 0)
    return 0;
  UINT32 n = uipc_fifo_read(uipc_sac_cb.desc_tx, p_buf, read_len(len));
  APPL_TRACE_DEBUG("uipc_sac_read %d->%d", (int)len, (int)n);
  return n;
}

BOOLEAN uipc_sac_send(UINT8 *p_buf, UINT16 msglen) {
  if (uipc_sac_cb.desc_rx < 0)
    return FALSE;
  return uipc_fifo_send(uipc_sac_cb.desc_rx, p_buf, msglen);
}

// On a closed channel it returns FALSE with p_msg untouched, and the caller keeps the buffer.
BOOLEAN uipc_sac_send_buf(BT_HDR *p_msg) {
  if (uipc_sac_cb.desc_rx < 0)
    return FALSE;
  return uipc_fifo_send_pbuf(uipc_sac_cb.desc_rx, 0, p_msg);
}
