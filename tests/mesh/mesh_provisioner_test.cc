// The provisioner's side at the host command entry: commands framed as the client sends them,
// the configuration client's messages as it hands them to the core send, the statuses as the
// access layer hands them to the element's row, and the host events that come out.
#include <cstring>

#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/provision_client/mesh_provision_client.h"
#include "mesh/provisioner/mesh_config_client.h"
#include "mesh/provisioner/mesh_provisioner.h"
#include "mesh_client_fixture.h"

namespace zivo::mesh_test {
namespace {

using zivo::test::mesh::Hex;

constexpr uint16_t kNode = 0x0002;

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The parameters of a host event behind its 13-byte header.
Bytes Tail(const HostEvent &e) {
  return e.params.size() < 13 ? Bytes() : Bytes(e.params.begin() + 13, e.params.end());
}

uint16_t Le16(const Bytes &b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

class MeshConfigClient : public MeshClientTest {};

// Encodings: relay and network transmit bytes (count 0 or intervals below one step give 0),
// publication to a label UUID or to an address, packed key indexes; configuration messages go
// under the device key whatever the header names.
TEST_F(MeshConfigClient, RequestEncodings) {
  const Bytes label = Hex("00000000000000000000000000000001");
  const Bytes addr3 = Hex("0100FF00000000000000000000000000");
  const struct {
    uint16_t cmd;
    Bytes params;
    uint16_t opcode;
    Bytes sent;
  } cases[] = {
      {0x1689, {1, 0, 0, 0}, 0x8027, {1, 0x00}},
      {0x1689, {1, 3, 30, 0}, 0x8027, {1, 0x12}},
      {0x1691, {1, 10, 0}, 0x8024, {0x00}},
      {0x1691, {0, 0, 0}, 0x8024, {0x00}},
      {0x1691, {8, 0x40, 0x01}, 0x8024, {0xFF}},
      {0x1693, Cat(Cat({0x02, 0x00, 0xFF, 0xFF, 0x00, 0x10}, label),
                   {0x23, 0x01, 1, 5, 0x10, 0x27, 0, 0, 2, 100, 0}),
       0x801A, Cat(Cat({0x02, 0x00}, label), {0x23, 0x11, 5, 0x4A, 0x0A, 0x00, 0x10})},
      {0x1693, Cat(Cat({0x02, 0x00, 0x34, 0x12, 0x78, 0x56}, addr3),
                   {0x23, 0x01, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 1, 49, 0}),
       0x0003, {0x02, 0x00, 0x01, 0x00, 0x23, 0x01, 5, 0x3F, 0x01, 0x34, 0x12, 0x78, 0x56}},
      {0x169D, Cat({0x00, 0x00, 0x23, 0x01}, Bytes(16, 0xAB)), 0x0000,
       Cat({0x00, 0x30, 0x12}, Bytes(16, 0xAB))},
      {0x169E, {0x21, 0x03, 0x54, 0x06}, 0x8000, {0x21, 0x43, 0x65}},
      {0x168D, {0x01, 0x00, 0x00, 0xC0, 5, 0, 0, 0}, 0x803B, {0x01, 0x00, 0x00, 0xC0, 4}},
      {0x168F, {0x00, 0xC0, 3, 0, 0, 0, 0xFF, 0xFF, 0, 0, 7, 1, 0, 1, 0, 0x02, 0x00}, 0x8039,
       {0x00, 0xC0, 3, 0xFF, 7, 0x05, 0x00, 0x02, 0x00}},
      {0x1697, {0x02, 0x00, 0x0F, 0x00, 0x01, 0x00}, 0x801D, {0x02, 0x00, 0x0F, 0x00, 0x01, 0x00}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.cmd);
    Command(c.cmd, Cat(Header(kNode, 0x0007), c.params));
    // (0x1601 of the request it replaced comes first.)
    auto events = TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().opcode, 0x1600);
    EXPECT_EQ(events.back().params, Bytes{0});
    auto sends = TakeSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].opcode, c.opcode);
    EXPECT_EQ(sends[0].params, c.sent);
    EXPECT_EQ(sends[0].dst, kNode);
    EXPECT_EQ(sends[0].app_key_idx, 0xFFFF);
    EXPECT_EQ(sends[0].company_id, 0xFFFF);
  }
}

// Statuses as the host sees them: malformed ones dropped (their request still waits), short
// forms decoded, lists unpacked, and each answer ends its request first (0x1601, status 2).
TEST_F(MeshConfigClient, StatusesBecomeHostEvents) {
  const struct {
    uint16_t cmd;       // request sent first (0: none)
    Bytes cmd_params;
    uint16_t status;
    Bytes params;
    uint16_t event;     // 0: dropped
    Bytes event_params;
  } cases[] = {
      {0x1680, {}, 0x804A, {0}, 0, {}},
      {0x1680, {}, 0x804A, {}, 0x16E1, {}},
      {0x1683, {0}, 0x0002, {0}, 0x16E2, {0}},
      {0x1683, {0}, 0x0002, {0, 1, 2}, 0x16E2, {0, 1, 2}},
      {0x1692, {2, 0, 0xFF, 0xFF, 0, 0x10}, 0x8019, Bytes(13, 0), 0, {}},
      {0x1692, {2, 0, 0xFF, 0xFF, 0, 0x10}, 0x8019,
       {0, 0x02, 0x00, 0x00, 0xC0, 0x23, 0x11, 5, 0x4A, 0x0A, 0x00, 0x10}, 0x16E9,
       {0, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x10, 0x00, 0xC0, 0x23, 0x01, 1, 5, 0x10, 0x27, 0, 0,
        2, 100, 0}},
      {0x169C, {}, 0x8043, {0x01, 0x20, 0x00, 0x03, 0x00}, 0x16ED, {1, 0, 2, 0, 3, 0}},
      {0x169C, {}, 0x8043, {0x01, 0x20, 0x00, 0x03}, 0, {}},
      {0x16A0, {0x01, 0}, 0x8002, {0, 0x01, 0x00, 0x05, 0x00}, 0x16EF, {0, 1, 0, 5, 0}},
      {0x1698, {2, 0, 0xFF, 0xFF, 0, 0x10}, 0x802A,
       {0, 0x02, 0x00, 0x00, 0x10, 0x01, 0xC0, 0x02, 0xC0, 0x03, 0xC0}, 0x16EB,
       {0, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x10, 0x01, 0xC0, 0x02, 0xC0, 0x03, 0xC0}},
      {0x168E, {}, 0x0006, {0, 0x00, 0xC0, 0x11, 4, 7, 0x05, 0x00, 0x02, 0x00}, 0x16F3,
       {0, 0x00, 0xC0, 0xFE, 0xFF, 8, 0, 0, 0, 7, 1, 0, 1, 0, 0x02, 0x00}},
      {0x168E, {}, 0x0006, {0, 0x00, 0xC0, 0xFF, 0, 7, 0, 0, 0, 0}, 0x16F3,
       {0, 0x00, 0xC0, 0xFF, 0xFF, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0}},
      {0x168E, {}, 0x0006, {0, 0x00, 0xC0, 0x12, 0, 7, 0, 0, 0, 0}, 0, {}},
      {0x168C, {}, 0x803C, {0, 1, 0, 0, 0xC0, 0x12, 0, 0, 0}, 0, {}},
      {0x1689, {1, 3, 30, 0}, 0x8028, {1, 0x12}, 0x16E5, {1, 3, 30, 0}},
      {0x1691, {1, 10, 0}, 0x8025, {0x0A}, 0x16F4, {3, 20, 0, 0, 0}},
      {0x1604, {}, 0x8050, {10, 1}, 0x16B0, {10}},
      {0, {}, 0x8055, Cat(Cat({0xC4}, Bytes(16, 0x5A)), {0x12, 0x34}), 0x16B2,
       Cat(Cat({0xC4}, Bytes(16, 0x5A)), {0x34, 0x12, 0, 0, 0, 0})},
      {0, {}, 0x8055, Cat(Bytes(19, 0), {1}), 0, {}},
      {0, {}, 0x8057, Cat(Cat({0}, Bytes(16, 0x5A)), {2, 0x01, 0x06, 3, 0x19, 0x00, 0x02, 0}),
       0x16B3, Cat(Cat({0}, Bytes(16, 0x5A)), {2, 0x01, 0x06, 3, 0x19, 0x00, 0x02, 0})},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status << " of " << std::dec
                                    << c.params.size());
    if (c.cmd != 0) {
      Command(c.cmd, Cat(Header(kNode), c.cmd_params));
      ASSERT_EQ(TakeEvents().size(), 1u);
      TakeSends();
    }
    Status(kNode, c.status, c.params);
    auto events = TakeEvents();
    if (c.event == 0) {
      EXPECT_TRUE(events.empty());
      // The request still waits: a newer one to the node ends it.
      if (c.cmd != 0) {
        Command(0x1681, Header(kNode));
        events = TakeEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].opcode, 0x1601);
        EXPECT_EQ(Tail(events[0])[2], 2);
        Status(kNode, 0x800B, {1});
        TakeEvents();
      }
      continue;
    }
    size_t i = 0;
    if (c.cmd != 0) {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].opcode, 0x1601);
      EXPECT_EQ(Tail(events[0]), (Bytes{uint8_t(c.cmd), uint8_t(c.cmd >> 8), 2, 0x01, 0x00,
                                        0x02, 0x00}));
      i = 1;
    }
    ASSERT_EQ(events.size(), i + 1);
    EXPECT_EQ(events[i].opcode, c.event);
    EXPECT_EQ(Tail(events[i]), c.event_params);
    EXPECT_EQ(Le16(events[i].params, 0), kNode);
    EXPECT_EQ(Le16(events[i].params, 11), c.status);
  }
}

// A second request to the node before the first's status ends the first (0x1601 status 2); no
// status within the reply time-out (200 x 50 ms) ends the request with status 1.
TEST_F(MeshConfigClient, ReplacedAndTimedOutRequests) {
  Command(0x1683, Cat(Header(kNode), {0}));
  Command(0x1683, Cat(Header(kNode), {1}));
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].opcode, 0x1601);
  EXPECT_EQ(Tail(events[1]), (Bytes{0x83, 0x16, 2, 0x01, 0x00, 0x02, 0x00}));
  EXPECT_EQ(events[2].opcode, 0x1600);
  const uint64_t t0 = stack_.now();
  stack_.Run(9990);
  EXPECT_TRUE(TakeEvents().empty());
  stack_.Run(30);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Tail(events[0]), (Bytes{0x83, 0x16, 1, 0x01, 0x00, 0x02, 0x00}));
  EXPECT_NEAR(double(stack_.now() - t0), 10010, 20);
  // A status after the time-out is still reported.
  Status(kNode, 0x0002, {1});
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x16E2);
}

// Without a device key for the node the core refuses the send: the host sees status 1.
TEST_F(MeshConfigClient, NoDeviceKeyEndsWithStatus1) {
  core_real() = true;
  std::string trace = MeshTraceOf([&] {
    Command(0x1683, Cat(Header(kNode), {0}));
    stack_.Run(5);
  });
  EXPECT_NE(trace.find("! No dev key"), std::string::npos);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].opcode, 0x1600);
  EXPECT_EQ(events[1].opcode, 0x1601);
  EXPECT_EQ(Tail(events[1])[2], 1);
}

// Before the node is provisioned the client consumes no status; the opcode probe still
// answers.
TEST_F(MeshConfigClient, UnprovisionedConsumesNothing) {
  mesh_app_init(FALSE);
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x0001, kNode, 0xFFFF);
  e->src = kNode;
  e->opcode = 0x800B;
  const UINT8 state = 1;
  EXPECT_FALSE(tavra_bt_mesh_config_client_message_handler(e, &state, 1));
  e->model_id = 0xFFFF;
  EXPECT_TRUE(tavra_bt_mesh_config_client_message_handler(e, nullptr, 0));
  e->opcode = 0x8009;
  EXPECT_FALSE(tavra_bt_mesh_config_client_message_handler(e, nullptr, 0));
  tavra_bt_mesh_release_event(e);
  EXPECT_TRUE(TakeEvents().empty());
}

// ---- commands ----

class MeshHostCommands : public MeshClientTest {
 protected:
  void TearDown() override {
    // Vendor registrations change the node's rows: they are given back.
    for (auto &v : vendor_model_data) {
      if (v.company_id == 0)
        continue;
      mesh_config.elements[0].models[v.element_index].company_id = 0xFFFE;
      mesh_config.elements[0].models[v.element_index].model_id = 0;
      tavra_bt_free_buffer(v.p_opcodes);
      v = {};
    }
    p_app_model_message_handler = nullptr;
    MeshClientTest::TearDown();
  }
  // The command's status (after the 0x1601 of a request it replaced, if any).
  uint8_t StatusOf(uint16_t cmd, const Bytes &params) {
    Command(cmd, params);
    auto events = TakeEvents();
    if (events.empty() || events.back().opcode != 0x1600 || events.back().params.size() != 1)
      return 0xEE;
    for (size_t i = 0; i + 1 < events.size(); i++)
      EXPECT_EQ(events[i].opcode, 0x1601);
    return events.back().params[0];
  }
};

// Lengths: a proxy connect of 2 bytes, commands shorter than their row, an OOB value larger
// than 64 bytes or than the bytes present answer 1 and send nothing; a scan start of 18 bytes
// scans for that UUID only.
TEST_F(MeshHostCommands, LengthsAndScanForms) {
  EXPECT_EQ(StatusOf(0x160E, {1, 2}), 1);
  EXPECT_EQ(StatusOf(0x1689, Cat(Header(kNode), {1, 2, 3})), 1);
  EXPECT_EQ(StatusOf(0x168F, Cat(Header(kNode), Bytes(16, 0))), 1);
  EXPECT_EQ(StatusOf(0x16E1, Bytes(19, 0)), 1);
  EXPECT_EQ(StatusOf(0x160C, Cat(Header(kOwn), Cat({65}, Bytes(65, 1)))), 1);
  EXPECT_EQ(StatusOf(0x160C, Cat(Header(kOwn), Cat({4}, Bytes(3, 1)))), 1);
  EXPECT_TRUE(TakeSends().empty());

  EXPECT_EQ(StatusOf(0x1606, Cat(Header(kOwn), {0, 5})), 0);
  EXPECT_EQ(StatusOf(0x1606, Cat(Header(kOwn), Cat({3, 5}, Bytes(16, 0x77)))), 0);
  auto sends = TakeSends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].opcode, 0x8052);
  EXPECT_EQ(sends[0].params, (Bytes{0, 5}));
  EXPECT_EQ(sends[1].params, Cat({3, 5}, Bytes(16, 0x77)));
  EXPECT_EQ(sends[1].reply_timeout, 200);

  // Extended scan: AD types, then nothing or a UUID and time-out; anything else starts nothing.
  EXPECT_EQ(StatusOf(0x16F0, Cat(Header(kOwn), {2, 0x09, 0x19})), 0);
  EXPECT_EQ(StatusOf(0x16F0, Cat(Header(kOwn), Cat(Cat({1, 0x09}, Bytes(16, 0x77)), {3}))), 0);
  EXPECT_EQ(StatusOf(0x16F0, Cat(Header(kOwn), {1, 0x09, 3})), 0);
  EXPECT_EQ(StatusOf(0x16F0, Cat(Header(kOwn), {3, 0x09})), 1);
  sends = TakeSends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].opcode, 0x8056);
  EXPECT_EQ(sends[0].params, (Bytes{2, 0x09, 0x19}));
  EXPECT_EQ(sends[1].params, Cat(Cat({1, 0x09}, Bytes(16, 0x77)), {3}));
}

// Ten vendor slots: the eleventh registration answers 1; a registered company's message is
// owned by the slot whose opcode list holds its opcode.
TEST_F(MeshHostCommands, VendorRegistration) {
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(StatusOf(0x16B0, {0x31, 0x01, uint8_t(i), 0x00, 1, uint8_t(0xC0 + i), 0x31, 0x01}),
              0)
        << i;
  EXPECT_EQ(StatusOf(0x16B0, {0x31, 0x01, 10, 0x00, 0}), 1);
  EXPECT_EQ(StatusOf(0x16B0, {0x31, 0x01, 10, 0x00, 2, 0xC0, 0x31, 0x01}), 1) << "list cut short";
  UINT16 model = 0;
  tavra_bool_t dont_save = FALSE;
  EXPECT_EQ(get_msg_handler_callback(0x0131, 0x03, &model, &dont_save),
            mesh_vendor_client_message_handler);
  EXPECT_EQ(get_msg_handler_callback(0x0131, 0x10, &model, &dont_save), nullptr);
  EXPECT_EQ(get_msg_handler_callback(0x0132, 0x03, &model, &dont_save), nullptr);
}

// Raw messages: a SIG opcode of two bytes and a vendor opcode with its company leave as given;
// with model-level access an on/off status from a node becomes 0x16BF.
TEST_F(MeshHostCommands, RawMessagesBothWays) {
  NodeAppKey();
  EXPECT_EQ(StatusOf(0x16F4, Cat(Header(kNode, 0x0000, 0), {0x80, 0x01, 0xAA})), 0);
  EXPECT_EQ(StatusOf(0x16F4, Cat(Header(kNode, 0x0000, 0), {0xC5, 0x01, 0x31, 0xBB})), 0);
  auto sends = TakeSends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].opcode, 0x8001);
  EXPECT_EQ(sends[0].company_id, 0xFFFF);
  EXPECT_EQ(sends[0].app_key_idx, 0x0000);
  EXPECT_EQ(sends[0].params, Bytes{0xAA});
  EXPECT_EQ(sends[1].opcode, 0x05);
  EXPECT_EQ(sends[1].company_id, 0x0131);
  EXPECT_EQ(sends[1].params, Bytes{0xBB});

  p_app_model_message_handler = mesh_model_raw_data_message_handler;
  UINT16 model = 0;
  tavra_bool_t dont_save = FALSE;
  auto handler = get_msg_handler_callback(0xFFFF, 0x8204, &model, &dont_save);
  ASSERT_EQ(handler, mesh_model_raw_data_message_handler);
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1001, kNode, 0x0000);
  e->src = kNode;
  e->dst = kOwn;
  e->opcode = 0x8204;
  const UINT8 status[] = {1, 0};
  EXPECT_TRUE(handler(e, status, 2));
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x16BF);
  EXPECT_EQ(Tail(events[0]), (Bytes{0x82, 0x04, 1, 0}));
}

}  // namespace
}  // namespace zivo::mesh_test
