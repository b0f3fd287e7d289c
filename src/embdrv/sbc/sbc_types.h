/* Integer names of the SBC codec. */
#ifndef SBC_TYPES_H
#define SBC_TYPES_H

#include "include/data_types.h"

typedef int16_t SINT16;
typedef int32_t SINT32;
typedef int64_t SINT64;

/* x86-64 builds target the baseline instruction set (128-bit vectors); the codec's hot loops
 * get a second copy for processors with AVX2 (256-bit vectors), chosen once when the program
 * loads. Other targets and compilers build the loops once. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SBC_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define SBC_VECTOR_CLONES
#endif

#endif /* SBC_TYPES_H */
