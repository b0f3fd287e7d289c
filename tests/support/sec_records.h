/* The device manager's service security records as the tests read them: which records are in
 * use, so that a test can take the records one role or module registered and see whether
 * another's disable left them in place. */
#ifndef ZIVO_TESTS_SUPPORT_SEC_RECORDS_H
#define ZIVO_TESTS_SUPPORT_SEC_RECORDS_H

#include <set>

#include "stack/btm/btm_int.h"

namespace sectest {

/* The indexes of the records in use. */
inline std::set<size_t> InUse() {
  std::set<size_t> out;
  for (size_t i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++)
    if (btm_cb.sec_serv_rec[i].security_flags & BTM_SEC_LVL_IN_USE)
      out.insert(i);
  return out;
}

/* The records in use now that were not in use in `before`. */
inline std::set<size_t> AddedSince(const std::set<size_t> &before) {
  std::set<size_t> out;
  for (size_t i : InUse())
    if (before.count(i) == 0)
      out.insert(i);
  return out;
}

/* Those of `records` that are no longer in use. */
inline std::set<size_t> Cleared(const std::set<size_t> &records) {
  std::set<size_t> now = InUse(), out;
  for (size_t i : records)
    if (now.count(i) == 0)
      out.insert(i);
  return out;
}

}  // namespace sectest

#endif  // ZIVO_TESTS_SUPPORT_SEC_RECORDS_H
