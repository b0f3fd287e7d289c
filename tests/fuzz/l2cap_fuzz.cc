// L2CAP from the link up: each record of the input is one received HCI ACL packet (handle,
// flags, length, data), so fragments, signalling commands and configuration options all come
// from the input. A protocol on PSM 0x1003 accepts every channel the peer opens.
#include <cstdint>

#include "fuzz_input.h"
#include "stack_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::StackStart(true);
  zivo::fuzz::Input in(data, size);
  while (!in.Empty()) {
    zivo::fuzz::Bytes pkt = in.Record(1100);
    zivo::fuzz::StackAclPacket(pkt.data(), uint16_t(pkt.size()));
  }
  zivo::fuzz::StackStop();
  return 0;
}
