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

/* Pairing results and failure reasons the device manager gives or reads. */
#define SMP_SUCCESS 0
#define SMP_PASSKEY_ENTRY_FAIL 1
#define SMP_OOB_FAIL 2
#define SMP_REPEATED_ATTEMPTS 9
#define SMP_CONN_TOUT 0x19

void SMP_SecurityGrant(BD_ADDR bd_addr, UINT8 res);
void SMP_PasskeyReply(BD_ADDR bd_addr, UINT8 res, UINT32 passkey);
void SMP_ConfirmReply(BD_ADDR bd_addr, UINT8 res);
void SMP_OobDataReply(BD_ADDR bd_addr, UINT8 res, UINT8 len, UINT8 *p_data);
BOOLEAN SMP_KeyprNotif(BD_ADDR bd_addr, UINT8 value);
BOOLEAN smp_proc_ltk_request(BD_ADDR bd_addr);
void smp_link_encrypted(BD_ADDR bd_addr, UINT8 encr_enable);

#endif /* SMP_API_H */
