/* The health module's platform call-outs: the application's endpoints and echo configuration,
 * the stored data-link configurations, and where received data goes and data to send comes
 * from. Called in the stack task; answers that come later return through the call-ins. */
#ifndef BTA_HL_CO_H
#define BTA_HL_CO_H

#include "bta/hl/bta_hl_api.h"

BOOLEAN bta_hl_co_get_num_of_mdep(UINT8 app_id, UINT8 *p_num_of_mdep);
BOOLEAN bta_hl_co_advrtise_source_sdp(UINT8 app_id);
BOOLEAN bta_hl_co_get_mdep_config(UINT8 app_id, UINT8 mdep_idx, UINT8 mdep_counter,
                                  tBTA_HL_MDEP_ID mdep_id, tBTA_HL_MDEP_CFG *p_mdep_cfg);
BOOLEAN bta_hl_co_get_echo_config(UINT8 app_id, tBTA_HL_ECHO_CFG *p_echo_cfg);
void bta_hl_co_save_mdl(UINT8 app_id, UINT8 item_idx, tBTA_HL_MDL_CFG *p_mdl_cfg);
void bta_hl_co_delete_mdl(UINT8 app_id, UINT8 item_idx);
BOOLEAN bta_hl_co_load_mdl_config(UINT8 app_id, UINT8 buffer_size, tBTA_HL_MDL_CFG *p_mdl_buf);
void bta_hl_co_get_tx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 buf_size,
                           UINT8 *p_buf, UINT16 evt);
void bta_hl_co_put_rx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 data_size,
                           UINT8 *p_data, UINT16 evt);
void bta_hl_co_get_echo_data(UINT8 app_id, tBTA_HL_MCL_HANDLE mcl_handle, UINT16 buf_size,
                             UINT8 *p_buf, UINT16 evt);
void bta_hl_co_put_echo_data(UINT8 app_id, tBTA_HL_MCL_HANDLE mcl_handle, UINT16 data_size,
                             UINT8 *p_data, UINT16 evt);

#endif /* BTA_HL_CO_H */
