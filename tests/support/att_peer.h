/* ATT on an LE link of the controller simulator: sending and awaiting single PDUs on the fixed
 * channel 4, and a small GATT server database played by the simulated peer, which answers the
 * daemon's discovery, reads and writes by itself.
 *
 * The parsing here is written apart from the daemon's own GATT code, as a second opinion. */
#ifndef ZIVO_TESTS_SUPPORT_ATT_PEER_H
#define ZIVO_TESTS_SUPPORT_ATT_PEER_H

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ctrl_sim.h"

namespace zivo::test {

/* LE Connection Complete for `handle` from the public address `addr` (least significant byte
 * first, as on the wire), with the daemon as slave (role 1) or master (0): interval 24,
 * latency 0, supervision time-out 700. */
bool SendLeConnected(CtrlSim *sim, uint16_t handle, const std::array<uint8_t, 6> &addr,
                     uint8_t role = 1);
/* The LE link of SendLeConnected, fully up: when the daemon, as slave, reads the peer's LE
 * features first, they are answered (none), so that its fixed channels open. */
bool ConnectLePeer(CtrlSim *sim, uint16_t handle, const std::array<uint8_t, 6> &addr);

/* From now on the simulator answers the daemon's LE Create Connection with a link `handle` to
 * `addr` (wire order), the daemon as master, and its LE Read Remote Features with none. */
void AcceptLeConnections(CtrlSim &sim, uint16_t handle, const std::array<uint8_t, 6> &addr);

/* The next PDU the daemon sends on the LE link's fixed channel `cid` (empty: none in time), put
 * together from its ACL fragments, and one PDU from the peer on it. Uses the simulator's ACL
 * cursor. */
Bytes NextLeFixed(CtrlSim *sim, uint16_t handle, uint16_t cid,
                  std::chrono::milliseconds timeout = std::chrono::seconds(2));
bool SendLeFixed(CtrlSim *sim, uint16_t handle, uint16_t cid, const Bytes &pdu);

/* The next ATT PDU the daemon sends on the link's channel 4 (empty: none in time). Uses the
 * simulator's ACL cursor. */
Bytes NextAtt(CtrlSim *sim, uint16_t handle,
              std::chrono::milliseconds timeout = std::chrono::seconds(2));
/* One ATT PDU from the peer on the link's channel 4. */
bool SendAtt(CtrlSim *sim, uint16_t handle, const Bytes &pdu);

/* A GATT server on one LE link of the simulator: primary services, characteristics and
 * descriptors with 16-bit types, ATT MTU 23. Serve() installs the simulator's ACL hook; from
 * then on every ATT request on the link is answered and recorded. */
class LeGattPeer {
 public:
  LeGattPeer(CtrlSim &sim, uint16_t handle) : sim_(sim), handle_(handle) {}

  /* A primary service declaration holding handles up to `end`. */
  void AddService(uint16_t handle, uint16_t end, uint16_t uuid);
  /* A characteristic declaration at `handle`, its value at handle + 1. */
  void AddCharacteristic(uint16_t handle, uint8_t properties, uint16_t uuid, const Bytes &value);
  void AddDescriptor(uint16_t handle, uint16_t uuid, const Bytes &value);
  /* An include declaration of the service from `start` to `end` with a 16-bit UUID. */
  void AddIncludedService(uint16_t handle, uint16_t start, uint16_t end, uint16_t uuid);
  /* Reads of this handle are refused with this ATT error code. */
  void RefuseReads(uint16_t handle, uint8_t error);
  /* Reads of this handle get no answer while `quiet` (a peer about to drop the link). */
  void IgnoreReads(uint16_t handle, bool quiet = true);
  /* The Mesh Proxy service from `start`: Data In (0x2ADD, write without response) at start + 1,
   * Data Out (0x2ADE, notify) at start + 3 with its client configuration at start + 5. */
  void AddMeshProxyService(uint16_t start);
  /* The server MTU the peer answers an MTU exchange with (23 unless set). */
  void SetMtu(uint16_t mtu);
  /* Called (on the simulator's thread) with the handle and value of every Write Command. */
  void SetWriteCommandHook(std::function<void(uint16_t, const Bytes &)> hook);
  /* A Handle Value Notification of the value from the peer. */
  bool Notify(uint16_t handle, const Bytes &value);

  void Serve();
  /* Every ATT PDU received from the daemon so far, in order. */
  std::vector<Bytes> requests() const;
  /* The current value of an attribute (after the daemon's writes). */
  Bytes value(uint16_t handle) const;

 private:
  struct Attr {
    uint16_t handle = 0, type = 0, end = 0;
    Bytes value;
    uint8_t read_error = 0;
    bool read_quiet = false;
  };
  Attr *Find(uint16_t handle);
  Bytes Answer(const Bytes &req);
  static Bytes Error(uint8_t opcode, uint16_t handle, uint8_t code);

  CtrlSim &sim_;
  uint16_t handle_;
  mutable std::mutex mu_;
  std::vector<Attr> attrs_; /* in handle order */
  std::vector<Bytes> requests_;
  std::vector<std::pair<uint16_t, Bytes>> prepared_;
  uint16_t mtu_ = 23;
  std::function<void(uint16_t, const Bytes &)> write_cmd_hook_;
  Bytes pending_; /* an L2CAP frame arriving in fragments */
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_ATT_PEER_H
