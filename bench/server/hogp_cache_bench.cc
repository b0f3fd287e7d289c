// The LE HID report cache's cost in the stack task: a discovery of a device with ten reports
// resets its record and stores ten entries, eleven whole-file writes each forced to storage.
// The file lives on the disk of the working directory, as the daemon's does.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bta/hh/bta_hh_api.h"
#include "udrv/uipc.h"

namespace {

void BM_TenReportDiscovery(benchmark::State &state) {
  char tmpl[] = "hogp_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no working folder");
    return;
  }
  snprintf(uipc_cb.path, sizeof(uipc_cb.path), "%s/", tmpl);
  BD_ADDR addr = {0xC4, 0x11, 0x22, 0x33, 0x44, 0x66};
  tBTA_HH_RPT_CACHE_ENTRY e = {0x2A4D, 0, 1, 0, 0x12};
  /* The record exists, so that the reset writes too. */
  bta_hh_le_co_rpt_info(addr, &e, 1);
  for (auto _ : state) {
    bta_hh_le_co_reset_rpt_cache(addr, 1);
    for (UINT8 i = 0; i < 10; i++) {
      e.rpt_id = i;
      e.inst_id = i;
      bta_hh_le_co_rpt_info(addr, &e, 1);
    }
  }
  state.counters["writes"] = 11;
  std::string cmd = std::string("rm -rf ") + tmpl;
  if (system(cmd.c_str()) != 0)
    state.SkipWithError("clean-up failed");
}
BENCHMARK(BM_TenReportDiscovery)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
