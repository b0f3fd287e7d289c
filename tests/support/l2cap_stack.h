// L2CAP with the device manager's link and security parts on the single-threaded task service,
// as the unit tests and fuzz targets of L2CAP and of the layers on it drive them: received ACL
// packets and HCI events go in through the layers' entry points, and what the stack hands the
// transport waits in the transport task's mailbox (zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)).
#ifndef ZIVO_TESTS_SUPPORT_L2CAP_STACK_H
#define ZIVO_TESTS_SUPPORT_L2CAP_STACK_H

#include <cstdint>
#include <vector>

namespace zivo::test {

// The task service reset, the controller's command window and ACL sizes set (eight ACL
// buffers, 1021 bytes each), the device manager ready, L2CAP started.
void L2capStackInit();
// Releases every link (their channels with them).
void L2capStackReleaseLinks();
// Drops the packets held for unknown links and the copies of commands awaiting answers.
void L2capStackDrop();
// One HCI event from the controller, handed to the stack task as the transport does. False
// when no buffer was left for it.
bool StackHciEvent(uint8_t code, const std::vector<uint8_t> &params);
// The stack task's one-second list ages `seconds` seconds, one at a time; the timers that
// expire run: L2CAP's link and channel timers, the function timers (their function in the
// timer's parameter) and the HID host's re-page timers. Others are only taken off the list.
void StackSeconds(int seconds);
// One received ACL packet on `handle`: HCI header, L2CAP header for `cid`, payload. False when
// no buffer was left for it.
bool StackRxAcl(uint16_t handle, uint16_t cid, const std::vector<uint8_t> &payload);

}  // namespace zivo::test

#endif
