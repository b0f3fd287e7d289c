// LE Advertising Report handling: events of 4 reports from resolvable private addresses that
// match none of 8 bonded identity keys (8 AES-128 each), with observation on, run through the
// device manager with the single-threaded task service. Counter: reports per second (a crowded
// place carries a few thousand). Build without sanitizers for timing.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "fake_gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

namespace {

void Observed(tBTM_BLE_SCAN_RESULT *, UINT8 *) {}

void BM_AdvReportsUnresolved(benchmark::State &state) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.trace_level = BT_TRACE_LEVEL_ERROR;
  btm_ble_init();
  btm_cb.devcb.local_lmp_features[1][0] = 0x02;
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    tBTM_SEC_DEV_REC *p = &btm_cb.sec_dev_rec[i];
    p->sec_flags = BTM_SEC_FLAG_IN_USE;
    p->device_type = BT_DEVICE_TYPE_BLE;
    p->ble.key_type = 0x02;
    for (int k = 0; k < 16; k++)
      p->ble.keys.irk[k] = (UINT8)(i * 16 + k + 1);
    BD_ADDR id = {0xC0, 0x00, 0x00, 0x00, 0x00, (UINT8)i};
    memcpy(p->bd_addr, id, 6);
    memcpy(p->ble.static_addr, id, 6);
  }
  if (BTM_BleObserve_Tavra(TRUE, 0, Observed) != BTM_CMD_STARTED) {
    state.SkipWithError("observation did not start");
    return;
  }
  /* 4 reports: address (least significant byte first, top bits 01), flags and a name. */
  std::vector<UINT8> ev = {4};
  for (UINT8 r = 0; r < 4; r++) {
    UINT8 rpt[] = {0x03,
                   0x01,
                   (UINT8)(0x10 + r),
                   0x22,
                   0x33,
                   0x44,
                   0x55,
                   (UINT8)(0x40 | r),
                   11,
                   0x02,
                   0x01,
                   0x06,
                   0x07,
                   0x09,
                   's',
                   'e',
                   'n',
                   's',
                   'o',
                   'r',
                   (UINT8)-70};
    ev.insert(ev.end(), rpt, rpt + sizeof(rpt));
  }
  for (BT_HDR *p; (p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)) != nullptr;)
    GKI_freebuf(p);
  UINT8 n = 0;
  for (auto _ : state) {
    ev[3] = n++; /* a new hash part for every event */
    btm_ble_process_adv_pkt(ev.data(), (UINT16)ev.size());
  }
  state.counters["reports_per_second"] =
      benchmark::Counter(4.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
  zivo::fake::Reset();
}
BENCHMARK(BM_AdvReportsUnresolved);

}  // namespace
