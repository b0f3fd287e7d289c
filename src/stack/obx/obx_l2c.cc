/* OBEX over L2CAP in enhanced retransmission mode, one OBEX packet per SDU: PSM registration,
 * the client's channel (connect, both configurations and the security check before the first
 * packet), the server session an incoming channel gets (a listening RFCOMM port is given up
 * when no session is free), L2CAP callbacks turned into stack-task messages, received SDUs
 * checked and handed to the machines, sending under congestion and stopping the peer when too
 * many packets wait. */
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/obx/obx_int.h"
#include "stack/rfcomm/port_api.h"

// Base of the l2c_map index: CIDs from 0x40 up are the dynamically assigned ones in L2CAP, so a
// channel with lcid 0x43 uses entry 3.
#define OBX_L2C_FIRST_CID 0x40
// These four values go into every configuration request built by obx_l2c_cfg_req; the two timeouts
// are in milliseconds.
#define OBX_FCR_TX_WINDOW 20
#define OBX_FCR_MAX_TRANSMIT 20
#define OBX_FCR_RETRANS_TOUT 2000
#define OBX_FCR_MONITOR_TOUT 12000
#define OBX_L2C_POOL_USER GKI_POOL_ID_4
#define OBX_L2C_POOL_FCR GKI_POOL_ID_3

// Shared by the client's connect request and by the server's answers, refusals included. ERTM is
// both the preferred and the only allowed mode, so a peer without it cannot fall back to basic
// mode here.
static tL2CAP_ERTM_INFO obx_l2c_fcr_opts_def = {
    L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, OBX_L2C_POOL_USER,
    OBX_L2C_POOL_USER,   OBX_L2C_POOL_FCR,        OBX_L2C_POOL_FCR,
};

// Callbacks for a listening PSM. The connect-confirm slot stays NULL because the server side
// originates no channel; the remaining callbacks are the same functions the client uses, and they
// find their link through the lcid.
static tL2CAP_APPL_INFO obx_l2c_sr_appl = {
    obx_l2c_connect_ind_cback,
    NULL,
    NULL,
    obx_l2c_config_ind_cback,
    obx_l2c_config_cfm_cback,
    obx_l2c_disconnect_ind_cback,
    obx_l2c_disconnect_cfm_cback,
    NULL,
    obx_l2c_data_ind_cback,
    obx_l2c_congestion_ind_cback,
    NULL,
};

// The mirror of the server table: a connect confirmation but no connect indication, since this
// registration is for outgoing channels.
static tL2CAP_APPL_INFO obx_l2c_cl_appl = {
    NULL,
    obx_l2c_connect_cfm_cback,
    NULL,
    obx_l2c_config_ind_cback,
    obx_l2c_config_cfm_cback,
    obx_l2c_disconnect_ind_cback,
    obx_l2c_disconnect_cfm_cback,
    NULL,
    obx_l2c_data_ind_cback,
    obx_l2c_congestion_ind_cback,
    NULL,
};

static tOBX_COMM_CB *obx_l2cb_2comm(tOBX_L2C_CB *p_l2cb) {
  // The cast holds only for a block that sits at the start of a tOBX_LL_CB. It must not be used on
  // obx_cb.sr_l2cb, which belongs to no link.
  return &((tOBX_LL_CB *)p_l2cb)->comm;
}

static BOOLEAN obx_lcid_mappable(UINT16 lcid) {
  // Guards every index into l2c_map. The upper bound is exclusive: the last usable lcid is
  // OBX_L2C_FIRST_CID + OBX_NUM_L2C_CHNLS - 1.
  return lcid >= OBX_L2C_FIRST_CID && lcid < OBX_L2C_FIRST_CID + OBX_NUM_L2C_CHNLS;
}

static void obx_l2c_map(UINT16 lcid, tOBX_HANDLE handle) {
  if (!obx_lcid_mappable(lcid))
    return;
  // The entry simply replaces what an earlier channel with the same lcid left there, which is why
  // obx_lcid_2lcb checks the block against the lcid instead of relying on the map alone.
  obx_cb.l2c_map[lcid - OBX_L2C_FIRST_CID] = handle;
  OBX_TRACE_DEBUG("l2c_map[%d]=0x%x", lcid - OBX_L2C_FIRST_CID, handle);
}

/* The channel configuration this engine asks for. */
static void obx_l2c_cfg_req(UINT16 lcid, UINT16 rx_mtu) {
  tL2CAP_CFG_INFO cfg;
  // Options whose present flag stays zero are not part of the request, so only the MTU and the
  // retransmission settings are proposed.
  memset(&cfg, 0, sizeof(cfg));
  cfg.mtu_present = TRUE;
  cfg.mtu = rx_mtu;
  cfg.fcr_present = TRUE;
  cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
  cfg.fcr.tx_win_sz = OBX_FCR_TX_WINDOW;
  cfg.fcr.max_transmit = OBX_FCR_MAX_TRANSMIT;
  cfg.fcr.rtrans_tout = OBX_FCR_RETRANS_TOUT;
  cfg.fcr.mon_tout = OBX_FCR_MONITOR_TOUT;
  cfg.fcr.mps = 0;
  L2CA_ConfigReq(lcid, &cfg);
}

/* ---- registration and opening ---- */

tOBX_STATUS obx_l2c_sr_register(tOBX_SR_CB *p_cb) {
  if (L2CA_Register(p_cb->psm, &obx_l2c_sr_appl) == 0) {
    OBX_TRACE_ERROR("obx_l2c_sr_register: L2CA_Register failed");
    return OBX_NO_RESOURCES;
  }
  return OBX_SUCCESS;
}

void obx_register_l2c(tOBX_CL_CB *p_cl_cb, UINT16 psm) {
  // The value L2CAP returns is kept, not the PSM asked for, because the connect and security
  // requests must name the registration. Zero means the registration failed, which obx_open_l2c
  // tests.
  p_cl_cb->psm = L2CA_Register(psm, &obx_l2c_cl_appl);
}

// Starts a client channel. Success means only that the request is under way:
// obx_l2c_connect_cfm_cback continues with security and configuration, and the state machine first
// hears of the open channel as an OBX_L2C_EVT_CONG event.
tOBX_STATUS obx_open_l2c(tOBX_CL_CB *p_cl_cb, BD_ADDR bd_addr) {
  tOBX_L2C_CB *p_l2cb = &p_cl_cb->ll_cb.l2c;
  OBX_TRACE_DEBUG("obx_open_l2c rxmtu:%d, cbmtu:%d", p_l2cb->rx_mtu, OBX_MAX_MTU);
  obx_free_buf(obx_l2cb_2comm(p_l2cb));
  // The receive MTU is brought into OBX_MIN_MTU..OBX_MAX_MTU now, because
  // obx_l2c_connect_cfm_cback later proposes this stored value to the peer unchanged.
  if (p_l2cb->rx_mtu > OBX_MAX_MTU)
    p_l2cb->rx_mtu = OBX_MAX_MTU;
  if (p_l2cb->rx_mtu < OBX_MIN_MTU)
    p_l2cb->rx_mtu = OBX_MIN_MTU;
  if (p_cl_cb->psm == 0)
    return OBX_NO_RESOURCES;
  // The address is needed after this call too: it is passed to the security request, and
  // obx_l2c_sec_check_complete compares it with the address in the result.
  memcpy(p_cl_cb->peer_addr, bd_addr, BD_ADDR_LEN);
  UINT16 lcid = L2CA_ErtmConnectReq(p_cl_cb->psm, bd_addr, &obx_l2c_fcr_opts_def);
  OBX_TRACE_DEBUG("obx_open_l2c rxmtu:%d, lcid:%d, l2c.handle:0x%x", p_l2cb->rx_mtu, lcid,
                  p_l2cb->handle);
  if (lcid == 0)
    return OBX_NO_RESOURCES;
  if (!obx_lcid_mappable(lcid)) {
    /* A channel this engine cannot look up would never be heard of again. */
    L2CA_DisconnectReq(lcid);
    return OBX_NO_RESOURCES;
  }
  // The lcid, the map entry and p_send_fn must all be in place before a callback can find this
  // block, since obx_lcid_2lcb tests all three.
  p_l2cb->lcid = lcid;
  p_l2cb->ch_state = OBX_CH_STATE_CONN;
  p_l2cb->ch_flags = 0;
  // The channel starts out as congested so that obx_l2c_snd_msg holds any packet back. The
  // uncongested event posted by obx_l2c_checks_ch_flags lifts this once configuration and security
  // are done.
  p_l2cb->cong = TRUE;
  obx_l2c_map(lcid, p_l2cb->handle);
  p_l2cb->p_close_fn = obx_close_l2c;
  p_l2cb->p_send_fn = obx_l2c_snd_msg;
  return OBX_SUCCESS;
}

void obx_close_l2c(UINT16 lcid) {
  // The control block is left as it is: the disconnect confirmation still has to find it by lcid
  // to post the close event to the state machine.
  L2CA_DisconnectReq(lcid);
}

/* The packet size the peer's OBEX Connect allows, held to the MTU the peer configured for the
 * L2CAP channel: a larger packet could not be sent on it. (Over RFCOMM the stream carries any
 * OBEX packet size.) */
UINT16 obx_set_tx_mtu(tOBX_LL_CB *p_ll, UINT16 obex_mtu) {
  obex_mtu = obx_l2c_fit(p_ll, obex_mtu);
  p_ll->comm.tx_mtu = obex_mtu;
  return obex_mtu;
}

UINT16 obx_l2c_fit(const tOBX_LL_CB *p_ll, UINT16 size) {
  // The send function is tested first because it tells whether the block is an L2CAP link, and
  // l2c_mtu has a meaning only then. With an l2c_mtu of 672, a size of 1024 becomes 672 and a size
  // of 500 stays; an l2c_mtu of 0 means not configured yet and sets no limit.
  if (p_ll->comm.p_send_fn == obx_l2c_snd_msg && p_ll->l2c.l2c_mtu != 0 && p_ll->l2c.l2c_mtu < size)
    size = p_ll->l2c.l2c_mtu;
  return size;
}

/* The first OBEX packet of `p_msg` when it holds more than one (an Abort's answer behind the
 * Continue still owed), moved into a buffer of its own; `p_msg` keeps the rest. NULL when it
 * holds one packet, or without a buffer (the rest is then dropped: the first goes alone). */
static BT_HDR *obx_l2c_split_first(BT_HDR *p_msg) {
  // An OBEX packet starts with a code byte and a two-byte length, so fewer than three bytes cannot
  // be parsed and go out as they are.
  if (p_msg->len < 3)
    return NULL;
  UINT8 *p = OBX_PKT_DATA(p_msg);
  // The length is big-endian and counts the three header bytes. For 90 00 03 A0 00 03 with len 6,
  // first is 3: the Continue is split off and the last three bytes stay in p_msg. On the next pass
  // first equals len, and NULL tells the caller to send p_msg itself.
  UINT16 first = (UINT16)((p[1] << 8) | p[2]);
  if (first < 3 || first >= p_msg->len)
    return NULL;
  // Computed in 32 bits so that the comparison with the pool limit sees the true size before it is
  // narrowed to the UINT16 that GKI_getbuf takes.
  UINT32 size = (UINT32)BT_HDR_SIZE + p_msg->offset + first;
  BT_HDR *p_first = size > OBX_LRG_DATA_POOL_SIZE - 1 ? NULL : (BT_HDR *)GKI_getbuf((UINT16)size);
  if (p_first == NULL) {
    OBX_TRACE_ERROR("obx_l2c_snd_msg: no buffer to split %d bytes; %d dropped", p_msg->len,
                    p_msg->len - first);
    p_msg->len = first;
    return NULL;
  }
  // Header, leading offset bytes and first packet are copied in one piece, so the copied offset is
  // already right and only len needs correcting.
  memcpy(p_first, p_msg, size);
  p_first->len = first;
  // The rest is not moved: advancing offset and shrinking len by the same amount makes p_msg start
  // at the second packet.
  p_msg->offset += first;
  p_msg->len -= first;
  return p_first;
}

// Sends what p_txmsg holds. FALSE means a packet is still waiting for the congestion to end, with
// p_txmsg kept for a later call; TRUE means everything was handed to L2CAP, even if the last write
// reported congestion.
BOOLEAN obx_l2c_snd_msg(tOBX_LL_CB *p_lcb) {
  tOBX_L2C_CB *p_l2cb = &p_lcb->l2c;
  /* Each OBEX packet is an SDU of its own, in order; what a congestion holds back goes when
   * it ends. */
  while (p_l2cb->p_txmsg != NULL) {
    // Tested before each packet, not just on entry: when the write of a split-off first packet
    // reports congestion, the loop comes back here and leaves the rest in p_txmsg.
    if (p_l2cb->cong)
      return FALSE;
    BT_HDR *p_msg = p_l2cb->p_txmsg;
    OBX_TRACE_DEBUG("obx_l2c_snd_msg len:%d, offset:0x%x", p_msg->len, p_msg->offset);
    obx_stop_timer(&p_l2cb->tle);
    obx_start_timer(&p_lcb->comm);
    BT_HDR *p_sdu = obx_l2c_split_first(p_msg);
    if (p_sdu == NULL) {
      p_sdu = p_msg;
      // The whole buffer is about to pass to L2CAP, so the link must drop its pointer. After a
      // split p_txmsg stays set, because it still owns the remainder.
      p_l2cb->p_txmsg = NULL;
    }
    // A congested result still means that L2CAP took the buffer, so it is neither freed nor sent
    // again; the flag only stops the next packet.
    if (L2CA_DataWrite(p_l2cb->lcid, p_sdu) == L2CAP_DW_CONGESTED) {
      OBX_TRACE_DEBUG("obx_l2c_snd_msg congested");
      p_l2cb->cong = TRUE;
    }
  }
  return TRUE;
}

// Carries an L2CAP callback over to the BTU task mailbox, from where obx_sr_proc_l2c_evt or
// obx_cl_proc_l2c_evt handles it. The message holds the parameters by value but the link block as
// a bare pointer, so the receiver has to check that the block is still in use.
void obx_l2c_snd_evt(tOBX_L2C_CB *p_l2cb, tOBX_L2C_EVT_PARAM param, tOBX_L2C_EVT l2c_evt) {
  if (p_l2cb == NULL)
    return;
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + sizeof(tOBX_L2C_EVT_MSG));
  if (p_msg == NULL) {
    OBX_TRACE_ERROR("obx l2c event %d lost: no buffer", l2c_evt);
    // A data event owns its packet, and without a message nobody would receive it, so it is freed
    // here. The other events carry no buffer.
    if (l2c_evt == OBX_L2C_EVT_DATA_IND)
      obx_free_pkt(&param.p_pkt);
    return;
  }
  // The client bit in the handle selects the receiver. The null handle of obx_cb.sr_l2cb lacks
  // that bit, so connect indications reach the server side.
  p_msg->event =
      (p_l2cb->handle & OBX_CL_HANDLE_MASK) ? BT_EVT_TO_OBX_CL_L2C_MSG : BT_EVT_TO_OBX_SR_L2C_MSG;
  p_msg->len = sizeof(tOBX_L2C_EVT_MSG);
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  tOBX_L2C_EVT_MSG *p_evt = (tOBX_L2C_EVT_MSG *)(p_msg + 1);
  p_evt->p_l2cb = p_l2cb;
  p_evt->param = param;
  p_evt->l2c_evt = l2c_evt;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

/* ---- look-ups ---- */

tOBX_SR_CB *obx_sr_cb_by_psm(UINT16 psm) {
  for (UINT8 i = 0; i < obx_cb.num_server && i < OBX_NUM_SERVERS; i++) {
    tOBX_SR_CB *p_cb = &obx_cb.server[i];
    // A slot without a callback counts as unused, whatever PSM it still holds.
    if (p_cb->p_cback != NULL && p_cb->psm == psm) {
      OBX_TRACE_ERROR("obx_sr_cb_by_psm: Found server with index %d", i);
      return p_cb;
    }
  }
  OBX_TRACE_ERROR("obx_sr_cb_by_psm: Server NOT FOUND!");
  return NULL;
}

// Finds a session for an incoming channel in two passes: first one with no link at all, then one
// whose RFCOMM port merely listens. The second pass has side effects, as it closes that port, so
// call this only when the channel can really be taken.
tOBX_SR_SESS_CB *obx_sr_scb_by_psm(UINT16 psm) {
  tOBX_SR_CB *p_cb = obx_sr_cb_by_psm(psm);
  if (p_cb == NULL)
    return NULL;
  UINT8 num = p_cb->num_sess > OBX_MAX_SR_SESSION ? OBX_MAX_SR_SESSION : p_cb->num_sess;
  tOBX_SR_SESS_CB *p_pick = NULL;
  for (UINT8 i = 0; i < num && p_pick == NULL; i++) {
    if (p_cb->sess[i] == 0 || p_cb->sess[i] > OBX_NUM_SR_SESSIONS)
      continue;
    // Entries of sess[] are session numbers starting at 1, with 0 for none: an entry of 3 means
    // sr_sess[2].
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    if (p_scb->ll_cb.comm.id == 0)
      p_pick = p_scb;
  }
  for (UINT8 i = 0; i < num && p_pick == NULL; i++) {
    if (p_cb->sess[i] == 0 || p_cb->sess[i] > OBX_NUM_SR_SESSIONS)
      continue;
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    tOBX_COMM_CB *p_comm = &p_scb->ll_cb.comm;
    BD_ADDR peer;
    // PORT_CheckConnection succeeds when a peer is connected on the port, so any other result
    // marks one that only listens. The address it fills in is not used.
    if (obx_is_rfc_link(p_comm) && p_scb->state == OBX_SS_NOT_CONNECTED &&
        PORT_CheckConnection(p_comm->id, peer, NULL) != PORT_SUCCESS) {
      /* A port that only listens is given up for the channel; one that carries a peer's link
       * (before its Connect, or after a refused one) is that peer's session. */
      UINT16 port = p_comm->id;
      // The port number is saved first because the session's id is cleared below. Port, RFCOMM
      // server entry, handle map and session are released in turn, so a later event for this port
      // no longer leads to a session that now belongs to L2CAP.
      obx_close_port(port);
      RFCOMM_RemoveServer(port);
      if (port >= 1 && port <= OBX_NUM_PORTS)
        obx_cb.hdl_map[port - 1] = 0;
      obx_sr_free_scb(p_scb);
      p_comm->id = 0;
      p_pick = p_scb;
    }
  }
  if (p_pick != NULL) {
    // The session may have been set up for RFCOMM until now. The send function also marks the
    // block as an L2CAP link, and both obx_lcid_2lcb and obx_sr_proc_l2c_evt refuse a block
    // without it.
    p_pick->ll_cb.comm.p_close_fn = obx_close_l2c;
    p_pick->ll_cb.comm.p_send_fn = obx_l2c_snd_msg;
  }
  return p_pick;
}

// Turns an lcid from a callback into its link block: lcid 0x42 reads l2c_map[2], and the handle
// found there leads to a client or a server session. NULL means that the callback concerns no
// current link and is to be ignored.
tOBX_L2C_CB *obx_lcid_2lcb(UINT16 lcid) {
  if (!obx_lcid_mappable(lcid))
    return NULL;
  tOBX_HANDLE obx_handle = obx_cb.l2c_map[lcid - OBX_L2C_FIRST_CID];
  OBX_TRACE_DEBUG("obx_lcid_2lcb lcid:0x%x obx_handle:0x%x obx_mskd_handle:0x%x", lcid, obx_handle,
                  obx_handle & OBX_HANDLE_MASK);
  if (obx_handle == OBX_HANDLE_NULL)
    return NULL;
  tOBX_L2C_CB *p_lcb = NULL;
  if (obx_handle & OBX_CL_HANDLE_MASK) {
    tOBX_CL_CB *p_cb = obx_cl_get_cb(obx_handle);
    if (p_cb != NULL)
      p_lcb = &p_cb->ll_cb.l2c;
  } else {
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(obx_handle);
    if (p_scb != NULL) {
      p_lcb = &p_scb->ll_cb.l2c;
      OBX_TRACE_DEBUG("p_lcb lcid:0x%x sess_ind:%d, sr_sess[%d]", p_lcb->lcid,
                      obx_handle >> OBX_SESS_SHIFT, (int)(p_scb - obx_cb.sr_sess));
    }
  }
  /* A stale entry (the block now on another link) names nothing. */
  if (p_lcb != NULL && (p_lcb->lcid != lcid || p_lcb->p_send_fn != obx_l2c_snd_msg))
    return NULL;
  return p_lcb;
}

// The pointer is compared with the address of each client's block instead of being converted, so a
// pointer from an old message or security request is matched without reading through it. A zero
// handle means the client slot is free.
tOBX_CL_CB *obx_lcb_2_clcb(tOBX_L2C_CB *p_lcb) {
  for (UINT8 i = 0; i < OBX_NUM_CLIENTS; i++) {
    if (&obx_cb.client[i].ll_cb.l2c == p_lcb && obx_cb.client[i].ll_cb.comm.handle != 0)
      return &obx_cb.client[i];
  }
  return NULL;
}

/* The server session whose link is `p_lcb`, or NULL. */
static tOBX_SR_SESS_CB *obx_lcb_2_scb(tOBX_L2C_CB *p_lcb) {
  for (UINT8 i = 0; i < OBX_NUM_SR_SESSIONS; i++) {
    if (&obx_cb.sr_sess[i].ll_cb.l2c == p_lcb && obx_cb.sr_sess[i].ll_cb.comm.handle != 0)
      return &obx_cb.sr_sess[i];
  }
  return NULL;
}

/* ---- L2CAP callbacks ---- */

static void obx_l2c_post_close(UINT16 lcid);

// Called after a flag is set in ch_flags. The configurations and the security check can finish in
// any order, and whichever completes OBX_L2C_CH_OPEN_FLAGS opens the channel; the state test makes
// this happen once.
static void obx_l2c_checks_ch_flags(tOBX_L2C_CB *p_lcb) {
  OBX_TRACE_DEBUG("obx_l2c_checks_ch_flags ch_flags:0x%x ", p_lcb->ch_flags);
  if ((p_lcb->ch_flags & OBX_L2C_CH_OPEN_FLAGS) != OBX_L2C_CH_OPEN_FLAGS ||
      p_lcb->ch_state == OBX_CH_STATE_OPEN)
    return;
  p_lcb->ch_state = OBX_CH_STATE_OPEN;
  obx_start_timer(obx_l2cb_2comm(p_lcb));
  tOBX_L2C_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  // There is no separate open event: the machine learns that it may send from this end of
  // congestion, handled like a real one.
  param.is_cong = FALSE;
  obx_l2c_snd_evt(p_lcb, param, OBX_L2C_EVT_CONG);
}

void obx_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  tOBX_L2C_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  memcpy(param.conn_ind.bd_addr, bd_addr, BD_ADDR_LEN);
  param.conn_ind.lcid = lcid;
  param.conn_ind.psm = psm;
  param.conn_ind.id = id;
  // No session is chosen yet, so the shared sr_l2cb serves only to route the message. What the
  // server needs later is copied into param, not kept in this block.
  obx_cb.sr_l2cb.handle = OBX_HANDLE_NULL;
  obx_l2c_snd_evt(&obx_cb.sr_l2cb, param, OBX_L2C_EVT_CONN_IND);
}

void obx_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tOBX_L2C_CB *p_lcb = obx_lcid_2lcb(lcid);
  if (p_lcb == NULL)
    return;
  OBX_TRACE_DEBUG("obx_l2c_connect_cfm_cback ch_state:%d", p_lcb->ch_state);
  if (p_lcb->ch_state != OBX_CH_STATE_CONN)
    return;
  if (result != L2CAP_CONN_OK) {
    // The channel never came up, so there is nothing to disconnect; the close event alone ends the
    // attempt in the state machine.
    obx_l2c_post_close(lcid);
    return;
  }
  tOBX_CL_CB *p_cb = obx_lcb_2_clcb(p_lcb);
  if (p_cb == NULL)
    return;
  // Set before the security request, whose callback may run before the request returns, and before
  // configuration, whose confirmation is ignored in any other state.
  p_lcb->ch_state = OBX_CH_STATE_CFG;
  btm_sec_mx_access_request(p_cb->peer_addr, p_cb->psm, TRUE, 0, 0, obx_l2c_sec_check_complete,
                            p_lcb);
  // Looked up again because the security result may already have arrived inside the call above and
  // ended the link. Configuration starts without waiting for security; the open flags join the
  // two.
  if (obx_lcid_2lcb(lcid) == p_lcb)
    obx_l2c_cfg_req(lcid, p_lcb->rx_mtu);
}

void obx_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tOBX_L2C_CB *p_lcb = obx_lcid_2lcb(lcid);
  if (p_lcb == NULL)
    return;
  // The peer's request structure is edited in place and sent back as the answer, so a cleared
  // present flag leaves that option out of the response.
  p_cfg->qos_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  UINT16 use = p_cfg->mtu_present ? p_cfg->mtu : 0;
  if (p_cfg->mtu_present) {
    if (p_cfg->mtu <= OBX_MAX_MTU) {
      p_lcb->tx_mtu = p_cfg->mtu;
      // An MTU within the limit is accepted by leaving it out of the answer. A larger one is cut
      // to OBX_MAX_MTU, and the answer names that value.
      p_cfg->mtu_present = FALSE;
    } else {
      p_lcb->tx_mtu = OBX_MAX_MTU;
      p_cfg->mtu = OBX_MAX_MTU;
    }
  } else {
    p_lcb->tx_mtu = OBX_L2C_DEF_TX_MTU;
  }
  // Kept apart from tx_mtu, which obx_set_tx_mtu later replaces with the OBEX packet size;
  // obx_l2c_fit still needs the channel's own limit.
  p_lcb->l2c_mtu = p_lcb->tx_mtu;
  OBX_TRACE_DEBUG("obx_l2c_config_ind_cback tx_mtu:%d use:%d", p_lcb->tx_mtu, use);
  p_cfg->result = L2CAP_CFG_OK;
  // The flag is set only after L2CAP accepted the response. A repeated request from the peer
  // updates the MTU but does not run the open check again.
  if (L2CA_ConfigRsp(lcid, p_cfg) && !(p_lcb->ch_flags & OBX_L2C_CONFIGURED_IN)) {
    p_lcb->ch_flags |= OBX_L2C_CONFIGURED_IN;
    obx_l2c_checks_ch_flags(p_lcb);
  }
}

void obx_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tOBX_L2C_CB *p_lcb = obx_lcid_2lcb(lcid);
  if (p_lcb == NULL || p_lcb->ch_state != OBX_CH_STATE_CFG)
    return;
  // No second proposal is made: a rejected configuration ends the channel, and the disconnect
  // confirmation then posts the close event.
  if (p_cfg->result != L2CAP_CFG_OK) {
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_lcb->ch_flags |= OBX_L2C_CONFIGURED_OUT;
  obx_l2c_checks_ch_flags(p_lcb);
}

// Result of the request made in obx_l2c_connect_cfm_cback. Only client channels come through here,
// as server channels have OBX_L2C_SEC_DONE set from the start.
void obx_l2c_sec_check_complete(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 result) {
  tOBX_L2C_CB *p_lcb = (tOBX_L2C_CB *)p_ref_data;
  if (p_lcb == NULL)
    return;
  OBX_TRACE_DEBUG("obx_l2c_sec_check_complete ch_state:%d, ch_flags:0x%x, status:%d",
                  p_lcb->ch_state, p_lcb->ch_flags, result);
  if (p_lcb->ch_state == OBX_CH_STATE_NONE)
    return;
  /* A late result for a channel block that was freed and taken for another peer, or whose
   * security is already done, is not its own. */
  tOBX_CL_CB *p_cb = obx_lcb_2_clcb(p_lcb);
  if (p_cb == NULL || bd_addr == NULL || bdcmp(bd_addr, p_cb->peer_addr) != 0 ||
      (p_lcb->ch_flags & OBX_L2C_SEC_DONE))
    return;
  if (result != BTM_SUCCESS) {
    L2CA_DisconnectReq(p_lcb->lcid);
    return;
  }
  p_lcb->ch_flags |= OBX_L2C_SEC_DONE;
  obx_l2c_checks_ch_flags(p_lcb);
}

/* The machine of the channel's link learns that it closed. */
static void obx_l2c_post_close(UINT16 lcid) {
  // Once the lcid no longer leads to a link nothing is posted, so a late disconnect callback does
  // not reach a session that has moved on.
  tOBX_L2C_CB *p_lcb = obx_lcid_2lcb(lcid);
  if (p_lcb == NULL)
    return;
  tOBX_L2C_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  obx_l2c_snd_evt(p_lcb, param, OBX_L2C_EVT_CLOSE);
}

void obx_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed)
    L2CA_DisconnectRsp(lcid);
  obx_l2c_post_close(lcid);
}

void obx_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  // The result makes no difference: after a confirmation the channel is over either way.
  obx_l2c_post_close(lcid);
}

void obx_l2c_data_ind_cback(UINT16 lcid, BT_HDR *p_buf) {
  tOBX_L2C_CB *p_lcb = obx_lcid_2lcb(lcid);
  if (p_lcb == NULL) {
    // This callback owns p_buf. It is freed here when no link claims it; otherwise it passes to
    // obx_l2c_snd_evt, which frees it if the message cannot be built.
    GKI_freebuf(p_buf);
    return;
  }
  OBX_TRACE_DEBUG("obx_l2c_data_ind_cback 0x%x, len:%d, offset:%d", lcid, p_buf->len,
                  p_buf->offset);
  obxu_dump_hex((UINT8 *)(p_buf + 1) + p_buf->offset, "rsp cback",
                (UINT16)(p_buf->len < 32 ? p_buf->len : 32));
  tOBX_L2C_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  param.p_pkt = p_buf;
  obx_l2c_snd_evt(p_lcb, param, OBX_L2C_EVT_DATA_IND);
}

void obx_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  OBX_TRACE_DEBUG("obx_l2c_congestion_ind_cback lcid:%d, is_congested:%d", lcid, is_congested);
  tOBX_L2C_CB *p_lcb = obx_lcid_2lcb(lcid);
  if (p_lcb == NULL)
    return;
  tOBX_L2C_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  param.is_cong = is_congested;
  obx_l2c_snd_evt(p_lcb, param, OBX_L2C_EVT_CONG);
}

/* ---- received packets ---- */

/* Whether an SDU is one whole OBEX packet with an accepted first byte: its length field equals
 * the SDU's length, at least 3, with the fixed fields of a Connect or SetPath. The record in
 * front of the packet is set from its first byte by `p_verify`. */
#define OBX_L2C_PKT_OK 0
// The two failures differ for the client, which drops a packet with an unknown code but
// disconnects on a bad length. The server disconnects on both.
#define OBX_L2C_PKT_BAD_CODE 1
#define OBX_L2C_PKT_BAD_LEN 2
static UINT8 obx_l2c_pkt_check(BT_HDR *p_pkt, tOBX_VERIFY_OPCODE *p_verify) {
  /* The receive record lives in the bytes in front of the packet. */
  if (p_pkt->offset < sizeof(tOBX_RX_HDR) || p_pkt->len < 1)
    return OBX_L2C_PKT_BAD_LEN;
  tOBX_RX_HDR *p_rxh = OBX_RX_HDR(p_pkt);
  // This writes into the bytes ahead of the packet, so the offset check above has to come first.
  memset(p_rxh, 0, sizeof(*p_rxh));
  UINT8 *p = OBX_PKT_DATA(p_pkt);
  // The code is judged before the three-byte minimum, so a one-byte SDU with an unknown code is
  // reported as a bad code, not a bad length.
  if (p_verify(p[0], p_rxh) == OBX_BAD_SM_EVT)
    return OBX_L2C_PKT_BAD_CODE;
  if (p_pkt->len < 3)
    return OBX_L2C_PKT_BAD_LEN;
  // For 80 00 07 10 00 04 00 the length reads 7 and must equal the SDU's len. A shorter or longer
  // SDU is refused, so packets are neither joined nor split on receipt.
  UINT16 pkt_len = (UINT16)((p[1] << 8) | p[2]);
  if (pkt_len != p_pkt->len)
    return OBX_L2C_PKT_BAD_LEN;
  // A Connect has version, flags and a two-byte packet size after the three header bytes, 7 in
  // all; a SetPath has flags and constants, 5 in all. The sm_evt numbers are request events only
  // if obx_verify_request set them, hence the comparison of the function.
  if ((p_verify == obx_verify_request && p_rxh->sm_evt == OBX_CONNECT_REQ_SEVT && pkt_len < 7) ||
      (p_verify == obx_verify_request && p_rxh->sm_evt == OBX_SETPATH_REQ_SEVT && pkt_len < 5))
    return OBX_L2C_PKT_BAD_LEN;
  p_rxh->pkt_len = pkt_len;
  return OBX_L2C_PKT_OK;
}

/* Queues a packet behind others (or while the machine holds its responses back); the peer is
 * stopped when more than max_rx_qcount wait. */
static void obx_l2c_queue(tOBX_L2C_CB *p_lcb, BT_HDR *p_pkt) {
  GKI_enqueue(&p_lcb->rx_q, p_pkt);
  // With max_rx_qcount at 3, the fourth waiting packet stops the peer. That packet is already
  // queued, so nothing is lost, and the stopped flag records that the flow was turned off.
  if (p_lcb->rx_q.count > obx_cb.max_rx_qcount) {
    p_lcb->stopped = TRUE;
    L2CA_FlowControl(p_lcb->lcid, FALSE);
  }
}

/* An incoming channel: the session it gets, or a refusal. */
static void obx_sr_l2c_conn_ind(tOBX_L2C_IND *p_ind) {
  tOBX_SR_CB *p_cb = obx_sr_cb_by_psm(p_ind->psm);
  // The lcid is tested before a session is sought, because obx_sr_scb_by_psm may close a listening
  // RFCOMM port, which would be wasted on a channel that has to be refused.
  tOBX_SR_SESS_CB *p_scb =
      p_cb != NULL && obx_lcid_mappable(p_ind->lcid) ? obx_sr_scb_by_psm(p_ind->psm) : NULL;
  if (p_scb == NULL) {
    OBX_TRACE_ERROR("obx_sr_proc_l2c_evt: %s psm:0x%x", p_cb == NULL ? "no server" : "no session",
                    p_ind->psm);
    L2CA_ErtmConnectRsp(p_ind->bd_addr, p_ind->id, p_ind->lcid, L2CAP_CONN_NO_RESOURCES, 0,
                        &obx_l2c_fcr_opts_def);
    return;
  }
  tOBX_L2C_CB *p_lcb = &p_scb->ll_cb.l2c;
  p_scb->state = OBX_SS_NOT_CONNECTED;
  p_scb->auth_fails = 0;
  memcpy(p_scb->peer_addr, p_ind->bd_addr, BD_ADDR_LEN);
  memcpy(p_scb->param.conn.peer_addr, p_ind->bd_addr, BD_ADDR_LEN);
  L2CA_ErtmConnectRsp(p_ind->bd_addr, p_ind->id, p_ind->lcid, L2CAP_CONN_OK, 0,
                      &obx_l2c_fcr_opts_def);
  // The lcid and the map entry are set before the configuration request, so that the configuration
  // callbacks can find the session.
  p_lcb->lcid = p_ind->lcid;
  obx_l2c_map(p_ind->lcid, p_lcb->handle);
  p_lcb->ch_state = OBX_CH_STATE_CFG;
  // The server side requests no security check here, so that flag is set in advance and the
  // channel opens when both configurations are done.
  p_lcb->ch_flags = OBX_L2C_SEC_DONE;
  p_lcb->cong = FALSE;
  obx_l2c_cfg_req(p_ind->lcid, p_lcb->rx_mtu);
}

void obx_sr_proc_l2c_evt(void *p_data) {
  tOBX_L2C_EVT_MSG *p_msg = (tOBX_L2C_EVT_MSG *)p_data;
  // Handled before the session look-up, since this event arrives with obx_cb.sr_l2cb, which
  // belongs to no session.
  if (p_msg->l2c_evt == OBX_L2C_EVT_CONN_IND) {
    obx_sr_l2c_conn_ind(&p_msg->param.conn_ind);
    return;
  }
  tOBX_L2C_CB *p_lcb = p_msg->p_l2cb;
  tOBX_SR_SESS_CB *p_scb = obx_lcb_2_scb(p_lcb);
  // The message may have waited in the mailbox while its link closed or the session went to
  // another transport. Such an event is dropped and its packet freed. OBX_L2C_EVT_RESUME is let
  // through without an lcid.
  if (p_scb == NULL || p_lcb->p_send_fn != obx_l2c_snd_msg ||
      (p_lcb->lcid == 0 && p_msg->l2c_evt != OBX_L2C_EVT_RESUME)) {
    if (p_msg->l2c_evt == OBX_L2C_EVT_DATA_IND)
      obx_free_pkt(&p_msg->param.p_pkt);
    return;
  }
  switch (p_msg->l2c_evt) {
    case OBX_L2C_EVT_CONG:
      // Updated before the machine runs, so that a send made while handling the event already sees
      // the new state.
      p_lcb->cong = p_msg->param.is_cong;
      obx_ssm_event(p_scb, OBX_FCS_SET_SEVT, NULL);
      break;
    case OBX_L2C_EVT_CLOSE:
      obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, NULL);
      break;
    case OBX_L2C_EVT_DATA_IND: {
      BT_HDR *p_pkt = p_msg->param.p_pkt;
      OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt len:%d, offset:%d", p_pkt->len, p_pkt->offset);
      obxu_dump_hex((UINT8 *)(p_pkt + 1) + p_pkt->offset, "rsp evt",
                    (UINT16)(p_pkt->len < 32 ? p_pkt->len : 32));
      if (obx_l2c_pkt_check(p_pkt, obx_verify_request) != OBX_L2C_PKT_OK) {
        OBX_TRACE_ERROR("bad opcode:0x%x disconnect now",
                        p_pkt->len > 0 ? OBX_PKT_DATA(p_pkt)[0] : 0);
        GKI_freebuf(p_pkt);
        /* The channel goes with the session: nothing more is read from this peer. */
        L2CA_DisconnectReq(p_lcb->lcid);
        // The session is closed at once, without waiting for the disconnect confirmation. The
        // request above comes first because it still needs the lcid from the block.
        obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, NULL);
        return;
      }
      tOBX_RX_HDR *p_rxh = OBX_RX_HDR(p_pkt);
      p_pkt->event = obx_sm_evt_to_api_evt[p_rxh->sm_evt];
      // Space left behind the packet in its buffer, computed signed so that a negative result
      // becomes 0 instead of wrapping to a large UINT16. A size of 700 with len 100, offset 20 and
      // a BT_HDR_SIZE of 8 leaves 572.
      INT32 room = (INT32)GKI_get_buf_size(p_pkt) - p_pkt->len - p_pkt->offset - BT_HDR_SIZE;
      p_pkt->layer_specific = room > 0 ? (UINT16)room : 0;
      OBX_TRACE_DEBUG("opcode:0x%x event:%d sm_evt:%d", OBX_PKT_DATA(p_pkt)[0], p_pkt->event,
                      p_rxh->sm_evt);
      DispObxMsg(p_pkt, (BOOLEAN)(obx_api_evt_to_disp_type(p_pkt->event) | 0x80));
      // Direct handling needs an empty queue, or this packet would overtake those already waiting;
      // it also needs OBX_SRM_WAIT_UL to be clear.
      if (GKI_queue_is_empty(&p_lcb->rx_q) && !(p_scb->srm & OBX_SRM_WAIT_UL)) {
        obx_sr_proc_pkt(p_scb, p_pkt);
      } else {
        obx_l2c_queue(p_lcb, p_pkt);
        OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt stopped:%d state:%d rx_q.count:%d, srm:0x%x",
                        p_lcb->stopped, p_scb->state, p_lcb->rx_q.count, p_scb->srm);
      }
      break;
    }
    // Gives the application another Get request event that carries no packet, just the session's
    // current ssn.
    case OBX_L2C_EVT_RESUME: {
      tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
      tOBX_EVT_PARAM param;
      memset(&param, 0, sizeof(param));
      param.get.ssn = p_scb->ssn;
      if (p_cb != NULL && p_cb->p_cback != NULL)
        p_cb->p_cback(p_scb->ll_cb.comm.handle, OBX_GET_REQ_EVT, param, NULL);
      break;
    }
    default:
      break;
  }
}

void obx_cl_proc_l2c_evt(void *p_data) {
  tOBX_L2C_EVT_MSG *p_msg = (tOBX_L2C_EVT_MSG *)p_data;
  tOBX_L2C_CB *p_lcb = p_msg->p_l2cb;
  tOBX_CL_CB *p_cb = obx_lcb_2_clcb(p_lcb);
  // The same test for stale messages as on the server side, but without an exception for a missing
  // lcid, as the client handles no resume event.
  if (p_cb == NULL || p_lcb->p_send_fn != obx_l2c_snd_msg || p_lcb->lcid == 0) {
    if (p_msg->l2c_evt == OBX_L2C_EVT_DATA_IND)
      obx_free_pkt(&p_msg->param.p_pkt);
    return;
  }
  switch (p_msg->l2c_evt) {
    case OBX_L2C_EVT_CLOSE:
      obx_csm_event(p_cb, OBX_PORT_CLOSE_CEVT, NULL);
      break;
    case OBX_L2C_EVT_CONG:
      // This is also how a new client channel becomes usable: the event posted on opening clears
      // the congestion set in obx_open_l2c.
      p_lcb->cong = p_msg->param.is_cong;
      obx_csm_event(p_cb, OBX_FCS_SET_CEVT, NULL);
      break;
    case OBX_L2C_EVT_DATA_IND: {
      BT_HDR *p_pkt = p_msg->param.p_pkt;
      UINT8 check = obx_l2c_pkt_check(p_pkt, obx_verify_response);
      if (check != OBX_L2C_PKT_OK) {
        OBX_TRACE_ERROR("bad SM event");
        GKI_freebuf(p_pkt);
        /* A response that is not one whole packet leaves the stream unusable. */
        if (check == OBX_L2C_PKT_BAD_LEN)
          L2CA_DisconnectReq(p_lcb->lcid);
        return;
      }
      OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt event:0x%x/0x%x state:%d srm:0x%x",
                      OBX_PKT_DATA(p_pkt)[0], OBX_RX_HDR(p_pkt)->sm_evt, p_cb->state, p_cb->srm);
      // Responses keep their order the same way as requests do on the server: once one is queued,
      // later ones queue behind it.
      if (GKI_queue_is_empty(&p_lcb->rx_q) && !(p_cb->srm & OBX_SRM_WAIT_UL)) {
        obx_cl_proc_pkt(p_cb, p_pkt);
      } else {
        obx_l2c_queue(p_lcb, p_pkt);
        OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt rx_q.count:%d, stopped:%d state:%d", p_lcb->rx_q.count,
                        p_lcb->stopped, p_cb->state);
      }
      break;
    }
    default:
      break;
  }
}
