// The server data gateway module's data path with a real socket server and client, RFCOMM's
// port and the stack task replaced at link level (dg_data_fakes.h); the test's thread is the
// server task. Peer bytes wait in the port until a client is there and the socket takes them,
// with one buffer held meanwhile; socket bytes go to the port in buffers of at most the frame
// size with room for the headers, and not at all while the peer stops us.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dg_data_fakes.h"
#include "gki/gki.h"
#include "gki_fixture.h"
#include "server/dg/zivo_sv_dg.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "stack/rfcomm/port_api.h"
#include "udrv/uipc.h"

namespace {

using namespace std::chrono_literals;
using dgfake::Pump;
using dgfake::S;

constexpr UINT16 kPort = 3;

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto &c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

int Connect(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// Reads what is there now.
std::string ReadNow(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0)
      return out;
    out.append(buf, size_t(n));
  }
}

size_t PortQueued() {
  std::lock_guard<std::mutex> l(S().mu);
  return S().port_rx.size();
}

std::string Written() {
  std::lock_guard<std::mutex> l(S().mu);
  return S().written;
}

class DgData : public ::testing::Test {
 protected:
  void SetUp() override {
    gki_test::Start();
    char tmpl[] = "/tmp/zivo_dg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    UIPC_Init((void *)dir_.c_str());
    dgfake::Reset();
    zivo_sv_dg_init();
    con_ = zivo_sv_dg_configure_connection(ZIVO_SV_DG_ROLE_SERVER, 1);
    ASSERT_NE(con_, nullptr);
    S().app_id = con_->app_id;
    tZIVO_SV_DG_CO_OPEN_MSG open = {kPort, con_->app_id, 1, 330};
    zivo_sv_dg_data_co_open(&open);
    ASSERT_EQ(con_->p_uipc->state, ZIVO_SV_DG_UIPC_STATE_OPENING);
    path_ = dir_ + "bt-dg-socket0";
  }
  void TearDown() override {
    if (fd_ >= 0)
      close(fd_);
    zivo_sv_dg_init();
    dgfake::PumpNow();
    dgfake::Reset();
    std::string cmd = "rm -rf " + dir_;
    (void)system(cmd.c_str());
  }
  void ClientConnects() {
    fd_ = Connect(path_);
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(Pump([&] { return con_->p_uipc->state == ZIVO_SV_DG_UIPC_STATE_CONNECTED; }));
  }
  void TxPath() { zivo_sv_dg_data_co_tx_path(kPort, con_->app_id); }

  std::string dir_, path_;
  tZIVO_SV_DG_CON *con_ = nullptr;
  int fd_ = -1;
};

// Bytes from the peer before any client, and across a client that leaves, wait in the port and
// reach the next client in order.
TEST_F(DgData, PeerBytesWaitForAClient) {
  dgfake::PortRx("one ");
  dgfake::PortRx("two ");
  TxPath();
  EXPECT_EQ(PortQueued(), 2u) << "nothing read without a client";
  EXPECT_TRUE(con_->p_port->pending_data_from_air);
  ClientConnects();
  std::string got;
  ASSERT_TRUE(Pump([&] { return (got += ReadNow(fd_)).size() >= 8; }));
  EXPECT_EQ(got, "one two ");
  EXPECT_EQ(PortQueued(), 0u);

  close(fd_);
  fd_ = -1;
  ASSERT_TRUE(Pump([&] { return con_->p_uipc->state == ZIVO_SV_DG_UIPC_STATE_OPENING; }));
  dgfake::PortRx("three");
  TxPath();
  EXPECT_EQ(PortQueued(), 1u);
  ClientConnects();
  got.clear();
  ASSERT_TRUE(Pump([&] { return (got += ReadNow(fd_)).size() >= 5; }));
  EXPECT_EQ(got, "three");
}

// A client that stops reading: the socket fills, one buffer is held and the rest stays in the
// port; reading again brings everything in order; a held buffer is given back at close.
TEST_F(DgData, ClientThatStopsReadingHoldsOneBuffer) {
  ClientConnects();
  /* Large buffers, so that the pools hold more than the socket takes. */
  constexpr size_t kChunk = 3000;
  const std::string all = Pattern(kChunk * 150, 7);
  for (size_t i = 0; i < all.size(); i += kChunk)
    dgfake::PortRx(all.substr(i, kChunk));
  TxPath();
  dgfake::PumpNow();
  EXPECT_EQ(con_->p_uipc->flow_to_app, ZIVO_SV_DG_UIPC_FLOW_OFF);
  EXPECT_NE(con_->p_port->p_pending_from_air, nullptr);
  size_t left = PortQueued();
  EXPECT_GT(left, 0u) << "the rest stays in RFCOMM";
  TxPath();
  EXPECT_EQ(PortQueued(), left) << "nothing more is read while the socket is full";

  std::string got;
  ASSERT_TRUE(Pump([&] { return (got += ReadNow(fd_)).size() >= all.size(); }, 20s));
  EXPECT_EQ(got.size(), all.size());
  EXPECT_TRUE(got == all) << "lost, repeated or reordered";

  // Full again, then the connection closes: the held buffer goes back to its pool.
  for (int i = 0; i < 150; i++)
    dgfake::PortRx(std::string(kChunk, 'x'));
  TxPath();
  ASSERT_NE(con_->p_port->p_pending_from_air, nullptr);
  {
    std::lock_guard<std::mutex> l(S().mu);
    for (BT_HDR *p : S().port_rx)
      GKI_freebuf(p);
    S().port_rx.clear();
  }
  UINT8 pool = 3;
  UINT16 free_before = GKI_poolfreecount(pool);
  tZIVO_SV_DG_CO_CLOSE_MSG close_msg = {kPort, con_->app_id};
  zivo_sv_dg_data_co_close(&close_msg);
  EXPECT_EQ(con_->p_port->p_pending_from_air, nullptr);
  EXPECT_EQ(GKI_poolfreecount(pool), free_before + 1);
  EXPECT_EQ(con_->p_uipc->state, ZIVO_SV_DG_UIPC_STATE_CLOSED);
}

// A session ends (its owner left) while the service still owes answers to its connections; the
// next session's connection takes the same slot. The departed session's listen answer, open
// failure and data-path close name none of the new session's connections: the new one stays as
// it is.
TEST_F(DgData, DepartedSessionsAnswersReachNoConnectionOfTheNext) {
  UINT8 departed = con_->app_id;
  zivo_sv_dg_init();
  tZIVO_SV_DG_CON *p_new = zivo_sv_dg_configure_connection(ZIVO_SV_DG_ROLE_CLIENT, 2);
  ASSERT_NE(p_new, nullptr);
  EXPECT_NE(p_new->app_id, departed);
  tBTA_DG evt;
  memset(&evt, 0, sizeof(evt));
  evt.listen.app_id = departed;
  evt.listen.handle = 7;
  zivo_sv_bta_dg_evt_hdlr(BTA_DG_LISTEN_EVT, &evt, sizeof(evt));
  memset(&evt, 0, sizeof(evt));
  evt.close.app_id = departed;
  evt.close.handle = 7;
  zivo_sv_bta_dg_evt_hdlr(BTA_DG_CLOSE_EVT, &evt, sizeof(evt));
  tZIVO_SV_DG_CO_CLOSE_MSG close_msg = {kPort, departed};
  zivo_sv_dg_data_co_close(&close_msg);
  EXPECT_EQ(zivo_sv_dg_get_con_by_app_id(p_new->app_id), p_new);
  EXPECT_TRUE(p_new->in_use);
  EXPECT_EQ(p_new->handle, 0);
  EXPECT_EQ(p_new->role, ZIVO_SV_DG_ROLE_CLIENT);
}

// A line error stops the reading and is cleared.
TEST_F(DgData, LineErrorIsClearedAndReadingStops) {
  ClientConnects();
  dgfake::PortRx("kept");
  S().read_rc = PORT_ERR_LINE;
  TxPath();
  EXPECT_EQ(S().clear_errors, 1);
  EXPECT_EQ(PortQueued(), 1u);
  TxPath();
  std::string got;
  ASSERT_TRUE(Pump([&] { return (got += ReadNow(fd_)).size() >= 4; }));
  EXPECT_EQ(got, "kept");
}

// Socket bytes to the port: at most one frame per read, with room for the headers; while the
// peer stops us, the socket is not read; when it lets us send again, the rest follows.
TEST_F(DgData, SocketBytesToThePortWithinTheFrameSize) {
  ClientConnects();
  const std::string up = Pattern(5000, 3);
  ASSERT_EQ(send(fd_, up.data(), up.size(), 0), ssize_t(up.size()));
  ASSERT_TRUE(Pump([&] { return Written().size() >= up.size(); }));
  EXPECT_EQ(Written(), up);
  EXPECT_LE(S().max_write, 330u);
  EXPECT_GE(S().writes, 16u);
  EXPECT_FALSE(S().bad_offset);

  S().peer_allows = false;
  int ready = S().rx_ready;
  ASSERT_EQ(send(fd_, "more", 4, 0), 4);
  ASSERT_TRUE(Pump([&] { return S().rx_ready > ready; }));
  dgfake::Pump([] { return false; }, 200ms);
  EXPECT_EQ(S().rx_ready, ready + 1) << "the notice stays off while the peer stops us";
  EXPECT_EQ(Written().size(), up.size());
  // The peer lets us send: the service runs the receive path.
  S().peer_allows = true;
  zivo_sv_dg_data_co_rx_path(kPort, con_->app_id, 330);
  ASSERT_TRUE(Pump([&] { return Written().size() >= up.size() + 4; }));
  EXPECT_EQ(Written().substr(up.size()), "more");
}

// Socket bytes whose write to the port no buffer could carry stay with the connection and go
// when the server task tries its kept posts again, before anything read after them; so does a
// receive notice the service could not be given. Nothing is lost, and reading goes on.
TEST_F(DgData, SocketBytesAndNoticesNoBufferCarriedGoLater) {
  ClientConnects();
  S().exec_fails = 2;
  ASSERT_EQ(send(fd_, "first", 5, 0), 5);
  ASSERT_TRUE(Pump([&] { return S().exec_failed == 1; }));
  dgfake::Pump([] { return false; }, 100ms);
  EXPECT_EQ("", Written());
  zivo_sv_owner_retry_ends(); /* still no buffer */
  EXPECT_EQ(2, S().exec_failed);
  EXPECT_EQ("", Written());
  zivo_sv_owner_retry_ends();
  ASSERT_TRUE(Pump([&] { return Written() == "first"; })) << Written();
  ASSERT_EQ(send(fd_, " second", 7, 0), 7);
  ASSERT_TRUE(Pump([&] { return Written() == "first second"; })) << Written();

  S().rx_ready_fails = 1;
  ASSERT_EQ(send(fd_, " third", 6, 0), 6);
  ASSERT_TRUE(Pump([&] { return S().rx_ready_failed == 1; }));
  dgfake::Pump([] { return false; }, 100ms);
  EXPECT_EQ("first second", Written());
  zivo_sv_owner_retry_ends();
  ASSERT_TRUE(Pump([&] { return Written() == "first second third"; })) << Written();
}

// Socket bytes come while every buffer a read of the socket takes is out (pool 3 and the
// larger ones it falls back on; the small pools that carry the notices are not): the read
// waits for a buffer rather than arming the socket's notice again at once, which would bring it
// straight back for as long as the pool stays empty. Once a buffer returns, the bytes go, after
// a bounded number of notices.
TEST_F(DgData, SocketBytesWaitForAReadBufferWithoutSpinning) {
  ClientConnects();
  std::vector<void *> held;
  while (void *p = GKI_getbuf(GKI_get_pool_bufsize(3)))
    held.push_back(p);
  ASSERT_FALSE(held.empty());
  const int ready = S().rx_ready;
  ASSERT_EQ(send(fd_, "held", 4, 0), 4);
  ASSERT_TRUE(Pump([&] { return S().rx_ready > ready; }));
  dgfake::Pump([] { return false; }, 300ms);
  zivo_sv_owner_retry_ends(); /* the server task's next pass: still no buffer */
  dgfake::Pump([] { return false; }, 100ms);
  EXPECT_LE(S().rx_ready, ready + 2) << "the notice came back while no buffer was free";
  EXPECT_EQ("", Written());

  for (void *p : held)
    GKI_freebuf(p);
  zivo_sv_owner_retry_ends();
  ASSERT_TRUE(Pump([&] { return Written() == "held"; })) << Written();
  EXPECT_LE(S().rx_ready, ready + 3);
  ASSERT_EQ(send(fd_, " more", 5, 0), 5);
  ASSERT_TRUE(Pump([&] { return Written() == "held more"; })) << Written();
}

// What a connection still owes the port when it closes goes with it: the bytes are freed, and
// nothing reaches the port of the slot's next connection.
TEST_F(DgData, SocketBytesOwedAtACloseReachNoPort) {
  ClientConnects();
  S().exec_fails = 1;
  UINT16 free_before = GKI_poolfreecount(3);
  ASSERT_EQ(send(fd_, "owed", 4, 0), 4);
  ASSERT_TRUE(Pump([&] { return S().exec_failed == 1; }));
  tZIVO_SV_DG_CO_CLOSE_MSG close_msg = {kPort, con_->app_id};
  zivo_sv_dg_data_co_close(&close_msg);
  EXPECT_EQ(free_before, GKI_poolfreecount(3)) << "the bytes read were not freed";
  tZIVO_SV_DG_CO_OPEN_MSG open = {kPort + 1, con_->app_id, 1, 330};
  zivo_sv_dg_data_co_open(&open);
  zivo_sv_owner_retry_ends();
  dgfake::PumpNow();
  EXPECT_EQ(0u, S().writes);
  EXPECT_EQ("", Written());
}

// Bytes the client sends are read for the connection's link: when the service no longer holds
// that link open as it writes them (the peer left, and the next peer may hold the port by then),
// they reach no port.
TEST_F(DgData, SocketBytesForALinkThatEndedReachNoPort) {
  ClientConnects();
  S().link_open = false;
  int ready = S().rx_ready;
  ASSERT_EQ(send(fd_, "late", 4, 0), 4);
  ASSERT_TRUE(Pump([&] { return S().rx_ready > ready; }));
  EXPECT_EQ(0u, S().writes);
  EXPECT_EQ("", Written());
}

// The port's bytes are read for the connection's link: once the service no longer holds that
// link open (the peer left, and the next peer may hold the port by then), what the port has is
// not the connection's, and no client of its socket gets it.
TEST_F(DgData, PortBytesAfterTheLinkEndedReachNoClient) {
  dgfake::PortRx("next peer's");
  S().link_open = false;
  ClientConnects();
  TxPath();
  dgfake::PumpNow();
  EXPECT_EQ("", ReadNow(fd_));
  EXPECT_EQ(1u, PortQueued()) << "the next peer's bytes were taken";
}

}  // namespace
