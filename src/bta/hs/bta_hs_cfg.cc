/* Build-time configuration of the hands-free unit. */
#include "bta/hs/bta_hs_int.h"

static const tBTA_HS_CFG bta_hs_cfg = {0x038F, 1, "1,2"};

const tBTA_HS_CFG *p_bta_hs_cfg = &bta_hs_cfg;

/* Controller makers for which the enhanced synchronous setup is avoided: none known. */
const UINT16 bta_hs_enh_sco_excluded_mfr[] = {0};
const UINT8 bta_hs_enh_sco_excluded_mfr_num = 0;
