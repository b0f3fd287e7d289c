/* Stands in for the OBEX layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void OBX_Init(void) {}

static UINT8 obx_standin_trace_level = 0;

UINT8 OBX_SetTraceLevel(UINT8 level) {
  if (level != 0xFF) {
    obx_standin_trace_level = level;
  }
  return obx_standin_trace_level;
}

/* Stands in for the obx layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void obx_cl_proc_evt(void *p_evt) {}

void obx_sr_proc_evt(void *p_evt) {}

void obx_cl_proc_l2c_evt(void *p_evt) {}

void obx_sr_proc_l2c_evt(void *p_evt) {}

void obx_cl_timeout(TIMER_LIST_ENT *p_tle) {}

void obx_sr_timeout(TIMER_LIST_ENT *p_tle) {}

void obx_sr_sess_timeout(TIMER_LIST_ENT *p_tle) {}
