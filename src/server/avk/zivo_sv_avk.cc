/* The server's audio sink module: requests 700-743 of its one owning client, the audio sink
 * service's and the call-outs' events turned into events 744-759, and the device records of
 * up to three sources. */
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_int.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_timer.h"

tZIVO_SV_AVK_CB zivo_sv_avk_cb;

/* One timer per device record: it closes a cancelled open that succeeded. They live on the
 * stack task's quick timer list and are never cleared with the records (a restart takes an
 * entry off the list first); an expiry for a record that is no longer cancelling does
 * nothing. */
static TIMER_LIST_ENT zivo_sv_avk_cancel_timers[ZIVO_SV_AVK_NUM_DEV];
/* The starts of each record's timer (zivo_sv_timer_counted_start): a report still on its way when
 * the record's open ended and the next phone's cancelled open came up on it does not close that
 * one before its own delay. */
static UINT8 zivo_sv_avk_cancel_seq[ZIVO_SV_AVK_NUM_DEV];

static BOOLEAN zivo_sv_avk_post_cancel_close(void *p_ctx);
static BOOLEAN zivo_sv_avk_post_deregister(void *p_ctx);
static BOOLEAN zivo_sv_avk_post_close_sig(void *p_ctx);
static BOOLEAN zivo_sv_avk_post_rc_step(void *p_ctx);

/* Forgets the posts kept for connection `h`: its link, or its registration, has ended. */
static void zivo_sv_avk_drop_owed_close(UINT8 h) {
  if (h >= ZIVO_SV_AVK_NUM_DEV)
    return;
  zivo_sv_avk_cb.close_owed[h] = FALSE;
  zivo_sv_post_drop(zivo_sv_avk_post_close_sig, (void *)(uintptr_t)h);
}
static void zivo_sv_avk_drop_owed_dereg(UINT8 h) {
  if (h >= ZIVO_SV_AVK_NUM_DEV)
    return;
  zivo_sv_avk_cb.dereg_owed[h] = FALSE;
  zivo_sv_post_drop(zivo_sv_avk_post_deregister, (void *)(uintptr_t)h);
}

static BOOLEAN zivo_sv_avk_post_rc_disconnect(void *p_ctx);

/* Clears what a session kept; the owner record carries on. The remote-control steps and
 * disconnects kept for the session's links are dropped: the remote control's disable ends
 * them all, and a record or handle may serve the next session by their next try. */
static void zivo_sv_avk_cb_clear(void) {
  /* What was kept for the session's links and registrations ends with it. */
  for (UINT8 i = 0; i < ZIVO_SV_AVK_NUM_DEV; i++) {
    zivo_sv_avk_drop_owed_close(i);
    zivo_sv_avk_drop_owed_dereg(i);
    zivo_sv_post_drop(zivo_sv_avk_post_cancel_close, &zivo_sv_avk_cb.dev_cb[i]);
    zivo_sv_post_drop(zivo_sv_avk_post_rc_step, &zivo_sv_avk_cb.dev_cb[i]);
    zivo_sv_avk_cac_open_drop(&zivo_sv_avk_cb.dev_cb[i]);
  }
  for (UINT8 h = 0; h < BTA_RC_NUM_PEERS; h++)
    zivo_sv_post_drop(zivo_sv_avk_post_rc_disconnect, (void *)(uintptr_t)h);
  tZIVO_SV_OWNER owner = zivo_sv_avk_cb.owner;
  GKI_disable();
  memset(&zivo_sv_avk_cb, 0, sizeof(zivo_sv_avk_cb));
  GKI_enable();
  zivo_sv_avk_cb.owner = owner;
  zivo_sv_avk_cb.acp_rc_handle = ZIVO_SV_AVK_HANDLE_NONE;
  for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV; i++) {
    tZIVO_SV_AVK_DEV_CB *p_dev = &zivo_sv_avk_cb.dev_cb[i];
    p_dev->ccb_handle = ZIVO_SV_AVK_HANDLE_NONE;
    p_dev->rc_handle = ZIVO_SV_AVK_HANDLE_NONE;
    p_dev->cac_bi_handle = ZIVO_SV_AVK_HANDLE_NONE;
  }
}

/* A session ends below with two disables, the audio sink service's then the remote-control
 * service's: which of them are still to be posted. While one is, the module stays taken (the
 * owner hand-over tries it again), so that no enable reaches a service ahead of its disable. */
static BOOLEAN zivo_sv_avk_avk_off_owed;
static BOOLEAN zivo_sv_avk_rc_off_owed;

void zivo_sv_avk_init(void) {
  zivo_sv_owner_init(&zivo_sv_avk_cb.owner);
  zivo_sv_avk_cb_clear();
  zivo_sv_avk_avk_off_owed = FALSE;
  zivo_sv_avk_rc_off_owed = FALSE;
  zivo_sv_avk_rc_acceptors_drop();
}

/* Posts the session's disables still owed, in order: BTA_SUCCESS once both are posted. */
static tBTA_STATUS zivo_sv_avk_post_disable(void) {
  if (zivo_sv_avk_avk_off_owed && BTA_AvkDisable() == BTA_SUCCESS)
    zivo_sv_avk_avk_off_owed = FALSE;
  if (zivo_sv_avk_avk_off_owed)
    return BTA_NO_RESOURCES;
  if (zivo_sv_avk_rc_off_owed && BTA_RcDisable() == BTA_SUCCESS)
    zivo_sv_avk_rc_off_owed = FALSE;
  return zivo_sv_avk_rc_off_owed ? BTA_NO_RESOURCES : BTA_SUCCESS;
}

/* The session has ended here: the disables owed below are posted, or kept and tried again. */
static void zivo_sv_avk_end_below(BOOLEAN avk_owed, BOOLEAN rc_owed) {
  zivo_sv_avk_rc_acceptors_drop();
  zivo_sv_avk_avk_off_owed = avk_owed;
  zivo_sv_avk_rc_off_owed = rc_owed;
  zivo_sv_owner_post_end(&zivo_sv_avk_cb.owner, zivo_sv_avk_post_disable, FALSE);
}

static tZIVO_MSG_ID zivo_sv_avk_reply_id(tZIVO_MSG_ID msg_id) {
  return (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_REPLY);
}

/* Events go to the owner's connection; nothing is sent while there is no owner. */
void zivo_sv_avk_send_evt(tZIVO_MSG_ID msg_id, void *p_data, UINT16 length) {
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_avk_cb.owner);
  if (conn == ZIVO_CONN_ID_NONE)
    return;
  zivo_sv_send_control_data_to_conn(conn, (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_EVENT), p_data,
                                    length);
}

static void zivo_sv_avk_send_reply_to_owner(tZIVO_MSG_ID msg_id, tZIVO_STATUS status) {
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_avk_cb.owner);
  if (conn == ZIVO_CONN_ID_NONE)
    return;
  zivo_sv_send_control_status_to_conn(conn, zivo_sv_avk_reply_id(msg_id), status);
}

static BOOLEAN zivo_sv_avk_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_avk_cb.owner, client);
}

tZIVO_STATUS zivo_sv_avk_is_ready(tZIVO_CLIENT_NB client, tZIVO_SV_AVK_STATE on_bits,
                                  tZIVO_SV_AVK_STATE off_bits, tZIVO_SV_AVK_STATE state) {
  return zivo_sv_avk_is_ready_busy(client, ZIVO_SV_AVK_ST_BUSY, on_bits, off_bits, state);
}

tZIVO_STATUS zivo_sv_avk_is_ready_busy(tZIVO_CLIENT_NB client, tZIVO_SV_AVK_STATE busy_bit,
                                       tZIVO_SV_AVK_STATE on_bits, tZIVO_SV_AVK_STATE off_bits,
                                       tZIVO_SV_AVK_STATE state) {
  if (!zivo_sv_owner_taken(&zivo_sv_avk_cb.owner)) {
    APPL_TRACE_ERROR("zivo_sv_avk_is_ready error ZIVO_ERROR_SRV_AVK_NOT_ENABLED");
    return ZIVO_ERROR_SRV_AVK_NOT_ENABLED;
  }
  if (!zivo_sv_avk_is_owner(client))
    return ZIVO_NO_CLIENT;
  if (state & busy_bit)
    return ZIVO_ERROR_SRV_AVK_BUSY;
  if (off_bits != 0 && (state & off_bits) != 0) {
    APPL_TRACE_ERROR(
        "zivo_sv_avk_is_ready error off_state_bitfield check ZIVO_ERROR_SRV_AVK_CMD_NOT_ALLOWED");
    return ZIVO_ERROR_SRV_AVK_CMD_NOT_ALLOWED;
  }
  if (on_bits != 0 && (state & on_bits) == 0) {
    APPL_TRACE_ERROR(
        "zivo_sv_avk_is_ready error on_state_bitfield check ZIVO_ERROR_SRV_AVK_CMD_NOT_ALLOWED");
    return ZIVO_ERROR_SRV_AVK_CMD_NOT_ALLOWED;
  }
  return ZIVO_SUCCESS;
}

/* ---- device records ---- */

tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_find_dev_cb_by_bda(BD_ADDR bda) {
  for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV; i++) {
    tZIVO_SV_AVK_DEV_CB *p_dev = &zivo_sv_avk_cb.dev_cb[i];
    if (p_dev->in_use && bdcmp(p_dev->bd_addr, bda) == 0)
      return p_dev;
  }
  return NULL;
}

/* The first device whose stream channel is open. */
tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_find_dev_cb_if_str_open(void) {
  for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV; i++) {
    tZIVO_SV_AVK_DEV_CB *p_dev = &zivo_sv_avk_cb.dev_cb[i];
    if (p_dev->in_use && (p_dev->state_bitfield & ZIVO_SV_AVK_ST_STR_OPEN))
      return p_dev;
  }
  return NULL;
}

static tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_find_dev_cb_by_handle(UINT8 ccb_handle) {
  for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV; i++) {
    tZIVO_SV_AVK_DEV_CB *p_dev = &zivo_sv_avk_cb.dev_cb[i];
    if (p_dev->in_use && p_dev->ccb_handle == ccb_handle)
      return p_dev;
  }
  return NULL;
}

tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_find_dev_cb_by_rc_handle(UINT8 rc_handle) {
  for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV; i++) {
    tZIVO_SV_AVK_DEV_CB *p_dev = &zivo_sv_avk_cb.dev_cb[i];
    if (p_dev->in_use && p_dev->rc_handle == rc_handle)
      return p_dev;
  }
  return NULL;
}

/* The record that holds the address (in use or not), else the first record not in use. */
tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_add_dev_cb(BD_ADDR bda) {
  tZIVO_SV_AVK_DEV_CB *p_found = NULL;
  int index = 0;
  for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV && p_found == NULL; i++) {
    if (bdcmp(zivo_sv_avk_cb.dev_cb[i].bd_addr, bda) == 0) {
      p_found = &zivo_sv_avk_cb.dev_cb[i];
      index = i;
    }
  }
  for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV && p_found == NULL; i++) {
    if (!zivo_sv_avk_cb.dev_cb[i].in_use) {
      p_found = &zivo_sv_avk_cb.dev_cb[i];
      index = i;
    }
  }
  if (p_found == NULL) {
    APPL_TRACE_ERROR("zivo_sv_avk_add_dev_cb, error cannot add dev_cb");
    return NULL;
  }
  APPL_TRACE_DEBUG("zivo_sv_avk_add_dev_cb, index %d in use", index);
  p_found->in_use = TRUE;
  bdcpy(p_found->bd_addr, bda);
  return p_found;
}

static void zivo_sv_avk_remove_dev_cb(tZIVO_SV_AVK_DEV_CB *p_dev) {
  APPL_TRACE_DEBUG("zivo_sv_avk_remove_dev_cb, index %d free",
                   (int)(p_dev - zivo_sv_avk_cb.dev_cb));
  /* A close kept for the record's cancelled open, and a remote-control step kept for its
   * link, are not the next phone's. */
  zivo_sv_post_drop(zivo_sv_avk_post_cancel_close, p_dev);
  zivo_sv_post_drop(zivo_sv_avk_post_rc_step, p_dev);
  p_dev->rc_step_owed = ZIVO_SV_AVK_RC_STEP_NONE;
  zivo_sv_rc_rsp_forget(&p_dev->rsp_owed, p_dev->rc_handle, BTA_RcMetaRsp, ZIVO_SV_RC_ALL_LABELS);
  p_dev->ccb_handle = ZIVO_SV_AVK_HANDLE_NONE;
  p_dev->rc_handle = ZIVO_SV_AVK_HANDLE_NONE;
  p_dev->in_use = FALSE;
  p_dev->state_bitfield = 0;
  p_dev->is_streaming = 0;
  p_dev->initiator = FALSE;
  p_dev->rc_connect_retry_count = 0;
  p_dev->bWaitingRC = FALSE;
  memset(p_dev->notif_evt, 0, sizeof(p_dev->notif_evt));
  p_dev->caps_owed = FALSE;
  p_dev->notif_owed = 0;
  p_dev->echo_owed = 0;
  zivo_sv_avk_cac_open_drop(p_dev);
  memset(p_dev->codec_info, 0, sizeof(p_dev->codec_info));
  memset(p_dev->bd_addr, 0, BD_ADDR_LEN);
  memset(&p_dev->media_receiving, 0, sizeof(p_dev->media_receiving));
}

/* ---- what other modules ask ---- */

BOOLEAN zivo_sv_avk_is_registered(void) {
  return zivo_sv_avk_cb.registered;
}

BOOLEAN zivo_sv_avk_get_dev_handle(BD_ADDR bda, UINT8 *p_handle) {
  if (!zivo_sv_avk_cb.registered)
    return FALSE;
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(bda);
  if (p_dev == NULL)
    return FALSE;
  *p_handle = p_dev->ccb_handle;
  return TRUE;
}

void zivo_sv_avk_sig_close(BD_ADDR bda, UINT8 handle) {
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  bdcpy(avk.sig_close.bd_addr, bda);
  avk.sig_close.reason = BTA_AVK_CLOSE_NORMAL;
  avk.sig_close.ccb_handle = handle;
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_CLOSE_EVT, &avk, sizeof(avk));
}

/* ---- the service callback (stack task) ---- */

static void zivo_sv_avk_cback(tBTA_AVK_EVT event, tBTA_AVK *p_data) {
  tBTA_AVK empty;
  if (p_data == NULL) {
    memset(&empty, 0, sizeof(empty));
    p_data = &empty;
  }
  zivo_sv_cback_forward(ZIVO_SV_MODULE_AVK, event, p_data, sizeof(tBTA_AVK));
}

/* The cancelled open's delay ended (stack task): the server task closes it (a report that
 * finds no buffer runs the timer again). */
static void zivo_sv_avk_cancel_tout(TIMER_LIST_ENT *p_tle) {
  for (UINT8 i = 0; i < ZIVO_SV_AVK_NUM_DEV; i++)
    if (p_tle == &zivo_sv_avk_cancel_timers[i]) {
      UINT8 id[2] = {i, zivo_sv_timer_start_count(&zivo_sv_avk_cancel_seq[i])};
      zivo_sv_timer_report(p_tle, ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_CANCEL_TOUT_EVT, id, sizeof(id));
    }
}

/* ---- requests ---- */

static void zivo_sv_avk_enable_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_ENABLE_CMD, length,
                                sizeof(tZIVO_AVK_MSGID_ENABLE_CMD_REQ)))
    return;
  tZIVO_AVK_MSGID_ENABLE_CMD_REQ req;
  memcpy(&req, p_buffer, sizeof(req));
  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (!zivo_sv_dm_is_bluetooth_enable()) {
    APPL_TRACE_ERROR("Error - Bluetooth is not enabled");
    status = ZIVO_AVK_BT_NOT_ENABLED;
  } else if (zivo_sv_owner_taken(&zivo_sv_avk_cb.owner)) {
    APPL_TRACE_ERROR("Error - AVK already registered");
    status = ZIVO_AVK_ALREADY_ENABLED;
  } else if (zivo_sv_av_cb_is_ready()) {
    APPL_TRACE_ERROR("Error - AVK should be registered before AV");
    status = ZIVO_ERROR_SRV_AVK_AV_REGISTERED;
  }
  if (status != ZIVO_SUCCESS) {
    zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_ENABLE_CMD),
                                          status);
    return;
  }
  zivo_sv_avk_cb_clear();
  /* An acceptor kept for the last session (a late remote-control event of it reopened one
   * while no buffer was free) is not this session's: its enable opens its own. */
  zivo_sv_avk_rc_acceptors_drop();
  /* The reply follows when the service reports it is enabled. An enable no buffer carried
   * takes nothing; when only the audio sink's went, that session ends at once: its answer
   * reaches nobody and its disable follows it. */
  if (BTA_AvkEnable(req.sec_mask, req.feature, zivo_sv_avk_cback) != BTA_SUCCESS) {
    status = ZIVO_AVK_NO_RESOURCES;
  } else {
    zivo_sv_owner_take(&zivo_sv_avk_cb.owner, client, TRUE);
    if (BTA_RcEnable(req.sec_mask, req.rc_feature, zivo_sv_rc_cback) == BTA_SUCCESS)
      return;
    zivo_sv_owner_depart(&zivo_sv_avk_cb.owner, client, FALSE);
    zivo_sv_avk_end_below(TRUE, FALSE);
    status = ZIVO_AVK_NO_RESOURCES;
  }
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_ENABLE_CMD),
                                        status);
}

static void zivo_sv_avk_disable_hdlr(tZIVO_CLIENT_NB client) {
  tZIVO_STATUS status = zivo_sv_avk_is_ready(client, 0, 0, 0);
  /* A disable no buffer carried leaves the session as it was. */
  if (status == ZIVO_SUCCESS && BTA_AvkDisable() != BTA_SUCCESS)
    status = ZIVO_AVK_NO_RESOURCES;
  if (status == ZIVO_SUCCESS) {
    APPL_TRACE_DEBUG("disable RC cover art");
    zivo_sv_avk_cac_disable();
    zivo_sv_avk_cb.dev_cb[0].cac_bi_handle = ZIVO_SV_AVK_HANDLE_NONE;
    zivo_sv_avk_cb.dev_cb[1].cac_bi_handle = ZIVO_SV_AVK_HANDLE_NONE;
    for (UINT8 i = 0; i < BTA_RC_NUM_PEERS; i++)
      BTA_RcCloseAcceptor(i);
    zivo_sv_avk_stop_relay();
    zivo_sv_avk_clear_streaming();
    zivo_sv_avk_cb_clear();
    zivo_sv_owner_ended(&zivo_sv_avk_cb.owner);
    /* The remote control's disable: kept, and the module taken, until it is posted. */
    zivo_sv_avk_end_below(FALSE, TRUE);
  }
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_DISABLE_CMD),
                                        status);
}

static void zivo_sv_avk_register_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_REGISTER_CMD, length,
                                sizeof(tZIVO_AVK_REGISTER)))
    return;
  tZIVO_AVK_REGISTER req;
  memcpy(&req, p_buffer, sizeof(req));
  req.service_name[ZIVO_AVK_SERVICE_NAME_LEN - 1] = 0;
  tZIVO_STATUS status = zivo_sv_avk_is_ready(client, 0, 0, 0);
  if (status == ZIVO_SUCCESS && zivo_sv_av_cb_is_ready()) {
    APPL_TRACE_ERROR("Error - AVK should be registered before AV");
    status = ZIVO_ERROR_SRV_AVK_AV_REGISTERED;
  }
  if (status == ZIVO_SUCCESS) {
    /* A refused registration keeps the formats the registered service receives in. */
    if (!req.audio.pcm_supported && !req.audio.sbc_supported) {
      status = ZIVO_BAD_PARAM;
    } else if (BTA_AvkRegister(req.service_name, 1) != BTA_SUCCESS) {
      status = ZIVO_AVK_NO_RESOURCES; /* not registered */
    } else {
      zivo_sv_avk_cb.sup_rx_audio_format = req.audio;
      zivo_sv_avk_cb.registered = TRUE;
      zivo_sv_avk_cb.reg_notifications = req.reg_notifications;
    }
  }
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_REGISTER_CMD),
                                        status);
}

static void zivo_sv_avk_deregister_hdlr(tZIVO_CLIENT_NB client) {
  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (zivo_sv_owner_taken(&zivo_sv_avk_cb.owner) && !zivo_sv_avk_is_owner(client))
    status = ZIVO_NO_CLIENT;
  else if (!zivo_sv_avk_cb.registered)
    status = ZIVO_ERROR_SRV_AVK_NOT_ENABLED;
  if (status == ZIVO_SUCCESS) {
    /* The first deregistration no buffer carried refuses the request and leaves every
     * registration as it was; those after it are kept and posted once a buffer is free. */
    BOOLEAN first = TRUE;
    for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV && status == ZIVO_SUCCESS; i++) {
      UINT8 h = zivo_sv_avk_cb.dev_cb[i].ccb_handle;
      if (!zivo_sv_avk_cb.dev_cb[i].is_register)
        continue;
      if (first) {
        if (BTA_AvkDeregister(h) != BTA_SUCCESS)
          status = ZIVO_AVK_NO_RESOURCES;
        first = FALSE;
      } else if (h < ZIVO_SV_AVK_NUM_DEV) {
        zivo_sv_avk_cb.dereg_owed[h] = TRUE;
        zivo_sv_post_or_keep(zivo_sv_avk_post_deregister, (void *)(uintptr_t)h);
      }
    }
    if (status == ZIVO_SUCCESS)
      zivo_sv_avk_cb.registered = FALSE;
  }
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_DEREGISTER_CMD),
                                        status);
}

static void zivo_sv_avk_open_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_OPEN_CMD, length, sizeof(tZIVO_AVK_OPEN)))
    return;
  tZIVO_AVK_OPEN req;
  memcpy(&req, p_buffer, sizeof(req));
  /* Only the owner may take a record; a refused open leaves the records as they were. */
  tZIVO_STATUS status = zivo_sv_avk_is_ready(client, 0, 0, 0);
  tZIVO_SV_AVK_DEV_CB *p_dev = NULL;
  tZIVO_SV_AVK_DEV_CB before[ZIVO_SV_AVK_NUM_DEV];
  memcpy(before, zivo_sv_avk_cb.dev_cb, sizeof(before));
  if (status == ZIVO_SUCCESS) {
    p_dev = zivo_sv_avk_add_dev_cb(req.bd_addr);
    if (p_dev == NULL) {
      APPL_TRACE_ERROR("zivo_sv_avk_open_hdlr error, not dev_cb");
      status = ZIVO_AVK_NO_RESOURCES;
    }
  }
  if (p_dev != NULL)
    status = zivo_sv_avk_is_ready(client, 0, ZIVO_SV_AVK_ST_SIG_OPEN, p_dev->state_bitfield);
  if (status == ZIVO_SUCCESS && BTA_AvkOpenSig(req.bd_addr, req.sec_mask) != BTA_SUCCESS)
    status = ZIVO_AVK_NO_RESOURCES; /* the record stays as it was */
  if (status == ZIVO_SUCCESS) {
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY | ZIVO_SV_AVK_ST_OPENING;
    p_dev->initiator = TRUE;
  } else {
    memcpy(zivo_sv_avk_cb.dev_cb, before, sizeof(before));
  }
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_OPEN_CMD),
                                        status);
}

/* Requests that name a device by address: the record, or the reply 200. */
static tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_req_dev(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id,
                                                BD_ADDR bda) {
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(bda);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("cannot find connected bd_addr %02X:%02X:%02X:%02X:%02X:%02X", bda[0], bda[1],
                     bda[2], bda[3], bda[4], bda[5]);
    zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(msg_id), ZIVO_BAD_PARAM);
  }
  return p_dev;
}

/* Requests that name a device by connection handle. */
static tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_req_dev_by_handle(tZIVO_CLIENT_NB client,
                                                          tZIVO_MSG_ID msg_id, UINT8 handle) {
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_handle(handle);
  if (p_dev == NULL)
    zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(msg_id), ZIVO_BAD_PARAM);
  return p_dev;
}

static void zivo_sv_avk_close_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_CLOSE_CMD, length, sizeof(tZIVO_AVK_CLOSE)))
    return;
  tZIVO_AVK_CLOSE req;
  memcpy(&req, p_buffer, sizeof(req));
  tZIVO_SV_AVK_DEV_CB *p_dev =
      zivo_sv_avk_req_dev_by_handle(client, ZIVO_AVK_MSGID_CLOSE_CMD, req.ccb_handle);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_avk_close_hdlr error no dev_cb");
    return;
  }
  tZIVO_STATUS status =
      zivo_sv_avk_is_ready(client, ZIVO_SV_AVK_ST_SIG_OPEN, 0, p_dev->state_bitfield);
  if (status == ZIVO_SUCCESS && BTA_AvkCloseSig(p_dev->ccb_handle) != BTA_SUCCESS)
    status = ZIVO_AVK_NO_RESOURCES;
  if (status == ZIVO_SUCCESS) {
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY;
    if (req.rc_handle != ZIVO_SV_AVK_HANDLE_NONE)
      BTA_RcDisconnect(req.rc_handle);
  } else {
    APPL_TRACE_ERROR("AVK not open");
  }
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_CLOSE_CMD),
                                        status);
}

static void zivo_sv_avk_start_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_START_CMD, length, BD_ADDR_LEN))
    return;
  BD_ADDR bda;
  memcpy(bda, p_buffer, BD_ADDR_LEN);
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_req_dev(client, ZIVO_AVK_MSGID_START_CMD, bda);
  if (p_dev == NULL)
    return;
  tZIVO_STATUS status = zivo_sv_avk_is_ready(client, ZIVO_SV_AVK_ST_SIG_OPEN,
                                             ZIVO_SV_AVK_ST_STARTED, p_dev->state_bitfield);
  if (status == ZIVO_SUCCESS && BTA_AvkStart(p_dev->ccb_handle) != BTA_SUCCESS)
    status = ZIVO_AVK_NO_RESOURCES;
  if (status == ZIVO_SUCCESS)
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY;
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_START_CMD),
                                        status);
}

static void zivo_sv_avk_stop_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_STOP_CMD, length, sizeof(tZIVO_AVK_STOP)))
    return;
  tZIVO_AVK_STOP req;
  memcpy(&req, p_buffer, sizeof(req));
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_req_dev(client, ZIVO_AVK_MSGID_STOP_CMD, req.bd_addr);
  if (p_dev == NULL)
    return;
  tZIVO_STATUS status =
      zivo_sv_avk_is_ready(client, ZIVO_SV_AVK_ST_STARTED, 0, p_dev->state_bitfield);
  if (status == ZIVO_SUCCESS && BTA_AvkStop(p_dev->ccb_handle, req.pause != 0) != BTA_SUCCESS)
    status = ZIVO_AVK_NO_RESOURCES;
  if (status == ZIVO_SUCCESS)
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY;
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_STOP_CMD),
                                        status);
}

static void zivo_sv_avk_select_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_SELECT_STREM_DEV_CMD, length, BD_ADDR_LEN))
    return;
  BD_ADDR bda;
  memcpy(bda, p_buffer, BD_ADDR_LEN);
  tZIVO_SV_AVK_DEV_CB *p_dev =
      zivo_sv_avk_req_dev(client, ZIVO_AVK_MSGID_SELECT_STREM_DEV_CMD, bda);
  if (p_dev == NULL)
    return;
  tZIVO_STATUS status =
      zivo_sv_avk_is_ready(client, ZIVO_SV_AVK_ST_STARTED, 0, p_dev->state_bitfield);
  zivo_sv_send_control_status_to_client(
      client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_SELECT_STREM_DEV_CMD), status);
  if (status == ZIVO_SUCCESS) {
    zivo_sv_avk_clear_streaming();
    zivo_sv_avk_new_device_streaming(bda, ZIVO_SUCCESS);
  }
}

static void zivo_sv_avk_cancel_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_CANCEL_CMD, length, BD_ADDR_LEN))
    return;
  BD_ADDR bda;
  memcpy(bda, p_buffer, BD_ADDR_LEN);
  tZIVO_MSG_ID reply = zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_CANCEL_CMD);
  /* Only the owner may cancel. */
  tZIVO_STATUS status = zivo_sv_avk_is_ready(client, 0, 0, 0);
  if (status != ZIVO_SUCCESS) {
    zivo_sv_send_control_status_to_client(client, reply, status);
    return;
  }
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(bda);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_avk_cancel_hdlr error bad handle, no device ccb");
    zivo_sv_send_control_status_to_client(client, reply, ZIVO_BAD_PARAM);
    return;
  }
  if (p_dev->state_bitfield & ZIVO_SV_AVK_ST_CANCEL) {
    APPL_TRACE_DEBUG("zivo_sv_avk_cancel_hdlr, already trying to cancel");
    status = ZIVO_SUCCESS;
  } else if ((status = zivo_sv_avk_is_ready(client, ZIVO_SV_AVK_ST_SIG_OPEN, 0,
                                            p_dev->state_bitfield)) == ZIVO_SUCCESS) {
    APPL_TRACE_DEBUG("AV already open, close it");
    if (BTA_AvkCloseSig(p_dev->ccb_handle) == BTA_SUCCESS)
      p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY;
    else
      status = ZIVO_AVK_NO_RESOURCES;
  } else if (p_dev->state_bitfield & ZIVO_SV_AVK_ST_OPENING) {
    APPL_TRACE_DEBUG("AV is set not open yet, Cancel it");
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY | ZIVO_SV_AVK_ST_CANCEL;
    status = ZIVO_SUCCESS;
  }
  zivo_sv_send_control_status_to_client(client, reply, status);
}

static void zivo_sv_avk_close_str_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_CLOSE_STR_CMD, length, 1))
    return;
  tZIVO_SV_AVK_DEV_CB *p_dev =
      zivo_sv_avk_req_dev_by_handle(client, ZIVO_AVK_MSGID_CLOSE_STR_CMD, p_buffer[0]);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_avk_close_str_hdlr error no dev_cb: %d", p_buffer[0]);
    return;
  }
  tZIVO_STATUS status =
      zivo_sv_avk_is_ready(client, ZIVO_SV_AVK_ST_SIG_OPEN, 0, p_dev->state_bitfield);
  if (status == ZIVO_SUCCESS && BTA_AvkCloseSig(p_dev->ccb_handle) != BTA_SUCCESS)
    status = ZIVO_AVK_NO_RESOURCES;
  if (status == ZIVO_SUCCESS)
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY;
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_CLOSE_STR_CMD),
                                        status);
}

static void zivo_sv_avk_delay_report_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_DELAY_REPORT_CMD, length,
                                sizeof(tZIVO_AVK_DELAY_REPORT)))
    return;
  tZIVO_AVK_DELAY_REPORT req;
  memcpy(&req, p_buffer, sizeof(req));
  tZIVO_MSG_ID reply = zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_DELAY_REPORT_CMD);
  tZIVO_STATUS status = zivo_sv_avk_is_ready(client, 0, 0, 0);
  if (status != ZIVO_SUCCESS) {
    zivo_sv_send_control_status_to_client(client, reply, status);
    return;
  }
  tZIVO_SV_AVK_DEV_CB *p_dev =
      zivo_sv_avk_req_dev(client, ZIVO_AVK_MSGID_DELAY_REPORT_CMD, req.bd_addr);
  if (p_dev == NULL)
    return;
  if (!(p_dev->cur_psc_mask & AVDT_PSC_DELAY_RPT))
    status = ZIVO_ERROR_SRV_AVK_CMD_NOT_ALLOWED;
  else if (BTA_AvkDelayReport(p_dev->ccb_handle, req.delay) != BTA_SUCCESS)
    status = ZIVO_AVK_NO_RESOURCES; /* not sent: the client may report again */
  else
    status = ZIVO_SUCCESS;
  zivo_sv_send_control_status_to_client(client, reply, status);
}

static void zivo_sv_avk_abort_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_ABORT_REQ_CMD, length, BD_ADDR_LEN))
    return;
  BD_ADDR bda;
  memcpy(bda, p_buffer, BD_ADDR_LEN);
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_req_dev(client, ZIVO_AVK_MSGID_ABORT_REQ_CMD, bda);
  if (p_dev == NULL)
    return;
  tZIVO_STATUS status =
      zivo_sv_avk_is_ready(client, ZIVO_SV_AVK_ST_SIG_OPEN, 0, p_dev->state_bitfield);
  if (status == ZIVO_SUCCESS && BTA_AvkAbortReq(p_dev->ccb_handle) != BTA_SUCCESS)
    status = ZIVO_AVK_NO_RESOURCES; /* not sent: the client may abort again */
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_ABORT_REQ_CMD),
                                        status);
}

static void zivo_sv_avk_relay_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_RELAY_AUDIO_CMD, length, 1))
    return;
  tZIVO_STATUS status = zivo_sv_avk_is_ready(client, 0, 0, 0);
  if (status == ZIVO_SUCCESS) {
    BOOLEAN relay = p_buffer[0] != 0;
    __atomic_store_n(&zivo_sv_avk_cb.audio_relay, relay, __ATOMIC_RELEASE);
    BTA_AvkRelayAudio(relay);
    UINT8 zero[2] = {0, 0};
    zivo_sv_cback_forward(ZIVO_SV_MODULE_AV, ZIVO_SV_AV_RELAY_CODEC_EVT, zero, sizeof(zero));
  }
  zivo_sv_send_control_status_to_client(
      client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_RELAY_AUDIO_CMD), status);
}

static void zivo_sv_avk_open_rc_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_OPEN_RC_CMD, length, BD_ADDR_LEN))
    return;
  BD_ADDR bda;
  memcpy(bda, p_buffer, BD_ADDR_LEN);
  /* A refused open (no buffer carried the connect) leaves the records as they were. */
  tZIVO_STATUS status = zivo_sv_avk_is_ready(client, 0, 0, 0);
  tZIVO_SV_AVK_DEV_CB *p_dev = NULL;
  tZIVO_SV_AVK_DEV_CB before[ZIVO_SV_AVK_NUM_DEV];
  memcpy(before, zivo_sv_avk_cb.dev_cb, sizeof(before));
  if (status == ZIVO_SUCCESS) {
    p_dev = zivo_sv_avk_add_dev_cb(bda);
    if (p_dev == NULL) {
      APPL_TRACE_ERROR("zivo_sv_avk_open_rc_hdlr error, not dev_cb");
      status = ZIVO_AVK_NO_RESOURCES;
    }
  }
  if (p_dev != NULL)
    status = zivo_sv_avk_is_ready(client, 0, ZIVO_SV_AVK_ST_RC_OPEN, p_dev->state_bitfield);
  if (status == ZIVO_SUCCESS && BTA_RcConnect(bda, ZIVO_SV_AVK_RC_ROLES) != BTA_SUCCESS)
    status = ZIVO_AVK_NO_RESOURCES;
  if (status == ZIVO_SUCCESS)
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY;
  else
    memcpy(zivo_sv_avk_cb.dev_cb, before, sizeof(before));
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_OPEN_RC_CMD),
                                        status);
}

static void zivo_sv_avk_close_rc_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buffer, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_AVK_MSGID_CLOSE_RC_CMD, length,
                                sizeof(tZIVO_AVK_CLOSE)))
    return;
  tZIVO_AVK_CLOSE req;
  memcpy(&req, p_buffer, sizeof(req));
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(req.rc_handle);
  tZIVO_STATUS status;
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_avk_close_rc_hdlr error no dev_cb");
    status = ZIVO_BAD_PARAM;
  } else {
    status = zivo_sv_avk_is_ready(client, ZIVO_SV_AVK_ST_RC_OPEN, 0, p_dev->state_bitfield);
    /* A disconnect no buffer carried leaves the record as it was. */
    if (status == ZIVO_SUCCESS && BTA_RcDisconnect(req.rc_handle) != BTA_SUCCESS)
      status = ZIVO_AVK_NO_RESOURCES;
    if (status == ZIVO_SUCCESS)
      p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY;
  }
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_reply_id(ZIVO_AVK_MSGID_CLOSE_RC_CMD),
                                        status);
}

void zivo_sv_avk_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_avk_hdlr: msg=%d", message_id);
  switch (message_id) {
    case ZIVO_AVK_MSGID_ENABLE_CMD:
      zivo_sv_avk_enable_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_DISABLE_CMD:
      zivo_sv_avk_disable_hdlr(client_num);
      break;
    case ZIVO_AVK_MSGID_REGISTER_CMD:
      zivo_sv_avk_register_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_DEREGISTER_CMD:
      zivo_sv_avk_deregister_hdlr(client_num);
      break;
    case ZIVO_AVK_MSGID_OPEN_CMD:
      zivo_sv_avk_open_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_CLOSE_CMD:
      zivo_sv_avk_close_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_START_CMD:
      zivo_sv_avk_start_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_STOP_CMD:
      zivo_sv_avk_stop_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_SELECT_STREM_DEV_CMD:
      zivo_sv_avk_select_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_CANCEL_CMD:
      zivo_sv_avk_cancel_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_OPEN_RC_CMD:
      zivo_sv_avk_open_rc_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_CLOSE_RC_CMD:
      zivo_sv_avk_close_rc_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_CLOSE_STR_CMD:
      zivo_sv_avk_close_str_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_DELAY_REPORT_CMD:
      zivo_sv_avk_delay_report_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_ABORT_REQ_CMD:
      zivo_sv_avk_abort_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_AVK_MSGID_RELAY_AUDIO_CMD:
      zivo_sv_avk_relay_hdlr(client_num, p_buffer, length);
      break;
    default:
      if (zivo_sv_avk_is_cac_req(message_id)) {
        zivo_sv_avk_cac_req_hdlr(client_num, message_id, p_buffer, length);
        break;
      }
      if (zivo_sv_avk_is_rc_req(message_id)) {
        zivo_sv_avk_rc_req_hdlr(client_num, message_id, p_buffer, length);
        break;
      }
      /* The search and absolute-volume requests, and those not served here, are answered so
       * that the client does not wait. */
      APPL_TRACE_ERROR("zivo_sv_avk_hdlr: error msg=%d unsupported", message_id);
      zivo_sv_send_control_status_to_client(client_num, zivo_sv_avk_reply_id(message_id),
                                            ZIVO_MSG_ID_NOT_SUPPORTED);
      break;
  }
}

void zivo_sv_avk_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_avk_client_disconnected: c=%d", client_num);
  if (!zivo_sv_owner_depart(&zivo_sv_avk_cb.owner, client_num, FALSE))
    return;
  zivo_sv_avk_stop_relay();
  zivo_sv_avk_clear_streaming();
  zivo_sv_avk_cb_clear();
  zivo_sv_avk_end_below(TRUE, TRUE);
}

/* ---- the audio sink service's events (server task) ---- */

static void zivo_sv_avk_sig_open_evt(tBTA_AVK_SIG_OPEN *p_open) {
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_add_dev_cb(p_open->bd_addr);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("BTA_AVK_SIG_OPEN_EVT error, dev_ccb not found");
    return;
  }
  tZIVO_SV_AVK_STATE before = p_dev->state_bitfield;
  p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE) ~(ZIVO_SV_AVK_ST_BUSY | ZIVO_SV_AVK_ST_OPENING);
  p_dev->ccb_handle = p_open->ccb_handle;
  if (before & ZIVO_SV_AVK_ST_CANCEL) {
    if (p_open->status != BTA_AVK_SUCCESS) {
      APPL_TRACE_DEBUG("zivo_sv_bta_avk_evt_hdlr Cancel connection, connection had failed");
      tZIVO_AVK_CLOSE_MSG msg;
      memset(&msg, 0, sizeof(msg));
      bdcpy(msg.bd_addr, p_open->bd_addr);
      msg.ccb_handle = p_open->ccb_handle;
      zivo_sv_avk_remove_dev_cb(p_dev);
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CLOSE_EVT, &msg, sizeof(msg));
    } else {
      /* The open is closed a little later, from the timer, so that the peer has finished
       * setting it up. */
      APPL_TRACE_DEBUG("zivo_sv_bta_avk_evt_hdlr Cancel connection");
      p_dev->state_bitfield |= ZIVO_SV_AVK_ST_SIG_OPEN;
      size_t index = (size_t)(p_dev - zivo_sv_avk_cb.dev_cb);
      TIMER_LIST_ENT *p_tle = &zivo_sv_avk_cancel_timers[index];
      p_tle->param = (uintptr_t)zivo_sv_avk_cancel_tout;
      zivo_sv_timer_counted_start(p_tle, &zivo_sv_avk_cancel_seq[index],
                                  ZIVO_SV_AVK_CANCEL_CLOSE_MS);
    }
    return;
  }
  tZIVO_AVK_OPEN_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.initiator = (before & ZIVO_SV_AVK_ST_OPENING) != 0;
  bdcpy(msg.bd_addr, p_open->bd_addr);
  msg.ccb_handle = p_open->ccb_handle;
  if (p_open->status != BTA_AVK_SUCCESS) {
    msg.status = (UINT16)(ZIVO_ERROR_SRV_AVK_BTA_BASE + p_open->status);
    zivo_sv_avk_remove_dev_cb(p_dev);
  } else {
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_SIG_OPEN | ZIVO_SV_AVK_ST_SIG_OPENED;
    if (p_dev->rc_handle == ZIVO_SV_AVK_HANDLE_NONE) {
      if (p_dev->initiator) {
        APPL_TRACE_DEBUG("Connect RC");
        p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY;
        zivo_sv_avk_rc_step(p_dev, ZIVO_SV_AVK_RC_STEP_CONNECT);
      } else {
        APPL_TRACE_DEBUG("Connect RC on timer");
        p_dev->bWaitingRC = TRUE;
        zivo_sv_avk_rc_step(p_dev, ZIVO_SV_AVK_RC_STEP_TIMER);
      }
    }
    APPL_TRACE_DEBUG("ZIVO_AVK_OPEN_EVT AVK connected to %02X:%02X:%02X:%02X:%02X:%02X",
                     msg.bd_addr[0], msg.bd_addr[1], msg.bd_addr[2], msg.bd_addr[3], msg.bd_addr[4],
                     msg.bd_addr[5]);
  }
  zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_OPEN_EVT, &msg, sizeof(msg));
}

/* The remote control's disconnect once the phone's signalling closed; TRUE when nothing is left
 * to post. Kept while it finds no buffer: the device's record is gone, nobody asks again, and
 * the remote control would stay connected for good. A handle some device record holds by the
 * time it is tried again is that device's (the link ended and its handle went to a new one):
 * left alone. */
static BOOLEAN zivo_sv_avk_post_rc_disconnect(void *p_ctx) {
  UINT8 rc_handle = (UINT8)(uintptr_t)p_ctx;
  if (zivo_sv_avk_find_dev_cb_by_rc_handle(rc_handle) != NULL)
    return TRUE;
  return BTA_RcDisconnect(rc_handle) == BTA_SUCCESS;
}

void zivo_sv_avk_rc_stray_ended(UINT8 rc_handle) {
  zivo_sv_post_drop(zivo_sv_avk_post_rc_disconnect, (void *)(uintptr_t)rc_handle);
}

static void zivo_sv_avk_sig_close_evt(tBTA_AVK_SIG_CLOSE *p_close) {
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(p_close->bd_addr);
  if (p_dev == NULL)
    return;
  UINT8 rc_handle = p_dev->rc_handle;
  tZIVO_AVK_CLOSE_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.status = p_close->reason;
  bdcpy(msg.bd_addr, p_close->bd_addr);
  msg.ccb_handle = p_close->ccb_handle;
  zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CLOSE_EVT, &msg, sizeof(msg));
  zivo_sv_avk_stop_relay();
  zivo_sv_switch_to_available_stream(p_close->bd_addr);
  zivo_sv_avk_remove_dev_cb(p_dev);
  if (rc_handle != ZIVO_SV_AVK_HANDLE_NONE)
    zivo_sv_post_or_keep(zivo_sv_avk_post_rc_disconnect, (void *)(uintptr_t)rc_handle);
}

/* A remote-control step kept while it finds no buffer; TRUE when nothing is left to post.
 * Dropped when the record's signalling went or its remote control is up by then. */
static BOOLEAN zivo_sv_avk_post_rc_step(void *p_ctx) {
  tZIVO_SV_AVK_DEV_CB *p_dev = (tZIVO_SV_AVK_DEV_CB *)p_ctx;
  UINT8 step = p_dev->rc_step_owed;
  if (step == ZIVO_SV_AVK_RC_STEP_NONE)
    return TRUE;
  if (!p_dev->in_use || p_dev->rc_handle != ZIVO_SV_AVK_HANDLE_NONE ||
      !(p_dev->state_bitfield & ZIVO_SV_AVK_ST_SIG_OPEN) ||
      (p_dev->state_bitfield & ZIVO_SV_AVK_ST_RC_OPEN)) {
    p_dev->rc_step_owed = ZIVO_SV_AVK_RC_STEP_NONE;
    return TRUE;
  }
  tBTA_STATUS posted = step == ZIVO_SV_AVK_RC_STEP_CONNECT
                           ? BTA_RcConnect(p_dev->bd_addr, ZIVO_SV_AVK_RC_ROLES)
                           : BTA_AvkAppTimer(p_dev->ccb_handle, ZIVO_SV_AVK_RC_DELAY_MS);
  if (posted != BTA_SUCCESS)
    return FALSE;
  p_dev->rc_step_owed = ZIVO_SV_AVK_RC_STEP_NONE;
  return TRUE;
}

void zivo_sv_avk_rc_step(tZIVO_SV_AVK_DEV_CB *p_dev, UINT8 step) {
  p_dev->rc_step_owed = step;
  zivo_sv_post_or_keep(zivo_sv_avk_post_rc_step, p_dev);
}

/* A deregistration of an owner's deregister kept while it finds no buffer (else the service
 * stays registered for good); TRUE when nothing is left to post. */
static BOOLEAN zivo_sv_avk_post_deregister(void *p_ctx) {
  UINT8 h = (UINT8)(uintptr_t)p_ctx;
  if (!zivo_sv_avk_cb.dereg_owed[h])
    return TRUE;
  if (BTA_AvkDeregister(h) != BTA_SUCCESS)
    return FALSE;
  zivo_sv_avk_cb.dereg_owed[h] = FALSE;
  return TRUE;
}

/* The close of a link whose stream failed to open, kept while it finds no buffer (else the
 * phone's signalling stays up for good); TRUE when nothing is left to post. */
static BOOLEAN zivo_sv_avk_post_close_sig(void *p_ctx) {
  UINT8 h = (UINT8)(uintptr_t)p_ctx;
  if (!zivo_sv_avk_cb.close_owed[h])
    return TRUE;
  if (BTA_AvkCloseSig(h) != BTA_SUCCESS)
    return FALSE;
  zivo_sv_avk_cb.close_owed[h] = FALSE;
  return TRUE;
}

/* The close of a cancelled open that came up, once its delay ended; TRUE when nothing is left
 * to post. Kept while it finds no buffer (else the phone's link stays up for good); dropped once
 * the record no longer holds a cancelled open that is up (the link went, the record is free or
 * serves another phone's open). */
static BOOLEAN zivo_sv_avk_post_cancel_close(void *p_ctx) {
  tZIVO_SV_AVK_DEV_CB *p_dev = (tZIVO_SV_AVK_DEV_CB *)p_ctx;
  const tZIVO_SV_AVK_STATE up = ZIVO_SV_AVK_ST_CANCEL | ZIVO_SV_AVK_ST_SIG_OPEN;
  if (!p_dev->in_use || (p_dev->state_bitfield & up) != up)
    return TRUE;
  return BTA_AvkCloseSig(p_dev->ccb_handle) == BTA_SUCCESS;
}

void zivo_sv_bta_avk_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  if (event == ZIVO_SV_AVK_CAC_RESULT_EVT || event >= ZIVO_SV_AVK_CAC_EVT_BASE) {
    zivo_sv_avk_cac_evt_hdlr(event, p_data, length);
    return;
  }
  if (event >= ZIVO_SV_AVK_RC_EVT_BASE && event < ZIVO_SV_AVK_STREAM_CLAIM_EVT) {
    /* What the remote-control service reports outside the session (after its disable, or
     * before the enable is confirmed) is the last session's: it goes to nobody and changes
     * nothing here (no acceptor is opened again on the disabled service). */
    if (!zivo_sv_owner_in_session(&zivo_sv_avk_cb.owner))
      return;
    if (length >= ZIVO_SV_AVK_RC_FWD_HDR_LEN) {
      /* The record's bytes run to its length; the rest of the copy is zero. */
      static tZIVO_SV_AVK_RC_FWD fwd;
      memset(&fwd, 0, sizeof(fwd));
      memcpy(&fwd, p_data, length < sizeof(fwd) ? length : sizeof(fwd));
      if (fwd.len > length - ZIVO_SV_AVK_RC_FWD_HDR_LEN)
        fwd.len = (UINT16)(length - ZIVO_SV_AVK_RC_FWD_HDR_LEN);
      zivo_sv_avk_rc_evt_hdlr((UINT8)(event - ZIVO_SV_AVK_RC_EVT_BASE), &fwd);
    }
    return;
  }
  if (event == ZIVO_SV_AVK_STREAM_CLAIM_EVT) {
    if (length >= BD_ADDR_LEN) {
      BD_ADDR bda;
      memcpy(bda, p_data, BD_ADDR_LEN);
      zivo_sv_avk_stream_claimed(bda);
    }
    return;
  }
  if (event == ZIVO_SV_AVK_CANCEL_TOUT_EVT) {
    if (length >= 2) {
      UINT8 index = ((UINT8 *)p_data)[0];
      /* Only the expiry of the record's latest start is its open's. */
      tZIVO_SV_AVK_DEV_CB *p_dev =
          index < ZIVO_SV_AVK_NUM_DEV && ((UINT8 *)p_data)[1] == zivo_sv_avk_cancel_seq[index]
              ? &zivo_sv_avk_cb.dev_cb[index]
              : NULL;
      if (p_dev != NULL && p_dev->in_use && (p_dev->state_bitfield & ZIVO_SV_AVK_ST_CANCEL)) {
        APPL_TRACE_DEBUG("BTA_AvkClose");
        zivo_sv_post_or_keep(zivo_sv_avk_post_cancel_close, p_dev);
      }
    }
    return;
  }
  if (length < sizeof(tBTA_AVK))
    return;
  tBTA_AVK avk;
  memcpy(&avk, p_data, sizeof(avk));
  APPL_TRACE_DEBUG("zivo_sv_bta_avk_evt_hdlr event: %d", event);
  if (event == BTA_AVK_ENABLE_EVT) {
    zivo_sv_owner_confirm(&zivo_sv_avk_cb.owner, ZIVO_AVK_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
    return;
  }
  /* Before the session's enable is confirmed, what the service reports is the last
   * session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_avk_cb.owner))
    return;
  switch (event) {
    case BTA_AVK_DISABLE_EVT:
      zivo_sv_avk_send_reply_to_owner(ZIVO_AVK_MSGID_DISABLE_CMD, ZIVO_SUCCESS);
      break;
    case BTA_AVK_REGISTER_EVT: {
      APPL_TRACE_DEBUG("BTA_AVK_REGISTER_EVT status %d, handle %d", avk.reg.status,
                       avk.reg.ccb_handle);
      tZIVO_AVK_REG_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.status = avk.reg.status == BTA_AVK_SUCCESS
                       ? ZIVO_SUCCESS
                       : (UINT16)(ZIVO_ERROR_SRV_AVK_BTA_BASE + avk.reg.status);
      msg.uipc_channel = ZIVO_AVK_UIPC_CHANNEL;
      tZIVO_SV_AVK_DEV_CB *p_dev = NULL;
      for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV && avk.reg.status == BTA_AVK_SUCCESS; i++) {
        if (!zivo_sv_avk_cb.dev_cb[i].is_register) {
          p_dev = &zivo_sv_avk_cb.dev_cb[i];
          break;
        }
      }
      if (p_dev != NULL) {
        p_dev->ccb_handle = avk.reg.ccb_handle;
        p_dev->is_register = TRUE;
      } else if (avk.reg.status == BTA_AVK_SUCCESS) {
        APPL_TRACE_ERROR("zivo_sv_avk_registered_dev_cb, error cannot add dev_cb");
        msg.status = ZIVO_ERROR_SRV_AVK_NO_DEV_CB;
      }
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_REGISTER_EVT, &msg, sizeof(msg));
      break;
    }
    case BTA_AVK_DEREGISTER_EVT: {
      zivo_sv_avk_drop_owed_dereg(avk.reg.ccb_handle);
      zivo_sv_avk_drop_owed_close(avk.reg.ccb_handle);
      if (avk.reg.ccb_handle < ZIVO_SV_AVK_NUM_DEV) {
        tZIVO_SV_AVK_DEV_CB *p_dev = &zivo_sv_avk_cb.dev_cb[avk.reg.ccb_handle];
        zivo_sv_avk_remove_dev_cb(p_dev);
        p_dev->is_register = FALSE;
      }
      tZIVO_STATUS status = avk.reg.status == BTA_AVK_SUCCESS
                                ? ZIVO_SUCCESS
                                : (tZIVO_STATUS)(ZIVO_ERROR_SRV_AVK_BTA_BASE + avk.reg.status);
      zivo_sv_avk_send_reply_to_owner(ZIVO_AVK_MSGID_DEREGISTER_CMD, status);
      break;
    }
    case BTA_AVK_SIG_OPEN_EVT:
      zivo_sv_avk_sig_open_evt(&avk.sig_open);
      break;
    case BTA_AVK_SIG_CLOSE_EVT:
      zivo_sv_avk_drop_owed_close(avk.sig_close.ccb_handle);
      zivo_sv_avk_sig_close_evt(&avk.sig_close);
      break;
    case BTA_AVK_STR_OPEN_EVT: {
      tZIVO_AVK_STR_OPEN_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.status = avk.str_open.status;
      bdcpy(msg.bd_addr, avk.str_open.bd_addr);
      msg.ccb_handle = avk.str_open.ccb_handle;
      msg.starting = avk.str_open.starting;
      msg.cur_psc_mask = avk.str_open.cur_psc_mask;
      msg.avdt_version = avk.str_open.avdt_version;
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_STR_OPEN_EVT, &msg, sizeof(msg));
      if (avk.str_open.status != BTA_AVK_SUCCESS) {
        UINT8 h = avk.str_open.ccb_handle;
        if (h < ZIVO_SV_AVK_NUM_DEV) {
          zivo_sv_avk_cb.close_owed[h] = TRUE;
          zivo_sv_post_or_keep(zivo_sv_avk_post_close_sig, (void *)(uintptr_t)h);
        }
      } else {
        tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_handle(avk.str_open.ccb_handle);
        if (p_dev != NULL) {
          p_dev->cur_psc_mask = avk.str_open.cur_psc_mask;
          p_dev->avdt_version = avk.str_open.avdt_version;
          p_dev->state_bitfield |= ZIVO_SV_AVK_ST_STR_OPEN;
        }
      }
      break;
    }
    case BTA_AVK_STR_CLOSE_EVT: {
      tZIVO_AVK_STR_CLOSE_MSG msg;
      memset(&msg, 0, sizeof(msg));
      bdcpy(msg.bd_addr, avk.str_close.bd_addr);
      msg.ccb_handle = avk.str_close.ccb_handle;
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_STR_CLOSE_EVT, &msg, sizeof(msg));
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(avk.str_close.bd_addr);
      if (p_dev != NULL)
        p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_STR_OPEN;
      zivo_sv_switch_to_available_stream(avk.str_close.bd_addr);
      break;
    }
    case BTA_AVK_START_EVT: {
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(avk.start.bd_addr);
      if (p_dev != NULL)
        p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_BUSY;
      if (avk.start.status != BTA_AVK_SUCCESS) {
        tZIVO_AVK_START_MSG msg;
        memset(&msg, 0, sizeof(msg));
        msg.status = avk.start.status;
        bdcpy(msg.bd_addr, avk.start.bd_addr);
        zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_START_EVT, &msg, sizeof(msg));
      } else {
        zivo_sv_avk_new_device_streaming(avk.start.bd_addr, ZIVO_SUCCESS);
      }
      break;
    }
    case BTA_AVK_STOP_EVT:
    case BTA_AVK_SUSPEND_EVT: {
      BOOLEAN suspend = event == BTA_AVK_SUSPEND_EVT;
      APPL_TRACE_DEBUG("zivo_sv_avk_bta_avk_evt_hdlr BTA_AVK_STOP_EVT %02X:%02X:%02X",
                       avk.suspend.bd_addr[3], avk.suspend.bd_addr[4], avk.suspend.bd_addr[5]);
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(avk.suspend.bd_addr);
      if (p_dev != NULL)
        p_dev->state_bitfield &=
            (tZIVO_SV_AVK_STATE) ~(ZIVO_SV_AVK_ST_STARTED | ZIVO_SV_AVK_ST_BUSY);
      if (suspend && avk.suspend.status != BTA_AVK_SUCCESS)
        break;
      tZIVO_AVK_STOP_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.status = avk.suspend.status;
      bdcpy(msg.bd_addr, avk.suspend.bd_addr);
      msg.ccb_handle = avk.suspend.ccb_handle;
      msg.suspended = suspend;
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_STOP_EVT, &msg, sizeof(msg));
      zivo_sv_avk_stop_relay();
      zivo_sv_switch_to_available_stream(avk.suspend.bd_addr);
      break;
    }
    case BTA_AVK_PROTECT_REQ_EVT:
    case BTA_AVK_PROTECT_RSP_EVT:
    case BTA_AVK_RECONFIG_EVT:
      APPL_TRACE_WARNING("zivo_sv_avk_bta_avk_evt_hdlr TODO");
      break;
    case BTA_AVK_APP_TIMER_EVT: {
      tZIVO_SV_AVK_DEV_CB *p_dev =
          avk.app_timer.app_data < ZIVO_SV_AVK_HANDLE_NONE
              ? zivo_sv_avk_find_dev_cb_by_handle((UINT8)avk.app_timer.app_data)
              : NULL;
      if (p_dev == NULL) {
        APPL_TRACE_ERROR(" BTA_AVK_APP_TIMER_EVT Could not find dev_cb");
        break;
      }
      if (p_dev->rc_handle == ZIVO_SV_AVK_HANDLE_NONE &&
          (p_dev->state_bitfield & ZIVO_SV_AVK_ST_SIG_OPEN) && p_dev->bWaitingRC) {
        APPL_TRACE_DEBUG(" BTA_AVK_APP_TIMER_EVT Connect RC");
        p_dev->state_bitfield |= ZIVO_SV_AVK_ST_BUSY;
        zivo_sv_avk_rc_step(p_dev, ZIVO_SV_AVK_RC_STEP_CONNECT);
      }
      p_dev->bWaitingRC = FALSE;
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_avk_bta_avk_evt_hdlr: error e=%d unsupported", event);
      break;
  }
}

/* ---- the call-outs' events (server task) ---- */

void zivo_sv_avk_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  UINT8 *p_rec = (UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE;
  UINT16 len = p_msg->hdr.len;
  switch (event) {
    case ZIVO_SV_AVK_A_CO_SET_CFG: {
      if (len < sizeof(tZIVO_SV_AVK_AA_CO_SET_CFG_MSG))
        return;
      tZIVO_SV_AVK_AA_CO_SET_CFG_MSG rec;
      memcpy(&rec, p_rec, sizeof(rec));
      if (rec.status != 0) {
        /* A refused configuration is not the device's: its format stays as it was. */
        APPL_TRACE_DEBUG("zivo_sv_avk_bta_co_evt_hdlr: configuration refused (%d)", rec.status);
        break;
      }
      zivo_sv_avk_cb.set_config = rec;
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(rec.bd_addr);
      if (p_dev != NULL)
        zivo_sv_avk_configure_transcoding(p_dev->bd_addr, &p_dev->media_receiving, rec.codec_type,
                                          rec.codec_info);
      break;
    }
    case ZIVO_SV_AVK_A_CO_OPEN: {
      if (len < sizeof(tZIVO_SV_AVK_AA_CO_OPEN_MSG))
        return;
      memcpy(&zivo_sv_avk_cb.open, p_rec, sizeof(zivo_sv_avk_cb.open));
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(zivo_sv_avk_cb.open.bd_addr);
      if (p_dev != NULL)
        zivo_sv_avk_configure_transcoding(p_dev->bd_addr, &p_dev->media_receiving,
                                          zivo_sv_avk_cb.open.codec_type,
                                          zivo_sv_avk_cb.open.codec_info);
      break;
    }
    case ZIVO_SV_AVK_A_CO_DELAY: {
      if (len < sizeof(tZIVO_SV_AVK_AA_CO_DELAY_MSG))
        return;
      tZIVO_SV_AVK_AA_CO_DELAY_MSG rec;
      memcpy(&rec, p_rec, sizeof(rec));
      tZIVO_AVK_DELAY_RPT_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.status = rec.err;
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_handle(rec.hndl);
      if (p_dev != NULL)
        bdcpy(msg.bd_addr, p_dev->bd_addr);
      if (rec.err != 0)
        APPL_TRACE_WARNING(
            "zivo_sv_avk_bta_co_evt_hdlr: Delay Reporting Not Supported or "
            "allowed =%d",
            rec.err);
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_DELAY_RPT_RSP_EVT, &msg, sizeof(msg));
      break;
    }
    case ZIVO_SV_AVK_A_CO_CP: {
      if (len < sizeof(tZIVO_SV_AVK_AA_CO_CP_MSG))
        return;
      tZIVO_SV_AVK_AA_CO_CP_MSG rec;
      memcpy(&rec, p_rec, sizeof(rec));
      tZIVO_AVK_CP_INFO_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.id = rec.id;
      msg.info = rec.info;
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CP_INFO_EVT, &msg, sizeof(msg));
      break;
    }
    case ZIVO_SV_AVK_A_CO_DISC:
    case ZIVO_SV_AVK_A_CO_GET_CFG:
    case ZIVO_SV_AVK_A_CO_CLOSE:
    case ZIVO_SV_AVK_A_CO_START:
    case ZIVO_SV_AVK_A_CO_STOP:
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_bta_co_avk_evt_hdlr: error e=%d unsupported", event);
      break;
  }
}
