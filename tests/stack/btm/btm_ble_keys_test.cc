// LE keys and encryption, LE links, signing, parameters, the white list with the background
// connection, and the resolving list, driven through the device manager's entry points with
// the single-threaded task service: the queued commands' parameter bytes are read back from the
// transport mailbox. OpenSSL is the independent reference for the AES and CMAC values.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "btm_cmds.h"
#include "fake_gki.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/qlmr/qlmr_int.h"
#include "stack/smp/smp_int.h"

namespace {

using zivo::btm_test::Cmd;
using zivo::btm_test::TakeCommands;
using Bytes = std::vector<uint8_t>;
using Sends = std::vector<std::pair<uint16_t, Bytes>>;

// Several vendor operations leave under this one opcode, so the tests tell them apart by the first
// parameter byte: 14 writes a white-list entry with its attribute, 1 switches address resolution,
// 2 adds a resolving-list entry, 3 removes one and 4 clears the list.
constexpr uint16_t kVsMeta = 0xFCE9;

// Joins the parts in order, so an expected parameter block can be written field by field. An empty
// part adds nothing; ConnComplete relies on that for its optional addresses.
Bytes KeysCat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The argument is a copy, so the caller's bytes keep their order.
Bytes Rev(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}
// Addresses are held most significant byte first but travel in commands and events the other way
// round: 00 11 22 33 44 55 comes out as 55 44 33 22 11 00.
Bytes AddrLsb(const BD_ADDR a) {
  return Rev(Bytes(a, a + 6));
}
// Empties the mailbox, so each call returns only what was queued since the last read, and a check
// on it also proves that nothing else was sent. The callback and the LE Rand context of a command
// are dropped here; tests that must answer a command use TakeCommands directly.
Sends KeysSent() {
  Sends out;
  for (auto &c : TakeCommands())
    out.push_back({c.opcode, c.params});
  return out;
}
// Reduces the commands to their order, for checks where the parameters are not the point.
std::vector<uint16_t> Opcodes(const Sends &s) {
  std::vector<uint16_t> out;
  for (auto &c : s)
    out.push_back(c.first);
  return out;
}

// AES-128 of one block with the stack's byte order (key and data least significant byte first).
Bytes OpenSslAes(const uint8_t *key_lsb, const Bytes &plain_lsb) {
  // The output buffer is larger than the one block expected because EVP_EncryptUpdate may in
  // general write up to a block more than its input. It is cut back to 16 bytes before the
  // reversal; reversing all 32 would put the unused tail first.
  Bytes key = Rev(Bytes(key_lsb, key_lsb + 16)), in = Rev(plain_lsb), out(32);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  // With padding off, one full block in gives exactly one block out, so no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return Rev(out);
}

// The 8 most significant bytes of AES-CMAC, as the stack writes them: key, message and tag
// reversed against OpenSSL's byte order.
Bytes OpenSslCmac8(const uint8_t *key_lsb, const Bytes &msg_lsb) {
  Bytes key = Rev(Bytes(key_lsb, key_lsb + 16)), msg = Rev(msg_lsb), tag(16);
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX *c = EVP_MAC_CTX_new(mac);
  char cipher[] = "AES-128-CBC";
  // CMAC has no default cipher, so the name has to be passed as a parameter. The length 0 makes
  // OpenSSL take the string's own length.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(c, key.data(), key.size(), params);
  EVP_MAC_update(c, msg.data(), msg.size());
  size_t n = 0;
  EVP_MAC_final(c, tag.data(), &n, tag.size());
  EVP_MAC_CTX_free(c);
  EVP_MAC_free(mac);
  // The first eight tag bytes are the most significant in OpenSSL's order. Reversed, tag[7]
  // becomes byte 0 of the result, which is how the signature carries them.
  return Rev(Bytes(tag.begin(), tag.begin() + 8));
}

// Belongs together with kKeysSampleRpa: this key resolves that address, whose first three bytes 70
// 81 94 are the random part and whose last three 0D FB AA are the hash made from it. Changing one
// without the other breaks the tests that expect a match.
const uint8_t kKeysSampleIrkMsb[16] = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                                       0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};
// The two top bits of the first byte, 0x70, are 01, which marks a resolvable private address.
const BD_ADDR kKeysSampleRpa = {0x70, 0x81, 0x94, 0x0D, 0xFB, 0xAA};
const BD_ADDR kIdentity = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0xEF};
const BD_ADDR kKeysPeerB = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kPeerC = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
// No two bytes are equal, so a key that was reversed or shifted on its way into a command fails
// the comparison.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The callbacks are plain function pointers without a context argument, so what they receive is
// collected in these globals. SetUp empties them, otherwise one test would see the keys and events
// of another.
std::vector<std::pair<uint8_t, Bytes>> g_local_keys;
std::vector<uint8_t> g_le_events;
std::vector<std::pair<uint8_t, tBTM_LE_KEY_VALUE>> g_le_keys;  // key events: type and value
UINT8 g_le_status = BTM_SUCCESS;

// The identity record is three 16-byte keys in a row, IR, IRK and DHK, hence 48 bytes; the
// encryption root is a single key. The bytes are copied, so the checks do not depend on how long
// the caller's buffer lives.
void LocalKey(UINT8 key_type, void *p_key) {
  size_t len = key_type == BTM_BLE_KEY_TYPE_ID ? 48 : 16;
  g_local_keys.push_back({key_type, Bytes((uint8_t *)p_key, (uint8_t *)p_key + len)});
}
// Each event is noted, but a key value is copied only if the event brings one, since a key may be
// reported without a value. The order of g_le_events is the order of the calls.
UINT8 LeCallback(UINT8 event, BD_ADDR, void *p) {
  g_le_events.push_back(event);
  const tBTM_LE_EVT_DATA *d = (const tBTM_LE_EVT_DATA *)p;
  if (event == BTM_LE_KEY_EVT && d != nullptr && d->key.p_key_value != nullptr)
    g_le_keys.push_back({d->key.key_type, *d->key.p_key_value});
  return g_le_status;
}

// Base fixture: each test starts from a zeroed device manager with an empty controller white list
// and an empty mailbox. Tests call an entry point, read the commands it queued and play the
// controller by calling the completion or event handler themselves; nothing is answered on its
// own.
class BleKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    ZEM_Init();
    // Many tests never complete the commands they read. A small window would hold later commands
    // back in the transmit queue, where TakeCommands would not see them.
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
    // Has to come before the init calls and the settings below, which write into the same block.
    memset(&btm_cb, 0, sizeof(btm_cb));
    btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    btm_ble_init();
    l2c_init();                                   /* L2CAP makes the links of connection complete */
    btm_cb.devcb.local_lmp_features[1][0] = 0x02; /* LE host support */
    // The all-ones address equals none of the peers used here, so no device looks as if it were
    // being paired.
    memset(btm_cb.pairing_bda, 0xFF, 6);
    btm_ble_qlmr_init(); /* clears the vendor feature word */
    // Equal counts describe an empty white list with 20 free entries. Tests that lower only
    // num_empty_filter get a list that already holds entries of others.
    btm_cb.ble_ctr_cb.max_filter_entries = btm_cb.ble_ctr_cb.num_empty_filter = 20;
    g_local_keys.clear();
    g_le_events.clear();
    g_le_keys.clear();
    g_le_status = BTM_SUCCESS;
    // Drops whatever the initialization queued, so that the first KeysSent of a test shows only
    // the test's own commands.
    TakeCommands();
  }
  // Links go first: releasing one takes its entries out of the direct connection queue that is
  // drained further down, and any command it queues is still collected by the TakeCommands after
  // it. The fake is reset last, once the buffers have been returned.
  void TearDown() override {
    for (auto &l : l2cb.lcb_pool)
      if (l.in_use)
        l2cu_release_lcb(&l);
    TakeCommands();
    // Commands that wait for their completion and the resolving list's buffers go back.
    for (BUFFER_Q *q : {&btu_cb.hci_cmd_cb[0].cmd_cmpl_q, &btu_cb.hci_cmd_cb[0].cmd_xmit_q})
      while (void *p = GKI_dequeue(q))
        GKI_freebuf(p);
    tBTM_BLE_CB *cb = &btm_cb.ble_ctr_cb;
    // These pointers can be null when a test has not set up a resolving list, hence the check
    // before freeing.
    for (void *p : {(void *)cb->irk_list_mask, (void *)cb->resolving_list_pend_q.resolve_q_action,
                    (void *)cb->resolving_list_pend_q.resolve_q_random_pseudo})
      if (p)
        GKI_freebuf(p);
    while (void *p = GKI_dequeue(&cb->conn_pending_q))
      GKI_freebuf(p);
    zivo::fake::Reset();
  }
  // Writes the record straight into the given slot instead of going through the entry points. The
  // slot is wiped first, so loops can call this for each round and start without the keys, flags
  // and state of the previous one. Handle 0xFFFF means no link; the classic handle is always left
  // that way.
  static tBTM_SEC_DEV_REC *Record(int i, const BD_ADDR a, UINT16 le_handle = 0xFFFF) {
    tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
    memset(p, 0, sizeof(*p));
    p->sec_flags = BTM_SEC_FLAG_IN_USE;
    bdcpy(p->bd_addr, a);
    bdcpy(p->ble.pseudo_addr, a);
    p->device_type = BT_DEVICE_TYPE_BLE;
    p->hci_handle = 0xFFFF;
    p->ble_hci_handle = le_handle;
    return p;
  }
  // Call after Record, which wipes the slot. The sample key is turned into the stack's byte order,
  // so irk[0] is 0x9b and irk[15] is 0xec. The key flag matters as much as the key: a device
  // without it is not loaded into the resolving list. The identity address is the one the record
  // already has.
  static void WithSampleIdentity(tBTM_SEC_DEV_REC *p) {
    for (int i = 0; i < 16; i++)
      p->ble.keys.irk[i] = kKeysSampleIrkMsb[15 - i];
    p->ble.key_type |= BTM_LE_KEY_PID;
    bdcpy(p->ble.static_addr, p->bd_addr);
  }
  // Answers the LE Rand command just sent with 8 bytes, as the dispatcher hands it over.
  static void AnswerRand(const Cmd &c, uint8_t fill) {
    ASSERT_EQ(c.opcode, HCI_BLE_RAND);
    // Status 0 followed by the eight random bytes.
    uint8_t rp[9] = {0, fill, fill, fill, fill, fill, fill, fill, fill};
    // The command's own context tells the handler which step of which chain is being answered. The
    // handler may queue the next LE Rand at once, so callers read the mailbox again after each
    // answer.
    btm_ble_rand_enc_complete(rp, HCI_BLE_RAND, c.p_rand_enc);
  }
};

/* ---- Local identity and encryption root ---- */

TEST_F(BleKeysTest, RegisteringWithoutStoredIdentityMakesItFromFourRandomsAndHandsItUp) {
  tBTM_APPL_INFO appl = {};
  appl.p_le_callback = LeCallback;
  appl.p_le_key_callback = LocalKey;
  ASSERT_TRUE(BTM_SecRegister(&appl));
  // A root is 16 bytes and one LE Rand gives 8, so each root takes two: A1 and A2 go into the
  // identity root, A3 and A4 into the encryption root. The next request leaves only after the
  // previous answer, so each round must find exactly one command.
  for (uint8_t fill = 0xA1; fill <= 0xA4; fill++) {
    auto cmds = TakeCommands();
    ASSERT_EQ(cmds.size(), 1u) << "step " << int(fill - 0xA0);
    AnswerRand(cmds[0], fill);
  }
  EXPECT_TRUE(TakeCommands().empty());
  ASSERT_EQ(g_local_keys.size(), 2u);
  EXPECT_EQ(g_local_keys[0].first, BTM_BLE_KEY_TYPE_ID);
  EXPECT_EQ(g_local_keys[1].first, BTM_BLE_KEY_TYPE_ER);
  const Bytes &id = g_local_keys[0].second;
  Bytes ir(id.begin(), id.begin() + 16);
  // The controller's numbers cross the line: the roots are mixed with the kernel's.
  EXPECT_NE(Bytes(ir.begin(), ir.begin() + 8), Bytes(8, 0xA1));
  EXPECT_NE(g_local_keys[1].second, KeysCat({Bytes(8, 0xA3), Bytes(8, 0xA4)}));
  // Both derived keys are AES under IR of a block with only its lowest byte set: 1 gives the IRK
  // and 3 gives the DHK. IR cannot be known in advance, so the expected values are computed from
  // the IR that was handed up.
  Bytes one(16, 0), three(16, 0);
  one[0] = 0x01;
  three[0] = 0x03;
  EXPECT_EQ(Bytes(id.begin() + 16, id.begin() + 32), OpenSslAes(ir.data(), one)) << "IRK";
  EXPECT_EQ(Bytes(id.begin() + 32, id.end()), OpenSslAes(ir.data(), three)) << "DHK";
  // What the application is given to store must be what the stack goes on using, or keys made now
  // would not survive a reload.
  EXPECT_EQ(memcmp(btm_cb.devcb.er, g_local_keys[1].second.data(), 16), 0);
  BT_OCTET16 irk;
  BTM_GetDeviceIDRoot(irk);
  EXPECT_EQ(Bytes(irk, irk + 16), Bytes(id.begin() + 16, id.begin() + 32));
}

TEST_F(BleKeysTest, StoredIdentityGivenBackFirstSendsNothing) {
  tBTM_BLE_LOCAL_KEYS keys;
  // Loading comes before registering because registering is what starts the generation; a root
  // loaded later would find new ones already requested.
  memset(&keys, 0x5A, sizeof(keys));
  BTM_BleLoadLocalKeys(BTM_BLE_KEY_TYPE_ER, &keys);
  BTM_BleLoadLocalKeys(BTM_BLE_KEY_TYPE_ID, &keys);
  tBTM_APPL_INFO appl = {};
  appl.p_le_callback = LeCallback;
  appl.p_le_key_callback = LocalKey;
  BTM_SecRegister(&appl);
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_TRUE(g_local_keys.empty());
}

// Registering with one root given back and the other missing (never stored): only the missing
// one is made and handed up, the given one stays as it was.
TEST_F(BleKeysTest, OnlyTheRootThatWasNotGivenBackIsMade) {
  struct Case {
    const char *what;
    bool id_given;
    UINT8 made;
  } const cases[] = {{"identity given", true, BTM_BLE_KEY_TYPE_ER},
                     {"encryption root given", false, BTM_BLE_KEY_TYPE_ID}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The first round leaves both roots set, so they are cleared to make the other one missing in
    // the second round.
    memset(&btm_cb.devcb.id_keys, 0, sizeof(btm_cb.devcb.id_keys));
    memset(btm_cb.devcb.er, 0, sizeof(btm_cb.devcb.er));
    g_local_keys.clear();
    tBTM_BLE_LOCAL_KEYS keys;
    memset(&keys, 0x5A, sizeof(keys));
    BTM_BleLoadLocalKeys(c.id_given ? BTM_BLE_KEY_TYPE_ID : BTM_BLE_KEY_TYPE_ER, &keys);
    tBTM_APPL_INFO appl = {};
    appl.p_le_callback = LeCallback;
    appl.p_le_key_callback = LocalKey;
    ASSERT_TRUE(BTM_SecRegister(&appl));
    // Two answers of eight bytes make the one missing root. A third request would mean that the
    // given root is being made again.
    for (uint8_t fill = 0xB1; fill <= 0xB2; fill++) {
      auto cmds = TakeCommands();
      ASSERT_EQ(cmds.size(), 1u) << "step " << int(fill - 0xB0);
      AnswerRand(cmds[0], fill);
    }
    EXPECT_TRUE(TakeCommands().empty());
    ASSERT_EQ(g_local_keys.size(), 1u);
    EXPECT_EQ(g_local_keys[0].first, c.made);
    // The root that was loaded must still hold its fill bytes, and the other must have been
    // written.
    const uint8_t *p_given = c.id_given ? btm_cb.devcb.id_keys.ir : btm_cb.devcb.er;
    EXPECT_EQ(Bytes(p_given, p_given + 16), Bytes(16, 0x5A));
    const uint8_t *p_made = c.id_given ? btm_cb.devcb.er : btm_cb.devcb.id_keys.ir;
    EXPECT_NE(Bytes(p_made, p_made + 16), Bytes(16, 0));
  }
}

TEST_F(BleKeysTest, ShortRandAnswerIsAFailureAndTheChainStops) {
  // Starts the same chain of random requests without registering an application.
  btm_ble_reset_id();
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  // A successful LE Rand completion carrying 3 of its 8 bytes, through the dispatcher.
  uint8_t rp[4] = {0, 1, 2, 3};
  // The dispatcher gets the request's context as it would from the queue of commands waiting for
  // completion. The answer is 4 bytes where 9 are needed, the status and eight random bytes.
  tHCIC_CPLT_CBACK cplt = {nullptr, cmds[0].p_rand_enc};
  btu_hcif_hdl_command_complete(HCI_BLE_RAND, rp, sizeof(rp), &cplt, 0, FALSE);
  // The status byte alone says success, so only a length check can stop the chain. Nothing is
  // stored and the second half is not asked for.
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_EQ(Bytes(btm_cb.devcb.id_keys.ir, btm_cb.devcb.id_keys.ir + 16), Bytes(16, 0));
}

TEST_F(BleKeysTest, LeHostSupportIsWrittenOnceAndNeedsTheControllersLe) {
  // SetUp turned host support on; it is cleared here so that the first accepted call has something
  // to write.
  btm_cb.devcb.local_lmp_features[1][0] = 0;
  EXPECT_EQ(BTM_BleStackEnable(TRUE), BTM_ERR_PROCESSING) << "controller without LE";
  EXPECT_TRUE(KeysSent().empty());
  btm_cb.devcb.local_lmp_features[0][4] = 0x40;
  // The second call finds host support already on and succeeds without sending anything, which is
  // why the pair of commands appears once below.
  EXPECT_EQ(BTM_BleStackEnable(TRUE), BTM_SUCCESS);
  EXPECT_EQ(BTM_BleStackEnable(TRUE), BTM_SUCCESS);
  EXPECT_EQ(KeysSent(),
            (Sends{{HCI_WRITE_LE_HOST_SUPPORT, {1, 1}}, {HCI_READ_LOCAL_EXT_FEATURES, {1}}}));
  // Both bytes of the write were 1, and each shows as one bit: 0x02 and 0x04 make 0x06. Disabling
  // clears the two together.
  EXPECT_EQ(btm_cb.devcb.local_lmp_features[1][0], 0x06);
  EXPECT_EQ(BTM_BleStackEnable(FALSE), BTM_SUCCESS);
  EXPECT_EQ(Opcodes(KeysSent()),
            (std::vector<uint16_t>{HCI_WRITE_LE_HOST_SUPPORT, HCI_READ_LOCAL_EXT_FEATURES}));
  EXPECT_EQ(btm_cb.devcb.local_lmp_features[1][0], 0);
}

/* ---- Peer keys ---- */

TEST_F(BleKeysTest, AddBleKeyRefusesUnknownTypesMissingValuesAndUnknownDevices) {
  // Only this peer has a record, so the case with the other address fails for want of a device.
  // The last case is a valid call: it shows that the refusals before it come from the type, the
  // value or the address and not from the set-up.
  Record(0, kKeysPeerB);
  tBTM_LE_KEY_VALUE v = {};
  struct Case {
    const uint8_t *addr;
    tBTM_LE_KEY_VALUE *p;
    uint8_t type;
    BOOLEAN ok;
  } cases[] = {{kKeysPeerB, &v, 0x08, FALSE},
               {kKeysPeerB, &v, 0x80, FALSE},
               {kKeysPeerB, nullptr, BTM_LE_KEY_LID, FALSE},
               {kPeerC, &v, BTM_LE_KEY_PENC, FALSE},
               {kKeysPeerB, &v, BTM_LE_KEY_LID, TRUE}};
  for (auto &c : cases)
    EXPECT_EQ(BTM_SecAddBleKey((uint8_t *)c.addr, c.p, c.type), c.ok) << "type " << int(c.type);
  // The save path used by pairing accepts LID without a value.
  btm_sec_save_le_key((uint8_t *)kKeysPeerB, BTM_LE_KEY_LID, nullptr, FALSE);
  // Equality, not a bit test: the refused calls must have left no key flag behind.
  EXPECT_EQ(btm_cb.sec_dev_rec[0].ble.key_type, BTM_LE_KEY_LID);
}

TEST_F(BleKeysTest, AddBleDeviceTakesAFreeRecordAndNeverEvictsOne) {
  BD_NAME name = "peer";
  ASSERT_TRUE(
      BTM_SecAddBleDevice((uint8_t *)kKeysPeerB, name, BT_DEVICE_TYPE_BLE, BLE_ADDR_RANDOM));
  tBTM_SEC_DEV_REC *p = btm_find_dev(kKeysPeerB);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ble.ble_addr_type, BLE_ADDR_RANDOM);
  EXPECT_EQ(memcmp(p->ble.pseudo_addr, kKeysPeerB, 6), 0);
  EXPECT_TRUE(p->sec_flags & BTM_SEC_NAME_KNOWN);
  // 0xFFFF marks a parameter that nobody has set, as opposed to a chosen value.
  EXPECT_EQ(p->conn_params.supervision_tout, 0xFFFF);
  // Counts on the new device having taken slot 0. Had it taken another slot, this loop would
  // overwrite it and the last lookup of the test would fail.
  for (int i = 1; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    BD_ADDR a = {0x00, 0x99, 0, 0, 0, uint8_t(i)};
    Record(i, a);
  }
  EXPECT_FALSE(BTM_SecAddBleDevice((uint8_t *)kPeerC, name, BT_DEVICE_TYPE_BLE, 0));
  EXPECT_EQ(btm_find_dev(kPeerC), nullptr);
  EXPECT_EQ(btm_find_dev(kKeysPeerB), p);
}

TEST_F(BleKeysTest, IdentityKeyMovesTheRecordToTheIdentityAddressAndMergesItsOtherRecord) {
  // The same device is known twice: by its private address from the LE link and by its identity
  // address from the classic side.
  tBTM_SEC_DEV_REC *p_rpa = Record(0, kKeysSampleRpa);
  tBTM_SEC_DEV_REC *p_old = Record(1, kIdentity);
  p_old->device_type = BT_DEVICE_TYPE_BREDR;
  p_old->sec_flags |= BTM_SEC_FLAG_LINK_KEY_KNOWN;
  tBTM_LE_KEY_VALUE v = {};
  memcpy(v.pid_key.irk, kKey, 16);
  v.pid_key.addr_type = BLE_ADDR_PUBLIC;
  bdcpy(v.pid_key.static_addr, kIdentity);
  ASSERT_TRUE(BTM_SecAddBleKey((uint8_t *)kKeysSampleRpa, &v, BTM_LE_KEY_PID));
  tBTM_SEC_DEV_REC *p = btm_find_dev(kIdentity);
  // The record of the private address survives and only changes its address, so pointers held to
  // it stay valid. It takes over the device type and the link key flag of the identity's older
  // record, whose slot becomes free.
  ASSERT_EQ(p, p_rpa);
  EXPECT_EQ(memcmp(p->ble.keys.irk, kKey, 16), 0);
  EXPECT_EQ(p->device_type, BT_DEVICE_TYPE_BREDR | BT_DEVICE_TYPE_BLE);
  EXPECT_TRUE(p->sec_flags & BTM_SEC_FLAG_LINK_KEY_KNOWN);
  EXPECT_FALSE(p_old->sec_flags & BTM_SEC_FLAG_IN_USE);
}

TEST_F(BleKeysTest, KeyLevelMarksTheKeyAuthenticatedAndALaterWeakerKeyClearsTheMark) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB);
  tBTM_LE_KEY_VALUE v = {};
  memcpy(v.penc_key.ltk, kKey, 16);
  v.penc_key.sec_level = SMP_SEC_AUTHENTICATED;
  btm_sec_save_le_key((uint8_t *)kKeysPeerB, BTM_LE_KEY_PENC, &v, FALSE);
  // The mask covers two marks. After the authenticated key both are set; after the weaker key
  // 0x2000, the authenticated one, is gone while 0x1000 stays.
  EXPECT_EQ(p->sec_flags & 0x3000, 0x3000);
  v = {};
  memcpy(v.pcsrk_key.csrk, kKey, 16);
  v.pcsrk_key.sec_level = SMP_SEC_UNAUTHENTICATE;
  btm_sec_save_le_key((uint8_t *)kKeysPeerB, BTM_LE_KEY_PCSRK, &v, FALSE);
  EXPECT_EQ(p->sec_flags & 0x3000, 0x1000);
  // The key flags add up: the signing key lowered the mark but did not replace the encryption key.
  EXPECT_EQ(p->ble.key_type, BTM_LE_KEY_PENC | BTM_LE_KEY_PCSRK);
}

// A key record that holds no key (all zero, as a client sends the records it does not hold;
// an identity without its key or its address) changes nothing of a device's loaded record: not
// its address, key flags, keys, level, size or marks; nor does it reach the application.
TEST_F(BleKeysTest, RecordsHoldingNoKeyChangeNothing) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB);
  btm_cb.api.p_le_callback = LeCallback;
  tBTM_LE_KEY_VALUE v = {};
  memcpy(v.penc_key.ltk, kKey, 16);
  v.penc_key.sec_level = SMP_SEC_AUTHENTICATED;
  v.penc_key.key_size = 16;
  btm_sec_save_le_key((uint8_t *)kKeysPeerB, BTM_LE_KEY_PENC, &v, FALSE);
  ASSERT_EQ(p->sec_flags & 0x3000, 0x3000);
  // A snapshot of the whole record, so a change to any field is noticed and not only to those a
  // key would normally touch.
  const tBTM_SEC_DEV_REC before = *p;
  /* Each record without its key, the rest of it filled in: a weaker level, a size. */
  struct {
    tBTM_LE_KEY_TYPE type;
    void (*fill)(tBTM_LE_KEY_VALUE *);
  } cases[] = {
      {BTM_LE_KEY_PENC,
       [](tBTM_LE_KEY_VALUE *k) {
         k->penc_key.sec_level = SMP_SEC_UNAUTHENTICATE;
         k->penc_key.key_size = 7;
         k->penc_key.ediv = 0x1234;
       }},
      {BTM_LE_KEY_PID, [](tBTM_LE_KEY_VALUE *) {}},
      {BTM_LE_KEY_PID, [](tBTM_LE_KEY_VALUE *k) { memcpy(k->pid_key.irk, kKey, 16); }},
      {BTM_LE_KEY_PID, [](tBTM_LE_KEY_VALUE *k) { bdcpy(k->pid_key.static_addr, kIdentity); }},
      {BTM_LE_KEY_PCSRK, [](tBTM_LE_KEY_VALUE *k) { k->pcsrk_key.sec_level = 1; }},
      {BTM_LE_KEY_LCSRK, [](tBTM_LE_KEY_VALUE *k) { k->lcsrk_key.sec_level = 1; }},
      {BTM_LE_KEY_LENC,
       [](tBTM_LE_KEY_VALUE *k) {
         k->lenc_key.sec_level = SMP_SEC_UNAUTHENTICATE;
         k->lenc_key.key_size = 7;
       }},
  };
  for (const auto &c : cases) {
    // The key records share storage, so without this reset the bytes filled in by the previous
    // case would show up as a key in the next one.
    v = {};
    c.fill(&v);
    // Such a record is accepted with TRUE although nothing is stored: a client that sends all its
    // records gets no error for the ones it does not hold.
    EXPECT_TRUE(BTM_SecAddBleKey((uint8_t *)kKeysPeerB, &v, c.type));
    // The pairing path with its last argument TRUE would normally report the key, so the empty
    // event list at the end covers this call as well.
    btm_sec_save_le_key((uint8_t *)kKeysPeerB, c.type, &v, TRUE);
    EXPECT_EQ(memcmp(p, &before, sizeof(before)), 0) << int(c.type);
    EXPECT_EQ(btm_find_dev(kKeysPeerB), p);
  }
  EXPECT_TRUE(g_le_events.empty());
}

TEST_F(BleKeysTest, PairingKeysReachTheApplicationOnlyFromThePairingPath) {
  Record(0, kKeysPeerB);
  btm_cb.api.p_le_callback = LeCallback;
  tBTM_LE_KEY_VALUE v = {};
  memcpy(v.penc_key.ltk, kKey, 16); /* and the LENC record's LTK: the records share it */
  // A key the application loads is one it already stores, so it is not reported back to it.
  BTM_SecAddBleKey((uint8_t *)kKeysPeerB, &v, BTM_LE_KEY_PENC);
  EXPECT_TRUE(g_le_events.empty());
  // The last argument asks for the key to be passed on to the application, as after a pairing.
  btm_sec_save_le_key((uint8_t *)kKeysPeerB, BTM_LE_KEY_LENC, &v, TRUE);
  EXPECT_EQ(g_le_events, std::vector<uint8_t>({BTM_LE_KEY_EVT}));
}

TEST_F(BleKeysTest, IoCapabilityRequestAdjustsTheApplicationsAnswer) {
  // In auth_req 0x01 is bonding, 0x04 MITM, 0x08 Secure Connections and 0x10 keypress. First case:
  // 0x05 without input, output or OOB becomes 0x01, and keys 0x0F lose the link key bit 0x08
  // without Secure Connections, giving 0x07. Last case: 0x19 has that bit, so the auth value stays
  // and 0xFF is only cut to the four defined key bits, 0x0F.
  struct Case {
    const char *what;
    UINT16 security_required;
    uint8_t io_cap, oob, auth_req, keys;
    uint8_t want_auth, want_keys;
  } cases[] = {
      {"no input no output without OOB drops MITM even when required", BTM_SEC_LVL_IN_MITM, 3, 0,
       0x05, 0x0F, 0x01, 0x07},
      {"a required MITM is added", BTM_SEC_LVL_IN_MITM, 1, 0, 0x01, 0x07, 0x05, 0x07},
      {"OOB keeps MITM for no input no output", 0, 3, 1, 0x05, 0x07, 0x05, 0x07},
      {"no bonding exchanges no keys", 0, 1, 0, 0x04, 0x07, 0x04, 0x00},
      {"Secure Connections keeps keypress and link-key derivation", 0, 1, 0, 0x19, 0xFF, 0x19,
       0x0F},
  };
  for (auto &c : cases) {
    tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB);
    p->security_required = c.security_required;
    tBTM_LE_EVT_DATA d = {};
    d.io_req.io_cap = c.io_cap;
    d.io_req.oob_data = c.oob;
    d.io_req.auth_req = c.auth_req;
    d.io_req.init_keys = d.io_req.resp_keys = c.keys;
    // The structure is both input and output. No application callback is registered in this test,
    // so every difference between the values set above and those read below comes from the
    // adjustment itself.
    btm_proc_smp_cback(BTM_LE_IO_REQ_EVT, (uint8_t *)kKeysPeerB, &d);
    EXPECT_EQ(d.io_req.auth_req, c.want_auth) << c.what;
    EXPECT_EQ(d.io_req.init_keys, c.want_keys) << c.what;
    EXPECT_EQ(d.io_req.resp_keys, c.want_keys) << c.what;
  }
}

/* ---- Encryption ---- */

TEST_F(BleKeysTest, LtkRequestIsAnsweredWithTheLocalKeyOrRefused) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB, 0x0040);
  uint8_t rand[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The record exists but holds no key for the slave role, so the request gets a negative reply
  // carrying just the handle, least significant byte first.
  btm_ble_ltk_request(0x0040, rand, 0x1234);
  EXPECT_EQ(KeysSent(), (Sends{{HCI_BLE_LTK_REQ_NEG_REPLY, {0x40, 0x00}}})) << "without LENC";
  tBTM_LE_KEY_VALUE v = {};
  memcpy(v.lenc_key.ltk, kKey, 16);
  v.lenc_key.key_size = 16;
  btm_sec_save_le_key((uint8_t *)kKeysPeerB, BTM_LE_KEY_LENC, &v, FALSE);
  // The same request with a key stored: the reply is the handle followed by the 16 key bytes in
  // the order they are stored. The key size and the request's EDIV are kept in btm_cb as well.
  btm_ble_ltk_request(0x0040, rand, 0x1234);
  EXPECT_EQ(KeysSent(),
            (Sends{{HCI_BLE_LTK_REQ_REPLY, KeysCat({{0x40, 0x00}, Bytes(kKey, kKey + 16)})}}));
  EXPECT_EQ(btm_cb.key_size, 16);
  EXPECT_EQ(btm_cb.ediv, 0x1234);
  // A handle the device manager has no record for is refused, not left waiting.
  btm_ble_ltk_request(0x0041, rand, 0);
  EXPECT_EQ(KeysSent(), (Sends{{HCI_BLE_LTK_REQ_NEG_REPLY, {0x41, 0x00}}}));
  (void)p;
}

TEST_F(BleKeysTest, MasterEncryptsWithTheStoredKeyAndOnlyOnceAtATime) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB, 0x0042);
  tBTM_LE_KEY_VALUE v = {};
  memcpy(v.penc_key.ltk, kKey, 16);
  // Rand, EDIV and key have recognizable values, so a swapped field shows in the command. EDIV
  // 0xBEEF goes out as EF BE.
  for (int i = 0; i < 8; i++)
    v.penc_key.rand[i] = uint8_t(0xB0 + i);
  v.penc_key.ediv = 0xBEEF;
  btm_sec_save_le_key((uint8_t *)kKeysPeerB, BTM_LE_KEY_PENC, &v, FALSE);
  UINT8 act = BTM_BLE_SEC_ENCRYPT;
  EXPECT_EQ(btm_ble_set_encryption((uint8_t *)kKeysPeerB, &act, HCI_ROLE_MASTER), BTM_CMD_STARTED);
  EXPECT_EQ(KeysSent(),
            (Sends{{HCI_BLE_START_ENC, KeysCat({{0x42, 0x00},
                                                {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7},
                                                {0xEF, 0xBE},
                                                Bytes(kKey, kKey + 16)})}}));
  // This state is what makes the next call return BTM_BUSY: while the controller is still at work,
  // no second Start Encryption may go out.
  EXPECT_EQ(p->sec_state, BTM_SEC_ST_ENCRYPTING);
  EXPECT_EQ(btm_ble_set_encryption((uint8_t *)kKeysPeerB, &act, HCI_ROLE_MASTER), BTM_BUSY);
  // Ends the running encryption. The calls after it are then judged by their arguments and not
  // turned away as busy.
  btm_ble_link_encrypted((uint8_t *)kKeysPeerB, TRUE);
  EXPECT_EQ(p->sec_state, BTM_SEC_ST_IDLE);
  act = 7;
  EXPECT_EQ(btm_ble_set_encryption((uint8_t *)kKeysPeerB, &act, HCI_ROLE_MASTER), BTM_WRONG_MODE);
  // As slave, encrypting means pairing, which needs SMP (not there: no resources).
  act = BTM_BLE_SEC_ENCRYPT;
  EXPECT_EQ(btm_ble_set_encryption((uint8_t *)kKeysPeerB, &act, HCI_ROLE_SLAVE), BTM_NO_RESOURCES);
}

// The marks of a stored key go with the key, and the link counts as authenticated exactly when
// the key that encrypted it is: the attribute server's MITM-only reads follow. A bonded peer
// with an authenticated key pairs again on a new link with Just Works (its keys cleared at the
// Pairing Request, the link encrypted with the unauthenticated STK); the MITM-only read is
// refused. An authenticated pairing's own key does mark the link.
TEST_F(BleKeysTest, AuthenticatedMarkFollowsTheKeyInUse) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB, 0x0040);
  // A small attribute database with one characteristic whose value may be read only over an
  // encrypted link with an authenticated key. Its buffers belong to this test.
  tGATT_SVC_DB db = {};
  GKI_init_q(&db.svc_buffer);
  tBT_UUID svc = {LEN_UUID_16, {0x180F}}, chr = {LEN_UUID_16, {0x2A19}};
  ASSERT_TRUE(gatts_init_service_db(&db, &svc, TRUE, 40, 4));
  const UINT16 h =
      gatts_add_characteristic(&db, GATT_PERM_READ_ENC_MITM, GATT_CHAR_PROP_BIT_READ, &chr);
  ASSERT_NE(h, 0);
  // Follows the path of a real read: the link's security flags and key size are fetched from the
  // device manager and then held against the attribute's permission. The test so checks the effect
  // on the attribute server as well as the flag in the record.
  auto mitm_read = [&](const BD_ADDR a) {
    UINT8 flags = 0, key_size = 0;
    gatt_sr_get_sec_info((uint8_t *)a, BT_TRANSPORT_LE, &flags, &key_size);
    return gatts_read_attr_perm_check(&db, FALSE, h, flags, key_size);
  };

  tBTM_LE_KEY_VALUE v = {};
  memcpy(v.penc_key.ltk, kKey, 16);
  v.penc_key.sec_level = SMP_SEC_AUTHENTICATED;
  btm_sec_save_le_key((uint8_t *)kKeysPeerB, BTM_LE_KEY_PENC, &v, FALSE);
  // With no pairing running, the mark comes from the stored key, which was saved as authenticated.
  btm_sec_encrypt_change(0x0040, HCI_SUCCESS, TRUE);
  EXPECT_TRUE(p->sec_flags & BTM_SEC_FLAG_LE_AUTHENTICATED);
  EXPECT_EQ(mitm_read(kKeysPeerB), GATT_SUCCESS);

  btm_sec_disconnected(0x0040, HCI_ERR_PEER_USER);
  // The new link is set up by hand, without a connection event. The handle must be in the record,
  // since the encryption change names its device only by handle.
  p->ble_hci_handle = 0x0041;
  btm_sec_clear_ble_keys(p);
  // Encryption succeeds, but no authenticated key is stored any more. The mark of the old link
  // must not carry over to this one.
  btm_sec_encrypt_change(0x0041, HCI_SUCCESS, TRUE);
  EXPECT_FALSE(p->sec_flags & BTM_SEC_FLAG_LE_AUTHENTICATED);
  EXPECT_EQ(mitm_read(kKeysPeerB), GATT_INSUF_AUTHENTICATION);

  // Puts SMP where it waits for the encryption that follows a pairing. The level of the key in use
  // now comes from the pairing and not from the record, whose keys are still cleared; the address
  // ties the pairing to this device.
  smp_cb.state = SMP_ST_ENC_PENDING;
  smp_cb.flags = SMP_PAIR_FLAG_ENC_AFTER_PAIR;
  smp_cb.sec_level = SMP_SEC_AUTHENTICATED;
  bdcpy(smp_cb.pairing_bda, kKeysPeerB);
  btm_sec_encrypt_change(0x0041, HCI_SUCCESS, TRUE);
  EXPECT_TRUE(p->sec_flags & BTM_SEC_FLAG_LE_AUTHENTICATED);
  // SetUp does not initialize smp_cb itself, so the faked pairing is ended here before another
  // test can meet it.
  smp_cb_cleanup(&smp_cb);

  // The database is a local variable that TearDown does not know of, so its buffers are returned
  // here.
  while (!GKI_queue_is_empty(&db.svc_buffer))
    GKI_freebuf(GKI_dequeue(&db.svc_buffer));
}

// A peer bonded with an unauthenticated key, on a link encrypted with it, starts a pairing that
// prompts the user and fails: neither the prompt nor the refused answer marks the link
// authenticated, and the link reports an unauthenticated key.
TEST_F(BleKeysTest, PromptsAndRefusalsDoNotMarkTheLinkAuthenticated) {
  struct Case {
    const char *what;
    UINT8 prompt;
    // A displayed passkey asks nothing of the user on this side, so its answer does nothing; the
    // other three refuse.
    void (*answer)(BD_ADDR);
  } cases[] = {
      {"passkey", BTM_LE_KEY_REQ_EVT,
       [](BD_ADDR a) { BTM_BlePasskeyReply(a, BTM_NOT_AUTHORIZED, 0); }},
      {"displayed passkey", BTM_LE_KEY_NOTIF_EVT, [](BD_ADDR) {}},
      {"numeric comparison", BTM_LE_NC_REQ_EVT,
       [](BD_ADDR a) { BTM_BleConfirmReply(a, BTM_NOT_AUTHORIZED); }},
      {"OOB data", BTM_LE_OOB_REQ_EVT,
       [](BD_ADDR a) { BTM_BleOobDataReply(a, BTM_NOT_AUTHORIZED, 0, nullptr); }},
  };
  btm_cb.api.p_le_callback = LeCallback;
  for (auto &c : cases) {
    // Each round starts from a fresh record that is bonded and encrypted with an unauthenticated
    // key. A mark left by one kind of prompt cannot hide in the next.
    tBTM_SEC_DEV_REC *p = Record(0, kPeerC, 0x0042);
    tBTM_LE_KEY_VALUE v = {};
    v.penc_key.sec_level = SMP_SEC_UNAUTHENTICATE;
    v.penc_key.key_size = 16;
    btm_sec_save_le_key((uint8_t *)kPeerC, BTM_LE_KEY_PENC, &v, FALSE);
    btm_sec_encrypt_change(0x0042, HCI_SUCCESS, TRUE);
    tBTM_LE_EVT_DATA d = {};
    // The order is that of a failing pairing: the prompt, the user's refusal, then the completion
    // with a failure reason. A mark set at either of the first two steps would still be there at
    // the end.
    btm_proc_smp_cback(c.prompt, (uint8_t *)kPeerC, &d);
    c.answer((uint8_t *)kPeerC);
    d.complt.reason = SMP_PASSKEY_ENTRY_FAIL;
    btm_proc_smp_cback(BTM_LE_COMPLT_EVT, (uint8_t *)kPeerC, &d);
    EXPECT_FALSE(p->sec_flags & BTM_SEC_FLAG_LE_AUTHENTICATED) << c.what;
    UINT8 flags = 0, key_size = 0;
    ASSERT_TRUE(BTM_GetLeSecurityState((uint8_t *)kPeerC, &flags, &key_size));
    // Equality also rules out the authenticated flag: the link is encrypted, and its key was made
    // without MITM protection.
    EXPECT_EQ(flags, BTM_SEC_LE_LINK_ENCRYPTED | BTM_SEC_LE_LINK_PAIRED_WITHOUT_MITM) << c.what;
    TakeCommands();
  }
}

TEST_F(BleKeysTest, FailedPairingReleasesTheLinkUnlessTheLinkWentDown) {
  // Reason 0x05 is a pairing that failed on a living link, which has to be released. With 0x19 the
  // link is already gone, so there is nothing to disconnect, and 0x00 is a success that keeps its
  // link.
  struct Case {
    uint8_t reason;
    bool disconnect;
  } cases[] = {{0x05, true}, {0x19, false}, {0x00, false}};
  btm_cb.api.p_le_callback = LeCallback;
  l2c_init();
  for (auto &c : cases) {
    tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB, 0x0043);
    /* The LE link as L2CAP holds it, without channels: after a failed pairing L2CAP's
     * post-bonding timer ends it. */
    tL2C_LCB *p_lcb = l2cu_allocate_lcb((uint8_t *)kKeysPeerB, FALSE, BT_TRANSPORT_LE);
    ASSERT_NE(p_lcb, nullptr);
    p_lcb->handle = 0x0043;
    p_lcb->link_state = LST_CONNECTED;
    TakeCommands();
    tBTM_LE_EVT_DATA d = {};
    // The peer's security request opens the pairing and sets the LE pairing flag; the completion
    // below has to clear it for each of the three reasons.
    btm_proc_smp_cback(BTM_LE_SEC_REQUEST_EVT, (uint8_t *)kKeysPeerB, &d);
    EXPECT_EQ(btm_cb.pairing_flags, BTM_PAIRF_LE);
    d.complt.reason = c.reason;
    btm_proc_smp_cback(BTM_LE_COMPLT_EVT, (uint8_t *)kKeysPeerB, &d);
    // The link is not dropped at once. The failure starts the link's timer, and only its expiry
    // disconnects.
    EXPECT_EQ(btu_remaining_time(&p_lcb->timer_entry) != 0, c.disconnect)
        << "reason " << int(c.reason);
    // The expiry is called by hand instead of being waited for. It sends a Disconnect for handle
    // 0x0043 with reason 0x13, remote user terminated.
    if (btu_remaining_time(&p_lcb->timer_entry) != 0)
      l2c_process_timeout(&p_lcb->timer_entry);
    Sends s = KeysSent();
    EXPECT_EQ(s, c.disconnect ? (Sends{{HCI_DISCONNECT, {0x43, 0x00, 0x13}}}) : Sends{})
        << "reason " << int(c.reason);
    EXPECT_EQ(btm_cb.pairing_flags, 0);
    /* Failed or not, the pairing has ended: the record is no longer authenticating. */
    EXPECT_EQ(p->sec_state, c.disconnect ? BTM_SEC_ST_DISCONNECTING_LE : BTM_SEC_ST_IDLE)
        << "reason " << int(c.reason);
    // The next round allocates a link to the same address, so this one is stopped and released
    // first.
    btu_stop_timer(&p_lcb->timer_entry);
    l2cu_release_lcb(p_lcb);
    TakeCommands();
  }
}

/* ---- LE links ---- */

Bytes ConnComplete(uint8_t status, uint16_t handle, uint8_t role, uint8_t type, const BD_ADDR a,
                   const Bytes &rpas = {}) {
  // Fields in event order: status, handle, role, peer address type, peer address, then the
  // connection interval 0x0018, latency 0 and supervision timeout 0x07D0, which is 2000. The
  // enhanced event has two more addresses between the peer address and the interval, the local one
  // first; with rpas left empty the plain event comes out.
  return KeysCat({{status, uint8_t(handle), uint8_t(handle >> 8), role, type},
                  AddrLsb(a),
                  rpas,
                  {0x18, 0x00, 0x00, 0x00, 0xD0, 0x07}});
}

TEST_F(BleKeysTest, SlaveConnectionFromAResolvableAddressIsRecordedUnderTheIdentity) {
  // The record is stored under the identity address while the event below brings only the private
  // one. The stored IRK is the sole connection between them.
  tBTM_SEC_DEV_REC *p = Record(0, kIdentity);
  WithSampleIdentity(p);
  Bytes ev = ConnComplete(0, 0x0040, HCI_ROLE_SLAVE, BLE_ADDR_RANDOM, kKeysSampleRpa);
  btm_ble_conn_complete(ev.data(), uint16_t(ev.size()), FALSE);
  EXPECT_EQ(p->ble_hci_handle, 0x0040);
  EXPECT_EQ(p->ble.active_addr_type, 1);
  EXPECT_EQ(memcmp(p->ble.cur_rand_addr, kKeysSampleRpa, 6), 0);
  // L2CAP was told of the identity address: its link carries it.
  tACL_CONN *p_acl = btm_bda_to_acl(kIdentity, BT_TRANSPORT_LE);
  ASSERT_NE(p_acl, nullptr);
  EXPECT_EQ(p_acl->hci_handle, 0x0040);
  EXPECT_EQ(btm_bda_to_acl(kKeysSampleRpa, BT_TRANSPORT_LE), nullptr);
  // An address no key resolves stays as it came.
  BD_ADDR other = {0x4A, 1, 2, 3, 4, 5};
  ev = ConnComplete(0, 0x0041, HCI_ROLE_SLAVE, BLE_ADDR_RANDOM, other);
  btm_ble_conn_complete(ev.data(), uint16_t(ev.size()), FALSE);
  // This address has the resolvable form too, 0x4A starting with the bits 01, but no stored key
  // yields its hash. It gets a record of its own under the address as received.
  tBTM_SEC_DEV_REC *p_other = btm_find_dev(other);
  ASSERT_NE(p_other, nullptr);
  EXPECT_EQ(p_other->ble_hci_handle, 0x0041);
  EXPECT_EQ(memcmp(p_other->ble.cur_rand_addr, other, 6), 0);
}

TEST_F(BleKeysTest, EnhancedConnectionWithControllerResolvedPeerRecordsThePeersRpa) {
  // Types 2 and 3 say that the controller has already resolved the peer and reports a public or
  // random identity address. The low bit is the plain type, which is why the record's static type
  // is set to type & 1.
  for (uint8_t type : {2, 3}) {
    // Both the connection table and the L2CAP links are emptied, or the second round would find
    // the first round's link with the same address and handle.
    memset(btm_cb.acl_db, 0, sizeof(btm_cb.acl_db));
    for (auto &l : l2cb.lcb_pool) /* each round's connection is a new link */
      if (l.in_use)
        l2cu_release_lcb(&l);
    tBTM_SEC_DEV_REC *p = Record(0, kIdentity);
    WithSampleIdentity(p);
    p->ble.static_addr_type = type & 1;
    BD_ADDR local_rpa = {0x55, 0, 0, 0, 0, 1};
    // The peer address field carries the identity, so the private address on the air is known only
    // from the second of the two extra addresses. That one must end up in the record and in the
    // link's active address.
    Bytes ev = ConnComplete(0, 0x0040, HCI_ROLE_MASTER, type, kIdentity,
                            KeysCat({AddrLsb(local_rpa), AddrLsb(kKeysSampleRpa)}));
    btm_ble_conn_complete(ev.data(), uint16_t(ev.size()), TRUE);
    EXPECT_EQ(p->ble_hci_handle, 0x0040) << int(type);
    EXPECT_EQ(memcmp(p->ble.cur_rand_addr, kKeysSampleRpa, 6), 0) << int(type);
    EXPECT_TRUE(p->role_master);
    tACL_CONN *p_acl = btm_bda_to_acl(kIdentity, BT_TRANSPORT_LE);
    ASSERT_NE(p_acl, nullptr);
    EXPECT_EQ(memcmp(p_acl->active_remote_addr, kKeysSampleRpa, 6), 0) << int(type);
  }
}

/* The local private address falls due while a connection is being created: it is not
 * changed under the connection, which records the address it was created with; once the
 * connection is made, the next attempt rotates it. */
TEST_F(BleKeysTest, LocalAddressIsNotRotatedUnderAConnectionBeingCreated) {
  tBTM_LE_RANDOM_CB *m = &btm_cb.ble_ctr_cb.addr_mgnt_cb;
  m->own_addr_type = BLE_ADDR_RANDOM;
  btm_cb.ble_ctr_cb.privacy_mode = BTM_PRIVACY_1_1;
  const BD_ADDR used = {0x4A, 0x01, 0x02, 0x03, 0x04, 0x05};
  bdcpy(m->private_addr, used);
  // Marks a direct connection as in progress; nothing is sent for it.
  btm_ble_set_conn_st(BTM_BLE_DIR_CONN);
  m->raddr_timer_ent.param = 0;
  btm_ble_raddr_timeout(&m->raddr_timer_ent);
  // A random number may or may not be asked for here. If it is, it is answered, so that a rotation
  // which was merely waiting for it would show up in the second read below.
  for (auto &c : TakeCommands()) {
    EXPECT_NE(c.opcode, HCI_BLE_WRITE_RANDOM_ADDR);
    if (c.opcode == HCI_BLE_RAND)
      AnswerRand(c, 0x77);
  }
  EXPECT_EQ(memcmp(m->private_addr, used, 6), 0);
  for (auto &c : TakeCommands())
    EXPECT_NE(c.opcode, HCI_BLE_WRITE_RANDOM_ADDR);
  // The completion ends the attempt and leaves the initiator free again.
  Bytes ev = ConnComplete(0, 0x0040, HCI_ROLE_MASTER, BLE_ADDR_PUBLIC, kPeerC);
  btm_ble_conn_complete(ev.data(), uint16_t(ev.size()), FALSE);
  tACL_CONN *p_acl = btm_bda_to_acl(kPeerC, BT_TRANSPORT_LE);
  ASSERT_NE(p_acl, nullptr);
  EXPECT_EQ(memcmp(p_acl->conn_addr, used, 6), 0);
  TakeCommands();
  btm_ble_raddr_timeout(&m->raddr_timer_ent);
  bool written = false;
  // Two passes are needed: the answer to LE Rand is what makes the new address, so the command
  // that writes it can only be in the mailbox afterwards.
  for (auto &c : TakeCommands())
    if (c.opcode == HCI_BLE_RAND)
      AnswerRand(c, 0x77);
  for (auto &c : TakeCommands())
    written = written || c.opcode == HCI_BLE_WRITE_RANDOM_ADDR;
  EXPECT_TRUE(written);
  EXPECT_NE(memcmp(m->private_addr, used, 6), 0);
  // The link keeps the address it was created with although the device now uses another one.
  EXPECT_EQ(memcmp(p_acl->conn_addr, used, 6), 0);
  // The first address is taken even while a connection is being created: none is in use.
  memset(m->private_addr, 0, 6);
  btm_ble_set_conn_st(BTM_BLE_BG_CONN);
  btm_ble_raddr_timeout(&m->raddr_timer_ent);
  for (auto &c : TakeCommands())
    if (c.opcode == HCI_BLE_RAND)
      AnswerRand(c, 0x55);
  const BD_ADDR none = {0};
  EXPECT_NE(memcmp(m->private_addr, none, 6), 0);
  btm_ble_set_conn_st(BTM_BLE_CONN_IDLE);
}

/* ---- Signing ---- */

TEST_F(BleKeysTest, SignatureIsTheCounterAndCmacOfTextAndCounter) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB);
  memcpy(p->ble.keys.lcsrk, kKey, 16);
  // Four different bytes show the byte order: the signature must start with 04 03 02 01.
  p->ble.keys.local_counter = 0x01020304;
  Bytes text = {0xD2, 0x12, 0x00, 0x13, 0x37};
  BLE_SIGNATURE sig;
  ASSERT_TRUE(BTM_BleDataSignature((uint8_t *)kKeysPeerB, text.data(), uint16_t(text.size()), sig));
  Bytes counter = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(Bytes(sig, sig + 4), counter);
  // The 12 bytes are the counter in bytes 0 to 3 and the shortened CMAC in bytes 4 to 11. The CMAC
  // covers the text with the counter appended, so the counter cannot be exchanged without the key.
  EXPECT_EQ(Bytes(sig + 4, sig + 12), OpenSslCmac8(kKey, KeysCat({text, counter})));
  // The counter moves on with each signature, since the receiver refuses a value it has already
  // passed.
  EXPECT_EQ(p->ble.keys.local_counter, 0x01020305u);
  EXPECT_FALSE(BTM_BleDataSignature((uint8_t *)kPeerC, text.data(), 5, sig));
}

TEST_F(BleKeysTest, VerifiedSignatureIsNotAcceptedTwice) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB);
  memcpy(p->ble.keys.pcsrk, kKey, 16);
  p->ble.key_type = BTM_LE_KEY_PCSRK;
  // The lowest counter still accepted. The message carries 10, which is higher: gaps are allowed,
  // as signed writes may get lost. After it the lowest accepted value is 11, so the same message
  // fails the second time.
  p->ble.keys.counter = 5;
  Bytes msg = {0xD2, 0x12, 0x00, 0x13, 0x37, 10, 0, 0, 0};
  Bytes mac = OpenSslCmac8(kKey, msg);
  EXPECT_TRUE(BTM_BleVerifySignature((uint8_t *)kKeysPeerB, msg.data(), uint16_t(msg.size()), 10,
                                     mac.data()));
  EXPECT_EQ(p->ble.keys.counter, 11u);
  EXPECT_FALSE(BTM_BleVerifySignature((uint8_t *)kKeysPeerB, msg.data(), uint16_t(msg.size()), 10,
                                      mac.data()));
  Bytes bad = mac;
  bad[0] ^= 1;
  // Counter 12 would be acceptable, so the refusal comes from the altered MAC. The expected
  // counter stays at 11: a message that fails must not move it, or forged ones could lock out the
  // real peer.
  EXPECT_FALSE(BTM_BleVerifySignature((uint8_t *)kKeysPeerB, msg.data(), uint16_t(msg.size()), 12,
                                      bad.data()));
  EXPECT_EQ(p->ble.keys.counter, 11u);
}

// A verified signature hands the peer's signing key with its new counter to the application,
// which stores it with the bond: reloaded after a restart, the bond refuses the signed PDU
// captured before it.
TEST_F(BleKeysTest, VerifiedSignatureCounterIsStoredWithTheBond) {
  Record(0, kKeysPeerB);
  btm_cb.api.p_le_callback = LeCallback;
  tBTM_LE_KEY_VALUE v = {};
  memcpy(v.pcsrk_key.csrk, kKey, 16);
  v.pcsrk_key.sec_level = SMP_SEC_AUTHENTICATED;
  ASSERT_TRUE(BTM_SecAddBleKey((uint8_t *)kKeysPeerB, &v, BTM_LE_KEY_PCSRK));
  Bytes msg = {0xD2, 0x12, 0x00, 0x13, 0x37, 10, 0, 0, 0};
  Bytes mac = OpenSslCmac8(kKey, msg);
  ASSERT_TRUE(BTM_BleVerifySignature((uint8_t *)kKeysPeerB, msg.data(), uint16_t(msg.size()), 10,
                                     mac.data()));
  ASSERT_EQ(g_le_keys.size(), 1u);
  ASSERT_EQ(g_le_keys[0].first, BTM_LE_KEY_PCSRK);
  // A copy of what the application was handed, counter included. It is loaded again below as the
  // stored bond would be.
  tBTM_LE_KEY_VALUE stored = g_le_keys[0].second;
  EXPECT_EQ(stored.pcsrk_key.counter, 11u);
  EXPECT_EQ(Bytes(stored.pcsrk_key.csrk, stored.pcsrk_key.csrk + 16), Bytes(kKey, kKey + 16));
  EXPECT_EQ(stored.pcsrk_key.sec_level, SMP_SEC_AUTHENTICATED);
  // A refused signature hands nothing over.
  EXPECT_FALSE(BTM_BleVerifySignature((uint8_t *)kKeysPeerB, msg.data(), uint16_t(msg.size()), 10,
                                      mac.data()));
  EXPECT_EQ(g_le_keys.size(), 1u);

  // The restart: the record comes back from what the application stored.
  memset(&btm_cb.sec_dev_rec[0], 0, sizeof(btm_cb.sec_dev_rec[0]));
  Record(0, kKeysPeerB);
  ASSERT_TRUE(BTM_SecAddBleKey((uint8_t *)kKeysPeerB, &stored, BTM_LE_KEY_PCSRK));
  // The reloaded counter is 11 and the captured message carries 10. Had the bond kept only the
  // key, the count would start again and this message would pass.
  EXPECT_FALSE(BTM_BleVerifySignature((uint8_t *)kKeysPeerB, msg.data(), uint16_t(msg.size()), 10,
                                      mac.data()));
}

// A signature with the last counter value is refused: taking it would wrap the expected
// counter to 0, after which every older signed write would pass again.
TEST_F(BleKeysTest, SignCounterDoesNotWrap) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB);
  memcpy(p->ble.keys.pcsrk, kKey, 16);
  p->ble.key_type = BTM_LE_KEY_PCSRK;
  p->ble.keys.counter = 0xFFFFFFFE;
  // Signs each counter correctly with the peer's key, so a refusal can only come from the counter.
  // The value goes into the message least significant byte first and is also passed on its own.
  auto verify = [&](UINT32 counter) {
    Bytes msg = {0xD2,
                 0x12,
                 0x00,
                 0x13,
                 0x37,
                 uint8_t(counter),
                 uint8_t(counter >> 8),
                 uint8_t(counter >> 16),
                 uint8_t(counter >> 24)};
    Bytes mac = OpenSslCmac8(kKey, msg);
    return BTM_BleVerifySignature((uint8_t *)kKeysPeerB, msg.data(), uint16_t(msg.size()), counter,
                                  mac.data());
  };
  EXPECT_TRUE(verify(0xFFFFFFFE));
  EXPECT_FALSE(verify(0xFFFFFFFF));
  // After 0xFFFFFFFE the expected value is 0xFFFFFFFF and stays there. From then on no signature
  // is accepted under this key: the highest value is refused outright and each other one is too
  // low.
  EXPECT_EQ(p->ble.keys.counter, 0xFFFFFFFFu);
  EXPECT_FALSE(verify(10));
}

/* ---- Parameters ---- */

TEST_F(BleKeysTest, DataLengthIsClampedAndNeedsTheExtensionOnBothSides) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB, 0x0040);
  (void)p;
  // Makes the link directly, without a connection event. The commands this queues are of no
  // interest and are dropped.
  btm_acl_created((uint8_t *)kKeysPeerB, NULL, NULL, 0x0040, HCI_ROLE_MASTER, BT_TRANSPORT_LE);
  TakeCommands();
  tACL_CONN *p_acl = btm_bda_to_acl(kKeysPeerB, BT_TRANSPORT_LE);
  ASSERT_NE(p_acl, nullptr);
  EXPECT_EQ(BTM_SetDataChannelPDULength((uint8_t *)kKeysPeerB, 100), BTM_WRONG_MODE)
      << "no extension";
  // Bit 0x20 of the first feature byte is the data length extension. It is switched on for one
  // side at a time, so that each side's check is seen to refuse by itself.
  btm_cb.devcb.local_le_features[0] = 0x20;
  EXPECT_EQ(BTM_SetDataChannelPDULength((uint8_t *)kKeysPeerB, 100), BTM_WRONG_MODE)
      << "peer lacks it";
  p_acl->peer_le_features[0] = 0x20;
  EXPECT_EQ(BTM_SetDataChannelPDULength((uint8_t *)kPeerC, 100), BTM_WRONG_MODE) << "no link";
  EXPECT_TRUE(KeysSent().empty());
  // The size is kept between 27 and 251: 10 becomes 0x1B, 300 becomes 0xFB and 100 passes as 0x64.
  // The last two bytes are the transmit time 0x0848, 2120 microseconds, the same for each size.
  struct {
    uint16_t ask;
    Bytes sent;
  } cases[] = {{10, {0x40, 0x00, 0x1B, 0x00, 0x48, 0x08}},
               {300, {0x40, 0x00, 0xFB, 0x00, 0x48, 0x08}},
               {100, {0x40, 0x00, 0x64, 0x00, 0x48, 0x08}}};
  for (auto &c : cases) {
    EXPECT_EQ(BTM_SetDataChannelPDULength((uint8_t *)kKeysPeerB, c.ask), BTM_SUCCESS);
    EXPECT_EQ(KeysSent(), (Sends{{HCI_BLE_SET_DATA_LENGTH, c.sent}})) << c.ask;
  }
}

TEST_F(BleKeysTest, PhyRequestsNeedTheControllersPhys) {
  btm_acl_created((uint8_t *)kKeysPeerB, NULL, NULL, 0x0040, HCI_ROLE_MASTER, BT_TRANSPORT_LE);
  TakeCommands();
  EXPECT_EQ(BTM_BleSetPhy((uint8_t *)kKeysPeerB, 0, 2, 2, 0), BTM_MODE_UNSUPPORTED) << "no 2M";
  // With 2M present but not Coded, a request that names a Coded option still fails. The value 4
  // lies outside the two bits of the first PHY argument and is refused as illegal before anything
  // is sent.
  btm_cb.devcb.local_le_features[1] = 0x01; /* 2M, no Coded */
  EXPECT_EQ(BTM_BleSetPhy((uint8_t *)kKeysPeerB, 0, 2, 2, 1), BTM_MODE_UNSUPPORTED);
  EXPECT_EQ(BTM_BleSetPhy((uint8_t *)kKeysPeerB, 4, 2, 2, 0), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_BleSetPhy((uint8_t *)kPeerC, 0, 2, 2, 0), BTM_UNKNOWN_ADDR);
  EXPECT_TRUE(KeysSent().empty());
  // In the command these are the handle, the all-PHYs byte 0, transmit 2, receive 2 and a 16-bit
  // option field of 0.
  EXPECT_EQ(BTM_BleSetPhy((uint8_t *)kKeysPeerB, 0, 2, 2, 0), BTM_CMD_STARTED);
  EXPECT_EQ(KeysSent(), (Sends{{HCI_BLE_SET_PHY, {0x40, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00}}}));
}

std::vector<std::pair<uint8_t, tBTM_BLE_PHY_DATA>> g_phy;
void PhyCback(UINT8 event, tBTM_BLE_PHY_DATA *p) {
  // Copies the report, so it can be read after the callback has returned. SetUp does not empty
  // this list; the test does so itself.
  g_phy.push_back({event, *p});
}

TEST_F(BleKeysTest, PhyReportsNameTheLinkOrCarryTheFailure) {
  btm_acl_created((uint8_t *)kKeysPeerB, NULL, NULL, 0x0040, HCI_ROLE_MASTER, BT_TRANSPORT_LE);
  TakeCommands();
  g_phy.clear();
  // Status, handle 0x0040, transmit PHY 2, receive PHY 1. The two differ, so a swap would be
  // noticed.
  Bytes ok = {0x00, 0x40, 0x00, 0x02, 0x01};
  btm_ble_read_phy_complete(ok.data(), uint16_t(ok.size()));
  EXPECT_TRUE(g_phy.empty()) << "no callback registered";
  BTM_BleRegPhyCback(PhyCback);
  // A failed read consists of the status alone and is still reported, with the controller's code
  // 0x0C next to the general error. An answer for an unknown handle or one cut off before the PHYs
  // names no usable link and gives no report.
  struct Case {
    void (*fn)(UINT8 *, UINT16);
    Bytes rp;
    int event; /* -1: no report */
    uint8_t status, hci_status;
  } cases[] = {
      {btm_ble_read_phy_complete, ok, BTM_BLE_READ_PHY_EVT, BTM_SUCCESS, 0},
      {btm_ble_phy_update_evt, ok, BTM_BLE_PHY_UPDATE_EVT, BTM_SUCCESS, 0},
      {btm_ble_read_phy_complete, {0x0C}, BTM_BLE_READ_PHY_EVT, BTM_ERR_PROCESSING, 0x0C},
      {btm_ble_read_phy_complete, {0x00, 0x41, 0x00, 0x02, 0x01}, -1, 0, 0},
      {btm_ble_phy_update_evt, {0x00, 0x40, 0x00}, -1, 0, 0},
      {btm_ble_set_default_phy_complete, {0x00}, BTM_BLE_SET_DEFAULT_PHY_EVT, BTM_SUCCESS, 0},
  };
  for (auto &c : cases) {
    g_phy.clear();
    Bytes rp = c.rp;
    c.fn(rp.data(), uint16_t(rp.size()));
    if (c.event < 0) {
      EXPECT_TRUE(g_phy.empty());
      continue;
    }
    ASSERT_EQ(g_phy.size(), 1u);
    EXPECT_EQ(g_phy[0].first, c.event);
    EXPECT_EQ(g_phy[0].second.read_phy.status, c.status);
    EXPECT_EQ(g_phy[0].second.read_phy.hci_status, c.hci_status);
    // The default PHY belongs to no link, and a failure brings no handle, so only the other
    // reports carry an address and PHYs to compare.
    if (c.event != BTM_BLE_SET_DEFAULT_PHY_EVT && c.status == BTM_SUCCESS) {
      EXPECT_EQ(memcmp(g_phy[0].second.read_phy.bd_addr, kKeysPeerB, 6), 0);
      EXPECT_EQ(g_phy[0].second.read_phy.tx_phy, 2);
      EXPECT_EQ(g_phy[0].second.read_phy.rx_phy, 1);
    }
  }
}

TEST_F(BleKeysTest, PreferredConnectionParametersFillTheUnsetValues) {
  tBTM_SEC_DEV_REC *p = Record(0, kKeysPeerB);
  memset(&p->conn_params, 0xFF, sizeof(p->conn_params));
  // Only the maximum interval is given. The minimum takes the same value, 40, and latency and
  // timeout fall back to 0 and 2000.
  BTM_BleSetPrefConnParams((uint8_t *)kKeysPeerB, 0xFFFF, 40, 0xFFFF, 0xFFFF);
  EXPECT_EQ(p->conn_params.min_conn_int, 40);
  EXPECT_EQ(p->conn_params.max_conn_int, 40);
  EXPECT_EQ(p->conn_params.slave_latency, 0);
  EXPECT_EQ(p->conn_params.supervision_tout, 2000);
  BTM_BleSetPrefConnParams((uint8_t *)kKeysPeerB, 5, 40, 0, 100);
  EXPECT_EQ(p->conn_params.min_conn_int, 40) << "interval 5 is refused";
  // 3 and 16385 lie just outside the allowed 4 to 16384. Both leave the unset mark in place, and
  // the unset window passed along is skipped without spoiling the valid interval that follows.
  BTM_BleSetConnScanParams(3, 0xFFFF);
  BTM_BleSetConnScanParams(16385, 0xFFFF);
  EXPECT_EQ(btm_cb.ble_ctr_cb.scan_int, 0xFFFF);
  BTM_BleSetConnScanParams(0x100, 0xFFFF);
  EXPECT_EQ(btm_cb.ble_ctr_cb.scan_int, 0x100);
  EXPECT_EQ(btm_cb.ble_ctr_cb.scan_win, 0xFFFF);
}

/* ---- White list and background connection ---- */

Bytes WlAttr(uint8_t type, const BD_ADDR a, uint8_t attr) {
  // Sub-command 14, then the address type, the address and the attribute byte that holds the
  // purposes.
  return KeysCat({{14, type}, AddrLsb(a), {attr}});
}

TEST_F(BleKeysTest, OneDeviceForTwoPurposesIsOneEntryAndOneQueuedChange) {
  btm_cb.ble_ctr_cb.num_empty_filter = 10; /* the controller's list holds other entries */
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, (uint8_t *)kKeysPeerB));
  ASSERT_TRUE(BTM_BleUpdateAdvWhitelist(TRUE, (uint8_t *)kKeysPeerB));
  tBTM_BLE_CB *cb = &btm_cb.ble_ctr_cb;
  EXPECT_EQ(cb->bg_dev_num, 1);
  // The background connection alone is 0x03 and the advertising filter brings 0x04 to it. The
  // change still waiting in the queue is updated in place, so the controller gets one write with
  // 0x07.
  EXPECT_EQ(cb->bg_dev_list[0].attr, 0x07);
  EXPECT_TRUE(cb->wl_op_q[0].in_use);
  EXPECT_FALSE(cb->wl_op_q[1].in_use);
  EXPECT_TRUE(KeysSent().empty()) << "nothing uses the white list: the change waits";
  EXPECT_TRUE(btm_execute_wl_dev_operation());
  EXPECT_EQ(KeysSent(), (Sends{{kVsMeta, WlAttr(0, kKeysPeerB, 0x07)}}));
  // Removing the advertising purpose rewrites the attribute instead of removing the entry.
  ASSERT_TRUE(BTM_BleUpdateAdvWhitelist(FALSE, (uint8_t *)kKeysPeerB));
  EXPECT_EQ(cb->bg_dev_list[0].attr, 0x03);
  btm_execute_wl_dev_operation();
  EXPECT_EQ(KeysSent(), (Sends{{kVsMeta, WlAttr(0, kKeysPeerB, 0x03)}}));
  // Its last purpose gone, the entry leaves the controller's list.
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(FALSE, (uint8_t *)kKeysPeerB));
  // The entry leaves the stack's list at once, while the controller's copy goes only when the
  // queued change is run.
  EXPECT_EQ(cb->bg_dev_num, 0);
  btm_execute_wl_dev_operation();
  EXPECT_EQ(KeysSent(), (Sends{{HCI_BLE_REMOVE_WHITE_LIST, KeysCat({{0}, AddrLsb(kKeysPeerB)})}}));
}

/* Runs the queued white-list changes and answers each write as the controller would. */
void RunWhiteListChanges() {
  btm_execute_wl_dev_operation();
  for (auto &c : TakeCommands()) {
    // Status 0 followed by the command's first parameter, which for the vendor write is its
    // sub-command.
    uint8_t rp[2] = {0, c.params.empty() ? uint8_t(0) : c.params[0]};
    tBTM_VSC_CMPL done = {c.opcode, 2, rp};
    // The vendor write brings its own completion callback; the standard removal has none and is
    // answered through its handler. These completions have to be delivered for num_empty_filter to
    // follow the controller's list.
    if (c.p_cback != nullptr)
      c.p_cback(&done);
    else if (c.opcode == HCI_BLE_REMOVE_WHITE_LIST)
      btm_ble_remove_from_white_list_complete(rp, 1);
  }
}

/* A device listed for the background connection and then for the advertising filter (and
 * taken off it again) holds one entry of the controller's list: with room for two, a second
 * device is listed. */
TEST_F(BleKeysTest, RewritingAListedDevicesPurposesTakesNoNewEntry) {
  tBTM_BLE_CB *cb = &btm_cb.ble_ctr_cb;
  // Just enough room for the two devices, so an entry counted twice would leave none for the
  // second.
  cb->max_filter_entries = cb->num_empty_filter = 2;
  Record(0, kKeysPeerB);
  Record(1, kPeerC);
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, (uint8_t *)kKeysPeerB));
  RunWhiteListChanges();
  EXPECT_EQ(cb->num_empty_filter, 1);
  // Adding, removing and adding the purpose again rewrites the same entry three times. A count
  // that moved with any of these writes would no longer be 1.
  ASSERT_TRUE(BTM_BleUpdateAdvWhitelist(TRUE, (uint8_t *)kKeysPeerB));
  RunWhiteListChanges();
  EXPECT_EQ(cb->num_empty_filter, 1);
  ASSERT_TRUE(BTM_BleUpdateAdvWhitelist(FALSE, (uint8_t *)kKeysPeerB));
  RunWhiteListChanges();
  EXPECT_EQ(cb->num_empty_filter, 1);
  ASSERT_TRUE(BTM_BleUpdateAdvWhitelist(TRUE, (uint8_t *)kKeysPeerB));
  RunWhiteListChanges();
  EXPECT_EQ(cb->num_empty_filter, 1);
  EXPECT_TRUE(BTM_BleUpdateBgConnDev(TRUE, (uint8_t *)kPeerC));
  RunWhiteListChanges();
  EXPECT_EQ(cb->num_empty_filter, 0);
}

TEST_F(BleKeysTest, BackgroundListStaysPackedAndHoldsTenDevices) {
  tBTM_BLE_CB *cb = &btm_cb.ble_ctr_cb;
  cb->num_empty_filter = 15; /* the controller's list holds other entries */
  // One address more than the list holds.
  BD_ADDR a[11];
  for (int i = 0; i < 11; i++) {
    BD_ADDR x = {0x00, 0x10, 0x20, 0x30, 0x40, uint8_t(i)};
    bdcpy(a[i], x);
  }
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, a[i]));
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(FALSE, a[0]));
  // Removing the first device moves the other two down, so the used entries stay in front and slot
  // 2 is free again.
  EXPECT_EQ(cb->bg_dev_num, 2);
  EXPECT_EQ(memcmp(cb->bg_dev_list[0].bd_addr, a[1], 6), 0);
  EXPECT_EQ(memcmp(cb->bg_dev_list[1].bd_addr, a[2], 6), 0);
  EXPECT_FALSE(cb->bg_dev_list[2].in_use);
  EXPECT_FALSE(BTM_BleUpdateBgConnDev(FALSE, a[0])) << "no longer listed";
  // Empties the change queue. It has ten places, and the changes made so far together with the
  // eight below could overfill it, so that a refusal would come from the queue and not from the
  // list.
  btm_execute_wl_dev_operation();
  TakeCommands();
  // Two devices are left, and eight more make ten.
  for (int i = 3; i < 11; i++)
    ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, a[i])) << i;
  EXPECT_FALSE(BTM_BleUpdateBgConnDev(TRUE, a[0])) << "an eleventh device";
  EXPECT_EQ(cb->bg_dev_num, 10);
}

TEST_F(BleKeysTest, FullChangeQueueRefusesTheChange) {
  tBTM_BLE_CB *cb = &btm_cb.ble_ctr_cb;
  // Each address is different, so no change can be merged with one already waiting, and nothing
  // runs the queue in between.
  for (int i = 0; i < BTM_BLE_MAX_BG_CONN_DEV_NUM; i++) {
    BD_ADDR x = {0x00, 0x10, 0x20, 0x30, 0x41, uint8_t(i)};
    ASSERT_TRUE(btm_update_dev_to_white_list(TRUE, x, 0x03));
  }
  BD_ADDR x = {0x00, 0x10, 0x20, 0x30, 0x41, 0x10};
  EXPECT_FALSE(btm_update_dev_to_white_list(TRUE, x, 0x03));
  EXPECT_TRUE(cb->wl_op_q[9].in_use);
}

// LE Create Connection of the auto connection: scan 2048/18, white list, own address type,
// interval 24 to 40, latency 0, timeout 2000.
const Bytes kAutoCreate = {0x00, 0x08, 0x12, 0x00, 0x01, 0x00, 0,    0,    0, 0, 0, 0, 0x00,
                           0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xD0, 0x07, 0, 0, 0, 0};

TEST_F(BleKeysTest, AutoConnectionSendsQueuedChangesThenInitiatesThroughTheWhiteList) {
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, (uint8_t *)kKeysPeerB));
  // Switching the mode on is the moment at which the white list gets used, so the waiting change
  // is sent first. In the other order the controller would start initiating with a list that lacks
  // the device.
  ASSERT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_AUTO, NULL));
  EXPECT_EQ(KeysSent(),
            (Sends{{kVsMeta, WlAttr(0, kKeysPeerB, 0x03)}, {HCI_BLE_CREATE_LL_CONN, kAutoCreate}}));
  EXPECT_EQ(btm_ble_get_conn_st(), BTM_BLE_BG_CONN);
  EXPECT_TRUE(btm_cb.ble_ctr_cb.cur_states & BTM_BLE_STATE_INIT_BIT);
  // A change while initiating: cancel, queue, initiate again with the change sent first.
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, (uint8_t *)kPeerC));
  Sends s = KeysSent();
  // Only the cancellation may go out now. The list must not be changed while the initiator uses
  // it, so the new device's entry waits until the cancellation is confirmed.
  EXPECT_EQ(Opcodes(s), (std::vector<uint16_t>{HCI_BLE_CREATE_CONN_CANCEL}));
  EXPECT_EQ(btm_ble_get_conn_st(), BTM_BLE_CONN_CANCEL);
}

TEST_F(BleKeysTest, AutoConnectionDoesNothingWhenEveryDeviceIsConnected) {
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, (uint8_t *)kKeysPeerB));
  // The only listed device now has a link, so an initiator would have nobody to wait for.
  btm_acl_created((uint8_t *)kKeysPeerB, NULL, NULL, 0x0040, HCI_ROLE_MASTER, BT_TRANSPORT_LE);
  TakeCommands();
  EXPECT_FALSE(btm_ble_start_auto_conn(TRUE));
  EXPECT_TRUE(KeysSent().empty());
}

TEST_F(BleKeysTest, SelectiveConnectionScansPassivelyThroughTheWhiteList) {
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, (uint8_t *)kKeysPeerB));
  ASSERT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_SELECTIVE, NULL));
  Sends s = KeysSent();
  // What lies between the first and the last two commands is left open; the checks fix only that
  // the list change comes first and that the scan parameters come directly before the scan is
  // switched on.
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s.front(), (std::pair<uint16_t, Bytes>{kVsMeta, WlAttr(0, kKeysPeerB, 0x03)}));
  // The scanner takes the white-list policy, then the passive parameters of the selective scan.
  EXPECT_EQ(s[s.size() - 2],
            (std::pair<uint16_t, Bytes>{HCI_BLE_WRITE_SCAN_PARAMS,
                                        {0x00, 0x60, 0x00, 0x30, 0x00, 0x00, 0x01}}));
  EXPECT_EQ(s.back(), (std::pair<uint16_t, Bytes>{HCI_BLE_WRITE_SCAN_ENABLE, {0x01, 0x01}}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.scan_activity & BTM_BLE_SELECT_SCAN, BTM_BLE_SELECT_SCAN);
  EXPECT_EQ(btm_cb.ble_ctr_cb.wl_state & BTM_BLE_WL_SCAN, BTM_BLE_WL_SCAN);
  // Leaving the mode stops the scan before its parameters are rewritten, as a controller does not
  // take new parameters while it scans.
  ASSERT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_NONE, NULL));
  EXPECT_EQ(Opcodes(KeysSent()),
            (std::vector<uint16_t>{HCI_BLE_WRITE_SCAN_ENABLE, HCI_BLE_WRITE_SCAN_PARAMS}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.wl_state, 0);
  EXPECT_FALSE(BTM_BleSetBgConnType(7, NULL));
}

TEST_F(BleKeysTest, DirectRequestDuringAutoInitiatingGoesOutAfterTheCancellation) {
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, (uint8_t *)kKeysPeerB));
  ASSERT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_AUTO, NULL));
  TakeCommands();
  // L2CAP finds the initiator busy: it queues its request and pauses the background connection.
  tL2C_LCB *p_lcb = l2cu_allocate_lcb((uint8_t *)kPeerC, FALSE, BT_TRANSPORT_LE);
  ASSERT_NE(p_lcb, nullptr);
  ASSERT_NE(btm_ble_get_conn_st(), BTM_BLE_CONN_IDLE);
  btm_ble_enqueue_direct_conn_req(p_lcb);
  // The order matters: the request has to be in the queue before the cancellation completes,
  // because the completion is what looks for the next user of the initiator.
  ASSERT_TRUE(btm_ble_suspend_bg_conn());
  EXPECT_EQ(Opcodes(KeysSent()), (std::vector<uint16_t>{HCI_BLE_CREATE_CONN_CANCEL}));
  // The cancellation ends the attempt with Unknown Connection Identifier.
  Bytes ev = ConnComplete(0x02, 0, 0, 0, kPeerC);
  btm_ble_conn_complete(ev.data(), uint16_t(ev.size()), FALSE);
  EXPECT_EQ(btm_ble_get_conn_st(), BTM_BLE_DIR_CONN) << "the queued request took the initiator";
  EXPECT_EQ(btm_cb.ble_ctr_cb.conn_pending_q.count, 0);
  // No new auto connection: only L2CAP's direct one.
  EXPECT_EQ(Opcodes(KeysSent()), (std::vector<uint16_t>{HCI_BLE_CREATE_LL_CONN}));
}

TEST_F(BleKeysTest, ReleasedLinkBlockLeavesTheDirectConnectionQueue) {
  tL2C_LCB *p_a = l2cu_allocate_lcb((uint8_t *)kKeysPeerB, FALSE, BT_TRANSPORT_LE);
  tL2C_LCB *p_b = l2cu_allocate_lcb((uint8_t *)kPeerC, FALSE, BT_TRANSPORT_LE);
  ASSERT_NE(p_a, nullptr);
  ASSERT_NE(p_b, nullptr);
  // The first link is queued on both sides of the second. Releasing it must take out both of its
  // entries, as one that stayed would point to a link block no longer in use.
  btm_ble_enqueue_direct_conn_req(p_a);
  btm_ble_enqueue_direct_conn_req(p_b);
  btm_ble_enqueue_direct_conn_req(p_a);
  l2cu_release_lcb(p_a);
  ASSERT_EQ(btm_cb.ble_ctr_cb.conn_pending_q.count, 1);
  // A queue entry is a buffer holding the pointer to the link block, so it is dereferenced once
  // before the comparison.
  void **p = (void **)GKI_getfirst(&btm_cb.ble_ctr_cb.conn_pending_q);
  EXPECT_EQ(*p, (void *)p_b);
  l2cu_release_lcb(p_b);
  EXPECT_EQ(btm_cb.ble_ctr_cb.conn_pending_q.count, 0);
}

/* ---- Resolving list ---- */

class ResolvingListTest : public BleKeysTest {
 protected:
  void SetUp() override {
    BleKeysTest::SetUp();
    // Sets up a list of four entries. This clears the controller's list with sub-command 4, and
    // the answer below reports success with four places free; the available size is taken from
    // such answers.
    btm_ble_resolving_list_init(4);
    EXPECT_EQ(KeysSent(), (Sends{{kVsMeta, {4}}}));
    Complete({0, 4, 4});
  }
  // A vendor completion of the resolving list as the dispatcher hands it over.
  static void Complete(Bytes rp) {
    // For the list changes the bytes are the status, the sub-command and the number of free
    // entries. The argument is a copy because the completion takes a pointer to writable bytes.
    tBTM_VSC_CMPL c = {kVsMeta, uint16_t(rp.size()), rp.data()};
    btm_ble_resolving_list_vsc_op_cmpl(&c);
  }
  static tBTM_SEC_DEV_REC *Bonded(int i, const BD_ADDR a) {
    // Devices made here share the sample IRK and differ only in their address.
    tBTM_SEC_DEV_REC *p = Record(i, a);
    WithSampleIdentity(p);
    return p;
  }
  static Bytes AddEntry(const tBTM_SEC_DEV_REC *p) {
    // Sub-command 2, the IRK in the stack's byte order, the identity address type and the identity
    // address.
    return KeysCat({{2},
                    Bytes(p->ble.keys.irk, p->ble.keys.irk + 16),
                    {p->ble.static_addr_type},
                    AddrLsb(p->ble.static_addr)});
  }
};

TEST_F(ResolvingListTest, LoadingTwiceSendsOneAddAndRemovingFreesTheIndex) {
  tBTM_SEC_DEV_REC *p = Bonded(0, kIdentity);
  EXPECT_TRUE(btm_ble_resolving_list_load_dev(p));
  // The device is already marked as listed, so the second call succeeds without a command. A
  // second add would take up another entry of the controller.
  EXPECT_TRUE(btm_ble_resolving_list_load_dev(p));
  EXPECT_EQ(KeysSent(), (Sends{{kVsMeta, AddEntry(p)}}));
  EXPECT_EQ(p->ble.in_controller_list & BTM_RESOLVING_LIST_BIT, BTM_RESOLVING_LIST_BIT);
  // The mark and the index bit are set when the command is sent, not when it completes. Removal
  // clears them just as early, while the number of free entries waits for the completion.
  EXPECT_EQ(btm_cb.ble_ctr_cb.irk_list_mask[0], 0x01);
  Complete({0, 2, 3});
  EXPECT_EQ(btm_cb.ble_ctr_cb.resolving_list_avail_size, 3);
  btm_ble_resolving_list_remove_dev(p);
  EXPECT_EQ(KeysSent(), (Sends{{kVsMeta, KeysCat({{3, 0}, AddrLsb(kIdentity)})}}));
  EXPECT_EQ(btm_cb.ble_ctr_cb.irk_list_mask[0], 0x00);
  EXPECT_EQ(p->ble.in_controller_list & BTM_RESOLVING_LIST_BIT, 0);
  Complete({0, 3, 4});
  EXPECT_EQ(btm_cb.ble_ctr_cb.resolving_list_avail_size, 4);
  // A device without identity keys is not loaded.
  tBTM_SEC_DEV_REC *q = Record(1, kKeysPeerB);
  EXPECT_FALSE(btm_ble_resolving_list_load_dev(q));
  EXPECT_TRUE(KeysSent().empty());
}

TEST_F(ResolvingListTest, LoadingWhileAdvertisingAndScanningUseResolutionPausesAroundTheAdd) {
  tBTM_BLE_CB *cb = &btm_cb.ble_ctr_cb;
  // Resolution on for advertising and scanning, both running.
  btm_ble_enable_qlmr_feature(TRUE, BTM_BLE_QLMR_FEAT_RPA_OFFLOAD);
  TakeCommands();
  // The state is set by hand, as if advertising and scanning had been started with resolution on.
  cb->rl_state = BTM_BLE_RL_ADV | BTM_BLE_RL_SCAN;
  cb->inq_var.adv_mode = BTM_BLE_ADV_ENABLE;
  cb->inq_var.evt_type = BTM_BLE_CONNECT_EVT;
  cb->scan_activity = BTM_BLE_GENERAL_INQUIRY;
  cb->resolving_list_avail_size = 3; /* another device is in the list */
  tBTM_SEC_DEV_REC *p = Bonded(0, kIdentity);
  ASSERT_TRUE(btm_ble_resolving_list_load_dev(p));
  Sends s = KeysSent();
  // The list may not change while advertising or scanning uses resolution. So both stop,
  // resolution goes off, the entry is added, and then resolution, advertising and scanning come
  // back in that order.
  Sends want = {{HCI_BLE_WRITE_ADV_ENABLE, {0}},        {HCI_BLE_WRITE_SCAN_ENABLE, {0, 1}},
                {kVsMeta, {1, 0x00, 0x00, 0x00, 0x00}}, {kVsMeta, AddEntry(p)},
                {kVsMeta, {1, 0x01, 0x00, 0x00, 0x00}}, {HCI_BLE_WRITE_ADV_ENABLE, {1}},
                {HCI_BLE_WRITE_SCAN_ENABLE, {1, 0}}};
  // Stopping the scan also rewrites its parameters; only the order of the rest matters here.
  s.erase(std::remove_if(s.begin(), s.end(),
                         [](auto &c) { return c.first == HCI_BLE_WRITE_SCAN_PARAMS; }),
          s.end());
  EXPECT_EQ(s, want);
  EXPECT_EQ(cb->rl_state, BTM_BLE_RL_ADV | BTM_BLE_RL_SCAN);
  // Nothing may be left noted as suspended, or a later resume would start it a second time.
  EXPECT_EQ(cb->suspended_rl_st, 0);
}

TEST_F(ResolvingListTest, LastUserWithAnEmptyListSwitchesResolutionOff) {
  tBTM_BLE_CB *cb = &btm_cb.ble_ctr_cb;
  btm_ble_enable_qlmr_feature(TRUE, BTM_BLE_QLMR_FEAT_RPA_OFFLOAD);
  TakeCommands();
  // Advertising is the only user of resolution and the list holds no device. Starting to advertise
  // therefore first switches resolution off, and this has to happen before the advertising itself
  // is enabled.
  cb->rl_state = BTM_BLE_RL_ADV;
  cb->inq_var.evt_type = BTM_BLE_CONNECT_EVT;
  ASSERT_EQ(btm_ble_start_adv(), BTM_SUCCESS);
  EXPECT_EQ(cb->rl_state, 0);
  EXPECT_EQ(KeysSent(),
            (Sends{{kVsMeta, {1, 0x00, 0x00, 0x00, 0x00}}, {HCI_BLE_WRITE_ADV_ENABLE, {1}}}));
}

TEST_F(ResolvingListTest, WithTheWhiteListInUseResolutionNeedsADeviceInBothLists) {
  tBTM_BLE_CB *cb = &btm_cb.ble_ctr_cb;
  tBTM_SEC_DEV_REC *p = Bonded(0, kIdentity);
  btm_ble_resolving_list_load_dev(p);
  Complete({0, 2, 3});
  TakeCommands();
  cb->wl_state = BTM_BLE_WL_SCAN;
  // The device is in the resolving list only. With the white list filtering the scan it could not
  // be reported anyway, so resolution stays off and nothing is sent.
  btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_SCAN);
  EXPECT_EQ(cb->rl_state, 0);
  EXPECT_TRUE(KeysSent().empty());
  // Set by hand in place of a white-list write.
  p->ble.in_controller_list |= BTM_WHITE_LIST_BIT;
  btm_ble_enable_resolving_list_for_platform(BTM_BLE_RL_SCAN);
  EXPECT_EQ(cb->rl_state, BTM_BLE_RL_SCAN);
  EXPECT_EQ(KeysSent(), (Sends{{kVsMeta, {1, 0x01, 0x00, 0x00, 0x00}}}));
}

TEST_F(ResolvingListTest, ClearCompletionTakesEveryDeviceOut) {
  tBTM_SEC_DEV_REC *a = Bonded(0, kIdentity);
  tBTM_SEC_DEV_REC *b = Bonded(1, kKeysPeerB);
  btm_ble_resolving_list_load_dev(a);
  btm_ble_resolving_list_load_dev(b);
  // The flags of both lists share one field, so clearing the resolving list must take out its own
  // bit and leave this one.
  a->ble.in_controller_list |= BTM_WHITE_LIST_BIT;
  // The completion of a clear: sub-command 4 with all four entries free again.
  Complete({0, 4, 4});
  EXPECT_EQ(a->ble.in_controller_list, BTM_WHITE_LIST_BIT);
  EXPECT_EQ(b->ble.in_controller_list, 0);
  EXPECT_EQ(btm_cb.ble_ctr_cb.irk_list_mask[0], 0);
  EXPECT_EQ(btm_cb.ble_ctr_cb.resolving_list_avail_size, 4);
}

TEST_F(ResolvingListTest, ReadEntryTakesThePeersAddressOnlyFromAnAnswerThatHoldsIt) {
  // The vendor answer has the address in bytes 26 to 31, so 32 bytes are needed and 31 are one
  // short. The standard answer has it in bytes 1 to 6: 7 bytes are enough, 6 are not, and 8 show
  // that a longer answer does no harm.
  struct Case {
    size_t len;
    bool read;
  } cases[] = {{31, false}, {32, true}, {6, false}, {7, true}, {8, true}};
  for (auto &c : cases) {
    tBTM_SEC_DEV_REC *p = Bonded(0, kIdentity);
    btm_ble_resolving_list_load_dev(p);
    Complete({0, 2, 3});
    ASSERT_EQ(btm_ble_read_resolving_list_entry(p), BTM_CMD_STARTED);
    // The vendor answer carries its sub-command in byte 1; the standard one does not.
    Bytes rp(c.len, 0);
    Bytes rpa = AddrLsb(kKeysSampleRpa);
    size_t at = c.len >= 9 ? 26 : 1;
    // Stops at the end of the answer, so the short cases hold all but the last byte of the
    // address.
    for (size_t i = 0; i < 6 && at + i < c.len; i++)
      rp[at + i] = rpa[i];
    if (c.len >= 9) {
      rp[1] = 13;
      Complete(rp);
    } else {
      btm_ble_read_resolving_list_entry_complete(rp.data(), uint16_t(rp.size()));
    }
    EXPECT_EQ(memcmp(p->ble.cur_rand_addr, kKeysSampleRpa, 6) == 0, c.read) << c.len;
    // Takes the device out again, because the next round wipes its record and loads it anew.
    btm_ble_resolving_list_remove_dev(p);
    Complete({0, 3, 4});
    TakeCommands();
  }
}

/* A read of A's entry refused (the answer is the status alone) takes A's pending read off the
 * queue, so that B's answer is B's; a refused clear, which queued nothing, takes nothing. */
TEST_F(ResolvingListTest, RefusedCommandTakesOnlyItsOwnPendingEntry) {
  tBTM_SEC_DEV_REC *a = Bonded(0, kIdentity);
  tBTM_SEC_DEV_REC *b = Bonded(1, kKeysPeerB);
  ASSERT_TRUE(btm_ble_resolving_list_load_dev(a));
  Complete({0, 2, 3});
  ASSERT_TRUE(btm_ble_resolving_list_load_dev(b));
  Complete({0, 2, 2});
  TakeCommands();
  // The clear is put between the two reads on purpose: it queues no pending entry, so an answer to
  // it that removed one would take B's.
  ASSERT_EQ(btm_ble_read_resolving_list_entry(a), BTM_CMD_STARTED);
  btm_ble_clear_resolving_list();
  ASSERT_EQ(btm_ble_read_resolving_list_entry(b), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 3u);
  // A lone status byte does not say which operation was refused. Only the callback that came with
  // the command can tell, so the answers go through the commands' own callbacks and not through
  // Complete.
  uint8_t refused = 0x0C;
  tBTM_VSC_CMPL c = {kVsMeta, 1, &refused};
  cmds[0].p_cback(&c); /* A's read */
  cmds[1].p_cback(&c); /* the clear */
  Bytes rp(32, 0);
  rp[1] = 13;
  Bytes rpa = AddrLsb(kKeysSampleRpa);
  std::copy(rpa.begin(), rpa.end(), rp.begin() + 26);
  tBTM_VSC_CMPL answer = {kVsMeta, uint16_t(rp.size()), rp.data()};
  cmds[2].p_cback(&answer); /* B's read */
  EXPECT_EQ(memcmp(b->ble.cur_rand_addr, kKeysSampleRpa, 6), 0);
  EXPECT_NE(memcmp(a->ble.cur_rand_addr, kKeysSampleRpa, 6), 0);
}

TEST_F(ResolvingListTest, OneEntryListStillMatchesItsCompletion) {
  // Replaces the fixture's list of four by the smallest possible one and confirms its clear with
  // one free entry.
  btm_ble_resolving_list_init(1);
  TakeCommands();
  Complete({0, 4, 1});
  tBTM_SEC_DEV_REC *p = Bonded(0, kIdentity);
  ASSERT_TRUE(btm_ble_resolving_list_load_dev(p));
  // The add leaves no free entry. The zero here is a valid count, and the next load has to be
  // refused because of it.
  Complete({0, 2, 0});
  EXPECT_EQ(btm_cb.ble_ctr_cb.resolving_list_avail_size, 0);
  EXPECT_FALSE(btm_ble_resolving_list_load_dev(Bonded(1, kKeysPeerB))) << "the list is full";
}

}  // namespace
