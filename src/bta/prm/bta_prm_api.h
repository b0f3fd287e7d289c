/* Patch RAM download of the application layer: reads a patch file through the file-system
 * call-outs and feeds it to the controller, or lets the built-in patch be used. */
#ifndef BTA_PRM_API_H
#define BTA_PRM_API_H

#include "include/bt_types.h"

/* Result given to the caller: 0 success, 1 failure. */
#define BTA_PRM_SUCCESS 0
#define BTA_PRM_FAIL 1
typedef void(tBTA_PRM_CBACK)(UINT8 status);

/* Starts the download of the named file, or of the built-in patch when p_name is NULL. */
void BTA_PatchRam(tBTA_PRM_CBACK *p_cback, const char *p_name, UINT8 fs_app_id, UINT32 address);

#endif /* BTA_PRM_API_H */
