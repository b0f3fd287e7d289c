/* Stands in for audio routing until the audio modules land: the requests are traced only. */
#include "bta/ar/bta_ar_api.h"
#include "bta/rt/bta_rt_api.h"
#include "include/bt_trace.h"

void bta_rt_init(void) {}

void BTA_RtRegister(tBTA_RT_CBACK *p_cback) {
  APPL_TRACE_API("BTA_RtRegister");
}
void BTA_RtDeregister(UINT16 rt_handle) {
  APPL_TRACE_API("BTA_RtDeregister handle:%d", rt_handle);
}
void BTA_RtSetAudioCodec(UINT16 rt_handle, tAUDIO_CODEC_TYPE codec_type, tCODEC_INFO *p_codec_info) {
  APPL_TRACE_API("BTA_RtSetAudioCodec handle:%d codec:0x%x", rt_handle, codec_type);
}
void BTA_RtSetAudioRoute(UINT16 rt_handle, UINT8 src, UINT8 src_sf, UINT8 out, UINT8 codec_sf,
                         UINT8 i2s_sf, UINT8 eq_mode) {
  APPL_TRACE_API("BTA_RtSetAudioRoute handle:%d src:0x%x out:0x%x", rt_handle, src, out);
}
