/* Stands in for the security manager's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void SMP_Init(void) {}

void smp_rsp_timeout(TIMER_LIST_ENT *p_tle) {}

/* Reports the level the layer starts with. */
UINT8 SMP_SetTraceLevel(UINT8 new_level) {
  return 6;
}

/* Stands in for LE pairing until SMP lands: no LE pairing can start. */
#include "stack/smp/smp_api.h"

BOOLEAN SMP_Register(tSMP_CALLBACK *p_cback) {
  return TRUE;
}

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
