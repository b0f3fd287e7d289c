/* How long a cache query holds the scheduler lock: BTA_GATTC_GetNextChar to the last
 * characteristic of a 40-record cache (one service, 39 characteristics), which walks every
 * record. The query runs under the lock from start to end, so its duration is the hold time;
 * reported as p50 and p99 in microseconds (goal: p99 under 20 us, since the lock also guards
 * the pools and the 10 ms tick). */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bta/gatt/bta_gattc_int.h"
#include "fake_gki.h"
#include "include/bt_trace.h"

namespace {

const UINT16 kConnId = 0x0001;
const int kChars = 39;

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = LEN_UUID_16;
  u.uu.uuid16 = v;
  return u;
}

/* A connected block whose server holds the 40-record cache. */
void SetUpCache() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(4);
  appl_trace_level = BT_TRACE_LEVEL_NONE;
  memset(&bta_gattc_cb, 0, sizeof(bta_gattc_cb));
  tBTA_GATTC_NV_ATTR recs[kChars + 1];
  memset(recs, 0, sizeof(recs));
  recs[0].uuid = U16(0x1800);
  recs[0].s_handle = 1;
  recs[0].e_handle = 0x100;
  recs[0].attr_type = BTA_GATTC_ATTR_TYPE_SRVC;
  recs[0].is_primary = TRUE;
  for (int i = 1; i <= kChars; i++) {
    recs[i].uuid = U16((UINT16)(0x2A00 + i));
    recs[i].s_handle = (UINT16)(2 * i + 1);
    recs[i].attr_type = BTA_GATTC_ATTR_TYPE_CHAR;
    recs[i].prop = 0x02;
  }
  tBTA_GATTC_SERV *p_srcb = &bta_gattc_cb.known_server[0];
  p_srcb->in_use = TRUE;
  p_srcb->connected = TRUE;
  bta_gattc_rebuild_cache(p_srcb, kChars + 1, recs, 0);
  tBTA_GATTC_CLCB *p_clcb = &bta_gattc_cb.clcb[0];
  p_clcb->in_use = TRUE;
  p_clcb->bta_conn_id = kConnId;
  p_clcb->state = BTA_GATTC_CONN_ST;
  p_clcb->p_srcb = p_srcb;
}

void TearDownCache() {
  bta_gattc_free_cache(&bta_gattc_cb.known_server[0]);
  zivo::fake::Reset();
}

void BM_GetNextCharToLast(benchmark::State &state) {
  SetUpCache();
  tBTA_GATTC_CHAR_ID start{};
  start.srvc_id.id.uuid = U16(0x1800);
  start.srvc_id.is_primary = TRUE;
  start.char_id.uuid = U16((UINT16)(0x2A00 + kChars - 1));
  std::vector<double> us;
  us.reserve(1 << 20);
  for (auto _ : state) {
    tBTA_GATTC_CHAR_ID out;
    auto t0 = std::chrono::steady_clock::now();
    tBTA_GATT_STATUS status = BTA_GATTC_GetNextChar(kConnId, &start, nullptr, &out, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(status);
    if (status != BTA_GATT_OK || out.char_id.uuid.uu.uuid16 != 0x2A00 + kChars) {
      state.SkipWithError("query did not find the last characteristic");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  TearDownCache();
}
BENCHMARK(BM_GetNextCharToLast);

}  // namespace
