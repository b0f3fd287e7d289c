/* Stand-ins for the server FTC module until it lands. */
#include "server/sys/zivo_sv_modules.h"

#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"

void zivo_sv_ftc_init(void) {}

// Refuses each request the same way, whatever its id or length: p_buffer is never read, so a short
// request needs no length check.
void zivo_sv_ftc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_ERROR("zivo_sv_ftc_hdlr: msg=%d unsupported", message_id);
  // Low byte first, so the record does not depend on the host's byte order.
  UINT8 status[2] = {ZIVO_MSG_ID_NOT_SUPPORTED & 0xFF, ZIVO_MSG_ID_NOT_SUPPORTED >> 8};
  zivo_sv_send_control_data_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                      status, sizeof(status));
}

void zivo_sv_ftc_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_ftc_client_disconnected: c=%d", client_num);
}

// Only traces the event; p_data is neither read, kept nor freed here.
void zivo_sv_bta_ftc_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_ftc_evt_hdlr: e=%d", event);
}
