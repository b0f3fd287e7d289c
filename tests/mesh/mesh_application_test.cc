// The application library's answers to the core: which handler takes a received message (the
// models' own, or the raw-data handler of model-level access), the health fault test and the
// storage that keeps nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "mesh/app/mesh_application.h"

namespace {

tavra_bool_t ConfigClient(tavra_bt_mesh_event_t *p_event, const UINT8 *, UINT16) {
  return p_event->opcode >= 0x8000 && p_event->opcode < 0x8050;
}
tavra_bool_t OnOffClient(tavra_bt_mesh_event_t *p_event, const UINT8 *, UINT16) {
  return p_event->opcode == 0x8204;
}
tavra_bool_t Vendor(tavra_bt_mesh_event_t *p_event, const UINT8 *, UINT16) {
  return p_event->opcode == 0x01;
}
tavra_bool_t RawData(tavra_bt_mesh_event_t *, const UINT8 *, UINT16) {
  return TRUE;
}

class MeshApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = mesh_config;
    rows_[0] = {0xFFFF, 0x0000, nullptr, nullptr, nullptr};
    rows_[1] = {0xFFFF, 0x0001, ConfigClient, nullptr, nullptr};
    rows_[2] = {0xFFFF, 0x1001, OnOffClient, nullptr, nullptr};
    rows_[3] = {0x0FFF, 0x0002, Vendor, nullptr, nullptr};
    element_.models_num = 4;
    element_.models = rows_;
    mesh_config.elements_num = 1;
    mesh_config.elements = &element_;
  }
  void TearDown() override {
    mesh_config = saved_;
    p_app_model_message_handler = nullptr;
  }
  static tavra_bt_mesh_core_received_msg_handler_t Lookup(UINT16 company, UINT16 opcode,
                                                          UINT16 *p_model = nullptr) {
    UINT16 model = 0;
    tavra_bool_t dont_save = FALSE;
    auto h = get_msg_handler_callback(company, opcode, &model, &dont_save);
    if (p_model != nullptr)
      *p_model = model;
    return h;
  }
  tavra_bt_mesh_core_config_t saved_;
  tavra_bt_mesh_core_config_model_t rows_[4];
  tavra_bt_mesh_core_config_element_t element_{};
};

// The owning row's handler and model id; nobody for an opcode no row takes. With model-level
// access, an on/off status and every vendor or unknown message go to the raw-data handler,
// while a configuration status stays with the configuration client.
TEST_F(MeshApplication, HandlerLookup) {
  UINT16 model = 0;
  EXPECT_EQ(Lookup(0xFFFF, 0x8204, &model), OnOffClient);
  EXPECT_EQ(model, 0x1001);
  EXPECT_EQ(Lookup(0xFFFF, 0x8003, &model), ConfigClient);
  EXPECT_EQ(model, 0x0001);
  EXPECT_EQ(Lookup(0x0FFF, 0x01), Vendor);
  EXPECT_EQ(Lookup(0x0FFF, 0x8204), nullptr) << "vendor opcodes ask vendor rows only";
  EXPECT_EQ(Lookup(0xFFFF, 0x5B), nullptr);

  p_app_model_message_handler = RawData;
  EXPECT_EQ(Lookup(0xFFFF, 0x8204), RawData);
  EXPECT_EQ(Lookup(0xFFFF, 0x8003), ConfigClient);
  EXPECT_EQ(Lookup(0x0FFF, 0x01), RawData);
  EXPECT_EQ(Lookup(0xFFFF, 0x5B), RawData);
}

// Fault test 0 of the node's company writes faults 1, 2, 3 as far as the array holds; any
// other test or company is unknown (0xFF).
TEST_F(MeshApplication, FaultTest) {
  UINT8 faults[4] = {};
  EXPECT_EQ(mesh_fault_test(0, 1, mesh_config.company_id, 4, faults), 0xFF);
  EXPECT_EQ(mesh_fault_test(0, 0, mesh_config.company_id + 1, 4, faults), 0xFF);
  EXPECT_EQ(mesh_fault_test(0, 0, mesh_config.company_id, 2, faults), 2);
  EXPECT_EQ(faults[0], 1);
  EXPECT_EQ(faults[1], 2);
  EXPECT_EQ(faults[2], 0);
  EXPECT_EQ(mesh_fault_test(0, 0, mesh_config.company_id, 4, faults), 3);
}

// Storage keeps nothing: a write is reported done, a read finds 0 octets; both succeed.
TEST_F(MeshApplication, StorageKeepsNothing) {
  UINT8 rec[8] = {1, 2, 3};
  tavra_result_t res = 99;
  EXPECT_EQ(mesh_nvram_access(TRUE, 0x10, rec, sizeof(rec), &res), sizeof(rec));
  EXPECT_EQ(res, 0u);
  res = 99;
  EXPECT_EQ(mesh_nvram_access(FALSE, 0x10, rec, sizeof(rec), &res), 0);
  EXPECT_EQ(res, 0u);
}

}  // namespace
