/* The report cache of LE HID devices: ten records of 70 bytes, one per device address, in the
 * file "hogp_devices" of the daemon's HID-over-GATT folder (<prefix>hogp/, 0700). The file, not
 * memory, is authoritative: every call-out reads it whole first, and every change rewrites it
 * whole and forces it to storage. Only the stack task calls these. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bta/hh/bta_hh_api.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_fs.h"
#include "udrv/uipc.h"

#define HOGP_MAX_DEVICES 10
#define HOGP_MAX_RPT 10

typedef struct __attribute__((packed)) {
  UINT8 in_use;
  BD_ADDR bd_addr;
  UINT8 app_id;
  UINT8 num_rpt;
  UINT8 pad;
  tBTA_HH_RPT_CACHE_ENTRY rpt_entry[HOGP_MAX_RPT];
} tBTA_HOGP_DEVICE;

static_assert(sizeof(tBTA_HH_RPT_CACHE_ENTRY) == 6, "cache entry size");
static_assert(sizeof(tBTA_HOGP_DEVICE) == 70, "cache record size");

static tBTA_HOGP_DEVICE hogp_device[HOGP_MAX_DEVICES];

#define HOGP_DIR "hogp"
#define HOGP_FILE "hogp_devices"

/* The file's path, after making sure its folder exists and is ours; FALSE when it cannot be. */
static BOOLEAN hogp_path(char *p_path, size_t size) {
  char dir[UIPC_PATH_LEN + sizeof(HOGP_DIR)];
  snprintf(dir, sizeof(dir), "%s%s", uipc_cb.path, HOGP_DIR);
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
    APPL_TRACE_ERROR("hogp cache: folder cannot be created");
    return FALSE;
  }
  struct stat st;
  if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    APPL_TRACE_ERROR("hogp cache: folder is not the daemon's own");
    return FALSE;
  }
  int n = snprintf(p_path, size, "%s/%s", dir, HOGP_FILE);
  return n > 0 && (size_t)n < size;
}

static void load_hogp_devices(void) {
  char path[UIPC_PATH_LEN + 32];
  int fd = hogp_path(path, sizeof(path)) ? zivo_sv_fs_open_private(path, ZIVO_SV_FS_O_RDONLY) : -1;
  if (fd < 0) {
    APPL_TRACE_WARNING("No hogp_devices file present");
    memset(hogp_device, 0, sizeof(hogp_device));
    return;
  }
  ssize_t n = read(fd, hogp_device, sizeof(hogp_device));
  if (n != (ssize_t)sizeof(hogp_device))
    APPL_TRACE_ERROR("ERROR: load_hogp_devices read failed status:%d", (int)n);
  close(fd);
  /* A record the file cannot have come from us with is free. */
  for (int i = 0; i < HOGP_MAX_DEVICES; i++)
    if (hogp_device[i].in_use > 1 || hogp_device[i].num_rpt > HOGP_MAX_RPT)
      hogp_device[i].in_use = 0;
}

static void save_hogp_devices(void) {
  char path[UIPC_PATH_LEN + 32];
  int fd = hogp_path(path, sizeof(path))
               ? zivo_sv_fs_open_private(path, ZIVO_SV_FS_O_WRONLY | ZIVO_SV_FS_O_CREAT)
               : -1;
  if (fd < 0) {
    APPL_TRACE_ERROR("ERROR: save_hogp_devices open failed");
    return;
  }
  ssize_t n = pwrite(fd, hogp_device, sizeof(hogp_device), 0);
  if (n != (ssize_t)sizeof(hogp_device))
    APPL_TRACE_ERROR("ERROR: save_hogp_devices write failed status:%d", (int)n);
  fsync(fd);
  close(fd);
}

static tBTA_HOGP_DEVICE *hogp_find(const BD_ADDR bda) {
  for (int i = 0; i < HOGP_MAX_DEVICES; i++)
    if (hogp_device[i].in_use && bdcmp(hogp_device[i].bd_addr, bda) == 0)
      return &hogp_device[i];
  return NULL;
}

void bta_hh_le_co_rpt_info(BD_ADDR remote_bda, tBTA_HH_RPT_CACHE_ENTRY *p_entry, UINT8 app_id) {
  load_hogp_devices();
  /* The device's own record first, wherever it lies; a free one only for a device without
   * one, so that a device never has two. */
  tBTA_HOGP_DEVICE *p_dev = hogp_find(remote_bda);
  for (int i = 0; i < HOGP_MAX_DEVICES && p_dev == NULL; i++) {
    if (!hogp_device[i].in_use) {
      /* A free record may hold what a bad file left: it starts empty. */
      p_dev = &hogp_device[i];
      memset(p_dev, 0, sizeof(*p_dev));
    }
  }
  if (p_dev == NULL)
    return;
  p_dev->in_use = 1;
  bdcpy(p_dev->bd_addr, remote_bda);
  p_dev->app_id = app_id;
  for (int i = 0; i < HOGP_MAX_RPT; i++) {
    tBTA_HH_RPT_CACHE_ENTRY *e = &p_dev->rpt_entry[i];
    if (e->rpt_uuid == 0) {
      p_dev->num_rpt++;
      *e = *p_entry;
      save_hogp_devices();
      return;
    }
    if (e->rpt_uuid == p_entry->rpt_uuid && e->rpt_id == p_entry->rpt_id &&
        e->rpt_type == p_entry->rpt_type && e->inst_id == p_entry->inst_id) {
      APPL_TRACE_DEBUG("existing report");
      return;
    }
  }
}

tBTA_HH_RPT_CACHE_ENTRY *bta_hh_le_co_cache_load(BD_ADDR remote_bda, UINT8 *p_num_rpt,
                                                 UINT8 app_id) {
  load_hogp_devices();
  tBTA_HOGP_DEVICE *p_dev = hogp_find(remote_bda);
  if (p_dev == NULL) {
    APPL_TRACE_DEBUG("\tHH LE Device NOT found in cache");
    return NULL;
  }
  *p_num_rpt = p_dev->num_rpt;
  return p_dev->rpt_entry;
}

void bta_hh_le_co_reset_rpt_cache(BD_ADDR remote_bda, UINT8 app_id) {
  load_hogp_devices();
  tBTA_HOGP_DEVICE *p_dev = hogp_find(remote_bda);
  if (p_dev == NULL)
    return;
  memset(p_dev, 0, sizeof(*p_dev));
  save_hogp_devices();
}
