// Host commands and events at the control socket: commands in send-message requests reach the
// core's test signals and then the application, as framed; events leave as core-event messages
// to the owner's connection. The server task and its control channel run on the control
// harness (tests/fuzz/control_harness.cc).
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "control_harness.h"
#include "fake_gki.h"
#include "gki/gki.h"
#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_node.h"
#include "mesh_client_fixture.h"
#include "server/mesh/zivo_sv_mesh.h"
#include "udrv/uipc_msg.h"

namespace {

using zivo::fuzz::Bytes;

struct Seen {
  char who;  // 's' the core's test signals, 'a' the application
  uint16_t opcode;
  Bytes params;
};
std::vector<Seen> g_seen;
bool g_signal_takes;

tavra_bool_t AppCommand(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  g_seen.push_back({'a', opcode, Bytes(p_data, p_data + length)});
  return TAVRA_TRUE;
}

}  // namespace

// The core's test signals, wrapped at link level: what they were offered, and whether they
// take it.
extern "C" tavra_result_t __real__Z35tavra_bt_mesh_core_test_mode_signaltPKht(UINT16, const UINT8 *,
                                                                             UINT16);
extern "C" tavra_result_t __wrap__Z35tavra_bt_mesh_core_test_mode_signaltPKht(UINT16 opcode,
                                                                             const UINT8 *p_data,
                                                                             UINT16 len) {
  g_seen.push_back({'s', opcode, Bytes(p_data, p_data + len)});
  return g_signal_takes ? TAVRA_BT_SUCCESS
                        : __real__Z35tavra_bt_mesh_core_test_mode_signaltPKht(opcode, p_data, len);
}

// The heap and pool releases, wrapped at link level: while a pattern is watched, a block
// released with it inside is counted.
namespace {
Bytes g_watched;
int g_released_with_it;
void Look(const void *p, size_t n) {
  if (g_watched.empty() || p == nullptr)
    return;
  const uint8_t *b = (const uint8_t *)p;
  if (std::search(b, b + n, g_watched.begin(), g_watched.end()) != b + n)
    g_released_with_it++;
}
}  // namespace
extern "C" void __real__Z20tavra_bt_free_bufferPv(void *);
extern "C" void __wrap__Z20tavra_bt_free_bufferPv(void *p) {
  if (p != nullptr)
    Look(p, malloc_usable_size(p));
  __real__Z20tavra_bt_free_bufferPv(p);
}
extern "C" void __real__Z11GKI_freebufPv(void *);
extern "C" void __wrap__Z11GKI_freebufPv(void *p) {
  if (p != nullptr)
    Look(p, GKI_get_buf_size(p));
  __real__Z11GKI_freebufPv(p);
}

namespace {

Bytes Frame(uint16_t id, const Bytes &payload) {
  uint16_t len = uint16_t(payload.size() + 2);
  Bytes f = {uint8_t(len), uint8_t(len >> 8), uint8_t(id), uint8_t(id >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// A send-message request: the command bytes in the 1024-byte field, `len` as given.
Bytes SendMsg(const Bytes &cmd, uint16_t len) {
  Bytes rec(1028, 0);
  std::copy(cmd.begin(), cmd.end(), rec.begin() + 2);
  rec[1026] = uint8_t(len);
  rec[1027] = uint8_t(len >> 8);
  return rec;
}

// A node holding an application key of global index 7 (a context names only keys the node
// has), gone again at the end of the scope.
class NodeWithAppKey7 {
 public:
  NodeWithAppKey7() {
    tavra_bt_mesh_core_net_key_max_num = 4;
    tavra_bt_mesh_core_app_key_max_num = 8;
    cfg_.replay_cache_size = 200;
    cfg_.elements_num = 1;
    mesh_core_config = &cfg_;
    mesh_core_nvram_access_cb = [](BOOLEAN write, UINT16, UINT8 *, UINT16 len,
                                   tavra_result_t *p_result) -> UINT16 {
      *p_result = 0;
      return write ? len : 0;
    };
    const UINT8 key[16] = {1};
    EXPECT_TRUE(mesh_node_alloc_key_tables());
    EXPECT_TRUE(mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr));
    EXPECT_EQ(mesh_set_net_key(0, key, 0), 0);
    EXPECT_EQ(mesh_set_app_key(0, 0, key, 7), 0);
  }
  ~NodeWithAppKey7() {
    mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
    mesh_core_nvram_access_cb = nullptr;
    mesh_core_config = nullptr;
  }

 private:
  tavra_bt_mesh_core_config_t cfg_{};
};

// The frames a slot got: id and payload.
struct Msg {
  uint16_t id;
  Bytes payload;
  Bytes frame;
};
std::vector<Msg> Messages(int slot) {
  Bytes stream;
  for (auto &s : zivo::fuzz::ControlTakeSent())
    if (s.slot == slot)
      stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
  std::vector<Msg> out;
  for (size_t i = 0; i + 4 <= stream.size();) {
    size_t len = stream[i] | stream[i + 1] << 8;
    if (len < 2 || i + 2 + len > stream.size())
      break;
    out.push_back({uint16_t(stream[i + 2] | stream[i + 3] << 8),
                   Bytes(stream.begin() + i + 4, stream.begin() + i + 2 + len),
                   Bytes(stream.begin() + i, stream.begin() + i + 2 + len)});
    i += 2 + len;
  }
  return out;
}

class MeshHostFraming : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_signal_takes = false;
    saved_ = tavra_bt_mesh_app_func_table;
    tavra_bt_mesh_app_func_table.p_mesh_app_proc_rx_cmd = AppCommand;
    zivo::fuzz::ControlStart();
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 0, {});
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 1, {});
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, Frame(ZIVO_MESH_MSGID_ENABLE_CMD, {0, 0}));
    zivo::fuzz::ControlRun();
    auto enabled = Messages(0);
    ASSERT_FALSE(enabled.empty());
    ASSERT_EQ(enabled.back().id, 0x88FC);
    ASSERT_EQ(enabled.back().payload, (Bytes{0, 0}));
  }
  void TearDown() override {
    tavra_bt_mesh_app_func_table = saved_;
    zivo::fuzz::ControlStop();
    zivo::fake::Reset();
  }
  tavra_bt_mesh_app_func_table_t saved_;
  void Send(const Bytes &cmd, uint16_t len) {
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0,
                                   Frame(ZIVO_MESH_MSGID_SENDMSG_CMD, SendMsg(cmd, len)));
    zivo::fuzz::ControlRun();
    auto replies = Messages(0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, 0x88FF);
    EXPECT_EQ(replies[0].payload, (Bytes{0, 0}));
  }
};

// A command goes to the test signals first and, when they don't take it, to the application,
// with exactly its parameters; a parameter length of 0 brings none.
TEST_F(MeshHostFraming, CommandsReachTheTestSignalsThenTheApplication) {
  Send({0x13, 0x16, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}, 8);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].who, 's');
  EXPECT_EQ(g_seen[0].opcode, 0x1613);
  EXPECT_EQ(g_seen[0].params, (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(g_seen[1].who, 'a');
  EXPECT_EQ(g_seen[1].params, (Bytes{0xAA, 0xBB, 0xCC}));

  g_seen.clear();
  Send({0xE3, 0x16, 0x00, 0x00}, 4);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_TRUE(g_seen[1].params.empty());

  g_seen.clear();
  g_signal_takes = true;
  Send({0xE5, 0x16, 0x00, 0x00}, 4);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].who, 's');
}

// Local Device Set carries a device key and a network key: no buffer that held them is released
// with them in it, neither the request's, the mesh module's nor the copy the mesh gets.
TEST_F(MeshHostFraming, KeyCommandsWipedBeforeRelease) {
  const Bytes key = {0x5A, 0xA5, 0x3C, 0xC3, 0x69, 0x96, 0x0F, 0xF0,
                     0x5A, 0xA5, 0x3C, 0xC3, 0x69, 0x96, 0x0F, 0xF1};
  Bytes cmd = {0xE0, 0x16, 43, 0x00, 0x01, 0x00};
  cmd.insert(cmd.end(), key.begin(), key.end());
  cmd.insert(cmd.end(), key.begin(), key.end());
  cmd.insert(cmd.end(), 9, 0x00);
  g_watched = key;
  g_released_with_it = 0;
  Send(cmd, uint16_t(cmd.size()));
  g_watched.clear();
  ASSERT_EQ(g_seen.size(), 2u) << "the command went through";
  EXPECT_EQ(g_released_with_it, 0);
}

// A command shorter than its header, or with a parameter length beyond the bytes received, is
// answered and dropped unread.
TEST_F(MeshHostFraming, ShortOrOverlongCommandsAreDropped) {
  for (uint16_t len : {0, 1, 2, 3})
    Send({0x13, 0x16, 0x00, 0x00}, len);
  Send({0x13, 0x16, 0x05, 0x00, 1, 2, 3, 4}, 8);
  EXPECT_TRUE(g_seen.empty());
}

// An event reaches the owner's connection as the whole 1030-byte record; nobody else gets it.
TEST_F(MeshHostFraming, EventsGoToTheOwnerWhole) {
  UINT8 *p = (UINT8 *)tavra_bt_get_buffer(1);
  p[0] = 0x01;
  tavra_transport_send_buffer(0x1600, p, 1);
  auto got = Messages(0);
  ASSERT_EQ(got.size(), 1u);
  Bytes expect = {0x08, 0x04, 0x01, 0x49, 0x00, 0x00, 0x00, 0x16, 0x01};
  expect.resize(9 + 1023, 0);
  expect.insert(expect.end(), {0x01, 0x00});
  EXPECT_EQ(got[0].frame, expect);
  EXPECT_TRUE(Messages(1).empty());

  // More than the data field holds is not sent (and its block is still freed).
  p = (UINT8 *)tavra_bt_get_buffer(1025);
  memset(p, 0, 1025);
  tavra_transport_send_buffer(0x1601, p, 1025);
  EXPECT_TRUE(Messages(0).empty());
}

// Transmit complete: the destination when the send was done; otherwise a count and the
// addresses not reached: a unicast destination, or the non-zero group-list entries in order.
TEST_F(MeshHostFraming, TransmitCompleteEvents) {
  NodeWithAppKey7 node;
  UINT16 groups[4] = {0, 0xC001, 0, 0xC002};
  const struct {
    uint8_t status;
    uint16_t dst;
    Bytes tail;  // after the 13-byte header
  } cases[] = {
      {0, 0x0005, {0x14, 0x16, 0, 0x05, 0x00}},
      {1, 0x0005, {0x14, 0x16, 1, 0x01, 0x00, 0x05, 0x00}},
      {2, 0xC000, {0x14, 0x16, 2, 0x02, 0x00, 0x01, 0xC0, 0x02, 0xC0}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(int(c.status));
    tavra_bt_mesh_event_t *p_event = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1001, c.dst, 7);
    ASSERT_NE(p_event, nullptr);
    p_event->src = 0x0001;
    p_event->hci_opcode = 0x1614;
    p_event->tx_status = c.status;
    p_event->group_list = (UINT16 *)tavra_bt_get_buffer(sizeof(groups));
    memcpy(p_event->group_list, groups, sizeof(groups));
    p_event->num_in_group = 4;
    tavra_bt_mesh_send_hci_tx_complete(tavra_bt_mesh_create_hci_event(p_event), p_event);
    tavra_bt_mesh_release_event(p_event);

    auto got = Messages(0);
    ASSERT_EQ(got.size(), 1u);
    const Bytes &evt = got[0].payload;  // status, evt_type, data[1024], len
    ASSERT_EQ(evt.size(), 1030u);
    EXPECT_EQ(evt[2] | evt[3] << 8, 0x1601);
    size_t len = evt[1028] | evt[1029] << 8;
    EXPECT_EQ(len, 13 + c.tail.size());
    Bytes hdr = {0x01, 0x00, uint8_t(c.dst), uint8_t(c.dst >> 8), 0x07, 0x00, 0, 0, 0xFF,
                 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(evt.begin() + 4, evt.begin() + 17), hdr);
    EXPECT_EQ(Bytes(evt.begin() + 17, evt.begin() + 4 + len), c.tail);
  }
}

TEST_F(MeshHostFraming, SequenceChangedEvent) {
  tavra_bt_mesh_core_state_seq_t seq = {0x1201, 0x00ABCDEF, TRUE, 0x0003};
  mesh_app_hci_send_seq_changed(&seq);
  auto got = Messages(0);
  ASSERT_EQ(got.size(), 1u);
  const Bytes &evt = got[0].payload;
  EXPECT_EQ(evt[2] | evt[3] << 8, 0x16FC);
  EXPECT_EQ(evt[1028] | evt[1029] << 8, 9);
  EXPECT_EQ(Bytes(evt.begin() + 4, evt.begin() + 13),
            (Bytes{0x01, 0x12, 0xEF, 0xCD, 0xAB, 0x00, 0x01, 0x03, 0x00}));
}

// Host events built from given parameters: sent whole to the owner; more than an event holds
// is not sent.
TEST_F(MeshHostFraming, EventsFromParameters) {
  const UINT8 params[] = {0x11, 0x22, 0x33};
  EXPECT_TRUE(mesh_application_send_hci_event(0x16B9, params, sizeof(params)));
  EXPECT_TRUE(mesh_application_send_hci_event(0x1600, nullptr, 0));
  auto got = Messages(0);
  ASSERT_EQ(got.size(), 2u);
  const Bytes &evt = got[0].payload;
  EXPECT_EQ(evt[2] | evt[3] << 8, 0x16B9);
  EXPECT_EQ(evt[1028] | evt[1029] << 8, 3);
  EXPECT_EQ(Bytes(evt.begin() + 4, evt.begin() + 7), (Bytes{0x11, 0x22, 0x33}));
  EXPECT_EQ(got[1].payload[1028], 0);
  Bytes big(1025, 0x5A);
  EXPECT_FALSE(mesh_application_send_hci_event(0x16B9, big.data(), uint16_t(big.size())));
  EXPECT_TRUE(Messages(0).empty());
}

// The host storage emulation through its commands: records handed back (at least one octet of
// data; the first of an id stays), found and read (as far as the reader's buffer goes), written
// to the host as event 0x16FE; a restart empties them and starts the node afresh. The host's
// GATT connection and proxy packets reach the core.
TEST_F(MeshHostFraming, HostStorageEmulation) {
  auto cmd = [](uint16_t opcode, const Bytes &params) {
    return mesh_application_process_hci_cmd(opcode, params.data(), UINT32(params.size()));
  };
  EXPECT_TRUE(cmd(0x0005, {0x34, 0x12, 0xA1, 0xA2, 0xA3}));
  EXPECT_TRUE(cmd(0x0005, {0x34, 0x12, 0xB1}));
  EXPECT_TRUE(cmd(0x0005, {0x35, 0x12}));
  EXPECT_TRUE(cmd(0x0005, {0x36}));
  EXPECT_FALSE(cmd(0x1613, {}));
  UINT16 len = 0;
  const UINT8 *rec = mesh_application_mcu_memory_find(0x1234, &len);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(Bytes(rec, rec + len), (Bytes{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(mesh_application_mcu_memory_find(0x1235, nullptr), nullptr) << "no data";
  EXPECT_EQ(mesh_application_mcu_memory_find(0x0036, nullptr), nullptr);
  UINT8 buf[8] = {};
  EXPECT_EQ(mesh_application_mcu_memory_read(0x1234, 2, buf), 2);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0xA1, 0xA2, 0x00}));
  EXPECT_EQ(mesh_application_mcu_memory_read(0x1234, sizeof(buf), buf), 3);
  EXPECT_EQ(mesh_application_mcu_memory_read(0x7777, sizeof(buf), buf), 0);

  const UINT8 data[] = {0xC1, 0xC2};
  EXPECT_EQ(mesh_application_mcu_memory_write(0x0102, sizeof(data), data), 2);
  Bytes big(1023, 0);
  EXPECT_EQ(mesh_application_mcu_memory_write(0x0102, uint16_t(big.size()), big.data()), 0);
  auto got = Messages(0);
  ASSERT_EQ(got.size(), 1u);
  const Bytes &evt = got[0].payload;
  EXPECT_EQ(evt[2] | evt[3] << 8, 0x16FE);
  EXPECT_EQ(evt[1028] | evt[1029] << 8, 4);
  EXPECT_EQ(Bytes(evt.begin() + 4, evt.begin() + 8), (Bytes{0x02, 0x01, 0xC1, 0xC2}));

  zivo::mesh_test::CoreEntriesRecorded() = true;
  zivo::mesh_test::CorePackets().clear();
  EXPECT_TRUE(cmd(0x16F1, {0x05, 0x00}));
  EXPECT_EQ(mesh_core_conn_id, 0) << "cut short";
  EXPECT_TRUE(cmd(0x16F1, {0x05, 0x00, 0x01}));
  EXPECT_EQ(mesh_core_conn_id, 5);
  EXPECT_TRUE(mesh_core_connected_to_proxy);
  EXPECT_EQ(mesh_core_ctx.max_message_size, 75);
  EXPECT_TRUE(cmd(0x16F2, {0x00, 0xAA, 0xBB}));
  EXPECT_TRUE(cmd(0x16F2, {}));
  ASSERT_EQ(zivo::mesh_test::CorePackets().size(), 1u);
  EXPECT_EQ(zivo::mesh_test::CorePackets()[0].entry, "proxy");
  EXPECT_EQ(zivo::mesh_test::CorePackets()[0].data, (Bytes{0x00, 0xAA, 0xBB}));
  zivo::mesh_test::CoreEntriesRecorded() = false;
  EXPECT_TRUE(cmd(0x16F1, {0x00, 0x00, 0x00}));
  EXPECT_EQ(mesh_core_conn_id, 0);

  UINT8 uuid[16];
  memcpy(uuid, mesh_core_device_uuid, 16);
  EXPECT_TRUE(cmd(0x16EF, {}));
  EXPECT_EQ(mesh_application_mcu_memory_find(0x1234, nullptr), nullptr);
  EXPECT_NE(memcmp(uuid, mesh_core_device_uuid, 16), 0) << "a fresh node";
  Messages(0);
}

// The older 11-byte model command header: the element index at octet 4; skipping passes the
// header and its group list, and moves nothing when either goes beyond the bytes.
TEST(MeshModelHeader, OlderHeaderReaders) {
  const struct {
    Bytes bytes;
    uint8_t element;
    bool skipped;
    size_t rest;
  } cases[] = {
      {{0x05, 0x00, 0x07, 0x00, 0x02, 1, 2, 3, 4, 0x00, 0x00, 0xEE}, 2, true, 1},
      {{0x05, 0x00, 0x07, 0x00, 0x03, 1, 2, 3, 4, 0x02, 0x00, 0x01, 0xC0, 0x02, 0xC0}, 3, true, 0},
      {{0x05, 0x00, 0x07, 0x00, 0x03, 1, 2, 3, 4, 0x02, 0x00, 0x01, 0xC0, 0x02}, 3, false, 14},
      {{0x05, 0x00, 0x07, 0x00, 0x03, 1, 2, 3, 4, 0x00}, 0xFF, false, 10},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.bytes.size());
    // A heap copy of exactly the bytes, so that a read past them is caught.
    UINT8 *p_buf = (UINT8 *)tavra_bt_get_buffer(UINT16(c.bytes.size()));
    memcpy(p_buf, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(tavra_bt_mesh_get_element_idx_from_tavra_hci(p_buf, UINT32(c.bytes.size())),
              c.element);
    UINT8 *p = p_buf;
    UINT32 len = UINT32(c.bytes.size());
    EXPECT_EQ(tavra_bt_mesh_skip_tavra_hci_hdr(&p, &len) != FALSE, c.skipped);
    EXPECT_EQ(len, c.rest);
    EXPECT_EQ(p, p_buf + c.bytes.size() - c.rest);
    tavra_bt_free_buffer(p_buf);
  }
}

// The model command header: a TTL of 128 and above keeps the default, below it is taken; a
// header cut short or a group list beyond the bytes gives no context and reads nothing.
TEST(MeshModelHeader, HeaderBecomesAContext) {
  NodeWithAppKey7 node;
  const struct {
    Bytes bytes;
    bool made;
    uint8_t ttl;
    size_t rest;
  } cases[] = {
      {{0xFF, 0x05, 0x00, 0x07, 0x00, 0x00, 1, 2, 3, 4, 0x00, 0x00, 0xEE}, true, 0xFF, 1},
      {{0x00, 0x05, 0x00, 0x07, 0x00, 0x00, 1, 2, 3, 4, 0x02, 0x00, 0x01, 0xC0, 0x02, 0xC0},
       true, 0x00, 0},
      {{0x00, 0x05, 0x00, 0x07, 0x00, 0x00, 1, 2, 3, 4, 0x00}, false, 0, 11},
      {{0x00, 0x05, 0x00, 0x07, 0x00, 0x00, 1, 2, 3, 4, 0x02, 0x00, 0x01, 0xC0, 0x02}, false, 0,
       15},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.bytes.size());
    // A heap copy of exactly the bytes, so that a read past them is caught.
    UINT8 *p_buf = (UINT8 *)tavra_bt_get_buffer(UINT16(c.bytes.size()));
    memcpy(p_buf, c.bytes.data(), c.bytes.size());
    UINT8 *p = p_buf;
    UINT32 len = UINT32(c.bytes.size());
    tavra_bt_mesh_event_t *e =
        tavra_bt_mesh_create_event_from_tavra_hci(0x1614, 0xFFFF, 0x1001, &p, &len);
    EXPECT_EQ(e != nullptr, c.made);
    EXPECT_EQ(len, c.rest);
    EXPECT_EQ(p, p_buf + c.bytes.size() - c.rest);
    if (e != nullptr) {
      EXPECT_EQ(e->ttl, c.ttl);
      EXPECT_EQ(e->dst, 0x0005);
      EXPECT_EQ(e->app_key_idx, 0x0007);
      EXPECT_EQ(e->hci_opcode, 0x1614);
      EXPECT_EQ(e->reply, 1);
      EXPECT_EQ(e->retrans_cnt, 2);
      EXPECT_EQ(e->retrans_time, 3);
      EXPECT_EQ(e->reply_timeout, 4);
      if (e->num_in_group == 2) {
        EXPECT_EQ(e->group_list[0], 0xC001);
        EXPECT_EQ(e->group_list[1], 0xC002);
      }
      tavra_bt_mesh_release_event(e);
    }
    tavra_bt_free_buffer(p_buf);
  }
}

}  // namespace
