/* Device manager public interface: each request is a pool buffer posted to the stack task;
 * a few functions act at once in the caller's task. */
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Turns application calls into messages for the stack task. The usual request takes a cleared pool
// buffer from bta_dm_msg, gets its arguments copied in and leaves through bta_sys_sendmsg; from
// then on the buffer belongs to the receiver, and a success code means that the request was
// posted, not that it was carried out. The work is done later by the handlers in the two tables
// below, which BTA_EnableBluetooth registers, so it has to come first. Some records carry a
// callback pointer for the outcome. Other functions answer directly in the caller's task by
// calling BTM or SDP or reading shared device manager state, several of them under a GKI lock.
static const tBTA_SYS_REG bta_dm_reg = {bta_dm_sm_execute, bta_dm_sm_disable};
// Search and discovery have a state machine of their own, so they are registered under a separate
// id, BTA_ID_DM_SEARCH, next to the main device manager table.
static const tBTA_SYS_REG bta_dm_search_reg = {bta_dm_search_sm_execute, bta_dm_search_sm_disable};

/* A request buffer of `size` bytes, cleared, with its event set; null when none is free. */
void *bta_dm_msg(UINT16 event, UINT16 size) {
  // The size has to cover at least a BT_HDR, since the event is written through that type. The
  // caller casts the result to its own record, which therefore has to begin with the header.
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(size);
  if (p_msg == NULL)
    return NULL;
  // Pool buffers are reused and may hold old contents. The functions below rely on this clearing:
  // an optional argument that is absent is simply not written and reads as zero, FALSE or NULL in
  // the handler.
  memset(p_msg, 0, size);
  p_msg->event = event;
  // The caller now owns the buffer and must pass it on with bta_sys_sendmsg or
  // bta_sys_post_enable; returning without doing so would lose it from the pool.
  return p_msg;
}

// Refuses while a disable is pending, then gets the message, registers the search handlers and the
// EIR callback, and lets bta_sys_post_enable take the main table and the message together. The
// order matters: both early returns happen before anything has been registered, so a failed call
// leaves nothing to undo.
tBTA_STATUS BTA_EnableBluetooth(tBTA_DM_SEC_CBACK *p_cback) {
  // The flag is shared with other tasks, so it is copied inside the critical section and tested
  // after it; that way the early return cannot leave with GKI still disabled.
  GKI_disable();
  BOOLEAN disabling = bta_dm_cb.disable_asked;
  GKI_enable();
  if (disabling)
    return BTA_FAILURE;

  /* The buffer first: an enable that cannot be posted registers nothing. */
  tBTA_DM_API_ENABLE *p_msg =
      (tBTA_DM_API_ENABLE *)bta_dm_msg(BTA_DM_API_ENABLE_EVT, sizeof(tBTA_DM_API_ENABLE));
  if (p_msg == NULL)
    return BTA_FAILURE;
  p_msg->p_sec_cback = p_cback;
  // Both registrations are made under one scheduler lock, so that another task does not run
  // between them and find the search handlers present without the EIR callback.
  GKI_sched_lock();
  bta_sys_register(BTA_ID_DM_SEARCH, &bta_dm_search_reg);
  bta_sys_eir_register(bta_dm_eir_update_uuid);
  GKI_sched_unlock();
  // Noted before the enable message goes out. Once the message is posted the stack task may run it
  // immediately, and it must not get there ahead of this call.
  bta_sys_hw_client_posted(BTA_SYS_HW_BLUETOOTH);
  // The main table travels with the message instead of being registered above, and the status of
  // that combined step is what the caller gets.
  return bta_sys_post_enable(BTA_ID_DM, &bta_dm_reg, p_msg);
}

// Needs no payload, so the message is a bare header. With no buffer free it fails before the
// hardware client is noted, which keeps the note and the posted message paired.
tBTA_STATUS BTA_DisableBluetooth(void) {
  BT_HDR *p_msg = (BT_HDR *)bta_dm_msg(BTA_DM_API_DISABLE_EVT, sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_FAILURE;
  // The same order as in BTA_EnableBluetooth: the note comes before the message that the stack
  // task may act on at once.
  bta_sys_hw_client_posted(BTA_SYS_HW_BLUETOOTH);
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Drops the status of the enable, so a caller that has to know about a refusal should use
// BTA_EnableBluetooth itself.
void BTA_SysStart(tBTA_DM_SEC_CBACK *p_cback) {
  BTA_EnableBluetooth(p_cback);
}

void BTA_SysStop(void) {}

// Answers directly instead of posting; the scheduler lock covers just the BTM query, and the
// result is kept in a local so that the lock is released before returning.
BOOLEAN BTA_DmIsDeviceUp(void) {
  GKI_sched_lock();
  BOOLEAN up = BTM_IsDeviceUp();
  GKI_sched_unlock();
  return up;
}

BOOLEAN BTA_DmIsMaster(BD_ADDR bd_addr) {
  // Starts at a value that is not a role. If BTM_GetRole leaves it unwritten, for instance because
  // there is no link to the peer, the comparison below gives FALSE instead of reporting a master
  // role.
  UINT8 role = 0xFF;
  BTM_GetRole(bd_addr, &role);
  APPL_TRACE_API("BTA_DmIsMaster role:x%x", role);
  // Role 0 is master in the HCI numbering and 1 is slave, so both a slave link and the 0xFF start
  // value give FALSE.
  return role == 0;
}

// Copies the name into the message, so the caller's string may be released as soon as this
// returns. A null name posts an empty one.
tBTA_STATUS BTA_DmSetDeviceName(const char *p_name) {
  tBTA_DM_API_SET_NAME *p_msg =
      (tBTA_DM_API_SET_NAME *)bta_dm_msg(BTA_DM_API_SET_NAME_EVT, sizeof(tBTA_DM_API_SET_NAME));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  /* Cut to the longest name the controller keeps; the buffer was cleared, so it ends. */
  if (p_name)
    memcpy(p_msg->name, p_name, strnlen(p_name, BD_NAME_LEN));
  // The name field needs BD_NAME_LEN + 1 bytes: the copy above can fill the first BD_NAME_LEN of
  // them, and this index is the one after.
  p_msg->name[BD_NAME_LEN] = 0;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// The modes are passed on unchecked; whatever interpretation or validation they need happens in
// the handler. Note that conn_filter lands in the field conn_paired_only.
tBTA_STATUS BTA_DmSetVisibility(UINT16 disc_mode, UINT16 conn_mode, UINT8 pairable_mode,
                                UINT8 conn_filter) {
  tBTA_DM_API_SET_VISIBILITY *p_msg = (tBTA_DM_API_SET_VISIBILITY *)bta_dm_msg(
      BTA_DM_API_SET_VISIBILITY_EVT, sizeof(tBTA_DM_API_SET_VISIBILITY));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->disc_mode = disc_mode;
  p_msg->conn_mode = conn_mode;
  p_msg->pair_mode = pairable_mode;
  p_msg->conn_paired_only = conn_filter;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// The four values are copied as given, with no check here that a window fits inside its interval,
// so a success code says nothing about whether they were accepted.
tBTA_STATUS BTA_DmSetScanParam(UINT16 page_scan_interval, UINT16 page_scan_window,
                               UINT16 inquiry_scan_interval, UINT16 inquiry_scan_window) {
  tBTA_DM_API_SET_SCAN_CONFIG *p_msg = (tBTA_DM_API_SET_SCAN_CONFIG *)bta_dm_msg(
      BTA_DM_API_SET_SCAN_CONFIG, sizeof(tBTA_DM_API_SET_SCAN_CONFIG));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->page_scan_interval = page_scan_interval;
  p_msg->page_scan_window = page_scan_window;
  p_msg->inquiry_scan_interval = inquiry_scan_interval;
  p_msg->inquiry_scan_window = inquiry_scan_window;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Both ends of the channel range are forwarded as given, including a first that is greater than
// last.
tBTA_STATUS BTA_DmSetAfhChannels(UINT8 first, UINT8 last) {
  tBTA_DM_API_SET_AFH_CHANNELS_EVT *p_msg = (tBTA_DM_API_SET_AFH_CHANNELS_EVT *)bta_dm_msg(
      BTA_DM_API_SET_AFH_CHANNELS_EVT, sizeof(tBTA_DM_API_SET_AFH_CHANNELS_EVT));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->first = first;
  p_msg->last = last;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Fixed offset of the parameter bytes inside the message. With 5 parameter bytes the buffer is 32
// + 5 = 37 bytes long and they occupy offsets 32 to 36. Fields added to the record must keep it
// within 32 bytes, or the assertion below stops the build.
#define BTA_DM_VSC_RECORD_SIZE 32
static_assert(sizeof(tBTA_DM_API_VENDOR_SPECIFIC_COMMAND) <= BTA_DM_VSC_RECORD_SIZE,
              "the parameters follow the record");

/* Fails with 1 when nothing could be posted, a missing buffer included. */
tBTA_STATUS BTA_DmVendorSpecificCommand(UINT16 opcode, UINT8 param_len, UINT8 *p_param_buf,
                                        tBTA_VENDOR_CMPL_CBACK *p_cback) {
  // The completion callback is mandatory here and is checked before a buffer is taken, so this
  // refusal has nothing to release.
  if (p_cback == NULL)
    return BTA_FAILURE;
  // param_len is at most 255, so the sum is at most 287 and the cast to UINT16 loses nothing.
  tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *p_msg = (tBTA_DM_API_VENDOR_SPECIFIC_COMMAND *)bta_dm_msg(
      BTA_DM_API_VENDOR_SPECIFIC_COMMAND_EVT, (UINT16)(BTA_DM_VSC_RECORD_SIZE + param_len));
  if (p_msg == NULL)
    return BTA_FAILURE;
  p_msg->opcode = opcode;
  if (p_param_buf != NULL && param_len > 0) {
    // The pointer refers to the tail of this same buffer. The parameters therefore live exactly as
    // long as the message, and the handler must neither free them separately nor keep the pointer
    // after the message is gone.
    p_msg->p_param_buf = (UINT8 *)p_msg + BTA_DM_VSC_RECORD_SIZE;
    memcpy(p_msg->p_param_buf, p_param_buf, param_len);
    p_msg->param_len = param_len;
  } else {
    // A null buffer with a non-zero length ends up here too and is sent as a command without
    // parameters. Its tail bytes were still allocated but stay unused.
    p_msg->param_len = 0;
    p_msg->p_param_buf = NULL;
  }
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Returns nothing, so a request lost for want of a buffer goes unnoticed by the caller. The same
// holds for the other void request functions below.
void BTA_DmWriteInqTxPower(INT8 tx_power) {
  tBTA_API_DM_TX_INQPWR *p_msg =
      (tBTA_API_DM_TX_INQPWR *)bta_dm_msg(BTA_DM_API_TX_INQPWR_EVT, sizeof(tBTA_API_DM_TX_INQPWR));
  if (p_msg == NULL)
    return;
  p_msg->tx_power = tx_power;
  bta_sys_sendmsg(p_msg);
}

// The address is copied but the callback is kept as a pointer, to be used after this function has
// returned.
tBTA_STATUS BTA_DmSetLocalDeviceAddr(BD_ADDR bd_addr, tBTA_SET_ADDR_CMPL_CBACK *p_cback) {
  APPL_TRACE_API("BTA_DmSetLocalDeviceAddr");
  tBTA_DM_API_SET_LOCAL_ADDR *p_msg = (tBTA_DM_API_SET_LOCAL_ADDR *)bta_dm_msg(
      BTA_DM_API_SET_LOCAL_DEV_ADDR_EVT, sizeof(tBTA_DM_API_SET_LOCAL_ADDR));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// If no buffer is free the request is dropped and p_cback is not called from here, so a caller
// that waits for the name should not rely on the callback alone.
void BTA_DmReadRemoteDeviceName(BD_ADDR remote_bda, tBTA_REMNAME_CMPL_CBACK *p_cback,
                                tBTA_TRANSPORT transport) {
  APPL_TRACE_API("BTA_DmReadRemoteDeviceName");
  tBTA_DM_API_READ_REMOTE_NAME *p_msg = (tBTA_DM_API_READ_REMOTE_NAME *)bta_dm_msg(
      BTA_DM_API_READ_REMOTE_NAME_EVT, sizeof(tBTA_DM_API_READ_REMOTE_NAME));
  if (p_msg == NULL)
    return;
  bdcpy(p_msg->bd_addr, remote_bda);
  p_msg->transport = transport;
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
}

tBTA_STATUS BTA_EnableTestMode(void) {
  APPL_TRACE_API("BTA_EnableTestMode");
  BT_HDR *p_msg = (BT_HDR *)bta_dm_msg(BTA_DM_API_ENABLE_TEST_MODE_EVT, sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_FAILURE;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

void BTA_DisableTestMode(void) {
  APPL_TRACE_API("BTA_DisableTestMode");
  BT_HDR *p_msg = (BT_HDR *)bta_dm_msg(BTA_DM_API_DISABLE_TEST_MODE_EVT, sizeof(BT_HDR));
  if (p_msg)
    bta_sys_sendmsg(p_msg);
}

// One fixed size for several requests whose records differ. A record posted with it has to fit in
// 320 bytes.
#define BTA_DM_API_BUF_SIZE 320

// Moves a call over to the stack task: the function pointer and its argument travel in the message
// and are used when it is handled. p_param is passed as a bare pointer, so what it points to has
// to outlive this call. FALSE means that nothing was queued and the caller still has to deal with
// p_param.
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *p_callback, void *p_param) {
  tBTA_DM_API_EXECUTE_CBACK *p_msg =
      (tBTA_DM_API_EXECUTE_CBACK *)bta_dm_msg(BTA_DM_API_EXECUTE_CBACK_EVT, BTA_DM_API_BUF_SIZE);
  if (p_msg == NULL)
    return FALSE;
  p_msg->p_param = p_param;
  p_msg->p_exec_cback = p_callback;
  bta_sys_sendmsg(p_msg);
  return TRUE;
}

// The success code covers the posting alone; the callback pointer is carried along for the switch
// itself.
tBTA_STATUS BTA_DmSwitchStack(UINT8 dir, tBTA_DM_SWITCH_CBACK *p_cback) {
  tBTA_DM_API_SWITCH_STACK *p_msg = (tBTA_DM_API_SWITCH_STACK *)bta_dm_msg(
      BTA_DM_API_SWITCH_STACK_EVT, sizeof(tBTA_DM_API_SWITCH_STACK));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->dir = dir;
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

/* A PIN longer than the 16-byte field is refused: a negative reply is posted instead, so the
 * pairing ends rather than hangs. */
tBTA_STATUS BTA_DmPinReply(BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, UINT8 *p_pin) {
  // The buffer is fetched before the PIN is looked at, because a refused PIN still needs a message
  // to carry the negative reply.
  tBTA_DM_API_PIN_REPLY *p_msg =
      (tBTA_DM_API_PIN_REPLY *)bta_dm_msg(BTA_DM_API_PIN_REPLY_EVT, sizeof(tBTA_DM_API_PIN_REPLY));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p_msg->bd_addr, bd_addr);
  // A length of 17 is refused, and so is a length of 4 with a null p_pin. A length of 0 passes
  // with or without a pointer, and when the caller declines anyway the PIN arguments are not
  // examined at all.
  if (accept && (pin_len > BTA_DM_MAX_PIN_LEN || (pin_len > 0 && p_pin == NULL))) {
    APPL_TRACE_ERROR("BTA_DmPinReply: PIN length %d refused", pin_len);
    accept = FALSE;
  }
  p_msg->accept = accept;
  // For a negative reply the length and PIN stay zero from the clearing, so none of the caller's
  // PIN bytes travel with a refusal.
  if (accept) {
    p_msg->pin_len = pin_len;
    if (pin_len)
      memcpy(p_msg->p_pin, p_pin, pin_len);
  }
  bta_sys_sendmsg(p_msg);
  // Also returned when the PIN was refused above, because the negative reply was posted; only the
  // error trace tells the two apart.
  return BTA_SUCCESS;
}

// Acts at once instead of posting. The device is kept, and BTA_FAILURE returned, while a link to
// it is up on either transport; the caller has to close the link first and try again.
tBTA_STATUS BTA_DmRemoveDevice(BD_ADDR bd_addr) {
  tBTA_STATUS status = BTA_SUCCESS;
  // Held across both the link checks and the deletion, so that the answer of the checks still
  // applies when the record is deleted.
  GKI_sched_lock();
  if (BTM_IsAclConnectionUp(bd_addr, BTA_TRANSPORT_LE) ||
      BTM_IsAclConnectionUp(bd_addr, BTA_TRANSPORT_BR_EDR))
    status = BTA_FAILURE;
  else
    BTM_SecDeleteDevice(bd_addr);
  GKI_sched_unlock();
  return status;
}

// Sets the feature mask directly in the caller's task, with no message, so it has taken effect by
// the time this returns.
void BTA_SysFeatures(UINT16 sys_features) {
  bta_sys_set_sys_features(sys_features);
  APPL_TRACE_API("BTA_SysFeatures: sys_features = %d", sys_features);
}

/* Search requests. The caller's UUIDs are copied right behind the record. */
/* BTA_NO_RESOURCES when no buffer carried the request: nothing was started. */
static tBTA_STATUS bta_dm_post_search(tBTA_DM_INQ *p_dm_inq, tBTA_SERVICE_MASK services,
                                      UINT8 num_uuid, const tBT_UUID *p_uuid,
                                      tBTA_DM_SEARCH_CBACK *p_cback) {
  // A count without a list would make the copy below read from null, so it is reduced to zero
  // before the length is worked out.
  if (p_uuid == NULL)
    num_uuid = 0;
  // The UUID bytes share the allocation with the record: 3 UUIDs add 3 * sizeof(tBT_UUID). The
  // count is a UINT8, so at most 255 entries are added.
  UINT16 len = (UINT16)(sizeof(tBTA_DM_API_SEARCH) + num_uuid * sizeof(tBT_UUID));
  tBTA_DM_API_SEARCH *p_msg = (tBTA_DM_API_SEARCH *)bta_dm_msg(BTA_DM_API_SEARCH_EVT, len);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // The inquiry parameters are copied whole; with a null pointer the handler sees them all as
  // zero.
  if (p_dm_inq)
    memcpy(&p_msg->inq_params, p_dm_inq, sizeof(tBTA_DM_INQ));
  p_msg->services = services;
  p_msg->p_cback = p_cback;
  p_msg->rs_res = 0;
  p_msg->num_uuid = num_uuid;
  if (num_uuid) {
    // p_msg + 1 is the first byte after the record. The list belongs to the message and goes away
    // with it, so a handler that needs the UUIDs for longer has to copy them.
    p_msg->p_uuid = (tBT_UUID *)(p_msg + 1);
    memcpy(p_msg->p_uuid, p_uuid, num_uuid * sizeof(tBT_UUID));
  }
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// The plain form of the search: a service mask with no UUID list.
tBTA_STATUS BTA_DmSearch(tBTA_DM_INQ *p_dm_inq, tBTA_SERVICE_MASK services,
                         tBTA_DM_SEARCH_CBACK *p_cback) {
  return bta_dm_post_search(p_dm_inq, services, 0, NULL, p_cback);
}

// A null p_services still starts a search, with an empty mask and no UUIDs. The posting status is
// dropped, so the caller is not told when no buffer was free.
void BTA_DmSearchExt(tBTA_DM_INQ *p_dm_inq, tBTA_SERVICE_MASK_EXT *p_services,
                     tBTA_DM_SEARCH_CBACK *p_cback) {
  if (p_services == NULL)
    bta_dm_post_search(p_dm_inq, 0, 0, NULL, p_cback);
  else
    bta_dm_post_search(p_dm_inq, p_services->srvc_mask, p_services->num_uuid, p_services->p_uuid,
                       p_cback);
}

// Goes through the same queue as the search request and so needs a free buffer as well; if there
// is none, the cancel is silently not sent.
void BTA_DmSearchCancel(void) {
  BT_HDR *p_msg = (BT_HDR *)bta_dm_msg(BTA_DM_API_SEARCH_CANCEL_EVT, sizeof(BT_HDR));
  if (p_msg)
    bta_sys_sendmsg(p_msg);
}

/* BTA_NO_RESOURCES when no buffer carried the request: nothing was started. */
static tBTA_STATUS bta_dm_post_discover(BD_ADDR bd_addr, tBTA_SERVICE_MASK services, UINT8 num_uuid,
                                        const tBT_UUID *p_uuid, tBTA_DM_SEARCH_CBACK *p_cback,
                                        BOOLEAN sdp_search, tBTA_TRANSPORT transport,
                                        BOOLEAN skip_rnr) {
  // The same guard as in bta_dm_post_search: without a list the count must be zero, both for the
  // length and for the copy.
  if (p_uuid == NULL)
    num_uuid = 0;
  UINT16 len = (UINT16)(sizeof(tBTA_DM_API_DISCOVER) + num_uuid * sizeof(tBT_UUID));
  tBTA_DM_API_DISCOVER *p_msg = (tBTA_DM_API_DISCOVER *)bta_dm_msg(BTA_DM_API_DISCOVER_EVT, len);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->services = services;
  p_msg->p_cback = p_cback;
  p_msg->sdp_search = sdp_search;
  p_msg->transport = transport;
  p_msg->skip_rnr = skip_rnr;
  p_msg->num_uuid = num_uuid;
  if (num_uuid) {
    // As with a search, the list sits behind the record in the same buffer. When there is none,
    // p_uuid stays NULL from the clearing.
    p_msg->p_uuid = (tBT_UUID *)(p_msg + 1);
    memcpy(p_msg->p_uuid, p_uuid, num_uuid * sizeof(tBT_UUID));
  }
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Leaves the choice of transport open and sends no UUID list. Of the public discover functions
// this is the one that lets the caller set skip_rnr and that reports a failed post.
tBTA_STATUS BTA_DmDiscover(BD_ADDR bd_addr, tBTA_SERVICE_MASK services,
                           tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp_search, BOOLEAN skip_rnr) {
  return bta_dm_post_discover(bd_addr, services, 0, NULL, p_cback, sdp_search,
                              BTA_TRANSPORT_UNKNOWN, skip_rnr);
}

// Passes FALSE for skip_rnr in both branches and drops the posting status. Null p_services asks
// for a discovery with an empty mask and is not an error.
void BTA_DmDiscoverByTransport(BD_ADDR bd_addr, tBTA_SERVICE_MASK_EXT *p_services,
                               tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp_search,
                               tBTA_TRANSPORT transport) {
  if (p_services == NULL)
    bta_dm_post_discover(bd_addr, 0, 0, NULL, p_cback, sdp_search, transport, FALSE);
  else
    bta_dm_post_discover(bd_addr, p_services->srvc_mask, p_services->num_uuid, p_services->p_uuid,
                         p_cback, sdp_search, transport, FALSE);
}

void BTA_DmDiscoverExt(BD_ADDR bd_addr, tBTA_SERVICE_MASK_EXT *p_services,
                       tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp_search) {
  BTA_DmDiscoverByTransport(bd_addr, p_services, p_cback, sdp_search, BTA_TRANSPORT_UNKNOWN);
}

// The database is handed over by pointer and not copied. It has to stay allocated, and be left
// alone by the caller, while the discovery is using it.
tBTA_STATUS BTA_DmDiDiscover(BD_ADDR remote_device, tSDP_DISCOVERY_DB *p_db, UINT32 len,
                             tBTA_DM_SEARCH_CBACK *p_cback) {
  tBTA_DM_API_DI_DISC *p_msg =
      (tBTA_DM_API_DI_DISC *)bta_dm_msg(BTA_DM_API_DI_DISCOVER_EVT, sizeof(tBTA_DM_API_DI_DISC));
  if (p_msg == NULL)
    return BTA_FAILURE;
  bdcpy(p_msg->bd_addr, remote_device);
  p_msg->p_sdp_db = p_db;
  p_msg->len = len;
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

/* Acting at once. */
UINT8 *BTA_CheckEirData(UINT8 *p_eir, UINT8 type, UINT8 *p_length) {
  return BTM_CheckEirData(p_eir, type, p_length);
}

// Collects the 16-bit UUIDs from the EIR data and sets one mask bit for each service id whose
// table entry matches. Bits are only ever added to *p_services, so the caller must initialise it,
// and results from several EIR blocks can be merged in one mask.
void BTA_GetEirService(UINT8 *p_eir, tBTA_SERVICE_MASK *p_services) {
  UINT8 num_uuid = 0;
  // Room for 32 entries of 2 bytes each, 64 bytes in all; the last argument of the call below
  // gives BTM the same limit in entries.
  UINT8 list[32 * LEN_UUID_16];
  BTM_GetEirUuidList(p_eir, LEN_UUID_16, &num_uuid, list, 32);
  // Keeps the loop inside list should the reported count be larger than the number of entries
  // asked for.
  if (num_uuid > 32)
    num_uuid = 32;
  for (UINT8 i = 0; i < num_uuid; i++) {
    // Entries are stored low byte first: the bytes 0x0B, 0x11 give 0x0B | 0x1100 = 0x110B.
    UINT16 uuid16 = (UINT16)(list[2 * i] | (list[2 * i + 1] << 8));
    for (UINT8 id = 0; id < BTA_MAX_SERVICE_ID; id++) {
      // The table is indexed by service id, so the index of the match is also the bit number: a
      // match at id 3 sets 0x8. The cast widens the 1 before the shift, so that the shift is done
      // in the mask's own type.
      if (bta_service_id_to_uuid_lkup_tbl[id] == uuid16) {
        *p_services |= (tBTA_SERVICE_MASK)1 << id;
        // Stops at the first match, so where two ids share a UUID the lower id gets the bit.
        break;
      }
    }
    /* A headset in its HS role counts as the headset service. */
    if (uuid16 == 0x1131)
      *p_services |= (tBTA_SERVICE_MASK)1 << BTA_HSP_SERVICE_ID;
  }
}

// Runs in the caller's task under the scheduler lock, because the test for a free slot, the
// registration and the storing of the handle have to be one step. A second caller between them
// could otherwise take the same slot.
tBTA_STATUS BTA_DmSetLocalDiRecord(tBTA_DI_RECORD *p_device_info, UINT32 *p_handle) {
  tBTA_STATUS status = BTA_FAILURE;
  GKI_sched_lock();
  // The count is tested first and the condition short-circuits, so with a full table SDP is not
  // called and no record is created whose handle could not be stored.
  if (bta_dm_di_cb.di_num < BTA_DI_NUM_MAX &&
      SDP_SetLocalDiRecord(p_device_info, p_handle) == SDP_SUCCESS) {
    // Handles of non-primary records are the ones kept, and they alone raise di_num; a primary
    // record is registered without using a slot.
    if (!p_device_info->primary_record)
      bta_dm_di_cb.di_handle[bta_dm_di_cb.di_num++] = *p_handle;
    bta_sys_add_uuid(UUID_SERVCLASS_PNP_INFORMATION);
    status = BTA_SUCCESS;
  }
  GKI_sched_unlock();
  return status;
}

// Returns the record directly through the caller's pointers, and reduces the SDP status to success
// or failure, so the specific SDP error is not passed on.
tBTA_STATUS BTA_DmGetLocalDiRecord(tBTA_DI_GET_RECORD *p_device_info, UINT32 *p_handle) {
  GKI_sched_lock();
  UINT16 status = SDP_GetLocalDiRecord(p_device_info, p_handle);
  GKI_sched_unlock();
  return status == SDP_SUCCESS ? BTA_SUCCESS : BTA_FAILURE;
}

// Reads out of a discovery database that has already been filled, such as the one given to
// BTA_DmDiDiscover, so it belongs after that discovery has completed.
tBTA_STATUS BTA_DmGetDiRecord(UINT8 get_record_index, tBTA_DI_GET_RECORD *p_device_info,
                              tSDP_DISCOVERY_DB *p_db) {
  GKI_sched_lock();
  UINT16 status = SDP_GetDiRecord(get_record_index, p_device_info, p_db);
  GKI_sched_unlock();
  return status == SDP_SUCCESS ? BTA_SUCCESS : BTA_FAILURE;
}

void BTA_DmBleAdvAddUUID(void) {}
void BTA_DmBleAdvRemoveUUID(void) {}
void BTA_DmSetMpsRecord(void) {}
void BTA_DmMpsDiscover(void) {}

/* Requests whose actions belong to the security, link, LE, EIR and coexistence parts. */
#define BTA_DM_POST(type, event, size)                       \
  type *p_msg = (type *)bta_dm_msg((event), (UINT16)(size)); \
  if (p_msg == NULL)                                         \
  return

/* As BTA_DM_POST, for a request that reports its post: BTA_NO_RESOURCES when no buffer. */
#define BTA_DM_POST_REPORTED(type, event, size)              \
  type *p_msg = (type *)bta_dm_msg((event), (UINT16)(size)); \
  if (p_msg == NULL)                                         \
  return BTA_NO_RESOURCES

// The posting macros declare p_msg in the enclosing function and end in an open return statement,
// which the semicolon at the point of use completes. They can therefore appear once per scope, and
// not as the body of an unbraced if. They only obtain the buffer; filling and sending it remain
// with the function.
tBTA_STATUS BTA_DmSignalStrength(UINT8 mask, UINT16 period, BOOLEAN start) {
  BTA_DM_POST_REPORTED(tBTA_API_DM_SIG_STRENGTH, BTA_API_DM_SIG_STRENGTH_EVT,
                       sizeof(tBTA_API_DM_SIG_STRENGTH));
  p_msg->mask = mask;
  p_msg->period = period;
  p_msg->start = start;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmAddDevWithName(BD_ADDR bd_addr, DEV_CLASS dev_class, BD_NAME bd_name,
                                 UINT8 *features, LINK_KEY link_key, tBTA_SERVICE_MASK trusted_mask,
                                 BOOLEAN is_trusted, UINT8 key_type, UINT8 io_cap) {
  // The full 320-byte buffer is requested below whatever the size of the record, so the build
  // checks that the record fits.
  static_assert(sizeof(tBTA_DM_API_ADD_DEVICE) <= BTA_DM_API_BUF_SIZE, "fits the buffer");
  BTA_DM_POST_REPORTED(tBTA_DM_API_ADD_DEVICE, BTA_DM_API_ADD_DEVICE_EVT, BTA_DM_API_BUF_SIZE);
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->tm = trusted_mask;
  p_msg->is_trusted = is_trusted;
  p_msg->io_cap = io_cap;
  // key_type has a meaning only along with a key. With a null link_key both it and the key stay
  // zero and link_key_known stays FALSE, which is how the handler tells a missing key from one
  // that was supplied.
  if (link_key) {
    p_msg->link_key_known = TRUE;
    p_msg->key_type = key_type;
    memcpy(p_msg->link_key, link_key, LINK_KEY_LEN);
  }
  // dc_known plays the same part for the device class as link_key_known does for the key.
  if (dev_class) {
    p_msg->dc_known = TRUE;
    memcpy(p_msg->dc, dev_class, DEV_CLASS_LEN);
  }
  // Copies BD_NAME_LEN bytes whatever the length of the text, so the caller must pass a full
  // BD_NAME array and not a pointer to a short string.
  if (bd_name)
    memcpy(p_msg->bd_name, bd_name, BD_NAME_LEN);
  // Likewise reads BTA_DM_FEATURES_LEN bytes, with no flag in the record to say whether features
  // were given.
  if (features)
    memcpy(p_msg->features, features, BTA_DM_FEATURES_LEN);
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// The short form: name and features are absent and so reach the handler as zeros.
tBTA_STATUS BTA_DmAddDevice(BD_ADDR bd_addr, DEV_CLASS dev_class, LINK_KEY link_key,
                            tBTA_SERVICE_MASK trusted_mask, BOOLEAN is_trusted, UINT8 key_type,
                            UINT8 io_cap) {
  return BTA_DmAddDevWithName(bd_addr, dev_class, NULL, NULL, link_key, trusted_mask, is_trusted,
                              key_type, io_cap);
}

tBTA_STATUS BTA_DmCloseACL(BD_ADDR bd_addr, BOOLEAN remove_dev, tBTA_TRANSPORT transport) {
  APPL_TRACE_API("BTA_DmCloseACL");
  BTA_DM_POST_REPORTED(tBTA_DM_API_REMOVE_ACL, BTA_DM_API_REMOVE_ACL_EVT,
                       sizeof(tBTA_DM_API_REMOVE_ACL));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->remove_dev = remove_dev;
  p_msg->transport = transport;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Success says that bonding was requested; whether the devices paired is not known at this point.
tBTA_STATUS BTA_DmBondByTransport(BD_ADDR bd_addr, tBTA_TRANSPORT transport) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_BOND, BTA_DM_API_BOND_EVT, sizeof(tBTA_DM_API_BOND));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->transport = transport;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Leaves the transport unspecified, so it is settled later, outside this function.
tBTA_STATUS BTA_DmBond(BD_ADDR bd_addr) {
  return BTA_DmBondByTransport(bd_addr, BTA_TRANSPORT_UNKNOWN);
}

tBTA_STATUS BTA_DmBondCancel(BD_ADDR bd_addr) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_BOND_CANCEL, BTA_DM_API_BOND_CANCEL_EVT,
                       sizeof(tBTA_DM_API_BOND_CANCEL));
  bdcpy(p_msg->bd_addr, bd_addr);
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// set tells whether the bits in policy_mask are to be switched on or off, so the mask names the
// bits to change and not the whole new policy.
tBTA_STATUS BTA_DmLinkPolicy(BD_ADDR bd_addr, UINT16 policy_mask, BOOLEAN set) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_LINK_POLICY, BTA_DM_API_LINK_POLICY_EVT,
                       sizeof(tBTA_DM_API_LINK_POLICY));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->policy_mask = policy_mask;
  p_msg->set = set;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmAuthorizeReply(BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 response) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_AUTH_REPLY, BTA_DM_API_AUTH_REPLY_EVT,
                       sizeof(tBTA_DM_API_AUTH_REPLY));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->service = service;
  p_msg->response = response;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmConfirm(BD_ADDR bd_addr, BOOLEAN accept) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_CONFIRM, BTA_DM_API_CONFIRM_EVT, sizeof(tBTA_DM_API_CONFIRM));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->accept = accept;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Uses the macro for void functions, so when no buffer is free it returns silently and p_callback
// is not called from here.
void BTA_DmSetEncryption(BD_ADDR bd_addr, tBTA_TRANSPORT transport,
                         tBTA_DM_ENCRYPT_CBACK *p_callback, UINT8 sec_act) {
  APPL_TRACE_API("BTA_DmSetEncryption");
  BTA_DM_POST(tBTA_DM_API_SET_ENCRYPTION, BTA_DM_API_SET_ENCRYPTION_EVT,
              sizeof(tBTA_DM_API_SET_ENCRYPTION));
  p_msg->transport = transport;
  p_msg->p_callback = p_callback;
  p_msg->sec_act = sec_act;
  bdcpy(p_msg->bd_addr, bd_addr);
  bta_sys_sendmsg(p_msg);
}

void BTA_DmPasskeyCancel(BD_ADDR bd_addr) {
  BTA_DM_POST(tBTA_DM_API_PASKY_CANCEL, BTA_DM_API_PASKY_CANCEL_EVT,
              sizeof(tBTA_DM_API_PASKY_CANCEL));
  bdcpy(p_msg->bd_addr, bd_addr);
  bta_sys_sendmsg(p_msg);
}

void BTA_DmBleStackEnable(BOOLEAN enable) {
  APPL_TRACE_API("BTA_DmBleStackEnable");
  BTA_DM_POST(tBTA_DM_API_BLE_ENABLE, BTA_DM_API_BLE_ENABLE_EVT, sizeof(tBTA_DM_API_BLE_ENABLE));
  p_msg->enable = enable;
  bta_sys_sendmsg(p_msg);
}

// The key material is copied into the message, so the caller may clear its own copy afterwards. A
// null p_le_key still posts the request, with the key value all zero and key_type as given.
tBTA_STATUS BTA_DmAddBleKey(BD_ADDR bd_addr, tBTA_LE_KEY_VALUE *p_le_key, UINT8 key_type) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_ADD_BLEKEY, BTA_DM_API_ADD_BLEKEY_EVT,
                       sizeof(tBTA_DM_API_ADD_BLEKEY));
  bdcpy(p_msg->bd_addr, bd_addr);
  if (p_le_key)
    memcpy(&p_msg->blekey, p_le_key, sizeof(tBTA_LE_KEY_VALUE));
  p_msg->key_type = key_type;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmAddBleDevice(BD_ADDR bd_addr, UINT8 addr_type, UINT8 dev_type) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_ADD_BLE_DEVICE, BTA_DM_API_ADD_BLEDEVICE_EVT,
                       sizeof(tBTA_DM_API_ADD_BLE_DEVICE));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->dev_type = dev_type;
  p_msg->addr_type = addr_type;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// The passkey is put in the message for an acceptance only; a refusal carries zero, whatever the
// caller passed.
tBTA_STATUS BTA_DmBlePasskeyReply(BD_ADDR bd_addr, BOOLEAN accept, UINT32 passkey) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_PASSKEY_REPLY, BTA_DM_API_BLE_PASSKEY_REPLY_EVT,
                       sizeof(tBTA_DM_API_PASSKEY_REPLY));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->accept = accept;
  if (accept)
    p_msg->passkey = passkey;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Shares its record type with BTA_DmConfirm; the event alone tells the handler which of the two
// replies this is, so a change to the record affects both.
tBTA_STATUS BTA_DmBleConfirmReply(BD_ADDR bd_addr, BOOLEAN accept) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_CONFIRM, BTA_DM_API_BLE_CONFIRM_REPLY_EVT,
                       sizeof(tBTA_DM_API_CONFIRM));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->accept = accept;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmBleSecurityGrant(BD_ADDR bd_addr, UINT8 res) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_BLE_SEC_GRANT, BTA_DM_API_BLE_SEC_GRANT_EVT,
                       sizeof(tBTA_DM_API_BLE_SEC_GRANT));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->res = res;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmBleSetBgConnType(UINT8 bg_conn_type, tBTM_BLE_SEL_CBACK *p_select_cback) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_BLE_SET_BG_CONN_TYPE, BTA_DM_API_BLE_SET_BG_CONN_TYPE,
                       sizeof(tBTA_DM_API_BLE_SET_BG_CONN_TYPE));
  p_msg->bg_conn_type = bg_conn_type;
  p_msg->p_select_cback = p_select_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// The parameters are stored in a different order from the argument list: the timeout is written
// before the latency. Matching by name matters here, since all four are UINT16 and a mix-up would
// compile.
tBTA_STATUS BTA_DmSetBlePrefConnParams(BD_ADDR bd_addr, UINT16 min_conn_int, UINT16 max_conn_int,
                                       UINT16 slave_latency, UINT16 supervision_tout) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_BLE_CONN_PARAMS, BTA_DM_API_BLE_CONN_PARAM_EVT,
                       sizeof(tBTA_DM_API_BLE_CONN_PARAMS));
  bdcpy(p_msg->peer_bda, bd_addr);
  p_msg->conn_int_min = min_conn_int;
  p_msg->conn_int_max = max_conn_int;
  p_msg->supervision_tout = supervision_tout;
  p_msg->slave_latency = slave_latency;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

void BTA_DmSetBleConnScanParams(UINT16 scan_interval, UINT16 scan_window) {
  BTA_DM_POST(tBTA_DM_API_BLE_SCAN_PARAMS, BTA_DM_API_BLE_SCAN_PARAM_EVT,
              sizeof(tBTA_DM_API_BLE_SCAN_PARAMS));
  p_msg->scan_int = scan_interval;
  p_msg->scan_window = scan_window;
  bta_sys_sendmsg(p_msg);
}

tBTA_STATUS BTA_DmBleUpdateConnectionParam(BD_ADDR bd_addr, UINT16 min_int, UINT16 max_int,
                                           UINT16 latency, UINT16 timeout) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_UPDATE_CONN_PARAM, BTA_DM_API_UPDATE_CONN_PARAM_EVT,
                       sizeof(tBTA_DM_API_UPDATE_CONN_PARAM));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->min_int = min_int;
  p_msg->max_int = max_int;
  p_msg->latency = latency;
  p_msg->timeout = timeout;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

/* The registration and PHY requests take a whole 320-byte buffer and report a missing one. */
#define BTA_DM_POST_STATUS(type, event)                                   \
  type *p_msg = (type *)bta_dm_msg((event), (UINT16)BTA_DM_API_BUF_SIZE); \
  if (p_msg == NULL)                                                      \
  return BTA_FAILURE

// Posted like any other request, so the callback is not yet in place when this returns, but takes
// its turn behind the messages queued before it.
tBTA_STATUS BTA_DmBleRegCback(tBTA_DM_BLE_CBACK *p_cback) {
  APPL_TRACE_API("BTA_DmBleRegCback");
  BTA_DM_POST_STATUS(tBTA_DM_API_BLE_REG_CBACK, BTA_DM_API_BLE_REG_CBACK_EVT);
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmBleConfigLocalPrivacy(BOOLEAN privacy_enable) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_LOCAL_PRIVACY, BTA_DM_API_LOCAL_PRIVACY_EVT,
                       sizeof(tBTA_DM_API_LOCAL_PRIVACY));
  p_msg->privacy_enable = privacy_enable;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

/* The directed address is copied right behind the record. */
tBTA_STATUS BTA_DmSetBleAdvParams(UINT16 adv_int_min, UINT16 adv_int_max, tBLE_BD_ADDR *p_dir_bda) {
  APPL_TRACE_API("BTA_DmSetBleAdvParam: %d, %d", adv_int_min, adv_int_max);
  // Space for the address is added even when none is given, so the size does not depend on
  // p_dir_bda.
  BTA_DM_POST_REPORTED(tBTA_DM_API_BLE_ADV_PARAMS, BTA_DM_API_BLE_ADV_PARAM_EVT,
                       sizeof(tBTA_DM_API_BLE_ADV_PARAMS) + sizeof(tBLE_BD_ADDR));
  p_msg->adv_int_min = adv_int_min;
  p_msg->adv_int_max = adv_int_max;
  // Without a directed address the pointer stays NULL from the clearing, and that is what the
  // handler can test.
  if (p_dir_bda != NULL) {
    p_msg->p_dir_bda = (tBLE_BD_ADDR *)(p_msg + 1);
    memcpy(p_msg->p_dir_bda, p_dir_bda, sizeof(tBLE_BD_ADDR));
  }
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Common to advertising data and scan response data, which share one event and are told apart by
// is_scan_rsp alone.
static tBTA_STATUS bta_dm_post_adv_config(UINT32 data_mask, void *p_cfg,
                                          tBTA_SET_ADV_DATA_CMPL_CBACK *p_cback,
                                          BOOLEAN is_scan_rsp) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_SET_ADV_CONFIG, BTA_DM_API_BLE_SET_ADV_CONFIG_EVT,
                       sizeof(tBTA_DM_API_SET_ADV_CONFIG));
  p_msg->data_mask = data_mask;
  // Just the pointer is stored. Since the message is handled after this returns, the configuration
  // must not be on a stack frame that ends first; the caller has to keep it unchanged until the
  // request has been handled.
  p_msg->p_adv_cfg = p_cfg;
  p_msg->p_adv_data_cback = p_cback;
  p_msg->is_scan_rsp = is_scan_rsp;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmBleSetAdvConfig(UINT32 data_mask, void *p_adv_cfg,
                                  tBTA_SET_ADV_DATA_CMPL_CBACK *p_adv_data_cback) {
  return bta_dm_post_adv_config(data_mask, p_adv_cfg, p_adv_data_cback, FALSE);
}

tBTA_STATUS BTA_DmBleSetScanRspConfig(UINT32 data_mask, void *p_scan_rsp_cfg,
                                      tBTA_SET_ADV_DATA_CMPL_CBACK *p_scan_rsp_cback) {
  return bta_dm_post_adv_config(data_mask, p_scan_rsp_cfg, p_scan_rsp_cback, TRUE);
}

void BTA_DmBleSetDataChannelPDULength(BD_ADDR remote_device, UINT16 tx_data_length) {
  BTA_DM_POST(tBTA_DM_API_BLE_SET_DATA_LEN, BTA_DM_API_SET_DATA_LEN_EVT,
              sizeof(tBTA_DM_API_BLE_SET_DATA_LEN));
  bdcpy(p_msg->remote_bda, remote_device);
  p_msg->tx_data_length = tx_data_length;
  bta_sys_sendmsg(p_msg);
}

tBTA_STATUS BTA_DmBleRegPhyCback(tBTA_DM_BLE_PHY_CBACK *p_cback) {
  APPL_TRACE_API("BTA_DmBleRegPhyCback");
  BTA_DM_POST_STATUS(tBTA_DM_API_BLE_REG_PHY, BTA_DM_API_BLE_REG_PHY_CBACK_EVT);
  p_msg->p_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmBleSetDefaultPhy(UINT8 tx_phy, UINT8 rx_phy) {
  APPL_TRACE_API("BTA_DmBleSetDefaultPhy");
  BTA_DM_POST_STATUS(tBTA_DM_API_BLE_SET_DEFAULT_PHY, BTA_DM_API_BLE_SET_DEFAULT_PHY_EVT);
  p_msg->tx_phy = tx_phy;
  p_msg->rx_phy = rx_phy;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// The values are queued without checks, and the status covers the post alone, so an unknown peer
// address does not show up in the return value.
tBTA_STATUS BTA_DmBleSetPhy(BD_ADDR bd_addr, UINT8 tx_phy, UINT8 rx_phy, UINT16 phy_opt) {
  APPL_TRACE_API("BTA_DmBleSetPhy");
  BTA_DM_POST_STATUS(tBTA_DM_API_BLE_SET_PHY, BTA_DM_API_BLE_SET_PHY_EVT);
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->tx_phy = tx_phy;
  p_msg->rx_phy = rx_phy;
  p_msg->phy_opt = phy_opt;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Carries the address and no result pointer, so the PHY values cannot be read from this call;
// success merely means that the question was queued.
tBTA_STATUS BTA_DmBleReadPhy(BD_ADDR bd_addr) {
  APPL_TRACE_API("BTA_DmBleReadPhy");
  BTA_DM_POST_STATUS(tBTA_DM_API_BLE_READ_PHY, BTA_DM_API_BLE_READ_PHY_EVT);
  bdcpy(p_msg->bd_addr, bd_addr);
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// The UUID is copied by value, so the caller's object is free again on return. Adding and removing
// share one event, with is_add giving the direction, and a null p_uuid leaves the UUID in the
// message at zero.
static tBTA_STATUS bta_dm_post_eir_uuid(tBT_UUID *p_uuid, BOOLEAN is_add) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_UPDATE_EIR_UUID, BTA_DM_API_UPDATE_EIR_UUID_EVT,
                       sizeof(tBTA_DM_API_UPDATE_EIR_UUID));
  p_msg->is_add = is_add;
  if (p_uuid)
    p_msg->uuid = *p_uuid;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmEirAddUUID(tBT_UUID *p_uuid) {
  return bta_dm_post_eir_uuid(p_uuid, TRUE);
}

tBTA_STATUS BTA_DmEirRemoveUUID(tBT_UUID *p_uuid) {
  return bta_dm_post_eir_uuid(p_uuid, FALSE);
}

// As with the advertising configuration, the pointer is queued and not its contents, so the caller
// must keep the configuration alive beyond this call.
tBTA_STATUS BTA_DmSetEIRConfig(void *p_eir_cfg) {
  BTA_DM_POST_REPORTED(tBTA_DM_API_SET_EIR_CONFIG, BTA_DM_API_SET_EIR_CONFIG_EVT,
                       sizeof(tBTA_DM_API_SET_EIR_CONFIG));
  p_msg->p_eir_cfg = p_eir_cfg;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmSetRemoteTBFCMode(BD_ADDR bd_addr, UINT8 tbfc_scan) {
  tBTA_DM_API_SET_TBFC_MODE *p_msg = (tBTA_DM_API_SET_TBFC_MODE *)bta_dm_msg(
      BTA_DM_API_SET_TBFC_MODE_EVT, sizeof(tBTA_DM_API_SET_TBFC_MODE));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->mode = tbfc_scan;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmCoexOp(UINT8 op, UINT8 ctr_id, UINT8 *coex_op_params) {
  APPL_TRACE_API("BTA_DmCoexOp(op: %d)", op);
  tBTA_DM_API_COEX_OP *p_msg =
      (tBTA_DM_API_COEX_OP *)bta_dm_msg(BTA_DM_API_COEX_OP_EVT, sizeof(tBTA_DM_API_COEX_OP));
  if (p_msg == NULL)
    return BTA_FAILURE;
  p_msg->coex_op = op;
  p_msg->ctr_id = ctr_id;
  // Copies a fixed BTA_DM_COEX_PARAMS_LEN bytes whatever the operation, so a caller with fewer
  // parameters still has to supply an array of that length. Null sends zeros.
  if (coex_op_params)
    memcpy(p_msg->coex_op_params, coex_op_params, BTA_DM_COEX_PARAMS_LEN);
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_DmRegCoexCback(tBTA_DM_COEX_CBACK *p_cback) {
  APPL_TRACE_API("BTA_DmRegCoexCback");
  tBTA_DM_API_REG_COEX_CBACK *p_msg = (tBTA_DM_API_REG_COEX_CBACK *)bta_dm_msg(
      BTA_DM_API_REG_COEX_CBACK_EVT, sizeof(tBTA_DM_API_REG_COEX_CBACK));
  if (p_msg == NULL)
    return BTA_FAILURE;
  p_msg->p_coex_cback = p_cback;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

// Unlike BTA_DmBlePasskeyReply, the passkey is copied whatever the result code, so the handler has
// to look at res before using it.
tBTA_STATUS BTA_DmPasskeyReqReply(UINT8 res, BD_ADDR bd_addr, UINT32 passkey) {
  APPL_TRACE_API("BTA_DmPasskeyReqReply");
  BTA_DM_POST_REPORTED(tBTA_DM_API_PASSKEY_REQ_REPLY, BTA_DM_API_PASSKEY_REQ_REPLY_EVT,
                       sizeof(tBTA_DM_API_PASSKEY_REQ_REPLY));
  bdcpy(p_msg->bd_addr, bd_addr);
  p_msg->res = res;
  p_msg->passkey = passkey;
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

/* Read from the server task: the device list belongs to the stack task, so it is read under
 * the process-wide lock. */
BOOLEAN BTA_DmUseSsr(BD_ADDR bd_addr) {
  // Covers the lookup and the flag test together: p_dev points into the shared list, and the entry
  // could change or go once the lock is released. The pointer is not used after GKI_enable.
  GKI_disable();
  tBTA_DM_PEER_DEVICE *p_dev = bta_dm_find_peer_device(bd_addr);
  // An unknown peer gives FALSE. The && also reduces the masked bit to 0 or 1, so the result does
  // not depend on where BTA_DM_DI_USE_SSR sits in info.
  BOOLEAN use_ssr = p_dev != NULL && (p_dev->info & BTA_DM_DI_USE_SSR);
  GKI_enable();
  return use_ssr;
}
