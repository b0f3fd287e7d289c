/* File-system call-outs: the platform's file access for the application layer. Slow
 * operations answer through the call-ins of bta_fs_ci.h; quick ones return their status. */
#ifndef BTA_FS_CO_H
#define BTA_FS_CO_H

#include "bta/fs/bta_fs_ci.h"

/* Limits of names and paths, and the separator that joins a folder and a name. */
typedef struct {
  UINT16 max_file_len; /* longest object or folder name, without terminator */
  UINT16 max_path_len; /* longest full path, without terminator */
  char path_separator;
} tBTA_FS_CFG;

extern const tBTA_FS_CFG bta_fs_cfg;
extern const tBTA_FS_CFG *p_bta_fs_cfg;

/* Open flags of the modules. */
#define BTA_FS_O_RDONLY 0x0000
#define BTA_FS_O_WRONLY 0x0001
#define BTA_FS_O_RDWR 0x0002
#define BTA_FS_O_CREAT 0x0100
#define BTA_FS_O_EXCL 0x0200
#define BTA_FS_O_TRUNC 0x1000

/* Access modes of bta_fs_co_access; any other value tests existence. */
#define BTA_FS_ACC_EXIST 0
#define BTA_FS_ACC_READ 4
#define BTA_FS_ACC_RDWR 6

/* Attribute bits of a folder entry. */
#define BTA_FS_A_RDONLY 0x01
#define BTA_FS_A_DIR 0x02

/* Length of an entry's modification time: YYYYMMDDTHHMMSS and a terminator, with room. */
#define BTA_FS_CRTIME_LEN 17

/* One entry of a folder walk; the caller owns it and the name buffer it points to. */
typedef struct {
  void *refdata;    /* the open folder stream, kept between the calls of one walk */
  UINT32 filesize;  /* low 32 bits of the size */
  char crtime[BTA_FS_CRTIME_LEN]; /* local modification time, or empty */
  char *p_name;     /* at least max_file_len + 1 bytes */
  UINT8 mode;       /* BTA_FS_A_DIR for a folder, BTA_FS_A_RDONLY otherwise */
} tBTA_FS_DIRENTRY;

/* Reliable-session states handed to bta_fs_co_session_info. */
typedef UINT8 tBTA_FS_CO_SESS_ST;
#define BTA_FS_CO_SESS_ST_NONE 0
#define BTA_FS_CO_SESS_ST_ACTIVE 1
#define BTA_FS_CO_SESS_ST_SUSPEND 2
#define BTA_FS_CO_SESS_ST_RESUMING 3

void bta_fs_co_open(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_close(int fd, UINT8 app_id);
void bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id);
void bta_fs_co_read(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
void bta_fs_co_write(int fd, const UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn,
                     UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_access(const char *p_path, int mode, BOOLEAN *p_is_dir, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_mkdir(const char *p_path, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_rmdir(const char *p_path, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_unlink(const char *p_path, UINT8 app_id);
void bta_fs_co_getdirentry(const char *p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY *p_entry,
                           UINT16 evt, UINT8 app_id);
/* Ends a folder walk before its last entry: closes the stream kept in the entry. */
void bta_fs_co_closedir(tBTA_FS_DIRENTRY *p_entry, UINT8 app_id);
void bta_fs_co_copy(const char *p_src_path, const char *p_dest_path, UINT8 *p_perms, UINT16 evt,
                    UINT8 app_id);
void bta_fs_co_rename(const char *p_src_path, const char *p_dest_path, UINT8 *p_perms, UINT16 evt,
                      UINT8 app_id);
void bta_fs_co_set_perms(const char *p_src_path, UINT8 *p_perms, UINT16 evt, UINT8 app_id);
void bta_fs_co_setdir(const char *p_path, UINT8 app_id);
/* TRUE when p_path, with every symbolic link followed, is p_root or lies below it; a path that
 * does not exist yet is judged by its folder, which must exist. */
BOOLEAN bta_fs_co_in_root(const char *p_root, const char *p_path, UINT8 app_id);

/* A file transfer client's get: whether a local name may receive a file (it does not exist,
 * or is a regular file and no link), and putting the finished download in its place. */
BOOLEAN bta_fs_co_can_replace(const char *p_path, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_replace(const char *p_tmp_path, const char *p_path, UINT8 app_id);

/* Reliable sessions: present and without effect while they are switched off. */
void bta_fs_co_init_db(BD_ADDR p_first);
UINT8 bta_fs_co_num_suspended_session(UINT8 app_id);
UINT8 *bta_fs_co_get_active_session(UINT8 app_id);
int bta_fs_co_sess_fopen(const char *p_path, int oflags, UINT8 app_id);
void bta_fs_co_sess_fclose(UINT8 app_id);
void bta_fs_co_sess_offset(UINT8 ssn, INT32 pos, UINT16 nbytes, UINT8 app_id);
void bta_fs_co_session_info(BD_ADDR bd_addr, UINT8 *p_sess_info, UINT8 ssn,
                            tBTA_FS_CO_SESS_ST new_st, char *p_path, UINT8 *p_info, UINT8 app_id);
void bta_fs_co_resume_op(UINT32 offset, UINT16 evt, UINT8 app_id);
void bta_fs_co_suspend(BD_ADDR bd_addr, UINT8 *p_sess_info, UINT8 ssn, UINT32 *p_timeout,
                       UINT32 *p_offset, UINT8 info, UINT8 app_id);
void bta_fs_co_resume(UINT16 evt, UINT8 app_id);
void bta_fs_co_sess_ssn(int fd, UINT8 ssn, UINT8 app_id);

#endif /* BTA_FS_CO_H */
