/* Incremental XML event parser: one chunk of a document per call, events reported through a
 * callback, an unfinished statement carried to the next call. A tolerant tokenizer for the
 * listings and descriptors the object-exchange profiles receive, not a validating processor: it
 * does not match end tags with start tags; its users keep the element stack in the event
 * data. Values and text are reported as they stand in the input, which the parser never
 * changes; XML_Resolve resolves their references. */
#ifndef XML_PARS_API_H
#define XML_PARS_API_H

#include "include/data_types.h"

typedef UINT16 tXML_RESULT;
#define XML_SUCCESS 0
#define XML_WARNING 1 /* something was skipped: declaration, instruction, CDATA, DTD */
#define XML_OBJ_ST_EMPTY 2
#define XML_NO_MEM 3
#define XML_NO_PROP 4 /* the callback refused an event: the user has no room */
#define XML_ERR 5     /* syntax error */
#define XML_NO_END 6  /* the chunk ended inside a statement: more input is needed */

typedef UINT8 tXML_STATUS;
#define XML_STS_INIT 0 /* nothing parsed yet */
#define XML_STS_1STM 1 /* the root element's start tag is next or unfinished */
#define XML_STS_1TAG 2 /* inside the root element */
#define XML_STS_DONE 3 /* the last chunk ended at a clean boundary and the user agreed */

typedef UINT16 tXML_EVENT;
#define XML_XMLDECL 0
#define XML_TAG 1
#define XML_TAG_END 2
#define XML_ATTRIBUTE 3
#define XML_CHARDATA 4
#define XML_ETAG 5
#define XML_PARTIAL 6
#define XML_COPY 7
#define XML_QUERY 8
#define XML_TOP 9

/* Size of the carried statement's buffer. */
#define XML_CARRY_SIZE 512
/* Depth of the users' element stack. */
#define XML_STACK_SIZE 7

/* A string in the input or the carried statement; not terminated. */
typedef struct {
  UINT8 *p;
  UINT16 len;
} tXML_STR;

/* The user's element stack, at the head of every event's data; the parser never touches it. */
typedef struct {
  UINT8 stack[XML_STACK_SIZE];
  UINT8 top;
  tXML_EVENT event;
} tXML_STACK;

typedef struct {
  tXML_STACK stack;
  UINT8 *p_version;
  UINT8 *p_enc_name;
  UINT8 *p_standalone;
} tXML_DECL;

typedef struct {
  tXML_STACK stack;
  tXML_STR prefix;
  tXML_STR name;
  UINT8 *p_last_stm; /* start of the previous statement */
} tXML_MTAG;

typedef struct {
  tXML_STACK stack;
  BOOLEAN end; /* the start tag ended with "/>" */
} tXML_MTAG_END;

typedef struct {
  tXML_STACK stack;
  tXML_STR prefix;
  tXML_STR name;
  tXML_STR value;
} tXML_MATTR;

typedef struct {
  tXML_STACK stack;
  tXML_STR value;
  BOOLEAN last;
} tXML_MCH_DATA;

typedef struct {
  tXML_STACK stack;
  tXML_STR prefix;
  tXML_STR name;
} tXML_METAG;

typedef struct {
  tXML_STACK stack;
  tXML_RESULT parse; /* the result so far */
  UINT8 *p_keep;     /* the kept text */
} tXML_MPART;

typedef struct {
  tXML_STACK stack;
  UINT8 *p_begin; /* start of the new chunk */
  tXML_STR last;  /* the carried text */
} tXML_MCOPY;

typedef union {
  tXML_STACK stack;
  tXML_DECL decl;
  tXML_MTAG tag;
  tXML_MTAG_END empty_elem;
  tXML_MATTR attr;
  tXML_MCH_DATA ch_data;
  tXML_METAG etag;
  tXML_MPART part;
  tXML_MCOPY copy;
} tXML_MEVT_DATA;

/* TRUE to go on; FALSE on a TAG, TAG_END, ATTRIBUTE, CHARDATA or ETAG stops the chunk with
 * XML_NO_PROP; on XML_QUERY, TRUE says the input may end here. */
typedef BOOLEAN(tXML_CBACK)(tXML_EVENT event, void *p_event_data, void *p_usr_data);

typedef struct {
  UINT8 *p_hdr;
  UINT8 *p_begin;
  UINT8 *p_end;
} tXML_OS;

typedef struct {
  UINT8 p[XML_CARRY_SIZE];
  UINT16 len;
} tXML_STR_PARTIAL;

typedef struct {
  tXML_STR_PARTIAL last_bfr; /* the unfinished statement kept between calls */
  BOOLEAN used_last_bfr;
  tXML_MEVT_DATA event_data;
} tXML_PARTIAL;

typedef struct {
  tXML_OS xml_os;
  UINT8 *p_cur;
  tXML_CBACK *cback;
  void *p_usr_data;
  tXML_MEVT_DATA event_data;
  tXML_STR value;
  tXML_STR prefix;
  tXML_STR name;
  UINT8 *p_last_stm;
  UINT8 *p_copy;     /* the last restart point */
  tXML_STR last_bfr; /* the user's work buffer for the carried statement and its size */
  BOOLEAN used_last_bfr;
  tXML_RESULT curr_res;
  tXML_RESULT pars_res;
  UINT8 next_token;
  BOOLEAN skip_next_nl;
  tXML_STATUS status;
  tXML_PARTIAL partial_st;
  /* Where the next call starts after a refusal: 0 none, 1 in the chunk, 2 in the work
   * buffer (then the chunk goes on at chunk_off; the work buffer holds work_kept carried
   * bytes, then the head of the chunk). */
  UINT8 resume_kind;
  UINT16 resume_off;
  UINT16 chunk_off;
  UINT16 work_len;
  UINT16 work_kept;
  /* Skipping a declaration, comment, CDATA section or document type across chunks. */
  UINT8 skip;
  UINT8 skip_match;
  UINT8 skip_quote;
} tXML_MUL_STATE;

void XML_InitPars(tXML_MUL_STATE *p_st, tXML_CBACK *xml_cback, void *p_usr_data);
tXML_RESULT XML_MulParse(tXML_MUL_STATE *p_st, tXML_OS *p_os);
/* A value (attr TRUE: tab, line feed and carriage return become spaces) or text (a carriage
 * return with or without its line feed becomes a line feed) as reported, its references
 * resolved into p_dst, NUL bytes left out: at most dst_len bytes, a character of several bytes
 * whole or not at all.
 * Returns the bytes written; with p_dst NULL, the bytes it would write. */
UINT16 XML_Resolve(const UINT8 *p, UINT16 len, BOOLEAN attr, UINT8 *p_dst, UINT16 dst_len);

#endif /* XML_PARS_API_H */
