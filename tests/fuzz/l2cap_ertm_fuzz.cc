// L2CAP enhanced retransmission and streaming mode: the peer opens a channel to the harness's
// PSM and configures it; the channel is then switched to the mode the input's first byte picks
// (windows and retransmission count from the next bytes, as configuration would have set
// them), and each step is an I- or S-frame from the peer (control field and payload from the
// input, the frame check sequence computed, or spoiled when the step asks), data the protocol
// sends, or the retransmission, monitor or acknowledgement timer firing.
#include <cstring>

#include "fuzz_input.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "stack_harness.h"

namespace {

using zivo::fuzz::Bytes;
using zivo::fuzz::kAclHandle;

void Acl(uint16_t cid, const Bytes &payload) {
  Bytes b{uint8_t(kAclHandle),
          uint8_t((kAclHandle >> 8) | 0x20),
          0,
          0,
          uint8_t(payload.size()),
          uint8_t(payload.size() >> 8),
          uint8_t(cid),
          uint8_t(cid >> 8)};
  b.insert(b.end(), payload.begin(), payload.end());
  uint16_t hci_len = uint16_t(b.size() - 4);
  b[2] = uint8_t(hci_len);
  b[3] = uint8_t(hci_len >> 8);
  zivo::fuzz::StackAclPacket(b.data(), uint16_t(b.size()));
}

void Sig(uint8_t code, uint8_t id, const Bytes &data) {
  Bytes b{code, id, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  Acl(1, b);
}

tL2C_CCB *OpenChannel() {
  Sig(0x02, 0x40, {0x03, 0x10, 0x70, 0x00});
  /* Our information request for the extended features: the peer has both modes. */
  for (const Bytes &a : zivo::fuzz::StackTakeSent())
    if (a.size() >= 12 && a[6] == 1 && a[7] == 0 && a[8] == 0x0A)
      Sig(0x0B, a[9], {0x02, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00});
  for (tL2C_CCB &c : l2cb.ccb_pool) {
    if (!c.in_use || c.remote_cid != 0x0070)
      continue;
    /* The device manager's check of the incoming channel ends as it would with no security. */
    if (c.chnl_state == CST_TERM_W4_SEC_COMP)
      l2c_link_sec_comp(c.p_lcb->remote_bd_addr, BT_TRANSPORT_BR_EDR, &c, BTM_SUCCESS);
    zivo::fuzz::StackDispatch();
    if (!c.in_use)
      return nullptr;
    const uint16_t lcid = c.local_cid;
    Sig(0x04, 0x41, {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0});
    Sig(0x05, c.local_id, {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0});
    return l2cu_find_ccb_by_cid(nullptr, lcid);
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::StackStart(true);
  zivo::fuzz::Input in(data, size);
  const uint8_t mode = (in.Byte() & 1) ? L2CAP_FCR_STREAM_MODE : L2CAP_FCR_ERTM_MODE;
  const uint8_t our_win = uint8_t(1 + in.Byte() % 63), peer_win = uint8_t(1 + in.Byte() % 63);
  const uint8_t max_tx = in.Byte();
  tL2C_CCB *p = OpenChannel();
  if (p != nullptr && p->chnl_state == CST_OPEN) {
    const uint16_t lcid = p->local_cid;
    p->peer_cfg.fcr.mode = mode;
    p->our_cfg.fcr.mode = mode;
    p->our_cfg.fcr.tx_win_sz = our_win;
    p->peer_cfg.fcr.tx_win_sz = peer_win;
    p->peer_cfg.fcr.max_transmit = max_tx;
    p->our_cfg.fcr.rtrans_tout = 2000;
    p->our_cfg.fcr.mon_tout = 12000;
    p->fcrb.max_held_acks = mode == L2CAP_FCR_ERTM_MODE ? uint8_t(our_win / 3) : 0;
    p->tx_mps = 40;
    p->max_rx_mtu = 200;
    p->ertm_info.user_rx_pool_id = HCI_ACL_POOL_ID;
    p->ertm_info.fcr_rx_pool_id = HCI_ACL_POOL_ID;
    p->ertm_info.fcr_tx_pool_id = HCI_ACL_POOL_ID;
    while (!in.Empty()) {
      const uint8_t step = in.Byte();
      p = l2cu_find_ccb_by_cid(nullptr, lcid);
      if (p == nullptr)
        break;
      switch (step % 8) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
          /* A frame: length, channel, control and payload, then the check sequence. */
          Bytes body = in.Record(300);
          Bytes all{uint8_t(body.size() + 2), uint8_t((body.size() + 2) >> 8), uint8_t(lcid),
                    uint8_t(lcid >> 8)};
          all.insert(all.end(), body.begin(), body.end());
          uint16_t fcs = l2c_fcr_updcrc(0, all.data(), uint16_t(all.size()));
          if (step & 0x80)
            fcs ^= 1;
          body.push_back(uint8_t(fcs));
          body.push_back(uint8_t(fcs >> 8));
          Acl(lcid, body);
          break;
        }
        case 5: {
          const uint16_t len = uint16_t(in.Byte() * 2);
          BT_HDR *b = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
          if (b != nullptr) {
            b->offset = L2CAP_MIN_OFFSET;
            b->len = len < 600 ? len : 600;
            memset((uint8_t *)(b + 1) + b->offset, 0xA5, b->len);
            L2CA_DataWrite(lcid, b);
          }
          break;
        }
        case 6:
          l2c_fcr_proc_tout(p);
          break;
        default:
          l2c_fcr_proc_ack_tout(p);
          break;
      }
      zivo::fuzz::StackDispatch();
    }
  }
  zivo::fuzz::StackStop();
  return 0;
}
