/* Data gateway: the public requests and the platform's call-ins; each posts a message to the
 * stack task (dropped when no buffer is free: the requests say so in their return). */
#include <string.h>

#include "bta/sys/bta_sys_msg.h"
#include "bta/sys/bta_sys_link.h"
#include "bta/dg/bta_dg_int.h"
#include "gki/gki.h"

/* The system manager's disable hook. */
static void bta_dg_sys_disable(void) {
  // Posts the same request as the application's own disable, so the blocks are closed from the
  // message handler.
  BTA_DgDisable();
}

static const tBTA_SYS_REG bta_dg_reg = {bta_dg_hdl_event, bta_dg_sys_disable};

/* A message that is its header alone. */
static BOOLEAN bta_dg_post(UINT16 event, UINT32 link);

/* A block's index or a link in the header (bta_sys_link_to_msg). */
static void *bta_dg_msg(UINT16 size, UINT16 event, UINT32 link) {
  // Requests that name no block pass 0 as the link. Callers must test for NULL before filling in
  // fields.
  return bta_sys_link_msg_alloc(event, link, size);
}

static BOOLEAN bta_dg_post(UINT16 event, UINT32 link) {
  BT_HDR *p = (BT_HDR *)bta_dg_msg(sizeof(BT_HDR), event, link);
  if (p == NULL)
    return FALSE;
  bta_sys_sendmsg(p);
  return TRUE;
}

tBTA_STATUS BTA_DgEnable(tBTA_DG_CBACK *p_cback) {
  tBTA_DG_API_ENABLE *p =
      (tBTA_DG_API_ENABLE *)bta_dg_msg(sizeof(tBTA_DG_API_ENABLE), BTA_DG_API_ENABLE_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->p_cback = p_cback;
  // Passes the handler and disable hook along with the message.
  return bta_sys_post_enable(BTA_ID_DG, &bta_dg_reg, p);
}

tBTA_STATUS BTA_DgDisable(void) {
  return bta_sys_post_disable(BTA_ID_DG, BTA_DG_API_DISABLE_EVT);
}

static void bta_dg_copy_name(char *dst, const char *p_name) {
  // The target needs 36 bytes: a 40-character name is cut to its first 35 plus the terminator. A
  // null name leaves the field untouched.
  if (p_name != NULL) {
    strncpy(dst, p_name, BTA_DG_SERVICE_NAME_LEN);
    dst[BTA_DG_SERVICE_NAME_LEN] = 0;
  }
}

// Success means only that the request was posted. The outcome comes as BTA_DG_LISTEN_EVT, with
// handle 0 if no block or port could be had.
tBTA_STATUS BTA_DgListen(UINT8 service, tBTA_SEC sec_mask, const char *p_service_name, UINT8 app_id,
                         const tBT_UUID *p_uuid) {
  tBTA_DG_API_LISTEN *p =
      (tBTA_DG_API_LISTEN *)bta_dg_msg(sizeof(tBTA_DG_API_LISTEN), BTA_DG_API_LISTEN_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_dg_copy_name(p->name, p_service_name);
  p->sec_mask = sec_mask;
  p->service = service;
  p->app_id = app_id;
  if (p_uuid != NULL)
    p->uuid = *p_uuid;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// The block's handle comes with BTA_DG_OPENING_EVT. If all 20 blocks are taken, a BTA_DG_CLOSE_EVT
// with handle 0 comes instead.
tBTA_STATUS BTA_DgOpen(BD_ADDR bd_addr, UINT8 service, tBTA_SEC sec_mask,
                       const char *p_service_name, UINT8 app_id, const tBT_UUID *p_uuid) {
  tBTA_DG_API_OPEN *p =
      (tBTA_DG_API_OPEN *)bta_dg_msg(sizeof(tBTA_DG_API_OPEN), BTA_DG_API_OPEN_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bta_dg_copy_name(p->name, p_service_name);
  bdcpy(p->bd_addr, bd_addr);
  p->sec_mask = sec_mask;
  p->service = service;
  p->app_id = app_id;
  if (p_uuid != NULL)
    p->uuid = *p_uuid;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// Ends the connection only: a server sets its port up again afterwards, and an idle server ignores
// the request. BTA_DgShutdown ends the server itself.
tBTA_STATUS BTA_DgClose(UINT16 handle) {
  return bta_sys_post_hdr(BTA_DG_API_CLOSE_EVT, handle);
}

tBTA_STATUS BTA_DgShutdown(UINT16 handle) {
  return bta_sys_post_hdr(BTA_DG_API_SHUTDOWN_EVT, handle);
}

/* ---- call-ins ---- */

void bta_dg_ci_tx_ready(UINT32 link) {
  // The outcome is dropped here, whereas bta_dg_ci_rx_ready returns it so that the platform can
  // repeat the call.
  bta_dg_post(BTA_DG_CI_TX_READY_EVT, link);
}

BOOLEAN bta_dg_ci_rx_ready(UINT32 link) {
  return bta_dg_post(BTA_DG_CI_RX_READY_EVT, link);
}

void bta_dg_ci_tx_flow(UINT32 link, BOOLEAN enable) {
  tBTA_DG_CI_TX_FLOW *p =
      (tBTA_DG_CI_TX_FLOW *)bta_dg_msg(sizeof(tBTA_DG_CI_TX_FLOW), BTA_DG_CI_TX_FLOW_EVT, link);
  if (p == NULL)
    return;
  p->enable = enable;
  bta_sys_sendmsg(p);
}

void bta_dg_ci_rx_writebuf(UINT32 link, BT_HDR *p_buf) {
  /* The data starts at the header's offset: the link rides in the room in front of it. */
  if (p_buf->offset < sizeof(UINT32)) {
    // Makes at least 4 bytes of room for the link; on NULL nothing is posted.
    p_buf = GKI_set_data_offset(p_buf, sizeof(UINT32));
    if (p_buf == NULL)
      return;
  }
  // With offset 10 the link takes bytes 6 to 9 after the header. The offset stays unchanged, so
  // the link is not part of the data written to the port. Copied bytewise, as the spot need not be
  // aligned.
  memcpy((UINT8 *)(p_buf + 1) + p_buf->offset - sizeof(UINT32), &link, sizeof(UINT32));
  p_buf->event = BTA_DG_CI_RX_WRITEBUF_EVT;
  bta_sys_sendmsg(p_buf);
}

void bta_dg_ci_control(UINT32 link, UINT8 signals, UINT8 values) {
  tBTA_DG_CI_CONTROL *p =
      (tBTA_DG_CI_CONTROL *)bta_dg_msg(sizeof(tBTA_DG_CI_CONTROL), BTA_DG_CI_CONTROL_EVT, link);
  if (p == NULL)
    return;
  // Signals selects the lines to change and values gives their levels, bit for bit; bta_dg_control
  // ignores value bits whose signal bit is clear.
  p->signals = signals;
  p->values = values;
  bta_sys_sendmsg(p);
}

void bta_dg_ci_rx_write(UINT32, UINT8 *, UINT16) {}
