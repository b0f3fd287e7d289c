// The RDS decoder on what a receiver delivers: the input is cut into runs (a length byte, then
// that many bytes), each decoded from a buffer of exactly its size, so that the decoder's
// groups assembled across runs and its kept bytes are exercised; the callback reads each record
// whole and the texts its pointers name. A length byte of 0xFF resets the decoder instead.
#include <cstring>
#include <vector>

#include "bta/fm/bta_rds_api.h"

/* The application layer's trace level, which the server's trace module owns: off here. */
UINT8 appl_trace_level = 0;

namespace {

void Touch(const void *p, size_t n) {
  volatile UINT8 sum = 0;
  for (size_t i = 0; i < n; i++)
    sum = sum + static_cast<const UINT8 *>(p)[i];
}

void Text(const UINT8 *p) {
  if (p != nullptr)
    Touch(p, strlen(reinterpret_cast<const char *>(p)) + 1);
}

void Cback(tBTA_RDS_EVT event, tBTA_FM_RDS *p, UINT8) {
  Touch(p, sizeof(*p));
  switch (event) {
    case BTA_RDS_PS_EVT:
    case BTA_RDS_PTYN_EVT:
      Text(p->p_data);
      break;
    case BTA_RDS_RT_EVT:
      Text(p->rt.p_data);
      break;
    case BTA_RDS_PTY_EVT:
      Text(reinterpret_cast<const UINT8 *>(p->pty.p_str));
      break;
    case BTA_RDS_EON_EVT:
      if (p->eon.sub_code == BTA_RDS_EON_PS || p->eon.sub_code == BTA_RDS_EON_PTY)
        Text(p->eon.data.p_data);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  BTA_FmRDSInitDecoder();
  BTA_FmRDSRegister(size > 0 && (data[0] & 1) ? BTA_FM_RBDS : BTA_FM_RDS, BTA_RDS_FEAT_ALL, Cback,
                    0);
  BTA_FmRDSResetDecoder(0);
  size_t pos = 0;
  while (pos < size) {
    size_t n = data[pos++];
    if (n == 0xFF) {
      BTA_FmRDSResetDecoder(0);
      continue;
    }
    if (n > size - pos)
      n = size - pos;
    std::vector<uint8_t> own(data + pos, data + pos + n);
    pos += n;
    BTA_FmRDSDecode(0, own.empty() ? nullptr : own.data(), uint16_t(own.size()));
  }
  return 0;
}
