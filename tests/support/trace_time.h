// The daemon's own clock in its trace: every line starts "ZIVO_trace <n>@ MM/DD HHh:MMm:SSs:mmmms: ".
// Timings read from these stamps are the daemon's, which the test's own late wake-ups on a loaded
// machine do not blur.
#ifndef ZIVO_TESTS_SUPPORT_TRACE_TIME_H
#define ZIVO_TESTS_SUPPORT_TRACE_TIME_H

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace zivo::test {

// The time of day (ms) stamped on the first line of trace that holds text; nullopt when none does.
inline std::optional<std::chrono::milliseconds> TraceTimeIn(const std::string &trace,
                                                            const std::string &text) {
  size_t at = trace.find(text);
  if (at == std::string::npos)
    return std::nullopt;
  size_t line = trace.rfind("ZIVO_trace ", at);
  size_t stamp = line == std::string::npos ? line : trace.find('@', line);
  unsigned mon, day, h, m, s, ms;
  if (stamp == std::string::npos || stamp > at ||
      sscanf(trace.c_str() + stamp + 1, " %u/%u %uh:%um:%us:%ums", &mon, &day, &h, &m, &s, &ms) !=
          6)
    return std::nullopt;
  return std::chrono::milliseconds(((h * 60 + m) * 60 + s) * 1000 + ms);
}

// The daemon's time from the first line holding `from` to the first holding `to` (across
// midnight too); nullopt when either is missing.
inline std::optional<std::chrono::milliseconds> TraceInterval(const std::string &trace,
                                                              const std::string &from,
                                                              const std::string &to) {
  auto a = TraceTimeIn(trace, from), b = TraceTimeIn(trace, to);
  if (!a || !b)
    return std::nullopt;
  auto d = *b - *a;
  if (d < std::chrono::milliseconds(0))
    d += std::chrono::hours(24);
  return d;
}

}  // namespace zivo::test

#endif
