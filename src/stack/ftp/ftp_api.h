/* The stack's own folder-browsing server: one peer at a time on an OBEX server with the Folder
 * Browsing target, serving the folders below a root through file-system callbacks its user
 * installs, and asking the user for access to GET and PUT. Its API functions only post
 * messages; everything else runs in the stack task. */
#ifndef FTP_API_H
#define FTP_API_H

#include "include/bt_types.h"
#include "include/data_types.h"
#include "stack/goep/goep_api.h"

#define FTP_ROOT_PATH_LEN 256
#define FTP_SERVICE_NAME_LEN 22
#define FTP_MAX_REALM_LEN 30
#define FTP_MAX_AUTH_KEY_SIZE 16
#define FTP_MAX_USERID_LEN 30

/* The file-system callbacks; open, read, write and folder entry answer later through
 * GOEP_OpenRsp, GOEP_ReadRsp, GOEP_WriteRsp and GOEP_DirentryRsp. A file of 0 is none. */
typedef struct {
  tGOEP_OPEN_CBACK *p_open;
  tGOEP_CLOSE_CBACK *p_close;
  tGOEP_READ_CBACK *p_read;
  tGOEP_WRITE_CBACK *p_write;
  tGOEP_DIRENTRY_CBACK *p_dirent;
  tGOEP_ACCESS_CBACK *p_access;
  tGOEP_UNLINK_CBACK *p_unlink;
  tGOEP_RMDIR_CBACK *p_rmdir;
  tGOEP_MKDIR_CBACK *p_mkdir;
} tFTP_GOEP_CBACKS;

/* Access modes of p_access. */
#define FTP_ACC_EXIST 0
#define FTP_ACC_READ 4
#define FTP_ACC_RDWR 6

typedef UINT8 tFTP_OPER;
#define FTP_OPER_NONE 0
#define FTP_OPER_PUT 1
#define FTP_OPER_GET 2

typedef UINT8 tFTP_ACCESS;
#define FTP_ACCESS_ALLOW 0
#define FTP_ACCESS_FORBID 1

/* User events. */
#define FTP_SRVR_ENABLE_EVT 0
#define FTP_SRVR_OPEN_EVT 1
#define FTP_SRVR_CLOSE_EVT 2
#define FTP_SRVR_AUTH_EVT 3
#define FTP_SRVR_ACCESS_EVT 4
#define FTP_SRVR_PROGRESS_EVT 5

typedef struct {
  UINT8 *p_userid;
  UINT8 userid_len;
  BOOLEAN userid_required;
} tFTP_SRVR_AUTH;

typedef struct {
  char *p_name; /* the object's name as received */
  UINT32 size;
  tFTP_OPER oper;
} tFTP_SRVR_ACCESS;

typedef struct {
  UINT32 file_size;
  UINT16 bytes;
} tFTP_PROGRESS;

/* Event data; what it points to lives only for the call. */
typedef union {
  tFTP_SRVR_AUTH auth;
  tFTP_SRVR_ACCESS access;
  tFTP_PROGRESS prog;
} tFTP_SRVR;

typedef void(tFTP_SRVR_CBACK)(UINT8 event, tFTP_SRVR *p_data);

typedef struct {
  tFTP_SRVR_CBACK *p_cback;
  char root_path[FTP_ROOT_PATH_LEN];
  char servicename[FTP_SERVICE_NAME_LEN];
  UINT8 realm[FTP_MAX_REALM_LEN];
  UINT8 realm_len;
  UINT8 sec_mask;
  BOOLEAN auth_enabled;
  UINT8 app_id;
} tFTP_SRVR_ENABLE;

void FTP_Init(void);
void FTP_SetTraceLevel(UINT8 level);
void FTP_SetFsCbacks(tFTP_GOEP_CBACKS *p_fs_cbacks);
void FTP_SrvrEnable(tFTP_SRVR_ENABLE *p_info);
void FTP_SrvrDisable(void);
void FTP_SrvrClose(void);
void FTP_SrvrAuthRsp(char *p_password, char *p_userid);
void FTP_SrvrAccessRsp(tFTP_OPER oper, tFTP_ACCESS access);

#endif /* FTP_API_H */
