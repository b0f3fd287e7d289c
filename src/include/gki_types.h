/* Buffer queues and timer lists: the shared types of the task service. */
#ifndef GKI_TYPES_H
#define GKI_TYPES_H

#include "include/data_types.h"

/* A FIFO of pool buffers chained through their hidden headers. */
typedef struct {
  void *p_first;
  void *p_last;
  UINT16 count;
} BUFFER_Q;

#define GKI_IS_QUEUE_EMPTY(p_q) ((p_q)->count == 0)

struct TIMER_LIST_ENT;
typedef void(TIMER_CBACK)(void *p_tle);

/* One timer of a timer list. While listed, `ticks` holds the ticks after the predecessor's
 * expiry; INT32 minimum means never used or removed. */
typedef struct TIMER_LIST_ENT {
  struct TIMER_LIST_ENT *p_next;
  struct TIMER_LIST_ENT *p_prev;
  TIMER_CBACK *p_cback;
  INT32 ticks;
  uintptr_t param; /* owner's value; wide enough for a pointer */
  UINT16 event;
  UINT8 in_use;
} TIMER_LIST_ENT;

/* An ordered list of timer entries; `last_ticks` is the sum of all deltas. */
typedef struct {
  TIMER_LIST_ENT *p_first;
  TIMER_LIST_ENT *p_last;
  INT32 last_ticks;
} TIMER_LIST_Q;

#endif /* GKI_TYPES_H */
