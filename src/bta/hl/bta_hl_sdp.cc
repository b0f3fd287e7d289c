/* The health service record of each registered application, and the search of a peer's
 * health records: seven search slots, each served by its own completion function (the SDP
 * client reports a completion with nothing but a status), the parsing of up to three records
 * into the control link's result, and the internal event that reports the outcome. A peer's
 * attributes are read by type and within their own length; texts are copied by length and
 * always terminated. */
#include <string.h>

#include "bta/hl/bta_hl_int.h"
#include "gki/gki.h"

/* The largest list the record can carry: twelve entries with 35-character descriptions. */
#define BTA_HL_SUP_FEATURE_ELEM_MAX_LEN (2 + 10 + BTA_HL_MDEP_DESP_LEN + 1)
// One entry takes at most 2 bytes of sequence header, 10 fixed bytes and the description, so a
// full list at these limits fits the buffer.
#define BTA_HL_SUP_FEATURE_LIST_MAX_LEN \
  (BTA_HL_MAX_ADVERTISED_ELEMS * BTA_HL_SUP_FEATURE_ELEM_MAX_LEN)

// Writes the entries one after another without an outer sequence header; the caller adds the
// result as the content of a sequence attribute. Returns the bytes written, 0 for no entries, or
// -1 as soon as one does not fit, when the buffer holds only the earlier entries.
INT32 bta_hl_compose_supported_feature_list(UINT8 *p, UINT16 size, UINT32 num_elem,
                                            const tBTA_HL_SUP_FEATURE_ELEM *p_elem_list) {
  UINT8 *p_start = p, *p_end = p + size;
  for (UINT32 i = 0; i < num_elem; i++) {
    const tBTA_HL_SUP_FEATURE_ELEM *p_e = &p_elem_list[i];
    size_t desp_len = 0;
    if (p_e->p_mdep_desp != NULL)
      desp_len = strnlen(p_e->p_mdep_desp, BTA_HL_MDEP_DESP_LEN);
    // The fixed part is 2 bytes for the id, 3 for the data type and 2 for the role, so 7. A
    // description adds a 2-byte header and a terminating zero: 5 characters give 10 + 5 = 15, and
    // 17 bytes with the sequence header.
    UINT8 seq_len = (UINT8)(desp_len ? 10 + desp_len : 7);
    if (p_end - p < 2 + seq_len)
      return -1;
    *p++ = (UINT8)((DATA_ELE_SEQ_DESC_TYPE << 3) | 5); /* sequence, one-byte length */
    *p++ = seq_len;
    *p++ = (UINT8)((UINT_DESC_TYPE << 3) | 0); /* 1-byte unsigned */
    *p++ = p_e->mdep_id;
    *p++ = (UINT8)((UINT_DESC_TYPE << 3) | 1); /* 2-byte unsigned */
    *p++ = (UINT8)(p_e->data_type >> 8);
    *p++ = (UINT8)(p_e->data_type & 0xFF);
    *p++ = (UINT8)((UINT_DESC_TYPE << 3) | 0);
    *p++ = p_e->mdep_role;
    // An empty description is left out altogether, so such an entry has three items instead of
    // four. The text length counts the zero, 6 for 5 characters.
    if (desp_len) {
      *p++ = (UINT8)((TEXT_STR_DESC_TYPE << 3) | 5); /* text, one-byte length */
      *p++ = (UINT8)(desp_len + 1);
      memcpy(p, p_e->p_mdep_desp, desp_len);
      p += desp_len;
      *p++ = 0;
    }
  }
  return (INT32)(p - p_start);
}

BOOLEAN bta_hl_add_sup_feature_list(UINT32 handle, UINT32 num_elem,
                                    const tBTA_HL_SUP_FEATURE_ELEM *p_elem_list) {
  UINT8 *p_buf = (UINT8 *)GKI_getbuf(BTA_HL_SUP_FEATURE_LIST_MAX_LEN);
  if (p_buf == NULL)
    return FALSE;
  INT32 len = bta_hl_compose_supported_feature_list(p_buf, BTA_HL_SUP_FEATURE_LIST_MAX_LEN,
                                                    num_elem, p_elem_list);
  // A negative length stops here and never reaches the cast to unsigned, where -1 would turn into
  // a huge size.
  BOOLEAN result = len >= 0 && SDP_AddAttribute(handle, ATTR_ID_HDP_SUP_FEAT_LIST,
                                                DATA_ELE_SEQ_DESC_TYPE, (UINT32)len, p_buf);
  // Reached on success and failure alike, so the buffer is released on both paths.
  GKI_freebuf(p_buf);
  return result;
}

/* A local name as a text attribute whose length counts its terminating zero; none when
 * empty. */
static BOOLEAN bta_hl_add_name(UINT32 handle, UINT16 attr_id, const char *p_name) {
  char text[BTA_HL_SERVICE_NAME_LEN + 1];
  // The bounded length leaves one byte of the local array for the zero, even for a name that fills
  // its field without one.
  size_t len = strnlen(p_name, BTA_HL_SERVICE_NAME_LEN);
  if (len == 0)
    return TRUE;
  memcpy(text, p_name, len);
  text[len] = 0;
  return SDP_AddAttribute(handle, attr_id, TEXT_STR_DESC_TYPE, (UINT32)(len + 1), (UINT8 *)text);
}

/* Adds every attribute of the application's record to `handle`. Register takes the endpoint
 * slots 1 to num_of_mdeps - 1, update every slot whose endpoint id is set. */
static tBTA_HL_STATUS bta_hl_sdp_fill_record(tBTA_HL_APP_CB *p_acb, UINT32 handle,
                                             BOOLEAN for_update) {
  const tBTA_HL_SUP_FEATURE *p_sup = &p_acb->sup_feature;
  UINT16 svc_uuids[2];
  UINT16 num_svc = 0;
  // A mask that is exactly one role gives one class; otherwise both are listed. The count is
  // reused at the end to register the same classes with the system.
  if (p_sup->app_role_mask == BTA_HL_MDEP_ROLE_MASK_SINK) {
    svc_uuids[num_svc++] = UUID_SERVCLASS_HDP_SINK;
  } else if (p_sup->app_role_mask == BTA_HL_MDEP_ROLE_MASK_SOURCE) {
    svc_uuids[num_svc++] = UUID_SERVCLASS_HDP_SOURCE;
  } else {
    svc_uuids[num_svc++] = UUID_SERVCLASS_HDP_SOURCE;
    svc_uuids[num_svc++] = UUID_SERVCLASS_HDP_SINK;
  }
  // From here on ok carries the outcome: after the first failure the remaining calls are skipped,
  // and one place at the end removes the half-built record.
  BOOLEAN ok = SDP_AddServiceClassIdList(handle, num_svc, svc_uuids);

  tSDP_PROTOCOL_ELEM proto[2];
  memset(proto, 0, sizeof(proto));
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 1;
  // The main protocol list describes the control channel: its PSM under L2CAP and the MCAP version
  // above it.
  proto[0].params[0] = p_acb->ctrl_psm;
  proto[1].protocol_uuid = UUID_PROTOCOL_MCAP_CTRL;
  proto[1].num_params = 1;
  proto[1].params[0] = BTA_HL_MCAP_VERSION;
  ok = ok && SDP_AddProtocolList(handle, 2, proto);

  ok = ok && SDP_AddProfileDescriptorList(handle, UUID_SERVCLASS_HDP_PROFILE, BTA_HL_VERSION);

  // The data channel has its own PSM and therefore goes into the additional protocol lists.
  // bta_hl_read_peer_rec looks for a peer's two PSMs in the same two places.
  tSDP_PROTO_LIST_ELEM add_list;
  memset(&add_list, 0, sizeof(add_list));
  add_list.num_elems = 2;
  add_list.list_elem[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  add_list.list_elem[0].num_params = 1;
  add_list.list_elem[0].params[0] = p_acb->data_psm;
  add_list.list_elem[1].protocol_uuid = UUID_PROTOCOL_MCAP_DATA;
  add_list.list_elem[1].num_params = 0;
  ok = ok && SDP_AddAdditionProtoLists(handle, 1, &add_list);

  ok = ok && bta_hl_add_name(handle, ATTR_ID_SERVICE_NAME, p_acb->srv_name);
  ok = ok && bta_hl_add_name(handle, ATTR_ID_SERVICE_DESCRIPTION, p_acb->srv_desp);
  ok = ok && bta_hl_add_name(handle, ATTR_ID_PROVIDER_NAME, p_acb->provider_name);

  if (ok) {
    tBTA_HL_SUP_FEATURE_ELEM elems[BTA_HL_MAX_ADVERTISED_ELEMS];
    UINT32 n = 0;
    // For registering, a count of 3 gives slots 1 and 2. A count of 0 would wrap to 255 in the
    // byte, so it is set to 0 below and the loop does not run.
    UINT8 last = for_update ? (UINT8)(BTA_HL_NUM_MDEPS - 1) : (UINT8)(p_sup->num_of_mdeps - 1);
    if (!for_update && p_sup->num_of_mdeps == 0)
      last = 0;
    if (last > BTA_HL_NUM_MDEPS - 1)
      last = BTA_HL_NUM_MDEPS - 1;
    for (UINT8 i = 1; i <= last && ok; i++) {
      const tBTA_HL_MDEP *p_mdep = &p_sup->mdep[i];
      // An update may meet gaps in the endpoint table, since it walks the whole of it; unset slots
      // are passed over.
      if (for_update && p_mdep->mdep_id == 0)
        continue;
      UINT8 num_types = p_mdep->mdep_cfg.num_of_mdep_data_types;
      if (num_types > BTA_HL_NUM_DATA_TYPES)
        num_types = BTA_HL_NUM_DATA_TYPES;
      // Each data type of an endpoint becomes its own entry, so an endpoint with two types appears
      // twice with the same id and role.
      for (UINT8 j = 0; j < num_types; j++) {
        // Too many types fail the whole record instead of advertising a cut list. The break leaves
        // only the inner loop; ok being FALSE ends the outer one.
        if (n >= BTA_HL_MAX_ADVERTISED_ELEMS) {
          APPL_TRACE_ERROR("bta_hl_sdp_register: more than %d data types",
                           BTA_HL_MAX_ADVERTISED_ELEMS);
          ok = FALSE;
          break;
        }
        const tBTA_HL_MDEP_DATA_TYPE_CFG *p_dt = &p_mdep->mdep_cfg.data_cfg[j];
        elems[n].mdep_id = p_mdep->mdep_id;
        elems[n].data_type = p_dt->data_type;
        elems[n].mdep_role = p_mdep->mdep_cfg.mdep_role;
        // Only a pointer into the application's block is kept, so that block must stay unchanged
        // until the list has been composed. NULL makes the composer leave the text out.
        elems[n].p_mdep_desp = p_dt->desp[0] ? p_dt->desp : NULL;
        n++;
      }
    }
    ok = ok && bta_hl_add_sup_feature_list(handle, n, elems);
  }

  // Attribute values are handed over as raw bytes; with a single byte no byte order has to be
  // arranged.
  UINT8 data_exchange = BTA_HL_DATA_EXCHANGE_11073;
  ok =
      ok && SDP_AddAttribute(handle, ATTR_ID_HDP_DATA_EXCH_SPEC, UINT_DESC_TYPE, 1, &data_exchange);
  UINT8 mcap_procs = BTA_HL_MCAP_SUP_PROCS;
  ok = ok && SDP_AddAttribute(handle, ATTR_ID_HDP_MCAP_SUP_PROC, UINT_DESC_TYPE, 1, &mcap_procs);
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok = ok && SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);

  // A partly filled record must not stay visible to peers, so it is deleted and the handle
  // forgotten. This holds for an update as well: its failure takes away the record that existed
  // before.
  if (!ok) {
    SDP_DeleteRecord(handle);
    p_acb->sdp_handle = 0;
    APPL_TRACE_ERROR("bta_hl_sdp_register: the record could not be built");
    return BTA_HL_STATUS_SDP_FAIL;
  }
  // The classes are announced only once the record is complete, so a failed build leaves nothing
  // to withdraw.
  for (UINT16 i = 0; i < num_svc; i++) {
    APPL_TRACE_DEBUG("dbg bta_sys_add_uuid i=%d uuid=0x%x", i, svc_uuids[i]);
    bta_sys_add_uuid(svc_uuids[i]);
  }
  return BTA_HL_STATUS_OK;
}

/* A source-only application that does not ask to be advertised gets no record. */
static BOOLEAN bta_hl_sdp_wanted(const tBTA_HL_APP_CB *p_acb) {
  return !(p_acb->sup_feature.app_role_mask == BTA_HL_MDEP_ROLE_MASK_SOURCE &&
           !p_acb->sup_feature.advertize_source_sdp);
}

// An application that wants no record gets OK with no handle created, so success alone does not
// prove that a record exists.
tBTA_HL_STATUS bta_hl_sdp_register(UINT8 app_idx) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  if (!bta_hl_sdp_wanted(p_acb))
    return BTA_HL_STATUS_OK;
  UINT32 handle = SDP_CreateRecord();
  if (handle == 0) {
    APPL_TRACE_ERROR("bta_hl_sdp_register: no SDP record");
    return BTA_HL_STATUS_SDP_NO_RESOURCE;
  }
  // Stored before the record is filled, because a failed fill resets the field to 0; storing it
  // afterwards would bring back the handle of a deleted record.
  p_acb->sdp_handle = handle;
  return bta_hl_sdp_fill_record(p_acb, handle, FALSE);
}

// Fills the record the application already has, so the handle from registering must still be
// valid. No new one is created here.
tBTA_HL_STATUS bta_hl_sdp_update(UINT8 app_id) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(0);
  APPL_TRACE_DEBUG("bta_hl_sdp_update app_id=%d", app_id);
  if (!bta_hl_sdp_wanted(p_acb))
    return BTA_HL_STATUS_OK;
  return bta_hl_sdp_fill_record(p_acb, p_acb->sdp_handle, TRUE);
}

/* ---- search slots ---- */

static void bta_hl_sdp_cback_idx(UINT8 idx, UINT16 status) {
  const tBTA_HL_SDP_CB *p_scb = BTA_HL_GET_SDP_CB_PTR(idx);
  // A completion for a free slot has no operation or link indexes to go with it, so it is dropped.
  if (!p_scb->in_use) {
    APPL_TRACE_ERROR("bta_hl_sdp_cback%d: slot not in use", idx);
    return;
  }
  // The slot is released only after the result has been handled, since its fields are the
  // arguments here. Until then it cannot be given to another search.
  bta_hl_sdp_cback(p_scb->sdp_oper, p_scb->app_idx, p_scb->mcl_idx, p_scb->mdl_idx, status);
  bta_hl_deallocate_spd_cback(idx);
}

// The number in each of these functions is the only link between a completion and its search, as
// the status says nothing about which one ended.
static void bta_hl_sdp_cback0(UINT16 status) {
  bta_hl_sdp_cback_idx(0, status);
}
static void bta_hl_sdp_cback1(UINT16 status) {
  bta_hl_sdp_cback_idx(1, status);
}
static void bta_hl_sdp_cback2(UINT16 status) {
  bta_hl_sdp_cback_idx(2, status);
}
static void bta_hl_sdp_cback3(UINT16 status) {
  bta_hl_sdp_cback_idx(3, status);
}
static void bta_hl_sdp_cback4(UINT16 status) {
  bta_hl_sdp_cback_idx(4, status);
}
static void bta_hl_sdp_cback5(UINT16 status) {
  bta_hl_sdp_cback_idx(5, status);
}
static void bta_hl_sdp_cback6(UINT16 status) {
  bta_hl_sdp_cback_idx(6, status);
}

// Position and slot number must agree: entry i has to call bta_hl_sdp_cback_idx with i. A swapped
// pair would deliver results to the wrong link, and the table must grow along with the number of
// slots.
tSDP_DISC_CMPL_CB *const bta_hl_sdp_cback_arr[BTA_HL_NUM_SDP_CBACKS] = {
    bta_hl_sdp_cback0, bta_hl_sdp_cback1, bta_hl_sdp_cback2, bta_hl_sdp_cback3,
    bta_hl_sdp_cback4, bta_hl_sdp_cback5, bta_hl_sdp_cback6,
};

// Claims the first free slot and remembers whom the search is for. The returned function goes to
// the SDP client, the index back to the caller for undoing the claim. With no free slot the result
// is NULL and the index stays unwritten.
tSDP_DISC_CMPL_CB *bta_hl_allocate_spd_cback(tBTA_HL_SDP_OPER sdp_oper, UINT8 app_idx,
                                             UINT8 mcl_idx, UINT8 mdl_idx, UINT8 *p_sdp_cback_idx) {
  for (UINT8 i = 0; i < BTA_HL_NUM_SDP_CBACKS; i++) {
    tBTA_HL_SDP_CB *p_scb = BTA_HL_GET_SDP_CB_PTR(i);
    if (!p_scb->in_use) {
      p_scb->in_use = TRUE;
      p_scb->sdp_oper = sdp_oper;
      p_scb->app_idx = app_idx;
      p_scb->mcl_idx = mcl_idx;
      p_scb->mdl_idx = mdl_idx;
      *p_sdp_cback_idx = i;
      APPL_TRACE_DEBUG("bta_hl_allocate_spd_cback index=%d", i);
      return bta_hl_sdp_cback_arr[i];
    }
  }
  APPL_TRACE_WARNING("No scb is available to allocate");
  return NULL;
}

void bta_hl_deallocate_spd_cback(UINT8 sdp_cback_idx) {
  if (sdp_cback_idx >= BTA_HL_NUM_SDP_CBACKS)
    return;
  // Zeroing the slot also clears in_use, which is what makes it available again.
  memset(BTA_HL_GET_SDP_CB_PTR(sdp_cback_idx), 0, sizeof(tBTA_HL_SDP_CB));
  APPL_TRACE_DEBUG("bta_hl_deallocate_spd_cback index=%d", sdp_cback_idx);
}

// Takes a slot, then a database, then starts the search; a failing step gives back what the
// earlier ones took. After OK, slot and database stay in use until the completion arrives, where
// they are released.
tBTA_HL_STATUS bta_hl_init_sdp(tBTA_HL_SDP_OPER sdp_oper, UINT8 app_idx, UINT8 mcl_idx,
                               UINT8 mdl_idx) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  UINT8 sdp_cback_idx;
  p_mcb->sdp_cback = bta_hl_allocate_spd_cback(sdp_oper, app_idx, mcl_idx, mdl_idx, &sdp_cback_idx);
  if (p_mcb->sdp_cback == NULL) {
    utl_freebuf((void **)&p_mcb->p_db);
    return BTA_HL_STATUS_SDP_NO_RESOURCE;
  }
  // A database the link still holds is used again, so a buffer is requested only when there is
  // none.
  if (p_mcb->p_db == NULL)
    p_mcb->p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(BTA_HL_DISC_SIZE);
  if (p_mcb->p_db == NULL) {
    bta_hl_deallocate_spd_cback(sdp_cback_idx);
    return BTA_HL_STATUS_NO_RESOURCE;
  }

  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  // The search asks for the profile's UUID, which this code's own records carry in their profile
  // descriptor list for both roles. Telling sources from sinks is left to the parsing.
  uuid.uu.uuid16 = UUID_SERVCLASS_HDP_PROFILE;
  // SDP expects attribute ids in ascending order, so a new one has to be inserted at its place. An
  // attribute the parser reads must be listed here, or the peer will not send it.
  UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                    ATTR_ID_BT_PROFILE_DESC_LIST,  ATTR_ID_ADDITION_PROTO_DESC_LISTS,
                    ATTR_ID_SERVICE_NAME,          ATTR_ID_SERVICE_DESCRIPTION,
                    ATTR_ID_PROVIDER_NAME,         ATTR_ID_HDP_SUP_FEAT_LIST,
                    ATTR_ID_HDP_DATA_EXCH_SPEC,    ATTR_ID_HDP_MCAP_SUP_PROC};
  SDP_InitDiscoveryDb(p_mcb->p_db, BTA_HL_DISC_SIZE, 1, &uuid,
                      (UINT16)(sizeof(attrs) / sizeof(attrs[0])), attrs);
  // If the request does not start, no completion will come to clean up, so the database and the
  // slot are released on the spot.
  if (!SDP_ServiceSearchAttributeRequest(p_mcb->bd_addr, p_mcb->p_db, p_mcb->sdp_cback)) {
    APPL_TRACE_WARNING("bta_hl_init_sdp: the search did not start");
    utl_freebuf((void **)&p_mcb->p_db);
    bta_hl_deallocate_spd_cback(sdp_cback_idx);
    return BTA_HL_STATUS_FAIL;
  }
  return BTA_HL_STATUS_OK;
}

/* ---- parsing a peer's records ---- */

/* Either health class: the search takes every source or sink record. */
#define BTA_HL_ANY_SRV_CLASS 0xFFFF

// Opening or reconnecting a data link looks only for records of the role the peer's endpoint
// plays. Control link setup, queries and the echo test endpoint accept either class.
UINT16 bta_hl_get_service_uuids(UINT8 sdp_oper, UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx) {
  if ((sdp_oper == BTA_HL_SDP_OP_DCH_OPEN_INIT || sdp_oper == BTA_HL_SDP_OP_DCH_RECONNECT_INIT) &&
      mdl_idx < BTA_HL_NUM_MDLS_PER_MCL) {
    const tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
    if (p_dcb->local_mdep_id != BTA_HL_ECHO_TEST_MDEP_ID)
      return p_dcb->peer_mdep_role == BTA_HL_MDEP_ROLE_SINK ? UUID_SERVCLASS_HDP_SINK
                                                            : UUID_SERVCLASS_HDP_SOURCE;
  }
  return BTA_HL_ANY_SRV_CLASS;
}

// Continues after p_start_rec, or begins with the first record when it is NULL, so repeated calls
// visit each matching record once.
tSDP_DISC_REC *bta_hl_find_sink_or_src_srv_class_in_db(const tSDP_DISCOVERY_DB *p_db,
                                                       const tSDP_DISC_REC *p_start_rec) {
  if (p_db == NULL)
    return NULL;
  tSDP_DISC_REC *p_rec = p_start_rec ? p_start_rec->p_next_rec : p_db->p_first_rec;
  for (; p_rec != NULL; p_rec = p_rec->p_next_rec) {
    for (const tSDP_DISC_ATTR *p_attr = p_rec->p_first_attr; p_attr; p_attr = p_attr->p_next_attr) {
      if (p_attr->attr_id != ATTR_ID_SERVICE_CLASS_ID_LIST)
        continue;
      if (SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE) {
        for (const tSDP_DISC_ATTR *p_s = p_attr->attr_value.v.p_sub_attr; p_s;
             p_s = p_s->p_next_attr) {
          // Type and length are checked before the 16-bit member of the union is read; a longer
          // UUID is passed over here.
          if (SDP_DISC_ATTR_TYPE(p_s->attr_len_type) == UUID_DESC_TYPE &&
              SDP_DISC_ATTR_LEN(p_s->attr_len_type) == LEN_UUID_16 &&
              (p_s->attr_value.v.u16 == UUID_SERVCLASS_HDP_SOURCE ||
               p_s->attr_value.v.u16 == UUID_SERVCLASS_HDP_SINK))
            return p_rec;
        }
      }
      break; /* only the first class list counts */
    }
  }
  return NULL;
}

// *pp_rec is both cursor and result. It must be NULL for the first call and be passed back
// unchanged for the next; it becomes NULL again when the records run out.
BOOLEAN bta_hl_find_service_in_db(UINT8 app_idx, UINT8 mcl_idx, UINT16 service_uuid,
                                  tSDP_DISC_REC **pp_rec) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  if (service_uuid == BTA_HL_ANY_SRV_CLASS)
    *pp_rec = bta_hl_find_sink_or_src_srv_class_in_db(p_mcb->p_db, *pp_rec);
  else
    *pp_rec = SDP_FindServiceInDb(p_mcb->p_db, service_uuid, *pp_rec);
  return *pp_rec != NULL;
}

// A list of alternatives has the same nested layout as a sequence, so both count.
static BOOLEAN bta_hl_is_seq(const tSDP_DISC_ATTR *p_attr) {
  UINT8 type = (UINT8)SDP_DISC_ATTR_TYPE(p_attr->attr_len_type);
  return type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE;
}

/* A number item read within its own length (other types give 0). */
static UINT32 bta_hl_read_uint(const tSDP_DISC_ATTR *p_attr) {
  UINT8 type = (UINT8)SDP_DISC_ATTR_TYPE(p_attr->attr_len_type);
  if (type != UINT_DESC_TYPE && type != TWO_COMP_INT_DESC_TYPE && type != UUID_DESC_TYPE &&
      type != BOOLEAN_DESC_TYPE)
    return 0;
  // The length picks the union member that was really filled. Sizes with no matching member, such
  // as a 16-byte UUID, read as 0.
  switch (SDP_DISC_ATTR_LEN(p_attr->attr_len_type)) {
    case 1:
      return p_attr->attr_value.v.u8;
    case 2:
      return p_attr->attr_value.v.u16;
    case 4:
      return p_attr->attr_value.v.u32;
    default:
      return 0;
  }
}

/* A text item copied by its length into `dst` (room for max characters and a NUL); FALSE when
 * the item is not text. */
static BOOLEAN bta_hl_copy_text(const tSDP_DISC_ATTR *p_attr, char *dst, UINT16 max) {
  if (SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) != TEXT_STR_DESC_TYPE)
    return FALSE;
  UINT16 len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  // Longer texts are cut to max characters, so the zero lands at dst[max] at the latest.
  if (len > max)
    len = max;
  memcpy(dst, p_attr->attr_value.v.array, len);
  dst[len] = 0;
  return TRUE;
}

// Turns the nested attribute into a flat list. FALSE means that the attribute or one of its
// elements is not a sequence; elements beyond the table's size are dropped and the result is still
// TRUE.
BOOLEAN bta_hl_fill_sup_feature_list(const tSDP_DISC_ATTR *p_attr,
                                     tBTA_HL_PEER_SUP_FEATURE_LIST *p_list) {
  memset(p_list, 0, sizeof(*p_list));
  if (!bta_hl_is_seq(p_attr))
    return FALSE;
  for (const tSDP_DISC_ATTR *p_elem = p_attr->attr_value.v.p_sub_attr; p_elem;
       p_elem = p_elem->p_next_attr) {
    if (SDP_DISC_ATTR_TYPE(p_elem->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE)
      return FALSE;
    if (p_list->list.num_elems >= BTA_HL_NUM_SUP_FEATURE_ELEMS)
      break;
    UINT16 n = p_list->list.num_elems;
    tBTA_HL_SUP_FEATURE_ELEM *p_e = &p_list->list.list_elem[n];
    UINT8 item = 0;
    // Items are known by position only: id, data type, role, description. Missing ones keep the
    // zero from the memset, and a fifth or later item is ignored.
    for (const tSDP_DISC_ATTR *p_item = p_elem->attr_value.v.p_sub_attr; p_item && item < 4;
         p_item = p_item->p_next_attr, item++) {
      switch (item) {
        case 0:
          p_e->mdep_id = (UINT8)bta_hl_read_uint(p_item);
          break;
        case 1:
          p_e->data_type = (UINT16)bta_hl_read_uint(p_item);
          break;
        case 2:
          p_e->mdep_role = (UINT8)bta_hl_read_uint(p_item);
          break;
        default:
          // The pointer refers to text inside p_list itself, so it is valid only as long as that
          // list. It stays NULL when the fourth item is not text.
          if (bta_hl_copy_text(p_item, p_list->desp[n], BTA_HL_MDEP_DESP_LEN))
            p_e->p_mdep_desp = p_list->desp[n];
          break;
      }
    }
    p_list->list.num_elems++;
  }
  return TRUE;
}

/* The first byte of a single-valued attribute as it was on the wire. */
static BOOLEAN bta_hl_first_byte(const tSDP_DISC_ATTR *p_attr, UINT8 *p_byte) {
  UINT8 type = (UINT8)SDP_DISC_ATTR_TYPE(p_attr->attr_len_type);
  UINT16 len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  // Nested, empty and null items have no first byte to give, and types beyond URL are refused.
  if (len == 0 || bta_hl_is_seq(p_attr) || type == NULL_DESC_TYPE || type > URL_DESC_TYPE)
    return FALSE;
  // Texts and long items are still in wire order, so their first byte is element 0. Short numbers
  // were converted to host order, and the first wire byte is the highest one: 0x0A0B in two bytes
  // gives 0x0A.
  if (type == TEXT_STR_DESC_TYPE || type == URL_DESC_TYPE || len > 4)
    *p_byte = p_attr->attr_value.v.array[0];
  else if (len == 1)
    *p_byte = p_attr->attr_value.v.u8;
  else if (len == 2)
    *p_byte = (UINT8)(p_attr->attr_value.v.u16 >> 8);
  else if (len == 4)
    *p_byte = (UINT8)(p_attr->attr_value.v.u32 >> 24);
  else
    return FALSE;
  return TRUE;
}

/* Reads one record into `p_rec_out`; FALSE at the first field missing or unreadable. */
static BOOLEAN bta_hl_read_peer_rec(tSDP_DISC_REC *p_rec, tBTA_HL_SDP_REC *p_out) {
  tSDP_PROTOCOL_ELEM pe;
  // Finding the protocol is not enough: the PSM is its first parameter, so an entry without
  // parameters counts as missing.
  if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_L2CAP, &pe) || pe.num_params < 1) {
    APPL_TRACE_WARNING("Control PSM not found");
    return FALSE;
  }
  p_out->ctrl_psm = pe.params[0];
  // The same protocol is looked up in the additional lists, where the data channel's PSM stands.
  if (!SDP_FindAddProtoListsElemInRec(p_rec, UUID_PROTOCOL_L2CAP, &pe) || pe.num_params < 1) {
    APPL_TRACE_WARNING("Data PSM not found");
    return FALSE;
  }
  p_out->data_psm = pe.params[0];

  static const UINT16 kNameIds[3] = {ATTR_ID_SERVICE_NAME, ATTR_ID_SERVICE_DESCRIPTION,
                                     ATTR_ID_PROVIDER_NAME};
  char *names[3] = {p_out->srv_name, p_out->srv_desp, p_out->provider_name};
  // The three names are optional, unlike the other fields read here. Clearing them first leaves an
  // empty string when the attribute is missing or is not text.
  for (int i = 0; i < 3; i++) {
    memset(names[i], 0, BTA_HL_SERVICE_NAME_LEN + 1);
    const tSDP_DISC_ATTR *p_attr = SDP_FindAttributeInRec(p_rec, kNameIds[i]);
    if (p_attr != NULL)
      bta_hl_copy_text(p_attr, names[i], BTA_HL_SDP_TEXT_COPY_LEN);
  }

  const tSDP_DISC_ATTR *p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_HDP_MCAP_SUP_PROC);
  if (p_attr == NULL || !bta_hl_first_byte(p_attr, &p_out->mcap_sup_proc)) {
    APPL_TRACE_WARNING("MCAP SUP PROC not found");
    return FALSE;
  }

  p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_HDP_SUP_FEAT_LIST);
  if (p_attr == NULL) {
    APPL_TRACE_WARNING("HDP supported feature list not found");
    return FALSE;
  }
  // This list lives on the stack and its description pointers lead into it, so the texts have to
  // be copied out below before the function returns.
  tBTA_HL_PEER_SUP_FEATURE_LIST list;
  if (!bta_hl_fill_sup_feature_list(p_attr, &list)) {
    APPL_TRACE_WARNING("HDP supported feature list fill failed");
    return FALSE;
  }
  UINT8 n = 0;
  // Both limits are needed, as the parsed list and the record's endpoint table have their own
  // sizes; endpoints that do not fit are left out.
  for (; n < list.list.num_elems && n < BTA_HL_NUM_SDP_MDEPS; n++) {
    const tBTA_HL_SUP_FEATURE_ELEM *p_e = &list.list.list_elem[n];
    tBTA_HL_SDP_MDEP_CFG *p_m = &p_out->mdep_cfg[n];
    p_m->data_type = p_e->data_type;
    p_m->mdep_id = p_e->mdep_id;
    p_m->mdep_role = p_e->mdep_role;
    memset(p_m->mdep_desp, 0, sizeof(p_m->mdep_desp));
    if (p_e->p_mdep_desp != NULL)
      memcpy(p_m->mdep_desp, p_e->p_mdep_desp, strnlen(p_e->p_mdep_desp, BTA_HL_MDEP_DESP_LEN));
    else
      APPL_TRACE_ERROR("bta_hl_sdp_cback Incorrect Mdep[%d] Description (Null ptr)", n);
  }
  p_out->num_mdeps = n;
  return TRUE;
}

// Builds one of two messages, and cch decides what third means: whether to release the control
// link block, or the data link index. Without a buffer no event is sent and the caller is not
// told. A sent message belongs to the receiver and is not freed here.
static void bta_hl_post(UINT16 event, UINT8 app_idx, UINT8 mcl_idx, UINT8 third, BOOLEAN cch) {
  if (cch) {
    tBTA_HL_CCH_SDP *p_msg = (tBTA_HL_CCH_SDP *)GKI_getbuf(sizeof(tBTA_HL_CCH_SDP));
    if (p_msg == NULL)
      return;
    const tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
    p_msg->hdr.event = event;
    p_msg->app_idx = app_idx;
    p_msg->mcl_idx = mcl_idx;
    p_msg->release_mcl_cb = third;
    p_msg->app_id = p_mcb->app_id;
    bdcpy(p_msg->bd_addr, p_mcb->bd_addr);
    bta_sys_sendmsg(p_msg);
  } else {
    tBTA_HL_DCH_SDP *p_msg = (tBTA_HL_DCH_SDP *)GKI_getbuf(sizeof(tBTA_HL_DCH_SDP));
    if (p_msg == NULL)
      return;
    p_msg->hdr.event = event;
    p_msg->app_idx = app_idx;
    p_msg->mcl_idx = mcl_idx;
    p_msg->mdl_idx = third;
    bta_sys_sendmsg(p_msg);
  }
}

// Runs when a search ends: parses the records into the link's block, drops the database and posts
// the event that fits the operation. The work that follows starts from that event, not from inside
// the SDP client's call.
void bta_hl_sdp_cback(UINT8 sdp_oper, UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, UINT16 status) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  BOOLEAN sdp_parsing_ok = FALSE, result = FALSE;
  UINT16 service_uuid = bta_hl_get_service_uuids(sdp_oper, app_idx, mcl_idx, mdl_idx);

  APPL_TRACE_DEBUG("bta_hl_sdp_cback status=%d sdp_oper=%d app_idx=%d mcl_idx=%d mdl_idx=%d",
                   status, sdp_oper, app_idx, mcl_idx, mdl_idx);
  if (!p_mcb->in_use) {
    /* The link went while its search ran: the search's database goes. Only a query has a
     * requester still waiting: it hears that the query failed. */
    utl_freebuf((void **)&p_mcb->p_db);
    p_mcb->sdp_oper = BTA_HL_SDP_OP_NONE;
    p_mcb->sdp_cback = NULL;
    // The release flag is FALSE here because the block is already out of use and there is nothing
    // left to give up.
    if (sdp_oper == BTA_HL_SDP_OP_SDP_QUERY_NEW || sdp_oper == BTA_HL_SDP_OP_SDP_QUERY_CURRENT)
      bta_hl_post(BTA_HL_SDP_QUERY_FAIL_EVT, app_idx, mcl_idx, FALSE, TRUE);
    return;
  }
  // A full database still holds the records that arrived before space ran out, so it is parsed
  // like a success. On other statuses the link's earlier results are not touched.
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && p_mcb->p_db != NULL) {
    memset(&p_mcb->sdp, 0, sizeof(p_mcb->sdp));
    tSDP_DISC_REC *p_rec = NULL;
    while (bta_hl_find_service_in_db(app_idx, mcl_idx, service_uuid, &p_rec)) {
      UINT8 k = p_mcb->sdp.num_recs;
      p_mcb->sdp.num_recs = (UINT8)(k + 1);
      if (!bta_hl_read_peer_rec(p_rec, &p_mcb->sdp.sdp_rec[k]))
        break;
      // One readable record is enough for success. A later unreadable one ends the loop without
      // taking this back, while an unreadable first record makes the search fail.
      sdp_parsing_ok = TRUE;
      // The count is the index of the next record, so stopping here keeps it inside the table
      // however many records the peer has.
      if (p_mcb->sdp.num_recs >= BTA_HL_NUM_SDP_RECS) {
        APPL_TRACE_WARNING("No more spaces for SDP recs max_rec_cnt=%d", BTA_HL_NUM_SDP_RECS);
        break;
      }
    }
    result = p_mcb->sdp.num_recs != 0 && sdp_parsing_ok;
  }
  // The fields were copied out of the database, so it can go before the event is posted. p_rec
  // must not be used after this.
  utl_freebuf((void **)&p_mcb->p_db);
  p_mcb->sdp_oper = BTA_HL_SDP_OP_NONE;
  if (!result)
    APPL_TRACE_WARNING("SDP Failed sdp_status=%d num_recs=%d sdp_parsing_ok=%d ", status,
                       p_mcb->sdp.num_recs, sdp_parsing_ok);

  switch (sdp_oper) {
    case BTA_HL_SDP_OP_CCH_INIT:
      // A close requested during the search wins over a good result: the failure event is sent so
      // that the link is not opened after all.
      bta_hl_post(
          (result && !p_mcb->close_pending) ? BTA_HL_CCH_SDP_OK_EVT : BTA_HL_CCH_SDP_FAIL_EVT,
          app_idx, mcl_idx, FALSE, TRUE);
      break;
    case BTA_HL_SDP_OP_DCH_OPEN_INIT:
    case BTA_HL_SDP_OP_DCH_RECONNECT_INIT: {
      UINT16 event = BTA_HL_DCH_SDP_FAIL_EVT;
      // An index outside the table gives NULL, and each later use of the pointer tests for that.
      tBTA_HL_MDL_CB *p_dcb = mdl_idx < BTA_HL_NUM_MDLS_PER_MCL ? &p_mcb->mdl[mdl_idx] : NULL;
      // An abort that came in during the search is carried out now: only the pending bit is
      // cleared and the event stays the failure, even if the records were fine.
      if (p_dcb != NULL && (p_dcb->abort_oper & BTA_HL_ABORT_PENDING_MASK)) {
        p_dcb->abort_oper &= (UINT8)~BTA_HL_ABORT_PENDING_MASK;
      } else if (result) {
        // The operation picks the event, and for an open the local endpoint does: the echo test
        // endpoint, or no data link block, leads to the echo test event.
        if (sdp_oper == BTA_HL_SDP_OP_DCH_RECONNECT_INIT)
          event = BTA_HL_DCH_RECONNECT_EVT;
        else if (p_dcb != NULL && p_dcb->local_mdep_id != BTA_HL_ECHO_TEST_MDEP_ID)
          event = BTA_HL_DCH_OPEN_EVT;
        else
          event = BTA_HL_DCH_ECHO_TEST_EVT;
      }
      bta_hl_post(event, app_idx, mcl_idx, mdl_idx, FALSE);
      break;
    }
    case BTA_HL_SDP_OP_SDP_QUERY_NEW:
    case BTA_HL_SDP_OP_SDP_QUERY_CURRENT:
      // The release flag is TRUE only for a query that brought its own control link block; a query
      // on an existing link leaves that block in place.
      bta_hl_post(result ? BTA_HL_SDP_QUERY_OK_EVT : BTA_HL_SDP_QUERY_FAIL_EVT, app_idx, mcl_idx,
                  sdp_oper == BTA_HL_SDP_OP_SDP_QUERY_NEW, TRUE);
      break;
    default:
      break;
  }
}
