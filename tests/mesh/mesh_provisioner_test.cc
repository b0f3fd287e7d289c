// The provisioner's side at the host command entry: commands framed as the client sends them,
// the configuration client's messages as it hands them to the core send, the statuses as the
// access layer hands them to the element's row, and the host events that come out.
#include <cstring>

#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/ecdh.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/provision_client/mesh_provision_client.h"
#include "mesh/provisioner/mesh_config_client.h"
#include "mesh/provisioner/mesh_provisioner.h"
#include "mesh_client_fixture.h"

namespace zivo::mesh_test {
namespace {

using zivo::test::mesh::Hex;

constexpr uint16_t kProvisionedNode = 0x0002;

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
      {0x1693,
       Cat(Cat({0x02, 0x00, 0xFF, 0xFF, 0x00, 0x10}, label),
           {0x23, 0x01, 1, 5, 0x10, 0x27, 0, 0, 2, 100, 0}),
       0x801A, Cat(Cat({0x02, 0x00}, label), {0x23, 0x11, 5, 0x4A, 0x0A, 0x00, 0x10})},
      {0x1693,
       Cat(Cat({0x02, 0x00, 0x34, 0x12, 0x78, 0x56}, addr3),
           {0x23, 0x01, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 1, 49, 0}),
       0x0003,
       {0x02, 0x00, 0x01, 0x00, 0x23, 0x01, 5, 0x3F, 0x01, 0x34, 0x12, 0x78, 0x56}},
      {0x169D, Cat({0x00, 0x00, 0x23, 0x01}, Bytes(16, 0xAB)), 0x0000,
       Cat({0x00, 0x30, 0x12}, Bytes(16, 0xAB))},
      {0x169E, {0x21, 0x03, 0x54, 0x06}, 0x8000, {0x21, 0x43, 0x65}},
      {0x168D, {0x01, 0x00, 0x00, 0xC0, 5, 0, 0, 0}, 0x803B, {0x01, 0x00, 0x00, 0xC0, 4}},
      {0x168F,
       {0x00, 0xC0, 3, 0, 0, 0, 0xFF, 0xFF, 0, 0, 7, 1, 0, 1, 0, 0x02, 0x00},
       0x8039,
       {0x00, 0xC0, 3, 0xFF, 7, 0x05, 0x00, 0x02, 0x00}},
      {0x1697, {0x02, 0x00, 0x0F, 0x00, 0x01, 0x00}, 0x801D, {0x02, 0x00, 0x0F, 0x00, 0x01, 0x00}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.cmd);
    Command(c.cmd, Cat(Header(kProvisionedNode, 0x0007), c.params));
    // (0x1601 of the request it replaced comes first.)
    auto events = TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().opcode, 0x1600);
    EXPECT_EQ(events.back().params, Bytes{0});
    auto sends = TakeSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].opcode, c.opcode);
    EXPECT_EQ(sends[0].params, c.sent);
    EXPECT_EQ(sends[0].dst, kProvisionedNode);
    EXPECT_EQ(sends[0].app_key_idx, 0xFFFF);
    EXPECT_EQ(sends[0].company_id, 0xFFFF);
  }
}

// Statuses as the host sees them: malformed ones dropped (their request still waits), short
// forms decoded, lists unpacked, and each answer ends its request first (0x1601, status 2).
TEST_F(MeshConfigClient, StatusesBecomeHostEvents) {
  const struct {
    uint16_t cmd;  // request sent first (0: none)
    Bytes cmd_params;
    uint16_t status;
    Bytes params;
    uint16_t event;  // 0: dropped
    Bytes event_params;
  } cases[] = {
      {0x1680, {}, 0x804A, {0}, 0, {}},
      {0x1680, {}, 0x804A, {}, 0x16E1, {}},
      {0x1683, {0}, 0x0002, {0}, 0x16E2, {0}},
      {0x1683, {0}, 0x0002, {0, 1, 2}, 0x16E2, {0, 1, 2}},
      {0x1692, {2, 0, 0xFF, 0xFF, 0, 0x10}, 0x8019, Bytes(13, 0), 0, {}},
      {0x1692,
       {2, 0, 0xFF, 0xFF, 0, 0x10},
       0x8019,
       {0, 0x02, 0x00, 0x00, 0xC0, 0x23, 0x11, 5, 0x4A, 0x0A, 0x00, 0x10},
       0x16E9,
       {0,    0x02, 0x00, 0xFF, 0xFF, 0x00, 0x10, 0x00, 0xC0, 0x23,
        0x01, 1,    5,    0x10, 0x27, 0,    0,    2,    100,  0}},
      {0x169C, {}, 0x8043, {0x01, 0x20, 0x00, 0x03, 0x00}, 0x16ED, {1, 0, 2, 0, 3, 0}},
      {0x169C, {}, 0x8043, {0x01, 0x20, 0x00, 0x03}, 0, {}},
      {0x16A0, {0x01, 0}, 0x8002, {0, 0x01, 0x00, 0x05, 0x00}, 0x16EF, {0, 1, 0, 5, 0}},
      {0x1698,
       {2, 0, 0xFF, 0xFF, 0, 0x10},
       0x802A,
       {0, 0x02, 0x00, 0x00, 0x10, 0x01, 0xC0, 0x02, 0xC0, 0x03, 0xC0},
       0x16EB,
       {0, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x10, 0x01, 0xC0, 0x02, 0xC0, 0x03, 0xC0}},
      {0x168E,
       {},
       0x0006,
       {0, 0x00, 0xC0, 0x11, 4, 7, 0x05, 0x00, 0x02, 0x00},
       0x16F3,
       {0, 0x00, 0xC0, 0xFE, 0xFF, 8, 0, 0, 0, 7, 1, 0, 1, 0, 0x02, 0x00}},
      {0x168E,
       {},
       0x0006,
       {0, 0x00, 0xC0, 0xFF, 0, 7, 0, 0, 0, 0},
       0x16F3,
       {0, 0x00, 0xC0, 0xFF, 0xFF, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0}},
      {0x168E, {}, 0x0006, {0, 0x00, 0xC0, 0x12, 0, 7, 0, 0, 0, 0}, 0, {}},
      {0x168C, {}, 0x803C, {0, 1, 0, 0, 0xC0, 0x12, 0, 0, 0}, 0, {}},
      {0x1689, {1, 3, 30, 0}, 0x8028, {1, 0x12}, 0x16E5, {1, 3, 30, 0}},
      {0x1691, {1, 10, 0}, 0x8025, {0x0A}, 0x16F4, {3, 20, 0, 0, 0}},
      {0x1604, {}, 0x8050, {10, 1}, 0x16B0, {10}},
      {0,
       {},
       0x8055,
       Cat(Cat({0xC4}, Bytes(16, 0x5A)), {0x12, 0x34}),
       0x16B2,
       Cat(Cat({0xC4}, Bytes(16, 0x5A)), {0x34, 0x12, 0, 0, 0, 0})},
      {0, {}, 0x8055, Cat(Bytes(19, 0), {1}), 0, {}},
      {0,
       {},
       0x8057,
       Cat(Cat({0}, Bytes(16, 0x5A)), {2, 0x01, 0x06, 3, 0x19, 0x00, 0x02, 0}),
       0x16B3,
       Cat(Cat({0}, Bytes(16, 0x5A)), {2, 0x01, 0x06, 3, 0x19, 0x00, 0x02, 0})},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.status << " of " << std::dec << c.params.size());
    if (c.cmd != 0) {
      Command(c.cmd, Cat(Header(kProvisionedNode), c.cmd_params));
      ASSERT_EQ(TakeEvents().size(), 1u);
      TakeSends();
    }
    Status(kProvisionedNode, c.status, c.params);
    auto events = TakeEvents();
    if (c.event == 0) {
      EXPECT_TRUE(events.empty());
      // The request still waits: a newer one to the node ends it.
      if (c.cmd != 0) {
        Command(0x1681, Header(kProvisionedNode));
        events = TakeEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].opcode, 0x1601);
        EXPECT_EQ(Tail(events[0])[2], 2);
        Status(kProvisionedNode, 0x800B, {1});
        TakeEvents();
      }
      continue;
    }
    size_t i = 0;
    if (c.cmd != 0) {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].opcode, 0x1601);
      EXPECT_EQ(Tail(events[0]),
                (Bytes{uint8_t(c.cmd), uint8_t(c.cmd >> 8), 2, 0x01, 0x00, 0x02, 0x00}));
      i = 1;
    }
    ASSERT_EQ(events.size(), i + 1);
    EXPECT_EQ(events[i].opcode, c.event);
    EXPECT_EQ(Tail(events[i]), c.event_params);
    EXPECT_EQ(Le16(events[i].params, 0), kProvisionedNode);
    EXPECT_EQ(Le16(events[i].params, 11), c.status);
  }
}

// A second request to the node before the first's status ends the first (0x1601 status 2); no
// status within the reply time-out (200 x 50 ms) ends the request with status 1.
TEST_F(MeshConfigClient, ReplacedAndTimedOutRequests) {
  Command(0x1683, Cat(Header(kProvisionedNode), {0}));
  Command(0x1683, Cat(Header(kProvisionedNode), {1}));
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
  Status(kProvisionedNode, 0x0002, {1});
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x16E2);
}

// Without a device key for the node the core refuses the send: the host sees status 1.
TEST_F(MeshConfigClient, NoDeviceKeyEndsWithStatus1) {
  core_real() = true;
  std::string trace = MeshTraceOf([&] {
    Command(0x1683, Cat(Header(kProvisionedNode), {0}));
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
  tavra_bt_mesh_event_t *e =
      tavra_bt_mesh_create_event(0, 0xFFFF, 0x0001, kProvisionedNode, 0xFFFF);
  e->src = kProvisionedNode;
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
  EXPECT_EQ(StatusOf(0x1689, Cat(Header(kProvisionedNode), {1, 2, 3})), 1);
  EXPECT_EQ(StatusOf(0x168F, Cat(Header(kProvisionedNode), Bytes(16, 0))), 1);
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
    EXPECT_EQ(StatusOf(0x16B0, {0x31, 0x01, uint8_t(i), 0x00, 1, uint8_t(0xC0 + i), 0x31, 0x01}), 0)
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
  EXPECT_EQ(StatusOf(0x16F4, Cat(Header(kProvisionedNode, 0x0000, 0), {0x80, 0x01, 0xAA})), 0);
  EXPECT_EQ(StatusOf(0x16F4, Cat(Header(kProvisionedNode, 0x0000, 0), {0xC5, 0x01, 0x31, 0xBB})),
            0);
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
  tavra_bt_mesh_event_t *e =
      tavra_bt_mesh_create_event(0, 0xFFFF, 0x1001, kProvisionedNode, 0x0000);
  e->src = kProvisionedNode;
  e->dst = kOwn;
  e->opcode = 0x8204;
  const UINT8 status[] = {1, 0};
  EXPECT_TRUE(handler(e, status, 2));
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x16BF);
  EXPECT_EQ(Tail(events[0]), (Bytes{0x82, 0x04, 1, 0}));
}

// A raw or vendor message whose header names an element the node does not have (the node has
// one) is refused before anything is sent: it would leave with the address of another node.
TEST_F(MeshHostCommands, ElementOutsideTheComposition) {
  NodeAppKey();
  Bytes header = Header(kProvisionedNode, 0x0000, 0);
  header[5] = 1;
  EXPECT_EQ(StatusOf(0x16F4, Cat(header, {0x80, 0x01, 0xAA})), 1);
  Command(0x16FF, Cat(header, Hex("3412"
                                  "7856"
                                  "01"
                                  "aabb")));
  TakeEvents();
  EXPECT_TRUE(TakeSends().empty());
  header[5] = 0;
  EXPECT_EQ(StatusOf(0x16F4, Cat(header, {0x80, 0x01, 0xAA})), 0);
  EXPECT_EQ(TakeSends().size(), 1u);
}

// Requests waiting in the core for their retransmission, a configuration request and a raw
// one, then Local Device Set: the node is set up again (status 0) and every request's event is
// released once, whoever held it.
TEST_F(MeshHostCommands, RawSendThenLocalDeviceSet) {
  // The node's elements as the application configures them: the reset goes through them.
  cfg_.elements_num = mesh_config.elements_num;
  cfg_.elements = mesh_config.elements;
  ASSERT_TRUE(foundation_init(&cfg_, get_msg_handler_callback, nullptr, nullptr, nullptr));
  core_real() = true;
  const Bytes dev_key(16, 0x5A);
  EXPECT_EQ(StatusOf(0x16E1, Cat(Cat({uint8_t(kProvisionedNode), 0x00}, dev_key), {0x00, 0x00})),
            0);
  // ttl, dst, key, element, reply, retransmissions 3 every 1050 ms, time-out, no group
  const auto header = [](uint16_t key) {
    return Bytes{
        0xFF, uint8_t(kProvisionedNode), 0x00, uint8_t(key), uint8_t(key >> 8), 0, 1, 3, 20, 200, 0,
        0};
  };
  EXPECT_EQ(StatusOf(0x1683, Cat(header(0xFFFF), {0})), 0);
  EXPECT_EQ(StatusOf(0x16F4, Cat(header(0xFFFF), {0x80, 0x05})), 0);
  stack_.Run(300);
  ASSERT_FALSE(access_layer_is_idle()) << "both wait for their retransmission";
  Bytes set = {0x01, 0x00};
  set.insert(set.end(), 16, 0x11);  // device key
  set.insert(set.end(), sample::kNetKey.begin(), sample::kNetKey.end());
  set.insert(set.end(), {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(StatusOf(0x16E0, set), 0);
  EXPECT_TRUE(access_layer_is_idle());
  stack_.Run(5000);
  TakeEvents();
}

// ---- provisioning runs ----

const Bytes kUuid = Hex("00112233445566778899aabbccddeeff");
// Capabilities: one element, FIPS P-256, no OOB public key, no static OOB, output OOB of at
// most 8 digits with the blink action only (bit 0), no input OOB.
const Bytes kCaps = {1, 0x00, 0x01, 0, 0, 8, 0x00, 0x01, 0, 0x00, 0x00};

// The device's side of the exchange, computed with the node's own security functions.
struct Device {
  UINT8 priv[32], pub[64];
  mesh_core_provision_cb_t cb{};
  Device() {
    for (int i = 0; i < 32; i++)
      priv[i] = uint8_t(0x11 * (i + 1));
    ecdh_create_pub_key(priv, pub);
    memcpy(cb.capabilities, kCaps.data(), 11);
  }
  // With the provisioner's public key: ConfirmationKey, own random and confirmation.
  bool Authenticate(const Bytes &prov_pub) {
    memcpy(cb.peer_public_key_or_ecdh_secret, prov_pub.data(), 64);
    UINT8 *saved_priv = p_pb_priv_key, *saved_pub = p_pb_public_key;
    p_pb_priv_key = priv;
    p_pb_public_key = pub;
    const bool ok = mesh_core_pb_calc_authentication(&cb, FALSE);
    p_pb_priv_key = saved_priv;
    p_pb_public_key = saved_pub;
    return ok;
  }
};

class MeshProvisionerRuns : public MeshClientTest {
 protected:
  void Rpr(uint16_t opcode, const Bytes &params) { Status(kOwn, opcode, params); }
  void Pdu(uint8_t number, uint8_t type, const Bytes &params) {
    Rpr(0x805F, Cat({number, type}, params));
  }
  // The one message sent since the last call: its opcode and parameters.
  CoreSend Sent() {
    auto sends = TakeSends();
    EXPECT_EQ(sends.size(), 1u);
    return sends.empty() ? CoreSend{} : sends.back();
  }
  // Link Open through the node itself, the link acknowledged, the Invite sent.
  void Open() {
    Command(0x1608, Cat(Header(kOwn), Cat(kUuid, {0, 0xFF})));
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].params, Bytes{0});
    CoreSend open = Sent();
    EXPECT_EQ(open.opcode, 0x8059);
    EXPECT_EQ(open.params, kUuid);
    EXPECT_EQ(open.dst, kOwn);
    Rpr(0x805B, {0, 1});
    EXPECT_TRUE(TakeEvents().empty());
    Rpr(0x805C, {0, 2});
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].opcode, 0x16B4);
    EXPECT_EQ(Tail(events[0]), (Bytes{0x01, 0x00, 0, 0, 1, 0}));
    CoreSend invite = Sent();
    EXPECT_EQ(invite.opcode, 0x805D);
    EXPECT_EQ(invite.params, (Bytes{1, 0, 0}));
    EXPECT_EQ(invite.model_id, 0x0005);
    EXPECT_EQ(invite.app_key_idx, 0xFFFF);
  }
  // ... the device's Capabilities taken.
  void Capabilities() {
    Open();
    Rpr(0x805E, {1});
    Pdu(1, 1, kCaps);
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].opcode, 0x16B6);
    EXPECT_EQ(Tail(events[0]), (Bytes{0x01, 0x00, 1, 0x01, 0x00, 0, 0, 8, 0x01, 0x00, 0, 0, 0}));
  }
  // ... Start (no OOB) for node 0x0002 and key index net_key_idx sent and delivered: the
  // provisioner's public key is sent. Returns it (empty when none was sent).
  Bytes OwnKey(uint16_t net_key_idx = 0) {
    Capabilities();
    Command(0x160A, Cat(Header(kOwn), {0x02, 0x00, uint8_t(net_key_idx), 0, 0, 0, 0, 0, 0}));
    auto events = TakeEvents();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(events.back().params, Bytes{0});
    EXPECT_EQ(Sent().params, (Bytes{2, 2, 0, 0, 0, 0, 0}));
    Rpr(0x805E, {2});
    CoreSend key = Sent();
    EXPECT_EQ(key.params.size(), 66u);
    return key.params.size() == 66 ? Bytes(key.params.begin() + 2, key.params.end()) : Bytes();
  }
  // ... public keys exchanged: the provisioner's Confirmation is sent. Returns the provisioner's
  // public key and confirmation.
  std::pair<Bytes, Bytes> Keys(Device &dev, uint16_t net_key_idx = 0) {
    Bytes prov_pub = OwnKey(net_key_idx);
    if (prov_pub.empty())
      return {};
    EXPECT_TRUE(dev.Authenticate(prov_pub));
    Rpr(0x805E, {3});
    Pdu(2, 3, Bytes(dev.pub, dev.pub + 64));
    CoreSend conf = Sent();
    EXPECT_EQ(Bytes(conf.params.begin(), conf.params.begin() + 2), (Bytes{4, 5}));
    return {prov_pub, Bytes(conf.params.begin() + 2, conf.params.end())};
  }
  // The run's end report: 0x16B5 and its parameters.
  Bytes EndReport() {
    auto events = TakeEvents();
    EXPECT_EQ(events.size(), 1u);
    if (events.empty())
      return {};
    EXPECT_EQ(events[0].opcode, 0x16B5);
    return Tail(events[0]);
  }
};

// The whole exchange with a device: the device accepts the provisioner's confirmation, the
// provisioning data decrypts to the network key, index and address handed out, and the device
// key of the end report is the device's own derivation; then Link Close 0, and the server's
// Link Report ends the run.
TEST_F(MeshProvisionerRuns, ExchangeWithADevice) {
  Device dev;
  auto [prov_pub, prov_conf] = Keys(dev);
  Rpr(0x805E, {4});
  EXPECT_TRUE(TakeSends().empty());
  Pdu(3, 5, Bytes(dev.cb.confirmation, dev.cb.confirmation + 16));
  CoreSend random = Sent();
  ASSERT_EQ(random.params.size(), 18u);
  EXPECT_EQ(random.params[1], 6);
  // The device checks the provisioner's confirmation against its random.
  memcpy(dev.cb.confirmation, prov_conf.data(), 16);
  ASSERT_TRUE(mesh_core_pb_check_confirmation(&dev.cb, random.params.data() + 2, FALSE));
  Rpr(0x805E, {5});
  Pdu(4, 6, Bytes(dev.cb.random, dev.cb.random + 16));
  CoreSend data = Sent();
  ASSERT_EQ(data.params.size(), 35u);
  EXPECT_EQ(data.params[1], 7);
  static const UINT8 prsn[] = {'p', 'r', 's', 'n'}, prdk[] = {'p', 'r', 'd', 'k'};
  UINT8 nonce[16], dev_key[16];
  ASSERT_TRUE(mesh_core_k1(dev.cb.peer_public_key_or_ecdh_secret, 32, dev.cb.prov_salt, 16, prsn, 4,
                           nonce));
  ASSERT_TRUE(mesh_core_k1(dev.cb.peer_public_key_or_ecdh_secret, 32, dev.cb.prov_salt, 16, prdk, 4,
                           dev_key));
  Bytes plain(data.params.begin() + 2, data.params.end());
  ASSERT_TRUE(mesh_core_ccm_crypt_nonce(FALSE, dev.cb.session_key, nonce + 3, plain.data(), 25, 8,
                                        nullptr));
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 16), sample::kNetKey);
  EXPECT_EQ(Bytes(plain.begin() + 16, plain.begin() + 25),
            (Bytes{0x00, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x02}));

  Rpr(0x805E, {6});
  Pdu(5, 8, {});
  EXPECT_EQ(EndReport(),
            Cat({0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0}, Bytes(dev_key, dev_key + 16)));
  CoreSend close = Sent();
  EXPECT_EQ(close.opcode, 0x805A);
  EXPECT_EQ(close.params, Bytes{0});
  // The library keeps no device key: the host stores it.
  EXPECT_EQ(tavra_bt_mesh_provision_find_dev_key(0x0002), nullptr);
  Rpr(0x805B, {0, 4});
  Rpr(0x805C, {0, 0});
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Tail(events[0]), (Bytes{0x01, 0x00, 0, 0, 0, 0}));
  // The run is gone: a new link may open through the node.
  Open();
}

// Runs that end early: the link not opened (0xFF), the device's Failed (0x80 | code), an
// invalid public key (0x82), a device random that does not confirm (0x84), a key index the node
// does not hold (0x80); each failure closes the link with reason 2.
TEST_F(MeshProvisionerRuns, FailuresEndTheRun) {
  Command(0x1608, Cat(Header(kOwn), Cat(kUuid, {0, 0xFF})));
  TakeEvents();
  TakeSends();
  Rpr(0x805C, {5, 0});
  EXPECT_EQ(EndReport(), Cat({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, Bytes(16, 0)));
  EXPECT_TRUE(TakeSends().empty());

  Capabilities();
  Pdu(2, 9, {4});
  EXPECT_EQ(EndReport()[6], 0x84);
  CoreSend close = Sent();
  EXPECT_EQ(close.opcode, 0x805A);
  EXPECT_EQ(close.params, Bytes{2});
  Rpr(0x805C, {0, 0});
  TakeEvents();

  {
    Device dev;
    OwnKey();
    Bytes bad(dev.pub, dev.pub + 64);
    bad[63] ^= 1;
    Pdu(2, 3, bad);
    EXPECT_EQ(EndReport()[6], 0x82);
    EXPECT_EQ(Sent().params, Bytes{2});
    Rpr(0x805C, {0, 0});
    TakeEvents();
  }
  {
    Device dev;
    Keys(dev);
    Pdu(3, 5, Bytes(dev.cb.confirmation, dev.cb.confirmation + 16));
    TakeSends();
    Bytes wrong(dev.cb.random, dev.cb.random + 16);
    wrong[0] ^= 1;
    Pdu(4, 6, wrong);
    EXPECT_EQ(EndReport()[6], 0x84);
    EXPECT_EQ(Sent().params, Bytes{2});
    Rpr(0x805C, {0, 0});
    TakeEvents();
  }
  {
    Device dev;
    Keys(dev, 5);
    Pdu(3, 5, Bytes(dev.cb.confirmation, dev.cb.confirmation + 16));
    TakeSends();
    Pdu(4, 6, Bytes(dev.cb.random, dev.cb.random + 16));
    EXPECT_EQ(EndReport()[6], 0x80);
    EXPECT_EQ(Sent().params, Bytes{2});
  }
}

// A device that knows no OOB value answers with the provisioner's own values sent back: its own
// Confirmation then Random, or its own public key. Either ends the run as a confirmation
// failure (0x84) with Link Close 2, and no Data PDU ever leaves.
TEST_F(MeshProvisionerRuns, ReflectedValuesEndTheRun) {
  // The run's end result, or -1 when no end was reported.
  auto result = [&] {
    Bytes end = EndReport();
    return end.size() == 23 ? int(end[6]) : -1;
  };
  {
    Device dev;
    auto [prov_pub, prov_conf] = Keys(dev);
    Rpr(0x805E, {4});
    Pdu(3, 5, prov_conf);
    // Were the provisioner's Random sent, the device would send that back too.
    auto sends = TakeSends();
    for (auto s : std::vector<CoreSend>(sends))
      if (s.params.size() == 18 && s.params[1] == 6)
        Pdu(4, 6, Bytes(s.params.begin() + 2, s.params.end()));
    EXPECT_EQ(result(), 0x84);
    for (auto &s : TakeSends())
      sends.push_back(s);
    for (auto &s : sends)
      EXPECT_FALSE(s.opcode == 0x805D && s.params.size() > 1 && s.params[1] == 7) << "Data sent";
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends.back().opcode, 0x805A);
    EXPECT_EQ(sends.back().params, Bytes{2});
    Rpr(0x805C, {0, 0});
    TakeEvents();
  }
  {
    Bytes own = OwnKey();
    ASSERT_EQ(own.size(), 64u);
    Pdu(2, 3, own);
    EXPECT_EQ(result(), 0x84);
    EXPECT_EQ(Sent().params, Bytes{2}) << "no Confirmation, only the Link Close";
  }
}

// Start names the device's public key as known out of band and the host gives the genuine
// device's key; another device answering the same Link Open sends a Public Key PDU before the
// provisioner's own key is acknowledged. The run fails as an unexpected PDU (0x83) with Link
// Close 2: no Confirmation, no Data, whatever comes next.
TEST_F(MeshProvisionerRuns, DevicePublicKeyUnderAnOutOfBandKeyFailsTheRun) {
  Device genuine, impostor;
  impostor.priv[0] ^= 0x5A;
  ecdh_create_pub_key(impostor.priv, impostor.pub);
  Bytes caps = kCaps;
  caps[3] = 1;  // public key available out of band
  Open();
  Rpr(0x805E, {1});
  Pdu(1, 1, caps);
  ASSERT_EQ(TakeEvents().size(), 1u);
  Command(0x160A, Cat(Header(kOwn), {0x02, 0x00, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(TakeEvents().back().params, Bytes{0});
  EXPECT_EQ(Sent().params, (Bytes{2, 2, 0, 1, 0, 0, 0}));
  Rpr(0x805E, {2});
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x16B7);
  EXPECT_EQ(Tail(events[0]), (Bytes{0x01, 0x00, 1, 0, 0}));
  Command(0x160C, Cat(Header(kOwn), Cat({64}, Bytes(genuine.pub, genuine.pub + 64))));
  EXPECT_EQ(TakeEvents().back().params, Bytes{0});
  EXPECT_EQ(Sent().params[1], 3) << "own public key";

  Pdu(2, 3, Bytes(impostor.pub, impostor.pub + 64));
  Bytes end = EndReport();
  ASSERT_EQ(end.size(), 23u);
  EXPECT_EQ(end[6], 0x83);
  std::vector<CoreSend> sends = TakeSends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].opcode, 0x805A);
  EXPECT_EQ(sends[0].params, Bytes{2});
  // Late reports of the closing run move nothing.
  Rpr(0x805E, {3});
  Pdu(3, 5, Bytes(16, 0x11));
  Pdu(4, 6, Bytes(16, 0x22));
  for (const CoreSend &s : TakeSends())
    EXPECT_FALSE(s.opcode == 0x805D) << "PDU " << int(s.params.size() > 1 ? s.params[1] : 0);
  EXPECT_TRUE(TakeEvents().empty());
}

// A Start whose address leaves a reported element outside the unicast range is refused
// (status 1, nothing sent): a device of two elements at 0x7FFF, or at 0; at 0x7FFE it goes out.
TEST_F(MeshProvisionerRuns, StartAddressesStayUnicast) {
  Bytes caps = kCaps;
  caps[0] = 2;
  Open();
  Rpr(0x805E, {1});
  Pdu(1, 1, caps);
  TakeEvents();
  for (uint16_t addr : {0x7FFF, 0x0000, 0x7FFE}) {
    Command(0x160A, Cat(Header(kOwn), {uint8_t(addr), uint8_t(addr >> 8), 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(TakeEvents().back().params, Bytes{addr == 0x7FFE ? uint8_t(0) : uint8_t(1)}) << addr;
    EXPECT_EQ(TakeSends().size(), addr == 0x7FFE ? 1u : 0u) << addr;
  }
}

// What a run drops and waits on: Capabilities with two algorithms or an output size of 9, PDU
// numbers that skip or repeat, a Start the device cannot do (nothing sent, status 1), an OOB
// value outside the states that want one, a second Link Open through the same node.
TEST_F(MeshProvisionerRuns, DroppedWhileWaiting) {
  Open();
  Bytes two_algorithms = kCaps;
  two_algorithms[2] = 0x03;
  Bytes output9 = kCaps;
  output9[5] = 9;
  Pdu(1, 1, two_algorithms);
  Pdu(2, 1, output9);
  Pdu(4, 1, kCaps);
  Pdu(2, 1, kCaps);
  EXPECT_TRUE(TakeEvents().empty());
  Pdu(3, 1, kCaps);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x16B6);

  Command(0x1608, Cat(Header(kOwn), Cat(kUuid, {0, 0xFF})));
  EXPECT_EQ(TakeEvents().back().params, Bytes{1});
  Command(0x160C, Cat(Header(kOwn), {2, 1, 2}));
  EXPECT_EQ(TakeEvents().back().params, Bytes{1});
  // Output OOB, 4 digits, action bit 3: the device offers bit 0 only.
  Command(0x160A, Cat(Header(kOwn), {0x02, 0x00, 0, 0, 0, 0, 2, 3, 4}));
  EXPECT_EQ(TakeEvents().back().params, Bytes{1});
  EXPECT_TRUE(TakeSends().empty());
  // Blink (bit 0) is offered: accepted; once the own key is delivered and the device's key is
  // taken, the host is asked for the output value.
  Device dev;
  Command(0x160A, Cat(Header(kOwn), {0x02, 0x00, 0, 0, 0, 0, 2, 0, 4}));
  EXPECT_EQ(TakeEvents().back().params, Bytes{0});
  EXPECT_EQ(Sent().params, (Bytes{2, 2, 0, 0, 2, 0, 4}));
  Rpr(0x805E, {2});
  TakeSends();
  Pdu(4, 3, Bytes(dev.pub, dev.pub + 64));
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x16B7);
  EXPECT_EQ(Tail(events[0]), (Bytes{0x01, 0x00, 2, 4, 0}));
  EXPECT_TRUE(TakeSends().empty());
  // A value longer than the size asked for is refused; one that fits sends the Confirmation.
  Command(0x160C, Cat(Header(kOwn), {5, 1, 2, 3, 4, 5}));
  EXPECT_EQ(TakeEvents().back().params, Bytes{1});
  Command(0x160C, Cat(Header(kOwn), {2, 0x04, 0xD2}));
  EXPECT_EQ(TakeEvents().back().params, Bytes{0});
  EXPECT_EQ(Sent().params[1], 5);
}

// The device-key table: eight keys; a ninth drops the oldest; a known address is replaced in
// place; the core's callback finds a key with its NetKey index.
TEST_F(MeshProvisionerRuns, DeviceKeyTable) {
  auto set = [&](uint16_t addr, uint8_t fill) {
    Command(0x16E1, Cat(Cat({uint8_t(addr), uint8_t(addr >> 8)}, Bytes(16, fill)), {0x03, 0x00}));
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].params, Bytes{0});
  };
  for (uint16_t a = 0x0010; a < 0x0019; a++)
    set(a, uint8_t(a));
  EXPECT_EQ(tavra_bt_mesh_provision_find_dev_key(0x0010), nullptr);
  const tavra_bt_mesh_set_dev_key_data_t *first = tavra_bt_mesh_provision_find_dev_key(0x0011);
  ASSERT_NE(first, nullptr);
  set(0x0014, 0xAA);
  EXPECT_EQ(tavra_bt_mesh_provision_find_dev_key(0x0011), first) << "order kept";
  UINT16 idx = 0;
  const UINT8 *key = tavra_bt_mesh_core_get_dev_key_callback(0x0014, &idx);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Bytes(key, key + 16), Bytes(16, 0xAA));
  EXPECT_EQ(idx, 3);
  EXPECT_EQ(tavra_bt_mesh_core_get_dev_key_callback(0x0020, &idx), nullptr);
}

}  // namespace
}  // namespace zivo::mesh_test
