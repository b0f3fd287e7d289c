/* Audio sink service: the build-time configuration. */
#include "bta/avk/bta_avk_int.h"

const tBTA_AVK_CFG bta_avk_cfg = {
    672,                 /* signalling MTU */
    1008,                /* media channel MTU */
    200,                 /* media channel flush time-out, ms */
    6,                   /* media queue size (the sink does not consult it) */
    bta_avk_a2dp_action, /* connection state machine actions */
    bta_avk_reg_a2dp,    /* end points and SDP record */
};

const tBTA_AVK_CFG *p_bta_avk_cfg = &bta_avk_cfg;
