/* Clean-up of the IPC channels, run once by the fatal-signal handler before the process dies:
 * FIFO files, shared-memory ring buffers with their semaphores, and socket files. */
#ifndef UIPC_TERMINATE_H
#define UIPC_TERMINATE_H

void uipc_fifo_terminate(void);
void uipc_rb_terminate(void);
void uipc_sv_socket_terminate(void);

#endif /* UIPC_TERMINATE_H */
