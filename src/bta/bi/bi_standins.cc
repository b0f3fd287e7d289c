/* Stands in for the imaging client of the application layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void BTA_BicInit(void) {}

#include "bta/bi/bta_bis_api.h"

/* The imaging server takes no request until it is built. */
BOOLEAN bta_bis_hdl_event(BT_HDR *p_msg) {
  return TRUE;
}
void BTA_BisGetObjRsp(UINT8 bi_handle, UINT8 handle, UINT8 bip_op, UINT8 rsp_code,
                      const char *p_name) {}
