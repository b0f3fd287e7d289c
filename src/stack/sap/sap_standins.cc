/* Stands in for the SAP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void SAP_Init(void) {}
