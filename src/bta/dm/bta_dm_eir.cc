/* Device manager: the extended inquiry response, built from the local name, the 16-bit
 * services profiles announce, up to eight custom UUIDs and the configured elements, and
 * rebuilt whole whenever one of them changes. Stack task only. */
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "gki/gki.h"
#include "include/bt_target.h"
#include "include/bt_trace.h"

/* The maker's company identifier used in the manufacturer-specific elements. */
#define BTA_DM_EIR_COMPANY_ID BT_MAKER_COMPANY_ID

// Each change first updates stored state (the eir_uuid bits, the custom_uuid slots, the
// configuration pointer or the record buffer) and then calls bta_dm_set_eir, which lays the
// elements out in a fixed order against a running count of free bytes. Earlier elements therefore
// take room from later ones, and what does not fit is shortened, marked incomplete or left out.
// While the disable or app-ready timer runs no response is written, but the stored state keeps
// changing, and bta_dm_app_ready_timer_cback builds from it afterwards.
static INT8 bta_dm_eir_def_tx_power = 0;
static UINT8 bta_dm_eir_def_3ds[] = {0x07, 0x3C};
static UINT8 bta_dm_eir_def_manufac[] = {BTA_DM_EIR_COMPANY_ID & 0xFF, BTA_DM_EIR_COMPANY_ID >> 8,
                                         0x00, 0x01, 0x3C};

// Initialised by position, so the order must follow the structure. A zero length with a null
// pointer leaves out the flags and the additional bytes, and the mask with its bits all set
// filters out no service.
static tBTA_DM_EIR_CONF bta_dm_eir_cfg = {50,
                                          {0xFFFFFFFF, 0xFFFFFFFF},
                                          &bta_dm_eir_def_tx_power,
                                          0,
                                          NULL,
                                          sizeof(bta_dm_eir_def_3ds),
                                          bta_dm_eir_def_3ds,
                                          sizeof(bta_dm_eir_def_manufac),
                                          bta_dm_eir_def_manufac,
                                          0,
                                          NULL};
tBTA_DM_EIR_CONF *p_bta_dm_eir_cfg = &bta_dm_eir_cfg;

#define BTM_EIR_FLAGS_TYPE 0x01
#define BTM_EIR_SHORTENED_LOCAL_NAME_TYPE 0x08
#define BTM_EIR_COMPLETE_LOCAL_NAME_TYPE 0x09
#define BTM_EIR_TX_POWER_LEVEL_TYPE 0x0A
#define BTM_EIR_3D_INFO_TYPE 0x3D
#define BTM_EIR_MANUFACTURER_SPECIFIC_TYPE 0xFF
// Bytes left free between the buffer header and the response. BTM_WriteEIR receives only the
// buffer, so this offset has to agree with where it looks for the data.
#define BTA_DM_EIR_HDR_ROOM 4
#define BTA_DM_EIR_NAME_MAX 220
#define BTA_DM_EIR_MAX_SERVICES 111
// Limit for the stored records, headers included. With the count byte in front they take at most
// 238 bytes of their buffer.
#define BTA_DM_QLMR_AWARE_MAX 237
#define BTA_DM_NUM_CUSTOM_UUID 8

/* Writes one element header; the caller writes the data behind it. */
static UINT8 *bta_dm_eir_hdr(UINT8 *p, UINT8 len, UINT8 type) {
  *p++ = len;
  *p++ = type;
  return p;
}

/* Writes the custom UUIDs of one size, up to max, in slot order; returns the count and
 * tells whether one did not fit. */
static UINT8 bta_dm_eir_custom(UINT8 *p, UINT16 size, UINT8 max, BOOLEAN *p_truncated) {
  UINT8 count = 0;
  for (int i = 0; i < BTA_DM_NUM_CUSTOM_UUID; i++) {
    tBT_UUID *p_uuid = &bta_dm_cb.custom_uuid[i];
    // A free slot has length 0 and so matches none of the sizes asked for.
    if (p_uuid->len != size)
      continue;
    // Tested only once a further UUID of this size turns up, so a list that fills the room exactly
    // still counts as complete. The flag is only ever set here; the caller clears it first.
    if (count >= max) {
      *p_truncated = TRUE;
      break;
    }
    if (size == LEN_UUID_16) {
      UINT16_TO_STREAM(p, p_uuid->uu.uuid16);
    } else if (size == LEN_UUID_32) {
      UINT32_TO_STREAM(p, p_uuid->uu.uuid32);
    } else {
      // The 128-bit value is written last byte first, because UUIDs go out in little-endian order
      // like the two shorter sizes.
      for (int j = LEN_UUID_128 - 1; j >= 0; j--)
        *p++ = p_uuid->uu.uuid128[j];
    }
    count++;
  }
  return count;
}

// Builds the whole response in a fresh buffer and passes it to BTM_WriteEIR. A null local_name
// means the stored device name is read; a given one is used for this build only and is not kept.
void bta_dm_set_eir(char *local_name) {
  if (bta_sys_get_remaining_ms(&bta_dm_cb.disable_timer) ||
      bta_sys_get_remaining_ms(&bta_dm_cb.app_ready_timer))
    return;
  if (local_name == NULL && BTM_ReadLocalDeviceName(&local_name) != BTM_SUCCESS)
    APPL_TRACE_ERROR("Fail to read local device name for EIR");

  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("bta_dm_set_eir couldn't allocate buffer");
    return;
  }
  UINT8 *const p_eir = (UINT8 *)(p_buf + 1) + BTA_DM_EIR_HDR_ROOM;
  // Clearing first means unused space reads as zero length bytes, which mark the end of the
  // elements.
  memset(p_eir, 0, BTM_EIR_MAX_LEN);
  APPL_TRACE_DEBUG("BTA is generating EIR");
  const tBTA_DM_EIR_CONF *p_cfg = p_bta_dm_eir_cfg;
  UINT8 *p = p_eir;

  /* 1. The name, shortened when it would leave too little room for the services. */
  UINT16 name_len = local_name ? (UINT16)strnlen(local_name, BD_NAME_LEN) : 0;
  UINT8 name_type = BTM_EIR_COMPLETE_LOCAL_NAME_TYPE;
  if (name_len > p_cfg->bta_dm_eir_min_name_len) {
    // This trial run only counts the profiles' UUIDs; the bytes land in scratch and are dropped.
    // Custom UUIDs are not counted, so they do not cause the name to be shortened.
    UINT8 num_uuid = 0;
    UINT8 *p_unused = NULL;
    UINT8 scratch[2 * BTA_DM_EIR_MAX_SERVICES];
    p_unused = scratch;
    BTM_GetEirSupportedServices(bta_dm_cb.eir_uuid, &p_unused, BTA_DM_EIR_MAX_SERVICES, &num_uuid);
    // The 220 is a budget of 224 bytes less two 2-byte headers, for the name and the 16-bit list.
    // With 30 services the limit is 160: a name of 170 bytes is cut to the configured minimum, 50
    // by default, while one of 150 stays whole. The minimum is below name_len here, so the cut
    // never reads past the name.
    if (name_len > 220 - 2 * num_uuid) {
      name_len = p_cfg->bta_dm_eir_min_name_len;
      name_type = BTM_EIR_SHORTENED_LOCAL_NAME_TYPE;
      APPL_TRACE_WARNING("BTA EIR: local name is shortened");
    }
  }
  /* A configured minimum longer than the room would overrun the 240 bytes. */
  if (name_len > BTA_DM_EIR_NAME_MAX) {
    name_len = BTA_DM_EIR_NAME_MAX;
    name_type = BTM_EIR_SHORTENED_LOCAL_NAME_TYPE;
  }
  // An element's length byte counts its type byte as well, hence the + 1. Without a name the
  // element is still written, with length 1.
  p = bta_dm_eir_hdr(p, (UINT8)(name_len + 1), name_type);
  if (name_len) {
    memcpy(p, local_name, name_len);
    p += name_len;
  }
  // What remains of 224 bytes after the name element: a 50-byte name takes 52 and leaves 172. As
  // the name is at most 220 bytes, this starts at 2 or more, and each step below checks its full
  // size before subtracting, so it does not go negative.
  int free = 222 - name_len;

  /* 2-4. The UUID lists. */
  if (free > 1) {
    UINT8 max = (UINT8)((free - 2) / 2);
    UINT8 *p_type = p + 1;
    // The list is written before its header, since count and type are known only afterwards. Until
    // then p stays at the header's place, so an empty list leaves nothing behind.
    UINT8 *p_list = p + 2;
    UINT8 *p_w = p_list;
    UINT8 num = 0;
    UINT8 type = BTM_GetEirSupportedServices(bta_dm_cb.eir_uuid, &p_w, max, &num);
    BOOLEAN truncated = FALSE;
    // An incomplete profile list means the room is used up, so custom 16-bit UUIDs are not tried.
    // Otherwise they are appended to the same element, within the max - num entries still left.
    if (type == BTM_EIR_MORE_16BITS_UUID_TYPE) {
      APPL_TRACE_WARNING("BTA EIR: UUID 16-bit list is truncated");
    } else {
      num = (UINT8)(num + bta_dm_eir_custom(p_list + 2 * num, LEN_UUID_16, (UINT8)(max - num),
                                            &truncated));
      type = BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
      if (truncated) {
        type = BTM_EIR_MORE_16BITS_UUID_TYPE;
        APPL_TRACE_WARNING("BTA EIR: UUID 16-bit list is truncated");
      }
    }
    if (num) {
      p[0] = (UINT8)(2 * num + 1);
      *p_type = type;
      p = p_list + 2 * num;
      free -= 2 * num + 2;
    }
    static const struct {
      UINT16 size;
      UINT8 complete, more;
      const char *trace;
    } lists[] = {{LEN_UUID_32, BTM_EIR_COMPLETE_32BITS_UUID_TYPE, BTM_EIR_MORE_32BITS_UUID_TYPE,
                  "BTA EIR: UUID 32-bit list is truncated"},
                 {LEN_UUID_128, BTM_EIR_COMPLETE_128BITS_UUID_TYPE, BTM_EIR_MORE_128BITS_UUID_TYPE,
                  "BTA EIR: UUID 128-bit list is truncated"}};
    for (const auto &l : lists) {
      if (free <= 1)
        break;
      truncated = FALSE;
      // Two bytes go to the header and the rest is divided by the UUID size: with 40 bytes free,
      // (40 - 2) / 16 allows two 128-bit UUIDs, which take 34 bytes and leave 6.
      max = (UINT8)((free - 2) / l.size);
      UINT8 cnt = bta_dm_eir_custom(p + 2, l.size, max, &truncated);
      if (truncated)
        APPL_TRACE_WARNING("%s", l.trace);
      if (cnt) {
        bta_dm_eir_hdr(p, (UINT8)(l.size * cnt + 1), truncated ? l.more : l.complete);
        p += 2 + l.size * cnt;
        free -= l.size * cnt + 2;
      }
    }
  }

  /* 5-7. Flags, 3D information, manufacturer-specific data. */
  UINT8 *p_manu = NULL;
  // An element needs its data plus two header bytes, and len + 1 < free is the same as len + 2 <=
  // free. The next two elements use the same test.
  if (p_cfg->bta_dm_eir_flag_len && p_cfg->bta_dm_eir_flags &&
      p_cfg->bta_dm_eir_flag_len + 1 < free) {
    p = bta_dm_eir_hdr(p, (UINT8)(p_cfg->bta_dm_eir_flag_len + 1), BTM_EIR_FLAGS_TYPE);
    memcpy(p, p_cfg->bta_dm_eir_flags, p_cfg->bta_dm_eir_flag_len);
    p += p_cfg->bta_dm_eir_flag_len;
    free -= p_cfg->bta_dm_eir_flag_len + 2;
  }
  if (p_cfg->bta_dm_eir_3ds_len && p_cfg->bta_dm_eir_3ds && p_cfg->bta_dm_eir_3ds_len + 1 < free) {
    p = bta_dm_eir_hdr(p, (UINT8)(p_cfg->bta_dm_eir_3ds_len + 1), BTM_EIR_3D_INFO_TYPE);
    memcpy(p, p_cfg->bta_dm_eir_3ds, p_cfg->bta_dm_eir_3ds_len);
    p += p_cfg->bta_dm_eir_3ds_len;
    free -= p_cfg->bta_dm_eir_3ds_len + 2;
  }
  if (p_cfg->bta_dm_eir_manufac_spec_len && p_cfg->bta_dm_eir_manufac_spec &&
      p_cfg->bta_dm_eir_manufac_spec_len + 1 < free) {
    // Remembers the element's length byte so that step 8 can extend it. This works only while
    // nothing is written between the two steps, because the records must directly follow the
    // manufacturer data.
    p_manu = p;
    p = bta_dm_eir_hdr(p, (UINT8)(p_cfg->bta_dm_eir_manufac_spec_len + 1),
                       BTM_EIR_MANUFACTURER_SPECIFIC_TYPE);
    memcpy(p, p_cfg->bta_dm_eir_manufac_spec, p_cfg->bta_dm_eir_manufac_spec_len);
    p += p_cfg->bta_dm_eir_manufac_spec_len;
    free -= p_cfg->bta_dm_eir_manufac_spec_len + 2;
  }

  /* 8. Vendor-aware records, behind the manufacturer data or in an element of their own. */
  UINT8 *p_aware = bta_dm_cb.p_eir_dyn_qlmr_aware;
  if (p_aware && p_aware[0] && p_aware[0] <= BTA_DM_QLMR_AWARE_MAX) {
    UINT8 total = p_aware[0];
    // Sized for the larger case, an element of its own: two header bytes, two of company
    // identifier and the records. Records that do not fit stay stored and are merely missing from
    // this response.
    if (total + 3 < free) {
      if (p_manu) {
        // Only the length grows; no second header or company identifier is written. With the
        // default 5 data bytes the length is 6, and 10 bytes of records make it 16.
        p_manu[0] = (UINT8)(p_manu[0] + total);
        memcpy(p, p_aware + 1, total);
        p += total;
        free -= total;
      } else {
        p = bta_dm_eir_hdr(p, (UINT8)(total + 3), BTM_EIR_MANUFACTURER_SPECIFIC_TYPE);
        UINT16_TO_STREAM(p, BTA_DM_EIR_COMPANY_ID);
        memcpy(p, p_aware + 1, total);
        p += total;
        free -= total + 4;
      }
    }
  }

  /* 9. TX power. */
  if (p_cfg->bta_dm_eir_inq_tx_power && free > 2) {
    p = bta_dm_eir_hdr(p, 2, BTM_EIR_TX_POWER_LEVEL_TYPE);
    *p++ = (UINT8)*p_cfg->bta_dm_eir_inq_tx_power;
    free -= 3;
  }

  /* 10. Configured raw bytes. */
  if (p_cfg->bta_dm_eir_additional_len && p_cfg->bta_dm_eir_additional) {
    // No header is added, so the configured bytes must already be complete elements with their own
    // length and type. That is also why the comparison is against the bare length.
    if (p_cfg->bta_dm_eir_additional_len <= free) {
      APPL_TRACE_DEBUG("BTA is writing additional EIR field length:%d",
                       p_cfg->bta_dm_eir_additional_len);
      memcpy(p, p_cfg->bta_dm_eir_additional, p_cfg->bta_dm_eir_additional_len);
      p += p_cfg->bta_dm_eir_additional_len;
      free -= p_cfg->bta_dm_eir_additional_len;
    } else {
      APPL_TRACE_ERROR("Not enough space to write Additional EIR field(s)");
    }
  }
  if (free > 0)
    *p = 0;
  // The buffer is handed over here and not touched or freed afterwards.
  BTM_WriteEIR(p_buf);
}

void bta_dm_app_ready_timer_cback(void *) {
  bta_dm_set_eir(NULL);
}

void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding) {
  // The active configuration's mask decides which services may appear; for one outside it, neither
  // adding nor removing changes anything.
  if (!BTM_HasEirService(p_bta_dm_eir_cfg->uuid_mask, uuid16))
    return;
  if (adding) {
    APPL_TRACE_EVENT("Adding UUID=0x%04X into EIR", uuid16);
    BTM_AddEirService(bta_dm_cb.eir_uuid, uuid16);
  } else {
    APPL_TRACE_EVENT("Removing UUID=0x%04X from EIR", uuid16);
    BTM_RemoveEirService(bta_dm_cb.eir_uuid, uuid16);
  }
  bta_dm_set_eir(NULL);
  APPL_TRACE_EVENT("bta_dm_eir_update_uuid UUID bit mask=0x%08X %08X", bta_dm_cb.eir_uuid[1],
                   bta_dm_cb.eir_uuid[0]);
}

/* Two UUIDs are the same only when their lengths are too, so a 16-bit UUID never matches
 * the first bytes of a 128-bit one. */
static BOOLEAN bta_dm_uuid_equal(const tBT_UUID *p_a, const tBT_UUID *p_b) {
  if (p_a->len != p_b->len || p_a->len > LEN_UUID_128)
    return FALSE;
  if (p_a->len == LEN_UUID_16)
    return p_a->uu.uuid16 == p_b->uu.uuid16;
  if (p_a->len == LEN_UUID_32)
    return p_a->uu.uuid32 == p_b->uu.uuid32;
  return memcmp(p_a->uu.uuid128, p_b->uu.uuid128, LEN_UUID_128) == 0;
}

// Adds or removes one custom UUID. A request that changes nothing (a duplicate, a full table, an
// unsupported length, an unknown UUID) returns before the rebuild.
void bta_dm_update_eir_uuid(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_UPDATE_EIR_UUID *p = &p_data->update_eir_uuid;
  int match = -1, free_slot = -1;
  for (int i = 0; i < BTA_DM_NUM_CUSTOM_UUID; i++) {
    if (bta_dm_cb.custom_uuid[i].len == 0) {
      // The first gap is reused, and slot order is also the order in the response: after slot 1 of
      // three is cleared, the next UUID added is listed ahead of the one in slot 2 if their sizes
      // are equal.
      if (free_slot < 0)
        free_slot = i;
    } else if (bta_dm_uuid_equal(&bta_dm_cb.custom_uuid[i], &p->uuid)) {
      match = i;
      break;
    }
  }
  if (p->is_add) {
    if (match >= 0) {
      APPL_TRACE_ERROR("UUID is already added for EIR");
      return;
    }
    if (free_slot < 0) {
      APPL_TRACE_ERROR("No space to add UUID for EIR");
      return;
    }
    // Length 0 would leave the slot looking free, and other odd lengths would take up a slot that
    // no list ever writes out.
    if (p->uuid.len != LEN_UUID_16 && p->uuid.len != LEN_UUID_32 && p->uuid.len != LEN_UUID_128)
      return;
    bta_dm_cb.custom_uuid[free_slot] = p->uuid;
  } else {
    if (match < 0) {
      APPL_TRACE_ERROR("UUID is not found for EIR");
      return;
    }
    memset(&bta_dm_cb.custom_uuid[match], 0, sizeof(tBT_UUID));
  }
  bta_dm_set_eir(NULL);
}

void bta_dm_set_eir_config(tBTA_DM_MSG *p_data) {
  tBTA_DM_EIR_CONF *p_cfg = (tBTA_DM_EIR_CONF *)p_data->set_eir_cfg.p_eir_cfg;
  // Only the pointer is kept, so the caller's configuration must stay valid and in place for later
  // rebuilds. Null returns to the built-in defaults.
  p_bta_dm_eir_cfg = p_cfg ? p_cfg : &bta_dm_eir_cfg;
  bta_dm_set_eir(NULL);
}

// Appends one record to a buffer that starts with a count byte, followed by records of type,
// length and data. TRUE means the record was stored, not that the response had room for it. Equal
// records are not merged.
BOOLEAN bta_dm_eir_add_qlmr_spec(UINT8 type, UINT8 length, UINT8 *p_data) {
  UINT8 *p_aware = bta_dm_cb.p_eir_dyn_qlmr_aware;
  if (p_aware == NULL) {
    p_aware = (UINT8 *)GKI_getbuf(BTM_EIR_MAX_LEN);
    if (p_aware == NULL) {
      APPL_TRACE_ERROR("bta_dm_eir_add_qlmr_spec(): GKI_getbuf() failed");
      return FALSE;
    }
    p_aware[0] = 0;
    bta_dm_cb.p_eir_dyn_qlmr_aware = p_aware;
  }
  // Each record costs two bytes beyond its data, so the first may carry up to 235. A refusal
  // leaves the stored records as they were; a buffer just allocated stays with count 0, which
  // bta_dm_set_eir skips.
  if (length + 2 + p_aware[0] > BTA_DM_QLMR_AWARE_MAX || (length && p_data == NULL)) {
    APPL_TRACE_ERROR("bta_dm_eir_add_qlmr_spec(): Too much data");
    return FALSE;
  }
  UINT8 *p = p_aware + 1 + p_aware[0];
  *p++ = type;
  *p++ = length;
  if (length)
    memcpy(p, p_data, length);
  p_aware[0] = (UINT8)(p_aware[0] + length + 2);
  bta_dm_set_eir(NULL);
  return TRUE;
}

// Removes the first record whose type, length and data are all equal to those given; further
// copies stay. With length 0 the data pointer is not looked at.
BOOLEAN bta_dm_eir_remove_qlmr_spec(UINT8 type, UINT8 length, UINT8 *p_data) {
  UINT8 *p_aware = bta_dm_cb.p_eir_dyn_qlmr_aware;
  if (p_aware == NULL) {
    APPL_TRACE_ERROR("bta_dm_eir_remove_qlmr_spec(): No QLMR Aware data");
    return FALSE;
  }
  UINT16 total = p_aware[0];
  UINT16 pos = 0;
  while (pos + 2 <= total) {
    UINT8 *p_rec = p_aware + 1 + pos;
    UINT16 rec_len = (UINT16)(p_rec[1] + 2);
    // A record reaching past the stored total ends the walk, so the comparison and the move stay
    // inside the counted bytes.
    if (pos + rec_len > total)
      break;
    if (p_rec[0] == type && p_rec[1] == length &&
        (length == 0 || (p_data && memcmp(p_rec + 2, p_data, length) == 0))) {
      // Closes the gap by moving the later records forward. With records of 4 and 6 bytes,
      // removing the first moves 10 - 0 - 4 = 6 bytes and leaves a total of 6.
      memmove(p_rec, p_rec + rec_len, total - pos - rec_len);
      p_aware[0] = (UINT8)(total - rec_len);
      if (p_aware[0] == 0) {
        // The buffer exists only while it is needed. The pointer is cleared before the rebuild,
        // which would otherwise read freed memory, and the next add allocates a new one.
        GKI_freebuf(p_aware);
        bta_dm_cb.p_eir_dyn_qlmr_aware = NULL;
      }
      bta_dm_set_eir(NULL);
      return TRUE;
    }
    pos = (UINT16)(pos + rec_len);
  }
  APPL_TRACE_ERROR("bta_dm_eir_remove_qlmr_spec(): Not found");
  return FALSE;
}
