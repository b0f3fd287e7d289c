/* LE advertising, scanning, addresses and link queries for the mesh code, on the device
 * manager and L2CAP. The vendor multi-advertising command's parameter blocks are built here
 * byte by byte; everything else is handed on. */
#include <stddef.h>
#include <string.h>

#include "include/bt_types.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/tavra/tavra_bt_api.h"

/* The mesh's elements have the device manager's layout, so a list of them is handed on as it
 * stands. */
static_assert(sizeof(tavra_bt_ble_advert_elem_t) == sizeof(tBTM_BLE_ADV_ELEM));
// Equal sizes alone would not catch two members that changed places, so each offset is checked as
// well. The casts in tavra_bt_ble_set_raw_advertisement_data and
// tavra_bt_ble_set_raw_scan_response_data rest on these checks.
static_assert(offsetof(tavra_bt_ble_advert_elem_t, p_data) ==
              offsetof(tBTM_BLE_ADV_ELEM, p_ad_data));
static_assert(offsetof(tavra_bt_ble_advert_elem_t, len) == offsetof(tBTM_BLE_ADV_ELEM, len));
static_assert(offsetof(tavra_bt_ble_advert_elem_t, advert_type) ==
              offsetof(tBTM_BLE_ADV_ELEM, ad_type));

/* Intervals of each kind of legacy advert: fast (100 ms) for the high-duty kinds, 1.28 s for
 * the low-duty ones, on all three channels. */
tavra_bt_cfg_settings_t tavra_bt_cfg_settings = {{
    .channel_map = 0x07,
    .high_duty_min_interval = 160,
    .high_duty_max_interval = 160,
    .high_duty_duration = 30,
    .low_duty_min_interval = 2048,
    .low_duty_max_interval = 2048,
    .low_duty_duration = 0,
    .high_duty_directed_min_interval = 400,
    .high_duty_directed_max_interval = 800,
    .low_duty_directed_min_interval = 2048,
    .low_duty_directed_max_interval = 2048,
    .low_duty_directed_duration = 0,
    .high_duty_nonconn_min_interval = 160,
    .high_duty_nonconn_max_interval = 160,
    .high_duty_nonconn_duration = 30,
    .low_duty_nonconn_min_interval = 2048,
    .low_duty_nonconn_max_interval = 2048,
    .low_duty_nonconn_duration = 0,
}};

/* ---- vendor multi-advertising ---- */

/* An address goes on the wire least significant byte first; none gives six zero bytes. */
static UINT8 *tavra_put_bdaddr(UINT8 *p, const UINT8 *bda) {
  // bda[0] holds the most significant byte, so the copy runs from the end: 11:22:33:44:55:66 goes
  // out as 66 55 44 33 22 11. Without an address six bytes are still written, which keeps every
  // later field of a parameter block at its fixed offset.
  for (int i = 0; i < BD_ADDR_LEN; i++)
    *p++ = bda != NULL ? bda[BD_ADDR_LEN - 1 - i] : 0;
  // The position after the address goes back to the caller, which carries on writing from there.
  return p;
}

// No completion callback is given, so callers get the status of the call itself and not the
// controller's later answer to the command.
static tavra_bt_dev_status_t tavra_multi_adv_send(UINT8 *p_params, UINT8 len) {
  return BTM_VendorSpecificCommand(TAVRA_MULTI_ADV_OPCODE, len, p_params, NULL);
}

// Builds the whole parameter block in a local buffer and sends it as one command. Either address
// may be null and then goes out as zeros; the caller has to choose address types that suit this.
tavra_bt_dev_status_t tavra_set_multi_advertisement_params(
    UINT16 advertising_interval_min, UINT16 advertising_interval_max, UINT8 advertising_type,
    UINT8 own_address_type, const UINT8 *ownAddr, UINT8 peerAddrType, const UINT8 *peerAddr,
    UINT8 advertising_channel_map, UINT8 advertising_filter_policy, UINT8 adv_instance,
    INT8 transmit_power) {
  // The fields fill the buffer exactly: 1 for the sub-operation, 2 + 2 for the intervals, 1 + 1
  // for the types, 6 for the own address, 1 + 6 for the peer, and 4 single bytes at the end make
  // 24. A further field needs a larger buffer.
  UINT8 params[24];
  UINT8 *p = params;
  // The stream macros write at p and move it on, low byte first for 16-bit values, so an interval
  // of 0x00A0 becomes A0 00. The order of these lines is the order on the wire.
  UINT8_TO_STREAM(p, TAVRA_MULTI_ADV_SET_PARAM);
  UINT16_TO_STREAM(p, advertising_interval_min);
  UINT16_TO_STREAM(p, advertising_interval_max);
  UINT8_TO_STREAM(p, advertising_type);
  UINT8_TO_STREAM(p, own_address_type);
  p = tavra_put_bdaddr(p, ownAddr);
  UINT8_TO_STREAM(p, peerAddrType);
  p = tavra_put_bdaddr(p, peerAddr);
  UINT8_TO_STREAM(p, advertising_channel_map);
  UINT8_TO_STREAM(p, advertising_filter_policy);
  UINT8_TO_STREAM(p, adv_instance);
  // The signed power travels as its two's complement byte; -4 is sent as 0xFC.
  UINT8_TO_STREAM(p, (UINT8)transmit_power);
  return tavra_multi_adv_send(params, (UINT8)(p - params));
}

/* Advertising or scan-response data of an instance: length, 31 data bytes zero-filled behind
 * the length, instance. A length of 32 to 34 is cut to 31; above 34, or without data, it is
 * refused. */
tavra_bt_dev_status_t multi_adv_set_data(const UINT8 *p_data, UINT8 data_len, UINT8 adv_instance,
                                         UINT8 sub_op) {
  // The refusal comes before the cut below, so a length of 35 is an error while 33 passes and is
  // shortened. A null pointer is accepted with length 0, which sends an empty data block.
  if (data_len > TAVRA_MULTI_ADV_DATA_MAX + 3 || (data_len != 0 && p_data == NULL))
    return BTM_ILLEGAL_VALUE;
  // The cut has to come before the copy: more than 31 bytes would run into the instance byte and
  // past the end of the buffer.
  if (data_len > TAVRA_MULTI_ADV_DATA_MAX)
    data_len = TAVRA_MULTI_ADV_DATA_MAX;
  UINT8 params[3 + TAVRA_MULTI_ADV_DATA_MAX];
  // Clearing the block gives the zero fill and keeps leftover stack bytes from being sent behind
  // short data.
  memset(params, 0, sizeof(params));
  params[0] = sub_op;
  params[1] = data_len;
  // The test keeps a null pointer away from memcpy, which does not allow one even for a length of
  // 0.
  if (data_len != 0)
    memcpy(&params[2], p_data, data_len);
  // The instance sits at offset 33 whatever the data length. With 5 data bytes, the data takes
  // offsets 2 to 6, zeros take 7 to 32, and the instance follows.
  params[2 + TAVRA_MULTI_ADV_DATA_MAX] = adv_instance;
  return tavra_multi_adv_send(params, sizeof(params));
}

tavra_bt_dev_status_t tavra_set_multi_advertisement_data(const UINT8 *p_data, UINT8 data_len,
                                                         UINT8 adv_instance) {
  return multi_adv_set_data(p_data, data_len, adv_instance, TAVRA_MULTI_ADV_SET_DATA);
}

tavra_bt_dev_status_t tavra_set_multi_advertisement_scan_response_data(const UINT8 *p_data,
                                                                       UINT8 data_len,
                                                                       UINT8 adv_instance) {
  return multi_adv_set_data(p_data, data_len, adv_instance, TAVRA_MULTI_ADV_SET_SCAN_RSP);
}

tavra_bt_dev_status_t tavra_set_multi_advertisements_random_address(const UINT8 *randomAddr,
                                                                    UINT8 adv_instance) {
  // The limit is inclusive: an instance equal to it passes. A larger one is refused before
  // anything is built or sent.
  if (adv_instance > rmulp_multiAdvMaxNumAdditionalInstances)
    return BTM_ILLEGAL_VALUE;
  // One sub-operation byte, six address bytes and the instance fill all 8 bytes, which is why
  // sizeof can serve as the length below.
  UINT8 params[8];
  UINT8 *p = params;
  UINT8_TO_STREAM(p, TAVRA_MULTI_ADV_SET_RANDOM_ADDR);
  p = tavra_put_bdaddr(p, randomAddr);
  UINT8_TO_STREAM(p, adv_instance);
  return tavra_multi_adv_send(params, sizeof(params));
}

tavra_bt_dev_status_t tavra_start_multi_advertisements(UINT8 advertising_enable,
                                                       UINT8 adv_instance) {
  // The enable byte is passed on unchanged, so this one command both starts and stops the given
  // instance.
  UINT8 params[3] = {TAVRA_MULTI_ADV_ENABLE, advertising_enable, adv_instance};
  return tavra_multi_adv_send(params, sizeof(params));
}

/* ---- legacy advertising ---- */

/* The mode of the legacy advertising last started. */
static tavra_bt_ble_advert_mode_t tavra_bt_adv_mode = BTM_BLE_ADVERT_OFF;

// Turns a mode into intervals and an event type, checks them, stops the running advertising, and
// then sets up and starts the new one. Both refusals come before the stop, so a call refused with
// BTM_ILLEGAL_VALUE leaves running advertising on. BTM_BLE_ADVERT_OFF ends after the stop.
tavra_bt_dev_status_t tavra_bt_start_advertisements(tavra_bt_ble_advert_mode_t avert_mode,
                                                    UINT8 directed_advertisement_bdaddr_type,
                                                    UINT8 *directed_advertisement_bdaddr_ptr) {
  const tavra_bt_cfg_ble_advert_settings_t *s = &tavra_bt_cfg_settings.ble_advert_cfg;
  tBTM_BLE_INQ_CB *p_cb = &btm_cb.ble_ctr_cb.inq_var;
  // These defaults serve BTM_BLE_ADVERT_OFF and values outside the enum. They must pass the range
  // check below, or a request to switch off would be refused before it reached the stop. A mode of
  // 9 would advertise as connectable and undirected every 1.28 s.
  UINT16 int_min = 2048, int_max = 2048;
  UINT8 evt_type = BTM_BLE_CONNECT_EVT;
  switch (avert_mode) {
    case BTM_BLE_ADVERT_DIRECTED_HIGH:
      // The configured 400 and 800 units are 250 ms and 500 ms, slower than the 100 ms of the
      // other high-duty kinds.
      int_min = s->high_duty_directed_min_interval;
      int_max = s->high_duty_directed_max_interval;
      evt_type = BTM_BLE_CONNECT_DIR_EVT;
      break;
    case BTM_BLE_ADVERT_DIRECTED_LOW:
      int_min = s->low_duty_directed_min_interval;
      int_max = s->low_duty_directed_max_interval;
      evt_type = BTM_BLE_CONNECT_LO_DUTY_DIR_EVT;
      break;
    case BTM_BLE_ADVERT_UNDIRECTED_HIGH:
      // Both undirected modes keep the connectable event type set above and choose only their
      // intervals.
      int_min = s->high_duty_min_interval;
      int_max = s->high_duty_max_interval;
      break;
    case BTM_BLE_ADVERT_UNDIRECTED_LOW:
      int_min = s->low_duty_min_interval;
      int_max = s->low_duty_max_interval;
      break;
    case BTM_BLE_ADVERT_NONCONN_HIGH:
    case BTM_BLE_ADVERT_DISCOVERABLE_HIGH:
      // Non-connectable and discoverable adverts share one pair of intervals; only the event type
      // tells them apart.
      int_min = s->high_duty_nonconn_min_interval;
      int_max = s->high_duty_nonconn_max_interval;
      evt_type = avert_mode == BTM_BLE_ADVERT_NONCONN_HIGH ? BTM_BLE_NON_CONNECT_EVT
                                                           : BTM_BLE_DISCOVER_EVT;
      break;
    case BTM_BLE_ADVERT_NONCONN_LOW:
    case BTM_BLE_ADVERT_DISCOVERABLE_LOW:
      int_min = s->low_duty_nonconn_min_interval;
      int_max = s->low_duty_nonconn_max_interval;
      evt_type = avert_mode == BTM_BLE_ADVERT_NONCONN_LOW ? BTM_BLE_NON_CONNECT_EVT
                                                          : BTM_BLE_DISCOVER_EVT;
      break;
    default:
      break;
  }
  // A directed advert needs its peer, so a null address is refused here. The address is copied
  // into the inquiry block, and the caller's buffer is not needed after the call.
  if (avert_mode == BTM_BLE_ADVERT_DIRECTED_HIGH || avert_mode == BTM_BLE_ADVERT_DIRECTED_LOW) {
    if (directed_advertisement_bdaddr_ptr == NULL)
      return BTM_ILLEGAL_VALUE;
    p_cb->direct_bda.type = directed_advertisement_bdaddr_type;
    memcpy(p_cb->direct_bda.bda, directed_advertisement_bdaddr_ptr, BD_ADDR_LEN);
  }
  // The settings are a writable global, so the intervals are checked on each start. 0xFFFF is let
  // through as a value of its own outside the range.
  const auto in_range = [](UINT16 v) {
    return v == 0xFFFF || (v >= BTM_BLE_ADV_INT_MIN && v <= BTM_BLE_ADV_INT_MAX);
  };
  if (!in_range(int_min) || !in_range(int_max))
    return BTM_ILLEGAL_VALUE;
  // A controller refuses new advertising parameters while legacy advertising is enabled, so the
  // stop has to precede the parameter command.
  btm_ble_stop_adv();
  if (avert_mode == BTM_BLE_ADVERT_OFF)
    return BTM_SUCCESS;

  p_cb->adv_interval_min = int_min;
  p_cb->adv_interval_max = int_max;
  p_cb->evt_type = evt_type;
  tavra_bt_adv_mode = avert_mode;
  // The zero address and public type are starting values for adverts without a peer; the address
  // call below gets pointers to them and can replace them.
  BD_ADDR peer_addr;
  memset(peer_addr, 0, sizeof(peer_addr));
  tBLE_ADDR_TYPE peer_addr_type = BLE_ADDR_PUBLIC;
  tBLE_ADDR_TYPE own_addr_type = p_cb->adv_addr_type;
  // This call receives the block but not the mode, so the event type and any directed peer have to
  // be stored there first. The own address type is written back afterwards, so the block agrees
  // with the command sent next.
  btm_set_conn_mode_adv_init_addr(p_cb, peer_addr, &peer_addr_type, &own_addr_type);
  p_cb->adv_addr_type = own_addr_type;
  btsnd_hcic_ble_write_adv_params(int_min, int_max, evt_type, own_addr_type, peer_addr_type,
                                  peer_addr, tavra_bt_cfg_settings.ble_advert_cfg.channel_map,
                                  p_cb->afp);
  // Enabling comes last, once the parameters are sent. If it fails, the earlier advertising stays
  // stopped and the block keeps the new settings.
  tBTM_STATUS status = btm_ble_start_adv();
  if (status != BTM_SUCCESS)
    tavra_bt_adv_mode = BTM_BLE_ADVERT_OFF;
  return status;
}

// Drops the status, so a refused start goes unnoticed here. Callers that must know the outcome use
// tavra_bt_start_advertisements.
void BTM_BleStartAdvertisements(tavra_bt_ble_advert_mode_t advert_mode, UINT8 direct_addr_type,
                                UINT8 *p_addr_ptr) {
  tavra_bt_start_advertisements(advert_mode, direct_addr_type, p_addr_ptr);
}

tavra_bt_dev_status_t tavra_bt_ble_set_raw_advertisement_data(UINT8 num_elem,
                                                              tavra_bt_ble_advert_elem_t *p_data) {
  return BTM_BleWriteAdvRawData(num_elem, (tBTM_BLE_ADV_ELEM *)p_data);
}

tavra_bt_dev_status_t tavra_bt_ble_set_raw_scan_response_data(UINT8 num_elem,
                                                              tavra_bt_ble_advert_elem_t *p_data) {
  return BTM_BleWriteRawScanRsp(num_elem, (tBTM_BLE_ADV_ELEM *)p_data);
}

UINT8 *tavra_bt_ble_check_advertising_data(UINT8 *p_adv, UINT8 type, UINT8 *p_length) {
  return BTM_CheckAdvData(p_adv, type, p_length);
}

BOOLEAN tavra_bt_ble_update_advertising_white_list(BOOLEAN add, BD_ADDR remote_bda) {
  return BTM_BleUpdateAdvWhitelist(add, remote_bda);
}

BOOLEAN tavra_btm_ble_update_advertisement_filter_policy(UINT8 advertising_policy) {
  return BTM_BleUpdateAdvFilterPolicy(advertising_policy);
}

BOOLEAN btm_ble_adv_extension_enabled(void) {
  // The constant answer matches the legacy parameter command that tavra_bt_start_advertisements
  // uses.
  return FALSE;
}

void btm_ble_advert_state_notification(UINT8 state) {}

/* ---- scanning ---- */

tavra_bt_dev_status_t tavra_bt_ble_observe(BOOLEAN start, UINT8 duration,
                                           tBTM_BLE_SCAN_RESULT_CBACK *p_scan_result_cback) {
  return BTM_BleObserve_Tavra(start, duration, p_scan_result_cback);
}

tavra_bt_dev_status_t tavra_bt_ble_scan(UINT8 scan_type, BOOLEAN duplicate_filter_enable,
                                        tBTM_BLE_SCAN_RESULT_CBACK *p_scan_result_cback) {
  return 0;
}

void tavra_bt_ble_set_scan_mode(UINT8 is_active) {}

UINT8 tavra_bt_ble_get_current_scan_state(void) {
  return 0;
}

/* ---- connections, security, lists, channels, PHY ---- */

BOOLEAN tavra_bt_ble_set_background_connection_type(tBTM_BLE_CONN_TYPE conn_type,
                                                    tBTM_BLE_SEL_CBACK *p_select_cback) {
  return BTM_BleSetBgConnType(conn_type, p_select_cback);
}

BOOLEAN tavra_bt_ble_update_background_connection_device(BOOLEAN add_remove, BD_ADDR remote_bda) {
  return BTM_BleUpdateBgConnDev(add_remove, remote_bda);
}

UINT8 tavra_bt_ble_get_white_list_size(void) {
  return 0;
}

BOOLEAN tavra_bt_ble_clear_white_list(void) {
  return 0;
}

void tavra_bt_ble_security_grant(BD_ADDR bd_addr, UINT8 res) {
  BTM_SecurityGrant(bd_addr, res);
}

BOOLEAN tavra_bt_ble_data_signature(BD_ADDR bd_addr, UINT8 *p_text, UINT16 len,
                                    BLE_SIGNATURE signature) {
  return BTM_BleDataSignature(bd_addr, p_text, len, signature);
}

BOOLEAN tavra_bt_ble_verify_signature(BD_ADDR bd_addr, UINT8 *p_orig, UINT16 len, UINT32 counter,
                                      UINT8 *p_comp) {
  return BTM_BleVerifySignature(bd_addr, p_orig, len, counter, p_comp);
}

BOOLEAN tavra_bt_ble_get_security_state(BD_ADDR bd_addr, UINT8 *p_le_sec_flags,
                                        UINT8 *p_le_key_size) {
  return BTM_GetLeSecurityState(bd_addr, p_le_sec_flags, p_le_key_size);
}

tavra_bt_dev_status_t tavra_bt_ble_set_channel_classification(UINT8 *ble_channel_map) {
  return BTM_SetBleChannelClass(ble_channel_map);
}

tavra_bt_dev_status_t tavra_bt_ble_set_phy(const tavra_bt_ble_phy_preferences_t *phy_preferences) {
  BD_ADDR bda;
  // The preferences are const, so the address is copied to a local array for a call that takes a
  // plain BD_ADDR. phy_preferences is read without a test and must not be null.
  memcpy(bda, phy_preferences->remote_bd_addr, BD_ADDR_LEN);
  return BTM_BleSetPhy(bda, 0, phy_preferences->tx_phys, phy_preferences->rx_phys,
                       phy_preferences->phy_opts);
}

// Answers from the link's control block without asking the controller. On either failure the
// caller's structure is left as it was, so the status has to be checked before the fields are
// used.
tavra_bt_dev_status_t tavra_bt_ble_get_connection_parameters(
    BD_ADDR bda, tavra_bt_ble_conn_params_t *p_conn_parameters) {
  if (p_conn_parameters == NULL)
    return TAVRA_BT_ILLEGAL_VALUE;
  // Only an LE link counts: a peer connected over BR/EDR alone gives TAVRA_BT_UNKNOWN_ADDR.
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bda, BT_TRANSPORT_LE);
  if (p_lcb == NULL)
    return TAVRA_BT_UNKNOWN_ADDR;
  p_conn_parameters->role = p_lcb->link_role;
  // The interval reported is the upper bound kept in the block, max_interval.
  p_conn_parameters->conn_interval = p_lcb->max_interval;
  p_conn_parameters->conn_latency = p_lcb->latency;
  p_conn_parameters->supervision_timeout = p_lcb->timeout;
  return TAVRA_BT_SUCCESS;
}

tavra_bt_dev_status_t tavra_bt_dev_add_device_to_address_resolution_db(void *p_link_keys) {
  // Refused whatever the argument, which is not even read. The distinct code tells the caller that
  // no entry was made.
  return TAVRA_BT_ADDR_RES_UNSUPPORTED;
}

tavra_bt_dev_status_t tavra_bt_dev_remove_device_from_address_resolution_db(void *p_link_keys) {
  return TAVRA_BT_ADDR_RES_UNSUPPORTED;
}

tavra_bt_dev_status_t tavra_bt_ble_set_privacy_mode(BD_ADDR remote_bda, UINT8 privacy_mode) {
  return TAVRA_BT_ADDR_RES_UNSUPPORTED;
}

/* ---- addresses ---- */

/* A random address gets the two top bits of a static address, in the caller's buffer too. */
tavra_bt_dev_status_t tavra_bt_set_local_bdaddr(UINT8 *bda, UINT8 addr_type) {
  if (addr_type == TAVRA_BT_ADDR_TYPE_RANDOM) {
    // bda[0] is the most significant byte, so 0x12 becomes 0xD2. The bits are set before the
    // address is handed on, and the buffer must therefore be writable.
    bda[0] |= 0xC0;
    btm_set_random_address(bda);
    return BTM_SUCCESS;
  }
  // Every type other than TAVRA_BT_ADDR_TYPE_RANDOM takes this path, with the address unchanged.
  return BTM_SetLocalDeviceAddr(bda, NULL);
}

void tavra_bt_dev_read_local_addr(BD_ADDR bd_addr) {
  BTM_GetLocalDeviceAddr(bd_addr);
}

void BTM_BleSetStaticRandomAddr(BD_ADDR rs_addr) {
  static const BD_ADDR kNone = {0, 0, 0, 0, 0, 0};
  // Unlike tavra_bt_set_local_bdaddr, this does not force the top bits but ignores an address that
  // lacks them: a first byte of 0xBF is dropped, 0xC0 is accepted. The caller gets no sign of it,
  // and this call then sets no address.
  if (memcmp(rs_addr, kNone, BD_ADDR_LEN) == 0 || rs_addr[0] < 0xC0)
    return;
  btm_set_random_address(rs_addr);
}
