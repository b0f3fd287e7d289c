/* The health module's call-ins: the platform's late answers to the data and echo call-outs.
 * Callable from any task; each posts a message to the module with the event the call-out was
 * given. */
#ifndef BTA_HL_CI_H
#define BTA_HL_CI_H

#include "bta/hl/bta_hl_api.h"

void bta_hl_ci_get_tx_data(tBTA_HL_MDL_HANDLE mdl_handle, tBTA_HL_STATUS status, UINT16 evt);
void bta_hl_ci_put_rx_data(tBTA_HL_MDL_HANDLE mdl_handle, tBTA_HL_STATUS status, UINT16 evt);
void bta_hl_ci_get_echo_data(tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status, UINT16 evt);
void bta_hl_ci_put_echo_data(tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status, UINT16 evt);

#endif /* BTA_HL_CI_H */
