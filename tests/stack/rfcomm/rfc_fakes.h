// The fixture that drives RFCOMM against the scripted peer over the link-level neighbours.
#ifndef ZIVO_TESTS_STACK_RFCOMM_RFC_FAKES_H
#define ZIVO_TESTS_STACK_RFCOMM_RFC_FAKES_H

#include <gtest/gtest.h>

#include "rfc_links.h"

namespace rfctest {

class RfcFixture : public ::testing::Test {
 protected:
  BD_ADDR peer_addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  uint16_t lcid = 0;

  void SetUp() override;
  void TearDown() override;

  /* Frames RFCOMM sent, oldest first. */
  Bytes Next();
  bool NothingSent();
  void Deliver(const Bytes &frame);

  /* Our client port on scn up to the UA of its DLC; returns the handle. credit: the peer
   * accepts credit flow (CL 0xE0) with peer_k credits; dry_at_ua: the pools are held from the
   * DLC's UA on. */
  uint16_t OpenClient(uint8_t scn, uint16_t mtu, bool credit, uint8_t peer_k = 7,
                      uint16_t uuid = 0x1101, uint16_t peer_mtu = 0,
                      zivo::fake::PoolDrain *dry_at_ua = nullptr);
  /* The peer opens L2CAP and the multiplexer (SABM/UA on DLCI 0). */
  void PeerOpensMux();
  /* A server port on scn for any peer, and the peer opens the multiplexer; the handle. */
  uint16_t ListenAndPeerOpensMux(uint8_t scn);
  /* Our newest L2CAP connection is accepted and configured both ways; lcid becomes its id. */
  void CompleteOurNewChannel();
  /* Exchange MSC both ways after the DLC is open. */
  void ModemStatusExchange(uint8_t dlci, rfcpeer::Peer &peer);
  tPORT *Port(uint16_t h) { return &rfc_cb.port.port[h - 1]; }
};

}  // namespace rfctest

#endif
