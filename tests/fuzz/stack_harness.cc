#include "stack_harness.h"

#include <cstring>

#include "disp/hcidisp.h"
#include "fake_gki.h"
#include "l2cap_stack.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

namespace zivo::fuzz {

namespace {

const UINT16 kPsm = 0x1003;

UINT8 g_mode = L2CAP_FCR_BASIC_MODE;
UINT8 g_tx_win = 0;

void ConnectInd(BD_ADDR a, UINT16 cid, UINT16 psm, UINT8 id) {
  tL2CAP_CFG_INFO req = {};
  if (g_mode == L2CAP_FCR_BASIC_MODE) {
    L2CA_ConnectRsp(a, id, cid, L2CAP_CONN_OK, 0);
  } else {
    /* Basic mode allowed as well: a peer refusing our mode makes us fall back to it. */
    tL2CAP_ERTM_INFO info = {g_mode,          UINT8(1 << g_mode | L2CAP_FCR_CHAN_OPT_BASIC),
                             HCI_ACL_POOL_ID, HCI_ACL_POOL_ID,
                             HCI_ACL_POOL_ID, HCI_ACL_POOL_ID};
    L2CA_ErtmConnectRsp(a, id, cid, L2CAP_CONN_OK, 0, &info);
    req.fcr_present = TRUE;
    req.fcr.mode = g_mode;
    req.fcr.tx_win_sz = g_tx_win;
    req.fcr.max_transmit = 3;
  }
  L2CA_ConfigReq(cid, &req);
}
void ConnectCfm(UINT16 cid, UINT16 result) {}
void ConfigInd(UINT16 cid, tL2CAP_CFG_INFO *p) {
  p->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(cid, p);
}
void ConfigCfm(UINT16 cid, tL2CAP_CFG_INFO *p) {}
void DisconnectInd(UINT16 cid, BOOLEAN ack) {
  if (ack)
    L2CA_DisconnectRsp(cid);
}
void DisconnectCfm(UINT16 cid, UINT16 result) {}
void DataInd(UINT16 cid, BT_HDR *p) {
  GKI_freebuf(p);
}
void Congestion(UINT16 cid, BOOLEAN congested) {}

tL2CAP_APPL_INFO g_appl;
std::vector<std::vector<uint8_t>> g_sent;
bool g_hold_credits;
std::vector<uint16_t> g_held; /* handles of the packets whose buffers the controller keeps */

/* Number of Completed Packets for one packet of `handle`. */
void Complete(uint16_t handle) {
  uint8_t done[5] = {1, uint8_t(handle), uint8_t((handle >> 8) & 0x0F), 1, 0};
  l2c_link_process_num_completed_pkts(done);
}

}  // namespace

void StackStart(bool with_link) {
  zivo::test::L2capStackInit();
  g_sent.clear();
  g_hold_credits = false;
  g_held.clear();
  g_mode = L2CAP_FCR_BASIC_MODE;
  g_tx_win = 0;
  /* No security on the protocol's PSM, registered before it registers with L2CAP. */
  BTM_SetSecurityLevel(TRUE, "fuzz", 40, BTM_SEC_NONE, kPsm, 0, 0);
  BTM_SetSecurityLevel(FALSE, "fuzz", 40, BTM_SEC_NONE, kPsm, 0, 0);
  g_appl = {};
  g_appl.pL2CA_ConnectInd_Cb = ConnectInd;
  g_appl.pL2CA_ConnectCfm_Cb = ConnectCfm;
  g_appl.pL2CA_ConfigInd_Cb = ConfigInd;
  g_appl.pL2CA_ConfigCfm_Cb = ConfigCfm;
  g_appl.pL2CA_DisconnectInd_Cb = DisconnectInd;
  g_appl.pL2CA_DisconnectCfm_Cb = DisconnectCfm;
  g_appl.pL2CA_DataInd_Cb = DataInd;
  g_appl.pL2CA_CongestionStatus_Cb = Congestion;
  L2CA_Register(kPsm, &g_appl);
  if (with_link) {
    BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
    l2c_link_hci_conn_req(a);
    l2c_link_hci_conn_comp(0, kAclHandle, a);
  }
  StackDispatch();
}

void StackDispatch() {
  /* What the stack left for its task's next pass (held security requests served after an
   * abort, say) runs first. */
  btu_process_quick_due();
  /* Bounded: a message may make the stack post another. */
  for (int i = 0; i < 256; i++) {
    BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0);
    if (p == nullptr)
      break;
    switch (p->event & BT_EVT_MASK) {
      case BT_EVT_TO_BTU_HCI_EVT:
        btu_hcif_process_event(UINT8(p->event & BT_SUB_EVT_MASK), p);
        GKI_freebuf(p);
        break;
      case BT_EVT_TO_BTU_HCI_ACL:
        /* As the transport does, the signalling decoder sees each received packet first. */
        DispL2CCmd(p, TRUE);
        l2c_rcv_acl_data(p);
        break;
      case BT_EVT_TO_BTU_HCI_SCO:
        btm_route_sco_data(p);
        break;
      default:
        GKI_freebuf(p);
        break;
    }
  }
  /* The controller takes every ACL packet and gives its credit back at once. */
  for (int i = 0; i < 256; i++) {
    BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2);
    if (p == nullptr)
      break;
    const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
    bool acl = p->event != BT_EVT_TO_LM_HCI_CMD && p->len >= 4;
    uint16_t handle = acl ? uint16_t(d[0] | (d[1] & 0x0F) << 8) : 0;
    if (acl)
      DispL2CCmd(p, FALSE);
    if (acl && g_sent.size() < 64)
      g_sent.emplace_back(d, d + p->len);
    GKI_freebuf(p);
    if (acl && g_hold_credits)
      g_held.push_back(handle);
    else if (acl)
      Complete(handle);
  }
}

void StackHoldCredits(bool hold) {
  g_hold_credits = hold;
  if (hold)
    return;
  std::vector<uint16_t> held;
  held.swap(g_held);
  for (uint16_t h : held)
    Complete(h);
}

void StackHciEvent(uint8_t code, const std::vector<uint8_t> &params) {
  size_t n = params.size() > 255 ? 255 : params.size();
  BT_HDR *p = (BT_HDR *)GKI_getbuf(UINT16(BT_HDR_SIZE + 2 + n));
  if (p == nullptr)
    return;
  UINT8 *d = (UINT8 *)(p + 1);
  d[0] = code;
  d[1] = UINT8(n);
  if (n != 0)
    memcpy(d + 2, params.data(), n);
  p->offset = 0;
  p->len = UINT16(2 + n);
  p->event = BT_EVT_TO_BTU_HCI_EVT;
  btu_hcif_process_event(0, p);
  GKI_freebuf(p);
}

std::vector<std::vector<uint8_t>> StackTakeSent() {
  std::vector<std::vector<uint8_t>> out;
  out.swap(g_sent);
  return out;
}

void StackSetChannelMode(uint8_t mode, uint8_t tx_win) {
  g_mode = mode;
  g_tx_win = tx_win;
}

void StackReregister(uint16_t sec_level) {
  L2CA_Deregister(kPsm);
  BTM_SetSecurityLevel(FALSE, "fuzz", 40, sec_level, kPsm, 0, 0);
  L2CA_Register(kPsm, &g_appl);
}

namespace {

/* One signalling command from the peer, whole in one ACL packet on the link. */
void PeerSig(uint8_t code, uint8_t id, const std::vector<uint8_t> &data) {
  const uint16_t l2_len = uint16_t(4 + data.size()), hci_len = uint16_t(4 + l2_len);
  std::vector<uint8_t> b{uint8_t(kAclHandle),
                         uint8_t((kAclHandle >> 8) | 0x20),
                         uint8_t(hci_len),
                         uint8_t(hci_len >> 8),
                         uint8_t(l2_len),
                         uint8_t(l2_len >> 8),
                         0x01,
                         0x00,
                         code,
                         id,
                         uint8_t(data.size()),
                         uint8_t(data.size() >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  StackAclPacket(b.data(), uint16_t(b.size()));
}

}  // namespace

uint16_t StackOpenChannel(const std::vector<uint8_t> &peer_options,
                          const std::vector<uint8_t> &rsp_options) {
  PeerSig(0x02, 0x40, {0x03, 0x10, 0x70, 0x00});
  for (const std::vector<uint8_t> &a : StackTakeSent())
    if (a.size() >= 12 && a[6] == 1 && a[7] == 0 && a[8] == 0x0A)
      PeerSig(0x0B, a[9], {0x02, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00});
  for (tL2C_CCB &c : l2cb.ccb_pool) {
    if (!c.in_use || c.remote_cid != 0x0070)
      continue;
    /* The device manager's check of the incoming channel ends as it would with no security. */
    if (c.chnl_state == CST_TERM_W4_SEC_COMP)
      l2c_link_sec_comp(c.p_lcb->remote_bd_addr, BT_TRANSPORT_BR_EDR, &c, BTM_SUCCESS);
    StackDispatch();
    if (!c.in_use)
      return 0;
    const uint16_t lcid = c.local_cid;
    std::vector<uint8_t> req{uint8_t(lcid), uint8_t(lcid >> 8), 0, 0};
    req.insert(req.end(), peer_options.begin(), peer_options.end());
    PeerSig(0x04, 0x41, req);
    std::vector<uint8_t> rsp{uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0};
    rsp.insert(rsp.end(), rsp_options.begin(), rsp_options.end());
    PeerSig(0x05, c.local_id, rsp);
    return l2cu_find_ccb_by_cid(nullptr, lcid) != nullptr ? lcid : 0;
  }
  return 0;
}

void StackAclPacket(const uint8_t *data, uint16_t len) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  if (p == nullptr)
    return;
  if (len > GKI_get_buf_size(p) - BT_HDR_SIZE)
    len = UINT16(GKI_get_buf_size(p) - BT_HDR_SIZE);
  p->event = BT_EVT_TO_BTU_HCI_ACL;
  p->offset = 0;
  p->layer_specific = 0;
  p->len = len;
  if (len)
    memcpy(p + 1, data, len);
  p = l2cap_link_chk_pkt_start(p);
  if (p != nullptr && l2cap_link_chk_pkt_end())
    l2c_rcv_acl_data(p);
  StackDispatch();
}

void StackStop() {
  StackDispatch();
  zivo::test::L2capStackReleaseLinks();
  StackDispatch();
  zivo::test::L2capStackDrop();
  /* Commands waiting for a page to end and security procedures waiting their turn. */
  btm_acl_reset_paging();
  while (!GKI_IS_QUEUE_EMPTY(&btm_cb.sec_pending_q))
    GKI_freebuf(GKI_dequeue(&btm_cb.sec_pending_q));
  /* The device manager keeps these for the stack's life; the next start clears its block. */
  tBTM_BLE_CB *p_ble = &btm_cb.ble_ctr_cb;
  for (void *p :
       {(void *)p_ble->irk_list_mask, (void *)p_ble->resolving_list_pend_q.resolve_q_action,
        (void *)p_ble->resolving_list_pend_q.resolve_q_random_pseudo})
    if (p != nullptr)
      GKI_freebuf(p);
  p_ble->irk_list_mask = nullptr;
  p_ble->resolving_list_pend_q.resolve_q_action = nullptr;
  p_ble->resolving_list_pend_q.resolve_q_random_pseudo = nullptr;
  zivo::fake::Reset();
}

}  // namespace zivo::fuzz
