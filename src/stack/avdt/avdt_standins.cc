/* Stands in for the lite-stack hand-over of AVDTP until it lands: no message is sent and
 * nothing waits for an answer. */
#include "stack/avdt/avdt_int.h"

void avdt_send_sync_request(UINT8 op_code, UINT8 *avdt_handle) {
  (void)op_code;
  (void)avdt_handle;
}
