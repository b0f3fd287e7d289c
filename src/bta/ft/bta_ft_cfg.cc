/* Build-time configuration of file transfer, and what else the server and the client share. */
#include <string.h>

#include "bta/ft/bta_ft_api.h"
#include "bta/ft/bta_ft_int.h"
#include "bta/ft/bta_ftc_int.h"

const tBTA_FT_CFG bta_ft_cfg = {
    &bta_ftc_bi_action, /* p_bi_action: the client's imaging hooks */
    0,          /* realm_charset */
    FALSE,      /* userid_req */
    FALSE,      /* auto_file_list */
    1,          /* pce_features */
    "PBAP PCE", /* pce_name */
    7000,       /* abort_tout */
    2000,       /* stop_tout */
    10000,      /* suspend_tout */
    0,          /* nonce: reliable sessions off */
    0,          /* max_suspend */
    TRUE,       /* over_l2cap */
    TRUE,       /* srm */
};

const tBTA_FT_CFG *p_bta_ft_cfg = &bta_ft_cfg;
