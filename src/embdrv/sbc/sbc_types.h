/* Integer names of the SBC codec. */
#ifndef SBC_TYPES_H
#define SBC_TYPES_H

#include "include/data_types.h"

typedef int16_t SINT16;
typedef int32_t SINT32;
typedef int64_t SINT64;

#endif /* SBC_TYPES_H */
