// Controller bring-up: the daemon against the simulator (which answers at once), timed from
// the daemon's connection to the last command of the chain (after which the device is up).
//   BM_Bringup/0: no patch (-r 7): the chain alone.
//   BM_Bringup/1: -p const: the chain, the built-in patch and its fixed waits (50 + 250 ms).
// Run in a private network namespace: unshare -n sh -c 'ip link set lo up && ./bringup_bench'
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "ctrl_sim.h"
#include "daemon_child.h"

static void BM_Bringup(benchmark::State &state) {
  char tmpl[] = "/tmp/zivo_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  std::string dir = tmpl;
  for (auto _ : state) {
    zivo::test::CtrlSim sim;
    if (!sim.Start()) {
      state.SkipWithError("port 54321 taken: run in a private network namespace");
      break;
    }
    std::vector<std::string> args = {"-d", "sock", "-u", dir + "/", "-r", "7"};
    if (state.range(0) == 1) {
      args.push_back("-p");
      args.push_back("const");
    }
    DaemonChild daemon;
    daemon.Start(args, dir);
    if (!sim.WaitConnected(std::chrono::seconds(20))) {
      state.SkipWithError("no connection");
      break;
    }
    auto t0 = std::chrono::steady_clock::now();
    bool done = sim.WaitCommand(0x0C43, std::chrono::seconds(20)).has_value();
    auto t1 = std::chrono::steady_clock::now();
    if (!done) {
      state.SkipWithError("bring-up did not finish");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    daemon.Signal(SIGTERM);
    daemon.WaitExit();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Bringup)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
