// Stand-ins for the task service, the trace sink and the IPC thread service, used by this
// test until those modules are in the tree: pool buffers from malloc, trace lines captured.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "channels_support.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/uipc_thread.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

static std::mutex trace_mu;
static std::vector<std::string> trace_lines;

void LogMsg(UINT32 trace_set_mask, const char *fmt_str, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt_str);
  vsnprintf(line, sizeof(line), fmt_str, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(trace_mu);
  trace_lines.emplace_back(line);
}

namespace chtest {
std::vector<std::string> TraceLines() {
  std::lock_guard<std::mutex> g(trace_mu);
  return trace_lines;
}
void ClearTrace() {
  std::lock_guard<std::mutex> g(trace_mu);
  trace_lines.clear();
}
}  // namespace chtest

void *GKI_getbuf(UINT16 size) {
  return malloc(size);
}
void GKI_freebuf(void *p_buf) {
  free(p_buf);
}

int uipc_thread_create(tUIPC_THREAD_ENTRY task_entry, const char *task_name, void *stack,
                       UINT16 stacksize, tTHREAD *p_thread, void *arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int ret = pthread_create(p_thread, &attr, task_entry, arg);
  pthread_attr_destroy(&attr);
  return ret == 0 ? 0 : -1;
}

int uipc_thread_stop(tTHREAD thread) {
  return 0;
}
