/* Builders of the LE controller commands and of the two LE host-support commands. Every
 * parameter byte is written (unused room is zero). */
#include "include/hcidefs.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcic_int.h"
#include "stack/hcic/hcimsgs.h"

// Address type first, then the six address bytes, seven in all. The white list and resolving list
// commands that name one device share this layout, so a change here reaches both lists.
static BOOLEAN hcic_ble_type_addr(UINT16 opcode, UINT8 addr_type, const UINT8 *bda) {
  return hcic_cmd(opcode, 1 + BD_ADDR_LEN, [&](UINT8 *p) {
    UINT8_TO_STREAM(p, addr_type);
    BDADDR_TO_STREAM(p, bda);
  });
}

// The length serves both as the parameter length and as the number of bytes copied, so the array
// must hold at least that many. The bytes go out in the order they lie in memory.
static BOOLEAN hcic_ble_array(UINT16 opcode, const UINT8 *a, UINT8 len) {
  return hcic_cmd(opcode, len, [&](UINT8 *p) { ARRAY_TO_STREAM(p, a, len); });
}

// Seven 16-bit fields make the 14 parameter bytes. The connection update and the reply to a peer's
// parameter request have the same layout and differ here in the opcode alone.
static BOOLEAN hcic_ble_conn_params(UINT16 opcode, UINT16 handle, UINT16 conn_int_min,
                                    UINT16 conn_int_max, UINT16 conn_latency, UINT16 conn_timeout,
                                    UINT16 min_ce_len, UINT16 max_ce_len) {
  return hcic_cmd(opcode, 14, [&](UINT8 *p) {
    // The stream macros move p past what they write, so the order of these lines is the order on
    // the wire.
    UINT16_TO_STREAM(p, handle);
    UINT16_TO_STREAM(p, conn_int_min);
    UINT16_TO_STREAM(p, conn_int_max);
    UINT16_TO_STREAM(p, conn_latency);
    UINT16_TO_STREAM(p, conn_timeout);
    UINT16_TO_STREAM(p, min_ce_len);
    UINT16_TO_STREAM(p, max_ce_len);
  });
}

// ARRAY8_TO_STREAM is also what the BR/EDR event mask builder uses, so callers hold both kinds of
// mask in the same form.
BOOLEAN btsnd_hcic_ble_set_evt_mask(BT_EVENT_MASK event_mask) {
  return hcic_cmd(HCI_BLE_SET_EVENT_MASK, BT_EVENT_MASK_LEN,
                  [&](UINT8 *p) { ARRAY8_TO_STREAM(p, event_mask); });
}

// TRUE says that the command was queued. The sizes themselves come later, in the controller's
// answer, and not through this call.
BOOLEAN btsnd_hcic_ble_read_buffer_size(void) {
  return hcic_no_params(HCI_BLE_READ_BUFFER_SIZE, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_read_local_spt_feat(void) {
  return hcic_no_params(HCI_BLE_READ_LOCAL_SPT_FEAT, LOCAL_BR_EDR_CONTROLLER_ID);
}
// The array must hold eight bytes; the length is fixed here and not passed by the caller.
BOOLEAN btsnd_hcic_ble_set_local_used_feat(UINT8 feat_set[8]) {
  return hcic_ble_array(HCI_BLE_WRITE_LOCAL_SPT_FEAT, feat_set, 8);
}

BOOLEAN btsnd_hcic_ble_set_random_addr(BD_ADDR random_bda) {
  return hcic_cmd(HCI_BLE_WRITE_RANDOM_ADDR, BD_ADDR_LEN,
                  [&](UINT8 *p) { BDADDR_TO_STREAM(p, random_bda); });
}

// The 15 bytes are two 16-bit intervals, three single bytes, the six-byte address and two more
// single bytes. The address is written whatever the advertising type, so direct_bda must point to
// six readable bytes even when no peer is addressed.
BOOLEAN btsnd_hcic_ble_write_adv_params(UINT16 adv_int_min, UINT16 adv_int_max, UINT8 adv_type,
                                        UINT8 addr_type_own, UINT8 addr_type_dir,
                                        BD_ADDR direct_bda, UINT8 channel_map,
                                        UINT8 adv_filter_policy) {
  return hcic_cmd(HCI_BLE_WRITE_ADV_PARAMS, 15, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, adv_int_min);
    UINT16_TO_STREAM(p, adv_int_max);
    UINT8_TO_STREAM(p, adv_type);
    UINT8_TO_STREAM(p, addr_type_own);
    UINT8_TO_STREAM(p, addr_type_dir);
    BDADDR_TO_STREAM(p, direct_bda);
    UINT8_TO_STREAM(p, channel_map);
    UINT8_TO_STREAM(p, adv_filter_policy);
  });
}

BOOLEAN btsnd_hcic_ble_read_adv_chnl_tx_power(void) {
  return hcic_no_params(HCI_BLE_READ_ADV_CHNL_TX_POWER, LOCAL_BR_EDR_CONTROLLER_ID);
}

/* Advertising data and scan responses: length byte, up to 31 data bytes, zero padding. */
static BOOLEAN hcic_ble_adv_data(UINT16 opcode, UINT8 data_len, UINT8 *p_data) {
  // The command has 32 parameter bytes however short the data is: one for the length and 31 for
  // the data field.
  return hcic_cmd(opcode, 1 + HCI_BLE_ADV_DATA_LEN, [&](UINT8 *p) {
    // The lambda holds data_len by reference, so this correction and the next one also govern the
    // length byte and the copy below. A null pointer gives length 0 and an all-zero data field.
    if (p_data == NULL)
      data_len = 0;
    // A length of 40 is cut to 31 and the call still returns TRUE, so a caller that must not lose
    // data has to check the length itself.
    if (data_len > HCI_BLE_ADV_DATA_LEN)
      data_len = HCI_BLE_ADV_DATA_LEN;
    // Written after both corrections, so that the length byte agrees with the number of bytes
    // copied.
    UINT8_TO_STREAM(p, data_len);
    // With three data bytes, parameter byte 0 is 3, bytes 1 to 3 hold the data, and bytes 4 to 31
    // keep the zeros written with the header.
    ARRAY_TO_STREAM(p, p_data, data_len);
  });
}

BOOLEAN btsnd_hcic_ble_set_adv_data(UINT8 data_len, UINT8 *p_data) {
  return hcic_ble_adv_data(HCI_BLE_WRITE_ADV_DATA, data_len, p_data);
}

BOOLEAN btsnd_hcic_ble_set_scan_rsp_data(UINT8 data_len, UINT8 *p_scan_rsp) {
  return hcic_ble_adv_data(HCI_BLE_WRITE_SCAN_RSP_DATA, data_len, p_scan_rsp);
}

BOOLEAN btsnd_hcic_ble_set_adv_enable(UINT8 adv_enable) {
  return hcic_u8(HCI_BLE_WRITE_ADV_ENABLE, adv_enable);
}

// One type byte, two 16-bit times and two single bytes give the length 7. The interval goes ahead
// of the window.
BOOLEAN btsnd_hcic_ble_set_scan_params(UINT8 scan_type, UINT16 scan_int, UINT16 scan_win,
                                       UINT8 addr_type_own, UINT8 scan_filter_policy) {
  return hcic_cmd(HCI_BLE_WRITE_SCAN_PARAMS, 7, [&](UINT8 *p) {
    UINT8_TO_STREAM(p, scan_type);
    UINT16_TO_STREAM(p, scan_int);
    UINT16_TO_STREAM(p, scan_win);
    UINT8_TO_STREAM(p, addr_type_own);
    UINT8_TO_STREAM(p, scan_filter_policy);
  });
}

BOOLEAN btsnd_hcic_ble_set_scan_enable(UINT8 scan_enable, UINT8 duplicate) {
  return hcic_cmd(HCI_BLE_WRITE_SCAN_ENABLE, 2, [&](UINT8 *p) {
    UINT8_TO_STREAM(p, scan_enable);
    UINT8_TO_STREAM(p, duplicate);
  });
}

// The 25 bytes are two 16-bit scan times, two single bytes, the six-byte peer address, the own
// address type and six 16-bit connection fields. Unlike btsnd_hcic_create_conn, which hands its
// buffer to btm_acl_paging, this one goes straight to the command queue.
BOOLEAN btsnd_hcic_ble_create_ll_conn(UINT16 scan_int, UINT16 scan_win, UINT8 init_filter_policy,
                                      UINT8 addr_type_peer, BD_ADDR bda_peer, UINT8 addr_type_own,
                                      UINT16 conn_int_min, UINT16 conn_int_max, UINT16 conn_latency,
                                      UINT16 conn_timeout, UINT16 min_ce_len, UINT16 max_ce_len) {
  return hcic_cmd(HCI_BLE_CREATE_LL_CONN, 25, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, scan_int);
    UINT16_TO_STREAM(p, scan_win);
    UINT8_TO_STREAM(p, init_filter_policy);
    UINT8_TO_STREAM(p, addr_type_peer);
    BDADDR_TO_STREAM(p, bda_peer);
    UINT8_TO_STREAM(p, addr_type_own);
    UINT16_TO_STREAM(p, conn_int_min);
    UINT16_TO_STREAM(p, conn_int_max);
    UINT16_TO_STREAM(p, conn_latency);
    UINT16_TO_STREAM(p, conn_timeout);
    UINT16_TO_STREAM(p, min_ce_len);
    UINT16_TO_STREAM(p, max_ce_len);
  });
}

// No address is passed, whereas the BR/EDR cancel command has to name the device being paged.
BOOLEAN btsnd_hcic_ble_create_conn_cancel(void) {
  return hcic_no_params(HCI_BLE_CREATE_CONN_CANCEL, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_read_white_list_size(void) {
  return hcic_no_params(HCI_BLE_READ_WHITE_LIST_SIZE, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_clear_white_list(void) {
  return hcic_no_params(HCI_BLE_CLEAR_WHITE_LIST, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_add_white_list(UINT8 addr_type, BD_ADDR bda) {
  return hcic_ble_type_addr(HCI_BLE_ADD_WHITE_LIST, addr_type, bda);
}
BOOLEAN btsnd_hcic_ble_remove_from_white_list(UINT8 addr_type, BD_ADDR bda) {
  return hcic_ble_type_addr(HCI_BLE_REMOVE_WHITE_LIST, addr_type, bda);
}

// Changes the link named by handle. To answer a request that came from the peer, use
// btsnd_hcic_ble_rc_param_req_reply, which sends the same fields under another opcode.
BOOLEAN btsnd_hcic_ble_upd_ll_conn_params(UINT16 handle, UINT16 conn_int_min, UINT16 conn_int_max,
                                          UINT16 conn_latency, UINT16 conn_timeout,
                                          UINT16 min_ce_len, UINT16 max_ce_len) {
  return hcic_ble_conn_params(HCI_BLE_UPD_LL_CONN_PARAMS, handle, conn_int_min, conn_int_max,
                              conn_latency, conn_timeout, min_ce_len, max_ce_len);
}

// Five bytes give one bit for each of the 37 LE data channels, with three bits left over.
BOOLEAN btsnd_hcic_ble_set_host_chnl_class(UINT8 chnl_map[5]) {
  return hcic_ble_array(HCI_BLE_SET_HOST_CHNL_CLASS, chnl_map, 5);
}
BOOLEAN btsnd_hcic_ble_read_chnl_map(UINT16 handle) {
  return hcic_handle(HCI_BLE_READ_CHNL_MAP, handle, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_read_remote_feat(UINT16 handle) {
  return hcic_handle(HCI_BLE_READ_REMOTE_FEAT, handle, LOCAL_BR_EDR_CONTROLLER_ID);
}

/* LE Encrypt: key (at most 16 bytes) then from byte 16 the plain text (at most 16 bytes),
 * both unchanged; the result goes to the function in the completion slot. */
BOOLEAN btsnd_hcic_ble_encrypt(UINT8 *key, UINT8 key_len, UINT8 *plain_text, UINT8 pt_len,
                               tBTM_RAND_ENC_CB *p_cmd_cplt_cback) {
  // A null pointer counts as length 0, which leaves its 16-byte half of the parameters at zero.
  if (key == NULL)
    key_len = 0;
  if (plain_text == NULL)
    pt_len = 0;
  // Each half has room for 16 bytes. A longer key would run into the plain text, and a longer
  // plain text past the end of the parameters.
  if (key_len > BT_OCTET16_LEN)
    key_len = BT_OCTET16_LEN;
  if (pt_len > BT_OCTET16_LEN)
    pt_len = BT_OCTET16_LEN;
  // The second member takes the callback for random and encrypt results; the first is for
  // vendor-specific commands and stays NULL here.
  const tHCIC_CPLT_CBACK cplt = {NULL, p_cmd_cplt_cback};
  // hcic_cmd has no argument for a completion slot, so the command is built and queued in two
  // calls. If no buffer is free, hcic_queue receives NULL and returns FALSE.
  return hcic_queue(hcic_build(
      HCI_BLE_ENCRYPT, 2 * BT_OCTET16_LEN,
      [&](UINT8 *p) {
        // The test keeps a null source away from memcpy, which does not allow one even for zero
        // bytes.
        if (key_len)
          memcpy(p, key, key_len);
        // The plain text has a fixed place and does not follow the key's length. A 16-byte key
        // with 5 bytes of text fills bytes 0 to 20, and bytes 21 to 31 stay zero.
        if (pt_len)
          memcpy(p + BT_OCTET16_LEN, plain_text, pt_len);
      },
      &cplt));
}

// The random number reaches the caller through the callback alone; the return value only tells
// whether the command was queued.
BOOLEAN btsnd_hcic_ble_rand(tBTM_RAND_ENC_CB *p_cmd_cplt_cback) {
  const tHCIC_CPLT_CBACK cplt = {NULL, p_cmd_cplt_cback};
  // hcic_build calls its writer even when there are no parameters, hence the empty lambda.
  return hcic_queue(hcic_build(
      HCI_BLE_RAND, 0, [](UINT8 *) {}, &cplt));
}

// The length 28 is the handle (2), rand (8), ediv (2) and the key (16). Both arrays must be full
// length, as nothing here is told their size.
BOOLEAN btsnd_hcic_ble_start_enc(UINT16 handle, UINT8 rand[8], UINT16 ediv, UINT8 ltk[16]) {
  return hcic_cmd(HCI_BLE_START_ENC, 28, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    ARRAY_TO_STREAM(p, rand, BT_OCTET8_LEN);
    UINT16_TO_STREAM(p, ediv);
    ARRAY_TO_STREAM(p, ltk, BT_OCTET16_LEN);
  });
}

// Handle and 16-byte key make 18 bytes. A key request is answered either with this or with the
// negative reply below, which carries the handle alone.
BOOLEAN btsnd_hcic_ble_ltk_req_reply(UINT16 handle, UINT8 ltk[16]) {
  return hcic_cmd(HCI_BLE_LTK_REQ_REPLY, 18, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    ARRAY_TO_STREAM(p, ltk, BT_OCTET16_LEN);
  });
}

BOOLEAN btsnd_hcic_ble_ltk_req_neg_reply(UINT16 handle) {
  return hcic_handle(HCI_BLE_LTK_REQ_NEG_REPLY, handle, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_read_supported_states(void) {
  return hcic_no_params(HCI_BLE_READ_SUPPORTED_STATES, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_read_host_supported(void) {
  return hcic_no_params(HCI_READ_LE_HOST_SUPPORT, LOCAL_BR_EDR_CONTROLLER_ID);
}

BOOLEAN btsnd_hcic_ble_write_host_supported(UINT8 le_host_spt, UINT8 simul_le_host_spt) {
  return hcic_cmd(HCI_WRITE_LE_HOST_SUPPORT, 2, [&](UINT8 *p) {
    UINT8_TO_STREAM(p, le_host_spt);
    UINT8_TO_STREAM(p, simul_le_host_spt);
  });
}

BOOLEAN btsnd_hcic_ble_receiver_test(UINT8 rx_channel) {
  return hcic_u8(HCI_BLE_RECEIVER_TEST, rx_channel);
}

// The channel goes out first, as in the receiver test, and the payload type is narrowed to one
// byte.
BOOLEAN btsnd_hcic_ble_transmitter_test(UINT8 rx_channel, UINT8 length_of_test_data,
                                        HCI_BLE_TRANS_TEST_PP packet_payload) {
  return hcic_cmd(HCI_BLE_TRANSMITTER_TEST, 3, [&](UINT8 *p) {
    UINT8_TO_STREAM(p, rx_channel);
    UINT8_TO_STREAM(p, length_of_test_data);
    UINT8_TO_STREAM(p, packet_payload);
  });
}

// Ends a receiver test or a transmitter test alike, so it needs no parameter to tell which is
// running.
BOOLEAN btsnd_hcic_ble_test_end(void) {
  return hcic_no_params(HCI_BLE_TEST_END, LOCAL_BR_EDR_CONTROLLER_ID);
}

BOOLEAN btsnd_hcic_ble_rc_param_req_reply(UINT16 handle, UINT16 conn_int_min, UINT16 conn_int_max,
                                          UINT16 conn_latency, UINT16 conn_timeout,
                                          UINT16 min_ce_len, UINT16 max_ce_len) {
  return hcic_ble_conn_params(HCI_BLE_RC_PARAM_REQ_REPLY, handle, conn_int_min, conn_int_max,
                              conn_latency, conn_timeout, min_ce_len, max_ce_len);
}

// The refusal carries a handle and one reason byte, three bytes in place of the 14 of the
// acceptance.
BOOLEAN btsnd_hcic_ble_rc_param_req_neg_reply(UINT16 handle, UINT8 reason) {
  return hcic_handle_u8(HCI_BLE_RC_PARAM_REQ_NEG_REPLY, handle, reason);
}

// Applies to one connection, hence the handle in front; btsnd_hcic_ble_write_dflt_data_length
// sends the same two limits without one.
BOOLEAN btsnd_hcic_ble_set_data_length(UINT16 conn_handle, UINT16 tx_octets, UINT16 tx_time) {
  return hcic_cmd(HCI_BLE_SET_DATA_LENGTH, 6, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, conn_handle);
    UINT16_TO_STREAM(p, tx_octets);
    UINT16_TO_STREAM(p, tx_time);
  });
}

BOOLEAN btsnd_hcic_ble_read_dflt_data_length(void) {
  return hcic_no_params(HCI_BLE_READ_DEFAULT_DATA_LENGTH, LOCAL_BR_EDR_CONTROLLER_ID);
}

BOOLEAN btsnd_hcic_ble_write_dflt_data_length(UINT16 tx_octets, UINT16 tx_time) {
  return hcic_u16_u16(HCI_BLE_WRITE_DEFAULT_DATA_LENGTH, tx_octets, tx_time);
}

// The 39 bytes are the address type (1), the address (6) and two 16-byte keys. The peer's key
// comes before the local one, and swapping them would not be noticed here.
BOOLEAN btsnd_hcic_ble_add_device_resolving_list(UINT8 addr_type_peer, BD_ADDR bda_peer,
                                                 UINT8 irk_peer[16], UINT8 irk_local[16]) {
  return hcic_cmd(HCI_BLE_ADD_DEV_RESOLVING_LIST, 39, [&](UINT8 *p) {
    UINT8_TO_STREAM(p, addr_type_peer);
    BDADDR_TO_STREAM(p, bda_peer);
    ARRAY_TO_STREAM(p, irk_peer, BT_OCTET16_LEN);
    ARRAY_TO_STREAM(p, irk_local, BT_OCTET16_LEN);
  });
}

BOOLEAN btsnd_hcic_ble_rm_device_resolving_list(UINT8 addr_type_peer, BD_ADDR bda_peer) {
  return hcic_ble_type_addr(HCI_BLE_RM_DEV_RESOLVING_LIST, addr_type_peer, bda_peer);
}
BOOLEAN btsnd_hcic_ble_clear_resolving_list(void) {
  return hcic_no_params(HCI_BLE_CLEAR_RESOLVING_LIST, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_read_resolving_list_size(void) {
  return hcic_no_params(HCI_BLE_READ_RESOLVING_LIST_SIZE, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_read_resolvable_addr_peer(UINT8 addr_type_peer, BD_ADDR bda_peer) {
  return hcic_ble_type_addr(HCI_BLE_READ_RESOLVABLE_ADDR_PEER, addr_type_peer, bda_peer);
}
// The device is named by the peer's address here too, although the address asked for is the local
// one.
BOOLEAN btsnd_hcic_ble_read_resolvable_addr_local(UINT8 addr_type_peer, BD_ADDR bda_peer) {
  return hcic_ble_type_addr(HCI_BLE_READ_RESOLVABLE_ADDR_LOCAL, addr_type_peer, bda_peer);
}
BOOLEAN btsnd_hcic_ble_set_addr_resolution_enable(UINT8 addr_resolution_enable) {
  return hcic_u8(HCI_BLE_SET_ADDR_RESOLUTION_ENABLE, addr_resolution_enable);
}

BOOLEAN btsnd_hcic_ble_set_rand_priv_addr_timeout(UINT16 rpa_timout) {
  // The timeout is no handle; hcic_handle is used because it writes exactly one 16-bit parameter.
  return hcic_handle(HCI_BLE_SET_RAND_PRIV_ADDR_TIMOUT, rpa_timout, LOCAL_BR_EDR_CONTROLLER_ID);
}
BOOLEAN btsnd_hcic_ble_read_phy(UINT16 handle) {
  return hcic_handle(HCI_BLE_READ_PHY, handle, LOCAL_BR_EDR_CONTROLLER_ID);
}

// Sets the preference without naming a connection. btsnd_hcic_ble_set_phy has the same three bytes
// between a handle and a 16-bit option field, seven bytes in all.
BOOLEAN btsnd_hcic_ble_set_default_phy(UINT8 all_phy, UINT8 tx_phy, UINT8 rx_phy) {
  return hcic_cmd(HCI_BLE_SET_DEFAULT_PHY, 3, [&](UINT8 *p) {
    UINT8_TO_STREAM(p, all_phy);
    UINT8_TO_STREAM(p, tx_phy);
    UINT8_TO_STREAM(p, rx_phy);
  });
}

BOOLEAN btsnd_hcic_ble_set_phy(UINT16 handle, UINT8 all_phys, UINT8 tx_phy, UINT8 rx_phy,
                               UINT16 phy_opt) {
  return hcic_cmd(HCI_BLE_SET_PHY, 7, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    UINT8_TO_STREAM(p, all_phys);
    UINT8_TO_STREAM(p, tx_phy);
    UINT8_TO_STREAM(p, rx_phy);
    UINT16_TO_STREAM(p, phy_opt);
  });
}
