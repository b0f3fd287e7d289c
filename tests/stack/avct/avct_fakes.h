// The neighbours of AVCTP (and AVRCP above it) for their unit tests: an L2CAP that records
// every call and lets the test play the peer through the callbacks registered for PSM 0x17
// and 0x1B, the security registration and the stack task's timers.
#ifndef AVCT_FAKES_H
#define AVCT_FAKES_H

#include <cstdint>
#include <map>
#include <vector>

#include "stack/avct/avct_int.h"

namespace fav {

using Bytes = std::vector<uint8_t>;

struct ConnRsp {
  uint16_t lcid;
  uint16_t result;
  bool ertm;
};

struct State {
  std::map<uint16_t, tL2CAP_APPL_INFO> appl;  // by PSM
  uint16_t next_lcid = 0x40;
  bool refuse_connect = false;
  std::vector<std::pair<uint16_t, uint16_t>> connect_reqs;  // psm, lcid
  std::vector<tL2CAP_ERTM_INFO> ertm_infos;
  std::vector<ConnRsp> connect_rsps;
  std::vector<std::pair<uint16_t, tL2CAP_CFG_INFO>> config_reqs;
  std::vector<std::pair<uint16_t, tL2CAP_CFG_INFO>> config_rsps;
  std::vector<uint16_t> disconnect_reqs;
  std::vector<uint16_t> disconnect_rsps;
  std::vector<std::pair<uint16_t, Bytes>> sent;
  uint8_t write_result = L2CAP_DW_SUCCESS;
  std::vector<uint8_t> out_services;
  std::map<TIMER_LIST_ENT *, std::pair<uint16_t, uint32_t>> timers;  // type, seconds
};

extern State g;
void Reset();

// Packets written on a channel since the last call, taken out of the record.
std::vector<Bytes> Take(uint16_t lcid);
// The running timer of this type, or null.
TIMER_LIST_ENT *Timer(uint16_t type);
// Fires a running timer as the stack task would.
void Expire(TIMER_LIST_ENT *p_tle);

// The peer's side of a channel.
tL2CAP_APPL_INFO &Appl(uint16_t psm);
// Both configuration directions; the peer's request names `mtu` (none when 0).
void Configure(uint16_t psm, uint16_t lcid, uint16_t mtu);
// A received packet in a buffer of its size plus `room`.
void Rx(uint16_t psm, uint16_t lcid, const Bytes &b, uint16_t room = 0);

}  // namespace fav

#endif  // AVCT_FAKES_H
