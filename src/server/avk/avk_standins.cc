/* Stand-ins for the server module(s) of this folder until the real modules land. */
#include "server/sys/zivo_sv_modules.h"

#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"

void zivo_sv_avk_init(void) {}

void zivo_sv_avk_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_ERROR("zivo_sv_avk_hdlr: msg=%d unsupported", message_id);
  UINT8 status[2] = {ZIVO_MSG_ID_NOT_SUPPORTED & 0xFF, ZIVO_MSG_ID_NOT_SUPPORTED >> 8};
  zivo_sv_send_control_data_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                      status, sizeof(status));
}

void zivo_sv_avk_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_avk_client_disconnected: c=%d", client_num);
}

void zivo_sv_bta_avk_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_avk_evt_hdlr: e=%d", event);
}

void zivo_sv_avk_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  APPL_TRACE_DEBUG("zivo_sv_avk_bta_co_evt_hdlr: e=%d", event);
}

#include "server/avk/zivo_sv_avk_relay.h"

/* The sink relays nothing until it is built. */
BOOLEAN bta_avk_co_should_relay_audio(void) {
  return FALSE;
}
UINT8 g_relay_codec_info[AVDT_CODEC_SIZE];
tA2D_SBC_CIE g_relay_sbc_cie;
BOOLEAN g_bRelaySBCCIESet = FALSE;

/* The sink relays nothing and knows no device until it is built. */
BOOLEAN zivo_sv_avk_is_relay_audio_enabled(void) {
  return FALSE;
}
void zivo_sv_avk_av_stop_relay_task(void) {}
BOOLEAN zivo_sv_avk_get_dev_handle(BD_ADDR bda, UINT8 *p_handle) {
  return FALSE;
}
void zivo_sv_avk_sig_close(BD_ADDR bda, UINT8 handle) {}
