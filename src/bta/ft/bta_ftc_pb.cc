/* The file transfer client as a phonebook client: the application parameters of phonebook and
 * card pulls and of card listings, those a server returns, and the client's service record. */
#include <string.h>

#include "bta/ft/bta_ftc_int.h"
#include "include/bt_trace.h"
#include "stack/sdp/sdp_api.h"

#define UUID_SERVCLASS_PBAP_PCE 0x112E
#define BTA_FTC_PCE_VERSION 0x0100
#define BTA_FTC_ATTR_SERVICE_NAME 0x0100
#define BTA_FTC_ATTR_BROWSE_GROUP 0x0005
#define UUID_SERVCLASS_PUBLIC_BROWSE 0x1002

/* Application parameter tags. */
#define BTA_FTC_TAG_ORDER 1
#define BTA_FTC_TAG_SEARCH_VALUE 2
#define BTA_FTC_TAG_SEARCH_ATTR 3
#define BTA_FTC_TAG_MAX_LIST_COUNT 4
#define BTA_FTC_TAG_LIST_START_OFFSET 5
#define BTA_FTC_TAG_FILTER 6
#define BTA_FTC_TAG_FORMAT 7
#define BTA_FTC_TAG_PB_SIZE 8
#define BTA_FTC_TAG_NEW_MISSED_CALLS 9

/* Triplets written within the room the packet has for them. */
typedef struct {
  // Start of the triplet area inside the packet; NULL when bta_ftc_tlv_begin found no place for
  // the header.
  UINT8 *p_start;
  UINT16 room;
  // Bytes written so far, counting the tag and length byte of each triplet.
  UINT16 len;
  // Cleared by the first triplet that does not fit and not set again until the next
  // bta_ftc_tlv_begin, so callers check only the result of bta_ftc_tlv_end.
  BOOLEAN ok;
} tBTA_FTC_TLV;

// Appends one triplet or none of it. With room 10 and len 6 a two-byte value just fits (6 + 2 + 2
// = 10); a three-byte one fails the whole set.
static void bta_ftc_tlv(tBTA_FTC_TLV *p_t, UINT8 tag, const UINT8 *p_val, UINT8 len) {
  if (!p_t->ok || p_t->len + 2 + len > p_t->room) {
    p_t->ok = FALSE;
    return;
  }
  UINT8 *p = p_t->p_start + p_t->len;
  *p++ = tag;
  *p++ = len;
  // A triplet without a value may come with a null p_val, which memcpy must not be given.
  if (len != 0)
    memcpy(p, p_val, len);
  p_t->len = (UINT16)(p_t->len + 2 + len);
}

// Puts the high byte first whatever the host's byte order: 0x0102 goes out as 01 02.
static void bta_ftc_tlv16(tBTA_FTC_TLV *p_t, UINT8 tag, UINT16 v) {
  UINT8 b[2] = {(UINT8)(v >> 8), (UINT8)v};
  bta_ftc_tlv(p_t, tag, b, 2);
}

// Triplets are written straight into the packet, which is why bta_ftc_tlv_end passes NULL as the
// data and gives only the length.
static void bta_ftc_tlv_begin(tBTA_FTC_TLV *p_t, BT_HDR *p_pkt) {
  p_t->room = 0; /* all the room there is */
  p_t->p_start = OBX_AddByteStrStart(p_pkt, &p_t->room);
  p_t->len = 0;
  p_t->ok = p_t->p_start != NULL;
}

/* The header is added only when at least one triplet was written. */
static BOOLEAN bta_ftc_tlv_end(tBTA_FTC_TLV *p_t, BT_HDR *p_pkt) {
  if (!p_t->ok)
    return FALSE;
  if (p_t->len == 0)
    return TRUE;
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_APP_PARMS, NULL, p_t->len);
}

// On FALSE the packet still belongs to the caller, which frees it. A BTA_FTC_GET_FILE pull gets
// the card type but no parameters.
BOOLEAN bta_ftc_add_pull_params(BT_HDR *p_pkt, tBTA_FTC_TYPE obj_type,
                                const tBTA_FTC_GET_PARAM *p_param) {
  if (!OBX_AddTypeHdr(p_pkt,
                      (char *)(obj_type == BTA_FTC_GET_PB ? "x-bt/phonebook" : "x-bt/vcard")))
    return FALSE;
  if (obj_type == BTA_FTC_GET_FILE || p_param == NULL)
    return TRUE;
  tBTA_FTC_TLV t;
  bta_ftc_tlv_begin(&t, p_pkt);
  // A count of 0 turns a phonebook pull into a size query, so filter and format, which describe
  // entries, are left out.
  BOOLEAN size_only = obj_type == BTA_FTC_GET_PB && p_param->max_list_count == 0;
  if (!size_only) {
    if (p_param->filter != 0) {
      UINT32 f = p_param->filter;
      // The parameter is eight bytes wide while the filter has 32 bits, so the upper four stay
      // zero: 0x87 becomes 00 00 00 00 00 00 00 87.
      UINT8 b[8] = {0, 0, 0, 0, (UINT8)(f >> 24), (UINT8)(f >> 16), (UINT8)(f >> 8), (UINT8)f};
      bta_ftc_tlv(&t, BTA_FTC_TAG_FILTER, b, 8);
    }
    if (p_param->format < BTA_FTC_FORMAT_MAX)
      bta_ftc_tlv(&t, BTA_FTC_TAG_FORMAT, &p_param->format, 1);
  }
  if (obj_type == BTA_FTC_GET_PB) {
    // Sent even when 0, since that value is what asks for the size.
    bta_ftc_tlv16(&t, BTA_FTC_TAG_MAX_LIST_COUNT, p_param->max_list_count);
    if (p_param->list_start_offset != 0)
      bta_ftc_tlv16(&t, BTA_FTC_TAG_LIST_START_OFFSET, p_param->list_start_offset);
  }
  return bta_ftc_tlv_end(&t, p_pkt);
}

// p_param must not be null; bta_ftc_get_listing checks it before the call.
BOOLEAN bta_ftc_add_list_params(BT_HDR *p_pkt, const tBTA_FTC_LST_PARAM *p_param) {
  size_t vlen = p_param->p_value != NULL ? strlen(p_param->p_value) : 0;
  /* A search value's length is one byte on the air: a longer value is refused, not cut. */
  if (vlen > BTA_FTC_MAX_SEARCH_VALUE) {
    APPL_TRACE_WARNING("FTC: search value of %d bytes refused", (int)vlen);
    return FALSE;
  }
  tBTA_FTC_TLV t;
  bta_ftc_tlv_begin(&t, p_pkt);
  if (p_param->order < BTA_FTC_ORDER_MAX)
    bta_ftc_tlv(&t, BTA_FTC_TAG_ORDER, &p_param->order, 1);
  if (vlen != 0)
    bta_ftc_tlv(&t, BTA_FTC_TAG_SEARCH_VALUE, (const UINT8 *)p_param->p_value, (UINT8)vlen);
  if (p_param->attribute < BTA_FTC_ATTR_MAX)
    bta_ftc_tlv(&t, BTA_FTC_TAG_SEARCH_ATTR, &p_param->attribute, 1);
  // 0xFFFF leaves the tag out, while 0 is sent.
  if (p_param->max_list_count != 0xFFFF)
    bta_ftc_tlv16(&t, BTA_FTC_TAG_MAX_LIST_COUNT, p_param->max_list_count);
  if (p_param->list_start_offset != 0)
    bta_ftc_tlv16(&t, BTA_FTC_TAG_LIST_START_OFFSET, p_param->list_start_offset);
  return bta_ftc_tlv_end(&t, p_pkt);
}

// Without the header both exist flags stay FALSE, so a reported size of 0 differs from no size at
// all.
void bta_ftc_proc_pbap_param(tBTA_FTC_PB_PARAM *p_param, BT_HDR *p_pkt) {
  memset(p_param, 0, sizeof(*p_param));
  UINT8 *p = NULL;
  UINT16 len = 0;
  if (p_pkt == NULL || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0) || p == NULL)
    return;
  /* Triplets whose value runs past the header end the walk. */
  for (UINT16 i = 0; i + 2 <= len;) {
    // For 08 02 00 64 09 01 03 the walk reads size 100 at offset 0 and 3 missed calls at offset 4,
    // then stops at 7.
    UINT8 tag = p[i], tlen = p[i + 1];
    if (i + 2 + tlen > len)
      break;
    const UINT8 *v = p + i + 2;
    // A known tag with an unexpected length is skipped like an unknown one, and the walk goes on.
    if (tag == BTA_FTC_TAG_PB_SIZE && tlen == 2) {
      p_param->phone_book_size = (UINT16)((v[0] << 8) | v[1]);
      p_param->pbs_exist = TRUE;
    } else if (tag == BTA_FTC_TAG_NEW_MISSED_CALLS && tlen == 1) {
      p_param->new_missed_calls = v[0];
      p_param->nmc_exist = TRUE;
    }
    i = (UINT16)(i + 2 + tlen);
  }
}

// A handle of 0 stands for no record; bta_ftc_sdp_deregister relies on it.
void bta_ftc_sdp_register(tBTA_FTC_CB *p_cb) {
  p_cb->sdp_handle = SDP_CreateRecord();
  if (p_cb->sdp_handle == 0) {
    APPL_TRACE_WARNING("FTC SDP: Unable to register PBAP PCE Service");
    return;
  }
  UINT16 service = UUID_SERVCLASS_PBAP_PCE;
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE;
  if (SDP_AddServiceClassIdList(p_cb->sdp_handle, 1, &service)) {
    const char *p_name = p_bta_ft_cfg->pce_name;
    // The length includes the terminating zero.
    if (p_name != NULL && p_name[0] != 0)
      SDP_AddAttribute(p_cb->sdp_handle, BTA_FTC_ATTR_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                       (UINT32)(strlen(p_name) + 1), (UINT8 *)p_name);
    SDP_AddProfileDescriptorList(p_cb->sdp_handle, UUID_SERVCLASS_PBAP_PCE, BTA_FTC_PCE_VERSION);
    SDP_AddUuidSequence(p_cb->sdp_handle, BTA_FTC_ATTR_BROWSE_GROUP, 1, &browse);
    // Done only on this path, to pair with the removal in bta_ftc_sdp_deregister, which happens
    // only for a nonzero handle.
    bta_sys_add_uuid(UUID_SERVCLASS_PBAP_PCE);
    APPL_TRACE_DEBUG("FTC:  SDP Registered (handle 0x%08x)", p_cb->sdp_handle);
  } else {
    SDP_AddUuidSequence(p_cb->sdp_handle, BTA_FTC_ATTR_BROWSE_GROUP, 1, &browse);
    SDP_DeleteRecord(p_cb->sdp_handle);
    APPL_TRACE_ERROR("bta_ftc_sdp_register FAILED");
    p_cb->sdp_handle = 0;
  }
}

// Can be called again: the cleared handle makes a second call do nothing.
void bta_ftc_sdp_deregister(tBTA_FTC_CB *p_cb) {
  if (p_cb->sdp_handle != 0) {
    SDP_DeleteRecord(p_cb->sdp_handle);
    bta_sys_remove_uuid(UUID_SERVCLASS_PBAP_PCE);
  }
  p_cb->sdp_handle = 0;
}
