// The health service record as the SDP database holds it (read back as bytes and parsed with
// the peer's SDP helpers), and the search of a peer's health records through the real SDP
// client: the test plays the peer's SDP server on the channel the client opens.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bta_hl_sample_app.h"
#include "bta_hl_test_util.h"
#include "gki/gki.h"

namespace {

namespace s = zivo::sdp;
using hltest::HlTest;
using hltest::kPeerA;
using s::Bytes;

// Copies by length, not up to a terminator, so a zero inside the string is kept:
// `std::string("Maker", 6)` gives six bytes, the last one zero.
Bytes Str(const std::string &t) {
  return Bytes(t.begin(), t.end());
}

/* ---- the local record ---- */

class HlRecordTest : public HlTest {
 protected:
  tBTA_HL_APP_CB *p_acb_ = nullptr;
  void SetUp() override {
    HlTest::SetUp();
    // The base fixture's SetUp has to run first. The first argument, 0, is the application index
    // the tests later hand to bta_hl_sdp_register.
    p_acb_ = App(0, 1, 1);
    HlSampleApp(p_acb_);
  }
  /* The record's attribute list as the server would send it, parsed. */
  static s::Element Read(UINT32 handle) {
    UINT8 buf[2048] = {};
    // Goes in as the capacity of buf and comes back as the record's length, which is why the bytes
    // are taken from off to off + len.
    INT32 len = sizeof(buf);
    INT32 off = SDP_ReadRecord(handle, buf, &len); /* where the record starts in buf */
    EXPECT_GE(off, 0);
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed read is
    // reported by the EXPECT and an empty element goes back to the caller.
    if (off < 0)
      return s::Element();
    Bytes b(buf + off, buf + off + len);
    s::Element e;
    EXPECT_TRUE(s::ParseWhole(b, &e));
    return e;
  }
  /* Twelve or thirteen data types, each with a 35-character description. */
  void ManyTypes(int n) {
    tBTA_HL_SUP_FEATURE *p = &p_acb_->sup_feature;
    // The count takes in slot 0, which holds no endpoint here: endpoints 1 to 4 need a count of 5.
    p->num_of_mdeps = 5;
    for (int i = 1; i <= 4; i++) {
      p->mdep[i].mdep_id = (UINT8)i;
      // Resetting the counts lets a test call this twice. The loop below appends at the count, so
      // leftovers from a first call would add to the second.
      p->mdep[i].mdep_cfg.num_of_mdep_data_types = 0;
    }
    for (int k = 0; k < n; k++) {
      // Deals the types out in turn over endpoints 1 to 4. Twelve types give three to each; the
      // thirteenth (k = 12) is the fourth of endpoint 1.
      tBTA_HL_MDEP_CFG *c = &p->mdep[1 + k % 4].mdep_cfg;
      tBTA_HL_MDEP_DATA_TYPE_CFG *d = &c->data_cfg[c->num_of_mdep_data_types++];
      d->data_type = (UINT16)(0x1000 + k);
      // 33 equal letters, one digit and "Z" make 35 characters, different for each k: k = 0 gives
      // 33 times 'a', then "0Z". The zero stored at index 35 makes it 36 bytes.
      std::string t = std::string(33, 'a' + k) + std::to_string(k % 10) + "Z";
      memcpy(d->desp, t.data(), 35);
      d->desp[35] = 0;
    }
  }
};

TEST_F(HlRecordTest, SourceAndSinkRecord) {
  std::string name35(35, 'N');
  // No terminator is copied, yet the published name must come out as 36 bytes with a zero at the
  // end, as checked below.
  memcpy(p_acb_->srv_name, name35.data(), 35);
  strcpy(p_acb_->provider_name, "Maker");
  ASSERT_EQ(bta_hl_sdp_register(0), BTA_HL_STATUS_OK);
  ASSERT_NE(p_acb_->sdp_handle, 0u);
  // The sample application has both roles, so both service classes are announced, source before
  // sink.
  EXPECT_EQ(hlfake::F().added_uuids, (std::vector<uint16_t>{0x1401, 0x1402}));

  s::Element rec = Read(p_acb_->sdp_handle);
  // A missing attribute yields two marker bytes instead of a null dereference, so the comparison
  // fails with a readable value. Found values exclude the element's own header, hence SeqContents
  // around the expected sequences.
  auto value = [&](uint16_t id) {
    const s::Element *e = s::FindAttr(rec, id);
    return e ? e->value : Bytes{0xDE, 0xAD};
  };
  EXPECT_EQ(value(0x0001), s::SeqContents(s::Seq({s::Uuid16(0x1401), s::Uuid16(0x1402)})));
  EXPECT_EQ(value(0x0004),
            s::SeqContents(s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(0x1001)}),
                                   s::Seq({s::Uuid16(0x001E), s::Uint16(0x0100)})})));
  // The data PSM sits one sequence level deeper than the control PSM in 0x0004: this attribute is
  // a list of protocol lists.
  EXPECT_EQ(value(0x000D),
            s::SeqContents(s::Seq({s::Seq(
                {s::Seq({s::Uuid16(0x0100), s::Uint16(0x1003)}), s::Seq({s::Uuid16(0x001F)})})})));
  EXPECT_EQ(value(0x0009),
            s::SeqContents(s::Seq({s::Seq({s::Uuid16(0x1400), s::Uint16(0x0100)})})));
  EXPECT_EQ(value(0x0005), s::SeqContents(s::Seq({s::Uuid16(0x1002)})));
  EXPECT_EQ(value(0x0301), Bytes{0x01});
  EXPECT_EQ(value(0x0302), Bytes{0x06});
  Bytes name = value(0x0100);
  // Must stop the test on a mismatch, since back() on an empty vector is undefined.
  ASSERT_EQ(name.size(), 36u);
  EXPECT_EQ(name.back(), 0);
  EXPECT_EQ(s::FindAttr(rec, 0x0101), nullptr) << "an empty description is left out";
  // Texts are published with their terminator, so "Maker" takes six bytes.
  EXPECT_EQ(value(0x0102), Str(std::string("Maker", 6)));
  // There is one element per data type, not per endpoint, so endpoint 1 appears twice. Its second
  // type has no description and the text item is left out altogether: that element's contents are
  // 7 bytes (2 + 3 + 2) against 15 with a five-letter description, which adds a two-byte header,
  // five letters and a zero.
  Bytes want = {0x35, 0x0F, 0x08, 0x01, 0x09, 0x10, 0x04, 0x08, 0x00, 0x25, 0x06, 'E', 'C', 'G',
                '0',  '1',  0x00, 0x35, 0x07, 0x08, 0x01, 0x09, 0x10, 0x07, 0x08, 0x00, 0x35,
                0x0F, 0x08, 0x02, 0x09, 0x10, 0x08, 0x08, 0x01, 0x25, 0x06, 'S',  'c',  'a',
                'l',  'e',  0x00};
  EXPECT_EQ(value(0x0200), want);
}

// A sink is published whatever the advertise flag says, while a source on its own needs the flag.
// Without it registration still reports OK but creates no record and leaves the handle at zero.
TEST_F(HlRecordTest, RoleMasks) {
  struct Case {
    UINT8 mask;
    bool advertise;
    std::vector<uint16_t> classes; /* empty: no record */
  } cases[] = {
      {BTA_HL_MDEP_ROLE_MASK_SINK, false, {0x1402}},
      {BTA_HL_MDEP_ROLE_MASK_SOURCE, true, {0x1401}},
      {BTA_HL_MDEP_ROLE_MASK_SOURCE, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mask) << " " << c.advertise);
    hlfake::F().added_uuids.clear();
    // Clears the previous round's handle, so that a zero after the call shows that no record was
    // made this time.
    p_acb_->sdp_handle = 0;
    p_acb_->sup_feature.app_role_mask = c.mask;
    p_acb_->sup_feature.advertize_source_sdp = c.advertise;
    EXPECT_EQ(bta_hl_sdp_register(0), BTA_HL_STATUS_OK);
    EXPECT_EQ(hlfake::F().added_uuids, c.classes);
    if (c.classes.empty()) {
      EXPECT_EQ(p_acb_->sdp_handle, 0u);
      continue;
    }
    std::vector<Bytes> uuids;
    for (uint16_t u : c.classes)
      uuids.push_back(s::Uuid16(u));
    s::Element rec = Read(p_acb_->sdp_handle);
    ASSERT_NE(s::FindAttr(rec, 0x0001), nullptr);
    EXPECT_EQ(s::FindAttr(rec, 0x0001)->value, s::SeqContents(s::SeqOf(uuids)));
    // Gives the record back before the next round, so rounds do not pile up records in the
    // database.
    SDP_DeleteRecord(p_acb_->sdp_handle);
  }
}

TEST_F(HlRecordTest, TwelveDataTypesFitThirteenFail) {
  ManyTypes(12);
  ASSERT_EQ(bta_hl_sdp_register(0), BTA_HL_STATUS_OK);
  s::Element rec = Read(p_acb_->sdp_handle);
  const s::Element *feat = s::FindAttr(rec, 0x0200);
  ASSERT_NE(feat, nullptr);
  // One element is 47 bytes: 2 of sequence header, 2 for the id, 3 for the data type, 2 for the
  // role, and 2 + 36 for the description. Twelve make 564; thirteen would need 611, which
  // registration refuses.
  EXPECT_EQ(feat->value.size(), 564u);
  ASSERT_EQ(feat->children.size(), 12u);
  EXPECT_EQ(feat->children[11].children[3].value.size(), 36u);
  // The first record has to go before the failing attempt, or the scan at the end would find it.
  SDP_DeleteRecord(p_acb_->sdp_handle);

  hlfake::F().added_uuids.clear();
  ManyTypes(13);
  EXPECT_EQ(bta_hl_sdp_register(0), BTA_HL_STATUS_SDP_FAIL);
  // The field still held the first record's handle, so zero here means the failing call reset it.
  EXPECT_EQ(p_acb_->sdp_handle, 0u);
  EXPECT_TRUE(hlfake::F().added_uuids.empty());
  UINT8 buf[16];
  INT32 len = sizeof(buf);
  // The handle is already cleared and cannot tell which record to look for, so the whole range of
  // possible handles from 0x10000 is probed. SDP_ReadRecord gives -1 for a handle without a
  // record.
  for (UINT32 h = 0x10000; h < 0x10000 + SDP_MAX_RECORDS; h++)
    EXPECT_EQ(SDP_ReadRecord(h, buf, &len), -1) << "no record left behind";
}

TEST_F(HlRecordTest, FullDatabase) {
  // With the database full, no record can be created at all. That has its own status, apart from
  // the SDP_FAIL of a record that could not be filled in.
  for (int i = 0; i < SDP_MAX_RECORDS; i++)
    SDP_CreateRecord();
  EXPECT_EQ(bta_hl_sdp_register(0), BTA_HL_STATUS_SDP_NO_RESOURCE);
  EXPECT_EQ(p_acb_->sdp_handle, 0u);
}

TEST_F(HlRecordTest, UpdateRebuildsSlotZerosRecord) {
  ASSERT_EQ(bta_hl_sdp_register(0), BTA_HL_STATUS_OK);
  UINT32 handle = p_acb_->sdp_handle;
  /* Another client application's endpoint in slot 4; slot 3 unused. */
  p_acb_->sup_feature.mdep[4].mdep_id = 4;
  // num_of_mdeps stays at 3, so this endpoint can reach the record only if the builder looks at
  // slots beyond the count.
  p_acb_->sup_feature.mdep[4].mdep_cfg.mdep_role = BTA_HL_MDEP_ROLE_SINK;
  p_acb_->sup_feature.mdep[4].mdep_cfg.num_of_mdep_data_types = 1;
  p_acb_->sup_feature.mdep[4].mdep_cfg.data_cfg[0] = {0x100F, 10, 10, ""};
  // The argument 7 is not the application's index 0, and still the record of application 0 is the
  // one rebuilt, under its old handle.
  EXPECT_EQ(bta_hl_sdp_update(7), BTA_HL_STATUS_OK);
  EXPECT_EQ(p_acb_->sdp_handle, handle);
  s::Element rec = Read(handle);
  const s::Element *feat = s::FindAttr(rec, 0x0200);
  ASSERT_NE(feat, nullptr);
  // Two types from endpoint 1, one from endpoint 2 and one from endpoint 4; the unused slot 3 adds
  // no element.
  ASSERT_EQ(feat->children.size(), 4u);
  EXPECT_EQ(feat->children[3].children[0].UintValue(), 4u);
  EXPECT_EQ(feat->children[3].children[1].UintValue(), 0x100Fu);
}

/* ---- the peer search ---- */

s::Hdp PeerHdp(uint16_t ctrl_psm, const std::string &name) {
  s::Hdp h;
  h.ctrl_psm = ctrl_psm;
  // The data PSM follows from the control PSM, so a test can tell records apart by one number:
  // 0x1011 goes with 0x1013.
  h.data_psm = (uint16_t)(ctrl_psm + 2);
  h.name = name;
  h.desc = "Scale";
  h.provider = "Maker";
  // Each entry is id, data type, role and description. Role 0 is a source and 1 a sink; the empty
  // text exercises the path for a missing description.
  h.mdeps = {{1, 0x1004, 0, "ECG01"}, {2, 0x1007, 1, ""}};
  return h;
}

// Replaces the attribute if the record has it, otherwise inserts it before the first larger id,
// because SDP lists attributes in ascending order of id. The value is an already encoded element
// and may be malformed on purpose.
void SetAttr(s::Record &r, uint16_t id, const Bytes &v) {
  for (auto &a : r.attrs)
    if (a.first == id) {
      a.second = v;
      return;
    }
  auto it = r.attrs.begin();
  while (it != r.attrs.end() && it->first < id)
    ++it;
  r.attrs.insert(it, {id, v});
}

// Returns right after erasing, as the erase invalidates the iterator. A record without the
// attribute is left unchanged.
void DropAttr(s::Record &r, uint16_t id) {
  for (auto it = r.attrs.begin(); it != r.attrs.end(); ++it)
    if (it->first == id) {
      r.attrs.erase(it);
      return;
    }
}

// Fixture for searches against a scripted peer. Serve wraps Run with a regular SDP server over a
// list of records; tests that need odd replies pass Run their own answer function.
class HlQueryTest : public HlTest {
 protected:
  tBTA_HL_MCL_CB *p_mcb_ = nullptr;
  void SetUp() override {
    HlTest::SetUp();
    App(0, 1, 1);
    p_mcb_ = Mcl(0, 0, kPeerA, 1);
  }
  /* Runs a search to its end; the peer answers each request with `answer`. */
  void Run(UINT8 oper, UINT8 mdl_idx, const std::function<Bytes(const Bytes &)> &answer) {
    // Set here because the tests skip the code that would start the operation; the end of the
    // search must put it back to zero, which is checked below.
    p_mcb_->sdp_oper = oper;
    ASSERT_EQ(bta_hl_init_sdp(oper, 0, 0, mdl_idx), BTA_HL_STATUS_OK);
    uint16_t cid = sdpfake::g.next_cid;
    tL2CAP_APPL_INFO &reg = sdpfake::g.reg;
    // The client sends its first request only once the channel is connected and configured in both
    // directions, so these three callbacks have to come before the answering loop.
    reg.pL2CA_ConnectCfm_Cb(cid, 0);
    tL2CAP_CFG_INFO peer = {}, ok = {};
    reg.pL2CA_ConfigInd_Cb(cid, &peer);
    reg.pL2CA_ConfigCfm_Cb(cid, &ok);
    // An answer may make the client ask again for the rest of a long reply. The limit of 32 rounds
    // keeps a client that never finishes from hanging the test.
    for (int i = 0; i < 32 && !sdpfake::g.sent.empty(); i++) {
      Bytes req = sdpfake::g.sent.front().second;
      // The request is copied and taken off the queue before the answer is delivered, since
      // Receive can add the next request to the same queue.
      sdpfake::g.sent.erase(sdpfake::g.sent.begin());
      sdpfake::Receive(cid, answer(req));
    }
    ASSERT_EQ(sdpfake::g.disconnect_reqs.size(), 1u);
    // Emptied so that another Run in the same test again expects exactly one disconnect request.
    sdpfake::g.disconnect_reqs.clear();
    // Confirming the disconnect finishes the search; the database, the operation and the callback
    // slots are expected to be free from here on.
    reg.pL2CA_DisconnectCfm_Cb(cid, 0);
    EXPECT_EQ(p_mcb_->p_db, nullptr);
    EXPECT_EQ(p_mcb_->sdp_oper, 0);
    for (const tBTA_HL_SDP_CB &scb : bta_hl_cb.scb)
      EXPECT_FALSE(scb.in_use);
  }
  void Serve(UINT8 oper, UINT8 mdl_idx, const std::vector<s::Record> &records) {
    Run(oper, mdl_idx, [&](const Bytes &req) { return s::AnswerRequest(records, req); });
  }
  // strnlen returns 36 when it meets no zero in the first 36 bytes, so a smaller result proves the
  // text ends inside them.
  static bool Terminated(const char *field) { return strnlen(field, 36) < 36; }
};

TEST_F(HlQueryTest, FourRecordsYieldThree) {
  std::string name30(30, 'Q');
  std::vector<s::Record> recs = {
      s::HdpRecord(0x10001, PeerHdp(0x1001, name30)), s::HdpRecord(0x10002, PeerHdp(0x1011, "B")),
      s::HdpRecord(0x10003, PeerHdp(0x1021, "C")), s::HdpRecord(0x10004, PeerHdp(0x1031, "D"))};
  Serve(BTA_HL_SDP_OP_SDP_QUERY_CURRENT, BTA_HL_NO_MDL_IDX, recs);
  // The last value is FALSE for a search of the current application and TRUE for SDP_QUERY_NEW.
  // Running out of room for the fourth record does not turn the search into a failure.
  EXPECT_EQ(Posted(), (std::vector<Msg>{{BTA_HL_SDP_QUERY_OK_EVT, 0, 0, FALSE}}));
  EXPECT_TRUE(zivo::fake::HasTrace("No more spaces for SDP recs max_rec_cnt=3"));
  const tBTA_HL_SDP &r = p_mcb_->sdp;
  ASSERT_EQ(r.num_recs, 3);
  // Service texts are cut to 21 characters, so 21 of the 30 letters remain.
  EXPECT_EQ(std::string(r.sdp_rec[0].srv_name), name30.substr(0, 21));
  EXPECT_EQ(std::string(r.sdp_rec[0].srv_desp), "Scale");
  EXPECT_EQ(std::string(r.sdp_rec[0].provider_name), "Maker");
  EXPECT_EQ(r.sdp_rec[0].ctrl_psm, 0x1001);
  EXPECT_EQ(r.sdp_rec[0].data_psm, 0x1003);
  EXPECT_EQ(r.sdp_rec[0].mcap_sup_proc, 0x06);
  ASSERT_EQ(r.sdp_rec[0].num_mdeps, 2);
  EXPECT_EQ(r.sdp_rec[0].mdep_cfg[0].mdep_id, 1);
  EXPECT_EQ(r.sdp_rec[0].mdep_cfg[0].data_type, 0x1004);
  EXPECT_EQ(r.sdp_rec[0].mdep_cfg[0].mdep_role, 0);
  EXPECT_EQ(std::string(r.sdp_rec[0].mdep_cfg[0].mdep_desp), "ECG01");
  EXPECT_EQ(r.sdp_rec[0].mdep_cfg[1].mdep_role, 1);
  EXPECT_EQ(std::string(r.sdp_rec[0].mdep_cfg[1].mdep_desp), "");
  // The missing description is traced, but the endpoint is still counted and the search succeeds.
  EXPECT_TRUE(zivo::fake::HasTrace("bta_hl_sdp_cback Incorrect Mdep[1] Description (Null ptr)"));
  EXPECT_EQ(r.sdp_rec[2].ctrl_psm, 0x1021);
}

TEST_F(HlQueryTest, DatabaseFullParsesAsSuccess) {
  s::Record rec = s::HdpRecord(0x10001, PeerHdp(0x1001, "A"));
  std::vector<Bytes> items;
  // On the wire an attribute list is flat, with ids and values alternating, so the pairs are
  // unrolled in that order.
  for (const auto &a : rec.attrs) {
    items.push_back(s::Uint16(a.first));
    items.push_back(a.second);
  }
  /* The second record's attribute id is one byte: the client stops there with the first kept. */
  Run(BTA_HL_SDP_OP_CCH_INIT, BTA_HL_NO_MDL_IDX, [&](const Bytes &req) {
    // The reply must carry the transaction id of the request it answers.
    s::ParsedPdu pdu = s::ParsePdu(req);
    return s::AttrRsp(0x07, pdu.tid, s::Seq({s::SeqOf(items), s::Seq({s::Uint8(1), s::Uint8(2)})}),
                      s::NoCont());
  });
  EXPECT_EQ(Posted(), (std::vector<Msg>{{BTA_HL_CCH_SDP_OK_EVT, 0, 0, FALSE}}));
  EXPECT_EQ(p_mcb_->sdp.num_recs, 1);
  EXPECT_EQ(p_mcb_->sdp.sdp_rec[0].ctrl_psm, 0x1001);
}

TEST_F(HlQueryTest, SecondRecordWithoutProcedures) {
  s::Hdp second = PeerHdp(0x1011, "Second");
  second.procedures.reset();
  Serve(BTA_HL_SDP_OP_SDP_QUERY_NEW, BTA_HL_NO_MDL_IDX,
        {s::HdpRecord(0x10001, PeerHdp(0x1001, "First")), s::HdpRecord(0x10002, second)});
  EXPECT_EQ(Posted(), (std::vector<Msg>{{BTA_HL_SDP_QUERY_OK_EVT, 0, 0, TRUE}}));
  EXPECT_TRUE(zivo::fake::HasTrace("MCAP SUP PROC not found"));
  const tBTA_HL_SDP &r = p_mcb_->sdp;
  // The second record is counted although its parsing stopped at the procedures: PSMs and name are
  // filled in, procedures and endpoints stay zero. When such a record is the only one, the search
  // fails, as the malformed records test shows.
  ASSERT_EQ(r.num_recs, 2);
  EXPECT_EQ(r.sdp_rec[1].ctrl_psm, 0x1011);
  EXPECT_EQ(r.sdp_rec[1].data_psm, 0x1013);
  EXPECT_EQ(std::string(r.sdp_rec[1].srv_name), "Second");
  EXPECT_EQ(r.sdp_rec[1].mcap_sup_proc, 0);
  EXPECT_EQ(r.sdp_rec[1].num_mdeps, 0);
}

TEST_F(HlQueryTest, OutcomeEvents) {
  struct Case {
    const char *what;
    UINT8 oper;
    bool records; /* the peer has a good record */
    bool close_pending, abort_pending;
    // Zero turns a data channel search into an echo test; other values lead to a normal open.
    UINT8 local_mdep_id;
    UINT16 event;
  } cases[] = {
      {"control channel", BTA_HL_SDP_OP_CCH_INIT, true, false, false, 0, BTA_HL_CCH_SDP_OK_EVT},
      {"control channel closing", BTA_HL_SDP_OP_CCH_INIT, true, true, false, 0,
       BTA_HL_CCH_SDP_FAIL_EVT},
      {"control channel, nothing found", BTA_HL_SDP_OP_CCH_INIT, false, false, false, 0,
       BTA_HL_CCH_SDP_FAIL_EVT},
      {"data channel", BTA_HL_SDP_OP_DCH_OPEN_INIT, true, false, false, 1, BTA_HL_DCH_OPEN_EVT},
      {"echo test", BTA_HL_SDP_OP_DCH_OPEN_INIT, true, false, false, 0, BTA_HL_DCH_ECHO_TEST_EVT},
      {"data channel aborted", BTA_HL_SDP_OP_DCH_OPEN_INIT, true, false, true, 1,
       BTA_HL_DCH_SDP_FAIL_EVT},
      {"reconnect", BTA_HL_SDP_OP_DCH_RECONNECT_INIT, true, false, false, 1,
       BTA_HL_DCH_RECONNECT_EVT},
      {"reconnect, nothing found", BTA_HL_SDP_OP_DCH_RECONNECT_INIT, false, false, false, 1,
       BTA_HL_DCH_SDP_FAIL_EVT},
      {"query, nothing found", BTA_HL_SDP_OP_SDP_QUERY_NEW, false, false, false, 0,
       BTA_HL_SDP_QUERY_FAIL_EVT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    p_mcb_->close_pending = c.close_pending;
    // Data link 3 is the index given to Serve, and it must come back in the posted event for the
    // data channel operations.
    tBTA_HL_MDL_CB *p_dcb = Mdl(0, 0, 3, 0);
    p_dcb->local_mdep_id = c.local_mdep_id;
    p_dcb->peer_mdep_role = BTA_HL_MDEP_ROLE_SOURCE;
    // Two bits are set so that the check at the end can show that the pending one is cleared while
    // the local one survives.
    p_dcb->abort_oper = c.abort_pending ? (BTA_HL_ABORT_PENDING_MASK | BTA_HL_ABORT_LOCAL_MASK) : 0;
    std::vector<s::Record> recs;
    if (c.records)
      recs.push_back(s::HdpRecord(0x10001, PeerHdp(0x1001, "A")));
    else
      recs.push_back(s::DiRecord(0x10001, 1, 2, 3));
    // no
    Serve(c.oper, 3, recs);
    std::vector<Msg> posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].event, c.event);
    EXPECT_EQ(posted[0].app_idx, 0);
    EXPECT_EQ(posted[0].mcl_idx, 0);
    if (c.oper == BTA_HL_SDP_OP_DCH_OPEN_INIT || c.oper == BTA_HL_SDP_OP_DCH_RECONNECT_INIT) {
      EXPECT_EQ(posted[0].third, 3);
    }
    EXPECT_EQ(p_dcb->abort_oper, c.abort_pending ? BTA_HL_ABORT_LOCAL_MASK : 0)
        << "the held-back abort bit is cleared";
  }
}

TEST_F(HlQueryTest, DataChannelSearchTakesThePeersRoleOnly) {
  tBTA_HL_MDL_CB *p_dcb = Mdl(0, 0, 1, 0);
  p_dcb->local_mdep_id = 1;
  p_dcb->peer_mdep_role = BTA_HL_MDEP_ROLE_SINK;
  s::Hdp source = PeerHdp(0x1001, "Source"), sink = PeerHdp(0x1011, "Sink");
  sink.classes = {0x1402};
  Serve(BTA_HL_SDP_OP_DCH_OPEN_INIT, 1,
        {s::HdpRecord(0x10001, source), s::HdpRecord(0x10002, sink)});
  EXPECT_EQ(Posted(), (std::vector<Msg>{{BTA_HL_DCH_OPEN_EVT, 0, 0, 1}}));
  ASSERT_EQ(p_mcb_->sdp.num_recs, 1);
  EXPECT_EQ(std::string(p_mcb_->sdp.sdp_rec[0].srv_name), "Sink");
}

TEST_F(HlQueryTest, FailedSearchKeepsThePreviousResult) {
  p_mcb_->sdp.num_recs = 1;
  p_mcb_->sdp.sdp_rec[0].ctrl_psm = 0x1234;
  Run(BTA_HL_SDP_OP_CCH_INIT, BTA_HL_NO_MDL_IDX,
      [](const Bytes &req) { return s::ErrorRsp(s::ParsePdu(req).tid, 0x0003); });
  EXPECT_EQ(Posted(), (std::vector<Msg>{{BTA_HL_CCH_SDP_FAIL_EVT, 0, 0, FALSE}}));
  EXPECT_EQ(p_mcb_->sdp.num_recs, 1);
  EXPECT_EQ(p_mcb_->sdp.sdp_rec[0].ctrl_psm, 0x1234);
}

TEST_F(HlQueryTest, SearchSlots) {
  /* Seven searches hold every slot: the eighth gets none and its database is released. */
  UINT8 idx;
  for (int i = 0; i < BTA_HL_NUM_SDP_CBACKS; i++)
    ASSERT_EQ(bta_hl_allocate_spd_cback(BTA_HL_SDP_OP_CCH_INIT, 0, (UINT8)i, 0, &idx),
              bta_hl_sdp_cback_arr[i]);
  p_mcb_->p_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(BTA_HL_DISC_SIZE);
  EXPECT_EQ(bta_hl_init_sdp(BTA_HL_SDP_OP_CCH_INIT, 0, 0, 0), BTA_HL_STATUS_SDP_NO_RESOURCE);
  EXPECT_EQ(p_mcb_->p_db, nullptr);
  EXPECT_EQ(p_mcb_->sdp_cback, nullptr);
  EXPECT_TRUE(zivo::fake::HasTrace("No scb is available to allocate"));
  for (UINT8 i = 0; i < BTA_HL_NUM_SDP_CBACKS; i++)
    bta_hl_deallocate_spd_cback(i);

  /* A search the client refuses frees its slot and database. */
  sdpfake::g.next_cid = 0;
  EXPECT_EQ(bta_hl_init_sdp(BTA_HL_SDP_OP_CCH_INIT, 0, 0, 0), BTA_HL_STATUS_FAIL);
  EXPECT_EQ(p_mcb_->p_db, nullptr);
  EXPECT_FALSE(bta_hl_cb.scb[0].in_use);

  /* No pool buffer for the database. */
  sdpfake::g.next_cid = 0x40;
  zivo::fake::SetGetbufFails(true);
  EXPECT_EQ(bta_hl_init_sdp(BTA_HL_SDP_OP_CCH_INIT, 0, 0, 0), BTA_HL_STATUS_NO_RESOURCE);
  zivo::fake::SetGetbufFails(false);
  EXPECT_FALSE(bta_hl_cb.scb[0].in_use);
}

/* Peer records the parser must survive: every text ends inside its field and nothing is read
 * past an attribute (the sanitizers watch the reads). */
TEST_F(HlQueryTest, MalformedPeerRecords) {
  std::string long40(40, 'L');
  struct Case {
    const char *what;
    std::function<void(s::Record &)> edit;
    bool ok;
    const char *trace;
    std::function<void(const tBTA_HL_SDP_REC &)> check;
  } cases[] = {
      {"an element of another type",
       [](s::Record &r) {
         SetAttr(r, 0x0200,
                 s::Seq({s::Seq({s::Uint8(1), s::Uint16(0x1004), s::Uint8(0)}), s::Uint8(5)}));
       },
       false, "HDP supported feature list fill failed", nullptr},
      {"features not a sequence", [](s::Record &r) { SetAttr(r, 0x0200, s::Uint8(5)); }, false,
       "HDP supported feature list fill failed", nullptr},
      {"no features", [](s::Record &r) { DropAttr(r, 0x0200); }, false,
       "HDP supported feature list not found", nullptr},
      {"items of unexpected sizes and types",
       [](s::Record &r) {
         SetAttr(r, 0x0200,
                 s::Seq({s::Seq(
                     {s::Uint16(0x0102), s::Uint32(0x00011004), s::Text("role"), s::Uint8(7)})}));
       },
       true, "Incorrect Mdep[0] Description (Null ptr)",
       [](const tBTA_HL_SDP_REC &r) {
         ASSERT_EQ(r.num_mdeps, 1);
         EXPECT_EQ(r.mdep_cfg[0].mdep_id, 0x02);
         EXPECT_EQ(r.mdep_cfg[0].data_type, 0x1004);
         EXPECT_EQ(r.mdep_cfg[0].mdep_role, 0);
         EXPECT_EQ(r.mdep_cfg[0].mdep_desp[0], 0);
       }},
      {"description longer than 35",
       [&](s::Record &r) {
         SetAttr(r, 0x0200,
                 s::Seq({s::Seq({s::Uint8(1), s::Uint16(0x1004), s::Uint8(0), s::Text(long40)})}));
       },
       true, nullptr,
       [&](const tBTA_HL_SDP_REC &r) {
         EXPECT_EQ(std::string(r.mdep_cfg[0].mdep_desp), long40.substr(0, 35));
       }},
      {"unterminated description",
       [](s::Record &r) {
         SetAttr(r, 0x0200,
                 s::Seq({s::Seq({s::Uint8(1), s::Uint16(0x1004), s::Uint8(1), s::Text("ABC")})}));
       },
       true, nullptr,
       [](const tBTA_HL_SDP_REC &r) {
         EXPECT_EQ(std::string(r.mdep_cfg[0].mdep_desp), "ABC");
         EXPECT_EQ(r.mdep_cfg[0].mdep_role, 1);
       }},
      {"description as a sequence, truncated and empty elements",
       [](s::Record &r) {
         SetAttr(
             r, 0x0200,
             s::Seq({s::Seq({s::Uint8(4), s::Uint16(0x1010), s::Uint8(1), s::Seq({s::Text("x")})}),
                     s::Seq({s::Uint8(3)}), s::Seq({})}));
       },
       true, nullptr,
       [](const tBTA_HL_SDP_REC &r) {
         ASSERT_EQ(r.num_mdeps, 3);
         EXPECT_EQ(r.mdep_cfg[0].mdep_desp[0], 0);
         EXPECT_EQ(r.mdep_cfg[1].mdep_id, 3);
         EXPECT_EQ(r.mdep_cfg[1].data_type, 0);
         EXPECT_EQ(r.mdep_cfg[2].mdep_id, 0);
       }},
      {"more elements than are kept",
       [](s::Record &r) {
         std::vector<Bytes> e;
         for (int i = 0; i < 15; i++)
           e.push_back(s::Seq({s::Uint8((uint8_t)i), s::Uint16(0x1004), s::Uint8(0)}));
         SetAttr(r, 0x0200, s::SeqOf(e));
       },
       true, nullptr,
       [](const tBTA_HL_SDP_REC &r) {
         EXPECT_EQ(r.num_mdeps, 10);
         EXPECT_EQ(r.mdep_cfg[9].mdep_id, 9);
       }},
      {"names of other types and a long name",
       [&](s::Record &r) {
         SetAttr(r, 0x0100, s::Uint32(0x41424344));
         SetAttr(r, 0x0101, s::Seq({s::Text("nested")}));
         SetAttr(r, 0x0102, s::Text(long40 + long40 + long40));
       },
       true, nullptr,
       [&](const tBTA_HL_SDP_REC &r) {
         EXPECT_EQ(r.srv_name[0], 0);
         EXPECT_EQ(r.srv_desp[0], 0);
         EXPECT_EQ(std::string(r.provider_name), long40.substr(0, 21));
       }},
      {"procedures as a sequence", [](s::Record &r) { SetAttr(r, 0x0302, s::Seq({s::Uint8(6)})); },
       false, "MCAP SUP PROC not found", nullptr},
      {"procedures as a 16-bit number", [](s::Record &r) { SetAttr(r, 0x0302, s::Uint16(0x0600)); },
       true, nullptr, [](const tBTA_HL_SDP_REC &r) { EXPECT_EQ(r.mcap_sup_proc, 0x06); }},
      {"no data PSM", [](s::Record &r) { DropAttr(r, 0x000D); }, false, "Data PSM not found",
       nullptr},
      {"no control PSM", [](s::Record &r) { SetAttr(r, 0x0004, s::Seq({})); }, false,
       "Control PSM not found", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zivo::fake::ClearTraces();
    s::Record rec = s::HdpRecord(0x10001, PeerHdp(0x1001, "Name"));
    c.edit(rec);
    Serve(BTA_HL_SDP_OP_SDP_QUERY_CURRENT, BTA_HL_NO_MDL_IDX, {rec});
    std::vector<Msg> posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].event, c.ok ? BTA_HL_SDP_QUERY_OK_EVT : BTA_HL_SDP_QUERY_FAIL_EVT);
    if (c.trace) {
      EXPECT_TRUE(zivo::fake::HasTrace(c.trace));
    }
    const tBTA_HL_SDP_REC &r = p_mcb_->sdp.sdp_rec[0];
    EXPECT_TRUE(Terminated(r.srv_name) && Terminated(r.srv_desp) && Terminated(r.provider_name));
    for (const tBTA_HL_SDP_MDEP_CFG &m : r.mdep_cfg)
      EXPECT_TRUE(Terminated(m.mdep_desp));
    if (c.check)
      c.check(r);
  }
}

}  // namespace
