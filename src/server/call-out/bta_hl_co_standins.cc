/* Stand-ins for the health module's call-outs until the server's health module lands: no
 * application is known to them, and what they would hand on is dropped. */
#include "bta/hl/bta_hl_co.h"
#include "include/bt_trace.h"

// Answers the health module's call-outs from fixed results and keeps no state between calls. The
// queries return FALSE and leave their output parameters unwritten, so a caller must test the
// result before reading them; the echo configuration alone succeeds. The data call-outs return
// without touching the buffer or using evt.
BOOLEAN bta_hl_co_get_num_of_mdep(UINT8 app_id, UINT8 *p_num_of_mdep) {
  return FALSE;
}

BOOLEAN bta_hl_co_advrtise_source_sdp(UINT8 app_id) {
  return FALSE;
}

BOOLEAN bta_hl_co_get_mdep_config(UINT8 app_id, UINT8 mdep_idx, UINT8 mdep_counter,
                                  tBTA_HL_MDEP_ID mdep_id, tBTA_HL_MDEP_CFG *p_mdep_cfg) {
  return FALSE;
}

BOOLEAN bta_hl_co_get_echo_config(UINT8 app_id, tBTA_HL_ECHO_CFG *p_echo_cfg) {
  // Written without a null test, so the caller must supply the structure; both directions get the
  // same limit.
  p_echo_cfg->max_rx_apdu_size = 100;
  p_echo_cfg->max_tx_apdu_size = 100;
  return TRUE;
}

void bta_hl_co_save_mdl(UINT8 app_id, UINT8 item_idx, tBTA_HL_MDL_CFG *p_mdl_cfg) {
  APPL_TRACE_DEBUG("bta_hl_co_save_mdl app_id=%d, item_idx=%d", app_id, item_idx);
}

void bta_hl_co_delete_mdl(UINT8 app_id, UINT8 item_idx) {
  APPL_TRACE_DEBUG("bta_hl_co_delete_mdl app_id=%d, item_idx=%d", app_id, item_idx);
}

BOOLEAN bta_hl_co_load_mdl_config(UINT8 app_id, UINT8 buffer_size, tBTA_HL_MDL_CFG *p_mdl_buf) {
  // Agrees with bta_hl_co_save_mdl, which only traces: a configuration saved earlier is never
  // found again here.
  return FALSE;
}

void bta_hl_co_get_tx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 buf_size,
                           UINT8 *p_buf, UINT16 evt) {}

void bta_hl_co_put_rx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 data_size,
                           UINT8 *p_data, UINT16 evt) {}

void bta_hl_co_get_echo_data(UINT8 app_id, tBTA_HL_MCL_HANDLE mcl_handle, UINT16 buf_size,
                             UINT8 *p_buf, UINT16 evt) {}

void bta_hl_co_put_echo_data(UINT8 app_id, tBTA_HL_MCL_HANDLE mcl_handle, UINT16 data_size,
                             UINT8 *p_data, UINT16 evt) {}
