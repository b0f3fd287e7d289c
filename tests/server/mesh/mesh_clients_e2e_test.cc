// The model clients and the health client end to end: the daemon against the controller
// simulator, the owning client's host commands and events on the control socket, and the
// simulator's mesh peer as node 0x0002 of the network, holding the AppKey and answering as
// scripted. Uses the fixed port: run in a private network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "control_client.h"
#include "daemon_fixture.h"
#include "mesh_model_peer.h"
#include "mesh_net_peer.h"
#include "mesh_peer.h"
#include "mesh_transport_peer.h"

using namespace zivo::test;
using namespace std::chrono_literals;
namespace m = zivo::test::mesh;

namespace {

constexpr uint16_t kClientEnable = 2300, kClientDisable = 2301, kClientSendMsg = 2303,
                   kClientCoreEvt = 0x4901;
constexpr uint16_t kOwn = 0x0001, kClientNode = 0x0002;

m::Bytes Cat(m::Bytes a, const m::Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct HostEvt {
  uint16_t opcode = 0;
  m::Bytes params;
  m::Bytes tail() const {
    return params.size() < 13 ? m::Bytes() : m::Bytes(params.begin() + 13, params.end());
  }
  uint16_t src() const { return params.size() < 2 ? 0 : uint16_t(params[0] | params[1] << 8); }
};

class MeshClientsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start()) << daemon_.trace();
    peer_ = std::make_unique<MeshPeer>(*daemon_.sim());
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    auto r = a_.Request(kClientEnable, {0, 0});
    ASSERT_TRUE(r && r->status() == 0);
    const m::Bytes dev_key = m::Hex("00112233445566778899aabbccddeeff");
    const m::Bytes net_key = m::Hex("0f0e0d0c0b0a09080706050403020100");
    // 0x16E0: node 0x0001, NetKey index 0, IV index 0, model-level access 0.
    m::Bytes cmd = Cat(Cat({0x01, 0x00}, dev_key), net_key);
    cmd = Cat(cmd, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    Host(0x16E0, cmd);
    ASSERT_EQ(WaitFor(0x1600).params, m::Bytes{0});
    // The AppKey, and the bindings of the on/off, sensor and health clients, through the node's
    // own configuration server.
    Host(0x169D, Cat(Cat(DevHeader(kOwn), {0, 0, 0, 0}), app_key_));
    ASSERT_EQ(WaitFor(0x16EE).tail(), m::Hex("00" "0000" "0000"));
    for (uint16_t model : {0x1001, 0x1102, 0x0003}) {
      Host(0x16A1, Cat(DevHeader(kOwn), {0x01, 0x00, 0xFF, 0xFF, uint8_t(model),
                                         uint8_t(model >> 8), 0x00, 0x00}));
      ASSERT_EQ(WaitFor(0x16F0).tail().at(0), 0) << std::hex << model;
    }
    // Requests to the node itself are answered inside the send: their command status comes
    // after the status event.
    while (Event(300ms).opcode != 0) {
    }
    m::TransportPeer node{m::K2(net_key, {0x00}), 0, kClientNode, 1, 5};
    server_ = std::make_unique<m::MeshModelPeer>(*peer_, node, app_key_, addr_);
  }
  void TearDown() override { server_.reset(); }
  // A model command header under the device key.
  static m::Bytes DevHeader(uint16_t dst) {
    return {0xFF, uint8_t(dst), uint8_t(dst >> 8), 0xFF, 0xFF, 0, 1, 0, 0, 200, 0, 0};
  }
  // A model command header under AppKey 0, reply wanted within reply_timeout x 50 ms.
  static m::Bytes Header(uint16_t dst, uint8_t reply_timeout) {
    return {0xFF, uint8_t(dst), uint8_t(dst >> 8), 0x00, 0x00, 0, 1, 0, 0, reply_timeout, 0, 0};
  }
  void Host(uint16_t opcode, const m::Bytes &params) {
    m::Bytes cmd = {uint8_t(opcode), uint8_t(opcode >> 8), uint8_t(params.size()),
                    uint8_t(params.size() >> 8)};
    cmd = Cat(cmd, params);
    CtlBytes rec(1028, 0);
    std::copy(cmd.begin(), cmd.end(), rec.begin() + 2);
    rec[1026] = uint8_t(cmd.size());
    rec[1027] = uint8_t(cmd.size() >> 8);
    auto r = a_.Request(kClientSendMsg, rec);
    ASSERT_TRUE(r && r->status() == 0);
  }
  // The next host event but SEQ changes (opcode 0: none in time).
  HostEvt Event(std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      auto evt = a_.WaitMessage(kClientCoreEvt, 100ms);
      if (!evt || evt->payload.size() < 1030)
        continue;
      const auto &p = evt->payload;
      const uint16_t op = uint16_t(p[2] | p[3] << 8);
      const size_t len = p[1028] | p[1029] << 8;
      if (op != 0x16FC)
        return {op, m::Bytes(p.begin() + 4, p.begin() + 4 + len)};
    }
    return {};
  }
  HostEvt WaitFor(uint16_t opcode, std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      HostEvt e = Event(std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now()));
      if (e.opcode == opcode)
        return e;
    }
    return {};
  }
  Daemon daemon_;
  std::unique_ptr<MeshPeer> peer_;
  ControlClient a_;
  const m::Bytes app_key_ = m::Hex("63964771734fbd76e3b40519d1d94a48");
  const std::array<uint8_t, 6> addr_ = {0xC1, 0x02, 0x03, 0x04, 0x05, 0x06};
  std::unique_ptr<m::MeshModelPeer> server_;
};

// An acknowledged on/off set: the peer reads it at the default TTL; its status ends the
// request (0x1601 status 2) and is reported as 0x1609; the next set carries the next TID.
TEST_F(MeshClientsE2e, OnOffSet) {
  server_->Script({0x82, 0x02}, m::Hex("8204" "00" "01" "0a"));
  const m::Bytes set = Cat(Header(kClientNode, 40), {1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
  Host(0x1614, set);
  ASSERT_TRUE(server_->WaitRequests(1, 3s));
  auto req = server_->Requests();
  EXPECT_EQ(m::ToHex(req[0].access), "82020100");
  EXPECT_EQ(req[0].ttl, 7);
  EXPECT_EQ(req[0].src, kOwn);
  HostEvt done = Event();
  EXPECT_EQ(done.opcode, 0x1601);
  EXPECT_EQ(done.params.size(), 20u);
  EXPECT_EQ(m::ToHex(done.tail()), "1416" "02" "0100" "0200");
  HostEvt status = Event();
  EXPECT_EQ(status.opcode, 0x1609);
  EXPECT_EQ(status.src(), kClientNode);
  EXPECT_EQ(m::ToHex(status.tail()), "00" "01" "e8030000");

  Host(0x1614, set);
  ASSERT_TRUE(server_->WaitRequests(2, 3s));
  EXPECT_EQ(m::ToHex(server_->Requests()[1].access), "82020101");
  EXPECT_EQ(Event().opcode, 0x1601);

  // A vendor message: the 6-bit opcode and the company behind it.
  Host(0x16FF, Cat(Header(kClientNode, 0), {0x34, 0x12, 0x78, 0x56, 0x01, 0xAA, 0xBB}));
  ASSERT_TRUE(server_->WaitRequests(3, 3s));
  EXPECT_EQ(m::ToHex(server_->Requests()[2].access), "c13412aabb");
}

// A request without an answer ends with status 1 when its reply timer runs out (20 x 50 ms);
// a second request to a node while the first waits ends the first with status 2.
TEST_F(MeshClientsE2e, RequestEnds) {
  const auto start = std::chrono::steady_clock::now();
  Host(0x1613, Header(0x0003, 20));
  HostEvt done = Event(4000ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(done.opcode, 0x1601);
  EXPECT_EQ(m::ToHex(done.tail()), "1316" "01" "0100" "0300");
  EXPECT_GE(took, 900ms);
  EXPECT_LE(took, 3000ms);

  Host(0x1613, Header(kClientNode, 200));
  ASSERT_TRUE(server_->WaitRequests(1, 3s));
  Host(0x1613, Header(kClientNode, 200));
  done = Event();
  EXPECT_EQ(done.opcode, 0x1601);
  EXPECT_EQ(m::ToHex(done.tail()), "1316" "02" "0100" "0200");
  ASSERT_TRUE(server_->WaitRequests(2, 3s));
  EXPECT_EQ(m::ToHex(server_->Requests()[1].access), "8201");

  // A disable with requests waiting drops them; the daemon goes on.
  Host(0x1614, Cat(Header(0x0003, 200), {1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
  auto r = a_.Request(kClientDisable, {0, 0, 0, 0});
  EXPECT_TRUE(r && r->status() == 0);
  r = a_.Request(kClientEnable, {0, 0});
  EXPECT_TRUE(r && r->status() == 0);
  EXPECT_TRUE(daemon_.running());
  EXPECT_EQ(daemon_.trace().find("Sanitizer"), std::string::npos);
}

// A sensor get: a Sensor Status of a format A entry (2 value bytes) and a format B entry of
// property 0x0800 (4 value bytes) gives two 0x1681 events from the node.
TEST_F(MeshClientsE2e, SensorGet) {
  const uint16_t a = uint16_t(0x4D << 5 | 1 << 1);
  server_->Script({0x82, 0x31}, Cat(Cat({0x52, uint8_t(a), uint8_t(a >> 8), 0x34, 0x12},
                                        {0x07, 0x00, 0x08}),
                                    {0x01, 0x02, 0x03, 0x04}));
  Host(0x1665, Cat(Header(kClientNode, 40), {0x4D, 0x00}));
  ASSERT_TRUE(server_->WaitRequests(1, 3s));
  EXPECT_EQ(m::ToHex(server_->Requests()[0].access), "82314d00");
  EXPECT_EQ(Event().opcode, 0x1601);
  HostEvt first = Event(), second = Event();
  EXPECT_EQ(first.opcode, 0x1681);
  EXPECT_EQ(first.src(), kClientNode);
  EXPECT_EQ(m::ToHex(first.tail()), "4d00" "02" "3412");
  EXPECT_EQ(second.opcode, 0x1681);
  EXPECT_EQ(m::ToHex(second.tail()), "0008" "04" "01020304");
}

// A health fault test of the node's company: `80 32 00` and the company; a Fault Status of 15
// codes gives 0x16F6 with the first ten.
TEST_F(MeshClientsE2e, HealthFaultTest) {
  m::Bytes fault = {0x05, 0x00, 0xFF, 0x0F};
  for (int i = 1; i <= 15; i++)
    fault.push_back(uint8_t(i));
  server_->Script({0x80, 0x32}, fault);
  Host(0x16AB, Cat(Header(kClientNode, 40), {0x00, 0xFF, 0x0F}));
  EXPECT_EQ(WaitFor(0x1600).params, m::Bytes{0});
  ASSERT_TRUE(server_->WaitRequests(1, 3s));
  EXPECT_EQ(m::ToHex(server_->Requests()[0].access), "803200ff0f");
  HostEvt status = WaitFor(0x16F6);
  EXPECT_EQ(status.src(), kClientNode);
  EXPECT_EQ(m::ToHex(status.tail()), "0000" "00" "ff0f" "0102030405060708090a");
}

}  // namespace
