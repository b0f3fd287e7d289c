// The serial profiles' stack API: security and RFCOMM ports for servers and clients, the records
// it builds in the local SDP database, and the search of a peer, whose answer the test plays
// through SDP's L2CAP fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "sdp_fakes.h"
#include "sdp_peer.h"
#include "stack/dun/dun_api.h"
#include "stack/sdp/sdp_int.h"

namespace {

namespace s = zivo::sdp;
constexpr uint16_t kCid = 0x0040;
using s::Bytes;
using sdpfake::g;

struct Port {
  UINT16 uuid;
  UINT8 scn;
  BOOLEAN is_server;
  UINT16 mtu;
  Bytes addr;
};
std::vector<Port> g_ports;
std::vector<UINT16> g_removed, g_shut;
int g_rfc_result = 0;

struct Found {
  BOOLEAN found;
  UINT8 scn;
  std::string name;
  UINT16 name_len;
  UINT16 options;
  bool terminated;
};
std::vector<Found> g_found;
void FindCb(BOOLEAN found, UINT8 scn, char *p_name, UINT16 name_len, UINT16 options) {
  g_found.push_back({found, scn, std::string(p_name, name_len), name_len, options,
                     name_len == 0 || p_name[name_len] == 0});
}
void Mgmt(UINT32, UINT16) {}

}  // namespace

/* RFCOMM's port calls, played by the test. */
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, BD_ADDR bd_addr,
                            UINT16 *p_handle, tPORT_CALLBACK *) {
  if (g_rfc_result != 0)
    return g_rfc_result;
  g_ports.push_back({uuid, scn, is_server, mtu, Bytes(bd_addr, bd_addr + 6)});
  *p_handle = (UINT16)g_ports.size();
  return 0;
}
int RFCOMM_RemoveConnection(UINT16 handle) {
  g_removed.push_back(handle);
  return handle == 99 ? 1 : 0;
}
int RFCOMM_RemoveServer(UINT16 handle) {
  g_shut.push_back(handle);
  return 0;
}

namespace {

class Dun : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    sdpfake::Reset();
    sdp_init();
    DUN_Init();
    g_ports.clear();
    g_removed.clear();
    g_shut.clear();
    g_found.clear();
    g_rfc_result = 0;
  }
  void TearDown() override {
    for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
      if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
        sdpu_release_ccb(&sdp_cb.ccb[i]);
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }
  static Bytes Value(UINT32 handle, UINT16 id) {
    tSDP_ATTRIBUTE *p = sdp_db_find_attr_in_rec(sdp_db_find_record(handle), id, id);
    return p == nullptr ? Bytes() : Bytes(p->value_ptr, p->value_ptr + p->len);
  }
  static bool Contains(const Bytes &v, const Bytes &part) {
    return std::search(v.begin(), v.end(), part.begin(), part.end()) != v.end();
  }
  // The search's channel comes up; the peer answers its request with these records, whole,
  // and the channel closes.
  static void Answer(const std::vector<Bytes> &records) {
    g.reg.pL2CA_ConnectCfm_Cb(kCid, 0);
    tL2CAP_CFG_INFO peer = {};
    g.reg.pL2CA_ConfigInd_Cb(kCid, &peer);
    tL2CAP_CFG_INFO ok = {};
    g.reg.pL2CA_ConfigCfm_Cb(kCid, &ok);
    sdpfake::TakeSent();
    sdpfake::Receive(kCid, s::AttrRsp(0x07, 0, s::SeqOf(records), s::NoCont()));
    g.reg.pL2CA_DisconnectCfm_Cb(kCid, 0);
  }
  static Bytes Rec(std::initializer_list<std::pair<uint16_t, Bytes>> attrs) {
    std::vector<Bytes> v;
    for (const auto &a : attrs) {
      v.push_back(s::Uint16(a.first));
      v.push_back(a.second);
    }
    return s::SeqOf(v);
  }
  static Bytes Rfcomm(uint8_t scn) {
    return s::Seq({s::Seq({s::Uuid16(0x0100)}), s::Seq({s::Uuid16(0x0003), s::Uint8(scn)})});
  }
  alignas(8) UINT8 mem_[4096];
  BD_ADDR peer_ = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};

  static bool Has(UINT32 handle, UINT16 id) {
    return sdp_db_find_attr_in_rec(sdp_db_find_record(handle), id, id) != nullptr;
  }
};

// A listen registers incoming security under the profile's service and opens a server port for
// any peer; a connect registers outgoing security without a name and opens a client port. A
// refused security registration opens no port; a refused port fails.
TEST_F(Dun, ListenAndConnectRegisterSecurityThenOpenPorts) {
  UINT16 h = 0;
  char name[] = "Serial Test";
  g.sec.clear(); /* SDP's own registrations */
  EXPECT_EQ(DUN_SUCCESS, DUN_Listen(0x1101, name, 5, 330, 0x12, &h, Mgmt));
  ASSERT_EQ(1u, g.sec.size());
  EXPECT_FALSE(g.sec[0].is_originator);
  EXPECT_EQ("Serial Test", g.sec[0].name);
  EXPECT_EQ(1, g.sec[0].service_id);
  EXPECT_EQ(0x12, g.sec[0].sec_level);
  EXPECT_EQ(3, g.sec[0].psm);
  EXPECT_EQ(3u, g.sec[0].mx_proto);
  EXPECT_EQ(5u, g.sec[0].mx_chan);
  ASSERT_EQ(1u, g_ports.size());
  EXPECT_TRUE(g_ports[0].is_server);
  EXPECT_EQ(Bytes(6, 0xFF), g_ports[0].addr);
  EXPECT_EQ(330, g_ports[0].mtu);
  EXPECT_EQ(1, h);

  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(DUN_SUCCESS, DUN_Connect(0x1103, peer, 7, 330, 0, &h, Mgmt));
  ASSERT_EQ(2u, g.sec.size());
  EXPECT_TRUE(g.sec[1].is_originator);
  EXPECT_EQ("", g.sec[1].name);
  EXPECT_EQ(3, g.sec[1].service_id);
  EXPECT_EQ(Bytes(peer, peer + 6), g_ports[1].addr);
  EXPECT_FALSE(g_ports[1].is_server);

  g.sec_result = false;
  EXPECT_EQ(DUN_FAIL, DUN_Listen(0x1111, name, 6, 112, 0, &h, Mgmt));
  EXPECT_EQ(9, g.sec.back().service_id);
  EXPECT_EQ(2u, g_ports.size());
  g.sec_result = true;
  g_rfc_result = 5;
  EXPECT_EQ(DUN_FAIL, DUN_Connect(0x1102, peer, 7, 330, 0, &h, Mgmt));
  EXPECT_EQ(1, g.sec.back().service_id);

  EXPECT_EQ(DUN_SUCCESS, DUN_Close(2));
  EXPECT_EQ(DUN_FAIL, DUN_Close(99));
  EXPECT_EQ(DUN_SUCCESS, DUN_Shutdown(1));
  EXPECT_EQ((std::vector<UINT16>{2, 99}), g_removed);
  EXPECT_EQ((std::vector<UINT16>{1}), g_shut);
}

// Records: protocols L2CAP and RFCOMM with the channel, the class, the name with its terminator,
// the public browse group, the profile at version 1.2 (none for fax), and the options as
// booleans where the profile has them.
TEST_F(Dun, RecordsPerProfile) {
  char name[] = "Serial Test";
  UINT32 spp = SDP_CreateRecord();
  ASSERT_EQ(DUN_SUCCESS, DUN_AddRecord(0x1101, name, 5, 0x0F, spp));
  EXPECT_TRUE(Contains(Value(spp, 0x0004), {0x19, 0x01, 0x00}));
  EXPECT_TRUE(Contains(Value(spp, 0x0004), {0x19, 0x00, 0x03, 0x08, 0x05}));
  EXPECT_TRUE(Contains(Value(spp, 0x0001), {0x19, 0x11, 0x01}));
  EXPECT_TRUE(Contains(Value(spp, 0x0005), {0x19, 0x10, 0x02}));
  EXPECT_TRUE(Contains(Value(spp, 0x0009), {0x19, 0x11, 0x01, 0x09, 0x01, 0x02}));
  Bytes text = Value(spp, 0x0100);
  EXPECT_EQ(Bytes({'S', 'e', 'r', 'i', 'a', 'l', ' ', 'T', 'e', 's', 't', 0}), text);
  EXPECT_TRUE(Has(spp, 0x0005));
  EXPECT_TRUE(Has(spp, 0x0009));
  for (UINT16 id : {0x0302, 0x0303, 0x0304, 0x0305})
    EXPECT_FALSE(Has(spp, id)) << id;

  UINT32 dun = SDP_CreateRecord();
  ASSERT_EQ(DUN_SUCCESS, DUN_AddRecord(0x1103, nullptr, 6, 0x01, dun));
  EXPECT_FALSE(Has(dun, 0x0100));
  EXPECT_EQ(Bytes{1}, Value(dun, 0x0305));
  EXPECT_FALSE(Has(dun, 0x0302));
  EXPECT_TRUE(Has(dun, 0x0009));

  UINT32 fax = SDP_CreateRecord();
  ASSERT_EQ(DUN_SUCCESS, DUN_AddRecord(0x1111, name, 7, 0x0F, fax));
  for (UINT16 id : {0x0302, 0x0303, 0x0304, 0x0305})
    EXPECT_EQ(Bytes{1}, Value(fax, id)) << id;
  EXPECT_FALSE(Has(fax, 0x0009));
  UINT32 fax0 = SDP_CreateRecord();
  ASSERT_EQ(DUN_SUCCESS, DUN_AddRecord(0x1111, name, 7, 0x02, fax0));
  EXPECT_EQ(Bytes{1}, Value(fax0, 0x0302));
  EXPECT_EQ(Bytes{0}, Value(fax0, 0x0303));

  EXPECT_EQ(DUN_FAIL, DUN_AddRecord(0x1101, name, 5, 0, 0x7777));
}

// A search takes the first record of the profile that has an RFCOMM channel; its name comes
// with its length and is not terminated; fax options come from their booleans. A failed search
// or no usable record reports nothing found.
TEST_F(Dun, FindServiceTakesTheFirstRecordWithAChannel) {
  auto *db = reinterpret_cast<tSDP_DISCOVERY_DB *>(mem_);
  ASSERT_EQ(DUN_SUCCESS, DUN_FindService(0x1111, peer_, db, sizeof(mem_), FindCb));
  Answer({Rec({{0x0001, s::Seq({s::Uuid16(0x1111)})},
               {0x0004, s::Seq({s::Seq({s::Uuid16(0x0100)})})},
               {0x0100, s::Text("No channel")}}),
          Rec({{0x0001, s::Seq({s::Uuid16(0x1111)})},
               {0x0004, Rfcomm(9)},
               {0x0100, s::Text("Fax")},
               {0x0302, s::Bool(true)},
               {0x0304, s::Bool(true)},
               {0x0305, s::Bool(false)}})});
  ASSERT_EQ(1u, g_found.size());
  EXPECT_TRUE(g_found[0].found);
  EXPECT_EQ(9, g_found[0].scn);
  EXPECT_EQ("Fax", g_found[0].name);
  EXPECT_EQ(3, g_found[0].name_len);
  EXPECT_EQ(DUN_OPT_CLASS1 | DUN_OPT_CLASS2, g_found[0].options);

  g_found.clear();
  ASSERT_EQ(DUN_SUCCESS, DUN_FindService(0x1101, peer_, db, sizeof(mem_), FindCb));
  Answer({Rec({{0x0001, s::Seq({s::Uuid16(0x1101)})}, {0x0004, s::Seq({})}})});
  ASSERT_EQ(1u, g_found.size());
  EXPECT_FALSE(g_found[0].found);
  EXPECT_EQ(0, g_found[0].name_len);

  EXPECT_EQ(DUN_FAIL, DUN_FindService(0x1101, peer_, db, 8, FindCb));
}

}  // namespace
