/*
 * Stands in for the layers around the audio gateway through the linker's --wrap option: a call to
 * a wrapped function lands in the __wrap_ function carrying its mangled C++ name, hence the extern
 * "C" block. The fakes keep arguments and callbacks in the single State g and return at once, so
 * an operation completes when the test invokes a stored callback. A search goes from the request
 * through Answer(), which marks the lent database, to the SDP_Find functions, which use the mark
 * to pick the records.
 */
#include "ag_fakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bta/dm/bta_dm_sco_co.h"
#include "gki/gki.h"
#include "pool_drain.h"
#include "stack/btm/btm_int.h"
#include "stack/sdp/sdp_api.h"

namespace agfake {

State g;

// Works from the gateway's own control block, so it must run before that block is cleared, or the
// handles and buffers recorded there are lost.
void ReleaseGateway() {
  for (auto &scb : bta_ag_cb.scb) {
    bta_ag_at_reinit(&scb.at_cb);
    bta_ag_free_disc_db(&scb);
  }
  for (auto &prof : bta_ag_cb.profile) {
    if (prof.sdp_handle != 0) {
      SDP_DeleteRecord(prof.sdp_handle);
      BTM_FreeSCN(prof.scn);
    }
  }
  // Clearing the handles keeps a second call from deleting the same records again.
  memset(bta_ag_cb.profile, 0, sizeof(bta_ag_cb.profile));
}

void Reset() {
  // The size is read anew on each pass, so a search started from a cancelled one's callback is
  // ended too.
  for (size_t i = 0; i < g.searches.size(); i++)
    if (!g.searches[i].ended)
      g.searches[i].cb(SDP_CANCEL);
  g = State();
}

Addr ToAddr(const uint8_t *p) {
  Addr a{};
  std::memcpy(a.data(), p, 6);
  return a;
}

void ScoUpAndDownWhileDry(uint16_t idx, const std::function<void()> &run) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    // The link counts as up before the callback runs, so a BTM_RemoveSco made from inside it
    // returns BTM_CMD_STARTED. It is erased before the disconnect callback, where a removal then
    // succeeds at once.
    g.sco_up.insert(idx);
    g.sco_conn_cb(idx);
    g.sco_up.erase(idx);
    g.sco_disc_cb(idx);
    run();
  }
  run();
}

uint16_t ServerPort(uint16_t uuid) {
  // The map is ordered by handle, so the lowest handle wins when several ports match.
  for (auto &[h, p] : g.ports)
    if (p.server && !p.removed && p.uuid == uuid)
      return h;
  return 0;
}

// Database records handed out by the reads, one node per scripted record of the list the
// last database looked at holds.
static tSDP_DISC_REC recs[8];
static tSDP_DISC_ATTR feat_attr, feat_sub;
// SDP_FindServiceInDb sets this, and the record reads below index into it, so a find on the right
// database has to come before them.
static const std::vector<Record> *cur_records = &g.db;

// Null gives -1, so a find that adds one starts at record 0; &recs[1] gives 1 and the find resumes
// at record 2.
static int RecIndex(tSDP_DISC_REC *p) {
  return p == nullptr ? -1 : static_cast<int>(p - recs);
}

// What Answer() writes at the start of a database's room: which search filled it.
struct Mark {
  uint32_t magic;
  uint32_t search;
};
constexpr uint32_t kMarkMagic = 0x5344504D;

void Answer(size_t i, UINT16 status, std::vector<Record> records) {
  Search &s = g.searches.at(i);
  if (status == SDP_SUCCESS || status == SDP_DB_FULL) {
    s.records = std::move(records);
    // Overwrites as many bytes as the database says are free, so that count must match the real
    // buffer and leave room for the mark.
    std::memset(s.p_db->p_free_mem, 0xA5, s.p_db->mem_free);
    Mark m{kMarkMagic, static_cast<uint32_t>(i)};
    // Copied bytewise because the free room need not be aligned for a Mark.
    std::memcpy(s.p_db->p_free_mem, &m, sizeof(m));
  }
  s.cb(status);
}

}  // namespace agfake

using namespace agfake;

extern "C" {

// ---- RFCOMM ----
int __wrap__Z23RFCOMM_CreateConnectionthhtPhPtPFvjtE(UINT16 uuid, UINT8 scn, BOOLEAN is_server,
                                                     UINT16 mtu, BD_ADDR bd_addr, UINT16 *p_handle,
                                                     tPORT_CALLBACK *cb) {
  Port p;
  p.server = is_server;
  p.uuid = uuid;
  p.scn = scn;
  p.peer = ToAddr(bd_addr);
  p.mgmt_cb = cb;
  *p_handle = g.next_handle++;
  // Handles start at 1, which leaves 0 to mean "no port" in ServerPort().
  g.ports[*p_handle] = p;
  return PORT_SUCCESS;
}
int __wrap__Z23RFCOMM_RemoveConnectiont(UINT16 handle) {
  g.calls.push_back("RFCOMM_RemoveConnection " + std::to_string(handle));
  // The entry stays in the map, so a test can still inspect what was written to a closed port.
  g.ports[handle].removed = true;
  return PORT_SUCCESS;
}
int __wrap__Z19RFCOMM_RemoveServert(UINT16 handle) {
  g.ports[handle].removed = true;
  return PORT_SUCCESS;
}
int __wrap__Z21PORT_SetEventCallbacktPFvjtE(UINT16 handle, tPORT_CALLBACK *cb) {
  g.ports[handle].event_cb = cb;
  return PORT_SUCCESS;
}
int __wrap__Z20PORT_SetDataCallbacktPFitPvtE(UINT16, tPORT_DATA_CALLBACK *) {
  return PORT_SUCCESS;
}
int __wrap__Z17PORT_SetEventMasktj(UINT16, UINT32) {
  return PORT_SUCCESS;
}
int __wrap__Z20PORT_CheckConnectiontPhPt(UINT16 handle, BD_ADDR bd_addr, UINT16 *p_lcid) {
  std::memcpy(bd_addr, g.ports[handle].peer.data(), 6);
  if (p_lcid)
    *p_lcid = 0x40;
  return PORT_SUCCESS;
}
BOOLEAN __wrap__Z14PORT_IsOpeningPh(BD_ADDR) {
  return g.is_opening;
}
int __wrap__Z13PORT_ReadDatatPctPt(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  std::string &in = g.ports[handle].to_read;
  // Takes at most max_len and leaves the rest: 10 waiting bytes read 4 at a time give 4, 4, 2 and
  // then 0, still with PORT_SUCCESS.
  size_t n = std::min<size_t>(max_len, in.size());
  std::memcpy(p_data, in.data(), n);
  in.erase(0, n);
  *p_len = static_cast<UINT16>(n);
  return PORT_SUCCESS;
}
int __wrap__Z14PORT_WriteDatatPctPt(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  // The full length is accepted each time, so the gateway sees no partial write here.
  g.ports[handle].written.append(p_data, max_len);
  *p_len = max_len;
  return PORT_SUCCESS;
}

// ---- SDP ----
BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *bd_addr, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *cb) {
  Search s;
  s.peer = ToAddr(bd_addr);
  for (UINT16 i = 0; i < p_db->num_uuid_filters; i++)
    s.uuids.push_back(p_db->uuid_filters[i].uu.uuid16);
  for (UINT16 i = 0; i < p_db->num_attr_filters; i++)
    s.attrs.push_back(p_db->attr_filters[i]);
  s.client_cb = cb;
  s.p_db = p_db;
  size_t i = g.searches.size();
  // Captures the index, not a reference, because a later push_back may move the searches to new
  // storage.
  s.cb = [i](UINT16 status) {
    Search &me = g.searches.at(i);
    if (me.ended) {
      fprintf(stderr, "ag fakes: search %zu ended twice\n", i);
      abort();
    }
    // Set before the client is called, so a Reset() reached from its callback does not end this
    // search again.
    me.ended = true;
    me.client_cb(status);
  };
  g.searches.push_back(s);
  return TRUE;
}
BOOLEAN __wrap__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(tSDP_DISCOVERY_DB *) {
  // Counts the request and leaves the search open; the test still has to end it.
  g.cancels++;
  return TRUE;
}
tSDP_DISC_REC *__wrap__Z19SDP_FindServiceInDbP17tSDP_DISCOVERY_DBtP14t_sdp_disc_rec(
    tSDP_DISCOVERY_DB *p_db, UINT16 uuid, tSDP_DISC_REC *p_start) {
  Mark m{};
  std::memcpy(&m, p_db->p_free_mem, sizeof(m));
  // Room without a valid mark, or with a search number out of range, falls back to g.db.
  cur_records =
      m.magic == kMarkMagic && m.search < g.searches.size() ? &g.searches[m.search].records : &g.db;
  const std::vector<Record> &db = *cur_records;
  // The bound of 8 is the size of recs; scripted records beyond it are not found.
  for (size_t i = RecIndex(p_start) + 1; i < db.size() && i < 8; i++)
    if (db[i].uuid == uuid)
      return &recs[i];
  return nullptr;
}
BOOLEAN __wrap__Z29SDP_FindProtocolListElemInRecP14t_sdp_disc_rectP18tSDP_PROTOCOL_ELEM(
    tSDP_DISC_REC *p_rec, UINT16 layer, tSDP_PROTOCOL_ELEM *p_elem) {
  const Record &r = (*cur_records)[RecIndex(p_rec)];
  // Channel 0 marks a record without an RFCOMM element, so the lookup fails and p_elem stays
  // untouched.
  if (layer != UUID_PROTOCOL_RFCOMM || r.scn == 0)
    return FALSE;
  std::memset(p_elem, 0, sizeof(*p_elem));
  p_elem->protocol_uuid = layer;
  p_elem->num_params = 1;
  p_elem->params[0] = r.scn;
  return TRUE;
}
BOOLEAN __wrap__Z27SDP_FindProfileVersionInRecP14t_sdp_disc_rectPt(tSDP_DISC_REC *p_rec, UINT16,
                                                                   UINT16 *p_version) {
  const Record &r = (*cur_records)[RecIndex(p_rec)];
  if (r.version == 0)
    return FALSE;
  *p_version = r.version;
  return TRUE;
}
tSDP_DISC_ATTR *__wrap__Z22SDP_FindAttributeInRecP14t_sdp_disc_rect(tSDP_DISC_REC *p_rec,
                                                                    UINT16 attr) {
  const Record &r = (*cur_records)[RecIndex(p_rec)];
  if (attr != ATTR_ID_SUPPORTED_FEATURES || !r.features)
    return nullptr;
  std::memset(&feat_attr, 0, sizeof(feat_attr));
  feat_attr.attr_id = attr;
  // The element type sits above bit 12 and the length, 2 bytes, in the bits below.
  feat_attr.attr_len_type = (UINT_DESC_TYPE << 12) | 2;
  feat_attr.attr_value.v.u16 = *r.features;
  if (r.features_form)
    sdptest::FillWrong(&feat_attr, &feat_sub, *r.features_form, 2, *r.features);
  // Points at one static attribute, which the next successful lookup overwrites.
  return &feat_attr;
}

// ---- voice links ----
tBTM_STATUS __wrap__Z13BTM_CreateScoPhhtPtPFvtES2_(BD_ADDR bda, BOOLEAN is_orig, UINT16 pkt,
                                                   UINT16 *p_idx, tBTM_SCO_CB *conn_cb,
                                                   tBTM_SCO_CB *disc_cb) {
  ScoCreate c;
  c.peer = ToAddr(bda);
  c.is_orig = is_orig;
  c.pkt_types = pkt;
  c.idx = g.next_sco_idx++;
  g.sco_creates.push_back(c);
  g.sco_peer[c.idx] = c.peer;
  // One callback pair serves all links, so the latest creation replaces the earlier pair.
  g.sco_conn_cb = conn_cb;
  g.sco_disc_cb = disc_cb;
  *p_idx = c.idx;
  return BTM_CMD_STARTED;
}
tBTM_STATUS __wrap__Z13BTM_RemoveScot(UINT16 idx) {
  g.sco_removes.push_back(idx);
  // A link that is up stays in sco_up; the test completes the disconnection through sco_disc_cb.
  if (g.sco_up.count(idx))
    return BTM_CMD_STARTED;
  g.sco_gone.insert(idx);
  return BTM_SUCCESS;
}
void __wrap__Z15BTM_EScoConnRspthP20tHCI_ENH_ESCO_PARAMS(UINT16 idx, UINT8 status,
                                                         tHCI_ENH_ESCO_PARAMS *p) {
  g.conn_rsps.push_back({idx, status});
  tBTM_ENH_ESCO_PARAMS params{};
  if (p != nullptr)
    params = *p;
  // Pushed even when p is null, so entry n here belongs to entry n of conn_rsps.
  g.conn_rsp_params.push_back(params);
}
tBTM_STATUS __wrap__Z18BTM_RegForEScoEvtstPFvhP18tBTM_ESCO_EVT_DATAE(UINT16, tBTM_ESCO_CBACK *cb) {
  g.esco_cb = cb;
  return BTM_SUCCESS;
}
tBTM_STATUS __wrap__Z15BTM_SetEScoModeP20tHCI_ENH_ESCO_PARAMS(tHCI_ENH_ESCO_PARAMS *p) {
  g.esco_modes.push_back(*p);
  return BTM_SUCCESS;
}
tBTM_STATUS __wrap__Z17BTM_ConfigScoPathhPFvtP6BT_HDRhEP18tBTM_SCO_PCM_PARAMh(UINT8,
                                                                              tBTM_SCO_DATA_CB *,
                                                                              tBTM_SCO_PCM_PARAM *,
                                                                              BOOLEAN) {
  return BTM_SUCCESS;
}
tBTM_STATUS __wrap__Z15BTM_SetWBSCodect(UINT16 codec) {
  g.wbs_codecs.push_back(codec);
  return BTM_SUCCESS;
}
tBTM_STATUS __wrap__Z22BTM_WriteVoiceSettingst(UINT16 v) {
  g.voice_settings.push_back(v);
  return BTM_SUCCESS;
}
tBTM_STATUS __wrap__Z16BTM_WriteScoDatatP6BT_HDR(UINT16, BT_HDR *p_buf) {
  g.sco_writes++;
  // The write takes ownership of the buffer, so it is freed here or the pool would run down.
  GKI_freebuf(p_buf);
  return BTM_SUCCESS;
}
UINT8 *__wrap__Z17BTM_ReadScoBdAddrt(UINT16 idx) {
  auto it = g.sco_peer.find(idx);
  // Points into a map node, which stays valid as further links are added but not past Reset().
  return it == g.sco_peer.end() ? nullptr : it->second.data();
}
UINT16 __wrap__Z17BTM_ReadScoHandlet(UINT16 idx) {
  // Derives a distinct handle from the index: link 2 gets 0x0102.
  return static_cast<UINT16>(0x0100 + idx);
}
UINT8 *__wrap__Z30BTM_ReadLocalSupportedCommandsv() {
  static UINT8 cmds[64];
  // Refilled on each call so that a changed enh_setup takes effect; when it is off, octet 29 goes
  // from 0xFF to 0xF7.
  std::memset(cmds, 0xFF, sizeof(cmds));
  if (!g.enh_setup)
    cmds[29] &= static_cast<UINT8>(~0x08);
  return cmds;
}
tBTM_STATUS __wrap__Z20BTM_ReadLocalVersionP17tBTM_VERSION_INFO(tBTM_VERSION_INFO *p) {
  std::memset(p, 0, sizeof(*p));
  return BTM_SUCCESS;
}

}  // extern "C"

// ---- call-outs ----
void bta_ag_co_init(void) {}
void bta_ag_co_data_open(UINT16 handle, UINT8 service_id) {
  // Leaves one text entry per call, such as "data_open 1 5", in the same list as the closes and
  // RFCOMM removals, so their relative order can be checked.
  g.calls.push_back("data_open " + std::to_string(handle) + " " + std::to_string(service_id));
}
void bta_ag_co_data_close(UINT16 handle) {
  g.calls.push_back("data_close " + std::to_string(handle));
}
void bta_ag_co_tx_write(UINT16, UINT8 *, UINT16) {}
void bta_ag_co_audio_state(UINT16 handle, UINT8, UINT8 state) {
  g.audio_states.push_back({handle, state});
}
void bta_dm_sco_co_init(tBTM_ENH_ESCO_PARAMS *, UINT8) {}
void bta_dm_sco_co_open(UINT16, UINT8, UINT16) {}
void bta_dm_sco_co_close(void) {}
void bta_dm_sco_co_in_data(BT_HDR *p_buf, UINT8) {
  // The buffer is handed over with the call, so it is released here.
  GKI_freebuf(p_buf);
}
// A null buffer tells the caller there is no voice data to send.
void bta_dm_sco_co_out_data(BT_HDR **p_buf) {
  *p_buf = nullptr;
}
