/* The server's security module over a faked device manager: its answers to the security
 * prompts are recorded and posted, or not, as the test says (a request that is not posted is
 * what the device manager's API does when no buffer can be had); the control socket is the
 * shared recorder. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "udrv/uipc.h"
#include "server/sec/zivo_sv_sec.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name, const UINT8 *bd_addr) {
  return zivo::fake::sv_service.Call(name + " " + std::to_string(bd_addr[0]));
}

}  // namespace

/* ---- the device manager ---- */
tBTA_STATUS BTA_DmBondByTransport(BD_ADDR bd_addr, tBTA_TRANSPORT) {
  return Call("Bond", bd_addr);
}
tBTA_STATUS BTA_DmBond(BD_ADDR bd_addr) {
  return Call("Bond", bd_addr);
}
tBTA_STATUS BTA_DmBondCancel(BD_ADDR bd_addr) {
  return Call("BondCancel", bd_addr);
}
tBTA_STATUS BTA_DmPinReply(BD_ADDR bd_addr, BOOLEAN accept, UINT8, UINT8 *) {
  return Call(accept ? "Pin" : "PinRefused", bd_addr);
}
tBTA_STATUS BTA_DmBlePasskeyReply(BD_ADDR bd_addr, BOOLEAN, UINT32) {
  return Call("BlePasskey", bd_addr);
}
tBTA_STATUS BTA_DmPasskeyReqReply(UINT8, BD_ADDR bd_addr, UINT32) {
  return Call("Passkey", bd_addr);
}
tBTA_STATUS BTA_DmConfirm(BD_ADDR bd_addr, BOOLEAN accept) {
  return Call(accept ? "Confirm" : "ConfirmRefused", bd_addr);
}
tBTA_STATUS BTA_DmBleConfirmReply(BD_ADDR bd_addr, BOOLEAN accept) {
  return Call(accept ? "BleConfirm" : "BleConfirmRefused", bd_addr);
}
tBTA_STATUS BTA_DmBleSecurityGrant(BD_ADDR bd_addr, UINT8) {
  return Call("BleGrant", bd_addr);
}
tBTA_STATUS BTA_DmAuthorizeReply(BD_ADDR bd_addr, tBTA_SERVICE_ID, UINT8) {
  return Call("Authorize", bd_addr);
}
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *, void *) {
  return TRUE;
}
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}
/* Not reached by these tests: device records, keys and links below. */
const char *btm_ble_local_key = NULL;
tBTA_STATUS BTA_DmVendorSpecificCommand(UINT16, UINT8, UINT8 *, tBTM_VSC_CMPL_CB *) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_DmAddDevice(BD_ADDR bd_addr, DEV_CLASS, LINK_KEY, tBTA_SERVICE_MASK, BOOLEAN, UINT8,
                            UINT8) {
  return Call("AddDevice", bd_addr);
}
tBTA_STATUS BTA_DmCloseACL(BD_ADDR bd_addr, BOOLEAN remove, tBTA_TRANSPORT) {
  return Call(remove ? "RemoveAcl" : "CloseAcl", bd_addr);
}
tBTA_STATUS BTA_DmAddBleKey(BD_ADDR bd_addr, tBTA_LE_KEY_VALUE *, UINT8) {
  return Call("AddBleKey", bd_addr);
}
tBTA_STATUS BTA_DmAddBleDevice(BD_ADDR bd_addr, UINT8, UINT8) {
  return Call("AddBleDevice", bd_addr);
}
UINT8 BTM_GetSecurityMode(void) {
  return 0;
}
void BTM_SetSecurityMode(UINT8) {}
tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO *) {
  return BTM_SUCCESS;
}
tBTM_SEC_DEV_REC *btm_find_dev(const BD_ADDR) {
  return NULL;
}
UINT16 BTM_GetHCIConnHandle(const BD_ADDR, UINT8) {
  return 0xFFFF;
}
UINT8 btm_bda_to_transport(BD_ADDR) {
  return BT_TRANSPORT_BR_EDR; /* every peer has a link */
}
void zivo_sv_av_busy_level(UINT8) {}
tUIPC uipc_cb; /* the key files' folder: the working directory */

namespace {

using zivo::fake::sv_service;

class SvSec
    : public zivo::fake::SvModuleTest<zivo_sv_sec_hdlr, zivo_sv_bta_sec_evt_hdlr, tBTA_DM_SEC> {
 protected:
  static constexpr UINT8 kPeer = 7;
  /* The device add record: its length, device type and LE-keys-present fields. */
  static constexpr size_t kAddLen = 416, kAddDeviceType = 293, kAddLeKeys = 295;
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_sec_init();
  }
  void TearDown() override {
    sv_service.posted = BTA_SUCCESS;
    zivo_sv_sec_client_disconnected(kOwner);
    RetryKept();
    zivo_sv_sec_init();
    SvModuleTest::TearDown();
  }
  /* The security client sets the security parameters: it answers the prompts from then on. */
  static void Client() {
    Req(ZIVO_SEC_MSGID_SET_SEC_CMD, std::vector<UINT8>(4, 0));
    ASSERT_EQ(0, Status(ZIVO_SEC_MSGID_SET_SEC_CMD));
    Forget();
  }
  static tBTA_DM_SEC Prompt(UINT8 peer) {
    tBTA_DM_SEC e;
    memset(&e, 0, sizeof(e));
    e.cfm_req.bd_addr[0] = peer;
    return e;
  }
};

// A confirmation the module refuses itself (no security client answers it) that finds the
// pools dry is posted once a buffer is free: lost, the pairing would wait for the controller's
// time-out. It is dropped once that pairing ended (completed, or its link went), and a refusal
// of one transport is kept apart from the other's.
TEST_F(SvSec, ARefusalThatFindsThePoolsDryIsMadeOnceABufferIsFreeUnlessThePairingEnded) {
  for (const std::string meanwhile : {"nothing", "pairing complete", "link down"}) {
    SCOPED_TRACE(meanwhile);
    Forget();
    MadeWhileDry([] {
      Evt(BTA_DM_SP_CFM_REQ_EVT, Prompt(kPeer));
      Evt(BTA_DM_BLE_NC_REQ_EVT, Prompt(kPeer + 1));
    });
    tBTA_DM_SEC end = Prompt(kPeer);
    if (meanwhile == "pairing complete") {
      Evt(BTA_DM_AUTH_CMPL_EVT, end);
    } else if (meanwhile == "link down") {
      end.link_down.bd_addr[0] = kPeer;
      Evt(BTA_DM_LINK_DOWN_EVT, end);
    }
    RetryKept();
    std::vector<std::string> want = {"BleConfirmRefused 8"};
    if (meanwhile == "nothing")
      want.insert(want.begin(), "ConfirmRefused 7");
    EXPECT_EQ(want, sv_service.calls);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
  }
}

// A refusal kept for a peer's confirmation whose end was never heard (its report found the pools
// dry too) is not made on the peer's next confirmation, which a security client now answers: the
// new prompt on the transport ends the pairing it was for.
TEST_F(SvSec, AKeptRefusalDoesNotAnswerTheNextPromptTheClientIsAsked) {
  MadeWhileDry([] {
    Evt(BTA_DM_SP_CFM_REQ_EVT, Prompt(kPeer));
    Evt(BTA_DM_BLE_NC_REQ_EVT, Prompt(kPeer));
  });
  Client();
  Evt(BTA_DM_SP_CFM_REQ_EVT, Prompt(kPeer));
  Evt(BTA_DM_BLE_NC_REQ_EVT, Prompt(kPeer));
  RetryKept();
  EXPECT_TRUE(sv_service.calls.empty());
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

// The security client's answers, bond and bond cancel that no buffer carried are answered
// "send failed" (the device manager never got them); a bond refused so takes no bond, so the
// bond asked again is served rather than refused as one in progress.
TEST_F(SvSec, AClientsAnswerNotPostedIsRefused) {
  Client();
  const UINT8 p = kPeer;
  std::vector<UINT8> pin(32, 0), ble_pin(32, 0), passkey(12, 0), cfm(8, 0), ble_cfm(8, 0),
      auth(8, 0), ble_auth(8, 0);
  for (auto *v : {&pin, &ble_pin, &passkey, &cfm, &ble_cfm, &auth, &ble_auth})
    (*v)[0] = p;
  pin[22] = 4;     /* PIN length */
  ble_pin[28] = 1; /* LE */
  cfm[6] = 1;      /* accept */
  ble_cfm[6] = 1;
  ble_cfm[7] = 1; /* LE */
  ble_auth[6] = ZIVO_SEC_LE_SERVICE_ID;
  std::vector<UINT8> add(kAddLen, 0);
  add[0] = p;
  const Posted cases[] = {
      {ZIVO_SEC_MSGID_BOUND_CMD, {p, 0, 0, 0, 0, 0}, "Bond 7"},
      {ZIVO_SEC_MSGID_BOUND_CANCEL_CMD, {p, 0, 0, 0, 0, 0}, "BondCancel 7"},
      {ZIVO_SEC_MSGID_PIN_CODE_REPLY_CMD, pin, "Pin 7"},
      {ZIVO_SEC_MSGID_PIN_CODE_REPLY_CMD, ble_pin, "BlePasskey 7"},
      {ZIVO_SEC_MSGID_PASSKEY_REPLY_CMD, passkey, "Passkey 7"},
      {ZIVO_SEC_MSGID_SP_CFM_REPLY_CMD, cfm, "Confirm 7"},
      {ZIVO_SEC_MSGID_SP_CFM_REPLY_CMD, ble_cfm, "BleConfirm 7"},
      {ZIVO_SEC_MSGID_AUTHORIZE_REPLY_CMD, auth, "Authorize 7"},
      {ZIVO_SEC_MSGID_AUTHORIZE_REPLY_CMD, ble_auth, "BleGrant 7"},
      {ZIVO_SEC_MSGID_ADD_DEV_CMD, add, "AddDevice 7"},
      {ZIVO_SEC_MSGID_CLOSE_ACL_CMD, {p, 0, 0, 0, 0, 0}, "CloseAcl 7"},
      {ZIVO_SEC_MSGID_DEL_DEV_CMD, {p, 0, 0, 0, 0, 0}, "RemoveAcl 7"},
  };
  for (const Posted &c : cases)
    ExpectRefusedThenPosted(c, ZIVO_SEND_FAIL);
}

// An LE device add whose record or keys did not all find a buffer is refused "send failed", so
// that the client adds it again: asked again, the record and every key are handed down.
TEST_F(SvSec, AnLeAddNotPostedWholeIsRefused) {
  Client();
  std::vector<UINT8> add(kAddLen, 0);
  add[0] = kPeer;
  add[kAddDeviceType] = 2; /* LE */
  add[kAddLeKeys] = 1;     /* LE keys present */
  sv_service.budget = 2;   /* the record and one key */
  Req(ZIVO_SEC_MSGID_ADD_DEV_CMD, add);
  EXPECT_EQ(ZIVO_SEND_FAIL, Status(ZIVO_SEC_MSGID_ADD_DEV_CMD));
  sv_service.budget = -1;
  Forget();
  Req(ZIVO_SEC_MSGID_ADD_DEV_CMD, add);
  EXPECT_EQ(0, Status(ZIVO_SEC_MSGID_ADD_DEV_CMD));
  std::vector<std::string> want = {"AddBleDevice 7"};
  want.insert(want.end(), 5, "AddBleKey 7");
  EXPECT_EQ(want, sv_service.calls);
}

}  // namespace
