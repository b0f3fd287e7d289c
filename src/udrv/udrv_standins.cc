/* Stands in for the IPC channel layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void UIPC_Init(void *p_data) {}
