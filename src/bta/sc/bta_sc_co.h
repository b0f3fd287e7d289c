/* The SIM card behind the SIM access server: call-outs the module makes in the stack task, and
 * the call-ins through which the card answers (any task; each posts one message). */
#ifndef BTA_SC_CO_H
#define BTA_SC_CO_H

#include "include/bt_types.h"

/* Result of an APDU that the card wants sent on to the client as a command of its own. */
#define BTA_SC_CO_APDU_TO_CLIENT 10

void bta_sc_co_apdu(UINT8 *p_apdu, UINT16 len, UINT16 max_rsp_len, BOOLEAN is_apdu_7816);
void bta_sc_co_atr(void);
void bta_sc_co_sim_open(void);
void bta_sc_co_sim_close(void);
void bta_sc_co_sim_on(void);
void bta_sc_co_sim_off(void);
void bta_sc_co_sim_reset(void);

/* Each returns TRUE once posted, FALSE when no buffer carried the answer. */
BOOLEAN bta_sc_ci_apdu(UINT8 result, const UINT8 *p_apdu, UINT16 len, BOOLEAN is_apdu_7816);
BOOLEAN bta_sc_ci_atr(UINT8 result, const UINT8 *p_atr, UINT16 len);
BOOLEAN bta_sc_ci_sim_on(UINT8 result);
BOOLEAN bta_sc_ci_sim_off(UINT8 result);
BOOLEAN bta_sc_ci_sim_reset(UINT8 result);

#endif /* BTA_SC_CO_H */
