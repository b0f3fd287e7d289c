/* AVDTP: the entry points that the device manager's lite-stack handover calls. */
#ifndef AVDT_INT_H
#define AVDT_INT_H

#include "include/bt_types.h"
#include "stack/btm/btm_api.h"

BOOLEAN avdt_sync_notify(UINT8 code);
void avdt_rcv_sync_info(BT_HDR *p_msg);
void avdt_sync_request(tBTM_SYNC_INFO *p_sync_info, tBTM_SYNC_CPLT_CBACK *p_cback);
void avdt_sync_reset(void);

#endif /* AVDT_INT_H */
