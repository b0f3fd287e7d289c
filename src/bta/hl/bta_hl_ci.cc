/* The health module's call-ins: each answer becomes a message to the module. An answer never
 * needs a buffer: while the pools are dry it is kept (bta/sys/bta_sys_ci.h) and handed to the
 * module by the settle run, so the operation waiting for it (a received frame lent to the
 * platform, a frame to send, an echo test) always hears it. */
#include "bta/hl/bta_hl_ci.h"

#include "bta/hl/bta_hl_int.h"
#include "bta/sys/bta_sys_ci.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

/* Sends the answer: a message of type T whose handle field `field` names the link, kept for the
 * record `key` when no buffer carries it. */
template <typename T, typename H>
static void bta_hl_ci_post(H T::*field, H handle, tBTA_HL_STATUS status, UINT16 evt,
                           tBTA_SYS_CI_KEY key) {
  T *p_evt = (T *)bta_sys_ci_getbuf(sizeof(T), evt, 0, key);
  if (p_evt == NULL)
    return;
  p_evt->*field = handle;
  p_evt->status = status;
  bta_sys_ci_send(p_evt);
}

static void bta_hl_ci_data(tBTA_HL_MDL_HANDLE mdl_handle, tBTA_HL_STATUS status, UINT16 evt) {
  bta_hl_ci_post(&tBTA_HL_CI_GET_PUT_DATA::mdl_handle, mdl_handle, status, evt,
                 BTA_HL_CI_KEY_DATA(mdl_handle, evt == BTA_HL_CI_PUT_RX_DATA_EVT));
}

static void bta_hl_ci_echo(tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status, UINT16 evt) {
  bta_hl_ci_post(&tBTA_HL_CI_ECHO_DATA::mcl_handle, mcl_handle, status, evt,
                 BTA_HL_CI_KEY_ECHO(mcl_handle, evt == BTA_HL_CI_PUT_ECHO_DATA_EVT));
}

void bta_hl_ci_get_tx_data(tBTA_HL_MDL_HANDLE mdl_handle, tBTA_HL_STATUS status, UINT16 evt) {
  /* The channel's handle as the client knows it; its serial after. */
  APPL_TRACE_DEBUG("bta_hl_ci_get_tx_data mdl_handle=%d status=%d evt=%d link=0x%08x\n",
                   bta_sys_link_lower(mdl_handle), status, evt, mdl_handle);
  bta_hl_ci_data(mdl_handle, status, evt);
}

void bta_hl_ci_put_rx_data(tBTA_HL_MDL_HANDLE mdl_handle, tBTA_HL_STATUS status, UINT16 evt) {
  /* The channel's handle as the client knows it; its serial after. */
  APPL_TRACE_DEBUG("bta_hl_ci_put_rx_data mdl_handle=%d status=%d evt=%d link=0x%08x\n",
                   bta_sys_link_lower(mdl_handle), status, evt, mdl_handle);
  bta_hl_ci_data(mdl_handle, status, evt);
}

void bta_hl_ci_get_echo_data(tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status, UINT16 evt) {
  APPL_TRACE_DEBUG("bta_hl_ci_get_echo_data mcl_handle=%d status=%d evt=%d\n", mcl_handle, status,
                   evt);
  bta_hl_ci_echo(mcl_handle, status, evt);
}

void bta_hl_ci_put_echo_data(tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status, UINT16 evt) {
  APPL_TRACE_DEBUG("bta_hl_ci_put_echo_data mcl_handle=%d status=%d evt=%d\n", mcl_handle, status,
                   evt);
  bta_hl_ci_echo(mcl_handle, status, evt);
}
