/* Builders of the BR/EDR, controller, informational, status and testing commands, the
 * vendor-specific command and the ACL data senders. Every parameter byte of a command is
 * written (unused room is zero), so no stale pool bytes reach the controller. */
#include "hcis/hcisu.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcic_int.h"
#include "stack/hcic/hcimsgs.h"

/* A command without parameters. */
BOOLEAN hcic_no_params(UINT16 opcode, UINT8 controller_id) {
  // hcic_build calls the writer without a test, so an empty one is passed. What is queued is the
  // opcode and a parameter length of 0.
  return hcic_cmd(
      opcode, 0, [](UINT8 *) {}, controller_id);
}

/* Commands whose only parameter is one byte, a handle, or an address. */
BOOLEAN hcic_u8(UINT16 opcode, UINT8 v) {
  // No controller is passed on, so hcic_cmd uses its default, LOCAL_BR_EDR_CONTROLLER_ID. A
  // one-byte command for another controller cannot go through this helper.
  return hcic_cmd(opcode, 1, [&](UINT8 *p) { UINT8_TO_STREAM(p, v); });
}

// Writes any single 16-bit parameter. The LE file also sends a timeout through it.
BOOLEAN hcic_handle(UINT16 opcode, UINT16 handle, UINT8 controller_id) {
  return hcic_cmd(
      opcode, 2, [&](UINT8 *p) { UINT16_TO_STREAM(p, handle); }, controller_id);
}

// Puts the same four bytes on the wire as hcic_u16_u16, but lets the caller choose the controller,
// which the link supervision timeout needs.
static BOOLEAN hcic_handle_u16(UINT16 opcode, UINT16 handle, UINT16 v, UINT8 controller_id) {
  return hcic_cmd(
      opcode, 4,
      [&](UINT8 *p) {
        UINT16_TO_STREAM(p, handle);
        UINT16_TO_STREAM(p, v);
      },
      controller_id);
}

// Three bytes, the handle first. The LE file uses it as well, so its layout cannot be changed for
// one command alone.
BOOLEAN hcic_handle_u8(UINT16 opcode, UINT16 handle, UINT8 v) {
  return hcic_cmd(opcode, 3, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    UINT8_TO_STREAM(p, v);
  });
}

// For commands with two 16-bit values and no handle, such as a scan interval and its window. The
// first argument goes out first.
BOOLEAN hcic_u16_u16(UINT16 opcode, UINT16 a, UINT16 b) {
  return hcic_cmd(opcode, 4, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, a);
    UINT16_TO_STREAM(p, b);
  });
}

// The address is the whole parameter block, six bytes. Cancel commands and negative replies use
// it, since they have nothing more to say than which device is meant.
static BOOLEAN hcic_addr(UINT16 opcode, const UINT8 *bd_addr) {
  return hcic_cmd(opcode, BD_ADDR_LEN, [&](UINT8 *p) { BDADDR_TO_STREAM(p, bd_addr); });
}

// The extra byte follows the address. The LE helper hcic_ble_type_addr has it in front, so the two
// cannot stand in for each other.
static BOOLEAN hcic_addr_u8(UINT16 opcode, const UINT8 *bd_addr, UINT8 v) {
  return hcic_cmd(opcode, BD_ADDR_LEN + 1, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    UINT8_TO_STREAM(p, v);
  });
}

/* Link control. */
BOOLEAN btsnd_hcic_inquiry(const LAP inq_lap, UINT8 duration, UINT8 response_cnt) {
  // Three bytes of LAP, the duration and the response limit make 5.
  return hcic_cmd(HCI_INQUIRY, 5, [&](UINT8 *p) {
    LAP_TO_STREAM(p, inq_lap);
    UINT8_TO_STREAM(p, duration);
    UINT8_TO_STREAM(p, response_cnt);
  });
}

BOOLEAN btsnd_hcic_inq_cancel(void) {
  return hcic_no_params(HCI_INQUIRY_CANCEL, 0);
}

// The longest period comes before the shortest, both in the arguments and on the wire. The last
// five bytes have the layout of a plain inquiry, which brings the length to 9.
BOOLEAN btsnd_hcic_per_inq_mode(UINT16 max_period, UINT16 min_period, const LAP inq_lap,
                                UINT8 duration, UINT8 response_cnt) {
  return hcic_cmd(HCI_PERIODIC_INQUIRY_MODE, 9, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, max_period);
    UINT16_TO_STREAM(p, min_period);
    LAP_TO_STREAM(p, inq_lap);
    UINT8_TO_STREAM(p, duration);
    UINT8_TO_STREAM(p, response_cnt);
  });
}

BOOLEAN btsnd_hcic_exit_per_inq(void) {
  return hcic_no_params(HCI_EXIT_PERIODIC_INQUIRY_MODE, 0);
}

BOOLEAN btsnd_hcic_create_conn(BD_ADDR dest, UINT16 packet_types, UINT8 page_scan_rep_mode,
                               UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch) {
  // Built but not queued here, which is why hcic_build is used and not hcic_cmd. The 13 bytes are
  // the address (6), packet types (2), two page scan bytes, the clock offset (2) and the role
  // switch byte.
  BT_HDR *p_buf = hcic_build(HCI_CREATE_CONNECTION, 13, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, dest);
    UINT16_TO_STREAM(p, packet_types);
    UINT8_TO_STREAM(p, page_scan_rep_mode);
    UINT8_TO_STREAM(p, page_scan_mode);
    UINT16_TO_STREAM(p, clock_offset);
    UINT8_TO_STREAM(p, allow_switch);
  });
  // Without a free buffer nothing has been handed on, and the caller may simply try again later.
  if (p_buf == NULL)
    return FALSE;
  // A command that pages a device goes through btm_acl_paging together with its destination.
  // Sending it with hcic_queue would bypass that paging state, which btsnd_hcic_reset clears. The
  // buffer must not be touched after this call.
  btm_acl_paging(p_buf, dest);
  return TRUE;
}

BOOLEAN btsnd_hcic_disconnect(UINT16 handle, UINT8 reason) {
  // The command is queued first. If no buffer is free, the function leaves before the flag below
  // is set, so the flag does not announce a disconnect that was never sent.
  if (!hcic_handle_u8(HCI_DISCONNECT, handle, reason))
    return FALSE;
  // Notes in the ACL layer that a disconnect is under way. In this file the flag is cleared again
  // by a reset of the local BR/EDR controller.
  btm_acl_set_discing(TRUE);
  return TRUE;
}

// The handle is that of the existing ACL link on which the SCO link is to be opened.
BOOLEAN btsnd_hcic_add_SCO_conn(UINT16 handle, UINT16 packet_types) {
  return hcic_handle_u16(HCI_ADD_SCO_CONNECTION, handle, packet_types, 0);
}

// Takes the address given to btsnd_hcic_create_conn, because a connection still being set up has
// no handle.
BOOLEAN btsnd_hcic_create_conn_cancel(BD_ADDR dest) {
  return hcic_addr(HCI_CREATE_CONNECTION_CANCEL, dest);
}

// An incoming request is answered by address, with either this command or the rejection below,
// whose last byte is a reason and not a role.
BOOLEAN btsnd_hcic_accept_conn(BD_ADDR dest, UINT8 role) {
  return hcic_addr_u8(HCI_ACCEPT_CONNECTION_REQUEST, dest, role);
}

BOOLEAN btsnd_hcic_reject_conn(BD_ADDR dest, UINT8 reason) {
  return hcic_addr_u8(HCI_REJECT_CONNECTION_REQUEST, dest, reason);
}

// Six address bytes and a 16-byte key make 22. When there is no key for the device,
// btsnd_hcic_link_key_neg_reply is the answer.
BOOLEAN btsnd_hcic_link_key_req_reply(BD_ADDR bd_addr, LINK_KEY link_key) {
  return hcic_cmd(HCI_LINK_KEY_REQUEST_REPLY, 22, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    ARRAY16_TO_STREAM(p, link_key);
  });
}

BOOLEAN btsnd_hcic_link_key_neg_reply(BD_ADDR bd_addr) {
  return hcic_addr(HCI_LINK_KEY_REQUEST_NEG_REPLY, bd_addr);
}

BOOLEAN btsnd_hcic_pin_code_req_reply(BD_ADDR bd_addr, UINT8 pin_code_len, PIN_CODE pin_code) {
  // The command has a fixed 23 parameter bytes: address, length byte and a 16-byte field for the
  // code, whatever the code's real length.
  return hcic_cmd(HCI_PIN_CODE_REQUEST_REPLY, 23, [&](UINT8 *p) {
    // A length above 16 would make the copy run past the 23 bytes declared in the header. The cut
    // is silent, and the call still returns TRUE.
    if (pin_code_len > PIN_CODE_LEN)
      pin_code_len = PIN_CODE_LEN;
    BDADDR_TO_STREAM(p, bd_addr);
    // Sent after the cut, so it matches the bytes copied. For a four-digit code byte 6 is 4, bytes
    // 7 to 10 hold the code and bytes 11 to 22 are zero.
    UINT8_TO_STREAM(p, pin_code_len);
    ARRAY_TO_STREAM(p, pin_code, pin_code_len); /* the rest of the 16 bytes stays zero */
  });
}

BOOLEAN btsnd_hcic_pin_code_neg_reply(BD_ADDR bd_addr) {
  return hcic_addr(HCI_PIN_CODE_REQUEST_NEG_REPLY, bd_addr);
}

BOOLEAN btsnd_hcic_change_conn_type(UINT16 handle, UINT16 packet_types) {
  return hcic_handle_u16(HCI_CHANGE_CONN_PACKET_TYPE, handle, packet_types, 0);
}

BOOLEAN btsnd_hcic_auth_request(UINT16 handle) {
  return hcic_handle(HCI_AUTHENTICATION_REQUESTED, handle, 0);
}

// The BOOLEAN is sent as the parameter byte just as it is, so callers should pass TRUE or FALSE
// and no other non-zero value.
BOOLEAN btsnd_hcic_set_conn_encrypt(UINT16 handle, BOOLEAN enable) {
  return hcic_handle_u8(HCI_SET_CONN_ENCRYPTION, handle, enable);
}

BOOLEAN btsnd_hcic_change_link_key(UINT16 handle) {
  return hcic_handle(HCI_CHANGE_CONN_LINK_KEY, handle, 0);
}

BOOLEAN btsnd_hcic_master_link_key(BOOLEAN key_flag) {
  return hcic_u8(HCI_MASTER_LINK_KEY, key_flag);
}

BOOLEAN btsnd_hcic_rmt_name_req(BD_ADDR bd_addr, UINT8 page_scan_rep_mode, UINT8 page_scan_mode,
                                UINT16 clock_offset) {
  // Ten bytes: the address, two page scan bytes and the clock offset. As with
  // btsnd_hcic_create_conn, the buffer is built here and queued elsewhere.
  BT_HDR *p_buf = hcic_build(HCI_RMT_NAME_REQUEST, 10, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    UINT8_TO_STREAM(p, page_scan_rep_mode);
    UINT8_TO_STREAM(p, page_scan_mode);
    UINT16_TO_STREAM(p, clock_offset);
  });
  if (p_buf == NULL)
    return FALSE;
  // Asking for a name also pages the device, so this command takes the same way through
  // btm_acl_paging as a connection request.
  btm_acl_paging(p_buf, bd_addr);
  return TRUE;
}

// The address must be that of the name request to be cancelled.
BOOLEAN btsnd_hcic_rmt_name_req_cancel(BD_ADDR bd_addr) {
  return hcic_addr(HCI_RMT_NAME_REQUEST_CANCEL, bd_addr);
}

BOOLEAN btsnd_hcic_rmt_features_req(UINT16 handle) {
  return hcic_handle(HCI_READ_RMT_FEATURES, handle, 0);
}

// The features come in pages, and one call asks for one page; btsnd_hcic_rmt_features_req has no
// page number.
BOOLEAN btsnd_hcic_rmt_ext_features(UINT16 handle, UINT8 page_num) {
  return hcic_handle_u8(HCI_READ_RMT_EXT_FEATURES, handle, page_num);
}

BOOLEAN btsnd_hcic_rmt_ver_req(UINT16 handle) {
  return hcic_handle(HCI_READ_RMT_VERSION_INFO, handle, 0);
}

BOOLEAN btsnd_hcic_read_rmt_clk_offset(UINT16 handle) {
  return hcic_handle(HCI_READ_RMT_CLOCK_OFFSET, handle, 0);
}

BOOLEAN btsnd_hcic_read_lmp_handle(UINT16 handle) {
  return hcic_handle(HCI_READ_LMP_HANDLE, handle, 0);
}

// The length 17 is the handle (2), two 32-bit bandwidths (8), latency (2), voice setting (2),
// retransmission effort (1) and packet types (2).
BOOLEAN btsnd_hcic_setup_esco_conn(UINT16 handle, UINT32 tx_bw, UINT32 rx_bw, UINT16 max_latency,
                                   UINT16 voice, UINT8 retrans_effort, UINT16 packet_types) {
  return hcic_cmd(HCI_SETUP_ESCO_CONNECTION, 17, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    UINT32_TO_STREAM(p, tx_bw);
    UINT32_TO_STREAM(p, rx_bw);
    UINT16_TO_STREAM(p, max_latency);
    UINT16_TO_STREAM(p, voice);
    UINT8_TO_STREAM(p, retrans_effort);
    UINT16_TO_STREAM(p, packet_types);
  });
}

// The same fields as in the setup command, but led by the peer's address, as the link being
// accepted has no handle yet. Six bytes in place of two raise the length from 17 to 21.
BOOLEAN btsnd_hcic_accept_esco_conn(BD_ADDR bd_addr, UINT32 tx_bw, UINT32 rx_bw, UINT16 max_latency,
                                    UINT16 content_fmt, UINT8 retrans_effort, UINT16 packet_types) {
  return hcic_cmd(HCI_ACCEPT_ESCO_CONNECTION, 21, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    UINT32_TO_STREAM(p, tx_bw);
    UINT32_TO_STREAM(p, rx_bw);
    UINT16_TO_STREAM(p, max_latency);
    UINT16_TO_STREAM(p, content_fmt);
    UINT8_TO_STREAM(p, retrans_effort);
    UINT16_TO_STREAM(p, packet_types);
  });
}

BOOLEAN btsnd_hcic_reject_esco_conn(BD_ADDR bd_addr, UINT8 reason) {
  return hcic_addr_u8(HCI_REJECT_ESCO_CONNECTION, bd_addr, reason);
}

/* Link policy. */
BOOLEAN btsnd_hcic_hold_mode(UINT16 handle, UINT16 max_hold_period, UINT16 min_hold_period) {
  // The longest period precedes the shortest, as in the sniff and park commands below. All three
  // pass the values on without checking that the first is not the smaller.
  return hcic_cmd(HCI_HOLD_MODE, 6, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    UINT16_TO_STREAM(p, max_hold_period);
    UINT16_TO_STREAM(p, min_hold_period);
  });
}

// Five 16-bit fields, so 10 bytes; the attempt and timeout values follow the two intervals.
BOOLEAN btsnd_hcic_sniff_mode(UINT16 handle, UINT16 max_sniff_period, UINT16 min_sniff_period,
                              UINT16 sniff_attempt, UINT16 sniff_timeout) {
  return hcic_cmd(HCI_SNIFF_MODE, 10, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    UINT16_TO_STREAM(p, max_sniff_period);
    UINT16_TO_STREAM(p, min_sniff_period);
    UINT16_TO_STREAM(p, sniff_attempt);
    UINT16_TO_STREAM(p, sniff_timeout);
  });
}

BOOLEAN btsnd_hcic_exit_sniff_mode(UINT16 handle) {
  return hcic_handle(HCI_EXIT_SNIFF_MODE, handle, 0);
}

BOOLEAN btsnd_hcic_park_mode(UINT16 handle, UINT16 beacon_max_interval,
                             UINT16 beacon_min_interval) {
  return hcic_cmd(HCI_PARK_MODE, 6, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    UINT16_TO_STREAM(p, beacon_max_interval);
    UINT16_TO_STREAM(p, beacon_min_interval);
  });
}

BOOLEAN btsnd_hcic_exit_park_mode(UINT16 handle) {
  return hcic_handle(HCI_EXIT_PARK_MODE, handle, 0);
}

// Handle (2), two single bytes and four 32-bit values add up to 20.
BOOLEAN btsnd_hcic_qos_setup(UINT16 handle, UINT8 flags, UINT8 service_type, UINT32 token_rate,
                             UINT32 peak, UINT32 latency, UINT32 delay_var) {
  return hcic_cmd(HCI_QOS_SETUP, 20, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    UINT8_TO_STREAM(p, flags);
    UINT8_TO_STREAM(p, service_type);
    UINT32_TO_STREAM(p, token_rate);
    UINT32_TO_STREAM(p, peak);
    UINT32_TO_STREAM(p, latency);
    UINT32_TO_STREAM(p, delay_var);
  });
}

BOOLEAN btsnd_hcic_role_discovery(UINT16 handle) {
  return hcic_handle(HCI_ROLE_DISCOVERY, handle, 0);
}

// Names the peer by address, while btsnd_hcic_role_discovery asks by handle. A caller that has
// just one of the two must look up the other.
BOOLEAN btsnd_hcic_switch_role(BD_ADDR bd_addr, UINT8 role) {
  return hcic_addr_u8(HCI_SWITCH_ROLE, bd_addr, role);
}

BOOLEAN btsnd_hcic_read_policy_set(UINT16 handle) {
  return hcic_handle(HCI_READ_POLICY_SETTINGS, handle, 0);
}

// Changes one link. The default policy command below has no handle, and its two bytes are the
// settings alone.
BOOLEAN btsnd_hcic_write_policy_set(UINT16 handle, UINT16 settings) {
  return hcic_handle_u16(HCI_WRITE_POLICY_SETTINGS, handle, settings, 0);
}

BOOLEAN btsnd_hcic_read_def_policy_set(void) {
  return hcic_no_params(HCI_READ_DEF_POLICY_SETTINGS, 0);
}

BOOLEAN btsnd_hcic_write_def_policy_set(UINT16 settings) {
  return hcic_cmd(HCI_WRITE_DEF_POLICY_SETTINGS, 2,
                  [&](UINT8 *p) { UINT16_TO_STREAM(p, settings); });
}

// Close to btsnd_hcic_qos_setup but not the same: a direction byte is added after the flags, and
// the bucket size takes a place among the 32-bit values, with no delay variation at the end. That
// makes 21 bytes against 20.
BOOLEAN btsnd_hcic_flow_specification(UINT16 handle, UINT8 flags, UINT8 flow_direct,
                                      UINT8 service_type, UINT32 token_rate,
                                      UINT32 token_bucket_size, UINT32 peak, UINT32 latency) {
  return hcic_cmd(HCI_FLOW_SPECIFICATION, 21, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    UINT8_TO_STREAM(p, flags);
    UINT8_TO_STREAM(p, flow_direct);
    UINT8_TO_STREAM(p, service_type);
    UINT32_TO_STREAM(p, token_rate);
    UINT32_TO_STREAM(p, token_bucket_size);
    UINT32_TO_STREAM(p, peak);
    UINT32_TO_STREAM(p, latency);
  });
}

// Handle and three 16-bit values, 8 bytes. The remote side's minimum timeout goes ahead of the
// local one.
BOOLEAN btsnd_hcic_sniff_sub_rate(UINT16 handle, UINT16 max_lat, UINT16 min_remote_lat,
                                  UINT16 min_local_lat) {
  return hcic_cmd(HCI_SNIFF_SUB_RATE, 8, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, handle);
    UINT16_TO_STREAM(p, max_lat);
    UINT16_TO_STREAM(p, min_remote_lat);
    UINT16_TO_STREAM(p, min_local_lat);
  });
}

/* Controller and baseband. */
static BOOLEAN hcic_event_mask(UINT16 opcode, UINT8 local_controller_id, BT_EVENT_MASK event_mask) {
  // Both mask pages have this one layout, so the opcode passed in decides which page is written.
  // The mask must be a full eight bytes.
  return hcic_cmd(
      opcode, BT_EVENT_MASK_LEN, [&](UINT8 *p) { ARRAY8_TO_STREAM(p, event_mask); },
      local_controller_id);
}

BOOLEAN btsnd_hcic_set_event_mask(UINT8 local_controller_id, BT_EVENT_MASK event_mask) {
  return hcic_event_mask(HCI_SET_EVENT_MASK, local_controller_id, event_mask);
}

BOOLEAN btsnd_hcic_set_event_mask_page_2(UINT8 local_controller_id, BT_EVENT_MASK event_mask) {
  return hcic_event_mask(HCI_SET_EVENT_MASK_PAGE_2, local_controller_id, event_mask);
}

BOOLEAN btsnd_hcic_reset(UINT8 local_controller_id) {
  // The host's state below is touched once the command is on its way. If no buffer is free, paging
  // goes on as before and the caller sees FALSE.
  if (!hcic_no_params(HCI_RESET, local_controller_id))
    return FALSE;
  // The paging and disconnect state belongs to the ACL layer of the local BR/EDR controller, so a
  // reset of any other controller must leave it alone.
  if (local_controller_id == LOCAL_BR_EDR_CONTROLLER_ID) {
    // A reset ends whatever page or disconnect was in progress, so no event for them can be relied
    // on to clear this state. It is cleared when the reset is queued, without waiting for the
    // controller's answer.
    btm_acl_reset_paging();
    btm_acl_set_discing(FALSE);
  }
  return TRUE;
}

BOOLEAN btsnd_hcic_set_event_filter(UINT8 filt_type, UINT8 filt_cond_type, UINT8 *filt_cond,
                                    UINT8 filt_cond_len) {
  // Filter type 0 clears the filters and takes no condition. One parameter byte is sent, and the
  // other three arguments are ignored.
  if (filt_type == 0)
    return hcic_u8(HCI_SET_EVENT_FILTER, 0);
  // Done before the length test, so a null condition is accepted with any filt_cond_len and sent
  // as an empty one.
  if (filt_cond == NULL)
    filt_cond_len = 0;
  /* The condition and the two type bytes must fit the parameter length byte. */
  if (filt_cond_len > 255 - 2)
    return FALSE;
  // The largest condition, 253 bytes, gives a parameter length of exactly 255. Because a longer
  // one is refused above, FALSE from this function can mean a bad length as well as no free
  // buffer.
  return hcic_cmd(HCI_SET_EVENT_FILTER, (UINT8)(2 + filt_cond_len), [&](UINT8 *p) {
    UINT8_TO_STREAM(p, filt_type);
    UINT8_TO_STREAM(p, filt_cond_type);
    // Counts the condition bytes already sent in a special form, so that the copy at the end takes
    // up where that form stopped.
    UINT8 done = 0;
    // Condition type 1 is a device class followed by its mask, three bytes each. A condition
    // shorter than the six bytes skips this branch and is copied as it stands, so nothing is read
    // past its end.
    if (filt_cond_type == 1 && filt_cond_len >= 2 * DEV_CLASS_LEN) {
      DEVCLASS_TO_STREAM(p, filt_cond);
      DEVCLASS_TO_STREAM(p, filt_cond + DEV_CLASS_LEN);
      done = 2 * DEV_CLASS_LEN;
    } else if (filt_cond_type == 2 && filt_cond_len >= BD_ADDR_LEN) {
      // Condition type 2 starts with a device address, which needs the address macro and not a
      // plain copy.
      BDADDR_TO_STREAM(p, filt_cond);
      done = BD_ADDR_LEN;
    }
    // Sends what is left in memory order. With condition type 2 and a length of 7, six bytes went
    // out as the address and this copies the one that follows. For other condition types done is 0
    // and the whole condition is copied.
    ARRAY_TO_STREAM(p, filt_cond + done, filt_cond_len - done);
  });
}

BOOLEAN btsnd_hcic_flush(UINT8 local_controller_id, UINT16 handle) {
  return hcic_handle(HCI_FLUSH, handle, local_controller_id);
}

BOOLEAN btsnd_hcic_read_pin_type(void) {
  return hcic_no_params(HCI_READ_PIN_TYPE, 0);
}
BOOLEAN btsnd_hcic_write_pin_type(UINT8 type) {
  return hcic_u8(HCI_WRITE_PIN_TYPE, type);
}
BOOLEAN btsnd_hcic_new_unit_key(void) {
  return hcic_no_params(HCI_CREATE_NEW_UNIT_KEY, 0);
}

// The address is written even when the flag asks for all keys, so bd_addr must point to six
// readable bytes in both cases. The same holds for btsnd_hcic_delete_stored_key.
BOOLEAN btsnd_hcic_read_stored_key(BD_ADDR bd_addr, BOOLEAN read_all_flag) {
  return hcic_addr_u8(HCI_READ_STORED_LINK_KEY, bd_addr, read_all_flag);
}

BOOLEAN btsnd_hcic_write_stored_key(UINT8 num_keys, BD_ADDR *bd_addr, LINK_KEY *link_key) {
  // Keys beyond the limit are left out and the call can still return TRUE, so a caller with more
  // keys has to split them over several calls.
  if (num_keys > HCI_MAX_NUM_OF_LINK_KEYS_PER_CMMD)
    num_keys = HCI_MAX_NUM_OF_LINK_KEYS_PER_CMMD;
  // One pair takes 22 bytes, 6 for the address and 16 for the key. Eleven pairs with the count
  // byte give 243, while twelve would give 265 and overflow the length byte, so the limit above
  // must not be raised past 11.
  return hcic_cmd(HCI_WRITE_STORED_LINK_KEY, (UINT8)(1 + num_keys * (BD_ADDR_LEN + LINK_KEY_LEN)),
                  [&](UINT8 *p) {
                    UINT8_TO_STREAM(p, num_keys);
                    // Address and key alternate on the wire although they come from two arrays.
                    // Entry i of one belongs to entry i of the other, and both need num_keys
                    // entries.
                    for (int i = 0; i < num_keys; i++) {
                      BDADDR_TO_STREAM(p, bd_addr[i]);
                      ARRAY16_TO_STREAM(p, link_key[i]);
                    }
                  });
}

BOOLEAN btsnd_hcic_delete_stored_key(BD_ADDR bd_addr, BOOLEAN delete_all_flag) {
  return hcic_addr_u8(HCI_DELETE_STORED_LINK_KEY, bd_addr, delete_all_flag);
}

BOOLEAN btsnd_hcic_change_name(const UINT8 *name) {
  // The name field has a fixed size, so all 248 bytes are sent even for a short name.
  return hcic_cmd(HCI_CHANGE_LOCAL_NAME, BD_NAME_LEN, [&](UINT8 *p) {
    /* The name with its terminator, cut at 248 bytes; the rest stays zero. */
    size_t len = strnlen((const char *)name, BD_NAME_LEN);
    // strnlen does not count the terminator, which comes from the cleared parameter bytes instead.
    // A name of five characters fills bytes 0 to 4 and leaves bytes 5 to 247 zero; one of 248
    // characters or more is sent without a terminator.
    memcpy(p, name, len);
  });
}

BOOLEAN btsnd_hcic_read_name(void) {
  return hcic_no_params(HCI_READ_LOCAL_NAME, 0);
}

BOOLEAN btsnd_hcic_read_conn_acc_tout(UINT8 local_controller_id) {
  return hcic_no_params(HCI_READ_CONN_ACCEPT_TOUT, local_controller_id);
}

// The controller is the caller's choice here, whereas the page timeout below has no such argument.
// Hence the direct hcic_cmd call with an explicit controller.
BOOLEAN btsnd_hcic_write_conn_acc_tout(UINT8 local_controller_id, UINT16 timeout) {
  return hcic_cmd(
      HCI_WRITE_CONN_ACCEPT_TOUT, 2, [&](UINT8 *p) { UINT16_TO_STREAM(p, timeout); },
      local_controller_id);
}

BOOLEAN btsnd_hcic_read_page_tout(void) {
  return hcic_no_params(HCI_READ_PAGE_TOUT, 0);
}

BOOLEAN btsnd_hcic_write_page_tout(UINT16 timeout) {
  return hcic_cmd(HCI_WRITE_PAGE_TOUT, 2, [&](UINT8 *p) { UINT16_TO_STREAM(p, timeout); });
}

BOOLEAN btsnd_hcic_read_scan_enable(void) {
  return hcic_no_params(HCI_READ_SCAN_ENABLE, 0);
}
BOOLEAN btsnd_hcic_write_scan_enable(UINT8 flag) {
  return hcic_u8(HCI_WRITE_SCAN_ENABLE, flag);
}
BOOLEAN btsnd_hcic_read_pagescan_cfg(void) {
  return hcic_no_params(HCI_READ_PAGESCAN_CFG, 0);
}

// Interval first, window second. Both are 16-bit values, so the compiler will not notice if a
// caller swaps them.
BOOLEAN btsnd_hcic_write_pagescan_cfg(UINT16 interval, UINT16 window) {
  return hcic_u16_u16(HCI_WRITE_PAGESCAN_CFG, interval, window);
}

BOOLEAN btsnd_hcic_read_inqscan_cfg(void) {
  return hcic_no_params(HCI_READ_INQUIRYSCAN_CFG, 0);
}

BOOLEAN btsnd_hcic_write_inqscan_cfg(UINT16 interval, UINT16 window) {
  return hcic_u16_u16(HCI_WRITE_INQUIRYSCAN_CFG, interval, window);
}

BOOLEAN btsnd_hcic_read_auth_enable(void) {
  return hcic_no_params(HCI_READ_AUTHENTICATION_ENABLE, 0);
}
BOOLEAN btsnd_hcic_write_auth_enable(UINT8 flag) {
  return hcic_u8(HCI_WRITE_AUTHENTICATION_ENABLE, flag);
}
BOOLEAN btsnd_hcic_read_encr_mode(void) {
  return hcic_no_params(HCI_READ_ENCRYPTION_MODE, 0);
}
BOOLEAN btsnd_hcic_write_encr_mode(UINT8 mode) {
  return hcic_u8(HCI_WRITE_ENCRYPTION_MODE, mode);
}
BOOLEAN btsnd_hcic_read_dev_class(void) {
  return hcic_no_params(HCI_READ_CLASS_OF_DEVICE, 0);
}

// A device class is three bytes and goes through its own macro, as it does in the event filter.
BOOLEAN btsnd_hcic_write_dev_class(DEV_CLASS dev_class) {
  return hcic_cmd(HCI_WRITE_CLASS_OF_DEVICE, DEV_CLASS_LEN,
                  [&](UINT8 *p) { DEVCLASS_TO_STREAM(p, dev_class); });
}

BOOLEAN btsnd_hcic_read_voice_settings(void) {
  return hcic_no_params(HCI_READ_VOICE_SETTINGS, 0);
}

BOOLEAN btsnd_hcic_write_voice_settings(UINT16 flags) {
  return hcic_cmd(HCI_WRITE_VOICE_SETTINGS, 2, [&](UINT8 *p) { UINT16_TO_STREAM(p, flags); });
}

BOOLEAN btsnd_hcic_read_auto_flush_tout(UINT16 handle) {
  return hcic_handle(HCI_READ_AUTO_FLUSH_TOUT, handle, 0);
}

BOOLEAN btsnd_hcic_write_auto_flush_tout(UINT16 handle, UINT16 tout) {
  return hcic_handle_u16(HCI_WRITE_AUTO_FLUSH_TOUT, handle, tout, 0);
}

BOOLEAN btsnd_hcic_read_num_bcast_xmit(void) {
  return hcic_no_params(HCI_READ_NUM_BCAST_REXMITS, 0);
}
BOOLEAN btsnd_hcic_write_num_bcast_xmit(UINT8 num) {
  return hcic_u8(HCI_WRITE_NUM_BCAST_REXMITS, num);
}
BOOLEAN btsnd_hcic_read_hold_mode_act(void) {
  return hcic_no_params(HCI_READ_HOLD_MODE_ACTIVITY, 0);
}
BOOLEAN btsnd_hcic_write_hold_mode_act(UINT8 flags) {
  return hcic_u8(HCI_WRITE_HOLD_MODE_ACTIVITY, flags);
}

// The type byte chooses which power level of the link is wanted, the current one or the maximum.
BOOLEAN btsnd_hcic_read_tx_power(UINT16 handle, UINT8 type) {
  return hcic_handle_u8(HCI_READ_TRANSMIT_POWER_LEVEL, handle, type);
}

BOOLEAN btsnd_hcic_read_sco_flow_enable(void) {
  return hcic_no_params(HCI_READ_SCO_FLOW_CTRL_ENABLE, 0);
}
BOOLEAN btsnd_hcic_write_sco_flow_enable(UINT8 flag) {
  return hcic_u8(HCI_WRITE_SCO_FLOW_CTRL_ENABLE, flag);
}
BOOLEAN btsnd_hcic_set_host_flow_ctrl(UINT8 value) {
  return hcic_u8(HCI_SET_HC_TO_HOST_FLOW_CTRL, value);
}

// Lengths come first, then counts. The SCO length is the one single-byte field among them, which
// makes the total 7 and not 8.
BOOLEAN btsnd_hcic_set_host_buf_size(UINT16 acl_len, UINT8 sco_len, UINT16 acl_num,
                                     UINT16 sco_num) {
  return hcic_cmd(HCI_HOST_BUFFER_SIZE, 7, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, acl_len);
    UINT8_TO_STREAM(p, sco_len);
    UINT16_TO_STREAM(p, acl_num);
    UINT16_TO_STREAM(p, sco_num);
  });
}

BOOLEAN btsnd_hcic_host_num_xmitted_pkts(UINT8 num_handles, UINT16 *handle, UINT16 *num_pkts) {
  /* At most 63 handles fit the parameter length byte. */
  if (num_handles > 63)
    num_handles = 63;
  // Four bytes a handle plus the count byte: 63 handles give 253, and 64 would give 257, too much
  // for the length byte. Handles past the 63rd are not reported by this call and need another one.
  return hcic_cmd(HCI_HOST_NUM_PACKETS_DONE, (UINT8)(1 + num_handles * 4), [&](UINT8 *p) {
    UINT8_TO_STREAM(p, num_handles);
    // Handle and packet count alternate, so the two arrays must match entry by entry.
    for (int i = 0; i < num_handles; i++) {
      UINT16_TO_STREAM(p, handle[i]);
      UINT16_TO_STREAM(p, num_pkts[i]);
    }
  });
}

BOOLEAN btsnd_hcic_read_link_super_tout(UINT8 local_controller_id, UINT16 handle) {
  return hcic_handle(HCI_READ_LINK_SUPER_TOUT, handle, local_controller_id);
}

// Four bytes, handle then timeout, sent to the controller that owns the link.
BOOLEAN btsnd_hcic_write_link_super_tout(UINT8 local_controller_id, UINT16 handle, UINT16 timeout) {
  return hcic_handle_u16(HCI_WRITE_LINK_SUPER_TOUT, handle, timeout, local_controller_id);
}

BOOLEAN btsnd_hcic_read_max_iac(void) {
  return hcic_no_params(HCI_READ_NUM_SUPPORTED_IAC, 0);
}
BOOLEAN btsnd_hcic_read_cur_iac_lap(void) {
  return hcic_no_params(HCI_READ_CURRENT_IAC_LAP, 0);
}

BOOLEAN btsnd_hcic_write_cur_iac_lap(UINT8 num_cur_iac, LAP *const iac_lap) {
  /* At most 84 LAPs fit the parameter length byte. */
  if (num_cur_iac > 84)
    num_cur_iac = 84;
  // At three bytes a LAP, 84 of them and the count byte give 253; one more would reach 256, which
  // the cast would turn into 0.
  return hcic_cmd(HCI_WRITE_CURRENT_IAC_LAP, (UINT8)(1 + num_cur_iac * LAP_LEN), [&](UINT8 *p) {
    UINT8_TO_STREAM(p, num_cur_iac);
    for (int i = 0; i < num_cur_iac; i++)
      LAP_TO_STREAM(p, iac_lap[i]);
  });
}

BOOLEAN btsnd_hcic_read_page_scan_per(void) {
  return hcic_no_params(HCI_READ_PAGESCAN_PERIOD_MODE, 0);
}
BOOLEAN btsnd_hcic_write_page_scan_per(UINT8 mode) {
  return hcic_u8(HCI_WRITE_PAGESCAN_PERIOD_MODE, mode);
}
BOOLEAN btsnd_hcic_read_page_scan_mode(void) {
  return hcic_no_params(HCI_READ_PAGESCAN_MODE, 0);
}
BOOLEAN btsnd_hcic_write_page_scan_mode(UINT8 mode) {
  return hcic_u8(HCI_WRITE_PAGESCAN_MODE, mode);
}
BOOLEAN btsnd_hcic_read_ext_inquiry_response(void) {
  return hcic_no_params(HCI_READ_EXT_INQ_RESPONSE, 0);
}

// Completes a buffer that the caller has already filled in part: the response data must lie right
// behind the four bytes written here. There is no result to check, and the buffer belongs to the
// command queue afterwards.
void btsnd_hcic_write_ext_inquiry_response(void *buffer, UINT8 fec_req) {
  BT_HDR *p_buf = (BT_HDR *)buffer;
  // The header is written by hand because hcic_write_header clears the parameter bytes and would
  // wipe out the response data already in place.
  UINT8 *p = (UINT8 *)(p_buf + 1);
  // Three bytes for opcode and length, one for fec_req, and the full response field. The length
  // does not depend on how much of the field is in use, so the caller must clear the unused part.
  p_buf->len = 3 + 1 + HCI_EXT_INQ_RESPONSE_LEN;
  p_buf->offset = 0;
  UINT16_TO_STREAM(p, HCI_WRITE_EXT_INQ_RESPONSE);
  // The parameter length counts fec_req and the data but not the three bytes of opcode and length,
  // so it is 3 less than p_buf->len.
  UINT8_TO_STREAM(p, 1 + HCI_EXT_INQ_RESPONSE_LEN);
  UINT8_TO_STREAM(p, fec_req);
  // hcic_queue can return FALSE for a null buffer alone, and that case is excluded by now, so its
  // result is not used.
  hcic_queue(p_buf);
}

BOOLEAN btsnd_hcic_write_simple_pairing_mode(UINT8 mode) {
  return hcic_u8(HCI_WRITE_SIMPLE_PAIRING_MODE, mode);
}
BOOLEAN btsnd_hcic_read_simple_pairing_mode(void) {
  return hcic_no_params(HCI_READ_SIMPLE_PAIRING_MODE, 0);
}
BOOLEAN btsnd_hcic_write_simp_pair_debug_mode(UINT8 debug_mode) {
  return hcic_u8(HCI_WRITE_SIMP_PAIR_DEBUG_MODE, debug_mode);
}

// The address and three single bytes make 9. The negative reply below sends one error byte in
// place of these three.
BOOLEAN btsnd_hcic_io_cap_req_reply(BD_ADDR bd_addr, UINT8 capability, UINT8 oob_present,
                                    UINT8 auth_req) {
  return hcic_cmd(HCI_IO_CAPABILITY_REQUEST_REPLY, 9, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    UINT8_TO_STREAM(p, capability);
    UINT8_TO_STREAM(p, oob_present);
    UINT8_TO_STREAM(p, auth_req);
  });
}

BOOLEAN btsnd_hcic_io_cap_req_neg_reply(BD_ADDR bd_addr, UINT8 err_code) {
  return hcic_addr_u8(HCI_IO_CAP_REQ_NEG_REPLY, bd_addr, err_code);
}

/* Coexistence (MWS). */
BOOLEAN btsnd_hcic_set_mws_chann_param(UINT8 local_controller_id, tHCI_SET_MWS_CHAN_CMD_PARAMS *c) {
  // Two single bytes around four 16-bit values, 10 in all. The writer runs before hcic_cmd
  // returns, so the structure need not outlive the call.
  return hcic_cmd(
      HCI_SET_MWS_CHANNEL_PARAMETERS, 10,
      [&](UINT8 *p) {
        UINT8_TO_STREAM(p, c->channel_enable);
        UINT16_TO_STREAM(p, c->rx_center_frequency);
        UINT16_TO_STREAM(p, c->tx_center_frequency);
        UINT16_TO_STREAM(p, c->rx_channel_bandwidth);
        UINT16_TO_STREAM(p, c->tx_channel_bandwidth);
        UINT8_TO_STREAM(p, c->channel_type);
      },
      local_controller_id);
}

BOOLEAN btsnd_hcic_set_ext_frame_config(UINT8 local_controller_id,
                                        tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS *c) {
  // Works on a copy of the count, so the caller's structure stays unchanged while the length, the
  // count byte and the loop all use the same limited value.
  UINT8 n = c->ext_num_periods;
  if (n > HCI_MAX_MWS_EXT_FRAME_PERIODS)
    n = HCI_MAX_MWS_EXT_FRAME_PERIODS;
  // Seven fixed bytes, three 16-bit values and the count, then three for each period. Two periods
  // give 13.
  return hcic_cmd(
      HCI_SET_EXTERNAL_FRAME_CONFIGURATION, (UINT8)(7 + 3 * n),
      [&](UINT8 *p) {
        UINT16_TO_STREAM(p, c->ext_frame_duration);
        UINT16_TO_STREAM(p, c->ext_frame_sync_assert_offset);
        UINT16_TO_STREAM(p, c->ext_frame_sync_assert_jitter);
        UINT8_TO_STREAM(p, n);
        // Duration and type alternate on the wire, although the structure keeps them in two
        // arrays.
        for (int i = 0; i < n; i++) {
          UINT16_TO_STREAM(p, c->duration_array[i]);
          UINT8_TO_STREAM(p, c->type_array[i]);
        }
      },
      local_controller_id);
}

BOOLEAN btsnd_hcic_set_mws_signaling(UINT8 local_controller_id,
                                     tHCI_SET_MWS_SIGNALING_CMD_PARAMS *c) {
  return hcic_cmd(
      HCI_SET_MWS_SIGNALING, 30,
      [&](UINT8 *p) {
        // The list is in wire order: offset before jitter for each signal, and a single offset at
        // the end. A new or moved entry shifts everything behind it, and the count 15 and the
        // length 30 must follow.
        const UINT16 v[15] = {c->rx_assert_offset,
                              c->rx_assert_jitter,
                              c->rx_deassert_offset,
                              c->rx_deassert_jitter,
                              c->tx_assert_offset,
                              c->tx_assert_jitter,
                              c->tx_deassert_offset,
                              c->tx_deassert_jitter,
                              c->pattern_assert_offset,
                              c->pattern_assert_jitter,
                              c->inactivity_duration_assert_offset,
                              c->inactivity_duration_assert_jitter,
                              c->scan_frequency_assert_offset,
                              c->scan_frequency_assert_jitter,
                              c->priority_assert_offset_request};
        for (int i = 0; i < 15; i++)
          UINT16_TO_STREAM(p, v[i]);
      },
      local_controller_id);
}

BOOLEAN btsnd_hcic_set_mws_trans_layer(UINT8 local_controller_id,
                                       tHCI_SET_MWS_TRANSP_LAYER_CMD_PARAMS *c) {
  // One byte for the transport and two 32-bit baud rates; the rate towards the MWS device goes
  // first.
  return hcic_cmd(
      HCI_SET_MWS_TRANSPORT_LAYER, 9,
      [&](UINT8 *p) {
        UINT8_TO_STREAM(p, c->transport_layer);
        UINT32_TO_STREAM(p, c->to_MWS_baud_rate);
        UINT32_TO_STREAM(p, c->from_MWS_baud_rate);
      },
      local_controller_id);
}

BOOLEAN btsnd_hcic_set_mws_scan_freq_table(UINT8 local_controller_id,
                                           tHCI_SET_MWS_SCAN_FREQ_TABLE_CMD_PARAMS *c) {
  // Limited in a local copy, as in btsnd_hcic_set_ext_frame_config; frequencies above the limit
  // are dropped without an error.
  UINT8 n = c->num_scan_frequencies;
  if (n > HCI_MAX_MWS_SCAN_FREQS)
    n = HCI_MAX_MWS_SCAN_FREQS;
  return hcic_cmd(
      HCI_SET_MWS_SCAN_FREQUENCY_TABLE, (UINT8)(1 + 4 * n),
      [&](UINT8 *p) {
        UINT8_TO_STREAM(p, n);
        // Each entry is a low and a high bound of 16 bits, which gives the 4 in the length. Three
        // entries make 13 bytes with the count.
        for (int i = 0; i < n; i++) {
          UINT16_TO_STREAM(p, c->scan_frequency_low[i]);
          UINT16_TO_STREAM(p, c->scan_frequency_high[i]);
        }
      },
      local_controller_id);
}

BOOLEAN btsnd_hcic_set_mws_pattern_config(UINT8 local_controller_id,
                                          tHCI_SET_MWS_PATTERN_CMD_PARAMS *c) {
  UINT8 n = c->pattern_num_intervals;
  if (n > HCI_MAX_MWS_PATTERN_INTERVALS)
    n = HCI_MAX_MWS_PATTERN_INTERVALS;
  // The index and the count are the two fixed bytes; an interval adds three, so four intervals
  // give 14.
  return hcic_cmd(
      HCI_SET_MWS_PATTERN_CONFIGURATION, (UINT8)(2 + 3 * n),
      [&](UINT8 *p) {
        UINT8_TO_STREAM(p, c->pattern_index);
        UINT8_TO_STREAM(p, n);
        for (int i = 0; i < n; i++) {
          UINT16_TO_STREAM(p, c->pattern_interval_duration[i]);
          UINT8_TO_STREAM(p, c->pattern_interval_type[i]);
        }
      },
      local_controller_id);
}

BOOLEAN btsnd_hcic_get_mws_trans_layer_config(UINT8 local_controller_id) {
  return hcic_no_params(HCI_GET_MWS_TRANS_LAYER_CFG, local_controller_id);
}

/* Simple pairing. */
BOOLEAN btsnd_hcic_read_local_oob_data(void) {
  return hcic_no_params(HCI_READ_LOCAL_OOB_DATA, 0);
}

BOOLEAN btsnd_hcic_user_conf_reply(BD_ADDR bd_addr, BOOLEAN is_yes) {
  // Yes and no are separate commands with the same parameters, so the answer lies in the opcode
  // and not in a parameter byte.
  return hcic_addr(is_yes ? HCI_USER_CONF_REQUEST_REPLY : HCI_USER_CONF_VALUE_NEG_REPLY, bd_addr);
}

// The passkey travels as a 32-bit number and not as digits: 012345 typed by the user is the value
// 12345. Refusing is a command of its own, without a value.
BOOLEAN btsnd_hcic_user_passkey_reply(BD_ADDR bd_addr, UINT32 value) {
  return hcic_cmd(HCI_USER_PASSKEY_REQ_REPLY, 10, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    UINT32_TO_STREAM(p, value);
  });
}

BOOLEAN btsnd_hcic_user_passkey_neg_reply(BD_ADDR bd_addr) {
  return hcic_addr(HCI_USER_PASSKEY_REQ_NEG_REPLY, bd_addr);
}

// Address and two 16-byte values, 38 bytes. The value at p_c is sent before the one at p_r, and
// both must be present, as neither pointer is tested.
BOOLEAN btsnd_hcic_rem_oob_reply(BD_ADDR bd_addr, UINT8 *p_c, UINT8 *p_r) {
  return hcic_cmd(HCI_REM_OOB_DATA_REQ_REPLY, 38, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    ARRAY16_TO_STREAM(p, p_c);
    ARRAY16_TO_STREAM(p, p_r);
  });
}

BOOLEAN btsnd_hcic_rem_oob_neg_reply(BD_ADDR bd_addr) {
  return hcic_addr(HCI_REM_OOB_DATA_REQ_NEG_REPLY, bd_addr);
}

BOOLEAN btsnd_hcic_read_inq_tx_power(void) {
  return hcic_no_params(HCI_READ_INQ_TX_POWER_LEVEL, 0);
}
BOOLEAN btsnd_hcic_write_inq_tx_power(INT8 level) {
  // The cast keeps the bit pattern of a negative level: -4 is sent as 0xFC.
  return hcic_u8(HCI_WRITE_INQ_TX_POWER_LEVEL, (UINT8)level);
}
BOOLEAN btsnd_hcic_write_default_erroneous_data_rpt(UINT8 flag) {
  return hcic_u8(HCI_WRITE_ERRONEOUS_DATA_RPT, flag);
}

BOOLEAN btsnd_hcic_send_keypress_notif(BD_ADDR bd_addr, UINT8 notif) {
  return hcic_addr_u8(HCI_SEND_KEYPRESS_NOTIF, bd_addr, notif);
}

BOOLEAN btsnd_hcic_enhanced_flush(UINT16 handle, UINT8 packet_type) {
  return hcic_handle_u8(HCI_ENHANCED_FLUSH, handle, packet_type);
}

BOOLEAN btsnd_hcic_refresh_encryption_key(UINT16 handle) {
  return hcic_handle(HCI_REFRESH_ENCRYPTION_KEY, handle, 0);
}

/* Informational and status parameters. */
BOOLEAN btsnd_hcic_read_local_ver(UINT8 local_controller_id) {
  return hcic_no_params(HCI_READ_LOCAL_VERSION_INFO, local_controller_id);
}
BOOLEAN btsnd_hcic_read_local_supported_cmds(UINT8 local_controller_id) {
  return hcic_no_params(HCI_READ_LOCAL_SUPPORTED_CMDS, local_controller_id);
}
BOOLEAN btsnd_hcic_read_local_features(void) {
  return hcic_no_params(HCI_READ_LOCAL_FEATURES, 0);
}
// The page number is the one parameter; unlike the version and command queries above, the
// controller cannot be chosen.
BOOLEAN btsnd_hcic_read_local_ext_features(UINT8 page_num) {
  return hcic_u8(HCI_READ_LOCAL_EXT_FEATURES, page_num);
}
BOOLEAN btsnd_hcic_read_buffer_size(void) {
  return hcic_no_params(HCI_READ_BUFFER_SIZE, 0);
}
BOOLEAN btsnd_hcic_read_country_code(void) {
  return hcic_no_params(HCI_READ_COUNTRY_CODE, 0);
}
BOOLEAN btsnd_hcic_read_bd_addr(void) {
  return hcic_no_params(HCI_READ_BD_ADDR, 0);
}
BOOLEAN btsnd_hcic_read_local_supported_codecs(void) {
  return hcic_no_params(HCI_READ_LOCAL_SUPPORTED_CODECS, 0);
}

/* Enhanced synchronous connections. */
static void hcic_coding_format(UINT8 **pp, const tHCI_CODING_FORMAT *cf) {
  // Works on a local pointer, which the stream macros advance, and stores it back at the end. The
  // caller's position thus moves on by the five bytes of one coding format.
  UINT8 *p = *pp;
  UINT8_TO_STREAM(p, cf->coding_format);
  UINT16_TO_STREAM(p, cf->company_id);
  UINT16_TO_STREAM(p, cf->vs_codec_id);
  *pp = p;
}

// Writes the 57 bytes shared by the enhanced setup and accept commands, starting at p. The caller
// first writes what identifies the link. If a field is added here, the lengths 59 and 63 in both
// callers must grow with it.
static void hcic_enh_esco_params(UINT8 *p, const tHCI_ENH_ESCO_PARAMS *e) {
  // Fields come in pairs: transmit before receive for the air side, then input before output for
  // the host side. Both members of a pair have the same width, so a swap would not show in the
  // length.
  UINT32_TO_STREAM(p, e->tx_bw);
  UINT32_TO_STREAM(p, e->rx_bw);
  // Passing the address of p lets the helper move it on; passed by value, the next field would
  // overwrite the coding format.
  hcic_coding_format(&p, &e->tx_cf);
  hcic_coding_format(&p, &e->rx_cf);
  UINT16_TO_STREAM(p, e->tx_codec_frame_size);
  UINT16_TO_STREAM(p, e->rx_codec_frame_size);
  UINT32_TO_STREAM(p, e->input_bandwidth);
  UINT32_TO_STREAM(p, e->output_bandwidth);
  hcic_coding_format(&p, &e->input_cf);
  hcic_coding_format(&p, &e->output_cf);
  UINT16_TO_STREAM(p, e->input_coded_data_size);
  UINT16_TO_STREAM(p, e->output_coded_data_size);
  UINT8_TO_STREAM(p, e->input_pcm_data_format);
  UINT8_TO_STREAM(p, e->output_pcm_data_format);
  UINT8_TO_STREAM(p, e->input_pcm_payload_msb_position);
  UINT8_TO_STREAM(p, e->output_pcm_payload_msb_position);
  UINT8_TO_STREAM(p, e->input_data_path);
  UINT8_TO_STREAM(p, e->output_data_path);
  UINT8_TO_STREAM(p, e->input_transport_unit_size);
  UINT8_TO_STREAM(p, e->output_transport_unit_size);
  UINT16_TO_STREAM(p, e->max_latency);
  UINT16_TO_STREAM(p, e->packet_types);
  UINT8_TO_STREAM(p, e->retrans_effort);
}

BOOLEAN btsnd_hcic_enh_set_syn_conn(UINT16 conn_handle, tHCI_ENH_ESCO_PARAMS *p_parms) {
  // A two-byte handle in front of the 57 shared bytes gives 59.
  return hcic_cmd(HCI_ENH_SETUP_ESCO_CONNECTION, 59, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, conn_handle);
    hcic_enh_esco_params(p, p_parms);
  });
}

BOOLEAN btsnd_hcic_enh_acc_syn_conn(BD_ADDR bd_addr, tHCI_ENH_ESCO_PARAMS *p_parms) {
  // The peer's address takes the place of the handle, so the length is 6 + 57 = 63.
  return hcic_cmd(HCI_ENH_ACCEPT_ESCO_CONNECTION, 63, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    hcic_enh_esco_params(p, p_parms);
  });
}

BOOLEAN btsnd_hcic_read_fail_contact_count(UINT8 local_controller_id, UINT16 handle) {
  return hcic_handle(HCI_READ_FAILED_CONTACT_COUNT, handle, local_controller_id);
}
BOOLEAN btsnd_hcic_reset_fail_contact_count(UINT8 local_controller_id, UINT16 handle) {
  return hcic_handle(HCI_RESET_FAILED_CONTACT_COUNT, handle, local_controller_id);
}
BOOLEAN btsnd_hcic_get_link_quality(UINT16 handle) {
  return hcic_handle(HCI_GET_LINK_QUALITY, handle, 0);
}
BOOLEAN btsnd_hcic_read_rssi(UINT16 handle) {
  return hcic_handle(HCI_READ_RSSI, handle, 0);
}

/* Testing. */
BOOLEAN btsnd_hcic_read_loopback_mode(void) {
  return hcic_no_params(HCI_READ_LOOPBACK_MODE, 0);
}
BOOLEAN btsnd_hcic_write_loopback_mode(UINT8 mode) {
  return hcic_u8(HCI_WRITE_LOOPBACK_MODE, mode);
}
BOOLEAN btsnd_hcic_enable_test_mode(void) {
  return hcic_no_params(HCI_ENABLE_DEV_UNDER_TEST_MODE, 0);
}
BOOLEAN btsnd_hcic_write_afh_channel_assessment_mode(UINT8 mode) {
  return hcic_u8(HCI_WRITE_AFH_ASSESSMENT_MODE, mode);
}
BOOLEAN btsnd_hcic_read_afh_channel_assessment_mode(void) {
  return hcic_no_params(HCI_READ_AFH_ASSESSMENT_MODE, 0);
}

/* AFH: a map of 79 channels, bit n of byte n/8 for channel n. */
BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last) {
  return hcic_cmd(HCI_SET_AFH_CHANNELS, 10, [&](UINT8 *p) {
    // Begins with every channel in use and then takes some out. Nine full bytes cover channels 0
    // to 71.
    memset(p, 0xFF, 9);
    // Channels 72 to 78 are the low seven bits of the last byte; the top bit belongs to no channel
    // and stays clear.
    p[9] = 0x7F;
    // With last above 78, or first above last, no channel is excluded and the full map is sent, so
    // bad arguments do not show in the result. The bound on last also keeps the index below within
    // the ten bytes.
    if (last <= 78 && first <= last) {
      // Both ends are excluded too. For first 10 and last 12, bits 2, 3 and 4 of byte 1 are
      // cleared and that byte becomes 0xE3.
      for (int ch = first; ch <= last; ch++)
        p[ch / 8] = (UINT8)(p[ch / 8] & ~(1u << (ch % 8)));
    }
  });
}

// Sends a finished map of ten bytes under the same opcode as btsnd_hcic_set_afh_channels. In the
// map a set bit keeps a channel in use, so the caller marks the channels to keep and not the ones
// to avoid.
BOOLEAN btsnd_hcic_set_afh_host_channel_class(UINT8 *p_afhchannelmap) {
  return hcic_cmd(HCI_SET_AFH_CHANNELS, 10,
                  [&](UINT8 *p) { ARRAY_TO_STREAM(p, p_afhchannelmap, 10); });
}

BOOLEAN btsnd_hcic_read_afh_channel_map(UINT16 handle) {
  return hcic_handle(HCI_READ_AFH_CH_MAP, handle, 0);
}

// The handle is sent whichever clock is chosen, though it has a meaning only when the clock of a
// connection is asked for.
BOOLEAN btsnd_hcic_read_clock(UINT16 handle, UINT8 which_clock) {
  return hcic_handle_u8(HCI_READ_CLOCK, handle, which_clock);
}

BOOLEAN btsnd_hcic_read_inqscan_type(void) {
  return hcic_no_params(HCI_READ_INQSCAN_TYPE, 0);
}
BOOLEAN btsnd_hcic_write_inqscan_type(UINT8 type) {
  return hcic_u8(HCI_WRITE_INQSCAN_TYPE, type);
}
BOOLEAN btsnd_hcic_read_inquiry_mode(void) {
  return hcic_no_params(HCI_READ_INQUIRY_MODE, 0);
}
BOOLEAN btsnd_hcic_write_inquiry_mode(UINT8 mode) {
  return hcic_u8(HCI_WRITE_INQUIRY_MODE, mode);
}
BOOLEAN btsnd_hcic_read_pagescan_type(void) {
  return hcic_no_params(HCI_READ_PAGESCAN_TYPE, 0);
}
BOOLEAN btsnd_hcic_write_pagescan_type(UINT8 type) {
  return hcic_u8(HCI_WRITE_PAGESCAN_TYPE, type);
}
BOOLEAN btsnd_hcic_nop(void) {
  return hcic_no_params(0x0000, 0);
}

BOOLEAN btsnd_hcic_set_trig_clock_cap(UINT16 conn_handle, UINT8 enable, UINT8 which_clock,
                                      UINT8 lpo_allowed, UINT8 num_events_to_filter) {
  return hcic_cmd(HCI_SET_TRIGGERED_CLOCK_CAPTURE, 6, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, conn_handle);
    UINT8_TO_STREAM(p, enable);
    UINT8_TO_STREAM(p, which_clock);
    UINT8_TO_STREAM(p, lpo_allowed);
    UINT8_TO_STREAM(p, num_events_to_filter);
  });
}

// Nine bytes: address, repetition mode and clock offset. It goes directly to the command queue,
// not through btm_acl_paging as btsnd_hcic_create_conn does.
BOOLEAN btsnd_hcic_truncated_page(BD_ADDR bd_addr, UINT8 page_scan_rep_mode, UINT16 clock_offset) {
  return hcic_cmd(HCI_TRUNCATED_PAGE, 9, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    UINT8_TO_STREAM(p, page_scan_rep_mode);
    UINT16_TO_STREAM(p, clock_offset);
  });
}

BOOLEAN btsnd_hcic_truncated_page_cancel(BD_ADDR bd_addr) {
  return hcic_addr(HCI_TRUNCATED_PAGE_CANCEL, bd_addr);
}

/* Connectionless slave broadcast. */
BOOLEAN btsnd_hcic_set_reserved_lt_addr(UINT8 lt_addr) {
  return hcic_u8(HCI_SET_RESERVED_LT_ADDR, lt_addr);
}
BOOLEAN btsnd_hcic_delete_reserved_lt_addr(UINT8 lt_addr) {
  return hcic_u8(HCI_DELETE_RESERVED_LT_ADDR, lt_addr);
}

BOOLEAN btsnd_hcic_write_clb_data(UINT8 lt_addr, UINT8 fragment, UINT8 data_len, UINT8 *p_data) {
  /* The data must fit the parameter length byte. */
  if (data_len > 255 - 3)
    data_len = 255 - 3;
  // Without data the command is still sent, with length 0 and the three fixed bytes alone.
  if (p_data == NULL)
    data_len = 0;
  // Three fixed bytes and at most 252 of data fill the length byte exactly. Anything longer has
  // been cut above with no sign to the caller, who should send larger data in fragments.
  return hcic_cmd(HCI_WRITE_CLB_DATA, (UINT8)(3 + data_len), [&](UINT8 *p) {
    UINT8_TO_STREAM(p, lt_addr);
    UINT8_TO_STREAM(p, fragment);
    UINT8_TO_STREAM(p, data_len);
    ARRAY_TO_STREAM(p, p_data, data_len);
  });
}

BOOLEAN btsnd_hcic_receive_clb(BD_ADDR bd_addr, UINT8 enable, UINT8 lt_addr, UINT16 interval,
                               UINT32 clock_offset, UINT32 next_clb_clock, UINT16 timeout,
                               UINT8 remote_timing_accuracy, UINT8 skip, UINT16 packet_type,
                               UINT8 *p_afhchannelmap) {
  // The wire order differs from the argument order: enable goes ahead of the address. The length
  // 34 is 24 bytes of fixed fields and ten of channel map.
  return hcic_cmd(HCI_RECEIVE_CLB, 34, [&](UINT8 *p) {
    UINT8_TO_STREAM(p, enable);
    BDADDR_TO_STREAM(p, bd_addr);
    UINT8_TO_STREAM(p, lt_addr);
    UINT16_TO_STREAM(p, interval);
    UINT32_TO_STREAM(p, clock_offset);
    UINT32_TO_STREAM(p, next_clb_clock);
    UINT16_TO_STREAM(p, timeout);
    UINT8_TO_STREAM(p, remote_timing_accuracy);
    UINT8_TO_STREAM(p, skip);
    UINT16_TO_STREAM(p, packet_type);
    if (p_afhchannelmap != NULL) {
      // The map is sent from its last byte to its first, whereas
      // btsnd_hcic_set_afh_host_channel_class sends it in memory order. The same array therefore
      // cannot be given to both with the same meaning.
      REVERSE_ARRAY_TO_STREAM(p, p_afhchannelmap, 10);
    } else {
      // Without a map every bit is set, so no channel is excluded.
      memset(p, 0xFF, 10);
    }
  });
}

// Three single bytes and four 16-bit values, 11 in all, with the shortest interval ahead of the
// longest.
BOOLEAN btsnd_hcic_set_clb(UINT8 enable, UINT8 lt_addr, UINT8 lpo_allowed, UINT16 packet_type,
                           UINT16 int_min, UINT16 int_max, UINT16 timeout) {
  return hcic_cmd(HCI_SET_CLB, 11, [&](UINT8 *p) {
    UINT8_TO_STREAM(p, enable);
    UINT8_TO_STREAM(p, lt_addr);
    UINT8_TO_STREAM(p, lpo_allowed);
    UINT16_TO_STREAM(p, packet_type);
    UINT16_TO_STREAM(p, int_min);
    UINT16_TO_STREAM(p, int_max);
    UINT16_TO_STREAM(p, timeout);
  });
}

BOOLEAN btsnd_hcic_start_sync_train(void) {
  return hcic_no_params(HCI_START_SYNC_TRAIN, 0);
}

// The address and three 16-bit values make 12 bytes.
BOOLEAN btsnd_hcic_receive_sync_train(BD_ADDR bd_addr, UINT16 sync_timeout, UINT16 sync_window,
                                      UINT16 sync_train_scan_interval) {
  return hcic_cmd(HCI_RECEIVE_SYNC_TRAIN, 12, [&](UINT8 *p) {
    BDADDR_TO_STREAM(p, bd_addr);
    UINT16_TO_STREAM(p, sync_timeout);
    UINT16_TO_STREAM(p, sync_window);
    UINT16_TO_STREAM(p, sync_train_scan_interval);
  });
}

// The timeout is 32 bits wide here, while btsnd_hcic_receive_sync_train takes one of 16 bits. With
// two intervals and the service byte the length is 9.
BOOLEAN btsnd_hcic_write_sync_train_param(UINT16 int_min, UINT16 int_max, UINT32 timeout,
                                          UINT8 service_data) {
  return hcic_cmd(HCI_WRITE_SYNC_TRAIN_PARAM, 9, [&](UINT8 *p) {
    UINT16_TO_STREAM(p, int_min);
    UINT16_TO_STREAM(p, int_max);
    UINT32_TO_STREAM(p, timeout);
    UINT8_TO_STREAM(p, service_data);
  });
}

BOOLEAN btsnd_hcic_read_sync_train_param(void) {
  return hcic_no_params(HCI_READ_SYNC_TRAIN_PARAM, 0);
}
BOOLEAN btsnd_hcic_read_authenticated_payload_tout(UINT16 handle) {
  return hcic_handle(HCI_READ_AUTHED_PAYLOAD_TIMEOUT, handle, 0);
}
BOOLEAN btsnd_hcic_write_authenticated_payload_tout(UINT16 handle, UINT16 tout) {
  return hcic_handle_u16(HCI_WRITE_AUTHED_PAYLOAD_TIMEOUT, handle, tout, 0);
}

/* Vendor-specific: the caller's buffer, answer to the function in the completion slot. */
void btsnd_hcic_vendor_spec_cmd(void *buffer, UINT16 opcode, UINT8 len, UINT8 *p_data,
                                tBTM_VSC_CMPL_CB *p_cmd_cplt_cback) {
  // The caller supplies the buffer, which needs room for the completion slot, the command preamble
  // and len parameter bytes behind the BT_HDR. It belongs to the command queue once this function
  // returns.
  BT_HDR *p_buf = (BT_HDR *)buffer;
  // Vendor-specific results use the first member of the pair; the LE random and encrypt commands
  // fill the second.
  const tHCIC_CPLT_CBACK cplt = {p_cmd_cplt_cback, NULL};
  // The group bits are added to the opcode, so callers may pass the command number alone: 1
  // becomes 0xFC01. The parameter area is cleared at this point, so p_data must not point into it.
  UINT8 *p = hcic_write_header(p_buf, (UINT16)(HCI_GRP_VENDOR_SPECIFIC | opcode), len, &cplt);
  // With a null p_data the command still declares len parameter bytes, and all of them are zero.
  if (p_data != NULL)
    ARRAY_TO_STREAM(p, p_data, len);
  hcic_queue(p_buf);
}

/* ACL data, straight to the transport (or the lite stack). */
void btu_hcif_send_data(BT_HDR *p_buf) {
  if (BTU_IsHciOverIpc()) {
    // The IPC path gets no event argument, so the event must be in the buffer before it is sent.
    // The direct path below passes the same event as an argument.
    p_buf->event = BT_EVT_TO_LM_HCI_ACL;
    btm_uipc_send_buf(p_buf);
  } else {
    zem_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
  }
}

// Puts the four-byte ACL header in front of data that already lies in the buffer. The caller must
// have left at least HCI_DATA_PREAMBLE_SIZE bytes of offset, or the subtraction would wrap round
// to a huge 16-bit offset.
void btsnd_hcic_data(BT_HDR *p_buf, UINT16 len, UINT16 handle, UINT8 boundary, UINT8 broadcast) {
  p_buf->offset = (UINT16)(p_buf->offset - HCI_DATA_PREAMBLE_SIZE);
  p_buf->len = (UINT16)(p_buf->len + HCI_DATA_PREAMBLE_SIZE);
  // Taken after the offset was moved back, so p points to the header's place and not to the first
  // data byte.
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  // The handle, the boundary flag and the broadcast flag share 16 bits: 12 for the handle and two
  // for each flag. Handle 0x02A with boundary 2 and broadcast 0 gives 0x202A. The masks keep an
  // oversized flag from spilling into its neighbour.
  UINT16_TO_STREAM(p, (UINT16)((handle & HCI_DATA_HANDLE_MASK) | ((boundary & 3) << 12) |
                               ((broadcast & 3) << 14)));
  // This is the caller's len, written as given; p_buf->len can no longer serve, since it now
  // includes the header.
  UINT16_TO_STREAM(p, len);
  btu_hcif_send_data(p_buf);
}
