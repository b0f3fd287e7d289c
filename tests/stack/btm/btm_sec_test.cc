// The security manager driven through its entry points with the single-threaded task service:
// HCI commands are read back from the transport mailbox, timers advance through the stack
// task's timer list, and the L2CAP and SMP calls it makes are replaced at link level (--wrap)
// by recorders.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "btm_cmds.h"
#include "btm_test_util.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/smp/smp_int.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zivo::btm_test::Opcodes;
using zivo::btm_test::TakeCommands;

/* ---- Recorders of the application callbacks and of L2CAP ---- */

struct SecResult {
  uint8_t transport;
  void *ref;
  uint8_t result;
};
std::vector<SecResult> g_results;
void SecCback(BD_ADDR, UINT8 transport, void *ref, tBTM_STATUS result) {
  g_results.push_back({transport, ref, result});
}

int g_authorize_calls;
UINT8 g_authorize_answer;
UINT8 Authorize(BD_ADDR, DEV_CLASS, UINT8 *, UINT8 *, UINT8, BOOLEAN) {
  g_authorize_calls++;
  return g_authorize_answer;
}
int g_pin_calls;
UINT8 Pin(BD_ADDR, DEV_CLASS, UINT8 *) {
  g_pin_calls++;
  return 0;
}
struct KeyCall {
  Bytes key;
  uint8_t type;
};
std::vector<KeyCall> g_keys;
UINT8 LinkKey(BD_ADDR, DEV_CLASS, UINT8 *, UINT8 *key, UINT8 type) {
  g_keys.push_back({Bytes(key, key + 16), type});
  return 0;
}
std::vector<int> g_auth_cmpl;
UINT8 AuthComplete(BD_ADDR, DEV_CLASS, UINT8 *, int result) {
  g_auth_cmpl.push_back(result);
  return 0;
}
std::vector<uint8_t> g_sp_events;
BOOLEAN g_upgrade_answer;
tBTM_STATUS g_sp_answer;
tBTM_STATUS Sp(tBTM_SP_EVT event, tBTM_SP_EVT_DATA *p) {
  g_sp_events.push_back(event);
  if (event == BTM_SP_UPGRADE_EVT)
    p->upgrade.upgrade = g_upgrade_answer;
  return g_sp_answer;
}

std::vector<std::string> g_l2c;
BOOLEAN g_sdp_needs_auth;
struct FakeLcb {
  int unused;
};
FakeLcb g_lcb;

}  // namespace

/* L2CAP, SMP and the server's SDP check as the security manager sees them (see CMakeLists). */
extern "C" {
void __wrap__Z29l2cu_resubmit_pending_sec_reqPh(BD_ADDR p_bda) {
  g_l2c.push_back(p_bda ? "resubmit" : "resubmit all");
}
void __wrap__Z25l2cu_update_lcb_4_bondingPhh(BD_ADDR, BOOLEAN is_bonding) {
  g_l2c.push_back(is_bonding ? "bonding" : "not bonding");
}
BOOLEAN __wrap__Z26l2cu_start_post_bond_timert(UINT16) {
  g_l2c.push_back("post bond timer");
  return TRUE;
}
void *__wrap__Z17l2cu_allocate_lcbPhhh(BD_ADDR, BOOLEAN, UINT8) {
  g_l2c.push_back("allocate");
  return &g_lcb;
}
BOOLEAN __wrap__Z16l2cu_create_connP9t_l2c_lcbh(void *, UINT8) {
  g_l2c.push_back("create conn");
  return TRUE;
}
void __wrap__Z16l2cu_release_lcbP9t_l2c_lcb(void *) {
  g_l2c.push_back("release");
}
BOOLEAN __wrap__Z21l2c_link_hci_conn_reqPh(BD_ADDR) {
  g_l2c.push_back("conn req");
  return TRUE;
}
BOOLEAN __wrap__Z26zivo_sv_check_auth_for_sdpPh(BD_ADDR) {
  return g_sdp_needs_auth;
}
}

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x11, 0x22, 0x33};
const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x44, 0x55, 0x66};
const UINT16 kHandle = 0x0042;
/* The peer's address as the HCI carries it (least significant byte first). */
Bytes Wire(const BD_ADDR a) {
  return Bytes{a[5], a[4], a[3], a[2], a[1], a[0]};
}
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BtmSecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    ZEM_Init();
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
    memset(&btm_cb, 0, sizeof(btm_cb));
    btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    btm_acl_init();
    btm_sec_init(BTM_SEC_MODE_SP);
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btm_cb.devcb.local_lmp_features[0][6] = 0x08; /* simple pairing */
    btm_cb.devcb.loc_io_caps = BTM_IO_CAP_IO;
    btm_cb.devcb.local_version.hci_version = 6;
    GKI_init_q(&btm_cb.sec_pending_q);
    memset(&appl_, 0, sizeof(appl_));
    appl_.p_authorize_callback = Authorize;
    appl_.p_link_key_callback = LinkKey;
    appl_.p_auth_complete_callback = AuthComplete;
    g_results.clear();
    g_authorize_calls = 0;
    g_authorize_answer = BTM_SUCCESS;
    g_pin_calls = 0;
    g_keys.clear();
    g_auth_cmpl.clear();
    g_sp_events.clear();
    g_upgrade_answer = TRUE;
    g_sp_answer = BTM_SUCCESS;
    g_l2c.clear();
    g_sdp_needs_auth = FALSE;
  }
  void TearDown() override { EndStack(); }
  void Register() { BTM_SecRegister(&appl_); }

  /* A device with a live BR/EDR link. */
  tBTM_SEC_DEV_REC *Linked(const BD_ADDR a, UINT8 sm4, UINT16 flags = BTM_SEC_NAME_KNOWN,
                           UINT16 handle = kHandle, int acl = 0) {
    tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(a);
    p->hci_handle = handle;
    p->sm4 = sm4;
    p->sec_flags |= flags;
    tACL_CONN *c = &btm_cb.acl_db[acl];
    c->in_use = TRUE;
    c->transport = BT_TRANSPORT_BR_EDR;
    c->hci_handle = handle;
    memcpy(c->remote_addr, a, 6);
    return p;
  }
  /* Advances the stack task's one-second timer list, running what expires. */
  void AdvanceSeconds(int n) {
    for (int i = 0; i < n; i++) {
      GKI_update_timer_list(&btu_cb.timer_queue, 1);
      TIMER_LIST_ENT *p;
      while ((p = btu_cb.timer_queue.p_first) != NULL && p->ticks <= 0) {
        GKI_remove_from_timer_list(&btu_cb.timer_queue, p);
        if (p->event == BTU_TTYPE_USER_FUNC && p->param)
          ((tBTU_TIMER_CALLBACK *)p->param)(p);
      }
    }
  }
  static Bytes Ev(const BD_ADDR a, Bytes rest = {}) { return Cat(Wire(a), rest); }
  /* The L2CAP gate for the peer's link. */
  static tBTM_STATUS L2cap(UINT16 psm, UINT8 conn_type, void *ref = NULL) {
    return btm_sec_l2cap_access_req((UINT8 *)kPeer, psm, kHandle, conn_type, SecCback, ref);
  }

  tBTM_APPL_INFO appl_;
};

/* ---- Registration ---- */

TEST_F(BtmSecTest, RegistrationFlagsInModeFour) {
  struct {
    BOOLEAN orig;
    UINT16 level;
    UINT16 flags;
  } cases[] = {
      {TRUE, BTM_SEC_LVL_OUT_ENCRYPT, 0x00B0},      /* encryption alone brings no MITM */
      {TRUE, BTM_SEC_LVL_OUT_AUTHENTICATE, 0x2090}, /* authentication does */
      {FALSE, BTM_SEC_LVL_IN_ENCRYPT, 0x0086},
      {FALSE, BTM_SEC_LVL_IN_AUTHENTICATE, 0x1082},
      {TRUE, BTM_SEC_LVL_IN_AUTHORIZE | BTM_SEC_LVL_OUT_AUTHORIZE, 0x0088}, /* other side dropped */
  };
  for (auto &c : cases) {
    memset(btm_cb.sec_serv_rec, 0, sizeof(btm_cb.sec_serv_rec));
    ASSERT_TRUE(BTM_SetSecurityLevel(c.orig, "svc", 9, c.level, 0x19, 0, 0));
    EXPECT_EQ(btm_cb.sec_serv_rec[0].security_flags, c.flags) << std::hex << c.level;
  }
}

TEST_F(BtmSecTest, RecordsAreSharedByNameAndLimitedInNumber) {
  ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "HFP", 7, BTM_SEC_LVL_OUT_AUTHENTICATE, 3, 3, 2));
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "HFP", 7, BTM_SEC_LVL_IN_AUTHORIZE, 3, 3, 4));
  tBTM_SEC_SERV_REC *r = &btm_cb.sec_serv_rec[0];
  EXPECT_EQ(r->security_flags, 0x2091); /* both halves, one record */
  EXPECT_EQ(r->orig_mx_chan_id, 2u);
  EXPECT_EQ(r->term_mx_chan_id, 4u);
  EXPECT_FALSE(btm_cb.sec_serv_rec[1].security_flags & BTM_SEC_LVL_IN_USE);
  /* Another name takes a new record. */
  ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "HSP", 7, 0, 3, 3, 2));
  EXPECT_TRUE(btm_cb.sec_serv_rec[1].security_flags & BTM_SEC_LVL_IN_USE);
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "SDP", 1, 0, 1, 0, 0));
  for (int i = 3; i < BTM_SEC_MAX_SERVICE_RECORDS; i++)
    ASSERT_TRUE(
        BTM_SetSecurityLevel(FALSE, ("s" + std::to_string(i)).c_str(), 40, 0, 0x1001, 0, 0));
  EXPECT_FALSE(BTM_SetSecurityLevel(FALSE, "one more", 40, 0, 0x1001, 0, 0));
  /* Clearing all keeps the SDP record. */
  EXPECT_EQ(BTM_SecClrService(0), BTM_SEC_MAX_SERVICE_RECORDS - 1);
  EXPECT_TRUE(btm_cb.sec_serv_rec[2].security_flags & BTM_SEC_LVL_IN_USE);
  EXPECT_EQ(btm_cb.sec_serv_rec[2].psm, 1);
}

/* ---- The L2CAP gate ---- */

TEST_F(BtmSecTest, L2capGateAnswersWithoutRunningAProcedure) {
  BTM_SetSecurityLevel(FALSE, "SDP", 1, BTM_SEC_LVL_IN_AUTHENTICATE, 1, 0, 0);
  /* SDP from a device holding a key passes without security. */
  Linked(kPeer, 0x11, BTM_SEC_NAME_KNOWN | BTM_SEC_FLAG_LINK_KEY_KNOWN);
  EXPECT_EQ(L2cap(1, 0, &g_lcb), BTM_SUCCESS);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].result, BTM_SUCCESS_NO_SECURITY);
  EXPECT_EQ(g_results[0].ref, &g_lcb);
  /* A device without a key that the server wants authenticated goes through the procedure. */
  g_results.clear();
  g_sdp_needs_auth = TRUE;
  tBTM_SEC_DEV_REC *p = btm_find_dev(kPeer);
  p->sec_flags &= ~BTM_SEC_FLAG_LINK_KEY_KNOWN;
  p->sm4 = BTM_SM4_ST_KNOWN;
  EXPECT_EQ(L2cap(1, 0), BTM_CMD_STARTED);
  EXPECT_TRUE(g_results.empty());
  EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x0411});
  p->p_callback = NULL;
  /* An unregistered PSM. */
  g_results.clear();
  EXPECT_EQ(L2cap(0x23, 0), BTM_MODE_UNSUPPORTED);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].result, BTM_MODE_UNSUPPORTED);
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(BtmSecTest, IncomingFromASimplePairingPeerWaitsForItsEncryption) {
  BTM_SetSecurityLevel(FALSE, "AVDT", 20, 0, 0x19, 0, 0);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, 0x11);
  EXPECT_EQ(L2cap(0x19, 0), BTM_SUCCESS);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].result, BTM_DELAY_CHECK);
  EXPECT_EQ(p->sec_state, BTM_SEC_ST_DELAY_FOR_ENC);
  /* The peer encrypts: L2CAP is asked to check again, and now the channel passes. */
  btm_sec_encrypt_change(kHandle, 0, 1);
  EXPECT_EQ(g_l2c, std::vector<std::string>{"resubmit"});
  EXPECT_EQ(p->sec_state, BTM_SEC_ST_IDLE);
  ASSERT_EQ(g_results.size(), 1u); /* the waiting callback is dropped */
  EXPECT_EQ(L2cap(0x19, 0), BTM_SUCCESS);
  ASSERT_EQ(g_results.size(), 2u);
  EXPECT_EQ(g_results[1].result, BTM_SUCCESS);
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(BtmSecTest, UnknownPeerFeaturesPostponeTheCheck) {
  BTM_SetSecurityLevel(FALSE, "AVDT", 20, 0, 0x19, 0, 0);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, 0);
  EXPECT_EQ(L2cap(0x19, 0), BTM_CMD_STARTED);
  EXPECT_TRUE(g_results.empty());
  EXPECT_TRUE(p->sm4 & BTM_SM4_ST_REQ_PEND);
  EXPECT_EQ(p->p_callback, nullptr);
}

TEST_F(BtmSecTest, LegacyPeerPassesDynamicAndMultiplexedPsmsAtOnce) {
  BTM_SetSecurityLevel(TRUE, "DYN", 50, BTM_SEC_LVL_OUT_AUTHENTICATE, 0x1001, 0, 0);
  BTM_SetSecurityLevel(FALSE, "RFC_MUX", 32, 0, 3, 3, 0);
  BTM_SetSecurityLevel(TRUE, "SPP", 33, BTM_SEC_LVL_OUT_ENCRYPT, 3, 3, 5);
  Linked(kPeer, BTM_SM4_ST_KNOWN, 0);
  for (UINT16 psm : {0x1001, 3}) {
    g_results.clear();
    EXPECT_EQ(L2cap(psm, 1), BTM_SUCCESS);
    ASSERT_EQ(g_results.size(), 1u) << psm;
    EXPECT_EQ(g_results[0].result, BTM_SUCCESS);
  }
  /* Not even the name was asked for. */
  EXPECT_TRUE(TakeCommands().empty());
}

/* ---- The multiplexer gate ---- */

TEST_F(BtmSecTest, MultiplexerRequestWaitsWhileBusyAndIsServedWhenFree) {
  const UINT16 lvl7 =
      BTM_SEC_LVL_IN_AUTHORIZE | BTM_SEC_LVL_IN_AUTHENTICATE | BTM_SEC_LVL_IN_ENCRYPT;
  BTM_SetSecurityLevel(FALSE, "OPP", 8, lvl7, 0x17, 0, 0);
  BTM_SetSecurityLevel(FALSE, "FTP", 9, lvl7, 3, 3, 5);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN,
                               BTM_SEC_NAME_KNOWN | BTM_SEC_FLAG_AUTHORIZED |
                                   BTM_SEC_FLAG_AUTHENTICATED | BTM_SEC_FLAG_ENCRYPTED);
  p->trusted_mask[0] = 1u << 9;
  p->p_callback = SecCback; /* busy with another request */
  int ref = 0;
  EXPECT_EQ(L2cap(0x17, 0), BTM_SUCCESS);
  ASSERT_EQ(g_results.size(), 1u);
  g_results.clear();
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 5, SecCback, &ref),
            BTM_CMD_STARTED);
  EXPECT_TRUE(g_results.empty());
  EXPECT_EQ(btm_cb.sec_pending_q.count, 1);
  /* The running request ends: the queued one goes through (trusted: no prompt). */
  btm_sec_dev_rec_cback_event(p, BTM_SUCCESS, FALSE);
  ASSERT_EQ(g_results.size(), 2u);
  EXPECT_EQ(g_results[1].ref, &ref);
  EXPECT_EQ(g_results[1].result, BTM_SUCCESS);
  EXPECT_EQ(g_authorize_calls, 0);
  EXPECT_EQ(btm_cb.sec_pending_q.count, 0);
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
}

TEST_F(BtmSecTest, QueuedMultiplexerRequestOfADroppedLinkIsDiscarded) {
  BTM_SetSecurityLevel(FALSE, "FTP", 9, BTM_SEC_LVL_IN_AUTHENTICATE, 3, 3, 5);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN);
  p->p_callback = SecCback;
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 5, SecCback, NULL),
            BTM_CMD_STARTED);
  btm_cb.acl_db[0].in_use = FALSE;
  p->p_callback = NULL;
  btm_sec_check_pending_reqs();
  EXPECT_TRUE(g_results.empty());
  EXPECT_EQ(btm_cb.sec_pending_q.count, 0);
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
  /* Without a queue buffer the caller is told at once rather than left waiting. */
  p->p_callback = SecCback;
  zivo::fake::SetGetbufFails(true);
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 5, SecCback, NULL),
            BTM_NO_RESOURCES);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].result, BTM_NO_RESOURCES);
}

/* ---- The procedure ---- */

TEST_F(BtmSecTest, ProcedureRunsNameAuthenticationEncryptionAuthorizationInTurn) {
  Register();
  g_authorize_answer = BTM_CMD_STARTED;
  BTM_SetSecurityLevel(TRUE, "PBAP", 12, BTM_SEC_LVL_OUT_AUTHORIZE | BTM_SEC_LVL_OUT_ENCRYPT, 0x19,
                       0, 0);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN, 0);
  EXPECT_EQ(L2cap(0x19, 1), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x0419}); /* Remote Name Request */
  EXPECT_EQ(cmds[0].params, Cat(Wire(kPeer), {0x01, 0x00, 0x00, 0x00}));
  btm_sec_rmt_name_request_complete((UINT8 *)kPeer, (UINT8 *)"phone", 0);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x0411}); /* Authentication Requested */
  EXPECT_EQ(cmds[0].params, (Bytes{0x42, 0x00}));
  btm_sec_auth_complete(kHandle, 0);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x0413}); /* Set Connection Encryption */
  EXPECT_EQ(cmds[0].params, (Bytes{0x42, 0x00, 0x01}));
  EXPECT_EQ(g_authorize_calls, 0);
  btm_sec_encrypt_change(kHandle, 0, 1);
  EXPECT_EQ(g_authorize_calls, 1);
  EXPECT_EQ(p->sec_state, BTM_SEC_ST_AUTHORIZING);
  EXPECT_TRUE(g_results.empty());
  BTM_DeviceAuthorized((UINT8 *)kPeer, BTM_SUCCESS, NULL);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].result, BTM_SUCCESS);
  EXPECT_EQ(p->p_callback, nullptr);
  /* An outgoing service is not remembered as authorized. */
  EXPECT_EQ(p->last_author_service_id, 0);
}

TEST_F(BtmSecTest, AuthorizationIsSkippedForTrustedOrUnlistedServices) {
  Register();
  struct {
    UINT8 service_id;
    UINT32 mask;
  } cases[] = {{5, 0xFFFFFFFF}, {55, 0}, {60, 0}};
  for (auto &c : cases) {
    memset(btm_cb.sec_serv_rec, 0, sizeof(btm_cb.sec_serv_rec));
    BTM_SetSecurityLevel(FALSE, "X", c.service_id, BTM_SEC_LVL_IN_AUTHORIZE, 0x19, 0, 0);
    tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN);
    p->trusted_mask[0] = p->trusted_mask[1] = c.mask;
    g_results.clear();
    EXPECT_EQ(L2cap(0x19, 0), BTM_SUCCESS);
    EXPECT_EQ(g_results.size(), 1u);
  }
  EXPECT_EQ(g_authorize_calls, 0);
}

TEST_F(BtmSecTest, IncomingServiceIsAuthorizedOnceWhileRemembered) {
  Register();
  BTM_SetSecurityLevel(FALSE, "SPP", 21, BTM_SEC_LVL_IN_AUTHORIZE, 3, 3, 7);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN);
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 7, SecCback, NULL),
              BTM_SUCCESS);
  EXPECT_EQ(g_authorize_calls, 1);
  EXPECT_EQ(p->last_author_service_id, 21);
  /* The channel goes: the next one is asked again. */
  btm_sec_clr_temp_auth_service((UINT8 *)kPeer);
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 7, SecCback, NULL), BTM_SUCCESS);
  EXPECT_EQ(g_authorize_calls, 2);
  /* No authorize callback at all: the service is refused. */
  appl_.p_authorize_callback = NULL;
  Register();
  btm_sec_clr_temp_auth_service((UINT8 *)kPeer);
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 7, SecCback, NULL),
            BTM_MODE_UNSUPPORTED);
}

TEST_F(BtmSecTest, OneTimeAuthorizationEndsWithTheLink) {
  Register();
  g_authorize_answer = BTM_CMD_STARTED; /* the user answers later */
  BTM_SetSecurityLevel(FALSE, "SPP", 21, BTM_SEC_LVL_IN_AUTHORIZE, 3, 3, 7);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN);
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 7, SecCback, NULL),
            BTM_CMD_STARTED);
  ASSERT_EQ(g_authorize_calls, 1);
  BTM_DeviceAuthorized((UINT8 *)kPeer, BTM_SUCCESS, NULL); /* granted once, not trusted */
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].result, BTM_SUCCESS);
  /* A second channel on the same live link reuses the grant. */
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 7, SecCback, NULL), BTM_SUCCESS);
  EXPECT_EQ(g_authorize_calls, 1);

  /* The link drops; the peer comes back on a new link and opens the same service. */
  btm_sec_disconnected(kHandle, HCI_ERR_PEER_USER);
  btm_cb.acl_db[0].in_use = FALSE;
  Linked(kPeer, BTM_SM4_ST_KNOWN, BTM_SEC_NAME_KNOWN, kHandle + 1);
  g_results.clear();
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 7, SecCback, NULL),
            BTM_CMD_STARTED);
  EXPECT_EQ(g_authorize_calls, 2);
  EXPECT_TRUE(g_results.empty());
  EXPECT_EQ(p->sec_state, BTM_SEC_ST_AUTHORIZING);
  BTM_DeviceAuthorized((UINT8 *)kPeer, BTM_ERR_PROCESSING, NULL);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_NE(g_results[0].result, BTM_SUCCESS);

  /* A link that ends without a disconnection event (a controller reset) leaves no grant to
   * the next link either. */
  p->last_author_service_id = 21;
  btm_cb.acl_db[0].in_use = FALSE;
  p->hci_handle = 0xFFFF; /* no BR/EDR link */
  btm_sec_connected((UINT8 *)kPeer, kHandle + 2, HCI_SUCCESS, 0);
  EXPECT_EQ(p->last_author_service_id, 0);
}

// The user's answer counts only while the device waits for it, and names the service it waits
// for: a late answer (the link went meanwhile) neither authorizes nor trusts.
TEST_F(BtmSecTest, AuthorizationAnswerCountsOnlyWhileItIsAwaited) {
  Register();
  g_authorize_answer = BTM_CMD_STARTED;
  BTM_SetSecurityLevel(FALSE, "SPP", 21, BTM_SEC_LVL_IN_AUTHORIZE, 3, 3, 7);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN);
  EXPECT_FALSE(BTM_SecIsAuthorizing((UINT8 *)kPeer, 21));
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 7, SecCback, NULL),
            BTM_CMD_STARTED);
  EXPECT_TRUE(BTM_SecIsAuthorizing((UINT8 *)kPeer, 21));
  EXPECT_FALSE(BTM_SecIsAuthorizing((UINT8 *)kPeer, 22));
  EXPECT_FALSE(BTM_SecIsAuthorizing((UINT8 *)kOther, 21));
  btm_sec_disconnected(kHandle, HCI_ERR_PEER_USER);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_FALSE(BTM_SecIsAuthorizing((UINT8 *)kPeer, 21));
  UINT32 all[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  BTM_DeviceAuthorized((UINT8 *)kPeer, BTM_SUCCESS, all);
  EXPECT_FALSE(p->sec_flags & BTM_SEC_FLAG_AUTHORIZED);
  EXPECT_EQ(p->trusted_mask[0], 0u);
  EXPECT_EQ(p->last_author_service_id, 0);
  EXPECT_EQ(g_results.size(), 1u);
}

// An authorization given up while the user is asked (its channel closes) leaves nothing that
// would end it later: the requests held back behind it are served on the stack task's next
// pass, once the caller has released what asked, and the user's answer grants the next one.
TEST_F(BtmSecTest, GivingUpAnAuthorizationServesTheRequestsHeldBehindIt) {
  Register();
  g_authorize_answer = BTM_CMD_STARTED;
  BTM_SetSecurityLevel(FALSE, "SPP", 21, BTM_SEC_LVL_IN_AUTHORIZE, 3, 3, 7);
  BTM_SetSecurityLevel(FALSE, "DUN", 22, BTM_SEC_LVL_IN_AUTHORIZE, 3, 3, 8);
  BTM_SetSecurityLevel(FALSE, "OBX", 23, BTM_SEC_LVL_IN_AUTHORIZE, 0x1005, 0, 0);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN);
  int first = 0, second = 0, channel = 0;
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 7, SecCback, &first),
            BTM_CMD_STARTED);
  EXPECT_EQ(btm_sec_mx_access_request((UINT8 *)kPeer, 3, FALSE, 3, 8, SecCback, &second),
            BTM_CMD_STARTED);
  EXPECT_EQ(L2cap(0x1005, 0, &channel), BTM_CMD_STARTED); /* held: L2CAP retries it */
  ASSERT_EQ(g_authorize_calls, 1);
  ASSERT_TRUE(BTM_SecIsAuthorizing((UINT8 *)kPeer, 21));

  btm_sec_abort_access_req((UINT8 *)kPeer, &first);
  /* Nothing is served inside the abort: its caller still holds the block that asked. */
  EXPECT_EQ(g_authorize_calls, 1);
  EXPECT_TRUE(g_l2c.empty());
  btu_process_quick_due();
  EXPECT_EQ(g_authorize_calls, 2);
  EXPECT_TRUE(BTM_SecIsAuthorizing((UINT8 *)kPeer, 22));
  EXPECT_EQ(g_l2c, std::vector<std::string>{"resubmit all"});
  EXPECT_TRUE(g_results.empty());

  BTM_DeviceAuthorized((UINT8 *)kPeer, BTM_SUCCESS, NULL);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].ref, &second);
  EXPECT_EQ(g_results[0].result, BTM_SUCCESS);
  EXPECT_EQ(p->last_author_service_id, 22);
  EXPECT_EQ(btm_cb.sec_pending_q.count, 0);
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
}

TEST_F(BtmSecTest, UnauthenticatedKeyIsUpgradedOnlyWhenPossibleAndAgreed) {
  struct {
    UINT8 rmt_io;
    BOOLEAN agree;
    BOOLEAN upgraded;
  } cases[] = {
      {BTM_IO_CAP_IO, TRUE, TRUE}, {BTM_IO_CAP_IO, FALSE, FALSE}, {BTM_IO_CAP_NONE, TRUE, FALSE}};
  appl_.p_sp_callback = Sp;
  Register();
  BTM_SetSecurityLevel(TRUE, "HID", 30, BTM_SEC_LVL_OUT_AUTHENTICATE, 0x11, 0, 0);
  for (auto &c : cases) {
    tBTM_SEC_DEV_REC *p = Linked(kPeer, 0x11,
                                 BTM_SEC_NAME_KNOWN | BTM_SEC_FLAG_AUTHENTICATED |
                                     BTM_SEC_FLAG_ENCRYPTED | BTM_SEC_FLAG_LINK_KEY_KNOWN);
    p->link_key_type = 4;
    p->rmt_io_caps = c.rmt_io;
    g_upgrade_answer = c.agree;
    g_sp_events.clear();
    g_results.clear();
    tBTM_STATUS rc = L2cap(0x11, 1);
    EXPECT_EQ(rc, c.upgraded ? BTM_CMD_STARTED : BTM_SUCCESS) << int(c.rmt_io) << c.agree;
    EXPECT_EQ(!g_sp_events.empty(), c.rmt_io == BTM_IO_CAP_IO);
    auto ops = Opcodes(TakeCommands());
    if (!c.upgraded) {
      EXPECT_TRUE(ops.empty());
      p->p_callback = NULL;
      continue;
    }
    EXPECT_EQ(ops, std::vector<uint16_t>{0x0411});
    EXPECT_TRUE(p->sm4 & BTM_SM4_ST_UPGRADE);
    /* The next IO Capability Request asks for general bonding with MITM. */
    btm_io_capabilities_req(Ev(kPeer).data());
    auto cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x042B});
    EXPECT_EQ(cmds[0].params, Cat(Wire(kPeer), {0x01, 0x00, 0x05}));
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    p->p_callback = NULL;
    p->sec_state = BTM_SEC_ST_IDLE;
  }
}

TEST_F(BtmSecTest, CollisionsRetryAfterTwoSecondsForAtMostFive) {
  BTM_SetSecurityLevel(TRUE, "X", 12, BTM_SEC_LVL_OUT_AUTHENTICATE, 0x19, 0, 0);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN);
  zivo::fake::SetTickCount(1000);
  EXPECT_EQ(L2cap(0x19, 1), BTM_CMD_STARTED);
  TakeCommands();
  btm_sec_auth_complete(kHandle, 0x23);
  EXPECT_EQ(p->sec_state, BTM_SEC_ST_IDLE);
  AdvanceSeconds(1);
  EXPECT_TRUE(TakeCommands().empty());
  AdvanceSeconds(1);
  EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x0411});
  zivo::fake::SetTickCount(1400);
  btm_sec_auth_complete(kHandle, 0x2A); /* still inside 5 s: retried */
  AdvanceSeconds(2);
  EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x0411});
  EXPECT_TRUE(g_results.empty());
  zivo::fake::SetTickCount(1500);
  btm_sec_auth_complete(kHandle, 0x23); /* 5 s gone: the collision counts as the failure */
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].result, BTM_ERR_PROCESSING);
  AdvanceSeconds(3);
  EXPECT_TRUE(TakeCommands().empty());
}

// A failed Authentication Requested or Set Connection Encryption status carries no handle: it
// ends the step of the device that was running it, not a record that happens to have no link.
TEST_F(BtmSecTest, FailedCommandStatusWithoutHandleEndsTheRunningStep) {
  BTM_SetSecurityLevel(TRUE, "X", 12, BTM_SEC_LVL_OUT_ENCRYPT, 0x19, 0, 0);
  tBTM_SEC_DEV_REC *idle = btm_find_or_alloc_dev(kOther); /* no link: handle 0xFFFF */
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN);
  for (UINT8 step : {BTM_SEC_ST_AUTHENTICATING, BTM_SEC_ST_ENCRYPTING}) {
    p->sec_flags &= ~(BTM_SEC_FLAG_AUTHENTICATED | BTM_SEC_FLAG_ENCRYPTED);
    if (step == BTM_SEC_ST_ENCRYPTING)
      p->sec_flags |= BTM_SEC_FLAG_AUTHENTICATED;
    g_results.clear();
    ASSERT_EQ(L2cap(0x19, 1), BTM_CMD_STARTED);
    ASSERT_EQ(p->sec_state, step);
    if (step == BTM_SEC_ST_AUTHENTICATING)
      btm_sec_auth_complete(0xFFFF, 0x0C);
    else
      btm_sec_encrypt_change(0xFFFF, 0x0C, 0);
    ASSERT_EQ(g_results.size(), 1u) << int(step);
    EXPECT_EQ(g_results[0].result, BTM_ERR_PROCESSING);
    EXPECT_EQ(p->sec_state, BTM_SEC_ST_IDLE);
    EXPECT_EQ(idle->sec_state, BTM_SEC_ST_IDLE);
    EXPECT_EQ(idle->sec_flags, BTM_SEC_FLAG_IN_USE);
  }
}

TEST_F(BtmSecTest, EncryptionRequestWhileBusyIsAnsweredByTheEncryptionChange) {
  tBTM_SEC_DEV_REC *p = Linked(kPeer, BTM_SM4_ST_KNOWN);
  UINT8 action = 1;
  /* Not connected. */
  EXPECT_EQ(BTM_SetEncryption((UINT8 *)kOther, BT_TRANSPORT_BR_EDR, SecCback, &action),
            BTM_WRONG_MODE);
  p->p_callback = SecCback;
  g_results.clear();
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(BTM_SetEncryption((UINT8 *)kPeer, BT_TRANSPORT_BR_EDR, SecCback, &action),
              BTM_CMD_STARTED);
  EXPECT_TRUE(g_results.empty());
  btm_sec_encrypt_change(kHandle, 0, 0); /* encryption goes off */
  ASSERT_EQ(g_results.size(), 2u);
  for (auto &r : g_results) {
    EXPECT_EQ(r.result, BTM_ERR_PROCESSING);
    EXPECT_EQ(r.transport, BT_TRANSPORT_BR_EDR);
  }
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
  /* Already authenticated and encrypted: answered at once. */
  p->p_callback = NULL;
  p->sec_flags |= BTM_SEC_FLAG_AUTHENTICATED | BTM_SEC_FLAG_ENCRYPTED;
  g_results.clear();
  EXPECT_EQ(BTM_SetEncryption((UINT8 *)kPeer, BT_TRANSPORT_BR_EDR, SecCback, &action), BTM_SUCCESS);
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].result, BTM_SUCCESS);
}

/* ---- Legacy pairing ---- */

TEST_F(BtmSecTest, BondWithAPinOnALiveLinkAnswersThePinRequestWithIt) {
  Linked(kPeer, BTM_SM4_ST_KNOWN);
  UINT8 pin[16];
  memset(pin, 0xEE, sizeof(pin)); /* bytes past the length must not leave */
  memcpy(pin, "1234", 4);
  EXPECT_EQ(BTM_SecBond((UINT8 *)kPeer, 4, pin, NULL), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0C12, 0x0411}));
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_PIN_REQ);
  btm_sec_pin_code_request((UINT8 *)kPeer);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x040D});
  Bytes expect = Cat(Wire(kPeer), {0x04, '1', '2', '3', '4'});
  expect.resize(6 + 1 + 16, 0);
  EXPECT_EQ(cmds[0].params, expect);
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  /* A second bonding while this one runs is refused. */
  EXPECT_EQ(BTM_SecBond((UINT8 *)kOther, 0, NULL, NULL), BTM_WRONG_MODE);
}

TEST_F(BtmSecTest, BondWithAPinAndNoLinkEnablesAuthenticationUntilThePairingEnds) {
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(kPeer);
  p->sm4 = BTM_SM4_ST_KNOWN;
  UINT8 pin[16] = {'0', '0', '0', '0'};
  EXPECT_EQ(BTM_SecBond((UINT8 *)kPeer, 4, pin, NULL), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C12, 0x0C20}));
  EXPECT_EQ(cmds[1].params, Bytes{0x01});
  EXPECT_EQ(g_l2c, (std::vector<std::string>{"bonding", "allocate", "create conn"}));
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_PIN_REQ);
  /* Nothing happens: the pairing ends with its timer and the setting is restored. */
  AdvanceSeconds(35);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x0C20});
  EXPECT_EQ(cmds[0].params, Bytes{0x00});
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
}

// The device being bonded connects to us meanwhile: it is turned away, and once its connection
// has failed the local side connects itself.
TEST_F(BtmSecTest, IncomingConnectionOfTheBondedDeviceIsRejectedThenWeConnect) {
  tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(kPeer);
  p->sm4 = 0x11;
  p->sec_flags |= BTM_SEC_NAME_KNOWN;
  EXPECT_EQ(BTM_SecBond((UINT8 *)kPeer, 0, NULL, NULL), BTM_CMD_STARTED);
  EXPECT_EQ(g_l2c, (std::vector<std::string>{"allocate", "create conn", "bonding"}));
  TakeCommands();
  DEV_CLASS dc = {0x0C, 0x02, 0x5A};
  btm_sec_conn_req((UINT8 *)kPeer, dc);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x040A});
  EXPECT_EQ(cmds[0].params, Cat(Wire(kPeer), {0x0F}));
  g_l2c.clear();
  btm_sec_connected((UINT8 *)kPeer, 0xFFFF, 0x0F, 0);
  EXPECT_TRUE(g_l2c.empty());
  AdvanceSeconds(1);
  EXPECT_EQ(g_l2c, (std::vector<std::string>{"allocate", "create conn"}));
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_PIN_REQ);
  EXPECT_TRUE(g_auth_cmpl.empty());
}

// Bonding a peer whose simple-pairing support is unknown reads its name first; what the name
// request brought decides the way on, and a cancellation meanwhile ends at the name.
void BondCancelled(tBTM_STATUS result) {
  g_auth_cmpl.push_back(1000 + result);
}

TEST_F(BtmSecTest, BondingOfAnUnknownPeerReadsItsNameFirst) {
  appl_.p_pin_callback = Pin;
  appl_.p_bond_cancel_cmpl_callback = BondCancelled;
  Register();
  enum { kLegacy, kSimplePairing, kUnknown, kCancel };
  for (int c : {kLegacy, kSimplePairing, kUnknown, kCancel}) {
    btm_sec_free_dev(btm_find_or_alloc_dev(kPeer));
    g_l2c.clear();
    g_auth_cmpl.clear();
    g_pin_calls = 0;
    ASSERT_EQ(BTM_SecBond((UINT8 *)kPeer, 0, NULL, NULL), BTM_CMD_STARTED);
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_GET_REM_NAME) << c;
    auto ops = Opcodes(TakeCommands());
    EXPECT_EQ(ops.back(), 0x0419) << c;
    /* The name request brought the peer's host features, or (kUnknown) nothing of them. */
    if (c == kSimplePairing || c == kLegacy)
      btm_sec_rmt_host_support_feat_evt(
          Ev(kPeer, {uint8_t(c == kSimplePairing), 0, 0, 0, 0, 0, 0, 0}).data());
    if (c == kCancel) {
      EXPECT_EQ(BTM_SecBondCancel((UINT8 *)kPeer), BTM_CMD_STARTED);
    }
    /* The Remote Name Request Complete, as the dispatcher hands it on. */
    btm_process_remote_name((UINT8 *)kPeer, (UINT8 *)"peer", 4, 0);
    btm_sec_rmt_name_request_complete((UINT8 *)kPeer, (UINT8 *)"peer", 0);
    switch (c) {
      case kLegacy:
        EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_LOCAL_PIN);
        EXPECT_EQ(g_pin_calls, 1);
        EXPECT_TRUE(btm_cb.pairing_flags & BTM_PAIRF_PIN_EARLY);
        break;
      case kSimplePairing:
      case kUnknown: /* the connection and the controller tell */
        EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_PIN_REQ) << c;
        EXPECT_EQ(g_l2c, (std::vector<std::string>{"bonding", "allocate", "create conn"})) << c;
        EXPECT_EQ(g_pin_calls, 0) << c;
        break;
      case kCancel:
        EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
        EXPECT_EQ(g_auth_cmpl, std::vector<int>{1000 + BTM_SUCCESS});
        break;
    }
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    TakeCommands();
  }
}

TEST_F(BtmSecTest, PeerPinRequests) {
  appl_.p_pin_callback = Pin;
  Register();
  /* A fixed PIN answers without the application. */
  BTM_SetPinType(HCI_PIN_TYPE_FIXED, (UINT8 *)"0000", 4);
  TakeCommands();
  Linked(kPeer, 0);
  btm_sec_pin_code_request((UINT8 *)kPeer);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x040D});
  EXPECT_EQ(cmds[0].params[6], 4);
  EXPECT_EQ(g_pin_calls, 0);
  btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  /* A keyboard that connected to us is refused. */
  btm_cb.cfg.pin_type = HCI_PIN_TYPE_VARIABLE;
  tBTM_SEC_DEV_REC *kb = Linked(kOther, 0, BTM_SEC_NAME_KNOWN, 0x0043, 1);
  kb->dev_class[1] = 0x05;
  kb->dev_class[2] = 0x40;
  btm_sec_pin_code_request((UINT8 *)kOther);
  EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x040E});
  EXPECT_EQ(g_pin_calls, 0);
  /* Any other device gets the application's PIN. */
  btm_sec_pin_code_request((UINT8 *)kPeer);
  EXPECT_EQ(g_pin_calls, 1);
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  BTM_PINCodeReply((UINT8 *)kPeer, BTM_SUCCESS, 4, (UINT8 *)"9876", NULL);
  EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x040D});
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
}

// Every end of a local bonding reaches the application, so that whoever asked for the bond
// learns it is over: a PIN the user refuses (before the link exists, or when the controller
// asked for it on the link), and the pairing timer in a state that waits for no user answer.
TEST_F(BtmSecTest, EveryEndOfALocalBondIsReported) {
  appl_.p_pin_callback = Pin;
  Register();
  enum { kPinBeforeTheLink, kPinOnTheLink, kNameNeverCame };
  for (int c : {kPinBeforeTheLink, kPinOnTheLink, kNameNeverCame}) {
    btm_sec_free_dev(btm_find_or_alloc_dev(kPeer));
    memset(btm_cb.acl_db, 0, sizeof(btm_cb.acl_db));
    g_auth_cmpl.clear();
    tBTM_SEC_DEV_REC *p =
        c == kPinOnTheLink ? Linked(kPeer, BTM_SM4_ST_KNOWN) : btm_find_or_alloc_dev(kPeer);
    if (c != kNameNeverCame) {
      p->sm4 = BTM_SM4_ST_KNOWN; /* a legacy peer: a PIN is asked */
      p->sec_flags |= BTM_SEC_NAME_KNOWN;
    }
    ASSERT_EQ(BTM_SecBond((UINT8 *)kPeer, 0, NULL, NULL), BTM_CMD_STARTED) << c;
    TakeCommands();
    if (c == kPinOnTheLink) {
      ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_PIN_REQ);
      btm_sec_pin_code_request((UINT8 *)kPeer);
    }
    if (c == kNameNeverCame) {
      ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_GET_REM_NAME);
      AdvanceSeconds(35);
    } else {
      ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_LOCAL_PIN) << c;
      BTM_PINCodeReply((UINT8 *)kPeer, BTM_NOT_AUTHORIZED, 0, NULL, NULL);
    }
    if (c == kPinOnTheLink) {
      /* The controller's request is answered, and the authentication's end ends the bond. */
      auto ops = Opcodes(TakeCommands()); /* (a bonding reads the name again first) */
      ASSERT_FALSE(ops.empty());
      EXPECT_EQ(ops.back(), 0x040E);
      EXPECT_TRUE(g_auth_cmpl.empty());
      btm_sec_auth_complete(kHandle, HCI_ERR_HOST_REJECT_SECURITY);
    }
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE) << c;
    ASSERT_EQ(g_auth_cmpl.size(), 1u) << c;
    EXPECT_NE(g_auth_cmpl[0], 0) << c;
    TakeCommands();
  }
}

/* ---- Simple pairing ---- */

TEST_F(BtmSecTest, ConfirmationWithoutACallbackFollowsJustWorks) {
  struct {
    UINT8 rmt_io, rmt_auth;
    uint16_t answer;
  } cases[] = {
      {BTM_IO_CAP_NONE, 0x00, 0x042C}, /* just works: accepted */
      {BTM_IO_CAP_IO, 0x01, 0x042D},   /* the user would have to compare: refused */
      {BTM_IO_CAP_IO, 0x00, 0x042C},   /* both DisplayYesNo without MITM: just works */
  };
  Linked(kPeer, 0x11);
  for (auto &c : cases) {
    btm_io_capabilities_rsp(Ev(kPeer, {c.rmt_io, 0x00, c.rmt_auth}).data());
    btm_io_capabilities_req(Ev(kPeer).data());
    auto cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x042B});
    EXPECT_EQ(cmds[0].params, Cat(Wire(kPeer), {0x01, 0x00, 0x00}));
    btm_proc_sp_req_evt(BTM_SP_CFM_REQ_EVT, Ev(kPeer, {0x40, 0xE2, 0x01, 0x00}).data());
    cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{c.answer}) << int(c.rmt_io);
    EXPECT_EQ(cmds[0].params, Wire(kPeer));
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  }
}

TEST_F(BtmSecTest, PasskeyEntryRefusesOutOfRangeKeysAndSendsKeypressesOnlyMeanwhile) {
  appl_.p_sp_callback = Sp;
  Register();
  Linked(kPeer, 0x11);
  BTM_SendKeypressNotif((UINT8 *)kPeer, 1);
  EXPECT_TRUE(TakeCommands().empty());
  btm_io_capabilities_rsp(Ev(kPeer, {BTM_IO_CAP_OUT, 0x00, 0x05}).data());
  btm_io_capabilities_req(Ev(kPeer).data());
  TakeCommands();
  btm_proc_sp_req_evt(BTM_SP_KEY_REQ_EVT, Ev(kPeer).data());
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_KEY_ENTRY);
  BTM_SendKeypressNotif((UINT8 *)kPeer, 1);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x0C60});
  EXPECT_EQ(cmds[0].params, Cat(Wire(kPeer), {0x01}));
  BTM_PasskeyReqReply(BTM_SUCCESS, (UINT8 *)kPeer, 1000000);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x042F}); /* negative reply */
  BTM_SendKeypressNotif((UINT8 *)kPeer, 1);
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(BtmSecTest, IoCapabilityRequestOfAnotherDeviceDuringAPairingIsRefused) {
  Linked(kPeer, 0x11);
  btm_io_capabilities_rsp(Ev(kPeer, {0x03, 0x00, 0x00}).data());
  btm_io_capabilities_req(Ev(kOther).data());
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x0434});
  EXPECT_EQ(cmds[0].params, Cat(Wire(kOther), {0x38}));
  BTM_SetPairableMode(FALSE, FALSE);
  btm_io_capabilities_req(Ev(kOther).data());
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x0434});
  EXPECT_EQ(cmds[0].params, Cat(Wire(kOther), {0x18}));
}

// Events of the simple-pairing and authentication procedures that name a device other than the
// one being paired leave that pairing alone: its state, its flags, its timer and its link. The
// device they name is handled as any device that is not being paired.
TEST_F(BtmSecTest, PairingEventsOfAnotherDeviceLeaveThePairingAlone) {
  appl_.p_sp_callback = Sp; /* the user answers later */
  Register();
  const UINT8 kPairingNotAllowed = 0x18, kAuthFailure = 0x05;
  enum { kSimplePairingNotAllowed, kAuthenticationFailed, kIoCapsWithBonding };
  for (int c : {kSimplePairingNotAllowed, kAuthenticationFailed, kIoCapsWithBonding}) {
    btm_sec_free_dev(btm_find_or_alloc_dev(kPeer));
    btm_sec_free_dev(btm_find_or_alloc_dev(kOther));
    memset(btm_cb.acl_db, 0, sizeof(btm_cb.acl_db));
    /* kPeer starts a pairing with us; kOther has a link of its own. */
    tBTM_SEC_DEV_REC *b = Linked(kPeer, 0x11);
    tBTM_SEC_DEV_REC *a = Linked(kOther, 0x11, BTM_SEC_NAME_KNOWN, 0x0043, 1);
    a->sec_state = BTM_SEC_ST_AUTHENTICATING;
    btm_io_capabilities_rsp(Ev(kPeer, {BTM_IO_CAP_IO, 0x00, 0x01}).data());
    ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_INCOMING_SSP);
    UINT8 flags = btm_cb.pairing_flags;
    switch (c) {
      case kSimplePairingNotAllowed:
        btm_simple_pair_complete(Cat({kPairingNotAllowed}, Wire(kOther)).data());
        break;
      case kAuthenticationFailed:
        btm_sec_auth_complete(0x0043, kAuthFailure);
        break;
      case kIoCapsWithBonding:
        btm_io_capabilities_rsp(Ev(kOther, {BTM_IO_CAP_IO, 0x00, BTM_AUTH_DD_BOND}).data());
        break;
    }
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_INCOMING_SSP) << c;
    EXPECT_EQ(btm_cb.pairing_flags, flags) << c;
    EXPECT_EQ(memcmp(btm_cb.pairing_bda, kPeer, 6), 0) << c;
    TakeCommands();
    /* kPeer's pairing goes on to the user's confirmation, past the other event's timers. */
    btm_io_capabilities_req(Ev(kPeer).data());
    EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x042B}) << c;
    btm_proc_sp_req_evt(BTM_SP_CFM_REQ_EVT, Ev(kPeer, {1, 2, 3, 0}).data());
    ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM) << c;
    AdvanceSeconds(3);
    for (auto &cmd : TakeCommands())
      EXPECT_FALSE(cmd.opcode == 0x0406 && cmd.params[0] == 0x42) << c; /* kPeer's link stays */
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM) << c;
    EXPECT_EQ(b->hci_handle, kHandle);
    BTM_ConfirmReqReply(BTM_SUCCESS, (UINT8 *)kPeer);
    EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x042C}) << c;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    TakeCommands();
  }
}

// "Pairing Not Allowed" for a known device that nobody is pairing leaves no state behind: the
// next pairing is served. A device without a link gets no disconnection either.
TEST_F(BtmSecTest, PairingNotAllowedWithoutAPairingLeavesTheStateIdle) {
  appl_.p_sp_callback = Sp;
  Register();
  btm_find_or_alloc_dev(kOther); /* known, no link */
  btm_simple_pair_complete(Cat({0x18}, Wire(kOther)).data());
  AdvanceSeconds(3);
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
  EXPECT_TRUE(TakeCommands().empty());
  Linked(kPeer, 0x11);
  btm_io_capabilities_req(Ev(kPeer).data());
  EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x042B});
  /* The device being paired refuses: its link is dropped after the wait, and the state is idle. */
  btm_simple_pair_complete(Cat({0x18}, Wire(kPeer)).data());
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_DISCONNECT);
  AdvanceSeconds(3);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x0406});
  EXPECT_EQ(cmds[0].params, (Bytes{0x42, 0x00, 0x05}));
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
  /* A wait whose device record has gone meanwhile still ends in idle. */
  btm_io_capabilities_req(Ev(kPeer).data());
  btm_simple_pair_complete(Cat({0x18}, Wire(kPeer)).data());
  ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_DISCONNECT);
  btm_sec_free_dev(btm_find_dev(kPeer));
  AdvanceSeconds(3);
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
}

/* ---- The paired-only gate ---- */

// A pairing the user accepted but the peer then failed leaves no key, and a peer without a key
// is turned away when only paired devices may connect; a device with a stored key comes in.
TEST_F(BtmSecTest, OnlyAPeerHoldingAKeyPassesThePairedOnlyGate) {
  appl_.p_pin_callback = Pin;
  appl_.p_sp_callback = Sp;
  Register();
  DEV_CLASS dc = {0x0C, 0x02, 0x5A};
  enum { kLegacyPin, kNumericComparison, kStoredKey };
  for (int c : {kLegacyPin, kNumericComparison, kStoredKey}) {
    btm_sec_free_dev(btm_find_or_alloc_dev(kPeer));
    memset(btm_cb.acl_db, 0, sizeof(btm_cb.acl_db));
    BTM_SetPairableMode(TRUE, FALSE);
    if (c == kStoredKey) {
      LINK_KEY key = {1, 2, 3};
      ASSERT_TRUE(BTM_SecAddDevice((UINT8 *)kPeer, dc, NULL, NULL, NULL, key, 4, 0));
    } else {
      Linked(kPeer, c == kLegacyPin ? BTM_SM4_ST_KNOWN : 0x11);
      if (c == kLegacyPin) {
        btm_sec_pin_code_request((UINT8 *)kPeer);
        ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_LOCAL_PIN);
        BTM_PINCodeReply((UINT8 *)kPeer, BTM_SUCCESS, 4, (UINT8 *)"1234", NULL);
      } else {
        btm_io_capabilities_rsp(Ev(kPeer, {BTM_IO_CAP_IO, 0x00, 0x01}).data());
        btm_io_capabilities_req(Ev(kPeer).data());
        btm_proc_sp_req_evt(BTM_SP_CFM_REQ_EVT, Ev(kPeer, {1, 2, 3, 0}).data());
        ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM);
        BTM_ConfirmReqReply(BTM_SUCCESS, (UINT8 *)kPeer);
        btm_simple_pair_complete(Cat({0x05}, Wire(kPeer)).data());
      }
      /* The peer fails the pairing and the link goes. */
      btm_sec_auth_complete(kHandle, 0x05);
      btm_sec_disconnected(kHandle, 0x05);
      ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE) << c;
    }
    TakeCommands();
    g_l2c.clear();
    /* Only paired devices may connect now; the peer connects again. */
    BTM_SetPairableMode(TRUE, TRUE);
    btm_sec_conn_req((UINT8 *)kPeer, dc);
    auto cmds = TakeCommands();
    if (c == kStoredKey) {
      EXPECT_TRUE(cmds.empty());
      EXPECT_EQ(g_l2c, std::vector<std::string>{"conn req"});
    } else {
      ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x040A}) << c;
      EXPECT_EQ(cmds[0].params, Cat(Wire(kPeer), {0x0F})) << c;
      EXPECT_TRUE(g_l2c.empty()) << c;
    }
  }
}

/* ---- Link keys ---- */

TEST_F(BtmSecTest, LinkKeyOfAnUnnamedDeviceWaitsForItsName) {
  Register();
  UINT8 key[16];
  for (int i = 0; i < 16; i++)
    key[i] = UINT8(0xA0 + i);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, 0x11, 0);
  btm_sec_link_key_notification((UINT8 *)kPeer, key, 4);
  EXPECT_TRUE(g_keys.empty());
  EXPECT_TRUE(p->link_key_not_sent);
  btm_sec_rmt_name_request_complete((UINT8 *)kPeer, (UINT8 *)"headset", 0);
  ASSERT_EQ(g_keys.size(), 1u);
  EXPECT_EQ(g_keys[0].key, Bytes(key, key + 16));
  EXPECT_EQ(g_keys[0].type, 4);
  EXPECT_EQ(g_auth_cmpl, std::vector<int>{0});
  /* A changed combination key keeps the type held. */
  btm_sec_link_key_notification((UINT8 *)kPeer, key, 6);
  EXPECT_EQ(p->link_key_type, 4);
  EXPECT_EQ(g_keys.back().type, 4);
  /* A peripheral's key is handed up at once. */
  tBTM_SEC_DEV_REC *kb = Linked(kOther, 0x11, 0, 0x0043, 1);
  kb->dev_class[1] = 0x05;
  btm_sec_link_key_notification((UINT8 *)kOther, key, 5);
  EXPECT_EQ(g_keys.size(), 3u);
  /* The stored key answers the controller's request. */
  btm_sec_link_key_request((UINT8 *)kPeer);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x040B});
  Bytes wire_key(key, key + 16); /* the key travels least significant byte first */
  std::reverse(wire_key.begin(), wire_key.end());
  EXPECT_EQ(cmds[0].params, Cat(Wire(kPeer), wire_key));
}

TEST_F(BtmSecTest, MissingKeyOfASimplePairingPeerIsRetriedOnce) {
  BTM_SetSecurityLevel(TRUE, "X", 12, BTM_SEC_LVL_OUT_AUTHENTICATE, 0x19, 0, 0);
  tBTM_SEC_DEV_REC *p = Linked(kPeer, 0x11, BTM_SEC_NAME_KNOWN | BTM_SEC_FLAG_LINK_KEY_KNOWN);
  p->link_key_type = 5;
  EXPECT_EQ(L2cap(0x19, 1), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x0411});
  btm_sec_auth_complete(kHandle, 0x06);
  EXPECT_FALSE(p->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN);
  EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x0411});
  EXPECT_TRUE(g_results.empty());
  btm_sec_auth_complete(kHandle, 0x06);
  EXPECT_TRUE(TakeCommands().empty());
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].result, BTM_ERR_PROCESSING);
}

TEST_F(BtmSecTest, DisconnectDuringALocalBondingWaitsForItsEnd) {
  Register();
  Linked(kPeer, 0x11);
  EXPECT_EQ(BTM_SecBond((UINT8 *)kPeer, 0, NULL, NULL), BTM_CMD_STARTED);
  TakeCommands();
  EXPECT_EQ(btm_sec_disconnect(kHandle, 0x13), BTM_BUSY);
  EXPECT_TRUE(TakeCommands().empty());
  btm_sec_auth_complete(kHandle, 0x05);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), std::vector<uint16_t>{0x0406});
  EXPECT_EQ(cmds[0].params, (Bytes{0x42, 0x00, 0x13}));
  EXPECT_EQ(g_auth_cmpl, std::vector<int>{5});
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
}

std::vector<Bytes> g_stored;
void StoredKeys(void *p) {
  UINT8 *r = (UINT8 *)p;
  g_stored.push_back(Bytes(r, r + 2 + r[1] * 22));
}

TEST_F(BtmSecTest, ReturnLinkKeysGoToTheWaitingReadReversedAndUntraced) {
  UINT8 evt[2 + 2 * 22];
  evt[0] = 1;
  evt[1] = 2;
  for (int i = 0; i < 44; i++)
    evt[2 + i] = UINT8(0x30 + i);
  /* Without a waiting read: ignored. */
  btm_return_link_keys_evt((tBTM_RETURN_LINK_KEYS_EVT *)evt);
  EXPECT_EQ(evt[2], 0x30);
  g_stored.clear();
  ASSERT_EQ(BTM_ReadStoredLinkKey(NULL, StoredKeys), BTM_SUCCESS);
  TakeCommands();
  zivo::fake::ClearTraces();
  btm_return_link_keys_evt((tBTM_RETURN_LINK_KEYS_EVT *)evt);
  ASSERT_EQ(g_stored.size(), 1u);
  Bytes &r = g_stored[0];
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 2);
  for (int k = 0; k < 2; k++) {
    const UINT8 *e = &r[2 + k * 22];
    for (int i = 0; i < 6; i++)
      EXPECT_EQ(e[i], 0x30 + k * 22 + 5 - i);
    for (int i = 0; i < 16; i++)
      EXPECT_EQ(e[6 + i], 0x30 + k * 22 + 6 + 15 - i);
  }
  for (auto &t : zivo::fake::Traces())
    EXPECT_EQ(t.find("3f"), std::string::npos) << t;
}

/* ---- The pairing timer ---- */

TEST_F(BtmSecTest, PairingTimerEndsAWaitForAuthenticationWithATimeout) {
  Register();
  BTM_SetPinType(HCI_PIN_TYPE_FIXED, (UINT8 *)"0000", 4);
  Linked(kPeer, 0);
  btm_sec_pin_code_request((UINT8 *)kPeer);
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  AdvanceSeconds(34);
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  AdvanceSeconds(1);
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
  EXPECT_EQ(g_auth_cmpl, std::vector<int>{0x08});
}

TEST_F(BtmSecTest, PairingTimerRestartsOnAChangeToTheSameState) {
  appl_.p_pin_callback = Pin;
  Register();
  Linked(kPeer, 0);
  btm_sec_pin_code_request((UINT8 *)kPeer);
  ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  AdvanceSeconds(30);
  btm_sec_rmt_name_request_complete((UINT8 *)kPeer, (UINT8 *)"x", 0);
  AdvanceSeconds(30);
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  TakeCommands();
  AdvanceSeconds(5);
  EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{0x040E});
  EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
}

// The timer refuses the user's pending answer, then waits (under the timer again) for the
// pairing's end; a pairing whose end never comes ends at the next expiry.
TEST_F(BtmSecTest, PairingTimerOnlyRefusesAPendingUserAnswer) {
  appl_.p_sp_callback = Sp; /* answers later */
  Register();
  struct {
    UINT8 event;
    UINT8 state;
    uint16_t refusal;
  } cases[] = {{BTM_SP_CFM_REQ_EVT, BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM, 0x042D},
               {BTM_SP_KEY_REQ_EVT, BTM_PAIR_STATE_KEY_ENTRY, 0x042F}};
  Linked(kPeer, 0x11);
  for (auto &c : cases) {
    btm_io_capabilities_rsp(Ev(kPeer, {0x01, 0x00, 0x01}).data());
    btm_io_capabilities_req(Ev(kPeer).data());
    btm_proc_sp_req_evt(c.event, Ev(kPeer, {1, 2, 3, 0}).data());
    ASSERT_EQ(btm_cb.pairing_state, c.state);
    TakeCommands();
    AdvanceSeconds(35);
    EXPECT_EQ(Opcodes(TakeCommands()), std::vector<uint16_t>{c.refusal});
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    /* A late answer of the user sends nothing more. */
    BTM_ConfirmReqReply(BTM_SUCCESS, (UINT8 *)kPeer);
    BTM_PasskeyReqReply(BTM_SUCCESS, (UINT8 *)kPeer, 1234);
    EXPECT_TRUE(TakeCommands().empty());
    AdvanceSeconds(35);
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE);
    TakeCommands();
  }
}

// No pairing state outlives its timer: a simple pairing that failed while nothing was being
// authenticated, and a bonding on a live link whose peer never asks for a PIN, both end at the
// timer when the controller reports nothing more.
TEST_F(BtmSecTest, PairingTimerEndsAPairingWhoseEndNeverComes) {
  appl_.p_sp_callback = Sp;
  Register();
  enum { kFailedIncomingSimplePairing, kBondOnALiveLink };
  for (int c : {kFailedIncomingSimplePairing, kBondOnALiveLink}) {
    btm_sec_free_dev(btm_find_or_alloc_dev(kPeer));
    memset(btm_cb.acl_db, 0, sizeof(btm_cb.acl_db));
    g_auth_cmpl.clear();
    Linked(kPeer, c == kBondOnALiveLink ? BTM_SM4_ST_KNOWN : 0x11);
    if (c == kFailedIncomingSimplePairing) {
      btm_io_capabilities_rsp(Ev(kPeer, {BTM_IO_CAP_IO, 0x00, 0x00}).data());
      btm_simple_pair_complete(Cat({0x05}, Wire(kPeer)).data());
    } else {
      ASSERT_EQ(BTM_SecBond((UINT8 *)kPeer, 0, NULL, NULL), BTM_CMD_STARTED);
      ASSERT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_WAIT_PIN_REQ);
    }
    AdvanceSeconds(35);
    EXPECT_EQ(btm_cb.pairing_state, BTM_PAIR_STATE_IDLE) << c;
    if (c == kBondOnALiveLink) {
      EXPECT_EQ(g_auth_cmpl, std::vector<int>{0x08});
    }
    TakeCommands();
  }
}

}  // namespace

// A bond that SMP refuses because another device's pairing holds it leaves everything as it
// was: the bonded device keeps the marks of its stored key, and the running pairing keeps its
// bookkeeping, so the user can still cancel it.
TEST_F(BtmSecTest, LeBondRefusedWhileAnotherPairingRunsChangesNothing) {
  Register();
  memset(&smp_cb, 0, sizeof(smp_cb));
  /* The peer started pairing with us: SMP asks the user to compare. */
  ASSERT_TRUE(BTM_SecAddBleDevice((UINT8 *)kPeer, NULL, BT_DEVICE_TYPE_BLE, BLE_ADDR_PUBLIC));
  smp_cb.state = SMP_ST_WAIT_APP_RSP;
  smp_cb.cb_evt = SMP_NC_REQ_EVT;
  memcpy(smp_cb.pairing_bda, kPeer, BD_ADDR_LEN);
  tBTM_LE_EVT_DATA nc = {};
  btm_proc_smp_cback(BTM_LE_NC_REQ_EVT, (UINT8 *)kPeer, &nc);
  /* Another device bonded with an authenticated key. */
  ASSERT_TRUE(BTM_SecAddBleDevice((UINT8 *)kOther, NULL, BT_DEVICE_TYPE_BLE, BLE_ADDR_PUBLIC));
  tBTM_LE_KEY_VALUE v = {};
  memset(v.penc_key.ltk, 0x5A, sizeof(v.penc_key.ltk));
  v.penc_key.sec_level = SMP_SEC_AUTHENTICATED;
  v.penc_key.key_size = 16;
  btm_sec_save_le_key((UINT8 *)kOther, BTM_LE_KEY_PENC, &v, FALSE);
  tBTM_SEC_DEV_REC *p_other = btm_find_dev((UINT8 *)kOther);
  const tBTM_SEC_DEV_REC other_before = *p_other;
  ASSERT_EQ(other_before.sec_flags & BTM_SEC_FLAG_LE_LINK_KEY_AUTHED,
            BTM_SEC_FLAG_LE_LINK_KEY_AUTHED);

  EXPECT_NE(BTM_SecBond((UINT8 *)kOther, 0, NULL, NULL), BTM_CMD_STARTED);
  EXPECT_EQ(memcmp(p_other, &other_before, sizeof(other_before)), 0);
  EXPECT_EQ(p_other->sec_flags, other_before.sec_flags);
  EXPECT_EQ(Bytes(btm_cb.pairing_bda, btm_cb.pairing_bda + 6), Bytes(kPeer, kPeer + 6));
  EXPECT_EQ(BTM_SecBondCancel((UINT8 *)kPeer), BTM_CMD_STARTED);
  memset(&smp_cb, 0, sizeof(smp_cb));
}
