/*
 * Answers SMP's address queries from a constant and the caller's own argument, needing no
 * connection record.
 */
#include "smp_le_link.h"

#include <string.h>

#include "stack/btm/btm_ble_api.h"

const BD_ADDR kSmpLocalAddr = {0xC0, 0x01, 0x02, 0x03, 0x04, 0x05};

extern "C" {
// The linker's --wrap matches mangled names, so a changed parameter list needs a new name here.
void __wrap__Z22BTM_ReadConnectionAddrPhS_S_(BD_ADDR, BD_ADDR local, tBLE_ADDR_TYPE *type) {
  memcpy(local, kSmpLocalAddr, BD_ADDR_LEN);
  *type = BLE_ADDR_PUBLIC;
}
BOOLEAN __wrap__Z28BTM_ReadRemoteConnectionAddrPhS_S_(BD_ADDR pseudo, BD_ADDR conn,
                                                      tBLE_ADDR_TYPE *type) {
  memcpy(conn, pseudo, BD_ADDR_LEN);
  *type = BLE_ADDR_RANDOM;
  return TRUE;
}
}  // extern "C"
