/* FM receiver: the requests the system manager's hardware recovery makes. */
#ifndef BTA_FM_API_H
#define BTA_FM_API_H

#include "include/bt_types.h"

typedef void(tBTA_FM_CBACK)(UINT8 event, void *p_data);

void BTA_FmEnable(UINT16 func_mask, tBTA_FM_CBACK *p_cback, UINT8 app_id);
void BTA_FmDisable(void);

#endif /* BTA_FM_API_H */
