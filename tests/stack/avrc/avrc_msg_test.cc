// AVRCP metadata and browsing messages: records built into packets and packets parsed back,
// with the limits, refusals and malformed inputs that matter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fake_gki.h"
#include "stack/avrc/avrc_int.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the message builders and parsers. Builder tests leave their packet in pkt_, and
// parser tests get messages whose bytes live in store_ until the test object is destroyed, so
// records that point into a message stay usable for the whole test.
class AvrcMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    AVRC_Init();
  }
  // Runs even after a failed ASSERT, so a packet still held in pkt_ is freed before the
  // outstanding buffers are counted. A test that frees pkt_ itself must also set it to nullptr, or
  // it would be freed twice here.
  void TearDown() override {
    if (pkt_ != nullptr)
      GKI_freebuf(pkt_);
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }

  // The payload starts offset bytes after the BT_HDR and is len bytes long. pkt_ must not be null.
  // The result is a copy, so it outlives the packet.
  Bytes Data() const {
    const uint8_t *p = (const uint8_t *)(pkt_ + 1) + pkt_->offset;
    return Bytes(p, p + pkt_->len);
  }

  // A received message as the core hands it over, in storage of exactly its size.
  tAVRC_MSG Vendor(uint8_t ctype, const Bytes &pdu) {
    // Keep must run first: store_.back() below is then the storage of this PDU.
    Keep(pdu);
    tAVRC_MSG m{};
    m.hdr.ctype = ctype;
    m.hdr.opcode = AVRC_OP_VENDOR;
    m.vendor.company_id = AVRC_CO_METADATA;
    m.vendor.p_vendor_data = store_.back().get();
    m.vendor.vendor_len = (UINT16)pdu.size();
    return m;
  }
  // Same as Vendor for the browsing channel, but the ctype field takes AVCT_CMD or AVCT_RSP
  // instead of an AVRC command or response code.
  tAVRC_MSG Browse(uint8_t cr, const Bytes &pdu) {
    Keep(pdu);
    tAVRC_MSG m{};
    m.hdr.ctype = cr;
    m.hdr.opcode = AVRC_OP_BROWSE;
    m.browse.p_browse_data = store_.back().get();
    m.browse.browse_len = (UINT16)pdu.size();
    return m;
  }
  // One heap block per message lets a memory checker notice a read past the last byte, which a
  // larger shared buffer would hide. Growth of the vector moves the owning pointers and not the
  // blocks, so messages made earlier keep valid addresses. An empty PDU gets one byte of storage
  // while its length stays 0.
  void Keep(const Bytes &b) {
    store_.emplace_back(new uint8_t[b.size() ? b.size() : 1]);
    if (!b.empty())
      memcpy(store_.back().get(), b.data(), b.size());
  }

  // Null asks the builder for a new packet; a packet already here is added to, as ResponseBuilders
  // shows with its second GetCapabilities call.
  BT_HDR *pkt_ = nullptr;
  std::vector<std::unique_ptr<uint8_t[]>> store_;
};

TEST_F(AvrcMsg, ResponseBuilders) {
  tAVRC_RESPONSE rsp{};
  rsp.get_caps = {
      AVRC_PDU_GET_CAPABILITIES, AVRC_STS_NO_ERROR, 0, AVRC_CAP_EVENTS_SUPPORTED, 4, {}};
  const uint8_t events[] = {1, 2, 14, 13};
  memcpy(rsp.get_caps.param.event_id, events, 4);
  ASSERT_EQ(AVRC_BldResponse(0, &rsp, &pkt_), AVRC_STS_NO_ERROR);
  EXPECT_EQ(pkt_->event, AVRC_OP_VENDOR);
  // Four events go in and three come out: 14 is dropped. The count byte is therefore 3 and the
  // parameter length 5, for the capability id, the count and the three events.
  EXPECT_EQ(Data(), (Bytes{0x10, 0x00, 0x00, 0x05, 0x03, 0x03, 0x01, 0x02, 0x0D}));
  // Added to the same packet: the list and the count grow.
  rsp.get_caps.count = 1;
  // Only the new event is in the record. The earlier three stay in the packet, so the count goes
  // from 3 to 4 and the length from 5 to 6.
  rsp.get_caps.param.event_id[0] = 5;
  ASSERT_EQ(AVRC_BldResponse(0, &rsp, &pkt_), AVRC_STS_NO_ERROR);
  EXPECT_EQ(Data(), (Bytes{0x10, 0x00, 0x00, 0x06, 0x03, 0x04, 0x01, 0x02, 0x0D, 0x05}));
  GKI_freebuf(pkt_);
  pkt_ = nullptr;

  // RegisterNotification for event 8 with 10 pairs: 8 written, the record cut to 8.
  memset(&rsp, 0, sizeof(rsp));
  rsp.reg_notif.pdu = AVRC_PDU_REGISTER_NOTIFICATION;
  rsp.reg_notif.status = AVRC_STS_NO_ERROR;
  rsp.reg_notif.event_id = AVRC_EVT_APP_SETTING_CHANGE;
  // The count claims 10 although the loop fills 8 slots, so the builder has to limit the count
  // before it reads the arrays.
  rsp.reg_notif.param.player_setting.num_attr = 10;
  for (int i = 0; i < 8; i++) {
    rsp.reg_notif.param.player_setting.attr_id[i] = 2;
    rsp.reg_notif.param.player_setting.attr_value[i] = 3;
  }
  ASSERT_EQ(AVRC_BldResponse(0, &rsp, &pkt_), AVRC_STS_NO_ERROR);
  EXPECT_EQ(rsp.reg_notif.param.player_setting.num_attr, 8);
  Bytes d = Data();
  // Four header bytes (PDU, packet type, two of length), then event id and count, then 8 pairs of
  // 2 bytes: 22 in all. d[4] is the event id and d[5] the pair count; both happen to be 8.
  ASSERT_EQ(d.size(), 4u + 2 + 16);
  EXPECT_EQ(d[4], 8);
  EXPECT_EQ(d[5], 8);
}

// The browsing form has no packet type byte, so it is one byte shorter than the vendor form. The
// first and third cases share PDU 0x71 and differ only in opcode, which shows that the opcode and
// not the PDU picks the form.
TEST_F(AvrcMsg, RejectionTakesTheCommandsChannel) {
  // The record's opcode is the one its command came with (as the parser leaves it).
  struct {
    uint8_t pdu, opcode;
    Bytes want;
  } cases[] = {{AVRC_PDU_GET_FOLDER_ITEMS, AVRC_OP_BROWSE, {0x71, 0x00, 0x01, 0x11}},
               {AVRC_PDU_GET_ELEMENT_ATTR, AVRC_OP_VENDOR, {0x20, 0x00, 0x00, 0x01, 0x11}},
               {AVRC_PDU_GET_FOLDER_ITEMS, AVRC_OP_VENDOR, {0x71, 0x00, 0x00, 0x01, 0x11}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.opcode);
    tAVRC_RESPONSE rsp{};
    rsp.rsp.pdu = c.pdu;
    rsp.rsp.opcode = c.opcode;
    rsp.rsp.status = 0x11;
    ASSERT_EQ(AVRC_BldResponse(0, &rsp, &pkt_), AVRC_STS_NO_ERROR);
    EXPECT_EQ(Data(), c.want);
    GKI_freebuf(pkt_);
    pkt_ = nullptr;
  }
}

TEST_F(AvrcMsg, CommandBuilders) {
  tAVRC_COMMAND cmd{};
  tAVRC_APP_SETTING vals[] = {{1, 2}, {1, 3}, {3, 1}};
  cmd.set_app_val = {AVRC_PDU_SET_PLAYER_APP_VALUE, 0, 0, 3, vals};
  ASSERT_EQ(AVRC_BldCommand(&cmd, &pkt_), AVRC_STS_NO_ERROR);
  // The pair {1, 3} is left out, so the count is 2 and the length 1 + 2 * 2 = 5.
  EXPECT_EQ(Data(), (Bytes{0x14, 0x00, 0x00, 0x05, 0x02, 0x01, 0x02, 0x03, 0x01}));
  GKI_freebuf(pkt_);
  pkt_ = nullptr;

  // GetFolderItems with a bad scope or range is refused and leaves no buffer.
  for (auto [scope, start, end] : {std::tuple{4, 0u, 1u}, std::tuple{1, 10u, 5u}}) {
    memset(&cmd, 0, sizeof(cmd));
    cmd.get_items.pdu = AVRC_PDU_GET_FOLDER_ITEMS;
    cmd.get_items.scope = (uint8_t)scope;
    cmd.get_items.start_item = start;
    cmd.get_items.end_item = end;
    EXPECT_EQ(AVRC_BldCommand(&cmd, &pkt_), AVRC_STS_BAD_PARAM);
    // Means something only because pkt_ was set to null before the loop; each refusal must leave
    // it so.
    EXPECT_EQ(pkt_, nullptr);
  }
  // A valid one travels on the browsing channel.
  UINT32 attrs[] = {1, 2};
  cmd.get_items = {AVRC_PDU_GET_FOLDER_ITEMS, 0, 0, 1, 0, 9, 2, attrs};
  ASSERT_EQ(AVRC_BldCommand(&cmd, &pkt_), AVRC_STS_NO_ERROR);
  EXPECT_EQ(pkt_->layer_specific, AVCT_DATA_BROWSE);
  // The length 0x12 is 18: scope 1, start and end 4 each, count 1, and two ids of 4 bytes. Numbers
  // are written high byte first.
  EXPECT_EQ(Data(),
            (Bytes{0x71, 0x00, 0x12, 1, 0, 0, 0, 0, 0, 0, 0, 9, 2, 0, 0, 0, 1, 0, 0, 0, 2}));
}

TEST_F(AvrcMsg, TextAndValueResponsesStayInTheirBuffer) {
  // Attribute texts that together exceed the 660-byte buffer: those that fit are written.
  static uint8_t text[200];
  memset(text, 'x', sizeof(text));
  tAVRC_APP_SETTING_TEXT entries[5];
  // Each entry takes 204 bytes: id 1, character set 2, length 1, text 200. Three of them and the 5
  // leading bytes make 617; a fourth would need 821.
  for (int i = 0; i < 5; i++)
    entries[i] = {(UINT8)(i + 1), 0x006A, 200, text};
  tAVRC_RESPONSE rsp{};
  rsp.get_app_attr_txt = {AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT, AVRC_STS_NO_ERROR, 0, 5, entries};
  EXPECT_EQ(AVRC_BldResponse(0, &rsp, &pkt_), AVRC_STS_INTERNAL_ERR);
  // The builder reports an error yet keeps the packet, and writes the number of entries that
  // fitted back into the record and into the packet's count byte.
  EXPECT_EQ(rsp.get_app_attr_txt.num_attr, 3);
  EXPECT_EQ(Data()[4], 3);
  EXPECT_LE(BT_HDR_SIZE + pkt_->offset + pkt_->len, GKI_get_buf_size(pkt_));
  GKI_freebuf(pkt_);
  pkt_ = nullptr;

  // A GetElementAttributes value larger than its 4096-byte buffer is cut to the room.
  static uint8_t big[5000];
  tAVRC_ATTR_ENTRY attr = {1, {0x006A, sizeof(big), big}};
  memset(&rsp, 0, sizeof(rsp));
  rsp.get_elem_attrs = {AVRC_PDU_GET_ELEMENT_ATTR, AVRC_STS_NO_ERROR, 0, 1, &attr};
  ASSERT_EQ(AVRC_BldResponse(0, &rsp, &pkt_), AVRC_STS_NO_ERROR);
  EXPECT_LT(attr.name.str_len, 5000);
  // Equality, not just a bound: the cut value fills the buffer to its last byte.
  EXPECT_EQ(BT_HDR_SIZE + pkt_->offset + pkt_->len, GKI_get_buf_size(pkt_));
  Bytes d = Data();
  // After the 4 header bytes and the count come the id (d[5] to d[8]), the character set (d[9],
  // d[10]) and the length. The shortened length must agree in the packet and in the caller's
  // entry.
  EXPECT_EQ((d[11] << 8 | d[12]), attr.name.str_len);
}

TEST_F(AvrcMsg, CommandParsers) {
  tAVRC_COMMAND cmd;
  uint8_t buf[64];
  // GetCapabilities as CONTROL instead of STATUS; and with a wrong parameter length.
  tAVRC_MSG m = Vendor(AVRC_CMD_CTRL, {0x10, 0x00, 0x00, 0x01, 0x03});
  EXPECT_EQ(AVRC_ParsCommand(&m, &cmd, buf, sizeof(buf)), AVRC_STS_BAD_CMD);
  m = Vendor(AVRC_CMD_CTRL, {0x10, 0x00, 0x00, 0x03, 0x03});
  // This command has both the wrong type and a length of 3 with one parameter byte present; the
  // length error is the one reported.
  EXPECT_EQ(AVRC_ParsCommand(&m, &cmd, buf, sizeof(buf)), AVRC_STS_INTERNAL_ERR);
  // GetElementAttributes: a non-zero identifier; 10 attributes with the matching length.
  m = Vendor(AVRC_CMD_STATUS, {0x20, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0});
  EXPECT_EQ(AVRC_ParsCommand(&m, &cmd, buf, sizeof(buf)), AVRC_STS_NOT_FOUND);
  // 49 is the 8-byte identifier, the count and 10 ids of 4 bytes.
  Bytes ge = {0x20, 0, 0, 49, 0, 0, 0, 0, 0, 0, 0, 0, 10};
  for (uint8_t i = 1; i <= 10; i++)
    ge.insert(ge.end(), {0, 0, 0, i});
  m = Vendor(AVRC_CMD_STATUS, ge);
  EXPECT_EQ(AVRC_ParsCommand(&m, &cmd, buf, sizeof(buf)), AVRC_STS_NO_ERROR);
  EXPECT_EQ(cmd.get_elem_attrs.num_attr, 8);
  // The ids run from 1 in order, so the last one kept, in slot 7, is 8.
  EXPECT_EQ(cmd.get_elem_attrs.attrs[7], 8u);
  // SetPlayerApplicationSettingValue with 6 pairs and room for 4.
  m = Vendor(AVRC_CMD_CTRL, {0x14, 0, 0, 13, 6, 1, 1, 2, 2, 3, 3, 4, 1, 1, 2, 2, 1});
  // Eight bytes of scratch hold four pairs of two bytes. Running short is no error here: the count
  // is cut to 4 and a trace is written.
  EXPECT_EQ(AVRC_ParsCommand(&m, &cmd, buf, 8), AVRC_STS_NO_ERROR);
  EXPECT_EQ(cmd.set_app_val.num_val, 4);
  EXPECT_EQ(cmd.set_app_val.p_vals[3].attr_id, 4);
  EXPECT_TRUE(zivo::fake::HasTrace("AVRC_PDU_SET_PLAYER_APP_VALUE not enough room"));
  // GetFolderItems: start above end, then scope 4.
  m = Browse(AVCT_CMD, {0x71, 0, 10, 1, 0, 0, 0, 5, 0, 0, 0, 2, 0});
  EXPECT_EQ(AVRC_ParsCommand(&m, &cmd, buf, sizeof(buf)), AVRC_STS_BAD_RANGE);
  m = Browse(AVCT_CMD, {0x71, 0, 10, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0});
  EXPECT_EQ(AVRC_ParsCommand(&m, &cmd, buf, sizeof(buf)), AVRC_STS_BAD_SCOPE);
  // A Search string longer than the scratch buffer keeps its first bytes.
  m = Browse(AVCT_CMD, {0x80, 0, 8, 0, 0x6A, 0, 4, 'a', 'b', 'c', 'd'});
  EXPECT_EQ(AVRC_ParsCommand(&m, &cmd, buf, 2), AVRC_STS_NO_ERROR);
  EXPECT_EQ(cmd.search.string.str_len, 2);
  // Both scratch bytes hold text, 'a' and 'b', so the string has no terminator and must be read by
  // str_len.
  EXPECT_EQ(cmd.search.string.p_str[1], 'b');
}

TEST_F(AvrcMsg, ResponseParsers) {
  tAVRC_RESPONSE rsp;
  // The parser puts attribute entries, which contain pointers, at the start of this buffer, hence
  // the alignment.
  alignas(8) uint8_t buf[64];
  tAVRC_MSG m = Browse(AVCT_RSP, {0x71, 0, 1, 0x09});
  // For a refused request the parser returns the peer's own status byte.
  EXPECT_EQ(AVRC_ParsResponse(&m, &rsp, buf, sizeof(buf)), 0x09);
  m = Vendor(AVRC_RSP_REJ, {0x20, 0, 0, 1, 0x05});
  EXPECT_EQ(AVRC_ParsResponse(&m, &rsp, buf, sizeof(buf)), 0x05);
  // GetElementAttributes values that exceed the scratch buffer: the last one is cut and
  // counted.
  Bytes ge = {0x20, 0, 0, 0, 2};
  for (uint8_t id : {1, 2}) {
    ge.insert(ge.end(), {0, 0, 0, id, 0, 0x6A, 0, 10});
    ge.insert(ge.end(), 10, (uint8_t)('a' + id));
  }
  // The length can be known only once both values are appended: 41 bytes less the 4 of the header
  // gives 37, which fits the low byte.
  ge[3] = (uint8_t)(ge.size() - 4);
  m = Vendor(AVRC_RSP_IMPL_STBL, ge);
  // Room for two entries plus 14 bytes of text: the first value takes 10, leaving 4 for the
  // second.
  EXPECT_EQ(AVRC_ParsResponse(&m, &rsp, buf, 2 * sizeof(tAVRC_ATTR_ENTRY) + 14),
            AVRC_STS_INTERNAL_ERR);
  EXPECT_EQ(rsp.get_elem_attrs.num_attr, 2);
  EXPECT_EQ(rsp.get_elem_attrs.p_attrs[0].name.str_len, 10);
  EXPECT_EQ(rsp.get_elem_attrs.p_attrs[1].name.str_len, 4);
  // GetCapabilities events round trip.
  m = Vendor(AVRC_RSP_IMPL_STBL, {0x10, 0, 0, 4, 3, 2, 1, 13});
  EXPECT_EQ(AVRC_ParsResponse(&m, &rsp, buf, sizeof(buf)), AVRC_STS_NO_ERROR);
  EXPECT_EQ(rsp.get_caps.count, 2);
  EXPECT_EQ(rsp.get_caps.param.event_id[1], 13);
}

// In each row a count or length promises more than the bytes that follow. For example, the
// capabilities response has a correct length of 4 but claims 16 events and carries 2.
TEST_F(AvrcMsg, MalformedInputGivesStatus3AndStaysInside) {
  struct {
    const char *what;
    bool browse, command;
    Bytes pdu;
  } cases[] = {
      {"folder items cmd cut in its range", true, true, {0x71, 0, 10, 1, 0, 0, 0, 0, 0}},
      {"folder items cmd over-counted ids",
       true,
       true,
       {0x71, 0, 14, 1, 0, 0, 0, 0, 0, 0, 0, 9, 3, 0, 0, 0, 1}},
      {"item attributes cmd over-counted",
       true,
       true,
       {0x73, 0, 16, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1}},
      {"search string past the end", true, true, {0x80, 0, 8, 0, 0x6A, 0, 100, 'a'}},
      {"change path cut", true, true, {0x72, 0, 11, 0, 1}},
      {"browsed player folders past the end",
       true,
       false,
       {0x70, 0, 12, 4, 0, 1, 0, 0, 0, 9, 0, 0x6A, 2, 0, 50, 'a'}},
      {"folder items rsp over-counted", true, false, {0x71, 0,  20, 4, 0,    1, 0, 2,  2,
                                                      0,    14, 1,  2, 3,    4, 5, 6,  7,
                                                      8,    0,  1,  0, 0x6A, 0, 1, 'f'}},
      {"folder item name past the end", true, false, {0x71, 0,  20, 4, 0,    1, 0,  1,  2,
                                                      0,    14, 1,  2, 3,    4, 5,  6,  7,
                                                      8,    0,  1,  0, 0x6A, 0, 90, 'f'}},
      {"media item attribute past the end", true, false, {0x71, 0,  30, 4,    0,    1, 0,   1,  3,
                                                          0,    20, 1,  2,    3,    4, 5,   6,  7,
                                                          8,    0,  0,  0x6A, 0,    1, 'm', 1,  0,
                                                          0,    0,  1,  0,    0x6A, 0, 70,  'v'}},
      {"item attributes rsp value past the end",
       true,
       false,
       {0x73, 0, 12, 4, 1, 0, 0, 0, 1, 0, 0x6A, 0, 40, 'v'}},
      {"element attributes rsp over-counted",
       false,
       false,
       {0x20, 0, 0, 10, 3, 0, 0, 0, 1, 0, 0x6A, 0, 1, 'v'}},
      {"capabilities rsp over-counted", false, false, {0x10, 0, 0, 4, 3, 16, 1, 2}},
      {"parameter length past the message", false, false, {0x30, 0, 0, 9, 0, 0, 0, 1}},
      {"app setting text past the end", false, false, {0x15, 0, 0, 6, 1, 1, 0, 0x6A, 30, 't'}},
  };
  // Larger than the longest text length claimed in the table, 100, so a text error comes from the
  // end of the message and not from a lack of scratch space.
  alignas(8) uint8_t buf[512];
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The rows that are not browsing are all responses, so the vendor branch uses a fixed response
    // type. A vendor command row would need a command type here.
    tAVRC_MSG m = c.browse ? Browse(c.command ? AVCT_CMD : AVCT_RSP, c.pdu)
                           : Vendor(AVRC_RSP_IMPL_STBL, c.pdu);
    tAVRC_STS sts;
    if (c.command) {
      tAVRC_COMMAND cmd;
      sts = AVRC_ParsCommand(&m, &cmd, buf, sizeof(buf));
    } else {
      tAVRC_RESPONSE rsp;
      sts = AVRC_ParsResponse(&m, &rsp, buf, sizeof(buf));
    }
    EXPECT_EQ(sts, AVRC_STS_INTERNAL_ERR);
  }
}

}  // namespace
