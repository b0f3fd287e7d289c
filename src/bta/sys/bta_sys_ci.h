/* The answers a call-out gives to the application module that waits for them (the call-ins). A
 * module waits in its state for such an answer and nobody asks for it again: lost for want of a
 * buffer, the module's transfer, discovery or connection would wait for good. So an answer never
 * needs a buffer: bta_sys_ci_getbuf hands out a pool buffer, or, when the pools are dry (or
 * while earlier answers are kept, so that none overtakes them), a place in a fixed table; the
 * call-in fills it and sends it with bta_sys_ci_send. A kept answer is handed to its module's
 * handler, in order, by the stack task's next settle run, in place (the handler neither frees
 * nor keeps it; the place is BTA_SYS_LOCAL_MSG_MAX bytes, zeroed, so that the module's message
 * union fits, and a pointer the call-in sets into its own record stays good).
 *
 * Each answer names the module's record whose request it answers (`key`, BTA_SYS_CI_KEY): when
 * that request ends (the connection or session goes), the module forgets what is still kept for
 * it (bta_sys_ci_drop), so that a late answer reaches nobody rather than the record's next
 * request. Each record awaits one answer at a time, so the table is bounded by the records that
 * wait, not by anything a peer sends. Any task may answer; the kept answers are handed on in the
 * stack task. The check for kept answers and the take are one hold of the lock, so no answer takes
 * a pool buffer past a kept one, and none is kept twice for a record; only answers of different
 * records taken at once by different tasks may reach their modules in either order. */
#ifndef BTA_SYS_CI_H
#define BTA_SYS_CI_H

#include "bta/sys/bta_sys_port.h"
#include "include/bt_types.h"

/* A module's record: module id and what names the record in the module (its index, or the
 * connection id the answer carries). A record awaits one answer at a time: while one is kept
 * for it, another made for it is lost (nobody asked for it). BTA_SYS_CI_ANY names no record:
 * the module's answers are kept however many wait (the file system's, which only the daemon's
 * own call-outs make). A module whose records come and go under handles wider than 16 bits may
 * set the 32 bits above (BTA_SYS_CI_KEY_OF), so that the keys of a record that ended and of the
 * next one in its place differ. */
typedef UINT64 tBTA_SYS_CI_KEY;
#define BTA_SYS_CI_KEY(id, index) ((tBTA_SYS_CI_KEY)(((UINT32)(id) << 16) | ((index)&0xFFFF)))
#define BTA_SYS_CI_KEY_OF(id, index, handle) \
  (BTA_SYS_CI_KEY(id, index) | ((tBTA_SYS_CI_KEY)(UINT32)(handle) << 32))
#define BTA_SYS_CI_ANY 0xFFFF
/* Every record that may await an answer at once: the GATT client's discoveries (one per known
 * server, 4), the phone book client's blocks (2), the message access client's instances (2 x 4),
 * the modules on the file system (file transfer, object push and imaging servers and clients,
 * the phone book server and the patch download: 8), 22 in all; the audio streams, which
 * await two answers to a peer's configuration (its content protection and its accept): the
 * source's (2 x 6) and the sink's connections (2 x 3), 40 in all; and the health module's data
 * channels, each awaiting a send's and a received frame's answer (its three applications' MCAP
 * registrations hold 3 x 3 control channels of 5 data channels: 2 x 45), and one echo test per
 * control channel (9): 139 in all. */
#define BTA_SYS_CI_KEPT_MAX 139

/* A zeroed answer of `size` bytes with `event` and `layer_specific` set, for the record `key`:
 * from the pools, else from the table. NULL only when the answer cannot fit a place
 * (BTA_SYS_LOCAL_MSG_MAX), one is kept for the record already, or the table is full (more
 * waiting records than it is sized for). */
void *bta_sys_ci_getbuf(UINT16 size, UINT16 event, UINT16 layer_specific, tBTA_SYS_CI_KEY key);
/* Sends an answer of bta_sys_ci_getbuf: posts a pool buffer, or marks the place ready and wakes
 * the stack task. */
void bta_sys_ci_send(void *p_msg);
/* Stack task: the record's request ended; what is kept for it reaches nobody. */
void bta_sys_ci_drop(tBTA_SYS_CI_KEY key);
/* Stack task: some answer is kept (for tests and fuzz targets). */
BOOLEAN bta_sys_ci_kept(void);

#endif /* BTA_SYS_CI_H */
