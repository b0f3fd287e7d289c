// The neighbours of GATT for its unit tests: an L2CAP that records every call and lets the test
// play the peer through the registered callbacks, the device manager's link, list and policy
// calls, and the stack task's timers.
#ifndef GATT_FAKES_H
#define GATT_FAKES_H

#include <cstdint>
#include <map>
#include <vector>

#include "stack/gatt/gatt_int.h"
#include "stack/sdp/sdp_api.h"

namespace fgatt {

using Bytes = std::vector<uint8_t>;

struct Sent {
  uint16_t cid;  // 4 for the LE channel, else the BR/EDR channel id
  Bytes bytes;
};

struct State {
  tL2CAP_FIXED_CHNL_REG fixed{};
  bool fixed_registered = false;
  tL2CAP_APPL_INFO appl{};
  uint16_t registered_psm = 0;
  uint16_t next_lcid = 0x40;
  bool refuse_fixed_connect = false;
  std::vector<uint16_t> connect_reqs;
  std::vector<std::pair<uint16_t, uint16_t>> connect_rsps;  // lcid, result
  std::vector<std::pair<uint16_t, tL2CAP_CFG_INFO>> config_reqs;
  std::vector<uint16_t> config_rsps;
  std::vector<uint16_t> disconnect_reqs;
  int fixed_connects = 0;
  int fixed_removes = 0;
  std::vector<std::pair<uint16_t, uint16_t>> fixed_touts;  // cid, seconds
  std::vector<uint16_t> link_touts;                        // L2CA_SetIdleTimeoutByBdAddr
  std::vector<uint16_t> tx_data_lens;
  uint16_t send_result = L2CAP_DW_SUCCESS;  // of every send
  std::vector<Sent> sent;
  // Device manager.
  bool acl_up = true;  // BTM_GetHCIConnHandle finds the LE link
  uint8_t sec_flags = 0;
  std::vector<std::pair<bool, std::vector<uint8_t>>> bg_conn_calls;  // add, peer
  std::vector<std::pair<bool, std::vector<uint8_t>>> adv_wl_calls;
  std::vector<uint8_t> filter_policies;
  uint16_t connectability = 0x0001;
  std::vector<uint16_t> connectability_set;
  uint8_t key_size = 16;         // BTM_BleReadSecKeySize
  uint8_t link_sec_req_act = 1;  // btm_ble_link_sec_check's answer
  uint8_t key_types = 0;         // btm_ble_get_enc_key_type
  // BTM_SetEncryption: the requests (transport, request byte), what it returns, and an
  // optional result reported from inside the call.
  std::vector<std::pair<uint8_t, uint8_t>> enc_reqs;
  uint8_t enc_return = 1;  // BTM_CMD_STARTED
  int enc_immediate = -1;  // >= 0: the callback runs inside the call with this result
  tBTM_SEC_CBACK *enc_cb = nullptr;
  void *enc_ref = nullptr;
  // Signing and verification.
  bool sign_ok = true;
  std::vector<Bytes> signed_data;
  bool verify_ok = true;
  std::vector<std::pair<Bytes, uint32_t>> verified;  // signed part, counter
  // SDP records made by the server.
  struct SdpRec {
    std::vector<uint16_t> class16;
    Bytes class_seq;  // the element of a 32- or 128-bit class UUID: type byte, then the value
    std::vector<tSDP_PROTOCOL_ELEM> proto;
    std::vector<uint16_t> browse;
    bool deleted = false;
  };
  std::map<uint32_t, SdpRec> sdp;
  uint32_t next_sdp = 0x10000;
  // Timers of the stack task.
  std::map<TIMER_LIST_ENT *, std::pair<uint16_t, uint32_t>> timers;  // type, seconds
};

extern State g;
void Reset();
// PDUs sent since the last call, taken out of the record.
std::vector<Bytes> Take();
// The running timer of this type, or null.
TIMER_LIST_ENT *Timer(uint16_t type);
// Frees what the server side holds (service databases, client records, pending starts): the
// daemon keeps them for its life, a test gives them back.
void FreeServer();
// Fires a running timer as the stack task would.
void Expire(TIMER_LIST_ENT *p_tle);

}  // namespace fgatt

#endif  // GATT_FAKES_H
