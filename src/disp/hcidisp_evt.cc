/* HCI events in the trace: the name of every event code and the parameter layout of every
 * event the decoder knows, the LE meta sub-events and the command-complete return
 * parameters. Vendor events are decoded in hcidisp_vsc.cc. */
#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"

// Turns the parameters of an HCI event into trace lines, driven by the event code. hcid_evt_params
// first looks for a field table and hands a match to hcid_fields; events that need more than a
// table go through its switch. Two codes lead further: 0x0E to hcid_cmd_complete, which repeats
// the scheme by command opcode, and 0x3E to hcid_ble_meta, which repeats it by LE sub-event. They
// share one cursor, so fields must be consumed in wire order. The tables are constant, and the
// cursor carries the state from step to step.
#define HCID_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Indexed directly by event code, so position is meaning: the reserved and unknown entries must
// stay to keep later names on their codes. The last entry is 0x57; removing the one for 0x37, for
// example, would shift every name after it by one.
static const char *const hcidisp_evt_name[] = {
    "?? Unknown event (0x00)",
    "HCI_Inquiry_Complete",
    "HCI_Inquiry_Result",
    "HCI_Connection_Complete",
    "HCI_Connection_Request",
    "HCI_Disconnection_Complete",
    "HCI_Authentication_Complete",
    "HCI_Remote_Name_Request_Complete",
    "HCI_Encryption_Change",
    "HCI_Change_Connection_Link_Key_Complete",
    "HCI_Master_Link_Key_Complete",
    "HCI_Read_Remote_Supported_Features_Complete",
    "HCI_Read_Remote_Version_Information_Complete",
    "HCI_QoS_Setup_Complete",
    "HCI_Command_Complete",
    "HCI_Command_Status",
    "HCI_Hardware_Error",
    "HCI_Flush_Occurred",
    "HCI_Role_Change",
    "HCI_Number_Of_Completed_Packets",
    "HCI_Mode_Change",
    "HCI_Return_Link_Keys",
    "HCI_PIN_Code_Request",
    "HCI_Link_Key_Request",
    "HCI_Link_Key_Notification",
    "HCI_Loopback_Command",
    "HCI_Data_Buffer_Overflow",
    "HCI_Max_Slots_Changed",
    "HCI_Read_Clock_Offset_Complete",
    "HCI_Connection_Packet_Type_Changed",
    "HCI_QOS_Violation",
    "HCI_Page_Scan_Mode_Change",
    "HCI_Page_Scan_Repetition_Mode_Change",
    "HCI_Flow_Specification_Complete",
    "HCI_Inquiry_Result_with_RSSI",
    "HCI_Read_Remote_Extended_Features_Complete",
    "Reserved (0x24)",
    "Reserved (0x25)",
    "Reserved (0x26)",
    "Reserved (0x27)",
    "Reserved (0x28)",
    "Reserved (0x29)",
    "Reserved (0x2A)",
    "Reserved (0x2B)",
    "HCI_Synchronous_Connection_Complete",
    "HCI_Synchronous_Connection_Changed",
    "HCI_Sniff_Subrating",
    "HCI_Extended_Inquiry_Result",
    "HCI_Encryption_Key_Refresh_Complete",
    "HCI_IO_Capability_Request",
    "HCI_IO_Capability_Response",
    "HCI_User_Confirmation_Request",
    "HCI_User_Passkey_Request",
    "HCI_Remote_OOB_Data_Request",
    "HCI_Simple_Pairing_Complete",
    "Reserved (0x37)",
    "HCI_Link_Supervision_Timeout_Changed",
    "HCI_Enhanced_Flush_Complete",
    "Reserved (0x3a)",
    "HCI_User_Passkey_Notification",
    "HCI_Keypress_Notification",
    "Remote_Host_Supported_Features_Notification",
    "HCI_BLE_EVENT",
    "??",
    "PHYSICAL_LINK_COMP_EVT",
    "CHANNEL_SELECTED_EVT",
    "DISC_PHYSICAL_LINK_COMP_EVT",
    "PHY_LINK_LOSS_EARLY_WARNING_EVT",
    "PHY_LINK_RECOVERY_EVT",
    "LOGICAL_LINK_COMP_EVT",
    "DISC_LOGICAL_LINK_COMP_EVT",
    "FLOW_SPEC_MODIFY_COMP_EVT",
    "NUM_COMPL_DATA_BLOCKS_EVT",
    "??",
    "??",
    "??",
    "SHORT_RANGE_MODE_COMPLETE_EVT",
    "AMP_STATUS_CHANGE_EVT",
    "??",
    "HCI_Sync_Train_Cplt_Evt",
    "HCI_Sync_Train_Received_Evt",
    "HCI_CLB_Rx_Data_Evt",
    "HCI_CLB_Rx_Timeout_Evt",
    "HCI_Trunc_Page_Cptl_Evt",
    "HCI_Slave_Page_Rsp_TimeoutEvt",
    "HCI_CLB_Channel_Change_Evt",
    "?? Unknown event (0x56)",
    "?? Unknown event (0x57)",
};

// Codes of 0x58 and above lie outside the array and get the fallback, so the result is never NULL.
const char *hcid_evt_name(UINT8 code) {
  return code < HCID_COUNT(hcidisp_evt_name) ? hcidisp_evt_name[code] : "??";
}

// Indexed by LE sub-event code from 0x00 to 0x0D. The entries at 0x08 and 0x09 hold their places
// so that 0x0A and later codes find their own names.
static const char *const hcidisp_ble_evt_name[] = {
    "??? Unknown BLE event ???",
    "HCI_BLE_Connection_Complete_Event",
    "HCI_BLE_Advertising_Report_Event",
    "HCI_BLE_LL_Connection_Update_Complete_Event",
    "HCI_BLE_Read_Remote_Feature_Support_Complete_Event",
    "HCI_BLE_LTK_Request_Event",
    "HCI_BLE_RC_Param_Request_Event",
    "HCI_BLE_Data_Length_Change_Event",
    "",
    "",
    "HCI_BLE_Enhanced_Conn_Complete_Event",
    "HCI_BLE_Direct_Adv_Event",
    "HCI_BLE_Phy_Update_Complete_Event",
    "HCI_BLE_Extended_Advertising_Report_Event",
};

/* Event layouts of a fixed number of bytes. */
static const tHCID_FIELD hcid_evt_layouts_0[] = {
    {HF_STATUS, 0, "Status"},
};
// Field order is wire order, and each row moves the cursor for the next one. Here that is status
// 1, handle 2, address 6, link type 1 and encryption mode 1, 11 bytes in all. The middle member
// stays 0 for kinds whose size follows from the kind; HF_DUMP and HF_KEY rows give a byte count
// there.
static const tHCID_FIELD hcid_evt_layouts_1[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "Link Type"},
    {HF_U8, 0, "Encryption Mode"},
};
// A connection request is not the outcome of an operation, so it starts with the address and has
// no status row.
static const tHCID_FIELD hcid_evt_layouts_2[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_3B, 0, "Class of Device of remote"},
    {HF_U8, 0, "Link Type"},
};
// Shared by events 0x06, 0x09 and 0x30. An extra row for one of them would shift or add fields in
// the others, so give that event a table of its own instead.
static const tHCID_FIELD hcid_evt_layouts_3[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
};
static const tHCID_FIELD hcid_evt_layouts_4[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Encryption Enable"},
};
static const tHCID_FIELD hcid_evt_layouts_5[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Key Flag"},
};
// The four 32-bit rows follow 5 bytes of status, handle, flags and service type: 5 + 16 = 21
// bytes.
static const tHCID_FIELD hcid_evt_layouts_6[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Flags (reserved)"},
    {HF_U8, 0, "Service Type"},
    {HF_S32, 0, "Token Rate"},
    {HF_S32, 0, "Peak Bandwidth"},
    {HF_S32, 0, "Latency"},
    {HF_S32, 0, "Delay Variation"},
};
static const tHCID_FIELD hcid_evt_layouts_7[] = {
    {HF_U8, 0, "Hardware Error Code"},
};
// Shared by 0x11, 0x1E and 0x39, which carry the handle alone and no status.
static const tHCID_FIELD hcid_evt_layouts_8[] = {
    {HF_U16, 0, "Connection Handle"},
};
static const tHCID_FIELD hcid_evt_layouts_9[] = {
    {HF_STATUS, 0, "Status"},
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "New Role (0 = master, 1 = slave)"},
};
// Shared by five request events, 0x16, 0x17, 0x31, 0x34 and 0x35, whose sole parameter is the
// address of the peer.
static const tHCID_FIELD hcid_evt_layouts_10[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
};
static const tHCID_FIELD hcid_evt_layouts_11[] = {
    {HF_U8, 0, "Link Type"},
};
static const tHCID_FIELD hcid_evt_layouts_12[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "LMP Max Slots"},
};
static const tHCID_FIELD hcid_evt_layouts_13[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Clock Offset"},
};
static const tHCID_FIELD hcid_evt_layouts_14[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_PKT, 0, "Packet Type"},
};
static const tHCID_FIELD hcid_evt_layouts_15[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "Page Scan Mode"},
};
static const tHCID_FIELD hcid_evt_layouts_16[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "Page Scan Repetition Mode"},
};
// Close to the table for 0x0D but not interchangeable: a flow direction byte comes before the
// service type, and the second 32-bit value is the bucket size. The total is 22 bytes instead of
// 21.
static const tHCID_FIELD hcid_evt_layouts_17[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Flags (reserved)"},
    {HF_U8, 0, "Flow Direction"},
    {HF_U8, 0, "Service Type"},
    {HF_S32, 0, "Token Rate"},
    {HF_S32, 0, "Token Bucket Size"},
    {HF_S32, 0, "Peak Bandwidth"},
    {HF_S32, 0, "Access Latency"},
};
// Event 0x2C, 17 bytes: 1 + 2 + 6 + 1 + 1 + 1 + 2 + 2 + 1.
static const tHCID_FIELD hcid_evt_layouts_18[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "Link Type (0=SCO, 2=eSCO)"},
    {HF_U8, 0, "Transmission Interval"},
    {HF_U8, 0, "Retransmission Window"},
    {HF_U16, 0, "RX Packet Length"},
    {HF_U16, 0, "TX Packet Length"},
    {HF_U8, 0, "Air Mode"},
};
// Event 0x2D repeats the timing and length rows of 0x2C without the address, link type and air
// mode, which takes 17 bytes down to 9.
static const tHCID_FIELD hcid_evt_layouts_19[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Transmission Interval"},
    {HF_U8, 0, "Retransmission Window"},
    {HF_U16, 0, "RX Packet Length"},
    {HF_U16, 0, "TX Packet Length"},
};
static const tHCID_FIELD hcid_evt_layouts_20[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Maximum Transmit Latency"},
    {HF_U16, 0, "Maximum Receive Latency"},
    {HF_U16, 0, "Minimum Remote Timeout"},
    {HF_U16, 0, "Minimum Local Timeout"},
};
static const tHCID_FIELD hcid_evt_layouts_21[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_S32, 0, "Numeric Value"},
};
static const tHCID_FIELD hcid_evt_layouts_22[] = {
    {HF_STATUS, 0, "Status"},
    {HF_ADDR, 0, "BD_ADDR of remote"},
};
static const tHCID_FIELD hcid_evt_layouts_23[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "time out"},
};
// The passkey is tagged as key material with its size of 4 rather than as a 32-bit number. Keep it
// that way, as a numeric kind would put the passkey in the trace as a value.
static const tHCID_FIELD hcid_evt_layouts_24[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_KEY, 4, "Passkey"},
};
// The channel map is dumped as 10 raw bytes because it is a bit map: 79 channels at one bit each
// need 10 bytes. That size also places every row after it, so a wrong count would misread the
// LtAddr and the instant.
static const tHCID_FIELD hcid_evt_layouts_25[] = {
    {HF_STATUS, 0, "Status"},
    {HF_ADDR, 0, "BD_ADDR"},
    {HF_S32, 0, "Clock Offset"},
    {HF_DUMP, 10, "AFH Channel Map"},
    {HF_U8, 0, "LtAddr"},
    {HF_S32, 0, "Next Bcst Instant"},
    {HF_U16, 0, "CLB Interval"},
    {HF_U8, 0, "Service Data"},
};
static const tHCID_FIELD hcid_evt_layouts_26[] = {
    {HF_ADDR, 0, "BD_ADDR"},
    {HF_U8, 0, "LtAddr"},
};
static const tHCID_FIELD hcid_evt_layouts_27[] = {
    {HF_STATUS, 0, "Status"},
    {HF_ADDR, 0, "BD_ADDR"},
};
static const tHCID_FIELD hcid_evt_layouts_28[] = {
    {HF_DUMP, 10, "AFH Channel Map"},
};

// Maps event codes to field tables. Entries are grouped by table, not sorted by code, which the
// linear search allows. hcid_evt_params searches here before its switch, so adding a code that
// also has a case there would make that case unreachable.
static const tHCID_LAYOUT hcid_evt_layouts[] = {
    HCID_LAYOUT(0x01, hcid_evt_layouts_0),
    HCID_LAYOUT(0x4F, hcid_evt_layouts_0),
    HCID_LAYOUT(0x03, hcid_evt_layouts_1),
    HCID_LAYOUT(0x04, hcid_evt_layouts_2),
    HCID_LAYOUT(0x06, hcid_evt_layouts_3),
    HCID_LAYOUT(0x09, hcid_evt_layouts_3),
    HCID_LAYOUT(0x30, hcid_evt_layouts_3),
    HCID_LAYOUT(0x08, hcid_evt_layouts_4),
    HCID_LAYOUT(0x0A, hcid_evt_layouts_5),
    HCID_LAYOUT(0x0D, hcid_evt_layouts_6),
    HCID_LAYOUT(0x10, hcid_evt_layouts_7),
    HCID_LAYOUT(0x11, hcid_evt_layouts_8),
    HCID_LAYOUT(0x1E, hcid_evt_layouts_8),
    HCID_LAYOUT(0x39, hcid_evt_layouts_8),
    HCID_LAYOUT(0x12, hcid_evt_layouts_9),
    HCID_LAYOUT(0x16, hcid_evt_layouts_10),
    HCID_LAYOUT(0x17, hcid_evt_layouts_10),
    HCID_LAYOUT(0x31, hcid_evt_layouts_10),
    HCID_LAYOUT(0x34, hcid_evt_layouts_10),
    HCID_LAYOUT(0x35, hcid_evt_layouts_10),
    HCID_LAYOUT(0x1A, hcid_evt_layouts_11),
    HCID_LAYOUT(0x1B, hcid_evt_layouts_12),
    HCID_LAYOUT(0x1C, hcid_evt_layouts_13),
    HCID_LAYOUT(0x1D, hcid_evt_layouts_14),
    HCID_LAYOUT(0x1F, hcid_evt_layouts_15),
    HCID_LAYOUT(0x20, hcid_evt_layouts_16),
    HCID_LAYOUT(0x21, hcid_evt_layouts_17),
    HCID_LAYOUT(0x2C, hcid_evt_layouts_18),
    HCID_LAYOUT(0x2D, hcid_evt_layouts_19),
    HCID_LAYOUT(0x2E, hcid_evt_layouts_20),
    HCID_LAYOUT(0x33, hcid_evt_layouts_21),
    HCID_LAYOUT(0x36, hcid_evt_layouts_22),
    HCID_LAYOUT(0x38, hcid_evt_layouts_23),
    HCID_LAYOUT(0x3B, hcid_evt_layouts_24),
    HCID_LAYOUT(0x50, hcid_evt_layouts_25),
    HCID_LAYOUT(0x52, hcid_evt_layouts_26),
    HCID_LAYOUT(0x53, hcid_evt_layouts_27),
    HCID_LAYOUT(0x55, hcid_evt_layouts_28),
};

// The LE tables start after the sub-event code, which hcid_ble_meta has already consumed. This
// one, for 0x01, covers 18 bytes: 1 + 2 + 1 + 1 + 6 + 2 + 2 + 2 + 1.
static const tHCID_FIELD hcid_ble_layouts_0[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Role (0 = master, 1 = slave)"},
    {HF_ATYPE, 0, "Peer Address Type"},
    {HF_ADDR, 0, "Peer Address"},
    {HF_U16, 0, "Conn Interval"},
    {HF_U16, 0, "Conn Latency"},
    {HF_U16, 0, "Supervision Timeout"},
    {HF_U8, 0, "Clock Accuracy"},
};
static const tHCID_FIELD hcid_ble_layouts_1[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Conn Interval"},
    {HF_U16, 0, "Conn Latency"},
    {HF_U16, 0, "Conn Timeout"},
};
static const tHCID_FIELD hcid_ble_layouts_2[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_BLEFEAT, 0, "LE Features"},
};
// A key request from the peer, so there is no status. The 8-byte random number and EDIV identify
// the key and are not the key itself, which is why they are shown as ordinary fields.
static const tHCID_FIELD hcid_ble_layouts_3[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_DUMP, 8, "Random Number"},
    {HF_U16, 0, "EDIV"},
};
static const tHCID_FIELD hcid_ble_layouts_4[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Interval Min"},
    {HF_U16, 0, "Interval Max"},
    {HF_U16, 0, "Latency"},
    {HF_U16, 0, "Timeout"},
};
static const tHCID_FIELD hcid_ble_layouts_5[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "MaxTxOctets"},
    {HF_U16, 0, "MaxTxTime"},
    {HF_U16, 0, "MaxRxOctets"},
    {HF_U16, 0, "MaxRxTime"},
};
// Sub-event 0x0A is the 0x01 layout with two more addresses inserted after the peer address, so 18
// bytes become 30. The rows after them cannot be shared with the shorter table.
static const tHCID_FIELD hcid_ble_layouts_6[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Role (0 = master, 1 = slave)"},
    {HF_ATYPE, 0, "Peer Address Type"},
    {HF_ADDR, 0, "Peer Address"},
    {HF_ADDR, 0, "Local Resolvable Private Address"},
    {HF_ADDR, 0, "Peer Resolvable Private Address"},
    {HF_U16, 0, "Conn Interval"},
    {HF_U16, 0, "Conn Latency"},
    {HF_U16, 0, "Supervision Timeout"},
    {HF_U8, 0, "Clock Accuracy"},
};
static const tHCID_FIELD hcid_ble_layouts_7[] = {
    {HF_U8, 0, "Num Report"},
    {HF_U8, 0, "Event Type"},
    {HF_ATYPE, 0, "Address Type"},
    {HF_ADDR, 0, "Address"},
    {HF_ATYPE, 0, "Direct Address Type"},
    {HF_ADDR, 0, "Direct Address"},
    {HF_U8, 0, "RSSI"},
};
static const tHCID_FIELD hcid_ble_layouts_8[] = {
    {HF_STATUS, 0, "Status"},
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "TX Phy"},
    {HF_U8, 0, "RX Phy"},
};

// Searched by sub-event code. Codes 0x02, 0x09 and 0x0D are absent because hcid_ble_meta handles
// them in its switch and returns before the lookup.
static const tHCID_LAYOUT hcid_ble_layouts[] = {
    HCID_LAYOUT(0x01, hcid_ble_layouts_0),
    HCID_LAYOUT(0x03, hcid_ble_layouts_1),
    HCID_LAYOUT(0x04, hcid_ble_layouts_2),
    HCID_LAYOUT(0x05, hcid_ble_layouts_3),
    HCID_LAYOUT(0x06, hcid_ble_layouts_4),
    HCID_LAYOUT(0x07, hcid_ble_layouts_5),
    HCID_LAYOUT(0x0A, hcid_ble_layouts_6),
    HCID_LAYOUT(0x0B, hcid_ble_layouts_7),
    HCID_LAYOUT(0x0C, hcid_ble_layouts_8),
};


// Differs from the legacy report in having a 16-bit event type and in placing TX power and RSSI,
// both signed, before the addresses of the direct peer. The rows end at the data length, since a
// fixed table cannot describe data of varying size.
static const tHCID_FIELD hcid_ble_ext_adv_report[] = {
    {HF_U8, 0, "Number of Reports"},
    {HF_U16, 0, "Event Type"},
    {HF_ATYPE, 0, "Address Type"},
    {HF_ADDR, 0, "Address"},
    {HF_U8, 0, "Primary PHY"},
    {HF_U8, 0, "Secondary PHY"},
    {HF_U8, 0, "Advertising SID"},
    {HF_I8, 0, "TX Power"},
    {HF_I8, 0, "RSSI"},
    {HF_U16, 0, "Periodic Advertising Interval"},
    {HF_ATYPE, 0, "Direct Address Type"},
    {HF_ADDR, 0, "Direct Address"},
    {HF_U8, 0, "Data Length"},
};

/* Command-complete return parameters after the status. */
static const tHCID_FIELD hcid_cpl_layouts_0[] = {
    {HF_ADDR, 0, "BD_ADDR of link key device"},
};
// Shared by opcodes 0x040D and 0x040E. As in the other return tables there is no status row:
// hcid_cmd_complete has already read that byte, and a second one here would shift every field.
static const tHCID_FIELD hcid_cpl_layouts_1[] = {
    {HF_ADDR, 0, "BD_ADDR of pin code device"},
};
static const tHCID_FIELD hcid_cpl_layouts_2[] = {
    {HF_ADDR, 0, "BD_ADDR of Remote Name"},
};
static const tHCID_FIELD hcid_cpl_layouts_3[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "LMP_Handle"},
    {HF_S32, 0, "Reserved"},
};
// Shared by eight opcodes of the link control group, from 0x042B to 0x0434, whose replies echo the
// address of the peer.
static const tHCID_FIELD hcid_cpl_layouts_4[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
};
static const tHCID_FIELD hcid_cpl_layouts_5[] = {
    {HF_ADDR, 0, "BdAddr"},
};
static const tHCID_FIELD hcid_cpl_layouts_6[] = {
    {HF_U8, 0, "LtAddr"},
    {HF_U16, 0, "Interval"},
};
static const tHCID_FIELD hcid_cpl_layouts_7[] = {
    {HF_ADDR, 0, "BdAddr"},
    {HF_U8, 0, "LtAddr"},
};
static const tHCID_FIELD hcid_cpl_layouts_8[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Role (0 = master, 1 = slave)"},
};
static const tHCID_FIELD hcid_cpl_layouts_9[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_LP, 0, "Link Policy Settings"},
};
// Shared by seven opcodes from different command groups that return the handle and nothing else; a
// new row here would affect them all.
static const tHCID_FIELD hcid_cpl_layouts_10[] = {
    {HF_U16, 0, "Connection Handle"},
};
static const tHCID_FIELD hcid_cpl_layouts_11[] = {
    {HF_LP, 0, "Default Link Policy Settings"},
};
static const tHCID_FIELD hcid_cpl_layouts_12[] = {
    {HF_U8, 0, "Pin Type (0 = variable, 1 = fixed)"},
};
static const tHCID_FIELD hcid_cpl_layouts_13[] = {
    {HF_U16, 0, "Max Num of Link Keys"},
    {HF_U16, 0, "Num Link Keys Read"},
};
static const tHCID_FIELD hcid_cpl_layouts_14[] = {
    {HF_U8, 0, "Num of Keys Written"},
};
static const tHCID_FIELD hcid_cpl_layouts_15[] = {
    {HF_U16, 0, "Num of Keys Deleted"},
};
static const tHCID_FIELD hcid_cpl_layouts_16[] = {
    {HF_NAME, 0, "Local Name"},
};
// Raw counts are printed, not milliseconds. A value of 0x2000 is 8192 units of 625 us, which is
// 5.12 s. Shared by 0x0C15 and 0x0C17.
static const tHCID_FIELD hcid_cpl_layouts_17[] = {
    {HF_U16, 0, "Timeout (625us units)"},
};
static const tHCID_FIELD hcid_cpl_layouts_18[] = {
    {HF_U8, 0, "Scan Enable"},
};
// Both values are in the same unit, so they compare directly: an interval of 0x0800 is 2048 x
// 0.625 ms = 1.28 s, and a window of 0x0012 is 11.25 ms.
static const tHCID_FIELD hcid_cpl_layouts_19[] = {
    {HF_U16, 0, "Page Scan Interval (625us units)"},
    {HF_U16, 0, "Page Scan Window (625us units)"},
};
static const tHCID_FIELD hcid_cpl_layouts_20[] = {
    {HF_U16, 0, "Inquiry Scan Interval (625us units)"},
    {HF_U16, 0, "Inquiry Scan Window (625us units)"},
};
static const tHCID_FIELD hcid_cpl_layouts_21[] = {
    {HF_U8, 0, "Enabled"},
};
static const tHCID_FIELD hcid_cpl_layouts_22[] = {
    {HF_3B, 0, "Device Class"},
};
static const tHCID_FIELD hcid_cpl_layouts_23[] = {
    {HF_U16, 0, "Voice Settings"},
};
// Shared by 0x0C27 and 0x0C36, where the timeout belongs to one connection and therefore follows
// its handle.
static const tHCID_FIELD hcid_cpl_layouts_24[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Timeout (625us units)"},
};
static const tHCID_FIELD hcid_cpl_layouts_25[] = {
    {HF_U8, 0, "Number"},
};
static const tHCID_FIELD hcid_cpl_layouts_26[] = {
    {HF_U8, 0, "Activity"},
};
static const tHCID_FIELD hcid_cpl_layouts_27[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Power Level"},
};
static const tHCID_FIELD hcid_cpl_layouts_28[] = {
    {HF_U8, 0, "Enabled (1 = enabled)"},
};
static const tHCID_FIELD hcid_cpl_layouts_29[] = {
    {HF_U8, 0, "Num Supported IAC"},
};
static const tHCID_FIELD hcid_cpl_layouts_30[] = {
    {HF_U8, 0, "Mode (P0, P1, P2)"},
};
static const tHCID_FIELD hcid_cpl_layouts_31[] = {
    {HF_U8, 0, "Page Scan Mode"},
};
static const tHCID_FIELD hcid_cpl_layouts_32[] = {
    {HF_U8, 0, "Inquiry Scan Type"},
};
static const tHCID_FIELD hcid_cpl_layouts_33[] = {
    {HF_U8, 0, "Inquiry Mode"},
};
static const tHCID_FIELD hcid_cpl_layouts_34[] = {
    {HF_U8, 0, "Page Scan Type"},
};
static const tHCID_FIELD hcid_cpl_layouts_35[] = {
    {HF_U8, 0, "Channel Assessment Mode"},
};
// The extended inquiry response is a fixed 240-byte block on the wire, padded when less is used,
// so a constant size is right here.
static const tHCID_FIELD hcid_cpl_layouts_36[] = {
    {HF_U8, 0, "FEC_Required"},
    {HF_DUMP, 240, "EIR"},
};
static const tHCID_FIELD hcid_cpl_layouts_37[] = {
    {HF_U8, 0, "Simple_Pairing_Mode"},
};
// The pairing hash and randomizer are tagged as key material, 16 bytes each, so use HF_KEY and not
// HF_DUMP if more such values are added.
static const tHCID_FIELD hcid_cpl_layouts_38[] = {
    {HF_KEY, 16, "Hash C"},
    {HF_KEY, 16, "Hash R"},
};
static const tHCID_FIELD hcid_cpl_layouts_39[] = {
    {HF_U8, 0, "Response TX Power (dBm)"},
};
static const tHCID_FIELD hcid_cpl_layouts_40[] = {
    {HF_U8, 0, "Erroneous_Data_Reporting enable"},
};
static const tHCID_FIELD hcid_cpl_layouts_41[] = {
    {HF_U8, 0, "LtAddr"},
};
static const tHCID_FIELD hcid_cpl_layouts_42[] = {
    {HF_U16, 0, "Interval"},
    {HF_S32, 0, "Timeout"},
    {HF_U8, 0, "Service Data"},
};
static const tHCID_FIELD hcid_cpl_layouts_43[] = {
    {HF_U16, 0, "Interval"},
};
// Sizes are mixed, so order matters: HCI version 1, revision 2, LMP version 1, manufacturer 2,
// subversion 2, 8 bytes together.
static const tHCID_FIELD hcid_cpl_layouts_44[] = {
    {HF_U8, 0, "HCI Version"},
    {HF_U16, 0, "HCI Revision"},
    {HF_U8, 0, "LMP Version"},
    {HF_MFR, 0, "Manufacturer Name"},
    {HF_U16, 0, "LMP Subversion"},
};
static const tHCID_FIELD hcid_cpl_layouts_45[] = {
    {HF_SUPPCMD, 0, "Supported Commands"},
};
static const tHCID_FIELD hcid_cpl_layouts_46[] = {
    {HF_LMP, 0, "LMP Features"},
};
// The synchronous packet length is a single byte between two 16-bit values. Reading it as 16 bits
// would corrupt both totals after it.
static const tHCID_FIELD hcid_cpl_layouts_47[] = {
    {HF_U16, 0, "HC ACL Data Packet Length"},
    {HF_U8, 0, "HC Synchronous Data Packet Length"},
    {HF_U16, 0, "HC Total Num ACL Data Packets"},
    {HF_U16, 0, "HC Total Num Synchronous Data Packets"},
};
static const tHCID_FIELD hcid_cpl_layouts_48[] = {
    {HF_U8, 0, "Country Code"},
};
static const tHCID_FIELD hcid_cpl_layouts_49[] = {
    {HF_ADDR, 0, "BD Addr"},
};
static const tHCID_FIELD hcid_cpl_layouts_50[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Failed Contact Counter"},
};
static const tHCID_FIELD hcid_cpl_layouts_51[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Link Quality"},
};
// RSSI is signed: the byte 0xC4 means -60, where an unsigned kind would show 196.
static const tHCID_FIELD hcid_cpl_layouts_52[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_I8, 0, "RSSI"},
};
static const tHCID_FIELD hcid_cpl_layouts_53[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "AFH Mode"},
    {HF_DUMP, 10, "AFH Channel Map"},
};
static const tHCID_FIELD hcid_cpl_layouts_54[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_S32, 0, "Clock"},
    {HF_U16, 0, "Accuracy"},
};
static const tHCID_FIELD hcid_cpl_layouts_55[] = {
    {HF_U8, 0, "Mode"},
};
static const tHCID_FIELD hcid_cpl_layouts_56[] = {
    {HF_U16, 0, "HC_LE_Data_Packet_length"},
    {HF_U8, 0, "HC_Total_Num_Le_Data_Packets"},
};
static const tHCID_FIELD hcid_cpl_layouts_57[] = {
    {HF_BLEFEAT, 0, "LE Features"},
};
static const tHCID_FIELD hcid_cpl_layouts_58[] = {
    {HF_U8, 0, "Transmit Power Level"},
};
static const tHCID_FIELD hcid_cpl_layouts_59[] = {
    {HF_U8, 0, "White List Size"},
};
// LE has 37 data channels, so its map fits in 5 bytes, against the 10 bytes of the 79-channel map
// in the reply to 0x1406.
static const tHCID_FIELD hcid_cpl_layouts_60[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_DUMP, 5, "Channel Map: "},
};
// The encryption result is treated as key material, unlike the random number in the next table,
// which is dumped in the open.
static const tHCID_FIELD hcid_cpl_layouts_61[] = {
    {HF_KEY, 16, "Encrypted_Data: "},
};
static const tHCID_FIELD hcid_cpl_layouts_62[] = {
    {HF_DUMP, 8, "Random Number"},
};
// Shared by five LE opcodes that return just a handle: 0x201A, 0x201B, 0x2020, 0x2021 and 0x2022.
static const tHCID_FIELD hcid_cpl_layouts_63[] = {
    {HF_U16, 0, "Conn_Handle"},
};
static const tHCID_FIELD hcid_cpl_layouts_64[] = {
    {HF_DUMP, 8, "LE_States: "},
};
static const tHCID_FIELD hcid_cpl_layouts_65[] = {
    {HF_U16, 0, "Number Packets Received"},
};
static const tHCID_FIELD hcid_cpl_layouts_66[] = {
    {HF_U16, 0, "SuggestedMaxTxOctets"},
    {HF_U16, 0, "SuggestedMaxTxTime"},
};
static const tHCID_FIELD hcid_cpl_layouts_67[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "TX_PHY"},
    {HF_U8, 0, "RX_PHY"},
};

// Maps opcodes to return parameters. An opcode holds the command group in its upper 6 bits and the
// command in its lower 10, so 0x1001 is group 4, command 1, and 0x2002 is group 8, command 2.
// Opcodes with a single status byte belong in hcid_cpl_status_only instead, and those with a page
// or a count in the switch of hcid_cmd_complete.
static const tHCID_LAYOUT hcid_cpl_layouts[] = {
    HCID_LAYOUT(0x0408, hcid_cpl_layouts_0),
    HCID_LAYOUT(0x040B, hcid_cpl_layouts_0),
    HCID_LAYOUT(0x040C, hcid_cpl_layouts_0),
    HCID_LAYOUT(0x040D, hcid_cpl_layouts_1),
    HCID_LAYOUT(0x040E, hcid_cpl_layouts_1),
    HCID_LAYOUT(0x041A, hcid_cpl_layouts_2),
    HCID_LAYOUT(0x0420, hcid_cpl_layouts_3),
    HCID_LAYOUT(0x042B, hcid_cpl_layouts_4),
    HCID_LAYOUT(0x042C, hcid_cpl_layouts_4),
    HCID_LAYOUT(0x042D, hcid_cpl_layouts_4),
    HCID_LAYOUT(0x042E, hcid_cpl_layouts_4),
    HCID_LAYOUT(0x042F, hcid_cpl_layouts_4),
    HCID_LAYOUT(0x0430, hcid_cpl_layouts_4),
    HCID_LAYOUT(0x0433, hcid_cpl_layouts_4),
    HCID_LAYOUT(0x0434, hcid_cpl_layouts_4),
    HCID_LAYOUT(0x0440, hcid_cpl_layouts_5),
    HCID_LAYOUT(0x0441, hcid_cpl_layouts_6),
    HCID_LAYOUT(0x0442, hcid_cpl_layouts_7),
    HCID_LAYOUT(0x0809, hcid_cpl_layouts_8),
    HCID_LAYOUT(0x080C, hcid_cpl_layouts_9),
    HCID_LAYOUT(0x080D, hcid_cpl_layouts_10),
    HCID_LAYOUT(0x0811, hcid_cpl_layouts_10),
    HCID_LAYOUT(0x0C08, hcid_cpl_layouts_10),
    HCID_LAYOUT(0x0C28, hcid_cpl_layouts_10),
    HCID_LAYOUT(0x0C37, hcid_cpl_layouts_10),
    HCID_LAYOUT(0x0C7C, hcid_cpl_layouts_10),
    HCID_LAYOUT(0x1402, hcid_cpl_layouts_10),
    HCID_LAYOUT(0x080E, hcid_cpl_layouts_11),
    HCID_LAYOUT(0x0C09, hcid_cpl_layouts_12),
    HCID_LAYOUT(0x0C0D, hcid_cpl_layouts_13),
    HCID_LAYOUT(0x0C11, hcid_cpl_layouts_14),
    HCID_LAYOUT(0x0C12, hcid_cpl_layouts_15),
    HCID_LAYOUT(0x0C14, hcid_cpl_layouts_16),
    HCID_LAYOUT(0x0C15, hcid_cpl_layouts_17),
    HCID_LAYOUT(0x0C17, hcid_cpl_layouts_17),
    HCID_LAYOUT(0x0C19, hcid_cpl_layouts_18),
    HCID_LAYOUT(0x0C1B, hcid_cpl_layouts_19),
    HCID_LAYOUT(0x0C1D, hcid_cpl_layouts_20),
    HCID_LAYOUT(0x0C1F, hcid_cpl_layouts_21),
    HCID_LAYOUT(0x0C21, hcid_cpl_layouts_21),
    HCID_LAYOUT(0x0C23, hcid_cpl_layouts_22),
    HCID_LAYOUT(0x0C25, hcid_cpl_layouts_23),
    HCID_LAYOUT(0x0C27, hcid_cpl_layouts_24),
    HCID_LAYOUT(0x0C36, hcid_cpl_layouts_24),
    HCID_LAYOUT(0x0C29, hcid_cpl_layouts_25),
    HCID_LAYOUT(0x0C2B, hcid_cpl_layouts_26),
    HCID_LAYOUT(0x0C2D, hcid_cpl_layouts_27),
    HCID_LAYOUT(0x0C2E, hcid_cpl_layouts_28),
    HCID_LAYOUT(0x0C38, hcid_cpl_layouts_29),
    HCID_LAYOUT(0x0C3B, hcid_cpl_layouts_30),
    HCID_LAYOUT(0x0C3D, hcid_cpl_layouts_31),
    HCID_LAYOUT(0x0C42, hcid_cpl_layouts_32),
    HCID_LAYOUT(0x0C44, hcid_cpl_layouts_33),
    HCID_LAYOUT(0x0C46, hcid_cpl_layouts_34),
    HCID_LAYOUT(0x0C48, hcid_cpl_layouts_35),
    HCID_LAYOUT(0x0C51, hcid_cpl_layouts_36),
    HCID_LAYOUT(0x0C55, hcid_cpl_layouts_37),
    HCID_LAYOUT(0x0C57, hcid_cpl_layouts_38),
    HCID_LAYOUT(0x0C58, hcid_cpl_layouts_39),
    HCID_LAYOUT(0x0C5A, hcid_cpl_layouts_40),
    HCID_LAYOUT(0x0C74, hcid_cpl_layouts_41),
    HCID_LAYOUT(0x0C75, hcid_cpl_layouts_41),
    HCID_LAYOUT(0x0C76, hcid_cpl_layouts_41),
    HCID_LAYOUT(0x0C77, hcid_cpl_layouts_42),
    HCID_LAYOUT(0x0C78, hcid_cpl_layouts_43),
    HCID_LAYOUT(0x1001, hcid_cpl_layouts_44),
    HCID_LAYOUT(0x1002, hcid_cpl_layouts_45),
    HCID_LAYOUT(0x1003, hcid_cpl_layouts_46),
    HCID_LAYOUT(0x1005, hcid_cpl_layouts_47),
    HCID_LAYOUT(0x1007, hcid_cpl_layouts_48),
    HCID_LAYOUT(0x1009, hcid_cpl_layouts_49),
    HCID_LAYOUT(0x1401, hcid_cpl_layouts_50),
    HCID_LAYOUT(0x1403, hcid_cpl_layouts_51),
    HCID_LAYOUT(0x1405, hcid_cpl_layouts_52),
    HCID_LAYOUT(0x1406, hcid_cpl_layouts_53),
    HCID_LAYOUT(0x1407, hcid_cpl_layouts_54),
    HCID_LAYOUT(0x1801, hcid_cpl_layouts_55),
    HCID_LAYOUT(0x2002, hcid_cpl_layouts_56),
    HCID_LAYOUT(0x2003, hcid_cpl_layouts_57),
    HCID_LAYOUT(0x2007, hcid_cpl_layouts_58),
    HCID_LAYOUT(0x200F, hcid_cpl_layouts_59),
    HCID_LAYOUT(0x2015, hcid_cpl_layouts_60),
    HCID_LAYOUT(0x2017, hcid_cpl_layouts_61),
    HCID_LAYOUT(0x2018, hcid_cpl_layouts_62),
    HCID_LAYOUT(0x201A, hcid_cpl_layouts_63),
    HCID_LAYOUT(0x201B, hcid_cpl_layouts_63),
    HCID_LAYOUT(0x2020, hcid_cpl_layouts_63),
    HCID_LAYOUT(0x2021, hcid_cpl_layouts_63),
    HCID_LAYOUT(0x2022, hcid_cpl_layouts_63),
    HCID_LAYOUT(0x201C, hcid_cpl_layouts_64),
    HCID_LAYOUT(0x201F, hcid_cpl_layouts_65),
    HCID_LAYOUT(0x2023, hcid_cpl_layouts_66),
    HCID_LAYOUT(0x2030, hcid_cpl_layouts_67),
};

// Commands whose reply ends after the status. Listing them stops hcid_cmd_complete from reporting
// them as unknown. The list is consulted after the layout table and the switch, so an opcode
// present there never gets this far.
static const UINT16 hcid_cpl_status_only[] = {
    0x0402,
    0x0403,
    0x0404,
    0x040F,
    0x080F,
    0x0C01,
    0x0C03,
    0x0C05,
    0x0C0A,
    0x0C0B,
    0x0C13,
    0x0C16,
    0x0C18,
    0x0C1A,
    0x0C1C,
    0x0C1E,
    0x0C20,
    0x0C22,
    0x0C24,
    0x0C26,
    0x0C2A,
    0x0C2C,
    0x0C2F,
    0x0C31,
    0x0C33,
    0x0C3A,
    0x0C3C,
    0x0C3E,
    0x0C3F,
    0x0C43,
    0x0C45,
    0x0C47,
    0x0C49,
    0x0C52,
    0x0C53,
    0x0C56,
    0x0C59,
    0x0C5B,
    0x0C63,
    0x0C6D,
    0x0C6E,
    0x0C6F,
    0x0C70,
    0x0C71,
    0x0C72,
    0x0C73,
    0x1802,
    0x1803,
    0x1804,
    0x2001,
    0x2004,
    0x2005,
    0x2006,
    0x2008,
    0x2009,
    0x200A,
    0x200B,
    0x200C,
    0x200E,
    0x2010,
    0x2011,
    0x2012,
    0x2014,
    0x201D,
    0x201E,
    0x2024,
    0x2031,
    0x2033,
    0x2034,
};

/* Commands answered by a command-status event, or by nothing. */
static const UINT16 hcid_cpl_not_expected[] = {
    0x0000,
    0x0401,
    0x0405,
    0x0406,
    0x0407,
    0x0409,
    0x040A,
    0x0411,
    0x0413,
    0x0415,
    0x0417,
    0x0419,
    0x041B,
    0x041D,
    0x041F,
    0x0801,
    0x0803,
    0x0804,
    0x0805,
    0x0806,
    0x0807,
    0x080B,
    0x0810,
    0x0C35,
    0x200D,
    0x2013,
    0x2016,
    0x2019,
    0x2032,
};

// Reads the responders one after another, each with its fields together. Both forms take 14 bytes
// per responder: without RSSI 6 + 1 + 1 + 1 + 3 + 2, with it 6 + 1 + 1 + 3 + 2 + 1. Three
// responders therefore need 1 + 42 = 43 bytes.
static void hcid_inquiry_results(tHCID *c, BOOLEAN with_rssi) {
  UINT8 n = hcid_count(c, "Num Responses");
  char l[100];
  // The index is an int because n can be 255: an 8-bit index would wrap to 0 and never exceed it.
  // A count larger than the packet does no harm to reading, as the field helpers print nothing for
  // absent bytes while the cursor moves on.
  for (int i = 1; i <= n; i++) {
    snprintf(l, sizeof(l), "Responder [%d] BD Addr", i);
    hcid_addr(c, l);
    snprintf(l, sizeof(l), "Responder [%d] Page Scan Rep. Mode", i);
    hcid_u8(c, l);
    snprintf(l, sizeof(l), "Responder [%d] Page Scan Period Mode", i);
    hcid_u8(c, l);
    // This byte exists only in the form without RSSI, and it sits before the class of device.
    // Reading it in the other form would shift every later field by one.
    if (!with_rssi) {
      snprintf(l, sizeof(l), "Responder [%d] Page Scan Mode(BT1.1) / Reserved(BT1.2)", i);
      hcid_u8(c, l);
    }
    snprintf(l, sizeof(l), "Responder [%d] Class of Device", i);
    hcid_3b(c, l);
    snprintf(l, sizeof(l), "Responder [%d] Clock Offset", i);
    hcid_u16(c, l);
    // The RSSI takes the last place of the record, so it has to be read after the clock offset.
    if (with_rssi) {
      snprintf(l, sizeof(l), "Responder [%d] RSSI", i);
      hcid_i8(c, l);
    }
  }
}

// Reads the sub-event code, prints its name and then decodes the rest by a case or a table. A
// sub-event with neither gets the name line alone, and its parameters stay unread.
static void hcid_ble_meta(tHCID *c) {
  if (!hcid_has(c, 1)) {
    // Steps over the missing code just as the readers do, so the position ends up past the
    // captured bytes and shows that the event was cut short.
    c->pos += 1;
    return;
  }
  UINT8 sub = hcid_get8(c);
  const char *name = sub < HCID_COUNT(hcidisp_ble_evt_name) ? hcidisp_ble_evt_name[sub]
                                                            : "??? Unknown BLE event ???";
  LogMsg(HCID_LINE, "%s : %u (0x%02x)", name, sub, sub);
  switch (sub) {
    // Legacy advertising reports need code because the data length decides where the RSSI lies.
    // With 31 bytes of data the parts after the sub-event code are 1 + 1 + 1 + 6 + 1 + 31 + 1 = 42
    // bytes.
    case 0x02: {
      hcid_u8(c, "Number of Reports");
      if (hcid_has(c, 1)) {
        static const char *const types[] = {"Connectable Undirected", "Connectable Directed",
                                            "Discoverable Undirected",
                                            "Non-Connectable Undirected", "Scan Response"};
        // Peeked at without moving. The step past it comes after the if, so a missing byte is
        // skipped in the same way as a present one.
        UINT8 t = c->pkt[c->pos];
        LogMsg(HCID_LINE, "%40s : %s (%02x)", "Event Type",
               t < HCID_COUNT(types) ? types[t] : "Unknown Event", t);
      }
      c->pos += 1;
      hcid_addr_type(c, "Address Type");
      hcid_addr(c, "Address");
      // Taken before the read, since a missing length also comes back as 0 and could not be told
      // from a real zero.
      BOOLEAN there = hcid_has(c, 1);
      UINT32 data_len = hcid_get8(c);
      if (there)
        LogMsg(HCID_LINE, "%s : %u (0x%02x)", "Data Length", data_len, data_len);
      /* The announced length is taken only as far as the parameters go. */
      if (data_len > hcid_region_left(c))
        data_len = hcid_region_left(c);
      // The clamp above uses the announced region, not the captured bytes. A length of 31 with 10
      // bytes left in the region becomes 10, but if the capture holds fewer than those 10,
      // hcid_dump prints nothing and still moves past them.
      hcid_dump(c, "Data", data_len);
      hcid_i8(c, "RSSI");
      return;
    }
    case 0x09:
      /* The Diffie-Hellman key after the status is key material. */
      c->pos += 1;
      // Uses the announced rest and not hcid_left, so the hidden range does not depend on how much
      // was captured. Hiding starts at the cursor, which is why the status had to be stepped over
      // first.
      hcid_hide(c, hcid_region_left(c));
      // Puts the cursor back on the status. Nothing has been decoded, so the status must still
      // count as unread, and it stays visible in a dump because the hidden range begins one byte
      // later.
      c->pos -= 1;
      return;
    case 0x0D:
      hcid_fields(c, hcid_ble_ext_adv_report, HCID_COUNT(hcid_ble_ext_adv_report));
      return;
  }
  // Reached by sub-events without a case of their own; the cursor is just past the sub-event code,
  // where the LE tables begin.
  const tHCID_LAYOUT *l = hcid_find_layout(hcid_ble_layouts, HCID_COUNT(hcid_ble_layouts), sub);
  if (l != NULL)
    hcid_fields(c, l->fields, l->n_fields);
}

// Decodes the reply to a command: packet credit, opcode, status, then parameters chosen by opcode.
// The order of the tests is vendor range, layout table, special cases, status-only list,
// not-expected list, and finally unknown. param_len is the announced length of the whole event and
// serves to size vendor data.
void hcid_cmd_complete(tHCID *c, UINT8 param_len) {
  hcid_u8(c, "Num HCI Cmd Packets");
  // Without a complete opcode nothing after it can be interpreted, so the function stops there.
  // The flag is needed because hcid_get16 returns 0 for missing bytes, and 0x0000 is itself a
  // possible opcode.
  BOOLEAN there = hcid_has(c, 2);
  UINT16 op = hcid_get16(c);
  if (!there)
    return;
  LogMsg(HCID_LINE, "Cmd Code : 0x%04x (%s)", op, HCIGetCmdDescr(op));
  hcid_status(c);
  // 0xFBFF is the last opcode of group 0x3E, so anything above it is in group 0x3F, which HCI
  // reserves for vendor commands.
  if (op > 0xFBFF) {
    // The 4 bytes already used are the packet credit 1, opcode 2 and status 1, so param_len 10
    // leaves 6. Shorter lengths give 0, as the subtraction would otherwise wrap to a huge unsigned
    // value.
    hcid_vendor_cplt(c, op, param_len >= 4 ? (UINT32)param_len - 4 : 0);
    return;
  }
  // The cursor is now past the status, which is where the return parameter tables start.
  const tHCID_LAYOUT *l = hcid_find_layout(hcid_cpl_layouts, HCID_COUNT(hcid_cpl_layouts), op);
  if (l != NULL) {
    hcid_fields(c, l->fields, l->n_fields);
    return;
  }
  switch (op) {
    case 0x1004: {
      BOOLEAN page_there = hcid_has(c, 1);
      // Copied before hcid_u8 consumes it, because the feature decoder needs the page number two
      // fields later. A missing byte counts as page 0.
      UINT8 page = page_there ? c->pkt[c->pos] : 0;
      hcid_u8(c, "Page Number");
      hcid_u8(c, "Maximum Page Number");
      hcid_ext_lmp_feature(c, "Extended LMP Features", page);
      return;
    }
    case 0x0C39: {
      UINT8 n = hcid_count(c, "Num IAC");
      // Each entry is a single 3-byte LAP, so the second half of the pair is given as 0 and NULL.
      // Two entries take 1 + 6 = 7 bytes after the status.
      hcid_counted_pair(c, n, HF_3B, "LAP [%d]", 0, NULL, 0);
      return;
    }
  }
  if (hcid_in(hcid_cpl_status_only, HCID_COUNT(hcid_cpl_status_only), op))
    return;
  if (hcid_in(hcid_cpl_not_expected, HCID_COUNT(hcid_cpl_not_expected), op)) {
    // The opcode is known, but it should have been answered by another event, so it gets a message
    // different from the one for an unknown opcode. The return parameters are left unread.
    LogMsg(HCID_ERR, "Error - command [0x%02x] shall not generate complete event", op);
    return;
  }
  // Reached when the opcode is in no table, case or list. 0x0C7D comes this way as well: it is
  // reported here, and what follows its status is then hidden so that a later dump cannot show it.
  LogMsg(HCID_ERR, "Error - Unknown HCI command: [0x%02x]", op);
  /* The extended local OOB data that may follow is key material. */
  if (op == 0x0C7D)
    hcid_hide(c, hcid_region_left(c));
}

// Entry point for the parameters of an event. The cursor must stand on the first parameter byte,
// after the event code and length. param_len is passed on for the two events that size data from
// it, 0x0E and 0x51; the others rely on the cursor alone.
void hcid_evt_params(tHCID *c, UINT8 code, UINT8 param_len) {
  // Tables come first, so the switch below sees only codes that are not in hcid_evt_layouts.
  const tHCID_LAYOUT *l = hcid_find_layout(hcid_evt_layouts, HCID_COUNT(hcid_evt_layouts), code);
  if (l != NULL) {
    hcid_fields(c, l->fields, l->n_fields);
    return;
  }
  switch (code) {
    case 0x02:
      hcid_inquiry_results(c, FALSE);
      return;
    case 0x22:
      hcid_inquiry_results(c, TRUE);
      return;
    // Not a plain table because the reason is itself a status code: its number is followed by a
    // second line with its name, if it has one.
    case 0x05: {
      hcid_status(c);
      hcid_u16(c, "Connection Handle");
      BOOLEAN there = hcid_has(c, 1);
      UINT8 reason = hcid_get8(c);
      if (there) {
        LogMsg(HCID_LINE, "%s : %u (0x%02x)", "Reason", reason, reason);
        const char *name = hcid_status_name(reason);
        // A reason without a known name is still shown by number in the line before, so nothing is
        // lost when the lookup gives NULL.
        if (name != NULL)
          LogMsg(HCID_LINE, "%9s%s", "", name);
      }
      return;
    }
    case 0x07:
      hcid_status(c);
      hcid_addr(c, "BD_ADDR of remote");
      // The name field is always stepped over at its full 248 bytes, whatever its terminator. With
      // status 1 and address 6 the event fills 255 bytes, the largest length its one-byte length
      // field can express.
      hcid_name(c, "Remote Name");
      return;
    case 0x0B:
      hcid_status(c);
      hcid_u16(c, "Connection Handle");
      hcid_lmp_feature(c, "LMP Features");
      return;
    case 0x0C:
      hcid_status(c);
      hcid_u16(c, "Connection Handle");
      hcid_u8(c, "LMP Version");
      hcid_mfr(c, "Manufacturer Name");
      hcid_u16(c, "LMP Subversion");
      return;
    case 0x0E:
      hcid_cmd_complete(c, param_len);
      return;
    case 0x0F: {
      // The status comes first here, ahead of the packet credit and opcode. In the
      // command-complete event it follows them, so the two decoders cannot share their opening
      // steps.
      hcid_status(c);
      hcid_u8(c, "Num HCI Cmd Packets");
      BOOLEAN there = hcid_has(c, 2);
      UINT16 op = hcid_get16(c);
      if (there)
        LogMsg(HCID_LINE, "%s : 0x%04x  (%s)", "Cmd Code", op, HCIGetCmdDescr(op));
      return;
    }
    case 0x13: {
      UINT8 n = hcid_count(c, "Num Handles");
      // Handles and packet counts alternate, 2 bytes each: two handles make 1 + 2 x 4 = 9 bytes.
      // The final 0 is the size argument, which these kinds do not need.
      hcid_counted_pair(c, n, HF_U16, "Handle [%d]", HF_U16, "Num Completed Pkts [%d]", 0);
      return;
    }
    case 0x14:
      hcid_status(c);
      hcid_u16(c, "Connection Handle");
      hcid_mode(c, "Current Mode");
      hcid_u16(c, "Interval (625us units)");
      return;
    case 0x15: {
      UINT8 n = hcid_count(c, "Num Keys");
      // Here the last argument does matter, since a key has no size of its own. The HF_KEY kind
      // marks the second half of every pair as key material.
      hcid_counted_pair(c, n, HF_ADDR, "BD Address [%d]", HF_KEY, "Link Key [%d]", LINK_KEY_LEN);
      return;
    }
    case 0x18:
      hcid_link_key_notification(c);
      return;
    case 0x23: {
      hcid_status(c);
      hcid_u16(c, "Connection Handle");
      // The page number is peeked at for the feature decoder and then printed and consumed by the
      // next call. Swapping these lines would pick up the maximum page number instead.
      UINT8 page = hcid_has(c, 1) ? c->pkt[c->pos] : 0;
      hcid_u8(c, "Page Number");
      hcid_u8(c, "Maximum Page Number");
      hcid_ext_lmp_feature(c, "Extended LMP Features", page);
      return;
    }
    case 0x2F:
      hcid_u8(c, "Num Response");
      hcid_addr(c, "BD_ADDR of remote");
      hcid_u8(c, "Page Scan Rep. Mode");
      hcid_u8(c, "Reserved");
      hcid_3b(c, "Class Of Device");
      hcid_u16(c, "Clock Offset");
      hcid_i8(c, "RSSI");
      // This event describes one responder, so there is no loop. The fixed fields take 1 + 6 + 1 +
      // 1 + 3 + 2 + 1 = 15 bytes, and with the 240-byte block the event comes to 255. A block that
      // is cut short prints no dump.
      hcid_dump(c, "EIR", 240);
      return;
    case 0x32:
      hcid_addr(c, "BD_ADDR of remote");
      hcid_io_cap(c, "IO Capability");
      hcid_u8(c, "OOB Data Present Flag");
      hcid_mitm(c, "MITM Protection Flag");
      return;
    case 0x3C:
      hcid_addr(c, "BD_ADDR of remote");
      hcid_keypress(c, "Notification Type");
      return;
    case 0x3D:
      hcid_addr(c, "BD_ADDR of remote");
      // The event carries no page number, so the page is given as a constant: host-supported
      // features are page 1 of the extended features.
      hcid_ext_lmp_feature(c, "Extended LMP Features", 1);
      return;
    case 0x3E:
      // The event code alone does not tell the layout here; the first parameter byte is a
      // sub-event code.
      hcid_ble_meta(c);
      return;
    case 0x51:
      hcid_addr(c, "BD_ADDR");
      hcid_u8(c, "LtAddr");
      hcid_s32(c, "Clock");
      hcid_s32(c, "Offset");
      hcid_u8(c, "Receive Status (0:Ok, 1:Fail)");
      hcid_u8(c, "Fragment (0:cont, 1:Start, 2:End, 3:NoFrag");
      // The length byte is printed for information only. The dump below is sized from param_len,
      // so 30 parameter bytes give 30 - 18 = 12 of data, and a length under 18 gives 0 instead of
      // wrapping.
      hcid_u8(c, "Data Length");
      /* The data is what the parameters hold after their 18 fixed bytes. */
      hcid_pdump(c, "Received data ", param_len > 18 ? (UINT32)param_len - 18 : 0);
      return;
  }
  /* Events without a layout: nothing is decoded, the length check reports any parameter. */
}
