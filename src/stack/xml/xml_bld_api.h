/* XML writer: tags, attributes and character data written at a moving cursor into a buffer
 * whose end the caller gives; nothing is ever written past that end. */
#ifndef XML_BLD_API_H
#define XML_BLD_API_H

#include "include/data_types.h"

typedef UINT16 tXML_BLD_RESULT;
#define XML_BLD_SUCCESS 0
#define XML_BLD_ERROR 1

typedef UINT8 tXML_ATTR_END;
#define XML_ATTR_CONT 0 /* more attributes follow */
#define XML_ATTR_LAST 1 /* the start tag ends with ">" */
#define XML_ATTR_ETAG 2 /* the element ends with "/>" */

/* Each writer writes at *pp_buf, keeps a NUL after what it wrote and advances *pp_buf to that
 * NUL. When the text and its NUL do not fit before p_end, nothing is written and the result is
 * XML_BLD_ERROR. */
tXML_BLD_RESULT XML_BufAddTag(UINT8 **pp_buf, const UINT8 *p_end, const UINT8 *prefix,
                              const UINT8 *tag, BOOLEAN start_tag, BOOLEAN has_attr);
tXML_BLD_RESULT XML_BufAddAttribute(UINT8 **pp_buf, const UINT8 *p_end, const UINT8 *prefix,
                                    const UINT8 *attr_name, const UINT8 *attr_value,
                                    tXML_ATTR_END last_attr);
tXML_BLD_RESULT XML_BufAddCharData(UINT8 **pp_buf, const UINT8 *p_end, const UINT8 *charData);

#endif /* XML_BLD_API_H */
