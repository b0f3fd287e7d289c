// The NFC relay module on the real NCI socket server, with a recording HID host in place of
// the HID host module: clients of "bt-nci-socket" bind to the HID port and exchange NCI data.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "../../udrv/uipc_test_util.h"
#include "server/nsa/zivo_sv_nsa.h"
#include "server/sys/zivo_sv_modules.h"
#include "udrv/uipc.h"

using namespace uipc_test;

namespace {

const BD_ADDR kDev = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

/* What the recording HID host saw; written by the socket thread. */
std::mutex g_mu;
std::vector<std::string> g_hh;

void Rec(const std::string &s) {
  std::lock_guard<std::mutex> g(g_mu);
  g_hh.push_back(s);
}
std::string Addr(const BD_ADDR a) {
  char b[20];
  snprintf(b, sizeof(b), "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}
bool SawNow(const std::string &s) {
  std::lock_guard<std::mutex> g(g_mu);
  for (auto &h : g_hh)
    if (h == s)
      return true;
  return false;
}
bool Saw(const std::string &s) {
  for (int i = 0; i < 500; i++) {
    {
      std::lock_guard<std::mutex> g(g_mu);
      for (auto &h : g_hh)
        if (h == s)
          return true;
    }
    usleep(10000);
  }
  return false;
}

/* Waits until port 1 is bound to the client (-1: unbound). */
bool PortClient(int client) {
  for (int i = 0; i < 500; i++) {
    GKI_disable();
    int c = zivo_sv_nsa_cb.connection[1].client_num;
    GKI_enable();
    if (c == client)
      return true;
    usleep(10000);
  }
  return false;
}

}  // namespace

tZIVO_STATUS zivo_sv_hh_nsa_register(BD_ADDR bd_addr, UINT8 in_id, UINT8 out_id) {
  Rec("register " + Addr(bd_addr) + " " + std::to_string(in_id) + " " + std::to_string(out_id));
  return ZIVO_SUCCESS;
}
void zivo_sv_hh_nsa_deregister(BD_ADDR bd_addr) {
  Rec("deregister " + Addr(bd_addr));
}
tZIVO_STATUS zivo_sv_hh_nsa_connect_req(BD_ADDR bd_addr, tZIVO_CLIENT_NB client) {
  Rec("connect " + Addr(bd_addr) + " " + std::to_string(client));
  UINT8 ok = 0;
  zivo_sv_nsa_uipc_nci_send(client, ZIVO_NSA_NCI_CONNECT_RSP, &ok, 1);
  zivo_sv_nsa_uipc_nci_send(client, ZIVO_NSA_NCI_READY, NULL, 0);
  return ZIVO_SUCCESS;
}
void zivo_sv_hh_nsa_disconnect_ind(BD_ADDR bd_addr) {
  Rec("disconnect " + Addr(bd_addr));
}
void zivo_sv_hh_nsa_send(BD_ADDR bd_addr, UINT8 *p, UINT16 len) {
  std::string s = "send " + Addr(bd_addr);
  for (int i = 0; i < len; i++)
    s += " " + std::to_string(p[i]);
  Rec(s);
}

namespace {

class NsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitOnce();
    UIPC_Init((void *)dir_.prefix().c_str());
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_hh.clear();
    }
    zivo_sv_nsa_init();
    /* The HID interface: type 3, the device, out report 0x21, in report 0x22, port ignored. */
    UINT8 add[10] = {3, kDev[0], kDev[1], kDev[2], kDev[3], kDev[4], kDev[5], 0x21, 0x22, 0};
    zivo_sv_nsa_hdlr(0, ZIVO_NSA_MSGID_ADD_IF_CMD, add, sizeof(add));
    ASSERT_TRUE(zivo_sv_nsa_cb.connection[1].in_use);
    path_ = dir_.prefix() + "./bt-nci-socket";
  }
  void TearDown() override { UIPC_Close(UIPC_CH_ID_NSA); }
  /* A socket client bound to port 1: its connect request answered 6 {0}, then 3. */
  int Bound() {
    int c = Connect(path_);
    EXPECT_GE(c, 0);
    EXPECT_TRUE(WriteAll(c, {3, 0, 5, 0, 1}));
    auto r = ReadN(c, 5 + 4);
    EXPECT_EQ((Bytes{3, 0, 6, 0, 0, 2, 0, 3, 0}), r.value_or(Bytes{}));
    return c;
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(NsaTest, AddedInterfaceOpensTheSocketAndBindsAClient) {
  EXPECT_TRUE(Saw("register 001bdc0a0b0c 34 33"));
  struct stat st;
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0660u, st.st_mode & 0777);

  int c0 = Bound();
  EXPECT_TRUE(Saw("connect 001bdc0a0b0c 0"));
  /* Bound once the HID host has answered (the answer reaches the client first). */
  EXPECT_TRUE(PortClient(0));
  /* Two messages in one write. */
  EXPECT_TRUE(WriteAll(c0, {4, 0, 7, 0, 0x20, 0x00, 5, 0, 7, 0, 0x20, 0x01, 0x02}));
  EXPECT_TRUE(Saw("send 001bdc0a0b0c 32 0"));
  EXPECT_TRUE(Saw("send 001bdc0a0b0c 32 1 2"));
  /* One message over two writes: handled at its last byte. */
  EXPECT_TRUE(WriteAll(c0, {5, 0, 7, 0, 0x40}));
  usleep(100000);
  EXPECT_FALSE(SawNow("send 001bdc0a0b0c 64 1 9"));
  EXPECT_TRUE(WriteAll(c0, {0x01, 0x09}));
  EXPECT_TRUE(Saw("send 001bdc0a0b0c 64 1 9"));

  /* The client leaves: port 1 unbound, the HID host told. */
  close(c0);
  EXPECT_TRUE(Saw("disconnect 001bdc0a0b0c"));
  EXPECT_TRUE(PortClient(-1));
}

TEST_F(NsaTest, RefusedConnectRequestsAndUnboundData) {
  int c0 = Bound();
  ASSERT_TRUE(PortClient(0));
  int c1 = Connect(path_);
  ASSERT_GE(c1, 0);
  /* Port 1 taken by client 0; port 0 never allocated; an empty request. */
  for (Bytes req : {Bytes{3, 0, 5, 0, 1}, Bytes{3, 0, 5, 0, 0}, Bytes{2, 0, 5, 0}}) {
    ASSERT_TRUE(WriteAll(c1, req));
    EXPECT_EQ((Bytes{3, 0, 6, 0, 1}), ReadN(c1, 5).value_or(Bytes{}));
  }
  /* Data from the unbound client goes nowhere; the bound client's data still flows. */
  ASSERT_TRUE(WriteAll(c1, {3, 0, 7, 0, 0x55}));
  ASSERT_TRUE(WriteAll(c0, {3, 0, 7, 0, 0x66}));
  EXPECT_TRUE(Saw("send 001bdc0a0b0c 102"));
  EXPECT_FALSE(SawNow("send 001bdc0a0b0c 85"));
  /* The unbound client leaving unbinds nothing. */
  close(c1);
  usleep(100000);
  EXPECT_TRUE(PortClient(0));
  close(c0);
}

}  // namespace
