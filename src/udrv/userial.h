/* Serial driver interface: the byte channel to the controller (UART, USB character device
 * or a TCP connection for tests). */
#ifndef USERIAL_H
#define USERIAL_H

#include "include/bt_types.h"

typedef UINT8 tUSERIAL_PORT;
#define USERIAL_PORT_1 0

/* Events given to the receiver's callback. */
#define USERIAL_RX_READY_EVT 0
#define USERIAL_TX_DONE_EVT 1
#define USERIAL_SIG_EVT 2
#define USERIAL_RX_FLOW_ON_EVT 3
#define USERIAL_RX_FLOW_OFF_EVT 4
#define USERIAL_TX_FLOW_ON_EVT 5
#define USERIAL_TX_FLOW_OFF_EVT 6
#define USERIAL_ERR_EVT 7
typedef UINT8 tUSERIAL_EVT;

/* Line-speed codes. */
#define USERIAL_BAUD_115200 7

typedef struct {
  UINT16 fmt;
  UINT8 baud;
  UINT8 fc;
  UINT8 buf;
  UINT8 pool;
  UINT16 size;
  UINT16 offset;
} tUSERIAL_OPEN_CFG;

typedef union {
  UINT16 fmt;
  UINT8 baud;
  UINT8 fc;
  UINT8 sigs;
  UINT16 sco_handle;
} tUSERIAL_IOCTL_DATA;
typedef union {
  UINT8 sigs;
  UINT8 error;
} tUSERIAL_EVT_DATA;

typedef UINT8 tUSERIAL_OP;
#define USERIAL_OP_BAUD_WR 6

typedef void(tUSERIAL_CBACK)(tUSERIAL_PORT port, tUSERIAL_EVT evt, tUSERIAL_EVT_DATA *p_data);

void USERIAL_Init(void *p_opaque);
void USERIAL_Open(tUSERIAL_PORT port, tUSERIAL_OPEN_CFG *p_cfg, tUSERIAL_CBACK *p_cback);
UINT16 USERIAL_Read(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len);
UINT16 USERIAL_Write(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len);
void USERIAL_Ioctl(tUSERIAL_PORT port, tUSERIAL_OP op, tUSERIAL_IOCTL_DATA *p_data);
void USERIAL_Close(tUSERIAL_PORT port);
UINT32 USERIAL_GetLineSpeed(UINT8 baud);

#endif /* USERIAL_H */
