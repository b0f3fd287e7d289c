// Link-level fakes of the PAN unit tests: L2CAP's channel calls and the security check (wrapped
// at link level), the scan modes, and the PAN service's call-outs. What BNEP hands to L2CAP is
// kept for the test; the peer's side goes in through the callbacks BNEP registered.
#ifndef ZIVO_TESTS_STACK_PAN_FAKES_H
#define ZIVO_TESTS_STACK_PAN_FAKES_H

#include <cstdint>
#include <map>
#include <vector>

#include "bta/pan/bta_pan_api.h"
#include "include/bt_types.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"

namespace panfake {

using Bytes = std::vector<uint8_t>;

struct Write {
  uint16_t cid;
  Bytes data;
};
struct TxFrame { /* a frame handed to the application */
  uint32_t handle;
  uint8_t app_id;
  Bytes src, dst;
  uint16_t proto;
  bool ext, forward;
  Bytes payload;
};
struct FiltInd {
  uint32_t handle;
  bool indication, failed, proto;
  Bytes data;
};

struct State {
  std::map<uint16_t, tL2CAP_APPL_INFO *> reg; /* by PSM */
  std::vector<Write> writes;
  bool keep_writes = true; /* record what BNEP writes (else only count) */
  size_t write_count = 0;
  std::vector<uint16_t> disconnects;
  std::vector<tL2CAP_CFG_INFO> cfg_rsps;
  std::vector<Bytes> connect_reqs; /* peer addresses */
  uint16_t next_cid = 0x0040;
  UINT8 write_result = L2CAP_DW_SUCCESS;
  /* Security: answered at once with success unless held. */
  bool hold_security = false;
  tBTM_SEC_CALLBACK *sec_cb = nullptr;
  void *sec_ref = nullptr;
  BD_ADDR sec_bda{};
  /* Call-outs. */
  std::vector<TxFrame> tx;
  std::vector<std::pair<uint32_t, bool>> rx_flow;
  int rx_flow_lose = 0; /* the next flow words that do not reach the application */
  int rx_flow_lost = 0;
  std::vector<FiltInd> filt;
  bool app_flow_on_after_write = true; /* the application takes the next frame at once */
  /* The data flow modes the platform asks for at enable. With frames pulled toward the
   * application, each call of the transmit path call-out reads at most `pull_per_call` of them
   * through the read call-in (into `tx`, with forward as read). */
  uint8_t flow_mask = 0x11;
  size_t pull_per_call = 0;
  bool keep_tx = true; /* record frames for the application (else only count) */
  size_t tx_count = 0;
};

State &S();
void Reset();

/* The stack task of the PAN tests: the single-threaded task service reset, the device up with
 * the address C0:FF:EE:00:00:01, SDP, the system manager, BNEP and PAN initialised (traces
 * off unless `trace`), and the PAN service enabled with this callback and data flow modes. */
void StackUp(tBTA_PAN_CBACK *p_cback, bool trace = true, uint8_t flow_mask = 0x11);
/* The PAN service disabled, BNEP's timers stopped, the task service reset. */
void StackDown();
/* Runs the stack task's application mailbox until it is empty, then the settle functions (what
 * blocks kept while no buffer was free). */
void Run();
/* One second of the stack task's one-second list; BNEP's expired timers run. */
void Second();
/* BNEP's L2CAP callbacks, as the peer's side: the peer opens a channel and both
 * configurations complete; a packet arrives on a channel. */
tL2CAP_APPL_INFO *Reg();
/* run: the stack task runs afterwards (false: what was posted or kept waits for the next Run). */
void PeerOpens(const uint8_t *addr, uint16_t cid, bool run = true);
void PeerSends(uint16_t cid, const uint8_t *data, size_t len, bool run = true);
/* Packets that arrive together: all are delivered before the stack task runs its queue. */
void PeerSendsTogether(uint16_t cid, const std::vector<Bytes> &packets);
/* The held security check completes with this result. */
void FinishSecurity(tBTM_STATUS result);

}  // namespace panfake

#endif  // ZIVO_TESTS_STACK_PAN_FAKES_H
