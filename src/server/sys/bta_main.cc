/* Boot of the daemon: capture file, serial driver, IPC channels, task service, stack and the
 * four tasks; then the main thread waits for the controller and idles. */
#include "server/sys/zivo_boot.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/upio.h"
#include "udrv/userial.h"
#include "udrv/utimer.h"

#include <stdlib.h>

#define ZIVO_BOOT_POLL_MS 5
#define ZIVO_BOOT_IDLE_MS 10000

const char *btm_patch_file = NULL;
const char *btm_ble_local_key = NULL;
BOOLEAN bt_trace_protocol_active = FALSE;

/* H4 on port 0 at 115200 bit/s, 8 data bits, no parity, 1 stop bit, hardware flow control. */
tHCIS_H4_CFG zem_hcisu_h4_cfg = {
    0,                                                             /* port_id */
    USERIAL_BAUD_115200,                                           /* baud */
    FALSE,                                                         /* use_dynamic_baud */
    USERIAL_BAUD_115200,                                           /* dynamic_baud */
    USERIAL_DATABITS_8 | USERIAL_PARITY_NONE | USERIAL_STOPBITS_1, /* data_fmt */
    HCISU_CFG_FLAG_HW_FC,                                          /* cfg_flags */
};

const tHCISU_IF *p_hcisu_if = NULL;
void *p_hcisu_cfg = NULL;

static void zem_set_transport(void) {
  p_hcisu_if = &hcisu_h4;
  p_hcisu_cfg = &zem_hcisu_h4_cfg;
}

static INT8 *zem_task_name(const char *p_name) {
  return (INT8 *)const_cast<char *>(p_name);
}

void ZEM_CreateTasks(void) {
  zem_set_transport();

  /* Created in this order; the tasks run under the default scheduling policy. */
  GKI_create_task(zivo_sv_task, ZIVO_SV_TASK, zem_task_name("ZIVO_SV"), NULL,
                  ZIVO_SV_TASK_STACK_SIZE);
  GKI_create_task(zem_hcisu_task, HCISU_TASK, zem_task_name("HCI"), NULL, HCISU_TASK_STACK_SIZE);
  GKI_create_task(btu_task, BTU_TASK, zem_task_name("BTU"), NULL, BTU_TASK_STACK_SIZE);
  GKI_create_task(zivo_media_task, MEDIA_TASK, zem_task_name("SBC"), NULL, MEDIA_TASK_STACK_SIZE);

  APPL_TRACE_DEBUG("ZEM_CreateTasks - task_id:%d", GKI_get_taskid());
  APPL_TRACE_DEBUG("ZEM_CreateTasks - Done!");
}

void ZEM_DestroyTasks(void) {
  zem_set_transport();
  /* The first call raises SIGTERM: the signal handler cleans up and the process ends. */
  GKI_exit_task(HCISU_TASK);
  GKI_exit_task(BTU_TASK);
  GKI_exit_task(ZIVO_SV_TASK);
  GKI_exit_task(MEDIA_TASK);
}

int ZIVO_Boot(tZIVO_SV_BOOT *p_param) {
  APPL_TRACE_DEBUG("Starting Bluetooth Stack part");

  DispBtSnoopInit(p_param->p_btsnoop);

  btm_ble_local_key = p_param->p_ble_local_key;
  btm_patch_file = p_param->p_patchfile;

  UPIO_Init(NULL);
  UTIMER_Init(NULL);
  USERIAL_Init(const_cast<char *>(p_param->p_uart_name));
  UIPC_Init(const_cast<char *>(p_param->p_uipc_path));

  GKI_init();
  GKI_enable();

  ZEM_LoadStack();
  ZEM_Init();

  if (p_param->p_baud_rate != NULL) {
    /* Checked by the command line: a code from 0 to 16. */
    zem_hcisu_h4_cfg.use_dynamic_baud = TRUE;
    zem_hcisu_h4_cfg.dynamic_baud = (UINT8)strtoul(p_param->p_baud_rate, NULL, 10);
  }

  ZEM_CreateTasks();

  GKI_run(NULL);

  if (!p_param->zivo_boot_return_flag) {
    /* No limit here: the server task ends a start that takes too long. */
    while (!BTM_IsDeviceUp()) {
      GKI_delay(ZIVO_BOOT_POLL_MS);
    }
    APPL_TRACE_DEBUG("BTM_IsDeviceUp() is true!");
  }

  ZEM_InitTraceLevel(&p_param->zivo_trace_level);
  APPL_TRACE_DEBUG("ZEM_InitTraceLevel - Done!");

  if (p_param->zivo_boot_return_flag) {
    APPL_TRACE_DEBUG("ZIVO_Boot() exit..");
    return 0;
  }
  for (;;) {
    GKI_delay(ZIVO_BOOT_IDLE_MS);
  }
}
