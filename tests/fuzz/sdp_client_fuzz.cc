// SDP client: a search (attribute search, service search, or search then attributes by
// handle, chosen by the first byte) runs against a peer whose responses are the input's
// records, continuation states included; the discovery database is read back at the end,
// device-identification records included.
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "sdp_fakes.h"
#include "stack/sdp/sdp_int.h"

namespace {
void Done(UINT16) {}

/* A device-identification number is the attribute's value only when the attribute is a 16-bit
 * unsigned integer; otherwise the field keeps what it held (a sequence's value is a pointer, a
 * longer integer's a truncation). */
void CheckDiNumber(tSDP_DISC_REC *r, UINT16 attr_id, UINT16 got) {
  tSDP_DISC_ATTR *a = SDP_FindAttributeInRec(r, attr_id);
  bool number = a != nullptr && SDP_DISC_ATTR_TYPE(a->attr_len_type) == UINT_DESC_TYPE &&
                SDP_DISC_ATTR_LEN(a->attr_len_type) == 2;
  if (got != (number ? a->attr_value.v.u16 : 0xA5A5))
    __builtin_trap();
}

void ReadDiRecords(tSDP_DISCOVERY_DB *db) {
  UINT8 n = SDP_GetNumDiRecords(db);
  tSDP_DISC_REC *r = nullptr;
  for (UINT8 i = 1; i <= n; i++) {
    r = SDP_FindServiceInDb(db, UUID_SERVCLASS_PNP_INFORMATION, r);
    tSDP_DI_GET_RECORD di;
    memset(&di, 0xA5, sizeof(di));
    if (SDP_GetDiRecord(i, &di, db) == SDP_NO_DI_RECORD_FOUND || r == nullptr)
      __builtin_trap();
    CheckDiNumber(r, ATTR_ID_SPECIFICATION_ID, di.spec_id);
    CheckDiNumber(r, ATTR_ID_VENDOR_ID, di.rec.vendor);
    CheckDiNumber(r, ATTR_ID_VENDOR_ID_SOURCE, di.rec.vendor_id_source);
    CheckDiNumber(r, ATTR_ID_PRODUCT_ID, di.rec.product);
    CheckDiNumber(r, ATTR_ID_PRODUCT_VERSION, di.rec.version);
    if (strnlen(di.rec.client_executable_url, SDP_MAX_ATTR_LEN) == SDP_MAX_ATTR_LEN ||
        strnlen(di.rec.service_description, SDP_MAX_ATTR_LEN) == SDP_MAX_ATTR_LEN ||
        strnlen(di.rec.documentation_url, SDP_MAX_ATTR_LEN) == SDP_MAX_ATTR_LEN)
      __builtin_trap();
  }
  tSDP_DI_GET_RECORD di;
  if (SDP_GetDiRecord(UINT8(n + 1), &di, db) != SDP_NO_DI_RECORD_FOUND)
    __builtin_trap();
}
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
  ReadDiRecords(db);
  for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
    if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
      sdpu_release_ccb(&sdp_cb.ccb[i]);
  zivo::fake::Reset();
  return 0;
}
