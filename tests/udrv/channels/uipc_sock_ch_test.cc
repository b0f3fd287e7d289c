// Profile socket channels through the channel layer, with a real client on the socket.
#include "udrv/uipc_sock_ch.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channels_support.h"
#include "../held_callback.h"
#include "gki/gki.h"
#include "udrv/uipc.h"

using chtest::TraceHas;
using chtest::WaitFor;

namespace {

chtest::Receiver sock_rx;
void SockRxCback(BT_HDR *p_msg) {
  sock_rx.Take(p_msg);
}

int Connect(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ClosedByPeer(int fd) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0)
    return false;
  char b;
  return read(fd, &b, 1) == 0;
}

BT_HDR *InlineBuf(const std::string &s) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + s.size()));
  p->event = 0;
  p->offset = 0;
  p->len = (UINT16)s.size();
  p->layer_specific = 9;
  memcpy(p + 1, s.data(), s.size());
  return p;
}

class SocketChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chtest::InitOnce();
    UIPC_Init((void *)dir_.path().c_str());
    chtest::ClearTrace();
    sock_rx.Clear();
  }
  void TearDown() override {
    for (int ch = 11; ch <= 35; ch++)
      UIPC_Close((tUIPC_CH_ID)ch);
    for (int ch = 48; ch <= 54; ch++)
      UIPC_Close((tUIPC_CH_ID)ch);
  }
  chtest::TempDir dir_;
};

TEST_F(SocketChannelTest, DataGatewayEventsCarryChannelAndSendWaitsForClient) {
  ASSERT_TRUE(UIPC_Open(11, SockRxCback));
  std::string path = dir_.path() + "bt-dg-socket0";
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  BT_HDR *p = InlineBuf("AT+CIND?\r");
  EXPECT_FALSE(UIPC_SendBuf(11, p));
  EXPECT_EQ(p->layer_specific, 0) << "no client yet: keep and retry";
  EXPECT_TRUE(TraceHas("uipc_sv_dg_send_buf channelId:11 was not open"));

  int c = Connect(path);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(WaitFor([] { return sock_rx.Count() >= 1; }));
  auto ev = sock_rx.Events();
  EXPECT_EQ(ev[0].event, UIPC_EVT_OPEN);
  EXPECT_EQ(ev[0].layer_specific, 11);

  EXPECT_TRUE(UIPC_SendBuf(11, p));  // freed
  char got[32] = {};
  ASSERT_EQ(read(c, got, sizeof(got)), 9);
  EXPECT_STREQ(got, "AT+CIND?\r");

  // A second client is refused while the first stays.
  int c2 = Connect(path);
  ASSERT_GE(c2, 0);
  EXPECT_TRUE(ClosedByPeer(c2));
  close(c2);

  // Data waiting is reported, then read by the user.
  ASSERT_EQ(write(c, "OK\r\n", 4), 4);
  ASSERT_TRUE(WaitFor([] {
    for (auto &e : sock_rx.Events())
      if (e.event == UIPC_EVT_RX_READY)
        return true;
    return false;
  }));
  for (auto &e : sock_rx.Events()) {
    if (e.event == UIPC_EVT_RX_READY) {
      EXPECT_EQ(e.layer_specific, 11);
    }
  }
  UINT8 buf[16];
  EXPECT_EQ(UIPC_Read(11, NULL, buf, sizeof(buf)), 4u);
  EXPECT_TRUE(UIPC_Ioctl(11, UIPC_REQ_RX_READY, NULL));

  // A client that leaves is closed and reported once; the slot is free for the next client,
  // which gets what is sent from then on.
  sock_rx.Clear();
  close(c);
  ASSERT_TRUE(WaitFor([] { return sock_rx.Count() == 1; }));
  EXPECT_EQ(sock_rx.Events()[0].event, UIPC_EVT_CLOSE);
  EXPECT_EQ(sock_rx.Events()[0].layer_specific, 11);
  EXPECT_FALSE(WaitFor([] { return sock_rx.Count() > 1; }, std::chrono::milliseconds(200)))
      << "no event after the close";
  c = Connect(path);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(WaitFor([] { return sock_rx.Count() == 2; }));
  EXPECT_EQ(sock_rx.Events()[1].event, UIPC_EVT_OPEN);
  EXPECT_TRUE(UIPC_SendBuf(11, InlineBuf("RING\r")));
  ASSERT_EQ(read(c, got, sizeof(got)), 5);

  // The user lets the client go: it sees its end, the user a close, and the server listens on.
  EXPECT_TRUE(UIPC_Ioctl(11, UIPC_RESET, NULL));
  EXPECT_TRUE(ClosedByPeer(c));
  close(c);
  ASSERT_TRUE(WaitFor([] { return sock_rx.Count() == 3; }));
  EXPECT_EQ(sock_rx.Events()[2].event, UIPC_EVT_CLOSE);
  c = Connect(path);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(WaitFor([] { return sock_rx.Count() == 4; }));
  EXPECT_EQ(sock_rx.Events()[3].event, UIPC_EVT_OPEN);
  close(c);

  UIPC_Close(11);
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "socket file removed";
  p = InlineBuf("x");
  EXPECT_FALSE(UIPC_SendBuf(11, p));
  EXPECT_EQ(p->layer_specific, 1) << "closed: do not retry";
  GKI_freebuf(p);
}

bool SawEvent(UINT16 event) {
  for (auto &e : sock_rx.Events())
    if (e.event == event)
      return true;
  return false;
}

/* A data-socket client that stops reading: no send holds its caller (the server task) while
 * the socket is full. The send that finds it full writes what fits and keeps the rest in the
 * buffer (layer_specific 0); once the client reads again, transmit-ready comes and the bytes
 * kept go out after those sent, in order. */
TEST_F(SocketChannelTest, SendToAClientThatStopsReadingNeverWaits) {
  ASSERT_TRUE(UIPC_Open(11, SockRxCback));
  int c = Connect(dir_.path() + "bt-dg-socket0");
  ASSERT_GE(c, 0);
  ASSERT_TRUE(WaitFor([] { return SawEvent(UIPC_EVT_OPEN); }));

  std::vector<uint8_t> all;
  BT_HDR *p_held = NULL;
  auto longest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 4000 && p_held == NULL; i++) {
    std::string s(2000, 0);
    for (char &ch : s)
      ch = char(all.size() * 7 + (&ch - s.data()) * 7 + 3);
    all.insert(all.end(), s.begin(), s.end());
    BT_HDR *p = InlineBuf(s);
    auto t0 = std::chrono::steady_clock::now();
    bool sent = UIPC_SendBuf(11, p);
    longest = std::max(longest, std::chrono::steady_clock::now() - t0);
    if (!sent) {
      ASSERT_EQ(0, p->layer_specific) << "a full socket is not a failure";
      ASSERT_GT(p->len, 0);
      p_held = p;
    }
  }
  ASSERT_NE(nullptr, p_held) << "the socket never filled";
  EXPECT_LT(longest, std::chrono::milliseconds(100)) << "a send waited on the client";

  sock_rx.Clear();
  ASSERT_TRUE(UIPC_Ioctl(11, UIPC_REQ_TX_READY, NULL));
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t buf[8192];
    while (got.size() < all.size()) {
      pollfd pf = {c, POLLIN, 0};
      if (poll(&pf, 1, 10000) <= 0)
        return;
      ssize_t n = read(c, buf, sizeof(buf));
      if (n <= 0)
        return;
      got.insert(got.end(), buf, buf + n);
    }
  });
  /* Each transmit-ready: the rest kept goes on, until it is all written. */
  while (p_held != NULL) {
    if (!WaitFor([] { return SawEvent(UIPC_EVT_TX_READY); }))
      break;
    sock_rx.Clear();
    if (UIPC_SendBuf(11, p_held)) {
      p_held = NULL;
    } else {
      ASSERT_EQ(0, p_held->layer_specific);
      ASSERT_TRUE(UIPC_Ioctl(11, UIPC_REQ_TX_READY, NULL));
    }
  }
  reader.join();
  if (p_held != NULL)
    GKI_freebuf(p_held);
  EXPECT_EQ(nullptr, p_held) << "no transmit-ready for the rest";
  ASSERT_EQ(all.size(), got.size());
  EXPECT_TRUE(all == got) << "bytes out of order";
  close(c);
}

// A channel's callback that closes that channel, on the channel's own server thread, returns: the
// close cannot wait for the thread it runs on. The channel is closed (its socket gone) and can be
// opened again.
TEST_F(SocketChannelTest, ACallbackClosesItsOwnChannel) {
  held_cb::ArmSelfClose(11, UIPC_EVT_OPEN);
  ASSERT_TRUE(UIPC_Open(11, held_cb::SelfCloseCallback));
  std::string path = dir_.path() + "bt-dg-socket0";
  int c = Connect(path);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(held_cb::WaitSelfClosed());
  EXPECT_TRUE(ClosedByPeer(c));
  close(c);
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "socket file removed";
  EXPECT_TRUE(UIPC_Open(11, SockRxCback));
}

TEST_F(SocketChannelTest, RefusalsOfTheFamilies) {
  EXPECT_FALSE(UIPC_Open(48, NULL));
  EXPECT_TRUE(TraceHas("uipc_sv_pan_open fail p_cback NULL"));
  ASSERT_TRUE(UIPC_Open(48, SockRxCback));
  EXPECT_FALSE(UIPC_Open(48, SockRxCback));
  EXPECT_TRUE(TraceHas("uipc_sv_pan_open channelId:48 already open"));
  EXPECT_FALSE(UIPC_Ioctl(48, UIPC_REQ_TX_FLUSH, NULL));
  EXPECT_TRUE(TraceHas("uipc_sv_pan_ioctl bad request:1"));
  EXPECT_FALSE(UIPC_Ioctl(49, UIPC_REQ_TX_READY, NULL));
  EXPECT_TRUE(TraceHas("uipc_sv_pan_ioctl channelId:49 not in use"));
  UINT8 buf[4];
  EXPECT_EQ(UIPC_Read(48, NULL, buf, 4), 0u);
  EXPECT_TRUE(TraceHas("uipc_sv_pan_read channelId:48 was not open"));
  EXPECT_EQ(access((dir_.path() + "bt-pan-socket0").c_str(), F_OK), 0);

  // Health sends use the pointer form; without a client the "not yet open" text.
  ASSERT_TRUE(UIPC_Open(31, SockRxCback));
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + sizeof(UINT8 *));
  static UINT8 apdu[] = {0xE2, 0x00, 0x00, 0x32};
  UINT8 *pa = apdu;
  memcpy(p + 1, &pa, sizeof(pa));
  p->offset = 0;
  p->len = sizeof(apdu);
  EXPECT_FALSE(UIPC_SendBuf(31, p));
  EXPECT_TRUE(TraceHas("uipc_sv_hl_send_buf channelId:31 was not yet open"));
  int c = Connect(dir_.path() + "bt-hl-socket0");
  ASSERT_TRUE(WaitFor([] { return sock_rx.Count() >= 1; }));
  EXPECT_TRUE(UIPC_SendBuf(31, p));
  UINT8 got[8];
  EXPECT_EQ(read(c, got, sizeof(got)), 4);
  close(c);
}

// A read that finds nothing says nothing of the client: the read error tells whether it has
// gone (its stream ended) or is still there.
TEST_F(SocketChannelTest, ReadErrorTellsAClientThatLeftFromOneWithNothingSent) {
  ASSERT_TRUE(UIPC_Open(31, SockRxCback));
  UINT16 ended = 7;
  ASSERT_TRUE(UIPC_Ioctl(31, UIPC_READ_ERROR, &ended));
  EXPECT_EQ(1, ended) << "no client";
  int c = Connect(dir_.path() + "bt-hl-socket0");
  ASSERT_GE(c, 0);
  ASSERT_TRUE(WaitFor([] { return SawEvent(UIPC_EVT_OPEN); }));
  UINT8 buf[4];
  EXPECT_EQ(0u, UIPC_Read(31, NULL, buf, sizeof(buf)));
  ASSERT_TRUE(UIPC_Ioctl(31, UIPC_READ_ERROR, &ended));
  EXPECT_EQ(0, ended) << "the client is still there";
  shutdown(c, SHUT_WR);
  ASSERT_TRUE(WaitFor([&] { return UIPC_Ioctl(31, UIPC_READ_ERROR, &ended) && ended == 1; }))
      << "the client's stream ended";
  close(c);
}

TEST_F(SocketChannelTest, NfcRelayDeliversRawEventsPerClient) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_NSA, SockRxCback));
  EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_NSA, SockRxCback));
  EXPECT_TRUE(TraceHas("uipc_sv_nsa_open already opened"));
  std::string path = dir_.path() + "./bt-nci-socket";
  int c0 = Connect(path);
  ASSERT_TRUE(WaitFor([] { return sock_rx.Count() == 1; }));
  int c1 = Connect(path);
  ASSERT_TRUE(WaitFor([] { return sock_rx.Count() == 2; }));
  ASSERT_EQ(write(c1, "\x20\x00\x01\x00", 4), 4);
  ASSERT_TRUE(WaitFor([] { return sock_rx.Count() == 3; }));
  auto ev = sock_rx.Events();
  EXPECT_EQ(ev[1].layer_specific, 1);
  EXPECT_EQ(ev[2].event, UIPC_EVT_RX_DATA);
  EXPECT_EQ(ev[2].layer_specific, 1);
  EXPECT_EQ(ev[2].data, std::string("\x20\x00\x01\x00", 4));
  EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_NSA, 1, (UINT8 *)"\x40\x00", 2));
  char got[4];
  EXPECT_EQ(read(c1, got, sizeof(got)), 2);
  close(c0);
  close(c1);
}

}  // namespace
