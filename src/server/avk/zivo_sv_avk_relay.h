/* What the audio sink side tells the audio source about relaying the audio it receives: whether
 * it relays, and the codec of the relayed stream. */
#ifndef ZIVO_SV_AVK_RELAY_H
#define ZIVO_SV_AVK_RELAY_H

#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"

/* TRUE while the sink relays received audio to the source. */
BOOLEAN bta_avk_co_should_relay_audio(void);

/* The relayed stream's codec information and its SBC configuration (valid when set). */
extern UINT8 g_relay_codec_info[AVDT_CODEC_SIZE];
extern tA2D_SBC_CIE g_relay_sbc_cie;
extern BOOLEAN g_bRelaySBCCIESet;

#endif /* ZIVO_SV_AVK_RELAY_H */
