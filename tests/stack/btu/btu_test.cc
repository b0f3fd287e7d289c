/* The stack task: mailbox routing, the timer lists, the HCI command queue and the HCI event
 * dispatcher, on packet bytes and recorded receiver calls. */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fake_gki.h"
#include "fake_receivers.h"
#include "hcis/hcisu.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

using Bytes = std::vector<UINT8>;
using zivo::fake::g_calls;
using zivo::fake::g_ptr;
using zivo::fake::g_ret;

/* ---- Fakes with behaviour. ---- */
static std::vector<Bytes> g_sent;  // commands handed to the transport
// Runs parallel to g_sent: entry i is the event word handed over with command i, so both lists are
// filled and cleared together.
static std::vector<UINT16> g_sent_evt;
// What the btm_get_devcb_state fake answers. SetUp puts it back to 0xFF, and the reset test
// changes it to the state in which a reset is awaited.
static UINT8 g_dev_state = 0xFF;
static int g_uipc;
// Takes ownership of the buffer as the transport does. The bytes are copied from the offset on
// before the free, so g_sent[i][0] is the low opcode byte and the completion slot ahead of the
// command is not recorded.
void zem_hcisu_send(BT_HDR *p, UINT16 event) {
  UINT8 *d = (UINT8 *)(p + 1) + p->offset;
  g_sent.emplace_back(d, d + p->len);
  g_sent_evt.push_back(event);
  GKI_freebuf(p);
}
void btm_uipc_send_buf(BT_HDR *p) {
  g_uipc++;
  GKI_freebuf(p);
}
UINT8 btm_get_devcb_state(void) {
  return g_dev_state;
}
// Sends a page command straight to the queue with no holding back behind another page, so tests of
// the queue see it leave as soon as the window allows.
void btm_acl_paging(BT_HDR *p, UINT8 *dest) {
  btu_hcif_send_cmd(0, p);
}
// The result handed to cb points into the caller's own bytes, so a completion function has to read
// it before it returns. The call is logged even when cb is null.
void btm_vsc_complete(UINT8 *p, UINT16 opcode, UINT16 evt_len, tBTM_VSC_CMPL_CB *cb) {
  g_calls.push_back("btm_vsc_complete(" + std::to_string(opcode) + "," + std::to_string(evt_len) +
                    ")");
  tBTM_VSC_CMPL v = {opcode, evt_len, p};
  if (cb)
    cb(&v);
}
// Stands in for receivers that own their buffer: the event word is read into the log first,
// because the header is gone after the free. Without the free the leak check in TearDown would
// fail.
static void FreeCall(const char *name, BT_HDR *p) {
  g_calls.push_back(std::string(name) + "(" + std::to_string(p->event) + ")");
  GKI_freebuf(p);
}
void l2c_rcv_acl_data(BT_HDR *p) {
  FreeCall("l2c_rcv_acl_data", p);
}
void l2c_link_segments_xmitted(BT_HDR *p) {
  FreeCall("l2c_link_segments_xmitted", p);
}
void btm_route_sco_data(BT_HDR *p) {
  FreeCall("btm_route_sco_data", p);
}
void btm_ipc_msg_handler(BT_HDR *p) {
  FreeCall("btm_ipc_msg_handler", p);
}
void bta_sys_event(BT_HDR *p) {
  FreeCall("bta_sys_event", p);
}

namespace {

/* Captured by the completion functions below. */
std::vector<std::string> g_cb;
// Reads the first result byte without looking at the length, so it suits only answers that carry
// at least a status.
void VscCallback(tBTM_VSC_CMPL *p) {
  g_cb.push_back("vsc op=" + std::to_string(p->opcode) + " len=" + std::to_string(p->param_len) +
                 " st=" + std::to_string(p->p_param_buf[0]));
}
void RandCallback(tBTM_RAND_ENC *p) {
  g_cb.push_back("rand");
}

class BtuTest : public ::testing::Test {
 protected:
  // Tests run as the stack task, since timer calls made from another task only post a message. The
  // scripted returns and recorded calls are globals, so they are emptied here or one test's script
  // would steer the next.
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    ZEM_Init();
    g_calls.clear();
    g_ret.clear();
    g_ptr.clear();
    g_sent.clear();
    g_sent_evt.clear();
    g_cb.clear();
    g_dev_state = 0xFF;
    g_uipc = 0;
  }
  // The order matters: the flush releases queued commands and the copies kept for answers, the
  // loop then empties the task's four mailboxes, and only after both can the count of outstanding
  // buffers be expected to be zero.
  void TearDown() override {
    btu_hcif_flush_cmd_queue();
    for (UINT8 m = 0; m < 4; m++)
      for (BT_HDR *p; (p = zivo::fake::ReadMbox(BTU_TASK, m)) != nullptr;)
        GKI_freebuf(p);
    EXPECT_EQ(zivo::fake::Outstanding(), 0) << "buffers leaked";
  }
  /* Hands an HCI event (code, parameters) to the dispatcher as the stack task does. */
  void Event(UINT8 code, const Bytes &params) {
    // The buffer stays with the caller: the dispatcher only reads it and it is freed here
    // afterwards. The length byte holds at most 255, which the extended inquiry row reaches
    // exactly with 1 + 254 parameter bytes.
    BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
    p->event = BT_EVT_TO_BTU_HCI_EVT;
    p->offset = 0;
    p->len = (UINT16)(2 + params.size());
    UINT8 *d = (UINT8 *)(p + 1);
    d[0] = code;
    d[1] = (UINT8)params.size();
    if (!params.empty())
      memcpy(d + 2, params.data(), params.size());
    btu_hcif_process_event(0, p);
    GKI_freebuf(p);
  }
  // Builds the answer as credits, opcode low byte first, then the return parameters: opcode 0x1001
  // with one credit starts 01 01 10. The credits become the number of commands that may be sent
  // next.
  void CommandComplete(UINT16 op, const Bytes &rp, UINT8 credits = 1) {
    Bytes p = {credits, (UINT8)op, (UINT8)(op >> 8)};
    p.insert(p.end(), rp.begin(), rp.end());
    Event(0x0E, p);
  }
  // Unlike Command Complete, the status comes ahead of the credits and the opcode here.
  void CommandStatus(UINT16 op, UINT8 status, UINT8 credits = 1) {
    Event(0x0F, {status, credits, (UINT8)op, (UINT8)(op >> 8)});
  }
  static UINT16 Op(const Bytes &cmd) { return (UINT16)(cmd[0] | cmd[1] << 8); }
  /* Runs the task body over the given event words (the first answers its start-up wait). */
  void RunTask(std::vector<UINT16> events) {
    // The task body waits for one mailbox 0 event before its main loop, so this extra word is
    // consumed by start-up and the caller's words all reach the loop. Start-up runs again on each
    // call and logs its init calls again, so tests that use this mostly look for single calls.
    zivo::fake::PushWait(TASK_MBOX_0_EVT_MASK);
    for (UINT16 e : events)
      zivo::fake::PushWait(e);
    btu_task(0);  // the fake answers 0x8000 once the script is done
  }
  // Compares the whole text, arguments included, and says nothing about order or number. Tests
  // that care about order compare g_calls itself.
  bool Called(const std::string &call) {
    for (auto &c : g_calls)
      if (c == call)
        return true;
    return false;
  }
};

/* ---- Command queue. ---- */

TEST_F(BtuTest, WindowOfOneSendsOnePerAnswerInOrder) {
  // The window after initialisation is one: the first command leaves at once and the other two
  // stay queued. Each answer below brings one credit and so releases exactly one more.
  ASSERT_TRUE(btsnd_hcic_read_local_ver(0));
  ASSERT_TRUE(btsnd_hcic_read_bd_addr());
  ASSERT_TRUE(btsnd_hcic_read_buffer_size());
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(Op(g_sent[0]), 0x1001);
  CommandComplete(0x1001, {0, 9, 1, 0, 9, 0xFF, 0xFF, 1, 0});
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(Op(g_sent[1]), 0x1009);
  CommandComplete(0x1009, {0, 1, 2, 3, 4, 5, 6});
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(Op(g_sent[2]), 0x1005);
  CommandComplete(0x1005, {0, 0xFD, 0x03, 0x40, 8, 0, 0, 0});
  // The second argument is the number of return parameter bytes, status included: the address
  // answer is 1 + 6 = 7.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"btm_read_local_version_complete(p,9)",
                                               "btm_read_local_addr_complete(p,7)",
                                               "btm_read_hci_buf_size_complete(p,8)"}));
  EXPECT_EQ(g_sent_evt[0], 0x2000);
  EXPECT_FALSE(zivo::fake::TimerRunning(BTU_TASK, TIMER_0));  // no answer awaited
}

TEST_F(BtuTest, CreditOnlyAnswerSendsWhatIsQueued) {
  btsnd_hcic_read_local_ver(0);
  btsnd_hcic_read_bd_addr();
  // Opcode 0 names no command and only carries a credit. The second command leaves although the
  // first is still unanswered, and no receiver is called.
  CommandComplete(0x0000, {}, 1);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(BtuTest, PauseGoesFirstAndHoldsTheRest) {
  btsnd_hcic_read_local_ver(0);  // in flight, window now 0
  btsnd_hcic_read_bd_addr();
  BTU_SetTransportState(BTU_TRANSPORT_PAUSED);
  // This vendor command is built after the address read yet leaves before it. Its code 0x007A gets
  // the vendor group added, which makes opcode 0xFC7A.
  BT_HDR *p = (BT_HDR *)GKI_getbuf(64);
  btsnd_hcic_vendor_spec_cmd(p, 0x007A, 0, nullptr, nullptr);
  // With credit for three, only one command leaves, which shows that the pause and not the window
  // holds the address read back.
  CommandComplete(0x1001, {0}, 3);  // credit for three
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(Op(g_sent[1]), 0xFC7A);
  btsnd_hcic_read_buffer_size();  // built during the pause: waits too
  CommandComplete(0xFC7A, {0}, 3);
  EXPECT_EQ(g_sent.size(), 2u);
  // The last answer left a window of three, so ending the pause releases both held commands at
  // once, in the order they were built.
  BTU_SetTransportState(BTU_TRANSPORT_NORMAL);
  ASSERT_EQ(g_sent.size(), 4u);
  EXPECT_EQ(Op(g_sent[2]), 0x1009);
  EXPECT_EQ(Op(g_sent[3]), 0x1005);
}

TEST_F(BtuTest, ResetLeavesAtOnceAfterAFlush) {
  btsnd_hcic_read_local_ver(0);
  btsnd_hcic_read_bd_addr();
  // Drops the queued address read and the wait for the version answer. Without it the reset would
  // sit behind a window of zero; with it the reset becomes the second command sent, with no answer
  // in between.
  btu_hcif_flush_cmd_queue();
  g_dev_state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
  ASSERT_TRUE(btsnd_hcic_reset(0));
  ASSERT_EQ(g_sent.size(), 2u);
  // Opcode 0x0C03 with the low byte first, then a parameter length of zero.
  EXPECT_EQ(g_sent[1], (Bytes{0x03, 0x0C, 0x00}));
  EXPECT_TRUE(Called("btm_acl_reset_paging()"));
  EXPECT_TRUE(Called("btm_acl_set_discing(0)"));
  CommandComplete(0x0C03, {0});
  EXPECT_TRUE(Called("btm_reset_complete()"));
}

TEST_F(BtuTest, AnswerWithoutCopyStillReachesItsReceiver) {
  // Nothing was sent, so no copy of a command exists and the receiver is chosen by the opcode in
  // the answer alone. The length 5 is the status and four letters.
  CommandComplete(0x0C14, {0, 'n', 'a', 'm', 'e'});
  EXPECT_TRUE(Called("btm_read_local_name_complete(p,5)"));
  /* A Command Complete whose return parameters lack even a status byte fails safely. */
  CommandComplete(0x0C56, {});
  EXPECT_TRUE(Called("btm_write_simple_paring_mode_complete(p)"));
  // The dispatcher puts 0x1F in place of the missing status, so the receiver reads a failure and
  // not whatever follows the event.
  EXPECT_EQ(zivo::fake::g_byte0["btm_write_simple_paring_mode_complete.p"], 0x1F);
}

TEST_F(BtuTest, VendorAnswerReachesTheCompletionSlot) {
  // The send call takes over this buffer, which is why the test never frees it. The log prints
  // opcodes in decimal: 64590 is 0xFC4E and 64536 is 0xFC18.
  BT_HDR *p = (BT_HDR *)GKI_getbuf(64);
  UINT8 data[2] = {1, 2};
  btsnd_hcic_vendor_spec_cmd(p, 0x004E, 2, data, VscCallback);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0], (Bytes{0x4E, 0xFC, 0x02, 1, 2}));
  CommandComplete(0xFC4E, {0x00, 0x77});
  EXPECT_EQ(g_cb, (std::vector<std::string>{"vsc op=64590 len=2 st=0"}));
  /* Command Status of a vendor command: the status as a one-byte result. */
  p = (BT_HDR *)GKI_getbuf(64);
  btsnd_hcic_vendor_spec_cmd(p, 0x0018, 0, nullptr, VscCallback);
  CommandStatus(0xFC18, 0x0C);
  EXPECT_EQ(g_cb.back(), "vsc op=64536 len=1 st=12");
}

TEST_F(BtuTest, LeRandAnswerReachesItsCallback) {
  btsnd_hcic_ble_rand(RandCallback);
  // The answer's opcode 0x2018 is printed as 8216. The callback given with the command has to
  // travel with the kept copy, since the event itself carries no pointer.
  CommandComplete(0x2018, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(Called("btm_ble_rand_enc_complete(p,8216,p)"));
  EXPECT_EQ(g_ptr["btm_ble_rand_enc_complete.p_enc_cplt_cback"], (const void *)RandCallback);
}

/* With two commands in flight, each Command Status finds its own command. */
TEST_F(BtuTest, CommandStatusIsMatchedByOpcode) {
  // Opens the window for two commands so that both are unanswered at the same time.
  btu_cb.hci_cmd_cb[0].cmd_window = 2;
  LAP lap = {0x9E, 0x8B, 0x33};
  btsnd_hcic_inquiry(lap, 8, 0);
  btsnd_hcic_auth_request(0x0042);
  ASSERT_EQ(g_sent.size(), 2u);
  // The answers come in the reverse of the sending order. Taking the oldest kept copy would pair
  // this failure with the inquiry; the match by opcode finds the authentication request, and its
  // copy supplies handle 66 (0x42), which a Command Status does not carry.
  CommandStatus(0x0411, 0x05, 1);
  CommandStatus(0x0401, 0x00, 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"btm_sec_auth_complete(66,5)"}));
  // Both copies must be released once answered, the successful inquiry's too.
  EXPECT_TRUE(GKI_queue_is_empty(&btu_cb.hci_cmd_cb[0].cmd_cmpl_q));
  /* An unexpected Command Status is traced and dispatched without a command. */
  CommandStatus(0x0405, 0x04);
  EXPECT_TRUE(zivo::fake::HasTrace("Event mismatch opcode=405 cmd opcode=0"));
  // With no kept copy there is no address to report, so the receiver must not be called with a
  // null one.
  EXPECT_FALSE(Called("btm_sec_connected(null,65535,4,0)"));
}

TEST_F(BtuTest, EightSecondsOfSilenceFailTheCommand) {
  BD_ADDR bda = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  btsnd_hcic_create_conn(bda, 0xCC18, 1, 0, 0, 1);
  btsnd_hcic_read_local_ver(0);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_TRUE(zivo::fake::TimerRunning(BTU_TASK, TIMER_0));
  // Each event word is one second of the command timer. Seven pass without effect and the eighth,
  // run separately below, fails the command.
  RunTask(std::vector<UINT16>(7, TIMER_0_EVT_MASK));
  EXPECT_FALSE(Called("btm_report_device_status(2)"));
  g_calls.clear();
  RunTask({TIMER_0_EVT_MASK});
  EXPECT_TRUE(zivo::fake::HasTrace("BTU HCI(id=0) command timeout - opcode 0x0405"));
  // The address comes from the kept copy of the command; 65535 (0xFFFF) stands where no handle was
  // assigned and 31 is status 0x1F. Both the security and the link receiver have to hear of the
  // failure.
  EXPECT_TRUE(Called("btm_sec_connected(001122334455,65535,31,0)"));
  EXPECT_TRUE(Called("l2c_link_hci_conn_comp(31,65535,001122334455)"));
  EXPECT_TRUE(Called("btm_report_device_status(2)"));
  ASSERT_EQ(g_sent.size(), 2u);  // the next command leaves with the window set to 1
  EXPECT_EQ(Op(g_sent[1]), 0x1001);
  /* A command answered by Command Complete fails with the single status byte 0x1F. */
  g_calls.clear();
  // The version read sent after the first time-out gets a full eight seconds of its own.
  RunTask(std::vector<UINT16>(8, TIMER_0_EVT_MASK));
  EXPECT_TRUE(Called("btm_read_local_version_complete(p,1)"));
  EXPECT_EQ(zivo::fake::g_byte0["btm_read_local_version_complete.p"], 0x1F);
}

TEST_F(BtuTest, TimeoutWithNothingAwaitedOnlyTraces) {
  // A closed window with no command awaited would block the queue for good. The time-out sets it
  // to 1 so that sending can go on.
  btu_cb.hci_cmd_cb[0].cmd_window = 0;
  btu_hcif_cmd_timeout(0);
  EXPECT_TRUE(zivo::fake::HasTrace("Cmd timeout; no cmd in queue"));
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].cmd_window, 1);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(BtuTest, TestModePassThroughGetsEveryAnswer) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  // The completion slot lies in the offset area ahead of the command bytes, so the offset must
  // leave room for it before hcic_set_vsc_cback writes there. The command bytes then start right
  // after the slot.
  p->offset = HCIC_CPLT_SLOT_SIZE;
  p->len = 3;
  p->event = 0;
  hcic_set_vsc_cback(p, VscCallback);
  UINT8 *d = (UINT8 *)(p + 1) + HCIC_CPLT_SLOT_SIZE;
  d[0] = 0x05;
  d[1] = 0x10;
  d[2] = 0;
  btu_hcif_send_cmd(0xF0, p);
  // The answer goes both to its usual receiver and to the function in the slot; 4101 is 0x1005.
  // The test-mode mark is cleared afterwards so that later answers take the normal way only.
  CommandComplete(0x1005, {0, 0xFD, 3, 0x40, 8, 0, 0, 0});
  EXPECT_TRUE(Called("btm_read_hci_buf_size_complete(p,8)"));
  EXPECT_EQ(g_cb, (std::vector<std::string>{"vsc op=4101 len=8 st=0"}));
  EXPECT_EQ(btu_cb.hci_cmd_cb[0].test_mode_cmd, 0);
}

TEST_F(BtuTest, HciOverIpcSendsCommandsToTheLiteStack) {
  BTU_SetTransportState(BTU_TRANSPORT_SWITCHED);
  EXPECT_TRUE(Called("PLATFORM_DisableHciTransport(1)"));
  // In the switched state the command goes to btm_uipc_send_buf and nothing reaches the serial
  // transport, which is told to stop and, on the return to normal, to start again.
  btsnd_hcic_read_bd_addr();
  EXPECT_EQ(g_uipc, 1);
  EXPECT_TRUE(g_sent.empty());
  BTU_SetTransportState(BTU_TRANSPORT_NORMAL);
  EXPECT_TRUE(Called("PLATFORM_DisableHciTransport(0)"));
}

/* ---- Event dispatch: every row reaches its receivers with the fields in place. ---- */

struct EvtCase {
  UINT8 code;
  Bytes params;
  // The complete list of calls in order; an empty list means that the event must reach no
  // receiver.
  std::vector<std::string> calls;
};

// Joins byte groups into one parameter block. Braces and parentheses differ here: {1, 0} is the
// two bytes 1 and 0, while Bytes(14, 0) is fourteen zero bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (auto &p : parts)
    b.insert(b.end(), p.begin(), p.end());
  return b;
}
// Addresses travel last byte first, and the dispatcher turns them round before any receiver sees
// them.
const Bytes kWireAddr = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};  // 00:11:22:33:44:55

TEST_F(BtuTest, EveryEventRowReachesItsHandler) {
  g_ret["l2c_link_hci_disc_comp"] = 0;
  // Fields are little-endian and a handle keeps only its low 12 bits: 42 20 is 0x2042 and is
  // reported as 66, 43 10 is 0x1043 and is reported as 67. Likewise 34 12 is 0x1234, printed as
  // 4660, and 80 0C is 0x0C80, printed as 3200.
  std::vector<EvtCase> cases = {
      {0x01, {0x00}, {"btm_process_inq_complete(0,3)"}},
      {0x02, Cat({{1}, Bytes(14, 0)}), {"btm_process_inq_results(p,0)"}},
      {0x03,
       Cat({{0, 0x42, 0x20}, kWireAddr, {1, 0}}),
       {"l2c_link_end_held_handle(66,001122334455,1)", "btm_sec_connected(001122334455,66,0,0)",
        "l2c_link_hci_conn_comp(0,66,001122334455)"}},
      {0x03,
       Cat({{0x0B, 0x42, 0x20}, kWireAddr, {1, 0}}),
       {"btm_sec_connected(001122334455,66,11,0)", "l2c_link_hci_conn_comp(11,66,001122334455)"}},
      {0x03, Cat({{0, 0x43, 0x00}, kWireAddr, {0, 0}}), {"btm_sco_connected(0,001122334455,67,p)"}},
      {0x04, Cat({kWireAddr, {0x0C, 0x02, 0x5A, 1}}), {"btm_sec_conn_req(001122334455,p)"}},
      {0x04, Cat({kWireAddr, {0, 0, 0, 2}}), {"btm_sco_conn_req(001122334455,p,2)"}},
      {0x05,
       {0, 0x43, 0x10, 0x13},
       {"l2c_link_hci_disc_comp(67,19)", "btm_sco_removed(67,19)", "btm_acl_disconnected(67)",
        "btm_sec_disconnected(67,19)"}},
      {0x05,
       {0x0C, 0x43, 0x10, 0x13},
       {"l2c_link_hci_disc_failed(67,12)", "btm_sec_disconnect_failed(67)",
        "btm_acl_set_discing(0)", "btm_acl_resubmit_page()"}},
      {0x06, {5, 0x42, 0}, {"btm_sec_auth_complete(66,5)"}},
      {0x07,
       Cat({{0}, kWireAddr, {'a', 'b'}}),
       {"btm_process_remote_name(001122334455,p,2,0)",
        "btm_sec_rmt_name_request_complete(001122334455,p,0)"}},
      {0x08, {0, 0x42, 0, 1}, {"btm_acl_encrypt_change(66,0,1)", "btm_sec_encrypt_change(66,0,1)"}},
      {0x09, {0, 0x42, 0}, {"btm_acl_link_key_change(66,0)"}},
      {0x0A, {0, 0x42, 0, 1}, {"btm_sec_mkey_comp_event(66,0,1)"}},
      {0x0B, Bytes(11, 0), {"btm_read_remote_features_complete(p)"}},
      {0x0C, Bytes(8, 0), {"btm_read_remote_version_complete(p)"}},
      {0x0D, Cat({{0, 0x42, 0, 1, 2}, Bytes(16, 0)}), {"btm_qos_setup_complete(0,66,p)"}},
      {0x10, {0x01}, {"btm_report_device_status(1)", "BTM_IsDeviceUp()"}},
      {0x12,
       Cat({{0}, kWireAddr, {1}}),
       {"l2c_link_role_changed(001122334455,1,0)", "btm_acl_role_changed(0,001122334455,1)"}},
      {0x13, {1, 0x42, 0, 2, 0}, {"l2c_link_process_num_completed_pkts(p)"}},
      {0x14,
       {0, 0x42, 0, 2, 0x20, 0},
       {"btm_sco_chk_pend_unpark(0,66)", "btm_pm_proc_mode_change(0,66,2,32)",
        "hidd_pm_proc_mode_change(0,66,2,32)"}},
      {0x15, Cat({{1}, kWireAddr, Bytes(16, 7)}), {"btm_return_link_keys_evt(p)"}},
      {0x15, {0}, {}},
      {0x16,
       kWireAddr,
       {"l2c_pin_code_request(001122334455)", "btm_sec_pin_code_request(001122334455)"}},
      {0x17, kWireAddr, {"btm_sec_link_key_request(001122334455)"}},
      {0x18,
       Cat({kWireAddr, Bytes(16, 9), {4}}),
       {"btm_sec_link_key_notification(001122334455,p,4)"}},
      {0x1C,
       {0, 0x42, 0x10, 0x34, 0x12},
       {"btm_process_clk_off_comp_evt(66,4660)", "btm_sec_update_clock_offset(66,4660)"}},
      {0x1C, {1, 0x42, 0x10, 0x34, 0x12}, {}},
      {0x1E, {0x42, 0x30}, {"l2c_link_hci_qos_violation(66)"}},
      {0x22, Cat({{1}, Bytes(14, 0)}), {"btm_process_inq_results(p,1)"}},
      {0x23, Cat({{0, 0x42, 0}, Bytes(10, 0)}), {"btm_read_remote_ext_features_complete(p)"}},
      {0x23, Cat({{4, 0x42, 0}, Bytes(10, 0)}), {"btm_read_remote_ext_features_failed(4,66)"}},
      {0x2C,
       Cat({{0, 0x44, 0}, kWireAddr, {2, 6, 4, 60, 0, 60, 0, 3}}),
       {"btm_sco_connected(0,001122334455,68,p)"}},
      {0x2D, {0, 0x44, 0, 6, 4, 60, 0, 30, 0}, {"btm_esco_proc_conn_chg(0,68,6,4,60,30)"}},
      {0x2E, Bytes(11, 0), {"btm_pm_proc_ssr_evt(p,11)"}},
      {0x2F, Cat({{1}, Bytes(254, 0)}), {"btm_process_inq_results(p,2)"}},
      {0x30, {0, 0x42, 0}, {"btm_sec_encrypt_change(66,0,1)"}},
      {0x30, {6, 0x42, 0}, {"btm_sec_encrypt_change(66,6,0)"}},
      {0x31, kWireAddr, {"btm_io_capabilities_req(p)"}},
      {0x32, Cat({kWireAddr, {1, 0, 3}}), {"btm_io_capabilities_rsp(p)"}},
      {0x33, Cat({kWireAddr, {1, 2, 3, 4}}), {"btm_proc_sp_req_evt(2,p)"}},
      {0x34, kWireAddr, {"btm_proc_sp_req_evt(4,p)"}},
      {0x35, kWireAddr, {"btm_proc_sp_req_evt(7,p)"}},
      {0x36, Cat({{0}, kWireAddr}), {"btm_simple_pair_complete(p)"}},
      {0x38, {0x42, 0, 0x80, 0x0C}, {"btm_proc_lsto_evt(66,3200)"}},
      {0x39, {0x42, 0}, {"l2c_enhanced_flush_complete()"}},
      {0x3B, Cat({kWireAddr, {1, 0, 0, 0}}), {"btm_proc_sp_req_evt(3,p)"}},
      {0x3C, Cat({kWireAddr, {1}}), {"btm_keypress_notif_evt(p)"}},
      {0x3D, Cat({kWireAddr, Bytes(8, 0)}), {"btm_sec_rmt_host_support_feat_evt(p)"}},
      {0x4F, {0}, {"btm_clb_sync_train_complete(p,1)"}},
      {0x54, {}, {"btm_clb_slave_page_resp_timeout_evt(p,0)"}},
      {0xFF, {0x1A, 1}, {"btm_vendor_specific_evt(p,2)"}},
      {0x21, {0}, {}},  // not served
  };
  for (auto &c : cases) {
    g_calls.clear();
    Event(c.code, c.params);
    // Comparing the whole list also catches a wrong order of receivers and a call too many.
    EXPECT_EQ(g_calls, c.calls) << "event 0x" << std::hex << int(c.code);
  }
  /* A connection reported on a handle another link holds reaches both receivers as failed. */
  g_ret["l2c_link_end_held_handle"] = 1;
  g_calls.clear();
  Event(0x03, Cat({{0, 0x42, 0x20}, kWireAddr, {1, 0}}));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"l2c_link_end_held_handle(66,001122334455,1)",
                                               "btm_sec_connected(001122334455,66,31,0)",
                                               "l2c_link_hci_conn_comp(31,66,001122334455)"}));
}

TEST_F(BtuTest, HardwareErrorResetsOnlyAWorkingDevice) {
  // The table test leaves this answer unscripted and sees only the status report and the query;
  // here the device counts as up and the reset must follow.
  g_ret["BTM_IsDeviceUp"] = 1;
  Event(0x10, {0x01});
  EXPECT_TRUE(zivo::fake::HasTrace("Ctlr H/w error event"));
  EXPECT_TRUE(Called("BTM_DeviceReset(p)"));
}

TEST_F(BtuTest, RoleChangeTraceFollowsTheLevel) {
  Event(0x12, Cat({{0}, kWireAddr, {1}}));
  EXPECT_TRUE(zivo::fake::HasTrace("btu_hcif_role_change_evt() BdAdddr:00:11:22:33:44:55"));
  // The trace from the first event would otherwise satisfy the search again and hide whether the
  // lower level silences it.
  zivo::fake::ClearTraces();
  btu_cb.trace_level = 2;
  Event(0x12, Cat({{0}, kWireAddr, {1}}));
  EXPECT_FALSE(zivo::fake::HasTrace("btu_hcif_role_change_evt()"));
}

TEST_F(BtuTest, EveryLeMetaSubEventReachesItsHandler) {
  std::vector<EvtCase> cases = {
      {0x01, Bytes(18, 0), {"btm_ble_conn_complete(p,19,0)"}},
      {0x02, {1, 0, 0, 1, 2, 3, 4, 5, 6, 2, 0xAA, 0xBB, 0xC0}, {"btm_ble_process_adv_pkt(p,13)"}},
      {0x03,
       {0, 0x42, 0, 0x18, 0, 1, 0, 0xF4, 1},
       {"l2cble_process_conn_update_evt(66,0,24,1,500)"}},
      {0x04, Bytes(11, 0), {"btm_ble_read_remote_features_complete(p)"}},
      {0x05, {0x42, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12}, {"btm_ble_ltk_request(66,p,4660)"}},
      {0x06,
       {0x42, 0, 6, 0, 12, 0, 0, 0, 0xF4, 1},
       {"l2cble_process_rc_param_request_evt(66,6,12,0,500)"}},
      {0x07,
       {0x42, 0, 0xFB, 0, 0x48, 8, 0x1B, 0, 0x48, 1},
       {"l2cble_process_data_length_change_evt(66,251,27)"}},
      {0x0A, Bytes(30, 0), {"btm_ble_conn_complete(p,31,1)"}},
      {0x0C, {0, 0x42, 0, 2, 2}, {"btm_ble_phy_update_evt(p,6)"}},
      {0x0D, Bytes(5, 0), {}},
  };
  for (auto &c : cases) {
    g_calls.clear();
    // The sub-event code travels as the first parameter byte. The lengths in the list follow from
    // that: 18 zero bytes reach the connection receiver as 19 because the code is counted, while
    // the advertising receiver gets 13, the bytes after the code.
    Event(0x3E, Cat({{c.code}, c.params}));
    EXPECT_EQ(g_calls, c.calls) << "sub-event 0x" << std::hex << int(c.code);
  }
  EXPECT_TRUE(zivo::fake::HasTrace("btu_ble_ll_conn_param_upd_evt"));
}

/* Short events and count fields that promise more than the event carries are dropped. */
TEST_F(BtuTest, MalformedEventsAreDropped) {
  // Each row is either too short for its fixed fields or claims more than it holds. For example,
  // twelve link keys are announced with room for one (6 + 16 = 22 bytes), two inquiry results with
  // 14 bytes for one, and an advertising length of 31 with a single byte behind it.
  std::vector<std::pair<UINT8, Bytes>> cases = {
      {0x03, Bytes(10, 0)},
      {0x05, {0, 0x42, 0}},
      {0x07, {0, 1, 2}},
      {0x0D, Bytes(20, 0)},
      {0x0E, {1, 0x03}},
      {0x0F, {0, 1, 0x01}},
      {0x12, Bytes(7, 0)},
      {0x13, {2, 0x42, 0, 1, 0}},
      {0x15, Cat({{12}, Bytes(22, 0)})},
      {0x02, Cat({{2}, Bytes(14, 0)})},
      {0x22, {1}},
      {0x18, Bytes(22, 0)},
      {0x2F, Bytes(254, 0)},
      /* An extended result carries one response and its 240 EIR bytes, never two. */
      {0x2F, Cat({{2}, Bytes(254, 0)})},
      {0x3E, {}},
      {0x3E, {0x01, 0}},
      {0x3E, {0x02, 1, 0, 0, 1, 2, 3, 4, 5, 6, 31, 0xAA}},
      {0x3E, {0x02, 2, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0xC0}},
  };
  for (auto &c : cases) {
    g_calls.clear();
    zivo::fake::ClearTraces();
    Event(c.first, c.second);
    EXPECT_TRUE(g_calls.empty()) << "event 0x" << std::hex << int(c.first);
    // The trace tells a rejected event from one that simply has no receiver, which would also
    // leave the call list empty.
    EXPECT_TRUE(zivo::fake::HasTrace("dropped")) << "event 0x" << std::hex << int(c.first);
  }
  /* A buffer shorter than its own header says. */
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  // The buffer holds 4 bytes, but its parameter length of 4 asks for 2 + 4 = 6. The check has to
  // be made against the buffer's length before any parameter is read.
  p->offset = 0;
  p->len = 4;
  UINT8 *d = (UINT8 *)(p + 1);
  d[0] = 0x05;
  d[1] = 0x04;
  g_calls.clear();
  btu_hcif_process_event(0, p);
  GKI_freebuf(p);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(BtuTest, H4ibssGoesToTheVendorHook) {
  // Static because a lambda used as a plain function pointer cannot capture locals. Statics
  // outlive the test, hence the clear on the next line when the test is repeated.
  static std::vector<int> hook;
  hook.clear();
  btu_cb.p_vs_evt_hdlr = [](UINT8 evt, void *) -> BOOLEAN {
    hook.push_back(evt);
    return TRUE;
  };
  Event(0xEF, {1, 2});
  EXPECT_EQ(hook, (std::vector<int>{7}));
}

/* ---- Stack task: routing and timers. ---- */

BT_HDR *Msg(UINT16 event) {
  // The header is filled in field by field because a fresh buffer is not assumed to be zeroed.
  // Whoever receives the message has to free it.
  BT_HDR *p = (BT_HDR *)GKI_getbuf(64);
  p->event = event;
  p->len = 0;
  p->offset = 0;
  p->layer_specific = 0;
  return p;
}

TEST_F(BtuTest, StartUpAndMailboxRouting) {
  static int range_hits;
  range_hits = 0;
  // A registered range receives its messages directly and owns them, so the handler frees the
  // buffer itself.
  btu_register_event_range(0x7700, [](BT_HDR *p) {
    range_hits++;
    GKI_freebuf(p);
  });
  for (UINT16 e : {0x1100, 0x1200, 0x1900, 0x9003, 0x7700, 0x7800, 0x3600})
    GKI_send_msg(BTU_TASK, 0, Msg(e));
  GKI_send_msg(BTU_TASK, 2, Msg(0x1234));
  // Three bits arrive in one event word and all must be served in the same pass: mailbox 0 first,
  // then mailbox 2, then the timer, as the order of the list shows. Event words are logged in
  // decimal, so 0x1100 appears as 4352 and 0x9003 as 36867.
  RunTask({TASK_MBOX_0_EVT_MASK | TASK_MBOX_2_EVT_MASK | TIMER_1_EVT_MASK});
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"btm_init()", "l2c_init()", "sdp_init()", "gatt_init()",
                                      "srvc_eng_init()", "SMP_Init()", "btm_ble_init()",
                                      "ZEM_InitStack()", "bta_sys_init()", "l2c_rcv_acl_data(4352)",
                                      "btm_route_sco_data(4608)", "l2c_link_segments_xmitted(6400)",
                                      "btm_ipc_msg_handler(36867)", "ftp_srvr_hdl_event(p)",
                                      "bta_sys_event(4660)", "bta_sys_timer_update()"}));
  EXPECT_EQ(range_hits, 1);
  EXPECT_TRUE(zivo::fake::TakeEvents(ZIVO_SV_TASK) & TASK_MBOX_0_EVT_MASK);
}

TEST_F(BtuTest, CommandPostedByAnotherTaskIsQueued) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  // This event marks the message as an HCI command for the queue. The window is open, so the three
  // bytes go out in the same pass.
  p->event = 0x1600;
  p->offset = 0;
  p->len = 3;
  UINT8 *d = (UINT8 *)(p + 1);
  d[0] = 0x09;
  d[1] = 0x10;
  d[2] = 0;
  GKI_send_msg(BTU_TASK, 0, p);
  RunTask({TASK_MBOX_0_EVT_MASK});
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0], (Bytes{0x09, 0x10, 0x00}));
}

TEST_F(BtuTest, EventRangesTakeSixSlots) {
  auto cb = [](BT_HDR *p) { GKI_freebuf(p); };
  // Same body as cb but a function of its own, so a replaced callback can be told from the old one
  // by its address.
  auto cb2 = [](BT_HDR *p) { GKI_freebuf(p); };
  // Offers seven ranges, 0x7000 to 0x7600, for six slots; the last finds none and must not push
  // out an earlier one.
  for (UINT16 r = 0x7000; r < 0x7700; r += 0x100)
    btu_register_event_range(r, cb);
  for (auto &slot : btu_cb.event_reg)
    EXPECT_NE(slot.event_range, 0x7600);
  // Registering a known range again replaces the callback in its slot and takes no new one, so
  // slot 1 still holds 0x7100. A null callback then clears an entry.
  btu_register_event_range(0x7000, cb2);
  EXPECT_EQ(btu_cb.event_reg[0].event_cb, (tBTU_EVENT_CALLBACK *)cb2);
  EXPECT_EQ(btu_cb.event_reg[1].event_range, 0x7100);
  btu_register_event_range(0x7100, nullptr);
  EXPECT_EQ(btu_cb.event_reg[1].event_cb, nullptr);
}

TEST_F(BtuTest, OneSecondListIsDeltaOrdered) {
  static std::vector<std::string> fired;
  fired.clear();
  TIMER_LIST_ENT a = {}, b = {}, c = {};
  // A timer of the user-function type carries its callback in param, so the lambda is first made a
  // function pointer and then stored as an integer.
  a.param = (uintptr_t)(tBTU_TIMER_CALLBACK *)[](TIMER_LIST_ENT *) {
    fired.push_back("a");
  };
  b.param = (uintptr_t)(tBTU_TIMER_CALLBACK *)[](TIMER_LIST_ENT *) {
    fired.push_back("b");
  };
  btu_start_timer(&a, BTU_TTYPE_USER_FUNC, 2);
  btu_start_timer(&b, BTU_TTYPE_USER_FUNC, 5);
  btu_start_timer(&c, BTU_TTYPE_MESH, 1);  // no callback: expires without effect
  // One hundred 10 ms ticks make the one-second period on which this list moves.
  EXPECT_EQ(zivo::fake::TimerTicks(BTU_TASK, TIMER_0), 100);
  btu_start_timer(&b, BTU_TTYPE_USER_FUNC, 5);  // restart: moved, not added twice
  // Each entry holds only its distance from the one before it: c 1, a 1 more, b 3 more. The
  // remaining time of b is their sum, 1 + 1 + 3 = 5.
  EXPECT_EQ(btu_remaining_time(&b), 5u);
  std::vector<std::vector<std::string>> per_tick;
  for (int t = 1; t <= 5; t++) {
    RunTask({TIMER_0_EVT_MASK});
    // Saves the list as it stands after second t at index t - 1. It only grows, so index 3 still
    // shows just a, and b joins at index 4.
    per_tick.push_back(fired);
  }
  EXPECT_EQ(per_tick[0], std::vector<std::string>{});
  EXPECT_EQ(per_tick[1], std::vector<std::string>{"a"});
  EXPECT_EQ(per_tick[3], std::vector<std::string>{"a"});
  EXPECT_EQ(per_tick[4], (std::vector<std::string>{"a", "b"}));
  RunTask({TIMER_0_EVT_MASK});
  EXPECT_FALSE(zivo::fake::TimerRunning(BTU_TASK, TIMER_0));
}

TEST_F(BtuTest, TimerFromAnotherTaskStartsOnTheMessage) {
  TIMER_LIST_ENT a = {};
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  // From another task the call only posts a message, since the timer lists belong to the stack
  // task. The hardware timer therefore starts when that task reads its mailbox, and stopping below
  // works the same way.
  btu_start_timer(&a, BTU_TTYPE_SDP, 30);
  EXPECT_FALSE(zivo::fake::TimerRunning(BTU_TASK, TIMER_0));
  zivo::fake::SetCurrentTask(BTU_TASK);
  RunTask({TASK_MBOX_0_EVT_MASK});
  EXPECT_TRUE(zivo::fake::TimerRunning(BTU_TASK, TIMER_0));
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  btu_stop_timer(&a);
  zivo::fake::SetCurrentTask(BTU_TASK);
  RunTask({TASK_MBOX_0_EVT_MASK});
  EXPECT_FALSE(zivo::fake::TimerRunning(BTU_TASK, TIMER_0));
}

TEST_F(BtuTest, QuickListAndTheVendorHook) {
  static std::vector<int> hook;
  hook.clear();
  btu_cb.p_vs_evt_hdlr = [](UINT8 evt, void *) -> BOOLEAN {
    hook.push_back(evt);
    return TRUE;
  };
  TIMER_LIST_ENT a = {}, b = {};
  btu_start_quick_timer(&a, BTU_TTYPE_L2CAP_CHNL_EVT, 1);
  // Type 99 has no receiver of its own, so its expiry goes to the vendor hook.
  btu_start_quick_timer(&b, 99, 2);
  EXPECT_EQ(zivo::fake::TimerTicks(BTU_TASK, TIMER_2), 1);
  // The second word also carries the bit that ends the task. The timer in it still has to be
  // served, or b would never reach the hook.
  RunTask({TIMER_2_EVT_MASK, TIMER_2_EVT_MASK | 0x8000});
  EXPECT_TRUE(Called("l2c_process_timeout(p)"));
  EXPECT_EQ(hook, (std::vector<int>{BTU_VS_INT_TIMEOUT_EVT}));
  EXPECT_FALSE(zivo::fake::TimerRunning(BTU_TASK, TIMER_2));
}

// Timers due before the next tick run on passes of their own: however many of them run, the
// quick list moves only on its 10 ms ticks. A stopped one never runs, and one re-armed from its
// own callback runs on the next pass, not again in the same one.
TEST_F(BtuTest, DueTimersLeaveTheQuickListToItsTicks) {
  static int runs;
  static TIMER_LIST_ENT again, stopped;
  runs = 0;
  TIMER_LIST_ENT chan = {};
  again = {};
  stopped = {};
  btu_start_quick_timer(&chan, BTU_TTYPE_L2CAP_CHNL, 3);
  again.param = (uintptr_t)(tBTU_TIMER_CALLBACK *)[](TIMER_LIST_ENT * p) {
    runs++;
    btu_start_quick_timer_now(p, BTU_TTYPE_USER_FUNC);
  };
  // Shares the callback of the other timer, so a single run of the stopped one would push the
  // count past 50.
  stopped.param = again.param;
  btu_start_quick_timer_now(&again, BTU_TTYPE_USER_FUNC);
  btu_start_quick_timer_now(&stopped, BTU_TTYPE_USER_FUNC);
  btu_stop_quick_timer(&stopped);
  EXPECT_FALSE(stopped.in_use);
  // Fifty passes give exactly fifty runs: a timer re-armed in its own callback waits for the next
  // pass. The three-tick channel timer must not have moved meanwhile.
  RunTask(std::vector<UINT16>(50, BTU_QUICK_DUE_EVT));
  EXPECT_EQ(runs, 50);
  EXPECT_FALSE(Called("l2c_process_timeout(p)"));
  // Two real ticks leave the channel timer one short; the third one below expires it.
  RunTask({TIMER_2_EVT_MASK, TIMER_2_EVT_MASK});
  EXPECT_FALSE(Called("l2c_process_timeout(p)"));
  RunTask({TIMER_2_EVT_MASK});
  EXPECT_TRUE(Called("l2c_process_timeout(p)"));
  // Moved onto the tick list, a due timer leaves the due passes.
  btu_start_quick_timer(&again, BTU_TTYPE_USER_FUNC, 1);
  RunTask({BTU_QUICK_DUE_EVT, BTU_QUICK_DUE_EVT});
  // The count is also unchanged by the tick passes above, although the timer was still armed
  // during them: due timers run only on their own event.
  EXPECT_EQ(runs, 50);
  // Takes the timer off the list before the test ends, as it is still armed for one tick.
  btu_stop_quick_timer(&again);
}

// The stack task held up for 100 ms (ten 10 ms periods of its quick timer ran out, one event
// bit set): a 200 ms quick timer still fires on its 20th tick, not ten ticks late. A timer
// started while the task catches up (before it takes the timer event) counts from its start.
TEST_F(BtuTest, QuickTimersCatchUpTheTicksTheTaskMissed) {
  static int tick, fired_200, fired_100;
  tick = 0;
  fired_200 = fired_100 = -1;
  TIMER_LIST_ENT t200 = {}, t100 = {};
  t200.param = (uintptr_t)(tBTU_TIMER_CALLBACK *)[](TIMER_LIST_ENT *) {
    fired_200 = tick;
  };
  t100.param = (uintptr_t)(tBTU_TIMER_CALLBACK *)[](TIMER_LIST_ENT *) {
    fired_100 = tick;
  };
  // Moves the test's clock and tells the fake how many periods ran out behind the single event
  // bit, which is the number the task has to catch up.
  auto pass = [](int periods) {
    tick += periods;
    zivo::fake::SetTimerExpiries(BTU_TASK, TIMER_2, (UINT32)periods);
  };
  btu_start_quick_timer(&t200, BTU_TTYPE_USER_FUNC, 20);
  for (int i = 0; i < 5; i++) {
    pass(1);
    RunTask({TIMER_2_EVT_MASK});
  }
  pass(10); /* held up */
  // Started at tick 15, after the ten periods passed but before the task handles them. They must
  // not be charged to it: it is due at 15 + 10 = 25, and not at once.
  btu_start_quick_timer(&t100, BTU_TTYPE_USER_FUNC, 10);
  RunTask({TIMER_2_EVT_MASK});
  // The bound of 60 ends the loop if a timer is lost, so the test fails on its checks and does not
  // hang.
  while ((fired_200 < 0 || fired_100 < 0) && tick < 60) {
    pass(1);
    RunTask({TIMER_2_EVT_MASK});
  }
  // Five single ticks and the ten caught up leave 20 - 15 = 5, so it fires at tick 20.
  EXPECT_EQ(fired_200, 20);
  EXPECT_EQ(fired_100, 25);
  EXPECT_FALSE(zivo::fake::TimerRunning(BTU_TASK, TIMER_2));
}

TEST_F(BtuTest, RegisteredTimerGetsUnknownTypes) {
  static int hits;
  hits = 0;
  TIMER_LIST_ENT a = {};
  btu_register_timer(&a, 200, 1, [](TIMER_LIST_ENT *) { hits++; });
  RunTask({TIMER_0_EVT_MASK});
  EXPECT_EQ(hits, 1);
  // Adds 10 where the first callback adds 1, so a run after deregistration would show up as 11.
  btu_register_timer(&a, 200, 1, [](TIMER_LIST_ENT *) { hits += 10; });
  btu_deregister_timer(&a);
  RunTask({TIMER_0_EVT_MASK});
  EXPECT_EQ(hits, 1);
}

/* ---- Kept-event lists. ---- */

/* A full list makes room without losing a data notice that adds something: each case fills a
 * list, then one more event arrives; what the list hands on must hold every mark not followed by
 * an equal mark or an opening or end of its key, and end each key in the state it ends in. */
TEST_F(BtuTest, AFullKeptListKeepsEveryDataNoticeThatAddsSomething) {
  // The key sits in the upper 16 bits and what happened in the lower 16: data for key 2 is
  // 0x00020003. The mask lets the list compare keys alone.
  const UINT32 kMask = 0xFFFF0000u;
  auto code = [](UINT16 key, UINT16 what) { return ((UINT32)key << 16) | what; };
  enum : UINT16 { kOpen = 1, kEnd = 2, kData = 3 };
  struct Ev {
    UINT32 code;
    UINT8 kind;
  };
  // Gives each event the kind the list uses when it makes room: openings and ends set a key's
  // state, and a data notice is a mark.
  auto ev = [&](UINT16 key, UINT16 what) {
    return Ev{code(key, what), what == kOpen  ? (UINT8)BTU_PEND_OPEN
                               : what == kEnd ? (UINT8)BTU_PEND_END
                                              : (UINT8)BTU_PEND_MARK};
  };
  /* Key 1's link ends and comes again and again on a listening port; key 2's peer sent data. */
  std::vector<Ev> churn = {ev(1, kEnd)};
  for (int i = 0; i < 15; i++) {
    churn.push_back(ev(1, kOpen));
    churn.push_back(ev(1, kEnd));
  }
  struct Case {
    const char *what;
    std::vector<Ev> before; /* fills the list */
    Ev last;
  } cases[] = {
      {"a notice before a churn, another opening arrives", {}, ev(1, kOpen)},
      {"a notice after the churn, another opening arrives", {}, ev(1, kOpen)},
      {"the notice arrives at a list full of openings and ends", {}, ev(2, kData)},
  };
  cases[0].before = {ev(2, kData)};
  cases[0].before.insert(cases[0].before.end(), churn.begin(), churn.end());
  cases[1].before = churn;
  cases[1].before.push_back(ev(2, kData));
  cases[2].before = churn;
  cases[2].before.push_back(ev(1, kOpen));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tBTU_PEND pend = {};
    for (const Ev &e : c.before)
      btu_pend_push(&pend, e.code, e.kind, kMask);
    ASSERT_EQ(BTU_PEND_MAX, pend.count);
    btu_pend_push(&pend, c.last.code, c.last.kind, kMask);
    std::vector<UINT32> out;
    UINT32 got;
    while (btu_pend_pop(&pend, &got))
      out.push_back(got);
    // Exactly one copy: a lost notice would leave key 2's data unread, and a doubled one would
    // report it twice.
    EXPECT_EQ(1, std::count(out.begin(), out.end(), code(2, kData))) << "the data notice went";
    UINT32 last1 = 0;
    for (UINT32 g : out)
      if ((g & kMask) == code(1, 0))
        last1 = g;
    // Openings and ends in the middle may go, but the last one handed on for key 1 must still be
    // the opening, as it was in the events pushed.
    EXPECT_EQ(code(1, kOpen), last1) << "key 1 ends open";
  }
  zivo::fake::TakeEvents(BTU_TASK);
}
}  // namespace
