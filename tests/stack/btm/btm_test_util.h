// What the device manager's unit tests share: the HCI commands it handed to the transport.
#ifndef ZIVO_TESTS_STACK_BTM_TEST_UTIL_H
#define ZIVO_TESTS_STACK_BTM_TEST_UTIL_H

#include <stdint.h>

#include <vector>

#include "fake_gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

struct Cmd {
  uint16_t opcode;
  std::vector<uint8_t> params;
  void *p_cback; /* the completion slot of the command buffer */
};

// Every command handed to the transport task since the last call (other buffers are freed).
inline std::vector<Cmd> TakeCommands() {
  std::vector<Cmd> out;
  while (BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)) {
    const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
    if ((p->event & BT_EVT_MASK) == BT_EVT_TO_LM_HCI_CMD && p->len >= 3)
      out.push_back({uint16_t(d[0] | d[1] << 8), std::vector<uint8_t>(d + 3, d + p->len),
                     p->offset >= HCIC_CPLT_SLOT_SIZE ? hcic_get_cplt_cback(p) : nullptr});
    GKI_freebuf(p);
  }
  return out;
}

inline std::vector<uint16_t> Opcodes(const std::vector<Cmd> &cmds) {
  std::vector<uint16_t> ops;
  for (auto &c : cmds)
    ops.push_back(c.opcode);
  return ops;
}

// A fresh stack task for one test: every command goes through to the transport mailbox, the
// device manager is cleared (traces at debug level) and ready.
inline void StartStack() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
}

// Frees what the test left: commands sent and their copies kept for the answers.
inline void EndStack() {
  TakeCommands();
  btu_hcif_flush_cmd_queue();
  zivo::fake::Reset();
}

// Frames the device manager sent over the lite channel (faked at link level).
struct LiteFrame {
  uint16_t event;
  std::vector<uint8_t> data;
  void *p_cback; /* the completion slot of an HCI command */
};
std::vector<LiteFrame> &LiteFrames();
extern bool g_lite_open_ok;

#endif
