// The file transfer server's request handling: the module enabled on a fresh temporary root
// (files, a folder, a FIFO, a symbolic link that leads out of it) over the OBEX engine on the
// fake RFCOMM port pair, and a peer connected with the Folder Browsing target. The first byte
// of the input chooses the peer's packet size (bit 0: 255, else 8192), whether the module's
// access requests are allowed (bit 1) or forbidden, whether each packet gets the connection id
// inserted after its opcode and length (bit 2, the length field grown to match), and whether
// the owner answers late (bit 3): after the peer's record, and for a copy or move only once a
// file of the user's has taken the destination asked for, which must keep its bytes; and
// whether the server authenticates (bit 4: the peer answers the challenge, the owner gives the
// password, and the connection must then be the peer's own, its address and packet size), and
// whether the pools are dry each time a call-out answers the module (bit 5), and whether at the
// end the link goes with the application's close overtaking its close indication (bit 6: the
// close finds no peer, and the session must still end whole, no descriptor or part file left). The
// tree holds a name of 204 bytes, which a peer of 255-byte packets lists across packets, and a
// file of 3000 bytes, which such a peer gets in many parts. Each
// record is then what the peer sends at once: one packet, or several back to back (a peer in
// single response mode sending Gets while it waits), which all reach the engine before the
// module runs; the module's answers and the call-out answers run before the next record. After
// each step no call-out is outstanding (the call-outs answer at once, and an answer no buffer
// carried is handed on by the stack task once the pools are back; a FIFO is never waited on) and
// the working folder stays inside the root; at the end the folder outside the root is as it was, no
// part file of a transfer is left and nothing is leaked once the module is disabled.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bta/ft/bta_fts_int.h"
#include "bta/sys/bta_sys.h"
#include "bta/sys/bta_sys_ci.h"
#include "ci_dry.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "fts_harness.h"

using namespace obxtest;

namespace {

std::string g_tmp, g_root, g_outside;
bool g_allow = true, g_late = false;
/* An access request the owner answers late: its operation, path and destination. */
struct Ask {
  tBTA_FT_OPER oper;
  std::string name, dest;
};
std::optional<Ask> g_ask;
const char kPlanted[] = "the user's own";

void Cback(tBTA_FTS_EVT event, tBTA_FTS *p_data) {
  if (event == BTA_FTS_AUTH_EVT) {
    BTA_FtsAuthRsp("pw", nullptr);
    return;
  }
  if (event != BTA_FTS_ACCESS_EVT || p_data == nullptr)
    return;
  if (g_late) {
    g_ask = Ask{p_data->access.oper, p_data->access.p_name ? p_data->access.p_name : "",
                p_data->access.p_dest_name ? p_data->access.p_dest_name : ""};
    return;
  }
  BTA_FtsAccessRsp(p_data->access.oper, g_allow ? BTA_FT_ACCESS_ALLOW : BTA_FT_ACCESS_FORBID,
                   p_data->access.p_name);
}

std::string Content(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/* The owner's late answer; a copy or move finds its destination taken by then. */
void AnswerLate() {
  if (!g_ask)
    return;
  Ask ask = *g_ask;
  g_ask.reset();
  bool planted = false;
  struct stat st;
  if ((ask.oper == BTA_FT_OPER_COPY_ACT || ask.oper == BTA_FT_OPER_MOVE_ACT) && !ask.dest.empty() &&
      lstat(ask.dest.c_str(), &st) != 0) {
    std::ofstream(ask.dest, std::ios::binary) << kPlanted;
    planted = true;
  }
  BTA_FtsAccessRsp(ask.oper, g_allow ? BTA_FT_ACCESS_ALLOW : BTA_FT_ACCESS_FORBID,
                   ask.name.c_str());
  fttest::FtsRun();
  if (planted) {
    ZIVO_FUZZ_CHECK(lstat(ask.dest.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    ZIVO_FUZZ_CHECK(Content(ask.dest) == kPlanted);
    unlink(ask.dest.c_str());
  }
}

/* No file a transfer was received into is left anywhere under the root. */
bool NoPartFileLeft() {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(g_root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
      return false;
  }
  return true;
}

void MakeTree() {
  std::error_code ec;
  if (g_tmp.empty()) {
    char templ[] = "/tmp/fts_fuzz.XXXXXX";
    if (mkdtemp(templ) == nullptr)
      abort();
    g_tmp = templ;
    /* The tree goes with the process. */
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_tmp, ec);
    });
    g_root = g_tmp + "/root";
    g_outside = g_tmp + "/outside";
  }
  std::filesystem::remove_all(g_root, ec);
  std::filesystem::remove_all(g_outside, ec);
  mkdir(g_outside.c_str(), 0700);
  std::ofstream(g_outside + "/secret") << "secret";
  mkdir(g_root.c_str(), 0700);
  mkdir((g_root + "/dir").c_str(), 0700);
  std::ofstream(g_root + "/a.txt") << "hello";
  std::ofstream(g_root + "/big.bin") << std::string(3000, 'g');
  std::ofstream(g_root + "/dir/b.bin") << std::string(3000, 'b');
  std::ofstream(g_root + "/" + std::string(200, 'L') + ".txt") << "long";
  mkfifo((g_root + "/pipe").c_str(), 0600);
  symlink(g_outside.c_str(), (g_root + "/out").c_str());
}

bool OutsideUntouched() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(g_outside, ec);
       it != std::filesystem::directory_iterator(); it.increment(ec))
    n++;
  std::ifstream f(g_outside + "/secret");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return n == 1 && s == "secret";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fttest::FtsStackReset();
  MakeTree();

  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();
  uint16_t mtu = (how & 1) ? 255 : 8192;
  g_allow = (how & 2) != 0;
  bool add_id = (how & 4) != 0;
  g_late = (how & 8) != 0;
  bool authenticate = (how & 0x10) != 0;
  bool dry_answers = (how & 0x20) != 0;
  bool close_no_peer = (how & 0x40) != 0;
  g_ask.reset();

  BTA_FtsEnable(0, "OBEX File Transfer", g_root.c_str(), authenticate, 0, nullptr, Cback, 3);
  fttest::FtsRun();
  ZIVO_FUZZ_CHECK(bta_fts_cb.state == BTA_FTS_LISTEN_ST);
  uint16_t port = fttest::FtsPort();
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x31};
  obxpeer::Client client(mtu);
  if (authenticate) {
    /* Challenged; the peer's answer and the owner's password connect it. */
    obxtest::PeerConnects(port, peer);
    obxpeer::Bytes target = obxpeer::HdrBytes(obxpeer::kTarget, fttest::kFtpTarget);
    std::vector<obxpeer::Bytes> rsp = fttest::FtsSend(client.Connect({target}));
    ZIVO_FUZZ_CHECK(rsp.size() == 1 && rsp[0][0] == obxpeer::kUnauthorized);
    auto answer = client.Answer(rsp[0], "pw");
    ZIVO_FUZZ_CHECK(answer.has_value());
    rsp = fttest::FtsSend(client.Connect({target, *answer}));
    ZIVO_FUZZ_CHECK(rsp.size() == 1 && rsp[0][0] == obxpeer::kOk);
    client.OnConnectRsp(rsp[0]);
  } else {
    fttest::FtsPeerConnect(client, peer);
  }
  /* The connection is the peer's own. */
  ZIVO_FUZZ_CHECK(bta_fts_cb.state == BTA_FTS_CONN_ST);
  ZIVO_FUZZ_CHECK(memcmp(bta_fts_cb.bd_addr, peer, BD_ADDR_LEN) == 0);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(bta_fts_cb.obx_handle);
  ZIVO_FUZZ_CHECK(p_scb != nullptr && bta_fts_cb.peer_mtu == p_scb->ll_cb.comm.tx_mtu);
  uint32_t conn_id = client.conn_id().value_or(0);

  zivo::fake::DryAnswers(dry_answers);
  while (!in.Empty()) {
    obxpeer::Bytes pkt = in.Record(9000);
    if (!Port(port).in_use || !Port(port).connected)
      break;
    if (add_id && pkt.size() >= 3) {
      uint16_t len = (uint16_t)((pkt[1] << 8 | pkt[2]) + 5);
      obxpeer::Bytes id = obxpeer::Hdr4(obxpeer::kConnectionId, conn_id);
      pkt[1] = (uint8_t)(len >> 8);
      pkt[2] = (uint8_t)len;
      pkt.insert(pkt.begin() + 3, id.begin(), id.end());
    }
    fttest::FtsSend(pkt);
    AnswerLate();
    /* The call-outs answer at once: once the mailboxes are empty none is outstanding. */
    ZIVO_FUZZ_CHECK(!bta_fts_cb.cout_active);
    ZIVO_FUZZ_CHECK(!bta_sys_ci_kept());
    if (bta_fts_cb.p_workdir != nullptr)
      ZIVO_FUZZ_CHECK(strncmp(bta_fts_cb.p_workdir, g_root.c_str(), g_root.size()) == 0);
  }
  zivo::fake::DryAnswers(false);
  if (close_no_peer && Port(port).in_use && Port(port).connected) {
    Port(port).connected = false;
    Port(port).mgmt_cb(PORT_ERR_PEER_CONNECTION, port);
    RunStack();
    std::vector<BT_HDR *> held;
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
      held.push_back(p);
    BTA_FtsClose();
    fttest::FtsRun();
    for (BT_HDR *p : held)
      bta_sys_event(p);
    fttest::FtsRun();
    AnswerLate();
    ZIVO_FUZZ_CHECK(bta_fts_cb.state == BTA_FTS_LISTEN_ST);
    ZIVO_FUZZ_CHECK(!bta_fts_cb.cout_active && bta_fts_cb.fd < 0);
    ZIVO_FUZZ_CHECK(NoPartFileLeft());
  }
  BTA_FtsDisable();
  fttest::FtsRun();
  ZIVO_FUZZ_CHECK(bta_fts_cb.state == BTA_FTS_IDLE_ST);
  ZIVO_FUZZ_CHECK(OutsideUntouched());
  ZIVO_FUZZ_CHECK(NoPartFileLeft());
  zivo::fake::Reset();
  return 0;
}
