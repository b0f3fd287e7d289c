/* Message objects: a bMessage kept as a tree of pool records (message, originator and
 * recipient vCards, nested envelopes, body, contents and their text fragments), written to a
 * stream as bMessage text and parsed back, and the streams (a caller's memory buffer or a file)
 * the message access modules write and read through. */
#ifndef BTA_MA_API_H
#define BTA_MA_API_H

#include "include/data_types.h"

/* bta_ma_def.h adds further values of this type (3, 6 and 12), so a test for failure compares with
   BTA_MA_STATUS_OK and not with BTA_MA_STATUS_FAIL alone. */
typedef UINT8 tBTA_MA_STATUS;
#define BTA_MA_STATUS_OK 0
#define BTA_MA_STATUS_FAIL 1

/* An 8-byte message handle, most significant byte first. */
#define BTA_MA_HANDLE_SIZE 8
/* Being an array type, a handle is copied with memcpy and compared with memcmp. As a parameter it
   becomes a pointer, so a callee writes into the caller's bytes and must use BTA_MA_HANDLE_SIZE,
   because sizeof would give the size of a pointer. */
typedef UINT8 tBTA_MA_MSG_HANDLE[BTA_MA_HANDLE_SIZE];

/* The types are single bits, yet bta_ma_util.cc also uses the value as an index into its name
   table. A further bit, 16, would need that table to grow to 17 entries. */
typedef UINT8 tBTA_MA_MSG_TYPE;
#define BTA_MA_MSG_TYPE_NONE 0
#define BTA_MA_MSG_TYPE_EMAIL 1
#define BTA_MA_MSG_TYPE_SMS_GSM 2
#define BTA_MA_MSG_TYPE_SMS_CDMA 4
#define BTA_MA_MSG_TYPE_MMS 8

/* Each value below BTA_MA_BMSG_ENC_UNKNOWN is the index of its name in bmsg_body_encoding, so a
   new encoding goes into both lists at the same position. UNKNOWN stays last because it is also
   the table's size. */
typedef UINT8 tBTA_MA_BMSG_ENCODING;
#define BTA_MA_BMSG_ENC_8BIT 0
#define BTA_MA_BMSG_ENC_G7BIT 1
#define BTA_MA_BMSG_ENC_G7BITEXT 2
#define BTA_MA_BMSG_ENC_GUCS2 3
#define BTA_MA_BMSG_ENC_G8BIT 4
#define BTA_MA_BMSG_ENC_C8BIT 5
#define BTA_MA_BMSG_ENC_CEPM 6
#define BTA_MA_BMSG_ENC_C7ASCII 7
#define BTA_MA_BMSG_ENC_CIA5 8
#define BTA_MA_BMSG_ENC_CUNICODE 9
#define BTA_MA_BMSG_ENC_CSJIS 10
#define BTA_MA_BMSG_ENC_CKOREAN 11
#define BTA_MA_BMSG_ENC_CLATINHEB 12
#define BTA_MA_BMSG_ENC_CLATIN 13
#define BTA_MA_BMSG_ENC_UNKNOWN 14

/* These values index bmsg_body_language in the same way. BTA_MA_BMSG_LANG_MAX is a bound and not a
   language. */
typedef UINT8 tBTA_MA_BMSG_LANGUAGE;
#define BTA_MA_BMSG_LANG_UNSPECIFIED 0
#define BTA_MA_BMSG_LANG_UNKNOWN 1
#define BTA_MA_BMSG_LANG_SPANISH 2
#define BTA_MA_BMSG_LANG_TURKISH 3
#define BTA_MA_BMSG_LANG_PORTUGUESE 4
#define BTA_MA_BMSG_LANG_ENGLISH 5
#define BTA_MA_BMSG_LANG_FRENCH 6
#define BTA_MA_BMSG_LANG_JAPANESE 7
#define BTA_MA_BMSG_LANG_KOREAN 8
#define BTA_MA_BMSG_LANG_CHINESE 9
#define BTA_MA_BMSG_LANG_HEBREW 10
#define BTA_MA_BMSG_LANG_MAX 11

/* bta_ma_str_to_charset yields only NATIVE or UTF_8. For other text it returns FALSE and leaves
   the caller's variable as it was. */
typedef UINT8 tBTA_MA_CHARSET;
#define BTA_MA_CHARSET_NATIVE 0
#define BTA_MA_CHARSET_UTF_8 1
#define BTA_MA_CHARSET_UNKNOWN 2

typedef UINT8 tBTA_MA_VCARD_VERSION;
#define BTA_MA_VCARD_VERSION_21 0
#define BTA_MA_VCARD_VERSION_30 1

/* Selects the slot of p_prop in a vCard, so values must stay below BTA_MA_VCARD_PROP_MAX, the size
   of that array. */
typedef UINT8 tBTA_MA_VCARD_PROP;
#define BTA_MA_VCARD_PROP_N 0
#define BTA_MA_VCARD_PROP_FN 1
#define BTA_MA_VCARD_PROP_TEL 2
#define BTA_MA_VCARD_PROP_EMAIL 3
#define BTA_MA_VCARD_PROP_MAX 4

/* Notification types and receive states named by the conversion functions. */
typedef UINT8 tBTA_MSE_NOTIF_TYPE;
/* Both the size of the notification name table and the bound checked before it is indexed; raising
   it without adding a name would leave a null entry. */
#define BTA_MSE_NOTIF_TYPE_MAX 10
typedef UINT8 tBTA_MSE_CO_RCV_STATUS;
#define BTA_MSE_RCV_STATUS_MAX 3

/* One occurrence of a property. Its kind is not stored here but follows from the p_prop slot whose
   list holds it. */
typedef struct tBTA_MA_VCARD_PROPERTY {
  char *p_param;
  char *p_value;
  struct tBTA_MA_VCARD_PROPERTY *p_next;
} tBTA_MA_VCARD_PROPERTY;

typedef struct tBTA_MA_BMSG_VCARD {
  tBTA_MA_VCARD_VERSION version;
  /* One list for each kind: a card with two telephone numbers has both on
     p_prop[BTA_MA_VCARD_PROP_TEL], linked through p_next. */
  tBTA_MA_VCARD_PROPERTY *p_prop[BTA_MA_VCARD_PROP_MAX];
  struct tBTA_MA_BMSG_VCARD *p_next;
} tBTA_MA_BMSG_VCARD;

typedef struct tBTA_MA_BMSG_MESSAGE {
  char *p_text;
  struct tBTA_MA_BMSG_MESSAGE *p_next;
} tBTA_MA_BMSG_MESSAGE;

/* The text is a list of fragments starting at p_message, so a reader has to walk the fragments to
   get the whole of it. */
typedef struct tBTA_MA_BMSG_CONTENT {
  tBTA_MA_BMSG_MESSAGE *p_message;
  tBTA_MA_BMSG_MESSAGE *p_last; /* last text added, then the read cursor */
  struct tBTA_MA_BMSG_CONTENT *p_next;
} tBTA_MA_BMSG_CONTENT;

typedef struct {
  UINT16 part_id;
  /* The functions below can read this flag, but none is declared to set it directly. */
  BOOLEAN is_multipart;
  tBTA_MA_BMSG_ENCODING encoding;
  tBTA_MA_BMSG_LANGUAGE language;
  tBTA_MA_CHARSET charset;
  tBTA_MA_BMSG_CONTENT *p_content;
} tBTA_MA_BMSG_BODY;

typedef struct tBTA_MA_BMSG_ENVELOPE {
  tBTA_MA_BMSG_VCARD *p_recip;
  /* The envelope nested inside this one, not a sibling: the levels form a single chain from
     p_envelope of the message inwards. */
  struct tBTA_MA_BMSG_ENVELOPE *p_next;
  tBTA_MA_BMSG_BODY *p_body;
} tBTA_MA_BMSG_ENVELOPE;

typedef struct {
  BOOLEAN read_sts;
  tBTA_MA_MSG_TYPE msg_type;
  char *p_folder;
  tBTA_MA_BMSG_VCARD *p_orig;
  tBTA_MA_BMSG_ENVELOPE *p_envelope;
} tBTA_MA_BMSG;

/* Streams. */
#define BTA_MA_STREAM_TYPE_MEM 0
#define BTA_MA_STREAM_TYPE_FILE 1
#define BTA_MA_STREAM_OK 0
#define BTA_MA_STREAM_FULL 1
#define BTA_MA_STREAM_OPEN_FAIL 2

/* p_next stays between p_buffer and p_buffer + size. It is the position for writing and for
   reading alike, so reading straight after writing would start behind the written text. The 16-bit
   size limits a buffer to 65535 bytes. */
typedef struct {
  UINT16 size;
  UINT8 *p_buffer;
  UINT8 *p_next;
} tBTA_MA_MEM_STREAM;

typedef struct {
  int fd;
} tBTA_MA_FILE_STREAM;

/* type tells which member of u is valid and has to be checked before either is touched, since the
   two share storage. */
typedef struct {
  UINT8 type;
  UINT8 status;
  union {
    tBTA_MA_MEM_STREAM mem;
    tBTA_MA_FILE_STREAM file;
  } u;
} tBTA_MA_STREAM;

/* The message tree. Every function takes a null record and then does nothing. */
tBTA_MA_BMSG *BTA_MaBmsgCreate(void);
void BTA_MaBmsgFree(tBTA_MA_BMSG *p_msg);
void BTA_MaBmsgSetReadSts(tBTA_MA_BMSG *p_msg, BOOLEAN read_sts);
BOOLEAN BTA_MaBmsgGetReadSts(tBTA_MA_BMSG *p_msg);
void BTA_MaBmsgSetMsgType(tBTA_MA_BMSG *p_msg, tBTA_MA_MSG_TYPE msg_type);
tBTA_MA_MSG_TYPE BTA_MaBmsgGetMsgType(tBTA_MA_BMSG *p_msg);
void BTA_MaBmsgSetFolder(tBTA_MA_BMSG *p_msg, const char *p_folder);
char *BTA_MaBmsgGetFolder(tBTA_MA_BMSG *p_msg);
tBTA_MA_BMSG_VCARD *BTA_MaBmsgAddOrigToBmsg(tBTA_MA_BMSG *p_msg);
tBTA_MA_BMSG_VCARD *BTA_MaBmsgGetOrigFromBmsg(tBTA_MA_BMSG *p_msg);
tBTA_MA_BMSG_ENVELOPE *BTA_MaBmsgAddEnvToBmsg(tBTA_MA_BMSG *p_msg);
tBTA_MA_BMSG_ENVELOPE *BTA_MaBmsgAddEnvToEnv(tBTA_MA_BMSG_ENVELOPE *p_env);
tBTA_MA_BMSG_ENVELOPE *BTA_MaBmsgGetEnv(tBTA_MA_BMSG *p_msg);
tBTA_MA_BMSG_ENVELOPE *BTA_MaBmsgGetNextEnv(tBTA_MA_BMSG_ENVELOPE *p_env);
tBTA_MA_BMSG_VCARD *BTA_MaBmsgAddRecipToEnv(tBTA_MA_BMSG_ENVELOPE *p_env);
tBTA_MA_BMSG_VCARD *BTA_MaBmsgGetRecipFromEnv(tBTA_MA_BMSG_ENVELOPE *p_env);
tBTA_MA_BMSG_BODY *BTA_MaBmsgAddBodyToEnv(tBTA_MA_BMSG_ENVELOPE *p_env);
tBTA_MA_BMSG_BODY *BTA_MaBmsgGetBodyFromEnv(tBTA_MA_BMSG_ENVELOPE *p_env);
void BTA_MaBmsgSetBodyEncoding(tBTA_MA_BMSG_BODY *p_body, tBTA_MA_BMSG_ENCODING encoding);
tBTA_MA_BMSG_ENCODING BTA_MaBmsgGetBodyEncoding(tBTA_MA_BMSG_BODY *p_body);
void BTA_MaBmsgSetBodyPartid(tBTA_MA_BMSG_BODY *p_body, UINT16 part_id);
UINT16 BTA_MaBmsgGetBodyPartid(tBTA_MA_BMSG_BODY *p_body);
BOOLEAN BTA_MaBmsgIsBodyMultiPart(tBTA_MA_BMSG_BODY *p_body);
void BTA_MaBmsgSetBodyCharset(tBTA_MA_BMSG_BODY *p_body, tBTA_MA_CHARSET charset);
tBTA_MA_CHARSET BTA_MaBmsgGetBodyCharset(tBTA_MA_BMSG_BODY *p_body);
void BTA_MaBmsgSetBodyLanguage(tBTA_MA_BMSG_BODY *p_body, tBTA_MA_BMSG_LANGUAGE language);
tBTA_MA_BMSG_LANGUAGE BTA_MaBmsgGetBodyLanguage(tBTA_MA_BMSG_BODY *p_body);
tBTA_MA_BMSG_CONTENT *BTA_MaBmsgAddContentToBody(tBTA_MA_BMSG_BODY *p_body);
tBTA_MA_BMSG_CONTENT *BTA_MaBmsgGetContentFromBody(tBTA_MA_BMSG_BODY *p_body);
tBTA_MA_BMSG_CONTENT *BTA_MaBmsgGetNextContent(tBTA_MA_BMSG_CONTENT *p_content);
void BTA_MaBmsgAddMsgContent(tBTA_MA_BMSG_CONTENT *p_content, const char *p_text);
char *BTA_MaBmsgGetMsgContent(tBTA_MA_BMSG_CONTENT *p_content);
/* Takes the content and not a fragment, so the position is kept in the content itself; two walks
   over one content would disturb each other. */
char *BTA_MaBmsgGetNextMsgContent(tBTA_MA_BMSG_CONTENT *p_content);
tBTA_MA_BMSG_VCARD *BTA_MaBmsgGetNextVcard(tBTA_MA_BMSG_VCARD *p_vcard);
void BTA_MaBmsgSetVcardVersion(tBTA_MA_BMSG_VCARD *p_vcard, tBTA_MA_VCARD_VERSION version);
tBTA_MA_VCARD_VERSION BTA_MaBmsgGetVcardVersion(tBTA_MA_BMSG_VCARD *p_vcard);
/* The value comes before the parameter, the reverse of the order in tBTA_MA_VCARD_PROPERTY. Both
   are plain strings, so the compiler does not notice if they are swapped. */
tBTA_MA_VCARD_PROPERTY *BTA_MaBmsgAddVcardProp(tBTA_MA_BMSG_VCARD *p_vcard,
                                               tBTA_MA_VCARD_PROP prop, const char *p_value,
                                               const char *p_param);
tBTA_MA_VCARD_PROPERTY *BTA_MaBmsgGetVcardProp(tBTA_MA_BMSG_VCARD *p_vcard,
                                               tBTA_MA_VCARD_PROP prop);
tBTA_MA_VCARD_PROPERTY *BTA_MaBmsgGetNextVcardProp(tBTA_MA_VCARD_PROPERTY *p_prop);
char *BTA_MaBmsgGetVcardPropValue(tBTA_MA_VCARD_PROPERTY *p_prop);
char *BTA_MaBmsgGetVcardPropParam(tBTA_MA_VCARD_PROPERTY *p_prop);

/* bMessage text and streams. */
tBTA_MA_STATUS BTA_MaBuildMapBmsgObj(tBTA_MA_BMSG *p_msg, tBTA_MA_STREAM *p_stream);
/* Fills a message record the caller already has, such as one from BTA_MaBmsgCreate, instead of
   returning a new one. */
tBTA_MA_STATUS BTA_MaParseMapBmsgObj(tBTA_MA_BMSG *p_msg, tBTA_MA_STREAM *p_stream);
/* The stream keeps pointers into the buffer, so the buffer must outlive the use of the stream. */
BOOLEAN BTA_MaInitMemStream(tBTA_MA_STREAM *p_stream, UINT8 *p_buffer, UINT16 size);
/* The file is opened with the application layer's open flags (BTA_FS_O_*); a file created is
 * the owner's alone and a symbolic link at the last component is refused. */
BOOLEAN BTA_MaInitFileStream(tBTA_MA_STREAM *p_stream, const char *p_path, int oflags);
void BTA_MaCloseStream(tBTA_MA_STREAM *p_stream);

#endif /* BTA_MA_API_H */
