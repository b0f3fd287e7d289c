/* The server's audio sink module's remote control over a faked remote-control service: the
 * BTA_Rc calls, the audio sink service, the media task, the audio source module's hooks and
 * the control socket are recorders in the test; AVRCP's builders and parsers are the real
 * ones, so that what the module sends is seen as bytes. Events enter through the module's
 * own remote-control callback and reach the server-task handler through the forwarder. */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_api.h"
#include "bta/rc/bta_rc_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_int.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_task.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avct/avct_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/btu/btu.h"
#include "pool_drain.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

/* avk_service_stubs.cc: the quick timers started, run out on the test's word, and their
 * reports, kept while avk_hold_timer_reports is set. */
namespace zivo::fake {
extern bool avk_hold_timer_reports;
extern std::vector<std::vector<UINT8>> avk_timer_reports;
size_t avk_fire_cancel_timers();
}  // namespace zivo::fake

namespace {

using Bytes = std::vector<UINT8>;

struct Sent {
  UINT16 id;
  Bytes data;
};

struct RcCall {
  std::string fn;
  UINT8 handle, label, code;
  Bytes data; /* a metadata packet's bytes, a pass-through's or vendor's data */
};

struct Fakes {
  std::vector<Sent> sent;
  std::vector<RcCall> rc;
  std::vector<std::string> calls;
  tBTA_STATUS rc_posted = BTA_SUCCESS;         /* what the remote-control requests return */
  tBTA_STATUS cac_enable_posted = BTA_SUCCESS; /* what the cover-art client's enable returns */
  /* Runs once in the next cover-art open before it returns (what the server task did while
   * the stack task made it). */
  std::function<void()> during_open;
};
Fakes f;

Bytes PktBytes(BT_HDR *p) {
  UINT8 *d = (UINT8 *)(p + 1) + p->offset;
  Bytes b(d, d + p->len);
  GKI_freebuf(p);
  return b;
}

}  // namespace

/* ---- the remote-control service ---- */
tBTA_STATUS BTA_RcEnable(tBTA_SEC, tBTA_RC_FEAT, tBTA_RC_CBACK *) {
  if (f.rc_posted == BTA_SUCCESS)
    f.calls.push_back("BTA_RcEnable");
  return f.rc_posted;
}
tBTA_STATUS BTA_RcDisable(void) {
  if (f.rc_posted == BTA_SUCCESS)
    f.calls.push_back("BTA_RcDisable");
  return f.rc_posted;
}
/* A request that takes a buffer for its message, as the service's do: none while the pools are
 * held; recorded when posted. */
static tBTA_STATUS RcPosted(const std::string &call) {
  void *p_msg = GKI_getbuf(sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  GKI_freebuf(p_msg);
  f.calls.push_back(call);
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcOpenAcceptor(tBTA_RC_FEAT) {
  return RcPosted("BTA_RcOpenAcceptor");
}
tBTA_STATUS BTA_RcCloseAcceptor(UINT8) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcConnect(BD_ADDR, tBTA_RC_FEAT) {
  /* Refused when the pools are held, or when the service recorder says no buffer is left;
   * recorded by both once posted. */
  tBTA_STATUS st = RcPosted("BTA_RcConnect");
  if (st != BTA_SUCCESS)
    return st;
  st = zivo::fake::sv_service.Call("BTA_RcConnect");
  if (st != BTA_SUCCESS)
    f.calls.pop_back();
  return st;
}
tBTA_STATUS BTA_RcDisconnect(UINT8 h) {
  if (f.rc_posted == BTA_SUCCESS)
    f.calls.push_back("BTA_RcDisconnect " + std::to_string(h));
  return f.rc_posted;
}
/* What the module sends toward the phone: recorded when posted (f.rc_posted). */
static tBTA_STATUS RcSent(RcCall c) {
  if (f.rc_posted == BTA_SUCCESS)
    f.rc.push_back(std::move(c));
  return f.rc_posted;
}
tBTA_STATUS BTA_RcMetaCmd(UINT8 h, UINT8 label, UINT8 ctype, BT_HDR *p) {
  return RcSent({"MetaCmd", h, label, ctype, PktBytes(p)});
}
tBTA_STATUS BTA_RcMetaRsp(UINT8 h, UINT8 label, UINT8 code, BT_HDR *p) {
  return RcSent({"MetaRsp", h, label, code, PktBytes(p)});
}
tBTA_STATUS BTA_RcPassThroughCmd(UINT8 h, UINT8 label, UINT8 op, UINT8, UINT8 *p, UINT16 len) {
  return RcSent({"PassCmd", h, label, op, p ? Bytes(p, p + len) : Bytes()});
}
tBTA_STATUS BTA_RcPassThroughRsp(UINT8 h, UINT8 label, UINT8 op, UINT8, UINT8, UINT8 *p,
                                 UINT16 len) {
  return RcSent({"PassRsp", h, label, op, p ? Bytes(p, p + len) : Bytes()});
}
tBTA_STATUS BTA_RcVendorCmd(UINT8 h, UINT8 label, UINT8 ctype, UINT32, UINT8, UINT8, UINT8 *p,
                            UINT16 len) {
  return RcSent({"VendorCmd", h, label, ctype, Bytes(p, p + len)});
}
tBTA_STATUS BTA_RcVendorRsp(UINT8 h, UINT8 label, UINT8 code, UINT32, UINT8, UINT8, UINT8 *p,
                            UINT16 len) {
  void *p_msg = GKI_getbuf(sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  GKI_freebuf(p_msg);
  f.rc.push_back({"VendorRsp", h, label, code, Bytes(p, p + len)});
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_RcCoverArtEnableClient(tBTA_RC_CAC_CBACK *, UINT8) {
  if (f.cac_enable_posted == BTA_SUCCESS)
    f.calls.push_back("BTA_RcCoverArtEnableClient");
  return f.cac_enable_posted;
}
void BTA_RcCoverArtDisableClient(void) {
  f.calls.push_back("BTA_RcCoverArtDisableClient");
}
/* The cover-art requests that report their post: recorded when posted (f.rc_posted). */
static tBTA_STATUS CacPosted(const std::string &call) {
  if (f.rc_posted == BTA_SUCCESS)
    f.calls.push_back(call);
  return f.rc_posted;
}
tBTA_STATUS BTA_RcCoverArtOpen(UINT8 h, UINT8 sec) {
  if (f.during_open) {
    std::function<void()> fn = std::move(f.during_open);
    f.during_open = nullptr;
    tBTA_STATUS posted = f.rc_posted;
    f.rc_posted = BTA_SUCCESS;
    fn();
    f.rc_posted = posted;
  }
  return CacPosted("BTA_RcCoverArtOpen " + std::to_string(h) + " " + std::to_string(sec));
}
tBTA_STATUS BTA_RcCoverArtClose(UINT8 h) {
  return CacPosted("BTA_RcCoverArtClose " + std::to_string(h));
}
tBTA_STATUS BTA_RcCoverArtGetImageProperties(UINT8 h, const UINT8 *img) {
  return CacPosted("BTA_RcCoverArtGetImageProperties " + std::to_string(h) + " " +
                   std::string((const char *)img));
}
tBTA_STATUS BTA_RcCoverArtGetImage(UINT8 h, const UINT8 *img, const char *p_path,
                                   const tBIP_IMAGE_DESC *p_desc) {
  return CacPosted("BTA_RcCoverArtGetImage " + std::to_string(h) + " " +
                   std::string((const char *)img) + " " + p_path + " " +
                   (p_desc ? std::to_string(p_desc->pixel.w) + "*" + std::to_string(p_desc->pixel.h)
                           : std::string("native")));
}
tBTA_STATUS BTA_RcCoverArtGetThumbnail(UINT8 h, const UINT8 *img, const char *p_path) {
  return CacPosted("BTA_RcCoverArtGetThumbnail " + std::to_string(h) + " " +
                   std::string((const char *)img) + " " + p_path);
}
tBTA_STATUS BTA_RcCoverArtAbort(UINT8 h) {
  return CacPosted("BTA_RcCoverArtAbort " + std::to_string(h));
}
/* Peer blocks 0 and 1 have cover-art handles 0 and 1. */
UINT8 bta_rc_cac_handle_of(UINT8 rc_handle) {
  return rc_handle < 2 ? rc_handle : BTA_RC_HANDLE_NONE;
}
/* The stack task runs the work at once. */
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *p_callback, void *p_param) {
  p_callback(p_param);
  return TRUE;
}
/* The cover-art folder: relative names without "..". */
BOOLEAN zivo_sv_fs_service_new_file(const char *p_folder, const char *p_name, char *p_path,
                                    size_t size) {
  std::string name(p_name);
  if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos)
    return FALSE;
  std::string path = std::string("/d/") + p_folder + "/" + name;
  if (path.size() >= size)
    return FALSE;
  strcpy(p_path, path.c_str());
  return TRUE;
}
/* AVCTP and the stack timers below AVRCP: never reached by these tests. */
UINT16 AVCT_GetBrowseMtu(UINT8) {
  return 1008;
}
UINT16 AVCT_CreateConn(UINT8 *, tAVCT_CC *, BD_ADDR) {
  return 1;
}
UINT16 AVCT_RemoveConn(UINT8) {
  return 1;
}
UINT16 AVCT_CreateBrowse(UINT8, UINT8) {
  return 1;
}
UINT16 AVCT_RemoveBrowse(UINT8) {
  return 1;
}
UINT16 AVCT_MsgReq(UINT8, UINT8, UINT8, BT_HDR *p) {
  GKI_freebuf(p);
  return 1;
}
void btu_start_timer(TIMER_LIST_ENT *, UINT16, UINT32) {}
void btu_stop_timer(TIMER_LIST_ENT *) {}
/* AVRCP's answers kept for a buffer: its channels are never open here, so none is kept. */
void btu_post_or_keep(tBTU_KEPT_POST *, void *) {}

/* ---- the audio sink service, the media task: avk_service_stubs.cc; the audio source
 * module ---- */
BOOLEAN zivo_media_task_stop_aa_req(void) {
  return TRUE;
}
BOOLEAN zivo_sv_av_cb_is_ready(void) {
  return FALSE;
}
BOOLEAN zivo_sv_av_is_streaming(void) {
  return FALSE;
}
BOOLEAN zivo_sv_av_cb_is_connected_by_bda(BD_ADDR) {
  return FALSE;
}
BOOLEAN zivo_sv_av_cb_is_connected_by_rc_handle(UINT8, BD_ADDR) {
  return FALSE;
}
void zivo_sv_av_rc_handle_event(UINT8, UINT8, BD_ADDR, tBTA_RC *) {}

/* ---- the server ---- */
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}
tZIVO_CONN_ID zivo_sv_client_conn_id(tZIVO_CLIENT_NB client) {
  return (tZIVO_CONN_ID)(100 + client);
}
/* The forwarder hands the event to the module at once, as the server task would. */
void zivo_sv_cback_forward(tZIVO_MODULE_ID, UINT16 event, void *p_data, UINT16 length) {
  Bytes copy((UINT8 *)p_data, (UINT8 *)p_data + length);
  zivo_sv_bta_avk_evt_hdlr(event, copy.data(), length);
}
BOOLEAN zivo_sv_check_req_length(tZIVO_CLIENT_NB, tZIVO_MSG_ID msg_id, UINT16 length,
                                 UINT16 expected) {
  if (length >= expected)
    return TRUE;
  f.sent.push_back({(UINT16)(msg_id | 0x8000), {200, 0}});
  return FALSE;
}
tZIVO_STATUS zivo_sv_send_control_data_to_conn(tZIVO_CONN_ID, tZIVO_MSG_ID id, void *p,
                                               UINT16 len) {
  f.sent.push_back({id, Bytes((UINT8 *)p, (UINT8 *)p + len)});
  return 0;
}
tZIVO_STATUS zivo_sv_send_control_status_to_conn(tZIVO_CONN_ID, tZIVO_MSG_ID id,
                                                 tZIVO_STATUS status) {
  f.sent.push_back({id, {(UINT8)status, (UINT8)(status >> 8)}});
  return 0;
}
tZIVO_STATUS zivo_sv_send_control_status_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id,
                                                   tZIVO_STATUS status) {
  return zivo_sv_send_control_status_to_conn(zivo_sv_client_conn_id(client), id, status);
}

namespace {

constexpr tZIVO_CLIENT_NB kOwner = 1;
constexpr UINT8 kRc = 1; /* the remote-control handle of the phone */
BD_ADDR kPhone = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};

class SvAvkRc : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    f = Fakes();
    zivo::fake::sv_service = zivo::fake::SvService();
    zivo_sv_avk_init();
    Req(700, {0, 0, 0, 0, 0, 0});
    tBTA_AVK enabled = {};
    zivo_sv_bta_avk_evt_hdlr(BTA_AVK_ENABLE_EVT, &enabled, sizeof(enabled));
    Bytes reg(140, 0);
    reg[128] = 1;
    reg[136] = 0x03; /* notifications: play status, track */
    Req(702, reg);
  }
  void TearDown() override {
    zivo_sv_avk_client_disconnected(kOwner);
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    f.rc_posted = BTA_SUCCESS;
    zivo_sv_owner_retry_ends();
    zivo::fake::Reset();
  }
  void Req(UINT16 id, Bytes payload) {
    zivo_sv_avk_hdlr(kOwner, id, payload.data(), (UINT16)payload.size());
  }
  int Status(UINT16 id) {
    for (auto it = f.sent.rbegin(); it != f.sent.rend(); ++it)
      if (it->id == (id | 0x8000) && it->data.size() >= 2)
        return it->data[0] | it->data[1] << 8;
    return -1;
  }
  std::vector<Bytes> Events(UINT16 id) {
    std::vector<Bytes> v;
    for (const Sent &s : f.sent)
      if (s.id == (id | 0x4000))
        v.push_back(s.data);
    return v;
  }
  /* The phone connects AVRCP: a target of this version and features. */
  void Connect(UINT16 tg_version = 0x0104, UINT16 tg_features = 0x0001) {
    tBTA_RC rc = {};
    rc.connected.rc_status = BTA_RC_SUCCESS;
    memcpy(rc.connected.bd_addr, kPhone, 6);
    rc.connected.peer_feat.roles = BTA_RC_FEAT_TARGET;
    rc.connected.peer_feat.tg.version = tg_version;
    rc.connected.peer_feat.tg.features = tg_features;
    zivo_sv_rc_cback(BTA_RC_CONNECTED_EVT, kRc, &rc);
  }
  /* A message of the phone: a metadata response (vendor data from the PDU on) or a browsing
   * response. */
  void Message(tBTA_RC_EVT event, UINT8 code, Bytes data, UINT8 label = 0,
               UINT8 opcode = AVRC_OP_VENDOR) {
    tAVRC_MSG msg = {};
    msg.hdr = {code, AVRC_SUB_PANEL, 0, opcode};
    if (opcode == AVRC_OP_VENDOR) {
      msg.vendor.company_id = AVRC_CO_METADATA;
      msg.vendor.p_vendor_data = data.data();
      msg.vendor.vendor_len = (UINT16)data.size();
    } else {
      msg.browse.p_browse_data = data.data();
      msg.browse.browse_len = (UINT16)data.size();
    }
    tBTA_RC rc = {};
    rc.metadata.label = label;
    rc.metadata.code = code;
    rc.metadata.p_msg = &msg;
    rc.metadata.p_data = data.data();
    rc.metadata.len = (UINT16)data.size();
    zivo_sv_rc_cback(event, kRc, &rc);
  }
  /* Two phones registered and their signalling channels open, on connections 0 and 1. */
  static void SignallingOpen(BD_ADDR phones[2]) {
    for (UINT8 h = 0; h < 2; h++) {
      tBTA_AVK ev = {};
      ev.reg.ccb_handle = h;
      zivo_sv_bta_avk_evt_hdlr(BTA_AVK_REGISTER_EVT, &ev, sizeof(ev));
      ev = {};
      memcpy(ev.sig_open.bd_addr, phones[h], BD_ADDR_LEN);
      ev.sig_open.ccb_handle = h;
      zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_OPEN_EVT, &ev, sizeof(ev));
    }
  }
  /* `make` runs with the pools held, and the server task's retry once: nothing reaches the
   * service until a buffer is free. */
  template <class Make>
  static void MadeWhileDryHere(Make make) {
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      make();
      zivo_sv_owner_retry_ends();
    }
    EXPECT_TRUE(zivo::fake::sv_service.calls.empty());
  }
  std::vector<RcCall> Rc(const std::string &fn) {
    std::vector<RcCall> v;
    for (const RcCall &c : f.rc)
      if (c.fn == fn)
        v.push_back(c);
    return v;
  }
};

/* After AVRCP opens toward a 1.4 target: 747 with the role and metadata bits, GetCapabilities
 * (events) with label 0, then RegisterNotification for the events asked (1 and 2 of 1, 2,
 * 0x0D) with labels counting on from the block's and wrapping after 15. A CHANGED for event 1
 * registers it again with its label and reports 761. */
// An owner leaves with its enable under way and another enables at once: the service's answers
// to the departed owner (its enable, then the disable its leaving asked) come after the new
// owner took the module and reach nobody; the new owner gets the one reply to its enable.
TEST_F(SvAvkRc, DepartedOwnersEnableAndDisableAnswersReachNoLaterOwner) {
  zivo_sv_avk_client_disconnected(kOwner);
  Bytes en(6, 0);
  zivo_sv_avk_hdlr(2, 700, en.data(), (UINT16)en.size());
  zivo_sv_avk_client_disconnected(2);
  zivo_sv_avk_hdlr(3, 700, en.data(), (UINT16)en.size());
  f.sent.clear();
  tBTA_AVK rec = {};
  for (UINT16 event : {BTA_AVK_ENABLE_EVT, BTA_AVK_DISABLE_EVT, BTA_AVK_ENABLE_EVT})
    zivo_sv_bta_avk_evt_hdlr(event, &rec, sizeof(rec));
  size_t enables = 0, disables = 0;
  for (const Sent &m : f.sent) {
    enables += m.id == (700 | 0x8000);
    disables += m.id == (701 | 0x8000);
  }
  EXPECT_EQ(enables, 1u);
  EXPECT_EQ(disables, 0u);
  zivo_sv_avk_client_disconnected(3);
}

// The owner's disable that no buffer carried is refused and the session stays held. Once the
// audio sink's disable is posted the session has ended, and the remote control's disable that
// found no buffer is kept: no enable takes the module until a retry posts it.
TEST_F(SvAvkRc, AnOwnersDisableNotPostedLeavesTheSessionOrIsKept) {
  std::vector<std::string> &svc = zivo::fake::sv_service.calls;
  svc.clear();
  Bytes en(6, 0);
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(701, {});
  EXPECT_EQ(ZIVO_AVK_NO_RESOURCES, Status(701));
  zivo_sv_avk_hdlr(2, 700, en.data(), (UINT16)en.size());
  EXPECT_EQ(ZIVO_AVK_ALREADY_ENABLED, Status(700));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  f.rc_posted = BTA_NO_RESOURCES;
  Req(701, {});
  EXPECT_EQ(0, Status(701));
  EXPECT_EQ(std::vector<std::string>{"BTA_AvkDisable"}, svc);
  EXPECT_TRUE(zivo_sv_owner_ends_owed());
  zivo_sv_avk_hdlr(2, 700, en.data(), (UINT16)en.size());
  EXPECT_EQ(ZIVO_AVK_ALREADY_ENABLED, Status(700));
  f.rc_posted = BTA_SUCCESS;
  zivo_sv_owner_retry_ends();
  zivo_sv_owner_retry_ends();
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  EXPECT_EQ(1, std::count(f.calls.begin(), f.calls.end(), std::string("BTA_RcDisable")));
  EXPECT_EQ(std::vector<std::string>{"BTA_AvkDisable"}, svc);
  zivo_sv_avk_hdlr(2, 700, en.data(), (UINT16)en.size());
  EXPECT_EQ((std::vector<std::string>{"BTA_AvkDisable", "BTA_AvkEnable"}), svc);
  zivo_sv_avk_client_disconnected(2);
}

// A departed owner's two disables are each posted once, whichever finds a buffer first being
// kept no longer: the module is taken until both are posted.
TEST_F(SvAvkRc, ADepartedOwnersDisablesAreTriedAgainUntilBothArePosted) {
  std::vector<std::string> &svc = zivo::fake::sv_service.calls;
  svc.clear();
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  f.rc_posted = BTA_NO_RESOURCES;
  f.calls.clear();
  zivo_sv_avk_client_disconnected(kOwner);
  EXPECT_TRUE(zivo_sv_owner_ends_owed());
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  zivo_sv_owner_retry_ends();
  EXPECT_TRUE(zivo_sv_owner_ends_owed());
  Bytes en(6, 0);
  zivo_sv_avk_hdlr(2, 700, en.data(), (UINT16)en.size());
  EXPECT_EQ(ZIVO_AVK_ALREADY_ENABLED, Status(700));
  f.rc_posted = BTA_SUCCESS;
  zivo_sv_owner_retry_ends();
  zivo_sv_owner_retry_ends();
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  EXPECT_EQ(std::vector<std::string>{"BTA_AvkDisable"}, svc);
  EXPECT_EQ(std::vector<std::string>{"BTA_RcDisable"}, f.calls);
}

// An enable that no buffer carried takes nothing; one whose remote-control half found no
// buffer ends the audio sink's half at once: its confirmation reaches nobody and the next
// owner's enable is answered by its own.
TEST_F(SvAvkRc, AnEnableNotPostedTakesNoOwner) {
  Req(701, {});
  ASSERT_EQ(0, Status(701));
  std::vector<std::string> &svc = zivo::fake::sv_service.calls;
  svc.clear();
  f.calls.clear();
  Bytes en(6, 0);
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  zivo_sv_avk_hdlr(2, 700, en.data(), (UINT16)en.size());
  EXPECT_EQ(ZIVO_AVK_NO_RESOURCES, Status(700));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  f.rc_posted = BTA_NO_RESOURCES;
  zivo_sv_avk_hdlr(2, 700, en.data(), (UINT16)en.size());
  EXPECT_EQ(ZIVO_AVK_NO_RESOURCES, Status(700));
  EXPECT_EQ((std::vector<std::string>{"BTA_AvkEnable", "BTA_AvkDisable"}), svc);
  f.rc_posted = BTA_SUCCESS;
  f.sent.clear();
  zivo_sv_avk_hdlr(3, 700, en.data(), (UINT16)en.size());
  EXPECT_EQ(-1, Status(700));
  tBTA_AVK rec = {};
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_ENABLE_EVT, &rec, sizeof(rec));
  EXPECT_EQ(-1, Status(700));
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_ENABLE_EVT, &rec, sizeof(rec));
  EXPECT_EQ(0, Status(700));
  EXPECT_EQ(std::vector<std::string>{"BTA_RcEnable"}, f.calls);
  zivo_sv_avk_client_disconnected(3);
}

// A request to a phone that no buffer carried is answered "no resources" and leaves its record
// as it was (not busy: the request asked again is posted); a registration not posted leaves the
// service unregistered.
TEST_F(SvAvkRc, ARequestNotPostedLeavesTheRecordAsItWas) {
  BD_ADDR phones[2] = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x61}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x62}};
  SignallingOpen(phones);
  Bytes open(sizeof(tZIVO_AVK_OPEN), 0);
  memcpy(open.data(), kPhone, BD_ADDR_LEN);
  Bytes delay(sizeof(tZIVO_AVK_DELAY_REPORT), 0);
  memcpy(delay.data(), phones[0], BD_ADDR_LEN);
  delay[6] = 0x20; /* 3.2 ms */
  struct Case {
    UINT16 id;
    Bytes payload;
    std::string call;
  } cases[] = {
      {ZIVO_AVK_MSGID_OPEN_RC_CMD, Bytes(phones[1], phones[1] + BD_ADDR_LEN), "BTA_RcConnect"},
      {ZIVO_AVK_MSGID_OPEN_CMD, open, "BTA_AvkOpenSig"},
      {ZIVO_AVK_MSGID_START_CMD, Bytes(phones[0], phones[0] + BD_ADDR_LEN), "BTA_AvkStart"},
      {ZIVO_AVK_MSGID_DELAY_REPORT_CMD, delay, "BTA_AvkDelayReport"},
      {ZIVO_AVK_MSGID_ABORT_REQ_CMD, Bytes(phones[0], phones[0] + BD_ADDR_LEN), "BTA_AvkAbortReq"},
      {ZIVO_AVK_MSGID_CLOSE_CMD, {1, ZIVO_SV_AVK_HANDLE_NONE}, "BTA_AvkCloseSig"},
  };
  for (tZIVO_SV_AVK_DEV_CB &d : zivo_sv_avk_cb.dev_cb)
    d.cur_psc_mask |= AVDT_PSC_DELAY_RPT; /* the stream took delay reporting */
  std::vector<std::string> &svc = zivo::fake::sv_service.calls;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    svc.clear();
    zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
    Req(c.id, c.payload);
    EXPECT_EQ(ZIVO_AVK_NO_RESOURCES, Status(c.id));
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    Req(c.id, c.payload);
    EXPECT_EQ(0, Status(c.id));
    EXPECT_EQ(std::vector<std::string>{c.call}, svc);
    /* The service's answers, which end the records' busy state, are not this test's. */
    for (tZIVO_SV_AVK_DEV_CB &d : zivo_sv_avk_cb.dev_cb)
      d.state_bitfield &= (tZIVO_SV_AVK_STATE)~ZIVO_SV_AVK_ST_BUSY;
  }
  Req(ZIVO_AVK_MSGID_DEREGISTER_CMD, {});
  Bytes reg(140, 0);
  reg[128] = 1;
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_AVK_MSGID_REGISTER_CMD, reg);
  EXPECT_EQ(ZIVO_AVK_NO_RESOURCES, Status(ZIVO_AVK_MSGID_REGISTER_CMD));
  EXPECT_FALSE(zivo_sv_avk_cb.registered);
}

// The posts the module makes on its own when the phone's links change are kept while the pools
// are dry and made once a buffer is free: the remote control's disconnect after the phone's
// signalling closed, and the close of a cancelled open that came up (else either link stays up
// for good). Each is dropped when what it was for has gone by the retry: a new phone's remote
// control took the handle, or the cancelled link went and the record was freed.
TEST_F(SvAvkRc, APostOfItsOwnThatFindsThePoolsDryIsMadeOnceABufferIsFree) {
  zivo::fake::PoolDrain drain;
  tBTA_AVK ev = {};
  ev.reg.ccb_handle = 0;
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_REGISTER_EVT, &ev, sizeof(ev));
  auto Evt = [](UINT16 event, tBTA_AVK e) { zivo_sv_bta_avk_evt_hdlr(event, &e, sizeof(e)); };
  tBTA_AVK sig_open = {}, sig_close = {};
  memcpy(sig_open.sig_open.bd_addr, kPhone, BD_ADDR_LEN);
  memcpy(sig_close.sig_close.bd_addr, kPhone, BD_ADDR_LEN);
  const std::string disconnect = "BTA_RcDisconnect " + std::to_string(kRc);
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "what it was for has gone" : "still wanted");
    /* The remote control's disconnect. */
    Evt(BTA_AVK_SIG_OPEN_EVT, sig_open);
    Connect();
    f.calls.clear();
    drain.Hold();
    f.rc_posted = BTA_NO_RESOURCES;
    Evt(BTA_AVK_SIG_CLOSE_EVT, sig_close);
    zivo_sv_owner_retry_ends();
    drain.Release();
    f.rc_posted = BTA_SUCCESS;
    EXPECT_TRUE(f.calls.empty());
    if (gone)
      Connect(); /* a phone's remote control with that handle and no signalling */
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(gone ? std::vector<std::string>{} : std::vector<std::string>{disconnect}, f.calls);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    if (gone) {
      tBTA_RC rc = {};
      zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
    }

    /* The close of a cancelled open. */
    Bytes open(sizeof(tZIVO_AVK_OPEN), 0);
    memcpy(open.data(), kPhone, BD_ADDR_LEN);
    Req(ZIVO_AVK_MSGID_OPEN_CMD, open);
    Req(ZIVO_AVK_MSGID_CANCEL_CMD, Bytes(kPhone, kPhone + BD_ADDR_LEN));
    ASSERT_EQ(0, Status(ZIVO_AVK_MSGID_CANCEL_CMD));
    Evt(BTA_AVK_SIG_OPEN_EVT, sig_open);
    ASSERT_NE(nullptr, zivo_sv_avk_find_dev_cb_by_bda(kPhone));
    zivo::fake::sv_service.calls.clear();
    drain.Hold();
    zivo::fake::avk_fire_cancel_timers();
    zivo_sv_owner_retry_ends();
    drain.Release();
    EXPECT_TRUE(zivo::fake::sv_service.calls.empty());
    if (gone) {
      Evt(BTA_AVK_SIG_CLOSE_EVT, sig_close);
      Evt(BTA_AVK_SIG_OPEN_EVT, sig_open);  /* the phone opens again: the record serves it */
      zivo::fake::sv_service.calls.clear(); /* its remote control's timer */
    }
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(gone ? std::vector<std::string>{} : std::vector<std::string>{"BTA_AvkCloseSig"},
              zivo::fake::sv_service.calls);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    Evt(BTA_AVK_SIG_CLOSE_EVT, sig_close);
    ASSERT_EQ(nullptr, zivo_sv_avk_find_dev_cb_by_bda(kPhone));
  }
}

// The module's own posts toward the audio sink service while the pools are dry: the close of a
// link whose stream failed to open, and the deregistrations after the first of an owner's
// deregister (the first one no buffer carried refuses the request). Each is made once a buffer
// is free (else the link stays up, or the service stays registered, for good), and not once what
// it was for has gone: the link's end heard, or the session ended.
TEST_F(SvAvkRc, ItsOwnServicePostsWhileDryAreMadeOnceABufferIsFree) {
  BD_ADDR phones[2] = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x61}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x62}};
  std::vector<std::string> &svc = zivo::fake::sv_service.calls;
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "what it was for has gone" : "still wanted");
    SignallingOpen(phones);
    tBTA_AVK ev = {};
    ev.str_open.status = BTA_AVK_FAIL;
    ev.str_open.ccb_handle = 1;
    memcpy(ev.str_open.bd_addr, phones[1], BD_ADDR_LEN);
    svc.clear();
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      zivo_sv_bta_avk_evt_hdlr(BTA_AVK_STR_OPEN_EVT, &ev, sizeof(ev));
      zivo_sv_owner_retry_ends();
    }
    EXPECT_TRUE(svc.empty());
    if (gone) {
      ev = {};
      memcpy(ev.sig_close.bd_addr, phones[1], BD_ADDR_LEN);
      ev.sig_close.ccb_handle = 1;
      zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_CLOSE_EVT, &ev, sizeof(ev));
    }
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(gone ? std::vector<std::string>{} : std::vector<std::string>{"BTA_AvkCloseSig"}, svc);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());

    /* Two registrations: with no buffer at all the deregister is refused and both stay; with a
     * buffer for the first only, the second is kept. */
    svc.clear();
    zivo::fake::sv_service.budget = 0;
    Req(ZIVO_AVK_MSGID_DEREGISTER_CMD, {});
    EXPECT_EQ(ZIVO_AVK_NO_RESOURCES, Status(ZIVO_AVK_MSGID_DEREGISTER_CMD));
    EXPECT_TRUE(zivo_sv_avk_cb.registered);
    zivo::fake::sv_service.budget = 1;
    Req(ZIVO_AVK_MSGID_DEREGISTER_CMD, {});
    EXPECT_EQ(0, Status(ZIVO_AVK_MSGID_DEREGISTER_CMD));
    zivo_sv_owner_retry_ends();
    zivo::fake::sv_service.budget = -1;
    EXPECT_EQ(std::vector<std::string>{"BTA_AvkDeregister"}, svc);
    if (gone) {
      Req(701, {});
      ASSERT_EQ(0, Status(701));
      Req(700, {0, 0, 0, 0, 0, 0});
      tBTA_AVK enabled = {};
      zivo_sv_bta_avk_evt_hdlr(BTA_AVK_ENABLE_EVT, &enabled, sizeof(enabled));
      svc.clear();
    }
    zivo_sv_owner_retry_ends();
    const std::vector<std::string> both = {"BTA_AvkDeregister", "BTA_AvkDeregister"};
    EXPECT_EQ(gone ? std::vector<std::string>{} : both, svc);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    for (UINT8 h = 0; h < 2; h++) {
      ev = {};
      ev.reg.ccb_handle = h;
      zivo_sv_bta_avk_evt_hdlr(BTA_AVK_DEREGISTER_EVT, &ev, sizeof(ev));
    }
    Bytes reg(140, 0);
    reg[128] = 1;
    Req(ZIVO_AVK_MSGID_REGISTER_CMD, reg);
  }
}

// The remote control's connection the module makes once the phone's signalling is up (at once
// when we opened it, after the application timer when the phone did) is made once a buffer is
// free: lost, the record would stay busy, or without its remote control, for good. Not once
// the phone's link has gone.
TEST_F(SvAvkRc, TheRemoteControlsConnectionWhileDryIsMadeOnceABufferIsFree) {
  tBTA_AVK ev = {};
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_REGISTER_EVT, &ev, sizeof(ev));
  std::vector<std::string> &svc = zivo::fake::sv_service.calls;
  for (bool initiator : {true, false})
    for (bool gone : {false, true}) {
      SCOPED_TRACE(std::string(initiator ? "we opened" : "the phone opened") +
                   (gone ? ", link gone first" : ""));
      if (initiator) {
        Bytes open(sizeof(tZIVO_AVK_OPEN), 0);
        memcpy(open.data(), kPhone, BD_ADDR_LEN);
        Req(ZIVO_AVK_MSGID_OPEN_CMD, open);
        ASSERT_EQ(0, Status(ZIVO_AVK_MSGID_OPEN_CMD));
      }
      svc.clear();
      ev = {};
      memcpy(ev.sig_open.bd_addr, kPhone, BD_ADDR_LEN);
      MadeWhileDryHere([&] { zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_OPEN_EVT, &ev, sizeof(ev)); });
      if (gone) {
        tBTA_AVK down = {};
        memcpy(down.sig_close.bd_addr, kPhone, BD_ADDR_LEN);
        zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_CLOSE_EVT, &down, sizeof(down));
      }
      zivo_sv_owner_retry_ends();
      const std::vector<std::string> step = {initiator ? "BTA_RcConnect" : "BTA_AvkAppTimer"};
      EXPECT_EQ(gone ? std::vector<std::string>{} : step, svc);
      EXPECT_FALSE(zivo_sv_owner_ends_owed());
      if (!gone) {
        tBTA_AVK down = {};
        memcpy(down.sig_close.bd_addr, kPhone, BD_ADDR_LEN);
        zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_CLOSE_EVT, &down, sizeof(down));
      }
    }
}

// The close of a cancelled open acts on the phone that open was for only: a report of an
// earlier timer of the record, or a close kept for a phone whose link went, finds the record
// serving the next phone's cancelled open that just came up, and leaves it to its own delay.
TEST_F(SvAvkRc, ACancelledOpensCloseIsNotTheNextPhones) {
  tBTA_AVK ev = {};
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_REGISTER_EVT, &ev, sizeof(ev));
  BD_ADDR phones[2] = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x61}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x62}};
  std::vector<std::string> &svc = zivo::fake::sv_service.calls;
  /* The phone's open, cancelled, comes up: its delay starts. */
  auto CancelledOpenUp = [&](BD_ADDR bda) {
    Bytes open(sizeof(tZIVO_AVK_OPEN), 0);
    memcpy(open.data(), bda, BD_ADDR_LEN);
    Req(ZIVO_AVK_MSGID_OPEN_CMD, open);
    Req(ZIVO_AVK_MSGID_CANCEL_CMD, Bytes(bda, bda + BD_ADDR_LEN));
    tBTA_AVK up = {};
    memcpy(up.sig_open.bd_addr, bda, BD_ADDR_LEN);
    zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_OPEN_EVT, &up, sizeof(up));
  };
  auto LinkGoes = [&](BD_ADDR bda) {
    tBTA_AVK down = {};
    memcpy(down.sig_close.bd_addr, bda, BD_ADDR_LEN);
    zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_CLOSE_EVT, &down, sizeof(down));
  };
  zivo::fake::avk_hold_timer_reports = true;
  zivo::fake::avk_fire_cancel_timers(); /* those other tests left running */
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "a close kept while dry" : "a late timer report");
    zivo::fake::avk_timer_reports.clear();
    zivo::fake::avk_hold_timer_reports = true;
    CancelledOpenUp(phones[0]);
    ASSERT_EQ(1u, zivo::fake::avk_fire_cancel_timers());
    Bytes first = zivo::fake::avk_timer_reports.back();
    if (kept) {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      zivo_sv_bta_avk_evt_hdlr(ZIVO_SV_AVK_CANCEL_TOUT_EVT, first.data(), (UINT16)first.size());
      zivo_sv_owner_retry_ends();
    }
    LinkGoes(phones[0]);
    CancelledOpenUp(phones[1]);
    svc.clear();
    if (!kept)
      zivo_sv_bta_avk_evt_hdlr(ZIVO_SV_AVK_CANCEL_TOUT_EVT, first.data(), (UINT16)first.size());
    zivo_sv_owner_retry_ends();
    EXPECT_TRUE(svc.empty()) << "the next phone's open closed before its delay ended";
    /* Its own delay ends: it is closed. */
    ASSERT_EQ(1u, zivo::fake::avk_fire_cancel_timers());
    Bytes own = zivo::fake::avk_timer_reports.back();
    zivo_sv_bta_avk_evt_hdlr(ZIVO_SV_AVK_CANCEL_TOUT_EVT, own.data(), (UINT16)own.size());
    EXPECT_EQ(std::vector<std::string>{"BTA_AvkCloseSig"}, svc);
    zivo::fake::avk_hold_timer_reports = false;
    LinkGoes(phones[1]);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
  }
}

// The remote control's disconnect kept after the phone's signalling closed is dropped once that
// link's end is heard: by the retry the handle may name the next phone's remote control, which
// no record holds until its connection is heard.
TEST_F(SvAvkRc, AKeptRemoteControlDisconnectIsDroppedOnceThatLinkEnds) {
  zivo::fake::PoolDrain drain;
  tBTA_AVK ev = {};
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_REGISTER_EVT, &ev, sizeof(ev));
  tBTA_AVK sig_open = {}, sig_close = {};
  memcpy(sig_open.sig_open.bd_addr, kPhone, BD_ADDR_LEN);
  memcpy(sig_close.sig_close.bd_addr, kPhone, BD_ADDR_LEN);
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_OPEN_EVT, &sig_open, sizeof(sig_open));
  Connect();
  f.calls.clear();
  drain.Hold();
  f.rc_posted = BTA_NO_RESOURCES;
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_CLOSE_EVT, &sig_close, sizeof(sig_close));
  zivo_sv_owner_retry_ends();
  drain.Release();
  f.rc_posted = BTA_SUCCESS;
  tBTA_RC rc = {};
  zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
  zivo_sv_owner_retry_ends();
  EXPECT_EQ(std::vector<std::string>{"BTA_RcOpenAcceptor"}, f.calls);
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

// The acceptors the module opens again at the remote-control service's enable and after a
// remote control's disconnect are kept while the pools are dry and opened once a buffer is
// free (else the device accepts one phone fewer for good); those still kept when the module
// is disabled are dropped.
TEST_F(SvAvkRc, AcceptorsOpenedWhileDryAreOpenedOnceABufferIsFree) {
  zivo::fake::PoolDrain drain;
  auto rc_evt = [](UINT8 event) {
    static tZIVO_SV_AVK_RC_FWD fwd;
    memset(&fwd, 0, sizeof(fwd));
    fwd.handle = kRc;
    zivo_sv_avk_rc_evt_hdlr(event, &fwd);
  };
  const std::vector<std::string> one = {"BTA_RcOpenAcceptor"};
  const std::vector<std::string> all(BTA_RC_NUM_PEERS, "BTA_RcOpenAcceptor");
  for (UINT8 event : {BTA_RC_DISCONNECTED_EVT, BTA_RC_ENABLE_EVT}) {
    SCOPED_TRACE(event);
    f.calls.clear();
    drain.Hold();
    rc_evt(event);
    zivo_sv_owner_retry_ends();
    drain.Release();
    EXPECT_TRUE(f.calls.empty());
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(event == BTA_RC_ENABLE_EVT ? all : one, f.calls);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
  }
  f.calls.clear();
  drain.Hold();
  rc_evt(BTA_RC_DISCONNECTED_EVT);
  drain.Release();
  Req(701, {});
  EXPECT_EQ(0, Status(701));
  zivo_sv_owner_retry_ends();
  EXPECT_EQ(0, std::count(f.calls.begin(), f.calls.end(), "BTA_RcOpenAcceptor"));
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

// An acceptor that a late remote-control event of an ended session reopened while the pools
// were dry is not opened in the next owner's session, which opens its own three.
TEST_F(SvAvkRc, AnAcceptorKeptForAnEndedSessionIsNotTheNextOnes) {
  zivo::fake::PoolDrain drain;
  static tZIVO_SV_AVK_RC_FWD fwd;
  for (UINT8 event : {BTA_RC_DISCONNECTED_EVT, BTA_RC_ENABLE_EVT}) {
    SCOPED_TRACE(event);
    memset(&fwd, 0, sizeof(fwd));
    fwd.handle = kRc;
    Req(701, {});
    zivo_sv_owner_retry_ends();
    f.calls.clear();
    drain.Hold();
    zivo_sv_avk_rc_evt_hdlr(event, &fwd); /* a late event of the ended session */
    drain.Release();
    Req(700, {0, 0, 0, 0, 0, 0}); /* the next session */
    f.calls.clear();
    memset(&fwd, 0, sizeof(fwd));
    zivo_sv_avk_rc_evt_hdlr(BTA_RC_ENABLE_EVT, &fwd);
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(BTA_RC_NUM_PEERS, std::count(f.calls.begin(), f.calls.end(), "BTA_RcOpenAcceptor"))
        << ::testing::PrintToString(f.calls);
  }
}

// A remote-control event the service reports after the module's disable (a phone's link that
// closes late) goes to nobody: no acceptor is opened again on the disabled service and the
// departed owner hears nothing.
TEST_F(SvAvkRc, ALateRemoteControlEventAfterTheDisableGoesToNobody) {
  Connect();
  Req(701, {});
  ASSERT_EQ(0, Status(701));
  zivo_sv_owner_retry_ends();
  f.calls.clear();
  f.sent.clear();
  tBTA_RC rc = {};
  for (tBTA_RC_EVT event : {BTA_RC_CLOSE_ACP_EVT, BTA_RC_DISCONNECTED_EVT, BTA_RC_ENABLE_EVT}) {
    SCOPED_TRACE(event);
    zivo_sv_rc_cback(event, kRc, &rc);
    zivo_sv_owner_retry_ends();
    EXPECT_TRUE(f.calls.empty()) << ::testing::PrintToString(f.calls);
    EXPECT_TRUE(f.sent.empty());
  }
}

// The owner's requests that open a record refused for want of a buffer (the remote control's
// connect, the signalling's open) leave every record as it was: no record is left taken for
// the address, none busy; asked again with a buffer free they are posted.
TEST_F(SvAvkRc, AnOpenNoBufferCarriedLeavesTheRecordsAsTheyWere) {
  zivo::fake::PoolDrain drain;
  BD_ADDR phones[2] = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x61}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x62}};
  SignallingOpen(phones);
  BD_ADDR third = {0x10, 0x20, 0x30, 0x40, 0x50, 0x63};
  Bytes open(sizeof(tZIVO_AVK_OPEN), 0);
  memcpy(open.data(), third, BD_ADDR_LEN);
  struct Case {
    const char *name;
    UINT16 id;
    Bytes payload;
    std::string call;
  } cases[] = {
      {"signalling of a new phone", ZIVO_AVK_MSGID_OPEN_CMD, open, "BTA_AvkOpenSig"},
      {"remote control of a phone with signalling", ZIVO_AVK_MSGID_OPEN_RC_CMD,
       Bytes(phones[1], phones[1] + BD_ADDR_LEN), "BTA_RcConnect"},
      {"remote control of a new phone", ZIVO_AVK_MSGID_OPEN_RC_CMD,
       Bytes(kPhone, kPhone + BD_ADDR_LEN), "BTA_RcConnect"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tZIVO_SV_AVK_DEV_CB before[ZIVO_SV_AVK_NUM_DEV];
    memcpy(before, zivo_sv_avk_cb.dev_cb, sizeof(before));
    f.calls.clear();
    zivo::fake::sv_service.calls.clear();
    drain.Hold();
    zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
    Req(c.id, c.payload);
    drain.Release();
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    EXPECT_EQ(ZIVO_AVK_NO_RESOURCES, Status(c.id));
    EXPECT_EQ(0, memcmp(before, zivo_sv_avk_cb.dev_cb, sizeof(before)));
    EXPECT_TRUE(f.calls.empty());
    Req(c.id, c.payload);
    EXPECT_EQ(0, Status(c.id));
    std::vector<std::string> &made =
        c.id == ZIVO_AVK_MSGID_OPEN_CMD ? zivo::fake::sv_service.calls : f.calls;
    EXPECT_EQ(std::vector<std::string>{c.call}, made);
    BD_ADDR bda;
    memcpy(bda, c.payload.data(), BD_ADDR_LEN);
    tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(bda);
    ASSERT_NE(nullptr, p_dev);
    EXPECT_TRUE(p_dev->state_bitfield & ZIVO_SV_AVK_ST_BUSY);
    /* The open fails: the signalling's record is given back. */
    tBTA_AVK failed = {};
    memcpy(failed.sig_open.bd_addr, bda, BD_ADDR_LEN);
    failed.sig_open.status = 1;
    if (c.id == ZIVO_AVK_MSGID_OPEN_CMD)
      zivo_sv_bta_avk_evt_hdlr(BTA_AVK_SIG_OPEN_EVT, &failed, sizeof(failed));
  }
}

// The remote control's connect the module makes on its own once a phone's signalling is up
// (at once after the owner's open, or on the timer after the phone's) is kept while the pools
// are dry and made once a buffer is free, once; a connect kept for a link that closed by then
// is not made.
TEST_F(SvAvkRc, ARemoteControlConnectOfItsOwnIsMadeOnceABufferIsFree) {
  zivo::fake::PoolDrain drain;
  tBTA_AVK ev = {};
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_REGISTER_EVT, &ev, sizeof(ev));
  tBTA_AVK sig_open = {}, sig_close = {}, timer = {};
  memcpy(sig_open.sig_open.bd_addr, kPhone, BD_ADDR_LEN);
  memcpy(sig_close.sig_close.bd_addr, kPhone, BD_ADDR_LEN);
  auto Evt = [](UINT16 event, tBTA_AVK e) { zivo_sv_bta_avk_evt_hdlr(event, &e, sizeof(e)); };
  Bytes open(sizeof(tZIVO_AVK_OPEN), 0);
  memcpy(open.data(), kPhone, BD_ADDR_LEN);
  for (bool ours : {true, false}) {
    for (bool closes : {false, true}) {
      SCOPED_TRACE(std::string(ours ? "our open" : "the phone's open") +
                   (closes ? ", link closes" : ""));
      if (ours)
        Req(ZIVO_AVK_MSGID_OPEN_CMD, open);
      f.calls.clear();
      drain.Hold();
      Evt(BTA_AVK_SIG_OPEN_EVT, sig_open);
      if (!ours)
        Evt(BTA_AVK_APP_TIMER_EVT, timer); /* app_data 0: the phone's connection handle */
      zivo_sv_owner_retry_ends();
      drain.Release();
      EXPECT_TRUE(f.calls.empty());
      if (closes)
        Evt(BTA_AVK_SIG_CLOSE_EVT, sig_close);
      zivo_sv_owner_retry_ends();
      zivo_sv_owner_retry_ends();
      EXPECT_EQ(closes ? std::vector<std::string>{} : std::vector<std::string>{"BTA_RcConnect"},
                f.calls);
      EXPECT_FALSE(zivo_sv_owner_ends_owed());
      if (!closes)
        Evt(BTA_AVK_SIG_CLOSE_EVT, sig_close);
    }
  }
}

// The NOT IMPLEMENTED answer the module gives a phone's registration on its own is kept while
// the pools are dry and sent once a buffer is free, with the command's label and data (else the
// phone waits for it for good); one kept for a link that ended is not sent on the next.
TEST_F(SvAvkRc, AnAnswerOfItsOwnToThePhoneIsSentOnceABufferIsFree) {
  zivo::fake::PoolDrain drain;
  const Bytes reg1 = {0x31, 0, 0, 5, 1, 0, 0, 0, 0};
  for (bool ends : {false, true}) {
    SCOPED_TRACE(ends ? "the link ends" : "the link stays");
    Connect();
    f.rc.clear();
    drain.Hold();
    Message(BTA_RC_METADATA_CMD_EVT, AVRC_CMD_NOTIF, reg1, 6);
    zivo_sv_owner_retry_ends();
    drain.Release();
    EXPECT_TRUE(Rc("VendorRsp").empty());
    tBTA_RC rc = {};
    if (ends) {
      zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
      Connect();
    }
    f.rc.clear();
    zivo_sv_owner_retry_ends();
    zivo_sv_owner_retry_ends();
    auto echo = Rc("VendorRsp");
    if (ends) {
      EXPECT_TRUE(echo.empty());
    } else {
      ASSERT_EQ(1u, echo.size());
      EXPECT_EQ(6, echo[0].label);
      EXPECT_EQ(AVRC_RSP_NOT_IMPL, echo[0].code);
      EXPECT_EQ(reg1, echo[0].data);
    }
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
  }
}

// The module's other own answers to the phone's metadata commands (the capabilities, a
// rejection) that no buffer built or carried are sent once a buffer is free, once each; one kept
// for a link that ended, or for a label the phone gave a new command, is not sent.
TEST_F(SvAvkRc, ItsOwnMetadataAnswersMadeWhileDryAreSentOnceABufferIsFree) {
  zivo::fake::PoolDrain drain;
  const Bytes caps = {0x10, 0, 0, 1, AVRC_CAP_EVENTS_SUPPORTED};
  const Bytes unknown = {0x70, 0, 0, 0};
  enum class Then { kNothing, kLinkEnds, kLabelReused };
  for (bool built : {false, true})
    for (Then then : {Then::kNothing, Then::kLinkEnds, Then::kLabelReused}) {
      SCOPED_TRACE(testing::Message() << "built " << built << " then " << (int)then);
      Connect();
      f.rc.clear();
      if (built)
        f.rc_posted = BTA_NO_RESOURCES;
      else
        drain.Hold();
      Message(BTA_RC_METADATA_CMD_EVT, AVRC_CMD_STATUS, caps, 4);
      Message(BTA_RC_METADATA_CMD_EVT, AVRC_CMD_STATUS, unknown, 5);
      zivo_sv_owner_retry_ends();
      drain.Release();
      f.rc_posted = BTA_SUCCESS;
      EXPECT_TRUE(Rc("MetaRsp").empty());
      tBTA_RC rc = {};
      if (then == Then::kLinkEnds) {
        zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
        Connect();
      } else if (then == Then::kLabelReused) {
        for (UINT8 label : {4, 5}) {
          tBTA_RC key = {};
          key.pass_thru_cmd.label = label;
          key.pass_thru_cmd.op_id = 0x41; /* volume up */
          key.pass_thru_cmd.key_state = AVRC_STATE_PRESS;
          zivo_sv_rc_cback(BTA_RC_PASS_THRU_CMD_EVT, kRc, &key);
        }
      }
      f.rc.clear();
      zivo_sv_owner_retry_ends();
      zivo_sv_owner_retry_ends();
      auto rsp = Rc("MetaRsp");
      if (then == Then::kNothing) {
        ASSERT_EQ(2u, rsp.size());
        EXPECT_EQ(4, rsp[0].label);
        EXPECT_EQ(AVRC_RSP_IMPL_STBL, rsp[0].code);
        EXPECT_EQ(5, rsp[1].label);
        EXPECT_EQ(AVRC_RSP_REJ, rsp[1].code);
      } else {
        EXPECT_TRUE(rsp.empty());
      }
      EXPECT_FALSE(zivo_sv_owner_ends_owed());
      zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
    }
}

// A kept NOT IMPLEMENTED answer goes with the phone's command: once the phone sends a new
// command with that label (it gave up on the old one), the kept answer is not sent, else the
// phone would take it for the answer to the new command (a volume change the client has still
// to answer, a key press, or the same registration answered at once this time).
TEST_F(SvAvkRc, AKeptAnswerIsNotSentOnceThePhoneReusedItsLabel) {
  zivo::fake::PoolDrain drain;
  const Bytes reg1 = {0x31, 0, 0, 5, 1, 0, 0, 0, 0};
  const UINT8 kLabel = 6;
  struct Case {
    const char *name;
    std::function<void()> command;
    size_t echoes; /* NOT IMPLEMENTED answers with the label the new command gets */
  } cases[] = {
      {"absolute volume",
       [&] {
         Message(BTA_RC_METADATA_CMD_EVT, AVRC_CMD_CTRL, {0x50, 0, 0, 1, 0x40}, kLabel);
       },
       0},
      {"the registration again",
       [&] { Message(BTA_RC_METADATA_CMD_EVT, AVRC_CMD_NOTIF, reg1, kLabel); }, 1},
      {"a key press",
       [] {
         tBTA_RC rc = {};
         rc.pass_thru_cmd.label = kLabel;
         rc.pass_thru_cmd.op_id = 0x41; /* volume up */
         rc.pass_thru_cmd.key_state = AVRC_STATE_PRESS;
         zivo_sv_rc_cback(BTA_RC_PASS_THRU_CMD_EVT, kRc, &rc);
       },
       0},
      {"a vendor command",
       [] {
         tBTA_RC rc = {};
         rc.vendor.label = kLabel;
         rc.vendor.company_id = 0x1958;
         zivo_sv_rc_cback(BTA_RC_VENDOR_CMD_EVT, kRc, &rc);
       },
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    drain.Hold();
    Message(BTA_RC_METADATA_CMD_EVT, AVRC_CMD_NOTIF, reg1, kLabel);
    zivo_sv_owner_retry_ends();
    drain.Release();
    f.rc.clear();
    c.command();
    zivo_sv_owner_retry_ends();
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(c.echoes, Rc("VendorRsp").size());
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    tBTA_RC rc = {};
    zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
  }
}

// The capabilities request and the notification registrations the module sends the phone on
// its own are kept while the pools are dry and sent once a buffer is free (else the phone never
// reports play status or track changes on that link); those of a link that went by then are
// not sent to the next one.
TEST_F(SvAvkRc, QueriesToThePhoneThatFindThePoolsDryAreSentOnceABufferIsFree) {
  zivo::fake::PoolDrain drain;
  const Bytes get_caps = {0x10, 0, 0, 1, 3};
  zivo_sv_avk_cb.label = 0;
  drain.Hold();
  Connect();
  zivo_sv_owner_retry_ends();
  drain.Release();
  EXPECT_TRUE(Rc("MetaCmd").empty());
  zivo_sv_owner_retry_ends();
  auto cmds = Rc("MetaCmd");
  ASSERT_EQ(1u, cmds.size());
  EXPECT_EQ(get_caps, cmds[0].data);

  f.rc.clear();
  drain.Hold();
  Message(BTA_RC_METADATA_RSP_EVT, AVRC_RSP_IMPL_STBL, {0x10, 0, 0, 4, 3, 2, 1, 2});
  zivo_sv_owner_retry_ends();
  drain.Release();
  EXPECT_TRUE(Rc("MetaCmd").empty());
  zivo_sv_owner_retry_ends();
  cmds = Rc("MetaCmd");
  ASSERT_EQ(2u, cmds.size());
  EXPECT_EQ((Bytes{0x31, 0, 0, 5, 1, 0, 0, 0, 1}), cmds[0].data);
  EXPECT_EQ(0, cmds[0].label);
  EXPECT_EQ((Bytes{0x31, 0, 0, 5, 2, 0, 0, 0, 1}), cmds[1].data);
  EXPECT_EQ(1, cmds[1].label);
  EXPECT_FALSE(zivo_sv_owner_ends_owed());

  /* The link goes with its request unsent; the next link asks its own, once. */
  tBTA_RC rc = {};
  zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
  drain.Hold();
  Connect();
  drain.Release();
  zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
  f.rc.clear();
  Connect();
  zivo_sv_owner_retry_ends();
  zivo_sv_owner_retry_ends();
  cmds = Rc("MetaCmd");
  ASSERT_EQ(1u, cmds.size());
  EXPECT_EQ(get_caps, cmds[0].data);
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

// A further registration that is refused (no buffer carried it, or it names no format) leaves
// the formats the registered service receives in as they were.
TEST_F(SvAvkRc, ARefusedRegistrationKeepsTheReceivedFormats) {
  ASSERT_TRUE(zivo_sv_avk_cb.registered);
  ASSERT_TRUE(zivo_sv_avk_cb.sup_rx_audio_format.pcm_supported);
  struct Case {
    UINT8 sbc;
    tBTA_STATUS posted;
    int status;
  } cases[] = {{1, BTA_NO_RESOURCES, ZIVO_AVK_NO_RESOURCES}, {0, BTA_SUCCESS, ZIVO_BAD_PARAM}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    Bytes reg(140, 0);
    reg[129] = c.sbc; /* the sbc format alone, or none */
    zivo::fake::sv_service.posted = c.posted;
    Req(ZIVO_AVK_MSGID_REGISTER_CMD, reg);
    EXPECT_EQ(c.status, Status(ZIVO_AVK_MSGID_REGISTER_CMD));
    EXPECT_TRUE(zivo_sv_avk_cb.sup_rx_audio_format.pcm_supported);
    EXPECT_FALSE(zivo_sv_avk_cb.sup_rx_audio_format.sbc_supported);
  }
  zivo::fake::sv_service.posted = BTA_SUCCESS;
}

TEST_F(SvAvkRc, NotificationsRegisteredAfterConnect) {
  zivo_sv_avk_cb.label = 15;
  Connect();
  auto open = Events(747);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0][0], kRc);
  EXPECT_EQ(open[0][2] | open[0][3] << 8, 0x02 | 0x0C);
  EXPECT_EQ(open[0][4] | open[0][5] << 8, 0x0104);
  auto cmds = Rc("MetaCmd");
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].label, 0);
  EXPECT_EQ(cmds[0].code, AVRC_CMD_STATUS);
  EXPECT_EQ(cmds[0].data, (Bytes{0x10, 0, 0, 1, 3}));

  f.rc.clear();
  Message(BTA_RC_METADATA_RSP_EVT, AVRC_RSP_IMPL_STBL, {0x10, 0, 0, 5, 3, 3, 1, 2, 0x0D});
  cmds = Rc("MetaCmd");
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].data, (Bytes{0x31, 0, 0, 5, 1, 0, 0, 0, 1}));
  EXPECT_EQ(cmds[0].code, AVRC_CMD_NOTIF);
  EXPECT_EQ(cmds[0].label, 15);
  EXPECT_EQ(cmds[1].data, (Bytes{0x31, 0, 0, 5, 2, 0, 0, 0, 1}));
  EXPECT_EQ(cmds[1].label, 0);
  EXPECT_EQ(zivo_sv_avk_cb.label, 2); /* counted for 0x0D too */

  f.rc.clear();
  Message(BTA_RC_METADATA_RSP_EVT, AVRC_RSP_CHANGED, {0x31, 0, 0, 2, 1, 1}, 15);
  cmds = Rc("MetaCmd");
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].label, 15);
  EXPECT_EQ(cmds[0].data[4], 1);
  auto notif = Events(761);
  ASSERT_EQ(notif.size(), 1u);
  EXPECT_EQ(notif[0][3], 1); /* event */
  EXPECT_EQ(notif[0][4], 1); /* playing */
  EXPECT_EQ(notif[0][24], kRc);
  EXPECT_EQ(notif[0][25], AVRC_RSP_CHANGED);
}

/* The phone rejects a RegisterNotification because its addressed player changed (status
 * 0x16): the reject names no event, so the event is the one registered with that label; it is
 * registered again with the label, and 761 reports it. */
TEST_F(SvAvkRc, RejectedNotificationIsRegisteredAgainForItsOwnEvent) {
  zivo_sv_avk_cb.label = 15;
  Connect();
  Message(BTA_RC_METADATA_RSP_EVT, AVRC_RSP_IMPL_STBL, {0x10, 0, 0, 4, 3, 2, 1, 2});
  f.rc.clear();
  f.sent.clear();
  Message(BTA_RC_METADATA_RSP_EVT, AVRC_RSP_REJ, {0x31, 0, 0, 1, 0x16}, 0);
  auto cmds = Rc("MetaCmd");
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].label, 0);
  EXPECT_EQ(cmds[0].data, (Bytes{0x31, 0, 0, 5, 2, 0, 0, 0, 1}));
  auto notif = Events(761);
  ASSERT_EQ(notif.size(), 1u);
  EXPECT_EQ(notif[0][3], 2); /* event */
  EXPECT_EQ(notif[0][25], AVRC_RSP_REJ);

  /* A reject with a label no registration of ours carries is dropped. */
  f.rc.clear();
  f.sent.clear();
  Message(BTA_RC_METADATA_RSP_EVT, AVRC_RSP_REJ, {0x31, 0, 0, 1, 0x16}, 7);
  EXPECT_TRUE(Rc("MetaCmd").empty());
  EXPECT_TRUE(Events(761).empty());
}

/* Requests and the phone's responses, one table: what goes to the phone and what the client
 * hears back. */
TEST_F(SvAvkRc, RequestsAndResponses) {
  Connect(0x0103);
  f.rc.clear();
  struct Case {
    const char *name;
    UINT16 id;
    Bytes req;
    const char *fn;
    UINT8 code;
    Bytes sent;
    Bytes rsp; /* the phone's answer, empty: none */
    UINT16 evt;
    size_t n_evt;
  };
  Bytes hex(262, 0);
  hex[3] = kRc;
  memcpy(&hex[4], "0A1b", 4);
  Bytes get3(11, 0);
  get3[1] = kRc;
  get3[2] = 1;
  get3[3] = 2;
  get3[4] = 3;
  get3[10] = 3;
  Bytes text3 = get3;
  Bytes folder_items(48, 0); /* file system, items 0 to 2, attribute count 0xFF: none */
  folder_items[1] = kRc;
  folder_items[2] = 1;
  folder_items[8] = 2;
  folder_items[12] = 0xFF;
  std::vector<Case> cases = {
      {"play status",
       720,
       {0, kRc},
       "MetaCmd",
       AVRC_CMD_STATUS,
       {0x30, 0, 0, 0},
       {0x30, 0, 0, 9, 0, 0, 0, 100, 0, 0, 0, 50, 1},
       769,
       1},
      {"current values",
       715,
       get3,
       "MetaCmd",
       AVRC_CMD_STATUS,
       {0x13, 0, 0, 4, 3, 1, 2, 3},
       {0x13, 0, 0, 15, 7, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1},
       764,
       1},
      {"attribute text",
       717,
       text3,
       "MetaCmd",
       AVRC_CMD_STATUS,
       {0x15, 0, 0, 4, 3, 1, 2, 3},
       {0x15, 0, 0, 1, 0},
       0,
       0},
      {"value text",
       718,
       {0, kRc, 2, 1, 2, 0, 0, 0, 0, 0, 0, 2},
       "MetaCmd",
       AVRC_CMD_STATUS,
       {0x16, 0, 0, 4, 2, 2, 1, 2},
       {0x16, 0, 0, 1, 0},
       0,
       0},
      {"hexadecimal keys", 709, hex, "PassCmd", 0, {0x0A, 0x1B}, {}, 0, 0},
      {"folder items without attributes",
       724,
       folder_items,
       "MetaCmd",
       AVRC_CMD_STATUS,
       {0x71, 0, 10, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0xFF},
       {},
       0,
       0},
  };
  std::map<UINT16, std::vector<Bytes>> got;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    f.rc.clear();
    f.sent.clear();
    Req(c.id, c.req);
    EXPECT_EQ(Status(c.id), 0);
    auto sent = Rc(c.fn);
    ASSERT_EQ(sent.size(), 1u);
    if (std::string(c.fn) == "MetaCmd") {
      EXPECT_EQ(sent[0].code, c.code);
    }
    EXPECT_EQ(sent[0].data, c.sent);
    if (c.rsp.empty())
      continue;
    Message(BTA_RC_METADATA_RSP_EVT, AVRC_RSP_IMPL_STBL, c.rsp);
    size_t events = 0;
    for (UINT16 id = 761; id <= 778; id++)
      events += Events(id).size();
    EXPECT_EQ(events, c.n_evt);
    if (c.evt != 0) {
      ASSERT_EQ(Events(c.evt).size(), c.n_evt);
      got[c.evt] = Events(c.evt);
    }
  }
  auto values = got[764];
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0][3], 6);
  EXPECT_EQ(values[0][14], 6); /* the sixth pair */
  EXPECT_EQ(values[0][16], kRc);
  auto status = got[769];
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0][4], 100);
  EXPECT_EQ(status[0][8], 50);
  EXPECT_EQ(status[0][12], 1);

  /* A notification with status 1 (a rejection of the phone) reaches nobody. */
  f.sent.clear();
  Message(BTA_RC_METADATA_RSP_EVT, AVRC_RSP_REJ, {0x31, 0, 0, 1, 1});
  EXPECT_TRUE(Events(761).empty());
}

// A request toward the phone that no buffer carried is answered "no resources", not 0: nothing
// went to the phone; asked again it is sent once.
TEST_F(SvAvkRc, ARequestTowardThePhoneNotPostedIsRefused) {
  Connect(0x0103);
  Bytes hex(262, 0);
  hex[3] = kRc;
  memcpy(&hex[4], "0A1b", 4);
  struct Case {
    UINT16 id;
    Bytes req;
    const char *fn;
  } cases[] = {{720, {0, kRc}, "MetaCmd"}, {709, hex, "PassCmd"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fn);
    f.rc.clear();
    f.rc_posted = BTA_NO_RESOURCES;
    Req(c.id, c.req);
    EXPECT_EQ(ZIVO_AVK_NO_RESOURCES, Status(c.id));
    f.rc_posted = BTA_SUCCESS;
    Req(c.id, c.req);
    EXPECT_EQ(0, Status(c.id));
    ASSERT_EQ(1u, f.rc.size());
    EXPECT_EQ(c.fn, f.rc[0].fn);
  }
  /* The remote control's disconnect: not posted, the record is not left busy. */
  f.calls.clear();
  f.rc_posted = BTA_NO_RESOURCES;
  Req(ZIVO_AVK_MSGID_CLOSE_RC_CMD, {0, kRc});
  EXPECT_EQ(ZIVO_AVK_NO_RESOURCES, Status(ZIVO_AVK_MSGID_CLOSE_RC_CMD));
  f.rc_posted = BTA_SUCCESS;
  Req(ZIVO_AVK_MSGID_CLOSE_RC_CMD, {0, kRc});
  EXPECT_EQ(0, Status(ZIVO_AVK_MSGID_CLOSE_RC_CMD));
  EXPECT_EQ(std::vector<std::string>{"BTA_RcDisconnect " + std::to_string(kRc)}, f.calls);
}

/* A browsing response with three folder items: three 772, `final` on the last only. */
TEST_F(SvAvkRc, FolderItemsOneEventEach) {
  Connect();
  Bytes rsp = {0x71, 0, 0, 4, 0x12, 0x34, 0, 3};
  for (UINT8 i = 0; i < 3; i++) {
    Bytes item = {2, 0, 17, 0, 0,    0, 0, 0,   0,   0,
                  i, 0, 1,  0, 0x6A, 0, 3, 'a', 'b', (UINT8)('0' + i)};
    rsp.insert(rsp.end(), item.begin(), item.end());
  }
  UINT16 plen = (UINT16)(rsp.size() - 3);
  rsp[1] = (UINT8)(plen >> 8);
  rsp[2] = (UINT8)plen;
  Message(BTA_RC_BROWSE_RSP_EVT, 0, rsp, 3, AVRC_OP_BROWSE);
  auto items = Events(772);
  ASSERT_EQ(items.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(items[i].size(), 1032u);
    EXPECT_EQ(items[i][0], AVRC_STS_NO_ERROR);
    EXPECT_EQ(items[i][8], AVRC_ITEM_FOLDER);
    EXPECT_EQ(items[i][12 + 7], i); /* the uid's last byte */
    EXPECT_EQ(std::string((char *)&items[i][12 + 10], 3), std::string("ab") + char('0' + i));
    EXPECT_EQ(items[i][1028], i == 2);
    EXPECT_EQ(items[i][1029], kRc);
  }
}

/* A target with cover art (feature 0x0100): bit 0x20 and the cover-art connection at once. */
TEST_F(SvAvkRc, CoverArtOpenedAtOnce) {
  Connect(0x0106, 0x0101);
  auto open = Events(747);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0][2] & 0x20, 0x20);
  ASSERT_EQ(f.calls.back(), "BTA_RcCoverArtOpen " + std::to_string(kRc) + " 0");
}

/* The session's cover-art enable that is not made (the service refuses it, or no buffer carries
 * it to the stack task): the owner hears cover art is off (779, 810) and no phone's cover art is
 * opened by the module, so no record is left busy with it; the next session enables anew. */
TEST_F(SvAvkRc, ACoverArtEnableNotMadeLeavesCoverArtOff) {
  for (bool refused_below : {true, false}) {
    SCOPED_TRACE(refused_below ? "refused by the service" : "no buffer for the work");
    TearDown();
    SetUp();
    static tZIVO_SV_AVK_RC_FWD fwd;
    memset(&fwd, 0, sizeof(fwd));
    {
      zivo::fake::PoolDrain drain;
      if (refused_below)
        f.cac_enable_posted = BTA_NO_RESOURCES;
      else
        drain.Hold();
      zivo_sv_avk_rc_evt_hdlr(BTA_RC_ENABLE_EVT, &fwd);
    }
    f.cac_enable_posted = BTA_SUCCESS;
    auto enabled = Events(ZIVO_AVK_MSGID_CAC_ENABLE_EVT);
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(enabled[0][0] | enabled[0][1] << 8, ZIVO_AVK_CAC_NO_RESOURCES);
    f.calls.clear();
    Connect(0x0106, 0x0101); /* a phone with cover art */
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(
        std::count_if(f.calls.begin(), f.calls.end(),
                      [](const std::string &c) { return c.rfind("BTA_RcCoverArtOpen", 0) == 0; }),
        0);
    tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(kRc);
    if (p_dev != NULL) {
      EXPECT_FALSE(p_dev->state_bitfield & ZIVO_SV_AVK_ST_CAC_BUSY);
    }
  }
  /* A session whose enable is made opens the phone's cover art again. */
  TearDown();
  SetUp();
  static tZIVO_SV_AVK_RC_FWD fwd;
  memset(&fwd, 0, sizeof(fwd));
  zivo_sv_avk_rc_evt_hdlr(BTA_RC_ENABLE_EVT, &fwd);
  EXPECT_TRUE(Events(ZIVO_AVK_MSGID_CAC_ENABLE_EVT).empty());
  Connect(0x0106, 0x0101);
  EXPECT_EQ(f.calls.back(), "BTA_RcCoverArtOpen " + std::to_string(kRc) + " 0");
}

/* The phone's commands: absolute volume and the volume registration wait for the client (777,
 * 778), whose 736 and 737 answer them; other registrations are echoed NOT IMPLEMENTED. */
TEST_F(SvAvkRc, PhoneCommandsAnsweredByTheClient) {
  Connect();
  f.rc.clear();
  Message(BTA_RC_METADATA_CMD_EVT, AVRC_CMD_CTRL, {0x50, 0, 0, 1, 0x40}, 4);
  auto vol = Events(777);
  ASSERT_EQ(vol.size(), 1u);
  EXPECT_EQ(vol[0], (Bytes{0x50, AVRC_STS_NO_ERROR, 0, 0x40, kRc, 4}));
  Req(736, {4, 0x40, kRc});
  auto rsp = Rc("MetaRsp");
  ASSERT_EQ(rsp.size(), 1u);
  EXPECT_EQ(rsp[0].code, AVRC_RSP_ACCEPT);
  EXPECT_EQ(rsp[0].data, (Bytes{0x50, 0, 0, 1, 0x40}));

  Message(BTA_RC_METADATA_CMD_EVT, AVRC_CMD_NOTIF, {0x31, 0, 0, 5, 0x0D, 0, 0, 0, 0}, 5);
  ASSERT_EQ(Events(778).size(), 1u);
  EXPECT_EQ(Events(778)[0][3], 0x0D);
  Bytes interim(32, 0);
  interim[0] = 5;
  interim[4 + 3] = 0x0D;
  interim[8] = 0x22;
  interim[28] = kRc;
  interim[29] = AVRC_RSP_INTERIM;
  Req(737, interim);
  rsp = Rc("MetaRsp");
  ASSERT_EQ(rsp.size(), 2u);
  EXPECT_EQ(rsp[1].code, AVRC_RSP_INTERIM);
  EXPECT_EQ(rsp[1].data, (Bytes{0x31, 0, 0, 2, 0x0D, 0x22}));

  Bytes reg1 = {0x31, 0, 0, 5, 1, 0, 0, 0, 0};
  Message(BTA_RC_METADATA_CMD_EVT, AVRC_CMD_NOTIF, reg1, 6);
  auto echo = Rc("VendorRsp");
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0].code, AVRC_RSP_NOT_IMPL);
  EXPECT_EQ(echo[0].data, reg1);
}

/* Bad input, one table: 200 and nothing sent. */
TEST_F(SvAvkRc, BadRequestsRefused) {
  Connect();
  struct Case {
    const char *name;
    UINT16 id;
    Bytes req;
  };
  auto with = [](size_t size, std::vector<std::pair<size_t, UINT8>> set) {
    Bytes b(size, 0);
    b[1] = kRc;
    for (auto &p : set)
      b[p.first] = p.second;
    return b;
  };
  Bytes bad_hex(262, 0);
  bad_hex[3] = kRc;
  memcpy(&bad_hex[4], "0G", 2);
  Bytes bad_rsp_hex(264, 0);
  bad_rsp_hex[3] = kRc;
  memcpy(&bad_rsp_hex[5], "1x", 2);
  Bytes long_vendor(510, 0);
  long_vendor[0] = kRc;
  long_vendor[506] = 503 & 0xFF;
  long_vendor[507] = 503 >> 8;
  Bytes other_event(32, 0);
  other_event[4 + 3] = 1;
  other_event[28] = kRc;
  std::vector<Case> cases = {
      {"unknown handle", 720, {0, 7}},
      {"count 9 on 716", 716, with(19, {{2, 9}})},
      {"count 9 on 717", 717, with(11, {{10, 9}})},
      {"count 9 on 718", 718, with(12, {{11, 9}})},
      {"count 9 on 719", 719, with(40, {{36, 9}})},
      {"count 9 on 724", 724, with(48, {{12, 9}})},
      {"count 0 on 715", 715, with(11, {})},
      {"non-hex 709", 709, bad_hex},
      {"non-hex 710", 710, bad_rsp_hex},
      {"vendor 503", 711, long_vendor},
      {"737 event 1", 737, other_event},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    f.rc.clear();
    Req(c.id, c.req);
    EXPECT_EQ(Status(c.id), 200);
    EXPECT_TRUE(f.rc.empty());
  }
}

/* The first device with a stream open: none while the phones have only their signalling
 * open; the second phone once its stream opens; none again after that stream closes. */
TEST_F(SvAvkRc, FirstDeviceWithAStreamOpen) {
  BD_ADDR phones[2] = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x61}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x62}};
  SignallingOpen(phones);
  EXPECT_EQ(zivo_sv_avk_find_dev_cb_if_str_open(), nullptr);
  tBTA_AVK ev = {};
  memcpy(ev.str_open.bd_addr, phones[1], BD_ADDR_LEN);
  ev.str_open.ccb_handle = 1;
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_STR_OPEN_EVT, &ev, sizeof(ev));
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_if_str_open();
  ASSERT_NE(p_dev, nullptr);
  EXPECT_EQ(memcmp(p_dev->bd_addr, phones[1], BD_ADDR_LEN), 0);
  ev = {};
  memcpy(ev.str_close.bd_addr, phones[1], BD_ADDR_LEN);
  ev.str_close.ccb_handle = 1;
  zivo_sv_bta_avk_evt_hdlr(BTA_AVK_STR_CLOSE_EVT, &ev, sizeof(ev));
  EXPECT_EQ(zivo_sv_avk_find_dev_cb_if_str_open(), nullptr);
}

/* A call-out's configuration record, as the server task gets it. */
void CoSetConfig(const BD_ADDR bda, const std::vector<UINT8> &codec, UINT8 status) {
  std::vector<UINT8> buf(ZIVO_SV_FWD_HDR_SIZE + sizeof(tZIVO_SV_AVK_AA_CO_SET_CFG_MSG), 0);
  tZIVO_BTA_CO_MSG *p_msg = (tZIVO_BTA_CO_MSG *)buf.data();
  p_msg->hdr.len = sizeof(tZIVO_SV_AVK_AA_CO_SET_CFG_MSG);
  tZIVO_SV_AVK_AA_CO_SET_CFG_MSG rec = {};
  rec.codec_type = BTA_AVK_CODEC_SBC;
  memcpy(rec.codec_info, codec.data(), codec.size());
  memcpy(rec.bd_addr, bda, BD_ADDR_LEN);
  rec.status = status;
  memcpy(buf.data() + ZIVO_SV_FWD_HDR_SIZE, &rec, sizeof(rec));
  zivo_sv_avk_bta_co_evt_hdlr(ZIVO_SV_AVK_A_CO_SET_CFG, p_msg);
}

/* The delivered format and the relay's codec follow only accepted configurations, and only
 * the streaming device's: A at 44.1 kHz stereo streams; B's accepted 48 kHz mono waits in B's
 * record and A's refused 48 kHz mono changes nothing; once B streams, the relay takes B's. */
TEST_F(SvAvkRc, OnlyTheStreamingDevicesAcceptedConfigurationIsDelivered) {
  const std::vector<UINT8> sbc44 = {6, 0, 0, 0x21, 0x15, 2, 53};
  const std::vector<UINT8> sbc48_mono = {6, 0, 0, 0x18, 0x15, 2, 53};
  BD_ADDR phones[2] = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x61}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x62}};
  SignallingOpen(phones);
  tZIVO_SV_AVK_DEV_CB *p_a = zivo_sv_avk_find_dev_cb_by_bda(phones[0]);
  tZIVO_SV_AVK_DEV_CB *p_b = zivo_sv_avk_find_dev_cb_by_bda(phones[1]);
  ASSERT_TRUE(p_a != nullptr && p_b != nullptr);
  zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
  CoSetConfig(phones[0], sbc44, 0);
  zivo_sv_avk_new_device_streaming(phones[0], ZIVO_SUCCESS);
  ASSERT_TRUE(zivo_sv_avk_is_streaming());
  EXPECT_EQ(g_relay_codec_info[3], 0x21);

  CoSetConfig(phones[1], sbc48_mono, 0);
  CoSetConfig(phones[0], sbc48_mono, 0xCE);
  EXPECT_EQ(g_relay_codec_info[3], 0x21);
  EXPECT_EQ(p_a->media_receiving.cfg.pcm.sampling_freq, 44100);
  EXPECT_EQ(p_a->media_receiving.cfg.pcm.num_channel, 2);
  EXPECT_EQ(p_b->media_receiving.cfg.pcm.sampling_freq, 48000);
  EXPECT_EQ(p_b->media_receiving.cfg.pcm.num_channel, 1);

  zivo_sv_avk_clear_streaming();
  zivo_sv_avk_new_device_streaming(phones[1], ZIVO_SUCCESS);
  EXPECT_EQ(g_relay_codec_info[3], 0x18);
}

/* Cover-art statuses of the imaging client as the client sees them, one table. */
TEST(SvAvkCacStatus, MapsImagingStatuses) {
  const std::pair<UINT8, tZIVO_STATUS> table[] = {{0, 0},   {1, 815}, {2, 810}, {3, 810}, {4, 813},
                                                  {5, 815}, {6, 814}, {7, 816}, {8, 815}, {9, 815}};
  for (auto [bip, expected] : table)
    EXPECT_EQ(zivo_sv_avk_cac_status(bip), expected) << int(bip);
}

Bytes ImgHandle(Bytes b, size_t at, const char *img) {
  memcpy(&b[at], img, strlen(img));
  return b;
}
/* 741: handle, image handle, descriptor pixel w*h, file name. */
Bytes GetImg(const char *img, UINT16 w, UINT16 h, const std::string &path) {
  Bytes b = ImgHandle(Bytes(552, 0), 1, img);
  b[0] = kRc;
  b[16] = (UINT8)w;
  b[17] = (UINT8)(w >> 8);
  b[18] = (UINT8)h;
  b[19] = (UINT8)(h >> 8);
  memcpy(&b[38], path.data(), path.size());
  return b;
}
Bytes GetThumb(const char *img, const std::string &path) {
  Bytes b = ImgHandle(Bytes(524, 0), 1, img);
  b[0] = kRc;
  memcpy(&b[12], path.data(), path.size());
  return b;
}

void CacEvent(UINT8 event, UINT8 handle, tBTA_BIC d) {
  zivo_sv_rc_coverart_cback(event, handle, &d);
}

/* A phone with cover art: the two cover-art handles reported once each, the connection opened
 * without a request, then the properties, an image and the failures of each request. */
TEST_F(SvAvkRc, CoverArtRequestsAndEvents) {
  for (UINT8 h : {0, 1, 2}) {
    tBTA_BIC reg = {};
    reg.reg.bi_hdl = h;
    CacEvent(BTA_RC_CAC_ENABLE_EVT, h, reg);
  }
  ASSERT_EQ(Events(779).size(), 2u); /* a third handle has no record */
  EXPECT_EQ(Events(779)[0], (Bytes{0, 0}));

  Connect(0x0106, 0x0101);
  tBTA_BIC open = {};
  memcpy(open.open.addr, kPhone, 6);
  CacEvent(BTA_RC_CAC_OPEN_EVT, kRc, open);
  ASSERT_EQ(Events(780).size(), 1u);
  EXPECT_EQ(Events(780)[0], (Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0, 0}));

  /* Properties: one request at a time; four variants reported as three. */
  Req(740, ImgHandle(Bytes(9, kRc), 1, "1000001"));
  EXPECT_EQ(Status(740), 0);
  EXPECT_EQ(f.calls.back(), "BTA_RcCoverArtGetImageProperties 1 1000001");
  Req(740, ImgHandle(Bytes(9, kRc), 1, "1000002"));
  EXPECT_EQ(Status(740), 802);
  EXPECT_EQ(f.calls.back(), "BTA_RcCoverArtGetImageProperties 1 1000001");
  tBIP_IMAGE_DESC variants[4] = {};
  for (int i = 0; i < 4; i++)
    variants[i].pixel.w = (UINT16)(100 * (i + 1));
  tBTA_BI_XML xml = {};
  xml.prop.variant = variants;
  xml.prop.num_variant = 4;
  xml.prop.native.pixel = {640, 480, 0, 0};
  memcpy(xml.prop.handle, "1000001", 8);
  memcpy(xml.prop.f_name, "cover.jpg", 10);
  tBTA_BIC prop = {};
  prop.p_xml = &xml;
  CacEvent(BTA_RC_CAC_PROPERTIES_EVT, kRc, prop);
  ASSERT_EQ(Events(782).size(), 1u);
  Bytes p = Events(782)[0];
  ASSERT_EQ(p.size(), 136u);
  EXPECT_EQ(p[0] | p[1] << 8, 0);
  EXPECT_EQ(p[8] | p[9] << 8, 640);
  EXPECT_EQ(p[129], 3);
  EXPECT_EQ(p[28 + 2 * 24 + 4] | p[28 + 2 * 24 + 5] << 8, 300);
  EXPECT_EQ(std::string((char *)&p[100]), "1000001");
  EXPECT_EQ(std::string((char *)&p[108]), "cover.jpg");
  EXPECT_EQ(Bytes(p.begin() + 130, p.end()), Bytes(kPhone, kPhone + 6));

  /* The native image into the cover-art folder; then a wanted size. */
  Req(741, GetImg("1000001", 0, 0, "art.jpg"));
  EXPECT_EQ(Status(741), 0);
  EXPECT_EQ(f.calls.back(), "BTA_RcCoverArtGetImage 1 1000001 /d/cover-art/art.jpg native");
  tBTA_BIC img = {};
  memcpy(img.image.img_hdl, "1000001", 8);
  img.image.size = 4321;
  CacEvent(BTA_RC_CAC_GET_IMAGE_EVT, kRc, img);
  ASSERT_EQ(Events(784).size(), 1u);
  EXPECT_EQ(Events(784)[0][8] | Events(784)[0][9] << 8, 4321);
  Req(741, GetImg("1000001", 200, 200, "small.jpg"));
  EXPECT_EQ(f.calls.back(), "BTA_RcCoverArtGetImage 1 1000001 /d/cover-art/small.jpg 200*200");

  /* An imaging error reaches the client unmapped and ends the request. */
  tBTA_BIC err = {};
  err.error.status = 0x43;
  CacEvent(BTA_RC_CAC_ERROR_EVT, kRc, err);
  ASSERT_EQ(Events(787).size(), 1u);
  EXPECT_EQ(Events(787)[0], (Bytes{0x43, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));

  /* File names that leave the folder or run past 200 characters; an unknown handle. */
  size_t calls = f.calls.size();
  for (const std::string &bad :
       {std::string("../x.jpg"), std::string("/etc/x"), std::string(201, 'a'), std::string()}) {
    Req(742, GetThumb("1000001", bad));
    EXPECT_EQ(Status(742), 200) << bad;
    Req(741, GetImg("1000001", 0, 0, bad));
    EXPECT_EQ(Status(741), 200) << bad;
  }
  Bytes other = GetThumb("1000001", "t.jpg");
  other[0] = 2;
  Req(742, other);
  EXPECT_EQ(Status(742), 200);
  EXPECT_EQ(f.calls.size(), calls);

  /* Abort: any state, the owner only. */
  zivo_sv_avk_hdlr(kOwner + 1, 743, Bytes{kRc}.data(), 1);
  EXPECT_EQ(Status(743), 205);
  Req(743, {kRc});
  EXPECT_EQ(Status(743), 0);
  EXPECT_EQ(f.calls.back(), "BTA_RcCoverArtAbort 1");

  /* Events of a handle no record holds are dropped. */
  tBTA_BIC prog = {};
  CacEvent(BTA_RC_CAC_PROGRESS_EVT, 7, prog);
  EXPECT_TRUE(Events(783).empty());

  /* Closed: requests now need the connection again. */
  CacEvent(BTA_RC_CAC_CLOSE_EVT, kRc, open);
  ASSERT_EQ(Events(781).size(), 1u);
  Req(742, GetThumb("1000001", "t.jpg"));
  EXPECT_EQ(Status(742), 803);
}

/* An owner's cover-art request that no buffer carried toward the phone is refused "no
 * resources" and leaves the device not busy: asked again, it is posted. */
TEST_F(SvAvkRc, ACoverArtRequestNotPostedIsRefused) {
  for (UINT8 h : {0, 1}) {
    tBTA_BIC reg = {};
    reg.reg.bi_hdl = h;
    CacEvent(BTA_RC_CAC_ENABLE_EVT, h, reg);
  }
  Connect(0x0106, 0x0101);
  tBTA_BIC open = {};
  memcpy(open.open.addr, kPhone, 6);
  CacEvent(BTA_RC_CAC_OPEN_EVT, kRc, open);
  struct Case {
    UINT16 id;
    Bytes payload;
  } cases[] = {
      {740, ImgHandle(Bytes(9, kRc), 1, "1000001")},
      {741, GetImg("1000001", 0, 0, "art.jpg")},
      {742, GetThumb("1000001", "t.jpg")},
      {743, {kRc}},
      {739, {kRc}}, /* last: its close event would end the connection */
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    f.rc_posted = BTA_NO_RESOURCES;
    Req(c.id, c.payload);
    EXPECT_EQ(ZIVO_AVK_CAC_NO_RESOURCES, Status(c.id));
    f.rc_posted = BTA_SUCCESS;
    f.calls.clear();
    Req(c.id, c.payload);
    EXPECT_EQ(0, Status(c.id));
    EXPECT_EQ(1u, f.calls.size());
    tBTA_BIC abort = {};
    CacEvent(BTA_RC_CAC_ABORT_EVT, kRc, abort); /* ends the request: not busy */
  }
}

/* The cover-art open the module makes on its own for a phone with cover art is kept when no
 * buffer carried it (to the stack task, or there to the service) and made once a buffer is
 * free, once; one kept for a remote-control link that ended by then is not made. */
TEST_F(SvAvkRc, ACoverArtOpenOfItsOwnIsMadeOnceABufferIsFree) {
  zivo::fake::PoolDrain drain;
  const std::string open = "BTA_RcCoverArtOpen " + std::to_string(kRc) + " 0";
  for (const std::string where : {"the work", "the service"}) {
    for (bool ends : {false, true}) {
      SCOPED_TRACE(where + (ends ? ", link ends" : ""));
      f.calls.clear();
      if (where == "the work")
        drain.Hold();
      else
        f.rc_posted = BTA_NO_RESOURCES;
      Connect(0x0106, 0x0101);
      zivo_sv_owner_retry_ends();
      drain.Release();
      f.rc_posted = BTA_SUCCESS;
      EXPECT_EQ(0, std::count(f.calls.begin(), f.calls.end(), open));
      tBTA_RC rc = {};
      if (ends)
        zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
      zivo_sv_owner_retry_ends();
      zivo_sv_owner_retry_ends();
      EXPECT_EQ(ends ? 0 : 1, std::count(f.calls.begin(), f.calls.end(), open));
      EXPECT_FALSE(zivo_sv_owner_ends_owed());
      if (!ends)
        zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
    }
  }
}

/* The two cover-art handles registered; returns the owner's open request for the phone. */
Bytes CoverArtReady() {
  for (UINT8 h : {0, 1}) {
    tBTA_BIC reg = {};
    reg.reg.bi_hdl = h;
    CacEvent(BTA_RC_CAC_ENABLE_EVT, h, reg);
  }
  Bytes req(sizeof(tZIVO_AVK_OPEN_CAC), 0);
  memcpy(req.data(), kPhone, 6);
  return req;
}

/* The module's own cover-art open is kept (no buffer below) when the owner opens the same
 * connection itself: the owner's open takes its place, so one open goes, also when the owner's
 * came while the service was refusing the module's own (the owner's is refused busy then, and
 * the module's own goes); and once the owner has closed that connection, the kept open is not
 * made behind its back. */
TEST_F(SvAvkRc, AnOwnersCoverArtOpenOrCloseEndsTheKeptOpenOfItsOwn) {
  const Bytes req = CoverArtReady();
  const std::string open = "BTA_RcCoverArtOpen " + std::to_string(kRc) + " 0";
  enum { kUnderWay, kCrossed, kClosed };
  for (int c : {kUnderWay, kCrossed, kClosed}) {
    SCOPED_TRACE(c == kUnderWay  ? "owner's open under way"
                 : c == kCrossed ? "owner's open crossing the refusal"
                                 : "owner's open done, then closed");
    const bool opened_first = c == kClosed;
    f.calls.clear();
    f.sent.clear();
    f.rc_posted = BTA_NO_RESOURCES;
    if (c == kCrossed)
      f.during_open = [&] { Req(738, req); };
    Connect(0x0106, 0x0101);
    f.rc_posted = BTA_SUCCESS;
    if (c != kCrossed)
      Req(738, req);
    /* Crossing it, the owner's open finds the module's own under way: refused busy, and the
     * own open, refused below, is made later in its place. */
    EXPECT_EQ(c == kCrossed ? ZIVO_ERROR_SRV_AVK_BUSY : ZIVO_SUCCESS, Status(738));
    tBTA_BIC ev = {};
    memcpy(ev.open.addr, kPhone, 6);
    if (opened_first) {
      CacEvent(BTA_RC_CAC_OPEN_EVT, kRc, ev);
      Req(739, {kRc});
      EXPECT_EQ(0, Status(739));
      CacEvent(BTA_RC_CAC_CLOSE_EVT, kRc, ev);
    }
    zivo_sv_owner_retry_ends();
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(1, std::count(f.calls.begin(), f.calls.end(), open));
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    tBTA_RC rc = {};
    zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
    CacEvent(BTA_RC_CAC_CLOSE_EVT, kRc, ev);
  }
}

/* The module's own cover-art open, handed to the service and connecting there, is a request
 * under way: the owner's open of that connection meanwhile is refused busy (a second open
 * toward the imaging client would start the connection over), and the own open's outcome is
 * what the owner hears, after which the connection takes the owner's requests. An own open the
 * service refused outright (no cover-art handle) leaves nothing under way. */
TEST_F(SvAvkRc, TheOwnersCoverArtOpenWaitsForTheOwnOneConnecting) {
  const Bytes req = CoverArtReady();
  const std::string open = "BTA_RcCoverArtOpen " + std::to_string(kRc) + " 0";
  tBTA_BIC ev = {};
  memcpy(ev.open.addr, kPhone, 6);
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "own open refused by the service" : "own open connecting");
    f.calls.clear();
    f.sent.clear();
    f.rc_posted = refused ? BTA_FAILURE : BTA_SUCCESS;
    Connect(0x0106, 0x0101);
    f.rc_posted = BTA_SUCCESS;
    ASSERT_EQ(refused ? 0 : 1, std::count(f.calls.begin(), f.calls.end(), open));
    Req(738, req);
    EXPECT_EQ(refused ? ZIVO_SUCCESS : ZIVO_ERROR_SRV_AVK_BUSY, Status(738));
    EXPECT_EQ(1, std::count(f.calls.begin(), f.calls.end(), open)) << "one open";
    CacEvent(BTA_RC_CAC_OPEN_EVT, kRc, ev);
    EXPECT_EQ(1u, Events(780).size());
    Req(740, ImgHandle(Bytes(9, kRc), 1, "1000001"));
    EXPECT_EQ(0, Status(740)) << "the connection takes the owner's requests";
    tBTA_RC rc = {};
    zivo_sv_rc_cback(BTA_RC_DISCONNECTED_EVT, kRc, &rc);
    CacEvent(BTA_RC_CAC_CLOSE_EVT, kRc, ev);
  }
}

/* A phone without cover art: no connection is opened, and requests are refused. */
TEST_F(SvAvkRc, CoverArtRefusedWithoutTheConnection) {
  Connect(0x0104, 0x0001);
  for (const std::string &c : f.calls)
    EXPECT_EQ(c.find("BTA_RcCoverArtOpen"), std::string::npos);
  Req(742, GetThumb("1000001", "t.jpg"));
  EXPECT_EQ(Status(742), 803);
  Req(739, {kRc});
  EXPECT_EQ(Status(739), 803);
}

}  // namespace
