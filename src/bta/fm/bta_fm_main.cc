/* FM receiver module: control block, configuration, the state machine and the generic
 * completion, refusal and request-saving rules. */
#include <string.h>

#include "bta/fm/bta_fm_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

tBTA_FM_CB bta_fm_cb;
tBTA_FM_CB *bta_fm_init_fm_cb;

static const tBTA_FM_CFG bta_fm_cfg = {
    {
        {23500, 44000, 0x40, 200}, /* 87.5-108 MHz, 75 us */
        {23500, 44000, 0, 100},    /* 87.5-108 MHz, 50 us */
        {12000, 26000, 0, 100},    /* 76-90 MHz */
        {1800, 44000, 0x40, 100},  /* 65.8-108 MHz */
        {12000, 44000, 0x40, 100}, /* 76-108 MHz */
    },
    3000,  /* audio-quality poll period, ms */
    10000, /* RDS read period, ms */
    300,   /* wait after powering the receiver on, ms */
    8,     /* RDS units before the RDS interrupt */
    30,    /* stations of a multi-station search */
};
const tBTA_FM_CFG *p_bta_fm_cfg = &bta_fm_cfg;
const UINT16 bta_fm_sch_step_size[2] = {100, 50};
INT32 bta_fm_aud_timer_value = 3000;

/* The enable request that the controller-error recovery repeats without arguments. */
static struct {
  tBTA_FM_CBACK *p_cback;
  tBTA_FM_FUNC_MASK func_mask;
  UINT8 app_id;
} bta_fm_last_enable;

/* The recovery's enable that came while its disable was still under way: it runs once the
 * receiver is off. */
static BOOLEAN bta_fm_enable_after_disable;

/* Whether a disable runs or waits in the queue, up to the receiver being off. */
static BOOLEAN bta_fm_disabling(const tBTA_FM_CB *p_cb) {
  return p_cb->enabled &&
         ((p_cb->pending_evt & 0x7F) == BTA_FM_DISABLE_EVT ||
          (p_cb->q_waiting && p_cb->q_evt_data.hdr.event == BTA_FM_API_DISABLE_EVT));
}

/* The recovery's enable (one without a callback) that meets its own disable still under way
 * waits for it to end: answered busy, it would leave the receiver off. */
static BOOLEAN bta_fm_defer_enable(const tBTA_FM_CB *p_cb, const tBTA_FM_DATA *p_data) {
  if (p_data->hdr.event != BTA_FM_API_ENABLE_EVT || p_data->enable.p_cback != NULL ||
      !bta_fm_disabling(p_cb))
    return FALSE;
  APPL_TRACE_DEBUG("bta_fm: the enable follows the disable under way");
  bta_fm_enable_after_disable = TRUE;
  return TRUE;
}

/* The switch-off ended: the recovery's enable that waited for it goes now, through the system
 * manager's recovery, which tries it again while no buffer carries it. */
void bta_fm_disabled(void) {
  if (!bta_fm_enable_after_disable)
    return;
  bta_fm_enable_after_disable = FALSE;
  bta_sys_hw_recover_enable(BTA_SYS_HW_FMRX);
}

typedef void (*tBTA_FM_ACTION)(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);

enum {
  BTA_FM_ENABLE,
  BTA_FM_DISABLE,
  BTA_FM_SCAN_FREQ,
  BTA_FM_TUNE_FREQ,
  BTA_FM_ABORT,
  BTA_FM_READ_RDS,
  BTA_FM_VSC_CMPL,
  BTA_FM_DISABLE_CMPL,
  BTA_FM_SET_RDS_MODE,
  BTA_FM_SET_AUD_MODE,
  BTA_FM_SET_AUDIO_PATH,
  BTA_FM_UPDATE_AUD_DATA,
  BTA_FM_FLAG_TOUT,
  BTA_FM_LIVE_UPDATE,
  BTA_FM_INT_CMPL,
  BTA_FM_SET_DEEMPHASIS,
  BTA_FM_Q_EVT,
  BTA_FM_NEXT_INQ,
  BTA_FM_CUR_FREQ,
  BTA_FM_CHECK_RDS,
  BTA_FM_MUTE_AUD,
  BTA_FM_FIND_AF,
  BTA_FM_AF_JUMP,
  BTA_FM_JUMP_CMPL,
  BTA_FM_AF_ABORT,
  BTA_FM_SET_STEP,
  BTA_FM_API_ENABLE,
  BTA_FM_INIT_DELAY,
  BTA_FM_SET_REGION,
  BTA_FM_DO_NFE,
  BTA_FM_CHG_RDS_TYPE,
  BTA_FM_PROC_VSE,
  BTA_FM_PROC_VSC,
  BTA_FM_CFG_BLEND_MUTE,
  BTA_FM_VOLUME_CTRL,
  BTA_FM_NOTIFY,
  BTA_FM_RESTART_RDS_READ_TIMER,
  BTA_FM_NUM_ACTIONS
};

static const tBTA_FM_ACTION bta_fm_action[BTA_FM_NUM_ACTIONS] = {
    bta_fm_enable,          bta_fm_disable,         bta_fm_scan_freq,
    bta_fm_tune_freq,       bta_fm_abort,           bta_fm_read_rds,
    bta_fm_vsc_cmpl,        bta_fm_disable_cmpl,    bta_fm_set_rds_mode,
    bta_fm_set_aud_mode,    bta_fm_set_audio_path,  bta_fm_update_aud_data,
    bta_fm_flag_tout,       bta_fm_live_update,     bta_fm_int_cmpl,
    bta_fm_set_deemphasis,  bta_fm_q_evt,           bta_fm_next_inq,
    bta_fm_cur_freq,        bta_fm_check_rds,       bta_fm_mute_aud,
    bta_fm_find_af,         bta_fm_af_jump,         bta_fm_jump_cmpl,
    bta_fm_af_abort,        bta_fm_set_step,        bta_fm_api_enable,
    bta_fm_init_delay,      bta_fm_set_region,      bta_fm_do_nfe,
    bta_fm_chg_rds_type,    bta_fm_proc_vse,        bta_fm_proc_vsc,
    bta_fm_cfg_blend_mute,  bta_volume_ctrl,        bta_fm_notify,
    bta_fm_restart_rds_read_timer,
};

/* One cell of the state table: the action (or none) and the next state (or no change). */
typedef struct {
  UINT8 action;
  UINT8 next;
} tBTA_FM_ST_ENTRY;

#define X_ {BTA_FM_NUM_ACTIONS, BTA_FM_NUM_STATES} /* ignored */
#define A_(a) {BTA_FM_##a, BTA_FM_NUM_STATES}       /* action, same state */
#define T_(a, s) {BTA_FM_##a, BTA_FM_##s##_ST}     /* action, then that state */

/* Rows: events 9728-9764; columns: IDLE ACTIVE BUSY MAINT QUEUE JUMP SEARCH. */
static const tBTA_FM_ST_ENTRY bta_fm_st_tbl[BTA_FM_NUM_EVTS][BTA_FM_NUM_STATES] = {
    /* API_ENABLE */ {T_(API_ENABLE, ACTIVE), A_(NOTIFY), A_(NOTIFY), A_(NOTIFY), A_(NOTIFY), A_(NOTIFY), A_(NOTIFY)},
    /* API_DISABLE */ {X_, T_(DISABLE, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(Q_EVT), A_(Q_EVT), A_(Q_EVT)},
    /* API_READ_RDS */ {X_, T_(READ_RDS, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_SFREQ */ {X_, T_(SCAN_FREQ, SEARCH), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_TFREQ */ {X_, T_(TUNE_FREQ, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_AUD_MODE */ {X_, T_(SET_AUD_MODE, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_MUTE */ {X_, T_(MUTE_AUD, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(Q_EVT)},
    /* API_SCANSTEP */ {X_, T_(SET_STEP, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_RDS_MODE */ {X_, T_(SET_RDS_MODE, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_AUD_PATH */ {X_, T_(SET_AUDIO_PATH, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_AUD_DATA */ {X_, A_(LIVE_UPDATE), A_(LIVE_UPDATE), T_(Q_EVT, QUEUE), A_(LIVE_UPDATE), A_(Q_EVT), A_(LIVE_UPDATE)},
    /* API_DEEMPHA */ {X_, T_(SET_DEEMPHASIS, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_SET_REG */ {X_, T_(SET_REGION, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_NFE */ {X_, T_(DO_NFE, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_RDS_TYPE */ {X_, T_(CHG_RDS_TYPE, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_BLEND_MUTE */ {X_, T_(CFG_BLEND_MUTE, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_VOLUME */ {X_, T_(VOLUME_CTRL, BUSY), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* API_COMBO_SFREQ */ {X_, T_(SCAN_FREQ, SEARCH), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(NOTIFY), A_(Q_EVT), A_(NOTIFY)},
    /* INT_ENABLE */ {X_, T_(ENABLE, BUSY), X_, X_, X_, X_, X_},
    /* VSC_CMPL */ {X_, X_, A_(VSC_CMPL), A_(VSC_CMPL), A_(VSC_CMPL), A_(VSC_CMPL), A_(VSC_CMPL)},
    /* INT_DISABLE */ {X_, T_(DISABLE_CMPL, IDLE), X_, X_, X_, X_, X_},
    /* INT_CMPL */ {X_, X_, T_(INT_CMPL, ACTIVE), T_(INT_CMPL, ACTIVE), T_(NEXT_INQ, ACTIVE), A_(JUMP_CMPL), A_(INT_CMPL)},
    /* RDS_FLAG_TOUT */ {X_, X_, A_(FLAG_TOUT), A_(FLAG_TOUT), A_(FLAG_TOUT), A_(FLAG_TOUT), A_(FLAG_TOUT)},
    /* UPD_TOUT */ {X_, T_(UPDATE_AUD_DATA, MAINT), A_(LIVE_UPDATE), A_(LIVE_UPDATE), A_(LIVE_UPDATE), X_, X_},
    /* RDS_READ_TOUT */ {X_, T_(READ_RDS, MAINT), T_(Q_EVT, QUEUE), T_(Q_EVT, QUEUE), A_(RESTART_RDS_READ_TIMER), X_, X_},
    /* INTRP */ {X_, X_, A_(CUR_FREQ), X_, A_(CUR_FREQ), A_(CUR_FREQ), A_(CUR_FREQ)},
    /* RDS_CHK_TOUT */ {X_, X_, X_, X_, X_, X_, A_(SCAN_FREQ)},
    /* RDS_SCAN */ {X_, X_, X_, X_, X_, X_, A_(CHECK_RDS)},
    /* SCAN_CMPL */ {X_, X_, X_, X_, X_, X_, T_(NEXT_INQ, ACTIVE)},
    /* API_ABORT */ {X_, X_, X_, X_, X_, A_(AF_ABORT), A_(ABORT)},
    /* INT_AF_JUMP */ {X_, T_(FIND_AF, JUMP), X_, T_(Q_EVT, QUEUE), X_, X_, X_},
    /* AUD_PAUSE */ {X_, X_, X_, X_, X_, A_(AF_JUMP), X_},
    /* AF_NEXT_ATMP */ {X_, X_, X_, X_, X_, A_(FIND_AF), X_},
    /* AF_JUMP_CMPL */ {X_, X_, X_, X_, X_, T_(NEXT_INQ, ACTIVE), X_},
    /* ENABLE_TOUT */ {X_, X_, A_(INIT_DELAY), X_, A_(INIT_DELAY), A_(CUR_FREQ), X_},
    /* VSE */ {X_, A_(PROC_VSE), A_(PROC_VSE), A_(PROC_VSE), A_(PROC_VSE), A_(PROC_VSE), A_(PROC_VSE)},
    /* VSC */ {X_, A_(PROC_VSC), A_(PROC_VSC), A_(PROC_VSC), A_(PROC_VSC), A_(PROC_VSC), A_(PROC_VSC)},
};

#undef X_
#undef A_
#undef T_

void bta_fm_sm_execute(tBTA_FM_CB *p_cb, UINT16 event, tBTA_FM_DATA *p_data) {
  UINT16 i = (UINT16)(event - BTA_FM_EVT_BASE);
  if (event < BTA_FM_EVT_BASE || i >= BTA_FM_NUM_EVTS || p_cb->state >= BTA_FM_NUM_STATES)
    return;
  const tBTA_FM_ST_ENTRY *e = &bta_fm_st_tbl[i][p_cb->state];
  APPL_TRACE_EVENT("bta_fm_sm_execute state %d event %d", p_cb->state, event);
  if (e->action >= BTA_FM_NUM_ACTIONS)
    return;
  if (e->next < BTA_FM_NUM_STATES)
    p_cb->state = e->next;
  bta_fm_action[e->action](p_cb, p_data);
}

BOOLEAN bta_fm_hdl_event(BT_HDR *p_msg) {
  /* A disable that comes after the recovery's enable was deferred is the later word: that
   * enable no longer follows the switch-off. */
  if (p_msg->event == BTA_FM_API_DISABLE_EVT)
    bta_fm_enable_after_disable = FALSE;
  bta_fm_sm_execute(&bta_fm_cb, p_msg->event, (tBTA_FM_DATA *)p_msg);
  return TRUE;
}

/* ---- Enabling from idle ---- */
void bta_fm_api_enable(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  if (p_cb->enabled) {
    bta_fm_defer_enable(p_cb, p_data);
    return;
  }
  bta_sys_stop_timer(&p_cb->fm_reg_timer);
  bta_sys_stop_timer(&p_cb->aud_timer);
  bta_sys_stop_timer(&p_cb->rds_read_timer);
  bta_sys_stop_timer(&p_cb->af_cb.ber_low_timer);
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->state = BTA_FM_ACTIVE_ST;
  p_cb->enabled = TRUE;
  /* A request without a callback (the recovery after a controller error) repeats the last
   * enable; any other is taken as it stands. */
  if (p_data->enable.p_cback != NULL) {
    bta_fm_last_enable.p_cback = p_data->enable.p_cback;
    bta_fm_last_enable.func_mask = p_data->enable.func_mask;
    bta_fm_last_enable.app_id = p_data->enable.app_id;
  }
  p_cb->p_cback = bta_fm_last_enable.p_cback;
  p_cb->func_mask = bta_fm_last_enable.func_mask;
  p_cb->app_id = bta_fm_last_enable.app_id;
  bta_fm_sm_execute(p_cb, BTA_FM_INT_ENABLE_EVT, p_data);
}

/* ---- Completion ---- */
static void bta_fm_cback(tBTA_FM_CB *p_cb, tBTA_FM_EVT event, tBTA_FM *p_data) {
  if (p_cb->p_cback)
    p_cb->p_cback(event, p_data);
}

/* Builds the completion's record; FALSE when the event has no callback here. */
static BOOLEAN bta_fm_cmpl_data(tBTA_FM_CB *p_cb, UINT8 evt, tBTA_FM *p_data) {
  memset(p_data, 0, sizeof(*p_data));
  p_data->status = p_cb->status;
  switch (evt) {
    case BTA_FM_AUD_MODE_EVT:
      p_data->mode_info.audio_mode = p_cb->audio_mode;
      break;
    case BTA_FM_MUTE_AUD_EVT:
      p_data->mute_stat.is_mute = (p_cb->aud_ctrl & 0x02) ? TRUE : FALSE;
      break;
    case BTA_FM_SCAN_STEP_EVT:
      p_data->scan_step = p_cb->sch_step;
      break;
    case BTA_FM_RDS_MODE_EVT:
      p_data->rds_mode.rds_on = p_cb->rds_af_mode & 0x01;
      p_data->rds_mode.af_on = (p_cb->rds_af_mode >> 4) & 0x01;
      break;
    case BTA_FM_SET_DEEMPH_EVT:
      p_data->deemphasis.time_const = (UINT8)(p_cb->aud_ctrl & 0x40);
      break;
    case BTA_FM_SET_REGION_EVT:
      p_data->region_info.region = p_cb->region;
      break;
    case BTA_FM_NFL_EVT:
      p_data->nfloor.rssi = p_cb->nfloor;
      break;
    case BTA_FM_RDS_TYPE_EVT:
      p_data->rds_type.type = (p_cb->func_mask >> 5) & 0x01;
      break;
    case BTA_FM_VOLUME_EVT:
      p_data->volume.volume = p_cb->volume;
      break;
    case BTA_FM_TUNE_EVT:
    case BTA_FM_AF_JMP_EVT:
      p_data->chnl_info.rssi = p_cb->rssi;
      p_data->chnl_info.freq = bta_fm_chip_to_api(p_cb->freq);
      break;
    case BTA_FM_AUD_DATA_EVT:
      p_data->audio_data.rssi = p_cb->rssi;
      p_data->audio_data.audio_mode = (tBTA_FM_AUDIO_QUALITY)(
          p_cb->fm_signal | (p_cb->audio_mode == BTA_FM_AUTO_MODE ? BTA_FM_BLEND_ACTIVE : 0));
      break;
    default:
      break;
  }
  return TRUE;
}

void bta_fm_int_cmpl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *) {
  if (!(p_cb->pending_evt & 0x80) || p_cb->pending_evt == 0xFF)
    return;
  UINT8 evt = p_cb->pending_evt & 0x7F;
  p_cb->pending_evt = evt;
  tBTA_FM data;
  BOOLEAN report = TRUE;
  switch (evt) {
    case BTA_FM_DISABLE_EVT:
      /* Reported when the system manager has powered the receiver off. */
      bta_fm_post_msg(BTA_FM_INT_DISABLE_EVT, NULL);
      return;
    case BTA_FM_RDS_UPD_EVT:
      if (p_cb->maint_mask & BTA_FM_INT_RDS) {
        if ((p_cb->rds_af_mode & 1) && p_bta_fm_cfg->rds_timer_value > 0)
          bta_sys_start_timer(&p_cb->rds_read_timer, BTA_FM_RDS_READ_TOUT_EVT,
                              p_bta_fm_cfg->rds_timer_value);
        report = FALSE;
      }
      break;
    case BTA_FM_SEARCH_EVT:
      bta_fm_sch_step_cmpl(p_cb);
      return;
    case BTA_FM_SEARCH_CMPL_EVT:
      bta_fm_sch_end_cmpl(p_cb);
      return;
    case BTA_FM_TUNE_EVT:
      bta_sys_stop_timer(&p_cb->af_cb.ber_low_timer);
      memset(&p_cb->af_cb, 0, sizeof(p_cb->af_cb));
      if (p_cb->status == BTA_FM_OK)
        bta_fm_reset_af_filters(p_cb);
      break;
    case BTA_FM_AUD_DATA_EVT:
      bta_fm_aud_data_cmpl(p_cb, FALSE);
      report = p_cb->rssi != 0 && (p_cb->live_upd_on & BTA_FM_LIVE_CLIENT);
      break;
    case BTA_FM_AF_JMP_EVT:
      report = p_cb->status <= BTA_FM_SCAN_RSSI_LOW;
      break;
    default:
      break;
  }
  bta_fm_cmpl_data(p_cb, evt, &data);
  p_cb->status = BTA_FM_OK;
  p_cb->pending_evt = 0xFF;
  if (report)
    bta_fm_cback(p_cb, evt, &data);
}

/* ---- Refusing and saving requests ---- */
static void bta_fm_busy(tBTA_FM_CB *p_cb, UINT16 req_event) {
  if (req_event > BTA_FM_API_COMBO_SFREQ_EVT || req_event < BTA_FM_EVT_BASE)
    return;
  tBTA_FM_EVT evt = req_event == BTA_FM_API_COMBO_SFREQ_EVT
                        ? BTA_FM_SEARCH_CMPL_EVT
                        : (tBTA_FM_EVT)(req_event - BTA_FM_EVT_BASE);
  tBTA_FM data;
  memset(&data, 0, sizeof(data));
  data.status = BTA_FM_BUSY;
  bta_fm_cback(p_cb, evt, &data);
}

void bta_fm_notify(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  if (!bta_fm_defer_enable(p_cb, p_data))
    bta_fm_busy(p_cb, p_data->hdr.event);
}

void bta_fm_q_evt(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  /* The one saved request a later one replaces is answered busy rather than lost. */
  if (p_cb->q_waiting)
    bta_fm_busy(p_cb, p_cb->q_evt_data.hdr.event);
  /* Requests are taken at the module's message size; the timers' own events are bare
   * headers. */
  if (p_data->hdr.event <= BTA_FM_API_COMBO_SFREQ_EVT || p_data->hdr.event == BTA_FM_API_ABORT_EVT) {
    memcpy(&p_cb->q_evt_data, p_data, BTA_FM_MSG_SIZE);
  } else {
    memset(&p_cb->q_evt_data, 0, sizeof(p_cb->q_evt_data));
    p_cb->q_evt_data.hdr = p_data->hdr;
  }
  p_cb->q_waiting = TRUE;
  if (p_data->hdr.event == BTA_FM_API_DISABLE_EVT && p_cb->pending_evt == BTA_FM_SEARCH_EVT &&
      !p_cb->sch_abort)
    bta_fm_abort(p_cb, p_data);
}

void bta_fm_next_inq(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data) {
  if (!p_cb->q_waiting) {
    /* Nothing saved: the operation's own completion still has to be made. */
    if (p_data && p_data->hdr.event == BTA_FM_INT_CMPL_EVT)
      bta_fm_int_cmpl(p_cb, p_data);
    return;
  }
  if ((p_cb->pending_evt & 0x7F) != BTA_FM_AF_JMP_EVT)
    bta_fm_int_cmpl(p_cb, p_data);
  if (p_cb->enabled)
    bta_fm_post_msg(0, &p_cb->q_evt_data);
  p_cb->q_waiting = FALSE;
}
