// The vCard, vCalendar and vNote parsers and the phonebook size count on an object from a peer.
// The first byte chooses the parser and the selector; the rest is the object, held in a buffer
// of exactly its size. Every parsed value and raw parameter text lies inside the object, and a
// card rebuilt from the parsed properties fits the room it is given.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bta/op/bta_op_api.h"
#include "fuzz_input.h"

/* The application layer's trace level, which the engine's warnings read (quiet here). */
UINT8 appl_trace_level = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();
  zivo::fuzz::Bytes obj = in.Rest();
  if (obj.size() > 0xFFFF)
    obj.resize(0xFFFF);
  std::unique_ptr<UINT8[]> buf(new UINT8[obj.size() + 1]);
  if (!obj.empty())
    memcpy(buf.get(), obj.data(), obj.size());
  UINT16 len = (UINT16)obj.size();
  const UINT8 *b = buf.get(), *e = b + len;

  BTA_OpSetCardSelectorOperator((how & 0x08) ? 0x84u : 0u, (how >> 4) & 1);
  tBTA_OP_PROP props[24];
  memset(props, 0, sizeof(props));
  UINT8 n = (UINT8)(1 + (how >> 5) * 3);
  tBTA_OP_VCAL type;
  switch (how & 0x03) {
    case 0:
      BTA_OpParseCard(props, &n, buf.get(), len);
      break;
    case 1:
      BTA_OpParseCal(props, &n, buf.get(), len, &type);
      break;
    case 2:
      BTA_OpParseNote(props, &n, buf.get(), len);
      break;
    default: {
      UINT16 count = 0;
      BTA_OpGetPbSize(b, e, &count);
      ZIVO_FUZZ_CHECK(count <= len / 13 + 1);
      return 0;
    }
  }
  ZIVO_FUZZ_CHECK(n <= 22);
  for (UINT8 i = 0; i < n; i++) {
    ZIVO_FUZZ_CHECK(props[i].p_data >= b && props[i].p_data + props[i].len <= e);
    if (props[i].p_param != nullptr)
      ZIVO_FUZZ_CHECK(props[i].p_param >= b && props[i].p_param + props[i].param_len <= e);
  }
  if ((how & 0x03) == 0) {
    BTA_OpCheckCard(props, n);
    UINT8 value[64];
    UINT16 vlen = sizeof(value);
    BTA_OpGetCardProperty(value, &vlen, props, n, "TEL");
    ZIVO_FUZZ_CHECK(vlen <= sizeof(value));
    std::vector<UINT8> out(300);
    UINT16 olen = (UINT16)out.size();
    BTA_OpBuildCard(out.data(), &olen, (how & 0x04) ? 2 : 1, props, n);
    ZIVO_FUZZ_CHECK(olen <= out.size());
  }
  return 0;
}
