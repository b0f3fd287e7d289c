/* The advertising scheduler: the one way the mesh puts adverts on the air. Adverts wait in a
 * queue, each goes out as one one-shot vendor command per transmission (one command outstanding
 * at a time, at least 2 ms apart), repeated at its interval with a jitter of +-5 ms; adverts to
 * one destination keep their order, and acknowledgements cancel what they make useless. All on
 * the stack task. */
#ifndef MESH_UTIL_H
#define MESH_UTIL_H

#include "mesh/core/mesh_event.h"
#include "stack/btm/btm_api.h"
#include "stack/tavra/tavra_bt_api.h"

/* Flags of an advert: the low nibble is the submitter's, the rest the scheduler's. */
#define MESH_ADV_FLAG_SEG 0x01         /* a segment or segment acknowledgement */
#define MESH_ADV_FLAG_RELAY 0x02       /* a relayed PDU: never overtakes */
#define MESH_ADV_FLAG_QUEUEABLE 0x04   /* one on the air per destination; never overtakes */
#define MESH_ADV_FLAG_TRANSACTION 0x08 /* PB-ADV or low power transaction, no destination */
#define MESH_ADV_FLAG_ONE_SHOT 0x10    /* sent by the one-shot command (every advert) */
#define MESH_ADV_FLAG_STARTED 0x40     /* first transmission issued; kept until freed */
#define MESH_ADV_FLAG_SCAN_RSP 0x80    /* the stored scan-response data goes with it */

/* Start delays of mesh_set_adv_params: 0..253 in steps of 50 ms, or random. */
#define MESH_ADV_DELAY_RANDOM_20_501 254
#define MESH_ADV_DELAY_RANDOM_20_52 255
/* Transmissions of mesh_set_adv_params: 0 the Network Transmit count, 255 endless (refused). */
#define MESH_ADV_REPEAT_DEFAULT 0
#define MESH_ADV_REPEAT_ENDLESS 255

/* The one-shot advertisement command. */
#define MESH_ONE_SHOT_ADV_OPCODE 0xFDDD
#define MESH_ONE_SHOT_ADV_PARAM_LEN 82
#define MULTI_ADVERT_NONCONNECTABLE_EVENT 3
#define MESH_ADV_DATA_MAX 31

/* One queued advert; its data follows it in the same block. */
typedef struct UtilAdv {
  UINT64 delay_end; /* when the next transmission is due; 0: not waiting */
  struct UtilAdv *p_next;
  tavra_bt_mesh_core_send_complete_callback_t complete_callback;
  tavra_bt_mesh_event_t *p_event;
  UINT32 id;
  UINT32 seg_mask;
  UINT16 dst;
  UINT16 adv_interval; /* 0.625 ms units */
  UINT8 adv_type;
  UINT8 repeat_times; /* transmissions still to do, the coming one included */
  UINT8 flags;
  UINT8 data_len;
} UtilAdv;

typedef struct {
  UtilAdv *p_fst_adv; /* newest first */
  UINT8 *scan_rsp;    /* total length, then the AD structures */
  tavra_timer_t delay_timer;
  BOOLEAN delay_timer_ready;
  UINT32 last_id;
  UINT32 one_shot_pending_id;
  UINT32 delay; /* timeout of the running delay timer, ms; 0 when it is not running */
  /* For the next mesh_start_adv. */
  UINT8 onetime_delay;
  UINT8 onetime_repeat_times;
  UINT16 repeat_interval;
  UINT8 flags;
  UINT16 dst;
  UINT32 seg_mask;
  BD_ADDR own_bd_addr;
  UINT8 own_bd_addr_type;
} UtilCtx;

extern UtilCtx mesh_util_ctx;
extern UINT64 mesh_util_last_adv_time;

typedef struct {
  UINT8 advertising_type;
  UINT8 own_address_type;
  BD_ADDR ownAddr;
  UINT8 peerAddrType;
  BD_ADDR peerAddr;
  UINT8 advertising_channel_map;
  UINT8 advertising_filter_policy;
  UINT8 advData[MESH_ADV_DATA_MAX];
  UINT8 advDataLen;
  UINT8 scanrspData[MESH_ADV_DATA_MAX];
  UINT8 scanrspDataLen;
  INT8 transmit_power; /* power index 0 to 4 */
} one_shot_adv_param_t;

void mesh_set_adv_params(UINT8 delay, UINT8 repeat_times, UINT16 repeat_interval, UINT8 type,
                         UINT16 dst, UINT32 seg_mask);
UINT32 mesh_start_adv(const UINT8 *data, UINT8 len, UINT8 adv_type, BOOLEAN set_scan_rsp,
                      tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                      tavra_bt_mesh_event_t *p_event);
void mesh_stop_adv(UINT32 id);
void mesh_stop_adv_for_mesh_event(tavra_bt_mesh_event_t *p_event);
void mesh_stop_acked_seg(UINT16 dst, UINT32 blockAck);
BOOLEAN mesh_is_adv_idle(void);
BOOLEAN mesh_util_set_scan_response_data(UINT8 num_elem, const tavra_bt_ble_advert_elem_t *p_data);
void mesh_util_set_local_bdaddr(const UINT8 *bda, UINT8 addr_type);
void mesh_util_init(void);
void mesh_utils_reset(void);
tavra_result_t tavra_set_oneshot_adv_params_r(const one_shot_adv_param_t *adv_param,
                                              tBTM_VSC_CMPL_CB *p_cb);
void mesh_util_vsc_cmpl_cb(tBTM_VSC_CMPL *p_cmpl);
void mesh_util_delay_timer_callback(uintptr_t param);

#endif /* MESH_UTIL_H */
