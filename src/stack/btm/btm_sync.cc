/* Lite-stack handover: the synchronisation machine's start state. */
#include <string.h>

#include "stack/btm/btm_int.h"

#define BTM_SYNC_INIT_ST 0

typedef struct {
  void *p_sync_stack_cback;
  UINT8 state;
  UINT8 cur_layer_sync;
  UINT8 timer_start_state;
  UINT32 full_baudrate;
  UINT32 lite_baudrate;
  TIMER_LIST_ENT timer_tle;
} tBTM_SYNC_CB;

static tBTM_SYNC_CB btm_sync_cb;

void btm_sync_init(void) {
  btm_sync_cb.state = BTM_SYNC_INIT_ST;
  memset(&btm_sync_cb.timer_tle, 0, sizeof(btm_sync_cb.timer_tle));
  btm_sync_cb.cur_layer_sync = 0;
  btm_sync_cb.timer_start_state = 0;
  btm_sync_cb.p_sync_stack_cback = NULL;
  btm_sync_cb.full_baudrate = 115200;
  btm_sync_cb.lite_baudrate = 921600;
}
