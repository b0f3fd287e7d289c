// Link-level neighbours of RFCOMM for its unit tests, and the fixture that drives a
// multiplexer against the scripted peer.
#ifndef ZIVO_TESTS_STACK_RFCOMM_RFC_FAKES_H
#define ZIVO_TESTS_STACK_RFCOMM_RFC_FAKES_H

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <vector>

#include "fake_gki.h"
#include "rfcomm_peer.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/rfcomm/rfc_int.h"
#include "stack/btm/btm_int.h"

namespace rfctest {

using rfcpeer::Bytes;

struct ConnectRsp {
  uint8_t id;
  uint16_t lcid, result;
};

/* What RFCOMM asked of L2CAP, and the callbacks it registered. */
struct L2cap {
  tL2CAP_APPL_INFO reg{};
  uint16_t reg_psm = 0;
  std::vector<uint16_t> connect_reqs; /* PSMs */
  uint16_t next_lcid = 0x40;
  bool refuse_connect = false;
  std::vector<ConnectRsp> connect_rsps;
  std::vector<tL2CAP_CFG_INFO> config_reqs, config_rsps;
  std::vector<uint16_t> disconnect_reqs;
  std::mutex sent_lock; /* frames may be written from a second thread in the stress test */
  std::deque<std::pair<uint16_t, Bytes>> sent; /* (lcid, frame) */
  uint8_t write_result = L2CAP_DW_SUCCESS;
};
extern L2cap l2;

/* The security gate: granted at once unless a result is set; with hold, the callback waits
 * for the test. */
struct Sec {
  int result = 0;
  bool hold = false;
  tBTM_SEC_CALLBACK *held_cb = nullptr;
  void *held_ref = nullptr;
  int requests = 0;
  bool last_originator = false;
  uint32_t last_chan = 0;
  int aborts = 0;
};
extern Sec sec;

/* The stack task's one-second timer list: entries and their seconds left. */
bool TimerRunning(TIMER_LIST_ENT *p_tle);
uint32_t TimerSecs(TIMER_LIST_ENT *p_tle);
void AdvanceSecs(uint32_t secs);
/* The mailbox message handler RFCOMM registered for its own events. */
void RunStackMailbox();

void ResetFakes();

/* Management and event callbacks, recorded by handle. */
struct Cb {
  uint32_t code;
  uint16_t handle;
};
extern std::vector<Cb> mgmt_calls, event_calls;
void MgmtCb(uint32_t code, uint16_t handle);
void EventCb(uint32_t code, uint16_t handle);

/* A BT_HDR holding bytes, as L2CAP hands received data up. */
BT_HDR *MakeBuf(const Bytes &b, uint16_t offset = 8);

class RfcFixture : public ::testing::Test {
 protected:
  BD_ADDR peer_addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  uint16_t lcid = 0;

  void SetUp() override;
  void TearDown() override;

  /* Frames RFCOMM sent, oldest first. */
  Bytes Next();
  bool NothingSent();
  void Deliver(const Bytes &frame);

  /* Our client port on scn up to the UA of its DLC; returns the handle. credit: the peer
   * accepts credit flow (CL 0xE0) with peer_k credits. */
  uint16_t OpenClient(uint8_t scn, uint16_t mtu, bool credit, uint8_t peer_k = 7,
                      uint16_t uuid = 0x1101, uint16_t peer_mtu = 0);
  /* The peer opens L2CAP and the multiplexer (SABM/UA on DLCI 0). */
  void PeerOpensMux();
  /* Exchange MSC both ways after the DLC is open. */
  void ModemStatusExchange(uint8_t dlci, rfcpeer::Peer &peer);
  tPORT *Port(uint16_t h) { return &rfc_cb.port.port[h - 1]; }
};

}  // namespace rfctest

#endif
