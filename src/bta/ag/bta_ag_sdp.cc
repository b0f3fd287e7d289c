/* Audio gateway SDP: the local headset and hands-free gateway records, shared by both blocks,
 * and the search of the peer's record. */
#include <string.h>

#include "bta/ag/bta_ag_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"

/* Network attribute and the part of the features the record carries. */
#define BTA_AG_SDP_FEAT_MASK 0x001F
// This bit lies just outside BTA_AG_SDP_FEAT_MASK (0x001F covers bits 0 to 4), so masking the
// registered features drops it. bta_ag_add_record sets it separately from BTA_AG_FEAT_CODEC.
#define BTA_AG_SDP_FEAT_CODEC 0x0020

/* The kind of result a search's end is, fixed when the search starts. */
#define BTA_AG_DISC_USER_INT 0x8000

// Turns the end of a search into an event for the stream block that started it. The block is not
// looked up here: `user`, built by bta_ag_do_disc, carries the block's index and the role it had
// when the search began, so a role change in the meantime does not alter the event.
static void bta_ag_sdp_cback(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 user) {
  APPL_TRACE_DEBUG("bta_ag_sdp_cback status:0x%x", status);
  tBTA_AG_DISC_RESULT msg;
  memset(&msg, 0, sizeof(msg));
  // With user 0x8002 the top bit selects the initiator's event and the rest, 2, becomes
  // layer_specific, the block's index. With 0x0002 the same block gets the acceptor's event.
  msg.hdr.event = (user & BTA_AG_DISC_USER_INT) ? BTA_AG_DISC_INT_RES_EVT : BTA_AG_DISC_ACP_RES_EVT;
  msg.hdr.layer_specific = (UINT16)(user & ~BTA_AG_DISC_USER_INT);
  msg.status = status;
  msg.search_id = id;
  bta_sdp_search_post_end(&msg.hdr, sizeof(msg), msg.hdr.layer_specific);
}

// Fills an SDP record that the caller has already created. Each step runs even when an earlier one
// failed, and the results are ANDed, so TRUE means that the whole record was written and FALSE can
// leave it partly filled.
BOOLEAN bta_ag_add_record(UINT16 service_uuid, const char *p_service_name, UINT8 scn,
                          tBTA_AG_FEAT features, UINT32 sdp_handle) {
  BOOLEAN result = TRUE;
  APPL_TRACE_DEBUG("bta_ag_add_record uuid: %x", service_uuid);

  UINT16 svc_class_id_list[2] = {service_uuid, UUID_SERVCLASS_GENERIC_AUDIO};
  result &= SDP_AddServiceClassIdList(sdp_handle, 2, svc_class_id_list);

  tSDP_PROTOCOL_ELEM proto_elem_list[2];
  memset(proto_elem_list, 0, sizeof(proto_elem_list));
  proto_elem_list[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  // L2CAP needs no parameter here, because RFCOMM runs on a fixed PSM. The RFCOMM server channel
  // is what a peer has to learn from this list.
  proto_elem_list[0].num_params = 0;
  proto_elem_list[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto_elem_list[1].num_params = 1;
  proto_elem_list[1].params[0] = scn;
  result &= SDP_AddProtocolList(sdp_handle, 2, proto_elem_list);

  UINT16 profile_uuid, version;
  if (service_uuid == UUID_SERVCLASS_AG_HANDSFREE) {
    // The profile descriptor names the profile by its hands-free or headset UUID even in a
    // gateway's record. The gateway's own role is told by the service class list above.
    profile_uuid = UUID_SERVCLASS_HF_HANDSFREE;
    version = HFP_VERSION_1_7;
  } else {
    profile_uuid = UUID_SERVCLASS_HEADSET;
    version = HSP_VERSION_1_2;
  }
  result &= SDP_AddProfileDescriptorList(sdp_handle, profile_uuid, version);

  // The name is optional: NULL or an empty string adds no attribute. The length counts the closing
  // zero, so a name of 7 characters is stored as 8 bytes.
  if (p_service_name != NULL && p_service_name[0] != 0)
    result &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                               (UINT32)(strlen(p_service_name) + 1), (UINT8 *)p_service_name);

  if (service_uuid == UUID_SERVCLASS_AG_HANDSFREE) {
    // For a hands-free gateway this attribute tells whether it can reject a call: 1 when
    // BTA_AG_FEAT_REJECT is registered, else 0.
    UINT8 network = (features & BTA_AG_FEAT_REJECT) ? 1 : 0;
    result &=
        SDP_AddAttribute(sdp_handle, ATTR_ID_DATA_STORES_OR_NETWORK, UINT_DESC_TYPE, 1, &network);
    UINT16 sdp_features = (UINT16)(features & BTA_AG_SDP_FEAT_MASK);
    if (features & BTA_AG_FEAT_CODEC)
      sdp_features |= BTA_AG_SDP_FEAT_CODEC;
    // SDP integers are big-endian, so the high byte comes first. With all five masked bits and the
    // codec bit set, 0x001F | 0x0020 = 0x003F is stored as 00 3F.
    UINT8 buf[2] = {(UINT8)(sdp_features >> 8), (UINT8)sdp_features};
    result &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, buf);
  }

  UINT16 browse_list[1] = {UUID_SERVCLASS_PUBLIC_BROWSE_GROUP};
  result &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, browse_list);
  return result;
}

// Creates the records of the services this block registers. A profile that already has a handle is
// passed over, since blocks share one record and one server channel per profile. The name and
// features in a record are therefore those of the block that registered the profile first.
void bta_ag_create_records(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  // After the shift bit 0 stands for profile[0], bit 1 for profile[1] and so on; the loop shifts
  // once per index, also when it skips a profile.
  tBTA_SERVICE_MASK services = p_scb->reg_services >> BTA_HSP_SERVICE_ID;
  for (int i = 0; i < BTA_AG_NUM_IDX && services != 0; i++, services >>= 1) {
    if (!(services & 1) || bta_ag_cb.profile[i].sdp_handle != 0)
      continue;
    bta_ag_cb.profile[i].sdp_handle = SDP_CreateRecord();
    bta_ag_cb.profile[i].scn = BTM_AllocateSCN();
    bta_ag_add_record(bta_ag_uuid[i], p_data->api_register.p_name[i], bta_ag_cb.profile[i].scn,
                      p_data->api_register.features, bta_ag_cb.profile[i].sdp_handle);
    bta_sys_add_uuid(bta_ag_uuid[i]);
  }
  p_scb->hsp_version = HSP_VERSION_1_2;
}

// Removes the records that no other live block needs. It gathers the services of the other blocks
// in use, leaving out those being deallocated, and takes down what is left of this block's
// services: record, server channel, security entry and advertised UUID.
void bta_ag_del_records(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  tBTA_SERVICE_MASK others = 0;
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    tBTA_AG_SCB *p = &bta_ag_cb.scb[i];
    if (p != p_scb && p->in_use && !p->dealloc)
      others |= p->reg_services;
  }
  // If this block registered both services (binary 11) and another live block still holds the
  // lower one (01), 11 & ~01 = 10 is left, and just the upper profile is taken down.
  tBTA_SERVICE_MASK services = (p_scb->reg_services & ~others) >> BTA_HSP_SERVICE_ID;
  for (int i = 0; i < BTA_AG_NUM_IDX && services != 0; i++, services >>= 1) {
    if (!(services & 1))
      continue;
    if (bta_ag_cb.profile[i].sdp_handle != 0) {
      SDP_DeleteRecord(bta_ag_cb.profile[i].sdp_handle);
      // Zero marks the profile as having no record, which is what bta_ag_create_records tests
      // before it makes a new one.
      bta_ag_cb.profile[i].sdp_handle = 0;
    }
    BTM_FreeSCN(bta_ag_cb.profile[i].scn);
    bta_ag_cb.profile[i].scn = 0;
    BTM_SecClrService(bta_ag_sec_id[i]);
    bta_sys_remove_uuid(bta_ag_uuid[i]);
  }
  APPL_TRACE_DEBUG("bta_ag_del_records %d", bta_ag_scb_to_idx(p_scb));
}

// Reads the peer's version, features and, as initiator, RFCOMM channel from the finished search's
// database into the block. FALSE means that no usable record was found, or that the service is the
// headset one while this side is the acceptor. The version default is written before the search,
// so it is changed even when FALSE is returned.
BOOLEAN bta_ag_sdp_find_attr(tBTA_AG_SCB *p_scb, tBTA_SERVICE_MASK service) {
  UINT16 uuid, profile;
  if (service & BTA_HFP_SERVICE_MASK) {
    uuid = profile = UUID_SERVCLASS_HF_HANDSFREE;
    p_scb->peer_version = HFP_VERSION_1_1;
  } else if ((service & BTA_HSP_SERVICE_MASK) && p_scb->role == BTA_AG_INT) {
    uuid = UUID_SERVCLASS_HEADSET_HS;
    profile = UUID_SERVCLASS_HEADSET;
    p_scb->peer_version = HSP_VERSION_1_0;
  } else {
    return FALSE;
  }
  tSDP_DISC_REC *p_rec = NULL;
  for (;;) {
    p_rec = SDP_FindServiceInDb(p_scb->disc.p_db, uuid, p_rec);
    if (p_rec == NULL) {
      // The newer headset class is looked for first. When it yields nothing, the older class is
      // tried, and p_rec is NULL at this point, so that pass starts again at the first record. A
      // second miss ends the loop, because uuid has changed by then.
      if (uuid == UUID_SERVCLASS_HEADSET_HS) {
        uuid = UUID_SERVCLASS_HEADSET;
        continue;
      }
      return FALSE;
    }
    // An initiator has to connect to the peer's channel, so a record without an RFCOMM parameter
    // is useless to it and the search moves on to the next record. An acceptor is already
    // connected and takes the first match.
    if (p_scb->role == BTA_AG_INT) {
      tSDP_PROTOCOL_ELEM pe;
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params < 1)
        continue;
      p_scb->peer_scn = (UINT8)pe.params[0];
    }
    break;
  }
  SDP_FindProfileVersionInRec(p_rec, profile, &p_scb->peer_version);
  if (service & BTA_HFP_SERVICE_MASK) {
    UINT32 features;
    // Features the block already knows are kept; the record's value fills in just for a block that
    // still has 0.
    if (p_scb->peer_features == 0 &&
        sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES), 2, &features))
      p_scb->peer_features = (UINT16)features;
  } else {
    BOOLEAN vol;
    // A record without this attribute leaves the volume bit as it was; a readable one sets or
    // clears it.
    if (sdp_disc_attr_bool(SDP_FindAttributeInRec(p_rec, ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL),
                           &vol)) {
      if (vol)
        p_scb->peer_features |= BTA_AG_PEER_FEAT_VOL;
      else
        p_scb->peer_features &= ~BTA_AG_PEER_FEAT_VOL;
    }
  }
  return TRUE;
}

// Starts the search for the peer's record, asking just for the attributes bta_ag_sdp_find_attr
// will read. As acceptor the protocol list is left out, because the channel exists already. A
// headset search as acceptor does nothing and raises no event.
void bta_ag_do_disc(tBTA_AG_SCB *p_scb, tBTA_SERVICE_MASK service) {
  tBT_UUID uuid_list[2];
  UINT16 attr_list[4];
  UINT16 num_uuid = 1, num_attr;
  memset(uuid_list, 0, sizeof(uuid_list));
  attr_list[0] = ATTR_ID_SERVICE_CLASS_ID_LIST;
  if (service & BTA_HFP_SERVICE_MASK) {
    uuid_list[0].uu.uuid16 = UUID_SERVCLASS_HF_HANDSFREE;
    if (p_scb->role == BTA_AG_INT) {
      attr_list[1] = ATTR_ID_PROTOCOL_DESC_LIST;
      attr_list[2] = ATTR_ID_BT_PROFILE_DESC_LIST;
      attr_list[3] = ATTR_ID_SUPPORTED_FEATURES;
      num_attr = 4;
    } else {
      attr_list[1] = ATTR_ID_BT_PROFILE_DESC_LIST;
      attr_list[2] = ATTR_ID_SUPPORTED_FEATURES;
      num_attr = 3;
    }
  } else {
    if (p_scb->role != BTA_AG_INT)
      return;
    uuid_list[0].uu.uuid16 = UUID_SERVCLASS_HEADSET;
    if (p_scb->hsp_version >= HSP_VERSION_1_2) {
      uuid_list[1].len = LEN_UUID_16;
      uuid_list[1].uu.uuid16 = UUID_SERVCLASS_HEADSET_HS;
      num_uuid = 2;
    }
    attr_list[1] = ATTR_ID_PROTOCOL_DESC_LIST;
    attr_list[2] = ATTR_ID_BT_PROFILE_DESC_LIST;
    attr_list[3] = ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL;
    num_attr = 4;
  }
  uuid_list[0].len = LEN_UUID_16;

  // Packs block index and role into the value bta_ag_sdp_cback unpacks. The index has to stay
  // below 0x8000 to leave the role bit free.
  UINT16 user = bta_ag_scb_to_idx(p_scb);
  if (p_scb->role == BTA_AG_INT)
    user |= BTA_AG_DISC_USER_INT;
  if (bta_sdp_search_start(&p_scb->disc, p_scb->peer_addr, BTA_AG_DISC_BUF_SIZE, num_uuid,
                           uuid_list, num_attr, attr_list, bta_ag_sdp_cback, user))
    return;
  bta_ag_sm_execute(p_scb, BTA_AG_DISC_FAIL_EVT, NULL);
}

/* Lets the block's search go: one still running keeps its database until it ends. */
void bta_ag_free_disc_db(tBTA_AG_SCB *p_scb) {
  bta_sdp_search_release(&p_scb->disc);
}
