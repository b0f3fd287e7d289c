/* Receiving an object into a new file beside its target (bta_fs_api.h), for every module that
 * writes a received object to a file of a name the peer or the owner chose. */
#include <stdio.h>
#include <string.h>

#include "bta/fs/bta_fs_api.h"
#include "bta/fs/bta_fs_co.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

BOOLEAN bta_fs_new_file_start(const char *p_target, char *p_new, UINT16 new_size, UINT32 size,
                              UINT16 evt, UINT8 app_id) {
  if (!bta_fs_co_can_replace(p_target, app_id))
    return FALSE;
  /* The target's folder (up to and with its last separator), then a name no peer chose: the
   * clock and a running number make it unlikely to be taken, and exclusive create makes a taken
   * one a failed transfer rather than a shared file. */
  static UINT16 seq;
  const char *p_sep = strrchr(p_target, p_bta_fs_cfg->path_separator);
  int folder_len = p_sep != NULL ? (int)(p_sep - p_target + 1) : 0;
  int n = snprintf(p_new, new_size, "%.*s.%08x.part", folder_len, p_target,
                   (unsigned)((GKI_get_tick_count() << 16) ^ ++seq));
  if (n <= 0 || n >= new_size) {
    p_new[0] = 0;
    return FALSE;
  }
  bta_fs_co_open(p_new, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_EXCL, size, evt, app_id);
  return TRUE;
}

BOOLEAN bta_fs_new_file_end(const char *p_new, const char *p_target, BOOLEAN whole, UINT8 app_id) {
  if (whole && bta_fs_co_replace(p_new, p_target, app_id) == BTA_FS_CO_OK)
    return TRUE;
  tBTA_FS_CO_STATUS st = bta_fs_co_unlink(p_new, app_id);
  APPL_TRACE_WARNING("FS: transfer into [%s] ended without it, new file removed (0x%02x)", p_target,
                     st);
  return FALSE;
}
