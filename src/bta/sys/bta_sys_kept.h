/* A module's event from the stack (a link's coming or going, a stream's report, a peer's request,
 * a search's end, data) that must not be lost when the pools are dry. The caller builds the
 * message it would post in a local record; bta_sys_post_or_keep copies it into a buffer and posts
 * it, or, without a buffer (or while the list keeps earlier ones, so that none is overtaken),
 * keeps it in the list, in order, by the rules of tBTU_PEND (btu.h): an opening or end of its key
 * is never dropped within the list's bound. The system manager's settle run (bta_sys_settle)
 * hands what each list kept to its module's handler in place, in the order the list kept it, as
 * a zeroed record of BTA_SYS_KEPT_MSG_MAX bytes that the handler neither frees nor keeps. A
 * link's end kept before the next link's opening reaches its module first, so nothing of an
 * ended link lands in the block of the next. Stack task only. */
#ifndef BTA_SYS_KEPT_H
#define BTA_SYS_KEPT_H

#include <stddef.h>

#include "bta/sys/bta_sys_port.h"
#include "include/bt_types.h"
#include "stack/btu/btu.h"

/* The largest record a list may declare: a stream's report with up to 400 bytes of security
 * data behind it. Each list keeps records of its own size (tBTA_SYS_KEPT_REC), so lists of
 * small events stay small. */
#define BTA_SYS_KEPT_MSG_MAX 576
static_assert(BTA_SYS_KEPT_MSG_MAX >= BTA_SYS_LOCAL_MSG_MAX, "a local message fits");

/* One kept message of up to N bytes, aligned as a pool buffer is: the module reads it as its
 * message union. */
template <size_t N>
union alignas(alignof(max_align_t)) tBTA_SYS_KEPT_REC {
  static_assert(N <= BTA_SYS_KEPT_MSG_MAX, "a kept record is handed on whole");
  BT_HDR hdr;
  UINT8 room[N];
};

/* Points a message's pointers into itself at its new place (a buffer or the record handed in
 * place). */
typedef void(tBTA_SYS_KEPT_FIX)(BT_HDR *p_msg);
/* Frees what a message the list gives up or forgets holds (a packet, a data buffer). */
typedef void(tBTA_SYS_KEPT_DROP)(const BT_HDR *p_msg);

typedef struct tBTA_SYS_KEPT_S {
  tBTU_PEND pend;
  UINT16 len[BTU_PEND_MAX]; /* of each kept message */
  void *p_recs;             /* the module's BTU_PEND_MAX records of rec_size bytes */
  UINT16 rec_size;
  UINT32 key_mask;
  tBTA_SYS_KEPT_FIX *p_fix;   /* or NULL */
  tBTA_SYS_KEPT_DROP *p_drop; /* or NULL */
  /* A list of the same module that shares this list's order (bta_sys_kept_pair), or NULL. */
  struct tBTA_SYS_KEPT_S *p_pair;
  UINT32 seq[BTU_PEND_MAX]; /* when each kept message came, for a pair's order */
} tBTA_SYS_KEPT;

/* A list over `recs`, an array of BTU_PEND_MAX tBTA_SYS_KEPT_REC<N> of the module's own. */
#define BTA_SYS_KEPT_INIT(recs, key_mask, p_fix, p_drop)              \
  {{}, {}, (recs), sizeof((recs)[0]), (key_mask), (p_fix), (p_drop)}; \
  static_assert(sizeof(recs) == BTU_PEND_MAX * sizeof((recs)[0]), "a record per kept place")

/* The lists the settle run reads, one per keeping module, none shared: the OBEX modules'
 * (BTA_OBX_KEPT_MODULES, bta_obx_utl.cc: one per module and role, the message access client's
 * instance and notification sessions apart), the device manager's links, the device manager's
 * search steps, the HID host's, the HID device's, the clients' search ends, the audio source's, the
 * audio sink's and the remote-control service's. A list is taken into the table when it first keeps
 * an event and stays there. */
#define BTA_OBX_KEPT_MODULES 8
#define BTA_SYS_KEPT_LISTS (BTA_OBX_KEPT_MODULES + 8)

/* `p_kept`'s key_mask, p_fix and p_drop are the module's (set once, before its first event);
 * `code` names the event within the list (its key part by key_mask), `kind` is BTU_PEND_OPEN,
 * BTU_PEND_END or BTU_PEND_MARK. A message longer than the list's records is posted when a
 * buffer is free and otherwise given up. */
void bta_sys_post_or_keep(tBTA_SYS_KEPT *p_kept, const BT_HDR *p_msg, UINT16 len, UINT32 code,
                          UINT8 kind);

/* Forgets every kept message p_match picks (the request a later event ends, the messages of a
 * stream that is gone), freeing what it holds (p_drop). */
typedef BOOLEAN(tBTA_SYS_KEPT_MATCH)(const BT_HDR *p_msg, const void *p_ctx);
void bta_sys_kept_forget(tBTA_SYS_KEPT *p_kept, tBTA_SYS_KEPT_MATCH *p_match, const void *p_ctx);

/* Forgets every message the list keeps (a module whose registration ends takes them along, so
 * that none reaches its next registration), freeing what each holds. */
void bta_sys_kept_clear(tBTA_SYS_KEPT *p_kept);

/* Two lists of one module that keep its events apart (each its own places) but in one order:
 * while either keeps a message, the other keeps its new ones too, and the settle run hands the
 * two on merged in the order they came. */
void bta_sys_kept_pair(tBTA_SYS_KEPT *p_a, tBTA_SYS_KEPT *p_b);

/* The list keeps messages not yet handed on. */
BOOLEAN bta_sys_kept_waiting(tBTA_SYS_KEPT *p_kept);

/* The system manager's settle run: the lists' kept events, then the kept call-in answers
 * (bta_sys_ci.h). Registered by whatever keeps one. */
void bta_sys_settle(void);

#endif /* BTA_SYS_KEPT_H */
