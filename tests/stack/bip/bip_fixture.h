/* The imaging tests' fixture: a fresh stack (task service, OBEX engine on the fake port pair,
 * SDP database, system manager, imaging layer and modules), the stack task's mailboxes run by
 * the test, the owner callbacks' events recorded with copies of their data, a fake file store
 * behind the layer's file callbacks, and the service searches recorded for the test to answer. */
#ifndef ZIVO_TESTS_STACK_BIP_BIP_FIXTURE_H
#define ZIVO_TESTS_STACK_BIP_BIP_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bta/bi/bta_bi_int.h"
#include "obex_peer.h"
#include "obx_ports.h"
#include "stack/bip/bip_int.h"

namespace biptest {

using obxpeer::Bytes;

extern const Bytes kCoverArtTarget;
extern const Bytes kPrintTarget;
extern const Bytes kRefObjTarget;

/* One event of a protocol-layer owner callback. */
struct Ev {
  UINT8 inst = 0;
  UINT8 evt = 0;
  tBIP_STATUS status = 0;
  bool has_data = false;
  std::string text; /* the data read as a text, for text events */
  void *p = nullptr; /* valid only inside the callback */
};

/* The fake file store behind the layer's file callbacks. */
struct FakeFs {
  std::map<std::string, Bytes> files;
  struct Fd {
    std::string name;
    size_t pos = 0;
  };
  std::map<int, Fd> fds;
  int next_fd = 10;
  std::vector<std::pair<std::string, UINT16>> opens; /* name, flags */
  std::vector<int> closed;
  std::vector<std::pair<int, INT32>> seeks;
  bool defer_read = false; /* reads wait for AnswerRead */
  struct Pending {
    int fd;
    UINT8 *p;
    INT16 size;
    UINT16 evt;
  };
  std::vector<Pending> reads;
  bool fail_read = false;
};
extern FakeFs fs;
void AnswerRead();

struct SdpReq {
  bool asked = false;
  int count = 0;
  UINT16 uuid = 0;
  std::vector<UINT16> attrs;
  tSDP_DISCOVERY_DB *p_db = nullptr;
  tSDP_DISC_CMPL_CB *p_cb = nullptr;
};
extern SdpReq sdp;

class BipFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:
  /* Runs the stack task's mailboxes until they are empty. */
  static void Run();
  /* The port of a server channel's OBEX session, or of a client channel's connection. */
  static uint16_t SrPort(const tBIP_CH_SRVR_CBLK &cb);
  static uint16_t ClPort(const tBIP_CH_CLNT_CBLK &cb);
  /* The peer sends a packet to a port; the packets written back. */
  static std::vector<Bytes> Send(uint16_t port, const Bytes &pkt);
  /* What the stack wrote to a port since the last call. */
  static std::vector<Bytes> Written(uint16_t port);

  /* The owner's events, all or of one kind (taken out). */
  std::vector<Ev> Take(UINT8 evt);
  static std::vector<Ev> events;
  /* Owner callback; `on_event`, when set, runs inside it (to answer requests). */
  static void Record(tBIP_CCB_HANDLE inst, UINT8 evt, void *p, tBIP_STATUS status);
  static std::function<void(const Ev &)> on_event;

  BD_ADDR peer_addr = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x31};
};

/* Adds a record to a discovery database: its class, and the attributes given (each either an
 * unsigned value of 1, 2 or 4 bytes or a byte array). */
struct DiscAttr {
  UINT16 id;
  UINT8 type; /* UINT_DESC_TYPE or 0 for bytes */
  UINT32 value;
  Bytes bytes;
};
void AddDiscRecord(tSDP_DISCOVERY_DB *p_db, UINT16 cls, UINT8 scn, UINT16 version,
                   const std::vector<DiscAttr> &attrs);

/* Well-formed XML by xmllint (true when the tool is missing). */
bool XmlWellFormed(const std::string &doc);

}  // namespace biptest

#endif
