// A test-side SDP layer for the A2DP tests: records what is added to a service record and
// plays a peer's discovery database back to a search.
#ifndef SDP_RECORDER_H
#define SDP_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "stack/sdp/sdp_api.h"

namespace sdprec {

struct Call {
  std::string fn;
  uint32_t handle = 0;
  uint16_t attr_id = 0;
  uint8_t type = 0;
  std::vector<uint8_t> value;             // SDP_AddAttribute
  std::vector<uint16_t> uuids;            // class id list, uuid sequence
  std::vector<tSDP_PROTOCOL_ELEM> elems;  // protocol list
  uint16_t profile = 0, version = 0;      // profile descriptor list
};

struct State {
  std::vector<Call> calls;
  std::string fail_fn;  // this SDP function reports failure
  // Search.
  int init_calls = 0;
  uint32_t init_len = 0;
  std::vector<tBT_UUID> init_uuids;
  std::vector<uint16_t> init_attrs;
  BOOLEAN init_result = TRUE;
  BOOLEAN request_result = TRUE;
  tSDP_DISC_CMPL_CB *p_cb = nullptr;
  // The peer's record as the discovery database holds it.
  bool has_record = false;
  uint16_t record_uuid = 0;
  std::vector<tSDP_DISC_ATTR *> attrs;
  bool has_avdtp = false;
  uint16_t avdtp_version = 0;
};

extern State g;
void Reset();

}  // namespace sdprec

#endif  // SDP_RECORDER_H
