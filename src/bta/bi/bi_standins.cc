/* Stands in for the imaging client of the application layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void BTA_BicInit(void) {}
