/* FM call-outs: RDS switched on (the server sets the decoder up), off (the decoder forgets what
 * it decoded) and each run of RDS data read from the receiver (decoded here, in the stack
 * task, as application 0). */
#include "bta/fm/bta_fm_co.h"

#include "bta/fm/bta_rds_api.h"
#include "include/bt_trace.h"
#include "server/fm/zivo_sv_fm.h"
#include "server/sys/zivo_task.h"

tBTA_FM_STATUS bta_fm_co_init(tBTA_FM_RDS_B rds_mode) {
  APPL_TRACE_DEBUG("bta_fm_init_co");
  tZIVO_SV_FM_CO_INIT_MSG msg = {rds_mode, 0, 0};
  zivo_sv_co_forward(ZIVO_SV_MODULE_FM, ZIVO_SV_FM_CO_INIT, &msg, sizeof(msg));
  return BTA_FM_OK;
}

void bta_fm_co_close(void) {
  BTA_FmRDSResetDecoder(0);
}

tBTA_FM_STATUS bta_fm_co_rds_data(UINT8 *p_data, UINT16 len) {
  APPL_TRACE_DEBUG("bta_fm_co_rds_data  RDS data in length [%d]", len);
  return BTA_FmRDSDecode(0, p_data, len);
}
