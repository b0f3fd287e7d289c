/* Named FIFOs under the path prefix: one-directional byte pipes to client processes. The
 * daemon creates the FIFO file; a thread per FIFO performs the open (which waits for the
 * client), and for receiving FIFOs in callback mode reads it and hands each chunk to the
 * channel's callback. */
#ifndef UIPC_FIFO_H
#define UIPC_FIFO_H

#include "udrv/uipc.h"
#include "udrv/uipc_thread.h"

#include <atomic>

/* Index of a FIFO, 0..UIPC_FIFO_MAX-1; -1 means none. */
typedef INT32 tUIPC_FIFO_DESC;
#define UIPC_FIFO_MAX 10
#define UIPC_FIFO_NAME_LEN 100

/* Data bytes read from a FIFO per receive event. */
#define UIPC_FIFO_RX_MAX 1024

typedef UINT8 UIPC_FIFO_MODE;
#define UIPC_FIFO_MODE_CREATE 0x01   /* create the FIFO file at open */
#define UIPC_FIFO_MODE_RX 0x02       /* the daemon reads this FIFO */
#define UIPC_FIFO_MODE_TX 0x04       /* the daemon writes this FIFO */
#define UIPC_FIFO_MODE_RX_CBACK 0x08 /* with RX: the FIFO's thread reads and calls back */
#define UIPC_FIFO_MODE_RX_POLL 0x10  /* with RX: opened non-blocking, read on request */
#define UIPC_FIFO_MODE_TX_BLOCK 0x20 /* with TX: writes stay blocking */

/* One FIFO. Fields read by the FIFO's thread and by callers on other threads are atomics;
 * `gen` changes whenever the record is taken or given back, so a thread that finishes its
 * open after the record was closed (or reused) never stores its descriptor there. */
typedef struct {
  std::atomic<BOOLEAN> in_use;
  tUIPC_CH_ID channel_id;
  std::atomic<int> fd;
  tUIPC_RCV_CBACK *p_uipc_callback;
  tTHREAD fifo_thread;
  UIPC_FIFO_MODE mode;
  char fifo_name[UIPC_FIFO_NAME_LEN];
  std::atomic<int> sockpair[2];
  UINT32 gen;            /* under the module lock */
  BOOLEAN created;       /* this open created the file */
  BOOLEAN thread_active; /* the thread still runs for this record (under the module lock) */
  BOOLEAN closing;       /* uipc_fifo_close waits for the reading thread */
  BOOLEAN in_cback;      /* the reading thread is in the user's callback (under the module lock) */
} tUIPC_FIFO_REC;

typedef struct {
  tUIPC_FIFO_REC descs[UIPC_FIFO_MAX];
  const char *p_data; /* the path prefix */
} tUIPC_FIFO;

extern tUIPC_FIFO uipc_fifo_cb;

BOOLEAN uipc_fifo_init(const char *p_data);
tUIPC_FIFO_DESC uipc_fifo_open(const char *fifo_name, tUIPC_CH_ID channel_id,
                               tUIPC_RCV_CBACK *uipc_callback, UIPC_FIFO_MODE mode);
BOOLEAN uipc_fifo_close(tUIPC_FIFO_DESC uipc_desc, BOOLEAN del);
BOOLEAN uipc_fifo_send(tUIPC_FIFO_DESC uipc_desc, const UINT8 *buffer, UINT16 length);
BOOLEAN uipc_fifo_send_pbuf(tUIPC_FIFO_DESC uipc_desc, int num_client, BT_HDR *p_msg);
UINT32 uipc_fifo_read(tUIPC_FIFO_DESC uipc_desc, UINT8 *buffer, UINT16 length);
void uipc_fifo_terminate(void);

#endif /* UIPC_FIFO_H */
