// The health module's client side of the tests: see hl_client.h.
#include "hl_client.h"

#include <algorithm>
#include <cstring>

namespace zivo::test::hl {

namespace {

// Turns the health client's requests into fixed-size byte records and the daemon's event records
// back into structs. A builder starts from a zero-filled buffer and writes its fields at set
// offsets, low byte first, so padding and unused slots go out as zeros. A parser first compares
// the record's size with the one expected and gives nullopt on a mismatch; the small read and
// write helpers rely on that, as they check no bounds themselves. HlSocket sends APDUs behind a
// two-byte length, but takes incoming bytes as a plain stream gathered in buf_.
void Put16(Bytes &b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
uint16_t Get16(const Bytes &b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}
// Writes no terminator and cuts a text longer than the field; the zeros already in the record end
// a shorter one.
void PutText(Bytes &b, size_t at, size_t field, const std::string &s) {
  memcpy(b.data() + at, s.data(), std::min(field, s.size()));
}
void PutAddr(Bytes &b, size_t at, const Addr &a) {
  std::copy(a.begin(), a.end(), b.begin() + long(at));
}
Addr GetAddr(const Bytes &b, size_t at) {
  Addr a;
  std::copy(b.begin() + long(at), b.begin() + long(at) + 6, a.begin());
  return a;
}
// strnlen stops at the field's end, so a text that fills its field without a terminator is read
// whole and the next field is not touched.
std::string GetText(const Bytes &b, size_t at, size_t field) {
  const char *p = reinterpret_cast<const char *>(b.data() + at);
  return std::string(p, strnlen(p, field));
}

}  // namespace

Bytes EnableReq() {
  return Bytes(16, 0);
}
Bytes DisableReq() {
  return Bytes(1, 0);
}

// The record has room for five types: 4 + 5 * 42 = 214 bytes. Types past the fifth are not
// written, since they would run over the end.
Bytes MdepCfgReq(uint8_t mdep_index, uint8_t role, const std::vector<DataType> &types) {
  Bytes b(214, 0);
  b[0] = mdep_index;
  b[1] = role;
  b[2] = uint8_t(types.size());
  for (size_t i = 0; i < types.size() && i < 5; i++) {
    size_t at = 4 + 42 * i;
    Put16(b, at, types[i].type);
    Put16(b, at + 2, types[i].max_rx);
    Put16(b, at + 4, types[i].max_tx);
    PutText(b, at + 6, 36, types[i].desc);
  }
  return b;
}

// The fixed part takes 148 bytes and is followed by 16 slots of 18 bytes: 148 + 16 * 18 = 436.
Bytes RegisterReq(uint8_t num_mdeps, const std::string &name, const std::string &desc,
                  const std::string &provider, uint8_t sec_mask, bool advertise_source,
                  const std::vector<std::pair<int, MdlCfg>> &saved) {
  Bytes b(436, 0);
  b[0] = sec_mask;
  PutText(b, 1, 35, name);
  PutText(b, 36, 75, desc);
  PutText(b, 111, 35, provider);
  b[146] = num_mdeps;
  b[147] = advertise_source ? 1 : 0;
  // A slot must lie in 0 to 15, which is not checked here; slot 2, for one, starts at 148 + 36 =
  // 184. Slots not named in saved stay zero.
  for (const auto &[slot, cfg] : saved)
    std::copy(cfg.begin(), cfg.end(), b.begin() + 148 + 18 * slot);
  return b;
}

Bytes DeregisterReq(uint8_t app_handle) {
  return Bytes{app_handle};
}

// Byte 7 stays zero as padding, which puts the PSM at the even offset 8.
Bytes OpenReq(uint8_t app_handle, const Addr &addr, uint16_t ctrl_psm, uint8_t peer_mdep,
              uint8_t local_mdep, uint8_t cfg, uint8_t sec_mask) {
  Bytes b(14, 0);
  b[0] = app_handle;
  PutAddr(b, 1, addr);
  Put16(b, 8, ctrl_psm);
  b[10] = sec_mask;
  b[11] = peer_mdep;
  b[12] = local_mdep;
  b[13] = cfg;
  return b;
}

Bytes OpenRspReq(uint8_t app_handle, uint8_t mcl, const Addr &addr, uint8_t local_mdep,
                 uint8_t cfg, uint16_t mdl_id, uint8_t rsp_code) {
  Bytes b(14, 0);
  b[0] = app_handle;
  b[1] = mcl;
  PutAddr(b, 2, addr);
  b[8] = local_mdep;
  b[9] = cfg;
  Put16(b, 10, mdl_id);
  b[12] = rsp_code;
  return b;
}

Bytes CloseReq(uint16_t data_handle) {
  return Bytes{uint8_t(data_handle), uint8_t(data_handle >> 8)};
}

// Laid out as in OpenReq up to the security mask; byte 11 is padding before the 16-bit MDL id.
Bytes ReconnectReq(uint8_t app_handle, const Addr &addr, uint16_t ctrl_psm, uint16_t mdl_id,
                   uint8_t sec_mask) {
  Bytes b(14, 0);
  b[0] = app_handle;
  PutAddr(b, 1, addr);
  Put16(b, 8, ctrl_psm);
  b[10] = sec_mask;
  Put16(b, 12, mdl_id);
  return b;
}

Bytes DeleteMdlReq(uint8_t mcl, uint16_t mdl_id) {
  return Bytes{mcl, 0, uint8_t(mdl_id), uint8_t(mdl_id >> 8)};
}

Bytes SdpQueryReq(const Addr &addr) {
  return Bytes(addr.begin(), addr.end());
}

// Bytes 9, 15 and 19 are padding and are skipped.
std::optional<OpenEvt> ParseOpen(const Bytes &p) {
  if (p.size() != 22)
    return std::nullopt;
  OpenEvt e;
  e.status = Get16(p, 0);
  e.addr = GetAddr(p, 2);
  e.app_handle = p[8];
  e.data_handle = Get16(p, 10);
  e.local_mdep_id = p[12];
  e.channel_mode = p[13];
  e.uipc_channel = p[14];
  e.mtu = Get16(p, 16);
  e.mcl_handle = p[18];
  e.mdl_id = Get16(p, 20);
  return e;
}

std::optional<CloseEvt> ParseClose(const Bytes &p) {
  if (p.size() != 12)
    return std::nullopt;
  CloseEvt e;
  e.status = Get16(p, 0);
  e.addr = GetAddr(p, 2);
  e.data_handle = Get16(p, 8);
  e.uipc_channel = p[10];
  e.intentional = p[11];
  return e;
}

std::optional<OpenReqEvt> ParseOpenReq(const Bytes &p) {
  if (p.size() != 12)
    return std::nullopt;
  OpenReqEvt e;
  e.addr = GetAddr(p, 0);
  e.app_handle = p[6];
  e.local_mdep_id = p[7];
  e.channel_cfg = p[8];
  e.mcl_handle = p[9];
  e.mdl_id = Get16(p, 10);
  return e;
}

std::optional<SendCfmEvt> ParseSendCfm(const Bytes &p) {
  if (p.size() != 8)
    return std::nullopt;
  SendCfmEvt e;
  e.status = Get16(p, 0);
  e.app_handle = p[2];
  e.data_handle = Get16(p, 4);
  e.mcl_handle = p[6];
  e.uipc_channel = p[7];
  return e;
}

// Two bytes of handle and index come before the 18 bytes that fill e.cfg exactly, so the size
// check also bounds the copy.
std::optional<SaveMdlEvt> ParseSaveMdl(const Bytes &p) {
  if (p.size() != 20)
    return std::nullopt;
  SaveMdlEvt e;
  e.app_handle = p[0];
  e.mdl_index = p[1];
  std::copy(p.begin() + 2, p.end(), e.cfg.begin());
  return e;
}

std::optional<DeleteMdlEvt> ParseDeleteMdl(const Bytes &p) {
  if (p.size() != 6)
    return std::nullopt;
  DeleteMdlEvt e;
  e.status = Get16(p, 0);
  e.app_handle = p[2];
  e.mcl_handle = p[3];
  e.mdl_id = Get16(p, 4);
  return e;
}

// The three texts fill the record to its end: 14 + 36 = 50, 50 + 76 = 126, 126 + 36 = 162.
std::optional<SdpAppEvt> ParseSdpApp(const Bytes &p) {
  if (p.size() != 162)
    return std::nullopt;
  SdpAppEvt e;
  e.status = Get16(p, 0);
  e.addr = GetAddr(p, 2);
  e.num_records = p[8];
  e.rec_index = p[9];
  e.ctrl_psm = Get16(p, 10);
  e.mcap_sup_features = p[12];
  e.num_mdeps = p[13];
  e.name = GetText(p, 14, 36);
  e.desc = GetText(p, 50, 76);
  e.provider = GetText(p, 126, 36);
  return e;
}

// num_types keeps the value received, while types gets at most five entries, as many as 6 + 5 * 42
// = 216 bytes hold.
std::optional<SdpMdepEvt> ParseSdpMdep(const Bytes &p) {
  if (p.size() != 216)
    return std::nullopt;
  SdpMdepEvt e;
  e.rec_index = p[0];
  e.mdep_index = p[1];
  e.role = p[2];
  e.num_types = p[3];
  e.mdep_id = p[4];
  for (size_t i = 0; i < e.num_types && i < 5; i++) {
    size_t at = 6 + 42 * i;
    e.types.push_back({Get16(p, at), Get16(p, at + 2), Get16(p, at + 4), GetText(p, at + 6, 36)});
  }
  return e;
}

std::optional<RegisterRsp> ParseRegisterRsp(const Bytes &p) {
  if (p.size() != 14)
    return std::nullopt;
  RegisterRsp r;
  r.status = Get16(p, 0);
  r.app_handle = p[2];
  for (size_t i = 0; i < 5; i++)
    r.mdep_ids[i] = Get16(p, 4 + 2 * i);
  return r;
}

/* ---- the data socket ---- */

std::string HlSocket::Path(const std::string &dir, uint8_t uipc_channel) {
  // Channel 31 gives socket 0 and channel 33 gives socket 2.
  return dir + "/bt-hl-socket" + std::to_string(int(uipc_channel) - 31);
}

Bytes HlSocket::Frame(const Bytes &apdu) {
  // An APDU of 300 bytes starts with 0x2C 0x01. The length has 16 bits, so an APDU must stay below
  // 65536 bytes.
  Bytes b{uint8_t(apdu.size()), uint8_t(apdu.size() >> 8)};
  b.insert(b.end(), apdu.begin(), apdu.end());
  return b;
}

// The deadline is set once, so several short reads share one timeout. Bytes already in buf_ are
// used first; when time runs out they stay there for the next call, and bytes beyond n are kept
// too.
std::optional<Bytes> HlSocket::Receive(size_t n, ms timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (buf_.size() < n)
    if (!ReadMore(std::chrono::duration_cast<ms>(end - std::chrono::steady_clock::now())))
      return std::nullopt;
  Bytes out(buf_.begin(), buf_.begin() + long(n));
  buf_.erase(buf_.begin(), buf_.begin() + long(n));
  return out;
}

}  // namespace zivo::test::hl
