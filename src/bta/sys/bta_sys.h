/* Application-layer system manager: the module registry and the message routing of the stack
 * task's application mailbox. */
#ifndef BTA_SYS_H
#define BTA_SYS_H

#include "include/bt_types.h"

#define BTA_ID_MAX 50
#define BTA_ID_PRM 42

typedef BOOLEAN(tBTA_SYS_EVT_HDLR)(BT_HDR *p_msg);
typedef void(tBTA_SYS_DISABLE)(void);

typedef struct {
  tBTA_SYS_EVT_HDLR *evt_hdlr;
  tBTA_SYS_DISABLE *disable;
} tBTA_SYS_REG;

void bta_sys_init(void);
void bta_sys_event(BT_HDR *p_msg);
void bta_sys_register(UINT8 id, const tBTA_SYS_REG *p_reg);
void bta_sys_deregister(UINT8 id);
BOOLEAN bta_sys_is_register(UINT8 id);
void bta_sys_sendmsg(void *p_msg);

#endif /* BTA_SYS_H */
