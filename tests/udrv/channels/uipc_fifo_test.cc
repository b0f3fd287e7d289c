// FIFO channels: files on disk, the client's end opened by the test as a client would.
#include "udrv/uipc_fifo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "channels_support.h"
#include "../held_callback.h"
#include "gki/gki.h"

using chtest::TraceHas;
using chtest::WaitFor;

namespace {

chtest::Receiver rx;
void RxCback(BT_HDR *p_msg) {
  rx.Take(p_msg);
}

class FifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chtest::InitOnce();
    signal(SIGPIPE, SIG_IGN);
    uipc_fifo_init(dir_.path().c_str());
    chtest::ClearTrace();
    rx.Clear();
  }
  void TearDown() override {
    for (int i = 0; i < UIPC_FIFO_MAX; i++)
      if (uipc_fifo_cb.descs[i].in_use)
        uipc_fifo_close(i, TRUE);
  }
  std::string Path(const char *name) { return dir_.path() + name; }
  chtest::TempDir dir_;
};

TEST_F(FifoTest, SendFailsUntilClientOpensThenDelivers) {
  tUIPC_FIFO_DESC d =
      uipc_fifo_open("bt-hh-fifo", 4, NULL, UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_TX);
  ASSERT_EQ(d, 0);
  struct stat st;
  ASSERT_EQ(lstat(Path("bt-hh-fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0007, 0u) << "never world-accessible";

  const UINT8 msg[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(uipc_fifo_send(d, msg, sizeof(msg)));
  EXPECT_TRUE(TraceHas("ERROR uipc_fifo_send fifo desc not open:0"));

  int cfd = open(Path("bt-hh-fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(cfd, 0);
  ASSERT_TRUE(WaitFor([&] { return uipc_fifo_cb.descs[d].fd.load() >= 0; }));
  EXPECT_TRUE(uipc_fifo_send(d, msg, sizeof(msg)));
  UINT8 got[16];
  EXPECT_EQ(read(cfd, got, sizeof(got)), (ssize_t)sizeof(msg));
  EXPECT_EQ(memcmp(got, msg, sizeof(msg)), 0);

  // Reader gone: the write fails (SIGPIPE only traced by the daemon's handler).
  close(cfd);
  EXPECT_FALSE(uipc_fifo_send(d, msg, sizeof(msg)));
  EXPECT_TRUE(uipc_fifo_close(d, TRUE));
  EXPECT_NE(access(Path("bt-hh-fifo").c_str(), F_OK), 0);
}

TEST_F(FifoTest, ReaderThreadDeliversChunksInOrderThenClose) {
  tUIPC_FIFO_DESC d =
      uipc_fifo_open("bt-mce-tx-fifo-0", 44, RxCback,
                     UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_RX | UIPC_FIFO_MODE_RX_CBACK);
  ASSERT_GE(d, 0);
  int cfd = open(Path("bt-mce-tx-fifo-0").c_str(), O_WRONLY);  // waits for the daemon's open
  ASSERT_GE(cfd, 0);
  std::string sent(3000, 0);
  for (size_t i = 0; i < sent.size(); i++)
    sent[i] = (char)(i * 7 + 1);
  ASSERT_EQ(write(cfd, sent.data(), sent.size()), 3000);
  ASSERT_TRUE(WaitFor([&] {
    size_t total = 0;
    for (auto &e : rx.Events())
      total += e.len;
    return total == 3000;
  }));
  close(cfd);
  ASSERT_TRUE(WaitFor([&] { return !rx.Events().empty() && rx.Events().back().event == 2; }));

  std::string got;
  auto ev = rx.Events();
  for (size_t i = 0; i + 1 < ev.size(); i++) {
    EXPECT_EQ(ev[i].event, 3);
    EXPECT_LE(ev[i].len, 1024);
    EXPECT_EQ(ev[i].layer_specific, 44);
    got += ev[i].data;
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(ev.back().len, 0);
  EXPECT_EQ(ev.back().layer_specific, 44);
  EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto &e) { return e.event == 2; }), 1);
  EXPECT_TRUE(uipc_fifo_close(d, TRUE));
}

TEST_F(FifoTest, CloseOfReadingFifoDeliversCloseEventBeforeReturning) {
  tUIPC_FIFO_DESC d = uipc_fifo_open(
      "rx", 45, RxCback, UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_RX | UIPC_FIFO_MODE_RX_CBACK);
  ASSERT_GE(d, 0);
  int cfd = open(Path("rx").c_str(), O_WRONLY);
  ASSERT_GE(cfd, 0);
  ASSERT_TRUE(WaitFor([&] { return uipc_fifo_cb.descs[d].fd.load() >= 0; }));
  EXPECT_TRUE(uipc_fifo_close(d, FALSE));
  auto ev = rx.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, 2);
  EXPECT_EQ(access(Path("rx").c_str(), F_OK), 0) << "kept without del";
  close(cfd);
}

// A close waits for a reader that is in the user's callback, however long it stays there: once
// the close has returned, nothing of the closed opening reaches the user (the channel may be
// opened again meanwhile, and a late event would speak for that opening). The callback is held
// past the close's limit for the reader's own end.
TEST_F(FifoTest, CloseWaitsForTheReaderToLeaveTheCallback) {
  held_cb::Arm(UIPC_EVT_RX_DATA);
  tUIPC_FIFO_DESC d =
      uipc_fifo_open("rxh", 45, held_cb::Callback,
                     UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_RX | UIPC_FIFO_MODE_RX_CBACK);
  ASSERT_GE(d, 0);
  int cfd = open(Path("rxh").c_str(), O_WRONLY);
  ASSERT_GE(cfd, 0);
  ASSERT_EQ(write(cfd, "ab", 2), 2);
  ASSERT_TRUE(held_cb::WaitEntered());
  EXPECT_EQ(held_cb::kCallbackFirst, held_cb::StopWhileHeld([&] { uipc_fifo_close(d, TRUE); },
                                                            std::chrono::milliseconds(2000)));
  close(cfd);
}

TEST_F(FifoTest, EleventhFifoRefusedAndBadDescriptorsTouchNothing) {
  for (int i = 0; i < UIPC_FIFO_MAX; i++) {
    std::string n = "f" + std::to_string(i);
    EXPECT_EQ(uipc_fifo_open(n.c_str(), 39, NULL, UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_TX), i);
  }
  EXPECT_EQ(uipc_fifo_open("f10", 39, NULL, UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_TX), -1);
  EXPECT_TRUE(TraceHas("uipc_fifo_open mode no more FIFO descriptor free"));

  UINT8 b[4] = {};
  EXPECT_FALSE(uipc_fifo_send(-1, b, 4));
  EXPECT_TRUE(TraceHas("ERROR uipc_fifo_send bad fifo desc:-1"));
  EXPECT_EQ(uipc_fifo_read(-1, b, 4), 0u);
  EXPECT_TRUE(TraceHas("ERROR uipc_fifo_read bad FIFO desc:-1"));
  EXPECT_FALSE(uipc_fifo_close(-1, TRUE));
  EXPECT_TRUE(TraceHas("ERROR uipc_fifo_close bad FIFO desc:-1"));
  EXPECT_FALSE(uipc_fifo_close(10, TRUE));
}

TEST_F(FifoTest, ModeChecks) {
  struct Case {
    UIPC_FIFO_MODE mode;
    tUIPC_RCV_CBACK *cb;
    const char *trace;
  } cases[] = {
      {UIPC_FIFO_MODE_RX | UIPC_FIFO_MODE_TX, NULL, "uipc_fifo_open mode cannot be Rx and Tx"},
      {UIPC_FIFO_MODE_RX, NULL, "uipc_fifo_open bad Rx mode not specified"},
      {UIPC_FIFO_MODE_RX | UIPC_FIFO_MODE_RX_CBACK, NULL,
       "uipc_fifo_open no callback for read mode"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(uipc_fifo_open("m", 41, c.cb, c.mode), -1) << c.trace;
    EXPECT_TRUE(TraceHas(c.trace)) << c.trace;
  }
  std::string longname(100 - dir_.path().size(), 'x');
  EXPECT_EQ(uipc_fifo_open(longname.c_str(), 41, NULL, UIPC_FIFO_MODE_TX), -1);
  EXPECT_TRUE(TraceHas("uipc_fifo_open FIFO full name exceeds max length"));
}

// What may already be at the path: only a FIFO of ours is reused; something else of ours is
// replaced; a symbolic link is never followed; anything of another user is refused.
TEST_F(FifoTest, ExistingPathHandling) {
  const UIPC_FIFO_MODE tx = UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_TX;
  // A FIFO of ours, world-writable, left by an earlier run.
  ASSERT_EQ(mkfifo(Path("old").c_str(), 0600), 0);
  chmod(Path("old").c_str(), 0666);
  tUIPC_FIFO_DESC d = uipc_fifo_open("old", 7, NULL, tx);
  EXPECT_GE(d, 0);
  EXPECT_TRUE(TraceHas("FIFO already exist => let's work with it"));
  struct stat st;
  ASSERT_EQ(lstat(Path("old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  uipc_fifo_close(d, TRUE);

  // A symbolic link of ours pointing at a victim file: the link goes, the victim stays.
  std::string victim = Path("victim");
  int vfd = open(victim.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(vfd, 0);
  close(vfd);
  ASSERT_EQ(symlink(victim.c_str(), Path("link").c_str()), 0);
  d = uipc_fifo_open("link", 7, NULL, tx);
  ASSERT_GE(d, 0);
  ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(victim.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  uipc_fifo_close(d, TRUE);

  // Another user's FIFO and another user's file: refused, left alone.
  if (geteuid() == 0) {
    ASSERT_EQ(mkfifo(Path("theirs").c_str(), 0600), 0);
    ASSERT_EQ(chown(Path("theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(uipc_fifo_open("theirs", 7, NULL, tx), -1);
    EXPECT_EQ(lstat(Path("theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
  }
}

// A FIFO closed while its thread still waits in the open: the record is reused by another
// FIFO, and when a client later opens the old file, its descriptor never reaches the new one.
TEST_F(FifoTest, LateOpenOfClosedFifoNeverServesTheNextOne) {
  const UIPC_FIFO_MODE tx = UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_TX;
  tUIPC_FIFO_DESC a = uipc_fifo_open("a", 39, NULL, tx);
  ASSERT_EQ(a, 0);
  EXPECT_TRUE(uipc_fifo_close(a, FALSE));
  tUIPC_FIFO_DESC b = uipc_fifo_open("b", 40, NULL, tx);
  ASSERT_EQ(b, 0) << "the same record is reused";
  int afd = open(Path("a").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(afd, 0);
  usleep(50 * 1000);  // give a wrongly stored descriptor the chance to show
  const UINT8 msg[] = {9, 9, 9};
  EXPECT_FALSE(uipc_fifo_send(b, msg, 3));
  int bfd = open(Path("b").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(WaitFor([&] { return uipc_fifo_cb.descs[b].fd.load() >= 0; }));
  EXPECT_TRUE(uipc_fifo_send(b, msg, 3));
  UINT8 got[8];
  EXPECT_EQ(read(bfd, got, sizeof(got)), 3);
  EXPECT_EQ(read(afd, got, sizeof(got)), 0) << "nothing went to the old FIFO";
  close(afd);
  close(bfd);
}

TEST_F(FifoTest, PollReadAndPointerFormSend) {
  tUIPC_FIFO_DESC r = uipc_fifo_open(
      "pbs", 41, NULL, UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_RX | UIPC_FIFO_MODE_RX_POLL);
  ASSERT_GE(r, 0);
  ASSERT_TRUE(WaitFor([&] { return uipc_fifo_cb.descs[r].fd.load() >= 0; }));
  int wfd = open(Path("pbs").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(wfd, 0);
  ASSERT_EQ(write(wfd, "hello", 5), 5);
  UINT8 buf[16];
  EXPECT_EQ(uipc_fifo_read(r, buf, 16), 5u);
  EXPECT_TRUE(TraceHas("uipc_fifo_read read fail ret:5 expect:16"));
  EXPECT_EQ(uipc_fifo_read(r, buf, 16), 0u);  // nothing there
  close(wfd);

  tUIPC_FIFO_DESC t = uipc_fifo_open("pbc", 39, NULL, UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_TX);
  ASSERT_GE(t, 0);
  int rfd = open(Path("pbc").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(WaitFor([&] { return uipc_fifo_cb.descs[t].fd.load() >= 0; }));
  // Pointer form: the word after the header points to the data.
  static UINT8 payload[200000];
  for (size_t i = 0; i < sizeof(payload); i++)
    payload[i] = (UINT8)i;
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + sizeof(UINT8 *));
  UINT8 *pp = payload;
  memcpy(p + 1, &pp, sizeof(pp));
  p->offset = 10;
  p->len = 60000;
  // The pipe takes 65536 bytes at most: the first send is whole, the second partial.
  EXPECT_TRUE(uipc_fifo_send_pbuf(t, 0, p));  // freed
  p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + sizeof(UINT8 *));
  memcpy(p + 1, &pp, sizeof(pp));
  p->offset = 60010;
  p->len = 60000;
  EXPECT_FALSE(uipc_fifo_send_pbuf(t, 0, p));
  EXPECT_EQ(p->layer_specific, 1);
  int sent = p->offset - 60010;
  EXPECT_GT(sent, 0);
  EXPECT_EQ(p->len, 60000 - sent);
  std::string got;
  UINT8 chunk[4096];
  ssize_t n;
  while ((n = read(rfd, chunk, sizeof(chunk))) > 0)
    got.append((char *)chunk, n);
  EXPECT_EQ(got.size(), 60000u + sent);
  EXPECT_EQ(memcmp(got.data(), payload + 10, got.size()), 0);
  // The rest goes once the client has read.
  EXPECT_TRUE(uipc_fifo_send_pbuf(t, 0, p));
  EXPECT_EQ(read(rfd, chunk, sizeof(chunk)), (ssize_t)std::min<size_t>(4096, 60000 - sent));
  close(rfd);
}

TEST_F(FifoTest, PointerFormRefusals) {
  tUIPC_FIFO_DESC t = uipc_fifo_open("x", 39, NULL, UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_TX);
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + sizeof(UINT8 *));
  memset(p, 0, sizeof(BT_HDR) + sizeof(UINT8 *));
  p->layer_specific = 7;
  EXPECT_FALSE(uipc_fifo_send_pbuf(t, 0, p));  // not open yet
  EXPECT_TRUE(TraceHas("ERROR uipc_fifo_send_pbuf fifo desc not open:0"));
  EXPECT_EQ(p->layer_specific, 7) << "untouched";
  EXPECT_FALSE(uipc_fifo_send_pbuf(5, 0, p));
  EXPECT_TRUE(TraceHas("ERROR uipc_fifo_send_pbuf fifo desc not in use:5"));
  GKI_freebuf(p);
}

}  // namespace
