// BNEP from peers: the device takes the roles the first input byte gives (PANU, GN, NAP), up to
// three peers open channels, and each further step is a packet from one of them, a change of
// L2CAP congestion, a frame the device sends, or time passing. L2CAP's channel calls and the
// security check are the PAN unit test's link-level fakes; the PAN service runs on top. After
// every step the layers must agree: BNEP's queues stay bounded and every PAN connection names a
// BNEP block in use.
#include <cstdint>
#include <cstring>

#include "bta/pan/bta_pan_api.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pan_fakes.h"
#include "stack/bnep/bnep_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_int.h"

namespace {

const BD_ADDR kUs = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};

void Cback(tBTA_PAN_EVT, tBTA_PAN *) {}

using panfake::Reg;
using panfake::Run;

void Open(uint8_t n) {
  const uint8_t a[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, n};
  panfake::PeerOpens(a, uint16_t(0x40 + n));
}

void Check() {
  for (auto &b : bnep_cb.bcb)
    ZIVO_FUZZ_CHECK(b.xmit_q.count <= BNEP_MAX_XMITQ_DEPTH);
  for (auto &c : pan_cb.pcb) {
    if (c.con_state == PAN_STATE_CONNECTED) {
      ZIVO_FUZZ_CHECK(c.handle >= 1 && c.handle <= BNEP_MAX_CONNECTIONS);
      ZIVO_FUZZ_CHECK(bnep_cb.bcb[c.handle - 1].con_state != BNEP_STATE_IDLE);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  panfake::StackUp(Cback, false);

  Input in(data, size);
  tBTA_PAN_ROLE role = tBTA_PAN_ROLE(in.Byte() & 0x07);
  tBTA_PAN_ROLE_INFO info[3] = {{"", 1, 0}, {"", 2, 0}, {"", 3, 0}};
  BTA_PanSetRole(role, &info[0], &info[1], &info[2]);
  Run();
  for (uint8_t n = 1; n <= 3; n++)
    Open(n);

  while (!in.Empty()) {
    uint8_t op = in.Byte();
    uint16_t cid = uint16_t(0x41 + (op >> 6) % 3);
    switch (op & 0x07) {
      case 0:
      case 1:
      case 2: {
        Bytes pkt = in.Record(1800);
        if (bnepu_find_bcb_by_cid(cid) != nullptr || (op & 0x08))
          panfake::PeerSends(cid, pkt.data(), pkt.size());
        break;
      }
      case 3:
        if (bnepu_find_bcb_by_cid(cid) != nullptr)
          Reg()->pL2CA_CongestionStatus_Cb(cid, (op & 0x08) != 0);
        Run();
        break;
      case 4: {
        Bytes frame = in.Record(1700);
        BD_ADDR dst = {uint8_t(op & 0x10 ? 0x01 : 0x00), 0x1B, 0xDC, 0x0F, 0x00,
                       uint8_t(1 + (op >> 6) % 3)};
        for (auto &c : pan_cb.pcb)
          if (c.con_state == PAN_STATE_CONNECTED)
            PAN_Write(c.handle, dst, (UINT8 *)kUs, 0x0800, frame.data(), uint16_t(frame.size()),
                      (op & 0x08) != 0);
        Run();
        break;
      }
      case 5:
        for (int i = 0; i < 1 + (op >> 3); i++)
          panfake::Second();
        break;
      case 6:
        if (bnepu_find_bcb_by_cid(cid) == nullptr)
          Open(uint8_t(cid - 0x40));
        break;
      default:
        if (bnepu_find_bcb_by_cid(cid) != nullptr)
          Reg()->pL2CA_DisconnectInd_Cb(cid, FALSE);
        Run();
        break;
    }
    panfake::S().writes.clear();
    panfake::S().tx.clear();
    Check();
  }

  panfake::StackDown();
  zivo::fake::Reset();
  return 0;
}
