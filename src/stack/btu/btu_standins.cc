/* Stands in for the stack task until the real module lands. */
#include "server/sys/zivo_boot.h"

#include "gki/gki.h"

BOOLEAN ZEM_Init(void) {
  return TRUE;
}

/* Initialises the protocol layers, then frees whatever reaches its mailboxes. */
void btu_task(UINT32 param) {
  ZEM_InitStack();
  for (;;) {
    UINT16 event = GKI_wait(0xFFFF, 0);
    for (UINT8 mbox = 0; mbox < NUM_TASK_MBOX; mbox++) {
      if (event & EVENT_MASK(mbox)) {
        void *p_msg;
        while ((p_msg = GKI_read_mbox(mbox)) != NULL) {
          GKI_freebuf(p_msg);
        }
      }
    }
  }
}
