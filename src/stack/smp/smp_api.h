/* SMP: what the device manager uses of LE pairing. */
#ifndef SMP_API_H
#define SMP_API_H

#include "include/bt_types.h"

/* SMP_Pair results. */
#define SMP_BUSY 19
#define SMP_STARTED 21

/* The single SMP client: (event, peer address, event data) -> status. */
typedef UINT8(tSMP_CALLBACK)(UINT8 event, BD_ADDR bd_addr, void *p_data);

BOOLEAN SMP_Register(tSMP_CALLBACK *p_cback);
UINT8 SMP_Pair(BD_ADDR bd_addr);
BOOLEAN SMP_PairCancel(BD_ADDR bd_addr);

#endif /* SMP_API_H */
