/*
 * Stands in for the layers around GATT, so that a test drives the server and client code without a
 * radio or a stack task. The stubs log arguments in the global g and answer from settings the test
 * puts there, such as send_result, sec_flags or enc_return. Input goes the other way: GATT's
 * registrations leave their callbacks in g, and the test calls these to play the peer. Reset must
 * therefore come before gatt_init, or the registered callbacks would be wiped. Outgoing PDUs on
 * both channel kinds end in Record, and Take hands them to the test.
 */
#include "gatt_fakes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

tBTU_CB btu_cb;

namespace fgatt {

State g;

// Assigning a fresh State restores the defaults written in the struct, for example next_lcid 0x40
// and enc_immediate -1. It frees no GATT buffers; FreeServer does that. The settles list lies
// outside State and survives.
void Reset() {
  g = State();
  memset(&btu_cb, 0, sizeof(btu_cb));
}

// Drops the channel id; a test that needs it reads g.sent before calling this.
std::vector<Bytes> Take() {
  std::vector<Bytes> out;
  for (auto &s : g.sent)
    out.push_back(s.bytes);
  g.sent.clear();
  return out;
}

// The map is ordered by entry address, so with several timers of one type the result is the lowest
// address, not the oldest timer.
TIMER_LIST_ENT *Timer(uint16_t type) {
  for (auto &kv : g.timers)
    if (kv.second.first == type)
      return kv.first;
  return nullptr;
}

// Runs at teardown after the links are closed and before the test checks that no GKI buffer is
// outstanding.
void FreeServer() {
  for (auto &elem : gatt_cb.hdl_list)
    if (elem.in_use)
      gatt_free_hdl_buffer(&elem);
  while (!GKI_queue_is_empty(&gatt_cb.srv_chg_clt_q))
    GKI_freebuf(GKI_dequeue(&gatt_cb.srv_chg_clt_q));
  while (!GKI_queue_is_empty(&gatt_cb.pending_new_srv_start_q))
    GKI_freebuf(GKI_dequeue(&gatt_cb.pending_new_srv_start_q));
}

void Expire(TIMER_LIST_ENT *p_tle) {
  // The type has to be read before the erase. The timer must be running, since operator[] would
  // otherwise create an entry with type 0.
  uint16_t type = g.timers[p_tle].first;
  // The entry goes before the handler runs, so a timer that the handler starts again stays
  // recorded.
  g.timers.erase(p_tle);
  p_tle->in_use = FALSE;
  if (type == BTU_TTYPE_ATT_WAIT_FOR_RSP)
    gatt_rsp_timeout(p_tle);
  else
    gatt_ind_ack_timeout(p_tle);
}

// Takes ownership of p_buf and frees it whatever the result. Only L2CAP_DW_FAILED leaves the PDU
// out of the log; any other result counts as sent. The payload starts offset bytes behind the
// header: offset 8 and len 3 record bytes 8 to 10.
static uint16_t Record(uint16_t cid, BT_HDR *p_buf) {
  if (g.send_result != L2CAP_DW_FAILED) {
    UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
    g.sent.push_back({cid, Bytes(p, p + p_buf->len)});
  }
  GKI_freebuf(p_buf);
  return g.send_result;
}

}  // namespace fgatt

using fgatt::g;

/* L2CAP. */
BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, tL2CAP_FIXED_CHNL_REG *p_freg) {
  // Kept by value, so the test can call the connection and data callbacks later.
  g.fixed = *p_freg;
  g.fixed_registered = fixed_cid == L2CAP_ATT_CID;
  return TRUE;
}
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO *p_cb_info) {
  g.registered_psm = psm;
  g.appl = *p_cb_info;
  return psm;
}
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda) {
  // Refused attempts are counted too.
  g.fixed_connects++;
  return !g.refuse_fixed_connect;
}
UINT16 L2CA_SendFixedChnlData(UINT16 fixed_cid, BD_ADDR rem_bda, BT_HDR *p_buf) {
  return fgatt::Record(fixed_cid, p_buf);
}
BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda) {
  g.fixed_removes++;
  return TRUE;
}
BOOLEAN L2CA_SetFixedChannelTout(BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout) {
  g.fixed_touts.push_back({fixed_cid, idle_tout});
  return TRUE;
}
BOOLEAN L2CA_CancelBleConnectReq(BD_ADDR rem_bda) {
  return FALSE;
}
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(BD_ADDR bd_addr, UINT16 timeout, tBT_TRANSPORT transport) {
  g.link_touts.push_back(timeout);
  return TRUE;
}
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global) {
  return TRUE;
}
UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR bd_addr) {
  // Ids count up from 0x40: the first request gets 0x40, the second 0x41.
  g.connect_reqs.push_back(g.next_lcid);
  return g.next_lcid++;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  g.connect_rsps.push_back({lcid, result});
  return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  g.config_reqs.push_back({cid, *p_cfg});
  return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  g.config_rsps.push_back(cid);
  return TRUE;
}
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  g.disconnect_reqs.push_back(cid);
  return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
  return TRUE;
}
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR *p_data) {
  return (UINT8)fgatt::Record(cid, p_data);
}
UINT16 L2CA_GetDisconnectReason(BD_ADDR remote_bda, tBT_TRANSPORT transport) {
  return 0;
}
void l2cble_set_fix_chnl_tx_data_len(BD_ADDR remote_bda, UINT16 fix_cid, UINT16 tx_mtu) {
  g.tx_data_lens.push_back(tx_mtu);
}

/* Device manager. */
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  return TRUE;
}
/* No device records nor inquiry entries: an LE open records its peer as an LE device. */
tBTM_SEC_DEV_REC *btm_find_dev(const BD_ADDR bd_addr) {
  return NULL;
}
tBTM_INQ_INFO *BTM_InqDbRead(const BD_ADDR p_bda) {
  return NULL;
}
BOOLEAN BTM_SecAddBleDevice(BD_ADDR bd_addr, BD_NAME bd_name, UINT8 dev_type,
                            tBLE_ADDR_TYPE addr_type) {
  return TRUE;
}
UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda, UINT8 transport) {
  return g.acl_up ? 0x0040 : 0xFFFF;
}
BOOLEAN btm_sec_is_a_bonded_dev(BD_ADDR bda) {
  return FALSE;
}
BOOLEAN BTM_GetSecurityFlagsByTransport(BD_ADDR bd_addr, UINT8 *p_sec_flags, UINT8 transport) {
  *p_sec_flags = g.sec_flags;
  return TRUE;
}
BOOLEAN BTM_BleUpdateBgConnDev(BOOLEAN add_remove, BD_ADDR remote_bda) {
  // Copies the six address bytes, so the log does not depend on the caller's array.
  g.bg_conn_calls.push_back(
      {add_remove != FALSE, std::vector<uint8_t>(remote_bda, remote_bda + 6)});
  return TRUE;
}
BOOLEAN BTM_BleUpdateAdvWhitelist(BOOLEAN add_remove, BD_ADDR remote_bda) {
  g.adv_wl_calls.push_back({add_remove != FALSE, std::vector<uint8_t>(remote_bda, remote_bda + 6)});
  return TRUE;
}
BOOLEAN BTM_BleUpdateAdvFilterPolicy(UINT8 adv_policy) {
  g.filter_policies.push_back(adv_policy);
  return TRUE;
}
UINT16 BTM_ReadConnectability(UINT16 *p_window, UINT16 *p_interval) {
  *p_window = 0x12;
  *p_interval = 0x800;
  return g.connectability;
}
tBTM_STATUS btm_ble_set_connectability(UINT16 combined_mode) {
  g.connectability_set.push_back(combined_mode);
  return BTM_SUCCESS;
}

UINT8 BTM_BleReadSecKeySize(BD_ADDR bd_addr, UINT8 transport) {
  return g.key_size;
}
void btm_ble_link_sec_check(BD_ADDR bd_addr, tBTM_LE_AUTH_REQ auth_req,
                            tBTM_BLE_SEC_REQ_ACT *p_sec_req_act) {
  *p_sec_req_act = g.link_sec_req_act;
}
BOOLEAN btm_ble_get_enc_key_type(BD_ADDR bd_addr, UINT8 *p_key_types) {
  *p_key_types = g.key_types;
  return TRUE;
}
tBTM_STATUS BTM_SetEncryption(BD_ADDR bd_addr, UINT8 transport, tBTM_SEC_CBACK *p_callback,
                              void *p_ref_data) {
  // Logs the first byte behind p_ref_data as the request, or 0 when there is none.
  g.enc_reqs.push_back({transport, p_ref_data ? *(UINT8 *)p_ref_data : (uint8_t)0});
  // Stored before the callback can run, so a request made from inside it leaves its own values
  // here. With enc_immediate at -1 the test calls enc_cb itself to end the encryption.
  g.enc_cb = p_callback;
  g.enc_ref = p_ref_data;
  if (g.enc_immediate >= 0 && p_callback)
    (*p_callback)(bd_addr, transport, p_ref_data, (tBTM_STATUS)g.enc_immediate);
  return g.enc_return;
}
BOOLEAN BTM_BleDataSignature(BD_ADDR bd_addr, UINT8 *p_text, UINT16 len, BLE_SIGNATURE signature) {
  // Logged before sign_ok is looked at, so a refused signing shows up as well.
  g.signed_data.push_back(fgatt::Bytes(p_text, p_text + len));
  if (!g.sign_ok)
    return FALSE;
  // A recognisable pattern, 0xA0, 0xA1 and so on, that tests expect at the end of the signed PDU.
  for (int i = 0; i < BTM_BLE_SIGNATURE_LEN; i++)
    signature[i] = (UINT8)(0xA0 + i);
  return TRUE;
}
BOOLEAN BTM_BleVerifySignature(BD_ADDR bd_addr, UINT8 *p_orig, UINT16 len, UINT32 counter,
                               UINT8 *p_comp) {
  // The signature in p_comp is not compared; verify_ok alone decides.
  g.verified.push_back({fgatt::Bytes(p_orig, p_orig + len), counter});
  return g.verify_ok;
}

/* SDP. */
UINT32 SDP_CreateRecord(void) {
  g.sdp[g.next_sdp] = {};
  return g.next_sdp++;
}
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
  // Only marked, so a test can still inspect the record after its service stops.
  g.sdp[handle].deleted = true;
  return TRUE;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, UINT16 *p_service_uuids) {
  g.sdp[handle].class16.assign(p_service_uuids, p_service_uuids + num_services);
  return TRUE;
}
BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, UINT8 type[], UINT8 len[],
                        UINT8 *p_val[]) {
  for (UINT16 i = 0; i < num_elem; i++) {
    // Each element adds its type byte and then its value, without the length: one 128-bit UUID
    // gives 17 bytes.
    g.sdp[handle].class_seq.push_back(type[i]);
    g.sdp[handle].class_seq.insert(g.sdp[handle].class_seq.end(), p_val[i], p_val[i] + len[i]);
  }
  return TRUE;
}
BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, tSDP_PROTOCOL_ELEM *p_elem_list) {
  g.sdp[handle].proto.assign(p_elem_list, p_elem_list + num_elem);
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, UINT16 *p_uuids) {
  g.sdp[handle].browse.assign(p_uuids, p_uuids + num_uuids);
  return TRUE;
}

/* Timers of the stack task. */
void btu_start_timer(TIMER_LIST_ENT *p_tle, UINT16 type, UINT32 timeout) {
  // Starting a running timer again replaces its type and timeout. No time passes here; a timer
  // fires only through Expire.
  g.timers[p_tle] = {type, timeout};
  p_tle->in_use = TRUE;
}
/* The stack task's settle run: the test runs it with btu_process_pend. */
static std::vector<tBTU_SETTLE_CBACK *> settles;
void btu_register_settle(tBTU_SETTLE_CBACK *p_cb) {
  // The list outlives a single test, so this check keeps a callback registered again from running
  // twice per pass.
  if (std::find(settles.begin(), settles.end(), p_cb) == settles.end())
    settles.push_back(p_cb);
}
void btu_process_pend(void) {
  for (tBTU_SETTLE_CBACK *p : settles)
    p();
}
// Does nothing: settle callbacks run only when btu_process_pend is called.
void btu_pend_retry(void) {}
void btu_stop_timer(TIMER_LIST_ENT *p_tle) {
  // Erasing a timer that is not running changes nothing, so stopping twice is fine.
  g.timers.erase(p_tle);
  p_tle->in_use = FALSE;
}
