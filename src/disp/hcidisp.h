/* Protocol trace decoders called by the HCI transport: each records the packet in the btsnoop
 * capture and prints it at its trace level. The buffer stays with the caller. */
#ifndef HCIDISP_H
#define HCIDISP_H

#include "include/bt_types.h"

void DispHciCmd(BT_HDR *p_buf);
void DispHciEvt(BT_HDR *p_buf);
void DispHciAclData(BT_HDR *p_buf, BOOLEAN is_rcvd);
/* The trace of an ACL packet without its capture: for a received packet that L2CAP joined from
 * pieces, each of which was captured as read (DispHciAclPiece). */
void DispHciAclTrace(BT_HDR *p_buf, BOOLEAN is_rcvd);
/* One ACL packet as it crosses the line, p at its 4-byte header and its data after it (whole):
 * to the capture only. */
void DispHciAclPiece(UINT8 *p, BOOLEAN is_rcvd);
/* A received ACL packet too long for any buffer, of which only its 4-byte header at p is
 * kept: to the capture as cut, with the length it announces. */
void DispHciAclCut(UINT8 *p, BOOLEAN is_rcvd);
void DispHciScoData(BT_HDR *p_buf, BOOLEAN is_rcvd);
/* The raw dump of a whole HCI packet (at most its first 48 bytes), sent or received. */
void DispRawFrame(UINT8 *p, UINT16 len, BOOLEAN is_rcv);
/* The header line of the event at p_data (code, parameter length) named p_descr. */
void HCIDispEvtCode(const char *p_descr, UINT8 *p_data);
/* Names of HCI commands (vendor commands included), vendor event sub-codes and FM receiver
 * registers; constant strings. */
const char *HCIGetCmdDescr(UINT16 op_code);
const char *HCIGetVendorSpecDesc(UINT16 opcode);
const char *HCIGetVendorSpecEventDesc(UINT8 sub_code);
const char *getFmRegName(UINT8 reg);
/* L2CAP signalling commands of a BR/EDR ACL packet (first fragments on channel 0x0001 only). */
void DispL2CCmd(BT_HDR *p_buf, BOOLEAN is_recv);
/* The FCS configuration option whose value starts at p_data; returns the pointer past it. */
UINT8 *L2CDispConfigFcs(UINT8 opt_type, UINT8 opt_len, UINT8 *p_data);
/* A hex dump of len bytes titled p_descr as an L2CAP line; returns p_data + len. */
UINT8 *L2CDispArray1(char *p_descr, UINT8 *p_data, int len);
/* One link-manager diagnostic packet from the controller: decoded into the trace while the
 * diagnostics level keeps the stream on; statistics reports go to the test-mode module. */
void DispLMDiagEvent(BT_HDR *p_buf);
/* Switches the controller's diagnostic stream by the diagnostics trace level: 0 to 2 off,
 * 3 to 6 on; another level is refused. */
void DispDiagSetStraceLevel(UINT8 trace_level);
/* The controller's maker, from its local version: the diagnostic stream is switched (and a
 * level set at start-up sent) only on the maker's controllers. */
void DispDiagControllerIdentified(UINT16 manufacturer);
/* Sends the link-manager statistics request 0 to 3 to the controller (another value sends the
 * invalid request). */
void DispSendDiagCmd(UINT8 request);
/* AVDTP signalling packets as sent (FALSE) or received (TRUE). */
void DispAvdtMsg(BT_HDR *p_buf, BOOLEAN is_rcv);
/* One RFCOMM frame, sent (FALSE) or received (TRUE); multiplexer commands with their fields. */
void DispRFCOMMFrame(BT_HDR *p_buf, BOOLEAN is_recv);
/* AVCTP messages as sent (FALSE) or received (TRUE). */
void DispAvct(BT_HDR *p_msg, BOOLEAN is_recv);
/* The name of an AVDTP signal identifier. */
const char *AVDTGetCmdDescr(UINT8 command);
/* SMP commands as sent (FALSE) or received (TRUE), whatever the levels; keys, confirm and
 * random values are shown masked. */
void DispSmpMsg(BT_HDR *p_msg, BOOLEAN is_recv);
/* ATT PDUs as sent (FALSE) or received (TRUE), at the GATT trace level 6. */
void DispAttMsg(BT_HDR *p_buf, BOOLEAN is_recv);

/* SDP: a PDU at the buffer's offset (is_segment: it carries part of a longer attribute list),
 * and a complete reassembled attribute list. Both only read what they are given. */
void DispSdp(BT_HDR *p_msg, BOOLEAN is_rcv, BOOLEAN is_segment);
void DispSdpFullList(UINT8 *p, UINT16 list_len, BOOLEAN is_rcv);
/* The HID decoder's trace level, set with the other layers' levels at start-up. */
extern UINT8 hid_trace_level;
/* A HIDP frame at the buffer's offset, sent (FALSE) or received (TRUE), on the control or the
 * interrupt channel. */
void DispHidFrame(BT_HDR *p_buf, BOOLEAN is_recv, BOOLEAN is_control);
/* A BNEP packet at the buffer's offset, sent (FALSE) or received (TRUE). */
void DispBnep(BT_HDR *p_buf, BOOLEAN is_recv);

/* OBEX packets: bits 0-6 of is_recv give the packet's display kind, bit 7 marks a received
 * packet. Only reads the packet. */
void DispObxMsg(BT_HDR *p_buf, BOOLEAN is_recv);
/* MCAP: a control message (layer_specific 0) by op code with its fields, or one line for a
 * data-channel packet; is_recv TRUE for what was received. */
void DispMca(BT_HDR *p_buf, BOOLEAN is_recv);

#endif /* HCIDISP_H */
