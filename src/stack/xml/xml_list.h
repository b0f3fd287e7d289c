/* What the folder-listing and vCard-listing parsers share: the property record and the parser
 * state, one layout for both. */
#ifndef XML_LIST_H
#define XML_LIST_H

#include "stack/xml/xml_pars_api.h"

/* One recognised element, attribute or element end, recorded while a chunk is parsed. */
typedef struct {
  UINT8 *p_data; /* the attribute's value, in the chunk or the work buffer */
  UINT16 len;
  UINT8 prefix;
  UINT8 name;  /* index in the listing's name table */
  UINT8 level; /* nesting depth */
} tXML_PROP;

typedef struct {
  void *p_entry;          /* the caller's entry array */
  tXML_PROP *p_prop;      /* property buffer while a parse or its conversion runs */
  UINT16 offset_prop;     /* next property to convert */
  UINT16 prop_num;        /* properties waiting */
  INT16 current_entry;    /* entries completed, over all calls */
  INT16 max_name_len;     /* longest name kept */
  UINT16 max_entry;       /* size of the entry array */
  BOOLEAN ended;          /* the root element has closed */
  UINT16 prop_index;      /* properties recorded in this pass */
  UINT16 max_num_prop;    /* room in the property buffer */
  UINT8 obj;              /* 1 once the root element was seen */
  UINT8 kind;             /* folder listing or vCard listing */
  BOOLEAN tag_open;       /* a start tag was reported and has not ended */
  UINT16 tag_prop;        /* the property of that start tag */
  BOOLEAN err;            /* the document nests deeper than the element stack */
  BOOLEAN stopped_for_room;
  tXML_RESULT last_res;   /* result of the last parse */
} tXML_LIST_STATE;


/* The shared engine of the two listing parsers (their kinds below). */
#define XML_LIST_FOLDER 0
#define XML_LIST_VCARD 1

void xml_list_init(tXML_MUL_STATE *p_xml, tXML_LIST_STATE *p_st, UINT8 *p_carry, UINT8 kind,
                   void *p_entry, UINT16 max_entry);
/* Results as the folder parser's (XML_FOLDER_*), which the vCard parser's equal. */
UINT8 xml_list_parse(tXML_MUL_STATE *p_xml, tXML_LIST_STATE *p_st, UINT8 *xml_data,
                     UINT16 xml_len, UINT8 *dst_data, UINT16 *dst_len, UINT16 *num_entries);
#endif /* XML_LIST_H */
