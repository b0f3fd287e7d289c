/* Stand-in for the application layer's vendor extensions until the real module lands. */
#include "server/sys/zivo_sv_modules.h"

void BTA_QlmrInit(void) {}
