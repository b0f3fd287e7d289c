/* IV update with IV index recovery, and key refresh: what the other layers ask of them. */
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

/* Mesh time (ms) at which the running period of the IV update state ends; 0: none runs. */
extern UINT64 iv_updt_timer_end;
/* Periods of the IV update states, seconds. */
#define IV_UPDT_NORMAL_PERIOD_S 345600u
#define IV_UPDT_ACTIVE_PERIOD_S 691200u
#define IV_UPDT_TEST_PERIOD_S 60u
#define IV_UPDT_LPN_RECOVERY_PERIOD_S 11u
/* A beacon of the next IV index with the flag clear is taken at once this early after start. */
#define IV_UPDT_EARLY_TAKE_MS 20000u
/* IV update states of the node record. */
#define IV_UPDT_STATE_NORMAL 0
#define IV_UPDT_STATE_ACTIVE 1
#define IV_UPDT_STATE_RECOVERY 2

/* IV index recovery: state 2 until a beacon with a higher index or the end of its period;
 * the callback (may be null) learns how it ended. FALSE when refused. */
BOOLEAN ivi_recovery_start(void (*callback)(BOOLEAN set));

/* Ends a key refresh: the new key of slot new_net_key_idx (and the new application keys bound
 * to it) replace the old ones. FALSE unless the old slot is in phase 1 or 2. */
BOOLEAN key_refresh_finish_(UINT8 old_net_key_idx, UINT8 new_net_key_idx);
/* Key refresh phase of a key slot (0, 1, 2). */
UINT8 key_refresh_get_phase(UINT8 net_key_idx);
/* The slot of the new key while the key of old_slot is refreshed (phase 1 or 2). */
BOOLEAN key_refresh_new_key_slot(UINT8 old_slot, UINT8 *p_new_slot);

#endif /* MESH_IV_UPDT_H */
