/* Incremental XML event parser. A call parses the carried statement (completed from the head of
 * the new chunk in the user's work buffer) and then the chunk. Names and values point into the
 * chunk or the work buffer and are reported as they stand there: the parser never writes into
 * its input, so that a statement parsed again (after a refusal) or carried to the next call
 * reads exactly as it came. References are resolved by the user (XML_Resolve) when it takes a
 * value. A start tag is read through its end before any of its events is reported, so that a
 * tag cut by the chunk's end or malformed reports nothing. */
#include <string.h>

#include "include/bt_trace.h"
#include "stack/xml/xml_pars_api.h"

#define XML_TRACE_ERROR(...) LogMsg(0xF0005 | TRACE_TYPE_ERROR, __VA_ARGS__)

namespace {

enum XmlOutcome { XML_OUT_CLEAN, XML_OUT_CUT, XML_OUT_REFUSED };

enum XmlSkip {
  XML_SKIP_NONE,
  XML_SKIP_PI,
  XML_SKIP_COMMENT,
  XML_SKIP_CDATA,
  XML_SKIP_DOCTYPE,
  XML_SKIP_BAD /* the rest of a malformed statement, through its ">" */
};

enum XmlResume { XML_RESUME_NONE, XML_RESUME_CHUNK, XML_RESUME_WORK };

inline bool xml_is_ws(UINT8 c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0;
}

inline bool xml_is_name_end(UINT8 c) {
  return c == '=' || c == '/' || c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void xml_set_res(tXML_MUL_STATE *p_st, tXML_RESULT res) {
  if (p_st->curr_res == XML_OBJ_ST_EMPTY || p_st->curr_res == XML_NO_MEM ||
      p_st->curr_res == XML_NO_PROP)
    return;
  if (res > p_st->curr_res)
    p_st->curr_res = res;
}

BOOLEAN xml_report(tXML_MUL_STATE *p_st, tXML_EVENT event) {
  p_st->event_data.stack.event = event;
  return p_st->cback(event, &p_st->event_data, p_st->p_usr_data);
}

/* Appends the UTF-8 form of code point cp at p; its length (0 when it is not a character). */
UINT16 xml_utf8(UINT8 *p, UINT32 cp) {
  if (cp < 0x80) {
    p[0] = (UINT8)cp;
    return 1;
  }
  if (cp < 0x800) {
    p[0] = (UINT8)(0xC0 | (cp >> 6));
    p[1] = (UINT8)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF)
    return 0;
  if (cp < 0x10000) {
    p[0] = (UINT8)(0xE0 | (cp >> 12));
    p[1] = (UINT8)(0x80 | ((cp >> 6) & 0x3F));
    p[2] = (UINT8)(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp <= 0x10FFFF) {
    p[0] = (UINT8)(0xF0 | (cp >> 18));
    p[1] = (UINT8)(0x80 | ((cp >> 12) & 0x3F));
    p[2] = (UINT8)(0x80 | ((cp >> 6) & 0x3F));
    p[3] = (UINT8)(0x80 | (cp & 0x3F));
    return 4;
  }
  return 0;
}

/* The reference name [p, p + n) between "&" and ";" written at w: its length, or -1 when it is
 * not a reference this parser knows (it then stays as it is). */
int xml_ref_value(const UINT8 *p, UINT16 n, UINT8 *w) {
  static const struct {
    const char *name;
    UINT8 c;
  } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto &ent : kEntities)
    if (n == strlen(ent.name) && memcmp(p, ent.name, n) == 0) {
      w[0] = ent.c;
      return 1;
    }
  if (n < 2 || p[0] != '#')
    return -1;
  UINT32 cp = 0;
  UINT16 i = 1;
  bool hex = p[1] == 'x';
  if (hex)
    i++;
  if (i >= n)
    return -1;
  for (; i < n; i++) {
    UINT8 c = p[i];
    UINT32 d;
    if (c >= '0' && c <= '9')
      d = (UINT32)(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = (UINT32)(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = (UINT32)(c - 'A' + 10);
    else
      return -1;
    cp = cp * (hex ? 16 : 10) + d;
    if (cp > 0x10FFFF)
      return -1;
  }
  if (cp == 0)
    return 0;
  UINT16 len = xml_utf8(w, cp);
  return len == 0 ? -1 : len;
}

/* Reads a name from p: its end, or e when the input ended first. */
UINT8 *xml_name_end(UINT8 *p, UINT8 *e) {
  while (p < e && !xml_is_name_end(*p))
    p++;
  return p;
}

/* Splits a name at its first ':' into prefix and name (no prefix for an empty part). */
void xml_split_name(UINT8 *b, UINT8 *e, tXML_STR *p_prefix, tXML_STR *p_name) {
  UINT8 *colon = (UINT8 *)memchr(b, ':', (size_t)(e - b));
  p_prefix->p = NULL;
  p_prefix->len = 0;
  if (colon != NULL) {
    if (colon > b) {
      p_prefix->p = b;
      p_prefix->len = (UINT16)(colon - b);
    }
    b = colon + 1;
  }
  p_name->p = b;
  p_name->len = (UINT16)(e - b);
}

UINT8 *xml_skip_ws(UINT8 *p, UINT8 *e) {
  while (p < e && xml_is_ws(*p))
    p++;
  return p;
}

/* Skips what the skip state names; returns where it stopped (e while still skipping). */
UINT8 *xml_skip(tXML_MUL_STATE *p_st, UINT8 *p, UINT8 *e) {
  if (p_st->skip == XML_SKIP_BAD) {
    UINT8 *gt = (UINT8 *)memchr(p, '>', (size_t)(e - p));
    if (gt == NULL)
      return e;
    p_st->skip = XML_SKIP_NONE;
    return gt + 1;
  }
  if (p_st->skip == XML_SKIP_DOCTYPE) {
    for (; p < e; p++) {
      if (p_st->skip_quote != 0) {
        if (*p == p_st->skip_quote)
          p_st->skip_quote = 0;
      } else if (*p == '"' || *p == '\'') {
        p_st->skip_quote = *p;
      } else if (*p == '>') {
        p_st->skip = XML_SKIP_NONE;
        return p + 1;
      }
    }
    return e;
  }
  const char *term = p_st->skip == XML_SKIP_PI ? "?>" : p_st->skip == XML_SKIP_COMMENT ? "-->"
                                                                                      : "]]>";
  UINT8 len = (UINT8)strlen(term);
  for (; p < e; p++) {
    UINT8 c = *p;
    if (c == (UINT8)term[p_st->skip_match]) {
      if (++p_st->skip_match == len) {
        p_st->skip = XML_SKIP_NONE;
        p_st->skip_match = 0;
        return p + 1;
      }
    } else if (p_st->skip_match == 2 && term[0] == term[1] && c == (UINT8)term[0]) {
      /* "--" or "]]" followed by more of the same still waits for its ">" */
    } else {
      p_st->skip_match = c == (UINT8)term[0] ? 1 : 0;
    }
  }
  return e;
}

/* Skips past the rest of a malformed statement; one that goes on past the input is skipped
 * on in the next (as it would be were the input whole). */
UINT8 *xml_skip_bad(tXML_MUL_STATE *p_st, UINT8 *p, UINT8 *e) {
  xml_set_res(p_st, XML_ERR);
  p_st->skip = XML_SKIP_BAD;
  return xml_skip(p_st, p, e);
}

/* A start tag at p ("<"), read through its end; with `report`, its events. Sets *pp_next
 * after the tag, or where a malformed one went wrong (*p_bad). */
XmlOutcome xml_start_tag(tXML_MUL_STATE *p_st, UINT8 *p, UINT8 *e, UINT8 **pp_next, bool *p_bad,
                         bool report) {
  UINT8 *q = p + 1;
  UINT8 *ne = xml_name_end(q, e);
  if (ne == e)
    return XML_OUT_CUT;
  if (ne == q) {
    *p_bad = true;
    *pp_next = q;
    return XML_OUT_CLEAN;
  }
  if (report) {
    tXML_MTAG *p_tag = &p_st->event_data.tag;
    xml_split_name(q, ne, &p_tag->prefix, &p_tag->name);
    p_tag->p_last_stm = p_st->p_last_stm;
    p_st->p_last_stm = p;
    if (!xml_report(p_st, XML_TAG))
      return XML_OUT_REFUSED;
  }
  q = ne;
  BOOLEAN end;
  for (;;) {
    q = xml_skip_ws(q, e);
    if (q == e)
      return XML_OUT_CUT;
    if (*q == '>') {
      end = FALSE;
      q++;
      break;
    }
    if (*q == '/') {
      if (q + 1 == e)
        return XML_OUT_CUT;
      if (q[1] != '>') {
        *p_bad = true;
        *pp_next = q;
        return XML_OUT_CLEAN;
      }
      end = TRUE;
      q += 2;
      break;
    }
    UINT8 *an = q;
    UINT8 *ane = xml_name_end(an, e);
    if (ane == e)
      return XML_OUT_CUT;
    q = xml_skip_ws(ane, e);
    if (q == e)
      return XML_OUT_CUT;
    if (ane == an || *q != '=') {
      *p_bad = true;
      *pp_next = q;
      return XML_OUT_CLEAN;
    }
    q = xml_skip_ws(q + 1, e);
    if (q == e)
      return XML_OUT_CUT;
    if (*q != '"' && *q != '\'') {
      *p_bad = true;
      *pp_next = q;
      return XML_OUT_CLEAN;
    }
    UINT8 quote = *q++;
    UINT8 *ve = (UINT8 *)memchr(q, quote, (size_t)(e - q));
    if (ve == NULL)
      return XML_OUT_CUT;
    if (report) {
      tXML_MATTR *p_attr = &p_st->event_data.attr;
      xml_split_name(an, ane, &p_attr->prefix, &p_attr->name);
      p_attr->value.p = q;
      p_attr->value.len = (UINT16)(ve - q);
      if (!xml_report(p_st, XML_ATTRIBUTE))
        return XML_OUT_REFUSED;
    }
    q = ve + 1;
  }
  if (report) {
    p_st->event_data.empty_elem.end = end;
    if (!xml_report(p_st, XML_TAG_END))
      return XML_OUT_REFUSED;
  }
  *pp_next = q;
  return XML_OUT_CLEAN;
}

/* An end tag at p ("</"). */
XmlOutcome xml_end_tag(tXML_MUL_STATE *p_st, UINT8 *p, UINT8 *e, UINT8 **pp_next, bool *p_bad,
                       bool report) {
  UINT8 *q = p + 2;
  UINT8 *ne = xml_name_end(q, e);
  if (ne == e)
    return XML_OUT_CUT;
  UINT8 *gt = xml_skip_ws(ne, e);
  if (gt == e)
    return XML_OUT_CUT;
  if (ne == q || *gt != '>') {
    *p_bad = true;
    *pp_next = gt;
    return XML_OUT_CLEAN;
  }
  *pp_next = gt + 1;
  if (!report) {
    xml_set_res(p_st, XML_ERR);
    return XML_OUT_CLEAN;
  }
  tXML_METAG *p_etag = &p_st->event_data.etag;
  xml_split_name(q, ne, &p_etag->prefix, &p_etag->name);
  return xml_report(p_st, XML_ETAG) ? XML_OUT_CLEAN : XML_OUT_REFUSED;
}

/* Whether [p, e) could still become the start of `word` (the input ended inside it). */
bool xml_prefix_of(const UINT8 *p, const UINT8 *e, const char *word) {
  size_t n = (size_t)(e - p);
  return n < strlen(word) && memcmp(p, word, n) == 0;
}

/* Parses [p, e): statements and text until the input ends. On a cut or a refusal
 * *pp_restart is where parsing must start again. */
XmlOutcome xml_parse_seg(tXML_MUL_STATE *p_st, UINT8 *p, UINT8 *e, UINT8 **pp_restart) {
  for (;;) {
    if (p_st->skip != XML_SKIP_NONE) {
      p = xml_skip(p_st, p, e);
      if (p_st->skip != XML_SKIP_NONE)
        return XML_OUT_CLEAN;
    }
    bool in_root = p_st->status >= XML_STS_1TAG;
    if (!in_root) {
      /* text of the prolog is skipped */
      UINT8 *lt = (UINT8 *)memchr(p, '<', (size_t)(e - p));
      if (lt == NULL)
        return XML_OUT_CLEAN;
      p = lt;
    } else {
      p = xml_skip_ws(p, e);
      if (p == e)
        return XML_OUT_CLEAN;
      if (*p != '<') {
        UINT8 *lt = (UINT8 *)memchr(p, '<', (size_t)(e - p));
        UINT8 *te = lt != NULL ? lt : e;
        UINT16 len = (UINT16)(te - p);
        while (len > 0 && xml_is_ws(p[len - 1]))
          len--;
        if (len > 0) {
          p_st->event_data.ch_data.value.p = p;
          p_st->event_data.ch_data.value.len = len;
          p_st->event_data.ch_data.last = TRUE;
          if (!xml_report(p_st, XML_CHARDATA)) {
            *pp_restart = p;
            return XML_OUT_REFUSED;
          }
        }
        p = te;
        if (p == e)
          return XML_OUT_CLEAN;
      }
    }
    /* a statement */
    *pp_restart = p;
    p_st->p_copy = p;
    if (in_root)
      xml_report(p_st, XML_TOP);
    if (p + 1 == e)
      return XML_OUT_CUT;
    UINT8 c = p[1];
    if (c == '?') {
      xml_set_res(p_st, XML_WARNING);
      p_st->skip = XML_SKIP_PI;
      p_st->skip_match = 0;
      p += 2;
      continue;
    }
    if (c == '!') {
      if (xml_prefix_of(p, e, "<!--") || xml_prefix_of(p, e, "<![CDATA["))
        return XML_OUT_CUT;
      p_st->skip_match = 0;
      p_st->skip_quote = 0;
      if ((size_t)(e - p) >= 4 && memcmp(p, "<!--", 4) == 0) {
        p_st->skip = XML_SKIP_COMMENT;
        p += 4;
      } else if ((size_t)(e - p) >= 9 && memcmp(p, "<![CDATA[", 9) == 0) {
        xml_set_res(p_st, XML_WARNING);
        p_st->skip = XML_SKIP_CDATA;
        p += 9;
      } else {
        xml_set_res(p_st, XML_WARNING);
        p_st->skip = XML_SKIP_DOCTYPE;
        p += 2;
      }
      continue;
    }
    UINT8 *next = p;
    bool bad = false;
    XmlOutcome out;
    if (c == '/') {
      out = xml_end_tag(p_st, p, e, &next, &bad, in_root);
      if (out == XML_OUT_CLEAN && !bad && in_root)
        xml_report(p_st, XML_TOP);
    } else {
      if (p_st->status < XML_STS_1STM)
        p_st->status = XML_STS_1STM;
      /* read through first: a tag cut or malformed reports nothing */
      out = xml_start_tag(p_st, p, e, &next, &bad, false);
      if (out == XML_OUT_CLEAN && !bad)
        out = xml_start_tag(p_st, p, e, &next, &bad, true);
      if (out == XML_OUT_CLEAN && !bad) {
        p_st->status = XML_STS_1TAG;
        xml_report(p_st, XML_TOP);
      }
    }
    if (out != XML_OUT_CLEAN)
      return out;
    if (bad)
      next = xml_skip_bad(p_st, next, e);
    p = next;
    *pp_restart = p;
  }
}

/* The bytes of the chunk that complete a carried statement: through the ">" that ends it
 * (quotes passed over), or the whole chunk. Declarations and other "<!" statements take only
 * what tells them apart; their skipping then goes on in the chunk. */
UINT16 xml_completion(const UINT8 *kept, UINT16 kept_len, const UINT8 *b, UINT16 len) {
  UINT8 second = kept_len > 1 ? kept[1] : (len > 0 ? b[0] : 0);
  if (second == '!' || second == '?')
    return len < 16 ? len : 16;
  UINT8 quote = 0;
  for (UINT16 i = 0; i < kept_len; i++) {
    if (quote != 0) {
      if (kept[i] == quote)
        quote = 0;
    } else if (kept[i] == '"' || kept[i] == '\'') {
      quote = kept[i];
    }
  }
  for (UINT16 i = 0; i < len; i++) {
    if (quote != 0) {
      if (b[i] == quote)
        quote = 0;
    } else if (b[i] == '"' || b[i] == '\'') {
      quote = b[i];
    } else if (b[i] == '>') {
      return (UINT16)(i + 1);
    }
  }
  return len;
}

/* Keeps [p, e) for the next call; FALSE (with the trace) when it does not fit. */
bool xml_keep(tXML_MUL_STATE *p_st, const UINT8 *p, const UINT8 *e) {
  size_t n = (size_t)(e - p);
  size_t room = p_st->last_bfr.len < XML_CARRY_SIZE ? p_st->last_bfr.len : XML_CARRY_SIZE;
  if (n >= room) {
    XML_TRACE_ERROR("Insufficient temp buffer of size %d!!", XML_CARRY_SIZE);
    return false;
  }
  memmove(p_st->partial_st.last_bfr.p, p, n);
  p_st->partial_st.last_bfr.len = (UINT16)n;
  return true;
}

}  // namespace

void XML_InitPars(tXML_MUL_STATE *p_st, tXML_CBACK *xml_cback, void *p_usr_data) {
  memset(p_st, 0, sizeof(*p_st));
  p_st->cback = xml_cback;
  p_st->p_usr_data = p_usr_data;
}

tXML_RESULT XML_MulParse(tXML_MUL_STATE *p_st, tXML_OS *p_os) {
  p_st->xml_os = *p_os;
  p_st->curr_res = XML_SUCCESS;
  UINT8 *b = p_os->p_begin;
  UINT16 len = (b != NULL && p_os->p_end > b) ? (UINT16)(p_os->p_end - b) : 0;
  UINT8 *e = b + len;
  if (p_st->status == XML_STS_INIT)
    p_st->status = XML_STS_1STM;
  if (p_st->status == XML_STS_DONE)
    p_st->status = XML_STS_1TAG;

  UINT8 *work = p_st->last_bfr.p;
  UINT16 work_len = 0, work_start = 0, chunk_start = 0, kept = 0;
  bool in_work = false;
  if (p_st->resume_kind == XML_RESUME_CHUNK) {
    chunk_start = p_st->resume_off < len ? p_st->resume_off : len;
  } else if (p_st->resume_kind == XML_RESUME_WORK && work != NULL) {
    in_work = true;
    work_len = p_st->work_len;
    work_start = p_st->resume_off;
    kept = p_st->work_kept;
    chunk_start = p_st->chunk_off < len ? p_st->chunk_off : len;
  } else if (p_st->partial_st.last_bfr.len > 0) {
    kept = p_st->partial_st.last_bfr.len;
    p_st->partial_st.last_bfr.len = 0;
    UINT16 n = xml_completion(p_st->partial_st.last_bfr.p, kept, b, len);
    size_t room = p_st->last_bfr.len < XML_CARRY_SIZE ? p_st->last_bfr.len : XML_CARRY_SIZE;
    if (work == NULL) {
      xml_set_res(p_st, XML_NO_MEM);
    } else if ((size_t)kept + n >= room) {
      /* the statement is longer than the carry buffer: dropped */
      XML_TRACE_ERROR("Insufficient temp buffer of size %d!!", XML_CARRY_SIZE);
      xml_set_res(p_st, XML_ERR);
      chunk_start = n;
    } else {
      memcpy(work, p_st->partial_st.last_bfr.p, kept);
      memcpy(work + kept, b, n);
      work[kept + n] = 0;
      work_len = (UINT16)(kept + n);
      chunk_start = n;
      in_work = true;
      p_st->used_last_bfr = TRUE;
      p_st->event_data.copy.p_begin = b;
      p_st->event_data.copy.last.p = work;
      p_st->event_data.copy.last.len = kept;
      xml_report(p_st, XML_COPY);
    }
  }
  p_st->resume_kind = XML_RESUME_NONE;

  XmlOutcome out = XML_OUT_CLEAN;
  UINT8 *restart = NULL;
  if (in_work) {
    restart = work + work_start;
    out = xml_parse_seg(p_st, work + work_start, work + work_len, &restart);
    if (out == XML_OUT_REFUSED) {
      p_st->resume_kind = XML_RESUME_WORK;
      p_st->resume_off = (UINT16)(restart - work);
      p_st->work_len = work_len;
      p_st->work_kept = kept;
      p_st->chunk_off = chunk_start;
    } else if (out == XML_OUT_CUT && restart >= work + kept && chunk_start < len) {
      /* a statement that began in what was taken from the chunk goes on in the chunk (one
       * given in place of the refused chunk is never read past its end) */
      p_st->event_data.part.parse = p_st->curr_res;
      p_st->event_data.part.p_keep = restart;
      xml_report(p_st, XML_PARTIAL);
      chunk_start = (UINT16)(restart - work - kept);
      if (chunk_start > len)
        chunk_start = len;
      out = XML_OUT_CLEAN;
    } else if (out == XML_OUT_CUT) {
      /* the whole chunk went into the work buffer and the statement goes on */
      xml_report(p_st, XML_QUERY);
      if (xml_keep(p_st, restart, work + work_len)) {
        p_st->event_data.part.parse = p_st->curr_res;
        p_st->event_data.part.p_keep = p_st->partial_st.last_bfr.p;
        xml_report(p_st, XML_PARTIAL);
      }
      p_st->used_last_bfr = FALSE;
      if (p_st->curr_res == XML_SUCCESS || p_st->curr_res == XML_WARNING ||
          p_st->curr_res == XML_ERR)
        p_st->curr_res = XML_NO_END;
      p_st->pars_res = p_st->curr_res;
      return p_st->curr_res;
    }
  }
  if (out == XML_OUT_CLEAN) {
    restart = b + chunk_start;
    out = xml_parse_seg(p_st, b + chunk_start, e, &restart);
    if (out == XML_OUT_REFUSED) {
      p_st->resume_kind = XML_RESUME_CHUNK;
      p_st->resume_off = (UINT16)(restart - b);
    }
  }
  p_st->p_cur = restart;
  BOOLEAN may_end = xml_report(p_st, XML_QUERY);
  if (out == XML_OUT_REFUSED) {
    xml_set_res(p_st, XML_NO_PROP);
    p_st->event_data.part.parse = p_st->curr_res;
    p_st->event_data.part.p_keep = restart;
    xml_report(p_st, XML_PARTIAL);
  } else if (out == XML_OUT_CUT) {
    p_st->used_last_bfr = FALSE;
    if (xml_keep(p_st, restart, e)) {
      p_st->event_data.part.parse = p_st->curr_res;
      p_st->event_data.part.p_keep = p_st->partial_st.last_bfr.p;
      xml_report(p_st, XML_PARTIAL);
    }
    if (p_st->curr_res == XML_SUCCESS || p_st->curr_res == XML_WARNING ||
        p_st->curr_res == XML_ERR)
      p_st->curr_res = XML_NO_END;
  } else {
    p_st->used_last_bfr = FALSE;
    if (p_st->status == XML_STS_1TAG && p_st->skip == XML_SKIP_NONE && may_end)
      p_st->status = XML_STS_DONE;
  }
  p_st->pars_res = p_st->curr_res;
  return p_st->curr_res;
}

UINT16 XML_Resolve(const UINT8 *p, UINT16 len, BOOLEAN attr, UINT8 *p_dst, UINT16 dst_len) {
  UINT16 w = 0;
  bool resolve = true;
  for (UINT16 r = 0; r < len && p != NULL;) {
    UINT8 c = p[r];
    UINT8 piece[4] = {c};
    UINT16 n = 1, used = 1;
    if (c == 0) {
      n = 0; /* no character: it would end the text where its user stores it */
    } else if (attr && (c == '\t' || c == '\n' || c == '\r')) {
      piece[0] = ' ';
    } else if (!attr && c == '\r') {
      piece[0] = '\n';
      if (r + 1 < len && p[r + 1] == '\n')
        used = 2;
    } else if (c == '&' && resolve) {
      const UINT8 *semi = (const UINT8 *)memchr(p + r + 1, ';', (size_t)(len - r - 1));
      if (semi == NULL) {
        resolve = false; /* an ampersand without its semicolon ends the resolution */
      } else {
        int k = xml_ref_value(p + r + 1, (UINT16)(semi - (p + r + 1)), piece);
        if (k >= 0) {
          n = (UINT16)k;
          used = (UINT16)(semi - (p + r) + 1);
        } else {
          piece[0] = c; /* not a reference this parser knows: it stays as it is */
        }
      }
    } else if (c >= 0xC2 && c <= 0xF4) {
      /* a character of several bytes is taken whole or not at all */
      UINT16 seq = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      bool whole = seq <= len - r;
      for (UINT16 i = 1; whole && i < seq; i++)
        whole = (p[r + i] & 0xC0) == 0x80;
      if (whole) {
        memcpy(piece, p + r, seq);
        n = used = seq;
      }
    }
    if ((UINT32)w + n > dst_len)
      break;
    if (p_dst != NULL && n != 0)
      memcpy(p_dst + w, piece, n);
    w = (UINT16)(w + n);
    r = (UINT16)(r + used);
  }
  return w;
}
