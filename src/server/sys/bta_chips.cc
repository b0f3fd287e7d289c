/* Controller start-up hooks: between the first HCI Reset and the rest of the configuration the
 * platform raises the line speed, downloads the patch RAM, returns the host UART to 115200
 * bit/s, resets the controller again, switches the line speed once more when needed and lets
 * the device manager continue. Everything here runs in the stack task, driven by vendor-command
 * completions. */
#include <string.h>

#include "bta/prm/bta_prm_api.h"
#include "hcis/hcisu.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_boot.h"
#include "stack/btm/btm_int.h"
#include "udrv/userial.h"

#define BTA_PRM_TARGET_BAUD_DEFAULT USERIAL_BAUD_3M

/* TRUE once the download step was taken: tells the first reset from the second. */
static BOOLEAN patchram_download_start = FALSE;

static void bta_prm_update_baudrate_cback(UINT8 status);
static void bta_patch_ram_cback(UINT8 status);
static void bta_update_baudrate_cback(UINT8 status);

static UINT8 bta_prm_target_baud(void) {
  return zem_hcisu_h4_cfg.use_dynamic_baud ? zem_hcisu_h4_cfg.dynamic_baud
                                           : (UINT8)BTA_PRM_TARGET_BAUD_DEFAULT;
}

/* A speed change that cannot even be sent reports its failure at once, so that the start-up
 * goes on instead of waiting for a completion that will never come. */
static void bta_prm_change_baud(tHCIUTIL_UPDATE_BAUDRATE_CBACK *p_cb) {
  if (!HCIUTIL_UpdateBaudRate(bta_prm_target_baud(), 0, p_cb))
    p_cb(1);
}

/* Steps 3 and 6: the download, once; then the speed check. */
void bta_prm_init(void) {
  APPL_TRACE_DEBUG("Enter bta_prm_init");
  if (!patchram_download_start) {
    patchram_download_start = TRUE;
    if (btm_patch_file != NULL) {
      const char *p_name = btm_patch_file;
      if (strcmp(p_name, "const") == 0) {
        p_name = NULL;
        APPL_TRACE_DEBUG("bta_prm_init calls download BTA_Patch from ROM");
      }
      APPL_TRACE_DEBUG("bta_prm_init calls download BTA_Patch ram:%s", p_name ? p_name : "");
      BTA_PatchRam(bta_patch_ram_cback, p_name, 0, 0);
      return;
    }
  }
  if (zem_hcisu_h4_cfg.baud == bta_prm_target_baud()) {
    APPL_TRACE_DEBUG("bta_prm_init: no baudrate change needed");
    APPL_TRACE_DEBUG("bta_prm_init: call BTM_ContinueReset");
    BTM_ContinueReset();
  } else {
    APPL_TRACE_DEBUG("bta_prm_init: change baudrate");
    bta_prm_change_baud(bta_update_baudrate_cback);
  }
}

void bta_prm_update_baudrate(void) {
  if (!patchram_download_start) {
    APPL_TRACE_DEBUG("bta_prm_update_baudrate: %d", bta_prm_target_baud());
    bta_prm_change_baud(bta_prm_update_baudrate_cback);
  } else {
    bta_prm_init();
  }
}

/* Steps 1 and 5: a reset of the start-up completed. */
void bta_sys_dev_init(void) {
  APPL_TRACE_DEBUG("bta_sys_dev_init");
  bta_prm_update_baudrate();
}

static void bta_prm_update_baudrate_cback(UINT8 status) {
  if (status != 0)
    APPL_TRACE_ERROR("ERROR: bta_prm_update_baudrate_cback: Failed !!!");
  bta_prm_init();
}

/* Step 4: the download ended (either way): host back to 115200, reset the controller. */
static void bta_patch_ram_cback(UINT8 status) {
  if (status != 0)
    APPL_TRACE_ERROR("ERROR: bta_patch_ram_cback: Failed !!!");
  else
    APPL_TRACE_DEBUG("bta_patch_ram_cback: Success");
  APPL_TRACE_DEBUG("Switch back Host UART to 115200 bps");
  tUSERIAL_IOCTL_DATA data;
  memset(&data, 0, sizeof(data));
  data.baud = USERIAL_BAUD_115200;
  USERIAL_Ioctl(USERIAL_PORT_1, USERIAL_OP_BAUD_WR, &data);
  APPL_TRACE_DEBUG("bta_patch_ram_cback--> reset chip");
  BTM_DeviceReset(NULL);
}

/* Step 7. */
static void bta_update_baudrate_cback(UINT8 status) {
  if (status != 0)
    APPL_TRACE_ERROR("ERROR: bta_update_baudrate_cback: Failed !!!");
  else
    APPL_TRACE_DEBUG("bta_update_baudrate_cback: Success");
  BTM_ContinueReset();
}
