/* Stand-ins for the FM call-outs until the RDS decoder lands: each records its call here, and
 * the RDS data handed on is kept, so that what reaches them can be seen. */
#ifndef BTA_FM_CO_STANDINS_H
#define BTA_FM_CO_STANDINS_H

#include "bta/fm/bta_fm_co.h"

#define BTA_FM_CO_STANDIN_DATA_MAX 240

typedef struct {
  UINT32 init_calls;
  tBTA_FM_RDS_B init_mode; /* of the last call */
  UINT32 close_calls;
  UINT32 data_calls;
  UINT16 data_len; /* of the last call */
  UINT8 data[BTA_FM_CO_STANDIN_DATA_MAX];
} tBTA_FM_CO_STANDIN_LOG;

extern tBTA_FM_CO_STANDIN_LOG bta_fm_co_standin_log;

#endif /* BTA_FM_CO_STANDINS_H */
