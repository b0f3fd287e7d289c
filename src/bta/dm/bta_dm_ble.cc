/* Device manager: LE controls and the vendor LE requests. Thin actions hand each request to
 * the LE device manager below, to L2CAP, or to the vendor handler of the connection
 * manager; two callbacks turn the LE connection-update and PHY reports into events for the
 * application's callbacks. All in the stack task. */
#include <string.h>

#include "bta/qlmr/bta_qlmr_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/l2cap/l2c_api.h"

// Binary 111, one bit for each of the three primary LE advertising channels 37, 38 and 39. It is
// the channel map passed on with the advertising parameters, so the caller has no say in the
// channels used.
#define BTA_DM_BLE_ALL_CHANNELS 7
/* All-PHYs preference bits: no transmitter, no receiver preference. */
#define BTA_DM_NO_TX_PHY_PREF 0x01
// Both bits may be set together: 0x01 | 0x02 = 0x03 leaves both directions open.
#define BTA_DM_NO_RX_PHY_PREF 0x02

// As in the other actions here, the cast holds only if the message was posted as this request's
// own record, since the type is not checked at run time. The trace uses the error level for an
// ordinary switch in either direction, so its appearance in a log does not mean a failure.
void bta_dm_ble_enable(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_ENABLE *p = (tBTA_DM_API_BLE_ENABLE *)p_data;
  APPL_TRACE_ERROR("Turn on BLE host stack support? %d", p->enable);
  BTM_BleStackEnable(p->enable);
}

void bta_dm_ble_set_bg_conn_type(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_SET_BG_CONN_TYPE *p = (tBTA_DM_API_BLE_SET_BG_CONN_TYPE *)p_data;
  BTM_BleSetBgConnType(p->bg_conn_type, p->p_select_cback);
}

void bta_dm_ble_set_conn_params(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_CONN_PARAMS *p = (tBTA_DM_API_BLE_CONN_PARAMS *)p_data;
  BTM_BleSetPrefConnParams(p->peer_bda, p->conn_int_min, p->conn_int_max, p->slave_latency,
                           p->supervision_tout);
}

void bta_dm_ble_set_scan_params(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_SCAN_PARAMS *p = (tBTA_DM_API_BLE_SCAN_PARAMS *)p_data;
  BTM_BleSetConnScanParams(p->scan_int, p->scan_window);
}

// The Boolean result from L2CAP says only whether the request was taken. A refusal ends in the
// log, with no event sent to the application from here.
void bta_dm_ble_update_conn_params(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_UPDATE_CONN_PARAM *p = (tBTA_DM_API_UPDATE_CONN_PARAM *)p_data;
  if (!L2CA_UpdateBleConnParams(p->bd_addr, p->min_int, p->max_int, p->latency, p->timeout))
    APPL_TRACE_ERROR("Update connection parameter failed!");
}

// There is one slot for the whole device manager, so a later registration replaces the earlier
// one. Registering NULL empties the slot, after which bta_dm_ble_cback drops its reports.
void bta_dm_ble_reg_cback(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_REG_CBACK *p = (tBTA_DM_API_BLE_REG_CBACK *)p_data;
  if (bta_dm_cb.p_ble_cback)
    APPL_TRACE_WARNING("bta_dm_ble_reg_cback, already registered, overwrite");
  bta_dm_cb.p_ble_cback = p->p_cback;
}

void bta_dm_ble_config_local_privacy(tBTA_DM_MSG *p_data) {
  BTM_BleConfigPrivacy(((tBTA_DM_API_LOCAL_PRIVACY *)p_data)->privacy_enable);
}

// p_dir_bda goes on as the pointer found in the request; the address behind it is not copied here.
void bta_dm_ble_set_adv_params(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_ADV_PARAMS *p = (tBTA_DM_API_BLE_ADV_PARAMS *)p_data;
  BTM_BleSetAdvParams(p->adv_int_min, p->adv_int_max, p->p_dir_bda, BTA_DM_BLE_ALL_CHANNELS);
}

// One action serves both advertising data and scan response data, with is_scan_rsp choosing the
// write. p_adv_cfg arrives untyped and must point to a tBTM_BLE_ADV_DATA, with data_mask telling
// which of its parts count.
void bta_dm_ble_set_adv_config(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_SET_ADV_CONFIG *p = (tBTA_DM_API_SET_ADV_CONFIG *)p_data;
  tBTM_STATUS status = p->is_scan_rsp
                           ? BTM_BleWriteScanRsp(p->data_mask, (tBTM_BLE_ADV_DATA *)p->p_adv_cfg)
                           : BTM_BleWriteAdvData(p->data_mask, (tBTM_BLE_ADV_DATA *)p->p_adv_cfg);
  // The callback is optional. It runs inside this action, straight after the write returns, and
  // gets the status of that call.
  if (p->p_adv_data_cback)
    p->p_adv_data_cback(status);
}

void bta_dm_ble_set_data_len(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_SET_DATA_LEN *p = (tBTA_DM_API_BLE_SET_DATA_LEN *)p_data;
  if (BTM_SetDataChannelPDULength(p->remote_bda, p->tx_data_length) != BTM_SUCCESS)
    APPL_TRACE_WARNING("bta_dm_ble_set_data_len failed");
}

// Shared by the link and advertising monitors, which differ in the vendor event and in whether an
// address counts.
static void bta_dm_ble_rssi_monitor(UINT16 vs_event, tBTA_DM_MSG *p_data, BOOLEAN with_addr) {
  tBTA_DM_API_RSSI_MONITOR *p = (tBTA_DM_API_RSSI_MONITOR *)p_data;
  tBTA_SYS_VS_BLE_RSSI_MONITOR vs;
  // Clearing comes first because the address is copied only for a link. The advertising monitor
  // therefore hands over an all-zero address instead of stack leftovers.
  memset(&vs, 0, sizeof(vs));
  if (with_addr)
    bdcpy(vs.bd_addr, p->conn_bda);
  vs.alert_mask = p->alert_mask;
  vs.low_threshold = p->low_threshold;
  vs.range = p->range;
  vs.hi_threshold = p->hi_threshold;
  vs.p_cback = p->p_cback;
  bta_sys_vs_hdl(vs_event, &vs);
}

void bta_dm_ble_rssi_monitor_link(tBTA_DM_MSG *p_data) {
  bta_dm_ble_rssi_monitor(BTA_VS_BLE_RSSI_CONN_EVT, p_data, TRUE);
}

void bta_dm_ble_rssi_monitor_adv(tBTA_DM_MSG *p_data) {
  bta_dm_ble_rssi_monitor(BTA_VS_BLE_RSSI_ADV_EVT, p_data, FALSE);
}

// The vendor record is a local filled by position, so the values must stay in the order of its
// fields. It ceases to exist when this action returns, whereas p_cond_param is passed on as the
// caller's own pointer. The same pattern holds for the vendor requests below.
void bta_dm_cfg_filter_cond(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_CFG_FILTER_COND *p = (tBTA_DM_API_CFG_FILTER_COND *)p_data;
  tBTA_SYS_VS_BLE_ADV_PF_COND vs = {p->action, (INT8)p->cond_type, p->p_cond_param,
                                    p->p_cmpl_cback};
  bta_sys_vs_hdl(BTA_VS_BLE_ADV_PF_COND_EVT, &vs);
}

void bta_dm_enable_adv_filter(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_ENABLE_ADV_FILTER *p = (tBTA_DM_API_ENABLE_ADV_FILTER *)p_data;
  tBTA_SYS_VS_BLE_ADV_PF_ENABLE vs = {p->enable, p->p_target, p->p_cmpl_cback};
  bta_sys_vs_hdl(BTA_VS_BLE_ADV_PF_ENABLE_EVT, &vs);
}

void bta_dm_cfg_apcf_cond(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_CFG_APCF_COND *p = (tBTA_DM_API_CFG_APCF_COND *)p_data;
  tBTA_SYS_VS_BLE_APCF_COND vs = {p->action, p->filter_index, (INT8)p->cond_type, p->p_cond_param,
                                  p->p_cmpl_cback};
  bta_sys_vs_hdl(BTA_VS_BLE_APCF_COND_EVT, &vs);
}

void bta_dm_enable_apcf(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_ENABLE_APCF *p = (tBTA_DM_API_ENABLE_APCF *)p_data;
  tBTA_SYS_VS_BLE_APCF_ENABLE vs = {p->enable, p->p_cmpl_cback};
  bta_sys_vs_hdl(BTA_VS_BLE_APCF_ENABLE_EVT, &vs);
}

void bta_dm_ble_qlmr_feat_enable(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_QLMR_FEATURE *p = (tBTA_DM_API_BLE_QLMR_FEATURE *)p_data;
  // The feature number has no field of its own in the request: it travels in the header's
  // layer_specific. The cast keeps the low byte only, so 0x0102 would arrive as 0x02.
  tBTA_SYS_VS_BLE_FEAT_ENABLE vs = {(UINT8)p->hdr.layer_specific, p->enable};
  bta_sys_vs_hdl(BTA_VS_BLE_FEAT_ENABLE_EVT, &vs);
}

void bta_dm_ble_multi_adv_enb(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_MULTI_ADV_ENB *p = (tBTA_DM_API_BLE_MULTI_ADV_ENB *)p_data;
  tBTA_SYS_VS_BLE_MULTI_ADV_ENB vs = {p->p_params, p->p_ref, p->p_cback};
  bta_sys_vs_hdl(BTA_VS_BLE_MULTI_ADV_ENB_EVT, &vs);
}

void bta_dm_ble_multi_adv_param_upd(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_MULTI_ADV_PARAM *p = (tBTA_DM_API_BLE_MULTI_ADV_PARAM *)p_data;
  tBTA_SYS_VS_BLE_MULTI_ADV_PARAM vs = {p->inst_id, p->p_params};
  bta_sys_vs_hdl(BTA_VS_BLE_MULTI_ADV_PARAM_EVT, &vs);
}

void bta_dm_ble_multi_adv_data(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_MULTI_ADV_DATA *p = (tBTA_DM_API_BLE_MULTI_ADV_DATA *)p_data;
  tBTA_SYS_VS_BLE_MULTI_ADV_DATA vs = {p->inst_id, p->is_scan_rsp, p->data_mask, p->p_data};
  bta_sys_vs_hdl(BTA_VS_BLE_MULTI_ADV_DATA_EVT, &vs);
}

void btm_dm_ble_multi_adv_disable(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_MULTI_ADV_DISABLE *p = (tBTA_DM_API_BLE_MULTI_ADV_DISABLE *)p_data;
  tBTA_SYS_VS_BLE_MULTI_ADV_DISABLE vs = {p->inst_id};
  bta_sys_vs_hdl(BTA_VS_BLE_MULTI_ADV_DISABLE_EVT, &vs);
}

void bta_dm_set_tbfc_scan_mode(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_SET_TBFC_MODE *p = (tBTA_DM_API_SET_TBFC_MODE *)p_data;
  // Filled field by field because an address is an array, which braces cannot initialise from
  // another array.
  tBTA_SYS_VS_TBFC_SCAN_MODE vs;
  bdcpy(vs.bd_addr, p->bd_addr);
  vs.mode = p->mode;
  bta_sys_vs_hdl(BTA_VS_SET_TBFC_MODE_EVT, &vs);
}

void bta_dm_ble_reg_phy_cback(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_REG_PHY *p = (tBTA_DM_API_BLE_REG_PHY *)p_data;
  if (bta_dm_cb.p_ble_phy_cback)
    APPL_TRACE_WARNING("bta_dm_ble_reg_phy_cback, already registered, overwrite");
  bta_dm_cb.p_ble_phy_cback = p->p_cback;
}

// Builds the all-PHYs argument from the two masks, where a mask of 0 means no preference for that
// direction. For example, tx_phy 0 with rx_phy 2 gives 0x01, both 0 gives 0x03, and two nonzero
// masks give 0.
static UINT8 bta_dm_all_phys(UINT8 tx_phy, UINT8 rx_phy) {
  UINT8 all_phys = 0;
  if (tx_phy == 0)
    all_phys |= BTA_DM_NO_TX_PHY_PREF;
  if (rx_phy == 0)
    all_phys |= BTA_DM_NO_RX_PHY_PREF;
  return all_phys;
}

/* A PHY request the device manager refused at once is reported failed. */
static void bta_dm_ble_phy_failed(UINT8 event, BD_ADDR bd_addr) {
  tBTA_DM_BLE_PHY_CBACK *p_cback = bta_dm_cb.p_ble_phy_cback;
  if (p_cback == NULL) {
    APPL_TRACE_DEBUG("bta phy callback not registered:%p, p_data:%p", (void *)p_cback,
                     (void *)NULL);
    return;
  }
  tBTA_DM_BLE_PHY phy;
  // Zeroing makes the PHY fields of a failure report read 0, and the address too when none is
  // given.
  memset(&phy, 0, sizeof(phy));
  // status is the first field of every record in the union, so this one store also serves the
  // default-PHY event, whose record holds nothing else.
  phy.read_phy.status = BTA_FAILURE;
  if (bd_addr)
    bdcpy(phy.read_phy.bd_addr, bd_addr);
  p_cback(event, &phy);
}

void bta_dm_ble_set_default_phy(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_SET_DEFAULT_PHY *p = (tBTA_DM_API_BLE_SET_DEFAULT_PHY *)p_data;
  APPL_TRACE_DEBUG("bta_dm_ble_set_default_phy");
  // Only BTM_CMD_STARTED leaves the outcome to a later report. Any other return, even BTM_SUCCESS,
  // is reported as a failure at once. No address is passed because the default belongs to no
  // single link.
  if (BTM_BleSetDefaultPhy(bta_dm_all_phys(p->tx_phy, p->rx_phy), p->tx_phy, p->rx_phy) !=
      BTM_CMD_STARTED) {
    APPL_TRACE_ERROR("bta_dm_ble_set_default_phy failed");
    bta_dm_ble_phy_failed(BTA_DM_BLE_SET_DEFAULT_PHY_EVT, NULL);
  }
}

void bta_dm_ble_set_phy(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_SET_PHY *p = (tBTA_DM_API_BLE_SET_PHY *)p_data;
  APPL_TRACE_DEBUG("bta_dm_ble_set_phy");
  if (BTM_BleSetPhy(p->bd_addr, bta_dm_all_phys(p->tx_phy, p->rx_phy), p->tx_phy, p->rx_phy,
                    p->phy_opt) != BTM_CMD_STARTED) {
    APPL_TRACE_ERROR("bta_dm_ble_set_phy failed");
    // A refused change is reported as a PHY update event, the same event that carries a completed
    // change, so the application handles both in one place.
    bta_dm_ble_phy_failed(BTA_DM_BLE_PHY_UPDATE_EVT, p->bd_addr);
  }
}

void bta_dm_ble_read_phy(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_BLE_READ_PHY *p = (tBTA_DM_API_BLE_READ_PHY *)p_data;
  APPL_TRACE_DEBUG("bta_dm_ble_read_phy");
  if (BTM_BleReadPhy(p->bd_addr) != BTM_CMD_STARTED) {
    APPL_TRACE_ERROR("bta_dm_ble_read_phy failed");
    bta_dm_ble_phy_failed(BTA_DM_BLE_READ_PHY_EVT, p->bd_addr);
  }
}

// Turns the stack's PHY reports into the application's records. The data is rebuilt in a local
// union, so the application must copy what it wants to keep before its callback returns.
void bta_dm_ble_phy_cback(UINT8 event, tBTM_BLE_PHY_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_dm_ble_phy_cback event:%d", event);
  tBTA_DM_BLE_PHY_CBACK *p_cback = bta_dm_cb.p_ble_phy_cback;
  if (p_cback == NULL || p_data == NULL) {
    APPL_TRACE_WARNING("bta phy callback not registered:%p, p_data:%p", (void *)p_cback,
                       (void *)p_data);
    return;
  }
  tBTA_DM_BLE_PHY phy;
  memset(&phy, 0, sizeof(phy));
  switch (event) {
    case BTM_BLE_SET_DEFAULT_PHY_EVT:
      phy.set_default_phy.status =
          p_data->set_default_phy.status == BTM_SUCCESS ? BTA_SUCCESS : BTA_FAILURE;
      break;
    // Both events are read through read_phy, which relies on the stack giving them the same
    // layout. On the application's side read_phy and phy_update are the same type.
    case BTM_BLE_READ_PHY_EVT:
    case BTM_BLE_PHY_UPDATE_EVT:
      phy.read_phy.status = p_data->read_phy.status == BTM_SUCCESS ? BTA_SUCCESS : BTA_FAILURE;
      bdcpy(phy.read_phy.bd_addr, p_data->read_phy.bd_addr);
      phy.read_phy.tx_phy = p_data->read_phy.tx_phy;
      phy.read_phy.rx_phy = p_data->read_phy.rx_phy;
      break;
    default:
      APPL_TRACE_WARNING("unknown BLE PHY event code");
      return;
  }
  // The stack's event number is passed on unchanged, so the BTM values must stay equal to the BTA
  // ones: 0 for read, 1 for default, 2 for update.
  p_cback(event, &phy);
}

void bta_dm_ble_cback(UINT8 event, void *p_data) {
  APPL_TRACE_DEBUG("bta_dm_ble_cback event:%d", event);
  tBTA_DM_BLE_CBACK *p_cback = bta_dm_cb.p_ble_cback;
  if (p_cback == NULL || p_data == NULL) {
    APPL_TRACE_WARNING("bta ble callback or data invalid, p_ble_cback:%p, p_data:%p",
                       (void *)p_cback, p_data);
    return;
  }
  // This test must precede the cast below, since p_data is untyped and is known to be a connection
  // update only for this event.
  if (event != BTM_BLE_CONN_UPDATE_EVT) {
    APPL_TRACE_WARNING("unknown BLE event code");
    return;
  }
  tBTM_BLE_CONN_UPDATE *p = (tBTM_BLE_CONN_UPDATE *)p_data;
  tBTA_DM_BLE ble;
  memset(&ble, 0, sizeof(ble));
  bdcpy(ble.conn_update.bd_addr, p->bd_addr);
  // Any stack status other than BTM_SUCCESS becomes BTA_FAILURE, so the exact cause is lost. The
  // interval, latency and timeout are copied even then, so the application should look at the
  // status first.
  ble.conn_update.status = p->status == BTM_SUCCESS ? BTA_SUCCESS : BTA_FAILURE;
  ble.conn_update.conn_interval = p->conn_interval;
  ble.conn_update.conn_latency = p->conn_latency;
  ble.conn_update.conn_timeout = p->conn_timeout;
  p_cback(BTA_DM_BLE_CONN_UPDATE_EVT, &ble);
}
