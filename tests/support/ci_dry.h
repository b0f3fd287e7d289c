/* The pools run dry at the moment a call-out answers its module: while DryAnswers(true) is set,
 * every file-system call-in and GOEP file answer runs with GKI_getbuf failing, as a peer's flood
 * would leave the pools, and the pools are back as soon as it returns. Linked in with the wraps of
 * ci_dry_wraps.cmake. */
#ifndef ZIVO_TESTS_SUPPORT_CI_DRY_H
#define ZIVO_TESTS_SUPPORT_CI_DRY_H

namespace zivo::fake {

void DryAnswers(bool dry);

}  // namespace zivo::fake

#endif
