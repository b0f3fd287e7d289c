/* Stream writers and readers and the name and handle conversions of the message access
 * modules. A memory stream never writes past its buffer: a write that does not fit is cut at
 * the buffer's end and the stream turns bad, after which writes are skipped. */
#include "bta/ma/bta_ma_util.h"

#include <stdio.h>
#include <string.h>

#include "bta/ma/bta_ma_co.h"
#include "include/bt_trace.h"

// Indexed by the type value itself. As the types are the bits 1, 2, 4 and 8, the slots for 0, 3,
// 5, 6 and 7 are null, and lookups in both directions have to allow for that.
static const char *const bta_ma_msg_typ_name[] = {NULL, "EMAIL", "SMS_GSM", NULL, "SMS_CDMA",
                                                  NULL, NULL,    NULL,      "MMS"};
static const char *const bta_ma_notif_typ_name[BTA_MSE_NOTIF_TYPE_MAX] = {
    "NewMessage",  "DeliverySuccess", "SendingSuccess", "DeliveryFailure",  "SendingFailure",
    "MemoryFull",  "MemoryAvailable", "MessageDeleted", "MessageShift",     "ReadStatusChanged"};
static const char *const bta_ma_rcv_status_name[BTA_MSE_RCV_STATUS_MAX] = {
    "complete", "fractioned", "notification"};
static const char *const bmsg_body_encoding[BTA_MA_BMSG_ENC_UNKNOWN] = {
    "8BIT",     "G-7BIT", "G-7BITEXT", "G-UCS2", "G-8BIT",  "C-8BIT",     "C-EPM",
    "C-7ASCII", "C-IA5",  "C-UNICODE", "C-SJIS", "C-KOREAN", "C-LATINHEB", "C-LATIN"};
static const char *const bmsg_body_language[BTA_MA_BMSG_LANG_MAX] = {
    "",       "UNKNOWN",  "SPANISH", "TURKISH", "PORTUGUESE", "ENGLISH",
    "FRENCH", "JAPANESE", "KOREAN",  "CHINESE", "HEBREW"};

BOOLEAN bta_ma_stream_ok(tBTA_MA_STREAM *p_stream) {
  return p_stream != NULL && p_stream->status == BTA_MA_STREAM_OK;
}

// For a memory stream, FALSE can also mean that part of the data was written. With size 10, 8
// bytes used and len 5, room is 2: two bytes are copied, the status becomes BTA_MA_STREAM_FULL and
// the used size ends at 10. A write that fills the buffer exactly leaves the status good.
BOOLEAN bta_ma_stream_buf(tBTA_MA_STREAM *p_stream, UINT16 len, const UINT8 *p_buf) {
  if (p_stream == NULL)
    return FALSE;
  if (p_stream->type == BTA_MA_STREAM_TYPE_FILE) {
    (void)bta_ma_co_write(p_stream->u.file.fd, p_buf, len);
    return bta_ma_stream_ok(p_stream);
  }
  if (p_stream->status != BTA_MA_STREAM_OK)
    return FALSE;
  tBTA_MA_MEM_STREAM *p_mem = &p_stream->u.mem;
  UINT16 room = (UINT16)(p_mem->size - (p_mem->p_next - p_mem->p_buffer));
  if (room < len) {
    len = room;
    p_stream->status = BTA_MA_STREAM_FULL;
  }
  if (len > 0) {
    memcpy(p_mem->p_next, p_buf, len);
    p_mem->p_next += len;
  }
  return bta_ma_stream_ok(p_stream);
}

// A null string writes nothing and reports the present state, so a null name from the conversions
// below can be passed straight in. The terminating zero is not written.
BOOLEAN bta_ma_stream_str(tBTA_MA_STREAM *p_stream, const char *p_str) {
  if (p_str == NULL)
    return bta_ma_stream_ok(p_stream);
  return bta_ma_stream_buf(p_stream, (UINT16)strlen(p_str), (const UINT8 *)p_str);
}

BOOLEAN bta_ma_stream_boolean_yes_no(tBTA_MA_STREAM *p_stream, BOOLEAN val) {
  return bta_ma_stream_str(p_stream, val ? "yes" : "no");
}

// The largest 32-bit value, 4294967295, has ten digits and so fits text with its terminator.
BOOLEAN bta_ma_stream_value(tBTA_MA_STREAM *p_stream, UINT32 val) {
  char text[16];
  snprintf(text, sizeof(text), "%lu", (unsigned long)val);
  return bta_ma_stream_str(p_stream, text);
}

// Leading zero bytes are dropped whole, but each byte written keeps two digits: a handle ending in
// 01 0A after six zero bytes gives "010a". bta_ma_convert_hex_str_to_64bit_handle turns that back
// into the same eight bytes.
BOOLEAN bta_ma_stream_handle(tBTA_MA_STREAM *p_stream, const tBTA_MA_MSG_HANDLE handle) {
  int first = 0;
  while (first < BTA_MA_HANDLE_SIZE && handle[first] == 0)
    first++;
  char text[2 * BTA_MA_HANDLE_SIZE + 1];
  int len = 0;
  for (int i = first; i < BTA_MA_HANDLE_SIZE; i++)
    len += snprintf(&text[len], sizeof(text) - (size_t)len, "%02x", handle[i]);
  text[len] = 0;
  return bta_ma_stream_str(p_stream, text);
}

// Counts from the start of the buffer to p_next, so on a stream being read it gives the bytes
// consumed so far.
UINT16 bta_ma_stream_used_size(tBTA_MA_STREAM *p_stream) {
  if (p_stream == NULL || p_stream->type != BTA_MA_STREAM_TYPE_MEM)
    return 0;
  return (UINT16)(p_stream->u.mem.p_next - p_stream->u.mem.p_buffer);
}

/* The low 32 bits of the hexadecimal number at the start of the text, up to len characters;
 * reading stops at the first character that is not a hexadecimal digit. */
static UINT32 bta_ma_hex_value(const char *p, size_t len) {
  UINT32 v = 0;
  for (size_t i = 0; i < len; i++) {
    char c = p[i];
    UINT32 d;
    if (c >= '0' && c <= '9')
      d = (UINT32)(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = (UINT32)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = (UINT32)(c - 'A' + 10);
    else
      break;
    // Older digits are shifted out at the top, which is what keeps the low 32 bits: "123456789"
    // gives 0x23456789.
    v = (v << 4) | d;
  }
  return v;
}

// Shifts fix the byte order whatever the order of the host, as the handle is stored most
// significant byte first.
static void bta_ma_put_be32(UINT8 *p, UINT32 v) {
  p[0] = (UINT8)(v >> 24);
  p[1] = (UINT8)(v >> 16);
  p[2] = (UINT8)(v >> 8);
  p[3] = (UINT8)v;
}

void bta_ma_convert_hex_str_to_64bit_handle(const char *p_hex_str, tBTA_MA_MSG_HANDLE handle) {
  APPL_TRACE_EVENT("bta_mse_convert_hex_str_to_64bit_handle");
  memset(handle, 0, BTA_MA_HANDLE_SIZE);
  if (p_hex_str == NULL)
    return;
  size_t len = strlen(p_hex_str);
  // The last eight characters form the low word and those before them the high word. "123456789"
  // splits into "1" and "23456789", giving the bytes 00 00 00 01 23 45 67 89. With exactly eight
  // characters the high part is empty and gives 0.
  if (len >= 8) {
    bta_ma_put_be32(&handle[0], bta_ma_hex_value(p_hex_str, len - 8));
    bta_ma_put_be32(&handle[4], bta_ma_hex_value(p_hex_str + len - 8, 8));
  } else {
    bta_ma_put_be32(&handle[4], bta_ma_hex_value(p_hex_str, len));
  }
}

// The character is cleared first, so it is 0 whenever nothing could be read. The stream's status
// is not consulted; the end of a memory stream is found from its position alone.
BOOLEAN bta_ma_get_char(tBTA_MA_STREAM *p_stream, char *p_char) {
  *p_char = 0;
  if (p_stream == NULL)
    return FALSE;
  if (p_stream->type == BTA_MA_STREAM_TYPE_FILE) {
    return bta_ma_co_read(p_stream->u.file.fd, p_char, 1) == 1;
  }
  tBTA_MA_MEM_STREAM *p_mem = &p_stream->u.mem;
  if (p_mem->p_next >= p_mem->p_buffer + p_mem->size)
    return FALSE;
  *p_char = (char)*p_mem->p_next++;
  return TRUE;
}

// Reads up to a colon, which is consumed but not stored, so a following bta_ma_read_value starts
// just after it. A CR before any colon, the end of the stream or a tag too long gives -1 and an
// empty tag; the characters read by then stay consumed.
int bta_ma_read_tag(tBTA_MA_STREAM *p_stream, char *p_tag, UINT16 size) {
  int len = 0;
  char c;
  BOOLEAN started = FALSE;
  while (bta_ma_get_char(p_stream, &c)) {
    // Only blanks ahead of the tag are skipped; later ones become part of it.
    if (!started && (c == ' ' || c == '\t'))
      continue;
    started = TRUE;
    if (c == ':') {
      p_tag[len] = 0;
      return len;
    }
    // One place is kept for the terminator: with size 5, a tag of four characters still passes
    // when the colon follows, and a fifth character fails.
    if (c == '\r' || len >= BTA_MA_MAX_TAG_LEN || len + 1 >= size)
      break;
    p_tag[len++] = c;
  }
  if (size > 0)
    p_tag[0] = 0;
  return -1;
}

int bta_ma_read_value(tBTA_MA_STREAM *p_stream, char *p_value, UINT16 size) {
  int len = 0;
  char c;
  while (bta_ma_get_char(p_stream, &c)) {
    // The character after the CR is consumed too, so that the next tag starts at the beginning of
    // its line and not with a line feed.
    if (c == '\r') {
      (void)bta_ma_get_char(p_stream, &c); /* the LF */
      p_value[len] = 0;
      return len;
    }
    if (len >= BTA_MA_MAX_TAG_LEN || len + 1 >= size)
      break;
    p_value[len++] = c;
  }
  if (size > 0)
    p_value[0] = 0;
  return -1;
}

int bta_ma_get_tag(tBTA_MA_STREAM *p_stream, char *p_tag, UINT16 size) {
  int len = bta_ma_read_tag(p_stream, p_tag, size);
  return len < 0 ? 0 : len;
}

int bta_ma_get_value(tBTA_MA_STREAM *p_stream, char *p_value, UINT16 size) {
  int len = bta_ma_read_value(p_stream, p_value, size);
  return len < 0 ? 0 : len;
}

// Gives the text behind the leading semicolons: ";;TYPE=CELL" yields "TYPE=CELL" and 9. Later
// semicolons are copied as they are. No size is passed, so p_param must have room for
// BTA_MA_MAX_TAG_LEN + 1 characters.
int bta_ma_get_param(const char *p_src, char *p_param) {
  p_param[0] = 0;
  if (p_src == NULL || *p_src != ';')
    return 0;
  while (*p_src == ';')
    p_src++;
  if (*p_src == '\r' || *p_src == 0)
    return 0;
  int len = 0;
  while (p_src[len] != 0 && len < BTA_MA_MAX_TAG_LEN) {
    p_param[len] = p_src[len];
    len++;
  }
  p_param[len] = 0;
  return len;
}

// Returns null for values beyond the table and also for those within it that name no single type,
// such as 3.
const char *bta_ma_msg_typ_to_string(tBTA_MA_MSG_TYPE msg_typ) {
  if (msg_typ >= sizeof(bta_ma_msg_typ_name) / sizeof(bta_ma_msg_typ_name[0]))
    return NULL;
  return bta_ma_msg_typ_name[msg_typ];
}

const char *bta_ma_evt_typ_to_string(tBTA_MSE_NOTIF_TYPE notif_typ) {
  return notif_typ < BTA_MSE_NOTIF_TYPE_MAX ? bta_ma_notif_typ_name[notif_typ] : NULL;
}

const char *bta_ma_rcv_status_to_string(tBTA_MSE_CO_RCV_STATUS rcv_status) {
  return rcv_status < BTA_MSE_RCV_STATUS_MAX ? bta_ma_rcv_status_name[rcv_status] : NULL;
}

const char *bta_ma_encoding_to_string(tBTA_MA_BMSG_ENCODING encoding) {
  /* An unknown encoding is written with an empty name. */
  return encoding < BTA_MA_BMSG_ENC_UNKNOWN ? bmsg_body_encoding[encoding] : "";
}

const char *bta_ma_language_to_string(tBTA_MA_BMSG_LANGUAGE language) {
  return language < BTA_MA_BMSG_LANG_MAX ? bmsg_body_language[language] : "";
}

// The match is exact, including case. p_str must not be null, and *p_msg_type is set only on
// success, so a caller wanting a default sets it beforehand.
BOOLEAN bta_ma_str_to_msg_typ(const char *p_str, tBTA_MA_MSG_TYPE *p_msg_type) {
  for (UINT8 t = 0; t < sizeof(bta_ma_msg_typ_name) / sizeof(bta_ma_msg_typ_name[0]); t++) {
    // The null test must come first, since strcmp cannot take the table's empty slots.
    if (bta_ma_msg_typ_name[t] != NULL && strcmp(p_str, bta_ma_msg_typ_name[t]) == 0) {
      *p_msg_type = t;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN bta_ma_str_to_charset(const char *p_str, tBTA_MA_CHARSET *p_charset) {
  /* The builder writes NATIVE; peers write either form. */
  if (strcmp(p_str, "native") == 0 || strcmp(p_str, "NATIVE") == 0) {
    *p_charset = BTA_MA_CHARSET_NATIVE;
    return TRUE;
  }
  if (strcmp(p_str, "UTF-8") == 0) {
    *p_charset = BTA_MA_CHARSET_UTF_8;
    return TRUE;
  }
  return FALSE;
}

// BTA_MA_BMSG_ENC_UNKNOWN is never stored: an unmatched name returns FALSE, and it is for the
// caller to choose that value.
BOOLEAN bta_ma_str_to_encoding(const char *p_str, tBTA_MA_BMSG_ENCODING *p_encoding) {
  for (UINT8 e = 0; e < BTA_MA_BMSG_ENC_UNKNOWN; e++) {
    if (strcmp(p_str, bmsg_body_encoding[e]) == 0) {
      *p_encoding = e;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN bta_ma_str_to_language(const char *p_str, tBTA_MA_BMSG_LANGUAGE *p_language) {
  for (UINT8 l = 0; l < BTA_MA_BMSG_LANG_MAX; l++) {
    if (strcmp(p_str, bmsg_body_language[l]) == 0) {
      *p_language = l;
      return TRUE;
    }
  }
  return FALSE;
}
