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

/* A timer that a record's next open restarts tells its expiries apart by the count of its starts:
 * the server task counts each start as it makes it (zivo_sv_timer_counted_start), the expiry puts
 * the count it ran for in its report (zivo_sv_timer_start_count, stack task), and the module acts
 * on a report only when it names the latest start: one still on its way when the timer was
 * restarted for the next open is the last open's. `p_starts` outlives the module's records. */
void zivo_sv_timer_counted_start(TIMER_LIST_ENT *p_tle, UINT8 *p_starts, UINT32 timeout_ms);
UINT8 zivo_sv_timer_start_count(const UINT8 *p_starts);

#endif /* ZIVO_SV_TIMER_H */
