/* Host command dispatch and the common host events. Commands reach the mesh on the stack task;
 * events leave through the server's mesh module, which frees their blocks. */
#include "mesh/app/mesh_app_hci.h"

#include <string.h>

#include "mesh/app/mesh_application.h"
#include "mesh/core/mesh_node.h"

/* ---- event names, for the trace only ---- */

typedef struct {
  UINT16 opcode;
  const char *name;
} tMESH_HCI_EVENT_NAME;

// Lookup tries the rows one after another, so their order has no effect on the result and gaps
// between opcodes need no filler. An event added elsewhere shows up by name in the trace once it
// has a row here.
static const tMESH_HCI_EVENT_NAME mesh_hci_event_names[] = {
    {0x1600, "COMMAND_STATUS"},
    {0x1601, "TX_COMPLETE"},
    {0x1608, "ONOFF_SET"},
    {0x1609, "ONOFF_STATUS"},
    {0x160C, "LEVEL_SET"},
    {0x160D, "LEVEL_STATUS"},
    {0x1610, "LOCATION_GLOBAL_SET"},
    {0x1611, "LOCATION_LOCAL_SET"},
    {0x1612, "LOCATION_GLOBAL_STATUS"},
    {0x1613, "LOCATION_LOCAL_STATUS"},
    {0x1615, "BATTERY_STATUS"},
    {0x161B, "DEF_TRANS_TIME_STATUS"},
    {0x1620, "POWER_ONOFF_STATUS"},
    {0x1625, "POWER_LEVEL_SET"},
    {0x1626, "POWER_LEVEL_DEFAULT_SET"},
    {0x1627, "POWER_LEVEL_RANGE_SET"},
    {0x1628, "POWER_LEVEL_STATUS"},
    {0x1629, "POWER_LEVEL_LAST_STATUS"},
    {0x162A, "POWER_LEVEL_DEFAULT_STATUS"},
    {0x162B, "POWER_LEVEL_RANGE_STATUS"},
    {0x1630, "PROPERTY_SET"},
    {0x1631, "PROPERTIES_STATUS"},
    {0x1632, "PROPERTY_STATUS"},
    {0x1638, "LIGHT_LIGHTNESS_SET"},
    {0x1639, "LIGHT_LIGHTNESS_STATUS"},
    {0x163A, "LIGHT_LIGHTNESS_LINEAR_STATUS"},
    {0x163B, "LIGHT_LIGHTNESS_LAST_STATUS"},
    {0x163C, "LIGHT_LIGHTNESS_DEFAULT_STATUS"},
    {0x163D, "LIGHT_LIGHTNESS_RANGE_STATUS"},
    {0x163E, "LIGHT_LIGHTNESS_RANGE_SET"},
    {0x1640, "LIGHT_CTL_STATUS"},
    {0x1641, "LIGHT_CTL_TEMPERATURE_STATUS"},
    {0x1642, "LIGHT_CTL_TEMPERATURE_RANGE_STATUS"},
    {0x1643, "LIGHT_CTL_DEFAULT_STATUS"},
    {0x1644, "LIGHT_CTL_SET"},
    {0x1645, "LIGHT_CTL_TEMPERATURE_SET"},
    {0x1646, "LIGHT_CTL_TEMPERATURE_RANGE_SET"},
    {0x1647, "LIGHT_CTL_DEFAULT_SET"},
    {0x1650, "LIGHT_HSL_SET"},
    {0x1651, "LIGHT_HSL_STATUS"},
    {0x1652, "LIGHT_HSL_TARGET_STATUS"},
    {0x1653, "LIGHT_HSL_RANGE_SET"},
    {0x1654, "LIGHT_HSL_RANGE_STATUS"},
    {0x1655, "LIGHT_HSL_DEFAULT_SET"},
    {0x1656, "LIGHT_HSL_DEFAULT_STATUS"},
    {0x1657, "LIGHT_HSL_HUE_SET"},
    {0x1658, "LIGHT_HSL_HUE_STATUS"},
    {0x1659, "LIGHT_HSL_SATURATION_SET"},
    {0x165A, "LIGHT_HSL_SATURATION_STATUS"},
    {0x1660, "LIGHT_XYL_SET"},
    {0x1661, "LIGHT_XYL_STATUS"},
    {0x1662, "LIGHT_XYL_TARGET_STATUS"},
    {0x1663, "LIGHT_XYL_RANGE_SET"},
    {0x1664, "LIGHT_XYL_RANGE_STATUS"},
    {0x1665, "LIGHT_XYL_DEFAULT_SET"},
    {0x1666, "LIGHT_XYL_DEFAULT_STATUS"},
    {0x1670, "LIGHT_LC_MODE_SERVER_SET"},
    {0x1671, "LIGHT_LC_MODE_CLIENT_STATUS"},
    {0x1672, "LIGHT_LC_OCCUPANCY_MODE_SERVER_SET"},
    {0x1673, "LIGHT_LC_OCCUPANCY_MODE_CLIENT_STATUS"},
    {0x1674, "LIGHT_LC_ONOFF_SERVER_SET"},
    {0x1675, "LIGHT_LC_ONOFF_CLIENT_STATUS"},
    {0x1676, "LIGHT_LC_PROPERTY_SERVER_SET"},
    {0x1677, "LIGHT_LC_PROPERTY_CLIENT_STATUS"},
    {0x1680, "SENSOR_DESCRIPTOR_STATUS"},
    {0x1681, "SENSOR_STATUS"},
    {0x1682, "SENSOR_COLUMN_STATUS"},
    {0x1683, "SENSOR_SERIES_STATUS"},
    {0x1684, "SENSOR_CADENCE_STATUS"},
    {0x1685, "SENSOR_SETTING_STATUS"},
    {0x1686, "SENSOR_SETTINGS_STATUS"},
    {0x1687, "SENSOR_CADENCE_GET"},
    {0x1688, "SENSOR_CADENCE_SET"},
    {0x1689, "SENSOR_SETTING_GET"},
    {0x168A, "SENSOR_GET"},
    {0x168B, "SENSOR_COLUMN_GET"},
    {0x168C, "SENSOR_SERIES_GET"},
    {0x168D, "SENSOR_SETTING_SET"},
    {0x1690, "SCENE_STATUS"},
    {0x1691, "SCENE_REGISTER_STATUS"},
    {0x1698, "SCHEDULER_STATUS"},
    {0x1699, "SCHEDULER_ACTION_STATUS"},
    {0x16A0, "TIME_STATUS"},
    {0x16A1, "TIME_ZONE_STATUS"},
    {0x16A2, "TIME_TAI_UTC_DELTA_STATUS"},
    {0x16A3, "TIME_ROLE_STATUS"},
    {0x16A4, "TIME_SET"},
    {0x16B0, "PROVISION_SCAN_CAPABILITIES_STATUS"},
    {0x16B1, "PROVISION_SCAN_STATUS"},
    {0x16B2, "PROVISION_SCAN_REPORT"},
    {0x16B3, "PROVISION_SCAN_EXTENDED_REPORT"},
    {0x16B4, "PROVISION_LINK_REPORT"},
    {0x16B5, "PROVISION_END"},
    {0x16B6, "PROVISION_DEVICE_CAPABITIES"},
    {0x16B7, "PROVISION_OOB_DATA"},
    {0x16B8, "PROXY_DEVICE_NETWORK_DATA"},
    {0x16B9, "PROXY_DATA"},
    {0x16E1, "NODE_RESET_STATUS"},
    {0x16E2, "COMPOSITION_DATA_STATUS"},
    {0x16E3, "FRIEND_STATUS"},
    {0x16E4, "GATT_PROXY_STATUS"},
    {0x16E5, "RELAY_STATUS"},
    {0x16E6, "DEFAULT_TTL_STATUS"},
    {0x16E7, "BEACON_STATUS"},
    {0x16E8, "NODE_IDENTITY_STATUS"},
    {0x16E9, "MODEL_PUBLICATION_STATUS"},
    {0x16EA, "MODEL_SUBSCRIPTION_STATUS"},
    {0x16EB, "MODEL_SUBSCRIPTION_LIST"},
    {0x16EC, "NETKEY_STATUS"},
    {0x16ED, "NETKEY_LIST"},
    {0x16EE, "APPKEY_STATUS"},
    {0x16EF, "APPKEY_LIST"},
    {0x16F0, "MODEL_APP_BIND_STATUS"},
    {0x16F1, "MODEL_APP_LIST"},
    {0x16F2, "HEARTBEAT_SUBSCRIPTION_STATUS"},
    {0x16F3, "HEARTBEAT_PUBLICATION_STATUS"},
    {0x16F4, "NETWORK_TRANSMIT_PARAMS_STATUS"},
    {0x16F5, "HEALTH_CURRENT_STATUS"},
    {0x16F6, "HEALTH_FAULT_STATUS"},
    {0x16F7, "HEALTH_PERIOD_STATUS"},
    {0x16F8, "HEALTH_ATTENTION_STATUS"},
    {0x16F9, "LPN_POLL_TIMEOUT_STATUS"},
    {0x16FA, "KEY_REFRESH_PHASE_STATUS"},
    {0x16FB, "PROXY_FILTER_STATUS"},
    {0x16FC, "CORE_SEQ_CHANGED"},
    {0x16FE, "NVRAM_DATA"},
    {0x16FF, "HOST_CONTROL_MESH_EVENT_VENDOR_DATA"},
};

// A linear scan that stops at the first row with this opcode. The result is a string literal in
// every case and never NULL, so a caller can print it directly and must not free it.
const char *mesh_app_hci_event_name(UINT16 opcode) {
  for (const tMESH_HCI_EVENT_NAME &e : mesh_hci_event_names) {
    if (e.opcode == opcode)
      return e.name;
  }
  return "unknown";
}

/* ---- commands ---- */

UINT32 mesh_application_proc_rx_cmd(UINT8 *p_buffer, UINT32 length) {
  // Without a block there is nothing to wipe or free, so this is the one early return. Every other
  // path has to reach the wipe and the release at the end.
  if (p_buffer == NULL)
    return 0;
  // A block shorter than the 4-octet header is not parsed, but it still falls through to be wiped
  // and freed.
  if (length >= MESH_HCI_CMD_HDR_LEN) {
    UINT16 opcode = (UINT16)(p_buffer[0] | p_buffer[1] << 8);
    // The length counts the parameters only. In a block of 10 octets a value of 6 fits exactly, 7
    // drops the command, and 4 is accepted with the last two octets ignored, because the handlers
    // are given n and not the block size.
    UINT16 n = (UINT16)(p_buffer[2] | p_buffer[3] << 8);
    /* A length beyond the bytes received drops the command unread. */
    if (n <= length - MESH_HCI_CMD_HDR_LEN) {
      // The parameters are not copied: this points into the block that is wiped and freed below. A
      // handler that needs them after it returns has to take its own copy.
      UINT8 *p_params = p_buffer + MESH_HCI_CMD_HDR_LEN;
      // The test signals get the first look. TAVRA_BT_SUCCESS means the core consumed the command
      // and the application never sees it; any other result passes the same opcode and parameters
      // on, provided a handler is registered.
      if (tavra_bt_mesh_core_test_mode_signal(opcode, p_params, n) != TAVRA_BT_SUCCESS &&
          tavra_bt_mesh_app_func_table.p_mesh_app_proc_rx_cmd != NULL)
        tavra_bt_mesh_app_func_table.p_mesh_app_proc_rx_cmd(opcode, p_params, n);
    }
  }
  /* Commands carry keys (Local Device Set, device keys, key adds): wiped before release. */
  explicit_bzero(p_buffer, length);
  tavra_bt_free_buffer(p_buffer);
  // The result is 0 for a command that ran, was dropped or had no block, so the caller learns
  // nothing about the outcome from it.
  return 0;
}

/* The model command header becomes a message context for the local model of the element it
 * names; the data pointer moves past the header and its group list. A header cut short, a
 * group list beyond the bytes present, or an element the node does not have (its messages
 * would leave with another node's address) gives no context. */
tavra_bt_mesh_event_t *tavra_bt_mesh_create_event_from_tavra_hci(UINT16 opcode, UINT16 company_id,
                                                                 UINT16 model_id, UINT8 **p_data,
                                                                 UINT32 *p_len) {
  UINT8 *p = *p_data;
  // This check comes first because the group count at octets 10 and 11 is read next, and because
  // the subtraction below would wrap on a length under 12.
  if (*p_len < MESH_HCI_MODEL_HDR_LEN)
    return NULL;
  UINT16 num_in_group = (UINT16)(p[10] | p[11] << 8);
  // The doubling is done in 32 bits: a count of 0x8000 compares as 65536 octets instead of
  // wrapping to 0 and passing. With 16 octets present, 4 remain after the header, so a count of 2
  // passes and 3 is refused.
  if ((UINT32)num_in_group * 2 > *p_len - MESH_HCI_MODEL_HDR_LEN)
    return NULL;
  UINT8 ttl = p[0];
  UINT16 dst = (UINT16)(p[1] | p[2] << 8);
  UINT16 app_key_idx = (UINT16)(p[3] | p[4] << 8);
  UINT8 element_idx = p[5];
  tavra_bt_mesh_event_t *p_event =
      element_idx < mesh_core_elements_num()
          ? tavra_bt_mesh_create_event(element_idx, company_id, model_id, dst, app_key_idx)
          : NULL;
  // This failure consumes the six octets from ttl to element_idx, while the other failures leave
  // pointer and length as they were. A caller that goes on after NULL cannot assume either
  // position.
  if (p_event == NULL) {
    *p_data = p + 6;
    *p_len -= 6;
    return NULL;
  }
  // Only 0 to 127 overrides the TTL the new event already carries; 0x7F is stored, 0x80 is not.
  if (ttl < MESH_HCI_TTL_KEEP_DEFAULT)
    p_event->ttl = ttl;
  // The host opcode is kept in the event so that the transmit-complete event can name the command
  // it answers.
  p_event->hci_opcode = opcode;
  p_event->reply = p[6];
  p_event->retrans_cnt = p[7];
  p_event->retrans_time = p[8];
  p_event->reply_timeout = p[9];
  if (num_in_group != 0) {
    p_event->group_list = (UINT16 *)tavra_bt_get_buffer((UINT16)(num_in_group * 2));
    // The half-built event is released here, since the caller gets NULL and could not do it. The
    // caller's pointer and length have not been moved yet.
    if (p_event->group_list == NULL) {
      tavra_bt_mesh_release_event(p_event);
      return NULL;
    }
    for (UINT16 i = 0; i < num_in_group; i++)
      p_event->group_list[i] = (UINT16)(p[12 + 2 * i] | p[13 + 2 * i] << 8);
  }
  // Set only once the list is allocated and filled, so a non-zero count goes with a list of that
  // many entries.
  p_event->num_in_group = num_in_group;
  // With a count of 3 this is 12 + 6 = 18 octets, which leaves the caller at the first parameter
  // of the model command itself.
  UINT32 used = MESH_HCI_MODEL_HDR_LEN + (UINT32)num_in_group * 2;
  *p_data = p + used;
  *p_len -= used;
  return p_event;
}

// Only octet 4 is read, yet the whole 11-octet header must be present, so a truncated command
// yields 0xFF and not an index. Nothing is consumed; moving past the header is a separate call.
UINT8 tavra_bt_mesh_get_element_idx_from_tavra_hci(const UINT8 *p_data, UINT32 len) {
  if (p_data == NULL || len < MESH_HCI_OLD_MODEL_HDR_LEN)
    return 0xFF;
  return p_data[4];
}

// Both in-out values change together, and only after the complete size is known to fit.
tavra_bool_t tavra_bt_mesh_skip_tavra_hci_hdr(UINT8 **p_data, UINT32 *p_len) {
  const UINT8 *p = *p_data;
  if (p == NULL || *p_len < MESH_HCI_OLD_MODEL_HDR_LEN)
    return FALSE;
  // Computed in 32 bits, so even a count of 0xFFFF gives 131081 and fails the comparison instead
  // of wrapping to a small size. A count of 2 gives 11 + 4 = 15.
  const UINT32 used = MESH_HCI_OLD_MODEL_HDR_LEN + 2u * (UINT32)(p[9] | p[10] << 8);
  if (used > *p_len)
    return FALSE;
  *p_data += used;
  *p_len -= used;
  return TRUE;
}

/* ---- events ---- */

static tavra_bt_mesh_hci_event_t *mesh_hci_event_alloc(void) {
  tavra_bt_mesh_hci_event_t *p = (tavra_bt_mesh_hci_event_t *)tavra_transport_allocate_buffer(NULL);
  // The structure is exactly as large as a transport buffer, so this clears the whole block and no
  // octets of an earlier use can leave with an event.
  if (p != NULL)
    memset(p, 0, sizeof(*p));
  return p;
}

// Copies the addressing of a received message into a fresh block whose data area the caller then
// fills. A NULL p_event still yields a zeroed block, so a NULL result means only that no block was
// available.
tavra_bt_mesh_hci_event_t *tavra_bt_mesh_create_hci_event(const tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_hci_event_t *p = mesh_hci_event_alloc();
  if (p == NULL || p_event == NULL)
    return p;
  p->src = p_event->src;
  p->dst = p_event->dst;
  p->app_key_idx = p_event->app_key_idx;
  p->element_idx = p_event->element_idx;
  p->rssi = p_event->rssi;
  p->ttl = p_event->ttl;
  p->company_id = p_event->company_id;
  p->opcode = p_event->opcode;
  return p;
}

// For events with no received message behind them: every header field but the element index stays
// 0.
tavra_bt_mesh_hci_event_t *tavra_bt_mesh_alloc_hci_event(UINT8 element_idx) {
  tavra_bt_mesh_hci_event_t *p = mesh_hci_event_alloc();
  if (p != NULL)
    p->element_idx = element_idx;
  return p;
}

// Ownership of p_buf passes on here, since the transport frees it; callers must not touch the
// block afterwards.
void mesh_transport_send_data(UINT16 opcode, UINT8 *p_buf, UINT16 length) {
  tavra_transport_send_buffer(opcode, p_buf, length);
}

// Writes the low octet first and returns the position behind it, so calls chain and the final
// pointer gives the event length.
static UINT8 *mesh_hci_put16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)v;
  *p++ = (UINT8)(v >> 8);
  return p;
}

/* Behind the header: the host opcode, the status, then the destination when the send was done;
 * otherwise a count and the addresses not reached: the unicast destination, or the non-zero
 * entries of the group list in order. */
void tavra_bt_mesh_send_hci_tx_complete(tavra_bt_mesh_hci_event_t *p_hci_event,
                                        const tavra_bt_mesh_event_t *p_event) {
  // Callers may pass the result of an allocation unchecked; without a block the report is simply
  // not sent.
  if (p_hci_event == NULL)
    return;
  UINT8 *p = p_hci_event->data;
  p = mesh_hci_put16(p, p_event->hci_opcode);
  *p++ = p_event->tx_status;
  // A finished send takes 13 + 2 + 1 + 2 = 18 octets, with no count in front of the address. The
  // host has to look at the status before it reads on.
  if (p_event->tx_status == MESH_TX_STATUS_DONE) {
    p = mesh_hci_put16(p, p_event->dst);
  } else if (p_event->dst < 0xC000) {
    p = mesh_hci_put16(p, 1);
    p = mesh_hci_put16(p, p_event->dst);
  } else {
    // The count is known only after the zero entries have been skipped, so its two octets are left
    // open here and filled in after the loop.
    UINT8 *p_count = p;
    p += 2;
    UINT16 count = 0;
    // Without a list the loop does not run and the event carries a count of 0. The limit is (1024
    // - 18) / 2 = 503 addresses; 18 is the header, opcode, status and count, so a full event is
    // exactly 1024 octets.
    for (UINT16 i = 0; p_event->group_list != NULL && i < p_event->num_in_group &&
                       count < MESH_HCI_TX_COMPLETE_ADDR_MAX;
         i++) {
      if (p_event->group_list[i] != 0) {
        p = mesh_hci_put16(p, p_event->group_list[i]);
        count++;
      }
    }
    mesh_hci_put16(p_count, count);
  }
  mesh_transport_send_data(MESH_HCI_EVENT_TX_COMPLETE, (UINT8 *)p_hci_event,
                           (UINT16)(p - (UINT8 *)p_hci_event));
}

// This event has no message header: its nine octets are address, 32-bit sequence number,
// previous-IV flag and replay entry index. The block is not cleared beforehand, which is fine as
// long as the length sent covers only octets written here.
void mesh_app_hci_send_seq_changed(const tavra_bt_mesh_core_state_seq_t *p_seq) {
  UINT8 *p_buf = (UINT8 *)tavra_transport_allocate_buffer(NULL);
  if (p_buf == NULL)
    return;
  UINT8 *p = mesh_hci_put16(p_buf, p_seq->addr);
  // Low half first, then the high half, which keeps the number little-endian: 0x012345 goes out as
  // 45 23 01 00.
  p = mesh_hci_put16(p, (UINT16)p_seq->seq);
  p = mesh_hci_put16(p, (UINT16)(p_seq->seq >> 16));
  *p++ = p_seq->previous_iv_idx ? 1 : 0;
  p = mesh_hci_put16(p, p_seq->rpl_entry_idx);
  mesh_transport_send_data(MESH_HCI_EVENT_CORE_SEQ_CHANGED, p_buf, (UINT16)(p - p_buf));
}

/* Host events take their blocks from the heap; the transport set-up is accepted and has
 * nothing behind it. */
void mesh_app_hci_init(void) {
  tavra_transport_init(NULL);
  tavra_transport_create_buffer_pool(1024, 2);
  tavra_bt_dev_register_hci_trace(NULL);
}
