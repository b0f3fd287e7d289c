/* The engine of the folder-listing and vCard-listing parsers. The XML callback records each
 * recognised element, attribute and element end as a property; after the parse the properties
 * become entries, names resolved into the caller's destination. A start tag refused for want of
 * property room has its properties dropped, since the XML parser reports it again whole (a tag
 * cut by the chunk's end reports nothing until it is whole); an entry whose names do not fit
 * waits for the next destination, so the destination only ever holds the names of entries
 * counted. */
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/xml/xml_flp_api.h"
#include "stack/xml/xml_vlist_api.h"

namespace {

struct XmlName {
  const char *name;
  UINT8 len;
};

/* Name tables: index 0 unused. */
const XmlName xml_flp_ttbl[] = {
    {"", 0},          {"folder-listing", 14}, {"file", 4},      {"folder", 6},
    {"parent-folder", 13}, {"name", 4},       {"size", 4},      {"type", 4},
    {"modified", 8},  {"created", 7},         {"accessed", 8},  {"user-perm", 9},
    {"group-perm", 10}, {"other-perm", 10},   {"group", 5},     {"owner", 5},
    {"version", 7},   {"xml:lang", 8},
};
#define XML_FLP_ROOT 1
#define XML_FLP_FILE 2
#define XML_FLP_FOLDER 3
#define XML_FLP_PARENT 4
#define XML_FLP_NAME 5
#define XML_FLP_SIZE 6
#define XML_FLP_USER_PERM 11
#define XML_FLP_UNKNOWN 18
#define XML_FLP_END_EMPTY 19
#define XML_FLP_END_CONTENT 20

/* Names allowed under each element (0: the document), ended by 0. Entries count only inside
 * the root: one before it would count or not depending on where the chunks are cut. */
const UINT8 xml_flp_doc[] = {1, 0};
const UINT8 xml_flp_root[] = {16, 2, 3, 4, 0};
const UINT8 xml_flp_entry[] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 0};
const UINT8 xml_flp_none[] = {0};
const UINT8 *const xml_flp_ptbl[] = {xml_flp_doc, xml_flp_root, xml_flp_entry, xml_flp_entry,
                                     xml_flp_none};

const XmlName xml_vlist_ttbl[] = {
    {"", 0}, {"vCard-listing", 13}, {"card", 4}, {"handle", 6}, {"name", 4}, {"version", 7},
};
#define XML_VLIST_ROOT 1
#define XML_VLIST_CARD 2
#define XML_VLIST_HANDLE 3
#define XML_VLIST_NAME 4
#define XML_VLIST_UNKNOWN 6
#define XML_VLIST_END_EMPTY 7
#define XML_VLIST_END_CONTENT 8

const UINT8 xml_vlist_doc[] = {1, 0};
const UINT8 xml_vlist_root[] = {5, 2, 0};
const UINT8 xml_vlist_card[] = {3, 4, 0};
const UINT8 *const xml_vlist_ptbl[] = {xml_vlist_doc, xml_vlist_root, xml_vlist_card};

/* What tells the two listings apart. */
struct XmlListKind {
  const XmlName *ttbl;
  const UINT8 *const *ptbl;
  UINT8 num_ptbl;
  UINT8 root, unknown, end_empty, end_content;
  UINT16 max_props;
  UINT16 prop_buf_size;
};

const XmlListKind xml_list_kinds[] = {
    {xml_flp_ttbl, xml_flp_ptbl, 5, XML_FLP_ROOT, XML_FLP_UNKNOWN, XML_FLP_END_EMPTY,
     XML_FLP_END_CONTENT, 512, 8192},
    {xml_vlist_ttbl, xml_vlist_ptbl, 3, XML_VLIST_ROOT, XML_VLIST_UNKNOWN, XML_VLIST_END_EMPTY,
     XML_VLIST_END_CONTENT, 256, 4096},
};

/* The index of a name allowed under the element `under`, 0 when none. */
UINT8 xml_list_lookup(const XmlListKind &k, UINT8 under, const tXML_STR &prefix,
                      const tXML_STR &name) {
  if (under >= k.num_ptbl)
    return 0;
  for (const UINT8 *p = k.ptbl[under]; *p != 0; p++) {
    const XmlName &n = k.ttbl[*p];
    UINT16 full = (UINT16)(name.len + (prefix.len != 0 ? prefix.len + 1 : 0));
    if (full != n.len)
      continue;
    if (prefix.len != 0) {
      if (memcmp(n.name, prefix.p, prefix.len) != 0 || n.name[prefix.len] != ':' ||
          memcmp(n.name + prefix.len + 1, name.p, name.len) != 0)
        continue;
    } else if (memcmp(n.name, name.p, name.len) != 0) {
      continue;
    }
    return *p;
  }
  return 0;
}

bool xml_list_record(tXML_LIST_STATE *p_st, UINT8 name, UINT8 level, const tXML_STR *p_value) {
  if (p_st->p_prop == NULL || p_st->prop_index >= p_st->max_num_prop)
    return false;
  tXML_PROP *p = &p_st->p_prop[p_st->prop_index++];
  p->p_data = p_value != NULL ? p_value->p : NULL;
  p->len = p_value != NULL ? p_value->len : 0;
  p->prefix = 0;
  p->name = name;
  p->level = level;
  return true;
}

BOOLEAN xml_list_cback(tXML_EVENT event, void *p_event_data, void *p_usr_data) {
  tXML_LIST_STATE *p_st = (tXML_LIST_STATE *)p_usr_data;
  tXML_MEVT_DATA *p_ed = (tXML_MEVT_DATA *)p_event_data;
  tXML_STACK *p_stk = &p_ed->stack;
  const XmlListKind &k = xml_list_kinds[p_st->kind];
  UINT8 under = p_stk->top > 0 ? p_stk->stack[p_stk->top - 1] : 0;
  switch (event) {
    case XML_TAG: {
      if (p_st->err)
        return FALSE;
      if (p_stk->top >= XML_STACK_SIZE) {
        p_st->err = TRUE; /* deeper than the element stack */
        return FALSE;
      }
      UINT8 idx = xml_list_lookup(k, under, p_ed->tag.prefix, p_ed->tag.name);
      if (idx == 0)
        idx = k.unknown;
      if (!xml_list_record(p_st, idx, (UINT8)(p_stk->top + 1), NULL))
        return FALSE;
      p_stk->stack[p_stk->top++] = idx;
      if (idx == k.root)
        p_st->obj = 1;
      p_st->tag_open = TRUE;
      p_st->tag_prop = (UINT16)(p_st->prop_index - 1);
      return TRUE;
    }
    case XML_TAG_END:
      if (p_stk->top == 0)
        return TRUE;
      if (p_ed->empty_elem.end) {
        if (!xml_list_record(p_st, k.end_empty, p_stk->top, NULL))
          return FALSE;
        p_stk->top--;
        if (p_stk->top == 0)
          p_st->ended = TRUE;
      } else if (!xml_list_record(p_st, k.end_content, p_stk->top, NULL)) {
        return FALSE;
      }
      p_st->tag_open = FALSE;
      return TRUE;
    case XML_ATTRIBUTE: {
      UINT8 idx = xml_list_lookup(k, under, p_ed->attr.prefix, p_ed->attr.name);
      if (idx == 0)
        return TRUE;
      return xml_list_record(p_st, idx, (UINT8)(p_stk->top + 1), &p_ed->attr.value);
    }
    case XML_ETAG:
      if (p_stk->top == 0)
        return TRUE;
      p_stk->stack[--p_stk->top] = 0;
      if (p_stk->top == 0)
        p_st->ended = TRUE;
      return TRUE;
    case XML_PARTIAL:
      /* The unfinished start tag comes again whole: what it recorded goes. */
      if (p_st->tag_open) {
        if (p_stk->top > 0)
          p_stk->stack[--p_stk->top] = 0;
        p_st->prop_index = p_st->tag_prop;
        p_st->tag_open = FALSE;
      }
      return TRUE;
    default:
      return TRUE;
  }
}

/* The bytes a name takes in the destination, references resolved and terminator excluded: cut
 * to the longest kept. */
UINT16 xml_list_text_len(const tXML_LIST_STATE *p_st, const tXML_PROP *p_prop) {
  if (p_prop == NULL)
    return 0;
  return XML_Resolve(p_prop->p_data, p_prop->len, TRUE, NULL, (UINT16)p_st->max_name_len);
}

/* Resolves a name into the destination, at most `limit` bytes, terminated. */
void xml_list_put(const tXML_PROP *p_prop, UINT16 limit, UINT8 **pp_dst, UINT16 *p_room,
                  UINT8 **pp_out, UINT16 *p_len) {
  UINT16 n = p_prop != NULL ? XML_Resolve(p_prop->p_data, p_prop->len, TRUE, *pp_dst, limit) : 0;
  (*pp_dst)[n] = 0;
  *pp_out = *pp_dst;
  *p_len = n;
  *pp_dst += n + 1;
  *p_room = (UINT16)(*p_room - (n + 1));
}

UINT32 xml_list_number(const tXML_PROP &prop) {
  UINT8 text[24];
  UINT16 len = XML_Resolve(prop.p_data, prop.len, TRUE, text, sizeof(text));
  UINT32 v = 0;
  for (UINT16 i = 0; i < len && text[i] >= '0' && text[i] <= '9'; i++) {
    UINT32 d = (UINT32)(text[i] - '0');
    if (v > (0xFFFFFFFFu - d) / 10)
      return 0xFFFFFFFF;
    v = v * 10 + d;
  }
  return v;
}

XML_PERM_MASK xml_list_perm(const tXML_PROP &prop) {
  UINT8 text[4];
  UINT16 len = XML_Resolve(prop.p_data, prop.len, TRUE, text, sizeof(text));
  XML_PERM_MASK m = 0;
  for (UINT16 i = 0; i < len; i++) {
    if (text[i] == 'R')
      m |= XML_PERM_READ_B;
    else if (text[i] == 'W')
      m |= XML_PERM_WRITE_B;
    else if (text[i] == 'D')
      m |= XML_PERM_DELETE_B;
  }
  return m;
}

/* Turns the waiting properties into entries. An entry whose names do not fit what is left of
 * the destination waits for the next call's; one that would not fit even an empty destination
 * (a vCard's handle and name of up to 257 bytes each need 516) is cut to fit when it is the
 * first of a call: a vCard keeps its handle, by which it is pulled, and loses the end of its
 * name. One that not even that can hold is skipped, so every call makes progress. */
UINT8 xml_list_convert(tXML_LIST_STATE *p_st, UINT8 *dst_start, UINT8 **pp_dst, UINT16 *p_room) {
  const XmlListKind &k = xml_list_kinds[p_st->kind];
  bool folder = p_st->kind == XML_LIST_FOLDER;
  while (p_st->offset_prop < p_st->prop_num) {
    UINT16 i = p_st->offset_prop;
    const tXML_PROP &start = p_st->p_prop[i];
    bool is_entry = folder ? (start.name == XML_FLP_FILE || start.name == XML_FLP_FOLDER)
                           : start.name == XML_VLIST_CARD;
    bool empty = *pp_dst == dst_start;
    if (folder && start.name == XML_FLP_PARENT) {
      if (p_st->current_entry >= (INT16)p_st->max_entry)
        return XML_FOLDER_OUT_FULL;
      if (*p_room < 3) {
        if (!empty)
          return XML_FOLDER_DST_NO_RES;
        p_st->offset_prop++;
        continue;
      }
      tXML_FOLDER_ENTRY *p_e = (tXML_FOLDER_ENTRY *)p_st->p_entry + p_st->current_entry;
      memset(p_e, 0, sizeof(*p_e));
      memcpy(*pp_dst, "..", 3);
      p_e->data = *pp_dst;
      p_e->len = 2;
      p_e->type = XML_FOLDER_TYPE;
      *pp_dst += 3;
      *p_room = (UINT16)(*p_room - 3);
      p_st->current_entry++;
      p_st->offset_prop++;
      continue;
    }
    if (!is_entry) {
      p_st->offset_prop++;
      continue;
    }
    if (p_st->current_entry >= (INT16)p_st->max_entry)
      return XML_FOLDER_OUT_FULL;
    /* the entry's attributes, up to its end (the last of a repeated name counts) */
    const tXML_PROP *p_name = NULL, *p_handle = NULL;
    tXML_FOLDER_ENTRY fe;
    tXML_VLIST_ENTRY ve;
    memset(&fe, 0, sizeof(fe));
    memset(&ve, 0, sizeof(ve));
    fe.type = start.name == XML_FLP_FILE ? XML_FILE_TYPE : XML_FOLDER_TYPE;
    bool complete = false;
    UINT16 j = (UINT16)(i + 1);
    for (; j < p_st->prop_num; j++) {
      const tXML_PROP &q = p_st->p_prop[j];
      if (q.level <= start.level) {
        complete = q.level == start.level && (q.name == k.end_empty || q.name == k.end_content);
        break;
      }
      if (q.level != start.level + 1)
        continue;
      if (folder) {
        if (q.name == XML_FLP_NAME)
          p_name = &q;
        else if (q.name == XML_FLP_SIZE)
          fe.size = xml_list_number(q);
        else if (q.name == XML_FLP_USER_PERM)
          fe.user_perm = xml_list_perm(q);
      } else if (q.name == XML_VLIST_HANDLE) {
        p_handle = &q;
      } else if (q.name == XML_VLIST_NAME) {
        p_name = &q;
      }
    }
    if (!complete) {
      p_st->offset_prop = p_st->prop_num;
      break;
    }
    /* each text with its terminator: a vCard's handle, then its name */
    UINT16 h = folder ? 0 : xml_list_text_len(p_st, p_handle);
    UINT16 n = xml_list_text_len(p_st, p_name);
    UINT16 texts = (UINT16)(folder ? 1 : 2);
    if ((UINT32)h + n + texts > *p_room) {
      if (!empty)
        return XML_FOLDER_DST_NO_RES;
      if (*p_room < texts) {
        p_st->offset_prop = (UINT16)(j + 1);
        continue;
      }
      UINT16 left = (UINT16)(*p_room - texts);
      if (h > left)
        h = left;
      left = (UINT16)(left - h);
      if (n > left)
        n = left;
    }
    if (folder) {
      xml_list_put(p_name, n, pp_dst, p_room, &fe.data, &fe.len);
      ((tXML_FOLDER_ENTRY *)p_st->p_entry)[p_st->current_entry] = fe;
    } else {
      xml_list_put(p_handle, h, pp_dst, p_room, &ve.handle, &ve.handle_len);
      xml_list_put(p_name, n, pp_dst, p_room, &ve.name, &ve.name_len);
      ((tXML_VLIST_ENTRY *)p_st->p_entry)[p_st->current_entry] = ve;
    }
    p_st->current_entry++;
    p_st->offset_prop = (UINT16)(j + 1);
  }
  return XML_FOLDER_OK;
}

void xml_list_release(tXML_LIST_STATE *p_st) {
  if (p_st->p_prop != NULL)
    GKI_freebuf(p_st->p_prop);
  p_st->p_prop = NULL;
  p_st->prop_num = 0;
  p_st->offset_prop = 0;
  p_st->prop_index = 0;
  p_st->stopped_for_room = FALSE;
}

}  // namespace

void xml_list_init(tXML_MUL_STATE *p_xml, tXML_LIST_STATE *p_st, UINT8 *p_carry, UINT8 kind,
                   void *p_entry, UINT16 max_entry) {
  XML_InitPars(p_xml, xml_list_cback, p_st);
  p_xml->last_bfr.p = p_carry;
  p_xml->last_bfr.len = XML_CARRY_SIZE;
  memset(p_st, 0, sizeof(*p_st));
  p_st->kind = kind;
  p_st->p_entry = p_entry;
  p_st->max_entry = max_entry;
  p_st->max_name_len = 257;
}

UINT8 xml_list_parse(tXML_MUL_STATE *p_xml, tXML_LIST_STATE *p_st, UINT8 *xml_data,
                     UINT16 xml_len, UINT8 *dst_data, UINT16 *dst_len, UINT16 *num_entries) {
  if (dst_data == NULL || dst_len == NULL) {
    xml_list_release(p_st);
    return XML_FOLDER_OK;
  }
  if (xml_data == NULL || xml_len == 0)
    return XML_FOLDER_ERROR;
  const XmlListKind &k = xml_list_kinds[p_st->kind];
  UINT8 *dst = dst_data;
  UINT8 res;
  bool parse = true;
  if (p_st->p_prop != NULL && p_st->offset_prop < p_st->prop_num) {
    /* properties of the previous call wait for room */
    res = xml_list_convert(p_st, dst_data, &dst, dst_len);
    if (res == XML_FOLDER_DST_NO_RES) {
      if (num_entries != NULL)
        *num_entries = (UINT16)p_st->current_entry;
      return res;
    }
    parse = res == XML_FOLDER_OK && p_st->stopped_for_room;
    if (!parse && res == XML_FOLDER_OK)
      res = p_st->last_res == XML_NO_END ? XML_FOLDER_PENDING : XML_FOLDER_OK;
  } else {
    if (p_st->p_prop == NULL) {
      p_st->p_prop = (tXML_PROP *)GKI_getbuf(k.prop_buf_size);
      if (p_st->p_prop == NULL)
        return XML_FOLDER_NO_RES;
    }
    p_st->max_num_prop = k.max_props;
    res = XML_FOLDER_OK;
  }
  while (parse) {
    p_st->prop_index = 0;
    p_st->offset_prop = 0;
    p_st->tag_open = FALSE;
    tXML_OS os = {xml_data, xml_data, xml_data + xml_len};
    tXML_RESULT xres = XML_MulParse(p_xml, &os);
    p_st->prop_num = p_st->prop_index;
    p_st->last_res = xres;
    p_st->stopped_for_room = xres == XML_NO_PROP;
    if (p_st->err) {
      /* the entries complete before the error are the listing's, wherever the chunk ends */
      res = p_st->obj ? xml_list_convert(p_st, dst_data, &dst, dst_len) : XML_FOLDER_OK;
      if (res == XML_FOLDER_DST_NO_RES) {
        if (num_entries != NULL)
          *num_entries = (UINT16)p_st->current_entry;
        return res;
      }
      res = XML_FOLDER_ERROR;
      break;
    }
    /* a refusal that recorded nothing would come back for ever */
    if (xres == XML_NO_PROP && p_st->prop_num == 0) {
      res = XML_FOLDER_ERROR;
      break;
    }
    if (!p_st->obj) {
      if (xres == XML_NO_PROP)
        continue;
      res = (p_xml->status < XML_STS_1TAG && xres != XML_ERR) ? XML_FOLDER_PENDING
                                                               : XML_FOLDER_ERROR;
      break;
    }
    res = xml_list_convert(p_st, dst_data, &dst, dst_len);
    if (res == XML_FOLDER_DST_NO_RES) {
      if (num_entries != NULL)
        *num_entries = (UINT16)p_st->current_entry;
      return res;
    }
    if (res != XML_FOLDER_OK)
      break;
    if (xres == XML_NO_PROP)
      continue;
    res = xres == XML_NO_END ? XML_FOLDER_PENDING : XML_FOLDER_OK;
    break;
  }
  xml_list_release(p_st);
  if (num_entries != NULL)
    *num_entries = (UINT16)p_st->current_entry;
  if (p_st->ended && res != XML_FOLDER_ERROR && res != XML_FOLDER_OUT_FULL)
    return XML_FOLDER_END_LIST;
  return res;
}
