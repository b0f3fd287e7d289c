// Controller events the device manager parses beyond the common ones: vendor-specific events
// (the lite stack's transport error and messages, the registered vendor callbacks) and the
// coexistence answers (MWS transport layer configuration, MWS signaling); and the link
// procedures of two ACL links at once: role switches, link-key changes, power modes and voice
// links asked for by the application, interleaved with the Role Change, Mode Change, voice-link
// and command status events of either peer, command time-outs and links that go down and come
// back in another slot; and the pairing of either peer or of a third known device without a
// link: simple-pairing, PIN, link-key, name and authentication events naming any of the three,
// the user's answers and the pairing timer. Each record is one step on a running stack; the
// first byte of a record picks its kind and the rest are its parameters. After each step the
// link layer is checked:
// the send windows never pass the controller's buffer counts, a failed connection or
// disconnection event leaves every link that was up as it was, every procedure under way
// belongs to a live link, a caller hears only of its own peer, at most one power-mode command
// awaits its answer and the one in flight names a live link (once its link ended, its answer is
// still to come and reaches nobody), a failed voice-link set-up ends only its own peer's entry, a
// refused or timed-out Set Connection Encryption ends the switch or key change waiting on its link,
// a link that ends leaves no command waiting to be sent on its handle (nor a role switch for its
// peer) when the peer comes back, on that handle or another, and a link that comes up starts with
// no procedure of the one that used its slot before. And the
// pairing: an event naming another device than the one being paired leaves that pairing's state,
// flags, device and link as they were; a pairing under way always has its timer running, and the
// wait for the peer's disconnection ends in idle. And the link ends (kinds 0x50-0x57): our
// Disconnects refused at Command Status or Disconnection Complete, the peer's features answered
// again, LE and voice links on a handle an ACL link holds (refused, and the holder goes down),
// and pages behind a Disconnect: each link counts once while it is up, and no handle is held by
// two links.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack_harness.h"

namespace {

void CoexCback(tBTM_COEX_EVT, UINT8, tBTM_COEX_EVT_PARAMS *) {}
void VendorCback(UINT8 len, UINT8 *p) {
  /* A vendor callback reads what it was given. */
  volatile UINT8 sum = 0;
  for (UINT8 i = 0; i < len; i++)
    sum = sum + p[i];
}

// Whether an event reports a failed connection or disconnection: Connection Complete,
// Disconnection Complete and the LE Connection Complete events with a status other than 0.
bool FailedLinkEvent(UINT8 code, const UINT8 *p, size_t n) {
  if ((code == HCI_CONNECTION_COMP_EVT || code == HCI_DISCONNECTION_COMP_EVT) && n >= 1)
    return p[0] != HCI_SUCCESS;
  if (code == HCI_BLE_EVENT && n >= 2 &&
      (p[0] == HCI_BLE_CONN_COMPLETE_EVT || p[0] == HCI_BLE_ENHANCED_CONN_COMPLETE_EVT))
    return p[1] != HCI_SUCCESS;
  return false;
}

// The links that are up, by block, with their handles.
struct UpLinks {
  bool up[MAX_L2CAP_LINKS];
  UINT16 handle[MAX_L2CAP_LINKS];
};
UpLinks TakeUpLinks() {
  UpLinks u;
  for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
    const tL2C_LCB &l = l2cb.lcb_pool[i];
    u.up[i] = l.in_use && l.link_state == LST_CONNECTED;
    u.handle[i] = l.handle;
  }
  return u;
}

void CheckWindows() {
  ZIVO_FUZZ_CHECK(l2cb.controller_xmit_window <= l2cb.num_lm_acl_bufs);
  ZIVO_FUZZ_CHECK(l2cb.controller_le_xmit_window <= l2cb.num_lm_ble_bufs);
}

/* ---- the two links and their procedures ---- */

const BD_ADDR kPeer[2] = {{0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01},
                          {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x02}};
UINT16 g_handle[2];
/* The peer each waiting caller asked about. */
BD_ADDR g_rs_peer, g_key_peer;
/* A controller answer for a power-mode command that was never sent (or already answered) makes
 * the stack take it for the one in flight; the count of commands awaiting an answer then no
 * longer says what the stack believes. */
bool g_forged_mode_answer;

void RsCb(void *p) {
  ZIVO_FUZZ_CHECK(memcmp(((tBTM_ROLE_SWITCH_CMPL *)p)->remote_bd_addr, g_rs_peer, 6) == 0);
}
void KeyCb(void *p) {
  ZIVO_FUZZ_CHECK(memcmp(((tBTM_CHANGE_KEY_CMPL *)p)->remote_bd_addr, g_key_peer, 6) == 0);
}
void PmCb(BD_ADDR, UINT8, UINT16, UINT8) {}
void ScoCb(UINT16) {}

bool IsModeCommand(UINT16 op) {
  return op == HCI_HOLD_MODE || op == HCI_SNIFF_MODE || op == HCI_EXIT_SNIFF_MODE ||
         op == HCI_PARK_MODE || op == HCI_EXIT_PARK_MODE;
}
bool IsVoiceSetUp(UINT16 op) {
  return op == HCI_SETUP_ESCO_CONNECTION || op == HCI_ENH_SETUP_ESCO_CONNECTION ||
         op == HCI_ADD_SCO_CONNECTION;
}

/* The copies of sent commands that await their answer, oldest first: opcode and parameters. */
struct Copy {
  UINT16 opcode;
  const UINT8 *params;
  UINT8 len;
};
std::vector<Copy> Awaited() {
  std::vector<Copy> out;
  for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&btu_cb.hci_cmd_cb[0].cmd_cmpl_q); p != NULL;
       p = (BT_HDR *)GKI_getnext(p)) {
    const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
    if (p->len >= 3)
      out.push_back({UINT16(d[0] | d[1] << 8), d + 3, UINT8(p->len - 3)});
  }
  return out;
}
const Copy *OldestAwaited(const std::vector<Copy> &copies, UINT16 opcode) {
  for (const Copy &c : copies)
    if (c.opcode == opcode)
      return &c;
  return nullptr;
}

/* Mode commands queued behind others, not sent yet. */
int ModeCommandsToSend() {
  int n = 0;
  for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&btu_cb.hci_cmd_cb[0].cmd_xmit_q); p != NULL;
       p = (BT_HDR *)GKI_getnext(p)) {
    const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
    n += p->len >= 3 && IsModeCommand(UINT16(d[0] | d[1] << 8)) ? 1 : 0;
  }
  return n;
}

bool LiveBrEdr(const BD_ADDR a) {
  return btm_bda_to_acl(a, BT_TRANSPORT_BR_EDR) != nullptr;
}

void CheckProcedures() {
  /* A caller waits only for a procedure on a live link. */
  if (btm_cb.devcb.p_switch_role_cb != NULL)
    ZIVO_FUZZ_CHECK(LiveBrEdr(btm_cb.devcb.switch_role_ref_data.remote_bd_addr));
  if (btm_cb.devcb.p_chg_link_key_cb != NULL)
    ZIVO_FUZZ_CHECK(LiveBrEdr(btm_cb.devcb.chg_link_key_ref_data.remote_bd_addr));
  /* A voice link we set up belongs to a live link. */
  for (const tSCO_CONN &c : btm_cb.sco_cb.sco_db) {
    if (c.is_orig && (c.state == SCO_ST_CONNECTING || c.state == SCO_ST_PEND_UNPARK ||
                      c.state == SCO_ST_PEND_ROLECHANGE))
      ZIVO_FUZZ_CHECK(LiveBrEdr(c.esco.data.bd_addr));
  }
  if (g_forged_mode_answer)
    return;
  /* At most one power-mode command awaits its answer. The stack's command in flight names a
   * live link; once that link has ended the command is still sent or waiting to be sent, so
   * that its answer is still to come. */
  int mode_cmds = 0;
  for (const Copy &c : Awaited())
    mode_cmds += IsModeCommand(c.opcode) ? 1 : 0;
  ZIVO_FUZZ_CHECK(mode_cmds <= 1);
  if (btm_cb.pm_pend_link < MAX_L2CAP_LINKS)
    ZIVO_FUZZ_CHECK(btm_cb.acl_db[btm_cb.pm_pend_link].in_use);
  else if (btm_cb.pm_pend_link != MAX_L2CAP_LINKS)
    ZIVO_FUZZ_CHECK(mode_cmds + ModeCommandsToSend() == 1);
}

/* A link that has just come up carries nothing of the link that used its slot before. */
void CheckFresh(const BD_ADDR a) {
  tACL_CONN *p = btm_bda_to_acl(a, BT_TRANSPORT_BR_EDR);
  if (p == nullptr)
    return;
  ZIVO_FUZZ_CHECK(p->switch_role_state == BTM_ACL_SWKEY_STATE_IDLE);
  ZIVO_FUZZ_CHECK(p->change_key_state == BTM_ACL_SWKEY_STATE_IDLE);
  ZIVO_FUZZ_CHECK(p->encrypt_state == BTM_ACL_ENCRYPT_STATE_IDLE);
  ZIVO_FUZZ_CHECK(p->p_rssi_cback == NULL);
}

/* The peer whose ACL link carried a voice-link set-up command. */
int PeerOfAclHandle(const Copy &c) {
  if (c.len < 2)
    return -1;
  UINT16 h = UINT16(c.params[0] | c.params[1] << 8);
  for (int x = 0; x < 2; x++)
    if (h == g_handle[x] && LiveBrEdr(kPeer[x]))
      return x;
  return -1;
}

/* The states of the voice-link entries of the other peer than `x`. */
std::vector<UINT8> OtherPeersScoStates(int x) {
  std::vector<UINT8> out;
  for (const tSCO_CONN &c : btm_cb.sco_cb.sco_db)
    out.push_back(c.rem_bd_known && memcmp(c.esco.data.bd_addr, kPeer[x], 6) != 0 ? c.state : 0);
  return out;
}

bool WaitsForEncryption(UINT8 state) {
  return state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF || state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
}

/* Runs `answer`, the controller's answer (or its time-out) to the awaited command `c`: a failed
 * voice-link set-up must leave the other peer's entries as they were, and a failed Set
 * Connection Encryption ends the switch or key change that waited for it on its link. */
template <typename F>
void AnswerAwaited(const Copy *c, bool failed, F answer) {
  int x = (c != nullptr && failed && IsVoiceSetUp(c->opcode)) ? PeerOfAclHandle(*c) : -1;
  std::vector<UINT8> before;
  if (x >= 0)
    before = OtherPeersScoStates(x);
  UINT16 enc_handle = 0xFFFF;
  if (c != nullptr && failed && c->opcode == HCI_SET_CONN_ENCRYPTION && c->len >= 2)
    enc_handle = UINT16(c->params[0] | c->params[1] << 8);
  answer();
  if (x >= 0)
    ZIVO_FUZZ_CHECK(OtherPeersScoStates(x) == before);
  for (const tACL_CONN &p : btm_cb.acl_db) {
    if (enc_handle == 0xFFFF || !p.in_use || p.hci_handle != enc_handle)
      continue;
    ZIVO_FUZZ_CHECK(!WaitsForEncryption(p.switch_role_state));
    ZIVO_FUZZ_CHECK(!WaitsForEncryption(p.change_key_state));
  }
}

// One event of `code` whose parameters are `head` then `params`, in a buffer of its own size.
void Event(UINT8 code, const zivo::fuzz::Bytes &head, const zivo::fuzz::Bytes &params) {
  zivo::fuzz::Bytes all = head;
  all.insert(all.end(), params.begin(), params.end());
  if (all.size() > 255)
    all.resize(255);
  bool failed = FailedLinkEvent(code, all.data(), all.size());
  UpLinks before = TakeUpLinks();
  const Copy *p_copy = nullptr;
  std::vector<Copy> copies = Awaited();
  bool answered_failed = false;
  if ((code == HCI_COMMAND_STATUS_EVT && all.size() >= 4) ||
      (code == HCI_COMMAND_COMPLETE_EVT && all.size() >= 3)) {
    UINT16 op = code == HCI_COMMAND_STATUS_EVT ? UINT16(all[2] | all[3] << 8)
                                               : UINT16(all[1] | all[2] << 8);
    p_copy = OldestAwaited(copies, op);
    answered_failed = code == HCI_COMMAND_STATUS_EVT && all[0] != HCI_SUCCESS;
    if (IsModeCommand(op) && (p_copy == nullptr || code == HCI_COMMAND_COMPLETE_EVT))
      g_forged_mode_answer = true;
  }
  AnswerAwaited(p_copy, answered_failed, [&] { zivo::fuzz::StackHciEvent(code, all); });
  if (failed) {
    UpLinks after = TakeUpLinks();
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
      ZIVO_FUZZ_CHECK(!before.up[i] || (after.up[i] && after.handle[i] == before.handle[i]));
  }
  CheckWindows();
}

zivo::fuzz::Bytes CmdComplete(UINT16 opcode) {
  return {1, UINT8(opcode), UINT8(opcode >> 8)};
}

zivo::fuzz::Bytes Wire(const BD_ADDR a) {
  return {a[5], a[4], a[3], a[2], a[1], a[0]};
}
zivo::fuzz::Bytes Cat(zivo::fuzz::Bytes a, const zivo::fuzz::Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
UINT8 At(const zivo::fuzz::Bytes &r, size_t i) {
  return i < r.size() ? r[i] : 0;
}
UINT16 At16(const zivo::fuzz::Bytes &r, size_t i) {
  return UINT16(At(r, i) | At(r, i + 1) << 8);
}

/* Link x comes up: the controller's Connection Request and Connection Complete on `handle`. */
void LinkUp(int x, UINT16 handle) {
  BD_ADDR a;
  memcpy(a, kPeer[x], 6);
  Event(HCI_CONNECTION_REQUEST_EVT, Wire(a), {0x00, 0x04, 0x20, 0x01});
  zivo::fuzz::StackDispatch();
  zivo::fuzz::Bytes cc = {0x00, UINT8(handle), UINT8(handle >> 8)};
  zivo::fuzz::Bytes addr = Wire(a);
  cc.insert(cc.end(), addr.begin(), addr.end());
  cc.push_back(0x01); /* ACL */
  cc.push_back(0x00);
  Event(HCI_CONNECTION_COMP_EVT, cc, {});
  g_handle[x] = handle;
  CheckFresh(a);
}

/* What the application asks of link x. */
void Request(const zivo::fuzz::Bytes &r) {
  int x = At(r, 1) & 1;
  BD_ADDR a;
  memcpy(a, kPeer[x], 6);
  switch (At(r, 0) & 7) {
    case 0: {
      tBTM_CMPL_CB *cb = (At(r, 3) & 1) ? RsCb : NULL;
      BOOLEAN waiting = btm_cb.devcb.p_switch_role_cb != NULL;
      if (BTM_SwitchRole(a, At(r, 2) & 1, cb) == BTM_CMD_STARTED && cb != NULL && !waiting)
        memcpy(g_rs_peer, a, 6);
      break;
    }
    case 1: {
      tBTM_CMPL_CB *cb = (At(r, 2) & 1) ? KeyCb : NULL;
      BOOLEAN waiting = btm_cb.devcb.p_chg_link_key_cb != NULL;
      if (BTM_ChangeLinkKey(a, cb) == BTM_CMD_STARTED && cb != NULL && !waiting)
        memcpy(g_key_peer, a, 6);
      break;
    }
    case 2: {
      tBTM_PM_PWR_MD md = {};
      md.mode = UINT8(At(r, 3) & (BTM_PM_MD_FORCE | 0x07));
      md.max = At16(r, 4);
      md.min = At16(r, 6);
      md.attempt = At16(r, 8);
      md.timeout = At16(r, 10);
      UINT8 id = At(r, 2) % 3;
      BTM_SetPowerMode(id == 2 ? BTM_PM_SET_ONLY_ID : id, a, &md);
      break;
    }
    case 3: {
      UINT16 inx;
      BOOLEAN orig = At(r, 2) & 1;
      BTM_CreateSco((At(r, 2) & 2) && !orig ? NULL : a, orig, At16(r, 3), &inx, ScoCb, ScoCb);
      break;
    }
    case 4:
      BTM_RemoveSco(At(r, 2) % (BTM_MAX_SCO_LINKS + 1));
      break;
    case 5: {
      /* Security ran on the link: encrypted or not. */
      tBTM_SEC_DEV_REC *p_rec = btm_find_dev(a);
      if (p_rec != NULL)
        p_rec->sec_flags ^= BTM_SEC_FLAG_ENCRYPTED;
      break;
    }
    case 6:
      btm_remove_acl(a, BT_TRANSPORT_BR_EDR);
      break;
    default:
      /* What the controller offers for voice links. */
      btm_cb.sco_cb.esco_supported = At(r, 2) & 1;
      btm_cb.devcb.supported_cmds[29] = (At(r, 2) & 2) ? 0x08 : 0x00;
      break;
  }
}

/* A link that ended has no command waiting to be sent on its handle (the controller may give it
 * to the next link) nor a role switch asked for its peer. */
void CheckNothingQueuedFor(UINT16 handle, const BD_ADDR a) {
  static const UINT16 kNamingHandle[] = {HCI_DISCONNECT,
                                         HCI_AUTHENTICATION_REQUESTED,
                                         HCI_SET_CONN_ENCRYPTION,
                                         HCI_CHANGE_CONN_LINK_KEY,
                                         HCI_READ_RMT_FEATURES,
                                         HCI_READ_RMT_EXT_FEATURES,
                                         HCI_READ_RMT_VERSION_INFO,
                                         HCI_READ_RMT_CLOCK_OFFSET,
                                         HCI_SETUP_ESCO_CONNECTION,
                                         HCI_ENH_SETUP_ESCO_CONNECTION,
                                         HCI_ADD_SCO_CONNECTION,
                                         HCI_WRITE_POLICY_SETTINGS,
                                         HCI_WRITE_LINK_SUPER_TOUT,
                                         HCI_CHANGE_CONN_PACKET_TYPE,
                                         HCI_SNIFF_MODE,
                                         HCI_EXIT_SNIFF_MODE,
                                         HCI_HOLD_MODE,
                                         HCI_PARK_MODE,
                                         HCI_EXIT_PARK_MODE};
  zivo::fuzz::Bytes w = Wire(a);
  for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&btu_cb.hci_cmd_cb[0].cmd_xmit_q); p != NULL;
       p = (BT_HDR *)GKI_getnext(p)) {
    const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
    UINT16 op = p->len >= 3 ? UINT16(d[0] | d[1] << 8) : 0;
    if (op == HCI_SWITCH_ROLE && p->len >= 9)
      ZIVO_FUZZ_CHECK(memcmp(d + 3, w.data(), 6) != 0);
    if (p->len < 5 || UINT16((d[3] | d[4] << 8) & 0x0FFF) != handle)
      continue;
    for (UINT16 named : kNamingHandle)
      ZIVO_FUZZ_CHECK(op != named);
  }
}

/* The awaited command of a procedure kind, answered with a Command Status. */
const UINT16 kStatusOpcodes[] = {HCI_SWITCH_ROLE,
                                 HCI_SNIFF_MODE,
                                 HCI_EXIT_SNIFF_MODE,
                                 HCI_HOLD_MODE,
                                 HCI_PARK_MODE,
                                 HCI_EXIT_PARK_MODE,
                                 HCI_SETUP_ESCO_CONNECTION,
                                 HCI_ENH_SETUP_ESCO_CONNECTION,
                                 HCI_ADD_SCO_CONNECTION,
                                 HCI_CHANGE_CONN_LINK_KEY,
                                 HCI_SET_CONN_ENCRYPTION};

/* One link step: a Role Change, Mode Change, voice-link completion, Command Status, encryption
 * or link-key event of link x, the link going down and coming back, or a command time-out. */
void LinkStep(UINT8 kind, const zivo::fuzz::Bytes &r) {
  int x = At(r, 0) & 1;
  BD_ADDR a;
  memcpy(a, kPeer[x], 6);
  UINT16 h = g_handle[x];
  switch (kind) {
    case 9: {
      zivo::fuzz::Bytes p = {At(r, 1)};
      zivo::fuzz::Bytes w = Wire(a);
      p.insert(p.end(), w.begin(), w.end());
      p.push_back(At(r, 2) & 1);
      Event(HCI_ROLE_CHANGE_EVT, p, {});
      break;
    }
    case 10:
      Event(HCI_MODE_CHANGE_EVT,
            {At(r, 1), UINT8(h), UINT8(h >> 8), UINT8(At(r, 2) % 4), At(r, 3), At(r, 4)}, {});
      break;
    case 11: {
      UINT16 sco = UINT16(0x0100 + (At(r, 2) & 3));
      zivo::fuzz::Bytes p = {At(r, 1), UINT8(sco), UINT8(sco >> 8)};
      zivo::fuzz::Bytes w = Wire(a);
      p.insert(p.end(), w.begin(), w.end());
      if (At(r, 3) & 1) {
        p.insert(p.end(), {0x02, 6, 2, 60, 0, 60, 0, 0x02});
        Event(HCI_ESCO_CONNECTION_COMP_EVT, p, {});
      } else {
        p.insert(p.end(), {0x00, 0x00});
        Event(HCI_CONNECTION_COMP_EVT, p, {});
      }
      break;
    }
    case 12: {
      UINT16 op = kStatusOpcodes[At(r, 1) % (sizeof(kStatusOpcodes) / sizeof(kStatusOpcodes[0]))];
      Event(HCI_COMMAND_STATUS_EVT, {At(r, 2), 250, UINT8(op), UINT8(op >> 8)}, {});
      break;
    }
    case 13:
      if (At(r, 1) & 1)
        Event(HCI_ENCRYPTION_CHANGE_EVT, {At(r, 2), UINT8(h), UINT8(h >> 8), UINT8(At(r, 3) & 1)},
              {});
      else
        Event(HCI_CHANGE_CONN_LINK_KEY_EVT, {At(r, 2), UINT8(h), UINT8(h >> 8)}, {});
      break;
    case 14:
      /* The link goes down; the peer comes back on another handle, or on the same one. */
      Event(HCI_DISCONNECTION_COMP_EVT, {0x00, UINT8(h), UINT8(h >> 8), 0x13}, {});
      zivo::fuzz::StackDispatch();
      CheckNothingQueuedFor(h, a);
      LinkUp(x, (At(r, 1) & 0x10) ? h : UINT16(0x0030 + (At(r, 1) & 0x0F)));
      break;
    default: {
      std::vector<Copy> copies = Awaited();
      const Copy *p_copy = copies.empty() ? nullptr : &copies.front();
      AnswerAwaited(p_copy, true, [] { btu_hcif_cmd_timeout(0); });
      break;
    }
  }
}

/* ---- pairing ---- */

/* The third device: known to the security manager, no link. */
const BD_ADDR kThird = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x03};
const UINT16 kNoLink = 0x0EEE;

/* The user answers later: every prompt waits for a pairing step that answers it. */
tBTM_STATUS SpCback(tBTM_SP_EVT, tBTM_SP_EVT_DATA *) {
  return BTM_SUCCESS;
}
UINT8 PinCback(BD_ADDR, DEV_CLASS, UINT8 *) {
  return BTM_CMD_STARTED;
}
UINT8 AuthCmplCback(BD_ADDR, DEV_CLASS, UINT8 *, int) {
  return BTM_SUCCESS;
}
const tBTM_APPL_INFO kAppl = {NULL, PinCback, NULL,    NULL, AuthCmplCback,
                              NULL, NULL,     SpCback, NULL, NULL};

bool Disconnecting(const tBTM_SEC_DEV_REC *p) {
  return p != nullptr &&
         (p->sec_state == BTM_SEC_ST_DISCONNECTING || p->sec_state == BTM_SEC_ST_DISCONNECTING_LE ||
          p->sec_state == BTM_SEC_ST_DISCONNECTING_BOTH);
}

/* What a pairing under way looks like from outside. */
struct Pairing {
  UINT8 state, flags;
  BD_ADDR bda;
  bool disconnecting;
};
Pairing TakePairing() {
  Pairing p;
  p.state = btm_cb.pairing_state;
  p.flags = btm_cb.pairing_flags;
  memcpy(p.bda, btm_cb.pairing_bda, 6);
  p.disconnecting = Disconnecting(btm_find_dev(btm_cb.pairing_bda));
  return p;
}

/* One step (0-7, the kind's low bits) on link x: our Disconnect of it, the controller refusing
 * that Disconnect (Command Status, or Disconnection Complete with an error), the peer's
 * features or extended features answered again, an LE or voice link reported on the link's
 * handle, or a name read of the third device (a page that a Disconnect under way holds). */
void LinkEndStep(UINT8 kind, const zivo::fuzz::Bytes &r) {
  int x = At(r, 0) & 1;
  UINT16 h = g_handle[x];
  const tL2C_LCB *p_held = l2cu_find_lcb_by_handle(h);
  bool held_up = p_held != nullptr && p_held->link_state == LST_CONNECTED;
  switch (kind & 7) {
    case 0:
      btm_sec_disconnect(h, HCI_ERR_PEER_USER);
      break;
    case 1:
      Event(HCI_COMMAND_STATUS_EVT,
            {UINT8(At(r, 1) | 1), 250, UINT8(HCI_DISCONNECT), UINT8(HCI_DISCONNECT >> 8)}, {});
      break;
    case 2:
      Event(HCI_DISCONNECTION_COMP_EVT, {UINT8(At(r, 1) | 1), UINT8(h), UINT8(h >> 8), 0x13}, {});
      break;
    case 3:
      Event(HCI_READ_RMT_FEATURES_COMP_EVT, {0x00, UINT8(h), UINT8(h >> 8)},
            {0, 0, 0, 0, 0, 0, 0, 0});
      break;
    case 4:
      Event(HCI_READ_RMT_EXT_FEATURES_COMP_EVT,
            {UINT8(At(r, 1) & 1), UINT8(h), UINT8(h >> 8), 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0});
      break;
    case 5: {
      /* Another peer's LE link on this handle: refused, and the handle's link goes down. */
      zivo::fuzz::Bytes w = Wire(kThird);
      zivo::fuzz::Bytes p = {HCI_BLE_CONN_COMPLETE_EVT, 0x00, UINT8(h), UINT8(h >> 8),
                             UINT8(At(r, 1) & 1),       0x00};
      p.insert(p.end(), w.begin(), w.end());
      p.insert(p.end(), {0x18, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00});
      Event(HCI_BLE_EVENT, p, {});
      break;
    }
    case 6: {
      /* A voice link of the link's own peer reported on the ACL link's handle. */
      zivo::fuzz::Bytes p = {0x00, UINT8(h), UINT8(h >> 8)};
      zivo::fuzz::Bytes w = Wire(kPeer[x]);
      p.insert(p.end(), w.begin(), w.end());
      p.insert(p.end(), {0x02, 6, 2, 60, 0, 60, 0, 0x02});
      Event(HCI_ESCO_CONNECTION_COMP_EVT, p, {});
      break;
    }
    default:
      BTM_ReadRemoteDeviceName((UINT8 *)kThird, NULL, BT_TRANSPORT_BR_EDR);
      break;
  }
  /* A link reported on the handle of a link that is up is refused, and that link goes down:
   * the controller keeps no link nobody serves. */
  if ((kind & 7) == 5 || (kind & 7) == 6) {
    const tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(h);
    ZIVO_FUZZ_CHECK(p_lcb == nullptr || !held_up || p_lcb->link_state == LST_DISCONNECTING);
  }
}

/* One link-up per link: the count of links is the number of links that were reported up; no
 * two link blocks hold one handle, and no voice link holds an ACL link's handle. */
void CheckLinkCounts() {
  int up = 0;
  for (const tACL_CONN &a : btm_cb.acl_db)
    up += a.in_use && a.link_up_issued;
  ZIVO_FUZZ_CHECK(BTM_GetNumAclLinks() == up);
  for (int i = 0; i < MAX_L2CAP_LINKS; i++)
    for (int j = i + 1; j < MAX_L2CAP_LINKS; j++)
      ZIVO_FUZZ_CHECK(!(l2cb.lcb_pool[i].in_use && l2cb.lcb_pool[j].in_use &&
                        l2cb.lcb_pool[i].handle != 0xFFFF &&
                        l2cb.lcb_pool[i].handle == l2cb.lcb_pool[j].handle));
  for (const tACL_CONN &a : btm_cb.acl_db)
    if (a.in_use)
      ZIVO_FUZZ_CHECK(!btm_is_sco_active(a.hci_handle));
}

void CheckPairing() {
  ZIVO_FUZZ_CHECK(btm_cb.pairing_state == BTM_PAIR_STATE_IDLE || btm_cb.pairing_tle.in_use);
}

/* One pairing step (0-15, the kind's low bits) naming one of the three devices: a controller
 * event, the application's call, or the pairing timer running out. */
void PairingStep(UINT8 step, const zivo::fuzz::Bytes &r) {
  int y = At(r, 0) % 3;
  BD_ADDR a;
  memcpy(a, y < 2 ? kPeer[y] : kThird, 6);
  UINT16 h = y < 2 ? g_handle[y] : kNoLink;
  zivo::fuzz::Bytes w = Wire(a);
  Pairing before = TakePairing();
  bool names_other = before.state != BTM_PAIR_STATE_IDLE && memcmp(a, before.bda, 6) != 0;
  bool event = true;
  static const UINT8 kStatus[] = {HCI_SUCCESS, 0x05, 0x18, 0x23};
  UINT8 status = (At(r, 1) & 4) ? At(r, 2) : kStatus[At(r, 1) & 3];
  switch (step) {
    case 0:
      Event(HCI_IO_CAPABILITY_REQUEST_EVT, w, {});
      break;
    case 1:
      Event(HCI_IO_CAPABILITY_RESPONSE_EVT, w, {UINT8(At(r, 1) % 5), 0, At(r, 2)});
      break;
    case 2:
      Event(HCI_USER_CONFIRMATION_REQUEST_EVT, w, {At(r, 1), At(r, 2), 0, 0});
      break;
    case 3:
      Event(HCI_USER_PASSKEY_REQUEST_EVT, w, {});
      break;
    case 4:
      Event(HCI_USER_PASSKEY_NOTIFY_EVT, w, {At(r, 1), At(r, 2), 0, 0});
      break;
    case 5:
      Event(HCI_SIMPLE_PAIRING_COMPLETE_EVT, {status}, w);
      break;
    case 6: {
      zivo::fuzz::Bytes key(16, At(r, 1));
      key.push_back(At(r, 2) % 9);
      Event(HCI_LINK_KEY_NOTIFICATION_EVT, w, key);
      break;
    }
    case 7:
      Event(HCI_LINK_KEY_REQUEST_EVT, w, {});
      break;
    case 8:
      Event(HCI_PIN_CODE_REQUEST_EVT, w, {});
      break;
    case 9:
      Event(HCI_AUTHENTICATION_COMP_EVT, {status, UINT8(h), UINT8(h >> 8)}, {});
      break;
    case 10: {
      zivo::fuzz::Bytes name = {'n', UINT8('0' + y)};
      name.resize(248, 0);
      Event(HCI_RMT_NAME_REQUEST_COMP_EVT, {status}, Cat(w, name));
      break;
    }
    default:
      event = false;
      switch (step) {
        case 11:
          if (At(r, 1) & 1)
            BTM_SecBondCancel(a);
          else
            BTM_SecBond(a, 0, NULL, NULL);
          break;
        case 12:
          BTM_ConfirmReqReply((At(r, 1) & 1) ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, a);
          break;
        case 13:
          BTM_PINCodeReply(a, (At(r, 1) & 1) ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, 4, (UINT8 *)"1234",
                           NULL);
          break;
        case 14:
          BTM_PasskeyReqReply((At(r, 1) & 1) ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, a, At16(r, 2));
          break;
        default: {
          /* The pairing timer runs out; the other timers wait. */
          TIMER_LIST_ENT *p_tle = &btm_cb.pairing_tle;
          if (!p_tle->in_use || p_tle->param == 0)
            break;
          btu_stop_timer(p_tle);
          ((tBTU_TIMER_CALLBACK *)p_tle->param)(p_tle);
          if (before.state == BTM_PAIR_STATE_WAIT_DISCONNECT)
            ZIVO_FUZZ_CHECK(btm_cb.pairing_state == BTM_PAIR_STATE_IDLE);
          break;
        }
      }
      break;
  }
  if (event && names_other) {
    /* Another device's event leaves the pairing under way alone. */
    Pairing after = TakePairing();
    ZIVO_FUZZ_CHECK(after.state == before.state);
    ZIVO_FUZZ_CHECK(after.flags == before.flags);
    ZIVO_FUZZ_CHECK(memcmp(after.bda, before.bda, 6) == 0);
    ZIVO_FUZZ_CHECK(!after.disconnecting || before.disconnecting);
  }
  CheckPairing();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::StackStart(true);
  BTM_RegisterCoexCback(CoexCback);
  BTM_RegisterForVSEvents(VendorCback, TRUE);
  /* The local controller can switch roles, hold, sniff and park, and pause encryption. */
  btm_cb.devcb.local_lmp_features[0][0] |= 0xE0;
  btm_cb.devcb.local_lmp_features[0][1] |= 0x01;
  btm_cb.devcb.local_lmp_features[0][5] |= 0x04;
  btm_cb.devcb.local_version.hci_version = 6;
  btm_cb.btm_sco_pkt_types_supported = 0x003F;
  /* Simple pairing on, an application that answers its prompts later, the third device known. */
  btm_cb.devcb.local_lmp_features[0][6] |= 0x08;
  btm_cb.devcb.loc_io_caps = BTM_IO_CAP_IO;
  tBTM_APPL_INFO appl = kAppl;
  BTM_SecRegister(&appl);
  btm_find_or_alloc_dev((UINT8 *)kThird);
  /* A user that hears of every mode change, and one whose wishes are merged: it wants the
   * mode of its first request on each link. */
  UINT8 pm_id;
  BTM_PmRegister(BTM_PM_REG_NOTIF, &pm_id, PmCb);
  BTM_PmRegister(BTM_PM_REG_SET, &pm_id, NULL);
  g_handle[0] = zivo::fuzz::kAclHandle;
  g_forged_mode_answer = false;
  memset(g_rs_peer, 0, 6);
  memset(g_key_peer, 0, 6);
  LinkUp(1, 0x0022);
  zivo::fuzz::StackDispatch();
  zivo::fuzz::Input in(data, size);
  while (!in.Empty()) {
    UINT8 kind = in.Byte();
    zivo::fuzz::Bytes rec = in.Record(1024);
    if ((kind & 0xF8) == 0x50) {
      LinkEndStep(kind, rec);
      zivo::fuzz::StackDispatch();
      CheckWindows();
      CheckProcedures();
      CheckLinkCounts();
      continue;
    }
    if ((kind & 0xF0) == 0x40) {
      PairingStep(UINT8(kind & 15), rec);
      zivo::fuzz::StackDispatch();
      CheckWindows();
      CheckProcedures();
      CheckPairing();
      continue;
    }
    if (kind & 8) {
      if ((kind & 15) == 8)
        Request(rec);
      else
        LinkStep(UINT8(kind & 15), rec);
      zivo::fuzz::StackDispatch();
      CheckWindows();
      CheckProcedures();
      continue;
    }
    switch (kind & 7) {
      case 0:
        Event(HCI_VENDOR_SPECIFIC_EVT, {}, rec);
        break;
      case 1:
        Event(HCI_COMMAND_COMPLETE_EVT, CmdComplete(HCI_GET_MWS_TRANS_LAYER_CFG), rec);
        break;
      case 2:
        Event(HCI_COMMAND_COMPLETE_EVT, CmdComplete(HCI_SET_MWS_SIGNALING), rec);
        break;
      case 3: {
        /* The transport answer walked with its own length, longer than an event can be. */
        UINT8 none = 0;
        btm_get_mws_trans_layer_cmplt(rec.empty() ? &none : rec.data(), UINT16(rec.size()), 0);
        break;
      }
      case 4:
        Event(HCI_COMMAND_STATUS_EVT, {}, rec);
        break;
      default:
        /* Any event: its code is the record's first byte. */
        if (!rec.empty())
          Event(rec[0], {}, zivo::fuzz::Bytes(rec.begin() + 1, rec.end()));
        break;
    }
    zivo::fuzz::StackDispatch();
    CheckWindows();
    CheckProcedures();
  }
  BTM_RegisterForVSEvents(VendorCback, FALSE);
  zivo::fuzz::StackStop();
  return 0;
}
