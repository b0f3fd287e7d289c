// The HID device side of HIDP on the real L2CAP: a host other than the registered one is
// refused, a lost link is paged every second up to 16 times, the link goes to sniff after 60 s
// without traffic and back to active before the next report, a suspend asks for park, and a
// configuration refused with "unacceptable parameters" is asked again with the host's values.
// Both sides take a security result only for the check still waiting on its channel.
#include <gtest/gtest.h>

#include "../l2cap/l2cap_harness.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"
#include "stack/hid/hidd_api.h"

namespace {

/* Security checks the test holds: each one's callback, reference and peer, in order. */
struct HeldCheck {
  tBTM_SEC_CALLBACK *cb;
  void *ref;
  BD_ADDR bda;
};
bool g_hold_sec = false;
std::vector<HeldCheck> g_held;

/* The held check `i` ends with `res`. */
void FinishCheck(size_t i, tBTM_STATUS res) {
  ASSERT_LT(i, g_held.size());
  g_held[i].cb(g_held[i].bda, BT_TRANSPORT_BR_EDR, g_held[i].ref, res);
}

}  // namespace

extern "C" {
tBTM_STATUS __real__Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_(UINT8 *, UINT16, BOOLEAN,
                                                                    UINT32, UINT32,
                                                                    tBTM_SEC_CALLBACK *, void *);
tBTM_STATUS __wrap__Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_(UINT8 *bda, UINT16 psm,
                                                                    BOOLEAN orig, UINT32 proto,
                                                                    UINT32 chan,
                                                                    tBTM_SEC_CALLBACK *cb,
                                                                    void *ref) {
  if (!g_hold_sec)
    return __real__Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_(bda, psm, orig, proto, chan, cb,
                                                                   ref);
  HeldCheck h{cb, ref, {}};
  memcpy(h.bda, bda, BD_ADDR_LEN);
  g_held.push_back(h);
  return BTM_CMD_STARTED;
}
}

namespace {

struct Ev {
  uint8_t event;
  uint32_t data;
};
std::vector<Ev> g_events;

void DevCback(UINT8 event, UINT32 data, tHID_DEV_CBACK_DATA *p_data) {
  g_events.push_back({event, data});
  if ((event == HID_DEV_EVT_DATA || event == HID_DEV_EVT_DATC || event == HID_DEV_EVT_SET_REPORT) &&
      p_data != nullptr && p_data->buffer != nullptr)
    GKI_freebuf(p_data->buffer);
}

size_t Count(uint8_t event) {
  size_t n = 0;
  for (auto &e : g_events)
    n += e.event == event;
  return n;
}

Bytes Le16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/* The first signalling command of this code sent to the peer. */
std::optional<Bytes> NextSig(const Out &o, uint8_t code) {
  for (auto &s : Sigs(o))
    if (s[0] == code)
      return s;
  return std::nullopt;
}

/* The peer opens a channel on `psm` with source CID `scid` and configures both ways; our CID
 * (0 when the channel was not accepted at once). */
uint16_t PeerOpens(uint16_t psm, uint16_t scid, uint8_t id) {
  Rx(1, Cmd(0x02, id, Cat(Le16(psm), Le16(scid))));
  Out o = TakeOut();
  auto rsp = NextSig(o, 0x03);
  EXPECT_TRUE(rsp);
  if (!rsp)
    return 0;
  uint16_t dcid = uint16_t((*rsp)[4] | (*rsp)[5] << 8);
  EXPECT_EQ(0, (*rsp)[8] | (*rsp)[9] << 8);
  auto req = NextSig(o, 0x04);
  EXPECT_TRUE(req);
  if (req)
    Rx(1, Cmd(0x05, (*req)[1], Cat(Le16(dcid), {0, 0, 0, 0})));
  Rx(1, Cmd(0x04, uint8_t(id + 1), Cat(Le16(dcid), {0, 0})));
  TakeOut();
  return dcid;
}

class HidDevTest : public L2capStackTest {
 protected:
  void SetUp() override {
    L2capStackTest::SetUp();
    g_events.clear();
    g_hold_sec = false;
    g_held.clear();
    /* The controller supports sniff and park. */
    btm_cb.devcb.local_lmp_features[0][0] |= 0xC0;
    btm_cb.devcb.local_lmp_features[0][1] |= 0x01;
    btm_pm_reset();
    HID_DevInit();
    hd_cb.trace_level = 0;
    tHID_DEV_REG_INFO reg = {};
    Addr(reg.host_addr, 1);
    reg.app_cback = DevCback;
    ASSERT_EQ(HID_SUCCESS, HID_DevRegister(&reg));
    ASSERT_EQ(HID_SUCCESS, HID_DevSetSecurityLevel("", 0));
    TakeOut();
  }
  void TearDown() override {
    btu_stop_timer(&hd_cb.conn.timer_entry);
    btu_stop_timer(&hd_cb.idle_tle);
    hidd_conn_dereg();
    L2capStackTest::TearDown();
  }

  /* The one-second list moves `n` seconds; expired HID and L2CAP timers run. */
  static void Seconds(int n) { zivo::test::StackSeconds(n); }

  /* The host connects both channels; OPEN is reported. */
  void Connected() {
    LinkUp();
    ctrl_ = PeerOpens(0x0011, 0x0070, 0x20);
    intr_ = PeerOpens(0x0013, 0x0071, 0x30);
    ASSERT_EQ(1u, Count(HID_DEV_EVT_OPEN));
    ASSERT_EQ(HID_DEV_ST_CONNECTED, hd_cb.dev_state);
  }

  static bool HasCmd(const Out &o, uint16_t opcode, Bytes *params = nullptr) {
    for (auto &c : o.cmds)
      if (c.first == opcode) {
        if (params)
          *params = c.second;
        return true;
      }
    return false;
  }

  uint16_t ctrl_ = 0, intr_ = 0;
};

/* A peer on link `handle` asks for a channel on `psm` from `scid`; the connection response it
 * gets at once (code 0x03), if any. */
std::optional<Bytes> AskChannel(uint16_t psm, uint16_t scid, uint8_t id,
                                uint16_t handle = kHandle) {
  Rx(1, Cmd(0x02, id, Cat(Le16(psm), Le16(scid))), handle);
  for (auto &sig : Sigs(TakeOut()))
    if (sig[0] == 0x03)
      return sig;
  return std::nullopt;
}

uint16_t RspResult(const Bytes &rsp) {
  return uint16_t(rsp[8] | rsp[9] << 8);
}

/* The controller reports every ACL packet of the link sent (eight credits back). */
void Credits(uint16_t handle = kHandle) {
  HciEvent(0x13, {0x01, uint8_t(handle), uint8_t(handle >> 8), 0x08, 0x00});
}

/* The link on `handle` goes down. */
void LinkDown(uint16_t handle, uint8_t reason = 0x13) {
  HciEvent(0x05, {0x00, uint8_t(handle), uint8_t(handle >> 8), reason});
  TakeOut();
}

/* Our side's control channel request is out (`o` holds it): the peer accepts it and both
 * configure; our interrupt request follows, the peer's own interrupt request crosses it and is
 * refused with result 4; the peer accepts ours and both configure. Our interrupt CID. */
uint16_t CrossInterruptRequests(const Out &o) {
  auto req = NextSig(o, 0x02);
  EXPECT_TRUE(req);
  if (!req)
    return 0;
  EXPECT_EQ(0x0011, (*req)[4] | (*req)[5] << 8);
  uint16_t our_ctrl = uint16_t((*req)[6] | (*req)[7] << 8);
  Rx(1, Cmd(0x03, (*req)[1], Cat(Cat(Le16(0x0060), Le16(our_ctrl)), {0, 0, 0, 0})));
  Out o2 = TakeOut();
  auto cfg = NextSig(o2, 0x04);
  EXPECT_TRUE(cfg);
  if (!cfg)
    return 0;
  Rx(1, Cmd(0x05, (*cfg)[1], Cat(Le16(our_ctrl), {0, 0, 0, 0})));
  Rx(1, Cmd(0x04, 0x30, Cat(Le16(our_ctrl), {0, 0})));
  auto intr_req = NextSig(o2, 0x02);
  if (!intr_req)
    intr_req = NextSig(TakeOut(), 0x02);
  else
    TakeOut();
  EXPECT_TRUE(intr_req);
  if (!intr_req)
    return 0;
  EXPECT_EQ(0x0013, (*intr_req)[4] | (*intr_req)[5] << 8);
  uint16_t our_intr = uint16_t((*intr_req)[6] | (*intr_req)[7] << 8);

  auto theirs = AskChannel(0x0013, 0x0061, 0x31);
  EXPECT_TRUE(theirs);
  if (theirs) {
    EXPECT_EQ(4, RspResult(*theirs)) << "the peer's crossing request";
  }
  Rx(1, Cmd(0x03, (*intr_req)[1], Cat(Cat(Le16(0x0062), Le16(our_intr)), {0, 0, 0, 0})));
  Out o3 = TakeOut();
  cfg = NextSig(o3, 0x04);
  EXPECT_TRUE(cfg);
  if (!cfg)
    return 0;
  Rx(1, Cmd(0x05, (*cfg)[1], Cat(Le16(our_intr), {0, 0, 0, 0})));
  Rx(1, Cmd(0x04, 0x32, Cat(Le16(our_intr), {0, 0})));
  TakeOut();
  return our_intr;
}

TEST_F(HidDevTest, AnotherHostIsRefused) {
  LinkUp(0x38, 2);
  Rx(1, Cmd(0x02, 0x21, Cat(Le16(0x0011), Le16(0x0070))));
  auto rsp = NextSig(TakeOut(), 0x03);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(4, (*rsp)[8] | (*rsp)[9] << 8);
  EXPECT_EQ(0u, Count(HID_DEV_EVT_OPEN));
}

void HostCback(UINT8, BD_ADDR, UINT8, UINT32, BT_HDR *p_buf) {
  if (p_buf != nullptr)
    GKI_freebuf(p_buf);
}

// Host and device use the same PSMs: while one role is registered the other's registration is
// refused and the first keeps its channels.
TEST_F(HidDevTest, HostAndDeviceDoNotRegisterOverEachOther) {
  HID_HostInit();
  hh_cb.trace_level = 0;
  EXPECT_EQ(HID_ERR_ALREADY_REGISTERED, HID_HostRegister(HostCback));
  Connected();

  ASSERT_EQ(HID_SUCCESS, HID_DevDeregister());
  ASSERT_EQ(HID_SUCCESS, HID_HostRegister(HostCback));
  tHID_DEV_REG_INFO reg = {};
  Addr(reg.host_addr, 1);
  reg.app_cback = DevCback;
  EXPECT_EQ(HID_ERR_ALREADY_REGISTERED, HID_DevRegister(&reg));
  EXPECT_TRUE(hh_cb.reg_flag);
  ASSERT_EQ(HID_SUCCESS, HID_HostDeregister());
  EXPECT_EQ(HID_SUCCESS, HID_DevRegister(&reg));
}

// Host A's check is still running when A's link drops; host B opens its control channel. A's
// late result, success or failure, leaves B's channel waiting for B's own check, which alone
// opens it.
TEST_F(HidDevTest, LateSecurityResultOfAnotherHostLeavesTheChannelWaiting) {
  ASSERT_EQ(HID_SUCCESS, HID_DevDeregister());
  tHID_DEV_REG_INFO reg = {};
  memset(reg.host_addr, 0xFF, BD_ADDR_LEN);
  reg.app_cback = DevCback;
  ASSERT_EQ(HID_SUCCESS, HID_DevRegister(&reg));
  g_hold_sec = true;
  LinkUp(0x38, 1);
  auto a = AskChannel(0x0011, 0x0070, 0x20);
  ASSERT_TRUE(a);
  EXPECT_EQ(1, RspResult(*a)); /* pending */
  LinkDown(kHandle);
  const uint16_t kB = 0x0022;
  LinkUp(0x38, 2, kB);
  auto b = AskChannel(0x0011, 0x0072, 0x21, kB);
  ASSERT_TRUE(b);
  EXPECT_EQ(1, RspResult(*b));
  ASSERT_EQ(2u, g_held.size());
  for (tBTM_STATUS late : {BTM_SUCCESS, BTM_FAILED_ON_SECURITY}) {
    FinishCheck(0, late);
    EXPECT_TRUE(Sigs(TakeOut()).empty()) << int(late);
    EXPECT_EQ(HID_CONN_STATE_SECURITY, hd_cb.conn.conn_state);
  }
  FinishCheck(1, BTM_SUCCESS);
  Out o = TakeOut();
  auto rsp = NextSig(o, 0x03);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(0, RspResult(*rsp));
  EXPECT_EQ(0x0072, (*rsp)[6] | (*rsp)[7] << 8);
  EXPECT_TRUE(NextSig(o, 0x04));
}

TEST_F(HidDevTest, LostLinkIsPagedEverySecondUpTo16Times) {
  Connected();
  HciEvent(0x05, {0x00, uint8_t(kHandle), uint8_t(kHandle >> 8), 0x08});
  TakeOut();
  ASSERT_EQ(HID_DEV_ST_CONNECTING, hd_cb.dev_state);
  int pages = 0;
  for (int s = 0; s < 40 && Count(HID_DEV_EVT_CLOSE) == 0; s++) {
    Seconds(1);
    Out o = TakeOut();
    if (!HasCmd(o, 0x0405))
      continue;
    pages++;
    BD_ADDR a;
    Addr(a, 1);
    HciEvent(0x03, {0x04, 0x00, 0x00, a[5], a[4], a[3], a[2], a[1], a[0], 0x01, 0x00});
    TakeOut();
  }
  EXPECT_EQ(16, pages);
  EXPECT_EQ(16u, Count(HID_DEV_EVT_RETRYING));
  EXPECT_EQ(1u, Count(HID_DEV_EVT_CLOSE));
  EXPECT_EQ(HID_DEV_ST_NO_CONN, hd_cb.dev_state);
}

// The host reconnects while our page retry is due and its security check runs past it: no
// page of ours, the host's channels are answered and open, and its disconnection is answered.
TEST_F(HidDevTest, HostReconnectingWhileARetryIsDueIsServed) {
  Connected();
  LinkDown(kHandle, 0x08);
  ASSERT_EQ(HID_DEV_ST_CONNECTING, hd_cb.dev_state);
  g_hold_sec = true;
  LinkUp();
  auto ctrl = AskChannel(0x0011, 0x0080, 0x40);
  ASSERT_TRUE(ctrl);
  EXPECT_EQ(1, RspResult(*ctrl));
  Seconds(3);
  Out o = TakeOut();
  EXPECT_FALSE(NextSig(o, 0x02)) << "a page of ours over the host's connection";
  EXPECT_FALSE(HasCmd(o, 0x0405));
  ASSERT_EQ(1u, g_held.size());
  g_hold_sec = false;
  FinishCheck(0, BTM_SUCCESS);
  o = TakeOut();
  auto ok = NextSig(o, 0x03);
  ASSERT_TRUE(ok);
  EXPECT_EQ(0, RspResult(*ok));
  uint16_t dcid = uint16_t((*ok)[4] | (*ok)[5] << 8);
  auto req = NextSig(o, 0x04);
  ASSERT_TRUE(req);
  Rx(1, Cmd(0x05, (*req)[1], Cat(Le16(dcid), {0, 0, 0, 0})));
  Rx(1, Cmd(0x04, 0x41, Cat(Le16(dcid), {0, 0})));
  TakeOut();
  PeerOpens(0x0013, 0x0081, 0x42);
  EXPECT_EQ(2u, Count(HID_DEV_EVT_OPEN));
  EXPECT_EQ(HID_CONN_STATE_CONNECTED, hd_cb.conn.conn_state);
  Seconds(3);
  EXPECT_FALSE(NextSig(TakeOut(), 0x02));
  Rx(1, Cmd(0x06, 0x43, Cat(Le16(dcid), Le16(0x0080))));
  /* The controller has sent what the link held so far. */
  Credits();
  auto disc = NextSig(TakeOut(), 0x07);
  ASSERT_TRUE(disc);
  EXPECT_EQ(Cat(Le16(dcid), Le16(0x0080)), Bytes(disc->begin() + 4, disc->end()));
}

// The client asks to connect while the host's own connection is under way (its control
// channel up, its interrupt channel to come): refused as in progress, no request of ours goes
// out, and the host's connection opens.
TEST_F(HidDevTest, ConnectWhileTheHostConnectsIsRefusedAsInProgress) {
  LinkUp();
  ctrl_ = PeerOpens(0x0011, 0x0070, 0x20);
  ASSERT_EQ(HID_CONN_STATE_CONNECTING_INTR, hd_cb.conn.conn_state);
  EXPECT_EQ(HID_ERR_CONN_IN_PROCESS, HID_DevConnect());
  EXPECT_FALSE(NextSig(TakeOut(), 0x02));
  EXPECT_EQ(ctrl_, hd_cb.conn.ctrl_cid);
  intr_ = PeerOpens(0x0013, 0x0071, 0x30);
  EXPECT_EQ(1u, Count(HID_DEV_EVT_OPEN));
  EXPECT_EQ(HID_DEV_ST_CONNECTED, hd_cb.dev_state);
}

// The device's interrupt request and the host's cross: the host's is refused, ours opens, and
// the pair has one interrupt channel, its own.
TEST_F(HidDevTest, CrossedInterruptRequestsLeaveOneChannel) {
  LinkUp();
  ASSERT_EQ(HID_SUCCESS, HID_DevConnect());
  uint16_t our_intr = CrossInterruptRequests(TakeOut());
  ASSERT_NE(0, our_intr);
  EXPECT_EQ(1u, Count(HID_DEV_EVT_OPEN));
  EXPECT_EQ(our_intr, hd_cb.conn.intr_cid);
  EXPECT_EQ(HID_CONN_STATE_CONNECTED, hd_cb.conn.conn_state);
}

TEST_F(HidDevTest, IdleLinkGoesToSniffAndBackBeforeTheNextReport) {
  Connected();
  /* Another peer's link: its mode changes are not the host link's. */
  const uint16_t kOther = 0x0022;
  LinkUp(0x38, 2, kOther);
  Seconds(59);
  EXPECT_FALSE(HasCmd(TakeOut(), HCI_SNIFF_MODE));
  Seconds(1);
  Bytes p;
  ASSERT_TRUE(HasCmd(TakeOut(), HCI_SNIFF_MODE, &p));
  EXPECT_EQ((Bytes{uint8_t(kHandle), uint8_t(kHandle >> 8), 0x40, 0x01, 0xA0, 0x00, 0x0A, 0x00,
                   0x14, 0x00}),
            p);
  HciEvent(0x0F, {0x00, 0x01, 0x03, 0x08}); /* Command Status of Sniff Mode */
  HciEvent(0x14, {0x00, uint8_t(kHandle), uint8_t(kHandle >> 8), 0x02, 0x20, 0x01});
  TakeOut();
  size_t mode_changes = Count(HID_DEV_EVT_MODE_CHG);
  HciEvent(0x14, {0x00, uint8_t(kOther), uint8_t(kOther >> 8), 0x00, 0x00, 0x00});
  TakeOut();
  EXPECT_EQ(mode_changes, Count(HID_DEV_EVT_MODE_CHG));
  EXPECT_EQ(BTM_PM_MD_SNIFF, hd_cb.curr_pm.mode);
  BT_HDR *p_buf = Sdu(5, 0x11);
  ASSERT_EQ(HID_SUCCESS, HID_DevSendData(FALSE, HID_PAR_REP_TYPE_INPUT, p_buf));
  Out o = TakeOut();
  EXPECT_TRUE(HasCmd(o, HCI_EXIT_SNIFF_MODE));
}

TEST_F(HidDevTest, SuspendAsksForPark) {
  Connected();
  Rx(ctrl_ == 0 ? 0x40 : ctrl_, {0x13});
  Bytes p;
  ASSERT_TRUE(HasCmd(TakeOut(), HCI_PARK_MODE, &p));
  EXPECT_EQ((Bytes{uint8_t(kHandle), uint8_t(kHandle >> 8), 0x80, 0x02, 0x40, 0x01}), p);
  EXPECT_EQ(HID_DEV_SUSP_CONN_ST, hd_cb.conn_substate);
}

TEST_F(HidDevTest, UnacceptableConfigurationIsAskedAgainWithTheHostsValues) {
  LinkUp();
  Rx(1, Cmd(0x02, 0x20, Cat(Le16(0x0011), Le16(0x0070))));
  Out o = TakeOut();
  auto rsp = NextSig(o, 0x03);
  auto req = NextSig(o, 0x04);
  ASSERT_TRUE(rsp && req);
  uint16_t dcid = uint16_t((*rsp)[4] | (*rsp)[5] << 8);
  /* Result 1 with the host's MTU of 200. */
  Rx(1, Cmd(0x05, (*req)[1], Cat(Cat(Le16(dcid), {0, 0, 1, 0}), {0x01, 0x02, 0xC8, 0x00})));
  auto again = NextSig(TakeOut(), 0x04);
  ASSERT_TRUE(again);
  Bytes opts(again->begin() + 8, again->end());
  EXPECT_EQ((Bytes{0x01, 0x02, 0xC8, 0x00}), Bytes(opts.begin(), opts.begin() + 4));
}

/* ---- the host side ---- */

struct HostEv {
  uint8_t handle, event;
  uint32_t data;
};
std::vector<HostEv> g_host_events;

void HostEvents(UINT8 handle, BD_ADDR, UINT8 event, UINT32 data, BT_HDR *p_buf) {
  g_host_events.push_back({handle, event, data});
  if (p_buf != nullptr)
    GKI_freebuf(p_buf);
}

class HidHostTest : public L2capStackTest {
 protected:
  void SetUp() override {
    L2capStackTest::SetUp();
    g_host_events.clear();
    g_hold_sec = false;
    g_held.clear();
    HID_HostInit();
    hh_cb.trace_level = 0;
    ASSERT_EQ(HID_SUCCESS, HID_HostRegister(HostEvents));
    ASSERT_EQ(HID_SUCCESS, HID_HostSetSecurityLevel("", 0));
    TakeOut();
  }
  void TearDown() override {
    HID_HostDeregister();
    L2capStackTest::TearDown();
  }
  /* Device `last` added with no attributes; its slot. */
  static UINT8 Add(uint8_t last = 1) {
    BD_ADDR a;
    Addr(a, last);
    UINT8 h = 0xFF;
    EXPECT_EQ(HID_SUCCESS, HID_HostAddDev(a, 0, &h));
    return h;
  }
  static size_t HostCount(uint8_t event) {
    size_t n = 0;
    for (auto &e : g_host_events)
      n += e.event == event;
    return n;
  }
};

// A device's check is still running when its link drops. Its late result, success or failure,
// reaches neither the next device in its slot nor the same device's next connection; the
// check of the connection that asked still opens it.
TEST_F(HidHostTest, LateSecurityResultReachesNoLaterConnection) {
  BD_ADDR a, b;
  Addr(a, 1);
  Addr(b, 2);
  UINT8 h = 0xFF;
  ASSERT_EQ(HID_SUCCESS, HID_HostAddDev(a, 0, &h));
  g_hold_sec = true;
  LinkUp(0x38, 1);
  ASSERT_TRUE(AskChannel(0x0011, 0x0070, 0x20));
  LinkDown(kHandle);
  ASSERT_EQ(HID_SUCCESS, HID_HostRemoveDev(h));
  ASSERT_EQ(HID_SUCCESS, HID_HostAddDev(b, 0, &h));
  ASSERT_EQ(0, h);
  const uint16_t kB = 0x0022;
  LinkUp(0x38, 2, kB);
  ASSERT_TRUE(AskChannel(0x0011, 0x0072, 0x21, kB));
  ASSERT_EQ(2u, g_held.size());
  for (tBTM_STATUS late : {BTM_SUCCESS, BTM_FAILED_ON_SECURITY}) {
    FinishCheck(0, late);
    EXPECT_TRUE(Sigs(TakeOut()).empty()) << int(late);
    EXPECT_EQ(HID_CONN_STATE_SECURITY, hh_cb.devices[h].conn.conn_state);
  }
  FinishCheck(1, BTM_SUCCESS);
  Out o = TakeOut();
  auto rsp = NextSig(o, 0x03);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(0, RspResult(*rsp));
  EXPECT_EQ(HID_CONN_STATE_CONNECTING_INTR, hh_cb.devices[h].conn.conn_state);

  /* B opens its control channel again and drops the link before its check ends; the client
   * then opens B: the old check's result leaves the client's connection alone. */
  LinkDown(kB);
  LinkUp(0x38, 2, kB);
  ASSERT_TRUE(AskChannel(0x0011, 0x0074, 0x22, kB));
  ASSERT_EQ(3u, g_held.size());
  LinkDown(kB);
  g_host_events.clear();
  ASSERT_EQ(HID_SUCCESS, HID_HostOpenDev(h));
  TakeOut();
  tHID_CONN before = hh_cb.devices[h].conn;
  ASSERT_EQ(HID_CONN_STATE_CONNECTING_CTRL, before.conn_state);
  for (tBTM_STATUS late : {BTM_FAILED_ON_SECURITY, BTM_SUCCESS}) {
    FinishCheck(2, late);
    EXPECT_TRUE(Sigs(TakeOut()).empty()) << int(late);
    EXPECT_EQ(HID_CONN_STATE_CONNECTING_CTRL, hh_cb.devices[h].conn.conn_state);
    EXPECT_EQ(before.ctrl_cid, hh_cb.devices[h].conn.ctrl_cid);
  }
  EXPECT_EQ(0u, HostCount(HID_HDEV_EVT_CLOSE));
}

/* HID channels L2CAP still holds (the four HID PSMs). */
int LiveHidChannels() {
  int n = 0;
  for (auto &c : l2cb.ccb_pool)
    if (c.in_use && c.p_rcb != nullptr &&
        (c.p_rcb->psm == 0x0011 || c.p_rcb->psm == 0x0013 || c.p_rcb->psm == 0x8001 ||
         c.p_rcb->psm == 0x8003))
      n++;
  return n;
}

/* The peer answers every Disconnection Request in `o`; how many there were. */
int AnswerDisconnects(const Out &o) {
  int n = 0;
  for (auto &sig : Sigs(o)) {
    if (sig[0] != 0x06)
      continue;
    Rx(1, Cmd(0x07, sig[1], Bytes(sig.begin() + 4, sig.end())));
    n++;
  }
  TakeOut();
  return n;
}

// A device removed while its connection is under way or ending, in each state but idle: our
// own request outstanding (1), its control channel up and its interrupt channel awaited (2),
// both channels accepted and being configured (3), its control channel closed by the device
// and its interrupt channel still open (5), its control channel's check running (6). Its
// channels are closed (a pending request refused), no HID channel is left, and the held
// check's late result changes nothing.
TEST_F(HidHostTest, RemovedDeviceLeavesNoChannelInAnyState) {
  for (uint8_t st :
       {HID_CONN_STATE_CONNECTING_CTRL, HID_CONN_STATE_CONNECTING_INTR, HID_CONN_STATE_CONFIG,
        HID_CONN_STATE_DISCONNECTING, HID_CONN_STATE_SECURITY}) {
    SCOPED_TRACE(int(st));
    UINT8 h = Add();
    LinkUp();
    g_held.clear();
    g_hold_sec = st == HID_CONN_STATE_SECURITY;
    if (st == HID_CONN_STATE_CONNECTING_CTRL) {
      ASSERT_EQ(HID_SUCCESS, HID_HostOpenDev(h));
      TakeOut();
    } else if (st == HID_CONN_STATE_SECURITY) {
      ASSERT_TRUE(AskChannel(0x0011, 0x0070, 0x20));
    } else {
      uint16_t ctrl = PeerOpens(0x0011, 0x0070, 0x20);
      ASSERT_NE(0, ctrl);
      if (st == HID_CONN_STATE_CONFIG) {
        ASSERT_TRUE(AskChannel(0x0013, 0x0071, 0x22));
      } else if (st == HID_CONN_STATE_DISCONNECTING) {
        ASSERT_NE(0, PeerOpens(0x0013, 0x0071, 0x22));
        Rx(1, Cmd(0x06, 0x24, Cat(Le16(ctrl), Le16(0x0070))));
        TakeOut();
      }
    }
    ASSERT_EQ(st, hh_cb.devices[h].conn.conn_state);
    Credits();
    ASSERT_EQ(HID_SUCCESS, HID_HostRemoveDev(h));
    Out o = TakeOut();
    if (st == HID_CONN_STATE_SECURITY) {
      auto rsp = NextSig(o, 0x03);
      ASSERT_TRUE(rsp);
      EXPECT_NE(0, RspResult(*rsp)) << "the pending request is refused";
    }
    int closes = AnswerDisconnects(o);
    if (st != HID_CONN_STATE_CONNECTING_CTRL && st != HID_CONN_STATE_SECURITY) {
      EXPECT_EQ(st == HID_CONN_STATE_CONFIG ? 2 : 1, closes);
    }
    EXPECT_EQ(0, LiveHidChannels());
    if (!g_held.empty()) {
      FinishCheck(0, BTM_SUCCESS);
      EXPECT_TRUE(Sigs(TakeOut()).empty());
    }
    g_hold_sec = false;
    LinkDown(kHandle);
  }
}

// The host's interrupt request and the device's cross: the device's is refused, ours opens, and
// the slot has one interrupt channel, its own.
TEST_F(HidHostTest, CrossedInterruptRequestsLeaveOneChannel) {
  UINT8 h = Add();
  LinkUp();
  ASSERT_EQ(HID_SUCCESS, HID_HostOpenDev(h));
  uint16_t our_intr = CrossInterruptRequests(TakeOut());
  ASSERT_NE(0, our_intr);
  EXPECT_EQ(1u, HostCount(HID_HDEV_EVT_OPEN));
  EXPECT_EQ(our_intr, hh_cb.devices[h].conn.intr_cid);
  EXPECT_EQ(2, LiveHidChannels());
}

// A channel on a connectionless PSM (0x8001, 0x8003) with no control channel is refused with
// result 4: no report reaches the application, and the device's own control and interrupt
// channels then open.
TEST_F(HidHostTest, ConnectionlessPsmChannelWithoutControlIsRefused) {
  UINT8 h = Add();
  LinkUp();
  uint16_t scid = 0x0050;
  for (uint16_t psm : {0x8003, 0x8001}) {
    SCOPED_TRACE(psm);
    auto rsp = AskChannel(psm, scid, uint8_t(scid));
    ASSERT_TRUE(rsp);
    EXPECT_EQ(4, RspResult(*rsp));
    /* A report on the channel it would have had. */
    Rx(uint16_t((*rsp)[4] | (*rsp)[5] << 8), {0xA1, 0x01, 0x00, 0x04});
    TakeOut();
    EXPECT_EQ(HID_CONN_STATE_UNUSED, hh_cb.devices[h].conn.conn_state);
    scid++;
  }
  EXPECT_TRUE(g_host_events.empty());
  ASSERT_NE(0, PeerOpens(0x0011, 0x0070, 0x20));
  ASSERT_NE(0, PeerOpens(0x0013, 0x0071, 0x22));
  EXPECT_EQ(1u, HostCount(HID_HDEV_EVT_OPEN));
}

}  // namespace
