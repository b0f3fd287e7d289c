// See rfc_fakes.h.
#include "rfc_fakes.h"

namespace rfctest {

void RfcFixture::SetUp() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ResetFakes();
  RFCOMM_Init();
  // RFCOMM_Init has to register PSM 3 with L2CAP, since the helpers below drive RFCOMM through the
  // callbacks in l2.reg.
  ASSERT_EQ(l2.reg_psm, 3);
}

static void FreeQueue(BUFFER_Q *q) {
  while (void *p = GKI_dequeue(q))
    GKI_freebuf(p);
}

/* What the ports and multiplexers still hold goes back; anything else is a leak. */
void RfcFixture::TearDown() {
  // Pending messages run first, because a buffer still in the mailbox would be counted as
  // outstanding at the end.
  RunStackMailbox();
  for (tPORT &p : rfc_cb.port.port) {
    FreeQueue(&p.tx.queue);
    FreeQueue(&p.rx.queue);
  }
  for (tRFC_MCB &m : rfc_cb.port.rfc_mcb)
    FreeQueue(&m.cmd_q);
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
}

Bytes RfcFixture::Next() {
  return NextSent();
}

bool RfcFixture::NothingSent() {
  std::lock_guard<std::mutex> g(l2.sent_lock);
  return l2.sent.empty();
}

void RfcFixture::Deliver(const Bytes &frame) {
  DeliverTo(lcid, frame);
}

uint16_t RfcFixture::OpenClient(uint8_t scn, uint16_t mtu, bool credit, uint8_t peer_k,
                                uint16_t uuid, uint16_t peer_mtu,
                                zivo::fake::PoolDrain *dry_at_ua) {
  uint16_t h =
      OpenClientPort(peer_addr, scn, mtu, credit, peer_k, uuid, peer_mtu, &lcid, dry_at_ua);
  // This records a failure but still returns 0, so callers must check the handle before Port(h),
  // which indexes h - 1.
  EXPECT_NE(h, 0);
  return h;
}

void RfcFixture::PeerOpensMux() {
  rfcpeer::Peer peer(true);
  // Set before the first Deliver, which sends to whatever channel lcid names.
  lcid = 0x41;
  l2.reg.pL2CA_ConnectInd_Cb(peer_addr, lcid, 3, 7);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = 1000;
  l2.reg.pL2CA_ConfigInd_Cb(lcid, &cfg);
  tL2CAP_CFG_INFO cnf{};
  l2.reg.pL2CA_ConfigCfm_Cb(lcid, &cnf);
  Deliver(peer.Sabm(0));
  // 0x03 is DLCI 0 with C/R and EA set, 0x73 UA with the final bit, 0x01 length zero, 0xD7 the
  // FCS.
  EXPECT_EQ(Next(), (Bytes{0x03, 0x73, 0x01, 0xD7}));  // UA from the responder
}

void RfcFixture::CompleteOurNewChannel() {
  // Needs an earlier connect request from RFCOMM: next_lcid is already one past the id it was
  // given.
  lcid = static_cast<uint16_t>(l2.next_lcid - 1);
  l2.reg.pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
  tL2CAP_CFG_INFO cfg{};
  l2.reg.pL2CA_ConfigInd_Cb(lcid, &cfg);
  l2.reg.pL2CA_ConfigCfm_Cb(lcid, &cfg);
}

uint16_t RfcFixture::ListenAndPeerOpensMux(uint8_t scn) {
  uint16_t h = 0;
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(RFCOMM_CreateConnection(0x1101, scn, TRUE, 0, any, &h, MgmtCb), PORT_SUCCESS);
  PeerOpensMux();
  return h;
}

void RfcFixture::ModemStatusExchange(uint8_t dlci, rfcpeer::Peer &peer) {
  Deliver(peer.Msc(dlci, true, 0x8C));  // RTC, RTR, DV
  // Answers the MSC command RFCOMM sent itself; FC (0x02) is clear in 0x8C, so the peer does not
  // hold our data.
  Deliver(peer.Msc(dlci, false, 0x8C));
}

}  // namespace rfctest
