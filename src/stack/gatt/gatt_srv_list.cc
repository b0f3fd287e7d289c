/* Started services: the 32 server registration slots, the list of started services in handle
 * order, SDP records of services offered over BR/EDR; the bonded clients owed a Service
 * Changed indication and the storage callbacks that keep them and the handle ranges. */
#include <cstring>

#include "stack/gatt/gatt_int.h"
#include "stack/sdp/sdp_api.h"

/* ---- Registration slots ---- */

UINT8 gatt_sr_alloc_rcb(tGATT_HDL_LIST_ELEM *p_list) {
  // The lowest free slot wins, so slot order says nothing about handle order. A return of
  // GATT_MAX_SR_PROFILES means every slot is taken, and callers must test for it before indexing
  // sr_reg.
  for (UINT8 i = 0; i < GATT_MAX_SR_PROFILES; i++) {
    tGATT_SR_REG *p_sreg = &gatt_cb.sr_reg[i];
    if (p_sreg->in_use)
      continue;
    // Clearing the slot leaves gatt_if and sdp_handle at zero; GATTS_StartService fills them in
    // afterwards.
    memset(p_sreg, 0, sizeof(tGATT_SR_REG));
    p_sreg->in_use = TRUE;
    // The slot points into p_list and does not copy the database, so the handle-list element must
    // outlive the slot. gatt_sr_deregister_app therefore stops services before it frees their
    // buffers.
    p_sreg->p_db = &p_list->svc_db;
    p_sreg->app_uuid = p_list->asgn_range.app_uuid128;
    p_sreg->service_instance = p_list->asgn_range.svc_inst;
    p_sreg->type = p_list->asgn_range.is_primary ? GATT_UUID_PRI_SERVICE : GATT_UUID_SEC_SERVICE;
    p_sreg->s_hdl = p_list->asgn_range.s_handle;
    p_sreg->e_hdl = p_list->asgn_range.e_handle;
    return i;
  }
  return GATT_MAX_SR_PROFILES;
}

// Both ends of the range are inclusive: a service started on 0x0010 to 0x0015 is found by 0x0010,
// 0x0012 or 0x0015. GATT_MAX_SR_PROFILES means no started service covers the handle.
UINT8 gatt_sr_find_i_rcb_by_handle(UINT16 handle) {
  for (UINT8 i = 0; i < GATT_MAX_SR_PROFILES; i++) {
    const tGATT_SR_REG *p = &gatt_cb.sr_reg[i];
    if (p->in_use && p->s_hdl <= handle && p->e_hdl >= handle)
      return i;
  }
  return GATT_MAX_SR_PROFILES;
}

// A match needs the application UUID, the service UUID and the instance together, so the same
// service UUID can be started by two applications, or twice by one under different instances. The
// slot does not store the service UUID, so it is read from the database.
UINT8 gatt_sr_find_i_rcb_by_app_id(tBT_UUID *p_app_uuid128, tBT_UUID *p_svc_uuid, UINT16 svc_inst) {
  for (UINT8 i = 0; i < GATT_MAX_SR_PROFILES; i++) {
    tGATT_SR_REG *p = &gatt_cb.sr_reg[i];
    if (!p->in_use || p->service_instance != svc_inst ||
        !gatt_uuid_compare(*p_app_uuid128, p->app_uuid))
      continue;
    tBT_UUID *p_this = gatts_get_service_uuid(p->p_db);
    if (p_this != NULL && gatt_uuid_compare(*p_svc_uuid, *p_this))
      return i;
  }
  return GATT_MAX_SR_PROFILES;
}

/* ---- The started-service list ---- */

void gatts_update_srv_list_elem(UINT8 i_sreg, UINT16 handle, BOOLEAN is_primary) {
  // The list element shares its index with the registration slot, and i_sreg leads from a list
  // entry back to sr_reg. This only fills the element in; linking it is left to
  // gatt_add_a_srv_to_list.
  tGATT_SRV_LIST_ELEM *p = &gatt_cb.srv_list[i_sreg];
  p->s_hdl = handle;
  p->i_sreg = i_sreg;
  p->in_use = TRUE;
  p->is_primary = is_primary;
}

// Rescans the whole list after each change. As entries are in ascending handle order, the last
// primary met is the one with the highest start handle; with no primary service the mark stays
// NULL.
void gatt_update_last_pri_srv_info(tGATT_SRV_LIST_INFO *p_list) {
  p_list->p_last_primary = NULL;
  for (tGATT_SRV_LIST_ELEM *p = p_list->p_first; p != NULL; p = p->p_next) {
    if (p->is_primary)
      p_list->p_last_primary = p;
  }
}

// The caller must set s_hdl and is_primary first, since the position and the last-primary mark
// depend on them.
BOOLEAN gatt_add_a_srv_to_list(tGATT_SRV_LIST_INFO *p_list, tGATT_SRV_LIST_ELEM *p_new) {
  if (p_new == NULL)
    return FALSE;
  tGATT_SRV_LIST_ELEM *p_old = p_list->p_first;
  // Stops at the first entry that starts higher: adding 30 to 1, 20, 40 stops at 40, so the new
  // one goes before it. An equal handle is passed over, and p_old ends as NULL when nothing starts
  // higher.
  while (p_old != NULL && p_old->s_hdl <= p_new->s_hdl)
    p_old = p_old->p_next;
  gatt_list_insert_before(p_list, p_old, p_new);
  gatt_update_last_pri_srv_info(p_list);
  return TRUE;
}

BOOLEAN gatt_remove_a_srv_from_list(tGATT_SRV_LIST_INFO *p_list, tGATT_SRV_LIST_ELEM *p_remove) {
  if (!gatt_list_unlink(p_list, p_remove))
    return FALSE;
  gatt_update_last_pri_srv_info(p_list);
  return TRUE;
}

/* TRUE when no started service after p_start has the given UUID. The list's last-primary mark
 * is left as it is: discovery relies on it. */
BOOLEAN gatt_is_last_attribute(tGATT_SRV_LIST_INFO *p_list, tGATT_SRV_LIST_ELEM *p_start,
                               tBT_UUID value) {
  // The search begins after p_start, so p_start itself never counts. A NULL p_start gives an empty
  // search and TRUE.
  for (tGATT_SRV_LIST_ELEM *p = p_start ? p_start->p_next : NULL; p != NULL; p = p->p_next) {
    tBT_UUID *p_uuid = gatts_get_service_uuid(gatt_cb.sr_reg[p->i_sreg].p_db);
    if (p_uuid != NULL && gatt_uuid_compare(value, *p_uuid))
      return FALSE;
  }
  return TRUE;
}

/* ---- SDP ---- */

UINT32 gatt_add_sdp_record(tBT_UUID *p_uuid, UINT16 start_hdl, UINT16 end_hdl) {
  if (p_uuid == NULL)
    return 0;
  // A return of 0 means no record exists, the same value an unused sdp_handle holds, so
  // GATTS_StopService knows whether there is one to delete.
  UINT32 sdp_handle = SDP_CreateRecord();
  if (sdp_handle == 0)
    return 0;
  UINT8 buff[LEN_UUID_128];
  UINT8 desc_type = UUID_DESC_TYPE;
  UINT8 desc_len;
  UINT8 *p_val = buff;
  switch (p_uuid->len) {
    case LEN_UUID_16: {
      UINT16 uuid16 = p_uuid->uu.uuid16;
      SDP_AddServiceClassIdList(sdp_handle, 1, &uuid16);
      break;
    }
    case LEN_UUID_32: {
      // The stream macro advances its pointer, so a separate p is used and p_val still points at
      // the start of buff. UUID 0x12345678 is written as 12 34 56 78.
      UINT8 *p = buff;
      UINT32_TO_BE_STREAM(p, p_uuid->uu.uuid32);
      desc_len = LEN_UUID_32;
      SDP_AddSequence(sdp_handle, ATTR_ID_SERVICE_CLASS_ID_LIST, 1, &desc_type, &desc_len, &p_val);
      break;
    }
    case LEN_UUID_128:
      /* The record carries the UUID most significant byte first. */
      for (UINT8 i = 0; i < LEN_UUID_128; i++)
        buff[i] = p_uuid->uu.uuid128[LEN_UUID_128 - 1 - i];
      desc_len = LEN_UUID_128;
      SDP_AddSequence(sdp_handle, ATTR_ID_SERVICE_CLASS_ID_LIST, 1, &desc_type, &desc_len, &p_val);
      break;
    default:
      GATT_TRACE_ERROR("inavlid UUID len=%d", p_uuid->len);
      // The record was created before the length was checked, so it has to be deleted here or an
      // empty one would be left in the SDP database.
      SDP_DeleteRecord(sdp_handle);
      return 0;
  }
  // The protocol list tells a BR/EDR client how to reach the service: L2CAP on the ATT PSM, then
  // ATT with the first and last handle of the service.
  tSDP_PROTOCOL_ELEM proto_elem_list[2];
  memset(proto_elem_list, 0, sizeof(proto_elem_list));
  proto_elem_list[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto_elem_list[0].num_params = 1;
  proto_elem_list[0].params[0] = BT_PSM_ATT;
  proto_elem_list[1].protocol_uuid = UUID_PROTOCOL_ATT;
  proto_elem_list[1].num_params = 2;
  proto_elem_list[1].params[0] = start_hdl;
  proto_elem_list[1].params[1] = end_hdl;
  SDP_AddProtocolList(sdp_handle, 2, proto_elem_list);
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return sdp_handle;
}

/* ---- Start and stop ---- */

tGATT_STATUS GATTS_StartService(tGATT_IF gatt_if, UINT16 service_handle,
                                tGATT_TRANSPORT sup_transport) {
  GATT_TRACE_API("GATTS_StartService");
  if (gatt_get_regcb(gatt_if) == NULL) {
    GATT_TRACE_ERROR("Applicaiton not found ");
    return GATT_NOT_FOUND;
  }
  tGATT_HDL_LIST_ELEM *p_list = gatt_find_hdl_buffer_by_handle(service_handle);
  if (p_list == NULL || p_list->svc_db.p_attr_list == NULL) {
    GATT_TRACE_ERROR("no service found");
    return GATT_NOT_FOUND;
  }
  tGATTS_HNDL_RANGE *p_range = &p_list->asgn_range;
  // gatt_sr_alloc_rcb does not look for duplicates, so this check must come before it; otherwise
  // one service could occupy two slots.
  if (gatt_sr_find_i_rcb_by_app_id(&p_range->app_uuid128, &p_range->svc_uuid, p_range->svc_inst) !=
      GATT_MAX_SR_PROFILES) {
    GATT_TRACE_ERROR("Duplicate Service start - Service already started");
    return GATT_SERVICE_STARTED;
  }
  UINT8 i_sreg = gatt_sr_alloc_rcb(p_list);
  if (i_sreg == GATT_MAX_SR_PROFILES) {
    GATT_TRACE_ERROR("GATTS_StartService: no free server registration block");
    return GATT_NO_RESOURCES;
  }
  tGATT_SR_REG *p_sreg = &gatt_cb.sr_reg[i_sreg];
  p_sreg->gatt_if = gatt_if;
  // The transport is tested as a bit mask, so a service offered on both transports gets a record
  // too. Secondary services get none. If the record cannot be created, sdp_handle stays 0 and the
  // service still starts.
  if ((sup_transport & GATT_TRANSPORT_BR_EDR) && p_sreg->type == GATT_UUID_PRI_SERVICE) {
    p_sreg->sdp_handle =
        gatt_add_sdp_record(gatts_get_service_uuid(p_sreg->p_db), p_sreg->s_hdl, p_sreg->e_hdl);
  }
  // The element must be filled before it is linked, because the insertion sorts by its s_hdl.
  gatts_update_srv_list_elem(i_sreg, p_sreg->s_hdl, p_range->is_primary);
  gatt_add_a_srv_to_list(&gatt_cb.srv_list_info, &gatt_cb.srv_list[i_sreg]);

  // Only a service whose range was queued as new triggers the Service Changed handling. It runs
  // after the service is linked, so a client that rediscovers at once can find it.
  tGATTS_PENDING_NEW_SRV_START *p_pending =
      gatt_sr_is_new_srv_chg(&p_range->app_uuid128, &p_range->svc_uuid, p_range->svc_inst);
  if (p_pending != NULL) {
    gatt_proc_srv_chg();
    // The entry is dropped once used, even if gatt_proc_srv_chg had nothing to send, so stopping
    // and restarting the service does not match it again.
    GKI_freebuf(GKI_remove_from_queue(&gatt_cb.pending_new_srv_start_q, p_pending));
  }
  return GATT_SUCCESS;
}

// Any handle inside the service's range will do, not just its first.
void GATTS_StopService(UINT16 service_handle) {
  UINT8 i_sreg = gatt_sr_find_i_rcb_by_handle(service_handle);
  /* Slot 0 holds the built-in GATT service, which is never stopped. */
  if (i_sreg == 0 || i_sreg == GATT_MAX_SR_PROFILES) {
    GATT_TRACE_ERROR("GATTS_StopService service_handle: %u is not in use", service_handle);
    return;
  }
  tGATT_SR_REG *p_sreg = &gatt_cb.sr_reg[i_sreg];
  if (p_sreg->sdp_handle)
    SDP_DeleteRecord(p_sreg->sdp_handle);
  // The SDP record and the list link are undone before the slot is wiped, since the wipe loses
  // sdp_handle and the s_hdl that identify the service.
  gatt_remove_a_srv_from_list(&gatt_cb.srv_list_info, &gatt_cb.srv_list[i_sreg]);
  gatt_cb.srv_list[i_sreg].in_use = FALSE;
  memset(p_sreg, 0, sizeof(tGATT_SR_REG));
}

void gatt_sr_deregister_app(tGATT_REG *p_reg) {
  gatt_sr_release_app(p_reg->gatt_if);
  // Starts at 1 to pass over the built-in service. Stopping a service clears only its own slot, so
  // the walk by index can continue safely.
  for (UINT8 i = 1; i < GATT_MAX_SR_PROFILES; i++) {
    if (gatt_cb.sr_reg[i].in_use && gatt_cb.sr_reg[i].gatt_if == p_reg->gatt_if)
      GATTS_StopService(gatt_cb.sr_reg[i].s_hdl);
  }
  gatt_free_srvc_db_buffer_app_id(&p_reg->app_uuid128);
}

/* ---- New application ranges not started yet ---- */

tGATTS_PENDING_NEW_SRV_START *gatt_add_pending_new_srv_start(tGATTS_HNDL_RANGE *p_range) {
  tGATTS_PENDING_NEW_SRV_START *p =
      (tGATTS_PENDING_NEW_SRV_START *)GKI_getbuf(sizeof(tGATTS_PENDING_NEW_SRV_START));
  if (p == NULL)
    return NULL;
  // Only the pointer is queued, so the range must stay valid until the entry is removed.
  p->p_new_srv_start = p_range;
  GKI_enqueue(&gatt_cb.pending_new_srv_start_q, p);
  return p;
}

// Compares the same three keys as gatt_sr_find_i_rcb_by_app_id. The entry returned is still
// queued; the caller must remove and free it.
tGATTS_PENDING_NEW_SRV_START *gatt_sr_is_new_srv_chg(tBT_UUID *p_app_uuid128, tBT_UUID *p_svc_uuid,
                                                     UINT16 svc_inst) {
  for (tGATTS_PENDING_NEW_SRV_START *p =
           (tGATTS_PENDING_NEW_SRV_START *)GKI_getfirst(&gatt_cb.pending_new_srv_start_q);
       p != NULL; p = (tGATTS_PENDING_NEW_SRV_START *)GKI_getnext(p)) {
    tGATTS_HNDL_RANGE *p_r = p->p_new_srv_start;
    if (gatt_uuid_compare(*p_app_uuid128, p_r->app_uuid128) &&
        gatt_uuid_compare(*p_svc_uuid, p_r->svc_uuid) && svc_inst == p_r->svc_inst)
      return p;
  }
  return NULL;
}

/* ---- Service changed ---- */

static void gatt_srv_chg_cback(tGATTS_SRV_CHG_CMD cmd, tGATTS_SRV_CHG *p_rec) {
  if (gatt_cb.cb_info.p_srv_chg_callback == NULL)
    return;
  tGATTS_SRV_CHG_REQ req;
  memset(&req, 0, sizeof(req));
  req.srv_chg = *p_rec;
  (*gatt_cb.cb_info.p_srv_chg_callback)(cmd, &req, NULL);
}

// Returns the queued entry itself, not a copy, so it is valid only until that client is deleted.
tGATTS_SRV_CHG *gatt_is_bda_in_the_srv_chg_clt_list(BD_ADDR bda) {
  for (tGATTS_SRV_CHG *p = (tGATTS_SRV_CHG *)GKI_getfirst(&gatt_cb.srv_chg_clt_q); p != NULL;
       p = (tGATTS_SRV_CHG *)GKI_getnext(p)) {
    if (!memcmp(p->bda, bda, BD_ADDR_LEN))
      return p;
  }
  return NULL;
}

// Queues its own copy, so callers may pass a record from their stack. It neither checks for
// duplicates nor tells storage; gatt_add_a_bonded_dev_for_srv_chg does both.
tGATTS_SRV_CHG *gatt_add_srv_chg_clt(tGATTS_SRV_CHG *p_srv_chg) {
  tGATTS_SRV_CHG *p = (tGATTS_SRV_CHG *)GKI_getbuf(sizeof(tGATTS_SRV_CHG));
  if (p == NULL)
    return NULL;
  memcpy(p, p_srv_chg, sizeof(tGATTS_SRV_CHG));
  GKI_enqueue(&gatt_cb.srv_chg_clt_q, p);
  return p;
}

void gatt_add_a_bonded_dev_for_srv_chg(BD_ADDR bda) {
  if (gatt_is_bda_in_the_srv_chg_clt_list(bda) != NULL)
    return;
  tGATTS_SRV_CHG rec;
  memset(&rec, 0, sizeof(rec));
  memcpy(rec.bda, bda, BD_ADDR_LEN);
  rec.srv_changed = FALSE;
  // Storage is told only once the client is queued, so a failed allocation does not leave a stored
  // client that is absent from the queue.
  if (gatt_add_srv_chg_clt(&rec) != NULL)
    gatt_srv_chg_cback(GATTS_SRV_CHG_CMD_ADD_CLIENT, &rec);
}

void gatt_delete_dev_from_srv_chg_clt_list(BD_ADDR bd_addr) {
  tGATTS_SRV_CHG *p = gatt_is_bda_in_the_srv_chg_clt_list(bd_addr);
  if (p == NULL)
    return;
  tGATTS_SRV_CHG rec;
  memset(&rec, 0, sizeof(rec));
  memcpy(rec.bda, bd_addr, BD_ADDR_LEN);
  gatt_srv_chg_cback(GATTS_SRV_CHG_CMD_REMOVE_CLIENT, &rec);
  GKI_freebuf(GKI_remove_from_queue(&gatt_cb.srv_chg_clt_q, p));
}

// A client that is not in the list counts as having nothing pending.
BOOLEAN gatt_srv_chg_pending(BD_ADDR bda) {
  tGATTS_SRV_CHG *p = gatt_is_bda_in_the_srv_chg_clt_list(bda);
  return p != NULL && p->srv_changed;
}

void gatt_set_srv_chg(void) {
  for (tGATTS_SRV_CHG *p = (tGATTS_SRV_CHG *)GKI_getfirst(&gatt_cb.srv_chg_clt_q); p != NULL;
       p = (tGATTS_SRV_CHG *)GKI_getnext(p)) {
    // Clients already flagged are skipped, so storage is updated once per client however many
    // changes follow while the flag stays set.
    if (!p->srv_changed) {
      p->srv_changed = TRUE;
      gatt_srv_chg_cback(GATTS_SRV_CHG_CMD_UPDATE_CLIENT, p);
    }
  }
}

// The search includes start_idx itself. The outputs are written only when TRUE is returned.
BOOLEAN gatt_find_the_connected_bda(UINT8 start_idx, BD_ADDR bda, UINT8 *p_found_idx,
                                    tBT_TRANSPORT *p_transport) {
  for (UINT8 i = start_idx; i < GATT_MAX_PHY_CHANNEL; i++) {
    tGATT_TCB *p_tcb = &gatt_cb.tcb[i];
    if (p_tcb->in_use && p_tcb->ch_state == GATT_CH_OPEN) {
      memcpy(bda, p_tcb->peer_bda, BD_ADDR_LEN);
      *p_found_idx = i;
      *p_transport = p_tcb->transport;
      return TRUE;
    }
  }
  return FALSE;
}

// Looks at both the indication recorded on the link and those still queued. handle_of_h_r must be
// nonzero, or a zero indicate_handle would match; gatt_proc_srv_chg checks that first.
BOOLEAN gatt_is_srv_chg_ind_pending(tGATT_TCB *p_tcb) {
  if (p_tcb->indicate_handle == gatt_cb.handle_of_h_r)
    return TRUE;
  for (tGATT_VALUE *p = (tGATT_VALUE *)GKI_getfirst(&p_tcb->pending_ind_q); p != NULL;
       p = (tGATT_VALUE *)GKI_getnext(p)) {
    if (p->handle == gatt_cb.handle_of_h_r)
      return TRUE;
  }
  return FALSE;
}

void gatt_send_srv_chg_ind(BD_ADDR peer_bda) {
  if (gatt_cb.handle_of_h_r == 0)
    return;
  UINT16 conn_id = gatt_profile_find_conn_id_by_bd_addr(peer_bda);
  if (conn_id == GATT_INVALID_CONN_ID) {
    GATT_TRACE_ERROR("Unable to find conn_id for  %08x%04x ",
                     (peer_bda[0] << 24) + (peer_bda[1] << 16) + (peer_bda[2] << 8) + peer_bda[3],
                     (peer_bda[4] << 8) + peer_bda[5]);
    return;
  }
  // Two little-endian 16-bit handles, start then end: 01 00 is 0x0001.
  UINT8 handle_range[4] = {0x01, 0x00, 0xFF, 0xFF}; /* affected handles 0x0001 to 0xFFFF */
  GATTS_HandleValueIndication(conn_id, gatt_cb.handle_of_h_r, sizeof(handle_range), handle_range);
}

// Accepts NULL, so the result of a client lookup can be passed straight in.
void gatt_chk_srv_chg(tGATTS_SRV_CHG *p_srv_chg_clt) {
  if (p_srv_chg_clt != NULL && p_srv_chg_clt->srv_changed)
    gatt_send_srv_chg_ind(p_srv_chg_clt->bda);
}

void gatt_proc_srv_chg(void) {
  if (gatt_cb.cb_info.p_srv_chg_callback == NULL || gatt_cb.handle_of_h_r == 0)
    return;
  // Every listed client is flagged before anything is sent, so those not connected now keep the
  // change on record for later.
  gatt_set_srv_chg();
  UINT8 start_idx = 0, found_idx;
  BD_ADDR bda;
  tBT_TRANSPORT transport;
  while (gatt_find_the_connected_bda(start_idx, bda, &found_idx, &transport)) {
    tGATT_TCB *p_tcb = &gatt_cb.tcb[found_idx];
    // Each indication covers the whole handle range, so one still waiting already tells the client
    // everything a second would.
    if (gatt_is_srv_chg_ind_pending(p_tcb))
      GATT_TRACE_ERROR("discard srv chg - already has one in the queue");
    else
      gatt_send_srv_chg_ind(bda);
    // Resuming one past the found link keeps the loop moving: with links open at 0 and 3, the
    // searches start at 0, 1 and 4, and the last finds nothing.
    start_idx = (UINT8)(found_idx + 1);
  }
}

// FALSE means only that no callback is registered. No stored clients, or a read that stops
// partway, still gives TRUE, with the clients loaded so far kept.
BOOLEAN gatt_init_srv_chg(void) {
  tGATTS_NV_SRV_CHG_CBACK *p_cb = gatt_cb.cb_info.p_srv_chg_callback;
  if (p_cb == NULL) {
    GATT_TRACE_DEBUG("gatt_init_srv_chg callback not registered yet");
    return FALSE;
  }
  tGATTS_SRV_CHG_RSP rsp;
  memset(&rsp, 0, sizeof(rsp));
  if (!(*p_cb)(GATTS_SRV_CHG_CMD_READ_NUM_CLIENTS, NULL, &rsp) || rsp.num_clients == 0)
    return TRUE;
  // The count is saved because rsp is cleared and reused for each client read.
  UINT8 num_clients = rsp.num_clients;
  for (UINT8 i = 1; i <= num_clients; i++) {
    tGATTS_SRV_CHG_REQ req;
    memset(&req, 0, sizeof(req));
    // Stored clients are numbered from 1, not 0.
    req.client_read_index = i;
    memset(&rsp, 0, sizeof(rsp));
    if (!(*p_cb)(GATTS_SRV_CHG_CMD_READ_CLIENT, &req, &rsp))
      break;
    // The plain add is used because these records come from storage and need no write back; it
    // also keeps their saved srv_changed flag.
    if (gatt_add_srv_chg_clt(&rsp.srv_chg) == NULL) {
      GATT_TRACE_ERROR("Unable to add a service change client");
      break;
    }
  }
  return TRUE;
}

BOOLEAN GATTS_NVRegister(tGATT_APPL_INFO *p_cb_info) {
  if (p_cb_info == NULL)
    return FALSE;
  // The callbacks are copied, so the caller's structure need not outlive the call. They must be in
  // place before gatt_init_srv_chg, which reads the stored clients through them.
  gatt_cb.cb_info = *p_cb_info;
  gatt_init_srv_chg();
  return TRUE;
}
