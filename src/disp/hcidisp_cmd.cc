/* HCI commands in the trace: the name of every opcode and the parameter layout of every
 * command the decoder knows, in wire order. Vendor commands are named and decoded in
 * hcidisp_vsc.cc. */
#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"

// Counts elements of a real array. Given a pointer it would compile and yield a wrong number.
#define HCID_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// One opcode and its display name. The opcode is the 16-bit value as assembled from the wire,
// group in the top six bits and command in the low ten: 0x0406 is group 1, command 6.
typedef struct {
  UINT16 opcode;
  const char *name;
} tHCID_CMD_NAME;

// Searched from the start by HCIGetCmdDescr, so the numeric order is for the reader and the lookup
// does not rely on it. A name here does not give a command a parameter layout: that needs an entry
// in hcid_cmd_layouts, hcid_cmd_no_params or the switch in hcid_cmd_params.
static const tHCID_CMD_NAME hcid_cmd_names[] = {
    {0x0000, "HCI No Operation"},
    {0x0401, "HCI_Inquiry"},
    {0x0402, "HCI_Inquiry_Cancel"},
    {0x0403, "HCI_Periodic_Inquiry_Mode"},
    {0x0404, "HCI_Exit_Periodic_Inquiry_Mode"},
    {0x0405, "HCI_Create_Connection"},
    {0x0406, "HCI_Disconnect"},
    {0x0407, "HCI_Add_SCO_Connection"},
    {0x0408, "HCI_Create_Connection_Cancel"},
    {0x0409, "HCI_Accept_Connection_Request"},
    {0x040A, "HCI_Reject_Connection_Request"},
    {0x040B, "HCI_Link_Key_Request_Reply"},
    {0x040C, "HCI_Link_Key_Request_Negative_Reply"},
    {0x040D, "HCI_Pin_Code_Request_Reply"},
    {0x040E, "HCI_Pin_Code_Request_Negative_Reply"},
    {0x040F, "HCI_Change_Connection_Packet_Type"},
    {0x0411, "HCI_Authentication_Requested"},
    {0x0413, "HCI_Set_Connection_Encryption"},
    {0x0415, "HCI_Change_Connection_Link_Key"},
    {0x0417, "HCI_Master_Link_Key"},
    {0x0419, "HCI_Remote_Name_Request"},
    {0x041A, "HCI_Remote_Name_Request_Cancel"},
    {0x041B, "HCI_Read_Remote_Supported_Features"},
    {0x041C, "HCI_Read_Remote_Extended_Features"},
    {0x041D, "HCI_Read_Remote_Version_Information"},
    {0x041F, "HCI_Read_Clock_Offset"},
    {0x0420, "HCI_Read_LMP_Handle"},
    {0x0428, "HCI_Setup_Synchronous_Connection"},
    {0x0429, "HCI_Accept_Synchronous_Connection_Request"},
    {0x042A, "HCI_Reject_Synchronous_Connection_Request"},
    {0x042B, "HCI_IO_Capability_Response"},
    {0x042C, "HCI_User_Conf_Request_Reply"},
    {0x042D, "HCI_User_Conf_Value_Neg_Reply"},
    {0x042E, "HCI_User_Passkey_Req_Reply"},
    {0x042F, "HCI_User_Passkey_Req_Neq_Reply"},
    {0x0430, "HCI_Oob_Data_Req_Reply"},
    {0x0433, "HCI_Oob_Data_Req_Neg_Reply"},
    {0x0434, "HCI_IO_Cap_Neg_Reply"},
    {0x043F, "HCI_Truncated_Page"},
    {0x0440, "HCI_Truncated_Page Cancel"},
    {0x0441, "HCI_Set_CLB"},
    {0x0442, "HCI_Receive_CLB"},
    {0x0443, "HCI_Start_Sync_Train"},
    {0x0444, "HCI_SyncRequest"},
    {0x0801, "HCI_Hold_Mode"},
    {0x0803, "HCI_Sniff_Mode"},
    {0x0804, "HCI_Exit_Sniff_Mode"},
    {0x0805, "HCI_Park_Mode\\HCI_Park_State"},
    {0x0806, "HCI_Exit_Park_Mode\\HCI_Exit_Park_State"},
    {0x0807, "HCI_QoS_Setup"},
    {0x0809, "HCI_Role_Discovery"},
    {0x080B, "HCI_Switch_Role"},
    {0x080C, "HCI_Read_Link_Policy_Settings"},
    {0x080D, "HCI_Write_Link_Policy_Settings"},
    {0x080E, "HCI_Read_Default_Link_Policy_Settings"},
    {0x080F, "HCI_Write_Default_Link_Policy_Settings"},
    {0x0810, "HCI_Flow_Specification"},
    {0x0811, "HCI_Sniff_Subrate"},
    {0x0C01, "HCI_Set_Event_Mask"},
    {0x0C03, "HCI_Reset"},
    {0x0C05, "HCI_Set_Event_Filter"},
    {0x0C08, "HCI_Flush"},
    {0x0C09, "HCI_Read_Pin_Type"},
    {0x0C0A, "HCI_Write_Pin_Type"},
    {0x0C0B, "HCI_Create_New_Unit_Key"},
    {0x0C0D, "HCI_Read_Stored_Link_Key"},
    {0x0C11, "HCI_Write_Stored_Link_Key"},
    {0x0C12, "HCI_Delete_Stored_Link_Key"},
    {0x0C13, "HCI_Change_Local_Name\\HCI_Write_Local_Name"},
    {0x0C14, "HCI_Read_Local_Name"},
    {0x0C15, "HCI_Read_Connection_Accept_Timeout"},
    {0x0C16, "HCI_Write_Connection_Accept_Timeout"},
    {0x0C17, "HCI_Read_Page_Timeout"},
    {0x0C18, "HCI_Write_Page_Timeout"},
    {0x0C19, "HCI_Read_Scan_Enable"},
    {0x0C1A, "HCI_Write_Scan_Enable"},
    {0x0C1B, "HCI_Read_PageScan_Activity"},
    {0x0C1C, "HCI_Write_PageScan_Activity"},
    {0x0C1D, "HCI_Read_InquiryScan_Activity"},
    {0x0C1E, "HCI_Write_InquiryScan_Activity"},
    {0x0C1F, "HCI_Read_Authentication_Enable"},
    {0x0C20, "HCI_Write_Authentication_Enable"},
    {0x0C21, "HCI_Read_Encryption_Mode"},
    {0x0C22, "HCI_Write_Encryption_Mode"},
    {0x0C23, "HCI_Read_Class_Of_Device"},
    {0x0C24, "HCI_Write_Class_Of_Device"},
    {0x0C25, "HCI_Read_Voice_Settings"},
    {0x0C26, "HCI_Write_Voice_Settings"},
    {0x0C27, "HCI_Read_Automatic_Flush_Timeout"},
    {0x0C28, "HCI_Write_Automatic_Flush_Timeout"},
    {0x0C29, "HCI_Read_Num_Broadcast_Retransmissions"},
    {0x0C2A, "HCI_Write_Num_Broadcast_Retransmissions"},
    {0x0C2B, "HCI_Read_Hold_Mode_Activity"},
    {0x0C2C, "HCI_Write_Hold_Mode_Activity"},
    {0x0C2D, "HCI_Read_Transmit_Power_Level"},
    {0x0C2E, "HCI_Read_SCO_Flow_Control_Enable"},
    {0x0C2F, "HCI_Write_SCO_Flow_Control_Enable"},
    {0x0C31, "HCI_Set_Host_Controller_To_Host_Flow_Control"},
    {0x0C33, "HCI_Host_Buffer_Size"},
    {0x0C35, "HCI_Host_Num_Of_Completed_Packets"},
    {0x0C36, "HCI_Read_Link_Supervision_Timeout"},
    {0x0C37, "HCI_Write_Link_Supervision_Timeout"},
    {0x0C38, "HCI_Read_Number_Of_Supported_IAC"},
    {0x0C39, "HCI_Read_Current_IAC_LAP"},
    {0x0C3A, "HCI_Write_Current_IAC_LAP"},
    {0x0C3B, "HCI_Read_Page_Scan_Period_Mode"},
    {0x0C3C, "HCI_Write_Page_Scan_Period_Mode"},
    {0x0C3D, "HCI_Read_Page_Scan_Mode"},
    {0x0C3E, "HCI_Write_Page_Scan_Mode"},
    {0x0C3F, "HCI_Set_AFH_Host_Channel_Classification"},
    {0x0C42, "HCI_Read_Inquiry_Scan_Type"},
    {0x0C43, "HCI_Write_Inquiry_Scan_Type"},
    {0x0C44, "HCI_Read_Inquiry_Mode"},
    {0x0C45, "HCI_Write_Inquiry_Mode"},
    {0x0C46, "HCI_Read_Page_Scan_Type"},
    {0x0C47, "HCI_Write_Page_Scan_Type"},
    {0x0C48, "HCI_Read_AFH_Channel_Assessment_Mode"},
    {0x0C49, "HCI_Write_AFH_Channel_Assessment_Mode"},
    {0x0C51, "HCI_Read_Extended_Inquiry_Response"},
    {0x0C52, "HCI_Write_Extended_Inquiry_Response"},
    {0x0C53, "HCI_Refresh_Encryption_Key"},
    {0x0C55, "HCI_Read_Simple_Pairing_Mode"},
    {0x0C56, "HCI_Write_Simple_Pairing_Mode"},
    {0x0C57, "HCI_Read_Local_OOB_Data"},
    {0x0C58, "HCI_Read_Inq_TX_Power_Level"},
    {0x0C59, "HCI_Write_Inq_TX_Power_Level"},
    {0x0C5A, "HCI_Read_Erroneous_Data_Rpt"},
    {0x0C5B, "HCI_Write_Erroneous_Data_Rpt"},
    {0x0C5F, "HCI_Enhanced_Flush"},
    {0x0C60, "HCI_Send_Keypress_Notif"},
    {0x0C63, "HCI_Set_Event_Mask_Page_2"},
    {0x0C6D, "HCI_Write_LE_Host_Supported"},
    {0x0C6E, "HCI_Set_MWS_Channel_Parameters"},
    {0x0C6F, "HCI_Set_External_Frame_Configuration"},
    {0x0C70, "HCI_Set_MWS_Signaling"},
    {0x0C71, "HCI_Set_MWS_Transport_Layer"},
    {0x0C72, "HCI_Set_MWS_Scan_Frequency_Table"},
    {0x0C73, "HCI_Set_MWS_Pattern_Configuration"},
    {0x0C74, "HCI_Set_Reserved_Lt_Addr"},
    {0x0C75, "HCI_Delete_Reserved_Lt_Addr"},
    {0x0C76, "HCI_Write_CLB_Data"},
    {0x0C77, "HCI_Read_Sync_Train_Param"},
    {0x0C78, "HCI_Write_Sync_Train_Param"},
    {0x0C79, "HCI_Read_Secure_Conns_Support"},
    {0x0C7A, "HCI_Write_Secure_Conns_Support"},
    {0x0C7B, "HCI_Read_Authent_Payload_Tout"},
    {0x0C7C, "HCI_Write_Authent_Payload_Tout"},
    {0x0C7D, "HCI_Read_Local_OOB_Ext_Data"},
    {0x1001, "HCI_Read_Local_Version_Info"},
    {0x1002, "HCI_Read_Local_Supported_Commands"},
    {0x1003, "HCI_Read_Local_Supported_Features"},
    {0x1004, "HCI_Read_Local_Extended_Features"},
    {0x1005, "HCI_Read_Buffer_Size"},
    {0x1007, "HCI_Read_Country_Code"},
    {0x1009, "HCI_Read_BD_Addr"},
    {0x1401, "HCI_Read_Failed_Contact_Counter"},
    {0x1402, "HCI_Reset_Failed_Contact_Counter"},
    {0x1403, "HCI_Get_Link_Quality\\HCI_Read_Link_Quality"},
    {0x1405, "HCI_Read_RSSI"},
    {0x1406, "HCI_Read_AFH_Channel_Map"},
    {0x1407, "HCI_Read_Clock"},
    {0x1801, "HCI_Read_Loopback_Mode"},
    {0x1802, "HCI_Write_Loopback_Mode"},
    {0x1803, "HCI_Enable_Device_Under_Test_Mode"},
    {0x1804, "HCI_Write_Simple_Pairing_Debug_Mode"},
    {0x2001, "HCI_BLE_SET_EVENT_MASK"},
    {0x2002, "HCI_BLE_READ_BUFFER_SIZE"},
    {0x2003, "HCI_BLE_READ_LOCAL_SPT_FEAT"},
    {0x2004, "HCI_BLE_WRITE_LOCAL_SPT_FEAT"},
    {0x2005, "HCI_BLE_WRITE_RANDOM_ADDR"},
    {0x2006, "HCI_BLE_WRITE_ADV_PARAMS"},
    {0x2007, "HCI_BLE_READ_ADV_CHNL_TX_POWER"},
    {0x2008, "HCI_BLE_WRITE_ADV_DATA"},
    {0x2009, "HCI_BLE_WRITE_SCAN_RSP_DATA"},
    {0x200A, "HCI_BLE_WRITE_ADV_ENABLE"},
    {0x200B, "HCI_BLE_WRITE_SCAN_PARAMS"},
    {0x200C, "HCI_BLE_WRITE_SCAN_ENABLE"},
    {0x200D, "HCI_BLE_CREATE_LL_CONN"},
    {0x200E, "HCI_BLE_CREATE_CONN_CANCEL"},
    {0x200F, "HCI_BLE_READ_WHITE_LIST_SIZE"},
    {0x2010, "HCI_BLE_CLEAR_WHITE_LIST"},
    {0x2011, "HCI_BLE_ADD_WHITE_LIST"},
    {0x2012, "HCI_BLE_REMOVE_WHITE_LIST"},
    {0x2013, "HCI_BLE_UPD_LL_CONN_PARAMS"},
    {0x2014, "HCI_BLE_SET_HOST_CHNL_CLASS"},
    {0x2015, "HCI_BLE_READ_CHNL_MAP"},
    {0x2016, "HCI_BLE_READ_REMOTE_FEAT"},
    {0x2017, "HCI_BLE_ENCRYPT"},
    {0x2018, "HCI_BLE_RAND"},
    {0x2019, "HCI_BLE_START_ENC"},
    {0x201A, "HCI_BLE_LTK_REQ_REPLY"},
    {0x201B, "HCI_BLE_LTK_REQ_NEG_REPLY"},
    {0x201C, "HCI_BLE_READ_SUPPORTED_STATES"},
    {0x201D, "HCI_BLE_RECEIVER_TEST"},
    {0x201E, "HCI_BLE_TRANSMITTER_TEST"},
    {0x201F, "HCI_BLE_TEST_END"},
    {0x2020, "HCI_BLE_RC_PARAM_REQ_REPLY"},
    {0x2021, "HCI_BLE_RC_PARAM_REQ_NEG_REPLY"},
    {0x2022, "HCI_BLE_SET_DATA_LENGTH"},
    {0x2023, "HCI_BLE_READ_DFLT_DATA_LENGTH"},
    {0x2024, "HCI_BLE_WRITE_DFLT_DATA_LENGTH"},
    {0x2030, "HCI_BLE_READ_PHY"},
    {0x2031, "HCI_BLE_SET_DEFAULT_PHY"},
    {0x2032, "HCI_BLE_SET_PHY"},
    {0x2033, "HCI_BLE_ENHANCED_RECEIVER_TEST"},
    {0x2034, "HCI_BLE_ENHANCED_TRANSMITTER_TEST"},
};

// Returns a constant string and never null for standard opcodes, so the result can go straight
// into a %s.
const char *HCIGetCmdDescr(UINT16 op_code) {
  // Group 0x3F, the top six bits all set, is the vendor range: 0xFC01 & 0xFC00 is 0xFC00, while
  // 0x0C03 & 0xFC00 is 0x0C00 and goes on to the table.
  if ((op_code & 0xFC00) == 0xFC00)
    return HCIGetVendorSpecDesc(op_code);
  for (size_t i = 0; i < HCID_COUNT(hcid_cmd_names); i++)
    if (hcid_cmd_names[i].opcode == op_code)
      return hcid_cmd_names[i].name;
  return "?? Unknown ??";
}

/* Layouts of a fixed number of bytes. */
static const tHCID_FIELD hcid_cmd_layouts_0[] = {
    {HF_3B, 0, "LAP"},
    {HF_U8, 0, "Inquiry Length (units 1.28 secs)"},
    {HF_U8, 0, "Number of Responses"},
};
// The two period lengths come before the fields shared with a plain Inquiry: 2 + 2 + 3 + 1 + 1 = 9
// bytes, which puts the cursor at 12 after the 3-byte header.
static const tHCID_FIELD hcid_cmd_layouts_1[] = {
    {HF_U16, 0, "Max Period Length (units 1.28 secs)"},
    {HF_U16, 0, "Min Period Length (units 1.28 secs)"},
    {HF_3B, 0, "LAP"},
    {HF_U8, 0, "Inquiry Length (units 1.28 secs)"},
    {HF_U8, 0, "Number of Responses"},
};
// Create Connection takes 6 + 2 + 1 + 1 + 2 + 1 = 13 bytes. The packet types use HF_PKT, so they
// go to hcid_pkt_type and not to the plain 16-bit printer.
static const tHCID_FIELD hcid_cmd_layouts_2[] = {
    {HF_ADDR, 0, "BD_ADDR of remote device"},
    {HF_PKT, 0, "Packet Types Supported"},
    {HF_U8, 0, "Page Scan Repetition Mode"},
    {HF_U8, 0, "Page Scan Mode(BT1.1) / Reserved(BT1.2)"},
    {HF_U16, 0, "Clock Offset"},
    {HF_U8, 0, "Allow Role Switch"},
};
// Shared by Disconnect and the LE connection parameter negative reply (0x2021), which both send a
// handle and a one-byte reason.
static const tHCID_FIELD hcid_cmd_layouts_3[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Reason"},
};
// Serves both Add SCO Connection and Change Connection Packet Type, so a change to the label or
// kind shows in both.
static const tHCID_FIELD hcid_cmd_layouts_4[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_PKT, 0, "Packet Type"},
};
// The same shape as layouts 9, 10, 15 and 24. They stay separate because the label names the
// device's part in the command.
static const tHCID_FIELD hcid_cmd_layouts_5[] = {
    {HF_ADDR, 0, "BD_ADDR of remote device"},
};
// Accept Connection Request. The role byte says which role this side will take, hence the two
// values in the label.
static const tHCID_FIELD hcid_cmd_layouts_6[] = {
    {HF_ADDR, 0, "BD_ADDR of remote device"},
    {HF_U8, 0, "Role (0 = master, 1 = slave)"},
};
static const tHCID_FIELD hcid_cmd_layouts_7[] = {
    {HF_ADDR, 0, "BD_ADDR of remote device"},
    {HF_U8, 0, "Reason"},
};
// The link key is HF_KEY, with its 16 bytes given in the second column, and so goes to hcid_key.
// As an HF_DUMP entry it would go to hcid_dump like ordinary data.
static const tHCID_FIELD hcid_cmd_layouts_8[] = {
    {HF_ADDR, 0, "BD_ADDR of link key device"},
    {HF_KEY, 16, "Link Key"},
};
static const tHCID_FIELD hcid_cmd_layouts_9[] = {
    {HF_ADDR, 0, "BD_ADDR of link key device"},
};
static const tHCID_FIELD hcid_cmd_layouts_10[] = {
    {HF_ADDR, 0, "BD_ADDR of pin code device"},
};
// The most shared layout: commands whose only parameter is a connection handle. Adding a field
// here would make their decoding run past a 2-byte parameter area and report a length error, so a
// command that needs more must get its own layout.
static const tHCID_FIELD hcid_cmd_layouts_11[] = {
    {HF_U16, 0, "Connection Handle"},
};
// A handle and a switch byte, 3 bytes in all.
static const tHCID_FIELD hcid_cmd_layouts_12[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Encryption Enable"},
};
static const tHCID_FIELD hcid_cmd_layouts_13[] = {
    {HF_U8, 0, "Key Flag"},
};
// Remote Name Request repeats the paging fields of Create Connection without packet types and role
// switch: 6 + 1 + 1 + 2 = 10 bytes.
static const tHCID_FIELD hcid_cmd_layouts_14[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "Page Scan Repetition Mode"},
    {HF_U8, 0, "Page Scan Mode(BT1.1) / Reserved(BT1.2)"},
    {HF_U16, 0, "Clock Offset"},
};
// Shared by the remote name cancel and by four pairing replies that name only the peer:
// confirmation accepted or refused, passkey refused and OOB data refused.
static const tHCID_FIELD hcid_cmd_layouts_15[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
};
// Remote extended features are read one page at a time, so the page number follows the handle.
static const tHCID_FIELD hcid_cmd_layouts_16[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Page Number"},
};
// Setup addresses an existing ACL link by handle, so it takes 2 + 4 + 4 + 2 + 2 + 1 + 2 = 17
// bytes. The packet types use HF_ESCO, whose bits differ from the ACL packet types behind HF_PKT.
static const tHCID_FIELD hcid_cmd_layouts_17[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_S32, 0, "Transmit Bandwidth"},
    {HF_S32, 0, "Receive Bandwidth"},
    {HF_U16, 0, "Maximum Latency"},
    {HF_U16, 0, "Voice Settings"},
    {HF_U8, 0, "Retransmission Effort"},
    {HF_ESCO, 0, "Packet Types"},
};
// Accepting names the peer by address because the synchronous link has no handle yet. The rest
// matches layout 17, giving 21 bytes.
static const tHCID_FIELD hcid_cmd_layouts_18[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_S32, 0, "Transmit Bandwidth"},
    {HF_S32, 0, "Receive Bandwidth"},
    {HF_U16, 0, "Maximum Latency"},
    {HF_U16, 0, "Content Format"},
    {HF_U8, 0, "Retransmission Effort"},
    {HF_ESCO, 0, "Packet Types"},
};
// Used for refusing a synchronous connection and for the negative IO capability reply; both give
// an address and a reason.
static const tHCID_FIELD hcid_cmd_layouts_19[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "Reason"},
};
// The capability is printed as a plain number here, through HF_U8 and not HF_IOCAP. With the
// address it makes 9 bytes.
static const tHCID_FIELD hcid_cmd_layouts_20[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "IO_Capability"},
    {HF_U8, 0, "OOB Data Present"},
    {HF_U8, 0, "Auth Requirement"},
};
// The passkey is a 4-byte number, but it is a pairing secret, so it is an HF_KEY of 4 bytes and
// not an HF_S32.
static const tHCID_FIELD hcid_cmd_layouts_21[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_KEY, 4, "Numeric_Value"},
};
// Two 16-byte OOB values after the address, 38 bytes in all. Both are HF_KEY because they
// authenticate the pairing.
static const tHCID_FIELD hcid_cmd_layouts_22[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_KEY, 16, "Hash C"},
    {HF_KEY, 16, "Random R"},
};
// Truncated Page has no reserved byte between the repetition mode and the clock offset, unlike
// Remote Name Request, so layout 14 cannot be reused.
static const tHCID_FIELD hcid_cmd_layouts_23[] = {
    {HF_ADDR, 0, "BdAddr"},
    {HF_U8, 0, "Page Scan Rep mode"},
    {HF_U16, 0, "Clock Offset"},
};
static const tHCID_FIELD hcid_cmd_layouts_24[] = {
    {HF_ADDR, 0, "BdAddr"},
};
// Set CLB is 1 + 1 + 1 + 2 + 2 + 2 + 2 = 11 bytes. The timeout is 16 bits here.
static const tHCID_FIELD hcid_cmd_layouts_25[] = {
    {HF_U8, 0, "Enable"},
    {HF_U8, 0, "LtAddr"},
    {HF_U8, 0, "LPO Allowed"},
    {HF_PKT, 0, "Packet Type"},
    {HF_U16, 0, "Min Interval"},
    {HF_U16, 0, "Max Interval"},
    {HF_U16, 0, "Timeout"},
};
// Receive CLB is the sender's settings as the receiver needs them, 34 bytes with the 10-byte
// channel map at the end. The map is HF_DUMP, so its length must be given in the second column.
static const tHCID_FIELD hcid_cmd_layouts_26[] = {
    {HF_U8, 0, "Enable"},
    {HF_ADDR, 0, "BdAddr"},
    {HF_U8, 0, "LtAddr"},
    {HF_U16, 0, "Interval"},
    {HF_S32, 0, "Clock Offset"},
    {HF_S32, 0, "Next Broadcast Clock"},
    {HF_U16, 0, "Timeout"},
    {HF_U8, 0, "Remote Timing Accuracy"},
    {HF_U8, 0, "Skip"},
    {HF_PKT, 0, "Packet Type"},
    {HF_DUMP, 10, "AFH Channel Map"},
};
// An address followed by three 16-bit times, 12 bytes in all.
static const tHCID_FIELD hcid_cmd_layouts_27[] = {
    {HF_ADDR, 0, "BdAddr"},
    {HF_U16, 0, "Sync Timeout"},
    {HF_U16, 0, "Sync Window"},
    {HF_U16, 0, "Sync Train Scan Interval"},
};
// The maximum comes before the minimum on the wire. Swapping the entries would still pass the
// length check but show each value under the other's label.
static const tHCID_FIELD hcid_cmd_layouts_28[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Max Interval"},
    {HF_U16, 0, "Min Interval"},
};
// The first three fields match Hold Mode, then two slot counts follow. A slot is 625 us, so an
// attempt of 4 prints as 4 and means 2.5 ms.
static const tHCID_FIELD hcid_cmd_layouts_29[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Max Interval"},
    {HF_U16, 0, "Min Interval"},
    {HF_U16, 0, "Attempt (in 625us slots)"},
    {HF_U16, 0, "Timeout (in 625us slots)"},
};
static const tHCID_FIELD hcid_cmd_layouts_30[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Beacon Max Interval"},
    {HF_U16, 0, "Beacon Min Interval"},
};
// QoS Setup: 2 + 1 + 1 bytes, then four 32-bit values, 20 bytes. Compare layout 35, which has a
// direction byte and a different order of values.
static const tHCID_FIELD hcid_cmd_layouts_31[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Flags (reserved)"},
    {HF_U8, 0, "Service Type"},
    {HF_S32, 0, "Token Rate"},
    {HF_S32, 0, "Peak Bandwidth"},
    {HF_S32, 0, "Latency"},
    {HF_S32, 0, "Delay Variation"},
};
// The same fields as layout 6, with the shorter label for the peer.
static const tHCID_FIELD hcid_cmd_layouts_32[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "Role (0 = master, 1 = slave)"},
};
// HF_LP sends the settings to hcid_link_policy in place of the plain 16-bit printer. Layout 34 is
// the default for new links, so it has no handle.
static const tHCID_FIELD hcid_cmd_layouts_33[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_LP, 0, "Link Policy Settings"},
};
static const tHCID_FIELD hcid_cmd_layouts_34[] = {
    {HF_LP, 0, "Default Link Policy Settings"},
};
// Flow Specification covers one direction at a time, hence the extra byte before the service type:
// 2 + 3 + 16 = 21 bytes.
static const tHCID_FIELD hcid_cmd_layouts_35[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Flags (reserved)"},
    {HF_U8, 0, "Flow Direction"},
    {HF_U8, 0, "Service Type"},
    {HF_S32, 0, "Token Rate"},
    {HF_S32, 0, "Token Bucket Size"},
    {HF_S32, 0, "Peak Bandwidth"},
    {HF_S32, 0, "Access Latency"},
};
// Four 16-bit fields, 8 bytes. The remote timeout comes before the local one.
static const tHCID_FIELD hcid_cmd_layouts_36[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Max latency"},
    {HF_U16, 0, "Min remote Timeout"},
    {HF_U16, 0, "Min local Timeout"},
};
// Event masks are 64 bits and have no matching integer kind here, so they are dumped as 8 bytes.
// Page 1 and page 2 of the mask share this layout.
static const tHCID_FIELD hcid_cmd_layouts_37[] = {
    {HF_DUMP, 8, "Event Mask"},
};
static const tHCID_FIELD hcid_cmd_layouts_38[] = {
    {HF_U8, 0, "Pin Type (0 = variable, 1 = fixed)"},
};
// When the flag is 1 the address does not select a key, yet it is still sent, so it is printed in
// both cases.
static const tHCID_FIELD hcid_cmd_layouts_39[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "Read All FLag (1 = all)"},
};
static const tHCID_FIELD hcid_cmd_layouts_40[] = {
    {HF_ADDR, 0, "BD_ADDR of remote"},
    {HF_U8, 0, "Delete All Flag (1 = all)"},
};
// HF_NAME carries no length in the table: hcid_name alone decides how much of the parameter area
// it takes.
static const tHCID_FIELD hcid_cmd_layouts_41[] = {
    {HF_NAME, 0, "Local Name"},
};
// Used by the connection accept and page timeouts. The raw count is printed: 8192 (0x2000) means
// 8192 x 625 us = 5.12 s.
static const tHCID_FIELD hcid_cmd_layouts_42[] = {
    {HF_U16, 0, "Timeout (625us units)"},
};
static const tHCID_FIELD hcid_cmd_layouts_43[] = {
    {HF_U8, 0, "Scan Enable"},
};
// Interval first, then window. In 625 us units an interval of 2048 is 1.28 s and a window of 18 is
// 11.25 ms.
static const tHCID_FIELD hcid_cmd_layouts_44[] = {
    {HF_U16, 0, "Page Scan Interval (625us units)"},
    {HF_U16, 0, "Page Scan Window (625us units)"},
};
static const tHCID_FIELD hcid_cmd_layouts_45[] = {
    {HF_U16, 0, "Inquiry Scan Interval (625us units)"},
    {HF_U16, 0, "Inquiry Scan Window (625us units)"},
};
// One on/off byte shared by the authentication, encryption and SCO flow control switches.
static const tHCID_FIELD hcid_cmd_layouts_46[] = {
    {HF_U8, 0, "Enabled (1 = enabled)"},
};
// The class of device is 24 bits, so it uses the 3-byte kind, as the LAPs do.
static const tHCID_FIELD hcid_cmd_layouts_47[] = {
    {HF_3B, 0, "Device Class"},
};
static const tHCID_FIELD hcid_cmd_layouts_48[] = {
    {HF_U16, 0, "Voice Settings"},
};
// Shared by the automatic flush and link supervision timeouts, both per connection. A value of
// 32000 is 20 s.
static const tHCID_FIELD hcid_cmd_layouts_49[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Timeout (625us units)"},
};
static const tHCID_FIELD hcid_cmd_layouts_50[] = {
    {HF_U8, 0, "Number"},
};
static const tHCID_FIELD hcid_cmd_layouts_51[] = {
    {HF_U8, 0, "Activity"},
};
static const tHCID_FIELD hcid_cmd_layouts_52[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Type (0 = current, 1 = max)"},
};
static const tHCID_FIELD hcid_cmd_layouts_53[] = {
    {HF_U8, 0, "Value (0 = off, 1 = ACL on, 2 = SCO on, 3 = Both on)"},
};
// The SCO length is one byte between 16-bit fields, so the area is 2 + 1 + 2 + 2 = 7 bytes.
// Reading it as 16 bits would shift both packet counts.
static const tHCID_FIELD hcid_cmd_layouts_54[] = {
    {HF_U16, 0, "Host ACL Pkt Len"},
    {HF_U8, 0, "Host SCO Pkt Len"},
    {HF_U16, 0, "Host Num ACL Pkts"},
    {HF_U16, 0, "Host Num SCO Pkts"},
};
static const tHCID_FIELD hcid_cmd_layouts_55[] = {
    {HF_U8, 0, "Mode (P0, P1, P2)"},
};
static const tHCID_FIELD hcid_cmd_layouts_56[] = {
    {HF_U8, 0, "Page Scan Mode"},
};
// 79 channels at one bit each need 10 bytes, shown as a dump.
static const tHCID_FIELD hcid_cmd_layouts_57[] = {
    {HF_DUMP, 10, "AFH Host Channel Classification"},
};
static const tHCID_FIELD hcid_cmd_layouts_58[] = {
    {HF_U8, 0, "Inquiry Scan Type"},
};
static const tHCID_FIELD hcid_cmd_layouts_59[] = {
    {HF_U8, 0, "Inquiry Mode"},
};
static const tHCID_FIELD hcid_cmd_layouts_60[] = {
    {HF_U8, 0, "Page Scan Type"},
};
static const tHCID_FIELD hcid_cmd_layouts_61[] = {
    {HF_U8, 0, "Channel Assessment Mode"},
};
static const tHCID_FIELD hcid_cmd_layouts_62[] = {
    {HF_U16, 0, "Handle"},
};
static const tHCID_FIELD hcid_cmd_layouts_63[] = {
    {HF_U8, 0, "Simple_Pairing_Mode"},
};
// Power can be negative, so this needs the signed kind: byte 0xFC is -4 dBm and would read 252 as
// HF_U8.
static const tHCID_FIELD hcid_cmd_layouts_64[] = {
    {HF_I8, 0, "TX Power (dBm)"},
};
static const tHCID_FIELD hcid_cmd_layouts_65[] = {
    {HF_U8, 0, "Erroneous_Data_Reporting"},
};
// Enhanced Flush has a one-byte packet type, so HF_U8 is right here. HF_PKT stands for the 16-bit
// packet type mask of the connection commands.
static const tHCID_FIELD hcid_cmd_layouts_66[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Packet Type"},
};
static const tHCID_FIELD hcid_cmd_layouts_67[] = {
    {HF_U8, 0, "LE_Supported_Host"},
    {HF_U8, 0, "Simultaneous_LE_Host"},
};
// An enable byte, four 16-bit frequencies and bandwidths and a type byte, 10 bytes in all.
static const tHCID_FIELD hcid_cmd_layouts_68[] = {
    {HF_U8, 0, "MWS Channel Enable"},
    {HF_U16, 0, "MWS RX Center Frequency"},
    {HF_U16, 0, "MWS TX Center Frequency"},
    {HF_U16, 0, "MWS RX Center Bandwidth"},
    {HF_U16, 0, "MWS TX Center Bandwidth"},
    {HF_U8, 0, "MWS Channel Type"},
};
// Setting and deleting a reserved LT_ADDR both send just that address.
static const tHCID_FIELD hcid_cmd_layouts_69[] = {
    {HF_U8, 0, "LtAddr"},
};
// The timeout is 32 bits here, while the CLB commands above use 16 bits. The total is 2 + 2 + 4 +
// 1 = 9 bytes.
static const tHCID_FIELD hcid_cmd_layouts_70[] = {
    {HF_U16, 0, "Min Interval"},
    {HF_U16, 0, "Max Interval"},
    {HF_S32, 0, "Timeout"},
    {HF_U8, 0, "Service Data"},
};
static const tHCID_FIELD hcid_cmd_layouts_71[] = {
    {HF_U8, 0, "Secure Connection Host Supported"},
};
// The unit is 10 ms and not 625 us as in layout 49, so 3000 means 30 s. That is why the two do not
// share a layout.
static const tHCID_FIELD hcid_cmd_layouts_72[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Timeout(N * 10ms)"},
};
static const tHCID_FIELD hcid_cmd_layouts_73[] = {
    {HF_U8, 0, "Page Number"},
};
static const tHCID_FIELD hcid_cmd_layouts_74[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "Which Clock"},
};
static const tHCID_FIELD hcid_cmd_layouts_75[] = {
    {HF_U8, 0, "New Mode"},
};
static const tHCID_FIELD hcid_cmd_layouts_76[] = {
    {HF_U8, 0, ""},
};
// The LE mask has the same 8 bytes as layout 37 but its own label, since its bits select LE
// sub-events.
static const tHCID_FIELD hcid_cmd_layouts_77[] = {
    {HF_DUMP, 8, "LE Event Mask"},
};
static const tHCID_FIELD hcid_cmd_layouts_78[] = {
    {HF_BLEFEAT, 0, "LE supported features"},
};
static const tHCID_FIELD hcid_cmd_layouts_79[] = {
    {HF_ADDR, 0, "Random Address"},
};
// Advertising parameters are 2 + 2 + 1 + 1 + 1 + 6 + 1 + 1 = 15 bytes. The direct address is sent
// and printed for every advertising type, even where the controller has no use for it.
static const tHCID_FIELD hcid_cmd_layouts_80[] = {
    {HF_U16, 0, "Advertising Interval Min"},
    {HF_U16, 0, "Advertising Interval Max"},
    {HF_U8, 0, "Advertising Type"},
    {HF_U8, 0, "Own Address Type"},
    {HF_U8, 0, "Direct Address Type"},
    {HF_ADDR, 0, "Direct Address"},
    {HF_U8, 0, "Advertising Channel Map"},
    {HF_U8, 0, "Advertising Filter Policy"},
};
// The data field is 31 bytes on the wire whatever the length byte says, so the command is 32 bytes
// long. With a length of 5, the last 26 bytes dumped are padding.
static const tHCID_FIELD hcid_cmd_layouts_81[] = {
    {HF_U8, 0, "Advertising Data Length"},
    {HF_DUMP, 31, "Data"},
};
// The same fixed 31-byte field as advertising data, under the scan response label.
static const tHCID_FIELD hcid_cmd_layouts_82[] = {
    {HF_U8, 0, "Scan Response Data Length"},
    {HF_DUMP, 31, "Data"},
};
static const tHCID_FIELD hcid_cmd_layouts_83[] = {
    {HF_U8, 0, "Enable"},
};
// The address type sits after the two 16-bit times, giving 1 + 2 + 2 + 1 + 1 = 7 bytes.
static const tHCID_FIELD hcid_cmd_layouts_84[] = {
    {HF_U8, 0, "LE Scan Type"},
    {HF_U16, 0, "LE Scan Interval"},
    {HF_U16, 0, "LE Scan Window"},
    {HF_U8, 0, "Own Address Type"},
    {HF_U8, 0, "Scanning Filter Policy"},
};
static const tHCID_FIELD hcid_cmd_layouts_85[] = {
    {HF_U8, 0, "LE Scan Enable"},
    {HF_U8, 0, "Filter Duplicates"},
};
// Starts with scan settings, because the controller scans for the peer before connecting, then
// gives the wanted link parameters. The area is 2 + 2 + 1 + 1 + 6 + 1 + 6 x 2 = 25 bytes, so the
// cursor ends at 28.
static const tHCID_FIELD hcid_cmd_layouts_86[] = {
    {HF_U16, 0, "LE Scan Interval"},
    {HF_U16, 0, "LE Scan Window"},
    {HF_U8, 0, "Initiatore Filter Policy"},
    {HF_U8, 0, "Peer Address Type"},
    {HF_ADDR, 0, "Peer Address"},
    {HF_U8, 0, "Own Address Type"},
    {HF_U16, 0, "Conn Interval Min"},
    {HF_U16, 0, "Conn Interval Max"},
    {HF_U16, 0, "Conn Latency"},
    {HF_U16, 0, "Supervision Timeout"},
    {HF_U16, 0, "Minimum CE Length"},
    {HF_U16, 0, "Maximum CE Length"},
};
// Adding to and removing from the white list take the same entry. The type comes before the
// address, since the same 6 bytes can be a public or a random address.
static const tHCID_FIELD hcid_cmd_layouts_87[] = {
    {HF_U8, 0, "Address Type"},
    {HF_ADDR, 0, "Bd Address"},
};
// Serves the connection update and the positive reply to a peer's parameter request: a handle and
// six 16-bit values, 14 bytes.
static const tHCID_FIELD hcid_cmd_layouts_88[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "Conn Interval Min"},
    {HF_U16, 0, "Conn Interval Max"},
    {HF_U16, 0, "Conn Latency"},
    {HF_U16, 0, "Supervision Timeout"},
    {HF_U16, 0, "Minimum CE Length"},
    {HF_U16, 0, "Maximum CE Length"},
};
// 37 LE data channels fit in 5 bytes, against 10 for the BR/EDR map.
static const tHCID_FIELD hcid_cmd_layouts_89[] = {
    {HF_DUMP, 5, "Channel Map"},
};
// The key and the plaintext are both 16 bytes but of different kinds: the key goes to hcid_key and
// the data to an ordinary dump.
static const tHCID_FIELD hcid_cmd_layouts_90[] = {
    {HF_KEY, 16, "Key"},
    {HF_DUMP, 16, "Plaintext Data"},
};
// The random number and diversifier only identify which key is used, so they are shown. The long
// term key itself is HF_KEY. The area is 2 + 8 + 2 + 16 = 28 bytes.
static const tHCID_FIELD hcid_cmd_layouts_91[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_DUMP, 8, "Random Number"},
    {HF_U16, 0, "Encrypted Diversifier"},
    {HF_KEY, 16, "Long Term Key"},
};
// In this reply the 16 bytes are the long term key, whatever the label reads. The HF_KEY kind must
// stay even if the label changes.
static const tHCID_FIELD hcid_cmd_layouts_92[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_KEY, 16, "Random Number"},
};
static const tHCID_FIELD hcid_cmd_layouts_93[] = {
    {HF_U8, 0, "Frequency"},
};
// The receiver test needs just the frequency (layout 93); the transmitter test adds what to send.
static const tHCID_FIELD hcid_cmd_layouts_94[] = {
    {HF_U8, 0, "Frequency"},
    {HF_U8, 0, "Test Data Length"},
    {HF_U8, 0, "Pattern"},
};
// Sets the data length for one connection. Layout 96 holds the default for new connections, so it
// has the same two values without a handle.
static const tHCID_FIELD hcid_cmd_layouts_95[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U16, 0, "TxOctets"},
    {HF_U16, 0, "TxTime"},
};
static const tHCID_FIELD hcid_cmd_layouts_96[] = {
    {HF_U16, 0, "SuggestedMaxTxOctets"},
    {HF_U16, 0, "SuggestedMaxTxTime"},
};
// The default PHY preference has no handle. The first byte flags whether the host has any
// preference; the other two are bit masks.
static const tHCID_FIELD hcid_cmd_layouts_97[] = {
    {HF_U8, 0, "All Phys"},
    {HF_U8, 0, "TX Phys"},
    {HF_U8, 0, "RX Phys"},
};
// The per-connection form adds the handle in front and 16 bits of coding options behind: 2 + 3 + 2
// = 7 bytes.
static const tHCID_FIELD hcid_cmd_layouts_98[] = {
    {HF_U16, 0, "Connection Handle"},
    {HF_U8, 0, "All Phys"},
    {HF_U8, 0, "TX Phy"},
    {HF_U8, 0, "RX Phy"},
    {HF_U16, 0, "Phy options"},
};
static const tHCID_FIELD hcid_cmd_layouts_99[] = {
    {HF_U8, 0, "RX_Channel"},
    {HF_U8, 0, "PHY"},
    {HF_U8, 0, "Modulation_Index"},
};
static const tHCID_FIELD hcid_cmd_layouts_100[] = {
    {HF_U8, 0, "TX_Channel"},
    {HF_U8, 0, "Length Of Test Data"},
    {HF_U8, 0, "Packet Payload"},
    {HF_U8, 0, "PHY"},
};

// Joins opcodes to layouts; one layout may serve several opcodes. An opcode found here is finished
// before the switch in hcid_cmd_params is reached, so a command that needs special handling must
// not be listed. Keep in mind that a wrong pairing of equal length passes the length check
// unnoticed.
static const tHCID_LAYOUT hcid_cmd_layouts[] = {
    HCID_LAYOUT(0x0401, hcid_cmd_layouts_0),
    HCID_LAYOUT(0x0403, hcid_cmd_layouts_1),
    HCID_LAYOUT(0x0405, hcid_cmd_layouts_2),
    HCID_LAYOUT(0x0406, hcid_cmd_layouts_3),
    HCID_LAYOUT(0x2021, hcid_cmd_layouts_3),
    HCID_LAYOUT(0x0407, hcid_cmd_layouts_4),
    HCID_LAYOUT(0x040F, hcid_cmd_layouts_4),
    HCID_LAYOUT(0x0408, hcid_cmd_layouts_5),
    HCID_LAYOUT(0x0409, hcid_cmd_layouts_6),
    HCID_LAYOUT(0x040A, hcid_cmd_layouts_7),
    HCID_LAYOUT(0x040B, hcid_cmd_layouts_8),
    HCID_LAYOUT(0x040C, hcid_cmd_layouts_9),
    HCID_LAYOUT(0x040E, hcid_cmd_layouts_10),
    HCID_LAYOUT(0x0411, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0415, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x041B, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x041D, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x041F, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0420, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0804, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0806, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0809, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x080C, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0C08, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0C27, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0C36, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0C7B, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x1401, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x1402, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x1403, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x1405, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x1406, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x2015, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x2016, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x201B, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x2030, hcid_cmd_layouts_11),
    HCID_LAYOUT(0x0413, hcid_cmd_layouts_12),
    HCID_LAYOUT(0x0417, hcid_cmd_layouts_13),
    HCID_LAYOUT(0x0419, hcid_cmd_layouts_14),
    HCID_LAYOUT(0x041A, hcid_cmd_layouts_15),
    HCID_LAYOUT(0x042C, hcid_cmd_layouts_15),
    HCID_LAYOUT(0x042D, hcid_cmd_layouts_15),
    HCID_LAYOUT(0x042F, hcid_cmd_layouts_15),
    HCID_LAYOUT(0x0433, hcid_cmd_layouts_15),
    HCID_LAYOUT(0x041C, hcid_cmd_layouts_16),
    HCID_LAYOUT(0x0428, hcid_cmd_layouts_17),
    HCID_LAYOUT(0x0429, hcid_cmd_layouts_18),
    HCID_LAYOUT(0x042A, hcid_cmd_layouts_19),
    HCID_LAYOUT(0x0434, hcid_cmd_layouts_19),
    HCID_LAYOUT(0x042B, hcid_cmd_layouts_20),
    HCID_LAYOUT(0x042E, hcid_cmd_layouts_21),
    HCID_LAYOUT(0x0430, hcid_cmd_layouts_22),
    HCID_LAYOUT(0x043F, hcid_cmd_layouts_23),
    HCID_LAYOUT(0x0440, hcid_cmd_layouts_24),
    HCID_LAYOUT(0x0441, hcid_cmd_layouts_25),
    HCID_LAYOUT(0x0442, hcid_cmd_layouts_26),
    HCID_LAYOUT(0x0444, hcid_cmd_layouts_27),
    HCID_LAYOUT(0x0801, hcid_cmd_layouts_28),
    HCID_LAYOUT(0x0803, hcid_cmd_layouts_29),
    HCID_LAYOUT(0x0805, hcid_cmd_layouts_30),
    HCID_LAYOUT(0x0807, hcid_cmd_layouts_31),
    HCID_LAYOUT(0x080B, hcid_cmd_layouts_32),
    HCID_LAYOUT(0x080D, hcid_cmd_layouts_33),
    HCID_LAYOUT(0x080F, hcid_cmd_layouts_34),
    HCID_LAYOUT(0x0810, hcid_cmd_layouts_35),
    HCID_LAYOUT(0x0811, hcid_cmd_layouts_36),
    HCID_LAYOUT(0x0C01, hcid_cmd_layouts_37),
    HCID_LAYOUT(0x0C63, hcid_cmd_layouts_37),
    HCID_LAYOUT(0x0C0A, hcid_cmd_layouts_38),
    HCID_LAYOUT(0x0C0D, hcid_cmd_layouts_39),
    HCID_LAYOUT(0x0C12, hcid_cmd_layouts_40),
    HCID_LAYOUT(0x0C13, hcid_cmd_layouts_41),
    HCID_LAYOUT(0x0C16, hcid_cmd_layouts_42),
    HCID_LAYOUT(0x0C18, hcid_cmd_layouts_42),
    HCID_LAYOUT(0x0C1A, hcid_cmd_layouts_43),
    HCID_LAYOUT(0x0C1C, hcid_cmd_layouts_44),
    HCID_LAYOUT(0x0C1E, hcid_cmd_layouts_45),
    HCID_LAYOUT(0x0C20, hcid_cmd_layouts_46),
    HCID_LAYOUT(0x0C22, hcid_cmd_layouts_46),
    HCID_LAYOUT(0x0C2F, hcid_cmd_layouts_46),
    HCID_LAYOUT(0x0C24, hcid_cmd_layouts_47),
    HCID_LAYOUT(0x0C26, hcid_cmd_layouts_48),
    HCID_LAYOUT(0x0C28, hcid_cmd_layouts_49),
    HCID_LAYOUT(0x0C37, hcid_cmd_layouts_49),
    HCID_LAYOUT(0x0C2A, hcid_cmd_layouts_50),
    HCID_LAYOUT(0x0C2C, hcid_cmd_layouts_51),
    HCID_LAYOUT(0x0C2D, hcid_cmd_layouts_52),
    HCID_LAYOUT(0x0C31, hcid_cmd_layouts_53),
    HCID_LAYOUT(0x0C33, hcid_cmd_layouts_54),
    HCID_LAYOUT(0x0C3C, hcid_cmd_layouts_55),
    HCID_LAYOUT(0x0C3E, hcid_cmd_layouts_56),
    HCID_LAYOUT(0x0C3F, hcid_cmd_layouts_57),
    HCID_LAYOUT(0x0C43, hcid_cmd_layouts_58),
    HCID_LAYOUT(0x0C45, hcid_cmd_layouts_59),
    HCID_LAYOUT(0x0C47, hcid_cmd_layouts_60),
    HCID_LAYOUT(0x0C49, hcid_cmd_layouts_61),
    HCID_LAYOUT(0x0C53, hcid_cmd_layouts_62),
    HCID_LAYOUT(0x0C56, hcid_cmd_layouts_63),
    HCID_LAYOUT(0x0C59, hcid_cmd_layouts_64),
    HCID_LAYOUT(0x0C5B, hcid_cmd_layouts_65),
    HCID_LAYOUT(0x0C5F, hcid_cmd_layouts_66),
    HCID_LAYOUT(0x0C6D, hcid_cmd_layouts_67),
    HCID_LAYOUT(0x0C6E, hcid_cmd_layouts_68),
    HCID_LAYOUT(0x0C74, hcid_cmd_layouts_69),
    HCID_LAYOUT(0x0C75, hcid_cmd_layouts_69),
    HCID_LAYOUT(0x0C78, hcid_cmd_layouts_70),
    HCID_LAYOUT(0x0C7A, hcid_cmd_layouts_71),
    HCID_LAYOUT(0x0C7C, hcid_cmd_layouts_72),
    HCID_LAYOUT(0x1004, hcid_cmd_layouts_73),
    HCID_LAYOUT(0x1407, hcid_cmd_layouts_74),
    HCID_LAYOUT(0x1802, hcid_cmd_layouts_75),
    HCID_LAYOUT(0x1804, hcid_cmd_layouts_76),
    HCID_LAYOUT(0x2001, hcid_cmd_layouts_77),
    HCID_LAYOUT(0x2004, hcid_cmd_layouts_78),
    HCID_LAYOUT(0x2005, hcid_cmd_layouts_79),
    HCID_LAYOUT(0x2006, hcid_cmd_layouts_80),
    HCID_LAYOUT(0x2008, hcid_cmd_layouts_81),
    HCID_LAYOUT(0x2009, hcid_cmd_layouts_82),
    HCID_LAYOUT(0x200A, hcid_cmd_layouts_83),
    HCID_LAYOUT(0x200B, hcid_cmd_layouts_84),
    HCID_LAYOUT(0x200C, hcid_cmd_layouts_85),
    HCID_LAYOUT(0x200D, hcid_cmd_layouts_86),
    HCID_LAYOUT(0x2011, hcid_cmd_layouts_87),
    HCID_LAYOUT(0x2012, hcid_cmd_layouts_87),
    HCID_LAYOUT(0x2013, hcid_cmd_layouts_88),
    HCID_LAYOUT(0x2020, hcid_cmd_layouts_88),
    HCID_LAYOUT(0x2014, hcid_cmd_layouts_89),
    HCID_LAYOUT(0x2017, hcid_cmd_layouts_90),
    HCID_LAYOUT(0x2019, hcid_cmd_layouts_91),
    HCID_LAYOUT(0x201A, hcid_cmd_layouts_92),
    HCID_LAYOUT(0x201D, hcid_cmd_layouts_93),
    HCID_LAYOUT(0x201E, hcid_cmd_layouts_94),
    HCID_LAYOUT(0x2022, hcid_cmd_layouts_95),
    HCID_LAYOUT(0x2024, hcid_cmd_layouts_96),
    HCID_LAYOUT(0x2031, hcid_cmd_layouts_97),
    HCID_LAYOUT(0x2032, hcid_cmd_layouts_98),
    HCID_LAYOUT(0x2033, hcid_cmd_layouts_99),
    HCID_LAYOUT(0x2034, hcid_cmd_layouts_100),
};

/* Commands that carry no parameters the decoder shows. */
static const UINT16 hcid_cmd_no_params[] = {
    0x0402,
    0x0404,
    0x0443,
    0x080E,
    0x0C03,
    0x0C09,
    0x0C0B,
    0x0C14,
    0x0C15,
    0x0C17,
    0x0C19,
    0x0C1B,
    0x0C1D,
    0x0C1F,
    0x0C21,
    0x0C23,
    0x0C25,
    0x0C29,
    0x0C2B,
    0x0C2E,
    0x0C38,
    0x0C39,
    0x0C3B,
    0x0C3D,
    0x0C42,
    0x0C44,
    0x0C46,
    0x0C48,
    0x0C51,
    0x0C55,
    0x0C57,
    0x0C58,
    0x0C5A,
    0x0C60,
    0x0C70,
    0x0C71,
    0x0C72,
    0x0C73,
    0x0C77,
    0x0C79,
    0x0C7D,
    0x1001,
    0x1002,
    0x1003,
    0x1005,
    0x1007,
    0x1009,
    0x1801,
    0x1803,
    0x2002,
    0x2003,
    0x2007,
    0x200E,
    0x200F,
    0x2010,
    0x2018,
    0x201C,
    0x201F,
    0x2023,
};

// Tries four things in turn: the vendor decoder, the fixed layouts, the commands with counts or
// secrets, and the list without parameters. What remains is reported as unknown. *p_check starts
// TRUE in DispHciCmd and is cleared where the final position says nothing about the length.
void hcid_cmd_params(tHCID *c, UINT16 opcode, UINT8 param_len, BOOLEAN *p_check) {
  if ((opcode & 0xFC00) == 0xFC00) {
    // Vendor parameters are left wholly to the vendor decoder, and the caller's length comparison
    // is switched off for them.
    hcid_vendor_cmd(c, opcode, param_len);
    *p_check = FALSE;
    return;
  }
  const tHCID_LAYOUT *l = hcid_find_layout(hcid_cmd_layouts, HCID_COUNT(hcid_cmd_layouts), opcode);
  if (l != NULL) {
    // The check stays on: a fixed layout must end exactly at the announced length.
    hcid_fields(c, l->fields, l->n_fields);
    return;
  }
  switch (opcode) {
    case 0x040D: {
      hcid_addr(c, "BD_ADDR of pin code device");
      // Asked before the read, because hcid_get8 advances the cursor and a missing length byte
      // should not be printed as a length.
      BOOLEAN there = hcid_has(c, 1);
      UINT8 pin_len = hcid_get8(c);
      if (there)
        LogMsg(HCID_LINE, "%s : %u (0x%02x)", "PIN Length", pin_len, pin_len);
      // Marks the whole PIN field before the raw dump made later by DispHciCmd. This is done even
      // if the field is cut short, when the line below is not printed.
      hcid_hide(c, PIN_CODE_LEN);
      // The PIN field has a fixed size whatever the PIN's length. The line reports the smaller of
      // the two, so a length byte of 4 shows 4 hidden bytes and an excessive one shows the field
      // size.
      if (hcid_has(c, PIN_CODE_LEN))
        LogMsg(HCID_LINE, "%s : <%u bytes hidden>", "PIN Code",
               pin_len < PIN_CODE_LEN ? pin_len : PIN_CODE_LEN);
      // Skips the full field and not pin_len bytes: 6 + 1 + 16 = 23 parameter bytes, whether the
      // PIN has 4 digits or 16.
      c->pos += PIN_CODE_LEN;
      return;
    }
    // The parameters of an event filter depend on its filter and condition types, so no fixed
    // layout fits.
    case 0x0C05:
      hcid_evt_filter(c);
      return;
    // Each entry is an address and its key. Two keys take 1 + 2 x (6 + 16) = 45 bytes. HF_KEY as
    // the second kind makes the walker use hcid_key with the length given last.
    case 0x0C11: {
      UINT8 n = hcid_count(c, "Num Keys");
      hcid_counted_pair(c, n, HF_ADDR, "BD Addr [%d]", HF_KEY, "Link Key[%d]", LINK_KEY_LEN);
      return;
    }
    // Entries are read as handle and packet count in pairs: two handles take 1 + 2 x 4 = 9 bytes.
    // The last argument is a key length and has no effect for HF_U16.
    case 0x0C35: {
      UINT8 n = hcid_count(c, "Num Handles");
      hcid_counted_pair(c, n, HF_U16, "Connection Handle [%d]", HF_U16,
                        "Num Completed Pkts [%d]", 0);
      return;
    }
    // One 3-byte LAP per entry and no second field, so two IACs take 1 + 2 x 3 = 7 bytes.
    case 0x0C3A: {
      UINT8 n = hcid_count(c, "Num IAC");
      hcid_counted_pair(c, n, HF_3B, "LAP [%d]", 0, NULL, 0);
      return;
    }
    // Not a counted pair: all durations are read first, then all types. With two periods that is 7
    // + 2 x 2 + 2 x 1 = 13 bytes. Both loops need the same n.
    case 0x0C6F: {
      hcid_u16(c, "Ext Frame Duration");
      hcid_u16(c, "Ext Frame Sync Assert Offset");
      hcid_u16(c, "Ext Frame Sync Assert Jitter");
      UINT8 n = hcid_count(c, "Ext Num Periods");
      for (int i = 0; i < n; i++)
        hcid_u16(c, "Period Duration");
      for (int i = 0; i < n; i++)
        hcid_u8(c, "Period Type");
      return;
    }
    case 0x0C52:
      /* The EIR is whatever follows the FEC byte. */
      hcid_u8(c, "FEC_Required");
      // A layout table holds fixed lengths, so the remaining length is taken at run time here,
      // after the FEC byte has been consumed.
      hcid_dump(c, "EIR Data", hcid_region_left(c));
      *p_check = FALSE;
      return;
    // Decoding stops after the length byte. The fragment's data is left to the raw dump, so the
    // check is cleared; otherwise a fragment with data would be reported as a length error.
    case 0x0C76:
      hcid_u8(c, "LtAddr");
      hcid_u8(c, "Fragment (Cont:0, Start:1, End:2, Single:3)");
      hcid_u8(c, "DataLength");
      *p_check = FALSE;
      return;
  }
  // The check stays on, so a listed command is expected to end right after its 3-byte header.
  // Parameter bytes on it bring the length error line.
  if (hcid_in(hcid_cmd_no_params, HCID_COUNT(hcid_cmd_no_params), opcode))
    return;
  if (opcode == 0x2027) {
    /* LE Add Device To Resolving List has no layout, but its raw dump would show the peer's
     * and the local IRK (after the address type and address). */
    c->pos += 1 + BD_ADDR_LEN;
    // Hides from the current cursor, which is why the position is first moved past the type and
    // address. It is then put back, so nothing counts as decoded. The two keys of 16 bytes each
    // are covered by one range.
    hcid_hide(c, 2 * 16);
    c->pos -= 1 + BD_ADDR_LEN;
  }
  // With the check cleared, an unknown command gets this single error line and not a second one
  // about its length. Its bytes still appear in the raw dump.
  LogMsg(HCID_LINE, "Error - Unknown HCI command: [0x%02x] Length: %d", opcode, param_len);
  *p_check = FALSE;
}
