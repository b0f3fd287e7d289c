/*
 * Plays the remote end of an LE link on the controller simulator. The free functions raise
 * connection events and carry single PDUs on fixed L2CAP channels, adding or stripping the
 * four-byte header. LeGattPeer keeps a sorted attribute table; its Serve hook reassembles incoming
 * frames, records each ATT request, lets Answer compute the reply and sends it. The table, the
 * request log and the reassembly buffer are shared between the test and the hook, and are guarded
 * by one mutex.
 */
#include "att_peer.h"

#include <algorithm>

namespace zivo::test {

namespace {

constexpr uint16_t kAttCid = 0x0004;
// Caps the list and read answers built below, whatever SetMtu makes the peer announce.
constexpr uint16_t kMtu = 23;
constexpr uint16_t kPrimaryService = 0x2800, kCharacteristic = 0x2803;

// Reads little-endian, so 00 28 gives 0x2800. There is no bounds check: the caller must have made
// sure that two bytes exist at the offset.
uint16_t U16(const Bytes &b, size_t off) {
  return uint16_t(b[off] | b[off + 1] << 8);
}

}  // namespace

bool SendLeConnected(CtrlSim *sim, uint16_t handle, const std::array<uint8_t, 6> &addr,
                     uint8_t role) {
  Bytes p = {0x00, uint8_t(handle), uint8_t(handle >> 8), role, 0x00};
  p.insert(p.end(), addr.begin(), addr.end());
  // Interval, latency and time-out are little-endian pairs (BC 02 is 700), followed by the clock
  // accuracy.
  p.insert(p.end(), {24, 0, 0, 0, 0xBC, 0x02, 0x00});
  return sim->SendLeMeta(0x01, p);
}

bool ConnectLePeer(CtrlSim *sim, uint16_t handle, const std::array<uint8_t, 6> &addr) {
  if (!SendLeConnected(sim, handle, addr))
    return false;
  // A daemon that doesn't ask for the features within two seconds is no failure: the link is
  // already up.
  if (!sim->WaitCommand(0x2016, std::chrono::seconds(2)))
    return true;
  return sim->SendLeMeta(0x04,
                         {0x00, uint8_t(handle), uint8_t(handle >> 8), 0, 0, 0, 0, 0, 0, 0, 0});
}

void AcceptLeConnections(CtrlSim &sim, uint16_t handle, const std::array<uint8_t, 6> &addr) {
  // The hook outlives this call, so it holds its own copies of handle and address. It returns true
  // for the two commands it answers itself and false for the rest.
  sim.SetCommandHook([handle, addr](CtrlSim &s, const HciPacket &p) {
    if (p.opcode() == 0x2016) { /* LE Read Remote Features: none */
      s.SendCommandStatus(0x2016, 0x00);
      s.SendLeMeta(0x04, {0x00, uint8_t(handle), uint8_t(handle >> 8), 0, 0, 0, 0, 0, 0, 0, 0});
      return true;
    }
    if (p.opcode() != 0x200D) /* LE Create Connection */
      return false;
    // The status goes first, as HCI orders it: the command is accepted, then the connection event
    // reports the link.
    s.SendCommandStatus(0x200D, 0x00);
    SendLeConnected(&s, handle, addr, 0x00);
    return true;
  });
}

Bytes NextLeFixed(CtrlSim *sim, uint16_t handle, uint16_t cid, std::chrono::milliseconds timeout) {
  while (auto p = sim->WaitAcl(timeout)) {
    Bytes d = p->acl_data();
    // Flag 1 marks a continuing fragment, which has no L2CAP header to read. Packets skipped here
    // are used up and won't be seen by a later call.
    if (p->handle() != handle || p->pb_flags() == 1 || d.size() < 4 || U16(d, 2) != cid)
      continue;
    /* A PDU longer than the controller's LE buffers goes on in the link's continuing packets. */
    const size_t whole = 4 + size_t(U16(d, 0));
    // With a 30-byte PDU whole is 34, so a first packet of 27 bytes leaves 7 to collect. The
    // time-out applies to each wait, not to the whole PDU.
    while (d.size() < whole) {
      auto more = sim->WaitAcl(timeout);
      if (!more)
        return {};
      if (more->handle() != handle || more->pb_flags() != 1)
        continue;
      Bytes part = more->acl_data();
      d.insert(d.end(), part.begin(), part.end());
    }
    return Bytes(d.begin() + 4, d.end());
  }
  return {};
}

bool SendLeFixed(CtrlSim *sim, uint16_t handle, uint16_t cid, const Bytes &pdu) {
  Bytes l2 = {uint8_t(pdu.size()), uint8_t(pdu.size() >> 8), uint8_t(cid), uint8_t(cid >> 8)};
  l2.insert(l2.end(), pdu.begin(), pdu.end());
  // Boundary flag 2 marks the start of an L2CAP frame, which is sent here as a single packet.
  return sim->SendAcl(handle, 2, l2);
}

Bytes NextAtt(CtrlSim *sim, uint16_t handle, std::chrono::milliseconds timeout) {
  return NextLeFixed(sim, handle, kAttCid, timeout);
}

bool SendAtt(CtrlSim *sim, uint16_t handle, const Bytes &pdu) {
  return SendLeFixed(sim, handle, kAttCid, pdu);
}

void LeGattPeer::AddService(uint16_t handle, uint16_t end, uint16_t uuid) {
  std::lock_guard<std::mutex> l(mu_);
  attrs_.push_back({handle, kPrimaryService, end, {uint8_t(uuid), uint8_t(uuid >> 8)}, 0});
  // Answer lists attributes in table order, and clients continue a discovery after the last handle
  // they got, so the table must stay sorted.
  std::sort(attrs_.begin(), attrs_.end(),
            [](const Attr &a, const Attr &b) { return a.handle < b.handle; });
}

void LeGattPeer::AddCharacteristic(uint16_t handle, uint8_t properties, uint16_t uuid,
                                   const Bytes &value) {
  // The declaration's value names the handle where the value lives: a notify characteristic 0x2ADE
  // at handle 3 is stored as 10 04 00 DE 2A. Both attributes go in under one lock, so no request
  // sees one without the other.
  uint16_t vh = uint16_t(handle + 1);
  std::lock_guard<std::mutex> l(mu_);
  attrs_.push_back({handle,
                    kCharacteristic,
                    0,
                    {properties, uint8_t(vh), uint8_t(vh >> 8), uint8_t(uuid), uint8_t(uuid >> 8)},
                    0});
  attrs_.push_back({vh, uuid, 0, value, 0});
  std::sort(attrs_.begin(), attrs_.end(),
            [](const Attr &a, const Attr &b) { return a.handle < b.handle; });
}

void LeGattPeer::AddDescriptor(uint16_t handle, uint16_t uuid, const Bytes &value) {
  std::lock_guard<std::mutex> l(mu_);
  attrs_.push_back({handle, uuid, 0, value, 0});
  std::sort(attrs_.begin(), attrs_.end(),
            [](const Attr &a, const Attr &b) { return a.handle < b.handle; });
}

void LeGattPeer::AddIncludedService(uint16_t handle, uint16_t start, uint16_t end, uint16_t uuid) {
  // An include declaration is stored like a descriptor, as a plain attribute of type 0x2802 whose
  // value holds start, end and UUID.
  AddDescriptor(handle, 0x2802,
                {uint8_t(start), uint8_t(start >> 8), uint8_t(end), uint8_t(end >> 8),
                 uint8_t(uuid), uint8_t(uuid >> 8)});
}

void LeGattPeer::RefuseReads(uint16_t handle, uint8_t error) {
  std::lock_guard<std::mutex> l(mu_);
  // An unknown handle is ignored, so the attribute must be added first. Error 0 lifts an earlier
  // refusal.
  if (Attr *a = Find(handle))
    a->read_error = error;
}

void LeGattPeer::IgnoreReads(uint16_t handle, bool quiet) {
  std::lock_guard<std::mutex> l(mu_);
  if (Attr *a = Find(handle))
    a->read_quiet = quiet;
}

// The caller must hold the mutex, and the pointer is good only until the table is next added to or
// sorted.
LeGattPeer::Attr *LeGattPeer::Find(uint16_t handle) {
  for (auto &a : attrs_)
    if (a.handle == handle)
      return &a;
  return nullptr;
}

std::vector<Bytes> LeGattPeer::requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

Bytes LeGattPeer::value(uint16_t handle) const {
  std::lock_guard<std::mutex> l(mu_);
  for (auto &a : attrs_)
    if (a.handle == handle)
      return a.value;
  // A missing handle gives the same empty result as an attribute with an empty value.
  return {};
}

void LeGattPeer::AddMeshProxyService(uint16_t start) {
  // The calls below each take the mutex themselves, so it must not be held here. With start 0x10
  // the service covers 0x10 to 0x15.
  AddService(start, uint16_t(start + 5), 0x1828);
  AddCharacteristic(uint16_t(start + 1), 0x04, 0x2ADD, {});
  AddCharacteristic(uint16_t(start + 3), 0x10, 0x2ADE, {});
  AddDescriptor(uint16_t(start + 5), 0x2902, {0x00, 0x00});
}

void LeGattPeer::SetMtu(uint16_t mtu) {
  std::lock_guard<std::mutex> l(mu_);
  mtu_ = mtu;
}

void LeGattPeer::SetWriteCommandHook(std::function<void(uint16_t, const Bytes &)> hook) {
  std::lock_guard<std::mutex> l(mu_);
  write_cmd_hook_ = std::move(hook);
}

bool LeGattPeer::Notify(uint16_t handle, const Bytes &value) {
  Bytes pdu = {0x1B, uint8_t(handle), uint8_t(handle >> 8)};
  pdu.insert(pdu.end(), value.begin(), value.end());
  // Takes no lock and doesn't consult the table: the stored value stays as it is, and the client
  // configuration isn't checked.
  return SendAtt(&sim_, handle_, pdu);
}

Bytes LeGattPeer::Error(uint8_t opcode, uint16_t handle, uint8_t code) {
  return {0x01, opcode, uint8_t(handle), uint8_t(handle >> 8), code};
}

void LeGattPeer::Serve() {
  // The hook captures this object, which must therefore live as long as the hook can be called.
  sim_.SetAclHook([this](CtrlSim &sim, const HciPacket &p) {
    if (p.handle() != handle_)
      return;
    Bytes d = p.acl_data();
    Bytes rsp;
    {
      std::lock_guard<std::mutex> l(mu_);
      // A starting packet replaces the buffer, dropping any unfinished frame. Nothing happens
      // until the length in the header plus its four bytes has arrived.
      if (p.pb_flags() == 1)
        pending_.insert(pending_.end(), d.begin(), d.end());
      else
        pending_ = d;
      if (pending_.size() < 4 || pending_.size() < size_t(U16(pending_, 0)) + 4)
        return;
      Bytes frame = pending_;
      // Cleared before the channel check, so that a frame for another channel doesn't stay in the
      // buffer.
      pending_.clear();
      if (U16(frame, 2) != kAttCid)
        return;
      Bytes req(frame.begin() + 4, frame.begin() + 4 + U16(frame, 0));
      // Logged before it is answered, so requests that get silence or an error show up in
      // requests() too.
      requests_.push_back(req);
      rsp = Answer(req);
    }
    // Sent after the lock is released, so the simulator isn't called with the mutex held.
    if (!rsp.empty())
      SendAtt(&sim, handle_, rsp);
  });
}

/* One ATT request, answered as a GATT server with MTU 23 would. */
Bytes LeGattPeer::Answer(const Bytes &req) {
  if (req.empty())
    return {};
  uint8_t op = req[0];
  // Reads up to byte 4, so each case checks the request length before calling it.
  auto range = [&](uint16_t &start, uint16_t &end) {
    start = U16(req, 1);
    end = U16(req, 3);
  };
  switch (op) {
    case 0x02: /* Exchange MTU */
      if (req.size() != 3)
        return Error(op, 0, 0x04);
      return {0x03, uint8_t(mtu_), uint8_t(mtu_ >> 8)};
    case 0x04: { /* Find Information: 16-bit types only */
      if (req.size() != 5)
        return Error(op, 0, 0x04);
      uint16_t start, end;
      range(start, end);
      // Format 1 announces 16-bit UUIDs. At four bytes an entry, five fit: 2 + 5 * 4 = 22 of 23
      // bytes.
      Bytes rsp = {0x05, 0x01};
      for (auto &a : attrs_) {
        if (a.handle < start || a.handle > end || rsp.size() + 4 > kMtu)
          continue;
        rsp.insert(rsp.end(), {uint8_t(a.handle), uint8_t(a.handle >> 8), uint8_t(a.type),
                               uint8_t(a.type >> 8)});
      }
      // Error 0x0A, attribute not found, is how a client learns that its discovery has reached the
      // end.
      return rsp.size() > 2 ? rsp : Error(op, start, 0x0A);
    }
    case 0x06: { /* Find By Type Value: primary services of one 16-bit UUID */
      if (req.size() < 7)
        return Error(op, 0, 0x04);
      uint16_t start, end;
      range(start, end);
      // The rest of the request is the value sought, and it must match in full, not just as a
      // prefix.
      Bytes value(req.begin() + 7, req.end());
      Bytes rsp = {0x07};
      for (auto &a : attrs_) {
        if (a.handle < start || a.handle > end || a.type != U16(req, 5) || a.value != value ||
            rsp.size() + 4 > kMtu)
          continue;
        rsp.insert(rsp.end(), {uint8_t(a.handle), uint8_t(a.handle >> 8), uint8_t(a.end),
                               uint8_t(a.end >> 8)});
      }
      return rsp.size() > 1 ? rsp : Error(op, start, 0x0A);
    }
    case 0x08:   /* Read By Type */
    case 0x10: { /* Read By Group Type */
      if (req.size() != 7)
        return Error(op, 0, 0x04);
      uint16_t start, end;
      range(start, end);
      uint16_t type = U16(req, 5);
      if (op == 0x10 && type != kPrimaryService)
        return Error(op, start, 0x10);
      // Byte 1 holds the length shared by all entries; 0 means that no entry has set it yet.
      Bytes rsp = {uint8_t(op + 1), 0};
      for (auto &a : attrs_) {
        if (a.handle < start || a.handle > end || a.type != type)
          continue;
        Bytes entry = {uint8_t(a.handle), uint8_t(a.handle >> 8)};
        if (op == 0x10)
          entry.insert(entry.end(), {uint8_t(a.end), uint8_t(a.end >> 8)});
        entry.insert(entry.end(), a.value.begin(), a.value.end());
        if (rsp[1] == 0)
          rsp[1] = uint8_t(entry.size());
        // An entry of another length ends the list, and the client fetches it with its next
        // request. Declarations with 16-bit UUIDs take 7 bytes, so three fill the 23 bytes
        // exactly.
        if (entry.size() != rsp[1] || rsp.size() + entry.size() > kMtu)
          break;
        rsp.insert(rsp.end(), entry.begin(), entry.end());
      }
      return rsp.size() > 2 ? rsp : Error(op, start, 0x0A);
    }
    case 0x0A:   /* Read */
    case 0x0C: { /* Read Blob */
      if (req.size() != (op == 0x0A ? 3u : 5u))
        return Error(op, 0, 0x04);
      uint16_t h = U16(req, 1);
      uint16_t offset = op == 0x0C ? U16(req, 3) : 0;
      Attr *a = Find(h);
      if (a == nullptr)
        return Error(op, h, 0x01);
      // An empty answer makes Serve send nothing. This is tested before the error, so silence wins
      // if both are set.
      if (a->read_quiet)
        return {};
      if (a->read_error)
        return Error(op, h, a->read_error);
      // An offset equal to the length is allowed and yields an empty part, which tells the client
      // that the value is complete.
      if (offset > a->value.size())
        return Error(op, h, 0x07);
      // One byte goes to the opcode, leaving 22: a 30-byte value comes as 22 bytes, then 8 from a
      // blob read at offset 22.
      size_t n = std::min(a->value.size() - offset, size_t(kMtu - 1));
      Bytes rsp = {uint8_t(op + 1)};
      rsp.insert(rsp.end(), a->value.begin() + offset, a->value.begin() + offset + n);
      return rsp;
    }
    case 0x12:   /* Write Request */
    case 0x52: { /* Write Command */
      // A Write Command never gets a reply, so its failures are dropped where a Write Request gets
      // an error.
      if (req.size() < 3)
        return op == 0x12 ? Error(op, 0, 0x04) : Bytes();
      Attr *a = Find(U16(req, 1));
      if (a == nullptr)
        return op == 0x12 ? Error(op, U16(req, 1), 0x01) : Bytes();
      a->value.assign(req.begin() + 3, req.end());
      // Runs with the mutex held: a hook that calls value(), requests() or another locking method
      // would deadlock. Notify takes no lock of its own.
      if (op == 0x52 && write_cmd_hook_)
        write_cmd_hook_(a->handle, a->value);
      return op == 0x12 ? Bytes{0x13} : Bytes();
    }
    case 0x16: { /* Prepare Write: queued, echoed */
      if (req.size() < 5)
        return Error(op, 0, 0x04);
      // Keeps the whole request, because Execute Write later reads the offset at byte 3 and the
      // data from byte 5. The handle isn't looked up until then.
      prepared_.push_back({U16(req, 1), req});
      Bytes rsp = req;
      rsp[0] = 0x17;
      return rsp;
    }
    case 0x18: { /* Execute Write: the queued parts written in order, or dropped */
      if (req.size() != 2)
        return Error(op, 0, 0x04);
      // Any flag other than 1 cancels: nothing is written, and the queue is emptied below all the
      // same.
      if (req[1] == 0x01) {
        for (auto &[h, part] : prepared_) {
          Attr *a = Find(h);
          if (a == nullptr)
            continue;
          size_t offset = U16(part, 3);
          if (offset == 0) /* a long write from the start replaces the value */
            a->value.clear();
          // Grows the value to hold this part. Forty bytes sent in parts of 18 at offsets 0, 18
          // and 36 make it 18, 36, then 40 long.
          if (a->value.size() < offset + part.size() - 5)
            a->value.resize(offset + part.size() - 5);
          std::copy(part.begin() + 5, part.end(), a->value.begin() + offset);
        }
      }
      prepared_.clear();
      return {0x19};
    }
    case 0x1D: /* an indication is confirmed */
      return {0x1E};
    case 0x1B: /* notifications and confirmations need no answer */
    case 0x1E:
      return {};
    default:
      // Error 0x06, request not supported, spares the client from waiting for a reply that would
      // not come.
      return Error(op, 0, 0x06);
  }
}

}  // namespace zivo::test
