/* Audio routing's API: each function fills one message and posts it to the stack task. */
#include <string.h>

#include "bta/sys/bta_sys_msg.h"
#include "bta/rt/bta_rt_int.h"
#include "include/bt_trace.h"

// Every message that this file allocates itself comes through here. The third argument lands in
// the header's layer_specific field, which the stack task reads back as a handle or, for burst
// data, as a length.
static void *bta_rt_msg(UINT16 event, UINT16 size, UINT16 handle) {
  return bta_sys_msg_alloc(event, handle, size);
}

// BTA_SUCCESS means that the request was posted. The handle, or the refusal, arrives later in
// BTA_RT_REGISTER_EVT, so the caller must keep the callback valid beyond this return. No handle
// exists yet, hence the 0.
tBTA_STATUS BTA_RtRegister(tBTA_RT_CBACK *p_cback) {
  APPL_TRACE_API("BTA_RtRegister");
  tBTA_RT_API_REG *p = (tBTA_RT_API_REG *)bta_rt_msg(BTA_RT_API_REGISTER_EVT, sizeof(*p), 0);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->p_cback = p_cback;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// For requests whose one parameter fits in the header. Without a buffer the request is dropped and
// the caller is not told.
static void bta_rt_post_bare(UINT16 event, UINT16 param) {
  BT_HDR *p = (BT_HDR *)bta_rt_msg(event, sizeof(BT_HDR), param);
  if (p != NULL)
    bta_sys_sendmsg(p);
}

tBTA_STATUS BTA_RtDeregister(UINT16 rt_handle) {
  APPL_TRACE_API("BTA_RtDeregister handle:%d", rt_handle);
  return bta_sys_post_hdr(BTA_RT_API_DEREGISTER_EVT, rt_handle);
}

// The length travels where other requests carry a handle. The stack task handles this event before
// it looks up a handle, so 512 is not taken for slot 512.
void BTA_RtSendBurstData(UINT16 length) {
  bta_rt_post_bare(BTA_RT_API_SEND_BURST_EVT, length);
}

void BTA_RtFlushBurstBuffer(void) {
  bta_rt_post_bare(BTA_RT_API_FLUSH_BURST_EVT, 0);
}

// Serves both codec requests: setting a codec fills codec_info and leaves param 0, while a
// bit-rate change passes NULL and uses param. The codec settings are copied into the message, so
// the caller's structure may go out of scope after the call.
static tBTA_STATUS bta_rt_post_codec(UINT16 event, UINT16 rt_handle, tAUDIO_CODEC_TYPE codec_type,
                                     const tCODEC_INFO *p_info, UINT32 param) {
  tBTA_RT_API_CODEC *p = (tBTA_RT_API_CODEC *)bta_rt_msg(event, sizeof(*p), rt_handle);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->codec_type = codec_type;
  if (p_info != NULL)
    p->codec_info = *p_info;
  p->param = param;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_RtSetAudioCodec(UINT16 rt_handle, tAUDIO_CODEC_TYPE codec_type,
                                tCODEC_INFO *p_codec_info) {
  APPL_TRACE_API("BTA_RtSetAudioCodec handle:%d codec:0x%x", rt_handle, codec_type);
  return bta_rt_post_codec(BTA_RT_API_SET_CODEC_EVT, rt_handle, codec_type, p_codec_info, 0);
}

void BTA_RtSetCodecBitRate(UINT16 rt_handle, tAUDIO_CODEC_TYPE codec_type, UINT32 param) {
  bta_rt_post_codec(BTA_RT_API_SET_BITRATE_EVT, rt_handle, codec_type, NULL, param);
}

static tBTA_STATUS bta_rt_post_route(UINT16 event, UINT16 rt_handle, UINT8 src, UINT8 src_sf,
                                     UINT8 out, UINT8 codec_sf, UINT8 i2s_sf, UINT8 eq_mode) {
  tBTA_RT_API_ROUTE *p = (tBTA_RT_API_ROUTE *)bta_rt_msg(event, sizeof(*p), rt_handle);
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->src = src;
  p->src_sf = src_sf;
  p->out = out;
  p->codec_sf = codec_sf;
  p->i2s_sf = i2s_sf;
  p->eq_mode = eq_mode;
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// The status covers the post alone. Whether the path was accepted arrives in BTA_RT_SET_ROUTE_EVT.
tBTA_STATUS BTA_RtSetAudioRoute(UINT16 rt_handle, UINT8 src, UINT8 src_sf, UINT8 out,
                                UINT8 codec_sf, UINT8 i2s_sf, UINT8 eq_mode) {
  APPL_TRACE_API("BTA_RtSetAudioRoute handle:%d src:0x%x out:0x%x", rt_handle, src, out);
  return bta_rt_post_route(BTA_RT_API_SET_ROUTE_EVT, rt_handle, src, src_sf, out, codec_sf, i2s_sf,
                           eq_mode);
}

void BTA_RtSetSubRoute(UINT16 rt_handle, UINT8 src, UINT8 src_sf, UINT8 out, UINT8 codec_sf,
                       UINT8 i2s_sf, UINT8 eq_mode) {
  bta_rt_post_route(BTA_RT_API_SET_SUB_ROUTE_EVT, rt_handle, src, src_sf, out, codec_sf, i2s_sf,
                    eq_mode);
}

void BTA_RtSetAudioMixing(UINT16 rt_handle, UINT8 mix_src, UINT8 mix_src_sf,
                          tMIX_SCALE_CONFIG *p_scale, tCHIRP_CONFIG *p_chirp) {
  tBTA_RT_API_MIX *p =
      (tBTA_RT_API_MIX *)bta_rt_msg(BTA_RT_API_SET_MIXING_EVT, sizeof(*p), rt_handle);
  if (p == NULL)
    return;
  p->mix_src = mix_src;
  p->mix_src_sf = mix_src_sf;
  if (p_scale != NULL)
    p->scale = *p_scale;
  if (p_chirp != NULL)
    p->chirp = *p_chirp;
  bta_sys_sendmsg(p);
}

// Three API calls share this event, and eq_mode tells the stack task which field to read: volume
// for BTA_RT_EQ_MODE_VOLUME, gain for BTA_RT_EQ_MODE_GAINS, neither for other modes.
static void bta_rt_post_eq(UINT16 rt_handle, UINT8 eq_mode, UINT32 volume,
                           const tEQ_GAIN_CONFIG *p_gain) {
  tBTA_RT_API_EQ *p = (tBTA_RT_API_EQ *)bta_rt_msg(BTA_RT_API_SET_EQ_EVT, sizeof(*p), rt_handle);
  if (p == NULL)
    return;
  p->eq_mode = eq_mode;
  p->volume = volume;
  if (p_gain != NULL)
    p->gain = *p_gain;
  bta_sys_sendmsg(p);
}

void BTA_RtSetEQMode(UINT16 rt_handle, UINT8 eq_mode) {
  bta_rt_post_eq(rt_handle, eq_mode, 0, NULL);
}

void BTA_RtSetEQGainConfig(UINT16 rt_handle, tEQ_GAIN_CONFIG *p_gain) {
  if (p_gain == NULL) {
    APPL_TRACE_ERROR("BTA_RtSetEQGainConfig, null input");
    return;
  }
  bta_rt_post_eq(rt_handle, BTA_RT_EQ_MODE_GAINS, 0, p_gain);
}

void BTA_RtSetDigitalVolume(UINT16 rt_handle, UINT8 volume) {
  // The limit itself is accepted: 15 is posted, 16 is logged and dropped.
  if (volume > BTA_RT_MAX_VOLUME) {
    APPL_TRACE_ERROR("BTA_RtSetDigitalVolume, out of range(%d)", volume);
    return;
  }
  bta_rt_post_eq(rt_handle, BTA_RT_EQ_MODE_VOLUME, volume, NULL);
}

// Borrows the mixing message but fills just its scale, the one part that bta_rt_set_scale reads.
void BTA_RtSetAudioScale(UINT16 rt_handle, tMIX_SCALE_CONFIG *p_scale) {
  tBTA_RT_API_MIX *p =
      (tBTA_RT_API_MIX *)bta_rt_msg(BTA_RT_API_SET_SCALE_EVT, sizeof(*p), rt_handle);
  if (p == NULL)
    return;
  if (p_scale != NULL)
    p->scale = *p_scale;
  bta_sys_sendmsg(p);
}

// The answer is BTA_RT_AUDIO_INFO_EVT, built from what the stack task already holds.
void BTA_RtReadAudioInfo(UINT16 rt_handle) {
  bta_rt_post_bare(BTA_RT_API_READ_INFO_EVT, rt_handle);
}
