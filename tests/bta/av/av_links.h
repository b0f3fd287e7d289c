// The audio source service's unit tests run the application layer over the real stack on the
// single-threaded task service. What the service asks of AVDTP, AVCTP, AVRCP's records and
// L2CAP's PSMs is recorded at link level (-Wl,--wrap, the real function still runs), and the
// server's forwarder, the media task's transmit queue and the sink's relay state are the
// test's own. The stack task's application mailbox is run by the test.
#ifndef ZIVO_TESTS_BTA_AV_LINKS_H
#define ZIVO_TESTS_BTA_AV_LINKS_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "server/sys/zivo_task.h"

namespace avtest {

struct AvdtReg {
  tAVDT_REG reg;
};
struct AvctReg {
  UINT16 mtu, mtu_br;
  UINT8 sec_mask;
};
struct AvrcRecord {
  UINT16 uuid;
  std::string name;
  UINT16 categories;
  UINT32 handle;
  UINT16 psm;
};
struct Forward {
  UINT16 event;
  std::vector<UINT8> data;
};

struct Calls {
  std::vector<AvdtReg> avdt_reg;
  int avdt_dereg = 0;
  std::vector<AvctReg> avct_reg;
  int avct_dereg = 0;
  std::vector<AvrcRecord> avrc_records;
  std::vector<UINT16> psms;  // what L2CA_AllocatePSM gave
  std::vector<Forward> fwd;  // events forwarded to the server's audio source module
  // Runs as an event is forwarded, before it is recorded (a test that plays a second task);
  // the record is taken under a lock of its own.
  std::function<void(UINT16 event)> before_fwd;
  std::deque<BT_HDR *> media;  // what the media task's transmit queue hands out next
  bool relay = false;
  UINT8 busy_level = 0;
  // The database of the remote-control search the AVRCP finder's fake runs: the SDP client
  // keeps it until that search ends, a cancel included.
  tSDP_DISCOVERY_DB *rc_search_db = nullptr;
  bool rc_search_cancelled = false;
};
extern Calls calls;

// Starts the stack layers and the application layer from nothing; clears the records.
void Start();
// Runs every message of the stack task's application mailbox through the system manager.
void Run();
// The next message waiting in that mailbox, not run (the caller owns it).
BT_HDR *TakeMsg();
// Frees what the test left queued.
void Stop();

}  // namespace avtest

#endif
