/* What the file transfer server and client modules share inside the application layer. */
#ifndef BTA_FT_INT_H
#define BTA_FT_INT_H

#include "stack/obx/obx_api.h"

/* A reliable session's information travels in the message of its OBEX event: copied to
 * `p_copy` (zeros when the event has none), the event's parameter pointing at the copy. */

#endif /* BTA_FT_INT_H */
