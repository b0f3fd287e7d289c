/* The LE module's GATT client end to end: the real daemon as LE central on the controller
 * simulator, whose peer plays a small GATT server; the module's owner on the control socket. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <thread>

#include "att_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kEnable = 1700, kRegister = 1708, kOpen = 1710, kRead = 1712, kWrite = 1713,
                   kSearch = 1714, kFirstChar = 1715, kCacheLoad = 1721, kCfgMtu = 1724;
constexpr uint16_t kOpenEvt = 1736, kReadEvt = 1738, kWriteEvt = 1739, kSearchResEvt = 1741,
                   kSearchCmplEvt = 1742, kCacheSaveEvt = 1745, kCacheLoadEvt = 1746,
                   kMtuEvt = 1747;
constexpr uint16_t kDiscStart = 200, kDiscNewEvt = 203, kDiscCmplEvt = 204;
constexpr uint16_t kLeSetScanEnable = 0x200C, kLeCreateConnection = 0x200D,
                   kLeReadRemoteFeatures = 0x2016;
constexpr uint16_t kLink = 0x0041;

/* The peer's address as client records carry it (most significant byte first). */
const std::array<uint8_t, 6> kPeer = {0xC4, 0x11, 0x22, 0x33, 0x44, 0x55};

uint16_t U16(const CtlBytes &b, size_t off) {
  return uint16_t(b[off] | b[off + 1] << 8);
}
void Put16(CtlBytes &b, size_t off, uint16_t v) {
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}
void PutPeer(CtlBytes &b, size_t off) {
  std::copy(kPeer.begin(), kPeer.end(), b.begin() + off);
}
/* The peer's address as HCI carries it. */
Bytes PeerOnWire() {
  return Bytes(kPeer.rbegin(), kPeer.rend());
}

/* Client identifier layouts: UUID (20), GATT id (24), service id (28), characteristic id (52). */
void PutUuid16(CtlBytes &b, size_t off, uint16_t uuid) {
  Put16(b, off, 2);
  Put16(b, off + 4, uuid);
}
void PutCharId(CtlBytes &b, size_t off, uint16_t service, uint16_t characteristic) {
  PutUuid16(b, off, service);
  b[off + 24] = 1; /* primary */
  PutUuid16(b, off + 28, characteristic);
}

/* The peer's database: the GAP service, and a Device Information service with a long writable
 * value and its description, a short value and a value whose reads are refused. */
const uint16_t kLongValue = 0x0012, kRefused = 0x0017;
Bytes LongValue() {
  Bytes v(600);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = uint8_t(i * 7 + 1);
  return v;
}
void FillDatabase(LeGattPeer &peer) {
  peer.AddService(0x0001, 0x0003, 0x1800);
  peer.AddCharacteristic(0x0002, 0x02, 0x2A00, {'l', 'e', '-', 'p', 'e', 'e', 'r'});
  peer.AddService(0x0010, 0x0017, 0x180A);
  peer.AddCharacteristic(0x0011, 0x0A, 0x2A29, LongValue());
  peer.AddDescriptor(0x0013, 0x2901, {'l', 'o', 'n', 'g'});
  peer.AddCharacteristic(0x0014, 0x02, 0x2A24, {'m', 'o', 'd', 'e', 'l'});
  peer.AddCharacteristic(0x0016, 0x02, 0x2A25, {'s', 'n'});
  peer.RefuseReads(kRefused, 0x02);
}

/* LE Create Connection is answered with a connection in the master role on kLink, and the
 * peer's features, which the daemon reads before it uses the link, with none set. */
/* The records of a cache as the owner receives them in 1745, up to the one marked complete. */
struct SavedCache {
  std::vector<CtlBytes> records; /* 28 bytes each */
  bool completed = false;
};
SavedCache WaitCache(ControlClient &c) {
  SavedCache cache;
  while (auto m = c.WaitEvent(kCacheSaveEvt, 10s)) {
    EXPECT_EQ(300u, m->payload.size());
    if (m->payload.size() < 300)
      break;
    if (m->payload[296]) {
      cache.completed = true;
      EXPECT_EQ(0, U16(m->payload, 2));
      break;
    }
    EXPECT_EQ(cache.records.size(), U16(m->payload, 4)); /* attr_index */
    for (uint16_t i = 0; i < U16(m->payload, 2) && i < 10; i++)
      cache.records.emplace_back(m->payload.begin() + 16 + i * 28,
                                 m->payload.begin() + 16 + (i + 1) * 28);
  }
  return cache;
}
/* The 16-bit UUIDs of the service records (type 3) of a saved cache. */
std::vector<uint16_t> ServiceUuids(const SavedCache &cache) {
  std::vector<uint16_t> uuids;
  for (auto &r : cache.records)
    if (r[24] == 3 && U16(r, 0) == 2)
      uuids.push_back(U16(r, 4));
  return uuids;
}

bool HasRequest(const std::vector<Bytes> &reqs, const Bytes &pdu) {
  return std::find(reqs.begin(), reqs.end(), pdu) != reqs.end();
}
size_t CountOpcode(const std::vector<Bytes> &reqs, uint8_t op) {
  return std::count_if(reqs.begin(), reqs.end(),
                       [op](const Bytes &r) { return !r.empty() && r[0] == op; });
}

class BleClientE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start()) << daemon_.trace();
    ASSERT_TRUE(c_.Connect(daemon_.socket_path()));
    peer_ = std::make_unique<LeGattPeer>(sim(), kLink);
    FillDatabase(*peer_);
    peer_->Serve();
    std::array<uint8_t, 6> wire;
    std::copy(kPeer.rbegin(), kPeer.rend(), wire.begin());
    AcceptLeConnections(sim(), kLink, wire);
  }
  CtrlSim &sim() { return *daemon_.sim(); }
  int Status(uint16_t id, const CtlBytes &payload) {
    auto r = c_.Request(id, payload);
    return r ? r->status() : -1;
  }
  /* A search of LE devices (no name requests) during which the peer advertises once, as a
   * connectable device with a public address, and answers the scan request. */
  void SearchLe(uint32_t services) {
    CtlBytes start(40, 0);
    int32_t duration = 1;
    std::memcpy(&start[0], &duration, 4);
    std::memcpy(&start[28], &services, 4);
    start[32] = 0x10;
    start[35] = 1;
    ASSERT_EQ(0, Status(kDiscStart, start));
    for (bool on = false; !on;) {
      auto scan = sim().WaitCommand(kLeSetScanEnable, 5s);
      ASSERT_TRUE(scan) << daemon_.trace();
      on = !scan->params().empty() && scan->params()[0] == 1;
    }
    /* The advertisement, then the answer to the daemon's scan request. */
    for (uint8_t type : {0x00, 0x04}) {
      Bytes report = {0x01, type, 0x00};
      Bytes addr = PeerOnWire();
      report.insert(report.end(), addr.begin(), addr.end());
      if (type == 0x00)
        report.insert(report.end(), {0x03, 0x02, 0x01, 0x06, 0xC5});
      else
        report.insert(report.end(), {0x00, 0xC5});
      ASSERT_TRUE(sim().SendLeMeta(0x02, report));
    }
  }
  /* Enables LE, registers a GATT client and connects it to the peer; the connection id. */
  uint16_t Connect(uint8_t *p_client_if) {
    EXPECT_EQ(0, Status(kEnable, CtlBytes(8, 0)));
    CtlBytes reg(32, 0);
    Put16(reg, 0, 16);
    std::fill(reg.begin() + 4, reg.begin() + 20, 0x5A);
    auto r = c_.Request(kRegister, reg);
    EXPECT_TRUE(r);
    if (!r || r->payload.size() != 4)
      return 0;
    EXPECT_EQ(0, r->status());
    uint8_t client_if = r->payload[2];
    EXPECT_NE(0, client_if);
    *p_client_if = client_if;

    CtlBytes open(8, 0);
    open[0] = client_if;
    PutPeer(open, 1);
    open[7] = 1;
    EXPECT_EQ(0, Status(kOpen, open));
    auto cc = sim().WaitCommand(kLeCreateConnection, 5s);
    EXPECT_TRUE(cc);
    Bytes params = cc ? cc->params() : Bytes();
    if (params.size() >= 12) {
      EXPECT_EQ(PeerOnWire(), Bytes(params.begin() + 6, params.begin() + 12));
    }
    auto evt = c_.WaitEvent(kOpenEvt, 10s);
    EXPECT_TRUE(evt) << daemon_.trace();
    if (!evt || evt->payload.size() != 12)
      return 0;
    EXPECT_EQ(0, evt->status());
    EXPECT_EQ(client_if, evt->payload[4]);
    EXPECT_EQ(CtlBytes(kPeer.begin(), kPeer.end()),
              CtlBytes(evt->payload.begin() + 5, evt->payload.begin() + 11));
    return U16(evt->payload, 2);
  }
  CtlBytes Read(uint16_t conn_id, uint16_t characteristic) {
    CtlBytes rd(136, 0);
    Put16(rd, 0, conn_id);
    PutCharId(rd, 4, 0x180A, characteristic);
    EXPECT_EQ(0, Status(kRead, rd));
    auto evt = c_.WaitEvent(kReadEvt, 10s);
    EXPECT_TRUE(evt);
    return evt ? evt->payload : CtlBytes();
  }
  /* Declared before the daemon, so that the simulator, which calls the peer, stops first. */
  std::unique_ptr<LeGattPeer> peer_;
  Daemon daemon_;
  ControlClient c_;
};

/* Two direct opens, the second queued while the controller tries the first; the owner leaves:
 * the first is cancelled and the queued one leaves the queue with its link, so no LE Create
 * Connection goes out for the second peer once the first's cancel completes. */
TEST_F(BleClientE2e, QueuedDirectOpenOfADepartedOwnerIsNeverInitiated) {
  /* The controller takes LE Create Connection and never connects. */
  sim().SetCommandHook([](CtrlSim &s, const HciPacket &p) {
    if (p.opcode() != kLeCreateConnection)
      return false;
    s.SendCommandStatus(kLeCreateConnection, 0x00);
    return true;
  });
  ASSERT_EQ(0, Status(kEnable, CtlBytes(8, 0)));
  CtlBytes reg(32, 0);
  Put16(reg, 0, 16);
  std::fill(reg.begin() + 4, reg.begin() + 20, 0x5A);
  auto r = c_.Request(kRegister, reg);
  ASSERT_TRUE(r && r->payload.size() == 4);
  uint8_t client_if = r->payload[2];
  std::array<uint8_t, 6> y = kPeer;
  y[5] = 0x66;
  for (const auto &addr : {kPeer, y}) {
    CtlBytes open(8, 0);
    open[0] = client_if;
    std::copy(addr.begin(), addr.end(), open.begin() + 1);
    open[7] = 1;
    ASSERT_EQ(0, Status(kOpen, open));
  }
  auto cc = sim().WaitCommand(kLeCreateConnection, 5s);
  ASSERT_TRUE(cc);
  Bytes params = cc->params();
  ASSERT_GE(params.size(), 12u);
  EXPECT_EQ(PeerOnWire(), Bytes(params.begin() + 6, params.begin() + 12));

  c_.Close();
  ASSERT_TRUE(sim().WaitCommand(0x200E, 10s)) << daemon_.trace(); /* the first one cancelled */
  Bytes cancelled = {0x02, 0x00, 0x00, 0x00, 0x00};
  Bytes wire = PeerOnWire();
  cancelled.insert(cancelled.end(), wire.begin(), wire.end());
  cancelled.insert(cancelled.end(), {0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(sim().SendLeMeta(0x01, cancelled));
  /* A request the stack task answers comes after anything that completion set off. */
  ControlClient next;
  ASSERT_TRUE(next.Connect(daemon_.socket_path()));
  std::optional<ControlMsg> en;
  for (int i = 0; i < 100 && (!en || en->status() != 0); i++)
    en = next.Request(kEnable, CtlBytes(8, 0));
  ASSERT_TRUE(en && en->status() == 0);
  EXPECT_FALSE(sim().WaitCommand(kLeCreateConnection, 500ms)) << daemon_.trace();
}

/* A peer that never advertised to the daemon: an open over LE records it as an LE device at
 * its public address, so LE Create Connection goes out (no paging) and the open succeeds. */
TEST_F(BleClientE2e, OpenOverLeReachesAPeerNeverScanned) {
  uint8_t client_if = 0;
  EXPECT_NE(0, Connect(&client_if)) << daemon_.trace();
  ASSERT_NE(0, client_if);
}

/* The owner's GATT client: registration, connection, the cache asked of the owner and, the
 * owner having none, discovered and handed to it; service search, cache query, long read, a
 * refused read, long write, MTU exchange; a write longer than its field is refused. */
TEST_F(BleClientE2e, ClientConnectsDiscoversReadsAndWrites) {
  SearchLe(0);
  ASSERT_TRUE(c_.WaitEvent(kDiscCmplEvt, 10s));
  uint8_t client_if = 0;
  uint16_t conn_id = Connect(&client_if);
  ASSERT_NE(0, client_if);

  auto load = c_.WaitEvent(kCacheLoadEvt, 10s);
  ASSERT_TRUE(load) << daemon_.trace();
  ASSERT_EQ(10u, load->payload.size());
  EXPECT_EQ(conn_id, U16(load->payload, 0));
  EXPECT_EQ(0, U16(load->payload, 2));
  EXPECT_EQ(CtlBytes(kPeer.begin(), kPeer.end()),
            CtlBytes(load->payload.begin() + 4, load->payload.end()));
  EXPECT_TRUE(peer_->requests().empty());

  /* No stored records: the peer is discovered and its cache handed to the owner. */
  CtlBytes none(296, 0);
  Put16(none, 6, conn_id);
  PutPeer(none, 8);
  ASSERT_EQ(0, Status(kCacheLoad, none));
  SavedCache cache = WaitCache(c_);
  EXPECT_TRUE(cache.completed) << daemon_.trace();
  EXPECT_EQ((std::vector<uint16_t>{0x1800, 0x180A}), ServiceUuids(cache));
  EXPECT_EQ(7u, cache.records.size());
  auto reqs = peer_->requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ((Bytes{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}), reqs[0]);

  /* All services: one 1741 each, then 1742. */
  CtlBytes search(24, 0);
  Put16(search, 0, conn_id);
  ASSERT_EQ(0, Status(kSearch, search));
  std::vector<uint16_t> found;
  for (int i = 0; i < 2; i++) {
    auto res = c_.WaitEvent(kSearchResEvt);
    ASSERT_TRUE(res);
    ASSERT_EQ(32u, res->payload.size());
    EXPECT_EQ(conn_id, U16(res->payload, 0));
    EXPECT_EQ(2, U16(res->payload, 4));
    EXPECT_EQ(1, res->payload[28]); /* primary */
    found.push_back(U16(res->payload, 8));
  }
  EXPECT_EQ((std::vector<uint16_t>{0x1800, 0x180A}), found);
  auto cmpl = c_.WaitEvent(kSearchCmplEvt);
  ASSERT_TRUE(cmpl);
  EXPECT_EQ((CtlBytes{0, 0, uint8_t(conn_id), uint8_t(conn_id >> 8)}), cmpl->payload);

  /* The first characteristic of the Device Information service, whatever its UUID. */
  CtlBytes first(52, 0);
  Put16(first, 0, conn_id);
  PutUuid16(first, 4, 0x180A);
  first[28] = 1;
  auto fc = c_.Request(kFirstChar, first);
  ASSERT_TRUE(fc);
  ASSERT_EQ(60u, fc->payload.size());
  EXPECT_EQ(0, fc->status());
  EXPECT_EQ(0x180A, U16(fc->payload, 8));
  EXPECT_EQ(0x2A29, U16(fc->payload, 36));
  EXPECT_EQ(0, fc->payload[52]); /* instance */
  EXPECT_EQ(0x0A, fc->payload[56]);

  /* A 600-byte value: Read, then Read Blobs, and all 600 bytes in 1738. */
  CtlBytes rd = Read(conn_id, 0x2A29);
  ASSERT_EQ(684u, rd.size());
  EXPECT_EQ(0, U16(rd, 0));
  EXPECT_EQ(conn_id, U16(rd, 2));
  EXPECT_EQ(0x2A29, U16(rd, 36));
  EXPECT_EQ(600, U16(rd, 80));
  Bytes long_value = LongValue();
  EXPECT_TRUE(std::equal(long_value.begin(), long_value.end(), rd.begin() + 82));
  reqs = peer_->requests();
  EXPECT_TRUE(HasRequest(reqs, {0x0A, uint8_t(kLongValue), 0x00}));
  EXPECT_TRUE(HasRequest(reqs, {0x0C, uint8_t(kLongValue), 0x00, 22, 0x00}));
  EXPECT_EQ(27u, CountOpcode(reqs, 0x0C));

  /* A refused read: its status, no length, no value. */
  rd = Read(conn_id, 0x2A25);
  ASSERT_EQ(684u, rd.size());
  EXPECT_NE(0, U16(rd, 0));
  EXPECT_EQ(0, U16(rd, 80));
  EXPECT_TRUE(std::all_of(rd.begin() + 82, rd.end(), [](uint8_t b) { return b == 0; }));

  /* 255 bytes with write type 2: Prepare Writes, then Execute Write, then 1739. */
  CtlBytes wr(396, 0);
  Put16(wr, 0, conn_id);
  PutCharId(wr, 4, 0x180A, 0x2A29);
  wr[56] = 2;
  Put16(wr, 58, 255);
  for (int i = 0; i < 255; i++)
    wr[60 + i] = uint8_t(0xFF - i);
  ASSERT_EQ(0, Status(kWrite, wr));
  auto we = c_.WaitEvent(kWriteEvt, 10s);
  ASSERT_TRUE(we);
  ASSERT_EQ(80u, we->payload.size());
  EXPECT_EQ(conn_id, U16(we->payload, 0));
  EXPECT_EQ(0, U16(we->payload, 2));
  EXPECT_EQ(0x2A29, U16(we->payload, 36));
  reqs = peer_->requests();
  EXPECT_GE(CountOpcode(reqs, 0x16), 15u);
  EXPECT_EQ((Bytes{0x18, 0x01}), reqs.back());
  EXPECT_EQ(Bytes(wr.begin() + 60, wr.begin() + 315), peer_->value(kLongValue));

  /* A length above the 255-byte field: 200, and nothing reaches the peer. */
  size_t before = peer_->requests().size();
  Put16(wr, 58, 256);
  EXPECT_EQ(200, Status(kWrite, wr));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(before, peer_->requests().size());

  /* MTU: an Exchange MTU on the wire, then 1747 with the MTU agreed. */
  CtlBytes mtu(4, 0);
  Put16(mtu, 0, conn_id);
  Put16(mtu, 2, 100);
  ASSERT_EQ(0, Status(kCfgMtu, mtu));
  auto me = c_.WaitEvent(kMtuEvt, 10s);
  ASSERT_TRUE(me);
  EXPECT_EQ((CtlBytes{0, 0, uint8_t(conn_id), uint8_t(conn_id >> 8), 23, 0}), me->payload);
  EXPECT_TRUE(HasRequest(peer_->requests(), {0x02, 100, 0x00}));
}

/* A device search with LE scanning finds the peer by its advertisement and the device manager
 * discovers its services over GATT. The peer has no stored cache: with no LE owner the load is
 * failed at once, with an owner the owner is asked and receives the discovered services. */
class BleDiscoveryE2e : public BleClientE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(BleDiscoveryE2e, SearchDiscoversLeServices) {
  bool owner = GetParam();
  if (owner) {
    ASSERT_EQ(0, Status(kEnable, CtlBytes(8, 0)));
  }
  SearchLe(0x40000000);

  ASSERT_TRUE(sim().WaitCommand(kLeCreateConnection, 15s)) << daemon_.trace();
  if (owner) {
    auto load = c_.WaitEvent(kCacheLoadEvt, 10s);
    ASSERT_TRUE(load) << daemon_.trace();
    CtlBytes none(296, 0);
    Put16(none, 6, U16(load->payload, 0));
    PutPeer(none, 8);
    ASSERT_EQ(0, Status(kCacheLoad, none));
    SavedCache cache = WaitCache(c_);
    EXPECT_TRUE(cache.completed);
    EXPECT_EQ((std::vector<uint16_t>{0x1800, 0x180A}), ServiceUuids(cache));
  }
  /* The peer is reported for its advertisement; the search then ends. The service UUIDs reach
   * the client in the cache records it receives as LE owner. */
  ASSERT_TRUE(c_.WaitEvent(kDiscCmplEvt, 20s)) << daemon_.trace();
  size_t reports = 0;
  while (auto dev = c_.WaitEvent(kDiscNewEvt, 0ms)) {
    ASSERT_EQ(524u, dev->payload.size());
    EXPECT_EQ(CtlBytes(kPeer.begin(), kPeer.end()),
              CtlBytes(dev->payload.begin(), dev->payload.begin() + 6));
    EXPECT_EQ(2, dev->payload[518]); /* LE */
    reports++;
  }
  EXPECT_GE(reports, 1u);
  auto reqs = peer_->requests();
  ASSERT_FALSE(reqs.empty()) << daemon_.trace();
  EXPECT_EQ((Bytes{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}), reqs[0]);
  EXPECT_TRUE(HasRequest(reqs, {0x10, 0x18, 0x00, 0xFF, 0xFF, 0x00, 0x28}));
}

INSTANTIATE_TEST_SUITE_P(LoadAnswer, BleDiscoveryE2e, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Owner" : "NoOwner"; });

}  // namespace

namespace {

/* A stored record as the owner keeps it (28 bytes). */
CtlBytes NvAttr(uint8_t type, uint16_t uuid, uint16_t s_handle, uint16_t e_handle, uint8_t prop) {
  CtlBytes r(28, 0);
  PutUuid16(r, 0, uuid);
  Put16(r, 20, s_handle);
  Put16(r, 22, e_handle);
  r[24] = type;
  r[26] = prop;
  r[27] = type == 3;
  return r;
}
/* The peer's database as stored records: services (3), characteristics by value handle (1),
 * descriptors (2). */
std::vector<CtlBytes> StoredDatabase() {
  return {NvAttr(3, 0x1800, 0x0001, 0x0003, 0), NvAttr(1, 0x2A00, 0x0003, 0, 0x02),
          NvAttr(3, 0x180A, 0x0010, 0x0017, 0), NvAttr(1, 0x2A29, 0x0012, 0, 0x0A),
          NvAttr(2, 0x2901, 0x0013, 0, 0),      NvAttr(1, 0x2A24, 0x0015, 0, 0x02),
          NvAttr(1, 0x2A25, 0x0017, 0, 0x02)};
}
CtlBytes CacheLoad(uint16_t conn_id, bool more, const std::vector<CtlBytes> &records) {
  CtlBytes req(296, 0);
  Put16(req, 0, more);
  Put16(req, 2, uint16_t(records.size()));
  Put16(req, 6, conn_id);
  PutPeer(req, 8);
  for (size_t i = 0; i < records.size() && i < 10; i++)
    std::copy(records[i].begin(), records[i].end(), req.begin() + 16 + i * 28);
  return req;
}

/* The owner's stored cache, loaded in two batches, serves the queries without any discovery on
 * the wire; then filtered service searches, a notification and an indication with its
 * confirmation, requests naming what does not exist, and the close. */
TEST_F(BleClientE2e, StoredCacheNotificationsAndRefusals) {
  SearchLe(0);
  ASSERT_TRUE(c_.WaitEvent(kDiscCmplEvt, 10s));
  uint8_t client_if = 0;
  uint16_t conn_id = Connect(&client_if);
  ASSERT_NE(0, client_if);
  ASSERT_TRUE(c_.WaitEvent(kCacheLoadEvt, 10s));

  /* Records for another peer, or more than a request holds: refused, nothing loaded. */
  std::vector<CtlBytes> db = StoredDatabase();
  CtlBytes other = CacheLoad(conn_id, false, db);
  other[13] ^= 0xFF;
  EXPECT_EQ(200, Status(kCacheLoad, other));
  CtlBytes too_many = CacheLoad(conn_id, false, db);
  Put16(too_many, 2, 11);
  EXPECT_EQ(200, Status(kCacheLoad, too_many));

  ASSERT_EQ(0, Status(kCacheLoad, CacheLoad(conn_id, true, {db.begin(), db.begin() + 4})));
  ASSERT_TRUE(c_.WaitEvent(kCacheLoadEvt, 10s)) << daemon_.trace();
  ASSERT_EQ(0, Status(kCacheLoad, CacheLoad(conn_id, false, {db.begin() + 4, db.end()})));

  /* Cache queries: by condition, next characteristic, first and next descriptor. */
  CtlBytes first(52, 0);
  Put16(first, 0, conn_id);
  PutUuid16(first, 4, 0x180A);
  first[28] = 1;
  PutUuid16(first, 32, 0x2A24);
  std::optional<ControlMsg> fc;
  for (int i = 0; i < 50 && (!fc || fc->status() != 0); i++) {
    if (fc)
      std::this_thread::sleep_for(20ms); /* busy while the cache is being built */
    fc = c_.Request(kFirstChar, first);
  }
  ASSERT_TRUE(fc);
  ASSERT_EQ(0, fc->status());
  EXPECT_EQ(0x2A24, U16(fc->payload, 36));
  CtlBytes next(76, 0);
  Put16(next, 0, conn_id);
  PutCharId(next, 4, 0x180A, 0x2A29);
  auto nc = c_.Request(1716, next);
  ASSERT_TRUE(nc);
  ASSERT_EQ(60u, nc->payload.size());
  EXPECT_EQ(0, nc->status());
  EXPECT_EQ(0x2A24, U16(nc->payload, 36));
  EXPECT_EQ(0x02, nc->payload[56]);
  CtlBytes fd(76, 0);
  Put16(fd, 0, conn_id);
  PutCharId(fd, 4, 0x180A, 0x2A29);
  auto d = c_.Request(1717, fd);
  ASSERT_TRUE(d);
  ASSERT_EQ(80u, d->payload.size());
  EXPECT_EQ(0, d->status());
  EXPECT_EQ(0x2A29, U16(d->payload, 36));
  EXPECT_EQ(0x2901, U16(d->payload, 60));
  CtlBytes nd(100, 0);
  Put16(nd, 0, conn_id);
  std::copy(d->payload.begin() + 4, d->payload.end(), nd.begin() + 4);
  auto d2 = c_.Request(1718, nd);
  ASSERT_TRUE(d2);
  ASSERT_EQ(80u, d2->payload.size());
  EXPECT_NE(0, d2->status());
  EXPECT_TRUE(
      std::all_of(d2->payload.begin() + 4, d2->payload.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(peer_->requests().empty());

  /* Service search filters: the 16-bit UUID 0 means every service. */
  struct {
    uint16_t uuid;
    std::vector<uint16_t> found;
  } searches[] = {{0x180A, {0x180A}}, {0x0000, {0x1800, 0x180A}}};
  for (auto &sc : searches) {
    CtlBytes search(24, 0);
    Put16(search, 0, conn_id);
    PutUuid16(search, 4, sc.uuid);
    ASSERT_EQ(0, Status(kSearch, search));
    std::vector<uint16_t> found;
    for (size_t i = 0; i < sc.found.size(); i++) {
      auto res = c_.WaitEvent(kSearchResEvt);
      ASSERT_TRUE(res);
      found.push_back(U16(res->payload, 8));
    }
    EXPECT_EQ(sc.found, found) << sc.uuid;
    ASSERT_TRUE(c_.WaitEvent(kSearchCmplEvt));
    for (auto &m : c_.pending())
      EXPECT_NE(kSearchResEvt | ControlClient::kEvent, m.id) << sc.uuid;
  }

  /* A notification and an indication of the registered characteristic, and the owner's
   * confirmation (the indication is confirmed on the wire). */
  CtlBytes reg(64, 0);
  reg[0] = client_if;
  PutCharId(reg, 4, 0x180A, 0x2A29);
  PutPeer(reg, 56);
  ASSERT_EQ(0, Status(1719, reg));
  struct {
    Bytes pdu;
    uint8_t is_notify;
  } values[] = {{{0x1B, 0x12, 0x00, 0x01, 0x02, 0x03}, 1}, {{0x1D, 0x12, 0x00, 0x09}, 0}};
  for (auto &v : values) {
    ASSERT_TRUE(SendAtt(&sim(), kLink, v.pdu));
    auto n = c_.WaitEvent(1743);
    ASSERT_TRUE(n) << daemon_.trace();
    ASSERT_EQ(688u, n->payload.size());
    EXPECT_EQ(conn_id, U16(n->payload, 0));
    EXPECT_EQ(CtlBytes(kPeer.begin(), kPeer.end()),
              CtlBytes(n->payload.begin() + 2, n->payload.begin() + 8));
    EXPECT_EQ(0x2A29, U16(n->payload, 40));
    ASSERT_EQ(v.pdu.size() - 3, U16(n->payload, 84));
    EXPECT_TRUE(std::equal(v.pdu.begin() + 3, v.pdu.end(), n->payload.begin() + 86));
    EXPECT_EQ(v.is_notify, n->payload[686]);
  }
  CtlBytes conf(56, 0);
  Put16(conf, 0, conn_id);
  PutCharId(conf, 4, 0x180A, 0x2A29);
  ASSERT_EQ(0, Status(1722, conf));
  for (int i = 0; i < 50 && !HasRequest(peer_->requests(), {0x1E}); i++)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(HasRequest(peer_->requests(), {0x1E}));

  /* What does not exist: an unregistered interface, an unknown connection. */
  CtlBytes bad_open(8, 0);
  bad_open[0] = 0x7F;
  CtlBytes bad_close = {0x77, 0x77};
  CtlBytes bad_read(136, 0);
  Put16(bad_read, 0, 0x7777);
  CtlBytes bad_write(396, 0);
  Put16(bad_write, 0, 0x7777);
  Put16(bad_write, 58, 1);
  CtlBytes bad_reg = reg;
  bad_reg[0] = 0x7F;
  struct {
    uint16_t id;
    const CtlBytes &req;
    int status;
  } refusals[] = {{kOpen, bad_open, 200},
                  {1711, bad_close, 200},
                  {kRead, bad_read, 200},
                  {kWrite, bad_write, 200},
                  {1719, bad_reg, 200}};
  for (auto &r : refusals)
    EXPECT_EQ(r.status, Status(r.id, r.req)) << r.id;

  /* The close: 1737 for the owner's connection. */
  ASSERT_EQ(0, Status(1711, {uint8_t(conn_id), uint8_t(conn_id >> 8)}));
  auto closed = c_.WaitEvent(1737, 10s);
  ASSERT_TRUE(closed);
  ASSERT_EQ(14u, closed->payload.size());
  EXPECT_EQ(0, closed->status());
  EXPECT_EQ(conn_id, U16(closed->payload, 2));
  EXPECT_EQ(client_if, closed->payload[4]);
  EXPECT_EQ(CtlBytes(kPeer.begin(), kPeer.end()),
            CtlBytes(closed->payload.begin() + 5, closed->payload.begin() + 11));
}

}  // namespace
