/* A server module's outside as a unit test sees it: the control socket's replies and events,
 * the request length check and the server task's forwarding are recorded here, so that a test
 * drives one server module over the real application layer and hands the forwarded events to
 * the module as the server task would. A client's connection identity is 0x100 + its slot. */
#ifndef ZIVO_TESTS_SUPPORT_SV_CONTROL_RECORDER_H
#define ZIVO_TESTS_SUPPORT_SV_CONTROL_RECORDER_H

#include <vector>

#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_task.h"

namespace zivo::fake {

struct SvSent {
  tZIVO_CONN_ID conn;
  UINT16 id;
  std::vector<UINT8> data;
};
struct SvForwarded {
  tZIVO_MODULE_ID module;
  UINT16 event;
  std::vector<UINT8> data;
};
/* What went to the clients, in order; what the stack task forwarded and nobody took yet. */
extern std::vector<SvSent> sv_sent;
extern std::vector<SvForwarded> sv_forwarded;
void SvRecorderReset();
/* The status of the last reply to request `id` sent to the client's connection, or -1. */
int SvReply(tZIVO_CLIENT_NB client, UINT16 id);
/* Whether event `id` was sent to the client's connection. */
bool SvGotEvent(tZIVO_CLIENT_NB client, UINT16 id);
/* Hands the events forwarded for `module` to its event handler, as the server task would (the
 * others are dropped); whether there was one. */
bool SvDeliver(tZIVO_MODULE_ID module, void (*p_hdlr)(UINT16 event, void *p_data, UINT16 len));

}  // namespace zivo::fake

#endif
