/* Data gateway configuration: the RFCOMM frame size of each service. */
#include "bta/dg/bta_dg_int.h"

static const tBTA_DG_CFG bta_dg_cfg = {{330, 330, BTA_DG_MTU_FAX, 330}};
const tBTA_DG_CFG *p_bta_dg_cfg = &bta_dg_cfg;
