/* Message access client requests: each builds a message in a pool buffer and posts it to the
 * module in the stack task. Without a free buffer the request is dropped and returns
 * BTA_NO_RESOURCES: no event will answer it. */
#include <string.h>

#include "bta/sys/bta_sys_msg.h"
#include "bta/ma/bta_mce_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Gives the registration table a disable entry that takes and returns nothing; the status of
// BTA_MceDisable is dropped here.
static void bta_mce_sys_disable(void) {
  BTA_MceDisable();
}

// Static storage, because BTA_MceEnable hands over this table's address and the registration
// outlives that call.
static const tBTA_SYS_REG bta_mce_reg = {bta_mce_hdl_event, bta_mce_sys_disable};

/* A zeroed message of `size` bytes with its event and session handle. */
static void *bta_mce_msg(UINT16 size, UINT16 event, UINT16 layer_specific) {
  // The argument order differs: size comes first here and last in bta_sys_msg_alloc. All are
  // integers, so the compiler would not catch a swap.
  return bta_sys_msg_alloc(event, layer_specific, size);
}

/* Posts a message that was built, or says that none could be. */
static tBTA_STATUS bta_mce_post(void *p_msg) {
  // Taking NULL here lets bta_mce_post_simple chain allocation and posting without a check of its
  // own.
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // The message now belongs to the stack task, so each request fills in its fields before posting
  // and does not touch the buffer afterwards.
  bta_sys_sendmsg(p_msg);
  // Success means posted, not carried out; the outcome reaches the application through its
  // callback.
  return BTA_SUCCESS;
}

// For requests fully described by the event and, where there is one, the session handle; those
// without a session pass 0.
static tBTA_STATUS bta_mce_post_simple(UINT16 event, UINT16 layer_specific) {
  return bta_mce_post(bta_mce_msg(sizeof(BT_HDR), event, layer_specific));
}

tBTA_STATUS BTA_MceEnable(tBTA_MCE_CBACK *p_cback, UINT8 app_id) {
  tBTA_MCE_API_ENABLE *p =
      (tBTA_MCE_API_ENABLE *)bta_mce_msg(sizeof(*p), BTA_MCE_API_ENABLE_EVT, 0);
  // Unlike the other requests, a failed allocation does not return here: the check only guards the
  // filling, and p goes on to bta_sys_post_enable, whose status is returned.
  if (p != NULL) {
    p->p_cback = p_cback;
    p->app_id = app_id;
  }
  return bta_sys_post_enable(BTA_ID_MCE, &bta_mce_reg, p);
}

/* A disable that could not be posted leaves the module enabled and registered. */
tBTA_STATUS BTA_MceDisable(void) {
  return bta_sys_post_disable(BTA_ID_MCE, BTA_MCE_API_DISABLE_EVT);
}

tBTA_STATUS BTA_MceMnStart(UINT8 sec_mask, const char *p_service_name,
                           tBTA_MA_SUPPORTED_FEATURES features) {
  tBTA_MCE_API_MN_START *p =
      (tBTA_MCE_API_MN_START *)bta_mce_msg(sizeof(*p), BTA_MCE_API_START_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // A NULL name leaves the zeroed field, which reads as an empty string. A name of 35 characters
  // or more is cut to 35 and gets no terminator from strncpy.
  if (p_service_name != NULL)
    strncpy(p->servicename, p_service_name, BTA_MCE_SERVICE_NAME_LEN);
  p->sec_mask = sec_mask;
  p->use_srm = FALSE;
  p->mce_local_features = features;
  return bta_mce_post(p);
}

tBTA_STATUS BTA_MceMnStop(void) {
  return bta_mce_post_simple(BTA_MCE_API_STOP_EVT, 0);
}

tBTA_STATUS BTA_MceMnClose(tBTA_MA_SESS_HANDLE session_id) {
  tBTA_MCE_API_MN_CLOSE *p =
      (tBTA_MCE_API_MN_CLOSE *)bta_mce_msg(sizeof(*p), BTA_MCE_API_MN_CLOSE_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // The handle travels in the record itself and the header carries 0, whereas BTA_MceClose puts
  // its handle in the header.
  p->session_id = session_id;
  return bta_mce_post(p);
}

// Only one discovery runs at a time: a request handled while another's search holds its database
// is answered with a failed BTA_MCE_DISCOVER_EVT.
tBTA_STATUS BTA_MceDiscover(BD_ADDR bd_addr) {
  tBTA_MCE_API_DISCOVER *p =
      (tBTA_MCE_API_DISCOVER *)bta_mce_msg(sizeof(*p), BTA_MCE_API_DISCOVER_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  return bta_mce_post(p);
}

// No session exists yet, so the peer address and instance name the target; the handle for later
// requests arrives as session_id in BTA_MCE_MA_OPEN_EVT.
tBTA_STATUS BTA_MceOpen(BD_ADDR bd_addr, tBTA_MA_INST_ID mas_instance_id, UINT8 sec_mask) {
  tBTA_MCE_API_OPEN *p = (tBTA_MCE_API_OPEN *)bta_mce_msg(sizeof(*p), BTA_MCE_API_OPEN_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  p->mas_inst_id = mas_instance_id;
  p->sec_mask = sec_mask;
  return bta_mce_post(p);
}

// Once the close completes, a session that was still opening is reported by a failed
// BTA_MCE_MA_OPEN_EVT, an open one by BTA_MCE_MA_CLOSE_EVT.
tBTA_STATUS BTA_MceClose(tBTA_MA_SESS_HANDLE session_id) {
  return bta_mce_post_simple(BTA_MCE_API_CLOSE_EVT, session_id);
}

tBTA_STATUS BTA_MceCloseAll(void) {
  return bta_mce_post_simple(BTA_MCE_API_CLOSE_ALL_EVT, 0);
}

// Names the session by peer and instance instead of by handle. If the session has no operation
// running, the abort event comes back with a failure status.
tBTA_STATUS BTA_MceAbort(BD_ADDR bd_addr, tBTA_MA_INST_ID mas_instance_id) {
  tBTA_MCE_API_ABORT *p = (tBTA_MCE_API_ABORT *)bta_mce_msg(sizeof(*p), BTA_MCE_API_ABORT_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  p->mas_inst_id = mas_instance_id;
  return bta_mce_post(p);
}

tBTA_STATUS BTA_MceNotifReg(tBTA_MA_SESS_HANDLE session_id, tBTA_MA_NOTIF_STATUS status) {
  tBTA_MCE_API_NOTIF_REG *p =
      (tBTA_MCE_API_NOTIF_REG *)bta_mce_msg(sizeof(*p), BTA_MCE_API_NOTIF_REG_EVT, session_id);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->status = status;
  return bta_mce_post(p);
}

tBTA_STATUS BTA_MceUpdateInbox(tBTA_MA_SESS_HANDLE session_id) {
  return bta_mce_post_simple(BTA_MCE_API_UPD_INBOX_EVT, session_id);
}

tBTA_STATUS BTA_MceSetFolder(tBTA_MA_SESS_HANDLE session_id, tBTA_MA_DIR_NAV flag,
                             const char *p_folder) {
  size_t len = (p_folder != NULL) ? strlen(p_folder) : 0;
  // Summed in size_t before the cast to UINT16 below, so an overlong path cannot wrap to a small
  // size and pass.
  if (sizeof(tBTA_MCE_API_SETFOLDER) + len + 1 > GKI_MAX_BUF_SIZE)
    return BTA_FAILURE;
  tBTA_MCE_API_SETFOLDER *p = (tBTA_MCE_API_SETFOLDER *)bta_mce_msg(
      (UINT16)(sizeof(*p) + len + 1), BTA_MCE_API_CHDIR_EVT, session_id);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->flag = flag;
  // A NULL and an empty folder are treated alike: p_dir stays NULL from the zeroed message.
  if (len > 0) {
    // The path is stored right behind the record in the same buffer, so it lives exactly as long
    // as the message and the caller may reuse its string.
    p->p_dir = (char *)(p + 1);
    memcpy(p->p_dir, p_folder, len + 1);
  }
  return bta_mce_post(p);
}

tBTA_STATUS BTA_MceGetFolderList(tBTA_MA_SESS_HANDLE session_id, UINT16 max_list_count,
                                 UINT16 start_offset) {
  tBTA_MCE_API_LIST *p =
      (tBTA_MCE_API_LIST *)bta_mce_msg(sizeof(*p), BTA_MCE_API_LIST_EVT, session_id);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // Both listings share one event; the handler can tell them apart only by this type.
  p->list_type = BTA_MCE_LIST_FOLDER;
  p->max_list_count = max_list_count;
  p->list_start_offset = start_offset;
  return bta_mce_post(p);
}

tBTA_STATUS BTA_MceGetMsgList(tBTA_MA_SESS_HANDLE session_id, const char *p_folder,
                              const tBTA_MA_MSG_LIST_FILTER_PARAM *p_filter_param) {
  size_t len = (p_folder != NULL) ? strlen(p_folder) : 0;
  // Room for the filter and a terminator is reserved even when neither filter nor folder is given,
  // which keeps the layout fixed. For "inbox" that is the record, the filter and 6 bytes.
  size_t size = sizeof(tBTA_MCE_API_LIST) + len + 1 + sizeof(tBTA_MA_MSG_LIST_FILTER_PARAM);
  if (size > GKI_MAX_BUF_SIZE)
    return BTA_FAILURE;
  tBTA_MCE_API_LIST *p =
      (tBTA_MCE_API_LIST *)bta_mce_msg((UINT16)size, BTA_MCE_API_LIST_EVT, session_id);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->list_type = BTA_MCE_LIST_MSG;
  /* The filter sits right behind the record, where it is aligned, and the folder behind it. */
  tBTA_MA_MSG_LIST_FILTER_PARAM *p_filter = (tBTA_MA_MSG_LIST_FILTER_PARAM *)(p + 1);
  p->p_folder = (char *)(p_filter + 1);
  if (len > 0)
    memcpy(p->p_folder, p_folder, len);
  // Without a folder this leaves an empty string, so p_folder is never NULL here, unlike p_dir in
  // BTA_MceSetFolder.
  p->p_folder[len] = 0;
  if (p_filter_param != NULL) {
    *p_filter = *p_filter_param;
    // Set only when the caller gave a filter; otherwise p_param stays NULL, although the space
    // behind the record exists.
    p->p_param = p_filter;
    p->max_list_count = p_filter_param->max_list_cnt;
    p->list_start_offset = p_filter_param->list_start_offset;
  } else {
    // Without a filter the count is the largest 16-bit value and the listing starts at the first
    // entry.
    p->max_list_count = 0xFFFF;
    p->list_start_offset = 0;
  }
  return bta_mce_post(p);
}

tBTA_STATUS BTA_MceGetMsg(tBTA_MA_SESS_HANDLE session_id, const tBTA_MA_GET_MSG_PARAM *p_param) {
  tBTA_MCE_API_GET_MSG *p =
      (tBTA_MCE_API_GET_MSG *)bta_mce_msg(sizeof(*p), BTA_MCE_API_GET_MSG_EVT, session_id);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // NULL parameters are not refused: the request is posted with the zeroed ones.
  if (p_param != NULL)
    p->param = *p_param;
  return bta_mce_post(p);
}

tBTA_STATUS BTA_MceGetMASInstanceInfo(tBTA_MA_SESS_HANDLE session_id,
                                      tBTA_MA_INST_ID mas_instance_id) {
  tBTA_MCE_API_GET_MAS_INS_INFO *p = (tBTA_MCE_API_GET_MAS_INS_INFO *)bta_mce_msg(
      sizeof(*p), BTA_MCE_API_GET_MAS_INS_INFO_EVT, session_id);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->mas_instance_id = mas_instance_id;
  return bta_mce_post(p);
}

tBTA_STATUS BTA_MceSetMsgStatus(tBTA_MA_SESS_HANDLE session_id, const tBTA_MA_MSG_HANDLE msg_handle,
                                tBTA_MA_STS_INDTR sts_indicator, tBTA_MA_STS_VALUE status_value) {
  tBTA_MCE_API_SET_STS *p =
      (tBTA_MCE_API_SET_STS *)bta_mce_msg(sizeof(*p), BTA_MCE_API_SET_STS_EVT, session_id);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // The size is taken from the type because an array parameter is really a pointer, and
  // sizeof(msg_handle) would give the pointer's size.
  memcpy(p->msg_handle, msg_handle, sizeof(tBTA_MA_MSG_HANDLE));
  p->indicator = sts_indicator;
  p->value = status_value;
  return bta_mce_post(p);
}

tBTA_STATUS BTA_McePushMsg(tBTA_MA_SESS_HANDLE session_id, const tBTA_MA_PUSH_MSG_PARAM *p_param) {
  if (p_param == NULL)
    return BTA_FAILURE;
  // Both lengths include the terminator, so 0 means a NULL pointer and an empty string counts as
  // 1. The name "a.msg" and folder "inbox" add 6 + 6 = 12 bytes, with the folder starting 6 bytes
  // behind the record.
  size_t name_len = p_param->p_msg_name ? strlen(p_param->p_msg_name) + 1 : 0;
  size_t folder_len = p_param->p_folder ? strlen(p_param->p_folder) + 1 : 0;
  size_t size = sizeof(tBTA_MCE_API_PUSH_MSG) + name_len + folder_len;
  if (size > GKI_MAX_BUF_SIZE)
    return BTA_FAILURE;
  tBTA_MCE_API_PUSH_MSG *p =
      (tBTA_MCE_API_PUSH_MSG *)bta_mce_msg((UINT16)size, BTA_MCE_API_PUSH_EVT, session_id);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  // The structure copy brings along the caller's string pointers; the name and folder pointers are
  // then redirected to the copies inside the message, which outlast the call.
  p->param = *p_param;
  char *p_dst = (char *)(p + 1);
  if (name_len > 0) {
    memcpy(p_dst, p_param->p_msg_name, name_len);
    p->param.p_msg_name = p_dst;
    p_dst += name_len;
  } else {
    APPL_TRACE_ERROR("Illegal msg name !");
    p->param.p_msg_name = NULL;
  }
  // Nothing to do otherwise: folder_len is 0 only for a NULL folder, and the structure copy has
  // already carried that NULL over.
  if (folder_len > 0) {
    memcpy(p_dst, p_param->p_folder, folder_len);
    p->param.p_folder = p_dst;
  }
  return bta_mce_post(p);
}
