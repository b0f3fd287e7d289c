// Link-level fakes of what the application layer's device manager calls below it: the device
// manager of the stack (inquiry, names, settings, links), SDP, the DI extension, GAP and the
// GATT client. Each records its calls and answers as the test sets; the test plays the
// completions through the callbacks recorded here.
#ifndef BTA_FAKES_H
#define BTA_FAKES_H

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_int.h"

namespace btafake {

using Addr = std::array<uint8_t, 6>;

struct State {
  // Device.
  bool device_up = true;
  tBTM_DEV_STATUS_CB *dev_status_cb = nullptr;
  Addr local_addr = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  std::vector<std::string> calls;  // "Name arg arg", in order
  // Links.
  uint16_t num_acl = 0;
  std::set<std::pair<Addr, uint8_t>> acl_up;  // address and transport
  std::vector<Addr> removed_acl;
  std::vector<Addr> deleted_devices;
  // Inquiry and names.
  tBTM_STATUS inquiry_status = BTM_CMD_STARTED;
  tBTM_INQ_RESULTS_CB *inq_results_cb = nullptr;
  tBTM_CMPL_CB *inq_cmpl_cb = nullptr;
  bool inquiry_active = false;
  tBTM_STATUS cancel_inquiry_status = BTM_CMD_STARTED;
  std::vector<tBTM_INQ_INFO> inq_db;  // reserved, pointers stay valid
  std::map<uint16_t, uint8_t> eir;    // answers of BTM_HasInquiryEirService (default unknown)
  tBTM_STATUS name_status = BTM_CMD_STARTED;
  tBTM_CMPL_CB *name_cb = nullptr;
  std::vector<Addr> name_reqs;
  uint8_t dev_type = 1, addr_type = 0;
  std::vector<uint16_t> eir_uuids;  // BTM_GetEirUuidList's list
  // SDP.
  bool sdp_start_ok = true;
  tSDP_DISC_CMPL_CB *sdp_cb = nullptr;
  std::vector<uint16_t> sdp_searches;  // UUIDs searched, in order
  std::set<uint16_t> db_uuids;         // records in the database after a search
  std::set<uint16_t> db_ext_version;   // records that carry the vendor version attribute
  // Databases whose search was cancelled.
  std::vector<tSDP_DISCOVERY_DB *> sdp_cancels;
  uint16_t di_discover_status = SDP_SUCCESS;
  tSDP_DISC_CMPL_CB *di_cb = nullptr;
  uint8_t num_di_records = 0;
  uint16_t set_di_status = SDP_SUCCESS;
  int set_di_calls = 0;
  bool kbt_ok = true;
  // GATT client.
  tBTA_GATTC_CBACK *gattc_cb = nullptr;
  std::vector<Addr> gatt_opens;
  std::vector<uint16_t> gatt_searches;  // connection ids
  std::vector<uint16_t> gatt_closes;
  // Coexistence.
  tBTM_COEX_CBACK *coex_cb = nullptr;
  // Security (bta_sec_fakes.cc).
  const tBTM_APPL_INFO *sec_appl = nullptr;
  tBTM_STATUS bond_status = BTM_CMD_STARTED;
  tBTM_STATUS bond_cancel_status = BTM_CMD_STARTED;
  bool add_ok = true;
  std::map<Addr, std::string> dev_names;  // the names the stack keeps (BTM_SecReadDevName)
  std::map<Addr, uint8_t> authorizing;    // the stack service each device waits to have authorized
  // Vendor-specific commands (parameters as sent, with their completion function) and the
  // vendor-event callbacks registered.
  std::vector<std::vector<uint8_t>> vsc_params;
  std::vector<uint16_t> vsc_opcodes;
  std::vector<tBTM_VSC_CMPL_CB *> vsc_cbs;
  tBTM_STATUS vsc_status = BTM_CMD_STARTED;
  std::vector<tBTM_VS_EVT_CB *> vse_cbs;
  // Lite-stack handover.
  tBTM_STATUS sync_stack_status = BTM_CMD_STARTED;
  tBTM_SYNC_STACK_CBACK sync_stack_cb = nullptr;
  // Lite-stack IPC: application messages sent (BTM_IpcSend bytes, BTM_IpcSendBuf payloads
  // after their event), the link's open and close, the routing handler registered.
  std::vector<std::vector<uint8_t>> ipc_sent;
  std::vector<uint16_t> ipc_buf_events;
  tBTM_SYNC_STACK_CBACK uipc_cb = nullptr;
  int uipc_opens = 0, uipc_closes = 0;
  tBTM_IPC_EVT_CBACK *rt_ipc_cb = nullptr;
  // ACL buffer reservations.
  uint8_t reserve_result = 1;  // L2CAP_RESERVE_DONE
  void (*reserve_cb)(void) = nullptr;
  int reserved = 0;
};

extern State g;
void Reset();
// The stack task's settle run.
void Settle();
Addr ToAddr(const uint8_t *p);
bool Called(const std::string &prefix);
// Records one call ("Name arg arg") in g.calls.
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Adds an inquiry database entry for the address.
tBTM_INQ_INFO *AddInquiry(const Addr &addr);

}  // namespace btafake

#endif
