// The phonebook server's request handling: the module enabled on a fresh temporary root (the
// telecom/pb folders, a telecom/ich link that leads out of it) over the OBEX engine on the fake
// RFCOMM port pair, a peer connected with the phonebook target, and an owner that answers
// every call-out at once (a phonebook body, listing entries with characters XML reserves, one
// whose line no 255-byte packet holds).
// The first byte of the input chooses the peer's packet size (bit 0: 255, else 8192), whether
// the owner allows access (bit 1), whether each packet gets the connection id inserted after
// its opcode and length (bit 2), whether the peer sends its supported features (bit 3), and
// the server's features (bits 4-7 shifted to 0x04-0x20). Each record is then one packet the
// peer sends. After each step the current folder stays inside the root; at the end the module
// disables cleanly and nothing is leaked.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bta/pb/bta_pbs_int.h"
#include "fake_gki.h"
#include "fts_harness.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "server/pb/zivo_sv_pbs.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"

using namespace obxtest;

namespace {

std::string g_tmp, g_root;
bool g_allow = true;
size_t g_body_sent = 0, g_entries_sent = 0;
const std::string kBody(3000, 'v');

void Cback(tBTA_PBS_EVT event, tBTA_PBS *p_data) {
  if (event == BTA_PBS_ACCESS_EVT && p_data != nullptr)
    BTA_PbsAccessRsp(p_data->access.oper,
                     g_allow ? BTA_PBS_ACCESS_TYPE_ALLOW : BTA_PBS_ACCESS_TYPE_FORBID,
                     p_data->access.p_name);
}

void MakeTree() {
  std::error_code ec;
  if (g_tmp.empty()) {
    char templ[] = "/tmp/pbs_fuzz.XXXXXX";
    if (mkdtemp(templ) == nullptr)
      abort();
    g_tmp = templ;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_tmp, ec);
    });
    g_root = g_tmp + "/root";
    std::filesystem::create_directories(g_root + "/telecom/pb", ec);
    std::filesystem::create_directories(g_tmp + "/outside", ec);
    symlink((g_tmp + "/outside").c_str(), (g_root + "/telecom/ich").c_str());
  }
}

uint16_t PbsPort() {
  tOBX_SR_SESS_CB *p = obx_sr_get_scb(bta_pbs_cb.obx_handle);
  return p != nullptr ? p->ll_cb.port.port_handle : 0;
}

/* The peer sends a packet; what the server answers: its first packet. */
obxpeer::Bytes Send(uint16_t port, const obxpeer::Bytes &pkt) {
  Port(port).written.clear();
  PeerSends(port, pkt);
  fttest::FtsRun();
  obxpeer::Assembler a;
  a.Feed(Port(port).written);
  Port(port).written.clear();
  auto first = a.Next();
  return first ? *first : obxpeer::Bytes();
}

}  // namespace

/* Every other object the server opens (the first among them) finds the pools dry when the call-out
 * answers the open (they are held from the pull's forward until the packet has been handled): the
 * answer is kept and goes once they are back. */
zivo::fake::PoolDrain g_drain;
unsigned g_opens;

/* The owner's answers to the call-outs, as the server PBS module's client would give them. */
BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  if (module != ZIVO_SV_MODULE_PBS || p_data == nullptr)
    return TRUE;
  const UINT8 *p = (const UINT8 *)p_data;
  if (event == ZIVO_SV_PBS_CO_PULL_REQ && bta_pbs_cb.cout_open && g_opens++ % 2 == 0 &&
      !g_drain.held())
    g_drain.Hold();
  if (event == ZIVO_SV_PBS_CO_PB_INFO_REQ) {
    UINT8 v[16];
    memset(v, 0x5A, sizeof(v));
    bta_pbs_ci_getpbinfo(p[0], BTA_PBS_CO_OK, 42, 3, v, v, v);
  } else if (event == ZIVO_SV_PBS_CO_DATA_REQ && length >= sizeof(tZIVO_SV_PBS_CO_DATA_REQ)) {
    tZIVO_SV_PBS_CO_DATA_REQ req;
    memcpy(&req, p, sizeof(req));
    if (req.rec[0] == BTA_PBS_OPER_PULL_VCARD_LIST) {
      /* The last name, escaped, is longer than a 255-byte packet's room: its line goes on in
       * the next packets. */
      static const std::string kLong(127, '&');
      static const char *const names[] = {"a&b", "<c>", "\"d\"", "'e'", "plain", "", kLong.c_str()};
      tBTA_PBS_VCARDLIST *p_e = (tBTA_PBS_VCARDLIST *)req.p_buf;
      UINT16 room = (UINT16)(req.nbytes / sizeof(tBTA_PBS_VCARDLIST)), n = 0;
      for (; n < room && n < 4 && g_entries_sent < 12; n++, g_entries_sent++) {
        snprintf(p_e[n].handle, sizeof(p_e[n].handle), "%zu.vcf", g_entries_sent);
        snprintf(p_e[n].name, sizeof(p_e[n].name), "%s", names[g_entries_sent % 7]);
      }
      bta_pbs_ci_getvlist(BTA_PBS_CO_OK, g_entries_sent >= 12, n);
    } else {
      size_t n = std::min<size_t>(req.nbytes, kBody.size() - g_body_sent);
      memcpy(req.p_buf, kBody.data() + g_body_sent, n);
      g_body_sent += n;
      bta_pbs_ci_read(-1, (UINT16)n, BTA_PBS_CO_OK, g_body_sent >= kBody.size());
      if (g_body_sent >= kBody.size())
        g_body_sent = 0;
    }
  }
  return TRUE;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fttest::FtsStackReset();
  memset(&bta_pbs_cb, 0, sizeof(bta_pbs_cb));
  MakeTree();
  g_body_sent = g_entries_sent = 0;
  g_opens = 0;

  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();
  uint16_t mtu = (how & 1) ? 255 : 8192;
  g_allow = (how & 2) != 0;
  bool add_id = (how & 4) != 0;
  bool send_features = (how & 8) != 0;
  UINT32 features = (UINT32)(how >> 4) << 2;

  BTA_PbsEnable(0, "Phonebook", g_root.c_str(), FALSE, 0, nullptr, Cback, 0, features, 3);
  fttest::FtsRun();
  ZIVO_FUZZ_CHECK(bta_pbs_cb.state == BTA_PBS_LISTEN_ST);
  uint16_t port = PbsPort();
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x31};
  obxpeer::Client client(mtu);
  PeerConnects(port, peer);
  static const obxpeer::Bytes target = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                        0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
  std::vector<obxpeer::Bytes> hdrs = {obxpeer::HdrBytes(obxpeer::kTarget, target)};
  if (send_features)
    hdrs.push_back(obxpeer::HdrTriplets(obxpeer::kAppParams, {{0x10, {0, 0, 0, 0x3C}}}));
  ZIVO_FUZZ_CHECK(port != 0);
  obxpeer::Bytes rsp = Send(port, client.Connect(hdrs));
  if (!rsp.empty())
    client.OnConnectRsp(rsp);
  uint32_t conn_id = client.conn_id().value_or(0);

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
    Send(port, pkt);
    if (g_drain.held()) {
      g_drain.Release();
      btu_process_pend(); /* the stack task's settle run, a second later */
      fttest::FtsRun();
    }
    /* The owner answers every call-out at once: none waits once the pools are back. */
    ZIVO_FUZZ_CHECK(!bta_pbs_cb.cout_active);
    if (bta_pbs_cb.p_workdir != nullptr) {
      ZIVO_FUZZ_CHECK(strncmp(bta_pbs_cb.p_workdir, g_root.c_str(), g_root.size()) == 0);
      ZIVO_FUZZ_CHECK(strstr(bta_pbs_cb.p_workdir, "ich") == nullptr);
    }
  }
  BTA_PbsDisable();
  fttest::FtsRun();
  ZIVO_FUZZ_CHECK(bta_pbs_cb.state == BTA_PBS_IDLE_ST);
  bta_pbs_free_parked();
  zivo::fake::Reset();
  return 0;
}
