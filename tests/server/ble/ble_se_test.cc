// The LE module's GATT server part over the real application GATT server module and GATT, a
// peer played on the fake L2CAP: the server task's requests go in as the client frames them,
// the forwarded events come back through the server task's handler, and what would go to the
// client is recorded. The GATT client part's requests run over the real application GATT client
// module the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta_gattc_fakes.h"
#include "bta_gatts_fixture.h"
#include "server/ble/zivo_sv_ble_cl.h"
#include "server/ble/zivo_sv_ble_int.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"

using fgatt::Bytes;

/* The module's control block and what the server task and device manager give it. */
tZIVO_SV_BLE_CB zivo_sv_ble_cb;

namespace {

struct ToClient {
  tZIVO_CLIENT_NB client;
  tZIVO_MSG_ID id;
  Bytes bytes;
};
std::vector<ToClient> to_client;
/* bta_dmexecutecallback: whether it finds a buffer to post with. */
bool exec_posts = true;

}  // namespace

tZIVO_STATUS zivo_sv_send_control_data_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id,
                                                 void *p_buffer, UINT16 length) {
  const UINT8 *p = (const UINT8 *)p_buffer;
  to_client.push_back({client, msg_id, Bytes(p, p + length)});
  return ZIVO_SUCCESS;
}
tZIVO_STATUS zivo_sv_send_control_status_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id,
                                                   tZIVO_STATUS status) {
  to_client.push_back({client, msg_id, Bytes{UINT8(status), UINT8(status >> 8)}});
  return ZIVO_SUCCESS;
}
/* Every client is on its slot's first connection. */
tZIVO_CONN_ID zivo_sv_client_conn_id(tZIVO_CLIENT_NB client) {
  return client == ZIVO_CLIENT_NONE ? ZIVO_CONN_ID_NONE : (1u << 8) | tZIVO_CONN_ID(client);
}
tZIVO_STATUS zivo_sv_send_control_data_to_conn(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id,
                                               void *p_buffer, UINT16 length) {
  if (conn_id == ZIVO_CONN_ID_NONE)
    return ZIVO_NO_CLIENT;
  return zivo_sv_send_control_data_to_client(tZIVO_CLIENT_NB(conn_id & 0xFF), msg_id, p_buffer,
                                             length);
}
tZIVO_STATUS zivo_sv_send_control_status_to_conn(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id,
                                                 tZIVO_STATUS status) {
  UINT8 b[2] = {UINT8(status), UINT8(status >> 8)};
  return zivo_sv_send_control_data_to_conn(conn_id, msg_id, b, 2);
}
/* Runs the work at once, as the stack task would when it takes the message. */
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *p_callback, void *p_param) {
  if (!exec_posts)
    return FALSE;
  p_callback(p_param);
  return TRUE;
}

namespace {

using gattsfix::kPeer;
constexpr tZIVO_CLIENT_NB kOwner = 1;

void Put16(Bytes &b, size_t off, uint16_t v) {
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}
uint16_t Get16(const Bytes &b, size_t off) {
  return off + 2 <= b.size() ? uint16_t(b[off] | b[off + 1] << 8) : 0xFFFF;
}

class BleSeTest : public gattsfix::GattsFixture {
 protected:
  void SetUp() override {
    GattsFixture::SetUp();
    fgattc::Reset();
    to_client.clear();
    exec_posts = true;
    zivo_sv_ble_cb.ble_enable = TRUE;
    zivo_sv_ble_cb.client_num = kOwner;
    zivo_sv_ble_set_stack_owner(zivo_sv_client_conn_id(kOwner));
  }
  // The stack task's messages, then the forwarded events in the server task.
  void Run() override {
    GattsFixture::Run();
    auto fwd = fgattc::g.forwarded;
    fgattc::g.forwarded.clear();
    for (auto &f : fwd)
      zivo_sv_bta_ble_se_evt_hdlr(f.event, f.bytes.data(), (UINT16)f.bytes.size());
  }
  void Request(tZIVO_MSG_ID id, Bytes rec) {
    zivo_sv_ble_se_hdlr(kOwner, id, rec.data());
    Run();
  }
  // The last message to the owner with this id (reply or event).
  Bytes Last(tZIVO_MSG_ID id) {
    for (auto it = to_client.rbegin(); it != to_client.rend(); ++it)
      if (it->id == id && it->client == kOwner)
        return it->bytes;
    ADD_FAILURE() << "nothing sent with id 0x" << std::hex << id;
    return {};
  }
  uint8_t Register() {
    Bytes reg(32, 0);
    Put16(reg, 0, 2);
    Put16(reg, 4, 0xABCD);
    Request(ZIVO_BLE_SE_MSGID_REGISTER_CMD, reg);
    Bytes rsp = Last(ZIVO_BLE_SE_MSGID_REGISTER_CMD | ZIVO_MSGID_REPLY);
    EXPECT_EQ(rsp.size(), 4u);
    EXPECT_EQ(Get16(rsp, 0), 0);
    return rsp.size() > 2 ? rsp[2] : 0;
  }
  // A started service with one readable characteristic; returns its value handle.
  uint16_t ReadableChar(uint8_t server_if) {
    Bytes create(32, 0);
    create[0] = server_if;
    Put16(create, 4, 2);
    Put16(create, 8, 0xFFF0);
    Put16(create, 26, 4);
    create[28] = 1;
    Request(ZIVO_BLE_SE_MSGID_CREATE_CMD, create);
    uint16_t sid = Get16(Last(ZIVO_BLE_SE_MSGID_CREATE_EVT | ZIVO_MSGID_EVENT), 2);
    Bytes add(28, 0);
    Put16(add, 2, sid);
    Put16(add, 4, 2);
    Put16(add, 8, 0xFFF1);
    Put16(add, 24, GATT_PERM_READ);
    add[26] = GATT_CHAR_PROP_BIT_READ;
    Request(ZIVO_BLE_SE_MSGID_ADDCHAR_CMD, add);
    uint16_t h = Get16(Last(ZIVO_BLE_SE_MSGID_ADDCHAR_EVT | ZIVO_MSGID_EVENT), 4);
    Bytes start(4, 0);
    Put16(start, 0, sid);
    start[2] = GATT_TRANSPORT_LE;
    Request(ZIVO_BLE_SE_MSGID_START_CMD, start);
    return h;
  }
};

// Once a link has numbered more than 65535 requests, the client's 16-bit transaction id still
// answers the pending request when its low 16 bits match; another id is refused by GATT and
// nothing reaches the peer.
TEST_F(BleSeTest, ResponseNamesTheLowBitsOfAWideTransactionId) {
  uint16_t h = ReadableChar(Register());
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  Run();
  Bytes open = Last(ZIVO_BLE_SE_MSGID_OPEN_EVT | ZIVO_MSGID_EVENT);
  uint16_t conn_id = Get16(open, 8);
  gatt_cb.trans_id = 0x12344;

  fgatt::Take();
  Rx({0x0A, uint8_t(h), uint8_t(h >> 8)});
  Bytes rd = Last(ZIVO_BLE_SE_MSGID_READ_EVT | ZIVO_MSGID_EVENT);
  ASSERT_EQ(rd.size(), 24u);
  EXPECT_EQ(Bytes(rd.begin() + 8, rd.begin() + 12), (Bytes{0x45, 0x23, 0x01, 0x00}));

  struct {
    uint16_t trans_id;
    Bytes on_wire;
  } cases[] = {{0x2346, {}}, {0x2345, {0x0B, 0x77}}};
  for (auto &c : cases) {
    Bytes rsp(614, 0);
    Put16(rsp, 0, conn_id);
    Put16(rsp, 2, c.trans_id);
    Put16(rsp, 6, h);
    Put16(rsp, 10, 1);
    rsp[13] = 0x77;
    Request(ZIVO_BLE_SE_MSGID_SENDRSP_CMD, rsp);
    EXPECT_EQ(Get16(Last(ZIVO_BLE_SE_MSGID_SENDRSP_CMD | ZIVO_MSGID_REPLY), 0), 0);
    auto sent = fgatt::Take();
    EXPECT_EQ(sent.empty() ? Bytes{} : sent[0], c.on_wire) << std::hex << c.trans_id;
  }
}

// A peer leaves and another takes its link record while the client still works for the
// first: the client's answer and notification for the first reach no one, and the second peer
// gets its own answer.
TEST_F(BleSeTest, AnswerAndNotificationForADepartedPeerReachNoOneElse) {
  BD_ADDR peer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  uint16_t h = ReadableChar(Register());
  uint16_t conn_id[2];
  uint16_t trans_id[2];
  BD_ADDR *peers[2] = {&kPeer, &peer2};
  for (int i = 0; i < 2; i++) {
    if (i == 1) {
      fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x13, BT_TRANSPORT_LE);
      Run();
    }
    fgatt::g.fixed.pL2CA_FixedConn_Cb(*peers[i], TRUE, 0, BT_TRANSPORT_LE);
    Run();
    conn_id[i] = Get16(Last(ZIVO_BLE_SE_MSGID_OPEN_EVT | ZIVO_MSGID_EVENT), 8);
    Rx({0x0A, uint8_t(h), uint8_t(h >> 8)}, *peers[i]);
    trans_id[i] = Get16(Last(ZIVO_BLE_SE_MSGID_READ_EVT | ZIVO_MSGID_EVENT), 8);
  }
  ASSERT_EQ(gatt_find_i_tcb_by_addr(peer2, BT_TRANSPORT_LE), 0);
  fgatt::Take();

  Bytes rsp(614, 0);
  Put16(rsp, 0, conn_id[0]);
  Put16(rsp, 2, trans_id[0]);
  Put16(rsp, 6, h);
  Put16(rsp, 10, 1);
  rsp[13] = 0xAA;
  Request(ZIVO_BLE_SE_MSGID_SENDRSP_CMD, rsp);
  Bytes ind(608, 0);
  Put16(ind, 0, conn_id[0]);
  Put16(ind, 2, h);
  Put16(ind, 4, 1);
  ind[6] = 0xAA;
  Request(ZIVO_BLE_SE_MSGID_SENDIND_CMD, ind);
  EXPECT_TRUE(fgatt::Take().empty());

  Put16(rsp, 0, conn_id[1]);
  Put16(rsp, 2, trans_id[1]);
  rsp[13] = 0xBB;
  Request(ZIVO_BLE_SE_MSGID_SENDRSP_CMD, rsp);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0B, 0xBB}}));
}

// Close, indication and response name a connection: one that belongs to another GATT
// registration on the same link (another module's server) is refused with 200, nothing reaches
// the link and that registration keeps its connection; the module's own connection is served.
TEST_F(BleSeTest, ConnectionOfAnotherRegistrationIsRefused) {
  uint16_t h = ReadableChar(Register());
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  Run();
  uint16_t own = Get16(Last(ZIVO_BLE_SE_MSGID_OPEN_EVT | ZIVO_MSGID_EVENT), 8);
  tGATT_CBACK cbacks;
  memset(&cbacks, 0, sizeof(cbacks));
  cbacks.p_conn_cb = [](tGATT_IF, BD_ADDR, UINT16, BOOLEAN, tGATT_DISCONN_REASON, tBT_TRANSPORT) {};
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_128;
  memset(uuid.uu.uuid128, 0x3C, LEN_UUID_128);
  tGATT_IF other_if = GATT_Register(&uuid, &cbacks);
  ASSERT_NE(other_if, 0);
  ASSERT_TRUE(GATT_Connect(other_if, kPeer, TRUE, BT_TRANSPORT_LE));
  UINT16 other = 0;
  ASSERT_TRUE(GATT_GetConnIdIfConnected(other_if, kPeer, &other, BT_TRANSPORT_LE));
  Rx({0x0A, uint8_t(h), uint8_t(h >> 8)});
  uint16_t trans_id = Get16(Last(ZIVO_BLE_SE_MSGID_READ_EVT | ZIVO_MSGID_EVENT), 8);
  fgatt::Take();

  Bytes ind(608, 0);
  Put16(ind, 2, h);
  Put16(ind, 4, 1);
  ind[606] = 1;
  Bytes rsp(614, 0);
  Put16(rsp, 2, trans_id);
  Put16(rsp, 6, h);
  Put16(rsp, 10, 1);
  rsp[13] = 0x77;
  Bytes close(2, 0);
  struct {
    tZIVO_MSG_ID id;
    Bytes &rec;
  } cases[] = {{ZIVO_BLE_SE_MSGID_SENDIND_CMD, ind},
               {ZIVO_BLE_SE_MSGID_SENDRSP_CMD, rsp},
               {ZIVO_BLE_SE_MSGID_CLOSE_CMD, close}};
  for (auto &c : cases) {
    Put16(c.rec, 0, other);
    Request(c.id, c.rec);
    EXPECT_EQ(Get16(Last(c.id | ZIVO_MSGID_REPLY), 0), 200) << c.id;
    EXPECT_TRUE(fgatt::Take().empty()) << c.id;
    UINT16 still = 0;
    EXPECT_TRUE(GATT_GetConnIdIfConnected(other_if, kPeer, &still, BT_TRANSPORT_LE)) << c.id;
  }
  Put16(rsp, 0, own);
  Request(ZIVO_BLE_SE_MSGID_SENDRSP_CMD, rsp);
  EXPECT_EQ(Get16(Last(ZIVO_BLE_SE_MSGID_SENDRSP_CMD | ZIVO_MSGID_REPLY), 0), 0);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0B, 0x77}}));
  GATT_Deregister(other_if);
}

// An open that needs the stack task: with no buffer for its copy or none to post it, the reply
// is 1602 and nothing is left allocated; posted, an unknown interface gets 200, a registered
// one 0.
// A registration whose message finds no buffer is answered 1602 at once (the GATT server module
// never hears of it, so would never answer), and the next one is served.
TEST_F(BleSeTest, RegistrationThatFindsNoBufferIsAnswered1602) {
  Bytes reg(32, 0);
  Put16(reg, 0, 2);
  Put16(reg, 4, 0xABCD);
  zivo::fake::SetGetbufFails(true);
  zivo_sv_ble_se_hdlr(kOwner, ZIVO_BLE_SE_MSGID_REGISTER_CMD, reg.data());
  zivo::fake::SetGetbufFails(false);
  EXPECT_EQ(Get16(Last(ZIVO_BLE_SE_MSGID_REGISTER_CMD | ZIVO_MSGID_REPLY), 0), 1602);
  Run();
  EXPECT_NE(Register(), 0);
}

TEST_F(BleSeTest, OpenRepliesFromTheStackTaskOr1602) {
  uint8_t server_if = Register();
  struct {
    bool getbuf_fails, exec_posts;
    uint8_t server_if;
    uint16_t status;
  } cases[] = {{true, true, server_if, 1602},
               {false, false, server_if, 1602},
               {false, true, uint8_t(server_if + 1), 200},
               {false, true, server_if, 0}};
  for (auto &c : cases) {
    Bytes rec(8, 0);
    rec[0] = c.server_if;
    memcpy(&rec[1], kPeer, 6);
    rec[7] = 1;
    int before = zivo::fake::Outstanding();
    zivo::fake::SetGetbufFails(c.getbuf_fails);
    exec_posts = c.exec_posts;
    zivo_sv_ble_se_hdlr(kOwner, ZIVO_BLE_SE_MSGID_OPEN_CMD, rec.data());
    zivo::fake::SetGetbufFails(false);
    EXPECT_EQ(Get16(Last(ZIVO_BLE_SE_MSGID_OPEN_CMD | ZIVO_MSGID_REPLY), 0), c.status)
        << c.getbuf_fails << c.exec_posts << int(c.server_if);
    if (c.status != 0) {
      EXPECT_EQ(zivo::fake::Outstanding(), before);
    }
    Run();
  }
}

// What crosses to the server task is copied data only: the MTU takes the place of the
// request's data pointer; a write record's length is checked again, and one beyond the 600-byte
// field reaches the client with status 1603 and no value bytes.
TEST_F(BleSeTest, MtuAndWriteRecordsCarryCopiedDataOnly) {
  ReadableChar(Register());
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  Run();
  uint16_t conn_id = Get16(Last(ZIVO_BLE_SE_MSGID_OPEN_EVT | ZIVO_MSGID_EVENT), 8);
  Rx({0x02, 0x00, 0x01});
  EXPECT_EQ(Last(ZIVO_BLE_SE_MSGID_MTU_EVT | ZIVO_MSGID_EVENT),
            (Bytes{uint8_t(conn_id), uint8_t(conn_id >> 8), 0x00, 0x01}));

  struct {
    uint16_t len;
    uint16_t status;
    uint8_t first_value_byte;
  } cases[] = {{600, 0, 0xAA}, {601, 1603, 0x00}};
  for (auto &c : cases) {
    // As forwarded: the owner's connection, then the record.
    tZIVO_CONN_ID owner = zivo_sv_client_conn_id(kOwner);
    Bytes rec(sizeof(owner) + 624, 0xAA);
    memcpy(rec.data(), &owner, sizeof(owner));
    Put16(rec, sizeof(owner) + 18, c.len);
    zivo_sv_bta_ble_se_evt_hdlr(BTA_GATTS_WRITE_EVT, rec.data(), (UINT16)rec.size());
    Bytes wr = Last(ZIVO_BLE_SE_MSGID_WRITE_EVT | ZIVO_MSGID_EVENT);
    ASSERT_EQ(wr.size(), 624u);
    EXPECT_EQ(Get16(wr, 18), c.len);
    EXPECT_EQ(Get16(wr, 622), c.status);
    EXPECT_EQ(wr[20], c.first_value_byte);
    EXPECT_EQ(wr[619], c.first_value_byte);
  }
}

// The client indicates twice, the second waits; it deregisters and registers again (same
// interface and handles) and indicates once more; the peer confirms each indication: nothing
// of the departed registration is sent, and the client hears only of its new indication.
TEST_F(BleSeTest, IndicationsLeaveWithTheirRegistration) {
  uint8_t server_if = Register();
  uint16_t h = ReadableChar(server_if);
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  Run();
  uint16_t conn_id = Get16(Last(ZIVO_BLE_SE_MSGID_OPEN_EVT | ZIVO_MSGID_EVENT), 8);
  auto indicate = [&](uint8_t value) {
    Bytes ind(608, 0);
    Put16(ind, 0, conn_id);
    Put16(ind, 2, h);
    Put16(ind, 4, 1);
    ind[6] = value;
    ind[606] = 1;
    Request(ZIVO_BLE_SE_MSGID_SENDIND_CMD, ind);
  };
  indicate(0x01);
  indicate(0x02);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1D, uint8_t(h), uint8_t(h >> 8), 0x01}}));
  Bytes dereg(2, 0);
  dereg[0] = server_if;
  Request(ZIVO_BLE_SE_MSGID_DEREGISTER_CMD, dereg);
  ASSERT_EQ(Register(), server_if);
  ASSERT_EQ(ReadableChar(server_if), h);
  indicate(0x03);
  to_client.clear();
  Rx({0x1E});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1D, uint8_t(h), uint8_t(h >> 8), 0x03}}));
  for (auto &m : to_client)
    EXPECT_NE(m.id, ZIVO_BLE_SE_MSGID_CONFIRM_EVT | ZIVO_MSGID_EVENT);
  Rx({0x1E});
  Bytes conf = Last(ZIVO_BLE_SE_MSGID_CONFIRM_EVT | ZIVO_MSGID_EVENT);
  EXPECT_EQ(Get16(conf, 0), conn_id);
  EXPECT_EQ(Get16(conf, 4), h);
  int confirms = 0;
  for (auto &m : to_client)
    confirms += m.id == (ZIVO_BLE_SE_MSGID_CONFIRM_EVT | ZIVO_MSGID_EVENT);
  EXPECT_EQ(confirms, 1);
  EXPECT_TRUE(fgatt::Take().empty());
}

// The GATT client part's requests that the GATT client module answers with an event (or whose
// reply says it was done): one that no buffer carried is answered 1602 at once, and no event
// follows; the same request posted is answered 0. The requests run in the stack task take one
// buffer for their copy first.
TEST_F(BleSeTest, ClientRequestsThatFindNoBufferAreAnswered1602) {
  tBT_UUID uuid{};
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = 0xABCD;
  ASSERT_EQ(BTA_GATTC_AppRegister(&uuid, zivo_sv_ble_cl_cback), BTA_SUCCESS);
  GattsFixture::Run();
  fgattc::g.forwarded.clear();
  tBTA_GATTC_IF cif = 0;
  for (auto &rcb : bta_gattc_cb.cl_rcb)
    if (rcb.in_use && rcb.p_cback == zivo_sv_ble_cl_cback)
      cif = rcb.client_if;
  ASSERT_NE(cif, 0);
  // A connection of the module's own registration, its peer's cache being loaded.
  ASSERT_TRUE(BTA_GATTC_Open(cif, kPeer, TRUE, BT_TRANSPORT_LE));
  GattsFixture::Run();
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  GattsFixture::Run();
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_cif(cif, kPeer, BT_TRANSPORT_LE);
  ASSERT_NE(p_clcb, nullptr);
  const uint16_t conn = p_clcb->bta_conn_id;
  ASSERT_TRUE(zivo_sv_ble_own_conn(conn));
  fgattc::g.forwarded.clear();

  struct Case {
    const char *name;
    tZIVO_MSG_ID id;
    size_t size;
    bool in_stack_task;
  };
  const Case cases[] = {{"open", 1710, 8, true},     {"read", 1712, 136, true},
                        {"write", 1713, 396, true},  {"execute", 1713, 396, true},
                        {"search", 1714, 24, false}, {"confirm", 1722, 56, false},
                        {"refresh", 1723, 6, false}, {"mtu", 1724, 4, false},
                        {"close", 1711, 2, true},    {"deregister", 1709, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rec(c.size, 0);
    if (c.id == 1710 || c.id == 1709) {
      rec[0] = cif;
      if (c.id == 1710)
        memcpy(&rec[1], kPeer, 6);
    } else if (c.id == 1723) {
      memcpy(&rec[0], kPeer, 6);
    } else {
      Put16(rec, 0, conn);
    }
    if (c.id == 1724)
      Put16(rec, 2, 100);
    if (std::string(c.name) == "execute")
      rec[394] = 1;
    int before = zivo::fake::Outstanding();
    zivo::fake::SetGetbufLimit(c.in_stack_task ? 1 : 0);
    zivo_sv_ble_cl_hdlr(kOwner, c.id, rec.data(), (UINT16)rec.size());
    zivo::fake::SetGetbufLimit(-1);
    EXPECT_EQ(Get16(Last(c.id | ZIVO_MSGID_REPLY), 0), 1602);
    EXPECT_EQ(zivo::fake::Outstanding(), before);
    GattsFixture::Run();
    EXPECT_TRUE(fgattc::g.forwarded.empty()) << "an event for a request never made";
    fgattc::g.forwarded.clear();
  }
  // Posted, a read is answered 0.
  Bytes read(136, 0);
  Put16(read, 0, conn);
  zivo_sv_ble_cl_hdlr(kOwner, 1712, read.data(), (UINT16)read.size());
  EXPECT_EQ(Get16(Last(1712 | ZIVO_MSGID_REPLY), 0), 0);
  GattsFixture::Run();
  BTA_GATTC_Close(conn);
  BTA_GATTC_AppDeregister(cif);
  GattsFixture::Run();
  fgattc::g.forwarded.clear();
}

// The GATT server part's requests that no buffer carried are answered 1602 at once rather than
// 0 with no event to follow (a response the peer waits for can then be given again).
TEST_F(BleSeTest, ServerRequestsThatFindNoBufferAreAnswered1602) {
  uint8_t server_if = Register();
  const uint16_t conn = uint16_t(1 << 8 | server_if); /* names the registration */
  struct Case {
    const char *name;
    tZIVO_MSG_ID id;
    size_t size;
  };
  const Case cases[] = {{"create", ZIVO_BLE_SE_MSGID_CREATE_CMD, 32},
                        {"add", ZIVO_BLE_SE_MSGID_ADDCHAR_CMD, 28},
                        {"start", ZIVO_BLE_SE_MSGID_START_CMD, 4},
                        {"stop", ZIVO_BLE_SE_MSGID_STOP_CMD, 2},
                        {"indication", ZIVO_BLE_SE_MSGID_SENDIND_CMD, 620},
                        {"response", ZIVO_BLE_SE_MSGID_SENDRSP_CMD, 620},
                        {"close", ZIVO_BLE_SE_MSGID_CLOSE_CMD, 2},
                        {"deregister", ZIVO_BLE_SE_MSGID_DEREGISTER_CMD, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rec(c.size, 0);
    if (c.id == ZIVO_BLE_SE_MSGID_CREATE_CMD || c.id == ZIVO_BLE_SE_MSGID_DEREGISTER_CMD)
      rec[0] = server_if;
    else
      Put16(rec, 0, conn);
    int before = zivo::fake::Outstanding();
    zivo::fake::SetGetbufFails(true);
    zivo_sv_ble_se_hdlr(kOwner, c.id, rec.data());
    zivo::fake::SetGetbufFails(false);
    EXPECT_EQ(Get16(Last(c.id | ZIVO_MSGID_REPLY), 0), 1602);
    EXPECT_EQ(zivo::fake::Outstanding(), before);
    Run();
  }
}

}  // namespace

// A GATT client registration whose deregistration found no buffer when its owner left is not
// the next owner's: naming it is refused, its end is not reported to the next owner, and the
// next owner's enable deregisters it.
TEST_F(BleSeTest, ARegistrationADepartedOwnerLeftIsNotTheNextOwners) {
  tBT_UUID uuid{};
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = 0xABCD;
  ASSERT_EQ(BTA_GATTC_AppRegister(&uuid, zivo_sv_ble_cl_cback), BTA_SUCCESS);
  Run();
  tBTA_GATTC_IF cif = 0;
  for (auto &rcb : bta_gattc_cb.cl_rcb)
    if (rcb.in_use && rcb.p_cback == zivo_sv_ble_cl_cback)
      cif = rcb.client_if;
  ASSERT_NE(cif, 0);
  zivo::fake::SetGetbufLimit(0);
  zivo_sv_ble_cl_deregister_all();
  zivo::fake::SetGetbufLimit(-1);
  Run();
  ASSERT_NE(bta_gattc_cl_get_regcb(cif), nullptr);
  to_client.clear();
  // 1710 opens a connection, 1709 deregisters (its end is event 1735), as the module numbers them.
  Bytes open(8, 0);
  open[0] = cif;
  memcpy(&open[1], kPeer, 6);
  zivo_sv_ble_cl_hdlr(kOwner, 1710, open.data(), (UINT16)open.size());
  EXPECT_EQ(Get16(Last(1710 | ZIVO_MSGID_REPLY), 0), ZIVO_BAD_PARAM);
  Bytes dereg{cif};
  zivo_sv_ble_cl_hdlr(kOwner, 1709, dereg.data(), 1);
  EXPECT_EQ(Get16(Last(1709 | ZIVO_MSGID_REPLY), 0), ZIVO_BAD_PARAM);
  to_client.clear();
  ASSERT_TRUE(zivo_sv_ble_take_stack_owner(zivo_sv_client_conn_id(kOwner)));
  Run();
  EXPECT_EQ(bta_gattc_cl_get_regcb(cif), nullptr) << "the registration stays for good";
  for (const auto &m : to_client)
    EXPECT_NE(m.id, 1735 | ZIVO_MSGID_EVENT);
}
