/* The ATT bearer: the LE fixed channel 4 and the BR/EDR channel on PSM 0x1F, links opened,
 * held and released for the applications, the connection fan-out, the link-down clean-up and
 * the dispatch of received PDUs. */
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

// State shared by the whole layer: both bearers, the registered applications in cl_rcb and the
// client operations in clcb hang off this one block. gatt_init zeroes it, so nothing may be
// registered or connected before that has run.
tGATT_CB gatt_cb;

// Declared ahead because the table below takes their addresses before the definitions further
// down.
static void gatt_l2cif_connect_ind_cback(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 id);
static void gatt_l2cif_connect_cfm_cback(UINT16 l2cap_cid, UINT16 result);
static void gatt_l2cif_config_ind_cback(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void gatt_l2cif_config_cfm_cback(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void gatt_l2cif_disconnect_ind_cback(UINT16 l2cap_cid, BOOLEAN ack_needed);
static void gatt_l2cif_disconnect_cfm_cback(UINT16 l2cap_cid, UINT16 result);
static void gatt_l2cif_data_ind_cback(UINT16 l2cap_cid, BT_HDR *p_msg);
static void gatt_l2cif_congest_cback(UINT16 cid, BOOLEAN congested);

// The entries are positional, so their order must follow the members of tL2CAP_APPL_INFO; NULL
// leaves that event without a handler here.
static const tL2CAP_APPL_INFO dyn_info = {gatt_l2cif_connect_ind_cback,
                                          gatt_l2cif_connect_cfm_cback,
                                          NULL,
                                          gatt_l2cif_config_ind_cback,
                                          gatt_l2cif_config_cfm_cback,
                                          gatt_l2cif_disconnect_ind_cback,
                                          gatt_l2cif_disconnect_cfm_cback,
                                          NULL,
                                          gatt_l2cif_data_ind_cback,
                                          gatt_l2cif_congest_cback,
                                          NULL};

// The memset forgets links, queues and registrations without releasing them, so this belongs at
// start-up, before any other call into the layer. Everything set below it, the signing queue
// included, has to stay after it.
void gatt_init(void) {
  memset(&gatt_cb, 0, sizeof(tGATT_CB));
  gatt_cb.trace_level = 6;
  gatt_cb.def_mtu_size = GATT_DEF_BLE_MTU_SIZE;
  GKI_init_q(&gatt_cb.sign_op_queue);

  tL2CAP_FIXED_CHNL_REG fixed_reg;
  memset(&fixed_reg, 0, sizeof(fixed_reg));
  fixed_reg.fixed_chnl_opts.mode = L2CAP_FCR_BASIC_MODE;
  fixed_reg.fixed_chnl_opts.tx_win_sz = 1;
  fixed_reg.fixed_chnl_opts.max_transmit = 0xFF;
  fixed_reg.fixed_chnl_opts.rtrans_tout = 2000;
  fixed_reg.fixed_chnl_opts.mon_tout = 12000;
  fixed_reg.fixed_chnl_opts.mps = 670;
  fixed_reg.pL2CA_FixedConn_Cb = gatt_le_connect_cback;
  fixed_reg.pL2CA_FixedData_Cb = gatt_le_data_ind;
  fixed_reg.pL2CA_FixedCong_Cb = gatt_le_cong_cback;
  // An LE link starts out held. It is only let go on idling once gatt_update_app_use_link_flag
  // finds that no application holds it any more.
  fixed_reg.default_idle_tout = GATT_IDLE_TOUT_HOLD;
  L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &fixed_reg);

  tL2CAP_APPL_INFO info = dyn_info;
  // A return of 0 means that the PSM was not registered. That is only logged: set-up goes on, and
  // the LE channel registered above does not depend on it.
  if (L2CA_Register(BT_PSM_ATT, &info) == 0)
    GATT_TRACE_ERROR("ATT Dynamic Registration failed");

  // Set once for each direction, as originator and as acceptor; BTM_SEC_NONE lets the channel
  // itself open without any security procedure.
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_ATT, BTM_SEC_NONE, BT_PSM_ATT, 0, 0);
  BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_ATT, BTM_SEC_NONE, BT_PSM_ATT, 0, 0);

  // The starting handles split the handle space: 1 to 19, 20 to 39, and 40 upwards for
  // applications. They are in place before gatt_profile_db_init runs.
  gatt_cb.hdl_cfg.gatt_start_hdl = 1;
  gatt_cb.hdl_cfg.gap_start_hdl = 20;
  gatt_cb.hdl_cfg.app_start_hdl = 40;
  gatt_profile_db_init();
}

// 0xFF only queries: the stored level stays and is returned. Any other value is stored first, so
// the result is the level now in force.
UINT8 GATT_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF)
    zivo_trace_level_store(gatt_cb.trace_level, new_level);
  return zivo_trace_level_load(gatt_cb.trace_level);
}

/* Connecting and disconnecting. */
BOOLEAN gatt_connect(BD_ADDR rem_bda, tGATT_TCB *p_tcb, tBT_TRANSPORT transport) {
  BOOLEAN ret;
  // CONN is set before L2CAP is asked because both connect callbacks carry on only a link found in
  // that state. A link already open keeps its state.
  if (gatt_get_ch_state(p_tcb) != GATT_CH_OPEN)
    gatt_set_ch_state(p_tcb, GATT_CH_CONN);
  if (transport == BT_TRANSPORT_LE) {
    /* A peer the stack has never seen (no record, no inquiry entry) counts as BR/EDR; the
     * caller named LE, so it is recorded as an LE device at its public address first and the
     * link comes up over LE instead of paging. */
    if (btm_find_dev(rem_bda) == NULL && BTM_InqDbRead(rem_bda) == NULL)
      BTM_SecAddBleDevice(rem_bda, NULL, BT_DEVICE_TYPE_BLE, BLE_ADDR_PUBLIC);
    // The fixed channel number also serves as the mark of an LE link: gatt_disconnect and the idle
    // timer code compare att_lcid with it to tell the two bearers apart.
    p_tcb->att_lcid = L2CAP_ATT_CID;
    ret = L2CA_ConnectFixedChnl(L2CAP_ATT_CID, rem_bda);
  } else {
    // L2CAP returns the new channel's id, or 0 on failure. The id must be kept, since the later
    // BR/EDR callbacks carry only the id and find the link through it.
    p_tcb->att_lcid = L2CA_ConnectReq(BT_PSM_ATT, rem_bda);
    ret = p_tcb->att_lcid != 0;
  }
  return ret;
}

// Picks the way down by bearer and state: a BR/EDR channel is disconnected by its id, an open LE
// link gives up the fixed channel, and an LE link still connecting has its attempt cancelled.
// Asking again while the link is closing or closed is harmless and gives TRUE. The record is not
// released here; gatt_cleanup_upon_disc does that.
BOOLEAN gatt_disconnect(tGATT_TCB *p_tcb) {
  if (p_tcb == NULL)
    return FALSE;
  tGATT_CH_STATE ch_state = gatt_get_ch_state(p_tcb);
  if (ch_state == GATT_CH_CLOSING || ch_state == GATT_CH_CLOSE) {
    GATT_TRACE_DEBUG("gatt_disconnect already in closing/closed state");
    return TRUE;
  }
  if (p_tcb->att_lcid != L2CAP_ATT_CID)
    return L2CA_DisconnectReq(p_tcb->att_lcid);
  if (ch_state == GATT_CH_OPEN)
    return L2CA_RemoveFixedChnl(L2CAP_ATT_CID, p_tcb->peer_bda);
  // Only a successful cancel moves the state to CLOSING at once. If there was nothing to cancel,
  // the fixed channel is removed instead.
  if (L2CA_CancelBleConnectReq(p_tcb->peer_bda)) {
    gatt_set_ch_state(p_tcb, GATT_CH_CLOSING);
    return TRUE;
  }
  return L2CA_RemoveFixedChnl(L2CAP_ATT_CID, p_tcb->peer_bda);
}

/* Adds or removes an application among the link's holders; with check_acl_link an LE link that
 * is up stops or starts its idle timer. */
void gatt_update_app_use_link_flag(tGATT_IF gatt_if, tGATT_TCB *p_tcb, BOOLEAN is_add,
                                   BOOLEAN check_acl_link) {
  if (p_tcb == NULL)
    return;
  BOOLEAN found = FALSE;
  UINT8 idx = 0;
  // A slot holding 0 is free, so 0 can't stand for a holder. The search stops at the first match,
  // which is enough because an application is never entered twice.
  for (UINT8 i = 0; i < GATT_MAX_APPS; i++) {
    if (p_tcb->app_hold_link[i] == gatt_if) {
      found = TRUE;
      idx = i;
      if (!is_add)
        p_tcb->app_hold_link[i] = 0;
      break;
    }
  }
  // Adding a present holder changes nothing, so holds are not counted: an application that
  // connects twice is released by a single removal.
  if (is_add && !found) {
    for (UINT8 i = 0; i < GATT_MAX_APPS; i++) {
      if (p_tcb->app_hold_link[i] == 0) {
        p_tcb->app_hold_link[i] = gatt_if;
        idx = i;
        break;
      }
    }
  }
  GATT_TRACE_DEBUG("gatt_update_app_hold_link_status found=%d[1-found] idx=%d gatt_if=%d is_add=%d",
                   found, idx, gatt_if, is_add);
  // 0xFFFF means that there is no LE connection to the peer, and so no timer to set.
  if (check_acl_link && p_tcb->att_lcid == L2CAP_ATT_CID &&
      BTM_GetHCIConnHandle(p_tcb->peer_bda, BT_TRANSPORT_LE) != 0xFFFF) {
    if (is_add) {
      GATT_TRACE_DEBUG("GATT disables link idle timer");
      GATT_SetIdleTimeout(p_tcb->peer_bda, GATT_IDLE_TOUT_HOLD, p_tcb->transport);
    } else if (gatt_num_apps_hold_link(p_tcb) == 0) {
      GATT_SetIdleTimeout(p_tcb->peer_bda, 0, p_tcb->transport);
    }
  }
}

// Joins the application to an existing link or starts a new one. TRUE means that the link is open
// or on its way, not that it is up; the application hears of the opening through its connection
// callback. A closing link gives FALSE, since its record is about to be cleared. p_reg must not be
// NULL.
BOOLEAN gatt_act_connect(tGATT_REG *p_reg, BD_ADDR bd_addr, tBT_TRANSPORT transport) {
  BOOLEAN ret = FALSE;
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, transport);
  if (p_tcb != NULL && p_tcb->in_use) {
    ret = TRUE;
    tGATT_CH_STATE st = gatt_get_ch_state(p_tcb);
    if (st == GATT_CH_OPEN) {
      // An open LE link without holders may be running out its idle time, so the channel is
      // requested again before the application relies on it.
      if (gatt_num_apps_hold_link(p_tcb) == 0 && transport == BT_TRANSPORT_LE) {
        if (!L2CA_ConnectFixedChnl(L2CAP_ATT_CID, p_tcb->peer_bda))
          ret = FALSE;
      }
    } else if (st == GATT_CH_CLOSING) {
      ret = FALSE;
    }
  } else {
    p_tcb = gatt_allocate_tcb_by_bdaddr(bd_addr, transport);
    if (p_tcb != NULL) {
      if (!gatt_connect(bd_addr, p_tcb, transport)) {
        GATT_TRACE_ERROR("gatt_connect failed");
        // Zeroing clears in_use and so returns the record to the free ones; otherwise each failed
        // attempt would use one up.
        memset(p_tcb, 0, sizeof(tGATT_TCB));
      } else {
        ret = TRUE;
      }
    } else {
      GATT_TRACE_ERROR("Max TCB for gatt_if [%d] reached.", p_reg->gatt_if);
    }
  }
  // The hold is recorded only on success, where p_tcb is known to be set. The idle timer is left
  // alone here; gatt_send_conn_cback stops it once the link opens.
  if (ret)
    gatt_update_app_use_link_flag(p_reg->gatt_if, p_tcb, TRUE, FALSE);
  return ret;
}

// Withdraws one application from a pending LE connection. No link at all counts as success, while
// an open one gives FALSE and keeps its holder. The attempt itself is cancelled only when the last
// holder has gone, so other applications waiting for the same peer still get their link.
BOOLEAN gatt_cancel_open(tGATT_IF gatt_if, BD_ADDR bda) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bda, BT_TRANSPORT_LE);
  if (p_tcb == NULL || !p_tcb->in_use)
    return TRUE;
  if (gatt_get_ch_state(p_tcb) == GATT_CH_OPEN) {
    GATT_TRACE_ERROR("GATT_CancelConnect - link connected Too late to cancel");
    return FALSE;
  }
  gatt_update_app_use_link_flag(gatt_if, p_tcb, FALSE, FALSE);
  if (gatt_num_apps_hold_link(p_tcb) == 0)
    return gatt_disconnect(p_tcb);
  return TRUE;
}

/* Tells every registered application that the link is open; applications waiting for a
 * background connection to the peer become holders. */
void gatt_send_conn_cback(tGATT_TCB *p_tcb) {
  tGATT_BG_CONN_DEV *p_bg_dev = gatt_find_bg_dev(p_tcb->peer_bda);
  for (UINT8 i = 0; i < GATT_MAX_APPS; i++) {
    tGATT_REG *p_reg = &gatt_cb.cl_rcb[i];
    if (!p_reg->in_use)
      continue;
    // The hold comes before the application's callback: if it came after, a release made inside
    // the callback would be undone by the add.
    if (p_bg_dev != NULL && gatt_is_bg_dev_for_app(p_bg_dev, p_reg->gatt_if))
      gatt_update_app_use_link_flag(p_reg->gatt_if, p_tcb, TRUE, TRUE);
    if (p_reg->app_cb.p_conn_cb != NULL) {
      // The id joins link and application, so each application gets its own id for the same link.
      UINT16 conn_id = GATT_CREATE_CONN_ID(p_tcb->link_id, p_reg->gatt_if);
      (*p_reg->app_cb.p_conn_cb)(p_reg->gatt_if, p_tcb->peer_bda, conn_id, TRUE, 0,
                                 p_tcb->transport);
    }
  }
  // Covers holders recorded by gatt_act_connect, which left the timer untouched.
  if (gatt_num_apps_hold_link(p_tcb) && p_tcb->att_lcid == L2CAP_ATT_CID)
    GATT_SetIdleTimeout(p_tcb->peer_bda, GATT_IDLE_TOUT_HOLD, p_tcb->transport);
}

/* A bonded peer not yet among the service-changed clients is added to them. */
static void gatt_chk_bonded_srv_chg(BD_ADDR bda) {
  if (btm_sec_is_a_bonded_dev(bda))
    gatt_add_a_bonded_dev_for_srv_chg(bda);
}

/* Ends what the link has under way, its channel closed or closing (set before, so that an
 * application told of the end starts nothing new on it): every client operation with 0x85, the
 * link's timers, the requests queued and never sent, the queued indications and the operations
 * waiting for encryption. */
void gatt_end_link_operations(tGATT_TCB *p_tcb) {
  for (auto &clcb : gatt_cb.clcb) {
    if (clcb.in_use && clcb.p_tcb == p_tcb) {
      GATT_TRACE_DEBUG("found p_clcb conn_id=%d clcb_idx=%d", clcb.conn_id, clcb.clcb_idx);
      gatt_end_operation(&clcb, GATT_ERROR, NULL); /* releases the block */
    }
  }
  btu_stop_timer(&p_tcb->rsp_timer_ent);
  btu_stop_timer(&p_tcb->ind_ack_timer_ent);
  btu_stop_timer(&p_tcb->conf_timer_ent);
  gatt_free_pending_ind(p_tcb);
  gatt_free_pending_enc_queue(p_tcb);
  // A slot with a non-NULL p_cmd still owns its buffer, which has to be freed before the array is
  // zeroed or the pointer would be lost.
  for (auto &cmd : p_tcb->cl_cmd_q) {
    if (cmd.p_cmd != NULL)
      GKI_freebuf(cmd.p_cmd);
  }
  // Slots and indexes are reset together, so that neither index points at a request that is gone.
  memset(p_tcb->cl_cmd_q, 0, sizeof(p_tcb->cl_cmd_q));
  p_tcb->pending_cl_req = p_tcb->next_slot_inq = 0;
}

/* No answer or confirmation in 30 s: the bearer closes and takes nothing more, and every
 * operation on it ends with 0x85; the link record stays, its channel closing, until the link
 * is down, so that what the peer sends meanwhile is dropped. */
void gatt_close_bearer_on_timeout(tGATT_TCB *p_tcb) {
  if (p_tcb == NULL || !p_tcb->in_use)
    return;
  gatt_disconnect(p_tcb);
  // Checked again because a clean-up run from within the disconnect would have zeroed the record;
  // setting a state on it then would mark a free record.
  if (!p_tcb->in_use)
    return;
  gatt_set_ch_state(p_tcb, GATT_CH_CLOSING);
  gatt_end_link_operations(p_tcb);
}

// The common end of a link on either transport. A second call for the same link finds no record in
// use and returns, so applications are told once. The state is set to CLOSE first, so the
// callbacks run by gatt_end_link_operations see a link that is down.
void gatt_cleanup_upon_disc(BD_ADDR bda, UINT16 reason, tBT_TRANSPORT transport) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bda, transport);
  if (p_tcb == NULL || !p_tcb->in_use) {
    GATT_TRACE_DEBUG("exit gatt_cleanup_upon_disc ");
    return;
  }
  gatt_set_ch_state(p_tcb, GATT_CH_CLOSE);
  gatt_end_link_operations(p_tcb);
  gatt_dequeue_sr_cmd(p_tcb);
  // Taken before the application callbacks, so that the ids they get don't depend on the record
  // while they run.
  UINT8 link_id = p_tcb->link_id;
  for (auto &reg : gatt_cb.cl_rcb) {
    if (reg.in_use && reg.app_cb.p_conn_cb != NULL) {
      UINT16 conn_id = GATT_CREATE_CONN_ID(link_id, reg.gatt_if);
      (*reg.app_cb.p_conn_cb)(reg.gatt_if, bda, conn_id, FALSE, reason, transport);
    }
  }
  // Has to stay last: gatt_l2cif_channel_down passes the record's own peer_bda, so bda may point
  // into this memory, and clearing it earlier would hand the applications a zeroed address.
  memset(p_tcb, 0, sizeof(tGATT_TCB));
}

/* LE fixed channel. */
void gatt_le_connect_cback(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason,
                           tBT_TRANSPORT transport) {
  // BR/EDR links are served by the dynamic channel on the PSM, with its own callbacks.
  if (transport == BT_TRANSPORT_BR_EDR)
    return;
  // A copy is used because the address is needed again after the application callbacks and the
  // clean-up have run.
  BD_ADDR peer;
  memcpy(peer, bd_addr, BD_ADDR_LEN);
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(peer, transport);
  if (p_tcb != NULL && !p_tcb->in_use)
    p_tcb = NULL;
  // Read before the next call, which may add the peer to the service-changed clients; the answer
  // is then about the state before this connection event.
  BOOLEAN srv_chg_pending = gatt_srv_chg_pending(peer);
  gatt_chk_bonded_srv_chg(peer);
  if (!connected) {
    gatt_cleanup_upon_disc(peer, reason, transport);
    GATT_TRACE_WARNING("ATT disconnected");
    return;
  }
  if (p_tcb != NULL) {
    // An attempt started by gatt_connect completes here. In any other state the record is left as
    // it is and the applications are not told again.
    if (gatt_get_ch_state(p_tcb) == GATT_CH_CONN) {
      p_tcb->payload_size = GATT_DEF_BLE_MTU_SIZE;
      gatt_set_ch_state(p_tcb, GATT_CH_OPEN);
      gatt_send_conn_cback(p_tcb);
    }
  } else {
    // No record means that the link was not asked for through gatt_connect, as when the peer
    // connects. There is no configuration phase on the fixed channel, so the new record goes
    // straight to OPEN. If no record is free, no application hears of the link.
    p_tcb = gatt_allocate_tcb_by_bdaddr(peer, BT_TRANSPORT_LE);
    if (p_tcb == NULL) {
      GATT_TRACE_ERROR("CCB max out, no rsources");
      return;
    }
    p_tcb->att_lcid = L2CAP_ATT_CID;
    p_tcb->payload_size = GATT_DEF_BLE_MTU_SIZE;
    gatt_set_ch_state(p_tcb, GATT_CH_OPEN);
    gatt_send_conn_cback(p_tcb);
  }
  // Left to the end because the indication needs the link open, which the steps above see to.
  if (srv_chg_pending)
    gatt_send_srv_chg_ind(peer);
}

// Owns p_buf: gatt_data_process frees it for an open link, and each other path frees it here.
void gatt_le_data_ind(BD_ADDR bd_addr, BT_HDR *p_buf) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, BT_TRANSPORT_LE);
  if (p_tcb != NULL && p_tcb->in_use) {
    if (gatt_get_ch_state(p_tcb) == GATT_CH_OPEN) {
      gatt_data_process(p_tcb, p_buf);
      return;
    }
    GATT_TRACE_ERROR("ATT - Ignored L2CAP data while in state: %d", gatt_get_ch_state(p_tcb));
    if (gatt_get_ch_state(p_tcb) == GATT_CH_CLOSING) {
      /* L2CAP brought the channel back for this PDU, with an idle time-out that would hold the
       * link for good: a closed bearer lets it go again. */
      GKI_freebuf(p_buf);
      L2CA_RemoveFixedChnl(L2CAP_ATT_CID, p_tcb->peer_bda);
      return;
    }
  }
  GKI_freebuf(p_buf);
}

static void gatt_notify_congestion(tGATT_TCB *p_tcb, BOOLEAN congested) {
  // Queued client requests go out before the applications hear that there is room, so that older
  // requests are not overtaken by what a callback sends.
  if (!congested)
    gatt_cl_send_next_cmd_inq(p_tcb);
  for (auto &reg : gatt_cb.cl_rcb) {
    if (reg.in_use && reg.app_cb.p_congestion_cb != NULL)
      (*reg.app_cb.p_congestion_cb)(GATT_CREATE_CONN_ID(p_tcb->link_id, reg.gatt_if), congested);
  }
}

void gatt_le_cong_cback(BD_ADDR remote_bda, BOOLEAN congested) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(remote_bda, BT_TRANSPORT_LE);
  if (p_tcb != NULL && p_tcb->in_use)
    gatt_notify_congestion(p_tcb, congested);
}

/* BR/EDR channel on PSM 0x1F. */
static void gatt_send_our_cfg(UINT16 lcid) {
  tL2CAP_CFG_INFO cfg;
  // Zeroing leaves every other option marked absent, so only our MTU is proposed.
  memset(&cfg, 0, sizeof(cfg));
  cfg.mtu_present = TRUE;
  cfg.mtu = GATT_BR_EDR_OUR_MTU;
  L2CA_ConfigReq(lcid, &cfg);
}

// Accepts one ATT channel for each BR/EDR peer; a second one, or a peer for which no record is
// free, is refused for lack of resources. The answer goes out in each case, and only an accepted
// channel goes on to configuration.
static void gatt_l2cif_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  UINT16 result = L2CAP_CONN_OK;
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_tcb != NULL && p_tcb->in_use) {
    result = L2CAP_CONN_NO_RESOURCES;
  } else {
    p_tcb = gatt_allocate_tcb_by_bdaddr(bd_addr, BT_TRANSPORT_BR_EDR);
    if (p_tcb == NULL)
      result = L2CAP_CONN_NO_RESOURCES;
  }
  L2CA_ConnectRsp(bd_addr, id, lcid, result, 0);
  if (result != L2CAP_CONN_OK)
    return;
  // Stored before configuration starts, because the configuration callbacks look the link up by
  // this id.
  p_tcb->att_lcid = lcid;
  gatt_set_ch_state(p_tcb, GATT_CH_CFG);
  gatt_send_our_cfg(lcid);
}

static void gatt_l2cif_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb == NULL)
    return;
  if (gatt_get_ch_state(p_tcb) == GATT_CH_CONN) {
    if (result == L2CAP_CONN_OK) {
      gatt_set_ch_state(p_tcb, GATT_CH_CFG);
      gatt_send_our_cfg(lcid);
    } else {
      // The L2CAP result reaches the applications as the disconnect reason, and the record is
      // freed.
      gatt_cleanup_upon_disc(p_tcb->peer_bda, result, BT_TRANSPORT_BR_EDR);
    }
  } else if (result == L2CAP_CONN_OK) {
    L2CA_DisconnectReq(lcid);
  }
}

/* Both configurations done: the link is open. */
static void gatt_l2cif_cfg_done(tGATT_TCB *p_tcb) {
  // Reached from whichever configuration callback comes second. OPEN is set first, because the
  // service-changed indication and the application callbacks below may use the link.
  gatt_set_ch_state(p_tcb, GATT_CH_OPEN);
  if (gatt_srv_chg_pending(p_tcb->peer_bda))
    gatt_send_srv_chg_ind(p_tcb->peer_bda);
  else
    gatt_chk_bonded_srv_chg(p_tcb->peer_bda);
  gatt_send_conn_cback(p_tcb);
}

static void gatt_l2cif_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb == NULL || gatt_get_ch_state(p_tcb) != GATT_CH_CFG)
    return;
  // A refused configuration ends the channel; the record stays until L2CAP reports the channel
  // down.
  if (p_cfg->result != L2CAP_CFG_OK) {
    L2CA_DisconnectReq(lcid);
    return;
  }
  // The two directions finish in either order. If the peer's request came first, IND_DONE is
  // already set and the link opens here; if not, gatt_l2cif_config_ind_cback opens it later.
  p_tcb->ch_flags |= GATT_L2C_CFG_CFM_DONE;
  if (p_tcb->ch_flags & GATT_L2C_CFG_IND_DONE)
    gatt_l2cif_cfg_done(p_tcb);
}

static void gatt_l2cif_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb == NULL)
    return;
  // The peer's MTU is taken only from the minimum up to just below the L2CAP default; anything
  // else gives the default. With a default of 672, an offer of 512 is used as it is, and 1000 or
  // no offer gives 672.
  if (p_cfg->mtu_present && p_cfg->mtu >= GATT_BR_EDR_MIN_MTU && p_cfg->mtu < L2CAP_DEFAULT_MTU)
    p_tcb->payload_size = p_cfg->mtu;
  else
    p_tcb->payload_size = L2CAP_DEFAULT_MTU;
  // A zeroed answer carries result 0, which accepts the peer's settings.
  tL2CAP_CFG_INFO rsp;
  memset(&rsp, 0, sizeof(rsp));
  L2CA_ConfigRsp(lcid, &rsp);
  // The peer may configure again later: the new MTU is stored and answered, but the link isn't
  // opened and announced a second time.
  if (p_tcb->ch_flags & GATT_L2C_CFG_IND_DONE)
    return;
  p_tcb->ch_flags |= GATT_L2C_CFG_IND_DONE;
  if (p_tcb->ch_flags & GATT_L2C_CFG_CFM_DONE)
    gatt_l2cif_cfg_done(p_tcb);
}

/* The BR/EDR channel is gone: the link's reason, else the default of who ended it. */
static void gatt_l2cif_channel_down(UINT16 lcid, UINT16 default_reason) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb == NULL)
    return;
  // Done before the clean-up, which zeroes the record that holds the address.
  gatt_chk_bonded_srv_chg(p_tcb->peer_bda);
  UINT16 reason = L2CA_GetDisconnectReason(p_tcb->peer_bda, p_tcb->transport);
  // 0 means that no reason was recorded for the link, so the caller's default is reported.
  if (reason == 0)
    reason = default_reason;
  gatt_cleanup_upon_disc(p_tcb->peer_bda, reason, p_tcb->transport);
}

static void gatt_l2cif_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  // The peer's request is acknowledged before the clean-up, which runs whether or not an answer
  // was needed.
  if (ack_needed)
    L2CA_DisconnectRsp(lcid);
  gatt_l2cif_channel_down(lcid, GATT_CONN_TERMINATE_PEER_USER);
}

// Completes a disconnect begun on this side, hence the local host as the default reason.
static void gatt_l2cif_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  gatt_l2cif_channel_down(lcid, GATT_CONN_TERMINATE_LOCAL_HOST);
}

static void gatt_l2cif_data_ind_cback(UINT16 lcid, BT_HDR *p_buf) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_cid(lcid);
  // The buffer is freed exactly once: by gatt_data_process on an open link, otherwise here, as
  // when data arrives during configuration.
  if (p_tcb != NULL && gatt_get_ch_state(p_tcb) == GATT_CH_OPEN)
    gatt_data_process(p_tcb, p_buf);
  else
    GKI_freebuf(p_buf);
}

static void gatt_l2cif_congest_cback(UINT16 lcid, BOOLEAN congested) {
  tGATT_TCB *p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb != NULL)
    gatt_notify_congestion(p_tcb, congested);
}

/* Received PDUs. */
void gatt_data_process(tGATT_TCB *p_tcb, BT_HDR *p_buf) {
  // The PDU begins offset bytes after the buffer header.
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  if (p_buf->len == 0) {
    GATT_TRACE_ERROR("invalid data length, ignore");
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 op_code = *p++;
  // The empty PDU was turned away above, so len is at least 1 and the subtraction can't wrap.
  UINT16 msg_len = (UINT16)(p_buf->len - 1);
  // Drops the command and signature bits (0x40 and 0x80) so that only the method is compared with
  // the limit: 0x52, a write command, gives 0x12, the same as a write request.
  UINT8 pseudo_op_code = op_code & 0x3F;
  if (pseudo_op_code >= GATT_OP_CODE_MAX) {
    tBTU_BURST_DATA_PARAM burst;
    memcpy(burst.remote_bda, p_tcb->peer_bda, BD_ADDR_LEN);
    burst.op_code = op_code;
    burst.msg_len = msg_len;
    // Points into p_buf, which is freed below, so the handler has to copy whatever it wants to
    // keep.
    burst.p_data = p;
    if (btu_cb.p_vs_evt_hdlr == NULL || !btu_cb.p_vs_evt_hdlr(BTU_VS_BURST_DATA_EVT, &burst))
      GATT_TRACE_ERROR("ATT - Rcvd L2CAP data, unknown cmd: 0x%x", op_code);
  } else if (op_code == GATT_SIGN_CMD_WRITE) {
    // Tested before the odd/even split, because the signed write opcode 0xD2 is even and would
    // otherwise go to the server unverified. It gets the whole buffer, not just the parameters.
    gatt_verify_signature(p_tcb, p_buf);
  } else if (op_code & 0x01) {
    // In ATT, odd opcodes come from a server and even ones from a client: 0x0B, a read response,
    // goes to the client side, and 0x0A, a read request, to the server side. The confirmation 0x1E
    // is even and so reaches the server too.
    gatt_client_handle_server_rsp(p_tcb, op_code, msg_len, p);
  } else {
    gatt_server_handle_client_req(p_tcb, op_code, msg_len, p);
  }
  // Reached from each branch above, so no handler may free the buffer or keep a pointer into it.
  GKI_freebuf(p_buf);
}
