/* L2CAP, the security manager and the stack task's timer list as MCAP's unit tests see them:
 * each call MCAP makes is recorded (what it writes as bytes), and the tests answer with the
 * callbacks MCAP registered. The functions are replaced at link level (--wrap). */
#ifndef MCAP_FAKES_H
#define MCAP_FAKES_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"

namespace mcap_fake {

using Bytes = std::vector<uint8_t>;

struct ConnReq {
  uint16_t psm;
  tL2CAP_ERTM_INFO ertm;
  uint16_t lcid;
};
struct ConnRsp {
  uint16_t lcid;
  uint8_t id;
  uint16_t result;
  uint16_t status;
  bool has_ertm;
  tL2CAP_ERTM_INFO ertm;
};
struct SecLevel {
  bool orig;
  uint8_t service;
  uint16_t level;
  uint16_t psm;
  uint32_t proto;
  uint32_t chan;
};
struct Access {
  uint16_t psm;
  bool orig;
  uint32_t proto;
  uint32_t chan;
};
/* How the security manager answers an access request. */
enum class SecMode { kPass, kPending, kRefuse };

struct State {
  std::map<uint16_t, tL2CAP_APPL_INFO> reg; /* by the PSM (or virtual PSM) handed back */
  std::vector<uint16_t> registered;         /* PSMs asked for, in order */
  std::vector<uint16_t> deregistered;
  std::set<uint16_t> refuse_psm; /* L2CA_Register fails for these */
  uint16_t next_vpsm = 0x1002;
  uint16_t next_lcid = 0x004A; /* the tests' own peer-opened channels use 0x40-0x49, 0x50 */
  bool connect_fails = false;
  std::vector<ConnReq> conn_reqs;
  std::vector<ConnRsp> conn_rsps;
  std::vector<std::pair<uint16_t, tL2CAP_CFG_INFO>> cfg_reqs, cfg_rsps;
  std::vector<uint16_t> disc_reqs, disc_rsps;
  bool disconnect_fails = false;
  uint8_t write_result = L2CAP_DW_SUCCESS;
  std::vector<std::pair<uint16_t, Bytes>> sent; /* every SDU written, by channel */
  std::vector<SecLevel> sec_levels;
  std::vector<uint16_t> sec_cleared;
  std::vector<Access> access;
  SecMode sec_mode = SecMode::kPass;
  tBTM_SEC_CALLBACK *pending_cb = nullptr; /* the completion of a pending check */
  void *pending_ref = nullptr;
  std::map<TIMER_LIST_ENT *, uint32_t> timers; /* running response timers and their seconds */
  std::vector<std::string> log; /* "sent <hex>" and "event <n>" in the order they happened */
};

State &F();
void Reset();
/* A buffer exactly as long as the bytes, so that a read past them is caught. */
BT_HDR *Buf(const Bytes &b);
/* Frees what MCAP holds (its messages and data) and starts it afresh, with the fakes. */
void ResetMcap();
/* Bytes as "01 00 05". */
std::string Hex(const Bytes &b);

}  // namespace mcap_fake

#endif
