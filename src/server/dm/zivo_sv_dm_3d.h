/* Server 3D control: a client's vendor 3D mask (set-configuration item 0x20) turned into
 * controller commands, extended inquiry response contents and client events. Legacy 3D drives
 * the controller's 3D mode with vendor commands; the 3D synchronisation profile runs the
 * application layer's 3D display module and passes the glasses' announcements on as event 104.
 * The public entry points are declared in zivo_sv_dm.h. */
#ifndef ZIVO_SV_DM_3D_H
#define ZIVO_SV_DM_3D_H

#include "bta/3ds/bta_3ds_api.h"
#include "server/dm/zivo_sv_dm.h"
#include "stack/btm/btm_api.h"

#include <stddef.h>

/* The rest of the 3D mask bits (master and slave are in zivo_sv_dm.h). */
#define ZIVO_DM_3D_RC_ASSO 0x004
#define ZIVO_DM_3D_SHOWROOM 0x008
#define ZIVO_DM_3D_RC_PAIR 0x010
#define ZIVO_DM_3D_CAP 0x020
#define ZIVO_DM_3D_TEST 0x040
#define ZIVO_DM_3D_DATA 0x080
#define ZIVO_DM_3D_DATA_ONLY 0x100

/* Vendor commands: the controller's 3D mode and the legacy shutter timing. */
#define ZIVO_SV_DM_VSC_3D_MODE 0xFCB7
#define ZIVO_SV_DM_VSC_3D_TX_DATA 0xFCD6
#define ZIVO_SV_DM_3D_MODE_PARAM_LEN 7
#define ZIVO_SV_DM_3D_TX_DATA_PARAM_LEN 12
#define ZIVO_SV_DM_3DS_TX_DATA_LEN 11

/* A mode change still waits for the controller, or it refused the mode. */
#define ZIVO_SV_DM_3D_BUSY 209

/* 3D modes. */
#define ZIVO_SV_DM_3D_STATE_IDLE 0
#define ZIVO_SV_DM_3D_STATE_MASTER 1
#define ZIVO_SV_DM_3D_STATE_SLAVE 2
#define ZIVO_SV_DM_3D_STATE_SAME 255
#define ZIVO_SV_DM_3D_STATE_NUM 3

/* 3D status bits of the manufacturer-specific EIR data. */
#define ZIVO_SV_DM_3D_EIR_CAP 0x01
#define ZIVO_SV_DM_3D_EIR_MASTER 0x04
#define ZIVO_SV_DM_3D_EIR_RC_ASSO 0x08
#define ZIVO_SV_DM_3D_EIR_SHOWROOM 0x10
#define ZIVO_SV_DM_3D_EIR_RC_PAIR 0x20

#define ZIVO_SV_DM_3D_EIR_MANUF_LEN 5
#define ZIVO_SV_DM_3DS_EIR_LEN 2
#define ZIVO_SV_DM_3DS_EIR_TAG 0x07
#define ZIVO_SV_DM_3DS_EIR_TAG_TEST 0x87

/* One entry of a mode-change table: the next mode (255: no change) and whether the controller
 * goes through idle first. */
typedef struct {
  UINT8 next_state;
  BOOLEAN via_idle;
} tZIVO_SV_DM_3D_SM_ENTRY;

/* Event 104: a pair of glasses announced itself. */
typedef struct {
  BD_ADDR bd_addr;
  UINT8 type;
  UINT8 battery_level;
  UINT16 additional_data_len;
  UINT8 additional_data[2];
} tZIVO_DM_3D_ANNOUCEMENT_MSG;
static_assert(sizeof(tZIVO_DM_3D_ANNOUCEMENT_MSG) == 12);
static_assert(offsetof(tZIVO_DM_3D_ANNOUCEMENT_MSG, additional_data_len) == 8);

/* State of the 3D synchronisation profile path. */
typedef struct {
  UINT8 state;
  BOOLEAN supported;
  tZIVO_CLIENT_NB client_num;
  tZIVO_CONN_ID client_conn_id;
  BOOLEAN via_idle;
  UINT8 next_state;
  BD_ADDR bd_addr;
  tZIVO_DM_MASK qlmr_mask;
  UINT8 path_loss_threshold;
  tZIVO_DM_3D_TX_DATA tx_data;
} tZIVO_SV_DM_3DS_CB;

extern tZIVO_SV_DM_3DS_CB zivo_sv_dm_3ds_cb;
extern const tZIVO_SV_DM_3D_SM_ENTRY zivo_sv_dm_3dtv_sm[ZIVO_SV_DM_3D_STATE_NUM]
                                                       [ZIVO_SV_DM_3D_STATE_NUM];
extern const tZIVO_SV_DM_3D_SM_ENTRY zivo_sv_dm_3ds_sm[ZIVO_SV_DM_3D_STATE_NUM]
                                                      [ZIVO_SV_DM_3D_STATE_NUM];
extern const UINT8 zivo_sv_dm_3dtv_sm_value[ZIVO_SV_DM_3D_STATE_NUM];
extern UINT8 zivo_sv_dm_3dtv_eir_manuf[ZIVO_SV_DM_3D_EIR_MANUF_LEN];
extern UINT8 zivo_sv_dm_3ds_eir_manuf[ZIVO_SV_DM_3D_EIR_MANUF_LEN];
extern UINT8 zivo_sv_dm_3ds_eir[ZIVO_SV_DM_3DS_EIR_LEN];

/* Legacy 3D. */
tZIVO_STATUS zivo_sv_dm_send_3dtv_vsc(UINT8 new_state, BD_ADDR bd_addr);
void zivo_sv_dm_send_3dtv_vsc_cmpl_cback(tBTM_VSC_CMPL *p_vsc_result);
void zivo_sv_dm_3dtv_tx_data_cmpl_cback(tBTM_VSC_CMPL *p_vsc_result);
void zivo_sv_dm_3dtv_set_eir_manuf_ex_cback(void *p_param);
tZIVO_STATUS zivo_sv_dm_3dtv_set_eir_manuf(UINT8 status, UINT8 threshold);

/* 3D synchronisation profile. */
void zivo_sv_dm_3ds_cback(tBTA_3DS_EVT event, tBTA_3DS *p_data);
void zivo_sv_dm_3ds_sm_event(UINT8 event, UINT8 status);

#endif /* ZIVO_SV_DM_3D_H */
