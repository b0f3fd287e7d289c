/* BNEP packets in the trace: the packet type, the Ethernet addresses and protocol, control
 * messages and extension headers, and a first look into the payload (802.1P tag, IPv4 with
 * its TCP, UDP, DHCP or ICMP header, ARP). Values are in network order.
 *
 * Every field is read through the cursor and printed only when all its bytes are in the
 * packet; the payload decode stops at the first field that is not. A control message or an
 * extension header that claims more than the packet holds is decoded within the packet. */
#include <stdio.h>

#include <atomic>

#include "disp/disp_util.h"
#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"
#include "stack/bnep/bnep_int.h"

/* The type of every line: 6 while a sent packet is decoded, 7 for a received one. */
static std::atomic<UINT8> bnep_trace_type{TRACE_TYPE_TX};

// Read again for each line, so DispBnep must store the packet's direction before it logs anything.
// Relaxed order is enough because the value announces no other data.
static UINT32 bnep_mask(void) {
  return DISP_MASK(TRACE_LAYER_BNEP, bnep_trace_type.load(std::memory_order_relaxed));
}

#define BNEP_PROTO_IPV4 0x0800
#define BNEP_PROTO_ARP 0x0806
#define BNEP_PROTO_8021P 0x8100
// Used to name the protocol only: bnep_disp_payload has no decoder for it and prints nothing
// further.
#define BNEP_PROTO_IPV6 0x86DD
#define BNEP_IP_ICMP 1
#define BNEP_IP_TCP 6
#define BNEP_IP_UDP 17
#define BNEP_DHCP_SERVER_PORT 67
#define BNEP_DHCP_CLIENT_PORT 68
#define BNEP_IP_HDR_LEN 20
#define BNEP_UDP_HDR_LEN 8
#define BNEP_EXT_CONTROL 0
// Limits the dump after the IP or transport header and the data shown from an extension header.
#define BNEP_FIRST_BYTES 16

// The low seven bits of the first packet byte. DispBnep relies on this order: the types up to
// BNEP_PKT_COMPRESSED_DST, except BNEP_PKT_CONTROL, are those with a payload to decode.
enum {
  BNEP_PKT_GENERAL = 0,
  BNEP_PKT_CONTROL = 1,
  BNEP_PKT_COMPRESSED = 2,
  BNEP_PKT_COMPRESSED_SRC = 3,
  BNEP_PKT_COMPRESSED_DST = 4,
};

enum {
  BNEP_CTRL_NOT_UNDERSTOOD = 0,
  BNEP_CTRL_SETUP_REQ = 1,
  BNEP_CTRL_SETUP_RSP = 2,
  BNEP_CTRL_FILTER_SET = 3,
  BNEP_CTRL_FILTER_RSP = 4,
  BNEP_CTRL_MFILTER_SET = 5,
  BNEP_CTRL_MFILTER_RSP = 6,
};

// The type can reach 127 after the flag bit is removed, so the bound is tested before indexing.
static const char *bnep_get_msg_name(UINT8 type) {
  static const char *const names[] = {"General Ethernet", "Control Msg", "Compressed Ethernet",
                                      "Compressed Ethernet Src", "Compressed Ethernet Dst"};
  return type < sizeof(names) / sizeof(names[0]) ? names[type] : "?? Unknown ??";
}

static const char *bnep_get_cmd_name(UINT8 type) {
  static const char *const names[] = {"Not understood", "Connection request",
                                      "Connection response", "Filter set", "Filter resp",
                                      "Multicast set", "Multicast resp"};
  return type < sizeof(names) / sizeof(names[0]) ? names[type] : "?? Unknown ??";
}

// Names the codes of the filter and multicast filter responses. DispBnepCtrl prints the code of a
// connection response as a bare number and does not come here.
static const char *bnep_get_rsp_name(UINT16 resp_code) {
  static const char *const names[] = {"OK", "Unsupported", "Bad Range", "Max Reached",
                                      "Security Error"};
  return resp_code < sizeof(names) / sizeof(names[0]) ? names[resp_code] : "?? Unknown ??";
}

// An unknown protocol gives an empty text, so the caller's line still shows the number.
static const char *bnep_protocol_name(UINT16 protocol) {
  switch (protocol) {
    case BNEP_PROTO_IPV4: return "IPv4";
    case BNEP_PROTO_ARP: return "ARP";
    case BNEP_PROTO_8021P: return "802.1P";
    case BNEP_PROTO_IPV6: return "IPv6";
    default: return "";
  }
}

static const char *bnep_ip_protocol_name(UINT8 protocol) {
  switch (protocol) {
    case BNEP_IP_ICMP: return "ICMP";
    case BNEP_IP_TCP: return "TCP";
    case BNEP_IP_UDP: return "UDP";
    default: return "";
  }
}

/* ---------------------------------------------------------------------------------------
 * Field formatters: each prints one line when its n bytes are there and always advances.
 */
static UINT32 bnep_get_be(tHCID *c, UINT32 n) {
  UINT32 v = 0;
  BOOLEAN there = hcid_has(c, n);
  // High byte first: 0x08 0x06 gives 0x0806. If any of the n bytes is missing the result is 0,
  // with no partial value. n may be at most 4, or the first bytes would be shifted out.
  for (UINT32 i = 0; i < n; i++)
    v = (v << 8) | (there ? c->pkt[c->pos + i] : 0);
  // Advances even when the field is missing, which leaves the read point past the end, so that
  // later fields are found missing too.
  c->pos += n;
  return v;
}

// The result says whether the field was present. Callers join these formatters with &&, which
// keeps the fields in packet order and stops at the first one missing.
static BOOLEAN BNEPDisp1(tHCID *c, const char *p_descr) {
  BOOLEAN there = hcid_has(c, 1);
  UINT32 v = bnep_get_be(c, 1);
  if (there)
    LogMsg(bnep_mask(), "%40s : %u (0x%02x)", p_descr, v, v);
  return there;
}

static BOOLEAN BNEPDisp2(tHCID *c, const char *p_descr) {
  BOOLEAN there = hcid_has(c, 2);
  UINT32 v = bnep_get_be(c, 2);
  if (there)
    LogMsg(bnep_mask(), "%40s : %u (0x%04x)", p_descr, v, v);
  return there;
}

static BOOLEAN BNEPDisp4(tHCID *c, const char *p_descr) {
  BOOLEAN there = hcid_has(c, 4);
  UINT32 v = bnep_get_be(c, 4);
  if (there)
    LogMsg(bnep_mask(), "%40s : %u (0x%04x)", p_descr, v, v);
  return there;
}

static BOOLEAN BNEPDisp16(tHCID *c, const char *p_descr) {
  BOOLEAN there = hcid_has(c, 16);
  UINT32 w[4];
  for (int i = 0; i < 4; i++)
    w[i] = bnep_get_be(c, 4);
  // The four words are read in any case, which moves the cursor by 16, but the line appears only
  // if the whole UUID was present.
  if (there)
    LogMsg(bnep_mask(), "%40s : 0x %04x.%04x.%04x.%04x", p_descr, w[0], w[1], w[2], w[3]);
  return there;
}

static BOOLEAN BNEPDispIpAddr(tHCID *c, const char *p_descr) {
  BOOLEAN there = hcid_has(c, 4);
  if (there) {
    const UINT8 *p = c->pkt + c->pos;
    LogMsg(bnep_mask(), "%40s : %u.%u.%u.%u", p_descr, p[0], p[1], p[2], p[3]);
  }
  c->pos += 4;
  return there;
}

/* Up to len bytes as lines of 16, the first labelled; only the bytes present are shown.
 * Advances len bytes; TRUE when all were there. */
static BOOLEAN BNEPDispArray1(tHCID *c, const char *p_descr, UINT32 len) {
  // The test for one byte comes first because the subtraction is unsigned and would wrap once the
  // read point is past the end.
  UINT32 have = hcid_has(c, 1) ? (UINT32)c->avail - c->pos : 0;
  if (have > len)
    have = len;
  for (UINT32 done = 0; done < have; done += 16) {
    // Sixteen groups of two digits and a space, plus the terminator, fill the 49 characters
    // exactly.
    char line[16 * 3 + 1];
    int n = 0;
    for (UINT32 i = done; i < have && i < done + 16; i++)
      n += snprintf(line + n, sizeof(line) - (size_t)n, "%02x ", c->pkt[c->pos + i]);
    LogMsg(bnep_mask(), "%40s : %s", done == 0 ? p_descr : "", line);
  }
  // Moves by the requested length, not by the bytes shown. With len 16 and 10 bytes left, one line
  // of 10 is printed, the read point ends past the packet and the result is FALSE.
  c->pos += len;
  return have == len;
}

static BOOLEAN BNEPDispBdAddr(tHCID *c, const char *p_descr) {
  BOOLEAN there = hcid_has(c, BD_ADDR_LEN);
  if (there) {
    const UINT8 *p = c->pkt + c->pos;
    LogMsg(bnep_mask(), "%40s : %02x %02x %02x %02x %02x %02x ", p_descr, p[0], p[1], p[2], p[3],
           p[4], p[5]);
  }
  c->pos += BD_ADDR_LEN;
  return there;
}

// Sets *p_protocol even when the field is missing, to 0, so the caller never holds an unset value.
static BOOLEAN BNEPDispProtocolId(tHCID *c, UINT16 *p_protocol) {
  BOOLEAN there = hcid_has(c, 2);
  *p_protocol = (UINT16)bnep_get_be(c, 2);
  if (there)
    LogMsg(bnep_mask(), "%40s : 0x%04x  %s", "Protocol", *p_protocol,
           bnep_protocol_name(*p_protocol));
  return there;
}

/* Twelve upper-case hex digits and a terminator. */
static void bnep_bdaddr_2_ascii(const UINT8 *p_bd, char *p_ascii) {
  for (int i = 0; i < BD_ADDR_LEN; i++)
    snprintf(p_ascii + 2 * i, 3, "%02X", p_bd[i]);
}

/* ---------------------------------------------------------------------------------------
 * Control messages.
 */
static void BNEPDispFilters(tHCID *c, int len) {
  // The count comes from the claimed length, while the loop also stops at the last whole range
  // present. A length of 8 with only 4 bytes left announces two ranges and prints one.
  LogMsg(bnep_mask(), "%40s : %d", "Number of Protocol Ranges", len / 4);
  char label[100];
  for (int i = 1; i <= len / 4 && hcid_has(c, 4); i++) {
    UINT32 start = bnep_get_be(c, 2);
    UINT32 end = bnep_get_be(c, 2);
    snprintf(label, sizeof(label), "Range %d  Start", i);
    LogMsg(bnep_mask(), "%40s : 0x%04x   End: 0x%04x", label, start, end);
  }
}

static void BNEPDispMFilters(tHCID *c, int len) {
  LogMsg(bnep_mask(), "%40s : %d", "Number of Addr Ranges", len / 12);
  char label[100], start[13], end[13];
  // A range is two 6-byte addresses, hence 12 bytes. Both are turned into text straight from the
  // packet, so the read point has to be moved by hand afterwards.
  for (int i = 1; i <= len / 12 && hcid_has(c, 2 * BD_ADDR_LEN); i++) {
    bnep_bdaddr_2_ascii(c->pkt + c->pos, start);
    bnep_bdaddr_2_ascii(c->pkt + c->pos + BD_ADDR_LEN, end);
    c->pos += 2 * BD_ADDR_LEN;
    snprintf(label, sizeof(label), "Range %d  Start", i);
    LogMsg(bnep_mask(), "%40s : %s   End: %s", label, start, end);
  }
}

/* The control message at the read point (its control type first), in a control packet or a
 * control extension header, printed the same way in both; the cursor's avail bounds it, and
 * the read point ends after the message. */
static void DispBnepCtrl(tHCID *c, BOOLEAN is_ext) {
  (void)is_ext;
  if (!hcid_has(c, 1))
    return;
  UINT8 type = hcid_get8(c);
  LogMsg(bnep_mask(), "%40s : %s (%d)", "Command", bnep_get_cmd_name(type), type);
  switch (type) {
    case BNEP_CTRL_NOT_UNDERSTOOD:
      if (hcid_has(c, 1))
        LogMsg(bnep_mask(), "%40s : ?? Unknown ?? (0x%x)", "Command Not Understood",
               hcid_get8(c));
      break;
    case BNEP_CTRL_SETUP_REQ: {
      BOOLEAN there = hcid_has(c, 1);
      // Looks at the size without consuming it, because BNEPDisp1 prints and consumes the same
      // byte but returns only whether it was there.
      UINT8 size = there ? c->pkt[c->pos] : 0;
      if (!BNEPDisp1(c, "UUID Size"))
        break;
      // The size applies to both UUIDs, destination first. Any size other than 4 or 16 is read as
      // two 2-byte UUIDs.
      if (size == 4)
        (void)(BNEPDisp4(c, "Dest UUID") && BNEPDisp4(c, "Src UUID"));
      else if (size == 16)
        (void)(BNEPDisp16(c, "Dest UUID") && BNEPDisp16(c, "Src UUID"));
      else
        (void)(BNEPDisp2(c, "Dest UUID") && BNEPDisp2(c, "Src UUID"));
      break;
    }
    case BNEP_CTRL_SETUP_RSP:
      BNEPDisp2(c, "Response Code");
      break;
    case BNEP_CTRL_FILTER_SET:
    case BNEP_CTRL_MFILTER_SET: {
      if (!hcid_has(c, 2))
        break;
      int len = (int)bnep_get_be(c, 2);
      UINT32 list = c->pos;
      if (type == BNEP_CTRL_FILTER_SET)
        BNEPDispFilters(c, len);
      else
        BNEPDispMFilters(c, len);
      // Goes to the end the length field claims, whatever the list printer consumed. A length of
      // 10 prints two protocol ranges from 8 bytes and skips the other 2, so extension headers are
      // looked for at the right place.
      c->pos = list + (UINT32)len;
      break;
    }
    case BNEP_CTRL_FILTER_RSP:
    case BNEP_CTRL_MFILTER_RSP:
      if (hcid_has(c, 2)) {
        UINT16 code = (UINT16)bnep_get_be(c, 2);
        LogMsg(bnep_mask(), "%40s : %s (%d)", "Response Code", bnep_get_rsp_name(code), code);
      }
      break;
    default:
      break;
  }
}

/* Extension headers while the previous header's flag asks for one and bytes remain. */
static void bnep_disp_extensions(tHCID *c) {
  // Starts as TRUE because DispBnep calls this only when the packet's own extension flag is set;
  // from then on bit 7 of each header decides.
  BOOLEAN more = TRUE;
  while (more && hcid_has(c, 1)) {
    UINT32 start = c->pos;
    UINT8 ext = hcid_get8(c);
    more = (ext & 0x80) != 0;
    UINT8 ext_type = ext & 0x7F;
    LogMsg(bnep_mask(), "---");
    LogMsg(bnep_mask(), "--- Extension header begin ---");
    BOOLEAN there = hcid_has(c, 1);
    // The length is only looked at here, since BNEPDisp1 prints and consumes it in both branches.
    // A missing length byte counts as 0.
    UINT32 len = there ? c->pkt[c->pos] : 0;
    if (ext_type != BNEP_EXT_CONTROL) {
      // Goes back to the type byte so that BNEPDisp1 prints it whole, flag bit included.
      c->pos = start;
      BNEPDisp1(c, "Data extension type");
      BNEPDisp1(c, "Extension Length");
      // A length of 5 shows 5 bytes as the data, a length of 20 shows the first 16 under the other
      // title, and 0 shows none.
      if (len >= 1 && len <= BNEP_FIRST_BYTES)
        BNEPDispArray1(c, "Data bytes", len);
      else if (len > BNEP_FIRST_BYTES)
        BNEPDispArray1(c, "Next few bytes", BNEP_FIRST_BYTES);
    } else {
      LogMsg(bnep_mask(), "%40s", "Control extension header");
      BNEPDisp1(c, "Extension Length");
      /* The control message sees only the header's content, and never past the packet. */
      UINT32 content_end = start + 2 + len;
      // The control message gets a cursor of its own, so a filter length inside it cannot move the
      // outer read point. With start 15 and len 5 its content is bytes 17 to 21.
      tHCID sub;
      hcid_init(&sub, c->pkt, (UINT16)(content_end < c->avail ? content_end : c->avail),
                start + 2, content_end);
      DispBnepCtrl(&sub, TRUE);
    }
    // The next header is found from start and len alone, however much was printed. The clamp
    // afterwards leaves a header that claims too much at the end of the packet, with nothing left
    // for another header or the payload.
    c->pos = start + 2 + len;
    if (c->pos > c->avail)
      c->pos = c->avail;
    LogMsg(bnep_mask(), "--- Extension header end ---");
    LogMsg(bnep_mask(), "---");
  }
}

/* ---------------------------------------------------------------------------------------
 * Payload.
 */
static BOOLEAN BNEPDispIpProt(tHCID *c, UINT8 *p_prot) {
  BOOLEAN there = hcid_has(c, 1);
  *p_prot = hcid_get8(c);
  if (there)
    LogMsg(bnep_mask(), "%40s : %d  %s", "Protocol", *p_prot, bnep_ip_protocol_name(*p_prot));
  return there;
}

/* The DHCP message after a UDP header. */
static void BNEPDispDHCP(tHCID *c) {
  if (!hcid_has(c, 1))
    return;
  // Only looks at the op code, to choose the label under which BNEPDisp1 then prints and consumes
  // it.
  UINT8 op = c->pkt[c->pos];
  // In the chain below, the server name and boot file fields are 64 and 128 bytes long but show
  // only their first 16. The comma expressions skip the other 48 and 112 bytes and yield TRUE, so
  // the chain goes on to the options.
  const char *label = op == 1 ? "DHCP       Request" : op == 2 ? "DHCP       Reply"
                                                            : "DHCP       OpCode ???";
  (void)(BNEPDisp1(c, label) && BNEPDisp1(c, "H/w type") && BNEPDisp1(c, "H/w Addr Length") &&
         BNEPDisp1(c, "Hops") && BNEPDisp4(c, "XID") && BNEPDisp2(c, "Seconds") &&
         BNEPDisp2(c, "Flags") && BNEPDispIpAddr(c, "Client IP Addr") &&
         BNEPDispIpAddr(c, "Your IP Addr") && BNEPDispIpAddr(c, "Next Server IP Addr") &&
         BNEPDispIpAddr(c, "Relay Agent IP Addr") && BNEPDispArray1(c, "Client Hw Addr", 16) &&
         BNEPDispArray1(c, "Server Host Name", 16) && (c->pos += 64 - 16, TRUE) &&
         BNEPDispArray1(c, "Boot File Name", 16) && (c->pos += 128 - 16, TRUE) &&
         BNEPDispArray1(c, "Options", 16));
}

/* The IPv4 header (20 bytes, no options) and its transport header, then the first bytes
 * after them. */
static void BNEPDispIp(tHCID *c) {
  UINT8 prot = 0;
  // The fields add up to the 20 bytes of the header and must be read in this order. The protocol
  // is kept to choose the transport decoder; a missing field ends the decode before that.
  if (!(BNEPDisp1(c, "IP Header       Len/Ver") && BNEPDisp1(c, "Type of Service") &&
        BNEPDisp2(c, "Total Length") && BNEPDisp2(c, "IP Id") &&
        BNEPDisp2(c, "Fragment Offset") && BNEPDisp1(c, "Time to Live") &&
        BNEPDispIpProt(c, &prot) && BNEPDisp2(c, "Checksum") &&
        BNEPDispIpAddr(c, "Source IP Addr") && BNEPDispIpAddr(c, "Dest IP Addr")))
    return;
  // Where the bytes after the last decoded header begin. Each path that reaches the final dump
  // sets it.
  UINT32 rest;
  switch (prot) {
    case BNEP_IP_TCP:
      if (!(BNEPDisp2(c, "TCP Header    Source Port") && BNEPDisp2(c, "Dest Port") &&
            BNEPDisp4(c, "Sequence") && BNEPDisp4(c, "Ack") && BNEPDisp1(c, "Offset") &&
            BNEPDisp1(c, "Flags") && BNEPDisp2(c, "Window") && BNEPDisp2(c, "Checksum") &&
            BNEPDisp2(c, "Urgent Ptr")))
        return;
      rest = c->pos;
      break;
    case BNEP_IP_UDP: {
      if (!BNEPDisp2(c, "UDP Header    Source Port"))
        return;
      // The destination port is looked at before BNEPDisp2 consumes it, because the DHCP test
      // needs its value. It stays 0 when the field is missing, and the chain below then returns.
      UINT32 dst = hcid_has(c, 2) ? ((UINT32)c->pkt[c->pos] << 8 | c->pkt[c->pos + 1]) : 0;
      if (!(BNEPDisp2(c, "Dest Port") && BNEPDisp2(c, "UDP Length") && BNEPDisp2(c, "Checksum")))
        return;
      // Saved before the DHCP decode moves the cursor, so the final dump starts at the UDP payload
      // and shows the first bytes of the DHCP message once more in raw form.
      rest = c->pos;
      // Port 67 is the destination of messages to a server and 68 of those to a client, so both
      // directions are decoded.
      if (dst == BNEP_DHCP_SERVER_PORT || dst == BNEP_DHCP_CLIENT_PORT)
        BNEPDispDHCP(c);
      break;
    }
    case BNEP_IP_ICMP:
      if (!(BNEPDisp1(c, "ICMP Header    Type") && BNEPDisp1(c, "Flags") &&
            BNEPDisp2(c, "Checksum") && BNEPDisp2(c, "ID") && BNEPDisp2(c, "Sequence")))
        return;
      rest = c->pos;
      break;
    default:
      rest = c->pos;
      break;
  }
  c->pos = rest;
  BNEPDispArray1(c, "Next few bytes", BNEP_FIRST_BYTES);
}

static void BNEPDispArp(tHCID *c) {
  // The op code is read without a formatter, so its two bytes are tested at the end of this chain.
  if (!(BNEPDisp2(c, "Hw Type") && BNEPDisp2(c, "Protocol Type") &&
        BNEPDisp1(c, "Hardware Addr Len") && BNEPDisp1(c, "Protocol Addr Len") && hcid_has(c, 2)))
    return;
  UINT32 op = bnep_get_be(c, 2);
  if (op == 1)
    LogMsg(bnep_mask(), "%40s : 1 (ARP Request)", "Op Code");
  else if (op == 2)
    LogMsg(bnep_mask(), "%40s : 2 (ARP Response)", "Op Code");
  else
    LogMsg(bnep_mask(), "%40s : %d", "Op Code", op);
  (void)(BNEPDispBdAddr(c, "Sender Hw Addr") && BNEPDispIpAddr(c, "Sender IP Addr") &&
         BNEPDispBdAddr(c, "Target Hw Addr") && BNEPDispIpAddr(c, "Target IP Addr"));
}

static void bnep_disp_payload(tHCID *c, UINT16 protocol) {
  if (protocol == BNEP_PROTO_8021P) {
    if (!hcid_has(c, 2))
      return;
    LogMsg(bnep_mask(), "%40s : %02X.%02X", "802.1P header bytes", c->pkt[c->pos],
           c->pkt[c->pos + 1]);
    // The tag's two bytes are followed by the protocol of the tagged packet, which replaces the
    // local value and so selects the decoder below.
    c->pos += 2;
    if (!BNEPDispProtocolId(c, &protocol))
      return;
  }
  if (protocol == BNEP_PROTO_IPV4)
    BNEPDispIp(c);
  else if (protocol == BNEP_PROTO_ARP)
    BNEPDispArp(c);
}

void DispBnep(BT_HDR *p_buf, BOOLEAN is_recv) {
  if (p_buf == NULL || zivo_trace_level_load(bnep_cb.trace_level) < BT_TRACE_LEVEL_DEBUG)
    return;
  bnep_trace_type.store(is_recv ? TRACE_TYPE_RX : TRACE_TYPE_TX, std::memory_order_relaxed);
  const char *dir = is_recv ? "RECV" : "SENT";
  // An empty packet has no type byte, so it is reported before a cursor is set up.
  if (p_buf->len == 0) {
    LogMsg(bnep_mask(), "BNEP %s Packet: empty  Len: 0", dir);
    return;
  }
  tHCID c;
  hcid_init(&c, (const UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len, 0, p_buf->len);
  UINT8 hdr = hcid_get8(&c);
  // Bit 7 announces extension headers and the rest is the type: 0x82 is a compressed Ethernet
  // packet with an extension.
  UINT8 type = hdr & 0x7F;
  BOOLEAN ext = (hdr & 0x80) != 0;
  LogMsg(bnep_mask(), "BNEP %s Packet: %s (0x%02x)  Ext: %d  Len: %d", dir,
         bnep_get_msg_name(type), type, ext, p_buf->len);

  UINT16 protocol = 0;
  // Stays TRUE for control and unknown types, which have no Ethernet header that could be cut
  // short.
  BOOLEAN whole = TRUE;
  switch (type) {
    case BNEP_PKT_GENERAL:
      // The && order is the packet order: destination, source, protocol. The compressed types
      // leave out one or both addresses.
      whole = BNEPDispBdAddr(&c, "Dst Addr") && BNEPDispBdAddr(&c, "Src Addr") &&
              BNEPDispProtocolId(&c, &protocol);
      break;
    case BNEP_PKT_COMPRESSED:
      whole = BNEPDispProtocolId(&c, &protocol);
      break;
    case BNEP_PKT_COMPRESSED_SRC:
      whole = BNEPDispBdAddr(&c, "Src Addr") && BNEPDispProtocolId(&c, &protocol);
      break;
    case BNEP_PKT_COMPRESSED_DST:
      whole = BNEPDispBdAddr(&c, "Dst Addr") && BNEPDispProtocolId(&c, &protocol);
      break;
    case BNEP_PKT_CONTROL:
      DispBnepCtrl(&c, FALSE);
      break;
    default:
      break;
  }
  if (!whole)
    return;
  // Extension headers lie between the BNEP header and the payload, so they must be consumed first
  // or the payload decoder would start on them.
  if (ext)
    bnep_disp_extensions(&c);
  if (type <= BNEP_PKT_COMPRESSED_DST && type != BNEP_PKT_CONTROL)
    bnep_disp_payload(&c, protocol);
}
