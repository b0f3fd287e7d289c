/* Phonebook access scripts for the OBEX peer: the application parameters (tag, length,
 * big-endian value) built and read, the remote client's requests (phonebook, vCard, listing
 * pulls and the GETs that follow), and a remote phonebook server that answers them from a
 * phonebook and a listing it is given. Like the peer, they carry no transport. */
#ifndef ZIVO_TESTS_SUPPORT_OBEX_PB_SCRIPTS_H
#define ZIVO_TESTS_SUPPORT_OBEX_PB_SCRIPTS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "obex_peer.h"

namespace obxpeer {

/* The phonebook access target of Connect. */
extern const Bytes kPbapTarget;

/* Application-parameter tags. */
constexpr uint8_t kPbOrder = 1, kPbSearchValue = 2, kPbSearchProperty = 3, kPbMaxListCount = 4,
                  kPbListStartOffset = 5, kPbPropertySelector = 6, kPbFormat = 7,
                  kPbPhonebookSize = 8, kPbNewMissedCalls = 9, kPbPrimaryVersion = 10,
                  kPbSecondaryVersion = 11, kPbVcardSelector = 12, kPbDatabaseId = 13,
                  kPbVcardSelectorOp = 14, kPbResetNewMissedCalls = 15, kPbFeatures = 16;

/* A number parameter of `len` bytes, most significant first. */
Triplet PbNum(uint8_t tag, uint64_t value, size_t len);
/* The Application Parameters header of the triplets. */
Bytes PbParams(const std::vector<Triplet> &triplets);
/* The triplets of a packet's Application Parameters header (empty when none). */
std::vector<Triplet> PbParamsOf(const Parsed &p);
/* The value of one tag as a number, when present. */
std::optional<uint64_t> PbNumOf(const Parsed &p, uint8_t tag);
/* A Type header with the text and, when `nul`, its terminator. */
Bytes PbType(const std::string &type, bool nul = true);

/* The remote client's first GET of a pull: Name, Type and the parameters (none: no header). */
Bytes PcePull(const Client &c, const std::string &name, const std::string &type,
              const std::vector<Triplet> &params = {}, bool nul = true);
/* The document carried by responses: their Body and End-of-Body values joined. */
std::string PbBodyOf(const std::vector<Bytes> &responses);

/* A remote phonebook server. Answer() takes one request and returns its response, or nothing
 * when it leaves the request unanswered (an Abort, when `answer_abort` is false). */
class PseScript {
 public:
  explicit PseScript(uint16_t mtu = 8192) : server_(mtu), mtu_(mtu) {}
  std::optional<Bytes> Answer(const Bytes &request);

  /* What it serves: the phonebook object (any name), the listing document, the size answered
   * to MaxListCount 0, the body bytes per response. */
  std::string phonebook, listing;
  uint16_t pb_size = 0;
  size_t chunk = 500;
  /* Its answer to a SetPath and to an Abort. */
  uint8_t setpath_rsp = kOk;
  bool answer_abort = true;
  /* What it was asked. */
  std::vector<Parsed> requests;
  int connects = 0, gets = 0, aborts = 0, disconnects = 0, setpaths = 0;

 private:
  Server server_;
  uint16_t mtu_;
  std::string serving_;
  size_t sent_ = 0;
  bool first_ = true;
};

/* Well-formed XML by xmllint (true when the tool is missing). */
bool XmlWellFormed(const std::string &doc, std::string *p_err = nullptr);

}  // namespace obxpeer

#endif
