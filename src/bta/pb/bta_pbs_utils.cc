/* The phonebook server's GET side: Pull Phonebook, Pull vCard Entry and Pull vCard Listing,
 * their application parameters, the owner's phonebook information, the object reads and the
 * vCard-listing document built from the owner's batches of entries. */
#include <stdio.h>
#include <string.h>

#include "bta/ft/bta_fts_int.h"
#include "bta/pb/bta_pbs_int.h"
#include "stack/goep/goep_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

#define BTA_PBS_LISTING_TYPE "x-bt/vcard-listing"
#define BTA_PBS_PHONEBOOK_TYPE "x-bt/phonebook"
#define BTA_PBS_VCARD_TYPE "x-bt/vcard"
#define BTA_PBS_WORK_LEN 4096

static const char bta_pbs_list_head[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\n"
    "<vCard-listing version=\"1.0\">\n";
static const char bta_pbs_list_tail[] = "</vCard-listing>";
#define BTA_PBS_LIST_HEAD_LEN (sizeof(bta_pbs_list_head) - 1)
#define BTA_PBS_LIST_TAIL_LEN (sizeof(bta_pbs_list_tail) - 1)
static_assert(BTA_PBS_LIST_HEAD_LEN == 104, "listing head");
static_assert(BTA_PBS_LIST_TAIL_LEN == 16, "listing tail");

/* Object types of a phonebook name, tested in order: a later match wins. */
static const struct {
  const char *name;
  UINT8 obj_type;
} bta_pbs_pb_names[] = {{"telecom/pb.vcf", BTA_PBS_OBJ_PB},   {"telecom/ich.vcf", BTA_PBS_OBJ_ICH},
                        {"telecom/och.vcf", BTA_PBS_OBJ_OCH}, {"telecom/mch.vcf", BTA_PBS_OBJ_MCH},
                        {"telecom/cch.vcf", BTA_PBS_OBJ_CCH}, {"telecom/spd.vcf", BTA_PBS_OBJ_SPD},
                        {"telecom/fav.vcf", BTA_PBS_OBJ_FAV}};

// Reads big-endian bytes as a number: 01 2C gives 0x012C, which is 300. Eight bytes fill the
// result; with more, the first ones would be shifted out.
static UINT64 bta_pbs_be(const UINT8 *p, UINT8 len) {
  UINT64 v = 0;
  for (UINT8 i = 0; i < len; i++)
    v = (v << 8) | p[i];
  return v;
}

/* A number parameter of `size` bytes: TRUE with its value when present at that size. */
static BOOLEAN bta_pbs_read_num(BT_HDR *p_pkt, UINT8 tag, UINT8 size, UINT64 *p_value) {
  UINT8 *p = NULL;
  UINT8 len = 0;
  // A parameter of another length counts as absent. *p_value is then left alone and the caller
  // keeps its default.
  if (!goep_find_app_param(p_pkt, tag, &p, &len) || len != size)
    return FALSE;
  *p_value = bta_pbs_be(p, len);
  return TRUE;
}

// Checks the name one component at a time. "telecom/pb.vcf" passes; "/a", "a//b" and "a/" each
// have an empty component and fail, and so does "a/../b". An empty name passes because a listing
// may come without one, so callers that need a name must test for it themselves.
BOOLEAN bta_pbs_name_is_safe(const char *p_name) {
  const char *p = p_name;
  if (*p == 0)
    return TRUE;
  for (;;) {
    const char *p_end = strchr(p, '/');
    size_t n = p_end != NULL ? (size_t)(p_end - p) : strlen(p);
    if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
      return FALSE;
    for (size_t i = 0; i < n; i++)
      if (p[i] == '\\' || (UINT8)p[i] < 0x20 || p[i] == 0x7F)
        return FALSE;
    if (p_end == NULL)
      return TRUE;
    p = p_end + 1;
  }
}

/* folder + separator + name into the path buffer; FALSE when longer than a path may be. */
static BOOLEAN bta_pbs_make_path(tBTA_PBS_CB *p_cb, const char *p_folder, const char *p_name) {
  // max_path_len does not count the terminator: the path buffers are allocated one byte longer,
  // and the nl + 1 below copies the NUL too. A folder of 10 bytes and a name of 14 make a path of
  // 25.
  size_t fl = strlen(p_folder), nl = strlen(p_name);
  if (fl + 1 + nl > p_bta_fs_cfg->max_path_len)
    return FALSE;
  memcpy(p_cb->p_path, p_folder, fl);
  p_cb->p_path[fl] = p_bta_fs_cfg->path_separator;
  memcpy(p_cb->p_path + fl + 1, p_name, nl + 1);
  return TRUE;
}

/* The Application Parameters of a first response: PhonebookSize when `with_size`, then the
 * missed calls, the version counters and the database identifier that apply to the object. */
static void bta_pbs_add_app_params(tBTA_PBS_CB *p_cb, BT_HDR *p_pkt, BOOLEAN with_size, UINT16 size,
                                   BOOLEAN entry_only) {
  // At most four slots are filled, as new missed calls and the secondary version never apply to
  // the same object type. Adding a parameter means counting this again.
  tOBX_TRIPLET t[5];
  UINT8 n = 0;
  // The size goes out high byte first: 300 becomes 01 2C.
  UINT8 size_be[2] = {(UINT8)(size >> 8), (UINT8)size};
  if (!entry_only) {
    UINT8 type = p_cb->obj_type;
    if (with_size)
      t[n++] = {BTA_PBS_TAG_PB_SIZE, 2, size_be};
    // The type and feature tests below mirror those in bta_pbs_get_pbinfo, which asks the owner
    // for the values. They have to change together, or a value is sent that was not asked for in
    // this operation.
    if (type == BTA_PBS_OBJ_MCH ||
        (type == BTA_PBS_OBJ_CCH && bta_pbs_feature(p_cb, BTA_PBS_SUP_FEA_ENH_MISSED_CALLS)))
      t[n++] = {BTA_PBS_TAG_NEW_MISSED_CALLS, 1, &p_cb->new_missed_call};
    if (bta_pbs_feature(p_cb, BTA_PBS_SUP_FEA_FOLDER_VER)) {
      if (type == BTA_PBS_OBJ_PB || type == BTA_PBS_OBJ_SPD || type == BTA_PBS_OBJ_FAV) {
        t[n++] = {BTA_PBS_TAG_PRI_VER, BTA_PBS_VERSION_LEN, p_cb->pri_ver_counter};
        t[n++] = {BTA_PBS_TAG_SEC_VER, BTA_PBS_VERSION_LEN, p_cb->sec_ver_counter};
      } else if (type >= BTA_PBS_OBJ_ICH && type <= BTA_PBS_OBJ_CCH) {
        // The call histories have a primary counter only.
        t[n++] = {BTA_PBS_TAG_PRI_VER, BTA_PBS_VERSION_LEN, p_cb->pri_ver_counter};
      }
    }
  }
  // The database identifier is the one parameter that a single vCard can have as well.
  if (bta_pbs_feature(p_cb, BTA_PBS_SUP_FEA_DB_ID))
    t[n++] = {BTA_PBS_TAG_DB_ID, BTA_PBS_VERSION_LEN, p_cb->database_id};
  // A single vCard without it gets no Application Parameters header at all.
  if (entry_only && n == 0)
    return;
  OBX_AddAppParamHdr(p_pkt, t, n);
}

/* ---- the GET request ---- */

static void bta_pbs_get_listing(tBTA_PBS_CB *p_cb, BT_HDR *p_pkt, BOOLEAN have_name);
static void bta_pbs_get_object(tBTA_PBS_CB *p_cb, BT_HDR *p_pkt, tBTA_PBS_OPER oper,
                               BOOLEAN have_name);

// Continues the operation under way or starts a new one. A new request takes its name and type
// from the headers, fills the parameters, and ends in a question to the owner about access. The
// response then follows from later messages, not from this call.
void bta_pbs_obx_get(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_OBX_EVENT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  // Taken out of the message, so that the free at the end of this function is the only one on
  // every path.
  p_evt->p_pkt = NULL;
  // While an answer is awaited this GET gets no response of its own: the awaited answer will
  // produce one.
  if (p_cb->obx_oper != BTA_PBS_OPER_NONE) {
    /* A request for the next packet of the operation under way. */
    if (p_cb->cout_active || p_cb->acc_active != BTA_PBS_OPER_NONE)
      APPL_TRACE_WARNING("PBS OBX GET: request while an answer is awaited");
    else if (p_cb->obx_oper == BTA_PBS_OPER_PULL_VCARD_LIST)
      bta_pbs_vlist_next(p_cb);
    else if (p_cb->obx_oper == BTA_PBS_OPER_PULL_PB ||
             p_cb->obx_oper == BTA_PBS_OPER_PULL_VCARD_ENTRY)
      bta_pbs_proc_get_file(p_cb);
    else
      OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  } else if (p_cb->acc_active != BTA_PBS_OPER_NONE || p_pkt == NULL) {
    OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
  } else {
    UINT16 max_file = p_bta_fs_cfg->max_file_len;
    // One byte more than the longest name, for the terminator.
    p_cb->p_name = (char *)GKI_getbuf((UINT16)(max_file + 1));
    if (p_cb->p_name == NULL) {
      OBX_GetRsp(p_evt->handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
    } else {
      p_cb->p_name[0] = 0;
      // A name that is absent, unreadable or not valid UTF-8 is treated as no name. A listing then
      // means the current folder, while the other two operations are refused.
      if (!OBX_ReadUtf8NameHdr(p_pkt, (UINT8 *)p_cb->p_name, max_file) ||
          !utl_check_utf8(p_cb->p_name, (UINT16)(max_file + 1)))
        p_cb->p_name[0] = 0;
      BOOLEAN have_name = p_cb->p_name[0] != 0;
      tBTA_PBS_OPER oper = BTA_PBS_OPER_NONE;
      // The Type header alone selects the operation; a request with none of the three types is
      // refused.
      if (goep_type_hdr_is(p_pkt, BTA_PBS_LISTING_TYPE, FALSE))
        oper = BTA_PBS_OPER_PULL_VCARD_LIST;
      else if (goep_type_hdr_is(p_pkt, BTA_PBS_PHONEBOOK_TYPE, FALSE))
        oper = BTA_PBS_OPER_PULL_PB;
      else if (goep_type_hdr_is(p_pkt, BTA_PBS_VCARD_TYPE, FALSE))
        oper = BTA_PBS_OPER_PULL_VCARD_ENTRY;
      /* A name becomes a path below a folder: it may not lead out of it. */
      if (oper == BTA_PBS_OPER_NONE || !bta_pbs_name_is_safe(p_cb->p_name)) {
        if (oper != BTA_PBS_OPER_NONE)
          APPL_TRACE_WARNING("PBS OBX GET: name refused [%s]", p_cb->p_name);
        utl_freebuf((void **)&p_cb->p_name);
        OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
      } else if (oper == BTA_PBS_OPER_PULL_VCARD_LIST) {
        bta_pbs_get_listing(p_cb, p_pkt, have_name);
      } else {
        bta_pbs_get_object(p_cb, p_pkt, oper, have_name);
      }
    }
  }
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
}

/* A request refused before its operation began: answered, nothing reported. */
static void bta_pbs_refuse(tBTA_PBS_CB *p_cb, UINT8 rsp) {
  // obx_oper is still BTA_PBS_OPER_NONE at this point, so the buffers taken so far are released
  // here. Once the operation has been stored, failures go through bta_pbs_clean_getput instead.
  utl_freebuf((void **)&p_cb->p_name);
  utl_freebuf((void **)&p_cb->p_path);
  utl_freebuf((void **)&p_cb->p_vlist);
  p_cb->obj_type = BTA_PBS_OBJ_NONE;
  OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
}

// Prepares a phonebook or single vCard pull. The parameters, path and response packet are all
// ready before the operation is stored and the owner asked, so a failure here can still be
// answered as a plain refusal.
static void bta_pbs_get_object(tBTA_PBS_CB *p_cb, BT_HDR *p_pkt, tBTA_PBS_OPER oper,
                               BOOLEAN have_name) {
  tBTA_PBS_PULLPB_APP_PARAMS *p_par = &p_cb->pullpb_app_params;
  memset(p_par, 0, sizeof(*p_par));
  APPL_TRACE_EVENT("PBS File Get: Name [%s], operation %d", p_cb->p_name, oper);
  UINT64 v = 0;
  if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_FILTER, 8, &v))
    p_par->filter = v;
  // For a peer with the default features the filter is kept to bits 0 to 28. A filter of
  // 0xE0000003 becomes 3, and an absent or zero filter becomes all 29 bits rather than 0.
  if (p_cb->peer_features == BTA_PBS_DEFAULT_PEER_FEATURES)
    p_par->filter = p_par->filter != 0 ? (p_par->filter & ~(UINT64)0xE0000000) : 0x1FFFFFFF;
  if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_FORMAT, 1, &v))
    p_par->format = (UINT8)v;
  if (oper == BTA_PBS_OPER_PULL_PB) {
    if (!have_name) {
      bta_pbs_refuse(p_cb, OBX_RSP_BAD_REQUEST);
      return;
    }
    // The name is searched for the known part, so a longer name such as "SIM1/telecom/pb.vcf" also
    // gets the phonebook type. A name that matches nothing keeps BTA_PBS_OBJ_NONE, and its first
    // response then has no parameters unless only the size was asked for.
    p_cb->obj_type = BTA_PBS_OBJ_NONE;
    for (size_t i = 0; i < sizeof(bta_pbs_pb_names) / sizeof(bta_pbs_pb_names[0]); i++)
      if (strstr(p_cb->p_name, bta_pbs_pb_names[i].name) != NULL)
        p_cb->obj_type = bta_pbs_pb_names[i].obj_type;
    // An absent count means as many as there are. It must not default to 0, because 0 is the
    // request for the size alone.
    p_par->max_count = 0xFFFF;
    if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_MAX_LIST_COUNT, 2, &v))
      p_par->max_count = (UINT16)v;
    if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_LIST_START_OFFSET, 2, &v))
      p_par->start_offset = (UINT16)v;
    if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_RESET_NMC, 1, &v) && v == 1)
      p_par->reset_new_missed_call = TRUE;
    // The selector is read only when the feature applies; otherwise it stays 0 from the memset.
    if (bta_pbs_feature(p_cb, BTA_PBS_SUP_FEA_VCARD_SELECT)) {
      if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_VCARD_SELECTOR, 8, &v))
        p_par->selector = v;
      if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_VCARD_SELECTOR_OP, 1, &v))
        p_par->selector_op = (UINT8)v;
    }
  }
  p_cb->p_path = (char *)GKI_getbuf((UINT16)(p_bta_fs_cfg->max_path_len + 1));
  // A phonebook is named from the root whatever folder the peer has moved to, while a vCard is
  // named from the current folder.
  const char *p_folder = oper == BTA_PBS_OPER_PULL_PB ? p_cb->p_rootpath : p_cb->p_workdir;
  if (!have_name || p_cb->p_path == NULL || !bta_pbs_make_path(p_cb, p_folder, p_cb->p_name)) {
    bta_pbs_refuse(p_cb, OBX_RSP_SERVICE_UNAVAILABLE);
    return;
  }
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PBS_PKT_SIZE);
  if (p_cb->obx.p_pkt == NULL) {
    bta_pbs_refuse(p_cb, OBX_RSP_SERVICE_UNAVAILABLE);
    return;
  }
  p_cb->obx.offset = 0;
  // From here on the operation counts as under way: a further GET is taken as a request for its
  // next packet, not as a new request.
  p_cb->obx_oper = oper;
  if (oper == BTA_PBS_OPER_PULL_PB)
    APPL_TRACE_EVENT("PBS PULL PB : Name [%s]", p_cb->p_path);
  else
    APPL_TRACE_EVENT("PBS PULL VCARD ENTRY: Name [%s]", p_cb->p_path);
  bta_pbs_req_app_access(oper, p_cb);
}

// Prepares a vCard listing: parameters, object type and the batch buffer that the owner will fill.
// bta_pbs_getvlist then makes the path and the packet and asks for access.
static void bta_pbs_get_listing(tBTA_PBS_CB *p_cb, BT_HDR *p_pkt, BOOLEAN have_name) {
  tBTA_PBS_VCARDLIST_APP_PARAMS *p_par = &p_cb->getvlist_app_params;
  memset(p_par, 0, sizeof(*p_par));
  if (!have_name) {
    APPL_TRACE_EVENT("PBS OBX GET:  Missing Name Header...Assuming current directory");
    /* The telecom folder itself holds no cards. */
    size_t wl = strlen(p_cb->p_workdir);
    // Only the end of the path is compared. The length test comes first because wl - 7 would
    // otherwise lie before the start of a short path.
    if (wl >= 7 && strcmp(p_cb->p_workdir + wl - 7, "telecom") == 0) {
      bta_pbs_refuse(p_cb, OBX_RSP_NOT_FOUND);
      return;
    }
  }
  UINT64 v = 0;
  // Without a count the whole list is wanted; 0 asks for the number of entries only.
  p_par->max_count = 0xFFFF;
  if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_MAX_LIST_COUNT, 2, &v))
    p_par->max_count = (UINT16)v;
  if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_LIST_START_OFFSET, 2, &v))
    p_par->start_offset = (UINT16)v;
  if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_ORDER, 1, &v))
    p_par->order = (UINT8)v;
  if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_SEARCH_ATTRIBUTE, 1, &v))
    p_par->attribute = (UINT8)v;
  UINT8 *p_val = NULL;
  UINT8 len = 0;
  if (goep_find_app_param(p_pkt, BTA_PBS_TAG_SEARCH_VALUE, &p_val, &len)) {
    /* The value is kept to its field. */
    if (len > BTA_PBS_MAX_SEARCH_VALUE_LEN)
      len = BTA_PBS_MAX_SEARCH_VALUE_LEN;
    memcpy(p_par->p_value, p_val, len);
    // A value of 64 bytes fills its field and has no terminator, so value_len is what marks its
    // end.
    p_par->value_len = len;
  }
  if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_RESET_NMC, 1, &v))
    p_par->reset_new_missed_call = (BOOLEAN)(v != 0);
  if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_VCARD_SELECTOR, 8, &v))
    p_par->selector = v;
  if (bta_pbs_read_num(p_pkt, BTA_PBS_TAG_VCARD_SELECTOR_OP, 1, &v))
    p_par->selector_op = (UINT8)v;
  static const struct {
    const char *name;
    UINT8 obj_type;
  } exact[] = {{"ich", BTA_PBS_OBJ_ICH},
               {"och", BTA_PBS_OBJ_OCH},
               {"mch", BTA_PBS_OBJ_MCH},
               {"cch", BTA_PBS_OBJ_CCH},
               {"telecom/spd.vcf", BTA_PBS_OBJ_SPD},
               {"telecom/fav.vcf", BTA_PBS_OBJ_FAV}};
  // A name outside the table leaves the type at phonebook. With no name, bta_pbs_getvlist may
  // still replace it according to the folder.
  p_cb->obj_type = BTA_PBS_OBJ_PB;
  for (size_t i = 0; i < sizeof(exact) / sizeof(exact[0]); i++)
    if (strcmp(p_cb->p_name, exact[i].name) == 0)
      p_cb->obj_type = exact[i].obj_type;
  // An MTU of 1000 gives a batch buffer of 1000 bytes, which holds 5 entries of 192. Below 192 not
  // even one entry fits, and the request is refused.
  p_cb->vlist_size =
      p_cb->peer_mtu < BTA_PBS_MAX_VLIST_SIZE ? p_cb->peer_mtu : BTA_PBS_MAX_VLIST_SIZE;
  p_cb->p_vlist = (tBTA_PBS_VCARDLIST *)GKI_getbuf(p_cb->vlist_size);
  if (p_cb->p_vlist == NULL || p_cb->vlist_size < sizeof(tBTA_PBS_VCARDLIST)) {
    APPL_TRACE_ERROR("Failed to allocate memory for vlist");
    bta_pbs_refuse(p_cb, OBX_RSP_SERVICE_UNAVAILABLE);
    return;
  }
  bta_pbs_getvlist(p_cb, have_name ? p_cb->p_name : NULL);
}

/* Takes the owner's answer to the call-out in progress: FALSE when none was awaited, or when
 * the answer ends an Abort that came meanwhile (the Abort is then answered). */
static BOOLEAN bta_pbs_co_answered(tBTA_PBS_CB *p_cb) {
  // A late or repeated answer ends here, before its action can touch an operation it does not
  // belong to.
  if (!p_cb->cout_active)
    return FALSE;
  // The call-out is over whatever comes next, so both marks are cleared before the Abort is looked
  // at.
  p_cb->cout_active = FALSE;
  p_cb->cout_open = FALSE;
  if (p_cb->aborting) {
    bta_pbs_abort_rsp_after_co(p_cb);
    return FALSE;
  }
  return TRUE;
}

/* ---- phonebook information ---- */

static void bta_pbs_pbinfo_done(tBTA_PBS_CB *p_cb);

// Works out which values the first response will need and asks the owner for just these. A
// phonebook pull of type PB with a count of 0, and with both the folder version and database
// features, asks for 0x01 + 0x04 + 0x08 + 0x10 = 0x1D. With nothing to ask for, the pull goes on
// directly.
void bta_pbs_get_pbinfo(tBTA_PBS_CB *p_cb, tBTA_PBS_OPER oper) {
  UINT8 mask = 0;
  tBTA_PBS_PULLPB_APP_PARAMS sel;
  memset(&sel, 0, sizeof(sel));
  if (oper == BTA_PBS_OPER_PULL_PB || oper == BTA_PBS_OPER_PULL_VCARD_LIST) {
    UINT16 max_count = oper == BTA_PBS_OPER_PULL_PB ? p_cb->pullpb_app_params.max_count
                                                    : p_cb->getvlist_app_params.max_count;
    UINT8 type = p_cb->obj_type;
    // This must see the count as the peer sent it: bta_pbs_vlist_start later replaces a 0 by
    // 0xFFFF.
    if (max_count == 0)
      mask |= BTA_PBS_PBINFO_PB_SIZE;
    if (type == BTA_PBS_OBJ_MCH ||
        (type == BTA_PBS_OBJ_CCH && bta_pbs_feature(p_cb, BTA_PBS_SUP_FEA_ENH_MISSED_CALLS)))
      mask |= BTA_PBS_PBINFO_NEW_MISSED;
    if (bta_pbs_feature(p_cb, BTA_PBS_SUP_FEA_FOLDER_VER)) {
      mask |= BTA_PBS_PBINFO_PRI_VER;
      if (type == BTA_PBS_OBJ_PB || type == BTA_PBS_OBJ_SPD || type == BTA_PBS_OBJ_FAV)
        mask |= BTA_PBS_PBINFO_SEC_VER;
    }
    if (bta_pbs_feature(p_cb, BTA_PBS_SUP_FEA_DB_ID))
      mask |= BTA_PBS_PBINFO_DB_ID;
    if (oper == BTA_PBS_OPER_PULL_PB) {
      sel.selector = p_cb->pullpb_app_params.selector;
      sel.selector_op = p_cb->pullpb_app_params.selector_op;
    } else {
      sel.selector = p_cb->getvlist_app_params.selector;
      sel.selector_op = p_cb->getvlist_app_params.selector_op;
    }
  } else if (oper == BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    if (bta_pbs_feature(p_cb, BTA_PBS_SUP_FEA_DB_ID))
      mask |= BTA_PBS_PBINFO_DB_ID;
  }
  if (mask == 0) {
    bta_pbs_pbinfo_done(p_cb);
    return;
  }
  // Set before the call, as an answer that finds the mark clear would be dropped.
  p_cb->cout_active = TRUE;
  p_cb->cout_open = FALSE;
  if (bta_pbs_co_getpbinfo(oper, p_cb->p_path, &sel, mask) != BTA_PBS_CO_OK) {
    // A refused call-out brings no answer, so the mark is taken back here; otherwise later GETs
    // would keep waiting for one.
    p_cb->cout_active = FALSE;
    p_cb->cout_open = FALSE;
    bta_pbs_clean_getput(p_cb, TRUE);
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
  }
}

void bta_pbs_ci_pbinfo_act(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_CI_PBINFO_EVT *p_info = &p_data->pbinfo_evt;
  if (!bta_pbs_co_answered(p_cb))
    return;
  // The operation has begun, so it is cleaned up as a failed one before the peer gets its
  // response.
  if (p_info->status != BTA_PBS_CO_OK) {
    bta_pbs_clean_getput(p_cb, TRUE);
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
    return;
  }
  // Kept in the control block because the first response is built later, after the open or the
  // last batch of the list.
  p_cb->pb_size = p_info->pb_size;
  p_cb->new_missed_call = p_info->new_missed_call;
  memcpy(p_cb->pri_ver_counter, p_info->pri_ver, BTA_PBS_VERSION_LEN);
  memcpy(p_cb->sec_ver_counter, p_info->sec_ver, BTA_PBS_VERSION_LEN);
  memcpy(p_cb->database_id, p_info->db_id, BTA_PBS_VERSION_LEN);
  bta_pbs_pbinfo_done(p_cb);
}

// Common way on once the information is there or none was needed: a listing starts its first
// batch, a pull opens its object.
static void bta_pbs_pbinfo_done(tBTA_PBS_CB *p_cb) {
  BOOLEAN is_list = p_cb->obx_oper == BTA_PBS_OPER_PULL_VCARD_LIST;
  BOOLEAN *p_reset = is_list ? &p_cb->getvlist_app_params.reset_new_missed_call
                             : &p_cb->pullpb_app_params.reset_new_missed_call;
  // The reset comes after the owner's information was stored, so this response still gives the
  // number of missed calls from before it. The request is dropped after one attempt, and a failed
  // reset is only traced without failing the pull.
  if (*p_reset && (p_cb->obj_type == BTA_PBS_OBJ_MCH ||
                   (p_cb->obj_type == BTA_PBS_OBJ_CCH &&
                    bta_pbs_feature(p_cb, BTA_PBS_SUP_FEA_ENH_MISSED_CALLS)))) {
    if (bta_pbs_co_reset_newmissedcalls() == BTA_PBS_CO_OK)
      APPL_TRACE_EVENT("Reset newmissedcalls successfully");
    else
      APPL_TRACE_ERROR("Fail to reset newmissedcalls");
    *p_reset = FALSE;
  }
  if (is_list) {
    bta_pbs_vlist_start(p_cb);
    return;
  }
  p_cb->cout_active = TRUE;
  // Tells an awaited open from the other call-outs. Like cout_active it is set before the call.
  p_cb->cout_open = TRUE;
  bta_pbs_co_open(p_cb->p_path, p_cb->obx_oper, &p_cb->pullpb_app_params);
}

/* ---- pulls ---- */

void bta_pbs_ci_open_act(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_CI_OPEN_EVT *p_open = &p_data->open_evt;
  if (!bta_pbs_co_answered(p_cb))
    return;
  // The answer belongs to a pull; with any other operation there is no object to open.
  if (p_cb->obx_oper != BTA_PBS_OPER_PULL_PB && p_cb->obx_oper != BTA_PBS_OPER_PULL_VCARD_ENTRY)
    return;
  if (p_open->status != BTA_PBS_CO_OK) {
    // Denied access is told apart from the rest: any other failure is reported to the peer as an
    // object not found.
    UINT8 rsp = p_open->status == BTA_PBS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
    bta_pbs_clean_getput(p_cb, TRUE);
    OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
    return;
  }
  p_cb->file_length = p_open->file_size;
  p_cb->fd = p_open->fd;
  // The packet prepared with the request becomes the first response. Its parameters go in here,
  // ahead of the body that bta_pbs_proc_get_file starts in the same packet.
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  if (p_cb->obx_oper == BTA_PBS_OPER_PULL_PB) {
    UINT16 max_count = p_cb->pullpb_app_params.max_count;
    // Left out only for an object of unknown type that is really pulled. A count of 0 always gets
    // the header, since the size in it is the whole answer.
    if (!(max_count != 0 && p_cb->obj_type == BTA_PBS_OBJ_NONE))
      bta_pbs_add_app_params(p_cb, p_pkt, max_count == 0, p_cb->pb_size, FALSE);
    // Whatever the file holds, a request for the size reads none of it.
    if (max_count == 0)
      p_cb->file_length = 0;
  } else {
    bta_pbs_add_app_params(p_cb, p_pkt, FALSE, 0, TRUE);
  }
  if (p_cb->file_length != 0) {
    bta_pbs_proc_get_file(p_cb);
    return;
  }
  // An empty object still gets an empty, final body. A request for the size gets no body header at
  // all.
  if (p_cb->obx_oper == BTA_PBS_OPER_PULL_VCARD_ENTRY || p_cb->pullpb_app_params.max_count != 0)
    OBX_AddBodyHdr(p_pkt, NULL, 0, TRUE);
  // The packet now belongs to the local pointer, so clearing the operation cannot reach it before
  // it is sent.
  p_cb->obx.p_pkt = NULL;
  bta_pbs_clean_getput(p_cb, FALSE);
  OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, p_pkt);
}

// Offers the body room of one response packet to the owner, who reads straight into it. The packet
// therefore has to stay in place until the read answer arrives.
void bta_pbs_proc_get_file(tBTA_PBS_CB *p_cb) {
  // The first packet exists already and has the parameters in it; each later GET finds NULL here
  // and starts a new one.
  if (p_cb->obx.p_pkt == NULL)
    p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PBS_PKT_SIZE);
  p_cb->obx.bytes_left = 0;
  p_cb->obx.p_start =
      p_cb->obx.p_pkt != NULL ? OBX_AddBodyStart(p_cb->obx.p_pkt, &p_cb->obx.bytes_left) : NULL;
  // Covers a missing packet as well as one without room. The error path of bta_pbs_get_file_rsp
  // then ends the pull.
  if (p_cb->obx.p_start == NULL || p_cb->obx.bytes_left == 0) {
    bta_pbs_get_file_rsp(p_cb, OBX_RSP_SERVICE_UNAVAILABLE, 0);
    return;
  }
  p_cb->obx.offset = 0;
  p_cb->cout_active = TRUE;
  p_cb->cout_open = FALSE;
  bta_pbs_co_read(p_cb->fd, p_cb->obx_oper, p_cb->obx.p_start + p_cb->obx.offset,
                  p_cb->obx.bytes_left);
}

// Turns the read answer into a response code. A wrong operation, a foreign fd or a failed read
// ends the pull; otherwise the final flag decides between the last packet and one that is to be
// followed by another GET.
void bta_pbs_ci_read_act(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_CI_READ_EVT *p_read = &p_data->read_evt;
  if (!bta_pbs_co_answered(p_cb))
    return;
  UINT8 rsp;
  if ((p_cb->obx_oper != BTA_PBS_OPER_PULL_PB && p_cb->obx_oper != BTA_PBS_OPER_PULL_VCARD_ENTRY) ||
      p_read->fd != p_cb->fd || p_read->status != BTA_PBS_CO_OK)
    rsp = OBX_RSP_SERVICE_UNAVAILABLE;
  else
    rsp = p_read->final ? OBX_RSP_OK : OBX_RSP_CONTINUE;
  /* The owner cannot have written more than the room it was given. */
  UINT16 num = p_read->num_read <= p_cb->obx.bytes_left ? p_read->num_read : p_cb->obx.bytes_left;
  bta_pbs_get_file_rsp(p_cb, rsp, num);
}

// Sends or drops the packet that was filled. Continue keeps the operation for the next GET, while
// the other two outcomes clear it, with the aborted flag set only for an error.
void bta_pbs_get_file_rsp(tBTA_PBS_CB *p_cb, UINT8 rsp_code, UINT16 num_read) {
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  p_cb->obx.p_pkt = NULL;
  if (rsp_code == OBX_RSP_CONTINUE) {
    if (num_read < p_cb->obx.bytes_left)
      APPL_TRACE_EVENT("PBS Read: Requested (0x%04x), Read In (0x%04x)", p_cb->obx.bytes_left,
                       num_read);
    p_cb->obx.offset = (UINT16)(p_cb->obx.offset + num_read);
    // The body is closed at the bytes really read, which may be fewer than the room offered.
    if (num_read != 0)
      OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, p_cb->obx.offset, FALSE);
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, p_pkt);
  } else if (rsp_code == OBX_RSP_OK) {
    p_cb->obx.offset = (UINT16)(p_cb->obx.offset + num_read);
    if (num_read != 0)
      OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, p_cb->obx.offset, TRUE);
    // The last packet ends the operation, so its state is cleared before the response lets the
    // peer send a new request.
    bta_pbs_clean_getput(p_cb, FALSE);
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, p_pkt);
  } else {
    // A partly filled packet is not sent: the error goes out without one.
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    bta_pbs_clean_getput(p_cb, TRUE);
    OBX_GetRsp(p_cb->obx_handle, rsp_code, NULL);
  }
}

/* ---- the vCard listing ---- */

void bta_pbs_getvlist(tBTA_PBS_CB *p_cb, char *p_name) {
  p_cb->p_path = (char *)GKI_getbuf((UINT16)(p_bta_fs_cfg->max_path_len + 1));
  if (p_cb->p_path == NULL) {
    bta_pbs_refuse(p_cb, OBX_RSP_SERVICE_UNAVAILABLE);
    return;
  }
  if (p_name != NULL) {
    // Unlike in bta_pbs_get_object, a path that is too long has its own answer here, apart from
    // the lack of a buffer.
    if (!bta_pbs_make_path(p_cb, p_cb->p_workdir, p_name)) {
      bta_pbs_refuse(p_cb, OBX_RSP_BAD_REQUEST);
      return;
    }
  } else {
    strcpy(p_cb->p_path, p_cb->p_workdir);
    static const struct {
      const char *part;
      UINT8 obj_type;
    } parts[] = {{"ich", BTA_PBS_OBJ_ICH}, {"och", BTA_PBS_OBJ_OCH}, {"mch", BTA_PBS_OBJ_MCH},
                 {"cch", BTA_PBS_OBJ_CCH}, {"spd", BTA_PBS_OBJ_SPD}, {"fav", BTA_PBS_OBJ_FAV}};
    // Without a name the folder decides the type. The parts are tried in order and the first one
    // found wins; if there is none, the phonebook type set by bta_pbs_get_listing stays.
    for (size_t i = 0; i < sizeof(parts) / sizeof(parts[0]); i++)
      if (strstr(p_cb->p_path, parts[i].part) != NULL) {
        p_cb->obj_type = parts[i].obj_type;
        break;
      }
  }
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PBS_PKT_SIZE);
  if (p_cb->obx.p_pkt == NULL) {
    bta_pbs_refuse(p_cb, OBX_RSP_SERVICE_UNAVAILABLE);
    return;
  }
  // Stored only now that the batch buffer, the path and the packet exist, so the failures above
  // could still use bta_pbs_refuse.
  p_cb->obx_oper = BTA_PBS_OPER_PULL_VCARD_LIST;
  bta_pbs_req_app_access(BTA_PBS_OPER_PULL_VCARD_LIST, p_cb);
}

/* Starts the body of a listing packet, keeping room for the closing tag. */
static BOOLEAN bta_pbs_list_body(tBTA_PBS_CB *p_cb, UINT16 extra) {
  p_cb->obx.bytes_left = 0;
  p_cb->obx.p_start = OBX_AddBodyStart(p_cb->obx.p_pkt, &p_cb->obx.bytes_left);
  // The extra bytes are what the caller writes at once. The first packet asks for 104 + 16 = 120
  // bytes, a later one for at least the 16 of the closing tag.
  if (p_cb->obx.p_start == NULL || p_cb->obx.bytes_left < BTA_PBS_LIST_TAIL_LEN + extra)
    return FALSE;
  // The closing tag is taken off the room in advance: of 8000 bytes, 7984 remain for entries.
  // bta_pbs_end_of_list relies on this and adds the tag without a check.
  p_cb->obx.bytes_left = (UINT16)(p_cb->obx.bytes_left - BTA_PBS_LIST_TAIL_LEN);
  p_cb->obx.offset = 0;
  return TRUE;
}

static void bta_pbs_next_batch(tBTA_PBS_CB *p_cb, BOOLEAN first) {
  // Clearing is what marks unused places: bta_pbs_add_list_entry goes through the whole buffer and
  // skips empty handles, so entries left from the previous batch would be listed again.
  memset(p_cb->p_vlist, 0, p_cb->vlist_size);
  p_cb->cout_active = TRUE;
  p_cb->cout_open = FALSE;
  bta_pbs_co_getvlist(p_cb->p_path, &p_cb->getvlist_app_params, first, p_cb->p_vlist,
                      p_cb->vlist_size);
}

// Opens the list. A normal listing writes parameters and document head into the first packet; a
// request for the size starts no body. Both then ask for the first batch.
void bta_pbs_vlist_start(tBTA_PBS_CB *p_cb) {
  tBTA_PBS_VCARDLIST_APP_PARAMS *p_par = &p_cb->getvlist_app_params;
  p_cb->obx_oper = BTA_PBS_OPER_PULL_VCARD_LIST;
  p_cb->get_only_indexes = FALSE;
  p_cb->obx.final_pkt = FALSE;
  if (p_par->max_count == 0) {
    /* Only the size: the count of entries is answered once the owner's batches are done. */
    p_cb->get_only_indexes = TRUE;
    // The owner has to go through the full list to have it counted, so the limit and the offset
    // are lifted.
    p_par->max_count = 0xFFFF;
    p_par->start_offset = 0;
    // The answers of the batches are added to this, so the count has to start from 0.
    p_cb->vlist_count = 0;
    APPL_TRACE_EVENT("PBS Get Vcard List: Name [p_stream = 0x%07x] (Indexes Only)", 0);
  } else {
    // The parameters have to be in the packet before its body is started. No size is given here:
    // that is for requests with a count of 0.
    bta_pbs_add_app_params(p_cb, p_cb->obx.p_pkt, FALSE, 0, FALSE);
    if (!bta_pbs_list_body(p_cb, BTA_PBS_LIST_HEAD_LEN)) {
      bta_pbs_end_of_list(p_cb, OBX_RSP_SERVICE_UNAVAILABLE);
      return;
    }
    memcpy(p_cb->obx.p_start, bta_pbs_list_head, BTA_PBS_LIST_HEAD_LEN);
    p_cb->obx.offset = BTA_PBS_LIST_HEAD_LEN;
    // The head is paid for out of the room for entries. With the 7984 bytes from above, 7880 are
    // left.
    p_cb->obx.bytes_left = (UINT16)(p_cb->obx.bytes_left - BTA_PBS_LIST_HEAD_LEN);
    APPL_TRACE_EVENT("PBS Get Vcard List: Name [%s]", p_cb->p_path);
  }
  p_cb->list_base = p_cb->obx.offset;
  bta_pbs_next_batch(p_cb, TRUE);
}

// Drives the listing from batch to batch. A batch that fits is followed by the next one into the
// same packet; a full packet is sent, and bta_pbs_vlist_next goes on from there when the peer asks
// again.
void bta_pbs_ci_vlist_act(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  tBTA_PBS_CI_VLIST_EVT *p_evt = &p_data->vlist_evt;
  if (!bta_pbs_co_answered(p_cb))
    return;
  if (p_cb->obx_oper != BTA_PBS_OPER_PULL_VCARD_LIST)
    return;
  if (p_evt->status != BTA_PBS_CO_OK) {
    bta_pbs_end_of_list(p_cb, OBX_RSP_SERVICE_UNAVAILABLE);
    return;
  }
  // A new batch is read from its first entry; only a continued one keeps its index.
  p_cb->vlist_index = 0;
  p_cb->vlist_count = (UINT16)(p_cb->vlist_count + p_evt->vlist_count);
  UINT8 rsp = p_cb->get_only_indexes ? OBX_RSP_OK : bta_pbs_add_list_entry(p_cb);
  if (rsp == OBX_RSP_OK && !p_evt->final) {
    bta_pbs_next_batch(p_cb, FALSE);
  } else if (rsp == OBX_RSP_OK) {
    bta_pbs_end_of_list(p_cb, OBX_RSP_OK);
  } else if (rsp == OBX_RSP_CONTINUE) {
    // The packet was full before the batch was used up. Whether this was the owner's last batch is
    // remembered, as the GET that writes the rest has no answer of the owner to look at.
    p_cb->obx.final_pkt = p_evt->final;
    bta_pbs_end_of_list(p_cb, OBX_RSP_CONTINUE);
  } else {
    bta_pbs_end_of_list(p_cb, rsp);
  }
}

// Serves the next GET of a listing. The rest of the old batch is written first, as its entries
// exist only in p_vlist; the owner is asked for more only when they are all out and that batch was
// not the last.
void bta_pbs_vlist_next(tBTA_PBS_CB *p_cb) {
  p_cb->obx.p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PBS_PKT_SIZE);
  if (p_cb->obx.p_pkt == NULL || !bta_pbs_list_body(p_cb, 0)) {
    bta_pbs_end_of_list(p_cb, OBX_RSP_SERVICE_UNAVAILABLE);
    return;
  }
  p_cb->list_base = 0;
  APPL_TRACE_EVENT("PBS Get Vcard List: Name [%s] continue", p_cb->p_path);
  UINT8 rsp = bta_pbs_add_list_entry(p_cb);
  // A continue code, an error, or the end of the last batch all close the packet at once.
  if (rsp == OBX_RSP_OK && !p_cb->obx.final_pkt)
    bta_pbs_next_batch(p_cb, FALSE);
  else
    bta_pbs_end_of_list(p_cb, rsp);
}

// Formats the remaining entries into lines and puts them into the packet until the batch is used
// up or the packet is full. vlist_index and vlist_sent carry the position over to the next packet.
UINT8 bta_pbs_add_list_entry(tBTA_PBS_CB *p_cb) {
  char *p_work = (char *)GKI_getbuf(BTA_PBS_WORK_LEN);
  if (p_work == NULL) {
    APPL_TRACE_ERROR("bta_pbs_add_list_entry Not able to allocate memory");
    return OBX_RSP_SERVICE_UNAVAILABLE;
  }
  // Whole entries only: bytes at the end of the buffer that do not make up an entry are left
  // unused.
  UINT16 count = (UINT16)(p_cb->vlist_size / sizeof(tBTA_PBS_VCARDLIST));
  UINT8 rsp = OBX_RSP_OK;
  for (; p_cb->vlist_index < count; p_cb->vlist_index++) {
    const tBTA_PBS_VCARDLIST *p_e = &p_cb->p_vlist[p_cb->vlist_index];
    // A handle may fill all 64 bytes without a terminator, hence the bounded length here and the
    // terminated copies below.
    size_t hl = strnlen(p_e->handle, BTA_PBS_VLIST_HANDLE_LEN);
    if (hl == 0 || (hl == 1 && p_e->handle[0] == '.') ||
        (hl == 2 && p_e->handle[0] == '.' && p_e->handle[1] == '.'))
      continue;
    static const char pre[] = " <card handle = \"";
    static const char mid[] = "\" name = \"";
    static const char post[] = "\"/>\n";
    /* The handle and the name are the owner's text: both escaped as XML attribute values. */
    char handle[BTA_PBS_VLIST_HANDLE_LEN + 1];
    memcpy(handle, p_e->handle, hl);
    handle[hl] = 0;
    char name[BTA_PBS_VLIST_NAME_LEN + 1];
    memcpy(name, p_e->name, BTA_PBS_VLIST_NAME_LEN);
    name[BTA_PBS_VLIST_NAME_LEN] = 0;
    // Length of the line so far. Handle "1.vcf" and name "Ann" give 17 + 5 + 10 + 3 + 4 = 39
    // bytes.
    size_t n = 0;
    memcpy(p_work, pre, sizeof(pre) - 1);
    n += sizeof(pre) - 1;
    // The room passed leaves space for the fixed parts still to come, so however long the escaped
    // text gets, the copies after it stay inside the work buffer.
    n += goep_escape(p_work + n, BTA_PBS_WORK_LEN - n - sizeof(mid) - sizeof(post), handle);
    memcpy(p_work + n, mid, sizeof(mid) - 1);
    n += sizeof(mid) - 1;
    n += goep_escape(p_work + n, BTA_PBS_WORK_LEN - n - sizeof(post), name);
    memcpy(p_work + n, post, sizeof(post) - 1);
    n += sizeof(post) - 1;
    /* A line that does not fit opens the next packet; one longer than a packet's room goes on
     * in the next packets. */
    UINT8 put = goep_list_put(&p_cb->obx, p_work, (UINT16)n, &p_cb->vlist_sent);
    // A result of 0 means that this entry cannot be placed: it is skipped and the listing goes on.
    // OBX_RSP_PARTIAL_CONTENT means that the line is in and the next one can follow.
    if (put == 0) {
      APPL_TRACE_WARNING("bta_pbs_add_list_entry: entry of %d bytes left out", (int)n);
    } else if (put != OBX_RSP_PARTIAL_CONTENT) {
      // Leaving by break does not advance vlist_index, so the next packet formats this entry again
      // and goes on after the vlist_sent bytes already delivered.
      rsp = put;
      break;
    }
  }
  GKI_freebuf(p_work);
  return rsp;
}

// Closes the current packet of a listing: more to come, complete, or failed. Only the first keeps
// the operation open.
void bta_pbs_end_of_list(tBTA_PBS_CB *p_cb, UINT8 rsp_code) {
  BT_HDR *p_pkt = p_cb->obx.p_pkt;
  p_cb->obx.p_pkt = NULL;
  if (rsp_code == OBX_RSP_CONTINUE) {
    // The closing tag is not written yet, as the document goes on in the next packet.
    OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, p_cb->obx.offset, FALSE);
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, p_pkt);
  } else if (rsp_code == OBX_RSP_OK) {
    if (p_cb->get_only_indexes) {
      // The whole answer to a request for the size is this header, with the counted entries as
      // PhonebookSize; the pb_size from the owner's information is not used here.
      bta_pbs_add_app_params(p_cb, p_pkt, TRUE, p_cb->vlist_count, FALSE);
    } else {
      // Fits without a test, since bta_pbs_list_body kept these 16 bytes out of bytes_left.
      memcpy(p_cb->obx.p_start + p_cb->obx.offset, bta_pbs_list_tail, BTA_PBS_LIST_TAIL_LEN);
      p_cb->obx.offset = (UINT16)(p_cb->obx.offset + BTA_PBS_LIST_TAIL_LEN);
      OBX_AddBodyEnd(p_pkt, p_cb->obx.p_start, p_cb->obx.offset, TRUE);
    }
    bta_pbs_clean_getput(p_cb, FALSE);
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, p_pkt);
  } else {
    goep_free_pkt(&p_pkt);
    // The operation is cleared as aborted, and the peer gets the bare code instead of a truncated
    // document.
    bta_pbs_clean_getput(p_cb, TRUE);
    OBX_GetRsp(p_cb->obx_handle, rsp_code, NULL);
  }
}
