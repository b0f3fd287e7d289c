// The application layer's GATT server over the real GATT layer, a peer played on the fake
// L2CAP: registrations, building and starting a service, a peer's read answered by the
// application, notifications and indications with their confirmations, and disabling.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bta_gatts_fixture.h"

namespace {

using fgatt::Bytes;
using gattsfix::kPeer;

struct Ev {
  tBTA_GATTS_EVT event;
  tBTA_GATTS data;
};
std::vector<Ev> evts;

void Cb(tBTA_GATTS_EVT event, tBTA_GATTS *p_data) {
  Ev e{event, {}};
  if (p_data != nullptr)
    e.data = *p_data;
  evts.push_back(e);
}

tBT_UUID U16(uint16_t v) {
  tBT_UUID u{};
  u.len = LEN_UUID_16;
  u.uu.uuid16 = v;
  return u;
}

class GattsTest : public gattsfix::GattsFixture {
 protected:
  void SetUp() override {
    GattsFixture::SetUp();
    evts.clear();
  }
  Ev Last(tBTA_GATTS_EVT event) {
    for (auto it = evts.rbegin(); it != evts.rend(); ++it)
      if (it->event == event)
        return *it;
    ADD_FAILURE() << "no event " << (int)event;
    return {};
  }
  int Count(tBTA_GATTS_EVT event) {
    int n = 0;
    for (auto &e : evts)
      n += e.event == event;
    return n;
  }
  tBTA_GATTS_REG_OPER Register(tBT_UUID uuid) {
    BTA_GATTS_AppRegister(&uuid, Cb);
    Run();
    return Last(BTA_GATTS_REG_EVT).data.reg_oper;
  }
  // A started primary 0x180F service with one readable, notifiable characteristic and its
  // configuration descriptor; returns the service id, the value handle in *p_char.
  uint16_t Service(tBTA_GATTS_IF sif, uint16_t *p_char) {
    tBT_UUID su = U16(0x180F);
    BTA_GATTS_CreateService(sif, &su, 0, 6, TRUE);
    Run();
    uint16_t sid = Last(BTA_GATTS_CREATE_EVT).data.create.service_id;
    tBT_UUID cu = U16(0x2A19);
    BTA_GATTS_AddCharacteristic(sid, &cu, GATT_PERM_READ,
                                GATT_CHAR_PROP_BIT_READ | GATT_CHAR_PROP_BIT_NOTIFY);
    Run();
    *p_char = Last(BTA_GATTS_ADD_CHAR_EVT).data.add_result.attr_id;
    tBT_UUID du = U16(0x2902);
    BTA_GATTS_AddCharDescriptor(sid, GATT_PERM_READ | GATT_PERM_WRITE, &du);
    BTA_GATTS_StartService(sid, GATT_TRANSPORT_LE);
    Run();
    EXPECT_EQ(Last(BTA_GATTS_START_EVT).data.srvc_oper.status, BTA_GATT_OK);
    return sid;
  }
};

// Application UUIDs compare across widths, an empty one matches every registration; a
// refused registration releases its block; the 11th needs an interface GATT no longer has.
TEST_F(GattsTest, RegistrationsAndDuplicates) {
  tBT_UUID u128{};
  u128.len = LEN_UUID_128;
  const UINT8 base[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                          0x00, 0x10, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00};
  memcpy(u128.uu.uuid128, base, 16);
  auto first = Register(U16(0x1234));
  EXPECT_EQ(first.status, BTA_GATT_OK);
  EXPECT_NE(first.server_if, 0);
  auto dup = Register(u128);
  EXPECT_EQ(dup.status, BTA_GATT_APP_RSP);
  EXPECT_EQ(dup.server_if, 0);
  EXPECT_EQ(Register(tBT_UUID{}).status, BTA_GATT_APP_RSP);

  int ok = 1;
  for (uint16_t u = 1; u < 20; u++)
    ok += Register(U16(u)).status == BTA_GATT_OK;
  EXPECT_EQ(ok, GATT_MAX_APPS - 1);  // GATT keeps one interface for its own service
  EXPECT_EQ(Last(BTA_GATTS_REG_EVT).data.reg_oper.status, BTA_GATT_NO_RESOURCES);
  int used = 0;
  for (auto &rcb : bta_gatts_cb.rcb)
    used += rcb.in_use;
  EXPECT_EQ(used, ok);

  // Deregistering frees an interface for a new application; after disabling, the module
  // starts again from an empty control block.
  BTA_GATTS_AppDeregister(first.server_if);
  Run();
  EXPECT_EQ(Last(BTA_GATTS_DEREG_EVT).data.reg_oper.server_if, first.server_if);
  EXPECT_EQ(Register(U16(0x4321)).status, BTA_GATT_OK);
  BTA_GATTS_Disable();
  Run();
  EXPECT_EQ(Register(U16(0x1234)).status, BTA_GATT_OK);
  used = 0;
  for (auto &rcb : bta_gatts_cb.rcb)
    used += rcb.in_use;
  EXPECT_EQ(used, 1);
}

// A peer's read reaches the application with its transaction id and the answer goes out on
// the wire; a notification is confirmed at once, an indication when the peer confirms it; a
// handle outside every service of the module sends nothing.
TEST_F(GattsTest, PeerRequestsNotificationsAndIndications) {
  auto reg = Register(U16(0x1234));
  uint16_t hchar = 0;
  uint16_t sid = Service(reg.server_if, &hchar);
  ASSERT_NE(hchar, 0);
  EXPECT_GT(hchar, sid);
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  Run();
  Ev conn = Last(BTA_GATTS_CONNECT_EVT);
  EXPECT_EQ(conn.data.conn.transport, BT_TRANSPORT_LE);
  uint16_t conn_id = conn.data.conn.conn_id;

  fgatt::Take();
  Rx({0x0A, (uint8_t)hchar, (uint8_t)(hchar >> 8)});
  Ev rd = Last(BTA_GATTS_READ_EVT);
  EXPECT_EQ(rd.data.req_data.conn_id, conn_id);
  EXPECT_EQ(memcmp(rd.data.req_data.remote_bda, kPeer, 6), 0);
  tBTA_GATTS_RSP rsp{};
  rsp.attr_value.handle = hchar;
  rsp.attr_value.len = 1;
  rsp.attr_value.value[0] = 0x55;
  BTA_GATTS_SendRsp(conn_id, rd.data.req_data.trans_id, BTA_GATT_OK, &rsp);
  Run();
  auto sent = fgatt::Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x0B, 0x55}));

  UINT8 v[3] = {1, 2, 3};
  BTA_GATTS_HandleValueIndication(conn_id, hchar, 3, v, FALSE);
  Run();
  sent = fgatt::Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x1B, (uint8_t)hchar, (uint8_t)(hchar >> 8), 1, 2, 3}));
  EXPECT_EQ(Count(BTA_GATTS_CONF_EVT), 1);

  BTA_GATTS_HandleValueIndication(conn_id, hchar, 3, v, TRUE);
  Run();
  sent = fgatt::Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 0x1D);
  EXPECT_EQ(Count(BTA_GATTS_CONF_EVT), 1);
  Rx({0x1E});
  EXPECT_EQ(Count(BTA_GATTS_CONF_EVT), 2);
  EXPECT_EQ(Last(BTA_GATTS_CONF_EVT).data.confirm.handle, hchar);

  // Above the last handle of the module's only service: nothing is sent, no event.
  BTA_GATTS_HandleValueIndication(conn_id, (uint16_t)(sid + 6), 3, v, FALSE);
  Run();
  EXPECT_TRUE(fgatt::Take().empty());
  EXPECT_EQ(Count(BTA_GATTS_CONF_EVT), 2);
  // A value longer than an attribute holds is cut, not copied past the message.
  std::vector<UINT8> big(700, 0xAA);
  BTA_GATTS_HandleValueIndication(conn_id, hchar, 700, big.data(), FALSE);
  Run();
  EXPECT_EQ(Count(BTA_GATTS_CONF_EVT), 3);

  // Open of a link already up for this server: 0x91.
  BTA_GATTS_Open(reg.server_if, kPeer, TRUE, BT_TRANSPORT_LE);
  Run();
  EXPECT_EQ(Last(BTA_GATTS_OPEN_EVT).data.status, BTA_GATT_ALREADY_OPEN);

  BTA_GATTS_StopService(sid);
  BTA_GATTS_DeleteService(sid);
  Run();
  EXPECT_EQ(Last(BTA_GATTS_DELELTE_EVT).data.srvc_oper.status, BTA_GATT_OK);
  BTA_GATTS_StartService(sid, GATT_TRANSPORT_LE);  // no such service any more: no event
  Run();
  EXPECT_EQ(Count(BTA_GATTS_START_EVT), 1);
}

// A registration leaves with its service blocks: after X leaves, Y takes X's place and X
// registers again, X's rebuilt service is X's own (its events and the peer's reads go to X, it
// can be deleted), and registering, building and leaving again and again never uses the
// blocks up.
TEST_F(GattsTest, ServiceBlocksLeaveWithTheirRegistration) {
  uint16_t hchar = 0;
  tBTA_GATTS_IF x = Register(U16(0x1234)).server_if;
  uint16_t sid = Service(x, &hchar);
  BTA_GATTS_AppDeregister(x);
  Run();
  tBTA_GATTS_IF y = Register(U16(0x5678)).server_if;
  ASSERT_NE(y, 0);
  x = Register(U16(0x1234)).server_if;
  ASSERT_NE(x, 0);
  ASSERT_NE(x, y);
  evts.clear();
  ASSERT_EQ(Service(x, &hchar), sid);
  for (auto &e : evts) {
    if (e.event == BTA_GATTS_START_EVT) {
      EXPECT_EQ(e.data.srvc_oper.server_if, x);
    }
  }
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  Run();
  Rx({0x0A, (uint8_t)hchar, (uint8_t)(hchar >> 8)});
  EXPECT_EQ(GATT_GET_GATT_IF(Last(BTA_GATTS_READ_EVT).data.req_data.conn_id), x);
  BTA_GATTS_StopService(sid);
  BTA_GATTS_DeleteService(sid);
  Run();
  Ev del = Last(BTA_GATTS_DELELTE_EVT);
  EXPECT_EQ(del.data.srvc_oper.server_if, x);
  EXPECT_EQ(del.data.srvc_oper.status, BTA_GATT_OK);

  for (int i = 0; i < BTA_GATTS_MAX_SRVC_NUM + 1; i++) {
    tBTA_GATTS_IF z = Register(U16(0x9999)).server_if;
    ASSERT_NE(z, 0) << i;
    tBT_UUID su = U16(0x180D);
    BTA_GATTS_CreateService(z, &su, 0, 4, TRUE);
    Run();
    ASSERT_EQ(Last(BTA_GATTS_CREATE_EVT).data.create.status, BTA_GATT_OK) << i;
    BTA_GATTS_AppDeregister(z);
    Run();
  }
}

}  // namespace
