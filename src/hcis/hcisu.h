/* H4 transport and the HCI transport task: HCI packets in H4 framing on the serial line. */
#ifndef HCISU_H
#define HCISU_H

#include "include/bt_types.h"
#include "include/gki_types.h"

/* The event that the serial callback posts to the transport task: a chunk is ready. */
#define HCISU_EVT 0x0100

/* Configuration of the H4 transport, filled by the boot code. */
typedef struct {
  UINT8 port_id;
  UINT8 baud;
  BOOLEAN use_dynamic_baud;
  UINT8 dynamic_baud;
  UINT16 data_fmt;
  UINT32 cfg_flags; /* bit 0: hardware flow control */
} tHCIS_H4_CFG;

#define HCISU_CFG_FLAG_HW_FC 0x00000001

/* The transport interface. */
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

/* Receive states. */
#define HCISU_H4_MSGTYPE_ST 0
#define HCISU_H4_LEN_ST 1
#define HCISU_H4_WAITBUF_ST 2 /* a packet waits for a buffer; the line is not read */
#define HCISU_H4_DATA_ST 3
#define HCISU_H4_NFC_HDR_ST 4
#define HCISU_H4_NFC_NOBUF_HDR_ST 5
#define HCISU_H4_IGNORE_ST 6

/* Transport states. */
#define HCISU_H4_CLOSED_ST 0
#define HCISU_H4_OPENING_ST 1
#define HCISU_H4_OPENED_ST 2
#define HCISU_H4_CLOSING_ST 3

/* Size of a link-manager diagnostics packet and of the buffer that receives it. */
#define HCISU_LM_DIAG_LEN 63
#define HCISU_LM_DIAG_BUF_SIZE 71

typedef struct {
  BT_HDR *p_rcv_msg;
  UINT16 rcv_len;
  UINT16 transport_task_evt;
  UINT8 rcv_msg_type;
  UINT8 previous_rcv_byte;
  UINT8 rcv_state;
  UINT8 port_id;
  UINT8 h4_state;
  UINT8 btu_task_id;
  UINT8 transport_task_id;
  UINT32 cfg_flags;
} tHCISU_H4_CB;

extern tHCISU_H4_CB hcisu_h4_cb;
extern const tHCISU_IF hcisu_h4;

/* Set by the boot code: the transport in use and its configuration. */
extern const tHCISU_IF *p_hcisu_if;
extern void *p_hcisu_cfg;

/* H4 operations. */
void hcisu_h4_init(UINT8 btu_task_id, UINT8 transport_task_id, UINT16 transport_task_evt);
BOOLEAN hcisu_h4_open(void *p_cfg);
void hcisu_h4_close(void);
BOOLEAN hcisu_h4_send(BT_HDR *p_msg);
BOOLEAN hcisu_h4_send_msg(tHCISU_H4_CB *p_cb, BT_HDR *p_msg);
BOOLEAN hcisu_h4_write_msg(tHCISU_H4_CB *p_cb, BT_HDR *p_msg, BOOLEAN hold);
void hcisu_h4_sent(tHCISU_H4_CB *p_cb, BT_HDR *p_msg, BOOLEAN whole);
BOOLEAN hcisu_h4_send_msg_now(tHCISU_H4_CB *p_cb, BT_HDR *p_msg);
UINT32 hcisu_h4_handle_event(UINT16 event);
UINT16 hcisu_h4_receive_msg(tHCISU_H4_CB *p_cb);
UINT16 hcisu_h4_slip_receive_msg(tHCISU_H4_CB *p_cb);
void hcisu_write_byte(UINT8 byte);

/* The transport task and the stack's one send function. */
void zem_hcisu_task(UINT32 param);
void zem_hcisu_init(void);
void zem_hcisu_send(BT_HDR *p_msg, UINT16 event);
/* The stack task's wait for its events. A line without a reader thread (TCP) is read here, by
 * the stack task itself, once per wait: a received packet is then taken up on the thread that
 * read it, with no hand-off between tasks. */
UINT16 zem_hcisu_stack_wait(void);
/* Hands an outgoing command, ACL or SCO packet to the trace decoders and the capture, once per
 * packet, whichever road it leaves by. */
void zem_hcisu_disp_sent(BT_HDR *p_msg);
void zem_hcisu_start_quick_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout);
void zem_hcisu_stop_quick_timer(TIMER_LIST_ENT *p_tle);
void zem_hcisu_reset_slip(void);
void zem_hcisu_lp_app_sleeping(void);
void zem_hcisu_lp_allow_bt_device_sleep(void);
void zem_hcisu_lp_wakeup_host(void);
void zem_hcisu_lp_h4ibss_evt(UINT8 *p, UINT8 len);
extern TIMER_LIST_Q hcisu_quick_timer_queue;

/* Line-speed change of controller and host together. */
typedef void(tHCIUTIL_UPDATE_BAUDRATE_CBACK)(UINT8 status);
BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 baudrate, UINT8 clockrate,
                               tHCIUTIL_UPDATE_BAUDRATE_CBACK *p_cb);

/* The HCILL low-power protocol (present, not connected). */
#define HCILL_GO_TO_SLEEP_IND 0x30
#define HCILL_GO_TO_SLEEP_ACK 0x31
#define HCILL_WAKE_UP_IND 0x32
#define HCILL_WAKE_UP_ACK 0x33
#define HCILL_STATE_AWAKE 0
#define HCILL_STATE_WAKING 1
#define HCILL_STATE_GOING_TO_SLEEP 2
#define HCILL_STATE_ASLEEP 3
typedef void(tHCILL_SLEEP_ACK_CBACK)(UINT8 status);
typedef void(tHCILL_STATE_CBACK)(UINT8 state);
UINT8 HCILL_GoToSleep(tHCILL_SLEEP_ACK_CBACK *ack_fn);
void hcill_wake_up_bb(tHCISU_H4_CB *p_cb, BT_HDR *p_msg);
BOOLEAN hcill_vs_protocol(UINT8 byte);
void HCILL_RegState(tHCILL_STATE_CBACK *p_cb);

#endif /* HCISU_H */
