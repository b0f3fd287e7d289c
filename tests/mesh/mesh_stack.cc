// The stack task of the mesh unit tests (mesh_stack.h).
#include "mesh_stack.h"

#include <cstring>

#include "fake_gki.h"
#include "gki/gki.h"
#include "mesh/core/mesh_util.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

namespace {
// Simulates time and a controller for the mesh code under test. Collect moves commands from the
// transport mailbox into the lists, and Run advances the clock, ticks the timers and turns due
// answers into Command Complete events, which may trigger further commands. Clock and random queue
// are file globals because the C-linkage wraps have no object to ask, so one MeshStack should live
// at a time.
uint64_t g_now;
std::deque<uint32_t> g_random;
}  // namespace

// The mesh clock and the random source, wrapped at link level (mesh_test's CMakeLists.txt).
extern "C" UINT64 __wrap__Z33tavra_bt_mesh_core_get_tick_countv(void) {
  return g_now;
}
extern "C" UINT32 __real__Z22tavra_hal_rand_gen_numv(void);
extern "C" UINT32 __wrap__Z22tavra_hal_rand_gen_numv(void) {
  if (g_random.empty())
    return __real__Z22tavra_hal_rand_gen_numv();
  uint32_t r = g_random.front();
  g_random.pop_front();
  return r;
}

namespace zivo::mesh_test {

MeshStack::MeshStack(uint64_t start_ms) {
  // Whatever an earlier test left on the timer list leaves it before the list is cleared.
  mesh_utils_reset();
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  g_now = start_ms;
  g_random.clear();
  mesh_util_init();
  mesh_util_ctx.last_id = 0;
  mesh_set_adv_params(0, 0, 0, 0, 0, 0);
}

MeshStack::~MeshStack() {
  mesh_utils_reset();
  g_random.clear();
  zivo::btm_test::TakeCommands();
  btu_hcif_flush_cmd_queue();
  zivo::fake::Reset();
}

void MeshStack::SetAnswer(uint64_t latency_ms, uint8_t status, bool silent) {
  latency_ = latency_ms;
  status_ = status;
  silent_ = silent;
}

void MeshStack::ScriptRandom(std::vector<uint32_t> values) {
  g_random.assign(values.begin(), values.end());
}

uint64_t MeshStack::now() const {
  return g_now;
}

void MeshStack::CommandComplete(uint16_t opcode, const std::vector<uint8_t> &ret) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(uint16_t(sizeof(BT_HDR) + 5 + ret.size()));
  uint8_t *d = (uint8_t *)(p + 1);
  p->offset = 0;
  p->len = uint16_t(5 + ret.size());
  d[0] = 0x0E;
  // Counts what follows the two header octets: a lone status octet gives 4 here and a total length
  // of 6.
  d[1] = uint8_t(3 + ret.size());
  d[2] = 1;
  d[3] = uint8_t(opcode);
  d[4] = uint8_t(opcode >> 8);
  if (!ret.empty())
    memcpy(d + 5, ret.data(), ret.size());
  btu_hcif_process_event(0, p);
  GKI_freebuf(p);
  // The event announced room for one command only; reopening the window keeps later commands from
  // queuing.
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
}

void MeshStack::Collect() {
  for (auto &c : zivo::btm_test::TakeCommands()) {
    if (c.opcode == MESH_ONE_SHOT_ADV_OPCODE) {
      one_shots_.push_back({g_now, c.params});
      // Due time and status are fixed at collection, so a later SetAnswer leaves this command
      // alone: collected at 1000 with latency 5, it is due at 1005.
      answers_due_.push_back({silent_ ? UINT64_MAX : g_now + latency_, status_});
    } else {
      other_.push_back(c);
    }
  }
}

bool MeshStack::AnswerNow(uint8_t status) {
  Collect();
  if (answers_due_.empty())
    return false;
  // Taken off before the dispatch, whose new commands the second Collect then appends. The due
  // time is ignored, so even a silent command can be answered.
  answers_due_.pop_front();
  CommandComplete(MESH_ONE_SHOT_ADV_OPCODE, {status});
  Collect();
  return true;
}

void MeshStack::Run(uint64_t ms) {
  for (uint64_t i = 0; i < ms; i++) {
    Collect();  // what was sent before the clock moves was sent at the time before
    g_now++;
    UINT16 events = zivo::fake::TakeEvents(BTU_TASK);
    // One pass per millisecond at most, even when a tenth millisecond and the event coincide.
    if (g_now % 10 == 0 || (events & TIMER_2_EVT_MASK))
      btu_process_quick_timer_evt();
    if (events & BTU_QUICK_DUE_EVT)
      btu_process_quick_due();
    if (seconds_timers_ && g_now % 1000 == 0)
      process_quick_timer_evt(&btu_cb.timer_queue);
    Collect();
    // Only the front is looked at, so answers keep the order of the commands and a silent one
    // holds back those behind it. With latency 0, a command sent in response to an answer is
    // answered within the same millisecond.
    while (!answers_due_.empty() && answers_due_.front().first <= g_now) {
      uint8_t status = answers_due_.front().second;
      answers_due_.pop_front();
      CommandComplete(MESH_ONE_SHOT_ADV_OPCODE, {status});
      Collect();
    }
  }
}

void MeshStack::RunUntilIdle(uint64_t max_ms) {
  // Checked before each step, so an idle stack does not move the clock; reaching max_ms is not
  // reported.
  for (uint64_t i = 0; i < max_ms && !(mesh_is_adv_idle() && answers_due_.empty()); i++)
    Run(1);
}

std::vector<Cmd> MeshStack::TakeOtherCommands() {
  Collect();
  std::vector<Cmd> out;
  out.swap(other_);
  return out;
}

}  // namespace zivo::mesh_test
