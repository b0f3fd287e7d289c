/* The bMessage tree (pool records, every string copied), its writer and its parser. */
#include "bta/ma/bta_ma_api.h"

#include <stdlib.h>
#include <string.h>

#include "bta/ma/bta_ma_co.h"
#include "bta/ma/bta_ma_util.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Holds a bMessage as a tree in memory, writes it out as text and builds it again from text. The
// message owns its originator vCards and a chain of nested envelopes; an envelope owns recipients
// and at most one body, whose contents are lists of text fragments. Strings are copied in, and the
// getters hand out pointers into the tree that last until the node is replaced or BTA_MaBmsgFree
// releases it. The parser fills the tree through the same Add functions that callers use. Both
// directions need a stream set up by one of the init functions first.
#define BTA_MA_CRLF "\r\n"
/* Bytes of "BEGIN:MSG" CRLF and CRLF "END:MSG" CRLF around a content's text. */
#define BTA_MA_MSG_FRAME_LEN 22
/* Bytes of "BEGIN:MSG" CRLF "END:MSG" CRLF of a content without text. */
#define BTA_MA_EMPTY_MSG_LEN 20
/* Fragments of message text handed to a content hold at most this many characters. */
#define BTA_MA_WORK_BUF_LEN 100
/* Envelopes nest at most this deep. */
#define BTA_MA_MAX_ENV_DEPTH 3

// Indexed by the property kind, so the order must match the BTA_MA_VCARD_PROP_ values. The writer
// and the parser both take their tags from here.
static const char *const vcard_prop_name[BTA_MA_VCARD_PROP_MAX] = {"N", "FN", "TEL", "EMAIL"};

// Returns zeroed memory, which the tree relies on: a new node starts with empty lists, NULL
// strings and cleared flags without further setup.
static void *bta_ma_alloc(UINT16 size) {
  void *p = GKI_getbuf(size);
  if (p == NULL)
    APPL_TRACE_ERROR("Unable to allocate buffer for size=%d", size);
  else
    memset(p, 0, size);
  return p;
}

// NULL comes back for a NULL string and also for a failed copy, so a caller that must tell them
// apart has to test its argument first.
static char *bta_ma_strdup(const char *p_str) {
  if (p_str == NULL)
    return NULL;
  size_t len = strlen(p_str);
  // Compared as size_t before the cast to UINT16 below, which would turn a need of 65537 bytes
  // into 1.
  if (len + 1 > GKI_MAX_BUF_SIZE) {
    APPL_TRACE_ERROR("Unable to allocate buffer for size=%d", (int)(len + 1));
    return NULL;
  }
  char *p = (char *)bta_ma_alloc((UINT16)(len + 1));
  if (p != NULL)
    memcpy(p, p_str, len + 1);
  return p;
}

// Accepts NULL, so optional strings such as a property's parameter can be released without a test.
static void bta_ma_free(void *p) {
  if (p != NULL)
    GKI_freebuf(p);
}

/* ---- freeing ---- */

static void bta_ma_free_vcards(tBTA_MA_BMSG_VCARD *p_vcard) {
  while (p_vcard != NULL) {
    for (int k = 0; k < BTA_MA_VCARD_PROP_MAX; k++) {
      tBTA_MA_VCARD_PROPERTY *p_prop = p_vcard->p_prop[k];
      while (p_prop != NULL) {
        // The link is read before the node is freed; the other lists here are released in the same
        // order.
        tBTA_MA_VCARD_PROPERTY *p_next = p_prop->p_next;
        bta_ma_free(p_prop->p_param);
        bta_ma_free(p_prop->p_value);
        bta_ma_free(p_prop);
        p_prop = p_next;
      }
    }
    tBTA_MA_BMSG_VCARD *p_next = p_vcard->p_next;
    bta_ma_free(p_vcard);
    p_vcard = p_next;
  }
}

static void bta_ma_free_body(tBTA_MA_BMSG_BODY *p_body) {
  if (p_body == NULL)
    return;
  tBTA_MA_BMSG_CONTENT *p_content = p_body->p_content;
  while (p_content != NULL) {
    tBTA_MA_BMSG_MESSAGE *p_text = p_content->p_message;
    while (p_text != NULL) {
      tBTA_MA_BMSG_MESSAGE *p_next = p_text->p_next;
      bta_ma_free(p_text->p_text);
      bta_ma_free(p_text);
      p_text = p_next;
    }
    tBTA_MA_BMSG_CONTENT *p_next = p_content->p_next;
    bta_ma_free(p_content);
    p_content = p_next;
  }
  bta_ma_free(p_body);
}

// p_next leads to the envelope nested inside this one, so freeing an envelope takes everything
// within it along.
static void bta_ma_free_envelopes(tBTA_MA_BMSG_ENVELOPE *p_env) {
  while (p_env != NULL) {
    bta_ma_free_vcards(p_env->p_recip);
    bta_ma_free_body(p_env->p_body);
    tBTA_MA_BMSG_ENVELOPE *p_next = p_env->p_next;
    bta_ma_free(p_env);
    p_env = p_next;
  }
}

/* ---- the tree ---- */

tBTA_MA_BMSG *BTA_MaBmsgCreate(void) {
  // The zeroed message reads as unread, with no folder, originator or envelope.
  tBTA_MA_BMSG *p_msg = (tBTA_MA_BMSG *)bta_ma_alloc(sizeof(tBTA_MA_BMSG));
  if (p_msg == NULL)
    APPL_TRACE_ERROR("BTA_MaBmsgCreate failed");
  return p_msg;
}

void BTA_MaBmsgFree(tBTA_MA_BMSG *p_msg) {
  if (p_msg == NULL)
    return;
  bta_ma_free(p_msg->p_folder);
  bta_ma_free_vcards(p_msg->p_orig);
  bta_ma_free_envelopes(p_msg->p_envelope);
  bta_ma_free(p_msg);
}

void BTA_MaBmsgSetReadSts(tBTA_MA_BMSG *p_msg, BOOLEAN read_sts) {
  if (p_msg != NULL)
    p_msg->read_sts = read_sts;
}

BOOLEAN BTA_MaBmsgGetReadSts(tBTA_MA_BMSG *p_msg) { return p_msg ? p_msg->read_sts : FALSE; }

void BTA_MaBmsgSetMsgType(tBTA_MA_BMSG *p_msg, tBTA_MA_MSG_TYPE msg_type) {
  if (p_msg != NULL)
    p_msg->msg_type = msg_type;
}

tBTA_MA_MSG_TYPE BTA_MaBmsgGetMsgType(tBTA_MA_BMSG *p_msg) { return p_msg ? p_msg->msg_type : 0; }

void BTA_MaBmsgSetFolder(tBTA_MA_BMSG *p_msg, const char *p_folder) {
  if (p_msg == NULL)
    return;
  // Copied before the old string is freed, so passing the pointer from BTA_MaBmsgGetFolder works.
  // A NULL folder, or a copy that fails, leaves the message without one.
  char *p_copy = bta_ma_strdup(p_folder);
  bta_ma_free(p_msg->p_folder);
  p_msg->p_folder = p_copy;
}

char *BTA_MaBmsgGetFolder(tBTA_MA_BMSG *p_msg) { return p_msg ? p_msg->p_folder : NULL; }

// Appends at the tail, so vCards are written in the order they were added. Walking the address of
// each link lets an empty list and a longer one end in the same assignment.
static tBTA_MA_BMSG_VCARD *bta_ma_append_vcard(tBTA_MA_BMSG_VCARD **pp_list) {
  tBTA_MA_BMSG_VCARD *p_vcard = (tBTA_MA_BMSG_VCARD *)bta_ma_alloc(sizeof(tBTA_MA_BMSG_VCARD));
  if (p_vcard == NULL)
    return NULL;
  while (*pp_list != NULL)
    pp_list = &(*pp_list)->p_next;
  *pp_list = p_vcard;
  return p_vcard;
}

tBTA_MA_BMSG_VCARD *BTA_MaBmsgAddOrigToBmsg(tBTA_MA_BMSG *p_msg) {
  return p_msg ? bta_ma_append_vcard(&p_msg->p_orig) : NULL;
}

tBTA_MA_BMSG_VCARD *BTA_MaBmsgGetOrigFromBmsg(tBTA_MA_BMSG *p_msg) {
  return p_msg ? p_msg->p_orig : NULL;
}

// A message has a single outermost envelope, so a second call replaces the first and frees all of
// it. Pointers into the old envelope are invalid afterwards.
tBTA_MA_BMSG_ENVELOPE *BTA_MaBmsgAddEnvToBmsg(tBTA_MA_BMSG *p_msg) {
  if (p_msg == NULL)
    return NULL;
  tBTA_MA_BMSG_ENVELOPE *p_env =
      (tBTA_MA_BMSG_ENVELOPE *)bta_ma_alloc(sizeof(tBTA_MA_BMSG_ENVELOPE));
  // The old envelope is given up only once the new one exists; a failed allocation leaves the
  // message as it was.
  if (p_env != NULL) {
    bta_ma_free_envelopes(p_msg->p_envelope);
    p_msg->p_envelope = p_env;
  }
  return p_env;
}

// Nests a new envelope directly inside p_env. Whatever was nested there before is freed, down to
// the innermost envelope.
tBTA_MA_BMSG_ENVELOPE *BTA_MaBmsgAddEnvToEnv(tBTA_MA_BMSG_ENVELOPE *p_env) {
  if (p_env == NULL)
    return NULL;
  tBTA_MA_BMSG_ENVELOPE *p_new =
      (tBTA_MA_BMSG_ENVELOPE *)bta_ma_alloc(sizeof(tBTA_MA_BMSG_ENVELOPE));
  if (p_new != NULL) {
    bta_ma_free_envelopes(p_env->p_next);
    p_env->p_next = p_new;
  }
  return p_new;
}

tBTA_MA_BMSG_ENVELOPE *BTA_MaBmsgGetEnv(tBTA_MA_BMSG *p_msg) {
  return p_msg ? p_msg->p_envelope : NULL;
}

// Goes one level inward, not to a sibling; NULL means that p_env is the innermost.
tBTA_MA_BMSG_ENVELOPE *BTA_MaBmsgGetNextEnv(tBTA_MA_BMSG_ENVELOPE *p_env) {
  return p_env ? p_env->p_next : NULL;
}

tBTA_MA_BMSG_VCARD *BTA_MaBmsgAddRecipToEnv(tBTA_MA_BMSG_ENVELOPE *p_env) {
  return p_env ? bta_ma_append_vcard(&p_env->p_recip) : NULL;
}

tBTA_MA_BMSG_VCARD *BTA_MaBmsgGetRecipFromEnv(tBTA_MA_BMSG_ENVELOPE *p_env) {
  return p_env ? p_env->p_recip : NULL;
}

tBTA_MA_BMSG_BODY *BTA_MaBmsgAddBodyToEnv(tBTA_MA_BMSG_ENVELOPE *p_env) {
  if (p_env == NULL)
    return NULL;
  // Here the old body goes first, so after a failed allocation the envelope has no body at all.
  bta_ma_free_body(p_env->p_body);
  p_env->p_body = (tBTA_MA_BMSG_BODY *)bta_ma_alloc(sizeof(tBTA_MA_BMSG_BODY));
  return p_env->p_body;
}

tBTA_MA_BMSG_BODY *BTA_MaBmsgGetBodyFromEnv(tBTA_MA_BMSG_ENVELOPE *p_env) {
  return p_env ? p_env->p_body : NULL;
}

void BTA_MaBmsgSetBodyEncoding(tBTA_MA_BMSG_BODY *p_body, tBTA_MA_BMSG_ENCODING encoding) {
  if (p_body != NULL)
    p_body->encoding = encoding;
}

tBTA_MA_BMSG_ENCODING BTA_MaBmsgGetBodyEncoding(tBTA_MA_BMSG_BODY *p_body) {
  return p_body ? p_body->encoding : 0;
}

// Setting an id also marks the body as multipart, and no function here clears that mark again.
void BTA_MaBmsgSetBodyPartid(tBTA_MA_BMSG_BODY *p_body, UINT16 part_id) {
  if (p_body != NULL) {
    p_body->part_id = part_id;
    p_body->is_multipart = TRUE;
  }
}

UINT16 BTA_MaBmsgGetBodyPartid(tBTA_MA_BMSG_BODY *p_body) { return p_body ? p_body->part_id : 0; }

BOOLEAN BTA_MaBmsgIsBodyMultiPart(tBTA_MA_BMSG_BODY *p_body) {
  return p_body ? p_body->is_multipart : FALSE;
}

void BTA_MaBmsgSetBodyCharset(tBTA_MA_BMSG_BODY *p_body, tBTA_MA_CHARSET charset) {
  if (p_body != NULL)
    p_body->charset = charset;
}

tBTA_MA_CHARSET BTA_MaBmsgGetBodyCharset(tBTA_MA_BMSG_BODY *p_body) {
  return p_body ? p_body->charset : BTA_MA_CHARSET_UNKNOWN;
}

void BTA_MaBmsgSetBodyLanguage(tBTA_MA_BMSG_BODY *p_body, tBTA_MA_BMSG_LANGUAGE language) {
  if (p_body != NULL)
    p_body->language = language;
}

tBTA_MA_BMSG_LANGUAGE BTA_MaBmsgGetBodyLanguage(tBTA_MA_BMSG_BODY *p_body) {
  return p_body ? p_body->language : 0;
}

tBTA_MA_BMSG_CONTENT *BTA_MaBmsgAddContentToBody(tBTA_MA_BMSG_BODY *p_body) {
  if (p_body == NULL)
    return NULL;
  tBTA_MA_BMSG_CONTENT *p_content =
      (tBTA_MA_BMSG_CONTENT *)bta_ma_alloc(sizeof(tBTA_MA_BMSG_CONTENT));
  if (p_content == NULL)
    return NULL;
  // Appended at the tail, because the order of the contents is the order in which their messages
  // are written.
  tBTA_MA_BMSG_CONTENT **pp = &p_body->p_content;
  while (*pp != NULL)
    pp = &(*pp)->p_next;
  *pp = p_content;
  return p_content;
}

tBTA_MA_BMSG_CONTENT *BTA_MaBmsgGetContentFromBody(tBTA_MA_BMSG_BODY *p_body) {
  return p_body ? p_body->p_content : NULL;
}

tBTA_MA_BMSG_CONTENT *BTA_MaBmsgGetNextContent(tBTA_MA_BMSG_CONTENT *p_content) {
  return p_content ? p_content->p_next : NULL;
}

// Adds one more fragment; the fragments of a content together form its text, with nothing put
// between them when written.
void BTA_MaBmsgAddMsgContent(tBTA_MA_BMSG_CONTENT *p_content, const char *p_text) {
  if (p_content == NULL || p_text == NULL)
    return;
  tBTA_MA_BMSG_MESSAGE *p_msg = (tBTA_MA_BMSG_MESSAGE *)bta_ma_alloc(sizeof(tBTA_MA_BMSG_MESSAGE));
  if (p_msg == NULL)
    return;
  p_msg->p_text = bta_ma_strdup(p_text);
  // A node without text is never linked in, so the writer and the length count can use p_text
  // without a test.
  if (p_msg->p_text == NULL) {
    bta_ma_free(p_msg);
    return;
  }
  if (p_content->p_message == NULL) {
    p_content->p_message = p_msg;
  } else {
    // p_last serves both as a hint for appending and as the reading position of the getters. It
    // may therefore stand in the middle, or be NULL after a full read, and the walk goes on from
    // there to the real tail.
    tBTA_MA_BMSG_MESSAGE *p_last = p_content->p_last ? p_content->p_last : p_content->p_message;
    while (p_last->p_next != NULL)
      p_last = p_last->p_next;
    p_last->p_next = p_msg;
  }
  // Adding moves the reading position too: BTA_MaBmsgGetNextMsgContent then returns NULL until
  // BTA_MaBmsgGetMsgContent starts again at the first fragment.
  p_content->p_last = p_msg;
}

// Restarts the reading at the first fragment. The position is kept in the content itself, so two
// readers of one content disturb each other.
char *BTA_MaBmsgGetMsgContent(tBTA_MA_BMSG_CONTENT *p_content) {
  if (p_content == NULL)
    return NULL;
  p_content->p_last = p_content->p_message;
  return p_content->p_last ? p_content->p_last->p_text : NULL;
}

char *BTA_MaBmsgGetNextMsgContent(tBTA_MA_BMSG_CONTENT *p_content) {
  if (p_content == NULL || p_content->p_last == NULL)
    return NULL;
  // Past the last fragment the position becomes NULL, and further calls keep returning NULL.
  p_content->p_last = p_content->p_last->p_next;
  return p_content->p_last ? p_content->p_last->p_text : NULL;
}

tBTA_MA_BMSG_VCARD *BTA_MaBmsgGetNextVcard(tBTA_MA_BMSG_VCARD *p_vcard) {
  return p_vcard ? p_vcard->p_next : NULL;
}

void BTA_MaBmsgSetVcardVersion(tBTA_MA_BMSG_VCARD *p_vcard, tBTA_MA_VCARD_VERSION version) {
  if (p_vcard != NULL)
    p_vcard->version = version;
}

tBTA_MA_VCARD_VERSION BTA_MaBmsgGetVcardVersion(tBTA_MA_BMSG_VCARD *p_vcard) {
  return p_vcard ? p_vcard->version : 0;
}

tBTA_MA_VCARD_PROPERTY *BTA_MaBmsgAddVcardProp(tBTA_MA_BMSG_VCARD *p_vcard,
                                               tBTA_MA_VCARD_PROP prop, const char *p_value,
                                               const char *p_param) {
  // The kind is used as an index into p_prop, so values outside the array are refused here.
  if (p_vcard == NULL || prop >= BTA_MA_VCARD_PROP_MAX)
    return NULL;
  tBTA_MA_VCARD_PROPERTY *p_prop =
      (tBTA_MA_VCARD_PROPERTY *)bta_ma_alloc(sizeof(tBTA_MA_VCARD_PROPERTY));
  if (p_prop == NULL)
    return NULL;
  // Either string may end up NULL. The writer treats a NULL value like an empty one and leaves the
  // parameter part out when p_param is NULL.
  p_prop->p_value = bta_ma_strdup(p_value);
  p_prop->p_param = bta_ma_strdup(p_param);
  // Properties of one kind form a list, so a vCard can hold several telephone numbers and keep
  // their order.
  tBTA_MA_VCARD_PROPERTY **pp = &p_vcard->p_prop[prop];
  while (*pp != NULL)
    pp = &(*pp)->p_next;
  *pp = p_prop;
  return p_prop;
}

tBTA_MA_VCARD_PROPERTY *BTA_MaBmsgGetVcardProp(tBTA_MA_BMSG_VCARD *p_vcard,
                                               tBTA_MA_VCARD_PROP prop) {
  if (p_vcard == NULL || prop >= BTA_MA_VCARD_PROP_MAX)
    return NULL;
  return p_vcard->p_prop[prop];
}

tBTA_MA_VCARD_PROPERTY *BTA_MaBmsgGetNextVcardProp(tBTA_MA_VCARD_PROPERTY *p_prop) {
  return p_prop ? p_prop->p_next : NULL;
}

char *BTA_MaBmsgGetVcardPropValue(tBTA_MA_VCARD_PROPERTY *p_prop) {
  return p_prop ? p_prop->p_value : NULL;
}

char *BTA_MaBmsgGetVcardPropParam(tBTA_MA_VCARD_PROPERTY *p_prop) {
  return p_prop ? p_prop->p_param : NULL;
}

/* ---- writing ---- */

static void bta_ma_line(tBTA_MA_STREAM *p_stream, const char *p_tag, const char *p_value) {
  // The line break goes before the line, not after it. The first line of an object is therefore
  // written without this helper, and the last one brings its own closing CRLF.
  bta_ma_stream_str(p_stream, BTA_MA_CRLF);
  bta_ma_stream_str(p_stream, p_tag);
  bta_ma_stream_str(p_stream, p_value);
}

static void bta_ma_build_vcard(tBTA_MA_BMSG_VCARD *p_vcard, tBTA_MA_STREAM *p_stream) {
  bta_ma_line(p_stream, "BEGIN:VCARD", NULL);
  bta_ma_line(p_stream, "VERSION:", p_vcard->version == BTA_MA_VCARD_VERSION_21 ? "2.1" : "3.0");
  for (int k = 0; k < BTA_MA_VCARD_PROP_MAX; k++) {
    // N is required in each vCard written, FN in those that are not version 2.1. A required
    // property that is absent still gets a line with an empty value, such as "N:".
    BOOLEAN mandatory = k == BTA_MA_VCARD_PROP_N ||
                        (k == BTA_MA_VCARD_PROP_FN && p_vcard->version != BTA_MA_VCARD_VERSION_21);
    if (p_vcard->p_prop[k] == NULL && mandatory) {
      bta_ma_line(p_stream, vcard_prop_name[k], ":");
      continue;
    }
    for (tBTA_MA_VCARD_PROPERTY *p = p_vcard->p_prop[k]; p != NULL; p = p->p_next) {
      BOOLEAN has_value = p->p_value != NULL && p->p_value[0] != 0;
      // An optional property without a value is left out altogether, while a required one goes on
      // and gets its line.
      if (!has_value && !mandatory)
        continue;
      bta_ma_line(p_stream, vcard_prop_name[k], NULL);
      // With the parameter "TYPE=CELL" and the value "123" a telephone line becomes
      // "TEL;TYPE=CELL:123".
      if (p->p_param != NULL) {
        bta_ma_stream_str(p_stream, ";");
        bta_ma_stream_str(p_stream, p->p_param);
      }
      bta_ma_stream_str(p_stream, ":");
      bta_ma_stream_str(p_stream, p->p_value);
    }
  }
  bta_ma_line(p_stream, "END:VCARD", NULL);
}

/* The body length: per content the bytes from "BEGIN:MSG" to the CRLF after "END:MSG" as
 * they are written. */
static UINT32 bta_ma_body_length(tBTA_MA_BMSG_BODY *p_body) {
  UINT32 len = 0;
  for (tBTA_MA_BMSG_CONTENT *p_c = p_body->p_content; p_c != NULL; p_c = p_c->p_next) {
    // Counts what bta_ma_build_body writes for a content without fragments, where the CRLF in
    // front of "END:MSG" is the only one between the two markers.
    if (p_c->p_message == NULL) {
      len += BTA_MA_EMPTY_MSG_LEN;
      continue;
    }
    // For the text "Hi" this gives 22 + 2 = 24: 11 for the opening line, 2 for the text, 2 for its
    // CRLF and 9 for the closing line. A change to the layout in bta_ma_build_body must be
    // repeated here.
    len += BTA_MA_MSG_FRAME_LEN;
    for (tBTA_MA_BMSG_MESSAGE *p_t = p_c->p_message; p_t != NULL; p_t = p_t->p_next)
      len += (UINT32)strlen(p_t->p_text);
  }
  return len;
}

static void bta_ma_build_body(tBTA_MA_BMSG_BODY *p_body, tBTA_MA_STREAM *p_stream) {
  bta_ma_line(p_stream, "BEGIN:BBODY", NULL);
  if (p_body->part_id != 0) {
    bta_ma_line(p_stream, "PARTID:", NULL);
    bta_ma_stream_value(p_stream, p_body->part_id);
  }
  // The encoding is written only along with the native charset. UTF-8 gets its charset line alone,
  // and other charset values get neither line.
  if (p_body->charset == BTA_MA_CHARSET_NATIVE) {
    bta_ma_line(p_stream, "ENCODING:", bta_ma_encoding_to_string(p_body->encoding));
    bta_ma_line(p_stream, "CHARSET:NATIVE", NULL);
  } else if (p_body->charset == BTA_MA_CHARSET_UTF_8) {
    bta_ma_line(p_stream, "CHARSET:UTF-8", NULL);
  }
  if (p_body->language != BTA_MA_BMSG_LANG_UNSPECIFIED)
    bta_ma_line(p_stream, "LANGUAGE:", bta_ma_language_to_string(p_body->language));
  bta_ma_line(p_stream, "LENGTH:", NULL);
  // The length stands in front of the messages, so it is worked out from the tree before their
  // text is written.
  bta_ma_stream_value(p_stream, bta_ma_body_length(p_body));
  for (tBTA_MA_BMSG_CONTENT *p_c = p_body->p_content; p_c != NULL; p_c = p_c->p_next) {
    bta_ma_line(p_stream, "BEGIN:MSG", NULL);
    // This extra line break exists only if there is text, which is why the two cases have
    // different frame lengths.
    if (p_c->p_message != NULL) {
      bta_ma_stream_str(p_stream, BTA_MA_CRLF);
      for (tBTA_MA_BMSG_MESSAGE *p_t = p_c->p_message; p_t != NULL; p_t = p_t->p_next)
        bta_ma_stream_str(p_stream, p_t->p_text);
    }
    bta_ma_line(p_stream, "END:MSG", NULL);
  }
  // The CRLF that starts this line is the one counted after the last "END:MSG" in the length.
  bta_ma_line(p_stream, "END:BBODY", NULL);
}

static void bta_ma_build_envelope(tBTA_MA_BMSG_ENVELOPE *p_env, tBTA_MA_STREAM *p_stream) {
  /* Written as a loop: each nested envelope's block sits inside the one before. */
  int depth = 0;
  // Follows the nesting inward and stops at the first envelope with a body, so anything nested
  // below a body is not written.
  for (tBTA_MA_BMSG_ENVELOPE *p = p_env; p != NULL; p = p->p_body ? NULL : p->p_next) {
    bta_ma_line(p_stream, "BEGIN:BENV", NULL);
    for (tBTA_MA_BMSG_VCARD *p_v = p->p_recip; p_v != NULL; p_v = p_v->p_next)
      bta_ma_build_vcard(p_v, p_stream);
    if (p->p_body != NULL)
      bta_ma_build_body(p->p_body, p_stream);
    depth++;
  }
  // Closes as many blocks as were opened. An outer envelope without a body around one with a body
  // gives two BEGIN lines, the body and then two END lines.
  while (depth-- > 0)
    bta_ma_line(p_stream, "END:BENV", NULL);
}

tBTA_MA_STATUS BTA_MaBuildMapBmsgObj(tBTA_MA_BMSG *p_msg, tBTA_MA_STREAM *p_stream) {
  tBTA_MA_STATUS status = BTA_MA_STATUS_FAIL;
  if (p_msg != NULL && p_stream != NULL) {
    // Nothing may precede the first line, so it does not go through bta_ma_line.
    bta_ma_stream_str(p_stream, "BEGIN:BMSG");
    bta_ma_line(p_stream, "VERSION:1.0", NULL);
    bta_ma_line(p_stream, "STATUS:", p_msg->read_sts ? "READ" : "UNREAD");
    bta_ma_line(p_stream, "TYPE:", bta_ma_msg_typ_to_string(p_msg->msg_type));
    bta_ma_line(p_stream, "FOLDER:", p_msg->p_folder);
    for (tBTA_MA_BMSG_VCARD *p_v = p_msg->p_orig; p_v != NULL; p_v = p_v->p_next)
      bta_ma_build_vcard(p_v, p_stream);
    if (p_msg->p_envelope != NULL)
      bta_ma_build_envelope(p_msg->p_envelope, p_stream);
    // The CRLF passed as the value ends the last line of the object.
    bta_ma_line(p_stream, "END:BMSG", BTA_MA_CRLF);
    // Single writes are not checked on the way; the state of the stream decides at the end. On
    // failure the stream may already hold part of the object.
    if (bta_ma_stream_ok(p_stream))
      status = BTA_MA_STATUS_OK;
  }
  APPL_TRACE_EVENT("BTA_MA_STATUS =%d (0-OK) BTA_MaBuildMapBmsgObj", status);
  return status;
}

/* ---- parsing ---- */

#define BTA_MA_TAG_BUF (BTA_MA_MAX_TAG_LEN + 1)

// Called after "BEGIN:VCARD" has been read and returns TRUE at the next END line. Running out of
// input, an unreadable value or an unsupported version gives FALSE, and properties read up to then
// stay in the vCard.
static BOOLEAN bta_ma_parse_vcard(tBTA_MA_BMSG_VCARD *p_vcard, tBTA_MA_STREAM *p_stream) {
  char tag[BTA_MA_TAG_BUF], value[BTA_MA_TAG_BUF];
  while (bta_ma_read_tag(p_stream, tag, sizeof(tag)) >= 0) {
    if (bta_ma_read_value(p_stream, value, sizeof(value)) < 0)
      return FALSE;
    if (strcmp(tag, "END") == 0)
      return TRUE;
    if (strcmp(tag, "VERSION") == 0) {
      if (strcmp(value, "3.0") == 0) {
        p_vcard->version = BTA_MA_VCARD_VERSION_30;
      } else if (strcmp(value, "2.1") == 0) {
        p_vcard->version = BTA_MA_VCARD_VERSION_21;
      } else {
        APPL_TRACE_ERROR("bta_ma_parse_vcard - Invalid vcard version: '%s'", value);
        return FALSE;
      }
      continue;
    }
    int kind = -1;
    // Matches only a bare tag, so a property found here has no parameter.
    for (int k = 0; k < BTA_MA_VCARD_PROP_MAX; k++)
      if (strcmp(tag, vcard_prop_name[k]) == 0)
        kind = k;
    if (kind >= 0) {
      BTA_MaBmsgAddVcardProp(p_vcard, (tBTA_MA_VCARD_PROP)kind, value, NULL);
    } else if (strncmp(tag, "TEL;", 4) == 0) {
      char param[BTA_MA_TAG_BUF];
      // The tag here looks like "TEL;TYPE=CELL"; skipping three characters hands over the part
      // from the semicolon on. If no parameter comes out of it, the number is still kept.
      if (bta_ma_get_param(tag + 3, param) > 0)
        BTA_MaBmsgAddVcardProp(p_vcard, BTA_MA_VCARD_PROP_TEL, value, param);
      else
        BTA_MaBmsgAddVcardProp(p_vcard, BTA_MA_VCARD_PROP_TEL, value, NULL);
    } else {
      // Other properties are only logged and passed over, so a richer vCard does not stop the
      // parsing.
      APPL_TRACE_ERROR("bta_ma_parse_vcard - Invalid tag: '%s'", tag);
    }
  }
  return FALSE;
}

/* Appends one fragment of message text to a content. */
static void bta_ma_add_fragment(tBTA_MA_BMSG_CONTENT *p_content, const char *p_buf, int len) {
  // One place more than the work buffer, for the closing zero; len must not exceed
  // BTA_MA_WORK_BUF_LEN.
  char text[BTA_MA_WORK_BUF_LEN + 1];
  memcpy(text, p_buf, (size_t)len);
  text[len] = 0;
  BTA_MaBmsgAddMsgContent(p_content, text);
}

/* Reads message text up to the line "END:MSG" CRLF into fragments of at most 100 characters.
 * Spaces and tabs that start a line and zero bytes are dropped; the CRLF ending the line before
 * the marker is not part of the text. `committed` is the end of the text known to belong to the message: a
 * line's CR and LF and a possible end marker stay uncommitted until more text follows. */
static BOOLEAN bta_ma_parse_content(tBTA_MA_BMSG_CONTENT *p_content, tBTA_MA_STREAM *p_stream) {
  static const char marker[] = "END:MSG\r\n";
  // Leaves out the closing zero of the array, which makes 9 characters.
  const int marker_len = (int)sizeof(marker) - 1;
  char buf[BTA_MA_WORK_BUF_LEN];
  // The buffer holds len characters, of which the first committed ones are certain to be text;
  // committed never exceeds len.
  int len = 0, committed = 0;
  BOOLEAN line_start = TRUE;
  int match = -1; /* characters of the marker matched, -1 when not matching */
  int match_at = 0;
  char c;
  while (bta_ma_get_char(p_stream, &c)) {
    /* Fragments are C strings: a zero byte in the text is dropped. */
    if (c == 0)
      continue;
    if (line_start) {
      // line_start stays set, so a whole run of blanks is dropped and an indented marker is still
      // recognised.
      if (c == ' ' || c == '\t')
        continue;
      line_start = FALSE;
      match = 0;
      // Remembers where this line begins in the buffer. Marker characters are stored there like
      // others but not committed, so they can still become text if the match breaks off.
      match_at = len;
    }
    if (match >= 0) {
      if (c == marker[match]) {
        match++;
        if (match == marker_len) {
          // For "Hi" CRLF "END:MSG" CRLF committed is 2 here, so only "Hi" is added. A message
          // without text gets no fragment.
          if (committed > 0)
            bta_ma_add_fragment(p_content, buf, committed);
          return TRUE;
        }
      } else {
        /* Not the marker: what was held is text (without a CR the held part ended in). */
        int held = len - match_at;
        // Committing up to the held part also takes in the line break before it, now known to lie
        // inside the text. At most 8 characters can be held, "END:MSG" and a CR; the limit of 7
        // keeps that CR open until more text follows.
        committed = match_at + (held > 7 ? 7 : held);
        match = -1;
      }
    }
    if (len == BTA_MA_WORK_BUF_LEN) {
      if (committed == len) {
        bta_ma_add_fragment(p_content, buf, len);
        len = committed = 0;
        match_at = 0;
      } else if (committed > 0) {
        // Passes on the certain part and moves the open rest to the front. If the 100 characters
        // end in CRLF, 98 go out and the two line end characters stay, since the marker may come
        // next.
        bta_ma_add_fragment(p_content, buf, committed);
        memmove(buf, buf + committed, (size_t)(len - committed));
        len -= committed;
        // A match that is under way must keep pointing at the start of its line after the move.
        match_at -= committed;
        if (match_at < 0)
          match_at = 0;
        committed = 0;
      } else {
        // Reached when the full buffer holds nothing certain, as with a hundred CR characters in a
        // row.
        APPL_TRACE_ERROR("bta_ma_parse_content - work buffer too small");
        return FALSE;
      }
    }
    buf[len++] = c;
    // Ordinary text also commits a CR or LF held before it, because the line end is then followed
    // by more text.
    if (match < 0 && c != '\r' && c != '\n')
      committed = len;
    if (c == '\n')
      line_start = TRUE;
  }
  // The input ended without the marker. Fragments added earlier stay in the content, but what is
  // left in the buffer is not added.
  return FALSE;
}

// Called after "BEGIN:BBODY" and returns TRUE at an END line. Unknown tags and values that cannot
// be converted are logged, and the reading goes on with the next line.
static BOOLEAN bta_ma_parse_body(tBTA_MA_BMSG_BODY *p_body, tBTA_MA_STREAM *p_stream) {
  char tag[BTA_MA_TAG_BUF], value[BTA_MA_TAG_BUF];
  while (bta_ma_read_tag(p_stream, tag, sizeof(tag)) >= 0) {
    if (bta_ma_read_value(p_stream, value, sizeof(value)) < 0)
      return FALSE;
    if (strcmp(tag, "END") == 0)
      return TRUE;
    if (strcmp(tag, "PARTID") == 0) {
      // Goes through the setter so that the body is marked as multipart as well.
      BTA_MaBmsgSetBodyPartid(p_body, (UINT16)strtoul(value, NULL, 10));
    } else if (strcmp(tag, "ENCODING") == 0) {
      if (!bta_ma_str_to_encoding(value, &p_body->encoding))
        APPL_TRACE_ERROR("bta_ma_parse_body - Invalid ENCODING: '%s'", value);
    } else if (strcmp(tag, "CHARSET") == 0) {
      if (!bta_ma_str_to_charset(value, &p_body->charset))
        APPL_TRACE_ERROR("bta_ma_parse_body - invalid CHARSET: '%s'", value);
    } else if (strcmp(tag, "LANGUAGE") == 0) {
      if (!bta_ma_str_to_language(value, &p_body->language))
        APPL_TRACE_ERROR("bta_ma_parse_body - Invalid LANGUAGE: '%s'", value);
    } else if (strcmp(tag, "LENGTH") == 0) {
      /* the length follows from the text itself */
    } else if (strcmp(tag, "BEGIN") == 0) {
      if (strcmp(value, "MSG") == 0) {
        // Message text is not made of tag lines, so bta_ma_parse_content takes over the stream
        // until the marker. The loop then continues behind it, and a body can hold several
        // messages.
        tBTA_MA_BMSG_CONTENT *p_content = BTA_MaBmsgAddContentToBody(p_body);
        if (p_content == NULL || !bta_ma_parse_content(p_content, p_stream))
          return FALSE;
      } else {
        APPL_TRACE_ERROR("bta_ma_parse_body - Invalid BEGIN: '%s'", value);
      }
    } else {
      APPL_TRACE_ERROR("bta_ma_parse_body - Invalid tag: '%s'", tag);
    }
  }
  return FALSE;
}

// Called after "BEGIN:BENV"; depth is the level of p_env, with 1 for the outermost. It calls
// itself for each nested envelope and ends at an END line.
static BOOLEAN bta_ma_parse_envelope(tBTA_MA_BMSG_ENVELOPE *p_env, tBTA_MA_STREAM *p_stream,
                                     int depth) {
  char tag[BTA_MA_TAG_BUF], value[BTA_MA_TAG_BUF];
  while (bta_ma_read_tag(p_stream, tag, sizeof(tag)) >= 0) {
    if (bta_ma_read_value(p_stream, value, sizeof(value)) < 0)
      return FALSE;
    if (strcmp(tag, "END") == 0)
      return TRUE;
    if (strcmp(tag, "BEGIN") != 0) {
      APPL_TRACE_ERROR("bta_ma_parse_envelope - Invalid tag: '%s'", tag);
      continue;
    }
    if (strcmp(value, "VCARD") == 0) {
      tBTA_MA_BMSG_VCARD *p_vcard = BTA_MaBmsgAddRecipToEnv(p_env);
      if (p_vcard != NULL)
        bta_ma_parse_vcard(p_vcard, p_stream);
    } else if (strcmp(value, "BENV") == 0) {
      // An envelope at level 3 may not contain another. The limit also bounds the stack, since
      // each level keeps its own tag and value buffers.
      if (depth >= BTA_MA_MAX_ENV_DEPTH) {
        APPL_TRACE_ERROR("bta_ma_parse_envelope - envelopes nested too deep");
        return FALSE;
      }
      // An envelope holds one nested envelope, so if several follow each other at the same level,
      // the last one read remains.
      tBTA_MA_BMSG_ENVELOPE *p_next = BTA_MaBmsgAddEnvToEnv(p_env);
      if (p_next == NULL || !bta_ma_parse_envelope(p_next, p_stream, depth + 1))
        return FALSE;
    } else if (strcmp(value, "BBODY") == 0) {
      tBTA_MA_BMSG_BODY *p_body = BTA_MaBmsgAddBodyToEnv(p_env);
      if (p_body != NULL)
        bta_ma_parse_body(p_body, p_stream);
    } else {
      APPL_TRACE_ERROR("bta_ma_parse_envelope - Invalid BEGIN: '%s'", value);
    }
  }
  return FALSE;
}

// Fills a message that the caller created and still owns after a failure, when it may be partly
// filled and has to be freed with BTA_MaBmsgFree.
tBTA_MA_STATUS BTA_MaParseMapBmsgObj(tBTA_MA_BMSG *p_msg, tBTA_MA_STREAM *p_stream) {
  char tag[BTA_MA_TAG_BUF], value[BTA_MA_TAG_BUF];
  tBTA_MA_STATUS status = BTA_MA_STATUS_FAIL;
  APPL_TRACE_EVENT("BTA_MaParseMapBmsgObj");
  // The pointers are tested before the first read, and the first line must be "BEGIN:BMSG";
  // otherwise nothing in the message is touched.
  if (p_msg == NULL || p_stream == NULL || bta_ma_read_tag(p_stream, tag, sizeof(tag)) < 0 ||
      bta_ma_read_value(p_stream, value, sizeof(value)) < 0 || strcmp(tag, "BEGIN") != 0 ||
      strcmp(value, "BMSG") != 0) {
    APPL_TRACE_EVENT("BTA_MaParseMapBmsgObj status=%d(0-OK)", status);
    return status;
  }
  while (bta_ma_read_tag(p_stream, tag, sizeof(tag)) >= 0) {
    if (bta_ma_read_value(p_stream, value, sizeof(value)) < 0)
      break;
    if (strcmp(tag, "VERSION") == 0) {
      // Leaving the loop here keeps the failure status, so another version of the format is
      // refused.
      if (strcmp(value, "1.0") != 0)
        break;
    } else if (strcmp(tag, "STATUS") == 0) {
      // Anything other than "READ" counts as unread.
      p_msg->read_sts = strcmp(value, "READ") == 0;
    } else if (strcmp(tag, "TYPE") == 0) {
      (void)bta_ma_str_to_msg_typ(value, &p_msg->msg_type);
    } else if (strcmp(tag, "FOLDER") == 0) {
      // The setter copies the name, which is needed because value is overwritten by the next line.
      // A repeated FOLDER line replaces the earlier one.
      BTA_MaBmsgSetFolder(p_msg, value);
    } else if (strcmp(tag, "BEGIN") == 0) {
      if (strcmp(value, "VCARD") == 0) {
        tBTA_MA_BMSG_VCARD *p_vcard = BTA_MaBmsgAddOrigToBmsg(p_msg);
        if (p_vcard != NULL)
          bta_ma_parse_vcard(p_vcard, p_stream);
      } else if (strcmp(value, "BENV") == 0) {
        tBTA_MA_BMSG_ENVELOPE *p_env = BTA_MaBmsgAddEnvToBmsg(p_msg);
        if (p_env != NULL)
          bta_ma_parse_envelope(p_env, p_stream, 1);
      } else {
        APPL_TRACE_ERROR("bta_ma_parse_map_bmsg_obj - Invalid BEGIN: '%s'", value);
      }
    } else if (strcmp(tag, "END") == 0) {
      // The only way to success: input that stops before the closing line of the object is
      // reported as a failure.
      status = BTA_MA_STATUS_OK;
      break;
    } else {
      APPL_TRACE_ERROR("bta_ma_parse_map_bmsg_obj - Invalid tag: '%s'", tag);
    }
  }
  APPL_TRACE_EVENT("BTA_MaParseMapBmsgObj status=%d(0-OK)", status);
  return status;
}

/* ---- streams ---- */

BOOLEAN BTA_MaInitMemStream(tBTA_MA_STREAM *p_stream, UINT8 *p_buffer, UINT16 size) {
  if (p_stream == NULL)
    return FALSE;
  p_stream->type = BTA_MA_STREAM_TYPE_MEM;
  p_stream->status = BTA_MA_STREAM_OK;
  p_stream->u.mem.size = size;
  // The stream works directly on the caller's buffer, which must stay valid for as long as the
  // stream is used.
  p_stream->u.mem.p_buffer = p_buffer;
  p_stream->u.mem.p_next = p_buffer;
  return TRUE;
}

BOOLEAN BTA_MaInitFileStream(tBTA_MA_STREAM *p_stream, const char *p_path, int oflags) {
  if (p_stream == NULL) {
    APPL_TRACE_ERROR("Invalid stream pointer");
    return FALSE;
  }
  p_stream->type = BTA_MA_STREAM_TYPE_FILE;
  p_stream->status = BTA_MA_STREAM_OK;
  // A negative descriptor means that the open failed. It stays in the stream, so BTA_MaCloseStream
  // does nothing afterwards.
  p_stream->u.file.fd = bta_ma_co_open(p_path, oflags);
  if (p_stream->u.file.fd < 0) {
    p_stream->status = BTA_MA_STREAM_OPEN_FAIL;
    APPL_TRACE_ERROR("Unable to open file ");
    return FALSE;
  }
  return TRUE;
}

void BTA_MaCloseStream(tBTA_MA_STREAM *p_stream) {
  // The type is tested first because u.file has a meaning only for file streams; a memory stream
  // has nothing to close.
  if (p_stream != NULL && p_stream->type == BTA_MA_STREAM_TYPE_FILE &&
      p_stream->u.file.fd >= 0) {
    bta_ma_co_close(p_stream->u.file.fd);
    // Marks the stream as closed, so a second call does not close a descriptor that may by then
    // belong to another file.
    p_stream->u.file.fd = -1;
  }
}
