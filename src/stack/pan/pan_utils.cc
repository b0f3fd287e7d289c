/* PAN's service records and connection slots. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_api.h"

UINT8 pan_role_of_uuid(UINT16 uuid) {
  switch (uuid) {
    case UUID_SERVCLASS_PANU:
      return PAN_ROLE_CLIENT;
    case UUID_SERVCLASS_GN:
      return PAN_ROLE_GN_SERVER;
    case UUID_SERVCLASS_NAP:
      return PAN_ROLE_NAP_SERVER;
    default:
      return 0;
  }
}

static BOOLEAN pan_add_u16(UINT32 handle, UINT16 attr, UINT16 v) {
  // SDP integers go most significant byte first: 0x0005 is stored as 00 05 whatever the byte order
  // of the host.
  UINT8 b[2] = {(UINT8)(v >> 8), (UINT8)v};
  return SDP_AddAttribute(handle, attr, UINT_DESC_TYPE, 2, b);
}

// The length includes the terminating zero, so a name of 3 characters takes 4 bytes. p must not be
// NULL.
static BOOLEAN pan_add_text(UINT32 handle, UINT16 attr, const char *p) {
  return SDP_AddAttribute(handle, attr, TEXT_STR_DESC_TYPE, (UINT32)(strlen(p) + 1),
                          (UINT8 *)p);
}

// Returns the record's handle, or 0 when the record could not be completed. Both texts must be
// valid strings. Security is registered only after the whole record is in place.
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char *p_name, const char *p_desc) {
  UINT32 handle = SDP_CreateRecord();
  if (handle == 0)
    return 0;
  /* {L2CAP, PSM 0x000F}, {BNEP, version 1.0, {IPv4, ARP}} */
  UINT8 proto[] = {0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x0F, 0x35, 0x0E, 0x19, 0x00,
                   0x0F, 0x09, 0x01, 0x00, 0x35, 0x06, 0x09, 0x08, 0x00, 0x09, 0x08, 0x06};
  UINT8 avail = 0xFF;
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  // Results are gathered in ok without stopping at a failure, so one check at the end covers every
  // attribute.
  BOOLEAN ok = SDP_AddServiceClassIdList(handle, 1, &uuid);
  ok &= SDP_AddAttribute(handle, ATTR_ID_PROTOCOL_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE,
                         sizeof(proto), proto);
  ok &= SDP_AddAttribute(handle, 0x0008, UINT_DESC_TYPE, 1, &avail);
  ok &= SDP_AddLanguageBaseAttrIDList(handle, 0x656E, 106, 0x0100);
  ok &= SDP_AddProfileDescriptorList(handle, uuid, 0x0100);
  ok &= pan_add_text(handle, ATTR_ID_SERVICE_NAME, p_name);
  ok &= pan_add_text(handle, ATTR_ID_SERVICE_DESCRIPTION, p_desc);
  // The attribute only says whether there is any security: each non-zero mask is published as 1.
  ok &= pan_add_u16(handle, 0x030A, sec_mask ? 0x0001 : 0x0000);
  // Only the NAP's record carries these two attributes. The rate is written most significant byte
  // first: 0x001312D0 is 1,250,000.
  if (uuid == UUID_SERVCLASS_NAP) {
    UINT8 rate[4] = {0x00, 0x13, 0x12, 0xD0}; /* 1,250,000 bytes/s */
    ok &= pan_add_u16(handle, 0x030B, 0x0005);
    ok &= SDP_AddAttribute(handle, 0x030C, UINT_DESC_TYPE, 4, rate);
  }
  ok &= SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  // A partly filled record is removed so that peers can't discover a service with missing
  // attributes.
  if (!ok) {
    SDP_DeleteRecord(handle);
    return 0;
  }

  // Whatever is neither PANU nor GN gets the NAP's id, so callers must pass one of the three role
  // UUIDs.
  UINT8 service_id = uuid == UUID_SERVCLASS_PANU ? BTM_SEC_SERVICE_PANU
                     : uuid == UUID_SERVCLASS_GN ? BTM_SEC_SERVICE_GN
                                                 : BTM_SEC_SERVICE_NAP;
  // Registered separately for the two values of the first argument. A failure is logged only: the
  // record stays and its handle is still returned.
  if (!BTM_SetSecurityLevel(TRUE, p_name, service_id, sec_mask, BT_PSM_BNEP, BTM_SEC_PROTO_BNEP,
                            uuid))
    PAN_TRACE_ERROR("PAN Security Registration failed for PANU");
  if (!BTM_SetSecurityLevel(FALSE, p_name, service_id, sec_mask, BT_PSM_BNEP,
                            BTM_SEC_PROTO_BNEP, uuid))
    PAN_TRACE_ERROR("PAN Security Registration failed for PANU");
  return handle;
}

// The returned slot is still idle. The caller has to set con_state before anything else allocates
// or looks up a slot, and has to count the connection itself.
tPAN_CONN *pan_allocate_pcb(BD_ADDR p_bda, UINT16 handle) {
  // All slots are checked for duplicates before a free one is taken. If slot 0 is free and slot 3
  // has this peer, a single pass would give the peer a second slot.
  for (auto &c : pan_cb.pcb) {
    if (c.con_state == PAN_STATE_IDLE)
      continue;
    if (c.handle == handle || memcmp(c.rem_bda, p_bda, BD_ADDR_LEN) == 0)
      return NULL;
  }
  for (auto &c : pan_cb.pcb) {
    if (c.con_state == PAN_STATE_IDLE) {
      memset(&c, 0, sizeof(c));
      memcpy(c.rem_bda, p_bda, BD_ADDR_LEN);
      c.handle = handle;
      return &c;
    }
  }
  return NULL;
}

// Idle slots are skipped because they may still hold an old handle after
// pan_close_all_connections, and a zeroed slot would match handle 0.
tPAN_CONN *pan_get_pcb_by_handle(UINT16 handle) {
  for (auto &c : pan_cb.pcb)
    if (c.con_state != PAN_STATE_IDLE && c.handle == handle)
      return &c;
  return NULL;
}

tPAN_CONN *pan_get_pcb_by_addr(BD_ADDR p_bda) {
  for (auto &c : pan_cb.pcb)
    if (c.con_state != PAN_STATE_IDLE && memcmp(c.rem_bda, p_bda, BD_ADDR_LEN) == 0)
      return &c;
  return NULL;
}

// Zeroing also makes the slot idle. num_conns isn't touched, so the caller has to lower it, and
// must read the address or roles beforehand.
void pan_release_pcb(tPAN_CONN *p_pcb) {
  memset(p_pcb, 0, sizeof(*p_pcb));
}

void pan_dump_status(void) {
  PAN_TRACE_DEBUG("PAN role %x, active role %d, num_conns %d", pan_cb.role, pan_cb.active_role,
                  pan_cb.num_conns);
  // Idle slots are printed too, as state 0, so the index shown is the position in the table.
  for (int i = 0; i < MAX_PAN_CONNS; i++) {
    tPAN_CONN *p = &pan_cb.pcb[i];
    PAN_TRACE_DEBUG("%d state %d, handle %d, src 0x%x, dst 0x%x, BD %x.%x.%x.%x.%x.%x", i,
                    p->con_state, p->handle, p->src_uuid, p->dst_uuid, p->rem_bda[0],
                    p->rem_bda[1], p->rem_bda[2], p->rem_bda[3], p->rem_bda[4], p->rem_bda[5]);
  }
}
