// The stack (device manager, L2CAP and the layers above) on the single-threaded task service,
// as the H4 and L2CAP fuzz targets drive it: one incoming ACL link up, a protocol on PSM
// 0x1003 that accepts every channel and configuration (in the mode the target chooses), and a
// dispatcher that runs what the transport posted to the stack task as the task's mailbox
// routing does.
#ifndef ZIVO_TESTS_FUZZ_STACK_HARNESS_H
#define ZIVO_TESTS_FUZZ_STACK_HARNESS_H

#include <cstdint>
#include <vector>

#include "gki/gki.h"

namespace zivo::fuzz {

constexpr uint16_t kAclHandle = 0x0021;

// Starts the stack from nothing; with_link: the ACL link on kAclHandle comes up.
void StackStart(bool with_link);
// Runs every buffer waiting in the stack task's mailbox 0 (HCI events, ACL and SCO data) and
// drops what the stack handed the transport.
void StackDispatch();
// Puts one HCI event of `code` with these parameters (cut to 255 bytes) in front of the HCI
// event dispatcher, in a buffer of its own size.
void StackHciEvent(uint8_t code, const std::vector<uint8_t> &params);
// While held, the controller keeps the buffers of the ACL packets it takes (no Number of
// Completed Packets); releasing gives them all back.
void StackHoldCredits(bool hold);
// Hands one received HCI ACL packet (header included) to L2CAP's reassembly, then to L2CAP
// when it is whole, as the transport does.
void StackAclPacket(const uint8_t *p, uint16_t len);
// The ACL packets (HCI header included) the stack handed the transport since the last call.
std::vector<std::vector<uint8_t>> StackTakeSent();
// The mode the protocol asks for on the channels it accepts (basic after StackStart), and
// its window in enhanced retransmission.
void StackSetChannelMode(uint8_t mode, uint8_t tx_win);
// The peer opens a channel from its CID 0x0070 to the protocol's PSM (answering our
// information request with enhanced retransmission, streaming and frames without FCS
// supported), sends a
// configuration request with `peer_options` and accepts ours with `rsp_options`. Returns our
// CID of the channel, 0 when the channel is gone by then.
uint16_t StackOpenChannel(const std::vector<uint8_t> &peer_options,
                          const std::vector<uint8_t> &rsp_options);
// The protocol leaves its PSM (its channels close) and registers it again, asking from then on
// for `sec_level` (BTM_SEC_LVL_* bits) on the channels the peer opens.
void StackReregister(uint16_t sec_level);
// Releases every link and channel and frees every buffer.
void StackStop();

}  // namespace zivo::fuzz

#endif
