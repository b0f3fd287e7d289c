// RFCOMM over its L2CAP channel: a server port listens on channel 5 (and a second on 6), the
// multiplexer comes up (opened by the peer, or by our client port when the first input byte
// is odd), then each record of the input is one frame from the peer: SABM, UA, DM, DISC,
// UIH data with and without credits, and multiplexer commands. An empty record lets two
// seconds of timers run out. A record of one byte acts on the peers' L2CAP channels: 0x80
// and above reconfigures the current sender's channel to a new MTU, 0x40 to 0x7F drops it,
// and below 0x40 the lowest bit picks the sender of the next frames: the first peer, or a
// second device whose L2CAP channel opens when it is first picked, so that two peers reach
// the same server channel; in the same byte, 0x02 reports that channel congested, 0x04 no
// longer congested, and bits 3-5 have the application read that many frames from every port.
// So a peer may send past its credits while the application reads under congestion, or close
// a DLC whose port still holds data the application reads in its grace period. Checked after
// every step: a multiplexer's command queue holds at most RFC_CMD_Q_MAX frames besides one
// credit frame per DLC, and no UIH frame goes out on a DLC the peer has closed (its DISC
// answered) until the peer opens it again.
#include <cstdint>
#include <set>
#include <utility>

#include "fuzz_input.h"
#include "rfc_links.h"
#include "stack/rfcomm/port_api.h"

using namespace rfctest;

namespace {

void FreeQueue(BUFFER_Q *q) {
  while (void *p = GKI_dequeue(q))
    GKI_freebuf(p);
}

constexpr uint8_t kSabm = 0x2F, kUa = 0x63, kDm = 0x0F, kDisc = 0x43, kUih = 0xEF, kPf = 0x10;

/* Frames waiting while congested: at most RFC_CMD_Q_MAX besides the credit frames, and one
 * credit frame per DLC (a new grant joins the one waiting). */
void CheckCmdQueues() {
  for (tRFC_MCB &m : rfc_cb.port.rfc_mcb) {
    int others = 0;
    std::set<uint8_t> credit_dlcis;
    for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&m.cmd_q); p != nullptr; p = (BT_HDR *)GKI_getnext(p)) {
      const uint8_t *f = (const uint8_t *)(p + 1) + p->offset;
      bool credit = p->len >= 2 && (f[0] >> 2) != 0 && f[1] == (kUih | kPf);
      if (!credit)
        others++;
      else
        ZIVO_FUZZ_CHECK(credit_dlcis.insert(uint8_t(f[0] >> 2)).second);
    }
    ZIVO_FUZZ_CHECK(others <= RFC_CMD_Q_MAX);
  }
}

/* The DLCs (channel, DLCI) the peer closed: its DISC was answered. */
using Dlc = std::pair<uint16_t, uint8_t>;

/* After a step: a frame from the peer on `cur` (empty: none) opens or closes its DLC; nothing
 * sent may be a UIH frame on a DLC the peer closed. */
void TrackClosedDlcs(std::set<Dlc> &closed, uint16_t cur, const Bytes &in) {
  bool disc_in = false;
  uint8_t in_dlci = 0;
  if (in.size() >= 3) {
    in_dlci = uint8_t(in[0] >> 2);
    uint8_t ctrl = uint8_t(in[1] & ~kPf);
    if (ctrl == kSabm || ctrl == kUa)
      closed.erase({cur, in_dlci});
    disc_in = ctrl == kDisc && in_dlci != 0;
  }
  for (const auto &[lcid, f] : l2.sent) {
    if (f.size() < 2)
      continue;
    uint8_t dlci = uint8_t(f[0] >> 2), ctrl = uint8_t(f[1] & ~kPf);
    if (disc_in && lcid == cur && dlci == in_dlci && (ctrl == kUa || ctrl == kDm))
      closed.insert({cur, in_dlci});
    else
      ZIVO_FUZZ_CHECK(!(ctrl == kUih && dlci != 0 && closed.count({lcid, dlci}) != 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ResetFakes();
  RFCOMM_Init();
  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();
  BD_ADDR peer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint16_t h = 0;
  RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &h, MgmtCb);
  RFCOMM_CreateConnection(0x1102, 6, TRUE, 127, any, &h, MgmtCb);
  uint16_t lcid = 0x41;
  if (how & 1) {
    OpenClientPort(peer, 3, uint16_t(how * 4), (how & 2) != 0, 7, 0x1101, 0, &lcid);
  } else {
    l2.reg.pL2CA_ConnectInd_Cb(peer, lcid, 3, 7);
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = uint16_t(100 + how * 4);
    l2.reg.pL2CA_ConfigInd_Cb(lcid, &cfg);
    tL2CAP_CFG_INFO cnf{};
    l2.reg.pL2CA_ConfigCfm_Cb(lcid, &cnf);
  }
  BD_ADDR second = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
  const uint16_t lcid_b = 0x4A;
  bool b_up = false;
  uint16_t cur = lcid;
  std::set<Dlc> closed;
  while (!in.Empty()) {
    Bytes frame = in.Record(1100);
    Bytes from_peer;
    if (frame.empty()) {
      AdvanceSecs(2);
    } else if (frame.size() == 1 && frame[0] >= 0x80) {
      tL2CAP_CFG_INFO re{};
      re.mtu_present = TRUE;
      re.mtu = uint16_t(48 + (frame[0] & 0x7F) * 16);
      l2.reg.pL2CA_ConfigInd_Cb(cur, &re);
      tL2CAP_CFG_INFO done{};
      l2.reg.pL2CA_ConfigCfm_Cb(cur, &done);
    } else if (frame.size() == 1 && frame[0] >= 0x40) {
      l2.reg.pL2CA_DisconnectInd_Cb(cur, TRUE);
      std::erase_if(closed, [cur](const Dlc &d) { return d.first == cur; });
    } else if (frame.size() == 1) {
      cur = (frame[0] & 1) ? lcid_b : lcid;
      if (cur == lcid_b && !b_up) {
        b_up = true;
        l2.reg.pL2CA_ConnectInd_Cb(second, lcid_b, 3, 9);
        tL2CAP_CFG_INFO cfg{};
        l2.reg.pL2CA_ConfigInd_Cb(lcid_b, &cfg);
        tL2CAP_CFG_INFO cnf{};
        l2.reg.pL2CA_ConfigCfm_Cb(lcid_b, &cnf);
      }
      if (frame[0] & 0x02)
        l2.reg.pL2CA_CongestionStatus_Cb(cur, TRUE);
      if (frame[0] & 0x04)
        l2.reg.pL2CA_CongestionStatus_Cb(cur, FALSE);
      for (int n = (frame[0] >> 3) & 7; n > 0; n--)
        for (tPORT &p : rfc_cb.port.port) {
          BT_HDR *p_buf = nullptr;
          if (p.in_use && PORT_Read(p.inx, &p_buf) == PORT_SUCCESS && p_buf != nullptr)
            GKI_freebuf(p_buf);
        }
    } else {
      DeliverTo(cur, frame);
      from_peer = frame;
    }
    RunStackMailbox();
    CheckCmdQueues();
    TrackClosedDlcs(closed, cur, from_peer);
    l2.sent.clear();
  }
  RunStackMailbox();
  for (tPORT &p : rfc_cb.port.port) {
    FreeQueue(&p.tx.queue);
    FreeQueue(&p.rx.queue);
  }
  for (tRFC_MCB &m : rfc_cb.port.rfc_mcb)
    FreeQueue(&m.cmd_q);
  zivo::fake::Reset();
  return 0;
}
