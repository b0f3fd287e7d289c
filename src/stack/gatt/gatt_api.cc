/* GATT public functions: registrations, connections, listening, idle time-outs and the client
 * operations. */
#include <cstring>

#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_api.h"

/* Registrations. */
tGATT_IF GATT_Register(tBT_UUID *p_app_uuid128, tGATT_CBACK *p_cb_info) {
  // The 128-bit UUID is what identifies an application here. A second registration under a UUID
  // already in use is refused with 0 rather than given the existing gatt_if.
  for (auto &reg : gatt_cb.cl_rcb) {
    if (reg.in_use &&
        !memcmp(p_app_uuid128->uu.uuid128, reg.app_uuid128.uu.uuid128, LEN_UUID_128)) {
      GATT_TRACE_ERROR("application already registered.");
      return 0;
    }
  }
  for (UINT8 i = 0; i < GATT_MAX_APPS; i++) {
    tGATT_REG *p_reg = &gatt_cb.cl_rcb[i];
    if (p_reg->in_use)
      continue;
    // The wipe makes sure no listening flag or callback from an earlier holder of the slot
    // survives. The callback table is copied below, so the caller's structure need not outlive
    // this call.
    memset(p_reg, 0, sizeof(tGATT_REG));
    p_reg->app_uuid128 = *p_app_uuid128;
    // The interface number is the slot index plus one: slot 0 gives 1 and slot 9 gives 10. That
    // keeps 0 free to mean failure here and "no application" in GATT_CancelConnect.
    p_reg->gatt_if = (tGATT_IF)(i + 1);
    p_reg->app_cb = *p_cb_info;
    p_reg->in_use = TRUE;
    GATT_TRACE_API("allocated gatt_if=%d", p_reg->gatt_if);
    return p_reg->gatt_if;
  }
  // Reached when every slot is taken. The caller sees the same 0 as for a duplicate UUID.
  return 0;
}

// Undoes a registration in dependency order: server side, links and running client operations,
// background devices, listening, and finally the record. The record has to stay intact until the
// end because the block search below compares the gatt_if stored in it.
void GATT_Deregister(tGATT_IF gatt_if) {
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  if (gatt_if == 0 || p_reg == NULL) {
    GATT_TRACE_ERROR("GATT_Deregister with invalid gatt_if: %u", gatt_if);
    return;
  }
  gatt_sr_deregister_app(p_reg);
  for (auto &tcb : gatt_cb.tcb) {
    if (!tcb.in_use)
      continue;
    // Only this application's hold is dropped. The link itself is closed when no other application
    // still holds it.
    if (gatt_get_ch_state(&tcb) != GATT_CH_CLOSE &&
        gatt_check_app_hold_link_status(gatt_if, &tcb)) {
      gatt_update_app_use_link_flag(gatt_if, &tcb, FALSE, TRUE);
      if (gatt_num_apps_hold_link(&tcb) == 0)
        gatt_disconnect(&tcb);
    }
    // Searched even when the application did not hold the link, since client operations need only
    // a valid conn_id and not a hold. The client calls refuse a second operation while a conn_id
    // has a block, so the search stops at the first match.
    for (auto &clcb : gatt_cb.clcb) {
      if (clcb.in_use && clcb.p_reg != NULL && clcb.p_reg->gatt_if == gatt_if &&
          clcb.p_tcb == &tcb) {
        // The attached buffer is freed separately before the block is released, the same pairing
        // the failure paths of GATTC_Read and GATTC_Write use.
        if (clcb.p_attr_buf != NULL)
          GKI_freebuf(clcb.p_attr_buf);
        gatt_clcb_dealloc(&clcb);
        break;
      }
    }
  }
  gatt_deregister_bgdev_list(gatt_if);
  // Cleared before the update, which takes no argument and so can notice the withdrawal only
  // through stored state.
  p_reg->listening = 0;
  gatt_update_listen_mode();
  memset(p_reg, 0, sizeof(tGATT_REG));
}

// Replays the connection callback for links that were already open, so that an application
// registering late learns their conn_ids. It does not mark the application as holding those links.
void GATT_StartIf(tGATT_IF gatt_if) {
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == NULL || p_reg->app_cb.p_conn_cb == NULL)
    return;
  for (auto &tcb : gatt_cb.tcb) {
    if (tcb.in_use && gatt_get_ch_state(&tcb) == GATT_CH_OPEN) {
      // The link id goes in the high byte and the application in the low one: link id 1 and
      // gatt_if 3 give 0x0103.
      UINT16 conn_id = GATT_CREATE_CONN_ID(tcb.link_id, gatt_if);
      (*p_reg->app_cb.p_conn_cb)(gatt_if, tcb.peer_bda, conn_id, TRUE, 0, tcb.transport);
    }
  }
}

/* Connections. */
BOOLEAN GATT_Connect(tGATT_IF gatt_if, BD_ADDR bd_addr, BOOLEAN is_direct,
                     tBT_TRANSPORT transport) {
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == NULL) {
    GATT_TRACE_ERROR("GATT_Connect - gatt_if =%d is not registered", gatt_if);
    return FALSE;
  }
  if (is_direct)
    return gatt_act_connect(p_reg, bd_addr, transport);
  // Only the background path restricts the transport; a direct connection passes it on to
  // gatt_act_connect.
  if (transport != BT_TRANSPORT_LE) {
    GATT_TRACE_ERROR("Unsupported transport for background connection");
    return FALSE;
  }
  return gatt_update_auto_connect_dev(gatt_if, TRUE, bd_addr, TRUE);
}

BOOLEAN GATT_CancelConnect(tGATT_IF gatt_if, BD_ADDR bd_addr, BOOLEAN is_direct) {
  // A nonzero gatt_if cancels for that application alone. Zero means unconditional: the cancel is
  // repeated for each application found to hold the link or to have listed the device.
  if (gatt_if != 0) {
    if (gatt_get_regcb(gatt_if) == NULL) {
      GATT_TRACE_ERROR("GATT_CancelConnect - gatt_if =%d is not registered", gatt_if);
      return FALSE;
    }
    if (is_direct)
      return gatt_cancel_open(gatt_if, bd_addr);
    return gatt_remove_bg_dev_for_app(gatt_if, bd_addr);
  }
  if (is_direct) {
    GATT_TRACE_DEBUG("GATT_CancelConnect - unconditional");
    // The unconditional direct cancel looks for an LE link only.
    tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, BT_TRANSPORT_LE);
    if (p_tcb == NULL || !p_tcb->in_use || gatt_num_apps_hold_link(p_tcb) == 0) {
      GATT_TRACE_ERROR("GATT_CancelConnect - no app found");
      return FALSE;
    }
    // The search resumes just past the last holder found, so each is handled once: after a holder
    // at index 2 the next search starts at 3.
    UINT8 start_idx = 0, found_idx;
    tGATT_IF temp_gatt_if;
    while (gatt_find_app_hold_link(p_tcb, start_idx, &found_idx, &temp_gatt_if)) {
      // The first refusal ends the walk with FALSE; cancels already made for earlier holders stay
      // in effect.
      if (!gatt_cancel_open(temp_gatt_if, bd_addr))
        return FALSE;
      /* A cancel that disconnected cleared the record. */
      if (!p_tcb->in_use)
        break;
      start_idx = (UINT8)(found_idx + 1);
    }
    return TRUE;
  }
  if (gatt_get_num_apps_for_bg_dev(bd_addr) == 0) {
    GATT_TRACE_ERROR(
        "GATT_CancelConnect -no app associated with the bg device for unconditional removal");
    return FALSE;
  }
  tGATT_IF temp_gatt_if;
  // This search has no start index, so the loop advances only because each removal takes away the
  // entry just found. A removal that fails would return the same application again, hence the
  // break.
  while (gatt_find_app_for_bg_dev(bd_addr, &temp_gatt_if)) {
    if (!gatt_remove_bg_dev_for_app(temp_gatt_if, bd_addr))
      break; /* the application is gone: avoid looping on its entry */
  }
  return TRUE;
}

tGATT_STATUS GATT_Disconnect(UINT16 conn_id) {
  tGATT_TCB *p_tcb = gatt_get_tcb_by_conn_id(conn_id);
  tGATT_IF gatt_if = GATT_GET_GATT_IF(conn_id);
  /* Only an application lets a link go: a conn_id naming no registration (0 from a caller that
   * holds no connection) names the first link record, whose peer nobody may have opened. */
  if (p_tcb == NULL || gatt_get_regcb(gatt_if) == NULL)
    return GATT_ILLEGAL_PARAMETER;
  // The hold is released before the holders are counted; otherwise the caller would count itself
  // and the link would never be seen as free. GATT_SUCCESS means the hold is gone, not that the
  // link went down.
  gatt_update_app_use_link_flag(gatt_if, p_tcb, FALSE, TRUE);
  if (gatt_num_apps_hold_link(p_tcb) == 0)
    gatt_disconnect(p_tcb);
  return GATT_SUCCESS;
}

BOOLEAN GATT_GetConnectionInfor(UINT16 conn_id, tGATT_IF *p_gatt_if, BD_ADDR bd_addr,
                                tBT_TRANSPORT *p_transport) {
  tGATT_REG *p_reg = gatt_get_regcb(GATT_GET_GATT_IF(conn_id));
  tGATT_TCB *p_tcb = gatt_get_tcb_by_conn_id(conn_id);
  // Both halves of the conn_id must resolve, the application and the link. The outputs are written
  // only when TRUE is returned, and bd_addr needs room for BD_ADDR_LEN bytes.
  if (p_reg == NULL || p_tcb == NULL)
    return FALSE;
  memcpy(bd_addr, p_tcb->peer_bda, BD_ADDR_LEN);
  *p_gatt_if = GATT_GET_GATT_IF(conn_id);
  *p_transport = p_tcb->transport;
  return TRUE;
}

BOOLEAN GATT_GetConnIdIfConnected(tGATT_IF gatt_if, BD_ADDR bd_addr, UINT16 *p_conn_id,
                                  tBT_TRANSPORT transport) {
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, transport);
  // A link still being set up does not count, only one in the open state. On FALSE the caller's
  // conn_id is left untouched.
  if (p_reg != NULL && p_tcb != NULL && p_tcb->in_use && gatt_get_ch_state(p_tcb) == GATT_CH_OPEN) {
    *p_conn_id = GATT_CREATE_CONN_ID(p_tcb->link_id, gatt_if);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN GATT_Listen(tGATT_IF gatt_if, BOOLEAN start, BD_ADDR_PTR bd_addr) {
  tGATT_REG *p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == NULL) {
    GATT_TRACE_ERROR("GATT_Listen - gatt_if =%d is not registered", gatt_if);
    return FALSE;
  }
  // With an address, that one device is added to or removed from the application's entries.
  // Without one, the application's listen-to-all flag is switched instead.
  if (bd_addr != NULL)
    gatt_update_auto_connect_dev(gatt_if, start, bd_addr, FALSE);
  else
    p_reg->listening = start ? GATT_LISTEN_TO_ALL : 0;
  // Run in both cases so that the change takes effect; its result is what the caller gets.
  return gatt_update_listen_mode();
}

void GATT_SetIdleTimeout(BD_ADDR bd_addr, UINT16 idle_tout, tBT_TRANSPORT transport) {
  BOOLEAN status = FALSE;
  tGATT_TCB *p_tcb = gatt_find_tcb_by_addr(bd_addr, transport);
  if (p_tcb != NULL && p_tcb->in_use) {
    // The LE bearer is a fixed channel, addressed by peer and channel number, while a BR/EDR
    // bearer has its own channel id. The channel id therefore decides which L2CAP call applies.
    if (p_tcb->att_lcid == L2CAP_ATT_CID) {
      status = L2CA_SetFixedChannelTout(bd_addr, L2CAP_ATT_CID, idle_tout);
      // A zero time-out is applied to the LE link as well as to the fixed channel.
      if (idle_tout == 0)
        L2CA_SetIdleTimeoutByBdAddr(p_tcb->peer_bda, 0, BT_TRANSPORT_LE);
    } else {
      status = L2CA_SetIdleTimeout(p_tcb->att_lcid, idle_tout, FALSE);
    }
  }
  GATT_TRACE_API("GATT_SetIdleTimeout idle_tout=%d status=%d(1-OK 0-not performed)", idle_tout,
                 status);
}

/* Client operations. */
/* A client operation needs a registered application and a link whose bearer is not closing:
 * one closed on a time-out takes no request. */
static BOOLEAN gatt_conn_id_valid(UINT16 conn_id, tGATT_TCB **pp_tcb) {
  *pp_tcb = gatt_get_tcb_by_conn_id(conn_id);
  // The null test comes first because the closing test is handed the pointer. On failure the
  // output may be NULL or may point to a link that cannot be used, so callers must look at the
  // result first.
  return *pp_tcb != NULL && !gatt_bearer_closing(*pp_tcb) &&
         gatt_get_regcb(GATT_GET_GATT_IF(conn_id)) != NULL;
}

tGATT_STATUS GATTC_ConfigureMTU(UINT16 conn_id, UINT16 mtu) {
  tGATT_TCB *p_tcb;
  // Both limits are inclusive: 23 and 517 pass, 22 and 518 are refused before a block is taken.
  if (!gatt_conn_id_valid(conn_id, &p_tcb) || mtu < GATT_DEF_BLE_MTU_SIZE ||
      mtu > GATT_MAX_MTU_SIZE)
    return GATT_ILLEGAL_PARAMETER;
  if (p_tcb->transport != BT_TRANSPORT_LE)
    return GATT_ERROR;
  // One block per conn_id means one client operation at a time. A caller that gets GATT_BUSY has
  // to wait for the running operation to end.
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_ConfigureMTU GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  tGATT_CLCB *p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == NULL)
    return GATT_NO_RESOURCES;
  p_clcb->operation = GATTC_OPTYPE_CONFIG;
  /* The requested MTU is kept in the block; the link's changes only with the answer. */
  p_clcb->counter = mtu;
  tGATT_CL_MSG msg;
  msg.mtu = mtu;
  tGATT_STATUS ret = attp_send_cl_msg(p_tcb, p_clcb->clcb_idx, GATT_REQ_MTU, &msg);
  // A started or congested send still counts as accepted, so the block stays to await the answer.
  // With other results no answer will come, and a block left behind would keep the conn_id busy.
  if (ret != GATT_SUCCESS && ret != GATT_CMD_STARTED && ret != GATT_CONGESTED)
    gatt_clcb_dealloc(p_clcb);
  return ret;
}

tGATT_STATUS GATTC_Discover(UINT16 conn_id, tGATT_DISC_TYPE disc_type, tGATT_DISC_PARAM *p_param) {
  tGATT_TCB *p_tcb;
  if (!gatt_conn_id_valid(conn_id, &p_tcb) || p_param == NULL || disc_type >= GATT_DISC_MAX) {
    GATT_TRACE_ERROR("GATTC_Discover Illegal param: disc_type %d conn_id = %d", disc_type, conn_id);
    return GATT_ILLEGAL_PARAMETER;
  }
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_Discover GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  tGATT_CLCB *p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == NULL)
    return GATT_NO_RESOURCES;
  // Handle 0 is never a valid attribute handle, and a search by UUID needs a UUID. The block is
  // already allocated at this point, so it must be given back before returning.
  if (p_param->s_handle == 0 || p_param->e_handle == 0 ||
      (disc_type == GATT_DISC_SRVC_BY_UUID && p_param->service.len == 0)) {
    gatt_clcb_dealloc(p_clcb);
    return GATT_ILLEGAL_PARAMETER;
  }
  p_clcb->operation = GATTC_OPTYPE_DISCOVERY;
  p_clcb->op_subtype = disc_type;
  p_clcb->s_handle = p_param->s_handle;
  p_clcb->e_handle = p_param->e_handle;
  p_clcb->uuid = p_param->service;
  // GATT_SUCCESS below says only that discovery was handed over; findings and the final status
  // arrive through the discovery callbacks.
  gatt_act_discovery(p_clcb);
  return GATT_SUCCESS;
}

tGATT_STATUS GATTC_Read(UINT16 conn_id, tGATT_READ_TYPE type, tGATT_READ_PARAM *p_read) {
  tGATT_TCB *p_tcb;
  if (!gatt_conn_id_valid(conn_id, &p_tcb) || p_read == NULL || type >= GATT_READ_MAX ||
      type == 0) {
    GATT_TRACE_ERROR("GATT_Read Illegal param: conn_id %d, type 0%d,", conn_id, type);
    return GATT_ILLEGAL_PARAMETER;
  }
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_Read GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  tGATT_CLCB *p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == NULL)
    return GATT_NO_RESOURCES;
  p_clcb->operation = GATTC_OPTYPE_READ;
  p_clcb->op_subtype = type;
  // Reading through by_handle works for every read type because auth_req is the first member of
  // each structure in the union.
  p_clcb->auth_req = p_read->by_handle.auth_req;
  // The counter doubles as the read offset: it starts at 0, and only a partial read replaces it.
  p_clcb->counter = 0;
  switch (type) {
    case GATT_READ_BY_TYPE:
    case GATT_READ_CHAR_VALUE:
      p_clcb->s_handle = p_read->service.s_handle;
      p_clcb->e_handle = p_read->service.e_handle;
      p_clcb->uuid = p_read->service.uuid;
      break;
    case GATT_READ_MULTIPLE: {
      p_clcb->s_handle = 0;
      // The list of handles is copied into its own buffer, so the caller's parameters may go away
      // while the read is running.
      tGATT_READ_MULTI *p_multi = (tGATT_READ_MULTI *)GKI_getbuf(sizeof(tGATT_READ_MULTI));
      if (p_multi == NULL) {
        gatt_clcb_dealloc(p_clcb);
        return GATT_NO_RESOURCES;
      }
      *p_multi = p_read->read_multiple;
      // The count is held to the size of the handles array: 12 becomes 10, so that a walk over the
      // list stays inside it.
      if (p_multi->num_handles > GATT_MAX_READ_MULTI_HANDLES)
        p_multi->num_handles = GATT_MAX_READ_MULTI_HANDLES;
      p_clcb->p_attr_buf = (UINT8 *)p_multi;
      break;
    }
    // A partial read has its handle at the same place as a plain one, so by_handle serves both and
    // only the offset is fetched separately.
    case GATT_READ_BY_HANDLE:
    case GATT_READ_PARTIAL:
      p_clcb->s_handle = p_read->by_handle.handle;
      if (type == GATT_READ_PARTIAL)
        p_clcb->counter = p_read->partial.offset;
      break;
    default:
      break;
  }
  // The block may already have been released by the time this fails. The in_use test keeps the
  // buffer and the block from being freed twice.
  if (!gatt_security_check_start(p_clcb)) {
    if (p_clcb->in_use) {
      if (p_clcb->p_attr_buf != NULL)
        GKI_freebuf(p_clcb->p_attr_buf);
      gatt_clcb_dealloc(p_clcb);
    }
    return GATT_NO_RESOURCES;
  }
  return GATT_SUCCESS;
}

tGATT_STATUS GATTC_Write(UINT16 conn_id, tGATT_WRITE_TYPE type, tGATT_VALUE *p_write) {
  tGATT_TCB *p_tcb;
  if (!gatt_conn_id_valid(conn_id, &p_tcb) || p_write == NULL ||
      (type != GATT_WRITE && type != GATT_WRITE_PREPARE && type != GATT_WRITE_NO_RSP)) {
    GATT_TRACE_ERROR("GATT_Write Illegal param: conn_id %d, type 0%d,", conn_id, type);
    return GATT_ILLEGAL_PARAMETER;
  }
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_Write GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  tGATT_CLCB *p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == NULL)
    return GATT_NO_RESOURCES;
  p_clcb->operation = GATTC_OPTYPE_WRITE;
  p_clcb->op_subtype = type;
  p_clcb->auth_req = p_write->auth_req;
  // The value is copied because the operation outlasts this call.
  tGATT_VALUE *p = (tGATT_VALUE *)GKI_getbuf(sizeof(tGATT_VALUE));
  if (p == NULL) {
    gatt_clcb_dealloc(p_clcb);
    return GATT_NO_RESOURCES;
  }
  *p = *p_write;
  // Lengths are cut to the size of the value array: 700 becomes 600.
  if (p->len > GATT_MAX_ATTR_LEN)
    p->len = GATT_MAX_ATTR_LEN;
  p_clcb->p_attr_buf = (UINT8 *)p;
  /* The copy's offset is how far the write has got, from 0 whatever the caller left there; a
   * prepared write keeps the caller's offset as where its value starts. */
  if (type == GATT_WRITE_PREPARE)
    p_clcb->start_offset = p_write->offset;
  p->offset = 0;
  // As in GATTC_Read, a block no longer in use must not be released again. The buffer needs no
  // null test here because a write always attaches one.
  if (!gatt_security_check_start(p_clcb)) {
    if (p_clcb->in_use) {
      GKI_freebuf(p_clcb->p_attr_buf);
      gatt_clcb_dealloc(p_clcb);
    }
    return GATT_NO_RESOURCES;
  }
  return GATT_SUCCESS;
}

tGATT_STATUS GATTC_ExecuteWrite(UINT16 conn_id, BOOLEAN is_execute) {
  tGATT_TCB *p_tcb;
  if (!gatt_conn_id_valid(conn_id, &p_tcb)) {
    GATT_TRACE_ERROR("GATTC_ExecuteWrite Illegal param: conn_id %d", conn_id);
    return GATT_ILLEGAL_PARAMETER;
  }
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_Write GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  tGATT_CLCB *p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == NULL) {
    GATT_TRACE_ERROR("Unable to allocate client CB for conn_id %d ", conn_id);
    return GATT_NO_RESOURCES;
  }
  p_clcb->operation = GATTC_OPTYPE_EXE_WRITE;
  // Executing and cancelling differ only in the flag sent: the peer either applies the values
  // queued by prepared writes or discards them.
  gatt_send_queue_write_cancel(p_tcb, p_clcb,
                               is_execute ? GATT_PREP_WRITE_EXEC : GATT_PREP_WRITE_CANCEL);
  return GATT_SUCCESS;
}

tGATT_STATUS GATTC_SendHandleValueConfirm(UINT16 conn_id, UINT16 handle) {
  tGATT_TCB *p_tcb = gatt_get_tcb_by_conn_id(conn_id);
  if (p_tcb == NULL) {
    GATT_TRACE_ERROR("GATTC_SendHandleValueConfirm - Unknown conn_id: %u", conn_id);
    return GATT_ILLEGAL_PARAMETER;
  }
  // With no indication outstanding nothing is sent and the call still succeeds, so confirming
  // twice does no more than confirming once.
  if (p_tcb->ind_count == 0) {
    GATT_TRACE_DEBUG(
        "GATTC_SendHandleValueConfirm - conn_id: %u - ignored not waiting for indicaiton ack",
        conn_id);
    return GATT_SUCCESS;
  }
  /* The indication counts as confirmed only once the confirmation is built: without a buffer
   * the count stays and the acknowledgement timer sends it a second later. */
  tGATT_STATUS ret = attp_send_cl_msg(p_tcb, 0, GATT_HANDLE_VALUE_CONF, NULL);
  if (ret == GATT_NO_RESOURCES) {
    gatt_retry_ind_ack(p_tcb);
    return ret;
  }
  // Left running, the timer would confirm an indication that has already been answered.
  btu_stop_timer(&p_tcb->ind_ack_timer_ent);
  // The count is reset rather than decremented, so one confirmation settles whatever was
  // outstanding.
  p_tcb->ind_count = 0;
  return ret;
}
