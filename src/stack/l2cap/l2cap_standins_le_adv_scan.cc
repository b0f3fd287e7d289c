/* Stands in for L2CAP's LE link set-up, which the L2CAP module provides. */
#include "stack/l2cap/l2c_int.h"

void l2cble_notify_le_connection(BD_ADDR bda) {}
