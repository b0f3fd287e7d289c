/* Stands in for the FM receiver module until it lands. */
#include "bta/fm/bta_fm_api.h"

void BTA_FmEnable(UINT16, tBTA_FM_CBACK *, UINT8) {}
void BTA_FmDisable(void) {}
