/* Stands in for the media task until the real module lands. */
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

void zivo_media_task(UINT32 param) {
  sys_standin_task_loop();
}

#include "server/sys/zivo_media.h"

/* Nothing is encoded until the media task is built. */
BT_HDR *zivo_media_aa_readbuf(void) {
  return NULL;
}
