// The harness of the L2CAP unit tests: L2CAP and the device manager's link and security parts
// with the single-threaded task service. Received ACL packets and HCI events go in through the
// layers' entry points; the commands and ACL packets handed to the transport are read back
// from its mailbox.
#ifndef ZIVO_TESTS_STACK_L2CAP_HARNESS_H
#define ZIVO_TESTS_STACK_L2CAP_HARNESS_H

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fake_gki.h"
#include "l2cap_stack.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* ---- the transport side ---- */
struct Out {
  std::vector<std::pair<uint16_t, Bytes>> cmds; /* opcode, parameters */
  std::vector<Bytes> acl;                       /* HCI ACL packets (header included) */
  std::vector<uint16_t> segs;                   /* layer_specific of each ACL buffer */
};

inline Out TakeOut() {
  Out o;
  while (BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)) {
    const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
    if (p->event == BT_EVT_TO_LM_HCI_CMD) {
      if (p->len >= 3)
        o.cmds.push_back({uint16_t(d[0] | d[1] << 8), Bytes(d + 3, d + p->len)});
    } else {
      o.acl.push_back(Bytes(d, d + p->len));
      o.segs.push_back(p->layer_specific);
    }
    GKI_freebuf(p);
  }
  return o;
}

/* The signalling commands in the ACL packets, as `code id len data`. */
inline std::vector<Bytes> Sigs(const Out &o) {
  std::vector<Bytes> out;
  for (auto &a : o.acl) {
    if (a.size() < 8 || (a[6] | a[7] << 8) != 1)
      continue;
    size_t pos = 8;
    while (pos + 4 <= a.size()) {
      size_t len = a[pos + 2] | a[pos + 3] << 8;
      out.push_back(Bytes(a.begin() + pos, a.begin() + std::min(a.size(), pos + 4 + len)));
      pos += 4 + len;
    }
  }
  return out;
}

inline Bytes Cmd(uint8_t code, uint8_t id, const Bytes &data) {
  Bytes b{code, id, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

const uint16_t kHandle = 0x0021;

/* One received ACL packet: HCI header, L2CAP header, payload. */
inline void Rx(uint16_t cid, const Bytes &payload, uint16_t handle = kHandle) {
  ASSERT_TRUE(zivo::test::StackRxAcl(handle, cid, payload));
}

/* One HCI event from the controller, handed to the stack task as the transport does. */
inline void HciEvent(uint8_t code, const Bytes &params) {
  ASSERT_TRUE(zivo::test::StackHciEvent(code, params));
}

/* The controller's answer to the link's read of the peer's features: a peer without simple
 * pairing, so the security manager knows which procedure applies to it. */
inline void PeerFeatures(uint16_t handle) {
  HciEvent(0x0B, {0x00, uint8_t(handle), uint8_t(handle >> 8), 0, 0, 0, 0, 0, 0, 0, 0});
}

inline BT_HDR *Sdu(size_t len, uint8_t fill = 0xA5) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  p->offset = L2CAP_MIN_OFFSET;
  p->len = uint16_t(len);
  p->layer_specific = 0;
  p->event = 0;
  memset((uint8_t *)(p + 1) + p->offset, fill, len);
  return p;
}

class L2capStackTest : public ::testing::Test {
 protected:
  void SetUp() override { zivo::test::L2capStackInit(); }
  void TearDown() override {
    TakeOut();
    zivo::test::L2capStackReleaseLinks();
    TakeOut();
    zivo::test::L2capStackDrop(); /* held packets, copies of commands awaiting answers */
    EXPECT_EQ(0, zivo::fake::Outstanding());
    zivo::fake::Reset();
  }
  static void Addr(BD_ADDR a, uint8_t last = 1) {
    const BD_ADDR base = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x00};
    memcpy(a, base, 6);
    a[5] = last;
  }
  /* An incoming link, up, with the information exchange done (peer features `fea`). The
   * controller has answered the read of the peer's features and the peer's name has been read,
   * as the security manager needs both before it grants a channel. */
  tL2C_LCB *LinkUp(uint32_t fea = 0x38, uint8_t last = 1, uint16_t handle = kHandle) {
    BD_ADDR a;
    Addr(a, last);
    EXPECT_TRUE(l2c_link_hci_conn_req(a));
    l2c_link_hci_conn_comp(0, handle, a);
    PeerFeatures(handle);
    PeerName(a);
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
    Out o = TakeOut();
    auto s = Sigs(o);
    EXPECT_FALSE(s.empty());
    Rx(1,
       Cmd(0x0B, s.empty() ? 0 : s.back()[1],
           {0x02, 0x00, 0x00, 0x00, uint8_t(fea), uint8_t(fea >> 8), 0, 0}),
       handle);
    TakeOut();
    return p_lcb;
  }
  /* The peer's name read over its link: the Remote Name Request and the peer's answer. */
  static void PeerName(const BD_ADDR a) {
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName((UINT8 *)a, nullptr, BT_TRANSPORT_BR_EDR));
    Bytes ev = {0x00, a[5], a[4], a[3], a[2], a[1], a[0]};
    Bytes name(248, 0);
    memcpy(name.data(), "Peer", 4);
    ev.insert(ev.end(), name.begin(), name.end());
    HciEvent(0x07, ev);
  }
};

}  // namespace

#endif  // ZIVO_TESTS_STACK_L2CAP_HARNESS_H
