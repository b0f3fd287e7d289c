/* The imaging client's API: each request is one message posted to the stack task. The format
 * check and the release of XML results run in the caller's thread on the records given. */
#include <string.h>

#include "bta/bi/bta_bi_int.h"
#include "bta/fs/bta_fs_co.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Turns the user's calls into zero-filled records, so what a call leaves out reads as absent. The
// return value tells whether the message could be posted; the outcome comes later through the
// registered callback. Registration comes first, because its event delivers the handle that the
// other requests carry. Connects, operations, authentication answers and aborts share one record,
// and the client tells them apart by service, operation and slot state.
static const tBTA_SYS_REG bta_bic_reg = {bta_bic_hdl_event, NULL};

tBTA_STATUS BTA_BicRegister(tBTA_BIC_CBACK *p_cback, UINT8 app_id) {
  // The lock makes the test and the setting of `registered` one step against bta_bic_free_slot,
  // which clears the flag under the same lock when the last slot goes. If the buffers below are
  // missing the flag stays set, and the next call skips this block.
  GKI_sched_lock();
  if (!bta_bic_cb.registered) {
    bta_sys_register(BTA_ID_BIC, &bta_bic_reg);
    BIP_SetFsCbacks(bta_bi_open, bta_bi_close, bta_bi_read, bta_bi_write, bta_bi_seek);
    bta_bic_cb.registered = TRUE;
  }
  GKI_sched_unlock();
  /* The deregistration's buffer goes with the registration: taken now or not at all. */
  tBTA_BIC_API_REG *p = (tBTA_BIC_API_REG *)GKI_getbuf(sizeof(tBTA_BIC_API_REG));
  BT_HDR *p_dereg = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  // Both buffers or none: whichever one was obtained goes back to its pool.
  if (p == NULL || p_dereg == NULL) {
    if (p != NULL)
      GKI_freebuf(p);
    if (p_dereg != NULL)
      GKI_freebuf(p_dereg);
    return BTA_NO_RESOURCES;
  }
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_BIC_API_REG_EVT;
  p->p_cback = p_cback;
  p->app_id = app_id;
  p->p_dereg = p_dereg;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

/* Posted in the buffer its registration kept: it finds no buffer only for a handle that holds
 * none (not registered, or its deregistration posted already). */
tBTA_STATUS BTA_BicDeRegister(UINT8 handle) {
  // Taking the buffer also clears it in the slot, so a second call for the same registration falls
  // through to an ordinary post.
  BT_HDR *p = bta_bic_take_dereg(handle);
  if (p == NULL)
    return bta_sys_post_hdr(BTA_BIC_API_DEREG_EVT, handle);
  memset(p, 0, sizeof(*p));
  p->event = BTA_BIC_API_DEREG_EVT;
  p->layer_specific = handle;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BicClose(UINT8 handle) {
  return bta_sys_post_hdr(BTA_BIC_API_CLOSE_EVT, handle);
}

tBTA_BIC_API_REQ *bta_bic_alloc_req(UINT8 handle, UINT8 op, UINT16 extra) {
  UINT16 size = (UINT16)(sizeof(tBTA_BIC_API_REQ) + extra);
  tBTA_BIC_API_REQ *p = (tBTA_BIC_API_REQ *)GKI_getbuf(size);
  if (p == NULL)
    return NULL;
  memset(p, 0, size);
  p->hdr.event = BTA_BIC_API_REQ_EVT;
  p->bic_handle = handle;
  p->bip_op = op;
  return p;
}

/* A request; `with_path` leaves room for a path behind it. */
static tBTA_BIC_API_REQ *bta_bic_req(UINT8 handle, UINT8 op, bool with_path) {
  return bta_bic_alloc_req(handle, op,
                           with_path ? (UINT16)(bta_fs_cfg.max_path_len + 1) : (UINT16)0);
}

void bta_bic_copy(UINT8 *p_dst, const char *p_src, size_t size) {
  if (p_src == NULL) {
    p_dst[0] = 0;
    return;
  }
  // At most size - 1 bytes are taken so that the terminator fits: with size 8, a 10-character
  // source yields 7 characters and a 0. `size` must be at least 1.
  size_t n = strnlen(p_src, size - 1);
  memcpy(p_dst, p_src, n);
  p_dst[n] = 0;
}

tBTA_STATUS BTA_BicImagePush(UINT8 handle, UINT8 sec_mask, BD_ADDR bd_addr, UINT8 scn) {
  tBTA_BIC_API_REQ *p = bta_bic_req(handle, 0, false);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // The service marks this request as a connect, which bta_bic_hdl_event answers as busy unless
  // the slot is idle.
  p->bip_service = BIP_SERVICE_PUSH;
  p->sec_mask = sec_mask;
  bdcpy(p->addr, bd_addr);
  p->scn = scn;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BicAdvancedPrint(UINT8 handle, UINT8 sec_mask, BD_ADDR bd_addr, UINT8 scn,
                                 tBTA_BIS_CBACK *p_cback) {
  tBTA_BIC_API_REQ *p = bta_bic_req(handle, 0, false);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->bip_service = BIP_SERVICE_PRINT;
  p->sec_mask = sec_mask;
  bdcpy(p->addr, bd_addr);
  p->scn = scn;
  p->p_is_cback = p_cback;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BicPutImage(UINT8 handle, const char *p_name, tBIP_IMAGE_DESC *p_param) {
  tBTA_BIC_API_REQ *p = bta_bic_req(handle, BIP_OP_PUT_IMAGE, true);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  tBIP_PUT_IMAGE_REQ *r = &p->param.put_img;
  if (p_param != NULL)
    r->desc = *p_param;
  bta_bic_copy(r->obj, p_name, sizeof(r->obj));
  // The image name is what follows the last separator: with '/' as separator, "/pics/a.jpg" gives
  // "a.jpg", and a name without one is used whole. A NULL name leaves both fields empty.
  const char *p_last = p_name != NULL ? strrchr(p_name, bta_fs_cfg.path_separator) : NULL;
  bta_bic_copy(r->iname, p_last != NULL ? p_last + 1 : p_name, sizeof(r->iname));
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BicPutThumbnail(UINT8 handle, const char *p_name, const UINT8 *img_hdl) {
  tBTA_BIC_API_REQ *p = bta_bic_req(handle, BIP_OP_PUT_THUMB, true);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_bic_copy(p->param.put_thm.obj, p_name, sizeof(p->param.put_thm.obj));
  bta_bic_copy(p->param.put_thm.handle, (const char *)img_hdl, sizeof(p->param.put_thm.handle));
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BicPrintDpof(UINT8 handle, const char *p_name, tBTA_BIS_CBACK *p_cback) {
  tBTA_BIC_API_REQ *p = bta_bic_req(handle, BIP_OP_START_PRINT, true);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_bic_copy(p->param.print.obj, p_name, sizeof(p->param.print.obj));
  p->p_is_cback = p_cback;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BicGetStatus(UINT8 handle) {
  tBTA_BIC_API_REQ *p = bta_bic_req(handle, BIP_OP_GET_STATUS, false);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BicImagingCapabilities(UINT8 handle) {
  tBTA_BIC_API_REQ *p = bta_bic_req(handle, BIP_OP_GET_CAP, false);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BicAuthRsp(UINT8 handle, const char *p_password, const char *p_userid) {
  // Operation 0 without a service gets its meaning from the slot's state: while connecting it runs
  // bta_bic_auth_rsp, once connected it is an abort.
  tBTA_BIC_API_REQ *p = bta_bic_req(handle, 0, false);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  tBTA_BIC_API_AUTHRSP *a = &p->param.auth;
  if (p_password != NULL) {
    // The length, not a terminator, marks the end, so a password may fill the whole field; a
    // longer one is cut. A NULL argument leaves length 0, which the client hands on as no value.
    a->key_len = (UINT8)strnlen(p_password, sizeof(a->key));
    memcpy(a->key, p_password, a->key_len);
  }
  if (p_userid != NULL) {
    a->userid_len = (UINT8)strnlen(p_userid, sizeof(a->userid));
    memcpy(a->userid, p_userid, a->userid_len);
  }
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BicAbort(UINT8 handle) {
  tBTA_BIC_API_REQ *p = bta_bic_req(handle, 0, false);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// `event` must be the one the record was reported with, since it selects the union member whose
// arrays are freed ahead of the record. The caller's pointer is cleared, so a second call does
// nothing.
void BTA_BicFreeXmlData(UINT8 event, tBTA_BI_XML **pp_xml) {
  if (pp_xml == NULL || *pp_xml == NULL)
    return;
  tBTA_BI_XML *p = *pp_xml;
  switch (event) {
    case BTA_BIC_CAPS_EVT:
      if (p->caps.fmts != NULL)
        GKI_freebuf(p->caps.fmts);
      if (p->caps.attfmt != NULL)
        GKI_freebuf(p->caps.attfmt);
      break;
    case BTA_BIC_LIST_EVT:
      if (p->list.list.list != NULL)
        GKI_freebuf(p->list.list.list);
      break;
    case BTA_BIC_PROP_EVT:
      if (p->prop.variant != NULL)
        GKI_freebuf(p->prop.variant);
      if (p->prop.attach != NULL)
        GKI_freebuf(p->prop.attach);
      break;
    default:
      break;
  }
  GKI_freebuf(p);
  *pp_xml = NULL;
}

/* A descriptor's pixel against a format's: an identical size, or within a range, both bounds
 * included. A format without any size accepts every size. */
static BOOLEAN bta_bic_pixel_ok(tBIP_PIXEL *p_fmt, const tBIP_PIXEL *p_px) {
  // The open format is rewritten in place as 0x0 to 65535x65535, so the caller's capabilities
  // change. A descriptor with a zero side still fails the range test below.
  if (p_fmt->w == 0 && p_fmt->h == 0 && p_fmt->w2 == 0 && p_fmt->h2 == 0) {
    p_fmt->w2 = 0xFFFF;
    p_fmt->h2 = 0xFFFF;
  }
  // Without an upper bound just the exact size matches: a 640x480 format takes 640x480 alone,
  // while 640x480 to 1600x1200 also takes 1024x768.
  if (p_fmt->w2 == 0 || p_fmt->h2 == 0)
    return p_fmt->w == p_px->w && p_fmt->h == p_px->h;
  return p_px->w != 0 && p_px->h != 0 && p_px->w >= p_fmt->w && p_px->h >= p_fmt->h &&
         p_px->w <= p_fmt->w2 && p_px->h <= p_fmt->h2;
}

static bool bta_bic_enc_eq(const UINT8 *a, const UINT8 *b) {
  return strncmp((const char *)a, (const char *)b, BIP_IMG_ENC_LEN) == 0;
}

BOOLEAN BTA_BicCheckImageFormat(tBIP_IMAGING_CAPS *p_caps, tBIP_IMAGE_DESC *p_desc) {
  // With no capabilities there is nothing to check against, so even a NULL descriptor passes.
  if (p_caps == NULL) {
    APPL_TRACE_WARNING("imaging capabilities is NULL!!!");
    return TRUE;
  }
  if (p_desc == NULL)
    return FALSE;
  p_desc->pixel.w2 = 0;
  p_desc->pixel.h2 = 0;
  BOOLEAN result = FALSE;
  // The preferred format counts only when its presence bit is set; if it does not match, the list
  // of formats decides.
  if ((p_caps->pres & BIP_PRES_DE_CAP_PREFER) &&
      bta_bic_enc_eq(p_caps->prefer.encoding, p_desc->encoding))
    result = bta_bic_pixel_ok(&p_caps->prefer.pixel, &p_desc->pixel);
  if (result)
    return TRUE;
  for (UINT8 i = 0; p_caps->fmts != NULL && i < p_caps->num_fmts; i++) {
    tBIP_IMAGE_FORMAT *f = &p_caps->fmts[i];
    if (bta_bic_enc_eq(f->encoding, p_desc->encoding) &&
        bta_bic_pixel_ok(&f->pixel, &p_desc->pixel))
      return TRUE;
  }
  return result;
}
