/* The P-256 domain parameters (FIPS 186-4, D.1.2.3). The record is filled at compile time and
 * never written afterwards: it is read by the stack task (pairing) and by the task that
 * starts the mesh, so a rewrite at run time would race with a reader. The generator is stored
 * affine, z = 1, so multiplications by G need not write it either. */
#include "crypto/p_256_ecc_pp.h"

EC curve_p256 = {
    .a = {0},
    .b = {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0, 0x769886BC, 0xB3EBBD55, 0xAA3A93E7,
          0x5AC635D8},
    .a_minus3 = 1,
    .p = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000, 0x00000001,
          0xFFFFFFFF},
    .omega = {0},
    .G =
        {
            .x = {0xD898C296, 0xF4A13945, 0x2DEB33A0, 0x77037D81, 0x63A440F2, 0xF8BCE6E5,
                  0xE12C4247, 0x6B17D1F2},
            .y = {0x37BF51F5, 0xCBB64068, 0x6B315ECE, 0x2BCE3357, 0x7C0F9E16, 0x8EE7EB4A,
                  0xFE1A7F9B, 0x4FE342E2},
            .z = {1},
        },
};

EC *p_256_init_curve(UINT32 keyLength) {
  return keyLength == KEY_LENGTH_DWORDS_P256 ? &curve_p256 : NULL;
}
