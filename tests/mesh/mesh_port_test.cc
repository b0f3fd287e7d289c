// The mesh porting layer's timers on the stack task's quick timer list, its trace output, and
// the LE adaptation API as the HCI commands it sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "gki/gki.h"
#include "mesh_stack.h"
#include "server/mesh/tavra_port.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"
#include "stack/tavra/tavra_bt_api.h"

namespace {

using zivo::mesh_test::MeshStack;
using zivo::mesh_test::MeshTraceOf;

struct Fired {
  int count = 0;
  tavra_timer_t *p_stop_in_callback = nullptr;
};

void OnTimer(uintptr_t param) {
  Fired *f = (Fired *)param;
  f->count++;
  if (f->p_stop_in_callback != nullptr)
    tavra_stop_timer(f->p_stop_in_callback);
}

// One pass of the stack task: over its due timers when a timer of less than a tick asked for
// one, else a 10 ms tick of its quick timer list.
void Pass() {
  if (zivo::fake::TakeEvents(BTU_TASK) & BTU_QUICK_DUE_EVT)
    btu_process_quick_due();
  else
    btu_process_quick_timer_evt();
}

// Passes until the timer has fired (at most max); the number of passes it took.
int PassesUntilFired(const Fired &f, int before, int max = 50) {
  for (int i = 1; i <= max; i++) {
    Pass();
    if (f.count > before)
      return i;
  }
  return -1;
}

TEST(MeshPort, MillisecondTimersCountWholeTicks) {
  MeshStack stack;
  const struct {
    UINT32 ms;
    int passes;
    bool posts_event;
  } cases[] = {{0, 1, true}, {9, 1, true}, {10, 1, false}, {25, 2, false}, {100, 10, false}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.ms);
    Fired f;
    tavra_timer_t t;
    tavra_init_timer(&t, OnTimer, (uintptr_t)&f, TAVRA_MILLI_SECONDS_TIMER);
    zivo::fake::TakeEvents(BTU_TASK);
    tavra_start_timer(&t, c.ms);
    EXPECT_TRUE(tavra_is_timer_in_use(&t));
    UINT16 events = zivo::fake::TakeEvents(BTU_TASK);
    EXPECT_EQ((events & BTU_QUICK_DUE_EVT) != 0, c.posts_event);
    if (events & BTU_QUICK_DUE_EVT)
      GKI_send_event(BTU_TASK, BTU_QUICK_DUE_EVT);
    EXPECT_EQ(PassesUntilFired(f, 0), c.passes);
    EXPECT_FALSE(tavra_is_timer_in_use(&t));
    for (int i = 0; i < 30; i++)
      Pass();
    EXPECT_EQ(f.count, 1) << "a one-shot timer fires once";
  }
}

// A periodic timer fires every period; stopped in its own callback it stays stopped.
TEST(MeshPort, PeriodicTimerRepeatsUntilStoppedInItsCallback) {
  MeshStack stack;
  Fired f;
  tavra_timer_t t;
  tavra_init_timer(&t, OnTimer, (uintptr_t)&f, TAVRA_MILLI_SECONDS_PERIODIC_TIMER);
  tavra_start_timer(&t, 100);
  EXPECT_EQ(PassesUntilFired(f, 0), 10);
  EXPECT_EQ(PassesUntilFired(f, 1), 10);
  EXPECT_EQ(PassesUntilFired(f, 2), 10);
  EXPECT_TRUE(tavra_is_timer_in_use(&t));
  f.p_stop_in_callback = &t;
  EXPECT_EQ(PassesUntilFired(f, 3), 10);
  EXPECT_FALSE(tavra_is_timer_in_use(&t));
  EXPECT_EQ(PassesUntilFired(f, 4, 100), -1);
  // Stopping a stopped timer is harmless.
  tavra_stop_timer(&t);
}

TEST(MeshPort, TraceIsCutAt1023CharactersAndDumpsInUpperCaseHex) {
  std::string longer(2000, 'x');
  std::string out = MeshTraceOf([&] { tavra_printf(NULL, 0, "%s", longer.c_str()); });
  EXPECT_EQ(out, std::string(1023, 'x'));

  std::vector<UINT8> bytes(33);
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = UINT8(0xE0 + i);
  out = MeshTraceOf([&] { mesh_dump_hex(bytes.data(), UINT32(bytes.size())); });
  std::string first;
  for (int i = 0; i < 32; i++) {
    char b[4];
    snprintf(b, sizeof(b), "%02X ", (0xE0 + i) & 0xFF);
    first += b;
  }
  EXPECT_EQ(out, first + "\n00 \n");
  EXPECT_EQ(MeshTraceOf([] { mesh_dump_hex(nullptr, 0); }), "\n");
}

TEST(MeshPort, RandomNumbersFillWholeWords) {
  UINT32 words[64];
  memset(words, 0, sizeof(words));
  tavra_hal_rand_gen_num_array(words, 64);
  int zero = 0;
  for (UINT32 w : words)
    zero += w == 0;
  EXPECT_LT(zero, 2);
}

// ---- the LE adaptation API ----

std::vector<uint8_t> ParamsOf(MeshStack &stack, uint16_t opcode) {
  for (auto &c : stack.TakeOtherCommands())
    if (c.opcode == opcode)
      return c.params;
  return {};
}

// A random address gets the two top bits of a static address, in the caller's buffer too, and
// becomes the controller's LE random address (least significant byte first on the wire).
TEST(MeshAdaptation, RandomLocalAddress) {
  MeshStack stack;
  UINT8 bda[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_EQ(tavra_bt_set_local_bdaddr(bda, TAVRA_BT_ADDR_TYPE_RANDOM), 0u);
  EXPECT_EQ(bda[0], 0xD1);
  EXPECT_EQ(ParamsOf(stack, 0x2005), (std::vector<uint8_t>{0x66, 0x55, 0x44, 0x33, 0x22, 0xD1}));

  UINT8 not_static[6] = {0x3F, 1, 2, 3, 4, 5}, none[6] = {0};
  BTM_BleSetStaticRandomAddr(not_static);
  BTM_BleSetStaticRandomAddr(none);
  EXPECT_TRUE(ParamsOf(stack, 0x2005).empty());
}

TEST(MeshAdaptation, MultiAdvertisingData) {
  MeshStack stack;
  std::vector<uint8_t> data(35);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = uint8_t(0x40 + i);
  const struct {
    const UINT8 *p;
    UINT8 len;
    UINT8 sub_op;
    tavra_bt_dev_status_t status;
    uint8_t wire_len;
  } cases[] = {{data.data(), 31, 2, BTM_SUCCESS, 31}, {nullptr, 0, 2, BTM_SUCCESS, 0},
               {data.data(), 34, 3, BTM_SUCCESS, 31}, {data.data(), 35, 2, BTM_ILLEGAL_VALUE, 0},
               {nullptr, 4, 3, BTM_ILLEGAL_VALUE, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(int(c.len));
    tavra_bt_dev_status_t st = c.sub_op == 2
                                   ? tavra_set_multi_advertisement_data(c.p, c.len, 3)
                                   : tavra_set_multi_advertisement_scan_response_data(c.p, c.len, 3);
    EXPECT_EQ(st, c.status);
    std::vector<uint8_t> params = ParamsOf(stack, 0xFD54);
    if (c.status != BTM_SUCCESS) {
      EXPECT_TRUE(params.empty());
      continue;
    }
    std::vector<uint8_t> expect = {c.sub_op, c.wire_len};
    expect.insert(expect.end(), data.begin(), data.begin() + c.wire_len);
    expect.resize(33, 0);
    expect.push_back(3);
    EXPECT_EQ(params, expect);
  }
}

TEST(MeshAdaptation, MultiAdvertisingParametersAndAddress) {
  MeshStack stack;
  const UINT8 own[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(tavra_set_multi_advertisement_params(0x00A0, 0x00B0, 3, 1, own, 0, nullptr, 7, 0, 2, -8),
            BTM_SUCCESS);
  std::vector<uint8_t> p = ParamsOf(stack, 0xFD54);
  EXPECT_EQ(p, (std::vector<uint8_t>{0x01, 0xA0, 0x00, 0xB0, 0x00, 3, 1, 0x55, 0x44, 0x33,
                                     0x22, 0x11, 0x00, 0, 0, 0, 0, 0, 0, 0, 7, 0, 2, 0xF8}));

  EXPECT_EQ(tavra_set_multi_advertisements_random_address(own, 17), BTM_ILLEGAL_VALUE);
  EXPECT_TRUE(ParamsOf(stack, 0xFD54).empty());
  EXPECT_EQ(tavra_set_multi_advertisements_random_address(own, 16), BTM_SUCCESS);
  EXPECT_EQ(ParamsOf(stack, 0xFD54),
            (std::vector<uint8_t>{0x04, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 16}));
  EXPECT_EQ(tavra_start_multi_advertisements(1, 5), BTM_SUCCESS);
  EXPECT_EQ(ParamsOf(stack, 0xFD54), (std::vector<uint8_t>{0x05, 1, 5}));
}

// Two mesh handlers register side by side, each with an interface of its own: the connection,
// completion and attribute request events of an interface reach its handler only, and ending
// one registration leaves the other.
std::vector<std::pair<int, tavra_bt_gatt_evt_t>> g_gatt_events;
tGATT_STATUS ClientSide(tavra_bt_gatt_evt_t event, tavra_bt_gatt_event_data_t *) {
  g_gatt_events.push_back({0, event});
  return GATT_SUCCESS;
}
tGATT_STATUS ServerSide(tavra_bt_gatt_evt_t event, tavra_bt_gatt_event_data_t *) {
  g_gatt_events.push_back({1, event});
  return GATT_SUCCESS;
}

TEST(MeshAdaptation, GattRegistrationsSideBySide) {
  MeshStack stack;
  g_gatt_events.clear();
  ASSERT_EQ(tavra_bt_gatt_register_handler(ClientSide), GATT_SUCCESS);
  ASSERT_EQ(tavra_bt_gatt_register_handler(ServerSide), GATT_SUCCESS);
  std::vector<const tGATT_REG *> regs;
  for (const tGATT_REG &r : gatt_cb.cl_rcb)
    if (r.in_use)
      regs.push_back(&r);
  ASSERT_EQ(regs.size(), 2u);
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  for (const tGATT_REG *r : regs)
    r->app_cb.p_conn_cb(r->gatt_if, peer, GATT_CREATE_CONN_ID(0, r->gatt_if), TRUE, 0,
                        BT_TRANSPORT_LE);
  EXPECT_EQ(g_gatt_events, (std::vector<std::pair<int, tavra_bt_gatt_evt_t>>{
                               {0, TAVRA_BT_GATT_CONNECTION_STATUS_EVT},
                               {1, TAVRA_BT_GATT_CONNECTION_STATUS_EVT}}));
  g_gatt_events.clear();
  regs[0]->app_cb.p_cmpl_cb(GATT_CREATE_CONN_ID(0, regs[0]->gatt_if), GATTC_OPTYPE_WRITE,
                            GATT_SUCCESS, nullptr);
  tGATTS_DATA req{};
  regs[1]->app_cb.p_req_cb(GATT_CREATE_CONN_ID(0, regs[1]->gatt_if), 1, GATTS_REQ_TYPE_WRITE_EXEC,
                           &req);
  EXPECT_EQ(g_gatt_events,
            (std::vector<std::pair<int, tavra_bt_gatt_evt_t>>{
                {0, TAVRA_BT_GATT_OPERATION_CPLT_EVT}, {1, TAVRA_BT_GATT_ATTRIBUTE_REQUEST_EVT}}));
  tavra_bt_gatt_deregister_handler(ClientSide);
  int left = 0;
  for (const tGATT_REG &r : gatt_cb.cl_rcb)
    left += r.in_use;
  EXPECT_EQ(left, 1);
  tavra_bt_gatt_deregister();
  for (const tGATT_REG &r : gatt_cb.cl_rcb)
    EXPECT_FALSE(r.in_use);
}

// Queries and connections that have nothing to work on fail rather than act.
TEST(MeshAdaptation, WithoutALinkOrARegistration) {
  MeshStack stack;
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  tavra_bt_ble_conn_params_t params;
  EXPECT_EQ(tavra_bt_ble_get_connection_parameters(peer, nullptr), TAVRA_BT_ILLEGAL_VALUE);
  EXPECT_EQ(tavra_bt_ble_get_connection_parameters(peer, &params), TAVRA_BT_UNKNOWN_ADDR);
  EXPECT_FALSE(tavra_bt_gatt_le_connect(peer, 0, 0, TRUE));
  EXPECT_FALSE(tavra_bt_gatt_cancel_connect(peer, TRUE));
  tavra_bt_gatt_deregister();
}

}  // namespace
