/* Stand-ins for the server PBC module until it lands. */
#include "server/sys/zivo_sv_modules.h"

#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"

// Answers any PBC request with a not-supported status and ignores start-up, client departures and
// events, so it keeps no state between calls.
void zivo_sv_pbc_init(void) {}

void zivo_sv_pbc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_ERROR("zivo_sv_pbc_hdlr: msg=%d unsupported", message_id);
  // Low byte first whatever the host's byte order: 0x1234 would go out as 34 12.
  UINT8 status[2] = {ZIVO_MSG_ID_NOT_SUPPORTED & 0xFF, ZIVO_MSG_ID_NOT_SUPPORTED >> 8};
  // The reply carries the request's own id with the reply flag added; the request's payload and
  // length play no part.
  zivo_sv_send_control_data_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                      status, sizeof(status));
}

void zivo_sv_pbc_client_disconnected(tZIVO_CLIENT_NB client_num) {}

void zivo_sv_bta_pbc_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {}

void zivo_sv_pbc_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {}
