/* The vendor extension of the local Device Identification record. */
#ifndef KBT_API_H
#define KBT_API_H

#include "include/bt_types.h"

/* The company identifier written into the DI record's VendorID: a build-time setting.
 * 0xFFFF is the identifier set aside for test and development use. */
#ifndef KBT_DI_VENDOR_ID
#define KBT_DI_VENDOR_ID 0xFFFF
#endif

BOOLEAN KBT_ExtCreateRecord(void);
BOOLEAN KBT_ExtAddPinCode(void);
UINT32 kbt_sdp_show_ext(UINT8 scn, char *service_name, UINT8 pin_code_ext, UINT8 active_sync_ext);

#endif /* KBT_API_H */
