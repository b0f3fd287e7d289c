/* An OBEX peer for tests, written apart from the daemon's engine: header and packet builders,
 * a parser, the digest challenge with its own MD5 (OpenSSL), and the two roles that keep what
 * a remote client or server keeps (connection id, the other side's MTU, single response
 * mode). It carries no transport: the test hands its bytes to the RFCOMM DLC (rfcomm_peer.h)
 * over the L2CAP peer end to end, or to a fake port in unit tests. */
#ifndef ZIVO_TESTS_SUPPORT_OBEX_PEER_H
#define ZIVO_TESTS_SUPPORT_OBEX_PEER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obxpeer {

using Bytes = std::vector<uint8_t>;

/* Request opcodes as sent (final bit where a request is always final). */
constexpr uint8_t kConnect = 0x80, kDisconnect = 0x81, kPut = 0x02, kGet = 0x03, kSetPath = 0x85,
                  kAction = 0x86, kSession = 0x87, kAbort = 0xFF, kFinal = 0x80;
/* Response codes with the final bit. */
constexpr uint8_t kContinue = 0x90, kOk = 0xA0, kBadRequest = 0xC0, kUnauthorized = 0xC1,
                  kForbidden = 0xC3, kNotFound = 0xC4;
/* Header identifiers. */
constexpr uint8_t kName = 0x01, kType = 0x42, kTarget = 0x46, kBody = 0x48, kEndOfBody = 0x49,
                  kWho = 0x4A, kAppParams = 0x4C, kChallenge = 0x4D, kAuthResponse = 0x4E,
                  kSessionParams = 0x52, kSessionSn = 0x93, kSrm = 0x97, kSrmParam = 0x98,
                  kLength = 0xC3, kConnectionId = 0xCB;

/* ---- headers ---- */
Bytes Hdr1(uint8_t id, uint8_t value);
Bytes Hdr4(uint8_t id, uint32_t value);
Bytes HdrBytes(uint8_t id, const Bytes &value);
/* A Unicode header from UTF-16 units (host order); `terminate` adds the 0 unit. */
Bytes HdrUnicode(uint8_t id, const std::u16string &text, bool terminate = true);
/* A Unicode header from 8-bit text. */
Bytes HdrText(uint8_t id, const std::string &text, bool terminate = true);

struct Triplet {
  uint8_t tag = 0;
  Bytes value;
  bool operator==(const Triplet &o) const { return tag == o.tag && value == o.value; }
};
Bytes HdrTriplets(uint8_t id, const std::vector<Triplet> &triplets);
/* Authenticate Challenge: the nonce, options when given, realm (charset, text) when given. */
Bytes Challenge(const Bytes &nonce, std::optional<uint8_t> options = std::nullopt,
                std::optional<std::string> realm = std::nullopt, uint8_t charset = 0);
/* Authenticate Response: the digest and, when not empty, the user id. */
Bytes AuthResponse(const Bytes &digest, const Bytes &userid = {});

/* ---- packets ---- */
/* code, 2-byte length of the whole packet, the fixed fields, the headers in order. */
Bytes Packet(uint8_t code, const Bytes &fixed, const std::vector<Bytes> &headers);
Bytes Request(uint8_t opcode, const std::vector<Bytes> &headers = {});
Bytes Response(uint8_t code, const std::vector<Bytes> &headers = {});
/* Connect request and response: version 0x10, flags 0, the maximum packet length. */
Bytes ConnectReq(uint16_t mtu, const std::vector<Bytes> &headers = {});
Bytes ConnectRsp(uint8_t code, uint16_t mtu, const std::vector<Bytes> &headers = {});
Bytes SetPathReq(uint8_t flags, const std::vector<Bytes> &headers = {});

/* ---- parsing ---- */
struct Header {
  uint8_t id = 0;
  Bytes value;         /* the value bytes (for 1- and 4-byte headers their bytes too) */
  uint32_t number = 0; /* value of a 1- or 4-byte header */
};

enum class Kind { kPlain, kConnect, kSetPath };

struct Parsed {
  bool valid = false; /* length field equals the size, every header inside it */
  uint8_t code = 0;
  uint16_t length = 0;
  Bytes fixed;
  std::vector<Header> headers;
  /* The n-th header with this id, or nullptr. */
  const Header *Find(uint8_t id, size_t n = 0) const;
  std::vector<uint8_t> Ids() const;
};
Parsed Parse(const Bytes &pkt, Kind kind = Kind::kPlain);
/* Triplets of a header value; `ok` false when one runs past the end. */
std::vector<Triplet> ParseTriplets(const Bytes &value, bool *ok = nullptr);
/* UTF-16 units of a Unicode header value, terminator included when sent. */
std::u16string UnicodeOf(const Bytes &value);

/* A byte stream cut into complete packets by their length fields. */
class Assembler {
 public:
  void Feed(const Bytes &bytes);
  std::optional<Bytes> Next();

 private:
  Bytes buf_;
};

/* The stream cut into frames whose sizes cycle through `sizes`. */
std::vector<Bytes> Frames(const Bytes &stream, const std::vector<size_t> &sizes);

/* ---- authentication ---- */
Bytes Md5(const Bytes &data);
/* MD5 of the nonce, ":" and the password. */
Bytes Digest(const Bytes &nonce, const std::string &password);
/* The 16-byte nonce (tag 0) of a challenge header value, when there is one. */
std::optional<Bytes> NonceOf(const Header &challenge);
/* The headers of a Connect that name the session or set its mode (Target, Connection Id,
 * Session Parameters, Session Sequence Number, SRM and its parameter), counted by id, a Target
 * counted as the Who it becomes in an answer; empty when `connect` is not one whole Connect. */
std::map<uint8_t, int> SessionBinding(const Bytes &connect);
/* Whether the answer to a Connect carries every header its `binding` counts (a Who or a
 * Target for each Who). */
bool KeepsBinding(const std::map<uint8_t, int> &binding, const Parsed &answer);

/* ---- roles ---- */
class Client {
 public:
  explicit Client(uint16_t mtu = 8192) : mtu_(mtu) {}
  Bytes Connect(const std::vector<Bytes> &headers = {}) const { return ConnectReq(mtu_, headers); }
  /* Takes the Connect response: connection id and the server's MTU. */
  void OnConnectRsp(const Bytes &rsp);
  /* Requests after the Connect carry the connection id first. */
  Bytes Put(bool final, const std::vector<Bytes> &headers) const;
  /* `srm`: asks for single response mode; `wait`: SRMP 1. */
  Bytes Get(bool final, const std::vector<Bytes> &headers, bool srm = false,
            bool wait = false) const;
  Bytes SetPath(uint8_t flags, const std::vector<Bytes> &headers = {}) const;
  Bytes Disconnect() const;
  Bytes Abort() const;
  /* An object as Put packets within the server's MTU: Name and Length in the first, the body
   * in Body headers, End of Body in the final one. */
  std::vector<Bytes> PutObject(const std::string &name, const Bytes &body) const;
  /* The answer to a server's challenge in `unauthorized`: its Authenticate Response header
   * (with the user id when given); none without a 16-byte nonce. */
  std::optional<Bytes> Answer(const Bytes &unauthorized, const std::string &password,
                              const Bytes &userid = {}) const;
  std::optional<uint32_t> conn_id() const { return conn_id_; }
  uint16_t peer_mtu() const { return peer_mtu_; }
  /* Keeps what the client sends within `mtu` bytes as well (a transport that takes less than
   * the server's MTU). */
  void LimitPeerMtu(uint16_t mtu) { peer_mtu_ = mtu < peer_mtu_ ? mtu : peer_mtu_; }

 private:
  std::vector<Bytes> WithId(const std::vector<Bytes> &headers) const;
  uint16_t mtu_;
  uint16_t peer_mtu_ = 255;
  std::optional<uint32_t> conn_id_;
};

class Server {
 public:
  explicit Server(uint16_t mtu = 8192, uint32_t conn_id = 1) : mtu_(mtu), conn_id_(conn_id) {}
  /* Takes a Connect request: the client's MTU. */
  void OnConnectReq(const Bytes &req);
  /* Connect response with the connection id when OK. */
  Bytes ConnectRsp(uint8_t code, const std::vector<Bytes> &headers = {}) const;
  /* The Unauthorized answer to a Connect, challenging with `nonce`. */
  Bytes Unauthorized(const Bytes &nonce, std::optional<uint8_t> options = std::nullopt,
                     std::optional<std::string> realm = std::nullopt) const;
  /* A response; `srm` adds the SRM header (enable). */
  Bytes Rsp(uint8_t code, const std::vector<Bytes> &headers = {}, bool srm = false) const;
  uint16_t peer_mtu() const { return peer_mtu_; }

 private:
  uint16_t mtu_;
  uint32_t conn_id_;
  uint16_t peer_mtu_ = 255;
};

}  // namespace obxpeer

#endif
