/* The phonebook server's API and call-ins: each function posts a message to the stack task. */
#include <string.h>

#include "bta/pb/bta_pbs_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Lets the owner of the phonebook drive the server and return call-out results without touching
// the control block. Enable registers bta_pbs_hdl_event with the system manager, and the messages
// posted afterwards carry an event code in their header. Read and listing results can be sent in
// one call, or in two steps with the buffer taken beforehand. The control functions and most
// result functions return a status that tells the caller whether the message could be sent.
static const tBTA_PBS_CFG bta_pbs_cfg = {0, FALSE, 3};
const tBTA_PBS_CFG *p_bta_pbs_cfg = &bta_pbs_cfg;

/* The system manager's disable hook. */
static void bta_pbs_sys_disable(void) {
  BTA_PbsDisable();
}

static const tBTA_SYS_REG bta_pbs_reg = {bta_pbs_hdl_event, bta_pbs_sys_disable};

/* Authentication and encryption, both directions. */
#define BTA_PBS_SEC_WIDEN 0x36

/* An enable no buffer carried leaves the server unregistered: nothing to disable. */
tBTA_STATUS BTA_PbsEnable(tBTA_SEC sec_mask, const char *p_service_name, const char *p_root_path,
                          BOOLEAN enable_authen, UINT8 realm_len, const UINT8 *p_realm,
                          tBTA_PBS_CBACK *p_cback, UINT8 app_id, UINT32 local_features,
                          UINT8 local_repositories) {
  tBTA_PBS_API_ENABLE *p_buf = bta_obx_srv_enable_msg<tBTA_PBS_API_ENABLE>(
      BTA_PBS_API_ENABLE_EVT, p_service_name, p_root_path, realm_len, p_realm,
      p_bta_fs_cfg->max_path_len);
  if (p_buf != NULL) {
    p_buf->p_cback = p_cback;
    // The widening bits are added whatever the caller asks for: 0x01 becomes 0x37, and 0 becomes
    // 0x36. A caller can add requirements but not remove these.
    p_buf->sec_mask = (UINT8)(sec_mask | BTA_PBS_SEC_WIDEN);
    p_buf->app_id = app_id;
    p_buf->auth_enabled = enable_authen;
    p_buf->local_features = local_features;
    p_buf->local_repositories = local_repositories;
  }
  // Also called with a NULL buffer, so that the failed allocation is reported through the returned
  // status.
  return bta_sys_post_enable(BTA_ID_PBS, &bta_pbs_reg, p_buf);
}

tBTA_STATUS BTA_PbsDisable(void) {
  return bta_sys_post_disable(BTA_ID_PBS, BTA_PBS_API_DISABLE_EVT);
}

tBTA_STATUS BTA_PbsClose(void) {
  return bta_obx_post_hdr(BTA_PBS_API_CLOSE_EVT);
}

tBTA_STATUS BTA_PbsAuthRsp(const char *p_password, const char *p_userid) {
  return bta_obx_post_auth_rsp(BTA_PBS_API_AUTHRSP_EVT, p_password, p_userid);
}

// The oper must be the one named in the access event, or bta_pbs_api_accessrsp drops the answer.
// The length limit allows for folder, separator and file name: 255 and 128 give 384.
tBTA_STATUS BTA_PbsAccessRsp(tBTA_PBS_OPER oper, tBTA_PBS_ACCESS_TYPE access, const char *p_name) {
  /* A folder and a file name below it. */
  return bta_obx_post_access_rsp(
      BTA_PBS_API_ACCESSRSP_EVT, oper, access, p_name,
      (UINT16)(p_bta_fs_cfg->max_path_len + p_bta_fs_cfg->max_file_len + 1));
}

// Returns the result of an open call-out; the values are copied into the message, so nothing of
// the caller's is referenced later.
void bta_pbs_ci_open(int fd, tBTA_PBS_CO_STATUS status, UINT32 file_size, UINT16 pb_size) {
  tBTA_PBS_CI_OPEN_EVT *p_evt = (tBTA_PBS_CI_OPEN_EVT *)GKI_getbuf(sizeof(*p_evt));
  if (p_evt == NULL)
    return;
  memset(p_evt, 0, sizeof(*p_evt));
  p_evt->hdr.event = BTA_PBS_CI_OPEN_EVT;
  p_evt->fd = fd;
  p_evt->status = status;
  p_evt->file_size = file_size;
  p_evt->pb_size = pb_size;
  bta_sys_sendmsg(p_evt);
}

// Takes the buffer for a read or listing answer ahead of the work, so that sending the answer
// later needs no allocation. It is sized for the larger of the two messages and zeroed, so either
// function below can use it. NULL means no buffer was available.
BT_HDR *bta_pbs_ci_getbuf(void) {
  UINT16 size = (UINT16)(sizeof(tBTA_PBS_CI_READ_EVT) > sizeof(tBTA_PBS_CI_VLIST_EVT)
                             ? sizeof(tBTA_PBS_CI_READ_EVT)
                             : sizeof(tBTA_PBS_CI_VLIST_EVT));
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(size);
  if (p_buf != NULL)
    memset(p_buf, 0, size);
  return p_buf;
}

// p_buf must be a non-NULL buffer from bta_pbs_ci_getbuf, since it is filled in as a read message
// without a size check. It is handed over with the send and must not be used afterwards.
void bta_pbs_ci_read_buf(BT_HDR *p_buf, int fd, UINT16 num_bytes_read, tBTA_PBS_CO_STATUS status,
                         BOOLEAN final) {
  tBTA_PBS_CI_READ_EVT *p_evt = (tBTA_PBS_CI_READ_EVT *)p_buf;
  p_evt->hdr.event = BTA_PBS_CI_READ_EVT;
  p_evt->fd = fd;
  p_evt->num_read = num_bytes_read;
  p_evt->status = status;
  p_evt->final = final;
  bta_sys_sendmsg(p_evt);
}

// The listing counterpart, with the same rules for p_buf. It carries no descriptor, only the
// status, the final flag and the count.
void bta_pbs_ci_getvlist_buf(BT_HDR *p_buf, tBTA_PBS_CO_STATUS status, BOOLEAN final,
                             UINT16 vlist_count) {
  tBTA_PBS_CI_VLIST_EVT *p_evt = (tBTA_PBS_CI_VLIST_EVT *)p_buf;
  p_evt->hdr.event = BTA_PBS_CI_VLIST_EVT;
  p_evt->status = status;
  p_evt->final = final;
  p_evt->vlist_count = vlist_count;
  bta_sys_sendmsg(p_evt);
}

// The one-step form. BTA_NO_RESOURCES means that nothing was posted, so the server has not heard
// the result.
tBTA_STATUS bta_pbs_ci_read(int fd, UINT16 num_bytes_read, tBTA_PBS_CO_STATUS status,
                            BOOLEAN final) {
  BT_HDR *p_buf = bta_pbs_ci_getbuf();
  if (p_buf == NULL)
    return BTA_NO_RESOURCES;
  bta_pbs_ci_read_buf(p_buf, fd, num_bytes_read, status, final);
  return BTA_SUCCESS;
}

tBTA_STATUS bta_pbs_ci_getvlist(tBTA_PBS_CO_STATUS status, BOOLEAN final, UINT16 vlist_count) {
  BT_HDR *p_buf = bta_pbs_ci_getbuf();
  if (p_buf == NULL)
    return BTA_NO_RESOURCES;
  bta_pbs_ci_getvlist_buf(p_buf, status, final, vlist_count);
  return BTA_SUCCESS;
}

// Each of the three version arrays may be NULL, which leaves zeros in the message. One that is
// given must have at least BTA_PBS_VERSION_LEN bytes; it is copied, so the caller may reuse it on
// return.
tBTA_STATUS bta_pbs_ci_getpbinfo(tBTA_PBS_OPER operation, tBTA_PBS_CO_STATUS status, UINT16 pb_size,
                                 UINT8 new_missed_call, const UINT8 *p_pri_ver,
                                 const UINT8 *p_sec_ver, const UINT8 *p_db_id) {
  tBTA_PBS_CI_PBINFO_EVT *p_evt = (tBTA_PBS_CI_PBINFO_EVT *)GKI_getbuf(sizeof(*p_evt));
  if (p_evt == NULL)
    return BTA_NO_RESOURCES;
  memset(p_evt, 0, sizeof(*p_evt));
  p_evt->hdr.event = BTA_PBS_CI_PBINFO_EVT;
  p_evt->oper = operation;
  p_evt->status = status;
  p_evt->pb_size = pb_size;
  p_evt->new_missed_call = new_missed_call;
  if (p_pri_ver != NULL)
    memcpy(p_evt->pri_ver, p_pri_ver, BTA_PBS_VERSION_LEN);
  if (p_sec_ver != NULL)
    memcpy(p_evt->sec_ver, p_sec_ver, BTA_PBS_VERSION_LEN);
  if (p_db_id != NULL)
    memcpy(p_evt->db_id, p_db_id, BTA_PBS_VERSION_LEN);
  bta_sys_sendmsg(p_evt);
  return BTA_SUCCESS;
}
