/* Call-outs of the FM receiver module: RDS switched on and off, and each block of RDS data
 * read from the receiver. They run in the stack task. */
#ifndef BTA_FM_CO_H
#define BTA_FM_CO_H

#include "bta/fm/bta_fm_api.h"

tBTA_FM_STATUS bta_fm_co_init(tBTA_FM_RDS_B rds_mode);
void bta_fm_co_close(void);
tBTA_FM_STATUS bta_fm_co_rds_data(UINT8 *p_data, UINT16 len);

#endif /* BTA_FM_CO_H */
