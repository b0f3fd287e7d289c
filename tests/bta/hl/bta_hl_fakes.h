/* The health module's neighbours beside SDP as its unit tests see them, defined at link level:
 * a recording MCAP whose results the test sets per function, L2CAP's configuration read-out and
 * PSM allocation, the system manager's registry, posting (to the stack task's application
 * mailbox), connection hooks, UUID hooks and buffer release, and call-outs that answer from the
 * test's table and record what they are given. The L2CAP channel under the real SDP client is
 * zivo_sdp_fakes' (the test plays the peer's SDP server through the callbacks SDP registered
 * there). */
#ifndef BTA_HL_FAKES_H
#define BTA_HL_FAKES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bta/hl/bta_hl_int.h"
#include "sdp_fakes.h"

namespace hlfake {

struct McaRsp {
  bool reconnect;
  uint32_t mcl;
  uint8_t dep;
  uint16_t mdl_id;
  uint8_t cfg, rsp_code;
  bool has_cfg;
};
struct LiveCfg {
  tL2CAP_CFG_INFO ours = {}, peers = {};
  uint8_t our_bits = 0, peer_bits = 0;
};

/* One call of a recorded MCAP function with its arguments in order. */
struct McaCall {
  std::string fn;
  std::vector<unsigned> args;
  bool operator==(const McaCall &o) const { return fn == o.fn && args == o.args; }
};

/* One call of a data or echo call-out. */
struct CoCall {
  std::string fn;
  uint8_t app_id;
  uint32_t handle;
  uint16_t size, evt;
  uint8_t *p_buf;
};

struct State {
  /* MCAP */
  std::map<uint32_t, uint16_t> lcid_of_mdl; /* data-link handle -> L2CAP channel id */
  std::vector<McaRsp> mca_rsps;
  std::vector<McaCall> mca_calls;                /* every request but the two responses above */
  std::map<std::string, tMCA_RESULT> mca_result; /* result per function, MCA_SUCCESS if absent */
  /* The registration each slot (a handle's low byte) belongs to; a slot left out is
   * registration 1's. */
  std::map<uint8_t, tMCA_HANDLE> reg_of_cl, reg_of_dl;
  std::vector<tMCA_REG> regs;       /* registrations in order */
  std::map<uint8_t, int> live_regs; /* handle -> data endpoints created */
  uint8_t next_reg_handle = 1;
  std::vector<std::vector<uint8_t>> written; /* payloads MCAP took, in order */
  std::vector<tMCA_CHNL_CFG> chnl_cfgs;      /* configurations given to MCA_DataChnlCfg */
  /* L2CAP PSM allocation */
  uint16_t next_psm = 0x1001;
  /* system manager */
  std::vector<uint16_t> removed_uuids;
  std::vector<std::pair<uint8_t, bool>> sys_regs; /* module, registered (false: deregistered) */
  std::vector<std::pair<bool, uint8_t>> conns;    /* open (false: close), app_id */
  /* call-outs: the applications' endpoints by client application id */
  std::map<uint8_t, std::vector<tBTA_HL_MDEP_CFG>> mdeps;
  std::map<uint8_t, std::vector<tBTA_HL_MDL_CFG>> stored; /* loaded at registration */
  std::vector<uint8_t> advertise_asked;
  bool advertise_source = true;
  std::vector<std::pair<uint8_t, uint8_t>> mdep_cfg_asked; /* app_id, mdep_idx */
  std::vector<CoCall> co_calls;
  /* L2CAP read-out, by channel id */
  std::map<uint16_t, LiveCfg> live;
  /* system manager */
  std::vector<uint16_t> added_uuids;
  /* call-outs */
  std::vector<std::pair<uint8_t, tBTA_HL_MDL_CFG>> saved; /* item index, entry */
  std::vector<uint8_t> save_app_ids;
  std::vector<uint8_t> deleted; /* item indexes */
  std::vector<uint8_t> delete_app_ids;
};

State &F();
/* The MCAP calls recorded so far, taken. */
std::vector<McaCall> TakeMca();
/* Clears this state and zivo_sdp_fakes'. */
void Reset();

}  // namespace hlfake

#endif
