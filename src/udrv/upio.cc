/* General-purpose I/O: nothing to drive on this platform. */
#include "udrv/upio.h"

void UPIO_Init(void *p_cfg) {}

void UPIO_Set(tUPIO_TYPE type, tUPIO pio, tUPIO_STATE state) {}

tUPIO_STATE UPIO_Read(tUPIO_TYPE type, tUPIO pio) {
  return 0;
}

void UPIO_Config(tUPIO_TYPE type, tUPIO pio, tUPIO_CONFIG config, tUPIO_CBACK *cback) {}
