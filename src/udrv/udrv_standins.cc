/* Stands in for the IPC channel layer until the real module lands. */
#include "server/sys/zivo_boot.h"
#include "udrv/uipc_terminate.h"

void UIPC_Init(void *p_data) {}

void uipc_fifo_terminate(void) {}
void uipc_rb_terminate(void) {}
void uipc_sv_socket_terminate(void) {}
