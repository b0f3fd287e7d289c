/* SBC encoder: 16-bit PCM to standard SBC frames (A2DP specification, appendix B). The whole
 * state lives in one caller-owned record; the encoder allocates nothing. */
#ifndef SBC_ENCODER_H
#define SBC_ENCODER_H

#include "embdrv/sbc/sbc_types.h"

#define SBC_SF16000 0
#define SBC_SF32000 1
#define SBC_SF44100 2
#define SBC_SF48000 3

#define SBC_MONO 0
#define SBC_DUAL 1
#define SBC_STEREO 2
#define SBC_JOINT_STEREO 3

#define SBC_LOUDNESS 0
#define SBC_SNR 1

#define SBC_SYNC_WORD 0x9C
#define SBC_MAX_NUM_OF_SUBBANDS 8
#define SBC_MAX_NUM_OF_CHANNELS 2
#define SBC_MAX_NUM_OF_BLOCKS 16
#define SBC_MAX_PCM_BUFFER_SIZE 256
/* Largest frame: dual channel, 8 subbands, 16 blocks, bit pool 128. */
#define SBC_MAX_PACKET_LENGTH 524

typedef struct SBC_ENC_PARAMS_TAG {
  SINT16 s16SamplingFreq;     /* 0 16 kHz, 1 32 kHz, 2 44.1 kHz, 3 48 kHz */
  SINT16 s16ChannelMode;      /* 0 mono, 1 dual, 2 stereo, 3 joint stereo */
  SINT16 s16NumOfSubBands;    /* 4 or 8 */
  SINT16 s16NumOfChannels;    /* set by init */
  SINT16 s16NumOfBlocks;      /* 4, 8, 12 or 16 */
  SINT16 s16AllocationMethod; /* 0 loudness, 1 SNR */
  SINT16 s16BitPool;          /* set by init from u16BitRate */
  SINT32 s32DCTY[2 * SBC_MAX_NUM_OF_SUBBANDS];
  union { /* input history: 224 samples, one half per channel for two channels */
    SINT32 s32X[112];
    SINT16 s16X[224];
  };
  UINT16 u16BitRate; /* kbit/s */
  UINT8 u8NumPacketToEncode;
  SINT16 as16Join[SBC_MAX_NUM_OF_SUBBANDS];
  SINT32 s32LRDiff[SBC_MAX_NUM_OF_BLOCKS];
  SINT32 s32LRSum[SBC_MAX_NUM_OF_BLOCKS];
  SINT16 s16MaxBitNeed;
  SINT16 as16ScaleFactor[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  SINT16 *ps16NextPcmBuffer;
  SINT16 as16PcmBuffer[SBC_MAX_PCM_BUFFER_SIZE];
  SINT16 s16ScartchMemForBitAlloc[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  SINT32 s32SbBuffer[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS * SBC_MAX_NUM_OF_BLOCKS];
  SINT16 as16Bits[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  UINT8 *pu8NextPacket;
  UINT8 *pu8Packet;
  SINT16 EncMaxShiftCounter;
  SINT16 ShiftCounter;
  UINT16 FrameHeader;
  UINT16 u16PacketLength;
} SBC_ENC_PARAMS;

void SBC_Encoder_Init(SBC_ENC_PARAMS *p);
void SBC_Encoder(SBC_ENC_PARAMS *p);

/* Internal steps (one frame at a time). */
void SbcAnalysisInit(SBC_ENC_PARAMS *p);
void SbcAnalysisFilter4(SBC_ENC_PARAMS *p);
void SbcAnalysisFilter8(SBC_ENC_PARAMS *p);
void SBC_FastIDCT4(const SINT32 *y, SINT32 *out);
void SBC_FastIDCT8(const SINT32 *y, SINT32 *out);
void sbc_enc_bit_alloc_mono(SBC_ENC_PARAMS *p);
void sbc_enc_bit_alloc_ste(SBC_ENC_PARAMS *p);
void EncPacking(SBC_ENC_PARAMS *p);

#endif /* SBC_ENCODER_H */
