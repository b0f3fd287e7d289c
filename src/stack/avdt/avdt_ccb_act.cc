/* AVDTP signalling channel actions: the queue of commands with one outstanding at a time,
 * responses before commands, the peer-level commands answered by AVDTP itself, and the
 * channel's opening and closing. */
#include <string.h>

#include "stack/avdt/avdt_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

/* Frees the message being sent, the reassembly and every queued or kept response. */
static void avdt_ccb_clear_ccb(tAVDT_CCB *p_ccb) {
  // The outstanding command and cmd_q are left alone on purpose: their requesters must be told of
  // a failure, which avdt_ccb_clear_cmds does, while avdt_ccb_chk_reconn carries the queued ones
  // over to the next channel.
  p_ccb->cong = FALSE;
  p_ccb->ret_count = 0;
  p_ccb->num_owed = 0;
  if (p_ccb->p_curr_msg != NULL) {
    GKI_freebuf(p_ccb->p_curr_msg);
    // Set to NULL because one disconnect can come through here several times, first from
    // avdt_ccb_do_disconn and again when the channel reports closed; a stale pointer would be
    // freed twice.
    p_ccb->p_curr_msg = NULL;
  }
  if (p_ccb->p_rx_msg != NULL) {
    GKI_freebuf(p_ccb->p_rx_msg);
    p_ccb->p_rx_msg = NULL;
  }
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p_ccb->rsp_q)) != NULL)
    GKI_freebuf(p_buf);
}

// The service is named to BTM before the open request, so that it is in place when the outgoing
// connection is set up. The result arrives later as an event.
void avdt_ccb_chan_open(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  BTM_SetOutService(p_ccb->peer_addr, AVDT_SEC_SERVICE_SIG, AVDT_CHAN_SIG);
  avdt_ad_open_req(AVDT_CHAN_SIG, p_ccb, NULL, AVDT_INT);
}

// Just asks for the close. The block stays in use until the LL_CLOSE event, which either reopens
// the channel or releases the block.
void avdt_ccb_chan_close(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  avdt_ad_close_req(AVDT_CHAN_SIG, p_ccb, NULL);
}

void avdt_ccb_chk_close(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_ccb;
  (void)p_data;
}

// Answers from the local stream table without asking the application. The list is on this
// function's stack, which works because the response event is handled before avdt_ccb_event
// returns; the pointer must not be kept beyond that.
void avdt_ccb_hdl_discover_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  tAVDT_SEP_INFO sep_info[AVDT_NUM_SEPS];
  UINT8 num = 0;
  for (int i = 0; i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB *p_scb = &avdt_cb.scb[i];
    if (!p_scb->allocated)
      continue;
    sep_info[num].in_use = p_scb->in_use;
    // SEIDs are the slot number plus one, which leaves 0 free to mean none. With slots 0 and 2
    // allocated, the list holds SEIDs 1 and 3 and num ends at 2.
    sep_info[num].seid = (UINT8)(i + 1);
    sep_info[num].media_type = p_scb->cs.media_type;
    sep_info[num].tsep = p_scb->cs.tsep;
    sep_info[num].psc_mask = 0;
    num++;
  }
  p_data->msg.discover_rsp.p_sep_info = sep_info;
  p_data->msg.discover_rsp.num_seps = num;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_RSP_EVT, p_data);
}

void avdt_ccb_hdl_discover_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // Cleared before the callback, so that the callback sees the procedure as finished and may start
  // another.
  p_ccb->proc_busy = FALSE;
  // On an error, or when the message has no list of its own, the requester gets back the buffer it
  // passed to avdt_ccb_snd_discover_cmd. An error also forces the count to 0; without one, the
  // count in the message stands.
  if (p_data->msg.hdr.err_code != 0 || p_data->msg.discover_rsp.p_sep_info == NULL) {
    p_data->msg.discover_rsp.p_sep_info = (tAVDT_SEP_INFO *)p_ccb->p_proc_data;
    if (p_data->msg.hdr.err_code != 0)
      p_data->msg.discover_rsp.num_seps = 0;
  }
  if (p_ccb->proc_cback != NULL)
    (*p_ccb->proc_cback)(0, p_ccb->peer_addr, AVDT_DISCOVER_CFM_EVT, (tAVDT_CTRL *)&p_data->msg);
}

// The SEID in the command serves directly as the local handle. The answer points at the stream's
// own configuration, and the same message is passed on so that the response keeps the command's
// signal id.
void avdt_ccb_hdl_getcap_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_data->msg.single.seid);
  if (p_scb == NULL)
    return;
  p_data->msg.svccap.p_cfg = &p_scb->cs.cfg;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_RSP_EVT, p_data);
}

void avdt_ccb_hdl_getcap_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  p_ccb->proc_busy = FALSE;
  // Hands back the requester's own buffer, saved when the command was sent, whatever the message
  // pointed to.
  p_data->msg.svccap.p_cfg = (tAVDT_CFG *)p_ccb->p_proc_data;
  if (p_ccb->proc_cback != NULL)
    (*p_ccb->proc_cback)(0, p_ccb->peer_addr, AVDT_GETCAP_CFM_EVT, (tAVDT_CTRL *)&p_data->msg);
}

/* A received Start or Suspend: rejected with the failing SEID, else answered. */
static void avdt_ccb_hdl_multi_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data, UINT8 kind,
                                   UINT8 sig_id, UINT8 rsp_event) {
  UINT8 err_code = 0;
  // The check covers the whole list and returns 0 or the SEID that failed, so the command is
  // accepted or rejected as one. Example: for streams 1 and 2, if 2 fails, the reject carries 2 in
  // err_param and stream 1 gets no event either.
  UINT8 seid = avdt_scb_verify(p_ccb, kind, p_data->msg.multi.seid_list, p_data->msg.multi.num_seps,
                               &err_code);
  if (seid == 0) {
    avdt_ccb_event(p_ccb, rsp_event, p_data);
  } else {
    p_data->msg.hdr.err_code = err_code;
    p_data->msg.hdr.err_param = seid;
    avdt_msg_send_rej(p_ccb, sig_id, &p_data->msg);
  }
}

void avdt_ccb_hdl_start_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_hdl_multi_cmd(p_ccb, p_data, AVDT_VERIFY_START, AVDT_SIG_START,
                         AVDT_CCB_API_START_RSP_EVT);
}

void avdt_ccb_hdl_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_hdl_multi_cmd(p_ccb, p_data, AVDT_VERIFY_SUSPEND, AVDT_SIG_SUSPEND,
                         AVDT_CCB_API_SUSPEND_RSP_EVT);
}

/* The answer to our Start or Suspend goes to every stream it named; the dispatcher put their
 * local handles in the message's list. */
static void avdt_ccb_hdl_multi_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data, UINT8 rsp_evt,
                                   UINT8 rej_evt) {
  (void)p_ccb;
  // One error code decides for the whole list: each stream named gets the accept event, or each
  // gets the reject event.
  UINT8 event = (p_data->msg.hdr.err_code == 0) ? rsp_evt : rej_evt;
  UINT8 handles[AVDT_NUM_SEPS];
  UINT8 num = p_data->msg.multi.num_seps;
  if (num > AVDT_NUM_SEPS)
    num = AVDT_NUM_SEPS;
  // Copied out because the loop passes the same message to every stream, and handling it for one
  // must not disturb the handles still to come.
  memcpy(handles, p_data->msg.multi.seid_list, num);
  for (int i = 0; i < num; i++) {
    tAVDT_SCB *p_scb = avdt_scb_by_hdl(handles[i]);
    // A handle that no longer resolves to a stream is skipped.
    if (p_scb != NULL)
      avdt_scb_event(p_scb, event, (tAVDT_SCB_EVT *)&p_data->msg);
  }
}

void avdt_ccb_hdl_start_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_hdl_multi_rsp(p_ccb, p_data, AVDT_SCB_MSG_START_RSP_EVT, AVDT_SCB_MSG_START_REJ_EVT);
}

void avdt_ccb_hdl_suspend_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_hdl_multi_rsp(p_ccb, p_data, AVDT_SCB_MSG_SUSPEND_RSP_EVT, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

void avdt_ccb_snd_discover_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // The answer comes in a later event, so the callback and result buffer are remembered in the
  // block, and the buffer must stay valid until then. There is one set of these fields per peer,
  // shared with Get Capabilities, so a second procedure would overwrite the first; proc_busy marks
  // them as taken.
  p_ccb->proc_cback = p_data->discover.p_cback;
  p_ccb->p_proc_data = p_data->discover.p_sep_info;
  p_ccb->proc_param = p_data->discover.num_seps;
  p_ccb->proc_busy = TRUE;
  avdt_msg_send_cmd(p_ccb, NULL, AVDT_SIG_DISCOVER, NULL);
}

void avdt_ccb_snd_discover_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_msg_send_rsp(p_ccb, AVDT_SIG_DISCOVER, &p_data->msg);
}

void avdt_ccb_snd_getcap_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // Any value other than AVDT_SIG_GET_ALLCAP falls back to the plain Get Capabilities signal.
  UINT8 sig_id =
      (p_data->getcap.single.sig_id == AVDT_SIG_GET_ALLCAP) ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP;
  p_ccb->p_proc_data = p_data->getcap.p_cfg;
  p_ccb->proc_cback = p_data->getcap.p_cback;
  p_ccb->proc_busy = TRUE;
  // The request also holds a callback and a buffer, so it cannot be sent as it is; just the SEID
  // part goes into a zeroed message.
  tAVDT_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.single = p_data->getcap.single;
  avdt_msg_send_cmd(p_ccb, NULL, sig_id, &msg);
}

void avdt_ccb_snd_getcap_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // The response has to carry the same signal as the command it answers, so the id comes from the
  // received message.
  UINT8 sig_id =
      (p_data->msg.hdr.sig_id == AVDT_SIG_GET_ALLCAP) ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP;
  avdt_msg_send_rsp(p_ccb, sig_id, &p_data->msg);
}

/* Our Start or Suspend: the named streams are checked first; a failure goes to each of them
 * and nothing is sent. */
static void avdt_ccb_snd_multi_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data, UINT8 kind,
                                   UINT8 sig_id, UINT8 rej_evt) {
  // These local handles are copied before avdt_scb_peer_seid_list rewrites the message's list in
  // place with the peer's SEIDs. They are needed afterwards to find the streams if the command
  // fails.
  UINT8 handles[AVDT_NUM_SEPS];
  UINT8 num = p_data->msg.multi.num_seps;
  if (num > AVDT_NUM_SEPS)
    num = AVDT_NUM_SEPS;
  memcpy(handles, p_data->msg.multi.seid_list, num);

  // The value 0xFF stands for no check and is passed by the two avdtc_ variants.
  if (kind != 0xFF) {
    UINT8 err_code = 0;
    UINT8 failed = avdt_scb_verify(p_ccb, kind, handles, num, &err_code);
    if (failed != 0) {
      tAVDT_SCB_EVT evt;
      // Zeroed so that the streams read no stray values in the fields not set below.
      memset(&evt, 0, sizeof(evt));
      evt.msg.hdr.err_code = err_code;
      evt.msg.hdr.err_param = failed;
      evt.msg.hdr.sig_id = sig_id;
      for (int i = 0; i < num; i++) {
        tAVDT_SCB *p_scb = avdt_scb_by_hdl(handles[i]);
        if (p_scb != NULL)
          avdt_scb_event(p_scb, rej_evt, &evt);
      }
      return;
    }
  }
  // Must follow the check above, which works on local handles; from here on the message names the
  // peer's SEIDs, while handles still names ours.
  avdt_scb_peer_seid_list(&p_data->msg.multi);
  avdt_msg_send_cmd(p_ccb, handles, sig_id, &p_data->msg);
}

// A Start needs its streams to be open and a Suspend needs them streaming. The checks for received
// commands use different constants, so the two directions are not interchangeable.
void avdt_ccb_snd_start_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_snd_multi_cmd(p_ccb, p_data, AVDT_VERIFY_OPEN, AVDT_SIG_START,
                         AVDT_SCB_MSG_START_REJ_EVT);
}

void avdt_ccb_snd_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_snd_multi_cmd(p_ccb, p_data, AVDT_VERIFY_STREAMING, AVDT_SIG_SUSPEND,
                         AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

/* Application-controlled mode: the same without the state check. */
void avdtc_ccb_snd_start_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_snd_multi_cmd(p_ccb, p_data, 0xFF, AVDT_SIG_START, AVDT_SCB_MSG_START_REJ_EVT);
}

void avdtc_ccb_snd_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_snd_multi_cmd(p_ccb, p_data, 0xFF, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

/* Our accept of a Start or Suspend, then the event to each stream named. */
static void avdt_ccb_snd_multi_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data, UINT8 sig_id,
                                   UINT8 scb_evt) {
  // The list is saved before the message is handed to the sender, and clamped so that a longer
  // count cannot overrun the array.
  UINT8 handles[AVDT_NUM_SEPS];
  UINT8 num = p_data->msg.multi.num_seps;
  if (num > AVDT_NUM_SEPS)
    num = AVDT_NUM_SEPS;
  memcpy(handles, p_data->msg.multi.seid_list, num);
  // The accept is issued before the streams hear of it, so whatever they do in reaction comes
  // after the answer to the peer.
  avdt_msg_send_rsp(p_ccb, sig_id, &p_data->msg);
  for (int i = 0; i < num; i++) {
    tAVDT_SCB *p_scb = avdt_scb_by_hdl(handles[i]);
    if (p_scb != NULL)
      avdt_scb_event(p_scb, scb_evt, NULL);
  }
}

void avdt_ccb_snd_start_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_snd_multi_rsp(p_ccb, p_data, AVDT_SIG_START, AVDT_SCB_MSG_START_CMD_EVT);
}

void avdt_ccb_snd_suspend_rsp(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_snd_multi_rsp(p_ccb, p_data, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_CMD_EVT);
}

void avdt_ccb_clear_cmds(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  avdt_ccb_clear_ccb(p_ccb);

  /* The outstanding command first, then the queued ones in order. */
  UINT8 err_code = AVDT_ERR_SIG_LOST;
  // The cast lets a single byte stand in for the event union, so avdt_ccb_cmd_fail may read
  // err_code from it and nothing else.
  avdt_ccb_cmd_fail(p_ccb, (tAVDT_CCB_EVT *)&err_code);
  BT_HDR *p_buf;
  // Each queued command is made the current one in turn, so that the same routine reports and
  // frees it.
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p_ccb->cmd_q)) != NULL) {
    // A failure report may itself have sent a command and filled this slot again; its buffer is
    // released before the pointer is replaced.
    if (p_ccb->p_curr_cmd != NULL)
      GKI_freebuf(p_ccb->p_curr_cmd);
    p_ccb->p_curr_cmd = p_buf;
    avdt_ccb_cmd_fail(p_ccb, (tAVDT_CCB_EVT *)&err_code);
  }

  // Streams on this channel hear of the close last, after the commands have been failed.
  for (int i = 0; i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB *p_scb = &avdt_cb.scb[i];
    if (p_scb->allocated && p_scb->p_ccb == p_ccb)
      avdt_scb_event(p_scb, AVDT_SCB_CC_CLOSE_EVT, NULL);
  }
}

// Reports the outstanding command to its requester as failed with the given error and frees it;
// without one it does nothing, so callers need not check.
void avdt_ccb_cmd_fail(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  BT_HDR *p_cmd = p_ccb->p_curr_cmd;
  if (p_cmd == NULL)
    return;
  /* Detached first: the failure report may queue and send the next command. */
  p_ccb->p_curr_cmd = NULL;
  UINT8 sig_id = (UINT8)p_cmd->event;
  // A Start or Suspend carries one byte per stream, so its length is the number of streams: a
  // Start for two streams has len 2 and num becomes 2. Other commands count as one, whatever their
  // length.
  UINT8 num = 1;
  if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND)
    num = (UINT8)(p_cmd->len > AVDT_NUM_SEPS ? AVDT_NUM_SEPS : p_cmd->len);
  AVDT_TRACE_DEBUG("avdt_ccb_cmd_fail cur pending evt=%d", sig_id);
  // The bytes directly behind the buffer header are passed as the stream handles, which is why the
  // copy made in avdt_ccb_snd_cmd includes the offset area.
  avdt_msg_fail_cmd(p_ccb, sig_id, (UINT8 *)(p_cmd + 1), num, p_data->err_code);
  GKI_freebuf(p_cmd);
}

// For a command that has been answered: it is freed without a failure report, which opens the way
// for the next one.
void avdt_ccb_free_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  if (p_ccb->p_curr_cmd != NULL) {
    GKI_freebuf(p_ccb->p_curr_cmd);
    p_ccb->p_curr_cmd = NULL;
  }
}

// Just records the flag. Sending resumes because the open state's row runs avdt_ccb_snd_msg right
// after this.
void avdt_ccb_cong_state(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  p_ccb->cong = p_data->llcong;
}

void avdt_ccb_ret_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  /* One expiry is the limit: the command is never sent again. */
  p_ccb->ret_count++;
  p_ccb->ret_count = 0;
  UINT8 err_code = AVDT_ERR_TIMEOUT;
  avdt_ccb_cmd_fail(p_ccb, (tAVDT_CCB_EVT *)&err_code);
  // Called directly because the timeout row has no second action; without it the queue would stand
  // still until some other event.
  avdt_ccb_snd_cmd(p_ccb, NULL);
}

void avdt_ccb_snd_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  // A new command waits until the channel is free, no message is partly sent and no earlier
  // command is outstanding. The loop repeats just when a command failed for lack of a buffer.
  while (!p_ccb->cong && p_ccb->p_curr_msg == NULL && p_ccb->p_curr_cmd == NULL) {
    BT_HDR *p_msg = (BT_HDR *)GKI_dequeue(&p_ccb->cmd_q);
    if (p_msg == NULL)
      return;
    // Header, offset area and payload are all copied. With an offset of 20 and a payload of 2,
    // that is BT_HDR_SIZE + 22 bytes.
    UINT16 size = (UINT16)(BT_HDR_SIZE + p_msg->offset + p_msg->len);
    BT_HDR *p_copy = (BT_HDR *)GKI_getpoolbuf(AVDT_CMD_POOL_ID);
    if (p_copy != NULL && GKI_get_buf_size(p_copy) < size) {
      GKI_freebuf(p_copy);
      p_copy = NULL;
    }
    if (p_copy != NULL) {
      memcpy(p_copy, p_msg, size);
      // The original is handed over to avdt_msg_send, so the block keeps the copy to know what is
      // outstanding and whom to tell if it fails.
      p_ccb->p_curr_cmd = p_copy;
      avdt_msg_send(p_ccb, p_msg);
      return;
    }
    /* No room to keep the command while it is outstanding: it fails as if the channel had
     * lost it, so that its requester is told, and the next one is tried. */
    AVDT_TRACE_ERROR("avdt_ccb_snd_cmd no buffer for the command's copy");
    // Making it current lets avdt_ccb_cmd_fail report and free it; that also empties the slot, so
    // the loop can go on.
    p_ccb->p_curr_cmd = p_msg;
    UINT8 err_code = AVDT_ERR_SIG_LOST;
    avdt_ccb_cmd_fail(p_ccb, (tAVDT_CCB_EVT *)&err_code);
  }
}

void avdt_ccb_snd_msg(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  if (p_ccb->cong)
    return;
  // A partly sent message has to be finished first, as its remaining fragments must not be mixed
  // with another message; NULL asks to continue it. Queued responses follow, and commands come
  // last.
  if (p_ccb->p_curr_msg != NULL)
    avdt_msg_send(p_ccb, NULL);
  if (p_ccb->p_curr_msg == NULL) {
    BT_HDR *p_msg;
    while (!p_ccb->cong && (p_msg = (BT_HDR *)GKI_dequeue(&p_ccb->rsp_q)) != NULL) {
      if (avdt_msg_send(p_ccb, p_msg))
        break;
    }
  }
  // Safe to call whatever happened above, since avdt_ccb_snd_cmd tests congestion and the
  // unfinished message itself.
  avdt_ccb_snd_cmd(p_ccb, NULL);
}

// The flag is read once the old channel reports closed, in avdt_ccb_chk_reconn.
void avdt_ccb_set_reconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  p_ccb->reconn = TRUE;
}

void avdt_ccb_clr_reconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  p_ccb->reconn = FALSE;
}

void avdt_ccb_chk_reconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  if (p_ccb->reconn) {
    p_ccb->reconn = FALSE;
    // The command that was outstanding on the old channel is lost and fails, but cmd_q is kept:
    // those commands go out when the new channel opens.
    avdt_ccb_clear_ccb(p_ccb);
    UINT8 err_code = AVDT_ERR_SIG_LOST;
    avdt_ccb_cmd_fail(p_ccb, (tAVDT_CCB_EVT *)&err_code);
    // The driver has already stored IDLE, so this event finds the idle row that opens the channel
    // and moves to OPENING.
    avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, NULL);
  } else {
    avdt_ccb_clear_cmds(p_ccb, p_data);
    avdt_ccb_ll_closed(p_ccb, p_data);
  }
}

void avdt_ccb_chk_timer(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  // The block has one timer entry for several uses, so it is stopped only when it runs as the idle
  // timer; a response timeout must keep running.
  if (p_ccb->timer_entry.in_use && p_ccb->timer_entry.event == BTU_TTYPE_AVDT_CCB_IDLE)
    btu_stop_timer(&p_ccb->timer_entry);
}

void avdt_ccb_set_conn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // The request's fields are read before the header is cleared below, because both occupy the same
  // event storage. The security level is set here too, ahead of the channel open that follows in
  // the idle row.
  p_ccb->p_conn_cback = p_data->connect.p_cback;
  BTM_SetSecurityLevel(TRUE, "", AVDT_SEC_SERVICE_SIG, p_data->connect.sec_mask, AVDT_PSM,
                       AVDT_SEC_PROTO, AVDT_CHAN_SIG);
  /* A connect request does not say who opened the channel: a connect report that follows
   * from this same event tells "we did". */
  memset(&p_data->msg.hdr, 0, sizeof(p_data->msg.hdr));
}

void avdt_ccb_set_disconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // Without a new callback the one from the connect request stays, and it receives the disconnect
  // report.
  if (p_data != NULL && p_data->disconnect.p_cback != NULL)
    p_ccb->p_conn_cback = p_data->disconnect.p_cback;
}

void avdt_ccb_do_disconn(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  // Outstanding work is failed before the close is requested, so requesters need not wait for the
  // channel to report closed.
  avdt_ccb_clear_cmds(p_ccb, p_data);
  avdt_ccb_chan_close(p_ccb, p_data);
}

void avdt_ccb_ll_closed(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdt_ccb_clear_cmds(p_ccb, p_data);
  // The callback and the address are taken out now because avdt_ccb_dealloc zeroes the block. A
  // peer without its own callback is reported to the general one.
  tAVDT_CTRL_CBACK *p_cback = p_ccb->p_conn_cback;
  if (p_cback == NULL)
    p_cback = avdt_cb.p_conn_cback;
  BD_ADDR bd_addr;
  memcpy(bd_addr, p_ccb->peer_addr, BD_ADDR_LEN);
  // Released before the report, so that the callback finds the block free and may connect again at
  // once. An attempt that fails while opening ends here as well and gives the same disconnect
  // report.
  avdt_ccb_dealloc(p_ccb, NULL);
  if (p_cback != NULL) {
    tAVDT_CTRL avdt_ctrl;
    memset(&avdt_ctrl, 0, sizeof(avdt_ctrl));
    (*p_cback)(0, bd_addr, AVDT_DISCONNECT_IND_EVT, &avdt_ctrl);
  }
}

void avdt_ccb_ll_opened(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  p_ccb->ll_opened = TRUE;
  // The general callback is stored in the block, so the later disconnect report goes to the same
  // place as this connect report.
  if (p_ccb->p_conn_cback == NULL)
    p_ccb->p_conn_cback = avdt_cb.p_conn_cback;
  if (p_ccb->p_conn_cback != NULL) {
    tAVDT_CTRL avdt_ctrl;
    memset(&avdt_ctrl, 0, sizeof(avdt_ctrl));
    // Passes on which side opened the channel; without event data it is 0, the same value a
    // connect request leaves behind in avdt_ccb_set_conn.
    avdt_ctrl.hdr.err_param = (p_data != NULL) ? p_data->msg.hdr.err_param : 0;
    (*p_ccb->p_conn_cback)(0, p_ccb->peer_addr, AVDT_CONNECT_IND_EVT, &avdt_ctrl);
  }
}
