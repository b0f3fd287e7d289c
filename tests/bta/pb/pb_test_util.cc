// See pb_test_util.h.
#include "pb_test_util.h"

#include <cstring>

#include "bta/sys/bta_sys.h"
#include "fake_gki.h"
#include "obx_ports.h"
#include "stack/btu/btu.h"

namespace pbtest {

// Keeps a copy of each call-out the server task would take, lets a test's hooks refuse or react to
// it, and drains the stack task's mailboxes.
std::vector<Forwarded> g_forwarded;
std::function<void(const Forwarded &)> g_on_forward;
std::function<bool(const Forwarded &)> g_refuse_forward;

void Run() {
  for (;;) {
    obxtest::RunStack();
    bool any = false;
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
      any = true;
      bta_sys_event(p);
    }
    // Handling an application message may queue more OBEX work, so only a pass that found none
    // ends the loop.
    if (!any)
      return;
  }
}

void Reset() {
  g_forwarded.clear();
  g_on_forward = nullptr;
  g_refuse_forward = nullptr;
}

}  // namespace pbtest

/* The server task's call-out forwarder: the record is kept for the test. */
BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  pbtest::Forwarded f{module, event, {}};
  // A null p_data leaves the record's data empty, whatever length says.
  if (p_data != nullptr)
    f.data.assign((const UINT8 *)p_data, (const UINT8 *)p_data + length);
  // Asked before recording, so a refused record reaches neither g_forwarded nor g_on_forward.
  if (pbtest::g_refuse_forward && pbtest::g_refuse_forward(f))
    return FALSE;
  pbtest::g_forwarded.push_back(f);
  if (pbtest::g_on_forward)
    pbtest::g_on_forward(pbtest::g_forwarded.back());
  return TRUE;
}
