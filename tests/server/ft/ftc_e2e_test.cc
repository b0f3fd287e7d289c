// File transfer client end to end: the real daemon against the controller simulator, a control
// client driving the FTC module (550-564), and a simulated peer that serves a File Transfer
// record over SDP, accepts the daemon's RFCOMM channel and answers as an OBEX server. The request
// rules and statuses; the search and the Connect; listings raw and parsed, spanning responses
// and refused; a get and a put with their files; the close; tshark decodes the capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "control_client.h"
#include "daemon_fixture.h"
#include "emulator_pair.h"
#include "l2cap_peer.h"
#include "obex_dlc.h"
#include "obex_peer.h"
#include "rfcomm_session.h"
#include "sdp_peer.h"
#include "serial_peer.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;
using obxpeer::Bytes;

namespace {

constexpr uint16_t kFtcEnable = 550, kFtcDisable = 551, kOpen = 552, kFtcClose = 553, kCopy = 554,
                   kMove = 555, kSetPerm = 556, kPut = 557, kGet = 558, kChDir = 559,
                   kFtcAuthRsp = 560, kList = 561, kMkDir = 562, kRemove = 563, kAbort = 564;
constexpr uint16_t kFtcOpenEvt = 565, kFtcCloseEvt = 566, kListEvt = 568, kFtcProgressEvt = 569,
                   kFtcAuthEvt = 567, kPutEvt = 570, kGetEvt = 571, kChDirEvt = 574;

const Bytes kFtcFtpTarget = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                             0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

CtlBytes Name(const std::string &s, size_t size = 256) {
  CtlBytes p(size, 0);
  std::memcpy(p.data(), s.data(), std::min(s.size(), size_t(255)));
  return p;
}

uint16_t U16(const CtlBytes &b, size_t off) {
  return off + 1 < b.size() ? uint16_t(b[off] | b[off + 1] << 8) : 0xFFFF;
}

/* The entry names packed in a parsed listing event's data. */
std::vector<std::string> Names(const CtlBytes &ev) {
  std::vector<std::string> out;
  size_t used = 512 - U16(ev, 0);
  std::string cur;
  for (size_t i = 4; i < 4 + used && i < ev.size(); i++) {
    if (ev[i] == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back((char)ev[i]);
    }
  }
  return out;
}

class FtcE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "ftc.cap"};
    o.connectable = true;
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    l2_ = std::make_unique<L2capPeer>(*d_.sim());
    ASSERT_TRUE(l2_->ConnectIncoming());
    SerialPeer::Service ftp{0x1106, 4, "OBEX File Transfer", {}};
    peer_ = std::make_unique<SerialPeer>(
        *l2_, std::vector<zivo::sdp::Record>{SerialPeer::Record(0x10000, ftp)});
  }

  int Status(ControlClient &c, uint16_t id, const CtlBytes &p = {}) {
    auto r = c.Request(id, p, 10s);
    return r ? r->status() : -1;
  }
  CtlBytes OpenReq(uint32_t services, uint8_t is_xml = 0) {
    CtlBytes p(24, 0);
    std::copy(l2_->addr().begin(), l2_->addr().end(), p.begin());
    std::memcpy(&p[8], &services, 4);
    p[20] = is_xml;
    return p;
  }
  CtlBytes ListReq(const std::string &dir, uint8_t is_xml) {
    CtlBytes p = Name(dir, 257);
    p[256] = is_xml;
    return p;
  }
  RfcommSession &Rfc() { return peer_->session(); }
  /* The next OBEX packet from the daemon. */
  std::optional<Bytes> Next(std::chrono::milliseconds timeout = 10s) {
    return NextObexPacket(Rfc(), asm_, timeout);
  }
  bool Answer(const Bytes &pkt) { return Rfc().Send(std::string(pkt.begin(), pkt.end())); }
  /* 550 and 552: the daemon searches, opens the channel and connects; the peer accepts. */
  void Opened(uint8_t is_xml = 0) {
    ASSERT_EQ(0, Status(c_, kFtcEnable, CtlBytes(8, 0))) << d_.trace();
    ASSERT_EQ(0, Status(c_, kOpen, OpenReq(0x100, is_xml)));
    ASSERT_TRUE(peer_->Accept(15s)) << d_.trace();
    auto conn = Next();
    ASSERT_TRUE(conn) << d_.trace();
    connect_ = *conn;
    ASSERT_TRUE(Answer(obxpeer::ConnectRsp(obxpeer::kOk, 8192,
                                           {obxpeer::Hdr4(obxpeer::kConnectionId, 1),
                                            obxpeer::HdrBytes(obxpeer::kWho, kFtcFtpTarget)})));
    auto ev = c_.WaitEvent(kFtcOpenEvt, 10s);
    ASSERT_TRUE(ev) << d_.trace();
    EXPECT_EQ(0, U16(ev->payload, 0));
  }
  /* A listing asked with 561 and answered with `rsps` (each after the daemon's next Get); the
   * 568 events that follow until one is final. */
  std::vector<CtlBytes> Listing(uint8_t is_xml, const std::vector<Bytes> &rsps) {
    EXPECT_EQ(0, Status(c_, kList, ListReq("", is_xml)));
    for (const Bytes &rsp : rsps) {
      auto req = Next();
      EXPECT_TRUE(req) << d_.trace();
      if (!req)
        return {};
      Answer(rsp);
    }
    std::vector<CtlBytes> evs;
    for (int i = 0; i < 40; i++) {
      auto ev = c_.WaitEvent(kListEvt, 10s);
      if (!ev)
        break;
      evs.push_back(ev->payload);
      if (ev->payload.size() == 520 && ev->payload[518] != 0)
        break;
      if (ev->payload.size() == 520 && U16(ev->payload, 516) != 0)
        break;
    }
    return evs;
  }
  static Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }

  Daemon d_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<SerialPeer> peer_;
  obxpeer::Assembler asm_;
  Bytes connect_;
};

// Owner rules, statuses of what is not served, the pending rule, and the search asked.
TEST_F(FtcE2e, RequestsOfTheOwnerAndOthers) {
  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  EXPECT_EQ(205, Status(other, kFtcDisable, CtlBytes(2, 0))) << "no owner yet";
  EXPECT_EQ(0, Status(c_, kFtcEnable, CtlBytes(8, 0))) << d_.trace();
  struct Case {
    const char *what;
    ControlClient *c;
    uint16_t id;
    CtlBytes payload;
    int status;
  } cases[] = {
      {"second enable", &c_, kFtcEnable, CtlBytes(8, 0), 203},
      {"enable by another", &other, kFtcEnable, CtlBytes(8, 0), 203},
      {"open by another", &other, kOpen, OpenReq(0x100), 205},
      {"get by another", &other, kGet, CtlBytes(512, 0), 205},
      {"short open", &c_, kOpen, CtlBytes(3, 0), 200},
      {"copy", &c_, kCopy, CtlBytes(512, 0), 658},
      {"move", &c_, kMove, CtlBytes(512, 0), 658},
      {"set permission", &c_, kSetPerm, CtlBytes(8, 0), 202},
      {"abort", &c_, kAbort, CtlBytes(2, 0), 202},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.status, Status(*c.c, c.id, c.payload)) << c.what;

  /* phonebook asked: the file transfer service is the one searched */
  EXPECT_EQ(0, Status(c_, kOpen, OpenReq(0x100000)));
  ASSERT_TRUE(peer_->Accept(15s)) << d_.trace();
  EXPECT_EQ(peer_->LastSearchUuids(), std::vector<uint32_t>{0x1106});
  EXPECT_EQ(peer_->LastSearchAttrs(), (std::vector<uint16_t>{0x0001, 0x0004, 0x0009, 0x0200}));
  EXPECT_EQ(peer_->session().dlci(), 4 * 2) << "the record's channel";
  /* while the open waits: another waiting request is refused, these pass */
  EXPECT_EQ(656, Status(c_, kPut, Name("/tmp/x")));
  EXPECT_EQ(656, Status(c_, kList, ListReq("", 0)));
  EXPECT_EQ(0, Status(c_, kChDir, Name("", 258)));
  EXPECT_EQ(0, Status(c_, kFtcAuthRsp, CtlBytes(40, 0)));
  EXPECT_EQ(0, Status(c_, kMkDir, Name("d")));
  auto conn = Next();
  ASSERT_TRUE(conn) << d_.trace();
  Bytes want = {0x80, 0x00, 0x1A, 0x10, 0x00, 0x1F, 0xD9, 0x46, 0x00, 0x13};
  want.insert(want.end(), kFtcFtpTarget.begin(), kFtcFtpTarget.end());
  EXPECT_EQ(want, *conn);
  ASSERT_TRUE(
      Answer(obxpeer::ConnectRsp(obxpeer::kOk, 8192, {obxpeer::Hdr4(obxpeer::kConnectionId, 1)})));
  auto ev = c_.WaitEvent(kFtcOpenEvt, 10s);
  ASSERT_TRUE(ev) << d_.trace();
  EXPECT_EQ(0, U16(ev->payload, 0));

  /* the owner leaves: the module is free for another */
  c_.Close();
  for (int i = 0; i < 50 && Status(other, kFtcEnable, CtlBytes(8, 0)) != 0; i++)
    usleep(100000);
  EXPECT_EQ(0, Status(other, kChDir, Name("", 258))) << "the new owner is served";
}

// Listings: raw XML in chunks of 511; parsed into names, over responses cut inside an element;
// refused.
TEST_F(FtcE2e, ListingsRawAndParsed) {
  Opened(1);
  std::string xml = "<folder-listing version=\"1.0\">";
  while (xml.size() < 1200 - 17)
    xml += "<file name=\"f\"/>";
  xml.resize(1200 - 17, ' ');
  xml += "</folder-listing>";
  ASSERT_EQ(1200u, xml.size());
  auto raw = Listing(
      1, {obxpeer::Response(obxpeer::kOk, {obxpeer::HdrBytes(obxpeer::kEndOfBody, B(xml))})});
  ASSERT_EQ(3u, raw.size()) << d_.trace();
  std::string joined;
  const uint16_t lens[] = {511, 511, 178};
  for (size_t i = 0; i < 3; i++) {
    ASSERT_EQ(520u, raw[i].size());
    EXPECT_EQ(lens[i], U16(raw[i], 0));
    EXPECT_EQ(1, raw[i][519]) << "is_xml";
    EXPECT_EQ(i == 2 ? 1 : 0, raw[i][518]) << "final on the last only";
    EXPECT_EQ(0, raw[i][4 + lens[i]]) << "terminated";
    joined.append((const char *)&raw[i][4], lens[i]);
  }
  EXPECT_EQ(xml, joined);

  const std::string doc =
      "<?xml version=\"1.0\"?>\n<folder-listing version=\"1.0\">\n<parent-folder/>\n"
      "<folder name=\"docs\"/>\n<file name=\"a.txt\" size=\"3\" user-perm=\"RW\"/>\n"
      "</folder-listing>\n";
  auto parsed = Listing(
      0, {obxpeer::Response(obxpeer::kOk, {obxpeer::HdrBytes(obxpeer::kEndOfBody, B(doc))})});
  ASSERT_EQ(1u, parsed.size()) << d_.trace();
  EXPECT_EQ(3, U16(parsed[0], 2)) << "num_entry";
  EXPECT_EQ(498, U16(parsed[0], 0)) << "the room left";
  EXPECT_EQ(0, std::memcmp(&parsed[0][4], "..\0docs\0a.txt\0", 14));
  EXPECT_EQ(1, parsed[0][518]);
  EXPECT_EQ(0, parsed[0][519]);

  /* cut inside the folder element: each entry once */
  size_t cut = doc.find("docs") + 2;
  auto spanned =
      Listing(0, {obxpeer::Response(obxpeer::kContinue,
                                    {obxpeer::HdrBytes(obxpeer::kBody, B(doc.substr(0, cut)))}),
                  obxpeer::Response(obxpeer::kOk,
                                    {obxpeer::HdrBytes(obxpeer::kEndOfBody, B(doc.substr(cut)))})});
  std::vector<std::string> names;
  for (const CtlBytes &ev : spanned)
    for (const std::string &n : Names(ev))
      names.push_back(n);
  EXPECT_EQ((std::vector<std::string>{"..", "docs", "a.txt"}), names) << d_.trace();

  auto refused = Listing(0, {obxpeer::Response(obxpeer::kNotFound)});
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(654, U16(refused[0], 516));
  EXPECT_EQ(0, U16(refused[0], 0));
  EXPECT_EQ(0, U16(refused[0], 2));
}

// A get and a put between the peer and local files, change folder, and the close.
TEST_F(FtcE2e, GetPutChangeFolderAndClose) {
  Opened();
  std::string local = d_.dir() + "/got.bin";
  std::string content(3000, 'x');
  for (size_t i = 0; i < content.size(); i++)
    content[i] = char('a' + i % 26);
  CtlBytes get = Name(local, 512);
  std::memcpy(&get[256], "remote.bin", 10);
  ASSERT_EQ(0, Status(c_, kGet, get));
  for (size_t off = 0; off < content.size(); off += 1000) {
    auto req = Next();
    ASSERT_TRUE(req) << d_.trace();
    bool last = off + 1000 >= content.size();
    std::vector<Bytes> hdrs;
    if (off == 0)
      hdrs.push_back(obxpeer::Hdr4(obxpeer::kLength, (uint32_t)content.size()));
    hdrs.push_back(obxpeer::HdrBytes(last ? obxpeer::kEndOfBody : obxpeer::kBody,
                                     B(content.substr(off, 1000))));
    Answer(obxpeer::Response(last ? obxpeer::kOk : obxpeer::kContinue, hdrs));
  }
  /* one report per packet, or fewer when reports waiting for the client were summed */
  auto progress = WaitProgressTo(c_, kFtcProgressEvt, 4, 4, 3000, 10s);
  ASSERT_FALSE(progress.empty()) << d_.trace();
  for (const ControlMsg &prog : progress)
    EXPECT_EQ(3000u, prog.payload[0] | prog.payload[1] << 8);
  auto done = c_.WaitEvent(kGetEvt, 10s);
  ASSERT_TRUE(done) << d_.trace();
  EXPECT_EQ(0, U16(done->payload, 0));
  std::ifstream f(local, std::ios::binary);
  EXPECT_EQ(content,
            std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));

  /* put: the peer takes the object */
  std::string up = d_.dir() + "/up.txt";
  std::ofstream(up, std::ios::binary) << content;
  ASSERT_EQ(0, Status(c_, kPut, Name(up)));
  std::string body;
  for (int i = 0; i < 20; i++) {
    auto req = Next();
    ASSERT_TRUE(req) << d_.trace();
    obxpeer::Parsed p = obxpeer::Parse(*req);
    if (i == 0) {
      ASSERT_NE(nullptr, p.Find(obxpeer::kName));
      EXPECT_EQ(3000u, p.Find(obxpeer::kLength)->number);
    }
    for (const obxpeer::Header &h : p.headers)
      if (h.id == obxpeer::kBody || h.id == obxpeer::kEndOfBody)
        body.append(h.value.begin(), h.value.end());
    bool final = p.code & obxpeer::kFinal;
    Answer(obxpeer::Response(final ? obxpeer::kOk : obxpeer::kContinue));
    if (final)
      break;
  }
  auto put = c_.WaitEvent(kPutEvt, 10s);
  ASSERT_TRUE(put) << d_.trace();
  EXPECT_EQ(0, U16(put->payload, 0));
  EXPECT_EQ(content, body);

  /* change folder: any refusal is 652 */
  ASSERT_EQ(0, Status(c_, kChDir, Name("docs", 258)));
  auto sp = Next();
  ASSERT_TRUE(sp);
  EXPECT_EQ(obxpeer::kSetPath, (*sp)[0]);
  Answer(obxpeer::Response(obxpeer::kNotFound));
  auto cd = c_.WaitEvent(kChDirEvt, 10s);
  ASSERT_TRUE(cd);
  EXPECT_EQ(652, U16(cd->payload, 0));

  ASSERT_EQ(0, Status(c_, kFtcClose, CtlBytes(2, 0)));
  auto disc = Next();
  ASSERT_TRUE(disc);
  EXPECT_EQ(obxpeer::kDisconnect, (*disc)[0]);
  Answer(obxpeer::Response(obxpeer::kOk));
  auto closed = c_.WaitEvent(kFtcCloseEvt, 10s);
  ASSERT_TRUE(closed) << d_.trace();
  EXPECT_EQ(0, U16(closed->payload, 0));

  uint8_t dlci = Rfc().dlci();
  c_.Close();
  d_.Stop();
  if (Shell("command -v tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string cap = d_.dir() + "/ftc.cap";
  std::string rule = "btrfcomm.dlci==" + std::to_string(dlci) + ",obex";
  std::string obex = Shell("tshark -r '" + cap + "' -d " + rule + " -Y obex 2>&1");
  EXPECT_NE(obex.find("Connect"), std::string::npos) << obex;
  EXPECT_EQ(TsharkMalformedLines(cap, "", {rule}), "");
}

// Two daemons on the controller emulator: B's file transfer client finds A's record with its
// L2CAP PSM, connects over L2CAP, lists, gets and puts against A's file transfer server, which
// accepts every operation; the files are equal on both sides.
class FtEmulator : public EmulatorPair {
 protected:
  static constexpr uint16_t kFtsEnable = 500, kFtsAccess = 504;
  static std::string ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
};

// A server's challenge with a realm longer than the auth event holds: the event carries the
// realm cut to its field and terminated, and says the length of what it carries, never the
// server's.
TEST_F(FtcE2e, ARealmLongerThanTheEventHoldsIsCutAndItsLengthToo) {
  Opened();
  ASSERT_EQ(0, Status(c_, kChDir, Name("docs", 258)));
  auto sp = Next();
  ASSERT_TRUE(sp) << d_.trace();
  ASSERT_EQ(obxpeer::kSetPath, (*sp)[0]);
  Answer(obxpeer::Response(
      obxpeer::kUnauthorized,
      {obxpeer::Challenge(Bytes(16, 0x5A), std::nullopt, std::string(150, 'r'))}));
  auto auth = c_.WaitEvent(kFtcAuthEvt, 10s);
  ASSERT_TRUE(auth) << d_.trace();
  ASSERT_EQ(520u, auth->payload.size());
  EXPECT_EQ(std::string(99, 'r'), std::string(auth->payload.begin(), auth->payload.begin() + 99));
  EXPECT_EQ(0, auth->payload[99]);
  EXPECT_EQ(99, auth->payload[100]);
}

TEST_F(FtEmulator, ClientListsGetsAndPutsAgainstTheOtherDaemonsServer) {
  Agents();
  std::string root = a_.dir() + "/ftroot";
  CtlBytes en(520, 0);
  std::strcpy(reinterpret_cast<char *>(&en[1]), "OBEX File Transfer");
  std::memcpy(&en[151], root.data(), root.size());
  ASSERT_EQ(0, Status(ca_, kFtsEnable, en)) << a_.trace();
  CtlBytes auto_accept(259, 0);
  auto_accept[2] = 0x80 | 0x3F;
  ASSERT_EQ(0, Status(ca_, kFtsAccess, auto_accept));
  std::string content(5000, 0);
  for (size_t i = 0; i < content.size(); i++)
    content[i] = char(i * 7 + 3);
  std::ofstream(root + "/from_a.bin", std::ios::binary) << content;

  ASSERT_EQ(0, Status(cb_, kFtcEnable, CtlBytes(8, 0))) << b_.trace();
  CtlBytes open(24, 0);
  std::copy(a_addr_.begin(), a_addr_.end(), open.begin());
  open[8] = 0x00;
  open[9] = 0x01; /* file transfer */
  ASSERT_EQ(0, Status(cb_, kOpen, open));
  /* the channel to A's L2CAP PSM needs a link key: both clients compare the number */
  CompareNumbers(false, true);
  if (HasFatalFailure())
    return;
  auto opened = cb_.WaitEvent(kFtcOpenEvt, 30s);
  ASSERT_TRUE(opened) << b_.trace() << a_.trace();
  EXPECT_EQ(0, U16(opened->payload, 0));
  EXPECT_NE(std::string::npos, b_.trace().find("OBX_AllocSession scn: 0, psm:0x1001"))
      << "the record's L2CAP PSM is used";

  CtlBytes list(257, 0);
  ASSERT_EQ(0, Status(cb_, kList, list));
  std::vector<std::string> names;
  for (int i = 0; i < 20; i++) {
    auto ev = cb_.WaitEvent(kListEvt, 10s);
    ASSERT_TRUE(ev) << b_.trace();
    ASSERT_EQ(0, U16(ev->payload, 516));
    for (const std::string &n : Names(ev->payload))
      names.push_back(n);
    if (ev->payload[518])
      break;
  }
  EXPECT_EQ(std::vector<std::string>{"from_a.bin"}, names);

  std::string got = b_.dir() + "/got.bin";
  CtlBytes get = Name(got, 512);
  std::memcpy(&get[256], "from_a.bin", 10);
  ASSERT_EQ(0, Status(cb_, kGet, get));
  auto done = cb_.WaitEvent(kGetEvt, 30s);
  ASSERT_TRUE(done) << b_.trace();
  EXPECT_EQ(0, U16(done->payload, 0));
  EXPECT_EQ(content, ReadAll(got));

  std::string up = b_.dir() + "/from_b.bin";
  std::ofstream(up, std::ios::binary) << content.substr(100) << content;
  ASSERT_EQ(0, Status(cb_, kPut, Name(up)));
  auto put = cb_.WaitEvent(kPutEvt, 30s);
  ASSERT_TRUE(put) << b_.trace();
  EXPECT_EQ(0, U16(put->payload, 0));
  EXPECT_EQ(ReadAll(up), ReadAll(root + "/from_b.bin"));

  ASSERT_EQ(0, Status(cb_, kFtcClose, CtlBytes(2, 0)));
  auto closed = cb_.WaitEvent(kFtcCloseEvt, 10s);
  ASSERT_TRUE(closed) << b_.trace();
  EXPECT_EQ(0, U16(closed->payload, 0));
}

}  // namespace
