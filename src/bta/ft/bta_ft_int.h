/* What the file transfer server and client modules share inside the application layer. */
#ifndef BTA_FT_INT_H
#define BTA_FT_INT_H

#include "stack/obx/obx_api.h"

/* A reliable session's information travels in the message of its OBEX event: copied to
 * `p_copy` (zeros when the event has none), the event's parameter pointing at the copy. */
void bta_ft_keep_sess_info(tOBX_EVT_PARAM *p_param, UINT8 *p_copy);

#endif /* BTA_FT_INT_H */
