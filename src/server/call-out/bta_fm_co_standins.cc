/* Stand-ins for the FM call-outs until the RDS decoder lands (see bta_fm_co_standins.h). */
#include "server/call-out/bta_fm_co_standins.h"

#include <string.h>

#include "include/bt_trace.h"

// Each call-out counts its call in one shared log and keeps its latest arguments; no RDS data is
// decoded.
tBTA_FM_CO_STANDIN_LOG bta_fm_co_standin_log;

tBTA_FM_STATUS bta_fm_co_init(tBTA_FM_RDS_B rds_mode) {
  APPL_TRACE_DEBUG("bta_fm_init_co");
  bta_fm_co_standin_log.init_calls++;
  bta_fm_co_standin_log.init_mode = rds_mode;
  return BTA_FM_OK;
}

void bta_fm_co_close(void) {
  bta_fm_co_standin_log.close_calls++;
}

tBTA_FM_STATUS bta_fm_co_rds_data(UINT8 *p_data, UINT16 len) {
  APPL_TRACE_DEBUG("bta_fm_co_rds_data  RDS data in length [%d]", len);
  bta_fm_co_standin_log.data_calls++;
  // The copy is capped but data_len is not: a run of 300 bytes stores 240 and records 300.
  UINT16 n = len < BTA_FM_CO_STANDIN_DATA_MAX ? len : BTA_FM_CO_STANDIN_DATA_MAX;
  bta_fm_co_standin_log.data_len = len;
  if (p_data != NULL && n > 0)
    memcpy(bta_fm_co_standin_log.data, p_data, n);
  return BTA_FM_OK;
}
