/* What the other layers ask of IV update and key refresh. */
#ifndef MESH_IV_UPDT_H
#define MESH_IV_UPDT_H

#include "server/mesh/tavra_port.h"

/* Called after the node takes a sequence number or adds a replay list entry: starts an IV
 * update when one is needed. */
void iv_updt_check(void);
/* TRUE when the key slot is in key refresh phase 2. */
BOOLEAN key_refresh_is_phase2(UINT8 net_key_idx);

/* Called when the last outgoing segmented transfer has ended. */
void iv_updt_segments_sent(void);
/* The configuration server's Key Refresh Phase Get and Set; TRUE when the opcode is one of
 * them, *update_beacon when the beacons want refreshing. */
BOOLEAN key_refresh_handle(UINT16 src_id, UINT8 ttl, UINT16 opcode, const UINT8 *params,
                           UINT16 params_len, BOOLEAN *update_beacon);

#endif /* MESH_IV_UPDT_H */
