// RFCOMM on the real L2CAP against the scripted peer: the peer's link, signalling and frames
// go in as ACL packets through L2CAP's receive entry, and what the stack sends is read back
// from the transport's mailbox and taken apart down to the RFCOMM frame.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_gki.h"
#include "l2cap_stack.h"
#include "rfcomm_peer.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/rfcomm/port_api.h"

namespace {

using rfcpeer::Bytes;

constexpr uint16_t kHandle = 0x0021;
constexpr uint16_t kPeerCid = 0x0070;

/* One HCI event from the controller, handed to the stack task as the transport does. */
void HciEvent(uint8_t code, const Bytes &params) {
  ASSERT_TRUE(zivo::test::StackHciEvent(code, params));
}

std::vector<uint32_t> g_mgmt;
void Mgmt(uint32_t code, uint16_t) {
  g_mgmt.push_back(code);
}

Bytes Sig(uint8_t code, uint8_t id, const Bytes &data) {
  Bytes b{code, id, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

class RfcOnL2cap : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::test::L2capStackInit();
    RFCOMM_Init();
    PORT_SetTraceLevel(0);
    g_mgmt.clear();
  }
  void TearDown() override {
    Take();
    zivo::test::L2capStackReleaseLinks();
    Take();
    zivo::test::L2capStackDrop();
  }

  /* One ACL packet from the peer. */
  void Rx(uint16_t cid, const Bytes &payload) {
    ASSERT_TRUE(zivo::test::StackRxAcl(kHandle, cid, payload));
  }
  /* Everything handed to the transport: signalling commands and RFCOMM frames apart (each
   * ACL packet here holds one whole L2CAP packet). */
  void Take() {
    uint16_t acl = 0;
    while (BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)) {
      if (p->event != BT_EVT_TO_LM_HCI_CMD)
        acl++;
      const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
      if (p->event != BT_EVT_TO_LM_HCI_CMD && p->len >= 8) {
        uint16_t cid = uint16_t(d[6] | d[7] << 8);
        Bytes pl(d + 8, d + p->len);
        if (cid == 1) {
          for (size_t pos = 0; pos + 4 <= pl.size();) {
            size_t len = pl[pos + 2] | pl[pos + 3] << 8;
            sigs_.push_back(
                Bytes(pl.begin() + pos, pl.begin() + std::min(pl.size(), pos + 4 + len)));
            pos += 4 + len;
          }
        } else if (cid == kPeerCid) {
          frames_.push_back(pl);
        }
      }
      GKI_freebuf(p);
    }
    /* The controller reports them sent, which frees the link's window for more. */
    if (acl && l2cu_find_lcb_by_handle(kHandle)) {
      uint8_t done[5] = {1, uint8_t(kHandle), uint8_t(kHandle >> 8), uint8_t(acl),
                         uint8_t(acl >> 8)};
      l2c_link_process_num_completed_pkts(done);
      Take();
    }
  }
  Bytes NextSig(uint8_t code) {
    Take();
    for (size_t i = 0; i < sigs_.size(); i++)
      if (sigs_[i][0] == code) {
        Bytes b = sigs_[i];
        sigs_.erase(sigs_.begin() + long(i));
        return b;
      }
    return {};
  }
  Bytes NextFrame() {
    Take();
    if (frames_.empty())
      return {};
    Bytes b = frames_.front();
    frames_.erase(frames_.begin());
    return b;
  }
  /* The link comes up from the peer and it opens PSM 3 with both configurations done. */
  void OpenChannel() {
    BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
    ASSERT_TRUE(l2c_link_hci_conn_req(a));
    l2c_link_hci_conn_comp(0, kHandle, a);
    /* The controller answers the read of the peer's features (no simple pairing) and the
     * peer's name is read: the security manager needs both before it grants a channel. */
    HciEvent(0x0B, {0x00, uint8_t(kHandle), uint8_t(kHandle >> 8), 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(BTM_ReadRemoteDeviceName(a, nullptr, BT_TRANSPORT_BR_EDR), BTM_CMD_STARTED);
    Bytes name = {0x00, a[5], a[4], a[3], a[2], a[1], a[0], 'P', 'e', 'e', 'r'};
    name.resize(7 + 248, 0);
    HciEvent(0x07, name);
    Bytes info = NextSig(0x0A);
    ASSERT_FALSE(info.empty());
    Rx(1, Sig(0x0B, info[1], {0x02, 0x00, 0x00, 0x00, 0x38, 0x00, 0, 0}));
    Rx(1, Sig(0x02, 0x40, {0x03, 0x00, uint8_t(kPeerCid), 0x00}));
    Bytes rsp = NextSig(0x03);
    ASSERT_EQ(rsp.size(), 12u);
    EXPECT_EQ(rsp[8] | rsp[9] << 8, 0);  // accepted
    cid_ = uint16_t(rsp[4] | rsp[5] << 8);
    Bytes req = NextSig(0x04);
    ASSERT_GE(req.size(), 8u);
    EXPECT_EQ(Bytes(req.begin() + 8, req.end()), (Bytes{0x01, 0x02, 0x9B, 0x06}));
    Rx(1, Sig(0x04, 0x41, {uint8_t(cid_), uint8_t(cid_ >> 8), 0, 0, 0x01, 0x02, 0xE8, 0x03}));
    EXPECT_FALSE(NextSig(0x05).empty());
    Rx(1, Sig(0x05, req[1], {uint8_t(cid_), uint8_t(cid_ >> 8), 0, 0, 0, 0}));
  }

  /* A server port on channel 5 that the peer opens, modem status exchanged; the handle. */
  uint16_t OpenServerDlc() {
    uint16_t h = 0;
    BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    /* The server's security requirement on its channel, registered as a profile does. */
    EXPECT_TRUE(BTM_SetSecurityLevel(FALSE, "Serial port", 41, BTM_SEC_NONE, 3, 3, 5));
    EXPECT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &h, Mgmt), PORT_SUCCESS);
    OpenChannel();
    Rx(cid_, peer.Sabm(0));
    EXPECT_EQ(NextFrame(), (Bytes{0x03, 0x73, 0x01, 0xD7}));
    Rx(cid_, peer.Pn(10, true, 1000, 0xF0, 7));
    EXPECT_EQ(NextFrame(), us.Pn(10, false, 1000, 0xE0, 4));
    Rx(cid_, peer.Sabm(10));
    EXPECT_EQ(NextFrame(), us.Ua(10));
    EXPECT_EQ(g_mgmt, std::vector<uint32_t>{PORT_SUCCESS});
    Rx(cid_, peer.Msc(10, true, 0x8C));
    EXPECT_EQ(NextFrame(), us.Msc(10, false, 0x8C));
    rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(NextFrame()).info);
    EXPECT_EQ(m.type, rfcpeer::kMxMsc);
    EXPECT_EQ(m.cr, 1);
    Rx(cid_, peer.Msc(10, false, 0x8C));
    return h;
  }
  uint16_t cid_ = 0;
  std::vector<Bytes> sigs_, frames_;
  rfcpeer::Peer peer{true};
  rfcpeer::Peer us{false};
};

TEST_F(RfcOnL2cap, ServerPortCarriesDataBothWays) {
  uint16_t h = OpenServerDlc();

  tPORT_STATUS st;
  Rx(cid_, peer.Uih(10, {'h', 'i'}));
  BT_HDR *p = nullptr;
  ASSERT_EQ(PORT_Read(h, &p), PORT_SUCCESS);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Bytes((uint8_t *)(p + 1) + p->offset, (uint8_t *)(p + 1) + p->offset + p->len),
            (Bytes{'h', 'i'}));
  GKI_freebuf(p);

  // The peer's L2CAP MTU of 1000 leaves 994 octets for the information field.
  EXPECT_EQ(PORT_GetQueueStatus(h, &st), PORT_SUCCESS);
  EXPECT_EQ(st.mtu_size, 994);
  char out[600];
  memset(out, 'o', sizeof(out));
  UINT16 len = 0;
  ASSERT_EQ(PORT_WriteData(h, out, sizeof(out), &len), PORT_SUCCESS);
  EXPECT_EQ(len, sizeof(out));
  rfcpeer::Frame f = rfcpeer::Parse(NextFrame(), true);
  EXPECT_TRUE(f.valid && f.fcs_ok);
  EXPECT_EQ(f.dlci, 10);
  EXPECT_EQ(f.credit, 1);  // the credit for the buffer read travels with the data
  EXPECT_EQ(f.info, Bytes(sizeof(out), 'o'));

  // The peer closes the DLC and then the multiplexer.
  Rx(cid_, peer.Disc(10));
  EXPECT_EQ(NextFrame(), us.Ua(10));
  EXPECT_EQ(g_mgmt.back(), uint32_t(PORT_CLOSED));
  Rx(cid_, peer.Disc(0));
  EXPECT_EQ(NextFrame(), us.Ua(0));
}

/* The peer reconfigures the open channel to a smaller MTU: answered, our configuration goes
 * again so that L2CAP opens the channel again, and the DLC takes the new MTU. */
TEST_F(RfcOnL2cap, ReconfigurationOfTheOpenChannelIsAnswered) {
  uint16_t h = OpenServerDlc();
  Rx(1, Sig(0x04, 0x50, {uint8_t(cid_), uint8_t(cid_ >> 8), 0, 0, 0x01, 0x02, 0xF4, 0x01}));
  Bytes rsp = NextSig(0x05);
  ASSERT_GE(rsp.size(), 10u);
  EXPECT_EQ(rsp[1], 0x50);
  EXPECT_EQ(rsp[8] | rsp[9] << 8, 0);  // success
  Bytes req = NextSig(0x04);
  ASSERT_GE(req.size(), 8u);
  EXPECT_EQ(Bytes(req.begin() + 8, req.end()), (Bytes{0x01, 0x02, 0x9B, 0x06}));
  Rx(1, Sig(0x05, req[1], {uint8_t(cid_), uint8_t(cid_ >> 8), 0, 0, 0, 0}));
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, cid_);
  ASSERT_NE(p_ccb, nullptr);
  EXPECT_EQ(p_ccb->chnl_state, CST_OPEN);

  tPORT_STATUS st;
  EXPECT_EQ(PORT_GetQueueStatus(h, &st), PORT_SUCCESS);
  EXPECT_EQ(st.mtu_size, 494);
  char out[600];
  memset(out, 'o', sizeof(out));
  UINT16 len = 0;
  ASSERT_EQ(PORT_WriteData(h, out, sizeof(out), &len), PORT_SUCCESS);
  EXPECT_EQ(rfcpeer::Parse(NextFrame(), true).info.size(), 494u);
}

}  // namespace
