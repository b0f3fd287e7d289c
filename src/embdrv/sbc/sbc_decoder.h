/* SBC decoder: a byte stream of SBC frames to 16-bit PCM, one frame per call. Compressed
 * bytes come in through a fill callback, decoded samples go out through an output callback;
 * the caller supplies a scratch area and a persistent area. */
#ifndef SBC_DECODER_H
#define SBC_DECODER_H

#include "embdrv/sbc/sbc_types.h"

#define SBC_DEC_SCRATCH_MEM_BYTES 2560
#define SBC_DEC_STATIC_MEM_BYTES 2920
#define SBC_DEC_PACKET_BUFFER_SIZE 1000

#define SBC_SUCCESS 1
#define SBC_CRC_FAILURE (-1)
#define SBC_SYNC_FAILURE (-2)
#define SBC_EMPTY_FAILURE (-3)
#define SBC_MEM_FAILURE (-4)

typedef struct SBC_DEC_PARAMS_TAG {
  UINT16 (*AllocBufferFP)(SINT16 **buf, UINT16 size); /* not called by the decoder */
  UINT16 (*FillBufferFP)(UINT8 *dst, UINT16 max);     /* copies up to max bytes */
  UINT16 (*EmptyBufferFP)(SINT16 *pcm, UINT16 count); /* takes count samples */
  SINT32 *s32ScartchMem;                              /* >= 2560 bytes */
  SINT32 *s32StaticMem;                               /* >= 2920 bytes */
  SINT16 *scartchMemForBitAlloc;
  UINT8 *packet;
  SINT16 *scaleFactor;
  SINT16 *pcmBuffer;
  SINT16 *bits;
  SINT32 *sbBuffer;
  SINT32 *VX;
  SINT32 ShiftCounter[2];
  SINT16 samplingFreq;
  SINT16 channelMode;
  SINT16 numOfSubBands;
  SINT16 numOfChannels;
  SINT16 numOfBlocks;
  SINT16 allocationMethod;
  SINT16 bitPool;
  UINT8 join[8];
  UINT16 u16PrevPacLen;
  UINT16 u16ReaminingBytes; /* buffered bytes not yet decoded, from packet + u16ReadOffset */
  UINT16 u16ReadOffset;
  /* Largest history shift of the synthesis; kept per record so that several decoders can
   * run at once. */
  SINT32 DecMaxShiftCounter;
} SBC_DEC_PARAMS;

SINT16 SBC_Decoder_Init(SBC_DEC_PARAMS *p);
SINT16 SBC_Decoder(SBC_DEC_PARAMS *p);

/* Internal steps. DecUnPacking returns 1, -1, -2, or 0 when the frame is not all buffered. */
SINT16 DecUnPacking(SBC_DEC_PARAMS *p);
void sbc_dec_bit_alloc_mono(SBC_DEC_PARAMS *p);
void sbc_dec_bit_alloc_ste(SBC_DEC_PARAMS *p);
void SbcSynthesisFilter(SBC_DEC_PARAMS *p);
void SbcSynthesisFilter4sb(SBC_DEC_PARAMS *p);
void SbcSynthesisFilter8sb(SBC_DEC_PARAMS *p);
void SBC_FastDCT4(const SINT32 *s, SINT32 *v);
void SBC_FastDCT8(const SINT32 *s, SINT32 *v);

#endif /* SBC_DECODER_H */
