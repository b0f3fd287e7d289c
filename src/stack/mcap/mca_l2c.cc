/* MCAP over L2CAP: the transport table that maps L2CAP channel ids to control and data
 * channels, the L2CAP callbacks, the security checks of new channels and their configuration.
 * A channel is open once both directions of its configuration are settled. */
#include <string.h>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/mcap/mca_int.h"

// Binds L2CAP channels to MCAP's control and data channels through a table of transport entries.
// An entry is taken when a channel is requested or arrives, moves through connection, security
// check and configuration, and is freed when the channel closes. The L2CAP callbacks find the
// entry by channel id, and the mca_tc functions turn what happened into events for the owner,
// found by the handle in cb_idx. Because owners are looked up by handle each time, an entry can
// outlast its owner, and lookups may return null.
#define MCA_PEER_MIN_MTU 48
// Close reason given to the owner when the security check fails.
#define MCA_SEC_REFUSED 3
// Close reason for a disconnect indication that needs no response.
#define MCA_L2C_REASON_NO_ACK 0xEEEE

/* Control channels: enhanced retransmission, window 1, 20 transmissions, 2 s retransmission
 * and 12 s monitor time-outs, PDUs of 1000 octets. */
const tL2CAP_FCR_OPTS mca_l2c_fcr_opts_def = {L2CAP_FCR_ERTM_MODE, 1, 20, 2000, 12000, 1000};

// Used when there is no channel configuration, which is how mca_ertm_info recognises a control
// channel.
static const tL2CAP_ERTM_INFO mca_l2c_ctrl_ertm = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM,
                                                   GKI_POOL_ID_3, GKI_POOL_ID_3, GKI_POOL_ID_3,
                                                   GKI_POOL_ID_3};

// The slots are positional. The connect indication is null here: channels the peer opens are
// handled by mca_l2c_cconn_ind_cback and mca_l2c_dconn_ind_cback.
const tL2CAP_APPL_INFO mca_l2c_int_appl = {NULL,
                                           mca_l2c_connect_cfm_cback,
                                           NULL,
                                           mca_l2c_config_ind_cback,
                                           mca_l2c_config_cfm_cback,
                                           mca_l2c_disconnect_ind_cback,
                                           mca_l2c_disconnect_cfm_cback,
                                           NULL,
                                           mca_l2c_data_ind_cback,
                                           mca_l2c_congestion_ind_cback,
                                           NULL};

/* ---- transport entries ---- */

static BOOLEAN mca_lcid_in_range(UINT16 lcid) {
  // The first application channel id maps to index 0 of lcid_tbl and the last valid one to
  // MCA_NUM_LCIDS - 1.
  return lcid >= L2CAP_BASE_APPL_CID && lcid < L2CAP_BASE_APPL_CID + MCA_NUM_LCIDS;
}

// Takes a free entry and records its index under the channel id; the caller fills in my_mtu, tcid
// and cb_idx. The table has one entry per channel slot: a registration's 3 control and 15 data
// channels make 18.
static tMCA_TC_TBL *mca_tc_tbl_take(UINT16 lcid) {
  /* Only channel ids that fit the id table can be found again. */
  if (!mca_lcid_in_range(lcid))
    return NULL;
  for (int i = 0; i < MCA_NUM_TC_TBL; i++) {
    tMCA_TC_TBL *p_tbl = &mca_cb.tc.tc_tbl[i];
    if (p_tbl->state == MCA_TC_ST_UNUSED) {
      memset(p_tbl, 0, sizeof(*p_tbl));
      p_tbl->peer_mtu = L2CAP_DEFAULT_MTU;
      p_tbl->lcid = lcid;
      // Any state but unused reserves the entry. An incoming channel stays idle until its security
      // check completes.
      p_tbl->state = MCA_TC_ST_IDLE;
      // The index is stored in one byte, so the table must not outgrow that range.
      mca_cb.tc.lcid_tbl[lcid - L2CAP_BASE_APPL_CID] = (UINT8)i;
      return p_tbl;
    }
  }
  return NULL;
}

// p_ccb->lcid must be set before the call; null means the id is out of range or the table is full.
tMCA_TC_TBL *mca_tc_tbl_calloc(tMCA_CCB *p_ccb) {
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_take(p_ccb->lcid);
  if (p_tbl == NULL)
    return NULL;
  p_tbl->my_mtu = MCA_CTRL_MTU;
  p_tbl->tcid = MCA_CTRL_TCID;
  p_tbl->cb_idx = mca_ccb_to_hdl(p_ccb);
  MCA_TRACE_DEBUG("mca_tc_tbl_calloc cb_idx: %d", p_tbl->cb_idx);
  return p_tbl;
}

// Needs lcid, p_chnl_cfg and p_cs set in the data channel, as the last two are read without a
// check.
tMCA_TC_TBL *mca_tc_tbl_dalloc(tMCA_DCB *p_dcb) {
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_take(p_dcb->lcid);
  if (p_tbl == NULL)
    return NULL;
  p_tbl->my_mtu = p_dcb->p_chnl_cfg->data_mtu;
  // Adding 1 keeps endpoint type 0 apart from the control channel's tcid of 0.
  p_tbl->tcid = (UINT8)(p_dcb->p_cs->type + 1);
  p_tbl->cb_idx = mca_dcb_to_hdl(p_dcb);
  MCA_TRACE_DEBUG("mca_tc_tbl_dalloc tcid: %d, cb_idx: %d", p_tbl->tcid, p_tbl->cb_idx);
  return p_tbl;
}

/* The entry of a channel id: only an entry in use that was taken for that id. */
tMCA_TC_TBL *mca_tc_tbl_by_lcid(UINT16 lcid) {
  if (!mca_lcid_in_range(lcid))
    return NULL;
  UINT8 idx = mca_cb.tc.lcid_tbl[lcid - L2CAP_BASE_APPL_CID];
  if (idx >= MCA_NUM_TC_TBL)
    return NULL;
  tMCA_TC_TBL *p_tbl = &mca_cb.tc.tc_tbl[idx];
  // Freeing an entry leaves lcid_tbl as it was, so an old index may lead to an entry that is free
  // or serves another id.
  if (p_tbl->state == MCA_TC_ST_UNUSED || p_tbl->lcid != lcid)
    return NULL;
  return p_tbl;
}

void mca_free_tc_tbl_by_lcid(UINT16 lcid) {
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(lcid);
  if (p_tbl != NULL)
    p_tbl->state = MCA_TC_ST_UNUSED;
}

/* The peer of a channel entry: its control channel's, or its data channel's control channel's. */
static const UINT8 *mca_tc_tbl_peer(const tMCA_TC_TBL *p_tbl) {
  const tMCA_CCB *p_ccb;
  if (p_tbl->tcid == MCA_CTRL_TCID) {
    p_ccb = mca_ccb_by_hdl((tMCA_CL)p_tbl->cb_idx);
  } else {
    const tMCA_DCB *p_dcb = mca_dcb_by_hdl(p_tbl->cb_idx);
    // A data channel that has ended yields no peer, so mca_tc_tbl_by_ref turns down a security
    // result that arrives after it.
    p_ccb = p_dcb != NULL ? p_dcb->p_ccb : NULL;
  }
  return p_ccb != NULL ? p_ccb->peer_addr : NULL;
}

/* A security completion's reference is an entry of the table, still waiting in `state` for
 * the peer the result is about: an entry freed and taken for another peer is not. */
static tMCA_TC_TBL *mca_tc_tbl_by_ref(void *p_ref_data, UINT8 state, const BD_ADDR bd_addr) {
  tMCA_TC_TBL *p_tbl = (tMCA_TC_TBL *)p_ref_data;
  // The pointer must lie within the table before its fields are read.
  if (p_tbl < mca_cb.tc.tc_tbl || p_tbl >= mca_cb.tc.tc_tbl + MCA_NUM_TC_TBL ||
      p_tbl->state != state || bd_addr == NULL)
    return NULL;
  const UINT8 *p_peer = mca_tc_tbl_peer(p_tbl);
  if (p_peer == NULL || memcmp(p_peer, bd_addr, BD_ADDR_LEN) != 0)
    return NULL;
  return p_tbl;
}

// Null for a control channel, and also for a data channel whose handle no longer resolves.
static const tMCA_CHNL_CFG *mca_tc_chnl_cfg(tMCA_TC_TBL *p_tbl) {
  if (p_tbl->tcid == MCA_CTRL_TCID)
    return NULL;
  tMCA_DCB *p_dcb = mca_dcb_by_hdl(p_tbl->cb_idx);
  return p_dcb != NULL ? p_dcb->p_chnl_cfg : NULL;
}

static void mca_ertm_info(tL2CAP_ERTM_INFO *p_ertm, const tMCA_CHNL_CFG *p_chnl_cfg) {
  if (p_chnl_cfg == NULL) {
    *p_ertm = mca_l2c_ctrl_ertm;
    return;
  }
  p_ertm->preferred_mode = p_chnl_cfg->fcr_opt.mode;
  // The allowed modes are a bit mask holding just the preferred mode: mode 3 gives 1 << 3, or
  // 0x08.
  p_ertm->allowed_modes = (UINT8)(1 << p_chnl_cfg->fcr_opt.mode);
  p_ertm->user_rx_pool_id = p_chnl_cfg->user_rx_pool_id;
  p_ertm->user_tx_pool_id = p_chnl_cfg->user_tx_pool_id;
  p_ertm->fcr_rx_pool_id = p_chnl_cfg->fcr_rx_pool_id;
  p_ertm->fcr_tx_pool_id = p_chnl_cfg->fcr_tx_pool_id;
}

void mca_set_cfg_by_tbl(tL2CAP_CFG_INFO *p_cfg, tMCA_TC_TBL *p_tbl) {
  // Options left at zero count as absent, so only those marked present below are sent.
  memset(p_cfg, 0, sizeof(*p_cfg));
  p_cfg->mtu_present = TRUE;
  p_cfg->mtu = p_tbl->my_mtu;
  p_cfg->fcr_present = TRUE;
  if (p_tbl->tcid == MCA_CTRL_TCID) {
    p_cfg->fcr = mca_l2c_fcr_opts_def;
    return;
  }
  const tMCA_CHNL_CFG *p_chnl_cfg = mca_tc_chnl_cfg(p_tbl);
  if (p_chnl_cfg == NULL)
    return; /* the data channel is gone: retransmission option of zeros */
  p_cfg->fcr = p_chnl_cfg->fcr_opt;
  // The checksum option is sent only if the user's configuration marks it present; the use bits
  // alone have no effect.
  if (p_chnl_cfg->fcs & MCA_FCS_PRESNT_MASK) {
    p_cfg->fcs_present = TRUE;
    p_cfg->fcs = (UINT8)(p_chnl_cfg->fcs & MCA_FCS_USE_MASK);
  }
}

static void mca_send_our_cfg(tMCA_TC_TBL *p_tbl) {
  tL2CAP_CFG_INFO cfg;
  // Set before the request goes out, because mca_l2c_config_cfm_cback drops a confirmation in any
  // other state.
  p_tbl->state = MCA_TC_ST_CFG;
  mca_set_cfg_by_tbl(&cfg, p_tbl);
  L2CA_ConfigReq(p_tbl->lcid, &cfg);
}

// Returns the new channel id; mca_dcb_open_l2c treats 0 as failure.
UINT16 mca_l2c_open_req(BD_ADDR bd_addr, UINT16 psm, const tMCA_CHNL_CFG *p_chnl_cfg) {
  tL2CAP_ERTM_INFO ertm;
  mca_ertm_info(&ertm, p_chnl_cfg);
  return L2CA_ErtmConnectReq(psm, bd_addr, &ertm);
}

/* ---- channel events ---- */

void mca_tc_open_ind(tMCA_TC_TBL *p_tbl) {
  MCA_TRACE_DEBUG("mca_tc_open_ind tcid: %d, cb_idx: %d", p_tbl->tcid, p_tbl->cb_idx);
  p_tbl->state = MCA_TC_ST_OPEN;
  tMCA_OPEN open;
  memset(&open, 0, sizeof(open));
  open.peer_mtu = p_tbl->peer_mtu;
  open.lcid = p_tbl->lcid;
  // The test is on the accepting flag because an outgoing data channel never gets
  // MCA_L2C_CFG_CONN_INT. With both directions settled its flags are 0x03, giving 1; an incoming
  // channel has 0x0B, giving 0.
  open.param = (p_tbl->cfg_flags & MCA_L2C_CFG_CONN_ACP) ? 0 : 1;
  if (p_tbl->tcid == MCA_CTRL_TCID) {
    tMCA_CCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.open = open;
    mca_ccb_event(mca_ccb_by_hdl((tMCA_CL)p_tbl->cb_idx), MCA_CCB_LL_OPEN_EVT, &evt);
  } else {
    tMCA_DCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.open = open;
    mca_dcb_event(mca_dcb_by_hdl(p_tbl->cb_idx), MCA_DCB_TC_OPEN_EVT, &evt);
  }
}

void mca_tc_close_ind(tMCA_TC_TBL *p_tbl, UINT16 reason) {
  MCA_TRACE_DEBUG("mca_tc_close_ind tcid: %d, cb_idx:%d, old: %d", p_tbl->tcid, p_tbl->cb_idx,
                  p_tbl->state);
  // A second close of the same entry does nothing, so the owner hears of it once.
  if (p_tbl->state == MCA_TC_ST_UNUSED)
    return;
  tMCA_CLOSE close;
  memset(&close, 0, sizeof(close));
  close.reason = reason;
  // Read before the flags are cleared below. Callers set MCA_L2C_CFG_DISCN_INT beforehand to have
  // the close reported as this side's own.
  close.param = (p_tbl->cfg_flags & MCA_L2C_CFG_DISCN_INT) ? 1 : 0;
  close.lcid = p_tbl->lcid;
  p_tbl->peer_mtu = L2CAP_DEFAULT_MTU;
  p_tbl->cfg_flags = 0;
  /* The entry is free before the owner hears of the close, so that whatever the owner does
   * in its callback may take it again. */
  p_tbl->state = MCA_TC_ST_UNUSED;
  if (p_tbl->tcid != MCA_CTRL_TCID) {
    tMCA_DCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.close = close;
    // If the data channel has already ended the lookup gives null, which mca_dcb_event ignores.
    mca_dcb_event(mca_dcb_by_hdl(p_tbl->cb_idx), MCA_DCB_TC_CLOSE_EVT, &evt);
  } else {
    tMCA_CCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.close = close;
    mca_ccb_event(mca_ccb_by_hdl((tMCA_CL)p_tbl->cb_idx), MCA_CCB_LL_CLOSE_EVT, &evt);
  }
}

void mca_tc_cong_ind(tMCA_TC_TBL *p_tbl, BOOLEAN is_congested) {
  MCA_TRACE_DEBUG("mca_tc_cong_ind tcid: %d, cb_idx: %d", p_tbl->tcid, p_tbl->cb_idx);
  if (p_tbl->tcid == MCA_CTRL_TCID) {
    tMCA_CCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.llcong = is_congested;
    mca_ccb_event(mca_ccb_by_hdl((tMCA_CL)p_tbl->cb_idx), MCA_CCB_LL_CONG_EVT, &evt);
  } else {
    tMCA_DCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.llcong = is_congested;
    mca_dcb_event(mca_dcb_by_hdl(p_tbl->cb_idx), MCA_DCB_TC_CONG_EVT, &evt);
  }
}

void mca_tc_data_ind(tMCA_TC_TBL *p_tbl, BT_HDR *p_buf) {
  MCA_TRACE_DEBUG("mca_tc_data_ind tcid: %d, cb_idx: %d", p_tbl->tcid, p_tbl->cb_idx);
  // Tells DispMca which kind of channel the packet belongs to; for control messages the field is
  // reused below.
  p_buf->layer_specific = p_tbl->tcid;
  DispMca(p_buf, TRUE);
  if (p_tbl->tcid != MCA_CTRL_TCID) {
    tMCA_DCB *p_dcb = mca_dcb_by_hdl(p_tbl->cb_idx);
    // mca_dcb_event would leave the packet unfreed for a null channel, so it is released here.
    if (p_dcb == NULL) {
      GKI_freebuf(p_buf);
      return;
    }
    tMCA_DCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.p_pkt = p_buf;
    mca_dcb_event(p_dcb, MCA_DCB_TC_DATA_EVT, &evt);
    return;
  }
  tMCA_CCB *p_ccb = mca_ccb_by_hdl((tMCA_CL)p_tbl->cb_idx);
  /* A message without even an op code can be neither answered nor matched. */
  if (p_ccb == NULL || p_buf->len == 0) {
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  // The check result travels with the buffer: 0 for a good message, else the response code to
  // refuse it with.
  p_buf->layer_specific = mca_ccb_check_msg(p, p_buf->len);
  // Requests have odd op codes and responses even ones: 1 is handled as a request, 2 as a
  // response. The buffer itself is passed as the event, since tMCA_CCB_EVT can begin with a
  // BT_HDR.
  mca_ccb_event(p_ccb, (p[0] & 1) ? MCA_CCB_MSG_REQ_EVT : MCA_CCB_MSG_RSP_EVT,
                (tMCA_CCB_EVT *)p_buf);
}

/* ---- L2CAP callbacks ---- */

void mca_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  MCA_TRACE_DEBUG("mca_l2c_connect_cfm_cback lcid: x%x, result: %d", lcid, result);
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(lcid);
  // Only an entry waiting for its connection counts; late or repeated confirmations are dropped.
  if (p_tbl == NULL || p_tbl->state != MCA_TC_ST_CONN)
    return;
  MCA_TRACE_DEBUG("p_tbl state: %d, tcid: %d", p_tbl->state, p_tbl->tcid);
  if (result != L2CAP_CONN_OK) {
    // A failed opening is reported as closed by this side, so the user of a data channel gets
    // MCA_CLOSE_CFM_EVT.
    p_tbl->cfg_flags |= MCA_L2C_CFG_DISCN_INT;
    mca_tc_close_ind(p_tbl, result);
    return;
  }
  // A data channel goes straight to configuration; the explicit security check below is for
  // control channels.
  if (p_tbl->tcid != MCA_CTRL_TCID) {
    mca_send_our_cfg(p_tbl);
    return;
  }
  tMCA_CCB *p_ccb = mca_ccb_by_hdl((tMCA_CL)p_tbl->cb_idx);
  if (p_ccb == NULL)
    return;
  p_tbl->cfg_flags = MCA_L2C_CFG_CONN_INT;
  // Set before the request, since its completion may run inside the call and is accepted only in
  // this state.
  p_tbl->state = MCA_TC_ST_SEC_INT;
  p_ccb->lcid = lcid;
  btm_sec_mx_access_request(p_ccb->peer_addr, p_ccb->ctrl_vpsm, TRUE, MCA_SEC_MX_PROTO,
                            p_tbl->tcid, mca_sec_check_complete_orig, p_tbl);
}

void mca_sec_check_complete_orig(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 res) {
  MCA_TRACE_DEBUG("mca_sec_check_complete_orig res: %d", res);
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_ref(p_ref_data, MCA_TC_ST_SEC_INT, bd_addr);
  if (p_tbl == NULL)
    return;
  if (res != BTM_SUCCESS) {
    L2CA_DisconnectReq(p_tbl->lcid);
    // The entry is freed without waiting for L2CAP, so the later disconnect confirmation finds no
    // entry and is ignored.
    mca_tc_close_ind(p_tbl, MCA_SEC_REFUSED);
    return;
  }
  mca_send_our_cfg(p_tbl);
}

void mca_sec_check_complete_term(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 res) {
  MCA_TRACE_DEBUG("mca_sec_check_complete_term res: %d", res);
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_ref(p_ref_data, MCA_TC_ST_IDLE, bd_addr);
  // Idle alone is not enough: the flag shows that the peer opened the channel and is owed a
  // connection response.
  if (p_tbl == NULL || !(p_tbl->cfg_flags & MCA_L2C_CFG_CONN_ACP))
    return;
  if (res != BTM_SUCCESS) {
    L2CA_ConnectRsp(bd_addr, p_tbl->id, p_tbl->lcid, L2CAP_CONN_SECURITY_BLOCK, 0);
    mca_tc_close_ind(p_tbl, MCA_SEC_REFUSED);
    return;
  }
  MCA_TRACE_DEBUG("lcid:x%x id:x%x", p_tbl->lcid, p_tbl->id);
  tL2CAP_ERTM_INFO ertm;
  mca_ertm_info(&ertm, mca_tc_chnl_cfg(p_tbl));
  // The connection is accepted before our configuration request is sent on it.
  L2CA_ErtmConnectRsp(bd_addr, p_tbl->id, p_tbl->lcid, L2CAP_CONN_OK, 0, &ertm);
  mca_send_our_cfg(p_tbl);
}

/* Asks the security manager about a channel the peer opens; the completion answers the
 * connection, at once or later (then the peer hears it is pending). */
static void mca_l2c_check_incoming(BD_ADDR bd_addr, tMCA_TC_TBL *p_tbl, UINT16 psm,
                                   UINT32 chan_id) {
  tL2CAP_ERTM_INFO ertm;
  mca_ertm_info(&ertm, mca_tc_chnl_cfg(p_tbl));
  // Copied out because the completion may run inside the request below and free the entry.
  UINT16 lcid = p_tbl->lcid;
  UINT8 id = p_tbl->id;
  // Any other result means no pending answer is sent; the completion gives the response.
  if (btm_sec_mx_access_request(bd_addr, psm, FALSE, MCA_SEC_MX_PROTO, chan_id,
                                mca_sec_check_complete_term, p_tbl) == BTM_CMD_STARTED)
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_PENDING, 0, &ertm);
}

void mca_l2c_cconn_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  MCA_TRACE_EVENT("mca_l2c_cconn_ind_cback: lcid:x%x psm:x%x id:x%x", lcid, psm, id);
  tMCA_HANDLE handle = mca_handle_by_cpsm(psm);
  tMCA_CCB *p_ccb = NULL;
  // One control channel per registration and peer: a second connection from the same peer is
  // refused.
  if (handle != 0 && mca_ccb_by_bd(handle, bd_addr) == NULL)
    p_ccb = mca_ccb_alloc(handle, bd_addr);
  tMCA_TC_TBL *p_tbl = NULL;
  if (p_ccb != NULL) {
    // mca_tc_tbl_calloc takes the channel id from here.
    p_ccb->lcid = lcid;
    p_tbl = mca_tc_tbl_calloc(p_ccb);
    if (p_tbl == NULL) {
      p_ccb->lcid = 0;
      mca_ccb_dealloc(p_ccb, NULL);
    }
  }
  // An unknown PSM, a duplicate, or no free control channel or entry all end in this refusal.
  if (p_tbl == NULL) {
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0, NULL);
    return;
  }
  // The id and the flag must be in place before the check, as its completion may run at once and
  // uses both.
  p_tbl->id = id;
  p_tbl->cfg_flags = MCA_L2C_CFG_CONN_ACP;
  mca_l2c_check_incoming(bd_addr, p_tbl, psm, 0);
}

void mca_l2c_dconn_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  MCA_TRACE_EVENT("mca_l2c_dconn_ind_cback: lcid:x%x psm:x%x ", lcid, psm);
  tMCA_HANDLE handle = mca_handle_by_dpsm(psm);
  tMCA_CCB *p_ccb = handle != 0 ? mca_ccb_by_bd(handle, bd_addr) : NULL;
  tMCA_DCB *p_dcb = NULL;
  if (p_ccb != NULL && p_ccb->status == MCA_CCB_STAT_PENDING && p_ccb->p_tx_req != NULL)
    p_dcb = mca_dcb_by_hdl(p_ccb->p_tx_req->dcb_idx);
  tMCA_TC_TBL *p_tbl = NULL;
  // The peer may open only the channel the pending request names, once, and after it has a
  // configuration, which mca_tc_tbl_dalloc reads.
  if (p_dcb != NULL && p_dcb->p_ccb == p_ccb && p_dcb->lcid == 0 && p_dcb->p_chnl_cfg != NULL) {
    p_dcb->lcid = lcid;
    p_tbl = mca_tc_tbl_dalloc(p_dcb);
    if (p_tbl == NULL)
      p_dcb->lcid = 0;
  }
  if (p_tbl == NULL) {
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, L2CAP_CONN_NO_RESOURCES,
                        NULL);
    return;
  }
  p_tbl->id = id;
  p_tbl->cfg_flags = MCA_L2C_CFG_CONN_ACP;
  /* The data channel passes the security record its create response set up. */
  mca_l2c_check_incoming(bd_addr, p_tbl, psm, mca_dcb_to_hdl(p_dcb));
}

void mca_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(lcid);
  UINT16 result = L2CAP_CFG_OK;
  if (p_tbl != NULL) {
    if (p_cfg->mtu_present) {
      p_tbl->peer_mtu = p_cfg->mtu;
      // 48 is accepted and 47 refused. The value is stored either way, but a refusal does not
      // settle the peer's direction, so the channel cannot open on it.
      if (p_cfg->mtu < MCA_PEER_MIN_MTU)
        result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    } else {
      p_tbl->peer_mtu = L2CAP_DEFAULT_MTU;
    }
    MCA_TRACE_DEBUG("peer_mtu: %d, lcid: x%x mtu_present:%d", p_tbl->peer_mtu, lcid,
                    p_cfg->mtu_present);
  }
  // The peer's structure is reused for the response, so its MTU had to be read first. An unknown
  // channel id is still answered, with success.
  memset(p_cfg, 0, sizeof(*p_cfg));
  p_cfg->result = result;
  L2CA_ConfigRsp(lcid, p_cfg);
  /* Only an accepted configuration settles the peer's direction. */
  if (p_tbl != NULL && result == L2CAP_CFG_OK && !(p_tbl->cfg_flags & MCA_L2C_CFG_IND_DONE)) {
    // Marked once, so a repeated configuration request updates the MTU without opening the channel
    // again.
    p_tbl->cfg_flags |= MCA_L2C_CFG_IND_DONE;
    // The two directions can settle in either order; whichever comes second opens the channel.
    if (p_tbl->cfg_flags & MCA_L2C_CFG_CFM_DONE)
      mca_tc_open_ind(p_tbl);
  }
}

void mca_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(lcid);
  // Opening moves the state on, so a confirmation that arrives afterwards cannot open the channel
  // twice.
  if (p_tbl == NULL || p_tbl->state != MCA_TC_ST_CFG)
    return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    // The entry stays in use until the disconnect confirmation, which reports the close to the
    // owner.
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_tbl->cfg_flags |= MCA_L2C_CFG_CFM_DONE;
  if (p_tbl->cfg_flags & MCA_L2C_CFG_IND_DONE)
    mca_tc_open_ind(p_tbl);
}

void mca_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  MCA_TRACE_DEBUG("mca_l2c_disconnect_ind_cback lcid: %d, ack_needed: %d", lcid, ack_needed);
  UINT16 reason = MCA_L2C_REASON_NO_ACK;
  if (ack_needed) {
    // The response is sent even when no entry matches the channel id.
    L2CA_DisconnectRsp(lcid);
    reason = L2CAP_DISC_OK;
  }
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(lcid);
  if (p_tbl != NULL) {
    // Replaces all flags, so mca_tc_close_ind sees no MCA_L2C_CFG_DISCN_INT and reports the close
    // as the peer's.
    p_tbl->cfg_flags = MCA_L2C_CFG_DISCN_ACP;
    mca_tc_close_ind(p_tbl, reason);
  }
}

void mca_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  MCA_TRACE_DEBUG("mca_l2c_disconnect_cfm_cback lcid: x%x, result: %d", lcid, result);
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(lcid);
  if (p_tbl != NULL) {
    // Marks the close as this side's, so a data channel's user gets a confirmation rather than an
    // indication.
    p_tbl->cfg_flags = MCA_L2C_CFG_DISCN_INT;
    mca_tc_close_ind(p_tbl, result);
  }
}

void mca_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(lcid);
  if (p_tbl != NULL)
    mca_tc_cong_ind(p_tbl, is_congested);
}

void mca_l2c_data_ind_cback(UINT16 lcid, BT_HDR *p_buf) {
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(lcid);
  // The buffer passes to mca_tc_data_ind; with no entry for the id nobody else would release it,
  // so it is freed here.
  if (p_tbl != NULL)
    mca_tc_data_ind(p_tbl, p_buf);
  else
    GKI_freebuf(p_buf);
}
