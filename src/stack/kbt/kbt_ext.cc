/* The vendor extension of the local Device Identification record: a primary DI record with
 * the public browse group and the extension attributes 0x8001 and 0x8002. */
#include <string.h>

#include "stack/kbt/kbt_api.h"
#include "stack/sdp/sdp_int.h"

/* A primary DI record with this build's vendor identifier and the given product fields. */
static UINT16 kbt_set_primary(UINT16 product, UINT16 version, const char *p_description,
                              UINT32 *p_handle) {
  tSDP_DI_RECORD rec;
  memset(&rec, 0, sizeof(rec));
  rec.vendor = KBT_DI_VENDOR_ID;
  rec.vendor_id_source = DI_VENDOR_ID_SOURCE_BTSIG;
  rec.product = product;
  rec.version = version;
  rec.primary_record = TRUE;
  if (p_description != NULL)
    strncpy(rec.service_description, p_description, SDP_MAX_ATTR_LEN - 1);
  return SDP_SetLocalDiRecord(&rec, p_handle);
}

BOOLEAN KBT_ExtCreateRecord(void) {
  tSDP_DI_GET_RECORD di;
  UINT32 handle = 0;
  if (SDP_GetLocalDiRecord(&di, &handle) != SDP_SUCCESS) {
    if (kbt_set_primary(0, 0, NULL, &handle) != SDP_SUCCESS)
      return FALSE;
  }
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  UINT8 ext[2] = {0x00, 0x01};
  SDP_AddAttribute(handle, ATTR_ID_EXT_VERSION, UINT_DESC_TYPE, 2, ext);
  return TRUE;
}

BOOLEAN KBT_ExtAddPinCode(void) {
  UINT32 handle = sdp_cb.server_db.di_primary_handle;
  if (handle == 0 || sdp_db_find_record(handle) == NULL)
    return FALSE;
  UINT8 pin[4] = {0, 0, 0, 0};
  return SDP_AddAttribute(handle, ATTR_ID_EXT_PIN_CODE, UINT_DESC_TYPE, 4, pin);
}

UINT32 kbt_sdp_show_ext(UINT8 scn, char *service_name, UINT8 pin_code_ext, UINT8 active_sync_ext) {
  UINT32 handle = 0;
  if (kbt_set_primary(0x1234, 0x0001, service_name, &handle) != SDP_SUCCESS)
    return 0;
  return handle;
}
