// The application layer's GATT client over the real GATT layer, with a scripted ATT peer on
// the fake L2CAP: registrations, loading a stored cache through the call-ins, discovery and
// save (records compared byte for byte), operations by identifier, notifications and Service
// Changed, background opens and listening.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "bta/gatt/bta_gattc_ci.h"
#include "bta/gatt/bta_gattc_co.h"
#include "bta/sys/bta_sys_ci.h"
#include "bta_gattc_fakes.h"
#include "fake_gki.h"
#include "gatt_fakes.h"
#include "pool_drain.h"
#include "stack/btu/btu.h"

namespace {

using Bytes = std::vector<uint8_t>;

BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr UINT8 kStackTask = 4;

tBT_UUID U16(uint16_t v) {
  tBT_UUID u{};
  u.len = LEN_UUID_16;
  u.uu.uuid16 = v;
  return u;
}
tBTA_GATT_SRVC_ID Srvc(uint16_t uuid, uint8_t inst = 0, bool primary = true) {
  tBTA_GATT_SRVC_ID s{};
  s.id.uuid = U16(uuid);
  s.id.inst_id = inst;
  s.is_primary = primary;
  return s;
}
tBTA_GATTC_CHAR_ID Char(uint16_t srvc, uint8_t srvc_inst, uint16_t uuid, uint8_t inst = 0) {
  tBTA_GATTC_CHAR_ID c{};
  c.srvc_id = Srvc(srvc, srvc_inst);
  c.char_id.uuid = U16(uuid);
  c.char_id.inst_id = inst;
  return c;
}

// ---- The scripted ATT peer: a database answered byte for byte ----

struct Attr {
  uint16_t handle;
  uint16_t type;
  Bytes value;
};

Bytes Le16(uint16_t v) {
  return {(uint8_t)v, (uint8_t)(v >> 8)};
}
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct AttPeer {
  std::vector<Attr> db;
  uint16_t mtu = 23;

  void Service(uint16_t h, uint16_t uuid, bool primary = true) {
    db.push_back({h, (uint16_t)(primary ? 0x2800 : 0x2801), Le16(uuid)});
  }
  void Include(uint16_t h, uint16_t s, uint16_t e, uint16_t uuid) {
    db.push_back({h, 0x2802, Cat(Cat(Le16(s), Le16(e)), Le16(uuid))});
  }
  void Characteristic(uint16_t h, uint8_t prop, uint16_t uuid) {
    db.push_back({h, 0x2803, Cat(Cat({prop}, Le16((uint16_t)(h + 1))), Le16(uuid))});
    db.push_back({(uint16_t)(h + 1), uuid, {0x42}});
  }
  void Descriptor(uint16_t h, uint16_t uuid) { db.push_back({h, uuid, {0x00, 0x00}}); }

  uint16_t GroupEnd(size_t i) const {
    for (size_t j = i + 1; j < db.size(); j++)
      if (db[j].type == 0x2800 || db[j].type == 0x2801)
        return (uint16_t)(db[j].handle - 1);
    return db.back().handle;
  }
  static Bytes NotFound(uint8_t op, uint16_t h) { return Cat(Cat({0x01, op}, Le16(h)), {0x0A}); }
  Bytes Respond(const Bytes &req) const {
    uint8_t op = req[0];
    if (op == 0x02)
      return Cat({0x03}, Le16(mtu));
    if (op == 0x12)
      return {0x13};
    if (op == 0x0A) {
      uint16_t h = (uint16_t)(req[1] | req[2] << 8);
      for (const Attr &a : db)
        if (a.handle == h)
          return Cat({0x0B}, a.value);
      return Cat(Cat({0x01, 0x0A}, Le16(h)), {0x01});
    }
    if (op != 0x10 && op != 0x08 && op != 0x04)
      return {};
    uint16_t s = (uint16_t)(req[1] | req[2] << 8), e = (uint16_t)(req[3] | req[4] << 8);
    uint16_t type = op == 0x04 ? 0 : (uint16_t)(req[5] | req[6] << 8);
    Bytes out;
    size_t entry_len = 0;
    for (size_t i = 0; i < db.size(); i++) {
      const Attr &a = db[i];
      if (a.handle < s || a.handle > e || (op != 0x04 && a.type != type))
        continue;
      Bytes entry = Le16(a.handle);
      if (op == 0x10)
        entry = Cat(Cat(entry, Le16(GroupEnd(i))), a.value);
      else if (op == 0x08)
        entry = Cat(entry, a.value);
      else
        entry = Cat(entry, Le16(a.type));
      if (entry_len == 0)
        entry_len = entry.size();
      if (entry.size() != entry_len || out.size() + 2 + entry.size() > mtu)
        break;
      out = Cat(out, entry);
    }
    if (out.empty())
      return NotFound(op, s);
    if (op == 0x04)
      return Cat({0x05, 0x01}, out);
    return Cat({(uint8_t)(op + 1), (uint8_t)entry_len}, out);
  }
};

// ---- Events of the users ----

struct Ev {
  int user;
  tBTA_GATTC_EVT event;
  tBTA_GATTC data;
  Bytes value;  // a read value, copied while it lives
};
std::vector<Ev> evts;

template <int N>
void Cb(tBTA_GATTC_EVT event, tBTA_GATTC *p_data) {
  Ev e{N, event, {}, {}};
  if (p_data)
    memcpy(&e.data, p_data, sizeof(e.data));
  if ((event == BTA_GATTC_READ_CHAR_EVT || event == BTA_GATTC_READ_DESCR_EVT) &&
      p_data->read.p_value && p_data->read.status == 0)
    e.value.assign(p_data->read.p_value->unformat.p_value,
                   p_data->read.p_value->unformat.p_value + p_data->read.p_value->unformat.len);
  evts.push_back(e);
}
tBTA_GATTC_CBACK *const kCbs[] = {Cb<0>, Cb<1>, Cb<2>, Cb<3>, Cb<4>};

class GattcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(kStackTask);
    fgatt::Reset();
    fgattc::Reset();
    evts.clear();
    memset(&bta_gattc_cb, 0, sizeof(bta_gattc_cb));
    gatt_init();
    // The stack's own GATT application steps aside: the module's registrations start at 1.
    GATT_Deregister(gatt_cb.gatt_if);
    bta_sys_init();
  }
  void TearDown() override {
    for (auto &tcb : gatt_cb.tcb)
      if (tcb.in_use)
        gatt_cleanup_upon_disc(tcb.peer_bda, 0x13, tcb.transport);
    fgatt::FreeServer();
    Run();
    BTA_GATTC_Disable();
    Run();
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }

  void Run() {
    while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2))
      bta_sys_event(p);
    btu_process_pend();
  }
  std::vector<Ev> Take(tBTA_GATTC_EVT event) {
    std::vector<Ev> out;
    for (auto &e : evts)
      if (e.event == event)
        out.push_back(e);
    return out;
  }

  tBTA_GATTC_IF Register(int user) {
    tBT_UUID uuid{};
    uuid.len = LEN_UUID_128;
    uuid.uu.uuid128[0] = (uint8_t)(user + 1);
    BTA_GATTC_AppRegister(&uuid, kCbs[user]);
    Run();
    auto regs = Take(BTA_GATTC_REG_EVT);
    EXPECT_FALSE(regs.empty());
    return regs.empty() ? 0 : regs.back().data.reg_oper.client_if;
  }

  // The peer's LE link comes up for a direct open; returns the user's conn_id.
  uint16_t OpenLe(tBTA_GATTC_IF cif, BD_ADDR peer = kPeer) {
    BTA_GATTC_Open(cif, peer, TRUE, BT_TRANSPORT_LE);
    Run();
    if (!gatt_find_tcb_by_addr(peer, BT_TRANSPORT_LE) ||
        gatt_find_tcb_by_addr(peer, BT_TRANSPORT_LE)->ch_state != GATT_CH_OPEN)
      fgatt::g.fixed.pL2CA_FixedConn_Cb(peer, TRUE, 0, BT_TRANSPORT_LE);
    Run();
    for (auto &e : evts)
      if (e.event == BTA_GATTC_OPEN_EVT && e.data.open.client_if == cif &&
          bdcmp(e.data.open.remote_bda, peer) == 0)
        return e.data.open.conn_id;
    ADD_FAILURE() << "no open event";
    return 0;
  }

  // Load requests forwarded to the server task since the last call.
  std::vector<uint16_t> LoadRequests() {
    std::vector<uint16_t> out;
    for (auto &f : fgattc::g.forwarded)
      if (f.event == ZIVO_BLE_CL_CACHE_LOAD_EVT)
        out.push_back((uint16_t)(f.bytes[0] | f.bytes[1] << 8));
    auto &fw = fgattc::g.forwarded;
    fw.erase(std::remove_if(fw.begin(), fw.end(),
                            [](auto &f) { return f.event == ZIVO_BLE_CL_CACHE_LOAD_EVT; }),
             fw.end());
    return out;
  }
  void FailLoad(uint16_t conn_id) {
    bta_gattc_ci_cache_load(kPeer, BTA_GATTC_CI_CACHE_LOAD_EVT, 0, nullptr, BTA_GATT_ERROR,
                            conn_id);
  }

  void Rx(uint16_t cid, const Bytes &pdu, BD_ADDR peer = kPeer) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 20 + pdu.size()));
    p->offset = 8;
    p->len = (UINT16)pdu.size();
    memcpy((UINT8 *)(p + 1) + p->offset, pdu.data(), pdu.size());
    if (cid == L2CAP_ATT_CID)
      fgatt::g.fixed.pL2CA_FixedData_Cb(peer, p);
    else
      fgatt::g.appl.pL2CA_DataInd_Cb(cid, p);
  }
  // Runs the application mailbox and lets the peer answer every PDU until all is quiet;
  // returns the PDUs the client sent.
  std::vector<Bytes> Pump(const AttPeer &peer, BD_ADDR addr = kPeer) {
    std::vector<Bytes> sent;
    for (int guard = 0; guard < 1000; guard++) {
      Run();
      if (fgatt::g.sent.empty())
        break;
      auto batch = fgatt::g.sent;
      fgatt::g.sent.clear();
      for (auto &s : batch) {
        sent.push_back(s.bytes);
        Bytes rsp = peer.Respond(s.bytes);
        if (!rsp.empty())
          Rx(s.cid, rsp, addr);
      }
    }
    return sent;
  }

  static tBTA_GATTC_NV_ATTR Nv(uint8_t type, uint16_t uuid, uint16_t s, uint16_t e = 0,
                               uint8_t prop = 0, bool primary = false, uint8_t id = 0) {
    tBTA_GATTC_NV_ATTR a{};
    a.uuid = U16(uuid);
    a.s_handle = s;
    a.e_handle = e;
    a.attr_type = type;
    a.prop = prop;
    a.is_primary = primary;
    a.id = id;
    return a;
  }

  tBTA_GATTC_CLCB *Clcb(uint16_t conn_id) { return bta_gattc_find_clcb_by_conn_id(conn_id); }

  // A direct open over BR/EDR: the L2CAP channel of PSM 0x1F is made and configured.
  uint16_t OpenBr(tBTA_GATTC_IF cif, BD_ADDR peer) {
    size_t reqs = fgatt::g.connect_reqs.size();
    BTA_GATTC_Open(cif, peer, TRUE, BT_TRANSPORT_BR_EDR);
    Run();
    EXPECT_EQ(fgatt::g.connect_reqs.size(), reqs + 1);
    uint16_t lcid = fgatt::g.connect_reqs.back();
    fgatt::g.appl.pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
    tL2CAP_CFG_INFO cfg{};
    fgatt::g.appl.pL2CA_ConfigInd_Cb(lcid, &cfg);
    fgatt::g.appl.pL2CA_ConfigCfm_Cb(lcid, &cfg);
    Run();
    for (auto &e : evts)
      if (e.event == BTA_GATTC_OPEN_EVT && bdcmp(e.data.open.remote_bda, peer) == 0)
        return e.data.open.conn_id;
    ADD_FAILURE() << "no open event";
    return 0;
  }
};

// The peer of the discovery tests: two primary services of one UUID, an include of a secondary
// service and of a known primary, repeated characteristics and descriptors, and a third service
// of 13 characteristics, so that the cache holds 25 records.
AttPeer DiscoveryPeer() {
  AttPeer p;
  p.Service(1, 0x180F);
  p.Characteristic(2, 0x12, 0x2A19);
  p.Descriptor(4, 0x2902);
  p.Descriptor(5, 0x2902);
  p.Service(6, 0x180F);
  p.Include(7, 0x50, 0x52, 0x1234);
  p.Include(8, 1, 5, 0x180F);
  p.Characteristic(9, 0x02, 0x2A00);
  p.Characteristic(11, 0x02, 0x2A00);
  p.Service(0x20, 0x1800);
  for (uint16_t i = 0; i < 13; i++)
    p.Characteristic((uint16_t)(0x21 + 2 * i), 0x02, (uint16_t)(0x2B00 + i));
  p.Service(0x50, 0x1234, false);
  p.Characteristic(0x51, 0x02, 0x2A01);
  return p;
}

// ---- Registrations ----

TEST_F(GattcTest, RegistrationLimitsDuplicatesDeregistrationAndDisable) {
  // Disable with no user zeroes the module at once and tells nobody.
  tBTA_GATTC_IF a = Register(0);
  ASSERT_NE(a, 0);
  BTA_GATTC_AppDeregister(a);
  Run();
  evts.clear();
  bta_gattc_cb.known_server[0].in_use = TRUE;  // something to be zeroed
  // A disable that no buffer carried leaves the module registered, still to be disabled.
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    BTA_GATTC_Disable();
  }
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_GATTC));
  BTA_GATTC_Disable();
  Run();
  EXPECT_TRUE(evts.empty());
  EXPECT_EQ(bta_gattc_cb.state, BTA_GATTC_STATE_DISABLED);
  EXPECT_FALSE(bta_gattc_cb.known_server[0].in_use);
  // A registration that no buffer carried leaves the disabled module unregistered.
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    tBT_UUID none{};
    BTA_GATTC_AppRegister(&none, Cb<0>);
  }
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_GATTC));

  // Four users fit; a fifth gets 0x80 and client_if 0; the same UUID twice gets 0x85.
  tBTA_GATTC_IF cif[4];
  for (int i = 0; i < 4; i++)
    cif[i] = Register(i);
  evts.clear();
  tBT_UUID uuid{};
  uuid.len = LEN_UUID_128;
  uuid.uu.uuid128[0] = 1;
  BTA_GATTC_AppRegister(&uuid, Cb<4>);
  Run();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].data.reg_oper.status, 0x80);
  EXPECT_EQ(evts[0].data.reg_oper.client_if, 0);
  BTA_GATTC_AppDeregister(cif[3]);
  Run();
  evts.clear();
  BTA_GATTC_AppRegister(&uuid, Cb<4>);  // user 0's UUID
  Run();
  ASSERT_EQ(Take(BTA_GATTC_REG_EVT).size(), 1u);
  EXPECT_EQ(Take(BTA_GATTC_REG_EVT)[0].data.reg_oper.status, 0x85);
  EXPECT_EQ(Take(BTA_GATTC_REG_EVT)[0].data.reg_oper.client_if, 0);

  // A user with two connections: two closes with reason 0x16, then the deregistration.
  uint16_t c1 = OpenLe(cif[1], kPeer);
  uint16_t c2 = OpenLe(cif[1], kPeer2);
  evts.clear();
  BTA_GATTC_AppDeregister(cif[1]);
  Run();
  ASSERT_EQ(evts.size(), 3u);
  EXPECT_EQ(evts[0].event, BTA_GATTC_CLOSE_EVT);
  EXPECT_EQ(evts[1].event, BTA_GATTC_CLOSE_EVT);
  std::vector<uint16_t> closed = {evts[0].data.close.conn_id, evts[1].data.close.conn_id};
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<uint16_t>{std::min(c1, c2), std::max(c1, c2)}));
  EXPECT_EQ(evts[0].data.close.reason, 0x16);
  EXPECT_EQ(evts[1].data.close.reason, 0x16);
  EXPECT_EQ(evts[2].event, BTA_GATTC_DEREG_EVT);
  EXPECT_EQ(evts[2].data.reg_oper.client_if, cif[1]);
}

TEST_F(GattcTest, RequestsBeforeTheLinkIsUpGetTheirEventWithAnError) {
  tBTA_GATTC_IF a = Register(0);
  BTA_GATTC_Open(a, kPeer, TRUE, BT_TRANSPORT_LE);  // the link does not come up
  Run();
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_cif(a, kPeer, BT_TRANSPORT_LE);
  ASSERT_NE(p_clcb, nullptr);
  ASSERT_EQ(p_clcb->state, BTA_GATTC_W4_CONN_ST);
  tBTA_GATTC_CHAR_ID bat = Char(0x180F, 0, 0x2A19);
  BTA_GATTC_ReadCharacteristic(p_clcb->bta_conn_id, &bat, 0);
  BTA_GATTC_ConfigureMTU(p_clcb->bta_conn_id, 100);
  BTA_GATTC_ServiceSearchRequest(p_clcb->bta_conn_id, nullptr);
  Run();
  const tBTA_GATTC_EVT expect[] = {BTA_GATTC_READ_CHAR_EVT, BTA_GATTC_CFG_MTU_EVT,
                                   BTA_GATTC_SEARCH_CMPL_EVT};
  ASSERT_EQ(evts.size(), 4u);  // after the registration
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(evts[i + 1].event, expect[i]);
    EXPECT_EQ(evts[i + 1].data.status, 0x85);  // status leads every record
  }
  EXPECT_EQ(evts[1].data.read.char_id.uuid.uu.uuid16, 0x2A19);
  // A close cancels the open.
  evts.clear();
  BTA_GATTC_Close(p_clcb->bta_conn_id);
  Run();
  ASSERT_EQ(Take(BTA_GATTC_CANCEL_OPEN_EVT).size(), 1u);
  EXPECT_EQ(Take(BTA_GATTC_CANCEL_OPEN_EVT)[0].data.status, 0);
  EXPECT_EQ(bta_gattc_find_clcb_by_cif(a, kPeer, BT_TRANSPORT_LE), nullptr);
}

// Direct opens to more peers than there are server records, none of their links up: a record
// whose open waits is never given to another peer, so the fifth open is refused for want of
// one, and the fourth peer's link, once up, asks for the fourth peer's own cache.
TEST_F(GattcTest, WaitingOpensKeepTheirServerRecordsAndOneMoreIsRefused) {
  tBTA_GATTC_IF a = Register(0);
  BD_ADDR peers[BTA_GATTC_KNOWN_SR_MAX + 1];
  for (int i = 0; i <= BTA_GATTC_KNOWN_SR_MAX; i++) {
    bdcpy(peers[i], kPeer);
    peers[i][5] = (UINT8)(0xA0 + i);
    BTA_GATTC_Open(a, peers[i], TRUE, BT_TRANSPORT_LE);
    Run();
  }
  for (int i = 0; i < BTA_GATTC_KNOWN_SR_MAX; i++) {
    tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_cif(a, peers[i], BT_TRANSPORT_LE);
    ASSERT_NE(p_clcb, nullptr) << i;
    ASSERT_NE(p_clcb->p_srcb, nullptr) << i;
    EXPECT_EQ(bdcmp(p_clcb->p_srcb->server_bda, peers[i]), 0) << i;
  }
  auto opens = Take(BTA_GATTC_OPEN_EVT);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].data.open.status, BTA_GATT_NO_RESOURCES);
  EXPECT_EQ(bdcmp(opens[0].data.open.remote_bda, peers[BTA_GATTC_KNOWN_SR_MAX]), 0);
  EXPECT_EQ(bta_gattc_find_clcb_by_cif(a, peers[BTA_GATTC_KNOWN_SR_MAX], BT_TRANSPORT_LE), nullptr);

  BD_ADDR &fourth = peers[BTA_GATTC_KNOWN_SR_MAX - 1];
  fgattc::g.forwarded.clear();
  fgatt::g.fixed.pL2CA_FixedConn_Cb(fourth, TRUE, 0, BT_TRANSPORT_LE);
  Run();
  bool asked = false;
  for (auto &f : fgattc::g.forwarded) {
    if (f.event != ZIVO_BLE_CL_CACHE_LOAD_EVT)
      continue;
    ASSERT_GE(f.bytes.size(), 4u + BD_ADDR_LEN);
    EXPECT_TRUE(std::equal(fourth, fourth + BD_ADDR_LEN, f.bytes.begin() + 4));
    asked = true;
  }
  EXPECT_TRUE(asked);
}

// ---- Loading a stored cache ----

TEST_F(GattcTest, StoredCacheLoadsInBatchesWithoutAnyAttRequest) {
  tBTA_GATTC_IF a = Register(0), b = Register(1);
  uint16_t ca = OpenLe(a);
  uint16_t cb = OpenLe(b);
  auto loads = LoadRequests();
  ASSERT_EQ(loads.size(), 1u);  // one load for the server, by the first block
  EXPECT_EQ(loads[0], ca);
  // 23 records: a service of 22 characteristics.
  std::vector<tBTA_GATTC_NV_ATTR> recs = {Nv(3, 0x1800, 1, 45, 0, true)};
  for (uint16_t i = 0; i < 22; i++)
    recs.push_back(Nv(1, (uint16_t)(0x2A00 + i), (uint16_t)(3 + 2 * i), 0, 0x02));
  bta_gattc_ci_cache_load(kPeer, BTA_GATTC_CI_CACHE_LOAD_EVT, 10, &recs[0], BTA_GATT_MORE, ca);
  Run();
  EXPECT_EQ(LoadRequests().size(), 1u);
  EXPECT_EQ(Clcb(ca)->state, BTA_GATTC_DISCOVER_ST);
  EXPECT_EQ(Clcb(cb)->state, BTA_GATTC_DISCOVER_ST);
  bta_gattc_ci_cache_load(kPeer, BTA_GATTC_CI_CACHE_LOAD_EVT, 10, &recs[10], BTA_GATT_MORE, ca);
  Run();
  EXPECT_EQ(LoadRequests().size(), 1u);
  EXPECT_EQ(Clcb(cb)->state, BTA_GATTC_DISCOVER_ST);
  tBTA_GATTC_CHAR_ID out;
  tBTA_GATT_SRVC_ID srvc = Srvc(0x1800);
  EXPECT_EQ(BTA_GATTC_GetFirstChar(cb, &srvc, nullptr, &out, nullptr), 0x84);
  bta_gattc_ci_cache_load(kPeer, BTA_GATTC_CI_CACHE_LOAD_EVT, 3, &recs[20], BTA_GATT_OK, ca);
  Run();
  EXPECT_EQ(Clcb(ca)->state, BTA_GATTC_CONN_ST);
  EXPECT_EQ(Clcb(cb)->state, BTA_GATTC_CONN_ST);
  EXPECT_TRUE(fgatt::g.sent.empty());
  // The last characteristic of the 22 is there, and nothing after it.
  tBT_UUID last = U16(0x2A15);
  UINT8 prop = 0;
  ASSERT_EQ(BTA_GATTC_GetFirstChar(cb, &srvc, &last, &out, &prop), 0);
  EXPECT_EQ(prop, 0x02);
  EXPECT_EQ(bta_gattc_id2handle(Clcb(cb)->p_srcb, &out.srvc_id, &out.char_id, nullptr), 45);
  EXPECT_EQ(BTA_GATTC_GetNextChar(cb, &out, nullptr, &out, nullptr), 0x85);
}

TEST_F(GattcTest, AFailedEmptyOrMalformedLoadDiscoversInstead) {
  struct Case {
    const char *name;
    std::vector<tBTA_GATTC_NV_ATTR> recs;
    uint8_t status;
  };
  tBTA_GATTC_NV_ATTR bad_uuid = Nv(3, 0x1800, 1, 5, 0, true);
  bad_uuid.uuid.len = 4;
  const Case cases[] = {
      {"failure", {Nv(3, 0x1800, 1, 5, 0, true)}, BTA_GATT_ERROR},
      {"no record", {}, BTA_GATT_OK},
      {"uuid of 4 bytes", {bad_uuid}, BTA_GATT_OK},
      {"attribute before a service", {Nv(1, 0x2A00, 3)}, BTA_GATT_OK},
  };
  tBTA_GATTC_IF a = Register(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t ca = OpenLe(a);
    auto loads = LoadRequests();
    ASSERT_EQ(loads.size(), 1u);
    fgatt::g.sent.clear();
    bta_gattc_ci_cache_load(kPeer, BTA_GATTC_CI_CACHE_LOAD_EVT, (UINT16)c.recs.size(),
                            c.recs.empty() ? nullptr : (tBTA_GATTC_NV_ATTR *)c.recs.data(),
                            c.status, ca);
    Run();
    // The discovery of all primary services starts.
    ASSERT_EQ(fgatt::g.sent.size(), 1u);
    EXPECT_EQ(fgatt::g.sent[0].bytes, (Bytes{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}));
    fgatt::g.sent.clear();
    gatt_cleanup_upon_disc(kPeer, 0x13, BT_TRANSPORT_LE);
    Run();
    evts.clear();
    // The partial cache of the lost link is gone.
    EXPECT_EQ(bta_gattc_find_srcb(kPeer)->p_srvc_cache, nullptr);
  }
}

// The cache's answers made while the pools are dry still reach the connection that asked, in
// order: the load's batches and the save's answers, so the discovery ends. A load answer kept
// for a link that ends reaches nobody, not the next link's connection that takes its id.
TEST_F(GattcTest, CacheAnswersMadeWhileThePoolsAreDryReachTheirConnectionOnly) {
  tBTA_GATTC_IF a = Register(0);
  uint16_t ca = OpenLe(a);
  ASSERT_EQ(LoadRequests().size(), 1u);
  std::vector<tBTA_GATTC_NV_ATTR> recs = {Nv(3, 0x1800, 1, 45, 0, true)};
  for (uint16_t i = 0; i < 11; i++)
    recs.push_back(Nv(1, (uint16_t)(0x2A00 + i), (uint16_t)(3 + 2 * i), 0, 0x02));

  // The link ends and the next one opens before the stack task has run.
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_gattc_ci_cache_load(kPeer, BTA_GATTC_CI_CACHE_LOAD_EVT, 2, &recs[10], BTA_GATT_OK, ca);
  }
  gatt_cleanup_upon_disc(kPeer, 0x13, BT_TRANSPORT_LE);
  BTA_GATTC_Open(a, kPeer, TRUE, BT_TRANSPORT_LE);
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  Run();
  tBTA_GATTC_CLCB *p_next = bta_gattc_find_clcb_by_cif(a, kPeer, BT_TRANSPORT_LE);
  ASSERT_NE(p_next, nullptr);
  ca = p_next->bta_conn_id;
  EXPECT_EQ(LoadRequests().size(), 1u);
  EXPECT_EQ(Clcb(ca)->state, BTA_GATTC_DISCOVER_ST) << "a late answer ended the next load";

  // The next link's load, answered in two batches while the pools are dry.
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_gattc_ci_cache_load(kPeer, BTA_GATTC_CI_CACHE_LOAD_EVT, 10, &recs[0], BTA_GATT_MORE, ca);
    Run();
    EXPECT_EQ(LoadRequests().size(), 1u);
    bta_gattc_ci_cache_load(kPeer, BTA_GATTC_CI_CACHE_LOAD_EVT, 2, &recs[10], BTA_GATT_OK, ca);
    Run();
  }
  Run();
  ASSERT_NE(Clcb(ca), nullptr);
  EXPECT_EQ(Clcb(ca)->state, BTA_GATTC_CONN_ST);
  EXPECT_TRUE(fgatt::g.sent.empty());

  // A discovery whose batches are saved while the pools are dry ends too.
  AttPeer peer = DiscoveryPeer();
  uint16_t c2 = OpenLe(a, kPeer2);
  ASSERT_EQ(LoadRequests().size(), 1u);
  bta_gattc_ci_cache_load(kPeer2, BTA_GATTC_CI_CACHE_LOAD_EVT, 0, nullptr, BTA_GATT_ERROR, c2);
  for (int i = 0; i < 100 && Clcb(c2) != nullptr && Clcb(c2)->state != BTA_GATTC_CONN_ST; i++) {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Run();
    drain.Release();
    auto batch = fgatt::g.sent;
    fgatt::g.sent.clear();
    for (auto &s : batch) {
      Bytes rsp = peer.Respond(s.bytes);
      if (!rsp.empty())
        Rx(s.cid, rsp, kPeer2);
    }
  }
  ASSERT_NE(Clcb(c2), nullptr);
  EXPECT_EQ(Clcb(c2)->state, BTA_GATTC_CONN_ST);
  EXPECT_FALSE(bta_sys_ci_kept());
}

// The owner may answer a connection's load again and again, asked or not, while the pools are
// dry: what is kept for that connection stays one answer, and another connection's answer made
// after them is still kept and ends its load.
TEST_F(GattcTest, RepeatedLoadAnswersWhileThePoolsAreDryLoseNoOtherConnectionsAnswer) {
  tBTA_GATTC_IF a = Register(0);
  uint16_t ca = OpenLe(a);
  uint16_t c2 = OpenLe(a, kPeer2);
  ASSERT_EQ(LoadRequests().size(), 2u);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    for (int i = 0; i < 2 * BTA_SYS_CI_KEPT_MAX; i++)
      FailLoad(ca);
    bta_gattc_ci_cache_load(kPeer2, BTA_GATTC_CI_CACHE_LOAD_EVT, 0, nullptr, BTA_GATT_ERROR, c2);
  }
  Run();
  ASSERT_NE(Clcb(c2), nullptr);
  EXPECT_NE(Clcb(c2)->p_srcb->state, BTA_GATTC_SERV_LOAD) << "the load waits for a lost answer";
  EXPECT_FALSE(bta_sys_ci_kept());
}

// ---- Discovery and save ----

TEST_F(GattcTest, DiscoveryNumbersInstancesExploresIncludesAndSavesInBatches) {
  tBTA_GATTC_IF a = Register(0);
  AttPeer peer = DiscoveryPeer();
  uint16_t ca = OpenLe(a);
  FailLoad(ca);
  std::vector<Bytes> sent = Pump(peer);
  ASSERT_EQ(Clcb(ca)->state, BTA_GATTC_CONN_ST);

  // Descriptors are sought from a value handle + 1 to the next declaration - 1 or the end of
  // the service, and only where that range is not empty: after 0x2A19 (4 to 5) and after the
  // last characteristic of the services that end past it (0x0D-0x1F, 0x3B-0x4F).
  std::vector<Bytes> find_info;
  for (auto &s : sent)
    if (s[0] == 0x04)
      find_info.push_back(s);
  EXPECT_EQ(find_info, (std::vector<Bytes>{{0x04, 0x04, 0x00, 0x05, 0x00},
                                           {0x04, 0x0D, 0x00, 0x1F, 0x00},
                                           {0x04, 0x3B, 0x00, 0x4F, 0x00}}));

  // Two services of one UUID: instances 0 and 1; the secondary one is the last.
  tBTA_GATTC_SERV *p_srcb = Clcb(ca)->p_srcb;
  std::vector<tBTA_GATT_SRVC_ID> srvcs;
  for (tBTA_GATTC_CACHE *p = p_srcb->p_srvc_cache; p; p = p->p_next)
    srvcs.push_back(p->service_uuid);
  ASSERT_EQ(srvcs.size(), 4u);
  tBTA_GATT_SRVC_ID s0 = Srvc(0x180F, 0), s1 = Srvc(0x180F, 1), sec = Srvc(0x1234, 0, false);
  EXPECT_TRUE(bta_gattc_srvcid_compare(&srvcs[0], &s0));
  EXPECT_TRUE(bta_gattc_srvcid_compare(&srvcs[1], &s1));
  EXPECT_TRUE(bta_gattc_srvcid_compare(&srvcs[3], &sec));

  // Repeated characteristics get instances 0 and 1, as do repeated descriptors.
  tBTA_GATTC_CHAR_ID c0 = Char(0x180F, 1, 0x2A00, 0), c1 = Char(0x180F, 1, 0x2A00, 1);
  EXPECT_EQ(bta_gattc_id2handle(p_srcb, &c0.srvc_id, &c0.char_id, nullptr), 10);
  EXPECT_EQ(bta_gattc_id2handle(p_srcb, &c1.srvc_id, &c1.char_id, nullptr), 12);
  tBTA_GATTC_CHAR_ID bat = Char(0x180F, 0, 0x2A19);
  tBTA_GATTC_CHAR_DESCR_ID d{};
  ASSERT_EQ(BTA_GATTC_GetFirstCharDescr(ca, &bat, nullptr, &d), 0);
  EXPECT_EQ(d.descr_id.inst_id, 0);
  ASSERT_EQ(BTA_GATTC_GetNextCharDescr(ca, &d, nullptr, &d), 0);
  EXPECT_EQ(d.descr_id.inst_id, 1);
  EXPECT_EQ(bta_gattc_id2handle(p_srcb, &bat.srvc_id, &bat.char_id, &d.descr_id), 5);
  // The next attribute after 0x2A00 #0 is a characteristic: no descriptor.
  EXPECT_EQ(BTA_GATTC_GetFirstCharDescr(ca, &c0, nullptr, &d), 0x85);

  // Includes: the secondary service added by discovery has flag 0, the known primary 1.
  tBTA_GATTC_INCL_SVC_ID inc{};
  ASSERT_EQ(BTA_GATTC_GetFirstIncludedService(ca, &s1, nullptr, &inc), 0);
  EXPECT_EQ(inc.incl_svc_id.id.uuid.uu.uuid16, 0x1234);
  EXPECT_FALSE(inc.incl_svc_id.is_primary);
  ASSERT_EQ(BTA_GATTC_GetNextIncludedService(ca, &inc, nullptr, &inc), 0);
  EXPECT_EQ(inc.incl_svc_id.id.uuid.uu.uuid16, 0x180F);
  EXPECT_TRUE(inc.incl_svc_id.is_primary);

  // The 25 records went out in batches of 10, 10 and 5, then the closing record.
  std::vector<fgattc::Forwarded> saves;
  for (auto &f : fgattc::g.forwarded)
    if (f.event == ZIVO_BLE_CL_CACHE_SAVE_EVT)
      saves.push_back(f);
  ASSERT_EQ(saves.size(), 4u);
  const uint16_t index[] = {0, 10, 20, 0}, num[] = {10, 10, 5, 0};
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(saves[i].bytes.size(), 300u);
    EXPECT_EQ(saves[i].bytes[2] | saves[i].bytes[3] << 8, num[i]);
    EXPECT_EQ(saves[i].bytes[4] | saves[i].bytes[5] << 8, index[i]);
    EXPECT_EQ(saves[i].bytes[296], i == 3 ? 1 : 0);
  }
  // The third batch byte for byte: three characteristics of 0x1800, the secondary service and
  // its characteristic.
  auto nv = [](uint16_t uuid, uint16_t s, uint16_t e, uint8_t type, uint8_t id, uint8_t prop,
               uint8_t primary) {
    Bytes r = Cat(Cat(Le16(2), Le16(0)), Le16(uuid));
    r.resize(20, 0);
    r = Cat(Cat(r, Le16(s)), Le16(e));
    return Cat(r, {type, id, prop, primary});
  };
  Bytes expect = Cat(Cat(Cat(Le16(0x1D15), Le16(5)), Le16(20)), Le16(ca));
  expect = Cat(expect, Bytes(kPeer, kPeer + 6));
  expect = Cat(expect, Le16(0));
  expect = Cat(expect, nv(0x2B0A, 0x36, 0, 1, 0, 0x02, 0));
  expect = Cat(expect, nv(0x2B0B, 0x38, 0, 1, 0, 0x02, 0));
  expect = Cat(expect, nv(0x2B0C, 0x3A, 0, 1, 0, 0x02, 0));
  expect = Cat(expect, nv(0x1234, 0x50, 0x52, 3, 0, 0, 0));
  expect = Cat(expect, nv(0x2A01, 0x52, 0, 1, 0, 0x02, 0));
  expect.resize(300, 0);
  EXPECT_EQ(saves[2].bytes, expect);
  Bytes closing = Cat(Cat(Cat(Le16(0), Le16(0)), Le16(0)), Le16(ca));
  closing = Cat(closing, Bytes(kPeer, kPeer + 6));
  closing.resize(300, 0);
  closing[296] = 1;
  EXPECT_EQ(saves[3].bytes, closing);
}

TEST_F(GattcTest, NoRoomForAnAttributeEndsTheExplorationWithThePartialCacheSaved) {
  tBTA_GATTC_IF a = Register(0);
  AttPeer peer = DiscoveryPeer();
  uint16_t ca = OpenLe(a);
  zivo::fake::SetPoolLimit(GKI_POOL_ID_8, 3);  // cache buffers and the PDU in flight
  FailLoad(ca);
  Pump(peer);
  zivo::fake::SetPoolLimit(GKI_POOL_ID_8, -1);
  ASSERT_EQ(Clcb(ca)->state, BTA_GATTC_CONN_ST);
  tBTA_GATTC_SERV *p_srcb = Clcb(ca)->p_srcb;
  ASSERT_NE(p_srcb->p_srvc_cache, nullptr);
  int records = 0;
  for (tBTA_GATTC_CACHE *p = p_srcb->p_srvc_cache; p; p = p->p_next) {
    records++;
    for (tBTA_GATTC_CACHE_ATTR *q = p->p_attr; q; q = q->p_next)
      records++;
  }
  EXPECT_LT(records, 25);
  // What was cached was saved, and the last record closes the save.
  int saved = 0;
  for (auto &f : fgattc::g.forwarded)
    saved += f.bytes[2] | f.bytes[3] << 8;
  EXPECT_EQ(saved, records);
  ASSERT_FALSE(fgattc::g.forwarded.empty());
  EXPECT_EQ(fgattc::g.forwarded.back().bytes[296], 1);
  tBTA_GATT_SRVC_ID s0 = Srvc(0x180F, 0);
  tBTA_GATTC_CHAR_ID out;
  EXPECT_EQ(BTA_GATTC_GetFirstChar(ca, &s0, nullptr, &out, nullptr), 0);
}

// A characteristic followed by far more descriptors than a cache keeps: the cache stops at its
// cap, the discovery still ends and is saved, and the cache pool keeps most of its buffers.
TEST_F(GattcTest, DescriptorsPerCacheStopAtTheCapWithoutDrainingThePool) {
  tBTA_GATTC_IF a = Register(0);
  AttPeer peer;
  peer.Service(1, 0x180F);
  peer.Characteristic(2, 0x12, 0x2A19);
  for (uint16_t h = 4; h < 204; h++)
    peer.Descriptor(h, 0x2902);
  uint16_t ca = OpenLe(a);
  zivo::fake::SetPoolLimit(GKI_POOL_ID_8, GKI_BUF8_MAX);  // the real pool's size
  FailLoad(ca);
  Pump(peer);
  ASSERT_EQ(Clcb(ca)->state, BTA_GATTC_CONN_ST);
  tBTA_GATTC_SERV *p_srcb = Clcb(ca)->p_srcb;
  ASSERT_NE(p_srcb->p_srvc_cache, nullptr);
  int descrs = 0;
  for (tBTA_GATTC_CACHE_ATTR *q = p_srcb->p_srvc_cache->p_attr; q; q = q->p_next)
    descrs += q->attr_type == BTA_GATTC_ATTR_TYPE_CHAR_DESCR;
  EXPECT_EQ(descrs, BTA_GATTC_MAX_CACHE_DESCR);
  EXPECT_GE(GKI_poolfreecount(GKI_POOL_ID_8), GKI_BUF8_MAX / 2);
  zivo::fake::SetPoolLimit(GKI_POOL_ID_8, -1);
  // The service, its characteristic and the descriptors kept were saved.
  int saved = 0;
  for (auto &f : fgattc::g.forwarded)
    if (f.event == ZIVO_BLE_CL_CACHE_SAVE_EVT)
      saved += f.bytes[2] | f.bytes[3] << 8;
  EXPECT_EQ(saved, 2 + BTA_GATTC_MAX_CACHE_DESCR);
}

TEST_F(GattcTest, BrEdrServiceListComesFromSdp) {
  tBTA_GATTC_IF a = Register(0);
  uint16_t ca = OpenBr(a, kPeer);
  FailLoad(ca);
  Run();
  ASSERT_EQ(fgattc::g.sdp_searches, 1);
  ASSERT_EQ(fgattc::g.sdp_uuids.size(), 1u);
  EXPECT_EQ(fgattc::g.sdp_uuids[0].uu.uuid16, 0x0007);
  EXPECT_EQ(fgattc::g.sdp_attrs, (std::vector<uint16_t>{0x0001, 0x0004}));
  EXPECT_TRUE(fgatt::g.sent.empty());  // no GATT service discovery on BR/EDR

  AttPeer peer;
  peer.Service(0x10, 0x1812);
  peer.Characteristic(0x11, 0x02, 0x2A4A);
  fgattc::g.sdp_recs = {{U16(0x1812), 0x10, 0x12}, {U16(0x1800), 0, 0x20}};
  fgattc::g.sdp_cb(SDP_SUCCESS);
  Pump(peer);
  EXPECT_EQ(Clcb(ca)->state, BTA_GATTC_CONN_ST);
  tBTA_GATT_SRVC_ID hid = Srvc(0x1812);
  tBTA_GATTC_CHAR_ID out;
  ASSERT_EQ(BTA_GATTC_GetFirstChar(ca, &hid, nullptr, &out, nullptr), 0);
  EXPECT_EQ(out.char_id.uuid.uu.uuid16, 0x2A4A);
  tBTA_GATT_SRVC_ID gap = Srvc(0x1800);  // its start handle was 0: left out
  EXPECT_EQ(BTA_GATTC_GetFirstChar(ca, &gap, nullptr, &out, nullptr), 0x85);
}

TEST_F(GattcTest, ASecondBrEdrDiscoveryWaitsForTheSdpSearchInProgress) {
  tBTA_GATTC_IF a = Register(0);
  uint16_t c1 = OpenBr(a, kPeer);
  uint16_t c2 = OpenBr(a, kPeer2);
  FailLoad(c1);
  Run();
  bta_gattc_ci_cache_load(kPeer2, BTA_GATTC_CI_CACHE_LOAD_EVT, 0, nullptr, BTA_GATT_ERROR, c2);
  Run();
  EXPECT_EQ(fgattc::g.sdp_searches, 1);
  tSDP_DISC_CMPL_CB *first = fgattc::g.sdp_cb;
  first(SDP_SUCCESS);  // no record: the first peer's cache is empty
  Run();
  EXPECT_EQ(fgattc::g.sdp_searches, 2);
  EXPECT_EQ(Clcb(c1)->state, BTA_GATTC_CONN_ST);
  EXPECT_EQ(Clcb(c2)->state, BTA_GATTC_DISCOVER_ST);
  fgattc::g.sdp_cb(SDP_SUCCESS);
  Run();
  EXPECT_EQ(Clcb(c2)->state, BTA_GATTC_CONN_ST);
}

// ---- Operations ----

class GattcConnected : public GattcTest {
 protected:
  void SetUp() override {
    GattcTest::SetUp();
    a = Register(0);
    peer = DiscoveryPeer();
    ca = OpenLe(a);
    FailLoad(ca);
    Pump(peer);
    ASSERT_EQ(Clcb(ca)->state, BTA_GATTC_CONN_ST);
    fgattc::g.forwarded.clear();
    evts.clear();
  }
  tBTA_GATTC_IF a = 0;
  uint16_t ca = 0;
  AttPeer peer;
};

// The link drops while the pools are dry: the client still hears the close and its block lets
// go of the connection id, which the next peer's link may then take.
TEST_F(GattcConnected, ALinkDroppedWhileThePoolsAreDryIsClosed) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x13, BT_TRANSPORT_LE);
  }
  Run();
  auto closes = Take(BTA_GATTC_CLOSE_EVT);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].data.close.conn_id, ca);
  EXPECT_EQ(bta_gattc_find_clcb_by_conn_id(ca), nullptr);
}

// Two peers the client waits for in the background come and go several times within one pass
// of the stack task while the pools are dry, more events than the kept list holds: every link
// that is gone at the end is closed for the client, and the one still up is open, with the
// connection id of that link.
TEST_F(GattcTest, LinksComingAndGoingWhileThePoolsAreDryEndAsTheyAre) {
  tBTA_GATTC_IF a = Register(0);
  BTA_GATTC_Open(a, kPeer, FALSE, BT_TRANSPORT_LE);
  BTA_GATTC_Open(a, kPeer2, FALSE, BT_TRANSPORT_LE);
  Run();
  auto link = [](BD_ADDR peer, bool up) {
    fgatt::g.fixed.pL2CA_FixedConn_Cb(peer, up, up ? 0 : 0x13, BT_TRANSPORT_LE);
  };
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    link(kPeer, true);
    link(kPeer2, true);
    link(kPeer, false);
    link(kPeer, true);
    link(kPeer2, false);
    link(kPeer2, true);
    link(kPeer, false);
    link(kPeer, true);
    link(kPeer2, false);
  }
  Run();
  tBTA_GATTC_CLCB *gone = bta_gattc_find_clcb_by_cif(a, kPeer2, BT_TRANSPORT_LE);
  EXPECT_TRUE(gone == nullptr || gone->state == BTA_GATTC_IDLE_ST)
      << "the client still holds a link that has ended";
  tGATT_TCB *tcb = gatt_find_tcb_by_addr(kPeer, BT_TRANSPORT_LE);
  ASSERT_NE(tcb, nullptr);
  tBTA_GATTC_CLCB *up = bta_gattc_find_clcb_by_cif(a, kPeer, BT_TRANSPORT_LE);
  ASSERT_NE(up, nullptr) << "the client never heard of the link that is up";
  EXPECT_EQ(up->bta_conn_id, GATT_CREATE_CONN_ID(tcb->link_id, a));
}

TEST_F(GattcConnected, ReadsByIdentifierAndRefusals) {
  tBTA_GATTC_CHAR_ID bat = Char(0x180F, 0, 0x2A19);
  BTA_GATTC_ReadCharacteristic(ca, &bat, 0);
  std::vector<Bytes> sent = Pump(peer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 0x03, 0x00}));
  auto reads = Take(BTA_GATTC_READ_CHAR_EVT);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].data.read.status, 0);
  EXPECT_EQ(reads[0].value, Bytes{0x42});
  EXPECT_TRUE(bta_gattc_charid_compare(&bat, (tBTA_GATTC_CHAR_ID *)&reads[0].data.read.srvc_id));

  // An unknown identifier: the event with 0x85, echoing what was asked.
  evts.clear();
  tBTA_GATTC_CHAR_ID unknown = Char(0x180F, 0, 0x2A19, 3);
  BTA_GATTC_ReadCharacteristic(ca, &unknown, 0);
  EXPECT_TRUE(Pump(peer).empty());
  reads = Take(BTA_GATTC_READ_CHAR_EVT);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].data.read.status, 0x85);
  EXPECT_EQ(reads[0].data.read.char_id.inst_id, 3);

  // A second request while one waits gets its event with 0x84; a write too long for an
  // attribute gets 0x87.
  evts.clear();
  BTA_GATTC_ReadCharacteristic(ca, &bat, 0);
  BTA_GATTC_ReadCharacteristic(ca, &bat, 0);
  Run();
  reads = Take(BTA_GATTC_READ_CHAR_EVT);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].data.read.status, 0x84);
  Pump(peer);
  EXPECT_EQ(Take(BTA_GATTC_READ_CHAR_EVT).size(), 2u);
  evts.clear();
  Bytes big(601, 1);
  BTA_GATTC_WriteCharValue(ca, &bat, BTA_GATTC_TYPE_WRITE, (UINT16)big.size(), big.data(), 0);
  EXPECT_TRUE(Pump(peer).empty());
  auto writes = Take(BTA_GATTC_WRITE_CHAR_EVT);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data.write.status, 0x87);
}

TEST_F(GattcConnected, ReadDuringDiscoveryRunsAfterItAndClosingTheDiscovererEndsIt) {
  tBTA_GATTC_IF b = Register(1);
  uint16_t cb = OpenLe(b);
  ASSERT_EQ(Clcb(cb)->state, BTA_GATTC_CONN_ST);  // the cache is there: no load
  evts.clear();
  BTA_GATTC_Refresh(kPeer);
  Run();
  ASSERT_EQ(Clcb(ca)->state, BTA_GATTC_DISCOVER_ST);
  tBTA_GATTC_CHAR_ID bat = Char(0x180F, 0, 0x2A19), out;
  tBTA_GATT_SRVC_ID srvc = Srvc(0x180F);
  EXPECT_EQ(BTA_GATTC_GetFirstChar(cb, &srvc, nullptr, &out, nullptr), 0x84);
  BTA_GATTC_ReadCharacteristic(cb, &bat, 0);
  Run();
  EXPECT_TRUE(Take(BTA_GATTC_READ_CHAR_EVT).empty());
  std::vector<Bytes> sent = Pump(peer);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (Bytes{0x0A, 0x03, 0x00}));  // the read after the discovery
  ASSERT_EQ(Take(BTA_GATTC_READ_CHAR_EVT).size(), 1u);
  EXPECT_EQ(Take(BTA_GATTC_READ_CHAR_EVT)[0].data.read.status, 0);

  // Closing the block that runs a discovery ends it for every block with 0x85.
  evts.clear();
  BTA_GATTC_Refresh(kPeer);
  Run();
  ASSERT_TRUE(Clcb(ca)->disc_active);
  BTA_GATTC_ReadCharacteristic(cb, &bat, 0);
  BTA_GATTC_Close(ca);
  Run();
  EXPECT_EQ(Clcb(ca), nullptr);
  EXPECT_EQ(Clcb(cb)->state, BTA_GATTC_CONN_ST);
  EXPECT_EQ(Clcb(cb)->p_srcb->p_srvc_cache, nullptr);
  auto reads = Take(BTA_GATTC_READ_CHAR_EVT);  // the waiting read had no cache left
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].data.read.status, 0x85);
  ASSERT_EQ(Take(BTA_GATTC_CLOSE_EVT).size(), 1u);
  fgatt::g.sent.clear();
}

TEST_F(GattcTest, DeregisteringTheUserThatDiscoversReleasesTheOthers) {
  tBTA_GATTC_IF a = Register(0), b = Register(1);
  uint16_t ca = OpenLe(a);
  uint16_t cb = OpenLe(b);
  FailLoad(ca);
  Run();
  ASSERT_TRUE(Clcb(ca)->disc_active);
  ASSERT_EQ(Clcb(cb)->state, BTA_GATTC_DISCOVER_ST);
  BTA_GATTC_AppDeregister(a);
  Run();
  EXPECT_EQ(Clcb(ca), nullptr);
  EXPECT_EQ(Clcb(cb)->state, BTA_GATTC_CONN_ST);
  EXPECT_EQ(Clcb(cb)->p_srcb->state, BTA_GATTC_SERV_IDLE);
  ASSERT_EQ(Take(BTA_GATTC_DEREG_EVT).size(), 1u);
  fgatt::g.sent.clear();
}

// ---- Notifications and Service Changed ----

TEST_F(GattcConnected, NotificationRegistryAndDelivery) {
  tBTA_GATTC_CHAR_ID bat = Char(0x180F, 0, 0x2A19);
  EXPECT_EQ(BTA_GATTC_RegisterForNotifications(a, kPeer, &bat), 0);
  EXPECT_EQ(BTA_GATTC_RegisterForNotifications(a, kPeer, &bat), 0);
  int used = 0;
  for (auto &r : bta_gattc_cl_get_regcb(a)->notif_reg)
    used += r.in_use;
  EXPECT_EQ(used, 1);
  for (uint8_t i = 1; i < 10; i++) {
    tBTA_GATTC_CHAR_ID other = Char(0x180F, 0, 0x2A19, i);
    EXPECT_EQ(BTA_GATTC_RegisterForNotifications(a, kPeer, &other), 0);
  }
  tBTA_GATTC_CHAR_ID eleventh = Char(0x180F, 0, 0x2A19, 10);
  EXPECT_EQ(BTA_GATTC_RegisterForNotifications(a, kPeer, &eleventh), 0x80);
  EXPECT_EQ(BTA_GATTC_RegisterForNotifications(9, kPeer, &bat), 0x87);

  // Registered: delivered with the value.
  Rx(L2CAP_ATT_CID, {0x1B, 0x03, 0x00, 0x07});
  Run();
  auto notes = Take(BTA_GATTC_NOTIF_EVT);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].data.notify.is_notify);
  EXPECT_EQ(notes[0].data.notify.len, 1);
  EXPECT_EQ(notes[0].data.notify.value[0], 0x07);

  // Nobody registered for 0x2A00: an indication is confirmed at once, a notification dropped.
  evts.clear();
  fgatt::g.sent.clear();
  Rx(L2CAP_ATT_CID, {0x1D, 0x0A, 0x00, 0x01});
  EXPECT_EQ(fgatt::g.sent.size(), 1u);
  EXPECT_EQ(fgatt::g.sent[0].bytes, Bytes{0x1E});
  fgatt::g.sent.clear();
  Rx(L2CAP_ATT_CID, {0x1B, 0x0A, 0x00, 0x01});
  // A handle the cache does not know: neither delivered nor confirmed.
  Rx(L2CAP_ATT_CID, {0x1D, 0x77, 0x00, 0x01});
  Run();
  EXPECT_TRUE(evts.empty());
  EXPECT_TRUE(fgatt::g.sent.empty());
  EXPECT_EQ(BTA_GATTC_DeregisterForNotifications(a, kPeer, &bat), 0);
  EXPECT_EQ(BTA_GATTC_DeregisterForNotifications(a, kPeer, &bat), 0x85);
}

TEST_F(GattcTest, ServiceChangedWithTwoUsersRediscoversOnce) {
  AttPeer peer = DiscoveryPeer();
  peer.Service(0x60, 0x1801);
  peer.Characteristic(0x61, 0x20, 0x2A05);
  tBTA_GATTC_IF a = Register(0), b = Register(1);
  uint16_t ca = OpenLe(a);
  FailLoad(ca);
  Pump(peer);
  uint16_t cb = OpenLe(b);
  tBTA_GATTC_CHAR_ID bat = Char(0x180F, 0, 0x2A19);
  ASSERT_EQ(BTA_GATTC_RegisterForNotifications(a, kPeer, &bat), 0);
  ASSERT_EQ(BTA_GATTC_RegisterForNotifications(b, kPeer, &bat), 0);
  evts.clear();
  fgatt::g.sent.clear();
  Rx(L2CAP_ATT_CID, {0x1D, 0x62, 0x00, 0x01, 0x00, 0xFF, 0xFF});
  auto chg = Take(BTA_GATTC_SRVC_CHG_EVT);
  ASSERT_EQ(chg.size(), 2u);
  EXPECT_EQ(chg[0].user, 0);
  EXPECT_EQ(chg[1].user, 1);
  for (auto *cif : {&a, &b})
    for (auto &r : bta_gattc_cl_get_regcb(*cif)->notif_reg)
      EXPECT_FALSE(r.in_use);
  // One confirmation and one rediscovery.
  ASSERT_EQ(fgatt::g.sent.size(), 2u);
  EXPECT_EQ(fgatt::g.sent[0].bytes, Bytes{0x1E});
  EXPECT_EQ(fgatt::g.sent[1].bytes, (Bytes{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}));
  Pump(peer);
  EXPECT_EQ(Clcb(ca)->state, BTA_GATTC_CONN_ST);
  EXPECT_EQ(Clcb(cb)->state, BTA_GATTC_CONN_ST);
}

// ---- Background connections and listening ----

TEST_F(GattcTest, BackgroundOpenAndListenAttachToLinksAlreadyUp) {
  tBTA_GATTC_IF a = Register(0), b = Register(1), c = Register(2);
  OpenLe(a);
  evts.clear();
  // The link is up: a background open reports the open at once.
  BTA_GATTC_Open(b, kPeer, FALSE, BT_TRANSPORT_LE);
  Run();
  auto opens = Take(BTA_GATTC_OPEN_EVT);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].user, 1);
  EXPECT_EQ(opens[0].data.open.status, 0);

  // A slave link: listening to any peer attaches the listener to it at once.
  fgattc::g.role = 1;
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer2, TRUE, 0, BT_TRANSPORT_LE);
  Run();
  evts.clear();
  BTA_GATTC_Listen(c, TRUE, nullptr);
  Run();
  ASSERT_EQ(Take(BTA_GATTC_LISTEN_EVT).size(), 1u);
  EXPECT_EQ(Take(BTA_GATTC_LISTEN_EVT)[0].data.status, 0);
  opens = Take(BTA_GATTC_OPEN_EVT);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].user, 2);
  EXPECT_EQ(bdcmp(opens[0].data.open.remote_bda, kPeer2), 0);
  EXPECT_EQ(opens[0].data.open.status, 0);
  BTA_GATTC_Listen(c, FALSE, nullptr);
  Run();
}

TEST_F(GattcTest, RefusedBackgroundOpenLeavesNoMark) {
  tBTA_GATTC_IF a = Register(0);
  // GATT refuses a background open for the peer over BR/EDR.
  BTA_GATTC_Open(a, kPeer, FALSE, BT_TRANSPORT_BR_EDR);
  Run();
  auto opens = Take(BTA_GATTC_OPEN_EVT);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].data.open.status, 0x85);
  for (auto &bg : bta_gattc_cb.bg_track)
    EXPECT_FALSE(bg.in_use);
}

}  // namespace

namespace {

// ---- Cache queries from another task ----

// The server task queries the cache while the stack task rediscovers the peer again and
// again: every free of the cache happens under the lock the queries hold, so no query walks
// a freed buffer (the sanitizer build checks).
TEST_F(GattcConnected, QueriesFromAnotherTaskWhileTheCacheIsRebuilt) {
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread server([&] {
    tBTA_GATT_SRVC_ID srvc = Srvc(0x1800);
    tBTA_GATTC_CHAR_ID out;
    while (!stop) {
      if (BTA_GATTC_GetFirstChar(ca, &srvc, nullptr, &out, nullptr) == 0) {
        while (BTA_GATTC_GetNextChar(ca, &out, nullptr, &out, nullptr) == 0) {
        }
        answered++;
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 500; i++) {
    // Each round starts while the other task walks the cache.
    int before = answered;
    for (int spin = 0; spin < 100000 && answered == before; spin++)
      std::this_thread::yield();
    BTA_GATTC_Refresh(kPeer);
    Pump(peer);
  }
  stop = true;
  server.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(Clcb(ca)->state, BTA_GATTC_CONN_ST);
  fgattc::g.forwarded.clear();
}

}  // namespace
