// MCAP on the real bytes: the stack (task service, serial driver, H4 transport, stack task,
// L2CAP, security, MCAP) runs in a child process against the controller simulator, whose MCAP
// peer opens and accepts control and data channels in enhanced retransmission and streaming
// mode, sends SDUs longer than the MPS, aborts, deletes and disconnects. The capture must
// decode cleanly in tshark and btmon, and every control message in it must match the child's
// trace of the same message. The child also registers a health service record, which the peer
// reads and tshark decodes, and searches the peer's own health records through the SDP client.
// Uses the fixed port: run in a private network namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bta/hl/bta_hl_co.h"
#include "bta/hl/bta_hl_int.h"
#include "bta/sys/bta_sys.h"
#include "../../bta/hl/bta_hl_sample_app.h"
#include "gki/gki.h"
#include "mcap_peer.h"
#include "sdp_server.h"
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

/* ---- the child: a health application's record and its search of the peer (mode "hdp") ---- */

/* The search's outcome, posted to the health module's id, is written to the trace as
 * "HDP_RESULT ..." lines for the test to compare. */
BOOLEAN HdpResult(BT_HDR *p_msg) {
  const tBTA_HL_SDP &r = bta_hl_cb.acb[0].mcb[0].sdp;
  printf("HDP_RESULT event=%d num_recs=%d\n", p_msg->event, r.num_recs);
  for (int i = 0; i < r.num_recs; i++) {
    const tBTA_HL_SDP_REC &x = r.sdp_rec[i];
    printf("HDP_RESULT rec ctrl=0x%04x data=0x%04x procs=0x%02x name=%s desp=%s provider=%s\n",
           x.ctrl_psm, x.data_psm, x.mcap_sup_proc, x.srv_name, x.srv_desp, x.provider_name);
    for (int k = 0; k < x.num_mdeps; k++)
      printf("HDP_RESULT mdep id=%d type=0x%04x role=%d desc=%s\n", x.mdep_cfg[k].mdep_id,
             x.mdep_cfg[k].data_type, x.mdep_cfg[k].mdep_role, x.mdep_cfg[k].mdep_desp);
  }
  fflush(stdout);
  return TRUE;
}

void HdpSearch(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  tBTA_HL_MCL_CB *p_mcb = &bta_hl_cb.acb[0].mcb[0];
  p_mcb->in_use = TRUE;
  for (int i = 0; i < 6; i++)
    p_mcb->bd_addr[i] = kPeer[i];
  p_mcb->sdp_oper = BTA_HL_SDP_OP_SDP_QUERY_CURRENT;
  bta_hl_init_sdp(BTA_HL_SDP_OP_SDP_QUERY_CURRENT, 0, 0, BTA_HL_NO_MDL_IDX);
}

void HdpRegister() {
  static const tBTA_SYS_REG reg = {HdpResult, nullptr};
  bta_sys_register(BTA_ID_HL, &reg);
  tBTA_HL_APP_CB *p = &bta_hl_cb.acb[0];
  p->in_use = TRUE;
  p->app_id = 1;
  strcpy(p->srv_name, "Health");
  strcpy(p->srv_desp, "Monitor");
  strcpy(p->provider_name, "Maker");
  HlSampleApp(p); /* its PSMs are the child's kCtrlPsm and kDataPsm */
  printf("HDP_REGISTER status=%d\n", bta_hl_sdp_register(0));
  fflush(stdout);
  btu_register_event_range(0x7900, HdpSearch);
  std::thread([] {
    GKI_delay(300);
    BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
    p->event = 0x7900;
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
  }).detach();
}

/* ---- the child: the health module itself, driven by a small application (mode "module") ---- */

/* The application's script: open the control channel, a reliable channel, send an APDU of
 * 4000 bytes, take the peer's, open a streaming channel, close the reliable one, reconnect it,
 * close it again, delete it and deregister. Each event is written as an "HDPM" line. */
struct HdpmState {
  tBTA_HL_APP_HANDLE app = 0;
  tBTA_HL_MCL_HANDLE mcl = 0;
  tBTA_HL_MDL_HANDLE reliable = 0;
  tBTA_HL_MDL_ID reliable_id = 0;
  int closes = 0;
} g_hdpm;

void HdpmLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Under the stream's lock, as the stack's own trace lines are written from its other tasks:
 * a line is never cut by one of theirs. */
void HdpmLine(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  flockfile(stdout);
  printf("HDPM ");
  vprintf(fmt, ap);
  printf("\n");
  fflush(stdout);
  funlockfile(stdout);
  va_end(ap);
}

void HdpmOpenData(tBTA_HL_DCH_CFG cfg) {
  tBTA_HL_DCH_OPEN_PARAM p = {kPeerCtrlPsm, 1, 2, cfg, 0};
  BTA_HlDchOpen(g_hdpm.mcl, &p);
}

void HdpmCback(tBTA_HL_EVT event, tBTA_HL *p) {
  switch (event) {
    case BTA_HL_REGISTER_CFM_EVT: {
      HdpmLine("register status=%d", p->reg_cfm.status);
      g_hdpm.app = p->reg_cfm.app_handle;
      tBTA_HL_CCH_OPEN_PARAM op = {kPeerCtrlPsm, {}, 0};
      for (int i = 0; i < 6; i++)
        op.bd_addr[i] = kPeer[i];
      BTA_HlCchOpen(1, g_hdpm.app, &op);
      break;
    }
    case BTA_HL_SDP_INFO_IND_EVT:
      HdpmLine("sdp_info x_spec=%d procs=%d", p->sdp_info_ind.data_x_spec,
               p->sdp_info_ind.mcap_sup_procs);
      break;
    case BTA_HL_CCH_OPEN_CFM_EVT:
      HdpmLine("cch_open status=%d", p->cch_open_cfm.status);
      g_hdpm.mcl = p->cch_open_cfm.mcl_handle;
      HdpmOpenData(BTA_HL_DCH_CFG_RELIABLE);
      break;
    case BTA_HL_DCH_OPEN_CFM_EVT:
      HdpmLine("dch_open status=%d mode=%d first_reliable=%d", p->dch_open_cfm.status,
               p->dch_open_cfm.dch_mode, p->dch_open_cfm.first_reliable);
      if (p->dch_open_cfm.status != BTA_HL_STATUS_OK)
        break;
      if (p->dch_open_cfm.dch_mode == BTA_HL_DCH_MODE_RELIABLE) {
        g_hdpm.reliable = p->dch_open_cfm.mdl_handle;
        g_hdpm.reliable_id = p->dch_open_cfm.mdl_id;
        BTA_HlSendData(g_hdpm.reliable, 4000);
      } else {
        BTA_HlDchClose(g_hdpm.reliable);
      }
      break;
    case BTA_HL_DCH_SEND_DATA_CFM_EVT:
      HdpmLine("send status=%d", p->dch_send_data_cfm.status);
      break;
    case BTA_HL_DCH_RCV_DATA_IND_EVT:
      HdpmLine("received");
      HdpmOpenData(BTA_HL_DCH_CFG_STREAMING);
      break;
    case BTA_HL_DCH_CLOSE_CFM_EVT:
      HdpmLine("dch_close status=%d", p->dch_close_cfm.status);
      if (++g_hdpm.closes == 1) {
        tBTA_HL_DCH_RECONNECT_PARAM rp = {kPeerCtrlPsm, g_hdpm.reliable_id};
        BTA_HlDchReconnect(g_hdpm.mcl, &rp);
      } else if (g_hdpm.closes == 2) {
        BTA_HlDeleteMdl(g_hdpm.mcl, g_hdpm.reliable_id);
      }
      break;
    case BTA_HL_DCH_RECONNECT_CFM_EVT:
      HdpmLine("reconnect status=%d", p->dch_reconnect_cfm.status);
      if (p->dch_reconnect_cfm.status == BTA_HL_STATUS_OK)
        BTA_HlDchClose(p->dch_reconnect_cfm.mdl_handle);
      break;
    case BTA_HL_DELETE_MDL_CFM_EVT:
      HdpmLine("delete status=%d", p->delete_mdl_cfm.status);
      BTA_HlDeregister(1, g_hdpm.app);
      break;
    case BTA_HL_CCH_CLOSE_CFM_EVT:
      HdpmLine("cch_close status=%d", p->cch_close_cfm.status);
      break;
    case BTA_HL_DEREGISTER_CFM_EVT:
      HdpmLine("deregister status=%d", p->dereg_cfm.status);
      break;
    default:
      HdpmLine("event %d", event);
      break;
  }
}

void HdpmCtrl(tBTA_HL_CTRL_EVT event, tBTA_HL_CTRL *p) {
  HdpmLine("ctrl %d status=%d", event, p->enable_cfm.status);
}

void HdpmStart() {
  BTA_HlEnable(HdpmCtrl);
  tBTA_HL_REG_PARAM reg = {BTA_HL_DEVICE_TYPE_SOURCE, 0, "Monitor", "Test", "Maker"};
  BTA_HlRegister(1, &reg, HdpmCback);
}

/* A call-in as the platform posts it. */
void HdpmCallIn(UINT16 event, tBTA_HL_MDL_HANDLE mdl_handle) {
  tBTA_HL_CI_GET_PUT_DATA *p = (tBTA_HL_CI_GET_PUT_DATA *)GKI_getbuf(sizeof(*p));
  p->hdr.event = event;
  p->mdl_handle = mdl_handle;
  p->status = BTA_HL_STATUS_OK;
  bta_sys_sendmsg(p);
}

}  // namespace

/* The call-outs of the child's application: one source endpoint for data type 0x1004 with
 * 4000-byte APDUs, data to send made of a pattern, received data written to the trace. */
BOOLEAN bta_hl_co_get_num_of_mdep(UINT8, UINT8 *p_num) {
  *p_num = 1;
  return TRUE;
}
BOOLEAN bta_hl_co_advrtise_source_sdp(UINT8) {
  return TRUE;
}
BOOLEAN bta_hl_co_get_mdep_config(UINT8, UINT8 mdep_idx, UINT8, tBTA_HL_MDEP_ID,
                                  tBTA_HL_MDEP_CFG *p_cfg) {
  if (mdep_idx != 1)
    return FALSE;
  memset(p_cfg, 0, sizeof(*p_cfg));
  p_cfg->mdep_role = BTA_HL_MDEP_ROLE_SOURCE;
  p_cfg->num_of_mdep_data_types = 1;
  p_cfg->data_cfg[0] = {0x1004, 4000, 4000, "ECG"};
  return TRUE;
}
BOOLEAN bta_hl_co_get_echo_config(UINT8, tBTA_HL_ECHO_CFG *p_echo_cfg) {
  p_echo_cfg->max_rx_apdu_size = 100;
  p_echo_cfg->max_tx_apdu_size = 100;
  return TRUE;
}
void bta_hl_co_save_mdl(UINT8, UINT8 item_idx, tBTA_HL_MDL_CFG *p_cfg) {
  HdpmLine("save item=%d mdl_id=%d mode=%d", item_idx, p_cfg->mdl_id, p_cfg->dch_mode);
}
void bta_hl_co_delete_mdl(UINT8, UINT8 item_idx) {
  HdpmLine("forget item=%d", item_idx);
}
BOOLEAN bta_hl_co_load_mdl_config(UINT8, UINT8 buffer_size, tBTA_HL_MDL_CFG *p_buf) {
  memset(p_buf, 0, buffer_size * sizeof(*p_buf));
  return TRUE;
}
void bta_hl_co_get_tx_data(UINT8, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 buf_size, UINT8 *p_buf,
                           UINT16 evt) {
  for (UINT16 i = 0; i < buf_size; i++)
    p_buf[i] = (UINT8)(i * 7 + 3);
  HdpmCallIn(evt, mdl_handle);
}
void bta_hl_co_put_rx_data(UINT8, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 data_size, UINT8 *p_data,
                           UINT16 evt) {
  unsigned sum = 0;
  for (UINT16 i = 0; i < data_size; i++)
    sum = sum * 31 + p_data[i];
  HdpmLine("rx size=%d sum=%u", data_size, sum);
  HdpmCallIn(evt, mdl_handle);
}
void bta_hl_co_get_echo_data(UINT8, tBTA_HL_MCL_HANDLE, UINT16, UINT8 *, UINT16) {}
void bta_hl_co_put_echo_data(UINT8, tBTA_HL_MCL_HANDLE, UINT16, UINT8 *, UINT16) {}

namespace {

void Up(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  if (strcmp(g_mode, "hdp") == 0)
    HdpRegister();
  if (strcmp(g_mode, "module") == 0) {
    BTM_SetConnectability(BTM_CONNECTABLE, 18, 2048);
    BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048);
    HdpmStart();
    return;
  }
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
    RunStackChild(cap, Up, strcmp(mode, "module") == 0);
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

/* The child's "HDP_RESULT" lines, in order. */
std::string HdpResultLines(const std::string &trace) {
  std::istringstream in(trace);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("HDP_RESULT", 0) == 0)
      out += line + "\n";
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
  ASSERT_TRUE(mcap_->Connect(kCtrlPsm, 10s));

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

// The child's health record as the peer reads it (and tshark decodes it), then the child's
// search of the peer's four health records through the SDP client: three kept.
TEST_F(McapE2e, HealthRecordAndPeerSearch) {
  auto hdp = [](uint16_t ctrl, const std::string &name) {
    zivo::sdp::Hdp h;
    h.ctrl_psm = ctrl;
    h.data_psm = uint16_t(ctrl + 2);
    h.classes = {0x1402};
    h.name = name;
    h.desc = "Thermometer";
    h.mdeps = {{3, 0x1008, 1, "Body temperature"}, {4, 0x100F, 1, ""}};
    return h;
  };
  SdpServer server(*peer_, {zivo::sdp::HdpRecord(0x10001, hdp(0x1011, std::string(30, 'T'))),
                            zivo::sdp::HdpRecord(0x10002, hdp(0x1021, "B")),
                            zivo::sdp::HdpRecord(0x10003, hdp(0x1031, "C")),
                            zivo::sdp::HdpRecord(0x10004, hdp(0x1041, "D"))});
  Run("hdp");
  std::string trace;
  for (int i = 0; i < 500 && trace.find("HDP_RESULT event") == std::string::npos; i++) {
    std::this_thread::sleep_for(20ms);
    trace = Slurp(dir_ + "/trace.txt");
  }
  EXPECT_NE(trace.find("HDP_REGISTER status=0"), std::string::npos);
  ASSERT_NE(trace.find("HDP_RESULT event"), std::string::npos) << "the child's search ended";
  EXPECT_GE(server.requests(), 1);

  /* The peer reads the child's record over the same link. */
  ASSERT_TRUE(peer_->WaitLinkUp(5s));
  std::optional<zivo::sdp::Element> lists = SearchDaemon(*peer_, 0x1400, 5000ms);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->children.size(), 1u);
  const zivo::sdp::Element &rec = lists->children[0];
  const zivo::sdp::Element *classes = zivo::sdp::FindAttr(rec, 0x0001);
  ASSERT_NE(classes, nullptr);
  ASSERT_EQ(classes->children.size(), 2u);
  EXPECT_EQ(classes->children[0].UintValue(), 0x1401u);
  EXPECT_EQ(classes->children[1].UintValue(), 0x1402u);
  const zivo::sdp::Element *feat = zivo::sdp::FindAttr(rec, 0x0200);
  ASSERT_NE(feat, nullptr);
  EXPECT_EQ(feat->value, zivo::sdp::SeqContents(zivo::sdp::HdpFeatures({
                             {1, 0x1004, 0, "ECG01"}, {1, 0x1007, 0, ""}, {2, 0x1008, 1, "Scale"}})));

  std::this_thread::sleep_for(200ms);
  trace = Slurp(dir_ + "/trace.txt");
  std::string result = HdpResultLines(trace);
  EXPECT_EQ(result,
            "HDP_RESULT event=7217 num_recs=3\n"
            "HDP_RESULT rec ctrl=0x1011 data=0x1013 procs=0x06 name=TTTTTTTTTTTTTTTTTTTTT "
            "desp=Thermometer provider=\n"
            "HDP_RESULT mdep id=3 type=0x1008 role=1 desc=Body temperature\n"
            "HDP_RESULT mdep id=4 type=0x100f role=1 desc=\n"
            "HDP_RESULT rec ctrl=0x1021 data=0x1023 procs=0x06 name=B desp=Thermometer provider=\n"
            "HDP_RESULT mdep id=3 type=0x1008 role=1 desc=Body temperature\n"
            "HDP_RESULT mdep id=4 type=0x100f role=1 desc=\n"
            "HDP_RESULT rec ctrl=0x1031 data=0x1033 procs=0x06 name=C desp=Thermometer provider=\n"
            "HDP_RESULT mdep id=3 type=0x1008 role=1 desc=Body temperature\n"
            "HDP_RESULT mdep id=4 type=0x100f role=1 desc=\n");
  EXPECT_NE(trace.find("No more spaces for SDP recs max_rec_cnt=3"), std::string::npos);

  /* tshark reads the child's record as the child built it, and nothing as malformed. */
  StopChild();
  if (Shell("which tshark | wc -l").find('1') == std::string::npos)
    GTEST_SKIP() << "tshark missing";
  std::string cap = dir_ + "/mcap.cap";
  EXPECT_EQ("", TsharkMalformedLines(cap, "btsdp", {}));
  /* Attribute 0x0301's field is looked up by its prefix in tshark's field list. */
  std::string fields = Shell(
      "x=$(tshark -G fields 2>/dev/null | cut -f3 | grep -m1 '^btsdp.hdp.data_exchange_'); "
      "tshark -r '" + cap + "' -Y 'btsdp.pdu == 0x07 && hci_h4.direction == 0x00' -T fields "
      "-E separator=';' -e $x "
      "-e btsdp.hdp.support.reconnect_initiation -e btsdp.hdp.support.reconnect_acceptance "
      "-e btsdp.hdp.support.clock_synchronization_protocol "
      "-e btsdp.hdp.supported_features.mdep_id -e btsdp.hdp.supported_features.mdep_data_type "
      "-e btsdp.hdp.supported_features.mdep_role "
      "-e btsdp.hdp.supported_features.mdep_description 2>/dev/null");
  EXPECT_EQ(fields, "0x01;1;1;0;1,1,2;0x1004,0x1007,0x1008;0x00,0x00,0x01;ECG01,Scale\n");
}

// The health module in the child, driven by its application, against the peer holding a
// health record: the control channel opens after the search, a reliable and then a streaming
// data channel open, APDUs cross both ways (the child's 4000 bytes in I-frames of the peer's
// MPS), the reliable channel closes, is reconnected from its stored configuration, closes
// again and is deleted, and the deregistration closes the rest.
TEST_F(McapE2e, HealthModuleChannels) {
  zivo::sdp::Hdp h;
  h.ctrl_psm = kPeerCtrlPsm;
  h.data_psm = kPeerDataPsm;
  h.classes = {0x1402};
  h.name = "Peer";
  h.mdeps = {{2, 0x1004, 1, "ECG"}};
  SdpServer server(*peer_, {zivo::sdp::HdpRecord(0x10001, h)});
  peer_->SetOurMtu(4096);
  /* The links the module opens ask for authentication and encryption: the controller grants
   * both at once. */
  uint8_t lo = uint8_t(peer_->handle() & 0xFF), hi = uint8_t(peer_->handle() >> 8);
  sim_.SetFollowUp(0x0411, {{0x06, 0x03, 0x00, lo, hi}});
  sim_.SetFollowUp(0x0413, {{0x08, 0x04, 0x00, lo, hi, 0x01}});
  const uint16_t kPeerMps = 1000;
  Run("module");

  ASSERT_TRUE(mcap_->WaitControl(20s));
  auto c1 = mcap_->AcceptCreate(McapPeer::DataMode(3, kPeerMps), 10s);
  ASSERT_TRUE(c1);
  EXPECT_EQ(2, c1->mdep_id);
  EXPECT_EQ(kCfgErtm, c1->cfg);
  auto rel = mcap_->WaitData();
  ASSERT_TRUE(rel);
  auto apdu = peer_->WaitSdu(*rel);
  ASSERT_TRUE(apdu);
  ASSERT_EQ(4000u, apdu->size());
  for (size_t i = 0; i < apdu->size(); i++)
    ASSERT_EQ(uint8_t(i * 7 + 3), (*apdu)[i]) << i;
  EXPECT_GE(peer_->channel(*rel)->segments_rx, 4u);
  EXPECT_EQ(0u, peer_->channel(*rel)->fcs_errors);
  Bytes mine = Pattern(1500, 5);
  ASSERT_TRUE(peer_->SendSdu(*rel, mine));
  unsigned sum = 0;
  for (uint8_t b : mine)
    sum = sum * 31 + b;

  auto c2 = mcap_->AcceptCreate(McapPeer::DataMode(4, kPeerMps), 10s);
  ASSERT_TRUE(c2);
  EXPECT_EQ(kCfgStream, c2->cfg);
  auto str = mcap_->WaitData();
  ASSERT_TRUE(str);
  EXPECT_TRUE(peer_->WaitClosed(*rel));

  peer_->SetMode(kPeerDataPsm, McapPeer::DataMode(3, kPeerMps));
  auto rc = mcap_->Next();
  ASSERT_TRUE(rc);
  EXPECT_EQ(kMcapReconnectReq, rc->op);
  EXPECT_EQ(c1->mdl_id, rc->mdl_id);
  ASSERT_TRUE(mcap_->Send(McapRsp(kMcapReconnectRsp, 0, *c1->mdl_id)));
  auto rel2 = mcap_->WaitData(); /* the application closes it as soon as it opens */
  ASSERT_TRUE(rel2);
  EXPECT_TRUE(peer_->WaitClosed(*rel2));

  auto del = mcap_->Next();
  ASSERT_TRUE(del);
  EXPECT_EQ(kMcapDeleteReq, del->op);
  EXPECT_EQ(c1->mdl_id, del->mdl_id);
  ASSERT_TRUE(mcap_->Send(McapRsp(kMcapDeleteRsp, 0, *c1->mdl_id)));
  EXPECT_TRUE(peer_->WaitClosed(*str));
  EXPECT_TRUE(peer_->WaitClosed(mcap_->ctrl_cid()));

  std::string trace;
  for (int i = 0; i < 250 && trace.find("HDPM deregister") == std::string::npos; i++) {
    std::this_thread::sleep_for(20ms);
    trace = Slurp(dir_ + "/trace.txt");
  }
  std::string lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("HDPM ", 0) == 0)
      lines += line + "\n";
  char rx[64];
  snprintf(rx, sizeof(rx), "HDPM rx size=1500 sum=%u\n", sum);
  unsigned id = *c1->mdl_id;
  EXPECT_EQ(lines, "HDPM ctrl 0 status=0\n"
                   "HDPM register status=0\n"
                   "HDPM sdp_info x_spec=1 procs=6\n"
                   "HDPM cch_open status=0\n"
                   "HDPM save item=0 mdl_id=" + std::to_string(id) + " mode=0\n"
                   "HDPM dch_open status=0 mode=0 first_reliable=1\n"
                   "HDPM send status=0\n" +
                   std::string(rx) +
                   "HDPM received\n"
                   "HDPM save item=1 mdl_id=" + std::to_string(*c2->mdl_id) + " mode=1\n"
                   "HDPM dch_open status=0 mode=1 first_reliable=0\n"
                   "HDPM dch_close status=0\n"
                   "HDPM save item=0 mdl_id=" + std::to_string(id) + " mode=0\n"
                   "HDPM reconnect status=0\n"
                   "HDPM dch_close status=0\n"
                   "HDPM forget item=0\n"
                   "HDPM delete status=0\n"
                   "HDPM dch_close status=0\n"
                   "HDPM cch_close status=0\n"
                   "HDPM deregister status=0\n");
  CheckCapture(4);
}

}  // namespace
