// The object push server's request handling: the module enabled with every format over the
// OBEX engine on the fake RFCOMM port pair, with the real file-system call-outs on a fresh
// temporary folder, and a peer connected without a target. The first byte of the input chooses
// the peer's packet size (bit 0: 255, else 8192), how access requests are answered (bit 1
// allow, else forbid; bit 2: a push must make a new file), whether the server allows single
// response mode (bit 3), whether the owner answers late (bit 4: after the peer's record, once
// a file of the user's has taken the pushed name; one a push must make new keeps its bytes)
// and whether the owner disables the server with its answer (bit 5: the disable comes while
// the push's file is being opened); with bit 6 the pools are dry while every second record
// reaches the module and is handled, so the engine's events find no buffer on their way to it. Each
// record is then what the peer sends at once (one packet, or several back to back, which reach the
// engine before the module runs); the module's answers and the call-out answers run before the
// next, after which no call-out is outstanding. At the end nothing was made outside the folder, no
// part file of a push is left and the module disables cleanly.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "bta/op/bta_ops_int.h"
#include "fake_gki.h"
#include "fts_harness.h"
#include "fuzz_input.h"
#include "pool_drain.h"

using namespace obxtest;

namespace {

std::string g_tmp, g_in, g_card;
bool g_allow = true, g_new = false, g_late = false, g_disable = false;
/* An access request the owner answers late: its operation and the path it names. */
std::optional<std::pair<tBTA_OP_OPER, std::string>> g_ask;
const char kPlanted[] = "the user's own";

void Answer(tBTA_OP_OPER oper, const std::string &path) {
  tBTA_OP_ACCESS answer = !g_allow ? BTA_OP_ACCESS_FORBID
                          : g_new  ? BTA_OP_ACCESS_ALLOW_NEW
                                   : BTA_OP_ACCESS_ALLOW;
  BTA_OpsAccessRsp(oper, answer, path.c_str());
  if (g_disable && oper == BTA_OP_OPER_PUSH)
    BTA_OpsDisable();
}

void Cback(tBTA_OPS_EVT event, tBTA_OPS *p_data) {
  if (event != BTA_OPS_ACCESS_EVT || p_data == nullptr)
    return;
  std::string path = p_data->access.oper == BTA_OP_OPER_PUSH
                         ? g_in + "/" + (p_data->access.p_name ? p_data->access.p_name : "")
                         : g_card;
  if (g_late)
    g_ask = std::make_pair(p_data->access.oper, path);
  else
    Answer(p_data->access.oper, path);
}

std::string Content(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/* The owner's late answer; a push finds its name taken by then. */
void AnswerLate() {
  if (!g_ask)
    return;
  auto [oper, path] = *g_ask;
  g_ask.reset();
  struct stat st;
  bool planted = oper == BTA_OP_OPER_PUSH && lstat(path.c_str(), &st) != 0;
  if (planted)
    std::ofstream(path, std::ios::binary) << kPlanted;
  Answer(oper, path);
  fttest::FtsRun();
  /* A push that must make a new file never opens the user's. */
  if (planted && g_new)
    ZIVO_FUZZ_CHECK(Content(path) == kPlanted);
}

/* No file a push was received into is left in the folder. */
bool NoPartFileLeft() {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(g_in, ec);
       it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
      return false;
  }
  return true;
}

void MakeTree() {
  std::error_code ec;
  if (g_tmp.empty()) {
    char templ[] = "/tmp/ops_fuzz.XXXXXX";
    if (mkdtemp(templ) == nullptr)
      abort();
    g_tmp = templ;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_tmp, ec);
    });
    g_in = g_tmp + "/in";
    g_card = g_tmp + "/card.vcf";
  }
  std::filesystem::remove_all(g_in, ec);
  mkdir(g_in.c_str(), 0700);
  /* A card a small packet size pulls in several parts. */
  std::ofstream(g_card) << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Fuzz\r\nNOTE:" << std::string(600, 'n')
                        << "\r\nEND:VCARD\r\n";
}

/* Only the folder, the card and what the folder holds. */
bool NothingOutside() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(g_tmp, ec);
       it != std::filesystem::directory_iterator(); it.increment(ec))
    n++;
  return n == 2;
}

uint16_t OpsPort() {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(bta_ops_cb.obx_handle);
  return p_scb != nullptr ? p_scb->ll_cb.port.port_handle : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fttest::FtsStackReset();
  memset(&bta_ops_cb, 0, sizeof(bta_ops_cb));
  MakeTree();

  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();
  uint16_t mtu = (how & 1) ? 255 : 8192;
  g_allow = (how & 2) != 0;
  g_new = (how & 4) != 0;
  BOOLEAN srm = (how & 8) != 0;
  g_late = (how & 0x10) != 0;
  g_disable = (how & 0x20) != 0;
  bool dry = (how & 0x40) != 0;
  g_ask.reset();

  BTA_OpsEnable(0, 0x7F, "OBEX Object Push", Cback, srm, 5);
  fttest::FtsRun();
  ZIVO_FUZZ_CHECK(bta_ops_cb.state == BTA_OPS_LISTEN_ST);
  uint16_t port = OpsPort();
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x32};
  PeerConnects(port, peer);
  fttest::FtsRun();
  obxpeer::Client client(mtu);
  PeerSends(port, client.Connect());
  fttest::FtsRun();
  Port(port).written.clear();

  for (int n = 0; !in.Empty(); n++) {
    obxpeer::Bytes pkt = in.Record(9000);
    if (!Port(port).in_use || !Port(port).connected)
      break;
    {
      zivo::fake::PoolDrain drain;
      if (dry && (n & 1) != 0)
        drain.Hold();
      PeerSends(port, pkt);
      fttest::FtsRun();
    }
    fttest::FtsRun();
    AnswerLate();
    Port(port).written.clear();
    /* The call-outs answer at once: once the mailboxes are empty none is outstanding. */
    ZIVO_FUZZ_CHECK(!bta_ops_cb.cout_active);
  }
  BTA_OpsDisable();
  fttest::FtsRun();
  ZIVO_FUZZ_CHECK(bta_ops_cb.state == BTA_OPS_IDLE_ST);
  ZIVO_FUZZ_CHECK(bta_ops_cb.p_path == nullptr && bta_ops_cb.fd < 0);
  ZIVO_FUZZ_CHECK(bta_ops_cb.p_made == nullptr);
  ZIVO_FUZZ_CHECK(NothingOutside());
  ZIVO_FUZZ_CHECK(NoPartFileLeft());
  zivo::fake::Reset();
  return 0;
}
