// What the end-to-end tests of the audio gateway and the hands-free unit share: the unit's
// common control messages, little-endian reads of event records, the controller's Connection
// Request for a voice link, the parameters of an enhanced synchronous setup or accept, and the
// check of the btsnoop capture by tshark and btmon.
#ifndef ZIVO_TESTS_SERVER_AG_VOICE_E2E_H
#define ZIVO_TESTS_SERVER_AG_VOICE_E2E_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "control_client.h"
#include "ctrl_sim.h"
#include "daemon_fixture.h"
#include "shell.h"

namespace zivo::test::voice {

constexpr uint16_t kEnhSetupSync = 0x043D, kSetupSync = 0x0428, kEnhAcceptSync = 0x043E,
                   kAcceptSync = 0x0429, kRejectSync = 0x042A, kWriteVoice = 0x0C26,
                   kWbsCodec = 0xFC7E;
// The hands-free unit's control messages the test files share.
constexpr uint16_t kHsEnable = 1100, kHsRegister = 1102, kHsOpenEvt = 1111, kHsConnEvt = 1113,
                   kHsRegisterEvt = 1137;
constexpr uint32_t kHsp = 0x00200000, kHfp = 0x00400000;

// The hands-free unit's registration: services, features, gains 9 and 7, names, voice route.
inline CtlBytes HsRegisterReq(uint32_t services, uint16_t features, uint8_t route) {
  CtlBytes p(316, 0);
  for (int i = 0; i < 4; i++)
    p[i] = uint8_t(services >> (8 * i));
  p[6] = uint8_t(features);
  p[7] = uint8_t(features >> 8);
  p[8] = 9;  // speaker gain
  p[9] = 7;  // microphone gain
  std::strcpy(reinterpret_cast<char *>(&p[11]), "Car kit headset");
  std::strcpy(reinterpret_cast<char *>(&p[161]), "Car kit");
  p[311] = route;
  return p;
}

inline uint16_t U16(const CtlBytes &b, size_t off) {
  return off + 1 < b.size() ? uint16_t(b[off] | b[off + 1] << 8) : 0xFFFF;
}

// Connection Request {address (wire order), class of device, link type}.
inline Bytes ConnRequest(const std::array<uint8_t, 6> &addr, uint8_t link_type) {
  Bytes b;
  PutBdAddr(b, addr);
  PutBytes(b, {0x04, 0x04, 0x20, link_type});
  return b;
}

// Enhanced setup or accept parameters: coding format of the air, bandwidths of the host side,
// data paths, maximum latency and packet types. `at` is where the transmit bandwidth starts
// (after the 2-byte handle of a setup, the 6-byte address of an accept).
struct EnhSetup {
  uint8_t tx_coding = 0, in_path = 0, out_path = 0;
  uint32_t in_bw = 0, out_bw = 0;
  uint16_t latency = 0, packet_types = 0;
};
inline EnhSetup ParseEnh(const Bytes &p, size_t at = 2) {
  EnhSetup e;
  if (p.size() < at + 57)
    return e;
  auto u32 = [&](size_t o) {
    return uint32_t(p[o]) | uint32_t(p[o + 1]) << 8 | uint32_t(p[o + 2]) << 16 |
           uint32_t(p[o + 3]) << 24;
  };
  e.tx_coding = p[at + 8];
  e.in_bw = u32(at + 22);
  e.out_bw = u32(at + 26);
  e.in_path = p[at + 48];
  e.out_path = p[at + 49];
  e.latency = uint16_t(p[at + 52] | p[at + 53] << 8);
  e.packet_types = uint16_t(p[at + 54] | p[at + 55] << 8);
  return e;
}

// Stops the daemon and decodes its capture with tshark and btmon; neither may flag anything.
inline void CheckCapture(Daemon &d, const std::string &name) {
  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    GTEST_SKIP() << "tshark or btmon missing";
  d.Stop();
  std::string cap = d.dir() + "/" + name;
  std::string ts = Shell("tshark -r " + cap + " -V 2>&1");
  EXPECT_NE(ts.find("RFCOMM"), std::string::npos);
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
}

}  // namespace zivo::test::voice

#endif
