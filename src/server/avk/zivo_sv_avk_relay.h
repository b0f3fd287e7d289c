/* What the audio sink side tells the audio source about relaying the audio it receives: whether
 * it relays, and the codec of the relayed stream. */
#ifndef ZIVO_SV_AVK_RELAY_H
#define ZIVO_SV_AVK_RELAY_H

#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"

/* TRUE while the sink relays received audio to the source. */
BOOLEAN bta_avk_co_should_relay_audio(void);

/* TRUE while the sink relays received audio; the media task then hands its buffers over at
 * once. */
BOOLEAN zivo_sv_avk_is_relay_audio_enabled(void);
/* Ends relaying (the audio source's connection closed). */
void zivo_sv_avk_av_stop_relay_task(void);
/* The sink's connection handle of a device it knows, for a signalling close; FALSE when the
 * sink is not registered or does not know the device. */
BOOLEAN zivo_sv_avk_get_dev_handle(BD_ADDR bda, UINT8 *p_handle);
/* The sink is told that a device it knows opened as a sink of the source. */
void zivo_sv_avk_sig_close(BD_ADDR bda, UINT8 handle);

/* The relayed stream's codec information and its SBC configuration (valid when set). */
extern UINT8 g_relay_codec_info[AVDT_CODEC_SIZE];
extern tA2D_SBC_CIE g_relay_sbc_cie;
extern BOOLEAN g_bRelaySBCCIESet;

#endif /* ZIVO_SV_AVK_RELAY_H */
