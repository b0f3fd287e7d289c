// L2CAP from the link up: each record of the input is one received HCI ACL packet (handle,
// flags, length, data), so fragments, signalling commands and configuration options all come
// from the input. As at the daemon's start, the attribute and security channels are
// registered; a classic link (handle 0x0021) carries a basic channel the peer has opened and
// configured (our CID 0x0040), and an LE link (handle 0x0040, we are master) is up beside it.
// A protocol on PSM 0x1003 accepts every channel the peer opens. The attribute protocol holds
// the LE link, as it does while it uses it.
// A record on handle 0x0EFF (no link has it) is a step of the link layer or of the protocol
// instead: a link timer expiring (the classic link's, or an LE link block's), the controller
// keeping or giving back the buffers of the packets it takes, a direct LE connection started
// to another peer, the classic link going down, the controller refusing our Disconnect or an
// LE Connection Update (Command Status), or another peer's LE link reported on the classic
// link's handle; the protocol asking for another mode (basic or enhanced retransmission) on
// the channels it accepts next, sending data on its channels, leaving its PSM and registering
// it again (with or without authentication and encryption, with or without the user's
// authorization, the peer's features and name known or not), or disconnecting a channel; the
// security checks of waiting channels ending, the classic link's authentication or encryption
// ending, or the user answering an authorization; a channel's own timer or its retransmission timer
// expiring. After each record: the LE link the attribute protocol holds is still connected, no two
// link blocks hold one handle, and the controller is never left initiating a direct connection for
// a peer no connecting link block waits for.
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
/* The user is asked and answers later (a step of the input). */
UINT8 AskUser(BD_ADDR, DEV_CLASS, UINT8 *, UINT8 *, UINT8, BOOLEAN) {
  return BTM_CMD_STARTED;
}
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

/* The n-th dynamic channel in use (in pool order), or none. */
tL2C_CCB *Channel(uint8_t n) {
  tL2C_CCB *p_found = nullptr;
  int seen = 0;
  for (tL2C_CCB &c : l2cb.ccb_pool)
    if (c.in_use && c.local_cid >= L2CAP_BASE_APPL_CID && seen++ <= n)
      p_found = &c;
  return p_found;
}

/* The protocol sends `len` bytes on each of its channels. */
void ProtocolData(uint16_t len) {
  for (tL2C_CCB &c : l2cb.ccb_pool) {
    if (!c.in_use || c.local_cid < L2CAP_BASE_APPL_CID || c.p_rcb == nullptr)
      continue;
    BT_HDR *b = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
    if (b == nullptr)
      return;
    b->offset = L2CAP_MIN_OFFSET;
    b->len = len;
    memset((uint8_t *)(b + 1) + b->offset, 0x5A, len);
    L2CA_DataWrite(c.local_cid, b);
  }
}

/* The peer accepts each configuration request of ours it has not answered yet. */
void PeerAcceptsOurConfigurations() {
  for (tL2C_CCB &c : l2cb.ccb_pool) {
    if (!c.in_use || c.local_cid < L2CAP_BASE_APPL_CID || c.chnl_state != CST_CONFIG ||
        (c.config_done & OB_CFG_DONE) || c.p_lcb == nullptr)
      continue;
    const uint16_t h = c.p_lcb->handle, cid = c.local_cid;
    /* HCI and basic headers, then a Configuration Response: success, no options. */
    const uint8_t b[] = {
        uint8_t(h),   uint8_t((h >> 8) | 0x20), 14, 0, 10, 0, 0x01, 0x00, 0x05, c.local_id, 6, 0,
        uint8_t(cid), uint8_t(cid >> 8),        0,  0, 0,  0};
    zivo::fuzz::StackAclPacket(b, sizeof(b));
  }
}

void LinkStep(const zivo::fuzz::Bytes &r) {
  uint8_t op = r.size() > 2 ? r[2] : 0, arg = r.size() > 3 ? r[3] : 0;
  const uint8_t h = uint8_t(zivo::fuzz::kAclHandle), hh = uint8_t(zivo::fuzz::kAclHandle >> 8);
  switch (op % 15) {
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
      zivo::fuzz::StackSetChannelMode((arg & 1) ? L2CAP_FCR_ERTM_MODE : L2CAP_FCR_BASIC_MODE,
                                      uint8_t(1 + (arg >> 1) % 63));
      break;
    case 7:
      ProtocolData(uint16_t(arg * 2));
      break;
    case 8:
      zivo::fuzz::StackReregister(
          ((arg & 1) ? BTM_SEC_LVL_IN_AUTHENTICATE | BTM_SEC_LVL_IN_ENCRYPT : BTM_SEC_NONE) |
          ((arg & 2) ? BTM_SEC_LVL_IN_AUTHORIZE : BTM_SEC_NONE));
      if (arg & 4) {
        /* The peer's features (no simple pairing) and name are known: its checks run at once
         * instead of waiting for them. */
        BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
        if (tBTM_SEC_DEV_REC *p = btm_find_or_alloc_dev(a)) {
          p->sm4 = BTM_SM4_ST_KNOWN;
          p->sec_flags |= BTM_SEC_NAME_KNOWN;
        }
      }
      break;
    case 9:
      /* The user answers an authorization (granted, or refused); the security checks of the
       * channels waiting for one end (granted, or refused), as the device manager ends them;
       * or Authentication Complete (success or failure) or Encryption Change (on, or failed)
       * on the link. */
      if (arg & 8) {
        BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
        BTM_DeviceAuthorized(a, (arg & 1) ? BTM_ERR_PROCESSING : BTM_SUCCESS, NULL);
      } else if (arg & 4) {
        for (tL2C_CCB &c : l2cb.ccb_pool)
          if (c.in_use && c.p_lcb != nullptr &&
              (c.chnl_state == CST_TERM_W4_SEC_COMP || c.chnl_state == CST_ORIG_W4_SEC_COMP))
            l2c_link_sec_comp(c.p_lcb->remote_bd_addr, BT_TRANSPORT_BR_EDR, &c,
                              (arg & 1) ? BTM_DEVICE_TIMEOUT : BTM_SUCCESS);
      } else if (arg & 2)
        zivo::fuzz::StackHciEvent(0x08, {uint8_t((arg & 1) ? 0x05 : 0x00), h, hh, 0x01});
      else
        zivo::fuzz::StackHciEvent(0x06, {uint8_t((arg & 1) ? 0x05 : 0x00), h, hh});
      break;
    case 10:
      if (arg & 0x80) {
        PeerAcceptsOurConfigurations();
      } else if (tL2C_CCB *p = Channel(arg)) {
        L2CA_DisconnectReq(p->local_cid);
      }
      break;
    case 11:
      /* The controller refuses our Disconnect of the classic link. */
      zivo::fuzz::StackHciEvent(0x0F, {uint8_t(arg | 1), 250, 0x06, 0x04});
      break;
    case 12:
      /* The controller refuses an LE Connection Update. */
      zivo::fuzz::StackHciEvent(0x0F, {uint8_t(arg | 1), 250, 0x13, 0x20});
      break;
    case 13:
      /* Another peer's LE link reported on the classic link's handle. */
      zivo::fuzz::StackHciEvent(0x3E, {0x01, 0x00, h, hh, uint8_t(arg & 1), 0x00, 0x77, 0x00, 0x00,
                                       0xDC, 0x1B, 0x00, 0x18, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00});
      break;
    default: {
      /* A timer expires as the timer service would end it: taken off its list, then handled. */
      tL2C_CCB *p = Channel(arg & 0x7F);
      if (p == nullptr)
        break;
      if (arg & 0x80) {
        if (p->fcrb.mon_retrans_timer.in_use) {
          btu_stop_quick_timer(&p->fcrb.mon_retrans_timer);
          l2c_process_timeout(&p->fcrb.mon_retrans_timer);
        }
      } else if (p->timer_entry.in_use) {
        btu_stop_timer(&p->timer_entry);
        l2c_process_timeout(&p->timer_entry);
      }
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
  tBTM_APPL_INFO sec = {};
  sec.p_authorize_callback = AskUser;
  BTM_SecRegister(&sec);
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
