/* Runs a shell command for a test (tshark, btmon, file checks) and returns what it printed. */
#ifndef ZIVO_TESTS_SUPPORT_SHELL_H
#define ZIVO_TESTS_SUPPORT_SHELL_H

#include <string>
#include <vector>

namespace zivo::test {

/* The standard output of `cmd`; empty when it cannot be started. */
std::string Shell(const std::string &cmd);

/* The lines of tshark's one-line summary of a capture that decode as malformed (empty when
 * none); `filter` is a display filter that limits the packets looked at, `decode_as` the
 * "layer==value,protocol" rules tshark is given with -d (such as a PSM's protocol). */
std::string TsharkMalformedLines(const std::string &capture, const std::string &filter = "",
                                 const std::vector<std::string> &decode_as = {});

}  // namespace zivo::test

#endif
