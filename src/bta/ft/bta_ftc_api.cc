/* The file transfer client's API: each function posts a message to the stack task; strings are
 * copied behind the message record. With no buffer free the request is dropped; the requests a
 * caller waits on (open, close, put, get, folder and listing requests) then return
 * BTA_NO_RESOURCES, as no event will answer them. */
#include <string.h>

#include "bta/ft/bta_ftc_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "include/bt_trace.h"

// Gives the system manager a function of the type its registration record expects; the status of
// the disable is dropped.
static void bta_ftc_sys_disable(void) {
  BTA_FtcDisable();
}

static const tBTA_SYS_REG bta_ftc_reg = {bta_ftc_hdl_event, bta_ftc_sys_disable};

/* A message of `size` bytes followed by room for `extra` bytes of strings. */
static void *bta_ftc_msg(UINT16 event, size_t size, size_t extra) {
  // GKI_getbuf takes a 16-bit size. Without this check a total of 65,540 would be cut to 4 by the
  // cast, and the memset below would run far past the buffer.
  if (size + extra > 0xFFFF)
    return NULL;
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(size + extra));
  if (p == NULL)
    return NULL;
  // Fields a caller leaves unset, such as the parameters of a plain get, therefore read as zero or
  // null.
  memset(p, 0, size + extra);
  p->event = event;
  return p;
}

/* Copies at most max characters of p_src (absent: empty) to p_dst, terminated; the byte after
 * the copy. */
static char *bta_ftc_copy_str(char *p_dst, const char *p_src, size_t max) {
  // The destination needs n + 1 bytes. With max 5, "abcdefg" is stored as "abcde" and its
  // terminator, and p_dst + 6 is returned, where the next string can start.
  size_t n = p_src != NULL ? strnlen(p_src, max) : 0;
  if (n != 0)
    memcpy(p_dst, p_src, n);
  p_dst[n] = 0;
  return p_dst + n + 1;
}

static size_t bta_ftc_len(const char *p, size_t max) {
  // The room bta_ftc_copy_str will use, terminator included: an absent string takes 1 byte. Both
  // must be given the same max, or the copy could outgrow the message.
  return (p != NULL ? strnlen(p, max) : 0) + 1;
}

/* Enable and disable have their buffer before anything changes: one that cannot be posted
 * leaves the system manager's registration as it was. */
tBTA_STATUS BTA_FtcEnable(tBTA_FTC_CBACK *p_cback, UINT8 app_id) {
  tBTA_FTC_API_ENABLE *p =
      (tBTA_FTC_API_ENABLE *)bta_ftc_msg(BTA_FTC_API_ENABLE_EVT, sizeof(*p), 0);
  // A missing buffer does not end the call here: the null pointer is passed on, and the result of
  // bta_sys_post_enable goes to the caller.
  if (p != NULL) {
    p->p_cback = p_cback;
    p->app_id = app_id;
  }
  return bta_sys_post_enable(BTA_ID_FTC, &bta_ftc_reg, p);
}

tBTA_STATUS BTA_FtcDisable(void) {
  return bta_sys_post_disable(BTA_ID_FTC, BTA_FTC_API_DISABLE_EVT);
}

// Several services may be asked for at once; bta_ftc_find_service tries them in its own order, one
// search at a time. A nonce of 0xFFFFFFFF asks for a stored session to be resumed.
tBTA_STATUS BTA_FtcOpen(BD_ADDR bd_addr, tBTA_SEC sec_mask, tBTA_SERVICE_MASK services, BOOLEAN srm,
                        UINT32 nonce) {
  tBTA_FTC_API_OPEN *p = (tBTA_FTC_API_OPEN *)bta_ftc_msg(BTA_FTC_API_OPEN_EVT, sizeof(*p), 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
  p->sec_mask = sec_mask;
  p->services = services;
  p->srm = srm;
  p->nonce = nonce;
  // The message belongs to the stack task from here on and must not be touched again.
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

static tBTA_STATUS bta_ftc_api_close(BOOLEAN suspend) {
  tBTA_FTC_API_CLOSE *p = (tBTA_FTC_API_CLOSE *)bta_ftc_msg(BTA_FTC_API_CLOSE_EVT, sizeof(*p), 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // bta_ftc_stop_client reads this flag to choose between suspending the session and disconnecting
  // it.
  p->suspend = suspend;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FtcClose(void) {
  return bta_ftc_api_close(FALSE);
}

void BTA_FtcSuspend(void) {
  bta_ftc_api_close(TRUE);
}

tBTA_STATUS BTA_FtcPutFile(const char *p_name, const tBTA_FTC_PARAM *p_param) {
  size_t max = p_bta_fs_cfg->max_path_len;
  tBTA_FTC_API_PUT *p = (tBTA_FTC_API_PUT *)bta_ftc_msg(BTA_FTC_API_PUTFILE_EVT, sizeof(*p),
                                                        bta_ftc_len(p_name, max));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // The name lies directly behind the record in the same buffer, so the two live and are freed
  // together. A name longer than max_path_len is cut.
  p->p_name = (char *)(p + 1);
  bta_ftc_copy_str(p->p_name, p_name, max);
  // Tells a put without parameters from one whose parameters are all zero.
  p->has_param = p_param != NULL;
  if (p_param != NULL)
    p->param = *p_param;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

static tBTA_STATUS bta_ftc_api_get(const char *p_local_name, const char *p_remote_name,
                                   tBTA_FTC_TYPE obj_type, const tBTA_FTC_GET_PARAM *p_param) {
  size_t max = p_bta_fs_cfg->max_path_len;
  tBTA_FTC_API_GET *p = (tBTA_FTC_API_GET *)bta_ftc_msg(
      BTA_FTC_API_GETFILE_EVT, sizeof(*p),
      bta_ftc_len(p_local_name, max) + bta_ftc_len(p_remote_name, max));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->p_name = (char *)(p + 1);
  // The remote name starts right after the local one's terminator: for "a.vcf" that is p_name + 6.
  // The size asked for above is the sum of both lengths in the same order.
  p->p_rem_name = bta_ftc_copy_str(p->p_name, p_local_name, max);
  bta_ftc_copy_str(p->p_rem_name, p_remote_name, max);
  p->obj_type = obj_type;
  if (p_param != NULL)
    p->param = *p_param;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FtcGetFile(const char *p_local_name, const char *p_remote_name) {
  return bta_ftc_api_get(p_local_name, p_remote_name, BTA_FTC_GET_FILE, NULL);
}

void BTA_FtcGetPhoneBook(const char *p_local_name, const char *p_remote_name,
                         tBTA_FTC_FILTER_MASK filter, tBTA_FTC_FORMAT format, UINT16 max_list_count,
                         UINT16 list_start_offset) {
  // The values are matched to the fields by position, and their order differs from the arguments:
  // the format comes last. Reordering the structure's fields would silently mix them up.
  tBTA_FTC_GET_PARAM param = {filter, max_list_count, list_start_offset, format};
  bta_ftc_api_get(p_local_name, p_remote_name, BTA_FTC_GET_PB, &param);
}

void BTA_FtcGetCard(const char *p_local_name, const char *p_remote_name,
                    tBTA_FTC_FILTER_MASK filter, tBTA_FTC_FORMAT format) {
  // The list count and offset are 0, because a single card is fetched.
  tBTA_FTC_GET_PARAM param = {filter, 0, 0, format};
  bta_ftc_api_get(p_local_name, p_remote_name, BTA_FTC_GET_CARD, &param);
}

void BTA_FtcListCards(const char *p_dir, tBTA_FTC_ORDER order, const char *p_value,
                      tBTA_FTC_ATTR attribute, UINT16 max_list_count, UINT16 list_start_offset) {
  size_t max = p_bta_fs_cfg->max_path_len;
  /* The search value travels whole, so that one too long is refused rather than cut. */
  size_t vmax = BTA_FTC_MAX_SEARCH_VALUE + 1;
  tBTA_FTC_API_LIST *p = (tBTA_FTC_API_LIST *)bta_ftc_msg(
      BTA_FTC_API_LISTDIR_EVT, sizeof(*p), bta_ftc_len(p_dir, max) + bta_ftc_len(p_value, vmax));
  if (p == NULL)
    return;
  p->p_dir = (char *)(p + 1);
  // The value's place is worked out in any case, but p_value points to it only when there is text
  // to search for: a null and an empty value both mean no search value.
  char *p_val = bta_ftc_copy_str(p->p_dir, p_dir, max);
  p->param.order = order;
  p->param.attribute = attribute;
  p->param.max_list_count = max_list_count;
  p->param.list_start_offset = list_start_offset;
  p->param.p_value = NULL;
  if (p_value != NULL && p_value[0] != 0) {
    bta_ftc_copy_str(p_val, p_value, vmax);
    p->param.p_value = p_val;
  }
  // Points into the message itself, so it is valid only as long as the message. A non-null p_param
  // also tells this request from BTA_FtcListDir, which posts the same event.
  p->p_param = &p->param;
  bta_sys_sendmsg(p);
}

/* A message carrying one folder or object name (absent: empty). */
static tBTA_STATUS bta_ftc_api_name(UINT16 event, const char *p_name, UINT8 flag) {
  size_t max = p_bta_fs_cfg->max_path_len;
  /* the change-folder record is the largest of the four name records */
  tBTA_FTC_API_CHDIR *p =
      (tBTA_FTC_API_CHDIR *)bta_ftc_msg(event, sizeof(*p), bta_ftc_len(p_name, max));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // The record is filled in as a change-folder request whatever the event, so the other name
  // records must keep their name pointer at the same place as p_dir.
  p->p_dir = (char *)(p + 1);
  bta_ftc_copy_str(p->p_dir, p_name, max);
  p->flag = flag;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_FtcChDir(const char *p_dir, UINT8 flag) {
  return bta_ftc_api_name(BTA_FTC_API_CHDIR_EVT, p_dir, flag);
}

tBTA_STATUS BTA_FtcMkDir(const char *p_dir) {
  return bta_ftc_api_name(BTA_FTC_API_MKDIR_EVT, p_dir, 0);
}

tBTA_STATUS BTA_FtcRemove(const char *p_name) {
  return bta_ftc_api_name(BTA_FTC_API_REMOVE_EVT, p_name, 0);
}

tBTA_STATUS BTA_FtcListDir(const char *p_dir) {
  size_t max = p_bta_fs_cfg->max_path_len;
  tBTA_FTC_API_LIST *p = (tBTA_FTC_API_LIST *)bta_ftc_msg(BTA_FTC_API_LISTDIR_EVT, sizeof(*p),
                                                          bta_ftc_len(p_dir, max));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->p_dir = (char *)(p + 1);
  bta_ftc_copy_str(p->p_dir, p_dir, max);
  // Null marks a plain folder listing, as opposed to the card listing of BTA_FtcListCards.
  p->p_param = NULL;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

static void bta_ftc_api_act(UINT8 action, const char *p_src, const char *p_dest, UINT8 user,
                            UINT8 group, UINT8 other) {
  size_t max = p_bta_fs_cfg->max_path_len;
  tBTA_FTC_API_ACTION *p = (tBTA_FTC_API_ACTION *)bta_ftc_msg(
      BTA_FTC_API_ACTION_EVT, sizeof(*p), bta_ftc_len(p_src, max) + bta_ftc_len(p_dest, max));
  if (p == NULL)
    return;
  p->action = action;
  p->p_src = (char *)(p + 1);
  // For a permission change there is no destination: the null becomes an empty string, and p_dest
  // still points to valid text.
  p->p_dest = bta_ftc_copy_str(p->p_src, p_src, max);
  bta_ftc_copy_str(p->p_dest, p_dest, max);
  p->permission[0] = user;
  p->permission[1] = group;
  p->permission[2] = other;
  bta_sys_sendmsg(p);
}

void BTA_FtcCopyFile(const char *p_src, const char *p_dest) {
  bta_ftc_api_act(BTA_FTC_ACT_COPY, p_src, p_dest, 0, 0, 0);
}

void BTA_FtcMoveFile(const char *p_src, const char *p_dest) {
  bta_ftc_api_act(BTA_FTC_ACT_MOVE, p_src, p_dest, 0, 0, 0);
}

void BTA_FtcSetPermission(const char *p_src, UINT8 user, UINT8 group, UINT8 other) {
  bta_ftc_api_act(BTA_FTC_ACT_PERMISSION, p_src, NULL, user, group, other);
}

void BTA_FtcAuthRsp(const char *p_password, const char *p_userid) {
  tBTA_FTC_API_AUTHRSP *p =
      (tBTA_FTC_API_AUTHRSP *)bta_ftc_msg(BTA_FTC_API_AUTHRSP_EVT, sizeof(*p), 0);
  if (p == NULL)
    return;
  // The key and the user id travel with their lengths, in arrays inside the record, and are cut at
  // their maximum. A length of 0 makes bta_ftc_send_authrsp pass a null pointer to the engine.
  p->key_len = (UINT8)(p_password != NULL ? strnlen(p_password, BTA_FTC_MAX_AUTH_KEY_SIZE) : 0);
  if (p->key_len != 0)
    memcpy(p->key, p_password, p->key_len);
  p->userid_len = (UINT8)(p_userid != NULL ? strnlen(p_userid, BTA_FTC_MAX_USERID_LEN) : 0);
  if (p->userid_len != 0)
    memcpy(p->userid, p_userid, p->userid_len);
  bta_sys_sendmsg(p);
}

void BTA_FtcAbort(void) {
  // The bare header is enough, as an abort has no arguments. Before the connection is open it is
  // the imaging client's to handle, through bta_ftc_bic_abort.
  BT_HDR *p = (BT_HDR *)bta_ftc_msg(BTA_FTC_API_ABORT_EVT, sizeof(BT_HDR), 0);
  if (p != NULL)
    bta_sys_sendmsg(p);
}
