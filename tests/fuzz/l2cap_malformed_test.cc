// Malformed input from a peer at L2CAP's entry points, found by or written for the fuzz
// targets: configuration options that do not fit their command or their type, and ACL
// fragments whose lengths disagree with each other or with the link's fate. The stack runs
// on the fuzz targets' harness; what it sends back is read from the transport's mailbox.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "fake_gki.h"
#include "stack/l2cap/l2c_int.h"
#include "stack_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zivo::fuzz::kAclHandle;

Bytes Cmd(uint8_t code, uint8_t id, const Bytes &data) {
  Bytes b{code, id, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

/* One HCI ACL fragment: packet boundary flag pb, the given HCI length, then the data. */
Bytes Frag(uint8_t pb, uint16_t hci_len, const Bytes &data) {
  Bytes b{uint8_t(kAclHandle), uint8_t((kAclHandle >> 8) | (pb << 4)), uint8_t(hci_len),
          uint8_t(hci_len >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

/* A whole L2CAP packet on a channel in one fragment. */
Bytes Acl(uint16_t cid, const Bytes &payload) {
  Bytes l2{uint8_t(payload.size()), uint8_t(payload.size() >> 8), uint8_t(cid), uint8_t(cid >> 8)};
  l2.insert(l2.end(), payload.begin(), payload.end());
  return Frag(2, uint16_t(l2.size()), l2);
}

void Send(const Bytes &pkt) {
  zivo::fuzz::StackAclPacket(pkt.data(), uint16_t(pkt.size()));
}

/* The signalling commands we sent, as `code id len data`. */
std::vector<Bytes> SentCommands() {
  std::vector<Bytes> out;
  for (const Bytes &a : zivo::fuzz::StackTakeSent()) {
    if (a.size() < 8 || (a[6] | a[7] << 8) != 1)
      continue;
    for (size_t pos = 8; pos + 4 <= a.size();) {
      size_t len = a[pos + 2] | a[pos + 3] << 8;
      out.push_back(Bytes(a.begin() + pos, a.begin() + std::min(a.size(), pos + 4 + len)));
      pos += 4 + len;
    }
  }
  return out;
}

class L2capMalformed : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fuzz::StackStart(true);
    zivo::fuzz::StackTakeSent();
  }
  void TearDown() override { zivo::fuzz::StackStop(); }
  /* The peer opens a channel to the harness's PSM and answers our information request; the
   * protocol accepts the channel, which is then being configured. Our CID. */
  uint16_t OpenChannel() {
    Send(Acl(1, Cmd(0x02, 0x40, {0x03, 0x10, 0x70, 0x00})));
    uint16_t lcid = 0;
    for (const Bytes &c : SentCommands()) {
      if (c[0] == 0x03 && c.size() >= 8 && lcid == 0)
        lcid = uint16_t(c[4] | c[5] << 8);
      if (c[0] == 0x0A)
        Send(Acl(1, Cmd(0x0B, c[1], {0x02, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00})));
    }
    /* The device manager's check ends as it would with no security. */
    tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
    if (p_ccb != nullptr && p_ccb->chnl_state == CST_TERM_W4_SEC_COMP)
      l2c_link_sec_comp(p_ccb->p_lcb->remote_bd_addr, BT_TRANSPORT_BR_EDR, p_ccb, BTM_SUCCESS);
    zivo::fuzz::StackDispatch();
    SentCommands();
    if (lcid == 0)
      ADD_FAILURE() << "no connection response";
    return lcid;
  }
};

TEST_F(L2capMalformed, ConfigurationOptionsThatDoNotFitAreRefusedAndNeverRead) {
  struct Case {
    const char *what;
    Bytes options;
  } cases[] = {
      {"MTU cut short by the end of the command", {0x01, 0x02, 0xA0}},
      {"MTU of three octets", {0x01, 0x03, 0xA0, 0x02, 0x00}},
      {"flush timeout of one octet", {0x02, 0x01, 0xFF}},
      {"quality of service of four octets", {0x03, 0x04, 0, 0, 0, 0}},
      {"retransmission and flow control of ten octets", {0x04, 0x0A, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"unknown hint running past the command", {0x80, 0x08, 0x00, 0x00}},
      {"MTU after a lone octet", {0x01, 0x02, 0xA0, 0x02, 0x05}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zivo::fuzz::StackStop();
    zivo::fuzz::StackStart(true);
    uint16_t lcid = OpenChannel();
    tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
    ASSERT_NE(nullptr, p_ccb);
    const auto state = p_ccb->chnl_state;
    /* The request and an echo request in one signalling packet: the options' lengths must
     * not reach into the echo request. */
    Bytes req = {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0};
    req.insert(req.end(), c.options.begin(), c.options.end());
    Bytes sig = Cmd(0x04, 0x41, req);
    Bytes echo = Cmd(0x08, 0x42, {0x01, 0x04, 0xA0, 0x02});
    sig.insert(sig.end(), echo.begin(), echo.end());
    Send(Acl(1, sig));
    std::vector<Bytes> sent = SentCommands();
    ASSERT_EQ(2u, sent.size());
    /* A configuration response naming the peer's CID, result "unknown options". */
    EXPECT_EQ(0x05, sent[0][0]);
    EXPECT_EQ(0x41, sent[0][1]);
    ASSERT_GE(sent[0].size(), 10u);
    EXPECT_EQ((Bytes{0x70, 0x00}), Bytes(sent[0].begin() + 4, sent[0].begin() + 6));
    EXPECT_EQ((Bytes{0x03, 0x00}), Bytes(sent[0].begin() + 8, sent[0].begin() + 10));
    EXPECT_EQ((Bytes{0x09, 0x42, 0x00, 0x00}), sent[1]); /* the echo response, empty */
    EXPECT_FALSE(p_ccb->peer_cfg.mtu_present);
    EXPECT_EQ(state, p_ccb->chnl_state); /* the request went no further */
  }
}

TEST_F(L2capMalformed, ConnectionRequestsWithAnUnusableSourceCidAreRefused) {
  OpenChannel(); /* the peer's CID 0x0070 */
  auto channels = [] {
    int n = 0;
    for (const tL2C_CCB &c : l2cb.ccb_pool)
      n += c.in_use ? 1 : 0;
    return n;
  };
  const int before = channels();
  struct Case {
    const char *what;
    uint16_t scid;
    uint8_t result;
  } cases[] = {
      {"source CID 0", 0x0000, 0x06},
      {"the signalling channel", 0x0001, 0x06},
      {"a fixed channel", 0x0004, 0x06},
      {"the last reserved CID", 0x003F, 0x06},
      {"a CID the peer already uses on the link", 0x0070, 0x07},
  };
  uint8_t id = 0x50;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t lo = uint8_t(c.scid), hi = uint8_t(c.scid >> 8);
    Send(Acl(1, Cmd(0x02, id, {0x03, 0x10, lo, hi})));
    EXPECT_EQ(std::vector<Bytes>{Cmd(0x03, id, {0x00, 0x00, lo, hi, c.result, 0x00, 0x00, 0x00})},
              SentCommands());
    EXPECT_EQ(before, channels());
    id++;
  }
}

TEST_F(L2capMalformed, FragmentsWhoseLengthsDisagreeAreDropped) {
  /* An echo request, L2CAP length 12, split after the command's code and identifier (a new
   * identifier each time: a repeated one is taken for a retransmission). */
  uint8_t next_id = 0x60;
  auto head = [](uint8_t id, uint8_t l2cap_len = 0x0C) {
    return Bytes{l2cap_len, 0x00, 0x01, 0x00, 0x08, id};
  };
  const Bytes tail = {0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  auto whole = [&](uint8_t id, uint8_t l2cap_len) {
    Bytes b = head(id, l2cap_len);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const Bytes big(1000, 0x55);
  struct Case {
    const char *what;
    std::function<std::vector<Bytes>(uint8_t id)> frags;
    bool answered;
  } cases[] = {
      {"whole in two fragments",
       [&](uint8_t id) {
         return std::vector<Bytes>{Frag(2, 6, head(id)), Frag(1, 10, tail)};
       },
       true},
      /* The L2CAP header announces less than the fragments hold. */
      {"L2CAP length below the data",
       [&](uint8_t id) { return std::vector<Bytes>{Frag(2, 16, whole(id, 0x08))}; }, false},
      {"L2CAP length below the fragments",
       [&](uint8_t id) {
         return std::vector<Bytes>{Frag(2, 6, head(id, 0x08)), Frag(1, 10, tail)};
       },
       false},
      {"a new start drops the unfinished packet",
       [&](uint8_t id) {
         return std::vector<Bytes>{Frag(2, 6, head(uint8_t(id + 100))), Frag(2, 6, head(id)),
                                   Frag(1, 10, tail)};
       },
       true},
      {"continuation without a start",
       [&](uint8_t) { return std::vector<Bytes>{Frag(1, 10, tail)}; }, false},
      /* Fragments that carry more than their headers say: appending them blindly would run
       * past the packet's buffer after a few. */
      {"continuations carrying more than announced",
       [&](uint8_t id) {
         std::vector<Bytes> f = {Frag(2, 6, head(id))};
         for (int i = 0; i < 5; i++)
           f.push_back(Frag(1, 0, big));
         return f;
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t id = next_id++;
    for (const Bytes &f : c.frags(id))
      Send(f);
    std::vector<Bytes> sent = SentCommands();
    EXPECT_EQ(c.answered ? 1u : 0u, sent.size());
    if (c.answered && !sent.empty()) {
      EXPECT_EQ((Bytes{0x09, id, 0x00, 0x00}), sent[0]);
    }
    /* Whatever the case left half-built, a fresh packet after it is answered. */
    id = next_id++;
    Send(Frag(2, 6, head(id)));
    Send(Frag(1, 10, tail));
    EXPECT_EQ(std::vector<Bytes>{(Bytes{0x09, id, 0x00, 0x00})}, SentCommands());
    EXPECT_EQ(nullptr, l2cb.lcb_pool[0].p_hcit_rcv_acl);
  }
}

TEST_F(L2capMalformed, LinkGoneWhileTheTransportFillsItsPacket) {
  /* The transport has the first fragment and the header of the second: L2CAP handed it the
   * partial packet to append the data to. Then the stack task ends the link. */
  const Bytes head = {0x0C, 0x00, 0x01, 0x00, 0x08, 0x61};
  Send(Frag(2, 6, head));
  BT_HDR *p_hdr = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  p_hdr->offset = 0;
  p_hdr->len = 4;
  memcpy(p_hdr + 1, Frag(1, 10, {}).data(), 4);
  BT_HDR *p_acl = l2cap_link_chk_pkt_start(p_hdr);
  ASSERT_NE(nullptr, p_acl);
  l2cu_release_lcb(l2cu_find_lcb_by_handle(kAclHandle));
  /* The transport writes the fragment's data and hands the packet over, as it would. */
  const uint8_t data[10] = {0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  memcpy((uint8_t *)(p_acl + 1) + p_acl->offset + p_acl->len, data, sizeof(data));
  p_acl->len = uint16_t(p_acl->len + sizeof(data));
  EXPECT_TRUE(l2cap_link_chk_pkt_end());
  l2c_rcv_acl_data(p_acl); /* dropped: its link is gone */
  EXPECT_TRUE(SentCommands().empty());
}

}  // namespace
