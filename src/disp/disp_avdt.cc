/* AVDTP signalling in the trace: the signal and message type, then the signal's parameters,
 * with the service capabilities and the codec information of SBC and AAC bit by bit (other
 * codecs are dumped). Media packets are never decoded.
 *
 * Every byte is read through the cursor, which never reads past the message; a capability
 * whose length runs past the message is decoded as far as the message goes. */
#include <stdio.h>
#include <string.h>

#include "disp/disp_util.h"
#include "disp/hcidisp.h"
#include "disp/hcidisp_int.h"
#include "stack/avdt/avdt_api.h"

#define AVDT_DISP_LINE DISP_MASK(TRACE_LAYER_AVP, TRACE_TYPE_DEBUG)
#define AVDT_DISP_DUMP_LAYER TRACE_LAYER_AVP

// The first header byte packs transaction label, packet type and message type; the second holds
// the signal number.
#define AVDT_DISP_HDR_LEN 2
#define AVDT_DISP_LAST_SIG 13
#define AVDT_DISP_CHAN_MEDIA 1
// Counts the terminator, so a built line holds at most 199 characters.
#define AVDT_DISP_LINE_LEN 200

static const char *const avdt_disp_pkt_type[] = {"Single", "Start", "Continue", "End"};
// Indexed by the two low bits of the first header byte, so four entries cover each possible value.
// The same number picks the column in DispAvdtParamTable.
static const char *const avdt_disp_msg_type[] = {"Command", "RFD", "Rsp_Accept", "Rsp_Reject"};

// Row 0 is the fallback and rows 1 to 13 match the signal numbers. A new signal needs a row here,
// a row in DispAvdtParamTable and a higher AVDT_DISP_LAST_SIG, all together.
static const char *const avdt_disp_cmd_name[] = {
    "??? Unknown AVDT command ???", "AVDT_Discover",         "AVDT_Get_Capabilities",
    "AVDT_Set_Configuration",      "AVDT_Get_Configuration", "AVDT_Reconfigure",
    "AVDT_Open",                   "AVDT_Start",             "AVDT_Close",
    "AVDT_Suspend",                "AVDT_Abort",             "AVDT_Security_Control",
    "AVDT_Get_All_Capabilities",   "AVDT_Delay_Report",
};

// A signal number has six bits and can reach 63, so values above 13 are mapped to row 0 before the
// lookup. The result points to a constant string.
const char *AVDTGetCmdDescr(UINT8 command) {
  return avdt_disp_cmd_name[command <= AVDT_DISP_LAST_SIG ? command : 0];
}

// The codes have wide gaps, so each row carries its code and the name is found by a linear search
// instead of an index.
static const struct {
  UINT8 code;
  const char *name;
} avdt_disp_err_names[] = {
    {0x01, "BAD_HEADER_FORMAT"},
    {0x11, "BAD_LENGTH"},
    {0x12, "BAD_ACP_SEID"},
    {0x13, "SEP_IN_USE"},
    {0x14, "SEP_NOT_IN_USE"},
    {0x17, "BAD_SERV_CATEGORY"},
    {0x18, "BAD_PAYLOAD_FORMAT"},
    {0x19, "NOT_SUPPORTED_COMMAND"},
    {0x1A, "INVALID_CAPABILITIES"},
    {0x22, "BAD_RECOVERY_TYPE"},
    {0x23, "BAD_MEDIA_TRANSPORT_FORMAT"},
    {0x25, "BAD_RECOVERY_FORMAT"},
    {0x26, "BAD_ROHC_FORMAT"},
    {0x28, "BAD_MULTIPLEXING_FORMAT"},
    {0x29, "UNSUPPORTED_CONFIGURATION"},
    {0x31, "BAD_STATE"},
    {0x65, "BAD_REPORT_FORMAT"},
    {0x80, "BAD_SERVICE_CATEGORY"},
    {0x81, "NO_RESOURCES"},
    {0xC1, "BAD_MEDIA_CODEC_TYPE"},
    {0xC2, "UNSUPPORTED_MEDIA_CODEC_TYPE"},
    {0xC3, "INVALID_LEVEL"},
    {0xC4, "UNSUPPORTED_LEVEL"},
    {0xE0, "INVALID_CONTENT_PROTECTION_TYPE"},
    {0xE1, "INVALID_CONTENT_PROTECTION_FORMAT"},
};

static const char *avdt_disp_err_name(UINT8 code) {
  for (size_t i = 0; i < sizeof(avdt_disp_err_names) / sizeof(avdt_disp_err_names[0]); i++)
    if (avdt_disp_err_names[i].code == code)
      return avdt_disp_err_names[i].name;
  return "UNKNOWN AVDT ERROR";
}

/* Appends text to a built line of AVDT_DISP_LINE_LEN characters; an append that would pass
 * the end is reported and the line is cut. Returns the new end. */
static int AvDispStrNCat(char *p_line, int pos, const char *p_text) {
  size_t n = strlen(p_text);
  // The comparison keeps one place for the terminator. At pos 190 a text of 15 characters would
  // end at 205, so n becomes 9 and the terminator lands on index 199. Since the returned end never
  // exceeds 199, a further append to a full line copies nothing.
  if ((size_t)pos + n >= AVDT_DISP_LINE_LEN) {
    LogMsg(AVDT_DISP_LINE, "AvDispStrNCat ERROR index %d out of range %d", (int)(pos + n),
           AVDT_DISP_LINE_LEN);
    n = AVDT_DISP_LINE_LEN - 1 - (size_t)pos;
  }
  memcpy(p_line + pos, p_text, n);
  pos += (int)n;
  p_line[pos] = '\0';
  return pos;
}

/* A dump of the message's bytes from off to end (within what is there). */
static void avdt_disp_dump(tHCID *c, UINT32 off, UINT32 end, const char *title) {
  if (end > c->avail)
    end = c->avail;
  // An offset at or past the end prints nothing. Callers rely on this when they pass body + 2 for
  // a body of one byte, where the unsigned difference would otherwise wrap.
  if (off < end)
    scru_dump_hex((UINT8 *)c->pkt + off, title, (UINT16)(end - off), AVDT_DISP_DUMP_LAYER,
                  AVDT_DISP_LINE);
}

/* ---------------------------------------------------------------------------------------
 * Service capabilities.
 */
/* Appends the names of the set bits of v, the first name for bit `first_bit`, going down. */
static int avdt_disp_bits(char *line, int pos, UINT8 v, int first_bit,
                          const char *const *names, int n_names) {
  // Name i belongs to bit first_bit - i, so n_names may be at most first_bit + 1. With first_bit 7
  // and v 0x21, bit 5 selects names[2]; bit 0 is out of reach of a list of four names.
  for (int i = 0; i < n_names; i++)
    if (v & (1 << (first_bit - i)))
      pos = AvDispStrNCat(line, pos, names[i]);
  return pos;
}

// Builds the whole line before logging it, so that the title and its names form one trace entry.
// With no bit set the title stands alone.
static void avdt_disp_line(const char *title, UINT8 v, int first_bit, const char *const *names,
                           int n_names) {
  char line[AVDT_DISP_LINE_LEN];
  int pos = AvDispStrNCat(line, 0, title);
  avdt_disp_bits(line, pos, v, first_bit, names, n_names);
  LogMsg(AVDT_DISP_LINE, "%s", line);
}

// Needs four bytes, which avdt_disp_codec checks. The bytes 0x21 0x15 0x02 0x35 print 44KHz and
// Joint from the first, 16 blocks, 8 subbands and Loudness from the second, then a bitpool of 2 to
// 53. A capability may set several bits of a group, and each one is listed.
static void avdt_disp_sbc(const UINT8 *i) {
  static const char *const freqs[] = {"16KHz ", "32KHz ", "44KHz ", "48KHz "};
  static const char *const modes[] = {"Mono ", "Dual ", "Stereo ", "Joint "};
  static const char *const blocks[] = {"4 ", "8 ", "12 ", "16 "};
  static const char *const subbands[] = {"4 ", "8 "};
  static const char *const allocs[] = {"SNR ", "Loudness "};
  avdt_disp_line("      Supported Frequencies: ", i[0], 7, freqs, 4);
  avdt_disp_line("      Supported Modes: ", i[0], 3, modes, 4);
  avdt_disp_line("      Supported NbBlocks: ", i[1], 7, blocks, 4);
  avdt_disp_line("      Supported NbSubBand: ", i[1], 3, subbands, 2);
  avdt_disp_line("      Supported AllocationMode: ", i[1], 1, allocs, 2);
  LogMsg(AVDT_DISP_LINE, "      BitPool Min:%d (0x%x) Max:%d (0x%x)", i[2], i[2], i[3], i[3]);
}

// Needs six bytes, which avdt_disp_codec checks. Frequencies span the second byte and the high
// half of the third, whose bits 3 and 2 are the channels. With 0x01 0x84 the frequencies are
// 44.1kHz and 48kHz and the channel count is 2.
static void avdt_disp_aac(const UINT8 *i) {
  static const char *const objects[] = {"MPEG-2 LC ", "MPEG-4 LC ", "MPEG-4 LTP ",
                                        "MPEG-4 scalable "};
  static const char *const freqs1[] = {"8kHz ",    "11kHz ", "12kHz ", "16kHz ",
                                       "22.05kHz ", "24kHz ", "32kHz ", "44.1kHz "};
  static const char *const freqs2[] = {"48kHz ", "64kHz ", "88kHz ", "96kHz "};
  static const char *const channels[] = {"1 ", "2 "};
  avdt_disp_line("      Supported Object Types: ", i[0], 7, objects, 4);
  char line[AVDT_DISP_LINE_LEN], head[64];
  // The mask drops the low four bits, which hold the channels and are no part of the frequency
  // field: 0x01 0x84 prints 0x180.
  snprintf(head, sizeof(head), "      Supported Frequencies (0x%x): ",
           ((i[1] << 8) | i[2]) & 0xFFF0);
  int pos = AvDispStrNCat(line, 0, head);
  pos = avdt_disp_bits(line, pos, i[1], 7, freqs1, 8);
  avdt_disp_bits(line, pos, i[2], 7, freqs2, 4);
  LogMsg(AVDT_DISP_LINE, "%s", line);
  avdt_disp_line("      Supported Channels: ", i[2], 3, channels, 2);
  LogMsg(AVDT_DISP_LINE, "      Support VBR: %s", (i[3] & 0x80) ? "Yes " : "No ");
  // The rate has 23 bits, high byte first; the top bit of the first byte is the VBR flag and must
  // be masked off. 0x84 0xE2 0x00 means VBR with a rate of 0x04E200, which is 320000.
  UINT32 rate = ((UINT32)(i[3] & 0x7F) << 16) | ((UINT32)i[4] << 8) | i[5];
  LogMsg(AVDT_DISP_LINE, "      BitRate:%d (0x%x)", (int)rate, rate);
}

#define AVDT_DISP_CODEC_SBC 0
#define AVDT_DISP_CODEC_MPEG12 1
#define AVDT_DISP_CODEC_AAC 2
#define AVDT_DISP_CODEC_ATRAC 4
#define AVDT_DISP_CODEC_VENDOR 0xFF
#define AVDT_DISP_SBC_INFO 4
#define AVDT_DISP_AAC_INFO 6
// Four bytes of vendor id and two of the vendor's codec id, ahead of the vendor's own data.
#define AVDT_DISP_VENDOR_HDR 6

/* The media codec capability whose body is [body, body_end); body_end is within the message.
 * The fixed codec layouts are read only when their bytes lie within the body. */
static void avdt_disp_codec(tHCID *c, UINT32 body, UINT32 body_end) {
  if (body >= body_end)
    return;
  UINT8 media = c->pkt[body] >> 4;
  // The codec layouts below apply to audio only, so for other media types the rest of the body is
  // dumped without looking at the codec type.
  if (media != 0) {
    LogMsg(AVDT_DISP_LINE, "      MediaType: %s",
           media == 1 ? "Video" : media == 2 ? "Audio/Audio" : "Unknown");
    avdt_disp_dump(c, body + 1, body_end, "      Data");
    return;
  }
  LogMsg(AVDT_DISP_LINE, "      MediaType: Audio");
  if (body + 1 >= body_end)
    return;
  UINT8 codec = c->pkt[body + 1];
  UINT32 info = body + 2;
  // Counts the codec bytes really present, as body_end is already cut to the message. The layouts
  // below must not touch p_info before have is compared with their size.
  UINT32 have = body_end > info ? body_end - info : 0;
  const UINT8 *p_info = c->pkt + info;
  switch (codec) {
    case AVDT_DISP_CODEC_SBC:
      LogMsg(AVDT_DISP_LINE, "      CodecType: SBC");
      if (have >= AVDT_DISP_SBC_INFO)
        avdt_disp_sbc(p_info);
      else
        avdt_disp_dump(c, info, body_end, "      Codec Data");
      break;
    case AVDT_DISP_CODEC_AAC:
      LogMsg(AVDT_DISP_LINE, "      CodecType: MPEG-2 AAC");
      if (have >= AVDT_DISP_AAC_INFO)
        avdt_disp_aac(p_info);
      else
        avdt_disp_dump(c, info, body_end, "      Codec Data");
      break;
    case AVDT_DISP_CODEC_VENDOR:
      LogMsg(AVDT_DISP_LINE, "      CodecType: VendorSpecific");
      if (have >= AVDT_DISP_VENDOR_HDR) {
        // Both ids are sent low byte first: 0x01 0x02 0x03 0x04 gives the vendor id 0x04030201.
        UINT32 vid = (UINT32)p_info[0] | ((UINT32)p_info[1] << 8) | ((UINT32)p_info[2] << 16) |
                     ((UINT32)p_info[3] << 24);
        LogMsg(AVDT_DISP_LINE, "      VendorId:0x%08x VendorSpecifId:0x%04x", vid,
               p_info[4] | (p_info[5] << 8));
        avdt_disp_dump(c, info + AVDT_DISP_VENDOR_HDR, body_end, "      Codec Data");
      } else {
        avdt_disp_dump(c, info, body_end, "      Codec Data");
      }
      break;
    // These codecs get a name or a number but have no field layout here, so their information is
    // dumped.
    default:
      if (codec == AVDT_DISP_CODEC_MPEG12)
        LogMsg(AVDT_DISP_LINE, "      CodecType: MPEG-1 2");
      else if (codec == AVDT_DISP_CODEC_ATRAC)
        LogMsg(AVDT_DISP_LINE, "      CodecType: ATRAC");
      else
        LogMsg(AVDT_DISP_LINE, "      CodecType: (%d) Unknown", codec);
      avdt_disp_dump(c, info, body_end, "      Codec Data");
      break;
  }
}

/* The service capabilities from the read point to the end of the message. */
static void DispAvdtDecodeCapabilities(tHCID *c) {
  // Indexed by category. The empty row 0 is never used, because the caller tests for 1 to 8 first.
  // Each format takes exactly one integer, the length.
  static const char *const heads[] = {
      NULL,
      "   Service Category:MediaTransport(1) (len:%d)",
      "   Service Category:Reporting (2)(len:%d)",
      "   Service Category:Recovery(3) (len:%d)",
      "   Service Category:ContentProtection(4) (len:%d)",
      "   Service Category:HeaderCompression(5) (len:%d)",
      "   Service Category:Multiplexing(6) (len:%d)",
      "   Service Category:MediaCodec(7) (len:%d)",
      "   Service Category:DelayReport(8) (len:%d)",
  };
  // Each round takes a category byte, a length byte and a body of that length. Even a length of 0
  // moves on by two bytes, so the loop ends.
  while (hcid_has(c, 1)) {
    UINT8 cat = hcid_get8(c);
    BOOLEAN there = hcid_has(c, 1);
    UINT8 n = hcid_get8(c);
    UINT32 body = c->pos;
    UINT32 body_end = body + n;
    // Limits what is printed to the bytes present, while n keeps the claimed length for the
    // heading and for the step to the next category.
    if (body_end > c->avail)
      body_end = c->avail;
    if (cat >= 1 && cat <= 8) {
      LogMsg(AVDT_DISP_LINE, heads[cat], n);
    } else {
      LogMsg(AVDT_DISP_LINE, "   Service Category:Unknown(0x%x) (len:%d)", cat, n);
      avdt_disp_dump(c, body, body_end, "   Unknown Service Category Data");
    }
    // The message ended after the category byte: its heading has been printed, but there is no
    // body to decode.
    if (!there)
      break;
    if (cat == 4) {
      // The protection type is two bytes, low byte first. A shorter body prints neither the type
      // nor data.
      if (body + 2 <= body_end)
        LogMsg(AVDT_DISP_LINE, "      CP_Type:0x%04X (0x0001:DTCP, 0x0002:SCMS-T)",
               c->pkt[body] | (c->pkt[body + 1] << 8));
      avdt_disp_dump(c, body + 2, body_end, "      Data");
    } else if (cat == 7) {
      avdt_disp_codec(c, body, body_end);
    } else if (cat >= 1 && cat <= 8) {
      avdt_disp_dump(c, body, body_end, "   Data");
    }
    // Steps by the claimed length, however much the printers above looked at. If a body at offset
    // 4 claims 20 bytes in a 12-byte message, it is decoded up to 12 and the read point goes to
    // 24, so the loop finds nothing more.
    c->pos = body + n;
  }
}

/* ---------------------------------------------------------------------------------------
 * Parameter printers, by signal and message type.
 */
typedef void (*AV_DECODE_PARAM_FCT)(tHCID *c);

// The SEID sits in the upper six bits, so the byte 0x04 means SEID 1. fmt must take exactly one
// integer. When the byte is missing the read point still advances, so nothing after it is printed
// either.
static void avdt_disp_seid(tHCID *c, const char *fmt) {
  if (hcid_has(c, 1))
    LogMsg(AVDT_DISP_LINE, fmt, hcid_get8(c) >> 2);
  else
    c->pos++;
}

static void avdt_disp_error(tHCID *c) {
  if (hcid_has(c, 1)) {
    UINT8 code = hcid_get8(c);
    LogMsg(AVDT_DISP_LINE, "   Error:%s (0x%x)", avdt_disp_err_name(code), code);
  }
}

// Fills the cells of DispAvdtParamTable that print nothing after the header, so the caller can use
// a cell without testing it for NULL.
static void DispAvdtNoParam(tHCID *c) {}

static void DispAvdtRFDParam(tHCID *c) {
  LogMsg(AVDT_DISP_LINE, "    Bad Parameter (Reserved for Future Definition");
}

static void DispAvdtAcpSeidParam(tHCID *c) {
  avdt_disp_seid(c, "   ACP SEID:%d");
}

static void DispAvdtErrorParam(tHCID *c) {
  avdt_disp_error(c);
}

static void DispAvdtDiscoverRspAcceptParam(tHCID *c) {
  static const char *const media[] = {"MediaType:Audio ", "MediaType:Video(Unsupported) ",
                                      "MediaType:Multi(Unsupported) "};
  while (hcid_has(c, 2)) {
    // Each endpoint takes two bytes, read in order because the two declarators are evaluated left
    // to right. 0x06 0x08 prints SEID 1, in use, audio, sink. An odd last byte is left unread.
    UINT8 b0 = hcid_get8(c), b1 = hcid_get8(c);
    char line[AVDT_DISP_LINE_LEN], head[48];
    snprintf(head, sizeof(head), "   ACP SEID:%d InUse:%d ", b0 >> 2, (b0 >> 1) & 1);
    int pos = AvDispStrNCat(line, 0, head);
    pos = AvDispStrNCat(line, pos, (b1 >> 4) < 3 ? media[b1 >> 4] : "MediaType:Unknown ");
    AvDispStrNCat(line, pos, (b1 & 0x08) ? "EndPointType:Sink" : "EndPointType:Source");
    LogMsg(AVDT_DISP_LINE, "%s", line);
  }
}

static void DispAvdtCapsParam(tHCID *c, const char *title) {
  // The dump works on offsets and leaves the read point alone, so the decoder after it starts at
  // the same byte and the data shows up both raw and decoded.
  avdt_disp_dump(c, c->pos, c->avail, title);
  DispAvdtDecodeCapabilities(c);
}

static void DispAvdtGetCapaRspAcceptParam(tHCID *c) {
  DispAvdtCapsParam(c, "Capabilities Data");
}

static void DispAvdtConfigDataParam(tHCID *c) {
  DispAvdtCapsParam(c, "SEID Config  Data");
}

// The acceptor's SEID comes before the initiator's: 0x04 0x08 prints ACP SEID 1 and INT SEID 2.
// The rest is a list of capabilities.
static void DispAvdtSetConfigCmdParam(tHCID *c) {
  avdt_disp_seid(c, "   ACP SEID:%d");
  avdt_disp_seid(c, "   INT SEID:%d");
  DispAvdtCapsParam(c, "SEID Config Data");
}

static void DispAvdtCategoryErrorParam(tHCID *c) {
  if (hcid_has(c, 1))
    LogMsg(AVDT_DISP_LINE, "   Service Category:%d", hcid_get8(c));
  avdt_disp_error(c);
}

static void DispAvdtReconfigCmdParam(tHCID *c) {
  avdt_disp_seid(c, "   ACP SEID:%d");
  DispAvdtDecodeCapabilities(c);
}

static void DispAvdtSeidListParam(tHCID *c) {
  // One byte is consumed per round, so three bytes print three SEIDs and an empty list prints
  // none.
  while (hcid_has(c, 1))
    avdt_disp_seid(c, "   ACP SEID:%d");
}

static void DispAvdtSeidErrorParam(tHCID *c) {
  avdt_disp_seid(c, "   ACP SEID:%d");
  avdt_disp_error(c);
}

static void DispAvdtSecCtrlCmdParam(tHCID *c) {
  avdt_disp_seid(c, "   ACP SEID:%d");
  avdt_disp_dump(c, c->pos, c->avail, "Content Protection Data");
}

static void DispAvdtSecCtrlRspAcceptParam(tHCID *c) {
  avdt_disp_dump(c, c->pos, c->avail, "Content Protection Data");
}

/* Rows: signals 1 to 13; columns: Command, RFD, Rsp_Accept, Rsp_Reject. */
static const AV_DECODE_PARAM_FCT DispAvdtParamTable[AVDT_DISP_LAST_SIG][4] = {
    /* Discover */
    {DispAvdtNoParam, DispAvdtRFDParam, DispAvdtDiscoverRspAcceptParam, DispAvdtErrorParam},
    /* Get Capabilities */
    {DispAvdtAcpSeidParam, DispAvdtRFDParam, DispAvdtGetCapaRspAcceptParam, DispAvdtErrorParam},
    /* Set Configuration */
    {DispAvdtSetConfigCmdParam, DispAvdtRFDParam, DispAvdtNoParam, DispAvdtCategoryErrorParam},
    /* Get Configuration */
    {DispAvdtAcpSeidParam, DispAvdtRFDParam, DispAvdtConfigDataParam, DispAvdtErrorParam},
    /* Reconfigure */
    {DispAvdtReconfigCmdParam, DispAvdtRFDParam, DispAvdtNoParam, DispAvdtCategoryErrorParam},
    /* Open */
    {DispAvdtAcpSeidParam, DispAvdtRFDParam, DispAvdtNoParam, DispAvdtErrorParam},
    /* Start */
    {DispAvdtSeidListParam, DispAvdtRFDParam, DispAvdtNoParam, DispAvdtSeidErrorParam},
    /* Close */
    {DispAvdtAcpSeidParam, DispAvdtRFDParam, DispAvdtNoParam, DispAvdtErrorParam},
    /* Suspend */
    {DispAvdtSeidListParam, DispAvdtRFDParam, DispAvdtNoParam, DispAvdtSeidErrorParam},
    /* Abort */
    {DispAvdtAcpSeidParam, DispAvdtRFDParam, DispAvdtNoParam, DispAvdtNoParam},
    /* Security Control */
    {DispAvdtSecCtrlCmdParam, DispAvdtRFDParam, DispAvdtSecCtrlRspAcceptParam,
     DispAvdtErrorParam},
    /* Get All Capabilities */
    {DispAvdtAcpSeidParam, DispAvdtRFDParam, DispAvdtConfigDataParam, DispAvdtErrorParam},
    /* Delay Report */
    {DispAvdtNoParam, DispAvdtRFDParam, DispAvdtNoParam, DispAvdtNoParam},
};

void DispAvdtMsg(BT_HDR *p_msg, BOOLEAN is_recv) {
  if (p_msg == NULL || AVDT_SetTraceLevel(0xFF) < BT_TRACE_LEVEL_DEBUG ||
      p_msg->layer_specific == AVDT_DISP_CHAN_MEDIA)
    return;
  tHCID c;
  hcid_init(&c, (const UINT8 *)(p_msg + 1) + p_msg->offset, p_msg->len, 0, p_msg->len);
  LogMsg(AVDT_DISP_LINE, "--");
  // Both header bytes have to be there before either is interpreted; a shorter message is dumped
  // from its first byte.
  if (!hcid_has(&c, AVDT_DISP_HDR_LEN)) {
    LogMsg(AVDT_DISP_LINE, "%s AVDT message without its header (Len: %d)",
           is_recv ? "RCVT" : "SEND", p_msg->len);
    avdt_disp_dump(&c, 0, c.avail, "Undecoded Data");
    LogMsg(AVDT_DISP_LINE, "--");
    return;
  }
  UINT8 b0 = hcid_get8(&c);
  UINT8 sig = hcid_get8(&c) & 0x3F;
  // The first byte 0x12 splits into transaction 1, packet type 0 (Single) and message type 2
  // (Rsp_Accept). The two-bit masks keep pkt and msg inside their four-entry tables.
  UINT8 label = b0 >> 4, pkt = (b0 >> 2) & 3, msg = b0 & 3;
  LogMsg(AVDT_DISP_LINE, "%s AVDT %s Name: %s (Cmd: 0x%02x Len: %d)", is_recv ? "RCVT" : "SEND",
         avdt_disp_msg_type[msg], AVDTGetCmdDescr(sig), sig, p_msg->len);
  LogMsg(AVDT_DISP_LINE, "   Transaction:%d PacketType:%s(%d) MsgType:%s(%d)", label,
         avdt_disp_pkt_type[pkt], pkt, avdt_disp_msg_type[msg], msg);
  // Signal 1 is row 0, hence the subtraction; the range test keeps signal 0 from giving index -1.
  // The printer starts right after the header, where the cursor now stands. Signal 0 and signals
  // 14 to 63 are dumped instead.
  if (sig >= 1 && sig <= AVDT_DISP_LAST_SIG)
    DispAvdtParamTable[sig - 1][msg](&c);
  else
    avdt_disp_dump(&c, AVDT_DISP_HDR_LEN, c.avail, "Undecoded Data");
  LogMsg(AVDT_DISP_LINE, "--");
}
