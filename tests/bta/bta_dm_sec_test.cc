// The device manager's security part: the callback set registered below, the events it makes
// of the stack's requests, and the answers and requests it turns into calls on the stack.
#include <string>

#include "bta_test_util.h"

using namespace btatest;
using btafake::Addr;
using btafake::g;

namespace {

const Addr kPeer = {0xA0, 0, 0, 0, 0, 1};

class DmSecTest : public BtaTest {
 protected:
  void SetUp() override {
    BtaTest::SetUp();
    Enable();
    ASSERT_EQ(g.sec_appl, &bta_security);
  }
  UINT8 *peer() { return const_cast<UINT8 *>(kPeer.data()); }
  // The end of a name read of `a` as the stack reports it; a null name is a failed read.
  static tBTM_REMOTE_DEV_NAME Name(const Addr &a, const char *p_name) {
    tBTM_REMOTE_DEV_NAME n;
    memset(&n, 0, sizeof(n));
    memcpy(n.bd_addr, a.data(), 6);
    n.status = p_name ? BTM_SUCCESS : BTM_BAD_VALUE_RET;
    if (p_name) {
      n.length = UINT16(strlen(p_name));
      memcpy(n.remote_bd_name, p_name, n.length);
    }
    return n;
  }
  // A confirmation request of the stack for `a`, without a name.
  static tBTM_SP_EVT_DATA Cfm(const Addr &a, UINT32 num) {
    tBTM_SP_EVT_DATA sp;
    memset(&sp, 0, sizeof(sp));
    memcpy(sp.cfm_req.bd_addr, a.data(), 6);
    sp.cfm_req.num_val = num;
    return sp;
  }
};

// An authorisation names the first application service that maps to the stack's service:
// stack service 27 is application service 3. A stack service nothing maps to is refused
// without asking.
TEST_F(DmSecTest, AuthorisationMapsTheServiceOrIsRefused) {
  UINT8 name[] = "peer";
  EXPECT_EQ(g.sec_appl->p_authorize_callback(peer(), NULL, name, NULL, 27, FALSE), BTM_CMD_STARTED);
  ASSERT_EQ(sec_evts.size(), 1u);
  EXPECT_EQ(sec_evts[0].event, BTA_DM_AUTHORIZE_EVT);
  EXPECT_EQ(sec_evts[0].data.authorize.service, 3);
  EXPECT_STREQ((char *)sec_evts[0].data.authorize.bd_name, "peer");

  EXPECT_EQ(g.sec_appl->p_authorize_callback(peer(), NULL, name, NULL, 2, FALSE),
            BTM_NOT_AUTHORIZED);
  EXPECT_EQ(sec_evts.size(), 1u);

  // Granting for good adds the stack service's bit to the trusted mask.
  g.authorizing[kPeer] = 27;
  BTA_DmAuthorizeReply(peer(), 3, 0);
  BTA_DmAuthorizeReply(peer(), 3, 2);
  Run();
  EXPECT_TRUE(btafake::Called("DeviceAuthorized a001 0 134217728"));  // bit 27
  EXPECT_TRUE(btafake::Called("DeviceAuthorized a001 11 0"));
}

// An answer counts only for the authorization the stack waits for: one naming another
// service, or coming when nothing waits, grants nothing and trusts nothing.
TEST_F(DmSecTest, AuthorisationAnswerForAnotherServiceIsDropped) {
  UINT8 name[] = "peer";
  ASSERT_EQ(g.sec_appl->p_authorize_callback(peer(), NULL, name, NULL, 27, FALSE), BTM_CMD_STARTED);
  ASSERT_EQ(sec_evts[0].data.authorize.service, 3);
  g.authorizing[kPeer] = 27;
  struct {
    tBTA_SERVICE_ID service;
    UINT8 response;
  } others[] = {{7, 0}, {7, 1}, {20, 2}, {BTA_MAX_SERVICE_ID, 0}};
  for (const auto &o : others)
    BTA_DmAuthorizeReply(peer(), o.service, o.response);
  Run();
  EXPECT_FALSE(btafake::Called("DeviceAuthorized"));
  // Nothing waits any more: a late answer for the right service is dropped as well.
  g.authorizing.clear();
  BTA_DmAuthorizeReply(peer(), 3, 0);
  Run();
  EXPECT_FALSE(btafake::Called("DeviceAuthorized"));
  g.authorizing[kPeer] = 27;
  BTA_DmAuthorizeReply(peer(), 3, 1);
  Run();
  EXPECT_TRUE(btafake::Called("DeviceAuthorized a001 0 0"));
}

// Each server's stack service names its own application service (object push, file transfer,
// imaging responder, SIM access, phonebook server); the phonebook client's stack service names
// the client, so that trusting a peer for one never trusts it for the other.
TEST_F(DmSecTest, AuthorisationNamesEachServersOwnService) {
  struct {
    UINT8 stack, app;
  } cases[] = {{6, 7}, {7, 8}, {25, 11}, {30, 15}, {31, 20}, {46, 26}};
  UINT8 name[] = "peer";
  for (const auto &c : cases) {
    sec_evts.clear();
    EXPECT_EQ(g.sec_appl->p_authorize_callback(peer(), NULL, name, NULL, c.stack, FALSE),
              BTM_CMD_STARTED)
        << (int)c.stack;
    ASSERT_EQ(sec_evts.size(), 1u) << (int)c.stack;
    EXPECT_EQ(sec_evts[0].data.authorize.service, c.app) << (int)c.stack;
  }
}

// LE pairing results: an SMP reason is reported above the HCI range (3 -> 0x50); success
// enables the service-changed indication unless the pairing ran over BR/EDR.
TEST_F(DmSecTest, LePairingCompletion) {
  struct {
    UINT8 reason;
    BOOLEAN over_br;
    BOOLEAN success;
    UINT8 fail_reason;
    bool ccc;
  } cases[] = {
      {3, FALSE, FALSE, 0x50, false}, {0, FALSE, TRUE, 0, true}, {0, TRUE, TRUE, 0, false}};
  for (const auto &c : cases) {
    sec_evts.clear();
    g.calls.clear();
    tBTM_LE_EVT_DATA data;
    memset(&data, 0, sizeof(data));
    data.complt.reason = c.reason;
    data.complt.smp_over_br = c.over_br;
    EXPECT_EQ(g.sec_appl->p_le_callback(BTM_LE_COMPLT_EVT, peer(), &data), BTM_SUCCESS);
    ASSERT_EQ(sec_evts.size(), 1u);
    EXPECT_EQ(sec_evts[0].event, BTA_DM_AUTH_CMPL_EVT);
    EXPECT_EQ(sec_evts[0].data.auth_cmpl.success, c.success);
    EXPECT_EQ(sec_evts[0].data.auth_cmpl.fail_reason, c.fail_reason);
    EXPECT_EQ(btafake::Called("ConfigServiceChangeCCC a001 1 2"), c.ccc);
  }
}

// A bond the stack answers at once still gets a completion: "already bonded" (0) is a success
// with fail_reason 1, a refusal a failure; a started bond reports later.
TEST_F(DmSecTest, BondAnsweredAtOnceIsReported) {
  struct {
    tBTM_STATUS status;
    size_t events;
    BOOLEAN success;
  } cases[] = {{BTM_SUCCESS, 1, TRUE}, {BTM_ILLEGAL_VALUE, 1, FALSE}, {BTM_CMD_STARTED, 0, FALSE}};
  for (const auto &c : cases) {
    sec_evts.clear();
    g.bond_status = c.status;
    BTA_DmBond(peer());
    Run();
    ASSERT_EQ(sec_evts.size(), c.events);
    if (c.events) {
      EXPECT_EQ(sec_evts[0].event, BTA_DM_AUTH_CMPL_EVT);
      EXPECT_EQ(sec_evts[0].data.auth_cmpl.success, c.success);
      EXPECT_EQ(sec_evts[0].data.auth_cmpl.fail_reason, 1);
    }
  }
  EXPECT_TRUE(btafake::Called("SecBond a001"));
  // A cancel the stack refuses reports result 1 at once.
  g.bond_cancel_status = BTM_WRONG_MODE;
  sec_evts.clear();
  BTA_DmBondCancel(peer());
  Run();
  ASSERT_EQ(sec_evts.size(), 1u);
  EXPECT_EQ(sec_evts[0].event, BTA_DM_BOND_CANCEL_CMPL_EVT);
  EXPECT_EQ(sec_evts[0].data.bond_cancel_cmpl.result, BTA_FAILURE);
}

std::vector<std::pair<int, tBTA_STATUS>> enc_results;
void Enc1(BD_ADDR, tBTA_TRANSPORT, tBTA_STATUS result) {
  enc_results.push_back({1, result});
}
void Enc2(BD_ADDR, tBTA_TRANSPORT, tBTA_STATUS result) {
  enc_results.push_back({2, result});
}

// Two encryption requests to one peer are answered in the order they were made, with the
// stack's results mapped (busy 2 -> 3); a peer without a link gets no answer.
TEST_F(DmSecTest, EncryptionAnswersInOrder) {
  enc_results.clear();
  bta_dm_cb.device_list.count = 1;
  tBTA_DM_PEER_DEVICE *p_dev = &bta_dm_cb.device_list.peer_device[0];
  memcpy(p_dev->peer_bdaddr, kPeer.data(), 6);
  p_dev->conn_state = BTA_DM_CONNECTED;
  BTA_DmSetEncryption(peer(), BTA_TRANSPORT_LE, Enc1, 3);
  BTA_DmSetEncryption(peer(), BTA_TRANSPORT_LE, Enc2, 1);
  Addr other = {0xB0, 0, 0, 0, 0, 2};
  BTA_DmSetEncryption(other.data(), BTA_TRANSPORT_LE, Enc1, 1);
  Run();
  EXPECT_TRUE(btafake::Called("SetEncryption a001 2 3"));
  EXPECT_FALSE(btafake::Called("SetEncryption b002"));
  bta_dm_encrypt_cback(peer(), BTA_TRANSPORT_LE, NULL, BTM_SUCCESS);
  bta_dm_encrypt_cback(peer(), BTA_TRANSPORT_LE, NULL, BTM_BUSY);
  bta_dm_encrypt_cback(peer(), BTA_TRANSPORT_LE, NULL, BTM_SUCCESS);  // nothing left queued
  EXPECT_EQ(enc_results,
            (std::vector<std::pair<int, tBTA_STATUS>>{{1, BTA_SUCCESS}, {2, BTA_BUSY}}));
}

// A confirmation request without the peer's name waits for the name; the delayed event keeps
// the number, just-works and both authentication requirements. When the name read fails the
// event carries an empty name. A PIN request with a name goes out at once.
TEST_F(DmSecTest, RequestsWaitForThePeersName) {
  tBTM_SP_EVT_DATA sp;
  memset(&sp, 0, sizeof(sp));
  memcpy(sp.cfm_req.bd_addr, kPeer.data(), 6);
  sp.cfm_req.dev_class[0] = 0x0C;
  sp.cfm_req.num_val = 123456;
  sp.cfm_req.just_works = FALSE;
  sp.cfm_req.loc_auth_req = 3;
  sp.cfm_req.rmt_auth_req = 5;
  EXPECT_EQ(g.sec_appl->p_sp_callback(BTM_SP_CFM_REQ_EVT, &sp), BTM_CMD_STARTED);
  EXPECT_TRUE(sec_evts.empty());
  ASSERT_EQ(g.name_reqs.size(), 1u);
  ASSERT_NE(g.name_cb, nullptr);

  tBTM_REMOTE_DEV_NAME name = Name(kPeer, "peer-a");
  g.name_cb(&name);
  ASSERT_EQ(sec_evts.size(), 1u);
  const tBTA_DM_SP_CFM_REQ &cfm = sec_evts[0].data.cfm_req;
  EXPECT_EQ(sec_evts[0].event, BTA_DM_SP_CFM_REQ_EVT);
  EXPECT_EQ(btafake::ToAddr(cfm.bd_addr), kPeer);
  EXPECT_EQ(cfm.dev_class[0], 0x0C);
  EXPECT_STREQ((char *)cfm.bd_name, "peer-a");
  EXPECT_EQ(cfm.num_val, 123456u);
  EXPECT_EQ(cfm.just_works, FALSE);
  EXPECT_EQ(cfm.loc_auth_req, 3);
  EXPECT_EQ(cfm.rmt_auth_req, 5);

  sec_evts.clear();
  EXPECT_EQ(g.sec_appl->p_pin_callback(peer(), NULL, NULL), BTM_CMD_STARTED);
  EXPECT_TRUE(sec_evts.empty());
  name.status = BTM_ERR_PROCESSING;
  g.name_cb(&name);
  ASSERT_EQ(sec_evts.size(), 1u);
  EXPECT_EQ(sec_evts[0].event, BTA_DM_PIN_REQ_EVT);
  EXPECT_STREQ((char *)sec_evts[0].data.pin_req.bd_name, "");

  sec_evts.clear();
  UINT8 known[] = "known";
  g.sec_appl->p_pin_callback(peer(), NULL, known);
  ASSERT_EQ(sec_evts.size(), 1u);
  EXPECT_STREQ((char *)sec_evts[0].data.pin_req.bd_name, "known");
}

// A prompt that waits for its peer's name is over once that pairing ends or another prompt
// comes: when the next peer's request finds the name reader busy with the first peer, it goes
// out at once under the next peer's own (here unknown) name, and the first peer's late name
// sends nothing. Only a read of the waiting prompt's own peer completes it, once.
TEST_F(DmSecTest, PromptIsNeverLabelledWithAnotherPeersName) {
  const Addr kA = kPeer, kB = {0xB0, 0, 0, 0, 0, 2};
  enum { kBConfirms, kBAsksForAPin, kAEndedAlone };
  for (int c : {kBConfirms, kBAsksForAPin, kAEndedAlone}) {
    sec_evts.clear();
    g.name_status = BTM_CMD_STARTED;
    tBTM_SP_EVT_DATA a = Cfm(kA, 111111);
    ASSERT_EQ(g.sec_appl->p_sp_callback(BTM_SP_CFM_REQ_EVT, &a), BTM_CMD_STARTED);
    ASSERT_TRUE(sec_evts.empty());
    /* A's pairing ends while its name is being read. */
    UINT8 none[] = "";
    g.sec_appl->p_auth_complete_callback(const_cast<UINT8 *>(kA.data()), NULL, none, 0x05);
    sec_evts.clear();
    g.name_status = BTM_BUSY;
    if (c == kBConfirms) {
      tBTM_SP_EVT_DATA b = Cfm(kB, 222222);
      g.sec_appl->p_sp_callback(BTM_SP_CFM_REQ_EVT, &b);
    } else if (c == kBAsksForAPin) {
      g.sec_appl->p_pin_callback(const_cast<UINT8 *>(kB.data()), NULL, none);
    }
    tBTM_REMOTE_DEV_NAME name_a = Name(kA, "trusted-a");
    g.name_cb(&name_a);
    if (c == kAEndedAlone) {
      EXPECT_TRUE(sec_evts.empty());
      continue;
    }
    ASSERT_EQ(sec_evts.size(), 1u) << c;
    EXPECT_EQ(sec_evts[0].event, c == kBConfirms ? BTA_DM_SP_CFM_REQ_EVT : BTA_DM_PIN_REQ_EVT);
    EXPECT_EQ(btafake::ToAddr(sec_evts[0].data.cfm_req.bd_addr), kB) << c;
    EXPECT_STREQ((char *)sec_evts[0].data.cfm_req.bd_name, "") << c;
    if (c == kBConfirms) {
      EXPECT_EQ(sec_evts[0].data.cfm_req.num_val, 222222u);
    }
  }

  /* A waits for its name; a read's end for another device leaves it waiting; A's own completes
   * it with A's number, and a second end sends nothing more. */
  sec_evts.clear();
  g.name_status = BTM_CMD_STARTED;
  tBTM_SP_EVT_DATA a = Cfm(kA, 333333);
  g.sec_appl->p_sp_callback(BTM_SP_CFM_REQ_EVT, &a);
  tBTM_REMOTE_DEV_NAME name_b = Name(kB, "other-b"), name_a = Name(kA, "peer-a");
  g.name_cb(&name_b);
  EXPECT_TRUE(sec_evts.empty());
  g.name_cb(&name_a);
  g.name_cb(&name_a);
  ASSERT_EQ(sec_evts.size(), 1u);
  EXPECT_EQ(btafake::ToAddr(sec_evts[0].data.cfm_req.bd_addr), kA);
  EXPECT_STREQ((char *)sec_evts[0].data.cfm_req.bd_name, "peer-a");
  EXPECT_EQ(sec_evts[0].data.cfm_req.num_val, 333333u);
}

// The LE prompts carry the pairing device's own name, as the stack keeps it, or none: never
// the name of the device a search named last.
TEST_F(DmSecTest, LePromptsCarryThePairingDevicesOwnName) {
  const Addr kA = kPeer, kB = {0xB0, 0, 0, 0, 0, 2}, kC = {0xC0, 0, 0, 0, 0, 3};
  strcpy((char *)bta_dm_search_cb.peer_name, "trusted-a");
  memcpy(bta_dm_search_cb.peer_bdaddr, kA.data(), 6);
  g.dev_names[kA] = "trusted-a";
  g.dev_names[kB] = "peer-b";
  struct {
    UINT8 event;
    tBTA_DM_SEC_EVT sent;
  } events[] = {{BTM_LE_NC_REQ_EVT, BTA_DM_BLE_NC_REQ_EVT},
                {BTM_LE_KEY_NOTIF_EVT, BTA_DM_BLE_PASSKEY_NOTIF_EVT}};
  for (const auto &e : events) {
    for (const Addr &a : {kB, kC}) {
      sec_evts.clear();
      tBTM_LE_EVT_DATA data;
      memset(&data, 0, sizeof(data));
      data.key_notif = 123456;
      g.sec_appl->p_le_callback(e.event, const_cast<UINT8 *>(a.data()), &data);
      ASSERT_EQ(sec_evts.size(), 1u);
      EXPECT_EQ(sec_evts[0].event, e.sent);
      EXPECT_EQ(btafake::ToAddr(sec_evts[0].data.key_notif.bd_addr), a);
      EXPECT_STREQ((char *)sec_evts[0].data.key_notif.bd_name, a == kB ? "peer-b" : "")
          << int(e.event);
      EXPECT_EQ(sec_evts[0].data.key_notif.passkey, 123456u);
    }
  }
}

// Without the application's callback every request is refused; link keys are never given on
// request; out-of-band data is refused.
TEST_F(DmSecTest, RefusalsWithoutCallbackAndForKeysAndOob) {
  LINK_KEY key;
  EXPECT_EQ(g.sec_appl->p_link_key_req_callback(peer(), key), BTM_NOT_AUTHORIZED);
  tBTM_SP_EVT_DATA sp;
  memset(&sp, 0, sizeof(sp));
  EXPECT_EQ(g.sec_appl->p_sp_callback(BTM_SP_LOC_OOB_EVT, &sp), BTM_NOT_AUTHORIZED);
  bta_dm_cb.p_sec_cback = NULL;
  EXPECT_EQ(g.sec_appl->p_pin_callback(peer(), NULL, NULL), BTM_NOT_AUTHORIZED);
  EXPECT_EQ(g.sec_appl->p_sp_callback(BTM_SP_CFM_REQ_EVT, &sp), BTM_NOT_AUTHORIZED);
  EXPECT_EQ(g.sec_appl->p_le_callback(BTM_LE_NC_REQ_EVT, peer(), NULL), BTM_NOT_AUTHORIZED);
  EXPECT_TRUE(g.name_reqs.empty());
}

}  // namespace
