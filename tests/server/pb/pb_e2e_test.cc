// Phonebook access end to end: the real daemon against the controller simulator, control
// clients on the PBS (800-814) and PBC (850-865) modules, their FIFOs, and simulated remote
// peers: a phonebook client that finds the server's record and pulls through it while the owner
// answers and writes the objects on FIFO 41, and a phonebook server whose pulls and listings
// the PBC owner reads as events and from FIFO 39.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "at_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "emulator_pair.h"
#include "l2cap_peer.h"
#include "obex_pb_scripts.h"
#include "obex_peer.h"
#include "rfcomm_session.h"
#include "sdp_peer.h"
#include "serial_peer.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;
using namespace obxpeer;

namespace {

constexpr uint16_t kPbsEnable = 800, kPbsDisable = 801, kPbsAccess = 803, kPbsData = 804,
                   kPbsInfo = 805, kPbsOpenEvt = 806, kPbsCloseEvt = 807, kPbsAccessEvt = 809,
                   kPbsPullEvt = 810, kPbsDataReqEvt = 811, kPbsInfoEvt = 812, kPbsCmplEvt = 814;
constexpr uint16_t kPbcEnable = 850, kPbcDisable = 851, kPbcOpen = 852, kPbcClose = 853,
                   kPbcGet = 857, kPbcSet = 858, kPbcOpenEvt = 859, kPbcCloseEvt = 860,
                   kPbcDisableEvt = 861, kPbcGetEvt = 864;

uint16_t U16(const CtlBytes &b, size_t off) {
  return off + 1 < b.size() ? uint16_t(b[off] | b[off + 1] << 8) : 0xFFFF;
}
uint32_t U32(const CtlBytes &b, size_t off) {
  return off + 3 < b.size()
             ? uint32_t(b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24)
             : 0xFFFFFFFF;
}
std::string CStr(const CtlBytes &b, size_t off, size_t max) {
  std::string s;
  for (size_t i = off; i < b.size() && i < off + max && b[i] != 0; i++)
    s.push_back((char)b[i]);
  return s;
}

/* A FIFO of the daemon opened the way a client application opens it. */
struct Fifo {
  int fd = -1;
  ~Fifo() {
    if (fd >= 0)
      close(fd);
  }
  bool Open(const std::string &path, int flags) {
    for (int i = 0; i < 300 && fd < 0; i++) {
      fd = open(path.c_str(), flags | O_NONBLOCK);
      if (fd < 0)
        std::this_thread::sleep_for(10ms);
    }
    return fd >= 0;
  }
  bool Write(const std::string &s) { return write(fd, s.data(), s.size()) == (ssize_t)s.size(); }
  std::string Read(size_t n, std::chrono::milliseconds timeout = 5s) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      char buf[1024];
      ssize_t got = read(fd, buf, std::min(sizeof(buf), n - out.size()));
      if (got > 0)
        out.append(buf, (size_t)got);
      else
        std::this_thread::sleep_for(5ms);
    }
    return out;
  }
};

CtlBytes PbsEnableReq(const std::string &root, uint32_t features) {
  CtlBytes p(516, 0);
  std::strcpy(reinterpret_cast<char *>(&p[1]), "Phonebook");
  std::memcpy(&p[151], root.data(), std::min<size_t>(root.size(), 254));
  std::memcpy(&p[508], &features, 4);
  p[512] = 0x03;
  return p;
}
CtlBytes PbsAccessReq(uint8_t oper, uint8_t access, const std::string &name) {
  CtlBytes p(130, 0);
  p[0] = oper;
  p[1] = access;
  std::memcpy(&p[2], name.data(), std::min<size_t>(name.size(), 127));
  return p;
}
CtlBytes PbsDataRsp(uint8_t oper, bool final, uint16_t status = 0) {
  CtlBytes p(32, 0);
  p[0] = oper;
  std::memcpy(&p[2], &status, 2);
  p[26] = final;
  return p;
}
CtlBytes PbsInfoRsp(uint8_t oper, uint16_t pb_size) {
  CtlBytes p(56, 0);
  p[0] = oper;
  std::memcpy(&p[4], &pb_size, 2);
  std::memset(&p[8], 0x11, 16);
  std::memset(&p[24], 0x22, 16);
  std::memset(&p[40], 0x33, 16);
  return p;
}

class PbE2e : public ::testing::Test {
 protected:
  void StartDaemon(const char *cap) {
    Daemon::Options o;
    o.args = {"-b", cap};
    o.connectable = true;
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    /* Both phonebook roles ask for authentication and encryption: the link's answers. */
    d_.sim()->SetFollowUp(0x0411, {{0x06, 0x03, 0x00, 0x42, 0x00}});
    d_.sim()->SetFollowUp(0x0413, {{0x08, 0x04, 0x00, 0x42, 0x00, 0x01}});
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    l2_ = std::make_unique<L2capPeer>(*d_.sim());
  }
  int Status(ControlClient &c, uint16_t id, const CtlBytes &payload = {}) {
    auto r = c.Request(id, payload, 10s);
    return r ? r->status() : -1;
  }
  CtlBytes Event(uint16_t id) {
    auto ev = c_.WaitEvent(id, 10s);
    EXPECT_TRUE(ev) << "event " << id << "\n"
                    << d_.trace().substr(d_.trace().size() > 4000 ? d_.trace().size() - 4000 : 0);
    return ev ? ev->payload : CtlBytes();
  }
  /* The next whole OBEX packet the daemon sent on the data link. */
  std::optional<Bytes> NextPacket(RfcommSession &rfc, std::chrono::milliseconds timeout) {
    std::optional<Bytes> got;
    rfc.WaitUntil(
        [&] {
          std::string &rx = rfc.rx();
          asm_.Feed(Bytes(rx.begin(), rx.end()));
          rx.clear();
          got = asm_.Next();
          return got.has_value();
        },
        timeout);
    return got;
  }
  /* The capture decoded with OBEX on the data link: nothing malformed, the phonebook
   * application parameters named. */
  void CheckCapture(const std::string &name, uint8_t dlci) {
    c_.Close();
    d_.Stop();
    if (Shell("command -v tshark").empty())
      GTEST_SKIP() << "tshark missing";
    std::string cap = d_.dir() + "/" + name;
    std::string rule = "btrfcomm.dlci==" + std::to_string(dlci) + ",obex";
    std::string obex = Shell("tshark -r '" + cap + "' -d " + rule + " -V -Y obex 2>&1");
    EXPECT_NE(obex.find("Get"), std::string::npos) << obex.substr(0, 3000);
    EXPECT_NE(obex.find("Application Parameter"), std::string::npos) << obex.substr(0, 3000);
    EXPECT_EQ(TsharkMalformedLines(cap, "", {rule}), "");
  }

  Daemon d_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> l2_;
  Assembler asm_;
};

/* ---- the server side ---- */

class PbsE2e : public PbE2e {
 protected:
  void SetUp() override {
    StartDaemon("pbs.cap");
    root_ = d_.dir() + "/pbroot";
    std::filesystem::create_directories(root_ + "/telecom/pb");
  }
  void ConnectPeer(uint32_t features) {
    ASSERT_TRUE(l2_->ConnectIncoming());
    at_ = std::make_unique<AtPeer>(*l2_);
    auto rec = at_->SearchDaemon(0x112F);
    ASSERT_TRUE(rec) << d_.trace();
    const zivo::sdp::Element *prof = zivo::sdp::FindAttr(*rec, 0x0009);
    ASSERT_TRUE(prof && prof->children.size() == 1 && prof->children[0].children.size() == 2);
    EXPECT_EQ(prof->children[0].children[0].UintValue(), 0x1130u);
    EXPECT_EQ(prof->children[0].children[1].UintValue(), 0x0102u);
    const zivo::sdp::Element *feat = zivo::sdp::FindAttr(*rec, 0x0317);
    ASSERT_TRUE(feat);
    EXPECT_EQ(feat->UintValue(), 0x0Cu);
    const zivo::sdp::Element *repo = zivo::sdp::FindAttr(*rec, 0x0314);
    ASSERT_TRUE(repo);
    EXPECT_EQ(repo->UintValue(), 0x03u);
    const zivo::sdp::Element *psm = zivo::sdp::FindAttr(*rec, 0x0200);
    ASSERT_TRUE(psm);
    EXPECT_EQ(psm->UintValue() & 0x0101, 0x0001u);
    uint8_t scn = AtPeer::Scn(*rec);
    ASSERT_NE(scn, 0);
    ASSERT_TRUE(at_->Connect(scn)) << d_.trace();
    auto rsp = Ask(client_.Connect(
        {HdrBytes(kTarget, kPbapTarget), PbParams({PbNum(kPbFeatures, features, 4)})}));
    ASSERT_TRUE(rsp) << d_.trace();
    ASSERT_EQ((*rsp)[0], kOk);
    client_.OnConnectRsp(*rsp);
    CtlBytes open = Event(kPbsOpenEvt);
    ASSERT_EQ(open.size(), 12u);
    EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), open.begin()));
    EXPECT_EQ(U32(open, 8), features);
    ASSERT_TRUE(fifo_.Open(d_.dir() + "/./bt-pbs-fifo", O_WRONLY)) << d_.trace();
  }
  RfcommSession &Rfc() { return at_->session(); }
  bool Send(const Bytes &pkt) { return Rfc().Send(std::string(pkt.begin(), pkt.end())); }
  std::optional<Bytes> Next(std::chrono::milliseconds timeout = 10s) {
    return NextPacket(Rfc(), timeout);
  }
  std::optional<Bytes> Ask(const Bytes &pkt) {
    if (!Send(pkt))
      return std::nullopt;
    return Next();
  }
  /* The owner serves one data request: up to its size from `body` on the FIFO, then 804. */
  void ServeData(uint8_t oper, const std::string &body, size_t *p_sent) {
    CtlBytes req = Event(kPbsDataReqEvt);
    ASSERT_EQ(req.size(), 4u);
    ASSERT_EQ(req[0], oper);
    size_t n = std::min<size_t>(U16(req, 2), body.size() - *p_sent);
    ASSERT_TRUE(fifo_.Write(body.substr(*p_sent, n)));
    *p_sent += n;
    ASSERT_EQ(0, Status(c_, kPbsData, PbsDataRsp(oper, *p_sent == body.size())));
  }

  std::string root_;
  std::unique_ptr<AtPeer> at_;
  Client client_{8192};
  Fifo fifo_;
};

// Ownership; a folder change asked of the owner; a phonebook pulled through FIFO 41 with the
// counters and database identifier of the owner's answer; a size query; a listing of the
// owner's entries; tshark decodes the capture.
TEST_F(PbsE2e, OwnerServesFoldersPullsAndListings) {
  ASSERT_EQ(Status(c_, kPbsEnable, PbsEnableReq(root_, 0x0C)), 0) << d_.trace();
  EXPECT_EQ(Status(c_, kPbsEnable, PbsEnableReq(root_, 0x0C)), 203);
  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  EXPECT_EQ(Status(other, kPbsEnable, PbsEnableReq(root_, 0)), 203);
  for (uint16_t id : {kPbsDisable, kPbsAccess, kPbsData, kPbsInfo})
    EXPECT_EQ(Status(other, id, CtlBytes(200, 0)), 205) << id;
  EXPECT_EQ(Status(c_, kPbsAccess, CtlBytes(20, 0)), 200) << "short request";
  EXPECT_EQ(Status(c_, kPbsData, PbsDataRsp(1, true)), 0) << "nothing to receive it";
  ConnectPeer(0x0C);

  // telecom: asked of the owner, allowed.
  ASSERT_TRUE(Send(client_.SetPath(0x02, {HdrText(kName, "telecom")})));
  CtlBytes acc = Event(kPbsAccessEvt);
  ASSERT_EQ(acc.size(), 384u);
  EXPECT_EQ(CStr(acc, 0, 128), root_ + "/telecom");
  EXPECT_EQ(acc[377], 2);
  ASSERT_EQ(Status(c_, kPbsAccess, PbsAccessReq(2, 0, CStr(acc, 0, 128))), 0);
  auto sp = Next();
  ASSERT_TRUE(sp) << d_.trace();
  EXPECT_EQ((*sp)[0], kOk);
  CtlBytes cmpl = Event(kPbsCmplEvt);
  ASSERT_EQ(cmpl.size(), 130u);
  EXPECT_EQ(U16(cmpl, 128), 0);
  ASSERT_EQ((*Ask(client_.SetPath(0x02, {})))[0], kOk);

  // The phonebook, in pieces the owner writes on FIFO 41.
  std::string book;
  for (int i = 0; i < 400; i++)
    book += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Name" + std::to_string(i) + "\r\nEND:VCARD\r\n";
  ASSERT_TRUE(
      Send(PcePull(client_, "telecom/pb.vcf", "x-bt/phonebook", {PbNum(kPbMaxListCount, 500, 2)})));
  acc = Event(kPbsAccessEvt);
  EXPECT_EQ(CStr(acc, 0, 128), root_ + "/telecom/pb.vcf");
  EXPECT_EQ(acc[377], 1);
  ASSERT_EQ(Status(c_, kPbsAccess, PbsAccessReq(1, 0, CStr(acc, 0, 128))), 0);
  CtlBytes info = Event(kPbsInfoEvt);
  ASSERT_EQ(info.size(), 152u);
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(info[129], 0);
  EXPECT_EQ(info[146], 1);
  EXPECT_EQ(info[147], 1);
  EXPECT_EQ(info[148], 1);
  ASSERT_EQ(Status(c_, kPbsInfo, PbsInfoRsp(1, 120)), 0);
  CtlBytes pull = Event(kPbsPullEvt);
  ASSERT_EQ(pull.size(), 232u);
  EXPECT_EQ(pull[0], 1);
  EXPECT_EQ(CStr(pull, 1, 128), root_ + "/telecom/pb.vcf");
  EXPECT_EQ(U16(pull, 146), 500);
  size_t sent = 0;
  std::vector<Bytes> rsps;
  ServeData(1, book, &sent);
  for (int i = 0; i < 100; i++) {
    auto rsp = Next();
    ASSERT_TRUE(rsp) << d_.trace();
    rsps.push_back(*rsp);
    if ((*rsp)[0] != kContinue)
      break;
    ASSERT_TRUE(Send(client_.Get(true, {})));
    ServeData(1, book, &sent);
  }
  ASSERT_GE(rsps.size(), 2u);
  Parsed first = Parse(rsps[0]);
  EXPECT_EQ(first.code, kContinue);
  auto params = PbParamsOf(first);
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], (Triplet{kPbPrimaryVersion, Bytes(16, 0x11)}));
  EXPECT_EQ(params[1], (Triplet{kPbSecondaryVersion, Bytes(16, 0x22)}));
  EXPECT_EQ(params[2], (Triplet{kPbDatabaseId, Bytes(16, 0x33)}));
  Parsed last = Parse(rsps.back());
  EXPECT_EQ(last.code, kOk);
  EXPECT_NE(last.Find(kEndOfBody), nullptr);
  EXPECT_EQ(PbBodyOf(rsps), book);
  cmpl = Event(kPbsCmplEvt);
  EXPECT_EQ(U16(cmpl, 128), 0);

  // Size query: PhonebookSize only.
  ASSERT_TRUE(
      Send(PcePull(client_, "telecom/pb.vcf", "x-bt/phonebook", {PbNum(kPbMaxListCount, 0, 2)})));
  acc = Event(kPbsAccessEvt);
  ASSERT_EQ(Status(c_, kPbsAccess, PbsAccessReq(1, 0, CStr(acc, 0, 128))), 0);
  info = Event(kPbsInfoEvt);
  EXPECT_EQ(info[129], 1);
  ASSERT_EQ(Status(c_, kPbsInfo, PbsInfoRsp(1, 120)), 0);
  auto size_rsp = Next();
  ASSERT_TRUE(size_rsp) << d_.trace();
  Parsed sz = Parse(*size_rsp);
  EXPECT_EQ(sz.code, kOk);
  EXPECT_EQ(PbNumOf(sz, kPbPhonebookSize), std::optional<uint64_t>(120));
  EXPECT_EQ(sz.Find(kBody), nullptr);
  EXPECT_EQ(sz.Find(kEndOfBody), nullptr);
  EXPECT_EQ(U16(Event(kPbsPullEvt), 146), 0);
  Event(kPbsCmplEvt);

  // A listing of telecom/pb from the owner's entries.
  ASSERT_EQ((*Ask(client_.SetPath(0x02, {})))[0], kOk);
  ASSERT_TRUE(Send(PcePull(client_, "telecom/pb", "x-bt/vcard-listing", {})));
  acc = Event(kPbsAccessEvt);
  EXPECT_EQ(acc[377], 3);
  ASSERT_EQ(Status(c_, kPbsAccess, PbsAccessReq(3, 0, CStr(acc, 0, 128))), 0);
  info = Event(kPbsInfoEvt);
  ASSERT_EQ(Status(c_, kPbsInfo, PbsInfoRsp(3, 2)), 0);
  pull = Event(kPbsPullEvt);
  EXPECT_EQ(pull[0], 3);
  CtlBytes dreq = Event(kPbsDataReqEvt);
  EXPECT_EQ(dreq[0], 3);
  EXPECT_GE(U16(dreq, 2), 2);
  std::string entries(2 * 192, '\0');
  std::memcpy(&entries[0], "0.vcf", 5);
  std::memcpy(&entries[64], "Me & you", 8);
  std::memcpy(&entries[192], "1.vcf", 5);
  std::memcpy(&entries[256], "<Ann>", 5);
  ASSERT_TRUE(fifo_.Write(entries));
  ASSERT_EQ(0, Status(c_, kPbsData, PbsDataRsp(3, true)));
  auto list = Next();
  ASSERT_TRUE(list) << d_.trace();
  EXPECT_EQ((*list)[0], kOk);
  std::string doc = PbBodyOf({*list});
  EXPECT_NE(doc.find(" <card handle = \"0.vcf\" name = \"Me &amp; you\"/>\n"), std::string::npos)
      << doc;
  EXPECT_NE(doc.find(" <card handle = \"1.vcf\" name = \"&lt;Ann&gt;\"/>\n"), std::string::npos);
  std::string err;
  EXPECT_TRUE(XmlWellFormed(doc, &err)) << err;
  Event(kPbsCmplEvt);

  // The peer leaves.
  ASSERT_TRUE(Ask(client_.Disconnect()));
  Event(kPbsCloseEvt);

  CheckCapture("pbs.cap", Rfc().dlci());
}

/* ---- the client side ---- */

class PbcE2e : public PbE2e {
 protected:
  void SetUp() override {
    StartDaemon("pbc.cap");
    ASSERT_TRUE(l2_->ConnectIncoming());
    using namespace zivo::sdp;
    zivo::sdp::Record r;
    r.handle = 0x10000;
    r.attrs.push_back({0x0000, Uint32(r.handle)});
    r.attrs.push_back({0x0001, Seq({Uuid16(0x112F)})});
    r.attrs.push_back({0x0004, Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint8(5)})})});
    r.attrs.push_back({0x0009, Seq({Seq({Uuid16(0x1130), Uint16(0x0101)})})});
    r.attrs.push_back({0x0100, Text("Phonebook")});
    r.attrs.push_back({0x0314, Uint8(0x03)});
    peer_ = std::make_unique<SerialPeer>(*l2_, std::vector<zivo::sdp::Record>{r});
  }
  RfcommSession &Rfc() { return peer_->session(); }
  std::optional<Bytes> Next(std::chrono::milliseconds timeout = 10s) {
    return NextPacket(Rfc(), timeout);
  }
  /* The script answers every request of the daemon on a thread of its own, and keeps the
   * session's link served (the daemon's closing of the channel included), until the test has
   * seen what it waited for and stops it. Nothing ends on a quiet time: a daemon held off the
   * processor for a while is still answered when it asks. */
  class Serving {
   public:
    explicit Serving(PbcE2e &t) : t_(t), thread_([this] { Run(); }) {}
    ~Serving() { Stop(); }
    void Stop() {
      stop_ = true;
      if (thread_.joinable())
        thread_.join();
    }

   private:
    void Run() {
      while (!stop_) {
        auto req = t_.Next(100ms);
        if (!req)
          continue;
        if (auto rsp = t_.pse_.Answer(*req))
          t_.Rfc().Send(std::string(rsp->begin(), rsp->end()));
      }
    }
    PbcE2e &t_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };
  CtlBytes Addr(size_t size, size_t at = 0) {
    CtlBytes p(size, 0);
    std::copy(l2_->addr().begin(), l2_->addr().end(), p.begin() + at);
    return p;
  }
  CtlBytes GetReq(uint8_t type, uint8_t is_xml) {
    CtlBytes p = Addr(800, 2);
    p[0] = type;
    p[1] = is_xml;
    return p;
  }
  void Opened() {
    CtlBytes en(8, 0);
    ASSERT_EQ(0, Status(c_, kPbcEnable, en)) << d_.trace();
    CtlBytes open = Addr(7);
    ASSERT_EQ(0, Status(c_, kPbcOpen, open));
    EXPECT_EQ(1352, Status(c_, kPbcOpen, open)) << "a second open for one address";
    EXPECT_EQ(1352, Status(c_, kPbcGet, GetReq(2, 0))) << "the open is pending";
    ASSERT_TRUE(fifo_.Open(d_.dir() + "/./bt-pbc-fifo-0", O_RDONLY)) << d_.trace();
    ASSERT_TRUE(peer_->Accept(15s)) << d_.trace();
    EXPECT_EQ(peer_->LastSearchUuids(), std::vector<uint32_t>{0x112F});
    auto conn = Next();
    ASSERT_TRUE(conn) << d_.trace();
    connect_ = Parse(*conn, Kind::kConnect);
    Rfc().Send([&] {
      Bytes b = *pse_.Answer(*conn);
      return std::string(b.begin(), b.end());
    }());
    CtlBytes ev = Event(kPbcOpenEvt);
    ASSERT_EQ(ev.size(), 20u);
    EXPECT_EQ(U16(ev, 8), 0);
    EXPECT_EQ(ev[6], 20);
    EXPECT_EQ(ev[10], 39);
    EXPECT_EQ(ev[16], 0x03);
  }
  /* GET events of one kind until one is final (or a status event ends them). */
  std::vector<CtlBytes> ListEvents() {
    std::vector<CtlBytes> out;
    for (int i = 0; i < 50; i++) {
      CtlBytes ev = Event(kPbcGetEvt);
      if (ev.size() != 536)
        break;
      out.push_back(ev);
      if (ev[0] != 1 || ev[12 + 516] != 0)
        break;
    }
    return out;
  }

  /* A parsed (is_xml 0) or raw listing request of every entry. */
  CtlBytes ListReq(uint8_t is_xml) {
    CtlBytes lst = GetReq(1, is_xml);
    lst[8 + 255] = 3;
    lst[8 + 768] = 3;
    uint16_t all = 0xFFFF;
    std::memcpy(&lst[8 + 770], &all, 2);
    return lst;
  }
  /* The texts of parsed listing events, in order: each entry's handle and name. */
  static std::vector<std::string> Texts(const std::vector<CtlBytes> &evs) {
    std::vector<std::string> out;
    for (const CtlBytes &e : evs) {
      size_t used = 512 - std::min<size_t>(512, U16(e, 12 + 512));
      for (size_t at = 12; at < 12 + used;) {
        std::string s = CStr(e, at, 12 + used - at);
        out.push_back(s);
        at += s.size() + 1;
      }
    }
    return out;
  }
  std::unique_ptr<SerialPeer> peer_;
  PseScript pse_;
  Parsed connect_;
  Fifo fifo_;
};

// Open over RFCOMM for a 1.1 server (no features in Connect), the slot rules, a phonebook pulled
// onto FIFO 39 with its events, raw listings cut into 511-byte pieces, a parsed listing spread
// over several events, a folder change, and disable after the close.
TEST_F(PbcE2e, OwnerPullsPhonebooksAndListings) {
  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  Opened();
  EXPECT_NE(connect_.Find(kTarget), nullptr);
  EXPECT_EQ(connect_.Find(kAppParams), nullptr);
  EXPECT_EQ(205, Status(other, kPbcGet, GetReq(2, 0)));
  EXPECT_EQ(203, Status(other, kPbcEnable, CtlBytes(8, 0)));
  CtlBytes bad = GetReq(7, 0);
  EXPECT_EQ(200, Status(c_, kPbcGet, bad)) << "an undefined type";

  // A phonebook: its parameters, each piece on the FIFO before its progress event, the end.
  pse_.phonebook.assign(1300, 'q');
  pse_.chunk = 500;
  pse_.pb_size = 9;
  CtlBytes get = GetReq(2, 0);
  std::memcpy(&get[8], "telecom/pb.vcf", 14);
  uint16_t max = 50;
  std::memcpy(&get[8 + 42], &max, 2);
  ASSERT_EQ(0, Status(c_, kPbcGet, get));
  EXPECT_EQ(1356, Status(c_, kPbcGet, get)) << "one request per slot";
  Serving serve(*this);
  CtlBytes pb = Event(kPbcGetEvt);
  EXPECT_EQ(pb[0], 3);
  EXPECT_EQ(U16(pb, 12), 9);
  EXPECT_EQ(pb[14], 1);
  size_t got = 0;
  for (int i = 0; i < 3; i++) {
    CtlBytes prog = Event(kPbcGetEvt);
    ASSERT_EQ(prog[0], 2);
    std::string piece = fifo_.Read(U16(prog, 12 + 12), 2s);
    EXPECT_EQ(piece.size(), U16(prog, 24));
    got += piece.size();
  }
  EXPECT_EQ(got, 1300u);
  CtlBytes end = Event(kPbcGetEvt);
  EXPECT_EQ(end[0], 4);
  EXPECT_EQ(U16(end, 2), 0);
  serve.Stop();

  // Raw listings of 511 and 512 bytes.
  for (size_t n : {511u, 512u}) {
    pse_.listing.assign(n, 'x');
    pse_.chunk = 1000;
    ASSERT_EQ(0, Status(c_, kPbcGet, ListReq(1)));
    Serving s(*this);
    auto evs = ListEvents();
    s.Stop();
    ASSERT_EQ(evs.size(), n == 511 ? 1u : 2u);
    size_t total = 0;
    for (auto &e : evs) {
      EXPECT_EQ(e[0], 1);
      total += U16(e, 12 + 512);
      EXPECT_EQ(e[12 + 517], 1);
    }
    EXPECT_EQ(total, n);
    EXPECT_EQ(evs.back()[12 + 516], 1);
  }

  // A parsed listing larger than one 512-byte area.
  std::string doc = "<?xml version=\"1.0\"?>\n<vCard-listing version=\"1.0\">\n";
  for (int i = 0; i < 40; i++)
    doc += " <card handle=\"" + std::to_string(i) + ".vcf\" name=\"Person number " +
           std::to_string(i) + "\"/>\n";
  doc += "</vCard-listing>";
  pse_.listing = doc;
  pse_.chunk = 300;
  ASSERT_EQ(0, Status(c_, kPbcGet, ListReq(0)));
  Serving s2(*this);
  auto evs = ListEvents();
  s2.Stop();
  ASSERT_GE(evs.size(), 2u);
  size_t entries = 0;
  for (size_t i = 0; i < evs.size(); i++) {
    entries += U16(evs[i], 12 + 514);
    EXPECT_EQ(evs[i][12 + 516], i + 1 == evs.size() ? 1 : 0) << i;
  }
  EXPECT_EQ(entries, 40u);

  // A folder change.
  CtlBytes set = Addr(263, 1);
  std::memcpy(&set[7], "telecom", 7);
  ASSERT_EQ(0, Status(c_, kPbcSet, set));
  Serving s3(*this);
  CtlBytes sev = Event(865);
  s3.Stop();
  EXPECT_EQ(U16(sev, 2), 0);

  // Close, then disable.
  ASSERT_EQ(0, Status(c_, kPbcClose, Addr(6)));
  Serving s4(*this);
  CtlBytes cl = Event(kPbcCloseEvt);
  s4.Stop();
  EXPECT_EQ(U16(cl, 0), 1);
  ASSERT_EQ(0, Status(c_, kPbcDisable, CtlBytes(4, 0)));
  Event(kPbcDisableEvt);
  EXPECT_EQ(0, Status(other, kPbcEnable, CtlBytes(8, 0))) << "no owner after the disable";

  CheckCapture("pbc.cap", Rfc().dlci());
}

// A parsed listing whose middle entry (a 257-byte handle and a 257-byte name) needs more than
// one event's area: it arrives with its handle whole and its name cut to what the area holds,
// the entries around it arrive, the last event carries the server's final, and a second such
// listing leaves the pools as the first did.
TEST_F(PbcE2e, AnEntryLargerThanAnEventAreaIsCutAndTheListingEnds) {
  Opened();
  std::string handle(257, 'h'), name(257, 'n');
  pse_.listing =
      "<vCard-listing version=\"1.0\"><card handle=\"0.vcf\" name=\"Ann\"/><card handle=\"" +
      handle + "\" name=\"" + name + "\"/><card handle=\"2.vcf\" name=\"Bob\"/></vCard-listing>";
  pse_.chunk = 2000;
  std::optional<PoolWatch> after_first;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, Status(c_, kPbcGet, ListReq(0)));
    Serving s(*this);
    auto evs = ListEvents();
    s.Stop();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(1, evs.back()[12 + 516]) << "the server's final";
    size_t entries = 0;
    for (auto &e : evs)
      entries += U16(e, 12 + 514);
    EXPECT_EQ(3u, entries);
    EXPECT_EQ((std::vector<std::string>{"0.vcf", "Ann", handle, name.substr(0, 512 - 258 - 1),
                                        "2.vcf", "Bob"}),
              Texts(evs));
    if (round == 0) {
      after_first.emplace(c_);
      ASSERT_EQ(10u, after_first->baseline().size());
    } else {
      std::vector<int> back = after_first->WaitBack();
      EXPECT_EQ(after_first->baseline(), back);
    }
  }
}

// A parsed listing whose first response ends right after a name holding quotes by reference:
// both cards arrive, the name resolved, and the listing ends.
TEST_F(PbcE2e, AListingCutAfterAnEscapedQuoteLosesNothing) {
  Opened();
  pse_.listing =
      "<vCard-listing version=\"1.0\"><card handle=\"0.vcf\" name=\"say &quot;hi&quot;\"/>"
      "<card handle=\"1.vcf\" name=\"Bob\"/></vCard-listing>";
  pse_.chunk = pse_.listing.find("\"/>") + 1;
  ASSERT_EQ(0, Status(c_, kPbcGet, ListReq(0)));
  Serving s(*this);
  auto evs = ListEvents();
  s.Stop();
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(1, evs.back()[12 + 516]);
  EXPECT_EQ((std::vector<std::string>{"0.vcf", "say \"hi\"", "1.vcf", "Bob"}), Texts(evs));
}

// Three opens for two slots; disable with two opens pending replies at once.
TEST_F(PbcE2e, SlotsAreLimitedToTwo) {
  ASSERT_EQ(0, Status(c_, kPbcEnable, CtlBytes(8, 0))) << d_.trace();
  CtlBytes a(7, 0), b(7, 0), c(7, 0);
  a[0] = 0x11;
  b[0] = 0x22;
  c[0] = 0x33;
  EXPECT_EQ(1352, Status(c_, kPbcOpen, CtlBytes(7, 0))) << "no address";
  EXPECT_EQ(0, Status(c_, kPbcOpen, a));
  EXPECT_EQ(0, Status(c_, kPbcOpen, b));
  EXPECT_EQ(1352, Status(c_, kPbcOpen, c));
  EXPECT_EQ(104, Status(c_, kPbcGet, GetReq(2, 0))) << "no slot for the address";
  EXPECT_EQ(0, Status(c_, kPbcDisable, CtlBytes(4, 0)));
}

}  // namespace

namespace {

/* ---- two daemons ---- */

// Two daemons on the controller emulator: B's phonebook client finds A's server record (1.2,
// over its L2CAP PSM after pairing), pulls a phonebook and a listing that A's owner serves
// through FIFO 41, and B's owner reads the same bytes from FIFO 39; tshark decodes B's capture.
class PbEmulator : public EmulatorPair {
 protected:
  CtlBytes Wait(ControlClient &c, Daemon &d, uint16_t id) {
    auto ev = c.WaitEvent(id, 30s);
    EXPECT_TRUE(ev) << "event " << id << "\n" << d.trace();
    return ev ? ev->payload : CtlBytes();
  }
  /* A's owner serves one request: access, information, pull, then the data requests. */
  void ServeOnA(uint8_t oper, const std::string &data, Fifo &fifo) {
    CtlBytes acc = Wait(ca_, a_, kPbsAccessEvt);
    ASSERT_EQ(acc.size(), 384u);
    ASSERT_EQ(acc[377], oper);
    ASSERT_EQ(Status(ca_, kPbsAccess, PbsAccessReq(oper, 0, CStr(acc, 0, 128))), 0);
    Wait(ca_, a_, kPbsInfoEvt);
    ASSERT_EQ(Status(ca_, kPbsInfo, PbsInfoRsp(oper, 2)), 0);
    Wait(ca_, a_, kPbsPullEvt);
    size_t sent = 0;
    while (sent < data.size()) {
      CtlBytes req = Wait(ca_, a_, kPbsDataReqEvt);
      ASSERT_EQ(req.size(), 4u);
      size_t n = oper == 3 ? data.size() : std::min<size_t>(U16(req, 2), data.size() - sent);
      ASSERT_TRUE(fifo.Write(data.substr(sent, n)));
      sent += n;
      ASSERT_EQ(Status(ca_, kPbsData, PbsDataRsp(oper, sent == data.size())), 0);
    }
    CtlBytes cmpl = Wait(ca_, a_, kPbsCmplEvt);
    EXPECT_EQ(U16(cmpl, 128), 0);
  }
};

TEST_F(PbEmulator, ClientPullsWhatTheOtherDaemonsOwnerServes) {
  Agents();
  std::string root = a_.dir() + "/pbroot";
  std::filesystem::create_directories(root + "/telecom/pb");
  ASSERT_EQ(0, Status(ca_, kPbsEnable, PbsEnableReq(root, 0x0C))) << a_.trace();
  CtlBytes en(8, 0);
  en[4] = 0x0C;
  ASSERT_EQ(0, Status(cb_, kPbcEnable, en)) << b_.trace();
  CtlBytes open(7, 0);
  std::copy(a_addr_.begin(), a_addr_.end(), open.begin());
  ASSERT_EQ(0, Status(cb_, kPbcOpen, open));
  Fifo b_fifo;
  ASSERT_TRUE(b_fifo.Open(b_.dir() + "/./bt-pbc-fifo-0", O_RDONLY)) << b_.trace();
  CompareNumbers(false, true);
  if (HasFatalFailure())
    return;
  CtlBytes opened = Wait(cb_, b_, kPbcOpenEvt);
  ASSERT_EQ(opened.size(), 20u);
  ASSERT_EQ(U16(opened, 8), 0) << b_.trace() << a_.trace();
  EXPECT_EQ(U32(opened, 12), 0x0Cu) << "the server's features from its record";
  EXPECT_NE(std::string::npos, b_.trace().find("OBX_AllocSession scn: 0, psm:0x"))
      << "the record's L2CAP PSM is used";
  CtlBytes a_open = Wait(ca_, a_, kPbsOpenEvt);
  EXPECT_EQ(U32(a_open, 8), 0x0Cu) << "the client's features from its Connect";
  Fifo a_fifo;
  ASSERT_TRUE(a_fifo.Open(a_.dir() + "/./bt-pbs-fifo", O_WRONLY)) << a_.trace();

  std::string book;
  for (int i = 0; i < 60; i++)
    book += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + std::to_string(i) + "\r\nEND:VCARD\r\n";
  CtlBytes get(800, 0);
  get[0] = 2;
  std::copy(a_addr_.begin(), a_addr_.end(), get.begin() + 2);
  std::memcpy(&get[8], "telecom/pb.vcf", 14);
  uint16_t max = 100;
  std::memcpy(&get[8 + 42], &max, 2);
  ASSERT_EQ(0, Status(cb_, kPbcGet, get));
  ServeOnA(1, book, a_fifo);
  std::string got;
  for (int i = 0; i < 50; i++) {
    CtlBytes ev = Wait(cb_, b_, kPbcGetEvt);
    ASSERT_EQ(ev.size(), 536u);
    if (ev[0] == 2)
      got += b_fifo.Read(U16(ev, 24), 5s);
    if (ev[0] == 4) {
      EXPECT_EQ(U16(ev, 2), 0);
      break;
    }
  }
  EXPECT_EQ(book, got);

  // A listing delivered raw.
  std::string entries(2 * 192, '\0');
  std::memcpy(&entries[0], "0.vcf", 5);
  std::memcpy(&entries[64], "Owner", 5);
  std::memcpy(&entries[192], "1.vcf", 5);
  std::memcpy(&entries[256], "Ann & Bob", 9);
  CtlBytes lst(800, 0);
  lst[0] = 1;
  lst[1] = 1;
  std::copy(a_addr_.begin(), a_addr_.end(), lst.begin() + 2);
  std::memcpy(&lst[8], "telecom/pb", 10);
  lst[8 + 255] = 3;
  lst[8 + 768] = 3;
  uint16_t all = 0xFFFF;
  std::memcpy(&lst[8 + 770], &all, 2);
  ASSERT_EQ(0, Status(cb_, kPbcGet, lst));
  ServeOnA(3, entries, a_fifo);
  std::string doc;
  for (int i = 0; i < 20; i++) {
    CtlBytes ev = Wait(cb_, b_, kPbcGetEvt);
    ASSERT_EQ(ev.size(), 536u);
    ASSERT_EQ(ev[0], 1);
    doc.append((const char *)&ev[12], U16(ev, 12 + 512));
    if (ev[12 + 516])
      break;
  }
  EXPECT_NE(doc.find(" <card handle = \"1.vcf\" name = \"Ann &amp; Bob\"/>"), std::string::npos)
      << doc;
  std::string err;
  EXPECT_TRUE(XmlWellFormed(doc, &err)) << err;

  std::string cap = dir_ + "/b.cap";
  EXPECT_EQ(TsharkMalformedLines(cap, "obex"), "");
  std::string obex = Shell("tshark -r '" + cap + "' -V -Y obex 2>&1");
  EXPECT_NE(obex.find("Application Parameter"), std::string::npos) << obex.substr(0, 2000);
}

}  // namespace
