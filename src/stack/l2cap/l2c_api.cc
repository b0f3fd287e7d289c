/* The public L2CAP calls on registrations and dynamic channels. Each runs in the stack task
 * and drives the channel state machine directly, so callbacks may run before it returns. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

// Keeps a table of registrations (RCBs) keyed by PSM and turns a protocol's requests into events
// for the channel (CCB) they concern. A protocol registers first, then opens a channel with the
// number the registration returned, or answers an incoming one, and from there on names it by its
// local CID. Nearly every call looks that CID up again, so a stale one ends in FALSE or a neutral
// value, not in a dangling pointer. Links (LCBs) own the channels and the transmit queue they
// share, which is why flushing and deregistration work through the link.
#define L2CAP_USER_RX_OVERHEAD 17
#define L2CAP_DYN_PSM_FIRST 0x1001
#define L2CAP_DYN_PSM_LAST 0xFEFF
// Virtual PSMs start even and advance by 2, so they stay even. L2CA_Register refuses even numbers
// as real PSMs, so the two ranges cannot collide in the table.
#define L2CAP_VPSM_FIRST 0x1002
#define L2CAP_VPSM_LIMIT 0x8000

// Returns the number under which the registration is stored, or 0 on failure. Callers must keep
// this value and not the PSM they passed, since connecting and deregistering look the registration
// up by it.
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO *p_cb_info) {
  L2CAP_TRACE_API("L2CAP - L2CA_Register() called for PSM: 0x%04x", psm);
  if (p_cb_info == NULL || p_cb_info->pL2CA_ConfigCfm_Cb == NULL ||
      p_cb_info->pL2CA_ConfigInd_Cb == NULL || p_cb_info->pL2CA_DataInd_Cb == NULL ||
      p_cb_info->pL2CA_DisconnectInd_Cb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - no cb registering PSM: 0x%04x", psm);
    return 0;
  }
  // The low octet must be odd and the high octet even: 0x1001 & 0x0101 is 0x0001 and passes, while
  // 0x1101 gives 0x0101 and 0x1002 gives 0, so both are refused.
  if ((psm & 0x0101) != 0x0001) {
    L2CAP_TRACE_ERROR("L2CAP - invalid PSM value, PSM: 0x%04x", psm);
    return 0;
  }
  UINT16 vpsm = psm;
  // Without a connect indication the protocol can only open channels, so in the dynamic range it
  // gets a virtual number of its own. Several such clients can then aim at the same remote PSM
  // without clashing over one table entry.
  if (p_cb_info->pL2CA_ConnectInd_Cb == NULL && psm >= 0x1001) {
    for (vpsm = L2CAP_VPSM_FIRST; vpsm < L2CAP_VPSM_LIMIT; vpsm = (UINT16)(vpsm + 2))
      if (l2cu_find_rcb_by_psm(vpsm) == NULL)
        break;
  }
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(vpsm);
  if (p_rcb == NULL) {
    p_rcb = l2cu_allocate_rcb(vpsm);
    if (p_rcb == NULL) {
      L2CAP_TRACE_WARNING("L2CAP - no RCB available, PSM: 0x%04x  vPSM: 0x%04x", psm, vpsm);
      return 0;
    }
  } else if (memcmp(&p_rcb->api, p_cb_info, sizeof(p_rcb->api)) != 0) {
    /* Another protocol holds the PSM: taking it over would hand that protocol's channels to
     * this one and take the PSM away from it when this one leaves. */
    L2CAP_TRACE_ERROR("L2CAP - PSM: 0x%04x already registered by another protocol", psm);
    return 0;
  }
  // Registering again with identical callbacks reaches this point too and simply succeeds with the
  // same number.
  p_rcb->api = *p_cb_info;
  // The real PSM is kept beside the virtual one because the table key no longer tells it.
  p_rcb->real_psm = psm;
  return vpsm;
}

// Takes the number L2CA_Register returned. Channels are dealt with before the block is released,
// because each holds a pointer to it.
void L2CA_Deregister(UINT16 psm) {
  L2CAP_TRACE_API("L2CAP - L2CA_Deregister() called for PSM: 0x%04x", psm);
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - PSM: 0x%04x not found for deregistration", psm);
    return;
  }
  /* Every channel that serves the registration is closed, not only a link's first one:
   * channels left behind would point at a block that may be reused. */
  for (int ii = 0; ii < MAX_L2CAP_LINKS; ii++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[ii];
    if (!p_lcb->in_use)
      continue;
    if (p_lcb->link_state == LST_DISCONNECTING) {
      /* Nothing goes to the peer over a link being taken down, and nothing is left for its end
       * or a late security result to find without its registration (nor a channel that would
       * have the link made again). */
      for (tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb, *p_next; p_ccb; p_ccb = p_next) {
        // The successor is read first, since releasing the channel makes its link field unusable.
        p_next = p_ccb->p_next_ccb;
        if (p_ccb->p_rcb == p_rcb)
          l2cu_release_ccb(p_ccb);
      }
      continue;
    }
    tL2C_CCB *p_ccb = p_lcb->ccb_queue.p_first_ccb;
    while (p_ccb != NULL) {
      tL2C_CCB *p_next = p_ccb->p_next_ccb;
      // Channels already in one of the two closing states are passed over; a second request would
      // add nothing, and the search after the event skips them for the same reason.
      if (p_ccb->p_rcb == p_rcb && p_ccb->chnl_state != CST_W4_L2CAP_DISCONNECT_RSP &&
          p_ccb->chnl_state != CST_W4_L2CA_DISCONNECT_RSP) {
        l2c_csm_execute(p_ccb, CEV_API_DISC_REQ, NULL);
        /* The event may have released more than this channel: start over. */
        p_next = p_lcb->in_use ? p_lcb->ccb_queue.p_first_ccb : NULL;
        while (p_next != NULL &&
               (p_next->p_rcb != p_rcb || p_next->chnl_state == CST_W4_L2CAP_DISCONNECT_RSP ||
                p_next->chnl_state == CST_W4_L2CA_DISCONNECT_RSP))
          p_next = p_next->p_next_ccb;
      }
      p_ccb = p_next;
    }
  }
  /* Channels still waiting for a disconnection answer no longer reach the callbacks. */
  for (int xx = 0; xx < MAX_L2CAP_CHANNELS; xx++)
    if (l2cb.ccb_pool[xx].in_use && l2cb.ccb_pool[xx].p_rcb == p_rcb)
      l2cb.ccb_pool[xx].p_rcb = NULL;
  // Comes last: by now no channel in the pool refers to the block, so it can be handed to another
  // protocol.
  l2cu_release_rcb(p_rcb);
}

// Searches upward from the last number given out and wraps at the top. It reserves nothing in the
// registration table; the caller still has to register the PSM. The search ends because the table
// holds far fewer entries than there are candidates.
UINT16 L2CA_AllocatePSM(void) {
  UINT16 psm = l2cb.dyn_psm;
  for (;;) {
    psm = (UINT16)(psm + 2);
    if (psm > L2CAP_DYN_PSM_LAST) {
      psm = L2CAP_DYN_PSM_FIRST;
    } else {
      // Keeps the high octet even, as L2CA_Register demands: after 0x10FF the step gives 0x1101,
      // which becomes 0x1201.
      if (psm & 0x0100)
        psm = (UINT16)(psm + 0x0100);
      if (psm >= 0x5AE1 && psm <= 0x5AFF)
        continue;
    }
    if (l2cu_find_rcb_by_psm(psm) != NULL)
      continue;
    break;
  }
  // Remembering the result makes the next call start beyond it, so two calls in a row differ even
  // if the first PSM has not been registered yet.
  l2cb.dyn_psm = psm;
  L2CAP_TRACE_API("L2CA_AllocatePSM: return psm 0x%04x", psm);
  return psm;
}

/* Copies the user's mode preferences and pools into the channel. */
static void l2c_apply_ertm_info(tL2C_CCB *p_ccb, const tL2CAP_ERTM_INFO *p_ertm_info) {
  // A caller without preferences leaves the channel's existing ERTM settings and receive MTU as
  // they are.
  if (p_ertm_info == NULL)
    return;
  // The default pool marks are replaced in the channel's copy, so the caller's structure stays
  // unchanged and can be used for further channels.
  p_ccb->ertm_info = *p_ertm_info;
  if (p_ccb->ertm_info.user_rx_pool_id == L2CAP_DEFAULT_ERM_POOL_ID)
    p_ccb->ertm_info.user_rx_pool_id = HCI_ACL_POOL_ID;
  if (p_ccb->ertm_info.user_tx_pool_id == L2CAP_DEFAULT_ERM_POOL_ID)
    p_ccb->ertm_info.user_tx_pool_id = HCI_ACL_POOL_ID;
  if (p_ccb->ertm_info.fcr_rx_pool_id == L2CAP_DEFAULT_ERM_POOL_ID)
    p_ccb->ertm_info.fcr_rx_pool_id = HCI_ACL_POOL_ID;
  if (p_ccb->ertm_info.fcr_tx_pool_id == L2CAP_DEFAULT_ERM_POOL_ID)
    p_ccb->ertm_info.fcr_tx_pool_id = HCI_ACL_POOL_ID;
  UINT16 size = GKI_get_pool_bufsize(p_ccb->ertm_info.user_rx_pool_id);
  // The largest receivable SDU is what the user's receive buffer holds after the overhead. The
  // comparison prevents unsigned wrap: a size of 10 would otherwise give 65529 instead of 0.
  p_ccb->max_rx_mtu = size > L2CAP_USER_RX_OVERHEAD ? (UINT16)(size - L2CAP_USER_RX_OVERHEAD) : 0;
}

// Returns the local CID at once, or 0 if nothing was started; the outcome arrives later through
// the callbacks. An existing BR/EDR link to the peer is shared, otherwise one is created.
UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR bd_addr, tL2CAP_ERTM_INFO *p_ertm_info) {
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CAP connect req - BTU not ready");
    return 0;
  }
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no RCB for L2CA_conn_req, PSM: 0x%04x", psm);
    return 0;
  }
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    p_lcb = l2cu_allocate_lcb(bd_addr, FALSE, BT_TRANSPORT_BR_EDR);
    if (p_lcb == NULL || !l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR)) {
      L2CAP_TRACE_WARNING("L2CAP - conn not started for PSM: 0x%04x  p_lcb: 0x%08x", psm,
                          (UINT32)(uintptr_t)p_lcb);
      return 0;
    }
  }
  tL2C_CCB *p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_req, PSM: 0x%04x", psm);
    return 0;
  }
  p_ccb->p_rcb = p_rcb;
  l2c_apply_ertm_info(p_ccb, p_ertm_info);
  // Copied before the state machine runs, as the event may release the channel and p_ccb could
  // then no longer be read.
  UINT16 lcid = p_ccb->local_cid;
  // Only a link that is up can take the connect request now. On one still being set up, the
  // channel just stays queued on the link with no event raised here.
  if (p_lcb->link_state == LST_CONNECTED || p_lcb->link_state == LST_SUSPENDED) {
    l2c_csm_execute(p_ccb, CEV_API_CONN_REQ, NULL);
  } else if (p_lcb->link_state == LST_DISCONNECTING) {
    L2CAP_TRACE_DEBUG("L2CAP API - link disconnecting: RETRY LATER");
    // A link going down cannot carry the request, so the channel is parked on it as pending.
    p_lcb->p_pending_ccb = p_ccb;
  }
  L2CAP_TRACE_API("L2CAP - L2CA_conn_req(psm: 0x%04x) returned CID: 0x%04x", psm, lcid);
  return lcid;
}

UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR bd_addr) {
  return L2CA_ErtmConnectReq(psm, bd_addr, NULL);
}

// Answers a connect indication; id must be the one given there. TRUE means only that the answer
// reached the state machine, not that the channel opened.
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            tL2CAP_ERTM_INFO *p_ertm_info) {
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_conn_rsp");
    return FALSE;
  }
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(p_lcb, lcid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_rsp");
    return FALSE;
  }
  // An identifier that differs belongs to another request, so the answer must not be applied to
  // this channel.
  if (p_ccb->remote_id != id) {
    L2CAP_TRACE_WARNING("L2CAP - bad id in L2CA_conn_rsp. Exp: %d  Got: %d", p_ccb->remote_id, id);
    return FALSE;
  }
  l2c_apply_ertm_info(p_ccb, p_ertm_info);
  tL2C_CONN_INFO ci;
  memset(&ci, 0, sizeof(ci));
  ci.l2cap_result = result;
  ci.l2cap_status = status;
  // Acceptance and pending share one event and differ by the argument: NULL means accepted, while
  // pending carries the result and status. Any other result is a refusal.
  if (result == L2CAP_CONN_OK)
    l2c_csm_execute(p_ccb, CEV_API_CONN_RSP, NULL);
  else if (result == L2CAP_CONN_PENDING)
    l2c_csm_execute(p_ccb, CEV_API_CONN_RSP, &ci);
  else
    l2c_csm_execute(p_ccb, CEV_API_CONN_NEG, &ci);
  return TRUE;
}

BOOLEAN L2CA_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  return L2CA_ErtmConnectRsp(bd_addr, id, lcid, result, status, NULL);
}

// Edits the caller's structure as well as the channel: options may be dropped and the MTU lowered,
// so p_cfg afterwards shows what was really proposed.
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_cfg_req, CID: %d", cid);
    return FALSE;
  }
  // Mode options that cannot be used end the call before anything is stored or sent.
  if (!l2c_fcr_adj_our_req_options(p_ccb, p_cfg))
    return FALSE;
  /* Without the option the mode is basic, or on a reconfiguration the one in force. */
  BOOLEAN mode_given = p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG);
  // Basic mode has no use for the FCS and extended flow options. Its MTU is also capped here, so a
  // request for 2000 becomes 1691; in the other modes this cap is not applied.
  if (!mode_given || p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
    if (p_cfg->mtu_present && p_cfg->mtu > L2CAP_MTU_SIZE) {
      L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", p_cfg->mtu);
      p_cfg->mtu = L2CAP_MTU_SIZE;
    }
  }
  // Stored before the event, so that the state machine and any callback inside it already see the
  // new configuration.
  p_ccb->our_cfg = *p_cfg;
  l2c_csm_execute(p_ccb, CEV_API_CFG_REQ, p_cfg);
  return TRUE;
}

BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_cfg_rsp, CID: %d", cid);
    return FALSE;
  }
  // Pending counts as a positive answer and takes the same event as success.
  if (p_cfg->result == L2CAP_CFG_OK || p_cfg->result == L2CAP_CFG_PENDING) {
    l2c_csm_execute(p_ccb, CEV_API_CFG_RSP, p_cfg);
  } else {
    // In a refusal the present flags name the options being rejected. Each one named is struck
    // from the stored peer configuration, so a rejected value is not taken as agreed; the mode
    // option is taken out of the answer.
    p_cfg->fcr_present = FALSE;
    if (p_cfg->mtu_present)
      p_ccb->peer_cfg.mtu_present = FALSE;
    if (p_cfg->flush_to_present)
      p_ccb->peer_cfg.flush_to_present = FALSE;
    if (p_cfg->qos_present)
      p_ccb->peer_cfg.qos_present = FALSE;
    l2c_csm_execute(p_ccb, CEV_API_CFG_NEG, p_cfg);
  }
  return TRUE;
}

BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_disc_req, CID: %d", cid);
    return FALSE;
  }
  l2c_csm_execute(p_ccb, CEV_API_DISC_REQ, NULL);
  return TRUE;
}

BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_disc_rsp, CID: %d", cid);
    return FALSE;
  }
  l2c_csm_execute(p_ccb, CEV_API_DISC_RSP, NULL);
  return TRUE;
}

// Sends with flags 0, which leaves the packet boundary to the channel's own flushability setting.
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR *p_data) {
  return l2c_data_write(cid, p_data, L2CAP_FLUSHABLE_CH_BASED);
}

UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR *p_data, UINT16 flags) {
  return l2c_data_write(cid, p_data, flags);
}

/* Whether any SCO or eSCO link exists. */
static BOOLEAN l2c_any_sco_link(void) {
  for (int xx = 0; xx < BTM_MAX_SCO_LINKS; xx++)
    if (btm_cb.sco_cb.sco_db[xx].state != SCO_ST_UNUSED)
      return TRUE;
  return FALSE;
}

// Drops up to num_to_flush waiting SDUs and returns how many buffers remain. With 0 it only
// counts. Example: asked for 3 with 2 removable buffers on the link queue and 4 in the hold queue,
// it frees 2 + 1 and returns 3.
UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, lcid);
  tL2C_LCB *p_lcb = p_ccb != NULL ? p_ccb->p_lcb : NULL;
  if (p_ccb == NULL || p_lcb == NULL) {
    L2CAP_TRACE_WARNING("L2CA_FlushChannel()  abnormally returning 0  CID: 0x%04x", lcid);
    return 0;
  }
  UINT16 num_flushed1 = 0, num_flushed2 = 0;
  if (num_to_flush != 0) {
    // ERTM frames on the link queue already carry sequence numbers and must reach the peer in
    // order, so for that mode only the hold queue is flushed.
    if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
      if (BTM_FEAT(btm_cb.devcb.local_lmp_features[0], 6, 6) && !l2c_any_sco_link() &&
          !l2cb.is_flush_active) {
        // One flag serves all links: until l2c_enhanced_flush_complete clears it, no second flush
        // command goes out for any channel.
        l2cb.is_flush_active = TRUE;
        btsnd_hcic_enhanced_flush(p_lcb->handle, 0);
      }
      BT_HDR *p_buf = (BT_HDR *)GKI_getfirst(&p_lcb->link_xmit_data_q);
      while (p_buf != NULL && num_to_flush != 0) {
        BT_HDR *p_next = (BT_HDR *)GKI_getnext(p_buf);
        // The link queue is shared, so the CID in event picks out this channel's buffers. Those
        // with a nonzero layer_specific stay queued and are counted as left below.
        if (p_buf->event == lcid && p_buf->layer_specific == 0) {
          GKI_remove_from_queue(&p_lcb->link_xmit_data_q, p_buf);
          GKI_freebuf(p_buf);
          num_to_flush--;
          num_flushed1++;
        }
        p_buf = p_next;
      }
    }
    // Whatever part of the quota the link queue did not use up is taken from the hold queue,
    // oldest first.
    while (num_to_flush != 0 && !GKI_IS_QUEUE_EMPTY(&p_ccb->xmit_hold_q)) {
      GKI_freebuf(GKI_dequeue(&p_ccb->xmit_hold_q));
      num_to_flush--;
      num_flushed2++;
    }
    // Only SDUs dropped from the hold queue are reported here. The registration may be gone, as
    // L2CA_Deregister clears p_rcb on channels still closing.
    if (num_flushed2 != 0 && p_ccb->p_rcb != NULL && p_ccb->p_rcb->api.pL2CA_TxComplete_Cb != NULL)
      (*p_ccb->p_rcb->api.pL2CA_TxComplete_Cb)(p_ccb->local_cid, num_flushed2);
  }
  UINT16 num_left = 0;
  for (BT_HDR *p_buf = (BT_HDR *)GKI_getfirst(&p_lcb->link_xmit_data_q); p_buf != NULL;
       p_buf = (BT_HDR *)GKI_getnext(p_buf))
    if (p_buf->event == lcid)
      num_left++;
  num_left = (UINT16)(num_left + p_ccb->xmit_hold_q.count);
  L2CAP_TRACE_API("L2CA_FlushChannel()  flushed: %u + %u,  num_left: %u", num_flushed1,
                  num_flushed2, num_left);
  // The queues may have shrunk, so the congestion state is worked out afresh.
  l2cu_check_channel_congestion(p_ccb);
  return num_left;
}

/* The controller reported an Enhanced Flush as complete: another one may be sent. */
void l2c_enhanced_flush_complete(void) {
  l2cb.is_flush_active = FALSE;
}

BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetChnlFlushability, CID: %d", cid);
    return FALSE;
  }
  p_ccb->is_flushable = is_flushable;
  return TRUE;
}

BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_FlowControl, CID: 0x%04x  data_enabled: %d", cid,
                        data_enabled);
    return FALSE;
  }
  if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
    L2CAP_TRACE_EVENT("L2CA_FlowControl()  invalid mode:%d", p_ccb->peer_cfg.fcr.mode);
    return FALSE;
  }
  BOOLEAN busy = !data_enabled;
  // Repeating the current setting does nothing, which keeps the toggle below in step with real
  // changes.
  if (p_ccb->fcrb.local_busy != busy) {
    p_ccb->fcrb.local_busy = busy;
    /* A second change before the first was told leaves the peer's view right again. */
    p_ccb->fcrb.busy_untold = !p_ccb->fcrb.busy_untold;
    l2c_fcr_tell_local_busy(p_ccb);
  }
  return TRUE;
}

// Deliberately disturbs an open ERTM channel for testing: the changed sequence number stays in
// force after the frame is sent.
BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL || p_ccb->chnl_state != CST_OPEN ||
      p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE)
    return FALSE;
  // Sequence numbers run modulo 64, so stepping back 5 from 2 gives 61.
  p_ccb->fcrb.next_seq_expected = (UINT8)((p_ccb->fcrb.next_seq_expected - back_track) & 0x3F);
  // One argument carries two fields: 0x93 splits into type 3 and control bits 0x90.
  l2c_fcr_send_S_frame(p_ccb, (UINT16)(sup_type & 3), (UINT16)(sup_type & 0x90));
  return TRUE;
}

BOOLEAN L2CA_SetTxPriority(UINT16 cid, tL2CAP_CHNL_PRIORITY priority) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetTxPriority, CID: %d", cid);
    return FALSE;
  }
  l2cu_change_pri_ccb(p_ccb, priority);
  return TRUE;
}

BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, tL2CAP_CHNL_DATA_RATE tx, tL2CAP_CHNL_DATA_RATE rx) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, cid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetChnlDataRate, CID: %d", cid);
    return FALSE;
  }
  p_ccb->tx_data_rate = tx;
  p_ccb->rx_data_rate = rx;
  // Runs after both rates are stored, since it takes no argument and has to find them in the
  // control blocks.
  l2c_link_adjust_chnl_allocation();
  return TRUE;
}

// Hands out pointers into the channel's control block, not copies, so they hold only as long as
// the channel exists. On FALSE the outputs are left untouched.
BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, tL2CAP_CFG_INFO **pp_our_cfg,
                              tL2CAP_CH_CFG_BITS *p_our_cfg_bits, tL2CAP_CFG_INFO **pp_peer_cfg,
                              tL2CAP_CH_CFG_BITS *p_peer_cfg_bits) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, lcid);
  if (p_ccb == NULL) {
    L2CAP_TRACE_ERROR("No CCB for CID:0x%04x", lcid);
    return FALSE;
  }
  *pp_our_cfg = &p_ccb->our_cfg;
  // Our option mask is built from the present flags, so MTU with FCR gives 0x01 | 0x08 = 0x09; the
  // peer's mask is already kept in the channel.
  tL2CAP_CH_CFG_BITS bits = 0;
  if (p_ccb->our_cfg.mtu_present)
    bits |= L2CAP_CH_CFG_MASK_MTU;
  if (p_ccb->our_cfg.qos_present)
    bits |= L2CAP_CH_CFG_MASK_QOS;
  if (p_ccb->our_cfg.flush_to_present)
    bits |= L2CAP_CH_CFG_MASK_FLUSH_TO;
  if (p_ccb->our_cfg.fcr_present)
    bits |= L2CAP_CH_CFG_MASK_FCR;
  if (p_ccb->our_cfg.fcs_present)
    bits |= L2CAP_CH_CFG_MASK_FCS;
  if (p_ccb->our_cfg.ext_flow_spec_present)
    bits |= L2CAP_CH_CFG_MASK_EXT_FLOW_SPEC;
  *p_our_cfg_bits = bits;
  *pp_peer_cfg = &p_ccb->peer_cfg;
  *p_peer_cfg_bits = p_ccb->peer_cfg_bits;
  return TRUE;
}

// An unknown CID also yields basic mode, so the result does not prove that the channel exists.
UINT8 L2CA_GetChnlFcrMode(UINT16 lcid) {
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(NULL, lcid);
  return p_ccb != NULL ? p_ccb->peer_cfg.fcr.mode : L2CAP_FCR_BASIC_MODE;
}

// Builds a ready-to-use channel without any exchange with a peer: link and channel are put
// straight into their connected and open states. It allocates a link without looking for an
// existing one to the address.
UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, BD_ADDR p_bd_addr) {
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_ERROR("L2CAP loop req - BTU not ready");
    return 0;
  }
  tL2C_RCB *p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for L2CA_conn_req, PSM: %d", psm);
    return 0;
  }
  tL2C_LCB *p_lcb = l2cu_allocate_lcb(p_bd_addr, FALSE, BT_TRANSPORT_BR_EDR);
  if (p_lcb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - no LCB for L2CA_conn_req");
    return 0;
  }
  p_lcb->link_state = LST_CONNECTED;
  p_lcb->handle = handle;
  tL2C_CCB *p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  if (p_ccb == NULL) {
    L2CAP_TRACE_ERROR("L2CAP - no CCB for L2CA_conn_req");
    return 0;
  }
  p_ccb->chnl_state = CST_OPEN;
  // Making the channel its own remote end means that frames looped back over the link arrive on
  // the CID that sent them.
  p_ccb->remote_cid = p_ccb->local_cid;
  // Both directions are marked as configured, since no configuration exchange will take place.
  p_ccb->config_done = IB_CFG_DONE | OB_CFG_DONE;
  p_ccb->p_rcb = p_rcb;
  return p_ccb->local_cid;
}
