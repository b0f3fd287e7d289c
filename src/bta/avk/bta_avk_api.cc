/* Audio sink service: the public functions, which post messages to the stack task, and the
 * call-ins of the call-outs. */
#include <string.h>

#include "bta/sys/bta_sys_msg.h"
#include "bta/avk/bta_avk_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "bta/sys/bta_sys_ci.h"

/* The system manager's disable hook. */
static void bta_avk_sys_disable(void) {
  BTA_AvkDisable();
}

static const tBTA_SYS_REG bta_avk_reg = {bta_avk_hdl_event, bta_avk_sys_disable};

/* A zeroed message of `size` bytes with its event and handle, or NULL without a buffer. */
static void *bta_avk_msg(UINT16 size, UINT16 event, UINT16 handle) {
  return bta_sys_msg_alloc(event, handle, size);
}

tBTA_STATUS BTA_AvkEnable(tBTA_SEC sec_mask, tBTA_AVK_FEAT features, tBTA_AVK_CBACK *p_cback) {
  tBTA_AVK_API_ENABLE *p =
      (tBTA_AVK_API_ENABLE *)bta_avk_msg(sizeof(*p), BTA_AVK_API_ENABLE_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->p_cback = p_cback;
  p->features = features;
  p->sec_mask = sec_mask;
  return bta_sys_post_enable(BTA_ID_AVK, &bta_avk_reg, p);
}

tBTA_STATUS BTA_AvkDisable(void) {
  return bta_sys_post_disable(BTA_ID_AVK, BTA_AVK_API_DISABLE_EVT);
}

tBTA_STATUS BTA_AvkRegister(const char *p_service_name, UINT8 app_id) {
  tBTA_AVK_API_REG *p = (tBTA_AVK_API_REG *)bta_avk_msg(sizeof(*p), BTA_AVK_API_REGISTER_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  if (p_service_name != NULL)
    strncpy(p->p_service_name, p_service_name, BTA_AVK_SERVICE_NAME_LEN);
  p->p_service_name[BTA_AVK_SERVICE_NAME_LEN] = 0;
  p->app_id = app_id;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

static void bta_avk_post(UINT16 event, tBTA_AVK_HNDL hndl) {
  BT_HDR *p = (BT_HDR *)bta_avk_msg(sizeof(BT_HDR), event, hndl);
  if (p != NULL)
    bta_sys_sendmsg(p);
}

tBTA_STATUS BTA_AvkDeregister(tBTA_AVK_HNDL hndl) {
  return bta_sys_post_hdr(BTA_AVK_API_DEREGISTER_EVT, hndl);
}

tBTA_STATUS BTA_AvkOpenSig(BD_ADDR bd_addr, tBTA_SEC sec_mask) {
  tBTA_AVK_API_OPEN_SIG *p =
      (tBTA_AVK_API_OPEN_SIG *)bta_avk_msg(sizeof(*p), BTA_AVK_API_OPEN_SIG_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p->bd_addr, bd_addr);
  p->sec_mask = sec_mask;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AvkCloseSig(tBTA_AVK_HNDL hndl) {
  return bta_sys_post_hdr(BTA_AVK_API_CLOSE_SIG_EVT, hndl);
}

void BTA_AvkCloseStr(tBTA_AVK_HNDL hndl) {
  bta_avk_post(BTA_AVK_API_CLOSE_STR_EVT, hndl);
}

tBTA_STATUS BTA_AvkStart(tBTA_AVK_HNDL hndl) {
  return bta_sys_post_hdr(BTA_AVK_API_START_EVT, hndl);
}

tBTA_STATUS BTA_AvkStop(tBTA_AVK_HNDL hndl, BOOLEAN suspend) {
  tBTA_AVK_API_STOP *p = (tBTA_AVK_API_STOP *)bta_avk_msg(sizeof(*p), BTA_AVK_API_STOP_EVT, hndl);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->suspend = suspend;
  p->flush = TRUE;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

void BTA_AvkProtectReq(tBTA_AVK_HNDL hndl, UINT8 *p_data, UINT16 len) {
  if (p_data == NULL)
    len = 0;
  tBTA_AVK_API_PROTECT_REQ *p = (tBTA_AVK_API_PROTECT_REQ *)bta_avk_msg(
      (UINT16)(sizeof(*p) + len), BTA_AVK_API_PROTECT_REQ_EVT, hndl);
  if (p == NULL)
    return;
  p->len = len;
  p->p_data = len > 0 ? (UINT8 *)(p + 1) : NULL;
  if (len > 0)
    memcpy(p->p_data, p_data, len);
  bta_sys_sendmsg(p);
}

void BTA_AvkProtectRsp(tBTA_AVK_HNDL hndl, UINT8 error_code, UINT8 *p_data, UINT16 len) {
  if (p_data == NULL)
    len = 0;
  tBTA_AVK_API_PROTECT_RSP *p = (tBTA_AVK_API_PROTECT_RSP *)bta_avk_msg(
      (UINT16)(sizeof(*p) + len), BTA_AVK_API_PROTECT_RSP_EVT, hndl);
  if (p == NULL)
    return;
  p->len = len;
  p->error_code = error_code;
  p->p_data = len > 0 ? (UINT8 *)(p + 1) : NULL;
  if (len > 0)
    memcpy(p->p_data, p_data, len);
  bta_sys_sendmsg(p);
}

void BTA_AvkUpdateStreamEndPoints(BOOLEAN available) {
  tBTA_AVK_API_UPDATE_SEPS *p =
      (tBTA_AVK_API_UPDATE_SEPS *)bta_avk_msg(sizeof(*p), BTA_AVK_API_UPDATE_SEPS_EVT, 0);
  if (p == NULL)
    return;
  p->available = available;
  bta_sys_sendmsg(p);
}

tBTA_STATUS BTA_AvkDelayReport(tBTA_AVK_HNDL hndl, UINT16 delay) {
  tBTA_AVK_API_DELAY_RPT *p =
      (tBTA_AVK_API_DELAY_RPT *)bta_avk_msg(sizeof(*p), BTA_AVK_API_DELAY_RPT_EVT, hndl);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->delay = delay;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_AvkAbortReq(tBTA_AVK_HNDL hndl) {
  return bta_sys_post_hdr(BTA_AVK_API_ABORT_REQ_EVT, hndl);
}

void BTA_AvkRelayAudio(BOOLEAN relay) {
  /* Read by the media callback in the stack task. */
  __atomic_store_n(&bta_avk_cb.relay_audio, relay, __ATOMIC_RELEASE);
}

tBTA_STATUS BTA_AvkAppTimer(UINT32 app_data, UINT32 timeout_ms) {
  tBTA_AVK_APP_TIMER *p =
      (tBTA_AVK_APP_TIMER *)bta_avk_msg(sizeof(*p), BTA_AVK_API_APP_TIMER_EVT, 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->app_data = app_data;
  p->timeout = timeout_ms;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

/* The call-ins below answer a peer's request for the call-out. The connection waits for the
 * answer and nobody asks again, so one that finds no buffer is kept (bta_sys_ci.h) for the
 * connection, in order behind those kept before it, whatever task answers; the connection
 * forgets it when it ends or the peer configures anew, so that none answers the next request. */

void bta_avk_ci_setconfig(tBTA_AVK_HNDL hndl, UINT8 err_code, UINT8 category, BD_ADDR bd_addr) {
  tBTA_AVK_CI_SETCONFIG *p = (tBTA_AVK_CI_SETCONFIG *)bta_sys_ci_getbuf(
      sizeof(*p), err_code == 0 ? BTA_AVK_CI_SETCONFIG_OK_EVT : BTA_AVK_CI_SETCONFIG_FAIL_EVT, hndl,
      BTA_AVK_CI_KEY(hndl, BTA_AVK_CI_CFG));
  if (p == NULL)
    return;
  p->hndl = hndl;
  p->err_code = err_code;
  p->category = category;
  if (bd_addr != NULL)
    bdcpy(p->bd_addr, bd_addr);
  bta_sys_ci_send(p);
}

void bta_avk_ci_cp_scms(tBTA_AVK_HNDL hndl, BOOLEAN enable, UINT8 scms_hdr) {
  tBTA_AVK_CI_CP_SCMS *p = (tBTA_AVK_CI_CP_SCMS *)bta_sys_ci_getbuf(
      sizeof(*p), BTA_AVK_CI_CP_SCMS_EVT, hndl, BTA_AVK_CI_KEY(hndl, BTA_AVK_CI_SCMS));
  if (p == NULL)
    return;
  p->enable = enable;
  p->scms_hdr = scms_hdr;
  bta_sys_ci_send(p);
}
