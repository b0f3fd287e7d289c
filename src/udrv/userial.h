/* Serial driver: the byte channel to the controller. A UART (termios), the Bluetooth USB
 * character device (a name containing "btusb") or a TCP connection to 127.0.0.1:54321 (a name
 * containing "sock"). A real-time reader thread hands one chunk at a time to the receiver. */
#ifndef USERIAL_H
#define USERIAL_H

#include "include/data_types.h"

#include <pthread.h>

#include <atomic>

typedef UINT8 tUSERIAL_PORT;
#define USERIAL_PORT_1 0

/* Device kinds. */
#define USERIAL_DEV_UART 0
#define USERIAL_DEV_USB 1
#define USERIAL_DEV_UBT 2
#define USERIAL_DEV_TCP 3

#define USERIAL_DEFAULT_DEVICE "/dev/btusb0"
#define USERIAL_DEVNAME_LEN 20
/* One read of the line: room for a full OBEX packet of data and the ACL headers around it. */
#define USERIAL_RX_BUF_SIZE 16384

/* The controller's TCP end in tests. */
#define USERIAL_TCP_ADDR "127.0.0.1"
#define USERIAL_TCP_PORT 54321

/* Line-speed codes. */
#define USERIAL_BAUD_300 0
#define USERIAL_BAUD_600 1
#define USERIAL_BAUD_1200 2
#define USERIAL_BAUD_2400 3
#define USERIAL_BAUD_9600 4
#define USERIAL_BAUD_19200 5
#define USERIAL_BAUD_57600 6
#define USERIAL_BAUD_115200 7
#define USERIAL_BAUD_230400 8
#define USERIAL_BAUD_460800 9
#define USERIAL_BAUD_500000 10
#define USERIAL_BAUD_921600 11
#define USERIAL_BAUD_1M 12
#define USERIAL_BAUD_1_5M 13
#define USERIAL_BAUD_2M 14
#define USERIAL_BAUD_2_5M 15
#define USERIAL_BAUD_3M 16
#define USERIAL_BAUD_4M 17
#define USERIAL_BAUD_AUTO 18
#define USERIAL_NUM_BAUD 18

/* Data format bits. */
#define USERIAL_DATABITS_5 0x0040
#define USERIAL_DATABITS_6 0x0080
#define USERIAL_DATABITS_7 0x0100
#define USERIAL_DATABITS_8 0x0200
#define USERIAL_PARITY_NONE 0x0008
#define USERIAL_PARITY_EVEN 0x0010
#define USERIAL_PARITY_ODD 0x0020
#define USERIAL_STOPBITS_1 0x0001
#define USERIAL_STOPBITS_1_5 0x0002
#define USERIAL_STOPBITS_2 0x0004

/* Flow control. */
#define USERIAL_FC_NONE 0
#define USERIAL_FC_HW 1

/* Events given to the receiver's callback. */
#define USERIAL_RX_READY_EVT 0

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

typedef void(tUSERIAL_CBACK)(tUSERIAL_PORT port, UINT8 event, tUSERIAL_IOCTL_DATA *p_data);

typedef UINT8 tUSERIAL_OP;
#define USERIAL_OP_BREAK_OFF 3
#define USERIAL_OP_BREAK_ON 4
#define USERIAL_OP_BAUD_WR 6
#define USERIAL_OP_SCO_UP 20
#define USERIAL_OP_SCO_DOWN 21

typedef UINT8 tUSERIAL_FEATURE;

/* Requests of the Bluetooth USB driver's character device. */
#define USB_SCO_CONTROL_UP 0x1009
#define USB_SCO_CONTROL_DOWN 0x100A
#define USB_SCO_BURST 48
typedef struct {
  UINT16 sco_handle;
  UINT8 burst;
} tUSB_SCO_CONTROL;

/* The driver's one control block. Fields touched by both the reader thread and the HCI
 * transport task are atomics. The mutex and condition variable that carry the wake-up of the
 * reader are process-wide statics of the driver: a reader thread may still wait on them while
 * the port is closed, so they are never destroyed. */
typedef struct {
  char devname[USERIAL_DEVNAME_LEN];
  tUSERIAL_PORT port;
  std::atomic<int> fd;
  UINT8 devicetype;
  pthread_t read_thread;
  tUSERIAL_OPEN_CFG cfg;
  std::atomic<tUSERIAL_CBACK *> ser_cb;
  const char *p_device;
  std::atomic<UINT16> rx_offset;
  std::atomic<UINT16> rx_len;
  /* Incremented by every open and close; a reader thread serves only the open it was
   * started for. */
  std::atomic<UINT32> open_gen;
  UINT8 rx_buf[USERIAL_RX_BUF_SIZE];
} tUSERIAL_CB;

extern tUSERIAL_CB userial_cb;

void USERIAL_Init(void *p_opaque);
void USERIAL_Open(tUSERIAL_PORT port, tUSERIAL_OPEN_CFG *p_cfg, tUSERIAL_CBACK *p_cback);
UINT16 USERIAL_Read(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len);
/* Asked before USERIAL_Open: a TCP line is then read by its user's task itself, with no reader
 * thread in between (USERIAL_Read takes what the line holds without waiting, and the task waits
 * on USERIAL_TaskReadFd); other lines keep their reader thread. */
void USERIAL_SetTaskReads(BOOLEAN on);
/* The descriptor the task waits on when it reads the line itself; -1 otherwise. */
int USERIAL_TaskReadFd(void);
UINT16 USERIAL_Write(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len);
/* The same for a piece whose rest the caller writes at once (the next USERIAL_Write ends the
 * packet): a TCP line holds the piece back and sends the whole packet together, so that the
 * controller is woken once per packet instead of once per piece. Other lines write it now. */
UINT16 USERIAL_WritePart(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len);
/* The same for a packet that may wait: a TCP line holds it (with those held before it) until
 * USERIAL_Flush or the next write that is not held, and sends them all in one call; other lines
 * write it now. The caller flushes before it waits. */
UINT16 USERIAL_WriteHeld(tUSERIAL_PORT port, UINT8 *p_data, UINT16 len);
void USERIAL_Flush(tUSERIAL_PORT port);
void USERIAL_Ioctl(tUSERIAL_PORT port, tUSERIAL_OP op, tUSERIAL_IOCTL_DATA *p_data);
void USERIAL_Close(tUSERIAL_PORT port);
void USERIAL_Reopen(void);
UINT32 USERIAL_GetLineSpeed(UINT8 baud);
UINT8 USERIAL_GetBaud(UINT32 line_speed);
BOOLEAN USERIAL_Feature(tUSERIAL_FEATURE feature);
char *userial_get_dev_name(void);
void USERIAL_ReadBuf(tUSERIAL_PORT port, void **p_buf);
BOOLEAN USERIAL_WriteBuf(tUSERIAL_PORT port, void *p_buf);
void parse_cmd(char *p_cmd);
void log_to_file(UINT8 *p_data, UINT16 len);

#endif /* USERIAL_H */
