/* The server hands-free unit module: serves requests 1100 to 1110 of one owning client in the
 * server task, and turns the hands-free unit's events into replies and events for that client.
 * Every late reply and event goes to the owner's connection as it was when it enabled. One
 * device entry serves one registration (handle 1) and one gateway. A session runs from the
 * enable to the service's DISABLE event: nobody takes the module before the last one's. */
#include "server/hs/zivo_sv_hs.h"

#include <stdint.h>
#include <string.h>

#include "bta/sys/bta_sys_link.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_media_sco.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "udrv/uipc.h"

// Checks the requests of a client against the module's owner and the one device entry, posts them
// to the hands-free service and answers with whether the post succeeded. The service's results
// come back through zivo_sv_hs_cback, which forwards a copy to zivo_sv_bta_hs_evt_hdlr; there they
// update the entry and become messages to the owner. A session needs the enable first, then a
// register, whose event gives the entry its handle, and then an open. Answers owed to the gateway,
// and the close of a cancelled open, are marked in this block and retried until a buffer carries
// them or their link or session ends.
tZIVO_SV_HS_CB zivo_sv_hs_cb;

// Indexed by the event code, from 0 for BTA_HS_ENABLE_EVT to 29 for BTA_HS_ERROR_EVT, so the order
// must follow the numbering of the events.
static const char *const zivo_sv_hs_evt_names[] = {
    "BTA_HS_ENABLE_EVT",     "BTA_HS_DISABLE_EVT",     "BTA_HS_REGISTER_EVT",
    "BTA_HS_DEREGISTER_EVT", "BTA_HS_OPEN_EVT",        "BTA_HS_CLOSE_EVT",
    "BTA_HS_CONN_EVT",       "BTA_HS_CONN_LOSS_EVT",   "BTA_HS_AUDIO_OPEN_REQ_EVT",
    "BTA_HS_AUDIO_OPEN_EVT", "BTA_HS_AUDIO_CLOSE_EVT", "BTA_HS_CIND_EVT",
    "BTA_HS_CIEV_EVT",       "BTA_HS_RING_EVT",        "BTA_HS_CLIP_EVT",
    "BTA_HS_BSIR_EVT",       "BTA_HS_BVRA_EVT",        "BTA_HS_CCWA_EVT",
    "BTA_HS_CHLD_EVT",       "BTA_HS_VGM_EVT",         "BTA_HS_VGS_EVT",
    "BTA_HS_BINP_EVT",       "BTA_HS_BTRH_EVT",        "BTA_HS_CNUM_EVT",
    "BTA_HS_COPS_EVT",       "BTA_HS_CMEE_EVT",        "BTA_HS_CLCC_EVT",
    "BTA_HS_UNAT_EVT",       "BTA_HS_OK_EVT",          "BTA_HS_ERROR_EVT"};

const char *zivo_sv_hs_evt_code(tBTA_HS_EVT evt_code) {
  if (evt_code < sizeof(zivo_sv_hs_evt_names) / sizeof(zivo_sv_hs_evt_names[0]))
    return zivo_sv_hs_evt_names[evt_code];
  // Tested by itself because its code lies outside the table.
  if (evt_code == BTA_HS_BIND_EVT)
    return "BTA_HS_BIND_EVT";
  return "unknown HS event code";
}

/* ---- little-endian access ---- */
static UINT16 rd16(const UINT8 *p) {
  // The low byte comes first: 0x4C, 0x04 gives 0x044C, which is 1100.
  return (UINT16)(p[0] | (p[1] << 8));
}
static UINT32 rd32(const UINT8 *p) {
  // Each byte is widened before the shift; a plain int shifted by 24 would overflow for a top byte
  // of 0x80 or more. 0x78, 0x56, 0x34, 0x12 gives 0x12345678.
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}
static void wr16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}
static void wr32(UINT8 *p, UINT32 v) {
  // The low half goes first, so 0x12345678 is stored as 0x78, 0x56, 0x34, 0x12 and rd32 reads it
  // back unchanged.
  wr16(p, (UINT16)v);
  wr16(p + 2, (UINT16)(v >> 16));
}

/* ---- the device entry ---- */
static void zivo_sv_hs_clear_dev_cb(tZIVO_SV_HS_DEV_CB *p_dev) {
  // Forgets the registration along with the device. zivo_sv_hs_remove_dev_cb is the one to use
  // when just the connection ends.
  memset(p_dev, 0, sizeof(*p_dev));
  p_dev->handle = ZIVO_HS_NO_HANDLE;
}

void zivo_sv_hs_init(void) {
  memset(&zivo_sv_hs_cb, 0, sizeof(zivo_sv_hs_cb));
  // The owner is set up after the memset, which would otherwise wipe it.
  zivo_sv_owner_init(&zivo_sv_hs_cb.owner);
  zivo_sv_hs_clear_dev_cb(&zivo_sv_hs_cb.dev_cb[0]);
}

// in_use is not tested, so a registered entry is found without a connection. Asking for
// ZIVO_HS_NO_HANDLE finds the entry while nothing is registered.
tZIVO_SV_HS_DEV_CB *zivo_sv_hs_find_dev_cb_by_handle(UINT16 handle) {
  tZIVO_SV_HS_DEV_CB *p_dev = &zivo_sv_hs_cb.dev_cb[0];
  return p_dev->handle == handle ? p_dev : NULL;
}

tZIVO_SV_HS_DEV_CB *zivo_sv_hs_find_dev_cb_by_bda(BD_ADDR bd_addr) {
  tZIVO_SV_HS_DEV_CB *p_dev = &zivo_sv_hs_cb.dev_cb[0];
  return p_dev->in_use && bdcmp(p_dev->bd_addr, bd_addr) == 0 ? p_dev : NULL;
}

// Gives the entry for this gateway: the one it already has, or the free one if a registration has
// set its handle. It fails before the register event and while another gateway holds the entry.
// in_use is left to the caller, so an entry not claimed afterwards stays free.
tZIVO_SV_HS_DEV_CB *zivo_sv_hs_add_dev_cb(BD_ADDR bd_addr) {
  tZIVO_SV_HS_DEV_CB *p_dev = zivo_sv_hs_find_dev_cb_by_bda(bd_addr);
  if (p_dev != NULL)
    return p_dev;
  p_dev = &zivo_sv_hs_cb.dev_cb[0];
  if (!p_dev->in_use && p_dev->handle != ZIVO_HS_NO_HANDLE) {
    bdcpy(p_dev->bd_addr, bd_addr);
    return p_dev;
  }
  APPL_TRACE_ERROR("zivo_sv_hs_add_dev_cb, error cannot add dev_cb");
  return NULL;
}

/* Keeps the handle: the registration stays. */
void zivo_sv_hs_remove_dev_cb(tZIVO_SV_HS_DEV_CB *p_dev) {
  // The handle is saved around the memset, so the next open works without a new register.
  UINT16 handle = p_dev->handle;
  memset(p_dev, 0, sizeof(*p_dev));
  p_dev->handle = handle;
}

/* ---- sending ---- */
static void zivo_sv_hs_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

/* The reply to a request handed to the service: success once it was posted. */
static void zivo_sv_hs_reply_posted(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tBTA_STATUS posted) {
  // Success here says no more than that the service has the request; its outcome follows as an
  // event.
  zivo_sv_hs_reply(client, id, posted == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_HS_NO_RESOURCES);
}

// For replies that are sent from an event, when no client number is at hand: they go to the
// connection recorded with the owner.
static void zivo_sv_hs_reply_owner(tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_conn(zivo_sv_owner_conn(&zivo_sv_hs_cb.owner),
                                      (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void zivo_sv_hs_event(tZIVO_MSG_ID id, UINT8 *p, UINT16 len) {
  zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_hs_cb.owner),
                                    (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p, len);
}

static void zivo_sv_hs_hdr_event(tZIVO_MSG_ID id, UINT16 handle, UINT16 status) {
  UINT8 msg[ZIVO_HS_HDR_MSG_LEN];
  // The handle is in bytes 0 and 1 and the status in bytes 2 and 3. The register event has these
  // two the other way round.
  wr16(msg, handle);
  wr16(msg + 2, status);
  zivo_sv_hs_event(id, msg, sizeof(msg));
}

static BOOLEAN zivo_sv_hs_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_hs_cb.owner, client);
}

static void zivo_sv_hs_close_uipc(void) {
  // The flag makes a second call harmless, and the channel is not closed unless
  // zivo_sv_hs_register_evt opened it.
  if (zivo_sv_hs_cb.uipc_open) {
    UIPC_Close(UIPC_CH_ID_SCO);
    zivo_sv_hs_cb.uipc_open = FALSE;
  }
}

static void zivo_sv_hs_stop_cancel_timer(void) {
  // The mark covers both stages of a cancel: the running timer and a close kept for want of a
  // buffer. Such a close finds the mark clear on its next try and ends without posting.
  if (zivo_sv_hs_cb.cancel_close) {
    GKI_stop_timer(TIMER_2);
    zivo_sv_hs_cb.cancel_close = FALSE;
  }
}

/* ---- the module's answers to the gateway ---- */
/* The block of a link (its lower handle, from 1), or BTA_HS_NUM_SCB for none. */
static UINT16 zivo_sv_hs_answer_idx(UINT32 link) {
  // Lower handle 1 gives index 0, and BTA_HS_NUM_SCB gives the last index. 0 or a larger value
  // gives BTA_HS_NUM_SCB, which callers must test before they index the answer arrays.
  UINT16 lower = bta_sys_link_lower(link);
  return (lower >= 1 && lower <= BTA_HS_NUM_SCB) ? (UINT16)(lower - 1) : (UINT16)BTA_HS_NUM_SCB;
}

/* The answer to the codec the gateway chose; TRUE when nothing is left to post. Kept while it
 * finds no buffer: the gateway waits for it before it opens the audio. It names the link that
 * chose (the context), and is not wanted once that link has ended. */
static BOOLEAN zivo_sv_hs_post_codec_answer(void *p_ctx) {
  // The link itself travels in the context pointer, so there is no memory to own or free while the
  // answer is kept.
  UINT32 link = (UINT32)(uintptr_t)p_ctx;
  UINT16 i = zivo_sv_hs_answer_idx(link);
  // The block may have been given to another link since, or the answer already sent; the stored
  // link then differs and nothing is posted.
  if (i == BTA_HS_NUM_SCB || zivo_sv_hs_cb.codec_answer_link[i] != link)
    return TRUE;
  tBTA_HS_CMD_DATA data;
  memset(&data, 0, sizeof(data));
  data.num = zivo_sv_hs_cb.codec_answer[i];
  if (BTA_HsCommand(link, BTA_HS_BCS_CMD, &data) != BTA_SUCCESS)
    return FALSE;
  // Cleared after a successful post and not before, since a failed try still needs the mark and
  // the codec for the next one.
  zivo_sv_hs_cb.codec_answer_link[i] = 0;
  return TRUE;
}

/* The acceptance of the gateway's audio request, as the codec answer. */
static BOOLEAN zivo_sv_hs_post_audio_answer(void *p_ctx) {
  UINT32 link = (UINT32)(uintptr_t)p_ctx;
  UINT16 i = zivo_sv_hs_answer_idx(link);
  // The same test as for the codec answer: the whole link is compared and not just its block,
  // because a later link can use the same block.
  if (i == BTA_HS_NUM_SCB || zivo_sv_hs_cb.audio_answer_link[i] != link)
    return TRUE;
  if (BTA_HsAudioOpenResp(link, TRUE) != BTA_SUCCESS)
    return FALSE;
  zivo_sv_hs_cb.audio_answer_link[i] = 0;
  return TRUE;
}

/* The link ended (0: every link, the session ended): an answer still kept for it is dropped. */
static void zivo_sv_hs_answers_end(UINT32 link) {
  // The codec and audio answers are checked separately, since a link may owe one, both or neither.
  for (UINT16 i = 0; i < BTA_HS_NUM_SCB; i++) {
    UINT32 codec_link = zivo_sv_hs_cb.codec_answer_link[i];
    if (codec_link != 0 && (link == 0 || link == codec_link)) {
      // The link was copied out above because the drop needs the same context value the answer was
      // kept with, and this line erases the stored one.
      zivo_sv_hs_cb.codec_answer_link[i] = 0;
      zivo_sv_post_drop(zivo_sv_hs_post_codec_answer, (void *)(uintptr_t)codec_link);
    }
    UINT32 audio_link = zivo_sv_hs_cb.audio_answer_link[i];
    if (audio_link != 0 && (link == 0 || link == audio_link)) {
      zivo_sv_hs_cb.audio_answer_link[i] = 0;
      zivo_sv_post_drop(zivo_sv_hs_post_audio_answer, (void *)(uintptr_t)audio_link);
    }
  }
}

/* ---- requests ---- */
/* The session's device entry and channel go with it. */
static void zivo_sv_hs_clear_session(void) {
  // The 0 stands for every link. This runs both when the client disconnects and at the DISABLE
  // event, so each step must tolerate finding nothing left to do.
  zivo_sv_hs_answers_end(0);
  zivo_sv_hs_clear_dev_cb(&zivo_sv_hs_cb.dev_cb[0]);
  zivo_sv_hs_stop_cancel_timer();
  zivo_sv_hs_close_uipc();
}

/* The enable is answered when the service confirms it. */
static void zivo_sv_hs_enable_hdlr(tZIVO_CLIENT_NB client) {
  if (zivo_sv_owner_taken(&zivo_sv_hs_cb.owner)) {
    APPL_TRACE_ERROR("zivo_sv_hs_enable_hdlr: already owned by client %d, or being released",
                     zivo_sv_hs_cb.owner.client_num);
    zivo_sv_hs_reply(client, ZIVO_HS_MSGID_ENABLE_CMD, ZIVO_HS_ALREADY_OWNED);
    return;
  }
  /* An enable no buffer carried takes nothing. */
  if (BTA_HsEnable(zivo_sv_hs_cback) != BTA_SUCCESS) {
    zivo_sv_hs_reply(client, ZIVO_HS_MSGID_ENABLE_CMD, ZIVO_HS_NO_RESOURCES);
    return;
  }
  // Ownership is taken after the post has succeeded, so a failed enable leaves the module free for
  // the next client.
  zivo_sv_owner_take(&zivo_sv_hs_cb.owner, client, TRUE);
}

/* Answered at once: the owner hears nothing more of the session, which ends with the service's
 * DISABLE event. A disable no buffer carried leaves the session held. */
static void zivo_sv_hs_disable_hdlr(tZIVO_CLIENT_NB client) {
  if (!zivo_sv_hs_is_owner(client)) {
    zivo_sv_hs_reply(client, ZIVO_HS_MSGID_DISABLE_CMD, ZIVO_HS_ALREADY_OWNED);
    return;
  }
  if (BTA_HsDisable() != BTA_SUCCESS) {
    zivo_sv_hs_reply(client, ZIVO_HS_MSGID_DISABLE_CMD, ZIVO_HS_NO_RESOURCES);
    return;
  }
  // The device entry and the channel are left for the DISABLE event, where
  // zivo_sv_hs_clear_session drops them; the cancel timer is stopped now.
  zivo_sv_owner_release(&zivo_sv_hs_cb.owner, FALSE);
  zivo_sv_hs_stop_cancel_timer();
  // Sent by client number, because the owner has just been released and zivo_sv_hs_reply_owner
  // goes through it.
  zivo_sv_hs_reply(client, ZIVO_HS_MSGID_DISABLE_CMD, ZIVO_SUCCESS);
}

static void zivo_sv_hs_register_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_HS_MSGID_REGISTER_CMD, length, ZIVO_HS_REGISTER_LEN))
    return;
  // The route is asked for before the post because zivo_sv_hs_register_evt reads it to decide
  // whether to open the channel. zivo_sco_route_posted then gets the old route and the outcome of
  // the post.
  UINT8 old_route = zivo_sco_route_ask(p[ZIVO_HS_REG_SCO_ROUTE]);
  tBTA_HS_SETTINGS settings;
  settings.spk_vol = p[ZIVO_HS_REG_SETTINGS];
  settings.mic_vol = p[ZIVO_HS_REG_SETTINGS + 1];
  settings.ecnr_enabled = p[ZIVO_HS_REG_SETTINGS + 2];
  /* Each name ends within its field; the service keeps 35 characters of it. */
  char names[2][ZIVO_HS_NAME_LEN];
  const char *p_names[2];
  for (int i = 0; i < 2; i++) {
    memcpy(names[i], p + ZIVO_HS_REG_NAMES + i * ZIVO_HS_NAME_LEN, ZIVO_HS_NAME_LEN);
    // The last byte is overwritten whether or not the name was terminated, so a name that fills
    // the field loses its last character.
    names[i][ZIVO_HS_NAME_LEN - 1] = 0;
    p_names[i] = names[i];
  }
  tBTA_STATUS posted =
      BTA_HsRegister(rd32(p), p[ZIVO_HS_REG_SEC_MASK], rd16(p + ZIVO_HS_REG_FEATURES), &settings,
                     p_names, ZIVO_HS_APP_ID);
  zivo_sco_route_posted(old_route, posted == BTA_SUCCESS);
  zivo_sv_hs_reply_posted(client, ZIVO_HS_MSGID_REGISTER_CMD, posted);
}

static void zivo_sv_hs_deregister_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_HS_MSGID_DEREGISTER_CMD, length, ZIVO_HS_HNDL_LEN))
    return;
  zivo_sv_hs_reply_posted(client, ZIVO_HS_MSGID_DEREGISTER_CMD, BTA_HsDeregister(rd16(p)));
}

static void zivo_sv_hs_open_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_HS_MSGID_OPEN_CMD, length, ZIVO_HS_OPEN_LEN))
    return;
  BD_ADDR bd_addr;
  memcpy(bd_addr, p, BD_ADDR_LEN);
  // Noted before zivo_sv_hs_add_dev_cb, after which a new entry and an existing one look alike;
  // the failure path below needs the difference.
  BOOLEAN known = zivo_sv_hs_find_dev_cb_by_bda(bd_addr) != NULL;
  tZIVO_SV_HS_DEV_CB *p_dev = zivo_sv_hs_add_dev_cb(bd_addr);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hs_open_hdlr error, not dev_cb");
    zivo_sv_hs_reply(client, ZIVO_HS_MSGID_OPEN_CMD, ZIVO_HS_FAIL);
    return;
  }
  // Claims the entry, so that an open to another gateway finds none until this one is over.
  p_dev->in_use = TRUE;
  // An open, an opened connection or a cancel still under way to the same gateway is answered as
  // busy and its state is not touched.
  if (p_dev->state_bitfield != ZIVO_SV_HS_IDLE) {
    APPL_TRACE_WARNING("zivo_sv_hs_open_hdlr, state_bitfield = %x", p_dev->state_bitfield);
    zivo_sv_hs_reply(client, ZIVO_HS_MSGID_OPEN_CMD, ZIVO_HS_OPEN_BUSY);
    return;
  }
  /* An open no buffer carried leaves the entry as it was: idle, or free again. */
  tBTA_STATUS posted = BTA_HsOpen(p_dev->handle, bd_addr, p[6], rd32(p + 8));
  if (posted == BTA_SUCCESS)
    p_dev->state_bitfield = ZIVO_SV_HS_OPEN_PENDING;
  else if (!known)
    zivo_sv_hs_remove_dev_cb(p_dev);
  zivo_sv_hs_reply_posted(client, ZIVO_HS_MSGID_OPEN_CMD, posted);
}

static void zivo_sv_hs_close_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_HS_MSGID_CLOSE_CMD, length, ZIVO_HS_HNDL_LEN))
    return;
  zivo_sv_hs_reply_posted(client, ZIVO_HS_MSGID_CLOSE_CMD, BTA_HsClose(rd16(p)));
}

// Ends a connection or an open that is under way, found by the gateway's address and not by
// handle.
static void zivo_sv_hs_cancel_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_HS_MSGID_CANCEL_CMD, length, ZIVO_HS_BDADDR_LEN))
    return;
  tZIVO_SV_HS_DEV_CB *p_dev = zivo_sv_hs_find_dev_cb_by_bda(p);
  if (p_dev == NULL) {
    zivo_sv_hs_reply(client, ZIVO_HS_MSGID_CANCEL_CMD, ZIVO_HS_FAIL);
    return;
  }
  if (!zivo_sv_hs_is_owner(client)) {
    zivo_sv_hs_reply(client, ZIVO_HS_MSGID_CANCEL_CMD, ZIVO_HS_NOT_OWNER);
    return;
  }
  tZIVO_STATUS status = ZIVO_HS_NOT_OWNER;
  switch (p_dev->state_bitfield) {
    case ZIVO_SV_HS_OPENED:
      // The entry is not changed here; the CLOSE event from the service clears it.
      status = BTA_HsClose(p_dev->handle) == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_HS_NO_RESOURCES;
      break;
    case ZIVO_SV_HS_OPEN_PENDING:
      /* The open's result decides: a failure ends it, a success is closed again. */
      p_dev->state_bitfield = ZIVO_SV_HS_CANCEL;
      break;
    case ZIVO_SV_HS_CANCEL:
      APPL_TRACE_WARNING("zivo_sv_hs_cancel_hdlr, already trying to cancel");
      break;
    default:
      break;
  }
  zivo_sv_hs_reply(client, ZIVO_HS_MSGID_CANCEL_CMD, status);
}

static void zivo_sv_hs_command_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_HS_MSGID_COMMAND_CMD, length, ZIVO_HS_COMMAND_LEN))
    return;
  tBTA_HS_CMD_DATA data;
  // The request holds the handle in bytes 0 and 1, the command in byte 2 and the data from byte 4.
  // Copying gives the struct its proper alignment, and the text that is checked is the very copy
  // that is posted.
  memcpy(&data, p + 4, sizeof(data));
  tBTA_HS_CMD command = p[2];
  if (!bta_hs_cmd_text_ok(command, &data)) {
    APPL_TRACE_ERROR("zivo_sv_hs_command_hdlr: command %d text refused", command);
    zivo_sv_hs_reply(client, ZIVO_HS_MSGID_COMMAND_CMD, ZIVO_HS_BAD_PARAM);
    return;
  }
  zivo_sv_hs_reply_posted(client, ZIVO_HS_MSGID_COMMAND_CMD,
                          BTA_HsCommand(rd16(p), command, &data));
}

static void zivo_sv_hs_audio_open_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_HS_MSGID_AUDIO_OPEN_CMD, length,
                                ZIVO_HS_AUDIO_OPEN_LEN))
    return;
  // Byte 2 holds the audio route, after the handle. As in the register, it is asked for before the
  // post, and the outcome is reported after it.
  UINT8 old_route = zivo_sco_route_ask(p[2]);
  tBTA_STATUS posted = BTA_HsAudioOpen(rd16(p));
  zivo_sco_route_posted(old_route, posted == BTA_SUCCESS);
  zivo_sv_hs_reply_posted(client, ZIVO_HS_MSGID_AUDIO_OPEN_CMD, posted);
}

static void zivo_sv_hs_audio_close_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_HS_MSGID_AUDIO_CLOSE_CMD, length, ZIVO_HS_HNDL_LEN))
    return;
  zivo_sv_hs_reply_posted(client, ZIVO_HS_MSGID_AUDIO_CLOSE_CMD, BTA_HsAudioClose(rd16(p)));
}

void zivo_sv_hs_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_hs_client_hdlr: msg=%d from %d", message_id, client_num);
  // These requests are handled ahead of the ownership test: the enable comes from a client that
  // owns nothing yet, and the disable and the cancel make that test themselves.
  switch (message_id) {
    case ZIVO_HS_MSGID_ENABLE_CMD:
      zivo_sv_hs_enable_hdlr(client_num);
      return;
    case ZIVO_HS_MSGID_DISABLE_CMD:
      zivo_sv_hs_disable_hdlr(client_num);
      return;
    case ZIVO_HS_MSGID_CANCEL_CMD:
      /* The entry is checked before the ownership. */
      zivo_sv_hs_cancel_hdlr(client_num, p_buffer, length);
      return;
    case ZIVO_HS_MSGID_CIEV_CMD:
      APPL_TRACE_ERROR("zivo_sv_hs_client_hdlr: msg=%d unsupported", message_id);
      zivo_sv_hs_reply(client_num, message_id, ZIVO_MSG_ID_NOT_SUPPORTED);
      return;
    default:
      break;
  }
  // The test treats the codes from REGISTER to AUDIO_CLOSE as one unbroken range, so a new request
  // has to be numbered within it to get past this point.
  if (message_id < ZIVO_HS_MSGID_REGISTER_CMD || message_id > ZIVO_HS_MSGID_AUDIO_CLOSE_CMD) {
    APPL_TRACE_ERROR("zivo_sv_hs_client_hdlr: msg=%d unsupported", message_id);
    zivo_sv_hs_reply(client_num, message_id, ZIVO_MSG_ID_NOT_SUPPORTED);
    return;
  }
  // One test serves the requests below, so their handlers do not check the ownership again.
  if (!zivo_sv_hs_is_owner(client_num)) {
    zivo_sv_hs_reply(client_num, message_id, ZIVO_HS_NOT_OWNER);
    return;
  }
  switch (message_id) {
    case ZIVO_HS_MSGID_REGISTER_CMD:
      zivo_sv_hs_register_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_HS_MSGID_DEREGISTER_CMD:
      zivo_sv_hs_deregister_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_HS_MSGID_OPEN_CMD:
      zivo_sv_hs_open_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_HS_MSGID_CLOSE_CMD:
      zivo_sv_hs_close_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_HS_MSGID_COMMAND_CMD:
      zivo_sv_hs_command_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_HS_MSGID_AUDIO_OPEN_CMD:
      zivo_sv_hs_audio_open_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_HS_MSGID_AUDIO_CLOSE_CMD:
      zivo_sv_hs_audio_close_hdlr(client_num, p_buffer, length);
      break;
    default:
      break;
  }
}

void zivo_sv_hs_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_hs_client_disconnected: c=%d", client_num);
  // Goes on only if the departure of this client ends the session; that of some other client must
  // leave it untouched.
  if (!zivo_sv_owner_depart(&zivo_sv_hs_cb.owner, client_num, TRUE))
    return;
  // The entry, the timer and the channel go at once, without waiting for the service, as the
  // client is no longer there. The DISABLE event that ends the session clears them again without
  // harm.
  zivo_sv_hs_clear_session();
  zivo_sv_owner_post_end(&zivo_sv_hs_cb.owner, BTA_HsDisable, TRUE);
}

/* The close of the cancelled open; TRUE when nothing is left to post. The mark goes only once
 * the close is posted, and with the link or the session: a close kept while no buffer can be
 * had is made once one is free, and dropped once the link has gone (the entry may serve the next
 * open by then). */
static BOOLEAN zivo_sv_hs_post_cancel_close(void *) {
  if (!zivo_sv_hs_cb.cancel_close)
    return TRUE;
  // The handle is read at the time of the post, not when the close was first tried.
  if (BTA_HsClose(zivo_sv_hs_cb.dev_cb[0].handle) != BTA_SUCCESS)
    return FALSE;
  zivo_sv_hs_cb.cancel_close = FALSE;
  return TRUE;
}

/* The 500 ms after a cancelled open succeeded are over: close it. */
void zivo_sv_hs_cancel_timeout(void) {
  // The timeout can arrive when the link or the session has already ended; the mark is clear by
  // then and nothing is closed.
  if (zivo_sv_hs_cb.cancel_close)
    zivo_sv_post_or_keep(zivo_sv_hs_post_cancel_close, NULL);
}

/* ---- events ---- */
void zivo_sv_hs_cback(tBTA_HS_EVT event, tBTA_HS *p_data) {
  // Works on a full-size local copy, zeroed if the event brings no data, so the forwarded record
  // has the length that zivo_sv_bta_hs_evt_hdlr demands even for events without parameters.
  tBTA_HS data;
  if (p_data != NULL)
    data = *p_data;
  else
    memset(&data, 0, sizeof(data));
  APPL_TRACE_DEBUG("zivo_sv_hs_cback: e=%d(%s) -> %d b", event, zivo_sv_hs_evt_code(event),
                   (int)sizeof(data));
  zivo_sv_cback_forward(ZIVO_SV_MODULE_HS, event, &data, sizeof(data));
}

static void zivo_sv_hs_register_evt(const tBTA_HS *p) {
  tZIVO_SV_HS_DEV_CB *p_dev = &zivo_sv_hs_cb.dev_cb[0];
  UINT16 status = ZIVO_SUCCESS;
  UINT16 handle = p->hdr.handle;
  UINT8 channel = ZIVO_HS_NO_CHANNEL;
  // One registration is served, so its handle has to be 1. The second test refuses a register that
  // arrives while the entry still has a handle.
  if (handle != 1) {
    APPL_TRACE_ERROR("zivo_sv_hs_add_handle_to_dev_cb, invalid handle: %d", handle);
    status = ZIVO_HS_FAIL;
  } else if (p_dev->handle != ZIVO_HS_NO_HANDLE) {
    APPL_TRACE_ERROR("zivo_sv_hs_add_handle_to_dev_cb, duplicated handle: %d", handle);
    status = ZIVO_HS_FAIL;
  } else {
    zivo_sv_hs_clear_dev_cb(p_dev);
    p_dev->handle = handle;
    // The data channel is needed just for the HCI route; with another route the client is told
    // ZIVO_HS_NO_CHANNEL and the register can still succeed.
    if (zivo_sco_get_route() == ZIVO_SCO_ROUTE_HCI) {
      if (UIPC_Open(UIPC_CH_ID_SCO, NULL)) {
        zivo_sv_hs_cb.uipc_open = TRUE;
        channel = UIPC_CH_ID_SCO;
      } else {
        status = ZIVO_HS_FAIL;
      }
    }
  }
  UINT8 msg[ZIVO_HS_REG_MSG_LEN] = {0};
  // The status is in bytes 0 and 1, the handle in 2 and 3 and the channel in byte 4. A failed
  // register reports ZIVO_HS_NO_HANDLE.
  wr16(msg, status);
  wr16(msg + 2, status == ZIVO_SUCCESS ? handle : ZIVO_HS_NO_HANDLE);
  msg[4] = channel;
  zivo_sv_hs_event(ZIVO_HS_MSGID_REGISTER_EVT, msg, sizeof(msg));
}

static void zivo_sv_hs_open_evt(const tBTA_HS_OPEN *p_open) {
  BD_ADDR bd_addr;
  bdcpy(bd_addr, p_open->bd_addr);
  // For an open the client asked for, this finds the entry it claimed. For one that the gateway
  // started, it takes the free entry, so both run through the same code.
  tZIVO_SV_HS_DEV_CB *p_dev = zivo_sv_hs_add_dev_cb(bd_addr);
  if (p_dev == NULL || p_dev->handle != p_open->hdr.handle) {
    APPL_TRACE_ERROR("BTA_HS_OPEN_EVT error, dev_ccb not found");
    return;
  }
  BOOLEAN ok = p_open->status == BTA_HS_SUCCESS;
  if (p_dev->state_bitfield == ZIVO_SV_HS_CANCEL) {
    bdcpy(p_dev->bd_addr, bd_addr);
    if (ok) {
      APPL_TRACE_DEBUG("ZIVO_SV_HS_CANCEL cancel connection");
      p_dev->in_use = TRUE;
      // The close is left to the timer, and the client hears nothing yet. The state stays CANCEL
      // until the CLOSE event removes the device.
      zivo_sv_hs_cb.cancel_close = TRUE;
      GKI_start_timer(TIMER_2, GKI_MS_TO_TICKS(ZIVO_HS_CANCEL_CLOSE_MS), FALSE);
      return;
    }
    // Copied out because the entry is cleared before the event is sent.
    UINT16 handle = p_dev->handle;
    zivo_sv_hs_remove_dev_cb(p_dev);
    zivo_sv_hs_hdr_event(ZIVO_HS_MSGID_CLOSE_EVT, handle, ZIVO_HS_CLOSED);
    return;
  }
  // Read before the state is overwritten below: OPEN_PENDING means the client asked for this
  // connection, and other states mean that the gateway began it.
  BOOLEAN initiator = p_dev->state_bitfield == ZIVO_SV_HS_OPEN_PENDING;
  // Kept for the CONN event, which carries neither of the two itself.
  p_dev->status = p_open->status;
  p_dev->service = p_open->service;
  if (ok) {
    p_dev->in_use = TRUE;
    p_dev->state_bitfield = ZIVO_SV_HS_OPENED;
  } else {
    zivo_sv_hs_remove_dev_cb(p_dev);
  }
  // The handle is at 0, the address at 2 to 7, the status at 8, the service at 12 and the
  // initiator at 16; the bytes between stay 0. The values come from the event and not from the
  // entry, which a failed open has just cleared.
  UINT8 msg[ZIVO_HS_OPEN_MSG_LEN] = {0};
  wr16(msg, p_open->hdr.handle);
  memcpy(msg + 2, bd_addr, BD_ADDR_LEN);
  wr16(msg + 8, p_open->status);
  wr32(msg + 12, p_open->service);
  msg[16] = initiator;
  zivo_sv_hs_event(ZIVO_HS_MSGID_OPEN_EVT, msg, sizeof(msg));
}

/* Codec selection by the gateway: answered at once (or once a buffer is free), then told to the
 * client. */
static void zivo_sv_hs_bcs_evt(const tBTA_HS_VAL *p_val) {
  UINT16 num = p_val->num;
  if (num != BTA_HS_CODEC_CVSD && num != BTA_HS_CODEC_MSBC) {
    APPL_TRACE_WARNING("BTA_HS_BCS_EVT codec not supported, responding with mSBC");
    // Just the answer to the gateway changes; num is a local copy, and the event to the client
    // keeps the codec the gateway named.
    num = BTA_HS_CODEC_MSBC;
  }
  /* For the connection that chose: should it have ended, the answer reaches nobody. A later
   * choice of the same link replaces an answer still kept; another block's has its own. */
  UINT16 i = zivo_sv_hs_answer_idx(p_val->hdr.link);
  if (i == BTA_HS_NUM_SCB)
    return;
  // Link and codec must both be stored before the call, because the answer may be posted from
  // within it and reads them here.
  zivo_sv_hs_cb.codec_answer_link[i] = p_val->hdr.link;
  zivo_sv_hs_cb.codec_answer[i] = num;
  zivo_sv_post_or_keep(zivo_sv_hs_post_codec_answer, (void *)(uintptr_t)p_val->hdr.link);
}

static void zivo_sv_hs_val_evt(tZIVO_MSG_ID id, const tBTA_HS_VAL *p_val) {
  UINT8 msg[ZIVO_HS_VAL_MSG_LEN] = {0};
  wr16(msg, p_val->hdr.handle);
  // The text starts at byte 2 and the number at 258, which leaves 256 bytes between them. At most
  // BTA_HS_AT_MAX_LEN - 1 characters are copied, and the zeroed message supplies the terminator.
  memcpy(msg + 2, p_val->str, strnlen(p_val->str, BTA_HS_AT_MAX_LEN - 1));
  wr16(msg + 258, p_val->num);
  zivo_sv_hs_event(id, msg, sizeof(msg));
}

void zivo_sv_bta_hs_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  // The record is read as a whole tBTA_HS below, so a shorter one is refused before the cast.
  if (p_data == NULL || length < sizeof(tBTA_HS)) {
    APPL_TRACE_ERROR("zivo_sv_bta_hs_evt_hdlr: e=%d short record (%d)", event, length);
    return;
  }
  tBTA_HS *p = (tBTA_HS *)p_data;
  // Handled ahead of the session test, since this event is what confirms the session; behind the
  // test it would be dropped.
  if (event == BTA_HS_ENABLE_EVT) {
    zivo_sv_owner_confirm(&zivo_sv_hs_cb.owner, ZIVO_HS_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
    return;
  }
  /* Before the session's enable is confirmed, what comes is the last session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_hs_cb.owner)) {
    APPL_TRACE_DEBUG("zivo_sv_bta_hs_evt_hdlr: e=%d of no session", event);
    return;
  }
  if (event == BTA_HS_DISABLE_EVT) {
    /* The end of a session being released; the owner heard its disable's answer already. */
    if (zivo_sv_owner_releasing(&zivo_sv_hs_cb.owner)) {
      zivo_sv_owner_ended(&zivo_sv_hs_cb.owner);
      zivo_sv_hs_clear_session();
    }
    return;
  }
  // After a disable the owner's connection is gone while the service may still report on links.
  // These events are dropped; the register and deregister events lie below the range and pass.
  if (event >= BTA_HS_OPEN_EVT && event <= BTA_HS_BIND_EVT &&
      zivo_sv_owner_conn(&zivo_sv_hs_cb.owner) == ZIVO_CONN_ID_NONE) {
    APPL_TRACE_DEBUG("zivo_sv_bta_hs_evt_hdlr: e=%d without an owner", event);
    return;
  }
  tZIVO_SV_HS_DEV_CB *p_dev = &zivo_sv_hs_cb.dev_cb[0];
  switch (event) {
    case BTA_HS_REGISTER_EVT:
      zivo_sv_hs_register_evt(p);
      break;
    case BTA_HS_DEREGISTER_EVT:
      if (p_dev->handle == p->hdr.handle) {
        // The same four steps as at the end of a session, but the owner stays, so the client can
        // register again without a new enable.
        zivo_sv_hs_answers_end(0);
        zivo_sv_hs_clear_dev_cb(p_dev);
        zivo_sv_hs_stop_cancel_timer();
        zivo_sv_hs_close_uipc();
      } else {
        APPL_TRACE_ERROR("BTA_HS_DEREGISTER_EVT error, dev_cb NOT FOUND");
      }
      zivo_sv_hs_reply_owner(ZIVO_HS_MSGID_DEREGISTER_CMD, ZIVO_SUCCESS);
      break;
    case BTA_HS_OPEN_EVT:
      zivo_sv_hs_open_evt(&p->open);
      break;
    case BTA_HS_CLOSE_EVT:
    case BTA_HS_CONN_LOSS_EVT:
      // Done by link and before the handle is compared, so the answers go even if the entry does
      // not match.
      zivo_sv_hs_answers_end(p->hdr.link);
      if (p_dev->handle == p->hdr.handle) {
        // The handle survives, so the client can open the next connection under the same
        // registration.
        zivo_sv_hs_remove_dev_cb(p_dev);
        zivo_sv_hs_stop_cancel_timer();
      } else {
        APPL_TRACE_ERROR("BTA_HS_CLOSE_EVT error, dev_cb NOT FOUND");
      }
      zivo_sv_hs_hdr_event(ZIVO_HS_MSGID_CLOSE_EVT, p->hdr.handle,
                           event == BTA_HS_CLOSE_EVT ? ZIVO_HS_CLOSED : ZIVO_HS_CONN_LOST);
      break;
    case BTA_HS_CONN_EVT:
      // The address, status and service are those zivo_sv_hs_open_evt stored, so the OPEN event
      // must have come first; the event itself adds the peer's features.
      if (p_dev->handle == p->conn.hdr.handle) {
        UINT8 msg[ZIVO_HS_CONN_MSG_LEN] = {0};
        wr16(msg, p->conn.hdr.handle);
        memcpy(msg + 2, p_dev->bd_addr, BD_ADDR_LEN);
        wr16(msg + 8, p_dev->status);
        wr32(msg + 12, p_dev->service);
        wr16(msg + 16, p->conn.peer_features);
        zivo_sv_hs_event(ZIVO_HS_MSGID_CONN_EVT, msg, sizeof(msg));
      }
      break;
    case BTA_HS_AUDIO_OPEN_REQ_EVT: {
      UINT16 i = zivo_sv_hs_answer_idx(p->hdr.link);
      // A link without a block has no place to keep an answer, so none is sent.
      if (i == BTA_HS_NUM_SCB)
        break;
      // The request is accepted without asking the client, which learns of it from the AUDIO_OPEN
      // event. Stored before the call, because the answer is checked against it.
      zivo_sv_hs_cb.audio_answer_link[i] = p->hdr.link;
      zivo_sv_post_or_keep(zivo_sv_hs_post_audio_answer, (void *)(uintptr_t)p->hdr.link);
      break;
    }
    case BTA_HS_AUDIO_OPEN_EVT:
      zivo_sv_hs_hdr_event(ZIVO_HS_MSGID_AUDIO_OPEN_EVT, p->hdr.handle, ZIVO_SUCCESS);
      break;
    case BTA_HS_AUDIO_CLOSE_EVT:
      zivo_sv_hs_hdr_event(ZIVO_HS_MSGID_AUDIO_CLOSE_EVT, p->hdr.handle, ZIVO_SUCCESS);
      break;
    case BTA_HS_BCS_EVT:
      zivo_sv_hs_bcs_evt(&p->val);
      zivo_sv_hs_val_evt(ZIVO_HS_MSGID_BCS_EVT, &p->val);
      break;
    default:
      // From CIND to ERROR the client's message id is the event code plus a fixed offset, so both
      // numberings must keep the same order. BIND lies outside that run and is named by itself.
      if ((event >= BTA_HS_CIND_EVT && event <= BTA_HS_ERROR_EVT) || event == BTA_HS_BIND_EVT)
        zivo_sv_hs_val_evt((tZIVO_MSG_ID)(event + ZIVO_HS_VAL_EVT_OFFSET), &p->val);
      else
        APPL_TRACE_ERROR("zivo_sv_bta_hs_evt_hdlr: e=%d unsupported", event);
      break;
  }
}
