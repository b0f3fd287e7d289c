/* Call-ins of the message access client: the server's answers to the client's call-outs, each
 * posted to the module in the stack task (nothing happens without a free buffer). */
#ifndef BTA_MCE_CI_H
#define BTA_MCE_CI_H

#include "bta/ma/bta_ma_def.h"

void bta_mce_ci_open(UINT8 ccb_idx, int fd, tBTA_MA_STATUS status, UINT32 file_size, UINT16 evt,
                     tBTA_MA_INST_ID inst_id);
void bta_mce_ci_write_msg(tBTA_MA_STATUS status, UINT16 evt, tBTA_MA_SESS_HANDLE session_id);
void bta_mce_ci_read_upload_msg(tBTA_MA_STATUS status, UINT16 num_bytes_read, UINT16 evt,
                                tBTA_MA_SESS_HANDLE session_id);

#endif /* BTA_MCE_CI_H */
