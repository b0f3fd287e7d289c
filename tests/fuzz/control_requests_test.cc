// Control requests through the server task that the control fuzz target found faults in: each
// answered, and every buffer it took back in its pool.
#include <gtest/gtest.h>

#include <cstring>

#include "../stack/btm/btm_cmds.h"
#include "control_harness.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "bta/hl/bta_hl_co.h"
#include "bta/hl/bta_hl_int.h"
#include "bta/sys/bta_sys.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/fm/zivo_sv_fm.h"
#include "server/hl/zivo_sv_hl.h"
#include "server/tm/zivo_sv_tm.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "udrv/uipc_msg.h"

/* The completion of a raw HCI command of the test-mode module (stack task). */
void zivo_sv_tm_hci_cback(tBTM_VSC_CMPL *p_result);

namespace {

using zivo::fuzz::Bytes;

Bytes Frame(uint16_t id, const void *payload, uint16_t len) {
  Bytes f = {uint8_t(len + 2), uint8_t((len + 2) >> 8), uint8_t(id), uint8_t(id >> 8)};
  f.insert(f.end(), (const uint8_t *)payload, (const uint8_t *)payload + len);
  return f;
}

// The status (the first two payload bytes) of every answer to request id that a client got: the
// frames it was sent are cut out of the bytes written to its socket.
std::vector<int> AnswersIn(const std::vector<zivo::fuzz::ControlSent> &sent, uint16_t id,
                           int slot) {
  Bytes stream;
  for (auto &s : sent)
    if (s.slot == slot)
      stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
  std::vector<int> out;
  for (size_t i = 0; i + 4 <= stream.size();) {
    size_t len = stream[i] | stream[i + 1] << 8;
    uint16_t frame_id = uint16_t(stream[i + 2] | stream[i + 3] << 8);
    if (len < 2 || i + 2 + len > stream.size())
      break;
    if (frame_id == (id | 0x8000) && len >= 4)
      out.push_back(stream[i + 4] | stream[i + 5] << 8);
    i += 2 + len;
  }
  return out;
}

std::vector<int> Answers(uint16_t id, int slot = 0) {
  return AnswersIn(zivo::fuzz::ControlTakeSent(), id, slot);
}

class ControlRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fuzz::ControlStart();
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 0, {});
    zivo::fuzz::ControlRun();
    zivo::fuzz::ControlTakeSent();
  }
  void TearDown() override {
    zivo::fuzz::ControlStop();
    zivo::fake::Reset();
  }
};

TEST_F(ControlRequests, AdvertisingDataForAnInstanceIsFreedWhenRefused) {
  for (uint8_t inst : {1, 4, 5}) {
    SCOPED_TRACE(int(inst));
    const int before = zivo::fake::Outstanding();
    tZIVO_DM_SET_CONFIG cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.config_mask = ZIVO_DM_CONFIG_BLE_ADV_CONFIG_MASK;
    cfg.enable = TRUE;
    cfg.adv_config.inst_id = inst;
    cfg.adv_config.adv_data_mask = 0xFFFF;
    cfg.adv_config.len = 3;
    cfg.adv_config.num_service = 2;
    cfg.adv_config.service_data_len = 2;
    cfg.adv_config.proprietary.num_elem = 1;
    cfg.adv_config.proprietary.elem[0].len = 2;
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0,
                                   Frame(ZIVO_DM_MSGID_SET_CONFIG_CMD, &cfg, sizeof(cfg)));
    zivo::fuzz::ControlRun();
    std::vector<int> answers = Answers(ZIVO_DM_MSGID_SET_CONFIG_CMD);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0], 0);
    EXPECT_EQ(zivo::fake::Outstanding(), before);
  }
}

}  // namespace

namespace {

// Whichever allocation of a set-configuration request fails (its stack-task copy, or the
// message that carries it there), the request is answered once and nothing stays allocated.
TEST_F(ControlRequests, SetConfigurationIsAnsweredWhateverAllocationFails) {
  for (int n = 0; n <= 8; n++) {
    SCOPED_TRACE(n);
    const int before = zivo::fake::Outstanding();
    tZIVO_DM_SET_CONFIG cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.config_mask = ZIVO_DM_CONFIG_NAME_MASK;
    cfg.enable = TRUE;
    snprintf((char *)cfg.name, sizeof(cfg.name), "name-%d", n);
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0,
                                   Frame(ZIVO_DM_MSGID_SET_CONFIG_CMD, &cfg, sizeof(cfg)));
    zivo::fake::SetGetbufLimit(n);
    zivo::fuzz::ControlRun();
    zivo::fake::SetGetbufLimit(-1);
    zivo::fuzz::ControlRun();
    std::vector<int> answers = Answers(ZIVO_DM_MSGID_SET_CONFIG_CMD);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0] == 0 || answers[0] == ZIVO_DM_NO_RESOURCES) << answers[0];
    EXPECT_EQ(zivo::fake::Outstanding(), before);
  }
}

// A set-configuration that turns Bluetooth off, or on, and whose message to the device manager
// finds no buffer is answered "no resources" and leaves no request in progress: the next one is
// taken. Whichever allocation fails, the request is either answered at once or posted.
TEST_F(ControlRequests, BluetoothOnOrOffThatCannotBePostedIsAnsweredAndLeavesNoneInProgress) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "enable" : "disable");
    bool refused_at_post = false, posted = false;
    for (int n = 0; n <= 8 && !posted; n++) {
      SCOPED_TRACE(n);
      TearDown();
      SetUp();
      zivo_sv_dm_cb.enable = !on;
      zivo::fuzz::ControlHoldAppTask(true);
      const size_t queued = zivo::fake::MboxCount(BTU_TASK, p_bta_sys_cfg->mbox);
      tZIVO_DM_SET_CONFIG cfg;
      memset(&cfg, 0, sizeof(cfg));
      cfg.enable = on;
      const Bytes frame = Frame(ZIVO_DM_MSGID_SET_CONFIG_CMD, &cfg, sizeof(cfg));
      zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, frame);
      zivo::fake::SetGetbufLimit(n);
      zivo::fuzz::ControlRun();
      zivo::fake::SetGetbufLimit(-1);
      zivo::fuzz::ControlRun();
      posted = zivo::fake::MboxCount(BTU_TASK, p_bta_sys_cfg->mbox) > queued;
      std::vector<int> answers = Answers(ZIVO_DM_MSGID_SET_CONFIG_CMD);
      if (posted) {
        EXPECT_TRUE(answers.empty()); /* answered when the device manager reports */
        break;
      }
      ASSERT_EQ(answers, std::vector<int>{ZIVO_DM_NO_RESOURCES});
      refused_at_post |= n > 0;
      EXPECT_EQ(zivo_sv_dm_cb.set_config_client_num, ZIVO_CLIENT_NONE);
      EXPECT_EQ(zivo_sv_dm_cb.int_req_mask & ZIVO_SV_DM_INT_REQUEST, 0);
      EXPECT_FALSE(zivo_sv_dm_cb.new_bt_config.enable);
      /* The next one is taken: posted, not answered "already in progress". */
      zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, frame);
      zivo::fuzz::ControlRun();
      EXPECT_TRUE(Answers(ZIVO_DM_MSGID_SET_CONFIG_CMD).empty());
      EXPECT_GT(zivo::fake::MboxCount(BTU_TASK, p_bta_sys_cfg->mbox), queued);
    }
    EXPECT_TRUE(posted);
    EXPECT_TRUE(refused_at_post);
  }
}

}  // namespace

namespace {

// Test-mode requests whose work cannot be handed to the stack task are answered "no resources"
// and leave nothing allocated.
TEST_F(ControlRequests, TestModeRequestsAreAnsweredWhenTheirWorkCannotBePosted) {
  const struct {
    uint16_t id;
    Bytes payload;
  } cases[] = {{ZIVO_TM_MSGID_VSE_REGISTER_CMD, {0x05, 0x00}},
               {ZIVO_TM_MSGID_READ_VERSION_CMD, {}},
               {ZIVO_TM_MSGID_DIAG_STATS_CMD, {0x01}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.id);
    const int before = zivo::fake::Outstanding();
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0,
                                   Frame(c.id, c.payload.data(), uint16_t(c.payload.size())));
    zivo::fake::SetGetbufLimit(0);
    zivo::fuzz::ControlRun();
    zivo::fake::SetGetbufLimit(-1);
    std::vector<int> answers = Answers(c.id);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], ZIVO_TM_NO_RESOURCES);
    EXPECT_EQ(zivo::fake::Outstanding(), before);
  }
}

}  // namespace

namespace {

// A vendor command sent as a raw HCI command reaches its completion twice. When another client's
// vendor command took the marker between the two reports, the second report is not taken for
// that command's answer: the other client gets its own answer, and only that.
TEST_F(ControlRequests, ASecondReportOfARawVendorCommandIsNotAnotherRequestsAnswer) {
  Bytes raw(262, 0);
  raw[0] = 0x48, raw[1] = 0xFC, raw[6] = 1;  // opcode 0xFC48, no parameters, no swap
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0,
                                 Frame(ZIVO_TM_MSGID_HCI_DIRECT_CMD, raw.data(), 262));
  zivo::fuzz::ControlRun();
  UINT8 ok = 0;
  tBTM_VSC_CMPL report = {0xFC48, 1, &ok};
  zivo_sv_tm_hci_cback(&report);
  EXPECT_EQ(Answers(ZIVO_TM_MSGID_HCI_DIRECT_CMD).size(), 1u);

  zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 1, {});
  zivo::fuzz::ControlHoldAppTask(true);
  Bytes vsc(262, 0);
  vsc[0] = 0x49;  // opcode 0x0049, no parameters
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 1,
                                 Frame(ZIVO_TM_MSGID_VSC_CMD, vsc.data(), 262));
  zivo::fuzz::ControlRun();
  zivo_sv_tm_hci_cback(&report);
  zivo::fuzz::ControlRun();
  EXPECT_TRUE(Answers(ZIVO_TM_MSGID_HCI_DIRECT_CMD, 1).empty());
  zivo::fuzz::ControlHoldAppTask(false);
  zivo::fuzz::ControlRun();
  std::vector<int> vsc_answers = Answers(ZIVO_TM_MSGID_VSC_CMD, 1);
  ASSERT_EQ(vsc_answers.size(), 1u);
  EXPECT_EQ(vsc_answers[0], 0xFC49);  // the reply names the vendor command's own opcode
}

}  // namespace

namespace {

// The LE module's requests whose reply comes from the stack task: the owner leaves while the
// work waits there and another client takes LE service; the reply reaches nobody.
TEST_F(ControlRequests, LeRepliesFromTheStackTaskGoToTheRequesterOnly) {
  const struct {
    uint16_t id;
    uint16_t len;
  } cases[] = {{1710, 8}, {1711, 2}, {1712, 136}, {1713, 396}, {1721, 296}, {1727, 8}};
  Bytes enable(8, 0);
  for (auto &c : cases) {
    SCOPED_TRACE(c.id);
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(1700, enable.data(), 8));
    zivo::fuzz::ControlRun();
    ASSERT_EQ(Answers(1700), std::vector<int>{0});
    zivo::fuzz::ControlHoldAppTask(true);
    Bytes rec(c.len, 0);
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(c.id, rec.data(), c.len));
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_CLOSE, 0, {});
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 1, {});
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 1, Frame(1700, enable.data(), 8));
    zivo::fuzz::ControlRun();
    zivo::fuzz::ControlHoldAppTask(false);
    zivo::fuzz::ControlRun();
    auto sent = zivo::fuzz::ControlTakeSent();
    EXPECT_EQ(AnswersIn(sent, 1700, 1), std::vector<int>{0});
    EXPECT_TRUE(AnswersIn(sent, c.id, 1).empty());
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_CLOSE, 1, {});
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 0, {});
    zivo::fuzz::ControlRun();
    zivo::fuzz::ControlTakeSent();
  }
}

}  // namespace

namespace {

// The mesh's coexistence scan rate: the stack task stores 4800 / rate as the scan interval with
// a fixed window; a rate of 0 is refused before anything changes; work that cannot be handed to
// the stack task is answered "no resources" and leaves nothing allocated.
TEST_F(ControlRequests, MeshScanRate) {
  btm_cb.devcb.local_lmp_features[1][0] |= 0x02;  // LE host support
  tBTM_BLE_INQ_CB *p_inq = &btm_cb.ble_ctr_cb.inq_var;
  p_inq->scan_interval = 0x60;
  p_inq->scan_window = 0x30;
  p_inq->scan_type = 0;
  const uint8_t enable[2] = {0, 0};
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(2300, enable, 2));
  zivo::fuzz::ControlRun();
  ASSERT_EQ(Answers(2300), std::vector<int>{0});

  const uint8_t zero[2] = {0, 1};
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(2302, zero, 2));
  zivo::fuzz::ControlRun();
  EXPECT_EQ(Answers(2302), std::vector<int>{200});
  EXPECT_EQ(p_inq->scan_interval, 0x60);
  EXPECT_EQ(p_inq->scan_type, 0);

  // The enabled mesh observes: a change of the scan parameters restarts that scan, so the
  // commands sent so far leave the count first.
  auto drain = [] {
    std::vector<zivo::btm_test::Cmd> cmds = zivo::btm_test::TakeCommands();
    btu_hcif_flush_cmd_queue();
    return cmds;
  };
  drain();
  const uint8_t rate[2] = {2, 1};
  const int before = zivo::fake::Outstanding();
  for (int n = 0; n <= 1; n++) {
    SCOPED_TRACE(n);
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(2302, rate, 2));
    zivo::fake::SetGetbufLimit(n);
    zivo::fuzz::ControlRun();
    zivo::fake::SetGetbufLimit(-1);
    EXPECT_EQ(Answers(2302), std::vector<int>{209});
    EXPECT_EQ(zivo::fake::Outstanding(), before);
    EXPECT_EQ(p_inq->scan_interval, 0x60);
  }

  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(2302, rate, 2));
  zivo::fuzz::ControlRun();
  EXPECT_EQ(Answers(2302), std::vector<int>{0});
  EXPECT_EQ(p_inq->scan_interval, 2400);
  EXPECT_EQ(p_inq->scan_window, 48);
  EXPECT_EQ(p_inq->scan_type, 1);
  bool params_sent = false;
  for (const zivo::btm_test::Cmd &c : drain())
    params_sent =
        params_sent || (c.opcode == 0x200B && c.params.size() >= 3 && c.params[0] == 0x01 &&
                        c.params[1] == 0x60 && c.params[2] == 0x09);
  EXPECT_TRUE(params_sent);
  EXPECT_EQ(zivo::fake::Outstanding(), before);
}

// The mesh owner leaves while its requests wait for the stack task and another client takes its
// slot: the answers reach nobody, the mesh is stopped without a word, and it is free again.
TEST_F(ControlRequests, MeshAnswersFollowTheOwnerNotItsSlot) {
  const uint8_t enable[2] = {0, 0};
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(2300, enable, 2));
  zivo::fuzz::ControlRun();
  ASSERT_EQ(Answers(2300), std::vector<int>{0});

  zivo::fuzz::ControlHoldAppTask(true);
  Bytes send(1028, 0);
  send[2] = 0x13, send[3] = 0x16, send[1026] = 4;
  const uint8_t rate[2] = {2, 1};
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(2303, send.data(), 1028));
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(2302, rate, 2));
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_CLOSE, 0, {});
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 0, {});
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 1, {});
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 1, Frame(2300, enable, 2));
  zivo::fuzz::ControlRun();
  zivo::fuzz::ControlHoldAppTask(false);
  zivo::fuzz::ControlRun();
  auto sent = zivo::fuzz::ControlTakeSent();
  for (auto &s : sent)
    EXPECT_NE(s.slot, 0) << "the client in the departed owner's slot got something";
  EXPECT_EQ(AnswersIn(sent, 2300, 1), std::vector<int>{0});
}

// ---- the server health module ----

// The health module's requests with its confirmations fed in as the stack task forwards them,
// the data sockets on the fake socket server, and the call-outs called as the stack task does.
class HlRequests : public ControlRequests {
 protected:
  static constexpr UINT8 kApp = zivo::fuzz::kHlApp, kMcl = zivo::fuzz::kHlMcl;
  static constexpr UINT16 kMdl = zivo::fuzz::kHlMdl;

  static void Request(uint16_t id, const Bytes &payload) {
    zivo::fuzz::ControlHlRequest(id, payload);
  }
  static void Bta(UINT16 event, const tBTA_HL &rec) {
    zivo::fuzz::ControlHlForward(event, &rec, sizeof(rec));
  }
  static void Register(const Bytes &saved = Bytes(16 * 18, 0)) {
    zivo::fuzz::ControlHlRegister(saved);
  }
  void OpenChannel() {
    ASSERT_TRUE(zivo::fuzz::ControlHlOpenChannel());
    auto opens = Messages(zivo::fuzz::ControlTakeSent(), 0x45E7);
    ASSERT_EQ(1u, opens.size());
    ASSERT_EQ(0, opens[0][0] | opens[0][1] << 8);
    ASSERT_EQ(31, opens[0][14]);
  }
  /* The payloads of the messages with this id sent to slot 0. */
  static std::vector<Bytes> Messages(const std::vector<zivo::fuzz::ControlSent> &sent,
                                     uint16_t id) {
    Bytes stream;
    for (auto &s : sent)
      if (s.slot == 0)
        stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
    std::vector<Bytes> out;
    for (size_t i = 0; i + 4 <= stream.size();) {
      size_t len = stream[i] | stream[i + 1] << 8;
      if (len < 2 || i + 2 + len > stream.size())
        break;
      if (uint16_t(stream[i + 2] | stream[i + 3] << 8) == id)
        out.emplace_back(stream.begin() + long(i) + 4, stream.begin() + long(i) + 2 + long(len));
      i += 2 + len;
    }
    return out;
  }
  /* The call-ins of one kind posted since the last look: {handle, status}. */
  static std::vector<std::pair<int, int>> CallIns(UINT16 event) {
    zivo::fuzz::ControlRun();
    std::vector<std::pair<int, int>> out;
    /* The answer's record after its header: the channel's 32-bit link handle, then the status. */
    constexpr size_t kHdl = offsetof(tBTA_HL_CI_GET_PUT_DATA, mdl_handle) - sizeof(BT_HDR);
    constexpr size_t kStatus = offsetof(tBTA_HL_CI_GET_PUT_DATA, status) - sizeof(BT_HDR);
    for (auto &m : zivo::fuzz::ControlTakeHlAppMsgs()) {
      if (m.event != event || m.body.size() <= kStatus)
        continue;
      UINT32 h;
      memcpy(&h, &m.body[kHdl], sizeof(h));
      out.push_back({(int)h, m.body[kStatus]});
    }
    return out;
  }
};

TEST_F(HlRequests, CallOutsAnswerFromTheRegistration) {
  Bytes saved(16 * 18, 0);
  saved[15 * 18 + 4] = 0x34; /* slot 15: MDL id 0x1234, inactive */
  saved[15 * 18 + 5] = 0x12;
  saved[2 * 18 + 8] = 1; /* slot 2: active */
  Register(saved);
  auto regs = Messages(zivo::fuzz::ControlTakeSent(), 0x85DE);
  ASSERT_EQ(1u, regs.size());
  EXPECT_EQ(kApp, regs[0][2]);

  UINT8 n = 0;
  EXPECT_TRUE(bta_hl_co_get_num_of_mdep(0, &n));
  EXPECT_EQ(1, n);
  EXPECT_FALSE(bta_hl_co_get_num_of_mdep(1, &n));
  EXPECT_FALSE(bta_hl_co_get_num_of_mdep(3, &n));
  tBTA_HL_MDEP_CFG cfg;
  EXPECT_TRUE(bta_hl_co_get_mdep_config(0, 1, 0, 9, &cfg));
  EXPECT_EQ(BTA_HL_MDEP_ROLE_SOURCE, cfg.mdep_role);
  ASSERT_EQ(1, cfg.num_of_mdep_data_types);
  EXPECT_EQ(0x1004, cfg.data_cfg[0].data_type);
  EXPECT_EQ(1000, cfg.data_cfg[0].max_rx_apdu_size);
  EXPECT_STREQ("ECG", cfg.data_cfg[0].desp);
  EXPECT_EQ(9, zivo_sv_hl_cb.registered[0].mdep_cfg[0].mdep_id);
  for (auto [app, idx] : std::vector<std::pair<UINT8, UINT8>>{{0, 0}, {0, 2}, {1, 1}, {3, 1}}) {
    SCOPED_TRACE(int(app) * 10 + idx);
    EXPECT_FALSE(bta_hl_co_get_mdep_config(app, idx, 0, 9, &cfg));
  }
  tBTA_HL_ECHO_CFG echo;
  EXPECT_TRUE(bta_hl_co_get_echo_config(2, &echo));
  EXPECT_EQ(100, echo.max_rx_apdu_size);
  EXPECT_EQ(100, echo.max_tx_apdu_size);

  tBTA_HL_MDL_CFG mdl[17];
  memset(mdl, 0xEE, sizeof(mdl));
  EXPECT_TRUE(bta_hl_co_load_mdl_config(0, 16, mdl));
  EXPECT_EQ(0x1234, mdl[15].mdl_id);
  EXPECT_FALSE(mdl[15].active);
  EXPECT_TRUE(mdl[2].active);
  EXPECT_EQ(0, mdl[0].mtu);
  EXPECT_FALSE(bta_hl_co_load_mdl_config(0, 17, mdl));
  EXPECT_FALSE(bta_hl_co_load_mdl_config(1, 16, mdl));

  /* Saves and deletes reach the owner as 1516; slot 16 is no slot. */
  tBTA_HL_MDL_CFG c;
  memset(&c, 0, sizeof(c));
  c.time = 3;
  c.mtu = 672;
  c.mdl_id = 0x0102;
  c.active = TRUE;
  c.fcs = 0x11;
  bta_hl_co_save_mdl(0, 16, &c);
  zivo::fuzz::ControlRun();
  EXPECT_TRUE(Messages(zivo::fuzz::ControlTakeSent(), 0x45EC).empty());
  bta_hl_co_save_mdl(0, 4, &c);
  bta_hl_co_delete_mdl(0, 4);
  bta_hl_co_delete_mdl(0, 16);
  zivo::fuzz::ControlRun();
  auto saves = Messages(zivo::fuzz::ControlTakeSent(), 0x45EC);
  ASSERT_EQ(2u, saves.size());
  EXPECT_EQ((Bytes{kApp, 4, 3, 0, 0xA0, 0x02, 0x02, 0x01, 0, 0, 1, 0, 0x11, 0, 0, 0, 0, 0, 0, 0}),
            saves[0]);
  EXPECT_EQ((Bytes{kApp, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), saves[1]);

  /* The names were kept whole and terminated. */
  EXPECT_EQ(35u, strlen(zivo_sv_hl_cb.registered[0].registered_cfg.service_name));
  EXPECT_EQ(75u, strlen(zivo_sv_hl_cb.registered[0].registered_cfg.service_desc));
  EXPECT_EQ(35u, strlen(zivo_sv_hl_cb.registered[0].registered_cfg.provider_name));
}

TEST_F(HlRequests, FramePayloadInTwoReadsCallsInAfterTheSecond) {
  OpenChannel();
  auto &sock = zivo::fuzz::ControlHlSocket(0);
  sock.to_read = {0x10, 0x00, 1, 2, 3, 4, 5, 6};
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
  zivo::fuzz::ControlRun();
  auto msgs = zivo::fuzz::ControlTakeHlAppMsgs();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(BTA_HL_API_SEND_DATA_EVT, msgs[0].event);
  const int armed = sock.rx_ready;

  UINT8 buf[16] = {};
  bta_hl_co_get_tx_data(0, kMdl, 16, buf, BTA_HL_CI_GET_TX_DATA_EVT);
  EXPECT_TRUE(CallIns(BTA_HL_CI_GET_TX_DATA_EVT).empty());
  EXPECT_EQ(armed + 1, sock.rx_ready);
  for (UINT8 i = 7; i <= 16; i++)
    sock.to_read.push_back(i);
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl, 0}}), CallIns(BTA_HL_CI_GET_TX_DATA_EVT));
  for (UINT8 i = 0; i < 16; i++)
    EXPECT_EQ(i + 1, buf[i]);
  /* The next header is read only after the send confirmation. */
  EXPECT_EQ(armed + 1, sock.rx_ready);
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  rec.dch_send_data_cfm = {BTA_HL_STATUS_OK, kMdl, kMcl, kApp};
  Bta(BTA_HL_DCH_SEND_DATA_CFM_EVT, rec);
  EXPECT_EQ(armed + 2, sock.rx_ready);
  auto cfms = Messages(zivo::fuzz::ControlTakeSent(), 0x45EB);
  ASSERT_EQ(1u, cfms.size());
  EXPECT_EQ((Bytes{0, 0, kApp, 0, kMdl, 0, kMcl, 31}), cfms[0]);

  /* A frame for another channel's handle, or out of turn, fails at once. */
  bta_hl_co_get_tx_data(0, kMdl + 1, 4, buf, BTA_HL_CI_GET_TX_DATA_EVT);
  bta_hl_co_get_tx_data(0, kMdl, 4, buf, BTA_HL_CI_GET_TX_DATA_EVT);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl + 1, 1}, {kMdl, 1}}),
            CallIns(BTA_HL_CI_GET_TX_DATA_EVT));
}

TEST_F(HlRequests, SocketFullMidApduFinishesOnTheWritableReport) {
  OpenChannel();
  auto &sock = zivo::fuzz::ControlHlSocket(0);
  UINT8 apdu[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  sock.room = 5;
  bta_hl_co_put_rx_data(0, kMdl, sizeof(apdu), apdu, BTA_HL_CI_PUT_RX_DATA_EVT);
  EXPECT_TRUE(CallIns(BTA_HL_CI_PUT_RX_DATA_EVT).empty());
  EXPECT_EQ(5u, sock.written.size());
  EXPECT_EQ(1, sock.tx_ready);
  /* Another APDU meanwhile is refused: the socket is full. */
  UINT8 other[3] = {0xAA, 0xBB, 0xCC};
  bta_hl_co_put_rx_data(0, kMdl, sizeof(other), other, BTA_HL_CI_PUT_RX_DATA_EVT);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl, 1}}), CallIns(BTA_HL_CI_PUT_RX_DATA_EVT));
  sock.room = SIZE_MAX;
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_TX_READY);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl, 0}}), CallIns(BTA_HL_CI_PUT_RX_DATA_EVT));
  EXPECT_EQ(Bytes(apdu, apdu + sizeof(apdu)), sock.written);
  /* An APDU for no channel. */
  bta_hl_co_put_rx_data(0, kMdl + 1, sizeof(other), other, BTA_HL_CI_PUT_RX_DATA_EVT);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl + 1, BTA_HL_STATUS_INVALID_MDL_HANDLE}}),
            CallIns(BTA_HL_CI_PUT_RX_DATA_EVT));
}

/* The client that took the start of an APDU leaves: the rest goes to nobody, the next client
 * starts on a whole APDU, and the health module hears the APDU failed. */
TEST_F(HlRequests, ApduPartlyWrittenToAClientThatLeftFails) {
  OpenChannel();
  auto &sock = zivo::fuzz::ControlHlSocket(0);
  UINT8 apdu[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  sock.room = 5;
  bta_hl_co_put_rx_data(0, kMdl, sizeof(apdu), apdu, BTA_HL_CI_PUT_RX_DATA_EVT);
  EXPECT_TRUE(CallIns(BTA_HL_CI_PUT_RX_DATA_EVT).empty());
  /* A readable report whose read finds nothing: the client is gone. */
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl, BTA_HL_STATUS_FAIL}}),
            CallIns(BTA_HL_CI_PUT_RX_DATA_EVT));
  sock.written.clear();
  sock.room = SIZE_MAX;
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_OPEN);
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_TX_READY);
  EXPECT_TRUE(CallIns(BTA_HL_CI_PUT_RX_DATA_EVT).empty());
  EXPECT_TRUE(sock.written.empty()) << "the new client gets no tail of an old APDU";
}

TEST_F(HlRequests, ClientThatClosesItsSocketIsNotPolled) {
  OpenChannel();
  auto &sock = zivo::fuzz::ControlHlSocket(0);
  const int armed = sock.rx_ready;
  /* A readable report whose read finds nothing: the client is gone. */
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
  zivo::fuzz::ControlRun();
  EXPECT_EQ(armed, sock.rx_ready);
  EXPECT_EQ(1, sock.resets);
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_CLOSE);
  zivo::fuzz::ControlRun();
  EXPECT_EQ(armed, sock.rx_ready);
  /* The next client is read again. */
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_OPEN);
  zivo::fuzz::ControlRun();
  EXPECT_EQ(armed + 1, sock.rx_ready);
}

/* A readable report whose read finds nothing while the client is still there (a report of a
 * client that left, or of the channel's earlier opening, reaching the next client) lets the
 * client stay: reading goes on, and the client's next frame is read. */
TEST_F(HlRequests, AReadyNoticeThatFindsTheClientStillThereKeepsIt) {
  OpenChannel();
  auto &sock = zivo::fuzz::ControlHlSocket(0);
  const int armed = sock.rx_ready;
  sock.idle = true;
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
  zivo::fuzz::ControlRun();
  EXPECT_EQ(0, sock.resets) << "a client still there was let go";
  EXPECT_EQ(armed + 1, sock.rx_ready) << "reading stopped";
  sock.to_read = {4, 0, 1, 2, 3, 4};
  zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
  zivo::fuzz::ControlRun();
  bool sent = false;
  for (auto &m : zivo::fuzz::ControlTakeHlAppMsgs())
    sent = sent || m.event == BTA_HL_API_SEND_DATA_EVT;
  EXPECT_TRUE(sent) << "the client's next frame was not read";
}

/* The peer's control channel, its create of `mdl_id` reported, and the client's 1505 answer
 * accepting it; the reply's status. */
static const BD_ADDR kHlPeer = {1, 2, 3, 4, 5, 6};
void PeerCreates(UINT16 mdl_id) {
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  rec.dch_create_ind = {zivo::fuzz::kHlMcl,       zivo::fuzz::kHlApp,
                        zivo::fuzz::kHlLocalMdep, mdl_id,
                        BTA_HL_DCH_CFG_RELIABLE,  {}};
  bdcpy(rec.dch_create_ind.bd_addr, kHlPeer);
  zivo::fuzz::ControlHlForward(BTA_HL_DCH_CREATE_IND_EVT, &rec, sizeof(rec));
}
int AnswerCreate(UINT16 mdl_id, UINT8 response_code) {
  zivo::fuzz::ControlHlRequest(
      1505, {zivo::fuzz::kHlApp, zivo::fuzz::kHlMcl, 1, 2, 3, 4, 5, 6, zivo::fuzz::kHlLocalMdep,
             BTA_HL_DCH_CFG_RELIABLE, UINT8(mdl_id), UINT8(mdl_id >> 8), response_code, 0});
  auto a = Answers(1505);
  return a.size() == 1 ? a[0] : -1;
}
int AcceptCreate(UINT16 mdl_id) {
  return AnswerCreate(mdl_id, 0);
}
void PeerOpensCtrl() {
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  rec.cch_open_ind.mcl_handle = zivo::fuzz::kHlMcl;
  rec.cch_open_ind.app_handle = zivo::fuzz::kHlApp;
  bdcpy(rec.cch_open_ind.bd_addr, kHlPeer);
  zivo::fuzz::ControlHlForward(BTA_HL_CCH_OPEN_IND_EVT, &rec, sizeof(rec));
}
void DataOpened(UINT16 mdl_handle, UINT16 mdl_id) {
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  rec.dch_open_ind = {mdl_handle,
                      zivo::fuzz::kHlMcl,
                      zivo::fuzz::kHlApp,
                      zivo::fuzz::kHlLocalMdep,
                      mdl_id,
                      BTA_HL_DCH_MODE_RELIABLE,
                      TRUE,
                      1000};
  zivo::fuzz::ControlHlForward(BTA_HL_DCH_OPEN_IND_EVT, &rec, sizeof(rec));
}

/* The posts the module makes on its own toward the health service while the pools are dry:
 * the refusal of a peer's data channel request it has no room for, and the close of a control
 * channel its last data channel left idle. Each reaches the service once a buffer is free (else
 * the peer's request stays unanswered, or the link stays up, for good), and not at all once the
 * control channel's end is heard first (its handle may name the next channel by then). */
TEST_F(HlRequests, ItsOwnPostsWhileDryAreMadeOnceABufferIsFree) {
  struct Case {
    const char *name;
    UINT16 api_event;
    bool ended;
  } cases[] = {{"refusal", BTA_HL_API_DCH_CREATE_RSP_EVT, false},
               {"refusal", BTA_HL_API_DCH_CREATE_RSP_EVT, true},
               {"idle close", BTA_HL_API_CCH_CLOSE_EVT, false},
               {"idle close", BTA_HL_API_CCH_CLOSE_EVT, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.ended ? ", channel ended first" : ""));
    TearDown();
    SetUp();
    Register();
    tBTA_HL rec;
    memset(&rec, 0, sizeof(rec));
    if (c.api_event == BTA_HL_API_DCH_CREATE_RSP_EVT) {
      /* A create on a control channel the module keeps no record of: refused. */
      rec.dch_create_ind = {kMcl, kApp, zivo::fuzz::kHlLocalMdep, 0x20, BTA_HL_DCH_CFG_RELIABLE,
                            {}};
      bdcpy(rec.dch_create_ind.bd_addr, kHlPeer);
      zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_DCH_CREATE_IND_EVT, &rec, sizeof(rec));
    } else {
      PeerOpensCtrl();
      PeerCreates(0x20);
      ASSERT_EQ(0, AcceptCreate(0x20));
      DataOpened(kMdl, 0x20);
      rec.dch_close_ind = {TRUE, kMdl, kMcl, kApp};
      zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_DCH_CLOSE_IND_EVT, &rec, sizeof(rec));
    }
    zivo::fuzz::ControlTakeHlAppMsgs();
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      zivo::fuzz::ControlRun();
      zivo_sv_owner_retry_ends();
      zivo::fuzz::ControlRun();
    }
    auto Posted = [&] {
      int n = 0;
      for (const auto &m : zivo::fuzz::ControlTakeHlAppMsgs())
        n += m.event == c.api_event;
      return n;
    };
    EXPECT_EQ(0, Posted());
    if (c.ended) {
      memset(&rec, 0, sizeof(rec));
      rec.cch_close_ind = {FALSE, kMcl, kApp};
      Bta(BTA_HL_CCH_CLOSE_IND_EVT, rec);
    }
    zivo_sv_owner_retry_ends();
    zivo::fuzz::ControlRun();
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(c.ended ? 0 : 1, Posted());
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
  }
}

TEST_F(HlRequests, AnswerToThePeersRecreateOfAnOpenIdGoesToTheNewConnection) {
  Register();
  PeerOpensCtrl();
  PeerCreates(0x20);
  ASSERT_EQ(0, AcceptCreate(0x20));
  DataOpened(kMdl, 0x20);
  zivo::fuzz::ControlTakeSent();
  /* The peer creates 0x20 again while its channel is open. */
  PeerCreates(0x20);
  ASSERT_EQ(0, AcceptCreate(0x20));
  const tZIVO_SV_HL_DATA_CON *d = zivo_sv_hl_cb.data_con;
  EXPECT_EQ(ZIVO_SV_HL_DATA_CON_STATE_OPENED, d[0].state) << "the open connection keeps its state";
  EXPECT_EQ(kMdl, d[0].mdl_handle);
  EXPECT_EQ(ZIVO_SV_HL_DATA_CON_STATE_OPENING, d[1].state);
  auto rsps = zivo::fuzz::ControlTakeHlAppMsgs();
  ASSERT_FALSE(rsps.empty());
  EXPECT_EQ(BTA_HL_API_DCH_CREATE_RSP_EVT, rsps.back().event);
  DataOpened(kMdl + 1, 0x20);
  EXPECT_EQ(kMdl, d[0].mdl_handle);
  EXPECT_EQ(ZIVO_SV_HL_DATA_CON_STATE_OPENED, d[1].state);
  EXPECT_EQ(kMdl + 1, d[1].mdl_handle);
  auto opens = Messages(zivo::fuzz::ControlTakeSent(), 0x45E7);
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(0, opens[0][0] | opens[0][1] << 8);
  EXPECT_EQ(32, opens[0][14]) << "the new connection's socket";
}

/* A peer's abort ends the data connection in set-up on its control channel: the client's own
 * open fails and the module takes requests again; a create the client accepted ends with a
 * failed open event. */
TEST_F(HlRequests, PeersAbortEndsTheConnectionInSetUp) {
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "the client's open" : "the peer's create");
    TearDown();
    SetUp();
    Register();
    tBTA_HL rec;
    memset(&rec, 0, sizeof(rec));
    if (own) {
      Request(1504, {kApp, 1, 2, 3, 4, 5, 6, 0, 0x01, 0x10, 0, 2, zivo::fuzz::kHlLocalMdep, 1});
      rec.cch_open_cfm = {BTA_HL_STATUS_OK, 0, kMcl, kApp, {}};
      bdcpy(rec.cch_open_cfm.bd_addr, kHlPeer);
      Bta(BTA_HL_CCH_OPEN_CFM_EVT, rec);
      ASSERT_EQ(ZIVO_SV_HL_STATE_DATA_OPENING, zivo_sv_hl_cb.state);
    } else {
      PeerOpensCtrl();
      PeerCreates(0x20);
      ASSERT_EQ(0, AcceptCreate(0x20));
    }
    ASSERT_EQ(ZIVO_SV_HL_DATA_CON_STATE_OPENING, zivo_sv_hl_cb.data_con[0].state);
    zivo::fuzz::ControlTakeSent();
    memset(&rec, 0, sizeof(rec));
    rec.dch_abort_ind = {kMcl, kApp};
    Bta(BTA_HL_DCH_ABORT_IND_EVT, rec);
    auto opens = Messages(zivo::fuzz::ControlTakeSent(), 0x45E7);
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(1403 + BTA_HL_STATUS_ABORTED, opens[0][0] | opens[0][1] << 8);
    EXPECT_EQ(ZIVO_SV_HL_STATE_IDLE, zivo_sv_hl_cb.state);
    for (const auto &d : zivo_sv_hl_cb.data_con)
      EXPECT_EQ(ZIVO_SV_HL_DATA_CON_STATE_FREE, d.state);
    for (const auto &u : zivo_sv_hl_cb.uipc_channels)
      EXPECT_FALSE(u.in_use);
  }
}

/* The health service names each channel by its link handle (its MCAP handle and a serial in
 * the high byte). The module keeps that and makes its requests with it, so that one made for a
 * channel that ended reaches no channel opened on the same handle since; the client knows the
 * channel by its plain handle, in events and requests. */
TEST_F(HlRequests, ChannelsAreKeptByTheServicesLinkHandle) {
  const UINT16 mcl = 0x0300 | kMcl, mdl = 0x0500 | kMdl;
  Register();
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  rec.cch_open_ind = {mcl, kApp, {}};
  bdcpy(rec.cch_open_ind.bd_addr, kHlPeer);
  Bta(BTA_HL_CCH_OPEN_IND_EVT, rec);
  memset(&rec, 0, sizeof(rec));
  rec.dch_create_ind = {mcl, kApp, zivo::fuzz::kHlLocalMdep, 0x20, BTA_HL_DCH_CFG_RELIABLE, {}};
  bdcpy(rec.dch_create_ind.bd_addr, kHlPeer);
  Bta(BTA_HL_DCH_CREATE_IND_EVT, rec);
  auto reqs = Messages(zivo::fuzz::ControlTakeSent(), 0x45EA);
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ(kMcl, reqs[0][9]) << "the client's control channel handle";
  zivo::fuzz::ControlTakeHlAppMsgs();
  ASSERT_EQ(0, AcceptCreate(0x20));
  auto msgs = zivo::fuzz::ControlTakeHlAppMsgs();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(BTA_HL_API_DCH_CREATE_RSP_EVT, msgs[0].event);
  EXPECT_EQ(mcl, msgs[0].body[0] | msgs[0].body[1] << 8) << "the answer names the link";
  memset(&rec, 0, sizeof(rec));
  rec.dch_open_ind = {mdl,  mcl, kApp, zivo::fuzz::kHlLocalMdep, 0x20, BTA_HL_DCH_MODE_RELIABLE,
                      TRUE, 1000};
  Bta(BTA_HL_DCH_OPEN_IND_EVT, rec);
  auto opens = Messages(zivo::fuzz::ControlTakeSent(), 0x45E7);
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(kMdl, opens[0][10] | opens[0][11] << 8) << "the client's data handle";
  EXPECT_EQ(kMcl, opens[0][18]);
  Request(1506, {UINT8(kMdl), 0});
  EXPECT_EQ(Answers(1506), std::vector<int>{0});
  msgs = zivo::fuzz::ControlTakeHlAppMsgs();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(BTA_HL_API_DCH_CLOSE_EVT, msgs[0].event);
  EXPECT_EQ(mdl, msgs[0].body[0] | msgs[0].body[1] << 8) << "the close names the link";
}

/* A create the client refuses ends there (the health module reports nothing more of it): its
 * connection is released, and a later abort of the peer's next set-up finds that one. */
TEST_F(HlRequests, RefusedCreateReleasesItsConnection) {
  Register();
  PeerOpensCtrl();
  PeerCreates(0x20);
  ASSERT_EQ(0, AnswerCreate(0x20, 1));
  auto rsps = zivo::fuzz::ControlTakeHlAppMsgs();
  ASSERT_FALSE(rsps.empty());
  EXPECT_EQ(BTA_HL_API_DCH_CREATE_RSP_EVT, rsps.back().event);
  for (const auto &d : zivo_sv_hl_cb.data_con)
    EXPECT_EQ(ZIVO_SV_HL_DATA_CON_STATE_FREE, d.state);
  PeerCreates(0x21);
  ASSERT_EQ(0, AcceptCreate(0x21));
  zivo::fuzz::ControlTakeSent();
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  rec.dch_abort_ind = {kMcl, kApp};
  Bta(BTA_HL_DCH_ABORT_IND_EVT, rec);
  auto opens = Messages(zivo::fuzz::ControlTakeSent(), 0x45E7);
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(0x21, opens[0][20] | opens[0][21] << 8) << "the aborted set-up's MDL id";
  for (const auto &d : zivo_sv_hl_cb.data_con)
    EXPECT_EQ(ZIVO_SV_HL_DATA_CON_STATE_FREE, d.state);
}

/* A reconnect that fails after the health module took it is confirmed without its MDL id:
 * the client's connection is released all the same. */
TEST_F(HlRequests, FailedReconnectReleasesItsConnection) {
  Register();
  PeerOpensCtrl();
  Request(1507, {kApp, 1, 2, 3, 4, 5, 6, 0, 0x01, 0x10, 0, 0, 0x30, 0x00});
  ASSERT_EQ(std::vector<int>{0}, Answers(1507));
  ASSERT_EQ(ZIVO_SV_HL_STATE_DATA_RECONNECTING, zivo_sv_hl_cb.state);
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  rec.dch_reconnect_cfm = {
      BTA_HL_STATUS_FAIL, BTA_HL_INVALID_MDL_HANDLE, kMcl, kApp, 0, 0, 0, FALSE, 0};
  Bta(BTA_HL_DCH_RECONNECT_CFM_EVT, rec);
  auto evts = Messages(zivo::fuzz::ControlTakeSent(), 0x45E9);
  ASSERT_EQ(1u, evts.size());
  EXPECT_EQ(1403 + BTA_HL_STATUS_FAIL, evts[0][0] | evts[0][1] << 8);
  EXPECT_EQ(ZIVO_SV_HL_STATE_IDLE, zivo_sv_hl_cb.state);
  for (const auto &d : zivo_sv_hl_cb.data_con)
    EXPECT_EQ(ZIVO_SV_HL_DATA_CON_STATE_FREE, d.state);
  for (const auto &u : zivo_sv_hl_cb.uipc_channels)
    EXPECT_FALSE(u.in_use);
}

/* The client's open whose control channel opened but whose data channel request finds no
 * buffer: the client hears 206 in its open event (nothing else would ever answer it), the
 * module takes requests again, and the next open goes out on the control channel still open. */
TEST_F(HlRequests, AnOpenWhoseDataChannelFindsNoBufferIsAnsweredAndTheModuleTakesRequests) {
  Register();
  const Bytes open = {kApp, 1, 2, 3, 4, 5, 6, 0, 0x01, 0x10, 0, 2, zivo::fuzz::kHlLocalMdep, 1};
  Request(1504, open);
  ASSERT_EQ(std::vector<int>{0}, Answers(1504));
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  rec.cch_open_cfm = {BTA_HL_STATUS_OK, 0, kMcl, kApp, {}};
  bdcpy(rec.cch_open_cfm.bd_addr, kHlPeer);
  zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, BTA_HL_CCH_OPEN_CFM_EVT, &rec, sizeof(rec));
  zivo::fuzz::ControlTakeHlAppMsgs();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    zivo::fuzz::ControlRun();
  }
  auto opens = Messages(zivo::fuzz::ControlTakeSent(), 0x45E7);
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(206, opens[0][0] | opens[0][1] << 8);
  EXPECT_EQ(ZIVO_SV_HL_STATE_IDLE, zivo_sv_hl_cb.state);
  for (const auto &d : zivo_sv_hl_cb.data_con)
    EXPECT_EQ(ZIVO_SV_HL_DATA_CON_STATE_FREE, d.state);
  Request(1504, open);
  EXPECT_EQ(std::vector<int>{0}, Answers(1504));
  EXPECT_EQ(ZIVO_SV_HL_STATE_DATA_OPENING, zivo_sv_hl_cb.state);
  auto msgs = zivo::fuzz::ControlTakeHlAppMsgs();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(BTA_HL_API_DCH_OPEN_EVT, msgs.back().event);
}

/* A registration that finds no buffer while an open is under way is answered 206 and leaves
 * that open in progress. */
TEST_F(HlRequests, ARegistrationThatFindsNoBufferLeavesTheOpenUnderWayInProgress) {
  Register();
  Request(1504, {kApp, 1, 2, 3, 4, 5, 6, 0, 0x01, 0x10, 0, 2, zivo::fuzz::kHlLocalMdep, 1});
  ASSERT_EQ(ZIVO_SV_HL_STATE_CTRL_OPENING, zivo_sv_hl_cb.state);
  Bytes mdep(214, 0);
  mdep[2] = 1;
  mdep[4] = 0x04, mdep[5] = 0x10;
  mdep[6] = 0xE8, mdep[7] = 0x03;
  mdep[8] = 0xE8, mdep[9] = 0x03;
  Request(1509, mdep);
  zivo::fuzz::ControlTakeSent();
  Bytes reg(436, 0);
  reg[146] = 1;
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0,
                                 Frame(1502, reg.data(), uint16_t(reg.size())));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    zivo::fuzz::ControlRun();
  }
  EXPECT_EQ(std::vector<int>{206}, Answers(1502));
  EXPECT_EQ(ZIVO_SV_HL_STATE_CTRL_OPENING, zivo_sv_hl_cb.state);
}

TEST_F(HlRequests, RequestsShorterThanTheirRecordAreRefused) {
  struct Case {
    uint16_t id;
    size_t len;
  };
  for (Case c : std::vector<Case>{{1500, 16},
                                  {1501, 1},
                                  {1502, 436},
                                  {1503, 1},
                                  {1504, 14},
                                  {1505, 14},
                                  {1506, 2},
                                  {1507, 14},
                                  {1508, 4},
                                  {1509, 214},
                                  {1510, 6}}) {
    SCOPED_TRACE(c.id);
    for (size_t len : {size_t(0), c.len - 1}) {
      Request(c.id, Bytes(len, 0xFF));
      auto sent = zivo::fuzz::ControlTakeSent();
      auto replies = Messages(sent, uint16_t(c.id | 0x8000));
      ASSERT_EQ(1u, replies.size());
      EXPECT_EQ(200, replies[0][0] | replies[0][1] << 8);
      if (c.id == 1502) {
        EXPECT_EQ((Bytes{200, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), replies[0]);
      }
    }
  }
}

}  // namespace

namespace {

// The FM module: a request shorter than its record is refused (200) and nothing reaches the
// application layer; while one client holds FM, another client's requests get 205, its enable
// included.
TEST_F(ControlRequests, FmRequestsOfTheWrongLengthOrClient) {
  auto held_back = [](uint16_t id, uint16_t len, int slot) {
    Bytes rec(len, 0);
    const int before = zivo::fake::Outstanding();
    zivo::fuzz::ControlHoldAppTask(true);
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, uint16_t(slot), Frame(id, rec.data(), len));
    zivo::fuzz::ControlRun();
    EXPECT_EQ(zivo::fake::Outstanding(), before) << id << " reached the application layer";
    zivo::fuzz::ControlHoldAppTask(false);
    zivo::fuzz::ControlRun();
    return Answers(id, slot);
  };
  EXPECT_EQ(held_back(2150, 23, 0), std::vector<int>{200});
  Bytes enable(24, 0);
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(2150, enable.data(), 24));
  zivo::fuzz::ControlRun();
  ASSERT_EQ(Answers(2150), std::vector<int>{0});
  const struct {
    uint16_t id, len;
  } shorts[] = {{2155, 15}, {2156, 83}, {2154, 1}, {2159, 7}, {2168, 1}};
  for (auto &c : shorts) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(held_back(c.id, c.len, 0), std::vector<int>{200});
  }
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 1, {});
  zivo::fuzz::ControlRun();
  zivo::fuzz::ControlTakeSent();
  EXPECT_EQ(held_back(2150, 24, 1), std::vector<int>{205});
  EXPECT_EQ(held_back(2154, 2, 1), std::vector<int>{205});
  EXPECT_EQ(held_back(2171, 0, 1), std::vector<int>{205});
}

}  // namespace

namespace {

// The payloads of the frames with this id that a client got.
std::vector<Bytes> FramesIn(const std::vector<zivo::fuzz::ControlSent> &sent, uint16_t id,
                            int slot) {
  Bytes stream;
  for (auto &s : sent)
    if (s.slot == slot)
      stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
  std::vector<Bytes> out;
  for (size_t i = 0; i + 4 <= stream.size();) {
    size_t len = stream[i] | stream[i + 1] << 8;
    if (len < 2 || i + 2 + len > stream.size())
      break;
    if (uint16_t(stream[i + 2] | stream[i + 3] << 8) == id)
      out.emplace_back(stream.begin() + long(i + 4), stream.begin() + long(i + 2 + len));
    i += 2 + len;
  }
  return out;
}

// The RDS items as the holder receives them, in the layouts of the decoder's records; texts
// never beyond their arrays; nothing once the holder's slot has another client.
TEST_F(ControlRequests, FmRdsItemsReachTheHolderInTheirLayouts) {
  Bytes enable(24, 0);
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(2150, enable.data(), 24));
  zivo::fuzz::ControlRun();
  ASSERT_EQ(Answers(2150), std::vector<int>{0});

  static const UINT8 ps_unterminated[12] = {'N', 'O', ' ', 'Z', 'E', 'R', 'O', '!', 'X', 'Y'};
  static const UINT8 eon_ps[9] = "OTHER FM";
  struct Case {
    const char *name;
    tBTA_RDS_EVT event;
    void (*fill)(tBTA_FM_RDS *);
    uint16_t id;
    Bytes want;
  } cases[] = {
      {"PS not terminated within its array",
       BTA_RDS_PS_EVT,
       [](tBTA_FM_RDS *r) { r->p_data = ps_unterminated; },
       0x4000 | 2201,
       {'N', 'O', ' ', 'Z', 'E', 'R', 'O', '!', 0}},
      {"RPTOR", BTA_RDS_RPTOR_EVT, [](tBTA_FM_RDS *r) { r->rptor_set = 2; }, 0x4000 | 2210, {2}},
      {"ODA announcement",
       BTA_RDS_ODA_EVT,
       [](tBTA_FM_RDS *r) {
         r->oda.aid = 0x1234;
         r->oda.grp_type = 0x3A;
         r->oda.data_info.sys_info = 0xBEEF;
       },
       0x4000 | 2206,
       {0x34, 0x12, 0x3A, 0, 0xEF, 0xBE, 0, 0, 0, 0}},
      {"TMC data",
       BTA_RDS_TMC_EVT,
       [](tBTA_FM_RDS *r) {
         r->oda.aid = 0xCD46;
         r->oda.grp_type = 0x8A;
         r->oda.data_info.msg_body = {0x15, 0x1111, 0x2233};
       },
       0x4000 | 2212,
       {0x46, 0xCD, 0x8A, 0, 0x15, 0, 0x11, 0x11, 0x33, 0x22}},
      {"emergency warning",
       BTA_RDS_EWS_EVT,
       [](tBTA_FM_RDS *r) {
         r->seg_data = {0x03, 0xAAAA, 0xBBCC};
       },
       0x4000 | 2208,
       {0x03, 0, 0xAA, 0xAA, 0xCC, 0xBB}},
      {"slow labelling code",
       BTA_RDS_SLC_EVT,
       [](tBTA_FM_RDS *r) {
         r->slc.slc_type = BTA_RDS_SLC_ECC;
         r->slc.data.ecc = {0x03, 0xE1};
       },
       0x4000 | 2209,
       {0, 0, 0x03, 0xE1}},
      {"AF list", BTA_RDS_AF_EVT,
       [](tBTA_FM_RDS *r) {
         r->af_data = tBTA_RDS_AF_LIST{};
         r->af_data.num_af = 1;
         r->af_data.af_type[0] = BTA_FM_AF_FM;
         r->af_data.af_list[0] = 8850;
         r->af_data.method = BTA_RDS_AF_M_A;
       },
       0x4000 | 2200,
       [] {
         Bytes b(78, 0);
         b[0] = 1, b[2] = 1, b[28] = 8850 & 0xFF, b[29] = 8850 >> 8;
         return b;
       }()},
      {"EON name",
       BTA_RDS_EON_EVT,
       [](tBTA_FM_RDS *r) {
         r->eon.pi_eon = 0xC0DE;
         r->eon.sub_code = BTA_RDS_EON_PS;
         r->eon.data.p_data = eon_ps;
       },
       0x4000 | 2211,
       {0xDE, 0xC0, 0, 0, 'O', 'T', 'H', 'E', 'R', ' ', 'F', 'M', 0}},
      {"EON TA_B",
       BTA_RDS_EON_EVT,
       [](tBTA_FM_RDS *r) {
         r->eon.pi_eon = 0xC0DE;
         r->eon.sub_code = BTA_RDS_EON_TA_B;
         r->eon.data.ta_tp = 0x11;
       },
       0x4000 | 2211,
       {0xDE, 0xC0, 6, 0, 0x11}},
      {"RadioText Plus",
       BTA_RDS_RTP_EVT,
       [](tBTA_FM_RDS *r) {
         r->rtplus.running = 1;
         r->rtplus.tag_num = 1;
         r->rtplus.tag[0] = {4, 5, 6};
       },
       0x4000 | 2213,
       {1, 0, 1, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tBTA_FM_RDS rec;
    memset(&rec, 0, sizeof(rec));
    c.fill(&rec);
    zivo_sv_fm_rdsp_cback(c.event, &rec, 0);
    EXPECT_EQ(FramesIn(zivo::fuzz::ControlTakeSent(), c.id, 0), std::vector<Bytes>{c.want});
  }
  tBTA_FM_RDS rec;
  memset(&rec, 0, sizeof(rec));
  zivo_sv_fm_rdsp_cback(BTA_RDS_PS_EVT, &rec, 0);  // a null text: nothing
  EXPECT_TRUE(zivo::fuzz::ControlTakeSent().empty());

  // The holder goes and another client takes its slot: the items reach nobody.
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_CLOSE, 0, {});
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 0, {});
  zivo::fuzz::ControlRun();
  zivo::fuzz::ControlTakeSent();
  rec.pi_code = 0x1234;
  zivo_sv_fm_rdsp_cback(BTA_RDS_PI_EVT, &rec, 0);
  EXPECT_TRUE(zivo::fuzz::ControlTakeSent().empty());
}

}  // namespace

/* A client that leaves mid-frame takes the frame with it: whatever it left (half a header, a
 * refused frame's unflushed rest, a payload the module waits for) fails or is dropped, and the
 * next client's first frame is announced whole. */
TEST_F(HlRequests, NextClientStartsOnAFrameOfItsOwn) {
  enum Left { kHalfHeader, kRefusedRest, kPayloadWaitingForCallOut, kPayloadHalfRead };
  for (Left left : {kHalfHeader, kRefusedRest, kPayloadWaitingForCallOut, kPayloadHalfRead}) {
    SCOPED_TRACE(left);
    OpenChannel();
    auto &sock = zivo::fuzz::ControlHlSocket(0);
    UINT8 buf[16] = {};
    if (left == kHalfHeader) {
      sock.to_read = {0x08};
      zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
    } else {
      sock.to_read = {0x10, 0x00, 1, 2, 3};
      zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
      zivo::fuzz::ControlRun();
      if (left == kRefusedRest) {
        tBTA_HL rec;
        memset(&rec, 0, sizeof(rec));
        rec.dch_send_data_cfm = {BTA_HL_STATUS_FAIL, kMdl, kMcl, kApp};
        Bta(BTA_HL_DCH_SEND_DATA_CFM_EVT, rec);
      } else if (left == kPayloadHalfRead) {
        bta_hl_co_get_tx_data(0, kMdl, 16, buf, BTA_HL_CI_GET_TX_DATA_EVT);
      }
    }
    zivo::fuzz::ControlRun();
    zivo::fuzz::ControlTakeHlAppMsgs();
    zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_CLOSE);
    zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_OPEN);
    auto gone = CallIns(BTA_HL_CI_GET_TX_DATA_EVT);
    if (left == kPayloadWaitingForCallOut)
      bta_hl_co_get_tx_data(0, kMdl, 16, buf, BTA_HL_CI_GET_TX_DATA_EVT);
    if (left == kPayloadHalfRead || left == kPayloadWaitingForCallOut) {
      auto late = CallIns(BTA_HL_CI_GET_TX_DATA_EVT);
      gone.insert(gone.end(), late.begin(), late.end());
      EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl, BTA_HL_STATUS_FAIL}}), gone);
    } else {
      EXPECT_TRUE(gone.empty());
    }
    /* The new client's frame: {3, 0} then three bytes. */
    sock.to_read = {0x03, 0x00, 7, 8, 9};
    zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
    zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
    zivo::fuzz::ControlRun();
    Bytes announced;
    constexpr size_t kSizeAt = offsetof(tBTA_HL_API_SEND_DATA, pkt_size) - sizeof(BT_HDR);
    for (auto &m : zivo::fuzz::ControlTakeHlAppMsgs())
      if (m.event == BTA_HL_API_SEND_DATA_EVT && m.body.size() >= kSizeAt + 2)
        announced.push_back(UINT8(m.body[kSizeAt] | m.body[kSizeAt + 1] << 8));
    EXPECT_EQ(Bytes{3}, announced);
    UINT8 frame[3] = {};
    bta_hl_co_get_tx_data(0, kMdl, 3, frame, BTA_HL_CI_GET_TX_DATA_EVT);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl, 0}}), CallIns(BTA_HL_CI_GET_TX_DATA_EVT));
    EXPECT_EQ(7, frame[0]);
    EXPECT_EQ(9, frame[2]);
    TearDown();
    SetUp();
  }
}

/* A client that leaves while its frame's send request is still with the health module: the
 * next client's header is read only after that request's confirmation, so the late call-out
 * (or the late failing confirmation) never reaches the next client's frame, even when both
 * frames have the same length. Readable reports come only when the server asked for them. */
TEST_F(HlRequests, LateSendRequestOfALeftClientLeavesTheNextClientsFrameAlone) {
  enum Late { kCallOutThenConfirm, kConfirmOnly };
  for (Late late : {kCallOutThenConfirm, kConfirmOnly}) {
    SCOPED_TRACE(late);
    OpenChannel();
    auto &sock = zivo::fuzz::ControlHlSocket(0);
    sock.to_read = {0x03, 0x00, 1, 2};
    zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
    zivo::fuzz::ControlRun();
    zivo::fuzz::ControlTakeHlAppMsgs();
    int served = sock.rx_ready;
    auto serve = [&] {
      zivo::fuzz::ControlRun();
      while (sock.rx_ready > served && served < 100) {
        served++;
        zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_RX_READY);
        zivo::fuzz::ControlRun();
      }
    };
    zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_CLOSE);
    zivo::fuzz::ControlHlSocketEvent(0, UIPC_EVT_OPEN);
    sock.to_read = {0x03, 0x00, 7, 8, 9};
    /* Whatever readable reports the server asks for now arrive before the late request. */
    serve();
    zivo::fuzz::ControlRun();
    zivo::fuzz::ControlTakeHlAppMsgs();
    if (late == kCallOutThenConfirm) {
      UINT8 old[3] = {};
      bta_hl_co_get_tx_data(0, kMdl, 3, old, BTA_HL_CI_GET_TX_DATA_EVT);
      EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl, BTA_HL_STATUS_FAIL}}),
                CallIns(BTA_HL_CI_GET_TX_DATA_EVT));
    }
    tBTA_HL rec;
    memset(&rec, 0, sizeof(rec));
    rec.dch_send_data_cfm = {BTA_HL_STATUS_FAIL, kMdl, kMcl, kApp};
    Bta(BTA_HL_DCH_SEND_DATA_CFM_EVT, rec);
    serve();
    zivo::fuzz::ControlRun();
    Bytes announced;
    constexpr size_t kSizeAt = offsetof(tBTA_HL_API_SEND_DATA, pkt_size) - sizeof(BT_HDR);
    for (auto &m : zivo::fuzz::ControlTakeHlAppMsgs())
      if (m.event == BTA_HL_API_SEND_DATA_EVT && m.body.size() >= kSizeAt + 2)
        announced.push_back(UINT8(m.body[kSizeAt] | m.body[kSizeAt + 1] << 8));
    EXPECT_EQ(Bytes{3}, announced);
    UINT8 frame[3] = {};
    bta_hl_co_get_tx_data(0, kMdl, 3, frame, BTA_HL_CI_GET_TX_DATA_EVT);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{kMdl, 0}}), CallIns(BTA_HL_CI_GET_TX_DATA_EVT));
    EXPECT_EQ((Bytes{7, 8, 9}), (Bytes{frame[0], frame[1], frame[2]}));
    TearDown();
    SetUp();
  }
}
