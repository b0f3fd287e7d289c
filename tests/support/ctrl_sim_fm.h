/* The controller's FM receiver, played by the simulator. The host programs it register by
 * register in vendor command 0xFC15 {register, direction 0 write / 1 read, value or the number
 * of bytes to read}; each command is answered {status, register, direction, bytes read}. Writes
 * of register 0x09 run a command against a table of stations (chip units: kHz - 64000):
 * 1 tune to register 0x0A, 2 search from 0x0A in the direction and down to the level of 0x07
 * (with 0xFC = 1 or 3 a multi-station search that fills the list of 0xFF, with 0xFC = 2 a sweep
 * that fills it with noise samples), 3 jump to 0x0C keeping the code of 0x1A. The end of a
 * command sets bit 0 (done) or 1 (failed) of the interrupt status 0x12; a jump preparation
 * (0x04 = 3, then the mask asks for it) sets bit 4 (audio paused). Whenever the interrupt mask 0x10
 * lets a set status bit through, the receiver sends vendor event 0xFF sub-code 8; reading 0x12
 * clears it. A station may carry an RDS programme: while the mask lets the RDS bit 0x0200 through
 * and the tuned station has units not yet read, the bit stays raised, and a read of 0x80 gives the
 * next units (whole 3-byte units, up to the length asked); with the bit masked a read gives
 * nothing. */
#ifndef ZIVO_TESTS_SUPPORT_CTRL_SIM_FM_H
#define ZIVO_TESTS_SUPPORT_CTRL_SIM_FM_H

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "ctrl_sim.h"

namespace zivo::test {

class FmReceiver {
 public:
  static constexpr uint16_t kOpcode = 0xFC15;

  struct Station {
    uint8_t rssi; /* magnitude: 85 is -85 dBm */
    int8_t snr;
    int8_t cos;
    uint16_t pi;
  };

  /* Installs itself as the simulator's command hook. */
  explicit FmReceiver(CtrlSim &sim) : sim_(sim) {
    sim_.SetCommandHook([this](CtrlSim &s, const HciPacket &pkt) { return Answer(s, pkt); });
  }
  ~FmReceiver() { sim_.SetCommandHook(nullptr); }
  FmReceiver(const FmReceiver &) = delete;
  FmReceiver &operator=(const FmReceiver &) = delete;

  void AddStation(uint16_t freq, const Station &s) {
    std::lock_guard<std::mutex> l(mu_);
    stations_[freq] = s;
  }
  /* The RDS units (3-byte tuples) a station sends, delivered once from the start. */
  void SetRds(uint16_t freq, const Bytes &units) {
    std::lock_guard<std::mutex> l(mu_);
    rds_[freq] = units;
    rds_pos_[freq] = 0;
  }
  /* Units of the station not yet read. */
  size_t RdsLeft(uint16_t freq) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = rds_.find(freq);
    return it == rds_.end() ? 0 : it->second.size() - rds_pos_.at(freq);
  }
  /* Raw RSSI samples a noise sweep gives. */
  void SetNoise(const Bytes &samples) {
    std::lock_guard<std::mutex> l(mu_);
    noise_ = samples;
  }
  /* While on, a search (0x09 = 2) does not end by itself: only an abort (0x09 = 0) ends it. */
  void HoldSearches(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    hold_searches_ = on;
  }
  /* While on, register commands wait unanswered (the FM module's work stands still where it
   * is); switched off, those waiting are answered in their order. */
  void HoldCommands(bool on) {
    std::vector<Bytes> held;
    {
      std::lock_guard<std::mutex> l(mu_);
      hold_commands_ = on;
      if (!on)
        held.swap(held_commands_);
    }
    for (const Bytes &p : held)
      Respond(sim_, p);
  }
  /* Register commands waiting unanswered. */
  size_t HeldCommands() const {
    std::lock_guard<std::mutex> l(mu_);
    return held_commands_.size();
  }
  /* The value register 0x90 gives after a failed jump. */
  void SetJumpResult(uint8_t v) {
    std::lock_guard<std::mutex> l(mu_);
    jump_result_ = v;
  }
  /* Every register command, as {register, direction, bytes}. */
  std::vector<Bytes> Commands() const {
    std::lock_guard<std::mutex> l(mu_);
    return commands_;
  }
  uint16_t Reg16(uint8_t reg) const {
    std::lock_guard<std::mutex> l(mu_);
    return Get16(reg);
  }

  /* What the bring-up reads of the controller: its LMP subversion and the first vendor-feature
   * byte (bit 3: the receiver's audio routing is fixed). */
  static void SetLmpSubversion(CtrlSim &sim, uint16_t v) {
    sim.SetReturnParams(0x1001,
                        {0x00, 0x09, 0x01, 0x00, 0x09, 0xFF, 0xFF, uint8_t(v), uint8_t(v >> 8)});
  }
  static void SetVendorFeatures(CtrlSim &sim, uint8_t byte0) {
    sim.SetReturnParams(0xFC6E, {0x00, byte0, 0, 0, 0, 0, 0, 0, 0});
  }

 private:
  bool Answer(CtrlSim &sim, const HciPacket &pkt) {
    if (pkt.opcode() != kOpcode)
      return false;
    Bytes p = pkt.params();
    {
      std::lock_guard<std::mutex> l(mu_);
      if (hold_commands_) {
        held_commands_.push_back(p);
        return true;
      }
    }
    Respond(sim, p);
    return true;
  }

  void Respond(CtrlSim &sim, const Bytes &p) {
    if (p.size() < 3) {
      sim.SendCommandComplete(kOpcode, {0x12});
      return;
    }
    uint8_t reg = p[0], dir = p[1];
    Bytes rsp = {0x00, reg, dir};
    bool irq;
    {
      std::lock_guard<std::mutex> l(mu_);
      commands_.push_back(p);
      if (dir == 1) {
        Bytes v = Read(reg, p[2]);
        rsp.insert(rsp.end(), v.begin(), v.end());
      } else {
        regs_[reg] = Bytes(p.begin() + 2, p.end());
        Write(reg);
      }
      if ((Get16(0x10) & kRdsBit) && RdsPending())
        status_ |= kRdsBit;
      irq = (status_ & Get16(0x10)) != 0 && !(dir == 1 && reg == 0x12);
    }
    sim.SendCommandComplete(kOpcode, rsp);
    if (irq)
      sim.SendEvent(0xFF, {0x08});
  }

  static constexpr uint16_t kRdsBit = 0x0200;
  bool RdsPending() const {
    auto it = rds_.find(Get16(0x0A));
    return it != rds_.end() && rds_pos_.at(it->first) < it->second.size();
  }

  uint16_t Get16(uint8_t reg) const {
    auto it = regs_.find(reg);
    if (it == regs_.end() || it->second.empty())
      return 0;
    return uint16_t(it->second[0] | (it->second.size() > 1 ? it->second[1] << 8 : 0));
  }
  void Set16(uint8_t reg, uint16_t v) { regs_[reg] = {uint8_t(v), uint8_t(v >> 8)}; }
  static uint8_t Raw(uint8_t magnitude) { return uint8_t(-int(magnitude)); }

  void Band(uint16_t *lo, uint16_t *hi) const {
    auto it = regs_.find(0xFB);
    if (it != regs_.end() && it->second.size() == 4 && (it->second[0] | it->second[1])) {
      *hi = uint16_t(it->second[0] | it->second[1] << 8);
      *lo = uint16_t(it->second[2] | it->second[3] << 8);
    } else if (Get16(0x01) & 1) {
      *lo = 12000;
      *hi = 26000;
    } else {
      *lo = 23500;
      *hi = 44000;
    }
  }

  Bytes Read(uint8_t reg, uint8_t n) {
    Bytes v;
    uint16_t freq = Get16(0x0A);
    auto st = stations_.find(freq);
    switch (reg) {
      case 0x12:
        v = {uint8_t(status_), uint8_t(status_ >> 8)};
        status_ = 0;
        break;
      case 0x0F:
        v = {Raw(st != stations_.end() ? st->second.rssi : 100)};
        break;
      case 0xDF:
        v = {uint8_t(st != stations_.end() ? st->second.snr : 0)};
        break;
      case 0x90:
        v = {result_};
        break;
      case 0x80:
        if ((Get16(0x10) & kRdsBit) && RdsPending()) {
          const Bytes &units = rds_[freq];
          size_t &pos = rds_pos_[freq];
          size_t take = std::min<size_t>(n / 3 * 3, units.size() - pos);
          v.assign(units.begin() + long(pos), units.begin() + long(pos + take));
          pos += take;
        }
        return v; /* only what there is */
      case 0xFF:
        v = list_;
        break;
      default:
        v = regs_[reg];
        break;
    }
    v.resize(n);
    return v;
  }

  void Write(uint8_t reg) {
    if (reg == 0x10 && (Get16(0x10) & 0x0010) && Get16(0x04) == 3) {
      status_ |= 0x0010; /* the audio paused: ready to jump */
      return;
    }
    if (reg != 0x09)
      return;
    uint16_t lo, hi;
    Band(&lo, &hi);
    uint16_t freq = Get16(0x0A);
    uint8_t level = uint8_t(Get16(0x07) & 0x7F);
    bool up = Get16(0x07) & 0x80;
    switch (Get16(0x09) & 0xFF) {
      case 0:
        if (held_search_) {
          held_search_ = false;
          status_ |= 0x0001;
        }
        break;
      case 1:
        status_ |= 0x0001;
        break;
      case 2: {
        if (hold_searches_) {
          held_search_ = true;
          break;
        }
        uint8_t preset = uint8_t(Get16(0xFC));
        list_.clear();
        if (preset == 2) {
          list_ = noise_;
          Set16(0x0A, hi);
          status_ |= 0x0001;
        } else if (preset == 1 || preset == 3) {
          size_t max = Get16(0xFE) ? Get16(0xFE) : 48;
          uint16_t last = 0;
          for (auto &[f, s] : stations_) {
            if (f < freq || f > hi || s.rssi > level || list_.size() / (preset == 3 ? 5 : 4) >= max)
              continue;
            PutBytes(list_, {uint8_t(f), uint8_t(f >> 8), Raw(s.rssi), uint8_t(s.cos)});
            if (preset == 3)
              PutU8(list_, uint8_t(s.snr));
            last = f;
          }
          Set16(0x0A, last ? last : hi);
          status_ |= last ? 0x0001 : 0x0002;
        } else {
          uint16_t found = 0;
          if (up) {
            for (auto it = stations_.lower_bound(freq); it != stations_.end() && !found; ++it)
              if (it->first <= hi && it->second.rssi <= level)
                found = it->first;
          } else {
            for (auto it = stations_.rbegin(); it != stations_.rend() && !found; ++it)
              if (it->first <= freq && it->first >= lo && it->second.rssi <= level)
                found = it->first;
          }
          Set16(0x0A, found ? found : (up ? hi : lo));
          status_ |= found ? 0x0001 : 0x0002;
        }
        break;
      }
      case 3: {
        uint16_t target = Get16(0x0C);
        auto st = stations_.find(target);
        if (st != stations_.end() && st->second.pi == Get16(0x1A)) {
          Set16(0x0A, target);
          result_ = 0x10;
          status_ |= 0x0001;
        } else {
          result_ = jump_result_;
          status_ |= 0x0002;
        }
        break;
      }
      default:
        break;
    }
  }

  CtrlSim &sim_;
  mutable std::mutex mu_;
  std::map<uint8_t, Bytes> regs_;
  std::map<uint16_t, Station> stations_;
  std::map<uint16_t, Bytes> rds_;
  std::map<uint16_t, size_t> rds_pos_;
  bool hold_searches_ = false, held_search_ = false;
  bool hold_commands_ = false;
  std::vector<Bytes> held_commands_;
  Bytes noise_, list_;
  uint16_t status_ = 0;
  uint8_t result_ = 0, jump_result_ = 0x20;
  std::vector<Bytes> commands_;
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_CTRL_SIM_FM_H
