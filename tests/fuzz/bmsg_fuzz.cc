// The bMessage parser on text from a peer: the input is parsed into a tree; the tree is built
// back into text, which is parsed and built once more (a text may hold a line the format cannot
// carry, such as END:MSG at the end of a cut text, so the two texts need not be equal). At the
// end nothing is left of the pool buffers the trees took.
#include <cstdint>
#include <string>
#include <vector>

#include "bta/ma/bta_ma_api.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "include/bt_trace.h"

/* The application layer's trace level, which the server's trace module would own. */
UINT8 appl_trace_level = BT_TRACE_LEVEL_NONE;

namespace {

/* The tree built as text; empty when it did not fit. */
std::string Build(tBTA_MA_BMSG *p_msg) {
  static std::vector<UINT8> buf(65535);
  tBTA_MA_STREAM s;
  BTA_MaInitMemStream(&s, buf.data(), (UINT16)buf.size());
  if (BTA_MaBuildMapBmsgObj(p_msg, &s) != BTA_MA_STATUS_OK)
    return std::string();
  return std::string((const char *)buf.data(), s.u.mem.p_next - s.u.mem.p_buffer);
}

tBTA_MA_STATUS Parse(tBTA_MA_BMSG *p_msg, const uint8_t *data, size_t size) {
  tBTA_MA_STREAM s;
  BTA_MaInitMemStream(&s, (UINT8 *)data, (UINT16)(size > 65535 ? 65535 : size));
  return BTA_MaParseMapBmsgObj(p_msg, &s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  tBTA_MA_BMSG *p_msg = BTA_MaBmsgCreate();
  Parse(p_msg, data, size);
  const std::string text = Build(p_msg);
  BTA_MaBmsgFree(p_msg);
  if (!text.empty()) {
    tBTA_MA_BMSG *p_again = BTA_MaBmsgCreate();
    Parse(p_again, (const uint8_t *)text.data(), text.size());
    Build(p_again);
    BTA_MaBmsgFree(p_again);
  }
  ZIVO_FUZZ_CHECK(zivo::fake::Outstanding() == 0);
  return 0;
}
