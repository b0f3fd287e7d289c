/* PAN's API: registration, roles and their records, connecting, sending and filters. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_api.h"

// Keeps the local PAN roles and their SDP records, opens and closes connections over BNEP, and
// passes outgoing frames and filters down to it. The state is shared through pan_cb: the mask of
// enabled roles, the role now active, the connection count and the connection blocks. PAN_Init
// must run first because it clears all of this; PAN_Register then hooks up BNEP and the
// application's callbacks, and PAN_SetRole must enable a role before PAN_Connect accepts it as
// source. Writes pick their connection by destination address, active role and handle.
tPAN_CB pan_cb;

static const char kPanuName[] = "PAN User Service";
static const char kGnName[] = "Group Network Service";
static const char kNapName[] = "Network Access Point Service";
static const char kPanuDesc[] = "Laptop's PANU";
static const char kGnDesc[] = "Group ad-hoc network";
static const char kNapDesc[] = "Public NAP";

void PAN_Init(void) {
  memset(&pan_cb, 0, sizeof(pan_cb));
  // Must follow the memset, which would wipe the level again.
  pan_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

void PAN_Register(tPAN_REGISTER *p_register) {
  BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, BTM_DEFAULT_DISC_WINDOW,
                         BTM_DEFAULT_DISC_INTERVAL);
  BTM_SetConnectability(BTM_CONNECTABLE, BTM_DEFAULT_CONN_WINDOW, BTM_DEFAULT_CONN_INTERVAL);
  pan_register_with_bnep();
  // With no structure given, the device has still become discoverable and connectable and BNEP is
  // registered; the callbacks just stay as they were.
  if (p_register == NULL)
    return;
  pan_cb.pan_conn_state_cb = p_register->pan_conn_state_cb;
  pan_cb.pan_bridge_req_cb = p_register->pan_bridge_req_cb;
  pan_cb.pan_data_buf_ind_cb = p_register->pan_data_buf_ind_cb;
  pan_cb.pan_data_ind_cb = p_register->pan_data_ind_cb;
  pan_cb.pan_pfilt_ind_cb = p_register->pan_pfilt_ind_cb;
  pan_cb.pan_mfilt_ind_cb = p_register->pan_mfilt_ind_cb;
  pan_cb.pan_tx_data_flow_cb = p_register->pan_tx_data_flow_cb;
}

void PAN_Deregister(void) {
  pan_cb.pan_bridge_req_cb = NULL;
  pan_cb.pan_data_buf_ind_cb = NULL;
  pan_cb.pan_data_ind_cb = NULL;
  pan_cb.pan_conn_state_cb = NULL;
  pan_cb.pan_pfilt_ind_cb = NULL;
  pan_cb.pan_mfilt_ind_cb = NULL;
  // Role 0 removes the SDP records and closes the connections, so it has to run while BNEP is
  // still registered. If the role is already 0, PAN_SetRole returns at once and does neither.
  PAN_SetRole(0, NULL, NULL, NULL, NULL);
  BNEP_Deregister();
}

/* Makes or drops the record of one role as the new mask says. */
static void pan_update_role(UINT8 new_role, UINT8 bit, UINT32 *p_handle, UINT16 uuid,
                            UINT8 sec_mask, const char *p_name, const char *p_default,
                            const char *p_desc) {
  // A role that stays in the mask also comes through here: its old record is deleted and a new one
  // made, so a changed name or security mask takes effect without leaving two records. A handle of
  // 0 means there is no record.
  if (new_role & bit) {
    if (*p_handle != 0)
      SDP_DeleteRecord(*p_handle);
    if (p_name == NULL || p_name[0] == 0)
      p_name = p_default;
    *p_handle = pan_register_with_sdp(uuid, sec_mask, p_name, p_desc);
    // The failure is only traced. PAN_SetRole still enables the role and reports success.
    if (*p_handle == 0)
      PAN_TRACE_ERROR("PAN_SetRole - could not create SDP record");
  } else if (pan_cb.role & bit) {
    // The role can have been on without a record, if creating it failed, hence the test.
    if (*p_handle != 0)
      SDP_DeleteRecord(*p_handle);
    *p_handle = 0;
  }
}

// Replaces the whole role mask; roles left out are dropped. When given, sec_mask must hold three
// entries, in the order PANU, GN, NAP.
tPAN_RESULT PAN_SetRole(UINT8 role, UINT8 *sec_mask, const char *p_user_name,
                        const char *p_gn_name, const char *p_nap_name) {
  // Role 0 is valid and turns PAN off. Several roles may be combined here, unlike in PAN_Connect.
  if (role != 0 && (role & (PAN_ROLE_CLIENT | PAN_ROLE_GN_SERVER | PAN_ROLE_NAP_SERVER)) == 0) {
    PAN_TRACE_ERROR("PAN role %d is invalid", role);
    return PAN_FAILURE;
  }
  // Comes before names and security are looked at, so calling again with the same mask does not
  // change them.
  if (role == pan_cb.role) {
    PAN_TRACE_EVENT("PAN role already was set to: %d", role);
    return PAN_SUCCESS;
  }
  static UINT8 no_sec[3] = {0, 0, 0};
  if (sec_mask == NULL)
    sec_mask = no_sec;
  // pan_cb.role must keep the old mask through these three calls, since pan_update_role uses it to
  // tell which roles are being dropped.
  pan_update_role(role, PAN_ROLE_NAP_SERVER, &pan_cb.pan_nap_sdp_handle, UUID_SERVCLASS_NAP,
                  sec_mask[2], p_nap_name, kNapName, kNapDesc);
  pan_update_role(role, PAN_ROLE_GN_SERVER, &pan_cb.pan_gn_sdp_handle, UUID_SERVCLASS_GN,
                  sec_mask[1], p_gn_name, kGnName, kGnDesc);
  pan_update_role(role, PAN_ROLE_CLIENT, &pan_cb.pan_user_sdp_handle, UUID_SERVCLASS_PANU,
                  sec_mask[0], p_user_name, kPanuName, kPanuDesc);
  if (role == 0)
    pan_close_all_connections();
  pan_cb.role = role;
  PAN_TRACE_EVENT("PAN role set to: %d", role);
  return PAN_SUCCESS;
}

// True for exactly one role; a combination such as client and GN together fails.
static BOOLEAN pan_one_role(UINT8 role) {
  return role == PAN_ROLE_CLIENT || role == PAN_ROLE_GN_SERVER || role == PAN_ROLE_NAP_SERVER;
}

// Anything other than client or GN comes out as NAP, so the role must have passed pan_one_role
// first.
static UINT16 pan_uuid_of_role(UINT8 role) {
  return role == PAN_ROLE_CLIENT      ? UUID_SERVCLASS_PANU
         : role == PAN_ROLE_GN_SERVER ? UUID_SERVCLASS_GN
                                      : UUID_SERVCLASS_NAP;
}

// Opens a new connection or, when the device is already connected, starts a change of roles on the
// existing one. The handle reads 0xFFFF on every failure.
tPAN_RESULT PAN_Connect(BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16 *handle) {
  *handle = 0xFFFF;
  if (!(pan_cb.role & src_role)) {
    PAN_TRACE_ERROR("PAN is not active for the role %d", src_role);
    return PAN_FAILURE;
  }
  if (!pan_one_role(src_role) || !pan_one_role(dst_role)) {
    PAN_TRACE_ERROR("Either source %d or destination role %d is invalid", src_role, dst_role);
    return PAN_FAILURE;
  }
  tPAN_CONN *p_pcb = pan_get_pcb_by_addr(rem_bda);
  if (src_role == PAN_ROLE_CLIENT) {
    // As PANU there may be one connection only. With num_conns at 1, the call goes on if that
    // connection is to the same device, as a change of roles, and is refused for any other device.
    if (pan_cb.num_conns > 1 || (pan_cb.num_conns && p_pcb == NULL)) {
      PAN_TRACE_ERROR("Can't make PANU conns when more than one connection");
      return PAN_INVALID_SRC_ROLE;
    }
  } else {
    // A GN or NAP source can only connect to a PANU.
    if (dst_role != PAN_ROLE_CLIENT) {
      PAN_TRACE_ERROR("Source %d and Destination roles %d are not valid combination", src_role,
                      dst_role);
      return PAN_FAILURE;
    }
    // The same limit seen from the server side: an active PANU connection to another device rules
    // out a new one, while several connections in a server role are allowed.
    if (pan_cb.num_conns && p_pcb == NULL && pan_cb.active_role == PAN_ROLE_CLIENT) {
      PAN_TRACE_ERROR("Device already have a connection in PANU role");
      return PAN_INVALID_SRC_ROLE;
    }
  }
  UINT16 src_uuid = pan_uuid_of_role(src_role);
  UINT16 dst_uuid = pan_uuid_of_role(dst_role);

  BOOLEAN is_new = p_pcb == NULL;
  if (is_new) {
    // 0xFFFF holds the place of the handle until BNEP_Connect fills in the real one.
    p_pcb = pan_allocate_pcb(rem_bda, 0xFFFF);
    if (p_pcb == NULL) {
      PAN_TRACE_ERROR("PAN Connection failed because of no resources");
      return PAN_NO_RESOURCES;
    }
  } else if (p_pcb->con_state != PAN_STATE_CONNECTED) {
    return PAN_WRONG_STATE;
  }
  // Names the service of the server side, whichever end that is: PANU to NAP gives the
  // destination's NAP, GN to PANU gives the source's GN.
  BTM_SetOutService(rem_bda, BTM_SEC_SERVICE_PANU,
                    src_role == PAN_ROLE_CLIENT ? dst_uuid : src_uuid);
  // Only a new connection is counted. For an existing one, the flag marks that it had been
  // completed before this change of roles.
  if (is_new)
    pan_cb.num_conns++;
  else
    p_pcb->con_flags |= PAN_FLAGS_CONN_COMPLETED;

  p_pcb->con_state = PAN_STATE_CONN_START;
  // The old pair is saved before it is overwritten, so that a refused change can put it back.
  p_pcb->prv_src_uuid = p_pcb->src_uuid;
  p_pcb->prv_dst_uuid = p_pcb->dst_uuid;
  p_pcb->src_uuid = src_uuid;
  p_pcb->dst_uuid = dst_uuid;
  tBT_UUID src = {}, dst = {};
  src.len = dst.len = 2;
  src.uu.uuid16 = src_uuid;
  dst.uu.uuid16 = dst_uuid;
  tBNEP_RESULT result = BNEP_Connect(rem_bda, &src, &dst, &p_pcb->handle);
  if (result != BNEP_SUCCESS) {
    // Undoes what was done above: a new block is released and uncounted.
    if (is_new) {
      pan_release_pcb(p_pcb);
      pan_cb.num_conns--;
    } else {
      /* The change of roles was refused at once: the connection goes on as it was. */
      p_pcb->con_state = PAN_STATE_CONNECTED;
      p_pcb->con_flags &= ~PAN_FLAGS_CONN_COMPLETED;
      p_pcb->src_uuid = p_pcb->prv_src_uuid;
      p_pcb->dst_uuid = p_pcb->prv_dst_uuid;
    }
    return result;
  }
  // Done only after BNEP has accepted the request, so a refused connect leaves the active role
  // alone.
  pan_cb.prv_active_role = pan_cb.active_role;
  pan_cb.active_role = src_role;
  *handle = p_pcb->handle;
  return PAN_SUCCESS;
}

// The block is released and the count lowered even when BNEP reports an error, so the handle must
// not be used again after PAN_FAILURE either.
tPAN_RESULT PAN_Disconnect(UINT16 handle) {
  tPAN_CONN *p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == NULL) {
    PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
    return PAN_FAILURE;
  }
  tBNEP_RESULT result = BNEP_Disconnect(p_pcb->handle);
  // The test keeps the count from wrapping below zero.
  if (pan_cb.num_conns)
    pan_cb.num_conns--;
  // The bridge is told only about connections that were up with this side as NAP. It has to happen
  // before the release, while rem_bda and the state can still be read.
  if (p_pcb->src_uuid == UUID_SERVCLASS_NAP && p_pcb->con_state == PAN_STATE_CONNECTED &&
      pan_cb.pan_bridge_req_cb)
    pan_cb.pan_bridge_req_cb(p_pcb->rem_bda, FALSE);
  pan_release_pcb(p_pcb);
  if (result != BNEP_SUCCESS) {
    PAN_TRACE_EVENT("Error in closing PAN connection");
    return PAN_FAILURE;
  }
  PAN_TRACE_EVENT("PAN connection closed");
  return PAN_SUCCESS;
}

static BOOLEAN pan_is_group(const UINT8 *dst) {
  // The lowest bit of the first byte marks a group address: 01:00:5E:00:00:01 and the broadcast
  // address have it set, 00:11:22:33:44:55 does not.
  return (dst[0] & 0x01) != 0;
}

/* The connection a unicast frame goes on: as PANU the user connection whatever the handle,
 * otherwise the connected one with the handle. */
static tPAN_CONN *pan_write_target(UINT16 handle, BOOLEAN is_buf) {
  if (pan_cb.active_role == PAN_ROLE_CLIENT) {
    for (auto &c : pan_cb.pcb)
      if (c.con_state == PAN_STATE_CONNECTED && c.src_uuid == UUID_SERVCLASS_PANU)
        return &c;
    PAN_TRACE_ERROR("PAN Don't have any user connections");
    return NULL;
  }
  // is_buf has no effect on the choice of connection; it only selects the trace text.
  tPAN_CONN *p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == NULL) {
    if (is_buf)
      PAN_TRACE_ERROR("PAN Buf write for wrong handle");
    else
      PAN_TRACE_ERROR("PAN Data write for wrong addr");
    return NULL;
  }
  if (p_pcb->con_state != PAN_STATE_CONNECTED) {
    if (is_buf)
      PAN_TRACE_ERROR("PAN Buf write when conn is not active");
    else
      PAN_TRACE_ERROR("PAN Data write when conn is not active");
    return NULL;
  }
  return p_pcb;
}

static BOOLEAN pan_is_active(void) {
  if (pan_cb.role == 0 || pan_cb.num_conns == 0) {
    PAN_TRACE_ERROR("PAN is not active Data write failed");
    return FALSE;
  }
  return TRUE;
}

tPAN_RESULT PAN_Write(UINT16 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, UINT8 *p_data,
                      UINT16 len, BOOLEAN ext) {
  if (!pan_is_active())
    return PAN_FAILURE;
  // A group frame goes to each connected peer and the handle is ignored. The single results are
  // dropped, so PAN_SUCCESS does not prove that any peer got it.
  if (pan_is_group(dst)) {
    for (auto &c : pan_cb.pcb)
      if (c.con_state == PAN_STATE_CONNECTED)
        BNEP_Write(c.handle, dst, p_data, len, protocol, src, ext);
    return PAN_SUCCESS;
  }
  tPAN_CONN *p_pcb = pan_write_target(handle, FALSE);
  if (p_pcb == NULL)
    return PAN_FAILURE;
  return BNEP_Write(p_pcb->handle, dst, p_data, len, protocol, src, ext);
}

tPAN_RESULT PAN_WriteBuf(UINT16 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol,
                         BT_HDR *p_buf, BOOLEAN ext) {
  if (pan_is_group(dst)) {
    // The payload starts offset bytes after the header: with offset 20 and len 60, bytes 20 to 79
    // are sent. One buffer may have to serve several connections, so the data goes out through
    // PAN_Write and the buffer is freed once, afterwards.
    PAN_Write(handle, dst, src, protocol, (UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len, ext);
    GKI_freebuf(p_buf);
    return PAN_SUCCESS;
  }
  tPAN_CONN *p_pcb = pan_is_active() ? pan_write_target(handle, TRUE) : NULL;
  // The caller gives up p_buf whatever the result, so it is freed here when there is no connection
  // to take it.
  if (p_pcb == NULL) {
    GKI_freebuf(p_buf);
    return PAN_FAILURE;
  }
  return BNEP_WriteBuf(p_pcb->handle, dst, p_buf, protocol, src, ext);
}

tPAN_RESULT PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, UINT16 *p_start_array,
                                   UINT16 *p_end_array) {
  tPAN_CONN *p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == NULL) {
    PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
    return PAN_FAILURE;
  }
  // The connection's state and the filter count are not checked here; the caller gets BNEP's own
  // result.
  return BNEP_SetProtocolFilters(p_pcb->handle, num_filters, p_start_array, p_end_array);
}

tPAN_RESULT PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters,
                                    UINT8 *p_start_array, UINT8 *p_end_array) {
  tPAN_CONN *p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == NULL) {
    PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
    return PAN_FAILURE;
  }
  return BNEP_SetMulticastFilters(p_pcb->handle, num_mcast_filters, p_start_array, p_end_array);
}

UINT8 PAN_SetTraceLevel(UINT8 new_level) {
  // 0xFF is not a level but a request to dump the status. The stored level stays as it is and is
  // returned, so this value also serves to read it.
  if (new_level == 0xFF)
    pan_dump_status();
  else
    zivo_trace_level_store(pan_cb.trace_level, new_level);
  return zivo_trace_level_load(pan_cb.trace_level);
}
