// Link-level neighbours of RFCOMM (L2CAP, the security gate, the stack task's timer list and
// mailbox, the trace decoder) for its unit tests and benchmark, and the steps that open a
// client port against the scripted peer.
#ifndef ZIVO_TESTS_STACK_RFCOMM_RFC_LINKS_H
#define ZIVO_TESTS_STACK_RFCOMM_RFC_LINKS_H

#include <deque>
#include <mutex>
#include <vector>

#include "fake_gki.h"
#include "pool_drain.h"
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
  bool keep_sent = true; /* false: frames are only counted */
  uint64_t sent_bytes = 0;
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
/* The mailbox message handler RFCOMM registered for its own events, then RFCOMM's settle
 * function (what the stack task runs when woken for work kept in the ports); a retry the settle
 * function asks for runs it again when AdvanceSecs passes a second. */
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

/* Our client port on scn to the peer at addr, up to our SABM on DLCI 0 (the L2CAP channel
 * open and configured); the handle, or 0 when a step went otherwise. dry_at_config: the pools
 * are held from the end of the configuration on (no SABM is expected). */
uint16_t StartClientPort(BD_ADDR addr, uint8_t scn, uint16_t mtu, uint16_t uuid, uint16_t *p_lcid,
                         zivo::fake::PoolDrain *dry_at_config = nullptr);
/* Our client port on scn to the peer at addr, up to the UA of its DLC (the peer answers every
 * step); the handle, or 0 when a step went otherwise. credit: the peer accepts credit flow (CL
 * 0xE0) with peer_k credits; peer_mtu: the MTU it agrees (0: what we offered); dry_at_ua: the
 * pools are held from the DLC's UA on. */
uint16_t OpenClientPort(BD_ADDR addr, uint8_t scn, uint16_t mtu, bool credit, uint8_t peer_k,
                        uint16_t uuid, uint16_t peer_mtu, uint16_t *p_lcid,
                        zivo::fake::PoolDrain *dry_at_ua = nullptr);
/* Frames RFCOMM sent, oldest first (empty when none). */
Bytes NextSent();
void DeliverTo(uint16_t lcid, const Bytes &frame);

}  // namespace rfctest

#endif
