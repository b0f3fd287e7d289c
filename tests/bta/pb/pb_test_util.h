/* What the phonebook modules' unit tests share: the call-outs' forwarded records caught where
 * the server task would take them, and an owner that answers the phonebook server's requests
 * from a phonebook and listing entries it holds. */
#ifndef ZIVO_TESTS_BTA_PB_PB_TEST_UTIL_H
#define ZIVO_TESTS_BTA_PB_PB_TEST_UTIL_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "include/bt_types.h"
#include "server/sys/zivo_task.h"

namespace pbtest {

struct Forwarded {
  tZIVO_MODULE_ID module;
  UINT16 event;
  std::vector<UINT8> data;
};
/* Every call-out record forwarded, in order. */
extern std::vector<Forwarded> g_forwarded;
/* Called for each forwarded record as it is forwarded (in the stack task). */
extern std::function<void(const Forwarded &)> g_on_forward;
/* When set and TRUE for a record, the record does not reach the server task (no buffer carried
 * it): the call-out is told so and the owner never sees it. */
extern std::function<bool(const Forwarded &)> g_refuse_forward;

void Reset();
/* Runs the stack task's OBEX mailbox (port and L2CAP events) and application mailbox until
 * both are empty. */
void Run();

}  // namespace pbtest

#endif
