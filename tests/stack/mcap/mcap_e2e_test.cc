// MCAP on the real bytes: the stack (task service, serial driver, H4 transport, stack task,
// L2CAP, security, MCAP) runs in a child process against the controller simulator, whose MCAP
// peer opens and accepts control and data channels in enhanced retransmission and streaming
// mode, sends SDUs longer than the MPS, aborts, deletes and disconnects. The capture must
// decode cleanly in tshark and btmon, and every control message in it must match the child's
// trace of the same message. Uses the fixed port: run in a private network namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gki/gki.h"
#include "mcap_peer.h"
#include "shell.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/mcap/mca_api.h"
#include "stack_child.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

const uint16_t kCtrlPsm = 0x1001, kDataPsm = 0x1003;         /* the child's */
const uint16_t kPeerCtrlPsm = 0x1005, kPeerDataPsm = 0x1007; /* the peer's */
const std::array<uint8_t, 6> kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
const uint16_t kMps = 100;
const uint8_t kCfgErtm = 1, kCfgStream = 2;

/* ---- the child: an MCAP user in the stack task ---- */

const tMCA_CHNL_CFG kErtmCfg = {{L2CAP_FCR_ERTM_MODE, 5, 20, 2000, 12000, kMps},
                                L2CAP_DEFAULT_ERM_POOL_ID,
                                L2CAP_DEFAULT_ERM_POOL_ID,
                                L2CAP_DEFAULT_ERM_POOL_ID,
                                L2CAP_DEFAULT_ERM_POOL_ID,
                                0,
                                672};
/* Streaming without FCS (the option sent with value 0). */
const tMCA_CHNL_CFG kStreamCfg = {{L2CAP_FCR_STREAM_MODE, 0, 0, 0, 0, kMps},
                                  L2CAP_DEFAULT_ERM_POOL_ID,
                                  L2CAP_DEFAULT_ERM_POOL_ID,
                                  L2CAP_DEFAULT_ERM_POOL_ID,
                                  L2CAP_DEFAULT_ERM_POOL_ID,
                                  0x10,
                                  672};

const char *g_mode = "";
tMCA_CL g_mcl = 0;
tMCA_DL g_own_mdl = 0;
const uint16_t kOwnMdlId = 0x0100;

BT_HDR *Copy(const BT_HDR *p) {
  BT_HDR *q = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
  if (q == nullptr)
    return nullptr;
  q->offset = L2CAP_MIN_OFFSET;
  q->len = p->len;
  q->layer_specific = 0;
  q->event = 0;
  memcpy((UINT8 *)(q + 1) + q->offset, (const UINT8 *)(p + 1) + p->offset, p->len);
  return q;
}

/* Data on a channel the peer opened goes back as it came; data on our own channel ends the
 * run: the child deletes it and then leaves. */
void ChildData(tMCA_DL mdl, BT_HDR *p_pkt) {
  if (mdl == g_own_mdl) {
    MCA_Delete(g_mcl, kOwnMdlId);
  } else {
    BT_HDR *q = Copy(p_pkt);
    if (q != nullptr && MCA_WriteReq(mdl, q) != MCA_SUCCESS)
      GKI_freebuf(q);
  }
  GKI_freebuf(p_pkt);
}

void ChildCtrl(tMCA_HANDLE, tMCA_CL mcl, UINT8 event, tMCA_CTRL *p) {
  switch (event) {
    case MCA_CONNECT_IND_EVT:
      g_mcl = mcl;
      if (strcmp(g_mode, "open") == 0)
        MCA_CreateMdl(mcl, 1, kPeerDataPsm, kOwnMdlId, 1, kCfgErtm, &kErtmCfg);
      break;
    case MCA_CREATE_IND_EVT:
      MCA_CreateMdlRsp(mcl, p->create_ind.dep_id, p->create_ind.mdl_id, p->create_ind.cfg,
                       MCA_RSP_SUCCESS, p->create_ind.cfg == kCfgStream ? &kStreamCfg : &kErtmCfg);
      break;
    case MCA_RECONNECT_IND_EVT:
      MCA_ReconnectMdlRsp(mcl, 1, p->reconnect_ind.mdl_id, MCA_RSP_SUCCESS, &kErtmCfg);
      break;
    case MCA_OPEN_CFM_EVT: {
      /* Our own data channel: an SDU three MPS long. */
      g_own_mdl = p->open_cfm.mdl;
      BT_HDR *q = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
      q->offset = L2CAP_MIN_OFFSET;
      q->len = 3 * kMps;
      q->layer_specific = 0;
      for (int i = 0; i < q->len; i++)
        ((UINT8 *)(q + 1))[q->offset + i] = (UINT8)(i * 3);
      if (MCA_WriteReq(g_own_mdl, q) != MCA_SUCCESS)
        GKI_freebuf(q);
      break;
    }
    case MCA_DELETE_CFM_EVT:
      MCA_DisconnectReq(mcl);
      break;
    default:
      break;
  }
}

void OpenToPeer(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  BD_ADDR a;
  for (int i = 0; i < 6; i++)
    a[i] = kPeer[i];
  MCA_ConnectReq(1, a, kPeerCtrlPsm, 0);
}

void Up(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  tMCA_REG reg = {5, kCtrlPsm, kDataPsm, BTM_SEC_NONE};
  tMCA_HANDLE h = MCA_Register(&reg, ChildCtrl);
  tMCA_CS echo = {0, 1, ChildData}, data = {1, 5, ChildData};
  tMCA_DEP dep;
  MCA_CreateDep(h, &dep, &echo);
  MCA_CreateDep(h, &dep, &data);
  BTM_SetConnectability(BTM_CONNECTABLE, 18, 2048);
  BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048);
  if (strcmp(g_mode, "open") == 0) {
    btu_register_event_range(0x7800, OpenToPeer);
    std::thread([] {
      GKI_delay(200);
      BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
      p->event = 0x7800;
      GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
    }).detach();
  }
}

constexpr char kChildVar[] = "ZIVO_MCAP_CHILD";
constexpr char kCaptureVar[] = "ZIVO_MCAP_CHILD_CAPTURE";
[[maybe_unused]] const bool g_child = [] {
  const char *mode = getenv(kChildVar);
  if (mode != nullptr) {
    g_mode = mode;
    const char *cap = getenv(kCaptureVar);
    RunStackChild(cap != nullptr ? cap : "/dev/null", Up);
  }
  return false;
}();

/* ---- the test ---- */

struct Fields {
  unsigned op, mdl_id, rsp_code; /* ~0u: absent */
  bool operator==(const Fields &o) const {
    return op == o.op && mdl_id == o.mdl_id && rsp_code == o.rsp_code;
  }
};
std::ostream &operator<<(std::ostream &os, const Fields &f) {
  return os << "{op " << f.op << " mdl " << int(f.mdl_id) << " rsp " << int(f.rsp_code) << "}";
}

/* The text of a trace line: without colour codes, line end and the "ZIVO_trace n@time: "
 * prefix (empty for other output). */
std::string TraceText(const std::string &raw) {
  std::string line;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '\x1b') {
      size_t m = raw.find('m', i);
      i = m == std::string::npos ? raw.size() : m;
    } else if (raw[i] != '\r') {
      line += raw[i];
    }
  }
  size_t at = line.find("ZIVO_trace ");
  if (at == std::string::npos)
    return "";
  size_t colon = line.find(": ", at);
  return colon == std::string::npos ? "" : line.substr(colon + 2);
}

/* The control messages the decoder wrote into the child's trace, in order. */
std::vector<Fields> TraceFields(const std::string &trace) {
  std::vector<Fields> out;
  std::istringstream in(trace);
  std::string raw;
  bool open = false;
  Fields cur{};
  auto value = [](const std::string &l) {
    size_t c = l.find(" : ");
    return unsigned(std::stoul(l.substr(c + 3)));
  };
  while (std::getline(in, raw)) {
    std::string line = TraceText(raw);
    size_t at = line.find("MCA opcode:");
    if (at != std::string::npos) {
      if (open)
        out.push_back(cur);
      size_t oc = line.find("(OpCode: ", at);
      cur = {unsigned(std::stoul(line.substr(oc + 9), nullptr, 16)), ~0u, ~0u};
      open = true;
    } else if (open && line.find("   MDL ID : ") != std::string::npos) {
      cur.mdl_id = value(line);
    } else if (open && line.find("   Response Code : ") != std::string::npos) {
      cur.rsp_code = value(line);
    } else if (open && line == "--") {
      out.push_back(cur);
      open = false;
    }
  }
  return out;
}

/* The same fields as tshark reads them from the capture. */
std::vector<Fields> TsharkFields(const std::string &cap, const std::string &decode_as) {
  std::string ts = Shell("tshark -r '" + cap + "' " + decode_as +
                         " -Y btmcap -T fields -E separator=, -e btmcap.op_code -e btmcap.mdl_id"
                         " -e btmcap.response_code 2>/dev/null");
  std::vector<Fields> out;
  std::istringstream in(ts);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, ','))
      parts.push_back(part);
    parts.resize(3);
    auto num = [](const std::string &s) {
      return s.empty() ? ~0u : unsigned(std::stoul(s, nullptr, 0));
    };
    out.push_back({num(parts[0]), num(parts[1]), num(parts[2])});
  }
  return out;
}

std::string Slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class McapE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start()) << "port 54321 busy: run in a private network namespace";
    char tmpl[] = "/tmp/zivo_mcap_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    peer_ = std::make_unique<L2capPeer>(sim_, kPeer);
    mcap_ = std::make_unique<McapPeer>(*peer_, kPeerCtrlPsm, kPeerDataPsm);
  }
  void Run(const std::string &mode) {
    setenv(kCaptureVar, (dir_ + "/mcap.cap").c_str(), 1);
    child_ = SpawnStackChild(kChildVar, mode, dir_ + "/trace.txt");
    unsetenv(kCaptureVar);
    ASSERT_GE(child_, 0);
    ASSERT_TRUE(sim_.WaitConnected(20s));
    ASSERT_TRUE(sim_.WaitCommand(0x0C1A, 20s)); /* connectable: registration done */
  }
  void StopChild() {
    if (child_ > 0) {
      std::this_thread::sleep_for(300ms); /* the last packets reach the capture */
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
    }
  }
  void TearDown() override {
    StopChild();
    mcap_.reset();
    peer_.reset();
    sim_.Stop();
    if (!dir_.empty())
      Shell("rm -rf '" + dir_ + "'");
  }
  /* The capture decodes cleanly, and tshark's reading of each control message equals the
   * child's trace of it. */
  void CheckCapture(size_t min_messages) {
    StopChild();
    std::string cap = dir_ + "/mcap.cap";
    std::vector<Fields> traced = TraceFields(Slurp(dir_ + "/trace.txt"));
    EXPECT_GE(traced.size(), min_messages);
    if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
      GTEST_SKIP() << "tshark or btmon missing";
    std::vector<std::string> rules;
    std::string decode_as;
    for (uint16_t psm : {kCtrlPsm, kPeerCtrlPsm}) {
      char r[64];
      snprintf(r, sizeof(r), "btl2cap.psm==0x%04x,btmcap", psm);
      rules.push_back(r);
      decode_as += std::string(" -d '") + r + "'";
    }
    /* tshark 4.0 takes a start segment's whole SDU from that one frame and calls every start
     * of a segmented SDU malformed: those frames are left to btmon. */
    EXPECT_EQ("", TsharkMalformedLines(cap, "!(btl2cap.control_sar == 1)", rules));
    EXPECT_EQ(traced, TsharkFields(cap, decode_as));
    std::string bm = Shell("btmon -r '" + cap + "' 2>&1");
    EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
    EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
  }
  static Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
      b[i] = uint8_t(i * 7 + seed);
    return b;
  }

  CtrlSim sim_;
  std::unique_ptr<L2capPeer> peer_;
  std::unique_ptr<McapPeer> mcap_;
  pid_t child_ = -1;
  std::string dir_;
};

// The peer opens the control channel and creates, uses, aborts and deletes data channels in
// both modes; SDUs three times the MPS cross both ways in segments.
TEST_F(McapE2e, PeerOpensControlAndDataChannels) {
  Run("listen");
  ASSERT_TRUE(peer_->ConnectIncoming(10s));
  bool connected = false;
  for (int i = 0; i < 50 && !connected; i++)
    connected = mcap_->Connect(kCtrlPsm, 200ms);
  ASSERT_TRUE(connected);

  /* Enhanced retransmission. */
  auto rsp = mcap_->Request(McapCreateReq(0x0001, 1, kCfgErtm));
  ASSERT_TRUE(rsp);
  EXPECT_EQ((Bytes{0x02, 0x00, 0x00, 0x01, kCfgErtm}), rsp->raw);
  auto ertm = mcap_->OpenData(kDataPsm, McapPeer::DataMode(3, kMps));
  ASSERT_TRUE(ertm);
  Bytes big = Pattern(3 * kMps, 1);
  ASSERT_TRUE(peer_->SendSdu(*ertm, big));
  EXPECT_EQ(big, peer_->WaitSdu(*ertm));
  EXPECT_GE(peer_->channel(*ertm)->i_frames_tx, 3u);
  EXPECT_GE(peer_->channel(*ertm)->segments_rx, 3u);
  EXPECT_EQ(0u, peer_->channel(*ertm)->fcs_errors);

  /* Streaming without FCS. */
  rsp = mcap_->Request(McapCreateReq(0x0002, 1, kCfgStream));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(0, rsp->rsp_code);
  auto stream = mcap_->OpenData(kDataPsm, McapPeer::DataMode(4, kMps, 0));
  ASSERT_TRUE(stream);
  Bytes mid = Pattern(250, 9);
  ASSERT_TRUE(peer_->SendSdu(*stream, mid));
  EXPECT_EQ(mid, peer_->WaitSdu(*stream));

  /* A third agreed, then aborted before its channel opens. */
  rsp = mcap_->Request(McapCreateReq(0x0003, 1, kCfgErtm));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(0, rsp->rsp_code);
  rsp = mcap_->Request(McapReq(kMcapAbortReq, 0x0003));
  ASSERT_TRUE(rsp);
  EXPECT_EQ((Bytes{0x06, 0x00, 0x00, 0x03}), rsp->raw);

  /* Deletes: one, then all; the data channels close. */
  rsp = mcap_->Request(McapReq(kMcapDeleteReq, 0x0002));
  ASSERT_TRUE(rsp);
  EXPECT_EQ((Bytes{0x08, 0x00, 0x00, 0x02}), rsp->raw);
  EXPECT_TRUE(peer_->WaitClosed(*stream));
  rsp = mcap_->Request(McapReq(kMcapDeleteReq, 0xFFFF));
  ASSERT_TRUE(rsp);
  EXPECT_EQ((Bytes{0x08, 0x00, 0xFF, 0xFF}), rsp->raw);
  EXPECT_TRUE(peer_->WaitClosed(*ertm));

  /* A request the child refuses, then the peer leaves. */
  rsp = mcap_->Request(McapCreateReq(0x0004, 3, kCfgErtm));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(3, rsp->rsp_code);
  EXPECT_TRUE(mcap_->Disconnect());
  CheckCapture(12);
}

// The child opens the control channel and a data channel to the peer, sends an SDU on it,
// deletes it once the peer echoed it and disconnects.
TEST_F(McapE2e, ChildOpensControlAndDataChannels) {
  Run("open");
  ASSERT_TRUE(mcap_->WaitControl(20s));
  auto create = mcap_->AcceptCreate(McapPeer::DataMode(3, kMps));
  ASSERT_TRUE(create);
  EXPECT_EQ(0x0100, create->mdl_id);
  EXPECT_EQ(1, create->mdep_id);
  auto cid = mcap_->WaitData();
  ASSERT_TRUE(cid);
  auto sdu = mcap_->Echo(*cid);
  ASSERT_TRUE(sdu);
  EXPECT_EQ(3 * kMps, sdu->size());
  auto del = mcap_->Next();
  ASSERT_TRUE(del);
  EXPECT_EQ((Bytes{0x07, 0x01, 0x00}), del->raw);
  ASSERT_TRUE(mcap_->Send(McapRsp(kMcapDeleteRsp, 0, 0x0100)));
  EXPECT_TRUE(peer_->WaitClosed(*cid));
  EXPECT_TRUE(peer_->WaitClosed(mcap_->ctrl_cid()));
  CheckCapture(4);
}

}  // namespace
