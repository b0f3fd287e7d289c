/* The server's phonebook server module over a faked phonebook server service: the service's
 * API and call-ins, the data channel and the control socket (sv_control_recorder.h) are
 * recorders, so that a test sees what the module asks of the service and what it answers its
 * client, and feeds it the service's events. The service's requests can be made to find no
 * buffer. */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bta/pb/bta_pbs_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/pb/zivo_sv_pbs.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "sv_module_test.h"
#include "udrv/uipc.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

/* What the client wrote on the data channel and the module has not read yet, and what the
 * last read or listing answer posted reported. */
std::deque<UINT8> fifo;
int read_bytes = -1, vlist_count = -1;

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_PbsEnable(tBTA_SEC, const char *, const char *, BOOLEAN, UINT8, const UINT8 *,
                          tBTA_PBS_CBACK *, UINT8, UINT32, UINT8) {
  return Call("Enable");
}
tBTA_STATUS BTA_PbsDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_PbsAuthRsp(const char *, const char *) {
  return Call("AuthRsp");
}
tBTA_STATUS BTA_PbsAccessRsp(tBTA_PBS_OPER, tBTA_PBS_ACCESS_TYPE, const char *) {
  return Call("AccessRsp");
}
/* The read and listing answers: their buffer is had, or not when the requests find none. */
BT_HDR *bta_pbs_ci_getbuf(void) {
  static BT_HDR msg;
  return zivo::fake::sv_service.posted == BTA_SUCCESS ? &msg : NULL;
}
void bta_pbs_ci_read_buf(BT_HDR *, int, UINT16 num_bytes_read, tBTA_PBS_CO_STATUS, BOOLEAN) {
  Call("CiRead");
  read_bytes = num_bytes_read;
}
void bta_pbs_ci_getvlist_buf(BT_HDR *, tBTA_PBS_CO_STATUS, BOOLEAN, UINT16 count) {
  Call("CiGetVList");
  vlist_count = count;
}
tBTA_STATUS bta_pbs_ci_getpbinfo(tBTA_PBS_OPER, tBTA_PBS_CO_STATUS, UINT16, UINT8, const UINT8 *,
                                 const UINT8 *, const UINT8 *) {
  return Call("CiGetPbInfo");
}

/* ---- the data channel ---- */
BOOLEAN UIPC_Open(tUIPC_CH_ID, tUIPC_RCV_CBACK *) {
  return TRUE;
}
void UIPC_Close(tUIPC_CH_ID) {}
UINT32 UIPC_Read(tUIPC_CH_ID, UINT16 *, UINT8 *p_buf, UINT32 len) {
  UINT32 n = 0;
  for (; n < len && !fifo.empty(); n++) {
    p_buf[n] = fifo.front();
    fifo.pop_front();
  }
  return n;
}

namespace {

/* A forwarded event: the module's flat record. */
struct Rec {
  UINT8 b[ZIVO_PBS_ACCESS_EVT_LEN] = {};
};

class SvPbs : public zivo::fake::SvModuleTest<zivo_sv_pbs_hdlr, zivo_sv_bta_pbs_evt_hdlr, Rec> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    fifo.clear();
    read_bytes = vlist_count = -1;
    zivo_sv_pbs_init();
    Enable(kOwner);
    Forget();
  }
  void TearDown() override {
    zivo_sv_pbs_client_disconnected(kOwner);
    SvModuleTest::TearDown();
  }
  /* The client's enable, posted and confirmed. */
  static void Enable(tZIVO_CLIENT_NB client) {
    Req(ZIVO_PBS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_PBS_ENABLE_LEN, 0), client);
    Evt(BTA_PBS_ENABLE_EVT, Rec{});
    ASSERT_EQ(0, Status(ZIVO_PBS_MSGID_ENABLE_CMD, client));
  }
  /* The server asks the owner for the data of `oper`, to be read into `place`. */
  static void DataReq(UINT8 oper, std::vector<UINT8> &place) {
    tZIVO_SV_PBS_CO_DATA_REQ req = {};
    req.rec[ZIVO_PBS_DQ_OPER] = oper;
    req.nbytes = (UINT16)place.size();
    req.p_buf = place.data();
    std::vector<UINT8> msg(ZIVO_SV_FWD_HDR_SIZE + sizeof(req));
    tZIVO_BTA_CO_MSG hdr = {};
    hdr.hdr.len = sizeof(req);
    memcpy(msg.data(), &hdr, sizeof(hdr));
    memcpy(msg.data() + ZIVO_SV_FWD_HDR_SIZE, &req, sizeof(req));
    zivo_sv_pbs_bta_co_evt_hdlr(ZIVO_SV_PBS_CO_DATA_REQ, (tZIVO_BTA_CO_MSG *)msg.data());
  }
  static std::vector<UINT8> DataRsp(UINT8 oper) {
    std::vector<UINT8> rsp(ZIVO_PBS_DATA_RSP_LEN, 0);
    rsp[ZIVO_PBS_DR_OPER] = oper;
    return rsp;
  }
};

// An authentication, access, data or phonebook information answer that no buffer carried is
// answered "no resources" and a data answer's place still waits; the same answer given again
// is posted.
TEST_F(SvPbs, ARequestNotPostedIsRefusedAndTheSameRequestAgainIsServed) {
  std::vector<UINT8> place(64);
  struct Case {
    UINT16 id;
    std::vector<UINT8> payload;
    std::string call;
  } cases[] = {
      {ZIVO_PBS_MSGID_AUTH_RSP_CMD, std::vector<UINT8>(ZIVO_PBS_AUTH_RSP_LEN, 0), "AuthRsp"},
      {ZIVO_PBS_MSGID_ACCESS_RSP_CMD, std::vector<UINT8>(ZIVO_PBS_ACCESS_RSP_LEN, 0), "AccessRsp"},
      {ZIVO_PBS_MSGID_DATA_RSP_CMD, DataRsp(BTA_PBS_OPER_PULL_PB), "CiRead"},
      {ZIVO_PBS_MSGID_DATA_RSP_CMD, DataRsp(BTA_PBS_OPER_PULL_VCARD_LIST), "CiGetVList"},
      {ZIVO_PBS_MSGID_PB_INFO_CMD, std::vector<UINT8>(ZIVO_PBS_PB_INFO_LEN, 0), "CiGetPbInfo"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    if (c.id == ZIVO_PBS_MSGID_DATA_RSP_CMD)
      DataReq(c.payload[ZIVO_PBS_DR_OPER], place);
    RefusedThenServed(c.id, c.payload, ZIVO_PBS_NO_RESOURCES, c.call);
  }
}

// A read or listing answer that no buffer carried takes nothing of what the client wrote on
// the data channel: the same answer asked again, the data not written again, fills the place
// with it whole.
TEST_F(SvPbs, AnAnswerNotPostedLeavesTheWrittenDataForTheSameAnswerAgain) {
  for (UINT8 oper : {(UINT8)BTA_PBS_OPER_PULL_PB, (UINT8)BTA_PBS_OPER_PULL_VCARD_LIST}) {
    SCOPED_TRACE(oper);
    BOOLEAN list = oper == BTA_PBS_OPER_PULL_VCARD_LIST;
    std::vector<UINT8> place(2 * ZIVO_PBS_VLIST_ENTRY_LEN, 0xEE);
    DataReq(oper, place);
    /* An object of 100 bytes, or one listing entry. */
    std::vector<UINT8> data(list ? ZIVO_PBS_VLIST_ENTRY_LEN : 100);
    for (size_t i = 0; i < data.size(); i++)
      data[i] = (UINT8)('a' + i % 26);
    fifo.assign(data.begin(), data.end());
    RefusedThenServed(ZIVO_PBS_MSGID_DATA_RSP_CMD, DataRsp(oper), ZIVO_PBS_NO_RESOURCES,
                      list ? "CiGetVList" : "CiRead");
    EXPECT_TRUE(fifo.empty());
    EXPECT_EQ(std::vector<UINT8>(data),
              std::vector<UINT8>(place.begin(), place.begin() + data.size()));
    if (list)
      EXPECT_EQ(1, vlist_count);
    else
      EXPECT_EQ((int)data.size(), read_bytes);
  }
}

// A disable that no buffer carried is refused and the session stays held: no other client
// takes the module and the owner is still served; the disable asked again frees it, and an
// enable that no buffer carried then takes no owner.
TEST_F(SvPbs, ADisableOrEnableNotPostedLeavesTheOwnerAsItWas) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_PBS_MSGID_DISABLE_CMD, std::vector<UINT8>(ZIVO_PBS_DISABLE_LEN, 0));
  EXPECT_EQ(ZIVO_PBS_NO_RESOURCES, Status(ZIVO_PBS_MSGID_DISABLE_CMD));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_PBS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_PBS_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_PBS_ALREADY_OWNED, Status(ZIVO_PBS_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_PBS_MSGID_AUTH_RSP_CMD, std::vector<UINT8>(ZIVO_PBS_AUTH_RSP_LEN, 0));
  EXPECT_EQ(0, Status(ZIVO_PBS_MSGID_AUTH_RSP_CMD));
  Req(ZIVO_PBS_MSGID_DISABLE_CMD, std::vector<UINT8>(ZIVO_PBS_DISABLE_LEN, 0));
  EXPECT_EQ(0, Status(ZIVO_PBS_MSGID_DISABLE_CMD));
  zivo::fake::SvRecorderReset();
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_PBS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_PBS_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_PBS_NO_RESOURCES, Status(ZIVO_PBS_MSGID_ENABLE_CMD, kOther));
  /* No confirmation is owed for it: the next enable event is the new owner's. */
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  zivo::fake::SvRecorderReset();
  Enable(kOwner);
  EXPECT_EQ(-1, Status(ZIVO_PBS_MSGID_ENABLE_CMD, kOther));
  EXPECT_EQ((std::vector<std::string>{"AuthRsp", "Disable", "Enable"}),
            zivo::fake::sv_service.calls);
}

}  // namespace
