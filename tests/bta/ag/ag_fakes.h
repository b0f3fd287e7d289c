// Link-level fakes of what the audio gateway calls below and beside it: RFCOMM ports, the SDP
// client's search and database reads, the device manager's voice links, and the module's
// call-outs. Each records its calls; the test plays the peer through the callbacks recorded.
#ifndef AG_FAKES_H
#define AG_FAKES_H

#include <array>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bta/ag/bta_ag_int.h"
#include "sdp_disc_record.h"
#include "stack/rfcomm/port_api.h"

namespace agfake {

using Addr = std::array<uint8_t, 6>;

struct Port {
  bool server = false;
  uint16_t uuid = 0;
  uint8_t scn = 0;
  Addr peer{};
  tPORT_CALLBACK *mgmt_cb = nullptr;
  tPORT_CALLBACK *event_cb = nullptr;
  bool removed = false;
  std::string written;  // what the gateway wrote
  std::string to_read;  // what the peer sent, not yet read
};

// A record of the peer's database, as the search finds it.
struct Record {
  uint16_t uuid = 0;
  uint8_t scn = 0;  // 0: no RFCOMM element
  uint16_t version = 0;
  std::optional<uint16_t> features;  // 0x0311
  /* When given, 0x0311 holds `features` as this other kind of element. */
  std::optional<sdptest::Wrong> features_form;
};

struct Search {
  Addr peer{};
  std::vector<uint16_t> uuids;
  std::vector<uint16_t> attrs;
  // Ends the search: the SDP client's callback, called once.
  std::function<void(UINT16)> cb;
  tSDP_DISC_CMPL_CB *client_cb = nullptr;
  bool ended = false;
  tSDP_DISCOVERY_DB *p_db = nullptr;  // the database lent to the search
  std::vector<Record> records;        // what Answer() wrote into it
};

struct ScoCreate {
  Addr peer{};
  bool is_orig = false;
  uint16_t pkt_types = 0;
  uint16_t idx = 0;
};

struct State {
  std::map<uint16_t, Port> ports;
  uint16_t next_handle = 1;
  bool is_opening = false;
  std::vector<Search> searches;
  std::vector<Record> db;
  int cancels = 0;
  // Voice links.
  std::vector<ScoCreate> sco_creates;
  std::vector<uint16_t> sco_removes;
  std::set<uint16_t> sco_up;    // links up: removing one starts a disconnection
  std::set<uint16_t> sco_gone;  // entries removed while not up (the device manager freed them)
  tBTM_SCO_CB *sco_conn_cb = nullptr;
  tBTM_SCO_CB *sco_disc_cb = nullptr;
  tBTM_ESCO_CBACK *esco_cb = nullptr;
  std::vector<std::pair<uint16_t, uint8_t>> conn_rsps;  // index, status
  std::vector<tBTM_ENH_ESCO_PARAMS> conn_rsp_params;    // zeroed when none were given
  bool enh_setup = true;  // the controller lists Enhanced Setup Synchronous Connection
  std::vector<tBTM_ENH_ESCO_PARAMS> esco_modes;
  std::vector<uint16_t> voice_settings;
  std::vector<uint16_t> wbs_codecs;
  uint16_t next_sco_idx = 0;
  std::map<uint16_t, Addr> sco_peer;
  // Call-outs.
  std::vector<std::pair<uint16_t, uint8_t>> audio_states;  // handle, state
  int sco_writes = 0;
  std::vector<std::string> calls;
};

extern State g;
// A fresh state. Searches not yet ended end first (SDP_CANCEL), as the SDP client ends every
// search it started, so that what they hold is released.
void Reset();
// What a test's gateway blocks still hold is released, and the local records and channels go,
// so that the next test in this process has room for its own.
void ReleaseGateway();
Addr ToAddr(const uint8_t *p);
// The SDP client ends search i as the real one does: on success it writes the records into
// the search's database (all of its room), then calls the search's callback. The database reads
// then find these records; a search ended by calling its callback directly finds g.db.
void Answer(size_t i, UINT16 status, std::vector<Record> records = {});
// The server port of a service (0x111F or 0x1112) of the block's registration, 0 when none.
uint16_t ServerPort(uint16_t uuid);
// Voice link `idx` comes up and goes down while the pools are dry; `run` (the test's pass of the
// stack task) runs once while they are dry and once after.
void ScoUpAndDownWhileDry(uint16_t idx, const std::function<void()> &run);
// The events of `evts` (records with an `event` member) that are one of `kinds`, in order.
template <class V, class E = decltype(V::value_type::event)>
std::vector<E> EventsOf(const V &evts, std::initializer_list<std::type_identity_t<E>> kinds) {
  std::vector<E> out;
  for (auto &e : evts)
    for (E k : kinds)
      if (e.event == k)
        out.push_back(e.event);
  return out;
}

}  // namespace agfake

#endif
