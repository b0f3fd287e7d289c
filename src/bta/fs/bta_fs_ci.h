/* File-system call-ins: the answers of the file-system call-outs, posted to the stack task's
 * application mailbox with the event code that the caller chose. */
#ifndef BTA_FS_CI_H
#define BTA_FS_CI_H

#include "include/bt_types.h"

typedef UINT16 tBTA_FS_CO_STATUS;
#define BTA_FS_CO_OK 0
#define BTA_FS_CO_FAIL 1
#define BTA_FS_CO_EACCES 2
#define BTA_FS_CO_ENOTEMPTY 3
#define BTA_FS_CO_EOF 4
#define BTA_FS_CO_EODIR 5
#define BTA_FS_CO_ENOSPACE 6
#define BTA_FS_CO_EIS_DIR 7

typedef struct {
  BT_HDR hdr;
  tBTA_FS_CO_STATUS status;
  UINT32 file_size;
  int fd;
  const char *p_file;
} tBTA_FS_CI_OPEN_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_CO_STATUS status;
  int fd;
  UINT16 num_read;
} tBTA_FS_CI_READ_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_CO_STATUS status;
  int fd;
} tBTA_FS_CI_WRITE_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_CO_STATUS status;
} tBTA_FS_CI_GETDIR_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_CO_STATUS status;
} tBTA_FS_CI_ACTION_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_CO_STATUS status;
  UINT8 *p_addr;      /* the copy in the last 6 bytes of this buffer, or NULL */
  UINT8 *p_sess_info; /* the caller's pointer */
  UINT32 timeout;
  UINT32 offset;
  UINT8 ssn;
  UINT8 info;
} tBTA_FS_CI_RESUME_EVT;

void bta_fs_ci_open(int fd, tBTA_FS_CO_STATUS status, UINT32 file_size, UINT16 evt);
void bta_fs_ci_read(int fd, UINT16 num_bytes_read, tBTA_FS_CO_STATUS status, UINT16 evt);
void bta_fs_ci_write(int fd, tBTA_FS_CO_STATUS status, UINT16 evt);
void bta_fs_ci_direntry(tBTA_FS_CO_STATUS status, UINT16 evt);
void bta_fs_ci_action(tBTA_FS_CO_STATUS status, UINT16 evt);
void bta_fs_ci_resume(BD_ADDR_PTR p_addr, UINT8 *p_sess_info, UINT32 timeout, UINT32 offset,
                      UINT8 ssn, UINT8 info, tBTA_FS_CO_STATUS status, UINT16 evt);
void bta_fs_ci_resume_op(int fd, tBTA_FS_CO_STATUS status, const char *p_file, UINT32 file_size,
                         UINT16 evt);

#endif /* BTA_FS_CI_H */
