// SMP in either role against a peer whose every PDU comes from the input, on the real stack
// (device manager, L2CAP, SMP). The first byte picks the local role (bit 0: master; bit 1: a
// master that waits for the peer's Security Request instead of starting; bit 2: the link of a
// local start comes up only at an input step), the next six the local IO capability answer;
// then each step is a received PDU (from the peer or from a second device), a local reply
// (grant, passkey, confirmation, OOB data, keypress), the link's encryption or LTK request, a
// transmission completed, a response time-out or the link lost; or one of the peer's moves the
// target computes: the local confirm, commitment or random sent back, a legacy confirm and
// random computed honestly over a random of the peer's (so that key distribution is reached in
// both roles), a keypress, an identity address naming another bonded device; or the second
// device's link, its transmissions, and a local start with it or with the peer (also while a
// completion is pending). After a step the controller
// answers the LE Rand commands SMP issued, unless the step byte has bit 0x80 set: then they
// wait, and PDUs can arrive while a key is still being drawn.
// At link level, the LE link's role, the fixed channel's send and connect, the controller's
// LE Rand and encryption start and the kernel's random bytes are this file's own; the link's
// addresses are those of the SMP tests (smp_le_link.cc).
//
// The device manager follows every pairing as it does in the daemon (SMP's events but the IO
// capability request reach it too), and decides what a peer's security request gets.
//
// It checks that no pairing ends authenticated, and no key is stored as authenticated, without
// the local user taking part (a passkey typed or shown, a numeric comparison confirmed, or OOB
// data given while SMP asked for it), that no key handed to the controller, sent in
// Encryption Information or stored as the local LTK is all zeros, that a pairing reported with
// a key level began with that device, that a security request is never dropped for a pairing
// that has already ended, that a bonded device's record keeps its address and keys whatever
// identity a peer names, and that the link lost or the response timer leaves no pairing
// waiting.
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_int.h"
#include "stack_harness.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kOther = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
// A device bonded before the run, with an LTK of its own.
const BD_ADDR kBonded = {0x00, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0};
const UINT8 kBondedLtk = 0x77;
// The random value of the peer's honest legacy confirm.
const BT_OCTET16 kPeerRand = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                              0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40};

UINT8 g_role = SMP_ROLE_SLAVE;
tSMP_IO_REQ g_io = {};
std::vector<tBTM_RAND_ENC_CB *> g_rand;
UINT8 g_counter = 0;
bool g_user = false;  // the local user took part in the pairing running now
bool g_asked[2];      // a pairing with kPeer, kOther began (its IO capabilities were asked)

bool *Asked(const BD_ADDR bd_addr) {
  return &g_asked[memcmp(bd_addr, kPeer, BD_ADDR_LEN) == 0 ? 0 : 1];
}

UINT8 Callback(UINT8 event, BD_ADDR bd_addr, void *p) {
  if (event == SMP_IO_CAP_REQ_EVT && p != nullptr) {
    ((tSMP_EVT_DATA *)p)->io_req = g_io;
    *Asked(bd_addr) = true;
  }
  if (event == SMP_PASSKEY_NOTIF_EVT)
    g_user = true;
  if (event == SMP_COMPLT_EVT && p != nullptr) {
    const tSMP_CMPL &c = ((tSMP_EVT_DATA *)p)->cmplt;
    if (c.reason == SMP_SUCCESS && c.sec_level == SMP_SEC_AUTHENTICATED && !g_user)
      abort();
    /* A pairing reported with a key level is one that ran with this device. */
    ZIVO_FUZZ_CHECK(!(c.reason == SMP_SUCCESS && c.sec_level != SMP_SEC_NONE) || *Asked(bd_addr));
    *Asked(bd_addr) = false;
    g_user = false;
  }
  /* The device manager's bookkeeping of the pairing; the IO capabilities stay the input's. */
  if (event != SMP_IO_CAP_REQ_EVT)
    btm_proc_smp_cback(event, bd_addr, p);
  return SMP_SUCCESS;
}

/* A reply the pairing with kPeer is waiting for. */
bool Awaited(UINT8 cb_evt) {
  return smp_cb.state == SMP_ST_WAIT_APP_RSP && smp_cb.cb_evt == cb_evt &&
         memcmp(smp_cb.pairing_bda, kPeer, BD_ADDR_LEN) == 0;
}

void PumpRand() {
  for (int i = 0; i < 64 && !g_rand.empty(); i++) {
    tBTM_RAND_ENC_CB *cb = g_rand.front();
    g_rand.erase(g_rand.begin());
    tBTM_RAND_ENC r = {};
    r.status = HCI_SUCCESS;
    r.opcode = HCI_BLE_RAND;
    r.param_len = 8;
    for (int j = 0; j < 8; j++)
      r.param_buf[j] = g_counter++;
    cb(&r);
  }
}

/* A 16-byte value after an opcode, as the peer would send it. */
zivo::fuzz::Bytes Pdu16(UINT8 code, const UINT8 *value) {
  zivo::fuzz::Bytes pdu(1, code);
  pdu.insert(pdu.end(), value, value + BT_OCTET16_LEN);
  return pdu;
}

/* The legacy confirm a peer computes over kPeerRand with the TK the block holds (c1 is the same
 * function of the TK and random on both sides). */
zivo::fuzz::Bytes HonestConfirm() {
  BT_OCTET16 p1, p2, c1 = {0};
  BD_ADDR peer;
  tBLE_ADDR_TYPE type = 0;
  BTM_ReadConnectionAddr(smp_cb.pairing_bda, smp_cb.local_bda, &smp_cb.addr_type);
  BTM_ReadRemoteConnectionAddr(smp_cb.pairing_bda, peer, &type);
  smp_gen_p1_4_confirm(&smp_cb, p1, type);
  smp_gen_p2_4_confirm(&smp_cb, p2, peer);
  smp_calc_c1(smp_cb.tk, kPeerRand, p1, p2, c1);
  return Pdu16(SMP_OPCODE_CONFIRM, c1);
}

/* The bonded device's record answers to its address and keeps its keys. */
void CheckBonded() {
  tBTM_SEC_DEV_REC *p = btm_find_dev(kBonded);
  ZIVO_FUZZ_CHECK(p != nullptr && memcmp(p->bd_addr, kBonded, BD_ADDR_LEN) == 0);
  ZIVO_FUZZ_CHECK((p->ble.key_type & BTM_LE_KEY_PENC) && p->ble.keys.pltk[0] == kBondedLtk &&
                  p->ble.keys.pltk[15] == kBondedLtk);
}

/* The link to a device went: a pairing with it is over and waits for nothing. */
void LinkLost(const BD_ADDR addr) {
  const bool pairing = memcmp(smp_cb.pairing_bda, addr, BD_ADDR_LEN) == 0;
  smp_connect_cback((UINT8 *)addr, FALSE, 0x13, BT_TRANSPORT_LE);
  if (pairing)
    ZIVO_FUZZ_CHECK(smp_cb.state == SMP_ST_IDLE && !smp_cb.wait_4_auth_cmpl &&
                    !(smp_cb.flags & SMP_PAIR_FLAGS_WE_STARTED_DD));
}

void Rx(const BD_ADDR from, const zivo::fuzz::Bytes &pdu) {
  /* A buffer of the PDU's own size, as L2CAP hands it up. */
  BT_HDR *p = (BT_HDR *)GKI_getbuf(UINT16(BT_HDR_SIZE + 8 + pdu.size()));
  if (p == nullptr)
    return;
  p->offset = 8;
  p->len = UINT16(pdu.size());
  if (!pdu.empty())
    memcpy((UINT8 *)(p + 1) + 8, pdu.data(), pdu.size());
  smp_data_ind((UINT8 *)from, p);
}

}  // namespace

extern "C" {
/* A key SMP hands the controller, sends or stores as the local one is never sixteen zero
 * bytes. */
void CheckKey(const UINT8 *key) {
  static const BT_OCTET16 zero = {0};
  if (key != nullptr && memcmp(key, zero, BT_OCTET16_LEN) == 0)
    abort();
}
ssize_t __wrap_getrandom(void *buf, size_t len, unsigned int) {
  for (size_t i = 0; i < len; i++)
    ((UINT8 *)buf)[i] = UINT8(0x5A + i);
  return (ssize_t)len;
}
UINT8 __wrap__Z19L2CA_GetBleConnRolePh(BD_ADDR) {
  return g_role;
}
BOOLEAN __wrap__Z21L2CA_ConnectFixedChnltPh(UINT16, BD_ADDR) {
  return TRUE;
}
UINT16 __wrap__Z22L2CA_SendFixedChnlDatatPhP6BT_HDR(UINT16, BD_ADDR, BT_HDR *p_buf) {
  /* The local LTK sent in Encryption Information is never sixteen zero bytes. */
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  if (p_buf->len == 17 && p[0] == SMP_OPCODE_ENCRYPT_INFO)
    CheckKey(p + 1);
  GKI_freebuf(p_buf);
  return L2CAP_DW_SUCCESS;
}
void __real__Z22btm_ble_link_sec_checkPhhS_(BD_ADDR, tBTM_LE_AUTH_REQ, tBTM_BLE_SEC_REQ_ACT *);
void __wrap__Z22btm_ble_link_sec_checkPhhS_(BD_ADDR a, tBTM_LE_AUTH_REQ auth_req,
                                            tBTM_BLE_SEC_REQ_ACT *p) {
  __real__Z22btm_ble_link_sec_checkPhhS_(a, auth_req, p);
  /* Dropped as if a pairing ran, while the device manager knows of none: a record left
   * authenticating by a pairing that ended. */
  tBTM_SEC_DEV_REC *p_rec = btm_find_dev(a);
  ZIVO_FUZZ_CHECK(!(*p == BTM_BLE_SEC_REQ_ACT_DISCARD && p_rec != nullptr &&
                    p_rec->sec_state == BTM_SEC_ST_AUTHENTICATING &&
                    !(btm_cb.pairing_flags & BTM_PAIRF_LE)));
}
BOOLEAN __wrap__Z19btsnd_hcic_ble_randPFvP13tBTM_RAND_ENCE(tBTM_RAND_ENC_CB *cb) {
  if (g_rand.size() >= 64)
    return FALSE;
  g_rand.push_back(cb);
  return TRUE;
}
tBTM_STATUS __wrap__Z21btm_ble_start_encryptPhhS_(BD_ADDR, BOOLEAN use_stk, BT_OCTET16 stk) {
  if (use_stk)
    CheckKey(stk);
  return BTM_CMD_STARTED;
}
void __real__Z25btm_ble_ltk_request_replyPhhS_(BD_ADDR, BOOLEAN, BT_OCTET16);
void __wrap__Z25btm_ble_ltk_request_replyPhhS_(BD_ADDR a, BOOLEAN use_stk, BT_OCTET16 stk) {
  if (use_stk)
    CheckKey(stk);
  __real__Z25btm_ble_ltk_request_replyPhhS_(a, use_stk, stk);
}
/* Every key SMP stores goes through here: one stored as authenticated needs the user. */
void __real__Z19btm_sec_save_le_keyPhhP17tBTM_LE_KEY_VALUEh(BD_ADDR, tBTM_LE_KEY_TYPE,
                                                            tBTM_LE_KEY_VALUE *, BOOLEAN);
void __wrap__Z19btm_sec_save_le_keyPhhP17tBTM_LE_KEY_VALUEh(BD_ADDR a, tBTM_LE_KEY_TYPE type,
                                                            tBTM_LE_KEY_VALUE *p, BOOLEAN pass) {
  if (p != nullptr && type == BTM_LE_KEY_LENC)
    CheckKey(p->lenc_key.ltk);
  if (p != nullptr && !g_user) {
    const UINT8 level = type == BTM_LE_KEY_PENC    ? p->penc_key.sec_level
                        : type == BTM_LE_KEY_PCSRK ? p->pcsrk_key.sec_level
                        : type == BTM_LE_KEY_LENC  ? p->lenc_key.sec_level
                        : type == BTM_LE_KEY_LCSRK ? p->lcsrk_key.sec_level
                                                   : SMP_SEC_NONE;
    if (level == SMP_SEC_AUTHENTICATED)
      abort();
  }
  __real__Z19btm_sec_save_le_keyPhhP17tBTM_LE_KEY_VALUEh(a, type, p, pass);
}
}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::StackStart(false);
  g_rand.clear();
  g_counter = 0;
  g_user = false;
  g_asked[0] = g_asked[1] = false;
  zivo::fuzz::Input in(data, size);
  const UINT8 start = in.Byte();
  g_role = (start & 1) ? SMP_ROLE_MASTER : SMP_ROLE_SLAVE;
  g_io.io_cap = in.Byte() % 6;
  g_io.oob_data = in.Byte() & 1;
  g_io.auth_req = in.Byte();
  g_io.max_key_size = in.Byte();
  g_io.init_keys = in.Byte();
  g_io.resp_keys = in.Byte();
  btm_sec_alloc_dev(kPeer);
  btm_sec_alloc_dev(kBonded);
  tBTM_LE_KEY_VALUE bonded = {};
  memset(bonded.penc_key.ltk, kBondedLtk, BT_OCTET16_LEN);
  bonded.penc_key.ediv = 0x4321;
  bonded.penc_key.key_size = 16;
  __real__Z19btm_sec_save_le_keyPhhP17tBTM_LE_KEY_VALUEh((UINT8 *)kBonded, BTM_LE_KEY_PENC, &bonded,
                                                         FALSE);
  SMP_Init();
  SMP_Register(Callback);
  if (g_role == SMP_ROLE_MASTER && !(start & 2))
    SMP_Pair((UINT8 *)kPeer);
  if (!(start & 4))
    smp_connect_cback((UINT8 *)kPeer, TRUE, 0, BT_TRANSPORT_LE);
  PumpRand();
  while (!in.Empty()) {
    UINT8 step = in.Byte();
    UINT8 arg = in.Byte();
    switch ((step & 0x7F) % 16) {
      case 0:
      case 1:
      case 2:
        Rx(kPeer, in.Record(80));
        break;
      case 3:
        Rx(kOther, in.Record(80));
        break;
      case 4:
        SMP_SecurityGrant((UINT8 *)kPeer, arg & 1 ? SMP_FAIL : SMP_SUCCESS);
        break;
      case 5:
        if (Awaited(SMP_PASSKEY_REQ_EVT) && !(arg & 1))
          g_user = true;
        SMP_PasskeyReply((UINT8 *)kPeer, arg & 1 ? SMP_PASSKEY_ENTRY_FAIL : SMP_SUCCESS,
                         UINT32(arg) * 4099u);
        break;
      case 6:
        if (Awaited(SMP_NC_REQ_EVT) && !(arg & 1))
          g_user = true;
        SMP_ConfirmReply((UINT8 *)kPeer, arg & 1 ? SMP_FAIL : SMP_SUCCESS);
        break;
      case 7: {
        zivo::fuzz::Bytes oob = in.Record(16);
        oob.resize(16);
        if (Awaited(SMP_OOB_REQ_EVT) && !(arg & 1) && (arg >> 1) != 0)
          g_user = true;
        SMP_OobDataReply((UINT8 *)kPeer, arg & 1 ? SMP_OOB_FAIL : SMP_SUCCESS, arg >> 1,
                         oob.data());
        break;
      }
      case 8:
        SMP_KeyprNotif((UINT8 *)kPeer, arg);
        break;
      case 9:
        if (arg & 1)
          smp_proc_ltk_request((UINT8 *)kPeer);
        else
          smp_link_encrypted((UINT8 *)kPeer, arg & 2 ? TRUE : FALSE);
        break;
      case 10:
        smp_tx_complete_cback((UINT8 *)kPeer, L2CAP_SMP_CID, smp_cb.total_tx_unacked);
        break;
      case 11:
        if (arg & 1) {
          smp_rsp_timeout(&smp_cb.rsp_timer_ent);
          ZIVO_FUZZ_CHECK(smp_cb.state == SMP_ST_IDLE && !smp_cb.wait_4_auth_cmpl);
        } else if (arg & 2) {
          SMP_PairCancel((UINT8 *)kPeer);
        } else {
          LinkLost(kPeer);
        }
        break;
      case 12:
        /* The peer's moves over the values the block holds. */
        switch (arg % 5) {
          case 0:
            Rx(kPeer, Pdu16(SMP_OPCODE_CONFIRM, smp_cb.confirm));
            break;
          case 1:
            Rx(kPeer, Pdu16(SMP_OPCODE_RAND, smp_cb.rand));
            break;
          case 2:
            Rx(kPeer, Pdu16(SMP_OPCODE_CONFIRM, smp_cb.commitm));
            break;
          case 3:
            Rx(kPeer, HonestConfirm());
            break;
          default:
            Rx(kPeer, Pdu16(SMP_OPCODE_RAND, kPeerRand));
            break;
        }
        break;
      case 13:
        Rx(kPeer, {SMP_OPCODE_PAIR_KEYPR_NOTIF, UINT8(arg % 6)});
        break;
      case 14: {
        /* The bonded device's identity, named by the peer. */
        const BT_OCTET16 irk = {0x5C};
        Rx(kPeer, Pdu16(SMP_OPCODE_IDENTITY_INFO, irk));
        zivo::fuzz::Bytes id = {SMP_OPCODE_ID_ADDR, UINT8(arg & 1)};
        for (int i = BD_ADDR_LEN - 1; i >= 0; i--)
          id.push_back(kBonded[i]);
        Rx(kPeer, id);
        break;
      }
      default:
        /* The second device: its link, its transmissions, a local start with it; a local
         * start with the peer. */
        switch (arg % 5) {
          case 0:
            LinkLost(kOther);
            break;
          case 1:
            smp_tx_complete_cback((UINT8 *)kOther, L2CAP_SMP_CID, 1);
            break;
          case 2:
            smp_connect_cback((UINT8 *)kPeer, TRUE, 0, BT_TRANSPORT_LE);
            break;
          case 3:
            SMP_Pair((UINT8 *)kOther);
            break;
          default:
            SMP_Pair((UINT8 *)kPeer);
            break;
        }
        break;
    }
    if (!(step & 0x80))
      PumpRand();
    CheckBonded();
  }
  g_rand.clear();
  zivo::fuzz::StackStop();
  return 0;
}
