// Link-level fakes of what the device manager's link, power, EIR, LE and vendor parts call
// below them. Calls are recorded in btafake::g.calls ("Name arg ..."); answers come from here.
#ifndef BTA_LINK_FAKES_H
#define BTA_LINK_FAKES_H

#include <map>
#include <string>
#include <vector>

#include "bta_fakes.h"

namespace linkfake {

struct State {
  tBTM_STATUS switch_role_status = BTM_CMD_STARTED;
  tBTM_CMPL_CB *switch_role_cb = nullptr;
  std::map<btafake::Addr, uint8_t> power_mode;  // BTM_ReadPowerMode's answer per peer
  tBTM_STATUS set_power_status = BTM_CMD_STARTED;
  uint8_t local_features[8] = {};
  uint8_t remote_features[8] = {};
  uint16_t manufacturer = 0;
  uint16_t lmp_subversion = 0;
  uint8_t qlmr_features[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t hci_version = 9;
  std::string local_name = "zivo";
  tBTM_STATUS phy_status = BTM_CMD_STARTED;
  std::vector<std::vector<uint8_t>> eirs;  // the 240 bytes of every EIR written
  uint32_t vorp_bits = 0;
  tBTM_STATUS vendor_status = BTM_CMD_STARTED;
  // Condition records the vendor filter functions were handed, copied as they arrived.
  std::vector<uint8_t> apcf_data, apcf_mask;
  bool scatternet = false;
  int scatternet_calls = 0;
  bool hh_known = false;
};
extern State s;
void Reset();

}  // namespace linkfake

#endif
