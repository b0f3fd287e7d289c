/* Stands in for the server task, the and the media task until the real
 * modules land. */
#include "server/sys/zivo_boot.h"

#include "gki/gki.h"
#include "stack/btu/btu_int.h"

/* Frees whatever reaches the calling task's mailboxes. */
static void sys_standin_task_loop(void) {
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

void zivo_sv_task(UINT32 param) {
  sys_standin_task_loop();
}

void zivo_media_task(UINT32 param) {
  sys_standin_task_loop();
}

/* Stands in for the platform hook that disables the HCI transport until the lite-stack
 * handover lands. */
void PLATFORM_DisableHciTransport(BOOLEAN bDisable) {}
