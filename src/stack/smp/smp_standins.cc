/* Stands in until the security manager lands: reports the level it starts with. */
#include "include/data_types.h"

UINT8 SMP_SetTraceLevel(UINT8 new_level) {
  return 6;
}
