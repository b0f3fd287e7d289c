// HIDP from a peer: the HID device side (any host) or the HID host side (the peer added as a
// device), chosen by the input's first byte, with the peer's control and interrupt channels
// opened and configured. Each further record is one HIDP frame on the control (first byte even)
// or the interrupt channel; the device answers a feature GET_REPORT with a report of the
// length the input gives, so the host's buffer size and the peer's MTU cut it into frames. With
// the first byte's bit 1 the other role asks for the HID PSMs as well and must be refused; with
// its bit 2 the peer opens no channel at first.
// A record whose first byte has bit 7 set is a step instead: the security checks are held or
// let run, a held check's result comes (late, or about another peer), a peer opens a channel
// (control, interrupt or a connectionless PSM) or closes one, a peer answers our channel
// requests, a second peer's link or the first one's comes or goes, the local side opens or
// closes (the host also removes a device mid-connection and adds it again), or time passes.
// A result about another peer, or for a check no pair waits for any more, changes no pair;
// and every HID channel open or opening belongs to a pair.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "l2cap_stack.h"
#include "stack_harness.h"

namespace {

using zivo::fuzz::Bytes;

/* Security checks held by the target: each one's callback, reference and peer. */
struct HeldCheck {
  tBTM_SEC_CALLBACK *cb;
  void *ref;
  BD_ADDR bda;
};
bool g_hold_sec = false;
std::vector<HeldCheck> g_held;

}  // namespace

/* The device manager's check of the HID control channel: granted at once, as with no security
 * needed, unless the target holds it. */
extern "C" tBTM_STATUS __wrap__Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_(
    UINT8 *bda, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CALLBACK *cb, void *ref) {
  if (!g_hold_sec || g_held.size() >= 64) {
    cb(bda, BT_TRANSPORT_BR_EDR, ref, BTM_SUCCESS);
    return BTM_SUCCESS;
  }
  HeldCheck h{cb, ref, {}};
  memcpy(h.bda, bda, BD_ADDR_LEN);
  g_held.push_back(h);
  return BTM_CMD_STARTED;
}

namespace {

constexpr uint16_t kSecondHandle = 0x0022;
const BD_ADDR kFirst = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01}; /* the harness's link */
const BD_ADDR kSecond = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x02};
const BD_ADDR kStranger = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

uint16_t g_answer_len = 0;

BT_HDR *Report(uint16_t len) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(uint16_t(sizeof(BT_HDR) + 16 + len));
  if (p == nullptr)
    return nullptr;
  p->offset = 16;
  p->len = len;
  p->event = 0;
  p->layer_specific = 0;
  memset((uint8_t *)(p + 1) + 16, 0x5A, len);
  return p;
}

void DevCback(UINT8 event, UINT32 data, tHID_DEV_CBACK_DATA *p_data) {
  if ((event == HID_DEV_EVT_DATA || event == HID_DEV_EVT_DATC || event == HID_DEV_EVT_SET_REPORT) &&
      p_data != nullptr && p_data->buffer != nullptr)
    GKI_freebuf(p_data->buffer);
  if (event == HID_DEV_EVT_GET_REPORT) {
    BT_HDR *p = Report(g_answer_len);
    if (p != nullptr && HID_DevSendData(TRUE, HID_PAR_REP_TYPE_FEATURE, p) == HID_ERR_CONGESTED)
      GKI_freebuf(p);
  }
}

void HostCback(UINT8, BD_ADDR, UINT8, UINT32, BT_HDR *p_buf) {
  if (p_buf != nullptr)
    GKI_freebuf(p_buf);
}

void Acl(const Bytes &l2cap, uint16_t handle = zivo::fuzz::kAclHandle) {
  Bytes b = {uint8_t(handle), uint8_t(0x20 | (handle >> 8)), uint8_t(l2cap.size()),
             uint8_t(l2cap.size() >> 8)};
  b.insert(b.end(), l2cap.begin(), l2cap.end());
  zivo::fuzz::StackAclPacket(b.data(), uint16_t(b.size()));
}

void Pdu(uint16_t cid, const Bytes &payload, uint16_t handle = zivo::fuzz::kAclHandle) {
  Bytes b = {uint8_t(payload.size()), uint8_t(payload.size() >> 8), uint8_t(cid),
             uint8_t(cid >> 8)};
  b.insert(b.end(), payload.begin(), payload.end());
  Acl(b, handle);
}

void Sig(uint8_t code, uint8_t id, const Bytes &data, uint16_t handle = zivo::fuzz::kAclHandle) {
  Bytes b = {code, id, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  Pdu(1, b, handle);
}

/* The peer answers the information request the stack sent on link `handle` (basic mode only),
 * which lets the link's channels on. */
void AnswerInfo(uint16_t handle) {
  for (const Bytes &a : zivo::fuzz::StackTakeSent())
    if (a.size() >= 12 && uint16_t(a[0] | (a[1] & 0x0F) << 8) == handle && a[6] == 1 && a[7] == 0 &&
        a[8] == 0x0A)
      Sig(0x0B, a[9], {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, handle);
}

/* The peer configures an accepted channel with its MTU and accepts our configuration. */
void Configure(tL2C_CCB &c, uint16_t mtu) {
  const uint16_t lcid = c.local_cid, handle = c.p_lcb->handle;
  Sig(0x04, 0x41,
      {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0x01, 0x02, uint8_t(mtu), uint8_t(mtu >> 8)},
      handle);
  if (c.in_use && c.local_cid == lcid)
    Sig(0x05, c.local_id, {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0}, handle);
}

/* The peer on link `handle` opens a channel from `scid` to `psm` and configures it with its
 * MTU; our CID. */
uint16_t Open(uint16_t psm, uint16_t scid, uint16_t mtu, uint16_t handle = zivo::fuzz::kAclHandle) {
  Sig(0x02, uint8_t(scid), {uint8_t(psm), uint8_t(psm >> 8), uint8_t(scid), uint8_t(scid >> 8)},
      handle);
  AnswerInfo(handle);
  for (tL2C_CCB &c : l2cb.ccb_pool) {
    if (!c.in_use || c.remote_cid != scid || c.p_lcb == nullptr || c.p_lcb->handle != handle)
      continue;
    if (c.chnl_state == CST_TERM_W4_SEC_COMP)
      l2c_link_sec_comp(c.p_lcb->remote_bd_addr, BT_TRANSPORT_BR_EDR, &c, BTM_SUCCESS);
    zivo::fuzz::StackDispatch();
    if (!c.in_use)
      return 0;
    const uint16_t lcid = c.local_cid;
    /* A channel whose answer is pending (a security check held) is configured once accepted. */
    if (c.chnl_state == CST_CONFIG)
      Configure(c, mtu);
    return l2cu_find_ccb_by_cid(nullptr, lcid) != nullptr ? lcid : 0;
  }
  return 0;
}

/* A link comes up from `addr` on `handle`, or goes down. */
void LinkUp(const BD_ADDR addr, uint16_t handle) {
  if (l2cu_find_lcb_by_handle(handle) != nullptr)
    return;
  BD_ADDR a;
  bdcpy(a, addr);
  if (l2c_link_hci_conn_req(a))
    l2c_link_hci_conn_comp(0, handle, a);
  zivo::fuzz::StackDispatch();
  AnswerInfo(handle);
}

void LinkDown(uint16_t handle) {
  if (l2cu_find_lcb_by_handle(handle) != nullptr)
    zivo::fuzz::StackHciEvent(0x05, {0x00, uint8_t(handle), uint8_t(handle >> 8), 0x13});
  zivo::fuzz::StackDispatch();
}

/* What a security result may not change when it is not the pair's. */
struct PairView {
  uint8_t state;
  uint16_t ctrl_cid, intr_cid;
  bool operator==(const PairView &o) const {
    return state == o.state && ctrl_cid == o.ctrl_cid && intr_cid == o.intr_cid;
  }
};

std::vector<PairView> Pairs(bool device) {
  std::vector<PairView> v;
  if (device) {
    v.push_back({hd_cb.conn.conn_state, hd_cb.conn.ctrl_cid, hd_cb.conn.intr_cid});
  } else {
    for (auto &d : hh_cb.devices)
      v.push_back({d.in_use ? d.conn.conn_state : uint8_t(0xFF), d.conn.ctrl_cid, d.conn.intr_cid});
  }
  return v;
}

/* TRUE when the result is about the check's own peer and a pair still waits in state 6 for
 * the check with this reference. */
bool Awaited(bool device, const HeldCheck &h, const BD_ADDR bda) {
  if (bdcmp(bda, h.bda) != 0)
    return false;
  auto waits = [&](const tHID_CONN &c) {
    return c.conn_state == HID_CONN_STATE_SECURITY && c.sec_ref != 0 &&
           c.sec_ref == (UINT32)(uintptr_t)h.ref;
  };
  if (device)
    return waits(hd_cb.conn);
  for (auto &d : hh_cb.devices)
    if (d.in_use && waits(d.conn))
      return true;
  return false;
}

/* Every HID channel L2CAP holds open or opening belongs to the channel pair of the device
 * side or of a host slot in use: none is left without an owner. */
void CheckOwners(bool device) {
  for (tL2C_CCB &c : l2cb.ccb_pool) {
    /* A channel L2CAP has not told the layer of yet (its link's information exchange or
     * L2CAP's own security check still runs) has no owner to have. */
    if (!c.in_use || c.p_rcb == nullptr || c.chnl_state == CST_CLOSED ||
        c.chnl_state == CST_TERM_W4_SEC_COMP || c.chnl_state == CST_W4_L2CAP_DISCONNECT_RSP ||
        c.chnl_state == CST_W4_L2CA_DISCONNECT_RSP || (c.p_lcb != nullptr && c.p_lcb->w4_info_rsp))
      continue;
    UINT16 psm = c.p_rcb->psm;
    if (psm != HID_PSM_CONTROL && psm != HID_PSM_INTERRUPT && psm != HID_PSM_UCD_CONTROL &&
        psm != HID_PSM_UCD_INTERRUPT)
      continue;
    bool owned = false;
    if (device) {
      owned = hd_cb.conn.ctrl_cid == c.local_cid || hd_cb.conn.intr_cid == c.local_cid;
    } else {
      for (auto &d : hh_cb.devices)
        owned |= d.in_use && (d.conn.ctrl_cid == c.local_cid || d.conn.intr_cid == c.local_cid);
    }
    ZIVO_FUZZ_CHECK(owned);
  }
}

/* One step of a record whose first byte has bit 7 set: rec[1] chooses, rec[2] is a value. */
void Step(const Bytes &rec, bool device, uint16_t mtu) {
  uint8_t step = rec.size() > 1 ? rec[1] : 0;
  uint8_t v = rec.size() > 2 ? rec[2] : 0;
  uint16_t handle = (step & 0x40) ? kSecondHandle : zivo::fuzz::kAclHandle;
  switch (step & 0x07) {
    case 0:
      g_hold_sec = (step & 0x10) != 0;
      break;
    case 1: { /* a held check's result, about its own peer or (bit 4) another */
      if (g_held.empty())
        break;
      const HeldCheck h = g_held[v % g_held.size()];
      BD_ADDR bda;
      bdcpy(bda, (step & 0x10) ? kStranger : h.bda);
      bool ours = Awaited(device, h, bda);
      std::vector<PairView> before = Pairs(device);
      h.cb(bda, BT_TRANSPORT_BR_EDR, h.ref, (step & 0x20) ? BTM_FAILED_ON_SECURITY : BTM_SUCCESS);
      zivo::fuzz::StackDispatch();
      if (!ours)
        ZIVO_FUZZ_CHECK(before == Pairs(device));
      break;
    }
    case 2: { /* the peer opens a channel: control, interrupt, or a connectionless PSM */
      static const uint16_t psms[4] = {HID_PSM_CONTROL, HID_PSM_INTERRUPT, HID_PSM_UCD_CONTROL,
                                       HID_PSM_UCD_INTERRUPT};
      Open(psms[(step >> 4) & 3], uint16_t(0x0080 + (v & 0x3F)), mtu, handle);
      break;
    }
    case 3: { /* the peer closes one of its channels, once it was answered */
      int n = 0;
      for (tL2C_CCB &c : l2cb.ccb_pool) {
        if (!c.in_use || c.local_cid < L2CAP_BASE_APPL_CID || c.p_lcb == nullptr ||
            (c.chnl_state != CST_CONFIG && c.chnl_state != CST_OPEN) || n++ != (v & 0x07))
          continue;
        Sig(0x06, 0x50,
            {uint8_t(c.local_cid), uint8_t(c.local_cid >> 8), uint8_t(c.remote_cid),
             uint8_t(c.remote_cid >> 8)},
            c.p_lcb->handle);
        break;
      }
      break;
    }
    case 4: /* a link comes or goes */
      if (step & 0x10)
        LinkDown(handle);
      else
        LinkUp(handle == kSecondHandle ? kSecond : kFirst, handle);
      break;
    case 5: /* the local side opens or closes; the host removes a device and adds it again */
      if (device) {
        (step & 0x10) ? HID_DevDisconnect() : HID_DevConnect();
      } else if (step & 0x20) {
        UINT8 slot = v % 2;
        BD_ADDR a;
        bdcpy(a, slot == 0 ? kFirst : kSecond);
        HID_HostRemoveDev(slot);
        zivo::fuzz::StackDispatch();
        HID_HostAddDev(a, slot == 0 ? HID_NORMALLY_CONNECTABLE : 0, &slot);
      } else {
        (step & 0x10) ? HID_HostCloseDev(v % 2) : HID_HostOpenDev(v % 2);
      }
      zivo::fuzz::StackDispatch();
      break;
    case 6: {
      /* The peer answers our channel requests (accepts or refuses them) and configures every
       * accepted channel not yet configured; only the requests out when the step starts: ours
       * that follow wait for the next step. */
      std::vector<uint16_t> out;
      for (tL2C_CCB &c : l2cb.ccb_pool)
        if (c.in_use)
          out.push_back(c.local_cid);
      for (tL2C_CCB &c : l2cb.ccb_pool) {
        if (!c.in_use || c.p_lcb == nullptr || c.p_rcb == nullptr ||
            std::find(out.begin(), out.end(), c.local_cid) == out.end())
          continue;
        const uint16_t lcid = c.local_cid;
        /* L2CAP's own check of our request ends as it would with no security. */
        if (c.chnl_state == CST_ORIG_W4_SEC_COMP) {
          l2c_link_sec_comp(c.p_lcb->remote_bd_addr, BT_TRANSPORT_BR_EDR, &c, BTM_SUCCESS);
          zivo::fuzz::StackDispatch();
          if (!c.in_use || c.local_cid != lcid)
            continue;
        }
        if (c.chnl_state == CST_W4_L2CAP_CONNECT_RSP) {
          const uint16_t dcid = uint16_t(0x00C0 + (lcid & 0x3F));
          const uint8_t result = (v & 1) ? 4 : 0;
          Sig(0x03, c.local_id,
              {uint8_t(dcid), uint8_t(dcid >> 8), uint8_t(lcid), uint8_t(lcid >> 8), result, 0, 0,
               0},
              c.p_lcb->handle);
        }
        if (c.in_use && c.local_cid == lcid && c.chnl_state == CST_CONFIG)
          Configure(c, mtu);
      }
      break;
    }
    default:
      zivo::test::StackSeconds(1 + v % 40);
      zivo::fuzz::StackDispatch();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::Input in(data, size);
  g_hold_sec = false;
  g_held.clear();
  uint8_t mode = in.Byte();
  uint16_t mtu = uint16_t(8 + in.Byte() * 4);
  g_answer_len = uint16_t(in.Byte() * 3);
  zivo::fuzz::StackStart(true);
  BD_ADDR peer;
  bdcpy(peer, l2cb.lcb_pool[0].remote_bd_addr);
  bool device = (mode & 1) == 0;
  if (device) {
    HID_DevInit();
    hd_cb.trace_level = 0;
    tHID_DEV_REG_INFO reg = {};
    memset(reg.host_addr, 0xFF, BD_ADDR_LEN);
    reg.app_cback = DevCback;
    HID_DevRegister(&reg);
    HID_DevSetSecurityLevel("", 0);
  } else {
    HID_HostInit();
    hh_cb.trace_level = 0;
    HID_HostRegister(HostCback);
    HID_HostSetSecurityLevel("", 0);
    UINT8 handle;
    HID_HostAddDev(peer, HID_NORMALLY_CONNECTABLE, &handle);
    BD_ADDR second;
    bdcpy(second, kSecond);
    HID_HostAddDev(second, 0, &handle);
  }
  if (mode & 2) {
    /* The other role asks for the same PSMs: refused, the channels stay with the first. */
    tHID_STATUS st;
    if (device) {
      HID_HostInit();
      hh_cb.trace_level = 0;
      st = HID_HostRegister(HostCback);
    } else {
      HID_DevInit();
      hd_cb.trace_level = 0;
      tHID_DEV_REG_INFO reg = {};
      memset(reg.host_addr, 0xFF, BD_ADDR_LEN);
      reg.app_cback = DevCback;
      st = HID_DevRegister(&reg);
    }
    ZIVO_FUZZ_CHECK(st != HID_SUCCESS);
  }
  AnswerInfo(zivo::fuzz::kAclHandle);
  /* With bit 2 the peer opens nothing at first: a device side then knows no host yet. */
  if (!(mode & 4)) {
    Open(HID_PSM_CONTROL, 0x0070, mtu);
    Open(HID_PSM_INTERRUPT, 0x0071, mtu);
  }
  zivo::fuzz::StackTakeSent();
  while (!in.Empty()) {
    Bytes rec = in.Record(900);
    if (rec.empty())
      continue;
    if (rec[0] & 0x80) {
      Step(rec, device, mtu);
      zivo::fuzz::StackTakeSent();
      CheckOwners(device);
      continue;
    }
    uint16_t cid = 0;
    for (tL2C_CCB &c : l2cb.ccb_pool)
      if (c.in_use && c.remote_cid == ((rec[0] & 1) ? 0x0071 : 0x0070))
        cid = c.local_cid;
    if (cid == 0)
      continue;
    /* Our CID is the destination of what the peer sends. */
    Pdu(cid, Bytes(rec.begin() + 1, rec.end()));
    if (!device && (rec[0] & 2))
      HID_HostWriteDev(0, HID_TRANS_DATA, HID_PAR_REP_TYPE_OUTPUT, 0, 0, Report(g_answer_len));
    zivo::fuzz::StackTakeSent();
    CheckOwners(device);
  }
  if (device) {
    HID_DevDeregister();
    btu_stop_timer(&hd_cb.conn.timer_entry);
    btu_stop_timer(&hd_cb.idle_tle);
  } else {
    HID_HostDeregister();
  }
  zivo::fuzz::StackStop();
  return 0;
}
