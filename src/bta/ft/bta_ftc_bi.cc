/* The file transfer client as a front end for pushing images: when the peer's imaging
 * responder is chosen, the connection, image and thumbnail pushes, authentication and abort go
 * to the imaging client module, whose events become file transfer client events. The module
 * stays in W4_CONN for the whole imaging connection. */
#include <string.h>

#include "bta/fs/bta_fs_co.h"
#include "bta/ft/bta_ftc_int.h"
#include "include/bt_trace.h"
#include "stack/btu/btu.h"

#define BTA_FTC_BI_NO_HANDLE BTA_BIC_INVALID_HANDLE

const tBTA_FTC_BI_TBL bta_ftc_bi_action = {{bta_ftc_bic_register, bta_ftc_bic_deregister,
                                            bta_ftc_bic_authrsp, bta_ftc_bic_freexml,
                                            bta_ftc_bic_putact, bta_ftc_bic_abortact}};

BOOLEAN bta_ftc_bi_hook(UINT8 idx, tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  const tBTA_FTC_BI_TBL *p_tbl = p_bta_ft_cfg->p_bi_action;
  if (p_tbl == NULL || idx >= BTA_FTC_BI_NUM || p_tbl->act[idx] == NULL)
    return FALSE;
  p_tbl->act[idx](p_cb, p_data);
  return TRUE;
}

static void bta_ftc_bi_event(tBTA_FTC_CB *p_cb, tBTA_FTC_EVT event, tBTA_FTC *p_data) {
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(event, p_data);
}

static void bta_ftc_bi_status(tBTA_FTC_CB *p_cb, tBTA_FTC_EVT event, tBTA_FTC_STATUS status) {
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  data.status = status;
  bta_ftc_bi_event(p_cb, event, &data);
}

static void bta_ftc_bi_close_cmpl(tBTA_FTC_CB *p_cb) {
  tBTA_FTC_DATA data;
  memset(&data, 0, sizeof(data));
  data.hdr.event = BTA_FTC_CLOSE_CMPL_EVT;
  bta_ftc_sm_execute(p_cb, BTA_FTC_CLOSE_CMPL_EVT, &data);
}

/* The imaging connection ends here: the client deregisters (always posted, with the buffer its
 * registration took) and the close completes at once, since the imaging client reports no close
 * to a client that deregistered. A later open's registration is posted behind the
 * deregistration. */
static void bta_ftc_bi_end(tBTA_FTC_CB *p_cb) {
  if (p_cb->bic_handle != BTA_FTC_BI_NO_HANDLE)
    BTA_BicDeRegister(p_cb->bic_handle);
  p_cb->bic_handle = BTA_FTC_BI_NO_HANDLE;
  p_cb->bic_abort_owed = FALSE; /* it goes with its connection */
  bta_ftc_bi_close_cmpl(p_cb);
}

void bta_ftc_bic_register(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  p_cb->scn = p_data->sdp_ok.scn;
  p_cb->img_hdl[0] = 0;
  /* A registration no buffer carried would leave the open waiting for good: it fails now. */
  if (BTA_BicRegister(bta_ftc_bic_cback, p_cb->app_id) != BTA_SUCCESS)
    bta_ftc_bi_close_cmpl(p_cb);
}

void bta_ftc_bic_deregister(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  bta_ftc_bi_end(p_cb);
}

void bta_ftc_bic_authrsp(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_API_AUTHRSP *p_auth = &p_data->auth_rsp;
  char password[BTA_FTC_MAX_AUTH_KEY_SIZE + 1];
  char userid[BTA_FTC_MAX_USERID_LEN + 1];
  UINT8 klen =
      p_auth->key_len > BTA_FTC_MAX_AUTH_KEY_SIZE ? BTA_FTC_MAX_AUTH_KEY_SIZE : p_auth->key_len;
  UINT8 ulen =
      p_auth->userid_len > BTA_FTC_MAX_USERID_LEN ? BTA_FTC_MAX_USERID_LEN : p_auth->userid_len;
  memcpy(password, p_auth->key, klen);
  password[klen] = 0;
  memcpy(userid, p_auth->userid, ulen);
  userid[ulen] = 0;
  tBTA_STATUS posted =
      BTA_BicAuthRsp(p_cb->bic_handle, klen != 0 ? password : NULL, ulen != 0 ? userid : NULL);
  memset(password, 0, sizeof(password));
  memset(p_auth->key, 0, sizeof(p_auth->key));
  /* An answer no buffer carried would leave the open waiting for good: it fails now. */
  if (posted != BTA_SUCCESS)
    bta_ftc_bi_end(p_cb);
}

void bta_ftc_bic_freexml(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (p_cb->p_caps != NULL) {
    tBTA_BI_XML *p = (tBTA_BI_XML *)p_cb->p_caps;
    BTA_BicFreeXmlData(BTA_BIC_CAPS_EVT, &p);
    p_cb->p_caps = NULL;
  }
}

/* The abort kept for the imaging connection (stack task): TRUE once nothing is left to post,
 * posted or no longer wanted (the connection or the push it was for has ended). */
static BOOLEAN bta_ftc_bi_post_abort(void *p_ctx) {
  tBTA_FTC_CB *p_cb = (tBTA_FTC_CB *)p_ctx;
  if (p_cb->bic_abort_owed && p_cb->bic_handle != BTA_FTC_BI_NO_HANDLE &&
      BTA_BicAbort(p_cb->bic_handle) != BTA_SUCCESS)
    return FALSE;
  p_cb->bic_abort_owed = FALSE;
  return TRUE;
}

void bta_ftc_bic_putact(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  tBTA_FTC_API_PUT *p_put = &p_data->api_put;
  /* An abort asked before this push goes first; while it finds no buffer the push is refused
   * as one that found none. */
  if (p_cb->bic_handle == BTA_FTC_BI_NO_HANDLE || !bta_ftc_bi_post_abort(p_cb)) {
    bta_ftc_bi_status(p_cb, BTA_FTC_PUTFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  if (p_cb->img_hdl[0] != 0) {
    /* The responder asked for the thumbnail of the image it just took. A push no buffer
     * carried fails, and the thumbnail is still owed. */
    if (BTA_BicPutThumbnail(p_cb->bic_handle, p_put->p_name, p_cb->img_hdl) != BTA_SUCCESS) {
      bta_ftc_bi_status(p_cb, BTA_FTC_PUTFILE_EVT, BTA_FTC_FAIL);
      return;
    }
    p_cb->img_hdl[0] = 0;
    return;
  }
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  if (p_cb->p_name == NULL)
    p_cb->p_name = (char *)GKI_getbuf((UINT16)(max_path + 1));
  tBIP_IMAGE_DESC desc;
  memset(&desc, 0, sizeof(desc));
  if (p_put->has_param)
    desc = p_put->param.desc;
  /* An image the responder cannot take is refused before anything is sent. */
  if (p_cb->p_name == NULL || !p_put->has_param || !BTA_BicCheckImageFormat(p_cb->p_caps, &desc)) {
    bta_ftc_bi_status(p_cb, BTA_FTC_PUTFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  /* The name is kept for the thumbnail request only once the push is posted: one no buffer
   * carried fails, and the image last sent stays the one a thumbnail request names. */
  if (BTA_BicPutImage(p_cb->bic_handle, p_put->p_name, &desc) != BTA_SUCCESS) {
    bta_ftc_bi_status(p_cb, BTA_FTC_PUTFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  strncpy(p_cb->p_name, p_put->p_name, max_path);
  p_cb->p_name[max_path] = 0;
}

/* An abort that finds no buffer is kept and posted once one is free (lost, the push would run
 * on): it goes with its connection and is no longer wanted once the push has ended. */
void bta_ftc_bic_abortact(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data) {
  if (p_cb->bic_handle == BTA_FTC_BI_NO_HANDLE)
    return;
  p_cb->bic_abort_owed = TRUE;
  btu_post_or_keep(bta_ftc_bi_post_abort, p_cb);
}

/* The response code of a put, as a status. */
static tBTA_FTC_STATUS bta_ftc_bi_put_status(UINT8 rsp_code) {
  return bta_ftc_convert_obx_to_ftc_status((tOBX_STATUS)(rsp_code & ~OBX_FINAL));
}

void bta_ftc_bic_cback(tBTA_BIC_EVT event, UINT8 handle, tBTA_BIC *p_data) {
  tBTA_FTC_CB *p_cb = &bta_ftc_cb;
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  switch (event) {
    case BTA_BIC_REGISTER_EVT:
      if (p_data == NULL || p_data->reg.bi_hdl == BTA_FTC_BI_NO_HANDLE) {
        bta_ftc_bi_close_cmpl(p_cb);
        break;
      }
      p_cb->bic_handle = p_data->reg.bi_hdl;
      /* A connection no buffer carried fails the open; the registration goes with it. */
      if (BTA_BicImagePush(p_cb->bic_handle, p_cb->sec_mask, p_cb->bd_addr, p_cb->scn) !=
          BTA_SUCCESS)
        bta_ftc_bi_end(p_cb);
      break;
    case BTA_BIC_OPEN_EVT:
      /* A connect that failed (refused, or no imaging service there) ends the open here. */
      if (p_data == NULL || p_data->open.status != BTA_BIC_OK) {
        bta_ftc_bi_end(p_cb);
        break;
      }
      bta_sys_conn_open(BTA_ID_FTC, p_cb->app_id, p_cb->bd_addr);
      /* Without the responder's capabilities every image would be refused: a request no buffer
       * carried fails the open. */
      if (BTA_BicImagingCapabilities(p_cb->bic_handle) != BTA_SUCCESS) {
        bta_ftc_bi_end(p_cb);
        break;
      }
      data.open.service = BTA_FTC_BIP_SERVICE_ID;
      data.open.version = 0;
      bta_ftc_bi_event(p_cb, BTA_FTC_OPEN_EVT, &data);
      break;
    case BTA_BIC_AUTH_EVT:
      if (p_data != NULL) {
        data.auth.p_realm = p_data->auth.p_realm;
        data.auth.realm_len = p_data->auth.realm_len;
        data.auth.realm_charset = p_data->auth.charset;
        data.auth.userid_required = p_data->auth.userid_required;
      }
      bta_ftc_bi_event(p_cb, BTA_FTC_AUTH_EVT, &data);
      break;
    case BTA_BIC_CLOSE_EVT:
      if (p_cb->p_name != NULL) {
        GKI_freebuf(p_cb->p_name);
        p_cb->p_name = NULL;
      }
      bta_ftc_bi_end(p_cb);
      break;
    case BTA_BIC_PROGRESS_EVT:
      if (p_data != NULL) {
        data.prog.file_size = p_data->prog.obj_size;
        data.prog.bytes = (UINT16)p_data->prog.bytes;
      }
      bta_ftc_bi_event(p_cb, BTA_FTC_PROGRESS_EVT, &data);
      break;
    case BTA_BIC_PUT_RSP_EVT:
      p_cb->bic_abort_owed = FALSE; /* the push has ended: nothing left to stop */
      data.status = p_data != NULL ? bta_ftc_bi_put_status(p_data->put_rsp.rsp_code) : BTA_FTC_FAIL;
      bta_ftc_bi_event(p_cb, BTA_FTC_PUTFILE_EVT, &data);
      break;
    case BTA_BIC_THUMB_REQ_EVT:
      p_cb->bic_abort_owed = FALSE;
      if (p_data != NULL) {
        memcpy(p_cb->img_hdl, p_data->img_hdl, BIP_IMG_HDL_LEN - 1);
        p_cb->img_hdl[BIP_IMG_HDL_LEN - 1] = 0;
      }
      data.thumb.p_name = p_cb->p_name;
      data.thumb.handle = (char *)p_cb->img_hdl;
      bta_ftc_bi_event(p_cb, BTA_FTC_THUMBNAIL_EVT, &data);
      break;
    case BTA_BIC_CAPS_EVT:
      if (p_data != NULL && p_data->p_caps != NULL) {
        /* Taken over: the imaging client no longer frees it. */
        bta_ftc_bic_freexml(p_cb, NULL);
        p_cb->p_caps = p_data->p_caps;
        p_data->p_caps = NULL;
      }
      data.caps.p_bi_caps = p_cb->p_caps;
      bta_ftc_bi_event(p_cb, BTA_FTC_BI_CAPS_EVT, &data);
      break;
    case BTA_BIC_ABORT_EVT: {
      UINT8 st = p_data != NULL ? p_data->abort.status : 0;
      UINT8 code = st == 0 ? OBX_RSP_GONE : st == 5 ? OBX_RSP_FORBIDDEN : OBX_RSP_OK;
      data.status = bta_ftc_bi_put_status(code);
      bta_ftc_bi_event(p_cb, BTA_FTC_PUTFILE_EVT, &data);
      break;
    }
    default:
      APPL_TRACE_WARNING("bta_ftc_bic_cback unhandled event");
      break;
  }
}
