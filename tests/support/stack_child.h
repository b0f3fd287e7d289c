/* The stack in a child process for end-to-end tests of a protocol layer: the child is a fresh
 * image of the test program (selected by an environment variable) that runs the task
 * service, serial driver, H4 transport and stack task against the controller simulator,
 * writes a btsnoop capture when given one (none when `capture` is null), and posts one message to the stack task once the device is up,
 * so that the test can register its layer there. */
#ifndef ZIVO_TESTS_SUPPORT_STACK_CHILD_H
#define ZIVO_TESTS_SUPPORT_STACK_CHILD_H

#include <sys/types.h>

#include <string>

#include "include/bt_types.h"
#include "shell.h"

namespace zivo::test {

/* Runs the stack in this process; `on_up` runs in the stack task once the device is up and
 * owns the buffer it is given. With `timers` the task service's tick thread runs too, as in
 * the daemon, so that the stack task's timer lists expire. Never returns. */
[[noreturn]] void RunStackChild(const char *capture, void (*on_up)(BT_HDR *p_msg),
                                bool timers = false);
/* Starts this program again with `var`=`value` in its environment; with a trace path, the
 * child's standard output (its trace) goes to that file. */
pid_t SpawnStackChild(const char *var, const std::string &value, const std::string &trace = "");

}  // namespace zivo::test

#endif
