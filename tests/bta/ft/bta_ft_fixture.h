/* The file transfer server's unit-test fixture: the module enabled on a temporary root over
 * the OBEX engine on the fake port pair, an OBEX client peer, the module's events recorded (with
 * copies of what they point to) and access requests answered as the test says. */
#ifndef ZIVO_TESTS_BTA_FT_BTA_FT_FIXTURE_H
#define ZIVO_TESTS_BTA_FT_BTA_FT_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

#include "bta/ft/bta_fts_int.h"
#include "fts_harness.h"

namespace fttest {

using obxpeer::Bytes;

/* What one event of the module carried. */
struct FtsEvent {
  tBTA_FTS_EVT event = 0;
  std::string name, dest;
  UINT32 size = 0;
  tBTA_FT_OPER oper = 0;
  UINT8 status = 0;
  UINT16 bytes = 0;
  Bytes userid;
  bool userid_required = false;
  std::vector<UINT8> perms;
  Bytes addr; /* the peer's address (open and access events) */
};

class FtsFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /* Runs the stack task's OBEX and application mailboxes until both are empty. */
  void Run();
  /* The module enabled on `root` (default: the temporary root). */
  void Enable(bool authenticate = false, const std::string &root = "");
  /* The peer opens the channel and connects with the Folder Browsing target at `mtu`. */
  void Connect(uint16_t mtu = 8192);
  uint16_t PortHandle() const;
  /* Sends a packet and returns the packets the server sent back. */
  std::vector<Bytes> Send(const Bytes &pkt);
  /* Sends a request that gets one response and returns it (empty when none or several). */
  Bytes Ask(const Bytes &pkt);
  /* The owner answers the pending access request; the packets the server sent on it. */
  std::vector<Bytes> Answer(tBTA_FT_OPER oper, tBTA_FT_ACCESS flag, const std::string &name = "");
  /* The events of one kind, taken out of the record. */
  std::vector<FtsEvent> Take(tBTA_FTS_EVT event);
  bool Saw(tBTA_FTS_EVT event) const;

  /* Files under the root. */
  std::string Path(const std::string &rel) const { return root + "/" + rel; }
  void WriteFile(const std::string &rel, const Bytes &data);
  void WriteFile(const std::string &rel, const std::string &text);
  bool Exists(const std::string &rel) const;
  /* The regular files in the folder `rel` under the root (empty: the root). */
  size_t FilesIn(const std::string &rel = "") const;
  Bytes ReadFile(const std::string &path) const;

  /* A listing of `name` (empty: the working folder): every response until a final one. */
  std::vector<Bytes> List(const std::string &name = "");
  /* The document carried by listing responses (their Body and End-of-Body values joined). */
  static std::string Document(const std::vector<Bytes> &responses);

 public:
  std::string tmp, root;
  obxpeer::Client client{8192};
  std::vector<FtsEvent> events;
  /* Access requests are answered at once with this, when set. */
  std::optional<tBTA_FT_ACCESS> answer = BTA_FT_ACCESS_ALLOW;
  /* The path named in the answer (empty: the one asked for). */
  std::string answer_name;
  BD_ADDR peer_addr = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x21};
};

/* While it lives, the process may write files no larger than `bytes` (a write beyond fails
 * with EFBIG: SIGXFSZ is ignored); the limit and the signal's handling are restored after. */
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();

 private:
  struct rlimit was_ {};
  struct sigaction old_sa_ {};
};

/* Well-formed XML by xmllint (skips when the tool is missing: returns true). */
bool XmlWellFormed(const std::string &doc, std::string *p_err = nullptr);

}  // namespace fttest

#endif
