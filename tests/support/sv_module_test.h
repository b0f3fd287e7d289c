/* A server module's unit test over a faked application-layer service: what the module asked of
 * the service, in order, and what those requests return (BTA_NO_RESOURCES plays a request that
 * no buffer carried: it is not recorded; so does every request while the pools are held, as
 * pool_drain.h does, since the service's API takes a buffer for its message); and a fixture that
 * hands the module a client's requests and the service's events as the server task would. The
 * control socket is the one of sv_control_recorder.h. */
#ifndef ZIVO_TESTS_SUPPORT_SV_MODULE_TEST_H
#define ZIVO_TESTS_SUPPORT_SV_MODULE_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta/sys/bta_sys.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "server/sys/zivo_sv_owner.h"
#include "sv_control_recorder.h"

namespace zivo::fake {

struct SvService {
  std::vector<std::string> calls;
  tBTA_STATUS posted = BTA_SUCCESS;
  int budget = -1; /* how many more requests find a buffer; -1: no limit */
  tBTA_STATUS Call(const std::string &name) {
    if (posted != BTA_SUCCESS)
      return posted;
    if (budget == 0)
      return BTA_NO_RESOURCES;
    if (budget > 0)
      budget--;
    void *p_msg = GKI_getbuf(sizeof(BT_HDR));
    if (p_msg == NULL)
      return BTA_NO_RESOURCES;
    GKI_freebuf(p_msg);
    calls.push_back(name);
    return BTA_SUCCESS;
  }
};
inline SvService sv_service;

/* `Hdlr` is the module's request handler, `EvtHdlr` its event handler and `Rec` the service's
 * event record. */
template <void (*Hdlr)(tZIVO_CLIENT_NB, tZIVO_MSG_ID, UINT8 *, UINT16),
          void (*EvtHdlr)(UINT16, void *, UINT16), class Rec>
class SvModuleTest : public ::testing::Test {
 protected:
  static constexpr tZIVO_CLIENT_NB kOwner = 1, kOther = 2;
  void SetUp() override {
    Reset();
    sv_service = SvService();
    SvRecorderReset();
  }
  void TearDown() override { Reset(); }
  static void Req(UINT16 id, std::vector<UINT8> payload, tZIVO_CLIENT_NB client = kOwner) {
    Hdlr(client, id, payload.data(), (UINT16)payload.size());
  }
  static void Evt(UINT16 event, const Rec &rec) { EvtHdlr(event, (void *)&rec, sizeof(rec)); }
  /* The status of the last reply to a request of the client, -1 when none came. */
  static int Status(UINT16 id, tZIVO_CLIENT_NB client = kOwner) { return SvReply(client, id); }
  /* Request `id` asked while no buffer carries the service's requests is answered `refused`;
   * asked again with buffers, it is answered 0 and asks `call` of the service, once. What was
   * asked and sent is then forgotten. */
  static void RefusedThenServed(UINT16 id, std::vector<UINT8> payload, int refused,
                                const std::string &call) {
    sv_service.posted = BTA_NO_RESOURCES;
    Req(id, payload);
    EXPECT_EQ(refused, Status(id));
    sv_service.posted = BTA_SUCCESS;
    Req(id, payload);
    EXPECT_EQ(0, Status(id));
    EXPECT_EQ(std::vector<std::string>{call}, sv_service.calls);
    Forget();
  }
  /* Forgets what was asked of the service and sent to the clients so far. */
  static void Forget() {
    sv_service.calls.clear();
    SvRecorderReset();
  }
  /* A request of the owner and the service call that carries it. */
  struct Posted {
    UINT16 id;
    std::vector<UINT8> payload;
    std::string call;
  };
  /* The request, asked while no buffer can be had, is answered `refused` and asks nothing of
   * the service; `kept` then checks what must be as it was. Asked again with buffers, it is
   * posted once and answered `served` (-1: answered later, not at once). */
  template <class Kept>
  static void ExpectRefusedThenPosted(const Posted &c, int refused, Kept kept, int served = 0) {
    SCOPED_TRACE(c.call);
    Forget();
    sv_service.posted = BTA_NO_RESOURCES;
    Req(c.id, c.payload);
    EXPECT_EQ(refused, Status(c.id));
    EXPECT_TRUE(sv_service.calls.empty());
    sv_service.posted = BTA_SUCCESS;
    kept();
    SvRecorderReset();
    Req(c.id, c.payload);
    EXPECT_EQ(served, Status(c.id));
    EXPECT_EQ(std::vector<std::string>{c.call}, sv_service.calls);
    Forget();
  }
  /* `make` runs with the pools held, and the server task's retry once: what the module posts
   * on its own then reaches the service only once a buffer is free (kept, not lost). */
  template <class Make>
  static void MadeWhileDry(Make make) {
    WhileDry(make);
    EXPECT_TRUE(sv_service.calls.empty());
  }
  /* `make` runs with the pools held, and the server task's retry once. */
  template <class Make>
  static void WhileDry(Make make) {
    PoolDrain drain;
    drain.Hold();
    make();
    zivo_sv_owner_retry_ends();
    drain.Release();
  }
  /* The server task's retries of what is kept, `times` over, once buffers are free again. */
  static void RetryKept(int times = 2) {
    for (int i = 0; i < times; i++)
      zivo_sv_owner_retry_ends();
  }
  /* Request `id` of `client`, asked while no buffer carries the service's requests, is answered
   * `refused`; buffers are free again afterwards. */
  static void ExpectRefused(UINT16 id, std::vector<UINT8> payload, int refused,
                            tZIVO_CLIENT_NB client = kOwner) {
    sv_service.posted = BTA_NO_RESOURCES;
    Req(id, payload, client);
    EXPECT_EQ(refused, Status(id, client));
    sv_service.posted = BTA_SUCCESS;
  }
  static void ExpectRefusedThenPosted(const Posted &c, int refused, int served = 0) {
    ExpectRefusedThenPosted(
        c, refused, [] {}, served);
  }
};

}  // namespace zivo::fake

#endif
