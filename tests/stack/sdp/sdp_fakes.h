// Link-level fakes of SDP's neighbours for its unit tests: an L2CAP that records requests and
// written PDUs and lets the test play the peer through SDP's registered callbacks, the security
// registration, and the stack task's one-second timer list.
#ifndef SDP_FAKES_H
#define SDP_FAKES_H

#include <cstdint>
#include <string>
#include <vector>

#include "sdp_peer.h"
#include "stack/l2cap/l2c_api.h"

namespace sdpfake {

struct SecReg {
  bool is_originator;
  std::string name;
  uint8_t service_id;
  uint16_t sec_level, psm;
  uint32_t mx_proto, mx_chan;
};

struct State {
  // Registration.
  uint16_t reg_psm = 0;
  tL2CAP_APPL_INFO reg = {};
  uint16_t register_result = 1;
  std::vector<SecReg> sec;
  bool sec_result = true;
  // Channels.
  uint16_t next_cid = 0x0040;  // 0: connect requests are refused
  std::vector<uint16_t> connect_reqs;
  std::vector<uint16_t> connect_rsps;  // results
  std::vector<tL2CAP_CFG_INFO> config_reqs;
  std::vector<tL2CAP_CFG_INFO> config_rsps;
  std::vector<uint16_t> disconnect_reqs;
  std::vector<uint16_t> disconnect_rsps;
  // PDUs written, oldest first, with the channel.
  std::vector<std::pair<uint16_t, zivo::sdp::Bytes>> sent;
  // Timers: entries running on the one-second list.
  std::vector<uint16_t> timer_types;
};

extern State g;
void Reset();

// Advances the one-second timer list and runs every expired SDP timer.
void AdvanceSeconds(int seconds);
// True while the channel's timer runs.
bool TimerRunning(const void *p_tle);

// Plays the peer: a received PDU on a channel.
void Receive(uint16_t cid, const zivo::sdp::Bytes &pdu);
// Takes the oldest written PDU (empty when none).
zivo::sdp::Bytes TakeSent();

}  // namespace sdpfake

#endif
