/* GOEP utilities: SDP records of OBEX servers over RFCOMM and over L2CAP, the security level of
 * a server's RFCOMM channel, and the file-system answers posted to the stack task. An answer
 * must reach its waiting layer even when the pools are empty at that moment, however long they
 * stay so: one that finds no buffer is kept, in order behind those kept before it, and posted
 * from the stack task's settle run once a buffer is free (btu_post_or_keep). */
#include <string.h>

#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/goep/goep_api.h"
#include "stack/sdp/sdp_api.h"

#define GOEP_TRACE_ERROR(...) \
  ZIVO_TRACE(goep_cb.trace_level, TRACE_LAYER_GOEP | TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define GOEP_TRACE_WARNING(...)                                                           \
  ZIVO_TRACE(goep_cb.trace_level, TRACE_LAYER_GOEP | TRACE_ORG_STACK, TRACE_TYPE_WARNING, \
             __VA_ARGS__)
#define GOEP_TRACE_API(...) \
  ZIVO_TRACE(goep_cb.trace_level, TRACE_LAYER_GOEP | TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define GOEP_TRACE_EVENT(...) \
  ZIVO_TRACE(goep_cb.trace_level, TRACE_LAYER_GOEP | TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define GOEP_TRACE_DEBUG(...) \
  ZIVO_TRACE(goep_cb.trace_level, TRACE_LAYER_GOEP | TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define GOEP_INIT_TRACE_LEVEL 6
#define GOEP_ANSWER_SIZE sizeof(tGOEP_OPEN_RSP) /* the largest answer */
/* Answers kept at once: each layer instance on the file system awaits one answer at a time (the
 * imaging server's and client's sessions, the stack's own file servers), so this is bounded by
 * them, never by what a peer sends. */
#define GOEP_KEPT_MAX 8
#define GOEP_PSM_RFCOMM 3
#define GOEP_PROTO_RFCOMM 3
#define GOEP_ATTR_L2CAP_PSM 0x0200

/* An answer as it would have been posted. */
typedef union {
  BT_HDR hdr;
  tGOEP_OPEN_RSP open;
  tGOEP_READ_RSP read;
  tGOEP_WRITE_RSP write;
  tGOEP_DIRENTRY_RSP direntry;
} tGOEP_ANSWER;

static_assert(sizeof(tGOEP_ANSWER) == GOEP_ANSWER_SIZE, "the open answer is the largest");

typedef struct {
  UINT8 trace_level;
  tGOEP_ANSWER kept[GOEP_KEPT_MAX]; /* answers no buffer carried, oldest at `kept_first` */
  UINT8 kept_first;
  UINT8 kept_count;
} tGOEP_CB;

static tGOEP_CB goep_cb;

void GOEP_Init(void) {
  goep_cb.trace_level = GOEP_INIT_TRACE_LEVEL;
}

void GOEP_SetTraceLevel(UINT8 level) {
  zivo_trace_level_store(goep_cb.trace_level, level);
}

/* The class list, the protocol list, the name, the profile descriptor and the public browse
 * group of the record `*p_handle`; the record is deleted when a list cannot be added, and its
 * handle cleared: the next record made may be given the same handle. */
static tGOEP_ERRORS goep_fill_record(UINT32 *p_handle, char *p_name, UINT8 num_srv_class,
                                     UINT16 *p_service_class, UINT16 num_elem,
                                     tSDP_PROTOCOL_ELEM *p_elem, UINT16 profile_id,
                                     UINT16 version) {
  UINT32 handle = *p_handle;
  BOOLEAN ok = SDP_AddServiceClassIdList(handle, num_srv_class, p_service_class) &&
               SDP_AddProtocolList(handle, num_elem, p_elem);
  if (ok && p_name != NULL && p_name[0] != 0)
    SDP_AddAttribute(handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)(strlen(p_name) + 1),
                     (UINT8 *)p_name);
  if (ok && version != 0)
    SDP_AddProfileDescriptorList(handle, profile_id, version);
  if (ok) {
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    ok = SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  }
  if (!ok) {
    SDP_DeleteRecord(handle);
    *p_handle = 0;
    GOEP_TRACE_DEBUG("GOEP_Register status: %d", GOEP_ERROR);
    return GOEP_ERROR;
  }
  GOEP_TRACE_EVENT("GOEP:  Register with SDP returns handle 0x%08x", handle);
  return GOEP_SUCCESS;
}

tGOEP_ERRORS GOEP_Register(char *p_name, UINT32 *phSDP, UINT8 scn, UINT8 num_srv_class,
                           UINT16 *p_service_class, UINT16 profile_id, UINT16 version) {
  if (phSDP == NULL || scn == 0)
    return GOEP_INVALID_PARAM;
  *phSDP = SDP_CreateRecord();
  GOEP_TRACE_API("GOEP:  Register with SDP:  scn %d, record:0x%08x", scn, *phSDP);
  if (*phSDP == 0)
    return GOEP_RESOURCES;
  tSDP_PROTOCOL_ELEM elem[3];
  memset(elem, 0, sizeof(elem));
  elem[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  elem[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  elem[1].num_params = 1;
  elem[1].params[0] = scn;
  elem[2].protocol_uuid = UUID_PROTOCOL_OBEX;
  return goep_fill_record(phSDP, p_name, num_srv_class, p_service_class, 3, elem, profile_id,
                          version);
}

tGOEP_ERRORS GOEP_Register2(char *p_name, UINT32 *phSDP, UINT16 psm, UINT8 num_srv_class,
                            UINT16 *p_service_class, UINT16 profile_id, UINT16 version) {
  if (phSDP == NULL || (psm & 0x0101) != 0x0001)
    return GOEP_INVALID_PARAM;
  *phSDP = SDP_CreateRecord();
  GOEP_TRACE_API("GOEP:  Register with SDP(2):  psm 0x%x, record:0x%08x", psm, *phSDP);
  if (*phSDP == 0)
    return GOEP_RESOURCES;
  tSDP_PROTOCOL_ELEM elem[2];
  memset(elem, 0, sizeof(elem));
  elem[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  elem[1].protocol_uuid = UUID_PROTOCOL_OBEX;
  tGOEP_ERRORS result =
      goep_fill_record(phSDP, p_name, num_srv_class, p_service_class, 2, elem, profile_id, version);
  if (result == GOEP_SUCCESS) {
    UINT8 value[2] = {(UINT8)(psm >> 8), (UINT8)psm};
    SDP_AddAttribute(*phSDP, GOEP_ATTR_L2CAP_PSM, UINT_DESC_TYPE, 2, value);
  }
  return result;
}

BOOLEAN GOEP_SetSecurityLevel(BOOLEAN bOrig, char *pName, UINT32 service, UINT8 level, UINT8 scn) {
  char name[BTM_SEC_SERVICE_NAME_LEN + 1];
  name[0] = 0;
  if (pName != NULL) {
    strncpy(name, pName, BTM_SEC_SERVICE_NAME_LEN);
    name[BTM_SEC_SERVICE_NAME_LEN] = 0;
  }
  GOEP_TRACE_EVENT("GOEP:  Set Security Mode;  name '%s'; service %d; level 0x%02x;  scn %d", name,
                   service, level, scn);
  if (!BTM_SetSecurityLevel(bOrig, name, (UINT8)service, level, GOEP_PSM_RFCOMM, GOEP_PROTO_RFCOMM,
                            scn)) {
    GOEP_TRACE_WARNING("GOEP:  Security Registration failed for %s", name);
    return FALSE;
  }
  return TRUE;
}

void GOEP_FreeBuf(void **p_buf) {
  if (p_buf != NULL && *p_buf != NULL) {
    GKI_freebuf(*p_buf);
    *p_buf = NULL;
  }
}

void goep_free_pkt(BT_HDR **pp_pkt) {
  if (*pp_pkt != NULL) {
    GKI_freebuf(*pp_pkt);
    *pp_pkt = NULL;
  }
}

void GOEP_SendMsg(void *p_msg) {
  if (p_msg != NULL)
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

const char *GOEP_ErrorName(tGOEP_ERRORS error) {
  switch (error) {
    case GOEP_SUCCESS:
      return "GOEP_SUCCESS (0x00)";
    case GOEP_ERROR:
      return "GOEP_ERROR (0x01)";
    case GOEP_RESOURCES:
      return "GOEP_RESOURCES (0x02)";
    case GOEP_INVALID_PARAM:
      return "GOEP_INVALID_PARAM (0x03)";
    default:
      return "UNKNOWN GOEP ERROR";
  }
}

/* Posts the kept answers in order while buffers can be had: TRUE once none is left. */
static BOOLEAN goep_post_kept(void *) {
  while (goep_cb.kept_count != 0) {
    BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(GOEP_ANSWER_SIZE);
    if (p_msg == NULL)
      return FALSE;
    memcpy(p_msg, &goep_cb.kept[goep_cb.kept_first], GOEP_ANSWER_SIZE);
    goep_cb.kept_first = (UINT8)((goep_cb.kept_first + 1) % GOEP_KEPT_MAX);
    goep_cb.kept_count--;
    GOEP_SendMsg(p_msg);
  }
  return TRUE;
}

/* Stack task: posts an answer, or keeps it when no buffer can be had or earlier ones are kept
 * (so that none overtakes them). */
static void goep_answer(tGOEP_ANSWER *p_answer, UINT16 event_id) {
  p_answer->hdr.event = event_id;
  BT_HDR *p_msg = goep_cb.kept_count == 0 ? (BT_HDR *)GKI_getbuf(GOEP_ANSWER_SIZE) : NULL;
  if (p_msg != NULL) {
    memcpy(p_msg, p_answer, GOEP_ANSWER_SIZE);
    GOEP_SendMsg(p_msg);
    return;
  }
  if (goep_cb.kept_count == GOEP_KEPT_MAX) {
    GOEP_TRACE_ERROR("GOEP: no room to keep the answer to event 0x%04x", event_id);
    return;
  }
  GOEP_TRACE_WARNING("GOEP: answer to event 0x%04x kept: no buffer", event_id);
  goep_cb.kept[(goep_cb.kept_first + goep_cb.kept_count) % GOEP_KEPT_MAX] = *p_answer;
  goep_cb.kept_count++;
  btu_post_or_keep(goep_post_kept, NULL);
}

void GOEP_OpenRsp(tGOEP_FD fd, tGOEP_STATUS status, UINT32 file_size, UINT16 event_id) {
  tGOEP_ANSWER a;
  memset(&a, 0, sizeof(a));
  a.open.fd = fd;
  a.open.status = status;
  a.open.file_size = file_size;
  goep_answer(&a, event_id);
}

void GOEP_ReadRsp(tGOEP_FD fd, tGOEP_STATUS status, UINT16 bytes_read, UINT16 event_id) {
  tGOEP_ANSWER a;
  memset(&a, 0, sizeof(a));
  a.read.fd = fd;
  a.read.status = status;
  a.read.bytes_read = bytes_read;
  goep_answer(&a, event_id);
}

void GOEP_WriteRsp(tGOEP_FD fd, tGOEP_STATUS status, UINT16 event_id) {
  tGOEP_ANSWER a;
  memset(&a, 0, sizeof(a));
  a.write.fd = fd;
  a.write.status = status;
  goep_answer(&a, event_id);
}

void GOEP_DirentryRsp(tGOEP_STATUS status, UINT16 event_id) {
  tGOEP_ANSWER a;
  memset(&a, 0, sizeof(a));
  a.direntry.status = status;
  goep_answer(&a, event_id);
}
