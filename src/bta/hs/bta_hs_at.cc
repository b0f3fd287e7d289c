/* Hands-free unit AT layer: commands built and sent one at a time through a queue guarded by a
 * response timer, the gateway's results cut into lines and matched against the profile's
 * table, the events they become, and the service-level connection sequence. */
#include <stdio.h>
#include <string.h>

#include "bta/hs/bta_hs_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/rfcomm/port_api.h"

// A CR ends each command sent. In received text either character ends a line, but only the LF ends
// the dropping of an over-long one.
#define BTA_HS_CHAR_CR 13
#define BTA_HS_CHAR_LF 10
/* Longest command text written at once. */
#define BTA_HS_CMD_MAX_LEN 271
/* A queued command's buffer event: the service-level connection's own command. */
#define BTA_HS_AT_CMD_SLC 1

// Indexed by AT command id (BTA_HS_CMD_...), so the order must follow those ids;
// bta_hs_at_build_cmd puts the text right behind the AT prefix.
static const char *const bta_hs_cmd_str[BTA_HS_NUM_AT_CMD] = {
    "+VGS",  "+VGM",  "+CKPD", "A",     "D",     "+CCWA", "+CHLD", "+CHUP", "+CIND", "+CLIP",
    "+CMER", "+VTS",  "+BINP", "+BLDN", "+BVRA", "+BRSF", "+NREC", "+CNUM", "+BTRH", "+COPS",
    "+CMEE", "+CLCC", "+BCC",  "+BCS",  "+BAC",  "+BIA",  "+BIND", "+BIEV", ""};

/* Application command code -> AT command id. */
static const UINT8 bta_hs_trans_cmd[BTA_HS_NUM_CMD] = {
    BTA_HS_CMD_VGS,  BTA_HS_CMD_VGM,  BTA_HS_CMD_CKPD, BTA_HS_CMD_A,    BTA_HS_CMD_BINP,
    BTA_HS_CMD_BVRA, BTA_HS_CMD_BLDN, BTA_HS_CMD_CHLD, BTA_HS_CMD_CHUP, BTA_HS_CMD_CIND,
    BTA_HS_CMD_CNUM, BTA_HS_CMD_D,    BTA_HS_CMD_NREC, BTA_HS_CMD_VTS,  BTA_HS_CMD_BTRH,
    BTA_HS_CMD_COPS, BTA_HS_CMD_CMEE, BTA_HS_CMD_CLCC, BTA_HS_CMD_BCC,  BTA_HS_CMD_BCS,
    BTA_HS_CMD_BAC,  BTA_HS_CMD_BIA,  BTA_HS_CMD_BIND, BTA_HS_CMD_BIEV, BTA_HS_CMD_UNAT};

/* Result rows. */
enum { BTA_HS_RES_OK, BTA_HS_RES_ERROR, BTA_HS_RES_RING };
// These values are the row numbers of bta_hf_res: the parser passes the index of the row it
// matched, and bta_hs_at_hfp_cback switches on it. A row added to one must be added at the same
// place in the other.
enum {
  BTA_HF_RES_OK,
  BTA_HF_RES_ERROR,
  BTA_HF_RES_RING,
  BTA_HF_RES_BUSY,
  BTA_HF_RES_VGS,
  BTA_HF_RES_VGS_EQ,
  BTA_HF_RES_VGM,
  BTA_HF_RES_VGM_EQ,
  BTA_HF_RES_CCWA,
  BTA_HF_RES_CHLD,
  BTA_HF_RES_CIND,
  BTA_HF_RES_CLIP,
  BTA_HF_RES_CIEV,
  BTA_HF_RES_BINP,
  BTA_HF_RES_BVRA,
  BTA_HF_RES_BVRA_EQ,
  BTA_HF_RES_BRSF,
  BTA_HF_RES_BSIR,
  BTA_HF_RES_CNUM,
  BTA_HF_RES_BTRH,
  BTA_HF_RES_COPS,
  BTA_HF_RES_CMEE,
  BTA_HF_RES_CLCC,
  BTA_HF_RES_BCS,
  BTA_HF_RES_BIND
};

// The first three rows match the short enum above. The volume rows have no names there: the
// default branch of bta_hs_at_hsp_cback tells speaker from microphone by the row's event.
static const tBTA_HS_AT_RES bta_hs_res[] = {
    {"OK", BTA_HS_AT_ARG_NONE, BTA_HS_OK_EVT},     {"ERROR", BTA_HS_AT_ARG_NONE, BTA_HS_ERROR_EVT},
    {"RING", BTA_HS_AT_ARG_NONE, BTA_HS_RING_EVT}, {"+VGS:", BTA_HS_AT_ARG_INT, BTA_HS_VGS_EVT},
    {"+VGS=", BTA_HS_AT_ARG_INT, BTA_HS_VGS_EVT},  {"+VGM:", BTA_HS_AT_ARG_INT, BTA_HS_VGM_EVT},
    {"+VGM=", BTA_HS_AT_ARG_INT, BTA_HS_VGM_EVT},  {"", BTA_HS_AT_ARG_NONE, BTA_HS_AT_NO_EVT}};

// Rows are tried from the top and compared with the start of the line, so a row whose text begins
// another row's text would have to stand after it. The +BRSF row carries no event because its
// value is used only inside this layer.
static const tBTA_HS_AT_RES bta_hf_res[] = {{"OK", BTA_HS_AT_ARG_NONE, BTA_HS_OK_EVT},
                                            {"ERROR", BTA_HS_AT_ARG_NONE, BTA_HS_ERROR_EVT},
                                            {"RING", BTA_HS_AT_ARG_NONE, BTA_HS_RING_EVT},
                                            {"BUSY", BTA_HS_AT_ARG_NONE, BTA_HS_BUSY_EVT},
                                            {"+VGS:", BTA_HS_AT_ARG_INT, BTA_HS_VGS_EVT},
                                            {"+VGS=", BTA_HS_AT_ARG_INT, BTA_HS_VGS_EVT},
                                            {"+VGM:", BTA_HS_AT_ARG_INT, BTA_HS_VGM_EVT},
                                            {"+VGM=", BTA_HS_AT_ARG_INT, BTA_HS_VGM_EVT},
                                            {"+CCWA:", BTA_HS_AT_ARG_STR, BTA_HS_CCWA_EVT},
                                            {"+CHLD:", BTA_HS_AT_ARG_STR, BTA_HS_CHLD_EVT},
                                            {"+CIND:", BTA_HS_AT_ARG_STR, BTA_HS_CIND_EVT},
                                            {"+CLIP:", BTA_HS_AT_ARG_STR, BTA_HS_CLIP_EVT},
                                            {"+CIEV:", BTA_HS_AT_ARG_STR, BTA_HS_CIEV_EVT},
                                            {"+BINP:", BTA_HS_AT_ARG_STR, BTA_HS_BINP_EVT},
                                            {"+BVRA:", BTA_HS_AT_ARG_INT, BTA_HS_BVRA_EVT},
                                            {"+BVRA=", BTA_HS_AT_ARG_INT, BTA_HS_BVRA_EVT},
                                            {"+BRSF:", BTA_HS_AT_ARG_INT, BTA_HS_AT_NO_EVT},
                                            {"+BSIR:", BTA_HS_AT_ARG_INT, BTA_HS_BSIR_EVT},
                                            {"+CNUM:", BTA_HS_AT_ARG_STR, BTA_HS_CNUM_EVT},
                                            {"+BTRH:", BTA_HS_AT_ARG_INT, BTA_HS_BTRH_EVT},
                                            {"+COPS:", BTA_HS_AT_ARG_STR, BTA_HS_COPS_EVT},
                                            {"+CME ERROR:", BTA_HS_AT_ARG_INT, BTA_HS_CMEE_EVT},
                                            {"+CLCC:", BTA_HS_AT_ARG_STR, BTA_HS_CLCC_EVT},
                                            {"+BCS:", BTA_HS_AT_ARG_INT, BTA_HS_BCS_EVT},
                                            {"+BIND:", BTA_HS_AT_ARG_STR, BTA_HS_BIND_EVT},
                                            {"", BTA_HS_AT_ARG_NONE, BTA_HS_AT_NO_EVT}};

// Both tables are indexed by conn_service, so their order must agree: a callback reading row
// numbers of the other profile's table would take one result for another.
const tBTA_HS_AT_RES *const bta_hs_res_tbl[BTA_HS_NUM_IDX] = {bta_hs_res, bta_hf_res};
tBTA_HS_AT_RES_CBACK *const bta_hs_at_cback_tbl[BTA_HS_NUM_IDX] = {bta_hs_at_hsp_cback,
                                                                   bta_hs_at_hfp_cback};

/* ---- the command queue ---- */
/* The command queue waits on the response time-out: one that finds no buffer, or whose block
 * still keeps port events, comes again a period later. It names the connection it runs for, so
 * that one still on its way when that connection ends reaches none. */
static void bta_hs_at_timer_cback(void *p) {
  TIMER_LIST_ENT *p_tle = (TIMER_LIST_ENT *)p;
  tBTA_HS_SCB *p_scb = (tBTA_HS_SCB *)p_tle->param;
  bta_sys_timer_post(p_tle, p_scb->link != 0 ? p_scb->link : bta_hs_scb_to_idx(p_scb),
                     &p_scb->port_pend);
}

void bta_at_cmd_queue_init(tBTA_HS_SCB *p_scb) {
  // Starts from an empty queue without freeing anything, so it belongs to registration. A queue
  // that may hold commands is emptied with bta_at_cmd_queue_flush.
  GKI_init_q(&p_scb->bta_at_cmd_queue);
  p_scb->bta_at_cmd_queue_depth = 0;
  p_scb->bta_at_cmd_queue_timer.p_cback = bta_hs_at_timer_cback;
  p_scb->bta_at_cmd_queue_timer.param = (uintptr_t)p_scb;
}

void bta_at_cmd_queue_flush(tBTA_HS_SCB *p_scb) {
  // The timer goes first, since it guards the command at the head, which is freed next. Commands
  // dropped here are not reported to the client one by one.
  bta_sys_stop_timer(&p_scb->bta_at_cmd_queue_timer);
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p_scb->bta_at_cmd_queue)) != NULL)
    GKI_freebuf(p_buf);
  p_scb->bta_at_cmd_queue_depth = 0;
}

void bta_at_cmd_queue_free(tBTA_HS_SCB *p_scb) {
  bta_at_cmd_queue_flush(p_scb);
}

// Writes the command at the head but leaves it queued: the head is the command in flight until its
// answer or the time-out removes it. Callers must make sure that no other command is in flight.
void bta_at_cmd_queue_send(tBTA_HS_SCB *p_scb) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getfirst(&p_scb->bta_at_cmd_queue);
  if (p_buf == NULL)
    return;
  char text[BTA_HS_CMD_MAX_LEN];
  // bta_hs_at_build_cmd makes at most 271 bytes including the CR, so this limit cuts none of its
  // commands and only guards the local array.
  UINT16 len = p_buf->len < BTA_HS_CMD_MAX_LEN ? p_buf->len : BTA_HS_CMD_MAX_LEN;
  memcpy(text, (UINT8 *)(p_buf + 1) + p_buf->offset, len);
  bta_sys_busy(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  UINT16 written = 0;
  PORT_WriteData(p_scb->conn_handle, text, len, &written);
  // Bounds the wait for the answer. Without it a silent gateway would hold up each command queued
  // behind this one.
  bta_sys_start_timer(&p_scb->bta_at_cmd_queue_timer, BTA_HS_CMD_TIMEOUT_EVT,
                      BTA_HS_CMD_TIMEOUT_MS);
}

void bta_at_cmd_queue_enqueue(tBTA_HS_SCB *p_scb, UINT8 cmd, const char *buf, UINT16 len,
                              BOOLEAN slc) {
  /* The depth counts what waits: it never wraps to claim an empty queue. */
  if (p_scb->bta_at_cmd_queue_depth == 0xFF) {
    APPL_TRACE_WARNING("bta_at_cmd_queue_enqueue: queue full, cmd %s dropped", bta_hs_cmd_str[cmd]);
    return;
  }
  // The text lies directly behind the header at offset 0, which is where bta_at_cmd_queue_send
  // reads it.
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + len));
  if (p_buf == NULL) {
    APPL_TRACE_WARNING("No GKI buffer for cmd %s", bta_hs_cmd_str[cmd]);
    return;
  }
  // The event field marks a handshake command and layer_specific keeps the AT command id. When the
  // answer arrives, these two tell whether to move the handshake on or which client command to
  // report.
  p_buf->event = slc ? BTA_HS_AT_CMD_SLC : 0;
  p_buf->offset = 0;
  p_buf->len = len;
  p_buf->layer_specific = cmd;
  memcpy(p_buf + 1, buf, len);
  GKI_enqueue(&p_scb->bta_at_cmd_queue, p_buf);
  // A depth of 1 means that nothing was in flight, so this command goes out now. At 2 or more it
  // waits until bta_at_cmd_queue_handle_res or bta_at_cmd_queue_timeout takes the head off.
  if (++p_scb->bta_at_cmd_queue_depth == 1)
    bta_at_cmd_queue_send(p_scb);
}

/* The application code of an AT command id, or 255. */
static UINT8 bta_hs_app_code(UINT16 at_cmd) {
  // Searches the translation table backwards: the id of the dial command stands at position 11,
  // which is BTA_HS_D_CMD. Ids used by the handshake alone (BRSF, CMER, CLIP, CCWA) are not in the
  // table and give BTA_HS_NO_CMD.
  for (UINT8 i = 0; i < BTA_HS_NUM_CMD; i++) {
    if (bta_hs_trans_cmd[i] == at_cmd)
      return i;
  }
  return BTA_HS_NO_CMD;
}

UINT8 bta_at_cmd_queue_handle_res(tBTA_HS_SCB *p_scb, BOOLEAN *p_slc) {
  *p_slc = FALSE;
  // Takes a final result (OK, ERROR or a CME error) as the answer to the head of the queue.
  // Answers carry no reference to their command, so matching rests on having one command in flight
  // at a time.
  bta_sys_stop_timer(&p_scb->bta_at_cmd_queue_timer);
  BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_scb->bta_at_cmd_queue);
  if (p_buf == NULL) {
    APPL_TRACE_WARNING("Received AT response, but no AT command pending");
    // An answer that nothing asked for changes no depth and sends nothing; p_slc stays FALSE, so
    // it cannot move the handshake either.
    return BTA_HS_NO_CMD;
  }
  p_scb->bta_at_cmd_queue_depth--;
  *p_slc = p_buf->event == BTA_HS_AT_CMD_SLC;
  UINT8 code = bta_hs_app_code(p_buf->layer_specific);
  GKI_freebuf(p_buf);
  // The next command goes out before the caller deals with this answer. A handshake step taken by
  // the caller therefore queues behind waiting client commands, or is sent at once when none wait.
  if (!GKI_queue_is_empty(&p_scb->bta_at_cmd_queue))
    bta_at_cmd_queue_send(p_scb);
  return code;
}

void bta_at_cmd_queue_timeout(tBTA_HS_SCB *p_scb) {
  // The late command is treated as finished. Should its answer still come, it would be counted for
  // whatever command is at the head then.
  BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_scb->bta_at_cmd_queue);
  if (p_buf == NULL)
    return;
  p_scb->bta_at_cmd_queue_depth--;
  bta_sys_idle(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  // Code and mark are read before the buffer holding them is freed.
  UINT8 code = bta_hs_app_code(p_buf->layer_specific);
  BOOLEAN slc = p_buf->event == BTA_HS_AT_CMD_SLC;
  GKI_freebuf(p_buf);
  /* The client hears of its own command only; an unanswered command of the handshake moves
   * the handshake on, as an ERROR does. */
  if (!slc && p_scb->at_cb.p_timeout_cback != NULL)
    p_scb->at_cb.p_timeout_cback(p_scb, code);
  // This must come before the handshake step below. With an empty queue that step's command raises
  // the depth to 1 and is sent by the enqueue; in the other order this test would find it at the
  // head and write it a second time.
  if (!GKI_queue_is_empty(&p_scb->bta_at_cmd_queue))
    bta_at_cmd_queue_send(p_scb);
  if (slc)
    bta_hs_at_slc_hfp_conn(p_scb);
}

/* The command in flight is the service-level connection's own. */
static BOOLEAN bta_hs_at_slc_in_flight(tBTA_HS_SCB *p_scb) {
  // The head stays queued until it is answered, so looking at it is enough; an empty queue gives
  // FALSE.
  BT_HDR *p_buf = (BT_HDR *)GKI_getfirst(&p_scb->bta_at_cmd_queue);
  return p_buf != NULL && p_buf->event == BTA_HS_AT_CMD_SLC;
}

// Removes a waiting client command that a newer one replaces. With speaker volume 5 in flight and
// 7 waiting, a new 9 takes out the 7, and the gateway gets 5 and then 9.
void bta_at_cmd_flush_cmd_in_queue(tBTA_HS_SCB *p_scb, UINT8 cmd) {
  BT_HDR *p_head = (BT_HDR *)GKI_getfirst(&p_scb->bta_at_cmd_queue);
  if (p_head == NULL)
    return;
  /* The command in flight stays, and so does the handshake's own (its answer moves it on). */
  for (BT_HDR *p = (BT_HDR *)GKI_getnext(p_head); p != NULL; p = (BT_HDR *)GKI_getnext(p)) {
    if (p->layer_specific == cmd && p->event != BTA_HS_AT_CMD_SLC) {
      GKI_remove_from_queue(&p_scb->bta_at_cmd_queue, p);
      GKI_freebuf(p);
      p_scb->bta_at_cmd_queue_depth--;
      // At most one is removed, and the loop must end here because p has been freed.
      // bta_hs_volume_cmd calls this before each new volume, so such commands do not pile up.
      return;
    }
  }
}

// Builds prefix, command text, suffix, argument and CR. Speaker volume 9 with the set form becomes
// AT+VGS=9 and a CR, 9 bytes in all.
static void bta_hs_at_build_cmd(tBTA_HS_SCB *p_scb, UINT8 cmd, UINT8 arg_type, UINT8 arg_format,
                                const char *p_arg, INT16 int_arg, BOOLEAN slc) {
  char buf[BTA_HS_CMD_MAX_LEN + 1];
  int n = snprintf(buf, sizeof(buf), "AT%s", bta_hs_cmd_str[cmd]);
  const char *suffix = arg_type == BTA_HS_AT_SET    ? "="
                       : arg_type == BTA_HS_AT_READ ? "?"
                       : arg_type == BTA_HS_AT_TEST ? "=?"
                                                    : "";
  n += snprintf(buf + n, sizeof(buf) - n, "%s", suffix);
  if (arg_format == BTA_HS_AT_FMT_INT)
    n += snprintf(buf + n, sizeof(buf) - n, "%d", int_arg);
  else if (arg_format == BTA_HS_AT_FMT_STR && p_arg != NULL)
    n += snprintf(buf + n, sizeof(buf) - n, "%s", p_arg);
  // snprintf returns the length the text would have had, so n can pass the end of the buffer.
  // Limiting it to 270 leaves room for the CR at index 270 and the zero at 271. A client text of
  // 255 characters behind AT+VTS= makes 262 and is not cut.
  if (n > (int)sizeof(buf) - 2)
    n = (int)sizeof(buf) - 2;
  // The CR is counted in n and sent. The zero after it is not: it only ends the string for the
  // trace.
  buf[n++] = BTA_HS_CHAR_CR;
  buf[n] = 0;
  APPL_TRACE_DEBUG("bta_hs_at_send_cmd: %s", buf);
  bta_at_cmd_queue_enqueue(p_scb, cmd, buf, (UINT16)n, slc);
}

void bta_hs_at_send_cmd(tBTA_HS_SCB *p_scb, UINT8 cmd, UINT8 arg_type, UINT8 arg_format,
                        const char *p_arg, INT16 int_arg) {
  bta_hs_at_build_cmd(p_scb, cmd, arg_type, arg_format, p_arg, int_arg, FALSE);
}

/* A command of the service-level connection's handshake. */
static void bta_hs_at_send_slc_cmd(tBTA_HS_SCB *p_scb, UINT8 cmd, UINT8 arg_type, UINT8 arg_format,
                                   const char *p_arg, INT16 int_arg) {
  bta_hs_at_build_cmd(p_scb, cmd, arg_type, arg_format, p_arg, int_arg, TRUE);
}

/* ---- the parser ---- */
void bta_hs_at_init(tBTA_HS_AT_CB *p_cb) {
  // Sets the pointer without freeing, for a block that owns no line buffer yet. bta_hs_at_reinit
  // is the form for a parser that has been in use.
  p_cb->p_res_buf = NULL;
  p_cb->res_pos = 0;
  p_cb->state = BTA_HS_PARSE_INIT_ST;
}

void bta_hs_at_reinit(tBTA_HS_AT_CB *p_cb) {
  // A line cut off by the end of a connection may still hold a buffer. It is released here, so
  // that its first half is not joined to text of the next connection.
  utl_freebuf((void **)&p_cb->p_res_buf);
  p_cb->res_pos = 0;
  p_cb->state = BTA_HS_PARSE_INIT_ST;
}

void bta_hs_at_setup(tBTA_HS_SCB *p_scb) {
  tBTA_HS_AT_CB *p_cb = &p_scb->at_cb;
  bta_hs_at_reinit(p_cb);
  // conn_service chooses the result table and the callback together, because the callback
  // understands only the row numbers of its own table.
  p_cb->p_at_res_tbl = bta_hs_res_tbl[p_scb->conn_service];
  p_cb->p_res_cback = bta_hs_at_cback_tbl[p_scb->conn_service];
  p_cb->p_err_cback = bta_hs_at_err_cback;
  p_cb->p_timeout_cback = bta_hs_at_timeout;
  // Handed back to the callbacks as their first argument; bta_hs_at_match also takes the block
  // from it.
  p_cb->p_user = p_scb;
  p_cb->res_max_len = BTA_HS_AT_RES_MAX_LEN;
}

/* Matches a whole line (terminated) against the table. */
static void bta_hs_at_match(tBTA_HS_AT_CB *p_cb) {
  char *line = p_cb->p_res_buf;
  tBTA_HS_SCB *p_scb = (tBTA_HS_SCB *)p_cb->p_user;
  // The check for the end of the string is needed because utl_strucmp accepts a line that merely
  // begins with the given text.
  if (utl_strucmp("OK", line) == 0 && line[2] == 0)
    bta_sys_idle(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  else if (utl_strucmp("ERROR", line) == 0 && line[5] == 0)
    bta_sys_idle(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  const tBTA_HS_AT_RES *p_tbl = p_cb->p_at_res_tbl;
  UINT16 idx = 0;
  while (p_tbl[idx].p_res[0] != 0 && utl_strucmp(p_tbl[idx].p_res, line) != 0)
    idx++;
  // The line is detached from the parser before any callback runs. A callback can lead to
  // bta_hs_at_reinit, which would free the buffer while the argument is still being read, and the
  // free at the end would be a second one.
  p_cb->p_res_buf = NULL;
  p_cb->res_pos = 0;
  if (p_tbl[idx].p_res[0] != 0) {
    // The argument is what follows the matched text, inside the same buffer: for +VGS:9 it is the
    // string 9. It is valid only during the callback.
    p_cb->p_res_cback(p_cb->p_user, idx, line + strlen(p_tbl[idx].p_res));
  } else {
    bta_sys_idle(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
    p_cb->p_err_cback(p_cb->p_user, TRUE, line);
  }
  GKI_freebuf(line);
}

/* Every byte of the chunk is examined, so a line splits across chunks anywhere. A line that
 * reaches the maximum length is dropped up to its line feed; FALSE tells of it. */
BOOLEAN bta_hs_at_parse(tBTA_HS_AT_CB *p_cb, char *p_buf, UINT16 len) {
  BOOLEAN ok = TRUE;
  for (UINT16 i = 0; i < len; i++) {
    char c = p_buf[i];
    switch (p_cb->state) {
      case BTA_HS_PARSE_INIT_ST:
        // Control characters between lines are skipped. In CR LF OK CR LF the first two bytes are
        // passed over, O starts the line, the next CR ends it and the last LF is skipped here
        // again. The cast lets bytes from 0x80 up count as text.
        if ((UINT8)c <= 31)
          break;
        if (p_cb->p_res_buf == NULL) {
          // One byte more than the longest line, for the terminator.
          p_cb->p_res_buf = (char *)GKI_getbuf((UINT16)(p_cb->res_max_len + 1));
          if (p_cb->p_res_buf == NULL) {
            APPL_TRACE_ERROR("bta_hs_at_parse: no line buffer");
            // Without a buffer the rest of this line is dropped up to its LF, and the next line
            // tries again. The return value stays TRUE, as FALSE stands for an over-long line
            // only.
            p_cb->state = BTA_HS_PARSE_ERR_ST;
            break;
          }
        }
        p_cb->res_pos = 0;
        p_cb->state = BTA_HS_PARSE_CMD_ST;
        /* fall through */
      case BTA_HS_PARSE_CMD_ST:
        if (c == BTA_HS_CHAR_CR || c == BTA_HS_CHAR_LF) {
          p_cb->p_res_buf[p_cb->res_pos] = 0;
          // The state is reset before the callback runs, so whatever the callback does, the next
          // byte starts a new line.
          p_cb->state = BTA_HS_PARSE_INIT_ST;
          bta_hs_at_match(p_cb);
          break;
        }
        p_cb->p_res_buf[p_cb->res_pos++] = c;
        // The limit is reached by the character just stored, so the longest line accepted has
        // res_max_len - 1 characters. The buffer is released and the parser drops the rest of the
        // line.
        if (p_cb->res_pos >= p_cb->res_max_len) {
          APPL_TRACE_ERROR("AT Parser reached max length: %d", p_cb->res_pos);
          utl_freebuf((void **)&p_cb->p_res_buf);
          p_cb->res_pos = 0;
          // Staying in this state across calls keeps the tail of the dropped line from being read
          // as a result of its own, even when it arrives in a later chunk.
          p_cb->state = BTA_HS_PARSE_ERR_ST;
          ok = FALSE;
        }
        break;
      case BTA_HS_PARSE_ERR_ST:
      default:
        if (c == BTA_HS_CHAR_LF)
          p_cb->state = BTA_HS_PARSE_INIT_ST;
        break;
    }
  }
  return ok;
}

/* ---- the service-level connection ---- */
static BOOLEAN bta_hs_both(tBTA_HS_SCB *p_scb, UINT16 local, UINT16 peer) {
  // A feature counts only when this side registered it and the gateway announced it in its +BRSF
  // result. Before that result peer_features lacks the bit and the answer is FALSE.
  return (p_scb->features & local) && (p_scb->peer_features & peer);
}

void bta_hs_at_slc_hsp_conn(tBTA_HS_SCB *p_scb) {
  // These go out as client commands, not as a handshake. The connection already counts as up, so
  // their answers are reported to the client with codes 0 (speaker) and 1 (microphone).
  if (p_scb->features & BTA_HS_FEAT_RVOL) {
    bta_hs_at_send_cmd(p_scb, BTA_HS_CMD_VGS, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL,
                       p_scb->settings.spk_vol);
    bta_hs_at_send_cmd(p_scb, BTA_HS_CMD_VGM, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL,
                       p_scb->settings.mic_vol);
  }
}

// Runs the hands-free handshake one command at a time. It is called when RFCOMM opens and again
// for each answered or timed-out handshake command. slc_at_init_state names the step last reached,
// and each case sends the command that follows that step, or continues to the next case when the
// feature is missing.
void bta_hs_at_slc_hfp_conn(tBTA_HS_SCB *p_scb) {
  for (;;) {
    UINT8 step = p_scb->slc_at_init_state;
    if (step >= BTA_HF_AT_SLC_STATE_DONE)
      return;
    // Advanced before the command is sent, so that its answer finds the following step. For
    // example, while AT+BIND=? is in flight the state is already BTA_HF_AT_SLC_STATE_BIND_TEST,
    // which bta_hs_at_hfp_cback relies on.
    p_scb->slc_at_init_state = (UINT8)(step + 1);
    switch (step) {
      case BTA_HF_AT_SLC_STATE_INIT:
        // The mask keeps local-only bits from the gateway: 0x11FF, which includes BTA_HS_FEAT_UNAT
        // (0x1000), becomes 0x01FF and is sent as AT+BRSF=511.
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_BRSF, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL,
                               (INT16)(p_scb->features & 0x23FF));
        return;
      case BTA_HF_AT_SLC_STATE_BRSF:
        // The +BRSF result arrives ahead of the OK that leads here, so peer_features is known.
        // Without codec negotiation on both sides the loop goes straight on to AT+CIND=?.
        if (!bta_hs_both(p_scb, BTA_HS_FEAT_CODEC, BTA_HS_PEER_FEAT_CODEC))
          continue;
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_BAC, BTA_HS_AT_SET, BTA_HS_AT_FMT_STR, "1,2", 0);
        return;
      case BTA_HF_AT_SLC_STATE_BAC:
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_CIND, BTA_HS_AT_TEST, BTA_HS_AT_FMT_NONE, NULL, 0);
        return;
      case BTA_HF_AT_SLC_STATE_CIND_TEST:
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_CIND, BTA_HS_AT_READ, BTA_HS_AT_FMT_NONE, NULL, 0);
        return;
      case BTA_HF_AT_SLC_STATE_CIND_READ:
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_CMER, BTA_HS_AT_SET, BTA_HS_AT_FMT_STR, "3,0,0,1",
                               0);
        return;
      case BTA_HF_AT_SLC_STATE_CMER:
        if (!bta_hs_both(p_scb, BTA_HS_FEAT_3WAY, BTA_HS_PEER_FEAT_3WAY))
          continue;
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_CHLD, BTA_HS_AT_TEST, BTA_HS_AT_FMT_NONE, NULL, 0);
        return;
      case BTA_HF_AT_SLC_STATE_CHLD:
        if (!bta_hs_both(p_scb, BTA_HS_FEAT_HF_IND, BTA_HS_PEER_FEAT_HF_IND))
          continue;
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_BIND, BTA_HS_AT_SET, BTA_HS_AT_FMT_STR,
                               p_bta_hs_cfg->p_hf_ind_info, 0);
        return;
      case BTA_HF_AT_SLC_STATE_BIND_SET:
        // The condition is tested again in each BIND step because skipping one step leads into the
        // next rather than past the group.
        if (!bta_hs_both(p_scb, BTA_HS_FEAT_HF_IND, BTA_HS_PEER_FEAT_HF_IND))
          continue;
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_BIND, BTA_HS_AT_TEST, BTA_HS_AT_FMT_NONE, NULL, 0);
        return;
      case BTA_HF_AT_SLC_STATE_BIND_TEST:
        if (!bta_hs_both(p_scb, BTA_HS_FEAT_HF_IND, BTA_HS_PEER_FEAT_HF_IND))
          continue;
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_BIND, BTA_HS_AT_READ, BTA_HS_AT_FMT_NONE, NULL, 0);
        return;
      case BTA_HF_AT_SLC_STATE_BIND_READ:
        if (!(p_scb->features & BTA_HS_FEAT_RVOL))
          continue;
        // The volumes sent are the block's settings, which follow the client's commands and the
        // gateway's own changes, so a later connection starts with the last values.
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_VGM, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL,
                               p_scb->settings.mic_vol);
        return;
      case BTA_HF_AT_SLC_STATE_VGM:
        if (!(p_scb->features & BTA_HS_FEAT_RVOL))
          continue;
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_VGS, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL,
                               p_scb->settings.spk_vol);
        return;
      case BTA_HF_AT_SLC_STATE_VGS:
        if (!(p_scb->features & BTA_HS_FEAT_CLIP))
          continue;
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_CLIP, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL, 1);
        return;
      case BTA_HF_AT_SLC_STATE_CLIP: {
        // Three ways on from here. A gateway up to version 1.4 gets AT+CCWA=1 if three-way calling
        // is registered, and the connection is up at once. A newer one has to answer that command
        // first. With nothing sent, no answer will come, so the loop itself must go on.
        BOOLEAN sent = (p_scb->features & BTA_HS_FEAT_3WAY) != 0;
        if (sent)
          bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_CCWA, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL, 1);
        if (p_scb->peer_hf_version <= BTA_HS_HFP_VERSION_1_4) {
          /* Older gateways: the connection is up without waiting for the answer. */
          p_scb->slc_at_init_state = BTA_HF_AT_SLC_STATE_DONE;
          // With the state at done, a later answer to the call-waiting command calls this function
          // again and returns at the top.
          bta_hs_svc_conn_open(p_scb, NULL);
          return;
        }
        if (sent)
          return;
        p_scb->slc_at_init_state = BTA_HF_AT_SLC_STATE_CCWA;
        continue;
      }
      case BTA_HF_AT_SLC_STATE_CCWA:
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_COPS, BTA_HS_AT_SET, BTA_HS_AT_FMT_STR, "3,0", 0);
        return;
      case BTA_HF_AT_SLC_STATE_COPS:
        bta_hs_at_send_slc_cmd(p_scb, BTA_HS_CMD_CMEE, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL, 1);
        return;
      case BTA_HF_AT_SLC_STATE_CMEE:
      default:
        // The end of the sequence, reached through the answer to AT+CMEE=1: only now does the
        // client hear that the connection is up.
        bta_hs_svc_conn_open(p_scb, NULL);
        return;
    }
  }
}

/* ---- results ---- */
static void bta_hs_val_init(tBTA_HS_SCB *p_scb, tBTA_HS_VAL *p_val) {
  // Clearing the whole value leaves str as an empty string and num as 0, so each event sets only
  // what it uses. The text copy in bta_hs_at_err_cback also relies on it for its terminator.
  memset(p_val, 0, sizeof(*p_val));
  p_val->hdr.handle = bta_hs_scb_to_idx(p_scb);
  p_val->hdr.app_id = p_scb->app_id;
  p_val->hdr.link = p_scb->link;
}

static void bta_hs_report_num(tBTA_HS_SCB *p_scb, tBTA_HS_EVT event, UINT16 num) {
  tBTA_HS evt;
  bta_hs_val_init(p_scb, &evt.val);
  evt.val.num = num;
  bta_hs_report(event, &evt);
}

void bta_hs_at_hsp_cback(void *p_user, UINT16 res, char *p_arg) {
  tBTA_HS_SCB *p_scb = (tBTA_HS_SCB *)p_user;
  switch (res) {
    case BTA_HS_RES_OK:
    case BTA_HS_RES_ERROR: {
      // Read before the queue handles the answer, since that lowers the depth and may already send
      // the next command.
      BOOLEAN pending = p_scb->bta_at_cmd_queue_depth > 0;
      BOOLEAN slc;
      UINT8 code = bta_at_cmd_queue_handle_res(p_scb, &slc);
      // An answer is reported only if a command was waiting for it and the connection is up; the
      // number tells the client which of its commands was answered.
      if (pending && p_scb->svc_conn)
        bta_hs_report_num(p_scb, res == BTA_HS_RES_OK ? BTA_HS_OK_EVT : BTA_HS_ERROR_EVT, code);
      break;
    }
    case BTA_HS_RES_RING:
      bta_hs_report_num(p_scb, BTA_HS_RING_EVT, 0);
      break;
    default: {
      UINT8 vol = (UINT8)utl_str2int(p_arg);
      // The row's event decides, so the colon and the equals sign forms of one result are treated
      // alike. The new volume is kept for the next connection.
      BOOLEAN spk = bta_hs_res[res].app_evt == BTA_HS_VGS_EVT;
      if (spk)
        p_scb->settings.spk_vol = vol;
      else
        p_scb->settings.mic_vol = vol;
      bta_hs_report_num(p_scb, bta_hs_res[res].app_evt, vol);
      break;
    }
  }
}

/* The gateway's indicators, listed in the answer to AT+BIND=?: each digit is one id. */
static void bta_hs_bind_list(tBTA_HS_SCB *p_scb, const char *p) {
  // A zero id marks a free entry, so a second list line adds behind the first. The list (1,2)
  // fills two entries with ids 1 and 2, whose enabled flags wait for the state results.
  int n = 0;
  while (n < BTA_HS_MAX_PEER_HF_IND && p_scb->peer_hf_ind[n].ind_id != 0)
    n++;
  for (; *p; p++) {
    if (*p == ' ' || *p == '(' || *p == ')' || *p == ',')
      continue;
    if (n >= BTA_HS_MAX_PEER_HF_IND) {
      APPL_TRACE_WARNING("bta_hs_bind_list: more than %d indicators", BTA_HS_MAX_PEER_HF_IND);
      return;
    }
    p_scb->peer_hf_ind[n++].ind_id = (UINT16)(*p - '0');
  }
}

/* An indicator's state: "id,state". */
static void bta_hs_bind_state(tBTA_HS_SCB *p_scb, const char *p) {
  // The first digit selects the entry and a later one sets its flag, other characters being
  // skipped: 2,0 finds the entry with id 2 and turns it off.
  tBTA_HS_PEER_HF_IND *p_ind = NULL;
  BOOLEAN first = TRUE;
  for (; *p; p++) {
    if (*p < '0' || *p > '9')
      continue;
    if (first) {
      first = FALSE;
      for (int i = 0; i < BTA_HS_MAX_PEER_HF_IND; i++) {
        if (p_scb->peer_hf_ind[i].ind_id == (UINT16)(*p - '0')) {
          p_ind = &p_scb->peer_hf_ind[i];
          break;
        }
      }
      // An id missing from the gateway's list is ignored. The return also keeps the branch below
      // from using a null entry.
      if (p_ind == NULL)
        return;
    } else {
      p_ind->is_enable = *p != '0';
    }
  }
}

void bta_hs_at_hfp_cback(void *p_user, UINT16 res, char *p_arg) {
  tBTA_HS_SCB *p_scb = (tBTA_HS_SCB *)p_user;
  // The event is held in a buffer instead of on the stack and is released at the end of this
  // function. If none can be had the result is lost; a command whose answer is lost so stays at
  // the head until the time-out.
  tBTA_HS *p_evt = (tBTA_HS *)GKI_getbuf(sizeof(tBTA_HS));
  if (p_evt == NULL) {
    APPL_TRACE_ERROR("bta_hs_at_hfp_cback: Out of Memory");
    return;
  }
  bta_hs_val_init(p_scb, &p_evt->val);
  UINT8 event = bta_hf_res[res].app_evt;
  BOOLEAN report = TRUE;
  switch (res) {
    case BTA_HF_RES_OK:
    case BTA_HF_RES_ERROR:
    case BTA_HF_RES_CMEE: {
      /* An answer moves the handshake on only when it answers the handshake's command (a
       * refusal as an OK: the gateway lacks that part); it is reported only when it answers
       * the client's. */
      BOOLEAN pending = p_scb->bta_at_cmd_queue_depth > 0;
      BOOLEAN slc;
      UINT8 code = bta_at_cmd_queue_handle_res(p_scb, &slc);
      if (slc)
        bta_hs_at_slc_hfp_conn(p_scb);
      // The three tests drop an answer to nothing, an answer to the handshake and one whose
      // command has no client code.
      report = pending && !slc && code != BTA_HS_NO_CMD;
      // A CME error packs two values: the client's command code in the low byte and the gateway's
      // error number in the high byte. Error 30 for the dial command (11) gives 0x1E0B.
      p_evt->val.num =
          res == BTA_HF_RES_CMEE ? (UINT16)(code | ((UINT8)utl_str2int(p_arg) << 8)) : code;
      break;
    }
    case BTA_HF_RES_RING:
    case BTA_HF_RES_BUSY:
      break;
    case BTA_HF_RES_VGS:
    case BTA_HF_RES_VGS_EQ:
      // The event carries 16 bits, while the settings keep the low 8, which is what the handshake
      // sends next time.
      p_evt->val.num = (UINT16)utl_str2int(p_arg);
      p_scb->settings.spk_vol = (UINT8)p_evt->val.num;
      break;
    case BTA_HF_RES_VGM:
    case BTA_HF_RES_VGM_EQ:
      p_evt->val.num = (UINT16)utl_str2int(p_arg);
      p_scb->settings.mic_vol = (UINT8)p_evt->val.num;
      break;
    case BTA_HF_RES_BVRA:
    case BTA_HF_RES_BVRA_EQ:
    case BTA_HF_RES_BSIR:
    case BTA_HF_RES_BTRH:
    case BTA_HF_RES_BCS:
      p_evt->val.num = (UINT16)utl_str2int(p_arg);
      break;
    case BTA_HF_RES_BRSF:
      // Kept for bta_hs_both rather than reported here. The client gets these features with the
      // connection event.
      p_scb->peer_features = (UINT16)utl_str2int(p_arg);
      report = FALSE;
      break;
    case BTA_HF_RES_BIND:
      /* The list answers the handshake's AT+BIND=? in flight; any other is a state. */
      if (p_scb->slc_at_init_state == BTA_HF_AT_SLC_STATE_BIND_TEST &&
          bta_hs_at_slc_in_flight(p_scb))
        bta_hs_bind_list(p_scb, p_arg);
      else
        bta_hs_bind_state(p_scb, p_arg);
      /* fall through */
    default:
      // The argument lies in the line buffer that bta_hs_at_match frees after the callback, so it
      // is copied. At most 255 characters are kept, and strncpy adds no terminator to a text that
      // long, hence the next line.
      strncpy(p_evt->val.str, p_arg, BTA_HS_AT_MAX_LEN - 1);
      p_evt->val.str[BTA_HS_AT_MAX_LEN - 1] = 0;
      break;
  }
  if (report && event != BTA_HS_AT_NO_EVT)
    bta_hs_report(event, p_evt);
  GKI_freebuf(p_evt);
}

void bta_hs_at_err_cback(void *p_user, BOOLEAN unknown, char *p_arg) {
  tBTA_HS_SCB *p_scb = (tBTA_HS_SCB *)p_user;
  // An unknown result reaches the client only on a hands-free connection registered with
  // BTA_HS_FEAT_UNAT; otherwise it is traced and dropped.
  if (!unknown || p_scb->conn_service != BTA_HS_HFP || !(p_scb->features & BTA_HS_FEAT_UNAT)) {
    APPL_TRACE_DEBUG("bta_hs_at_err_cback: unknown result dropped");
    return;
  }
  tBTA_HS evt;
  bta_hs_val_init(p_scb, &evt.val);
  strncpy(evt.val.str, p_arg, BTA_HS_AT_MAX_LEN - 1);
  bta_hs_report(BTA_HS_UNAT_EVT, &evt);
}

void bta_hs_at_timeout(void *p_user, UINT8 cmd) {
  // To the client a time-out looks like an ERROR from the gateway, with the code of its own
  // command.
  bta_hs_report_num((tBTA_HS_SCB *)p_user, BTA_HS_ERROR_EVT, cmd);
}

/* ---- application commands ---- */
static void bta_hs_volume_cmd(tBTA_HS_SCB *p_scb, BOOLEAN spk, UINT16 num) {
  UINT8 vol = (UINT8)num;
  UINT8 at = spk ? BTA_HS_CMD_VGS : BTA_HS_CMD_VGM;
  // A volume still waiting is outdated by this one and is removed first. One already in flight or
  // belonging to the handshake stays.
  bta_at_cmd_flush_cmd_in_queue(p_scb, at);
  if (spk)
    p_scb->settings.spk_vol = vol;
  else
    p_scb->settings.mic_vol = vol;
  bta_hs_at_send_cmd(p_scb, at, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL, vol);
}

/* The value of an HF indicator (code 23). */
static void bta_hs_biev(tBTA_HS_SCB *p_scb, const tBTA_HS_CMD_DATA *p_data) {
  if (!bta_hs_both(p_scb, BTA_HS_FEAT_HF_IND, BTA_HS_PEER_FEAT_HF_IND)) {
    APPL_TRACE_WARNING("HF Indicator is not supported!");
    return;
  }
  // The id takes the first two bytes of the data and, for id 2, the value is the third byte
  // (str[2]).
  UINT16 id = p_data->num;
  if (id != 1 && id != 2) {
    APPL_TRACE_WARNING("Invalid UUID %x", id);
    return;
  }
  BOOLEAN enabled = FALSE;
  for (int i = 0; i < BTA_HS_MAX_PEER_HF_IND; i++) {
    // Being listed is not enough: the flag is set only by a state result such as 1,1 from the
    // gateway.
    if (p_scb->peer_hf_ind[i].ind_id == id && p_scb->peer_hf_ind[i].is_enable)
      enabled = TRUE;
  }
  if (!enabled) {
    APPL_TRACE_WARNING("HF indicator %d is disabled by peer!", id);
    return;
  }
  // Id 1 takes its value from the configuration, not from the client. For id 2 the remainder keeps
  // the value within 0 to 100: 87 stays 87, while 150 becomes 49.
  UINT32 value = id == 1 ? p_bta_hs_cfg->hf_ind_eds : (UINT8)p_data->str[2] % 101;
  char arg[16];
  snprintf(arg, sizeof(arg), "%u,%u", id, (unsigned)value);
  bta_hs_at_send_cmd(p_scb, BTA_HS_CMD_BIEV, BTA_HS_AT_SET, BTA_HS_AT_FMT_STR, arg, 0);
}

static void bta_hs_hfp_cmd(tBTA_HS_SCB *p_scb, tBTA_HS_CMD cmd, const tBTA_HS_CMD_DATA *p_data) {
  // Checked first, since the code indexes bta_hs_trans_cmd below.
  if (cmd >= BTA_HS_NUM_CMD) {
    APPL_TRACE_ERROR("bta_hs_hfp_cmd: unknown command %d", cmd);
    return;
  }
  // Done before any use of str, because a CR inside the text would end the command early and bring
  // an answer that the queue does not expect.
  if (!bta_hs_cmd_text_ok(cmd, p_data)) {
    APPL_TRACE_ERROR("bta_hs_hfp_cmd: command %d with a control character or no end, dropped", cmd);
    return;
  }
  INT16 num = (INT16)p_data->num;
  UINT8 at = bta_hs_trans_cmd[cmd];
  switch (cmd) {
    case BTA_HS_SPK_CMD:
    case BTA_HS_MIC_CMD:
      bta_hs_volume_cmd(p_scb, cmd == BTA_HS_SPK_CMD, p_data->num);
      break;
    // Neither sends anything on a hands-free connection: the key press belongs to the headset
    // profile, and AT+BIND is sent by the handshake alone.
    case BTA_HS_CKPD_CMD:
    case BTA_HS_BIND_CMD:
      break;
    case BTA_HS_A_CMD:
    case BTA_HS_BLDN_CMD:
    case BTA_HS_CHUP_CMD:
    case BTA_HS_CNUM_CMD:
    case BTA_HS_CLCC_CMD:
    case BTA_HS_BCC_CMD:
      bta_hs_at_send_cmd(p_scb, at, 0, BTA_HS_AT_FMT_NONE, NULL, 0);
      break;
    // The argument is fixed: whatever number the client passed, this sends 1, and the noise
    // reduction command below sends 0.
    case BTA_HS_BINP_CMD:
      bta_hs_at_send_cmd(p_scb, at, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL, 1);
      break;
    case BTA_HS_NREC_CMD:
      bta_hs_at_send_cmd(p_scb, at, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL, 0);
      break;
    case BTA_HS_CIND_CMD:
    case BTA_HS_COPS_CMD:
      bta_hs_at_send_cmd(p_scb, at, BTA_HS_AT_READ, BTA_HS_AT_FMT_NONE, NULL, 0);
      break;
    case BTA_HS_BVRA_CMD:
    case BTA_HS_CHLD_CMD:
    case BTA_HS_BTRH_CMD:
    case BTA_HS_CMEE_CMD:
      bta_hs_at_send_cmd(p_scb, at, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL, num);
      break;
    case BTA_HS_BCS_CMD:
      // The codec is settled before the reply goes out, because the gateway may open the audio
      // link as soon as it has the reply. A number that is neither codec is stored as CVSD.
      p_scb->sco_codec = (p_data->num == BTA_HS_CODEC_CVSD || p_data->num == BTA_HS_CODEC_MSBC)
                             ? p_data->num
                             : BTA_HS_CODEC_CVSD;
      bta_hs_at_send_cmd(p_scb, at, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL, num);
      break;
    case BTA_HS_D_CMD:
    case BTA_HS_UNAT_CMD:
      bta_hs_at_send_cmd(p_scb, at, 0, BTA_HS_AT_FMT_STR, p_data->str, 0);
      break;
    case BTA_HS_VTS_CMD:
    case BTA_HS_BAC_CMD:
      bta_hs_at_send_cmd(p_scb, at, BTA_HS_AT_SET, BTA_HS_AT_FMT_STR, p_data->str, 0);
      break;
    case BTA_HS_BIA_CMD:
      // For a gateway of version 1.5 or older nothing is sent. The client gets an immediate ERROR
      // with this command's code, so it still has its answer.
      if (p_scb->peer_hf_version > BTA_HS_HFP_VERSION_1_5)
        bta_hs_at_send_cmd(p_scb, at, BTA_HS_AT_SET, BTA_HS_AT_FMT_STR, p_data->str, 0);
      else
        bta_hs_report_num(p_scb, BTA_HS_ERROR_EVT, BTA_HS_BIA_CMD);
      break;
    case BTA_HS_BIEV_CMD:
      bta_hs_biev(p_scb, p_data);
      break;
    default:
      break;
  }
}

void bta_hs_cmd(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  tBTA_HS_CMD cmd = p_data->api_cmd.command;
  const tBTA_HS_CMD_DATA *p_cmd = &p_data->api_cmd.data;
  if (p_scb->conn_service == BTA_HS_HFP) {
    bta_hs_hfp_cmd(p_scb, cmd, p_cmd);
    return;
  }
  // The headset profile knows only the two volumes and the key press; other commands are ignored
  // without a report.
  switch (cmd) {
    case BTA_HS_SPK_CMD:
    case BTA_HS_MIC_CMD:
      bta_hs_volume_cmd(p_scb, cmd == BTA_HS_SPK_CMD, p_cmd->num);
      break;
    case BTA_HS_CKPD_CMD:
      // The key press is sent with the fixed code 200, whatever data the client passed.
      bta_hs_at_send_cmd(p_scb, BTA_HS_CMD_CKPD, BTA_HS_AT_SET, BTA_HS_AT_FMT_INT, NULL, 200);
      break;
    default:
      break;
  }
}

void bta_hs_cmd_timeout(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  // The timer's message arrives here through the state machine. The queue then drops the
  // unanswered command and sends the next.
  bta_at_cmd_queue_timeout(p_scb);
}
