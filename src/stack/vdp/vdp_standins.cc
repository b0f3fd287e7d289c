/* Stands in for the VDP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void VDP_Init(void) {}
