#include "att_peer.h"

namespace zivo::test {

bool SendLeConnected(CtrlSim *sim, uint16_t handle, const std::array<uint8_t, 6> &addr,
                     uint8_t role) {
  Bytes p = {0x00, uint8_t(handle), uint8_t(handle >> 8), role, 0x00};
  p.insert(p.end(), addr.begin(), addr.end());
  p.insert(p.end(), {24, 0, 0, 0, 0xBC, 0x02, 0x00});
  return sim->SendLeMeta(0x01, p);
}

bool ConnectLePeer(CtrlSim *sim, uint16_t handle, const std::array<uint8_t, 6> &addr) {
  if (!SendLeConnected(sim, handle, addr))
    return false;
  if (!sim->WaitCommand(0x2016, std::chrono::seconds(2)))
    return true;
  return sim->SendLeMeta(0x04,
                         {0x00, uint8_t(handle), uint8_t(handle >> 8), 0, 0, 0, 0, 0, 0, 0, 0});
}

Bytes NextAtt(CtrlSim *sim, uint16_t handle, std::chrono::milliseconds timeout) {
  while (auto p = sim->WaitAcl(timeout)) {
    Bytes d = p->acl_data();
    if (p->handle() == handle && d.size() >= 4 && d[2] == 0x04 && d[3] == 0x00)
      return Bytes(d.begin() + 4, d.end());
  }
  return {};
}

bool SendAtt(CtrlSim *sim, uint16_t handle, const Bytes &pdu) {
  Bytes l2 = {uint8_t(pdu.size()), uint8_t(pdu.size() >> 8), 0x04, 0x00};
  l2.insert(l2.end(), pdu.begin(), pdu.end());
  return sim->SendAcl(handle, 2, l2);
}

}  // namespace zivo::test
