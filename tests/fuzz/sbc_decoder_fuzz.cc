// SBC decoder: the input's first byte is the largest delivery per fill call (the stream may
// arrive cut anywhere), the rest is the compressed stream, decoded frame after frame.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "embdrv/sbc/sbc_decoder.h"

namespace {

const uint8_t *g_data;
size_t g_len, g_pos, g_chunk;

UINT16 Fill(UINT8 *dst, UINT16 max) {
  size_t n = std::min({size_t(max), g_len - g_pos, g_chunk});
  if (n)
    memcpy(dst, g_data + g_pos, n);
  g_pos += n;
  return UINT16(n);
}
UINT16 Empty(SINT16 *pcm, UINT16 count) {
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  g_chunk = size_t(data[0]) * 4 + 1;
  g_data = data + 1;
  g_len = size - 1;
  g_pos = 0;
  static SINT32 scratch[SBC_DEC_SCRATCH_MEM_BYTES / 4];
  static SINT32 stat[SBC_DEC_STATIC_MEM_BYTES / 4];
  SBC_DEC_PARAMS p;
  memset(&p, 0, sizeof(p));
  p.FillBufferFP = Fill;
  p.EmptyBufferFP = Empty;
  p.s32ScartchMem = scratch;
  p.s32StaticMem = stat;
  if (SBC_Decoder_Init(&p) != SBC_SUCCESS)
    return 0;
  /* Each call decodes one frame or fails; a stream never holds more frames than bytes. */
  for (size_t i = 0; i <= g_len; i++) {
    size_t before = g_pos;
    SINT16 r = SBC_Decoder(&p);
    if (r != SBC_SUCCESS && r != SBC_CRC_FAILURE && r != SBC_SYNC_FAILURE)
      break;
    if (g_pos == before && g_pos == g_len && r != SBC_SUCCESS)
      break;
    if (g_pos == g_len && p.u16ReaminingBytes == 0)
      break;
  }
  return 0;
}
