/* Stand-ins for the device manager's security and coexistence actions until those parts land:
 * each request is accepted and dropped. */
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "gki/gki.h"

void bta_dm_add_device(tBTA_DM_MSG *) {}
void bta_dm_bond(tBTA_DM_MSG *) {}
void bta_dm_bond_cancel(tBTA_DM_MSG *) {}
void bta_dm_pin_reply(tBTA_DM_MSG *) {}
void bta_dm_auth_reply(tBTA_DM_MSG *) {}
void bta_dm_confirm(tBTA_DM_MSG *) {}
void bta_dm_set_encryption(tBTA_DM_MSG *) {}
void bta_dm_passkey_cancel(tBTA_DM_MSG *) {}
void bta_dm_add_blekey(tBTA_DM_MSG *) {}
void bta_dm_add_ble_device(tBTA_DM_MSG *) {}
void bta_dm_ble_passkey_reply(tBTA_DM_MSG *) {}
void bta_dm_ble_confirm_reply(tBTA_DM_MSG *) {}
void bta_dm_security_grant(tBTA_DM_MSG *) {}
void bta_dm_coex_op(tBTA_DM_MSG *) {}
void bta_dm_reg_coex_cback(tBTA_DM_MSG *) {}
void bta_dm_passkey_req_reply(tBTA_DM_MSG *) {}

