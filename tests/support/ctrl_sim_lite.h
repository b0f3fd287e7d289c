/* The controller's lite stack, played by the simulator: the host's messages to it travel in
 * vendor command 0xFC8B as {id, payload}; its answers come back in that command's completion
 * as {status, id, payload}. The responder answers the management open and close (id 0x9008)
 * and L2CAP's synchronisation and removal requests (id 0x9003), each unless the test leaves
 * it unanswered; an unanswered message, like every other one, gets the bare acknowledgement
 * {0}. Every message seen is kept for the test to read back. */
#ifndef ZIVO_TESTS_SUPPORT_CTRL_SIM_LITE_H
#define ZIVO_TESTS_SUPPORT_CTRL_SIM_LITE_H

#include <mutex>
#include <vector>

#include "ctrl_sim.h"

namespace zivo::test {

class LiteStackResponder {
 public:
  static constexpr uint16_t kIpcOpcode = 0xFC8B;
  static constexpr uint16_t kMgmtId = 0x9008;
  static constexpr uint16_t kL2cId = 0x9003;

  /* Which requests are answered. */
  struct Script {
    bool open = true;
    bool close = true;
    bool l2c_sync = true;
    bool l2c_remove = true;
    uint8_t num_streams = 2; /* streams the lite stack says it supports in its open answer */
  };

  /* One message from the host: its id and payload. */
  struct Message {
    uint16_t id;
    Bytes payload;
  };

  /* Installs itself as the simulator's command hook. */
  explicit LiteStackResponder(CtrlSim &sim) : sim_(sim) {
    sim_.SetCommandHook([this](CtrlSim &s, const HciPacket &pkt) { return Answer(s, pkt); });
  }
  ~LiteStackResponder() { sim_.SetCommandHook(nullptr); }
  LiteStackResponder(const LiteStackResponder &) = delete;
  LiteStackResponder &operator=(const LiteStackResponder &) = delete;

  void SetScript(const Script &script) {
    std::lock_guard<std::mutex> l(mu_);
    script_ = script;
  }
  std::vector<Message> Messages() const {
    std::lock_guard<std::mutex> l(mu_);
    return messages_;
  }
  /* The payloads of the messages with this id, in order. */
  std::vector<Bytes> Payloads(uint16_t id) const {
    std::vector<Bytes> out;
    for (const Message &m : Messages())
      if (m.id == id)
        out.push_back(m.payload);
    return out;
  }

 private:
  bool Answer(CtrlSim &sim, const HciPacket &pkt) {
    Bytes p = pkt.params();
    if (pkt.opcode() != kIpcOpcode || p.size() < 3)
      return false;
    Message m{uint16_t(p[0] | p[1] << 8), Bytes(p.begin() + 2, p.end())};
    Script s;
    {
      std::lock_guard<std::mutex> l(mu_);
      messages_.push_back(m);
      s = script_;
    }
    Bytes rsp = {0x00, uint8_t(m.id), uint8_t(m.id >> 8)};
    uint8_t op = m.payload[0];
    if (m.id == kMgmtId && op == 0 && s.open) {
      /* Open answer: status 0, version 1.0, the streams supported. */
      PutBytes(rsp, {1, 0, 1, 0, 0, 0, s.num_streams});
    } else if (m.id == kMgmtId && op == 2 && s.close) {
      PutU8(rsp, 3);
    } else if (m.id == kL2cId && ((op == 0 && s.l2c_sync) || (op == 2 && s.l2c_remove))) {
      /* Answer op, nothing unacknowledged, each named channel accepted. */
      PutU8(rsp, uint8_t(op + 1));
      PutU16(rsp, 0);
      Bytes cids = op == 0 ? SyncCids(m.payload) : RemoveCids(m.payload);
      PutU8(rsp, uint8_t(cids.size() / 2));
      for (size_t i = 0; i + 1 < cids.size(); i += 2)
        PutBytes(rsp, {cids[i], cids[i + 1], 0});
    } else {
      rsp = {0x00};
    }
    sim.SendCommandComplete(kIpcOpcode, rsp);
    return true;
  }
  /* The local CIDs of a synchronisation request: after its 10-byte header and stream count,
   * 11 bytes a stream starting with the local CID. */
  static Bytes SyncCids(const Bytes &b) {
    Bytes out;
    if (b.size() < 11)
      return out;
    for (size_t i = 0; i < b[10] && 11 + 11 * (i + 1) <= b.size(); i++)
      PutBytes(out, {b[11 + 11 * i], b[12 + 11 * i]});
    return out;
  }
  /* The CIDs of a removal request: op, share, count, then the CIDs. */
  static Bytes RemoveCids(const Bytes &b) {
    Bytes out;
    if (b.size() < 4)
      return out;
    for (size_t i = 0; i < b[3] && 4 + 2 * (i + 1) <= b.size(); i++)
      PutBytes(out, {b[4 + 2 * i], b[5 + 2 * i]});
    return out;
  }

  CtrlSim &sim_;
  mutable std::mutex mu_;
  Script script_;
  std::vector<Message> messages_;
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_CTRL_SIM_LITE_H
