/* Build-time configuration of the audio source service. */
#include "bta/av/bta_av_int.h"
#include "include/bt_target.h"

/* Flush time-out of the media channels by the number of open audio streams - 1 (ms). */
const UINT16 bta_av_audio_flush_to[] = {120, 100, 80, 60, 40};

static const UINT32 bta_av_meta_co_ids[] = {0x001958, AV_VENDOR_COMPANY_ID};
static const UINT8 bta_av_meta_evt_ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

const tBTA_AV_CFG bta_av_cfg = {
    AV_VENDOR_COMPANY_ID,                      /* company_id */
    512,                                       /* avrc_mtu */
    1008,                                      /* avrc_br_mtu */
    0x0042,                                    /* avrc_ct_cat */
    0x01F1,                                    /* avrc_tg_cat */
    672,                                       /* sig_mtu */
    1008,                                      /* audio_mtu */
    bta_av_audio_flush_to,                     /* p_audio_flush_to */
    6,                                         /* audio_mqs */
    1008,                                      /* video_mtu */
    600,                                       /* video_flush_to */
    TRUE,                                      /* avrc_group */
    sizeof(bta_av_meta_co_ids) / sizeof(UINT32), /* num_co_ids */
    bta_av_meta_co_ids,                        /* p_meta_co_ids */
    sizeof(bta_av_meta_evt_ids),               /* num_evt_ids */
    bta_av_meta_evt_ids,                       /* p_meta_evt_ids */
    8,                                         /* rc_pass_rsp */
    bta_av_vdp_action,                         /* p_act_tbl */
    bta_av_reg_vdp,                            /* p_reg */
    "AVRC Controller",                         /* avrc_controller_name */
    "AVRC Target",                             /* avrc_target_name */
};

const tBTA_AV_CFG *p_bta_av_cfg = &bta_av_cfg;

/* Select, up, down, left, right, root menu, channel up and down, play, stop, pause, forward and
 * backward. */
static const UINT16 bta_av_rc_id[BTA_AV_NUM_RC_ID_WORDS] = {0x021F, 0, 0, 0x0003, 0x1870, 0, 0, 0};
const UINT16 *p_bta_av_rc_id = bta_av_rc_id;
const UINT16 *p_bta_av_rc_id_ac = NULL;
