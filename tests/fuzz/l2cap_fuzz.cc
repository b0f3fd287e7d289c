// L2CAP from the link up: each record of the input is one received HCI ACL packet (handle,
// flags, length, data), so fragments, signalling commands and configuration options all come
// from the input. As at the daemon's start, the attribute and security channels are
// registered; a classic link (handle 0x0021) carries a basic channel the peer has opened and
// configured (our CID 0x0040), and an LE link (handle 0x0040, we are master) is up beside it.
// A protocol on PSM 0x1003 accepts every channel the peer opens.
#include <cstdint>

#include "fuzz_input.h"
#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "stack_harness.h"

namespace {

void FixedConn(BD_ADDR, BOOLEAN, UINT16, tBT_TRANSPORT) {}
void FixedData(BD_ADDR, BT_HDR *p) {
  GKI_freebuf(p);
}

void RegisterFixed(uint16_t cid) {
  tL2CAP_FIXED_CHNL_REG reg = {};
  reg.pL2CA_FixedConn_Cb = FixedConn;
  reg.pL2CA_FixedData_Cb = FixedData;
  reg.default_idle_tout = 60;
  L2CA_RegisterFixedChannel(cid, &reg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fuzz::StackStart(true);
  RegisterFixed(L2CAP_ATT_CID);
  RegisterFixed(L2CAP_SMP_CID);
  zivo::fuzz::StackOpenChannel({}, {});
  btu_cb.hcit_ble_acl_data_size = 27;
  l2c_link_processs_ble_num_bufs(8);
  BD_ADDR le = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x31};
  l2cble_conn_comp(0x0040, HCI_ROLE_MASTER, le, 0, 24, 0, 700);
  l2cble_notify_le_connection(le);
  zivo::fuzz::StackDispatch();
  zivo::fuzz::StackTakeSent();
  zivo::fuzz::Input in(data, size);
  while (!in.Empty()) {
    zivo::fuzz::Bytes pkt = in.Record(1100);
    zivo::fuzz::StackAclPacket(pkt.data(), uint16_t(pkt.size()));
  }
  zivo::fuzz::StackStop();
  return 0;
}
