// Pairing through SMP's state machine against a scripted peer: the L2CAP fixed channel, the
// device manager's calls, the controller's LE Rand and the kernel's random bytes are replaced
// at link level by recorders, and the peer's side of every value is computed here with OpenSSL.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "smp_le_link.h"
#include "smp_ref.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/smp/smp_int.h"

using Bytes = std::vector<uint8_t>;
using zivo::test::smp::Aes;
using zivo::test::smp::Cat;
using zivo::test::smp::Cmac;
using zivo::test::smp::Rev;
using zivo::test::smp::Xor;

namespace {

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kOther = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
const UINT8 *const kLocal = kSmpLocalAddr;
const BT_OCTET16 kEr = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                        0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

struct Sent {
  BD_ADDR to;
  Bytes pdu;
};

struct World {
  std::vector<Sent> sent;
  std::map<Bytes, int> queued;  // PDUs per peer address not yet reported transmitted
  UINT8 role = SMP_ROLE_SLAVE;
  UINT8 other_role = SMP_ROLE_SLAVE;  // the link role towards any device but kPeer
  bool real_records = false;          // the device manager's own records and key store
  bool connect_ok = true;
  bool have_dev = true;
  tBTM_BLE_SEC_REQ_ACT sec_act = BTM_BLE_SEC_REQ_ACT_PAIR;
  std::vector<std::pair<UINT8, tBTM_LE_KEY_VALUE>> saved;
  int keys_cleared = 0;
  std::vector<Bytes> enc_started, ltk_replies;
  std::vector<tBTM_RAND_ENC_CB *> rand_pending;
  std::deque<Bytes> rand_script;
  uint8_t rand_counter = 1;
  bool hold_rand = false;  // the controller keeps its LE Rand answers for now
  bool timer_running = false;
  int now = 0;        // seconds
  int deadline = -1;  // when the response timer expires, -1 when stopped
  std::vector<std::pair<UINT8, tSMP_EVT_DATA>> events;
  std::vector<Bytes> event_addrs;  // the address of each event
  tSMP_IO_REQ io{SMP_IO_CAP_NONE, SMP_OOB_NONE, SMP_AUTH_BOND, 16, 0x07, 0x07};
};
World *w;
tBTM_SEC_DEV_REC g_dev;

}  // namespace

extern "C" {
ssize_t __wrap_getrandom(void *buf, size_t len, unsigned int) {
  memset(buf, 0, len);  // the controller's bytes then pass through unchanged
  return (ssize_t)len;
}

BOOLEAN __wrap__Z25L2CA_RegisterFixedChanneltP21tL2CAP_FIXED_CHNL_REG(UINT16,
                                                                      tL2CAP_FIXED_CHNL_REG *) {
  return TRUE;
}
BOOLEAN __wrap__Z21L2CA_ConnectFixedChnltPh(UINT16, BD_ADDR) {
  return w->connect_ok;
}
UINT16 __wrap__Z22L2CA_SendFixedChnlDatatPhP6BT_HDR(UINT16, BD_ADDR to, BT_HDR *p_buf) {
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  Sent s;
  memcpy(s.to, to, BD_ADDR_LEN);
  s.pdu.assign(p, p + p_buf->len);
  w->sent.push_back(s);
  w->queued[Bytes(to, to + BD_ADDR_LEN)]++;
  GKI_freebuf(p_buf);
  return L2CAP_DW_SUCCESS;
}
UINT8 __wrap__Z19L2CA_GetBleConnRolePh(BD_ADDR a) {
  return memcmp(a, kPeer, BD_ADDR_LEN) == 0 ? w->role : w->other_role;
}
BOOLEAN __wrap__Z30L2CA_EnableUpdateBleConnParamsPhh(BD_ADDR, BOOLEAN) {
  return TRUE;
}
BOOLEAN __wrap__Z27L2CA_SetIdleTimeoutByBdAddrPhth(BD_ADDR, UINT16, tBT_TRANSPORT) {
  return TRUE;
}
BOOLEAN __wrap__Z20L2CA_RemoveFixedChnltPh(UINT16, BD_ADDR) {
  return TRUE;
}
tBTM_SEC_DEV_REC *__real__Z12btm_find_devPKh(const BD_ADDR);
tBTM_SEC_DEV_REC *__wrap__Z12btm_find_devPKh(const BD_ADDR a) {
  if (w->real_records)
    return __real__Z12btm_find_devPKh(a);
  return w->have_dev ? &g_dev : nullptr;
}
void __wrap__Z22btm_sec_clear_ble_keysP16tBTM_SEC_DEV_REC(tBTM_SEC_DEV_REC *) {
  w->keys_cleared++;
}
void __real__Z19btm_sec_save_le_keyPhhP17tBTM_LE_KEY_VALUEh(BD_ADDR, tBTM_LE_KEY_TYPE,
                                                            tBTM_LE_KEY_VALUE *, BOOLEAN);
void __wrap__Z19btm_sec_save_le_keyPhhP17tBTM_LE_KEY_VALUEh(BD_ADDR a, tBTM_LE_KEY_TYPE type,
                                                            tBTM_LE_KEY_VALUE *p, BOOLEAN pass) {
  w->saved.push_back({type, *p});
  if (w->real_records)
    __real__Z19btm_sec_save_le_keyPhhP17tBTM_LE_KEY_VALUEh(a, type, p, pass);
}
tBTM_STATUS __wrap__Z21btm_ble_start_encryptPhhS_(BD_ADDR, BOOLEAN, BT_OCTET16 stk) {
  w->enc_started.push_back(stk ? Bytes(stk, stk + 16) : Bytes());
  return BTM_CMD_STARTED;
}
void __wrap__Z25btm_ble_ltk_request_replyPhhS_(BD_ADDR, BOOLEAN, BT_OCTET16 stk) {
  w->ltk_replies.push_back(Bytes(stk, stk + 16));
}
void __wrap__Z22btm_ble_link_sec_checkPhhS_(BD_ADDR, tBTM_LE_AUTH_REQ, tBTM_BLE_SEC_REQ_ACT *p) {
  *p = w->sec_act;
}
BOOLEAN __wrap__Z17btm_get_local_divPhPt(BD_ADDR, UINT16 *div) {
  *div = 0;
  return FALSE;
}
void __wrap__Z20BTM_GetDeviceEncRootPh(BT_OCTET16 er) {
  memcpy(er, kEr, 16);
}
void __wrap__Z16BTM_GetDeviceDHKPh(BT_OCTET16 dhk) {
  memset(dhk, 0x5A, 16);
}
UINT8 __wrap__Z19BTM_GetSecurityModev() {
  return BTM_SEC_MODE_SP;
}
void __wrap__Z20BTM_BleUpdateLtkSizePhh(BD_ADDR, UINT8) {}
BOOLEAN __wrap__Z19btsnd_hcic_ble_randPFvP13tBTM_RAND_ENCE(tBTM_RAND_ENC_CB *cb) {
  w->rand_pending.push_back(cb);
  return TRUE;
}
void __wrap__Z15btu_start_timerP14TIMER_LIST_ENTtj(TIMER_LIST_ENT *, UINT16, UINT32 secs) {
  w->timer_running = true;
  w->deadline = w->now + (int)secs;
}
void __wrap__Z14btu_stop_timerP14TIMER_LIST_ENT(TIMER_LIST_ENT *) {
  w->timer_running = false;
  w->deadline = -1;
}
}  // extern "C"

namespace {

Bytes AddrLsb(const BD_ADDR a) {
  return Rev(Bytes(a, a + 6));
}

// The P-256 base point G (least significant byte first) and p.
const Bytes kGx = Rev({0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6,
                       0xe5, 0x63, 0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb,
                       0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96});
const Bytes kGy = Rev({0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb,
                       0x4a, 0x7c, 0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33, 0x57, 0x6b, 0x31,
                       0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5});
const Bytes kP = Rev({0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});

UINT8 Callback(UINT8 event, BD_ADDR bda, void *p) {
  tSMP_EVT_DATA *d = (tSMP_EVT_DATA *)p;
  w->events.push_back({event, *d});
  w->event_addrs.push_back(Bytes(bda, bda + BD_ADDR_LEN));
  if (event == SMP_IO_CAP_REQ_EVT) {
    d->io_req = w->io;
    return SMP_SUCCESS;
  }
  return SMP_SUCCESS;
}

class SmpPairingTest : public ::testing::Test {
 protected:
  World world;

  void SetUp() override {
    zivo::fake::Reset();
    Restart();
  }
  // A fresh world and control block for the next case.
  void Restart() {
    world = World();
    w = &world;
    SMP_Init();
    SMP_Register(Callback);
  }
  void TearDown() override { w = nullptr; }

  // A PDU from a peer through the fixed channel's data handler.
  void Rx(const Bytes &pdu, const BD_ADDR from = kPeer) {
    BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + 8 + pdu.size()));
    p_buf->offset = 8;
    p_buf->len = (UINT16)pdu.size();
    memcpy((UINT8 *)(p_buf + 1) + 8, pdu.data(), pdu.size());
    smp_data_ind((UINT8 *)from, p_buf);
    PumpRand();
  }
  // Answers every LE Rand SMP has asked for: scripted bytes first, else a counter pattern.
  void PumpRand() {
    while (!w->hold_rand && !w->rand_pending.empty()) {
      tBTM_RAND_ENC_CB *cb = w->rand_pending.front();
      w->rand_pending.erase(w->rand_pending.begin());
      tBTM_RAND_ENC r = {};
      r.status = HCI_SUCCESS;
      r.opcode = HCI_BLE_RAND;
      r.param_len = 8;
      Bytes b;
      if (!w->rand_script.empty()) {
        b = w->rand_script.front();
        w->rand_script.pop_front();
      } else {
        for (int i = 0; i < 8; i++)
          b.push_back(w->rand_counter++);
      }
      memcpy(r.param_buf, b.data(), 8);
      cb(&r);
    }
  }
  Bytes TakeSent() {
    EXPECT_FALSE(w->sent.empty());
    if (w->sent.empty())
      return {};
    Bytes p = w->sent.front().pdu;
    w->sent.erase(w->sent.begin());
    return p;
  }
  // The code of the next PDU sent, 0 when none was.
  UINT8 TakeCode() {
    const Bytes p = TakeSent();
    return p.empty() ? 0 : p[0];
  }
  std::vector<UINT8> Completions() {
    std::vector<UINT8> out;
    for (auto &e : w->events)
      if (e.first == SMP_COMPLT_EVT)
        out.push_back(e.second.cmplt.reason);
    return out;
  }
  bool HasEvent(UINT8 ev) {
    for (auto &e : w->events)
      if (e.first == ev)
        return true;
    return false;
  }
  // Transmission of everything sent to a peer so far is reported.
  void TxDone(const BD_ADDR to = kPeer) {
    int &n = w->queued[Bytes(to, to + BD_ADDR_LEN)];
    const UINT16 num = (UINT16)n;
    n = 0;
    if (num)
      smp_tx_complete_cback((UINT8 *)to, L2CAP_SMP_CID, num);
  }
  // The link to a peer goes down: what was queued for it is freed without a report.
  void LinkLost(const BD_ADDR peer = kPeer) {
    w->queued[Bytes(peer, peer + BD_ADDR_LEN)] = 0;
    smp_connect_cback((UINT8 *)peer, FALSE, 0x08, BT_TRANSPORT_LE);
  }
  // c1 of legacy pairing with the harness's addresses: the peer's is random (type 1), the local
  // one public; the initiator's address type and address come first.
  static Bytes C1(const Bytes &tk, const Bytes &r, const Bytes &preq, const Bytes &pres,
                  bool local_master) {
    const Bytes types = local_master ? Bytes{0, 1} : Bytes{1, 0};
    const Bytes p1 = Cat({types, preq, pres});
    const Bytes p2 = local_master ? Cat({AddrLsb(kPeer), AddrLsb(kLocal), {0, 0, 0, 0}})
                                  : Cat({AddrLsb(kLocal), AddrLsb(kPeer), {0, 0, 0, 0}});
    return zivo::test::smp::C1(tk, r, p1, p2);
  }
  // s1: the first eight bytes of each random value, the slave's as the low half.
  static Bytes S1(const Bytes &tk, const Bytes &mrand, const Bytes &srand) {
    return zivo::test::smp::S1(tk, mrand, srand);
  }
  std::vector<UINT8> SentCodes() {
    std::vector<UINT8> codes;
    for (auto &s : w->sent)
      codes.push_back(s.pdu[0]);
    return codes;
  }
  std::vector<UINT8> SavedTypes(size_t from = 0) {
    std::vector<UINT8> types;
    for (size_t i = from; i < w->saved.size(); i++)
      types.push_back(w->saved[i].first);
    return types;
  }
  // Slave: the peer's Pairing Request, granted; the Pairing Response is returned.
  Bytes SlaveFeatureExchange(const Bytes &req) {
    w->role = SMP_ROLE_SLAVE;
    Rx(req);
    EXPECT_TRUE(HasEvent(SMP_SEC_REQUEST_EVT));
    SMP_SecurityGrant((UINT8 *)kPeer, SMP_SUCCESS);
    PumpRand();
    return TakeSent();
  }
  // Slave, legacy Just Works: the master's confirm and random over a value of its own, then the
  // controller's LTK request answered with the STK.
  void SlaveJustWorksToLtk(const Bytes &preq = {0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}) {
    const Bytes pres = SlaveFeatureExchange(preq);
    const Bytes mrand(16, 0x2B);
    Rx(Cat({{0x03}, C1(Bytes(16, 0), mrand, preq, pres, false)}));
    Rx(Cat({{0x04}, mrand}));
    ASSERT_TRUE(smp_proc_ltk_request((UINT8 *)kPeer));
  }
  // Master, legacy passkey entry against a slave that displays: the feature exchange, the
  // passkey typed, and the master's confirm, which is returned.
  Bytes MasterLegacyPasskeyToConfirm(Bytes *preq, Bytes *pres, UINT32 passkey) {
    w->role = SMP_ROLE_MASTER;
    w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, SMP_AUTH_BOND | SMP_AUTH_YN_BIT, 16, 0x07, 0x07};
    EXPECT_EQ(SMP_Pair((UINT8 *)kPeer), SMP_STARTED);
    smp_connect_cback((UINT8 *)kPeer, TRUE, 0, BT_TRANSPORT_LE);
    PumpRand();
    *preq = TakeSent();
    EXPECT_EQ(*preq, (Bytes{0x01, 0x02, 0x00, 0x05, 0x10, 0x07, 0x07}));
    *pres = {0x02, 0x00, 0x00, 0x05, 0x10, 0x07, 0x07};
    Rx(*pres);
    EXPECT_TRUE(HasEvent(SMP_PASSKEY_REQ_EVT));
    SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, passkey);
    PumpRand();
    return TakeSent();
  }
};

// Legacy Just Works as slave: the Pairing Response, c1 over the slave's random value, the
// LTK reply with s1 masked to the key size of 7, then key distribution both ways.
TEST_F(SmpPairingTest, LegacyJustWorksSlaveEndToEnd) {
  const Bytes preq = {0x01, 0x03, 0x00, 0x01, 0x07, 0x07, 0x07};
  const Bytes pres = SlaveFeatureExchange(preq);
  ASSERT_EQ(pres, (Bytes{0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}));

  // The master's confirm (its value does not matter to the slave until the random).
  const Bytes tk(16, 0), mrand = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46};
  auto c1 = [&](const Bytes &r) { return C1(tk, r, preq, pres, false); };
  Rx(Cat({{0x03}, c1(mrand)}));
  Bytes sconfirm = TakeSent();
  ASSERT_EQ(sconfirm.size(), 17u);
  ASSERT_EQ(sconfirm[0], 0x03);
  Rx(Cat({{0x04}, mrand}));
  Bytes srand_pdu = TakeSent();
  ASSERT_EQ(srand_pdu[0], 0x04);
  const Bytes srand(srand_pdu.begin() + 1, srand_pdu.end());
  EXPECT_EQ(Bytes(sconfirm.begin() + 1, sconfirm.end()), c1(srand));

  // The LTK request is answered with s1(TK, Srand, Mrand), 7 bytes kept and 9 zeroed.
  ASSERT_TRUE(smp_proc_ltk_request((UINT8 *)kPeer));
  ASSERT_EQ(w->ltk_replies.size(), 1u);
  Bytes stk = S1(tk, mrand, srand);
  std::fill(stk.begin() + 7, stk.end(), 0);
  EXPECT_EQ(w->ltk_replies[0], stk);

  // After encryption the slave sends its keys, then takes the master's.
  TxDone();
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  PumpRand();
  EXPECT_EQ(SentCodes(), (std::vector<UINT8>{0x06, 0x07, 0x08, 0x09, 0x0A}));
  w->sent.clear();
  TxDone();
  Rx(Cat({{0x06}, Bytes(16, 0xA1)}));
  Rx(Cat({{0x07, 0x34, 0x12}, Bytes(8, 0xB2)}));
  Rx(Cat({{0x08}, Bytes(16, 0xC3)}));
  Rx(Cat({{0x09, 0x00}, AddrLsb(kOther)}));
  EXPECT_TRUE(Completions().empty());
  Rx(Cat({{0x0A}, Bytes(16, 0xD4)}));
  ASSERT_EQ(Completions(), (std::vector<UINT8>{SMP_SUCCESS}));
  EXPECT_EQ(w->events.back().second.cmplt.sec_level, SMP_SEC_UNAUTHENTICATE);

  EXPECT_EQ(SavedTypes(), (std::vector<UINT8>{BTM_LE_KEY_LENC, BTM_LE_KEY_LID, BTM_LE_KEY_LCSRK,
                                              BTM_LE_KEY_PENC, BTM_LE_KEY_PID, BTM_LE_KEY_PCSRK}));
  const tBTM_LE_PENC_KEYS &penc = w->saved[3].second.penc_key;
  EXPECT_EQ(penc.ediv, 0x1234);
  EXPECT_EQ(Bytes(penc.ltk, penc.ltk + 16), Bytes(16, 0xA1));
  EXPECT_EQ(penc.key_size, 7);
  EXPECT_EQ(
      Bytes(w->saved[4].second.pid_key.static_addr, w->saved[4].second.pid_key.static_addr + 6),
      Bytes(kOther, kOther + 6));
  // The local LTK is e(ER, DIV) masked to 7 bytes; EDIV is DIV ^ e(DHK, Rand).
  const tBTM_LE_LENC_KEYS &lenc = w->saved[0].second.lenc_key;
  Bytes div16(16, 0);
  div16[0] = (UINT8)lenc.div, div16[1] = (UINT8)(lenc.div >> 8);
  Bytes ltk = Aes(Bytes(kEr, kEr + 16), div16);
  std::fill(ltk.begin() + 7, ltk.end(), 0);
  EXPECT_EQ(Bytes(lenc.ltk, lenc.ltk + 16), ltk);

  // Key material never reaches the trace: the decoder masks the key PDUs.
  std::string srand_hex;
  for (int i = 0; i < 8; i++) {
    char b[4];
    snprintf(b, sizeof(b), "%02x ", srand[i]);
    srand_hex += b;
  }
  srand_hex.pop_back();
  for (auto &line : zivo::fake::Traces()) {
    EXPECT_EQ(line.find(srand_hex), std::string::npos) << line;
    EXPECT_EQ(line.find("a1 a1"), std::string::npos) << line;
  }
  EXPECT_TRUE(zivo::fake::HasTrace("Random Value : <16 bytes hidden>"));
  EXPECT_EQ(smp_cb.state, SMP_ST_IDLE);
}

// Received PDUs that fail their checks end the pairing with Pairing Failed 0x0A; reserved
// opcodes are ignored; a second peer is refused with 0x05 while the pairing goes on.
TEST_F(SmpPairingTest, ValidationTable) {
  struct Case {
    const char *name;
    Bytes req;          // Pairing Request (empty: the default one)
    Bytes after;        // a PDU after the Pairing Response (empty: none)
    Bytes expect_fail;  // expected Pairing Failed, empty when the pairing goes on
  };
  const Bytes ok_req = {0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07};
  const std::vector<Case> cases = {
      {"key size 6", {0x01, 0x03, 0x00, 0x01, 0x06, 0x07, 0x07}, {}, {0x05, 0x0A}},
      {"key size 17", {0x01, 0x03, 0x00, 0x01, 0x11, 0x07, 0x07}, {}, {0x05, 0x0A}},
      {"key size 7", {0x01, 0x03, 0x00, 0x01, 0x07, 0x07, 0x07}, {}, {}},
      {"key size 16", ok_req, {}, {}},
      {"auth_req 0x02", {0x01, 0x03, 0x00, 0x02, 0x10, 0x07, 0x07}, {}, {0x05, 0x0A}},
      {"auth_req 0x03", {0x01, 0x03, 0x00, 0x03, 0x10, 0x07, 0x07}, {}, {0x05, 0x0A}},
      {"confirm of 16 bytes", ok_req, Cat({{0x03}, Bytes(15, 1)}), {0x05, 0x0A}},
      {"opcode 0x0F", ok_req, Cat({{0x0F}, Bytes(16, 1)}), {}},
      {"request of 6 bytes", {0x01, 0x03, 0x00, 0x01, 0x10, 0x07}, {}, {0x05, 0x0A}},
      {"request of 8 bytes", {0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07, 0x00}, {}, {0x05, 0x0A}},
      {"confirm of 18 bytes", ok_req, Cat({{0x03}, Bytes(17, 1)}), {0x05, 0x0A}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    w->role = SMP_ROLE_SLAVE;
    Rx(c.req);
    if (HasEvent(SMP_SEC_REQUEST_EVT)) {
      SMP_SecurityGrant((UINT8 *)kPeer, SMP_SUCCESS);
      PumpRand();
    }
    if (!c.after.empty()) {
      ASSERT_EQ(TakeSent()[0], 0x02);
      Rx(c.after);
    }
    if (c.expect_fail.empty()) {
      for (auto &s : w->sent)
        EXPECT_NE(s.pdu[0], 0x05);
      EXPECT_NE(smp_cb.state, SMP_ST_IDLE);
    } else {
      ASSERT_FALSE(w->sent.empty());
      EXPECT_EQ(w->sent.back().pdu, c.expect_fail);
      TxDone();
      EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_INVALID_PARAMETERS}));
    }
  }
}

TEST_F(SmpPairingTest, BusySecondPeerAndReplies) {
  w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, SMP_AUTH_BOND | SMP_AUTH_YN_BIT, 16, 0x07, 0x07};
  SlaveFeatureExchange({0x01, 0x04, 0x00, 0x05, 0x10, 0x07, 0x07});  // passkey entry locally
  ASSERT_TRUE(HasEvent(SMP_PASSKEY_REQ_EVT));
  // A second peer's Pairing Request is refused to it; the pairing goes on.
  Rx({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}, kOther);
  ASSERT_EQ(w->sent.size(), 1u);
  EXPECT_EQ(Bytes(w->sent[0].to, w->sent[0].to + 6), Bytes(kOther, kOther + 6));
  EXPECT_EQ(w->sent[0].pdu, (Bytes{0x05, 0x05}));
  w->sent.clear();
  EXPECT_EQ(SMP_Pair((UINT8 *)kOther), SMP_BUSY);
  EXPECT_EQ(smp_cb.state, SMP_ST_WAIT_APP_RSP);
  // The passkey: 999999 is taken (the confirm is computed and waits for the master's).
  SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, 999999);
  PumpRand();
  EXPECT_EQ(smp_cb.state, SMP_ST_WAIT_CONFIRM);
  EXPECT_EQ(Bytes(smp_cb.tk, smp_cb.tk + 4), (Bytes{0x3F, 0x42, 0x0F, 0x00}));
  EXPECT_TRUE(Completions().empty());

  // 1000000 fails the pairing with 0x01.
  Restart();
  w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, SMP_AUTH_BOND | SMP_AUTH_YN_BIT, 16, 0x07, 0x07};
  SlaveFeatureExchange({0x01, 0x04, 0x00, 0x05, 0x10, 0x07, 0x07});
  SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, 1000000);
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x01}));
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_PASSKEY_ENTRY_FAIL}));
}

// A keypress value of 5 and a key-distribution PDU shorter than its length both fail with
// 0x0A; after distribution began, the peer's saved keys are withdrawn.
TEST_F(SmpPairingTest, KeypressAndShortKeyPdu) {
  w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, SMP_AUTH_BOND | 0x04 | 0x08 | 0x10, 16, 0x07, 0x07};
  SlaveFeatureExchange({0x01, 0x04, 0x00, 0x1D, 0x10, 0x07, 0x07});
  Rx(Cat({{0x0C}, kGx, kGy}));
  ASSERT_TRUE(HasEvent(SMP_PASSKEY_REQ_EVT));
  w->sent.clear();
  // Local keypresses: value 5 is refused without a PDU, 1 is sent.
  EXPECT_FALSE(SMP_KeyprNotif((UINT8 *)kPeer, 5));
  EXPECT_TRUE(w->sent.empty());
  EXPECT_TRUE(SMP_KeyprNotif((UINT8 *)kPeer, 1));
  EXPECT_EQ(TakeSent(), (Bytes{0x0E, 0x01}));
  Rx({0x0E, 0x05});
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x0A}));
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_INVALID_PARAMETERS}));

  // Legacy Just Works up to key distribution; the master's Master Identification is short.
  Restart();
  SlaveJustWorksToLtk();
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  PumpRand();
  ASSERT_EQ(smp_cb.state, SMP_ST_BOND_PENDING);
  ASSERT_FALSE(w->saved.empty());
  w->sent.clear();
  const int cleared = w->keys_cleared;
  Rx(Cat({{0x06}, Bytes(16, 0xA1)}));
  Rx(Cat({{0x07, 0x34, 0x12}, Bytes(7, 0xB2)}));
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x0A}));
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_INVALID_PARAMETERS}));
  EXPECT_EQ(w->keys_cleared, cleared + 1);  // the keys saved so far are withdrawn
}

// Secure Connections public keys: a coordinate equal to p, or y^2 one off, fails with 0x0A;
// G itself is accepted; the local key reflected back is refused.
TEST_F(SmpPairingTest, ScPublicKeyChecks) {
  Bytes y_off = kGy;
  y_off[0] ^= 0x01;
  struct Case {
    const char *name;
    Bytes x, y;
    bool ok;
  };
  const std::vector<Case> cases = {{"x = p", kP, kGy, false},
                                   {"y = p", kGx, kP, false},
                                   {"y^2 one off", kGx, y_off, false},
                                   {"G", kGx, kGy, true},
                                   {"reflection", {}, {}, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    w->io = {SMP_IO_CAP_NONE, SMP_OOB_NONE, SMP_AUTH_BOND | 0x08, 16, 0x07, 0x07};
    SlaveFeatureExchange({0x01, 0x03, 0x00, 0x09, 0x10, 0x07, 0x07});
    ASSERT_EQ(smp_cb.state, SMP_ST_PUBL_KEY_EXCH);
    Bytes key = c.x.empty() ? Cat({Bytes(smp_cb.loc_publ_key.x, smp_cb.loc_publ_key.x + 32),
                                   Bytes(smp_cb.loc_publ_key.y, smp_cb.loc_publ_key.y + 32)})
                            : Cat({c.x, c.y});
    Rx(Cat({{0x0C}, key}));
    if (c.ok) {
      ASSERT_FALSE(w->sent.empty());
      EXPECT_EQ(w->sent[0].pdu[0], 0x0C);  // the slave's own key follows
      EXPECT_TRUE(Completions().empty());
    } else {
      EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x0A}));
      EXPECT_EQ(Bytes(smp_cb.dhkey, smp_cb.dhkey + 32), Bytes(32, 0));  // no key derived
      TxDone();
      EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_INVALID_PARAMETERS}));
      EXPECT_TRUE(w->saved.empty());
    }
  }
}

// As master, a Pairing Response whose maximum key size is below 7, or one byte short or long,
// ends the pairing with Pairing Failed 0x0A before any key is computed.
TEST_F(SmpPairingTest, MasterRefusesBadPairingResponse) {
  const std::vector<std::pair<const char *, Bytes>> cases = {
      {"key size 6", {0x02, 0x03, 0x00, 0x01, 0x06, 0x07, 0x07}},
      {"6 bytes", {0x02, 0x03, 0x00, 0x01, 0x10, 0x07}},
      {"8 bytes", {0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07, 0x00}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    Restart();
    w->role = SMP_ROLE_MASTER;
    ASSERT_EQ(SMP_Pair((UINT8 *)kPeer), SMP_STARTED);
    smp_connect_cback((UINT8 *)kPeer, TRUE, 0, BT_TRANSPORT_LE);
    PumpRand();
    ASSERT_EQ(TakeSent()[0], 0x01);
    Rx(c.second);
    EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x0A}));
    TxDone();
    EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_INVALID_PARAMETERS}));
    EXPECT_TRUE(w->saved.empty());
  }
}

// Secure Connections passkey entry as master against a peer whose key pair is (1, G): the
// DHKey is then the x of the local public key. Twenty commitment and nonce exchanges each way,
// the DHKey checks, encryption with the f5 LTK, and only identity and signing keys exchanged.
class ScPasskeyTest : public SmpPairingTest {
 protected:
  Bytes F4(const Bytes &u, const Bytes &v, const Bytes &x, uint8_t z) {
    return Cmac(x, Cat({{z}, v, u}));
  }
  // f5 with the DHKey x (the peer's private key being 1, the local public key's x): MacKey and
  // LTK, n1/a1 the initiator's nonce and address (7 bytes with the type).
  std::pair<Bytes, Bytes> F5(const Bytes &dhkey, const Bytes &n1, const Bytes &n2, const Bytes &a1,
                             const Bytes &a2) {
    const Bytes salt = Rev({0x6C, 0x88, 0x83, 0x91, 0xAA, 0xF5, 0xA5, 0x38, 0x60, 0x37, 0x0B, 0xDB,
                            0x5A, 0x60, 0x83, 0xBE});
    const Bytes t = Cmac(salt, dhkey);
    const Bytes keyid = {0x65, 0x6C, 0x74, 0x62}, len = {0x00, 0x01};
    return {Cmac(t, Cat({len, a2, a1, n2, n1, keyid, {0}})),
            Cmac(t, Cat({len, a2, a1, n2, n1, keyid, {1}}))};
  }
  // f6: the IO capability fields are those of a Pairing Request or Response PDU.
  Bytes F6(const Bytes &mackey, const Bytes &n1, const Bytes &n2, const Bytes &r,
           const Bytes &pair_pdu, const Bytes &a1, const Bytes &a2) {
    const Bytes iocap(pair_pdu.begin() + 1, pair_pdu.begin() + 4);
    return Cmac(mackey, Cat({a2, a1, iocap, r, n2, n1}));
  }
  // Stage 2 of Just Works or numeric comparison as slave, the master's key pair being (1, G):
  // the master's DHKey check, the slave's in answer, and the f5 LTK for the controller's LTK
  // request, which is returned.
  Bytes ScSlaveStage2(const Bytes &pkbx, const Bytes &na, const Bytes &nb, const Bytes &preq,
                      const Bytes &pres) {
    const Bytes a1 = Cat({AddrLsb(kPeer), {1}}), a2 = Cat({AddrLsb(kLocal), {0}});
    const auto [mackey, ltk] = F5(pkbx, na, nb, a1, a2);
    const Bytes zero(16, 0);
    Rx(Cat({{0x0D}, F6(mackey, na, nb, zero, preq, a1, a2)}));
    EXPECT_EQ(TakeSent(), Cat({{0x0D}, F6(mackey, nb, na, zero, pres, a2, a1)}));
    EXPECT_TRUE(smp_proc_ltk_request((UINT8 *)kPeer));
    EXPECT_EQ(w->ltk_replies, std::vector<Bytes>{ltk});
    return ltk;
  }
  // Master, passkey entry: the feature exchange and public keys up to the passkey typed. With
  // `keyboards`, both sides are keyboards that agreed keypress notifications, and the peer's
  // keypress arrives while the local user is asked for the passkey.
  void Start(UINT32 passkey, bool keyboards) {
    const UINT8 kp = keyboards ? SMP_KP_SUPPORT_BIT : 0;
    w->role = SMP_ROLE_MASTER;
    w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, (UINT8)(SMP_AUTH_BOND | 0x04 | 0x08 | kp), 16,
             0x07,          0x07};
    ASSERT_EQ(SMP_Pair((UINT8 *)kPeer), SMP_STARTED);
    smp_connect_cback((UINT8 *)kPeer, TRUE, 0, BT_TRANSPORT_LE);
    PumpRand();
    preq = TakeSent();
    ASSERT_EQ(preq, (Bytes{0x01, 0x02, 0x00, (UINT8)(0x0D | kp), 0x10, 0x07, 0x07}));
    // The peer displays (or types too): the master enters.
    pres = {0x02, (UINT8)(keyboards ? 0x02 : 0x04), 0x00, (UINT8)(0x0D | kp), 0x10, 0x02, 0x06};
    Rx(pres);
    PumpRand();
    Bytes pk = TakeSent();
    ASSERT_EQ(pk.size(), 65u);
    pkax = Bytes(pk.begin() + 1, pk.begin() + 33);
    Rx(Cat({{0x0C}, kGx, kGy}));
    ASSERT_TRUE(HasEvent(SMP_PASSKEY_REQ_EVT));
    if (keyboards)
      Rx({0x0E, SMP_SC_KEY_ENTERED});
    SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, passkey);
    PumpRand();
  }
  // Runs the pairing up to the given round, where the peer's commitment can be spoiled.
  void Run(UINT32 passkey, int spoil_round, bool keyboards = false) {
    Start(passkey, keyboards);
    for (int i = 0; i < 20; i++) {
      SCOPED_TRACE(i);
      uint8_t ri = 0x80 | ((passkey >> i) & 1);
      Bytes ca = TakeSent();
      ASSERT_EQ(ca.size(), 17u);
      ASSERT_EQ(ca[0], 0x03);
      Bytes nb(16, (uint8_t)(0x40 + i));
      Bytes cb = F4(kGx, pkax, nb, ri);
      if (i == spoil_round)
        cb[0] ^= 1;
      Rx(Cat({{0x03}, cb}));
      Bytes na_pdu = TakeSent();
      ASSERT_EQ(na_pdu[0], 0x04);
      Bytes na(na_pdu.begin() + 1, na_pdu.end());
      EXPECT_EQ(Bytes(ca.begin() + 1, ca.end()), F4(pkax, kGx, na, ri));
      Rx(Cat({{0x04}, nb}));
      PumpRand();
      if (i == spoil_round)
        return;
      last_na = na, last_nb = nb;
    }
  }
  Bytes preq, pres, pkax, last_na, last_nb;
};

// The twenty rounds, the DHKey checks, encryption with the f5 LTK and the identity and signing
// keys; the same with two keyboards whose peer notifies a keypress while the local user is
// asked for the passkey: the passkey typed is still taken.
TEST_F(ScPasskeyTest, TwentyRoundsThenKeys) {
  for (bool keyboards : {false, true}) {
    SCOPED_TRACE(keyboards ? "keypress" : "display");
    Restart();
    const UINT32 passkey = 123456;
    Run(passkey, -1, keyboards);
    ASSERT_FALSE(HasEvent(SMP_COMPLT_EVT));
    const Bytes a1 = Cat({AddrLsb(kLocal), {0}}), a2 = Cat({AddrLsb(kPeer), {1}});
    const auto [mackey, ltk] = F5(pkax, last_na, last_nb, a1, a2);
    Bytes r(16, 0);
    r[0] = passkey & 0xFF, r[1] = (passkey >> 8) & 0xFF, r[2] = (passkey >> 16) & 0xFF;
    EXPECT_EQ(TakeSent(), Cat({{0x0D}, F6(mackey, last_na, last_nb, r, preq, a1, a2)}));
    Rx(Cat({{0x0D}, F6(mackey, last_nb, last_na, r, pres, a2, a1)}));
    ASSERT_EQ(w->enc_started.size(), 1u);
    EXPECT_EQ(w->enc_started[0], ltk);
    TxDone();
    smp_link_encrypted((UINT8 *)kPeer, TRUE);
    EXPECT_TRUE(w->sent.empty());  // the master waits for the responder's keys
    Rx(Cat({{0x08}, Bytes(16, 0xC3)}));
    Rx(Cat({{0x09, 0x00}, AddrLsb(kOther)}));
    EXPECT_TRUE(w->sent.empty());
    Rx(Cat({{0x0A}, Bytes(16, 0xD4)}));
    // The initiator's keys are the identity only: the derived LTK is saved, not sent.
    EXPECT_EQ(SentCodes(), (std::vector<UINT8>{0x08, 0x09}));
    EXPECT_TRUE(Completions().empty());
    TxDone();
    ASSERT_EQ(Completions(), (std::vector<UINT8>{SMP_SUCCESS}));
    EXPECT_EQ(SavedTypes(), (std::vector<UINT8>{BTM_LE_KEY_PID, BTM_LE_KEY_PCSRK, BTM_LE_KEY_LENC,
                                                BTM_LE_KEY_PENC, BTM_LE_KEY_LID}));
    EXPECT_EQ(Bytes(w->saved[2].second.lenc_key.ltk, w->saved[2].second.lenc_key.ltk + 16), ltk);
    EXPECT_EQ(Bytes(w->saved[3].second.penc_key.ltk, w->saved[3].second.penc_key.ltk + 16), ltk);
    EXPECT_EQ(w->events.back().second.cmplt.sec_level, SMP_SEC_AUTHENTICATED);
  }
}

TEST_F(ScPasskeyTest, MismatchInLastRoundFails) {
  Run(1, 19);
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x04}));
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_CONFIRM_VALUE_ERR}));
}

// Secure Connections Just Works as slave without bonding, the master's key pair being (1, G):
// the slave's commitment and nonce, its DHKey check only after the master's was verified, the
// f5 LTK as the answer to the LTK request, and completion right after encryption with the LTK
// saved but no key PDU sent.
TEST_F(ScPasskeyTest, JustWorksSlaveWithoutBonding) {
  w->io = {SMP_IO_CAP_NONE, SMP_OOB_NONE, 0x08, 16, 0x07, 0x07};
  const Bytes preq = {0x01, 0x03, 0x00, 0x08, 0x10, 0x00, 0x00};
  const Bytes pres = SlaveFeatureExchange(preq);
  EXPECT_EQ(pres, (Bytes{0x02, 0x03, 0x00, 0x08, 0x10, 0x00, 0x00}));
  Rx(Cat({{0x0C}, kGx, kGy}));
  Bytes pkb = TakeSent();
  ASSERT_EQ(pkb.size(), 65u);
  const Bytes pkbx(pkb.begin() + 1, pkb.begin() + 33);
  Bytes cb = TakeSent();
  ASSERT_EQ(cb[0], 0x03);
  const Bytes na(16, 0x77);
  Rx(Cat({{0x04}, na}));
  Bytes nb_pdu = TakeSent();
  ASSERT_EQ(nb_pdu[0], 0x04);
  const Bytes nb(nb_pdu.begin() + 1, nb_pdu.end());
  EXPECT_EQ(Bytes(cb.begin() + 1, cb.end()), F4(pkbx, kGx, nb, 0));
  EXPECT_TRUE(w->sent.empty());  // no DHKey check before the master's

  const Bytes ltk = ScSlaveStage2(pkbx, na, nb, preq, pres);
  TxDone();
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  EXPECT_TRUE(w->sent.empty());
  ASSERT_EQ(Completions(), (std::vector<UINT8>{SMP_SUCCESS}));
  EXPECT_EQ(w->events.back().second.cmplt.sec_level, SMP_SEC_UNAUTHENTICATE);
  ASSERT_EQ(w->saved.size(), 2u);
  EXPECT_EQ(w->saved[0].first, BTM_LE_KEY_LENC);
  EXPECT_EQ(w->saved[1].first, BTM_LE_KEY_PENC);
  EXPECT_EQ(Bytes(w->saved[0].second.lenc_key.ltk, w->saved[0].second.lenc_key.ltk + 16), ltk);
}

// OOB data: the reply for another address is ignored, the first 16 of 20 bytes become the
// TK, an empty reply fails with 0x02; Secure Connections OOB fails at once with 0x02.
TEST_F(SmpPairingTest, OobReplies) {
  w->io = {SMP_IO_CAP_NONE, SMP_OOB_PRESENT, SMP_AUTH_BOND, 16, 0x07, 0x07};
  SlaveFeatureExchange({0x01, 0x03, 0x01, 0x01, 0x10, 0x07, 0x07});
  ASSERT_TRUE(HasEvent(SMP_OOB_REQ_EVT));
  UINT8 oob[20];
  for (int i = 0; i < 20; i++)
    oob[i] = (UINT8)(0x30 + i);
  SMP_OobDataReply((UINT8 *)kOther, SMP_SUCCESS, 20, oob);
  EXPECT_EQ(smp_cb.state, SMP_ST_WAIT_APP_RSP);
  SMP_OobDataReply((UINT8 *)kPeer, SMP_SUCCESS, 20, oob);
  PumpRand();
  EXPECT_EQ(Bytes(smp_cb.tk, smp_cb.tk + 16), Bytes(oob, oob + 16));
  EXPECT_EQ(smp_cb.state, SMP_ST_WAIT_CONFIRM);

  Restart();
  w->io = {SMP_IO_CAP_NONE, SMP_OOB_PRESENT, SMP_AUTH_BOND, 16, 0x07, 0x07};
  SlaveFeatureExchange({0x01, 0x03, 0x01, 0x01, 0x10, 0x07, 0x07});
  SMP_OobDataReply((UINT8 *)kPeer, SMP_SUCCESS, 0, oob);
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x02}));
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_OOB_FAIL}));

  Restart();
  w->io = {SMP_IO_CAP_NONE, SMP_OOB_NONE, SMP_AUTH_BOND | 0x08, 16, 0x07, 0x07};
  SlaveFeatureExchange({0x01, 0x03, 0x01, 0x09, 0x10, 0x07, 0x07});
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x02}));
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_OOB_FAIL}));
}

// A Security Request at the master: from a peer without a device record it is dropped without
// a completion; from a known peer it is granted and answered with a Pairing Request.
TEST_F(SmpPairingTest, SecurityRequestAtMaster) {
  w->role = SMP_ROLE_MASTER;
  w->have_dev = false;
  Rx({0x0B, 0x01});
  EXPECT_TRUE(w->events.empty());
  EXPECT_TRUE(w->sent.empty());
  EXPECT_EQ(smp_cb.state, SMP_ST_IDLE);

  w->have_dev = true;
  Rx({0x0B, 0x01});
  ASSERT_TRUE(HasEvent(SMP_SEC_REQUEST_EVT));
  SMP_SecurityGrant((UINT8 *)kPeer, SMP_SUCCESS);
  EXPECT_EQ(TakeSent(), (Bytes{0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}));
  EXPECT_EQ(smp_cb.state, SMP_ST_PAIR_REQ_RSP);
}

// Numeric comparison as slave: the number shown is g2 over the master's and the slave's keys
// and nonces, reduced to six digits; refusing it puts Pairing Failed 0x0C on the air.
TEST_F(ScPasskeyTest, NumericComparisonRefused) {
  w->io = {SMP_IO_CAP_IO, SMP_OOB_NONE, SMP_AUTH_BOND | 0x04 | 0x08, 16, 0x07, 0x07};
  SlaveFeatureExchange({0x01, 0x01, 0x00, 0x0D, 0x10, 0x07, 0x07});
  Rx(Cat({{0x0C}, kGx, kGy}));
  Bytes pkb = TakeSent();
  ASSERT_EQ(pkb.size(), 65u);
  const Bytes pkbx(pkb.begin() + 1, pkb.begin() + 33);
  ASSERT_EQ(TakeSent()[0], 0x03);
  const Bytes na(16, 0x5C);
  Rx(Cat({{0x04}, na}));
  Bytes nb_pdu = TakeSent();
  const Bytes nb(nb_pdu.begin() + 1, nb_pdu.end());
  ASSERT_TRUE(HasEvent(SMP_NC_REQ_EVT));
  const Bytes g2 = Cmac(na, Cat({nb, pkbx, kGx}));
  const UINT32 expect = (g2[0] | g2[1] << 8 | g2[2] << 16 | (UINT32)g2[3] << 24) % 1000000;
  for (auto &e : w->events) {
    if (e.first == SMP_NC_REQ_EVT) {
      EXPECT_EQ(e.second.passkey, expect);
    }
  }
  SMP_ConfirmReply((UINT8 *)kPeer, 1);
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x0C}));
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_NUMERIC_COMPAR_FAIL}));
}

// The ends of a pairing: the response timer, link loss during pairing and while the master is
// idle after SMP_Pair, and a failing responder that completes once, after transmission.
TEST_F(SmpPairingTest, Ends) {
  SlaveFeatureExchange({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
  EXPECT_TRUE(w->timer_running);
  smp_rsp_timeout(nullptr);
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_RSP_TIMEOUT}));

  w->events.clear();
  SlaveFeatureExchange({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
  LinkLost();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_CONN_TOUT}));

  w->events.clear();
  w->role = SMP_ROLE_MASTER;
  w->io.auth_req = 0;
  ASSERT_EQ(SMP_Pair((UINT8 *)kPeer), SMP_STARTED);
  LinkLost();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_FAIL}));

  // The responder refuses the grant: Pairing Failed, then one completion after transmission.
  w->events.clear();
  w->sent.clear();
  w->role = SMP_ROLE_SLAVE;
  Rx({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
  SMP_SecurityGrant((UINT8 *)kPeer, SMP_REPEATED_ATTEMPTS);
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x09}));
  EXPECT_TRUE(Completions().empty());
  // A new request before that Pairing Failed went out is refused; the failure stays a failure.
  Rx({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x05}));
  TxDone();
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_REPEATED_ATTEMPTS}));
}

// Legacy pairing as slave, a master sending its confirm and random value before the slave's TK
// is known: with passkey entry before the passkey is typed, with passkey display while the
// controller has not yet given the random number the passkey is drawn from. Against a TK of
// zeros the master's confirm would check out; instead the slave answers neither PDU with its
// own, the random value ends the pairing, nothing is encrypted and no key is stored.
TEST_F(SmpPairingTest, EarlyConfirmAndRandomSkipNoPasskey) {
  struct Case {
    const char *name;
    tSMP_IO_CAP io;
    Bytes preq;
  };
  const std::vector<Case> cases = {
      {"passkey entry", SMP_IO_CAP_IN, {0x01, 0x00, 0x00, 0x05, 0x10, 0x07, 0x07}},
      {"passkey display", SMP_IO_CAP_OUT, {0x01, 0x02, 0x00, 0x05, 0x10, 0x07, 0x07}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    w->io = {c.io, SMP_OOB_NONE, SMP_AUTH_BOND | SMP_AUTH_YN_BIT, 16, 0x07, 0x07};
    w->hold_rand = true;
    const Bytes pres = SlaveFeatureExchange(c.preq);
    ASSERT_EQ(pres[0], 0x02);
    ASSERT_EQ(c.io == SMP_IO_CAP_IN, HasEvent(SMP_PASSKEY_REQ_EVT));
    const Bytes mrand(16, 0x3C);
    Rx(Cat({{0x03}, C1(Bytes(16, 0), mrand, c.preq, pres, false)}));
    EXPECT_TRUE(w->sent.empty());
    Rx(Cat({{0x04}, mrand}));
    EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x08}));
    EXPECT_FALSE(smp_proc_ltk_request((UINT8 *)kPeer));
    TxDone();
    EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_PAIR_FAIL_UNKNOWN}));
    w->hold_rand = false;
    PumpRand();
    EXPECT_TRUE(w->sent.empty());
    EXPECT_TRUE(w->ltk_replies.empty());
    EXPECT_TRUE(w->saved.empty());
  }

  // A master whose confirm simply comes before the passkey is typed is answered once it is.
  Restart();
  w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, SMP_AUTH_BOND | SMP_AUTH_YN_BIT, 16, 0x07, 0x07};
  const Bytes preq = cases[0].preq;
  const Bytes pres = SlaveFeatureExchange(preq);
  Bytes tk(16, 0);
  tk[0] = 0x40, tk[1] = 0xE2, tk[2] = 0x01;  // 123456
  const Bytes mrand(16, 0x3C);
  Rx(Cat({{0x03}, C1(tk, mrand, preq, pres, false)}));
  EXPECT_TRUE(w->sent.empty());
  SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, 123456);
  PumpRand();
  const Bytes sconfirm = TakeSent();
  ASSERT_EQ(sconfirm[0], 0x03);
  Rx(Cat({{0x04}, mrand}));
  const Bytes srand_pdu = TakeSent();
  ASSERT_EQ(srand_pdu[0], 0x04);
  const Bytes srand(srand_pdu.begin() + 1, srand_pdu.end());
  EXPECT_EQ(Bytes(sconfirm.begin() + 1, sconfirm.end()), C1(tk, srand, preq, pres, false));
  ASSERT_TRUE(smp_proc_ltk_request((UINT8 *)kPeer));
  EXPECT_EQ(w->ltk_replies, (std::vector<Bytes>{S1(tk, mrand, srand)}));
  EXPECT_EQ(smp_pairing_key_sec_level((UINT8 *)kPeer), SMP_SEC_AUTHENTICATED);
}

// Before the device manager grants a peer's Pairing Request and the slave has answered it,
// nothing but that request counts: a confirm and random value computed over the unanswered
// exchange (the slave's fields as they stand) are not taken, the controller's LTK request is
// left to the device manager's stored keys, and an encryption sends and stores no key. The
// grant still leads to the ordinary answer, whose key size is never below 7.
TEST_F(SmpPairingTest, NothingCountsBeforeTheGrantAndResponse) {
  const Bytes preq = {0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07};
  Rx(preq);
  ASSERT_TRUE(HasEvent(SMP_SEC_REQUEST_EVT));
  const Bytes unanswered = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x07};
  const Bytes mrand(16, 0x5A);
  Rx(Cat({{0x03}, C1(Bytes(16, 0), mrand, preq, unanswered, false)}));
  Rx(Cat({{0x04}, mrand}));
  EXPECT_TRUE(w->sent.empty());
  EXPECT_FALSE(smp_proc_ltk_request((UINT8 *)kPeer));
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  PumpRand();
  EXPECT_TRUE(w->sent.empty());
  EXPECT_TRUE(w->saved.empty());
  EXPECT_EQ(smp_cb.state, SMP_ST_WAIT_APP_RSP);

  w->io.max_key_size = 0;
  SMP_SecurityGrant((UINT8 *)kPeer, SMP_SUCCESS);
  PumpRand();
  EXPECT_EQ(TakeSent(), (Bytes{0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}));
  EXPECT_TRUE(w->sent.empty());  // the confirm dropped earlier is not answered
}

// As master offering and asking only the encryption key, a Pairing Response that asks for
// more is cut to the request: only the LTK with its EDIV and Rand is taken and given; the
// peer's identity and signing keys are neither stored (the record keeps its address) nor
// answered with the local ones.
TEST_F(SmpPairingTest, MasterCutsAWidenedKeyDistribution) {
  w->role = SMP_ROLE_MASTER;
  w->io = {SMP_IO_CAP_NONE, SMP_OOB_NONE, SMP_AUTH_BOND, 16, 0x01, 0x01};
  ASSERT_EQ(SMP_Pair((UINT8 *)kPeer), SMP_STARTED);
  smp_connect_cback((UINT8 *)kPeer, TRUE, 0, BT_TRANSPORT_LE);
  PumpRand();
  const Bytes preq = TakeSent();
  ASSERT_EQ(preq, (Bytes{0x01, 0x03, 0x00, 0x01, 0x10, 0x01, 0x01}));
  const Bytes pres = {0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07};
  Rx(pres);
  ASSERT_EQ(TakeSent()[0], 0x03);
  const Bytes srand(16, 0x66);
  Rx(Cat({{0x03}, C1(Bytes(16, 0), srand, preq, pres, true)}));
  ASSERT_EQ(TakeSent()[0], 0x04);
  Rx(Cat({{0x04}, srand}));
  ASSERT_EQ(w->enc_started.size(), 1u);
  TxDone();
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  PumpRand();
  EXPECT_TRUE(w->sent.empty());
  Rx(Cat({{0x06}, Bytes(16, 0xA1)}));
  Rx(Cat({{0x07, 0x34, 0x12}, Bytes(8, 0xB2)}));
  Rx(Cat({{0x08}, Bytes(16, 0xC3)}));
  Rx(Cat({{0x09, 0x00}, AddrLsb(kOther)}));
  Rx(Cat({{0x0A}, Bytes(16, 0xD4)}));
  EXPECT_EQ(SentCodes(), (std::vector<UINT8>{0x06, 0x07}));
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_SUCCESS}));
  EXPECT_EQ(SavedTypes(), (std::vector<UINT8>{BTM_LE_KEY_PENC, BTM_LE_KEY_LENC}));
}

// Only what the pairing takes restarts the 30 s response timer, besides what it sends: a
// Security Request, which a slave has no use for, sent every 29 s leaves the pairing to end 30 s
// after the slave's last PDU, and another peer can pair then.
TEST_F(SmpPairingTest, UntakenPdusDoNotKeepThePairingAlive) {
  SlaveFeatureExchange({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
  ASSERT_EQ(w->deadline, 30);
  w->now = 29;
  Rx({0x0B, 0x01});
  EXPECT_EQ(w->deadline, 30);
  w->now = 30;
  smp_rsp_timeout(nullptr);
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_RSP_TIMEOUT}));

  w->sent.clear();
  w->events.clear();
  Rx({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}, kOther);
  ASSERT_TRUE(HasEvent(SMP_SEC_REQUEST_EVT));
  SMP_SecurityGrant((UINT8 *)kOther, SMP_SUCCESS);
  ASSERT_FALSE(w->sent.empty());
  EXPECT_EQ(Bytes(w->sent[0].to, w->sent[0].to + 6), Bytes(kOther, kOther + 6));
  EXPECT_EQ(w->sent[0].pdu[0], 0x02);
}

// The master's keys are taken only after the slave's own went out and each only after its
// predecessor: an Encryption Information while the slave's LTK is being drawn, a Master
// Identification without its Encryption Information, an Identity Address Information without
// its Identity Information and an identity before the encryption key store nothing. In order,
// the same keys are stored with the values sent.
TEST_F(SmpPairingTest, KeyPdusOnlyInTheirOrder) {
  SlaveJustWorksToLtk();
  w->hold_rand = true;
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  ASSERT_EQ(smp_cb.state, SMP_ST_BOND_PENDING);
  Rx(Cat({{0x06}, Bytes(16, 0xEE)}));
  w->hold_rand = false;
  PumpRand();
  ASSERT_EQ(SentCodes(), (std::vector<UINT8>{0x03, 0x04, 0x06, 0x07, 0x08, 0x09, 0x0A}));
  TxDone();
  const size_t own = w->saved.size();
  Rx(Cat({{0x07, 0x34, 0x12}, Bytes(8, 0xB2)}));
  Rx(Cat({{0x09, 0x00}, AddrLsb(kOther)}));
  Rx(Cat({{0x08}, Bytes(16, 0xC3)}));
  Rx(Cat({{0x0A}, Bytes(16, 0xD4)}));
  EXPECT_EQ(w->saved.size(), own);

  Rx(Cat({{0x06}, Bytes(16, 0xA1)}));
  Rx(Cat({{0x07, 0x34, 0x12}, Bytes(8, 0xB2)}));
  Rx(Cat({{0x08}, Bytes(16, 0xC3)}));
  Rx(Cat({{0x09, 0x00}, AddrLsb(kOther)}));
  Rx(Cat({{0x0A}, Bytes(16, 0xD4)}));
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_SUCCESS}));
  ASSERT_EQ(SavedTypes(own),
            (std::vector<UINT8>{BTM_LE_KEY_PENC, BTM_LE_KEY_PID, BTM_LE_KEY_PCSRK}));
  const tBTM_LE_KEY_VALUE &penc = w->saved[own].second, &pid = w->saved[own + 1].second;
  EXPECT_EQ(Bytes(penc.penc_key.ltk, penc.penc_key.ltk + 16), Bytes(16, 0xA1));
  EXPECT_EQ(Bytes(pid.pid_key.irk, pid.pid_key.irk + 16), Bytes(16, 0xC3));
}

}  // namespace

// A peer's Pairing Failed ends the pairing failed whatever reason it names: reason 0x00 is
// no success, and the completion never carries the security level the pairing was heading for.
TEST_F(SmpPairingTest, PeersPairingFailedNeverCompletesAsSuccess) {
  for (UINT8 reason : {UINT8{0x00}, UINT8{0x03}}) {
    SCOPED_TRACE(reason);
    Restart();
    w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, SMP_AUTH_BOND | SMP_AUTH_YN_BIT, 16, 0x07, 0x07};
    SlaveFeatureExchange({0x01, 0x04, 0x00, 0x05, 0x10, 0x07, 0x07});  // passkey entry locally
    ASSERT_TRUE(HasEvent(SMP_PASSKEY_REQ_EVT));
    Rx({0x05, reason});
    TxDone();
    ASSERT_FALSE(w->events.empty());
    EXPECT_EQ(w->events.back().first, SMP_COMPLT_EVT);
    EXPECT_NE(w->events.back().second.cmplt.reason, SMP_SUCCESS);
    EXPECT_EQ(w->events.back().second.cmplt.sec_level, SMP_SEC_NONE);
    EXPECT_EQ(smp_cb.state, SMP_ST_IDLE);
  }
}

// A peer that sends back the local confirm or random value passes any check that compares the
// value with itself: c1 over the master's own random is the master's own confirm, whatever the
// TK. A confirm, commitment or random equal to the local one is refused with Pairing Failed
// 0x04 before anything further goes out (the master's random stays secret), and no key
// reaches the controller. (A legacy random can only pass with its confirm reflected too.)
TEST_F(ScPasskeyTest, ReflectedConfirmCommitmentOrRandomIsRefused) {
  const Bytes jw_req = {0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07};
  struct Case {
    const char *name;
    std::function<void()> run;  // ends with the reflected PDU received
  };
  const std::vector<Case> cases = {
      {"legacy master, the slave's confirm and random",
       [&] {
         Bytes preq, pres;
         const Bytes mconfirm = MasterLegacyPasskeyToConfirm(&preq, &pres, 123456);
         ASSERT_EQ(mconfirm.size(), 17u);
         Rx(mconfirm);
       }},
      {"legacy slave, the master's confirm",
       [&] {
         SlaveFeatureExchange(jw_req);
         Rx(Cat({{0x03}, Bytes(smp_cb.confirm, smp_cb.confirm + 16)}));
       }},
      {"secure connections master, the slave's commitment",
       [&] {
         Start(123456, false);
         const Bytes ca = TakeSent();
         ASSERT_EQ(ca.size(), 17u);
         Rx(ca);
       }},
      {"secure connections slave, the master's nonce",
       [&] {
         w->io = {SMP_IO_CAP_NONE, SMP_OOB_NONE, SMP_AUTH_BOND | SMP_SC_SUPPORT_BIT, 16, 7, 7};
         SlaveFeatureExchange({0x01, 0x03, 0x00, 0x09, 0x10, 0x07, 0x07});
         Rx(Cat({{0x0C}, kGx, kGy}));
         ASSERT_EQ(TakeCode(), 0x0C);
         ASSERT_EQ(TakeCode(), 0x03);
         Rx(Cat({{0x04}, Bytes(smp_cb.rand, smp_cb.rand + 16)}));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    c.run();
    EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x04}));
    EXPECT_TRUE(w->sent.empty());
    TxDone();
    EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_CONFIRM_VALUE_ERR}));
    EXPECT_FALSE(smp_proc_ltk_request((UINT8 *)kPeer));
    EXPECT_TRUE(w->enc_started.empty());
    EXPECT_TRUE(w->ltk_replies.empty());
  }
}

// Identity Address Information naming a bonded device's address, against the device manager's
// own records: the bonded device keeps its record and its LTK, EDIV and Rand, and its address
// still finds them; the newcomer keeps its own address and keys.
TEST_F(SmpPairingTest, IdentityAddressOfABondedDeviceIsNotTaken) {
  const BD_ADDR kBonded = {0x00, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0};
  w->real_records = true;
  memset(btm_cb.sec_dev_rec, 0, sizeof(btm_cb.sec_dev_rec));
  tBTM_SEC_DEV_REC *p_bonded = btm_sec_alloc_dev(kBonded);
  ASSERT_NE(p_bonded, nullptr);
  tBTM_LE_KEY_VALUE v = {};
  memset(v.penc_key.ltk, 0x77, 16);
  memset(v.penc_key.rand, 0x88, 8);
  v.penc_key.ediv = 0x4321;
  v.penc_key.sec_level = SMP_SEC_AUTHENTICATED;
  v.penc_key.key_size = 16;
  btm_sec_save_le_key((UINT8 *)kBonded, BTM_LE_KEY_PENC, &v, FALSE);
  tBTM_SEC_DEV_REC *p_new = btm_sec_alloc_dev(kPeer);
  ASSERT_NE(p_new, nullptr);

  SlaveJustWorksToLtk();
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  PumpRand();
  TxDone();
  Rx(Cat({{0x06}, Bytes(16, 0xA1)}));
  Rx(Cat({{0x07, 0x34, 0x12}, Bytes(8, 0xB2)}));
  Rx(Cat({{0x08}, Bytes(16, 0xC3)}));
  Rx(Cat({{0x09, BLE_ADDR_PUBLIC}, AddrLsb(kBonded)}));
  Rx(Cat({{0x0A}, Bytes(16, 0xD4)}));
  TxDone();
  ASSERT_EQ(Completions().size(), 1u);

  ASSERT_EQ(btm_find_dev(kBonded), p_bonded);
  EXPECT_EQ(Bytes(p_bonded->bd_addr, p_bonded->bd_addr + 6), Bytes(kBonded, kBonded + 6));
  EXPECT_EQ(Bytes(p_bonded->ble.keys.pltk, p_bonded->ble.keys.pltk + 16), Bytes(16, 0x77));
  EXPECT_EQ(Bytes(p_bonded->ble.keys.rand, p_bonded->ble.keys.rand + 8), Bytes(8, 0x88));
  EXPECT_EQ(p_bonded->ble.keys.ediv, 0x4321);
  EXPECT_TRUE(p_bonded->sec_flags & BTM_SEC_FLAG_LE_LINK_KEY_AUTHED);
  ASSERT_EQ(btm_find_dev(kPeer), p_new);
  EXPECT_EQ(Bytes(p_new->bd_addr, p_new->bd_addr + 6), Bytes(kPeer, kPeer + 6));
  EXPECT_EQ(Bytes(p_new->ble.keys.pltk, p_new->ble.keys.pltk + 16), Bytes(16, 0xA1));
  memset(btm_cb.sec_dev_rec, 0, sizeof(btm_cb.sec_dev_rec));
}

// A peer's keypress never takes the place of the question put to the local user: the passkey
// typed in legacy pairing and the comparison confirmed in Secure Connections (keypresses
// agreed) are taken and the pairing runs to its end. (Secure Connections passkey entry:
// ScPasskeyTest.TwentyRoundsThenKeys.)
TEST_F(ScPasskeyTest, PeerKeypressLeavesTheUsersQuestion) {
  // Legacy passkey entry as slave without bonding: it ends at encryption.
  w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, SMP_AUTH_YN_BIT, 16, 0, 0};
  const Bytes preq = {0x01, 0x04, 0x00, 0x04, 0x10, 0x00, 0x00};
  const Bytes pres = SlaveFeatureExchange(preq);
  ASSERT_TRUE(HasEvent(SMP_PASSKEY_REQ_EVT));
  Rx({0x0E, SMP_SC_KEY_STARTED});
  SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, 123456);
  PumpRand();
  Bytes tk(16, 0);
  tk[0] = 0x40, tk[1] = 0xE2, tk[2] = 0x01;  // 123456
  const Bytes mrand(16, 0x3C);
  Rx(Cat({{0x03}, C1(tk, mrand, preq, pres, false)}));
  ASSERT_EQ(TakeCode(), 0x03);
  Rx(Cat({{0x04}, mrand}));
  const Bytes srand_pdu = TakeSent();
  ASSERT_EQ(srand_pdu.size(), 17u);
  ASSERT_TRUE(smp_proc_ltk_request((UINT8 *)kPeer));
  EXPECT_EQ(w->ltk_replies,
            std::vector<Bytes>{S1(tk, mrand, Bytes(srand_pdu.begin() + 1, srand_pdu.end()))});
  TxDone();
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  ASSERT_EQ(Completions(), (std::vector<UINT8>{SMP_SUCCESS}));
  EXPECT_EQ(w->events.back().second.cmplt.sec_level, SMP_SEC_AUTHENTICATED);

  // Numeric comparison as slave, keypresses agreed, no bonding.
  Restart();
  w->io = {SMP_IO_CAP_IO, SMP_OOB_NONE, 0x04 | 0x08 | SMP_KP_SUPPORT_BIT, 16, 0, 0};
  const Bytes sc_req = {0x01, 0x01, 0x00, 0x1C, 0x10, 0x00, 0x00};
  const Bytes sc_pres = SlaveFeatureExchange(sc_req);
  Rx(Cat({{0x0C}, kGx, kGy}));
  const Bytes pkb = TakeSent();
  ASSERT_EQ(pkb.size(), 65u);
  ASSERT_EQ(TakeCode(), 0x03);
  const Bytes na(16, 0x5C);
  Rx(Cat({{0x04}, na}));
  const Bytes nb_pdu = TakeSent();
  ASSERT_EQ(nb_pdu.size(), 17u);
  ASSERT_TRUE(HasEvent(SMP_NC_REQ_EVT));
  Rx({0x0E, SMP_SC_KEY_ENTERED});
  SMP_ConfirmReply((UINT8 *)kPeer, SMP_SUCCESS);
  ScSlaveStage2(Bytes(pkb.begin() + 1, pkb.begin() + 33), na,
                Bytes(nb_pdu.begin() + 1, nb_pdu.end()), sc_req, sc_pres);
  TxDone();
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  ASSERT_EQ(Completions(), (std::vector<UINT8>{SMP_SUCCESS}));
  EXPECT_EQ(w->events.back().second.cmplt.sec_level, SMP_SEC_AUTHENTICATED);
}

// A keypress changes nothing a pairing waits for: in legacy pairing and where keypresses were
// not agreed it is not taken, and where they were it does not restart the response timer. A
// peer sending one every 29 s while the local user is asked for a passkey does not keep the
// pairing past 30 s from its last PDU.
TEST_F(SmpPairingTest, KeypressesDoNotKeepAPairingAlive) {
  struct Case {
    const char *name;
    UINT8 auth;  // both sides'
    bool sc;
  };
  const std::vector<Case> cases = {
      {"legacy", SMP_AUTH_BOND | SMP_AUTH_YN_BIT | SMP_KP_SUPPORT_BIT, false},
      {"secure connections, not agreed", SMP_AUTH_BOND | SMP_AUTH_YN_BIT | SMP_SC_SUPPORT_BIT,
       true},
      {"secure connections, agreed",
       SMP_AUTH_BOND | SMP_AUTH_YN_BIT | SMP_SC_SUPPORT_BIT | SMP_KP_SUPPORT_BIT, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, c.auth, 16, 0x07, 0x07};
    SlaveFeatureExchange({0x01, 0x00, 0x00, c.auth, 0x10, 0x07, 0x07});  // the master displays
    if (c.sc)
      Rx(Cat({{0x0C}, kGx, kGy}));
    ASSERT_TRUE(HasEvent(SMP_PASSKEY_REQ_EVT));
    ASSERT_EQ(w->deadline, 30);
    w->now = 29;
    Rx({0x0E, SMP_SC_KEY_ENTERED});
    EXPECT_EQ(w->deadline, 30);
    w->now = 30;
    smp_rsp_timeout(nullptr);
    TxDone();
    EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_RSP_TIMEOUT}));
  }
}

// While a local pairing waits for its link, another device's Pairing Request or Security
// Request is refused with 0x05: the pending pairing keeps the control block and starts when its
// channel comes up.
TEST_F(SmpPairingTest, PendingLocalStartRefusesOtherDevices) {
  const std::vector<std::pair<UINT8, Bytes>> cases = {
      {SMP_ROLE_SLAVE, {0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}},
      {SMP_ROLE_MASTER, {0x0B, 0x01}},
  };
  for (const auto &[role, pdu] : cases) {
    SCOPED_TRACE(role);
    Restart();
    w->role = SMP_ROLE_MASTER;
    w->other_role = role;
    ASSERT_EQ(SMP_Pair((UINT8 *)kPeer), SMP_STARTED);
    Rx(pdu, kOther);
    ASSERT_EQ(w->sent.size(), 1u);
    EXPECT_EQ(Bytes(w->sent[0].to, w->sent[0].to + 6), Bytes(kOther, kOther + 6));
    EXPECT_EQ(w->sent[0].pdu, (Bytes{0x05, 0x05}));
    EXPECT_TRUE(w->events.empty());
    w->sent.clear();
    smp_connect_cback((UINT8 *)kPeer, TRUE, 0, BT_TRANSPORT_LE);
    PumpRand();
    ASSERT_EQ(w->sent.size(), 1u);
    EXPECT_EQ(Bytes(w->sent[0].to, w->sent[0].to + 6), Bytes(kPeer, kPeer + 6));
    EXPECT_EQ(w->sent[0].pdu[0], 0x01);
  }
}

// A failed pairing whose Pairing Failed is never reported sent (the link went and its queue
// with it, or the controller withholds its credits) still ends, once and with its own reason:
// at link loss or when the response timer expires. Then the next device pairs. As responder,
// and as initiator of a pairing a Security Request asked for.
TEST_F(SmpPairingTest, FailedPairingEndsWithItsPairingFailedUnsent) {
  struct Case {
    const char *name;
    bool responder;
    bool link_lost;  // else the credits are withheld until the timer
  };
  const std::vector<Case> cases = {{"responder, link lost", true, true},
                                   {"responder, credits withheld", true, false},
                                   {"initiator, link lost", false, true},
                                   {"initiator, credits withheld", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    UINT8 reason;
    if (c.responder) {
      Rx({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
      SMP_SecurityGrant((UINT8 *)kPeer, SMP_REPEATED_ATTEMPTS);
      reason = SMP_REPEATED_ATTEMPTS;
    } else {
      w->role = SMP_ROLE_MASTER;
      Rx({0x0B, 0x01});
      SMP_SecurityGrant((UINT8 *)kPeer, SMP_SUCCESS);
      ASSERT_EQ(TakeCode(), 0x01);
      Rx({0x02, 0x03, 0x00, 0x01, 0x06, 0x07, 0x07});  // key size 6
      reason = SMP_INVALID_PARAMETERS;
    }
    EXPECT_EQ(TakeSent(), (Bytes{0x05, reason}));
    EXPECT_TRUE(Completions().empty());
    if (c.link_lost) {
      LinkLost();
    } else {
      ASSERT_TRUE(w->timer_running);
      smp_rsp_timeout(nullptr);
    }
    EXPECT_EQ(Completions(), (std::vector<UINT8>{reason}));
    EXPECT_EQ(smp_cb.state, SMP_ST_IDLE);
    TxDone();  // a late report of the Pairing Failed changes nothing
    EXPECT_EQ(Completions(), (std::vector<UINT8>{reason}));

    w->events.clear();
    w->other_role = SMP_ROLE_SLAVE;
    Rx({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}, kOther);
    EXPECT_TRUE(HasEvent(SMP_SEC_REQUEST_EVT));
    EXPECT_TRUE(w->sent.empty());
  }
}

// A refusal sent to a second device counts for that device only: lost with its link, it does
// not hold up the completion of the pairing under way.
TEST_F(SmpPairingTest, RefusalLostWithASecondDeviceDoesNotHoldUpThePairing) {
  SlaveJustWorksToLtk();
  smp_link_encrypted((UINT8 *)kPeer, TRUE);
  PumpRand();
  Rx({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}, kOther);
  ASSERT_EQ(Bytes(w->sent.back().to, w->sent.back().to + 6), Bytes(kOther, kOther + 6));
  EXPECT_EQ(w->sent.back().pdu, (Bytes{0x05, 0x05}));
  LinkLost(kOther);
  Rx(Cat({{0x06}, Bytes(16, 0xA1)}));
  Rx(Cat({{0x07, 0x34, 0x12}, Bytes(8, 0xB2)}));
  Rx(Cat({{0x08}, Bytes(16, 0xC3)}));
  Rx(Cat({{0x09, 0x00}, AddrLsb(kOther)}));
  Rx(Cat({{0x0A}, Bytes(16, 0xD4)}));
  EXPECT_TRUE(Completions().empty());
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_SUCCESS}));
}

// A legacy master whose Pairing Request sets the keypress bit without Secure Connections pairs:
// the confirm values cover its request as it was sent.
TEST_F(SmpPairingTest, LegacyRequestWithTheKeypressBitPairs) {
  SlaveJustWorksToLtk({0x01, 0x03, 0x00, 0x11, 0x10, 0x07, 0x07});
  EXPECT_TRUE(Completions().empty());
}

// The pairing peer's channel reported up while its failed pairing waits for the Pairing Failed
// to go out starts nothing on the block that is about to be cleared: the completion that
// follows is the failure's, not a success of a pairing that never ran.
TEST_F(SmpPairingTest, ChannelUpWhileAFailureWaitsStartsNothing) {
  Rx({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
  SMP_SecurityGrant((UINT8 *)kPeer, SMP_REPEATED_ATTEMPTS);
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x09}));
  w->events.clear();
  smp_connect_cback((UINT8 *)kPeer, TRUE, 0, BT_TRANSPORT_LE);
  PumpRand();
  EXPECT_TRUE(w->events.empty());
  EXPECT_TRUE(w->sent.empty());
  TxDone();
  EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_REPEATED_ATTEMPTS}));
  EXPECT_EQ(w->events.back().second.cmplt.sec_level, SMP_SEC_NONE);
}

// A passkey answer is taken once, while a passkey is asked. Answered again during key
// distribution (the master waiting for the slave's keys, the slave for the master's), it sends
// and stores nothing: no Encryption Information with an LTK of zeros or of the peer's; the
// local distribution then goes out whole, with the LTK drawn for it.
TEST_F(SmpPairingTest, RepeatedPasskeyReplyInKeyDistributionSendsAndStoresNothing) {
  Bytes tk(16, 0);
  tk[0] = 0x40, tk[1] = 0xE2, tk[2] = 0x01;  // 123456
  for (bool master : {true, false}) {
    SCOPED_TRACE(master ? "master" : "slave");
    Restart();
    if (master) {
      Bytes preq, pres;
      ASSERT_EQ(MasterLegacyPasskeyToConfirm(&preq, &pres, 123456)[0], 0x03);
      const Bytes srand(16, 0x6D);
      Rx(Cat({{0x03}, C1(tk, srand, preq, pres, true)}));
      ASSERT_EQ(TakeCode(), 0x04);
      Rx(Cat({{0x04}, srand}));
      ASSERT_EQ(w->enc_started.size(), 1u);
      TxDone();
      smp_link_encrypted((UINT8 *)kPeer, TRUE);
      PumpRand();
    } else {
      w->io = {SMP_IO_CAP_IN, SMP_OOB_NONE, SMP_AUTH_BOND | SMP_AUTH_YN_BIT, 16, 0x07, 0x07};
      const Bytes preq = {0x01, 0x00, 0x00, 0x05, 0x10, 0x07, 0x07};  // the master displays
      const Bytes pres = SlaveFeatureExchange(preq);
      SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, 123456);
      PumpRand();
      const Bytes mrand(16, 0x6D);
      Rx(Cat({{0x03}, C1(tk, mrand, preq, pres, false)}));
      ASSERT_EQ(TakeCode(), 0x03);
      Rx(Cat({{0x04}, mrand}));
      ASSERT_EQ(TakeCode(), 0x04);
      ASSERT_TRUE(smp_proc_ltk_request((UINT8 *)kPeer));
      TxDone();
      smp_link_encrypted((UINT8 *)kPeer, TRUE);
      PumpRand();
      ASSERT_EQ(SentCodes(), (std::vector<UINT8>{0x06, 0x07, 0x08, 0x09, 0x0A}));
      w->sent.clear();
      TxDone();
      Rx(Cat({{0x06}, Bytes(16, 0xA1)}));
    }
    ASSERT_EQ(smp_cb.state, SMP_ST_BOND_PENDING);
    ASSERT_TRUE(w->sent.empty());
    const size_t saved = w->saved.size();
    SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, 123456);
    PumpRand();
    EXPECT_TRUE(w->sent.empty());
    EXPECT_EQ(w->saved.size(), saved);

    if (master)
      Rx(Cat({{0x06}, Bytes(16, 0xA1)}));
    Rx(Cat({{0x07, 0x34, 0x12}, Bytes(8, 0xB2)}));
    Rx(Cat({{0x08}, Bytes(16, 0xC3)}));
    Rx(Cat({{0x09, 0x00}, AddrLsb(kOther)}));
    Rx(Cat({{0x0A}, Bytes(16, 0xD4)}));
    TxDone();
    EXPECT_EQ(Completions(), (std::vector<UINT8>{SMP_SUCCESS}));
    std::vector<tBTM_LE_LENC_KEYS> lenc;
    for (auto &k : w->saved)
      if (k.first == BTM_LE_KEY_LENC)
        lenc.push_back(k.second.lenc_key);
    ASSERT_EQ(lenc.size(), 1u);
    EXPECT_NE(Bytes(lenc[0].ltk, lenc[0].ltk + 16), Bytes(16, 0));
    EXPECT_NE(Bytes(lenc[0].ltk, lenc[0].ltk + 16), Bytes(16, 0xA1));
    if (master) {
      ASSERT_EQ(SentCodes(), (std::vector<UINT8>{0x06, 0x07, 0x08, 0x09, 0x0A}));
      EXPECT_EQ(Bytes(w->sent[0].pdu.begin() + 1, w->sent[0].pdu.end()),
                Bytes(lenc[0].ltk, lenc[0].ltk + 16));
      EXPECT_NE(Bytes(w->sent[1].pdu.begin() + 3, w->sent[1].pdu.end()), Bytes(8, 0));
    }
  }
}

// The other answers likewise: a second passkey, OOB value or comparison answer given while the
// first is being worked on (the confirm still drawn, stage 2 begun) changes nothing.
TEST_F(ScPasskeyTest, SecondAnswerWhileTheFirstIsWorkedOnIsDropped) {
  for (bool oob : {false, true}) {
    SCOPED_TRACE(oob ? "oob" : "passkey");
    Restart();
    w->io = {SMP_IO_CAP_IN,
             (UINT8)(oob ? SMP_OOB_PRESENT : SMP_OOB_NONE),
             SMP_AUTH_BOND | SMP_AUTH_YN_BIT,
             16,
             0x07,
             0x07};
    SlaveFeatureExchange({0x01, 0x00, (UINT8)(oob ? 0x01 : 0x00), 0x05, 0x10, 0x07, 0x07});
    w->hold_rand = true;
    UINT8 first[16] = {0x40, 0xE2, 0x01}, second[16] = {0x3F, 0x42, 0x0F};
    if (oob) {
      SMP_OobDataReply((UINT8 *)kPeer, SMP_SUCCESS, 16, first);
      SMP_OobDataReply((UINT8 *)kPeer, SMP_SUCCESS, 16, second);
    } else {
      SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, 123456);
      SMP_PasskeyReply((UINT8 *)kPeer, SMP_SUCCESS, 999999);
    }
    EXPECT_EQ(Bytes(smp_cb.tk, smp_cb.tk + 16), Bytes(first, first + 16));
    EXPECT_EQ(w->rand_pending.size(), 1u);
  }

  // Numeric comparison as slave: confirmed twice, stage 2 runs once.
  Restart();
  w->io = {SMP_IO_CAP_IO, SMP_OOB_NONE, SMP_AUTH_BOND | 0x04 | 0x08, 16, 0x07, 0x07};
  SlaveFeatureExchange({0x01, 0x01, 0x00, 0x0D, 0x10, 0x07, 0x07});
  Rx(Cat({{0x0C}, kGx, kGy}));
  w->sent.clear();
  Rx(Cat({{0x04}, Bytes(16, 0x5C)}));
  ASSERT_TRUE(HasEvent(SMP_NC_REQ_EVT));
  SMP_ConfirmReply((UINT8 *)kPeer, SMP_SUCCESS);
  const tSMP_STATE state = smp_cb.state;
  SMP_ConfirmReply((UINT8 *)kPeer, SMP_NUMERIC_COMPAR_FAIL);
  EXPECT_EQ(smp_cb.state, state);
  EXPECT_EQ(SentCodes(), (std::vector<UINT8>{0x04}));
  EXPECT_TRUE(Completions().empty());
}

// A local start while another device's failed pairing waits for its Pairing Failed to go out is
// busy: the failure completes for that device with its own reason, never as a success of the
// new device, and the new device's own pairing then runs.
TEST_F(SmpPairingTest, LocalStartWhileAnotherDevicesFailureWaitsIsBusy) {
  Rx({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
  SMP_SecurityGrant((UINT8 *)kPeer, SMP_REPEATED_ATTEMPTS);
  EXPECT_EQ(TakeSent(), (Bytes{0x05, 0x09}));
  w->other_role = SMP_ROLE_MASTER;
  EXPECT_EQ(SMP_Pair((UINT8 *)kOther), SMP_BUSY);
  EXPECT_EQ(SMP_Pair((UINT8 *)kPeer), SMP_BUSY);
  TxDone();
  ASSERT_EQ(Completions(), (std::vector<UINT8>{SMP_REPEATED_ATTEMPTS}));
  EXPECT_EQ(w->event_addrs.back(), Bytes(kPeer, kPeer + 6));

  w->events.clear();
  ASSERT_EQ(SMP_Pair((UINT8 *)kOther), SMP_STARTED);
  smp_connect_cback((UINT8 *)kOther, TRUE, 0, BT_TRANSPORT_LE);
  PumpRand();
  ASSERT_FALSE(w->sent.empty());
  EXPECT_EQ(Bytes(w->sent[0].to, w->sent[0].to + 6), Bytes(kOther, kOther + 6));
  EXPECT_EQ(w->sent[0].pdu[0], 0x01);
  EXPECT_TRUE(Completions().empty());
}
