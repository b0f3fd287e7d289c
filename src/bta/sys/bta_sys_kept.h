/* A module's events from the stack (a link opened or ended, a stream's report, a search's or a
 * role switch's result) that must reach it in the order they came even when the pools are dry.
 * The module builds each message as it would post it; bta_sys_post_evt posts it, or, when no
 * buffer is free or while the module's list keeps earlier ones (so that none overtakes them),
 * keeps a copy in the module's list. The stack task's settle run hands the kept messages to the
 * module's handler in place, in order, each in a zeroed record of BTA_SYS_KEPT_MSG_MAX bytes
 * that the handler neither frees nor keeps: handing them on needs no buffer. Stack task only. */
#ifndef BTA_SYS_KEPT_H
#define BTA_SYS_KEPT_H

#include <stddef.h>

#include "bta/sys/bta_sys_port.h"
#include "include/bt_types.h"
#include "stack/btu/btu.h"

/* One kept message, aligned as a pool buffer is: the module reads it as its message union. A
 * stream's report carries up to 400 bytes of security data behind its record. */
#define BTA_SYS_KEPT_MSG_MAX 576
static_assert(BTA_SYS_KEPT_MSG_MAX >= BTA_SYS_LOCAL_MSG_MAX, "a local message fits");
typedef union alignas(alignof(max_align_t)) {
  BT_HDR hdr;
  UINT8 room[BTA_SYS_KEPT_MSG_MAX];
} tBTA_SYS_KEPT_MSG;

/* A module's kept messages, in the order they came. Each has a code (key and event, as
 * tBTU_PEND's rules read them: the key names the stream or link the message is about) and a
 * kind: a link's opening, its end, or a mark (any other report). */
typedef struct {
  tBTU_PEND pend;
  tBTA_SYS_KEPT_MSG msg[BTU_PEND_MAX];
} tBTA_SYS_KEPT_EVTS;

/* The modules whose lists the settle run reads (the audio source and the audio sink). */
#define BTA_SYS_KEPT_EVTS_USERS 2

/* Posts the message of `len` bytes at p_msg (built by the caller, never freed by this call), or
 * keeps a copy of it as (code, kind) while the list keeps earlier messages or no buffer is free.
 * key_mask is the part of the code that is its key. */
void bta_sys_post_evt(tBTA_SYS_KEPT_EVTS *p_kept, const BT_HDR *p_msg, UINT16 len, UINT32 code,
                      UINT8 kind, UINT32 key_mask);

/* Forgets every kept message p_match picks (the request a later event ends, the messages of a
 * stream that is gone). */
typedef BOOLEAN(tBTA_SYS_KEPT_MATCH)(const BT_HDR *p_msg, const void *p_ctx);
void bta_sys_kept_forget(tBTA_SYS_KEPT_EVTS *p_kept, tBTA_SYS_KEPT_MATCH *p_match,
                         const void *p_ctx);

/* The list keeps messages not yet handed on. */
BOOLEAN bta_sys_kept_waiting(tBTA_SYS_KEPT_EVTS *p_kept);

/* Hands every list's kept messages to their modules (the stack task's settle run). */
void bta_sys_kept_settle(void);

#endif /* BTA_SYS_KEPT_H */
