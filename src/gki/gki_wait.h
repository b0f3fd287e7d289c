/* Waiting on a task's events and on descriptors at once, for a task that serves sockets
 * itself. */
#ifndef GKI_WAIT_H
#define GKI_WAIT_H

#include "gki/gki.h"

#include <poll.h>

/* The same wait as GKI_wait that also ends when one of the descriptors is ready: each entry's
 * revents is filled (all 0 when none was ready), and the result is the events in `flag` that
 * are set (0 when only a descriptor ended the wait). A client's bytes then wake the task with
 * no other thread in between. Mailbox events say which mailboxes hold buffers at the time of
 * the wait. At most GKI_WAIT_FDS_MAX entries. */
#define GKI_WAIT_FDS_MAX 16
UINT16 GKI_wait_fds(UINT16 flag, UINT32 timeout, struct pollfd *p_fds, int nfds);

#endif /* GKI_WAIT_H */
