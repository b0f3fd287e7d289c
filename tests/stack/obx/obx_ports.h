/* A fake RFCOMM port pair for the unit tests and fuzz targets of the OBEX engine and the SIM
 * Access layer: the layer's side through the port functions, replaced at link level (the wraps
 * in CMakeLists), the peer's side driven by the caller; and the stack task's mailbox run by the
 * caller. */
#ifndef ZIVO_TESTS_STACK_OBX_OBX_PORTS_H
#define ZIVO_TESTS_STACK_OBX_OBX_PORTS_H

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "fake_gki.h"
#include "obex_peer.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/obx/obx_int.h"
#include "stack/rfcomm/port_api.h"

namespace obxtest {

using obxpeer::Bytes;

struct FakePort {
  bool in_use = false;
  bool is_server = false;
  bool connected = false;
  uint8_t scn = 0;
  uint16_t mtu = 0;
  BD_ADDR peer = {0};
  std::deque<uint8_t> rx; /* what the peer sent, not yet read */
  Bytes written;          /* what the engine wrote */
  size_t checked = 0;     /* bytes of `written` a check has gone through */
  /* When set, asked at each kept write for the largest packet the engine may write then; the
   * answers go to `bounds` with the offset in `written` of the write's first byte. */
  std::function<size_t()> bound_now;
  std::vector<std::pair<size_t, size_t>> bounds;
  bool discard = false;        /* writes are taken and counted, not kept */
  size_t write_bytes = 0;      /* bytes the engine wrote */
  int write_limit = -1;        /* bytes the next write takes (-1: all) */
  bool write_held = false;     /* every write takes nothing (the peer gives no room) */
  int read_limit = -1;         /* bytes a read returns at most (-1: all asked) */
  std::vector<bool> flow;      /* PORT_FlowControl calls */
  int removed = 0;             /* RFCOMM_RemoveConnection calls */
  bool server_removed = false; /* RFCOMM_RemoveServer: the port is gone for good */
  uint32_t mask = 0;
  tPORT_CALLBACK *mgmt_cb = nullptr;
  tPORT_CALLBACK *event_cb = nullptr;
};

struct Ports {
  FakePort port[MAX_RFC_PORTS];
  int create_result = PORT_SUCCESS;
  int creates = 0;
  /* When set, the removal of a client port reports its close to the port's management
   * callback before the port can be anyone else's, as RFCOMM does, so that the engine frees
   * the session it kept for the channel; otherwise the removal is silent. */
  bool report_close = false;
};
extern Ports ports;

/* The server machine's events from outside the machine (the transport, the receive
 * processing, the response functions), logged as they enter: the last event, the bytes and
 * kind of its packet, and the count. */
struct SsmLog {
  uint32_t calls = 0;
  uint8_t event = 0xFF;
  bool had_pkt = false;
  Bytes pkt;
  uint16_t pkt_event = 0;
  std::vector<uint8_t> events;
};
extern SsmLog ssm_log;

/* The client machine's events from outside the machine, logged the same way. */
struct CsmLog {
  uint32_t calls = 0;
  uint8_t event = 0xFF;
  std::vector<uint8_t> events;
  tOBX_CL_CB *p_cb = nullptr;
};
extern CsmLog csm_log;

/* A fake L2CAP below the engine, replaced at link level like the ports: every call is recorded
 * and answered as the test sets; the test plays the peer through the registered callbacks. The
 * device manager's security check is recorded and answered here too. With `passthrough` every
 * call goes to the real L2CAP and security manager instead. */
struct FakeL2c {
  bool passthrough = false;
  std::map<uint16_t, tL2CAP_APPL_INFO> appls; /* by PSM */
  bool refuse_register = false;
  std::vector<uint16_t> deregistered;
  uint16_t next_lcid = 0x40;
  bool refuse_connect = false;
  std::vector<std::pair<uint16_t, tL2CAP_ERTM_INFO>> connect_reqs; /* PSM, ERTM information */
  struct ConnRsp {
    uint16_t lcid, result, status;
    uint8_t id;
    tL2CAP_ERTM_INFO info;
  };
  std::vector<ConnRsp> connect_rsps;
  std::vector<std::pair<uint16_t, tL2CAP_CFG_INFO>> config_reqs, config_rsps;
  std::vector<uint16_t> disconnect_reqs, disconnect_rsps;
  std::map<uint16_t, std::vector<Bytes>> sent; /* SDUs written, by channel */
  uint8_t write_result = L2CAP_DW_SUCCESS;
  std::vector<std::pair<uint16_t, bool>> flow;
  struct SecReq {
    uint16_t psm;
    bool originator;
  };
  std::vector<SecReq> sec_reqs;
  uint8_t sec_result = BTM_SUCCESS;
  bool sec_deferred = false; /* keep the callback; the test answers with SecAnswer */
  tBTM_SEC_CALLBACK *sec_cb = nullptr;
  void *sec_ref = nullptr;
  BD_ADDR sec_addr = {0};
};
extern FakeL2c l2c;
/* The callbacks registered for a PSM. */
const tL2CAP_APPL_INFO &L2cAppl(uint16_t psm);
/* The peer sends one SDU on a channel (in an exactly sized buffer) and the stack handles it. */
void L2cPeerSends(uint16_t psm, uint16_t lcid, const Bytes &sdu);
/* Answers a deferred security check. */
void SecAnswer(uint8_t result);
/* The SDUs written on a channel since the last call. */
std::vector<Bytes> L2cTake(uint16_t lcid);

void ResetPorts();
FakePort &Port(uint16_t handle);

/* Runs the stack task's mailbox 0: OBEX port and channel events, SIM Access port events and the
 * messages of the stack's own object push and folder-browsing servers go to their handlers. */
void RunStack();
/* While set, RunStack leaves the stack task's settle run out, as the task does between the
 * settle runs it makes a second apart while a kept post finds no buffer. */
extern bool g_hold_settle;
/* The peer connects to a listening port (management callback with success). */
void PeerConnects(uint16_t handle, const BD_ADDR addr);
/* The peer sends bytes: they wait in the port and the data event is raised and handled. */
void PeerSends(uint16_t handle, const Bytes &bytes);
/* The port reports an event (bits of the event callback) and the stack handles it. */
void PortEvent(uint16_t handle, uint32_t code);

/* A received packet in an exactly sized buffer (reads past it are caught), kind `event`. */
BT_HDR *RxPacket(const Bytes &bytes, uint16_t event);
/* The bytes of a packet from its offset. */
Bytes PktBytes(const BT_HDR *p_pkt);

}  // namespace obxtest

#endif
