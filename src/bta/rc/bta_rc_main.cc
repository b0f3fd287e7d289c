/* The standalone remote-control service: the dispatch of module 0x21's messages, the AVRCP
 * callbacks, the search of a peer's AVRCP records and the peer features read from them. */
#include <string.h>

#include "bta/rc/bta_rc_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// A block's index in peer_cb is the rc handle the client sees, while avrc_handle inside it is the
// AVRCP stack's own number.
tBTA_RC_CB bta_rc_cb;

/* The AVRCP events kept while no buffer carried them, keyed by AVRCP handle (bta_sys_kept.h):
 * the channels' openings and ends, the browsing channels' changes and the received messages. */
static void bta_rc_kept_drop(const BT_HDR *p_msg) {
  // A channel event is a plain tBTA_RC_CONN_CHG that points at nothing, so just the received
  // messages go through the drop.
  if (p_msg->event == BTA_RC_AVRC_DATA_EVT)
    bta_ar_rc_msg_drop(p_msg);
}
static tBTA_AR_KEPT_REC bta_rc_kept_recs[BTU_PEND_MAX];
// The mask selects the handle half of a key: for handle 2, 0x00022107 and 0x00022108 both give
// 0x00020000, so they count as the same channel's.
tBTA_SYS_KEPT bta_rc_kept =
    BTA_SYS_KEPT_INIT(bta_rc_kept_recs, 0xFFFF0000u, NULL, bta_rc_kept_drop);

typedef void (*tBTA_RC_ACTION)(tBTA_RC_DATA *p_data);
// Indexed by the low byte of the event, so the entries must stay in the order of the enum that
// begins with BTA_RC_API_ENABLE_EVT.
static const tBTA_RC_ACTION bta_rc_action[] = {
    bta_rc_api_enable,       bta_rc_api_disable,         bta_rc_api_open_acp,
    bta_rc_api_close_acp,    bta_rc_api_connect,         bta_rc_api_disconnect,
    bta_rc_api_send,         bta_rc_connected,           bta_rc_disconnected,
    bta_rc_browse_connected, bta_rc_browse_disconnected, bta_rc_data};

BOOLEAN bta_rc_hdl_event(BT_HDR *p_msg) {
  UINT16 event = p_msg->event;
  APPL_TRACE_EVENT("BTA_RC event: 0x%04x, hdl=0x%02x", event, p_msg->layer_specific);
  // Twelve events take indices 0 to 11; a low byte of 0x0C or more would read past the table, so
  // it is logged and goes no further.
  if ((event & 0xFF) > (BTA_RC_LAST_EVT & 0xFF)) {
    APPL_TRACE_ERROR("BTA_RC unhandled event (0x%04x)", event);
    return TRUE;
  }
  bta_rc_action[event & 0xFF]((tBTA_RC_DATA *)p_msg);
  return TRUE;
}

/* ---- AVRCP callbacks (stack task) ---- */

void bta_rc_avrc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr) {
  APPL_TRACE_DEBUG("bta_rc_avrc_ctrl_cback: avrc_hdl=0x%x, event=0x%x, result=%x", handle, event,
                   result);
  // No client callback means the service is off, and the event is dropped before it can be posted
  // or kept.
  if (bta_rc_cb.p_cback == NULL) {
    APPL_TRACE_DEBUG("bta_rc_avrc_ctrl_cback: bta_rc disabled");
    return;
  }
  UINT16 msg_evt;
  switch (event) {
    case AVRC_OPEN_IND_EVT:
      msg_evt = BTA_RC_AVRC_CONNECTED_EVT;
      break;
    case AVRC_CLOSE_IND_EVT:
      msg_evt = BTA_RC_AVRC_DISCONNECTED_EVT;
      break;
    case AVRC_BROWSE_OPEN_IND_EVT:
      msg_evt = BTA_RC_AVRC_BROWSE_CONNECTED_EVT;
      break;
    case AVRC_BROWSE_CLOSE_IND_EVT:
      msg_evt = BTA_RC_AVRC_BROWSE_DISCONNECTED_EVT;
      break;
    case AVRC_CMD_TIMEOUT_EVT: {
      // A timeout goes straight to the client instead of being posted. The client gets the block
      // index, not the AVRCP handle: if handle 3 belongs to block 1, it sees 1. Unused blocks are
      // skipped because their avrc_handle may be left over from an earlier peer.
      for (int i = 0; i < BTA_RC_NUM_PEERS; i++) {
        tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[i];
        if (p_peer->state != BTA_RC_ST_UNUSED && p_peer->avrc_handle == handle) {
          tBTA_RC rc;
          memset(&rc, 0, sizeof(rc));
          rc.cmd_tout.label = (UINT8)result;
          bta_rc_cb.p_cback(BTA_RC_CMD_TOUT_EVT, (UINT8)i, &rc);
          return;
        }
      }
      return;
    }
    default:
      APPL_TRACE_DEBUG("bta_rc_avrc_ctrl_cback: unhandled avrc event (0x%x)", event);
      return;
  }
  /* Kept in order with the channel's messages when no buffer carries it (or while earlier
   * events are kept): a message never overtakes its channel's opening, nor a close its opening. */
  tBTA_RC_CONN_CHG msg;
  // Zeroed first, so that a NULL peer_addr leaves an all-zero address in the message.
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = msg_evt;
  msg.hdr.layer_specific = handle;
  if (peer_addr != NULL)
    bdcpy(msg.bd_addr, peer_addr);
  msg.avrc_handle = handle;
  msg.result = result;
  UINT8 kind = event == AVRC_OPEN_IND_EVT    ? BTU_PEND_OPEN
               : event == AVRC_CLOSE_IND_EVT ? BTU_PEND_END
                                             : BTU_PEND_MARK;
  bta_sys_post_or_keep(&bta_rc_kept, &msg.hdr, sizeof(msg), ((UINT32)handle << 16) | msg_evt, kind);
}

void bta_rc_avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG *p_msg) {
  APPL_TRACE_DEBUG("bta_rc_avrc_msg_cback: avrc_hdl=0x%x, label=0x%x, opcode=%x", handle, label,
                   opcode);
  if (bta_rc_cb.p_cback == NULL)
    return;
  // Uses the same store as the channel events above, which is what keeps a message behind its
  // channel's opening.
  bta_ar_rc_msg_post(&bta_rc_kept, BTA_RC_AVRC_DATA_EVT, handle, handle, label, opcode, p_msg);
}

/* ---- the search of the peer's records ---- */

BOOLEAN bta_rc_start_sdp(UINT8 index) {
  APPL_TRACE_DEBUG("bta_rc_start_sdp");
  // One search at a time: sdp_bda and the search's database serve a single peer.
  if (bta_rc_cb.flags & BTA_RC_FLAG_SDP) {
    APPL_TRACE_ERROR("bta_rc_start_sdp fails : p_cb->flags has already been set");
    return FALSE;
  }
  tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[index];
  static UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                           ATTR_ID_SUPPORTED_FEATURES, ATTR_ID_ADDITION_PROTO_DESC_LISTS};
  // The 4 is the number of entries in attrs and must follow it. The control block changes only
  // once the search is accepted, so a refusal leaves the flag clear and sdp_done as it was.
  if (!bta_sdp_search_avrc_service(&bta_rc_cb.search, UUID_SERVCLASS_AV_REMOTE_CONTROL,
                                   p_peer->bd_addr, BTA_RC_DISC_BUF_SIZE, 4, attrs,
                                   bta_rc_search_cback, 0))
    return FALSE;
  p_peer->sdp_done = FALSE;
  bta_rc_cb.flags |= BTA_RC_FLAG_SDP;
  // bta_rc_sdp_cback finds the peer again by this address, since its block may have been given up
  // before the search ends.
  bdcpy(bta_rc_cb.sdp_bda, p_peer->bd_addr);
  return TRUE;
}

/* The L2CAP PSM of one protocol descriptor list of an additional protocol descriptor
 * attribute, when its first descriptor is L2CAP (0 otherwise); *p_obex tells whether the next
 * descriptor is OBEX. */
static UINT16 bta_rc_list_psm(tSDP_DISC_ATTR *p_list, BOOLEAN *p_obex) {
  *p_obex = FALSE;
  // The list should be a sequence of descriptors, each a sequence that starts with a protocol
  // UUID. Each level's type is checked before its value is read, because p_sub_attr has a meaning
  // only for a sequence.
  if (SDP_DISC_ATTR_TYPE(p_list->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE)
    return 0;
  tSDP_DISC_ATTR *p_desc = p_list->attr_value.v.p_sub_attr;
  if (p_desc == NULL || SDP_DISC_ATTR_TYPE(p_desc->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE)
    return 0;
  tSDP_DISC_ATTR *p_uuid = p_desc->attr_value.v.p_sub_attr;
  // Only the 2-byte form of the UUID is accepted; a longer form gives 0 even if it names L2CAP.
  if (p_uuid == NULL || SDP_DISC_ATTR_TYPE(p_uuid->attr_len_type) != UUID_DESC_TYPE ||
      SDP_DISC_ATTR_LEN(p_uuid->attr_len_type) != 2 ||
      p_uuid->attr_value.v.u16 != UUID_PROTOCOL_L2CAP)
    return 0;
  UINT32 psm;
  if (!sdp_disc_attr_uint(p_uuid->p_next_attr, 2, &psm))
    return 0;
  tSDP_DISC_ATTR *p_next = p_desc->p_next_attr;
  // A missing second descriptor just leaves *p_obex FALSE; the PSM is still returned and can serve
  // as the fallback.
  if (p_next != NULL && SDP_DISC_ATTR_TYPE(p_next->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE) {
    tSDP_DISC_ATTR *p_proto = p_next->attr_value.v.p_sub_attr;
    *p_obex = p_proto != NULL && SDP_DISC_ATTR_TYPE(p_proto->attr_len_type) == UUID_DESC_TYPE &&
              SDP_DISC_ATTR_LEN(p_proto->attr_len_type) == 2 &&
              p_proto->attr_value.v.u16 == UUID_PROTOCOL_OBEX;
  }
  return (UINT16)psm;
}

/* The cover-art PSM of an additional protocol descriptor attribute: the L2CAP PSM of the list
 * that leads to OBEX (a target with browsing lists the browsing channel first), else of the
 * first list. */
static UINT16 bta_rc_cover_art_psm(tSDP_DISC_ATTR *p_attr) {
  if (SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE)
    return 0;
  UINT16 first = 0;
  BOOLEAN is_first = TRUE;
  // With PSM 0x001B without OBEX, then 0x1005 with OBEX, the first pass sets first to 0x001B and
  // the second returns 0x1005. Were no list to lead to OBEX, the result would be 0x001B. An
  // unreadable first list makes the fallback 0, whatever PSM a later list without OBEX has.
  for (tSDP_DISC_ATTR *p_list = p_attr->attr_value.v.p_sub_attr; p_list != NULL;
       p_list = p_list->p_next_attr) {
    BOOLEAN obex;
    UINT16 psm = bta_rc_list_psm(p_list, &obex);
    if (psm != 0 && obex)
      return psm;
    if (is_first)
      first = psm;
    is_first = FALSE;
  }
  return first;
}

// Reads one role's record into p_info and ORs what it offers into *p_peer_features, which both
// roles share. TRUE lets the caller add the role to peer_feat.roles. It must run before the search
// is released, as it reads the search's database.
static BOOLEAN bta_rc_check_peer_features(UINT16 uuid, tBTA_RC_PEER_INFO *p_info,
                                          tBTA_RC_FEAT *p_peer_features) {
  APPL_TRACE_DEBUG("bta_rc_check_peer_features service_uuid:0x%x", uuid);
  tSDP_DISC_REC *p_rec = SDP_FindServiceInDb(bta_rc_cb.search.p_db, uuid, NULL);
  if (p_rec == NULL)
    return FALSE;
  *p_peer_features |=
      (uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL) ? BTA_RC_FEAT_CONTROL : BTA_RC_FEAT_TARGET;
  if (SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_CLASS_ID_LIST) == NULL)
    return FALSE;
  if (SDP_FindAttributeInRec(p_rec, ATTR_ID_BT_PROFILE_DESC_LIST) != NULL) {
    SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_AV_REMOTE_CONTROL, &p_info->version);
    APPL_TRACE_DEBUG("peer_rc_version 0x%x", p_info->version);
    // Strictly above 0x0102: version 0x0103 gains both features, 0x0102 neither.
    if (p_info->version > 0x0102)
      *p_peer_features |= BTA_RC_FEAT_METADATA | BTA_RC_FEAT_VENDOR;
  }
  UINT32 features;
  // A record without a readable feature mask still counts as found, but cannot add browsing or
  // cover art.
  if (!sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES), 2, &features))
    return TRUE;
  p_info->features = (UINT16)features;
  APPL_TRACE_DEBUG("peer_rc_categories 0x%x", p_info->features);
  // Version 0x0104 with mask 0x0041 adds browsing; 0x0103 with the same mask does not. The version
  // comes from the profile lookup above, so this test must stay after it.
  if (p_info->version >= 0x0104 && (p_info->features & 0x0040))
    *p_peer_features |= BTA_RC_FEAT_BROWSE;
  p_info->psm = 0;
  // The cover-art bit depends on the role: 0x0200 in a controller's record, 0x0100 in a target's.
  // Only the target's record yields a PSM, which BTA_RcCoverArtOpen later takes from peer_feat.tg.
  if (uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL && (p_info->features & 0x0200))
    *p_peer_features |= BTA_RC_FEAT_COVER_ART;
  if (uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET && (p_info->features & 0x0100)) {
    *p_peer_features |= BTA_RC_FEAT_COVER_ART;
    tSDP_DISC_ATTR *p_add = SDP_FindAttributeInRec(p_rec, ATTR_ID_ADDITION_PROTO_DESC_LISTS);
    if (p_add != NULL) {
      p_info->psm = bta_rc_cover_art_psm(p_add);
      APPL_TRACE_DEBUG("peer cover art psm 0x%04x", p_info->psm);
    }
  }
  APPL_TRACE_DEBUG("peer_features 0x%x", *p_peer_features);
  return TRUE;
}

/* A report to the client, when it is there. */
static void bta_rc_report(tBTA_RC_EVT event, UINT8 handle, tBTA_RC *p_data) {
  if (bta_rc_cb.p_cback != NULL)
    bta_rc_cb.p_cback(event, handle, p_data);
}

/* The end of the search the module holds (a search it let go ends without it). */
void bta_rc_search_cback(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 user) {
  (void)user;
  if (bta_sdp_search_is_current(&bta_rc_cb.search, id))
    bta_rc_sdp_cback(status);
}

void bta_rc_sdp_cback(UINT16 status) {
  tBTA_RC_PEER_CB *p_peer = NULL;
  UINT8 index = 0;
  for (UINT8 i = 0; i < BTA_RC_NUM_PEERS; i++) {
    tBTA_RC_PEER_CB *p = &bta_rc_cb.peer_cb[i];
    // The state is tested too, because a block given up below keeps its old address and would
    // otherwise match.
    if (bdcmp(p->bd_addr, bta_rc_cb.sdp_bda) == 0 &&
        (p->state == BTA_RC_ST_CONNECTING || p->state == BTA_RC_ST_CONNECTED)) {
      p_peer = p;
      index = i;
      break;
    }
  }
  if (p_peer == NULL) {
    APPL_TRACE_ERROR("bta_rc_sdp_cback: rc_handle not found");
  } else {
    p_peer->sdp_done = TRUE;
    UINT8 rc_status = BTA_RC_SUCCESS;
    // 0xFFF4 is handled like success: the records the database holds are still read.
    if (status == SDP_SUCCESS || status == 0xFFF4) {
      APPL_TRACE_DEBUG("bta_rc_sdp_cback: status=0x%x, bta_rc_handle=0x%x", status, index);
      if (bta_rc_check_peer_features(UUID_SERVCLASS_AV_REMOTE_CONTROL, &p_peer->peer_feat.ct,
                                     &p_peer->peer_features))
        p_peer->peer_feat.roles |= BTA_RC_FEAT_CONTROL;
      if (bta_rc_check_peer_features(UUID_SERVCLASS_AV_REM_CTRL_TARGET, &p_peer->peer_feat.tg,
                                     &p_peer->peer_features))
        p_peer->peer_feat.roles |= BTA_RC_FEAT_TARGET;
      // A peer that is already connected only gets its features reported; one still connecting has
      // waited for this search and its AVRCP channel is opened now.
      if (p_peer->state == BTA_RC_ST_CONNECTED) {
        tBTA_RC rc;
        memset(&rc, 0, sizeof(rc));
        bdcpy(rc.connected.bd_addr, p_peer->bd_addr);
        rc.connected.peer_feat = p_peer->peer_feat;
        bta_rc_report(BTA_RC_PEER_FEAT_EVT, index, &rc);
        // With browsing already open, a held-back report goes out now, after the features, so the
        // client knows the peer first. Otherwise browsing is opened from here, if both sides
        // support it.
        if (p_peer->open_type & BTA_RC_OPEN_BROWSE) {
          if (p_peer->delay_report_browse) {
            p_peer->delay_report_browse = FALSE;
            memset(&rc, 0, sizeof(rc));
            bta_rc_report(BTA_RC_BROWSE_CONNECTED_EVT, index, &rc);
          }
        } else if ((bta_rc_cb.features & BTA_RC_FEAT_BROWSE) &&
                   (p_peer->peer_features & BTA_RC_FEAT_BROWSE)) {
          AVRC_OpenBrowse(p_peer->avrc_handle, AVRC_CONN_INT);
        }
      } else {
        tAVRC_CONN_CB ccb;
        memset(&ccb, 0, sizeof(ccb));
        ccb.p_ctrl_cback = bta_rc_avrc_ctrl_cback;
        ccb.p_msg_cback = bta_rc_avrc_msg_cback;
        ccb.company_id = p_bta_rc_cfg->company_id;
        ccb.conn = AVRC_CONN_INT;
        ccb.control = (UINT8)(((p_peer->role & BTA_RC_FEAT_CONTROL) ? AVRC_CT_CONTROL : 0) |
                              ((p_peer->role & BTA_RC_FEAT_TARGET) ? AVRC_CT_TARGET : 0));
        // Success is not reported here: the outcome comes later through bta_rc_avrc_ctrl_cback.
        UINT16 rc = AVRC_Open(&p_peer->avrc_handle, &ccb, bta_rc_cb.sdp_bda);
        if (rc == AVRC_SUCCESS) {
          p_peer->state = BTA_RC_ST_CONNECTING;
          p_peer->role |= BTA_RC_ROLE_INT_OPEN;
        } else {
          APPL_TRACE_ERROR("BTA_RcOpen: AVRC_Open failed (avrc error 0x%x)", rc);
          rc_status = BTA_RC_FAIL_RESOURCES;
        }
      }
    } else {
      APPL_TRACE_ERROR("BTA_RC: SDP Failed (error 0x%x)", status);
      // A failed search does not end a standing connection; only a peer still connecting is given
      // up.
      if (p_peer->state != BTA_RC_ST_CONNECTED)
        rc_status = BTA_RC_FAIL_SDP;
    }
    if (rc_status != BTA_RC_SUCCESS) {
      // The block is freed before the report, which therefore carries no handle: the client tells
      // which open failed by the address.
      p_peer->state = BTA_RC_ST_UNUSED;
      memset(&p_peer->peer_feat, 0, sizeof(p_peer->peer_feat));
      tBTA_RC rc;
      memset(&rc, 0, sizeof(rc));
      rc.connected.rc_status = rc_status;
      bdcpy(rc.connected.bd_addr, bta_rc_cb.sdp_bda);
      bta_rc_report(BTA_RC_CONNECTED_EVT, BTA_RC_HANDLE_NONE, &rc);
    }
  }
  // Reached even when the peer is gone, or the search would stay held. The flag must be cleared
  // before the last call, which returns at once while it is set, and the release must come after
  // the records are read.
  bta_rc_cb.flags &= (UINT8)~BTA_RC_FLAG_SDP;
  bta_sdp_search_release(&bta_rc_cb.search);
  bta_rc_start_waiting_sdp();
}

void bta_rc_start_waiting_sdp(void) {
  /* While the module's own search runs, the next one starts at its end. */
  if (bta_rc_cb.flags & BTA_RC_FLAG_SDP)
    return;
  // Blocks are tried in index order, and only connected peers qualify. The first search that
  // starts ends the loop, and its end calls this function again for the next peer.
  for (UINT8 i = 0; i < BTA_RC_NUM_PEERS; i++) {
    tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[i];
    if (!p_peer->sdp_wait || p_peer->state != BTA_RC_ST_CONNECTED)
      continue;
    if (bta_rc_start_sdp(i)) {
      p_peer->sdp_wait = FALSE;
      return;
    }
    /* The finder runs the audio source's search, or one this module let go: the peer waits on
     * and the module is told when the finder is free. */
    if (bta_sdp_search_avrc_wait(bta_rc_start_waiting_sdp))
      return;
    // The search failed and the finder is not busy either, so this peer stops waiting and the loop
    // tries the next one.
    p_peer->sdp_wait = FALSE;
  }
}
