/* Stand-ins for the remote-control and metadata part of the audio source module until it is
 * built: its requests are answered as not supported, its events traced. */
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av_int.h"
#include "server/sys/zivo_sv_control.h"

void zivo_sv_av_rc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                        UINT16 length) {
  APPL_TRACE_ERROR("zivo_sv_av_hdlr: msg=%d unsupported", message_id);
  zivo_sv_send_control_status_to_client(client_num, zivo_sv_av_reply_id(message_id),
                                        ZIVO_MSG_ID_NOT_SUPPORTED);
}

void zivo_sv_av_rc_evt_hdlr(UINT16 event, tBTA_AV *p_data) {
  APPL_TRACE_DEBUG("zivo_sv_av_rc_evt_hdlr: e=%d", event);
}

void zivo_sv_av_meta_msg(tBTA_AV_META_MSG *p_meta) {
  APPL_TRACE_DEBUG("zivo_sv_av_meta_msg: rc_handle:%d", p_meta->rc_handle);
}
