/* Audio routing inside: messages, the control block and what its files share. */
#ifndef BTA_RT_INT_H
#define BTA_RT_INT_H

#include "bta/rt/bta_rt_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/hcic/hcimsgs.h"

/* Events of module 47. */
#define BTA_RT_API_REGISTER_EVT ((BTA_ID_RT << 8) | 0x00)
#define BTA_RT_API_DEREGISTER_EVT ((BTA_ID_RT << 8) | 0x01)
#define BTA_RT_IPC_BURST_EVT ((BTA_ID_RT << 8) | 0x02)
#define BTA_RT_BURST_MODE_EVT ((BTA_ID_RT << 8) | 0x03)
#define BTA_RT_IPC_EVT ((BTA_ID_RT << 8) | 0x04)
#define BTA_RT_API_SEND_BURST_EVT ((BTA_ID_RT << 8) | 0x05)
#define BTA_RT_API_FLUSH_BURST_EVT ((BTA_ID_RT << 8) | 0x06)
#define BTA_RT_API_SET_CODEC_EVT ((BTA_ID_RT << 8) | 0x07)
#define BTA_RT_API_SET_BITRATE_EVT ((BTA_ID_RT << 8) | 0x08)
#define BTA_RT_API_SET_ROUTE_EVT ((BTA_ID_RT << 8) | 0x09)
#define BTA_RT_API_SET_MIXING_EVT ((BTA_ID_RT << 8) | 0x0A)
#define BTA_RT_API_SET_EQ_EVT ((BTA_ID_RT << 8) | 0x0B)
#define BTA_RT_API_SET_SCALE_EVT ((BTA_ID_RT << 8) | 0x0C)
#define BTA_RT_API_SET_SUB_ROUTE_EVT ((BTA_ID_RT << 8) | 0x0D)
#define BTA_RT_API_READ_INFO_EVT ((BTA_ID_RT << 8) | 0x0E)

/* Burst-mode requests (layer_specific of BTA_RT_BURST_MODE_EVT). */
#define BTA_RT_BURST_RESERVE 0
#define BTA_RT_BURST_RELEASE 1
#define BTA_RT_BURST_RESERVED 2

/* IPC messages to the controller (first byte). */
#define BTA_RT_OP_CODEC_CFG 0x13
#define BTA_RT_OP_CODEC_CFG_RSP 0x14
#define BTA_RT_OP_BITRATE 0x15
#define BTA_RT_OP_FLUSH_BURST 0x16
#define BTA_RT_OP_ROUTE_CFG 0x17
#define BTA_RT_OP_ROUTE_CFG_RSP 0x18
#define BTA_RT_OP_MIX_CFG 0x19
#define BTA_RT_OP_MIX_CFG_RSP 0x1A
#define BTA_RT_OP_BURST_FRAMES_IND 0x1B
#define BTA_RT_OP_BURST_END_IND 0x1C
#define BTA_RT_OP_EQ_MODE 0x1D
#define BTA_RT_OP_SCALE 0x1E
#define BTA_RT_OP_SUB_ROUTE_CFG 0x33
#define BTA_RT_OP_SUB_ROUTE_CFG_RSP 0x34

/* EQ modes with more bytes. */
#define BTA_RT_EQ_MODE_VOLUME 7
#define BTA_RT_EQ_MODE_GAINS 0xFF
#define BTA_RT_MAX_VOLUME 15

/* Vendor command that reads the route information. */
#define BTA_RT_VSC_ROUTE_INFO 0xFCA2
/* Vendor feature (first byte) of the controller's audio routing. */
#define BTA_RT_QLMR_FEATURE 0x08

#define BTA_RT_NUM_SCB 5
/* IPC link states. */
#define BTA_RT_UIPC_CLOSED 0
#define BTA_RT_UIPC_OPENING 1
#define BTA_RT_UIPC_OPEN 2
#define BTA_RT_UIPC_CLOSING 3
#define BTA_RT_PENDING_NONE 255
/* Burst data goes out only while pool 3 has more free buffers than this. */
#define BTA_RT_BURST_MIN_FREE 39
#define BTA_RT_BURST_RETRY_MS 10
#define BTA_RT_BURST_POOL 3

typedef struct {
  BT_HDR hdr;
  tBTA_RT_CBACK *p_cback;
} tBTA_RT_API_REG;

typedef struct {
  BT_HDR hdr;
  tAUDIO_CODEC_TYPE codec_type;
  tCODEC_INFO codec_info;
  UINT32 param;
} tBTA_RT_API_CODEC;

typedef struct {
  BT_HDR hdr;
  UINT8 src;
  UINT8 src_sf;
  UINT8 out;
  UINT8 codec_sf;
  UINT8 i2s_sf;
  UINT8 eq_mode;
} tBTA_RT_API_ROUTE;

typedef struct {
  BT_HDR hdr;
  UINT8 mix_src;
  UINT8 mix_src_sf;
  tMIX_SCALE_CONFIG scale;
  tCHIRP_CONFIG chirp;
} tBTA_RT_API_MIX;

typedef struct {
  BT_HDR hdr;
  UINT8 eq_mode;
  UINT32 volume;
  tEQ_GAIN_CONFIG gain;
} tBTA_RT_API_EQ;

typedef union {
  BT_HDR hdr;
  tBTA_RT_API_REG reg;
  tBTA_RT_API_CODEC codec;
  tBTA_RT_API_ROUTE route;
  tBTA_RT_API_MIX mix;
  tBTA_RT_API_EQ eq;
} tBTA_RT_DATA;

typedef struct {
  UINT16 rt_handle;
  tAUDIO_CODEC_TYPE current_codec;
  tBTA_RT_CBACK *p_rt_cback;
} tBTA_RT_SCB;

typedef struct {
  tBTA_RT_SCB *p_scb[BTA_RT_NUM_SCB];
  UINT8 btc_uipc_state;
  UINT16 codec_info;
  tAUDIO_MULTI_ROUTE_OUT audio_path_table[BTA_RT_NUM_SRC][BTA_RT_NUM_MIX];
  UINT16 uipc_ver_maj;
  UINT16 uipc_ver_min;
  UINT8 audio_route_src;
  UINT8 audio_route_mix;
  UINT8 audio_route_out;
  UINT8 num_reserved_acl;
  TIMER_LIST_ENT burst_timer;
  tBTA_RT_EVT pending_opcode;
  UINT8 sub_route_out;
  BOOLEAN flush_sent;
  BUFFER_Q pending_ipc_msg;
  UINT16 req_hndl;
  UINT16 burst_hndl;
  UINT32 burst_size;
  UINT16 burst_len; /* the burst data waiting for pool buffers */
} tBTA_RT_CB;

extern tBTA_RT_CB bta_rt_cb;

BOOLEAN bta_rt_hdl_event(BT_HDR *p_msg);
/* The controller's answers and indications (event 0x2F04). */
void bta_rt_ipc_evt_hdlr(BT_HDR *p_msg);
/* The lite stack's IPC link opened (3) or closed (4). */
void bta_rt_hdl_ipc_status_btm_evt(UINT8 event, UINT8 status);
/* The completion of the route-information command. */
void bta_rt_route_info_cback(tBTM_VSC_CMPL *p_params);

#endif /* BTA_RT_INT_H */
