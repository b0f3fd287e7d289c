// The built-in services over the real GATT layer, the test playing the peer on the LE channel:
// the engine's registration and routing, the reader of a peer's Device Information (connection
// and read sequencing, value checks), the local Device Information service and the Battery
// services answered by the application.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "fake_gki.h"
#include "gatt_fakes.h"
#include "stack/srvc/srvc_int.h"

namespace {

using fgatt::Bytes;
using fgatt::g;

BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// What a DIS reader's callback got, copied out while the values are valid.
struct DisResult {
  Bytes bda;
  uint16_t mask;
  uint64_t system_id;
  tDIS_PNP_ID pnp;
  std::string strings[DIS_MAX_STRING_DATA];
};
std::vector<DisResult> dis_results;

void DisCb(BD_ADDR addr, tDIS_VALUE *p) {
  DisResult r{Bytes(addr, addr + BD_ADDR_LEN), p->attr_mask, p->system_id, p->pnp_id, {}};
  for (int i = 0; i < DIS_MAX_STRING_DATA; i++)
    if (p->data_string[i] != nullptr)
      r.strings[i] = (const char *)p->data_string[i];
  dis_results.push_back(r);
}

struct BaEvt {
  uint8_t app_id;
  uint8_t event;
  bool has_data;
  tBA_WRITE_DATA data;
};
std::vector<BaEvt> ba_evts;

void BaCb(UINT8 app_id, UINT8 event, tBA_WRITE_DATA *p_data) {
  BaEvt e{app_id, event, p_data != nullptr, {}};
  if (p_data != nullptr)
    e.data = *p_data;
  ba_evts.push_back(e);
}

void NoConnCb(tGATT_IF, BD_ADDR, UINT16, BOOLEAN, tGATT_DISCONN_REASON, tBT_TRANSPORT) {}

Bytes Str(const char *s) {
  return Bytes(s, s + strlen(s));
}

class SrvcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(4);
    fgatt::Reset();
    dis_results.clear();
    ba_evts.clear();
    Start();
  }
  void TearDown() override {
    for (auto &tcb : gatt_cb.tcb)
      if (tcb.in_use)
        gatt_cleanup_upon_disc(tcb.peer_bda, 0x13, tcb.transport);
    Stop();
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }
  // The stack's start as far as the services go: GATT, then the engine.
  void Start() {
    gatt_init();
    memset(&dis_cb, 0, sizeof(dis_cb));
    memset(&battery_cb, 0, sizeof(battery_cb));
    ASSERT_EQ(srvc_eng_init(), GATT_SUCCESS);
  }
  void Stop() {
    dis_free_value(&dis_cb.dis_value);
    for (auto &clcb : srvc_eng_cb.clcb)
      dis_free_value(&clcb.dis_value);
    fgatt::FreeServer();
  }

  // Another user of the peer (as the HID host would be) holds the LE link, which comes up.
  tGATT_IF HeldLink() {
    tBT_UUID uuid{};
    uuid.len = LEN_UUID_128;
    uuid.uu.uuid128[0] = 0x77;
    tGATT_CBACK cb{};
    cb.p_conn_cb = NoConnCb;
    tGATT_IF app = GATT_Register(&uuid, &cb);
    EXPECT_TRUE(GATT_Connect(app, kPeer, TRUE, BT_TRANSPORT_LE));
    PeerConnects();
    return app;
  }
  void PeerConnects() { g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE); }
  void Rx(const Bytes &pdu) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 20 + pdu.size());
    p->offset = 8;
    p->len = (UINT16)pdu.size();
    if (!pdu.empty())
      memcpy((UINT8 *)(p + 1) + p->offset, pdu.data(), pdu.size());
    g.fixed.pL2CA_FixedData_Cb(kPeer, p);
  }
  // Sends a request; the one PDU it produced (empty: none).
  Bytes Ask(const Bytes &pdu) {
    fgatt::Take();
    Rx(pdu);
    auto out = fgatt::Take();
    return out.empty() ? Bytes{} : out.back();
  }

  // Plays a peer whose Device Information holds `db` (UUID -> value): answers every Read By
  // Type the reader sends until it sends no more; the UUIDs asked for, in order.
  std::vector<uint16_t> ServeDis(const std::map<uint16_t, Bytes> &db, size_t stop_after = 99) {
    std::vector<uint16_t> asked;
    while (asked.size() < stop_after) {
      auto out = fgatt::Take();
      if (out.empty())
        break;
      EXPECT_EQ(out.size(), 1u);
      const Bytes &req = out.back();
      EXPECT_EQ(req.size(), 7u);
      if (req.size() != 7u)
        break;
      EXPECT_EQ(Bytes(req.begin(), req.begin() + 5), (Bytes{0x08, 0x01, 0x00, 0xFF, 0xFF}));
      uint16_t uuid = (uint16_t)(req[5] | req[6] << 8);
      asked.push_back(uuid);
      auto it = db.find(uuid);
      if (it == db.end()) {
        Rx({0x01, 0x08, 0x01, 0x00, 0x0A});
        continue;
      }
      uint16_t handle = (uint16_t)(0x10 + 2 * asked.size());
      Bytes rsp = {0x09, (uint8_t)(it->second.size() + 2), (uint8_t)handle, (uint8_t)(handle >> 8)};
      rsp.insert(rsp.end(), it->second.begin(), it->second.end());
      Rx(rsp);
    }
    return asked;
  }
};

const std::vector<uint16_t> kAllDis = {0x2A23, 0x2A24, 0x2A25, 0x2A26, 0x2A27,
                                       0x2A28, 0x2A29, 0x2A2A, 0x2A50};
const Bytes kPnp = {0x02, 0x5E, 0x04, 0x34, 0x12, 0x01, 0x03};

// ---- Engine ----

TEST_F(SrvcTest, EngineRegistersAtStartAndFailsWithoutAnInterface) {
  EXPECT_TRUE(srvc_eng_cb.enabled);
  EXPECT_NE(srvc_eng_cb.gatt_if, 0);
  EXPECT_EQ(dis_cb.dis_read_uuid_idx, DIS_READ_IDLE);
  tGATT_REG *p_reg = gatt_get_regcb(srvc_eng_cb.gatt_if);
  ASSERT_NE(p_reg, nullptr);
  EXPECT_EQ(p_reg->app_uuid128.len, LEN_UUID_16);
  EXPECT_EQ(p_reg->app_uuid128.uu.uuid16, 0x180A);

  // Every GATT registration taken: the engine gets none.
  GATT_Deregister(srvc_eng_cb.gatt_if);
  for (uint8_t i = 0; i < GATT_MAX_APPS; i++) {
    tBT_UUID uuid{};
    uuid.len = LEN_UUID_128;
    uuid.uu.uuid128[0] = (uint8_t)(0x40 + i);
    tGATT_CBACK cb{};
    GATT_Register(&uuid, &cb);
  }
  EXPECT_EQ(srvc_eng_init(), GATT_NO_RESOURCES);
  EXPECT_FALSE(srvc_eng_cb.enabled);
}

// Connection blocks follow the links; a request on a link the engine has no block for is
// refused with "no resources" at once instead of waiting for good.
TEST_F(SrvcTest, BlocksFollowLinksAndARequestWithoutABlockIsRefused) {
  ASSERT_EQ(DIS_SrInit(DIS_ATTR_MODEL_NUM_BIT), GATT_SUCCESS);
  uint16_t model = dis_cb.dis_attr[1].handle;
  PeerConnects();
  uint16_t conn_id = srvc_eng_find_conn_id_by_bd_addr(kPeer);
  ASSERT_NE(conn_id, SRVC_INVALID_CONN_ID);
  EXPECT_EQ(GATT_GET_GATT_IF(conn_id), srvc_eng_cb.gatt_if);
  EXPECT_EQ(Ask({0x0A, (uint8_t)model, 0x00}), (Bytes{0x0B}));
  EXPECT_EQ(srvc_eng_cb.clcb[srvc_eng_find_clcb_idx_by_conn_id(conn_id)].trans_id, 0u);

  g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x13, BT_TRANSPORT_LE);
  EXPECT_EQ(srvc_eng_find_conn_id_by_bd_addr(kPeer), SRVC_INVALID_CONN_ID);
  EXPECT_FALSE(srvc_eng_clcb_dealloc(conn_id));

  // Every block taken by other links: the peer's link gets none.
  for (auto &clcb : srvc_eng_cb.clcb) {
    clcb.in_use = clcb.connected = TRUE;
    clcb.conn_id = 0x7F00;
  }
  PeerConnects();
  EXPECT_EQ(Ask({0x0A, (uint8_t)model, 0x00}), (Bytes{0x01, 0x0A, (uint8_t)model, 0x00, 0x80}));
  memset(&srvc_eng_cb.clcb, 0, sizeof(srvc_eng_cb.clcb));
}

// ---- Reading a peer's Device Information ----

// Each read asks for the nine characteristics in order and keeps only well-formed values; a
// read on the same connection after another starts with no values of the one before.
TEST_F(SrvcTest, ReaderCollectsWellFormedValuesAndEachReadStartsEmpty) {
  HeldLink();
  const Bytes sys_id = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  struct Case {
    const char *what;
    std::map<uint16_t, Bytes> db;
    uint16_t mask;
  } cases[] = {
      {"model and PnP", {{0x2A24, Str("Model-7")}, {0x2A50, kPnp}}, 0x0102},
      {"short system id, long PnP",
       {{0x2A23, Bytes(7, 1)}, {0x2A25, Str("SN1")}, {0x2A50, Bytes(8, 2)}},
       0x0004},
      {"system id and all strings",
       {{0x2A23, sys_id},
        {0x2A24, Str("m")},
        {0x2A25, Str("s")},
        {0x2A26, Str("f")},
        {0x2A27, Str("h")},
        {0x2A28, Str("w")},
        {0x2A29, Str("Maker")},
        {0x2A2A, Str("")}},
       0x00FF},
      {"nothing", {}, 0x0000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dis_results.clear();
    ASSERT_TRUE(DIS_ReadDISInfo(kPeer, DisCb));
    EXPECT_FALSE(DIS_ReadDISInfo(kPeer, DisCb));  // one read at a time
    EXPECT_EQ(ServeDis(c.db), kAllDis);
    ASSERT_EQ(dis_results.size(), 1u);
    const DisResult &r = dis_results[0];
    EXPECT_EQ(r.bda, Bytes(kPeer, kPeer + 6));
    EXPECT_EQ(r.mask, c.mask);
    for (int i = 0; i < DIS_MAX_STRING_DATA; i++) {
      auto it = c.db.find(kAllDis[i + 1]);
      EXPECT_EQ(r.strings[i],
                it == c.db.end() ? "" : std::string(it->second.begin(), it->second.end()));
    }
    if (c.mask & DIS_ATTR_SYS_ID_BIT) {
      EXPECT_EQ(r.system_id, 0x0807060504030201ull);
    }
    EXPECT_EQ(dis_cb.dis_read_uuid_idx, DIS_READ_IDLE);
  }
  // The PnP fields of the first case.
  ASSERT_TRUE(DIS_ReadDISInfo(kPeer, DisCb));
  dis_results.clear();
  ServeDis({{0x2A50, kPnp}});
  ASSERT_EQ(dis_results.size(), 1u);
  EXPECT_EQ(dis_results[0].pnp.vendor_id_src, 0x02);
  EXPECT_EQ(dis_results[0].pnp.vendor_id, 0x045E);
  EXPECT_EQ(dis_results[0].pnp.product_id, 0x1234);
  EXPECT_EQ(dis_results[0].pnp.product_version, 0x0301);
  EXPECT_FALSE(DIS_ReadDISInfo(kPeer, nullptr));
  // The other user still holds the link the engine let go of.
  EXPECT_EQ(g.fixed_removes, 0);
}

// A peer that also holds a BR/EDR link (its block found first) is read over its LE link: the
// read takes the LE block and completes.
TEST_F(SrvcTest, ReaderTakesTheLeLinkBesideABrEdrOne) {
  ASSERT_NE(srvc_eng_clcb_alloc(0x0301, kPeer, BT_TRANSPORT_BR_EDR), nullptr);
  HeldLink();
  ASSERT_TRUE(DIS_ReadDISInfo(kPeer, DisCb));
  EXPECT_EQ(ServeDis({{0x2A50, kPnp}}), kAllDis);
  ASSERT_EQ(dis_results.size(), 1u);
  EXPECT_EQ(dis_results[0].mask, DIS_ATTR_PNP_ID_BIT);
  EXPECT_EQ(dis_cb.dis_read_uuid_idx, DIS_READ_IDLE);
  tSRVC_CLCB *p_br = srvc_eng_find_clcb_by_bd_addr(kPeer, BT_TRANSPORT_BR_EDR);
  ASSERT_NE(p_br, nullptr);
  EXPECT_EQ(p_br->cur_srvc_id, SRVC_ID_NONE);
}

// A peer that is not connected is connected first; its reads start once the link is up, and
// the engine lets the link go when it is done.
TEST_F(SrvcTest, ReaderConnectsFirstThenReads) {
  ASSERT_TRUE(DIS_ReadDISInfo(kPeer, DisCb));
  EXPECT_EQ(g.fixed_connects, 1);
  EXPECT_TRUE(fgatt::Take().empty());
  EXPECT_FALSE(DIS_ReadDISInfo(kPeer, DisCb));

  PeerConnects();
  EXPECT_EQ(ServeDis({{0x2A24, Str("Model-7")}, {0x2A50, kPnp}}), kAllDis);
  ASSERT_EQ(dis_results.size(), 1u);
  EXPECT_EQ(dis_results[0].mask, 0x0102);
  EXPECT_EQ(dis_results[0].strings[0], "Model-7");
  EXPECT_EQ(g.fixed_removes, 1);
}

// A connection that fails, or that GATT refuses to start, ends the read with no values and
// frees the reader; a link lost in the middle of a read hands over what was read.
TEST_F(SrvcTest, ReaderEndsWhenTheLinkFailsOrGoesDown) {
  ASSERT_TRUE(DIS_ReadDISInfo(kPeer, DisCb));
  g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x3E, BT_TRANSPORT_LE);
  ASSERT_EQ(dis_results.size(), 1u);
  EXPECT_EQ(dis_results[0].mask, 0);
  EXPECT_EQ(dis_cb.dis_read_uuid_idx, DIS_READ_IDLE);
  for (auto &clcb : srvc_eng_cb.clcb)
    EXPECT_FALSE(clcb.in_use);

  g.refuse_fixed_connect = true;
  EXPECT_FALSE(DIS_ReadDISInfo(kPeer, DisCb));
  EXPECT_EQ(dis_cb.dis_read_uuid_idx, DIS_READ_IDLE);
  for (auto &clcb : srvc_eng_cb.clcb)
    EXPECT_FALSE(clcb.in_use);
  g.refuse_fixed_connect = false;

  dis_results.clear();
  HeldLink();
  ASSERT_TRUE(DIS_ReadDISInfo(kPeer, DisCb));
  EXPECT_EQ(ServeDis({{0x2A23, Bytes(8, 9)}, {0x2A24, Str("M")}}, 2),
            (std::vector<uint16_t>{0x2A23, 0x2A24}));
  EXPECT_TRUE(dis_results.empty());
  g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x08, BT_TRANSPORT_LE);
  ASSERT_EQ(dis_results.size(), 1u);
  EXPECT_EQ(dis_results[0].mask, 0x0003);
  EXPECT_EQ(dis_results[0].strings[0], "M");
  EXPECT_EQ(dis_cb.dis_read_uuid_idx, DIS_READ_IDLE);
}

// A reader may start the next read from inside its callback.
TEST_F(SrvcTest, ReaderCanStartAgainFromItsCallback) {
  HeldLink();
  static int rounds;
  rounds = 0;
  tDIS_READ_CBACK *again = [](BD_ADDR addr, tDIS_VALUE *p) {
    DisCb(addr, p);
    if (++rounds == 1) {
      EXPECT_TRUE(DIS_ReadDISInfo(addr, DisCb));
    }
  };
  ASSERT_TRUE(DIS_ReadDISInfo(kPeer, again));
  ServeDis({{0x2A24, Str("first")}}, kAllDis.size());
  ServeDis({{0x2A25, Str("second")}});
  ASSERT_EQ(dis_results.size(), 2u);
  EXPECT_EQ(dis_results[0].mask, 0x0002);
  EXPECT_EQ(dis_results[1].mask, 0x0004);
  EXPECT_EQ(dis_results[1].strings[0], "");
}

// ---- The local Device Information service ----

TEST_F(SrvcTest, LocalServiceHasTheCharacteristicsUpToTheHighestBit) {
  struct Case {
    uint16_t mask;
    size_t chars;
  } cases[] = {{0x0100, 9}, {0x0000, 0}, {0x0004, 3}, {0x01FF, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mask);
    Stop();
    Start();
    ASSERT_EQ(DIS_SrInit(c.mask), GATT_SUCCESS);
    EXPECT_EQ(dis_cb.service_handle, 40);
    for (size_t i = 0; i < DIS_MAX_CHAR_NUM; i++) {
      if (i < c.chars) {
        EXPECT_EQ(dis_cb.dis_attr[i].uuid, kAllDis[i]);
        EXPECT_EQ(dis_cb.dis_attr[i].handle, 40 + 2 * (i + 1));
      } else {
        EXPECT_EQ(dis_cb.dis_attr[i].handle, 0);
      }
    }
    // The characteristic declarations a peer discovers: the last one and the end of the list.
    PeerConnects();
    if (c.chars > 0) {
      uint8_t decl = (uint8_t)(40 + 2 * c.chars - 1);
      uint16_t uuid = kAllDis[c.chars - 1];
      EXPECT_EQ(Ask({0x08, decl, 0x00, 0xFF, 0xFF, 0x03, 0x28}),
                (Bytes{0x09, 0x07, decl, 0x00, 0x02, (uint8_t)(decl + 1), 0x00, (uint8_t)uuid,
                       (uint8_t)(uuid >> 8)}));
    }
    uint8_t after = (uint8_t)(40 + 2 * c.chars + 1);
    EXPECT_EQ(Ask({0x08, after, 0x00, 0xFF, 0xFF, 0x03, 0x28}),
              (Bytes{0x01, 0x08, after, 0x00, 0x0A}));
    g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x13, BT_TRANSPORT_LE);
  }
  EXPECT_EQ(DIS_SrInit(0x0001), GATT_SUCCESS);  // already there: nothing changes
  EXPECT_EQ(dis_cb.dis_attr[0].handle, 42);
}

TEST_F(SrvcTest, LocalServiceAnswersReadsFromItsValues) {
  ASSERT_EQ(DIS_SrInit(DIS_ATTR_ALL_MASK), GATT_SUCCESS);
  tDIS_ATTR v{};
  v.system_id = 0x1122334455667788ull;
  EXPECT_EQ(DIS_SrUpdate(DIS_ATTR_SYS_ID_BIT, &v), GATT_SUCCESS);
  v.pnp_id = {0x045E, 0x1234, 0x0301, 0x02};
  EXPECT_EQ(DIS_SrUpdate(DIS_ATTR_PNP_ID_BIT, &v), GATT_SUCCESS);
  const char *twenty = "ABCDEFGHIJKLMNOPQRST";
  v.data_str = {20, (UINT8 *)twenty};
  EXPECT_EQ(DIS_SrUpdate(DIS_ATTR_MODEL_NUM_BIT, &v), GATT_SUCCESS);
  v.data_str = {3, (UINT8 *)"Zed"};
  // The lowest string bit of a mask picks the slot.
  EXPECT_EQ(DIS_SrUpdate(DIS_ATTR_MANU_NAME_BIT | DIS_ATTR_IEEE_DATA_BIT, &v), GATT_SUCCESS);
  EXPECT_EQ(DIS_SrUpdate(0x0200, &v), GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(DIS_SrUpdate(0x0000, &v), GATT_ILLEGAL_PARAMETER);

  PeerConnects();
  const uint8_t sys = 42, model = 44, serial = 46, manu = 54, ieee = 56, pnp = 58;
  Bytes model_all = {0x0B};
  model_all.insert(model_all.end(), twenty, twenty + 20);
  struct Case {
    const char *what;
    Bytes req, rsp;
  } cases[] = {
      {"system id", {0x0A, sys, 0x00}, {0x0B, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"system id, long", {0x0C, sys, 0x00, 0x00, 0x00}, {0x01, 0x0C, sys, 0x00, 0x0B}},
      {"pnp", {0x0A, pnp, 0x00}, {0x0B, 0x02, 0x5E, 0x04, 0x34, 0x12, 0x01, 0x03}},
      {"pnp, long", {0x0C, pnp, 0x00, 0x01, 0x00}, {0x01, 0x0C, pnp, 0x00, 0x0B}},
      {"model", {0x0A, model, 0x00}, model_all},
      {"model at 15", {0x0C, model, 0x00, 15, 0x00}, {0x0D, 'P', 'Q', 'R', 'S', 'T'}},
      {"model at 20", {0x0C, model, 0x00, 20, 0x00}, {0x0D}},
      {"model at 21", {0x0C, model, 0x00, 21, 0x00}, {0x01, 0x0C, model, 0x00, 0x07}},
      {"serial, never set", {0x0A, serial, 0x00}, {0x0B}},
      {"manufacturer", {0x0A, manu, 0x00}, {0x0B, 'Z', 'e', 'd'}},
      {"regulatory, never set", {0x0A, ieee, 0x00}, {0x0B}},
      {"write", {0x12, model, 0x00, 0x41}, {0x01, 0x12, model, 0x00, 0x03}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Ask(c.req), c.rsp) << c.what;
}

// ---- Battery ----

class BatteryTest : public SrvcTest {
 protected:
  uint16_t Instantiate(uint8_t app_id, uint8_t descr, tBA_CBACK *cb = BaCb) {
    tBA_REG_INFO reg{};
    reg.is_pri = TRUE;
    reg.ba_level_descr = descr;
    reg.transport = GATT_TRANSPORT_LE_BR_EDR;
    reg.p_cback = cb;
    return Battery_Instantiate(app_id, &reg);
  }
};

// A read is handed to the application and answered on the wire only with its Battery_Rsp of
// the same kind; every descriptor's answer has its own form.
TEST_F(BatteryTest, ReadsWaitForTheApplicationsAnswer) {
  uint16_t s = Instantiate(7, BA_LEVEL_NOTIFY | BA_LEVEL_PRE_FMT | BA_LEVEL_RPT_REF);
  ASSERT_EQ(s, 40);
  const uint8_t level = 42, cfg = 43, fmt = 44, ref = 45;
  EXPECT_EQ(battery_cb.battery_inst[0].ba_level_hdl, level);
  EXPECT_EQ(battery_cb.battery_inst[0].clt_cfg_hdl, cfg);
  EXPECT_EQ(battery_cb.battery_inst[0].pres_fmt_hdl, fmt);
  EXPECT_EQ(battery_cb.battery_inst[0].rpt_ref_hdl, ref);
  PeerConnects();
  // The Battery Level declaration: read and notify.
  EXPECT_EQ(Ask({0x0A, 41, 0x00}), (Bytes{0x0B, 0x12, level, 0x00, 0x19, 0x2A}));

  tBA_RSP_DATA rsp{};
  struct Case {
    const char *what;
    uint8_t handle, event;
    tBA_RSP_DATA rsp;
    Bytes wire;
  } cases[] = {
      {"level", level, BA_READ_LEVEL_REQ, {.ba_level = 0x55}, {0x0B, 0x55}},
      {"client configuration", cfg, BA_READ_CLT_CFG_REQ, {.clt_cfg = 0x0001}, {0x0B, 0x01, 0x00}},
      {"report reference", ref, BA_READ_RPT_REF_REQ, {.rpt_ref = {3, 1}}, {0x0B, 0x03, 0x01}},
      {"presentation format",
       fmt,
       BA_READ_PRE_FMT_REQ,
       {.pres_fmt = {0x27AD, 0x0106, 0x04, -2, 0x01}},
       {0x0B, 0x04, 0xFE, 0xAD, 0x27, 0x01, 0x06, 0x01}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ba_evts.clear();
    EXPECT_EQ(Ask({0x0A, c.handle, 0x00}), Bytes{});
    ASSERT_EQ(ba_evts.size(), 1u);
    EXPECT_EQ(ba_evts[0].app_id, 7);
    EXPECT_EQ(ba_evts[0].event, c.event);
    EXPECT_FALSE(ba_evts[0].has_data);
    // An answer of another kind, or of another application, sends nothing.
    rsp = c.rsp;
    Battery_Rsp(7, GATT_SUCCESS, c.event == 4 ? 1 : 4, &rsp);
    Battery_Rsp(8, GATT_SUCCESS, c.event, &rsp);
    EXPECT_TRUE(fgatt::Take().empty());
    Battery_Rsp(7, GATT_SUCCESS, c.event, &rsp);
    auto out = fgatt::Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.wire);
    Battery_Rsp(7, GATT_SUCCESS, c.event, &rsp);  // answered once only
    EXPECT_TRUE(fgatt::Take().empty());
  }
  // A failure the application reports reaches the peer.
  Ask({0x0A, level, 0x00});
  Battery_Rsp(7, GATT_ERR_UNLIKELY, BA_READ_LEVEL_REQ, nullptr);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x01, 0x0A, level, 0x00, 0x0E}}));
}

// The client configuration write goes to the application with the peer and the value; a
// malformed one, a write elsewhere, and a service without a callback are refused at once.
TEST_F(BatteryTest, WritesNotificationsAndRefusals) {
  ASSERT_EQ(Instantiate(7, BA_LEVEL_NOTIFY), 40);
  ASSERT_EQ(Instantiate(9, 0, nullptr), 46);
  PeerConnects();
  EXPECT_EQ(Ask({0x12, 43, 0x00, 0x01, 0x00}), Bytes{});
  ASSERT_EQ(ba_evts.size(), 1u);
  EXPECT_EQ(ba_evts[0].event, BA_WRITE_CLT_CFG_REQ);
  ASSERT_TRUE(ba_evts[0].has_data);
  EXPECT_EQ(ba_evts[0].data.clt_cfg, 0x0001);
  EXPECT_TRUE(ba_evts[0].data.need_rsp);
  EXPECT_EQ(Bytes(ba_evts[0].data.remote_bda, ba_evts[0].data.remote_bda + 6),
            Bytes(kPeer, kPeer + 6));
  Battery_Rsp(7, GATT_SUCCESS, BA_WRITE_CLT_CFG_REQ, nullptr);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x13}}));

  Battery_Notify(7, kPeer, 0x40);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1B, 42, 0x00, 0x40}}));
  Battery_Notify(9, kPeer, 0x40);  // no client configuration: no notification
  EXPECT_TRUE(fgatt::Take().empty());

  ba_evts.clear();
  struct Case {
    const char *what;
    Bytes req, rsp;
  } cases[] = {
      {"level write", {0x12, 42, 0x00, 0x01}, {0x01, 0x12, 42, 0x00, 0x03}},
      {"no callback", {0x0A, 48, 0x00}, {0x01, 0x0A, 48, 0x00, 0x0E}},
      {"one byte", {0x12, 43, 0x00, 0x01}, {0x01, 0x12, 43, 0x00, 0x0D}},
      {"queued", {0x16, 43, 0x00, 0x00, 0x00, 0x01, 0x00}, {0x01, 0x16, 43, 0x00, 0x06}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Ask(c.req), c.rsp) << c.what;
  // A write command wants no answer and leaves nothing waiting.
  EXPECT_EQ(Ask({0x52, 43, 0x00, 0x00, 0x00}), Bytes{});
  EXPECT_EQ(srvc_eng_cb.clcb[0].trans_id, 0u);
  ASSERT_EQ(ba_evts.size(), 1u);
  EXPECT_FALSE(ba_evts[0].data.need_rsp);
  EXPECT_TRUE(Battery_ReadBatteryLevel(kPeer));
}

TEST_F(BatteryTest, AtMostFourInstances) {
  for (uint8_t i = 0; i < BA_MAX_INT_NUM; i++)
    EXPECT_EQ(Instantiate(i, BA_LEVEL_NOTIFY), 40 + 6 * i);
  EXPECT_EQ(Instantiate(4, BA_LEVEL_NOTIFY), 0);
  EXPECT_EQ(battery_cb.inst_id, BA_MAX_INT_NUM);
  // The answer to a read of the last instance reaches the peer.
  PeerConnects();
  EXPECT_EQ(Ask({0x0A, 40 + 18 + 2, 0x00}), Bytes{});
  tBA_RSP_DATA rsp{.ba_level = 9};
  Battery_Rsp(3, GATT_SUCCESS, BA_READ_LEVEL_REQ, &rsp);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0B, 0x09}}));
}

}  // namespace
