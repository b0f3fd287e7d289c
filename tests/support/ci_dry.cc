// See ci_dry.h.
#include "ci_dry.h"

#include "bta/fs/bta_fs_ci.h"
#include "stack/goep/goep_api.h"
#include "fake_gki.h"
#include "include/bt_types.h"

namespace zivo::fake {
namespace {
// Read at the start of each wrapped call, so a change takes effect from the next one.
bool g_dry = false;

/* Runs one call-in with the pools dry when asked. */
template <typename F>
void Dry(F f) {
  if (!g_dry) {
    f();
    return;
  }
  SetGetbufFails(true);
  f();
  // Always switches failure off rather than restoring an earlier state, so a failure the test had
  // set itself ends here too.
  SetGetbufFails(false);
}
}  // namespace

void DryAnswers(bool dry) {
  g_dry = dry;
}

}  // namespace zivo::fake

using zivo::fake::Dry;

extern "C" {
// With the linker's wrap option, calls to a symbol go to its __wrap_ name, and __real_ reaches the
// original. The C++ functions are named here by their mangled symbols, and extern "C" keeps those
// from being mangled again. The suffix encodes the parameter types: itjt is int, unsigned short,
// unsigned int, unsigned short.
void __real__Z14bta_fs_ci_openitjt(int, UINT16, UINT32, UINT16);
void __wrap__Z14bta_fs_ci_openitjt(int fd, UINT16 status, UINT32 size, UINT16 evt) {
  Dry([&] { __real__Z14bta_fs_ci_openitjt(fd, status, size, evt); });
}
void __real__Z14bta_fs_ci_readittt(int, UINT16, UINT16, UINT16);
void __wrap__Z14bta_fs_ci_readittt(int fd, UINT16 n, UINT16 status, UINT16 evt) {
  Dry([&] { __real__Z14bta_fs_ci_readittt(fd, n, status, evt); });
}
void __real__Z15bta_fs_ci_writeitt(int, UINT16, UINT16);
void __wrap__Z15bta_fs_ci_writeitt(int fd, UINT16 status, UINT16 evt) {
  Dry([&] { __real__Z15bta_fs_ci_writeitt(fd, status, evt); });
}
void __real__Z16bta_fs_ci_actiontt(UINT16, UINT16);
void __wrap__Z16bta_fs_ci_actiontt(UINT16 status, UINT16 evt) {
  Dry([&] { __real__Z16bta_fs_ci_actiontt(status, evt); });
}
void __real__Z18bta_fs_ci_direntrytt(UINT16, UINT16);
void __wrap__Z18bta_fs_ci_direntrytt(UINT16 status, UINT16 evt) {
  Dry([&] { __real__Z18bta_fs_ci_direntrytt(status, evt); });
}
void __real__Z12GOEP_OpenRspitjt(tGOEP_FD, tGOEP_STATUS, UINT32, UINT16);
void __wrap__Z12GOEP_OpenRspitjt(tGOEP_FD fd, tGOEP_STATUS status, UINT32 size, UINT16 evt) {
  Dry([&] { __real__Z12GOEP_OpenRspitjt(fd, status, size, evt); });
}
void __real__Z12GOEP_ReadRspittt(tGOEP_FD, tGOEP_STATUS, UINT16, UINT16);
// Status comes before the count here, while bta_fs_ci_read above takes the count first. Both are
// 16-bit values, so the compiler would not notice a swap.
void __wrap__Z12GOEP_ReadRspittt(tGOEP_FD fd, tGOEP_STATUS status, UINT16 n, UINT16 evt) {
  Dry([&] { __real__Z12GOEP_ReadRspittt(fd, status, n, evt); });
}
void __real__Z13GOEP_WriteRspitt(tGOEP_FD, tGOEP_STATUS, UINT16);
void __wrap__Z13GOEP_WriteRspitt(tGOEP_FD fd, tGOEP_STATUS status, UINT16 evt) {
  Dry([&] { __real__Z13GOEP_WriteRspitt(fd, status, evt); });
}
void __real__Z16GOEP_DirentryRsptt(tGOEP_STATUS, UINT16);
void __wrap__Z16GOEP_DirentryRsptt(tGOEP_STATUS status, UINT16 evt) {
  Dry([&] { __real__Z16GOEP_DirentryRsptt(status, evt); });
}
}
