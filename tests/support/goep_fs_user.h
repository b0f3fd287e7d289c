/* A user of the stack's own OBEX file servers: the GOEP file-system callbacks over POSIX files,
 * answered through the GOEP answer functions as the server's user would. Files are opened
 * without following links; folder entries come sorted by name, without creation times. A write
 * can be held for a while on a thread of its own, so that a test meets a write in progress. */
#ifndef ZIVO_TESTS_SUPPORT_GOEP_FS_USER_H
#define ZIVO_TESTS_SUPPORT_GOEP_FS_USER_H

#include <string>
#include <vector>

#include "stack/ftp/ftp_api.h"
#include "stack/opp/opp_api.h"

namespace goepfs {

struct Settings {
  int write_delay_ms = 0;         /* a write is answered this much later, from another thread */
  std::vector<std::string> calls; /* "open <path> <flags>", "write", "unlink <path>", ... */
};
extern Settings settings;

/* The callbacks in the forms the two servers take. */
tOPP_GOEP_CBACKS OppCallbacks();
tFTP_GOEP_CBACKS FtpCallbacks();
/* Waits until no delayed answer is outstanding. */
void WaitIdle();

}  // namespace goepfs

#endif
