/* Clean-up of the IPC channels, run once by the fatal-signal handler before the process dies:
 * FIFO files, shared-memory ring buffers with their semaphores, and socket files. */
#ifndef UIPC_TERMINATE_H
#define UIPC_TERMINATE_H

void uipc_fifo_terminate(void);
void uipc_rb_terminate(void);
void uipc_sv_socket_terminate(void);

/* TRUE once a fatal signal is being handled: a socket bound after the clean-up ran would stay
 * on disk, so whoever creates one checks this after binding. */
bool GKI_is_terminating(void);

#endif /* UIPC_TERMINATE_H */
