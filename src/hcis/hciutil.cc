/* Line-speed change of controller and host together: the vendor command 0xFC18 with the new
 * speed, then the host UART once the controller has accepted it. */
#include "hcis/hcisu.h"
#include "include/bt_trace.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_api.h"
#include "stack/btu/btu.h"
#include "udrv/userial.h"

// Runs when the controller answers the vendor command. The host UART keeps its old speed until a
// zero status arrives, so a refusal leaves it unchanged.
static void hciutil_vs_baudrate_cback(tBTM_VSC_CMPL *p) {
  tHCIUTIL_BAUD_CBACK *p_cb = btu_cb.hciutil_cb.p_cback;
  // An empty reply counts as failure, and the length test keeps the status byte from being read
  // then.
  if (p->param_len < 1 || p->p_param_buf[0] != 0) {
    if (p_cb)
      p_cb(1);
    return;
  }
  BTU_TRACE(TRACE_TYPE_DEBUG, "hciutil_vs_baudrate_cback baudrate %d",
            btu_cb.hciutil_cb.vs_baudrate);
  tUSERIAL_IOCTL_DATA data;
  data.baud = btu_cb.hciutil_cb.vs_baudrate;
  USERIAL_Ioctl(USERIAL_PORT_1, USERIAL_OP_BAUD_WR, &data);
  if (p_cb)
    p_cb(0);
}

BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 baudrate, UINT8 clockrate,
                               tHCIUTIL_UPDATE_BAUDRATE_CBACK *p_cb) {
  btu_cb.hciutil_cb.vs_baudrate = baudrate;
  UINT32 speed = USERIAL_GetLineSpeed(baudrate);
  if (speed == 0)
    return FALSE;
  btu_cb.hciutil_cb.p_cback = p_cb;
  // The speed follows two zero bytes, low byte first: 115200 (0x0001C200) goes out as 00 C2 01 00.
  UINT8 params[6] = {
      0x00, 0x00, (UINT8)speed, (UINT8)(speed >> 8), (UINT8)(speed >> 16), (UINT8)(speed >> 24)};
  tBTM_STATUS st = BTM_VendorSpecificCommand(HCI_VSC_UPDATE_BAUDRATE, sizeof(params), params,
                                             hciutil_vs_baudrate_cback);
  // TRUE means only that the command was accepted or started; p_cb reports the outcome.
  return st == BTM_SUCCESS || st == BTM_CMD_STARTED;
}
