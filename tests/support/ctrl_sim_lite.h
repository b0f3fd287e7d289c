/* The controller's lite stack, played by the simulator: the host's messages to it travel in
 * vendor command 0xFC8B as {id, payload}; its answers come back in that command's completion
 * as {status, id, payload}, or later in vendor event 0x1A as {0x1A, id, payload}.
 *
 * The responder answers, each unless the test's script leaves it unanswered:
 * - in the completion: the management open and close (id 0x9008), L2CAP's synchronisation and
 *   removal requests (id 0x9003) and AVDTP's hand-over requests (id 0x9006: op 8 → 9, op 10 →
 *   11, status 0);
 * - in vendor event 0x1A, after the bare completion {0}: the application messages (id 0x9005)
 *   of the audio source's streams (start 11 → 12, stop 13 → 14, clean-up 15 → 16, suspend
 *   17 → 18, each naming the message's L2CAP channel) and of audio routing (codec 0x13 →
 *   0x14, route 0x17 → 0x18, mixing 0x19 → 0x1A, sub-route 0x33 → 0x34, status 0);
 * - the route information read (0xFCA2) with the script's return parameters.
 * Every other message gets the bare acknowledgement {0}. Every message seen is kept for the
 * test to read back.
 *
 * The simulator has one command hook: the responder hands every command it does not answer to
 * the hook it found in place, so make it after the test's L2CAP peers (whose hook pages and
 * answers the daemon's connections). */
#ifndef ZIVO_TESTS_SUPPORT_CTRL_SIM_LITE_H
#define ZIVO_TESTS_SUPPORT_CTRL_SIM_LITE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "ctrl_sim.h"

namespace zivo::test {

class LiteStackResponder {
 public:
  static constexpr uint16_t kIpcOpcode = 0xFC8B;
  static constexpr uint16_t kRouteInfoOpcode = 0xFCA2;
  static constexpr uint16_t kFeaturesOpcode = 0xFC6E;
  static constexpr uint8_t kIpcEvent = 0x1A;
  static constexpr uint16_t kL2cId = 0x9003;
  static constexpr uint16_t kAppId = 0x9005;
  static constexpr uint16_t kAvdtId = 0x9006;
  static constexpr uint16_t kMgmtId = 0x9008;

  /* Route information in the old form: status 0, the codec mask byte, then six rows (sources
   * 0 to 5) of six output masks (mixing sources 0 to 5); one source's row without mixing gets
   * `outputs`, the rest stays 0. */
  static Bytes OldRouteInfo(uint8_t codecs, uint8_t source, uint16_t outputs) {
    Bytes b = {0x00, codecs};
    b.resize(2 + 6 * 12, 0);
    if (source < 6) {
      b[2 + 12 * source] = uint8_t(outputs);
      b[3 + 12 * source] = uint8_t(outputs >> 8);
    }
    return b;
  }

  /* Return parameters of the vendor-features read with audio routing (bit 0x08 of byte 0):
   * give them to the simulator before the daemon starts. */
  static Bytes RoutingFeatures() { return {0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}; }

  /* Which requests are answered. */
  struct Script {
    bool open = true;
    bool close = true;
    bool l2c_sync = true;
    bool l2c_remove = true;
    bool avdt_sync = true;
    uint8_t num_streams = 2; /* streams the lite stack says it supports in its open answer */
    /* Application messages (by first byte) that get the bare acknowledgement only: the test
     * answers them itself with SendApp, or not at all. */
    std::set<uint8_t> app_silent;
    /* SBC from source 1 to output 1. */
    Bytes route_info = OldRouteInfo(0x01, 1, 0x0001);
  };

  /* One message from the host: its id and payload. */
  struct Message {
    uint16_t id;
    Bytes payload;
  };

  /* Installs itself as the simulator's command hook, in front of the one in place. */
  explicit LiteStackResponder(CtrlSim &sim) : sim_(sim), next_(sim.command_hook()) {
    sim_.SetCommandHook([this](CtrlSim &s, const HciPacket &pkt) {
      if (Answer(s, pkt))
        return true;
      return next_ ? next_(s, pkt) : false;
    });
  }
  ~LiteStackResponder() { sim_.SetCommandHook(next_); }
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
  /* Waits until `count` messages with this id have come. */
  bool WaitPayloads(uint16_t id, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, timeout, [&] {
      size_t n = 0;
      for (const Message &m : messages_)
        n += m.id == id;
      return n >= count;
    });
  }
  /* An application message of the lite stack, in vendor event 0x1A. */
  bool SendApp(const Bytes &payload) { return SendIpcEvent(sim_, kAppId, payload); }

 private:
  static bool SendIpcEvent(CtrlSim &sim, uint16_t id, const Bytes &payload) {
    Bytes ev = {kIpcEvent, uint8_t(id), uint8_t(id >> 8)};
    PutBytes(ev, payload);
    return sim.SendEvent(0xFF, ev);
  }

  bool Answer(CtrlSim &sim, const HciPacket &pkt) {
    Bytes p = pkt.params();
    if (pkt.opcode() == kRouteInfoOpcode) {
      Bytes info;
      {
        std::lock_guard<std::mutex> l(mu_);
        info = script_.route_info;
      }
      sim.SendCommandComplete(kRouteInfoOpcode, info);
      return true;
    }
    if (pkt.opcode() != kIpcOpcode || p.size() < 3)
      return false;
    Message m{uint16_t(p[0] | p[1] << 8), Bytes(p.begin() + 2, p.end())};
    Script s;
    {
      std::lock_guard<std::mutex> l(mu_);
      messages_.push_back(m);
      s = script_;
    }
    cv_.notify_all();
    Bytes rsp = {0x00, uint8_t(m.id), uint8_t(m.id >> 8)};
    uint8_t op = m.payload[0];
    Bytes app; /* the answer to an application message, sent after the completion */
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
    } else if (m.id == kAvdtId && (op == 8 || op == 10) && s.avdt_sync) {
      PutBytes(rsp, {uint8_t(op + 1), 0x00});
    } else {
      rsp = {0x00};
      if (m.id == kAppId && !s.app_silent.count(op))
        app = AppAnswer(m.payload);
    }
    sim.SendCommandComplete(kIpcOpcode, rsp);
    if (!app.empty())
      SendIpcEvent(sim, kAppId, app);
    return true;
  }
  /* The lite stack's answer to an application message; empty for one it does not answer. */
  static Bytes AppAnswer(const Bytes &b) {
    switch (b[0]) {
      case 11: /* stream start, stop, clean-up, suspend: done, for the message's channel */
      case 13:
      case 15:
      case 17:
        if (b.size() < 3)
          return {};
        return {uint8_t(b[0] + 1), b[1], b[2]};
      case 0x13: /* codec, route, mixing, sub-route: set */
      case 0x17:
      case 0x19:
      case 0x33:
        return {uint8_t(b[0] + 1), 0x00};
      default:
        return {};
    }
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
  CtrlSim::CommandHook next_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Script script_;
  std::vector<Message> messages_;
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_CTRL_SIM_LITE_H
