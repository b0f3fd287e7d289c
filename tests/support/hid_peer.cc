// The HIDP peer of the tests: see hid_peer.h.
#include "hid_peer.h"

namespace zivo::test {

// A peer in the device role also listens on PSM 1, where OnSdu answers SDP requests from the
// records. The hook holds this object's address, so the destructor has to take it out again.
HidPeer::HidPeer(L2capPeer &l2, bool device) : l2_(l2), device_(device) {
  if (device_)
    l2_.Listen(1);
  l2_.Listen(kCtrlPsm);
  l2_.Listen(kIntrPsm);
  l2_.SetSduHook([this](uint16_t cid, uint16_t psm, const Bytes &sdu) {
    return OnSdu(cid, psm, sdu);
  });
}

HidPeer::~HidPeer() {
  l2_.SetSduHook(nullptr);
}

void HidPeer::SetRecords(std::vector<sdp::Record> records) {
  std::lock_guard<std::mutex> l(mu_);
  records_ = std::move(records);
}

void HidPeer::SetCtrlAnswer(std::function<std::vector<Bytes>(const Bytes &)> answer) {
  std::lock_guard<std::mutex> l(mu_);
  answer_ = std::move(answer);
}

// Returns true for an SDU it has dealt with and false for other channels, including PSM 1 when the
// peer is not a device.
bool HidPeer::OnSdu(uint16_t cid, uint16_t psm, const Bytes &sdu) {
  if (psm == 1) {
    if (!device_)
      return false;
    std::vector<sdp::Record> recs;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Copied so that the answer is built and sent without holding mu_.
      recs = records_;
      sdp_requests_++;
    }
    l2_.SendSdu(cid, sdp::AnswerRequest(recs, sdu));
    return true;
  }
  if (psm != kCtrlPsm && psm != kIntrPsm)
    return false;
  std::function<std::vector<Bytes>(const Bytes &)> answer;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (psm == kCtrlPsm) {
      // The channel is learned from traffic too, so SendCtrl goes to the one that last carried a
      // frame.
      ctrl_cid_ = cid;
      ctrl_rx_.push_back(sdu);
      answer = answer_;
    } else {
      intr_cid_ = cid;
      intr_rx_.push_back(sdu);
    }
  }
  cv_.notify_all();
  // Runs after mu_ is released, so the answer function may itself call methods that take the lock.
  // It is set only for control frames.
  if (answer)
    for (const Bytes &f : answer(sdu))
      l2_.SendSdu(cid, f);
  return true;
}

int HidPeer::sdp_requests() {
  std::lock_guard<std::mutex> l(mu_);
  return sdp_requests_;
}

// Waits for control first, then interrupt, each with the full time, so the call can last twice the
// timeout. The channel ids change only when both are there.
bool HidPeer::WaitOpened(ms timeout) {
  auto c = l2_.WaitIncoming(kCtrlPsm, timeout);
  if (!c)
    return false;
  auto i = l2_.WaitIncoming(kIntrPsm, timeout);
  if (!i)
    return false;
  std::lock_guard<std::mutex> l(mu_);
  ctrl_cid_ = *c;
  intr_cid_ = *i;
  return true;
}

bool HidPeer::OpenChannels(ms timeout) {
  auto c = l2_.Open(kCtrlPsm, timeout);
  if (!c)
    return false;
  auto i = l2_.Open(kIntrPsm, timeout);
  if (!i)
    return false;
  std::lock_guard<std::mutex> l(mu_);
  ctrl_cid_ = *c;
  intr_cid_ = *i;
  return true;
}

bool HidPeer::SendCtrl(const Bytes &frame) {
  return l2_.SendSdu(ctrl_cid_, frame);
}

bool HidPeer::SendIntr(const Bytes &frame) {
  return l2_.SendSdu(intr_cid_, frame);
}

std::optional<Bytes> HidPeer::Wait(std::deque<Bytes> &q, ms timeout) {
  std::unique_lock<std::mutex> l(mu_);
  // The condition is checked under mu_, so a frame queued before the call is found at once and a
  // stray wake-up goes back to waiting.
  if (!cv_.wait_for(l, timeout, [&] { return !q.empty(); }))
    return std::nullopt;
  Bytes b = q.front();
  q.pop_front();
  return b;
}

std::optional<Bytes> HidPeer::WaitCtrl(ms timeout) {
  return Wait(ctrl_rx_, timeout);
}

std::optional<Bytes> HidPeer::WaitIntr(ms timeout) {
  return Wait(intr_rx_, timeout);
}

// A frame that breaks the silence is taken from the queue and lost to later waits.
bool HidPeer::QuietCtrl(ms quiet) {
  return !Wait(ctrl_rx_, quiet);
}

bool HidPeer::QuietIntr(ms quiet) {
  return !Wait(intr_rx_, quiet);
}

// A frame shorter than limit ends the transaction: with limit 48, frames of 48, 48 and 10 bytes
// stop after the third. If the last one is exactly full, only the timeout ends the loop. The
// timeout applies to each frame anew.
std::vector<Bytes> HidPeer::WaitTransaction(bool ctrl, uint16_t limit, ms timeout) {
  std::vector<Bytes> frames;
  for (;;) {
    auto f = ctrl ? WaitCtrl(timeout) : WaitIntr(timeout);
    if (!f)
      break;
    frames.push_back(*f);
    if (f->size() < limit)
      break;
  }
  return frames;
}

Bytes HidPeer::Join(const std::vector<Bytes> &frames) {
  Bytes out;
  for (const Bytes &f : frames)
    if (!f.empty())
      out.insert(out.end(), f.begin() + 1, f.end());
  return out;
}

}  // namespace zivo::test
