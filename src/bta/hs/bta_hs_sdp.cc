/* Hands-free unit SDP: the local headset and hands-free records, shared by both blocks, and
 * the search of the gateway's record. */
#include <string.h>

#include "bta/hs/bta_hs_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"

/* The part of the features the record carries, and the codec negotiation bit there. */
#define BTA_HS_SDP_FEAT_MASK 0x001F
// Lies outside the 0x001F mask, so it is never copied from the local feature bits but set on its
// own when BTA_HS_FEAT_CODEC is present.
#define BTA_HS_SDP_FEAT_CODEC 0x0020

/* The kind of result a search's end is, fixed when the search starts. */
#define BTA_HS_DISC_USER_INT 0x8000

// Turns the end of a search into a message for the block that started it. The user value brings
// back what bta_hs_do_disc packed: the block's index in the low bits and the role in the top bit.
// A value of 0x8001 gives BTA_HS_DISC_INT_RES_EVT with layer_specific 1.
static void bta_hs_sdp_cback(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 user) {
  APPL_TRACE_DEBUG("bta_hs_sdp_cback status:0x%x", status);
  tBTA_HS_DISC_RESULT msg;
  memset(&msg, 0, sizeof(msg));
  // Chosen from the value fixed at the start, so a later change of the block's role does not
  // redirect the result.
  msg.hdr.event = (user & BTA_HS_DISC_USER_INT) ? BTA_HS_DISC_INT_RES_EVT : BTA_HS_DISC_ACP_RES_EVT;
  msg.hdr.layer_specific = (UINT16)(user & ~BTA_HS_DISC_USER_INT);
  msg.status = status;
  msg.search_id = id;
  bta_sdp_search_post_end(&msg.hdr, sizeof(msg), msg.hdr.layer_specific);
}

// Fills in a record that was already created. A failed attribute does not stop the rest from being
// added; the result is TRUE only if each call succeeded.
BOOLEAN bta_hs_add_record(UINT16 service_uuid, const char *p_service_name, UINT8 scn,
                          tBTA_HS_FEAT features, UINT32 sdp_handle) {
  BOOLEAN result = TRUE;
  BOOLEAN hf = service_uuid == UUID_SERVCLASS_HF_HANDSFREE;
  APPL_TRACE_DEBUG("bta_hs_add_record uuid: %x", service_uuid);

  UINT16 classes[3];
  UINT16 num_classes = 0;
  if (hf) {
    classes[num_classes++] = UUID_SERVCLASS_HF_HANDSFREE;
  } else {
    classes[num_classes++] = UUID_SERVCLASS_HEADSET;
    classes[num_classes++] = UUID_SERVCLASS_HEADSET_HS;
  }
  classes[num_classes++] = UUID_SERVCLASS_GENERIC_AUDIO;
  result &= SDP_AddServiceClassIdList(sdp_handle, num_classes, classes);

  tSDP_PROTOCOL_ELEM proto[2];
  memset(proto, 0, sizeof(proto));
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  result &= SDP_AddProtocolList(sdp_handle, 2, proto);

  if (hf)
    result &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_HF_HANDSFREE,
                                           BTA_HS_HFP_VERSION_1_7);
  else
    result &=
        SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_HEADSET, BTA_HS_HSP_VERSION_1_2);

  // A missing or empty name leaves the attribute out. The length counts the closing zero, so
  // "Unit" goes in as 5 bytes.
  if (p_service_name != NULL && p_service_name[0] != 0)
    result &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                               (UINT32)(strlen(p_service_name) + 1), (UINT8 *)p_service_name);

  if (hf) {
    // The low five bits carry over unchanged. With all of them set and the codec feature present
    // the value is 0x003F, stored as 0x00, 0x3F because SDP puts the high byte first.
    UINT16 sdp_features = (UINT16)(features & BTA_HS_SDP_FEAT_MASK);
    if (features & BTA_HS_FEAT_CODEC)
      sdp_features |= BTA_HS_SDP_FEAT_CODEC;
    UINT8 buf[2] = {(UINT8)(sdp_features >> 8), (UINT8)sdp_features};
    result &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, buf);
  } else {
    UINT8 volume = TRUE;
    result &= SDP_AddAttribute(sdp_handle, ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL, BOOLEAN_DESC_TYPE,
                               1, &volume);
  }

  UINT16 browse_list[1] = {UUID_SERVCLASS_PUBLIC_BROWSE_GROUP};
  result &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, browse_list);
  return result;
}

// A record belongs to the profile, not to the block. A non-zero handle means one exists already,
// so a second block registering the same service shares it, with the channel, name and features it
// was made with.
void bta_hs_create_records(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  for (int i = 0; i < BTA_HS_NUM_IDX; i++) {
    if (!(p_scb->reg_services & bta_hs_svc_mask[i]) || bta_hs_cb.profile[i].sdp_handle != 0)
      continue;
    bta_hs_cb.profile[i].sdp_handle = SDP_CreateRecord();
    bta_hs_cb.profile[i].scn = BTM_AllocateSCN();
    bta_hs_add_record(bta_hs_uuid[i], p_data->api_register.p_name[i], bta_hs_cb.profile[i].scn,
                      p_data->api_register.features, bta_hs_cb.profile[i].sdp_handle);
    bta_sys_add_uuid(bta_hs_uuid[i]);
    if (i == BTA_HS_HSP)
      bta_sys_add_uuid(UUID_SERVCLASS_HEADSET);
  }
}

// Removes the records that no other live block still needs. If p_scb registered both services and
// another block registered hands-free, only the headset record goes.
void bta_hs_del_records(tBTA_HS_SCB *p_scb) {
  tBTA_SERVICE_MASK others = 0;
  for (int i = 0; i < BTA_HS_NUM_SCB; i++) {
    tBTA_HS_SCB *p = &bta_hs_cb.scb[i];
    // Blocks marked dealloc do not count as users, so two that are closing cannot each keep the
    // record alive for the other.
    if (p != p_scb && p->in_use && !p->dealloc)
      others |= p->reg_services;
  }
  for (int i = 0; i < BTA_HS_NUM_IDX; i++) {
    if (!(p_scb->reg_services & bta_hs_svc_mask[i]) || (others & bta_hs_svc_mask[i]))
      continue;
    if (bta_hs_cb.profile[i].sdp_handle != 0) {
      SDP_DeleteRecord(bta_hs_cb.profile[i].sdp_handle);
      // Zero marks the profile as having no record, which lets bta_hs_create_records build a new
      // one later.
      bta_hs_cb.profile[i].sdp_handle = 0;
      BTM_FreeSCN(bta_hs_cb.profile[i].scn);
      bta_hs_cb.profile[i].scn = 0;
      bta_sys_remove_uuid(bta_hs_uuid[i]);
      if (i == BTA_HS_HSP)
        bta_sys_remove_uuid(UUID_SERVCLASS_HEADSET);
    }
  }
}

// Picks a usable gateway record from the search database and copies what the block needs out of
// it. Hands-free wins if service names both profiles.
BOOLEAN bta_hs_sdp_find_attr(tBTA_HS_SCB *p_scb, tBTA_SERVICE_MASK service) {
  UINT16 uuid;
  BOOLEAN hf = (service & BTA_HFP_HS_SERVICE_MASK) != 0;
  if (hf) {
    APPL_TRACE_DEBUG("Looking for HFP service");
    uuid = UUID_SERVCLASS_AG_HANDSFREE;
  } else if (p_scb->role == BTA_HS_INT) {
    APPL_TRACE_DEBUG("Looking for HSP service");
    uuid = UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY;
  } else {
    return FALSE;
  }
  tSDP_DISC_REC *p_rec = NULL;
  for (;;) {
    // Passing the previous record makes the lookup continue behind it, so a rejected record is not
    // found again.
    p_rec = SDP_FindServiceInDb(p_scb->disc.p_db, uuid, p_rec);
    if (p_rec == NULL)
      return FALSE;
    // Only the initiating side must know which channel to connect to. It passes over records
    // without an RFCOMM channel, while the accepting side takes the first match.
    if (p_scb->role == BTA_HS_INT) {
      tSDP_PROTOCOL_ELEM pe;
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params < 1)
        continue;
      p_scb->peer_scn = (UINT8)pe.params[0];
    }
    break;
  }
  if (hf) {
    UINT32 features;
    // Features that are already known are kept; the record's value only replaces a zero.
    if (p_scb->peer_features == 0 &&
        sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES), 2, &features))
      p_scb->peer_features = (UINT16)features;
    if (SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_HF_HANDSFREE, &p_scb->peer_hf_version))
      APPL_TRACE_DEBUG("peer_hf_version: %x", p_scb->peer_hf_version);
  }
  return TRUE;
}

void bta_hs_do_disc(tBTA_HS_SCB *p_scb, tBTA_SERVICE_MASK services) {
  tBT_UUID uuid;
  UINT16 attrs[4];
  UINT16 num_attr = 0;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  // The ids are added in ascending order, as SDP requires in a request. Hands-free on the
  // initiating side fills all four places.
  attrs[num_attr++] = ATTR_ID_SERVICE_CLASS_ID_LIST;
  if (services & BTA_HFP_HS_SERVICE_MASK) {
    uuid.uu.uuid16 = UUID_SERVCLASS_AG_HANDSFREE;
    if (p_scb->role == BTA_HS_INT)
      attrs[num_attr++] = ATTR_ID_PROTOCOL_DESC_LIST;
    attrs[num_attr++] = ATTR_ID_BT_PROFILE_DESC_LIST;
    attrs[num_attr++] = ATTR_ID_SUPPORTED_FEATURES;
  } else {
    /* A gateway that connected for the headset profile is not searched. */
    if (p_scb->role != BTA_HS_INT)
      return;
    uuid.uu.uuid16 = UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY;
    attrs[num_attr++] = ATTR_ID_PROTOCOL_DESC_LIST;
    attrs[num_attr++] = ATTR_ID_BT_PROFILE_DESC_LIST;
  }
  // The index shares this value with the role bit, so it must stay below 0x8000.
  UINT16 user = bta_hs_scb_to_idx(p_scb);
  if (p_scb->role == BTA_HS_INT)
    user |= BTA_HS_DISC_USER_INT;
  // A search that starts reports through bta_hs_sdp_cback; one that does not start raises the
  // failure event before this function returns.
  if (bta_sdp_search_start(&p_scb->disc, p_scb->peer_addr, BTA_HS_DISC_BUF_SIZE, 1, &uuid, num_attr,
                           attrs, bta_hs_sdp_cback, user))
    return;
  bta_hs_sm_execute(p_scb, BTA_HS_DISC_FAIL_EVT, NULL);
}

/* Lets the block's search go: one still running keeps its database until it ends. */
void bta_hs_free_disc_db(tBTA_HS_SCB *p_scb) {
  bta_sdp_search_release(&p_scb->disc);
}

void bta_hs_disc_int_res(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  UINT16 status = p_data->disc_result.status;
  UINT16 event = BTA_HS_DISC_FAIL_EVT;
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) &&
      bta_hs_sdp_find_attr(p_scb, p_scb->open_services)) {
    p_scb->conn_service = bta_hs_service_to_idx(p_scb->open_services);
    event = BTA_HS_DISC_OK_EVT;
  }
  // The attributes have been copied into the block by now, and the search must be let go before
  // bta_hs_do_disc starts another on the same p_scb->disc.
  bta_hs_free_disc_db(p_scb);
  // Only a search that got an answer leads to the second try; other errors, such as a failed
  // connection, go straight to the failure event.
  if (event == BTA_HS_DISC_FAIL_EVT &&
      (status == SDP_SUCCESS || status == SDP_NO_RECS_MATCH || status == SDP_DB_FULL) &&
      (p_scb->open_services & BTA_HFP_HS_SERVICE_MASK) &&
      (p_scb->open_services & BTA_HSP_HS_SERVICE_MASK)) {
    /* No hands-free gateway: try the headset profile. */
    p_scb->open_services &= ~BTA_HFP_HS_SERVICE_MASK;
    // The hands-free bit is gone, so this searches for the headset gateway, and its result cannot
    // come back to this branch.
    bta_hs_do_disc(p_scb, p_scb->open_services);
    return;
  }
  bta_hs_sm_execute(p_scb, event, p_data);
}

// Only collects details about the gateway. No event is raised, so a missing record leaves the
// block's state alone.
void bta_hs_disc_acp_res(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  UINT16 status = p_data->disc_result.status;
  if (status == SDP_SUCCESS || status == SDP_DB_FULL)
    bta_hs_sdp_find_attr(p_scb, bta_hs_svc_mask[p_scb->conn_service]);
  bta_hs_free_disc_db(p_scb);
}

void bta_hs_free_db(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  bta_hs_free_disc_db(p_scb);
}
