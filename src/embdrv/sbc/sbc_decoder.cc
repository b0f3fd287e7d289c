/* SBC decoder: stream handling (sync search, input buffer, one frame per call) and the
 * unpacking of a frame into subband samples. */
#include "embdrv/sbc/sbc_decoder.h"

#include <string.h>

#include "embdrv/sbc/sbc_tables.h"

#define SBC_VX_BYTES 1920

/* floor(2^30 / (2^b - 1)): the dequantiser's reciprocal of the number of levels. */
static const SINT32 sbc_dec_L[17] = {0,        1073741824, 357913941, 153391689, 71582788, 34636833,
                                     17043521, 8454660,    4210752,   2101256,   1049601,  524544,
                                     262208,   131088,     65540,     32769,     16384};

/* Calls the fill callback, trusting it with no more than max bytes of room. */
static UINT16 sbc_dec_fill(SBC_DEC_PARAMS *p, UINT8 *dst, UINT16 max) {
  if (max == 0 || p->FillBufferFP == NULL)
    return 0;
  UINT16 n = p->FillBufferFP(dst, max);
  return (n > max) ? max : n;
}

static bool sbc_dec_joint(const SBC_DEC_PARAMS *p) {
  return p->channelMode == 3;
}

SINT16 SBC_Decoder_Init(SBC_DEC_PARAMS *p) {
  if (p == NULL || p->s32ScartchMem == NULL || p->s32StaticMem == NULL)
    return SBC_MEM_FAILURE;

  /* Until a valid header is found the decoder has no scratch pointers and refuses to run. */
  p->scartchMemForBitAlloc = NULL;
  p->sbBuffer = NULL;
  p->scaleFactor = NULL;
  p->bits = NULL;
  p->pcmBuffer = NULL;

  p->VX = p->s32StaticMem;
  memset(p->VX, 0, SBC_VX_BYTES);
  p->packet = (UINT8 *)p->s32StaticMem + SBC_VX_BYTES;
  p->u16PrevPacLen = 0;
  p->u16ReadOffset = 0;
  p->ShiftCounter[0] = 0;
  p->ShiftCounter[1] = 0;

  UINT16 n = sbc_dec_fill(p, p->packet, SBC_DEC_PACKET_BUFFER_SIZE);
  UINT16 k = 0;
  while (k < n && p->packet[k] != 0x9C)
    k++;
  if (k == n) {
    p->u16ReaminingBytes = 0;
    return SBC_SYNC_FAILURE;
  }
  if (k > 0) {
    memmove(p->packet, p->packet + k, n - k);
    n = (UINT16)(n - k);
    n = (UINT16)(n + sbc_dec_fill(p, p->packet + n, k));
  }
  p->u16ReaminingBytes = n;
  if (n < 4)
    return SBC_EMPTY_FAILURE;

  const UINT8 hdr = p->packet[1];
  p->samplingFreq = (SINT16)((hdr >> 6) & 3);
  p->numOfBlocks = (SINT16)(4 * (((hdr >> 4) & 3) + 1));
  p->channelMode = (SINT16)((hdr >> 2) & 3);
  p->allocationMethod = (SINT16)((hdr >> 1) & 1);
  p->numOfSubBands = (hdr & 1) ? 8 : 4;
  p->numOfChannels = (p->channelMode == 0) ? 1 : 2;
  if (p->numOfChannels == 2)
    p->DecMaxShiftCounter = 80;
  else
    p->DecMaxShiftCounter = (p->numOfSubBands == 8) ? 320 : 400;

  /* The CRC covers the scale factors: they must be buffered to check it. */
  if (n < sbc_hdr_bytes(p->numOfSubBands, p->numOfChannels, sbc_dec_joint(p)))
    return SBC_EMPTY_FAILURE;
  if (sbc_frame_crc(p->packet, p->numOfSubBands, p->numOfChannels, sbc_dec_joint(p)) !=
      p->packet[3])
    return SBC_CRC_FAILURE;

  UINT8 *scratch = (UINT8 *)p->s32ScartchMem;
  p->scartchMemForBitAlloc = (SINT16 *)scratch;
  p->sbBuffer = (SINT32 *)(scratch + 960);
  p->scaleFactor = (SINT16 *)(scratch + 1984);
  p->bits = (SINT16 *)(scratch + 2016);
  p->pcmBuffer = (SINT16 *)(scratch + 2048);
  return SBC_SUCCESS;
}

/* Takes what the fill callback gives into the room after the buffered bytes. */
static void sbc_dec_refill(SBC_DEC_PARAMS *p) {
  const UINT32 end = (UINT32)p->u16ReadOffset + p->u16ReaminingBytes;
  if (end >= SBC_DEC_PACKET_BUFFER_SIZE)
    return;
  p->u16ReaminingBytes =
      (UINT16)(p->u16ReaminingBytes +
               sbc_dec_fill(p, p->packet + end, (UINT16)(SBC_DEC_PACKET_BUFFER_SIZE - end)));
}

/* When the buffered bytes reach the end of the buffer (the fill had no room left to offer),
 * moves them to its front and offers the room after them; FALSE when they were left. */
static bool sbc_dec_compact_refill(SBC_DEC_PARAMS *p) {
  if (p->u16ReadOffset == 0 ||
      (UINT32)p->u16ReadOffset + p->u16ReaminingBytes < SBC_DEC_PACKET_BUFFER_SIZE)
    return false;
  memmove(p->packet, p->packet + p->u16ReadOffset, p->u16ReaminingBytes);
  p->u16ReadOffset = 0;
  sbc_dec_refill(p);
  return true;
}

/* Decoding reads each frame where it lies in the buffer: the bytes after a frame are not moved
 * forward when it is done. They move to the front only when the next frame runs past the end
 * of the buffer, so that at most a frame's start moves, once per buffer's worth of bytes. */
SINT16 SBC_Decoder(SBC_DEC_PARAMS *p) {
  if (p == NULL || p->s32ScartchMem == NULL || p->sbBuffer == NULL || p->packet == NULL)
    return SBC_MEM_FAILURE;

  UINT16 drop = p->u16PrevPacLen;
  if (drop > p->u16ReaminingBytes)
    drop = p->u16ReaminingBytes;
  p->u16ReadOffset = (UINT16)(p->u16ReadOffset + drop);
  p->u16ReaminingBytes = (UINT16)(p->u16ReaminingBytes - drop);
  if (p->u16ReaminingBytes == 0)
    p->u16ReadOffset = 0;
  p->u16PrevPacLen = 0;
  sbc_dec_refill(p);
  if (p->u16ReaminingBytes <= 3)
    sbc_dec_compact_refill(p);
  if (p->u16ReaminingBytes <= 3)
    return SBC_SUCCESS;

  SINT16 r = DecUnPacking(p);
  if (r == 0 && sbc_dec_compact_refill(p))
    r = DecUnPacking(p);
  if (r < 0)
    return r;
  if (r == 0)
    return SBC_SUCCESS; /* the rest of the frame has not come yet */

  SbcSynthesisFilter(p);
  if (p->EmptyBufferFP != NULL)
    p->EmptyBufferFP(p->pcmBuffer, (UINT16)(p->numOfBlocks * p->numOfChannels * p->numOfSubBands));
  return SBC_SUCCESS;
}

namespace {

/* Most significant bit first reader; the caller has checked that the bits are buffered. */
struct BitReader {
  const UINT8 *p;
  UINT32 acc;
  int n;
  UINT32 get(int bits) {
    while (n < bits) {
      acc = (acc << 8) | *p++;
      n += 8;
    }
    n -= bits;
    return (acc >> n) & ((1u << bits) - 1);
  }
};

}  // namespace

void sbc_dec_bit_alloc_mono(SBC_DEC_PARAMS *p) {
  const int nsb = p->numOfSubBands;
  for (int ch = 0; ch < p->numOfChannels; ch++)
    sbc_bit_alloc(&p->scaleFactor[ch * nsb], &p->scartchMemForBitAlloc[ch * nsb],
                  &p->bits[ch * nsb], 1, nsb, p->bitPool, p->allocationMethod, p->samplingFreq);
}

void sbc_dec_bit_alloc_ste(SBC_DEC_PARAMS *p) {
  sbc_bit_alloc(p->scaleFactor, p->scartchMemForBitAlloc, p->bits, 2, p->numOfSubBands, p->bitPool,
                p->allocationMethod, p->samplingFreq);
}

SINT16 DecUnPacking(SBC_DEC_PARAMS *p) {
  const UINT8 *f = p->packet + p->u16ReadOffset;
  const int avail = p->u16ReaminingBytes;
  const int nsb = p->numOfSubBands, nch = p->numOfChannels, nblk = p->numOfBlocks;
  const bool joint = sbc_dec_joint(p);

  if (f[0] != 0x9C) {
    p->u16PrevPacLen = 1;
    return SBC_SYNC_FAILURE;
  }
  const int hdr_bits = 32 + (joint ? nsb : 0) + 4 * nsb * nch;
  if (avail < (hdr_bits + 7) / 8)
    return 0;
  p->bitPool = f[2];
  if (sbc_frame_crc(f, nsb, nch, joint) != f[3]) {
    p->u16PrevPacLen = 1;
    return SBC_CRC_FAILURE;
  }

  BitReader r = {f + 4, 0, 0};
  memset(p->join, 0, sizeof(p->join));
  if (joint) {
    UINT32 flags = r.get(nsb);
    for (int sb = 0; sb < nsb - 1; sb++)
      p->join[sb] = (UINT8)((flags >> (nsb - 1 - sb)) & 1);
  }
  for (int i = 0; i < nch * nsb; i++)
    p->scaleFactor[i] = (SINT16)r.get(4);

  if (p->channelMode == 0 || p->channelMode == 1)
    sbc_dec_bit_alloc_mono(p);
  else
    sbc_dec_bit_alloc_ste(p);

  int sample_bits = 0;
  for (int i = 0; i < nch * nsb; i++)
    sample_bits += p->bits[i];
  const int frame_bytes = (hdr_bits + nblk * sample_bits + 7) / 8;
  if (avail < frame_bytes)
    return 0;

  SINT32 *out = p->sbBuffer;
  for (int blk = 0; blk < nblk; blk++) {
    for (int ch = 0; ch < nch; ch++) {
      const SINT16 *bits = &p->bits[ch * nsb];
      const SINT16 *sf = &p->scaleFactor[ch * nsb];
      for (int sb = 0; sb < nsb; sb++, out++) {
        const int b = bits[sb];
        if (b == 0) {
          *out = 0;
          continue;
        }
        const SINT32 raw = (SINT32)r.get(b);
        /* x = ((2 raw + 2 - 2^b) * 2^c) * L[b] >> 15, the sample scaled by 2^14. */
        const SINT64 v = (SINT64)(2 * raw + 2 - (1 << b)) * ((SINT64)1 << sf[sb]);
        *out = (SINT32)((v * sbc_dec_L[b]) >> 15);
      }
    }
  }
  p->u16PrevPacLen = (UINT16)frame_bytes;
  return SBC_SUCCESS;
}
