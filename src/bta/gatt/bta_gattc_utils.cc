/* GATT client of the application layer: block allocation and lookups, identifier comparison,
 * the pending command, the notification registry, background connections and listening. */
#include <string.h>

#include "bta/gatt/bta_gattc_int.h"
#include "bta/sys/bta_sys_ci.h"
#include "include/bt_trace.h"

/* The Bluetooth base UUID, least significant byte first; a 16-bit value goes in bytes 12-13. */
static const UINT8 base_uuid[LEN_UUID_128] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                              0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Stands for any device in the background and listening marks.
static const BD_ADDR dummy_bda = {0, 0, 0, 0, 0, 0};

// Writes the 16-bit value into a copy of the base. For 0x2902, byte 12 becomes 0x02 and byte 13
// becomes 0x29, which reads 00002902-0000-1000-8000-00805F9B34FB when written most significant
// byte first.
void bta_gatt_convert_uuid16_to_uuid128(UINT8 uuid_128[LEN_UUID_128], UINT16 uuid_16) {
  memcpy(uuid_128, base_uuid, LEN_UUID_128);
  uuid_128[12] = (UINT8)uuid_16;
  uuid_128[13] = (UINT8)(uuid_16 >> 8);
}

// Compares UUIDs of different length by widening the 16-bit one, so 0x180F equals its 128-bit
// form. A length other than 0 and LEN_UUID_16 is taken to be 128 bits.
BOOLEAN bta_gattc_uuid_compare(tBT_UUID *p_src, tBT_UUID *p_tar, BOOLEAN is_precise) {
  // A missing or empty UUID acts as a wildcard when is_precise is FALSE, as a search without a
  // filter needs. In a precise comparison it equals nothing, not even another empty one.
  if (p_src == NULL || p_tar == NULL || p_src->len == 0 || p_tar->len == 0)
    return is_precise ? FALSE : TRUE;
  if (p_src->len == LEN_UUID_16 && p_tar->len == LEN_UUID_16)
    return p_src->uu.uuid16 == p_tar->uu.uuid16;
  UINT8 su[LEN_UUID_128], tu[LEN_UUID_128];
  const UINT8 *ps = p_src->uu.uuid128, *pt = p_tar->uu.uuid128;
  if (p_src->len == LEN_UUID_16) {
    bta_gatt_convert_uuid16_to_uuid128(su, p_src->uu.uuid16);
    ps = su;
  }
  if (p_tar->len == LEN_UUID_16) {
    bta_gatt_convert_uuid16_to_uuid128(tu, p_tar->uu.uuid16);
    pt = tu;
  }
  return memcmp(ps, pt, LEN_UUID_128) == 0;
}

// The comparison is precise, so an identifier without a UUID never matches.
BOOLEAN bta_gattc_gattid_compare(tBTA_GATT_ID *p_src, tBTA_GATT_ID *p_tar) {
  return p_src->inst_id == p_tar->inst_id &&
         bta_gattc_uuid_compare(&p_src->uuid, &p_tar->uuid, TRUE);
}

// A primary and a secondary service with the same UUID and instance are different services.
BOOLEAN bta_gattc_srvcid_compare(tBTA_GATT_SRVC_ID *p_src, tBTA_GATT_SRVC_ID *p_tar) {
  return p_src->is_primary == p_tar->is_primary && bta_gattc_gattid_compare(&p_src->id, &p_tar->id);
}

// The service has to match as well, because the same characteristic id can occur in more than one
// service.
BOOLEAN bta_gattc_charid_compare(tBTA_GATTC_CHAR_ID *p_src, tBTA_GATTC_CHAR_ID *p_tar) {
  return bta_gattc_gattid_compare(&p_src->char_id, &p_tar->char_id) &&
         bta_gattc_srvcid_compare(&p_src->srvc_id, &p_tar->srvc_id);
}

/* ---- Registrations and blocks ---- */

tBTA_GATTC_RCB *bta_gattc_cl_get_regcb(UINT8 client_if) {
  for (auto &rcb : bta_gattc_cb.cl_rcb)
    if (rcb.in_use && rcb.client_if == client_if)
      return &rcb;
  return NULL;
}

UINT8 bta_gattc_num_reg_app(void) {
  UINT8 n = 0;
  for (auto &rcb : bta_gattc_cb.cl_rcb)
    if (rcb.in_use)
      n++;
  return n;
}

// The transport is part of the key: one client can hold two blocks for the same address, one for
// each transport.
tBTA_GATTC_CLCB *bta_gattc_find_clcb_by_cif(UINT8 client_if, BD_ADDR remote_bda,
                                            tBT_TRANSPORT transport) {
  for (auto &clcb : bta_gattc_cb.clcb)
    if (clcb.in_use && clcb.p_rcb->client_if == client_if && clcb.transport == transport &&
        bdcmp(clcb.bda, remote_bda) == 0)
      return &clcb;
  return NULL;
}

tBTA_GATTC_CLCB *bta_gattc_find_clcb_by_conn_id(UINT16 conn_id) {
  for (auto &clcb : bta_gattc_cb.clcb)
    if (clcb.in_use && clcb.bta_conn_id == conn_id)
      return &clcb;
  return NULL;
}

// Takes the first free block and ties it to its client and server slot. Returns NULL when the
// blocks are used up, the client is not registered, or every server slot is still needed.
tBTA_GATTC_CLCB *bta_gattc_clcb_alloc(tBTA_GATTC_IF client_if, BD_ADDR remote_bda,
                                      tBT_TRANSPORT transport) {
  for (auto &clcb : bta_gattc_cb.clcb) {
    if (clcb.in_use)
      continue;
    tBTA_GATTC_RCB *p_rcb = bta_gattc_cl_get_regcb(client_if);
    // The slot is reused if the device is known, which keeps its cache and shares it with other
    // clients' blocks.
    tBTA_GATTC_SERV *p_srcb = bta_gattc_find_srcb(remote_bda);
    if (p_srcb == NULL)
      p_srcb = bta_gattc_srcb_alloc(remote_bda);
    if (p_rcb == NULL || p_srcb == NULL)
      return NULL;
    // Code in other tasks reads these tables under the same lock, so it sees the block either free
    // or complete, with both counters matching.
    GKI_sched_lock();
    memset(&clcb, 0, sizeof(clcb));
    clcb.in_use = TRUE;
    clcb.status = BTA_GATT_OK;
    clcb.transport = transport;
    bdcpy(clcb.bda, remote_bda);
    clcb.p_rcb = p_rcb;
    clcb.p_srcb = p_srcb;
    p_rcb->num_clcb++;
    p_srcb->num_clcb++;
    GKI_sched_unlock();
    return &clcb;
  }
  return NULL;
}

// The block returned may be an old one in any state, so the caller can't assume that it is idle.
tBTA_GATTC_CLCB *bta_gattc_find_alloc_clcb(tBTA_GATTC_IF client_if, BD_ADDR remote_bda,
                                           tBT_TRANSPORT transport) {
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_cif(client_if, remote_bda, transport);
  if (p_clcb == NULL)
    p_clcb = bta_gattc_clcb_alloc(client_if, remote_bda, transport);
  return p_clcb;
}

// Gives back all that hangs on the block, then clears it. NULL is accepted, so callers need not
// test a lookup first.
void bta_gattc_clcb_dealloc(tBTA_GATTC_CLCB *p_clcb) {
  if (p_clcb == NULL)
    return;
  // The waiting request belongs to the block, and clearing the record below without this would
  // leak its buffer.
  utl_freebuf((void **)&p_clcb->p_q_cmd);
  /* A cache answer still kept for the connection answers nobody: the id may name the next
   * link's connection. */
  bta_sys_ci_drop(BTA_SYS_CI_KEY(BTA_ID_GATTC, p_clcb->bta_conn_id));
  GKI_sched_lock();
  tBTA_GATTC_SERV *p_srcb = p_clcb->p_srcb;
  // The test for zero keeps the 8-bit counter from wrapping to 255, which would hold the slot for
  // good.
  if (p_srcb && p_srcb->num_clcb)
    p_srcb->num_clcb--;
  if (p_clcb->p_rcb && p_clcb->p_rcb->num_clcb)
    p_clcb->p_rcb->num_clcb--;
  // With the last block the link's data goes too. The slot stays in use with its cache, and from
  // here on bta_gattc_srcb_alloc may recycle it.
  if (p_srcb && p_srcb->num_clcb == 0) {
    p_srcb->connected = FALSE;
    p_srcb->state = BTA_GATTC_SERV_IDLE;
    p_srcb->mtu = 0;
  }
  // Has to come last: the steps above still read the connection id and the two pointers from the
  // block.
  memset(p_clcb, 0, sizeof(tBTA_GATTC_CLCB));
  GKI_sched_unlock();
}

tBTA_GATTC_SERV *bta_gattc_find_srcb(BD_ADDR bda) {
  for (auto &srcb : bta_gattc_cb.known_server)
    if (srcb.in_use && bdcmp(srcb.server_bda, bda) == 0)
      return &srcb;
  return NULL;
}

// Goes by the address alone and does not look at in_use, unlike bta_gattc_find_srcb.
tBTA_GATTC_SERV *bta_gattc_find_srvr_cache(BD_ADDR bda) {
  for (auto &srcb : bta_gattc_cb.known_server)
    if (bdcmp(srcb.server_bda, bda) == 0)
      return &srcb;
  return NULL;
}

tBTA_GATTC_SERV *bta_gattc_find_scb_by_cid(UINT16 conn_id) {
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  return p_clcb ? p_clcb->p_srcb : NULL;
}

/* A free slot, else the last one that only holds a cache: its server is not connected and no
 * connection block (an open still waiting, say) points at it. The cache is lost. */
tBTA_GATTC_SERV *bta_gattc_srcb_alloc(BD_ADDR bda) {
  // The loop looks for both kinds at once, but a free slot ends it and wins, so a cache is given
  // up only when nothing is free. With slots 0 and 2 holding idle caches and 1 and 3 connected,
  // slot 2 is taken.
  tBTA_GATTC_SERV *p_tcb = NULL, *p_recycle = NULL;
  for (auto &srcb : bta_gattc_cb.known_server) {
    if (!srcb.in_use) {
      p_tcb = &srcb;
      break;
    }
    if (!srcb.connected && srcb.num_clcb == 0)
      p_recycle = &srcb;
  }
  if (p_tcb == NULL)
    p_tcb = p_recycle;
  // All four devices are connected or have a block waiting; bta_gattc_clcb_alloc then fails as
  // well.
  if (p_tcb == NULL)
    return NULL;
  GKI_sched_lock();
  // Must precede the memset, which wipes the queue that holds the cache buffers.
  bta_gattc_free_cache(p_tcb);
  memset(p_tcb, 0, sizeof(tBTA_GATTC_SERV));
  p_tcb->in_use = TRUE;
  bdcpy(p_tcb->server_bda, bda);
  GKI_sched_unlock();
  return p_tcb;
}

/* A block holds at most one request. A second one is refused with its operation's event. */
BOOLEAN bta_gattc_enqueue(tBTA_GATTC_CLCB *p_clcb, tBTA_GATTC_DATA *p_data) {
  if (p_clcb->p_q_cmd == NULL) {
    // The block keeps the pointer, not a copy, so p_data has to be an allocated message and never
    // a record on the stack.
    p_clcb->p_q_cmd = p_data;
    // Makes bta_gattc_sm_execute return FALSE, which stops the caller from freeing the message
    // that is now held here.
    p_clcb->op_flag |= BTA_GATTC_OP_PENDING;
    return TRUE;
  }
  APPL_TRACE_ERROR("already has a pending command!!");
  // The flag stays clear on this path, so the refused message remains the caller's to free, and
  // the client learns of the refusal through the operation's own event.
  bta_gattc_req_fail_evt(p_clcb, p_data, BTA_GATT_BUSY);
  return FALSE;
}

// Reports the result of an open. The event record lives on this function's stack, so a client has
// to copy what it needs after its callback returns.
void bta_gattc_send_open_cback(tBTA_GATTC_RCB *p_clreg, tBTA_GATT_STATUS status, BD_ADDR remote_bda,
                               UINT16 conn_id, tBT_TRANSPORT transport, UINT16 mtu) {
  if (p_clreg == NULL || p_clreg->p_cback == NULL)
    return;
  tBTA_GATTC cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  cb_data.open.status = status;
  cb_data.open.client_if = p_clreg->client_if;
  cb_data.open.conn_id = conn_id;
  cb_data.open.mtu = mtu;
  cb_data.open.transport = transport;
  bdcpy(cb_data.open.remote_bda, remote_bda);
  (*p_clreg->p_cback)(BTA_GATTC_OPEN_EVT, &cb_data);
}

/* ---- Notification registry ---- */

static tBTA_GATT_STATUS bta_gattc_notif_reg(tBTA_GATTC_IF client_if, BD_ADDR bda,
                                            tBTA_GATTC_CHAR_ID *p_char_id, BOOLEAN add) {
  // Tested before the lock is taken, so this early return has nothing to unlock.
  if (p_char_id == NULL) {
    APPL_TRACE_ERROR("deregistration failed, unknow char id");
    return BTA_GATT_ILLEGAL_PARAMETER;
  }
  tBTA_GATT_STATUS status;
  // The caller may be in any task. The lock covers the client lookup too, so that the client can't
  // be deregistered between finding it and using its table.
  GKI_sched_lock();
  tBTA_GATTC_RCB *p_clreg = bta_gattc_cl_get_regcb(client_if);
  if (p_clreg == NULL) {
    APPL_TRACE_ERROR("Client_if: %d Not Registered", client_if);
    status = BTA_GATT_ILLEGAL_PARAMETER;
  } else {
    // One pass looks for the entry itself and for the first free place. The pass stops at a match,
    // and then p_free may be unset, which does no harm since neither branch needs it.
    tBTA_GATTC_NOTIF_REG *p_found = NULL, *p_free = NULL;
    for (auto &reg : p_clreg->notif_reg) {
      if (reg.in_use && bdcmp(reg.remote_bda, bda) == 0 &&
          bta_gattc_charid_compare(&reg.char_id, p_char_id))
        p_found = &reg;
      if (!reg.in_use && p_free == NULL)
        p_free = &reg;
      if (p_found)
        break;
    }
    if (add) {
      // Registering twice succeeds without taking a second place, so one deregistration undoes any
      // number of registrations.
      if (p_found != NULL) {
        APPL_TRACE_WARNING("notification already registered");
        status = BTA_GATT_OK;
      } else {
        if (p_free != NULL) {
          memset(p_free, 0, sizeof(*p_free));
          p_free->in_use = TRUE;
          bdcpy(p_free->remote_bda, bda);
          p_free->char_id = *p_char_id;
          status = BTA_GATT_OK;
        } else {
          // Ten entries are in use for this client, whichever devices they belong to.
          APPL_TRACE_ERROR("Max Notification Reached, registration failed.");
          status = BTA_GATT_NO_RESOURCES;
        }
      }
    } else if (p_found != NULL) {
      // Clearing the entry also clears in_use, which frees the place for the next registration.
      memset(p_found, 0, sizeof(*p_found));
      APPL_TRACE_DEBUG("Deregistered.");
      status = BTA_GATT_OK;
    } else {
      APPL_TRACE_ERROR("registration not found");
      status = BTA_GATT_ERROR;
    }
  }
  // Every path after the lock leads here. A return added further up would leave the scheduler
  // locked.
  GKI_sched_unlock();
  return status;
}

// Works directly in the caller's task: the result is the return value and no event follows.
// Neither a connection nor the characteristic's presence in the cache is checked.
tBTA_GATT_STATUS BTA_GATTC_RegisterForNotifications(tBTA_GATTC_IF client_if, BD_ADDR bda,
                                                    tBTA_GATTC_CHAR_ID *p_char_id) {
  return bta_gattc_notif_reg(client_if, bda, p_char_id, TRUE);
}

tBTA_GATT_STATUS BTA_GATTC_DeregisterForNotifications(tBTA_GATTC_IF client_if, BD_ADDR bda,
                                                      tBTA_GATTC_CHAR_ID *p_char_id) {
  return bta_gattc_notif_reg(client_if, bda, p_char_id, FALSE);
}

// Answers whether this client asked for this characteristic of this device. The full identifier
// counts, so the same UUID under another service or instance does not match.
BOOLEAN bta_gattc_check_notif_registry(tBTA_GATTC_RCB *p_clreg, tBTA_GATTC_SERV *p_srcb,
                                       tBTA_GATTC_NOTIFY *p_notify) {
  for (auto &reg : p_clreg->notif_reg) {
    if (reg.in_use && bdcmp(reg.remote_bda, p_srcb->server_bda) == 0 &&
        bta_gattc_charid_compare(&reg.char_id, &p_notify->char_id)) {
      APPL_TRACE_DEBUG("Notification registered!");
      return TRUE;
    }
  }
  return FALSE;
}

// Drops all that one client registered for the device behind the connection. It must be called
// while the GATT layer still knows conn_id, because client and address are taken from there.
void bta_gattc_clear_notif_registration(UINT16 conn_id) {
  BD_ADDR remote_bda;
  tGATT_IF gatt_if;
  tBT_TRANSPORT transport;
  if (!GATT_GetConnectionInfor(conn_id, &gatt_if, remote_bda, &transport)) {
    APPL_TRACE_ERROR("can not clear indication/notif registration for unknown app");
    return;
  }
  tBTA_GATTC_RCB *p_clrcb = bta_gattc_cl_get_regcb(gatt_if);
  if (p_clrcb == NULL)
    return;
  GKI_sched_lock();
  // Entries hold no transport, so those made for the device while using its other transport go as
  // well.
  for (auto &reg : p_clrcb->notif_reg)
    if (reg.in_use && bdcmp(reg.remote_bda, remote_bda) == 0)
      memset(&reg, 0, sizeof(reg));
  GKI_sched_unlock();
}

/* ---- Background connections and listening ---- */

BOOLEAN bta_gattc_mark_bg_conn(tBTA_GATTC_IF client_if, BD_ADDR_PTR remote_bda_ptr, BOOLEAN add,
                               BOOLEAN is_listen) {
  // NULL means any device and is stored under the all-zero address, so such a mark has an entry of
  // its own beside those of single devices.
  const UINT8 *p_bda = remote_bda_ptr ? remote_bda_ptr : dummy_bda;
  // Client 1 has bit 0x0001 and client 3 has 0x0004. Client 0 has no bit: adding it changes no
  // mask, and removing it clears the marks of all clients for the address.
  UINT16 bit = client_if ? (UINT16)(1 << (client_if - 1)) : 0;
  for (auto &bg : bta_gattc_cb.bg_track) {
    if (!bg.in_use || bdcmp(bg.remote_bda, p_bda) != 0)
      continue;
    // Background connections and listening share the entry but not the mask, so ending one leaves
    // the other as it was.
    UINT16 *p_mask = is_listen ? &bg.cif_adv_mask : &bg.cif_mask;
    if (add)
      *p_mask |= bit;
    else if (client_if == 0)
      *p_mask = 0;
    else
      *p_mask &= (UINT16)~bit;
    // The entry is freed only when no client wants the device in either way.
    if (bg.cif_mask == 0 && bg.cif_adv_mask == 0)
      memset(&bg, 0, sizeof(bg));
    return TRUE;
  }
  if (!add) {
    APPL_TRACE_ERROR("Do not find the bg connection mask for the remote device");
    return FALSE;
  }
  // A second pass, because a free place may lie before the entry for the address. Taking it during
  // the first pass could give one device two entries.
  for (auto &bg : bta_gattc_cb.bg_track) {
    if (bg.in_use)
      continue;
    bg.in_use = TRUE;
    bdcpy(bg.remote_bda, p_bda);
    if (is_listen)
      bg.cif_adv_mask = bit;
    else
      bg.cif_mask = bit;
    return TRUE;
  }
  APPL_TRACE_ERROR("no available space to mark the bg connection status");
  return FALSE;
}

BOOLEAN bta_gattc_check_bg_conn(tBTA_GATTC_IF client_if, BD_ADDR remote_bda, UINT8 role) {
  // Client 0 has no bit, and the shift below would be by a negative count.
  if (client_if == 0)
    return FALSE;
  UINT16 bit = (UINT16)(1 << (client_if - 1));
  for (auto &bg : bta_gattc_cb.bg_track) {
    // Both the device's own entry and the one for any device count. If the bit is missing in one,
    // the loop goes on to the other.
    if (!bg.in_use ||
        (bdcmp(bg.remote_bda, remote_bda) != 0 && bdcmp(bg.remote_bda, dummy_bda) != 0))
      continue;
    // The role tells who started the link. With client 2 listening for any device, the all-zero
    // entry has cif_adv_mask 0x0002, so a link in slave role passes from any address, while one in
    // master role needs the bit in cif_mask.
    if ((role == L2CAP_ROLE_SLAVE && (bg.cif_adv_mask & bit)) ||
        (role == L2CAP_ROLE_MASTER && (bg.cif_mask & bit)))
      return TRUE;
  }
  return FALSE;
}

tBTA_GATTC_CONN *bta_gattc_conn_find(BD_ADDR remote_bda) {
  for (auto &c : bta_gattc_cb.conn_track)
    if (c.in_use && bdcmp(c.remote_bda, remote_bda) == 0)
      return &c;
  return NULL;
}

// Does not look for an existing entry, so call bta_gattc_conn_find_alloc unless the address is
// known to be new. Returns NULL when all four places are taken.
tBTA_GATTC_CONN *bta_gattc_conn_alloc(BD_ADDR remote_bda) {
  for (auto &c : bta_gattc_cb.conn_track) {
    if (!c.in_use) {
      c.in_use = TRUE;
      bdcpy(c.remote_bda, remote_bda);
      return &c;
    }
  }
  return NULL;
}

tBTA_GATTC_CONN *bta_gattc_conn_find_alloc(BD_ADDR remote_bda) {
  tBTA_GATTC_CONN *p_conn = bta_gattc_conn_find(remote_bda);
  return p_conn ? p_conn : bta_gattc_conn_alloc(remote_bda);
}

// FALSE is the normal answer for a link started from this side, which is not tracked.
BOOLEAN bta_gattc_conn_dealloc(BD_ADDR remote_bda) {
  tBTA_GATTC_CONN *p_conn = bta_gattc_conn_find(remote_bda);
  if (p_conn == NULL)
    return FALSE;
  memset(p_conn, 0, sizeof(*p_conn));
  return TRUE;
}

tBTA_GATTC_CLCB *bta_gattc_find_int_conn_clcb(tBTA_GATTC_DATA *p_msg) {
  tBTA_GATTC_INT_CONN *p_conn = &p_msg->int_conn;
  // The device is noted before it is known whether a client wants it, so that one which starts to
  // listen later can still be attached. A full table is no error here: the link is just not
  // tracked.
  if (p_conn->role == L2CAP_ROLE_SLAVE)
    bta_gattc_conn_find_alloc(p_conn->remote_bda);
  tBTA_GATTC_CLCB *p_clcb =
      bta_gattc_find_clcb_by_cif(p_conn->client_if, p_conn->remote_bda, p_conn->transport);
  // A block that is already there, from an open by the client, comes first. Only without one do
  // the marks decide, and a link that nobody marked gets no block.
  if (p_clcb == NULL &&
      bta_gattc_check_bg_conn(p_conn->client_if, p_conn->remote_bda, p_conn->role))
    p_clcb = bta_gattc_clcb_alloc(p_conn->client_if, p_conn->remote_bda, p_conn->transport);
  return p_clcb;
}

tBTA_GATTC_CLCB *bta_gattc_find_int_disconn_clcb(tBTA_GATTC_DATA *p_msg) {
  tBTA_GATTC_INT_CONN *p_conn = &p_msg->int_conn;
  // Done for every disconnection event, even one without a block. A further event for the same
  // device finds no entry, and the FALSE is ignored.
  bta_gattc_conn_dealloc(p_conn->remote_bda);
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_find_clcb_by_conn_id(p_conn->hdr.layer_specific);
  // A block whose open is still waiting may not have its connection id yet, so it is found by
  // client, address and transport and can report the failed open.
  if (p_clcb == NULL)
    p_clcb = bta_gattc_find_clcb_by_cif(p_conn->client_if, p_conn->remote_bda, p_conn->transport);
  if (p_clcb == NULL)
    APPL_TRACE_DEBUG(" disconnection ID: [%d] not used by BTA", p_conn->hdr.layer_specific);
  return p_clcb;
}

void bta_gattc_init_bk_conn(tBTA_GATTC_API_OPEN *p_data, tBTA_GATTC_RCB *p_clreg) {
  // The mark is set before the GATT layer is asked, because bta_gattc_find_int_conn_clcb needs it
  // to accept the connection when it comes.
  if (!bta_gattc_mark_bg_conn(p_data->client_if, p_data->remote_bda, TRUE, FALSE)) {
    bta_gattc_send_open_cback(p_clreg, BTA_GATT_NO_RESOURCES, p_data->remote_bda,
                              BTA_GATTC_INVALID_CONN_ID, BT_TRANSPORT_LE, 0);
    return;
  }
  if (!GATT_Connect(p_data->client_if, p_data->remote_bda, FALSE, p_data->transport)) {
    APPL_TRACE_ERROR("bta_gattc_init_bk_conn failed");
    /* The refused open leaves no background mark behind. */
    bta_gattc_mark_bg_conn(p_data->client_if, p_data->remote_bda, FALSE, FALSE);
    bta_gattc_send_open_cback(p_clreg, BTA_GATT_ERROR, p_data->remote_bda,
                              BTA_GATTC_INVALID_CONN_ID, BT_TRANSPORT_LE, 0);
    return;
  }
  UINT16 conn_id;
  // The device may be linked already, through another client for instance. The connection event is
  // then run from here instead of being waited for.
  if (GATT_GetConnIdIfConnected(p_data->client_if, p_data->remote_bda, &conn_id,
                                p_data->transport)) {
    tBTA_GATTC_CLCB *p_clcb =
        bta_gattc_find_alloc_clcb(p_data->client_if, p_data->remote_bda, BT_TRANSPORT_LE);
    if (p_clcb != NULL) {
      // A record on the stack will do, since no state table queues BTA_GATTC_INT_CONN_EVT. The id
      // is set in the block too, so that later events find it.
      tBTA_GATTC_INT_CONN conn;
      memset(&conn, 0, sizeof(conn));
      conn.hdr.event = BTA_GATTC_INT_CONN_EVT;
      conn.hdr.layer_specific = conn_id;
      p_clcb->bta_conn_id = conn_id;
      bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_CONN_EVT, (tBTA_GATTC_DATA *)&conn);
    }
  }
}

void bta_gattc_cancel_bk_conn(tBTA_GATTC_API_CANCEL_OPEN *p_data) {
  // Stays an error unless both steps succeed: the device has an entry in bg_track and the GATT
  // layer accepts the cancel.
  tBTA_GATT_STATUS status = BTA_GATT_ERROR;
  // Without an entry for the address the GATT layer is not asked at all. The client still gets its
  // event, with the error.
  if (bta_gattc_mark_bg_conn(p_data->client_if, p_data->remote_bda, FALSE, FALSE)) {
    if (GATT_CancelConnect(p_data->client_if, p_data->remote_bda, FALSE))
      status = BTA_GATT_OK;
    else
      APPL_TRACE_ERROR("bta_gattc_cancel_bk_conn failed");
  }
  tBTA_GATTC_RCB *p_clreg = bta_gattc_cl_get_regcb(p_data->client_if);
  if (p_clreg && p_clreg->p_cback) {
    tBTA_GATTC cb_data;
    memset(&cb_data, 0, sizeof(cb_data));
    cb_data.status = status;
    (*p_clreg->p_cback)(BTA_GATTC_CANCEL_OPEN_EVT, &cb_data);
  }
}

// Joins a client to a link that is up already, by running an open request on a new block as if the
// client had sent it.
void bta_gattc_init_clcb_conn(UINT8 cif, BD_ADDR remote_bda) {
  UINT16 conn_id;
  if (!GATT_GetConnIdIfConnected(cif, remote_bda, &conn_id, BT_TRANSPORT_LE)) {
    APPL_TRACE_ERROR("bta_gattc_init_clcb_conn ERROR: not a connected device");
    return;
  }
  // Allocates without searching, so the caller must have made sure that the client has no block
  // for this device. Both callers check with bta_gattc_find_clcb_by_cif.
  tBTA_GATTC_CLCB *p_clcb = bta_gattc_clcb_alloc(cif, remote_bda, BT_TRANSPORT_LE);
  if (p_clcb == NULL) {
    APPL_TRACE_ERROR("No resources");
    return;
  }
  p_clcb->bta_conn_id = conn_id;
  // The request may live on the stack because no state table queues an open. The new block is
  // idle, so the event runs bta_gattc_open with the state already set to waiting.
  tBTA_GATTC_API_OPEN open;
  memset(&open, 0, sizeof(open));
  open.hdr.event = BTA_GATTC_API_OPEN_EVT;
  open.hdr.layer_specific = conn_id;
  bdcpy(open.remote_bda, remote_bda);
  open.client_if = cif;
  open.is_direct = TRUE;
  open.transport = BT_TRANSPORT_LE;
  bta_gattc_sm_execute(p_clcb, BTA_GATTC_API_OPEN_EVT, (tBTA_GATTC_DATA *)&open);
}

// Goes through the links that devices have set up from their side; links started from here are not
// in conn_track. The test skips those the client already uses.
void bta_gattc_process_listen_all(UINT8 cif) {
  for (auto &c : bta_gattc_cb.conn_track)
    if (c.in_use && bta_gattc_find_clcb_by_cif(cif, c.remote_bda, BT_TRANSPORT_LE) == NULL)
      bta_gattc_init_clcb_conn(cif, c.remote_bda);
}

void bta_gattc_listen(tBTA_GATTC_DATA *p_msg) {
  tBTA_GATTC_API_LISTEN *p_listen = &p_msg->api_listen;
  tBTA_GATTC_RCB *p_clreg = bta_gattc_cl_get_regcb(p_listen->client_if);
  if (p_clreg == NULL) {
    APPL_TRACE_ERROR("bta_gattc_listen failed, unknown client_if: %d", p_listen->client_if);
    return;
  }
  // Fails when a stop finds no entry for the address or a start finds no free one. The client gets
  // no event then.
  if (!bta_gattc_mark_bg_conn(p_listen->client_if, p_listen->remote_bda, p_listen->start, TRUE))
    return;
  tBTA_GATTC cb_data;
  memset(&cb_data, 0, sizeof(cb_data));
  if (!GATT_Listen(p_listen->client_if, p_listen->start, p_listen->remote_bda)) {
    APPL_TRACE_ERROR("Listen failure");
    cb_data.status = BTA_GATT_ERROR;
  } else {
    cb_data.status = BTA_GATT_OK;
  }
  // The client hears of the listening result before the open events that attaching to existing
  // links may bring.
  if (p_clreg->p_cback)
    (*p_clreg->p_cback)(BTA_GATTC_LISTEN_EVT, &cb_data);
  // Stopping ends here: links the client already has stay as they are.
  if (!p_listen->start)
    return;
  if (p_listen->remote_bda != NULL) {
    // Only a device that is connected now and not yet used by this client needs a block. One that
    // connects later gets it through the mark set above.
    if (bta_gattc_conn_find(p_listen->remote_bda) != NULL &&
        bta_gattc_find_clcb_by_cif(p_listen->client_if, p_listen->remote_bda, BT_TRANSPORT_LE) ==
            NULL)
      bta_gattc_init_clcb_conn(p_listen->client_if, p_listen->remote_bda);
  } else {
    APPL_TRACE_DEBUG("Listen For All now");
    bta_gattc_process_listen_all(p_listen->client_if);
  }
}
