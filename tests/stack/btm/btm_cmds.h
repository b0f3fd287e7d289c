// The HCI commands the device manager hands to the transport task, read back from the
// transport mailbox of the single-threaded task service.
#ifndef ZIVO_TESTS_STACK_BTM_BTM_CMDS_H
#define ZIVO_TESTS_STACK_BTM_BTM_CMDS_H

#include <stdint.h>

#include <initializer_list>
#include <iterator>
#include <vector>

#include "fake_gki.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

namespace zivo::btm_test {

struct Cmd {
  uint16_t opcode;
  std::vector<uint8_t> params;
  /* the completion slot of the command buffer */
  tBTM_VSC_CMPL_CB *p_cback;
  tBTM_RAND_ENC_CB *p_rand_enc;
};

inline tHCIC_CPLT_CBACK CpltSlot(const BT_HDR *p) {
  return p->offset >= HCIC_CPLT_SLOT_SIZE ? hcic_get_cplt_cback(p) : tHCIC_CPLT_CBACK{};
}

// Every command handed to the transport task since the last call (other buffers are freed).
inline std::vector<Cmd> TakeCommands() {
  std::vector<Cmd> out;
  while (BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)) {
    const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
    if ((p->event & BT_EVT_MASK) == BT_EVT_TO_LM_HCI_CMD && p->len >= 3)
      out.push_back({uint16_t(d[0] | d[1] << 8), std::vector<uint8_t>(d + 3, d + p->len),
                     CpltSlot(p).p_vsc, CpltSlot(p).p_rand_enc});
    GKI_freebuf(p);
  }
  return out;
}

// Parameter bytes as the controller and the device manager write them: a 16-bit value little
// endian, an address reversed, several pieces one after the other.
inline std::vector<uint8_t> Le16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
inline std::vector<uint8_t> Wire(const uint8_t *bda) {
  return std::vector<uint8_t>(std::make_reverse_iterator(bda + 6), std::make_reverse_iterator(bda));
}
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint16_t> Opcodes(const std::vector<Cmd> &cmds) {
  std::vector<uint16_t> ops;
  for (auto &c : cmds)
    ops.push_back(c.opcode);
  return ops;
}

}  // namespace zivo::btm_test

#endif
