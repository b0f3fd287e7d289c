// GOEP utilities: the SDP records of OBEX servers read back from the local database, the
// security record of a server channel, the result names, and the file-system answers posted to
// the stack task even when the pools are empty.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_gki.h"
#include "sdp_peer.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/goep/goep_api.h"
#include "stack/sdp/sdp_api.h"
#include "stack/sdp/sdp_int.h"

namespace {

using zivo::sdp::Bytes;
using zivo::sdp::Element;

class Goep : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    memset(&btm_cb, 0, sizeof(btm_cb));
    sdp_init();
  }
  void TearDown() override {
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0))
      GKI_freebuf(p);
  }
  /* The record as one attribute list (from the offset SDP_ReadRecord gives), parsed. */
  Element Record(UINT32 handle) {
    UINT8 buf[600];
    INT32 len = sizeof(buf);
    INT32 start = SDP_ReadRecord(handle, buf, &len);
    EXPECT_GE(start, 0);
    Element rec;
    EXPECT_TRUE(zivo::sdp::ParseWhole(Bytes(buf + start, buf + start + len), &rec));
    return rec;
  }
  /* The encoded bytes of an attribute value, or empty when absent. */
  Bytes Attr(const Element &rec, uint16_t id) {
    const Element *e = zivo::sdp::FindAttr(rec, id);
    if (e == nullptr)
      return {};
    Bytes b = {e->header};
    size_t len_bytes = e->header_len - 1;
    size_t n = e->value.size();
    for (size_t i = len_bytes; i > 0; i--)
      b.push_back((uint8_t)(n >> (8 * (i - 1))));
    b.insert(b.end(), e->value.begin(), e->value.end());
    return b;
  }
};

TEST_F(Goep, AnRfcommServerRecord) {
  UINT16 cls = 0x1106;
  UINT32 h = 0;
  ASSERT_EQ(GOEP_Register(nullptr, &h, 5, 1, &cls, 0x1106, 0), GOEP_SUCCESS);
  Element rec = Record(h);
  EXPECT_EQ(Attr(rec, 0x0001), (Bytes{0x35, 0x03, 0x19, 0x11, 0x06}));
  EXPECT_EQ(Attr(rec, 0x0004), (Bytes{0x35, 0x11, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19,
                                      0x00, 0x03, 0x08, 0x05, 0x35, 0x03, 0x19, 0x00, 0x08}));
  EXPECT_EQ(Attr(rec, 0x0100), Bytes{});  // no name
  EXPECT_EQ(Attr(rec, 0x0009), Bytes{});  // version 0: no profile descriptor
  EXPECT_EQ(Attr(rec, 0x0005), (Bytes{0x35, 0x03, 0x19, 0x10, 0x02}));
  // A name (with its terminator) and a profile version.
  char name[] = "OBEX File Transfer";
  UINT32 h2 = 0;
  ASSERT_EQ(GOEP_Register(name, &h2, 7, 1, &cls, 0x1106, 0x0102), GOEP_SUCCESS);
  Element rec2 = Record(h2);
  Bytes text = {0x25, 19};
  text.insert(text.end(), name, name + 19);
  EXPECT_EQ(Attr(rec2, 0x0100), text);
  EXPECT_EQ(Attr(rec2, 0x0009),
            (Bytes{0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x06, 0x09, 0x01, 0x02}));
  // Refused before anything is made.
  EXPECT_EQ(GOEP_Register(nullptr, &h, 0, 1, &cls, 0, 0), GOEP_INVALID_PARAM);
  EXPECT_EQ(GOEP_Register(nullptr, nullptr, 5, 1, &cls, 0, 0), GOEP_INVALID_PARAM);
}

TEST_F(Goep, AnL2capServerRecordCarriesItsPsm) {
  UINT16 cls = 0x1105;
  struct Case {
    UINT16 psm;
    tGOEP_ERRORS result;
  };
  for (const Case &c : std::vector<Case>{
           {0x1001, GOEP_SUCCESS}, {0x0101, GOEP_INVALID_PARAM}, {0x1000, GOEP_INVALID_PARAM}}) {
    UINT32 h = 0;
    EXPECT_EQ(GOEP_Register2(nullptr, &h, c.psm, 1, &cls, 0x1105, 0x0102), c.result) << c.psm;
    if (c.result != GOEP_SUCCESS)
      continue;
    Element rec = Record(h);
    EXPECT_EQ(Attr(rec, 0x0004),
              (Bytes{0x35, 0x0A, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x03, 0x19, 0x00, 0x08}));
    EXPECT_EQ(Attr(rec, 0x0200), (Bytes{0x09, 0x10, 0x01}));
  }
}

// A record that cannot be made whole is deleted, and the handle given back is cleared: the next
// record made takes the same handle, which a kept one would name (and a later clean-up delete).
TEST_F(Goep, ARecordNotMadeWholeLeavesNoHandle) {
  std::vector<UINT16> too_many(SDP_MAX_ATTR_FILTER_LEN / 3 + 1, 0x1105);
  for (bool over_l2cap : {false, true}) {
    SCOPED_TRACE(over_l2cap);
    UINT32 h = 0;
    tGOEP_ERRORS r =
        over_l2cap
            ? GOEP_Register2(nullptr, &h, 0x1001, (UINT8)too_many.size(), too_many.data(), 0, 0)
            : GOEP_Register(nullptr, &h, 5, (UINT8)too_many.size(), too_many.data(), 0, 0);
    EXPECT_EQ(GOEP_ERROR, r);
    EXPECT_EQ(0u, h);
    UINT16 cls = 0x1106;
    UINT32 other = 0;
    ASSERT_EQ(GOEP_SUCCESS, GOEP_Register(nullptr, &other, 7, 1, &cls, 0, 0));
    EXPECT_NE(nullptr, sdp_db_find_record(other));
  }
}

TEST_F(Goep, NoRecordLeftIsAResourceShortage) {
  UINT16 cls = 0x1105;
  UINT32 h = 1;
  tGOEP_ERRORS r = GOEP_SUCCESS;
  for (int i = 0; i < 100 && r == GOEP_SUCCESS; i++)
    r = GOEP_Register(nullptr, &h, 5, 1, &cls, 0, 0);
  EXPECT_EQ(r, GOEP_RESOURCES);
  EXPECT_EQ(h, 0u);
}

TEST_F(Goep, SecurityNameCutToTwentyOneCharacters) {
  char name[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters
  ASSERT_TRUE(GOEP_SetSecurityLevel(FALSE, name, 7, BTM_SEC_LVL_IN_AUTHENTICATE, 5));
  const tBTM_SEC_SERV_REC *found = nullptr;
  for (const tBTM_SEC_SERV_REC &r : btm_cb.sec_serv_rec)
    if (r.service_id == 7 && r.term_mx_chan_id == 5)
      found = &r;
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->term_service_name, "ABCDEFGHIJKLMNOPQRSTU");
  EXPECT_EQ(found->psm, 3);
  EXPECT_TRUE(GOEP_SetSecurityLevel(TRUE, nullptr, 8, 0, 6));
}

TEST_F(Goep, ErrorNames) {
  EXPECT_STREQ(GOEP_ErrorName(GOEP_SUCCESS), "GOEP_SUCCESS (0x00)");
  EXPECT_STREQ(GOEP_ErrorName(GOEP_INVALID_PARAM), "GOEP_INVALID_PARAM (0x03)");
  EXPECT_STREQ(GOEP_ErrorName(4), "UNKNOWN GOEP ERROR");
  void *p = nullptr;
  GOEP_FreeBuf(&p);
  GOEP_FreeBuf(nullptr);
  p = GKI_getbuf(10);
  GOEP_FreeBuf(&p);
  EXPECT_EQ(p, nullptr);
}

TEST_F(Goep, AnswersReachTheStackTaskWhateverThePoolsInOrder) {
  GOEP_Init();
  GOEP_OpenRsp(7, GOEP_OK, 1234, 0x3601);
  BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0);
  ASSERT_NE(p, nullptr);
  tGOEP_OPEN_RSP *open = (tGOEP_OPEN_RSP *)p;
  EXPECT_EQ(p->event, 0x3601);
  EXPECT_EQ(p->len, 0);
  EXPECT_EQ(open->fd, 7);
  EXPECT_EQ(open->file_size, 1234u);
  GKI_freebuf(p);
  // No buffer to be had, for more answers than a reserve of a few buffers would carry: each is
  // kept, and once the pools are back the stack task's settle run posts them all, in order.
  zivo::fake::SetGetbufFails(true);
  GOEP_ReadRsp(7, GOEP_EOF, 10, 0x3602);
  GOEP_WriteRsp(7, GOEP_ENOSPACE, 0x3603);
  GOEP_DirentryRsp(GOEP_EODIR, 0x3604);
  for (int i = 0; i < 4; i++)
    GOEP_WriteRsp(1, GOEP_OK, 0x3606);
  btu_process_pend();
  zivo::fake::SetGetbufFails(false);
  // An answer made while some are kept waits behind them.
  GOEP_OpenRsp(8, GOEP_OK, 1, 0x3607);
  btu_process_pend();
  std::vector<UINT16> events;
  while ((p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0)) != nullptr) {
    events.push_back(p->event);
    if (p->event == 0x3602) {
      EXPECT_EQ(((tGOEP_READ_RSP *)p)->status, GOEP_EOF);
      EXPECT_EQ(((tGOEP_READ_RSP *)p)->bytes_read, 10);
      EXPECT_EQ(((tGOEP_READ_RSP *)p)->fd, 7);
    }
    if (p->event == 0x3603) {
      EXPECT_EQ(((tGOEP_WRITE_RSP *)p)->status, GOEP_ENOSPACE);
    }
    GKI_freebuf(p);
  }
  EXPECT_EQ(events,
            (std::vector<UINT16>{0x3602, 0x3603, 0x3604, 0x3606, 0x3606, 0x3606, 0x3606, 0x3607}));
}

}  // namespace
