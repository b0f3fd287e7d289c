/* Every command builder: opcode, parameter length and parameter bytes, against a table
 * written from the Core specification's command layouts. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

using Bytes = std::vector<UINT8>;

/* ---- Fakes: the queue records what it is handed. ---- */
struct Sent {
  // Controller index as passed by the caller. zem_hcisu_send is given none, so its entries carry
  // 0.
  UINT8 ctrl;
  // Distance from the end of the BT_HDR to the first command byte. It is 0 for a plain command and
  // HCIC_CPLT_SLOT_SIZE when a completion slot lies in between, so the tests use it to tell the
  // two kinds apart.
  UINT16 offset;
  // A copy of the p->len bytes from the offset on. It has to be a copy because the fake frees the
  // buffer before the test looks at the entry.
  Bytes bytes;
  // The completion functions read from the slot, or empty when the command has no slot.
  tHCIC_CPLT_CBACK cback;
};
// Commands and data packets in the order sent. Tests index into it by position, so adding a send
// in the middle of a test shifts the index of the later ones.
static std::vector<Sent> g_q;
// Names of the btm hooks in call order, which lets a test check both that a hook ran and when.
static std::vector<std::string> g_btm;
// Event codes given to zem_hcisu_send. Commands do not add to it, so an entry here shows that a
// packet took the data path.
static std::vector<UINT16> g_data_evt;
// The test binary provides the storage for this stack global itself; the tests in this file
// neither set nor read it.
tBTU_CB btu_cb;
// Stands in for the command queue and, like it, takes over the buffer. Everything a test needs is
// copied out before the buffer is freed. The completion slot is read only when the offset equals
// HCIC_CPLT_SLOT_SIZE; for a plain command those bytes would be the opcode and parameters, not
// function pointers.
void btu_hcif_send_cmd(UINT8 ctrl, BT_HDR *p) {
  UINT8 *d = (UINT8 *)(p + 1) + p->offset;
  g_q.push_back(
      {ctrl, p->offset, Bytes(d, d + p->len),
       p->offset == HCIC_CPLT_SLOT_SIZE ? hcic_get_cplt_cback(p) : tHCIC_CPLT_CBACK{}});
  // The builder has given the buffer away, so it has to be freed here; otherwise the Outstanding()
  // count in TearDown would not be 0.
  GKI_freebuf(p);
}
// Records the hook and then passes the buffer on, so a paging command ends in g_q like the others.
// Without that step the buffer would stay allocated and the create_conn and rmt_name_req rows
// would find an empty queue.
void btm_acl_paging(BT_HDR *p, UINT8 *dest) {
  g_btm.push_back("paging");
  btu_hcif_send_cmd(0, p);
}
void btm_acl_reset_paging(void) {
  g_btm.push_back("reset_paging");
}
// The flag is turned into two different names, so that a test can tell the call that sets the
// state from the one that clears it.
void btm_acl_set_discing(BOOLEAN d) {
  g_btm.push_back(d ? "discing" : "not_discing");
}
// Frees the buffer but records nothing: a packet sent this way would show up as a missing entry in
// g_q.
void btm_uipc_send_buf(BT_HDR *p) {
  GKI_freebuf(p);
}
// Fixed at FALSE. The ACL data test expects its packet in zem_hcisu_send, not in
// btm_uipc_send_buf.
BOOLEAN BTU_IsHciOverIpc(void) {
  return FALSE;
}
// Receives ACL data packets. It records the event apart from the bytes and does not look for a
// completion slot, whatever the offset is. The buffer is freed here for the same reason as in
// btu_hcif_send_cmd.
void zem_hcisu_send(BT_HDR *p, UINT16 event) {
  g_data_evt.push_back(event);
  UINT8 *d = (UINT8 *)(p + 1) + p->offset;
  g_q.push_back({0, p->offset, Bytes(d, d + p->len), tHCIC_CPLT_CBACK{}});
  GKI_freebuf(p);
}

namespace {

// Turns a string such as "05 04 0D" into the bytes 0x05, 0x04, 0x0D. Bytes are two hex digits
// each, and the number of spaces between them does not matter, so expected strings can be joined
// without care for double or trailing blanks. Text that is not hex makes std::stoul throw, which
// fails the test.
Bytes H(const std::string &hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size() + 1;) {
    while (i < hex.size() && hex[i] == ' ')
      i++;
    // Needed for trailing blanks: after skipping them i equals the size, substr would return an
    // empty string and std::stoul would throw on it.
    if (i >= hex.size())
      break;
    b.push_back((UINT8)std::stoul(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return b;
}
// Bytes are compared as text so that a failed check prints two readable hex lines. Both sides of
// the comparison go through this function, so the blank after the last byte does no harm.
std::string Hex(const Bytes &b) {
  std::string s;
  // Room for two digits, the blank and the terminator.
  char t[4];
  for (UINT8 x : b) {
    snprintf(t, sizeof(t), "%02X ", x);
    s += t;
  }
  return s;
}

// The address as the stack holds it, first byte most significant. All six bytes differ, so a wrong
// byte order cannot pass unnoticed.
BD_ADDR kA = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
// The same address as it goes out in a command, last byte first. It must be changed together with
// kA.
const char *kAw = "66 55 44 33 22 11";
// Also reversed on the wire: the inquiry row expects 33 8B 9E.
LAP kLap = {0x9E, 0x8B, 0x33};
// Each byte equals its index, so an expected string shows directly where a key byte came from.
LINK_KEY kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Key order for the BR/EDR commands, such as link_key_req_reply and write_stored_key, which send
// the last key byte first.
const char *kKeyRev = "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00";
// Key order for the LE commands, such as ble_start_enc and ble_ltk_req_reply, which send the key
// as it is stored. Mixing the two orders up would give the controller a different key.
const char *kKeyFwd = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";

// One builder call with its expected bytes. The call is stored and run later by the loop, and many
// of the lambdas refer to locals of the test by reference, so the rows can be used only while
// those locals exist.
struct Row {
  std::string name;
  std::function<BOOLEAN()> call;
  std::string expect; /* opcode, length, parameters */
};

// Puts the address in wire order in front of the other parameters: A("01") gives "66 55 44 33 22
// 11 01".
std::string A(const std::string &a) {
  return std::string(kAw) + " " + a;
}

// The recorders are globals that outlive a test, so the fixture empties them before each one and
// afterwards checks that no buffer was left behind.
class HcicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    g_q.clear();
    g_btm.clear();
    g_data_evt.clear();
  }
  // Runs after each test and catches leaks on the builder side too: a refused or failed command
  // must not keep a buffer it has already taken.
  void TearDown() override { EXPECT_EQ(zivo::fake::Outstanding(), 0); }
};

// Calls each row's builder with arguments whose bytes mostly differ from one another, so that
// swapped, dropped or wrongly ordered parameters change the result. The expected strings are
// written out by hand and not computed, and a new builder is covered only once it gets a row of
// its own.
TEST_F(HcicTest, EveryBuilderWritesItsCommand) {
  // Sent last byte first: the array starts with 0x80 and the expected parameters end with 80.
  BT_EVENT_MASK mask = {0x80, 0x70, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10};
  // Sent reversed, as 0C 02 5A.
  DEV_CLASS cod = {0x5A, 0x02, 0x0C};
  UINT16 handles[2] = {0x0001, 0x0002}, pkts[2] = {3, 4};
  // Each LAP is reversed by itself while their order is kept: 33 8B 9E and then 00 8B 9E.
  LAP laps[2] = {{0x9E, 0x8B, 0x33}, {0x9E, 0x8B, 0x00}};
  // Filled below with runs that do not look alike: c is 00 to 0F, r is 10 to 1F, map10 is 00 to
  // 09, rnd is A0 to A7 and feat is 00 to 07.
  UINT8 c[16], r[16], map10[10], rnd[8], chnl5[5] = {1, 2, 3, 4, 5}, feat[8];
  for (int i = 0; i < 16; i++)
    c[i] = (UINT8)i, r[i] = (UINT8)(0x10 + i);
  for (int i = 0; i < 10; i++)
    map10[i] = (UINT8)i;
  for (int i = 0; i < 8; i++)
    rnd[i] = (UINT8)(0xA0 + i), feat[i] = (UINT8)i;
  // Two three-byte groups and a last byte. Each group is reversed on its own, giving 03 02 01, 06
  // 05 04 and 01; reversing all seven bytes at once would be wrong.
  UINT8 filt_cod[7] = {1, 2, 3, 4, 5, 6, 1};
  // For this filter type the first six bytes are one address and are reversed together; the
  // seventh follows unchanged as 02.
  UINT8 filt_addr[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 2};
  UINT8 clb_data[3] = {7, 8, 9};
  // One byte, four 16-bit values and one byte make the expected length 0x0A.
  tHCI_SET_MWS_CHAN_CMD_PARAMS chan = {1, 0x1111, 0x2222, 0x3333, 0x4444, 2};
  // Only the two periods counted in ext_num_periods go out, each as a 16-bit duration and a type.
  // The length is 3 * 2 + 1 + 2 * 3 = 13, the 0D in the row.
  tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS frame = {};
  frame.ext_frame_duration = 0x0102;
  frame.ext_frame_sync_assert_offset = 0x0304;
  frame.ext_frame_sync_assert_jitter = 0x0506;
  frame.ext_num_periods = 2;
  frame.duration_array[0] = 0x0A0B;
  frame.type_array[0] = 1;
  frame.duration_array[1] = 0x0C0D;
  frame.type_array[1] = 2;
  tHCI_SET_MWS_SIGNALING_CMD_PARAMS sig;
  UINT16 *sv = &sig.rx_assert_offset;
  // Gives the fifteen values 0x0100 to 0x010E. As they all differ, the 30 (0x1E) expected bytes
  // show a value that is swapped or left out.
  for (int i = 0; i < 15; i++)
    sv[i] = (UINT16)(0x0100 + i);
  // The 32-bit values also go out low byte first, so 0x11223344 becomes 44 33 22 11, and the
  // length is 1 + 4 + 4 = 9.
  tHCI_SET_MWS_TRANSP_LAYER_CMD_PARAMS tl = {1, 0x11223344, 0x55667788};
  // One low and high pair is sent after the count, giving 1 + 2 + 2 = 5 bytes; the zeroed rest of
  // the arrays must not appear.
  tHCI_SET_MWS_SCAN_FREQ_TABLE_CMD_PARAMS sf = {};
  sf.num_scan_frequencies = 1;
  sf.scan_frequency_low[0] = 0x0A0B;
  sf.scan_frequency_high[0] = 0x0C0D;
  // Index, count, one 16-bit duration and one type give 5 bytes, again without the unused array
  // entries.
  tHCI_SET_MWS_PATTERN_CMD_PARAMS pat = {};
  pat.pattern_index = 1;
  pat.pattern_num_intervals = 1;
  pat.pattern_interval_duration[0] = 0x0203;
  pat.pattern_interval_type[0] = 4;
  // Shared by the two enhanced synchronous commands. Fields not set below stay zero and appear as
  // 00 in esco_tail.
  tHCI_ENH_ESCO_PARAMS e = {};
  e.tx_bw = 8000;
  e.rx_bw = 8000;
  e.tx_cf = {2, 0, 0};
  e.rx_cf = {2, 0, 0};
  e.tx_codec_frame_size = 60;
  e.rx_codec_frame_size = 60;
  e.input_bandwidth = 16000;
  e.output_bandwidth = 16000;
  e.input_cf = {4, 0, 0};
  e.output_cf = {4, 0, 0};
  e.input_coded_data_size = 16;
  e.output_coded_data_size = 16;
  e.input_pcm_data_format = 2;
  e.output_pcm_data_format = 2;
  e.input_data_path = 1;
  e.output_data_path = 1;
  e.max_latency = 13;
  e.packet_types = 0x0380;
  e.retrans_effort = 2;
  // The 57 bytes both enhanced commands have in common. After a two-byte handle the length is 59
  // (0x3B), after a six-byte address 63 (0x3F). As examples, 8000 is 0x1F40 and goes out as 40 1F
  // 00 00, and each coding format set to {2, 0, 0} takes five bytes, 02 00 00 00 00.
  const char *esco_tail =
      "40 1F 00 00 40 1F 00 00 02 00 00 00 00 02 00 00 00 00 3C 00 3C 00 80 3E 00 00 80 3E 00 "
      "00 04 00 00 00 00 04 00 00 00 00 10 00 10 00 02 02 00 00 01 01 00 00 0D 00 80 03 02";

  std::string zeros31; /* a null scan response: length 0 and 31 zero bytes */
  for (int i = 0; i < 31; i++)
    zeros31 += " 00";

  // Opcode and multi-byte numbers are low byte first, and the third byte counts the parameters
  // after it. For create_conn, opcode 0x0405 is 05 04 and the length is 6 + 2 + 1 + 1 + 2 + 1 =
  // 13, or 0D. Some rows cover a choice made by the builder: user_conf_reply has opcode 2C for
  // TRUE and 2D for FALSE, and set_afh_channels(10, 12) clears bits 2 to 4 of the second map byte,
  // which turns FF into E3.
  std::vector<Row> rows = {
      {"inquiry", [&] { return btsnd_hcic_inquiry(kLap, 8, 3); }, "01 04 05 33 8B 9E 08 03"},
      {"inq_cancel", [] { return btsnd_hcic_inq_cancel(); }, "02 04 00"},
      {"per_inq_mode", [&] { return btsnd_hcic_per_inq_mode(0x0102, 0x0304, kLap, 5, 6); },
       "03 04 09 02 01 04 03 33 8B 9E 05 06"},
      {"exit_per_inq", [] { return btsnd_hcic_exit_per_inq(); }, "04 04 00"},
      {"create_conn", [&] { return btsnd_hcic_create_conn(kA, 0xCC18, 1, 2, 0x8123, 1); },
       "05 04 0D " + A("18 CC 01 02 23 81 01")},
      {"disconnect", [] { return btsnd_hcic_disconnect(0x0123, 0x13); }, "06 04 03 23 01 13"},
      {"add_SCO_conn", [] { return btsnd_hcic_add_SCO_conn(0x0123, 0x00A0); },
       "07 04 04 23 01 A0 00"},
      {"create_conn_cancel", [&] { return btsnd_hcic_create_conn_cancel(kA); },
       "08 04 06 " + std::string(kAw)},
      {"accept_conn", [&] { return btsnd_hcic_accept_conn(kA, 1); }, "09 04 07 " + A("01")},
      {"reject_conn", [&] { return btsnd_hcic_reject_conn(kA, 0x0D); }, "0A 04 07 " + A("0D")},
      {"link_key_req_reply", [&] { return btsnd_hcic_link_key_req_reply(kA, kKey); },
       "0B 04 16 " + A(kKeyRev)},
      {"link_key_neg_reply", [&] { return btsnd_hcic_link_key_neg_reply(kA); },
       "0C 04 06 " + std::string(kAw)},
      {"pin_code_req_reply",
       [&] {
         // The bytes after the four digits are 0xEE on purpose. The row expects zeros there, which
         // shows that the builder pads the 16-byte field itself and does not send what follows the
         // PIN in the caller's array.
         PIN_CODE pin = {'1', '2', '3', '4', 0xEE, 0xEE};
         return btsnd_hcic_pin_code_req_reply(kA, 4, pin);
       },
       "0D 04 17 " + A("04 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00")},
      {"pin_code_neg_reply", [&] { return btsnd_hcic_pin_code_neg_reply(kA); },
       "0E 04 06 " + std::string(kAw)},
      {"change_conn_type", [] { return btsnd_hcic_change_conn_type(0x0123, 0xCC18); },
       "0F 04 04 23 01 18 CC"},
      {"auth_request", [] { return btsnd_hcic_auth_request(0x0123); }, "11 04 02 23 01"},
      {"set_conn_encrypt", [] { return btsnd_hcic_set_conn_encrypt(0x0123, TRUE); },
       "13 04 03 23 01 01"},
      {"change_link_key", [] { return btsnd_hcic_change_link_key(0x0123); }, "15 04 02 23 01"},
      {"master_link_key", [] { return btsnd_hcic_master_link_key(TRUE); }, "17 04 01 01"},
      {"rmt_name_req", [&] { return btsnd_hcic_rmt_name_req(kA, 1, 0, 0x8001); },
       "19 04 0A " + A("01 00 01 80")},
      {"rmt_name_req_cancel", [&] { return btsnd_hcic_rmt_name_req_cancel(kA); },
       "1A 04 06 " + std::string(kAw)},
      {"rmt_features_req", [] { return btsnd_hcic_rmt_features_req(0x0123); }, "1B 04 02 23 01"},
      {"rmt_ext_features", [] { return btsnd_hcic_rmt_ext_features(0x0123, 2); },
       "1C 04 03 23 01 02"},
      {"rmt_ver_req", [] { return btsnd_hcic_rmt_ver_req(0x0123); }, "1D 04 02 23 01"},
      {"read_rmt_clk_offset", [] { return btsnd_hcic_read_rmt_clk_offset(0x0123); },
       "1F 04 02 23 01"},
      {"read_lmp_handle", [] { return btsnd_hcic_read_lmp_handle(0x0123); }, "20 04 02 23 01"},
      {"setup_esco_conn",
       [] { return btsnd_hcic_setup_esco_conn(0x0123, 8000, 8000, 10, 0x0060, 1, 0x0380); },
       "28 04 11 23 01 40 1F 00 00 40 1F 00 00 0A 00 60 00 01 80 03"},
      {"accept_esco_conn",
       [&] { return btsnd_hcic_accept_esco_conn(kA, 8000, 8000, 10, 0x0060, 1, 0x0380); },
       "29 04 15 " + A("40 1F 00 00 40 1F 00 00 0A 00 60 00 01 80 03")},
      {"reject_esco_conn", [&] { return btsnd_hcic_reject_esco_conn(kA, 0x0D); },
       "2A 04 07 " + A("0D")},
      {"hold_mode", [] { return btsnd_hcic_hold_mode(0x0123, 0x0400, 0x0200); },
       "01 08 06 23 01 00 04 00 02"},
      {"sniff_mode", [] { return btsnd_hcic_sniff_mode(0x0123, 800, 400, 4, 1); },
       "03 08 0A 23 01 20 03 90 01 04 00 01 00"},
      {"exit_sniff_mode", [] { return btsnd_hcic_exit_sniff_mode(0x0123); }, "04 08 02 23 01"},
      {"park_mode", [] { return btsnd_hcic_park_mode(0x0123, 0x0100, 0x0080); },
       "05 08 06 23 01 00 01 80 00"},
      {"exit_park_mode", [] { return btsnd_hcic_exit_park_mode(0x0123); }, "06 08 02 23 01"},
      {"qos_setup", [] { return btsnd_hcic_qos_setup(0x0123, 0, 1, 0x11, 0x22, 0x33, 0x44); },
       "07 08 14 23 01 00 01 11 00 00 00 22 00 00 00 33 00 00 00 44 00 00 00"},
      {"role_discovery", [] { return btsnd_hcic_role_discovery(0x0123); }, "09 08 02 23 01"},
      {"switch_role", [&] { return btsnd_hcic_switch_role(kA, 1); }, "0B 08 07 " + A("01")},
      {"read_policy_set", [] { return btsnd_hcic_read_policy_set(0x0123); }, "0C 08 02 23 01"},
      {"write_policy_set", [] { return btsnd_hcic_write_policy_set(0x0123, 0x0005); },
       "0D 08 04 23 01 05 00"},
      {"read_def_policy_set", [] { return btsnd_hcic_read_def_policy_set(); }, "0E 08 00"},
      {"write_def_policy_set", [] { return btsnd_hcic_write_def_policy_set(0x000F); },
       "0F 08 02 0F 00"},
      {"flow_specification",
       [] { return btsnd_hcic_flow_specification(0x0123, 0, 1, 2, 0x11, 0x22, 0x33, 0x44); },
       "10 08 15 23 01 00 01 02 11 00 00 00 22 00 00 00 33 00 00 00 44 00 00 00"},
      {"sniff_sub_rate", [] { return btsnd_hcic_sniff_sub_rate(0x0123, 1, 2, 3); },
       "11 08 08 23 01 01 00 02 00 03 00"},
      {"set_event_mask", [&] { return btsnd_hcic_set_event_mask(0, mask); },
       "01 0C 08 10 20 30 40 50 60 70 80"},
      {"set_event_mask_page_2", [&] { return btsnd_hcic_set_event_mask_page_2(0, mask); },
       "63 0C 08 10 20 30 40 50 60 70 80"},
      {"reset", [] { return btsnd_hcic_reset(0); }, "03 0C 00"},
      {"set_event_filter clear", [] { return btsnd_hcic_set_event_filter(0, 5, nullptr, 0); },
       "05 0C 01 00"},
      {"set_event_filter cod", [&] { return btsnd_hcic_set_event_filter(1, 1, filt_cod, 7); },
       "05 0C 09 01 01 03 02 01 06 05 04 01"},
      {"set_event_filter addr", [&] { return btsnd_hcic_set_event_filter(2, 2, filt_addr, 7); },
       "05 0C 09 02 02 " + A("02")},
      {"flush", [] { return btsnd_hcic_flush(0, 0x0123); }, "08 0C 02 23 01"},
      {"read_pin_type", [] { return btsnd_hcic_read_pin_type(); }, "09 0C 00"},
      {"write_pin_type", [] { return btsnd_hcic_write_pin_type(1); }, "0A 0C 01 01"},
      {"new_unit_key", [] { return btsnd_hcic_new_unit_key(); }, "0B 0C 00"},
      {"read_stored_key", [&] { return btsnd_hcic_read_stored_key(kA, 1); }, "0D 0C 07 " + A("01")},
      {"write_stored_key",
       [&] {
         // The builder takes arrays of addresses and keys, hence arrays of one. The parameters are
         // a count, a reversed address and a reversed key: 1 + 6 + 16 = 23, or 0x17. The limit on
         // the count is tested in LengthLimitsAndPadding.
         BD_ADDR a[1];
         LINK_KEY k[1];
         bdcpy(a[0], kA);
         memcpy(k[0], kKey, 16);
         return btsnd_hcic_write_stored_key(1, a, k);
       },
       "11 0C 17 01 " + A(kKeyRev)},
      {"delete_stored_key", [&] { return btsnd_hcic_delete_stored_key(kA, 0); },
       "12 0C 07 " + A("00")},
      {"read_name", [] { return btsnd_hcic_read_name(); }, "14 0C 00"},
      {"read_conn_acc_tout", [] { return btsnd_hcic_read_conn_acc_tout(0); }, "15 0C 00"},
      {"write_conn_acc_tout", [] { return btsnd_hcic_write_conn_acc_tout(0, 0x1FA0); },
       "16 0C 02 A0 1F"},
      {"read_page_tout", [] { return btsnd_hcic_read_page_tout(); }, "17 0C 00"},
      {"write_page_tout", [] { return btsnd_hcic_write_page_tout(0x2000); }, "18 0C 02 00 20"},
      {"read_scan_enable", [] { return btsnd_hcic_read_scan_enable(); }, "19 0C 00"},
      {"write_scan_enable", [] { return btsnd_hcic_write_scan_enable(3); }, "1A 0C 01 03"},
      {"read_pagescan_cfg", [] { return btsnd_hcic_read_pagescan_cfg(); }, "1B 0C 00"},
      {"write_pagescan_cfg", [] { return btsnd_hcic_write_pagescan_cfg(0x0800, 0x0012); },
       "1C 0C 04 00 08 12 00"},
      {"read_inqscan_cfg", [] { return btsnd_hcic_read_inqscan_cfg(); }, "1D 0C 00"},
      {"write_inqscan_cfg", [] { return btsnd_hcic_write_inqscan_cfg(0x1000, 0x0012); },
       "1E 0C 04 00 10 12 00"},
      {"read_auth_enable", [] { return btsnd_hcic_read_auth_enable(); }, "1F 0C 00"},
      {"write_auth_enable", [] { return btsnd_hcic_write_auth_enable(1); }, "20 0C 01 01"},
      {"read_encr_mode", [] { return btsnd_hcic_read_encr_mode(); }, "21 0C 00"},
      {"write_encr_mode", [] { return btsnd_hcic_write_encr_mode(1); }, "22 0C 01 01"},
      {"read_dev_class", [] { return btsnd_hcic_read_dev_class(); }, "23 0C 00"},
      {"write_dev_class", [&] { return btsnd_hcic_write_dev_class(cod); }, "24 0C 03 0C 02 5A"},
      {"read_voice_settings", [] { return btsnd_hcic_read_voice_settings(); }, "25 0C 00"},
      {"write_voice_settings", [] { return btsnd_hcic_write_voice_settings(0x0060); },
       "26 0C 02 60 00"},
      {"read_auto_flush_tout", [] { return btsnd_hcic_read_auto_flush_tout(0x0123); },
       "27 0C 02 23 01"},
      {"write_auto_flush_tout", [] { return btsnd_hcic_write_auto_flush_tout(0x0123, 0x0010); },
       "28 0C 04 23 01 10 00"},
      {"read_num_bcast_xmit", [] { return btsnd_hcic_read_num_bcast_xmit(); }, "29 0C 00"},
      {"write_num_bcast_xmit", [] { return btsnd_hcic_write_num_bcast_xmit(2); }, "2A 0C 01 02"},
      {"read_hold_mode_act", [] { return btsnd_hcic_read_hold_mode_act(); }, "2B 0C 00"},
      {"write_hold_mode_act", [] { return btsnd_hcic_write_hold_mode_act(1); }, "2C 0C 01 01"},
      {"read_tx_power", [] { return btsnd_hcic_read_tx_power(0x0123, 1); }, "2D 0C 03 23 01 01"},
      {"read_sco_flow_enable", [] { return btsnd_hcic_read_sco_flow_enable(); }, "2E 0C 00"},
      {"write_sco_flow_enable", [] { return btsnd_hcic_write_sco_flow_enable(1); }, "2F 0C 01 01"},
      {"set_host_flow_ctrl", [] { return btsnd_hcic_set_host_flow_ctrl(1); }, "31 0C 01 01"},
      {"set_host_buf_size", [] { return btsnd_hcic_set_host_buf_size(1021, 64, 8, 0); },
       "33 0C 07 FD 03 40 08 00 00 00"},
      {"host_num_xmitted_pkts", [&] { return btsnd_hcic_host_num_xmitted_pkts(2, handles, pkts); },
       "35 0C 09 02 01 00 03 00 02 00 04 00"},
      {"read_link_super_tout", [] { return btsnd_hcic_read_link_super_tout(0, 0x0123); },
       "36 0C 02 23 01"},
      {"write_link_super_tout", [] { return btsnd_hcic_write_link_super_tout(0, 0x0123, 0x7D00); },
       "37 0C 04 23 01 00 7D"},
      {"read_max_iac", [] { return btsnd_hcic_read_max_iac(); }, "38 0C 00"},
      {"read_cur_iac_lap", [] { return btsnd_hcic_read_cur_iac_lap(); }, "39 0C 00"},
      {"write_cur_iac_lap", [&] { return btsnd_hcic_write_cur_iac_lap(2, laps); },
       "3A 0C 07 02 33 8B 9E 00 8B 9E"},
      {"read_page_scan_per", [] { return btsnd_hcic_read_page_scan_per(); }, "3B 0C 00"},
      {"write_page_scan_per", [] { return btsnd_hcic_write_page_scan_per(1); }, "3C 0C 01 01"},
      {"read_page_scan_mode", [] { return btsnd_hcic_read_page_scan_mode(); }, "3D 0C 00"},
      {"write_page_scan_mode", [] { return btsnd_hcic_write_page_scan_mode(1); }, "3E 0C 01 01"},
      {"read_ext_inquiry_response", [] { return btsnd_hcic_read_ext_inquiry_response(); },
       "51 0C 00"},
      {"write_simple_pairing_mode", [] { return btsnd_hcic_write_simple_pairing_mode(1); },
       "56 0C 01 01"},
      {"read_simple_pairing_mode", [] { return btsnd_hcic_read_simple_pairing_mode(); },
       "55 0C 00"},
      {"write_simp_pair_debug_mode", [] { return btsnd_hcic_write_simp_pair_debug_mode(1); },
       "04 18 01 01"},
      {"io_cap_req_reply", [&] { return btsnd_hcic_io_cap_req_reply(kA, 1, 0, 3); },
       "2B 04 09 " + A("01 00 03")},
      {"io_cap_req_neg_reply", [&] { return btsnd_hcic_io_cap_req_neg_reply(kA, 0x18); },
       "34 04 07 " + A("18")},
      {"set_mws_chann_param", [&] { return btsnd_hcic_set_mws_chann_param(0, &chan); },
       "6E 0C 0A 01 11 11 22 22 33 33 44 44 02"},
      {"set_ext_frame_config", [&] { return btsnd_hcic_set_ext_frame_config(0, &frame); },
       "6F 0C 0D 02 01 04 03 06 05 02 0B 0A 01 0D 0C 02"},
      {"set_mws_signaling", [&] { return btsnd_hcic_set_mws_signaling(0, &sig); },
       "70 0C 1E 00 01 01 01 02 01 03 01 04 01 05 01 06 01 07 01 08 01 09 01 0A 01 0B 01 0C 01 "
       "0D 01 0E 01"},
      {"set_mws_trans_layer", [&] { return btsnd_hcic_set_mws_trans_layer(0, &tl); },
       "71 0C 09 01 44 33 22 11 88 77 66 55"},
      {"set_mws_scan_freq_table", [&] { return btsnd_hcic_set_mws_scan_freq_table(0, &sf); },
       "72 0C 05 01 0B 0A 0D 0C"},
      {"set_mws_pattern_config", [&] { return btsnd_hcic_set_mws_pattern_config(0, &pat); },
       "73 0C 05 01 01 03 02 04"},
      {"get_mws_trans_layer_config", [] { return btsnd_hcic_get_mws_trans_layer_config(0); },
       "0C 14 00"},
      {"read_local_oob_data", [] { return btsnd_hcic_read_local_oob_data(); }, "57 0C 00"},
      {"user_conf_reply yes", [&] { return btsnd_hcic_user_conf_reply(kA, TRUE); },
       "2C 04 06 " + std::string(kAw)},
      {"user_conf_reply no", [&] { return btsnd_hcic_user_conf_reply(kA, FALSE); },
       "2D 04 06 " + std::string(kAw)},
      {"user_passkey_reply", [&] { return btsnd_hcic_user_passkey_reply(kA, 123456); },
       "2E 04 0A " + A("40 E2 01 00")},
      {"user_passkey_neg_reply", [&] { return btsnd_hcic_user_passkey_neg_reply(kA); },
       "2F 04 06 " + std::string(kAw)},
      {"rem_oob_reply", [&] { return btsnd_hcic_rem_oob_reply(kA, c, r); },
       "30 04 26 " + A(std::string(kKeyRev) + " 1F 1E 1D 1C 1B 1A 19 18 17 16 15 14 13 12 11 10")},
      {"rem_oob_neg_reply", [&] { return btsnd_hcic_rem_oob_neg_reply(kA); },
       "33 04 06 " + std::string(kAw)},
      {"read_inq_tx_power", [] { return btsnd_hcic_read_inq_tx_power(); }, "58 0C 00"},
      {"write_inq_tx_power", [] { return btsnd_hcic_write_inq_tx_power(-5); }, "59 0C 01 FB"},
      {"write_default_erroneous_data_rpt",
       [] { return btsnd_hcic_write_default_erroneous_data_rpt(1); }, "5B 0C 01 01"},
      {"send_keypress_notif", [&] { return btsnd_hcic_send_keypress_notif(kA, 2); },
       "60 0C 07 " + A("02")},
      {"enhanced_flush", [] { return btsnd_hcic_enhanced_flush(0x0123, 0); }, "5F 0C 03 23 01 00"},
      {"refresh_encryption_key", [] { return btsnd_hcic_refresh_encryption_key(0x0123); },
       "53 0C 02 23 01"},
      {"read_local_ver", [] { return btsnd_hcic_read_local_ver(0); }, "01 10 00"},
      {"read_local_supported_cmds", [] { return btsnd_hcic_read_local_supported_cmds(0); },
       "02 10 00"},
      {"read_local_features", [] { return btsnd_hcic_read_local_features(); }, "03 10 00"},
      {"read_local_ext_features", [] { return btsnd_hcic_read_local_ext_features(1); },
       "04 10 01 01"},
      {"read_buffer_size", [] { return btsnd_hcic_read_buffer_size(); }, "05 10 00"},
      {"read_country_code", [] { return btsnd_hcic_read_country_code(); }, "07 10 00"},
      {"read_bd_addr", [] { return btsnd_hcic_read_bd_addr(); }, "09 10 00"},
      {"read_local_supported_codecs", [] { return btsnd_hcic_read_local_supported_codecs(); },
       "0B 10 00"},
      {"enh_set_syn_conn", [&] { return btsnd_hcic_enh_set_syn_conn(0x0123, &e); },
       "3D 04 3B 23 01 " + std::string(esco_tail)},
      {"enh_acc_syn_conn", [&] { return btsnd_hcic_enh_acc_syn_conn(kA, &e); },
       "3E 04 3F " + A(esco_tail)},
      {"read_fail_contact_count", [] { return btsnd_hcic_read_fail_contact_count(0, 0x0123); },
       "01 14 02 23 01"},
      {"reset_fail_contact_count", [] { return btsnd_hcic_reset_fail_contact_count(0, 0x0123); },
       "02 14 02 23 01"},
      {"get_link_quality", [] { return btsnd_hcic_get_link_quality(0x0123); }, "03 14 02 23 01"},
      {"read_rssi", [] { return btsnd_hcic_read_rssi(0x0123); }, "05 14 02 23 01"},
      {"read_loopback_mode", [] { return btsnd_hcic_read_loopback_mode(); }, "01 18 00"},
      {"write_loopback_mode", [] { return btsnd_hcic_write_loopback_mode(1); }, "02 18 01 01"},
      {"enable_test_mode", [] { return btsnd_hcic_enable_test_mode(); }, "03 18 00"},
      {"write_afh_channel_assessment_mode",
       [] { return btsnd_hcic_write_afh_channel_assessment_mode(1); }, "49 0C 01 01"},
      {"read_afh_channel_assessment_mode",
       [] { return btsnd_hcic_read_afh_channel_assessment_mode(); }, "48 0C 00"},
      {"set_afh_channels all good", [] { return btsnd_hcic_set_afh_channels(79, 80); },
       "3F 0C 0A FF FF FF FF FF FF FF FF FF 7F"},
      {"set_afh_channels 10-12", [] { return btsnd_hcic_set_afh_channels(10, 12); },
       "3F 0C 0A FF E3 FF FF FF FF FF FF FF 7F"},
      {"set_afh_host_channel_class", [&] { return btsnd_hcic_set_afh_host_channel_class(map10); },
       "3F 0C 0A 00 01 02 03 04 05 06 07 08 09"},
      {"read_afh_channel_map", [] { return btsnd_hcic_read_afh_channel_map(0x0123); },
       "06 14 02 23 01"},
      {"read_clock", [] { return btsnd_hcic_read_clock(0x0123, 1); }, "07 14 03 23 01 01"},
      {"read_inqscan_type", [] { return btsnd_hcic_read_inqscan_type(); }, "42 0C 00"},
      {"write_inqscan_type", [] { return btsnd_hcic_write_inqscan_type(1); }, "43 0C 01 01"},
      {"read_inquiry_mode", [] { return btsnd_hcic_read_inquiry_mode(); }, "44 0C 00"},
      {"write_inquiry_mode", [] { return btsnd_hcic_write_inquiry_mode(2); }, "45 0C 01 02"},
      {"read_pagescan_type", [] { return btsnd_hcic_read_pagescan_type(); }, "46 0C 00"},
      {"write_pagescan_type", [] { return btsnd_hcic_write_pagescan_type(1); }, "47 0C 01 01"},
      {"nop", [] { return btsnd_hcic_nop(); }, "00 00 00"},
      {"set_trig_clock_cap", [] { return btsnd_hcic_set_trig_clock_cap(0x0123, 1, 0, 1, 2); },
       "0D 14 06 23 01 01 00 01 02"},
      {"truncated_page", [&] { return btsnd_hcic_truncated_page(kA, 1, 0x8001); },
       "3F 04 09 " + A("01 01 80")},
      {"truncated_page_cancel", [&] { return btsnd_hcic_truncated_page_cancel(kA); },
       "40 04 06 " + std::string(kAw)},
      {"set_reserved_lt_addr", [] { return btsnd_hcic_set_reserved_lt_addr(1); }, "74 0C 01 01"},
      {"delete_reserved_lt_addr", [] { return btsnd_hcic_delete_reserved_lt_addr(1); },
       "75 0C 01 01"},
      {"write_clb_data", [&] { return btsnd_hcic_write_clb_data(1, 3, 3, clb_data); },
       "76 0C 06 01 03 03 07 08 09"},
      {"receive_clb",
       [&] {
         // The 1 after the address in the call is sent before the address. The map goes out last
         // byte first, unlike in set_afh_host_channel_class, which sends the same array as it
         // stands. The length is 1 + 6 + 1 + 2 + 4 + 4 + 2 + 1 + 1 + 2 + 10 = 34, or 0x22. The
         // next row passes a null map and expects ten FF bytes in its place.
         return btsnd_hcic_receive_clb(kA, 1, 2, 0x0102, 0x03040506, 0x0708090A, 0x0B0C, 20, 1,
                                       0x0D0E, map10);
       },
       "42 04 22 01 " + A("02 02 01 06 05 04 03 0A 09 08 07 0C 0B 14 01 0E 0D "
                          "09 08 07 06 05 04 03 02 01 00")},
      {"receive_clb no map",
       [&] { return btsnd_hcic_receive_clb(kA, 0, 2, 0, 0, 0, 0, 0, 0, 0, nullptr); },
       "42 04 22 00 " + A("02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                          "FF FF FF FF FF FF FF FF FF FF")},
      {"set_clb", [] { return btsnd_hcic_set_clb(1, 2, 1, 0x0102, 0x0050, 0x0060, 0x0200); },
       "41 04 0B 01 02 01 02 01 50 00 60 00 00 02"},
      {"start_sync_train", [] { return btsnd_hcic_start_sync_train(); }, "43 04 00"},
      {"receive_sync_train", [&] { return btsnd_hcic_receive_sync_train(kA, 1, 2, 3); },
       "44 04 0C " + A("01 00 02 00 03 00")},
      {"write_sync_train_param",
       [] { return btsnd_hcic_write_sync_train_param(0x20, 0x40, 0x0002EE00, 1); },
       "78 0C 09 20 00 40 00 00 EE 02 00 01"},
      {"read_sync_train_param", [] { return btsnd_hcic_read_sync_train_param(); }, "77 0C 00"},
      {"read_authenticated_payload_tout",
       [] { return btsnd_hcic_read_authenticated_payload_tout(0x0123); }, "7B 0C 02 23 01"},
      {"write_authenticated_payload_tout",
       [] { return btsnd_hcic_write_authenticated_payload_tout(0x0123, 0x0BB8); },
       "7C 0C 04 23 01 B8 0B"},
      /* LE. */
      {"ble_set_evt_mask", [&] { return btsnd_hcic_ble_set_evt_mask(mask); },
       "01 20 08 10 20 30 40 50 60 70 80"},
      {"ble_read_buffer_size", [] { return btsnd_hcic_ble_read_buffer_size(); }, "02 20 00"},
      {"ble_read_local_spt_feat", [] { return btsnd_hcic_ble_read_local_spt_feat(); }, "03 20 00"},
      {"ble_set_local_used_feat", [&] { return btsnd_hcic_ble_set_local_used_feat(feat); },
       "04 20 08 00 01 02 03 04 05 06 07"},
      {"ble_set_random_addr", [&] { return btsnd_hcic_ble_set_random_addr(kA); },
       "05 20 06 " + std::string(kAw)},
      {"ble_write_adv_params",
       [&] { return btsnd_hcic_ble_write_adv_params(0x0800, 0x0900, 0, 1, 0, kA, 7, 0); },
       "06 20 0F 00 08 00 09 00 01 00 " + A("07 00")},
      {"ble_read_adv_chnl_tx_power", [] { return btsnd_hcic_ble_read_adv_chnl_tx_power(); },
       "07 20 00"},
      {"ble_set_scan_rsp_data null", [] { return btsnd_hcic_ble_set_scan_rsp_data(5, nullptr); },
       "09 20 20 00" + zeros31},
      {"ble_set_adv_enable", [] { return btsnd_hcic_ble_set_adv_enable(1); }, "0A 20 01 01"},
      {"ble_set_scan_params", [] { return btsnd_hcic_ble_set_scan_params(1, 0x10, 0x20, 0, 1); },
       "0B 20 07 01 10 00 20 00 00 01"},
      {"ble_set_scan_enable", [] { return btsnd_hcic_ble_set_scan_enable(1, 0); },
       "0C 20 02 01 00"},
      {"ble_create_ll_conn",
       [&] {
         // The peer address sits after the first four values, and six 16-bit values follow the own
         // address type, so the length is 2 + 2 + 1 + 1 + 6 + 1 + 12 = 25, or 0x19.
         return btsnd_hcic_ble_create_ll_conn(0x60, 0x30, 0, 1, kA, 0, 0x18, 0x28, 0, 0x1F4, 1, 2);
       },
       "0D 20 19 60 00 30 00 00 01 " + A("00 18 00 28 00 00 00 F4 01 01 00 02 00")},
      {"ble_create_conn_cancel", [] { return btsnd_hcic_ble_create_conn_cancel(); }, "0E 20 00"},
      {"ble_read_white_list_size", [] { return btsnd_hcic_ble_read_white_list_size(); },
       "0F 20 00"},
      {"ble_clear_white_list", [] { return btsnd_hcic_ble_clear_white_list(); }, "10 20 00"},
      {"ble_add_white_list", [&] { return btsnd_hcic_ble_add_white_list(1, kA); },
       "11 20 07 01 " + std::string(kAw)},
      {"ble_remove_from_white_list", [&] { return btsnd_hcic_ble_remove_from_white_list(1, kA); },
       "12 20 07 01 " + std::string(kAw)},
      {"ble_upd_ll_conn_params",
       [] { return btsnd_hcic_ble_upd_ll_conn_params(0x0080, 0x18, 0x28, 0, 0x1F4, 1, 2); },
       "13 20 0E 80 00 18 00 28 00 00 00 F4 01 01 00 02 00"},
      {"ble_set_host_chnl_class", [&] { return btsnd_hcic_ble_set_host_chnl_class(chnl5); },
       "14 20 05 01 02 03 04 05"},
      {"ble_read_chnl_map", [] { return btsnd_hcic_ble_read_chnl_map(0x0080); }, "15 20 02 80 00"},
      {"ble_read_remote_feat", [] { return btsnd_hcic_ble_read_remote_feat(0x0080); },
       "16 20 02 80 00"},
      {"ble_start_enc", [&] { return btsnd_hcic_ble_start_enc(0x0080, rnd, 0x1234, kKey); },
       "19 20 1C 80 00 A0 A1 A2 A3 A4 A5 A6 A7 34 12 " + std::string(kKeyFwd)},
      {"ble_ltk_req_reply", [&] { return btsnd_hcic_ble_ltk_req_reply(0x0080, kKey); },
       "1A 20 12 80 00 " + std::string(kKeyFwd)},
      {"ble_ltk_req_neg_reply", [] { return btsnd_hcic_ble_ltk_req_neg_reply(0x0080); },
       "1B 20 02 80 00"},
      {"ble_read_supported_states", [] { return btsnd_hcic_ble_read_supported_states(); },
       "1C 20 00"},
      {"ble_read_host_supported", [] { return btsnd_hcic_ble_read_host_supported(); }, "6C 0C 00"},
      {"ble_write_host_supported", [] { return btsnd_hcic_ble_write_host_supported(1, 0); },
       "6D 0C 02 01 00"},
      {"ble_receiver_test", [] { return btsnd_hcic_ble_receiver_test(5); }, "1D 20 01 05"},
      {"ble_transmitter_test", [] { return btsnd_hcic_ble_transmitter_test(5, 37, 2); },
       "1E 20 03 05 25 02"},
      {"ble_test_end", [] { return btsnd_hcic_ble_test_end(); }, "1F 20 00"},
      {"ble_rc_param_req_reply",
       [] { return btsnd_hcic_ble_rc_param_req_reply(0x0080, 6, 12, 0, 500, 1, 2); },
       "20 20 0E 80 00 06 00 0C 00 00 00 F4 01 01 00 02 00"},
      {"ble_rc_param_req_neg_reply",
       [] { return btsnd_hcic_ble_rc_param_req_neg_reply(0x0080, 0x3B); }, "21 20 03 80 00 3B"},
      {"ble_set_data_length", [] { return btsnd_hcic_ble_set_data_length(0x0080, 251, 2120); },
       "22 20 06 80 00 FB 00 48 08"},
      {"ble_read_dflt_data_length", [] { return btsnd_hcic_ble_read_dflt_data_length(); },
       "23 20 00"},
      {"ble_write_dflt_data_length",
       [] { return btsnd_hcic_ble_write_dflt_data_length(251, 2120); }, "24 20 04 FB 00 48 08"},
      {"ble_add_device_resolving_list",
       [&] { return btsnd_hcic_ble_add_device_resolving_list(1, kA, kKey, c); },
       "27 20 27 01 " + A(std::string(kKeyFwd) + " " + kKeyFwd)},
      {"ble_rm_device_resolving_list",
       [&] { return btsnd_hcic_ble_rm_device_resolving_list(1, kA); },
       "28 20 07 01 " + std::string(kAw)},
      {"ble_clear_resolving_list", [] { return btsnd_hcic_ble_clear_resolving_list(); },
       "29 20 00"},
      {"ble_read_resolving_list_size", [] { return btsnd_hcic_ble_read_resolving_list_size(); },
       "2A 20 00"},
      {"ble_read_resolvable_addr_peer",
       [&] { return btsnd_hcic_ble_read_resolvable_addr_peer(1, kA); },
       "2B 20 07 01 " + std::string(kAw)},
      {"ble_read_resolvable_addr_local",
       [&] { return btsnd_hcic_ble_read_resolvable_addr_local(1, kA); },
       "2C 20 07 01 " + std::string(kAw)},
      {"ble_set_addr_resolution_enable",
       [] { return btsnd_hcic_ble_set_addr_resolution_enable(1); }, "2D 20 01 01"},
      {"ble_set_rand_priv_addr_timeout",
       [] { return btsnd_hcic_ble_set_rand_priv_addr_timeout(900); }, "2E 20 02 84 03"},
      {"ble_read_phy", [] { return btsnd_hcic_ble_read_phy(0x0080); }, "30 20 02 80 00"},
      {"ble_set_default_phy", [] { return btsnd_hcic_ble_set_default_phy(0, 3, 3); },
       "31 20 03 00 03 03"},
      {"ble_set_phy", [] { return btsnd_hcic_ble_set_phy(0x0080, 0, 2, 2, 0); },
       "32 20 07 80 00 00 02 02 00 00"},
  };
  for (auto &row : rows) {
    // Emptied for each row so that the size check below means exactly one command per call, and
    // entry 0 is this row's.
    g_q.clear();
    // A refused call or a wrong queue size ends the whole test, because g_q[0] may not exist then.
    // Wrong bytes are only reported, and the remaining rows still run.
    ASSERT_TRUE(row.call()) << row.name;
    ASSERT_EQ(g_q.size(), 1u) << row.name;
    EXPECT_EQ(Hex(g_q[0].bytes), Hex(H(row.expect))) << row.name;
    // No row uses a completion slot, so the command must start right behind the header.
    EXPECT_EQ(g_q[0].offset, 0) << row.name;
    EXPECT_EQ(g_q[0].ctrl, 0) << row.name;
  }
}

// Covers input that is too long or too short for a command's fixed fields. The queue is not
// emptied between the cases, so each one has a fixed index, 0 to 5, and their order matters.
TEST_F(HcicTest, LengthLimitsAndPadding) {
  /* Twelve keys: eleven are sent. */
  BD_ADDR a[12];
  LINK_KEY k[12];
  for (int i = 0; i < 12; i++) {
    // Fills each address and key with its own value, so the twelve pairs are all different.
    memset(a[i], i, 6);
    memset(k[i], 0x40 + i, 16);
  }
  ASSERT_TRUE(btsnd_hcic_write_stored_key(12, a, k));
  ASSERT_EQ(g_q.size(), 1u);
  // The length field is one byte, so at most 255 parameter bytes fit. Eleven keys need 1 + 11 * 22
  // = 243, while twelve would need 265. The 3 is the opcode and the length byte.
  EXPECT_EQ(g_q[0].bytes.size(), 3u + 243);
  EXPECT_EQ(g_q[0].bytes[2], 243);
  // The count must be the number of keys really sent, not the 12 asked for, or the controller
  // would read past the parameters.
  EXPECT_EQ(g_q[0].bytes[3], 11);
  /* A 300-character name: its first 248 bytes, no terminator. */
  std::string name(300, 'n');
  ASSERT_TRUE(btsnd_hcic_change_name((const UINT8 *)name.c_str()));
  EXPECT_EQ(g_q[1].bytes.size(), 3u + 248);
  EXPECT_EQ(g_q[1].bytes[2], 248);
  EXPECT_EQ(g_q[1].bytes.back(), 'n');
  /* A short name: terminated, the rest zero (no stale pool bytes). */
  ASSERT_TRUE(btsnd_hcic_change_name((const UINT8 *)"zivo"));
  EXPECT_EQ(Bytes(g_q[2].bytes.begin() + 3, g_q[2].bytes.begin() + 8), H("7A 69 76 6F 00"));
  // The name field has a fixed 248 bytes; 4 letters and the terminator leave 243 to be cleared.
  EXPECT_EQ(Bytes(g_q[2].bytes.begin() + 8, g_q[2].bytes.end()), Bytes(243, 0));
  /* Advertising data of 40 bytes: the first 31 with length 31; short data zero-padded. */
  UINT8 adv[40];
  for (int i = 0; i < 40; i++)
    adv[i] = (UINT8)(i + 1);
  ASSERT_TRUE(btsnd_hcic_ble_set_adv_data(40, adv));
  // The parameters are one length byte and a fixed 31 bytes of data, so this is 32 for the short
  // data below as well.
  EXPECT_EQ(g_q[3].bytes[2], 32);
  EXPECT_EQ(g_q[3].bytes[3], 31);
  // Data starts at index 4, so index 34 holds the 31st data byte, whose value is 31. This shows
  // that the cut keeps the front of the data.
  EXPECT_EQ(g_q[3].bytes[3 + 31], 31);
  ASSERT_TRUE(btsnd_hcic_ble_set_adv_data(3, adv));
  EXPECT_EQ(Bytes(g_q[4].bytes.begin() + 3, g_q[4].bytes.begin() + 7), H("03 01 02 03"));
  // 31 bytes of field less the 3 given. The source array has nonzero bytes after those three, so
  // copying too much would show here.
  EXPECT_EQ(Bytes(g_q[4].bytes.begin() + 7, g_q[4].bytes.end()), Bytes(28, 0));
  /* An event filter condition of 253 bytes fills the parameters; a longer one is refused. */
  UINT8 cond[255];
  memset(cond, 0x5A, sizeof(cond));
  // The two filter type bytes and 253 bytes of condition make exactly 255, the most a one-byte
  // length can state. With 254 the sum would be 256, which does not fit.
  ASSERT_TRUE(btsnd_hcic_set_event_filter(1, 0, cond, 253));
  ASSERT_EQ(g_q.size(), 6u);
  EXPECT_EQ(g_q[5].bytes.size(), 3u + 255);
  EXPECT_EQ(g_q[5].bytes[2], 255);
  EXPECT_EQ(g_q[5].bytes.back(), 0x5A);
  for (UINT8 len : {254, 255})
    EXPECT_FALSE(btsnd_hcic_set_event_filter(1, 0, cond, len)) << int(len);
  // Still six: the two refused calls must not have queued anything, not even a shortened command.
  EXPECT_EQ(g_q.size(), 6u);
}

// Covers commands that carry their completion function in front of the command bytes. Each must
// move the offset past the slot and set only the member that matches its type of callback.
TEST_F(HcicTest, CompletionSlotCommands) {
  static int hits;
  // The unary plus turns the lambda into a plain function pointer. That works only without
  // captures, which is why hits is static. The functions serve as values to compare; the test does
  // not call them.
  tBTM_RAND_ENC_CB *cb = +[](tBTM_RAND_ENC *) { hits++; };
  tBTM_VSC_CMPL_CB *vsc = +[](tBTM_VSC_CMPL *) { hits++; };
  // The key is deliberately shorter than its 16-byte field: the expected bytes have six zeros
  // after 0A, then the full plaintext from B0 to BF.
  UINT8 key[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, pt[16];
  for (int i = 0; i < 16; i++)
    pt[i] = (UINT8)(0xB0 + i);
  ASSERT_TRUE(btsnd_hcic_ble_encrypt(key, 10, pt, 16, cb));
  ASSERT_EQ(g_q.size(), 1u);
  EXPECT_EQ(g_q[0].offset, HCIC_CPLT_SLOT_SIZE);
  EXPECT_EQ(g_q[0].cback.p_rand_enc, cb);
  // The other member has to be null, since it would otherwise hold leftover pool bytes that look
  // like a second callback.
  EXPECT_EQ(g_q[0].cback.p_vsc, nullptr);
  EXPECT_EQ(Hex(g_q[0].bytes),
            Hex(H("17 20 20 01 02 03 04 05 06 07 08 09 0A 00 00 00 00 00 00 B0 B1 B2 B3 B4 B5 "
                  "B6 B7 B8 B9 BA BB BC BD BE BF")));
  ASSERT_TRUE(btsnd_hcic_ble_rand(cb));
  EXPECT_EQ(g_q[1].offset, HCIC_CPLT_SLOT_SIZE);
  EXPECT_EQ(g_q[1].cback.p_rand_enc, cb);
  // Without parameters the command is just the opcode and a length of 0, but the slot is still
  // there.
  EXPECT_EQ(g_q[1].bytes, H("18 20 00"));
  /* Vendor opcode 0x004E leaves as 0xFC4E, with the caller's function in the slot. */
  BT_HDR *p = (BT_HDR *)GKI_getbuf(64);
  UINT8 data[3] = {1, 2, 3};
  // Here the caller supplies the buffer, which must have room for the slot, the three header bytes
  // and the data. It belongs to the builder from this call on, so the test does not free it.
  btsnd_hcic_vendor_spec_cmd(p, 0x004E, 3, data, vsc);
  EXPECT_EQ(g_q[2].bytes, H("4E FC 03 01 02 03"));
  EXPECT_EQ(g_q[2].offset, HCIC_CPLT_SLOT_SIZE);
  EXPECT_EQ(g_q[2].cback.p_vsc, vsc);
  EXPECT_EQ(g_q[2].cback.p_rand_enc, nullptr);
}

// Checks the btm calls made beside the commands. The two paging commands go through
// btm_acl_paging, a disconnect reports that it is under way, and a reset makes two calls: it
// resets paging first and then clears the disconnecting state.
TEST_F(HcicTest, PagingDisconnectAndResetHooks) {
  btsnd_hcic_create_conn(kA, 0, 0, 0, 0, 0);
  btsnd_hcic_rmt_name_req(kA, 0, 0, 0);
  btsnd_hcic_disconnect(1, 0x13);
  btsnd_hcic_reset(0);
  EXPECT_EQ(g_btm, (std::vector<std::string>{"paging", "paging", "discing", "reset_paging",
                                             "not_discing"}));
}

TEST_F(HcicTest, NoBufferNoCommand) {
  // With a limit of 0 the command pool gives out no buffer, so each builder has to report FALSE to
  // its caller.
  zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, 0);
  EXPECT_FALSE(btsnd_hcic_reset(0));
  EXPECT_FALSE(btsnd_hcic_ble_set_adv_enable(1));
  EXPECT_FALSE(btsnd_hcic_ble_rand(nullptr));
  EXPECT_TRUE(g_q.empty());
  // The reset must not run its hooks when it cannot be sent; the paging and disconnecting state
  // would otherwise be cleared although no reset reached the controller.
  EXPECT_TRUE(g_btm.empty());
}

// Checks that the four-byte ACL header is written into the free space in front of the payload, so
// the payload itself is not moved.
TEST_F(HcicTest, AclDataGetsItsHeader) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(64);
  // The caller must leave at least four bytes free before the data. Twelve are free here, and the
  // builder moves the offset back to 8.
  p->offset = 12;
  p->len = 3;
  UINT8 *d = (UINT8 *)(p + 1) + 12;
  d[0] = 7;
  d[1] = 8;
  d[2] = 9;
  btsnd_hcic_data(p, 3, 0x0123, 2, 0);
  ASSERT_EQ(g_q.size(), 1u);
  // The flags share a 16-bit field with the handle: 0x0123 with 2 in bits 12 and 13 is 0x2123,
  // sent as 23 21. The data length follows as 03 00 and does not count the header.
  EXPECT_EQ(g_q[0].bytes, H("23 21 03 00 07 08 09"));
  EXPECT_EQ(g_q[0].offset, 8);
  EXPECT_EQ(g_data_evt[0], 0x2100);
}

// The response data is already in the buffer when the builder is called, and only the bytes in
// front of it are filled in.
TEST_F(HcicTest, ExtInquiryResponseFillsTheCallersBuffer) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_CMD_POOL_ID);
  UINT8 *d = (UINT8 *)(p + 1);
  // Data starts at index 4, which leaves room for two opcode bytes, the length and the one-byte
  // flag passed as 1. Data placed any earlier would be overwritten by them.
  for (int i = 0; i < 240; i++)
    d[4 + i] = (UINT8)i;
  btsnd_hcic_write_ext_inquiry_response(p, 1);
  ASSERT_EQ(g_q.size(), 1u);
  EXPECT_EQ(g_q[0].bytes.size(), 244u);
  // The length F1 is 241, the flag byte and 240 bytes of data, and the total is 244 with opcode
  // and length. The final 00 is the first data byte, still in its place.
  EXPECT_EQ(Bytes(g_q[0].bytes.begin(), g_q[0].bytes.begin() + 5), H("52 0C F1 01 00"));
  // The last data byte, 239, shows that the whole response is counted in the length.
  EXPECT_EQ(g_q[0].bytes.back(), 239);
}

}  // namespace
