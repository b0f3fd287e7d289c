/* Profile channels on FIFOs: HID reports (4), sink audio (7, 8), phonebook client (39, 40) and
 * server (41), message access to (42, 43) and from (44, 45) the client, SIM access (46) and
 * mesh (55, 56). Each maps its channel numbers onto FIFOs of a fixed mode. */
#ifndef UIPC_FIFO_CH_H
#define UIPC_FIFO_CH_H

#include "udrv/uipc_fifo.h"
#include "udrv/uipc_int.h"

#define UIPC_HH_FIFO_NAME "./bt-hh-fifo"
#define UIPC_AVK_FIFO_NAME "./bt-avk-fifo"
#define UIPC_PBC_FIFO_NAME "./bt-pbc-fifo"
#define UIPC_PBS_FIFO_NAME "./bt-pbs-fifo"
#define UIPC_MCE_RX_FIFO_NAME "./bt-mce-rx-fifo"
#define UIPC_MCE_TX_FIFO_NAME "./bt-mce-tx-fifo"
#define UIPC_SAC_TX_FIFO_NAME "./bt-sac-tx-fifo"
#define UIPC_SAC_RX_FIFO_NAME "./bt-sac-rx-fifo"
#define UIPC_MESH_FIFO_NAME "./bt-mesh-fifo"

/* Modes of the members. */
/* The report FIFO is written by the stack task, which must never wait for the reader: a record
 * that does not fit whole is dropped. */
#define UIPC_FIFO_CH_MODE_HH (UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_TX) /* 0x05 */
#define UIPC_FIFO_CH_MODE_TX (UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_TX) /* 0x05 */
#define UIPC_FIFO_CH_MODE_RX_POLL \
  (UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_RX | UIPC_FIFO_MODE_RX_POLL) /* 0x13 */
#define UIPC_FIFO_CH_MODE_RX_CBACK \
  (UIPC_FIFO_MODE_CREATE | UIPC_FIFO_MODE_RX | UIPC_FIFO_MODE_RX_CBACK) /* 0x0B */

typedef struct {
  tUIPC_FIFO_DESC desc;
} tUIPC_SV_HH_CB;

typedef struct {
  BOOLEAN opened;
  const char *p_data;
  tUIPC_FIFO_DESC desc;
} tUIPC_AVK_CB;

/* One slot of the two-instance members. */
typedef struct {
  BOOLEAN opened;
  const char *p_data;
  std::atomic<tUIPC_RCV_CBACK *> p_cback; /* message-transmit slots only */
  tUIPC_FIFO_DESC desc;
} tUIPC_FIFO_CH_SLOT;

typedef tUIPC_FIFO_CH_SLOT tUIPC_PBC_CB;
typedef tUIPC_FIFO_CH_SLOT tUIPC_MCE_RX_CB;
typedef tUIPC_FIFO_CH_SLOT tUIPC_MCE_TX_CB;
typedef tUIPC_FIFO_CH_SLOT tUIPC_MESH_CB;

typedef struct {
  BOOLEAN opened;
  const char *p_data;
  tUIPC_FIFO_DESC desc;
  tUIPC_RCV_CBACK *p_cback;
} tUIPC_PBS_CB;

typedef struct {
  tUIPC_FIFO_DESC desc_tx; /* the FIFO the daemon reads */
  tUIPC_FIFO_DESC desc_rx; /* the FIFO the daemon writes */
  const char *p_data;
} tUIPC_SAC_CB;

extern tUIPC_SV_HH_CB uipc_sv_hh_cb;
extern tUIPC_AVK_CB uipc_avk_cb;
extern tUIPC_PBC_CB uipc_pbc_cb[2];
extern tUIPC_PBS_CB uipc_pbs_cb;
extern tUIPC_MCE_RX_CB uipc_mce_rx_cb[2];
extern tUIPC_MCE_TX_CB uipc_mce_tx_cb[2];
extern tUIPC_SAC_CB uipc_sac_cb;
extern tUIPC_MESH_CB uipc_mesh_cb[2];

#endif /* UIPC_FIFO_CH_H */
