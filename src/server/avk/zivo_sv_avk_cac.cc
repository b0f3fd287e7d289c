/* Cover art of the server audio sink module: requests 738-743 toward a source's cover-art
 * server, and the remote-control service's cover-art events as client events 779-787.
 * Requests are checked here (server task); the remote-control service's cover-art functions
 * run in the stack task, which tells the outcome back once it has called them (a request no
 * buffer carried is refused); the events of a request come later, once the service has served
 * it, save an event the call reports at once (a request on a connection that closed
 * meanwhile). Events are forwarded here too: the device records' state bits change only in the
 * server task. Files are written inside the daemon's cover-art folder. */
#include <string.h>

#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/avk/zivo_sv_avk_int.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_fs.h"

#define ZIVO_SV_AVK_CAC_FOLDER "cover-art"
/* Characters of a client's file name, the NUL excluded. */
#define ZIVO_SV_AVK_CAC_NAME_MAX 200

/* What the stack task is asked to do. */
enum {
  ZIVO_SV_AVK_CAC_OP_ENABLE,
  ZIVO_SV_AVK_CAC_OP_DISABLE,
  ZIVO_SV_AVK_CAC_OP_OPEN,
  ZIVO_SV_AVK_CAC_OP_CLOSE,
  ZIVO_SV_AVK_CAC_OP_PROP,
  ZIVO_SV_AVK_CAC_OP_IMAGE,
  ZIVO_SV_AVK_CAC_OP_THUMB,
  ZIVO_SV_AVK_CAC_OP_ABORT,
};

typedef struct {
  tZIVO_CONN_ID conn_id; /* the requester; ZIVO_CONN_ID_NONE: nobody to answer */
  tZIVO_MSG_ID msg_id;
  UINT8 op;
  UINT8 rc_handle;
  UINT8 sec_mask;
  tBIP_IMG_HDL_STR img_hdl;
  BOOLEAN has_desc;
  tBIP_IMAGE_DESC desc;
  char path[BIP_OBJ_NAME_LEN];
} tZIVO_SV_AVK_CAC_WORK;

/* A request's outcome, told back by the stack task. */
typedef struct {
  tZIVO_CONN_ID conn_id;
  tZIVO_MSG_ID msg_id;
  UINT8 op;
  UINT8 rc_handle;
  tZIVO_STATUS status;
} tZIVO_SV_AVK_CAC_RESULT;

/* A cover-art event carried to the server task; the properties' variants travel in `variant`
 * (their pointer in `data` is not valid here). */
typedef struct {
  UINT8 handle;
  tBTA_BIC data;
  tBIP_IMAGE_PROPERTIES prop;
  BOOLEAN has_prop;
  tBIP_IMAGE_DESC variant[ZIVO_AVK_CAC_MAX_VARIANTS];
} tZIVO_SV_AVK_CAC_FWD;

tZIVO_STATUS zivo_sv_avk_cac_status(UINT8 bip_status) {
  switch (bip_status) {
    case 0:
      return ZIVO_SUCCESS;
    case 2:
    case 3:
      return ZIVO_AVK_CAC_NO_RESOURCES;
    case 4:
      return ZIVO_AVK_CAC_BAD_REQUEST;
    case 6:
      return ZIVO_AVK_CAC_NOT_OPEN;
    case 7:
      return ZIVO_AVK_CAC_OTHER;
    default:
      return ZIVO_AVK_CAC_FAIL;
  }
}

static tZIVO_MSG_ID zivo_sv_avk_cac_reply_id(tZIVO_MSG_ID msg_id) {
  return (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_REPLY);
}

/* ---- stack task ---- */

static void zivo_sv_avk_cac_result(const tZIVO_SV_AVK_CAC_WORK *p_work, tZIVO_STATUS status) {
  /* Nobody waits for the module's own open: only a refusal is told back, so that the record is
   * no longer busy with it (and it is kept when it found no buffer). The module's own enable
   * tells its outcome, so that a refused one leaves cover art off for the session. */
  if (p_work->conn_id == ZIVO_CONN_ID_NONE && p_work->op != ZIVO_SV_AVK_CAC_OP_ENABLE &&
      (p_work->op != ZIVO_SV_AVK_CAC_OP_OPEN || status == ZIVO_SUCCESS))
    return;
  tZIVO_SV_AVK_CAC_RESULT r;
  memset(&r, 0, sizeof(r));
  r.conn_id = p_work->conn_id;
  r.msg_id = p_work->msg_id;
  r.op = p_work->op;
  r.rc_handle = p_work->rc_handle;
  r.status = status;
  zivo_sv_cback_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_CAC_RESULT_EVT, &r, sizeof(r));
}

static void zivo_sv_avk_cac_exec(void *p_param) {
  tZIVO_SV_AVK_CAC_WORK *p_work = (tZIVO_SV_AVK_CAC_WORK *)p_param;
  switch (p_work->op) {
    case ZIVO_SV_AVK_CAC_OP_ENABLE:
      zivo_sv_avk_cac_result(p_work,
                             BTA_RcCoverArtEnableClient(zivo_sv_rc_coverart_cback, 1) == BTA_SUCCESS
                                 ? ZIVO_SUCCESS
                                 : ZIVO_AVK_CAC_NO_RESOURCES);
      break;
    case ZIVO_SV_AVK_CAC_OP_DISABLE:
      BTA_RcCoverArtDisableClient();
      break;
    default: {
      /* The cover-art handle of the remote-control peer that holds the AVRCP handle. */
      UINT8 cac = bta_rc_cac_handle_of(p_work->rc_handle);
      if (cac == BTA_RC_HANDLE_NONE) {
        APPL_TRACE_ERROR("rc_cmd error, no rc_cb, rc_handle %d", p_work->rc_handle);
        zivo_sv_avk_cac_result(p_work, ZIVO_BAD_PARAM);
        break;
      }
      /* The owner is answered by what the request became: one that no buffer carried is
       * refused, and its record is no longer busy. */
      tBTA_STATUS posted = BTA_SUCCESS;
      switch (p_work->op) {
        case ZIVO_SV_AVK_CAC_OP_OPEN:
          posted = BTA_RcCoverArtOpen(p_work->rc_handle, p_work->sec_mask);
          break;
        case ZIVO_SV_AVK_CAC_OP_CLOSE:
          posted = BTA_RcCoverArtClose(cac);
          break;
        case ZIVO_SV_AVK_CAC_OP_PROP:
          posted = BTA_RcCoverArtGetImageProperties(cac, p_work->img_hdl);
          break;
        case ZIVO_SV_AVK_CAC_OP_IMAGE:
          posted = BTA_RcCoverArtGetImage(cac, p_work->img_hdl, p_work->path,
                                          p_work->has_desc ? &p_work->desc : NULL);
          break;
        case ZIVO_SV_AVK_CAC_OP_THUMB:
          posted = BTA_RcCoverArtGetThumbnail(cac, p_work->img_hdl, p_work->path);
          break;
        case ZIVO_SV_AVK_CAC_OP_ABORT:
          posted = BTA_RcCoverArtAbort(cac);
          break;
        default:
          break;
      }
      zivo_sv_avk_cac_result(p_work, posted == BTA_SUCCESS        ? ZIVO_SUCCESS
                                     : posted == BTA_NO_RESOURCES ? ZIVO_AVK_CAC_NO_RESOURCES
                                                                  : ZIVO_AVK_CAC_FAIL);
      break;
    }
  }
  GKI_freebuf(p_work);
}

/* Hands the work to the stack task; FALSE without a buffer. */
static BOOLEAN zivo_sv_avk_cac_post(const tZIVO_SV_AVK_CAC_WORK *p_src) {
  tZIVO_SV_AVK_CAC_WORK *p_work = (tZIVO_SV_AVK_CAC_WORK *)GKI_getbuf(sizeof(*p_work));
  if (p_work == NULL)
    return FALSE;
  *p_work = *p_src;
  if (!bta_dmexecutecallback(zivo_sv_avk_cac_exec, p_work)) {
    GKI_freebuf(p_work);
    return FALSE;
  }
  return TRUE;
}

static BOOLEAN zivo_sv_avk_cac_post_op(UINT8 op, UINT8 rc_handle) {
  tZIVO_SV_AVK_CAC_WORK w;
  memset(&w, 0, sizeof(w));
  w.conn_id = ZIVO_CONN_ID_NONE;
  w.op = op;
  w.rc_handle = rc_handle;
  if (zivo_sv_avk_cac_post(&w))
    return TRUE;
  APPL_TRACE_ERROR("zivo_sv_avk_cac: no buffer for cover-art operation %d", op);
  return FALSE;
}

/* The session's cover-art enable was not made (no buffer carried it, or the service refused
 * it): the owner hears that cover art is off, and the module makes no cover-art open of its own
 * in this session (it would be refused, its record busy meanwhile). */
static void zivo_sv_avk_cac_enable_refused(void) {
  zivo_sv_avk_cb.cac_off = TRUE;
  tZIVO_AVK_CAC_ENABLE_EVT msg;
  msg.status = ZIVO_AVK_CAC_NO_RESOURCES;
  zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_ENABLE_EVT, &msg, sizeof(msg));
}

void zivo_sv_avk_cac_enable(void) {
  zivo_sv_avk_cb.cac_off = FALSE;
  zivo_sv_avk_cb.cac_enabling = TRUE;
  if (!zivo_sv_avk_cac_post_op(ZIVO_SV_AVK_CAC_OP_ENABLE, 0)) {
    zivo_sv_avk_cb.cac_enabling = FALSE;
    zivo_sv_avk_cac_enable_refused();
  }
}

void zivo_sv_avk_cac_disable(void) {
  zivo_sv_avk_cac_post_op(ZIVO_SV_AVK_CAC_OP_DISABLE, 0);
}

/* The record's cover-art request under way has its outcome. */
static void zivo_sv_avk_cac_done(tZIVO_SV_AVK_DEV_CB *p_dev) {
  p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_CAC_BUSY;
}

/* The device's cover-art open, made on its own; TRUE when nothing is left to post. Kept while
 * it finds no buffer (else the phone's cover art stays closed on that link); no longer wanted
 * once the link went, the connection is open, or the owner's own request on it is under way
 * (an owner's open or close also drops it: one open per connection, and none the owner did
 * not want after its close). Once handed over it is a request under way, as an owner's is:
 * the record is busy until its outcome comes (the open's event, or its refusal), so that the
 * owner's open does not cross it. */
static BOOLEAN zivo_sv_avk_cac_post_open(void *p_ctx) {
  tZIVO_SV_AVK_DEV_CB *p_dev = (tZIVO_SV_AVK_DEV_CB *)p_ctx;
  if (!p_dev->cac_open_owed || !p_dev->in_use || p_dev->rc_handle == ZIVO_SV_AVK_HANDLE_NONE ||
      !(p_dev->state_bitfield & ZIVO_SV_AVK_ST_RC_OPEN) ||
      (p_dev->state_bitfield & (ZIVO_SV_AVK_ST_CAC_OPEN | ZIVO_SV_AVK_ST_CAC_BUSY))) {
    p_dev->cac_open_owed = 0;
    return TRUE;
  }
  if (p_dev->cac_open_owed == ZIVO_SV_AVK_CAC_OPEN_LATER) {
    p_dev->cac_open_owed = ZIVO_SV_AVK_CAC_OPEN_NOW;
    return FALSE;
  }
  tZIVO_SV_AVK_CAC_WORK w;
  memset(&w, 0, sizeof(w));
  w.conn_id = ZIVO_CONN_ID_NONE;
  w.op = ZIVO_SV_AVK_CAC_OP_OPEN;
  w.rc_handle = p_dev->rc_handle;
  /* Marked done, and busy, before the work goes: its refusal may come back before this
   * returns. */
  p_dev->cac_open_owed = 0;
  p_dev->state_bitfield |= ZIVO_SV_AVK_ST_CAC_BUSY;
  if (zivo_sv_avk_cac_post(&w))
    return TRUE;
  zivo_sv_avk_cac_done(p_dev);
  p_dev->cac_open_owed = ZIVO_SV_AVK_CAC_OPEN_NOW;
  return FALSE;
}

void zivo_sv_avk_cac_auto_open(UINT8 rc_handle) {
  APPL_TRACE_DEBUG("BTA_RcCoverArtOpen : handle=%d", rc_handle);
  if (zivo_sv_avk_cb.cac_off)
    return;
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(rc_handle);
  if (p_dev == NULL) {
    /* No record to keep it for: tried once. */
    zivo_sv_avk_cac_post_op(ZIVO_SV_AVK_CAC_OP_OPEN, rc_handle);
    return;
  }
  p_dev->cac_open_owed = ZIVO_SV_AVK_CAC_OPEN_NOW;
  zivo_sv_post_or_keep(zivo_sv_avk_cac_post_open, p_dev);
}

void zivo_sv_avk_cac_open_drop(tZIVO_SV_AVK_DEV_CB *p_dev) {
  p_dev->cac_open_owed = 0;
  zivo_sv_post_drop(zivo_sv_avk_cac_post_open, p_dev);
}

void zivo_sv_rc_coverart_cback(UINT8 event, UINT8 cac_handle, tBTA_BIC *p_data) {
  static tZIVO_SV_AVK_CAC_FWD fwd;
  memset(&fwd, 0, sizeof(fwd));
  fwd.handle = cac_handle;
  if (p_data != NULL)
    fwd.data = *p_data;
  if (event == BTA_RC_CAC_PROPERTIES_EVT && p_data != NULL && p_data->p_xml != NULL) {
    const tBIP_IMAGE_PROPERTIES *p_prop = &p_data->p_xml->prop;
    fwd.prop = *p_prop;
    fwd.has_prop = TRUE;
    UINT8 n = p_prop->variant != NULL ? p_prop->num_variant : 0;
    if (n > ZIVO_AVK_CAC_MAX_VARIANTS)
      n = ZIVO_AVK_CAC_MAX_VARIANTS;
    for (UINT8 i = 0; i < n; i++)
      fwd.variant[i] = p_prop->variant[i];
    fwd.prop.num_variant = n;
    fwd.prop.variant = NULL;
    fwd.prop.attach = NULL;
    fwd.prop.num_attach = 0;
  }
  if (event == BTA_RC_CAC_ERROR_EVT && p_data != NULL)
    APPL_TRACE_ERROR("BTA_RC_CAC_ERROR_EVT status=%x, %s", p_data->error.status,
                     p_data->error.desc != NULL ? p_data->error.desc : "");
  /* Pointers are not carried over. */
  if (event == BTA_RC_CAC_PROPERTIES_EVT)
    fwd.data.p_xml = NULL;
  else if (event == BTA_RC_CAC_ERROR_EVT)
    fwd.data.error.desc = NULL;
  zivo_sv_cback_forward(ZIVO_SV_MODULE_AVK, (UINT16)(ZIVO_SV_AVK_CAC_EVT_BASE + event), &fwd,
                        sizeof(fwd));
}

/* ---- server task: requests ---- */

BOOLEAN zivo_sv_avk_is_cac_req(tZIVO_MSG_ID msg_id) {
  return msg_id >= ZIVO_AVK_MSGID_OPEN_CAC_CMD && msg_id <= ZIVO_AVK_MSGID_CAC_ABORT_CMD;
}

static void zivo_sv_avk_cac_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id,
                                  tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, zivo_sv_avk_cac_reply_id(msg_id), status);
}

/* The file a request names: inside the cover-art folder, at most 200 characters. */
static BOOLEAN zivo_sv_avk_cac_path(const UINT8 *p_name, char *p_path) {
  size_t n = strnlen((const char *)p_name, ZIVO_AVK_CAC_PATH_LEN);
  if (n == 0 || n > ZIVO_SV_AVK_CAC_NAME_MAX) {
    APPL_TRACE_ERROR("zivo_sv_avk_cac_path: bad file name length %d", (int)n);
    return FALSE;
  }
  char name[ZIVO_SV_AVK_CAC_NAME_MAX + 1];
  memcpy(name, p_name, n);
  name[n] = 0;
  if (!zivo_sv_fs_service_new_file(ZIVO_SV_AVK_CAC_FOLDER, name, p_path, BIP_OBJ_NAME_LEN)) {
    APPL_TRACE_ERROR("zivo_sv_avk_cac_path: file name refused");
    return FALSE;
  }
  return TRUE;
}

void zivo_sv_avk_cac_req_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT8 *p_buffer,
                              UINT16 length) {
  static const UINT16 kLen[] = {sizeof(tZIVO_AVK_OPEN_CAC),
                                1,
                                sizeof(tZIVO_AVK_CAC_GET_PROP),
                                offsetof(tZIVO_AVK_CAC_GET_IMG, path) + 1,
                                offsetof(tZIVO_AVK_CAC_GET_THUMB, path) + 1,
                                1};
  if (!zivo_sv_check_req_length(client, msg_id, length, kLen[msg_id - ZIVO_AVK_MSGID_OPEN_CAC_CMD]))
    return;
  tZIVO_SV_AVK_CAC_WORK w;
  memset(&w, 0, sizeof(w));
  w.conn_id = zivo_sv_client_conn_id(client);
  w.msg_id = msg_id;
  tZIVO_SV_AVK_DEV_CB *p_dev = NULL;

  if (msg_id == ZIVO_AVK_MSGID_OPEN_CAC_CMD) {
    tZIVO_AVK_OPEN_CAC req;
    memcpy(&req, p_buffer, sizeof(req));
    p_dev = zivo_sv_avk_find_dev_cb_by_bda(req.bd_addr);
    if (p_dev == NULL) {
      APPL_TRACE_ERROR("zivo_sv_avk_rc_open_cover_art_hdlr error bad handle, no device ccb");
      zivo_sv_avk_cac_reply(client, msg_id, ZIVO_BAD_PARAM);
      return;
    }
    tZIVO_STATUS status =
        zivo_sv_avk_is_ready_busy(client, ZIVO_SV_AVK_ST_CAC_BUSY, ZIVO_SV_AVK_ST_RC_OPEN,
                                  ZIVO_SV_AVK_ST_CAC_OPEN, p_dev->state_bitfield);
    if (status != ZIVO_SUCCESS) {
      zivo_sv_avk_cac_reply(client, msg_id, status);
      return;
    }
    w.op = ZIVO_SV_AVK_CAC_OP_OPEN;
    w.rc_handle = p_dev->rc_handle;
    w.sec_mask = req.auth;
  } else {
    w.rc_handle = p_buffer[0];
    if (msg_id == ZIVO_AVK_MSGID_CAC_ABORT_CMD) {
      /* Any state; the owner only. */
      tZIVO_STATUS status = zivo_sv_avk_is_ready_busy(client, 0, 0, 0, 0);
      if (status != ZIVO_SUCCESS) {
        zivo_sv_avk_cac_reply(client, msg_id, status);
        return;
      }
      w.op = ZIVO_SV_AVK_CAC_OP_ABORT;
    } else {
      p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(w.rc_handle);
      if (p_dev == NULL) {
        APPL_TRACE_ERROR("rc_cmd error, no dev_cb, rc_handle %d", w.rc_handle);
        zivo_sv_avk_cac_reply(client, msg_id, ZIVO_BAD_PARAM);
        return;
      }
      switch (msg_id) {
        case ZIVO_AVK_MSGID_CLOSE_CAC_CMD:
          w.op = ZIVO_SV_AVK_CAC_OP_CLOSE;
          break;
        case ZIVO_AVK_MSGID_CAC_GET_PROP_CMD:
          w.op = ZIVO_SV_AVK_CAC_OP_PROP;
          memcpy(w.img_hdl, p_buffer + 1, BIP_IMG_HDL_LEN);
          break;
        case ZIVO_AVK_MSGID_CAC_GET_IMG_CMD: {
          tZIVO_AVK_CAC_GET_IMG req;
          memset(&req, 0, sizeof(req));
          memcpy(&req, p_buffer, length < sizeof(req) ? length : sizeof(req));
          w.op = ZIVO_SV_AVK_CAC_OP_IMAGE;
          memcpy(w.img_hdl, req.img_handle, BIP_IMG_HDL_LEN);
          /* All pixel fields zero: the native image. */
          if (req.desc.pixel.w != 0 || req.desc.pixel.h != 0 || req.desc.pixel.w2 != 0 ||
              req.desc.pixel.h2 != 0) {
            w.has_desc = TRUE;
            memcpy(&w.desc, &req.desc, sizeof(w.desc));
          }
          if (!zivo_sv_avk_cac_path(req.path, w.path)) {
            zivo_sv_avk_cac_reply(client, msg_id, ZIVO_BAD_PARAM);
            return;
          }
          break;
        }
        default: {
          tZIVO_AVK_CAC_GET_THUMB req;
          memset(&req, 0, sizeof(req));
          memcpy(&req, p_buffer, length < sizeof(req) ? length : sizeof(req));
          w.op = ZIVO_SV_AVK_CAC_OP_THUMB;
          memcpy(w.img_hdl, req.img_handle, BIP_IMG_HDL_LEN);
          if (!zivo_sv_avk_cac_path(req.path, w.path)) {
            zivo_sv_avk_cac_reply(client, msg_id, ZIVO_BAD_PARAM);
            return;
          }
          break;
        }
      }
      w.img_hdl[BIP_IMG_HDL_LEN - 1] = 0;
      tZIVO_STATUS status = zivo_sv_avk_is_ready_busy(
          client, ZIVO_SV_AVK_ST_CAC_BUSY, ZIVO_SV_AVK_ST_CAC_OPEN, 0, p_dev->state_bitfield);
      if (status != ZIVO_SUCCESS) {
        zivo_sv_avk_cac_reply(client, msg_id, status);
        return;
      }
    }
  }
  /* Busy until the outcome comes back (the reply follows from the stack task's outcome); a
   * request not handed over leaves the device as it was. */
  tZIVO_SV_AVK_STATE busy_before = p_dev != NULL ? p_dev->state_bitfield : 0;
  if (p_dev != NULL)
    p_dev->state_bitfield |= ZIVO_SV_AVK_ST_CAC_BUSY;
  if (!zivo_sv_avk_cac_post(&w)) {
    if (p_dev != NULL)
      p_dev->state_bitfield = busy_before;
    zivo_sv_avk_cac_reply(client, msg_id, ZIVO_AVK_CAC_NO_RESOURCES);
    return;
  }
  /* The owner's open takes the place of the module's own one still kept for the connection,
   * and its close ends the wish for one. */
  if (p_dev != NULL && (w.op == ZIVO_SV_AVK_CAC_OP_OPEN || w.op == ZIVO_SV_AVK_CAC_OP_CLOSE))
    zivo_sv_avk_cac_open_drop(p_dev);
}

/* ---- server task: events ---- */

/* The device of a cover-art handle: handle n belongs to remote-control handle n, so the record
 * connected on that handle; else record 0 or 1 if it holds the handle. */
static tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_cac_dev(UINT8 cac_handle) {
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(cac_handle);
  if (p_dev != NULL && cac_handle != ZIVO_SV_AVK_HANDLE_NONE)
    return p_dev;
  for (int i = 0; i < 2; i++)
    if (zivo_sv_avk_cb.dev_cb[i].cac_bi_handle == cac_handle &&
        cac_handle != ZIVO_SV_AVK_HANDLE_NONE)
      return &zivo_sv_avk_cb.dev_cb[i];
  return NULL;
}

static void zivo_sv_avk_cac_event(UINT8 event, tZIVO_SV_AVK_CAC_FWD *p_fwd) {
  tBTA_BIC *p_data = &p_fwd->data;
  if (event == BTA_RC_CAC_ENABLE_EVT) {
    UINT8 hdl = p_fwd->handle;
    APPL_TRACE_DEBUG("BTA_RC_CAC_ENABLE_EVT : bi_hdl=%d", hdl);
    if (zivo_sv_avk_cb.dev_cb[0].cac_bi_handle == ZIVO_SV_AVK_HANDLE_NONE)
      zivo_sv_avk_cb.dev_cb[0].cac_bi_handle = hdl;
    else if (zivo_sv_avk_cb.dev_cb[1].cac_bi_handle == ZIVO_SV_AVK_HANDLE_NONE)
      zivo_sv_avk_cb.dev_cb[1].cac_bi_handle = hdl;
    else
      return;
    tZIVO_AVK_CAC_ENABLE_EVT msg;
    msg.status = zivo_sv_avk_cac_status(p_data->reg.status);
    zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_ENABLE_EVT, &msg, sizeof(msg));
    return;
  }
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_cac_dev(p_fwd->handle);
  if (p_dev == NULL) {
    APPL_TRACE_WARNING("zivo_sv_rc_coverart_cback: no device for handle %d, event %d dropped",
                       p_fwd->handle, event);
    return;
  }
  switch (event) {
    case BTA_RC_CAC_OPEN_EVT:
    case BTA_RC_CAC_CLOSE_EVT: {
      tZIVO_AVK_OPEN_CAC_EVT msg;
      memset(&msg, 0, sizeof(msg));
      bdcpy(msg.bd_addr, p_data->open.addr);
      msg.status = zivo_sv_avk_cac_status(p_data->open.status);
      zivo_sv_avk_cac_done(p_dev);
      if (event == BTA_RC_CAC_OPEN_EVT) {
        APPL_TRACE_DEBUG("BTA_RC_CAC_OPEN_EVT : status=%d, cac_ccb_handle=%d", p_data->open.status,
                         p_fwd->handle);
        if (p_data->open.status == 0)
          p_dev->state_bitfield |= ZIVO_SV_AVK_ST_CAC_OPEN;
        zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_OPEN_EVT, &msg, sizeof(msg));
      } else {
        APPL_TRACE_DEBUG("BTA_RC_CAC_CLOSE_EVT status=%d", p_data->close.status);
        p_dev->state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_CAC_OPEN;
        zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_CLOSE_EVT, &msg, sizeof(msg));
      }
      break;
    }
    case BTA_RC_CAC_PROGRESS_EVT: {
      APPL_TRACE_DEBUG("BTA_RC_CAC_PROGRESS_EVT bytes=%d", p_data->prog.bytes);
      tZIVO_AVK_CAC_PROGRESS_EVT msg;
      memset(&msg, 0, sizeof(msg));
      msg.obj_size = p_data->prog.obj_size;
      msg.bytes = (UINT16)p_data->prog.bytes;
      bdcpy(msg.bd_addr, p_dev->bd_addr);
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_PROGRESS_EVT, &msg, sizeof(msg));
      break;
    }
    case BTA_RC_CAC_PROPERTIES_EVT: {
      tZIVO_AVK_CAC_GET_PROP_EVT msg;
      memset(&msg, 0, sizeof(msg));
      /* A result without a record is a failure. */
      UINT8 st = p_fwd->has_prop ? p_fwd->prop.status : 1;
      APPL_TRACE_DEBUG("BTA_RC_CAC_PROPERTIES_EVT status=%x", st);
      msg.status = zivo_sv_avk_cac_status(st);
      if (p_fwd->has_prop) {
        const tBIP_IMAGE_PROPERTIES *p_prop = &p_fwd->prop;
        if (st == 0)
          APPL_TRACE_DEBUG("fname=%.21s, encoding=%.10s, pixel=%d*%d", p_prop->f_name,
                           p_prop->native.encoding, p_prop->native.pixel.w, p_prop->native.pixel.h);
        msg.native = p_prop->native;
        msg.num_variant = p_prop->num_variant;
        memcpy(msg.variant, p_fwd->variant, sizeof(msg.variant));
        memcpy(msg.handle, p_prop->handle, sizeof(msg.handle));
        memcpy(msg.f_name, p_prop->f_name, sizeof(msg.f_name));
      }
      bdcpy(msg.bd_addr, p_dev->bd_addr);
      zivo_sv_avk_cac_done(p_dev);
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_PROPERTIES_EVT, &msg, sizeof(msg));
      break;
    }
    case BTA_RC_CAC_GET_IMAGE_EVT: {
      APPL_TRACE_DEBUG("BTA_RC_CAC_GET_IMAGE_EVT status=%x", p_data->image.status);
      tZIVO_AVK_CAC_GET_IMG_EVT msg;
      memset(&msg, 0, sizeof(msg));
      memcpy(msg.img_hdl, p_data->image.img_hdl, sizeof(msg.img_hdl));
      msg.size = p_data->image.size;
      msg.status = zivo_sv_avk_cac_status(p_data->image.status);
      bdcpy(msg.bd_addr, p_dev->bd_addr);
      zivo_sv_avk_cac_done(p_dev);
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_GET_IMAGE_EVT, &msg, sizeof(msg));
      break;
    }
    case BTA_RC_CAC_GET_THUMB_EVT: {
      APPL_TRACE_DEBUG("BTA_RC_CAC_GET_THUMB_EVT status=%x", p_data->thumb.status);
      tZIVO_AVK_CAC_GET_THUMB_EVT msg;
      memset(&msg, 0, sizeof(msg));
      memcpy(msg.img_hdl, p_data->thumb.img_hdl, sizeof(msg.img_hdl));
      msg.status = zivo_sv_avk_cac_status(p_data->thumb.status);
      bdcpy(msg.bd_addr, p_dev->bd_addr);
      zivo_sv_avk_cac_done(p_dev);
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_GET_THUMB_EVT, &msg, sizeof(msg));
      break;
    }
    case BTA_RC_CAC_ABORT_EVT: {
      APPL_TRACE_DEBUG("BTA_RC_CAC_ABORT_EVT status=%x", p_data->abort.status);
      tZIVO_AVK_CAC_ABORT_EVT msg;
      memset(&msg, 0, sizeof(msg));
      memcpy(msg.p_file, p_data->abort.p_file, sizeof(msg.p_file));
      msg.p_file[sizeof(msg.p_file) - 1] = 0;
      msg.status = zivo_sv_avk_cac_status(p_data->abort.status);
      bdcpy(msg.bd_addr, p_dev->bd_addr);
      zivo_sv_avk_cac_done(p_dev);
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_ABORT_EVT, &msg, sizeof(msg));
      break;
    }
    case BTA_RC_CAC_ERROR_EVT: {
      tZIVO_AVK_CAC_ERROR_EVT msg;
      memset(&msg, 0, sizeof(msg));
      msg.status = p_data->error.status;
      bdcpy(msg.bd_addr, p_dev->bd_addr);
      zivo_sv_avk_cac_done(p_dev);
      zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_CAC_ERROR_EVT, &msg, sizeof(msg));
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_rc_coverart_cback: error e=%d unsupported", event);
      break;
  }
}

void zivo_sv_avk_cac_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  if (event == ZIVO_SV_AVK_CAC_RESULT_EVT) {
    tZIVO_SV_AVK_CAC_RESULT r;
    if (length < sizeof(r))
      return;
    memcpy(&r, p_data, sizeof(r));
    if (r.conn_id == ZIVO_CONN_ID_NONE && r.op == ZIVO_SV_AVK_CAC_OP_ENABLE) {
      /* The outcome of the session's enable; one of an ended session finds none waiting. */
      if (zivo_sv_avk_cb.cac_enabling && r.status != ZIVO_SUCCESS)
        zivo_sv_avk_cac_enable_refused();
      zivo_sv_avk_cb.cac_enabling = FALSE;
      return;
    }
    if (r.conn_id == ZIVO_CONN_ID_NONE) {
      /* The module's own open was refused: no longer under way; one that found no buffer
       * below is kept for the link, if still up. */
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(r.rc_handle);
      if (p_dev != NULL)
        zivo_sv_avk_cac_done(p_dev);
      if (p_dev != NULL && r.status == ZIVO_AVK_CAC_NO_RESOURCES &&
          (p_dev->state_bitfield & ZIVO_SV_AVK_ST_RC_OPEN)) {
        p_dev->cac_open_owed = ZIVO_SV_AVK_CAC_OPEN_LATER;
        zivo_sv_post_or_keep(zivo_sv_avk_cac_post_open, p_dev);
      }
      return;
    }
    if (r.status != ZIVO_SUCCESS && r.msg_id != ZIVO_AVK_MSGID_CAC_ABORT_CMD) {
      tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(r.rc_handle);
      if (p_dev != NULL)
        zivo_sv_avk_cac_done(p_dev);
    }
    zivo_sv_send_control_status_to_conn(r.conn_id, zivo_sv_avk_cac_reply_id(r.msg_id), r.status);
    return;
  }
  static tZIVO_SV_AVK_CAC_FWD fwd;
  if (length < sizeof(fwd))
    return;
  memcpy(&fwd, p_data, sizeof(fwd));
  zivo_sv_avk_cac_event((UINT8)(event - ZIVO_SV_AVK_CAC_EVT_BASE), &fwd);
}
