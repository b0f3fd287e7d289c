// The HID device side of HIDP on the real L2CAP: a host other than the registered one is
// refused, a lost link is paged every second up to 16 times, the link goes to sniff after 60 s
// without traffic and back to active before the next report, a suspend asks for park, and a
// configuration refused with "unacceptable parameters" is asked again with the host's values.
#include <gtest/gtest.h>

#include "../l2cap/l2cap_harness.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"
#include "stack/hid/hidd_api.h"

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

class HidDevTest : public L2capStackTest {
 protected:
  void SetUp() override {
    L2capStackTest::SetUp();
    g_events.clear();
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

  /* The one-second list moves `n` seconds; expired HID timers run their function. */
  static void Seconds(int n) {
    for (int i = 0; i < n; i++) {
      GKI_update_timer_list(&btu_cb.timer_queue, 1);
      TIMER_LIST_ENT *t;
      while ((t = btu_cb.timer_queue.p_first) != nullptr && t->ticks <= 0) {
        GKI_remove_from_timer_list(&btu_cb.timer_queue, t);
        if (t->event == BTU_TTYPE_USER_FUNC && t->param != 0)
          ((tBTU_TIMER_CALLBACK *)t->param)(t);
        else if (t->event == BTU_TTYPE_L2CAP_LINK || t->event == BTU_TTYPE_L2CAP_CHNL)
          l2c_process_timeout(t);
      }
    }
  }

  /* The next signalling command of this code sent to the host. */
  static std::optional<Bytes> NextSig(const Out &o, uint8_t code) {
    for (auto &s : Sigs(o))
      if (s[0] == code)
        return s;
    return std::nullopt;
  }

  /* The host opens a channel on `psm` with source CID `scid` and configures both ways; our
   * CID. `our_rsp` answers the daemon's configuration request (result and options). */
  uint16_t HostOpens(uint16_t psm, uint16_t scid, uint8_t id) {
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

  /* The host connects both channels; OPEN is reported. */
  void Connected() {
    LinkUp();
    ctrl_ = HostOpens(0x0011, 0x0070, 0x20);
    intr_ = HostOpens(0x0013, 0x0071, 0x30);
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

TEST_F(HidDevTest, IdleLinkGoesToSniffAndBackBeforeTheNextReport) {
  Connected();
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

}  // namespace
