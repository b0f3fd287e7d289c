/* Stands in for the device manager until the real module lands. */
#include "server/sys/zivo_boot.h"

/* Stands in for the btm layer's entry points until that module lands. */
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "gki/gki.h"
#include "include/hcidefs.h"

#include <string.h>

void btm_clb_sync_train_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_slave_page_resp_timeout_evt(UINT8 *p, UINT16 evt_len) {}

void btm_clb_set_clb_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_set_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_delete_reserved_lt_addr_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_write_clb_data_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_read_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_write_sync_train_param_complete(UINT8 *p, UINT16 evt_len) {}

void btm_clb_start_sync_train_status(UINT8 status) {}
