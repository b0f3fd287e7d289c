// Link-level fakes of the device manager's neighbours below it (see bta_fakes.h).
#include "bta_fakes.h"

#include <algorithm>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btu/btu.h"
#include "stack/gap/gap_api.h"
#include "stack/avct/avct_api.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/kbt/kbt_api.h"

// The application layer's trace level lives with the server's trace sink.
UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace btafake {

// The one record shared by the fakes: the test sets the answers they return, and they store here
// what was asked and the callbacks they were handed, so the test can check the calls and run the
// callbacks itself.
State g;

// Post function and context pairs still waiting for a successful retry. They live outside g, so
// Reset has to clear them separately.
static std::vector<std::pair<tBTU_KEPT_POST *, void *>> kept_posts;

// Puts g back to the defaults of State and forgets kept posts. Settle functions, the device class
// and the SDP records are statics outside g and carry over from one test to the next.
void Reset() {
  g = State();
  // Must come after the assignment, which replaces the vector. With room for 16 entries, the
  // pointers given out by AddInquiry and the inquiry database readers stay valid while up to 16
  // are added; a larger database may move them.
  g.inq_db.reserve(16);
  kept_posts.clear();
}

Addr ToAddr(const uint8_t *p) {
  Addr a;
  memcpy(a.data(), p, 6);
  return a;
}

// Matches the start of each logged line, so a name alone finds a call whatever its arguments. A
// prefix ending in a number also matches longer numbers: "SetMwsSignaling 1" finds
// "SetMwsSignaling 12".
bool Called(const std::string &prefix) {
  for (const std::string &c : g.calls)
    if (c.compare(0, prefix.size(), prefix) == 0)
      return true;
  return false;
}

// Adds an entry that is all zero but for its address and returns a pointer into the database,
// through which the test can fill in the rest. Addresses are not checked for duplicates;
// BTM_InqDbRead finds the earliest.
tBTM_INQ_INFO *AddInquiry(const Addr &addr) {
  tBTM_INQ_INFO info = {};
  memcpy(info.results.remote_bd_addr, addr.data(), 6);
  g.inq_db.push_back(info);
  return &g.inq_db.back();
}

void Log(const char *fmt, ...) {
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  // Cuts the text to 159 characters plus the terminator. A "SetLocalDeviceName " line therefore
  // keeps at most 140 characters of the name.
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  g.calls.push_back(buf);
}

}  // namespace btafake

using namespace btafake;

// The stack's device manager.
tBTM_DEV_STATUS_CB *BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB *p_cb) {
  // The previous callback is handed back so that the caller can chain to it or restore it.
  tBTM_DEV_STATUS_CB *old = g.dev_status_cb;
  g.dev_status_cb = p_cb;
  return old;
}
/* The stack task's settle functions, registered once as in the stack; the test's run of the
 * mailbox runs them after it, as the task does. */
static std::vector<tBTU_SETTLE_CBACK *> settle_fns;
void btu_register_settle(tBTU_SETTLE_CBACK *p_cb) {
  // Registering the same function again changes nothing, so it runs once per Settle, in order of
  // first registration.
  if (std::find(settle_fns.begin(), settle_fns.end(), p_cb) == settle_fns.end())
    settle_fns.push_back(p_cb);
}
/* The posts kept for want of a buffer (kept_posts), tried again ahead of the settle functions as
 * the stack task's settle run does. */
void btu_post_or_keep(tBTU_KEPT_POST *p_post, void *p_ctx) {
  // The post is tried at once and kept only if it reports failure.
  if (p_post(p_ctx))
    return;
  // The same function with the same context is kept once, however often it fails before the next
  // Settle; a different context makes a separate entry. Only the pointer is stored, so the context
  // must outlive the wait.
  for (const auto &k : kept_posts)
    if (k.first == p_post && k.second == p_ctx)
      return;
  kept_posts.emplace_back(p_post, p_ctx);
}
void btafake::Settle() {
  std::vector<std::pair<tBTU_KEPT_POST *, void *>> tried;
  // The list is emptied before the retries, because a post function may itself call
  // btu_post_or_keep and grow kept_posts during the loop. It also means each kept post is tried
  // once per Settle, and those that fail again wait for the next.
  tried.swap(kept_posts);
  for (const auto &k : tried)
    if (!k.first(k.second))
      kept_posts.push_back(k);
  for (tBTU_SETTLE_CBACK *p : settle_fns)
    p();
}

BOOLEAN BTM_IsDeviceUp(void) {
  return g.device_up;
}
UINT8 BTM_GetNumScoLinks(void) {
  return 0;
}
// Readers get a pointer to this storage, not a copy, so a class read earlier shows later changes.
static DEV_CLASS fake_cod;
UINT8 *BTM_ReadDeviceClass(void) {
  return fake_cod;
}
tBTM_STATUS BTM_SetDeviceClass(UINT8 *dev_class) {
  memcpy(fake_cod, dev_class, 3);
  Log("SetDeviceClass %02x%02x%02x", dev_class[0], dev_class[1], dev_class[2]);
  return BTM_SUCCESS;
}
void BTM_BleLoadLocalKeys(UINT8 key_type, tBTM_BLE_LOCAL_KEYS *) {
  Log("BleLoadLocalKeys %d", key_type);
}
void BTM_SetDefaultLinkSuperTout(UINT16 timeout) {
  Log("SetDefaultLinkSuperTout %04x", timeout);
}
tBTM_STATUS BTM_WritePageTimeout(UINT16 timeout) {
  Log("WritePageTimeout %04x", timeout);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetDefaultLinkPolicy(UINT16 settings) {
  Log("SetDefaultLinkPolicy %04x", settings);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_RegBusyLevelNotif(tBTM_BL_CHANGE_CB *, UINT8 *, UINT16 evt_mask) {
  Log("RegBusyLevelNotif %02x", evt_mask);
  return BTM_SUCCESS;
}
// The callback runs before this returns, so the caller must be ready for the address while still
// inside its own call.
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB *p_cb) {
  if (p_cb)
    p_cb(g.local_addr.data());
  return BTM_SUCCESS;
}
void BTM_RegIpcEvtHandler(tBTM_IPC_EVT_CBACK *) {}
void BTM_RegRTIpcEvtHandler(tBTM_IPC_EVT_CBACK *p_cback) {
  g.rt_ipc_cb = p_cback;
}
// The bytes are copied and the buffer stays with the caller, unlike in BTM_IpcSendBuf.
BOOLEAN BTM_IpcSend(UINT16 len, UINT8 *p_buf) {
  g.ipc_sent.emplace_back(p_buf, p_buf + len);
  return TRUE;
}
void BTM_IpcSendBuf(BT_HDR *p_buf) {
  // The payload starts offset bytes after the header: with offset 8 and len 4, bytes 8 to 11 past
  // the BT_HDR are recorded.
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  g.ipc_sent.emplace_back(p, p + p_buf->len);
  g.ipc_buf_events.push_back(p_buf->event);
  // The fake owns the buffer it was passed and frees it, so the payload and event have to be
  // copied out first.
  GKI_freebuf(p_buf);
}
tBTM_STATUS BTM_OpenUIPC(tBTM_SW_DIR dir, tBTM_SYNC_STACK_CBACK p_cback) {
  Log("OpenUIPC %d", dir);
  g.uipc_cb = p_cback;
  g.uipc_opens++;
  return BTM_CMD_STARTED;
}
// Shares uipc_cb with BTM_OpenUIPC, so the later of the two calls decides which callback the test
// can complete.
tBTM_STATUS BTM_CloseUIPC(tBTM_SYNC_STACK_CBACK p_cback) {
  g.uipc_cb = p_cback;
  g.uipc_closes++;
  return BTM_CMD_STARTED;
}
// The callback is stored whatever the answer, but num is added to g.reserved only when the answer
// is nonzero. Together with L2CA_UnreserveACLBuffer this keeps a running balance: reserving 3 and
// giving back 3 brings it to where it was.
UINT8 L2CA_ReserveACLBuffer(UINT8 num, void (*p_cback)(void)) {
  g.reserve_cb = p_cback;
  if (g.reserve_result != 0)
    g.reserved += num;
  return g.reserve_result;
}
void L2CA_UnreserveACLBuffer(UINT8 num) {
  g.reserved -= num;
}
tBTM_STATUS BTM_SyncStack(tBTM_SW_DIR dir, tBTM_SYNC_STACK_CBACK p_cback) {
  Log("SyncStack %d", dir);
  g.sync_stack_cb = p_cback;
  return g.sync_stack_status;
}
// Both lcid entries are read whatever the status, so p must always point to a filled structure.
tBTM_STATUS BTM_SyncBtaRsp(UINT8 status, tBTM_SYNC_INFO *p) {
  Log("SyncBtaRsp %d %d %04x %04x", status, p->dir, p->lcid[0], p->lcid[1]);
  return BTM_CMD_STARTED;
}
void BTM_BleRegCback(tBTM_BLE_CBACK *) {}
void BTM_BleRegPhyCback(tBTM_BLE_PHY_CBACK *) {}
tBTM_STATUS BTM_SetDiscoverability(UINT16 mode, UINT16 window, UINT16 interval) {
  Log("SetDiscoverability %d %d %d", mode, window, interval);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetConnectability(UINT16 mode, UINT16 window, UINT16 interval) {
  Log("SetConnectability %d %d %d", mode, window, interval);
  return BTM_SUCCESS;
}
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired) {
  Log("SetPairableMode %d %d", allow_pairing, connect_only_paired);
}
UINT16 BTM_GetNumAclLinks(void) {
  return g.num_acl;
}
tBTM_STATUS btm_remove_acl(BD_ADDR bd_addr, UINT8) {
  g.removed_acl.push_back(ToAddr(bd_addr));
  return BTM_CMD_STARTED;
}
// Links are looked up by address and transport together, so a link up on one transport does not
// count for the other.
BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda, UINT8 transport) {
  return g.acl_up.count({ToAddr(remote_bda), transport}) != 0;
}
BOOLEAN BTM_SecDeleteDevice(BD_ADDR bd_addr) {
  g.deleted_devices.push_back(ToAddr(bd_addr));
  return TRUE;
}
tBTM_STATUS BTM_GetRole(BD_ADDR, UINT8 *p_role) {
  *p_role = 0;
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetLocalDeviceName(char *p_name) {
  Log("SetLocalDeviceName %s", p_name);
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_SetScanConfig(UINT16 a, UINT16 b, UINT16 c, UINT16 d) {
  Log("SetScanConfig %d %d %d %d", a, b, c, d);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetAfhChannels(UINT8 first, UINT8 last) {
  Log("SetAfhChannels %d %d", first, last);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, UINT8 *p_param,
                                      tBTM_VSC_CMPL_CB *p_cb) {
  // This opcode is left out of the text log only; it still goes into vsc_opcodes with the others.
  if (opcode != 0xFC15)
    Log("VendorSpecificCommand %04x %d", opcode, param_len);
  // With no resources the command counts as not taken: neither its parameters nor its callback are
  // stored, though the log line above has been written. Any other status, even a failure, is
  // recorded.
  if (g.vsc_status == BTM_NO_RESOURCES)
    return g.vsc_status;
  // These three lists grow together, so the same index gives one command's opcode, parameters and
  // callback.
  g.vsc_opcodes.push_back(opcode);
  g.vsc_params.emplace_back(p_param, p_param + param_len);
  g.vsc_cbs.push_back(p_cb);
  return g.vsc_status;
}
tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB *p_cb, BOOLEAN is_register) {
  // Removing first keeps a callback from being listed twice when it registers again, and is all
  // that unregistering needs.
  std::erase(g.vse_cbs, p_cb);
  if (is_register)
    g.vse_cbs.push_back(p_cb);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_WriteInquiryTxPower(INT8 tx_power) {
  Log("WriteInquiryTxPower %d", tx_power);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetLocalDeviceAddr(BD_ADDR, tBTM_VSC_CMPL_CB *) {
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_EnableTestMode(void) {
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *) {
  return BTM_CMD_STARTED;
}
// Reports the field as absent: null data along with a length of zero.
UINT8 *BTM_CheckEirData(UINT8 *, UINT8, UINT8 *p_length) {
  *p_length = 0;
  return nullptr;
}
UINT8 BTM_GetEirUuidList(UINT8 *, UINT8, UINT8 *p_num_uuid, UINT8 *p_uuid_list, UINT8 max_num) {
  UINT8 n = 0;
  for (uint16_t u : g.eir_uuids) {
    // max_num counts UUIDs, not bytes, so the list must have room for twice that many bytes.
    if (n == max_num)
      break;
    // Low byte first: 0x110A is stored as 0x0A, 0x11.
    p_uuid_list[2 * n] = uint8_t(u);
    p_uuid_list[2 * n + 1] = uint8_t(u >> 8);
    n++;
  }
  *p_num_uuid = n;
  return 0x03;
}

// Inquiry and names.
tBTM_STATUS BTM_ClearInqDb(BD_ADDR) {
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_StartInquiry(tBTM_INQ_PARMS *, tBTM_INQ_RESULTS_CB *p_results_cb,
                             tBTM_CMPL_CB *p_cmpl_cb) {
  Log("StartInquiry");
  g.inq_results_cb = p_results_cb;
  g.inq_cmpl_cb = p_cmpl_cb;
  // An inquiry counts as active only if it was started; with any other status BTM_IsInquiryActive
  // answers false.
  g.inquiry_active = g.inquiry_status == BTM_CMD_STARTED;
  return g.inquiry_status;
}
UINT16 BTM_IsInquiryActive(void) {
  return g.inquiry_active;
}
// Only logs and answers; g.inquiry_active stays as it was, and the completion callback is left for
// the test to run.
tBTM_STATUS BTM_CancelInquiry(void) {
  Log("CancelInquiry");
  return g.cancel_inquiry_status;
}
tBTM_INQ_INFO *BTM_InqDbRead(const BD_ADDR p_bda) {
  for (tBTM_INQ_INFO &e : g.inq_db)
    if (memcmp(e.results.remote_bd_addr, p_bda, 6) == 0)
      return &e;
  return nullptr;
}
tBTM_INQ_INFO *BTM_InqDbFirst(void) {
  return g.inq_db.empty() ? nullptr : &g.inq_db[0];
}
tBTM_INQ_INFO *BTM_InqDbNext(tBTM_INQ_INFO *p_cur) {
  if (p_cur == nullptr)
    return BTM_InqDbFirst();
  // The position comes from pointer arithmetic, so p_cur must point into g.inq_db. With three
  // entries, the one at index 2 gives i = 3, which ends the walk with null.
  size_t i = size_t(p_cur - g.inq_db.data()) + 1;
  return i < g.inq_db.size() ? &g.inq_db[i] : nullptr;
}
// A service the test has not listed in g.eir answers 2; a listed one answers the value set for it.
UINT8 BTM_HasInquiryEirService(tBTM_INQ_RESULTS *, UINT16 uuid16) {
  auto it = g.eir.find(uuid16);
  return it == g.eir.end() ? 2 : it->second;
}
void BTM_ReadDevInfo(BD_ADDR, UINT8 *p_dev_type, UINT8 *p_addr_type) {
  *p_dev_type = g.dev_type;
  *p_addr_type = g.addr_type;
}
// The request and callback are recorded even when name_status is a failure, so the test can count
// refused attempts as well.
tBTM_STATUS BTM_ReadRemoteDeviceName(BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb, UINT8) {
  g.name_reqs.push_back(ToAddr(remote_bda));
  g.name_cb = p_cb;
  return g.name_status;
}
tBTM_STATUS BTM_CancelRemoteDeviceName(void) {
  Log("CancelRemoteDeviceName");
  return BTM_CMD_STARTED;
}
BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *) {
  return TRUE;
}
BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *) {
  return TRUE;
}
char *BTM_SecReadDevName(BD_ADDR bd_addr) {
  auto it = g.dev_names.find(ToAddr(bd_addr));
  // Points into the stored string, so callers must not write through it and must copy the name if
  // they need it after the entry changes.
  return it == g.dev_names.end() ? nullptr : const_cast<char *>(it->second.c_str());
}
BOOLEAN GAP_BleReadPeerPrefConnParams(BD_ADDR) {
  return FALSE;
}

// SDP.
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *p_db, UINT32 len, UINT16, tBT_UUID *p_uuid, UINT16,
                            UINT16 *) {
  // Clears no more than the caller's len, and no more than the structure itself when the buffer
  // behind it is larger.
  memset(p_db, 0, len < sizeof(*p_db) ? len : sizeof(*p_db));
  // Reads the 16-bit member without checking the UUID's length, so searches are expected to use
  // 16-bit UUIDs.
  g.sdp_searches.push_back(p_uuid->uu.uuid16);
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(UINT8 *, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *p_cb) {
  g.sdp_cb = p_cb;
  return g.sdp_start_ok;
}
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB *p_db) {
  g.sdp_cancels.push_back(p_db);
  return TRUE;
}
// One record per service UUID. A map keeps the addresses of its elements when others are added, so
// records already returned stay valid.
static std::map<uint16_t, tSDP_DISC_REC> fake_recs;
static tSDP_DISC_ATTR fake_attr;
// The record to continue from is ignored: each call for a listed UUID returns the same record.
tSDP_DISC_REC *SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB *, tBT_UUID *p_uuid, tSDP_DISC_REC *) {
  if (!g.db_uuids.count(p_uuid->uu.uuid16))
    return nullptr;
  tSDP_DISC_REC &r = fake_recs[p_uuid->uu.uuid16];
  r.time_read = p_uuid->uu.uuid16;  // which service this record is
  return &r;
}
tSDP_DISC_ATTR *SDP_FindAttributeInRec(tSDP_DISC_REC *p_rec, UINT16 attr_id) {
  // Takes the UUID back out of time_read, where SDP_FindServiceUUIDInDb put it. A record found for
  // 0x110B has the attribute only if 0x110B is in g.db_ext_version.
  if (attr_id == ATTR_ID_EXT_VERSION && g.db_ext_version.count(uint16_t(p_rec->time_read)))
    return &fake_attr;
  return nullptr;
}
UINT8 SDP_GetNumDiRecords(tSDP_DISCOVERY_DB *) {
  return g.num_di_records;
}
UINT16 SDP_DiDiscover(UINT8 *, tSDP_DISCOVERY_DB *, UINT32, tSDP_DISC_CMPL_CB *p_cb) {
  g.di_cb = p_cb;
  return g.di_discover_status;
}
UINT16 SDP_SetLocalDiRecord(tSDP_DI_RECORD *, UINT32 *p_handle) {
  g.set_di_calls++;
  *p_handle = 0x10000 + uint32_t(g.set_di_calls);
  return g.set_di_status;
}
UINT16 SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD *, UINT32 *) {
  return SDP_SUCCESS;
}
UINT16 SDP_GetDiRecord(UINT8, tSDP_DI_GET_RECORD *, tSDP_DISCOVERY_DB *) {
  return SDP_SUCCESS;
}
BOOLEAN KBT_ExtCreateRecord(void) {
  return g.kbt_ok;
}

// GATT client.
tBTA_STATUS BTA_GATTC_AppRegister(tBT_UUID *, tBTA_GATTC_CBACK *p_client_cb) {
  g.gattc_cb = p_client_cb;
  tBTA_GATTC data = {};
  data.reg_oper.status = BTA_GATT_OK;
  data.reg_oper.client_if = 5;
  p_client_cb(BTA_GATTC_REG_EVT, &data);
  return BTA_SUCCESS;
}
// The GATT client's requests are posted in a buffer of their own: with none free nothing is
// asked.
static bool GattcGotBuffer() {
  // Takes a buffer and gives it straight back, only to learn whether one is free. A test that uses
  // up the pool thus makes opens and searches return FALSE and leave no record.
  void *p = GKI_getbuf(sizeof(BT_HDR));
  if (p == nullptr)
    return false;
  GKI_freebuf(p);
  return true;
}
BOOLEAN BTA_GATTC_Open(tBTA_GATTC_IF, BD_ADDR remote_bda, BOOLEAN, UINT8) {
  if (!GattcGotBuffer())
    return FALSE;
  g.gatt_opens.push_back(ToAddr(remote_bda));
  return TRUE;
}
BOOLEAN BTA_GATTC_CancelOpen(tBTA_GATTC_IF, BD_ADDR, BOOLEAN) {
  return TRUE;
}
BOOLEAN BTA_GATTC_Close(UINT16 conn_id) {
  g.gatt_closes.push_back(conn_id);
  return TRUE;
}
BOOLEAN BTA_GATTC_Refresh(BD_ADDR) {
  return TRUE;
}
BOOLEAN BTA_GATTC_ServiceSearchRequest(UINT16 conn_id, tBT_UUID *) {
  if (!GattcGotBuffer())
    return FALSE;
  g.gatt_searches.push_back(conn_id);
  return TRUE;
}

// Coexistence.
void BTM_RegisterCoexCback(tBTM_COEX_CBACK *p_callback) {
  g.coex_cb = p_callback;
}
tBTM_STATUS BTM_SetAfhChannelClass(UINT8 *map) {
  // Only the first byte of the map is logged, so changes further along do not show.
  Log("SetAfhChannelClass %02x", map[0]);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetBleChannelClass(UINT8 *map) {
  Log("SetBleChannelClass %02x", map[0]);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetMwsChannParam(UINT8 ctr_id, tHCI_SET_MWS_CHAN_CMD_PARAMS *p) {
  Log("SetMwsChannParam %d %d %04x %04x %d", ctr_id, p->channel_enable, p->rx_center_frequency,
      p->tx_channel_bandwidth, p->channel_type);
  return BTM_SUCCESS;
}
// The duration and type are logged from entry 31 of their arrays, so the caller has to fill them
// that far.
tBTM_STATUS BTM_SetExtFrameConfig(UINT8 ctr_id, tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS *p) {
  Log("SetExtFrameConfig %d %04x %d %04x %d", ctr_id, p->ext_frame_duration, p->ext_num_periods,
      p->duration_array[31], p->type_array[31]);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetMwsSignaling(UINT8 ctr_id, tHCI_SET_MWS_SIGNALING_CMD_PARAMS *) {
  Log("SetMwsSignaling %d", ctr_id);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetMwsTransportLayer(UINT8 ctr_id, tHCI_SET_MWS_TRANSP_LAYER_CMD_PARAMS *) {
  Log("SetMwsTransportLayer %d", ctr_id);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetMwsScanFrequencyTable(UINT8 ctr_id, tHCI_SET_MWS_SCAN_FREQ_TABLE_CMD_PARAMS *) {
  Log("SetMwsScanFrequencyTable %d", ctr_id);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetMwsPatternConfiguration(UINT8 ctr_id, tHCI_SET_MWS_PATTERN_CMD_PARAMS *) {
  Log("SetMwsPatternConfiguration %d", ctr_id);
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_GetMwsTransportLayerConfiguration(UINT8 ctr_id) {
  Log("GetMwsTransportLayerConfiguration %d", ctr_id);
  return BTM_SUCCESS;
}

// The protocols audio registration (started with the system manager) shares between the
// audio modules: no audio module registers in these tests.
void AVDT_Register(tAVDT_REG *, tAVDT_CTRL_CBACK *) {}
void AVDT_Deregister(void) {}
void AVCT_Register(UINT16, UINT16, UINT8) {}
void AVCT_Deregister(void) {}
UINT16 AVRC_AddRecord(UINT16, char *, char *, UINT16, UINT32, UINT16) {
  return 0;
}
UINT16 AVRC_VendorRsp(UINT8, UINT8, tAVRC_MSG_VENDOR *) {
  return 0;
}
// Fails without setting the output buffer, so the caller has no response to send or free.
tAVRC_STS AVRC_BldResponse(UINT8, tAVRC_RESPONSE *, BT_HDR **) {
  return AVRC_STS_BAD_PARAM;
}
// The packet is consumed even though the call fails, so the caller must not free it after the bad
// handle is returned.
UINT16 AVRC_MsgReq(UINT8, UINT8, UINT8, BT_HDR *p_pkt) {
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
  return AVRC_BAD_HANDLE;
}
