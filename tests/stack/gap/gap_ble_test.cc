// GAP's LE attributes against a fake GATT: reads of the local values and the client that reads
// a peer's characteristics one at a time over one connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/gap/gap_int.h"

// Drives the GAP code by standing in for the GATT and BTM functions it calls. The fakes record
// arguments in the shared `f`, while `Cback` collects client results in `done`. Nothing answers by
// itself: registration stores GAP's callback table in `f.cb`, and a test plays the stack by
// calling through it, with `Connect` for link changes, `Complete` for read results and `p_req_cb`
// for peer requests. `SetUp` has to build the service first, since that is what fills `f.cb` and
// fixes the attribute handles the tests use.
UINT8 gap_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

struct Fake {
  tGATT_CBACK *cb = nullptr;
  bool connect_ok = true;
  // Stays false in these tests, so GAP finds no existing link and has to go through GATT_Connect.
  bool connected = false;
  int connects = 0, disconnects = 0, cancels = 0;
  std::vector<uint16_t> reads;  // UUIDs read by type
  std::string name = "dm-test-device";
  std::vector<std::vector<uint16_t>> pref_params;
  // The service as built in the GATT database, and the answers sent to peers.
  std::vector<uint16_t> chars;
  uint16_t svc_uuid = 0, svc_handles = 0;
  int starts = 0;
  struct Rsp {
    UINT32 trans_id;
    tGATT_STATUS status;
    UINT16 handle, offset;
    std::vector<uint8_t> value;
  };
  std::vector<Rsp> rsps;
} f;

struct Done {
  BOOLEAN status;
  UINT16 len;
  std::string value;
};
std::vector<Done> done;
// Copies exactly len bytes, so a wrong length shows up in the stored string. A null p, as a failed
// read may pass, becomes an empty string.
void Cback(BOOLEAN status, BD_ADDR, UINT16 len, char *p) {
  done.push_back({status, len, p ? std::string(p, len) : std::string()});
}

}  // namespace

// The returned interface number 3 is what GATTS_CreateService checks for and what the fixture's
// Connect passes back.
tGATT_IF GATT_Register(tBT_UUID *p_uuid, tGATT_CBACK *p_cb) {
  EXPECT_EQ(p_uuid->len, 16);
  EXPECT_EQ(p_uuid->uu.uuid128[0], 0x82);
  f.cb = p_cb;
  return 3;
}
void GATT_StartIf(tGATT_IF) {}
UINT16 GATTS_CreateService(tGATT_IF gatt_if, tBT_UUID *p_uuid, UINT16 inst, UINT16 num,
                           BOOLEAN pri) {
  EXPECT_EQ(gatt_if, 3);
  EXPECT_EQ(inst, 0);
  EXPECT_TRUE(pri);
  f.svc_uuid = p_uuid->uu.uuid16;
  f.svc_handles = num;
  return 20;
}
// The database gives the characteristic values handles 22, 24, 26 and 28.
UINT16 GATTS_AddCharacteristic(UINT16 svc, tBT_UUID *p_uuid, tGATT_PERM perm,
                               tGATT_CHAR_PROP prop) {
  EXPECT_EQ(svc, 20);
  EXPECT_EQ(perm, GATT_PERM_READ);
  EXPECT_EQ(prop, GATT_CHAR_PROP_BIT_READ);
  f.chars.push_back(p_uuid->uu.uuid16);
  return (UINT16)(20 + 2 * f.chars.size());
}
tGATT_STATUS GATTS_StartService(tGATT_IF, UINT16 svc, tGATT_TRANSPORT transport) {
  EXPECT_EQ(svc, 20);
  EXPECT_EQ(transport, GATT_TRANSPORT_LE_BR_EDR);
  f.starts++;
  return GATT_SUCCESS;
}
// Copies the value out of p, because the tests look at it only after GAP's request callback has
// returned and its response storage may be gone.
tGATT_STATUS GATTS_SendRsp(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status, tGATTS_RSP *p) {
  EXPECT_EQ(conn_id, 0x0203);
  f.rsps.push_back(
      {trans_id, status, p->attr_value.handle, p->attr_value.offset,
       std::vector<uint8_t>(p->attr_value.value, p->attr_value.value + p->attr_value.len)});
  return GATT_SUCCESS;
}
// Only reports whether the attempt was accepted. The link comes up later, when the test calls
// Connect(true), which leaves room to queue more reads or cancel in between.
BOOLEAN GATT_Connect(tGATT_IF, BD_ADDR, BOOLEAN is_direct, tBT_TRANSPORT transport) {
  EXPECT_TRUE(is_direct);
  EXPECT_EQ(transport, BT_TRANSPORT_LE);
  f.connects++;
  return f.connect_ok;
}
BOOLEAN GATT_CancelConnect(tGATT_IF, BD_ADDR, BOOLEAN) {
  f.cancels++;
  return TRUE;
}
tGATT_STATUS GATT_Disconnect(UINT16) {
  f.disconnects++;
  return GATT_SUCCESS;
}
// The connection id is written only when a link exists; otherwise the caller's variable is left
// untouched.
BOOLEAN GATT_GetConnIdIfConnected(tGATT_IF, BD_ADDR, UINT16 *p_conn_id, tBT_TRANSPORT) {
  if (f.connected)
    *p_conn_id = 0x0103;
  return f.connected;
}
// Expects a read by type over the whole handle range, 1 to 0xFFFF, so the peer's characteristic is
// found by UUID with no discovery first. The result arrives only when the test calls Complete, so
// a read stays outstanding until then.
tGATT_STATUS GATTC_Read(UINT16, tGATT_READ_TYPE type, tGATT_READ_PARAM *p) {
  EXPECT_EQ(type, GATT_READ_BY_TYPE);
  EXPECT_EQ(p->char_type.s_handle, 1);
  EXPECT_EQ(p->char_type.e_handle, 0xFFFF);
  f.reads.push_back(p->char_type.uuid.uu.uuid16);
  return GATT_SUCCESS;
}
// Hands out a pointer into f.name, which stays valid only while that string is neither changed nor
// replaced.
tBTM_STATUS BTM_ReadLocalDeviceName(char **p_name) {
  *p_name = (char *)f.name.c_str();
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetLocalDeviceName(char *) {
  return BTM_SUCCESS;
}
void BTM_BleSetPrefConnParams(BD_ADDR, UINT16 a, UINT16 b, UINT16 c, UINT16 d) {
  f.pref_params.push_back({a, b, c, d});
}

namespace {

BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

class GapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    // Must come before gap_attr_db_init, which registers the callbacks and builds the service in
    // f; a later reset would lose both.
    f = Fake();
    done.clear();
    memset(&gap_cb, 0, sizeof(gap_cb));
    gap_attr_db_init();
  }
  void TearDown() override {
    /* Requests still queued for a peer are freed before the records are cleared. */
    for (auto &c : gap_cb.clcb)
      while (!GKI_IS_QUEUE_EMPTY(&c.pending_req_q))
        GKI_freebuf(GKI_dequeue(&c.pending_req_q));
    zivo::fake::Reset();
  }

  // One helper for both directions: up true reports the link established, false reports it lost.
  // The id 0x0103 matches the one Complete uses.
  void Connect(bool up) { f.cb->p_conn_cb(3, kPeer, 0x0103, up, 0x13, BT_TRANSPORT_LE); }
  // Plays the end of the outstanding read. The value must fit in att_value.value, as the copy is
  // not bounded here; the longest one used is 300 bytes.
  void Complete(tGATT_STATUS status, const std::vector<uint8_t> &value) {
    tGATT_CL_COMPLETE c;
    memset(&c, 0, sizeof(c));
    c.att_value.len = (UINT16)value.size();
    // data() of an empty vector may be null, which must not be handed to memcpy.
    if (!value.empty())
      memcpy(c.att_value.value, value.data(), value.size());
    f.cb->p_cmpl_cb(0x0103, GATTC_OPTYPE_READ, status, &c);
  }
  std::vector<uint8_t> Read(UINT16 handle, UINT16 offset, BOOLEAN is_long, tGATT_STATUS *p_st) {
    UINT8 buf[GATT_MAX_ATTR_LEN + 10];
    // Starts at zero so that a refused read, which may leave the length unset, gives an empty
    // vector.
    UINT16 len = 0;
    *p_st = gap_read_attr_value(handle, offset, is_long, buf, &len);
    return std::vector<uint8_t>(buf, buf + len);
  }
};

TEST_F(GapTest, LocalReads) {
  // These follow the order in which the service is built: 0x2A00 gets 22, 0x2A01 gets 24, 0x2A04
  // gets 26 and 0x2AA6 gets 28.
  const UINT16 name = 22, icon = 24, param = 26, resol = 28;
  const size_t n = f.name.size();
  struct Case {
    UINT16 handle, offset;
    BOOLEAN is_long;
    tGATT_STATUS status;
    std::vector<uint8_t> value;
  } cases[] = {
      {name, 0, FALSE, GATT_SUCCESS, std::vector<uint8_t>(f.name.begin(), f.name.end())},
      {name, (UINT16)n, TRUE, GATT_SUCCESS, {}},
      {name, (UINT16)(n + 1), TRUE, GATT_INVALID_OFFSET, {}},
      {name, 3, TRUE, GATT_SUCCESS, std::vector<uint8_t>(f.name.begin() + 3, f.name.end())},
      {icon, 0, TRUE, GATT_NOT_LONG, {}},
      {icon, 0, FALSE, GATT_SUCCESS, {0, 0}},
      {param, 0, FALSE, GATT_SUCCESS, {0x06, 0x00, 0x06, 0x00, 0x00, 0x00, 0xD0, 0x07}},
      {resol, 0, FALSE, GATT_SUCCESS, {0}},
      {0x40, 0, FALSE, GATT_NOT_FOUND, {}},
  };
  for (const Case &c : cases) {
    tGATT_STATUS st;
    EXPECT_EQ(Read(c.handle, c.offset, c.is_long, &st), c.value) << c.handle << " " << c.offset;
    EXPECT_EQ(st, c.status) << c.handle << " " << c.offset;
  }
  EXPECT_EQ(gap_proc_write_req(name), GATT_WRITE_NOT_PERMIT);
  EXPECT_EQ(gap_proc_write_req(0x40), GATT_NOT_FOUND);

  tGAP_BLE_ATTR_VALUE v;
  v.icon = 0x03C1;
  GAP_BleAttrDBUpdate(GATT_UUID_GAP_ICON, &v);
  tGATT_STATUS st;
  EXPECT_EQ(Read(icon, 0, FALSE, &st), (std::vector<uint8_t>{0xC1, 0x03}));
}

// The service as the database holds it: 0x1800 with 9 handles, the four characteristics in
// order, read-only, started on both transports.
TEST_F(GapTest, ServiceBuilt) {
  // The test calls nothing itself: SetUp has already built the service. The 9 handles are one for
  // the service declaration plus a declaration and a value for each of four characteristics, 1 + 4
  // * 2.
  EXPECT_EQ(f.svc_uuid, 0x1800);
  EXPECT_EQ(f.svc_handles, 9);
  EXPECT_EQ(f.chars, (std::vector<uint16_t>{0x2A00, 0x2A01, 0x2A04, 0x2AA6}));
  EXPECT_EQ(f.starts, 1);
  EXPECT_TRUE(zivo::fake::HasTrace("GAP App gatt_if: 3  s_hdl = 20 start_status=0"));
}

// A peer's requests reach the server callback: reads answered with the handle, the offset of a
// long read and the value; writes refused only when they need an answer; execute-write and
// MTU not answered; anything else answered with 0x04.
TEST_F(GapTest, ServerRequests) {
  tGATTS_DATA d;
  // Captures d by reference, so each call sends what the loop last stored there. The transaction
  // id 77 has to come back in the answer.
  auto Req = [&](tGATTS_REQ_TYPE type) { f.cb->p_req_cb(0x0203, 77, type, &d); };
  struct Case {
    const char *what;
    tGATTS_REQ_TYPE type;
    UINT16 handle, offset;
    BOOLEAN flag;  // is_long of a read, need_rsp of a write
    bool answered;
    tGATT_STATUS status;
    UINT16 rsp_offset;
    std::vector<uint8_t> value;
  } cases[] = {
      {"name", GATTS_REQ_TYPE_READ, 22, 0, FALSE, true, GATT_SUCCESS, 0,
       std::vector<uint8_t>(f.name.begin(), f.name.end())},
      {"name blob", GATTS_REQ_TYPE_READ, 22, 5, TRUE, true, GATT_SUCCESS, 5,
       std::vector<uint8_t>(f.name.begin() + 5, f.name.end())},
      {"name past end", GATTS_REQ_TYPE_READ, 22, 99, TRUE, true, GATT_INVALID_OFFSET, 99, {}},
      {"appearance blob", GATTS_REQ_TYPE_READ, 24, 0, TRUE, true, GATT_NOT_LONG, 0, {}},
      {"parameters",
       GATTS_REQ_TYPE_READ,
       26,
       0,
       FALSE,
       true,
       GATT_SUCCESS,
       0,
       {0x06, 0x00, 0x06, 0x00, 0x00, 0x00, 0xD0, 0x07}},
      {"write request", GATTS_REQ_TYPE_WRITE, 22, 0, TRUE, true, GATT_WRITE_NOT_PERMIT, 0, {}},
      {"write other", GATTS_REQ_TYPE_WRITE, 40, 0, TRUE, true, GATT_NOT_FOUND, 0, {}},
      {"write command", GATTS_REQ_TYPE_WRITE, 22, 0, FALSE, false, 0, 0, {}},
      {"execute write", GATTS_REQ_TYPE_WRITE_EXEC, 0, 0, FALSE, false, 0, 0, {}},
      {"mtu", GATTS_REQ_TYPE_MTU, 0, 0, FALSE, false, 0, 0, {}},
      {"confirmation", GATTS_REQ_TYPE_CONF, 0, 0, FALSE, true, GATT_INVALID_PDU, 0, {}},
  };
  for (const Case &c : cases) {
    // Cleared for each case so that rsps[0] can only be the answer to the current request.
    f.rsps.clear();
    memset(&d, 0, sizeof(d));
    if (c.type == GATTS_REQ_TYPE_READ) {
      d.read_req = {c.handle, c.offset, c.flag};
    } else if (c.type == GATTS_REQ_TYPE_WRITE) {
      d.write_req.handle = c.handle;
      d.write_req.len = 1;
      d.write_req.need_rsp = c.flag;
    } else if (c.type == GATTS_REQ_TYPE_MTU) {
      d.mtu = 100;
    }
    Req(c.type);
    // ASSERT rather than EXPECT: going on with no answer would index an empty vector below.
    ASSERT_EQ(f.rsps.size(), c.answered ? 1u : 0u) << c.what;
    if (!c.answered)
      continue;
    EXPECT_EQ(f.rsps[0].trans_id, 77u) << c.what;
    EXPECT_EQ(f.rsps[0].status, c.status) << c.what;
    EXPECT_EQ(f.rsps[0].offset, c.rsp_offset) << c.what;
    EXPECT_EQ(f.rsps[0].value, c.value) << c.what;
    if (c.type == GATTS_REQ_TYPE_READ) {
      EXPECT_EQ(f.rsps[0].handle, c.handle) << c.what;
    }
  }
  // The MTU and execute-write requests send no answer, so their traces are what shows that they
  // were handled.
  EXPECT_TRUE(zivo::fake::HasTrace("Get MTU exchange new mtu size: 100"));
  EXPECT_TRUE(zivo::fake::HasTrace("Ignore GATTS_REQ_TYPE_WRITE_EXEC"));
  EXPECT_TRUE(zivo::fake::HasTrace("Unknown/unexpected LE GAP ATT request: 0x05"));
}

// A name and a parameter read for one peer run in turn over one connection, which then closes.
TEST_F(GapTest, QueuedReadsShareOneConnection) {
  ASSERT_TRUE(GAP_BleReadPeerDevName(kPeer, Cback));
  ASSERT_TRUE(GAP_BleReadPeerPrefConnParams(kPeer));
  // Both requests wait for the link; nothing is read before it is up.
  EXPECT_TRUE(f.reads.empty());
  Connect(true);
  ASSERT_EQ(f.reads, (std::vector<uint16_t>{0x2A00}));
  // The name ends at the first NUL, so the 'x' after it is dropped. Completing this read also
  // starts the queued one.
  Complete(GATT_SUCCESS, {'p', 'e', 'e', 'r', 0, 'x'});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].status);
  EXPECT_EQ(done[0].value, "peer");
  ASSERT_EQ(f.reads, (std::vector<uint16_t>{0x2A00, 0x2A04}));
  EXPECT_EQ(f.disconnects, 0);
  // Four little-endian 16-bit values, 0x10, 0x20, 4 and 200, passed on in that order.
  Complete(GATT_SUCCESS, {0x10, 0, 0x20, 0, 0x04, 0, 0xC8, 0});
  EXPECT_EQ(f.pref_params, (std::vector<std::vector<uint16_t>>{{0x10, 0x20, 4, 200}}));
  EXPECT_EQ(f.disconnects, 1);
  EXPECT_EQ(done.size(), 1u);  // the parameter read has no callback
  // The record is free although no disconnection was reported: the fake GATT_Disconnect only
  // counts.
  EXPECT_FALSE(gap_cb.clcb[0].in_use);
}

// A disconnection mid-read calls the name callback with FALSE once and fails the queued read.
TEST_F(GapTest, DisconnectionFailsCurrentAndQueued) {
  ASSERT_TRUE(GAP_BleReadPeerDevName(kPeer, Cback));
  ASSERT_TRUE(GAP_BleReadPeerAddressResolutionCap(kPeer, Cback));
  Connect(true);
  Connect(false);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FALSE(done[0].status);
  EXPECT_FALSE(done[1].status);
  EXPECT_FALSE(gap_cb.clcb[0].in_use);
}

TEST_F(GapTest, ReceivedValuesChecked) {
  ASSERT_TRUE(GAP_BleReadPeerDevName(kPeer, Cback));
  ASSERT_TRUE(GAP_BleReadPeerPrefConnParams(kPeer));
  ASSERT_TRUE(GAP_BleReadPeerAddressResolutionCap(kPeer, Cback));
  Connect(true);
  Complete(GATT_SUCCESS, std::vector<uint8_t>(300, 'n'));  // no NUL: cut to 248
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].len, 248);
  // Three bytes cannot hold the four 16-bit values. This read has no callback, so done stays at
  // one entry and the next read still starts.
  Complete(GATT_SUCCESS, {0x10, 0, 0x20});  // too short: a failed read, nothing stored
  EXPECT_TRUE(f.pref_params.empty());
  Complete(GATT_SUCCESS, {});  // empty address-resolution value: failed
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FALSE(done[1].status);
  EXPECT_EQ(f.disconnects, 1);
}

// A refused connection leaves no record behind, so refused peers cannot use up the 22.
TEST_F(GapTest, RefusedConnectionFreesRecord) {
  f.connect_ok = false;
  // Each address differs in its last byte, so each would need a record of its own. The calls in
  // the loop fail either way; it is the accepted read after it that proves the records were freed.
  for (int i = 0; i < 30; i++) {
    BD_ADDR a = {9, 9, 9, 9, 9, (UINT8)i};
    EXPECT_FALSE(GAP_BleReadPeerDevName(a, Cback));
  }
  f.connect_ok = true;
  EXPECT_TRUE(GAP_BleReadPeerDevName(kPeer, Cback));
  EXPECT_FALSE(GAP_BleReadPeerDevName(kPeer, nullptr));
}

TEST_F(GapTest, CancelNameRead) {
  EXPECT_FALSE(GAP_BleCancelReadPeerDevName(kPeer));
  ASSERT_TRUE(GAP_BleReadPeerDevName(kPeer, Cback));
  EXPECT_TRUE(GAP_BleCancelReadPeerDevName(kPeer));
  EXPECT_EQ(f.cancels, 1);
  // The fake cancel leaves the link to the test, so it can still come up. The second cancel then
  // finds a link already established and makes no further GATT_CancelConnect call.
  Connect(true);
  EXPECT_TRUE(GAP_BleCancelReadPeerDevName(kPeer));
  EXPECT_EQ(f.cancels, 1);
  Complete(GATT_SUCCESS, {'a'});
  // A single entry with TRUE shows that neither cancel reported a result of its own.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].status);
}

}  // namespace
