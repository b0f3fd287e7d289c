/* The expiry of a stack-task timer a server module runs reaches the server task as a forwarded
 * event. A report that finds no buffer is not lost: the timer runs again a little later and
 * reports then, so that what the module does at the expiry (the close of a cancelled open, the
 * answer to a request that waits for the timer) still happens. Stack task only. */
#ifndef ZIVO_SV_TIMER_H
#define ZIVO_SV_TIMER_H

#include "gki/gki.h"
#include "server/sys/zivo_task.h"

/* How long after a report that found no buffer the timer tries again. */
#define ZIVO_SV_TIMER_RETRY_MS 100

/* Reports the expiry of `p_tle` (a quick timer of type BTU_TTYPE_USER_FUNC) to the module's
 * event handler as `event` with the bytes given, or runs the timer again. */
void zivo_sv_timer_report(TIMER_LIST_ENT *p_tle, tZIVO_MODULE_ID module, UINT16 event, void *p_data,
                          UINT16 length);

#endif /* ZIVO_SV_TIMER_H */
