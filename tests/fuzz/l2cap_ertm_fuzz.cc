// L2CAP enhanced retransmission and streaming mode: the peer opens a channel to the harness's
// PSM and both sides configure it in the mode the input's first byte picks (its next two bits
// pick the peer's MPS: 40, 1, 2 or 100, so that segments that barely hold the SDU length, or
// cannot, are met), the protocol with
// the window of the next byte, the peer with the window (0 to 255, as a peer may send it) and
// retransmission count of the two after; then each step is an I- or S-frame from the peer
// (control field and payload from the input, the frame check sequence computed, or spoiled
// when the step asks), data the protocol sends, or the retransmission, monitor or
// acknowledgement timer firing.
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

/* A retransmission and flow control option: 2 s and 12 s timeouts, the MPS given. */
Bytes FcrOption(uint8_t mode, uint8_t win, uint8_t max_tx, uint8_t mps = 40) {
  return {0x04, 0x09, mode, win, max_tx, 0xD0, 0x07, 0xE0, 0x2E, mps, 0x00};
}

const uint8_t kPeerMps[] = {40, 1, 2, 100};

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
