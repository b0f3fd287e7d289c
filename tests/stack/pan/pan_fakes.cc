// Link-level fakes of the PAN unit tests: see pan_fakes.h.
#include "pan_fakes.h"

#include <cstring>

#include "bta/pan/bta_pan_ci.h"
#include "bta/pan/bta_pan_co.h"
#include "fake_gki.h"
#include "gki/gki.h"
#include "stack/bnep/bnep_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_int.h"

namespace panfake {

// One State, built on first use, joins the two sides of these fakes: helpers that play the peer,
// and wrapped calls and call-outs that record what the stack does. The peer's packets go in
// through the callback table stored by the L2CA_Register wrapper, so StackUp() has to come before
// them. Work the stack posts to its mailbox waits for Run().
State &S() {
  static State s;
  return s;
}

// This forgets the registered callbacks along with the recordings, so BNEP has to register again
// before the peer can act.
void Reset() {
  S() = State();
}

void StackUp(tBTA_PAN_CBACK *p_cback, bool trace, uint8_t flow_mask) {
  static const BD_ADDR kUs = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  Reset();
  // Set after Reset(), which restores the default, and before the enable, which gets the mask
  // through bta_pan_co_init.
  S().flow_mask = flow_mask;
  ZEM_Init();
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  memcpy(btm_cb.devcb.local_addr, kUs, BD_ADDR_LEN);
  sdp_init();
  bta_sys_init();
  BNEP_Init();
  PAN_Init();
  if (!trace) {
    bnep_cb.trace_level = 0;
    pan_cb.trace_level = 0;
  }
  BTA_PanEnable(p_cback);
  Run();
}

// The task service is left as it stands, so that a test can still count outstanding buffers
// afterwards.
void StackDown() {
  BTA_PanDisable();
  Run();
  /* A link whose setup never finished is BNEP's alone and outlives the disable; the next
   * start clears BNEP, so its queued buffers are freed here. */
  for (auto &b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE)
      bnepu_release_bcb(&b);
  btu_stop_timer(&bnep_cb.bnep_tle);
}

void Run() {
  /* As the stack task: the mailbox, then the settle run, again while the settle run posted. */
  do {
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
      bta_sys_event(p);
    btu_process_pend();
  } while (zivo::fake::MboxCount(BTU_TASK, TASK_MBOX_2) != 0);
}

void Second() {
  GKI_update_timer_list(&btu_cb.timer_queue, 1);
  TIMER_LIST_ENT *t;
  while ((t = btu_cb.timer_queue.p_first) != nullptr && t->ticks <= 0) {
    // Taken off the list before its handler runs, so that the handler can start the same entry
    // again, as a resend does. Expired entries of other event types are just removed.
    GKI_remove_from_timer_list(&btu_cb.timer_queue, t);
    if (t->event == BTU_TTYPE_BNEP)
      bnep_process_timeout(t);
  }
  Run();
}

// Null while nothing is registered for the PSM. The peer helpers use the result unchecked.
tL2CAP_APPL_INFO *Reg() {
  return S().reg[BT_PSM_BNEP];
}

void PeerOpens(const uint8_t *addr, uint16_t cid, bool run) {
  BD_ADDR bda;
  memcpy(bda, addr, BD_ADDR_LEN);
  Reg()->pL2CA_ConnectInd_Cb(bda, cid, BT_PSM_BNEP, 1);
  tL2CAP_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = 1691;
  Reg()->pL2CA_ConfigInd_Cb(cid, &cfg);
  // A zeroed block carries result 0, which L2CAP reads as success.
  tL2CAP_CFG_INFO ok = {};
  Reg()->pL2CA_ConfigCfm_Cb(cid, &ok);
  if (run)
    Run();
}

// The buffer passes to the data callback and is not freed here. The 12 bytes of offset plus len
// must fit a pool 3 buffer; no check is made.
static void Deliver(uint16_t cid, const uint8_t *data, size_t len) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
  p->offset = 12;
  p->len = uint16_t(len);
  p->event = 0;
  p->layer_specific = 0;
  if (len != 0)
    memcpy((UINT8 *)(p + 1) + p->offset, data, len);
  Reg()->pL2CA_DataInd_Cb(cid, p);
}

void PeerSends(uint16_t cid, const uint8_t *data, size_t len, bool run) {
  Deliver(cid, data, len);
  if (run)
    Run();
}

void PeerSendsTogether(uint16_t cid, const std::vector<Bytes> &packets) {
  for (const Bytes &b : packets)
    Deliver(cid, b.data(), b.size());
  Run();
}

void FinishSecurity(tBTM_STATUS result) {
  tBTM_SEC_CALLBACK *cb = S().sec_cb;
  // Cleared before the call, because the callback may lead to another held check, whose entry must
  // not be wiped. With nothing held, the function does nothing.
  S().sec_cb = nullptr;
  if (cb)
    cb(S().sec_bda, 0, S().sec_ref, result);
}

}  // namespace panfake

using panfake::S;

extern "C" {

// The linker's wrap option sends calls here by exact symbol name, hence extern "C" and the mangled
// names: 13 is the length of L2CA_Register, and t its UINT16. If a wrapped function's parameters
// change, its name here must change too.
UINT16 __wrap__Z13L2CA_RegistertP16tL2CAP_APPL_INFO(UINT16 psm, tL2CAP_APPL_INFO *p) {
  S().reg[psm] = p;
  return psm;
}
void __wrap__Z15L2CA_Deregistert(UINT16 psm) {
  S().reg.erase(psm);
}
UINT16 __wrap__Z15L2CA_ConnectReqtPh(UINT16 psm, UINT8 *bda) {
  S().connect_reqs.push_back(panfake::Bytes(bda, bda + 6));
  // The first call returns 0x0040. Afterwards next_cid - 1 is the newest channel, which the test
  // must confirm itself.
  return S().next_cid++;
}
BOOLEAN __wrap__Z15L2CA_ConnectRspPhhttt(UINT8 *, UINT8, UINT16, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN __wrap__Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO(UINT16, tL2CAP_CFG_INFO *) {
  return TRUE;
}
BOOLEAN __wrap__Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO(UINT16, tL2CAP_CFG_INFO *p_cfg) {
  S().cfg_rsps.push_back(*p_cfg);
  return TRUE;
}
BOOLEAN __wrap__Z18L2CA_DisconnectReqt(UINT16 cid) {
  // Only noted: no callback tells BNEP that the channel has gone.
  S().disconnects.push_back(cid);
  return TRUE;
}
BOOLEAN __wrap__Z18L2CA_DisconnectRspt(UINT16) {
  return TRUE;
}
UINT8 __wrap__Z14L2CA_DataWritetP6BT_HDR(UINT16 cid, BT_HDR *p) {
  const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
  S().write_count++;
  if (S().keep_writes)
    S().writes.push_back({cid, panfake::Bytes(d, d + p->len)});
  // The fake owns the buffer and frees it whatever write_result says, so the bytes are copied
  // first.
  GKI_freebuf(p);
  return S().write_result;
}
tBTM_STATUS __wrap__Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_(UINT8 *bda, UINT16, BOOLEAN,
                                                                    UINT32, UINT32,
                                                                    tBTM_SEC_CALLBACK *cb,
                                                                    void *ref) {
  // Room for one held check: a later one replaces it.
  if (S().hold_security) {
    S().sec_cb = cb;
    S().sec_ref = ref;
    memcpy(S().sec_bda, bda, 6);
    return BTM_CMD_STARTED;
  }
  // The answer comes inside the request, before the caller sees the return value.
  cb(bda, 0, ref, BTM_SUCCESS);
  return BTM_SUCCESS;
}
tBTM_STATUS __wrap__Z22BTM_SetDiscoverabilityttt(UINT16, UINT16, UINT16) {
  return BTM_SUCCESS;
}
tBTM_STATUS __wrap__Z21BTM_SetConnectabilityttt(UINT16, UINT16, UINT16) {
  return BTM_SUCCESS;
}

}  // extern "C"

/* ---- the PAN service's call-outs ---- */

UINT8 bta_pan_co_init(UINT8 *q_level) {
  *q_level = 20;
  return S().flow_mask;
}
void bta_pan_co_open(UINT32, UINT8, tBTA_PAN_ROLE, tBTA_PAN_ROLE, BD_ADDR) {}
void bta_pan_co_close(UINT32, UINT8) {}
void bta_pan_co_tx_path(UINT32 handle, UINT8 app_id) {
  for (size_t n = 0; n < S().pull_per_call; n++) {
    BD_ADDR src, dst;
    UINT16 protocol = 0;
    BOOLEAN ext = FALSE, forward = FALSE;
    BT_HDR *p_buf = bta_pan_ci_readbuf(handle, src, dst, &protocol, &ext, &forward);
    // Null means no frame is left. With 20 waiting and a limit of 8, one call takes 8 and leaves
    // 12.
    if (p_buf == nullptr)
      break;
    const UINT8 *d = (const UINT8 *)(p_buf + 1) + p_buf->offset;
    S().tx.push_back({handle, app_id, panfake::Bytes(src, src + 6), panfake::Bytes(dst, dst + 6),
                      protocol, ext != 0, forward != 0, panfake::Bytes(d, d + p_buf->len)});
    GKI_freebuf(p_buf);
  }
}
void bta_pan_co_rx_path(UINT32, UINT8) {}
void bta_pan_co_tx_writebuf(UINT32 handle, UINT8 app_id, BD_ADDR src, BD_ADDR dst, UINT16 protocol,
                            BT_HDR *p_buf, BOOLEAN ext, BOOLEAN forward) {
  S().tx_count++;
  const UINT8 *d = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  if (S().keep_tx)
    S().tx.push_back({handle, app_id, panfake::Bytes(src, src + 6), panfake::Bytes(dst, dst + 6),
                      protocol, ext != 0, forward != 0, panfake::Bytes(d, d + p_buf->len)});
  GKI_freebuf(p_buf);
  /* As the platform does: one frame, then flow off until the application took it. */
  bta_pan_ci_tx_flow(handle, FALSE);
  // When off, later frames wait until the test turns the flow on.
  if (S().app_flow_on_after_write)
    bta_pan_ci_tx_flow(handle, TRUE);
}
BOOLEAN bta_pan_co_rx_flow(UINT32 handle, UINT8, BOOLEAN enable) {
  // FALSE tells the service the word was lost. With rx_flow_lose at 2, the first word and its
  // first retry fail, and the second retry is recorded.
  if (S().rx_flow_lose > 0) {
    S().rx_flow_lose--;
    S().rx_flow_lost++;
    return FALSE;
  }
  S().rx_flow.push_back({handle, enable != 0});
  return TRUE;
}
void bta_pan_co_pfilt_ind(UINT32 handle, BOOLEAN indication, BOOLEAN result, UINT16 len, UINT8 *p) {
  // A true result is stored as failed. The fourth value, true here and false for multicast
  // filters, tells the two kinds apart in the shared list.
  S().filt.push_back({handle, indication != 0, result != 0, true,
                      p ? panfake::Bytes(p, p + len) : panfake::Bytes()});
}
void bta_pan_co_mfilt_ind(UINT32 handle, BOOLEAN indication, BOOLEAN result, UINT16 len, UINT8 *p) {
  S().filt.push_back({handle, indication != 0, result != 0, false,
                      p ? panfake::Bytes(p, p + len) : panfake::Bytes()});
}
