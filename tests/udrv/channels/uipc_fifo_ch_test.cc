// Profile channels on FIFOs, reached through the channel layer as their users reach them.
#include "udrv/uipc_fifo_ch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels_support.h"
#include "../held_callback.h"
#include "gki/gki.h"
#include "udrv/uipc.h"

using chtest::TraceHas;
using chtest::WaitFor;

namespace {

// File scope because the receive callback is a plain function that gets only the message, with no
// context argument. Every test here shares it, so SetUp clears it.
chtest::Receiver fifo_rx;
void FifoRxCback(BT_HDR *p_msg) {
  fifo_rx.Take(p_msg);
}

/* The daemon side of the SIGTERM test runs in a fresh image of this program (fork, then exec):
 * a child forked from this process, whose trace thread may hold the allocator's locks, can
 * deadlock. The variable carries the prefix and the descriptor of the ready pipe. */
constexpr char kSigtermChildVar[] = "ZIVO_FIFO_SIGTERM_CHILD";
// The argument reads "descriptor:prefix": with "7:/tmp/d/", atoi stops at the colon and gives 7,
// and the text after the first colon is the prefix, so later colons stay part of it. The caller
// must have checked that a colon is there. It never returns.
[[noreturn]] void SigtermChildMain(const char *arg) {
  int ready = atoi(arg);
  const char *prefix = strchr(arg, ':') + 1;
  GKI_init();
  UIPC_Init((void *)prefix);
  // The chain stops at the first open that fails, and the parent then gets 'n' instead of 'y'.
  bool ok = UIPC_Open(UIPC_CH_ID_HH, NULL) && UIPC_Open(39, NULL) && UIPC_Open(44, FifoRxCback) &&
            UIPC_Open(UIPC_CH_ID_PBS, FifoRxCback) && UIPC_Open(UIPC_CH_ID_AV_AUDIO, NULL) &&
            UIPC_Open(UIPC_CH_ID_SCO, NULL) && UIPC_Open(UIPC_CH_ID_CTRL, FifoRxCback);
  char c = ok ? 'y' : 'n';
  if (write(ready, &c, 1) != 1)
    _exit(3);
  // pause returns after any signal whose handler returns, so the loop keeps the process alive
  // until a signal really ends it.
  for (;;)
    pause();
}
// The initializer runs before main, so the re-executed image turns into the daemon side and never
// starts the test runner. In an ordinary run the variable is absent and this is just false.
[[maybe_unused]] const bool g_sigterm_child = [] {
  const char *arg = getenv(kSigtermChildVar);
  if (arg != nullptr && strchr(arg, ':') != nullptr)
    SigtermChildMain(arg);
  return false;
}();

class FifoChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chtest::InitOnce();
    UIPC_Init((void *)dir_.path().c_str());
    chtest::ClearTrace();
    fifo_rx.Clear();
  }
  // Closes a fixed list whether or not the test opened those channels, so a failed assertion
  // leaves none of them open for the next test. Closing a channel that is not open must therefore
  // stay harmless.
  void TearDown() override {
    for (tUIPC_CH_ID ch : {4, 7, 39, 40, 41, 42, 43, 44, 45, 46, 55, 56})
      UIPC_Close(ch);
  }
  // Adds no separator: with the prefix "/tmp/d/", "./bt-hh-fifo" becomes "/tmp/d/./bt-hh-fifo".
  std::string Path(const char *name) { return dir_.path() + name; }
  // A descriptor is handed out before the FIFO itself is open; fd turns non-negative only later,
  // on another thread, so tests poll this through WaitFor.
  bool Opened(tUIPC_FIFO_DESC d) { return d >= 0 && uipc_fifo_cb.descs[d].fd.load() >= 0; }
  chtest::TempDir dir_;
};

TEST_F(FifoChannelTest, HidFifoSendsOnceClientReadsAndIsRemovedAtClose) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_HH, NULL));
  std::string path = Path("./bt-hh-fifo");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  UINT8 report[] = {0xA1, 0x01, 0x00, 0x04};
  EXPECT_FALSE(UIPC_Send(UIPC_CH_ID_HH, 0, report, sizeof(report)));
  EXPECT_TRUE(TraceHas("ERROR uipc_fifo_send fifo desc not open:"));
  // A non-blocking open for reading succeeds without a writer, and its presence lets the daemon's
  // pending open for writing finish.
  int cfd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(WaitFor([&] { return Opened(uipc_sv_hh_cb.desc); }));
  EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_HH, 0, report, sizeof(report)));
  UINT8 got[8];
  EXPECT_EQ(read(cfd, got, sizeof(got)), 4);
  close(cfd);
  UIPC_Close(UIPC_CH_ID_HH);
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_HH, NULL));
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << "created again";
}

// Channels 39 and 40 are separate slots, numbered from 39: 40 uses uipc_pbc_cb[1] and the file
// ending in 1. Only a second open of the same slot is refused.
TEST_F(FifoChannelTest, PhonebookClientSlotsAndPointerForm) {
  ASSERT_TRUE(UIPC_Open(39, NULL));
  ASSERT_TRUE(UIPC_Open(40, NULL));
  EXPECT_FALSE(UIPC_Open(40, NULL));
  EXPECT_TRUE(TraceHas("ERROR uipc_pbc_open already open"));
  EXPECT_EQ(access(Path("./bt-pbc-fifo-0").c_str(), F_OK), 0);
  EXPECT_EQ(access(Path("./bt-pbc-fifo-1").c_str(), F_OK), 0);
  int cfd = open(Path("./bt-pbc-fifo-1").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(WaitFor([&] { return Opened(uipc_pbc_cb[1].desc); }));
  static char vcard[] = "BEGIN:VCARD\r\nEND:VCARD\r\n";
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + sizeof(char *));
  char *pv = vcard;
  // The buffer carries the address of the text, not the text, while len counts the bytes pointed
  // to (24 here). The text must outlive the send.
  memcpy(p + 1, &pv, sizeof(pv));
  p->offset = 0;
  p->len = (UINT16)strlen(vcard);
  EXPECT_TRUE(UIPC_SendBuf(40, p));  // freed
  char got[64] = {};
  EXPECT_EQ(read(cfd, got, sizeof(got)), (ssize_t)strlen(vcard));
  EXPECT_STREQ(got, vcard);
  close(cfd);
  UIPC_Close(40);
  EXPECT_EQ(access(Path("./bt-pbc-fifo-1").c_str(), F_OK), 0) << "close keeps the file";
  EXPECT_TRUE(UIPC_Open(40, NULL));
}

TEST_F(FifoChannelTest, MessageFifoFromClientDeliversWithChannelAndCloses) {
  ASSERT_TRUE(UIPC_Open(45, FifoRxCback));
  EXPECT_FALSE(UIPC_Open(45, FifoRxCback));
  EXPECT_TRUE(TraceHas("ERROR uipc_mce_tx_open already open"));
  // Slot 44 is not open at this point, so the refusal can only come from the missing callback.
  EXPECT_FALSE(uipc_mce_tx_open(44, NULL));
  EXPECT_TRUE(TraceHas("uipc_mce_tx_open NULL Callback"));
  // A blocking open for writing returns only once the daemon has the reading end, so no polling is
  // needed before the write.
  int cfd = open(Path("./bt-mce-tx-fifo-1").c_str(), O_WRONLY);
  ASSERT_GE(cfd, 0);
  ASSERT_EQ(write(cfd, "msg-body", 8), 8);
  ASSERT_TRUE(WaitFor([] { return fifo_rx.Count() == 1; }));
  auto ev = fifo_rx.Events();
  EXPECT_EQ(ev[0].event, UIPC_EVT_RX_DATA);
  EXPECT_EQ(ev[0].layer_specific, 45);
  EXPECT_EQ(ev[0].data, "msg-body");
  EXPECT_FALSE(UIPC_Send(45, 0, (UINT8 *)"x", 1));
  EXPECT_TRUE(TraceHas("error uipc_mce_tx_send not supported for zivo server"));
  // The client's end is still open here, so the close event comes from this call and not from the
  // reader seeing end of file.
  UIPC_Close(45);
  ev = fifo_rx.Events();
  ASSERT_EQ(ev.size(), 2u) << "the close event arrives before the close returns";
  EXPECT_EQ(ev[1].event, UIPC_EVT_CLOSE);
  EXPECT_EQ(ev[1].layer_specific, 45);
  close(cfd);
  EXPECT_TRUE(UIPC_Open(45, FifoRxCback));
}

// The message FIFO's reader calls back a user that closes the channel from there: the close
// cannot wait for that reader and returns; the channel can be opened again.
TEST_F(FifoChannelTest, ACallbackClosesItsOwnMessageFifo) {
  held_cb::ArmSelfClose(44, UIPC_EVT_RX_DATA);
  ASSERT_TRUE(UIPC_Open(44, held_cb::SelfCloseCallback));
  int cfd = open(Path("./bt-mce-tx-fifo-0").c_str(), O_WRONLY);
  ASSERT_GE(cfd, 0);
  ASSERT_EQ(write(cfd, "msg", 3), 3);
  ASSERT_TRUE(held_cb::WaitSelfClosed());
  close(cfd);
  EXPECT_TRUE(UIPC_Open(44, FifoRxCback));
}

TEST_F(FifoChannelTest, ReadOnRequestChannels) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_PBS, FifoRxCback));
  EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_PBS, FifoRxCback));
  // A non-blocking open for writing fails while nobody reads, so the daemon's end must be open
  // first.
  ASSERT_TRUE(WaitFor([&] { return Opened(uipc_pbs_cb.desc); }));
  int wfd = open(Path("./bt-pbs-fifo").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(wfd, 0);
  ASSERT_EQ(write(wfd, "PB", 2), 2);
  UINT8 buf[16];
  EXPECT_EQ(UIPC_Read(UIPC_CH_ID_PBS, NULL, buf, 2), 2u);
  EXPECT_FALSE(UIPC_Send(UIPC_CH_ID_PBS, 0, buf, 2));
  close(wfd);

  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_SAC, NULL));
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_SAC, NULL));
  EXPECT_TRUE(TraceHas("uipc_sac_open SAC channel is already open.  Do nothing."));
  // Here tx and rx are the client's directions: the daemon reads from desc_tx and writes to
  // desc_rx. The latter opens only after the client has opened its reading end.
  ASSERT_TRUE(WaitFor([&] { return Opened(uipc_sac_cb.desc_tx); }));
  int apdu_in = open(Path("./bt-sac-tx-fifo").c_str(), O_WRONLY | O_NONBLOCK);
  int apdu_out = open(Path("./bt-sac-rx-fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(apdu_in, 0);
  ASSERT_GE(apdu_out, 0);
  ASSERT_TRUE(WaitFor([&] { return Opened(uipc_sac_cb.desc_rx); }));
  ASSERT_EQ(write(apdu_in, "\x00\xA4", 2), 2);
  EXPECT_EQ(UIPC_Read(UIPC_CH_ID_SAC, NULL, buf, 16), 2u);
  EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_SAC, 0, (UINT8 *)"\x90\x00", 2));
  EXPECT_EQ(read(apdu_out, buf, 16), 2);
  // One close ends the channel although it was opened twice: opens are not counted here.
  UIPC_Close(UIPC_CH_ID_SAC);
  EXPECT_FALSE(UIPC_Send(UIPC_CH_ID_SAC, 0, (UINT8 *)"\x90\x00", 2));
  close(apdu_in);
  close(apdu_out);
}

TEST_F(FifoChannelTest, SinkAudioReachedFromChannelsFiveToEight) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_AVK_AUDIO, NULL));
  EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_AVK_AUDIO_2, NULL));
  EXPECT_TRUE(TraceHas("ERROR uipc_avk_open already open"));
  int cfd = open(Path("./bt-avk-fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(WaitFor([&] { return Opened(uipc_avk_cb.desc); }));
  for (tUIPC_CH_ID ch : {5, 6, 7, 8})
    EXPECT_TRUE(UIPC_Send(ch, 0, (UINT8 *)"pcm", 3));
  char got[32];
  // The four channel numbers lead to one FIFO, so 4 sends of 3 bytes are read as 12.
  EXPECT_EQ(read(cfd, got, sizeof(got)), 12);
  EXPECT_EQ(UIPC_Read(7, NULL, (UINT8 *)got, 4), 0u);
  close(cfd);
}

// A fatal signal leaves no FIFO, socket file, segment or semaphore behind: a child process
// sets channels up as the daemon does and is ended with SIGTERM.
TEST_F(FifoChannelTest, SigtermLeavesNothingBehind) {
  std::string prefix = dir_.path();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  /* Everything exec needs is built before the fork. */
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; e++)
    env_text.emplace_back(*e);
  // The descriptor number stays valid in the child because pipe sets no close-on-exec flag.
  env_text.push_back(std::string(kSigtermChildVar) + "=" + std::to_string(ready[1]) + ":" + prefix);
  std::vector<char *> envp;
  // Takes pointers into env_text, so nothing may be added to it from here on: growth would move
  // the strings.
  for (auto &e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  static char self[] = "/proc/self/exe";
  char *argv[] = {self, nullptr};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    execve(self, argv, envp.data());
    _exit(127);
  }
  // With the parent's writing end closed, a child that dies early makes the read return 0 instead
  // of blocking forever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'y');
  auto entries = [&] {
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(prefix))
      names.push_back(e.path().string());
    return names;
  };
  // Seven channels were opened, but the two audio ones are rings in shared memory with no file,
  // which leaves five.
  EXPECT_EQ(entries().size(), 5u) << "hh, pbc-0, mce-tx-0, pbs FIFOs and the control socket";
  EXPECT_EQ(access((prefix + "./bt-daemon-socket").c_str(), F_OK), 0);
  // One key per ring: 5 for AV, 9 and 10 for the two SCO directions. The segment sits at key + 2
  // and the semaphores at key to key + 2.
  key_t keys[] = {ftok(prefix.c_str(), 5), ftok(prefix.c_str(), 9), ftok(prefix.c_str(), 10)};
  for (key_t k : keys) {
    EXPECT_GE(semget(k, 1, 0), 0);
    EXPECT_GE(shmget(k + 2, 0, 0), 0);
  }

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child must die of the signal itself; cleaning up and then exiting normally would fail
  // here.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(entries().empty());
  for (key_t k : keys) {
    for (int i = 0; i < 3; i++)
      EXPECT_LT(semget(k + i, 1, 0), 0) << "semaphore left";
    EXPECT_LT(shmget(k + 2, 0, 0), 0) << "segment left";
  }
}

}  // namespace
