// The link-level fakes of the health module's unit tests: see bta_hl_fakes.h.
#include "bta_hl_fakes.h"

#include <cstring>
#include <memory>

#include "bta/hl/bta_hl_co.h"
#include "bta/sys/bta_sys.h"
#include "bta/sys/bta_sys_ci.h"
#include "gki/gki.h"

// Stands in for the MCAP, L2CAP, system manager and call-out functions the health module calls, so
// its unit tests run without a real stack. Calls are logged in one shared State, and the answers
// come from tables in that State which a test fills beforehand. Messages for the module take one
// of two paths: ordinary ones go to a task mailbox, while call-in answers held in a place are
// passed straight to the module's event handler when the test runs btu_process_pend. State
// outlives a single test, so Reset has to run between tests.
UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

/* The call-ins' kept answers, as the system manager keeps them (bta/sys/bta_sys_ci.h): from the
 * pools while none is kept, else in a place of their own, handed to the module in place and in
 * order by the settle run; an answer whose request ended is forgotten. */
namespace {
// The room is aligned for any type because it is used as a BT_HDR with its event data behind it. A
// place is not ready from bta_sys_ci_getbuf until bta_sys_ci_send.
struct CiPlace {
  alignas(max_align_t) UINT8 room[BTA_SYS_LOCAL_MSG_MAX];
  tBTA_SYS_CI_KEY key;
  bool ready;
};
// Each place is allocated separately, so the message pointer given to a caller stays valid when
// the vector grows or earlier places are erased.
std::vector<std::unique_ptr<CiPlace>> &CiPlaces() {
  static std::vector<std::unique_ptr<CiPlace>> p;
  return p;
}
// Stops at the first place not yet sent, even if later ones are ready: with A unsent and B ready,
// B waits for A.
void CiSettle() {
  while (!CiPlaces().empty() && CiPlaces().front()->ready) {
    // Taken off the list before the handler runs, because the handler may itself ask for, send or
    // drop answers and so change the list. The local pointer keeps the message alive until the
    // handler returns.
    std::unique_ptr<CiPlace> p = std::move(CiPlaces().front());
    CiPlaces().erase(CiPlaces().begin());
    bta_hl_hdl_event((BT_HDR *)p->room);
  }
}
}  // namespace
// While any place is kept, the pool is not tried even if it has buffers, otherwise a newer answer
// would overtake the kept ones. Null means this key already holds a place.
void *bta_sys_ci_getbuf(UINT16 size, UINT16 event, UINT16 layer_specific, tBTA_SYS_CI_KEY key) {
  BT_HDR *p_msg = CiPlaces().empty() ? (BT_HDR *)GKI_getbuf(size) : nullptr;
  if (p_msg == nullptr) {
    for (const auto &p : CiPlaces())
      if (p->key == key)
        return nullptr; /* one kept for the record already */
    CiPlaces().push_back(std::make_unique<CiPlace>());
    CiPlaces().back()->key = key;
    CiPlaces().back()->ready = false;
    p_msg = (BT_HDR *)CiPlaces().back()->room;
    // From here size is the length to clear, so the whole room is zeroed and not just the part
    // asked for.
    size = BTA_SYS_LOCAL_MSG_MAX;
    btu_register_settle(CiSettle);
  }
  memset(p_msg, 0, size);
  p_msg->event = event;
  p_msg->layer_specific = layer_specific;
  return p_msg;
}
// A kept message is recognised by its address and only marked, to be delivered by CiSettle;
// anything else came from the pool and is posted to the mailbox.
void bta_sys_ci_send(void *p_msg) {
  for (const auto &p : CiPlaces())
    if (p_msg == p->room) {
      p->ready = true;
      return;
    }
  bta_sys_sendmsg(p_msg);
}
// Removes the key's place whether or not it was sent, so a pointer from bta_sys_ci_getbuf for that
// key must not be used afterwards. Dropping an unsent front place also unblocks those behind it.
void bta_sys_ci_drop(tBTA_SYS_CI_KEY key) {
  auto &v = CiPlaces();
  for (auto it = v.begin(); it != v.end();)
    it = (*it)->key == key ? v.erase(it) : it + 1;
}
BOOLEAN bta_sys_ci_kept(void) {
  return !CiPlaces().empty();
}

namespace hlfake {

State &F() {
  static State s;
  return s;
}

// The settle callback stays registered, which is harmless since CiSettle does nothing on an empty
// list.
void Reset() {
  F() = State();
  CiPlaces().clear();
  sdpfake::Reset();
}

// The swap empties the log, so each take shows only the calls made since the previous one.
std::vector<McaCall> TakeMca() {
  std::vector<McaCall> out;
  out.swap(F().mca_calls);
  return out;
}

// Logs the call even when it is set to fail. A result set under the function's name applies to
// every later call until the test changes it.
static tMCA_RESULT Record(const char *fn, std::vector<unsigned> args) {
  F().mca_calls.push_back({fn, std::move(args)});
  auto it = F().mca_result.find(fn);
  return it == F().mca_result.end() ? MCA_SUCCESS : it->second;
}

}  // namespace hlfake

using hlfake::F;
using hlfake::Record;

UINT16 MCA_GetL2CapChannel(tMCA_DL mdl) {
  auto it = F().lcid_of_mdl.find(mdl);
  return it == F().lcid_of_mdl.end() ? 0 : it->second;
}

// Only the low 8 bits of the handle select the entry, so 0x0102 is looked up as 2. Handles not in
// the table belong to registration 1.
static tMCA_HANDLE RegOf(const std::map<uint8_t, tMCA_HANDLE> &m, uint32_t handle) {
  auto it = m.find((uint8_t)handle);
  return it == m.end() ? 1 : it->second;
}
tMCA_HANDLE MCA_ClRegistration(tMCA_CL mcl) {
  return RegOf(F().reg_of_cl, mcl);
}
tMCA_HANDLE MCA_DlRegistration(tMCA_DL mdl) {
  return RegOf(F().reg_of_dl, mdl);
}

// Responses go to their own list, not the one TakeMca returns; only whether a channel
// configuration was given is kept, not its contents.
tMCA_RESULT MCA_CreateMdlRsp(tMCA_CL mcl, tMCA_DEP dep, UINT16 mdl_id, UINT8 cfg, UINT8 rsp_code,
                             const tMCA_CHNL_CFG *p_cfg) {
  F().mca_rsps.push_back({false, mcl, dep, mdl_id, cfg, rsp_code, p_cfg != nullptr});
  auto it = F().mca_result.find("MCA_CreateMdlRsp");
  return it == F().mca_result.end() ? MCA_SUCCESS : it->second;
}

tMCA_RESULT MCA_ReconnectMdlRsp(tMCA_CL mcl, tMCA_DEP dep, UINT16 mdl_id, UINT8 rsp_code,
                                const tMCA_CHNL_CFG *p_cfg) {
  F().mca_rsps.push_back({true, mcl, dep, mdl_id, 0, rsp_code, p_cfg != nullptr});
  auto it = F().mca_result.find("MCA_ReconnectMdlRsp");
  return it == F().mca_result.end() ? MCA_SUCCESS : it->second;
}

tMCA_HANDLE MCA_Register(tMCA_REG *p_reg, tMCA_CTRL_CBACK *) {
  if (Record("MCA_Register", {p_reg->ctrl_psm, p_reg->data_psm}) != MCA_SUCCESS)
    return 0;
  F().regs.push_back(*p_reg);
  uint8_t h = F().next_reg_handle++;
  // The value counts the data endpoints handed out for this registration, and MCA_CreateDep
  // numbers them from it.
  F().live_regs[h] = 0;
  return h;
}

void MCA_Deregister(tMCA_HANDLE handle) {
  Record("MCA_Deregister", {handle});
  F().live_regs.erase(handle);
}

/* The echo endpoint is 0; data endpoints are numbered 1 to 4 per registration. */
tMCA_RESULT MCA_CreateDep(tMCA_HANDLE handle, tMCA_DEP *p_dep, tMCA_CS *p_cs) {
  tMCA_RESULT r = Record("MCA_CreateDep", {handle, p_cs->type});
  auto it = F().live_regs.find(handle);
  if (r != MCA_SUCCESS || it == F().live_regs.end())
    return r != MCA_SUCCESS ? r : MCA_BAD_HANDLE;
  if (p_cs->type == 0) {
    *p_dep = 0;
    return MCA_SUCCESS;
  }
  // The first data endpoint raises the count from 0 to 1 and gets number 1. MCA_DeleteDep does not
  // lower the count, so numbers are not reused within a registration.
  if (it->second >= MCA_NUM_DEPS - 1)
    return MCA_NO_RESOURCES;
  *p_dep = (tMCA_DEP)++it->second;
  return MCA_SUCCESS;
}

tMCA_RESULT MCA_DeleteDep(tMCA_HANDLE handle, tMCA_DEP dep) {
  return Record("MCA_DeleteDep", {handle, dep});
}
tMCA_RESULT MCA_ConnectReq(tMCA_HANDLE handle, BD_ADDR, UINT16 ctrl_psm, UINT16 sec_mask) {
  return Record("MCA_ConnectReq", {handle, ctrl_psm, sec_mask});
}
tMCA_RESULT MCA_DisconnectReq(tMCA_CL mcl) {
  return Record("MCA_DisconnectReq", {mcl});
}
tMCA_RESULT MCA_CreateMdl(tMCA_CL mcl, tMCA_DEP dep, UINT16 data_psm, UINT16 mdl_id,
                          UINT8 peer_dep_id, UINT8 cfg, const tMCA_CHNL_CFG *) {
  return Record("MCA_CreateMdl", {mcl, dep, data_psm, mdl_id, peer_dep_id, cfg});
}
tMCA_RESULT MCA_ReconnectMdl(tMCA_CL mcl, tMCA_DEP dep, UINT16 data_psm, UINT16 mdl_id,
                             const tMCA_CHNL_CFG *) {
  return Record("MCA_ReconnectMdl", {mcl, dep, data_psm, mdl_id});
}
tMCA_RESULT MCA_DataChnlCfg(tMCA_CL mcl, const tMCA_CHNL_CFG *p_chnl_cfg) {
  F().chnl_cfgs.push_back(*p_chnl_cfg);
  return Record("MCA_DataChnlCfg", {mcl, p_chnl_cfg->fcr_opt.mode});
}
tMCA_RESULT MCA_Abort(tMCA_CL mcl) {
  return Record("MCA_Abort", {mcl});
}
tMCA_RESULT MCA_Delete(tMCA_CL mcl, UINT16 mdl_id) {
  return Record("MCA_Delete", {mcl, mdl_id});
}
tMCA_RESULT MCA_CloseReq(tMCA_DL mdl) {
  return Record("MCA_CloseReq", {mdl});
}
/* A packet MCAP takes is kept as bytes and freed; one refused by L2CAP is freed unkept. */
tMCA_RESULT MCA_WriteReq(tMCA_DL mdl, BT_HDR *p_pkt) {
  tMCA_RESULT r = Record("MCA_WriteReq", {mdl, p_pkt->len});
  if (r == MCA_SUCCESS) {
    // The payload starts offset bytes past the header: with offset 9 and len 3, bytes 9 to 11 are
    // kept. They must be copied before the buffer is freed below.
    const UINT8 *p = (const UINT8 *)(p_pkt + 1) + p_pkt->offset;
    F().written.emplace_back(p, p + p_pkt->len);
  }
  // On any other result the packet is not freed here and remains the caller's.
  if (r == MCA_SUCCESS || r == MCA_WRITE_FAIL)
    GKI_freebuf(p_pkt);
  return r;
}

UINT16 L2CA_AllocatePSM(void) {
  UINT16 psm = F().next_psm;
  // Steps by two because L2CAP requires PSM values to be odd: 0x1001 is followed by 0x1003.
  F().next_psm = (UINT16)(psm + 2);
  return psm;
}

// The pointers handed back lead into the test's own table, so they last only as long as the entry.
// For an unknown channel the outputs are left untouched.
BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, tL2CAP_CFG_INFO **pp_our, tL2CAP_CH_CFG_BITS *p_our_bits,
                              tL2CAP_CFG_INFO **pp_peer, tL2CAP_CH_CFG_BITS *p_peer_bits) {
  auto it = F().live.find(lcid);
  if (it == F().live.end())
    return FALSE;
  *pp_our = &it->second.ours;
  *p_our_bits = it->second.our_bits;
  *pp_peer = &it->second.peers;
  *p_peer_bits = it->second.peer_bits;
  return TRUE;
}

void bta_sys_add_uuid(UINT16 uuid16) {
  F().added_uuids.push_back(uuid16);
}
void bta_sys_remove_uuid(UINT16 uuid16) {
  F().removed_uuids.push_back(uuid16);
}
void bta_sys_register(UINT8 id, const tBTA_SYS_REG *) {
  F().sys_regs.push_back({id, true});
}
void bta_sys_deregister(UINT8 id) {
  F().sys_regs.push_back({id, false});
}
void bta_sys_conn_open(UINT8, UINT8 app_id, BD_ADDR) {
  F().conns.push_back({true, app_id});
}
void bta_sys_conn_close(UINT8, UINT8 app_id, BD_ADDR) {
  F().conns.push_back({false, app_id});
}

void utl_freebuf(void **p) {
  if (*p != nullptr) {
    GKI_freebuf(*p);
    *p = nullptr;
  }
}

/* Messages to the module go to the stack task's application mailbox, read by the test. */
void bta_sys_sendmsg(void *p_msg) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_2, p_msg);
}

/* Call-outs answering from the test's table. */
BOOLEAN bta_hl_co_get_num_of_mdep(UINT8 app_id, UINT8 *p_num) {
  auto it = F().mdeps.find(app_id);
  if (it == F().mdeps.end())
    return FALSE;
  *p_num = (UINT8)it->second.size();
  return TRUE;
}
BOOLEAN bta_hl_co_advrtise_source_sdp(UINT8 app_id) {
  F().advertise_asked.push_back(app_id);
  return F().advertise_source;
}
BOOLEAN bta_hl_co_get_mdep_config(UINT8 app_id, UINT8 mdep_idx, UINT8, tBTA_HL_MDEP_ID,
                                  tBTA_HL_MDEP_CFG *p_cfg) {
  F().mdep_cfg_asked.push_back({app_id, mdep_idx});
  auto it = F().mdeps.find(app_id);
  // Index 0 is refused and the table is read from 1: with two entries, index 2 reads the second
  // and index 3 fails.
  if (it == F().mdeps.end() || mdep_idx == 0 || mdep_idx > it->second.size())
    return FALSE;
  *p_cfg = it->second[mdep_idx - 1];
  return TRUE;
}
BOOLEAN bta_hl_co_get_echo_config(UINT8, tBTA_HL_ECHO_CFG *p_echo_cfg) {
  p_echo_cfg->max_rx_apdu_size = 100;
  p_echo_cfg->max_tx_apdu_size = 100;
  return TRUE;
}
void bta_hl_co_save_mdl(UINT8 app_id, UINT8 item_idx, tBTA_HL_MDL_CFG *p_mdl_cfg) {
  F().saved.push_back({item_idx, *p_mdl_cfg});
  F().save_app_ids.push_back(app_id);
}
void bta_hl_co_delete_mdl(UINT8 app_id, UINT8 item_idx) {
  F().deleted.push_back(item_idx);
  F().delete_app_ids.push_back(app_id);
}
// buffer_size counts entries, not bytes. Unused entries are left zeroed, stored ones beyond the
// buffer are ignored, and an application with nothing stored still gets TRUE.
BOOLEAN bta_hl_co_load_mdl_config(UINT8 app_id, UINT8 buffer_size, tBTA_HL_MDL_CFG *p_mdl_buf) {
  memset(p_mdl_buf, 0, buffer_size * sizeof(*p_mdl_buf));
  auto it = F().stored.find(app_id);
  if (it != F().stored.end())
    for (size_t i = 0; i < it->second.size() && i < buffer_size; i++)
      p_mdl_buf[i] = it->second[i];
  return TRUE;
}
// Only the request is logged, with the buffer's address; nothing is written to the buffer and no
// answer is sent from here.
void bta_hl_co_get_tx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 buf_size,
                           UINT8 *p_buf, UINT16 evt) {
  F().co_calls.push_back({"get_tx_data", app_id, mdl_handle, buf_size, evt, p_buf});
}
void bta_hl_co_put_rx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 data_size,
                           UINT8 *p_data, UINT16 evt) {
  F().co_calls.push_back({"put_rx_data", app_id, mdl_handle, data_size, evt, p_data});
}
void bta_hl_co_get_echo_data(UINT8 app_id, tBTA_HL_MCL_HANDLE mcl_handle, UINT16 buf_size,
                             UINT8 *p_buf, UINT16 evt) {
  F().co_calls.push_back({"get_echo_data", app_id, mcl_handle, buf_size, evt, p_buf});
}
void bta_hl_co_put_echo_data(UINT8 app_id, tBTA_HL_MCL_HANDLE mcl_handle, UINT16 data_size,
                             UINT8 *p_data, UINT16 evt) {
  F().co_calls.push_back({"put_echo_data", app_id, mcl_handle, data_size, evt, p_data});
}

/* The stack task's settle run, which the test runs with btu_process_pend. */
static std::vector<tBTU_SETTLE_CBACK *> &Settles() {
  static std::vector<tBTU_SETTLE_CBACK *> s;
  return s;
}
void btu_register_settle(tBTU_SETTLE_CBACK *p_cb) {
  for (tBTU_SETTLE_CBACK *p : Settles())
    if (p == p_cb)
      return;
  Settles().push_back(p_cb);
}
// Callbacks stay registered after a run, so each later call runs them again.
void btu_process_pend(void) {
  for (tBTU_SETTLE_CBACK *p : Settles())
    p();
}
