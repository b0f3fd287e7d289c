// SDP client: a search (attribute search, service search, or search then attributes by
// handle, chosen by the first byte) runs against a peer whose responses are the input's
// records, continuation states included; the discovery database is read back at the end,
// device-identification records included, every attribute through the typed reads, and the
// audio service's reading of its records (names, features) as one of their users.
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "sdp_fakes.h"
#include "stack/a2dp/a2d_api.h"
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

/* Memory of the database, where every value read must lie. */
const UINT8 *g_mem_start, *g_mem_end;

void CheckInside(const void *p, size_t len) {
  const UINT8 *b = (const UINT8 *)p;
  if (b < g_mem_start || b + len > g_mem_end)
    __builtin_trap();
}

/* The typed reads of one element (and the elements inside it): a value only from an element of
 * the read's own type and size, texts inside the database. */
void CheckTypedReads(const tSDP_DISC_ATTR *a, int depth) {
  for (; a != nullptr; a = a->p_next_attr) {
    UINT8 type = SDP_DISC_ATTR_TYPE(a->attr_len_type);
    UINT16 len = SDP_DISC_ATTR_LEN(a->attr_len_type);
    for (UINT8 want : {1, 2, 4}) {
      UINT32 v = 0xA5A5A5A5;
      BOOLEAN got = sdp_disc_attr_uint(a, want, &v);
      if (got != (type == UINT_DESC_TYPE && len == want) || (!got && v != 0xA5A5A5A5))
        __builtin_trap();
    }
    BOOLEAN flag = 7;
    BOOLEAN got = sdp_disc_attr_bool(a, &flag);
    if (got != ((type == BOOLEAN_DESC_TYPE || type == UINT_DESC_TYPE) && len == 1) ||
        (got ? flag > 1 : flag != 7))
      __builtin_trap();
    const char *p_text = nullptr;
    UINT16 text_len = 0;
    if (sdp_disc_attr_text(a, &p_text, &text_len)) {
      if (type != TEXT_STR_DESC_TYPE && type != URL_DESC_TYPE)
        __builtin_trap();
      CheckInside(p_text, text_len);
    }
    if ((type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE) && depth < 8)
      CheckTypedReads(a->attr_value.v.p_sub_attr, depth + 1);
  }
}

/* Protocol parameters: at most two, the slots past the count 0. */
void CheckProtocolElem(tSDP_DISC_REC *r, UINT16 layer) {
  tSDP_PROTOCOL_ELEM pe;
  memset(&pe, 0xA5, sizeof(pe));
  if (!SDP_FindProtocolListElemInRec(r, layer, &pe))
    return;
  if (pe.num_params > 2)
    __builtin_trap();
  for (UINT16 i = pe.num_params; i < 2; i++)
    if (pe.params[i] != 0)
      __builtin_trap();
}

/* The audio service's reading of the first record: names only from texts (inside the
 * database), the features only from a 16-bit unsigned integer. */
void CheckA2dRead(tSDP_DISCOVERY_DB *db) {
  tA2D_Service svc;
  if (!a2d_read_service(db, 0, &svc))
    return;
  tSDP_DISC_REC *r = SDP_FindServiceInDb(db, 0, nullptr);
  UINT32 features = 0;
  sdp_disc_attr_uint(SDP_FindAttributeInRec(r, ATTR_ID_SUPPORTED_FEATURES), 2, &features);
  if (svc.features != features)
    __builtin_trap();
  if (svc.p_service_name != nullptr)
    CheckInside(svc.p_service_name, svc.service_len);
  if (svc.p_provider_name != nullptr)
    CheckInside(svc.p_provider_name, svc.provider_len);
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
  g_mem_start = mem;
  g_mem_end = mem + sizeof(mem);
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
    CheckProtocolElem(r, 0x0100);
    CheckProtocolElem(r, 0x0003);
    UINT16 version;
    SDP_FindProfileVersionInRec(r, 0x110D, &version);
    CheckTypedReads(r->p_first_attr, 0);
  }
  CheckA2dRead(db);
  ReadDiRecords(db);
  for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
    if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
      sdpu_release_ccb(&sdp_cb.ccb[i]);
  zivo::fake::Reset();
  return 0;
}
