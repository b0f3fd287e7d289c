/* vCard-listing parser: a phonebook listing received in pieces becomes an array of cards, their
 * handles and names packed into the caller's buffer. */
#ifndef XML_VLIST_API_H
#define XML_VLIST_API_H

#include "stack/xml/xml_list.h"

typedef UINT8 tXML_VLIST_RES;
#define XML_VLIST_OK 0
#define XML_VLIST_PENDING 1
#define XML_VLIST_END_LIST 2
#define XML_VLIST_OUT_FULL 3
#define XML_VLIST_ERROR 4
#define XML_VLIST_NO_RES 5
#define XML_VLIST_DST_NO_RES 6

typedef struct {
  UINT16 handle_len;
  UINT8 *handle; /* in the destination, terminated */
  UINT16 name_len;
  UINT8 *name; /* in the destination, terminated */
} tXML_VLIST_ENTRY;

typedef tXML_LIST_STATE tXML_VLIST_STATE;

typedef struct {
  tXML_MUL_STATE xml;
  tXML_VLIST_STATE xml_user_data;
  UINT8 carry_buf[XML_CARRY_SIZE];
} tXML_VLIST_PARSER;

void XML_VlistInit(tXML_VLIST_PARSER *p_xml_state, tXML_VLIST_ENTRY *p_entry,
                   const UINT16 max_entry);
tXML_VLIST_RES XML_VlistParse(tXML_VLIST_PARSER *p_xml_state, UINT8 *xml_data, UINT16 xml_len,
                              UINT8 *dst_data, UINT16 *dst_len, UINT16 *num_entries);

#endif /* XML_VLIST_API_H */
