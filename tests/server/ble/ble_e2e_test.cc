/* The server's LE module end to end: the real daemon on the controller simulator, its clients
 * on the control socket. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "att_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kEnable = 1700, kDisable = 1701, kSetConfig = 101;

/* The LE peer: its link handle, its address on the wire (least significant byte first) and as
 * the client names it. */
constexpr uint16_t kLe = 0x0040;
const std::array<uint8_t, 6> kPeerWire = {0x02, 0x00, 0x0F, 0xDC, 0x1B, 0x00};
const CtlBytes kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};

void Put16(CtlBytes &b, size_t off, uint16_t v) {
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}
uint16_t Get16(const CtlBytes &b, size_t off) {
  return off + 2 <= b.size() ? uint16_t(b[off] | b[off + 1] << 8) : 0xFFFF;
}
uint32_t Get32(const CtlBytes &b, size_t off) {
  return off + 4 <= b.size() ? uint32_t(Get16(b, off) | Get16(b, off + 2) << 16) : 0xFFFFFFFF;
}
/* A 16-bit UUID in the 20-byte layout: length, then the value 4 bytes in. */
void Uuid16(CtlBytes &b, size_t off, uint16_t v) {
  Put16(b, off, 2);
  Put16(b, off + 4, v);
}
CtlBytes Slice(const CtlBytes &b, size_t off, size_t n) {
  return off + n <= b.size() ? CtlBytes(b.begin() + off, b.begin() + off + n) : CtlBytes{};
}

class BleServerE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "ble.cap"};
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    ASSERT_TRUE(b_.Connect(daemon_.socket_path()));
  }
  static int Status(ControlClient &c, uint16_t id, const CtlBytes &payload) {
    auto r = c.Request(id, payload);
    return r ? r->status() : -1;
  }
  /* The payload of the next event `id` to client a (empty: none in time). */
  CtlBytes Event(uint16_t id, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto e = a_.WaitEvent(id, timeout);
    return e ? e->payload : CtlBytes{};
  }
  /* The owner's GATT server application serving an LE peer: registration, a service with a
   * readable, writable, indicating characteristic and its descriptor, and the Service Changed
   * indication of the start, confirmed. */
  struct Served {
    uint8_t server_if = 0;
    uint16_t conn_id = 0, service_id = 0, h = 0;
  };
  void Serve(Served *out) {
    ASSERT_EQ(0, Status(a_, kEnable, CtlBytes(8, 0)));
    CtlBytes reg(32, 0);
    Uuid16(reg, 0, 0xABCD);
    auto r = a_.Request(1725, reg);
    ASSERT_TRUE(r) << daemon_.trace();
    ASSERT_EQ(4u, r->payload.size());
    EXPECT_EQ(0, r->status());
    uint8_t server_if = r->payload[2];
    EXPECT_NE(0, server_if);

    ASSERT_TRUE(ConnectLePeer(sim(), kLe, kPeerWire));
    CtlBytes open = Event(1753);
    ASSERT_EQ(12u, open.size()) << daemon_.trace();
    EXPECT_EQ(server_if, open[0]);
    EXPECT_EQ(kPeer, Slice(open, 1, 6));
    uint16_t conn_id = Get16(open, 8);

    CtlBytes create(32, 0);
    create[0] = server_if;
    Uuid16(create, 4, 0xFFF0);
    Put16(create, 26, 6);
    create[28] = 1;
    ASSERT_EQ(0, Status(a_, 1729, create));
    CtlBytes created = Event(1749);
    ASSERT_EQ(6u, created.size());
    EXPECT_EQ(server_if, created[0]);
    uint16_t service_id = Get16(created, 2);
    EXPECT_EQ(40, service_id);
    EXPECT_EQ(0, Get16(created, 4));

    /* A readable, writable characteristic that indicates, then its configuration descriptor. */
    uint16_t attr[2];
    for (int is_descr = 0; is_descr < 2; is_descr++) {
      CtlBytes add(28, 0);
      add[0] = uint8_t(is_descr);
      Put16(add, 2, service_id);
      Uuid16(add, 4, is_descr ? 0x2902 : 0xFFF1);
      Put16(add, 24, 0x0011);
      add[26] = 0x2A;
      ASSERT_EQ(0, Status(a_, 1730, add));
      CtlBytes added = Event(1750);
      ASSERT_EQ(10u, added.size());
      EXPECT_EQ(service_id, Get16(added, 2));
      attr[is_descr] = Get16(added, 4);
      EXPECT_EQ(0, Get16(added, 6));
      EXPECT_EQ(is_descr, added[8]);
    }
    uint16_t h = attr[0];
    EXPECT_EQ(h + 1, attr[1]);

    CtlBytes start(4, 0);
    Put16(start, 0, service_id);
    start[2] = 2;
    ASSERT_EQ(0, Status(a_, 1733, start));
    EXPECT_EQ((CtlBytes{server_if, 0, uint8_t(service_id), uint8_t(service_id >> 8), 0, 0}),
              Event(1757));
    EXPECT_EQ((Bytes{0x1D, 0x03, 0x00, 0x01, 0x00, 0xFF, 0xFF}), NextAtt(sim(), kLe));
    ASSERT_TRUE(SendAtt(sim(), kLe, {0x1E}));
    *out = {server_if, conn_id, service_id, h};
  }
  CtrlSim *sim() { return daemon_.sim(); }
  Daemon daemon_;
  ControlClient a_, b_;
};

/* One client owns LE service: the exact enable frames, a second enable, other clients'
 * requests, disable rules, short records, and the owner's disconnection freeing the module. */
TEST_F(BleServerE2e, OwnershipAndRecordLengths) {
  /* No owner yet: every request but enable gets 1601. */
  EXPECT_EQ(1601, Status(a_, kDisable, CtlBytes(4, 0)));
  EXPECT_EQ(1601, Status(a_, 1725, CtlBytes(32, 0)));

  ASSERT_TRUE(a_.SendRaw(CtlBytes{0x0A, 0x00, 0xA4, 0x06, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto r = a_.WaitReply(kEnable);
  ASSERT_TRUE(r);
  EXPECT_EQ((CtlBytes{0x00, 0x00}), r->payload);
  const CtlBytes &raw = a_.raw();
  ASSERT_GE(raw.size(), 6u);
  EXPECT_EQ((CtlBytes{0x04, 0x00, 0xA4, 0x86, 0x00, 0x00}), CtlBytes(raw.end() - 6, raw.end()));

  EXPECT_EQ(203, Status(a_, kEnable, CtlBytes(8, 0)));
  EXPECT_EQ(203, Status(b_, kEnable, CtlBytes(8, 0)));
  EXPECT_EQ(205, Status(b_, kDisable, CtlBytes(4, 0)));
  struct {
    uint16_t id;
    size_t len;
  } others[] = {{1702, 56}, {1703, 7}, {1710, 8}, {1727, 8}, {1725, 32}, {1733, 4}};
  for (auto &o : others)
    EXPECT_EQ(205, Status(b_, o.id, CtlBytes(o.len, 0))) << o.id;

  /* A record shorter than its size: 200, nothing done (the owner stays). */
  EXPECT_EQ(200, Status(a_, kDisable, CtlBytes(3, 0)));
  EXPECT_EQ(200, Status(a_, 1731, CtlBytes(607, 0)));
  EXPECT_EQ(203, Status(b_, kEnable, CtlBytes(8, 0)));

  /* The owner leaves: another client can take the module. */
  a_.Close();
  bool taken = false;
  for (int i = 0; i < 50 && !taken; i++) {
    int s = Status(b_, kEnable, CtlBytes(8, 0));
    taken = s == 0;
    if (!taken)
      std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(taken);
  EXPECT_EQ(0, Status(b_, kDisable, CtlBytes(4, 0)));
  EXPECT_EQ(1601, Status(b_, kDisable, CtlBytes(4, 0)));

  /* Bluetooth off: 208, and the module stays free. */
  CtlBytes cfg(928, 0);
  ASSERT_EQ(0, Status(b_, kSetConfig, cfg));
  ASSERT_TRUE(b_.WaitEvent(1001));
  EXPECT_EQ(208, Status(b_, kEnable, CtlBytes(8, 0)));
  EXPECT_EQ(1601, Status(b_, kDisable, CtlBytes(4, 0)));
}

/* The LE module's owner reaches none of the GATT client registrations of other modules: the
 * HID host of another client (which keeps one for LE devices) survives the owner's
 * deregistration requests for every other id and the disable of LE, and still answers its
 * own client. */
TEST_F(BleServerE2e, DisableAndDeregistrationsKeepToTheModulesOwnApplications) {
  auto hh = b_.Request(400, {0}, 10s);
  ASSERT_TRUE(hh);
  ASSERT_EQ(0, hh->status());
  ASSERT_EQ(0, Status(a_, kEnable, CtlBytes(8, 0)));
  CtlBytes reg(32, 0);
  Uuid16(reg, 0, 0x1234);
  auto r = a_.Request(1708, reg);
  ASSERT_TRUE(r && r->payload.size() == 4);
  ASSERT_EQ(0, r->status());
  const uint8_t own = r->payload[2];
  for (uint8_t client_if = 1; client_if < 16; client_if++) {
    if (client_if != own) {
      EXPECT_NE(0, Status(a_, 1709, {client_if})) << int(client_if);
    }
  }
  EXPECT_EQ(0, Status(a_, 1709, {own}));
  EXPECT_EQ(0, Status(a_, kDisable, CtlBytes(4, 0)));
  auto off = b_.Request(401, {}, 10s);
  ASSERT_TRUE(off);
  EXPECT_EQ(0, off->status()) << "the HID host was torn down by another module";
}

/* A GATT server application of the owner against an LE peer, byte for byte: registration,
 * a service with a characteristic and its descriptor, the Service Changed indication of the
 * start, the peer's read and write answered by the client, an indication and its
 * confirmation; values longer than their fields are refused with nothing sent. */
TEST_F(BleServerE2e, GattServerServesAnLePeer) {
  Served sv;
  ASSERT_NO_FATAL_FAILURE(Serve(&sv));
  const uint16_t conn_id = sv.conn_id, h = sv.h;

  /* The peer reads: the client answers with the request's transaction id. */
  ASSERT_TRUE(SendAtt(sim(), kLe, {0x0A, uint8_t(h), uint8_t(h >> 8)}));
  CtlBytes rd = Event(1751);
  ASSERT_EQ(24u, rd.size());
  EXPECT_EQ(kPeer, Slice(rd, 0, 6));
  uint32_t trans_id = Get32(rd, 8);
  EXPECT_EQ(conn_id, Get16(rd, 12));
  EXPECT_EQ(h, Get16(rd, 14));
  EXPECT_EQ((CtlBytes{0, 0, 0, 0, 0, 0}), Slice(rd, 16, 6));
  CtlBytes rsp(614, 0);
  Put16(rsp, 0, conn_id);
  Put16(rsp, 2, uint16_t(trans_id));
  Put16(rsp, 6, h);
  Put16(rsp, 10, 3);
  rsp[13] = 'a';
  rsp[14] = 'b';
  rsp[15] = 'c';
  ASSERT_EQ(0, Status(a_, 1732, rsp));
  EXPECT_EQ((Bytes{0x0B, 'a', 'b', 'c'}), NextAtt(sim(), kLe));

  /* The peer writes: the value reaches the client, whose answer is a Write Response. */
  ASSERT_TRUE(SendAtt(sim(), kLe, {0x12, uint8_t(h), uint8_t(h >> 8), 0x01, 0x02}));
  CtlBytes wr = Event(1752);
  ASSERT_EQ(624u, wr.size());
  EXPECT_EQ(h, Get16(wr, 14));
  EXPECT_EQ(2, Get16(wr, 18));
  EXPECT_EQ((CtlBytes{0x01, 0x02, 0x00}), Slice(wr, 20, 3));
  EXPECT_EQ((CtlBytes{1, 0, 0, 0}), Slice(wr, 620, 4));
  Put16(rsp, 2, uint16_t(Get32(wr, 8)));
  Put16(rsp, 10, 0);
  ASSERT_EQ(0, Status(a_, 1732, rsp));
  EXPECT_EQ((Bytes{0x13}), NextAtt(sim(), kLe));

  /* Values longer than the record's 600 bytes: 200, nothing on the wire. */
  CtlBytes ind(608, 0);
  Put16(ind, 0, conn_id);
  Put16(ind, 2, h);
  ind[606] = 1;
  Put16(ind, 4, 601);
  EXPECT_EQ(200, Status(a_, 1731, ind));
  Put16(rsp, 10, 601);
  EXPECT_EQ(200, Status(a_, 1732, rsp));
  EXPECT_EQ(Bytes{}, NextAtt(sim(), kLe, 300ms));

  /* An indication waits for the peer's confirmation. */
  Put16(ind, 4, 2);
  ind[6] = 0x05;
  ind[7] = 0x06;
  ASSERT_EQ(0, Status(a_, 1731, ind));
  EXPECT_EQ((Bytes{0x1D, uint8_t(h), uint8_t(h >> 8), 0x05, 0x06}), NextAtt(sim(), kLe));
  EXPECT_EQ(CtlBytes{}, Event(1759, 300ms));
  ASSERT_TRUE(SendAtt(sim(), kLe, {0x1E}));
  EXPECT_EQ((CtlBytes{uint8_t(conn_id), uint8_t(conn_id >> 8), 0, 0, uint8_t(h), uint8_t(h >> 8)}),
            Event(1759));
}

/* A peer at MTU 517 reads by type the characteristic whose 300-byte value the client holds: the
 * one pair is cut to 253 value bytes so that its length octet (255) is true, and tshark decodes
 * the capture with nothing malformed. */
TEST_F(BleServerE2e, LongValueReadByTypeKeepsItsPairLengthTrue) {
  Served sv;
  ASSERT_NO_FATAL_FAILURE(Serve(&sv));
  const uint16_t h = sv.h;
  ASSERT_TRUE(SendAtt(sim(), kLe, {0x02, 0x05, 0x02}));
  EXPECT_EQ((Bytes{0x03, 0x05, 0x02}), NextAtt(sim(), kLe));
  ASSERT_TRUE(SendAtt(
      sim(), kLe, {0x08, uint8_t(h), uint8_t(h >> 8), uint8_t(h), uint8_t(h >> 8), 0xF1, 0xFF}));
  CtlBytes rd = Event(1751);
  ASSERT_EQ(24u, rd.size());
  CtlBytes rsp(614, 0);
  Put16(rsp, 0, sv.conn_id);
  Put16(rsp, 2, uint16_t(Get32(rd, 8)));
  Put16(rsp, 6, h);
  Put16(rsp, 10, 300);
  for (int i = 0; i < 300; i++)
    rsp[13 + i] = uint8_t(i);
  ASSERT_EQ(0, Status(a_, 1732, rsp));
  Bytes want = {0x09, 255, uint8_t(h), uint8_t(h >> 8)};
  for (int i = 0; i < 253; i++)
    want.push_back(uint8_t(i));
  EXPECT_EQ(want, NextAtt(sim(), kLe));

  daemon_.Stop();
  const std::string cap = daemon_.dir() + "/ble.cap";
  EXPECT_EQ("", TsharkMalformedLines(cap, "btatt"));
  auto rows = TsharkFields(cap, "btatt.opcode == 0x09", {"btatt.length", "btatt.handle"});
  ASSERT_EQ(1u, rows.size());
  char handle[8];
  snprintf(handle, sizeof(handle), "0x%04x", h);
  EXPECT_EQ((TsharkRow{{"255"}, {handle}}), rows[0]);
}

/* The controls on the wire: default and link PHYs with their reports, content filter
 * conditions refused or sent with their result, wake-up filtering that sets up passive
 * scanning before its reply, and a link's connection update. */
TEST_F(BleServerE2e, ControlsReachTheController) {
  ASSERT_EQ(0, Status(a_, kEnable, CtlBytes(8, 0)));
  ASSERT_TRUE(ConnectLePeer(sim(), kLe, kPeerWire));
  /* The content filter's result {status, type, action, entries left}; the wake-up filter's
   * {status, sub-command, action, entries left}. */
  sim()->SetReturnParams(0xFD57, {0x00, 0x05, 0x00, 0x0F});
  sim()->SetCommandHook([](CtrlSim &s, const HciPacket &pkt) {
    if (pkt.opcode() != 0xFCE9 || pkt.params().size() < 2)
      return false;
    s.SendCommandComplete(0xFCE9, {0x00, pkt.params()[0], pkt.params()[1], 0x03});
    return true;
  });

  CtlBytes phy(12, 0);
  phy[0] = 1;
  std::copy(kPeer.begin(), kPeer.end(), phy.begin() + 1);
  phy[7] = 0x02;
  phy[8] = 0x01;
  ASSERT_EQ(0, Status(a_, 1707, phy));
  auto cmd = sim()->WaitCommand(0x2031, 5s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ((Bytes{0x00, 0x02, 0x01}), cmd->params());
  EXPECT_EQ((CtlBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), Event(1764));

  /* The link's own PHYs: LE Set PHY, then the controller's PHY Update Complete. */
  phy[0] = 0;
  Put16(phy, 10, 0);
  ASSERT_EQ(0, Status(a_, 1707, phy));
  cmd = sim()->WaitCommand(0x2032, 5s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ((Bytes{uint8_t(kLe), uint8_t(kLe >> 8), 0x00, 0x02, 0x01, 0x00, 0x00}), cmd->params());
  ASSERT_TRUE(sim()->SendLeMeta(0x0C, {0x00, uint8_t(kLe), uint8_t(kLe >> 8), 0x02, 0x01}));
  CtlBytes upd_phy = Event(1764);
  ASSERT_EQ(12u, upd_phy.size());
  EXPECT_EQ(kPeer, Slice(upd_phy, 2, 6));
  EXPECT_EQ((CtlBytes{2, 1, 0}), Slice(upd_phy, 8, 3));

  ASSERT_EQ(0, Status(a_, 1706, kPeer));
  cmd = sim()->WaitCommand(0x2030, 5s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ((Bytes{uint8_t(kLe), uint8_t(kLe >> 8)}), cmd->params());
  CtlBytes info = Event(1763);
  ASSERT_EQ(12u, info.size());
  EXPECT_EQ(0, Get16(info, 0));
  EXPECT_EQ(kPeer, Slice(info, 2, 6));
  EXPECT_EQ((CtlBytes{1, 1, 0}), Slice(info, 8, 3));

  /* Content filter conditions: unknown types and data longer than the fields are refused
   * before anything is sent. */
  struct {
    uint8_t cond_type, data_len;
    int status;
  } apcf[] = {{0, 2, 200}, {8, 2, 200}, {6, 30, 200}, {5, 30, 200}, {5, 2, 0}};
  for (auto &c : apcf) {
    CtlBytes rec(68, 0);
    rec[2] = c.cond_type;
    rec[4] = c.data_len;
    rec[5] = 'a';
    rec[6] = 'b';
    size_t before = sim()->CountCommands(0xFD57);
    EXPECT_EQ(c.status, Status(a_, 1704, rec)) << int(c.cond_type) << "/" << int(c.data_len);
    if (c.status != 0) {
      EXPECT_EQ(before, sim()->CountCommands(0xFD57)) << int(c.cond_type);
    }
  }
  cmd = sim()->WaitCommand(0xFD57, 5s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ((Bytes{0x05, 0x00, 0x00, 'a', 'b'}), cmd->params());
  EXPECT_EQ((CtlBytes{0x00, 0x05, 0x00, 0x0F}), Event(1761));

  /* Content filtering switched on: {status, type 0, enable} from the controller. */
  sim()->SetReturnParams(0xFD57, {0x00, 0x00, 0x01});
  ASSERT_EQ(0, Status(a_, 1705, CtlBytes{1}));
  cmd = sim()->WaitCommand(0xFD57, 5s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ((Bytes{0x00, 0x01}), cmd->params());
  EXPECT_EQ((CtlBytes{0x00, 0x01}), Event(1762));

  /* Wake-up filter conditions: only address, local name and manufacturer data, with patterns
   * that fit their 20 bytes. */
  struct {
    uint8_t cond_type, len_off, data_len;
    int status;
  } wake[] = {{1, 0, 0, 200},  {2, 0, 0, 200},  {3, 0, 0, 200}, {6, 0, 0, 200},
              {4, 0, 21, 200}, {5, 2, 21, 200}, {4, 0, 2, 0}};
  for (auto &c : wake) {
    CtlBytes rec(56, 0);
    rec[0] = c.cond_type;
    rec[4 + c.len_off] = c.data_len;
    rec[5] = 'z';
    rec[6] = 'v';
    size_t before = sim()->CountCommands(0xFCE9);
    EXPECT_EQ(c.status, Status(a_, 1702, rec)) << int(c.cond_type) << "/" << int(c.data_len);
    if (c.status != 0) {
      EXPECT_EQ(before, sim()->CountCommands(0xFCE9)) << int(c.cond_type);
    }
  }

  /* Switching wake-up filtering on: the filter, then passive scanning, then the reply. */
  sim()->ClearReceived();
  ASSERT_TRUE(a_.Send(1703, CtlBytes(7, 1)));
  auto scan = sim()->WaitCommand(0x200B, 5s);
  ASSERT_TRUE(scan) << daemon_.trace();
  EXPECT_EQ((Bytes{0x00, 0x00, 0x08, 0x12, 0x00, 0x00, 0x00}), scan->params());
  auto enable = sim()->WaitCommand(0x200C, 5s);
  ASSERT_TRUE(enable);
  EXPECT_EQ((Bytes{0x01, 0x00}), enable->params());
  auto r = a_.WaitReply(1703);
  ASSERT_TRUE(r);
  EXPECT_EQ(0, r->status());
  /* The filter's enable (sub-command 5) went out before the scanning commands. */
  auto cmds = sim()->ReceivedCommands();
  auto pf = std::find_if(cmds.begin(), cmds.end(), [](const HciPacket &p) {
    return p.opcode() == 0xFCE9 && !p.params().empty() && p.params()[0] == 0x05;
  });
  auto scan_params = std::find_if(cmds.begin(), cmds.end(),
                                  [](const HciPacket &p) { return p.opcode() == 0x200B; });
  EXPECT_TRUE(pf < scan_params);

  /* LE Connection Update Complete: interval 0x30, latency 2, time-out 0x190. */
  ASSERT_TRUE(sim()->SendLeMeta(
      0x03, {0x00, uint8_t(kLe), uint8_t(kLe >> 8), 0x30, 0x00, 0x02, 0x00, 0x90, 0x01}));
  CtlBytes upd = Event(1765);
  ASSERT_EQ(14u, upd.size());
  EXPECT_EQ(0, Get16(upd, 0));
  EXPECT_EQ(kPeer, Slice(upd, 2, 6));
  EXPECT_EQ((CtlBytes{0x30, 0x00, 0x02, 0x00, 0x90, 0x01}), Slice(upd, 8, 6));
}

/* The owner leaves while the controller holds its wake-up filter command and another client
 * takes LE service: the held answer is not the new owner's, whose own request is answered. */
TEST_F(BleServerE2e, AHeldWakeUpFilterAnswerGoesToNoOneAfterItsOwnerLeft) {
  ASSERT_EQ(0, Status(a_, kEnable, CtlBytes(8, 0)));
  CtlBytes rec(56, 0);
  rec[0] = 4; /* local name */
  rec[4] = 2;
  rec[5] = 'z';
  rec[6] = 'v';
  sim()->SetSilent(0xFCE9);
  sim()->ClearReceived();
  ASSERT_TRUE(a_.Send(1702, rec));
  auto held = sim()->WaitCommand(0xFCE9, 5s);
  ASSERT_TRUE(held);
  ASSERT_GE(held->params().size(), 2u);
  a_.Close();
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_ble_client_disconnected: c=0"));
  ASSERT_EQ(0, Status(b_, kEnable, CtlBytes(8, 0)));
  sim()->SetSilent(0xFCE9, false);
  ASSERT_TRUE(sim()->SendCommandComplete(0xFCE9, {0x00, held->params()[0], held->params()[1], 3}));
  EXPECT_FALSE(b_.WaitReply(1702, 1s));
  EXPECT_EQ(0, Status(b_, 1702, rec));
}

/* The owner's content filter condition and switch, PHY read and default PHYs wait in the
 * controller while the owner leaves and another client takes LE service: their answers reach
 * nobody, and the new owner's own requests of each kind get their own answers, which are the
 * first of each event it receives. */
TEST_F(BleServerE2e, HeldFilterAndPhyAnswersGoToNoOneAfterTheirOwnerLeft) {
  auto hold = std::make_shared<std::atomic<bool>>(false);
  sim()->SetCommandHook([hold](CtrlSim &s, const HciPacket &pkt) {
    uint16_t op = pkt.opcode();
    if (op != 0xFD57 && op != 0x2030 && op != 0x2031)
      return false;
    if (*hold)
      return true;
    if (op != 0xFD57 || pkt.params().size() < 2)
      return false;
    /* {status, 0, enable} for the switch, {status, type, action, entries left} otherwise. */
    const Bytes &p = pkt.params();
    s.SendCommandComplete(op, p[0] == 0 ? Bytes{0x00, 0x00, p[1]} : Bytes{0x00, p[0], p[1], 0x0F});
    return true;
  });
  /* Commands go out together, so all the owner's requests are held at the controller. */
  sim()->SetCommandCredits(8);
  ASSERT_EQ(0, Status(a_, kEnable, CtlBytes(8, 0)));
  ASSERT_TRUE(ConnectLePeer(sim(), kLe, kPeerWire));
  ASSERT_EQ(0, Status(a_, 1706, kPeer));
  ASSERT_EQ(12u, Event(1763).size());

  CtlBytes cond(68, 0);
  cond[2] = 5; /* manufacturer data */
  cond[4] = 1;
  cond[5] = 'z';
  CtlBytes def_phy(12, 0);
  def_phy[0] = 1;
  def_phy[7] = 0x02;
  def_phy[8] = 0x02;
  *hold = true;
  ASSERT_EQ(0, Status(a_, 1704, cond));
  ASSERT_EQ(0, Status(a_, 1705, CtlBytes{1}));
  ASSERT_EQ(0, Status(a_, 1706, kPeer));
  ASSERT_EQ(0, Status(a_, 1707, def_phy));
  ASSERT_TRUE(sim()->WaitCommandCount(0xFD57, 2, 5s));
  ASSERT_TRUE(sim()->WaitCommandCount(0x2030, 2, 5s));
  ASSERT_TRUE(sim()->WaitCommandCount(0x2031, 1, 5s));
  /* One of each kind at a time: a second is failed at once, with nothing sent. */
  ASSERT_EQ(0, Status(a_, 1704, cond));
  EXPECT_EQ((CtlBytes{0x01, 0x05, 0x00, 0x00}), Event(1761));
  ASSERT_EQ(0, Status(a_, 1706, kPeer));
  CtlBytes refused = Event(1763);
  ASSERT_EQ(12u, refused.size());
  EXPECT_EQ(1, Get16(refused, 0));
  EXPECT_EQ(kPeer, Slice(refused, 2, 6));
  EXPECT_EQ(2u, sim()->CountCommands(0xFD57));
  EXPECT_EQ(2u, sim()->CountCommands(0x2030));
  a_.Close();
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_ble_client_disconnected: c=0"));
  ASSERT_EQ(0, Status(b_, kEnable, CtlBytes(8, 0)));

  /* The departed owner's answers, each unlike the new owner's: one filter entry fewer left,
   * filtering on, other PHYs, a failed default. */
  *hold = false;
  ASSERT_TRUE(sim()->SendCommandComplete(0xFD57, {0x00, 0x05, 0x00, 0x0E}));
  ASSERT_TRUE(sim()->SendCommandComplete(0xFD57, {0x00, 0x00, 0x01}));
  ASSERT_TRUE(sim()->SendCommandComplete(0x2030, {0x00, uint8_t(kLe), uint8_t(kLe >> 8), 2, 2}));
  ASSERT_TRUE(sim()->SendCommandComplete(0x2031, {0x0C}));
  /* The controller's answers reach the daemon apart from the new owner's requests: these wait
   * until the last answer is handled, as one of each kind at a time is taken. */
  ASSERT_TRUE(daemon_.WaitTrace("btm_ble_set_default_phy_complete failed, status: 12", 30s));

  EXPECT_EQ(0, Status(b_, 1704, cond));
  EXPECT_EQ(0, Status(b_, 1705, CtlBytes{0}));
  EXPECT_EQ(0, Status(b_, 1706, kPeer));
  EXPECT_EQ(0, Status(b_, 1707, def_phy));
  auto event = [this](uint16_t id) {
    auto e = b_.WaitEvent(id, 5s);
    return e ? e->payload : CtlBytes{};
  };
  EXPECT_EQ((CtlBytes{0x00, 0x05, 0x00, 0x0F}), event(1761));
  EXPECT_EQ((CtlBytes{0x00, 0x00}), event(1762));
  CtlBytes info = event(1763);
  ASSERT_EQ(12u, info.size());
  EXPECT_EQ(kPeer, Slice(info, 2, 6));
  EXPECT_EQ((CtlBytes{1, 1, 0}), Slice(info, 8, 3));
  EXPECT_EQ((CtlBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), event(1764));
}

/* Once the owner has gone, the device manager's reports reach no other client; a new owner
 * gets them. */
TEST_F(BleServerE2e, EventsAfterTheOwnerLeftAreDropped) {
  ASSERT_EQ(0, Status(a_, kEnable, CtlBytes(8, 0)));
  ASSERT_TRUE(ConnectLePeer(sim(), kLe, kPeerWire));
  const Bytes update = {0x00, uint8_t(kLe), uint8_t(kLe >> 8), 0x30, 0x00, 0x00, 0x00, 0x90, 0x01};
  ASSERT_TRUE(sim()->SendLeMeta(0x03, update));
  ASSERT_EQ(14u, Event(1765).size());

  a_.Close();
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_ble_client_disconnected"));
  ASSERT_TRUE(sim()->SendLeMeta(0x03, update));
  EXPECT_FALSE(b_.WaitEvent(1765, 1s));

  ASSERT_EQ(0, Status(b_, kEnable, CtlBytes(8, 0)));
  ASSERT_TRUE(sim()->SendLeMeta(0x03, update));
  auto e = b_.WaitEvent(1765);
  ASSERT_TRUE(e);
  EXPECT_EQ(14u, e->payload.size());
}

}  // namespace
