/* PAN's BNEP callbacks: role checks of incoming connections, connection state, received frames
 * with forwarding between the peers of a GN or NAP, filters and flow. */
#include <string.h>

#include "gki/gki.h"
#include "stack/pan/pan_int.h"

// Bytes 4 to 15 of the Bluetooth base UUID. The first four bytes carry the short UUID, so
// pan_uuid16 looks at them separately.
static const UINT8 constant_pan_uuid[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                            0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

static void pan_conn_ind_cb(UINT16 handle, BD_ADDR p_bda, tBT_UUID *remote_uuid,
                            tBT_UUID *local_uuid, BOOLEAN is_role_change);
static void pan_connect_state_cb(UINT16 handle, BD_ADDR rem_bda, tBNEP_RESULT result,
                                 BOOLEAN is_role_change);
static void pan_data_buf_ind_cb(UINT16 handle, UINT8 *src, UINT8 *dst, UINT16 protocol,
                                BT_HDR *p_buf, BOOLEAN ext);
static void pan_tx_data_flow_cb(UINT16 handle, tBNEP_RESULT event);
static void pan_proto_filt_ind_cb(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result,
                                  UINT16 num_filters, UINT8 *p_filters);
static void pan_mcast_filt_ind_cb(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result,
                                  UINT16 num_filters, UINT8 *p_filters);

void pan_register_with_bnep(void) {
  tBNEP_REGISTER reg;
  memset(&reg, 0, sizeof(reg));
  reg.p_conn_ind_cb = pan_conn_ind_cb;
  reg.p_conn_state_cb = pan_connect_state_cb;
  reg.p_data_buf_cb = pan_data_buf_ind_cb;
  // Frames are taken as whole buffers through pan_data_buf_ind_cb, which can then pass a buffer up
  // to the user without copying it.
  reg.p_data_ind_cb = NULL;
  reg.p_tx_data_flow_cb = pan_tx_data_flow_cb;
  reg.p_filter_ind_cb = pan_proto_filt_ind_cb;
  reg.p_mfilter_ind_cb = pan_mcast_filt_ind_cb;
  BNEP_Register(&reg);
}

void pan_close_all_connections(void) {
  for (auto &c : pan_cb.pcb) {
    // A connection still being set up is closed without a report to the user. Only con_state is
    // reset here; pan_allocate_pcb clears the rest when the slot is used again.
    if (c.con_state != PAN_STATE_IDLE) {
      BNEP_Disconnect(c.handle);
      /* BNEP reports nothing for a local disconnection: the user learns of it here. */
      if (c.con_state == PAN_STATE_CONNECTED && pan_cb.pan_conn_state_cb)
        pan_cb.pan_conn_state_cb(c.handle, c.rem_bda, PAN_DISCONNECTED, FALSE, 0, 0);
      c.con_state = PAN_STATE_IDLE;
    }
  }
  pan_cb.active_role = 0;
  pan_cb.num_conns = 0;
}

/* A UUID as 16 bits: a 128-bit UUID on the base UUID and a 32-bit one with a zero upper half;
 * FALSE for another. */
static BOOLEAN pan_uuid16(const tBT_UUID *u, UINT16 *p_out) {
  // The bytes are most significant first: 00 00 11 16 followed by the base gives 0x11 << 8 | 0x16
  // = 0x1116, the NAP.
  if (u->len == 16) {
    if (u->uu.uuid128[0] != 0 || u->uu.uuid128[1] != 0 ||
        memcmp(u->uu.uuid128 + 4, constant_pan_uuid, 12) != 0)
      return FALSE;
    *p_out = (UINT16)(u->uu.uuid128[2] << 8 | u->uu.uuid128[3]);
    return TRUE;
  }
  if (u->len == 4) {
    // 0x00001115 becomes 0x1115, while 0x00011115 is refused instead of being cut down to a valid
    // role.
    if (u->uu.uuid32 & 0xFFFF0000)
      return FALSE;
    *p_out = (UINT16)u->uu.uuid32;
    return TRUE;
  }
  if (u->len == 2) {
    *p_out = u->uu.uuid16;
    return TRUE;
  }
  return FALSE;
}

static BOOLEAN pan_is_role_uuid(UINT16 uuid) {
  // A range test is enough because the three role UUIDs are consecutive, 0x1115 to 0x1117.
  return uuid >= UUID_SERVCLASS_PANU && uuid <= UUID_SERVCLASS_GN;
}

// Each path answers BNEP exactly once through BNEP_ConnectResp. The checks run from the form of
// the UUIDs to the roles and then to the connections in place, and a refused request leaves the
// control block as it was.
static void pan_conn_ind_cb(UINT16 handle, BD_ADDR p_bda, tBT_UUID *remote_uuid,
                            tBT_UUID *local_uuid, BOOLEAN is_role_change) {
  UINT16 rem = 0, loc = 0;
  if (!pan_uuid16(remote_uuid, &rem)) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong remote UUID ");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_SRC_UUID);
    return;
  }
  if (!pan_uuid16(local_uuid, &loc)) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong local UUID ");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  if (!pan_is_role_uuid(rem)) {
    PAN_TRACE_ERROR("Src UUID 0x%x is not valid", rem);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_SRC_UUID);
    return;
  }
  if (!pan_is_role_uuid(loc)) {
    PAN_TRACE_ERROR("Dst UUID 0x%x is not valid", loc);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  // loc is a role UUID by now, so req_role is a single bit and never 0. With PANU and NAP on offer
  // (0x05), a request for GN gives 0x05 & 0x02 = 0 and is refused.
  UINT8 req_role = pan_role_of_uuid(loc);
  if (!(pan_cb.role & req_role)) {
    PAN_TRACE_ERROR("PAN Connection failed because of unsupported destination UUID 0x%x", loc);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  // One side has to be a PANU. A remote NAP may reach only the local PANU, while a remote PANU may
  // reach any role on offer.
  if ((rem == UUID_SERVCLASS_GN || rem == UUID_SERVCLASS_NAP) && loc != UUID_SERVCLASS_PANU) {
    PAN_TRACE_ERROR(
        "PAN Connection failed because of invalid PAN profile roles              interaction: "
        "Remote UUID 0x%x Local UUID 0x%x",
        rem, loc);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_SRC_UUID);
    return;
  }

  // A slot that already has this handle marks a change of roles; is_role_change isn't consulted.
  tPAN_CONN *p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb != NULL) {
    /* The peer changes the roles of a connection. */
    if (pan_cb.num_conns > 1 && loc == UUID_SERVCLASS_PANU) {
      // num_conns includes the connection being changed, so more than 1 means that other peers
      // depend on the local GN or NAP role.
      PAN_TRACE_ERROR(
          "Dst UUID should be either GN or NAP only because there are other connections");
      BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
      return;
    }
    // con_state stays connected during the peer's change, so received frames are still accepted
    // and are handled by the new roles at once.
    if (p_pcb->con_state == PAN_STATE_CONNECTED) {
      p_pcb->prv_src_uuid = p_pcb->src_uuid;
      p_pcb->prv_dst_uuid = p_pcb->dst_uuid;
      // The bridge is withdrawn while src_uuid still shows the old role. A change to NAP is
      // followed by a bridge request from pan_connect_state_cb once BNEP reports success.
      if (p_pcb->src_uuid == UUID_SERVCLASS_NAP && loc != UUID_SERVCLASS_NAP &&
          pan_cb.pan_bridge_req_cb)
        pan_cb.pan_bridge_req_cb(p_pcb->rem_bda, FALSE);
    }
    pan_cb.active_role = req_role;
    p_pcb->src_uuid = loc;
    p_pcb->dst_uuid = rem;
    BNEP_ConnectResp(handle, BNEP_SUCCESS);
    return;
  }

  // A PANU has a single connection, so any existing one rules out a new one as PANU, and an active
  // PANU rules out a new one in any role. A second peer for an active NAP passes when it asks for
  // NAP or GN.
  if (pan_cb.num_conns && (loc == UUID_SERVCLASS_PANU || pan_cb.active_role == PAN_ROLE_CLIENT)) {
    PAN_TRACE_ERROR("PAN already have a connection and can't be user");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  p_pcb = pan_allocate_pcb(p_bda, handle);
  // NULL means that all slots are taken or that this handle or peer address already has one.
  if (p_pcb == NULL) {
    PAN_TRACE_ERROR("PAN no control block for new connection");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED);
    return;
  }
  pan_cb.active_role = req_role;
  p_pcb->src_uuid = loc;
  p_pcb->dst_uuid = rem;
  // The slot has to leave idle before BNEP is answered: pan_get_pcb_by_handle can't find an idle
  // slot, and pan_allocate_pcb could give it away again.
  p_pcb->con_state = PAN_STATE_CONN_START;
  // Counted at acceptance, not at completion. A later failure takes it back in
  // pan_connect_state_cb.
  pan_cb.num_conns++;
  BNEP_ConnectResp(handle, BNEP_SUCCESS);
}

// Handles the outcome of a set-up, the outcome of a change of roles and the loss of a connection.
// The user is given the address stored in the slot, not rem_bda.
static void pan_connect_state_cb(UINT16 handle, BD_ADDR rem_bda, tBNEP_RESULT result,
                                 BOOLEAN is_role_change) {
  tPAN_CONN *p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == NULL) {
    PAN_TRACE_ERROR("PAN State change indication for wrong handle %d", handle);
    return;
  }
  if (result != BNEP_SUCCESS) {
    // The user is told first, since releasing the slot below wipes the address.
    if (pan_cb.pan_conn_state_cb)
      pan_cb.pan_conn_state_cb(handle, p_pcb->rem_bda, result, is_role_change, 0, 0);
    // The slot survives only if a local change was pending and the link is still there, hence the
    // exclusion of BNEP_CONN_DISCONNECTED. Everything else falls through to the release.
    if (is_role_change && p_pcb->con_state != PAN_STATE_CONNECTED &&
        (p_pcb->con_flags & PAN_FLAGS_CONN_COMPLETED) && result != BNEP_CONN_DISCONNECTED) {
      /* A failed change of roles: the connection goes on with its previous roles. Any other
       * failure (a filter set given up, a change that timed out) means BNEP freed the link. */
      p_pcb->con_state = PAN_STATE_CONNECTED;
      p_pcb->con_flags &= ~PAN_FLAGS_CONN_COMPLETED;
      p_pcb->src_uuid = p_pcb->prv_src_uuid;
      p_pcb->dst_uuid = p_pcb->prv_dst_uuid;
      pan_cb.active_role = pan_cb.prv_active_role;
      if (p_pcb->src_uuid == UUID_SERVCLASS_NAP && pan_cb.pan_bridge_req_cb) {
        PAN_TRACE_EVENT("restoring the connection state to active");
        pan_cb.pan_bridge_req_cb(p_pcb->rem_bda, TRUE);
      }
      return;
    }
    // This has to precede pan_release_pcb, which clears both the role tested here and the address
    // passed on.
    if (p_pcb->con_state == PAN_STATE_CONNECTED && p_pcb->src_uuid == UUID_SERVCLASS_NAP &&
        pan_cb.pan_bridge_req_cb)
      pan_cb.pan_bridge_req_cb(p_pcb->rem_bda, FALSE);
    pan_release_pcb(p_pcb);
    // The test keeps the unsigned 8-bit count from wrapping from 0 to 255, which would make every
    // later request look like an additional connection.
    if (pan_cb.num_conns)
      pan_cb.num_conns--;
    return;
  }

  // The active role is derived again from the slot, so it follows the roles that were actually
  // agreed.
  pan_cb.active_role = pan_role_of_uuid(p_pcb->src_uuid);
  p_pcb->con_state = PAN_STATE_CONNECTED;
  p_pcb->con_flags &= ~PAN_FLAGS_CONN_COMPLETED;
  if (pan_cb.pan_conn_state_cb)
    pan_cb.pan_conn_state_cb(handle, p_pcb->rem_bda, PAN_SUCCESS, is_role_change,
                             pan_role_of_uuid(p_pcb->src_uuid), pan_role_of_uuid(p_pcb->dst_uuid));
  // The bridge request comes after the state report, so the user already knows the connection when
  // asked to bridge it.
  if (p_pcb->src_uuid == UUID_SERVCLASS_NAP && pan_cb.pan_bridge_req_cb) {
    PAN_TRACE_EVENT("PAN requesting for bridge");
    pan_cb.pan_bridge_req_cb(p_pcb->rem_bda, TRUE);
  }
}

// This function owns p_buf: each path either frees it or hands it to the user's buffer callback,
// and never both.
static void pan_data_buf_ind_cb(UINT16 handle, UINT8 *src, UINT8 *dst, UINT16 protocol,
                                BT_HDR *p_buf, BOOLEAN ext) {
  tPAN_CONN *p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == NULL) {
    PAN_TRACE_ERROR("PAN Data buffer indication for wrong handle %d", handle);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_pcb->con_state != PAN_STATE_CONNECTED) {
    PAN_TRACE_ERROR("PAN Data indication in wrong state %d for handle %d", p_pcb->con_state,
                    handle);
    GKI_freebuf(p_buf);
    return;
  }
  // Tells the user that the frame arrived on a NAP connection. It stays FALSE for a GN, although
  // frames are relayed between its peers too.
  BOOLEAN forward = p_pcb->src_uuid == UUID_SERVCLASS_NAP;
  UINT8 *p_data = (UINT8 *)(p_buf + 1) + p_buf->offset;

  if (p_pcb->src_uuid != UUID_SERVCLASS_PANU) {
    // The lowest bit of the first address byte marks a group address: 01:00:5E:... and the
    // broadcast FF:FF:FF:FF:FF:FF have it set, a unicast address doesn't.
    if (dst[0] & 0x01) {
      /* A group frame goes to every other peer of the same local role, then up. */
      for (auto &c : pan_cb.pcb) {
        // The sender is left out so that it doesn't get its own frame back. p_buf remains owned
        // here during the writes, because it still goes up to the user afterwards.
        if (&c != p_pcb && c.con_state == PAN_STATE_CONNECTED && c.src_uuid == p_pcb->src_uuid)
          BNEP_Write(c.handle, dst, p_data, p_buf->len, protocol, src, ext);
      }
    } else {
      tPAN_CONN *p_dst = pan_get_pcb_by_addr(dst);
      // A destination that is no peer, or is the sender itself, isn't relayed; the frame goes up
      // to the user instead.
      if (p_dst != NULL && p_dst != p_pcb) {
        PAN_TRACE_EVENT("pan_data_buf_ind_cb - destination PANU found and sending the data");
        tBNEP_RESULT r = BNEP_Write(p_dst->handle, dst, p_data, p_buf->len, protocol, src, ext);
        // There is no retry: the frame is freed below whatever the result, and the user never sees
        // a frame meant for another peer.
        if (r != BNEP_SUCCESS && r != BNEP_IGNORE_CMD)
          PAN_TRACE_ERROR("Failed to write data for PAN connection handle %d", p_dst->handle);
        GKI_freebuf(p_buf);
        return;
      }
    }
  }

  // The buffer callback takes precedence and takes ownership. The plain data callback only borrows
  // the payload, so the buffer is freed after it.
  if (pan_cb.pan_data_buf_ind_cb) {
    pan_cb.pan_data_buf_ind_cb(p_pcb->handle, src, dst, protocol, p_buf, ext, forward);
  } else {
    if (pan_cb.pan_data_ind_cb)
      pan_cb.pan_data_ind_cb(p_pcb->handle, src, dst, protocol, p_data, p_buf->len, ext, forward);
    GKI_freebuf(p_buf);
  }
}

// The event passes through as it is, and the handle isn't looked up in the slot table.
static void pan_tx_data_flow_cb(UINT16 handle, tBNEP_RESULT event) {
  if (pan_cb.pan_tx_data_flow_cb)
    pan_cb.pan_tx_data_flow_cb(handle, event);
}

// Filter reports are only relayed; PAN keeps no copy of the filters, so the user has to take what
// it needs from p_filters.
static void pan_proto_filt_ind_cb(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result,
                                  UINT16 num_filters, UINT8 *p_filters) {
  if (pan_cb.pan_pfilt_ind_cb)
    pan_cb.pan_pfilt_ind_cb(handle, indication, result, num_filters, p_filters);
}

static void pan_mcast_filt_ind_cb(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result,
                                  UINT16 num_filters, UINT8 *p_filters) {
  if (pan_cb.pan_mfilt_ind_cb)
    pan_cb.pan_mfilt_ind_cb(handle, indication, result, num_filters, p_filters);
}
