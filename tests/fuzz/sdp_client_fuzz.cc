// SDP client: a search (attribute search, service search, or search then attributes by
// handle, chosen by the first byte) runs against a peer whose responses are the input's
// records, continuation states included; the discovery database is read back at the end.
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "sdp_fakes.h"
#include "stack/sdp/sdp_int.h"

namespace {
void Done(UINT16) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  sdpfake::Reset();
  sdp_init();
  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();
  /* As large as the health search's database, so that lists reassembled beyond 1000 bytes are
   * met. */
  alignas(8) static UINT8 mem[4096];
  memset(mem, 0, sizeof(mem));
  tSDP_DISCOVERY_DB *db = reinterpret_cast<tSDP_DISCOVERY_DB *>(mem);
  tBT_UUID u = {};
  u.len = 2;
  u.uu.uuid16 = 0x1101;
  UINT16 ids[] = {0x0001, 0x0004, 0x0009, 0x0100};
  /* A small database sometimes, so that a full one is met too. */
  UINT32 db_len = (how & 4) ? 300 : sizeof(mem);
  if (!SDP_InitDiscoveryDb(db, db_len, 1, &u, (how & 8) ? 0 : 4, ids))
    return 0;
  BD_ADDR peer = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  bool started = (how & 1) ? SDP_ServiceSearchAttributeRequest(peer, db, Done)
                           : SDP_ServiceSearchRequest(peer, db, Done);
  const uint16_t cid = 0x0040;
  if (started) {
    sdpfake::g.reg.pL2CA_ConnectCfm_Cb(cid, 0);
    tL2CAP_CFG_INFO cfg = {};
    cfg.mtu_present = (how & 2) ? TRUE : FALSE;
    cfg.mtu = UINT16(48 + (how >> 4) * 40);
    sdpfake::g.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
    tL2CAP_CFG_INFO ok = {};
    sdpfake::g.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
    while (!in.Empty() && sdpu_find_ccb_by_cid(cid) != nullptr) {
      sdpfake::Receive(cid, in.Record(1000));
      sdpfake::g.sent.clear();
    }
    if (sdpu_find_ccb_by_cid(cid) != nullptr && !sdpfake::g.disconnect_reqs.empty())
      sdpfake::g.reg.pL2CA_DisconnectCfm_Cb(cid, 0);
  }
  /* Whatever was stored is read back through the accessors. */
  for (tSDP_DISC_REC *r = SDP_FindServiceInDb(db, 0, nullptr); r != nullptr;
       r = SDP_FindServiceInDb(db, 0, r)) {
    tSDP_PROTOCOL_ELEM pe;
    SDP_FindProtocolListElemInRec(r, 0x0100, &pe);
    UINT16 version;
    SDP_FindProfileVersionInRec(r, 0x110D, &version);
    SDP_FindAttributeInRec(r, 0x0100);
  }
  for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
    if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
      sdpu_release_ccb(&sdp_cb.ccb[i]);
  zivo::fake::Reset();
  return 0;
}
