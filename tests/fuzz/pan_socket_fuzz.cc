// The records a client writes on a PAN data socket: the input's first byte sets how the stream
// is cut into read buffers (sizes from the input), the rest is the stream. Every record the
// decoder returns must be a whole record of the stream in order, and what stays queued must be
// the rest of the stream, byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "server/pan/zivo_pan_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  zivo::fake::Reset();
  Input in(data, size);
  uint8_t cut = in.Byte();
  Bytes stream = in.Rest();
  BUFFER_Q q;
  GKI_init_q(&q);
  size_t pos = 0, taken = 0;
  size_t step = 1 + cut % 64;
  while (pos < stream.size()) {
    size_t n = std::min(stream.size() - pos, step * (1 + (stream[pos] % 31)));
    BT_HDR *p = (BT_HDR *)GKI_getbuf(uint16_t(sizeof(BT_HDR) + 1546));
    if (p == nullptr)
      break;
    n = std::min<size_t>(n, 1546);
    p->offset = 0;
    p->len = uint16_t(n);
    p->event = 0;
    p->layer_specific = 0;
    memcpy(p + 1, stream.data() + pos, n);
    GKI_enqueue(&q, p);
    pos += n;
    BOOLEAN too_long = FALSE;
    while (BT_HDR *m = zivo_pan_util_uipc_get_msg(&q, 1709, &too_long)) {
      ZIVO_FUZZ_CHECK(taken + 4 + m->len <= pos);
      uint16_t evt = uint16_t(stream[taken] | stream[taken + 1] << 8);
      uint16_t len = uint16_t(stream[taken + 2] | stream[taken + 3] << 8);
      ZIVO_FUZZ_CHECK(m->event == evt && m->len == len);
      ZIVO_FUZZ_CHECK(memcmp((uint8_t *)(m + 1) + m->offset, stream.data() + taken + 4, len) == 0);
      taken += 4 + len;
      GKI_freebuf(m);
    }
    if (too_long)
      break;
    /* What is queued is the rest of what was read. */
    size_t queued = 0;
    for (BT_HDR *b = (BT_HDR *)GKI_getfirst(&q); b != nullptr; b = (BT_HDR *)GKI_getnext(b)) {
      ZIVO_FUZZ_CHECK(memcmp((uint8_t *)(b + 1) + b->offset, stream.data() + taken + queued,
                             b->len) == 0);
      queued += b->len;
    }
    ZIVO_FUZZ_CHECK(taken + queued == pos);
  }
  while (!GKI_IS_QUEUE_EMPTY(&q))
    GKI_freebuf(GKI_dequeue(&q));
  zivo::fake::Reset();
  return 0;
}
