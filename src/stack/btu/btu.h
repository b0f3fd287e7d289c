/* The stack task (task 4, "BTU"): its control block, timer lists, event routing, and the HCI
 * command queue and event dispatcher that run in it. */
#ifndef BTU_H
#define BTU_H

#include <string.h>

#include "include/bt_trace.h"
#include "include/bt_types.h"
#include "include/gki_types.h"
#include "gki/gki.h"
#include "stack/hcic/hcimsgs.h"

/* Timer types of the stack task's lists (TIMER_LIST_ENT.event). */
#define BTU_TTYPE_BTM_DEV_CTL 1
#define BTU_TTYPE_L2CAP_LINK 2
#define BTU_TTYPE_L2CAP_CHNL 3
#define BTU_TTYPE_L2CAP_HOLD 4
#define BTU_TTYPE_SDP 5
#define BTU_TTYPE_BTM_ACL 7
#define BTU_TTYPE_BTM_RMT_NAME 8
#define BTU_TTYPE_RFCOMM_MFC 9
#define BTU_TTYPE_RFCOMM_PORT 10
#define BTU_TTYPE_PEND_RETRY 11
#define BTU_TTYPE_USER_FUNC 13
#define BTU_TTYPE_BNEP 20
#define BTU_TTYPE_OBX_CLIENT_TO 21
#define BTU_TTYPE_OBX_SERVER_TO 22
#define BTU_TTYPE_OBX_SVR_SESS_TO 23
#define BTU_TTYPE_AVDT_CCB_RET 26
#define BTU_TTYPE_AVDT_CCB_RSP 27
#define BTU_TTYPE_AVDT_CCB_IDLE 28
#define BTU_TTYPE_AVDT_SCB_TC 29
#define BTU_TTYPE_HID_HOST_REPAGE_TO 31
#define BTU_TTYPE_SAP_TO 33
#define BTU_TTYPE_BTM_SYNC 41
#define BTU_TTYPE_L2CAP_CHNL_EVT 42
#define BTU_TTYPE_L2CAP_INFO 43
#define BTU_TTYPE_BTU_CMD_CMPL 44 /* plus the controller id */
#define BTU_TTYPE_MCA_CCB_RSP 46
#define BTU_TTYPE_BLE_INQUIRY 47
#define BTU_TTYPE_BLE_GAP_LIM_DISC 48
#define BTU_TTYPE_ATT_WAIT_FOR_RSP 49
#define BTU_TTYPE_SMP_PAIRING_CMD 50
#define BTU_TTYPE_BLE_RANDOM_ADDR 51
#define BTU_TTYPE_ATT_WAIT_FOR_IND_ACK 53
#define BTU_TTYPE_BLE_GAP_FAST_ADV 55
#define BTU_TTYPE_BLE_OBSERVE 56
#define BTU_TTYPE_AVRC 60
#define BTU_TTYPE_MESH 61

/* The answer guard of the command queue, in seconds. */
#define BTU_CMD_CMPL_TIMEOUT 8

/* Events given to the vendor hook. */
#define BTU_VS_INT_TIMEOUT_EVT 6
#define BTU_VS_H4IBSS_EVT 7

/* Default ACL packet sizes (data size plus the 4-byte HCI ACL header). */
#define HCI_ACL_PKT_SIZE_DEFAULT 676
#define HCI_BLE_ACL_PKT_SIZE_DEFAULT 31

/* Transport states. */
#define BTU_TRANSPORT_NORMAL 0
#define BTU_TRANSPORT_SWITCHED 1
#define BTU_TRANSPORT_PAUSED 2
#define BTU_TRANSPORT_RESUMED 3
#define BTU_TRANSPORT_SWITCHED_RESUMED 4

#define BTU_MAX_REG_TIMER 2
#define BTU_MAX_REG_EVENT 6
#define BTU_MAX_LOCAL_CTRLS 1

typedef void(tBTU_TIMER_CALLBACK)(TIMER_LIST_ENT *p_tle);
typedef void(tBTU_EVENT_CALLBACK)(BT_HDR *p_hdr);
/* The vendor hook: TRUE when the event was handled. */
typedef BOOLEAN(tBTU_VS_EVT_HDLR)(UINT8 evt, void *p);

typedef struct {
  TIMER_LIST_ENT *p_tle;
  tBTU_TIMER_CALLBACK *timer_cb;
} tBTU_TIMER_REG;

typedef struct {
  UINT16 event_range;
  tBTU_EVENT_CALLBACK *event_cb;
} tBTU_EVENT_REG;

typedef void(tHCIUTIL_BAUD_CBACK)(UINT8 status);
typedef struct {
  UINT8 vs_baudrate;
  tHCIUTIL_BAUD_CBACK *p_cback;
} tHCIUTIL_CB;

/* The HCI command queue of one controller. */
typedef struct {
  BUFFER_Q cmd_xmit_q;
  BUFFER_Q cmd_cmpl_q;
  UINT16 cmd_window;
  TIMER_LIST_ENT cmd_cmpl_timer;
  UINT16 test_mode_cmd;
} tHCI_CMD_CB;

typedef struct {
  tBTU_TIMER_REG timer_reg[BTU_MAX_REG_TIMER];
  tBTU_EVENT_REG event_reg[BTU_MAX_REG_EVENT];
  TIMER_LIST_Q quick_timer_queue;
  TIMER_LIST_Q timer_queue;
  /* Quick timers due before the next tick: a plain FIFO, apart from the aged quick list, each
   * entry's `ticks` holding the number of the pass that may take it. */
  TIMER_LIST_Q quick_due_queue;
  UINT32 quick_due_pass;
  /* Ticks (seconds) the quick (one-second) list was aged when a timer was started, ahead of
   * the timer event that stands for them. */
  UINT32 quick_aged_ahead;
  UINT32 timer_aged_ahead;
  UINT16 hcit_acl_data_size;
  UINT16 hcit_acl_pkt_size;
  UINT16 hcit_ble_acl_data_size;
  UINT16 hcit_ble_acl_pkt_size;
  BOOLEAN reset_complete;
  UINT8 trace_level;
  tHCIUTIL_CB hciutil_cb;
  UINT8 transport_state;
  BOOLEAN hci_over_ipc;
  tHCI_CMD_CB hci_cmd_cb[BTU_MAX_LOCAL_CTRLS];
  tBTU_VS_EVT_HDLR *p_vs_evt_hdlr;
} tBTU_CB;

extern tBTU_CB btu_cb;

/* Traces of the HCI layer, at the stack task's HCI level. */
#define BTU_TRACE(type, ...) \
  ZIVO_TRACE(btu_cb.trace_level, TRACE_LAYER_HCI | TRACE_ORG_STACK, type, __VA_ARGS__)

/* Start-up and sizes. */
BOOLEAN ZEM_Init(void);
void btu_init_core(void);
UINT16 BTU_AclPktSize(void);
UINT16 BTU_BleAclPktSize(void);
void btu_task(UINT32 param);
/* The stack task's wait for its events (GKI_wait on all of them until this is called). The
 * transport sets its own when the stack task is to read the line itself; called before the
 * stack task is woken for the first time. */
typedef UINT16(tBTU_WAIT)(void);
void btu_set_wait(tBTU_WAIT *p_wait);

/* Transport state. */
void BTU_SetTransportState(UINT8 state);
UINT8 BTU_ReadTransportState(void);
BOOLEAN BTU_IsHciOverIpc(void);
void BTU_SetLiteTransportState(UINT8 state);
void BTU_DisableLiteHciTransport(BOOLEAN bDisable);
void btu_uipc_rx_cback(BT_HDR *p_msg);

/* Timers. */
void btu_start_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout);
void btu_stop_timer(TIMER_LIST_ENT *p_tle);
UINT32 btu_remaining_time(TIMER_LIST_ENT *p_tle);
void btu_start_quick_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout);
void btu_stop_quick_timer(TIMER_LIST_ENT *p_tle);
void btu_register_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout,
                        tBTU_TIMER_CALLBACK *timer_cb);
void btu_deregister_timer(TIMER_LIST_ENT *p_tle);
void process_quick_timer_evt(TIMER_LIST_Q *p_tlq);
void btu_process_quick_timer_evt(void);
/* A quick timer that is due before the next 10 ms tick: it runs on the stack task's next pass
 * over the due entries (BTU_QUICK_DUE_EVT), without moving the tick-based quick list, so that
 * such timers never make the other quick timers run early. */
void btu_start_quick_timer_now(TIMER_LIST_ENT *p_tle, UINT16 type);
void btu_process_quick_due(void);
#define BTU_QUICK_DUE_EVT EVENT_MASK(APPL_EVT_0)

/* Work that must not be lost when no buffer is free (a link's close, a credit grant, a count
 * of data read): the layer keeps it in its own block, which needs no buffer, and wakes the stack
 * task; the task then runs every registered settle function, after its mailboxes, and each
 * takes what its blocks owe. A settle function that could not finish (no buffer yet) asks for
 * another run a second later with btu_pend_retry. */
#define BTU_PEND_EVT EVENT_MASK(APPL_EVT_0 + 1)
#define BTU_MAX_SETTLE 16
typedef void(tBTU_SETTLE_CBACK)(void);
void btu_register_settle(tBTU_SETTLE_CBACK *p_cb);
void btu_process_pend(void);
void btu_pend_retry(void);
static inline void btu_pend_wake(void) {
  GKI_send_event(BTU_TASK, BTU_PEND_EVT);
}

/* A post the stack task makes for a layer or module that nobody would ask again when it is lost
 * (a call-out's own answer to the application layer, say): `p_post` posts it while it is still
 * wanted and returns TRUE when nothing is left to post (posted, or no longer wanted since what
 * it answered has ended), FALSE when it found no buffer. */
typedef BOOLEAN(tBTU_KEPT_POST)(void *p_ctx);
/* Stack task only. Tries the post now; one that finds no buffer is kept and tried again with the
 * same context from the settle run (a second later while none is free) until it returns TRUE,
 * ahead of the layers' settle functions. A post is kept once per (`p_post`, `p_ctx`). */
void btu_post_or_keep(tBTU_KEPT_POST *p_post, void *p_ctx);
/* How many can be kept at once: each (post, context) once, and each post has one context (a
 * module's static record): the phone book server's open answer and its failed answer to a data
 * request that never reached the owner, GOEP's file-system answers, the SIM card's answers, the
 * SIM access server's kept peer requests, the file transfer client's abort of its imaging
 * connection, the audio source call-out's reconfigurations of its peers' streams, the audio
 * source module's routing registration, the audio sink call-out's delay reports (one per
 * connection, three), the device manager's hardware request (its enable, or its disable once the
 * links are gone), AVRCP's answers owed for want of a buffer (one context for all handles) and
 * L2CAP's Disconnects of links holding a handle a newcomer was reported on (one context for all
 * handles): fourteen. A post that finds no room is lost, so the table is sized well above that. */
#define BTU_KEPT_MAX 22

/* A block's events in the order they came, for the settle function. Each is of a kind:
 *  BTU_PEND_MARK  data to read or a flow change: handing one on makes the module look at its
 *                 port as it is then, so a second equal one adds nothing while no opening or end
 *                 of its key came between, and one that an opening or end of its key follows
 *                 speaks of a link that has since changed;
 *  BTU_PEND_OPEN  a link opened; BTU_PEND_END: a link ended.
 * The key is the part of the code that names the port or link (key_mask; 0: one port per list).
 * An event equal to the last one kept is merged with it. Neither an opening or end nor a mark
 * that adds something is ever dropped alone: when the list is full, room is made by dropping,
 * in this order, a mark that adds nothing or speaks of a changed link, then a link that opened
 * and ended unseen (its opening and its end, which may be the event arriving) when an earlier
 * end or a later opening of its key is kept: the module then hears the state its key ends in
 * all the same, as if that link had not come. Of such openings and ends a key keeps at most two
 * that none of these rules may drop, and of marks one of each code (after its key's last opening
 * or end), so a list that holds (2 + codes of marks) places for each of its keys never loses an
 * opening, an end or a notice of data: its user keeps to that bound (the room is reserved).
 * Past it, an opening or end takes the place of the oldest mark, and a mark that finds no room
 * is dropped. A list holds BTU_PEND_MAX places; a user whose keys need more reserves its own
 * size (tBTU_PEND_N). */
#define BTU_PEND_MAX 32
#define BTU_PEND_MARK 0
#define BTU_PEND_OPEN 1
#define BTU_PEND_END 2
/* A list of N places (32 unless its user reserves more: fewer than 255). */
template <int N>
struct tBTU_PEND_N {
  static_assert(N > 0 && N < 255, "places are numbered by a byte, N itself meaning none");
  UINT32 code[N];
  UINT8 kind[N];
  UINT8 count;
};
typedef tBTU_PEND_N<BTU_PEND_MAX> tBTU_PEND;
/* The place to give up for an event (code, kind) about to join a full list, or N when none may go
 * (under the lock). Position count stands for the new event; *p_end gets the place of the end
 * that goes with an opening given up (count: the new event). */
template <int N>
static inline UINT8 btu_pend_victim(const tBTU_PEND_N<N> *p_pend, UINT32 code, UINT8 kind,
                                    UINT32 key_mask, UINT8 *p_end) {
  const UINT8 n = p_pend->count;
  auto code_at = [&](UINT8 j) { return j < n ? p_pend->code[j] : code; };
  auto kind_at = [&](UINT8 j) { return j < n ? p_pend->kind[j] : kind; };
  auto same_key = [&](UINT8 a, UINT8 b) {
    return (code_at(a) & key_mask) == (code_at(b) & key_mask);
  };
  /* A mark that an equal mark or an opening or end of its key follows. */
  for (UINT8 i = 0; i < n; i++) {
    if (p_pend->kind[i] != BTU_PEND_MARK)
      continue;
    for (UINT8 j = (UINT8)(i + 1); j <= n; j++) {
      if (!same_key(i, j))
        continue;
      if (kind_at(j) != BTU_PEND_MARK || code_at(j) == p_pend->code[i])
        return i;
    }
  }
  /* An opening whose next event of its key is its end, with an earlier end or a later opening
   * of its key. */
  for (UINT8 i = 0; i < n; i++) {
    if (p_pend->kind[i] != BTU_PEND_OPEN)
      continue;
    UINT8 j = (UINT8)(i + 1);
    while (j <= n && !same_key(i, j))
      j++;
    if (j > n || kind_at(j) != BTU_PEND_END)
      continue;
    BOOLEAN seen = FALSE;
    for (UINT8 e = 0; e < i && !seen; e++)
      seen = p_pend->kind[e] == BTU_PEND_END && same_key(e, i);
    for (UINT8 o = (UINT8)(j + 1); o <= n && !seen; o++)
      seen = kind_at(o) == BTU_PEND_OPEN && same_key(o, i);
    if (seen) {
      *p_end = j;
      return i;
    }
  }
  /* Only past the list's bound (see above): an opening or end goes before a mark. */
  if (kind != BTU_PEND_MARK)
    for (UINT8 i = 0; i < n; i++)
      if (p_pend->kind[i] == BTU_PEND_MARK)
        return i;
  return (UINT8)N;
}
template <int N>
static inline void btu_pend_remove(tBTU_PEND_N<N> *p_pend, UINT8 i) {
  for (UINT8 j = (UINT8)(i + 1); j < p_pend->count; j++) {
    p_pend->code[j - 1] = p_pend->code[j];
    p_pend->kind[j - 1] = p_pend->kind[j];
  }
  p_pend->count--;
}
/* Makes room in a full list for (code, kind) by the rules above (under the lock): the places
 * given up, as they were numbered before, in ascending order in gone[]; their number. *p_keep
 * turns FALSE when the new event went with them (the end of a link given up): it is not to be
 * added. A list that keeps a record per event beside its codes removes the same places. */
template <int N>
static inline UINT8 btu_pend_make_room(tBTU_PEND_N<N> *p_pend, UINT32 code, UINT8 kind,
                                       UINT32 key_mask, UINT8 gone[2], BOOLEAN *p_keep) {
  *p_keep = TRUE;
  if (p_pend->count < N)
    return 0;
  UINT8 j = (UINT8)N;
  UINT8 i = btu_pend_victim(p_pend, code, kind, key_mask, &j);
  if (i == N)
    return 0;
  gone[0] = i;
  if (p_pend->kind[i] != BTU_PEND_OPEN || j == p_pend->count) {
    /* A mark, or a link whose end is the event arriving. */
    *p_keep = p_pend->kind[i] != BTU_PEND_OPEN;
    btu_pend_remove(p_pend, i);
    return 1;
  }
  /* A link that came and went unseen: its opening and its end go together. */
  gone[1] = j;
  btu_pend_remove(p_pend, j);
  btu_pend_remove(p_pend, i);
  return 2;
}
template <int N>
static inline void btu_pend_push(tBTU_PEND_N<N> *p_pend, UINT32 code, UINT8 kind, UINT32 key_mask) {
  GKI_disable();
  if (p_pend->count == 0 || p_pend->code[p_pend->count - 1] != code) {
    UINT8 gone[2];
    BOOLEAN keep;
    btu_pend_make_room(p_pend, code, kind, key_mask, gone, &keep);
    if (keep && p_pend->count < N) {
      p_pend->code[p_pend->count] = code;
      p_pend->kind[p_pend->count++] = kind;
    }
  }
  GKI_enable();
  btu_pend_wake();
}
/* The oldest event kept, taken off the list; FALSE when there is none. */
template <int N>
static inline BOOLEAN btu_pend_pop(tBTU_PEND_N<N> *p_pend, UINT32 *p_code) {
  GKI_disable();
  if (p_pend->count == 0) {
    GKI_enable();
    return FALSE;
  }
  *p_code = p_pend->code[0];
  btu_pend_remove(p_pend, 0);
  GKI_enable();
  return TRUE;
}
template <int N>
static inline BOOLEAN btu_pend_waiting(tBTU_PEND_N<N> *p_pend) {
  GKI_disable();
  BOOLEAN waiting = p_pend->count != 0;
  GKI_enable();
  return waiting;
}

/* A list that keeps a record per event beside its codes, in the same places (stack task only).
 * Keeps `rec` as (code, kind) by the rules above, making room as btu_pend_make_room does;
 * `p_given_up` (or NULL) hears each record a full list gives up, and `rec` when it is not kept. */
template <typename T, int N>
static inline void btu_pend_keep(tBTU_PEND_N<N> *p_pend, T (&recs)[N], const T &rec, UINT32 code,
                                 UINT8 kind, UINT32 key_mask, void (*p_given_up)(const T *)) {
  UINT8 gone[2];
  BOOLEAN keep;
  UINT8 n = btu_pend_make_room(p_pend, code, kind, key_mask, gone, &keep);
  while (n-- != 0) {
    T *p = &recs[gone[n]];
    if (p_given_up != NULL)
      p_given_up(p);
    memmove(p, p + 1, (size_t)(N - 1 - gone[n]) * sizeof(*p));
  }
  if (keep && p_pend->count < N) {
    recs[p_pend->count] = rec;
    p_pend->code[p_pend->count] = code;
    p_pend->kind[p_pend->count++] = kind;
  } else if (p_given_up != NULL) {
    p_given_up(&rec);
  }
  btu_pend_wake();
}
/* The oldest record kept, taken off the list with its code; FALSE when there is none. */
template <typename T, int N>
static inline BOOLEAN btu_pend_pop_rec(tBTU_PEND_N<N> *p_pend, T (&recs)[N], T *p_rec) {
  UINT32 code;
  if (!btu_pend_pop(p_pend, &code))
    return FALSE;
  *p_rec = recs[0];
  memmove(&recs[0], &recs[1], p_pend->count * sizeof(recs[0]));
  return TRUE;
}

/* Extra mailbox-0 event ranges. */
void btu_register_event_range(UINT16 start, tBTU_EVENT_CALLBACK *event_cb);
void btu_deregister_event_range(UINT16 range);

/* HCI event dispatch and command queue. */
void btu_hcif_process_event(UINT8 controller_id, BT_HDR *p_msg);
void btu_hcif_send_cmd(UINT8 controller_id, BT_HDR *p_buf);
void btu_hcif_hdl_command_complete(UINT16 opcode, UINT8 *p, UINT16 evt_len,
                                   const tHCIC_CPLT_CBACK *p_cplt_cback, UINT8 ctr_id,
                                   BOOLEAN test_mode);
void btu_hcif_hdl_command_status(UINT16 opcode, UINT8 status, UINT8 *p_cmd,
                                 tBTM_VSC_CMPL_CB *p_vsc_status_cback, UINT8 controller_id);
void btu_hcif_cmd_timeout(UINT8 controller_id);
void btu_hcif_send_host_rdy_for_data(void);
void btu_hcif_flush_cmd_queue(void);
/* The queued commands of an ended link that btu_hcif_drop_queued_link_cmds takes out. */
#define BTU_LINK_CMDS_MODE 0x01  /* its power-mode commands */
#define BTU_LINK_CMDS_OTHER 0x02 /* every other command naming its handle, or its peer */
UINT8 btu_hcif_drop_queued_link_cmds(UINT16 handle, const UINT8 *bda, UINT8 kinds);

#endif /* BTU_H */
