/* Stands in for audio registration until the audio modules land. */
#include "bta/ar/bta_ar_api.h"

void bta_ar_init(void) {}
