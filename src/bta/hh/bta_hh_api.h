/* HID host module: the calls the device manager makes into it. */
#ifndef BTA_HH_API_H
#define BTA_HH_API_H

#include "include/bt_types.h"

typedef UINT8 tBTA_HH_STATUS;
#define BTA_HH_OK 0
#define BTA_HH_ERR 6

void bta_hh_link_up(BD_ADDR bd_addr);
void bta_hh_link_down(BD_ADDR bd_addr);
tBTA_HH_STATUS bta_hh_read_ssr_param(BD_ADDR bd_addr, UINT16 *p_max_ssr_lat,
                                     UINT16 *p_min_ssr_tout);
tBTA_HH_STATUS bta_hh_read_sto_param(BD_ADDR bd_addr, UINT16 *p_sto);

#endif /* BTA_HH_API_H */
