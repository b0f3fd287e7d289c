/* Call-outs of the message access client: where a got message's pieces and a pushed message's
 * bytes go and come from. They run in the stack task; each answers later through its call-in
 * (bta_mce_ci.h), except the path call-out. */
#ifndef BTA_MCE_CO_H
#define BTA_MCE_CO_H

#include "bta/ma/bta_ma_def.h"

void bta_mce_co_open(UINT8 ccb_idx, const char *p_path, int oflags, UINT32 size, UINT16 evt,
                     UINT8 app_id, tBTA_MA_INST_ID inst_id);
BOOLEAN bta_mce_co_get_msg_path(const char *p_handle_str, char *p_path);
/* Hands one piece of a got message on; `p_buf` stays valid until the write call-in. */
void bta_mce_co_write_msg(int fd, tBTA_MA_SESS_HANDLE session_id, UINT32 msg_size,
                          tBTA_MA_FRAC_DELIVER frac_delv, UINT8 *p_buf, BOOLEAN is_last_packet,
                          UINT16 evt);
/* Asks for up to `nbytes` bytes of a pushed message into `p_buf`, valid until the read
 * call-in. */
void bta_mce_co_read_upload_msg(int fd, UINT32 nbytes, UINT8 *p_buf, UINT16 evt,
                                tBTA_MA_SESS_HANDLE session_id);
void bta_mce_co_close(int fd, UINT8 app_id);

#endif /* BTA_MCE_CO_H */
