/* Controller simulator: see ctrl_sim.h. */
#include "ctrl_sim.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zivo::test {

void PutU8(Bytes &b, uint8_t v) {
  b.push_back(v);
}
// Low byte first, as HCI orders its numbers: 0x0C03 becomes 03 0C.
void PutU16(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void PutU32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b.push_back(uint8_t(v >> (8 * i)));
}
void PutBytes(Bytes &b, const Bytes &v) {
  b.insert(b.end(), v.begin(), v.end());
}
// addr[0] is the most significant byte, while the line carries the least significant first:
// 11:22:33:44:55:66 is sent as 66 55 44 33 22 11.
void PutBdAddr(Bytes &b, const std::array<uint8_t, 6> &addr) {
  for (int i = 5; i >= 0; i--)
    b.push_back(addr[i]);
}
std::string Hex(const Bytes &b) {
  std::string s;
  // Room for a space, two digits and the terminating zero; {0x01, 0xAB} gives "01 AB".
  char t[4];
  for (size_t i = 0; i < b.size(); i++) {
    snprintf(t, sizeof(t), i ? " %02X" : "%02X", b[i]);
    s += t;
  }
  return s;
}

// Tells AnswerCommand which event answers an opcode: Command Status for those listed, Command
// Complete for the rest. A command that a controller merely starts, and whose outcome comes in a
// later event, belongs in the list; in the wrong group the host would get an answer of the wrong
// kind.
bool IsCommandStatusOpcode(uint16_t op) {
  switch (op) {
    case 0x0401:
    case 0x0405:
    case 0x0406:
    case 0x0407:
    case 0x0409:
    case 0x040A:
    case 0x040F:
    case 0x0411:
    case 0x0413:
    case 0x0415:
    case 0x0417:
    case 0x0419:
    case 0x041B:
    case 0x041C:
    case 0x041D:
    case 0x041F:
    case 0x0428:
    case 0x0429:
    case 0x042A:
    case 0x043D:
    case 0x043E:
    case 0x043F:
    case 0x0443:
    case 0x0444:
    case 0x0801:
    case 0x0803:
    case 0x0804:
    case 0x0805:
    case 0x0806:
    case 0x0807:
    case 0x080B:
    case 0x0810:
    case 0x0C53:
    case 0x0C5F:
    case 0x200D:
    case 0x2013:
    case 0x2016:
    case 0x2019:
    case 0x2032:
      return true;
    default:
      return false;
  }
}

// A field beyond the end of the parameters reads as 0, so a short command is answered rather than
// read out of bounds.
static uint16_t Le16(const Bytes &p, size_t at) {
  return p.size() >= at + 2 ? uint16_t(p[at] | p[at + 1] << 8) : 0;
}

CtrlSim::CtrlSim(uint16_t port) : port_(port) {
  const char *name = "zivo-sim";
  // The name has a fixed field of 248 bytes on the line, filled up with zeros, and the reply to
  // 0x0C14 sends all of it.
  local_name_.assign(248, 0);
  memcpy(local_name_.data(), name, strlen(name));
}

CtrlSim::~CtrlSim() {
  Stop();
}

bool CtrlSim::Start() {
  // This holds for the whole process and stays in force after Stop.
  signal(SIGPIPE, SIG_IGN);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0)
    return false;
  int one = 1;
  // Lets the next simulator bind the port while closed connections of the last one still linger in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
      listen(listen_fd_, 4) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  // With port 0 the system chooses a free port; reading the address back puts the real number into
  // port_.
  socklen_t len = sizeof(a);
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The pipe must exist before the thread starts, because both of the thread's poll loops watch it
  // for the request to stop.
  if (pipe2(wake_pipe_, O_CLOEXEC) != 0)
    return false;
  thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void CtrlSim::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Returns here on a second call or when no thread was started, so the destructor can call Stop
    // after a test did.
    if (stopping_ || !thread_.joinable())
      return;
    stopping_ = true;
  }
  // The byte is never read, so the pipe stays readable: it ends ServeConnection's loop first and
  // AcceptLoop's after it. mu_ is released by now because the thread needs it on its way out.
  if (write(wake_pipe_[1], "x", 1) < 0) {
  }
  thread_.join();
  // The descriptors close after the join; earlier, the thread could poll a number that has been
  // closed or given to something else.
  close(listen_fd_);
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
  listen_fd_ = -1;
}

// Serves one connection at a time. A client that connects meanwhile waits in the listen queue
// until the present one leaves.
void CtrlSim::AcceptLoop() {
  for (;;) {
    pollfd pf[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (poll(pf, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (pf[1].revents)
      return;
    if (!(pf[0].revents & POLLIN))
      continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    int one = 1;
    // Small events leave at once instead of waiting to be joined with later data, which keeps the
    // timing that a test asks for.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    {
      // From here on senders on other threads can use the connection, and WaitConnected sees it
      // once it is notified.
      std::lock_guard<std::mutex> l(mu_);
      conn_fd_ = fd;
      connections_++;
    }
    cv_.notify_all();
    if (verbose_)
      fprintf(stderr, "ctrl_sim: connected\n");
    ServeConnection(fd);
    {
      // Holding write_mu_ waits for a send in progress, so the descriptor is not closed, and its
      // number reused, under a sender. The order write_mu_ before mu_ is the one WriteLocked
      // follows; the reverse could deadlock.
      std::lock_guard<std::mutex> wl(write_mu_);
      std::lock_guard<std::mutex> l(mu_);
      if (conn_fd_ == fd)
        conn_fd_ = -1;
      close(fd);
    }
    cv_.notify_all();
    if (verbose_)
      fprintf(stderr, "ctrl_sim: disconnected\n");
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_)
      return;
  }
}

/* Reads the stream and cuts it into H4 packets: a type byte, a header whose size depends on
 * the type, and the number of bytes the header announces. */
void CtrlSim::ServeConnection(int fd) {
  // Holds the start of a packet whose rest has not arrived, so a packet may be spread over several
  // reads.
  Bytes pending;
  /* Large enough to take what a fast sender wrote since the last read in one call. */
  std::vector<uint8_t> rbuf(65536);
  uint8_t *buf = rbuf.data();
  const size_t buf_size = rbuf.size();
  for (;;) {
    pollfd pf[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (poll(pf, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // The stop request is looked at first, so data still waiting on the line is dropped once Stop
    // was called.
    if (pf[1].revents)
      return;
    ssize_t n = read(fd, buf, buf_size);
    // 0 means that the peer closed the line; an error other than an interruption ends the
    // connection in the same way.
    if (n <= 0) {
      if (n < 0 && errno == EINTR)
        continue;
      return;
    }
    bool record_acl;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Sampled once per read, so that the raw bytes and the packets completed by this read follow
      // the same setting. While it is off, raw_ gets no bytes at all, commands included.
      record_acl = record_acl_;
      if (record_acl)
        raw_.insert(raw_.end(), buf, buf + n);
    }
    pending.insert(pending.end(), buf, buf + n);
    size_t pos = 0;
    for (;;) {
      if (pos >= pending.size())
        break;
      uint8_t type = pending[pos];
      size_t hdr, len;
      // The bytes after the type byte. The header and then the whole packet are checked against it
      // before they are used.
      size_t avail = pending.size() - pos - 1;
      if (type == kH4Cmd || type == kH4Sco) {
        // Two bytes of opcode or handle, then one of length: 01 03 0C 00 has length 0 and is
        // complete with 4 bytes.
        hdr = 3;
        if (avail < hdr)
          break;
        len = pending[pos + 3];
      } else if (type == kH4Acl) {
        // Two bytes of handle and flags, then a 16-bit length: in 02 0B 20 05 00 the length is 5,
        // so the packet takes 10 bytes with its type.
        hdr = 4;
        if (avail < hdr)
          break;
        len = size_t(pending[pos + 3] | pending[pos + 4] << 8);
      } else if (type == kH4Evt) {
        hdr = 2;
        if (avail < hdr)
          break;
        len = pending[pos + 2];
      } else if (type == kH4Diag) {
        hdr = 0;
        if (avail < 1)
          break;
        // These packets carry no length; their first byte decides it. 0xF0 has one byte after it,
        // and other values stand alone.
        len = pending[pos + 1] == 0xF0 ? 2 : 1;
      } else {
        // A byte that is no known type is skipped by itself and counted, and the cutting tries
        // again at the next byte.
        std::lock_guard<std::mutex> l(mu_);
        bad_type_bytes_++;
        pos++;
        continue;
      }
      // The packet is incomplete: pos stays at its type byte, and the next read adds the rest.
      if (avail < hdr + len)
        break;
      HciPacket pkt;
      pkt.type = type;
      pkt.at = std::chrono::steady_clock::now();
      pkt.bytes.assign(pending.begin() + pos + 1, pending.begin() + pos + 1 + hdr + len);
      pos += 1 + hdr + len;
      {
        std::lock_guard<std::mutex> l(mu_);
        // ACL packets that are not recorded use up a number too, so the numbers in received_ can
        // have gaps.
        pkt.seq = next_seq_++;
        if (record_acl || type != kH4Acl)
          received_.push_back(pkt);
      }
      if (record_acl || type != kH4Acl)
        cv_.notify_all();
      if (verbose_)
        fprintf(stderr, "ctrl_sim: <- %02X %s\n", type, Hex(pkt.bytes).c_str());
      // The packet has been recorded and the waiting threads woken before it is handled, so a test
      // can see a command before its answer is on the line.
      HandlePacket(pkt);
    }
    // The packets used up are removed together after the loop, and an unfinished one moves to the
    // front.
    pending.erase(pending.begin(), pending.begin() + pos);
    FlushCompletedPackets();
  }
}

/* The credits of the ACL packets taken since the last flush, one event per handle, as a
 * controller reports the packets it completed together. */
void CtrlSim::FlushCompletedPackets() {
  // ncp_due_ is used without a lock because this runs on the serving thread, which also fills it.
  for (auto &[handle, count] : ncp_due_)
    SendNumCompletedPackets(handle, count);
  ncp_due_.clear();
}

/* The diagnostic packet's length on the line: the id and 62 bytes. */
constexpr size_t kDiagRecordLen = 63;

static Bytes DiagPacket(const Bytes &record) {
  Bytes b{kH4Diag};
  PutBytes(b, record);
  // Fills a short record with zeros and cuts a long one: 17 bytes get 46 zeros, and with the type
  // byte the packet has 64.
  b.resize(1 + kDiagRecordLen, 0);
  return b;
}

// Keeps the records for the next time the host switches the stream on, and also sends them now if
// it is already on. The sending happens outside the locked block, since WriteLocked takes mu_
// itself.
void CtrlSim::SetDiagScript(std::vector<Bytes> records) {
  bool on;
  {
    std::lock_guard<std::mutex> l(mu_);
    diag_script_ = records;
    on = diag_on_;
  }
  if (on)
    for (const auto &r : records)
      WriteAll(DiagPacket(r));
}

bool CtrlSim::diag_stream_on() const {
  std::lock_guard<std::mutex> l(mu_);
  return diag_on_;
}

// Builds a record with a fixed header. The opcode byte stands at index 13 for id 1, which has
// three more header bytes, and at index 10 for other ids; with id 1 and 3 bytes of parameters the
// record has 17 bytes.
Bytes CtrlSim::DiagLmp(uint8_t id, uint8_t opcode_byte, const Bytes &params) {
  Bytes b = {id, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x56, 0x78, 0x00};
  if (id == 1) {
    b.insert(b.end(), {0x00, 0x01, 0x00});
  }
  b.push_back(opcode_byte);
  PutBytes(b, params);
  return b;
}

// The PDU starts at index 12: 5 bytes of id and counter, 6 of address, 1 of handle.
Bytes CtrlSim::DiagLe(uint8_t id, uint8_t handle, const Bytes &pdu) const {
  Bytes b = {id, 0x00, 0x00, 0x00, 0x07}; /* the event counter, big-endian */
  PutBdAddr(b, bd_addr());
  PutU8(b, handle);
  PutBytes(b, pdu);
  return b;
}

void CtrlSim::HandlePacket(const HciPacket &pkt) {
  /* The credits of earlier packets go out before anything this packet causes, except for
   * data after data, whose credits are gathered until the end of the read. */
  if (pkt.type != kH4Acl)
    FlushCompletedPackets();
  if (pkt.type == kH4Diag && pkt.bytes.size() == 2 && pkt.bytes[0] == 0xF0) {
    std::vector<Bytes> script;
    {
      std::lock_guard<std::mutex> l(mu_);
      bool was_on = diag_on_;
      diag_on_ = pkt.bytes[1] == 0x01;
      // The script is sent on the change from off to on; a repeated "on" sends nothing, and a
      // value other than 0x01 switches the stream off.
      if (diag_on_ && !was_on)
        script = diag_script_;
    }
    for (const auto &r : script)
      WriteAll(DiagPacket(r));
    return;
  }
  if (pkt.type == kH4Cmd) {
    AnswerCommand(pkt);
  } else if (pkt.type == kH4Acl) {
    bool ncp;
    AclHook hook;
    {
      // The hook is copied and called after mu_ is released, so it can use the sending methods,
      // which take mu_.
      std::lock_guard<std::mutex> l(mu_);
      ncp = auto_ncp_;
      hook = acl_hook_;
    }
    /* Only the first fragment of a packet and continuations each used a buffer. */
    if (ncp) {
      // One entry per handle, in the order of first arrival: three packets for handle 11 and one
      // for 12 become {11, 3} and {12, 1}, hence two events.
      auto it = std::find_if(ncp_due_.begin(), ncp_due_.end(),
                             [&](const auto &e) { return e.first == pkt.handle(); });
      if (it == ncp_due_.end())
        ncp_due_.push_back({pkt.handle(), 1});
      else
        it->second++;
    }
    // The hook runs on the serving thread: until it returns, no further packet is read and the
    // gathered credits wait.
    if (hook)
      hook(*this, pkt);
  }
}

/* Return parameters of Command Complete, status first, for the commands a host sends; the
 * lengths are those of the Core specification so that decoders find no short packet. */
/* The local LMP features, page 0. */
const Bytes kLmpFeatures = {0xFF, 0xFF, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87};

/* Return parameters after the status byte that depend neither on the command nor on the
 * controller's state, by opcode. */
const std::map<uint16_t, Bytes> &FixedReturnParams() {
  static const std::map<uint16_t, Bytes> m = {
      {0x1001,
       {0x09, 0x01, 0x00, 0x09, 0xFF, 0xFF, 0x01,
        0x00}},                  /* Read Local Version Information: Core 5.0 */
      {0x1002, Bytes(64, 0xFF)}, /* Read Local Supported Commands: all */
      /* LMP features: encryption, role switch, sniff, RSSI inquiry results, LE supported
       * (controller), EIR, simultaneous LE and BR/EDR, SSP, extended features */
      {0x1003, kLmpFeatures},
      {0x1005,
       {0xFD, 0x03, 0x40, 0x08, 0x00, 0x00, 0x00}}, /* Read Buffer Size: ACL 1021 x 8, SCO 64 x 0 */
      {0x1007, {0x00}},
      {0x100B, {0x00, 0x00}},
      {0x0C0D, {0x10, 0x00, 0x00, 0x00}}, /* max keys, keys read */
      {0x0C12, {0x00, 0x00}},
      {0x0C15, {0xA0, 0x1F}},
      {0x0C17, {0x00, 0x20}},
      {0x0C1B, {0x00, 0x08, 0x12, 0x00}},
      {0x0C1D, {0x00, 0x08, 0x12, 0x00}},
      {0x0C25, {0x60, 0x00}},
      {0x0C38, {0x01}},
      {0x0C39, {0x01, 0x33, 0x8B, 0x9E}},
      {0x0C51, Bytes(241, 0x00)},
      {0x0C77, {0x80, 0x00, 0x00, 0xEE, 0x02, 0x00, 0x00}},
      {0x080E, {0x0F, 0x00}},
      {0x140C, {0x00, 0x00}},
      {0x2002, {0xFB, 0x00, 0x08}}, /* LE Read Buffer Size */
      {0x2003, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0x2007, {0x00}},
      {0x200F, {0x08}},
      {0x201C, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00}},
      {0x201F, {0x00, 0x00}},
      {0x2023, {0x1B, 0x00, 0x48, 0x01}},
      {0x202A, {0x08}},
      {0x202B, Bytes(6, 0x00)},
      {0x202C, Bytes(6, 0x00)},
      /* Vendor reads of the bring-up: feature bytes, SCO PCM parameters (routing, rate, frame,
       * sync, clock), configuration version, link-suspend support. */
      {0xFC6E, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0xFC1D, {0x00, 0x04, 0x00, 0x00, 0x00}},
      {0xFC79, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}}, /* chip, target, baseline, build */
      {0xFCC3, Bytes(14, 0x00)},                       /* the whole link-suspend record */
      {0xFD53, {0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
  };
  return m;
}

/* Return parameters that echo the command's connection handle, then fixed bytes. */
const std::map<uint16_t, Bytes> &HandleReturnParams() {
  static const std::map<uint16_t, Bytes> m = {
      {0x0C27, {0x00, 0x00}},
      {0x0C2D, {0x04}},
      {0x0C36, {0x00, 0x7D}},
      {0x0C08, {}},
      {0x0C28, {}},
      {0x0C37, {}},
      {0x080D, {}},
      {0x0811, {}},
      {0x0C7C, {}},
      {0x1402, {}},
      {0x201A, {}},
      {0x201B, {}},
      {0x2020, {}},
      {0x2021, {}},
      {0x2022, {}},
      {0x0809, {0x00}},
      {0x0420, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {0x080C, {0x0F, 0x00}},
      {0x1401, {0x00, 0x00}},
      {0x1403, {0xFF}},
      {0x1405, {0x00}},
      {0x1406, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {0x1407, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0x2015, {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}},
      {0x2030, {0x01, 0x01}},
      {0x0C7B, {0xB8, 0x0B}},
  };
  return m;
}

// Builds the answer of a command that succeeds: status 0, then the fixed bytes if the opcode has
// some, else the echoed handle with its bytes, else what the switch derives from the controller's
// state. An opcode found nowhere gets the status alone. The write commands also store their values
// here for later reads.
Bytes CtrlSim::DefaultReturnParams(uint16_t op, const Bytes &p) {
  Bytes r{0x00};
  uint16_t handle = Le16(p, 0);
  if (auto f = FixedReturnParams().find(op); f != FixedReturnParams().end()) {
    PutBytes(r, f->second);
    return r;
  }
  if (auto h = HandleReturnParams().find(op); h != HandleReturnParams().end()) {
    // For 0x1405 on handle 0x000B the answer is 00 0B 00 00: status, handle, value.
    PutU16(r, handle);
    PutBytes(r, h->second);
    return r;
  }
  // The cases below read and change state that the test's thread can also reach; the tables above
  // are constant and need no lock.
  std::lock_guard<std::mutex> l(mu_);
  switch (op) {
    case 0x0C03: /* Reset */
      // Reset takes back what the host switched on here; the name, the device class, the address
      // and the pages set with SetExtendedFeatures remain.
      ssp_mode_ = le_host_ = le_simul_ = 0;
      scan_enable_ = 0;
      break;
    case 0x1004: { /* Read Local Extended Features */
      uint8_t page = p.empty() ? 0 : p[0];
      PutU8(r, page);
      // The highest page number, which tells the host how far to read on.
      PutU8(r, 2);
      Bytes f(8, 0);
      if (page == 0)
        f = kLmpFeatures;
      // Page 1 reflects what the host has written: SSP in bit 0, LE host support in bit 1,
      // simultaneous LE in bit 2. With SSP and LE host support on, the byte is 0x03.
      if (page == 1)
        f[0] = uint8_t((ssp_mode_ ? 1 : 0) | (le_host_ ? 2 : 0) | (le_simul_ ? 4 : 0));
      // A page set by the test wins over the built-in page 0 and the computed page 1.
      if (auto e = ext_features_.find(page); e != ext_features_.end())
        f = e->second;
      PutBytes(r, f);
      break;
    }
    case 0x1009:
      // The member is read directly: bd_addr() would lock mu_ a second time and hang.
      PutBdAddr(r, bd_addr_);
      break;
    case 0x0C14:
      PutBytes(r, local_name_);
      break;
    case 0x0C13:
      // Cleared first, so that a shorter name leaves no tail of the old one; bytes after the 248th
      // are ignored.
      local_name_.assign(248, 0);
      std::copy_n(p.begin(), std::min<size_t>(p.size(), 248), local_name_.begin());
      break;
    case 0x0C09:
    case 0x0C19:
    case 0x0C1F:
    case 0x0C21:
    case 0x0C29:
    case 0x0C2B:
    case 0x0C2E:
    case 0x0C3C:
    case 0x0C3D:
    case 0x0C42:
    case 0x0C44:
    case 0x0C46:
    case 0x0C48:
    case 0x0C58:
    case 0x1801:
      // Of this group, just the scan enable read returns a stored value; the others answer 0.
      PutU8(r, op == 0x0C19 ? scan_enable_ : 0);
      break;
    case 0x0C1A:
      scan_enable_ = p.empty() ? 0 : p[0];
      break;
    case 0x0C11:
      PutU8(r, p.empty() ? 0 : p[0]);
      break;
    case 0x0C23:
      PutBytes(r, Bytes(dev_class_.begin(), dev_class_.end()));
      break;
    case 0x0C24:
      // A command with fewer than 3 bytes leaves the remaining bytes of the class as they were.
      std::copy_n(p.begin(), std::min<size_t>(p.size(), 3), dev_class_.begin());
      break;
    case 0x0C55:
      PutU8(r, ssp_mode_);
      break;
    case 0x0C56:
      ssp_mode_ = p.empty() ? 0 : p[0];
      break;
    case 0x0C57: { /* Read Local OOB Data: C and R */
      Bytes cr(32);
      // Without random bytes a fixed pattern keeps the reply at its full length.
      if (getrandom(cr.data(), cr.size(), 0) != ssize_t(cr.size()))
        std::fill(cr.begin(), cr.end(), 0x5A);
      PutBytes(r, cr);
      break;
    }
    case 0x0C6C:
      PutU8(r, le_host_);
      PutU8(r, le_simul_);
      break;
    case 0x0C6D:
      le_host_ = p.size() > 0 ? p[0] : 0;
      le_simul_ = p.size() > 1 ? p[1] : 0;
      break;
    /* Connectionless slave broadcast: the LT_ADDR echoed; the interval granted is the
     * longest asked for. */
    case 0x0C74: /* Set Reserved LT_ADDR */
    case 0x0C75: /* Delete Reserved LT_ADDR */
    case 0x0C76: /* Set Connectionless Slave Broadcast Data */
      PutU8(r, p.empty() ? 0 : p[0]);
      break;
    case 0x0441: /* Set Connectionless Slave Broadcast */
      PutU8(r, p.size() > 1 ? p[1] : 0);
      // Offset 7 is the longest interval: enable, LT_ADDR and low-power flag take 3 bytes, the
      // packet types 2 and the shortest interval 2.
      PutU16(r, Le16(p, 7));
      break;
    case 0x0C78: /* Write Synchronization Train Parameters */
      // The longest interval follows the shortest one, which takes the first two bytes.
      PutU16(r, Le16(p, 2));
      break;
    case 0x0408:
    case 0x040B:
    case 0x040C:
    case 0x040D:
    case 0x040E:
    case 0x041A:
    case 0x042B:
    case 0x042C:
    case 0x042D:
    case 0x042E:
    case 0x042F:
    case 0x0430:
    case 0x0433:
    case 0x0434:
    case 0x0440:
    case 0x0C60:
      /* Replies about a peer: status and the peer's address. */
      PutBytes(r, p.size() >= 6 ? Bytes(p.begin(), p.begin() + 6) : Bytes(6, 0));
      break;
    case 0x2017: { /* LE Encrypt: AES-128 of the plain text with the key (both MSB last) */
      uint8_t key[16], pt[16], out[32];
      for (int i = 0; i < 16; i++) {
        // The line has the least significant byte first and AES takes the most significant first,
        // so both are reversed: p[0] becomes key[15] and p[16] becomes pt[15]. The result is
        // turned back below. A short command encrypts zeros with a zero key.
        key[i] = p.size() >= 32 ? p[15 - i] : 0;
        pt[i] = p.size() >= 32 ? p[31 - i] : 0;
      }
      int outl = 0;
      EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr);
      // One full block in gives one full block out, so padding and a final call are not needed.
      EVP_CIPHER_CTX_set_padding(c, 0);
      EVP_EncryptUpdate(c, out, &outl, pt, 16);
      EVP_CIPHER_CTX_free(c);
      for (int i = 0; i < 16; i++)
        r.push_back(out[15 - i]);
      break;
    }
    case 0x2018: { /* LE Rand */
      uint8_t rnd[8];
      // The fallback keeps the reply at 8 bytes when the system gives no random numbers.
      if (getrandom(rnd, sizeof(rnd), 0) != 8)
        memset(rnd, 0xA5, sizeof(rnd));
      r.insert(r.end(), rnd, rnd + 8);
      break;
    }
    case 0xFCE9: /* LE vendor meta (LE capabilities: byte 5 of the return parameters, the
                    resolving list size): sub-command echoed, list size 8 */
      PutU8(r, p.empty() ? 0 : p[0]);
      PutU8(r, 8);
      break;
    default:
      break;
  }
  return r;
}

/* Answers one command: silence, a hook, a replaced answer, an error status, or the default;
 * then the follow-up events configured for the opcode. */
void CtrlSim::AnswerCommand(const HciPacket &pkt) {
  // Opcode and length take 3 bytes; with fewer there is no opcode to answer.
  if (pkt.bytes.size() < 3)
    return;
  uint16_t op = pkt.opcode();
  Bytes params = pkt.params();
  CommandHook hook;
  bool silent;
  std::optional<uint8_t> err;
  std::optional<Bytes> rp;
  std::vector<Bytes> follow;
  {
    // All settings for this opcode are copied under one lock, so one answer does not mix old and
    // new ones. The lock is gone before the hook and the sending methods run, as they may take it.
    std::lock_guard<std::mutex> l(mu_);
    hook = cmd_hook_;
    silent = silent_.count(op) != 0;
    auto s = status_.find(op);
    if (s != status_.end()) {
      err = s->second.first;
      // A one-time status is used up by this command even if silence or the hook decides the
      // answer below.
      if (s->second.second)
        status_.erase(s);
    }
    auto r = return_params_.find(op);
    if (r != return_params_.end())
      rp = r->second;
    auto f = follow_up_.find(op);
    if (f != follow_up_.end())
      follow = f->second;
  }
  if (silent)
    return;
  // A hook that returns true has dealt with the command itself; the default answer and the
  // follow-up events are then left out.
  if (hook && hook(*this, pkt))
    return;
  if (IsCommandStatusOpcode(op)) {
    // A Command Status has no return parameters, so a replacement set for such an opcode has no
    // effect.
    SendCommandStatus(op, err.value_or(0));
  } else {
    // Called even when a replacement exists, because it also stores what the write commands set.
    Bytes r = DefaultReturnParams(op, params);
    if (rp)
      r = *rp;
    // An error keeps the length of the answer but zeroes its content: 0x1009 with error 0x0C
    // yields 0C and six zero bytes.
    if (err) {
      size_t n = r.size();
      r.assign(n, 0);
      r[0] = *err;
    }
    SendCommandComplete(op, r);
  }
  // The follow-up events report the outcome of a command that was accepted, so an error status
  // suppresses them. They are stored without the H4 type byte, which is added here.
  if (!err) {
    for (auto &e : follow)
      SendRaw([&] {
        Bytes b{kH4Evt};
        PutBytes(b, e);
        return b;
      }());
  }
}

// The lock keeps packets whole on the line when the test and the serving thread send at the same
// time.
bool CtrlSim::WriteAll(const Bytes &bytes) {
  std::lock_guard<std::mutex> wl(write_mu_);
  return WriteLocked(bytes);
}

// The caller must hold write_mu_. AcceptLoop closes the descriptor under that lock, so fd stays
// valid during the loop although mu_ is released after reading it.
bool CtrlSim::WriteLocked(const Bytes &bytes) {
  int fd;
  {
    std::lock_guard<std::mutex> l(mu_);
    fd = conn_fd_;
  }
  if (fd < 0)
    return false;
  if (verbose_)
    fprintf(stderr, "ctrl_sim: -> %s\n", Hex(bytes).c_str());
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take just a part of the bytes, so the loop goes on from off. On a closed line
    // MSG_NOSIGNAL gives an error instead of a signal.
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    off += size_t(n);
  }
  return true;
}

bool CtrlSim::SendRaw(const Bytes &bytes) {
  return WriteAll(bytes);
}

/* The write lock is held throughout: after_first must not send on the line itself. */
bool CtrlSim::SendCut(const std::vector<Bytes> &pieces, milliseconds pause,
                      const std::function<void()> &after_first) {
  // One lock for all pieces keeps other packets from getting between them; WriteLocked is used
  // because WriteAll would take the same lock again.
  std::lock_guard<std::mutex> wl(write_mu_);
  for (size_t i = 0; i < pieces.size(); i++) {
    if (!WriteLocked(pieces[i]))
      return false;
    if (i == 0 && after_first)
      after_first();
    // Pauses lie between pieces, with none after the last: three pieces make two pauses.
    if (i + 1 < pieces.size())
      std::this_thread::sleep_for(pause);
  }
  return true;
}

// The claimed length is sent as given, even if it differs from the parameters. With 10 claimed and
// 4 sent, the host takes the next 6 bytes on the line as part of this event.
bool CtrlSim::SendEventWithLength(uint8_t code, uint8_t claimed, const Bytes &params) {
  Bytes b{kH4Evt, code, claimed};
  PutBytes(b, params);
  return WriteAll(b);
}

bool CtrlSim::SendEvent(uint8_t code, const Bytes &params) {
  // The length field is a single byte; a longer event is refused and nothing is sent.
  if (params.size() > 255)
    return false;
  return SendEventWithLength(code, uint8_t(params.size()), params);
}

bool CtrlSim::SendLeMeta(uint8_t sub_event, const Bytes &params) {
  // The sub-event code counts towards the 255 bytes of an event, which leaves 254 for params.
  Bytes p{sub_event};
  PutBytes(p, params);
  return SendEvent(0x3E, p);
}

bool CtrlSim::SendCommandComplete(uint16_t opcode, const Bytes &return_params) {
  Bytes p;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The number of commands the host may send now. The lock ends before SendEvent, because
    // WriteLocked takes it again.
    PutU8(p, credits_);
  }
  PutU16(p, opcode);
  PutBytes(p, return_params);
  return SendEvent(0x0E, p);
}

bool CtrlSim::SendCommandStatus(uint16_t opcode, uint8_t status) {
  // In this event the status comes before the credits, while Command Complete starts with the
  // credits.
  Bytes p{status};
  {
    std::lock_guard<std::mutex> l(mu_);
    PutU8(p, credits_);
  }
  PutU16(p, opcode);
  return SendEvent(0x0F, p);
}

// The length byte matches the shortened parameters, so the framing stays right and just the
// event's content ends early, unlike with SendEventWithLength. A keep_len beyond the end sends
// everything.
bool CtrlSim::SendTruncatedEvent(uint8_t code, const Bytes &params, size_t keep_len) {
  Bytes p(params.begin(), params.begin() + std::min(keep_len, params.size()));
  return SendEvent(code, p);
}

bool CtrlSim::SendAcl(uint16_t handle, uint8_t pb_flags, const Bytes &data, uint8_t bc_flags) {
  if (data.size() > 0xFFFF)
    return false;
  Bytes b{kH4Acl};
  PutU16(b, uint16_t((handle & 0x0FFF) | (pb_flags & 3) << 12 | (bc_flags & 3) << 14));
  PutU16(b, uint16_t(data.size()));
  PutBytes(b, data);
  return WriteAll(b);
}

bool CtrlSim::SendSco(uint16_t handle, const Bytes &data) {
  // An SCO packet has one length byte, where ACL has two.
  if (data.size() > 255)
    return false;
  Bytes b{kH4Sco};
  PutU16(b, handle & 0x0FFF);
  PutU8(b, uint8_t(data.size()));
  PutBytes(b, data);
  return WriteAll(b);
}

bool CtrlSim::SendSyncConnComplete(uint8_t status, uint16_t handle,
                                   const std::array<uint8_t, 6> &addr, uint8_t link_type,
                                   uint8_t air_mode) {
  Bytes p;
  PutU8(p, status);
  PutU16(p, handle);
  PutBdAddr(p, addr);
  PutU8(p, link_type);
  // The interval and the window apply to eSCO (link type 2); for other link types both are sent as
  // zero.
  PutU8(p, link_type == 0x02 ? 12 : 0); /* transmission interval */
  PutU8(p, link_type == 0x02 ? 2 : 0);  /* retransmission window */
  PutU16(p, 60);                        /* receive and transmit packet lengths */
  PutU16(p, 60);
  PutU8(p, air_mode);
  return SendEvent(0x2C, p);
}

std::vector<HciPacket> CtrlSim::ReceivedSco() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<HciPacket> out;
  for (const auto &pkt : received_)
    if (pkt.type == kH4Sco)
      out.push_back(pkt);
  return out;
}

bool CtrlSim::SendNumCompletedPackets(uint16_t handle, uint16_t count) {
  // The event can list several handles; here it holds one, so FlushCompletedPackets sends one
  // event per handle.
  Bytes p{1};
  PutU16(p, handle);
  PutU16(p, count);
  return SendEvent(0x13, p);
}

/* Configuration. */
void CtrlSim::SetSilent(uint16_t opcode, bool silent) {
  std::lock_guard<std::mutex> l(mu_);
  if (silent)
    silent_.insert(opcode);
  else
    silent_.erase(opcode);
}
void CtrlSim::SetStatus(uint16_t opcode, uint8_t status, bool once) {
  std::lock_guard<std::mutex> l(mu_);
  // With once set, AnswerCommand removes the entry at the next command with this opcode; otherwise
  // it holds until ClearStatus. A new call replaces the old entry.
  status_[opcode] = {status, once};
}
void CtrlSim::ClearStatus(uint16_t opcode) {
  std::lock_guard<std::mutex> l(mu_);
  status_.erase(opcode);
}
void CtrlSim::SetExtendedFeatures(uint8_t page, const Bytes &features) {
  std::lock_guard<std::mutex> l(mu_);
  Bytes f = features;
  // A page has 8 bytes on the line: shorter input is filled with zeros, longer input is cut.
  f.resize(8, 0);
  ext_features_[page] = f;
}

void CtrlSim::SetReturnParams(uint16_t opcode, const Bytes &rp) {
  std::lock_guard<std::mutex> l(mu_);
  // rp replaces the whole answer, so it has to begin with the status byte.
  return_params_[opcode] = rp;
}
void CtrlSim::SetFollowUp(uint16_t opcode, std::vector<Bytes> events) {
  std::lock_guard<std::mutex> l(mu_);
  // Replaces the earlier list for the opcode; an empty one ends the follow-ups.
  follow_up_[opcode] = std::move(events);
}
void CtrlSim::CompletePowerModes(uint16_t handle) {
  // Builds a Mode Change event: code, length, status, handle, mode, interval. Handle 0x000B going
  // to sniff mode gives 14 06 00 0B 00 02 40 01.
  auto mode_change = [handle](uint8_t mode, uint16_t interval) {
    return Bytes{0x14,
                 0x06,
                 0x00,
                 uint8_t(handle),
                 uint8_t(handle >> 8),
                 mode,
                 uint8_t(interval),
                 uint8_t(interval >> 8)};
  };
  // The entries are kept by opcode and hold this one handle, so a call for another handle replaces
  // them. The interval counts slots of 0.625 ms: 0x0140 is 320 slots, or 200 ms.
  SetFollowUp(0x0803, {mode_change(2, 0x0140)});
  SetFollowUp(0x0804, {mode_change(0, 0)});
  SetFollowUp(0x0805, {mode_change(3, 0x0280)});
  SetFollowUp(0x0806, {mode_change(0, 0)});
}
void CtrlSim::SetCommandCredits(uint8_t credits) {
  std::lock_guard<std::mutex> l(mu_);
  // Sent with the following answers; 0 tells the host to hold further commands back.
  credits_ = credits;
}
void CtrlSim::SetRecordAcl(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  // Takes effect with the next read. While off, ACL packets are still credited and passed to the
  // hook, but WaitAcl does not see them.
  record_acl_ = on;
}

void CtrlSim::SetAutoCompletedPackets(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  // When off, new ACL packets are not credited by themselves, and a test reports them with
  // SendNumCompletedPackets; credits gathered before still go out.
  auto_ncp_ = on;
}
void CtrlSim::SetCommandHook(CommandHook hook) {
  std::lock_guard<std::mutex> l(mu_);
  cmd_hook_ = std::move(hook);
}
CtrlSim::CommandHook CtrlSim::command_hook() const {
  std::lock_guard<std::mutex> l(mu_);
  // Returns a copy, which a caller can wrap in a new hook that calls the old one.
  return cmd_hook_;
}
void CtrlSim::SetAclHook(AclHook hook) {
  std::lock_guard<std::mutex> l(mu_);
  acl_hook_ = std::move(hook);
}
void CtrlSim::SetBdAddr(const std::array<uint8_t, 6> &addr) {
  std::lock_guard<std::mutex> l(mu_);
  bd_addr_ = addr;
}
std::array<uint8_t, 6> CtrlSim::bd_addr() const {
  std::lock_guard<std::mutex> l(mu_);
  return bd_addr_;
}

/* Connection state. */
bool CtrlSim::WaitConnected(milliseconds timeout) {
  std::unique_lock<std::mutex> l(mu_);
  // Returns at once when a connection already exists; otherwise AcceptLoop's notification wakes
  // it.
  return cv_.wait_for(l, timeout, [this] { return conn_fd_ >= 0; });
}
bool CtrlSim::connected() const {
  std::lock_guard<std::mutex> l(mu_);
  return conn_fd_ >= 0;
}
int CtrlSim::connection_count() const {
  std::lock_guard<std::mutex> l(mu_);
  // Counts since construction; ClearReceived leaves it alone.
  return connections_;
}
void CtrlSim::DropConnection() {
  // AcceptLoop takes mu_ to close the descriptor, so it cannot be closed between the check and the
  // shutdown.
  std::lock_guard<std::mutex> l(mu_);
  /* The serving thread sees end of stream and closes the descriptor. */
  if (conn_fd_ >= 0)
    shutdown(conn_fd_, SHUT_RDWR);
}
bool CtrlSim::WaitDisconnected(milliseconds timeout) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, timeout, [this] { return conn_fd_ < 0; });
}

/* Waiting and reading back. */
std::optional<HciPacket> CtrlSim::WaitMatching(size_t &cursor, milliseconds timeout,
                                               const std::function<bool(const HciPacket &)> &pred) {
  std::unique_lock<std::mutex> l(mu_);
  std::optional<HciPacket> found;
  cv_.wait_for(l, timeout, [&] {
    // The cursor stays where the last look ended, so packets that arrived before the call are
    // found and rejected ones are not tested again. pred runs with mu_ held and must not call
    // methods that lock it.
    for (; cursor < received_.size(); cursor++) {
      if (pred(received_[cursor])) {
        // Moves past the match, so that the next wait finds a later one: for commands A B A, two
        // waits for A return the first and the third.
        found = received_[cursor++];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<HciPacket> CtrlSim::WaitCommand(uint16_t opcode, milliseconds timeout) {
  size_t *cursor;
  {
    /* Map elements stay where they are: ClearReceived zeroes them rather than erasing them. */
    std::lock_guard<std::mutex> l(mu_);
    // Each opcode has its own cursor, starting at 0, so waiting for one command does not use up
    // another that came in between.
    cursor = &op_cursor_[opcode];
  }
  return WaitMatching(*cursor, timeout, [opcode](const HciPacket &p) {
    return p.type == kH4Cmd && p.opcode() == opcode;
  });
}

/* WaitMatching moves the cursor only while it holds mu_, so the members serve directly. */
std::optional<HciPacket> CtrlSim::WaitAnyCommand(milliseconds timeout) {
  // This cursor is separate from the ones per opcode: a command that WaitCommand has returned is
  // returned here as well.
  return WaitMatching(any_cmd_cursor_, timeout,
                      [](const HciPacket &p) { return p.type == kH4Cmd; });
}

std::optional<HciPacket> CtrlSim::WaitAcl(milliseconds timeout) {
  return WaitMatching(acl_cursor_, timeout, [](const HciPacket &p) { return p.type == kH4Acl; });
}

bool CtrlSim::WaitCommandCount(uint16_t opcode, size_t count, milliseconds timeout) {
  std::unique_lock<std::mutex> l(mu_);
  // Counts all recorded commands since the last ClearReceived and moves no cursor, so commands
  // already taken by a wait count too.
  return cv_.wait_for(l, timeout, [&] {
    size_t n = 0;
    for (auto &p : received_)
      if (p.type == kH4Cmd && p.opcode() == opcode)
        n++;
    return n >= count;
  });
}

std::vector<HciPacket> CtrlSim::Received() const {
  std::lock_guard<std::mutex> l(mu_);
  // A copy made under the lock, as the serving thread goes on adding to the vector.
  return received_;
}
std::vector<HciPacket> CtrlSim::ReceivedCommands() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<HciPacket> v;
  for (auto &p : received_)
    if (p.type == kH4Cmd)
      v.push_back(p);
  return v;
}
Bytes CtrlSim::RawReceived() const {
  std::lock_guard<std::mutex> l(mu_);
  return raw_;
}
size_t CtrlSim::CountCommands(uint16_t opcode) const {
  std::lock_guard<std::mutex> l(mu_);
  size_t n = 0;
  for (auto &p : received_)
    if (p.type == kH4Cmd && p.opcode() == opcode)
      n++;
  return n;
}
size_t CtrlSim::bad_type_bytes() const {
  std::lock_guard<std::mutex> l(mu_);
  return bad_type_bytes_;
}
void CtrlSim::ClearReceived() {
  std::lock_guard<std::mutex> l(mu_);
  received_.clear();
  raw_.clear();
  // The cursors are indexes into received_ and must return to 0 with it, or the waits would pass
  // over the first new packets. The sequence numbers and the count of bad type bytes go on.
  cmd_cursor_ = any_cmd_cursor_ = acl_cursor_ = 0;
  for (auto &c : op_cursor_)
    c.second = 0;
}

}  // namespace zivo::test
