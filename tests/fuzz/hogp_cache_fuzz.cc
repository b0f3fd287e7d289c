// The LE HID report cache file as it may be found on disk: the input becomes the file, then a
// device is looked up, gets an entry stored and is reset, as discoveries and removals do.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "bta/hh/bta_hh_api.h"
#include "udrv/uipc.h"

namespace {

std::string Dir() {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/zivo_hogp_fuzz_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      abort();
    dir = tmpl;
    snprintf(uipc_cb.path, sizeof(uipc_cb.path), "%s/", dir.c_str());
    mkdir((dir + "/hogp").c_str(), 0700);
  }
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string file = Dir() + "/hogp/hogp_devices";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return 0;
  if (size > 0 && write(fd, data, size) != (ssize_t)size) {
    close(fd);
    return 0;
  }
  close(fd);
  BD_ADDR addr = {0xC4, 0x11, 0x22, 0x33, 0x44, 0x66};
  if (size >= 7)
    memcpy(addr, data + 1, 6);
  UINT8 n = 0;
  tBTA_HH_RPT_CACHE_ENTRY *p = bta_hh_le_co_cache_load(addr, &n, 0);
  if (p != NULL) {
    /* A rebuild walks the entries the record claims. */
    volatile UINT16 sum = 0;
    for (UINT8 i = 0; i < n; i++)
      sum = (UINT16)(sum + p[i].rpt_uuid);
  }
  tBTA_HH_RPT_CACHE_ENTRY e = {0x2A4D, 1, 1, 0, 0x12};
  bta_hh_le_co_rpt_info(addr, &e, 1);
  bta_hh_le_co_reset_rpt_cache(addr, 1);
  return 0;
}
