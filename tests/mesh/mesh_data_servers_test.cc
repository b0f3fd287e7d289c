// The battery, location, property and sensor servers on the test node of
// mesh_server_fixture.h: element 0 carries the properties and sensors of the configuration;
// messages reach the handlers as the application library hands them over, the answers are read
// where they reach the core send.
#include <cstring>

#include "mesh/models/generic_property_server.h"
#include "mesh/models/sensor_server.h"
#include "mesh_server_fixture.h"

namespace zivo::mesh_test {
namespace {

using zivo::test::mesh::Hex;
using zivo::test::mesh::ToHex;

std::vector<std::pair<uint16_t, Bytes>> g_app;  // event, what the application was given

void BatteryApp(UINT16 event, tavra_bt_mesh_event_t *p_event) {
  g_app.push_back({event, {}});
  mesh_battery_event_t d{};
  d.battery_level = 80;
  d.time_to_discharge = 0x123456;
  d.time_to_charge = 0xABCDEF12;
  d.presence = 1;
  d.level_inidicator = 2;
  d.charging = 3;
  d.servicability = 1;
  tavra_bt_mesh_battery_server_send_status(p_event, &d);
}

void LocationApp(UINT8, UINT16 event, void *p) {
  if (event == TAVRA_BT_MESH_LOCATION_LOCAL_SET) {
    auto *l = static_cast<tavra_bt_mesh_location_local_data_t *>(p);
    g_app.push_back({event, {l->is_mobile, l->update_time, l->precision, l->floor_number}});
  } else if (event == TAVRA_BT_MESH_LOCATION_GLOBAL_GET) {
    auto *g = static_cast<tavra_bt_mesh_location_global_data_t *>(p);
    g->global_latitude = 0x11223344;
    g->global_longitude = 0x55667788;
    g->global_altitude = 0x99AA;
    g_app.push_back({event, {}});
  }
}

void PropertyApp(UINT8, UINT16 event, void *p) {
  auto *d = static_cast<tavra_bt_mesh_property_set_data_t *>(p);
  Bytes b = {uint8_t(d->id), uint8_t(d->id >> 8), d->access};
  b.insert(b.end(), d->value, d->value + d->len);
  g_app.push_back({event, b});
}

void SensorReport(UINT16 event, UINT8 e, void *p_data, tavra_bt_mesh_event_t *p_event) {
  if (event == TAVRA_BT_MESH_SENSOR_GET) {
    auto *g = static_cast<tavra_bt_mesh_sensor_get_t *>(p_data);
    g_app.push_back({event, {uint8_t(g->property_id), uint8_t(g->property_id >> 8)}});
    tavra_bt_mesh_model_sensor_server_data(e, g->property_id, p_event);
    return;
  }
  g_app.push_back({event, {}});
  tavra_bt_mesh_release_event(p_event);
}

void SensorConfig(UINT8, UINT16 event, UINT16 id, UINT16 setting) {
  g_app.push_back({event, {uint8_t(id), uint8_t(id >> 8), uint8_t(setting), uint8_t(setting >> 8)}});
}

class MeshDataServers : public MeshServerTest {
 protected:
  void SetUp() override {
    MeshServerTest::SetUp();
    g_app.clear();
    props_[0] = {0x0040, 0, 0, 1, client_val_};
    props_[1] = {0x0060, 0, 0, 1, client_val_};
    props_[2] = {0x0070, 1, 2, 2, user_val_};     // admin, user write only
    props_[3] = {0x0080, 2, 0, 2, manuf_val_};    // manufacturer, no user access
    props_[4] = {0x0090, 1, 3, 2, admin_val_};    // admin, user read and write
    elements_[0].properties_num = 5;
    elements_[0].properties = props_;

    columns_[0] = {x0_, w_, y_};
    columns_[1] = {x1_, w_, y_};
    settings_[0] = {0x1001, 1, 2, set_ro_};
    settings_[1] = {0x1002, 3, 2, set_rw_};
    memset(sensors_, 0, sizeof(sensors_));
    sensors_[0].property_id = 0x004D;
    sensors_[0].prop_value_len = 3;
    sensors_[0].descriptor = {0x0ABC, 0x0DEF, 1, 2, 3};
    sensors_[0].data = data0_;
    sensors_[0].num_series = 2;
    sensors_[0].series_columns = columns_;
    sensors_[0].num_settings = 2;
    sensors_[0].settings = settings_;
    sensors_[1].property_id = 0x0800;
    sensors_[1].prop_value_len = 3;
    sensors_[1].data = data1_;
    sensors_[2].property_id = 0x0050;
    sensors_[2].prop_value_len = 8;
    sensors_[2].data = data2_;
    elements_[0].sensors_num = 3;
    elements_[0].sensors = sensors_;

    Models(0, {{0xFFFF, 0x100C, tavra_bt_mesh_model_battery_server_message_handler, nullptr,
                nullptr},
               {0xFFFF, 0x100E, tavra_bt_mesh_model_location_server_message_handler, nullptr,
                nullptr},
               {0xFFFF, 0x100F, tavra_bt_mesh_model_location_setup_server_message_handler,
                nullptr, nullptr},
               {0xFFFF, 0x1100, tavra_bt_mesh_model_sensor_server_message_handler, nullptr,
                nullptr},
               {0xFFFF, 0x1101, tavra_bt_mesh_model_sensor_setup_server_message_handler, nullptr,
                nullptr}});
    Models(1, {});
    Start();
    Publish(0, 0x100F);
    Publish(0, 0x1101);
    tavra_bt_mesh_model_battery_server_init(nullptr);
    tavra_bt_mesh_model_location_server_init(LocationApp);
    tavra_bt_mesh_model_property_server_init(0, PropertyApp);
    tavra_bt_mesh_model_sensor_server_init(0, SensorReport, SensorConfig);
  }
  tavra_bt_mesh_core_config_property_t props_[5];
  UINT8 client_val_[1] = {0x11};
  UINT8 user_val_[2] = {0x21, 0x22};
  UINT8 manuf_val_[2] = {0x31, 0x32};
  UINT8 admin_val_[2] = {0x41, 0x42};
  tavra_bt_mesh_core_config_sensor_t sensors_[3];
  tavra_bt_mesh_sensor_config_column_data_t columns_[2];
  tavra_bt_mesh_sensor_config_setting_t settings_[2];
  UINT8 data0_[3] = {1, 2, 3}, data1_[3] = {4, 5, 6}, data2_[8] = {};
  UINT8 x0_[3] = {0x10, 0, 0}, x1_[3] = {0x20, 0, 0}, w_[3] = {0x10, 0, 0}, y_[3] = {7, 0, 0};
  UINT8 set_ro_[2] = {0xAA, 0xBB}, set_rw_[2] = {0xCC, 0xDD};
};

constexpr auto kBattery = tavra_bt_mesh_model_battery_server_message_handler;
constexpr auto kLocation = tavra_bt_mesh_model_location_server_message_handler;
constexpr auto kLocationSetup = tavra_bt_mesh_model_location_setup_server_message_handler;
constexpr auto kClientProps = tavra_bt_mesh_model_client_property_server_message_handler;
constexpr auto kUserProps = tavra_bt_mesh_model_user_property_server_message_handler;
constexpr auto kAdminProps = tavra_bt_mesh_model_admin_property_server_message_handler;
constexpr auto kManufProps = tavra_bt_mesh_model_manufacturer_property_server_message_handler;
constexpr auto kSensor = tavra_bt_mesh_model_sensor_server_message_handler;
constexpr auto kSensorSetup = tavra_bt_mesh_model_sensor_setup_server_message_handler;

// A Battery Get without the application's callback is not handled; with it the application
// answers: level, the two 24-bit times, the flag bits.
TEST_F(MeshDataServers, Battery) {
  EXPECT_FALSE(Msg(kBattery, 0, 0x100C, 0x8223, {}));
  tavra_bt_mesh_model_battery_server_init(BatteryApp);
  EXPECT_TRUE(Msg(kBattery, 0, 0x100C, 0x8223, {}));
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{
                        {kClient, 0x100C, 0x8224, Hex("50" "563412" "12efcd" "79")}}));
}

// Local Set with Uncertainty 0x5301: mobile, update time 3, precision 5 reach the
// application, and the answer and the setup server's publication echo 0x5301; a short Set is
// dropped; a Global Get is filled by the application.
TEST_F(MeshDataServers, Location) {
  const Bytes local = Hex("0100" "0200" "0300" "04" "0153");
  ASSERT_TRUE(Msg(kLocationSetup, 0, 0x100F, 0x8228, local));
  ASSERT_EQ(g_app.size(), 1u);
  EXPECT_EQ(g_app[0].second, (Bytes{1, 3, 5, 4}));
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kClient, 0x100F, 0x8227, local},
                                             {kGroup, 0x100F, 0x8227, local}}));
  ASSERT_TRUE(Msg(kLocationSetup, 0, 0x100F, 0x8228, Bytes(local.begin(), local.end() - 1)));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(kLocation, 0, 0x100E, 0x8225, {}));
  EXPECT_EQ(ToHex(Answer()), "44332211" "88776655" "aa99");
  ASSERT_TRUE(Msg(kLocation, 0, 0x100E, 0x8225, {0}));
  EXPECT_TRUE(Sent().empty());
}

// Properties lists by kind from a starting id; Property Get answers by access; Sets go to the
// application and are answered from the records.
TEST_F(MeshDataServers, Properties) {
  ASSERT_TRUE(Msg(kClientProps, 0, 0x1013, 0x4F, {0x50, 0x00}));
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kClient, 0x1013, 0x50, {0x60, 0x00}}}));
  ASSERT_TRUE(Msg(kUserProps, 0, 0x1010, 0x822E, {}));
  EXPECT_EQ(ToHex(Answer()), "70009000");
  ASSERT_TRUE(Msg(kAdminProps, 0, 0x1011, 0x822C, {1}));
  EXPECT_TRUE(Sent().empty()) << "Admin Properties Get takes no parameters";

  ASSERT_TRUE(Msg(kUserProps, 0, 0x1010, 0x822F, {0x70, 0x00}));
  EXPECT_EQ(ToHex(Answer()), "700002") << "write only: id and access, no value";
  ASSERT_TRUE(Msg(kUserProps, 0, 0x1010, 0x822F, {0x90, 0x00}));
  EXPECT_EQ(ToHex(Answer()), "9000034142");
  ASSERT_TRUE(Msg(kUserProps, 0, 0x1010, 0x822F, {0x99, 0x00}));
  EXPECT_EQ(ToHex(Answer()), "9900") << "not configured: the id";
  ASSERT_TRUE(Msg(kAdminProps, 0, 0x1011, 0x822D, {0x80, 0x00}));
  EXPECT_EQ(ToHex(Answer()), "8000003132") << "the admin server reads a manufacturer property";
  ASSERT_TRUE(Msg(kManufProps, 0, 0x1012, 0x822B, {0x80, 0x00}));
  EXPECT_EQ(ToHex(Answer()), "800000");

  // User Property Set: one octet short is dropped; a full value goes to the application.
  ASSERT_TRUE(Msg(kUserProps, 0, 0x1010, 0x4C, {0x90, 0x00, 0x55}));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(g_app.empty());
  ASSERT_TRUE(Msg(kUserProps, 0, 0x1010, 0x4C, {0x90, 0x00, 0x55, 0x66}));
  ASSERT_EQ(g_app.size(), 1u);
  EXPECT_EQ(g_app[0].first, TAVRA_BT_MESH_PROPERTY_SET);
  EXPECT_EQ(ToHex(g_app[0].second), "9000035566");
  EXPECT_EQ(ToHex(Answer()), "9000034142") << "answered from the application's buffer";
  // Admin Property Set of a property of another kind: the id only; User Access 4 dropped.
  ASSERT_TRUE(Msg(kAdminProps, 0, 0x1011, 0x48, {0x80, 0x00, 1, 9, 9}));
  EXPECT_EQ(ToHex(Answer()), "8000");
  ASSERT_TRUE(Msg(kAdminProps, 0, 0x1011, 0x48, {0x70, 0x00, 4, 9}));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(kManufProps, 0, 0x1012, 0x44, {0x80, 0x00, 1}));
  EXPECT_EQ(ToHex(Answer()), "8000003132");
}

// Sensor Status formats: A for small ids and values (header 0x09A4 for 0x004D with 3 octets),
// B for larger ids (first octet 0x05); an id not configured is answered with 0xFF and the id.
TEST_F(MeshDataServers, SensorGet) {
  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8231, {0x4D, 0x00}));
  EXPECT_EQ(ToHex(Answer()), "a409010203");
  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8231, {0x00, 0x08}));
  EXPECT_EQ(ToHex(Answer()), "050008040506");
  for (uint16_t id : {0x0900, 0x0040}) {
    ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8231, {uint8_t(id), uint8_t(id >> 8)}));
    EXPECT_EQ(Answer(), (Bytes{0xFF, uint8_t(id), uint8_t(id >> 8)}));
  }
  EXPECT_EQ(g_app.size(), 2u) << "only configured ids reach the application";
  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8231, {}));
  EXPECT_EQ(ToHex(Answer()), "a409010203" "050008040506" "0e0a" "0000000000000000");
  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8231, {0x4D}));
  EXPECT_TRUE(Sent().empty());
  // A value length the format cannot carry: refused, nothing sent.
  sensors_[2].prop_value_len = 0;
  EXPECT_EQ(tavra_bt_mesh_model_sensor_server_data(0, 0, nullptr), UINT32(TAVRA_BADARG));
  EXPECT_TRUE(Sent().empty());

  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8230, {0x4D, 0x00}));
  EXPECT_EQ(ToHex(Answer()), "4d00" "bc" "fa" "de" "010203");
}

// Column and Series Get: a raw X of a configured column (of the sensor's value length) goes to
// the application; another raw X is answered with the id and it; 13 octets of raw X are
// dropped.
TEST_F(MeshDataServers, SensorColumnsAndSeries) {
  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8232, {0x4D, 0x00, 0x20, 0, 0}));
  ASSERT_EQ(g_app.size(), 1u);
  EXPECT_EQ(g_app[0].first, TAVRA_BT_MESH_SENSOR_COLUMN_GET);
  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8232, {0x4D, 0x00, 0x20}));
  EXPECT_EQ(ToHex(Answer()), "4d0020") << "a shorter raw X matches no column";
  Bytes long_x = {0x4D, 0x00};
  long_x.resize(15);
  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8232, long_x));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8233, {0x4D, 0x00, 0x10, 0, 0, 0x20, 0, 0}));
  EXPECT_EQ(g_app.size(), 2u);
  ASSERT_TRUE(Msg(kSensor, 0, 0x1100, 0x8233, {0x4D, 0x00, 0x10, 0, 0, 0x30, 0, 0}));
  EXPECT_EQ(ToHex(Answer()), "4d00");
}

// Cadence: minimum-interval exponent 26 is taken, 27 dropped; the divisor exponent comes back;
// a sensor with 8-octet values has a Cadence Status of its id only and takes no Cadence Set.
TEST_F(MeshDataServers, SensorCadence) {
  // Divisor 2^4, value trigger, deltas 1 and 2, interval 2^26 ms, thresholds 3 and 4.
  const Bytes set = Hex("4d00" "04" "010000" "020000" "1a" "030000" "040000");
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x55, set));
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kClient, 0x1101, 0x57, set},
                                             {kGroup, 0x1101, 0x57, set}}));
  EXPECT_EQ(sensors_[0].cadence.min_interval, 1u << 26);
  EXPECT_EQ(sensors_[0].cadence.fast_cadence_period_divisor, 16);
  ASSERT_EQ(g_app.size(), 1u);
  EXPECT_EQ(g_app[0].first, TAVRA_BT_MESH_SENSOR_CADENCE_CHANGED);
  Bytes too_long = set;
  too_long[9] = 27;
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x55, too_long));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x8234, {0x4D, 0x00}));
  EXPECT_EQ(Answer(), set);
  // Percentage trigger: deltas of 2 octets.
  const Bytes pct = Hex("4d00" "81" "1000" "2000" "05" "030000" "040000");
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x56, pct));
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kGroup, 0x1101, 0x57, pct}}));

  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x8234, {0x50, 0x00}));
  EXPECT_EQ(ToHex(Answer()), "5000");
  Bytes wide = Hex("5000" "04" "0000000000000000" "0000000000000000" "05");
  wide.resize(wide.size() + 16);
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x55, wide));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x55, {0x99, 0x00, 0}));
  EXPECT_EQ(ToHex(Answer()), "9900") << "not configured: the id";
}

// Settings: the list of setting ids; Setting Set on a read-only setting answers ids and access
// 1 and keeps the value; a read-write one is stored, answered, published and reported.
TEST_F(MeshDataServers, SensorSettings) {
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x8235, {0x4D, 0x00}));
  EXPECT_EQ(ToHex(Answer()), "4d00" "0110" "0210");
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x59, Hex("4d00" "0110" "1122")));
  EXPECT_EQ(ToHex(Answer()), "4d00" "0110" "01");
  EXPECT_EQ(set_ro_[0], 0xAA);
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x59, Hex("4d00" "0210" "1122")));
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kClient, 0x1101, 0x5B, Hex("4d00021003" "1122")},
                                             {kGroup, 0x1101, 0x5B, Hex("4d00021003" "1122")}}));
  EXPECT_EQ(set_rw_[1], 0x22);
  ASSERT_EQ(g_app.size(), 1u);
  EXPECT_EQ(ToHex(g_app[0].second), "4d000210");
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x8236, Hex("4d00" "0110")));
  EXPECT_EQ(ToHex(Answer()), "4d00" "0110" "01" "aabb");
  ASSERT_TRUE(Msg(kSensorSetup, 0, 0x1101, 0x8236, Hex("4d00" "0510")));
  EXPECT_EQ(ToHex(Answer()), "4d00" "0510");
}

}  // namespace
}  // namespace zivo::mesh_test
