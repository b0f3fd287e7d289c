/*
 * Re-executes the running program with one extra environment entry, and brings the stack's tasks
 * up in a process that then stays alive for them. The handler is registered before the tasks start
 * and its message is posted after the wait for the device, so it runs on BTU_TASK rather than on
 * the caller's thread.
 */
#include "stack_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "server/sys/btsnoop_disp.h"
#include "server/sys/zivo_boot.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "udrv/userial.h"

namespace zivo::test {

namespace {
constexpr UINT16 kUpEvent = 0x7700;
}

void RunStackChild(const char *capture, void (*on_up)(BT_HDR *p_msg), bool timers) {
  static char dev[] = "sock";
  DispBtSnoopInit(capture);
  USERIAL_Init(dev);
  GKI_init();
  GKI_enable();
  ZEM_Init();
  btu_register_event_range(kUpEvent, on_up);
  p_hcisu_if = &hcisu_h4;
  p_hcisu_cfg = &zem_hcisu_h4_cfg;
  GKI_create_task(zem_hcisu_task, HCISU_TASK, (INT8 *)"HCI", NULL, 0);
  GKI_create_task(btu_task, BTU_TASK, (INT8 *)"BTU", NULL, 0);
  if (timers)
    GKI_run(NULL);
  // The wait ends after 1000 polls at the latest, and the message is posted either way.
  for (int i = 0; i < 1000 && !BTM_IsDeviceUp(); i++)
    GKI_delay(10);
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  p->event = kUpEvent;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
  for (;;)
    pause();
}

pid_t SpawnStackChild(const char *var, const std::string &value, const std::string &trace) {
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; e++)
    env_text.emplace_back(*e);
  env_text.push_back(std::string(var) + "=" + value);
  // Pointers are taken once env_text is complete, since growing it could move the strings they
  // point into.
  std::vector<char *> envp;
  for (auto &e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  static char self[] = "/proc/self/exe";
  char *argv[] = {self, nullptr};
  pid_t child = fork();
  if (child == 0) {
    if (!trace.empty()) {
      int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
        _exit(126);
    }
    execve(self, argv, envp.data());
    _exit(127);
  }
  return child;
}

}  // namespace zivo::test
