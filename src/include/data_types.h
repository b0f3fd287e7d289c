/* Fixed-width integer names used throughout the daemon. */
#ifndef DATA_TYPES_H
#define DATA_TYPES_H

#include <stddef.h>
#include <stdint.h>

/* Gives the fixed-width types of stdint.h short names, and adds a one-byte BOOLEAN and fallbacks
   for TRUE, FALSE and NULL. */
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
/* Can hold values other than 0 and 1, so test it for nonzero instead of comparing it with TRUE. */
typedef unsigned char BOOLEAN;
typedef UINT32 TIME_STAMP;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE (!FALSE)
#endif

#ifndef NULL
#define NULL 0
#endif

#define PACKED __attribute__((packed))
#define INLINE inline

#endif /* DATA_TYPES_H */
