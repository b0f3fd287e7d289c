/* Message access server records of a peer's SDP database: the database set up for the search,
 * the record of one instance with how it is reached, and the list of a peer's instances. */
#include <string.h>

#include "bta/ma/bta_mce_int.h"
#include "include/bt_trace.h"

#define UUID_SERVCLASS_MESSAGE_ACCESS 0x1132
#define UUID_SERVCLASS_MAP_PROFILE 0x1134
#define ATTR_ID_MAS_INSTANCE_ID 0x0315
#define ATTR_ID_SUPPORTED_MSG_TYPE 0x0316
#define ATTR_ID_MAP_SUPPORTED_FEATURES 0x0317
#define ATTR_ID_GOEP_L2CAP_PSM 0x0200
/* The last version reached over RFCOMM; later ones name a GOEP PSM. */
#define BTA_MCE_MAP_VERSION_RFCOMM 0x0101
// Stands in when a record gives no profile version. It lies below BTA_MCE_MAP_VERSION_RFCOMM, so
// such a record is handled as RFCOMM and its PSM is not read.
#define BTA_MCE_MAP_VERSION_DEFAULT 0x0100

/* The message access class and the attributes a search asks for. */
static UINT16 bta_mce_mas_attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST,  ATTR_ID_PROTOCOL_DESC_LIST,
                                     ATTR_ID_SERVICE_NAME,           ATTR_ID_BT_PROFILE_DESC_LIST,
                                     ATTR_ID_MAS_INSTANCE_ID,        ATTR_ID_SUPPORTED_MSG_TYPE,
                                     ATTR_ID_MAP_SUPPORTED_FEATURES, ATTR_ID_GOEP_L2CAP_PSM};
// Works only on the array itself. Through a pointer, sizeof would give the pointer's size, which
// is why bta_mce_mas_filter returns the count along with the list.
#define BTA_MCE_MAS_NUM_ATTRS (sizeof(bta_mce_mas_attrs) / sizeof(bta_mce_mas_attrs[0]))

static tBT_UUID bta_mce_mas_uuid(void) {
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_MESSAGE_ACCESS;
  return uuid;
}

BOOLEAN bta_mce_init_mas_db(tSDP_DISCOVERY_DB *p_db, UINT32 len) {
  tBT_UUID uuid = bta_mce_mas_uuid();
  return SDP_InitDiscoveryDb(p_db, len, 1, &uuid, BTA_MCE_MAS_NUM_ATTRS, bta_mce_mas_attrs);
}

// Hands out the same filter that bta_mce_init_mas_db uses. *pp_attrs points at the static array,
// not a copy: the caller must not free it, and a write through it would alter later searches.
void bta_mce_mas_filter(tBT_UUID *p_uuid, UINT16 **pp_attrs, UINT16 *p_num_attrs) {
  *p_uuid = bta_mce_mas_uuid();
  *pp_attrs = bta_mce_mas_attrs;
  *p_num_attrs = BTA_MCE_MAS_NUM_ATTRS;
}

// On FALSE *p_val is left untouched, so callers set a default first and may ignore the result.
static BOOLEAN bta_mce_attr_u8(tSDP_DISC_REC *p_rec, UINT16 id, UINT8 *p_val) {
  UINT32 v;
  if (!sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, id), 1, &v))
    return FALSE;
  *p_val = (UINT8)v;
  return TRUE;
}

static BOOLEAN bta_mce_attr_u32(tSDP_DISC_REC *p_rec, UINT16 id, UINT32 *p_val) {
  return sdp_disc_attr_uint(SDP_FindAttributeInRec(p_rec, id), 4, p_val);
}

/* The GOEP PSM of a record: present, two bytes, odd and with bit 8 clear; 0 otherwise. */
static UINT16 bta_mce_goep_psm(tSDP_DISC_REC *p_rec) {
  tSDP_DISC_ATTR *p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_GOEP_L2CAP_PSM);
  if (p_attr == NULL) {
    APPL_TRACE_DEBUG("PSM for L2CAP not found");
    return 0;
  }
  UINT32 v;
  if (!sdp_disc_attr_uint(p_attr, 2, &v))
    return 0;
  UINT16 psm = (UINT16)v;
  // One mask tests both bits: 0x1005 gives 0x0001 and passes, 0x1004 gives 0 and 0x1101 gives
  // 0x0101, so both are refused.
  if ((psm & 0x0101) != 0x0001) {
    APPL_TRACE_ERROR("BAD psm=0x%02x", psm);
    return 0;
  }
  return psm;
}

static UINT16 bta_mce_map_version(tSDP_DISC_REC *p_rec) {
  UINT16 version = BTA_MCE_MAP_VERSION_DEFAULT;
  if (!SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_MAP_PROFILE, &version))
    version = BTA_MCE_MAP_VERSION_DEFAULT;
  return version;
}

// Walks the records until one has the wanted instance id and a usable channel or PSM. *p_result is
// written only for that record, so it is unchanged when FALSE is returned.
BOOLEAN bta_mce_find_mas_inst(tSDP_DISCOVERY_DB *p_db, tBTA_MA_INST_ID inst_id,
                              tBTA_MCE_SDP_EVT *p_result) {
  for (tSDP_DISC_REC *p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_MESSAGE_ACCESS, NULL);
       p_rec != NULL; p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_MESSAGE_ACCESS, p_rec)) {
    // A record without an instance id keeps 0 and so matches a search for instance 0.
    UINT8 rec_inst = 0;
    (void)bta_mce_attr_u8(p_rec, ATTR_ID_MAS_INSTANCE_ID, &rec_inst);
    if (rec_inst != inst_id)
      continue;
    if (bta_mce_map_version(p_rec) <= BTA_MCE_MAP_VERSION_RFCOMM) {
      tSDP_PROTOCOL_ELEM pe;
      // params[0] holds the channel and may be read only if the element has a parameter. A record
      // without one is passed over, and a later record with the same id can still match.
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params == 0)
        continue;
      p_result->scn = (UINT8)pe.params[0];
      // A psm of 0 tells the caller to connect over RFCOMM by scn; the other branch always stores
      // a nonzero psm.
      p_result->psm = 0;
      p_result->peer_features = BTA_MA_FEAT_DEFAULT;
    } else {
      UINT32 features = BTA_MA_FEAT_DEFAULT;
      if (!bta_mce_attr_u32(p_rec, ATTR_ID_MAP_SUPPORTED_FEATURES, &features)) {
        APPL_TRACE_DEBUG("peer supported features not found use default");
        // The failed read was given the address of features, so the default is set again rather
        // than relied on.
        features = BTA_MA_FEAT_DEFAULT;
      }
      APPL_TRACE_DEBUG((features & 0x08) ? "Message Uploading supported"
                                          : "Message Uploading Not supported");
      // From version 0x0102 on, a valid PSM is required here: without it the record is skipped,
      // even if it also lists an RFCOMM channel.
      UINT16 psm = bta_mce_goep_psm(p_rec);
      if (psm == 0)
        continue;
      p_result->scn = 0;
      p_result->psm = psm;
      p_result->peer_features = features;
    }
    p_result->mas_instance_id = inst_id;
    return TRUE;
  }
  APPL_TRACE_ERROR("no record found --failed");
  return FALSE;
}

// Lists each record found, up to BTA_MCE_MAX_MAS_REC, even when attributes are missing. Further
// records are dropped, and entries from num_mas_srv on keep their old contents.
void bta_mce_read_mas_recs(tSDP_DISCOVERY_DB *p_db, tBTA_MCE_DISCOVER *p_disc) {
  p_disc->num_mas_srv = 0;
  for (tSDP_DISC_REC *p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_MESSAGE_ACCESS, NULL);
       p_rec != NULL && p_disc->num_mas_srv < BTA_MCE_MAX_MAS_REC;
       p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_MESSAGE_ACCESS, p_rec)) {
    tBTA_MCE_MAS_REC *p_out = &p_disc->rec[p_disc->num_mas_srv++];
    // Clears what an earlier search left, so an absent scn, psm or name reads as zero.
    memset(p_out, 0, sizeof(*p_out));
    p_out->version = BTA_MCE_MAP_VERSION_DEFAULT;
    p_out->peer_features = BTA_MA_FEAT_DEFAULT;
    (void)bta_mce_attr_u8(p_rec, ATTR_ID_MAS_INSTANCE_ID, &p_out->mas_inst_id);
    (void)bta_mce_attr_u8(p_rec, ATTR_ID_SUPPORTED_MSG_TYPE, &p_out->supported_msg_type);
    const char *p_name;
    UINT16 len;
    if (sdp_disc_attr_text(SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME), &p_name, &len)) {
      // Longer names are cut to fit. memcpy adds no terminator; a shorter name is ended by the
      // zeros from the memset.
      if (len > BTA_MCE_MAS_NAME_LEN)
        len = BTA_MCE_MAS_NAME_LEN;
      memcpy(p_out->name, p_name, len);
    }
    p_out->version = bta_mce_map_version(p_rec);
    if (p_out->version > BTA_MCE_MAP_VERSION_RFCOMM) {
      (void)bta_mce_attr_u32(p_rec, ATTR_ID_MAP_SUPPORTED_FEATURES, &p_out->peer_features);
      p_out->psm = bta_mce_goep_psm(p_rec);
    }
    // The channel is read whatever the version, so a newer record can carry both scn and psm,
    // unlike the result of bta_mce_find_mas_inst.
    tSDP_PROTOCOL_ELEM pe;
    if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) && pe.num_params > 0)
      p_out->scn = (UINT8)pe.params[0];
  }
}
