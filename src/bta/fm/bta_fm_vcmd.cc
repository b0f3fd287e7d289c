/* FM receiver register access: the queue of register commands (one outstanding at the
 * controller at a time), their completions back into the state machine, the receiver's
 * interrupt and the interpretation of the values read. */
#include <string.h>

#include "bta/fm/bta_fm_co.h"
#include "bta/fm/bta_fm_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"

// Register reads and writes wait in a ring in bta_fm_cb: head is the oldest unfinished command,
// next the first one not yet sent, rear the first free slot. bta_fm_vcmd_enq sends at once if
// nothing is outstanding; otherwise the command waits for bta_fm_vsc_cmpl. The controller
// callbacks only post messages, and bta_fm_proc_vsc later matches a completion with head, stores
// the values read and runs the state machine. Bit 0x80 of pending_evt marks the operation as done,
// and bta_fm_vcmd_error uses the same bit to end one early.
#define BTA_FM_Q_NEXT(i) ((UINT8)(((i) + 1) % BTA_FM_VCMD_Q_SIZE))

/* ---- Queue primitives ---- */
BOOLEAN bta_fm_vcmd_empty(void) {
  return bta_fm_cb.vcmd_q.head == bta_fm_cb.vcmd_q.rear;
}

BOOLEAN bta_fm_vcmd_no_pending(void) {
  return bta_fm_cb.vcmd_q.head == bta_fm_cb.vcmd_q.next;
}

BOOLEAN bta_fm_vcmd_pending(UINT8 *p_i2c) {
  tBTA_FM_VCMD_Q *q = &bta_fm_cb.vcmd_q;
  if (q->head == q->next)
    return FALSE;
  if (p_i2c)
    *p_i2c = q->cmd[q->head].i2c_addr;
  return TRUE;
}

UINT8 bta_fm_vcmd_deq(UINT8 *p_i2c_addr) {
  tBTA_FM_VCMD_Q *q = &bta_fm_cb.vcmd_q;
  if (q->head == q->rear)
    return 0;
  UINT8 chk_type = q->cmd[q->head].chk_type;
  if (p_i2c_addr)
    *p_i2c_addr = q->cmd[q->head].i2c_addr;
  // An unsent head has to push next along with it, or next would fall behind head and the removed
  // command would still look outstanding.
  if (q->next == q->head)
    q->next = BTA_FM_Q_NEXT(q->next);
  q->head = BTA_FM_Q_NEXT(q->head);
  return chk_type;
}

// Copies out the command at next and makes it outstanding by advancing next; head stays until the
// completion. p_data needs room for the whole data array, whatever length is returned.
BOOLEAN bta_fm_vcmd_qhead(UINT8 *p_i2c_addr, UINT8 *p_data, UINT8 *vcmd_type, UINT8 *length) {
  tBTA_FM_VCMD_Q *q = &bta_fm_cb.vcmd_q;
  if (q->next == q->rear)
    return FALSE;
  const tBTA_FM_VCMD_DATA *c = &q->cmd[q->next];
  *p_i2c_addr = c->i2c_addr;
  *vcmd_type = c->chk_type & BTA_FM_CHK_READ;
  // A read sends one byte, the number of bytes wanted. A write takes its length from bits 4 to 6
  // of chk_type, so 0x28 gives 2.
  if (c->chk_type & BTA_FM_CHK_READ) {
    *length = 1;
  } else {
    *length = (c->chk_type >> 4) & 7;
    if (*length > 4)
      *length = 4;
  }
  memcpy(p_data, c->data, sizeof(c->data));
  q->next = BTA_FM_Q_NEXT(q->next);
  return TRUE;
}

/* Sends the command at `next`, register 0xF9 with the configuration as it stands now. */
static void bta_fm_vcmd_send_next(void) {
  UINT8 reg, data[4], dir, len;
  if (!bta_fm_vcmd_qhead(&reg, data, &dir, &len))
    return;
  if (reg == BTA_FM_REG_BLEND_MUTE && dir == 0)
    bta_fm_snd_vendor_cmd(reg, bta_fm_cb.blend_mute_cfg, dir, sizeof(bta_fm_cb.blend_mute_cfg));
  else
    bta_fm_snd_vendor_cmd(reg, data, dir, len);
}

void bta_fm_vcmd_enq(UINT8 i2c_addr, const UINT8 *p_data, UINT8 chk_type) {
  tBTA_FM_VCMD_Q *q = &bta_fm_cb.vcmd_q;
  if (BTA_FM_Q_NEXT(q->rear) == q->head) {
    /* A full ring would look empty: the command is refused and the operation ends. */
    APPL_TRACE_ERROR("bta_fm_vcmd_enq: queue full, register 0x%02x dropped", i2c_addr);
    bta_fm_vcmd_error(&bta_fm_cb);
    return;
  }
  tBTA_FM_VCMD_DATA *c = &q->cmd[q->rear];
  memset(c->data, 0, sizeof(c->data));
  UINT8 n = (chk_type >> 4) & 7;
  if (n > sizeof(c->data))
    n = sizeof(c->data);
  if (p_data)
    memcpy(c->data, p_data, n);
  c->i2c_addr = i2c_addr;
  c->chk_type = chk_type;
  q->rear = BTA_FM_Q_NEXT(q->rear);
  // The entry is already stored, so the send finds it. A failed send runs bta_fm_vcmd_error within
  // this call, and the queue can be empty on return.
  if (bta_fm_vcmd_no_pending())
    bta_fm_vcmd_send_next();
}

/* ---- Queueing functions ---- */
void bta_fm_vnd_cmd_write_1b(UINT8 reg_addr, UINT8 data, UINT8 param) {
  bta_fm_vcmd_enq(reg_addr, &data, (UINT8)(param | 0x10));
}

void bta_fm_vnd_cmd_write_2b(UINT8 reg_addr, UINT16 data, UINT8 param) {
  UINT8 b[2] = {(UINT8)data, (UINT8)(data >> 8)};
  bta_fm_vcmd_enq(reg_addr, b, (UINT8)(param | 0x20));
}

void bta_fm_write_search_boundary(UINT16 upper_bound, UINT16 lower_bound, UINT8 param) {
  UINT8 b[4] = {(UINT8)upper_bound, (UINT8)(upper_bound >> 8), (UINT8)lower_bound,
                (UINT8)(lower_bound >> 8)};
  bta_fm_vcmd_enq(BTA_FM_REG_SRCH_BOUND, b, (UINT8)(param | 0x40));
}

// The wanted length becomes the command's single data byte, which bta_fm_proc_vsc reads back to
// judge the reply. BTA_FM_PARAM_CHK works inversely: when it is set, the values read are not
// interpreted.
void bta_fm_vnd_cmd_read(UINT8 reg_addr, UINT8 param, UINT8 length) {
  UINT8 chk = (UINT8)(0x10 | (param & BTA_FM_CHK_END) | BTA_FM_CHK_READ);
  if (!(param & BTA_FM_PARAM_CHK))
    chk |= BTA_FM_CHK_CHECK;
  bta_fm_vcmd_enq(reg_addr, &length, chk);
}

void bta_fm_vnd_cmd_queue(UINT8 reg_addr, UINT8 chk_type) {
  bta_fm_vcmd_enq(reg_addr, NULL, chk_type);
}

void bta_fm_snd_vendor_cmd(UINT8 reg_addr, UINT8 *data, UINT8 read_write, UINT8 length) {
  UINT8 *p = (UINT8 *)GKI_getbuf((UINT16)(length + 4));
  tBTM_STATUS st = BTM_NO_RESOURCES;
  if (p != NULL) {
    p[0] = reg_addr;
    p[1] = read_write;
    if (length)
      memcpy(p + 2, data, length);
    st = BTM_VendorSpecificCommand(BTA_FM_VSC_OPCODE, (UINT8)(length + 2), p, bta_fm_i2c_cback);
    GKI_freebuf(p);
  }
  if (st == BTM_NO_RESOURCES) {
    /* Nothing will complete this command: end the operation now rather than wait. */
    APPL_TRACE_ERROR("bta_fm_snd_vendor_cmd: register 0x%02x not sent", reg_addr);
    bta_fm_vcmd_error(&bta_fm_cb);
  }
}

// Reads the flag register ahead of the mask write, with the discard flag set so that
// bta_fm_proc_flag drops that status instead of posting events for it. The timer is started only
// when cmd_flag is 0.
void bta_fm_set_mask(UINT16 mask, UINT8 cmd_flag, UINT16 event, INT32 timer_val) {
  bta_fm_cb.fm_rds_flag |= BTA_FM_FLAG_DISCARD;
  UINT8 len = 2;
  bta_fm_vcmd_enq(BTA_FM_REG_FLAG, &len, 0x19);
  UINT8 b[2] = {(UINT8)mask, (UINT8)(mask >> 8)};
  bta_fm_vcmd_enq(BTA_FM_REG_MASK, b, (UINT8)(cmd_flag | 0x28));
  if (cmd_flag == 0)
    bta_sys_start_timer(&bta_fm_cb.fm_reg_timer, event, timer_val);
}

/* ---- Callbacks from the device manager ---- */
void bta_fm_i2c_cback(tBTM_VSC_CMPL *p) {
  tBTA_FM_VSC_CMPL *p_msg = (tBTA_FM_VSC_CMPL *)GKI_getbuf(BTA_FM_MSG_SIZE);
  if (p_msg == NULL)
    return;
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_FM_VSC_EVT;
  p_msg->vsc_data.opcode = p->opcode;
  UINT16 n = p->param_len;
  if (n > BTA_FM_VSC_PARAM_MAX)
    n = BTA_FM_VSC_PARAM_MAX;
  if (p->p_param_buf == NULL)
    n = 0;
  p_msg->vsc_data.param_len = n;
  if (n)
    memcpy(p_msg->vsc_data.param_buf, p->p_param_buf, n);
  bta_sys_sendmsg(p_msg);
}

// Only the subcode is examined here; the status itself is fetched by the register read in
// bta_fm_proc_vse. Interrupts are ignored while a mask write is awaited.
void bta_fm_rcv_intrp_cback(UINT8 len, UINT8 *p) {
  if (len == 0 || p == NULL || p[0] != BTA_FM_VSE_SUBCODE)
    return;
  if (bta_fm_cb.fm_rds_flag & BTA_FM_FLAG_MASK_WAIT)
    return;
  bta_fm_post_msg(BTA_FM_VSE_EVT, NULL);
}

// With p_data given, the event argument is not used: its header must already hold the event, and
// it must span BTA_FM_MSG_SIZE bytes. Without it, only the header is initialised.
void bta_fm_post_msg(UINT16 event, tBTA_FM_DATA *p_data) {
  tBTA_FM_DATA *p_msg = (tBTA_FM_DATA *)GKI_getbuf(BTA_FM_MSG_SIZE);
  if (p_msg == NULL)
    return;
  if (p_data) {
    memcpy(p_msg, p_data, BTA_FM_MSG_SIZE);
  } else {
    memset(&p_msg->hdr, 0, sizeof(p_msg->hdr));
    p_msg->hdr.event = event;
  }
  bta_sys_sendmsg(p_msg);
}

void bta_fm_get_chipversion(void) {
  tBTM_VERSION_INFO vers;
  memset(&vers, 0, sizeof(vers));
  if (BTM_ReadLocalVersion(&vers) == BTM_SUCCESS)
    bta_fm_cb.lmp_subversion = vers.lmp_subversion;
}

// A nonzero threshold is taken as given. 0 asks for one derived from nfl: 100 gives 81 in stereo
// mode and 90 otherwise.
UINT8 bta_fm_cal_thresh(UINT8 threshold, UINT8 nfl, tBTA_FM_AUDIO_MODE aud_mode) {
  if (threshold != 0)
    return threshold;
  return (UINT8)(aud_mode == BTA_FM_STEREO_MODE ? nfl - 19 : nfl - 10);
}

/* ---- Completions ---- */
void bta_fm_report_now(tBTA_FM_CB *p_cb) {
  p_cb->pending_evt |= 0x80;
  bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, NULL);
}

void bta_fm_vcmd_error(tBTA_FM_CB *p_cb) {
  if (p_cb->status <= 8)
    p_cb->status = BTA_FM_VCMD_ERR;
  // Pulling rear and next back to head drops the waiting commands and the outstanding one alike.
  p_cb->vcmd_q.rear = p_cb->vcmd_q.head;
  p_cb->vcmd_q.next = p_cb->vcmd_q.head;
  // The dropped commands can no longer clear these flags, and a leftover mask wait would keep
  // interrupts ignored.
  p_cb->fm_rds_flag &= (UINT8) ~(BTA_FM_FLAG_DISCARD | BTA_FM_FLAG_MASK_WAIT);
  p_cb->pending_evt |= 0x80;
  bta_fm_sm_execute(p_cb, BTA_FM_VSC_CMPL_EVT, NULL);
}

void bta_fm_vsc_cmpl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  if (bta_fm_vcmd_empty()) {
    // 0xFF also has bit 0x80 set, so it needs its own test to avoid counting as a finished
    // operation.
    if ((p_cb->pending_evt & 0x80) && p_cb->pending_evt != 0xFF)
      bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, NULL);
  } else if (bta_fm_vcmd_no_pending()) {
    bta_fm_vcmd_send_next();
  }
}

/* Registers whose reads return as many bytes as the receiver has, up to the length asked. */
static BOOLEAN bta_fm_reg_variable(UINT8 reg) {
  return reg == BTA_FM_REG_RDS_DATA || reg == BTA_FM_REG_PRESET_LIST;
}

// A completion holds the status in byte 0, the register in byte 1, the direction in byte 2 and the
// values from byte 3 on, hence the minimum of 3 bytes.
void bta_fm_proc_vsc(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  UINT8 *p = p_data->vsc_cmpl.vsc_data.param_buf;
  UINT16 len = p_data->vsc_cmpl.vsc_data.param_len;
  if (len > BTA_FM_VSC_PARAM_MAX)
    len = BTA_FM_VSC_PARAM_MAX;
  if (len < 3) {
    APPL_TRACE_ERROR("bta_fm_proc_vsc() short completion (%d bytes)", len);
    bta_fm_vcmd_error(p_cb);
    return;
  }
  if (p[0] == BTA_FM_HCI_CMD_TOUT) {
    APPL_TRACE_ERROR("bta_fm_proc_vsc() HCI command timeout");
    bta_fm_vcmd_error(p_cb);
    return;
  }
  UINT8 reg = 0;
  if (!bta_fm_vcmd_pending(&reg) || p[1] != reg) {
    APPL_TRACE_ERROR("bta_fm_proc_vsc() Not matching i2c callback");
    bta_fm_vcmd_error(p_cb);
    return;
  }
  // Taken before the dequeue moves head on. It has a meaning only for reads, whose first data byte
  // is the length asked for.
  UINT8 want = p_cb->vcmd_q.cmd[p_cb->vcmd_q.head].data[0];
  UINT8 c = bta_fm_vcmd_deq(&reg);
  UINT8 end = (c & BTA_FM_CHK_END) ? 0x80 : 0;
  BOOLEAN ok = p[0] == 0;

  if (ok && !(c & BTA_FM_CHK_CHECK)) {
    p_cb->pending_evt |= end;
    bta_fm_sm_execute(p_cb, BTA_FM_VSC_CMPL_EVT, NULL);
    return;
  }
  if (ok && (c & BTA_FM_CHK_READ)) {
    if (p[2] == 1) {
      UINT16 got = (UINT16)(len - 3);
      if (got < want && !bta_fm_reg_variable(reg)) {
        /* Fewer bytes than the register holds: nothing to interpret. */
        APPL_TRACE_ERROR("bta_fm_proc_vsc() register 0x%02x read %d of %d bytes", reg, got, want);
        bta_fm_vcmd_error(p_cb);
        return;
      }
      // Surplus bytes are cut off: with 2 asked for and 6 received, the length passed on is 3 + 2
      // = 5.
      UINT16 posted = bta_fm_check_reg_param(reg, p, (UINT16)(3 + (got < want ? got : want)));
      // The end bit is added only after the values are interpreted, because that step compares
      // pending_evt with whole event codes, which the bit would alter.
      p_cb->pending_evt |= end;
      // If an event was posted and another command is already outstanding, its completion will
      // move the queue on, so the state machine is not run here.
      if (posted != 0 && !bta_fm_vcmd_no_pending())
        return;
      bta_fm_sm_execute(p_cb, BTA_FM_VSC_CMPL_EVT, NULL);
      return;
    }
  } else if (ok) {
    if (p[2] == 0) {
      if (reg == BTA_FM_REG_MASK)
        p_cb->fm_rds_flag &= (UINT8)~BTA_FM_FLAG_MASK_WAIT;
      p_cb->pending_evt |= end;
      bta_fm_sm_execute(p_cb, BTA_FM_VSC_CMPL_EVT, NULL);
      return;
    }
  }
  /* Failed or mismatched: only a receiver without the preset-mode register is let through. */
  if (reg == BTA_FM_REG_PRESET_MODE) {
    p_cb->pending_evt |= end;
    bta_fm_sm_execute(p_cb, BTA_FM_VSC_CMPL_EVT, NULL);
    return;
  }
  bta_fm_vcmd_error(p_cb);
}

// Param 0 requests a checked read, so the status reaches bta_fm_proc_flag, and without the end bit
// the operation stays open.
void bta_fm_proc_vse(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  bta_sys_stop_timer(&p_cb->fm_reg_timer);
  bta_fm_vnd_cmd_read(BTA_FM_REG_FLAG, 0, 2);
}

/* The interrupt status: what the receiver finished or has ready. */
static UINT16 bta_fm_proc_flag(tBTA_FM_CB *p_cb, UINT16 v) {
  p_cb->fm_signal = ((v & BTA_FM_INT_STEREO) || p_cb->audio_mode == BTA_FM_STEREO_MODE)
                        ? BTA_FM_STEREO_ACTIVE
                        : BTA_FM_MONO_ACTIVE;
  if (p_cb->fm_rds_flag & (BTA_FM_FLAG_DISCARD | BTA_FM_FLAG_MASK_WAIT)) {
    // One status read uses up the discard, whereas the mask wait lasts until the mask write
    // completes.
    p_cb->fm_rds_flag &= (UINT8)~BTA_FM_FLAG_DISCARD;
    return 0;
  }
  UINT16 posted = 0;
  // A pause can come together with another event, and the later one is then returned. The cases
  // below exclude one another: a search result comes first, then a block B match, then RDS data.
  if (v & BTA_FM_INT_AUD_PAUSE) {
    posted = BTA_FM_AUD_PAUSE_EVT;
    bta_fm_post_msg(posted, NULL);
  }
  if (v & (BTA_FM_INT_SCH_CMPL | BTA_FM_INT_SCH_FAIL)) {
    p_cb->fm_rds_flag &= (UINT8)~BTA_FM_FLAG_CMD_RUNNING;
    if (v & BTA_FM_INT_SCH_FAIL) {
      p_cb->status = BTA_FM_SCAN_FAIL;
      posted = BTA_FM_INTRP_EVT;
    } else {
      p_cb->live_upd_on |= BTA_FM_LIVE_TUNED;
      posted = (p_cb->sch_rds == 1 && p_cb->pending_evt == BTA_FM_SEARCH_EVT) ? BTA_FM_RDS_SCAN_EVT
                                                                               : BTA_FM_INTRP_EVT;
    }
    bta_fm_post_msg(posted, NULL);
  } else if (v & BTA_FM_INT_BLKB_MATCH) {
    posted = BTA_FM_INTRP_EVT;
    bta_fm_post_msg(posted, NULL);
  } else if (v & BTA_FM_INT_RDS) {
    if (p_cb->sch_rds == 1)
      posted = BTA_FM_INTRP_EVT;
    else if ((p_cb->live_upd_on & BTA_FM_LIVE_TUNED) && (p_cb->rds_af_mode & 1))
      posted = BTA_FM_RDS_READ_TOUT_EVT;
    if (posted)
      bta_fm_post_msg(posted, NULL);
  }
  return posted;
}

UINT16 bta_fm_check_reg_param(UINT8 i2c_addr, UINT8 *p_param, UINT16 len) {
  tBTA_FM_CB *p_cb = &bta_fm_cb;
  UINT8 *v = p_param + 3;
  UINT16 n = len > 3 ? (UINT16)(len - 3) : 0;
  // Values arrive low byte first: 34 12 gives 0x1234. A single byte stands alone, and no bytes
  // give 0.
  UINT16 v16 = n >= 2 ? (UINT16)(v[0] | (v[1] << 8)) : (n == 1 ? v[0] : 0);
  switch (i2c_addr) {
    case BTA_FM_REG_FREQ:
      p_cb->freq = v16;
      break;
    case BTA_FM_REG_RSSI:
      p_cb->rssi = bta_fm_rssi_mag(v[0]);
      break;
    case BTA_FM_REG_FLAG:
      return bta_fm_proc_flag(p_cb, v16);
    case BTA_FM_REG_PCM_ROUTE:
      p_cb->pcm_reg = v[0];
      break;
    case BTA_FM_REG_RDS_DATA:
      if (p_cb->pending_evt != BTA_FM_SEARCH_CMPL_EVT && p_cb->pending_evt != BTA_FM_RDS_MODE_EVT)
        bta_fm_rds_data(p_cb, v, n);
      break;
    case BTA_FM_REG_AF_RESULT:
      // 0xFF marks a zero result, keeping it apart from a nonzero byte with an empty upper half:
      // 0x20 gives 2, 0x05 gives 0.
      p_cb->af_cb.jump_status = v[0] ? (UINT8)(v[0] >> 4) : 0xFF;
      break;
    case BTA_FM_REG_SNR:
      p_cb->snr = (INT8)v[0];
      break;
    case BTA_FM_REG_VOLUME:
      p_cb->volume = v16;
      break;
    case BTA_FM_REG_PRESET_MODE:
      p_cb->preset_mode = v[0];
      break;
    case BTA_FM_REG_PRESET_LIST:
      if (p_cb->pending_evt == BTA_FM_SEARCH_EVT)
        bta_fm_proc_sch_list(p_cb, v, n);
      else
        bta_fm_proc_nfe_samples(p_cb, v, n);
      break;
    default:
      APPL_TRACE_DEBUG("no checking for i2c [0x%02x]", i2c_addr);
      break;
  }
  return 0;
}
