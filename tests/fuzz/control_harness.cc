// The server task and its control channel on the single-threaded task service, as the control
// fuzz target and the control regression tests drive them. The socket server is replaced at link
// level: a test says which client connects, goes away, or writes which bytes, and what the
// daemon sends back is recorded. What a request handler hands to the application task runs as
// that task would where it finishes a request with the client's data: the device manager's
// execute-callbacks and advertising-data writes. The other application-task messages are
// dropped, and the HCI commands sent go nowhere.
#include "control_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "bta/fm/bta_fm_int.h"
#include "bta/hh/bta_hh_int.h"
#include "bta/hl/bta_hl_api.h"
#include "bta/hs/bta_hs_int.h"
#include "bta/pan/bta_pan_int.h"
#include "bta/qlmr/bta_qlmr_int.h"
#include "bta/sc/bta_sac_int.h"
#include "bta/sys/bta_sys.h"
#include "bta/dm/bta_dm_int.h"
#include "bta/sys/bta_sys_int.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/ble/zivo_sv_ble_int.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/hl/zivo_sv_hl.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "udrv/uipc.h"
#include "udrv/uipc_msg.h"
#include "udrv/uipc_sv_control.h"
#include "udrv/uipc_sv_socket.h"

namespace {
tUIPC_RCV_CBACK *g_socket_cback; /* the control channel's handler of socket events */
std::vector<zivo::fuzz::ControlSent> g_sent;
/* Each slot's connection count, as the socket server keeps it: one more at each connection
 * and each disconnection. */
UINT16 g_conn_gen[UIPC_SV_SOCKET_MAX_CLIENT];
/* The application task's messages wait while this is set. */
bool g_hold_app;
/* A client asked for a device of address 00:00:00:00:00:00 in this run. */
bool g_zero_addr_asked;
/* The health data sockets: descriptors 1 to 4 of the fake socket server. */
constexpr tUIPC_SV_SOCKET_SERVER_DESC kHlFirstDesc = 1;
zivo::fuzz::HlSocketFake g_hl[4];
tUIPC_RCV_CBACK *g_hl_cback[4];
std::vector<zivo::fuzz::AppMsg> g_hl_app_msgs;

int HlIndex(tUIPC_SV_SOCKET_SERVER_DESC desc) {
  return desc >= kHlFirstDesc && desc < kHlFirstDesc + 4 ? desc - kHlFirstDesc : -1;
}

/* The modules whose services the harness answers (AnswerService): each one's enable and its
 * events. A connection hears a module's events only while it owns the module: after an enable
 * answered 0, each enable answered once. */
struct ServedModule {
  UINT16 enable, first_evt, last_evt;
};
constexpr ServedModule kServed[] = {
    {2050, 2059, 2070}, {2100, 2107, 2110}, {1100, 1111, 1137}, {2150, 2172, 2193}};

/* Events that answer one request each (the FM enable and disable, the LE content filter's
 * condition and switch, a PHY read): a connection hears one no more often than it asked. */
struct AnswerEvent {
  UINT16 request, event;
};
constexpr AnswerEvent kAnswers[] = {
    {2150, 2172}, {2171, 2193}, {1704, 1761}, {1705, 1762}, {1706, 1763}};

/* What each slot's current connection asked for, and the bytes sent to it not yet cut into
 * frames: every reply must answer a request of the connection it reaches. */
struct ConnStream {
  UINT16 gen = 0;
  std::set<UINT16> replies_due;
  std::vector<uint8_t> pending;
  int enables_asked[std::size(kServed)] = {};
  bool owns[std::size(kServed)] = {};
  int answers_due[std::size(kAnswers)] = {};
  /* Requests whose id carries the reply or event bit: each is refused with a reply of the
   * same id as the reply of the request without those bits, say an enable's. */
  std::map<UINT16, int> odd_due;
};
ConnStream g_stream[UIPC_SV_SOCKET_MAX_CLIENT];

ConnStream &Stream(int slot) {
  ConnStream &s = g_stream[slot];
  if (s.gen != g_conn_gen[slot])
    s = ConnStream{g_conn_gen[slot], {}, {}};
  return s;
}

void NoteRequest(const BT_HDR *p) {
  const tZIVO_SV_CONTROL_CLIENT_MSG *p_req = (const tZIVO_SV_CONTROL_CLIENT_MSG *)p;
  UINT16 slot = p->layer_specific;
  if (slot < UIPC_SV_SOCKET_MAX_CLIENT && p_req->conn_gen == g_conn_gen[slot]) {
    ConnStream &s = Stream(slot);
    s.replies_due.insert(UINT16(p_req->message_id | ZIVO_MSGID_REPLY));
    if (p_req->message_id & (ZIVO_MSGID_REPLY | ZIVO_MSGID_EVENT))
      s.odd_due[UINT16(p_req->message_id | ZIVO_MSGID_REPLY)]++;
    for (size_t m = 0; m < std::size(kServed); m++)
      if (p_req->message_id == kServed[m].enable)
        s.enables_asked[m]++;
    for (size_t a = 0; a < std::size(kAnswers); a++)
      if (p_req->message_id == kAnswers[a].request)
        s.answers_due[a]++;
  }
}

/* A served module's enable reply and events: abort when they reach a connection that did not
 * ask for them. */
void CheckServed(int slot, ConnStream &s, UINT16 id, const std::vector<uint8_t> &frame) {
  auto odd = s.odd_due.find(id);
  if (odd != s.odd_due.end() && odd->second > 0) {
    odd->second--;
    return;
  }
  UINT16 plain = UINT16(id & 0x3FFF);
  for (size_t a = 0; a < std::size(kAnswers); a++) {
    if ((id & ZIVO_MSGID_EVENT) && plain == kAnswers[a].event && s.answers_due[a]-- <= 0) {
      fprintf(stderr, "event %d reached slot %d more often than it asked %d\n", plain, slot,
              kAnswers[a].request);
      abort();
    }
  }
  for (size_t m = 0; m < std::size(kServed); m++) {
    if ((id & ZIVO_MSGID_REPLY) && plain == kServed[m].enable) {
      if (s.enables_asked[m]-- <= 0) {
        fprintf(stderr, "enable reply %d reached slot %d more often than it asked\n", plain, slot);
        abort();
      }
      if (frame.size() >= 6 && frame[4] == 0 && frame[5] == 0)
        s.owns[m] = true;
    } else if ((id & ZIVO_MSGID_EVENT) && plain >= kServed[m].first_evt &&
               plain <= kServed[m].last_evt && !s.owns[m]) {
      fprintf(stderr, "event %d reached slot %d, which never owned its module\n", plain, slot);
      abort();
    }
  }
}

void CheckReplies(int slot, const UINT8 *p, size_t len) {
  ConnStream &s = Stream(slot);
  s.pending.insert(s.pending.end(), p, p + len);
  while (s.pending.size() >= 4) {
    size_t frame = size_t(s.pending[0] | s.pending[1] << 8) + 2;
    if (s.pending.size() < frame)
      return;
    UINT16 id = UINT16(s.pending[2] | s.pending[3] << 8);
    if ((id & ZIVO_MSGID_REPLY) && !s.replies_due.count(id)) {
      fprintf(stderr, "reply 0x%04x reached slot %d, whose connection never asked for it\n", id,
              slot);
      abort();
    }
    CheckServed(slot, s, id, std::vector<uint8_t>(s.pending.begin(), s.pending.begin() + frame));
    s.pending.erase(s.pending.begin(), s.pending.begin() + frame);
  }
}

void Record(int slot, const UINT8 *p, size_t len) {
  if (g_sent.size() < 256)
    g_sent.push_back({slot, std::vector<uint8_t>(p, p + len)});
}
}  // namespace

/* The socket server: the control channel registers its handler; what is sent is recorded. */
BOOLEAN uipc_sv_socket_init(const char *) {
  return TRUE;
}
tUIPC_SV_SOCKET_SERVER_DESC uipc_sv_socket_start_server(const char *name, tUIPC_RCV_CBACK *p_cback,
                                                        int, tUIPC_SV_SOCKET_MODE) {
  static const char kHl[] = "bt-hl-socket";
  if (strncmp(name, kHl, sizeof(kHl) - 1) == 0) {
    int i = name[sizeof(kHl) - 1] - '0';
    if (i < 0 || i > 3)
      return UIPC_SV_SOCKET_SERVER_MAX;
    g_hl[i] = zivo::fuzz::HlSocketFake{};
    g_hl[i].open = true;
    g_hl_cback[i] = p_cback;
    return tUIPC_SV_SOCKET_SERVER_DESC(kHlFirstDesc + i);
  }
  g_socket_cback = p_cback;
  return 0;
}
BOOLEAN uipc_sv_socket_stop_server(tUIPC_SV_SOCKET_SERVER_DESC desc, const char *) {
  int i = HlIndex(desc);
  if (i >= 0) {
    g_hl[i].open = false;
    g_hl_cback[i] = nullptr;
    return TRUE;
  }
  g_socket_cback = nullptr;
  return TRUE;
}
BOOLEAN uipc_sv_socket_send(tUIPC_SV_SOCKET_SERVER_DESC, int slot, const UINT8 *p, UINT16 len) {
  Record(slot, p, len);
  return TRUE;
}
BOOLEAN uipc_sv_socket_send_conn(tUIPC_SV_SOCKET_SERVER_DESC, int slot, UINT16 conn_gen,
                                 const UINT8 *p_head, UINT16 head_len, const UINT8 *p, UINT16 len) {
  if (slot < 0 || slot >= UIPC_SV_SOCKET_MAX_CLIENT || conn_gen != g_conn_gen[slot])
    return FALSE;
  std::vector<uint8_t> block(p_head, p_head + head_len);
  if (len != 0)
    block.insert(block.end(), p, p + len);
  CheckReplies(slot, block.data(), block.size());
  Record(slot, block.data(), block.size());
  return TRUE;
}
/* The harness's clients always have room. */
BOOLEAN uipc_sv_socket_send_conn_if_room(tUIPC_SV_SOCKET_SERVER_DESC desc, int slot,
                                         UINT16 conn_gen, const UINT8 *p_head, UINT16 head_len,
                                         const UINT8 *p, UINT16 len) {
  return uipc_sv_socket_send_conn(desc, slot, conn_gen, p_head, head_len, p, len);
}
UINT16 uipc_sv_socket_conn_gen(tUIPC_SV_SOCKET_SERVER_DESC, int slot) {
  return slot >= 0 && slot < UIPC_SV_SOCKET_MAX_CLIENT ? g_conn_gen[slot] : 0;
}
UINT16 uipc_sv_socket_event_conn_gen(int slot) {
  return uipc_sv_socket_conn_gen(0, slot);
}
BOOLEAN uipc_sv_socket_send_buf(tUIPC_SV_SOCKET_SERVER_DESC, int slot, BT_HDR *p_msg) {
  Record(slot, (const UINT8 *)(p_msg + 1) + p_msg->offset, p_msg->len);
  GKI_freebuf(p_msg);
  return TRUE;
}
/* The health sockets' sends carry the data's address: what fits in the socket's room is
 * written, the rest stays with the sender as the real server leaves it. */
BOOLEAN uipc_sv_socket_send_pbuf(tUIPC_SV_SOCKET_SERVER_DESC desc, int slot, BT_HDR *p_msg) {
  int i = HlIndex(desc);
  if (i < 0) {
    GKI_freebuf(p_msg);
    return TRUE;
  }
  const UINT8 *p_base;
  memcpy(&p_base, p_msg + 1, sizeof(p_base));
  size_t n = g_hl[i].dropped ? 0 : std::min<size_t>(p_msg->len, g_hl[i].room);
  g_hl[i].written.insert(g_hl[i].written.end(), p_base + p_msg->offset, p_base + p_msg->offset + n);
  if (g_hl[i].room != SIZE_MAX)
    g_hl[i].room -= n;
  if (n == p_msg->len) {
    GKI_freebuf(p_msg);
    return TRUE;
  }
  if (n == 0) {
    p_msg->layer_specific = 1;
    return FALSE;
  }
  p_msg->offset = UINT16(p_msg->offset + n);
  p_msg->len = UINT16(p_msg->len - n);
  p_msg->layer_specific = 0;
  return FALSE;
}
UINT32 uipc_sv_socket_read(tUIPC_SV_SOCKET_SERVER_DESC desc, int, UINT8 *p_buf, UINT32 len,
                           UINT16 *p_conn_gen) {
  if (p_conn_gen != NULL)
    *p_conn_gen = 1; /* the harness's one connection */
  int i = HlIndex(desc);
  if (i < 0)
    return 0;
  size_t n = std::min<size_t>(len, g_hl[i].to_read.size());
  if (n != 0)
    memcpy(p_buf, g_hl[i].to_read.data(), n);
  g_hl[i].read_total += n;
  g_hl[i].to_read.erase(g_hl[i].to_read.begin(), g_hl[i].to_read.begin() + long(n));
  return UINT32(n);
}
/* The harness hands the socket events to the channel itself (ControlSocketEvent). */
int uipc_sv_socket_user_fds(tUIPC_SV_SOCKET_SERVER_DESC, struct pollfd *, int) {
  return 0;
}
void uipc_sv_socket_user_serve(tUIPC_SV_SOCKET_SERVER_DESC, const struct pollfd *, int,
                               tUIPC_SV_SOCKET_DATA_CBACK *) {}
BOOLEAN uipc_sv_socket_ioctl(tUIPC_SV_SOCKET_SERVER_DESC desc, UINT32 request, void *param) {
  int i = HlIndex(desc);
  if (i >= 0) {
    if (request == UIPC_REQ_RX_READY)
      g_hl[i].rx_ready++;
    else if (request == UIPC_REQ_TX_READY)
      g_hl[i].tx_ready++;
    else if (request == UIPC_READ_ERROR && param != NULL)
      *(UINT16 *)param = g_hl[i].idle && !g_hl[i].dropped ? 0 : 1;
    else if (request == UIPC_RESET) {
      g_hl[i].resets++;
      g_hl[i].dropped = true;
      g_hl[i].to_read.clear();
    }
  }
  return TRUE;
}

/* What the single-threaded task service leaves out: the process-level calls of the daemon's
 * start and end (never reached here; the kill request's end of the task does nothing), and
 * the trace levels the daemon's trace sink defines (its lines go to the fake's sink). */
void GKI_init(void) {}
UINT8 GKI_create_task(TASKPTR, UINT8, INT8 *, UINT16 *, UINT16) {
  return GKI_SUCCESS;
}
void GKI_run(void *) {}
void GKI_exit_task(UINT8) {}
/* Delays take no time here; the OS clock moves by what they asked, so a wait that ends at a
 * deadline ends after as many polls as it would on the daemon. */
static UINT32 harness_delayed_ms;
void GKI_delay(UINT32 ms) {
  harness_delayed_ms += ms;
}
UINT32 GKI_get_os_tick_count(void) {
  return GKI_MS_TO_TICKS(harness_delayed_ms);
}
UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 hci_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 l2c_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 rfc_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 sdp_trace_level = BT_TRACE_LEVEL_DEBUG;
BOOLEAN global_trace_disable = FALSE;
std::atomic<INT32> log_msg_count;

namespace {}  // namespace

namespace zivo::fuzz {

void ControlSocketEvent(UINT16 event, UINT16 slot, const Bytes &bytes) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(UINT16(BT_HDR_SIZE + bytes.size()));
  if (p == nullptr || g_socket_cback == nullptr)
    return;
  if ((event == UIPC_EVT_OPEN || event == UIPC_EVT_CLOSE) && slot < UIPC_SV_SOCKET_MAX_CLIENT &&
      ++g_conn_gen[slot] == 0)
    g_conn_gen[slot] = 1;
  p->event = event;
  p->len = UINT16(bytes.size());
  p->offset = 0;
  p->layer_specific = slot;
  if (!bytes.empty())
    memcpy(p + 1, bytes.data(), bytes.size());
  g_socket_cback(p);
}

namespace {

/* The controller accepts a vendor command posted through the device manager at once; its answer
 * names the opcode as it went out, with the vendor command group. */
void AnswerVendorCommand(const tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *p) {
  if (p->p_cback == NULL)
    return;
  UINT8 status = HCI_SUCCESS;
  tBTM_VSC_CMPL cmpl;
  memset(&cmpl, 0, sizeof(cmpl));
  cmpl.opcode = UINT16(HCI_GRP_VENDOR_SPECIFIC | p->opcode);
  cmpl.param_len = 1;
  cmpl.p_param_buf = &status;
  p->p_cback(&cmpl);
}

/* The SIM access client, PAN, hands-free and FM services and the LE filter and PHY requests
 * as they answer, in the order they take their requests: an enable is confirmed (an FM enable
 * while the receiver is on is answered busy), a disable of an enabled service ends it (the
 * hands-free one with its registration's deregistration after), a role is set, a registration
 * and a deregistration of the one registration reported, a filter condition, the filter's
 * switch and a PHY read answered. So the work a departed owner started still answers after it
 * has left. */
struct ServedServices {
  tBTA_SAC_CBACK *p_sac = nullptr;
  tBTA_PAN_CBACK *p_pan = nullptr;
  tBTA_HS_CBACK *p_hs = nullptr;
  bool hs_registered = false;
  tBTA_FM_CBACK *p_fm = nullptr;
  /* The controller's answers to the LE filter and PHY requests, given when the input lets
   * the application task go again (ControlControllerAnswers). */
  std::vector<std::function<void()>> le_answers;
} g_services;

void AnswerFm(tBTA_FM_CBACK *p_cback, tBTA_FM_EVT event, UINT8 status) {
  tBTA_FM d;
  memset(&d, 0, sizeof(d));
  d.status = status;
  if (p_cback != nullptr)
    p_cback(event, &d);
}

bool AnswerService(BT_HDR *p) {
  switch (p->event) {
    case BTA_FM_API_ENABLE_EVT: {
      tBTA_FM_CBACK *p_cback = ((tBTA_FM_API_ENABLE *)p)->p_cback;
      if (g_services.p_fm != nullptr) {
        AnswerFm(p_cback, BTA_FM_ENABLE_EVT, BTA_FM_BUSY);
        return true;
      }
      g_services.p_fm = p_cback;
      AnswerFm(p_cback, BTA_FM_ENABLE_EVT, BTA_FM_OK);
      return true;
    }
    case BTA_FM_API_DISABLE_EVT: {
      tBTA_FM_CBACK *p_cback = g_services.p_fm;
      g_services.p_fm = nullptr;
      AnswerFm(p_cback, BTA_FM_DISABLE_EVT, BTA_FM_OK);
      return true;
    }
    case BTA_DM_API_CFG_APCF_COND_EVT: {
      tBTA_DM_API_CFG_APCF_COND *c = (tBTA_DM_API_CFG_APCF_COND *)p;
      if (c->p_cmpl_cback != nullptr)
        g_services.le_answers.push_back([cb = c->p_cmpl_cback, action = c->action,
                                         type = c->cond_type] { cb(action, type, 0, 10); });
      return true;
    }
    case BTA_DM_API_ENABLE_APCF_EVT: {
      tBTA_DM_API_ENABLE_APCF *e = (tBTA_DM_API_ENABLE_APCF *)p;
      if (e->p_cmpl_cback != nullptr)
        g_services.le_answers.push_back(
            [cb = e->p_cmpl_cback, enable = e->enable] { cb(enable, 0); });
      return true;
    }
    case BTA_DM_API_BLE_READ_PHY_EVT: {
      tBTA_DM_BLE_PHY phy;
      memset(&phy, 0, sizeof(phy));
      bdcpy(phy.read_phy.bd_addr, ((tBTA_DM_API_BLE_READ_PHY *)p)->bd_addr);
      phy.read_phy.tx_phy = phy.read_phy.rx_phy = 1;
      g_services.le_answers.push_back(
          [phy]() mutable { zivo_sv_ble_phy_cback(BTA_DM_BLE_READ_PHY_EVT, &phy); });
      return true;
    }
    case BTA_SAC_API_ENABLE_EVT: {
      if (g_services.p_sac != nullptr)
        return true; /* already enabled: nothing is reported */
      g_services.p_sac = ((tBTA_SAC_API_ENABLE *)p)->p_cback;
      tBTA_SAC d;
      memset(&d, 0, sizeof(d));
      g_services.p_sac(BTA_SAC_ENABLE_EVT, &d);
      return true;
    }
    case BTA_SAC_API_DISABLE_EVT: {
      tBTA_SAC_CBACK *p_cback = g_services.p_sac;
      g_services.p_sac = nullptr;
      if (p_cback != nullptr) {
        tBTA_SAC d;
        memset(&d, 0, sizeof(d));
        p_cback(BTA_SAC_DISABLE_EVT, &d);
      }
      return true;
    }
    case BTA_PAN_API_ENABLE_EVT:
      g_services.p_pan = ((tBTA_PAN_API_ENABLE *)p)->p_cback;
      g_services.p_pan(BTA_PAN_ENABLE_EVT, nullptr);
      return true;
    case BTA_PAN_API_SET_ROLE_EVT:
      if (g_services.p_pan != nullptr) {
        tBTA_PAN d;
        memset(&d, 0, sizeof(d));
        d.set_role.role = ((tBTA_PAN_API_SET_ROLE *)p)->role;
        g_services.p_pan(BTA_PAN_SET_ROLE_EVT, &d);
      }
      return true;
    case BTA_PAN_API_DISABLE_EVT:
      g_services.p_pan = nullptr;
      return true;
    case BTA_HS_API_ENABLE_EVT:
      g_services.p_hs = ((tBTA_HS_API_ENABLE *)p)->p_cback;
      g_services.hs_registered = false;
      g_services.p_hs(BTA_HS_ENABLE_EVT, nullptr);
      return true;
    case BTA_HS_API_REGISTER_EVT:
    case BTA_HS_API_DEREGISTER_EVT: {
      if (g_services.p_hs == nullptr)
        return true;
      bool reg = p->event == BTA_HS_API_REGISTER_EVT;
      if (!reg && (!g_services.hs_registered || p->layer_specific != 1))
        return true;
      tBTA_HS d;
      memset(&d, 0, sizeof(d));
      d.hdr.handle = reg && g_services.hs_registered ? 0 : 1;
      bool first = reg && !g_services.hs_registered;
      g_services.hs_registered = reg;
      g_services.p_hs(reg ? BTA_HS_REGISTER_EVT : BTA_HS_DEREGISTER_EVT, &d);
      if (first) {
        /* A gateway connects at once and chooses a codec, then asks for the audio: the module
         * answers both itself (kept while no buffer carries them, for the link they answer). */
        d.hdr.link = 0x0101;
        d.val.num = BTA_HS_CODEC_MSBC;
        g_services.p_hs(BTA_HS_BCS_EVT, &d);
        g_services.p_hs(BTA_HS_AUDIO_OPEN_REQ_EVT, &d);
      }
      return true;
    }
    case BTA_HS_API_DISABLE_EVT: {
      tBTA_HS_CBACK *p_cback = g_services.p_hs;
      g_services.p_hs = nullptr;
      if (p_cback == nullptr)
        return true;
      tBTA_HS d;
      memset(&d, 0, sizeof(d));
      d.hdr.handle = 1;
      p_cback(BTA_HS_DISABLE_EVT, &d);
      if (g_services.hs_registered)
        p_cback(BTA_HS_DEREGISTER_EVT, &d);
      g_services.hs_registered = false;
      return true;
    }
    default:
      return false;
  }
}

void NoteAskedAddress(const BD_ADDR bd_addr) {
  static const BD_ADDR zero = {0};
  if (memcmp(bd_addr, zero, BD_ADDR_LEN) == 0)
    g_zero_addr_asked = true;
}

/* One message of the application task: execute-callbacks, advertising-data writes and the
 * devices and keys the security client adds run in that task, vendor commands and the served
 * services' requests are answered, the others are dropped (with a report buffer one carries). */
bool RunAppTask() {
  BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, p_bta_sys_cfg->mbox);
  if (p == nullptr)
    return false;
  zivo::fake::SetCurrentTask(BTU_TASK);
  if (AnswerService(p)) {
    /* answered as the service would */
  } else if (p->event == BTA_DM_API_EXECUTE_CBACK_EVT) {
    bta_dm_execute_callback((tBTA_DM_MSG *)p);
  } else if (p->event == BTA_DM_API_BLE_SET_ADV_CONFIG_EVT)
    bta_dm_ble_set_adv_config((tBTA_DM_MSG *)p);
  else if (p->event == BTA_DM_API_ADD_DEVICE_EVT) {
    NoteAskedAddress(((tBTA_DM_API_ADD_DEVICE *)p)->bd_addr);
    bta_dm_add_device((tBTA_DM_MSG *)p);
  } else if (p->event == BTA_DM_API_ADD_BLEDEVICE_EVT) {
    NoteAskedAddress(((tBTA_DM_API_ADD_BLE_DEVICE *)p)->bd_addr);
    bta_dm_add_ble_device((tBTA_DM_MSG *)p);
  } else if (p->event == BTA_DM_API_ADD_BLEKEY_EVT) {
    NoteAskedAddress(((tBTA_DM_API_ADD_BLEKEY *)p)->bd_addr);
    bta_dm_add_blekey((tBTA_DM_MSG *)p);
  } else if (p->event == BTA_DM_API_VENDOR_SPECIFIC_COMMAND_EVT)
    AnswerVendorCommand((tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *)p);
  else if ((p->event >> 8) == BTA_ID_HL) {
    /* The health module's messages are kept for the test to read. */
    UINT16 size = GKI_get_buf_size(p);
    size_t body = size > sizeof(BT_HDR) ? std::min<size_t>(size - sizeof(BT_HDR), 16) : 0;
    if (g_hl_app_msgs.size() < 256)
      g_hl_app_msgs.push_back({p->event, Bytes((UINT8 *)(p + 1), (UINT8 *)(p + 1) + body)});
  } else if (p->event == BTA_HH_API_WRITE_DEV_EVT && ((tBTA_HH_CMD_DATA *)p)->p_data != nullptr)
    GKI_freebuf(((tBTA_HH_CMD_DATA *)p)->p_data); /* a report the dropped request carried */
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  GKI_freebuf(p);
  return true;
}

}  // namespace

void ControlRun() {
  /* Bounded against a loop of messages, but far above what one input queues: an execute
   * message left in the application task's mailbox would take its record copy with it. */
  for (int i = 0; i < 4096; i++) {
    /* The events kept for want of a buffer, each in its turn among the messages, as the task
     * runs them. */
    zivo_sv_forward_settle();
    BT_HDR *p = zivo::fake::ReadMbox(ZIVO_SV_TASK, TASK_MBOX_0);
    if (p != nullptr) {
      if (p->event == ZIVO_SV_CLIENT_RX_DATA_EVT)
        NoteRequest(p);
      zivo_sv_forward_taken(p);
      zivo_sv_handle_msg(p);
      GKI_freebuf(p);
      continue;
    }
    zivo_sv_forward_settle();
    if (zivo::fake::MboxCount(ZIVO_SV_TASK, TASK_MBOX_0) != 0)
      continue;
    if (g_hold_app || !RunAppTask())
      break;
  }
}

void ControlControllerAnswers() {
  std::vector<std::function<void()>> answers;
  answers.swap(g_services.le_answers);
  zivo::fake::SetCurrentTask(BTU_TASK);
  for (auto &a : answers)
    a();
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  ControlRun();
}

bool ControlZeroAddressAsked() {
  return g_zero_addr_asked;
}

void ControlHoldAppTask(bool hold) {
  g_hold_app = hold;
}

void ControlStart() {
  static bool uipc_ready = false;
  if (!uipc_ready) {
    UIPC_Init((void *)"/nonexistent/zivo-fuzz/");
    uipc_ready = true;
  }
  zivo::fake::Reset();
  g_sent.clear();
  g_hold_app = false;
  g_zero_addr_asked = false;
  g_hl_app_msgs.clear();
  g_services = ServedServices{};
  for (auto &s : g_stream)
    s = ConnStream{};
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  bta_sys_cb.task_id = BTU_TASK;
  /* No device is known yet: the security client adds them. */
  memset(btm_cb.sec_dev_rec, 0, sizeof(btm_cb.sec_dev_rec));
  /* The controller takes every command at once (they go to the transport's mailbox). */
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  zivo_sv_dm_cb.int_req_mask = 0;
  zivo_sv_dm_init();
  /* The server task serves clients once Bluetooth is up. */
  zivo_sv_dm_cb.enable = TRUE;
  zivo_sv_init_profiles();
  for (auto &c : zivo_client_table)
    c = ZIVO_CLIENT_NONE;
  zivo_sv_start_control_server(zivo_sv_control_cback);
  /* The controller answers the device manager's start: its inquiry transmit power. */
  ControlRun();
  UINT8 tx_power[2] = {HCI_SUCCESS, 4};
  btm_read_inq_tx_power_complete(tx_power);
  ControlRun();
  g_sent.clear();
}

void ControlStop() {
  g_hold_app = false;
  for (UINT16 slot = 0; slot < UIPC_SV_SOCKET_MAX_CLIENT; slot++)
    ControlSocketEvent(UIPC_EVT_CLOSE, slot, {});
  ControlRun();
  zivo_sv_stop_control_server();
  /* The copies of the commands that wait for their completion. */
  btu_hcif_flush_cmd_queue();
}

HlSocketFake &ControlHlSocket(int index) {
  return g_hl[index];
}

void ControlHlSocketEvent(int index, UINT16 event) {
  if (g_hl_cback[index] == nullptr)
    return;
  BT_HDR *p = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE);
  if (p == nullptr)
    return;
  p->event = event;
  p->len = 0;
  p->offset = 0;
  p->layer_specific = 0;
  if (event == UIPC_EVT_OPEN)
    g_hl[index].dropped = false;
  if (event == UIPC_EVT_CLOSE) {
    g_hl[index].dropped = true;
    g_hl[index].to_read.clear();
  }
  g_hl_cback[index](p);
}

void ControlHlRequest(UINT16 id, const Bytes &payload) {
  Bytes f = {UINT8(payload.size() + 2), UINT8((payload.size() + 2) >> 8), UINT8(id),
             UINT8(id >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  ControlSocketEvent(UIPC_EVT_RX_DATA, 0, f);
  ControlRun();
}

void ControlHlForward(UINT16 event, const void *p_rec, UINT16 len) {
  zivo_sv_cback_forward(ZIVO_SV_MODULE_HL, event, (void *)p_rec, len);
  ControlRun();
}

void ControlHlRegister(const Bytes &saved) {
  ControlHlRequest(1500, Bytes(16, 0));
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  ControlHlForward(50, &rec, 1); /* enable confirmed */
  Bytes mdep(214, 0);
  mdep[2] = 1;                    /* one data type */
  mdep[4] = 0x04, mdep[5] = 0x10; /* 0x1004 */
  mdep[6] = 0xE8, mdep[7] = 0x03; /* receive 1000 */
  mdep[8] = 0xE8, mdep[9] = 0x03; /* transmit 1000 */
  memcpy(&mdep[10], "ECG", 3);
  ControlHlRequest(1509, mdep);
  Bytes reg(436, 0);
  memset(&reg[1], 'N', 35);
  memset(&reg[36], 'D', 75);
  memset(&reg[111], 'P', 35);
  reg[146] = 1;
  std::copy(saved.begin(), saved.begin() + long(std::min<size_t>(saved.size(), 288)),
            reg.begin() + 148);
  ControlHlRequest(1502, reg);
  rec.reg_cfm = {BTA_HL_STATUS_OK, 0, kHlApp};
  ControlHlForward(BTA_HL_REGISTER_CFM_EVT, &rec, sizeof(rec));
}

bool ControlHlOpenChannel() {
  ControlHlRegister(Bytes(288, 0));
  ControlHlRequest(1504, {kHlApp, 1, 2, 3, 4, 5, 6, 0, 0x01, 0x10, 0, 2, kHlLocalMdep, 1});
  tBTA_HL rec;
  memset(&rec, 0, sizeof(rec));
  rec.cch_open_cfm.status = BTA_HL_STATUS_OK;
  rec.cch_open_cfm.mcl_handle = kHlMcl;
  rec.cch_open_cfm.app_handle = kHlApp;
  BD_ADDR a = {1, 2, 3, 4, 5, 6};
  bdcpy(rec.cch_open_cfm.bd_addr, a);
  ControlHlForward(BTA_HL_CCH_OPEN_CFM_EVT, &rec, sizeof(rec));
  memset(&rec, 0, sizeof(rec));
  rec.dch_open_cfm = {BTA_HL_STATUS_OK, kHlMdl, kHlMcl, kHlApp, kHlLocalMdep,
                      kHlMdlId,         0,      TRUE,   1000};
  ControlHlForward(BTA_HL_DCH_OPEN_CFM_EVT, &rec, sizeof(rec));
  ControlHlSocketEvent(0, UIPC_EVT_OPEN);
  ControlRun();
  ControlTakeHlAppMsgs();
  return zivo_sv_hl_cb.uipc_channels[0].in_use &&
         zivo_sv_hl_cb.data_con[0].state == ZIVO_SV_HL_DATA_CON_STATE_OPENED;
}

std::vector<AppMsg> ControlTakeHlAppMsgs() {
  std::vector<AppMsg> out;
  out.swap(g_hl_app_msgs);
  return out;
}

std::vector<ControlSent> ControlTakeSent() {
  std::vector<ControlSent> out;
  out.swap(g_sent);
  return out;
}

}  // namespace zivo::fuzz
