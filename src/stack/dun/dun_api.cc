/* The serial profiles' stack API: security and RFCOMM ports, the SDP record, the search. */
#include "stack/dun/dun_api.h"

#include <string.h>

#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"

#define DUN_PSM_RFCOMM 3
#define DUN_SEC_PROTO_RFCOMM 3
#define DUN_VERSION 0x0102
#define DUN_UUID_L2CAP 0x0100
#define DUN_UUID_RFCOMM 0x0003
#define DUN_BROWSE_PUBLIC 0x1002

#define ATTR_ID_FAX_CLASS1 0x0302
#define ATTR_ID_FAX_CLASS20 0x0303
#define ATTR_ID_FAX_CLASS2 0x0304
#define ATTR_ID_AUDIO_FEEDBACK 0x0305

// Context of the search in progress. dun_sdp_cback is handed only a status, so DUN_FindService
// leaves here what the callback needs to read the result. There is one slot, so one search at a
// time.
typedef struct {
  tDUN_FIND_CBACK *p_cback;
  // The caller's database, kept by pointer. It has to stay valid until dun_sdp_cback has walked
  // it.
  tSDP_DISCOVERY_DB *p_db;
  UINT16 service_uuid;
} tDUN_FIND_CB;

typedef struct {
  tDUN_FIND_CB find_cb;
  UINT8 trace_level;
} tDUN_CB;

static tDUN_CB dun_cb;

#define DUN_TRACE_API(...) \
  ZIVO_TRACE(dun_cb.trace_level, TRACE_LAYER_DUN | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)

/* The security service of a profile. */
static UINT8 dun_sec_id(UINT16 uuid) {
  // Dial-up and fax have services of their own; every other UUID shares service 1.
  if (uuid == DUN_UUID_DIALUP_NET)
    return 3;
  if (uuid == DUN_UUID_FAX)
    return 9;
  return 1;
}

// Clears the search context along with the trace level, so it belongs before the first
// DUN_FindService: a search still running would lose its callback.
void DUN_Init(void) {
  memset(&dun_cb, 0, sizeof(dun_cb));
  dun_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

// 0xFF changes nothing and just reads the level; the return value is the level in force after the
// call.
UINT8 DUN_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF)
    dun_cb.trace_level = new_level;
  return dun_cb.trace_level;
}

// Common path of DUN_Listen and DUN_Connect. The security level is set before the port is created,
// so it is in place before any connection can come up on that channel.
static UINT8 dun_open(BOOLEAN is_server, UINT16 service_uuid, const char *p_name, BD_ADDR bd_addr,
                      UINT8 scn, UINT16 mtu, UINT8 security_mask, UINT16 *p_handle,
                      tPORT_CALLBACK *p_cback) {
  // The first argument is the inverse of is_server: TRUE for DUN_Connect, FALSE for DUN_Listen.
  if (!BTM_SetSecurityLevel(!is_server, p_name, dun_sec_id(service_uuid), security_mask,
                            DUN_PSM_RFCOMM, DUN_SEC_PROTO_RFCOMM, scn))
    return DUN_FAIL;
  if (RFCOMM_CreateConnection(service_uuid, scn, is_server, mtu, bd_addr, p_handle, p_cback) != 0)
    return DUN_FAIL;
  return DUN_SUCCESS;
}

UINT8 DUN_Listen(UINT16 service_uuid, char *p_service_name, UINT8 scn, UINT16 mtu,
                 UINT8 security_mask, UINT16 *p_handle, tPORT_CALLBACK *p_cback) {
  DUN_TRACE_API("DUN_Listen uuid: %x", service_uuid);
  // A server has no particular peer, so the all-0xFF address stands for any device.
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return dun_open(TRUE, service_uuid, p_service_name != NULL ? p_service_name : "", any, scn, mtu,
                  security_mask, p_handle, p_cback);
}

UINT8 DUN_Connect(UINT16 service_uuid, BD_ADDR bd_addr, UINT8 scn, UINT16 mtu,
                  UINT8 security_mask, UINT16 *p_handle, tPORT_CALLBACK *p_cback) {
  DUN_TRACE_API("DUN_Connect uuid: %x", service_uuid);
  return dun_open(FALSE, service_uuid, "", bd_addr, scn, mtu, security_mask, p_handle, p_cback);
}

UINT8 DUN_Close(UINT16 handle) {
  DUN_TRACE_API("DUN_close");
  return RFCOMM_RemoveConnection(handle) == 0 ? DUN_SUCCESS : DUN_FAIL;
}

UINT8 DUN_Shutdown(UINT16 handle) {
  DUN_TRACE_API("DUN_Shutdown");
  return RFCOMM_RemoveServer(handle) == 0 ? DUN_SUCCESS : DUN_FAIL;
}

static BOOLEAN dun_add_bool(UINT32 sdp_handle, UINT16 attr, BOOLEAN value) {
  // The attribute is a single byte, so any non-zero value is reduced to exactly 1.
  UINT8 v = value ? 1 : 0;
  return SDP_AddAttribute(sdp_handle, attr, BOOLEAN_DESC_TYPE, 1, &v);
}

// Fills a record the caller has already created. A failed step does not stop the later ones; ok
// gathers the results, so DUN_FAIL may leave a partly filled record behind.
UINT8 DUN_AddRecord(UINT16 service_uuid, char *p_service_name, UINT8 scn, UINT16 options,
                    UINT32 sdp_handle) {
  DUN_TRACE_API("DUN_AddRecord uuid: %x", service_uuid);
  tSDP_PROTOCOL_ELEM proto[2];
  memset(proto, 0, sizeof(proto));
  proto[0].protocol_uuid = DUN_UUID_L2CAP;
  proto[1].protocol_uuid = DUN_UUID_RFCOMM;
  // The channel is RFCOMM's single parameter, the same params[0] that dun_sdp_cback reads on the
  // searching side. L2CAP keeps the zero count from the memset.
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  BOOLEAN ok = SDP_AddProtocolList(sdp_handle, 2, proto);
  ok &= SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid);
  // The length counts the terminating zero, so "Fax" is stored as 4 bytes. Without a name the
  // attribute is left out.
  if (p_service_name != NULL)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           (UINT32)(strlen(p_service_name) + 1), (UINT8 *)p_service_name);
  if (service_uuid == DUN_UUID_DIALUP_NET || service_uuid == DUN_UUID_FAX)
    ok &= dun_add_bool(sdp_handle, ATTR_ID_AUDIO_FEEDBACK, (options & DUN_OPT_AUDIO) != 0);
  if (service_uuid == DUN_UUID_FAX) {
    ok &= dun_add_bool(sdp_handle, ATTR_ID_FAX_CLASS1, (options & DUN_OPT_CLASS1) != 0);
    ok &= dun_add_bool(sdp_handle, ATTR_ID_FAX_CLASS20, (options & DUN_OPT_CLASS20) != 0);
    ok &= dun_add_bool(sdp_handle, ATTR_ID_FAX_CLASS2, (options & DUN_OPT_CLASS2) != 0);
  }
  UINT16 browse = DUN_BROWSE_PUBLIC;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  /* Fax has no profile descriptor. */
  if (service_uuid != DUN_UUID_FAX)
    ok &= SDP_AddProfileDescriptorList(sdp_handle, service_uuid, DUN_VERSION);
  return ok ? DUN_SUCCESS : DUN_FAIL;
}

static BOOLEAN dun_bool_attr(tSDP_DISC_REC *p_rec, UINT16 attr) {
  BOOLEAN v;
  // v has a value only when the attribute was read, and the && keeps it from being looked at
  // otherwise.
  return sdp_disc_attr_bool(SDP_FindAttributeInRec(p_rec, attr), &v) && v;
}

// Turns the finished search into one call of the user's callback. A failed search or one without a
// usable record is reported too, as found FALSE, channel 0, an empty name and no options.
static void dun_sdp_cback(UINT16 status) {
  DUN_TRACE_API("dun_sdp_cback status: %d", status);
  BOOLEAN found = FALSE;
  UINT8 scn = 0;
  char empty[1] = {0};
  char *p_name = empty;
  UINT16 name_len = 0, options = 0;
  if (status == SDP_SUCCESS) {
    tSDP_DISC_REC *p_rec = NULL;
    // Passing the previous record back in resumes the search after it, so a continue moves on to
    // the next match.
    while ((p_rec = SDP_FindServiceInDb(dun_cb.find_cb.p_db, dun_cb.find_cb.service_uuid,
                                        p_rec)) != NULL) {
      tSDP_PROTOCOL_ELEM pe;
      // A record without an RFCOMM channel cannot be connected to, so it is skipped.
      if (!SDP_FindProtocolListElemInRec(p_rec, DUN_UUID_RFCOMM, &pe) || pe.num_params < 1)
        continue;
      found = TRUE;
      scn = (UINT8)pe.params[0];
      const char *p_text;
      if (sdp_disc_attr_text(SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME), &p_text,
                             &name_len))
        p_name = (char *)p_text;
      if (dun_bool_attr(p_rec, ATTR_ID_AUDIO_FEEDBACK))
        options |= DUN_OPT_AUDIO;
      if (dun_cb.find_cb.service_uuid == DUN_UUID_FAX) {
        if (dun_bool_attr(p_rec, ATTR_ID_FAX_CLASS1))
          options |= DUN_OPT_CLASS1;
        if (dun_bool_attr(p_rec, ATTR_ID_FAX_CLASS20))
          options |= DUN_OPT_CLASS20;
        if (dun_bool_attr(p_rec, ATTR_ID_FAX_CLASS2))
          options |= DUN_OPT_CLASS2;
      }
      // The first usable record wins; later ones are not looked at.
      break;
    }
  }
  if (dun_cb.find_cb.p_cback != NULL)
    dun_cb.find_cb.p_cback(found, scn, p_name, name_len, options);
}

UINT8 DUN_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tSDP_DISCOVERY_DB *p_db,
                      UINT32 db_len, tDUN_FIND_CBACK *p_cback) {
  DUN_TRACE_API("DUN_FindService uuid: %x", service_uuid);
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = service_uuid;
  // The order matters: the three fax attributes come last so that a shorter count cuts them off.
  // Fax asks for all 8, dial-up for the first 5.
  UINT16 attrs[8] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                     ATTR_ID_BT_PROFILE_DESC_LIST,  ATTR_ID_SERVICE_NAME,
                     ATTR_ID_AUDIO_FEEDBACK,        ATTR_ID_FAX_CLASS1,
                     ATTR_ID_FAX_CLASS20,           ATTR_ID_FAX_CLASS2};
  UINT16 num_attr = service_uuid == DUN_UUID_FAX ? 8 : 5;
  if (!SDP_InitDiscoveryDb(p_db, db_len, 1, &uuid, num_attr, attrs))
    return DUN_FAIL;
  // Stored before the request goes out, because dun_sdp_cback depends on it. A failed database
  // set-up above returns without touching the context.
  dun_cb.find_cb.p_cback = p_cback;
  dun_cb.find_cb.p_db = p_db;
  dun_cb.find_cb.service_uuid = service_uuid;
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db, dun_sdp_cback))
    return DUN_FAIL;
  return DUN_SUCCESS;
}
