/* Build-time configuration of the audio gateway. */
#include "bta/ag/bta_ag_int.h"

static const tBTA_AG_CFG bta_ag_cfg = {
    "(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-3)),(\"signal\",(0-6)),"
    "(\"roam\",(0,1)),(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))",
    "(1,2)",
    2,
    5000,
    0x038F,
    "(0,1,1x,2,2x,3,4)",
    "(0,1,2,3,4)"};

const tBTA_AG_CFG *p_bta_ag_cfg = &bta_ag_cfg;

/* The local hands-free indicators: enhanced safety (0 or 1) and battery level (0 to 100). */
const tBTA_AG_HF_IND bta_ag_local_hf_ind_cfg[] = {{1, TRUE, 1}, {2, TRUE, 100}};

/* Controller makers for which the enhanced synchronous setup is avoided: none known. */
const UINT16 bta_ag_enh_sco_excluded_mfr[] = {0};
const UINT8 bta_ag_enh_sco_excluded_mfr_num = 0;
