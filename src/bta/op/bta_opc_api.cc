/* The object push client's API: each function posts a message to the stack task. */
#include <string.h>

#include "bta/op/bta_opc_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

/* The system manager's disable hook. */
static void bta_opc_sys_disable(void) {
  // Going through the public call makes a disable by the system manager take the same message path
  // as one by the application.
  BTA_OpcDisable();
}

static const tBTA_SYS_REG bta_opc_reg = {bta_opc_hdl_event, bta_opc_sys_disable};

/* An enable no buffer carried leaves the client unregistered: nothing to disable. */
tBTA_STATUS BTA_OpcEnable(tBTA_SEC sec_mask, tBTA_OPC_CBACK *p_cback, BOOLEAN single_op,
                          BOOLEAN srm, UINT8 app_id) {
  tBTA_OPC_API_ENABLE *p_buf = (tBTA_OPC_API_ENABLE *)bta_sys_msg_alloc(
      BTA_OPC_API_ENABLE_EVT, 0, sizeof(tBTA_OPC_API_ENABLE));
  // The fields are filled in only when there is a buffer, but the post below is made either way
  // and gets NULL when there is none.
  if (p_buf != NULL) {
    p_buf->p_cback = p_cback;
    p_buf->sec_mask = sec_mask;
    p_buf->single_op = single_op;
    p_buf->srm = srm;
    p_buf->app_id = app_id;
  }
  return bta_sys_post_enable(BTA_ID_OPC, &bta_opc_reg, p_buf);
}

tBTA_STATUS BTA_OpcDisable(void) {
  return bta_sys_post_disable(BTA_ID_OPC, BTA_OPC_API_DISABLE_EVT);
}

tBTA_STATUS BTA_OpcClose(void) {
  return bta_obx_post_hdr(BTA_OPC_API_CLOSE_EVT);
}

/* One operation's message: the paths given are copied behind the record, cut to a path. */
static tBTA_STATUS bta_opc_send_op(UINT16 event, BD_ADDR bd_addr, tBTA_OP_FMT format,
                                   const char *p_send, const char *p_rcv) {
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  // Room for both paths is taken whether or not both are given. With a max_path of 255, 2 * 256 =
  // 512 bytes follow the record.
  tBTA_OPC_API_OP *p_buf =
      (tBTA_OPC_API_OP *)GKI_getbuf((UINT16)(sizeof(tBTA_OPC_API_OP) + 2 * (max_path + 1)));
  if (p_buf == NULL)
    return BTA_NO_RESOURCES;
  // Only the record is cleared, which leaves p_send and p_rcv NULL for a path that is not given.
  memset(p_buf, 0, sizeof(tBTA_OPC_API_OP));
  p_buf->hdr.event = event;
  bdcpy(p_buf->bd_addr, bd_addr);
  p_buf->format = format;
  char *p = (char *)(p_buf + 1);
  if (p_send != NULL) {
    p_buf->p_send = p;
    strncpy(p, p_send, max_path);
    // strncpy writes no terminator when the source has max_path characters or more.
    p[max_path] = 0;
    p += max_path + 1;
  }
  if (p_rcv != NULL) {
    // This points into the message's own buffer, as p_send does, so both paths are good only while
    // that buffer lives.
    p_buf->p_rcv = p;
    strncpy(p, p_rcv, max_path);
    p[max_path] = 0;
  }
  bta_sys_sendmsg(p_buf);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_OpcPush(BD_ADDR bd_addr, tBTA_OP_FMT format, const char *p_name) {
  // A missing name is refused here, before a buffer is taken, because bta_opc_send_op reads NULL
  // as "no such path".
  if (p_name == NULL)
    return BTA_FAILURE;
  return bta_opc_send_op(BTA_OPC_API_PUSH_EVT, bd_addr, format, p_name, NULL);
}

tBTA_STATUS BTA_OpcPullCard(BD_ADDR bd_addr, const char *p_path) {
  if (p_path == NULL)
    return BTA_FAILURE;
  return bta_opc_send_op(BTA_OPC_API_PULL_EVT, bd_addr, 0, NULL, p_path);
}

tBTA_STATUS BTA_OpcExchCard(BD_ADDR bd_addr, const char *p_send, const char *p_recv_path) {
  if (p_send == NULL || p_recv_path == NULL)
    return BTA_FAILURE;
  return bta_opc_send_op(BTA_OPC_API_EXCH_EVT, bd_addr, 0, p_send, p_recv_path);
}
