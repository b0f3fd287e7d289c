/* Stand-ins for the parts of the audio source module not built yet: the client leaving, the
 * busy level and the dual-stack mode. */
#include "include/bt_trace.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_sv_modules.h"

void zivo_sv_av_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_av_client_disconnected: c=%d", client_num);
}

void zivo_sv_av_busy_level(UINT8 level) {
  APPL_TRACE_DEBUG("zivo_sv_av_busy_level: %d", level);
}

/* The audio source module keeps nothing of the dual-stack mode yet. */
void zivo_sv_av_dual_stack_changed_ind(tZIVO_DM_DUAL_STACK_MODE) {}
