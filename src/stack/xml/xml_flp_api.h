/* Folder-listing parser: a folder listing received in pieces becomes an array of entries, their
 * names packed into the caller's buffer. */
#ifndef XML_FLP_API_H
#define XML_FLP_API_H

#include "stack/xml/xml_list.h"

typedef UINT8 tXML_FOLDER_RES;
#define XML_FOLDER_OK 0
#define XML_FOLDER_PENDING 1     /* more input is needed */
#define XML_FOLDER_END_LIST 2    /* the root element has closed */
#define XML_FOLDER_OUT_FULL 3    /* the entry array is full */
#define XML_FOLDER_ERROR 4
#define XML_FOLDER_NO_RES 5      /* no property buffer */
#define XML_FOLDER_DST_NO_RES 6  /* the destination is full */

typedef UINT8 XML_PERM_MASK;
#define XML_PERM_READ_B 0x01
#define XML_PERM_WRITE_B 0x02
#define XML_PERM_DELETE_B 0x04

#define XML_FILE_TYPE 1
#define XML_FOLDER_TYPE 0

typedef struct {
  UINT8 *data; /* the name in the destination, terminated */
  UINT32 size;
  UINT16 len;
  UINT8 type; /* 1 file, 0 folder or parent folder */
  XML_PERM_MASK user_perm;
} tXML_FOLDER_ENTRY;

typedef tXML_LIST_STATE tXML_FOLDER_STATE;

typedef struct {
  tXML_MUL_STATE xml;
  tXML_FOLDER_STATE xml_user_data;
  UINT8 carry_buf[XML_CARRY_SIZE]; /* the statement carried between chunks */
} tXML_FOLDER_PARSER;

void XML_FolderInit(tXML_FOLDER_PARSER *p_xml_state, tXML_FOLDER_ENTRY *p_entry,
                    const UINT16 max_entry);
/* Parses one chunk: names go into dst_data, whose room *dst_len shrinks by each name and its
 * terminator; *num_entries receives the entries completed so far. A NULL destination or room
 * pointer discards an unfinished parse. */
tXML_FOLDER_RES XML_FolderParse(tXML_FOLDER_PARSER *p_xml_state, UINT8 *xml_data, UINT16 xml_len,
                                UINT8 *dst_data, UINT16 *dst_len, UINT16 *num_entries);

#endif /* XML_FLP_API_H */
