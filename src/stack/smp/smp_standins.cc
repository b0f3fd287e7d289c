/* Stands in for LE pairing until SMP lands: no LE pairing can start. */
#include "stack/smp/smp_int.h"

UINT8 SMP_Pair(BD_ADDR bd_addr) {
  return SMP_BUSY;
}

BOOLEAN SMP_PairCancel(BD_ADDR bd_addr) {
  return FALSE;
}

void SMP_SecurityGrant(BD_ADDR bd_addr, UINT8 res) {}

void SMP_PasskeyReply(BD_ADDR bd_addr, UINT8 res, UINT32 passkey) {}

void SMP_ConfirmReply(BD_ADDR bd_addr, UINT8 res) {}

void SMP_OobDataReply(BD_ADDR bd_addr, UINT8 res, UINT8 len, UINT8 *p_data) {}

BOOLEAN SMP_KeyprNotif(BD_ADDR bd_addr, UINT8 value) {
  return FALSE;
}

BOOLEAN smp_proc_ltk_request(BD_ADDR bd_addr) {
  return FALSE;
}

void smp_link_encrypted(BD_ADDR bd_addr, UINT8 encr_enable) {}

/* The pairing state machine is not in yet: nothing runs, so the timer has nothing to end. */
void smp_rsp_timeout(TIMER_LIST_ENT *p_tle) {}
