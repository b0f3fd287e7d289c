/* The message access client's requests: the message each posts to the module, with the texts
 * and parameters it carries copied into the message. The system manager is replaced here, so
 * the posted messages are collected as they leave. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/ma/bta_mce_ci.h"
#include "bta/ma/bta_mce_int.h"
#include "bta/sys/bta_sys_ci.h"
#include "fake_gki.h"
#include "pool_drain.h"

namespace {
// Collects what the client's request functions and call-ins send, by defining the system manager's
// functions here so that messages end in a list and are not dispatched. A test makes a call, takes
// the newest message through Last and checks its event, its `layer_specific` and its fields. The
// list owns the messages until TearDown frees them, so pointers from Last stay usable through the
// whole test. Later tests take the pool's buffers away to check the refusals, or pass a posted
// listing request on to the code that turns it into header parameters.
std::vector<BT_HDR *> posted;
// One list logs both directions in order: registering adds the id, deregistering adds it with the
// top bit set. For id 27 that is 27 and then 0x80 | 27 = 155.
std::vector<UINT8> registered;
}  // namespace

void bta_sys_sendmsg(void *p_msg) {
  posted.push_back((BT_HDR *)p_msg);
}
void bta_sys_register(UINT8 id, const tBTA_SYS_REG *) {
  registered.push_back(id);
}
void bta_sys_deregister(UINT8 id) {
  registered.push_back((UINT8)(0x80 | id));
}
/* The call-ins' answers: posted as messages are (what the pools cannot carry is kept by the real
 * system manager, not here). */
void *bta_sys_ci_getbuf(UINT16 size, UINT16 event, UINT16 layer_specific, tBTA_SYS_CI_KEY) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(size);
  if (p != nullptr) {
    // Clearing the buffer makes fields that a call-in does not fill read as zero.
    memset(p, 0, size);
    p->event = event;
    p->layer_specific = layer_specific;
  }
  return p;
}
// Answers join the same list as requests, so Last finds both.
void bta_sys_ci_send(void *p_msg) {
  bta_sys_sendmsg(p_msg);
}
// Messages stop in `posted`, so no test here reaches the handler and its result does not matter.
BOOLEAN bta_mce_hdl_event(BT_HDR *) {
  return TRUE;
}

namespace {

class MceApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    // The lists are globals and outlast a test. The pointers in `posted` were freed by the
    // previous TearDown and must be dropped before anything reads them.
    posted.clear();
    registered.clear();
  }
  void TearDown() override {
    // The messages are freed before the count, so a buffer still out was lost by the code under
    // test.
    for (BT_HDR *p : posted)
      GKI_freebuf(p);
    EXPECT_EQ(0, zivo::fake::Outstanding());
  }
  // Checks and returns the newest message only. The cast is unchecked, so the caller must name the
  // type that belongs to the event. An empty list fails the test and gives null. EXPECT is used
  // because the ASSERT macros return without a value and do not compile in a function that returns
  // one.
  template <typename T>
  T *Last(UINT16 event, UINT16 layer_specific = 0) {
    EXPECT_FALSE(posted.empty());
    if (posted.empty())
      return nullptr;
    EXPECT_EQ(event, posted.back()->event);
    EXPECT_EQ(layer_specific, posted.back()->layer_specific);
    return (T *)posted.back();
  }
};

TEST_F(MceApiTest, EnableRegistersModuleAndDisableDeregisters) {
  BTA_MceEnable(nullptr, 7);
  EXPECT_EQ(7, Last<tBTA_MCE_API_ENABLE>(BTA_MCE_API_ENABLE_EVT)->app_id);
  BTA_MceDisable();
  Last<BT_HDR>(BTA_MCE_API_DISABLE_EVT);
  EXPECT_EQ((std::vector<UINT8>{27, 0x80 | 27}), registered);
  // The literal numbers pin the event values. Each has the registered id in its high byte: 27 *
  // 256 = 6912, and 6912 + 33 = 6945. An event inserted before one of these would shift it and
  // fail here.
  EXPECT_EQ(6945, BTA_MCE_API_ENABLE_EVT);
  EXPECT_EQ(6937, BTA_MCE_RSP_TOUT_EVT);
  EXPECT_EQ(6951, BTA_MCE_API_CLOSE_ALL_EVT);
}

TEST_F(MceApiTest, TextsTravelInsideTheMessage) {
  std::string folder = "telecom/msg/inbox";
  tBTA_MA_MSG_LIST_FILTER_PARAM filter{};
  filter.max_list_cnt = 10;
  filter.list_start_offset = 5;
  strcpy(filter.originator, "Ann");
  BTA_MceGetMsgList(0x21, folder.c_str(), &filter);
  folder[0] = 'X';  // the caller's text may change after the call
  auto *p_list = Last<tBTA_MCE_API_LIST>(BTA_MCE_API_LIST_EVT, 0x21);
  EXPECT_STREQ("telecom/msg/inbox", p_list->p_folder);
  // The filter is reached through a pointer in the message, while its count and offset are also
  // copied into fields of the request.
  ASSERT_NE(nullptr, p_list->p_param);
  EXPECT_STREQ("Ann", p_list->p_param->originator);
  EXPECT_EQ(10, p_list->max_list_count);
  EXPECT_EQ(5, p_list->list_start_offset);
  EXPECT_EQ(BTA_MCE_LIST_MSG, p_list->list_type);

  // Without a filter the request falls back to a count of 0xFFFF and offset 0, the pair that
  // ListingParameters shows to put nothing in the header.
  BTA_MceGetMsgList(0x21, nullptr, nullptr);
  p_list = Last<tBTA_MCE_API_LIST>(BTA_MCE_API_LIST_EVT, 0x21);
  EXPECT_STREQ("", p_list->p_folder);
  EXPECT_EQ(nullptr, p_list->p_param);
  EXPECT_EQ(0xFFFF, p_list->max_list_count);
  EXPECT_EQ(0, p_list->list_start_offset);

  BTA_MceSetFolder(0x22, BTA_MA_DIR_NAV_UP_ONE_LVL, "");
  auto *p_sf = Last<tBTA_MCE_API_SETFOLDER>(BTA_MCE_API_CHDIR_EVT, 0x22);
  EXPECT_EQ(nullptr, p_sf->p_dir);
  EXPECT_EQ(BTA_MA_DIR_NAV_UP_ONE_LVL, p_sf->flag);
  BTA_MceSetFolder(0x22, BTA_MA_DIR_NAV_ROOT_OR_DOWN_ONE_LVL, "msg");
  EXPECT_STREQ("msg", Last<tBTA_MCE_API_SETFOLDER>(BTA_MCE_API_CHDIR_EVT, 0x22)->p_dir);

  std::string name = "draft", outbox = "outbox";
  tBTA_MA_PUSH_MSG_PARAM push{&outbox[0], &name[0], 1, BTA_MA_PARAM_UNSET, BTA_MA_CHARSET_UTF_8};
  BTA_McePushMsg(0x23, &push);
  // Both texts are overwritten after the call, so the checks below pass only if the message holds
  // its own copies.
  name[0] = outbox[0] = 'X';
  auto *p_push = Last<tBTA_MCE_API_PUSH_MSG>(BTA_MCE_API_PUSH_EVT, 0x23);
  EXPECT_STREQ("draft", p_push->param.p_msg_name);
  EXPECT_STREQ("outbox", p_push->param.p_folder);
  EXPECT_EQ(1, p_push->param.transparent);
  EXPECT_EQ(BTA_MA_PARAM_UNSET, p_push->param.retry);
  // Without a message name nothing of the caller's is kept.
  push.p_msg_name = nullptr;
  // The request is still posted, only with a null name.
  BTA_McePushMsg(0x23, &push);
  EXPECT_EQ(nullptr, Last<tBTA_MCE_API_PUSH_MSG>(BTA_MCE_API_PUSH_EVT, 0x23)->param.p_msg_name);
}

TEST_F(MceApiTest, SessionRequestsCarryTheirParameters) {
  BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  // No session exists yet, so an open is identified by address and instance and `layer_specific`
  // stays 0; requests within a session carry their handle there.
  BTA_MceOpen(addr, 3, 0x12);
  auto *p_open = Last<tBTA_MCE_API_OPEN>(BTA_MCE_API_OPEN_EVT);
  EXPECT_EQ(0, memcmp(addr, p_open->bd_addr, BD_ADDR_LEN));
  EXPECT_EQ(3, p_open->mas_inst_id);
  EXPECT_EQ(0x12, p_open->sec_mask);

  tBTA_MA_GET_MSG_PARAM get{
      TRUE, {0, 0, 0, 0, 0, 0, 1, 0x2a}, BTA_MA_CHARSET_UTF_8, BTA_MA_FRAC_REQ_NO};
  BTA_MceGetMsg(0x31, &get);
  auto *p_get = Last<tBTA_MCE_API_GET_MSG>(BTA_MCE_API_GET_MSG_EVT, 0x31);
  // The comparison covers the whole structure, so a field added to it is checked as well.
  EXPECT_EQ(0, memcmp(&get, &p_get->param, sizeof(get)));
  // Null parameters are accepted and travel as an all-zero structure.
  BTA_MceGetMsg(0x31, nullptr);
  tBTA_MA_GET_MSG_PARAM zero{};
  EXPECT_EQ(0, memcmp(&zero, &Last<tBTA_MCE_API_GET_MSG>(BTA_MCE_API_GET_MSG_EVT, 0x31)->param,
                      sizeof(zero)));

  BTA_MceSetMsgStatus(0x32, get.handle, BTA_MA_STS_INDTR_DELETE, 1);
  auto *p_sts = Last<tBTA_MCE_API_SET_STS>(BTA_MCE_API_SET_STS_EVT, 0x32);
  // Index 7 is the last byte of the handle, so the match shows that it was copied to its end.
  EXPECT_EQ(0x2a, p_sts->msg_handle[7]);
  EXPECT_EQ(BTA_MA_STS_INDTR_DELETE, p_sts->indicator);
  EXPECT_EQ(1, p_sts->value);

  // The name is longer than the field on purpose: 35 characters are kept, which cuts it after
  // "thirty-f". Comparing the field as a string also needs the terminator behind them.
  BTA_MceMnStart(0x10, "A service name longer than thirty-five characters", 0x7F);
  auto *p_start = Last<tBTA_MCE_API_MN_START>(BTA_MCE_API_START_EVT);
  EXPECT_EQ(std::string("A service name longer than thirty-five characters").substr(0, 35),
            p_start->servicename);
  EXPECT_FALSE(p_start->use_srm);
  EXPECT_EQ(0x7Fu, p_start->mce_local_features);

  BTA_MceClose(0x33);
  Last<BT_HDR>(BTA_MCE_API_CLOSE_EVT, 0x33);
  // An abort names the peer and the instance, as an open does, where a close takes the session
  // handle.
  BTA_MceAbort(addr, 2);
  EXPECT_EQ(2, Last<tBTA_MCE_API_ABORT>(BTA_MCE_API_ABORT_EVT)->mas_inst_id);
}

TEST_F(MceApiTest, CallInsPostTheAnswers) {
  // The open answer carries its control block index in the body and leaves `layer_specific` at 0,
  // while the write and read answers below put their last argument there. The descriptor -1 is
  // passed on unchanged.
  bta_mce_ci_open(1, -1, BTA_MA_STATUS_OK, 0, BTA_MCE_CI_OPEN_EVT, 3);
  auto *p_open = Last<tBTA_MCE_CI_OPEN_EVT>(BTA_MCE_CI_OPEN_EVT);
  EXPECT_EQ(1, p_open->ccb_idx);
  EXPECT_EQ(-1, p_open->fd);
  EXPECT_EQ(3, p_open->inst_id);
  EXPECT_EQ(nullptr, p_open->p_file);
  bta_mce_ci_write_msg(BTA_MA_STATUS_FAIL, BTA_MCE_CI_WRITE_EVT, 0x41);
  EXPECT_EQ(BTA_MA_STATUS_FAIL, Last<tBTA_MCE_CI_WRITE_EVT>(BTA_MCE_CI_WRITE_EVT, 0x41)->status);
  // End of file and a byte count travel together, so the last piece of a message can still report
  // its 1000 bytes.
  bta_mce_ci_read_upload_msg(BTA_MA_STATUS_EOF, 1000, BTA_MCE_CI_READ_EVT, 0x42);
  auto *p_read = Last<tBTA_MCE_CI_READ_EVT>(BTA_MCE_CI_READ_EVT, 0x42);
  EXPECT_EQ(1000, p_read->num_read);
  EXPECT_EQ(BTA_MA_STATUS_EOF, p_read->status);
}

TEST_F(MceApiTest, NoBufferNoMessage) {
  zivo::fake::SetGetbufFails(true);
  BTA_MceGetFolderList(1, 10, 5);
  BTA_MceUpdateInbox(1);
  EXPECT_TRUE(posted.empty());
  zivo::fake::SetGetbufFails(false);
}

// Every request that no buffer carried says so and posts nothing, so that the server module
// does not wait for an event that cannot come; an enable that was not posted leaves the module
// unregistered, a disable that was not posted leaves it registered. With buffers back the next
// request is posted.
TEST_F(MceApiTest, ARequestThatFindsNoBufferSaysSoAndPostsNothing) {
  BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  tBTA_MA_GET_MSG_PARAM get{};
  tBTA_MA_MSG_LIST_FILTER_PARAM filter{};
  std::string name = "draft", outbox = "outbox";
  tBTA_MA_PUSH_MSG_PARAM push{&outbox[0], &name[0], 1, BTA_MA_PARAM_UNSET, BTA_MA_CHARSET_UTF_8};
  {
    // The drain lives only in this block. The buffers are back once it is destroyed, which the
    // successful requests after the block depend on.
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceEnable(nullptr, 7));
    EXPECT_TRUE(registered.empty());
    // A disable that was not posted must not deregister either, so the log stays empty.
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceDisable());
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceMnStart(0x10, "MNS", 0x7F));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceMnStop());
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceMnClose(0x30));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceDiscover(addr));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceOpen(addr, 3, 0));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceClose(0x31));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceCloseAll());
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceAbort(addr, 3));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceNotifReg(0x31, BTA_MA_NOTIF_ON));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceUpdateInbox(0x31));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceSetFolder(0x31, BTA_MA_DIR_NAV_UP_ONE_LVL, "msg"));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceGetFolderList(0x31, 10, 0));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceGetMsgList(0x31, "inbox", &filter));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceGetMsg(0x31, &get));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceGetMASInstanceInfo(0x31, 3));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceSetMsgStatus(0x31, get.handle, BTA_MA_STS_INDTR_READ, 1));
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_McePushMsg(0x31, &push));
  }
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(registered.empty());
  EXPECT_EQ(BTA_SUCCESS, BTA_MceUpdateInbox(0x31));
  Last<BT_HDR>(BTA_MCE_API_UPD_INBOX_EVT, 0x31);
  /* An enable refused while the module is enabled leaves it registered. */
  EXPECT_EQ(BTA_SUCCESS, BTA_MceEnable(nullptr, 7));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_MceEnable(nullptr, 7));
  }
  // Exactly one entry is left: the enable that was posted registered once, and the refused one
  // neither registered again nor added 0x80 | 27.
  EXPECT_EQ(std::vector<UINT8>{27}, registered);
}

}  // namespace

namespace {

/* The application parameters of a listing request as they go into the header: tag, length,
 * value, in order. */
std::vector<UINT8> ListParams(tBTA_MCE_API_LIST *p_list) {
  // The triplets point to their values, so the buffer has to stay in scope until the loop below
  // has copied them.
  tBTA_MCE_LIST_PARAM_BUF buf;
  UINT8 n = bta_mce_list_params(p_list, &buf);
  std::vector<UINT8> out;
  for (UINT8 i = 0; i < n; i++) {
    out.push_back(buf.triplets[i].tag);
    out.push_back(buf.triplets[i].len);
    out.insert(out.end(), buf.triplets[i].p_array, buf.triplets[i].p_array + buf.triplets[i].len);
  }
  return out;
}

TEST_F(MceApiTest, ListingParameters) {
  BTA_MceGetFolderList(1, 10, 5);
  // Each parameter is a tag, a length and a value with the high byte first, so the count 10
  // becomes 01 02 00 0A.
  EXPECT_EQ((std::vector<UINT8>{0x01, 0x02, 0x00, 0x0A, 0x02, 0x02, 0x00, 0x05}),
            ListParams(Last<tBTA_MCE_API_LIST>(BTA_MCE_API_LIST_EVT, 1)));
  // A count of 0xFFFF and an offset of 0 ask for no limit, and both parameters are left out.
  BTA_MceGetFolderList(1, 0xFFFF, 0);
  EXPECT_TRUE(ListParams(Last<tBTA_MCE_API_LIST>(BTA_MCE_API_LIST_EVT, 1)).empty());
  BTA_MceGetMsgList(1, "inbox", nullptr);
  EXPECT_TRUE(ListParams(Last<tBTA_MCE_API_LIST>(BTA_MCE_API_LIST_EVT, 1)).empty());

  tBTA_MA_MSG_LIST_FILTER_PARAM f{};
  // The two bytes differ, so a swapped byte order would show in the header.
  f.max_list_cnt = 0x0102;
  f.list_start_offset = 3;
  f.subject_length = 20;
  f.parameter_mask = 0x00010203;
  f.msg_mask = 0x04;
  strcpy(f.period_begin, "20261215T000000");
  strcpy(f.period_end, "20261216T000000");
  f.read_status = 1;
  strcpy(f.recipient, "Bo");
  strcpy(f.originator, "Al");
  f.pri_status = 2;
  BTA_MceGetMsgList(1, "inbox", &f);
  std::vector<UINT8> got = ListParams(Last<tBTA_MCE_API_LIST>(BTA_MCE_API_LIST_EVT, 1));
  std::vector<UINT8> tags;
  // Each step passes tag, length and value: the first parameter has length 2, so the next tag is
  // at 0 + 2 + 2 = 4. The bound keeps the length byte inside the vector. The tags are expected in
  // the order sent, which is not ascending, as 0x13 and 0x10 come before 0x03.
  for (size_t i = 0; i + 1 < got.size(); i += 2 + got[i + 1])
    tags.push_back(got[i]);
  EXPECT_EQ((std::vector<UINT8>{0x01, 0x02, 0x13, 0x10, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}),
            tags);
  // The first four parameters take 4 + 4 + 3 + 6 = 17 bytes.
  std::vector<UINT8> head(got.begin(), got.begin() + 17);
  EXPECT_EQ((std::vector<UINT8>{0x01, 2, 0x01, 0x02, 0x02, 2, 0x00, 0x03, 0x13, 1, 20, 0x10, 4,
                                0x00, 0x01, 0x02, 0x03}),
            head);
  // A string can be searched although it contains zeros. A period is 15 characters and its zero,
  // hence length 0x10; the 17 below counts tag, length and the 15 characters. The literals are
  // split because a hex escape takes in every hex digit after it, and the 2 of the date would
  // become part of \x10.
  std::string text(got.begin(), got.end());
  // Period texts carry their terminating zero, recipient and originator do not.
  EXPECT_NE(std::string::npos, text.find(std::string("\x04\x10"
                                                     "20261215T000000",
                                                     17) +
                                         '\0'));
  // The split before Bo and Al has the same reason, since B and A are hex digits too. The run also
  // shows that recipient, originator and priority follow each other with nothing between them.
  EXPECT_NE(std::string::npos, text.find("\x07\x02"
                                         "Bo\x08\x02"
                                         "Al\x09\x01\x02"));

  // An empty filter still sends the read status.
  tBTA_MA_MSG_LIST_FILTER_PARAM empty{};
  // The count has to be set, as 0xFFFF and not 0 is the value that leaves it out.
  empty.max_list_cnt = 0xFFFF;
  BTA_MceGetMsgList(1, "inbox", &empty);
  EXPECT_EQ((std::vector<UINT8>{0x06, 1, 0}),
            ListParams(Last<tBTA_MCE_API_LIST>(BTA_MCE_API_LIST_EVT, 1)));
}

}  // namespace
