/* General-purpose I/O interface. This platform has no pins to drive: every operation is
 * empty. */
#ifndef UPIO_H
#define UPIO_H

#include "include/data_types.h"

typedef UINT8 tUPIO_TYPE;
typedef UINT32 tUPIO;
typedef UINT8 tUPIO_STATE;
typedef UINT8 tUPIO_CONFIG;
typedef void(tUPIO_CBACK)(tUPIO_TYPE type, tUPIO pio, tUPIO_STATE state);

void UPIO_Init(void *p_cfg);
void UPIO_Set(tUPIO_TYPE type, tUPIO pio, tUPIO_STATE state);
tUPIO_STATE UPIO_Read(tUPIO_TYPE type, tUPIO pio);
void UPIO_Config(tUPIO_TYPE type, tUPIO pio, tUPIO_CONFIG config, tUPIO_CBACK *cback);

#endif /* UPIO_H */
