// GATT at the L2CAP boundary: links opened, held and released for applications, the BR/EDR
// channel's configuration, client operations byte for byte on the LE channel (MTU, discovery,
// long reads and writes), the request queue and its timers, notifications and indications,
// background connections and listening, and malformed PDUs from the peer.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_gki.h"
#include "gatt_fakes.h"
#include "pool_drain.h"
#include "stack/btu/btu.h"

namespace {

using fgatt::Bytes;
using fgatt::g;

// The two addresses differ in the last octet alone. Rx sends from kPeer unless told otherwise;
// kPeer2 serves where a second link must get a record of its own beside the LE link to kPeer.
BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

// One call of ConnCb, kept so a test can count the applications told and compare conn_id and
// reason afterwards.
struct ConnEvt {
  tGATT_IF gatt_if;
  uint16_t conn_id;
  bool connected;
  uint16_t reason;
};
// One finished client operation, or one notification or indication handed to an application. The
// value is held as its own byte vector, so it can be compared after the callback has returned.
struct CmplEvt {
  uint16_t conn_id;
  uint8_t op;
  uint8_t status;
  uint16_t handle;
  Bytes value;
  uint16_t mtu;
};
struct DiscEvt {
  uint16_t conn_id;
  uint8_t type;
  tGATT_DISC_RES res;
};

// The callbacks are plain function pointers with no context argument, so what they record has to
// live outside the fixture. SetUp empties all four lists; a test that runs several exchanges
// clears them in between, because its checks count entries from zero.
std::vector<ConnEvt> conn_evts;
std::vector<CmplEvt> cmpl_evts;
std::vector<DiscEvt> disc_evts;
std::vector<std::pair<uint16_t, uint8_t>> disc_cmpl;  // conn_id, status

void ConnCb(tGATT_IF gatt_if, BD_ADDR, UINT16 conn_id, BOOLEAN connected,
            tGATT_DISCONN_REASON reason, tBT_TRANSPORT) {
  conn_evts.push_back({gatt_if, conn_id, connected != FALSE, reason});
}
// Reads the result without a null check, so it relies on each completion bringing one. The handle
// and the value bytes are copied whatever the operation was; for an operation without a value only
// op, status and conn_id are worth checking.
void CmplCb(UINT16 conn_id, tGATTC_OPTYPE op, tGATT_STATUS status, tGATT_CL_COMPLETE *p) {
  CmplEvt e{conn_id,
            op,
            status,
            p->att_value.handle,
            Bytes(p->att_value.value, p->att_value.value + p->att_value.len),
            p->mtu};
  cmpl_evts.push_back(e);
}
void DiscResCb(UINT16 conn_id, tGATT_DISC_TYPE type, tGATT_DISC_RES *p) {
  disc_evts.push_back({conn_id, type, *p});
}
// The discovery type is dropped: what the tests need is that a procedure ended exactly once and
// with which status.
void DiscCmplCb(UINT16 conn_id, tGATT_DISC_TYPE, tGATT_STATUS status) {
  disc_cmpl.push_back({conn_id, status});
}

// Plays both neighbours of GATT. A test calls the API as the application and the callbacks in
// g.fixed (LE) and g.appl (BR/EDR) as L2CAP, then compares what fgatt::Take returns with the
// expected PDUs. Most checks use Take as "everything sent since the last Take", so a missed call
// shows up in the next comparison.
class GattTest : public ::testing::Test {
 protected:
  // The fakes are reset before gatt_init, so that whatever the stack hands them while starting,
  // such as the L2CAP callbacks the tests call, is still there when the test body runs.
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(4);
    fgatt::Reset();
    conn_evts.clear();
    cmpl_evts.clear();
    disc_evts.clear();
    disc_cmpl.clear();
    gatt_init();
    GATT_SetTraceLevel(6);
    // The client procedures are tested with every registration free: the stack's own
    // application (registered by gatt_init) steps aside; its service stays started.
    GATT_Deregister(gatt_cb.gatt_if);
  }
  // Order matters here. Links a test left open are taken down first and the server is freed next,
  // since both may still own buffers; only then must the count of outstanding buffers be zero. A
  // test that leaks one PDU therefore fails here even if its own checks passed.
  void TearDown() override {
    for (auto &tcb : gatt_cb.tcb)
      if (tcb.in_use)
        gatt_cleanup_upon_disc(tcb.peer_bda, 0x13, tcb.transport);
    fgatt::FreeServer();
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }

  // The tag becomes the first byte of an otherwise zero 128-bit UUID, so two calls with the same
  // tag ask for the same UUID and the second gets 0 while the first is registered. With the
  // stack's own application gone, the first three registrations get interfaces 1, 2 and 3.
  tGATT_IF Register(uint8_t tag, bool with_cmpl = true, bool with_disc = true) {
    tBT_UUID uuid{};
    uuid.len = LEN_UUID_128;
    uuid.uu.uuid128[0] = tag;
    tGATT_CBACK cb{};
    cb.p_conn_cb = ConnCb;
    // Left out, the pointer stays null from the zero initialisation, which is how a test makes an
    // application that can't be told of indications.
    if (with_cmpl)
      cb.p_cmpl_cb = CmplCb;
    if (with_disc) {
      cb.p_disc_res_cb = DiscResCb;
      cb.p_disc_cmpl_cb = DiscCmplCb;
    }
    return GATT_Register(&uuid, &cb);
  }

  // One application with an open LE link to kPeer; returns its conn_id.
  uint16_t OpenLe(tGATT_IF gatt_if) {
    // TRUE asks for a direct connection. These checks are EXPECT rather than ASSERT because ASSERT
    // returns without a value and so can't be used in a function that returns one.
    EXPECT_TRUE(GATT_Connect(gatt_if, kPeer, TRUE, BT_TRANSPORT_LE));
    // L2CAP's side of the connection: until this call the link is only being set up and has no
    // usable conn_id.
    g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
    UINT16 conn_id = 0;
    EXPECT_TRUE(GATT_GetConnIdIfConnected(gatt_if, kPeer, &conn_id, BT_TRANSPORT_LE));
    // Drops the "connected" events, so a test counts only what happens after the link is up.
    conn_evts.clear();
    return conn_id;
  }

  // Delivers one PDU as L2CAP would, in a pool buffer with 8 octets of headroom before the data;
  // the 20 extra octets allocated cover that offset. The buffer now belongs to the stack: nothing
  // here frees it, and TearDown's count catches one that was kept. Call it while the pools have
  // buffers.
  void Rx(const Bytes &pdu, BD_ADDR peer = kPeer) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 20 + pdu.size());
    p->offset = 8;
    p->len = (UINT16)pdu.size();
    // An empty vector may give a null data pointer, which memcpy must not be passed even for a
    // length of 0.
    if (!pdu.empty())
      memcpy((UINT8 *)(p + 1) + p->offset, pdu.data(), pdu.size());
    g.fixed.pL2CA_FixedData_Cb(peer, p);
  }

  // Counts up from the first value and wraps at 256: Range(0, 300) runs 0 to 255 and then 0 to 43.
  // Neighbouring bytes differ, so a part taken from the wrong offset doesn't compare equal.
  static Bytes Range(uint8_t from, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
      b[i] = (uint8_t)(from + i);
    return b;
  }
  // Takes the first part by value, so a braced list of header octets can be passed and extended in
  // place.
  static Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

// ---- Links ----

TEST_F(GattTest, TwoApplicationsShareOneLeLinkUntilTheLastLetsGo) {
  tGATT_IF a = Register(1), b = Register(2), c = Register(3);
  ASSERT_EQ(a, 1);
  ASSERT_EQ(c, 3);
  ASSERT_TRUE(GATT_Connect(a, kPeer, TRUE, BT_TRANSPORT_LE));
  ASSERT_TRUE(GATT_Connect(b, kPeer, TRUE, BT_TRANSPORT_LE));
  EXPECT_EQ(g.fixed_connects, 1);  // the second only became a holder
  // Asking for a link reports nothing yet; the events come when L2CAP says the link is up.
  EXPECT_TRUE(conn_evts.empty());

  g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  ASSERT_EQ(conn_evts.size(), 3u);  // every registered application is told
  for (int i = 0; i < 3; i++) {
    // A conn_id carries the link record's index in the high octet and the application's interface
    // in the low one. On record 0 the three applications therefore have 0x0001, 0x0002 and 0x0003.
    EXPECT_EQ(conn_evts[i].conn_id, 0x0001 + i);
    EXPECT_TRUE(conn_evts[i].connected);
  }
  // 23 is the ATT MTU an LE link starts with, before any exchange.
  EXPECT_EQ(gatt_cb.tcb[0].payload_size, 23);
  // Channel 4 is the fixed ATT channel. Its idle timeout is 0xFFFF while an application holds the
  // link and goes to 0 when the last holder leaves.
  EXPECT_EQ(g.fixed_touts.back(), (std::pair<uint16_t, uint16_t>{4, 0xFFFF}));
  // The link is already open, so there is no pending direct connection left to cancel.
  EXPECT_FALSE(GATT_CancelConnect(a, kPeer, TRUE));

  // The first disconnect only gives up one application's hold; b still has its own, so the channel
  // isn't removed. The second takes away the last hold and the channel goes.
  EXPECT_EQ(GATT_Disconnect(0x0001), GATT_SUCCESS);
  EXPECT_EQ(g.fixed_removes, 0);
  EXPECT_EQ(GATT_Disconnect(0x0002), GATT_SUCCESS);
  EXPECT_EQ(g.fixed_touts.back(), (std::pair<uint16_t, uint16_t>{4, 0}));
  EXPECT_EQ(g.link_touts.back(), 0);
  EXPECT_EQ(g.fixed_removes, 1);
  // Interface 2 on link record 3, which isn't open.
  EXPECT_EQ(GATT_Disconnect(0x0302), GATT_ILLEGAL_PARAMETER);

  conn_evts.clear();
  // Only L2CAP's report that the link is down frees the record. All three applications are told,
  // the one that never asked for the link included, and the reason is passed on unchanged.
  g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x16, BT_TRANSPORT_LE);
  ASSERT_EQ(conn_evts.size(), 3u);
  EXPECT_FALSE(conn_evts[2].connected);
  EXPECT_EQ(conn_evts[2].reason, 0x16);
  EXPECT_FALSE(gatt_cb.tcb[0].in_use);
}

// A peer's link that no application opened (a phone at our server) on the first link record:
// a disconnect naming no registration (conn_id 0, the "no connection" of a caller holding
// none, or an index nobody registered) is refused and the peer's link stays; the
// application's own conn_id still lets the link go.
TEST_F(GattTest, DisconnectWithoutARegistrationLeavesThePeersLink) {
  tGATT_IF a = Register(1);
  ASSERT_EQ(a, 1);
  // The link comes up with no GATT_Connect before it, so no application holds it. The registered
  // one is told all the same and gets a usable conn_id.
  g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  ASSERT_EQ(conn_evts.size(), 1u);
  ASSERT_EQ(conn_evts[0].conn_id, 0x0001);
  // Both values have 0 in the high octet and so point at the open link record. What must refuse
  // them is the interface in the low octet: 0 names no application, and 5 isn't registered.
  for (uint16_t conn_id : {0x0000, 0x0005}) {
    EXPECT_EQ(GATT_Disconnect(conn_id), GATT_ILLEGAL_PARAMETER) << conn_id;
    EXPECT_EQ(g.fixed_removes, 0) << conn_id;
    EXPECT_TRUE(gatt_cb.tcb[0].in_use) << conn_id;
  }
  EXPECT_EQ(GATT_Disconnect(0x0001), GATT_SUCCESS);
  EXPECT_EQ(g.fixed_removes, 1);
}

TEST_F(GattTest, RegistrationRefusesATakenUuidAndDirectConnectFailsWhenL2capRefuses) {
  EXPECT_EQ(Register(7), 1);
  EXPECT_EQ(Register(7), 0);
  // When L2CAP turns the request down, the link record claimed for it must be given back, or each
  // failed attempt would use one up.
  g.refuse_fixed_connect = true;
  EXPECT_FALSE(GATT_Connect(1, kPeer, TRUE, BT_TRANSPORT_LE));
  EXPECT_FALSE(gatt_cb.tcb[0].in_use);
  // Interface 5 was never registered.
  EXPECT_FALSE(GATT_Connect(5, kPeer, TRUE, BT_TRANSPORT_LE));
  // FALSE asks for a background connection, which isn't offered over BR/EDR.
  EXPECT_FALSE(GATT_Connect(1, kPeer, FALSE, BT_TRANSPORT_BR_EDR));
}

TEST_F(GattTest, BrEdrPeerGetsOurMtuOptionOnlyAndItsMtuIsTakenByTheRule) {
  Register(1);
  struct Case {
    bool present;
    uint16_t mtu;
    uint16_t expect;
  };
  // 48 is the smallest MTU L2CAP allows on such a channel and 672 its default. 47 is too small, so
  // the default stands; 700 is held to 672; with no option the default applies; 48 is just large
  // enough and is taken as it is.
  const Case cases[] = {{true, 47, 672}, {true, 700, 672}, {false, 0, 672}, {true, 48, 48}};
  uint16_t lcid = 0x40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mtu);
    g.config_reqs.clear();
    // 0x1F is the ATT PSM. The incoming channel is accepted and our configuration request goes out
    // at once, which is why exactly one is expected.
    g.appl.pL2CA_ConnectInd_Cb(kPeer, lcid, 0x1F, 3);
    ASSERT_EQ(g.config_reqs.size(), 1u);
    const tL2CAP_CFG_INFO &ours = g.config_reqs[0].second;
    EXPECT_TRUE(ours.mtu_present);
    EXPECT_EQ(ours.mtu, 517);
    EXPECT_FALSE(ours.flush_to_present || ours.fcr_present || ours.qos_present || ours.fcs_present);
    // A second channel from the same peer meanwhile is refused.
    g.appl.pL2CA_ConnectInd_Cb(kPeer, lcid + 1, 0x1F, 4);
    // The pair is the channel and the result; 4 is L2CAP's "refused, no resources". The first
    // channel is untouched by this and goes on with its configuration.
    EXPECT_EQ(g.connect_rsps.back(), (std::pair<uint16_t, uint16_t>{(uint16_t)(lcid + 1), 4}));

    tL2CAP_CFG_INFO peer_cfg{};
    peer_cfg.mtu_present = c.present;
    peer_cfg.mtu = c.mtu;
    // The peer's request delivers its MTU, then the confirmation of ours opens the channel. The
    // event list is cleared between the two, so the one event counted below must come from the
    // confirmation.
    g.appl.pL2CA_ConfigInd_Cb(lcid, &peer_cfg);
    tL2CAP_CFG_INFO cfm{};
    conn_evts.clear();
    g.appl.pL2CA_ConfigCfm_Cb(lcid, &cfm);
    ASSERT_EQ(conn_evts.size(), 1u);
    EXPECT_TRUE(conn_evts[0].connected);
    tGATT_TCB *p_tcb = gatt_find_tcb_by_cid(lcid);
    ASSERT_NE(p_tcb, nullptr);
    EXPECT_EQ(p_tcb->payload_size, c.expect);
    EXPECT_EQ(p_tcb->ch_state, GATT_CH_OPEN);

    conn_evts.clear();
    // Ends the link so that the next case can connect from the same address; while it was up,
    // another channel from this peer would be refused.
    g.appl.pL2CA_DisconnectInd_Cb(lcid, TRUE);
    ASSERT_EQ(conn_evts.size(), 1u);
    EXPECT_EQ(conn_evts[0].reason, GATT_CONN_TERMINATE_PEER_USER);
    // Steps by two because lcid + 1 was used for the refused channel.
    lcid += 2;
  }
}

// ---- MTU ----

TEST_F(GattTest, MtuExchangeKeepsTheLinkMtuUntilTheAnswer) {
  struct Case {
    Bytes answer;
    uint16_t mtu;
    uint8_t status;
  };
  // We offer 100 in each case. The result is the smaller of the two sides, so 50 gives 50 and 200
  // gives 100, but never less than 23, so 20 gives 23 and still succeeds. An error response passes
  // its code on and leaves the MTU alone.
  const Case cases[] = {{{0x03, 50, 0}, 50, 0},
                        {{0x03, 200, 0}, 100, 0},
                        {{0x03, 20, 0}, 23, 0},
                        {{0x01, 0x02, 0x00, 0x00, 0x06}, 23, 0x06}};
  tGATT_IF a = Register(1);
  uint16_t conn_id = OpenLe(a);
  for (const Case &c : cases) {
    // The cases share one link, so the MTU the case before left must be put back; otherwise the
    // check before the answer would see 50 or 100.
    gatt_cb.tcb[0].payload_size = 23;
    ASSERT_EQ(GATTC_ConfigureMTU(conn_id, 100), GATT_SUCCESS);
    EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x02, 0x64, 0x00}}));
    EXPECT_EQ(gatt_cb.tcb[0].payload_size, 23);  // not before the answer
    Rx(c.answer);
    EXPECT_EQ(gatt_cb.tcb[0].payload_size, c.mtu);
    ASSERT_EQ(cmpl_evts.size(), 1u);
    EXPECT_EQ(cmpl_evts[0].op, GATTC_OPTYPE_CONFIG);
    EXPECT_EQ(cmpl_evts[0].status, c.status);
    cmpl_evts.clear();
  }
  // The accepted range is 23 to 517; these are the values just outside it.
  EXPECT_EQ(GATTC_ConfigureMTU(conn_id, 518), GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(GATTC_ConfigureMTU(conn_id, 22), GATT_ILLEGAL_PARAMETER);
  // A refused send changes nothing and frees the operation.
  g.send_result = L2CAP_DW_FAILED;
  EXPECT_EQ(GATTC_ConfigureMTU(conn_id, 100), GATT_INTERNAL_ERROR);
  EXPECT_EQ(gatt_cb.tcb[0].payload_size, 23);
  // The operation block must be free again, as a block left behind would make this conn_id busy
  // for later calls.
  EXPECT_FALSE(gatt_is_clcb_allocated(conn_id));
  // BR/EDR links have no MTU exchange.
  g.appl.pL2CA_ConnectInd_Cb(kPeer2, 0x50, 0x1F, 1);
  // This link has a record of its own, so the conn_id is built from that record's index and the
  // interface registered above. The result is GATT_ERROR and not the GATT_INTERNAL_ERROR of the
  // refused send, although sends are still set to fail.
  UINT8 idx = gatt_find_i_tcb_by_addr(kPeer2, BT_TRANSPORT_BR_EDR);
  EXPECT_EQ(GATTC_ConfigureMTU(GATT_CREATE_CONN_ID(idx, a), 100), GATT_ERROR);
}

// ---- Reads and writes ----

TEST_F(GattTest, LongReadWalksReadBlobsAndInvalidOffsetEndsWithWhatWasGathered) {
  uint16_t conn_id = OpenLe(Register(1));
  // With an MTU of 23 a response holds 22 octets of value after its opcode. The 100 octets arrive
  // as 22 in the Read Response, then 22, 22, 22 and 12 in Read Blob Responses at offsets 22, 44,
  // 66 and 88.
  Bytes value = Range(1, 100);
  tGATT_READ_PARAM rp{};
  rp.by_handle.handle = 0x0021;
  ASSERT_EQ(GATTC_Read(conn_id, GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x21, 0x00}}));
  Rx(Cat({0x0B}, Bytes(value.begin(), value.begin() + 22)));
  for (uint16_t off = 22; off < 100; off += 22) {
    EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0C, 0x21, 0x00, (uint8_t)off, 0x00}}));
    // 22 for offsets up to 66, then 12 at offset 88. A full part means there may be more; this
    // short one ends the read.
    size_t n = std::min<size_t>(22, 100 - off);
    Rx(Cat({0x0D}, Bytes(value.begin() + off, value.begin() + off + n)));
  }
  // No further blob request is made after a part that wasn't full.
  EXPECT_TRUE(fgatt::Take().empty());
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].status, GATT_SUCCESS);
  EXPECT_EQ(cmpl_evts[0].handle, 0x0021);
  EXPECT_EQ(cmpl_evts[0].value, value);

  cmpl_evts.clear();
  ASSERT_EQ(GATTC_Read(conn_id, GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  Rx(Cat({0x0B}, Bytes(value.begin(), value.begin() + 22)));
  fgatt::Take();
  // The value is exactly 22 octets long, so its first part looks as if more follows. The server
  // answers the blob request with Invalid Offset (0x07), which here only means the end and must
  // not turn the read into a failure.
  Rx({0x01, 0x0C, 0x21, 0x00, 0x07});
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].status, GATT_SUCCESS);
  EXPECT_EQ(cmpl_evts[0].value, Bytes(value.begin(), value.begin() + 22));
}

TEST_F(GattTest, ReadByTypeTakesTheFirstPairOnly) {
  uint16_t conn_id = OpenLe(Register(1));
  tGATT_READ_PARAM rp{};
  rp.service.s_handle = 1;
  rp.service.e_handle = 0xFFFF;
  rp.service.uuid.len = LEN_UUID_16;
  rp.service.uuid.uu.uuid16 = 0x2A00;
  ASSERT_EQ(GATTC_Read(conn_id, GATT_READ_BY_TYPE, &rp), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x08, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x2A}}));
  // An element length of 5 is a handle and 3 octets of value, so the response holds handles 3 and
  // 7. The second pair is dropped: the operation reports one handle and one value.
  Rx({0x09, 0x05, 0x03, 0x00, 0xA1, 0xA2, 0xA3, 0x07, 0x00, 0xB1, 0xB2, 0xB3});
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].handle, 0x0003);
  EXPECT_EQ(cmpl_evts[0].value, (Bytes{0xA1, 0xA2, 0xA3}));
}

// A pair of 255 octets is as long as a Read By Type pair can be, whatever the MTU: its value
// may go on, and the rest is read with Read Blob Requests.
TEST_F(GattTest, ReadByTypeOfAFullPairGoesOnWithReadBlob) {
  uint16_t conn_id = OpenLe(Register(1));
  // Set directly instead of through an exchange. The pair below is then full because of its
  // one-octet length field and not because of the MTU.
  gatt_cb.tcb[0].payload_size = 517;
  tGATT_READ_PARAM rp{};
  rp.service.s_handle = 1;
  rp.service.e_handle = 0xFFFF;
  rp.service.uuid.len = LEN_UUID_16;
  rp.service.uuid.uu.uuid16 = 0x2A00;
  ASSERT_EQ(GATTC_Read(conn_id, GATT_READ_BY_TYPE, &rp), GATT_SUCCESS);
  fgatt::Take();
  Bytes value = Range(0, 300);
  // 0xFF is the pair length: 2 octets of handle and 253 of value. The PDU is 257 octets, far below
  // the MTU, so comparing its size with the MTU wouldn't show that the value goes on.
  Rx(Cat({0x09, 0xFF, 0x03, 0x00}, Bytes(value.begin(), value.begin() + 253)));
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0C, 0x03, 0x00, 253, 0x00}}));
  // The remaining 47 octets are fewer than the 516 a blob response could carry, so the read ends
  // here.
  Rx(Cat({0x0D}, Bytes(value.begin() + 253, value.end())));
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].status, GATT_SUCCESS);
  EXPECT_EQ(cmpl_evts[0].handle, 0x0003);
  EXPECT_EQ(cmpl_evts[0].value, value);
}

TEST_F(GattTest, LongWriteGoesAsPreparedPartsAndEndsOnEchoAndErrors) {
  uint16_t conn_id = OpenLe(Register(1));
  tGATT_VALUE v{};
  v.handle = 0x0030;
  // A plain Write Request carries 23 - 3 = 20 octets of value, so 50 must go as prepared parts.
  // Each part has 5 octets of header, which leaves 18 for data.
  v.len = 50;
  Bytes data = Range(0x40, 50);
  memcpy(v.value, data.data(), 50);

  // The Prepare Write Request expected for a slice of the value: opcode 0x16, handle 0x0030, then
  // the offset with its low octet first.
  auto part = [&](uint16_t off, uint16_t n) {
    return Cat({0x16, 0x30, 0x00, (uint8_t)off, (uint8_t)(off >> 8)},
               Bytes(data.begin() + off, data.begin() + off + n));
  };
  // A correct response repeats handle, offset and data, so it is the request with another opcode.
  auto echo = [&](uint16_t off, uint16_t n) {
    Bytes b = part(off, n);
    b[0] = 0x17;
    return b;
  };

  // All parts echoed: 18, 18, 14 bytes at 0, 18, 36, then execute.
  ASSERT_EQ(GATTC_Write(conn_id, GATT_WRITE, &v), GATT_SUCCESS);
  const uint16_t offs[] = {0, 18, 36}, lens[] = {18, 18, 14};
  // Take must return exactly one PDU each round: the next part waits for the echo of the one
  // before.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{part(offs[i], lens[i])}));
    Rx(echo(offs[i], lens[i]));
  }
  // Flags 1 asks the server to write what it has queued. The operation is complete only with the
  // Execute Write Response, not with the last echo.
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x18, 0x01}}));
  Rx({0x19});
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].status, GATT_SUCCESS);
  EXPECT_EQ(cmpl_evts[0].handle, 0x0030);

  // A changed echo cancels and ends with 0x85.
  cmpl_evts.clear();
  ASSERT_EQ(GATTC_Write(conn_id, GATT_WRITE, &v), GATT_SUCCESS);
  fgatt::Take();
  Bytes bad = echo(0, 18);
  // Octets 0 to 4 are opcode, handle and offset, so index 7 is the third octet of the data. The
  // header stays right and only the comparison of the data can catch it.
  bad[7] ^= 0xFF;
  Rx(bad);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x18, 0x00}}));
  Rx({0x19});
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].status, GATT_ERROR);

  // An error to the first part ends at once; to a later part it cancels first.
  cmpl_evts.clear();
  ASSERT_EQ(GATTC_Write(conn_id, GATT_WRITE, &v), GATT_SUCCESS);
  fgatt::Take();
  Rx({0x01, 0x16, 0x30, 0x00, 0x03});
  // The first part was refused, so the server has queued nothing and there is nothing to cancel.
  EXPECT_TRUE(fgatt::Take().empty());
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].status, 0x03);

  cmpl_evts.clear();
  ASSERT_EQ(GATTC_Write(conn_id, GATT_WRITE, &v), GATT_SUCCESS);
  fgatt::Take();
  Rx(echo(0, 18));
  // Takes the second part's request out of the way, so the next comparison sees only the reaction
  // to its error.
  fgatt::Take();
  Rx({0x01, 0x16, 0x30, 0x00, 0x0D});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x18, 0x00}}));
  // The error code is kept until the server has answered the cancel; reporting it sooner would let
  // a new operation begin while the Execute Write is still open.
  EXPECT_TRUE(cmpl_evts.empty());
  Rx({0x19});
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].status, 0x0D);
}

// A server that queues a part at another offset than the one sent has it cancelled: the
// Execute Write that follows carries flags 0 and the write ends with 0x85.
TEST_F(GattTest, LongWriteEchoedAtAnotherOffsetIsCancelled) {
  uint16_t conn_id = OpenLe(Register(1));
  tGATT_VALUE v{};
  v.handle = 0x0030;
  v.len = 30;
  Bytes data = Range(0x40, 30);
  memcpy(v.value, data.data(), 30);
  ASSERT_EQ(GATTC_Write(conn_id, GATT_WRITE, &v), GATT_SUCCESS);
  Bytes part(data.begin(), data.begin() + 18);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{Cat({0x16, 0x30, 0x00, 0x00, 0x00}, part)}));
  // The data is the same as was sent and only the offset differs, 5 instead of 0, so a check of
  // the data alone would accept this echo. The 12 octets left of the 30 must not be sent after it.
  Rx(Cat({0x17, 0x30, 0x00, 0x05, 0x00}, part));
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x18, 0x00}}));
  EXPECT_TRUE(cmpl_evts.empty());
  Rx({0x19});
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].status, GATT_ERROR);
}

// ---- Discovery ----

TEST_F(GattTest, AllServicesWalkToTheEndWithoutAnExtraRequest) {
  uint16_t conn_id = OpenLe(Register(1));
  tGATT_DISC_PARAM dp{};
  dp.s_handle = 1;
  dp.e_handle = 0xFFFF;
  ASSERT_EQ(GATTC_Discover(conn_id, GATT_DISC_SRVC_ALL, &dp), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}}));
  // Elements of 6 octets: start, end and a 16-bit UUID. The groups are 1 to 7 and 8 to 15, so the
  // next request starts at 15 + 1 = 0x10.
  Rx({0x11, 0x06, 0x01, 0x00, 0x07, 0x00, 0x00, 0x18, 0x08, 0x00, 0x0F, 0x00, 0x01, 0x18});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x10, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0x28}}));
  // This group ends at 0xFFFF. One more would wrap to handle 0, so the walk must stop here without
  // another request.
  Rx({0x11, 0x06, 0x10, 0x00, 0xFF, 0xFF, 0x0F, 0x18});
  EXPECT_TRUE(fgatt::Take().empty());
  ASSERT_EQ(disc_evts.size(), 3u);
  EXPECT_EQ(disc_evts[1].res.group_value.s_handle, 8);
  EXPECT_EQ(disc_evts[1].res.group_value.e_handle, 15);
  EXPECT_EQ(disc_evts[1].res.group_value.service_type.uu.uuid16, 0x1801);
  EXPECT_EQ(disc_cmpl, (std::vector<std::pair<uint16_t, uint8_t>>{{conn_id, 0}}));

  // Attribute Not Found ends a discovery with success.
  disc_cmpl.clear();
  ASSERT_EQ(GATTC_Discover(conn_id, GATT_DISC_SRVC_ALL, &dp), GATT_SUCCESS);
  fgatt::Take();
  Rx({0x01, 0x10, 0x01, 0x00, 0x0A});
  EXPECT_EQ(disc_cmpl, (std::vector<std::pair<uint16_t, uint8_t>>{{conn_id, 0}}));
}

TEST_F(GattTest, IncludedServiceWith128BitUuidCostsOneRead) {
  uint16_t conn_id = OpenLe(Register(1));
  tGATT_DISC_PARAM dp{};
  dp.s_handle = 1;
  dp.e_handle = 0x20;
  // The same walk twice, with a UUID read that is complete and with one that is an octet short.
  for (size_t answer_len : {16u, 15u}) {
    SCOPED_TRACE(answer_len);
    disc_evts.clear();
    disc_cmpl.clear();
    ASSERT_EQ(GATTC_Discover(conn_id, GATT_DISC_INC_SRVC, &dp), GATT_SUCCESS);
    EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x08, 0x01, 0x00, 0x20, 0x00, 0x02, 0x28}}));
    // An entry of 6 octets has the declaration handle 5 and the service range 0x10 to 0x18 but no
    // UUID. That form stands for a 128-bit UUID, which is fetched by reading the service's own
    // declaration at 0x10.
    Rx({0x09, 0x06, 0x05, 0x00, 0x10, 0x00, 0x18, 0x00});
    EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x10, 0x00}}));
    Rx(Cat({0x0B}, Range(0x80, answer_len)));
    if (answer_len == 16) {
      ASSERT_EQ(disc_evts.size(), 1u);
      EXPECT_EQ(disc_evts[0].res.incl_service.handle, 5);
      EXPECT_EQ(disc_evts[0].res.incl_service.s_handle, 0x10);
      EXPECT_EQ(disc_evts[0].res.incl_service.service_type.len, 16);
      EXPECT_EQ(disc_evts[0].res.incl_service.service_type.uu.uuid128[15], 0x8F);
      // The walk goes on one past the declaration, at 6, and not past the included service's
      // range.
      EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x08, 0x06, 0x00, 0x20, 0x00, 0x02, 0x28}}));
      Rx({0x01, 0x08, 0x06, 0x00, 0x0A});
      EXPECT_EQ(disc_cmpl.back().second, 0);
    } else {
      // 15 octets are no UUID, so the entry isn't reported with a partial one and the whole
      // procedure ends with an error.
      EXPECT_TRUE(disc_evts.empty());
      EXPECT_EQ(disc_cmpl.back().second, GATT_INVALID_PDU);
    }
  }
}

TEST_F(GattTest, CharacteristicsFilteredByUuidWalkTheWholeRange) {
  uint16_t conn_id = OpenLe(Register(1));
  tGATT_DISC_PARAM dp{};
  dp.s_handle = 1;
  dp.e_handle = 0x30;
  dp.service.len = LEN_UUID_16;
  dp.service.uu.uuid16 = 0x2A19;
  ASSERT_EQ(GATTC_Discover(conn_id, GATT_DISC_CHAR, &dp), GATT_SUCCESS);
  // The request asks for all characteristic declarations (0x2803); the wanted UUID isn't in it.
  // The filter is applied to the answers on our side.
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x08, 0x01, 0x00, 0x30, 0x00, 0x03, 0x28}}));
  // Entries of 7 octets: declaration, properties, value handle, UUID. The first is 2, 0x02, 3,
  // 0x2A00 and is passed over; the second is 4, 0x12, 5, 0x2A19 and matches. The next request
  // starts after the last declaration, at 5.
  Rx({0x09, 0x07, 0x02, 0x00, 0x02, 0x03, 0x00, 0x00, 0x2A, 0x04, 0x00, 0x12, 0x05, 0x00, 0x19,
      0x2A});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x08, 0x05, 0x00, 0x30, 0x00, 0x03, 0x28}}));
  // No match in this response, yet the walk must go on, now from 0x11: an unwanted characteristic
  // still moves the start forward.
  Rx({0x09, 0x07, 0x10, 0x00, 0x02, 0x11, 0x00, 0x01, 0x2A});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x08, 0x11, 0x00, 0x30, 0x00, 0x03, 0x28}}));
  Rx({0x01, 0x08, 0x11, 0x00, 0x0A});
  ASSERT_EQ(disc_evts.size(), 1u);
  EXPECT_EQ(disc_evts[0].res.dclr_value.handle, 4);
  EXPECT_EQ(disc_evts[0].res.dclr_value.val_handle, 5);
  EXPECT_EQ(disc_evts[0].res.dclr_value.char_prop, 0x12);
  EXPECT_EQ(disc_cmpl.back().second, 0);
}

// A discovery takes only entries inside what is left of its range, each past the one before;
// a response that gives none ends the procedure instead of asking the same again.
TEST_F(GattTest, DiscoveryTakesOnlyEntriesAheadInItsRangeAndEndsWhenNoneMoveIt) {
  struct Case {
    const char *name;
    uint8_t type;
    uint16_t s, e;
    std::vector<std::pair<Bytes, Bytes>> steps;  // request expected, then the server's answer
    size_t reported;
    uint8_t status;
  };
  // The group 1 to 7. It is valid as the first answer, but lies behind the range once the walk has
  // moved on to 8.
  const Bytes repeat = {0x11, 0x06, 0x01, 0x00, 0x07, 0x00, 0x00, 0x18};
  // The first case shows the rule: the group 1 to 7 is taken and the next request starts at 8; the
  // same group again starts below 8, gives nothing and ends the walk with success. In the case of
  // three descriptors, 0x22 is taken, the second 0x22 isn't past it, and 0x31 is beyond 0x30, so
  // the next request starts at 0x23. Attribute Not Found for another opcode isn't the normal end,
  // so its code is reported.
  const Case cases[] = {
      {"a server answering the same group to every request",
       GATT_DISC_SRVC_ALL,
       1,
       0xFFFF,
       {{{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}, repeat},
        {{0x10, 0x08, 0x00, 0xFF, 0xFF, 0x00, 0x28}, repeat}},
       1,
       GATT_SUCCESS},
      {"a group that ends before it starts",
       GATT_DISC_SRVC_ALL,
       1,
       0xFFFF,
       {{{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28},
         {0x11, 0x06, 0x05, 0x00, 0x03, 0x00, 0x00, 0x18}}},
       0,
       GATT_SUCCESS},
      {"a service by UUID found behind the range",
       GATT_DISC_SRVC_BY_UUID,
       0x10,
       0xFFFF,
       {{{0x06, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18}, {0x07, 0x01, 0x00, 0x07, 0x00}}},
       0,
       GATT_SUCCESS},
      {"a descriptor below the start",
       GATT_DISC_CHAR_DSCPT,
       0x20,
       0x30,
       {{{0x04, 0x20, 0x00, 0x30, 0x00}, {0x05, 0x01, 0x05, 0x00, 0x02, 0x29}}},
       0,
       GATT_SUCCESS},
      {"descriptors in and past the range: the one inside is taken",
       GATT_DISC_CHAR_DSCPT,
       0x20,
       0x30,
       {{{0x04, 0x20, 0x00, 0x30, 0x00},
         {0x05, 0x01, 0x22, 0x00, 0x02, 0x29, 0x22, 0x00, 0x03, 0x29, 0x31, 0x00, 0x04, 0x29}},
        {{0x04, 0x23, 0x00, 0x30, 0x00}, {0x01, 0x04, 0x23, 0x00, 0x0A}}},
       1,
       GATT_SUCCESS},
      {"a characteristic whose value lies outside the range",
       GATT_DISC_CHAR,
       0x10,
       0x20,
       {{{0x08, 0x10, 0x00, 0x20, 0x00, 0x03, 0x28},
         {0x09, 0x07, 0x11, 0x00, 0x02, 0x05, 0x00, 0x19, 0x2A}}},
       0,
       GATT_SUCCESS},
      {"an included service that ends before it starts",
       GATT_DISC_INC_SRVC,
       0x10,
       0x20,
       {{{0x08, 0x10, 0x00, 0x20, 0x00, 0x02, 0x28},
         {0x09, 0x08, 0x11, 0x00, 0x40, 0x00, 0x30, 0x00, 0x0F, 0x18}}},
       0,
       GATT_SUCCESS},
      {"Attribute Not Found naming another request",
       GATT_DISC_SRVC_ALL,
       1,
       0xFFFF,
       {{{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}, {0x01, 0x08, 0x01, 0x00, 0x0A}}},
       0,
       GATT_NOT_FOUND},
      {"Find Information of an unknown format",
       GATT_DISC_CHAR_DSCPT,
       0x20,
       0x30,
       {{{0x04, 0x20, 0x00, 0x30, 0x00}, {0x05, 0x03, 0x21, 0x00, 0x22, 0x00}}},
       0,
       GATT_ERROR},
  };
  uint16_t conn_id = OpenLe(Register(1));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    disc_evts.clear();
    disc_cmpl.clear();
    tGATT_DISC_PARAM dp{};
    dp.s_handle = c.s;
    dp.e_handle = c.e;
    // Set for every case; the search by UUID sends it in its request as 0x0F, 0x18.
    dp.service.len = LEN_UUID_16;
    dp.service.uu.uuid16 = 0x180F;
    ASSERT_EQ(GATTC_Discover(conn_id, c.type, &dp), GATT_SUCCESS);
    for (const auto &step : c.steps) {
      EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{step.first}));
      Rx(step.second);
    }
    EXPECT_TRUE(fgatt::Take().empty());  // nothing asked again
    EXPECT_EQ(disc_evts.size(), c.reported);
    // Exactly one completion for each case, so a procedure that ended twice would fail here too.
    EXPECT_EQ(disc_cmpl, (std::vector<std::pair<uint16_t, uint8_t>>{{conn_id, c.status}}));
  }
}

// ---- Queue, timers, notifications and indications ----

TEST_F(GattTest, TenApplicationsReadingPutOneRequestOnTheAir) {
  tGATT_IF apps[10];
  for (int i = 0; i < 10; i++)
    apps[i] = Register((uint8_t)(i + 1));
  // Only the first application opens the link. The others reach it through a conn_id made from
  // record 0 and their interface; they need no hold of their own to queue a request.
  OpenLe(apps[0]);
  tGATT_READ_PARAM rp{};
  for (int i = 0; i < 10; i++) {
    rp.by_handle.handle = (uint16_t)(0x10 + i);
    ASSERT_EQ(GATTC_Read(GATT_CREATE_CONN_ID(0, apps[i]), GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  }
  // Each conn_id can have one operation at a time, and this one's first read is still waiting in
  // the queue.
  EXPECT_EQ(GATTC_Read(GATT_CREATE_CONN_ID(0, apps[3]), GATT_READ_BY_HANDLE, &rp), GATT_BUSY);
  // Requests leave in the order they were made, and each answer lets exactly one more go: handle
  // 0x10 first, 0x19 last.
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, (uint8_t)(0x10 + i), 0x00}}));
    Rx({0x0B, (uint8_t)i});
    ASSERT_EQ(cmpl_evts.size(), (size_t)i + 1);
    EXPECT_EQ(cmpl_evts[i].conn_id, GATT_CREATE_CONN_ID(0, apps[i]));
  }
  // With the queue empty no answer is awaited, so the response timer must not be left running.
  EXPECT_EQ(fgatt::Timer(BTU_TTYPE_ATT_WAIT_FOR_RSP), nullptr);
}

TEST_F(GattTest, WriteCommandQueuedBehindAReadCompletesOnceSent) {
  tGATT_IF a = Register(1), b = Register(2);
  OpenLe(a);
  tGATT_READ_PARAM rp{};
  rp.by_handle.handle = 0x10;
  ASSERT_EQ(GATTC_Read(GATT_CREATE_CONN_ID(0, a), GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  tGATT_VALUE v{};
  v.handle = 0x20;
  v.len = 2;
  v.value[0] = 0xAB;
  // A write command needs no answer, but it still takes its place behind the read. Success here
  // means it was queued, not that it was sent.
  ASSERT_EQ(GATTC_Write(GATT_CREATE_CONN_ID(0, b), GATT_WRITE_NO_RSP, &v), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x10, 0x00}}));
  EXPECT_TRUE(cmpl_evts.empty());
  // A stray response is dropped; the read still waits for its own.
  Rx({0x13});
  EXPECT_TRUE(cmpl_evts.empty());
  Rx({0x0B, 0x55});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x52, 0x20, 0x00, 0xAB, 0x00}}));
  // The read completes first. Its answer lets the command go, and the command completes in the
  // same step, as no response will come for it.
  ASSERT_EQ(cmpl_evts.size(), 2u);
  EXPECT_EQ(cmpl_evts[1].conn_id, GATT_CREATE_CONN_ID(0, b));
  EXPECT_EQ(cmpl_evts[1].op, GATTC_OPTYPE_WRITE);
  EXPECT_EQ(cmpl_evts[1].status, GATT_SUCCESS);
  // The command must not start the response timer: nothing would ever stop it, and it would close
  // a healthy link 30 s later.
  EXPECT_EQ(fgatt::Timer(BTU_TTYPE_ATT_WAIT_FOR_RSP), nullptr);
}

// An application leaves while its read is on the air and another's read takes the same
// operation block: the late answer to the first is dropped, and the second gets its own.
TEST_F(GattTest, AnswerToADepartedApplicationsRequestIsNotTheNextOperations) {
  tGATT_IF a = Register(1), b = Register(2);
  OpenLe(a);
  // Without this hold the link would lose its only holder when a is deregistered.
  ASSERT_TRUE(GATT_Connect(b, kPeer, TRUE, BT_TRANSPORT_LE));  // b keeps the link up
  tGATT_READ_PARAM rp{};
  rp.by_handle.handle = 0x10;
  ASSERT_EQ(GATTC_Read(GATT_CREATE_CONN_ID(0, a), GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x10, 0x00}}));
  // The operation goes, but its request can't be called back. The server still owes an answer, and
  // ATT allows one open request at a time, so b's read has to wait for it.
  GATT_Deregister(a);
  rp.by_handle.handle = 0x20;
  ASSERT_EQ(GATTC_Read(GATT_CREATE_CONN_ID(0, b), GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  Rx({0x0B, 0x55});
  EXPECT_TRUE(cmpl_evts.empty());
  // Dropping the late answer still frees the bearer, so b's request goes out now.
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x20, 0x00}}));
  Rx({0x0B, 0x66});
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].conn_id, GATT_CREATE_CONN_ID(0, b));
  EXPECT_EQ(cmpl_evts[0].handle, 0x20);
  EXPECT_EQ(cmpl_evts[0].value, Bytes{0x66});
}

// Applications that queue a read behind an unanswered one and leave, again and again, leave
// nothing in the link's request queue: the next application's read waits for the first
// answer, that answer completes only the read it answers, and no queued buffer is lost.
TEST_F(GattTest, ReadsOfDepartedApplicationsLeaveTheRequestQueue) {
  tGATT_IF b = Register(1);
  uint16_t conn_b = OpenLe(b);
  tGATT_READ_PARAM rp{};
  rp.by_handle.handle = 0x10;
  ASSERT_EQ(GATTC_Read(conn_b, GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x10, 0x00}}));
  // Twice GATT_CL_MAX_LCB rounds, so entries left behind, one in each round, would pile up well
  // past that number. The handles from 0x100 upward are used nowhere else in the test; one of them
  // on the air would betray a request that outlived its application.
  for (int i = 0; i < 2 * GATT_CL_MAX_LCB; i++) {
    tGATT_IF a = Register(2);
    rp.by_handle.handle = (uint16_t)(0x100 + i);
    ASSERT_EQ(GATTC_Read(GATT_CREATE_CONN_ID(0, a), GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
    GATT_Deregister(a);
  }
  tGATT_IF c = Register(3);
  rp.by_handle.handle = 0x20;
  ASSERT_EQ(GATTC_Read(GATT_CREATE_CONN_ID(0, c), GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  // b's read is still unanswered, so c's is queued and nothing may be sent.
  EXPECT_TRUE(fgatt::Take().empty());

  Rx({0x0B, 0x55});
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].conn_id, conn_b);
  EXPECT_EQ(cmpl_evts[0].handle, 0x10);
  // The next request is c's, directly after b's: nothing from the departed applications stands
  // between them.
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x20, 0x00}}));
  Rx({0x0B, 0x66});
  ASSERT_EQ(cmpl_evts.size(), 2u);
  EXPECT_EQ(cmpl_evts[1].conn_id, GATT_CREATE_CONN_ID(0, c));
  EXPECT_EQ(cmpl_evts[1].handle, 0x20);
  EXPECT_EQ(cmpl_evts[1].value, Bytes{0x66});
  EXPECT_TRUE(fgatt::Take().empty());
  EXPECT_EQ(fgatt::Timer(BTU_TTYPE_ATT_WAIT_FOR_RSP), nullptr);
}

// A server that never answers: at 30 s every operation on the link ends with 0x85 and the bearer
// closes; what the peer sends later (a late answer, a notification, a request) is dropped and
// lets the channel go again, nothing more is sent on the link, and once it is down a new
// connection's requests are served.
TEST_F(GattTest, NoAnswerIn30SecondsEndsEveryOperationAndClosesTheBearer) {
  tGATT_IF a = Register(1), b = Register(2);
  uint16_t conn_a = OpenLe(a);
  tGATT_READ_PARAM rp{};
  rp.by_handle.handle = 0x10;
  GATTC_Read(conn_a, GATT_READ_BY_HANDLE, &rp);
  // This read stays in the queue behind the first. It is never sent, yet it must fail with the
  // other when the timer expires.
  GATTC_Read(GATT_CREATE_CONN_ID(0, b), GATT_READ_BY_HANDLE, &rp);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x10, 0x00}}));
  TIMER_LIST_ENT *t = fgatt::Timer(BTU_TTYPE_ATT_WAIT_FOR_RSP);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(g.timers[t].second, 30u);
  fgatt::Expire(t);
  EXPECT_EQ(g.fixed_removes, 1);
  ASSERT_EQ(cmpl_evts.size(), 2u);
  EXPECT_EQ(cmpl_evts[0].status, GATT_ERROR);
  EXPECT_EQ(cmpl_evts[1].status, GATT_ERROR);

  cmpl_evts.clear();
  // A late Read Response, a notification for handle 0x25 and a Read Request from the peer. Each is
  // dropped and each asks for the channel's removal again, so the count goes from 1 to 4.
  Rx({0x0B, 0x55});
  Rx({0x1B, 0x25, 0x00, 0x01});
  Rx({0x0A, 0x01, 0x00});
  EXPECT_TRUE(cmpl_evts.empty());
  EXPECT_EQ(g.fixed_removes, 4);
  // New operations are refused while the link is closing. The test asks only that the call doesn't
  // succeed.
  EXPECT_NE(GATTC_Read(conn_a, GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  EXPECT_TRUE(fgatt::Take().empty());
  EXPECT_EQ(fgatt::Timer(BTU_TTYPE_ATT_WAIT_FOR_RSP), nullptr);

  // Both reads were reported when the timer expired, so the link going down must not report them
  // again.
  g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x08, BT_TRANSPORT_LE);
  EXPECT_TRUE(cmpl_evts.empty());
  uint16_t conn = OpenLe(a);
  ASSERT_EQ(GATTC_Read(conn, GATT_READ_BY_HANDLE, &rp), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x0A, 0x10, 0x00}}));
  Rx({0x0B, 0x66});
  ASSERT_EQ(cmpl_evts.size(), 1u);
  EXPECT_EQ(cmpl_evts[0].status, GATT_SUCCESS);
  EXPECT_EQ(cmpl_evts[0].value, Bytes{0x66});
}

TEST_F(GattTest, IndicationIsConfirmedOnceByTheFirstApplicationOrByTimer53) {
  Register(1);
  Register(2);
  uint16_t conn_id = OpenLe(Register(3));
  // An indication for handle 0x25 with two octets of value. It goes to every application with a
  // completion callback and waits for one of them to confirm.
  Rx({0x1D, 0x25, 0x00, 0x01, 0x02});
  ASSERT_EQ(cmpl_evts.size(), 3u);
  EXPECT_EQ(cmpl_evts[0].op, GATTC_OPTYPE_INDICATION);
  // Here the status tells that the link isn't encrypted; the value is delivered all the same.
  EXPECT_EQ(cmpl_evts[0].status, GATT_NOT_ENCRYPTED);
  EXPECT_EQ(cmpl_evts[2].handle, 0x25);
  EXPECT_EQ(cmpl_evts[2].value, (Bytes{0x01, 0x02}));
  // The number of applications told, and so the number of confirmations that may still come in.
  EXPECT_EQ(gatt_cb.tcb[0].ind_count, 3);
  EXPECT_TRUE(fgatt::Take().empty());
  EXPECT_EQ(GATTC_SendHandleValueConfirm(conn_id, 0x25), GATT_SUCCESS);
  // conn_id - 1 is application 2 on the same link. Its call succeeds but must send nothing: an
  // indication is answered by a single confirmation, and application 3's has gone out already.
  EXPECT_EQ(GATTC_SendHandleValueConfirm(conn_id - 1, 0x25), GATT_SUCCESS);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1E}}));
  EXPECT_EQ(fgatt::Timer(BTU_TTYPE_ATT_WAIT_FOR_IND_ACK), nullptr);

  // Unconfirmed: the timer sends it after 30 s.
  Rx({0x1D, 0x25, 0x00});
  TIMER_LIST_ENT *t = fgatt::Timer(BTU_TTYPE_ATT_WAIT_FOR_IND_ACK);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(g.timers[t].second, 30u);
  fgatt::Expire(t);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1E}}));
  // Nobody confirmed, but the timer's confirmation closes the indication for all three, so the
  // count must not carry over to the next one.
  EXPECT_EQ(gatt_cb.tcb[0].ind_count, 0);
}

// The application confirms while the pools are dry: the indication stays unconfirmed and the
// acknowledgement timer sends the confirmation a second later, once buffers are back; the
// peer's next indication is then taken as before.
TEST_F(GattTest, AConfirmationThatFoundNoBufferIsSentWhenBuffersReturn) {
  uint16_t conn_id = OpenLe(Register(1));
  Rx({0x1D, 0x25, 0x00, 0x01});
  ASSERT_EQ(gatt_cb.tcb[0].ind_count, 1);
  {
    // The pools are dry only inside this block; the buffers must be back before the timer below
    // sends its confirmation.
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(GATTC_SendHandleValueConfirm(conn_id, 0x25), GATT_NO_RESOURCES);
  }
  EXPECT_TRUE(fgatt::Take().empty());
  // Still counted as unconfirmed. Were it cleared on the failed send, the peer would never get its
  // confirmation and could send no further indication.
  EXPECT_EQ(gatt_cb.tcb[0].ind_count, 1);
  TIMER_LIST_ENT *t = fgatt::Timer(BTU_TTYPE_ATT_WAIT_FOR_IND_ACK);
  ASSERT_NE(t, nullptr);
  // One second for the retry, instead of the 30 s given to an application to answer.
  EXPECT_EQ(g.timers[t].second, 1u);
  fgatt::Expire(t);
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1E}}));
  EXPECT_EQ(gatt_cb.tcb[0].ind_count, 0);
  size_t before = cmpl_evts.size();
  Rx({0x1D, 0x25, 0x00, 0x02});
  EXPECT_EQ(cmpl_evts.size(), before + 1);
}

TEST_F(GattTest, IndicationWithoutListenersIsConfirmedAtOnce) {
  // No application can be told, so none would ever confirm; the stack has to do it itself or the
  // peer would wait in vain.
  OpenLe(Register(1, /*with_cmpl=*/false));
  Rx({0x1D, 0x25, 0x00, 0x01});
  EXPECT_EQ(fgatt::Take(), (std::vector<Bytes>{{0x1E}}));
}

// ---- Background connections and listening ----

TEST_F(GattTest, BackgroundEntriesReachTheDeviceManagerOnceAndRecordsAreFreed) {
  tGATT_IF a = Register(1), b = Register(2), c = Register(3);
  ASSERT_TRUE(GATT_Connect(a, kPeer, FALSE, BT_TRANSPORT_LE));
  ASSERT_TRUE(GATT_Connect(b, kPeer, FALSE, BT_TRANSPORT_LE));
  ASSERT_TRUE(GATT_Connect(c, kPeer, FALSE, BT_TRANSPORT_LE));
  // b is already waiting for this peer, so asking again is refused instead of taking a second
  // slot.
  EXPECT_FALSE(GATT_Connect(b, kPeer, FALSE, BT_TRANSPORT_LE));
  // The device manager keeps one entry for each peer, however many applications wait for it. In
  // the recorded call, first is true for adding and false for removing.
  ASSERT_EQ(g.bg_conn_calls.size(), 1u);
  EXPECT_TRUE(g.bg_conn_calls[0].first);

  // Removing one of three leaves the others packed.
  EXPECT_TRUE(GATT_CancelConnect(a, kPeer, FALSE));
  tGATT_BG_CONN_DEV *p_dev = gatt_find_bg_dev(kPeer);
  ASSERT_NE(p_dev, nullptr);
  // The slots are filled from the front with 0 after the last, so b and c move up by one when a
  // leaves.
  EXPECT_EQ(p_dev->gatt_if[0], b);
  EXPECT_EQ(p_dev->gatt_if[1], c);
  EXPECT_EQ(p_dev->gatt_if[2], 0);

  // The link opening makes the waiting applications holders.
  g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  EXPECT_TRUE(gatt_check_app_hold_link_status(b, &gatt_cb.tcb[0]));
  // a withdrew before the link opened and so doesn't become a holder.
  EXPECT_FALSE(gatt_check_app_hold_link_status(a, &gatt_cb.tcb[0]));

  // c still waits for the peer, so the device manager isn't told to remove it yet.
  EXPECT_TRUE(GATT_CancelConnect(b, kPeer, FALSE));
  EXPECT_EQ(g.bg_conn_calls.size(), 1u);
  GATT_Deregister(c);  // the last one: out of the list and the record freed
  ASSERT_EQ(g.bg_conn_calls.size(), 2u);
  EXPECT_FALSE(g.bg_conn_calls[1].first);
  EXPECT_EQ(gatt_find_bg_dev(kPeer), nullptr);
}

TEST_F(GattTest, ListeningSetsTheFilterPolicyAndConnectability) {
  tGATT_IF a = Register(1);
  // Without an address the application listens to any peer, which the record marks with 0xFF; the
  // filter policy stays 0.
  ASSERT_TRUE(GATT_Listen(a, TRUE, nullptr));
  EXPECT_EQ(gatt_cb.cl_rcb[0].listening, 0xFF);
  EXPECT_EQ(g.filter_policies.back(), 0);
  // Naming a peer replaces the "any" mark with a count of 1, sets filter policy 3 and adds one
  // entry to the advertising list.
  ASSERT_TRUE(GATT_Listen(a, TRUE, kPeer));
  EXPECT_EQ(gatt_cb.cl_rcb[0].listening, 1);
  EXPECT_EQ(g.filter_policies.back(), 3);
  EXPECT_EQ(g.connectability_set.back(), 0x0101);
  ASSERT_EQ(g.adv_wl_calls.size(), 1u);
  // Stopping without an address ends listening as a whole: the count goes back to 0 and so does
  // the policy.
  ASSERT_TRUE(GATT_Listen(a, FALSE, nullptr));
  EXPECT_EQ(gatt_cb.cl_rcb[0].listening, 0);
  EXPECT_EQ(g.filter_policies.back(), 0);
  // Interface 9 isn't registered.
  EXPECT_FALSE(GATT_Listen(9, TRUE, nullptr));
}

// A long write starts at the value's first byte whatever offset the caller left in it.
TEST_F(GattTest, LongWriteStartsAtItsFirstByte) {
  tGATT_IF a = Register(1);
  uint16_t conn_id = OpenLe(a);
  tGATT_VALUE v{};
  v.handle = 0x30;
  // Taken over into the first part, this would show as the offset octets 0x00, 0x3D. It matters
  // only for a value that doesn't fit one Write Request, hence the 40 octets.
  v.offset = 0x3D00;
  v.len = 40;
  for (int i = 0; i < 40; i++)
    v.value[i] = uint8_t(i);
  ASSERT_EQ(GATTC_Write(conn_id, GATT_WRITE, &v), GATT_SUCCESS);
  std::vector<Bytes> sent = fgatt::Take();
  ASSERT_EQ(sent.size(), 1u);
  // Offset 0 and the first 18 of the 40 octets. The write is left unfinished on purpose of the
  // test's end: TearDown takes the link down with it and then counts the buffers.
  EXPECT_EQ(sent[0], Cat({0x16, 0x30, 0x00, 0x00, 0x00}, Range(0, 18)));
}

// ---- Malformed input ----

TEST_F(GattTest, MalformedPdusAreDroppedOrEndTheOperation) {
  struct Case {
    const char *name;
    int op;  // 0 none, else the operation started first
    Bytes pdu;
    int status;  // -1: nothing reported
  };
  // With nothing under way a bad PDU is dropped without a word to the application; with an
  // operation open, a bad answer ends it. Fixed-size responses must match exactly, so one octet
  // too few or too many is an error. The oversized Read Response is 1 + 23 = 24 octets on a link
  // whose MTU is 23. The group response announces elements of 6 octets but brings only 3.
  const Case cases[] = {
      {"notification without handle", 0, {0x1B, 0x01}, -1},
      {"indication without handle", 0, {0x1D}, -1},
      {"empty pdu", 0, {}, -1},
      {"unknown opcode", 0, {0x3F, 0x01}, -1},
      {"mtu response short", 1, {0x03, 0x40}, GATT_ERROR},
      {"error response short", 2, {0x01, 0x0A, 0x10}, GATT_ERROR},
      {"prepare write response short", 3, {0x17, 0x30, 0x00, 0x00}, GATT_ERROR},
      {"group element past the pdu", 4, {0x11, 0x06, 0x01, 0x00, 0x05}, GATT_ERROR},
      {"zero element length", 4, {0x11, 0x00, 0x01, 0x00}, GATT_ERROR},
      {"response of payload size", 2, Cat({0x0B}, Bytes(23, 0xEE)), GATT_ERROR},
      {"mtu response long", 1, {0x03, 0x40, 0x00, 0x00}, GATT_ERROR},
      {"error response long", 2, {0x01, 0x0A, 0x10, 0x00, 0x0A, 0x00}, GATT_ERROR},
      {"write response long", 5, {0x13, 0x00}, GATT_ERROR},
      {"execute write response long", 6, {0x19, 0x00}, GATT_ERROR},
  };
  tGATT_IF a = Register(1);
  uint16_t conn_id = OpenLe(a);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cmpl_evts.clear();
    disc_cmpl.clear();
    tGATT_READ_PARAM rp{};
    rp.by_handle.handle = 0x10;
    tGATT_VALUE v{};
    v.handle = 0x30;
    v.len = 4;
    tGATT_DISC_PARAM dp{};
    dp.s_handle = 1;
    dp.e_handle = 0xFFFF;
    tGATT_STATUS started = GATT_SUCCESS;
    // Each number starts the operation whose response the case then spoils: 1 MTU exchange, 2
    // read, 3 prepared write, 4 service discovery, 5 write, 6 execute write. With 0 nothing is
    // started and the PDU arrives unasked.
    if (c.op == 1)
      started = GATTC_ConfigureMTU(conn_id, 50);
    else if (c.op == 2)
      started = GATTC_Read(conn_id, GATT_READ_BY_HANDLE, &rp);
    else if (c.op == 3)
      started = GATTC_Write(conn_id, GATT_WRITE_PREPARE, &v);
    else if (c.op == 4)
      started = GATTC_Discover(conn_id, GATT_DISC_SRVC_ALL, &dp);
    else if (c.op == 5)
      started = GATTC_Write(conn_id, GATT_WRITE, &v);
    else if (c.op == 6)
      started = GATTC_ExecuteWrite(conn_id, TRUE);
    ASSERT_EQ(started, GATT_SUCCESS);
    // Discards the request itself, so the check below sees only what the bad PDU made the stack
    // send.
    fgatt::Take();
    Rx(c.pdu);
    if (c.status < 0) {
      EXPECT_TRUE(cmpl_evts.empty());
      // Nothing goes back to the peer either; the indication without a handle isn't confirmed.
      EXPECT_TRUE(fgatt::Take().empty());
    } else if (c.op == 4) {
      // A discovery ends through its own callback, so its status is found in disc_cmpl and not in
      // cmpl_evts.
      ASSERT_EQ(disc_cmpl.size(), 1u);
      EXPECT_EQ(disc_cmpl[0].second, c.status);
    } else {
      ASSERT_EQ(cmpl_evts.size(), 1u);
      EXPECT_EQ(cmpl_evts[0].status, c.status);
    }
    // The block must be free after each case, because the next one starts an operation on the same
    // conn_id.
    EXPECT_FALSE(gatt_is_clcb_allocated(conn_id));
    EXPECT_TRUE(gatt_cb.tcb[0].in_use);  // the link stays
  }
  EXPECT_TRUE(zivo::fake::HasTrace("ATT - Rcvd L2CAP data, unknown cmd: 0x3f"));
  EXPECT_TRUE(zivo::fake::HasTrace("invalid data length, ignore"));
}

}  // namespace
