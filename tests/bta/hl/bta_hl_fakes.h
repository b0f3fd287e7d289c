/* The health module's neighbours beside SDP as its unit tests see them, defined at link level:
 * MCAP's channel read-out and answers, L2CAP's configuration read-out, the system manager's
 * posting (to the stack task's application mailbox), UUID hook and buffer release, and
 * recording call-outs. The L2CAP channel under the real SDP client is zivo_sdp_fakes' (the test
 * plays the peer's SDP server through the callbacks SDP registered there). */
#ifndef BTA_HL_FAKES_H
#define BTA_HL_FAKES_H

#include <cstdint>
#include <map>
#include <vector>

#include "bta/hl/bta_hl_int.h"
#include "sdp_fakes.h"

namespace hlfake {

struct McaRsp {
  bool reconnect;
  uint8_t mcl, dep;
  uint16_t mdl_id;
  uint8_t cfg, rsp_code;
  bool has_cfg;
};
struct LiveCfg {
  tL2CAP_CFG_INFO ours = {}, peers = {};
  uint8_t our_bits = 0, peer_bits = 0;
};

struct State {
  /* MCAP */
  std::map<uint16_t, uint16_t> lcid_of_mdl; /* data-link handle -> L2CAP channel id */
  std::vector<McaRsp> mca_rsps;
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
/* Clears this state and zivo_sdp_fakes'. */
void Reset();

}  // namespace hlfake

#endif
