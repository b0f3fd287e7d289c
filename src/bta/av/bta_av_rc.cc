/* Audio source service: remote control. The AVRCP handles and their blocks, the listening
 * handle for peers that connect AVRCP only, the AVRCP search that decides whether this side
 * opens AVRCP, the received AVRCP messages (pass-through and group navigation answered from
 * the operation table, GetCapabilities and unlisted notifications answered here, the rest to
 * the application) and what the application sends. All run in the stack task. */
#include <string.h>

#include "bta/ar/bta_ar_rc.h"
#include "bta/av/bta_av_int.h"
#include "bta/rc/bta_rc_int.h"
#include "include/bt_trace.h"
#include "stack/avrc/avrc_api.h"
#include "stack/sdp/sdp_api.h"

/* Status bits of an RC block. */
#define BTA_AV_RC_ST_ACP 0x10  /* opened as acceptor */
#define BTA_AV_RC_ST_CONN 0x20 /* the AVRCP connection is up */

/* The link index of the AVRCP-only peer (lcb[5]). */
#define BTA_AV_RC_LIDX (BTA_AV_NUM_LINKS + 1)
/* A discovery of an AVRCP-only peer: these bits ORed with the RC handle. */
#define BTA_AV_RC_DISC_ONLY 0xC0
#define BTA_AV_RC_DISC_IDX_MSK 0x3F
#define BTA_AV_RC_DISC_BUF_SIZE 1000

/* Supported-features bits of a peer's target record. */
#define BTA_AV_PEER_TG_BROWSE 0x0040
#define BTA_AV_PEER_TG_COVER_ART 0x0380

/* The low three local feature bits are the control of every AVRCP handle. */
#define BTA_AV_RC_CONTROL_MSK 0x07

/* The length of a vendor-unique pass-through's data in group navigation. */
#define BTA_AV_GROUP_NAV_LEN 5
/* A metadata PDU header: PDU id, packet type, parameter length. */
#define BTA_AV_META_HDR_LEN 4

static tBTA_AV_SCB *bta_av_rc_scb(UINT8 shdl) {
  if (shdl == 0 || shdl > BTA_AV_NUM_STRS)
    return NULL;
  return bta_av_cb.p_scb[shdl - 1];
}

/* ---- callbacks of AVRCP and SDP ---- */

static void bta_av_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr) {
  APPL_TRACE_EVENT("bta_av_rc_ctrl_cback handle:%d event:%d", handle, event);
  if (event == AVRC_OPEN_IND_EVT || event == AVRC_CLOSE_IND_EVT) {
    /* Kept in order with the module's other stack events when no buffer carries it (or while
     * earlier ones are kept), so that a close never overtakes its channel's open. */
    tBTA_AV_RC_CONN_CHG msg;
    memset(&msg, 0, sizeof(msg));
    msg.hdr.event = event == AVRC_OPEN_IND_EVT ? BTA_AV_AVRC_OPEN_EVT : BTA_AV_AVRC_CLOSE_EVT;
    msg.handle = handle;
    if (peer_addr != NULL)
      bdcpy(msg.peer_addr, peer_addr);
    bta_av_post_evt(&msg.hdr, sizeof(msg), BTA_AV_KEPT_KEY_RC(handle),
                    event == AVRC_OPEN_IND_EVT ? BTU_PEND_OPEN : BTU_PEND_END);
  } else if (event == AVRC_CMD_TIMEOUT_EVT) {
    /* Reported at once: it needs no buffer. */
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.rc_cmd_tout.rc_handle = handle;
    av.rc_cmd_tout.label = (UINT8)result;
    if (bta_av_cb.p_cback != NULL)
      bta_av_cb.p_cback(BTA_AV_RC_CMD_TOUT_EVT, &av);
  }
}

/* A received message goes to the module in order with its other stack events (the channel's
 * open ahead of it), posted or kept (bta_ar_rc.h). */
static void bta_av_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *p_msg) {
  bta_ar_rc_msg_post(&bta_av_kept, BTA_AV_AVRC_MSG_EVT, BTA_AV_KEPT_KEY_RC(handle), handle, label,
                     opcode, p_msg);
}

void bta_av_kept_drop(const BT_HDR *p_msg) {
  if (p_msg->event == BTA_AV_AVRC_MSG_EVT)
    bta_ar_rc_msg_drop(p_msg);
}

/* The end of the remote-control search, posted with its identity: the module takes it only
 * while it is still the search it waits for. */
static void bta_av_avrc_sdp_cback(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 user) {
  (void)status;
  (void)user;
  tBTA_AV_SDP_RES msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_AV_SDP_AVRC_DISC_EVT;
  msg.search_id = id;
  bta_av_post_evt(&msg.hdr, sizeof(msg), BTA_AV_KEPT_KEY_RC_SEARCH, BTU_PEND_MARK);
}

/* ---- RC blocks ---- */

tBTA_AV_RCB *bta_av_get_rcb_by_shdl(UINT8 shdl) {
  for (int i = 0; i < BTA_AV_NUM_RCB; i++)
    if (bta_av_cb.rcb[i].shdl == shdl && bta_av_cb.rcb[i].handle != BTA_AV_RC_HANDLE_NONE)
      return &bta_av_cb.rcb[i];
  return NULL;
}

UINT8 bta_av_rc_create(tBTA_AV_CB *p_cb, UINT8 role, UINT8 shdl, UINT8 lidx) {
  BD_ADDR bda;
  UINT8 status = 0;
  if (role == BTA_AV_RC_ACP) {
    tBTA_AV_RCB *p_rcb = bta_av_get_rcb_by_shdl(shdl);
    if (p_rcb != NULL) {
      APPL_TRACE_ERROR("bta_av_rc_create ACP handle exist for shdl:%d", shdl);
      return p_rcb->handle;
    }
    bdsetany(bda);
    status = BTA_AV_RC_ST_ACP;
  } else {
    tBTA_AV_SCB *p_scb = bta_av_rc_scb(shdl);
    if (p_scb == NULL)
      return BTA_AV_RC_HANDLE_NONE;
    bdcpy(bda, p_scb->peer_addr);
  }
  tAVRC_CONN_CB ccb;
  memset(&ccb, 0, sizeof(ccb));
  ccb.p_ctrl_cback = bta_av_rc_ctrl_cback;
  ccb.p_msg_cback = bta_av_rc_msg_cback;
  ccb.company_id = p_bta_av_cfg->company_id;
  ccb.conn = role;
  ccb.control = (UINT8)(p_cb->features & BTA_AV_RC_CONTROL_MSK);
  UINT8 rc_handle = BTA_AV_RC_HANDLE_NONE;
  if (AVRC_Open(&rc_handle, &ccb, bda) != AVRC_SUCCESS)
    return BTA_AV_RC_HANDLE_NONE;
  if (rc_handle >= BTA_AV_NUM_RCB) {
    /* A handle no block can hold is given back. */
    AVRC_Close(rc_handle);
    return BTA_AV_RC_HANDLE_NONE;
  }
  tBTA_AV_RCB *p_rcb = &p_cb->rcb[rc_handle];
  if (p_rcb->handle != BTA_AV_RC_HANDLE_NONE)
    APPL_TRACE_ERROR("bta_av_rc_create found duplicated handle:%d", rc_handle);
  memset(p_rcb, 0, sizeof(*p_rcb));
  p_rcb->status = status;
  p_rcb->handle = rc_handle;
  p_rcb->shdl = shdl;
  p_rcb->lidx = lidx;
  if (lidx == BTA_AV_RC_LIDX) {
    p_cb->rc_acp_handle = rc_handle;
    p_cb->rc_acp_idx = (UINT8)(rc_handle + 1);
  }
  APPL_TRACE_DEBUG("bta_av_rc_create role:%d shdl:%d lidx:%d handle:%d", role, shdl, lidx,
                   rc_handle);
  return rc_handle;
}

void bta_av_del_rc(tBTA_AV_RCB *p_rcb) {
  if (p_rcb->is_cas_open) {
    BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
    if (p_msg != NULL) {
      memset(p_msg, 0, sizeof(*p_msg));
      p_msg->event = BTA_BIS_API_CLOSE_EVT;
      bta_sys_sendmsg(p_msg);
    }
    APPL_TRACE_DEBUG("bta_av_close_cas");
  }
  if (p_rcb->handle == BTA_AV_RC_HANDLE_NONE)
    return;
  UINT8 handle = p_rcb->handle;
  APPL_TRACE_DEBUG("bta_av_del_rc handle:%d shdl:%d status:0x%x", handle, p_rcb->shdl,
                   p_rcb->status);
  tBTA_AV_SCB *p_scb = bta_av_rc_scb(p_rcb->shdl);
  if (p_scb != NULL) {
    if (p_scb->rc_handle == handle)
      p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
    bta_sys_stop_timer(&p_scb->timer);
  }
  if (!(p_rcb->status & BTA_AV_RC_ST_CONN)) {
    p_rcb->status = 0;
    p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
    p_rcb->shdl = 0;
    p_rcb->lidx = 0;
  }
  AVRC_Close(handle);
  if (handle == bta_av_cb.rc_acp_handle)
    bta_av_cb.rc_acp_handle = BTA_AV_RC_HANDLE_NONE;
}

/* ---- connection opened and closed ---- */

void bta_av_rc_opened(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  UINT8 h = p_data->rc_conn_chg.handle;
  tBTA_AV_RC_OPEN rc_open;
  memset(&rc_open, 0, sizeof(rc_open));
  tBTA_AV_SCB *p_scb = NULL;
  UINT8 shdl = 0;
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = p_cb->p_scb[i];
    if (p != NULL && bdcmp(p->peer_addr, p_data->rc_conn_chg.peer_addr) == 0) {
      p_scb = p;
      p->rc_handle = h;
      bta_sys_stop_timer(&p->timer);
      shdl = (UINT8)(i + 1);
      rc_open.av_handle = p->hndl;
      break;
    }
  }
  if (h >= BTA_AV_NUM_RCB || p_cb->rcb[h].handle == BTA_AV_RC_HANDLE_NONE) {
    APPL_TRACE_ERROR("not a valid handle:%d any more", h);
    return;
  }
  tBTA_AV_RCB *p_rcb = &p_cb->rcb[h];
  if ((p_cb->features & BTA_AV_FEAT_BROWSE) && p_rcb->peer_features == 0)
    AVRC_OpenBrowse(h, AVRC_CONN_ACP);
  if (p_scb != NULL && p_rcb->lidx == BTA_AV_RC_LIDX) {
    /* It came in on the listening handle while the stream has a handle of its own: that one
     * becomes the listening handle. */
    for (int j = 0; j < BTA_AV_NUM_RCB; j++) {
      tBTA_AV_RCB *p_rcb2 = &p_cb->rcb[j];
      if (p_rcb2 == p_rcb || p_rcb2->shdl != shdl || p_rcb2->handle == BTA_AV_RC_HANDLE_NONE)
        continue;
      p_rcb2->shdl = p_rcb->shdl;
      p_rcb->lidx = p_rcb2->lidx;
      p_rcb2->lidx = BTA_AV_RC_LIDX;
      p_cb->rc_acp_handle = p_rcb2->handle;
      p_cb->rc_acp_idx = (UINT8)(j + 1);
      APPL_TRACE_DEBUG("switching RCB rc_acp_handle:%d idx:%d", p_cb->rc_acp_handle,
                       p_cb->rc_acp_idx);
      break;
    }
  }
  p_rcb->shdl = shdl;
  p_rcb->status |= BTA_AV_RC_ST_CONN;
  tBTA_AV_LCB *p_lcb_rc = &p_cb->lcb[BTA_AV_NUM_LINKS];
  if (p_scb == NULL && p_lcb_rc->lidx == 0) {
    /* A peer connected by AVRCP only. */
    bdcpy(p_lcb_rc->addr, p_data->rc_conn_chg.peer_addr);
    p_lcb_rc->lidx = BTA_AV_RC_LIDX;
    p_lcb_rc->conn_msk = 1;
    p_rcb->lidx = BTA_AV_RC_LIDX;
    rc_open.av_handle = (tBTA_AV_HNDL)(BTA_AV_RC_DISC_ONLY | h);
  }
  rc_open.rc_handle = h;
  rc_open.peer_features = p_rcb->peer_features;
  rc_open.tg = p_rcb->peer_tg;
  rc_open.ct = p_rcb->peer_ct;
  bdcpy(rc_open.peer_addr, p_data->rc_conn_chg.peer_addr);
  rc_open.status = BTA_AV_SUCCESS;
  if (rc_open.peer_features == 0) {
    /* Not known yet: reported as a controller until the search tells more. */
    rc_open.peer_features = BTA_AV_FEAT_RCCT;
    bta_av_rc_disc(rc_open.av_handle);
  }
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.rc_open = rc_open;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_AV_RC_OPEN_EVT, &av);
  if ((p_cb->features & BTA_AV_FEAT_BROWSE) && (rc_open.peer_features & BTA_AV_FEAT_BROWSE) &&
      !(p_rcb->status & BTA_AV_RC_ST_ACP))
    AVRC_OpenBrowse(h, AVRC_CONN_INT);
}

void bta_av_rc_closed(tBTA_AV_DATA *p_data) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  UINT8 h = p_data->rc_conn_chg.handle;
  tBTA_AV_RC_CLOSE rc_close;
  memset(&rc_close, 0, sizeof(rc_close));
  rc_close.rc_handle = BTA_AV_RC_HANDLE_NONE;
  bdcpy(rc_close.peer_addr, p_data->rc_conn_chg.peer_addr);
  BOOLEAN other_connected = FALSE;
  for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
    tBTA_AV_RCB *p_rcb = &p_cb->rcb[i];
    if (p_rcb->handle == h) {
      rc_close.rc_handle = (UINT8)i;
      p_rcb->status &= (UINT8)~BTA_AV_RC_ST_CONN;
      p_rcb->peer_features = 0;
      tBTA_AV_SCB *p_scb = bta_av_rc_scb(p_rcb->shdl);
      if (p_rcb->shdl != 0 && p_scb != NULL) {
        if (p_scb->rc_handle == h)
          p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
        p_rcb->shdl = 0;
        p_rcb->lidx = 0;
      } else {
        if (p_rcb->lidx == BTA_AV_RC_LIDX) {
          p_cb->lcb[BTA_AV_NUM_LINKS].conn_msk = 0;
          p_cb->lcb[BTA_AV_NUM_LINKS].lidx = 0;
        }
        p_rcb->shdl = 0;
        p_rcb->lidx = 0;
      }
      if (!(p_rcb->status & BTA_AV_RC_ST_ACP)) {
        p_rcb->status = 0;
        p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
      } else {
        bta_av_del_rc(p_rcb);
        if (p_cb->rc_acp_handle == BTA_AV_RC_HANDLE_NONE && (p_cb->features & BTA_AV_FEAT_RCTG))
          bta_av_rc_create(p_cb, BTA_AV_RC_ACP, 0, BTA_AV_RC_LIDX);
      }
    } else if (p_rcb->handle != BTA_AV_RC_HANDLE_NONE && (p_rcb->status & BTA_AV_RC_ST_CONN)) {
      other_connected = TRUE;
    }
  }
  if (!other_connected)
    bta_av_sm_execute(p_cb, BTA_AV_AVRC_NONE_EVT, NULL);
  if (rc_close.rc_handle == BTA_AV_RC_HANDLE_NONE)
    rc_close.rc_handle = h;
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.rc_close = rc_close;
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(BTA_AV_RC_CLOSE_EVT, &av);
}

/* ---- the AVRCP search ---- */

/* The peer a search value names now: the peer connected on an RC handle (an AVRCP-only
 * connection) or the peer of a stream. FALSE when it names none. */
static BOOLEAN bta_av_rc_disc_peer(UINT8 disc, BD_ADDR bda) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  if ((disc & BTA_AV_RC_DISC_ONLY) == BTA_AV_RC_DISC_ONLY) {
    UINT8 rc_handle = disc & BTA_AV_RC_DISC_IDX_MSK;
    if (rc_handle >= BTA_AV_NUM_RCB || !(p_cb->rcb[rc_handle].status & BTA_AV_RC_ST_CONN))
      return FALSE;
    UINT8 lidx = p_cb->rcb[rc_handle].lidx;
    if (lidx == 0 || lidx > BTA_AV_NUM_LINKS + 1)
      return FALSE;
    bdcpy(bda, p_cb->lcb[lidx - 1].addr);
    return TRUE;
  }
  tBTA_AV_SCB *p_scb = bta_av_rc_scb(disc & BTA_AV_RC_DISC_IDX_MSK);
  if (p_scb == NULL)
    return FALSE;
  bdcpy(bda, p_scb->peer_addr);
  return TRUE;
}

static void bta_av_rc_disc_next(void);

/* Starts the search of the peer bda that `disc` names; FALSE when it cannot start now. */
static BOOLEAN bta_av_rc_disc_start(UINT8 disc, BD_ADDR bda) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  static UINT16 attr_list[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                               ATTR_ID_SUPPORTED_FEATURES};
  if (!bta_sdp_search_avrc_service(&p_cb->rc_search, UUID_SERVCLASS_AV_REMOTE_CONTROL, bda,
                                   BTA_AV_RC_DISC_BUF_SIZE, 3, attr_list, bta_av_avrc_sdp_cback, 0))
    return FALSE;
  p_cb->disc = disc;
  bdcpy(p_cb->disc_addr, bda);
  return TRUE;
}

/* Keeps the search of the peer bda for when the finder is free, after those asked before it:
 * one entry per RC handle or stream (the values a stream is named by count as one), which a
 * new ask of the same handle or stream gives to the peer it names now. So the list never holds
 * more than the handles and streams there are. */
static void bta_av_rc_disc_keep(UINT8 disc, BD_ADDR bda) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  if ((disc & BTA_AV_RC_DISC_ONLY) != BTA_AV_RC_DISC_ONLY)
    disc &= BTA_AV_RC_DISC_IDX_MSK;
  UINT8 i = 0;
  while (i < p_cb->disc_wait_num && p_cb->disc_wait[i].disc != disc)
    i++;
  if (i == BTA_AV_RC_DISC_WAIT_MAX)
    return;
  if (i == p_cb->disc_wait_num) {
    p_cb->disc_wait[i].disc = disc;
    p_cb->disc_wait_num++;
  }
  bdcpy(p_cb->disc_wait[i].addr, bda);
}

void bta_av_rc_disc(UINT8 disc) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  APPL_TRACE_DEBUG("bta_av_rc_disc 0x%x, %d", disc, p_cb->disc);
  BD_ADDR bda;
  if (disc == 0 || !bta_av_rc_disc_peer(disc, bda))
    return;
  if (p_cb->disc == 0) {
    if (bta_av_rc_disc_start(disc, bda))
      return;
    /* The finder runs the remote-control service's search, or one this module let go. */
    if (!bta_sdp_search_avrc_wait(bta_av_rc_disc_next))
      return;
  }
  /* One search at a time: this one starts once those running and waiting before it are done. */
  bta_av_rc_disc_keep(disc, bda);
}

void bta_av_rc_disc_clear(void) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  p_cb->disc_wait_num = 0;
  bta_sdp_search_avrc_unwait(bta_av_rc_disc_next);
  /* A search still running keeps its database until its end, which then reaches nobody. */
  bta_sdp_search_release(&p_cb->rc_search);
  p_cb->disc = 0;
}

/* Starts the first search that waits, once the module's own has ended and the finder is free:
 * only while the peer that asked for it is still the one its value names (otherwise it is
 * dropped and the next is tried). One the finder cannot start yet stays first and the module
 * waits for the finder again. */
static void bta_av_rc_disc_next(void) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  while (p_cb->disc == 0 && p_cb->disc_wait_num > 0) {
    tBTA_AV_RC_DISC_WAIT wait = p_cb->disc_wait[0];
    BD_ADDR bda;
    if (bta_av_rc_disc_peer(wait.disc, bda) && bdcmp(bda, wait.addr) == 0 &&
        !bta_av_rc_disc_start(wait.disc, bda) && bta_sdp_search_avrc_wait(bta_av_rc_disc_next))
      return;
    p_cb->disc_wait_num--;
    memmove(&p_cb->disc_wait[0], &p_cb->disc_wait[1],
            p_cb->disc_wait_num * sizeof(tBTA_AV_RC_DISC_WAIT));
  }
}

tBTA_AV_FEAT bta_av_check_peer_features(UINT16 service_uuid, tBTA_AV_RC_INFO *p_rc_peer_info) {
  tBTA_AV_FEAT peer_features = 0;
  p_rc_peer_info->version = 0;
  tSDP_DISC_REC *p_rec = NULL;
  tSDP_DISCOVERY_DB *p_db = bta_av_cb.rc_search.p_db;
  while (p_db != NULL && (p_rec = SDP_FindServiceInDb(p_db, service_uuid, p_rec)) != NULL) {
    if (SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_CLASS_ID_LIST) != NULL)
      peer_features |=
          service_uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL ? BTA_AV_FEAT_RCCT : BTA_AV_FEAT_RCTG;
    if (SDP_FindAttributeInRec(p_rec, ATTR_ID_BT_PROFILE_DESC_LIST) == NULL)
      continue;
    UINT16 version = 0;
    SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_AV_REMOTE_CONTROL, &version);
    p_rc_peer_info->version = version;
    if (version == AVRC_REV_1_3) {
      peer_features |= BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA;
    } else if (version > AVRC_REV_1_3) {
      peer_features |= BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA | BTA_AV_FEAT_ADV_CTRL;
      UINT32 v;
      if (sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES), 2, &v)) {
        UINT16 features = (UINT16)v;
        p_rc_peer_info->features = features;
        if (features & BTA_AV_PEER_TG_BROWSE)
          peer_features |= BTA_AV_FEAT_BROWSE;
        if (features & BTA_AV_PEER_TG_COVER_ART)
          peer_features |= BTA_AV_FEAT_COVER_ART;
      }
    }
  }
  APPL_TRACE_DEBUG("peer_features:x%x", peer_features);
  return peer_features;
}

static void bta_av_rc_disc_report(UINT8 disc, tBTA_AV_FEAT peer_features, const tBTA_AV_RC_INFO &ct,
                                  const tBTA_AV_RC_INFO &tg);

void bta_av_rc_disc_done(tBTA_AV_DATA *p_data) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  /* The end of a search let go (a disable) or of an earlier one reaches nobody. */
  if (!bta_sdp_search_is_current(&p_cb->rc_search, p_data->sdp_res.search_id))
    return;
  UINT8 disc = p_cb->disc;
  tBTA_AV_RC_INFO ct, tg;
  memset(&ct, 0, sizeof(ct));
  memset(&tg, 0, sizeof(tg));
  tBTA_AV_FEAT peer_features = bta_av_check_peer_features(UUID_SERVCLASS_AV_REMOTE_CONTROL, &ct);
  peer_features |= bta_av_check_peer_features(UUID_SERVCLASS_AV_REM_CTRL_TARGET, &tg);
  p_cb->disc = 0;
  bta_sdp_search_release(&p_cb->rc_search);
  /* The answer is the searched peer's: a handle or stream that another peer took meanwhile
   * does not get it. */
  BD_ADDR bda;
  if (disc != 0 && bta_av_rc_disc_peer(disc, bda) && bdcmp(bda, p_cb->disc_addr) == 0)
    bta_av_rc_disc_report(disc, peer_features, ct, tg);
  bta_av_rc_disc_next();
}

/* The searched peer's features go to its RC, or open one for its stream. */
static void bta_av_rc_disc_report(UINT8 disc, tBTA_AV_FEAT peer_features, const tBTA_AV_RC_INFO &ct,
                                  const tBTA_AV_RC_INFO &tg) {
  tBTA_AV_CB *p_cb = &bta_av_cb;
  tBTA_AV_SCB *p_scb = NULL;
  UINT8 rc_handle;
  if ((disc & BTA_AV_RC_DISC_ONLY) == BTA_AV_RC_DISC_ONLY) {
    rc_handle = disc & BTA_AV_RC_DISC_IDX_MSK;
  } else {
    p_scb = bta_av_rc_scb(disc & BTA_AV_RC_DISC_IDX_MSK);
    if (p_scb == NULL)
      return;
    rc_handle = p_scb->rc_handle;
  }
  APPL_TRACE_DEBUG("peer_features 0x%x, local_features 0x%x", peer_features, p_cb->features);
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  if (rc_handle < BTA_AV_NUM_RCB) {
    tBTA_AV_RCB *p_rcb = &p_cb->rcb[rc_handle];
    p_rcb->peer_features = peer_features;
    p_rcb->peer_ct = ct;
    p_rcb->peer_tg = tg;
    av.rc_feat.rc_handle = rc_handle;
    av.rc_feat.peer_features = peer_features;
    av.rc_feat.tg = tg;
    av.rc_feat.ct = ct;
    if (p_cb->p_cback != NULL)
      p_cb->p_cback(BTA_AV_RC_FEAT_EVT, &av);
    return;
  }
  if (p_scb == NULL)
    return;
  if (((p_cb->features & BTA_AV_FEAT_RCCT) && (peer_features & BTA_AV_FEAT_RCTG)) ||
      ((p_cb->features & BTA_AV_FEAT_RCTG) && (peer_features & BTA_AV_FEAT_RCCT))) {
    tBTA_AV_LCB *p_lcb = bta_av_find_lcb(p_scb->peer_addr, BTA_AV_LCB_FIND);
    if (p_lcb == NULL) {
      APPL_TRACE_ERROR("can not find LCB!!");
      return;
    }
    UINT8 h = bta_av_rc_create(p_cb, BTA_AV_RC_INT, (UINT8)(p_scb->hdi + 1), p_lcb->lidx);
    if (h < BTA_AV_NUM_RCB) {
      p_cb->rcb[h].peer_features = peer_features;
      p_cb->rcb[h].peer_ct = ct;
      p_cb->rcb[h].peer_tg = tg;
    }
  } else if (p_scb->use_rc) {
    p_scb->use_rc = FALSE;
    av.rc_open.rc_handle = 0;
    av.rc_open.av_handle = 0;
    av.rc_open.peer_features = 0;
    bdcpy(av.rc_open.peer_addr, p_scb->peer_addr);
    av.rc_open.status = BTA_AV_FAIL_SDP;
    if (p_cb->p_cback != NULL)
      p_cb->p_cback(BTA_AV_RC_OPEN_EVT, &av);
  }
}

/* ---- received messages ---- */

/* Whether operation id `op` is set in an operation table of eight words. */
static BOOLEAN bta_av_op_supported(const UINT16 *p_tbl, UINT8 op) {
  return p_tbl != NULL && (p_tbl[op >> 4] & (1u << (op & 0x0F))) != 0;
}

/* A pass-through command's answer: the new ctype, INTERIM when the application completes it. */
static UINT8 bta_av_pass_answer(tBTA_AV_CB *p_cb, tAVRC_MSG_PASS *p_pass) {
  BOOLEAN inquiry = p_pass->hdr.ctype == AVRC_CMD_SPEC_INQ || p_pass->hdr.ctype == AVRC_CMD_GEN_INQ;
  UINT8 rsp = AVRC_RSP_NOT_IMPL;
  if (p_pass->op_id == AVRC_ID_VENDOR) {
    if ((p_cb->features & BTA_AV_FEAT_METADATA) && p_bta_av_cfg->avrc_group &&
        p_pass->pass_len == BTA_AV_GROUP_NAV_LEN && p_pass->p_pass_data != NULL) {
      const UINT8 *d = p_pass->p_pass_data;
      UINT32 company = (UINT32)d[0] << 16 | (UINT32)d[1] << 8 | d[2];
      if (company == AVRC_CO_METADATA) {
        UINT16 vu_op = (UINT16)(d[3] << 8 | d[4]);
        BOOLEAN nav = vu_op == AVRC_PDU_NEXT_GROUP || vu_op == AVRC_PDU_PREV_GROUP;
        if (inquiry)
          rsp = nav ? AVRC_RSP_IMPL_STBL : AVRC_RSP_NOT_IMPL;
        else
          rsp = nav ? AVRC_RSP_ACCEPT : AVRC_RSP_REJ;
      }
    }
  } else if (inquiry) {
    rsp =
        bta_av_op_supported(p_bta_av_rc_id, p_pass->op_id) ? AVRC_RSP_IMPL_STBL : AVRC_RSP_NOT_IMPL;
  } else if (bta_av_op_supported(p_bta_av_rc_id, p_pass->op_id)) {
    rsp = AVRC_RSP_ACCEPT;
  } else if (p_bta_av_cfg->rc_pass_rsp == AVRC_RSP_INTERIM &&
             bta_av_op_supported(p_bta_av_rc_id_ac, p_pass->op_id)) {
    rsp = AVRC_RSP_INTERIM;
  }
  APPL_TRACE_DEBUG("ctype %d", rsp);
  return rsp;
}

static void bta_av_rc_pass_msg(tBTA_AV_CB *p_cb, tBTA_AV_RC_MSG *p_msg) {
  tAVRC_MSG_PASS *p_pass = &p_msg->msg.pass;
  UINT8 ctype = p_pass->hdr.ctype;
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  if (ctype != AVRC_CMD_CTRL && ctype != AVRC_CMD_SPEC_INQ && ctype != AVRC_CMD_GEN_INQ) {
    if (ctype < AVRC_RSP_ACCEPT) {
      p_pass->hdr.ctype = AVRC_RSP_REJ;
      AVRC_PassRsp(p_msg->handle, p_msg->label, p_pass);
    } else {
      av.remote_rsp.rc_handle = p_msg->handle;
      av.remote_rsp.rc_id = p_pass->op_id;
      av.remote_rsp.key_state = p_pass->state;
      av.remote_rsp.rsp_code = ctype;
      av.remote_rsp.label = p_msg->label;
      if (p_cb->p_cback != NULL)
        p_cb->p_cback(BTA_AV_REMOTE_RSP_EVT, &av);
    }
    return;
  }
  UINT8 rsp = bta_av_pass_answer(p_cb, p_pass);
  p_pass->hdr.ctype = rsp;
  if (rsp != AVRC_RSP_INTERIM)
    AVRC_PassRsp(p_msg->handle, p_msg->label, p_pass);
  if (rsp == AVRC_RSP_ACCEPT || rsp == AVRC_RSP_INTERIM) {
    av.remote_cmd.rc_handle = p_msg->handle;
    av.remote_cmd.rc_id = p_pass->op_id;
    av.remote_cmd.key_state = p_pass->state;
    av.remote_cmd.len = p_pass->pass_len;
    av.remote_cmd.p_data = p_pass->p_pass_data;
    av.remote_cmd.hdr = p_pass->hdr;
    av.remote_cmd.label = p_msg->label;
    if (p_cb->p_cback != NULL)
      p_cb->p_cback(BTA_AV_REMOTE_CMD_EVT, &av);
  }
}

/* A metadata command: answered here (the response record holds it, the result is 0) or left
 * to the application (BTA_AV_META_MSG_EVT). */
static UINT8 bta_av_proc_meta_cmd(tAVRC_RESPONSE *p_rc_rsp, tAVRC_MSG *p_msg, UINT8 *p_ctype) {
  if (bta_rc_proc_meta_cmd(p_rc_rsp, &p_msg->vendor, p_ctype, p_bta_av_cfg->num_co_ids,
                           p_bta_av_cfg->p_meta_co_ids, p_bta_av_cfg->num_evt_ids,
                           p_bta_av_cfg->p_meta_evt_ids))
    return 0;
  p_rc_rsp->rsp.status = BTA_AV_STS_NO_RSP;
  return BTA_AV_META_MSG_EVT;
}

void bta_av_rc_msg(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  tBTA_AV_RC_MSG *p_msg = &p_data->rc_msg;
  if (bta_ar_rc_msg_take(p_msg))
    return;
  tAVRC_RESPONSE rc_rsp;
  memset(&rc_rsp, 0, sizeof(rc_rsp));
  rc_rsp.rsp.status = BTA_AV_STS_NO_RSP;
  UINT8 ctype = p_msg->msg.hdr.ctype;
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  switch (p_msg->opcode) {
    case AVRC_OP_PASS_THRU:
      bta_av_rc_pass_msg(p_cb, p_msg);
      return;
    case AVRC_OP_VENDOR: {
      tAVRC_MSG_VENDOR *p_vendor = &p_msg->msg.vendor;
      av.vendor_cmd.rc_handle = p_msg->handle;
      av.vendor_cmd.len = p_vendor->vendor_len;
      av.vendor_cmd.label = p_msg->label;
      av.vendor_cmd.code = ctype;
      av.vendor_cmd.company_id = p_vendor->company_id;
      av.vendor_cmd.p_data = p_vendor->p_vendor_data;
      BOOLEAN meta =
          (p_cb->features & BTA_AV_FEAT_METADATA) && p_vendor->company_id == AVRC_CO_METADATA;
      tBTA_AV_EVT evt = 0;
      if (!(p_cb->features & BTA_AV_FEAT_VENDOR)) {
        if (ctype <= AVRC_CMD_GEN_INQ) {
          p_vendor->hdr.ctype = AVRC_RSP_NOT_IMPL;
          AVRC_VendorRsp(p_msg->handle, p_msg->label, p_vendor);
        }
        return;
      }
      if (ctype <= AVRC_CMD_GEN_INQ) {
        if (meta) {
          evt = bta_av_proc_meta_cmd(&rc_rsp, &p_msg->msg, &ctype);
          if (evt == 0 && ctype == AVRC_RSP_NOT_IMPL) {
            /* The command's frame comes back with its PDU header alone, parameter length 0
             * (the data before it is at least that header). */
            p_vendor->p_vendor_data[2] = 0;
            p_vendor->p_vendor_data[3] = 0;
            p_vendor->vendor_len = BTA_AV_META_HDR_LEN;
            p_vendor->hdr.ctype = AVRC_RSP_NOT_IMPL;
            AVRC_VendorRsp(p_msg->handle, p_msg->label, p_vendor);
            return;
          }
        } else {
          evt = BTA_AV_VENDOR_CMD_EVT;
        }
      } else if (ctype >= AVRC_RSP_ACCEPT) {
        evt = meta ? BTA_AV_META_MSG_EVT : BTA_AV_VENDOR_RSP_EVT;
      } else {
        return; /* 5 to 8: dropped */
      }
      if (evt == BTA_AV_META_MSG_EVT) {
        av.meta_msg.rc_handle = p_msg->handle;
        av.meta_msg.len = p_vendor->vendor_len;
        av.meta_msg.label = p_msg->label;
        av.meta_msg.code = p_msg->msg.hdr.ctype;
        av.meta_msg.company_id = p_vendor->company_id;
        av.meta_msg.p_data = p_vendor->p_vendor_data;
        av.meta_msg.p_msg = &p_msg->msg;
      }
      if (evt != 0 && p_cb->p_cback != NULL)
        p_cb->p_cback(evt, &av);
      break;
    }
    case AVRC_OP_BROWSE:
      av.meta_msg.rc_handle = p_msg->handle;
      av.meta_msg.len = p_msg->msg.browse.browse_len;
      av.meta_msg.label = p_msg->label;
      av.meta_msg.code = ctype;
      av.meta_msg.p_data = p_msg->msg.browse.p_browse_data;
      av.meta_msg.p_msg = &p_msg->msg;
      if (p_cb->p_cback != NULL)
        p_cb->p_cback(BTA_AV_META_MSG_EVT, &av);
      utl_freebuf((void **)&p_msg->msg.browse.p_browse_pkt);
      return;
    default:
      return;
  }
  if (rc_rsp.rsp.status == BTA_AV_STS_NO_RSP)
    return;
  /* A local answer. */
  rc_rsp.rsp.opcode = p_msg->opcode;
  bta_ar_rc_meta_rsp(p_msg, ctype, &rc_rsp);
}

/* ---- what the application sends ---- */

static tBTA_AV_RCB *bta_av_api_rcb(tBTA_AV_DATA *p_data) {
  UINT16 h = p_data->hdr.layer_specific;
  return h < BTA_AV_NUM_RCB ? &bta_av_cb.rcb[h] : NULL;
}

void bta_av_rc_remote_cmd(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  tBTA_AV_RCB *p_rcb = bta_av_api_rcb(p_data);
  if (p_rcb != NULL && (p_cb->features & BTA_AV_FEAT_RCCT) && (p_rcb->status & BTA_AV_RC_ST_CONN))
    AVRC_PassCmd((UINT8)p_data->hdr.layer_specific, p_data->api_remote_cmd.label,
                 &p_data->api_remote_cmd.msg);
}

void bta_av_rc_vendor_cmd(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  if (bta_av_api_rcb(p_data) != NULL &&
      (p_cb->features & (BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR)) ==
          (BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR))
    AVRC_VendorCmd((UINT8)p_data->hdr.layer_specific, p_data->api_vendor.label,
                   &p_data->api_vendor.msg);
}

void bta_av_rc_vendor_rsp(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  if (bta_av_api_rcb(p_data) != NULL &&
      (p_cb->features & (BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR)) ==
          (BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR))
    AVRC_VendorRsp((UINT8)p_data->hdr.layer_specific, p_data->api_vendor.label,
                   &p_data->api_vendor.msg);
}

void bta_av_rc_meta_rsp(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  tBTA_AV_API_META_RSP *p_rsp = &p_data->api_meta_rsp;
  tBTA_AV_FEAT role = p_rsp->is_rsp ? BTA_AV_FEAT_RCTG : BTA_AV_FEAT_RCCT;
  if (bta_av_api_rcb(p_data) != NULL && (p_cb->features & BTA_AV_FEAT_METADATA) &&
      (p_cb->features & role) && p_rsp->p_pkt != NULL) {
    AVRC_MsgReq((UINT8)p_data->hdr.layer_specific, p_rsp->label, p_rsp->rsp_code, p_rsp->p_pkt);
    return;
  }
  if (p_rsp->p_pkt != NULL)
    GKI_freebuf(p_rsp->p_pkt);
}

void bta_av_rc_free_rsp(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  (void)p_cb;
  if (p_data->api_meta_rsp.p_pkt != NULL)
    GKI_freebuf(p_data->api_meta_rsp.p_pkt);
}

void bta_av_rc_free_msg(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  (void)p_cb;
  if (p_data->rc_msg.opcode == AVRC_OP_BROWSE)
    utl_freebuf((void **)&p_data->rc_msg.msg.browse.p_browse_pkt);
}

void bta_av_rc_close(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  tBTA_AV_RCB *p_rcb = bta_av_api_rcb(p_data);
  if (p_rcb == NULL || p_rcb->handle == BTA_AV_RC_HANDLE_NONE)
    return;
  tBTA_AV_SCB *p_scb = bta_av_rc_scb(p_rcb->shdl);
  if (p_scb != NULL)
    bta_sys_stop_timer(&p_scb->timer);
  AVRC_Close(p_rcb->handle);
  (void)p_cb;
}
