/* Stand-in for the GATT server's service-changed configuration until the GATT server lands:
 * nothing is indicated. */
#include "stack/gatt/gatt_api.h"

void GATT_ConfigServiceChangeCCC(BD_ADDR, BOOLEAN, tBT_TRANSPORT) {}
