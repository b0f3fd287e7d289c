// HIDP from a peer: the HID device side (any host) or the HID host side (the peer added as a
// device), chosen by the input's first byte, with the peer's control and interrupt channels
// opened and configured. Each further record is one HIDP frame on the control (first byte even)
// or the interrupt channel; the device answers a feature GET_REPORT with a report of the
// length the input gives, so the host's buffer size and the peer's MTU cut it into frames. With
// the first byte's bit 1 the other role asks for the HID PSMs as well and must be refused.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "stack_harness.h"

namespace {

using zivo::fuzz::Bytes;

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
  if ((event == HID_DEV_EVT_DATA || event == HID_DEV_EVT_DATC ||
       event == HID_DEV_EVT_SET_REPORT) &&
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

void Acl(const Bytes &l2cap) {
  Bytes b = {uint8_t(zivo::fuzz::kAclHandle), uint8_t(0x20 | (zivo::fuzz::kAclHandle >> 8)),
             uint8_t(l2cap.size()), uint8_t(l2cap.size() >> 8)};
  b.insert(b.end(), l2cap.begin(), l2cap.end());
  zivo::fuzz::StackAclPacket(b.data(), uint16_t(b.size()));
}

void Pdu(uint16_t cid, const Bytes &payload) {
  Bytes b = {uint8_t(payload.size()), uint8_t(payload.size() >> 8), uint8_t(cid),
             uint8_t(cid >> 8)};
  b.insert(b.end(), payload.begin(), payload.end());
  Acl(b);
}

void Sig(uint8_t code, uint8_t id, const Bytes &data) {
  Bytes b = {code, id, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  Pdu(1, b);
}

/* The peer opens a channel from `scid` to `psm` and configures it with its MTU; our CID. */
uint16_t Open(uint16_t psm, uint16_t scid, uint16_t mtu) {
  Sig(0x02, uint8_t(scid), {uint8_t(psm), uint8_t(psm >> 8), uint8_t(scid), uint8_t(scid >> 8)});
  for (tL2C_CCB &c : l2cb.ccb_pool) {
    if (!c.in_use || c.remote_cid != scid)
      continue;
    if (c.chnl_state == CST_TERM_W4_SEC_COMP)
      l2c_link_sec_comp(c.p_lcb->remote_bd_addr, BT_TRANSPORT_BR_EDR, &c, BTM_SUCCESS);
    zivo::fuzz::StackDispatch();
    if (!c.in_use)
      return 0;
    const uint16_t lcid = c.local_cid;
    Sig(0x04, 0x41, {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0x01, 0x02, uint8_t(mtu),
                     uint8_t(mtu >> 8)});
    if (c.in_use)
      Sig(0x05, c.local_id, {uint8_t(scid), uint8_t(scid >> 8), 0, 0, 0, 0});
    return l2cu_find_ccb_by_cid(nullptr, lcid) != nullptr ? lcid : 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::Input in(data, size);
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
  Open(HID_PSM_CONTROL, 0x0070, mtu);
  Open(HID_PSM_INTERRUPT, 0x0071, mtu);
  zivo::fuzz::StackTakeSent();
  while (!in.Empty()) {
    Bytes rec = in.Record(900);
    if (rec.empty())
      continue;
    uint16_t cid = 0;
    for (tL2C_CCB &c : l2cb.ccb_pool)
      if (c.in_use && c.remote_cid == ((rec[0] & 1) ? 0x0071 : 0x0070))
        cid = c.local_cid;
    if (cid == 0)
      break;
    /* Our CID is the destination of what the peer sends. */
    Pdu(cid, Bytes(rec.begin() + 1, rec.end()));
    if (!device && (rec[0] & 2))
      HID_HostWriteDev(0, HID_TRANS_DATA, HID_PAR_REP_TYPE_OUTPUT, 0, 0, Report(g_answer_len));
    zivo::fuzz::StackTakeSent();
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
