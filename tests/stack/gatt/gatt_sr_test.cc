// The GATT server at the L2CAP boundary: the attribute database and its permission checks,
// requests answered from the database or by applications, started services and their SDP
// records, indications and Service Changed, the link security of client operations, and the
// stack's own client that configures a peer's Service Changed descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fake_gki.h"
#include "gatt_fakes.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btu/btu.h"

namespace {

using fgatt::Bytes;
using fgatt::g;

BD_ADDR kSrPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
BD_ADDR kSrPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

struct Req {
  uint16_t conn_id;
  uint32_t trans_id;
  uint8_t type;
  tGATTS_DATA data;
};
std::vector<Req> reqs;
std::function<void(const Req &)> on_req;  // runs inside the request callback when set
struct Cmpl {
  uint16_t conn_id;
  uint8_t op;
  uint8_t status;
};
std::vector<Cmpl> cmpls;
std::vector<std::pair<uint8_t, tGATTS_SRV_CHG>> nv_cmds;
std::vector<bool> nv_saves;
int nv_num_clients = 0;
int nv_readable = 0;  // READ_CLIENT answers TRUE for indexes up to this

void ReqCb(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type, tGATTS_DATA *p_data) {
  Req r{conn_id, trans_id, type, {}};
  if (p_data != nullptr)
    r.data = *p_data;
  reqs.push_back(r);
  if (on_req)
    on_req(r);
}
void SrCmplCb(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status, tGATT_CL_COMPLETE *) {
  cmpls.push_back({conn_id, op, status});
}
void SrConnCb(tGATT_IF, BD_ADDR, UINT16, BOOLEAN, tGATT_DISCONN_REASON, tBT_TRANSPORT) {}
BOOLEAN SrvChgCb(tGATTS_SRV_CHG_CMD cmd, tGATTS_SRV_CHG_REQ *p_req, tGATTS_SRV_CHG_RSP *p_rsp) {
  if (cmd == GATTS_SRV_CHG_CMD_READ_NUM_CLIENTS) {
    p_rsp->num_clients = (UINT8)nv_num_clients;
    return TRUE;
  }
  if (cmd == GATTS_SRV_CHG_CMD_READ_CLIENT) {
    if (p_req->client_read_index > nv_readable)
      return FALSE;
    memcpy(p_rsp->srv_chg.bda, kSrPeer, BD_ADDR_LEN);
    p_rsp->srv_chg.srv_changed = FALSE;
    return TRUE;
  }
  nv_cmds.push_back({cmd, p_req->srv_chg});
  return TRUE;
}
void NvSaveCb(BOOLEAN is_saved, tGATTS_HNDL_RANGE *) {
  nv_saves.push_back(is_saved != FALSE);
}

tBT_UUID U16(uint16_t u) {
  tBT_UUID uuid{};
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = u;
  return uuid;
}
tBT_UUID U32(uint32_t u) {
  tBT_UUID uuid{};
  uuid.len = LEN_UUID_32;
  uuid.uu.uuid32 = u;
  return uuid;
}
tBT_UUID U128(uint8_t first) {
  tBT_UUID uuid{};
  uuid.len = LEN_UUID_128;
  for (int i = 0; i < 16; i++)
    uuid.uu.uuid128[i] = (uint8_t)(first + i);
  return uuid;
}

class GattSrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(4);
    fgatt::Reset();
    reqs.clear();
    on_req = nullptr;
    cmpls.clear();
    nv_cmds.clear();
    nv_saves.clear();
    nv_num_clients = nv_readable = 0;
    gatt_init();
  }
  void TearDown() override {
    for (auto &tcb : gatt_cb.tcb)
      if (tcb.in_use)
        gatt_cleanup_upon_disc(tcb.peer_bda, 0x13, tcb.transport);
    fgatt::FreeServer();
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }

  tGATT_IF Register(uint8_t tag) {
    tBT_UUID uuid{};
    uuid.len = LEN_UUID_128;
    uuid.uu.uuid128[0] = tag;
    tGATT_CBACK cb{};
    cb.p_conn_cb = SrConnCb;
    cb.p_cmpl_cb = SrCmplCb;
    cb.p_req_cb = ReqCb;
    return GATT_Register(&uuid, &cb);
  }
  // The peer opens the LE link; the link index.
  void PeerConnects(BD_ADDR peer = kSrPeer) {
    g.fixed.pL2CA_FixedConn_Cb(peer, TRUE, 0, BT_TRANSPORT_LE);
  }
  void Rx(const Bytes &pdu, BD_ADDR peer = kSrPeer) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 20 + pdu.size());
    p->offset = 8;
    p->len = (UINT16)pdu.size();
    if (!pdu.empty())
      memcpy((UINT8 *)(p + 1) + p->offset, pdu.data(), pdu.size());
    g.fixed.pL2CA_FixedData_Cb(peer, p);
  }
  // Sends a request and returns the one PDU it produced (empty: none).
  Bytes Ask(const Bytes &pdu, BD_ADDR peer = kSrPeer) {
    fgatt::Take();
    Rx(pdu, peer);
    auto out = fgatt::Take();
    return out.empty() ? Bytes{} : out.back();
  }
  // A primary application service 0x180F with n handles, started on LE and BR/EDR.
  uint16_t AppService(tGATT_IF gatt_if, uint16_t n = 10, tBT_UUID uuid = U16(0x180F),
                      bool start = true) {
    uint16_t s = GATTS_CreateService(gatt_if, &uuid, 0, n, TRUE);
    if (s != 0 && start) {
      EXPECT_EQ(GATTS_StartService(gatt_if, s, GATT_TRANSPORT_LE_BR_EDR), GATT_SUCCESS);
    }
    return s;
  }
};

// A peer discovers the built-in GATT service and its Service Changed characteristic; the
// value itself can be neither read nor written, and the service cannot be stopped.
TEST_F(GattSrTest, BuiltInServiceAnswersDiscoveryAndRefusesItsValue) {
  PeerConnects();
  GATTS_StopService(1);
  GATTS_StopService(3);
  struct {
    Bytes req, rsp;
  } cases[] = {
      {{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28},
       {0x11, 0x06, 0x01, 0x00, 0xFF, 0xFF, 0x01, 0x18}},
      {{0x08, 0x01, 0x00, 0x05, 0x00, 0x03, 0x28},
       {0x09, 0x07, 0x02, 0x00, 0x20, 0x03, 0x00, 0x05, 0x2A}},
      {{0x04, 0x01, 0x00, 0x05, 0x00},
       {0x05, 0x01, 0x01, 0x00, 0x00, 0x28, 0x02, 0x00, 0x03, 0x28, 0x03, 0x00, 0x05, 0x2A}},
      {{0x0A, 0x01, 0x00}, {0x0B, 0x01, 0x18}},
      {{0x0A, 0x03, 0x00}, {0x01, 0x0A, 0x03, 0x00, 0x02}},
      {{0x12, 0x03, 0x00, 0x01, 0x00}, {0x01, 0x12, 0x03, 0x00, 0x03}},
      {{0x0A}, {0x01, 0x0A, 0x00, 0x00, 0x04}},
      {{0x0C, 0x01, 0x00}, {0x01, 0x0C, 0x00, 0x00, 0x04}},
      {{0x16, 0x03, 0x00}, {0x01, 0x16, 0x00, 0x00, 0x04}},
      {{0x52, 0x03}, {}},
      {{0x0A, 0x06, 0x00}, {0x01, 0x0A, 0x06, 0x00, 0x01}},
      {{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x01, 0x28}, {0x01, 0x10, 0x01, 0x00, 0x10}},
      {{0x06, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28, 0x01, 0x18}, {0x01, 0x06, 0x01, 0x00, 0x0A}},
      {{0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x01, 0x18}, {0x07, 0x01, 0x00, 0xFF, 0xFF}},
      {{0x04, 0x00, 0x00, 0x05, 0x00}, {0x01, 0x04, 0x00, 0x00, 0x01}},
      {{0x04, 0x01}, {0x01, 0x04, 0x00, 0x00, 0x0A}},
      {{0x18, 0x01}, {0x01, 0x18, 0x00, 0x00, 0x85}},
      {{0x02, 0x0A, 0x00}, {0x03, 0x17, 0x00}},
      {{0x02, 0x58, 0x02}, {0x03, 0x05, 0x02}},
  };
  for (auto &c : cases)
    EXPECT_EQ(Ask(c.req), c.rsp) << testing::PrintToString(c.req);
  EXPECT_EQ(gatt_cb.tcb[0].payload_size, 517);
  EXPECT_TRUE(reqs.empty());
  // Its SDP record: class 0x1801, L2CAP PSM 0x1F, ATT handles 1 to 5.
  ASSERT_EQ(g.sdp.size(), 1u);
  auto &rec = g.sdp.begin()->second;
  EXPECT_EQ(rec.class16, std::vector<uint16_t>{0x1801});
  ASSERT_EQ(rec.proto.size(), 2u);
  EXPECT_EQ(rec.proto[0].protocol_uuid, 0x0100);
  EXPECT_EQ(rec.proto[0].params[0], 0x001F);
  EXPECT_EQ(rec.proto[1].protocol_uuid, 0x0007);
  EXPECT_EQ(rec.proto[1].params[0], 1);
  EXPECT_EQ(rec.proto[1].params[1], 5);
  EXPECT_EQ(rec.browse, std::vector<uint16_t>{0x1002});
}

// Read and write permission checks, straight on a database.
TEST_F(GattSrTest, PermissionChecks) {
  tGATT_IF app = Register(1);
  uint16_t s = AppService(app, 12);
  tBT_UUID u = U16(0x2A19);
  uint16_t enc = GATTS_AddCharacteristic(s, &u, GATT_PERM_READ_ENCRYPTED | 0x4000, 0x02);
  tBT_UUID ccc = U16(0x2902);
  uint16_t dsc = GATTS_AddCharDescriptor(s, GATT_PERM_READ | GATT_PERM_WRITE, &ccc);
  u = U16(0x2A1A);
  uint16_t sgn =
      GATTS_AddCharacteristic(s, &u, GATT_PERM_WRITE_SIGNED, GATT_CHAR_PROP_BIT_AUTH | 0x08);
  ASSERT_TRUE(enc && dsc && sgn);
  tGATT_SVC_DB *db = &gatt_find_hdl_buffer_by_handle(s)->svc_db;
  UINT8 two[2] = {1, 0}, three[3] = {1, 0, 0};
  struct {
    const char *what;
    tGATT_STATUS got, want;
  } cases[] = {
      {"key 9 of 10", gatts_read_attr_perm_check(db, FALSE, enc, GATT_SEC_FLAG_ENCRYPTED, 9), 0x0C},
      {"key 10 of 10", gatts_read_attr_perm_check(db, FALSE, enc, GATT_SEC_FLAG_ENCRYPTED, 10), 0},
      {"no key, clear", gatts_read_attr_perm_check(db, FALSE, enc, 0, 16), 0x05},
      {"key, clear", gatts_read_attr_perm_check(db, FALSE, enc, GATT_SEC_FLAG_LKEY_UNAUTHED, 16),
       0x0F},
      {"blob of declaration", gatts_read_attr_perm_check(db, TRUE, enc - 1, 0, 0), 0x0B},
      {"3 bytes to CCC", gatts_write_attr_perm_check(db, 0x12, dsc, 0, three, 3, 0, 0), 0x0D},
      {"prepare CCC at 1", gatts_write_attr_perm_check(db, 0x16, dsc, 1, two, 2, 0, 0), 0x0B},
      {"2 bytes to CCC", gatts_write_attr_perm_check(db, 0x12, dsc, 0, two, 2, 0, 0), 0},
      {"signed on encrypted",
       gatts_write_attr_perm_check(db, 0xD2, sgn, 0, two, 2,
                                   GATT_SEC_FLAG_ENCRYPTED | GATT_SEC_FLAG_LKEY_UNAUTHED, 16),
       0x04},
      {"signed, key", gatts_write_attr_perm_check(db, 0xD2, sgn, 0, two, 2, 0x10, 0), 0},
      {"write to declaration", gatts_write_attr_perm_check(db, 0x12, enc - 1, 0, two, 2, 0, 0),
       0x03},
  };
  for (auto &c : cases)
    EXPECT_EQ(c.got, c.want) << c.what;
}

// Characteristic declarations carry 2-byte UUIDs as they are and the others as 16 bytes, a
// 32-bit one widened; include declarations carry only a 16-bit UUID.
TEST_F(GattSrTest, DeclarationsAreReadInTheirWireForm) {
  PeerConnects();
  tGATT_IF app = Register(1);
  uint16_t s = AppService(app, 10, U16(0x180F), false);
  ASSERT_EQ(s, 40);
  tBT_UUID u = U128(0x10);
  ASSERT_EQ(GATTS_AddCharacteristic(s, &u, GATT_PERM_READ, 0x02), 42);
  u = U32(0x12345678);
  ASSERT_EQ(GATTS_AddCharacteristic(s, &u, GATT_PERM_READ, 0x02), 44);
  ASSERT_EQ(GATTS_AddIncludeService(s, 1), 45);
  ASSERT_EQ(GATTS_StartService(app, s, GATT_TRANSPORT_LE), GATT_SUCCESS);
  Bytes decl128 = {0x0B, 0x02, 0x2A, 0x00};
  for (int i = 0; i < 16; i++)
    decl128.push_back((uint8_t)(0x10 + i));
  EXPECT_EQ(Ask({0x0A, 0x29, 0x00}), decl128);
  EXPECT_EQ(Ask({0x0A, 0x2B, 0x00}),
            (Bytes{0x0B, 0x02, 0x2C, 0x00, 0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00,
                   0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(Ask({0x0A, 0x2D, 0x00}), (Bytes{0x0B, 0x01, 0x00, 0x05, 0x00, 0x01, 0x18}));
  EXPECT_EQ(Ask({0x0C, 0x29, 0x00, 0x00, 0x00}), (Bytes{0x01, 0x0C, 0x29, 0x00, 0x0B}));
  // A Find Information stops at the first 128-bit record after 16-bit ones.
  EXPECT_EQ(Ask({0x04, 0x28, 0x00, 0x2D, 0x00}),
            (Bytes{0x05, 0x01, 0x28, 0x00, 0x00, 0x28, 0x29, 0x00, 0x03, 0x28}));
  // A Read Blob of a value goes to the application with its offset.
  EXPECT_EQ(Ask({0x0C, 0x2A, 0x00, 0x05, 0x00}), Bytes{});
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].type, GATTS_REQ_TYPE_READ);
  EXPECT_EQ(reqs[0].data.read_req.offset, 5);
  EXPECT_TRUE(reqs[0].data.read_req.is_long);
}

// A value that may be written signed takes a plain write (Write Command, Write Request, Prepare
// Write) only on an encrypted link, judged as if its signed-write bits asked for encryption
// (with MITM for the MITM variant): a bonded address on a clear link writes nothing.
TEST_F(GattSrTest, PlainWritesToSignedValuesNeedAnEncryptedLink) {
  PeerConnects();
  tGATT_IF app = Register(1);
  uint16_t s = AppService(app, 8);
  tBT_UUID u = U16(0x2A1A);
  const tGATT_CHAR_PROP prop = GATT_CHAR_PROP_BIT_AUTH | GATT_CHAR_PROP_BIT_WRITE;
  uint16_t sgn = GATTS_AddCharacteristic(s, &u, GATT_PERM_WRITE_SIGNED, prop);
  uint16_t mitm = GATTS_AddCharacteristic(s, &u, GATT_PERM_WRITE_SIGNED_MITM, prop);
  ASSERT_TRUE(sgn && mitm);
  struct {
    uint16_t handle;
    uint8_t sec_flags;
    uint8_t op;
    uint8_t error;  // 0: the application gets the write
  } cases[] = {
      // Clear link, bonded with an authenticated key: nothing is written.
      {sgn, 0x30, 0x52, 0},
      {sgn, 0x30, 0x12, 0x0F},
      {sgn, 0x30, 0x16, 0x0F},
      {mitm, 0x30, 0x52, 0},
      {mitm, 0x30, 0x12, 0x0F},
      {mitm, 0x30, 0x16, 0x0F},
      {sgn, 0x00, 0x12, 0x05},  // no key at all
      // Encrypted: the MITM variant needs an authenticated key.
      {sgn, 0x14, 0x12, 0},
      {mitm, 0x14, 0x12, 0x05},
      {mitm, 0x34, 0x16, 0},
      {mitm, 0x34, 0x52, 0},
  };
  for (auto &c : cases) {
    g.sec_flags = c.sec_flags;
    bool is_cmd = c.op == 0x52;
    bool reaches = c.error == 0 && (c.sec_flags & 0x04);
    Bytes pdu = {c.op, (uint8_t)c.handle, 0x00};
    if (c.op == 0x16)
      pdu.insert(pdu.end(), {0x00, 0x00});
    pdu.push_back(0x5A);
    reqs.clear();
    Bytes rsp = Ask(pdu);
    std::string what = testing::PrintToString(pdu) + " flags " + std::to_string(c.sec_flags);
    if (!reaches) {
      EXPECT_TRUE(reqs.empty()) << what;
      EXPECT_EQ(rsp, is_cmd ? Bytes{} : (Bytes{0x01, c.op, (uint8_t)c.handle, 0x00, c.error}))
          << what;
      continue;
    }
    ASSERT_EQ(reqs.size(), 1u) << what;
    EXPECT_EQ(reqs[0].type, GATTS_REQ_TYPE_WRITE) << what;
    EXPECT_EQ(reqs[0].data.write_req.value[0], 0x5A) << what;
    if (!is_cmd) {
      tGATTS_RSP echo{};
      echo.attr_value.handle = c.handle;
      echo.attr_value.len = 1;
      echo.attr_value.value[0] = 0x5A;
      EXPECT_EQ(GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, &echo),
                GATT_SUCCESS);
    }
  }
}

// A verified Signed Write Command on a clear link is judged by the value's signed-write bits
// alone, whatever encryption the value also allows plain writes under; a value without them
// takes no signed write on a clear link.
TEST_F(GattSrTest, VerifiedSignedWritesFollowTheSignedWriteBits) {
  PeerConnects();
  tGATT_IF app = Register(1);
  uint16_t s = AppService(app, 10);
  tBT_UUID u = U16(0x2A1A);
  const tGATT_CHAR_PROP prop = GATT_CHAR_PROP_BIT_AUTH | GATT_CHAR_PROP_BIT_WRITE;
  uint16_t enc_or_sgn =
      GATTS_AddCharacteristic(s, &u, GATT_PERM_WRITE_ENCRYPTED | GATT_PERM_WRITE_SIGNED, prop);
  uint16_t mitm =
      GATTS_AddCharacteristic(s, &u, GATT_PERM_WRITE_ENC_MITM | GATT_PERM_WRITE_SIGNED_MITM, prop);
  uint16_t enc_only =
      GATTS_AddCharacteristic(s, &u, GATT_PERM_WRITE_ENCRYPTED, GATT_CHAR_PROP_BIT_WRITE);
  ASSERT_TRUE(enc_or_sgn && mitm && enc_only);
  struct {
    uint16_t handle;
    uint8_t sec_flags;
    bool reaches;
  } cases[] = {
      {enc_or_sgn, 0x10, true}, {mitm, 0x30, true},        {mitm, 0x10, false},
      {enc_only, 0x30, false},  {enc_or_sgn, 0x14, false},  // signed on an encrypted link
  };
  for (auto &c : cases) {
    g.sec_flags = c.sec_flags;
    Bytes pdu = {0xD2, (uint8_t)c.handle, 0x00, 0x77};
    for (int i = 0; i < 12; i++)
      pdu.push_back(0xEE);
    reqs.clear();
    EXPECT_EQ(Ask(pdu), Bytes{}) << c.handle;
    ASSERT_EQ(reqs.size(), c.reaches ? 1u : 0u) << c.handle << "/" << (int)c.sec_flags;
    if (c.reaches) {
      EXPECT_EQ(reqs[0].data.write_req.len, 1);
      EXPECT_EQ(reqs[0].data.write_req.value[0], 0x77);
    }
  }
}

// Handle plan, creation limits and the guards on reused and overlapping ranges.
TEST_F(GattSrTest, ServicesGetTheirRangesAndTheirLimits) {
  tGATT_APPL_INFO nv = {NvSaveCb, SrvChgCb};
  GATTS_NVRegister(&nv);
  tGATT_IF app = Register(1), app2 = Register(2);
  EXPECT_EQ(AppService(app, 4, U16(0x180F), false), 40);
  EXPECT_EQ(AppService(app, 4, U16(0x180A), false), 44);
  EXPECT_EQ(nv_saves, (std::vector<bool>{true, true}));
  EXPECT_EQ(AppService(app, 0, U16(0x1810), false), 0);  // no room for its declaration
  EXPECT_EQ(AppService(app, 4, U16(0x180F), false), 0);  // created twice
  tBT_UUID gatt = U16(0x1801);
  EXPECT_EQ(GATTS_CreateService(app2, &gatt, 0, 5, TRUE), 0);  // a second GATT service
  tBT_UUID u = U16(0x2A00);
  EXPECT_EQ(GATTS_AddCharacteristic(40, &u, GATT_PERM_READ, GATT_CHAR_PROP_BIT_AUTH), 0);
  EXPECT_EQ(GATTS_AddCharacteristic(40, &u, GATT_PERM_WRITE_SIGNED, 0x08), 0);
  EXPECT_EQ(GATTS_AddCharacteristic(40, &u, GATT_PERM_READ, 0x02), 42);
  EXPECT_EQ(GATTS_AddCharacteristic(40, &u, GATT_PERM_READ, 0x02), 0);  // out of handles
  EXPECT_EQ(GATTS_StartService(app, 40, GATT_TRANSPORT_LE), GATT_SUCCESS);
  EXPECT_EQ(GATTS_StartService(app, 40, GATT_TRANSPORT_LE), GATT_SERVICE_STARTED);

  // A restored range gives the service its handles again without a save; more handles than
  // it had are refused.
  tGATTS_HNDL_RANGE r{};
  r.app_uuid128 = gatt_cb.cl_rcb[app2 - 1].app_uuid128;
  r.svc_uuid = U16(0x1812);
  r.s_handle = 100;
  r.e_handle = 103;
  r.is_primary = TRUE;
  ASSERT_TRUE(GATTS_AddHandleRange(&r));
  nv_saves.clear();
  EXPECT_EQ(AppService(app2, 5, U16(0x1812), false), 0);
  EXPECT_EQ(AppService(app2, 4, U16(0x1812), false), 100);
  EXPECT_TRUE(nv_saves.empty());
  EXPECT_EQ(AppService(app, 2, U16(0x1813), false), 104);  // above the highest range

  // At most 32 services exist: 28 more fit beside GATT and the four above.
  for (int i = 0; i < 27; i++)
    EXPECT_NE(AppService(app2, 1, U16((uint16_t)(0x2000 + i)), false), 0) << i;
  EXPECT_EQ(AppService(app2, 1, U16(0x3000), false), 0);

  // Deleting tells the storage and frees the block.
  tBT_UUID s2 = U16(0x180A);
  EXPECT_TRUE(GATTS_DeleteService(app, &s2, 0));
  EXPECT_EQ(nv_saves.back(), false);
  EXPECT_EQ(AppService(app2, 1, U16(0x3000), false), 133);
}

// SDP records: only primary services offered over BR/EDR, 128-bit classes most significant
// byte first; stopping deletes the record.
TEST_F(GattSrTest, SdpRecordsFollowTransportAndUuidOrder) {
  tGATT_IF app = Register(1);
  g.sdp.clear();
  uint16_t le_only = AppService(app, 3, U16(0x180F), false);
  EXPECT_EQ(GATTS_StartService(app, le_only, GATT_TRANSPORT_LE), GATT_SUCCESS);
  EXPECT_TRUE(g.sdp.empty());
  uint16_t s = AppService(app, 3, U128(0x01));
  ASSERT_EQ(g.sdp.size(), 1u);
  auto &rec = g.sdp.begin()->second;
  Bytes want = {UUID_DESC_TYPE};
  for (int i = 15; i >= 0; i--)
    want.push_back((uint8_t)(0x01 + i));
  EXPECT_EQ(rec.class_seq, want);
  EXPECT_EQ(rec.proto[1].params[0], s);
  EXPECT_EQ(rec.proto[1].params[1], s + 2);
  GATTS_StopService(s + 2);
  EXPECT_TRUE(rec.deleted);
}

// An application's answers: stale ids, the id space, one request at a time, prepared writes of
// two applications and Read Multiple.
TEST_F(GattSrTest, RequestsWaitForTheirApplications) {
  PeerConnects();
  tGATT_IF app = Register(1), app2 = Register(2);
  uint16_t s = AppService(app, 4);
  tBT_UUID u = U16(0x2A19);
  uint16_t v = GATTS_AddCharacteristic(s, &u, GATT_PERM_READ | GATT_PERM_WRITE, 0x0A);
  uint16_t s2 = AppService(app2, 4, U16(0x180A));
  uint16_t v2 = GATTS_AddCharacteristic(s2, &u, GATT_PERM_READ | GATT_PERM_WRITE, 0x0A);
  gatt_cb.trans_id = 0x0FFFFFFE;

  EXPECT_EQ(Ask({0x0A, (uint8_t)v, 0x00}), Bytes{});
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].trans_id, 0x0FFFFFFFu);
  EXPECT_EQ(Ask({0x0A, (uint8_t)v2, 0x00}), Bytes{});  // dropped: one at a time
  EXPECT_EQ(reqs.size(), 1u);
  tGATTS_RSP rsp{};
  rsp.attr_value.handle = v;
  rsp.attr_value.len = 2;
  rsp.attr_value.value[0] = 0x64;
  EXPECT_EQ(GATTS_SendRsp(reqs[0].conn_id, 0x0FFFFFFE, GATT_SUCCESS, &rsp), GATT_WRONG_STATE);
  EXPECT_TRUE(fgatt::Take().empty());
  EXPECT_EQ(GATTS_SendRsp(reqs[0].conn_id, 0x0FFFFFFF, GATT_SUCCESS, &rsp), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0B, 0x64, 0x00}}));
  EXPECT_EQ(GATTS_SendRsp(reqs[0].conn_id, 0x0FFFFFFF, GATT_SUCCESS, &rsp), GATT_WRONG_STATE);

  // Prepared writes with both applications; the Execute Write goes to both with one id and is
  // answered once both answered.
  reqs.clear();
  for (uint16_t h : {v, v2}) {
    Ask({0x16, (uint8_t)h, 0x00, 0x00, 0x00, 0xAA});
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().trans_id, reqs.size());  // the id after 0x0FFFFFFF is 1
    tGATTS_RSP echo{};
    echo.attr_value.handle = h;
    echo.attr_value.len = 1;
    echo.attr_value.value[0] = 0xAA;
    GATTS_SendRsp(reqs.back().conn_id, reqs.back().trans_id, GATT_SUCCESS, &echo);
    EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x17, (uint8_t)h, 0x00, 0x00, 0x00, 0xAA}}));
  }
  reqs.clear();
  Rx({0x18, 0x01});
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].trans_id, reqs[1].trans_id);
  EXPECT_EQ(reqs[0].type, GATTS_REQ_TYPE_WRITE_EXEC);
  EXPECT_EQ(reqs[0].data.exec_write, 1);
  GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, nullptr);
  EXPECT_TRUE(fgatt::Take().empty());
  GATTS_SendRsp(reqs[1].conn_id, reqs[1].trans_id, GATT_SUCCESS, nullptr);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x19}}));
  EXPECT_EQ(Ask({0x18, 0x01}), (Bytes{0x01, 0x18, 0x00, 0x00, 0x85}));

  // Read Multiple: 11 handles read 10; a handle outside every service is named; answers in
  // request order make the response.
  Bytes many = {0x0E};
  for (int i = 0; i < 11; i++) {
    many.push_back(0x01);
    many.push_back(0x00);
  }
  Bytes ten = {0x0F};
  for (int i = 0; i < 10; i++) {
    ten.push_back(0x01);
    ten.push_back(0x18);
  }
  EXPECT_EQ(Ask(many), ten);
  EXPECT_EQ(Ask({0x0E, 0x01, 0x00, 0x02, 0x00, 0x09, 0x00}), (Bytes{0x01, 0x0E, 0x09, 0x00, 0x01}));
  // A handle inside a service's range that names no attribute is as invalid.
  EXPECT_EQ(Ask({0x0E, 0x01, 0x00, (uint8_t)(s + 3), 0x00}),
            (Bytes{0x01, 0x0E, (uint8_t)(s + 3), 0x00, 0x01}));
  reqs.clear();
  EXPECT_EQ(Ask({0x0E, 0x01, 0x00, (uint8_t)v, 0x00}), Bytes{});
  ASSERT_EQ(reqs.size(), 1u);
  GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, &rsp);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0F, 0x01, 0x18, 0x64, 0x00}}));

  // Answers in another order than the handles take their handles' places; an answer naming a
  // handle the request does not hold ends it with the recorded 0x0A, not a code 0.
  tGATTS_RSP rsp2 = rsp;
  rsp2.attr_value.handle = v2;
  rsp2.attr_value.value[0] = 0x65;
  for (uint16_t second : {v2, (uint16_t)(v2 + 1)}) {
    reqs.clear();
    Rx({0x0E, (uint8_t)v, 0x00, (uint8_t)v2, 0x00});
    ASSERT_EQ(reqs.size(), 2u);
    rsp2.attr_value.handle = second;
    GATTS_SendRsp(reqs[1].conn_id, reqs[1].trans_id, GATT_SUCCESS, &rsp2);
    GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, &rsp);
    EXPECT_EQ(fgatt::Take(), second == v2
                                 ? (std::vector<Bytes>{{0x0F, 0x64, 0x00, 0x65, 0x00}})
                                 : (std::vector<Bytes>{{0x01, 0x0E, (uint8_t)v, 0x00, 0x0A}}));
  }
}

// Read Multiple over applications' values and declarations: each answer takes its handle's
// place in the request, whichever comes first (a declaration is answered at once), a handle
// named twice included; a read that fails at once ends the request with its error, and the
// application's late answer finds nothing to answer.
TEST_F(GattSrTest, ReadMultiplePlacesEachAnswerAtItsHandle) {
  PeerConnects();
  tGATT_IF a = Register(1), b = Register(2);
  tBT_UUID u = U16(0x2A19);
  uint16_t va = GATTS_AddCharacteristic(AppService(a, 4), &u, GATT_PERM_READ, 0x02);
  uint16_t sb = AppService(b, 4, U16(0x180A));
  uint16_t vb = GATTS_AddCharacteristic(sb, &u, GATT_PERM_READ, 0x02);
  Bytes decl = {0x02, (uint8_t)va, 0x00, 0x19, 0x2A};  // va's declaration, at va - 1
  auto answer = [](const Req &r, uint16_t handle, uint8_t value) {
    tGATTS_RSP rsp{};
    rsp.attr_value.handle = handle;
    rsp.attr_value.len = 1;
    rsp.attr_value.value[0] = value;
    return GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &rsp);
  };
  struct {
    Bytes handles;
    std::vector<uint16_t> app_handles;  // the reads handed to applications, in order
    Bytes values;                       // what the response carries after its opcode
  } cases[] = {
      {{(uint8_t)va, 0x00, (uint8_t)(va - 1), 0x00}, {va}, Bytes{0xA0}},
      {{(uint8_t)vb, 0x00, (uint8_t)(va - 1), 0x00, (uint8_t)va, 0x00, (uint8_t)vb, 0x00},
       {vb, va, vb},
       Bytes{0xB0}},
  };
  cases[0].values.insert(cases[0].values.end(), decl.begin(), decl.end());
  cases[1].values.insert(cases[1].values.end(), decl.begin(), decl.end());
  cases[1].values.insert(cases[1].values.end(), {0xA0, 0xB0});
  for (auto &c : cases) {
    reqs.clear();
    Bytes pdu = {0x0E};
    pdu.insert(pdu.end(), c.handles.begin(), c.handles.end());
    EXPECT_EQ(Ask(pdu), Bytes{});
    ASSERT_EQ(reqs.size(), c.app_handles.size());
    for (size_t i = reqs.size(); i-- > 0;) {  // answered last to first
      EXPECT_EQ(reqs[i].data.read_req.handle, c.app_handles[i]);
      EXPECT_EQ(answer(reqs[i], c.app_handles[i], c.app_handles[i] == va ? 0xA0 : 0xB0),
                GATT_SUCCESS);
    }
    Bytes want = {0x0F};
    want.insert(want.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(fgatt::Take(), std::vector<Bytes>{want});
  }

  // b's service stops while a's read is handed out: the read of vb fails at once.
  reqs.clear();
  on_req = [&](const Req &) { GATTS_StopService(sb); };
  EXPECT_EQ(Ask({0x0E, (uint8_t)va, 0x00, (uint8_t)vb, 0x00}),
            (Bytes{0x01, 0x0E, (uint8_t)vb, 0x00, 0x01}));
  on_req = nullptr;
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(answer(reqs[0], va, 0xA0), GATT_WRONG_STATE);
  EXPECT_EQ(Ask({0x0A, (uint8_t)(va - 1), 0x00}),
            (Bytes{0x0B, 0x02, (uint8_t)va, 0x00, 0x19, 0x2A}));
}

// An application's value read by type goes out as one pair whose length octet is the pair's
// real size: the value is cut to MTU - 4, and never past the 253 bytes one octet can announce.
TEST_F(GattSrTest, ReadByTypePairOfAnApplicationValueKeepsItsLengthOctetTrue) {
  PeerConnects();
  tGATT_IF app = Register(1);
  uint16_t s = AppService(app, 4);
  tBT_UUID u = U16(0x2A19);
  uint16_t v = GATTS_AddCharacteristic(s, &u, GATT_PERM_READ, 0x02);
  struct {
    uint16_t mtu, value_len, sent_len;
  } cases[] = {{517, 300, 253}, {517, 253, 253}, {517, 200, 200}, {100, 300, 96}, {23, 5, 5}};
  for (auto &c : cases) {
    Ask({0x02, (uint8_t)c.mtu, (uint8_t)(c.mtu >> 8)});
    reqs.clear();
    EXPECT_EQ(Ask({0x08, (uint8_t)v, 0x00, (uint8_t)v, 0x00, 0x19, 0x2A}), Bytes{});
    ASSERT_EQ(reqs.size(), 1u);
    tGATTS_RSP rsp{};
    rsp.attr_value.handle = v;
    rsp.attr_value.len = c.value_len;
    for (int i = 0; i < c.value_len; i++)
      rsp.attr_value.value[i] = (uint8_t)i;
    EXPECT_EQ(GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, &rsp), GATT_SUCCESS);
    Bytes want = {0x09, (uint8_t)(c.sent_len + 2), (uint8_t)v, 0x00};
    for (int i = 0; i < c.sent_len; i++)
      want.push_back((uint8_t)i);
    EXPECT_EQ(fgatt::Take(), std::vector<Bytes>{want}) << c.mtu << "/" << c.value_len;
  }
}

// An application that leaves while it owes the peer an answer: the request is answered 0x85 at
// once for it, whatever the request (a Read, a Write, its part of a Read Multiple or of an
// Execute Write another application has answered), and the link goes on serving.
TEST_F(GattSrTest, AnswersOwedByALeavingApplicationAreGivenAtOnce) {
  PeerConnects();
  tGATT_IF b = Register(2);
  tBT_UUID u = U16(0x2A19);
  uint16_t vb = GATTS_AddCharacteristic(AppService(b, 4, U16(0x180A)), &u,
                                        GATT_PERM_READ | GATT_PERM_WRITE, 0x0A);
  enum Kind { kRead, kWrite, kReadMultiple, kExecuteWrite };
  for (Kind kind : {kRead, kWrite, kReadMultiple, kExecuteWrite}) {
    tGATT_IF a = Register(1);
    uint16_t va =
        GATTS_AddCharacteristic(AppService(a, 4), &u, GATT_PERM_READ | GATT_PERM_WRITE, 0x0A);
    Bytes req, error;
    switch (kind) {
      case kRead:
        req = {0x0A, (uint8_t)va, 0x00};
        error = {0x01, 0x0A, (uint8_t)va, 0x00, 0x85};
        break;
      case kWrite:
        req = {0x12, (uint8_t)va, 0x00, 0x01};
        error = {0x01, 0x12, (uint8_t)va, 0x00, 0x85};
        break;
      case kReadMultiple:
        req = {0x0E, (uint8_t)va, 0x00, (uint8_t)vb, 0x00};
        error = {0x01, 0x0E, (uint8_t)va, 0x00, 0x85};
        break;
      case kExecuteWrite:
        // Both applications accept a prepared write first.
        for (uint16_t h : {va, vb}) {
          reqs.clear();
          Rx({0x16, (uint8_t)h, 0x00, 0x00, 0x00, 0xAA});
          ASSERT_EQ(reqs.size(), 1u);
          tGATTS_RSP echo{};
          echo.attr_value.handle = h;
          echo.attr_value.len = 1;
          echo.attr_value.value[0] = 0xAA;
          GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, &echo);
        }
        req = {0x18, 0x01};
        error = {0x01, 0x18, 0x00, 0x00, 0x85};
        break;
    }
    fgatt::Take();
    reqs.clear();
    Rx(req);
    // Application b answers its part, if it has one; a owes its own.
    for (auto &r : reqs) {
      if (GATT_GET_GATT_IF(r.conn_id) != b)
        continue;
      tGATTS_RSP rsp{};
      rsp.attr_value.handle = vb;
      EXPECT_EQ(GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &rsp), GATT_SUCCESS);
    }
    EXPECT_TRUE(fgatt::Take().empty()) << kind;
    GATT_Deregister(a);
    EXPECT_EQ(fgatt::Take(), std::vector<Bytes>{error}) << kind;
    EXPECT_TRUE(gatt_sr_is_prep_cnt_zero(&gatt_cb.tcb[0])) << kind;
    // The link serves on.
    reqs.clear();
    EXPECT_EQ(Ask({0x0A, (uint8_t)vb, 0x00}), Bytes{}) << kind;
    ASSERT_EQ(reqs.size(), 1u) << kind;
    tGATTS_RSP rsp{};
    rsp.attr_value.handle = vb;
    rsp.attr_value.len = 1;
    rsp.attr_value.value[0] = 0x42;
    GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, &rsp);
    EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0B, 0x42}})) << kind;
  }
}

struct LeaveCase {
  bool reregister;      // a new application takes the interface number of the one that left
  bool other_prepared;  // another application holds prepared writes too
};

class GattSrLeaveTest : public GattSrTest, public ::testing::WithParamInterface<LeaveCase> {};

// Prepared writes leave with the application that accepted them: the peer's Execute Write asks
// only the applications that still hold some, or is refused 0x85 at once when none is left;
// no application is asked to execute writes it never accepted, and the next Read is served.
TEST_P(GattSrLeaveTest, PreparedWritesLeaveWithTheirApplication) {
  PeerConnects();
  tGATT_IF a = Register(1), b = Register(2);
  tBT_UUID u = U16(0x2A19);
  uint16_t va =
      GATTS_AddCharacteristic(AppService(a, 4), &u, GATT_PERM_READ | GATT_PERM_WRITE, 0x0A);
  uint16_t vb = GATTS_AddCharacteristic(AppService(b, 4, U16(0x180A)), &u,
                                        GATT_PERM_READ | GATT_PERM_WRITE, 0x0A);
  std::vector<uint16_t> prepared = {va};
  if (GetParam().other_prepared)
    prepared.push_back(vb);
  for (uint16_t h : prepared) {
    reqs.clear();
    Rx({0x16, (uint8_t)h, 0x00, 0x00, 0x00, 0xAA});
    ASSERT_EQ(reqs.size(), 1u);
    tGATTS_RSP echo{};
    echo.attr_value.handle = h;
    echo.attr_value.len = 1;
    echo.attr_value.value[0] = 0xAA;
    GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, &echo);
  }
  GATT_Deregister(a);
  if (GetParam().reregister) {
    EXPECT_EQ(Register(3), a);
  }
  reqs.clear();
  Bytes rsp = Ask({0x18, 0x01});
  for (auto &r : reqs) {
    EXPECT_EQ(GATT_GET_GATT_IF(r.conn_id), b);
    EXPECT_EQ(r.type, GATTS_REQ_TYPE_WRITE_EXEC);
  }
  if (GetParam().other_prepared) {
    EXPECT_EQ(rsp, Bytes{});
    ASSERT_EQ(reqs.size(), 1u);
    GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, nullptr);
    EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x19}}));
  } else {
    EXPECT_EQ(rsp, (Bytes{0x01, 0x18, 0x00, 0x00, 0x85}));
    EXPECT_TRUE(reqs.empty());
  }
  reqs.clear();
  EXPECT_EQ(Ask({0x0A, (uint8_t)vb, 0x00}), Bytes{});
  ASSERT_EQ(reqs.size(), 1u);
  tGATTS_RSP answer{};
  answer.attr_value.handle = vb;
  answer.attr_value.len = 1;
  answer.attr_value.value[0] = 0x42;
  GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, &answer);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0B, 0x42}}));
}

INSTANTIATE_TEST_SUITE_P(Leaving, GattSrLeaveTest,
                         ::testing::Values(LeaveCase{false, false}, LeaveCase{true, false},
                                           LeaveCase{true, true}));

// A peer leaves and another takes its link record while an application still works for the
// first: the application's late answer, notification and indication for the first peer reach
// no one, its client operation on the old conn_id is refused, and the second peer gets its own
// answer.
TEST_F(GattSrTest, LateAnswersForADepartedPeerReachNoOneElse) {
  tGATT_IF app = Register(1);
  tBT_UUID u = U16(0x2A19);
  uint16_t v = GATTS_AddCharacteristic(AppService(app, 4), &u, GATT_PERM_READ, 0x12);
  PeerConnects(kSrPeer);
  Rx({0x0A, (uint8_t)v, 0x00});
  ASSERT_EQ(reqs.size(), 1u);
  Req first = reqs[0];
  g.fixed.pL2CA_FixedConn_Cb(kSrPeer, FALSE, 0x13, BT_TRANSPORT_LE);
  PeerConnects(kSrPeer2);
  ASSERT_EQ(gatt_find_i_tcb_by_addr(kSrPeer2, BT_TRANSPORT_LE), 0);
  reqs.clear();
  Rx({0x0A, (uint8_t)v, 0x00}, kSrPeer2);
  ASSERT_EQ(reqs.size(), 1u);
  Req second = reqs[0];
  fgatt::Take();

  tGATTS_RSP rsp{};
  rsp.attr_value.handle = v;
  rsp.attr_value.len = 1;
  rsp.attr_value.value[0] = 0xAA;
  EXPECT_NE(GATTS_SendRsp(first.conn_id, first.trans_id, GATT_SUCCESS, &rsp), GATT_SUCCESS);
  UINT8 value = 0xAA;
  EXPECT_NE(GATTS_HandleValueNotification(first.conn_id, v, 1, &value), GATT_SUCCESS);
  EXPECT_NE(GATTS_HandleValueIndication(first.conn_id, v, 1, &value), GATT_SUCCESS);
  tGATT_READ_PARAM rp{};
  rp.by_handle.handle = 0x0030;
  EXPECT_EQ(GATTC_Read(first.conn_id, GATT_READ_BY_HANDLE, &rp), GATT_ILLEGAL_PARAMETER);
  EXPECT_TRUE(fgatt::Take().empty());

  rsp.attr_value.value[0] = 0xBB;
  EXPECT_EQ(GATTS_SendRsp(second.conn_id, second.trans_id, GATT_SUCCESS, &rsp), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0B, 0xBB}}));
}

// A Read Multiple answer that cannot be kept ends the request instead of leaving the link's
// server side blocked for ever.
TEST_F(GattSrTest, ReadMultipleAnswerWithoutBufferEndsTheRequest) {
  PeerConnects();
  tGATT_IF app = Register(1);
  uint16_t s = AppService(app, 4);
  tBT_UUID u = U16(0x2A19);
  uint16_t v = GATTS_AddCharacteristic(s, &u, GATT_PERM_READ, 0x02);
  Rx({0x0E, 0x01, 0x00, (uint8_t)v, 0x00});
  ASSERT_EQ(reqs.size(), 1u);
  tGATTS_RSP rsp{};
  rsp.attr_value.handle = v;
  fgatt::Take();
  zivo::fake::SetGetbufLimit(0);
  GATTS_SendRsp(reqs[0].conn_id, reqs[0].trans_id, GATT_SUCCESS, &rsp);
  zivo::fake::SetGetbufLimit(-1);
  EXPECT_TRUE(gatt_sr_cmd_empty(&gatt_cb.tcb[0]));
  EXPECT_EQ(Ask({0x0A, 0x01, 0x00}), (Bytes{0x0B, 0x01, 0x18}));
}

// Indications: one awaiting confirmation per link, the rest queued; no confirmation in 30 s
// ends the link; the applications hear of confirmations.
TEST_F(GattSrTest, IndicationsWaitForConfirmation) {
  PeerConnects();
  tGATT_IF app = Register(1);
  uint16_t s = AppService(app, 4);
  uint16_t conn_id = GATT_CREATE_CONN_ID(0, app);
  UINT8 v1 = 1, v2 = 2;
  EXPECT_EQ(GATTS_HandleValueIndication(conn_id, 0, 1, &v1), GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(GATTS_HandleValueIndication(0x0309, s + 1, 1, &v1), 0xFF);
  EXPECT_EQ(GATTS_HandleValueIndication(conn_id, s + 1, 1, &v1), GATT_SUCCESS);
  EXPECT_EQ(GATTS_HandleValueIndication(conn_id, s + 2, 1, &v2), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1D, (uint8_t)(s + 1), 0x00, 0x01}}));
  Rx({0x1E});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1D, (uint8_t)(s + 2), 0x00, 0x02}}));
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].type, GATTS_REQ_TYPE_CONF);
  EXPECT_EQ(reqs[0].data.handle, s + 1);
  // Notifications are cut to the MTU.
  Bytes big(30, 0x55);
  EXPECT_EQ(GATTS_HandleValueNotification(conn_id, s + 1, (UINT16)big.size(), big.data()),
            GATT_SUCCESS);
  auto sent = fgatt::Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 23u);
  TIMER_LIST_ENT *t = fgatt::Timer(BTU_TTYPE_ATT_WAIT_FOR_RSP);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(g.timers[t].second, 30u);
  fgatt::Expire(t);
  EXPECT_EQ(g.fixed_removes, 1);
}

// A queued indication whose send fails does not stall the queue.
TEST_F(GattSrTest, FailedQueuedIndicationLetsTheNextGo) {
  PeerConnects();
  tGATT_IF app = Register(1);
  uint16_t s = AppService(app, 4);
  uint16_t conn_id = GATT_CREATE_CONN_ID(0, app);
  UINT8 v = 7;
  GATTS_HandleValueIndication(conn_id, s + 1, 1, &v);
  GATTS_HandleValueIndication(conn_id, s + 2, 1, &v);
  GATTS_HandleValueIndication(conn_id, s + 3, 1, &v);
  fgatt::Take();
  g.send_result = L2CAP_DW_FAILED;
  gatts_process_value_conf(&gatt_cb.tcb[0], 0x1E);  // s + 2 fails ...
  EXPECT_EQ(gatt_cb.tcb[0].indicate_handle, 0);
  EXPECT_TRUE(GKI_queue_is_empty(&gatt_cb.tcb[0].pending_ind_q));  // ... and s + 3 was tried
}

// The confirmation of an indication is reported to the application that sent it, and to no one
// when that application has left: its queued indications leave with it, so a successor on the
// same interface number and handles sends nothing of its own predecessor's and hears only of
// its own indications; an application that deleted its service and whose range another took
// still hears of its own.
TEST_F(GattSrTest, ConfirmationsReachOnlyTheSenderOfTheIndication) {
  PeerConnects();
  UINT8 v1 = 1, v2 = 2, v3 = 3;
  // The sender leaves with one indication awaiting confirmation and one queued.
  tGATT_IF a = Register(1);
  uint16_t s = AppService(a, 4);
  EXPECT_EQ(GATTS_HandleValueIndication(GATT_CREATE_CONN_ID(0, a), s + 1, 1, &v1), GATT_SUCCESS);
  EXPECT_EQ(GATTS_HandleValueIndication(GATT_CREATE_CONN_ID(0, a), s + 2, 1, &v2), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1D, (uint8_t)(s + 1), 0x00, 0x01}}));
  GATT_Deregister(a);
  ASSERT_EQ(Register(1), a);
  ASSERT_EQ(AppService(a, 4), s);
  // The successor's indication waits for the outstanding one.
  EXPECT_EQ(GATTS_HandleValueIndication(GATT_CREATE_CONN_ID(0, a), s + 3, 1, &v3), GATT_SUCCESS);
  EXPECT_TRUE(fgatt::Take().empty());
  Rx({0x1E});
  EXPECT_TRUE(reqs.empty());
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1D, (uint8_t)(s + 3), 0x00, 0x03}}));
  Rx({0x1E});
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].conn_id, GATT_CREATE_CONN_ID(0, a));
  EXPECT_EQ(reqs[0].type, GATTS_REQ_TYPE_CONF);
  EXPECT_EQ(reqs[0].data.handle, s + 3);
  EXPECT_TRUE(fgatt::Take().empty());

  // The sender deletes its service and another application's service takes the range.
  reqs.clear();
  EXPECT_EQ(GATTS_HandleValueIndication(GATT_CREATE_CONN_ID(0, a), s + 1, 1, &v1), GATT_SUCCESS);
  tBT_UUID svc = U16(0x180F);
  ASSERT_TRUE(GATTS_DeleteService(a, &svc, 0));
  tGATT_IF b = Register(2);
  ASSERT_EQ(AppService(b, 4, U16(0x180A)), s);
  Rx({0x1E});
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].conn_id, GATT_CREATE_CONN_ID(0, a));
  EXPECT_EQ(reqs[0].data.handle, s + 1);
}

// Service Changed: loaded clients, the indication on a new service to every LE peer, one at a
// time per link, and the confirmation that clears the owed flag.
TEST_F(GattSrTest, NewServiceIsAnnouncedToConnectedPeers) {
  nv_num_clients = 3;
  nv_readable = 1;  // the second read fails: one client
  tGATT_APPL_INFO nv = {NvSaveCb, SrvChgCb};
  GATTS_NVRegister(&nv);
  EXPECT_EQ(gatt_cb.srv_chg_clt_q.count, 1);
  PeerConnects();
  PeerConnects(kSrPeer2);
  tGATT_IF app = Register(1);
  fgatt::Take();
  AppService(app, 4);
  auto sent = g.sent;
  g.sent.clear();
  ASSERT_EQ(sent.size(), 2u);
  for (auto &s : sent)
    EXPECT_EQ(s.bytes, (Bytes{0x1D, 0x03, 0x00, 0x01, 0x00, 0xFF, 0xFF}));
  ASSERT_EQ(nv_cmds.size(), 1u);
  EXPECT_EQ(nv_cmds[0].first, GATTS_SRV_CHG_CMD_UPDATE_CLIENT);
  EXPECT_TRUE(nv_cmds[0].second.srv_changed);
  EXPECT_TRUE(gatt_srv_chg_pending(kSrPeer));

  AppService(app, 4, U16(0x180A));  // a further change while unconfirmed
  EXPECT_TRUE(fgatt::Take().empty());

  nv_cmds.clear();
  Rx({0x1E});
  ASSERT_EQ(nv_cmds.size(), 1u);
  EXPECT_EQ(nv_cmds[0].first, GATTS_SRV_CHG_CMD_UPDATE_CLIENT);
  EXPECT_FALSE(nv_cmds[0].second.srv_changed);
  EXPECT_FALSE(gatt_srv_chg_pending(kSrPeer));
  EXPECT_TRUE(reqs.empty());  // no application hears of it

  // Re-creating a restored range announces nothing.
  tGATTS_HNDL_RANGE r{};
  r.app_uuid128 = gatt_cb.cl_rcb[app - 1].app_uuid128;
  r.svc_uuid = U16(0x1899);
  r.s_handle = 200;
  r.e_handle = 203;
  r.is_primary = TRUE;
  GATTS_AddHandleRange(&r);
  Rx({0x1E}, kSrPeer2);
  fgatt::Take();
  EXPECT_EQ(AppService(app, 4, U16(0x1899)), 200);
  EXPECT_TRUE(fgatt::Take().empty());
}

class GattSecTest : public GattSrTest {
 protected:
  void SetUp() override {
    GattSrTest::SetUp();
    app_ = Register(9);
    EXPECT_TRUE(GATT_Connect(app_, kSrPeer, TRUE, BT_TRANSPORT_LE));
    PeerConnects();
    conn_id_ = GATT_CREATE_CONN_ID(0, app_);
    fgatt::Take();
  }
  tGATT_STATUS Read(uint16_t conn_id, uint16_t handle, tGATT_AUTH_REQ auth) {
    tGATT_READ_PARAM rp{};
    rp.by_handle.handle = handle;
    rp.by_handle.auth_req = auth;
    return GATTC_Read(conn_id, GATT_READ_BY_HANDLE, &rp);
  }
  void Complete(uint8_t result) {
    ASSERT_NE(g.enc_cb, nullptr);
    g.enc_cb(kSrPeer, BT_TRANSPORT_LE, g.enc_ref, result);
  }
  tGATT_IF app_;
  uint16_t conn_id_;
};

// A MITM read on an unauthenticated encrypted link asks for MITM encryption and fails when the
// link is still unauthenticated afterwards.
TEST_F(GattSecTest, MitmReadFailsWhenEncryptionStaysUnauthenticated) {
  g.sec_flags = 0x14;
  EXPECT_EQ(Read(conn_id_, 0x30, GATT_AUTH_REQ_MITM), GATT_SUCCESS);
  EXPECT_EQ(g.enc_reqs, (std::vector<std::pair<uint8_t, uint8_t>>{{BT_TRANSPORT_LE, 3}}));
  EXPECT_TRUE(fgatt::Take().empty());
  Complete(BTM_SUCCESS);
  ASSERT_EQ(cmpls.size(), 1u);
  EXPECT_EQ(cmpls[0].status, GATT_AUTH_FAIL);
  EXPECT_EQ(gatt_cb.tcb[0].sec_act, GATT_SEC_NONE);
}

// Two reads share one encryption; both go out when it completes.
TEST_F(GattSecTest, TwoReadsShareOneEncryption) {
  tGATT_IF app2 = Register(10);
  uint16_t conn2 = GATT_CREATE_CONN_ID(0, app2);
  EXPECT_EQ(Read(conn_id_, 0x30, GATT_AUTH_REQ_NO_MITM), GATT_SUCCESS);
  EXPECT_EQ(Read(conn2, 0x31, GATT_AUTH_REQ_NO_MITM), GATT_SUCCESS);
  EXPECT_EQ(g.enc_reqs.size(), 1u);
  EXPECT_EQ(g.enc_reqs[0].second, 2);
  g.sec_flags = 0x14;
  Complete(BTM_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x30, 0x00}}));
  Rx({0x0B, 0x01});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x31, 0x00}}));
}

// A failed encryption ends the first operation and those still needing one with 0x89.
TEST_F(GattSecTest, FailedEncryptionEndsEveryWaitingOperation) {
  tGATT_IF app2 = Register(10);
  Read(conn_id_, 0x30, GATT_AUTH_REQ_NO_MITM);
  Read(GATT_CREATE_CONN_ID(0, app2), 0x31, GATT_AUTH_REQ_NO_MITM);
  Complete(BTM_FAILED_ON_SECURITY);
  ASSERT_EQ(cmpls.size(), 2u);
  EXPECT_EQ(cmpls[0].status, GATT_AUTH_FAIL);
  EXPECT_EQ(cmpls[1].status, GATT_AUTH_FAIL);
  EXPECT_TRUE(GKI_queue_is_empty(&gatt_cb.tcb[0].pending_enc_clcb));
  EXPECT_TRUE(fgatt::Take().empty());
}

// An application leaves while its read waits for encryption and another's read takes the same
// operation block: the end of the encryption does not send the second read again.
TEST_F(GattSecTest, EncryptionEndNeverRunsTheNextOperationOfABlock) {
  tGATT_IF app2 = Register(10);
  ASSERT_TRUE(GATT_Connect(app2, kSrPeer, TRUE, BT_TRANSPORT_LE));  // keeps the link up
  EXPECT_EQ(Read(conn_id_, 0x30, GATT_AUTH_REQ_NO_MITM), GATT_SUCCESS);
  ASSERT_EQ(g.enc_reqs.size(), 1u);
  GATT_Deregister(app_);
  uint16_t conn2 = GATT_CREATE_CONN_ID(0, app2);
  EXPECT_EQ(Read(conn2, 0x31, GATT_AUTH_REQ_NONE), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x31, 0x00}}));
  g.sec_flags = 0x14;
  Complete(BTM_SUCCESS);
  Rx({0x0B, 0x01});
  ASSERT_EQ(cmpls.size(), 1u);
  EXPECT_EQ(cmpls[0].conn_id, conn2);
  EXPECT_TRUE(fgatt::Take().empty());
}

// A result reported from inside BTM_SetEncryption completes the read; a refusal returns 0x80.
TEST_F(GattSecTest, ImmediateEncryptionResultCompletesTheRead) {
  g.enc_immediate = BTM_SUCCESS;
  g.enc_return = BTM_SUCCESS;
  EXPECT_EQ(Read(conn_id_, 0x30, GATT_AUTH_REQ_NO_MITM), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x30, 0x00}}));
  Rx({0x0B, 0x01});
  cmpls.clear();
  g.enc_immediate = -1;
  g.enc_return = BTM_NO_RESOURCES;
  EXPECT_EQ(Read(conn_id_, 0x30, GATT_AUTH_REQ_NO_MITM), GATT_NO_RESOURCES);
  EXPECT_TRUE(cmpls.empty());
  EXPECT_TRUE(fgatt::Take().empty());
  EXPECT_EQ(gatt_cb.tcb[0].sec_act, GATT_SEC_NONE);
}

// Signed writes: made on an unencrypted link with a signing key, the value cut to fit the MTU;
// a plain Write Command once encrypted.
TEST_F(GattSecTest, SignedWriteCommandIsCutAndSigned) {
  g.key_types = BTM_LE_KEY_LCSRK;
  g.sec_flags = 0x10;  // bonded, not encrypted
  tGATT_VALUE v{};
  v.handle = 0x0030;
  v.len = 10;
  v.auth_req = GATT_AUTH_REQ_SIGNED_NO_MITM;
  for (int i = 0; i < 10; i++)
    v.value[i] = (uint8_t)i;
  EXPECT_EQ(GATTC_Write(conn_id_, GATT_WRITE_NO_RSP, &v), GATT_SUCCESS);
  ASSERT_EQ(g.signed_data.size(), 1u);
  EXPECT_EQ(g.signed_data[0], (Bytes{0xD2, 0x30, 0x00, 0, 1, 2, 3, 4, 5, 6, 7}));
  Bytes want = {0xD2, 0x30, 0x00, 0, 1, 2, 3, 4, 5, 6, 7};
  for (int i = 0; i < 12; i++)
    want.push_back((uint8_t)(0xA0 + i));
  EXPECT_EQ(fgatt::Take(), std::vector<Bytes>{want});
  g.sec_flags = 0x14;
  EXPECT_EQ(GATTC_Write(conn_id_, GATT_WRITE_NO_RSP, &v), GATT_SUCCESS);
  auto sent = fgatt::Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 0x52);
}

// Received Signed Write Commands: verified, then passed on without their signature; a failed
// verification or a PDU too short for its signature is dropped.
TEST_F(GattSecTest, ReceivedSignedWritesAreVerified) {
  tGATT_IF srv = Register(1);
  uint16_t s = AppService(srv, 4);
  tBT_UUID u = U16(0x2A1A);
  uint16_t h = GATTS_AddCharacteristic(s, &u, GATT_PERM_WRITE_SIGNED, GATT_CHAR_PROP_BIT_AUTH);
  g.sec_flags = 0x10;
  Bytes pdu = {0xD2, (uint8_t)h, 0x00, 0x11, 0x22, 0x05, 0x00, 0x00, 0x00};
  for (int i = 0; i < 8; i++)
    pdu.push_back(0xEE);
  Rx(pdu);
  ASSERT_EQ(g.verified.size(), 1u);
  EXPECT_EQ(g.verified[0].first, Bytes(pdu.begin(), pdu.end() - 8));
  EXPECT_EQ(g.verified[0].second, 5u);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].data.write_req.len, 2);
  EXPECT_EQ(reqs[0].data.write_req.value[1], 0x22);
  EXPECT_FALSE(reqs[0].data.write_req.need_rsp);
  g.verify_ok = false;
  Rx(pdu);
  Rx(Bytes(pdu.begin(), pdu.begin() + 14));
  EXPECT_EQ(reqs.size(), 1u);
  EXPECT_EQ(g.verified.size(), 2u);
  EXPECT_TRUE(fgatt::Take().empty());
}

// The stack's own client finds the peer's Service Changed descriptor, enables indications and
// lets go of the link; a peer without the characteristic gets nothing written.
TEST_F(GattSrTest, BuiltInClientConfiguresThePeersServiceChanged) {
  PeerConnects();
  fgatt::Take();
  GATT_ConfigServiceChangeCCC(kSrPeer, TRUE, BT_TRANSPORT_LE);
  EXPECT_EQ(fgatt::Take(),
            (std::vector<Bytes>{{0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x01, 0x18}}));
  EXPECT_EQ(gatt_num_apps_hold_link(&gatt_cb.tcb[0]), 1);
  Rx({0x07, 0x10, 0x00, 0x18, 0x00});
  EXPECT_EQ(fgatt::Take(),
            (std::vector<Bytes>{{0x06, 0x19, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x01, 0x18}}));
  Rx({0x01, 0x06, 0x19, 0x00, 0x0A});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x08, 0x01, 0x00, 0x18, 0x00, 0x03, 0x28}}));
  Rx({0x09, 0x07, 0x11, 0x00, 0x20, 0x12, 0x00, 0x05, 0x2A});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x08, 0x12, 0x00, 0x18, 0x00, 0x03, 0x28}}));
  Rx({0x01, 0x08, 0x12, 0x00, 0x0A});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x04, 0x12, 0x00, 0x18, 0x00}}));
  Rx({0x05, 0x01, 0x12, 0x00, 0x05, 0x2A, 0x13, 0x00, 0x02, 0x29});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x04, 0x14, 0x00, 0x18, 0x00}}));
  Rx({0x01, 0x04, 0x14, 0x00, 0x0A});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x12, 0x13, 0x00, 0x02, 0x00}}));
  int removes = g.fixed_removes;
  Rx({0x13});
  EXPECT_EQ(gatt_num_apps_hold_link(&gatt_cb.tcb[0]), 0);
  EXPECT_EQ(g.fixed_removes, removes + 1);
  for (auto &c : gatt_cb.profile_clcb)
    EXPECT_FALSE(c.in_use);

  // No Service Changed: nothing written, and the hold goes too.
  gatt_cleanup_upon_disc(kSrPeer, 0x13, BT_TRANSPORT_LE);
  PeerConnects();
  fgatt::Take();
  GATT_ConfigServiceChangeCCC(kSrPeer, TRUE, BT_TRANSPORT_LE);
  fgatt::Take();
  Rx({0x01, 0x06, 0x01, 0x00, 0x0A});
  EXPECT_TRUE(fgatt::Take().empty());
  EXPECT_EQ(gatt_num_apps_hold_link(&gatt_cb.tcb[0]), 0);
  for (auto &c : gatt_cb.profile_clcb)
    EXPECT_FALSE(c.in_use);
}

// A configuration asked for before the link is up runs when it opens; the vendor senders need
// that link.
TEST_F(GattSrTest, BuiltInClientWaitsForTheLink) {
  // A burst PDU (opcode first) at the given offset; every send takes the buffer.
  auto burst = [](UINT16 offset) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 32);
    p->offset = offset;
    p->len = 4;
    memcpy((UINT8 *)(p + 1) + offset, "\x20\x01\x02\x03", 4);
    return p;
  };
  EXPECT_FALSE(gatt_send_ble_burst_data(kSrPeer, burst(20)));
  EXPECT_FALSE(gatt_ble_send_qlmr_notify(kSrPeer, 3, 1, 0x42));
  GATT_ConfigServiceChangeCCC(kSrPeer, TRUE, BT_TRANSPORT_LE);
  EXPECT_TRUE(fgatt::Take().empty());
  PeerConnects();
  EXPECT_EQ(fgatt::Take(),
            (std::vector<Bytes>{{0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x01, 0x18}}));
  EXPECT_TRUE(gatt_ble_send_qlmr_notify(kSrPeer, 0x0042, 5, 0x42));
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1B, 0x42, 0x00, 0x42}}));
  EXPECT_TRUE(gatt_send_ble_burst_data(kSrPeer, burst(20)));
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x20, 0x01, 0x02, 0x03}}));
  EXPECT_FALSE(gatt_send_ble_burst_data(kSrPeer, burst(4)));
  EXPECT_TRUE(fgatt::Take().empty());
}

}  // namespace
