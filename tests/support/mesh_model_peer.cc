/* A mesh node that plays model servers with scripted answers (mesh_model_peer.h). */
#include "mesh_model_peer.h"

namespace zivo::test::mesh {

MeshModelPeer::MeshModelPeer(MeshPeer &peer, const TransportPeer &node, const Bytes &app_key,
                             const std::array<uint8_t, 6> &addr)
    : peer_(peer), node_(node), app_key_(app_key), aid_(K4(app_key)), addr_(addr) {
  // The thread starts in the body, when the members that Run uses have been built.
  thread_ = std::thread([this] { Run(); });
}

MeshModelPeer::~MeshModelPeer() {
  // The flag goes up before the join; Run sees it after its current Poll and the 5 ms sleep, and
  // the members outlive the thread.
  stop_ = true;
  thread_.join();
}

void MeshModelPeer::Script(const Bytes &opcode_bytes, const Bytes &answer) {
  std::lock_guard<std::mutex> g(mu_);
  scripts_.push_back({opcode_bytes, answer});
}

std::vector<MeshModelPeer::Request> MeshModelPeer::Requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

bool MeshModelPeer::WaitRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, timeout, [&] { return requests_.size() >= count; });
}

void MeshModelPeer::Run() {
  while (!stop_) {
    Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void MeshModelPeer::Poll() {
  // seen_ is an index into the peer's list of adverts, so the list may grow between polls but must
  // not be cleared.
  const auto adverts = peer_.Adverts();
  for (; seen_ < adverts.size(); seen_++) {
    const MeshAdvert &a = adverts[seen_];
    if (a.ads.size() != 1 || a.ads[0].type != MeshPeer::kAdTypeMeshMessage)
      continue;
    auto net = DecryptNetPdu(node_.keys, node_.iv_index, a.ads[0].data);
    // The sequence check comes last, so that only PDUs meant for this node are remembered. A
    // repeat of the same source and sequence number is dropped here.
    if (!net || net->ctl || net->dst != node_.src || !seqs_.insert({net->src, net->seq}).second)
      continue;
    auto lower = ParseLower(net->transport, false);
    // Bit 0x40 marks an application key, and the six bits below it hold the key's identifier.
    if (!lower || lower->hdr != (0x40 | aid_))
      continue;
    uint32_t seq = net->seq;
    Bytes upper = lower->data;
    if (lower->seg) {
      Reassembly &r = segmented_[{net->src, lower->seq_zero}];
      // Segments that arrive after completion are skipped, so a message is recorded and answered
      // once.
      if (r.complete() || !r.Add(*lower, false) || !r.complete())
        continue;
      // The message is sealed under the sequence number of its first segment, of which seq_zero
      // holds the low 13 bits. With a segment at 0x2001 and seq_zero 0x1FFF the joined value is
      // 0x3FFF, which lies ahead of the segment, so 0x2000 is taken off to give 0x1FFF.
      seq = (net->seq & ~0x1FFFu) | lower->seq_zero;
      if (seq > net->seq)
        seq -= 0x2000;
      upper = r.upper();
      const Bytes ack = SegmentAck(lower->seq_zero, r.block_ack());
      peer_.SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage,
                                node_.Control(net->src, 0x00, Bytes(ack.begin() + 1, ack.end()))}},
                       -50);
    }
    auto access = DecryptAccess(app_key_, true, seq, net->src, net->dst, node_.iv_index, upper);
    if (!access)
      continue;
    Bytes answer;
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back({*access, net->ttl, net->src});
      // The search does not stop at a match, so the script added last wins, and an empty answer
      // silences an earlier one.
      for (const auto &s : scripts_)
        if (access->size() >= s.first.size() &&
            std::equal(s.first.begin(), s.first.end(), access->begin()))
          answer = s.second;
    }
    // Waiters wake before the answer is sent, so WaitRequests returning does not mean the answer
    // is out.
    cv_.notify_all();
    if (!answer.empty())
      for (const Bytes &pdu : node_.Access(net->src, answer, app_key_, true, aid_))
        peer_.SendReport(addr_, {{MeshPeer::kAdTypeMeshMessage, pdu}}, -50);
  }
}

}  // namespace zivo::test::mesh
