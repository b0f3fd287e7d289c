/* The remote-control service's cover-art client: two imaging-client registrations, handle n
 * for peer block n, each opened toward the cover-art server of its peer's target. These
 * functions act at once in the stack task; a request without an open connection is answered
 * with the matching event and status 6. */
#include <string.h>

#include "bta/bi/bta_bi_api.h"
#include "bta/rc/bta_rc_int.h"
#include "include/bt_trace.h"

/* The cover-art handles of peer blocks 0 and 1. */
#define BTA_RC_CAC_NUM 2

static tBTA_RC_PEER_CB *bta_rc_cac_peer(UINT8 cac_handle) {
  for (UINT8 i = 0; i < BTA_RC_CAC_NUM; i++)
    if (bta_rc_cb.peer_cb[i].cac_bi_hdl == cac_handle && cac_handle != BTA_RC_HANDLE_NONE)
      return &bta_rc_cb.peer_cb[i];
  return NULL;
}

/* The block holds the phone of this address. */
static BOOLEAN bta_rc_cac_of_peer(const tBTA_RC_PEER_CB *p_peer, const UINT8 *addr) {
  return (p_peer->state == BTA_RC_ST_CONNECTING || p_peer->state == BTA_RC_ST_CONNECTED) &&
         bdcmp(p_peer->bd_addr, addr) == 0;
}

static BOOLEAN bta_rc_cac_is_open(UINT8 cac_handle) {
  tBTA_RC_PEER_CB *p_peer = bta_rc_cac_peer(cac_handle);
  return p_peer != NULL && p_peer->is_cac_open;
}

static void bta_rc_cac_report(UINT8 event, UINT8 cac_handle, tBTA_BIC *p_data) {
  if (bta_rc_cb.p_cac_cback != NULL)
    bta_rc_cb.p_cac_cback(event, cac_handle, p_data);
}

/* Reports `event` with status 6 for a request made without an open connection. */
static void bta_rc_cac_not_open(UINT8 event, UINT8 cac_handle) {
  tBTA_BIC d;
  tBTA_BI_XML xml;
  memset(&d, 0, sizeof(d));
  memset(&xml, 0, sizeof(xml));
  switch (event) {
    case BTA_RC_CAC_PROPERTIES_EVT:
      xml.prop.status = BTA_RC_CAC_NOT_OPEN;
      d.p_xml = &xml;
      break;
    case BTA_RC_CAC_CLOSE_EVT:
      d.close.status = BTA_RC_CAC_NOT_OPEN;
      break;
    case BTA_RC_CAC_GET_IMAGE_EVT:
      d.image.status = BTA_RC_CAC_NOT_OPEN;
      break;
    case BTA_RC_CAC_GET_THUMB_EVT:
      d.thumb.status = BTA_RC_CAC_NOT_OPEN;
      break;
    case BTA_RC_CAC_ABORT_EVT:
      d.abort.status = BTA_RC_CAC_NOT_OPEN;
      break;
    default:
      break;
  }
  bta_rc_cac_report(event, cac_handle, &d);
}

/* The imaging client's events. */
static void bta_rc_cac_cback(tBTA_BIC_EVT event, UINT8 handle, tBTA_BIC *p_data) {
  APPL_TRACE_DEBUG("bta_rc_cac_cback: event %d, handle: %d", event, handle);
  switch (event) {
    case BTA_BIC_REGISTER_EVT: {
      UINT8 hdl = p_data->reg.bi_hdl;
      if (bta_rc_cb.cac_reg_owed != 0)
        bta_rc_cb.cac_reg_owed--;
      /* Answers come in the order the registrations went: the first ones owed belong to an
       * enable that was refused or disabled since, and their slots are let go at once. */
      if (bta_rc_cb.cac_reg_stale != 0) {
        bta_rc_cb.cac_reg_stale--;
        if (hdl != BTA_BIC_INVALID_HANDLE)
          BTA_BicDeRegister(hdl);
        return;
      }
      if (hdl >= BTA_RC_CAC_NUM || bta_rc_cb.peer_cb[hdl].cac_bi_hdl != BTA_RC_HANDLE_NONE) {
        if (hdl != BTA_BIC_INVALID_HANDLE)
          BTA_BicDeRegister(hdl);
        return;
      }
      bta_rc_cb.peer_cb[hdl].cac_bi_hdl = hdl;
      bta_rc_cac_report(event, handle, p_data);
      return;
    }
    case BTA_BIC_OPEN_EVT: {
      tBTA_RC_PEER_CB *p_peer = bta_rc_cac_peer(handle);
      if (p_peer == NULL)
        return;
      if (bta_rc_cac_of_peer(p_peer, p_data->open.addr)) {
        if (p_data->open.status == BTA_BIC_OK)
          p_peer->is_cac_open = TRUE;
        bta_rc_cac_report(event, handle, p_data);
      } else if (p_data->open.status == BTA_BIC_OK && !p_peer->cac_closing) {
        /* Opened toward a phone that has left since: closed at once, never reported. */
        p_peer->is_cac_open = TRUE;
        p_peer->cac_closing = TRUE;
        BTA_BicClose(handle);
      }
      return;
    }
    case BTA_BIC_CLOSE_EVT: {
      tBTA_RC_PEER_CB *p_peer = bta_rc_cac_peer(handle);
      if (p_peer == NULL)
        return;
      p_peer->is_cac_open = FALSE;
      p_peer->cac_closing = FALSE;
      /* The close of a departed phone's connection is not reported once the next phone holds
       * the block. */
      BOOLEAN held = p_peer->state == BTA_RC_ST_CONNECTING || p_peer->state == BTA_RC_ST_CONNECTED;
      if (!held || bta_rc_cac_of_peer(p_peer, p_data->close.addr))
        bta_rc_cac_report(event, handle, p_data);
      return;
    }
    default:
      bta_rc_cac_report(event, handle, p_data);
      return;
  }
}

tBTA_STATUS BTA_RcCoverArtEnableClient(tBTA_RC_CAC_CBACK *p_cback, UINT8 app_id) {
  if (bta_rc_cb.cac_enabled)
    return BTA_SUCCESS;
  for (UINT8 i = 0; i < BTA_RC_CAC_NUM; i++) {
    if (BTA_BicRegister(bta_rc_cac_cback, app_id) != BTA_SUCCESS) {
      /* Refused: the registrations posted go again as soon as they are answered. */
      bta_rc_cb.cac_reg_stale = bta_rc_cb.cac_reg_owed;
      return BTA_NO_RESOURCES;
    }
    bta_rc_cb.cac_reg_owed++;
  }
  bta_rc_cb.p_cac_cback = p_cback;
  bta_rc_cb.cac_enabled = TRUE;
  return BTA_SUCCESS;
}

void BTA_RcCoverArtDisableClient(void) {
  /* The deregistrations always go (each takes the buffer its registration kept); the
   * registrations still unanswered go as soon as they are answered. */
  bta_rc_cb.cac_enabled = FALSE;
  bta_rc_cb.cac_reg_stale = bta_rc_cb.cac_reg_owed;
  for (UINT8 i = 0; i < BTA_RC_CAC_NUM; i++) {
    tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[i];
    if (p_peer->cac_bi_hdl != BTA_RC_HANDLE_NONE)
      BTA_BicDeRegister(p_peer->cac_bi_hdl);
    p_peer->cac_bi_hdl = BTA_RC_HANDLE_NONE;
    p_peer->is_cac_open = FALSE;
    p_peer->cac_closing = FALSE;
  }
}

UINT8 bta_rc_cac_handle_of(UINT8 rc_handle) {
  if (rc_handle >= BTA_RC_NUM_PEERS)
    return BTA_RC_HANDLE_NONE;
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[rc_handle];
  if (p_peer->state != BTA_RC_ST_CONNECTING && p_peer->state != BTA_RC_ST_CONNECTED)
    return BTA_RC_HANDLE_NONE;
  return p_peer->cac_bi_hdl;
}

tBTA_STATUS BTA_RcCoverArtOpen(UINT8 rc_handle, UINT8 sec_mask) {
  if (rc_handle >= BTA_RC_NUM_PEERS)
    return BTA_FAILURE;
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[rc_handle];
  if (p_peer->cac_bi_hdl == BTA_RC_HANDLE_NONE) {
    APPL_TRACE_ERROR("BTA_RcCoverArtOpen: no cover art handle for %d", rc_handle);
    return BTA_FAILURE;
  }
  if (p_peer->is_cac_open) {
    APPL_TRACE_WARNING("Cover art connection is already opened!");
    tBTA_BIC d;
    memset(&d, 0, sizeof(d));
    bdcpy(d.open.addr, p_peer->bd_addr);
    d.open.status = BTA_BIC_FAIL;
    bta_rc_cac_report(BTA_RC_CAC_OPEN_EVT, p_peer->cac_bi_hdl, &d);
    return BTA_SUCCESS;
  }
  tBTA_BIC_API_REQ *p = bta_bic_alloc_req(p_peer->cac_bi_hdl, 0, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->bip_service = BIP_SERVICE_COVER_ART;
  p->scn = 0;
  p->sec_mask = sec_mask;
  bdcpy(p->addr, p_peer->bd_addr);
  p->psm = p_peer->peer_feat.tg.psm;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcCoverArtClose(UINT8 cac_handle) {
  if (!bta_rc_cac_is_open(cac_handle)) {
    APPL_TRACE_WARNING("Open cover art connection First!");
    bta_rc_cac_not_open(BTA_RC_CAC_CLOSE_EVT, cac_handle);
    return BTA_SUCCESS;
  }
  /* Closing only once the close is posted: one not posted leaves the connection as it was. */
  tBTA_STATUS posted = BTA_BicClose(cac_handle);
  if (posted == BTA_SUCCESS)
    bta_rc_cac_peer(cac_handle)->cac_closing = TRUE;
  return posted;
}

void bta_rc_cac_close_peer(UINT8 index) {
  if (index >= BTA_RC_CAC_NUM)
    return;
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  if (!p_peer->is_cac_open || p_peer->cac_closing)
    return;
  p_peer->cac_closing = TRUE;
  BTA_BicClose(p_peer->cac_bi_hdl);
}

tBTA_STATUS BTA_RcCoverArtGetImageProperties(UINT8 cac_handle, const UINT8 *img_hdl) {
  if (!bta_rc_cac_is_open(cac_handle)) {
    APPL_TRACE_WARNING("Open cover art connection first!");
    bta_rc_cac_not_open(BTA_RC_CAC_PROPERTIES_EVT, cac_handle);
    return BTA_SUCCESS;
  }
  tBTA_BIC_API_REQ *p = bta_bic_alloc_req(cac_handle, BIP_OP_GET_IMG_PROP, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_bic_copy(p->param.img_hdl, (const char *)img_hdl, sizeof(p->param.img_hdl));
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcCoverArtGetImage(UINT8 cac_handle, const UINT8 *img_hdl, const char *p_path,
                                   const tBIP_IMAGE_DESC *p_param) {
  if (!bta_rc_cac_is_open(cac_handle)) {
    APPL_TRACE_WARNING("Open cover art connection first!");
    bta_rc_cac_not_open(BTA_RC_CAC_GET_IMAGE_EVT, cac_handle);
    return BTA_SUCCESS;
  }
  /* The descriptor travels behind the request, which points at it. */
  tBTA_BIC_API_REQ *p = bta_bic_alloc_req(cac_handle, BIP_OP_GET_IMG, sizeof(tBIP_IMAGE_DESC));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  tBIP_GET_IMG_REQ *r = &p->param.get_img;
  bta_bic_copy(r->hdl, (const char *)img_hdl, sizeof(r->hdl));
  bta_bic_copy(r->temp, p_path, sizeof(r->temp));
  if (p_param != NULL) {
    tBIP_IMAGE_DESC *p_desc = (tBIP_IMAGE_DESC *)(p + 1);
    *p_desc = *p_param;
    r->p_desc = p_desc;
  }
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcCoverArtGetThumbnail(UINT8 cac_handle, const UINT8 *img_hdl, const char *p_path) {
  if (!bta_rc_cac_is_open(cac_handle)) {
    APPL_TRACE_WARNING("Open cover art connection first!");
    bta_rc_cac_not_open(BTA_RC_CAC_GET_THUMB_EVT, cac_handle);
    return BTA_SUCCESS;
  }
  tBTA_BIC_API_REQ *p = bta_bic_alloc_req(cac_handle, BIP_OP_GET_THUMB, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_bic_copy(p->param.get_thm.hdl, (const char *)img_hdl, sizeof(p->param.get_thm.hdl));
  bta_bic_copy(p->param.get_thm.temp, p_path, sizeof(p->param.get_thm.temp));
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RcCoverArtAbort(UINT8 cac_handle) {
  if (!bta_rc_cac_is_open(cac_handle)) {
    APPL_TRACE_WARNING("Open cover art connection first!");
    bta_rc_cac_not_open(BTA_RC_CAC_ABORT_EVT, cac_handle);
    return BTA_SUCCESS;
  }
  return BTA_BicAbort(cac_handle);
}
