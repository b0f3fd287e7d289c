/* zivo_ctrl_sim: the controller simulator as a program, for scripts/run and manual tests.
 *   zivo_ctrl_sim [-p port] [-v]
 * Serves one connection after another until SIGINT or SIGTERM. */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctrl_sim.h"

static volatile sig_atomic_t g_stop = 0;
static void OnSignal(int) {
  g_stop = 1;
}

int main(int argc, char **argv) {
  uint16_t port = zivo::test::CtrlSim::kDefaultPort;
  bool verbose = false;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-p") && i + 1 < argc) {
      port = uint16_t(atoi(argv[++i]));
    } else if (!strcmp(argv[i], "-v")) {
      verbose = true;
    } else {
      fprintf(stderr, "usage: %s [-p port] [-v]\n", argv[0]);
      return 2;
    }
  }
  zivo::test::CtrlSim sim(port);
  sim.set_verbose(verbose);
  if (!sim.Start()) {
    perror("zivo_ctrl_sim: cannot listen");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  fprintf(stderr, "zivo_ctrl_sim: listening on 127.0.0.1:%u\n", sim.port());
  while (!g_stop)
    pause();
  sim.Stop();
  return 0;
}
