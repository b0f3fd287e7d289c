/* Stands in for audio routing until the audio modules land. */
#include "bta/ar/bta_ar_api.h"

void bta_rt_init(void) {}
