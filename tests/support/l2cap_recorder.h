// A recording L2CAP for unit tests of the protocols on its dynamic channels (AVCTP, AVRCP,
// AVDTP): every call is recorded and answered as the test sets, and the test plays the peer
// through the callbacks registered for each PSM. With it: the security registration and access
// check, the stack task's timers, kept posts and settle run, and the lite-stack state AVDTP reads.
#ifndef ZIVO_TESTS_SUPPORT_L2CAP_RECORDER_H
#define ZIVO_TESTS_SUPPORT_L2CAP_RECORDER_H

#include <cstdint>
#include <map>
#include <vector>

#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"

namespace fl2c {

struct Packet {
  uint16_t lcid;
  std::vector<uint8_t> bytes;
};

struct ConnRsp {
  uint16_t lcid;
  uint16_t result;
  uint8_t id;
  bool ertm;  // answered with L2CA_ErtmConnectRsp
};

struct SecReq {
  uint16_t psm;
  bool originator;
  uint32_t proto;
  uint32_t chan;
};

struct State {
  std::map<uint16_t, tL2CAP_APPL_INFO> appls;  // by PSM
  tL2CAP_APPL_INFO appl{};                     // the last one registered
  uint16_t registered_psm = 0;
  uint16_t next_lcid = 0x40;
  bool refuse_connect = false;                              // L2CA_ConnectReq returns 0
  std::vector<std::pair<uint16_t, uint16_t>> connect_reqs;  // psm, lcid handed out
  std::vector<tL2CAP_ERTM_INFO> ertm_infos;
  std::vector<ConnRsp> connect_rsps;
  std::vector<std::pair<uint16_t, tL2CAP_CFG_INFO>> config_reqs;
  std::vector<std::pair<uint16_t, tL2CAP_CFG_INFO>> config_rsps;
  std::vector<uint16_t> disconnect_reqs;
  std::vector<uint16_t> disconnect_rsps;
  std::vector<Packet> sent;
  uint8_t write_result = L2CAP_DW_SUCCESS;  // result of every L2CA_DataWrite
  uint16_t queued = 0;                      // what L2CA_FlushChannel(count 0) reports
  std::vector<std::pair<uint16_t, uint16_t>> flushes;
  // Security manager.
  std::vector<SecReq> sec_reqs;
  tBTM_STATUS sec_result = BTM_SUCCESS;  // reported through the callback at once
  bool sec_deferred = false;             // return "started" and keep the callback
  tBTM_SEC_CALLBACK *sec_cb = nullptr;
  std::vector<std::pair<uint8_t, uint8_t>> security_levels;  // service, channel (originator)
  std::vector<uint8_t> out_services;
  // Timers of the stack task.
  std::map<TIMER_LIST_ENT *, std::pair<uint16_t, uint32_t>> timers;  // type, seconds
  // Posts kept by btu_post_or_keep for want of a buffer, tried again by Settle().
  std::vector<std::pair<tBTU_KEPT_POST *, void *>> kept_posts;
  // The lite-stack hand-over: the transport state, the lite-stack peer and what
  // btm_uipc_send was given (event, payload).
  uint8_t transport_state = 0;
  uint8_t peer_type = BTM_SYNC_PEER_TYPE_NONE;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> ipc;
};

extern State g;
void Reset();

// Packets written on a channel since the last call, taken out of the record.
std::vector<std::vector<uint8_t>> Take(uint16_t lcid);
// The running timer of this type, or null.
TIMER_LIST_ENT *Timer(uint16_t type);
// Takes a running timer out of the record, as the stack task does before it fires it.
void Fire(TIMER_LIST_ENT *p_tle);
// The stack task's settle run: each kept post is tried again (and stays kept while it finds no
// buffer), then the settle functions registered so far run.
void Settle();

}  // namespace fl2c

#endif  // ZIVO_TESTS_SUPPORT_L2CAP_RECORDER_H
