/* The serial profiles' stack API (serial port, LAN access, dial-up networking, fax): security
 * registration and RFCOMM ports for a server or a client, the profile's SDP record and a search
 * of a peer for it. Stack task. Functions returning UINT8 answer DUN_SUCCESS or DUN_FAIL. */
#ifndef DUN_API_H
#define DUN_API_H

#include "include/bt_types.h"
#include "stack/rfcomm/port_api.h"
#include "stack/sdp/sdp_api.h"

#define DUN_SUCCESS 0
#define DUN_FAIL 1

/* Record options: audio feedback (dial-up networking and fax), fax classes (fax only). */
#define DUN_OPT_AUDIO 0x0001
#define DUN_OPT_CLASS1 0x0002
#define DUN_OPT_CLASS20 0x0004
#define DUN_OPT_CLASS2 0x0008

#define DUN_UUID_SERIAL_PORT 0x1101
#define DUN_UUID_LAN_ACCESS 0x1102
#define DUN_UUID_DIALUP_NET 0x1103
#define DUN_UUID_FAX 0x1111

/* A search's result: the name points into the caller's database (not terminated). */
typedef void(tDUN_FIND_CBACK)(BOOLEAN found, UINT8 scn, char *p_name, UINT16 name_len,
                              UINT16 options);

void DUN_Init(void);
UINT8 DUN_SetTraceLevel(UINT8 new_level);
UINT8 DUN_Listen(UINT16 service_uuid, char *p_service_name, UINT8 scn, UINT16 mtu,
                 UINT8 security_mask, UINT16 *p_handle, tPORT_CALLBACK *p_cback);
UINT8 DUN_Connect(UINT16 service_uuid, BD_ADDR bd_addr, UINT8 scn, UINT16 mtu,
                  UINT8 security_mask, UINT16 *p_handle, tPORT_CALLBACK *p_cback);
UINT8 DUN_Close(UINT16 handle);
UINT8 DUN_Shutdown(UINT16 handle);
UINT8 DUN_AddRecord(UINT16 service_uuid, char *p_service_name, UINT8 scn, UINT16 options,
                    UINT32 sdp_handle);
UINT8 DUN_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db,
                      UINT32 db_len, tDUN_FIND_CBACK *p_cback);

#endif /* DUN_API_H */
