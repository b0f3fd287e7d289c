/* The phonebook client's API and call-ins: each function posts a message to the stack task;
 * strings travel in the same buffer behind the record. A request returns BTA_NO_RESOURCES when
 * no buffer carried it: nothing was posted, so no event will answer it. */
#include <string.h>

#include "bta/fs/bta_fs_co.h"
#include "bta/pb/bta_pbc_int.h"
#include "bta/sys/bta_sys_ci.h"
#include "bta/sys/bta_sys_msg.h"
#include "include/bt_trace.h"

static const tBTA_PBC_CFG bta_pbc_cfg = {0, FALSE, "PBAP PCE", 3000};
const tBTA_PBC_CFG *p_bta_pbc_cfg = &bta_pbc_cfg;

static void bta_pbc_sys_disable(void) {
  BTA_PbcDisable();
}

static const tBTA_SYS_REG bta_pbc_reg = {bta_pbc_hdl_event, bta_pbc_sys_disable};

#define BTA_PBC_SEC_WIDEN 0x36

/* A message of `size` bytes with `extra` bytes of room behind it, zeroed. */
static void *bta_pbc_msg(UINT16 event, UINT16 size, UINT16 extra) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(size + extra));
  if (p == NULL)
    return NULL;
  memset(p, 0, size + extra);
  p->event = event;
  return p;
}

/* Copies `p_src` (at most `max` characters) to `p_dst` and returns the byte after it. */
static char *bta_pbc_put_str(char *p_dst, const char *p_src, UINT16 max) {
  size_t n = p_src != NULL ? strnlen(p_src, max) : 0;
  if (n != 0)
    memcpy(p_dst, p_src, n);
  p_dst[n] = 0;
  return p_dst + n + 1;
}

tBTA_STATUS BTA_PbcEnable(tBTA_PBC_CBACK *p_cback, UINT8 app_id, UINT32 local_features) {
  tBTA_PBC_API_ENABLE *p =
      (tBTA_PBC_API_ENABLE *)bta_pbc_msg(BTA_PBC_API_ENABLE_EVT, sizeof(*p), 0);
  if (p != NULL) {
    p->p_cback = p_cback;
    p->app_id = app_id;
    p->local_features = local_features;
  }
  return bta_sys_post_enable(BTA_ID_PBC, &bta_pbc_reg, p);
}

/* A disable that could not be posted leaves the client enabled and registered. */
tBTA_STATUS BTA_PbcDisable(void) {
  return bta_sys_post_disable(BTA_ID_PBC, BTA_PBC_API_DISABLE_EVT);
}

tBTA_STATUS BTA_PbcOpen(BD_ADDR bd_addr, tBTA_SEC sec_mask) {
  tBTA_PBC_API_OPEN *p = (tBTA_PBC_API_OPEN *)bta_pbc_msg(BTA_PBC_API_OPEN_EVT, sizeof(*p), 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  p->sec_mask = (UINT8)(sec_mask | BTA_PBC_SEC_WIDEN);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

static tBTA_STATUS bta_pbc_post_addr(UINT16 event, BD_ADDR bd_addr) {
  tBTA_PBC_API_ADDR *p = (tBTA_PBC_API_ADDR *)bta_pbc_msg(event, sizeof(*p), 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_PbcClose(BD_ADDR bd_addr) {
  return bta_pbc_post_addr(BTA_PBC_API_CLOSE_EVT, bd_addr);
}

tBTA_STATUS BTA_PbcAbort(BD_ADDR bd_addr) {
  return bta_pbc_post_addr(BTA_PBC_API_ABORT_EVT, bd_addr);
}

static tBTA_STATUS bta_pbc_get(BD_ADDR bd_addr, const char *p_local_name, const char *p_remote_name,
                               const tBTA_PBC_GET_PARAM *p_param, UINT8 obj_type) {
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  UINT16 max_file = p_bta_fs_cfg->max_file_len;
  tBTA_PBC_API_GET *p = (tBTA_PBC_API_GET *)bta_pbc_msg(BTA_PBC_API_GETFILE_EVT, sizeof(*p),
                                                        (UINT16)(max_path + max_file + 2));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  p->p_name = (char *)(p + 1);
  p->p_rem_name = bta_pbc_put_str(p->p_name, p_local_name, max_path);
  bta_pbc_put_str(p->p_rem_name, p_remote_name, max_file);
  p->param = *p_param;
  p->obj_type = obj_type;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_PbcGetPhoneBook(BD_ADDR bd_addr, const char *p_local_name,
                                const char *p_remote_name, UINT64 filter, UINT8 format,
                                UINT16 max_list_count, UINT16 list_start_offset,
                                BOOLEAN is_reset_miss_calls, UINT64 selector, UINT8 selector_op) {
  tBTA_PBC_GET_PARAM param = {filter,     max_list_count,      list_start_offset,
                              format,     is_reset_miss_calls, selector,
                              selector_op};
  return bta_pbc_get(bd_addr, p_local_name, p_remote_name, &param, BTA_PBC_GET_PB);
}

tBTA_STATUS BTA_PbcGetCard(BD_ADDR bd_addr, const char *p_local_name, const char *p_remote_name,
                           UINT64 filter, UINT8 format) {
  tBTA_PBC_GET_PARAM param = {filter, 0, 0, format, FALSE, 0, 0};
  return bta_pbc_get(bd_addr, p_local_name, p_remote_name, &param, BTA_PBC_GET_CARD);
}

tBTA_STATUS BTA_PbcListCards(BD_ADDR bd_addr, const char *p_dir, UINT8 order, const char *p_value,
                             UINT8 attribute, UINT16 max_list_count, UINT16 list_start_offset,
                             BOOLEAN is_reset_miss_calls, UINT64 selector, UINT8 selector_op) {
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  /* One more than a value can be: a longer one is refused, not cut. */
  UINT16 max_value = 256;
  tBTA_PBC_API_LIST *p = (tBTA_PBC_API_LIST *)bta_pbc_msg(BTA_PBC_API_LISTDIR_EVT, sizeof(*p),
                                                          (UINT16)(max_path + max_value + 2));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  p->p_dir = (char *)(p + 1);
  char *p_val = bta_pbc_put_str(p->p_dir, p_dir, max_path);
  p->param.p_value = NULL;
  if (p_value != NULL && p_value[0] != 0) {
    p->param.p_value = p_val;
    bta_pbc_put_str(p_val, p_value, max_value);
  }
  p->param.order = order;
  p->param.attribute = attribute;
  p->param.max_list_count = max_list_count;
  p->param.list_start_offset = list_start_offset;
  p->param.is_reset_miss_calls = is_reset_miss_calls;
  p->param.selector = selector;
  p->param.selector_op = selector_op;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_PbcChDir(BD_ADDR bd_addr, const char *p_dir, UINT8 flag) {
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  tBTA_PBC_API_CHDIR *p =
      (tBTA_PBC_API_CHDIR *)bta_pbc_msg(BTA_PBC_API_CHDIR_EVT, sizeof(*p), (UINT16)(max_path + 1));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  p->p_dir = (char *)(p + 1);
  bta_pbc_put_str(p->p_dir, p_dir, max_path);
  p->flag = flag;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_PbcAuthRsp(BD_ADDR bd_addr, const char *p_password, const char *p_userid) {
  tBTA_PBC_API_AUTHRSP *p =
      (tBTA_PBC_API_AUTHRSP *)bta_pbc_msg(BTA_PBC_API_AUTHRSP_EVT, sizeof(*p), 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  if (p_password != NULL) {
    p->key_len = (UINT8)strnlen(p_password, BTA_PBC_MAX_AUTH_KEY_SIZE);
    memcpy(p->key, p_password, p->key_len);
  }
  if (p_userid != NULL) {
    p->userid_len = (UINT8)strnlen(p_userid, BTA_PBC_MAX_USERID_LEN);
    memcpy(p->userid, p_userid, p->userid_len);
  }
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

/* The answers of the call-outs: the block of the peer waits for them, so one that finds no
 * buffer is kept (bta_sys_ci.h) for that block, and forgotten when the block is released. An
 * answer for a peer that has no block waits for nobody: it is dropped, never kept where no
 * block's release would forget it and the peer's next block would take it for its own. */
static void *bta_pbc_ci_msg(UINT16 evt, UINT16 size, const BD_ADDR bd_addr) {
  for (int i = 0; i < BTA_PBC_NUM_CONN; i++)
    if (bta_pbc_cb.ccb[i].in_use && bdcmp(bta_pbc_cb.ccb[i].bd_addr, bd_addr) == 0)
      return bta_sys_ci_getbuf(size, evt, 0, BTA_SYS_CI_KEY(BTA_ID_PBC, i));
  APPL_TRACE_WARNING("bta_pbc_ci_msg: evt 0x%x for a peer with no block, dropped", evt);
  return NULL;
}

void bta_pbc_ci_open(int fd, UINT8 status, UINT32 file_size, UINT16 evt, BD_ADDR bd_addr) {
  tBTA_PBC_CI_OPEN_EVT *p = (tBTA_PBC_CI_OPEN_EVT *)bta_pbc_ci_msg(evt, sizeof(*p), bd_addr);
  if (p == NULL)
    return;
  p->fd = fd;
  p->status = status;
  p->file_size = file_size;
  bdcpy(p->bd_addr, bd_addr);
  bta_sys_ci_send(p);
}

void bta_pbc_ci_write(int fd, UINT8 status, UINT16 evt, BD_ADDR bd_addr) {
  tBTA_PBC_CI_WRITE_EVT *p = (tBTA_PBC_CI_WRITE_EVT *)bta_pbc_ci_msg(evt, sizeof(*p), bd_addr);
  if (p == NULL)
    return;
  p->fd = fd;
  p->status = status;
  bdcpy(p->bd_addr, bd_addr);
  bta_sys_ci_send(p);
}
