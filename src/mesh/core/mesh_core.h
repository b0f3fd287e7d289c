/* What the core offers the other mesh parts beside messages: its clock, its test signals and
 * the node's transmit settings. */
#ifndef MESH_CORE_H
#define MESH_CORE_H

#include "server/mesh/tavra_port.h"

/* The core's test signals see every host command first: 0 when taken, TAVRA_BT_ERROR for an
 * opcode they don't serve. */
tavra_result_t tavra_bt_mesh_core_test_mode_signal(UINT16 opcode, const UINT8 *p_data,
                                                   UINT16 data_len);

/* The mesh clock: milliseconds since the core was initialised. */
UINT64 tavra_bt_mesh_core_get_tick_count(void);
/* Core initialisation takes the clock's origin. */
void mesh_core_tick_count_init(void);

/* The node's Network Transmit state: count in bits 0-2, interval steps (10 ms) in bits 3-7. */
UINT8 mesh_core_net_trans_state(void);

/* Transmit power of the adverts, an index 0 to 4 into {-12, -8, -4, 0, +4} dBm. */
extern UINT8 tavra_bt_mesh_core_adv_tx_power;

/* A change of the node's SEQ or of a replay-list entry, as the application reports it to the
 * host: the address (0xFFFF: the whole list was cleared), its SEQ, whether that SEQ belongs to
 * the previous IV index, and the entry's index in the list. */
typedef struct {
  UINT16 addr;
  UINT32 seq;
  BOOLEAN previous_iv_idx;
  UINT16 rpl_entry_idx;
} tavra_bt_mesh_core_state_seq_t;

#endif /* MESH_CORE_H */
