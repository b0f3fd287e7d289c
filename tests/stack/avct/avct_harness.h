// The AVCTP test fixture: registration, connections, a peer that opens the control and
// browsing channels through the fake L2CAP, and the record of every callback.
#ifndef AVCT_HARNESS_H
#define AVCT_HARNESS_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "avct_fakes.h"
#include "fake_gki.h"

namespace avct_test {

using fav::Bytes;

inline const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint16_t kPid = 0x110E;

// One control callback; of the peer address only its presence is kept, not its bytes.
struct Ctrl {
  uint8_t handle, event;
  uint16_t result;
  bool has_addr;
};
struct Msg {
  uint8_t handle, label, cr;
  uint16_t layer_specific;
  Bytes bytes;
};

// The callbacks are plain functions without a context argument, so they record into globals, which
// SetUp clears for each test.
inline std::vector<Ctrl> g_ctrl;
inline std::vector<Msg> g_msg;

inline void CtrlCb(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr) {
  g_ctrl.push_back({handle, event, result, peer_addr != nullptr});
}

// The receiver owns the buffer: the payload, `offset` bytes past the header, is copied out before
// the buffer is freed, or TearDown would count it as outstanding.
inline void MsgCb(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p) {
  const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
  g_msg.push_back({handle, label, cr, p->layer_specific, Bytes(d, d + p->len)});
  GKI_freebuf(p);
}

inline std::vector<Ctrl> CtrlEvents(uint8_t event) {
  std::vector<Ctrl> out;
  for (auto &c : g_ctrl)
    if (c.event == event)
      out.push_back(c);
  return out;
}

// A message buffer as a user hands it down: `len` bytes counting up from `first`.
inline BT_HDR *MsgBuf(uint16_t len, uint16_t ls = AVCT_DATA_CTRL, uint8_t first = 0) {
  // AVCT_MSG_OFFSET bytes stay free ahead of the payload, so that lower layers can put their
  // headers in front without moving it.
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + AVCT_MSG_OFFSET + len + 4));
  p->offset = AVCT_MSG_OFFSET;
  p->len = len;
  p->event = 0;
  p->layer_specific = ls;
  for (uint16_t i = 0; i < len; i++)
    ((uint8_t *)(p + 1))[p->offset + i] = (uint8_t)(first + i);
  return p;
}

// The same pattern as MsgBuf, for comparing payloads: Seq(4, 0x20) is 20 21 22 23 in hex, and
// values wrap to 0 after 0xFF.
inline Bytes Seq(uint16_t len, uint8_t first = 0) {
  Bytes b(len);
  for (uint16_t i = 0; i < len; i++)
    b[i] = (uint8_t)(first + i);
  return b;
}

inline Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class AvctTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both fakes are reset before AVCT_Register, whose L2CAP registrations must land in the fresh
    // record.
    zivo::fake::Reset();
    fav::Reset();
    g_ctrl.clear();
    g_msg.clear();
    AVCT_Register(672, 4096, 0);
  }

  void TearDown() override {
    // Buffers that AVCTP still holds are freed first, so that the count shows only real leaks.
    ReleaseAll();
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }

  // Frees partial receptions, queued packets and waiting browsing messages. Pointers are nulled
  // because a test may call this itself before TearDown does.
  static void ReleaseAll() {
    for (auto &lcb : avct_cb.lcb) {
      if (lcb.p_rx_msg != nullptr)
        GKI_freebuf(lcb.p_rx_msg);
      lcb.p_rx_msg = nullptr;
      if (lcb.allocated)
        while (void *p = GKI_dequeue(&lcb.tx_q))
          GKI_freebuf(p);
    }
    for (auto &bcb : avct_cb.bcb) {
      if (bcb.p_tx_msg != nullptr)
        GKI_freebuf(bcb.p_tx_msg);
      bcb.p_tx_msg = nullptr;
    }
  }

  UINT8 Create(uint8_t role, uint8_t control = 0, uint16_t pid = kPid) {
    tAVCT_CC cc{};
    cc.p_ctrl_cback = CtrlCb;
    cc.p_msg_cback = MsgCb;
    cc.pid = pid;
    cc.role = role;
    cc.control = control;
    // A failed creation is reported but doesn't stop the test; the handle then stays 0xFF unless
    // AVCTP wrote it.
    UINT8 h = 0xFF;
    EXPECT_EQ(AVCT_CreateConn(&h, &cc, (UINT8 *)kPeer), AVCT_SUCCESS);
    return h;
  }

  // An acceptor, and the peer opening the control channel with its MTU.
  UINT8 PeerOpens(uint16_t mtu = 0, uint16_t lcid = 0x50) {
    UINT8 h = Create(AVCT_ACP);
    fav::Appl(AVCT_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeer, lcid, AVCT_PSM, 1);
    fav::Configure(AVCT_PSM, lcid, mtu);
    ctl_ = lcid;
    return h;
  }

  // Opens the browsing channel as initiator, the peer's MTU as given.
  uint16_t OpenBrowse(UINT8 h, uint16_t mtu) {
    EXPECT_EQ(AVCT_CreateBrowse(h, AVCT_INT), AVCT_SUCCESS);
    // The newest connect request holds the channel id the fake gave out. The control channel must
    // already be open, or no request is made here.
    uint16_t lcid = fav::g.connect_reqs.back().second;
    fav::Appl(AVCT_BR_PSM).pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
    fav::Configure(AVCT_BR_PSM, lcid, mtu);
    return lcid;
  }

  // Control channel id set by PeerOpens; tests that connect as initiator keep their own.
  uint16_t ctl_ = 0;
};

}  // namespace avct_test

#endif  // AVCT_HARNESS_H
