// L2CAP from the link up: each record of the input is one received HCI ACL packet (handle,
// flags, length, data), so fragments, signalling commands and configuration options all come
// from the input. As at the daemon's start, the attribute and security channels are
// registered; a classic link (handle 0x0021) carries a basic channel the peer has opened and
// configured (our CID 0x0040), and an LE link (handle 0x0040, we are master) is up beside it.
// A protocol on PSM 0x1003 accepts every channel the peer opens. The attribute protocol holds
// the LE link, as it does while it uses it.
// A record on handle 0x0EFF (no link has it) is a step of the link layer instead: a link timer
// expiring (the classic link's, or an LE link block's), the controller keeping or giving back
// the buffers of the packets it takes, a direct LE connection started to another peer, the
// classic link going down, the controller refusing our Disconnect or an LE Connection Update
// (Command Status), or another peer's LE link reported on the classic link's handle. After
// each record: the LE link the attribute protocol holds is still connected, no two link blocks
// hold one handle, and the controller is never left initiating a direct connection for a peer
// no connecting link block waits for.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "stack_harness.h"

namespace {

void FixedConn(BD_ADDR, BOOLEAN, UINT16, tBT_TRANSPORT) {}
void FixedData(BD_ADDR, BT_HDR *p) {
  GKI_freebuf(p);
}

const BD_ADDR kLePeer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x31};

/* The n-th LE link block in use, or none. */
tL2C_LCB *LeBlock(uint8_t n) {
  tL2C_LCB *p_found = nullptr;
  int seen = 0;
  for (tL2C_LCB &l : l2cb.lcb_pool)
    if (l.in_use && l.transport == BT_TRANSPORT_LE && seen++ <= n)
      p_found = &l;
  return p_found;
}

void LinkStep(const zivo::fuzz::Bytes &r) {
  uint8_t op = r.size() > 2 ? r[2] : 0, arg = r.size() > 3 ? r[3] : 0;
  switch (op % 9) {
    case 0: {
      tL2C_LCB *p = l2cu_find_lcb_by_handle(zivo::fuzz::kAclHandle);
      if (p != nullptr)
        l2c_link_timeout(p);
      break;
    }
    case 1: {
      tL2C_LCB *p = LeBlock(arg);
      if (p != nullptr)
        l2c_link_timeout(p);
      break;
    }
    case 2:
      zivo::fuzz::StackHoldCredits(true);
      break;
    case 3:
      zivo::fuzz::StackHoldCredits(false);
      break;
    case 4: {
      BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, uint8_t(0x60 + (arg & 3))};
      if (l2cu_find_lcb_by_bd_addr(a, BT_TRANSPORT_LE) == nullptr) {
        tL2C_LCB *p = l2cu_allocate_lcb(a, FALSE, BT_TRANSPORT_LE);
        if (p != nullptr)
          l2cble_create_conn(p);
      }
      break;
    }
    case 5:
      l2c_link_hci_disc_comp(zivo::fuzz::kAclHandle, 0x13);
      break;
    case 6:
      /* The controller refuses our Disconnect of the classic link. */
      zivo::fuzz::StackHciEvent(0x0F, {uint8_t(arg | 1), 250, 0x06, 0x04});
      break;
    case 7:
      /* The controller refuses an LE Connection Update. */
      zivo::fuzz::StackHciEvent(0x0F, {uint8_t(arg | 1), 250, 0x13, 0x20});
      break;
    default: {
      /* Another peer's LE link reported on the classic link's handle. */
      uint16_t h = zivo::fuzz::kAclHandle;
      zivo::fuzz::StackHciEvent(
          0x3E, {0x01, 0x00, uint8_t(h), uint8_t(h >> 8), uint8_t(arg & 1), 0x00, 0x77, 0x00, 0x00,
                 0xDC, 0x1B, 0x00, 0x18, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00});
      break;
    }
  }
}

void CheckLinks() {
  /* No two link blocks hold one handle (a block not yet connected holds none). */
  for (int i = 0; i < MAX_L2CAP_LINKS; i++)
    for (int j = i + 1; j < MAX_L2CAP_LINKS; j++)
      ZIVO_FUZZ_CHECK(!(l2cb.lcb_pool[i].in_use && l2cb.lcb_pool[j].in_use &&
                        l2cb.lcb_pool[i].handle != 0xFFFF &&
                        l2cb.lcb_pool[i].handle == l2cb.lcb_pool[j].handle));
  tL2C_LCB *p_le = l2cu_find_lcb_by_bd_addr((UINT8 *)kLePeer, BT_TRANSPORT_LE);
  ZIVO_FUZZ_CHECK(p_le != nullptr && p_le->link_state == LST_CONNECTED);
  if (btm_ble_get_conn_st() == BTM_BLE_DIR_CONN) {
    tL2C_LCB *p = l2cu_find_lcb_by_bd_addr(l2cb.ble_connecting_bda, BT_TRANSPORT_LE);
    ZIVO_FUZZ_CHECK(p != nullptr && p->link_state == LST_CONNECTING);
  }
}

void RegisterFixed(uint16_t cid) {
  tL2CAP_FIXED_CHNL_REG reg = {};
  reg.pL2CA_FixedConn_Cb = FixedConn;
  reg.pL2CA_FixedData_Cb = FixedData;
  reg.default_idle_tout = 60;
  L2CA_RegisterFixedChannel(cid, &reg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::StackStart(true);
  RegisterFixed(L2CAP_ATT_CID);
  RegisterFixed(L2CAP_SMP_CID);
  zivo::fuzz::StackOpenChannel({}, {});
  btu_cb.hcit_ble_acl_data_size = 27;
  l2c_link_processs_ble_num_bufs(8);
  BD_ADDR le;
  memcpy(le, kLePeer, BD_ADDR_LEN);
  l2cble_conn_comp(0x0040, HCI_ROLE_MASTER, le, 0, 24, 0, 700);
  l2cble_notify_le_connection(le);
  L2CA_SetFixedChannelTout(le, L2CAP_ATT_CID, 0xFFFF);
  btm_cb.ble_ctr_cb.scan_int = 0xFFFF;
  btm_cb.ble_ctr_cb.scan_win = 0xFFFF;
  zivo::fuzz::StackDispatch();
  zivo::fuzz::StackTakeSent();
  zivo::fuzz::Input in(data, size);
  while (!in.Empty()) {
    zivo::fuzz::Bytes pkt = in.Record(1100);
    if (pkt.size() >= 2 && pkt[0] == 0xFF && (pkt[1] & 0x0F) == 0x0E)
      LinkStep(pkt);
    else
      zivo::fuzz::StackAclPacket(pkt.data(), uint16_t(pkt.size()));
    zivo::fuzz::StackDispatch();
    CheckLinks();
  }
  zivo::fuzz::StackStop();
  return 0;
}
