// The model clients and the health client at their boundaries: host commands framed as the
// client sends them, the messages the clients hand the core send (faked), the statuses as the
// access layer hands them to the element's rows, and the records and host events that come out.
#include <cstring>
#include <functional>

#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/foundation.h"
#include "mesh/core/mesh_node.h"
#include "mesh/models/mesh_model_clients.h"
#include "mesh/provision_client/mesh_provision_client.h"
#include "mesh/provisioner/mesh_health_client.h"
#include "mesh_client_fixture.h"

namespace zivo::mesh_test {
namespace {

using zivo::test::mesh::Hex;

// The peer in nearly all tests: host commands are addressed to it through Header, and statuses are
// delivered as coming from it. Tests that need requests kept apart use other addresses, because a
// request to a node ends the one still waiting there.
constexpr uint16_t kNode = 0x0002;
// The company id given to tavra_bt_mesh_create_event for the standard models. The vendor test
// passes 0x1234 in the same place. OwnershipProbe also uses the value 0xFFFF, but as a model id,
// where it has another meaning.
constexpr uint16_t kSig = 0xFFFF;

// Low byte first, as the host commands carry their 32-bit fields: 1000 (0x3E8) gives E8 03 00 00.
Bytes Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// What a client callback was given: the event code and a copy of the record (of the size the
// test announced before the status went in).
struct Report {
  uint16_t event;
  Bytes record;
  // The answering node. It stays 0 when the callback was given no event to read it from.
  uint16_t addr = 0;
};

// The client callbacks are plain functions without a user pointer, so they cannot reach the
// running test object; what they see is gathered in this one list. It outlives each test, which is
// why the fixture empties it in both SetUp and TearDown.
std::vector<Report> &reports() {
  static std::vector<Report> r;
  return r;
}
// Number of bytes the callbacks copy out of their untyped data pointer. Deliver sets it before it
// calls the handler, and it must not exceed the record that the opcode produces, or the copy reads
// past it. With 0 the callback is still counted, but its record stays empty.
size_t &record_size() {
  static size_t n = 0;
  return n;
}

// Callback for all clients except sensor. It owns the event it is given and has to release it.
// Event 255 is the end of a request and not a status, so its data is not copied: record_size()
// describes the status record and says nothing about what comes with 255.
void Record(UINT16 event, tavra_bt_mesh_event_t *p_event, void *p_data) {
  Report r{event, {}};
  if (p_data != nullptr && event != 255)
    r.record.assign((const uint8_t *)p_data, (const uint8_t *)p_data + record_size());
  if (p_event != nullptr) {
    // The source is read before the release, after which the event may no longer be touched.
    r.addr = p_event->src;
    tavra_bt_mesh_release_event(p_event);
  }
  reports().push_back(r);
}

// The sensor client reports an element and an address where the other clients pass the event
// itself, so there is nothing to release here and the address comes straight from the argument.
void RecordSensor(UINT8 element_idx, UINT16 addr, UINT16 event, void *p_data) {
  Report r{event, {}, addr};
  if (p_data != nullptr && event != 255)
    r.record.assign((const uint8_t *)p_data, (const uint8_t *)p_data + record_size());
  reports().push_back(r);
}

// Turns the copied bytes back into the record type. The expectation fails when the size announced
// to Deliver was not that of T, and the shorter of the two lengths is copied so that a mismatch
// neither reads nor writes out of bounds. Copying also avoids reading a T through a pointer to
// bytes.
template <typename T>
T As(const Report &r) {
  T t;
  EXPECT_EQ(r.record.size(), sizeof(T));
  std::memcpy(&t, r.record.data(), std::min(sizeof(T), r.record.size()));
  return t;
}

class MeshModelClients : public MeshClientTest {
 protected:
  void SetUp() override {
    MeshClientTest::SetUp();
    // Done after the base set-up, so that anything reported while the stack starts does not count
    // for the test.
    reports().clear();
  }
  void TearDown() override {
    reports().clear();
    MeshClientTest::TearDown();
  }
  // Every client on element 0 reports to Record (the host translators are put back by the
  // fixture's teardown).
  static void RecordAll() {
    tavra_bt_mesh_model_onoff_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_level_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_default_transition_time_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_power_onoff_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_power_level_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_battery_client_init(Record, TRUE);
    tavra_bt_mesh_model_location_client_init(Record, TRUE);
    tavra_bt_mesh_model_property_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_light_lightness_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_light_ctl_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_light_hsl_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_light_xyl_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_light_lc_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_scene_client_init(0, Record, TRUE);
    tavra_bt_mesh_model_scheduler_client_init(Record, TRUE);
    tavra_bt_mesh_model_time_client_init(Record, TRUE);
    // This client needs its own recorder because its callback has a different signature. The
    // health client is not redirected here at all, so its statuses are checked as host events.
    tavra_bt_mesh_model_sensor_client_init(0, RecordSensor, TRUE);
  }
  // A status from src handed to a row handler; what the handler answered.
  static bool Deliver(mesh_model_handler_t *handler, uint16_t model_id, uint16_t src,
                      uint16_t opcode, const Bytes &params, size_t size = 0) {
    // Set before the handler runs, since the callback is called from inside it and copies the
    // record at once, while the pointer is still valid.
    record_size() = size;
    // The address argument of the create call is a destination for messages to be sent. The fields
    // are then overwritten so that the event looks received: from src, to this node, with the
    // status opcode in place.
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, kSig, model_id, src, 0xFFFF);
    EXPECT_NE(e, nullptr);
    e->src = src;
    e->dst = kOwn;
    e->opcode = opcode;
    e->reply = 1;
    // Empty parameters go in as a null pointer with length 0, so the rows for zero-length statuses
    // also check that a handler does not read the pointer before it looks at the length.
    const bool taken = handler(e, params.empty() ? nullptr : params.data(), UINT16(params.size()));
    // Ownership follows the answer. A handler that returns true has taken the event, whether it
    // passed it to a callback or dropped the message; after false the event still belongs to the
    // caller and is released here.
    if (!taken)
      tavra_bt_mesh_release_event(e);
    return taken;
  }
  // A context for element 0 to dst under the device key, asking for a reply when `reply`.
  static tavra_bt_mesh_event_t *Ctx(uint16_t model_id, uint16_t dst = kNode, bool reply = true) {
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, kSig, model_id, dst, 0xFFFF);
    EXPECT_NE(e, nullptr);
    e->reply = reply;
    // A time-out is only given to a context that expects a reply. An unacknowledged message
    // carries 0.
    e->reply_timeout = reply ? 100 : 0;
    return e;
  }
  // Swapping hands over the list and leaves an empty one, so each call returns just what was
  // reported since the call before. The checks that nothing was reported depend on this.
  std::vector<Report> TakeReports() {
    std::vector<Report> out;
    out.swap(reports());
    return out;
  }
  // Gives element 0 property 0x0042 with 2-byte values, where the sensor client looks value
  // lengths up (the test clears cfg_.elements before it ends).
  void Property42() {
    props_[0] = {0x0042, 0, 1, 2, value_};
    element_ = {};
    element_.properties = props_;
    element_.properties_num = 1;
    // The configuration now holds the address of a member of this test object. The column, series
    // and setting statuses do not carry a value length themselves, so the sensor client finds it
    // through this table; a test that leaves the pointer set would leave it dangling once the
    // object is gone.
    cfg_.elements = &element_;
  }

 private:
  UINT8 value_[2] = {};
  tavra_bt_mesh_core_config_property_t props_[1] = {};
  tavra_bt_mesh_core_config_element_t element_{};
};

// ---- requests ----

// On/off sets through 0x1614: the transition and delay bytes only with a transition time
// (1000 ms is 10 steps of 100 ms, the delay in 5 ms steps and saturating at 0xFF); the TID
// counts per element; a set without the reply flag is unacknowledged and stays queued until a
// get to the node ends it (0x1601 with status 2).
TEST_F(MeshModelClients, OnOffSetEncodings) {
  // The tail is what follows the TID. A time of 0xFFFFFFFF means that none is given, and the tail
  // is empty even though a delay is present in the command. A delay of 1300 ms would be 260 steps
  // and is cut to 0xFF, which 1275 ms reaches exactly. For 120000 ms the byte is 0x8C: the top two
  // bits, 2, select steps of 10 s, and the low six bits hold 12 of them.
  const struct {
    uint32_t tt;
    uint16_t delay;
    Bytes tail;
  } cases[] = {
      {0xFFFFFFFF, 0, {}},
      {0, 100, {0x00, 20}},
      {1000, 1300, {0x0A, 0xFF}},
      {1000, 1275, {0x0A, 0xFF}},
      {120000, 5, {0x8C, 1}},
  };
  // The expected TID, kept in step with the client's own counter. It goes up once for each set and
  // is carried on into the unacknowledged one below, which therefore has TID 5.
  uint8_t tid = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.tt);
    Command(0x1614, Cat(Cat(Header(kNode), {1}), Cat(Le32(c.tt), {uint8_t(c.delay),
                                                                     uint8_t(c.delay >> 8)})));
    auto sends = TakeSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].opcode, 0x8202);
    EXPECT_EQ(sends[0].model_id, 0x1001);
    EXPECT_EQ(sends[0].params, Cat({1, tid}, c.tail));
    tid++;
  }
  // Discards the events of the five acknowledged sets, so that the next check sees only what the
  // unacknowledged set brings about.
  TakeEvents();

  Command(0x1614, Cat(Header(kNode, 0xFFFF, 0), {0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
  ASSERT_EQ(core_sends().size(), 1u);
  EXPECT_EQ(core_sends()[0].opcode, 0x8203);
  EXPECT_EQ(core_sends()[0].params, (Bytes{0, tid}));
  // The one event is the end of the fifth acknowledged set: no node ever answered it, and a new
  // request to the same node pushes it out.
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u) << "the last acknowledged set ended";
  // Reports the message as sent. That alone does not end an unacknowledged request, so there is no
  // event yet.
  Complete(0, 0);
  TakeSends();
  EXPECT_TRUE(TakeEvents().empty()) << "sent, still waiting in the queue";
  Command(0x1613, Header(kNode));
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x1601);
  // The end event names the command that ended and not the one that caused it: 0x1614 low byte
  // first, followed by status 2.
  EXPECT_EQ(Tail(events[0]), Hex("1416" "02" "0100" "0200"));
  ASSERT_EQ(TakeSends().size(), 1u);
}

// The TID wraps from 255 to 0; a delta set with continuation repeats the previous TID and
// leaves the counter; move sets count on.
TEST_F(MeshModelClients, TransactionIdentifiers) {
  RecordAll();
  // These use up TIDs 0 to 255, so the 257th set below shows the wrap. The sets go straight to the
  // library without delay or transition time, which leaves two parameter bytes: the state and the
  // TID.
  for (int i = 0; i < 256; i++) {
    tavra_bt_mesh_onoff_set_data_t d = {1, 0xFFFFFFFF, 0};
    tavra_bt_mesh_model_onoff_client_send_set(Ctx(0x1001), &d);
  }
  tavra_bt_mesh_onoff_set_data_t d = {1, 0xFFFFFFFF, 0};
  tavra_bt_mesh_model_onoff_client_send_set(Ctx(0x1001), &d);
  auto sends = TakeSends();
  ASSERT_EQ(sends.size(), 257u);
  EXPECT_EQ(sends[255].params[1], 255);
  EXPECT_EQ(sends[256].params[1], 0);

  // The level client counts for itself: its first TID is 0 although the on/off client has just
  // moved on to 1. A delta of -5 is sent as four bytes, FB FF FF FF. The second delta, with
  // continuation set, has TID 0 again, and the move after it gets 1, not 2.
  tavra_bt_mesh_level_set_delta_t delta = {-5, 0xFFFFFFFF, 0, 0};
  tavra_bt_mesh_model_level_client_send_delta_set(Ctx(0x1003), &delta);
  delta.continuation = 1;
  tavra_bt_mesh_model_level_client_send_delta_set(Ctx(0x1003), &delta);
  tavra_bt_mesh_level_set_move_t move = {0x0102, 0xFFFFFFFF, 0, 1};
  tavra_bt_mesh_model_level_client_send_move_set(Ctx(0x1003), &move);
  sends = TakeSends();
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].opcode, 0x8209);
  EXPECT_EQ(sends[0].params, Hex("fbffffff" "00"));
  EXPECT_EQ(sends[1].params, Hex("fbffffff" "00"));
  EXPECT_EQ(sends[2].opcode, 0x820B);
  EXPECT_EQ(sends[2].params, Hex("0201" "01"));
}

// Requests the host commands do not reach, by their library calls: opcodes and parameter
// bytes, and the refusals that send nothing.
TEST_F(MeshModelClients, LibraryRequests) {
  RecordAll();
  // One record, sent with three types. The client type is refused with an error. The admin set
  // carries the access byte between property id and value (42 00 01 07), while the user set leaves
  // it out (42 00 07), since a user may not change the access.
  tavra_bt_mesh_property_set_data_t prop = {MESH_PROPERTY_TYPE_CLIENT, 0x0042, 1, 1, {7}};
  EXPECT_EQ(tavra_bt_mesh_model_property_client_send_property_set(Ctx(0x1009), &prop),
            TAVRA_ERROR);
  prop.type = MESH_PROPERTY_TYPE_ADMIN;
  EXPECT_EQ(tavra_bt_mesh_model_property_client_send_property_set(Ctx(0x1009), &prop),
            TAVRA_BT_SUCCESS);
  prop.type = MESH_PROPERTY_TYPE_USER;
  // From here on most requests go to an address of their own. That keeps them from ending one
  // another, and the address shows which call a row of the table below belongs to.
  tavra_bt_mesh_model_property_client_send_property_set(Ctx(0x1009, 3, false), &prop);

  tavra_bt_mesh_sensor_cadence_set_data_t cad = {};
  cad.property_id = 0x004D;
  cad.prop_value_len = 2;
  // The divisor 32769 is one above 2 to the 15th, the first of the two limits tried here. The
  // other fields stay the same in all four calls, except for the minimum interval, which is tried
  // next.
  cad.cadence_data = {32769, FALSE, 1, 2, 1000, 3, 4};
  EXPECT_EQ(tavra_bt_mesh_model_sensor_client_sensor_cadence_send_set(Ctx(0x1102), &cad),
            TAVRA_BADARG);
  cad.cadence_data.fast_cadence_period_divisor = 16;
  // One above 2 to the 26th is refused; the limit itself is accepted further down and sent as its
  // exponent, 0x1A.
  cad.cadence_data.min_interval = (1u << 26) + 1;
  EXPECT_EQ(tavra_bt_mesh_model_sensor_client_sensor_cadence_send_set(Ctx(0x1102), &cad),
            TAVRA_BADARG);
  cad.cadence_data.min_interval = 1u << 26;
  tavra_bt_mesh_model_sensor_client_sensor_cadence_send_set(Ctx(0x1102, 4), &cad);
  // The trigger type shares a byte with the divisor's exponent. Divisor 16 is 2 to the 4th, so the
  // byte is 0x04, and with the trigger type set it becomes 0x84.
  cad.cadence_data.trigger_type = TRUE;
  tavra_bt_mesh_model_sensor_client_sensor_cadence_send_set(Ctx(0x1102, 5, false), &cad);

  // Index 5, year 20, months 0x0801, day 15, 12:34:56, weekdays 0x7F, action 2, 1 s, scene
  // 0x1234, packed from bit 0 of byte 0.
  tavra_bt_mesh_scheduler_action_data_t act = {5, 20, 0x0801, 15, 12, 34, 56, 0x7F, 2, 1000,
                                               0x1234};
  // The fields take 4, 7, 12, 5, 5, 6, 6, 7, 4, 8 and 16 bits, 80 in all, so most of them cross
  // byte borders. Byte 0 is 0x45: index 5 in the low half and the low four bits of year 20 (0x14)
  // above it. The last three bytes are the transition time 0x0A and scene 0x1234.
  tavra_bt_mesh_model_scheduler_client_send_action_set(Ctx(0x1206), &act);
  // Request type 3 is refused before anything is sent, so address 6 has no row in the table below.
  tavra_bt_mesh_scene_request_t bad = {3, 1};
  EXPECT_EQ(tavra_bt_mesh_model_scene_client_send_request(Ctx(0x1205, 6), &bad), TAVRA_BADARG);
  // Start index 0 with end index 0xFF asks for the whole series, and the two raw values are left
  // out of the message. As soon as the start index is 1, both values are sent.
  tavra_bt_mesh_sensor_series_get_data_t series = {0x0042, 2, 0, 0xFF, {1, 2}, {3, 4}};
  tavra_bt_mesh_model_sensor_client_sensor_series_send_get(Ctx(0x1102, 7), &series);
  series.start_index = 1;
  tavra_bt_mesh_model_sensor_client_sensor_series_send_get(Ctx(0x1102, 8), &series);
  // The authority flag and the 15-bit TAI-UTC delta share two bytes: 0x1234 shifted up by one,
  // plus 1, is 0x2469 and goes out as 69 24. The seconds take five bytes.
  tavra_bt_mesh_time_state_msg_t t = {0x0102030405, 6, 7, 1, 0x1234, 0x40};
  tavra_bt_mesh_model_time_client_time_set_send(Ctx(0x1202, 9), &t);
  // Only 15 bits of the delta fit into the message, so 0xFFFF goes out as 0x7FFF.
  tavra_bt_mesh_time_tai_utc_delta_set_t delta = {0xFFFF, 0x0A0B0C0D0E};
  tavra_bt_mesh_model_time_client_tai_utc_delta_set_send(Ctx(0x1202, 10), &delta);

  // In the order of the calls above. A refused call has no row, so the size check below also
  // proves that the refusals sent nothing.
  const struct {
    uint16_t opcode;
    uint16_t dst;
    Bytes params;
  } want[] = {
      {0x0048, kNode, Hex("4200" "01" "07")},
      {0x004D, 3, Hex("4200" "07")},
      {0x0055, 4, Hex("4d00" "04" "0100" "0200" "1a" "0300" "0400")},
      {0x0056, 5, Hex("4d00" "84" "0100" "0200" "1a" "0300" "0400")},
      {0x0060, kNode, Hex("4509c0c744fc2f0a3412")},
      {0x8233, 7, Hex("4200")},
      {0x8233, 8, Hex("4200" "0102" "0304")},
      {0x005C, 9, Hex("0504030201" "06" "07" "6924" "40")},
      {0x823F, 10, Hex("ff7f" "0e0d0c0b0a")},
  };
  auto sends = TakeSends();
  ASSERT_EQ(sends.size(), std::size(want));
  for (size_t i = 0; i < sends.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sends[i].opcode, want[i].opcode);
    EXPECT_EQ(sends[i].dst, want[i].dst);
    EXPECT_EQ(sends[i].params, want[i].params);
  }
}

// ---- statuses ----

struct Handler {
  // One model client as seen by the access layer: its handler, and the status opcodes for which
  // the handler must answer the ownership probe. The model id only labels failures.
  mesh_model_handler_t *fn;
  uint16_t model_id;
  std::vector<uint16_t> statuses;
};

const Handler kHandlers[] = {
    {tavra_bt_mesh_model_onoff_client_message_handler, 0x1001, {0x8204}},
    {tavra_bt_mesh_model_level_client_message_handler, 0x1003, {0x8208}},
    {tavra_bt_mesh_model_default_transition_time_client_message_handler, 0x1005, {0x8210}},
    {tavra_bt_mesh_model_power_onoff_client_message_handler, 0x1008, {0x8212}},
    {tavra_bt_mesh_model_power_level_client_message_handler, 0x100B,
     {0x8218, 0x821A, 0x821C, 0x821E}},
    {tavra_bt_mesh_model_battery_client_message_handler, 0x100D, {0x8224}},
    {tavra_bt_mesh_model_location_client_message_handler, 0x1010, {0x40, 0x8227}},
    {tavra_bt_mesh_model_property_client_message_handler, 0x1015,
     {0x43, 0x47, 0x4B, 0x50, 0x46, 0x4A, 0x4E}},
    {tavra_bt_mesh_model_light_lightness_client_message_handler, 0x1302,
     {0x824E, 0x8252, 0x8254, 0x8256, 0x8258}},
    {tavra_bt_mesh_model_light_ctl_client_message_handler, 0x1305,
     {0x8260, 0x8266, 0x8268, 0x8263}},
    {tavra_bt_mesh_model_light_hsl_client_message_handler, 0x1309,
     {0x8278, 0x827A, 0x827C, 0x827E, 0x8271, 0x8275}},
    {tavra_bt_mesh_model_light_xyl_client_message_handler, 0x130E,
     {0x8286, 0x8288, 0x828A, 0x828C}},
    {tavra_bt_mesh_model_light_lc_client_message_handler, 0x1311, {0x8294, 0x8298, 0x829C, 0x64}},
    {tavra_bt_mesh_model_sensor_client_message_handler, 0x1102,
     {0x51, 0x52, 0x53, 0x54, 0x57, 0x58, 0x5B}},
    {tavra_bt_mesh_model_scene_client_message_handler, 0x1205, {0x5E, 0x8245}},
    {tavra_bt_mesh_model_scheduler_client_message_handler, 0x1206, {0x824A, 0x5F}},
    {tavra_bt_mesh_model_time_client_message_handler, 0x1202, {0x5D, 0x823A, 0x823D, 0x8240}},
    {tavra_bt_mesh_model_health_client_message_handler, 0x0003, {0x04, 0x05, 0x8007, 0x8037}},
};

// The ownership probe (model id 0xFFFF) claims exactly the status opcodes of the client's
// row, and no request opcode.
TEST_F(MeshModelClients, OwnershipProbe) {
  RecordAll();
  for (const Handler &h : kHandlers) {
    for (const Handler &other : kHandlers) {
      // Every handler is asked about the statuses of every client, its own included. A handler
      // that claims too much would take messages away from another client, and one that claims too
      // little would never see its own.
      for (uint16_t op : other.statuses) {
        SCOPED_TRACE(testing::Message() << std::hex << h.model_id << " " << op);
        const bool own = std::find(h.statuses.begin(), h.statuses.end(), op) != h.statuses.end();
        tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, kSig, 0xFFFF, kNode, 0xFFFF);
        e->opcode = op;
        EXPECT_EQ(h.fn(e, nullptr, 0) != 0, own);
        // A probe does not consume the event, even when the answer is yes, so it is released in
        // either case. This differs from a real delivery, where true means that the handler has
        // taken it.
        tavra_bt_mesh_release_event(e);
      }
    }
    // The on/off set, as an example of a request: it belongs to a server, so no client may claim
    // it.
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, kSig, 0xFFFF, kNode, 0xFFFF);
    e->opcode = 0x8202;
    EXPECT_FALSE(h.fn(e, nullptr, 0));
    tavra_bt_mesh_release_event(e);
  }
  // Answering a probe must not reach any callback, since there is no message behind it.
  EXPECT_TRUE(TakeReports().empty());
}

// Every status length the clients take is reported with its event; the others are dropped
// with the handler taking them. No request is outstanding: statuses are reported all the same.
TEST_F(MeshModelClients, StatusLengths) {
  RecordAll();
  // Where two lengths are accepted, the shorter is usually the form without target and remaining
  // time. The scene status takes 3, 5 and 6 bytes. The property lists take an even number of
  // bytes, since each entry is a two-byte id, and may be empty.
  const struct {
    mesh_model_handler_t *fn;
    uint16_t opcode;
    std::vector<int> taken;  // lengths reported
    int event;
    std::vector<int> dropped;
  } cases[] = {
      {tavra_bt_mesh_model_onoff_client_message_handler, 0x8204, {1, 3}, 10, {0, 2, 4}},
      {tavra_bt_mesh_model_level_client_message_handler, 0x8208, {2, 5}, 16, {3, 4, 6}},
      {tavra_bt_mesh_model_default_transition_time_client_message_handler, 0x8210, {1}, 20, {2}},
      {tavra_bt_mesh_model_power_onoff_client_message_handler, 0x8212, {1}, 23, {0, 2}},
      {tavra_bt_mesh_model_power_level_client_message_handler, 0x8218, {2, 5}, 28, {3}},
      {tavra_bt_mesh_model_power_level_client_message_handler, 0x821A, {2}, 33, {5}},
      {tavra_bt_mesh_model_power_level_client_message_handler, 0x821C, {2}, 34, {1}},
      {tavra_bt_mesh_model_power_level_client_message_handler, 0x821E, {5}, 35, {4, 6}},
      {tavra_bt_mesh_model_battery_client_message_handler, 0x8224, {8, 9}, 1, {7}},
      {tavra_bt_mesh_model_location_client_message_handler, 0x40, {10}, 4, {9}},
      {tavra_bt_mesh_model_location_client_message_handler, 0x8227, {9}, 7, {8}},
      {tavra_bt_mesh_model_property_client_message_handler, 0x50, {0, 4}, 0, {3}},
      {tavra_bt_mesh_model_property_client_message_handler, 0x47, {2}, 1, {1}},
      {tavra_bt_mesh_model_property_client_message_handler, 0x43, {2}, 2, {5}},
      {tavra_bt_mesh_model_property_client_message_handler, 0x4B, {2}, 3, {5}},
      {tavra_bt_mesh_model_property_client_message_handler, 0x4A, {2, 3, 8}, 103, {1}},
      {tavra_bt_mesh_model_property_client_message_handler, 0x46, {2}, 105, {0}},
      {tavra_bt_mesh_model_property_client_message_handler, 0x4E, {2}, 107, {1}},
      {tavra_bt_mesh_model_light_lightness_client_message_handler, 0x824E, {2, 5}, 40, {3}},
      {tavra_bt_mesh_model_light_lightness_client_message_handler, 0x8252, {2, 5}, 43, {4}},
      {tavra_bt_mesh_model_light_lightness_client_message_handler, 0x8254, {2}, 45, {5}},
      {tavra_bt_mesh_model_light_lightness_client_message_handler, 0x8256, {2}, 46, {3}},
      {tavra_bt_mesh_model_light_lightness_client_message_handler, 0x8258, {5}, 47, {2}},
      {tavra_bt_mesh_model_light_ctl_client_message_handler, 0x8260, {4, 9}, 54, {5, 8}},
      {tavra_bt_mesh_model_light_ctl_client_message_handler, 0x8266, {4, 9}, 59, {6}},
      {tavra_bt_mesh_model_light_ctl_client_message_handler, 0x8268, {6}, 61, {4}},
      {tavra_bt_mesh_model_light_ctl_client_message_handler, 0x8263, {5}, 63, {6}},
      {tavra_bt_mesh_model_light_hsl_client_message_handler, 0x8278, {6, 7}, 66, {5, 8}},
      {tavra_bt_mesh_model_light_hsl_client_message_handler, 0x827A, {6, 7}, 68, {9}},
      {tavra_bt_mesh_model_light_hsl_client_message_handler, 0x827C, {6}, 69, {7}},
      {tavra_bt_mesh_model_light_hsl_client_message_handler, 0x827E, {9}, 71, {6}},
      {tavra_bt_mesh_model_light_hsl_client_message_handler, 0x8271, {2, 5}, 73, {3}},
      {tavra_bt_mesh_model_light_hsl_client_message_handler, 0x8275, {2, 5}, 75, {4}},
      {tavra_bt_mesh_model_light_xyl_client_message_handler, 0x8286, {6, 7}, 78, {5}},
      {tavra_bt_mesh_model_light_xyl_client_message_handler, 0x8288, {6, 7}, 80, {8}},
      {tavra_bt_mesh_model_light_xyl_client_message_handler, 0x828A, {6}, 81, {7}},
      {tavra_bt_mesh_model_light_xyl_client_message_handler, 0x828C, {9}, 83, {8}},
      {tavra_bt_mesh_model_light_lc_client_message_handler, 0x8294, {1}, 90, {2}},
      {tavra_bt_mesh_model_light_lc_client_message_handler, 0x8298, {1}, 93, {0}},
      {tavra_bt_mesh_model_light_lc_client_message_handler, 0x829C, {1, 3}, 96, {2}},
      {tavra_bt_mesh_model_light_lc_client_message_handler, 0x64, {2, 6}, 99, {1, 7}},
      {tavra_bt_mesh_model_scene_client_message_handler, 0x5E, {3, 5, 6}, 134, {4, 7}},
      {tavra_bt_mesh_model_scene_client_message_handler, 0x8245, {3, 7}, 135, {2, 4}},
      {tavra_bt_mesh_model_scheduler_client_message_handler, 0x824A, {2}, 136, {3}},
      {tavra_bt_mesh_model_scheduler_client_message_handler, 0x5F, {10}, 139, {9, 11}},
      {tavra_bt_mesh_model_time_client_message_handler, 0x5D, {5, 10}, 142, {4, 6}},
      {tavra_bt_mesh_model_time_client_message_handler, 0x823A, {1}, 145, {2}},
      {tavra_bt_mesh_model_time_client_message_handler, 0x823D, {7}, 148, {6}},
      {tavra_bt_mesh_model_time_client_message_handler, 0x8240, {9}, 151, {8}},
  };
  for (auto &c : cases) {
    for (int len : c.taken) {
      SCOPED_TRACE(testing::Message() << std::hex << c.opcode << " len " << std::dec << len);
      // The model id 0x1000 belongs to none of the clients, which shows that an ordinary delivery
      // is sorted by opcode alone. The parameters are all zero, so it is the length that decides
      // here, and no record size is announced because the record is not looked at.
      EXPECT_TRUE(Deliver(c.fn, 0x1000, kNode, c.opcode, Bytes(len, 0)));
      auto r = TakeReports();
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].event, c.event);
      EXPECT_EQ(r[0].addr, kNode);
    }
    for (int len : c.dropped) {
      SCOPED_TRACE(testing::Message() << std::hex << c.opcode << " len " << std::dec << len);
      // The handler still answers true for a bad length. It has then released the event itself,
      // and the message is not offered to another model.
      EXPECT_TRUE(Deliver(c.fn, 0x1000, kNode, c.opcode, Bytes(len, 0)));
      EXPECT_TRUE(TakeReports().empty());
    }
  }
  // Values outside the ranges: LC mode 2, time role 4.
  EXPECT_TRUE(Deliver(tavra_bt_mesh_model_light_lc_client_message_handler, 0x1311, kNode, 0x8294,
                      {2}));
  EXPECT_TRUE(Deliver(tavra_bt_mesh_model_time_client_message_handler, 0x1202, kNode, 0x823A,
                      {4}));
  EXPECT_TRUE(TakeReports().empty());
}

// What the records hold: short forms report target = present and no remaining time; the
// remaining time is the transition byte in milliseconds.
TEST_F(MeshModelClients, StatusRecords) {
  RecordAll();
  Deliver(tavra_bt_mesh_model_level_client_message_handler, 0x1003, kNode, 0x8208, Hex("3412"),
          sizeof(tavra_bt_mesh_level_status_data_t));
  auto level = As<tavra_bt_mesh_level_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(level.present_level, 0x1234);
  EXPECT_EQ(level.target_level, 0x1234);
  EXPECT_EQ(level.remaining_time, 0u);

  // Seven bytes, the form with a remaining time. 0x45 is read as step size 1 (one second) in the
  // top two bits and 5 steps below, hence 5000 ms.
  Deliver(tavra_bt_mesh_model_light_hsl_client_message_handler, 0x1309, kNode, 0x8278,
          Hex("0100" "0200" "0300" "45"), sizeof(tavra_bt_mesh_light_hsl_status_data_t));
  auto hsl = As<tavra_bt_mesh_light_hsl_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(hsl.lightness, 1);
  EXPECT_EQ(hsl.hue, 2);
  EXPECT_EQ(hsl.saturation, 3);
  EXPECT_EQ(hsl.remaining_time, 5000u);

  // A property status with nothing but the id is valid and gives length 0.
  Deliver(tavra_bt_mesh_model_light_lc_client_message_handler, 0x1311, kNode, 0x64, Hex("2b00"),
          sizeof(tavra_bt_mesh_light_lc_property_status_data_t));
  auto lc = As<tavra_bt_mesh_light_lc_property_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(lc.id, 0x2B);
  EXPECT_EQ(lc.len, 0);

  // This status has no lightness, so the record reports 0 for it. The temperatures are 0x2710 and
  // 0x0320, that is 10000 and 800, each followed by its delta UV; 0x0A is ten steps of 100 ms.
  Deliver(tavra_bt_mesh_model_light_ctl_client_message_handler, 0x1305, kNode, 0x8266,
          Hex("1027" "0100" "2003" "0200" "0a"), sizeof(tavra_bt_mesh_light_ctl_status_data_t));
  auto ctl = As<tavra_bt_mesh_light_ctl_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(ctl.present.lightness, 0);
  EXPECT_EQ(ctl.present.temperature, 10000);
  EXPECT_EQ(ctl.present.delta_uv, 1);
  EXPECT_EQ(ctl.target.temperature, 800);
  EXPECT_EQ(ctl.target.delta_uv, 2);
  EXPECT_EQ(ctl.remaining_time, 1000u);

  // Both times are three bytes, low byte first. The flag byte 0xE4 is 11 10 01 00 in binary and is
  // read in pairs from the lowest bits up, so each of the four flags gets a different value and a
  // swapped pair would show.
  Deliver(tavra_bt_mesh_model_battery_client_message_handler, 0x100D, kNode, 0x8224,
          Hex("50" "010203" "040506" "e4"), sizeof(tavra_bt_mesh_battery_status_data_t));
  auto bat = As<tavra_bt_mesh_battery_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(bat.battery_level, 0x50);
  EXPECT_EQ(bat.time_to_discharge, 0x030201u);
  EXPECT_EQ(bat.time_to_charge, 0x060504u);
  EXPECT_EQ(bat.presence, 0);
  EXPECT_EQ(bat.level_inidicator, 1);
  EXPECT_EQ(bat.charging, 2);
  EXPECT_EQ(bat.servicability, 3);

  // The last two bytes are 0x5301 as a number: bit 0 says mobile, the third hexadecimal digit from
  // the right is the update time 3 and the top digit the precision 5.
  Deliver(tavra_bt_mesh_model_location_client_message_handler, 0x1010, kNode, 0x8227,
          Hex("0100" "0200" "0300" "04" "0153"), sizeof(tavra_bt_mesh_location_local_data_t));
  auto loc = As<tavra_bt_mesh_location_local_data_t>(TakeReports().at(0));
  EXPECT_EQ(loc.is_mobile, 1);
  EXPECT_EQ(loc.update_time, 3);
  EXPECT_EQ(loc.precision, 5);

  // The type in the record comes from the opcode, since the message itself does not carry one. The
  // value length is what remains after id and access: 5 minus 3 is 2.
  Deliver(tavra_bt_mesh_model_property_client_message_handler, 0x1015, kNode, 0x4A,
          Hex("4200" "03" "aabb"), sizeof(tavra_bt_mesh_property_status_data_t));
  auto prop = As<tavra_bt_mesh_property_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(prop.type, MESH_PROPERTY_TYPE_ADMIN);
  EXPECT_EQ(prop.access, 3);
  EXPECT_EQ(prop.len, 2);
  EXPECT_EQ(prop.value[1], 0xBB);
}

// A record's fields in their order, widened; and the record's size.
using Fields = std::vector<int64_t>;
// Hides the record type, so that one table can hold rows for different structs. The size goes to
// Deliver before the status is handled; the function reads the recorded bytes back afterwards.
struct Shape {
  size_t size;
  std::function<Fields(const Report &)> fields;
};
// Takes pointers to the members of one record type and builds a function that reads them in the
// order given. Each is widened to 64 bits from its own type, so a signed level keeps its sign (-5
// stays -5) and all rows can be compared as lists of numbers.
template <typename T, typename... M>
Shape ShapeOf(M T::*...m) {
  return {sizeof(T), [=](const Report &r) {
            const T t = As<T>(r);
            return Fields{int64_t(t.*m)...};
          }};
}

// The record shapes several clients share, each value placed in its field: 8- and 16-bit
// present/target/remaining (signed for level), short forms, status code and range of two and
// four values, three values, one value, one byte.
TEST_F(MeshModelClients, SharedStatusShapes) {
  RecordAll();
  using OnOff = tavra_bt_mesh_onoff_status_data_t;
  using Level = tavra_bt_mesh_level_status_data_t;
  using LcOnOff = tavra_bt_mesh_light_lc_light_onoff_status_data_t;
  using PowerRange = tavra_bt_mesh_power_range_status_data_t;
  using XylRange = tavra_bt_mesh_light_xyl_range_status_data_t;
  using CtlDefault = tavra_bt_mesh_light_ctl_default_data_t;
  using XylTarget = tavra_bt_mesh_light_xyl_target_status_data_t;
  using Last = tavra_bt_mesh_light_lightness_last_data_t;
  using Dtt = tavra_bt_mesh_default_transition_time_data_t;
  using PowerOnOff = tavra_bt_mesh_power_onoff_data_t;
  // Each value in a row differs from its neighbours where the form allows it, so a field written
  // to the wrong place is noticed. A short form repeats the present value as the target: the
  // single byte 01 gives 1, 1 and 0. A status code other than 0 is reported with its range and not
  // filtered out.
  const struct {
    mesh_model_handler_t *fn;
    uint16_t opcode;
    Bytes params;
    Shape shape;
    Fields want;
  } cases[] = {
      {tavra_bt_mesh_model_onoff_client_message_handler, 0x8204, Hex("00" "01" "4a"),
       ShapeOf(&OnOff::present_onoff, &OnOff::target_onoff, &OnOff::remaining_time),
       {0, 1, 10000}},
      {tavra_bt_mesh_model_level_client_message_handler, 0x8208, Hex("fbff" "0500" "0a"),
       ShapeOf(&Level::present_level, &Level::target_level, &Level::remaining_time),
       {-5, 5, 1000}},
      {tavra_bt_mesh_model_light_lc_client_message_handler, 0x829C, Hex("01"),
       ShapeOf(&LcOnOff::present_onoff, &LcOnOff::target_onoff, &LcOnOff::remaining_time),
       {1, 1, 0}},
      {tavra_bt_mesh_model_power_level_client_message_handler, 0x821E, Hex("01" "0200" "0300"),
       ShapeOf(&PowerRange::status, &PowerRange::power_min, &PowerRange::power_max), {1, 2, 3}},
      {tavra_bt_mesh_model_light_xyl_client_message_handler, 0x828C,
       Hex("02" "0100" "0200" "0300" "0400"),
       ShapeOf(&XylRange::status, &XylRange::x_min, &XylRange::x_max, &XylRange::y_min,
               &XylRange::y_max),
       {2, 1, 2, 3, 4}},
      {tavra_bt_mesh_model_light_ctl_client_message_handler, 0x8268, Hex("0100" "0200" "0300"),
       ShapeOf(&CtlDefault::lightness, &CtlDefault::temperature, &CtlDefault::delta_uv),
       {1, 2, 3}},
      {tavra_bt_mesh_model_light_xyl_client_message_handler, 0x8288, Hex("0100" "0200" "0300"),
       ShapeOf(&XylTarget::lightness, &XylTarget::x, &XylTarget::y, &XylTarget::remaining_time),
       {1, 2, 3, 0}},
      {tavra_bt_mesh_model_light_lightness_client_message_handler, 0x8254, Hex("3412"),
       ShapeOf(&Last::last_level), {0x1234}},
      {tavra_bt_mesh_model_default_transition_time_client_message_handler, 0x8210, Hex("45"),
       ShapeOf(&Dtt::time), {5000}},
      {tavra_bt_mesh_model_power_onoff_client_message_handler, 0x8212, Hex("02"),
       ShapeOf(&PowerOnOff::on_power_up), {2}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode);
    // The size comes from the same shape that reads the record, so the two cannot drift apart.
    EXPECT_TRUE(Deliver(c.fn, 0x1000, kNode, c.opcode, c.params, c.shape.size));
    auto r = TakeReports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(c.shape.fields(r[0]), c.want);
  }
}

// The relays hand their client's callback the events they list and release any other.
TEST_F(MeshModelClients, StatusRelays) {
  RecordAll();
  using Relay = void (*)(UINT16, tavra_bt_mesh_event_t *, void *);
  // The power on/off client passes on the events of the on/off and transition time clients. The
  // lightness client passes on those two and the power on/off status as well. The level status is
  // in neither list and has to be dropped.
  const struct {
    Relay fn;
    uint16_t event;
    bool passed;
  } cases[] = {
      {power_onoff_client_message_handler, MESH_ONOFF_CLIENT_STATUS, true},
      {power_onoff_client_message_handler, MESH_DEFAULT_TRANSITION_TIME_CLIENT_STATUS, true},
      {power_onoff_client_message_handler, MESH_POWER_ONOFF_CLIENT_STATUS, false},
      {power_onoff_client_message_handler, MESH_LEVEL_CLIENT_STATUS, false},
      {light_lightness_client_message_handler, MESH_ONOFF_CLIENT_STATUS, true},
      {light_lightness_client_message_handler, MESH_DEFAULT_TRANSITION_TIME_CLIENT_STATUS, true},
      {light_lightness_client_message_handler, MESH_POWER_ONOFF_CLIENT_STATUS, true},
      {light_lightness_client_message_handler, MESH_LEVEL_CLIENT_STATUS, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.event << " " << c.passed);
    // The data handed over below is a single byte, so nothing may be copied from it.
    record_size() = 0;
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, kSig, 0x1000, kNode, 0xFFFF);
    ASSERT_NE(e, nullptr);
    e->src = kNode;
    UINT8 record = 0;
    // The relay takes the event whatever it does with it: the recorder releases it when it is
    // passed on, and the relay itself when it is not. The test must therefore not release it.
    c.fn(c.event, e, &record);
    auto r = TakeReports();
    ASSERT_EQ(r.size(), c.passed ? 1u : 0u);
    if (c.passed) {
      EXPECT_EQ(r[0].event, c.event);
    }
  }
}

// A status ends the request to its source (status 2, whatever the request's opcode); a status
// that is dropped leaves it waiting.
TEST_F(MeshModelClients, StatusEndsTheRequest) {
  RecordAll();
  tavra_bt_mesh_model_onoff_client_send_get(Ctx(0x1001));
  // Two bytes is not an on/off status length, so the message is dropped, and the get to the same
  // node has to go on waiting.
  Deliver(tavra_bt_mesh_model_onoff_client_message_handler, 0x1001, kNode, 0x8204, {0, 1});
  EXPECT_TRUE(TakeReports().empty()) << "2 bytes: dropped";
  // A valid status from node 3 is reported, but requests are matched by the address of their node,
  // so the get to node 2 is not touched.
  Deliver(tavra_bt_mesh_model_onoff_client_message_handler, 0x1001, 3, 0x8204, {1});
  auto r = TakeReports();
  ASSERT_EQ(r.size(), 1u) << "another node's status ends nothing";
  EXPECT_EQ(r[0].event, 10);
  Deliver(tavra_bt_mesh_model_onoff_client_message_handler, 0x1001, kNode, 0x8204, {1});
  r = TakeReports();
  // The end of the request comes first and the status second. Code that waits for the request to
  // finish relies on this order.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].event, 255);
  EXPECT_EQ(r[1].event, 10);
  auto sends = TakeSends();
  ASSERT_EQ(sends.size(), 1u);
  // The core never reported this message as sent, so ending the request has to withdraw it;
  // otherwise the core would keep a message whose owner is gone.
  EXPECT_FALSE(sends[0].held) << "its send was cancelled";
}

// A re-initialisation ends every outstanding request: a status of the previous run that
// arrives afterwards, or the request's reply time-out, ends nothing (no 0x1601), and the
// request's send is cancelled.
TEST_F(MeshModelClients, ReinitialisationEndsRequests) {
  mesh_model_handler_t *const dtt =
      tavra_bt_mesh_model_default_transition_time_client_message_handler;
  mesh_model_handler_t *const health = tavra_bt_mesh_model_health_client_message_handler;
  // The rows are spread over the model, health and configuration clients, because a
  // re-initialisation has to end the requests of all of them.
  const struct {
    uint16_t cmd;
    Bytes params;
    mesh_model_handler_t *handler;
    uint16_t model_id, status;
    Bytes status_params;
  } cases[] = {
      {0x1613, {}, tavra_bt_mesh_model_onoff_client_message_handler, 0x1001, 0x8204, {1}},
      {0x1672, {}, tavra_bt_mesh_model_scene_client_message_handler, 0x1205, 0x825E, {0, 1, 0}},
      {0x1619, {}, dtt, 0x1005, 0x8210, {0x41}},
      {0x16AB, {0x00, 0xFF, 0x0F}, health, 0x0003, 0x04, {0, 0xFF, 0x0F}},
      {0x1683, {0}, tavra_bt_mesh_config_client_message_handler, 0x0001, 0x0002, {0}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.cmd);
    Command(c.cmd, Cat(Header(kNode), c.params));
    TakeEvents();
    // Down and up again with the request still open. Its context belongs to the run that has
    // ended, and nothing may refer to it afterwards.
    mesh_app_init(FALSE);
    mesh_app_init(TRUE);
    auto sends = TakeSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_FALSE(sends[0].held) << "its send was cancelled";
    Deliver(c.handler, c.model_id, kNode, c.status, c.status_params);
    // Long enough for the reply time-out to have passed, in case a timer of the old run is still
    // set.
    stack_.Run(11000);
    // Other events are allowed, since a late status may still be reported for its own sake. Only
    // the end of a request would be wrong.
    for (auto &e : TakeEvents())
      EXPECT_NE(e.opcode, 0x1601) << "a request of the previous run ended";
  }
}

// ---- sensor ----

TEST_F(MeshModelClients, SensorData) {
  RecordAll();
  const size_t kData = sizeof(tavra_bt_mesh_sensor_status_data_t);
  // Format A, property 0x004D, 16 value bytes (length field 15); then format A, 0x0042, 2 bytes.
  const uint16_t h1 = uint16_t(0x4D << 5 | 15 << 1);
  Bytes msg = {uint8_t(h1), uint8_t(h1 >> 8)};
  for (int i = 0; i < 16; i++)
    msg.push_back(uint8_t(i));
  const uint16_t h2 = uint16_t(0x42 << 5 | 1 << 1);
  msg = Cat(msg, {uint8_t(h2), uint8_t(h2 >> 8), 0xAA, 0xBB});
  // A format B entry whose value runs past the message: no event.
  msg = Cat(msg, {0x07, 0x00, 0x08, 0x01});
  // One message gives one report for each complete entry. The last entry is format B: its first
  // byte, 0x07, has bit 0 set and a length field of 3, meaning 4 value bytes, but a single byte
  // follows the property id.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x52, msg, kData);
  auto r = TakeReports();
  ASSERT_EQ(r.size(), 2u);
  auto a = As<tavra_bt_mesh_sensor_status_data_t>(r[0]);
  EXPECT_EQ(a.property_id, 0x4D);
  // The record holds at most 12 value bytes, so the 16 in the message are cut. The parser must
  // still step over all 16, or it would not find the second entry, which is checked next.
  EXPECT_EQ(a.prop_value_len, 12);
  EXPECT_EQ(a.raw_value[11], 11);
  auto b = As<tavra_bt_mesh_sensor_status_data_t>(r[1]);
  EXPECT_EQ(b.property_id, 0x42);
  EXPECT_EQ(b.prop_value_len, 2);
  EXPECT_EQ(b.raw_value[1], 0xBB);
  EXPECT_EQ(r[1].addr, kNode);
}

TEST_F(MeshModelClients, SensorDescriptorsCadenceAndColumns) {
  RecordAll();
  const size_t kDesc = sizeof(tavra_bt_mesh_sensor_descriptor_status_data_t);
  // Two bytes are a property id alone. It counts as one descriptor whose other fields are 0.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x51, Hex("4d00"),
          kDesc);
  auto d = As<tavra_bt_mesh_sensor_descriptor_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(d.num_descriptors, 1);
  EXPECT_EQ(d.descriptor_list[0].property_id, 0x4D);
  EXPECT_EQ(d.descriptor_list[0].positive_tolerance, 0);
  EXPECT_EQ(d.descriptor_list[0].negative_tolerance, 0);
  // Twelve bytes are neither a bare id nor a whole number of 8-byte descriptors, so the message is
  // dropped as a whole.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x51, Bytes(12, 1),
          kDesc);
  EXPECT_TRUE(TakeReports().empty());
  Bytes six;
  for (int i = 0; i < 6; i++)
    six = Cat(six, Hex("4d00" "2143" "65" "01" "02" "03"));
  // Six descriptors of 8 bytes arrive and the list takes five, so the sixth is cut off while the
  // rest is still reported.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x51, six, kDesc);
  d = As<tavra_bt_mesh_sensor_descriptor_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(d.num_descriptors, 5);
  // The two tolerances share three bytes. 21 43 65 is 0x654321 as a number: the low 12 bits,
  // 0x321, are the positive tolerance and the high 12 bits, 0x654, the negative one.
  EXPECT_EQ(d.descriptor_list[4].positive_tolerance, 0x321);
  EXPECT_EQ(d.descriptor_list[4].negative_tolerance, 0x654);
  EXPECT_EQ(d.descriptor_list[4].update_interval, 3);

  // Non-percentage trigger, value length 2: 12 bytes (R = 9).
  const size_t kCad = sizeof(tavra_bt_mesh_sensor_cadence_status_data_t);
  // The value length is not in the message and has to be worked out. After property id and divisor
  // byte 9 bytes remain: one for the interval and four fields of equal size, so each has 2. The
  // divisor 4 and the interval 0x0A are exponents and are reported as 16 and 1024.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x57,
          Hex("4d00" "04" "0100" "0200" "0a" "0300" "0400"), kCad);
  auto c = As<tavra_bt_mesh_sensor_cadence_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(c.is_data_present, 1);
  EXPECT_EQ(c.cadence_data.fast_cadence_period_divisor, 16);
  EXPECT_EQ(c.cadence_data.trigger_delta_up, 2u);
  EXPECT_EQ(c.cadence_data.min_interval, 1024u);
  EXPECT_EQ(c.cadence_data.fast_cadence_high, 4u);
  // Percentage triggers whose fields do not fit the message are dropped.
  for (const char *bad : {"4d00" "80" "0100" "0200", "4d00" "80", "4d00" "00"}) {
    SCOPED_TRACE(bad);
    Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x57, Hex(bad),
            kCad);
    EXPECT_TRUE(TakeReports().empty());
  }

  // The element has no properties: only the 2-byte column status is reported.
  const size_t kCol = sizeof(tavra_bt_mesh_sensor_column_status_data_t);
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x53, Hex("4200"),
          kCol);
  auto col = As<tavra_bt_mesh_sensor_column_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(col.prop_value_len, 0);
  EXPECT_EQ(col.is_column_present, 0);
  // Three values follow the id, but without an entry for the property the client cannot know where
  // one ends and the next begins, so it drops the message. The same bytes are accepted further
  // down, once the table is set.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x53,
          Hex("4200" "0102" "0304" "0506"), kCol);
  EXPECT_TRUE(TakeReports().empty());

  // With property 0x0042 of length 2 in the element's table: a series of two columns.
  Property42();
  const size_t kSeries = sizeof(tavra_bt_mesh_sensor_series_status_data_t);
  // With 2-byte values each column takes 6 bytes: the X value, the width and the Y value. Twelve
  // bytes after the id are therefore two columns.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x54,
          Hex("4200" "0a00" "0b00" "0c00" "1400" "1500" "1600"), kSeries);
  auto s = As<tavra_bt_mesh_sensor_series_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(s.prop_value_len, 2);
  EXPECT_EQ(s.no_of_columns, 2);
  EXPECT_EQ(s.column_list[0].raw_valuex[0], 0x0A);
  EXPECT_EQ(s.column_list[0].column_width[0], 0x0B);
  EXPECT_EQ(s.column_list[0].raw_valuey[0], 0x0C);
  EXPECT_EQ(s.column_list[1].raw_valuex[0], 0x14);
  EXPECT_EQ(s.column_list[1].column_width[0], 0x15);
  EXPECT_EQ(s.column_list[1].raw_valuey[0], 0x16);
  // Four bytes after the id are only two thirds of a column.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x54,
          Hex("4200" "0a00" "0b00"), kSeries);
  EXPECT_TRUE(TakeReports().empty()) << "not a whole column";
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x53,
          Hex("4200" "0102" "0304" "0506"), kCol);
  col = As<tavra_bt_mesh_sensor_column_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(col.is_column_present, 1);
  EXPECT_EQ(col.column_data.raw_valuey[1], 0x06);
  const size_t kSet = sizeof(tavra_bt_mesh_sensor_setting_status_data_t);
  // The table has length 2 for the setting's property 0x0042, and the two bytes after the access
  // byte match it. With a single value byte, as in the next message, the status is dropped.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x5B,
          Hex("4d00" "4200" "03" "aabb"), kSet);
  auto st = As<tavra_bt_mesh_sensor_setting_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(st.setting.access, 3);
  EXPECT_EQ(st.setting.value_len, 2);
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x5B,
          Hex("4d00" "4200" "03" "aa"), kSet);
  EXPECT_TRUE(TakeReports().empty());
  // Takes the table out again while the object it points to still exists.
  cfg_.elements = nullptr;
}

// ---- scene, scheduler, time, health ----

TEST_F(MeshModelClients, SceneSchedulerTime) {
  RecordAll();
  // Status 0, current scene 1, then 101 scene numbers, one more than the record can hold. The last
  // is cut off and the count says 100.
  Bytes reg = {0, 0x01, 0x00};
  for (int i = 0; i < 101; i++)
    reg = Cat(reg, {uint8_t(i + 1), 0});
  Deliver(tavra_bt_mesh_model_scene_client_message_handler, 0x1205, kNode, 0x8245, reg,
          sizeof(tavra_bt_mesh_scene_register_status_data_t));
  auto scenes = As<tavra_bt_mesh_scene_register_status_data_t>(TakeReports().at(0));
  EXPECT_EQ(scenes.scene_num, 100);
  EXPECT_EQ(scenes.scene[99], 100u);

  // A dropped scene status leaves the request waiting; a dropped time status ends it.
  tavra_bt_mesh_model_scene_client_send_register_get(Ctx(0x1205));
  Deliver(tavra_bt_mesh_model_scene_client_message_handler, 0x1205, kNode, 0x5E, Bytes(4, 0));
  EXPECT_TRUE(TakeReports().empty());
  tavra_bt_mesh_model_time_client_time_get_send(Ctx(0x1202));
  // Four bytes is not a valid time status, so no status is reported. The single report is the end
  // of the request, unlike in the scene case above, where the get goes on waiting.
  Deliver(tavra_bt_mesh_model_time_client_message_handler, 0x1202, kNode, 0x5D, Bytes(4, 0));
  auto r = TakeReports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].event, 255);
  // The short form has only the seconds. All other fields must read 0, without anything left over
  // from an earlier message.
  Deliver(tavra_bt_mesh_model_time_client_message_handler, 0x1202, kNode, 0x5D,
          Hex("0102030405"), sizeof(tavra_bt_mesh_time_state_msg_t));
  auto t = As<tavra_bt_mesh_time_state_msg_t>(TakeReports().at(0));
  EXPECT_EQ(t.tai_seconds, 0x0504030201u);
  EXPECT_EQ(t.subsecond, 0);
  EXPECT_EQ(t.uncertainty, 0);
  EXPECT_EQ(t.time_authority, 0);
  EXPECT_EQ(t.tai_utc_delta_current, 0);
  EXPECT_EQ(t.time_zone_offset_current, 0);
  // The full form is the reverse of the time set in LibraryRequests: 69 24 is 0x2469, whose bit 0
  // is the authority flag and whose other bits are 0x1234.
  Deliver(tavra_bt_mesh_model_time_client_message_handler, 0x1202, kNode, 0x5D,
          Hex("0102030405" "06" "07" "6924" "40"), sizeof(tavra_bt_mesh_time_state_msg_t));
  t = As<tavra_bt_mesh_time_state_msg_t>(TakeReports().at(0));
  EXPECT_EQ(t.time_authority, 1);
  EXPECT_EQ(t.tai_utc_delta_current, 0x1234);
  EXPECT_EQ(t.time_zone_offset_current, 0x40);
  // The length, 9 bytes, is right and the value is not: the first delta is 0x8000, with a bit set
  // above the 15 that the delta uses. The message is dropped.
  Deliver(tavra_bt_mesh_model_time_client_message_handler, 0x1202, kNode, 0x8240,
          Hex("0080" "0000" "0000000000"));
  EXPECT_TRUE(TakeReports().empty());

  // The action status must name the index last asked.
  tavra_bt_mesh_scheduler_action_get_t get = {4};
  tavra_bt_mesh_model_scheduler_client_send_action_get(Ctx(0x1206), &get);
  // Index 3 sits in the low half of byte 0, but index 4 was asked for. This status and the next,
  // for index 5, are dropped and also leave the request open, as the end event further down shows.
  Bytes entry(10, 0);
  entry[0] = 3;
  Deliver(tavra_bt_mesh_model_scheduler_client_message_handler, 0x1206, kNode, 0x5F, entry);
  EXPECT_TRUE(TakeReports().empty());
  Deliver(tavra_bt_mesh_model_scheduler_client_message_handler, 0x1206, kNode, 0x5F,
          Hex("4509c0c744fc2f0a3412"), sizeof(tavra_bt_mesh_scheduler_action_data_t));
  EXPECT_TRUE(TakeReports().empty()) << "index 5";
  // The same entry as for index 5 with the low half of byte 0 changed to 4. The upper half belongs
  // to the year and stays.
  entry = Hex("4409c0c744fc2f0a3412");
  Deliver(tavra_bt_mesh_model_scheduler_client_message_handler, 0x1206, kNode, 0x5F, entry,
          sizeof(tavra_bt_mesh_scheduler_action_data_t));
  r = TakeReports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].event, 255);
  auto act = As<tavra_bt_mesh_scheduler_action_data_t>(r[1]);
  EXPECT_EQ(act.action_number, 4);
  EXPECT_EQ(act.year, 20);
  EXPECT_EQ(act.month, 0x0801);
  EXPECT_EQ(act.day, 15);
  EXPECT_EQ(act.hour, 12);
  EXPECT_EQ(act.minute, 34);
  EXPECT_EQ(act.second, 56);
  EXPECT_EQ(act.day_of_week, 0x7F);
  EXPECT_EQ(act.action, 2);
  EXPECT_EQ(act.transition_time, 1000u);
  EXPECT_EQ(act.scene_number, 0x1234);
}

// The health client through its host commands: a fault clear without the reply flag is 0x8030
// and waits until the next request to the node ends it; the statuses' lengths; fault codes
// beyond the tenth are not reported.
TEST_F(MeshModelClients, HealthClient) {
  // There is no RecordAll in this test, so the host translators stay in place and the results are
  // seen as host events. The 0 in the header clears the reply flag, which selects the
  // unacknowledged opcode.
  Command(0x16AA, Cat(Header(kNode, 0xFFFF, 0), {0xFF, 0x0F}));
  ASSERT_EQ(core_sends().size(), 1u);
  EXPECT_EQ(core_sends()[0].opcode, 0x8030);
  EXPECT_EQ(core_sends()[0].model_id, 0x0003);
  EXPECT_EQ(core_sends()[0].params, Hex("ff0f"));
  Complete(0, 0);
  auto sends = TakeSends();
  EXPECT_EQ(TakeEvents().size(), 1u) << "0x1600 only";
  // The fault test ends the waiting fault clear, so two events come at once, with the end of the
  // older request first.
  Command(0x16AB, Cat(Header(kNode), {0x00, 0xFF, 0x0F}));
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].opcode, 0x1601);
  EXPECT_EQ(Tail(events[0]), Hex("aa16" "02" "0100" "0200"));
  sends = TakeSends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].opcode, 0x8032);
  EXPECT_EQ(sends[0].params, Hex("00ff0f"));

  auto health = [](uint16_t opcode, const Bytes &params) {
    return MeshModelClients::Deliver(tavra_bt_mesh_model_health_client_message_handler, 0x0003,
                                     kNode, opcode, params);
  };
  // A dropped status does not end the fault test either. The 0x1601 shows up only with the valid
  // status that follows.
  EXPECT_TRUE(health(0x8007, {1, 2}));
  EXPECT_TRUE(TakeEvents().empty()) << "attention status of 2 bytes dropped";
  EXPECT_TRUE(health(0x04, {0, 0xFF, 0x0F}));
  events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].opcode, 0x1601);
  EXPECT_EQ(events[1].opcode, 0x16F5);
  EXPECT_EQ(Tail(events[1]), Hex("ffff" "00" "ff0f"));
  Bytes fifteen = {0, 0xFF, 0x0F};
  for (int i = 1; i <= 15; i++)
    fifteen.push_back(uint8_t(i));
  // Fifteen fault codes arrive and the event holds the first ten. No request is open any more, so
  // there is no 0x1601 beside it.
  EXPECT_TRUE(health(0x05, fifteen));
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x16F6);
  EXPECT_EQ(Tail(events[0]), Hex("ffff" "00" "ff0f" "0102030405060708090a"));
  EXPECT_TRUE(health(0x8037, {3}));
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Tail(events[0]), Hex("ffff" "03"));
  // Opcode 0x03 is not one of the client's statuses. The handler refuses it, and Deliver releases
  // the event.
  EXPECT_FALSE(health(0x03, {}));
}

// ---- translators ----

// Commands reach the library unchanged (no value is checked), keep the node's default TTL for
// ttl 0xFF, and send nothing when too short, when a value length is above 12 or when no context
// can be made; each is still taken.
TEST_F(MeshModelClients, CommandTranslators) {
  Command(0x1642, Cat(Header(kNode), Hex("0020" "0010" "0100" "0200")));
  auto sends = TakeSends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].opcode, 0x8281);
  EXPECT_EQ(sends[0].model_id, 0x1309);
  EXPECT_EQ(sends[0].params, Hex("0020" "0010" "0100" "0200"));
  EXPECT_EQ(sends[0].ttl, MESH_USE_DEFAULT_TTL);
  EXPECT_EQ(sends[0].reply_timeout, 200);

  // In the level rows the delta set has TID 1, because the set before it used 0; the command that
  // was too short in between did not use one up. The column get has its value length checked
  // against 12 and against the bytes present. A series get whose length does not fit exactly is
  // still sent, but without the two values. Property id 0 in 0x1660 is left out of the message.
  const struct {
    uint16_t opcode;
    Bytes params;
    uint16_t sent;  // 0: nothing sent
    Bytes wire;
  } cases[] = {
      {0x1616, Hex("fe7f" "ffffffff" "0000"), 0x8206, Hex("fe7f" "00")},
      {0x1616, Hex("fe7f" "ffffffff" "00"), 0, {}},
      {0x1617, Hex("01000000" "00" "ffffffff" "0000"), 0x8209, Hex("01000000" "01")},
      {0x161A, Hex("e8030000"), 0x820E, Hex("0a")},
      {0x162E, Hex("3412" "00000000" "0a00"), 0x824C, Hex("3412" "00" "00" "02")},
      {0x1635, Hex("0100" "ffff"), 0x825B, Hex("0100" "ffff")},
      {0x1637, Hex("0100" "2003" "0000" "ffffffff" "0000"), 0x825E, Hex("0100" "2003" "0000" "00")},
      {0x163B, Hex("2003"), 0, {}},
      {0x1646, Hex("0080" "ffffffff" "0000"), 0x826F, Hex("0080" "00")},
      {0x1660, Hex("0000"), 0x8230, {}},
      {0x1664, Hex("4d00" "4200"), 0x8236, Hex("4d00" "4200")},
      {0x1665, Hex("4d00"), 0x8231, Hex("4d00")},
      {0x1666, Cat(Hex("4d00" "0c"), Bytes(12, 7)), 0x8232, Cat(Hex("4d00"), Bytes(12, 7))},
      {0x1666, Cat(Hex("4d00" "0d"), Bytes(13, 7)), 0, {}},
      {0x1666, Hex("4d00" "02" "07"), 0, {}},
      {0x1667, Hex("4d00" "01" "0a" "0b"), 0x8233, Hex("4d00" "0a" "0b")},
      {0x1667, Hex("4d00" "01" "0a" "0b" "0c"), 0x8233, Hex("4d00")},
      {0x1668, Cat(Hex("4d00" "4200" "0d"), Bytes(13, 1)), 0, {}},
      {0x1668, Hex("4d00" "4200" "01" "05"), 0x0059, Hex("4d00" "4200" "05")},
      {0x1670, Hex("0500"), 0x8246, Hex("0500")},
      {0x1671, Hex("0500" "ffffffff" "0000"), 0x8242, Hex("0500" "00")},
      {0x1672, {}, 0x8241, {}},
      {0x1674, Hex("0500"), 0x829E, Hex("0500")},
      {0x16FF, Hex("3412" "7856" "01" "aabb"), 0x0001, Hex("aabb")},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode);
    // Each row gets a node of its own, 0x0010 plus the row's index, so that no request ends the
    // one of an earlier row and adds an event.
    Bytes cmd = Cat(Header(0x0010 + uint16_t(&c - cases)), c.params);
    // Called directly, not through Command, because the return value matters here: the command
    // counts as taken even when nothing is sent for it.
    EXPECT_TRUE(mesh_app_proc_rx_cmd(c.opcode, cmd.data(), UINT32(cmd.size())));
    sends = TakeSends();
    if (c.sent == 0) {
      EXPECT_TRUE(sends.empty());
      continue;
    }
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].opcode, c.sent);
    EXPECT_EQ(sends[0].params, c.wire);
    if (c.opcode == 0x16FF) {
      EXPECT_EQ(sends[0].company_id, 0x1234);
      EXPECT_EQ(sends[0].model_id, 0x5678);
    }
  }
  // A header naming an AppKey the node lacks: no context, taken, nothing sent.
  Bytes cmd = Cat(Header(kNode, 0x0005), {});
  EXPECT_TRUE(mesh_app_proc_rx_cmd(0x1613, cmd.data(), UINT32(cmd.size())));
  // Five bytes are less than a command header, so no destination can be read from them.
  cmd = Bytes(5, 0);
  EXPECT_TRUE(mesh_app_proc_rx_cmd(0x1665, cmd.data(), UINT32(cmd.size())));
  EXPECT_TRUE(TakeSends().empty());
  EXPECT_TRUE(TakeEvents().empty()) << "no command status for model client commands";
}

// Statuses become host events behind the header of the received message; sensor events carry
// the answering node in `src`; a vendor message from the node itself gives no 0x16FF.
TEST_F(MeshModelClients, EventTranslators) {
  // The messages are delivered without an open request, so each gives exactly one event.
  // Transition bytes are turned into milliseconds of four bytes: 0x4A is 10000, or 10 27 00 00,
  // and 0x45 is 5000, or 88 13 00 00.
  Deliver(tavra_bt_mesh_model_light_hsl_client_message_handler, 0x1309, kNode, 0x8271,
          Hex("0100" "0200" "4a"));
  Deliver(tavra_bt_mesh_model_scene_client_message_handler, 0x1205, kNode, 0x5E,
          Hex("00" "0300" "0400" "45"));
  Deliver(tavra_bt_mesh_model_light_ctl_client_message_handler, 0x1305, kNode, 0x8260,
          Hex("0100" "0200" "0300" "0400" "00"));
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x58,
          Hex("4d00" "0100" "0200"));
  // The header 46 08 is 0x0846: format A, length field 3 for 4 bytes, property 0x42. The event has
  // the length as a byte of its own before the value.
  Deliver(tavra_bt_mesh_model_sensor_client_message_handler, 0x1102, kNode, 0x52,
          Hex("4608" "aabbccdd"));
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].opcode, 0x1658);
  EXPECT_EQ(Le16(events[0].params, 0), kNode);
  EXPECT_EQ(Tail(events[0]), Hex("0100" "0200" "10270000"));
  EXPECT_EQ(events[1].opcode, 0x1690);
  EXPECT_EQ(Tail(events[1]), Hex("00" "0300" "0400" "88130000"));
  EXPECT_EQ(events[2].opcode, 0x1640);
  EXPECT_EQ(Tail(events[2]), Hex("0100" "0200" "0300" "0400" "00000000"));
  EXPECT_EQ(events[3].opcode, 0x1686);
  EXPECT_EQ(events[3].params.size(), 13u + 6);
  EXPECT_EQ(Le16(events[3].params, 0), kNode) << "src";
  EXPECT_EQ(Le16(events[3].params, 2), 0) << "dst";
  EXPECT_EQ(Tail(events[3]), Hex("4d00" "0100" "0200"));
  EXPECT_EQ(events[4].opcode, 0x1681);
  EXPECT_EQ(Tail(events[4]), Hex("4200" "04" "aabbccdd"));

  // Both messages are alike apart from the source. The handler takes the event each time, so the
  // test does not release it, but only the one from the other node may reach the host.
  for (uint16_t src : {kOwn, kNode}) {
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0x1234, 0x5678, src, 0xFFFF);
    e->src = src;
    e->opcode = 0x01;
    const Bytes params = {0xAB, 0xCD};
    mesh_vendor_client_process_data(e, params.data(), 2);
  }
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x16FF);
  EXPECT_EQ(Le16(events[0].params, 0), kNode);
  EXPECT_EQ(Tail(events[0]), Hex("abcd"));

  // A sensor request that times out ends with 0x1601 status 1.
  Command(0x1665, Cat(Header(kNode, 0xFFFF, 1, 2), Hex("4d00")));
  ASSERT_EQ(core_sends().size(), 1u);
  // Outcome 1 means that no reply came. It gives status 1, where a request ended by a later one or
  // by its answer gives 2.
  Complete(0, 1);
  TakeSends();
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode, 0x1601);
  EXPECT_EQ(Tail(events[0]), Hex("6516" "01" "0100" "0200"));
}

// Every command of the translators' tables not taken above: the message it sends with all its
// parameters, and nothing when one parameter byte is missing.
TEST_F(MeshModelClients, CommandTranslatorRows) {
  // The TIDs show that one client has one counter: the saturation set 0x1648 gets 1 because the
  // HSL set 0x163F took 0. In the cadence set the interval 3 is sent as 2, since 2 to the 2nd, or
  // 4, is the first power of two not below it. Its deltas and limits come in four bytes each and
  // go out in two.
  const struct {
    uint16_t opcode, model;
    Bytes params;
    uint16_t sent;
    Bytes wire;
  } cases[] = {
      {0x1613, 0x1001, {}, 0x8201, {}},
      {0x1614, 0x1001, Hex("01" "ffffffff" "0000"), 0x8202, Hex("01" "00")},
      {0x1615, 0x1003, {}, 0x8205, {}},
      {0x1618, 0x1003, Hex("0a00" "ffffffff" "0000"), 0x820B, Hex("0a00" "00")},
      {0x1619, 0x1005, {}, 0x820D, {}},
      {0x162D, 0x1302, {}, 0x824B, {}},
      {0x162F, 0x1302, {}, 0x824F, {}},
      {0x1630, 0x1302, Hex("3412" "ffffffff" "0000"), 0x8250, Hex("3412" "00")},
      {0x1631, 0x1302, {}, 0x8253, {}},
      {0x1632, 0x1302, {}, 0x8255, {}},
      {0x1633, 0x1302, Hex("3412"), 0x8259, Hex("3412")},
      {0x1634, 0x1302, {}, 0x8257, {}},
      {0x1636, 0x1305, {}, 0x825D, {}},
      {0x1638, 0x1305, {}, 0x8261, {}},
      {0x1639, 0x1305, Hex("2003" "0100" "ffffffff" "0000"), 0x8264, Hex("2003" "0100" "00")},
      {0x163A, 0x1305, {}, 0x8262, {}},
      {0x163B, 0x1305, Hex("2003" "204e"), 0x826B, Hex("2003" "204e")},
      {0x163C, 0x1305, {}, 0x8267, {}},
      {0x163D, 0x1305, Hex("0100" "2003" "0200"), 0x8269, Hex("0100" "2003" "0200")},
      {0x163E, 0x1309, {}, 0x826D, {}},
      {0x163F, 0x1309, Hex("0100" "0200" "0300" "ffffffff" "0000"), 0x8276,
       Hex("0100" "0200" "0300" "00")},
      {0x1640, 0x1309, {}, 0x8279, {}},
      {0x1641, 0x1309, {}, 0x827D, {}},
      {0x1643, 0x1309, {}, 0x827B, {}},
      {0x1644, 0x1309, Hex("0100" "0200" "0300"), 0x827F, Hex("0100" "0200" "0300")},
      {0x1645, 0x1309, {}, 0x826E, {}},
      {0x1647, 0x1309, {}, 0x8272, {}},
      {0x1648, 0x1309, Hex("0040" "ffffffff" "0000"), 0x8273, Hex("0040" "01")},
      {0x1661, 0x1102, Hex("4d00"), 0x8234, Hex("4d00")},
      // Cadence set: divisor 4 (log2 2), trigger type 0, value length 2 for the deltas.
      {0x1662, 0x1102,
       Hex("4d00" "02" "0400" "00" "01000000" "02000000" "03000000" "04000000" "05000000"),
       0x0055, Hex("4d00" "02" "0100" "0200" "02" "0400" "0500")},
      {0x1663, 0x1102, Hex("4d00"), 0x8235, Hex("4d00")},
      {0x1673, 0x1205, {}, 0x8244, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode);
    Command(c.opcode, Cat(Header(kNode), c.params));
    ASSERT_EQ(core_sends().size(), 1u);
    // Copied, because TakeSends below empties the list this entry belongs to.
    const CoreSend s = core_sends()[0];
    EXPECT_EQ(s.opcode, c.sent);
    EXPECT_EQ(s.model_id, c.model);
    EXPECT_EQ(s.params, c.wire);
    // The request ends (no answer), so no later test finds it outstanding.
    if (s.held)
      Complete(0, 1);
    TakeSends();
    TakeEvents();
    // A command without parameters ends with its header, so taking a byte away would test the
    // header and not the row.
    if (c.params.empty())
      continue;
    // The last byte usually belongs to the delay. A command cut there must be refused as a whole
    // and not sent with a made-up value, and it must not use up a TID, which a later row of the
    // same client would reveal.
    Command(c.opcode, Cat(Header(kNode), Bytes(c.params.begin(), c.params.end() - 1)));
    EXPECT_TRUE(TakeSends().empty()) << "one byte short";
  }
}

// Every status of the translators' tables becomes its host event behind the message's header
// (0x4a: ten steps of one second).
TEST_F(MeshModelClients, EventTranslatorRows) {
  // Property 0x0042 for the sensor setting, column and series statuses.
  Property42();
  const auto onoff = tavra_bt_mesh_model_onoff_client_message_handler;
  const auto level = tavra_bt_mesh_model_level_client_message_handler;
  const auto dtt = tavra_bt_mesh_model_default_transition_time_client_message_handler;
  const auto lightness = tavra_bt_mesh_model_light_lightness_client_message_handler;
  const auto ctl = tavra_bt_mesh_model_light_ctl_client_message_handler;
  const auto hsl = tavra_bt_mesh_model_light_hsl_client_message_handler;
  const auto scene = tavra_bt_mesh_model_scene_client_message_handler;
  const auto sensor = tavra_bt_mesh_model_sensor_client_message_handler;
  // The events spell out what the messages pack: tolerances 21 43 65 become 0x0321 and 0x0654 in
  // two bytes each, cadence exponents 4 and 0x0A become 16 and 1024, and cadence deltas are
  // widened to four bytes. Where the message leaves the value length to be derived, the event
  // states it, as with 02 in the setting; a column status without a column has length 0.
  const struct {
    mesh_model_handler_t *fn;
    uint16_t model_id, opcode;
    Bytes msg;
    uint16_t event;
    Bytes params;
  } cases[] = {
      {onoff, 0x1001, 0x8204, Hex("00" "01" "4a"), 0x1609, Hex("00" "01" "10270000")},
      {level, 0x1003, 0x8208, Hex("0180" "ff7f" "4a"), 0x160D, Hex("0180" "ff7f" "10270000")},
      {dtt, 0x1005, 0x8210, Hex("4a"), 0x161B, Hex("10270000")},
      {lightness, 0x1302, 0x824E, Hex("0100" "0200" "4a"), 0x1639,
       Hex("0100" "0200" "10270000")},
      {lightness, 0x1302, 0x8252, Hex("0300" "0400" "4a"), 0x163A,
       Hex("0300" "0400" "10270000")},
      {lightness, 0x1302, 0x8254, Hex("0500"), 0x163B, Hex("0500")},
      {lightness, 0x1302, 0x8256, Hex("0600"), 0x163C, Hex("0600")},
      {lightness, 0x1302, 0x8258, Hex("01" "0700" "0800"), 0x163D, Hex("01" "0700" "0800")},
      {ctl, 0x1305, 0x8266, Hex("2003" "0100" "4006" "0200" "4a"), 0x1641,
       Hex("2003" "0100" "4006" "0200" "10270000")},
      {ctl, 0x1305, 0x8268, Hex("0100" "2003" "0200"), 0x1643, Hex("0100" "2003" "0200")},
      {ctl, 0x1305, 0x8263, Hex("01" "2003" "204e"), 0x1642, Hex("01" "2003" "204e")},
      {hsl, 0x1309, 0x8278, Hex("0100" "0200" "0300" "4a"), 0x1651,
       Hex("0100" "0200" "0300" "10270000")},
      {hsl, 0x1309, 0x827A, Hex("0400" "0500" "0600"), 0x1652,
       Hex("0400" "0500" "0600" "00000000")},
      {hsl, 0x1309, 0x827C, Hex("0700" "0800" "0900"), 0x1656, Hex("0700" "0800" "0900")},
      {hsl, 0x1309, 0x827E, Hex("01" "0100" "0200" "0300" "0400"), 0x1654,
       Hex("01" "0100" "0200" "0300" "0400")},
      {hsl, 0x1309, 0x8275, Hex("0500" "0600" "4a"), 0x165A, Hex("0500" "0600" "10270000")},
      {scene, 0x1205, 0x8245, Hex("00" "0300" "0100" "0300"), 0x1691,
       Hex("00" "0300" "0100" "0300")},
      // Tolerances of 12 bits each.
      {sensor, 0x1102, 0x51, Hex("4d00" "2143" "65" "01" "02" "03"), 0x1680,
       Hex("4d00" "2103" "5406" "01" "02" "03")},
      {sensor, 0x1102, 0x53, Hex("4d00"), 0x1682, Hex("4d00" "00")},
      {sensor, 0x1102, 0x53, Hex("4200" "0102" "0304" "0506"), 0x1682,
       Hex("4200" "02" "0102" "0304" "0506")},
      {sensor, 0x1102, 0x54, Hex("4200" "0a00" "0b00" "0c00" "1400" "1500" "1600"), 0x1683,
       Hex("4200" "02" "02" "0a00" "0b00" "0c00" "1400" "1500" "1600")},
      {sensor, 0x1102, 0x57, Hex("4d00" "04" "0100" "0200" "0a" "0300" "0400"), 0x1684,
       Hex("4d00" "1000" "00" "01000000" "02000000" "00040000" "03000000" "04000000")},
      {sensor, 0x1102, 0x5B, Hex("4d00" "4200" "03" "aabb"), 0x1685,
       Hex("4d00" "4200" "03" "02" "aabb")},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode);
    // No record size is announced, since the callbacks are the host translators here and the
    // recorders are not in use.
    EXPECT_TRUE(Deliver(c.fn, c.model_id, kNode, c.opcode, c.msg));
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].opcode, c.event);
    EXPECT_EQ(Le16(events[0].params, 0), kNode);
    EXPECT_EQ(Tail(events[0]), c.params);
  }
  // Property42 made the configuration point into this test object, so the pointer is cleared
  // before the object goes away.
  cfg_.elements = nullptr;
}

}  // namespace
}  // namespace zivo::mesh_test
