// Provisioning on the node of the unit tests: PB-ADV messages go in at the bearer's entry and
// come out as the adverts submitted to the scheduler; the OpenSSL peer plays the provisioner
// (device role), the device (client role) or the client of the self role. The key refresh
// step of the provisioning data is wrapped at link level to see it.
#include <cstring>

#include "mesh/core/ecdh.h"
#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/pb_transport.h"
#include "mesh/core/provisioning.h"
#include "mesh/models/remote_provision_server.h"
#include "mesh_node_fixture.h"
#include "mesh_prov_peer.h"

namespace peer = zivo::test::mesh;
using peer::Hex;
using peer::ToHex;

namespace {
std::vector<uint8_t> g_kr_phase2;
}

extern "C" void __real__Z22key_refresh_set_phase2h(UINT8 net_key_idx);
extern "C" void __wrap__Z22key_refresh_set_phase2h(UINT8 net_key_idx) {
  g_kr_phase2.push_back(net_key_idx);
  __real__Z22key_refresh_set_phase2h(net_key_idx);
}

namespace zivo::mesh_test {
namespace {

constexpr uint32_t kLink = 0x11223344;
const Bytes kProvisioningUuid = Hex("00112233445566778899aabbccddeeff");
const Bytes kOtherUuid = Hex("ffeeddccbbaa99887766554433221100");
const Bytes kNetKey2 = Hex("efb2255e6422d330088e09bb015ed707");

struct End {
  uint32_t conn_id;
  uint16_t addr;
  uint16_t net_key_idx;
  uint8_t result;
  Bytes dev_key;
};
struct OobAsk {
  uint8_t type, size;
  uint16_t action;
};
struct ClientEvt {
  uint8_t event;
  Bytes data;
};

class MeshProvisioning : public MeshNodeTest {
 public:
  static MeshProvisioning *self;
  tavra_bt_mesh_core_provision_capabilities_t caps_{1, 0x0001, 0, 0, 8, 0x0001, 4, 0x0001};
  std::vector<uint32_t> started_;
  std::vector<End> ends_;
  std::vector<OobAsk> oob_asks_;
  std::vector<ClientEvt> client_evts_;
  std::vector<Bytes> gatt_out_;

 protected:
  void SetUp() override {
    MeshNodeTest::SetUp();
    stack_.RunSecondsTimers(true);
    self = this;
    g_kr_phase2.clear();
    model_ = {0xFFFF, 0x0000, nullptr, nullptr, nullptr};
    element_.models_num = 1;
    element_.models = &model_;
    cfg_.elements_num = 1;
    cfg_.elements = &element_;
    ASSERT_TRUE(foundation_init(&cfg_, nullptr, nullptr, nullptr, nullptr));
    memcpy(mesh_core_device_uuid, kProvisioningUuid.data(), 16);
    provisioning_use_own_keys();
    tavra_bt_mesh_core_provision_server_init(
        nullptr, [](UINT32 c) { self->started_.push_back(c); },
        [](UINT32 c, UINT16 a, UINT16 i, UINT8 r, const UINT8 *k) {
          self->ends_.push_back({c, a, i, r, k ? Bytes(k, k + 16) : Bytes{}});
        },
        [](UINT32 c) -> tavra_bool_t {
          tavra_bt_mesh_core_provision_set_capabilities(c, &self->caps_);
          return TRUE;
        },
        [](UINT32, UINT8 t, UINT8 s, UINT16 a) -> tavra_bool_t {
          self->oob_asks_.push_back({t, s, a});
          return TRUE;
        },
        [](UINT16, const UINT8 *p, UINT32 n) { self->gatt_out_.push_back(Bytes(p, p + n)); });
  }
  void TearDown() override {
    provisioning_reset();
    pb_transport_reset();
    foundation_reset(FALSE);
    tavra_bt_mesh_core_provision_server_init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    memset(mesh_core_device_uuid, 0, 16);
    self = nullptr;
    MeshNodeTest::TearDown();
  }

  static void In(const Bytes &m) { pb_adv_handle_packet(m.data(), uint8_t(m.size())); }
  // The node's new PB-ADV messages: its transactions are acknowledged (while auto_ack_) and
  // their PDUs kept once each; control messages and acknowledgements are kept.
  void Read() {
    for (; seen_ < submitted().size(); seen_++) {
      const Bytes d = submitted()[seen_].data;
      if (d.size() < 2 || d[1] != peer::kAdTypePbAdv)
        continue;
      auto m = peer::ParsePbAdv(Bytes(d.begin() + 2, d.end()));
      ASSERT_TRUE(m);
      ASSERT_EQ(d[0], d.size() - 1);
      link_ = m->link;
      if (m->gpcf() == 3) {
        controls_.push_back(m->generic);
      } else if (m->gpcf() == 1) {
        acks_.push_back(m->trans);
      } else {
        segments_.push_back(m->generic);
        if (auto pdu = rx_.Add(*m)) {
          if (int(m->trans) != last_rx_) {
            pdus_.push_back(*pdu);
            last_rx_ = m->trans;
          }
          if (auto_ack_)
            In(peer::PbTransactionAck(m->link, m->trans));
        }
      }
    }
  }
  void Send(const Bytes &pdu) {
    for (const Bytes &m : peer::PbTransaction(link_, trans_++, pdu))
      In(m);
    Read();
  }
  Bytes Next() {
    Read();
    if (pdus_.empty())
      return {};
    Bytes p = pdus_.front();
    pdus_.erase(pdus_.begin());
    return p;
  }
  Bytes LastControl() {
    Read();
    return controls_.empty() ? Bytes{} : controls_.back();
  }
  // One provisioning PDU written to the Data In value of GATT connection conn, in proxy
  // segments of 19 octets.
  static void GattWrite(UINT32 conn, const Bytes &pdu) {
    for (size_t off = 0; off < pdu.size(); off += 19) {
      const size_t n = std::min<size_t>(19, pdu.size() - off);
      const uint8_t sar = pdu.size() <= 19        ? 0x00
                          : off == 0              ? 0x40
                          : off + n == pdu.size() ? 0xC0
                                                  : 0x80;
      Bytes seg = {uint8_t(sar | 0x03)};
      seg.insert(seg.end(), pdu.begin() + off, pdu.begin() + off + n);
      tavra_bt_mesh_core_provision_gatt_packet(FALSE, conn, seg.data(), UINT32(seg.size()));
    }
  }
  // The provisioning PDU the node sent over GATT since the last read, put together.
  Bytes GattRead() {
    Bytes pdu;
    for (const Bytes &seg : gatt_out_) {
      EXPECT_EQ(seg[0] & 0x3F, 0x03);
      EXPECT_LE(seg.size(), 20u);
      pdu.insert(pdu.end(), seg.begin() + 1, seg.end());
    }
    gatt_out_.clear();
    return pdu;
  }

  // The device role up to a stage of the exchange, with the peer as provisioner.
  enum Stage { kOpen, kCapabilitiesSent, kStarted, kKeysExchanged, kConfirmed, kRandomed };
  void RunTo(Stage stage, peer::ProvisioningSide &prov, const Bytes &start = Hex("020000000000")) {
    In(peer::PbLinkOpen(kLink, kProvisioningUuid));
    ASSERT_EQ(ToHex(LastControl()), "07");
    if (stage == kOpen)
      return;
    Send(prov.Invite(0));
    ASSERT_TRUE(prov.TakeCapabilities(Next()));
    if (stage == kCapabilitiesSent)
      return;
    ASSERT_TRUE(peer::ProvisioningSide(false).TakeStart(start));
    prov.Start(start[3], start[4], start[5]);
    Send(start);
    if (stage == kStarted)
      return;
    Send(prov.PublicKey());
    ASSERT_TRUE(prov.TakePublicKey(Next()));
    if (stage == kKeysExchanged)
      return;
    Send(prov.Confirmation());
    ASSERT_TRUE(prov.TakeConfirmation(Next()));
    if (stage == kConfirmed)
      return;
    Send(prov.Random());
    ASSERT_TRUE(prov.TakeRandom(Next()));
  }

  tavra_bt_mesh_core_config_model_t model_{};
  tavra_bt_mesh_core_config_element_t element_{};
  size_t seen_ = 0;
  uint32_t link_ = kLink;
  uint8_t trans_ = 0;
  peer::PbReassembly rx_;
  int last_rx_ = -1;
  bool auto_ack_ = true;
  std::vector<Bytes> pdus_, controls_, segments_;
  std::vector<uint8_t> acks_;
};
MeshProvisioning *MeshProvisioning::self;

void ClientCb(UINT8 event, const UINT8 *p, UINT16 len) {
  MeshProvisioning::self->client_evts_.push_back({event, Bytes(p, p + len)});
}

// The whole exchange against the OpenSSL provisioner: capabilities as the application gives
// them in transaction 0x80, the node provisioned with the address, key and IV index of the
// data, the device key both sides derived, and the link closed with reason 0 once the
// Complete is acknowledged. Nothing of the exchange's secrets reaches the trace.
TEST_F(MeshProvisioning, DeviceRoleToComplete) {
  mesh_core_trace_level[MESH_CORE_FID_PROVISIONING] = 4;
  mesh_core_trace_level[MESH_CORE_FID_PB_TRANSPORT] = 4;
  // The pointers may name a provisioner run's pair that is gone: the device uses its own.
  Bytes gone(64, 0xEE);
  p_pb_public_key = gone.data();
  p_pb_priv_key = gone.data();
  peer::ProvisioningSide prov(true);
  std::string trace = MeshTraceOf([&] {
    RunTo(kRandomed, prov);
    Send(prov.Data(kNetKey2, 0x0123, 0x00, 0x01020304, 0x0B0C));
  });
  mesh_core_trace_level[MESH_CORE_FID_PROVISIONING] = 0;
  mesh_core_trace_level[MESH_CORE_FID_PB_TRANSPORT] = 0;
  EXPECT_EQ(started_, std::vector<uint32_t>{kLink});
  EXPECT_EQ(p_pb_public_key, pb_public_key);
  EXPECT_EQ(p_pb_priv_key, pb_priv_key);
  const Bytes caps = Hex("010100010000080001040001");
  EXPECT_EQ(ToHex(segments_[0]), "00000c" + ToHex({peer::PbFcs(caps)}) + ToHex(caps));
  EXPECT_EQ(ToHex(Next()), "08");
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].result, 0);
  EXPECT_EQ(ends_[0].addr, 0x0B0C);
  EXPECT_EQ(ends_[0].net_key_idx, 0x0123);
  EXPECT_EQ(ends_[0].dev_key, prov.dev_key());
  EXPECT_EQ(node_nv_data.state.node_id, 0x0B0C);
  EXPECT_EQ(mesh_core_get_iv_index(), 0x01020304u);
  EXPECT_EQ(Bytes(node_nv_net_key[0].key, node_nv_net_key[0].key + 16), kNetKey2);
  EXPECT_EQ(ToHex(LastControl()), "0b00") << "Link Close 0 after the Complete's ack";
  EXPECT_EQ(p_provisioning_cb, nullptr);
  for (const Bytes &secret : {prov.secret(), prov.session_key(), prov.dev_key(), kNetKey2}) {
    std::string hex = ToHex(Bytes(secret.begin(), secret.begin() + 8));
    std::string upper = hex;
    for (char &c : upper)
      c = char(toupper(c));
    EXPECT_EQ(trace.find(hex), std::string::npos) << hex;
    EXPECT_EQ(trace.find(upper), std::string::npos) << upper;
  }
}

// Each refusal of the device side, at the state where it matters: the Failed PDU's code.
TEST_F(MeshProvisioning, DeviceRoleFailures) {
  const Bytes p_x = Hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  struct Case {
    const char *what;
    Stage stage;
    std::function<Bytes(peer::ProvisioningSide &)> pdu;
    uint8_t code;
  } cases[] = {
      {"invite of 3 octets", kOpen, [](auto &) { return Hex("000500"); }, 2},
      {"first octet 0x41", kOpen, [](auto &) { return Hex("41"); }, 1},
      {"invite in state 4", kCapabilitiesSent, [](auto &) { return Hex("0000"); }, 3},
      {"complete from the provisioner", kCapabilitiesSent, [](auto &) { return Hex("08"); }, 1},
      {"method 0 size 1", kCapabilitiesSent, [](auto &) { return Hex("020000000001"); }, 2},
      {"method 2 size 9", kCapabilitiesSent, [](auto &) { return Hex("020000020009"); }, 2},
      {"method 2 action not offered", kCapabilitiesSent, [](auto &) { return Hex("020000020304"); },
       2},
      {"algorithm 1", kCapabilitiesSent, [](auto &) { return Hex("020100000000"); }, 2},
      {"public key of 63", kStarted,
       [](auto &p) {
         Bytes k = p.PublicKey();
         k.pop_back();
         return k;
       },
       2},
      {"X = p", kStarted,
       [&](auto &p) {
         Bytes k = p.PublicKey();
         std::copy(p_x.begin(), p_x.end(), k.begin() + 1);
         return k;
       },
       2},
      {"off the curve", kStarted,
       [](auto &p) {
         Bytes k = p.PublicKey();
         k[64] ^= 1;
         return k;
       },
       2},
      {"own public key reflected", kStarted,
       [](auto &) {
         Bytes k = {0x03};
         k.insert(k.end(), pb_public_key, pb_public_key + 64);
         return k;
       },
       2},
      {"own confirmation reflected", kKeysExchanged,
       [](auto &) {
         Bytes c = {0x05};
         c.insert(c.end(), p_provisioning_cb->confirmation, p_provisioning_cb->confirmation + 16);
         return c;
       },
       4},
      {"wrong random", kConfirmed,
       [](auto &p) {
         Bytes r = p.Random();
         r[5] ^= 1;
         return r;
       },
       4},
      {"data for 0x0000", kRandomed, [](auto &p) { return p.Data(kNetKey2, 0, 0, 0, 0x0000); }, 2},
      {"data for 0x8001", kRandomed, [](auto &p) { return p.Data(kNetKey2, 0, 0, 0, 0x8001); }, 2},
      {"flipped MIC", kRandomed,
       [](auto &p) {
         Bytes d = p.Data(kNetKey2, 0, 0, 0, 0x0002);
         d[33] ^= 0x80;
         return d;
       },
       6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    peer::ProvisioningSide prov(true);
    std::string trace = MeshTraceOf([&] {
      mesh_core_trace_level[MESH_CORE_FID_PROVISIONING] = 1;
      RunTo(c.stage, prov);
      Send(c.pdu(prov));
      mesh_core_trace_level[MESH_CORE_FID_PROVISIONING] = 0;
    });
    EXPECT_EQ(ToHex(Next()), ToHex({0x09, c.code}));
    if (c.code == 2 && c.stage == kStarted && strcmp(c.what, "public key of 63") != 0) {
      EXPECT_NE(trace.find(" invalid pub key\n"), std::string::npos);
    }
    EXPECT_EQ(node_nv_data.state.node_id, 0);
    // The provisioner closes; the device reports the failure with the close's reason.
    ends_.clear();
    In(peer::PbLinkClose(kLink, 2));
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].result, 2);
    EXPECT_EQ(p_provisioning_cb, nullptr);
    pdus_.clear();
    trans_ = 0;
    last_rx_ = -1;
  }
}

// Key refresh and IV update flags of the provisioning data; a Link Close 0 before the data
// counts as a failure, after it as nothing more.
TEST_F(MeshProvisioning, DataFlagsAndEarlyClose) {
  peer::ProvisioningSide prov(true);
  RunTo(kRandomed, prov);
  Send(prov.Data(kNetKey2, 0x0005, 0x01, 7, 0x0002));
  EXPECT_EQ(ToHex(Next()), "08");
  EXPECT_EQ(g_kr_phase2, std::vector<uint8_t>{0});
  EXPECT_EQ(node_nv_net_key[0].global_idx, 0x8005) << "index 5, key refresh phase 2";
  ASSERT_EQ(ends_.size(), 1u);
  In(peer::PbLinkClose(kLink, 0));  // before our acknowledgement of the Complete arrives
  EXPECT_EQ(ends_.size(), 1u) << "no second end";
  EXPECT_EQ(p_provisioning_cb, nullptr);

  MeshNodeTest::TearDown();
  MeshNodeTest::SetUp();
  ASSERT_TRUE(foundation_init(&cfg_, nullptr, nullptr, nullptr, nullptr));
  ends_.clear();
  seen_ = submitted().size();
  trans_ = 0;
  last_rx_ = -1;
  peer::ProvisioningSide prov2(true);
  RunTo(kConfirmed, prov2);
  In(peer::PbLinkClose(kLink, 0));
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].result, 2) << "closed before the data: a failure";
  EXPECT_EQ(node_nv_data.state.node_id, 0);
}

// OOB values: static OOB of 17 octets is refused, the link closed with reason 2 (on the air)
// and the end reported with result 2; output OOB of the Start's size is taken and the exchange
// completes with it as the AuthValue.
TEST_F(MeshProvisioning, OobValues) {
  caps_.static_oob_type = 1;
  peer::ProvisioningSide prov(true);
  RunTo(kKeysExchanged, prov, Hex("020000010000"));
  ASSERT_EQ(oob_asks_.size(), 1u);
  EXPECT_EQ(oob_asks_[0].type, MESH_PROVISION_GET_OOB_STATIC);
  const size_t shots = stack_.one_shots().size();
  const Bytes v17(17, 0x5A);
  EXPECT_FALSE(tavra_bt_mesh_core_provision_set_oob(v17.data(), 17));
  EXPECT_EQ(ToHex(LastControl()), "0b02");
  EXPECT_EQ(p_provisioning_cb, nullptr);
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].result, 2);
  EXPECT_TRUE(ends_[0].dev_key.empty());
  stack_.RunUntilIdle();
  bool on_air = false;
  for (size_t i = shots; i < stack_.one_shots().size(); i++) {
    const Bytes d = stack_.one_shots()[i].data();
    on_air |= d.size() == 9 && d[1] == peer::kAdTypePbAdv && d[7] == 0x0B && d[8] == 2;
  }
  EXPECT_TRUE(on_air);

  In(peer::PbLinkOpen(kLink + 1, kProvisioningUuid));
  link_ = kLink + 1;
  trans_ = 0;
  last_rx_ = -1;
  oob_asks_.clear();
  peer::ProvisioningSide prov2(true);
  Send(prov2.Invite(0));
  ASSERT_TRUE(prov2.TakeCapabilities(Next()));
  prov2.Start(2, 0, 4);
  Send(Hex("020000020004"));
  Send(prov2.PublicKey());
  ASSERT_TRUE(prov2.TakePublicKey(Next()));
  ASSERT_EQ(oob_asks_.size(), 1u);
  EXPECT_EQ(oob_asks_[0].type, MESH_PROVISION_GET_OOB_OUTPUT);
  EXPECT_EQ(oob_asks_[0].size, 4);
  const Bytes v4 = Hex("00012345");
  EXPECT_TRUE(tavra_bt_mesh_core_provision_set_oob(v4.data(), 4));
  Bytes auth(16, 0);
  std::copy(v4.begin(), v4.end(), auth.end() - 4);
  prov2.SetAuthValue(auth);
  Send(prov2.Confirmation());
  ASSERT_TRUE(prov2.TakeConfirmation(Next()));
  Send(prov2.Random());
  EXPECT_TRUE(prov2.TakeRandom(Next())) << "the device's confirmation under the OOB value";
}

// Runs that end without success leave an unprovisioned device that advertises itself again:
// once the end is reported its Unprovisioned Device beacon is submitted anew, a Link Close the
// node sends itself reaches the controller, and the next provisioner's Link Open is answered.
TEST_F(MeshProvisioning, FailedRunsAdvertiseAgain) {
  constexpr UINT32 kConn = 5;
  struct Case {
    const char *what;
    std::function<void(peer::ProvisioningSide &)> fail;
    uint8_t result;
    int own_close;  // the Link Close reason the node sends, -1: none
  } cases[] = {
      {"Link Close 2 after the Invite",
       [&](auto &prov) {
         RunTo(kCapabilitiesSent, prov);
         In(peer::PbLinkClose(kLink, 2));
       },
       2, -1},
      {"the bearer's 30 s time-out",
       [&](auto &prov) {
         RunTo(kCapabilitiesSent, prov);
         stack_.Run(31000);
       },
       1, 1},
      {"a refused Start, then closed",
       [&](auto &prov) {
         RunTo(kCapabilitiesSent, prov);
         Send(Hex("020100000000"));
         EXPECT_EQ(ToHex(Next()), "0902");
         In(peer::PbLinkClose(kLink, 2));
       },
       2, -1},
      {"the PB-GATT connection drops",
       [&](auto &prov) {
         tavra_bt_mesh_core_connection_status(kConn, FALSE, 0, 0);
         GattWrite(kConn, prov.Invite(0));
         ASSERT_TRUE(prov.TakeCapabilities(GattRead()));
         tavra_bt_mesh_core_connection_status(0, FALSE, 0x13, 0);
       },
       2, -1},
  };
  auto beacons = [&](size_t from) {
    size_t n = 0;
    for (size_t i = from; i < submitted().size(); i++) {
      const Bytes &d = submitted()[i].data;
      n += d.size() >= 19 && d[1] == 0x2B && d[2] == 0x00 &&
           Bytes(d.begin() + 3, d.begin() + 19) == kProvisioningUuid;
    }
    return n;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    submitted().clear();
    mesh_discovery_start();
    ASSERT_EQ(beacons(0), 1u);
    submitted().clear();
    seen_ = 0;
    ends_.clear();
    peer::ProvisioningSide prov(true);
    const size_t shots = stack_.one_shots().size();
    c.fail(prov);
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].result, c.result);
    EXPECT_EQ(node_nv_data.state.node_id, 0);
    EXPECT_EQ(p_provisioning_cb, nullptr);
    EXPECT_EQ(beacons(0), 1u) << "discovery adverts again";
    if (c.own_close >= 0) {
      stack_.RunUntilIdle();
      bool on_air = false;
      for (size_t i = shots; i < stack_.one_shots().size(); i++) {
        const Bytes d = stack_.one_shots()[i].data();
        on_air |=
            d.size() == 9 && d[1] == peer::kAdTypePbAdv && d[7] == 0x0B && d[8] == c.own_close;
      }
      EXPECT_TRUE(on_air) << "Link Close " << c.own_close << " on the air";
    }
    // The next provisioner is answered.
    controls_.clear();
    pdus_.clear();
    trans_ = 0;
    last_rx_ = -1;
    In(peer::PbLinkOpen(kLink + 1, kProvisioningUuid));
    EXPECT_EQ(ToHex(LastControl()), "07");
    In(peer::PbLinkClose(kLink + 1, 2));
    controls_.clear();
  }
  mesh_discovery_stop();
}

// Provisioning data whose address leaves no room for every element of the node below the
// virtual range is refused as invalid (Failed 2) and the node stays unprovisioned: two
// elements at 0x7FFF; at 0x7FFE both fit. A local set-up follows the same rule.
TEST_F(MeshProvisioning, ElementAddressesStayUnicast) {
  tavra_bt_mesh_core_config_element_t two[2] = {element_, element_};
  cfg_.elements_num = 2;
  cfg_.elements = two;
  ASSERT_TRUE(foundation_init(&cfg_, nullptr, nullptr, nullptr, nullptr));
  caps_.elements_num = 2;
  for (uint16_t addr : {0x7FFF, 0x7FFE}) {
    SCOPED_TRACE(addr);
    peer::ProvisioningSide prov(true);
    RunTo(kRandomed, prov);
    Send(prov.Data(kNetKey2, 0, 0, 0, addr));
    if (addr == 0x7FFF) {
      EXPECT_EQ(ToHex(Next()), "0902");
      EXPECT_EQ(node_nv_data.state.node_id, 0);
      EXPECT_FALSE(mesh_core_is_own_addr(0x8000));
      In(peer::PbLinkClose(kLink, 2));
      ASSERT_EQ(ends_.size(), 1u);
      EXPECT_EQ(ends_[0].result, 2);
      ends_.clear();
      pdus_.clear();
      trans_ = 0;
      last_rx_ = -1;
    } else {
      EXPECT_EQ(ToHex(Next()), "08");
      EXPECT_EQ(node_nv_data.state.node_id, 0x7FFE);
      EXPECT_TRUE(mesh_core_is_own_addr(0x7FFF));
    }
  }
  // The same rule for a node set up without an exchange.
  const Bytes dev_key(16, 0x33);
  EXPECT_FALSE(
      tavra_bt_mesh_core_provision_local(0x7FFF, dev_key.data(), kNetKey2.data(), 0, 0, 0, 0));
  EXPECT_TRUE(
      tavra_bt_mesh_core_provision_local(0x7FFE, dev_key.data(), kNetKey2.data(), 0, 0, 0, 0));
  EXPECT_EQ(node_nv_data.state.node_id, 0x7FFE);
  mesh_discovery_stop();
  cfg_.elements_num = 1;
  cfg_.elements = &element_;
}

// Time-outs: on PB-ADV the bearer gives the link up 30 s after the last new transaction
// (Link Close 1, reported as the end's result); on PB-GATT the context ends 60 s after its
// last send with result 2.
TEST_F(MeshProvisioning, DeviceRoleTimeouts) {
  peer::ProvisioningSide prov(true);
  RunTo(kCapabilitiesSent, prov);
  stack_.Run(29000);
  EXPECT_TRUE(ends_.empty());
  stack_.Run(1500);
  EXPECT_EQ(ToHex(LastControl()), "0b01");
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].result, 1);

  ends_.clear();
  tavra_bt_mesh_core_provision_gatt_packet(FALSE, 7, Hex("030000").data(), 3);
  ASSERT_EQ(started_.size(), 2u);
  ASSERT_EQ(gatt_out_.size(), 1u);
  EXPECT_EQ(ToHex(gatt_out_[0]),
            "03"
            "010100010000080001040001");
  stack_.Run(59000);
  EXPECT_TRUE(ends_.empty());
  stack_.Run(1500);
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].result, 2);
  EXPECT_EQ(p_provisioning_cb, nullptr);
}

// The device role over PB-GATT: PDUs in proxy segments of the connection's size both ways; the
// end is reported after the Complete went out, with the context already gone.
TEST_F(MeshProvisioning, DeviceRoleOverPbGatt) {
  constexpr UINT32 kConn = 5;
  peer::ProvisioningSide prov(true);
  GattWrite(kConn, prov.Invite(0));
  ASSERT_TRUE(prov.TakeCapabilities(GattRead()));
  GattWrite(kConn, prov.Start());
  GattWrite(kConn, prov.PublicKey());
  ASSERT_TRUE(prov.TakePublicKey(GattRead()));
  GattWrite(kConn, prov.Confirmation());
  ASSERT_TRUE(prov.TakeConfirmation(GattRead()));
  GattWrite(kConn, prov.Random());
  ASSERT_TRUE(prov.TakeRandom(GattRead()));
  GattWrite(kConn, prov.Data(kNetKey2, 0x0042, 0, 0, 0x0123));
  EXPECT_EQ(ToHex(GattRead()), "08");
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].conn_id, kConn);
  EXPECT_EQ(ends_[0].addr, 0x0123);
  EXPECT_EQ(ends_[0].net_key_idx, 0x0042);
  EXPECT_EQ(ends_[0].dev_key, prov.dev_key());
  EXPECT_EQ(p_provisioning_cb, nullptr);
}

// A run on one bearer is not touched by the other bearer naming the same number: a Link Open
// with the device's UUID and the GATT connection's number is refused during a PB-GATT run, and
// an Invite on a GATT connection whose number is the open PB-ADV link's is ignored; each run
// completes.
TEST_F(MeshProvisioning, OtherBearerWithTheSameNumber) {
  constexpr UINT32 kConn = 5;
  peer::ProvisioningSide prov(true);
  GattWrite(kConn, prov.Invite(0));
  ASSERT_TRUE(prov.TakeCapabilities(GattRead()));
  In(peer::PbLinkOpen(kConn, kProvisioningUuid));
  EXPECT_TRUE(LastControl().empty()) << "no Link Ack";
  In(peer::PbTransaction(kConn, 0x00, Hex("0000"))[0]);
  EXPECT_TRUE(ends_.empty());
  GattWrite(kConn, prov.Start());
  GattWrite(kConn, prov.PublicKey());
  ASSERT_TRUE(prov.TakePublicKey(GattRead()));
  GattWrite(kConn, prov.Confirmation());
  ASSERT_TRUE(prov.TakeConfirmation(GattRead()));
  GattWrite(kConn, prov.Random());
  ASSERT_TRUE(prov.TakeRandom(GattRead()));
  GattWrite(kConn, prov.Data(kNetKey2, 0, 0, 0, 0x0123));
  EXPECT_EQ(ToHex(GattRead()), "08");
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].result, 0);
  EXPECT_EQ(ends_[0].dev_key, prov.dev_key());

  // The same over PB-ADV, with a GATT connection of the link's number.
  MeshNodeTest::TearDown();
  MeshNodeTest::SetUp();
  ASSERT_TRUE(foundation_init(&cfg_, nullptr, nullptr, nullptr, nullptr));
  ends_.clear();
  seen_ = submitted().size();
  peer::ProvisioningSide prov2(true);
  RunTo(kCapabilitiesSent, prov2);
  GattWrite(kLink, Hex("0000"));
  EXPECT_TRUE(gatt_out_.empty());
  const Bytes start = prov2.Start();
  GattWrite(kLink, start);
  EXPECT_TRUE(gatt_out_.empty());
  Send(start);
  Send(prov2.PublicKey());
  ASSERT_TRUE(prov2.TakePublicKey(Next()));
  Send(prov2.Confirmation());
  ASSERT_TRUE(prov2.TakeConfirmation(Next()));
  Send(prov2.Random());
  ASSERT_TRUE(prov2.TakeRandom(Next()));
  Send(prov2.Data(kNetKey2, 0, 0, 0, 0x0124));
  EXPECT_EQ(ToHex(Next()), "08");
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].result, 0);
  EXPECT_EQ(ends_[0].addr, 0x0124);
}

// PB-ADV on the opener's side: the Link Open repeated every 3 s and given up at 30 s; a link
// that opens carries the client's PDUs in segments of 20, 23, 22 with SegN from the length, and
// a transaction is repeated until acknowledged.
TEST_F(MeshProvisioning, PbAdvOpenerAndSegments) {
  Provision(0x0001, 0, kNetKey2);
  ASSERT_TRUE(provision_link_open(1, kOtherUuid.data(), ClientCb));
  stack_.Run(30500);
  Read();
  ASSERT_EQ(controls_.size(), 11u);
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(ToHex(controls_[i]), "03" + ToHex(kOtherUuid));
  EXPECT_EQ(ToHex(controls_[10]), "0b01");
  ASSERT_EQ(client_evts_.size(), 1u);
  EXPECT_EQ(client_evts_[0].event, MESH_PROVISION_CLIENT_EVT_LINK_DOWN);
  EXPECT_EQ(client_evts_[0].data[2], 1);
  EXPECT_EQ(p_provisioning_cb, nullptr);

  client_evts_.clear();
  controls_.clear();
  ASSERT_TRUE(provision_link_open(1, kOtherUuid.data(), ClientCb));
  In(peer::PbLinkAck(1));
  ASSERT_EQ(client_evts_.size(), 1u);
  EXPECT_EQ(client_evts_[0].event, MESH_PROVISION_CLIENT_EVT_LINK_UP);
  link_ = 1;
  auto_ack_ = false;
  struct {
    size_t len;
    std::vector<size_t> segments;
  } sizes[] = {{65, {20, 23, 22}}, {20, {20}}, {21, {20, 1}}};
  uint8_t trans = 0;
  for (const auto &s : sizes) {
    Bytes pdu(s.len);
    for (size_t i = 0; i < s.len; i++)
      pdu[i] = uint8_t(i + s.len);
    segments_.clear();
    client_evts_.clear();
    ASSERT_TRUE(provision_send_packet(pdu.data(), uint16_t(pdu.size())));
    EXPECT_FALSE(provision_send_packet(pdu.data(), uint16_t(pdu.size()))) << "one at a time";
    Read();
    ASSERT_EQ(segments_.size(), s.segments.size());
    EXPECT_EQ(segments_[0][0], (s.segments.size() - 1) << 2);
    EXPECT_EQ(segments_[0][1] << 8 | segments_[0][2], int(s.len));
    EXPECT_EQ(segments_[0][3], peer::PbFcs(pdu));
    for (size_t i = 0; i < s.segments.size(); i++)
      EXPECT_EQ(segments_[i].size() - (i == 0 ? 4 : 1), s.segments[i]);
    stack_.Run(3100);
    Read();
    EXPECT_EQ(segments_.size(), 2 * s.segments.size()) << "repeated after 3 s";
    EXPECT_TRUE(client_evts_.empty());
    In(peer::PbTransactionAck(1, uint8_t(trans + 1)));
    EXPECT_TRUE(client_evts_.empty()) << "another transaction's ack";
    In(peer::PbTransactionAck(1, trans++));
    ASSERT_EQ(client_evts_.size(), 1u);
    EXPECT_EQ(client_evts_[0].event, MESH_PROVISION_CLIENT_EVT_PDU_SENT);
  }
  const Bytes big(67, 1);
  EXPECT_FALSE(provision_send_packet(big.data(), 67));
}

// PB-ADV receiving: bad Starts are dropped unacknowledged, a short continuation waits for its
// resend, a repeated transaction is acknowledged again and delivered once.
TEST_F(MeshProvisioning, PbAdvReceiving) {
  Provision(0x0001, 0, kNetKey2);
  ASSERT_TRUE(provision_link_open(1, kOtherUuid.data(), ClientCb));
  In(peer::PbLinkAck(1));
  client_evts_.clear();
  Read();
  const auto start = [](uint8_t seg_n, uint16_t total, const Bytes &data) {
    Bytes m = Hex("0100000080");
    m.insert(m.end(), {uint8_t(seg_n << 2), uint8_t(total >> 8), uint8_t(total), 0x00});
    m.insert(m.end(), data.begin(), data.end());
    return m;
  };
  for (const Bytes &bad : {start(2, 67, Bytes(20, 1)), start(0, 0, Bytes(1, 1)),
                           start(0, 21, Bytes(20, 1)), start(3, 44, Bytes(20, 1))}) {
    In(bad);
    Read();
  }
  EXPECT_TRUE(acks_.empty());
  Bytes pdu(43);
  for (size_t i = 0; i < pdu.size(); i++)
    pdu[i] = uint8_t(3 * i);
  auto msgs = peer::PbTransaction(1, 0x80, pdu);
  ASSERT_EQ(msgs.size(), 2u);
  Bytes short_cont = msgs[1];
  short_cont.pop_back();
  In(msgs[0]);
  In(short_cont);
  Read();
  EXPECT_TRUE(acks_.empty());
  EXPECT_TRUE(client_evts_.empty());
  In(msgs[1]);
  Read();
  EXPECT_EQ(acks_, std::vector<uint8_t>{0x80});
  ASSERT_EQ(client_evts_.size(), 1u);
  EXPECT_EQ(client_evts_[0].event, MESH_PROVISION_CLIENT_EVT_PDU);
  EXPECT_EQ(client_evts_[0].data, pdu);
  for (const Bytes &m : msgs)
    In(m);
  Read();
  EXPECT_EQ(acks_, (std::vector<uint8_t>{0x80, 0x80}));
  EXPECT_EQ(client_evts_.size(), 1u) << "delivered once";
  // A wrong FCS is dropped without an acknowledgement, an FCS octet of 0 included.
  Bytes bad_fcs = peer::PbTransaction(1, 0x81, Hex("0102"))[0];
  bad_fcs[8] ^= 1;
  In(bad_fcs);
  bad_fcs[8] = 0;
  In(bad_fcs);
  Read();
  EXPECT_EQ(acks_.size(), 2u);
  EXPECT_EQ(client_evts_.size(), 1u);
}

// Link Opens at the device: another UUID is ignored, ours while another link is open is dropped,
// ours repeated for the open link before any transaction gets another Link Ack, and after one
// nothing.
TEST_F(MeshProvisioning, PbAdvLinkOpens) {
  In(peer::PbLinkOpen(kLink, kOtherUuid));
  EXPECT_TRUE(LastControl().empty());
  In(peer::PbLinkOpen(kLink, kProvisioningUuid));
  In(peer::PbLinkOpen(kLink + 1, kProvisioningUuid));
  In(peer::PbLinkOpen(kLink, kProvisioningUuid));
  Read();
  EXPECT_EQ(controls_, (std::vector<Bytes>{{0x07}, {0x07}}));
  EXPECT_EQ(started_.size(), 1u);
  Send(Hex("0000"));
  In(peer::PbLinkOpen(kLink, kProvisioningUuid));
  Read();
  EXPECT_EQ(controls_.size(), 2u);
  EXPECT_EQ(ToHex(Next()), "010100010000080001040001");
}

// The self role: no radio; the client's Invite gives event 3 at once and the Capabilities as
// event 2 on the next 1 ms pass; the run ends with the Complete handed over, no context left,
// and the derived key as the candidate device key.
TEST_F(MeshProvisioning, SelfRole) {
  Provision(0x0001, 0, kNetKey2);
  peer::KeyPair kp = peer::P256KeyPair();
  peer::ProvisioningSide prov(true);
  prov.SetKeyPair(kp);
  Bytes pub = kp.pub, priv = kp.priv;
  p_pb_public_key = pub.data();
  p_pb_priv_key = priv.data();
  ASSERT_TRUE(provision_link_open(1, kProvisioningUuid.data(), ClientCb));
  ASSERT_EQ(client_evts_.size(), 1u);
  EXPECT_EQ(client_evts_[0].event, MESH_PROVISION_CLIENT_EVT_LINK_UP);
  const size_t adverts = submitted().size();
  auto exchange = [&](const Bytes &pdu) -> Bytes {
    client_evts_.clear();
    EXPECT_TRUE(provision_send_packet(pdu.data(), uint16_t(pdu.size())));
    EXPECT_EQ(client_evts_.size(), 1u);
    EXPECT_EQ(client_evts_[0].event, MESH_PROVISION_CLIENT_EVT_PDU_SENT);
    stack_.Run(1);
    if (client_evts_.size() != 2 || client_evts_[1].event != MESH_PROVISION_CLIENT_EVT_PDU)
      return {};
    return client_evts_[1].data;
  };
  ASSERT_TRUE(prov.TakeCapabilities(exchange(prov.Invite(0))));
  client_evts_.clear();
  const Bytes start = prov.Start();
  ASSERT_TRUE(provision_send_packet(start.data(), uint16_t(start.size())));
  ASSERT_TRUE(prov.TakePublicKey(exchange(prov.PublicKey())));
  ASSERT_TRUE(prov.TakeConfirmation(exchange(prov.Confirmation())));
  ASSERT_TRUE(prov.TakeRandom(exchange(prov.Random())));
  EXPECT_EQ(ToHex(exchange(prov.Data(kNetKey2, 0, 0, 0, 0x0005))), "08");
  EXPECT_EQ(p_provisioning_cb, nullptr);
  EXPECT_EQ(submitted().size(), adverts) << "no radio";
  EXPECT_EQ(Bytes(node_nv_data.dev_key_candidate, node_nv_data.dev_key_candidate + 16),
            prov.dev_key());
  EXPECT_EQ(node_nv_data.state.node_id, 0x0001);
  p_pb_public_key = pb_public_key;
  p_pb_priv_key = pb_priv_key;
}

// The P-256 functions against OpenSSL: the public key of a private key, the shared secret both
// ways, and the key check.
TEST_F(MeshProvisioning, P256AgainstOpenssl) {
  peer::KeyPair a = peer::P256KeyPair(), b = peer::P256KeyPair();
  UINT8 pub[64], secret[32];
  ecdh_create_pub_key(a.priv.data(), pub);
  EXPECT_EQ(Bytes(pub, pub + 64), a.pub);
  ASSERT_TRUE(ecdh_calc_secret(b.pub.data(), a.priv.data(), secret));
  EXPECT_EQ(Bytes(secret, secret + 32), peer::P256Ecdh(a, b.pub));
  EXPECT_TRUE(ecdh_validate_pub_key(b.pub.data()));
  Bytes off = b.pub;
  off[63] ^= 1;
  EXPECT_FALSE(ecdh_validate_pub_key(off.data()));
  EXPECT_FALSE(ecdh_calc_secret(off.data(), a.priv.data(), secret));
}

}  // namespace
}  // namespace zivo::mesh_test

// ---- the remote provisioning server ----

namespace {
struct ServerMsg {
  uint16_t dst;
  uint16_t opcode;
  Bytes params;
};
std::vector<ServerMsg> g_server_msgs;
std::vector<std::pair<tavra_bt_mesh_event_t *, tavra_bt_mesh_core_send_complete_callback_t>>
    g_server_pending;
// While set (the server's tests), the model utilities' send is taken here.
bool g_server_sends_kept;
}  // namespace

// The model utilities' send: while the server's tests run, each message the server sends is
// kept, its completion waits for the test; otherwise it goes on to the real one.
extern "C" tavra_result_t
__real__Z31tavra_bt_mesh_models_utils_sendP21tavra_bt_mesh_event_tPS0_jtPKhtPFvS0_E(
    tavra_bt_mesh_event_t *, tavra_bt_mesh_event_t **, tavra_bool_t, UINT16, const UINT8 *, UINT16,
    tavra_bt_mesh_core_send_complete_callback_t);
extern "C" tavra_result_t
__wrap__Z31tavra_bt_mesh_models_utils_sendP21tavra_bt_mesh_event_tPS0_jtPKhtPFvS0_E(
    tavra_bt_mesh_event_t *p_event, tavra_bt_mesh_event_t **p_queue, tavra_bool_t is_command,
    UINT16 opcode, const UINT8 *p_params, UINT16 params_len,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback) {
  if (!g_server_sends_kept)
    return __real__Z31tavra_bt_mesh_models_utils_sendP21tavra_bt_mesh_event_tPS0_jtPKhtPFvS0_E(
        p_event, p_queue, is_command, opcode, p_params, params_len, complete_callback);
  g_server_msgs.push_back({p_event->dst, opcode, Bytes(p_params, p_params + params_len)});
  EXPECT_TRUE(p_event->send_segmented);
  g_server_pending.push_back({p_event, complete_callback});
  return TAVRA_BT_SUCCESS;
}

namespace zivo::mesh_test {
namespace {

constexpr uint16_t kRemoteProvServerNode = 0x0001, kRemoteProvClient = 0x0100,
                   kRemoteProvOtherClient = 0x0200;

class MeshRemoteProvServer : public MeshProvisioning {
 protected:
  void SetUp() override {
    MeshProvisioning::SetUp();
    g_server_msgs.clear();
    g_server_pending.clear();
    g_server_sends_kept = true;
    Provision(kRemoteProvServerNode, 0, kNetKey2);
    tavra_bt_mesh_remote_provisioning_server_init();
    tavra_bt_mesh_remote_provisioning_server_init();  // a later start cleans up
  }
  void TearDown() override {
    while (CompleteOne()) {
    }
    tavra_bt_mesh_remote_provisioning_server_init();
    while (CompleteOne()) {
    }
    g_server_sends_kept = false;
    MeshProvisioning::TearDown();
  }
  // A request from a client; the handler takes it.
  void Ask(uint16_t opcode, const Bytes &params, uint16_t src = kRemoteProvClient) {
    tavra_bt_mesh_event_t *ev = tavra_bt_mesh_create_event(0, 0xFFFF, 0x0004, kRemoteProvServerNode,
                                                           MESH_APP_KEY_IDX_DEV_KEY);
    ASSERT_NE(ev, nullptr);
    ev->src = src;
    ev->dst = kRemoteProvServerNode;
    ev->opcode = opcode;
    EXPECT_TRUE(tavra_bt_mesh_remote_provisioning_server_message_handler(ev, params.data(),
                                                                         uint16_t(params.size())));
  }
  // Completes the message in flight; false when none is.
  bool CompleteOne() {
    if (g_server_pending.empty())
      return false;
    auto p = g_server_pending.front();
    g_server_pending.erase(g_server_pending.begin());
    p.second(p.first);
    return true;
  }
  // Every message sent so far (each completed as it goes), as "opcode:params" strings.
  std::vector<std::string> Msgs() {
    while (CompleteOne()) {
    }
    std::vector<std::string> out;
    for (const ServerMsg &m : g_server_msgs)
      out.push_back(ToHex({uint8_t(m.opcode >> 8), uint8_t(m.opcode)}) + ":" + ToHex(m.params));
    g_server_msgs.clear();
    return out;
  }
  static bool Adv(uint8_t evt, const std::array<uint8_t, 6> &addr, const Bytes &ads,
                  int8_t rssi = -40) {
    tBTM_BLE_SCAN_RESULT r{};
    memcpy(r.remote_bd_addr, addr.data(), 6);
    r.ble_evt_type = evt;
    r.rssi = rssi;
    UINT8 data[62] = {0};
    memcpy(data, ads.data(), std::min<size_t>(ads.size(), 62));
    return tavra_bt_mesh_remote_provisioning_adv_packet(&r, data);
  }
  static Bytes Beacon(const Bytes &uuid, const Bytes &hash = {}) {
    Bytes b = {uint8_t(20 + hash.size()), 0x2B, 0x00};
    b.insert(b.end(), uuid.begin(), uuid.end());
    b.insert(b.end(), {0x40, 0x00});
    b.insert(b.end(), hash.begin(), hash.end());
    return b;
  }
  static Bytes Uuid(uint8_t n) {
    Bytes u = kOtherUuid;
    u[15] = n;
    return u;
  }
};

// Scans: limits, reports of beacons (with the URI hash once it appears, a device reported
// at most twice), up to the table's size.
TEST_F(MeshRemoteProvServer, ScanAndReports) {
  Ask(0x8059, kProvisioningUuid);  // this node's own UUID: the self role, a Link Report follows
  Msgs();
  Ask(0x804F, {});
  Ask(0x8052, {11, 5});
  Ask(0x8052, {0, 0});
  Ask(0x805A, {0});
  Ask(0x8052, {0, 5});
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"8050:0a01", "8054:01000000", "805b:0004",
                                              "805c:0000", "8054:00010a05"}))
      << "limit 11 refused, time-out 0 ignored, limit 0 is 10; a new scan drops no link message";
  Ask(0x8052, {0, 5}, kRemoteProvOtherClient);
  EXPECT_EQ(Msgs(), std::vector<std::string>{"8054:01010a05"}) << "another client's scan";
  const std::array<uint8_t, 6> a = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(Adv(3, a, Beacon(Uuid(1), Hex("11223344"))));
  EXPECT_TRUE(Adv(3, a, Beacon(Uuid(1))));
  EXPECT_TRUE(Adv(3, a, Beacon(Uuid(2))));
  EXPECT_TRUE(Adv(3, a, Beacon(Uuid(2), Hex("aabbccdd"))));
  EXPECT_TRUE(Adv(3, a, Beacon(Uuid(2), Hex("aabbccdd"))));
  EXPECT_FALSE(Adv(3, a, {0x02, 0x01, 0x06})) << "no beacon: not the server's";
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"8055:d8" + ToHex(Uuid(1)) +
                                                  "4000"
                                                  "11223344",
                                              "8055:d8" + ToHex(Uuid(2)) + "4000",
                                              "8055:d8" + ToHex(Uuid(2)) +
                                                  "4000"
                                                  "aabbccdd"}));
  // A connectable provisioning advert: Flags, the service in the UUID list, its service data.
  Bytes conn = {0x02, 0x01, 0x06, 0x03, 0x03, 0x27, 0x18, 0x15, 0x16, 0x27, 0x18};
  const Bytes u3 = Uuid(3);
  conn.insert(conn.end(), u3.begin(), u3.end());
  conn.insert(conn.end(), {0x01, 0x00});
  EXPECT_TRUE(Adv(0, a, conn, -60));
  Bytes no_flags(conn.begin() + 3, conn.end());
  EXPECT_FALSE(Adv(0, a, no_flags)) << "without Flags";
  EXPECT_EQ(Msgs(), std::vector<std::string>{"8055:c4" + ToHex(u3) + "0100"});
  for (uint8_t n = 4; n < 20; n++)
    Adv(3, a, Beacon(Uuid(n)));
  EXPECT_EQ(Msgs().size(), 7u) << "10 devices in all";
  Ask(0x8051, {});
  EXPECT_EQ(Msgs(), std::vector<std::string>{"8054:00010a05"});
  stack_.Run(5100);
  Ask(0x8051, {});
  EXPECT_EQ(Msgs(), std::vector<std::string>{"8054:00000000"}) << "the scan timed out";
  EXPECT_FALSE(Adv(3, a, Beacon(Uuid(30))));
}

// Extended scans: the report at once when the scan response brings every type asked for,
// after the time-out with what came otherwise; bad requests are ignored.
TEST_F(MeshRemoteProvServer, ExtendedScan) {
  const Bytes u = Uuid(1);
  const std::array<uint8_t, 6> a = {1, 2, 3, 4, 5, 6};
  const Bytes name = {0x04, 0x09, 'a', 'b', 'c'}, appearance = {0x03, 0x19, 0x40, 0x00};
  const auto start = [&](uint8_t count, uint8_t timeout) {
    Bytes p = {count};
    for (uint8_t i = 0; i < count; i++)
      p.push_back(i == 0 ? 0x09 : 0x19);
    p.insert(p.end(), u.begin(), u.end());
    p.push_back(timeout);
    return p;
  };
  Ask(0x8056, start(2, 6));
  Ask(0x8056, start(8, 3));
  Ask(0x8056, {0});
  EXPECT_TRUE(Msgs().empty());
  Ask(0x8056, {1, 0x09});
  EXPECT_EQ(Msgs(), std::vector<std::string>{"8057:00"}) << "about this node";

  Ask(0x8056, start(2, 3));
  EXPECT_TRUE(Msgs().empty());
  Adv(3, a, Beacon(u));
  Bytes rsp = name;
  rsp.insert(rsp.end(), appearance.begin(), appearance.end());
  EXPECT_TRUE(Adv(4, a, rsp));
  EXPECT_EQ(Msgs(), std::vector<std::string>{"8057:00" + ToHex(u) + ToHex(name) +
                                             ToHex(appearance) + "00"});

  Ask(0x8056, start(2, 3));
  Adv(3, a, Beacon(u));
  Adv(4, a, name);
  stack_.Run(2500);
  EXPECT_TRUE(Msgs().empty());
  stack_.Run(1000);
  EXPECT_EQ(Msgs(), std::vector<std::string>{"8057:00" + ToHex(u) + ToHex(name) + "00"});
}

// One client's scan and another's extended scan: the refused extended scan leaves the running
// scan's table alone (the device it named is still reported to the scanning client), and a
// scan that an extended scan made ends with it, early or at its time-out, so that another
// client may scan afterwards.
TEST_F(MeshRemoteProvServer, ExtendedScanOfAnotherClient) {
  const Bytes x = Uuid(1);
  const std::array<uint8_t, 6> a = {1, 2, 3, 4, 5, 6};
  Bytes ext = {1, 0x09};
  ext.insert(ext.end(), x.begin(), x.end());
  ext.push_back(2);
  Ask(0x8052, {1, 10});
  Ask(0x8056, ext, kRemoteProvOtherClient);
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"8054:0001010a", "8057:01" + ToHex(x) + "00"}));
  EXPECT_TRUE(Adv(3, a, Beacon(x)));
  EXPECT_EQ(Msgs(), std::vector<std::string>{"8055:d8" + ToHex(x) + "4000"});
  Ask(0x8053, {});
  Msgs();

  // Made by an extended scan: refuses others while it runs, ends with its report.
  Ask(0x8056, ext, kRemoteProvOtherClient);
  Ask(0x8052, {0, 5});
  Ask(0x8051, {});
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"8054:01020100", "8054:00020100"}));
  const std::string trace = MeshTraceOf([&] { stack_.Run(2100); });
  EXPECT_NE(trace.find("core start stop :0 active:0"), std::string::npos) << "scanning ends";
  EXPECT_EQ(Msgs(), std::vector<std::string>{"8057:00" + ToHex(x) + "00"});
  stack_.Run(60000);
  Ask(0x8051, {}, kRemoteProvOtherClient);
  Ask(0x8052, {0, 5});
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"8054:00000000", "8054:00010a05"}));
  Ask(0x8053, {});
  Msgs();

  // ... or when the scan response brought every type asked for.
  Ask(0x8056, ext, kRemoteProvOtherClient);
  EXPECT_TRUE(Adv(3, a, Beacon(x)));
  const Bytes name = {0x04, 0x09, 'a', 'b', 'c'};
  EXPECT_TRUE(Adv(4, a, name));
  Ask(0x8052, {0, 5});
  EXPECT_EQ(Msgs(),
            (std::vector<std::string>{"8057:00" + ToHex(x) + ToHex(name) + "00", "8054:00010a05"}));
}

// The link over PB-ADV: open, relay both ways, one message in flight, close; requests the link
// state does not allow.
TEST_F(MeshRemoteProvServer, LinkRelaysPdus) {
  const Bytes u = Uuid(1);
  Ask(0x805D, {1, 0x00, 0x05});
  Ask(0x8059, u);
  Ask(0x805D, {1, 0x00, 0x05});
  EXPECT_EQ(Msgs(), std::vector<std::string>{"805b:0001"}) << "PDU Send while opening: ignored";
  Read();
  EXPECT_EQ(ToHex(controls_.back()), "03" + ToHex(u));
  In(peer::PbLinkAck(1));
  link_ = 1;
  auto_ack_ = false;
  Ask(0x8059, Uuid(2));
  Ask(0x8059, u);
  Ask(0x8059, u, kRemoteProvOtherClient);
  Ask(0x805A, {1});
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"805c:0002", "805b:0202", "805b:0002", "805b:0202"}));

  Ask(0x805D, {1, 0x00, 0x05}, kRemoteProvOtherClient);
  Read();
  EXPECT_TRUE(segments_.empty()) << "only the link's client sends PDUs";
  Ask(0x805D, {1, 0x00, 0x05});
  Read();
  ASSERT_EQ(segments_.size(), 1u);
  EXPECT_EQ(ToHex(segments_[0]),
            "00000282"
            "0005");
  EXPECT_TRUE(Msgs().empty());
  In(peer::PbTransactionAck(1, 0));
  // The device's answer while the report is still in flight: queued behind it.
  Bytes caps = Hex("010100010000000000000000");
  for (const Bytes &m : peer::PbTransaction(1, 0x80, caps))
    In(m);
  ASSERT_EQ(g_server_pending.size(), 1u);
  EXPECT_EQ(g_server_msgs.size(), 1u) << "one message in flight";
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"805e:01", "805f:01" + ToHex(caps)}));

  Ask(0x805A, {0}, kRemoteProvOtherClient);
  EXPECT_TRUE(Msgs().empty()) << "only the link's client closes it";
  Ask(0x805A, {0});
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"805b:0004", "805c:0000"}));
  EXPECT_EQ(ToHex(LastControl()), "0b00");
  Ask(0x8058, {});
  EXPECT_EQ(Msgs(), std::vector<std::string>{"805b:0000"});
}

// A device PDU longer than a report carries is not reported; a link the device closes ends
// with its reason; a link that cannot be opened reports status 5 and goes back to Idle; a
// one-octet open is refused.
TEST_F(MeshRemoteProvServer, LinkEnds) {
  const Bytes u = Uuid(1);
  Ask(0x8059, u);
  In(peer::PbLinkAck(1));
  Msgs();
  // No bearer here carries 69 octets: the PDU is handed to the link's callback directly.
  ASSERT_NE(p_provisioning_cb, nullptr);
  const Bytes big(69, 0x07);
  p_provisioning_cb->client_cb(MESH_PROVISION_CLIENT_EVT_PDU, big.data(), 69);
  p_provisioning_cb->client_cb(MESH_PROVISION_CLIENT_EVT_PDU, big.data(), 68);
  EXPECT_EQ(Msgs(), std::vector<std::string>{"805f:01" + ToHex(Bytes(68, 0x07))});
  In(peer::PbLinkClose(1, 2));
  EXPECT_EQ(Msgs(), std::vector<std::string>{"805c:060402"});
  Ask(0x8058, {});
  EXPECT_EQ(Msgs(), std::vector<std::string>{"805b:0000"}) << "cleaned up after the report";

  Ask(0x8059, {0});
  EXPECT_EQ(Msgs(), std::vector<std::string>{"805b:0200"});

  node_nv_data.state.node_id = 0;
  Ask(0x8059, u);
  EXPECT_EQ(Msgs(), (std::vector<std::string>{"805b:0001", "805c:0500"}));
  Ask(0x8058, {});
  EXPECT_EQ(Msgs(), std::vector<std::string>{"805b:0000"});
}

}  // namespace
}  // namespace zivo::mesh_test
