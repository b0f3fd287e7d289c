/* Building the request messages the application modules post to the stack task. */
#ifndef BTA_SYS_MSG_H
#define BTA_SYS_MSG_H

#include <string.h>

#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "include/bt_types.h"

/* A zeroed message of `size` bytes carrying `event` and `layer_specific`, or NULL when no
 * buffer can be had. Inline, so that the modules' tests need no system manager to build one. */
static inline void *bta_sys_msg_alloc(UINT16 event, UINT16 layer_specific, UINT16 size) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(size);
  if (p_msg == NULL)
    return NULL;
  memset(p_msg, 0, size);
  p_msg->event = event;
  p_msg->layer_specific = layer_specific;
  return p_msg;
}
/* Posts a message its caller built with bta_sys_msg_alloc (NULL when no buffer could be had):
 * TRUE once posted, FALSE when there was no message (nothing was posted). */
static inline BOOLEAN bta_sys_post_msg(void *p_msg) {
  if (p_msg == NULL)
    return FALSE;
  bta_sys_sendmsg(p_msg);
  return TRUE;
}
/* Posts a message that is only a header: BTA_SUCCESS, or BTA_NO_RESOURCES when no buffer could
 * be had (nothing was posted). */
tBTA_STATUS bta_sys_post_hdr(UINT16 event, UINT16 layer_specific);
/* Posts module `id`'s disable, a message that is only a header, and only once it is posted
 * deregisters the module from the system manager: a disable that found no buffer
 * (BTA_NO_RESOURCES) leaves the module enabled, so still the system manager's to disable. */
static inline tBTA_STATUS bta_sys_post_disable(UINT8 id, UINT16 event) {
  BT_HDR *p_msg = (BT_HDR *)bta_sys_msg_alloc(event, 0, sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  bta_sys_deregister(id);
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

/* Posts module `id`'s enable `p_msg` (a message built by the caller, NULL when no buffer could
 * be had), registering the module with the system manager first: BTA_NO_RESOURCES when there is
 * no message, and then nothing is registered nor posted. */
static inline tBTA_STATUS bta_sys_post_enable(UINT8 id, const tBTA_SYS_REG *p_reg, void *p_msg) {
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  GKI_sched_lock();
  bta_sys_register(id, p_reg);
  GKI_sched_unlock();
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

/* Copies a register request's service names into its fixed fields, each cut to fit and always
 * terminated; a missing list or name leaves the field empty. */
template <int N, int L>
static inline void utl_copy_service_names(char (&dst)[N][L], const char *const *p_names) {
  for (int i = 0; i < N; i++) {
    if (p_names != NULL && p_names[i] != NULL)
      strncpy(dst[i], p_names[i], L - 1);
    dst[i][L - 1] = 0;
  }
}

#endif /* BTA_SYS_MSG_H */
