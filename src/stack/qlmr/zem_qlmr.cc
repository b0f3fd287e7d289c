/* The stack's vendor hook: the vendor part of the controller bring-up (vendor feature bits,
 * SCO PCM parameters, configuration version), SCO audio route, I2S/PCM codec interface,
 * wide-band speech, the local address and the peer's vendor feature bits; link suspend, fast
 * connection, LE burst data and the LE topology check are passed to their modules. Every command
 * goes through BTM_VendorSpecificCommand; every completion checks opcode, length and status before
 * it reads a returned byte (a Command Status answer carries the status byte alone). */
#include <string.h>

#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/qlmr/qlmr_int.h"

// Requests come in through btu_qlmr_evt_hdlr, which ZEM_QlmrInit installs in btu_cb, and p_param
// is cast to the type that belongs to the event. Bring-up is a chain run by completions: vendor
// features, SCO PCM parameters, configuration version, then qlmr_tbfc_init, whose own completion
// reports the end of the controller reset. A read that fails leaves its data unset but still sends
// the next command. The audio functions share btm_cb.sco_cb, where a codec change also marks the
// SCO route as unknown.
tQLMR_CB qlmr_cb;

#define QLMR_CFG_VER_NO_INC_SSP 0x2D
#define BTM_SCO_CODEC_MSBC 2

/* A completion of our own opcode that carries at least `min_len` bytes with status 0. */
static BOOLEAN qlmr_cmpl_ok(const tBTM_VSC_CMPL *p, UINT16 opcode, UINT16 min_len) {
  // min_len counts the status byte, so 2 means status plus one data byte. The length and pointer
  // tests must stay ahead of the read of byte 0.
  return p->opcode == opcode && p->param_len >= min_len && p->p_param_buf != NULL &&
         p->p_param_buf[0] == 0;
}

// Restarts the reset timer before a follow-up read, so that each step gets its own full
// BTM_DEV_REPLY_TIMEOUT.
static void qlmr_arm_reset_timer(void) {
  btu_start_timer(&btm_cb.devcb.reset_timer, BTU_TTYPE_BTM_DEV_CTL, BTM_DEV_REPLY_TIMEOUT);
}

/* ---- Vendor part of the bring-up ---- */
static void btm_vsc_read_cfg_ver_complete(tBTM_VSC_CMPL *p) {
  if (qlmr_cmpl_ok(p, HCI_VSC_READ_CFG_VER, 2)) {
    if (p->p_param_buf[1] == QLMR_CFG_VER_NO_INC_SSP)
      btm_cb.btm_inq_vars.no_inc_ssp = TRUE;
  } else {
    BTM_TRACE_ERROR("Error reading VERBOSE_CFG_VER_INFO");
  }
  // Called on failure too: the reset is completed from the module started here, so returning early
  // would leave the bring-up unfinished.
  qlmr_tbfc_init();
}

static void btm_vsc_read_sco_pcm_complete(tBTM_VSC_CMPL *p) {
  // Six bytes are required because the last one read is index 5.
  if (qlmr_cmpl_ok(p, HCI_VSC_READ_SCO_PCM_PARAM, 6)) {
    tBTM_SCO_PCM_PARAM *pcm = &btm_cb.sco_cb.sco_pcm_param;
    // 0xFF differs from path 0, so a first request for that path is not dropped as unchanged in
    // qlmr_cfg_sco_path.
    btm_cb.sco_cb.sco_route = 0xFF;
    pcm->pcm_intf_rate = p->p_param_buf[2];
    pcm->frame_type = p->p_param_buf[3];
    pcm->sync_mode = p->p_param_buf[4];
    pcm->clock_mode = p->p_param_buf[5];
  } else {
    BTM_TRACE_ERROR("Error reading SCO PCM param");
  }
  qlmr_arm_reset_timer();
  BTM_VendorSpecificCommand(HCI_VSC_READ_CFG_VER, 0, NULL, btm_vsc_read_cfg_ver_complete);
}

static void btm_vsc_qlmr_features_complete(tBTM_VSC_CMPL *p) {
  if (qlmr_cmpl_ok(p, HCI_VSC_READ_QLMR_FEATURES, 1 + BD_FEATURES_LEN)) {
    const UINT8 *f = p->p_param_buf + 1;
    memcpy(btm_cb.devcb.qlmr_features, f, BD_FEATURES_LEN);
    BTM_TRACE_DEBUG("btm_vsc_qlmr_features_complete x%02x%02x%02x%02x x%02x%02x%02x%02x", f[0],
                    f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
  }
  qlmr_arm_reset_timer();
  BTM_VendorSpecificCommand(HCI_VSC_READ_SCO_PCM_PARAM, 0, NULL, btm_vsc_read_sco_pcm_complete);
}

// Sends only the first read and returns; the rest of the bring-up runs later from the completions.
static void qlmr_feat_init(void) {
  btm_ble_qlmr_init();
  BTM_VendorSpecificCommand(HCI_VSC_READ_QLMR_FEATURES, 0, NULL, btm_vsc_qlmr_features_complete);
}

/* ---- SCO path, codec interface, wide-band speech ---- */
static UINT8 qlmr_cfg_sco_path(tBTU_SCO_PATH *p) {
  tSCO_CB *p_sco = &btm_cb.sco_cb;
  // A caller that passes PCM parameters gets past this test even when the path is the same, so new
  // parameters still reach the controller.
  if (p->path == p_sco->sco_route && p->p_pcm_param == NULL)
    return BTM_SUCCESS;
  if (p->p_pcm_param)
    p_sco->sco_pcm_param = *p->p_pcm_param;
  // Path 0 carries the audio through the host and needs a data callback. With another path the
  // host no longer handles the samples, so the callback is cleared and queued packets are freed; a
  // dequeued buffer belongs to this loop.
  if (p->path != 0) {
    p_sco->p_data_cb = NULL;
    for (int i = 0; i < BTM_MAX_SCO_LINKS; i++) {
      BT_HDR *p_buf;
      while ((p_buf = (BT_HDR *)GKI_dequeue(&p_sco->sco_db[i].xmit_data_q)) != NULL)
        GKI_freebuf(p_buf);
    }
  } else {
    if (p->p_sco_data_cb == NULL) {
      BTM_TRACE_ERROR("invalid callback function pointer");
      return BTM_ILLEGAL_VALUE;
    }
    p_sco->p_data_cb = p->p_sco_data_cb;
    // The feature bit is tested first, so a controller without it skips the command and carries on
    // to the route.
    if (BTM_FEAT(btm_cb.devcb.local_lmp_features[0], 6, 5) &&
        !btsnd_hcic_write_default_erroneous_data_rpt(p->err_data_rpt)) {
      BTM_TRACE_ERROR("no resource to send btsnd_hcic_write_default_erroneous_data_rpt()");
      return BTM_NO_RESOURCES;
    }
  }
  // Leaving here sends no vendor command, but the PCM parameters and callback stored above stay in
  // effect.
  if (BTM_FEAT(btm_cb.devcb.supported_cmds, 29, 4) && btm_cb.devcb.local_version.manufacturer != 15)
    return BTM_SUCCESS;
  const tBTM_SCO_PCM_PARAM *pcm = &p_sco->sco_pcm_param;
  // The first byte is the reverse of the path: path 0 sends 1, any other path sends 0.
  UINT8 param[5] = {(UINT8)(p->path == 0 ? 1 : 0), pcm->pcm_intf_rate, pcm->frame_type,
                    pcm->sync_mode, pcm->clock_mode};
  BTM_TRACE_DEBUG("BTM_ConfigScoPath: sco_path = %d", p->path);
  BTM_TRACE_DEBUG("pcm_intf_rate = %d", pcm->pcm_intf_rate);
  BTM_TRACE_DEBUG("frame_type = %d", pcm->frame_type);
  BTM_TRACE_DEBUG("sync_mode = %d", pcm->sync_mode);
  BTM_TRACE_DEBUG("clock_mode = %d", pcm->clock_mode);
  return BTM_VendorSpecificCommand(HCI_VSC_WRITE_SCO_PCM_ROUTE, sizeof(param), param, NULL);
}

static UINT8 qlmr_cfg_codec(tBTU_PCM_PARAM *p) {
  tSCO_CB *p_sco = &btm_cb.sco_cb;
  BOOLEAN was_msbc = p_sco->codec_in_use == BTM_SCO_CODEC_MSBC;
  BOOLEAN to_msbc = p->codec_type == BTM_SCO_CODEC_MSBC;
  // Only a move into or out of mSBC needs a command. A change between two other codecs returns
  // success and leaves codec_in_use as it was.
  if (was_msbc == to_msbc)
    return BTM_SUCCESS;
  UINT8 sample_rate = p->sample_rate;
  if (was_msbc) {
    p_sco->codec_in_use = p->codec_type;
    if (p->codec_type > 1) {
      BTM_TRACE_ERROR("BTM_ConfigI2SPCM : Unknown codec %d", p->codec_type);
      return BTM_ILLEGAL_VALUE;
    }
    // Rate 3 lets the codec decide: it becomes 0 when leaving mSBC and 1 when entering it. Other
    // values pass unchanged.
    if (sample_rate == 3)
      sample_rate = 0;
  } else {
    p_sco->codec_in_use = BTM_SCO_CODEC_MSBC;
    if (sample_rate == 3)
      sample_rate = 1;
  }
  // Role 2 and clock rate 5 are both sent as 1. Entering mSBC with role 2, sample rate 3 and clock
  // rate 5 therefore sends {0, 1, 1, 1}.
  UINT8 param[4] = {0, (UINT8)(p->role == 2 ? 1 : p->role), sample_rate,
                    (UINT8)(p->clock_rate == 5 ? 1 : p->clock_rate)};
  p_sco->codec_in_use = p->codec_type;
  // Forgets the route, so that the next path request is sent again for the new codec.
  p_sco->sco_route = 0xFF;
  return BTM_VendorSpecificCommand(HCI_VSC_CFG_I2SPCM, sizeof(param), param, NULL);
}

// Any codec other than mSBC sends three zero bytes.
static UINT8 qlmr_set_wbs(UINT16 codec_type) {
  UINT8 param[3] = {0, 0, 0};
  if (codec_type == BTM_SCO_CODEC_MSBC) {
    param[0] = 1;
    param[1] = BTM_SCO_CODEC_MSBC;
  }
  return BTM_VendorSpecificCommand(HCI_VSC_WBS, sizeof(param), param, NULL);
}

/* ---- Local address and the peer's vendor features ---- */
static UINT8 qlmr_set_local_addr(tBTU_SET_ADDR_PARAM *p) {
  UINT8 param[BD_ADDR_LEN];
  // HCI carries addresses lowest byte first, so bd_addr[5] goes out first. The copy kept in
  // local_addr stays in the caller's order.
  for (int i = 0; i < BD_ADDR_LEN; i++)
    param[i] = p->bd_addr[BD_ADDR_LEN - 1 - i];
  tBTM_STATUS st = BTM_VendorSpecificCommand(HCI_VSC_SET_LOCAL_ADDR, sizeof(param), param,
                                             p->p_cback);
  if (st == BTM_NO_RESOURCES)
    BTM_TRACE_ERROR("Set local address failure");
  else
    memcpy(btm_cb.devcb.local_addr, p->bd_addr, BD_ADDR_LEN);
  return st;
}

static void qlmr_read_vorp_complete(tBTM_VSC_CMPL *p) {
  // Seven bytes are the status, a two-byte handle and four feature bytes, both values lowest byte
  // first.
  if (!qlmr_cmpl_ok(p, HCI_VSC_READ_VORP_FEAT, 7))
    return;
  const UINT8 *q = p->p_param_buf + 1;
  UINT16 handle = (UINT16)(q[0] | (q[1] << 8));
  // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  UINT32 feat = (UINT32)q[2] | ((UINT32)q[3] << 8) | ((UINT32)q[4] << 16) | ((UINT32)q[5] << 24);
  UINT8 idx = btm_handle_to_acl_index(handle);
  // The link may have gone before the answer arrives; an index out of range means there is no
  // entry to write.
  if (idx < MAX_L2CAP_LINKS)
    btm_cb.acl_db[idx].remote_vorp_feat = feat;
}

static void qlmr_read_vorp(tBTU_READ_VORP_FEAT *p) {
  UINT8 param[2] = {(UINT8)p->hci_handle, (UINT8)(p->hci_handle >> 8)};
  if (BTM_VendorSpecificCommand(HCI_VSC_READ_VORP_FEAT, sizeof(param), param,
                                qlmr_read_vorp_complete) == BTM_NO_RESOURCES)
    BTM_TRACE_ERROR("Suspend start failure");
}

// Returns the value stored by qlmr_read_vorp_complete and sends nothing. 0 also stands for "no
// link", so it does not prove that the peer lacks the features.
UINT32 BTM_ReadVORPFeatureBits(BD_ADDR remote_bda) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL) {
    BTM_TRACE_DEBUG("do not find existing link");
    return 0;
  }
  return p->remote_vorp_feat;
}

/* ---- ACL priority ---- */
/* Tells the controller a link's priority (and, with direction 2, its direction) and records it
 * in the link; L2CAP re-divides its buffers unless only the direction-aware form was used. */
static BOOLEAN qlmr_set_acl_priority(tBTU_SET_PRI_PARAM *p) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(p->bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_SetAclPriorityExt");
    return FALSE;
  }
  if (p->direction != 1 && p->direction != 2)
    return FALSE;
  // A normal request is sent only if the priority differs; a reset only if the link is at high
  // priority. A reset on a link at another priority sends nothing, yet is still recorded below and
  // returns TRUE.
  if ((!p->reset && p->priority != p_lcb->acl_priority) ||
      (p->reset && p_lcb->acl_priority == L2CAP_PRIORITY_HIGH)) {
    UINT8 param[4];
    UINT8 *pp = param;
    UINT16_TO_STREAM(pp, p_lcb->handle);
    UINT8_TO_STREAM(pp, p->priority);
    // The direction byte makes the parameters four bytes long instead of three, so length and
    // opcode must change together.
    if (p->direction == 2) {
      UINT8_TO_STREAM(pp, 1);
      BTM_VendorSpecificCommand(HCI_VSC_SET_ACL_PRIORITY_EXT, 4, param, NULL);
    } else {
      BTM_VendorSpecificCommand(HCI_VSC_SET_ACL_PRIORITY, 3, param, NULL);
    }
  }
  p_lcb->acl_direction = p->direction;
  p_lcb->acl_priority = p->priority;
  if (p->direction != 2)
    l2c_link_adjust_allocation();
  return TRUE;
}

/* ---- The hook ---- */
BOOLEAN btu_qlmr_evt_hdlr(UINT8 event, void *p_param) {
  switch (event) {
    case BTU_VS_RESET_CONT_EVT:
      return 1;
    case BTU_VS_FEAT_INIT_EVT:
      // Returns 1 once the first read is sent, not when the bring-up has finished.
      qlmr_feat_init();
      return 1;
    case BTU_VS_CFG_CODEC_EVT:
      return qlmr_cfg_codec((tBTU_PCM_PARAM *)p_param);
    case BTU_VS_SET_WBS_CODEC_EVT:
      return qlmr_set_wbs(*(UINT16 *)p_param);
    case BTU_VS_CFG_SCO_PATH_EVT:
      return qlmr_cfg_sco_path((tBTU_SCO_PATH *)p_param);
    case BTU_VS_INT_TIMEOUT_EVT:
      return 1;
    case BTU_VS_READ_VORP_EVT:
      qlmr_read_vorp((tBTU_READ_VORP_FEAT *)p_param);
      return 1;
    case BTU_VS_SET_LOCAL_ADDR_EVT:
      return qlmr_set_local_addr((tBTU_SET_ADDR_PARAM *)p_param);
    case BTU_VS_L2C_CTRL_ENC_EVT:
      return qlmr_set_acl_priority((tBTU_SET_PRI_PARAM *)p_param);
    case BTU_VS_TOPOLOGY_CHECK_EVT:
      return btm_qlmr_ble_topology_check((tBTU_TOPOLOGY_CHECK *)p_param);
    case BTU_VS_TBFC_CONN_EVT:
      return qlmr_tbfc_connect((tBTU_TBFC_CONN_PARAM *)p_param);
    case BTU_VS_TBFC_SUSPEND_EVT:
      return btm_tbfc_suspend((tBTU_TBFC_SUSPEND_PARAM *)p_param);
    case BTU_VS_TBFC_TRIGGER_EVT:
      return btm_tbfc_send_trigger((tBTU_TBFC_TRIGGER_PARAM *)p_param);
    case BTU_VS_LE_BURST_DATA_EVT:
      return btm_process_le_burst_data((tBTU_BURST_DATA_PARAM *)p_param);
    default:
      return 0;
  }
}

void ZEM_QlmrInit(void) {
  BTM_TRACE_API("ZEM_QlmrInit");
  memset(&qlmr_cb, 0, sizeof(qlmr_cb));
  // The hook must be set after any clearing of btu_cb, or it is lost and no vendor event arrives
  // here.
  btu_cb.p_vs_evt_hdlr = btu_qlmr_evt_hdlr;
}

void QLMR_SetARCMode(void) {}
void QLMR_PCM2Setup_Write(void) {}
void qlmr_vs_reset_cont(void) {}
