/* Stands in for the vendor extensions until the real module lands. */
#include "server/sys/zivo_boot.h"

void ZEM_QlmrInit(void) {}
