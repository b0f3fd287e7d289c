/* The HCI transport interface of the HCI transport task and the H4 transport's
 * configuration, set by the boot. */
#ifndef HCISU_H
#define HCISU_H

#include "include/bt_types.h"

/* Configuration of the H4 transport. */
typedef struct {
  UINT8 port_id;
  UINT8 baud; /* line-speed code of the serial driver */
  BOOLEAN use_dynamic_baud;
  UINT8 dynamic_baud;
  UINT16 data_fmt;
  UINT32 cfg_flags; /* bit 0: hardware flow control */
} tHCIS_H4_CFG;

#define HCISU_CFG_FLAG_HW_FC 0x00000001

/* A transport. */
typedef void(tHCISU_INIT)(UINT8 btu_task_id, UINT8 transport_task_id, UINT16 transport_task_evt);
typedef BOOLEAN(tHCISU_OPEN)(void *p_cfg);
typedef void(tHCISU_CLOSE)(void);
typedef BOOLEAN(tHCISU_SEND)(BT_HDR *p_msg);
typedef UINT32(tHCISU_HANDLE_EVENT)(UINT16 event);

typedef struct {
  tHCISU_INIT *init;
  tHCISU_OPEN *open;
  tHCISU_CLOSE *close;
  tHCISU_SEND *send;
  tHCISU_HANDLE_EVENT *handle_event;
} tHCISU_IF;

/* The H4 transport. */
extern const tHCISU_IF hcisu_h4;

/* The transport in use and its configuration (set by the boot). */
extern const tHCISU_IF *p_hcisu_if;
extern void *p_hcisu_cfg;

/* Entry of the HCI transport task (task 1, "HCI"). */
void zem_hcisu_task(UINT32 param);

#endif /* HCISU_H */
