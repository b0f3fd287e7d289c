/* Server FM module: the holder's requests 2150-2171 turned into FM module calls and answered
 * at once, the FM module's events forwarded to the holder, and the RDS decoder's items sent to
 * the holder straight from the stack task. */
#include "server/fm/zivo_sv_fm.h"

#include <string.h>

#include "bta/dm/bta_dm_api.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"

tZIVO_SV_FM_CB zivo_sv_fm_cb;

/* The FM module's events and the client events they go out as. */
static const struct {
  tBTA_FM_EVT event;
  UINT16 id;
  const char *p_name;
} zivo_sv_fm_evt_tab[] = {
    {BTA_FM_ENABLE_EVT, ZIVO_FM_MSGID_ENABLE_EVT, "BTA_FM_ENABLE_EVT"},
    {BTA_FM_DISABLE_EVT, ZIVO_FM_MSGID_DISABLE_EVT, "BTA_FM_DISABLE_EVT"},
    {BTA_FM_RDS_UPD_EVT, ZIVO_FM_MSGID_READ_RDS_EVT, "BTA_FM_RDS_UPD_EVT"},
    {BTA_FM_SEARCH_CMPL_EVT, ZIVO_FM_MSGID_SRCH_EVT, "BTA_FM_SEARCH_CMPL_EVT"},
    {BTA_FM_TUNE_EVT, ZIVO_FM_MSGID_TUNE_EVT, "BTA_FM_TUNE_EVT"},
    {BTA_FM_AUD_MODE_EVT, ZIVO_FM_MSGID_SET_AUDIO_MODE_EVT, "BTA_FM_AUD_MODE_EVT"},
    {BTA_FM_MUTE_AUD_EVT, ZIVO_FM_MSGID_SET_MUTE_EVT, "BTA_FM_MUTE_AUD_EVT"},
    {BTA_FM_SCAN_STEP_EVT, ZIVO_FM_MSGID_SCAN_STEP_EVT, "BTA_FM_SCAN_STEP_EVT"},
    {BTA_FM_RDS_MODE_EVT, ZIVO_FM_MSGID_SET_RDS_EVT, "BTA_FM_RDS_MODE_EVT"},
    {BTA_FM_AUD_PATH_EVT, ZIVO_FM_MSGID_CONFIG_AUDIO_PATH_EVT, "BTA_FM_AUD_PATH_EVT"},
    {BTA_FM_AUD_DATA_EVT, ZIVO_FM_MSGID_READ_QUAL_EVT, "BTA_FM_AUD_DATA_EVT"},
    {BTA_FM_SET_DEEMPH_EVT, ZIVO_FM_MSGID_CONF_DEEMP_EVT, "BTA_FM_SET_DEEMPH_EVT"},
    {BTA_FM_SET_REGION_EVT, ZIVO_FM_MSGID_SET_REGION_EVT, "BTA_FM_SET_REGION_EVT"},
    {BTA_FM_NFL_EVT, ZIVO_FM_MSGID_NOISE_FLR_EVT, "BTA_FM_NFL_EVT"},
    {BTA_FM_RDS_TYPE_EVT, ZIVO_FM_MSGID_SET_RDS_RDBS_EVT, "BTA_FM_RDS_TYPE_EVT"},
    {BTA_FM_CFG_BLEND_MUTE_EVT, ZIVO_FM_MSGID_CONF_BLEND_EVT, "BTA_FM_CFG_BLEND_MUTE_EVT"},
    {BTA_FM_VOLUME_EVT, ZIVO_FM_MSGID_VOLUME_EVT, "BTA_FM_VOLUME_EVT"},
    {BTA_FM_SEARCH_EVT, ZIVO_FM_MSGID_COMBO_SRCH_EVT, "BTA_FM_SEARCH_EVT"},
    {BTA_FM_AF_JMP_EVT, ZIVO_FM_MSGID_AF_JMP_EVT, "BTA_FM_AF_JMP_EVT"},
};

static const char *zivo_sv_fm_evt_name(UINT16 event) {
  for (const auto &e : zivo_sv_fm_evt_tab)
    if (e.event == event)
      return e.p_name;
  return "Unknown Event";
}

UINT16 zivo_sv_evt_code(tBTA_FM_EVT event) {
  for (const auto &e : zivo_sv_fm_evt_tab)
    if (e.event == event)
      return e.id;
  APPL_TRACE_ERROR("zivo_sv_fm_bta_hdlr: Unknown Event (0x%02x)...", event);
  return 0xFFFF;
}

/* Payload of each request, in bytes: a shorter one is refused. */
static const UINT16 zivo_sv_fm_req_len[] = {
    sizeof(tZIVO_FM_ENABLE),                /* 2150 */
    1,                                      /* 2151 audio path */
    1,                                      /* 2152 audio mode */
    1,                                      /* 2153 mute */
    2,                                      /* 2154 frequency */
    sizeof(tZIVO_FM_MSGID_SRCH_CMD_REQ),    /* 2155 */
    sizeof(tZIVO_FM_MSGID_SET_RDS_CMD_REQ), /* 2156 */
    0,                                      /* 2157 */
    2,                                      /* 2158 volume */
    sizeof(tBTA_FM_BLEND_MUTE),             /* 2159 */
    4,                                      /* 2160 poll interval */
    1,                                      /* 2161 RDS type */
    sizeof(tZIVO_COMBO_SRCH_REQ),           /* 2162 */
    1,                                      /* 2163 noise-floor level */
    1,                                      /* 2164 region */
    1,                                      /* 2165 scan step */
    1,                                      /* 2166 de-emphasis */
    1,                                      /* 2167 live updates */
    2,                                      /* 2168 criteria type, value */
    0,                                      /* 2169 */
    1,                                      /* 2170 RDS application id */
    0,                                      /* 2171 */
};
static_assert(sizeof(zivo_sv_fm_req_len) / sizeof(zivo_sv_fm_req_len[0]) ==
              ZIVO_FM_MSGID_DISABLE_CMD - ZIVO_FM_MSGID_ENABLE_CMD + 1);

/* The RDS callback's copy of the holder's connection, after every change of the holder. */
static void zivo_sv_fm_sync_conn(void) {
  const tZIVO_SV_OWNER *o = &zivo_sv_fm_cb.owner;
  zivo_sv_fm_cb.conn_id = o->client_num != ZIVO_CLIENT_NONE ? o->conn_id : ZIVO_CONN_ID_NONE;
}

static void zivo_sv_fm_rds_start_drop(void);

/* The receiver is off: the session has ended. The connection to tell: the holder's, or none
 * once it has left. */
static tZIVO_CONN_ID zivo_sv_fm_end(void) {
  zivo_sv_fm_rds_start_drop();
  zivo_sv_fm_cb.enable = FALSE;
  tZIVO_CONN_ID conn = zivo_sv_owner_ended(&zivo_sv_fm_cb.owner);
  zivo_sv_fm_sync_conn();
  return conn;
}

void zivo_sv_fm_init(void) {
  APPL_TRACE_API("zivo_sv_fm_init!");
  zivo_sv_fm_cb.enable = FALSE;
  zivo_sv_fm_rds_start_drop();
  zivo_sv_owner_init(&zivo_sv_fm_cb.owner);
  zivo_sv_fm_sync_conn();
}

/* Sends an event to the holder's connection; nothing once it has gone. */
static void fwd_evt_to_app(UINT16 event, void *p_data, UINT16 len) {
  tZIVO_CONN_ID conn = zivo_sv_fm_cb.conn_id;
  if (conn == ZIVO_CONN_ID_NONE)
    return;
  zivo_sv_send_control_data_to_conn(conn, (tZIVO_MSG_ID)(event | ZIVO_MSGID_EVENT), p_data, len);
}

/* An FM module event to a connection of the session (none: dropped). */
static void zivo_sv_fm_evt_to(tZIVO_CONN_ID conn, UINT16 event, void *p_data) {
  UINT16 id = zivo_sv_evt_code((tBTA_FM_EVT)event);
  if (conn == ZIVO_CONN_ID_NONE || id == 0xFFFF)
    return;
  zivo_sv_send_control_data_to_conn(conn, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p_data,
                                    sizeof(tBTA_FM));
}

/* ---- Callbacks (stack task) ---- */

void zivo_sv_fm_cback(tBTA_FM_EVT event, tBTA_FM *p_data) {
  APPL_TRACE_EVENT("zivo_sv_fm_cback: e=%d(%s) -> %d b", event, zivo_sv_fm_evt_name(event),
                   (int)sizeof(tBTA_FM));
  tBTA_FM data;
  memset(&data, 0, sizeof(data));
  if (p_data != NULL)
    data = *p_data;
  zivo_sv_cback_forward(ZIVO_SV_MODULE_FM, event, &data, sizeof(data));
}

/* A text of the decoder, sent with its terminating zero and never more than its array. */
static void zivo_sv_fm_send_text(UINT16 id, const UINT8 *p_text, UINT16 array_len) {
  if (p_text == NULL)
    return;
  UINT8 buf[65];
  UINT16 n = (UINT16)strnlen((const char *)p_text, (size_t)(array_len - 1));
  memcpy(buf, p_text, n);
  buf[n] = 0;
  fwd_evt_to_app(id, buf, (UINT16)(n + 1));
}

/* Records go out field by field, their padding as zeros. */
static UINT8 *zivo_sv_fm_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  return p + 2;
}

/* A segment: the 5 bits, a zero, blocks C and D (6 bytes). */
static void zivo_sv_fm_put_seg(UINT8 *p, const tBTA_RDS_SEG_DATA *p_seg) {
  p[0] = p_seg->data_5b;
  p[1] = 0;
  zivo_sv_fm_put16(zivo_sv_fm_put16(p + 2, p_seg->data_16b_1), p_seg->data_16b_2);
}

/* An AF list as the FM module's record (78 bytes). */
static void zivo_sv_fm_put_af(UINT8 *p, const tBTA_RDS_AF_LIST *p_af) {
  p = zivo_sv_fm_put16(p, p_af->num_af);
  memcpy(p, p_af->af_type, BTA_FM_MAX_AF_LIST);
  p += BTA_FM_MAX_AF_LIST;
  *p++ = 0;
  for (int i = 0; i < BTA_FM_MAX_AF_LIST; i++)
    p = zivo_sv_fm_put16(p, p_af->af_list[i]);
}

/* An ODA or TMC item: aid, group type, a zero, then the segment or the 3A message bits. */
static void zivo_sv_fm_send_oda(UINT16 id, const tBTA_RDS_ODA_DATA *p) {
  UINT8 buf[10];
  memset(buf, 0, sizeof(buf));
  zivo_sv_fm_put16(buf, p->aid);
  buf[2] = p->grp_type;
  if (p->grp_type == 0x3A)
    zivo_sv_fm_put16(&buf[4], p->data_info.sys_info);
  else
    zivo_sv_fm_put_seg(&buf[4], &p->data_info.msg_body);
  fwd_evt_to_app(id, buf, sizeof(buf));
}

/* An other-network item: its PI, sub-code, a zero, then its data (names as 8 characters and a
 * zero). */
static void zivo_sv_fm_send_eon(const tBTA_RDS_EON_DATA *p) {
  UINT8 buf[4 + sizeof(tBTA_FM_AF_LIST)];
  memset(buf, 0, sizeof(buf));
  zivo_sv_fm_put16(buf, p->pi_eon);
  buf[2] = p->sub_code;
  UINT16 n;
  switch (p->sub_code) {
    case BTA_RDS_EON_PS:
    case BTA_RDS_EON_PTY:
      n = 9;
      if (p->data.p_data != NULL)
        memcpy(&buf[4], p->data.p_data, 8);
      break;
    case BTA_RDS_EON_AF:
      n = sizeof(tBTA_FM_AF_LIST);
      zivo_sv_fm_put_af(&buf[4], &p->data.af_data);
      break;
    case BTA_RDS_EON_MAP_FREQ:
      n = 4;
      zivo_sv_fm_put16(zivo_sv_fm_put16(&buf[4], p->data.map_freq.tn_freq),
                       p->data.map_freq.on_freq);
      break;
    case BTA_RDS_EON_PIN:
      n = sizeof(p->data.pin);
      memcpy(&buf[4], &p->data.pin, n);
      break;
    case BTA_RDS_EON_LINK:
      n = sizeof(p->data.linkage);
      memcpy(&buf[4], &p->data.linkage, n);
      break;
    default: /* TA, TA_B */
      n = 1;
      buf[4] = p->data.ta_tp;
      break;
  }
  fwd_evt_to_app(ZIVO_FM_RDS_MSGID_EON_EVT, buf, (UINT16)(4 + n));
}

void zivo_sv_fm_rdsp_cback(tBTA_RDS_EVT event, tBTA_FM_RDS *p_data, UINT8 app_id) {
  APPL_TRACE_EVENT("zivo_sv_fm_rdsp_cback event(%d)", (int)event);
  if (p_data == NULL)
    return;
  switch (event) {
    case BTA_RDS_REG_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_REG_EVT, &p_data->status, 1);
      break;
    case BTA_RDS_PI_EVT: {
      UINT8 b[2] = {(UINT8)p_data->pi_code, (UINT8)(p_data->pi_code >> 8)};
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_PI_EVT, b, 2);
      break;
    }
    case BTA_RDS_PTY_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_PTY_EVT, &p_data->pty.pty_val, 1);
      break;
    case BTA_RDS_TP_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_TP_EVT, &p_data->ta_tp, 1);
      break;
    case BTA_RDS_DI_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_DI_EVT, &p_data->data8, 1);
      break;
    case BTA_RDS_MS_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_MS_EVT, &p_data->m_s, 1);
      break;
    case BTA_RDS_AF_EVT: {
      UINT8 buf[sizeof(tBTA_FM_AF_LIST)];
      zivo_sv_fm_put_af(buf, &p_data->af_data);
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_AF_EVT, buf, sizeof(buf));
      break;
    }
    case BTA_RDS_PS_EVT:
      zivo_sv_fm_send_text(ZIVO_FM_RDS_MSGID_PS_EVT, p_data->p_data, 9);
      break;
    case BTA_RDS_PTYN_EVT:
      zivo_sv_fm_send_text(ZIVO_FM_RDS_MSGID_PTYN_EVT, p_data->p_data, 9);
      break;
    case BTA_RDS_RT_EVT:
      zivo_sv_fm_send_text(ZIVO_FM_RDS_MSGID_RT_EVT, p_data->rt.p_data, 65);
      break;
    case BTA_RDS_PIN_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_PIN_EVT, &p_data->pin, sizeof(p_data->pin));
      break;
    case BTA_RDS_CT_EVT: {
      const tBTA_RDS_CT *ct = &p_data->ct;
      UINT8 buf[8] = {(UINT8)ct->day,
                      (UINT8)(ct->day >> 8),
                      (UINT8)(ct->day >> 16),
                      (UINT8)(ct->day >> 24),
                      ct->hour,
                      ct->minute,
                      ct->sense,
                      ct->offset};
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_CT_EVT, buf, sizeof(buf));
      break;
    }
    case BTA_RDS_ODA_EVT:
      APPL_TRACE_DEBUG("***************BTA_RDS_ODA_EVT");
      zivo_sv_fm_send_oda(ZIVO_FM_RDS_MSGID_ODA_EVT, &p_data->oda);
      break;
    case BTA_RDS_TMC_EVT:
      zivo_sv_fm_send_oda(ZIVO_FM_RDS_MSGID_TMC_EVT, &p_data->oda);
      break;
    case BTA_RDS_TDC_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_TDC_EVT, &p_data->tdc_data, sizeof(p_data->tdc_data));
      break;
    case BTA_RDS_EWS_EVT: {
      UINT8 buf[6];
      zivo_sv_fm_put_seg(buf, &p_data->seg_data);
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_EWS_EVT, buf, sizeof(buf));
      break;
    }
    case BTA_RDS_SLC_EVT: {
      /* Type, a zero, then the code: as a UINT16, or paging and ECC bytes in that order. */
      UINT8 buf[4] = {p_data->slc.slc_type, 0};
      memcpy(&buf[2], &p_data->slc.data, 2);
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_SLC_EVT, buf, sizeof(buf));
      break;
    }
    case BTA_RDS_RPTOR_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_RPTOR_EVT, &p_data->rptor_set, 1);
      break;
    case BTA_RDS_EON_EVT:
      zivo_sv_fm_send_eon(&p_data->eon);
      break;
    case BTA_RDS_RTP_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_RTP_EVT, &p_data->rtplus, sizeof(p_data->rtplus));
      break;
    case BTA_RDS_STATS_EVT:
      fwd_evt_to_app(ZIVO_FM_RDS_MSGID_STATS_EVT, p_data->stats, sizeof(p_data->stats));
      break;
    default:
      APPL_TRACE_WARNING("[FM] btapp_fm_rdsp_cback(Unknown event:x%d)", (int)event);
      break;
  }
}

/* ---- The decoder's set-up, run in the stack task with the decoding ---- */

static void zivo_sv_fm_rds_start(void *p_param) {
  tBTA_FM_RDS_B mode = (tBTA_FM_RDS_B)(uintptr_t)p_param;
  BTA_FmRDSInitDecoder();
  BTA_FmRDSRegister(mode, BTA_RDS_FEAT_ALL, zivo_sv_fm_rdsp_cback, 0);
  BTA_FmRDSResetDecoder(0);
}

static void zivo_sv_fm_rds_reset(void *p_param) {
  BTA_FmRDSResetDecoder((UINT8)(uintptr_t)p_param);
}

/* ---- Requests (server task) ---- */

/* The session starts with the FM module's answer to its enable still to come (in this task, so
 * after the owner is taken below); an enable no buffer carried takes nothing. */
static tBTA_STATUS zivo_sv_fm_enable_hdlr(tZIVO_CLIENT_NB client, const UINT8 *p) {
  APPL_TRACE_DEBUG("zivo_sv_fm_enable_hdlr");
  tZIVO_FM_ENABLE req;
  memcpy(&req, p, sizeof(req));
  tBTA_STATUS posted = BTA_FmEnable(req.func_mask, zivo_sv_fm_cback, req.app_id);
  if (posted != BTA_SUCCESS)
    return posted;
  zivo_sv_owner_take(&zivo_sv_fm_cb.owner, client, TRUE);
  zivo_sv_fm_sync_conn();
  return BTA_SUCCESS;
}

static tBTA_STATUS zivo_sv_fm_srch_hdlr(const UINT8 *p) {
  APPL_TRACE_DEBUG("zivo_sv_fm_srch_hdlr");
  tZIVO_FM_MSGID_SRCH_CMD_REQ req;
  memcpy(&req, p, sizeof(req));
  tBTA_FM_SCH_RDS_COND cond = {req.rds_cond.cond_type, req.rds_cond.cond_val};
  return BTA_FmSearchFreq(req.scn_mode, req.rssi_thresh, &cond);
}

static tBTA_STATUS zivo_sv_fm_set_rds_hdlr(const UINT8 *p) {
  tZIVO_FM_MSGID_SET_RDS_CMD_REQ req;
  memcpy(&req, p, sizeof(req));
  return BTA_FmSetRDSMode(req.rds_on, req.af_on, &req.af_struct);
}

static tBTA_STATUS zivo_sv_fm_combo_srch_hldr(const UINT8 *p) {
  tZIVO_COMBO_SRCH_REQ req;
  memcpy(&req, p, sizeof(req));
  tBTA_FM_SCH_RDS_COND cond = {req.rds_cond.cond_type, req.rds_cond.cond_val};
  return BTA_FmComboSearch(req.start_freq, req.end_freq, req.rssi, req.direction, req.scn_method,
                           req.multi_chnl, &cond);
}

static tBTA_STATUS zivo_sv_fm_post(tBTA_DM_EXEC_CBACK *p_fn, uintptr_t param) {
  if (bta_dmexecutecallback(p_fn, (void *)param))
    return BTA_SUCCESS;
  APPL_TRACE_ERROR("zivo_sv_fm: no buffer to reach the stack task");
  return BTA_NO_RESOURCES;
}

/* The decoder's set-up at RDS start that found no buffer yet: kept (lost, the holder would
 * never hear an RDS item) and posted by the server task's retry; it goes with the session. */
static BOOLEAN zivo_sv_fm_rds_start_owed;
static tBTA_FM_RDS_B zivo_sv_fm_rds_start_mode;

static BOOLEAN zivo_sv_fm_post_rds_start(void *) {
  if (!zivo_sv_fm_rds_start_owed)
    return TRUE;
  if (zivo_sv_fm_post(zivo_sv_fm_rds_start, zivo_sv_fm_rds_start_mode) != BTA_SUCCESS)
    return FALSE;
  zivo_sv_fm_rds_start_owed = FALSE;
  return TRUE;
}

static void zivo_sv_fm_rds_start_drop(void) {
  zivo_sv_fm_rds_start_owed = FALSE;
  zivo_sv_post_drop(zivo_sv_fm_post_rds_start, NULL);
}

void zivo_sv_fm_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length) {
  if (message_id < ZIVO_FM_MSGID_ENABLE_CMD || message_id > ZIVO_FM_MSGID_DISABLE_CMD) {
    APPL_TRACE_EVENT("zivo_sv_fm_client_hdlr other event");
    return;
  }
  /* One client holds the receiver: every other client is refused, its enable included. An
   * enable takes the receiver only once the last session's switch-off has been reported. */
  tZIVO_STATUS refusal = ZIVO_SUCCESS;
  if (zivo_sv_owner_is(&zivo_sv_fm_cb.owner, client_num))
    refusal = message_id == ZIVO_FM_MSGID_ENABLE_CMD ? ZIVO_FM_ALREADY_OWNED : ZIVO_SUCCESS;
  else if (message_id != ZIVO_FM_MSGID_ENABLE_CMD ||
           zivo_sv_fm_cb.owner.client_num != ZIVO_CLIENT_NONE)
    refusal = ZIVO_NO_CLIENT;
  else if (zivo_sv_owner_taken(&zivo_sv_fm_cb.owner))
    refusal = ZIVO_FM_ALREADY_OWNED;
  if (refusal != ZIVO_SUCCESS) {
    APPL_TRACE_WARNING("zivo_sv_fm_client_hdlr: msg=%d from %d refused (%d), FM held by %d",
                       message_id, client_num, refusal, zivo_sv_fm_cb.owner.client_num);
    zivo_sv_send_control_status_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                          refusal);
    return;
  }
  if (!zivo_sv_check_req_length(client_num, message_id, length,
                                zivo_sv_fm_req_len[message_id - ZIVO_FM_MSGID_ENABLE_CMD]))
    return;
  const UINT8 *p = p_buffer;
  tZIVO_STATUS status = ZIVO_SUCCESS;
  /* A request no buffer carried is refused, and leaves nothing behind. */
  tBTA_STATUS posted = BTA_SUCCESS;
  switch (message_id) {
    case ZIVO_FM_MSGID_ENABLE_CMD:
      APPL_TRACE_EVENT("zivo_sv_fm_client_hdlr ZIVO_FM_MSGID_ENABLE_CMD event");
      posted = zivo_sv_fm_enable_hdlr(client_num, p);
      break;
    case ZIVO_FM_MSGID_CONFIG_AUDIO_PATH_CMD:
      APPL_TRACE_EVENT("zivo_sv_fm_client_hdlr  ZIVO_FM_CONFIG_AUDIO_PATH_CMD event");
      APPL_TRACE_DEBUG("zivo_sv_fm_audio_path_hdlr");
      posted = BTA_FmConfigAudioPath(p[0]);
      break;
    case ZIVO_FM_MSGID_SET_AUDIO_MODE_CMD:
      posted = BTA_FmSetAudioMode(p[0]);
      break;
    case ZIVO_FM_MSGID_SET_MUTE_CMD:
      posted = BTA_FmMute(p[0]);
      break;
    case ZIVO_FM_MSGID_TUNE_CMD:
      posted = BTA_FmTuneFreq((UINT16)(p[0] | p[1] << 8));
      break;
    case ZIVO_FM_MSGID_SRCH_CMD:
      posted = zivo_sv_fm_srch_hdlr(p);
      break;
    case ZIVO_FM_MSGID_SET_RDS_CMD:
      posted = zivo_sv_fm_set_rds_hdlr(p);
      break;
    case ZIVO_FM_MSGID_READ_RDS_CMD:
      posted = BTA_FmReadRDS();
      break;
    case ZIVO_FM_MSGID_VOLUME_CMD:
      posted = BTA_FmVolumeControl((UINT16)(p[0] | p[1] << 8));
      break;
    case ZIVO_FM_MSGID_CONF_BLEND_CMD: {
      tBTA_FM_BLEND_MUTE cfg;
      memcpy(&cfg, p, sizeof(cfg));
      posted = BTA_FmConfigBlendSoftMuteParams(&cfg);
      break;
    }
    case ZIVO_FM_MSGID_SET_SIG_CMD: {
      INT32 ms =
          (INT32)((UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24);
      if (BTA_FmSetSignalNotifSetting(ms) != BTA_FM_OK)
        status = ZIVO_BAD_PARAM;
      break;
    }
    case ZIVO_FM_MSGID_SET_RDS_RDBS_CMD:
      posted = BTA_FmSetRdsRbds(p[0]);
      break;
    case ZIVO_FM_MSGID_COMBO_SRCH_CMD:
      posted = zivo_sv_fm_combo_srch_hldr(p);
      break;
    case ZIVO_FM_MSGID_NOISE_FLR_CMD:
      posted = BTA_FmEstNoiseFloor(p[0]);
      break;
    case ZIVO_FM_MSGID_SET_REGION_CMD:
      posted = BTA_FmSetRegion(p[0]);
      break;
    case ZIVO_FM_MSGID_SCAN_STEP_CMD:
      posted = BTA_FmSetScanStep(p[0]);
      break;
    case ZIVO_FM_MSGID_CONF_DEEMP_CMD:
      posted = BTA_FmConfigDeemphasis(p[0]);
      break;
    case ZIVO_FM_MSGID_READ_QUAL_CMD:
      posted = BTA_FmReadAudioQuality(p[0]);
      break;
    case ZIVO_FM_MSGID_SET_SRCH_CRITERIA_CMD: {
      INT8 value = (INT8)p[1];
      if (BTA_FmSetSchCriteria(p[0], &value) != BTA_FM_OK)
        status = ZIVO_BAD_PARAM;
      break;
    }
    case ZIVO_FM_MSGID_ABORT_SRCH_CMD:
      posted = BTA_FmSearchAbort();
      break;
    case ZIVO_FM_MSGID_RDS_RESET_CMD:
      posted = zivo_sv_fm_post(zivo_sv_fm_rds_reset, p[0]);
      break;
    default: /* ZIVO_FM_MSGID_DISABLE_CMD */
      APPL_TRACE_EVENT("zivo_sv_fm_client_hdlr ZIVO_FM_MSGID_DISABLE_CMD event");
      APPL_TRACE_DEBUG("zivo_sv_fm_disable_hdlr");
      /* The holder keeps the receiver until the FM module reports it off; a disable no buffer
       * carried leaves the session held as it was. */
      posted = BTA_FmDisable();
      if (posted == BTA_SUCCESS)
        zivo_sv_owner_release(&zivo_sv_fm_cb.owner, TRUE);
      break;
  }
  if (posted != BTA_SUCCESS)
    status = posted == BTA_NO_RESOURCES ? ZIVO_FM_NO_RESOURCES : ZIVO_BAD_PARAM;
  zivo_sv_send_control_status_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                        status);
}

void zivo_sv_fm_client_disconnected(tZIVO_CLIENT_NB client_num) {
  BOOLEAN switch_off = zivo_sv_owner_depart(&zivo_sv_fm_cb.owner, client_num, TRUE);
  zivo_sv_fm_sync_conn();
  if (!switch_off)
    return;
  /* The receiver stays taken until the FM module reports it off; what it reports meanwhile
   * reaches nobody. */
  APPL_TRACE_DEBUG("zivo_sv_fm_client_disconnected: c=%d held FM", client_num);
  zivo_sv_owner_post_end(&zivo_sv_fm_cb.owner, BTA_FmDisable, TRUE);
}

/* ---- Forwarded events (server task) ---- */

/* The answer to the session's enable: the session is held when the receiver came on, and ends
 * when it did not (the receiver is off, so a switch-off made for a departed holder finds
 * nothing to report). Another enable's answer (the holder's own, refused busy) goes to the
 * holder. */
static void zivo_sv_fm_enabled(tBTA_FM *p_data) {
  tZIVO_CONN_ID conn;
  if (!zivo_sv_owner_enabled(&zivo_sv_fm_cb.owner, &conn)) {
    zivo_sv_fm_evt_to(zivo_sv_owner_conn(&zivo_sv_fm_cb.owner), BTA_FM_ENABLE_EVT, p_data);
    return;
  }
  if (p_data->status == BTA_FM_OK)
    zivo_sv_fm_cb.enable = TRUE;
  else
    conn = zivo_sv_fm_end();
  zivo_sv_fm_evt_to(conn, BTA_FM_ENABLE_EVT, p_data);
}

/* Only a switch-off reported done ends the session. One the FM module refused (busy: a later
 * request took its place) leaves the receiver on: the holder keeps it, and a departed
 * holder's switch-off is made again. */
static void zivo_sv_fm_disabled(tBTA_FM *p_data) {
  tZIVO_CONN_ID conn;
  if (p_data->status == BTA_FM_OK) {
    conn = zivo_sv_fm_end();
  } else {
    conn = zivo_sv_owner_conn(&zivo_sv_fm_cb.owner);
    if (zivo_sv_owner_releasing(&zivo_sv_fm_cb.owner)) {
      if (zivo_sv_fm_cb.owner.client_num == ZIVO_CLIENT_NONE)
        zivo_sv_owner_post_end(&zivo_sv_fm_cb.owner, BTA_FmDisable, TRUE);
      else
        zivo_sv_owner_hold(&zivo_sv_fm_cb.owner);
    }
  }
  zivo_sv_fm_evt_to(conn, BTA_FM_DISABLE_EVT, p_data);
}

void zivo_sv_bta_fm_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_EVENT("zivo_sv_fm_bta_hdlr event:%s (%d)", zivo_sv_fm_evt_name(event), event);
  if (p_data == NULL || length < sizeof(tBTA_FM))
    return;
  tBTA_FM data;
  memcpy(&data, p_data, sizeof(data));
  if (event == BTA_FM_ENABLE_EVT) {
    zivo_sv_fm_enabled(&data);
    return;
  }
  /* What comes while no session runs, or before the session's enable is answered, is a
   * previous session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_fm_cb.owner))
    return;
  if (event == BTA_FM_DISABLE_EVT)
    zivo_sv_fm_disabled(&data);
  else
    zivo_sv_fm_evt_to(zivo_sv_owner_conn(&zivo_sv_fm_cb.owner), event, &data);
}

void zivo_sv_fm_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  APPL_TRACE_DEBUG("zivo_sv_fm_bta_co_evt_hdlr: event=%d", event);
  if (event != ZIVO_SV_FM_CO_INIT || p_msg == NULL ||
      p_msg->hdr.len < sizeof(tZIVO_SV_FM_CO_INIT_MSG)) {
    APPL_TRACE_ERROR("zivo_sv_fm_bta_co_evt_hdlr: unknown event %d", event);
    return;
  }
  tZIVO_SV_FM_CO_INIT_MSG init;
  memcpy(&init, (UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE + p_msg->hdr.offset, sizeof(init));
  /* The decoder runs in the stack task: its set-up goes there too, now or once a buffer is
   * free. A later start's mode replaces one still owed. */
  zivo_sv_fm_rds_start_owed = TRUE;
  zivo_sv_fm_rds_start_mode = init.rds_mode;
  zivo_sv_post_or_keep(zivo_sv_fm_post_rds_start, NULL);
}

void zivo_sv_fm_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg) {
  APPL_TRACE_DEBUG("zivo_sv_fm_uipc_evt_hdlr, event=%d", event);
}
