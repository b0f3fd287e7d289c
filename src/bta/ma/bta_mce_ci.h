/* Call-ins of the message access client: the server's answers to the client's call-outs, each
 * posted to the module in the stack task, or kept when no buffer carries it (bta_sys_ci.h). */
#ifndef BTA_MCE_CI_H
#define BTA_MCE_CI_H

#include "bta/ma/bta_ma_def.h"
#include "bta/sys/bta_sys.h"

/* What names the instance an answer is kept for: its device block and instance id for the open,
 * its session (the OBEX handle) for the others. */
#define BTA_MCE_CI_OPEN_KEY(ccb_idx, inst_id) \
  ((((UINT32)BTA_ID_MCE) << 16) | 0x8000u | ((UINT32)((ccb_idx)&0x7F) << 8) | (UINT8)(inst_id))
#define BTA_MCE_CI_SESS_KEY(session_id) ((((UINT32)BTA_ID_MCE) << 16) | ((session_id)&0x7FFF))

void bta_mce_ci_open(UINT8 ccb_idx, int fd, tBTA_MA_STATUS status, UINT32 file_size, UINT16 evt,
                     tBTA_MA_INST_ID inst_id);
void bta_mce_ci_write_msg(tBTA_MA_STATUS status, UINT16 evt, tBTA_MA_SESS_HANDLE session_id);
void bta_mce_ci_read_upload_msg(tBTA_MA_STATUS status, UINT16 num_bytes_read, UINT16 evt,
                                tBTA_MA_SESS_HANDLE session_id);

#endif /* BTA_MCE_CI_H */
