// RFCOMM over its L2CAP channel: a server port listens on channel 5 (and a second on 6), the
// multiplexer comes up (opened by the peer, or by our client port when the first input byte
// is odd; with its bit 2 also set the pools are held from before our SABM on, so that our
// client's open, and the peer's answers to it, meet dry pools), then each record of the input is
// one frame from the peer: SABM, UA, DM, DISC, UIH data with and without credits, and multiplexer
// commands. An empty record lets two seconds of timers run out. A record of one byte acts on the
// peers' L2CAP channels: 0x80 and above reconfigures the current sender's channel to a new MTU,
// 0x40 to 0x7F drops it, 0x20 to 0x3F holds every public pool buffer (odd) or gives them back
// (even), so that frames arrive, and the application reads, while the pools are dry; 0x10 to 0x1F
// reads up to (low nibble & 7) * 128 bytes from every port, in the stack task or (0x18 and up) in
// the server task, which leaves the credits to the stack task; below 0x10 the lowest bit picks the
// sender of the next frames: the first peer, or a second device whose L2CAP channel opens when it
// is first picked, so that two peers reach the same server channel. A record of two bytes (never a
// valid frame) is a step of our side, chosen by the low nibble of its first byte, on the port
// whose handle the second byte picks:
// a client opens a channel of the current sender, a port sends MSC or RLS, the application
// reads, the port or the server is removed, the security gate holds the next check or answers
// the held one, L2CAP is congested or clears, or our newest L2CAP connection (a client's, or a
// multiplexer's restart) completes and carries the current sender's frames from then on.
// After each record every port bound to a multiplexer is checked to be the only one on its
// DLCI there, the multiplexer to be up, and an open DLC's DLCI to carry the direction bit of its
// side; a multiplexer's command queue to hold at most RFC_CMD_Q_MAX frames besides one credit frame
// per DLC (a peer that sends past its credits while the application reads under congestion); and no
// UIH frame to go out on a DLC the peer closed (its DISC answered) until the peer opens it again
// (reads in the grace period after a DISC with data queued); each UA or DM we send to answer a
// SABM, DISC, UIH frame or PN of the peer on its channel and DLCI, in the order the peer sent them
// (none for an earlier frame after the answer to a later one, nor one the multiplexer owed on the
// channel it had before it started over). What is owed stays within its bounds: one NSC per
// unknown command type, in the list no type twice, and an NSC owed leaves the list only by going
// out (or with its multiplexer), as an RPN or RLS answer owed on a DLCI without a port leaves
// only by an answer on that DLCI going out (also when a port has taken the DLCI meanwhile); at most
// one FCon or FCoff answer, and on a channel never congested the last FCon or FCoff answer sent,
// once none is owed, answers the peer's latest FCon or FCoff; an open whose PN or SABM waits for a
// buffer (as every SABM waiting for its UA) has its timer running, so that it ends in bounded time;
// a multiplexer asks for its L2CAP channel, or sends its SABM, only while a port waits for it.
// Giving the pools back leaves the retry to the next record, as the stack task's retry second lets
// the peer's frames arrive first. After timers ran with the pools given back, nothing is owed any
// more: every frame that found no buffer (our answers to the peer's commands and frames, our PN,
// SABM and commands) went out.
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "fuzz_input.h"
#include "pool_drain.h"
#include "rfc_links.h"
#include "stack/rfcomm/port_api.h"

using namespace rfctest;

namespace {

void FreeQueue(BUFFER_Q *q) {
  while (void *p = GKI_dequeue(q))
    GKI_freebuf(p);
}

/* One port per DLCI of a multiplexer; a DLC open on a connected multiplexer has the DLCI of its
 * server's side: a server port of ours the direction bit of our role, a client the peer's. */
void CheckPorts() {
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *a = &rfc_cb.port.port[i];
    if (!a->in_use || a->rfc.p_mcb == NULL)
      continue;
    for (int j = i + 1; j < MAX_RFC_PORTS; j++) {
      tPORT *b = &rfc_cb.port.port[j];
      ZIVO_FUZZ_CHECK(!(b->in_use && b->rfc.p_mcb == a->rfc.p_mcb && b->dlci == a->dlci));
    }
    tRFC_MCB *m = a->rfc.p_mcb;
    /* A multiplexer goes down only once no port is bound to it. */
    ZIVO_FUZZ_CHECK(m->state != RFC_MX_STATE_IDLE);
    if (m->state == RFC_MX_STATE_CONNECTED && a->rfc.state == PORT_RFC_OPENED) {
      bool ours = (a->dlci & 1) == (m->is_initiator ? 1 : 0);
      ZIVO_FUZZ_CHECK(ours == (a->is_server != FALSE));
    }
  }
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

/* With buffers back and the retry run, what found no buffer went out. */
void CheckNothingOwed() {
  for (tRFC_MCB &m : rfc_cb.port.rfc_mcb) {
    for (uint8_t owed : m.owed)
      ZIVO_FUZZ_CHECK(owed == 0);
    ZIVO_FUZZ_CHECK(m.nsc_owed_count == 0);
  }
  for (tPORT &p : rfc_cb.port.port)
    ZIVO_FUZZ_CHECK(!p.in_use || p.rfc.p_mcb == NULL || p.rx.owed == 0);
}

/* The DLCs (channel, DLCI) the peer closed: its DISC was answered. */
using Dlc = std::pair<uint16_t, uint8_t>;

/* After a record: a frame from the peer on `cur` (empty: none) opens or closes its DLC; nothing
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

/* The peer's frames that await our UA or DM, per channel and DLCI, oldest first: the control
 * octet of a SABM, DISC or UIH frame on the DLCI, or kPn for a PN naming it (which we may refuse
 * by DM). */
constexpr uint8_t kPn = 0x80;
using Awaiting = std::map<Dlc, std::deque<uint8_t>>;

/* After a record: the peer's frame on `cur` (in) awaits our answer; every UA or DM sent answers
 * one that awaits it that admits it (a DM for UIH data or a PN), in the order the peer sent
 * them: earlier frames may go unanswered (their answers give way to the latest), but none is
 * answered after a later one, and nothing is answered that the peer did not send on that
 * channel (as what a multiplexer owed on the channel it had before it started over). */
void CheckAnswers(Awaiting &awaiting, uint16_t cur, const Bytes &in) {
  if (in.size() >= 3) {
    uint8_t ctrl = uint8_t(in[1] & ~kPf);
    if (ctrl == kSabm || ctrl == kDisc || ctrl == kUih)
      awaiting[{cur, uint8_t(in[0] >> 2)}].push_back(ctrl);
    if (ctrl == kUih && (in[0] >> 2) == 0 && in.size() >= 6 && (in[2] & 1) && (in[3] & 0xFC) == kPn)
      awaiting[{cur, uint8_t(in[5] & 0x3F)}].push_back(kPn);
  }
  for (const auto &[lcid, f] : l2.sent) {
    if (f.size() < 2)
      continue;
    uint8_t ctrl = uint8_t(f[1] & ~kPf);
    if (ctrl != kUa && ctrl != kDm)
      continue;
    std::deque<uint8_t> &q = awaiting[{lcid, uint8_t(f[0] >> 2)}];
    while (!q.empty() && ctrl == kUa && (q.front() == kUih || q.front() == kPn))
      q.pop_front();
    ZIVO_FUZZ_CHECK(!q.empty());
    q.pop_front();
  }
}

/* The multiplexer message of a frame we sent on DLCI 0: its type octet, or 0 when none. */
uint8_t SentMxType(const Bytes &f) {
  if (f.size() < 5 || (f[0] >> 2) != 0 || (f[1] & ~kPf) != kUih || !(f[2] & 1))
    return 0;
  return f[3];
}

constexpr uint8_t kMxNsc = 0x10, kMxFcOn = 0xA0, kMxFcOff = 0x60, kMxRpn = 0x90, kMxRls = 0x50;

/* The NSCs each connected multiplexer owed before a record, by channel, and its RPN and RLS
 * answers owed on DLCIs without a port (the owed bits, by DLCI). */
struct OwedBefore {
  std::vector<uint8_t> nsc;
  std::map<uint8_t, uint8_t> unbound;
};
using NscOwed = std::map<uint16_t, OwedBefore>;
NscOwed OwedNscs() {
  NscOwed o;
  for (tRFC_MCB &m : rfc_cb.port.rfc_mcb) {
    if (m.state != RFC_MX_STATE_CONNECTED)
      continue;
    o[m.lcid].nsc.assign(m.nsc_owed, m.nsc_owed + m.nsc_owed_count);
    for (uint8_t d = 1; d < RFC_PORT_INX_SIZE; d++)
      if (m.owed[d] & (RFC_OWE_RPN | RFC_OWE_RLS))
        o[m.lcid].unbound[d] = uint8_t(m.owed[d] & (RFC_OWE_RPN | RFC_OWE_RLS));
  }
  return o;
}

/* What is owed stays within its bounds, an owed NSC is not lost while its multiplexer stays
 * connected on the channel (it goes out or stays owed), and a waiting open has its timer. */
void CheckOwed(const NscOwed &before, const std::set<uint16_t> &congested) {
  for (tRFC_MCB &m : rfc_cb.port.rfc_mcb) {
    ZIVO_FUZZ_CHECK(m.nsc_owed_count <= RFC_NSC_TYPES);
    ZIVO_FUZZ_CHECK((m.nsc_owed_count != 0) == ((m.owed[0] & RFC_OWE_NSC) != 0));
    std::set<uint8_t> types(m.nsc_owed, m.nsc_owed + m.nsc_owed_count);
    ZIVO_FUZZ_CHECK(types.size() == m.nsc_owed_count);
    ZIVO_FUZZ_CHECK((m.owed[0] & (RFC_OWE_FCON | RFC_OWE_FCOFF)) != (RFC_OWE_FCON | RFC_OWE_FCOFF));
    if (m.state == RFC_MX_STATE_SABME_WAIT_UA)
      ZIVO_FUZZ_CHECK(m.tle.in_use);
    auto b = before.find(m.lcid);
    if (m.state != RFC_MX_STATE_CONNECTED || b == before.end() || congested.count(m.lcid) != 0)
      continue;
    std::set<uint8_t> sent;
    std::set<std::pair<uint8_t, uint8_t>> answered; /* (owed bit, DLCI) of answers sent */
    for (const auto &[lcid, f] : l2.sent) {
      uint8_t t = SentMxType(f);
      if (lcid != m.lcid || f.size() < 6)
        continue;
      if ((t & 0xFC) == kMxNsc)
        sent.insert(f[5]);
      if ((t & 0xFC) == kMxRpn && !(t & 0x02))
        answered.insert({RFC_OWE_RPN, uint8_t(f[5] >> 2)});
      if ((t & 0xFC) == kMxRls && !(t & 0x02))
        answered.insert({RFC_OWE_RLS, uint8_t(f[5] >> 2)});
    }
    for (uint8_t t : b->second.nsc)
      ZIVO_FUZZ_CHECK(types.count(t) != 0 || sent.count(t) != 0);
    for (const auto &[d, bits] : b->second.unbound)
      for (uint8_t bit : {uint8_t(RFC_OWE_RPN), uint8_t(RFC_OWE_RLS)})
        if (bits & bit)
          ZIVO_FUZZ_CHECK((m.owed[d] & bit) != 0 || answered.count({bit, d}) != 0);
  }
  for (tPORT &p : rfc_cb.port.port) {
    if (!p.in_use || p.rfc.p_mcb == NULL)
      continue;
    if (p.rfc.state == PORT_RFC_SABME_WAIT_UA ||
        (p.rfc.state == PORT_RFC_CLOSED && p.state == PORT_STATE_OPENING &&
         (p.rx.owed & PORT_OWE_PN)))
      ZIVO_FUZZ_CHECK(p.rfc.tle.in_use);
  }
}

/* The last FCon or FCoff answer sent on each channel: once none is owed it answers the peer's
 * latest (its FCoff in force or not). A channel ever congested may have dropped one. */
void CheckFlowAnswers(std::map<uint16_t, uint8_t> &last, const std::set<uint16_t> &congested) {
  for (const auto &[lcid, f] : l2.sent) {
    uint8_t t = SentMxType(f);
    if ((t & 0xFC) == kMxFcOn || (t & 0xFC) == kMxFcOff)
      if (!(t & 0x02))
        last[lcid] = uint8_t(t & 0xFC);
  }
  for (tRFC_MCB &m : rfc_cb.port.rfc_mcb) {
    auto l = last.find(m.lcid);
    if (m.state != RFC_MX_STATE_CONNECTED || l == last.end() || congested.count(m.lcid) != 0 ||
        (m.owed[0] & (RFC_OWE_FCON | RFC_OWE_FCOFF)) != 0)
      continue;
    ZIVO_FUZZ_CHECK(l->second == (m.peer_rx_disabled ? kMxFcOff : kMxFcOn));
  }
}

/* A multiplexer we start (its L2CAP channel asked for, or its SABM sent) has a port waiting
 * for it: none starts, or starts over, for ports that were removed. */
void CheckStartsHavePorts(size_t connects_before) {
  auto waited_for = [](uint16_t lcid) {
    for (tRFC_MCB &m : rfc_cb.port.rfc_mcb)
      if (m.state != RFC_MX_STATE_IDLE && m.lcid == lcid)
        return rfc_mcb_has_port(&m) != FALSE;
    return true;
  };
  if (l2.connect_reqs.size() > connects_before)
    ZIVO_FUZZ_CHECK(waited_for(uint16_t(l2.next_lcid - 1)));
  for (const auto &[lcid, f] : l2.sent)
    if (f.size() >= 2 && (f[0] >> 2) == 0 && (f[1] & ~kPf) == kSabm)
      ZIVO_FUZZ_CHECK(waited_for(lcid));
}

/* A step of our side (see the top). */
void OurStep(uint8_t op, uint8_t arg, const BD_ADDR addr, uint16_t *p_cur) {
  uint16_t handle = uint16_t(arg % MAX_RFC_PORTS + 1);
  switch (op & 0x0F) {
    case 0: {
      uint16_t h = 0;
      RFCOMM_CreateConnection(0x1101, uint8_t(arg % 30 + 1), FALSE, uint16_t(arg & 0x80 ? 127 : 0),
                              const_cast<UINT8 *>(addr), &h, MgmtCb);
      break;
    }
    case 1:
      PORT_Control(handle, (arg & 0x80) ? PORT_SET_DTRDSR : PORT_CLR_DTRDSR);
      break;
    case 2:
      PORT_SendError(handle, PORT_LINE_ERR_OVERRUN);
      break;
    case 3: {
      BT_HDR *p = nullptr;
      PORT_Read(handle, &p);
      if (p != nullptr)
        GKI_freebuf(p);
      break;
    }
    case 4:
      RFCOMM_RemoveConnection(handle);
      break;
    case 5:
      RFCOMM_RemoveServer(handle);
      break;
    case 6:
      if (sec.held_cb == nullptr) {
        sec.hold = true;
      } else {
        tBTM_SEC_CALLBACK *cb = sec.held_cb;
        sec.held_cb = nullptr;
        sec.hold = false;
        cb(const_cast<UINT8 *>(addr), BT_TRANSPORT_BR_EDR, sec.held_ref,
           static_cast<tBTM_STATUS>(arg & 1));
      }
      break;
    case 7:
      l2.reg.pL2CA_CongestionStatus_Cb(*p_cur, (arg & 1) != 0);
      break;
    case 8: {
      if (l2.connect_reqs.empty())
        break;
      uint16_t cid = uint16_t(l2.next_lcid - 1);
      l2.reg.pL2CA_ConnectCfm_Cb(cid, (arg & 1) ? L2CAP_CONN_NO_RESOURCES : L2CAP_CONN_OK);
      tL2CAP_CFG_INFO cfg{};
      l2.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
      tL2CAP_CFG_INFO cnf{};
      l2.reg.pL2CA_ConfigCfm_Cb(cid, &cnf);
      *p_cur = cid;
      break;
    }
    default:
      break;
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
  zivo::fake::PoolDrain drain;
  if ((how & 5) == 5) {
    StartClientPort(peer, 3, uint16_t(how * 4), 0x1101, &lcid, &drain);
  } else if (how & 1) {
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
  uint16_t lcid_b = 0x4A;
  /* Our own later connections take channel ids past both peers'. */
  l2.next_lcid = 0x4C;
  bool b_up = false;
  bool on_b = false;
  uint16_t cur = lcid;
  std::set<Dlc> closed;
  Awaiting awaiting;
  std::set<uint16_t> congested;
  std::map<uint16_t, uint8_t> last_fc;
  l2.sent.clear();
  while (!in.Empty()) {
    Bytes frame = in.Record(1100);
    Bytes from_peer;
    bool settled = false;
    bool run_mailbox = true;
    const NscOwed nsc_before = OwedNscs();
    const size_t connects_before = l2.connect_reqs.size();
    if (frame.empty()) {
      AdvanceSecs(2);
      settled = !drain.held();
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
      std::erase_if(awaiting, [cur](const auto &a) { return a.first.first == cur; });
    } else if (frame.size() == 1 && frame[0] >= 0x20) {
      if (frame[0] & 1) {
        drain.Hold();
      } else {
        drain.Release();
        run_mailbox = false;
      }
    } else if (frame.size() == 1 && frame[0] >= 0x10) {
      zivo::fake::SetCurrentTask((frame[0] & 8) ? ZIVO_SV_TASK : BTU_TASK);
      char buf[7 * 128];
      for (uint16_t ph = 1; ph <= MAX_RFC_PORTS; ph++) {
        UINT16 got = 0;
        PORT_ReadData(ph, buf, UINT16((frame[0] & 7) * 128), &got);
      }
      zivo::fake::SetCurrentTask(BTU_TASK);
    } else if (frame.size() == 1) {
      on_b = (frame[0] & 1) != 0;
      cur = on_b ? lcid_b : lcid;
      if (on_b && !b_up) {
        b_up = true;
        l2.reg.pL2CA_ConnectInd_Cb(second, lcid_b, 3, 9);
        tL2CAP_CFG_INFO cfg{};
        l2.reg.pL2CA_ConfigInd_Cb(lcid_b, &cfg);
        tL2CAP_CFG_INFO cnf{};
        l2.reg.pL2CA_ConfigCfm_Cb(lcid_b, &cnf);
      }
    } else if (frame.size() == 2) {
      if ((frame[0] & 0x0F) == 7)
        congested.insert(cur);
      OurStep(frame[0], frame[1], on_b ? second : peer, &cur);
      (on_b ? lcid_b : lcid) = cur;
    } else {
      DeliverTo(cur, frame);
      from_peer = frame;
    }
    if (run_mailbox)
      RunStackMailbox();
    CheckCmdQueues();
    CheckOwed(nsc_before, congested);
    CheckStartsHavePorts(connects_before);
    CheckFlowAnswers(last_fc, congested);
    TrackClosedDlcs(closed, cur, from_peer);
    CheckAnswers(awaiting, cur, from_peer);
    l2.sent.clear();
    CheckPorts();
    if (settled)
      CheckNothingOwed();
  }
  drain.Release();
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
