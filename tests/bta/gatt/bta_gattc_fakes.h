// What the GATT client module calls beside GATT: the LE role and parameter-update switch of
// L2CAP, the SDP client (a search answered from records the test sets) and the server task's
// forwarder (the cache call-outs' records are kept as bytes).
#ifndef BTA_GATTC_FAKES_H
#define BTA_GATTC_FAKES_H

#include <cstdint>
#include <vector>

#include "bta/gatt/bta_gattc_int.h"

namespace fgattc {

using Bytes = std::vector<uint8_t>;

struct Forwarded {
  uint16_t event;
  Bytes bytes;
};

struct SdpRec {
  tBT_UUID uuid;
  uint16_t s_handle, e_handle;
};

struct State {
  uint8_t role = 0;  // of every LE link: 0 master, 1 slave
  std::vector<bool> conn_param_updates;
  std::vector<Forwarded> forwarded;
  // SDP.
  bool sdp_ok = true;
  tSDP_DISC_CMPL_CB *sdp_cb = nullptr;
  std::vector<tBT_UUID> sdp_uuids;
  std::vector<uint16_t> sdp_attrs;
  int sdp_searches = 0;
  std::vector<SdpRec> sdp_recs;
};

extern State g;
void Reset();

}  // namespace fgattc

#endif
