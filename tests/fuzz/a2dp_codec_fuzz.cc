// The A2DP codec information parsers, as AVDTP hands them a peer's media codec element: a
// buffer of AVDT_CODEC_SIZE bytes whose first byte is the element's own length. The first
// input byte chooses the parser and whether capabilities or a configuration is parsed.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  uint8_t how = data[0];
  UINT8 info[AVDT_CODEC_SIZE] = {};
  memcpy(info, data + 1, std::min(size - 1, sizeof(info)));
  BOOLEAN for_caps = (how & 0x80) ? TRUE : FALSE;
  UINT8 built[AVDT_CODEC_SIZE];
  switch (how & 3) {
    case 0: {
      tA2D_SBC_CIE ie;
      if (A2D_ParsSbcInfo(&ie, info, for_caps) == A2D_SUCCESS && !for_caps)
        A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &ie, built);
      break;
    }
    case 1: {
      tA2D_M12_CIE ie;
      if (A2D_ParsM12Info(&ie, info, for_caps) == A2D_SUCCESS && !for_caps)
        A2D_BldM12Info(AVDT_MEDIA_AUDIO, &ie, built);
      break;
    }
    case 2: {
      tA2D_M24_CIE ie;
      if (A2D_ParsM24Info(&ie, info, for_caps) == A2D_SUCCESS && !for_caps)
        A2D_BldM24Info(AVDT_MEDIA_AUDIO, &ie, built);
      break;
    }
    default: {
      BOOLEAN frag, start, last;
      UINT8 num;
      A2D_ParsSbcMplHdr(info, &frag, &start, &last, &num);
      break;
    }
  }
  return 0;
}
