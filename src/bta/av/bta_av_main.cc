/* Audio source service: the dispatch of module 17's messages, the main state machine, and the
 * module-level handlers: enable, stream registration and deregistration, end-point
 * availability, source-data fan-out, start and stop to every stream, the stream timer and the
 * AVDTP connection callback. */
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/av/bta_av_int.h"
#include "include/bt_trace.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/l2cap/l2c_api.h"

tBTA_AV_CB bta_av_cb;
static tBTA_AR_KEPT_REC bta_av_kept_recs[BTU_PEND_MAX];
tBTA_SYS_KEPT bta_av_kept =
    BTA_SYS_KEPT_INIT(bta_av_kept_recs, 0xFFFF0000u, NULL, bta_av_kept_drop);

/* ---- main state machine ---- */

typedef void (*tBTA_AV_MAIN_ACT)(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);

enum {
  BTA_AV_DISABLE,
  BTA_AV_RC_OPENED,
  BTA_AV_RC_REMOTE_CMD,
  BTA_AV_RC_VENDOR_CMD,
  BTA_AV_RC_VENDOR_RSP,
  BTA_AV_RC_FREE_RSP,
  BTA_AV_RC_FREE_MSG,
  BTA_AV_RC_META_RSP,
  BTA_AV_RC_MSG,
  BTA_AV_RC_CLOSE,
  BTA_AV_NUM_MAIN_ACTIONS
};
#define BTA_AV_IGNORE BTA_AV_NUM_MAIN_ACTIONS

static const tBTA_AV_MAIN_ACT bta_av_action[BTA_AV_NUM_MAIN_ACTIONS] = {
    bta_av_disable,       bta_av_rc_opened,   bta_av_rc_remote_cmd, bta_av_rc_vendor_cmd,
    bta_av_rc_vendor_rsp, bta_av_rc_free_rsp, bta_av_rc_free_msg,   bta_av_rc_meta_rsp,
    bta_av_rc_msg,        bta_av_rc_close};

/* One row per event: action and next state in INIT, action and next state in OPEN. */
static const UINT8 bta_av_st_tbl[BTA_AV_NUM_SM_EVT][4] = {
    /* API_DISABLE */ {BTA_AV_DISABLE, BTA_AV_INIT_ST, BTA_AV_DISABLE, BTA_AV_INIT_ST},
    /* API_REMOTE_CMD */ {BTA_AV_IGNORE, BTA_AV_INIT_ST, BTA_AV_RC_REMOTE_CMD, BTA_AV_OPEN_ST},
    /* API_VENDOR_CMD */ {BTA_AV_IGNORE, BTA_AV_INIT_ST, BTA_AV_RC_VENDOR_CMD, BTA_AV_OPEN_ST},
    /* API_VENDOR_RSP */ {BTA_AV_IGNORE, BTA_AV_INIT_ST, BTA_AV_RC_VENDOR_RSP, BTA_AV_OPEN_ST},
    /* API_META_RSP */ {BTA_AV_RC_FREE_RSP, BTA_AV_INIT_ST, BTA_AV_RC_META_RSP, BTA_AV_OPEN_ST},
    /* API_RC_CLOSE */ {BTA_AV_IGNORE, BTA_AV_INIT_ST, BTA_AV_RC_CLOSE, BTA_AV_OPEN_ST},
    /* AVRC_OPEN */ {BTA_AV_RC_OPENED, BTA_AV_OPEN_ST, BTA_AV_RC_OPENED, BTA_AV_OPEN_ST},
    /* AVRC_MSG */ {BTA_AV_RC_FREE_MSG, BTA_AV_INIT_ST, BTA_AV_RC_MSG, BTA_AV_OPEN_ST},
    /* AVRC_NONE */ {BTA_AV_IGNORE, BTA_AV_INIT_ST, BTA_AV_IGNORE, BTA_AV_INIT_ST},
};

void bta_av_sm_execute(tBTA_AV_CB *p_cb, UINT16 event, tBTA_AV_DATA *p_data) {
  if (event < BTA_AV_FIRST_SM_EVT || event > BTA_AV_LAST_SM_EVT || p_cb->state > BTA_AV_OPEN_ST)
    return;
  APPL_TRACE_EVENT("AV event=0x%x state=%d", event, p_cb->state);
  const UINT8 *p_row = bta_av_st_tbl[event - BTA_AV_FIRST_SM_EVT];
  UINT8 action = p_row[p_cb->state * 2];
  p_cb->state = p_row[p_cb->state * 2 + 1];
  if (action != BTA_AV_IGNORE)
    bta_av_action[action](p_cb, p_data);
}

/* ---- state-independent handlers ---- */

typedef void (*tBTA_AV_NSM_ACT)(tBTA_AV_DATA *p_data);

static const tBTA_AV_NSM_ACT bta_av_nsm_act[BTA_AV_NUM_NSM_EVT] = {
    bta_av_api_enable,      /* BTA_AV_API_ENABLE_EVT */
    bta_av_api_register,    /* BTA_AV_API_REGISTER_EVT */
    bta_av_api_deregister,  /* BTA_AV_API_DEREGISTER_EVT */
    bta_av_api_disconnect,  /* BTA_AV_API_DISCONNECT_EVT */
    bta_av_api_update_seps, /* BTA_AV_API_UPDATE_SEPS_EVT */
    bta_av_ci_data,         /* BTA_AV_CI_SRC_DATA_READY_EVT */
    bta_av_sig_chg,         /* BTA_AV_SIG_CHG_EVT */
    bta_av_sig_timer,       /* BTA_AV_SIG_TIMER_EVT */
    bta_av_rc_disc_done,    /* BTA_AV_SDP_AVRC_DISC_EVT */
    bta_av_rc_closed,       /* BTA_AV_AVRC_CLOSE_EVT */
    bta_av_conn_chg,        /* BTA_AV_CONN_CHG_EVT */
    bta_av_dereg_comp,      /* BTA_AV_DEREG_COMP_EVT */
    bta_av_rpc_conn,        /* BTA_AV_AVDT_RPT_CONN_EVT */
    bta_av_api_to_ssm,      /* BTA_AV_API_START_EVT */
    bta_av_api_to_ssm,      /* BTA_AV_API_STOP_EVT */
    bta_av_sync_proc,       /* BTA_AV_SYNC_REQ_EVT */
};

BOOLEAN bta_av_hdl_event(BT_HDR *p_msg) {
  UINT16 event = p_msg->event;
  if (event > BTA_AV_LAST_EVT || event < BTA_AV_FIRST_SM_EVT)
    return TRUE;
  if (event >= BTA_AV_FIRST_NSM_EVT) {
    APPL_TRACE_EVENT("AV nsm event=0x%x", event);
    bta_av_nsm_act[event - BTA_AV_FIRST_NSM_EVT]((tBTA_AV_DATA *)p_msg);
  } else if (event <= BTA_AV_LAST_SM_EVT) {
    bta_av_sm_execute(&bta_av_cb, event, (tBTA_AV_DATA *)p_msg);
  } else {
    tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb((tBTA_AV_HNDL)p_msg->layer_specific);
    if (p_scb == NULL)
      APPL_TRACE_ERROR("AV channel not registered");
    else if ((event == BTA_AV_SDP_DISC_OK_EVT || event == BTA_AV_SDP_DISC_FAIL_EVT) &&
             !bta_av_sdp_res_is_current(p_scb, (tBTA_AV_SDP_RES *)p_msg))
      APPL_TRACE_DEBUG("AV: end of a search the stream no longer waits for");
    else {
      /* A report's security data follows its record, posted or kept. */
      if (event == BTA_AV_STR_SECURITY_IND_EVT || event == BTA_AV_STR_SECURITY_CFM_EVT) {
        tBTA_AV_STR_MSG *p_str = (tBTA_AV_STR_MSG *)p_msg;
        p_str->msg.security_ind.p_data =
            p_str->msg.security_ind.len != 0 ? (UINT8 *)(p_str + 1) : NULL;
      }
      bta_av_ssm_execute(p_scb, event, (tBTA_AV_DATA *)p_msg);
    }
  }
  return TRUE;
}

tBTA_AV_SCB *bta_av_hndl_to_scb(tBTA_AV_HNDL handle) {
  UINT8 idx = handle & BTA_AV_HNDL_MSK;
  if (idx == 0 || idx > BTA_AV_NUM_STRS)
    return NULL;
  return bta_av_cb.p_scb[idx - 1];
}

void bta_av_api_enable(tBTA_AV_DATA *p_data) {
  /* A search the control block still holds (or waits for) is let go before the block is
   * cleared. */
  bta_av_rc_disc_clear();
  /* An enable may come while a disable still waits for streams to close (the server lets a
   * client enable again at once): the last enable's registrations end now (stream blocks with
   * their timers, end points, records), and the pending timer leaves the timer list, before
   * the control block is cleared. */
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[i];
    if (p_scb == NULL)
      continue;
    p_scb->deregistring = TRUE;
    bta_av_cleanup(p_scb, NULL);
  }
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
  memset(&bta_av_cb, 0, sizeof(bta_av_cb));
  bta_ar_kept_clear(&bta_av_kept);
  for (int i = 0; i < BTA_AV_NUM_RCB; i++)
    bta_av_cb.rcb[i].handle = BTA_AV_RC_HANDLE_NONE;
  bta_av_cb.rc_acp_handle = BTA_AV_RC_HANDLE_NONE;

  bta_av_cb.p_cback = p_data->api_enable.p_cback;
  bta_av_cb.features = p_data->api_enable.features;
  bta_av_cb.sec_mask = p_data->api_enable.sec_mask;

  bta_sys_ipc_register(BTA_ID_AV, bta_av_ipc_evt_hdlr);
  bta_sys_notify_register(BTA_ID_AV, bta_av_notify_hdlr);
  bta_sys_sync_register(BTA_ID_AV, bta_av_sync_req_hdlr);
  if (!(bta_av_cb.features & BTA_AV_FEAT_NO_SCO_SSPD))
    bta_sys_sco_register(bta_av_sco_chg_cback);

  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.enable.features = bta_av_cb.features;
  if (bta_av_cb.p_cback != NULL)
    bta_av_cb.p_cback(BTA_AV_ENABLE_EVT, &av);
}

/* Takes the lowest free slot for a new registration; NULL when none or no buffer. */
static tBTA_AV_SCB *bta_av_alloc_scb(tBTA_AV_CHNL chnl) {
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    if (bta_av_cb.p_scb[i] != NULL)
      continue;
    tBTA_AV_SCB *p_scb = (tBTA_AV_SCB *)GKI_getbuf(sizeof(tBTA_AV_SCB));
    if (p_scb == NULL)
      return NULL;
    memset(p_scb, 0, sizeof(tBTA_AV_SCB));
    p_scb->hdi = (UINT8)i;
    p_scb->chnl = chnl;
    p_scb->hndl = (tBTA_AV_HNDL)(chnl | (i + 1));
    p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
    p_scb->timer.p_cback = bta_av_timer_cback;
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;
    bta_av_cb.p_scb[i] = p_scb;
    return p_scb;
  }
  return NULL;
}

/* AVDTP, the role-change hook, AVCTP with the AVRCP records and the class of device: once,
 * at the module's first registration. */
static void bta_av_first_registration(void) {
  const tBTA_AV_CFG *p_cfg = p_bta_av_cfg;
  tAVDT_REG reg;
  memset(&reg, 0, sizeof(reg));
  reg.ctrl_mtu = p_cfg->sig_mtu;
  reg.ret_tout = 4;
  reg.sig_tout = 4;
  reg.idle_tout = 10;
  reg.sec_mask = bta_av_cb.sec_mask;
  bta_ar_reg_avdt(&reg, bta_av_conn_cback, BTA_ID_AV);

  bta_sys_role_chg_register(bta_av_sys_rs_cback);

  UINT8 avct_sec = (UINT8)(bta_av_cb.sec_mask & ~0x01);
  if (bta_av_cb.features & BTA_AV_FEAT_RCTG) {
    bta_ar_reg_avct(p_cfg->avrc_mtu, p_cfg->avrc_br_mtu, avct_sec, BTA_ID_AV);
    UINT16 categories = p_cfg->avrc_tg_cat;
    if ((bta_av_cb.features & BTA_AV_FEAT_COVER_ART) && (categories & 0x0001)) {
      bta_av_cb.psm = L2CA_AllocatePSM();
      categories |= 0x0100;
    }
    bta_ar_reg_avrc(UUID_SERVCLASS_AV_REM_CTRL_TARGET, p_cfg->avrc_target_name, NULL, categories,
                    bta_av_cb.psm, BTA_ID_AV);
  }
  if (bta_av_cb.features & BTA_AV_FEAT_RCCT) {
    bta_ar_reg_avct(p_cfg->avrc_mtu, p_cfg->avrc_br_mtu, avct_sec, BTA_ID_AV);
    bta_ar_reg_avrc(UUID_SERVCLASS_AV_REMOTE_CONTROL, p_cfg->avrc_controller_name, NULL,
                    p_cfg->avrc_ct_cat, 0, BTA_ID_AV);
  }

  tBTA_UTL_COD cod;
  memset(&cod, 0, sizeof(cod));
  cod.service = 0x0800;
  utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
}

/* The audio end points and, at the first audio registration, the A2DP source record. */
static void bta_av_reg_audio(tAVDT_CS *p_cs, tBTA_AV_SCB *p_scb, const char *p_service_name) {
  const tBTA_AV_CFG *p_cfg = p_bta_av_cfg;
  p_scb->p_act_tbl = bta_av_a2d_action;
  p_scb->p_cos = &bta_av_a2d_cos;
  p_scb->media_type = AVDT_MEDIA_AUDIO;

  p_cs->cfg.psc_mask = AVDT_PSC_TRANS;
  p_cs->media_type = AVDT_MEDIA_AUDIO;
  p_cs->mtu = p_cfg->audio_mtu;
  p_cs->flush_to = L2CAP_DEFAULT_FLUSH_TO;
  if (bta_av_cb.features & BTA_AV_FEAT_REPORT) {
    p_cs->cfg.psc_mask |= AVDT_PSC_REPORT;
    p_cs->p_report_cback = bta_av_a2dp_report_cback;
    p_cs->cfg.mux_tsid_report = 2;
  }
  if (bta_av_cb.features & BTA_AV_FEAT_DELAY_RPT)
    p_cs->cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT) {
    p_cs->cfg.psc_mask |= AVDT_PSC_PROTECT;
    p_cs->cfg.num_protect = 1;
  } else {
    p_cs->cfg.num_protect = 0;
  }
  memcpy(&p_scb->cfg, &p_cs->cfg, sizeof(tAVDT_CFG));

  for (UINT8 index = 0; index < BTA_AV_NUM_SEPS; index++) {
    tBTA_AV_CODEC codec_type = 0;
    UINT8 num_protect = 0;
    if (!p_scb->p_cos->init(&codec_type, p_cs->cfg.codec_info, &num_protect, p_cs->cfg.protect_info,
                            index))
      break;
    /* The protection the call-out offers is advertised only with the content-protection
     * feature, as the category and the security commands are. */
    p_cs->cfg.num_protect = (bta_av_cb.features & BTA_AV_FEAT_PROTECT) ? num_protect : 0;
    UINT8 av_handle = 0;
    if (AVDT_CreateStream(&av_handle, p_cs) != AVDT_SUCCESS)
      break;
    p_scb->seps[index].av_handle = av_handle;
    p_scb->seps[index].codec_type = codec_type;
    APPL_TRACE_DEBUG("audio[%d] av_handle: %d codec_type: %d", index, av_handle, codec_type);
  }

  if (bta_av_cb.reg_audio == 0) {
    bta_av_cb.sdp_a2d_handle = SDP_CreateRecord();
    A2D_AddRecord(UUID_SERVCLASS_AUDIO_SOURCE, p_service_name, NULL, A2D_SUPF_PLAYER,
                  bta_av_cb.sdp_a2d_handle);
    bta_sys_add_uuid(UUID_SERVCLASS_AUDIO_SOURCE);
    if (bta_av_cb.features & BTA_AV_FEAT_RCTG)
      bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ACP, 0, BTA_AV_NUM_LINKS + 1);
  }
  bta_av_cb.reg_audio |= (UINT8)(1 << p_scb->hdi);
  APPL_TRACE_DEBUG("reg_audio: 0x%x", bta_av_cb.reg_audio);
}

void bta_av_api_register(tBTA_AV_DATA *p_data) {
  const tBTA_AV_CFG *p_cfg = p_bta_av_cfg;
  /* Callbacks get a whole event record: the server copies it as one. */
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  tBTA_AV_REGISTER &reg = av.registr;
  reg.status = BTA_AV_FAIL_RESOURCES;
  reg.chnl = (tBTA_AV_CHNL)p_data->hdr.layer_specific;
  reg.app_id = p_data->api_reg.app_id;
  /* The name is read within its field whatever the poster left there. */
  char service_name[BTA_AV_SERVICE_NAME_LEN + 1];
  memcpy(service_name, p_data->api_reg.p_service_name, BTA_AV_SERVICE_NAME_LEN);
  service_name[BTA_AV_SERVICE_NAME_LEN] = 0;

  tBTA_AV_SCB *p_scb = NULL;
  bool chnl_ok = false;
  if (reg.chnl == BTA_AV_CHNL_VIDEO) {
    if (p_cfg->p_act_tbl == NULL || p_cfg->p_reg == NULL)
      APPL_TRACE_ERROR("Video streaming not supported");
    else if (bta_av_cb.reg_video != 0)
      APPL_TRACE_ERROR("Already registered");
    else
      chnl_ok = true;
  } else if (reg.chnl == BTA_AV_CHNL_AUDIO) {
    chnl_ok = true;
  } else {
    APPL_TRACE_ERROR("bad channel: %d", reg.chnl);
  }
  if (chnl_ok)
    p_scb = bta_av_alloc_scb(reg.chnl);

  if (p_scb == NULL) {
    APPL_TRACE_ERROR("failed to alloc SCB");
  } else {
    p_scb->app_id = reg.app_id;
    reg.hndl = p_scb->hndl;
    reg.status = BTA_AV_SUCCESS;

    if (bta_av_cb.reg_audio == 0 && bta_av_cb.reg_video == 0)
      bta_av_first_registration();

    tAVDT_CS cs;
    memset(&cs, 0, sizeof(cs));
    cs.cfg.num_codec = 1;
    cs.tsep = AVDT_TSEP_SRC;
    cs.p_ctrl_cback = bta_av_dt_cback[p_scb->hdi];
    cs.nsc_mask = (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
                      ? AVDT_NSC_RECONFIG
                      : (AVDT_NSC_RECONFIG | AVDT_NSC_SECURITY);

    if (reg.chnl == BTA_AV_CHNL_AUDIO) {
      bta_av_reg_audio(&cs, p_scb, service_name);
    } else {
      bta_av_cb.reg_video = (UINT8)(1 << p_scb->hdi);
      bta_av_cb.sdp_vdp_handle = SDP_CreateRecord();
      p_cfg->p_reg(&cs, service_name, p_scb);
    }
  }

  if (bta_av_cb.p_cback != NULL)
    bta_av_cb.p_cback(BTA_AV_REGISTER_EVT, &av);
}

void bta_av_api_deregister(tBTA_AV_DATA *p_data) {
  tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb((tBTA_AV_HNDL)p_data->hdr.layer_specific);
  if (p_scb != NULL) {
    p_scb->deregistring = TRUE;
    bta_av_ssm_execute(p_scb, BTA_AV_API_CLOSE_EVT, p_data);
  } else {
    bta_av_dereg_comp(p_data);
  }
}

void bta_av_api_update_seps(tBTA_AV_DATA *p_data) {
  BOOLEAN available = p_data->api_update_seps.available;
  APPL_TRACE_API("bta_av_api_update_seps update SEPs to %s",
                 available ? "available" : "Unavailable");
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  av.update_seps.status = (UINT8)AVDT_UpdateStream(AVDT_TSEP_SRC, available);
  av.update_seps.available = available;
  if (bta_av_cb.p_cback != NULL)
    bta_av_cb.p_cback(BTA_AV_UPDATE_SEPS_EVT, &av);
}

void bta_av_ci_data(tBTA_AV_DATA *p_data) {
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[i];
    if (p_scb != NULL && p_scb->chnl == p_data->hdr.layer_specific)
      bta_av_ssm_execute(p_scb, BTA_AV_SRC_DATA_READY_EVT, p_data);
  }
}

void bta_av_api_to_ssm(tBTA_AV_DATA *p_data) {
  UINT16 event = (UINT16)(p_data->hdr.event - BTA_AV_API_TO_SSM_OFFSET);
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    if (bta_av_cb.p_scb[i] != NULL)
      bta_av_ssm_execute(bta_av_cb.p_scb[i], event, p_data);
  }
}

void bta_av_rpc_conn(tBTA_AV_DATA *p_data) {
  tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb((tBTA_AV_HNDL)p_data->hdr.layer_specific);
  if (p_scb != NULL)
    bta_av_co_video_report_conn(p_data->str_msg.msg.hdr.err_param, p_scb->avdt_handle);
}

void bta_av_a2dp_report_cback(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p_data) {
  (void)handle;
  (void)type;
  (void)p_data;
}

void bta_av_timer_cback(void *p_tle) {
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[i];
    if (p_scb == NULL || (void *)&p_scb->timer != p_tle)
      continue;
    /* The event runs on the stream at once, on the module's task: a message would wait behind
     * the stream's close and its channel's end, and the stream could by then serve another
     * peer. */
    BT_HDR hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.event = ((TIMER_LIST_ENT *)p_tle)->event;
    hdr.layer_specific = p_scb->hndl;
    bta_av_ssm_execute(p_scb, hdr.event, (tBTA_AV_DATA *)&hdr);
    return;
  }
}

void bta_av_post_evt(const BT_HDR *p_msg, UINT16 len, UINT16 key, UINT8 kind) {
  bta_ar_post_evt(&bta_av_kept, p_msg, len, key, kind);
}

/* A request of the peer (ctx: its address) kept for any stream. */
static BOOLEAN bta_av_kept_request_from(const BT_HDR *p_msg, const void *p_ctx) {
  const tBTA_AV_STR_MSG *p_str = (const tBTA_AV_STR_MSG *)p_msg;
  return (p_msg->event == BTA_AV_STR_CONFIG_IND_EVT ||
          p_msg->event == BTA_AV_STR_SECURITY_IND_EVT) &&
         memcmp(p_str->bd_addr, p_ctx, BD_ADDR_LEN) == 0;
}

void bta_av_conn_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  (void)handle;
  if (event != AVDT_CONNECT_IND_EVT && event != AVDT_DISCONNECT_IND_EVT &&
      event != BTA_AR_AVDT_CONN_EVT)
    return;
  /* The peer's signalling channel came anew or went: what it asked and was kept is owed no
   * answer. */
  if (bd_addr != NULL && event != BTA_AR_AVDT_CONN_EVT)
    bta_sys_kept_forget(&bta_av_kept, bta_av_kept_request_from, bd_addr);
  tBTA_AV_STR_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_AV_SIG_CHG_EVT;
  msg.hdr.layer_specific = event;
  msg.hdr.offset = (p_data != NULL) ? p_data->hdr.err_param : 0;
  if (bd_addr != NULL) {
    bdcpy(msg.bd_addr, bd_addr);
    APPL_TRACE_DEBUG("conn_cback bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1],
                     bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  }
  bta_av_post_evt(&msg.hdr, sizeof(msg), bta_ar_kept_key_peer(msg.bd_addr), bta_ar_ind_kind(event));
}
