// The stack's own object push and folder-browsing servers under a peer's requests: the server
// enabled over the OBEX engine on the fake RFCOMM port pair, its user's file-system callbacks
// on a fresh temporary root, and a peer connected (with the Folder Browsing target for the
// folder-browsing server). The first byte chooses the server (bit 0: folder browsing), how
// access requests are answered (bit 1: allow), the peer's packet size (bit 2: 255, else
// 8192), whether the folder-browsing server challenges each Connect (bit 3; its user
// answers with a password and a user id) and whether the user's file answers meet dry pools
// (bit 4: kept, and posted once they are back; after each record none is owed). Each record is then
// one packet the peer sends (the folder-browsing connection's id is 2). Each challenge the server
// sends carries its nonce and every header of the peer's Connect that names the session or sets its
// mode, and each OK to a Connect of the folder-browsing server its Who. At the end nothing was made
// outside the root and the server disables without keeping a buffer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "ci_dry.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "goep_fs_user.h"
#include "obx_ports.h"
#include "stack/btu/btu.h"
#include "stack/ftp/ftp_int.h"
#include "stack/opp/opp_int.h"

using namespace obxtest;

namespace {

std::string g_tmp, g_root;
bool g_allow = true;

const obxpeer::Bytes kFtpTarget = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                   0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

void OppUser(tOPP_SRVR_HANDLE h, UINT8 event, tOPP_SRVR *p) {
  if (event != OPP_SRVR_ACCESS_EVT)
    return;
  std::string path = p->access.oper == OPP_OPER_PULL
                         ? g_tmp + "/card.vcf"
                         : g_root + "/" + (p->access.p_name ? p->access.p_name : "");
  OPP_SrvrAccessRsp(h, p->access.oper, g_allow ? OPP_ACCESS_ALLOW : OPP_ACCESS_FORBID,
                    (char *)path.c_str());
}

void FtpUser(UINT8 event, tFTP_SRVR *p) {
  if (event == FTP_SRVR_ACCESS_EVT)
    FTP_SrvrAccessRsp(p->access.oper, g_allow ? FTP_ACCESS_ALLOW : FTP_ACCESS_FORBID);
  if (event == FTP_SRVR_AUTH_EVT)
    FTP_SrvrAuthRsp((char *)"pw", (char *)"id");
}

/* What the server wrote after the peer's `sent`: a challenge keeps its nonce and the headers
 * of the peer's Connect that bind the session; a Connect taken by a server with a target
 * (`named`) is answered with its Who. */
void CheckChallenges(const obxpeer::Bytes &sent, const obxpeer::Bytes &written, bool named) {
  using namespace obxpeer;
  std::map<uint8_t, int> binding = SessionBinding(sent);
  Parsed req = Parse(sent, Kind::kConnect);
  bool connect = req.valid && req.code == kConnect;
  Assembler a;
  a.Feed(written);
  while (std::optional<Bytes> pkt = a.Next()) {
    Parsed p = Parse(*pkt, Kind::kConnect);
    if (connect && named && p.valid && p.code == kOk)
      ZIVO_FUZZ_CHECK(p.Find(kWho) != nullptr);
    const Header *c = p.Find(kChallenge);
    if (!p.valid || p.code != kUnauthorized || c == nullptr)
      continue;
    ZIVO_FUZZ_CHECK(NonceOf(*c).has_value());
    ZIVO_FUZZ_CHECK(KeepsBinding(binding, p));
  }
}

void MakeTree() {
  std::error_code ec;
  if (g_tmp.empty()) {
    char templ[] = "/tmp/obx_stack_srv_fuzz.XXXXXX";
    if (mkdtemp(templ) == nullptr)
      abort();
    g_tmp = templ;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_tmp, ec);
    });
    g_root = g_tmp + "/root";
  }
  std::filesystem::remove_all(g_root, ec);
  mkdir(g_root.c_str(), 0700);
  mkdir((g_root + "/sub").c_str(), 0700);
  std::ofstream(g_root + "/a.txt") << "hello";
  std::ofstream(g_tmp + "/card.vcf") << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Fuzz\r\nEND:VCARD\r\n";
}

/* Only the root and the card beside it. */
bool NothingOutside() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(g_tmp, ec);
       it != std::filesystem::directory_iterator(); it.increment(ec))
    n++;
  return n == 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GOEP_Init();
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  ResetPorts();
  OBX_Init();
  OPP_Init();
  FTP_Init();
  MakeTree();
  goepfs::settings = goepfs::Settings();

  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();
  bool ftp = (how & 1) != 0;
  g_allow = (how & 2) != 0;
  obxpeer::Client client((how & 4) ? 255 : 8192);

  tOBX_HANDLE h;
  if (ftp) {
    tFTP_GOEP_CBACKS cbs = goepfs::FtpCallbacks();
    FTP_SetFsCbacks(&cbs);
    tFTP_SRVR_ENABLE info{};
    info.p_cback = FtpUser;
    strncpy(info.root_path, g_root.c_str(), sizeof(info.root_path) - 1);
    info.auth_enabled = (how & 8) != 0;
    memcpy(info.realm, "fuzz", 4);
    info.realm_len = 4;
    FTP_SrvrEnable(&info);
    RunStack();
    ZIVO_FUZZ_CHECK(ftp_cb.scb.state == FTP_SRVR_LISTEN_ST);
    h = ftp_cb.scb.obx_handle;
  } else {
    tOPP_GOEP_CBACKS cbs = goepfs::OppCallbacks();
    OPP_SetFsCbacks(&cbs);
    tOPP_SRVR_ENABLE info{};
    info.p_cback = OppUser;
    info.formats = 0x7F;
    info.max_sessions = 1;
    OPP_SrvrEnable(&info);
    RunStack();
    ZIVO_FUZZ_CHECK(opp_cb.scb.enabled);
    h = opp_cb.scb.sess[0].obx_handle;
  }
  uint16_t port = obx_sr_get_scb(h)->ll_cb.port.port_handle;
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x33};
  PeerConnects(port, peer);
  obxpeer::Bytes connect =
      ftp ? client.Connect({obxpeer::HdrBytes(obxpeer::kTarget, kFtpTarget)}) : client.Connect();
  PeerSends(port, connect);
  CheckChallenges(connect, Port(port).written, ftp);
  Port(port).written.clear();

  zivo::fake::DryAnswers((how & 0x10) != 0);
  while (!in.Empty()) {
    obxpeer::Bytes pkt = in.Record(9000);
    if (!Port(port).in_use || !Port(port).connected)
      break;
    PeerSends(port, pkt);
    /* Answers kept for want of a buffer are posted by the settle run and taken next pass. */
    while (zivo::fake::MboxCount(BTU_TASK, TASK_MBOX_0) != 0)
      RunStack();
    CheckChallenges(pkt, Port(port).written, ftp);
    Port(port).written.clear();
    ZIVO_FUZZ_CHECK(ftp ? !ftp_cb.scb.cout_active : !opp_srvr_are_couts_active());
  }
  zivo::fake::DryAnswers(false);
  if (ftp) {
    FTP_SrvrDisable();
    RunStack();
    ZIVO_FUZZ_CHECK(ftp_cb.scb.state == FTP_SRVR_IDLE_ST);
  } else {
    OPP_SrvrDisable();
    RunStack();
    ZIVO_FUZZ_CHECK(!opp_cb.scb.enabled);
  }
  for (uint8_t i = 0; i < OBX_NUM_SERVERS; i++)
    obx_sr_free_cb((tOBX_HANDLE)(i + 1));
  ZIVO_FUZZ_CHECK(NothingOutside());
  zivo::fake::Reset();
  return 0;
}
