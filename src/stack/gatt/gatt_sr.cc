/* The GATT server's request processing: every ATT request and command from a peer answered
 * from the attribute database or handed to the application that owns the service, one request
 * in progress per link; the applications' answers; notifications, queued indications and
 * their confirmations. */
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

// The largest id. Ids start at 1 because 0 is what gatt_sr_enqueue_cmd returns when it turns a
// request down.
#define GATT_TRANS_ID_MAX 0x0FFFFFFF
// Format byte of a Find Information response: it tells the peer whether the records hold 16-bit or
// 128-bit UUIDs, so one response cannot mix the two widths.
#define GATT_INFO_TYPE_PAIR_16 0x01
#define GATT_INFO_TYPE_PAIR_128 0x02
// Bytes at the end of a signed write that belong to the signature and are taken off the value's
// length.
#define GATT_SIGNATURE_SIZE 12
// A peer's MTU offer below this is not taken over; the default size is used instead.
#define GATT_BLE_MIN_MTU 23

// Masking off the top bit, which marks a signed PDU, lets one comparison match both write
// commands: 0xD2 & 0x7F = 0x52, the plain Write Command. A command gets no response, not even an
// error, so the handlers ask this before they send one.
static BOOLEAN gatt_is_command(UINT8 op_code) {
  return (op_code & 0x7F) == GATT_CMD_WRITE;
}

// The PDU starts offset bytes behind the header; the gap is left for the headers of the layers
// below. Every writer here positions itself from this address, so offset must be set first.
static UINT8 *gatt_rsp_data(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

/* A response buffer room for one PDU of the link's MTU. */
static BT_HDR *gatt_alloc_rsp(tGATT_TCB *p_tcb) {
  // The room is 20 bytes more than the PDU itself: two handles and a 128-bit UUID. The loops that
  // fill the buffer still check payload_size before each entry.
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(
      (UINT16)(sizeof(BT_HDR) + GATT_HDR_OFFSET + p_tcb->payload_size + LEN_UUID_128 + 4));
  if (p_buf != NULL) {
    // Just the header is cleared. The PDU bytes hold whatever the pool left there, so len must
    // cover no byte that was not written.
    memset(p_buf, 0, sizeof(BT_HDR));
    p_buf->offset = GATT_HDR_OFFSET;
  }
  return p_buf;
}

/* A response buffer holding its opcode, or an Error Response GATT_NO_RESOURCES and none. */
static BT_HDR *gatt_start_rsp(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 err_handle) {
  BT_HDR *p_msg = gatt_alloc_rsp(p_tcb);
  if (p_msg == NULL) {
    // Nothing is dequeued, because the handlers that call this have not yet recorded the request.
    gatt_send_error_rsp(p_tcb, GATT_NO_RESOURCES, op_code, err_handle, FALSE);
    return NULL;
  }
  // In ATT the response opcode follows its request's: Read Request 0x0A is answered by 0x0B.
  gatt_rsp_data(p_msg)[0] = (UINT8)(op_code + 1);
  p_msg->len = 1;
  return p_msg;
}

/* ---- The request in progress and transaction ids ---- */

/* Transaction ids run 1..GATT_TRANS_ID_MAX and wrap. One counter serves every link and keeps
 * counting when a link record is freed and taken again: an id handed out for a peer that has
 * left is not handed out again soon for the next peer on the record. */
static UINT32 gatt_sr_next_trans_id(void) {
  // The remainder is taken before adding, so the result is never 0: 0 gives 1, 5 gives 6, and
  // GATT_TRANS_ID_MAX gives 0 + 1 = 1.
  gatt_cb.trans_id = gatt_cb.trans_id % GATT_TRANS_ID_MAX + 1;
  return gatt_cb.trans_id;
}

// Records a request as the one in progress on the link and returns its id, or 0 when another is
// still open. Commands, confirmations and MTU requests get an id without taking the slot, since no
// application answers them; taking it would block the link with nothing to release it. A
// confirmation gets its id even while a request is open, as it belongs to the server's own
// indication.
UINT32 gatt_sr_enqueue_cmd(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 handle) {
  tGATT_SR_CMD *p_cmd = &p_tcb->sr_cmd;
  if (p_cmd->op_code != 0 && op_code != GATT_HANDLE_VALUE_CONF)
    return 0;
  if (gatt_is_command(op_code) || op_code == GATT_HANDLE_VALUE_CONF || op_code == GATT_REQ_MTU)
    return gatt_sr_next_trans_id();
  p_cmd->trans_id = gatt_sr_next_trans_id();
  p_cmd->op_code = op_code;
  p_cmd->handle = handle;
  // The status stays a failure until an answer replaces it. The other fields are not set here:
  // they rely on gatt_dequeue_sr_cmd having cleared them at the end of the previous request.
  p_cmd->status = GATT_NOT_FOUND;
  return p_cmd->trans_id;
}

// Ends the request in progress. The held response and the collected Read Multiple answers are
// freed before the record is wiped, as the wipe would lose the pointers to them. Zeroing op_code
// opens the slot for the next request and zeroing trans_id and cback_cnt turns away late answers.
// The prepared write counts sit in the link record, not here, and survive until the Execute Write.
void gatt_dequeue_sr_cmd(tGATT_TCB *p_tcb) {
  tGATT_SR_CMD *p_cmd = &p_tcb->sr_cmd;
  if (p_cmd->p_rsp_msg != NULL)
    GKI_freebuf(p_cmd->p_rsp_msg);
  while (!GKI_queue_is_empty(&p_cmd->multi_rsp_q))
    GKI_freebuf(GKI_dequeue(&p_cmd->multi_rsp_q));
  memset(p_cmd, 0, sizeof(tGATT_SR_CMD));
}

BOOLEAN gatt_sr_cmd_empty(tGATT_TCB *p_tcb) {
  return p_tcb->sr_cmd.op_code == 0;
}

/* ---- Per-application counters ---- */

static void gatt_sr_update_cnt(UINT8 *p_cnt, tGATT_IF gatt_if, BOOLEAN is_inc,
                               BOOLEAN is_reset_first) {
  // Resetting first leaves the given application as the sole one counted, which is what a request
  // handed to a single owner needs.
  if (is_reset_first) {
    for (UINT8 i = 0; i < GATT_MAX_APPS; i++)
      p_cnt[i] = 0;
  }
  // Interface numbers start at 1 and cells at 0, so interface 3 uses p_cnt[2]. Number 0 is passed
  // for a handle whose service has gone and is ignored here.
  if (gatt_if < 1 || gatt_if > GATT_MAX_APPS)
    return;
  // A count at 0 stays there when lowered: as an unsigned byte it would wrap to 255 and the
  // request would wait for answers that do not come.
  UINT8 idx = (UINT8)(gatt_if - 1);
  if (is_inc)
    p_cnt[idx]++;
  else if (p_cnt[idx])
    p_cnt[idx]--;
}

static BOOLEAN gatt_sr_cnt_zero(const UINT8 *p_cnt) {
  for (UINT8 i = 0; i < GATT_MAX_APPS; i++) {
    if (p_cnt[i])
      return FALSE;
  }
  return TRUE;
}

// cback_cnt holds, per application, how many answers it still owes to the request in progress. It
// is raised before the application is called and lowered when its answer is processed; when all
// cells are 0 the request can be finished.
void gatt_sr_update_cback_cnt(tGATT_TCB *p_tcb, tGATT_IF gatt_if, BOOLEAN is_inc,
                              BOOLEAN is_reset_first) {
  if (p_tcb != NULL)
    gatt_sr_update_cnt(p_tcb->sr_cmd.cback_cnt, gatt_if, is_inc, is_reset_first);
}

void gatt_sr_reset_cback_cnt(tGATT_TCB *p_tcb) {
  if (p_tcb != NULL)
    memset(p_tcb->sr_cmd.cback_cnt, 0, GATT_MAX_APPS);
}

// Without a link the result is FALSE, so a NULL record does not pass for a request with all its
// answers in.
BOOLEAN gatt_sr_is_cback_cnt_zero(tGATT_TCB *p_tcb) {
  return p_tcb != NULL && gatt_sr_cnt_zero(p_tcb->sr_cmd.cback_cnt);
}

// prep_cnt holds, per application, the Prepare Writes it has accepted on this link since its last
// Execute Write. It tells gatt_process_exec_write_req whom to call.
void gatt_sr_update_prep_cnt(tGATT_TCB *p_tcb, tGATT_IF gatt_if, BOOLEAN is_inc,
                             BOOLEAN is_reset_first) {
  if (p_tcb != NULL)
    gatt_sr_update_cnt(p_tcb->prep_cnt, gatt_if, is_inc, is_reset_first);
}

void gatt_sr_reset_prep_cnt(tGATT_TCB *p_tcb) {
  if (p_tcb != NULL)
    memset(p_tcb->prep_cnt, 0, GATT_MAX_APPS);
}

BOOLEAN gatt_sr_is_prep_cnt_zero(tGATT_TCB *p_tcb) {
  return p_tcb != NULL && gatt_sr_cnt_zero(p_tcb->prep_cnt);
}

// Each application with prepared writes owes one answer however many it accepted, because it gets
// one Execute Write callback: prep_cnt 3 gives cback_cnt 1. Cells of the others are left alone, so
// the counts must be 0 beforehand.
void gatt_sr_copy_prep_cnt_to_cback_cnt(tGATT_TCB *p_tcb) {
  for (UINT8 i = 0; i < GATT_MAX_APPS; i++) {
    if (p_tcb->prep_cnt[i])
      p_tcb->sr_cmd.cback_cnt[i] = 1;
  }
}

/* ---- Helpers ---- */

void gatt_sr_send_req_callback(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type,
                               tGATTS_DATA *p_data) {
  // The interface number packed into conn_id selects the application. The callback may answer
  // through GATTS_SendRsp before it returns, which can end the request. Callers therefore record
  // the request and raise its counts before calling, and must not assume afterwards that it is
  // still open.
  tGATT_REG *p_reg = gatt_get_regcb(GATT_GET_GATT_IF(conn_id));
  if (p_reg == NULL) {
    GATT_TRACE_ERROR("p_reg not found discard request");
    return;
  }
  if (p_reg->app_cb.p_req_cb == NULL) {
    GATT_TRACE_WARNING("Call back not found for application conn_id=%d", conn_id);
    return;
  }
  (*p_reg->app_cb.p_req_cb)(conn_id, trans_id, type, p_data);
}

// Builds and sends an Error Response naming the refused opcode and handle. Pass deq TRUE when the
// request has been recorded and ends here, FALSE when it was not recorded or the caller dequeues
// it itself. GATT_INSUF_RESOURCE is returned when no PDU could be built.
tGATT_STATUS gatt_send_error_rsp(tGATT_TCB *p_tcb, UINT8 err_code, UINT8 op_code, UINT16 handle,
                                 BOOLEAN deq) {
  tGATT_SR_MSG msg;
  memset(&msg.error, 0, sizeof(msg.error));
  msg.error.cmd_code = op_code;
  msg.error.reason = err_code;
  msg.error.handle = handle;
  tGATT_STATUS status = GATT_INSUF_RESOURCE;
  BT_HDR *p_buf = attp_build_sr_msg(p_tcb, GATT_RSP_ERROR, &msg);
  if (p_buf != NULL)
    status = attp_send_sr_msg(p_tcb, p_buf);
  // The slot is released even when the send failed; otherwise the link would drop every later
  // request.
  if (deq)
    gatt_dequeue_sr_cmd(p_tcb);
  return status;
}

// Gathers what the attribute database needs for its permission checks: the key and encryption
// flags of the link, with other flag bits masked out, and the size of its encryption key.
void gatt_sr_get_sec_info(BD_ADDR rem_bda, tBT_TRANSPORT transport, UINT8 *p_sec_flag,
                          UINT8 *p_key_size) {
  UINT8 sec_flag = 0;
  BTM_GetSecurityFlagsByTransport(rem_bda, &sec_flag, transport);
  *p_sec_flag = (UINT8)(sec_flag & (GATT_SEC_FLAG_LKEY_UNAUTHED | GATT_SEC_FLAG_LKEY_AUTHED |
                                    GATT_SEC_FLAG_ENCRYPTED));
  *p_key_size = BTM_BleReadSecKeySize(rem_bda, transport);
}

// Hands a read to the application that owns the handle's service. GATT_PENDING tells the request
// handlers to send nothing, since the answer comes through GATTS_SendRsp; GATT_BUSY means another
// request holds the slot.
tGATT_STATUS gatts_send_app_read_request(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 handle,
                                         UINT16 offset, UINT32 trans_id) {
  UINT8 i_rcb = gatt_sr_find_i_rcb_by_handle(handle);
  if (i_rcb == GATT_MAX_SR_PROFILES)
    return GATT_NOT_FOUND;
  tGATT_SR_REG *p_sreg = &gatt_cb.sr_reg[i_rcb];
  UINT16 conn_id = GATT_CREATE_CONN_ID(p_tcb->link_id, p_sreg->gatt_if);
  // An id of 0 marks a read not yet recorded, so the request is recorded and one answer counted
  // here. With a nonzero id gatt_process_read_multi_req has done both already, and a reset of the
  // counts would wipe what other applications owe.
  if (trans_id == 0) {
    trans_id = gatt_sr_enqueue_cmd(p_tcb, op_code, handle);
    if (trans_id == 0)
      return GATT_BUSY;
    gatt_sr_update_cback_cnt(p_tcb, p_sreg->gatt_if, TRUE, TRUE);
  }
  tGATTS_DATA sr_data;
  memset(&sr_data, 0, sizeof(sr_data));
  sr_data.read_req.handle = handle;
  sr_data.read_req.offset = offset;
  sr_data.read_req.is_long = op_code == GATT_REQ_READ_BLOB;
  gatt_sr_send_req_callback(conn_id, trans_id, GATTS_REQ_TYPE_READ, &sr_data);
  return GATT_PENDING;
}

/* ---- Answers of applications ---- */

/* The answer for the i-th handle of a Read Multiple: answers come in any order (a declaration
 * at once, an application's value later), so each is found by its handle; a handle named
 * several times takes that handle's answers in the order they came. NULL when none is left. */
static const tGATTS_RSP *gatt_multi_rsp_at(const tGATT_SR_CMD *p_cmd, UINT16 i) {
  UINT16 handle = p_cmd->multi_req.handles[i];
  // For handles 5, 7, 5 and i = 2 one earlier entry names handle 5, so the first queued answer for
  // 5 is skipped and the second is returned.
  UINT16 earlier = 0;
  for (UINT16 j = 0; j < i; j++) {
    if (p_cmd->multi_req.handles[j] == handle)
      earlier++;
  }
  for (const tGATTS_RSP *p = (const tGATTS_RSP *)GKI_getfirst((BUFFER_Q *)&p_cmd->multi_rsp_q);
       p != NULL; p = (const tGATTS_RSP *)GKI_getnext((void *)p)) {
    if (p->attr_value.handle != handle)
      continue;
    if (earlier == 0)
      return p;
    earlier--;
  }
  return NULL;
}

/* Collects one answer of a Read Multiple; TRUE when the request is complete (all answers in,
 * or one failed). */
static BOOLEAN process_read_multi_rsp(tGATT_SR_CMD *p_cmd, tGATT_STATUS status, tGATTS_RSP *p_msg,
                                      UINT16 mtu) {
  p_cmd->status = status;
  // The first failure settles the whole request, as a Read Multiple is answered either with all
  // its values or with one error.
  if (status != GATT_SUCCESS)
    return TRUE;
  tGATTS_RSP *p_copy = (tGATTS_RSP *)GKI_getbuf(sizeof(tGATTS_RSP));
  if (p_copy == NULL) {
    /* Without the copy the answers can never all be in: the request ends here. */
    p_cmd->status = GATT_INSUF_RESOURCE;
    return TRUE;
  }
  // The queue needs its own copy: p_msg belongs to the caller, and gatt_process_read_multi_req
  // frees its buffer right after this.
  memcpy(p_copy, p_msg, sizeof(tGATTS_RSP));
  GKI_enqueue(&p_cmd->multi_rsp_q, p_copy);
  // Completion is judged by the number of answers collected, not by cback_cnt, which can fall to 0
  // between two handles while later ones have not been asked for.
  if (p_cmd->multi_rsp_q.count < p_cmd->multi_req.num_handles)
    return FALSE;

  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + GATT_HDR_OFFSET + mtu));
  if (p_buf == NULL) {
    p_cmd->status = GATT_INSUF_RESOURCE;
    return TRUE;
  }
  memset(p_buf, 0, sizeof(BT_HDR));
  p_buf->offset = GATT_HDR_OFFSET;
  UINT8 *p = gatt_rsp_data(p_buf);
  *p++ = GATT_RSP_READ_MULTI;
  p_buf->len = 1;
  // Values are joined in the order the peer named the handles, with no lengths between them, so
  // the order of arrival must not show.
  for (UINT16 i = 0; i < p_cmd->multi_req.num_handles; i++) {
    const tGATTS_RSP *p_rsp = gatt_multi_rsp_at(p_cmd, i);
    // An answer filed under a handle that was not asked for raises the queue's count but leaves
    // this place empty; the request then fails as a whole.
    if (p_rsp == NULL) {
      p_cmd->status = GATT_NOT_FOUND;
      break;
    }
    UINT16 len = p_rsp->attr_value.len;
    // The length may come from an application, so it is capped before it is used to copy.
    if (len > GATT_MAX_ATTR_LEN)
      len = GATT_MAX_ATTR_LEN;
    BOOLEAN last = FALSE;
    // The value that crosses the MTU is cut and ends the response. With an MTU of 23 and values of
    // 10 and 15 bytes, the length is 1 + 10 = 11 after the first; 11 + 15 exceeds 23, so 12 bytes
    // of the second are copied.
    if (p_buf->len + len > mtu) {
      len = (UINT16)(mtu - p_buf->len);
      last = TRUE;
    }
    memcpy(p, p_rsp->attr_value.value, len);
    p += len;
    p_buf->len = (UINT16)(p_buf->len + len);
    if (last)
      break;
  }
  // The finished PDU is parked in the request for gatt_sr_process_app_rsp to send. If it is not
  // wanted it is freed here, as no one else holds it.
  if (p_cmd->status == GATT_SUCCESS && p_cmd->p_rsp_msg == NULL)
    p_cmd->p_rsp_msg = p_buf;
  else
    GKI_freebuf(p_buf);
  return TRUE;
}

// Takes one answer for the request in progress, from an application, from the database during a
// Read Multiple, or as a failure on behalf of an application that leaves. It lowers the
// application's count and records the status. Once no answers are owed it sends the response or an
// Error Response and frees the slot. GATT_SUCCESS can also mean that the answer was taken while
// others are awaited.
static tGATT_STATUS gatt_sr_process_app_rsp(tGATT_TCB *p_tcb, tGATT_IF gatt_if, UINT8 op_code,
                                            tGATT_STATUS status, tGATTS_RSP *p_msg) {
  tGATT_STATUS ret_code = GATT_SUCCESS;
  tGATT_SR_CMD *p_cmd = &p_tcb->sr_cmd;
  gatt_sr_update_cback_cnt(p_tcb, gatt_if, FALSE, FALSE);
  if (op_code == GATT_REQ_READ_MULTI) {
    // Returning here keeps an unfinished Read Multiple away from the test for zero counts below,
    // which can be true between two handles and would end the request too early.
    if (!process_read_multi_rsp(p_cmd, status, p_msg, p_tcb->payload_size))
      return GATT_SUCCESS;
    /* A failure ends the request without the answers still owed. */
    if (p_cmd->status != GATT_SUCCESS)
      gatt_sr_reset_cback_cnt(p_tcb);
  } else {
    // An accepted Prepare Write is remembered so that the later Execute Write reaches this
    // application; a refused one is not.
    if (op_code == GATT_REQ_PREPARE_WRITE && status == GATT_SUCCESS)
      gatt_sr_update_prep_cnt(p_tcb, gatt_if, TRUE, FALSE);
    // One application refusing to execute fails the request at once. Clearing the counts lets the
    // code below answer now, and the other applications' answers are then turned away by
    // GATTS_SendRsp.
    if (op_code == GATT_REQ_EXEC_WRITE && status != GATT_SUCCESS)
      gatt_sr_reset_cback_cnt(p_tcb);
    p_cmd->status = status;
    // With several applications executing writes, the response is built on the last answer. A
    // failure has already ended the request by then, so the last success stands for all.
    if (gatt_sr_is_cback_cnt_zero(p_tcb) && status == GATT_SUCCESS) {
      if (p_cmd->p_rsp_msg == NULL) {
        p_cmd->p_rsp_msg = attp_build_sr_msg(p_tcb, (UINT8)(op_code + 1), (tGATT_SR_MSG *)p_msg);
        if (p_cmd->p_rsp_msg == NULL)
          p_cmd->status = GATT_INSUF_RESOURCE;
      } else {
        GATT_TRACE_ERROR("Exception!!! already has respond message");
      }
    }
  }
  if (gatt_sr_is_cback_cnt_zero(p_tcb)) {
    if (p_cmd->status == GATT_SUCCESS && p_cmd->p_rsp_msg != NULL) {
      ret_code = attp_send_sr_msg(p_tcb, p_cmd->p_rsp_msg);
      // The send has taken over the buffer. Without this the dequeue below would free it a second
      // time.
      p_cmd->p_rsp_msg = NULL;
    } else {
      /* A failure recorded for the request itself wins over the application's success. */
      UINT8 code = p_cmd->status != GATT_SUCCESS ? p_cmd->status : status;
      // An Error Response must not carry the success code as its reason, so a success without a
      // PDU to send is reported as lack of resources.
      if (code == GATT_SUCCESS)
        code = GATT_INSUF_RESOURCE;
      ret_code = gatt_send_error_rsp(p_tcb, code, op_code, p_cmd->handle, FALSE);
    }
    // This comes after the send because the Error Response still reads the handle from the record
    // being wiped.
    gatt_dequeue_sr_cmd(p_tcb);
  }
  return ret_code;
}

// An application's answer to a read, write or execute callback. It must bring the trans_id it was
// given: once a request has ended, by a failure or by another application's answer, its id no
// longer matches and late answers get GATT_WRONG_STATE. p_msg may be NULL and then counts as an
// answer of zeros.
tGATT_STATUS GATTS_SendRsp(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status,
                           tGATTS_RSP *p_msg) {
  tGATT_IF gatt_if = GATT_GET_GATT_IF(conn_id);
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  tGATT_TCB *p_tcb = gatt_get_tcb_by_conn_id(conn_id);
  GATT_TRACE_API("GATTS_SendRsp: conn_id: %u  trans_id: %u  Status: 0x%04x", conn_id, trans_id,
                 status);
  if (p_reg == NULL || p_tcb == NULL) {
    GATT_TRACE_ERROR("GATTS_SendRsp Unknown  conn_id: %u ", conn_id);
    return (tGATT_STATUS)GATT_UNKNOWN_CONN_STATUS;
  }
  /* Only an application the request was handed to, and that has not answered yet, answers. */
  if (p_tcb->sr_cmd.op_code == 0 || p_tcb->sr_cmd.trans_id != trans_id ||
      p_tcb->sr_cmd.cback_cnt[gatt_if - 1] == 0) {
    GATT_TRACE_ERROR("GATTS_SendRsp conn_id: %u  waiting for op_code = %02x", conn_id,
                     p_tcb->sr_cmd.op_code);
    return GATT_WRONG_STATE;
  }
  // Zeroed data replaces a missing message because the steps below read or copy the whole
  // structure on success.
  tGATTS_RSP empty;
  if (p_msg == NULL) {
    memset(&empty, 0, sizeof(empty));
    p_msg = &empty;
  }
  return gatt_sr_process_app_rsp(p_tcb, gatt_if, p_tcb->sr_cmd.op_code, status, p_msg);
}

/* Drops the application's queued indications of a link. */
static void gatt_drop_pending_ind(tGATT_TCB *p_tcb, tGATT_IF gatt_if) {
  tGATT_VALUE *p_ind = (tGATT_VALUE *)GKI_getfirst(&p_tcb->pending_ind_q);
  while (p_ind != NULL) {
    // The successor is fetched first, since the element may be unlinked and freed before the loop
    // moves on.
    tGATT_VALUE *p_next = (tGATT_VALUE *)GKI_getnext(p_ind);
    if (GATT_GET_GATT_IF(p_ind->conn_id) == gatt_if)
      GKI_freebuf(GKI_remove_from_queue(&p_tcb->pending_ind_q, p_ind));
    p_ind = p_next;
  }
}

/* An application leaves: on every link its prepared writes are forgotten, so that no later
 * Execute Write asks anyone (whoever takes its interface number next) to execute them, and a
 * request in progress still waiting for its answer is answered as if it had failed, so that
 * the peer is not left waiting with its further requests dropped. Its queued indications are
 * dropped and the confirmation of its outstanding one is reported to no one: the next
 * application on its interface number neither sends them nor hears of them. */
void gatt_sr_release_app(tGATT_IF gatt_if) {
  // The number is used as an index below without a further test, so anything outside
  // 1..GATT_MAX_APPS stops here.
  if (gatt_if < 1 || gatt_if > GATT_MAX_APPS)
    return;
  for (auto &tcb : gatt_cb.tcb) {
    if (!tcb.in_use)
      continue;
    tcb.prep_cnt[gatt_if - 1] = 0;
    gatt_drop_pending_ind(&tcb, gatt_if);
    // indicate_handle stays set: the peer still owes its confirmation, and the next indication has
    // to wait for it.
    if (tcb.indicate_if == gatt_if)
      tcb.indicate_if = 0;
    if (tcb.sr_cmd.op_code != 0 && tcb.sr_cmd.cback_cnt[gatt_if - 1] != 0) {
      tGATTS_RSP none;
      memset(&none, 0, sizeof(none));
      // One call is enough even when the application owes several answers of a Read Multiple, as a
      // failure clears all counts. With a failure status a pending Prepare Write also does not
      // raise the prep_cnt cleared above.
      gatt_sr_process_app_rsp(&tcb, gatt_if, tcb.sr_cmd.op_code, GATT_ERROR, &none);
    }
  }
}

/* ---- Requests ---- */

static void gatts_process_mtu_req(tGATT_TCB *p_tcb, UINT16 len, UINT8 *p_data) {
  // The exchange is accepted on the fixed LE channel alone. On a BR/EDR link the MTU comes from
  // the L2CAP channel configuration, so the request is refused there.
  if (p_tcb->att_lcid != L2CAP_ATT_CID) {
    gatt_send_error_rsp(p_tcb, GATT_REQ_NOT_SUPPORTED, GATT_REQ_MTU, 0, FALSE);
    return;
  }
  if (len < 2) {
    gatt_send_error_rsp(p_tcb, GATT_INVALID_PDU, GATT_REQ_MTU, 0, FALSE);
    return;
  }
  UINT16 mtu;
  STREAM_TO_UINT16(mtu, p_data);
  // The offer is brought into range before it is used: 10 becomes the default size, 100 stays, and
  // anything above GATT_MAX_MTU_SIZE becomes that maximum. The result bounds every PDU built for
  // the link from here on.
  if (mtu < GATT_BLE_MIN_MTU)
    mtu = GATT_DEF_BLE_MTU_SIZE;
  else if (mtu > GATT_MAX_MTU_SIZE)
    mtu = GATT_MAX_MTU_SIZE;
  p_tcb->payload_size = mtu;
  GATT_TRACE_DEBUG("MTU request PDU with MTU size %d", p_tcb->payload_size);
  // L2CAP is told of the new size before the response goes out, so that the link's data length can
  // follow it.
  l2cble_set_fix_chnl_tx_data_len(p_tcb->peer_bda, L2CAP_ATT_CID, p_tcb->payload_size);
  tGATT_SR_MSG msg;
  msg.mtu = p_tcb->payload_size;
  BT_HDR *p_buf = attp_build_sr_msg(p_tcb, GATT_RSP_MTU, &msg);
  if (p_buf != NULL)
    attp_send_sr_msg(p_tcb, p_buf);
  tGATTS_DATA gatts_data;
  memset(&gatts_data, 0, sizeof(gatts_data));
  gatts_data.mtu = p_tcb->payload_size;
  // Every registered application with a callback hears of the new MTU. The id is 0 because no
  // answer is expected; the response has been sent already.
  for (auto &reg : gatt_cb.cl_rcb) {
    if (reg.in_use && reg.app_cb.p_req_cb != NULL) {
      UINT16 conn_id = GATT_CREATE_CONN_ID(p_tcb->link_id, reg.gatt_if);
      (*reg.app_cb.p_req_cb)(conn_id, 0, GATTS_REQ_TYPE_MTU, &gatts_data);
    }
  }
}

/* Start and end handle of a discovery request: 0-0 when the request is too short for them.
 * FALSE when the range is invalid. */
static BOOLEAN gatts_parse_range(UINT16 *p_len, UINT8 **pp, UINT16 *p_s, UINT16 *p_e) {
  *p_s = *p_e = 0;
  // A missing range is not reported as invalid. The 0-0 left behind matches no service, so such a
  // request ends as Not Found.
  if (*p_len < 4)
    return TRUE;
  UINT8 *p = *pp;
  STREAM_TO_UINT16(*p_s, p);
  STREAM_TO_UINT16(*p_e, p);
  *pp = p;
  *p_len = (UINT16)(*p_len - 4);
  // Handle 0 is reserved in ATT. 1-0xFFFF is valid, 0-5 and 9-5 are not. The start handle is left
  // in *p_s even on failure, since the caller names it in its Error Response.
  return *p_s != 0 && *p_s <= *p_e;
}

// Both ranges include their ends. A service at 10-20 meets a request for 15-30, as 10 <= 30 and 20
// >= 15, but not one for 21-30, as 20 < 21.
static BOOLEAN gatts_srv_overlaps(const tGATT_SR_REG *p_rcb, UINT16 s_hdl, UINT16 e_hdl) {
  return p_rcb->in_use && p_rcb->s_hdl <= e_hdl && p_rcb->e_hdl >= s_hdl;
}

// Answers Find Information with handle and UUID pairs of the attributes in the range. The walk
// stops at the first pair that does not fit or has the other UUID width, and the peer asks again
// from the handle after the last one it got. It depends on services and attributes being listed by
// ascending handle.
static void gatts_process_find_info(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len, UINT8 *p_data) {
  UINT16 s_hdl, e_hdl;
  BOOLEAN have_range = len >= 4;
  if (!gatts_parse_range(&len, &p_data, &s_hdl, &e_hdl) && have_range) {
    gatt_send_error_rsp(p_tcb, GATT_INVALID_HANDLE, op_code, s_hdl, FALSE);
    return;
  }
  BT_HDR *p_msg = gatt_start_rsp(p_tcb, op_code, s_hdl);
  if (p_msg == NULL)
    return;
  UINT8 *p_start = gatt_rsp_data(p_msg);
  p_msg->len = 2; /* the format byte follows */
  UINT8 format = 0;
  BOOLEAN done = FALSE;
  tGATT_STATUS reason = GATT_NOT_FOUND;
  for (tGATT_SRV_LIST_ELEM *p_srv = gatt_cb.srv_list_info.p_first; p_srv != NULL && !done;
       p_srv = p_srv->p_next) {
    tGATT_SR_REG *p_rcb = &gatt_cb.sr_reg[p_srv->i_sreg];
    if (!gatts_srv_overlaps(p_rcb, s_hdl, e_hdl) || p_rcb->p_db == NULL)
      continue;
    for (tGATT_ATTR16 *p_attr = (tGATT_ATTR16 *)p_rcb->p_db->p_attr_list; p_attr != NULL;
         p_attr = (tGATT_ATTR16 *)p_attr->p_next) {
      // The attributes behind this one have higher handles still, so the rest of the service can
      // be skipped.
      if (p_attr->handle > e_hdl)
        break;
      if (p_attr->handle < s_hdl)
        continue;
      BOOLEAN is16 = p_attr->uuid_type == GATT_ATTR_UUID_TYPE_16;
      // The first attribute in the range decides the width for the whole response. A 32-bit UUID
      // counts as 128-bit, because it is expanded to that form below.
      if (format == 0)
        format = is16 ? GATT_INFO_TYPE_PAIR_16 : GATT_INFO_TYPE_PAIR_128;
      // A pair is a 2-byte handle with a UUID of 2 or 16 bytes. With an MTU of 23 the two leading
      // bytes leave room for five short pairs (2 + 5 * 4 = 22) or one long pair (2 + 18 = 20).
      UINT16 pair_len = format == GATT_INFO_TYPE_PAIR_16 ? 4 : 18;
      if (p_msg->len + pair_len > p_tcb->payload_size ||
          is16 != (format == GATT_INFO_TYPE_PAIR_16)) {
        done = TRUE; /* full, or a record of the other width: send what was gathered */
        break;
      }
      UINT8 *p = p_start + p_msg->len;
      UINT16_TO_STREAM(p, p_attr->handle);
      if (is16) {
        UINT16_TO_STREAM(p, p_attr->uuid);
      } else if (p_attr->uuid_type == GATT_ATTR_UUID_TYPE_32) {
        gatt_convert_uuid32_to_uuid128(p, ((tGATT_ATTR32 *)p_attr)->uuid);
      } else {
        memcpy(p, ((tGATT_ATTR128 *)p_attr)->uuid, LEN_UUID_128);
      }
      p_msg->len = (UINT16)(p_msg->len + pair_len);
    }
    // A length above 2 means at least one pair followed the opcode and format byte. The test
    // covers the response so far, so a service without a match does not undo pairs from an earlier
    // one.
    reason = p_msg->len > 2 ? GATT_SUCCESS : GATT_NOT_FOUND;
  }
  if (reason != GATT_SUCCESS) {
    GKI_freebuf(p_msg);
    gatt_send_error_rsp(p_tcb, reason, op_code, s_hdl, FALSE);
    return;
  }
  // The format is known once the first pair has been chosen, so its byte, reserved at the start,
  // is filled in last.
  p_start[1] = format;
  attp_send_sr_msg(p_tcb, p_msg);
}

// Serves two requests that both search primary services: Find By Type Value lists the handle
// ranges of services with a given UUID, and Read By Group Type lists the ranges together with the
// UUIDs. They share the walk and differ in filter and entry layout.
static void gatts_process_primary_service_req(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len,
                                              UINT8 *p_data) {
  UINT16 s_hdl, e_hdl;
  // Noted first, because gatts_parse_range takes the four range bytes off len.
  BOOLEAN have_range = len >= 4;
  if (!gatts_parse_range(&len, &p_data, &s_hdl, &e_hdl) && have_range) {
    gatt_send_error_rsp(p_tcb, GATT_INVALID_HANDLE, op_code, s_hdl, FALSE);
    return;
  }
  tBT_UUID value;
  memset(&value, 0, sizeof(value));
  if (have_range) {
    if (len < 2) {
      gatt_send_error_rsp(p_tcb, GATT_INVALID_PDU, op_code, s_hdl, FALSE);
      return;
    }
    tBT_UUID uuid;
    // Find By Type Value carries a 16-bit type and then the value to search for. In Read By Group
    // Type the type is the last field, so all remaining bytes belong to it.
    UINT16 type_len = op_code == GATT_REQ_FIND_TYPE_VALUE ? LEN_UUID_16 : len;
    if (!gatt_parse_uuid_from_cmd(&uuid, type_len, &p_data) || uuid.len == 0) {
      GATT_TRACE_ERROR("UUID filter does not exsit");
      gatt_send_error_rsp(p_tcb, GATT_INVALID_PDU, op_code, s_hdl, FALSE);
      return;
    }
    // What remains is the length of the searched value, or 0 for Read By Group Type.
    len = (UINT16)(len - type_len);
    tBT_UUID primary;
    memset(&primary, 0, sizeof(primary));
    primary.len = LEN_UUID_16;
    primary.uu.uuid16 = GATT_UUID_PRI_SERVICE;
    // Primary Service is the one type handled here. Read By Group Type has its own error for
    // another type; for Find By Type Value another type simply means nothing was found.
    if (!gatt_uuid_compare(uuid, primary)) {
      gatt_send_error_rsp(
          p_tcb, op_code == GATT_REQ_READ_BY_GRP_TYPE ? GATT_UNSUPPORT_GRP_TYPE : GATT_NOT_FOUND,
          op_code, s_hdl, FALSE);
      return;
    }
  }
  // The value of a primary service declaration is the service UUID, so the searched value is
  // parsed as a UUID and compared as one.
  if (op_code == GATT_REQ_FIND_TYPE_VALUE && !gatt_parse_uuid_from_cmd(&value, len, &p_data)) {
    gatt_send_error_rsp(p_tcb, GATT_INVALID_PDU, op_code, s_hdl, FALSE);
    return;
  }
  BT_HDR *p_msg = gatt_alloc_rsp(p_tcb);
  if (p_msg == NULL) {
    GATT_TRACE_ERROR("gatts_process_primary_service_req failed. no resources.");
    gatt_send_error_rsp(p_tcb, GATT_NO_RESOURCES, op_code, s_hdl, FALSE);
    return;
  }
  UINT8 *p_start = gatt_rsp_data(p_msg);
  UINT8 entry_len = 0;
  for (tGATT_SRV_LIST_ELEM *p_srv = gatt_cb.srv_list_info.p_first; p_srv != NULL;
       p_srv = p_srv->p_next) {
    tGATT_SR_REG *p_rcb = &gatt_cb.sr_reg[p_srv->i_sreg];
    // The declaration at s_hdl must itself lie in the range. A service that starts before the
    // range is left out even if it reaches into it, unlike in Find Information.
    if (!p_rcb->in_use || p_rcb->s_hdl < s_hdl || p_rcb->s_hdl > e_hdl ||
        p_rcb->type != GATT_UUID_PRI_SERVICE)
      continue;
    tBT_UUID *p_uuid = gatts_get_service_uuid(p_rcb->p_db);
    if (p_uuid == NULL)
      continue;
    if (op_code == GATT_REQ_FIND_TYPE_VALUE && !gatt_uuid_compare(value, *p_uuid))
      continue;
    // An entry is two handles, followed for Read By Group Type by the UUID: 4 + 2 = 6 or 4 + 16 =
    // 20 bytes. A UUID that is not 16-bit is counted at full width.
    UINT8 this_len = op_code == GATT_REQ_READ_BY_GRP_TYPE
                         ? (UINT8)(4 + (p_uuid->len == LEN_UUID_16 ? 2 : LEN_UUID_128))
                         : 4;
    // The first match fixes the entry length and writes the opcode, which gatt_alloc_rsp does not
    // set. Read By Group Type also states that length in its second byte.
    if (entry_len == 0) {
      entry_len = this_len;
      p_start[0] = (UINT8)(op_code + 1);
      p_msg->len = 1;
      if (op_code == GATT_REQ_READ_BY_GRP_TYPE)
        p_start[p_msg->len++] = entry_len;
    }
    // One length applies to all entries, so a service with the other UUID width ends the response,
    // as does a full PDU. With an MTU of 23 three 6-byte entries fit: 2 + 3 * 6 = 20.
    if (this_len != entry_len || p_msg->len + entry_len > p_tcb->payload_size)
      break;
    UINT8 *p = p_start + p_msg->len;
    UINT16_TO_STREAM(p, p_rcb->s_hdl);
    // When the last service of the list is also the last primary one, its end is given as 0xFFFF.
    // The peer then knows that no handles are left to search.
    UINT16 end =
        (p_srv == gatt_cb.srv_list_info.p_last && p_srv == gatt_cb.srv_list_info.p_last_primary)
            ? 0xFFFF
            : p_rcb->e_hdl;
    UINT16_TO_STREAM(p, end);
    if (op_code == GATT_REQ_READ_BY_GRP_TYPE)
      gatt_build_uuid_to_stream(&p, *p_uuid);
    p_msg->len = (UINT16)(p_msg->len + entry_len);
  }
  // The length is compared with the bytes in front of the entries, 2 or 1. Nothing beyond them
  // means there was no match, or that not even the first entry fitted.
  if (entry_len == 0 || p_msg->len <= (op_code == GATT_REQ_READ_BY_GRP_TYPE ? 2 : 1)) {
    GKI_freebuf(p_msg);
    gatt_send_error_rsp(p_tcb, GATT_NOT_FOUND, op_code, s_hdl, FALSE);
    return;
  }
  attp_send_sr_msg(p_tcb, p_msg);
}

// Answers Read By Type with handle and value pairs of the attributes of one type. Each overlapping
// service adds its pairs to the same buffer through the database read, sharing the remaining room
// and the pair length. A value owned by an application turns the result into GATT_PENDING, and the
// answer then comes through GATTS_SendRsp.
static void gatts_process_read_by_type_req(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len,
                                           UINT8 *p_data) {
  UINT16 s_hdl, e_hdl;
  if (len < 4) {
    gatt_send_error_rsp(p_tcb, GATT_NOT_FOUND, op_code, 0, FALSE);
    return;
  }
  if (!gatts_parse_range(&len, &p_data, &s_hdl, &e_hdl)) {
    gatt_send_error_rsp(p_tcb, GATT_INVALID_HANDLE, op_code, s_hdl, FALSE);
    return;
  }
  tBT_UUID uuid;
  // The type is the last field, so the whole rest of the PDU must parse as one UUID.
  if (len < 2 || !gatt_parse_uuid_from_cmd(&uuid, len, &p_data) || uuid.len == 0) {
    gatt_send_error_rsp(p_tcb, GATT_INVALID_PDU, op_code, s_hdl, FALSE);
    return;
  }
  BT_HDR *p_msg = gatt_start_rsp(p_tcb, op_code, s_hdl);
  if (p_msg == NULL)
    return;
  UINT8 *p_start = gatt_rsp_data(p_msg);
  p_msg->len = 2;            /* the length byte follows */
  p_msg->layer_specific = 0; /* the pair length, fixed by the first pair */
  // Room left after the opcode and the length byte, 21 bytes at an MTU of 23. It is passed by
  // address so that each service continues with what the previous one left.
  UINT16 remaining = (UINT16)(p_tcb->payload_size - 2);
  UINT8 sec_flag, key_size;
  gatt_sr_get_sec_info(p_tcb->peer_bda, p_tcb->transport, &sec_flag, &key_size);
  tGATT_STATUS reason = GATT_NOT_FOUND;
  // An error names the start handle unless the database read puts the failing attribute's handle
  // here.
  UINT16 err_hdl = s_hdl;
  for (tGATT_SRV_LIST_ELEM *p_srv = gatt_cb.srv_list_info.p_first; p_srv != NULL;
       p_srv = p_srv->p_next) {
    tGATT_SR_REG *p_rcb = &gatt_cb.sr_reg[p_srv->i_sreg];
    if (!gatts_srv_overlaps(p_rcb, s_hdl, e_hdl))
      continue;
    tGATT_STATUS ret =
        gatts_db_read_attr_value_by_type(p_tcb, p_rcb->p_db, op_code, p_msg, s_hdl, e_hdl, uuid,
                                         &remaining, sec_flag, key_size, 0, &err_hdl);
    if (ret == GATT_NOT_FOUND)
      continue;
    if (ret == GATT_SUCCESS) {
      reason = GATT_SUCCESS;
      continue;
    }
    // Running out of room is a failure only before the first pair. Once layer_specific holds a
    // pair length, there is something to send.
    if (ret == GATT_NO_RESOURCES && p_msg->layer_specific != 0)
      reason = GATT_SUCCESS; /* the response is full */
    else
      reason = ret;
    break;
  }
  if (reason == GATT_SUCCESS) {
    p_start[1] = (UINT8)p_msg->layer_specific;
    // The field was borrowed to carry the pair length between the database reads. It is reset
    // before the layers below get the buffer.
    p_msg->layer_specific = 0;
    attp_send_sr_msg(p_tcb, p_msg);
    return;
  }
  GKI_freebuf(p_msg);
  // Pending means the application sends the answer, and busy means another request holds the slot;
  // neither gets an error from here.
  if (reason != GATT_PENDING && reason != GATT_BUSY)
    gatt_send_error_rsp(p_tcb, reason, op_code, err_hdl, FALSE);
}

// Passes a write to the application that owns the attribute, after the permission check.
// gatts_process_attribute_req has checked the minimum lengths, so the subtractions below cannot
// wrap: a Prepare Write arrives with at least 2 bytes left and a signed write with at least 12.
static void gatts_process_write_req(tGATT_TCB *p_tcb, UINT8 i_rcb, UINT16 handle, UINT8 op_code,
                                    UINT16 len, UINT8 *p_data) {
  tGATTS_DATA sr_data;
  memset(&sr_data, 0, sizeof(sr_data));
  sr_data.write_req.handle = handle;
  switch (op_code) {
    case GATT_REQ_PREPARE_WRITE:
      STREAM_TO_UINT16(sr_data.write_req.offset, p_data);
      // The offset has been read from the stream; what remains is the part of the value to
      // prepare.
      len = (UINT16)(len - 2);
      sr_data.write_req.is_prep = TRUE;
      sr_data.write_req.need_rsp = TRUE;
      break;
    case GATT_SIGN_CMD_WRITE:
      GATT_TRACE_DEBUG("Write CMD with data sigining");
      // The signature follows the value in p_data and is not part of what the application
      // receives.
      len = (UINT16)(len - GATT_SIGNATURE_SIZE);
      break;
    case GATT_REQ_WRITE:
      sr_data.write_req.need_rsp = TRUE;
      break;
    default:
      break;
  }
  if (len > GATT_MAX_ATTR_LEN)
    len = GATT_MAX_ATTR_LEN;
  sr_data.write_req.len = len;
  if (len)
    memcpy(sr_data.write_req.value, p_data, len);

  UINT8 sec_flag, key_size;
  gatt_sr_get_sec_info(p_tcb->peer_bda, p_tcb->transport, &sec_flag, &key_size);
  tGATT_STATUS status =
      gatts_write_attr_perm_check(gatt_cb.sr_reg[i_rcb].p_db, op_code, handle,
                                  sr_data.write_req.offset, p_data, len, sec_flag, key_size);
  // A refused request is answered with the error, while a refused command is dropped without a
  // word, as commands have no response.
  if (status != GATT_SUCCESS) {
    if ((op_code == GATT_REQ_WRITE || op_code == GATT_REQ_PREPARE_WRITE) &&
        status != GATT_PENDING && status != GATT_BUSY)
      gatt_send_error_rsp(p_tcb, status, op_code, handle, FALSE);
    return;
  }
  // Recorded after the check, so that a refused write does not occupy the slot.
  UINT32 trans_id = gatt_sr_enqueue_cmd(p_tcb, op_code, handle);
  if (trans_id == 0)
    return;
  tGATT_IF gatt_if = gatt_cb.sr_reg[i_rcb].gatt_if;
  // A command has an id but no slot, so there is no answer to count. For a request the count must
  // be raised before the callback, which may answer at once.
  if (!gatt_is_command(op_code))
    gatt_sr_update_cback_cnt(p_tcb, gatt_if, TRUE, TRUE); /* its answer completes the request */
  gatt_sr_send_req_callback(GATT_CREATE_CONN_ID(p_tcb->link_id, gatt_if), trans_id,
                            GATTS_REQ_TYPE_WRITE, &sr_data);
}

// Common entry of the requests that name a single attribute. It checks length and handle, passes
// writes on, and reads the value itself where the database can supply it.
static void gatts_process_attribute_req(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len,
                                        UINT8 *p_data) {
  /* The handle, an offset where one belongs, and a signed write's handle and signature. */
  UINT16 min_len = 2;
  if (op_code == GATT_REQ_READ_BLOB || op_code == GATT_REQ_PREPARE_WRITE)
    min_len = 4;
  else if (op_code == GATT_SIGN_CMD_WRITE)
    min_len = 2 + GATT_SIGNATURE_SIZE;
  // The check keeps the reads of handle and offset, and the subtractions in the write path, inside
  // the PDU.
  if (len < min_len) {
    GATT_TRACE_ERROR("gatts_process_attribute_req: PDU too short: %d", len);
    if (!gatt_is_command(op_code))
      gatt_send_error_rsp(p_tcb, GATT_INVALID_PDU, op_code, 0, FALSE);
    return;
  }
  UINT16 handle;
  STREAM_TO_UINT16(handle, p_data);
  len = (UINT16)(len - 2);
  UINT8 i_rcb = handle ? gatt_sr_find_i_rcb_by_handle(handle) : (UINT8)GATT_MAX_SR_PROFILES;
  // A handle can lie in a service's range and still name no attribute, so the attribute is looked
  // up as well. Handle 0 is reserved and is not searched for.
  if (i_rcb == GATT_MAX_SR_PROFILES ||
      gatts_find_attr(gatt_cb.sr_reg[i_rcb].p_db, handle) == NULL) {
    if (!gatt_is_command(op_code))
      gatt_send_error_rsp(p_tcb, GATT_INVALID_HANDLE, op_code, handle, FALSE);
    return;
  }
  if (op_code != GATT_REQ_READ && op_code != GATT_REQ_READ_BLOB) {
    gatts_process_write_req(p_tcb, i_rcb, handle, op_code, len, p_data);
    return;
  }
  UINT16 offset = 0;
  if (op_code == GATT_REQ_READ_BLOB)
    STREAM_TO_UINT16(offset, p_data);
  BT_HDR *p_msg = gatt_start_rsp(p_tcb, op_code, handle);
  if (p_msg == NULL)
    return;
  // The value goes straight into the PDU, behind the opcode.
  UINT8 *p = gatt_rsp_data(p_msg) + 1;
  UINT8 sec_flag, key_size;
  gatt_sr_get_sec_info(p_tcb->peer_bda, p_tcb->transport, &sec_flag, &key_size);
  UINT16 value_len = 0;
  // One byte of the PDU is the opcode, so an MTU of 23 leaves at most 22 bytes of value. A peer
  // fetches the rest of a longer value with Read Blob and an offset.
  tGATT_STATUS reason = gatts_read_attr_value_by_handle(
      p_tcb, gatt_cb.sr_reg[i_rcb].p_db, op_code, handle, offset, p, &value_len,
      (UINT16)(p_tcb->payload_size - 1), sec_flag, key_size, 0);
  if (reason == GATT_SUCCESS) {
    p_msg->len = (UINT16)(1 + value_len);
    attp_send_sr_msg(p_tcb, p_msg);
    return;
  }
  // For a pending read this buffer is not needed either: the application's answer is built into a
  // PDU of its own.
  GKI_freebuf(p_msg);
  if (reason != GATT_PENDING && reason != GATT_BUSY)
    gatt_send_error_rsp(p_tcb, reason, op_code, handle, FALSE);
}

// Works in two passes. The first checks every handle and its read permission, so that a refused
// handle is reported before any application is asked. The second records the request and reads the
// handles one by one; values from the database and answers from applications both go through
// gatt_sr_process_app_rsp, which sends the response when the last one is in.
static void gatt_process_read_multi_req(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len,
                                        UINT8 *p_data) {
  tGATT_SR_CMD *p_cmd = &p_tcb->sr_cmd;
  // The slot is idle at this point, so its handle list can be filled before the request is
  // recorded.
  p_cmd->multi_req.num_handles = 0;
  UINT8 sec_flag, key_size;
  gatt_sr_get_sec_info(p_tcb->peer_bda, p_tcb->transport, &sec_flag, &key_size);
  tGATT_STATUS err = GATT_SUCCESS;
  UINT16 handle = 0;
  // Up to GATT_MAX_READ_MULTI_HANDLES handles are taken. On a failure the variable handle still
  // names the one at fault, for the Error Response.
  while (len >= 2 && p_cmd->multi_req.num_handles < GATT_MAX_READ_MULTI_HANDLES) {
    STREAM_TO_UINT16(handle, p_data);
    len = (UINT16)(len - 2);
    UINT8 i_rcb = gatt_sr_find_i_rcb_by_handle(handle);
    if (i_rcb == GATT_MAX_SR_PROFILES) {
      err = GATT_INVALID_HANDLE;
      break;
    }
    p_cmd->multi_req.handles[p_cmd->multi_req.num_handles++] = handle;
    err = gatts_read_attr_perm_check(gatt_cb.sr_reg[i_rcb].p_db, FALSE, handle, sec_flag, key_size);
    if (err == GATT_NOT_FOUND)
      err = GATT_INVALID_HANDLE; /* a handle of the range that names no attribute */
    if (err != GATT_SUCCESS) {
      GATT_TRACE_DEBUG("read permission denied : 0x%02x", err);
      break;
    }
  }
  if (err == GATT_SUCCESS && len >= 2)
    GATT_TRACE_ERROR("max attribute handle reached in ReadMultiple Request.");
  // A PDU without a single complete handle is refused as well, naming handle 0.
  if (err == GATT_SUCCESS && p_cmd->multi_req.num_handles == 0) {
    err = GATT_INVALID_HANDLE;
    handle = 0;
  }
  if (err != GATT_SUCCESS) {
    p_cmd->multi_req.num_handles = 0;
    gatt_send_error_rsp(p_tcb, err, op_code, handle, FALSE);
    return;
  }
  // The loop works on a local copy, because an answer given inside a callback can end the request
  // and wipe the record it was taken from.
  tGATT_READ_MULTI req = p_cmd->multi_req;
  UINT32 trans_id = gatt_sr_enqueue_cmd(p_tcb, op_code, req.handles[0]);
  p_cmd->multi_req = req;
  gatt_sr_reset_cback_cnt(p_tcb);
  for (UINT16 i = 0; i < req.num_handles; i++) {
    /* An answer given from inside a callback may have ended the request. */
    if (p_cmd->op_code != op_code || p_cmd->trans_id != trans_id)
      return;
    handle = req.handles[i];
    tGATTS_RSP *p_msg = (tGATTS_RSP *)GKI_getbuf(sizeof(tGATTS_RSP));
    if (p_msg == NULL) {
      // The request is recorded by now, so the error has to release the slot too.
      gatt_send_error_rsp(p_tcb, GATT_NO_RESOURCES, op_code, req.handles[0], TRUE);
      return;
    }
    memset(p_msg, 0, sizeof(tGATTS_RSP));
    p_msg->attr_value.handle = handle;
    /* A callback of an earlier handle may have stopped this handle's service. */
    UINT8 i_rcb = gatt_sr_find_i_rcb_by_handle(handle);
    tGATT_IF gatt_if = i_rcb < GATT_MAX_SR_PROFILES ? gatt_cb.sr_reg[i_rcb].gatt_if : 0;
    // Raised before the read, because the application may answer inside its callback and
    // GATTS_SendRsp refuses an answer that is not owed. Values read directly are counted too,
    // since processing them lowers the count again.
    gatt_sr_update_cback_cnt(p_tcb, gatt_if, TRUE, FALSE);
    tGATT_STATUS status = GATT_INVALID_HANDLE;
    if (i_rcb < GATT_MAX_SR_PROFILES)
      status = gatts_read_attr_value_by_handle(p_tcb, gatt_cb.sr_reg[i_rcb].p_db, op_code, handle,
                                               0, p_msg->attr_value.value, &p_msg->attr_value.len,
                                               GATT_MAX_ATTR_LEN, sec_flag, key_size, trans_id);
    // A value supplied by the database is handed in like an application's answer. It is copied
    // there, so the buffer is freed below in either case.
    if (status == GATT_SUCCESS) {
      gatt_sr_process_app_rsp(p_tcb, gatt_if, op_code, GATT_SUCCESS, p_msg);
    } else if (status != GATT_PENDING) {
      /* A read that fails at once is owed by no one: the count it raised goes down again as
       * its failure ends the request, naming its handle, and the answers still owed are
       * turned away. */
      if (status == GATT_BUSY || status == GATT_NOT_FOUND)
        status = GATT_INVALID_HANDLE;
      // The record held the first handle; the Error Response is to name the one that failed.
      p_cmd->handle = handle;
      gatt_sr_process_app_rsp(p_tcb, gatt_if, op_code, status, p_msg);
      GKI_freebuf(p_msg);
      return;
    }
    GKI_freebuf(p_msg);
  }
}

// Tells each application with prepared writes on this link to execute or cancel them, and waits
// for one answer from each. The response goes out with the last answer, or an error with the first
// refusal.
static void gatt_process_exec_write_req(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len,
                                        UINT8 *p_data) {
  if (len < 1) {
    gatt_send_error_rsp(p_tcb, GATT_INVALID_PDU, op_code, 0, FALSE);
    return;
  }
  if (gatt_sr_is_prep_cnt_zero(p_tcb)) {
    GATT_TRACE_ERROR("gatt_process_exec_write_req: no prepare write pending");
    gatt_send_error_rsp(p_tcb, GATT_ERROR, op_code, 0, FALSE);
    return;
  }
  // Just the execute bit is kept: set means write the prepared values, clear means drop them.
  tGATT_EXEC_FLAG flag = (tGATT_EXEC_FLAG)(p_data[0] & GATT_PREP_WRITE_EXEC);
  UINT32 trans_id = gatt_sr_enqueue_cmd(p_tcb, op_code, 0);
  // All counts are raised before the first callback. If each were raised in turn, an application
  // answering at once would bring them to zero and finish the request before the others were
  // asked.
  gatt_sr_copy_prep_cnt_to_cback_cnt(p_tcb);
  for (UINT8 i = 0; i < GATT_MAX_APPS; i++) {
    if (p_tcb->prep_cnt[i]) {
      tGATTS_DATA sr_data;
      memset(&sr_data, 0, sizeof(sr_data));
      sr_data.exec_write = flag;
      // Cleared before the callback, so the writes are used up whatever the application answers.
      // The loop follows prep_cnt and not the request, so the remaining applications hear the flag
      // even if an earlier one has failed and ended it.
      p_tcb->prep_cnt[i] = 0;
      gatt_sr_send_req_callback(GATT_CREATE_CONN_ID(p_tcb->link_id, i + 1), trans_id,
                                GATTS_REQ_TYPE_WRITE_EXEC, &sr_data);
    }
  }
}

// Entry point for a peer's PDUs; p_data and len start behind the opcode. A confirmation is let
// through while a request is open because it answers the server's own indication, not the peer's
// request.
void gatt_server_handle_client_req(tGATT_TCB *p_tcb, UINT8 op_code, UINT16 len, UINT8 *p_data) {
  if (!gatt_sr_cmd_empty(p_tcb) && op_code != GATT_HANDLE_VALUE_CONF)
    return; /* one request at a time: a peer's further requests are dropped */
  // len leaves out the opcode, so the whole PDU is len + 1 bytes. At an MTU of 23 a len of 22 is
  // still accepted and 23 is not.
  if (len >= p_tcb->payload_size) {
    GATT_TRACE_ERROR("server receive invalid PDU size:%d pdu size:%d", len + 1,
                     p_tcb->payload_size);
    if (op_code != GATT_HANDLE_VALUE_CONF && !gatt_is_command(op_code))
      gatt_send_error_rsp(p_tcb, GATT_INVALID_PDU, op_code, 0, FALSE);
    return;
  }
  switch (op_code) {
    case GATT_REQ_MTU:
      gatts_process_mtu_req(p_tcb, len, p_data);
      break;
    case GATT_REQ_FIND_INFO:
      gatts_process_find_info(p_tcb, op_code, len, p_data);
      break;
    case GATT_REQ_FIND_TYPE_VALUE:
    case GATT_REQ_READ_BY_GRP_TYPE:
      gatts_process_primary_service_req(p_tcb, op_code, len, p_data);
      break;
    case GATT_REQ_READ_BY_TYPE:
      gatts_process_read_by_type_req(p_tcb, op_code, len, p_data);
      break;
    case GATT_REQ_READ:
    case GATT_REQ_READ_BLOB:
    case GATT_REQ_WRITE:
    case GATT_REQ_PREPARE_WRITE:
    case GATT_CMD_WRITE:
    case GATT_SIGN_CMD_WRITE:
      gatts_process_attribute_req(p_tcb, op_code, len, p_data);
      break;
    case GATT_REQ_READ_MULTI:
      gatt_process_read_multi_req(p_tcb, op_code, len, p_data);
      break;
    case GATT_REQ_EXEC_WRITE:
      gatt_process_exec_write_req(p_tcb, op_code, len, p_data);
      break;
    case GATT_HANDLE_VALUE_CONF:
      gatts_process_value_conf(p_tcb, op_code);
      break;
    default:
      break;
  }
}

/* ---- Notifications and indications ---- */

static BOOLEAN gatt_sr_conn_valid(UINT16 conn_id, tGATT_TCB **pp_tcb) {
  *pp_tcb = gatt_get_tcb_by_conn_id(conn_id);
  // The link is written to the caller's pointer in either case; it may be used only when the
  // result is TRUE, which also requires the application to be registered.
  return gatt_get_regcb(GATT_GET_GATT_IF(conn_id)) != NULL && *pp_tcb != NULL;
}

// The structure is cleared first and the length is capped to what it holds. A length given without
// data therefore yields that many zero bytes.
static void gatt_fill_value(tGATT_VALUE *p_val, UINT16 conn_id, UINT16 handle, UINT16 len,
                            const UINT8 *p_data) {
  memset(p_val, 0, sizeof(tGATT_VALUE));
  if (len > GATT_MAX_ATTR_LEN)
    len = GATT_MAX_ATTR_LEN;
  p_val->conn_id = conn_id;
  p_val->handle = handle;
  p_val->len = len;
  if (len && p_data != NULL)
    memcpy(p_val->value, p_data, len);
}

// Sends a value at once and keeps no state: a notification has no confirmation, so it does not
// wait for an outstanding indication and starts no timer.
tGATT_STATUS GATTS_HandleValueNotification(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len,
                                           UINT8 *p_val) {
  tGATT_TCB *p_tcb;
  if (!gatt_sr_conn_valid(conn_id, &p_tcb)) {
    GATT_TRACE_ERROR("GATTS_HandleValueNotification Unknown  conn_id: %u ", conn_id);
    return (tGATT_STATUS)GATT_UNKNOWN_CONN_STATUS;
  }
  if (attr_handle == 0)
    return GATT_ILLEGAL_PARAMETER;
  tGATT_SR_MSG msg;
  gatt_fill_value(&msg.attr_value, conn_id, attr_handle, val_len, p_val);
  BT_HDR *p_buf = attp_build_sr_msg(p_tcb, GATT_HANDLE_VALUE_NOTIF, &msg);
  if (p_buf == NULL)
    return GATT_NO_RESOURCES;
  return attp_send_sr_msg(p_tcb, p_buf);
}

// Queues a copy, so the caller keeps its own value. The returned pointer belongs to the queue and
// is freed when the element is sent or dropped. NULL means there was no buffer and nothing was
// queued.
tGATT_VALUE *gatt_add_pending_ind(tGATT_TCB *p_tcb, tGATT_VALUE *p_ind) {
  tGATT_VALUE *p_buf = (tGATT_VALUE *)GKI_getbuf(sizeof(tGATT_VALUE));
  if (p_buf == NULL)
    return NULL;
  memcpy(p_buf, p_ind, sizeof(tGATT_VALUE));
  GKI_enqueue(&p_tcb->pending_ind_q, p_buf);
  return p_buf;
}

// Empties the queue for all applications of the link, whereas gatt_drop_pending_ind removes those
// of one.
void gatt_free_pending_ind(tGATT_TCB *p_tcb) {
  while (!GKI_queue_is_empty(&p_tcb->pending_ind_q))
    GKI_freebuf(GKI_dequeue(&p_tcb->pending_ind_q));
}

// Sends a value that the peer must confirm. A link has one unconfirmed indication at a time,
// marked by a nonzero indicate_handle; others wait in the queue until gatts_process_value_conf
// sends them. GATT_SUCCESS therefore means sent or queued.
tGATT_STATUS GATTS_HandleValueIndication(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len,
                                         UINT8 *p_val) {
  tGATT_TCB *p_tcb;
  if (!gatt_sr_conn_valid(conn_id, &p_tcb)) {
    GATT_TRACE_ERROR("GATTS_HandleValueIndication Unknown  conn_id: %u ", conn_id);
    return (tGATT_STATUS)GATT_UNKNOWN_CONN_STATUS;
  }
  if (attr_handle == 0)
    return GATT_ILLEGAL_PARAMETER;
  tGATT_SR_MSG msg;
  gatt_fill_value(&msg.attr_value, conn_id, attr_handle, val_len, p_val);
  if (p_tcb->indicate_handle != 0) {
    GATT_TRACE_DEBUG("Add a pending indication");
    return gatt_add_pending_ind(p_tcb, &msg.attr_value) != NULL ? GATT_SUCCESS : GATT_NO_RESOURCES;
  }
  BT_HDR *p_buf = attp_build_sr_msg(p_tcb, GATT_HANDLE_VALUE_IND, &msg);
  if (p_buf == NULL)
    return GATT_NO_RESOURCES;
  tGATT_STATUS cmd_status = attp_send_sr_msg(p_tcb, p_buf);
  // A congested channel has still taken the PDU, so a confirmation is due in both cases. After any
  // other result nothing is marked, as waiting for a confirmation that cannot come would hold up
  // the queue.
  if (cmd_status == GATT_SUCCESS || cmd_status == GATT_CONGESTED) {
    p_tcb->indicate_handle = attr_handle;
    p_tcb->indicate_if = GATT_GET_GATT_IF(conn_id);
    // The timer entry carries the link record to the timeout's handler. gatts_process_value_conf
    // stops the timer when the confirmation arrives.
    p_tcb->conf_timer_ent.param = (uintptr_t)p_tcb;
    btu_start_timer(&p_tcb->conf_timer_ent, BTU_TTYPE_ATT_WAIT_FOR_RSP, GATT_WAIT_FOR_RSP_TOUT);
  }
  return cmd_status;
}

/* Sends queued indications until one goes out: a failed one is dropped and the next tried. */
static void gatt_send_pending_ind(tGATT_TCB *p_tcb) {
  while (p_tcb->indicate_handle == 0 && !GKI_queue_is_empty(&p_tcb->pending_ind_q)) {
    tGATT_VALUE *p_buf = (tGATT_VALUE *)GKI_dequeue(&p_tcb->pending_ind_q);
    // With indicate_handle at 0 this call sends and does not queue again. Once it succeeds
    // indicate_handle is set, which ends the loop.
    GATTS_HandleValueIndication(p_buf->conn_id, p_buf->handle, p_buf->len, p_buf->value);
    GKI_freebuf(p_buf);
  }
}

// Closes the outstanding indication, sends the next queued one, and reports the confirmation to
// the sender. A confirmation that nothing was waiting for is logged and ignored.
void gatts_process_value_conf(tGATT_TCB *p_tcb, UINT8 op_code) {
  btu_stop_timer(&p_tcb->conf_timer_ent);
  if (p_tcb->indicate_handle == 0) {
    GATT_TRACE_ERROR("unexpected handle value confirmation");
    return;
  }
  // Handle and sender are saved and the marks cleared before the queue is served:
  // gatt_send_pending_ind sends nothing while indicate_handle is set, and then stores the next
  // indication's handle and sender in the same fields.
  UINT16 handle = p_tcb->indicate_handle;
  tGATT_IF sender = p_tcb->indicate_if;
  p_tcb->indicate_handle = 0;
  p_tcb->indicate_if = 0;
  // handle_of_h_r is 0 when no Service Changed handle is known. Otherwise a confirmation of that
  // handle is handled here and not reported to an application.
  BOOLEAN srv_chg = gatt_cb.handle_of_h_r != 0 && handle == gatt_cb.handle_of_h_r;
  if (srv_chg) {
    tGATTS_SRV_CHG *p_clt = gatt_is_bda_in_the_srv_chg_clt_list(p_tcb->peer_bda);
    if (p_clt != NULL) {
      // The peer has now heard of the change, so its mark is cleared and the updated record is
      // passed to the registered callback.
      p_clt->srv_changed = FALSE;
      if (gatt_cb.cb_info.p_srv_chg_callback != NULL) {
        tGATTS_SRV_CHG_REQ req;
        memset(&req, 0, sizeof(req));
        req.srv_chg = *p_clt;
        (*gatt_cb.cb_info.p_srv_chg_callback)(GATTS_SRV_CHG_CMD_UPDATE_CLIENT, &req, NULL);
      }
    }
  }
  // This runs before the application is told, so a new indication sent from its callback joins the
  // queue behind those already waiting.
  gatt_send_pending_ind(p_tcb);
  /* Only the application that sent the indication hears of its confirmation, whichever service
   * holds the handle now; none when it has left. */
  if (srv_chg || sender == 0)
    return;
  // Gives an id without touching the slot, so a request still in progress is undisturbed. The
  // application owes no answer to this callback.
  UINT32 trans_id = gatt_sr_enqueue_cmd(p_tcb, op_code, handle);
  tGATTS_DATA sr_data;
  memset(&sr_data, 0, sizeof(sr_data));
  sr_data.handle = handle;
  gatt_sr_send_req_callback(GATT_CREATE_CONN_ID(p_tcb->link_id, sender), trans_id,
                            GATTS_REQ_TYPE_CONF, &sr_data);
}
