/* Stands in for the H4 transport and the HCI transport task until the real module lands: it
 * opens the serial port and drops what the controller sends. */
#include "hcis/hcisu.h"

#include "gki/gki.h"
#include "udrv/userial.h"

// Moves serial input from the port to a task that discards it. The serial callback only posts an
// event; zem_hcisu_task wakes on it and calls the handler through p_hcisu_if. The same loop frees
// buffers that arrive in its mailboxes.
#define HCIS_STANDIN_SERIAL_EVT 0x0100

static UINT8 hcis_standin_port = 0;

static void hcis_standin_serial_cback(tUSERIAL_PORT port, UINT8 event,
                                      tUSERIAL_IOCTL_DATA *p_data) {
  if (event == USERIAL_RX_READY_EVT) {
    GKI_send_event(HCISU_TASK, HCIS_STANDIN_SERIAL_EVT);
  }
}

static void hcis_standin_init(UINT8 btu_task_id, UINT8 transport_task_id,
                              UINT16 transport_task_evt) {}

static BOOLEAN hcis_standin_open(void *p_cfg) {
  // p_cfg must point to a tHCIS_H4_CFG, since the cast is unchecked.
  const tHCIS_H4_CFG *p_h4_cfg = (const tHCIS_H4_CFG *)p_cfg;
  tUSERIAL_OPEN_CFG cfg = {};
  cfg.fmt = p_h4_cfg->data_fmt;
  cfg.baud = p_h4_cfg->baud;
  cfg.fc = (p_h4_cfg->cfg_flags & HCISU_CFG_FLAG_HW_FC) ? USERIAL_FC_HW : USERIAL_FC_NONE;
  hcis_standin_port = p_h4_cfg->port_id;
  USERIAL_Open(hcis_standin_port, &cfg, hcis_standin_serial_cback);
  return TRUE;
}

static void hcis_standin_close(void) {}

// Takes ownership of p_msg, so the caller must not touch it afterwards.
static BOOLEAN hcis_standin_send(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  return TRUE;
}

static UINT32 hcis_standin_handle_event(UINT16 event) {
  UINT8 scratch[256];
  // Events are bits, so one may cover several arrivals; reading goes on until nothing is left.
  while (USERIAL_Read(hcis_standin_port, scratch, sizeof(scratch)) > 0) {
  }
  return 0;
}

const tHCISU_IF hcisu_h4 = {hcis_standin_init, hcis_standin_open, hcis_standin_close,
                            hcis_standin_send, hcis_standin_handle_event};

void zem_hcisu_task(UINT32 param) {
  p_hcisu_if->init(BTU_TASK, HCISU_TASK, HCIS_STANDIN_SERIAL_EVT);
  p_hcisu_if->open(p_hcisu_cfg);
  for (;;) {
    UINT16 event = GKI_wait(0xFFFF, 0);
    if (event & HCIS_STANDIN_SERIAL_EVT) {
      p_hcisu_if->handle_event(HCIS_STANDIN_SERIAL_EVT);
    }
    for (UINT8 mbox = 0; mbox < NUM_TASK_MBOX; mbox++) {
      if (event & EVENT_MASK(mbox)) {
        void *p_msg;
        // One mailbox event can cover several queued buffers, so the mailbox is emptied each time.
        // The reader owns each buffer and must free it.
        while ((p_msg = GKI_read_mbox(mbox)) != NULL) {
          GKI_freebuf(p_msg);
        }
      }
    }
  }
}
