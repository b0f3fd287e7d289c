// L2CAP enhanced retransmission and streaming mode: the peer opens a channel to the harness's
// PSM and both sides configure it in the mode the input's first byte picks (its next two bits
// pick the peer's MPS: 40, 1, 2 or 100, so that segments that barely hold the SDU length, or
// cannot, are met), the protocol with
// the window of the next byte, the peer with the window (0 to 255, as a peer may send it) and
// retransmission count of the two after; then each step is an I- or S-frame from the peer
// (control field and payload from the input, the frame check sequence computed, or spoiled
// when the step asks), data the protocol sends, or the retransmission, monitor or
// acknowledgement timer firing; the protocol going busy or ready again; a signalling command
// of the peer from the input; a disconnection (ours or the peer's); the channel's own timer,
// or the retransmission timer through the timer service's dispatch, expiring; a
// reconfiguration, ours or the peer's (with or without the mode, asking for the FCS or
// leaving it out); the peer answering our last request.
#include <cstring>

#include "fuzz_input.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btu/btu.h"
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

/* A retransmission and flow control option: 2 s and 12 s timeouts, the MPS given. */
Bytes FcrOption(uint8_t mode, uint8_t win, uint8_t max_tx, uint8_t mps = 40) {
  return {0x04, 0x09, mode, win, max_tx, 0xD0, 0x07, 0xE0, 0x2E, mps, 0x00};
}

const uint8_t kPeerMps[] = {40, 1, 2, 100};

/* One signalling command of the peer. */
void PeerSig(uint8_t code, uint8_t id, const Bytes &data) {
  Bytes cmd{code, id, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  cmd.insert(cmd.end(), data.begin(), data.end());
  Acl(1, cmd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::StackStart(true);
  zivo::fuzz::Input in(data, size);
  const uint8_t first = in.Byte();
  const uint8_t mode = (first & 1) ? L2CAP_FCR_STREAM_MODE : L2CAP_FCR_ERTM_MODE;
  const uint8_t peer_mps = kPeerMps[(first >> 1) & 3];
  const uint8_t our_win = uint8_t(1 + in.Byte() % 63);
  const uint8_t peer_win = in.Byte();
  const uint8_t max_tx = in.Byte();
  zivo::fuzz::StackSetChannelMode(mode, our_win);
  const uint16_t lcid = zivo::fuzz::StackOpenChannel(FcrOption(mode, peer_win, max_tx, peer_mps),
                                                     FcrOption(mode, our_win, 3));
  tL2C_CCB *p = lcid != 0 ? l2cu_find_ccb_by_cid(nullptr, lcid) : nullptr;
  if (p != nullptr && p->chnl_state == CST_OPEN) {
    while (!in.Empty()) {
      const uint8_t step = in.Byte();
      p = l2cu_find_ccb_by_cid(nullptr, lcid);
      if (p == nullptr)
        break;
      const bool bit5 = (step & 0x20) != 0, bit6 = (step & 0x40) != 0;
      const uint8_t lo = uint8_t(lcid), hi = uint8_t(lcid >> 8);
      switch (step % 16) {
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
        case 7:
          l2c_fcr_proc_ack_tout(p);
          break;
        case 8:
          L2CA_FlowControl(lcid, bit5);
          break;
        case 9:
          Acl(1, in.Record(80));
          break;
        case 10:
          if (bit5)
            L2CA_DisconnectReq(lcid);
          else
            PeerSig(0x06, in.Byte(), {lo, hi, 0x70, 0x00});
          break;
        case 11:
          if (p->timer_entry.in_use) {
            btu_stop_timer(&p->timer_entry);
            l2c_process_timeout(&p->timer_entry);
          }
          break;
        case 12:
          if (p->fcrb.mon_retrans_timer.in_use) {
            btu_stop_quick_timer(&p->fcrb.mon_retrans_timer);
            l2c_process_timeout(&p->fcrb.mon_retrans_timer);
          }
          break;
        case 13: {
          tL2CAP_CFG_INFO req = {};
          req.fcr_present = !(step & 0x10);
          req.fcr = {mode, our_win, 3, 0, 0, 100};
          req.fcs_present = bit5;
          req.fcs = bit6 ? 1 : 0;
          L2CA_ConfigReq(lcid, &req);
          break;
        }
        case 14: {
          Bytes req{lo, hi, 0, 0, 0x01, 0x02, 0xF4, 0x01};
          if (!(step & 0x10)) {
            Bytes fcr = FcrOption(mode, peer_win, max_tx, peer_mps);
            req.insert(req.end(), fcr.begin(), fcr.end());
          }
          if (bit5)
            req.insert(req.end(), {0x05, 0x01, uint8_t(bit6 ? 1 : 0)});
          PeerSig(0x04, in.Byte(), req);
          break;
        }
        default:
          if (p->chnl_state == CST_W4_L2CAP_DISCONNECT_RSP)
            PeerSig(0x07, p->local_id, {0x70, 0x00, lo, hi});
          else
            PeerSig(0x05, p->local_id, {lo, hi, 0, 0, 0, 0});
          break;
      }
      zivo::fuzz::StackDispatch();
    }
  }
  zivo::fuzz::StackStop();
  return 0;
}
