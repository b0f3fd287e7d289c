/* The device manager's SCO call-outs (the platform moves voice between HCI and the client's
 * channel) and the call-in by which the platform says uplink audio is ready. */
#ifndef BTA_DM_SCO_CO_H
#define BTA_DM_SCO_CO_H

#include "include/bt_types.h"
#include "stack/btm/btm_api.h"

/* Before a link is created or accepted: sets the data paths of the parameters by the route. */
void bta_dm_sco_co_init(tBTM_ENH_ESCO_PARAMS *p_params, UINT8 app_id);
/* A link is up: uplink audio of pkt_size-byte buffers, ready reported with `event`. */
void bta_dm_sco_co_open(UINT16 handle, UINT8 pkt_size, UINT16 event);
/* A link is down. */
void bta_dm_sco_co_close(void);
/* A voice packet from the controller (the call-out owns the buffer). */
void bta_dm_sco_co_in_data(BT_HDR *p_buf, UINT8 status);
/* The next full uplink buffer, or NULL. */
void bta_dm_sco_co_out_data(BT_HDR **p_buf);

/* Uplink audio is ready: posts `event` to the stack task with `handle`. */
void bta_dm_sco_ci_data_ready(UINT16 event, UINT16 handle);

#endif /* BTA_DM_SCO_CO_H */
