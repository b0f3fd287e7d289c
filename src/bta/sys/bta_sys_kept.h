/* A module's event from the stack (a link's coming or going, a peer's request, data) that must not
 * be lost when the pools are dry. The caller builds the message it would post in a local record;
 * bta_sys_post_or_keep copies it into a buffer and posts it, or, without a buffer (or while the
 * list keeps earlier ones, so that none is overtaken), keeps it in the list, in order, by the
 * rules of tBTU_PEND (btu.h): an opening or end of its key is never dropped within the list's
 * bound. The system manager's settle run (bta_sys_settle) hands what each list kept to its
 * module's handler in place, as a zeroed record of BTA_SYS_LOCAL_MSG_MAX bytes that the handler
 * neither frees nor keeps. A link's end kept before the next link's opening reaches its module
 * first, so nothing of an ended link lands in the block of the next. */
#ifndef BTA_SYS_KEPT_H
#define BTA_SYS_KEPT_H

#include <stddef.h>

#include "include/bt_types.h"
#include "stack/btu/btu.h"

/* The largest message kept: an OBEX event with its session information. */
#define BTA_SYS_KEPT_MSG_MAX 112

/* Points a message's pointers into itself at its new place (a buffer or the record handed in
 * place). */
typedef void(tBTA_SYS_KEPT_FIX)(BT_HDR *p_msg);
/* Frees what a message the list gives up holds (a packet, a data buffer). */
typedef void(tBTA_SYS_KEPT_DROP)(const BT_HDR *p_msg);

typedef struct {
  union alignas(alignof(max_align_t)) {
    BT_HDR hdr;
    UINT8 room[BTA_SYS_KEPT_MSG_MAX];
  } msg;
  UINT16 len;
} tBTA_SYS_KEPT_MSG;

typedef struct {
  tBTU_PEND pend;
  tBTA_SYS_KEPT_MSG msg[BTU_PEND_MAX];
  UINT32 key_mask;
  tBTA_SYS_KEPT_FIX *p_fix;   /* or NULL */
  tBTA_SYS_KEPT_DROP *p_drop; /* or NULL */
  BOOLEAN listed;             /* known to the settle run */
} tBTA_SYS_KEPT;

/* Stack task only. `p_kept`'s key_mask, p_fix and p_drop are the module's (set once, before its
 * first event); `code` names the event within the list (its key part by key_mask), `kind` is
 * BTU_PEND_OPEN, BTU_PEND_END or BTU_PEND_MARK. A message longer than BTA_SYS_KEPT_MSG_MAX is
 * posted when a buffer is free and otherwise given up. */
void bta_sys_post_or_keep(tBTA_SYS_KEPT *p_kept, const BT_HDR *p_msg, UINT16 len, UINT32 code,
                          UINT8 kind);

/* Picks a kept message (by what `ctx` names) for bta_sys_kept_forget. */
typedef BOOLEAN(tBTA_SYS_KEPT_MATCH)(const BT_HDR *p_msg, UINT32 ctx);
/* Stack task only. Lets go every message the list keeps that `p_match` picks, freeing what it holds
 * (p_drop); the others stay in their order. For an owner that ends its links without hearing
 * their ends (a server stopped), so that nothing kept of them reaches what takes their place. */
void bta_sys_kept_forget(tBTA_SYS_KEPT *p_kept, tBTA_SYS_KEPT_MATCH *p_match, UINT32 ctx);

/* The system manager's settle run: the kept call-in answers (bta_sys_ci.h), then the lists'
 * kept events. Registered by whatever keeps one. */
void bta_sys_settle(void);

#endif /* BTA_SYS_KEPT_H */
