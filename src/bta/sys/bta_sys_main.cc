/* Application-layer system manager: the module registry and the dispatcher of the stack task's
 * application mailbox. Messages carry `module id << 8 | local event`. */
#include <string.h>

#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

#define BTA_SYS_MBOX TASK_MBOX_2

typedef struct {
  const tBTA_SYS_REG *reg[BTA_ID_MAX];
  BOOLEAN is_reg[BTA_ID_MAX];
  UINT8 task_id;
} tBTA_SYS_CB;

static tBTA_SYS_CB bta_sys_cb;

/* Zeroes the registry and records the stack task. The hardware state machine (module 0) and
 * the application layer's timers come with the device-management service. */
void bta_sys_init(void) {
  memset(&bta_sys_cb, 0, sizeof(bta_sys_cb));
  bta_sys_cb.task_id = GKI_get_taskid();
}

void bta_sys_register(UINT8 id, const tBTA_SYS_REG *p_reg) {
  if (id >= BTA_ID_MAX)
    return;
  bta_sys_cb.reg[id] = p_reg;
  bta_sys_cb.is_reg[id] = TRUE;
}

void bta_sys_deregister(UINT8 id) {
  if (id < BTA_ID_MAX)
    bta_sys_cb.is_reg[id] = FALSE;
}

BOOLEAN bta_sys_is_register(UINT8 id) {
  return id < BTA_ID_MAX ? bta_sys_cb.is_reg[id] : FALSE;
}

void bta_sys_sendmsg(void *p_msg) {
  GKI_send_msg(bta_sys_cb.task_id, BTA_SYS_MBOX, p_msg);
}

void bta_sys_event(BT_HDR *p_msg) {
  UINT8 id;
  if (p_msg->event == 0x0515) {
    id = 5;
  } else if (p_msg->event == 0x1916) {
    id = 25;
  } else {
    APPL_TRACE_EVENT("BTA got event 0x%x", p_msg->event);
    id = (UINT8)(p_msg->event >> 8);
  }
  if (id >= BTA_ID_MAX || bta_sys_cb.reg[id] == NULL) {
    APPL_TRACE_WARNING("BTA got unregistered event id %d", id);
    GKI_freebuf(p_msg);
    return;
  }
  if (bta_sys_cb.reg[id]->evt_hdlr(p_msg))
    GKI_freebuf(p_msg);
}
