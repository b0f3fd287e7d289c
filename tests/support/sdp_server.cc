// SDP between the simulated peer and the daemon: see sdp_server.h.
#include "sdp_server.h"

namespace zivo::test {

SdpServer::SdpServer(L2capPeer &l2, std::vector<sdp::Record> records)
    : l2_(l2), records_(std::move(records)) {
  l2_.Listen(1);
  l2_.SetSduHook([this](uint16_t cid, uint16_t psm, const Bytes &sdu) {
    /* Only requests on channels the daemon opened: answers to our own search pass on. */
    if (psm != 1)
      return false;
    std::optional<L2capPeer::Channel> ch = l2_.channel(cid);
    if (!ch || ch->outgoing)
      return false;
    // Works on a copy taken under the lock, so building and sending the answer never holds up
    // SetRecords. Each request, a continuation included, is answered from the records set at that
    // moment.
    std::vector<sdp::Record> recs;
    {
      std::lock_guard<std::mutex> l(mu_);
      recs = records_;
      last_request_ = sdu;
    }
    // Counted after last_request_ is stored and before the answer goes out, so a test that sees
    // the new count finds this request, or a later one, in last_request().
    requests_++;
    l2_.SendSdu(cid, sdp::AnswerRequest(recs, sdu));
    return true;
  });
}

SdpServer::~SdpServer() {
  // The hook captures this, so it has to be gone before the members it uses are destroyed.
  l2_.SetSduHook(nullptr);
}

Bytes SdpServer::last_request() {
  std::lock_guard<std::mutex> l(mu_);
  return last_request_;
}

void SdpServer::SetRecords(std::vector<sdp::Record> records) {
  std::lock_guard<std::mutex> l(mu_);
  records_ = std::move(records);
}

std::optional<sdp::Element> SearchDaemon(L2capPeer &l2, uint16_t uuid,
                                         std::chrono::milliseconds timeout) {
  auto cid = l2.Open(1, timeout);
  if (!cid)
    return std::nullopt;
  Bytes all;
  Bytes cont = sdp::NoCont();
  uint16_t tid = 1;
  // Ends the search after 16 requests even if the daemon keeps returning a continuation; at 0x0200
  // bytes asked for each time, that allows lists of up to 8192 bytes.
  for (int piece = 0; piece < 16; piece++) {
    l2.SendSdu(*cid, sdp::ServiceSearchAttrReq(tid++, sdp::Seq({sdp::Uuid16(uuid)}), 0x0200,
                                               sdp::Seq({sdp::AttrRange(0x0000, 0xFFFF)}), cont));
    auto sdu = l2.WaitSdu(*cid, timeout);
    if (!sdu)
      break;
    sdp::AttrRspPiece rsp = sdp::ParseAttrRsp(sdp::ParsePdu(*sdu));
    if (!rsp.ok)
      break;
    all.insert(all.end(), rsp.list.begin(), rsp.list.end());
    if (rsp.cont.empty()) {
      l2.Close(*cid);
      sdp::Element lists;
      if (!sdp::ParseWhole(all, &lists))
        return std::nullopt;
      return lists;
    }
    // The parsed state lacks its length byte, which the next request needs again: state 01 F4 is
    // sent as 02 01 F4.
    cont = Bytes{static_cast<uint8_t>(rsp.cont.size())};
    cont.insert(cont.end(), rsp.cont.begin(), rsp.cont.end());
  }
  l2.Close(*cid);
  return std::nullopt;
}

}  // namespace zivo::test
