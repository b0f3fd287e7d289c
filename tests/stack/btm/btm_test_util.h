// What the device manager's unit tests share: the HCI commands it handed to the transport.
#ifndef ZIVO_TESTS_STACK_BTM_TEST_UTIL_H
#define ZIVO_TESTS_STACK_BTM_TEST_UTIL_H

#include <stdint.h>

#include <vector>

#include "btm_cmds.h"
#include "fake_gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

using zivo::btm_test::Cmd;
using zivo::btm_test::Opcodes;
using zivo::btm_test::TakeCommands;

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

// Frees what the test left: commands sent, their copies kept for the answers, and page
// commands held behind a page that never completed.
inline void EndStack() {
  TakeCommands();
  btu_hcif_flush_cmd_queue();
  btm_acl_reset_paging();
  zivo::fake::Reset();
}

// Frames the device manager sent over the lite channel (faked at link level).
struct LiteFrame {
  uint16_t event;
  std::vector<uint8_t> data;
  tBTM_VSC_CMPL_CB *p_cback; /* the completion slot of an HCI command */
};
std::vector<LiteFrame> &LiteFrames();
// The voice channel's rings: bytes the client wrote to send (read by the daemon from the front),
// and the bytes the daemon wrote from the controller's voice.
std::vector<uint8_t> &VoiceUplink();
std::vector<uint8_t> &VoiceDownlink();
extern bool g_lite_open_ok;

#endif
