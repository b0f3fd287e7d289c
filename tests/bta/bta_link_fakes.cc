// Link-level fakes for the device manager's link, power, EIR, LE and vendor parts.
#include "bta_link_fakes.h"

#include <cstring>

#include "bta/qlmr/bta_qlmr_int.h"
#include "gki/gki.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/qlmr/qlmr_int.h"

namespace linkfake {
State s;
void Reset() {
  // Assigning in place restores the header's defaults and drops captures, yet the feature arrays
  // keep their addresses, so pointers handed out earlier then see the defaults. Recorded call
  // lines are held elsewhere and stay.
  s = State();
}
}  // namespace linkfake

using linkfake::s;

using btafake::Log;

// Links and roles.
tBTM_STATUS BTM_SwitchRole(BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB *p_cb) {
  // Only the last address byte is logged, so peers in a test must differ there: an address ending
  // in 0xA1 shows as "a1".
  Log("BTM_SwitchRole %02x %d", remote_bd_addr[5], new_role);
  // The callback is stored, not run. The test has to call it to complete the switch, and a second
  // request replaces the first one's callback.
  s.switch_role_cb = p_cb;
  return s.switch_role_status;
}
tBTM_STATUS BTM_SetLinkPolicy(BD_ADDR remote_bda, UINT16 *settings) {
  Log("BTM_SetLinkPolicy %02x 0x%04x", remote_bda[5], *settings);
  return BTM_CMD_STARTED;
}
UINT8 *BTM_ReadLocalFeatures(void) {
  return s.local_features;
}
UINT8 *BTM_ReadRemoteFeatures(BD_ADDR) {
  return s.remote_features;
}
UINT16 btm_get_acl_disc_reason_code(BD_ADDR) {
  return 0x13;
}
UINT8 L2CA_SetDesireRole(UINT8 new_role) {
  Log("L2CA_SetDesireRole %d", new_role);
  // Echoing the requested role makes the request look granted.
  return new_role;
}
tBTM_STATUS BTM_ReadRSSI(BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB *) {
  // The callback is dropped, so the started status is never followed by a result from here.
  Log("BTM_ReadRSSI %02x %d", remote_bda[5], transport);
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_ReadLinkQuality(BD_ADDR remote_bda, tBTM_CMPL_CB *) {
  Log("BTM_ReadLinkQuality %02x", remote_bda[5]);
  return BTM_CMD_STARTED;
}

// Power modes.
tBTM_STATUS BTM_PmRegister(UINT8 mask, UINT8 *p_pm_id, tBTM_PM_STATUS_CBACK *) {
  Log("BTM_PmRegister %d", mask);
  *p_pm_id = 1;
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetPowerMode(UINT8, BD_ADDR remote_bda, tBTM_PM_PWR_MD *p_mode) {
  Log("BTM_SetPowerMode %02x %d {%d, %d, %d, %d}", remote_bda[5], p_mode->mode, p_mode->max,
      p_mode->min, p_mode->attempt, p_mode->timeout);
  // The request does not touch s.power_mode, so BTM_ReadPowerMode keeps its earlier answer until
  // the test changes the map.
  return s.set_power_status;
}
tBTM_STATUS BTM_ReadPowerMode(BD_ADDR remote_bda, UINT8 *p_mode) {
  // find() rather than operator[] keeps a query from inserting an entry; a peer without one reads
  // as active.
  auto it = s.power_mode.find(btafake::ToAddr(remote_bda));
  *p_mode = it == s.power_mode.end() ? BTM_PM_MD_ACTIVE : it->second;
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetSsrParams(BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to,
                             UINT16 min_loc_to) {
  Log("BTM_SetSsrParams %02x %d %d %d", remote_bda[5], max_lat, min_rmt_to, min_loc_to);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO *p_vers) {
  // Clearing the whole record first makes the fields not set below read as 0 instead of the
  // caller's leftovers.
  memset(p_vers, 0, sizeof(*p_vers));
  p_vers->manufacturer = s.manufacturer;
  p_vers->hci_version = s.hci_version;
  p_vers->lmp_subversion = s.lmp_subversion;
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetLinkSuperTout(BD_ADDR remote_bda, UINT16 timeout) {
  Log("BTM_SetLinkSuperTout %02x %d", remote_bda[5], timeout);
  return BTM_CMD_STARTED;
}

// EIR: service i of the fake service table is UUID 0x1100 + i.
tBTM_STATUS BTM_ReadLocalDeviceName(char **p_name) {
  *p_name = (char *)s.local_name.c_str();
  // The name points into s.local_name's own buffer, so it holds only until that string changes or
  // Reset() runs.
  return BTM_SUCCESS;
}
BOOLEAN BTM_HasEirService(UINT32 *p_eir_uuid, UINT16 uuid16) {
  // The table covers 64 UUIDs in two 32-bit words. This range check also keeps the word index
  // below 2.
  if (uuid16 < 0x1100 || uuid16 >= 0x1140)
    return FALSE;
  int i = uuid16 - 0x1100;
  // For example, 0x1124 gives i = 36, which is bit 4 of word 1.
  return (p_eir_uuid[i / 32] >> (i % 32)) & 1;
}
void BTM_AddEirService(UINT32 *p_eir_uuid, UINT16 uuid16) {
  // A UUID outside the table is ignored without notice, and adding one twice leaves the same bit
  // set.
  if (uuid16 >= 0x1100 && uuid16 < 0x1140)
    p_eir_uuid[(uuid16 - 0x1100) / 32] |= 1u << ((uuid16 - 0x1100) % 32);
}
void BTM_RemoveEirService(UINT32 *p_eir_uuid, UINT16 uuid16) {
  if (uuid16 >= 0x1100 && uuid16 < 0x1140)
    p_eir_uuid[(uuid16 - 0x1100) / 32] &= ~(1u << ((uuid16 - 0x1100) % 32));
}
// Lists the set services in ascending order and advances the caller's *p past what was written,
// two bytes for each.
UINT8 BTM_GetEirSupportedServices(UINT32 *p_eir_uuid, UINT8 **p, UINT8 max_num_uuid16,
                                  UINT8 *p_num_uuid16) {
  *p_num_uuid16 = 0;
  for (int i = 0; i < 64; i++) {
    if (!((p_eir_uuid[i / 32] >> (i % 32)) & 1))
      continue;
    // The limit is tested only when another set bit turns up, so a list that fits exactly counts
    // as complete. With three services and a maximum of 2, two are written and "more" is returned;
    // with a maximum of 3, the list is complete.
    if (*p_num_uuid16 >= max_num_uuid16)
      return BTM_EIR_MORE_16BITS_UUID_TYPE;
    UINT16_TO_STREAM(*p, 0x1100 + i);
    (*p_num_uuid16)++;
  }
  return BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
}
tBTM_STATUS BTM_WriteEIR(BT_HDR *p_buff) {
  // The data is taken from a fixed 4 bytes past the header, and the full BTM_EIR_MAX_LEN is copied
  // whatever length the buffer states, so the buffer must hold that much.
  UINT8 *p = (UINT8 *)(p_buff + 1) + 4;
  s.eirs.emplace_back(p, p + BTM_EIR_MAX_LEN);
  // This function owns the buffer once called, and frees it only after the copy above.
  GKI_freebuf(p_buff);
  return BTM_SUCCESS;
}

// LE.
tBTM_STATUS BTM_BleStackEnable(BOOLEAN enable) {
  Log("BTM_BleStackEnable %d", enable);
  return BTM_SUCCESS;
}
BOOLEAN BTM_BleSetBgConnType(tBTM_BLE_CONN_TYPE t, tBTM_BLE_SEL_CBACK *) {
  Log("BTM_BleSetBgConnType %d", t);
  return TRUE;
}
void BTM_BleSetPrefConnParams(BD_ADDR, UINT16 min_conn_int, UINT16 max_conn_int,
                              UINT16 slave_latency, UINT16 supervision_tout) {
  Log("BTM_BleSetPrefConnParams %d %d %d %d", min_conn_int, max_conn_int, slave_latency,
      supervision_tout);
}
void BTM_BleSetConnScanParams(UINT16 a, UINT16 b) {
  Log("BTM_BleSetConnScanParams %d %d", a, b);
}
BOOLEAN L2CA_UpdateBleConnParams(BD_ADDR, UINT16 a, UINT16 b, UINT16 c, UINT16 d) {
  Log("L2CA_UpdateBleConnParams %d %d %d %d", a, b, c, d);
  // FALSE sends the caller down its refusal path even though the call is logged.
  return FALSE;
}
tBTM_STATUS BTM_BleConfigPrivacy(BOOLEAN privacy_mode) {
  Log("BTM_BleConfigPrivacy %d", privacy_mode);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_BleSetAdvParams(UINT16 a, UINT16 b, tBLE_BD_ADDR *, UINT8 m) {
  Log("BTM_BleSetAdvParams %d %d %d", a, b, m);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_BleWriteAdvData(tBTM_BLE_AD_MASK mask, tBTM_BLE_ADV_DATA *) {
  Log("BTM_BleWriteAdvData 0x%x", mask);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_BleWriteScanRsp(tBTM_BLE_AD_MASK mask, tBTM_BLE_ADV_DATA *) {
  Log("BTM_BleWriteScanRsp 0x%x", mask);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetDataChannelPDULength(BD_ADDR, UINT16 len) {
  Log("BTM_SetDataChannelPDULength %d", len);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_BleSetDefaultPhy(UINT8 all_phys, UINT8 tx_phy, UINT8 rx_phy) {
  Log("BTM_BleSetDefaultPhy 0x%02x %d %d", all_phys, tx_phy, rx_phy);
  // phy_status answers all three PHY calls, so a test cannot fail just one of them.
  return s.phy_status;
}
tBTM_STATUS BTM_BleSetPhy(BD_ADDR, UINT8 all_phys, UINT8 tx_phy, UINT8 rx_phy, UINT16 phy_opt) {
  Log("BTM_BleSetPhy 0x%02x %d %d %d", all_phys, tx_phy, rx_phy, phy_opt);
  return s.phy_status;
}
tBTM_STATUS BTM_BleReadPhy(BD_ADDR) {
  Log("BTM_BleReadPhy");
  return s.phy_status;
}

// Vendor.
tBTM_STATUS BTM_ConfigI2SPCM(UINT16 codec_type, UINT8 role, UINT8 sample_rate, UINT8 clock_rate) {
  Log("BTM_ConfigI2SPCM %d %d %d %d", codec_type, role, sample_rate, clock_rate);
  return BTM_SUCCESS;
}
UINT32 BTM_ReadVORPFeatureBits(BD_ADDR) {
  return s.vorp_bits;
}
UINT8 *BTM_ReadQlmrFeatures(void) {
  return s.qlmr_features;
}
tBTM_STATUS BTM_BleEnableFilterCondition(BOOLEAN enable, tBLE_BD_ADDR *, tBTM_BLE_PF_CMPL_CBACK *) {
  Log("BTM_BleEnableFilterCondition %d", enable);
  // vendor_status is shared by the filter, RSSI monitor and TBFC suspend calls. The completion
  // callback is dropped.
  return s.vendor_status;
}
tBTM_STATUS BTM_BleCfgFilterCondition(tBTM_BLE_PF_ACTION action, tBTM_BLE_PF_COND_TYPE cond_type,
                                      tBTM_BLE_PF_COND_PARAM *, tBTM_BLE_PF_CMPL_CBACK *) {
  Log("BTM_BleCfgFilterCondition %d %d", action, cond_type);
  return s.vendor_status;
}
tBTM_STATUS BTM_BleAPCFEnable(BOOLEAN enable, tBTM_BLE_APCF_ENABLE_CMPL_CBACK *) {
  Log("BTM_BleAPCFEnable %d", enable);
  return s.vendor_status;
}
tBTM_STATUS BTM_BleAPCFCfgFilter(tBTM_BLE_APCF_COND_OP action, tBTM_BLE_APCF_COND_TYPE cond_type,
                                 tBTM_BLE_APCF_FILT_INDEX filter_index,
                                 tBTM_BLE_APCF_COND_PARAM *p_cond, tBTM_BLE_APCF_CFG_CMPL_CBACK *) {
  Log("BTM_BleAPCFCfgFilter %d %d %d", action, cond_type, filter_index);
  // The bytes are copied during the call, so the test can inspect them without relying on the
  // caller's memory. A call without data leaves the previous capture in place.
  if (p_cond && p_cond->data.p_data)
    s.apcf_data.assign(p_cond->data.p_data, p_cond->data.p_data + p_cond->data.data_len);
  // The mask has no length of its own: data_len applies to it too, so it must be as long as the
  // data.
  if (p_cond && p_cond->data.p_data_mask)
    s.apcf_mask.assign(p_cond->data.p_data_mask, p_cond->data.p_data_mask + p_cond->data.data_len);
  return s.vendor_status;
}
tBTM_STATUS BTM_BleMonitorLinkRSSI(BD_ADDR, UINT8 alert_mask, INT8 lo, INT8 range, INT8 hi,
                                   tBTM_BLE_RSSI_CBACK *) {
  Log("BTM_BleMonitorLinkRSSI %d %d %d %d", alert_mask, lo, range, hi);
  return s.vendor_status;
}
tBTM_STATUS BTM_BleMonitorAdvRSSI(UINT8 alert_mask, INT8 lo, INT8 range, INT8 hi,
                                  tBTM_BLE_RSSI_CBACK *) {
  Log("BTM_BleMonitorAdvRSSI %d %d %d %d", alert_mask, lo, range, hi);
  return s.vendor_status;
}
tBTM_STATUS BTM_BleScatternetEnable(BOOLEAN enable) {
  s.scatternet = enable;
  // These calls are not logged; the counter lets a test tell a repeated request from a single one.
  s.scatternet_calls++;
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_BleDynamicScanEnable(BOOLEAN enable) {
  Log("BTM_BleDynamicScanEnable %d", enable);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_TBFCSuspend(UINT8, BD_ADDR) {
  Log("BTM_TBFCSuspend");
  return s.vendor_status;
}
tBTM_STATUS BTM_SetRemoteDevTBFCMode(BD_ADDR, UINT8 scan_mode) {
  Log("BTM_SetRemoteDevTBFCMode %d", scan_mode);
  return BTM_SUCCESS;
}

// The HID host: its device data are available only when the test says so.
#include "bta/hh/bta_hh_api.h"
void bta_hh_link_up(BD_ADDR) {}
void bta_hh_link_down(BD_ADDR) {}
tBTA_HH_STATUS bta_hh_read_ssr_param(BD_ADDR, UINT16 *p_max_ssr_lat, UINT16 *p_min_ssr_tout) {
  // While the device is unknown the outputs stay untouched, so the caller must check the status
  // before using them.
  if (!s.hh_known)
    return BTA_HH_ERR;
  *p_max_ssr_lat = 100;
  *p_min_ssr_tout = 4;
  return BTA_HH_OK;
}
tBTA_HH_STATUS bta_hh_read_sto_param(BD_ADDR, UINT16 *p_sto) {
  // The same flag governs both reads, so the SSR and timeout values become available together.
  if (!s.hh_known)
    return BTA_HH_ERR;
  *p_sto = 3200;
  return BTA_HH_OK;
}
