/* Recording fakes of the layers the stack task reaches; see fake_receivers.cc. */
#ifndef ZIVO_TESTS_STACK_BTU_FAKE_RECEIVERS_H
#define ZIVO_TESTS_STACK_BTU_FAKE_RECEIVERS_H

#include <map>
#include <string>
#include <vector>

namespace zivo::fake {
/* Every recorded call, in order. */
extern std::vector<std::string> g_calls;
/* Return values of the fakes that return one, by function name (default 0). */
extern std::map<std::string, int> g_ret;
/* The last pointer argument of each call, as "function.parameter". */
extern std::map<std::string, const void *> g_ptr;
/* The first byte behind each UINT8 pointer argument at the time of the call (-1: null). */
extern std::map<std::string, int> g_byte0;
}  // namespace zivo::fake

#endif
