/* HID host service configuration: the device types it accepts and the size of its SDP
 * database. */
#include "bta/hh/bta_hh_int.h"

static const tBTA_HH_SPT_TOD bta_hh_spt_tod_list[] = {
    {0x20, 1}, /* pointing device */
    {0x10, 2}, /* keyboard */
    {0x30, 2}, /* combined keyboard and pointing device */
    {0x03, 3}, /* remote control */
    {0x13, 3}, /* keyboard with remote control */
    {0x25, 1}, /* pointing device, digitizer tablet */
    {0x02, 5}, /* gamepad */
    {0x00, 4}, /* uncategorized */
    {0x23, 3}, /* pointing device with remote control */
};

static const tBTA_HH_CFG bta_hh_cfg = {
    sizeof(bta_hh_spt_tod_list) / sizeof(bta_hh_spt_tod_list[0]), bta_hh_spt_tod_list, 4096};

const tBTA_HH_CFG *p_bta_hh_cfg = &bta_hh_cfg;
