// The message access client's handling of what a phone and other devices send: the module
// enabled over the OBEX engine on the fake RFCOMM port pair with its notification server
// started, one session open to a peer whose Connect was accepted, and the peer's notification
// client connected. Each record of the input starts with a byte that says what it is: 0 a
// request of the application on the session (the next byte chooses which), 1 a packet of the
// message access server (a response to whatever is outstanding), 2 a packet of the
// notification client, 3 another device without a session connecting to the notification
// server (refused), 4 a notification channel closing (the next byte chooses which), 5 the phone
// closing the session, whose handle later requests still name. The call-outs are answered at
// once: every piece of a got message is taken, a push gets a few bytes and ends. After each
// record (the channels the engine let go reported closed, as RFCOMM does) no notification block
// is outside listening without a channel, a request on a session that is not open is answered
// at once with its failed event, and no session waits for a call-out's answer: the high bit of
// the record's first byte has the pools dry when the call-outs answer, and such an answer is
// handed on by the stack task once they are back. At the end the module is disabled while the
// session is as the records left it and another device's instance is still searched for: that
// open ends failed at once, a discovery still searching is answered failed before the disable's
// end, and the disable ends once the peer's links are gone.
#include <cstdint>
#include <cstring>

#include "bta/ma/bta_mce_ci.h"
#include "bta/ma/bta_mce_int.h"
#include "bta/sys/bta_sys_ci.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "fts_harness.h"
#include "fuzz_input.h"
#include "server/mce/zivo_sv_mce.h"
#include "server/sys/zivo_task.h"

extern "C" BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *) {
  return TRUE;
}

/* Whether the pools are dry when the call-outs are answered in this step. */
bool g_dry_answers = false;

/* The server module's side of the call-outs, answered at once. */
BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  zivo::fake::PoolDrain drain;
  if (g_dry_answers)
    drain.Hold();
  if (event == ZIVO_SV_MCE_CO_WRITE_MSG) {
    tZIVO_SV_MCE_CO_WRITE_MSG *p = (tZIVO_SV_MCE_CO_WRITE_MSG *)p_data;
    bta_mce_ci_write_msg(BTA_MA_STATUS_OK, p->evt, p->session_id);
  } else {
    tZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ_MSG *p = (tZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ_MSG *)p_data;
    UINT16 n = p->nbytes < 16 ? (UINT16)p->nbytes : 16;
    memset(p->p_buf, 'm', n);
    bta_mce_ci_read_upload_msg(BTA_MA_STATUS_EOF, n, p->evt, p->session_id);
  }
  return TRUE;
}

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x41};
const obxpeer::Bytes kMnsTarget = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                                   0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

/* Answers to session requests, counted; failed opens and disables too. */
int g_answers;
int g_opens_failed;
int g_disables;
/* Discoveries answered failed before the disable's end. */
int g_discoveries_failed;

void Cback(tBTA_MCE_EVT event, tBTA_MCE *p_data) {
  switch (event) {
    case BTA_MCE_MA_OPEN_EVT:
      if (p_data != nullptr && p_data->ma_open.status != BTA_MA_STATUS_OK)
        g_opens_failed++;
      break;
    case BTA_MCE_DISABLE_EVT:
      g_disables++;
      break;
    case BTA_MCE_DISCOVER_EVT:
      if (p_data != nullptr && p_data->discover.status != BTA_MA_STATUS_OK && g_disables == 0)
        g_discoveries_failed++;
      break;
    case BTA_MCE_NOTIF_REG_EVT:
    case BTA_MCE_UPDATE_INBOX_EVT:
    case BTA_MCE_SET_FOLDER_EVT:
    case BTA_MCE_SET_MSG_STATUS_EVT:
    case BTA_MCE_FOLDER_LIST_EVT:
    case BTA_MCE_MSG_LIST_EVT:
    case BTA_MCE_GET_MSG_EVT:
    case BTA_MCE_GET_MAS_INS_INFO:
    case BTA_MCE_PUSH_MSG_EVT:
      g_answers++;
      break;
    default:
      break;
  }
}

const BD_ADDR kStranger = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x77};

uint16_t ClientPort(tOBX_HANDLE h) {
  tOBX_CL_CB *p = obx_cl_get_cb(h);
  return p != nullptr ? p->ll_cb.port.port_handle : 0;
}

uint16_t MnPort() {
  tOBX_SR_SESS_CB *p = obx_sr_get_scb(bta_mce_cb.mn_obx_handle);
  return p != nullptr ? p->ll_cb.port.port_handle : 0;
}

/* The notification server's ports: connected ones, or one listening. */
std::vector<uint16_t> MnPorts(bool connected) {
  std::vector<uint16_t> out;
  for (uint16_t h = 1; h <= MAX_RFC_PORTS; h++) {
    const obxtest::FakePort &p = obxtest::Port(h);
    if (p.in_use && p.is_server && p.scn == bta_mce_cb.mn_scn && p.connected == connected &&
        p.mgmt_cb != nullptr)
      out.push_back(h);
  }
  return out;
}

/* The notification channels the engine let go are reported closed, as RFCOMM does once the
 * disconnection is through (the fake ports leave that to the caller). */
int g_closes_reported[MAX_RFC_PORTS + 1];
void ReportMnCloses() {
  for (uint16_t h = 1; h <= MAX_RFC_PORTS; h++) {
    obxtest::FakePort &p = obxtest::Port(h);
    if (p.in_use && p.is_server && p.scn == bta_mce_cb.mn_scn && !p.connected &&
        p.removed > g_closes_reported[h] && p.mgmt_cb != nullptr) {
      g_closes_reported[h] = p.removed;
      p.mgmt_cb(PORT_CLOSED, h);
      fttest::FtsRun();
    }
  }
}

/* No notification block is outside listening without its session's channel. */
void CheckMnBlocks() {
  for (int i = 0; i < BTA_MCE_MAX_MN_SESS; i++) {
    const tBTA_MCE_MN_CB &b = bta_mce_cb.scb[i];
    if (b.mn_state == BTA_MCE_MN_LISTEN_ST || b.mn_state == BTA_MCE_MN_IDLE_ST)
      continue;
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(b.obx_handle);
    ZIVO_FUZZ_CHECK(p_scb != nullptr);
    uint16_t port = p_scb->ll_cb.port.port_handle;
    ZIVO_FUZZ_CHECK(port >= 1 && port <= MAX_RFC_PORTS && obxtest::Port(port).in_use &&
                    obxtest::Port(port).connected);
  }
}

/* Whether a session handle names an open session. */
bool SessionOpen(tOBX_HANDLE h) {
  for (int c = 0; c < BTA_MCE_MAX_DEV; c++)
    for (int i = 0; i < BTA_MCE_MAX_INST; i++) {
      const tBTA_MCE_INST_CB &icb = bta_mce_cb.ccb[c].icb[i];
      if (icb.in_use && icb.obx_handle == h && icb.ma_state == BTA_MCE_MA_CONN_ST)
        return true;
    }
  return false;
}

void Request(uint8_t which, tOBX_HANDLE h) {
  tBTA_MA_MSG_HANDLE handle = {0, 0, 0, 0, 0, 0, 1, which};
  switch (which % 9) {
    case 0:
      BTA_MceGetFolderList(h, 10, 5);
      break;
    case 1: {
      tBTA_MA_MSG_LIST_FILTER_PARAM f;
      memset(&f, 0, sizeof(f));
      f.max_list_cnt = 0xFFFF;
      strcpy(f.originator, "Bob");
      BTA_MceGetMsgList(h, "inbox", (which & 0x80) ? &f : nullptr);
      break;
    }
    case 2: {
      tBTA_MA_GET_MSG_PARAM g;
      memset(&g, 0, sizeof(g));
      memcpy(g.handle, handle, 8);
      g.fraction_request = which & 3;
      BTA_MceGetMsg(h, &g);
      break;
    }
    case 3: {
      tBTA_MA_PUSH_MSG_PARAM p;
      memset(&p, 0, sizeof(p));
      p.p_folder = (char *)"outbox";
      p.p_msg_name = (char *)"";
      p.transparent = BTA_MA_PARAM_UNSET;
      p.retry = BTA_MA_PARAM_UNSET;
      BTA_McePushMsg(h, &p);
      break;
    }
    case 4:
      BTA_MceSetMsgStatus(h, handle, 0, 1);
      break;
    case 5:
      BTA_MceGetMASInstanceInfo(h, 0);
      break;
    case 6:
      BTA_MceSetFolder(h, (which & 0x80) ? BTA_MA_DIR_NAV_UP_ONE_LVL : 2, "telecom");
      break;
    case 7:
      BTA_MceAbort((UINT8 *)kPeer, 0);
      break;
    default:
      BTA_MceNotifReg(h, 1);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fttest::FtsStackReset();
  memset(&bta_mce_cb, 0, sizeof(bta_mce_cb));
  BTA_MceEnable(Cback, 1);
  BTA_MceMnStart(0, "MNS", 0x7F);
  BTA_MceOpen((UINT8 *)kPeer, 0, 0);
  fttest::FtsRun();
  tBTA_MCE_SDP_EVT *p_sdp = (tBTA_MCE_SDP_EVT *)GKI_getbuf(sizeof(*p_sdp));
  memset(p_sdp, 0, sizeof(*p_sdp));
  p_sdp->hdr.event = BTA_MCE_SDP_OK_EVT;
  p_sdp->scn = 5;
  p_sdp->peer_features = 0x7F;
  p_sdp->search_id = bta_mce_cb.ccb[0].disc.id;
  bta_sys_sendmsg(p_sdp);
  fttest::FtsRun();
  tOBX_HANDLE h = bta_mce_cb.ccb[0].icb[0].obx_handle;
  uint16_t port = ClientPort(h);
  if (port != 0) {
    obxtest::PeerSends(
        port, obxpeer::ConnectRsp(obxpeer::kOk, 4000, {obxpeer::Hdr4(obxpeer::kConnectionId, 9)}));
    fttest::FtsRun();
  }
  uint16_t mn = MnPort();
  obxpeer::Client mns(4000);
  if (mn != 0) {
    obxtest::PeerConnects(mn, kPeer);
    obxtest::PeerSends(mn, mns.Connect({obxpeer::HdrBytes(obxpeer::kTarget, kMnsTarget)}));
    fttest::FtsRun();
  }

  g_answers = 0;
  memset(g_closes_reported, 0, sizeof(g_closes_reported));
  uint16_t ma_port = ClientPort(h);
  zivo::fuzz::Input in(data, size);
  for (int n = 0; n < 64 && !in.Empty(); n++) {
    uint8_t first = in.Byte();
    uint8_t kind = (first & 0x7F) % 6;
    g_dry_answers = (first & 0x80) != 0;
    if (kind == 0) {
      uint8_t which = in.Byte();
      bool open = SessionOpen(h);
      int before = g_answers;
      Request(which, h);
      fttest::FtsRun();
      if (!open && which % 9 != 7)
        ZIVO_FUZZ_CHECK(g_answers == before + 1);
    } else if (kind == 3) {
      std::vector<uint16_t> free_ports = MnPorts(false);
      if (!free_ports.empty()) {
        obxpeer::Client stranger(4000);
        obxtest::PeerConnects(free_ports[0], kStranger);
        obxtest::PeerSends(free_ports[0],
                           stranger.Connect({obxpeer::HdrBytes(obxpeer::kTarget, kMnsTarget)}));
        fttest::FtsRun();
      }
    } else if (kind == 4) {
      std::vector<uint16_t> up = MnPorts(true);
      uint8_t which = in.Byte();
      if (!up.empty()) {
        uint16_t p = up[which % up.size()];
        obxtest::Port(p).connected = false;
        obxtest::Port(p).mgmt_cb(PORT_CLOSED, p);
        fttest::FtsRun();
      }
    } else if (kind == 5) {
      if (ma_port != 0 && obxtest::Port(ma_port).in_use &&
          obxtest::Port(ma_port).mgmt_cb != nullptr) {
        obxtest::Port(ma_port).mgmt_cb(PORT_CLOSED, ma_port);
        fttest::FtsRun();
      }
    } else {
      obxpeer::Bytes pkt = in.Record(4096);
      uint16_t to = kind == 1 ? ClientPort(h) : MnPort();
      if (to != 0 && obxtest::Port(to).in_use) {
        obxtest::PeerSends(to, pkt);
        fttest::FtsRun();
      }
    }
    g_dry_answers = false;
    ReportMnCloses();
    CheckMnBlocks();
    ZIVO_FUZZ_CHECK(!bta_sys_ci_kept());
    for (const tBTA_MCE_INST_CB &icb : bta_mce_cb.ccb[0].icb)
      ZIVO_FUZZ_CHECK(!icb.in_use || !icb.cout_active);
  }

  /* The module is disabled with the session as the records left it and another device's
   * instance still searched for, and a discovery of that device still searching: that open ends
   * failed at the disable, and the discovery is answered failed before the disable's end. Then the
   * peer goes: both links close (also one the engine has let go and waits to see closed), which
   * ends the disable. */
  g_opens_failed = 0;
  g_disables = 0;
  g_discoveries_failed = 0;
  BTA_MceOpen((UINT8 *)kStranger, 0, 0);
  fttest::FtsRun();
  BTA_MceDiscover((UINT8 *)kStranger);
  fttest::FtsRun();
  BTA_MceDisable();
  fttest::FtsRun();
  ZIVO_FUZZ_CHECK(g_opens_failed == 1);
  std::vector<uint16_t> last = MnPorts(true);
  last.push_back(ClientPort(h));
  for (uint16_t p : last) {
    if (p != 0 && obxtest::Port(p).mgmt_cb != nullptr) {
      obxtest::Port(p).mgmt_cb(PORT_CLOSED, p);
      fttest::FtsRun();
    }
  }
  ZIVO_FUZZ_CHECK(g_disables == 1);
  ZIVO_FUZZ_CHECK(g_discoveries_failed == 1);
  zivo::fake::Reset();
  return 0;
}
