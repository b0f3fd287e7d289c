/* Stand-ins for the server module(s) of this folder until the real modules land. */
#include "server/sys/zivo_sv_modules.h"

#include "include/bt_trace.h"

void zivo_sv_dm_3ds_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_dm_3ds_evt_hdlr: e=%d", event);
}
