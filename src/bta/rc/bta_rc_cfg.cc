/* The standalone remote-control service: the build-time configuration. */
#include "bta/rc/bta_rc_int.h"
#include "include/bt_target.h"

static const UINT32 bta_rc_meta_caps_co_ids[] = {AVRC_CO_METADATA, AV_VENDOR_COMPANY_ID};
static const UINT8 bta_rc_meta_caps_evt_ids[] = {AVRC_EVT_VOLUME_CHANGE};

// Positional initialisers, so their order must follow the fields of tBTA_RC_CFG; the counts 2 and
// 1 are the lengths of the two id arrays and must change with them.
const tBTA_RC_CFG bta_rc_cfg = {
    AV_VENDOR_COMPANY_ID,
    512,
    1008,
    2,
    bta_rc_meta_caps_co_ids,
    1,
    bta_rc_meta_caps_evt_ids,
    "AVRC Controller",
    "AVRC Controller",
    0x0041,
    "AVRC Target",
    "AVRC Target",
    0x0042,
};

const tBTA_RC_CFG *p_bta_rc_cfg = &bta_rc_cfg;
