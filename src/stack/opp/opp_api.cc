/* The object push server's API (each call posts a message to the stack task) and its service
 * record. */
#include <string.h>

#include "stack/gap/gap_api.h"
#include "stack/opp/opp_int.h"
#include "stack/sdp/sdp_api.h"

#define OPP_INIT_TRACE_LEVEL 6
#define UUID_SERVCLASS_OBEX_OBJECT_PUSH 0x1105
#define OPP_PROFILE_VERSION 0x0100
#define OPP_ATTR_SERVICE_NAME 0x0100
#define OPP_ATTR_SUPPORTED_FORMATS 0x0303
#define OPP_LANG_ENGLISH 0x656E
#define OPP_ENCODING_UTF8 106
#define OPP_LANG_BASE 0x0100
#define OPP_COD_OBJ_TRANSFER 0x1000

// Holds the server's whole state: the file callbacks, the service block with its sessions, and the
// trace level.
tOPP_CB opp_cb;

/* The byte of each format bit in the Supported Formats List. */
static const UINT8 opp_srvr_obj_fmt[7] = {OPP_VCARD21_FMT, OPP_VCARD30_FMT, OPP_VCAL_FMT,
                                          OPP_ICAL_FMT,    OPP_VNOTE_FMT,   OPP_VMSG_FMT,
                                          OPP_OTHER_FMT};

// Clears the file callbacks too, so it has to run before OPP_SetFsCbacks and before an enable. The
// zeroed block stands for a disabled server with no channel, no sessions and no SDP record.
void OPP_Init(void) {
  memset(&opp_cb, 0, sizeof(opp_cb));
  opp_cb.trace_level = OPP_INIT_TRACE_LEVEL;
}

void OPP_SetTraceLevel(UINT8 level) {
  zivo_trace_level_store(opp_cb.trace_level, level);
}

// Copies the table straight into the control block, so the caller's struct may be temporary. NULL
// keeps the callbacks set before.
void OPP_SetFsCbacks(tOPP_GOEP_CBACKS *p_fs_cbacks) {
  if (p_fs_cbacks != NULL)
    opp_cb.fs_cbacks = *p_fs_cbacks;
}

/* A zeroed message of `size` bytes with the event and the session handle. */
static BT_HDR *opp_getmsg(UINT16 size, UINT8 event, tOPP_SRVR_HANDLE handle) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(size);
  if (p_msg != NULL) {
    memset(p_msg, 0, size);
    // Handle 2 with OPP_SRVR_API_ACCESSRSP_EVT (1) gives 0x3900 | 0x01 | 0x40 = 0x3941. The mask
    // keeps the handle within bits 5-7, so it cannot spill into the 0x39 of the high byte.
    p_msg->event = (UINT16)(OPP_SRVR_EVT_BASE | event | ((handle & 0x07) << OPP_SRVR_HDL_SHIFT));
  }
  return p_msg;
}

// Needs a non-NULL p_info, but only for the call, as the message carries a copy. The outcome
// reaches the application later as OPP_SRVR_ENABLE_EVT.
void OPP_SrvrEnable(tOPP_SRVR_ENABLE *p_info) {
  OPP_TRACE_API("OPP_SrvrEnable(): sec 0x%02x, max_sessions %d", p_info->sec_mask,
                p_info->max_sessions);
  tOPP_SRVR_API_ENABLE *p_msg =
      (tOPP_SRVR_API_ENABLE *)opp_getmsg(sizeof(tOPP_SRVR_API_ENABLE), OPP_SRVR_API_ENABLE_EVT, 0);
  if (p_msg == NULL)
    return;
  p_msg->info = *p_info;
  // Clamped in the message's copy, so the caller's struct stays as it was: a request for 5
  // sessions goes out as 3.
  if (p_msg->info.max_sessions > OPP_MAX_SRVR_SESS) {
    OPP_TRACE_WARNING("OPP Server: too many desired sessions (%d), setting to %d",
                      p_msg->info.max_sessions, OPP_MAX_SRVR_SESS);
    p_msg->info.max_sessions = OPP_MAX_SRVR_SESS;
  }
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void OPP_SrvrDisable(void) {
  BT_HDR *p_msg = opp_getmsg(sizeof(BT_HDR), OPP_SRVR_API_DISABLE_EVT, 0);
  if (p_msg != NULL)
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void OPP_SrvrClose(tOPP_SRVR_HANDLE handle) {
  BT_HDR *p_msg = opp_getmsg(sizeof(BT_HDR), OPP_SRVR_API_CLOSE_EVT, handle);
  if (p_msg != NULL)
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

// Answers an OPP_SRVR_ACCESS_EVT; oper must repeat the operation of that event or
// opp_srvr_api_accessrsp ignores the answer. An allowed access needs a path, since a NULL p_name
// travels as an empty string and is refused there.
void OPP_SrvrAccessRsp(tOPP_SRVR_HANDLE handle, tOPP_OPER oper, tOPP_ACCESS access, char *p_name) {
  tOPP_SRVR_API_ACCESSRSP *p_msg = (tOPP_SRVR_API_ACCESSRSP *)opp_getmsg(
      sizeof(tOPP_SRVR_API_ACCESSRSP), OPP_SRVR_API_ACCESSRSP_EVT, handle);
  if (p_msg == NULL)
    return;
  p_msg->oper = oper;
  p_msg->flag = access;
  if (p_name != NULL)
    strncpy(p_msg->name, p_name, OPP_MAX_NAME_LEN);
  p_msg->name[OPP_MAX_NAME_LEN] = 0;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void OPP_SrvrRegisterSDP(UINT8 *p_service, UINT16 service_len) {
  tOPP_SRVR_API_SDP *p_msg =
      (tOPP_SRVR_API_SDP *)opp_getmsg(sizeof(tOPP_SRVR_API_SDP), OPP_SRVR_API_SDP_EVT, 0);
  if (p_msg == NULL)
    return;
  if (p_service == NULL)
    service_len = 0;
  // Limited while still 16 bits wide: a length of 300 cut to a UINT8 first would become 44 and
  // overrun the 21-byte servicename. The name travels without a terminator, with name_len as its
  // only bound.
  p_msg->name_len =
      (UINT8)(service_len > OPP_SERVICE_NAME_LEN ? OPP_SERVICE_NAME_LEN : service_len);
  if (p_msg->name_len != 0)
    memcpy(p_msg->servicename, p_service, p_msg->name_len);
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

// Runs in the stack task and builds the record afresh on each request. When the server is not
// enabled nothing is registered, and the event reports handle 0.
void opp_srvr_api_sdp(tOPP_SRVR_API_SDP *p_sdp) {
  tOPP_SRVR_CB *p_scb = &opp_cb.scb;
  tOPP_SRVR data;
  memset(&data, 0, sizeof(data));
  if (p_scb->enabled) {
    // The old record goes first; otherwise its handle would be overwritten below and the record
    // could no longer be deleted.
    if (p_scb->sdp_handle != 0) {
      OPP_TRACE_WARNING("OPP_SrvrRegisterSDP(): deleting existing SDP record handle 0x%08x",
                        p_scb->sdp_handle);
      SDP_DeleteRecord(p_scb->sdp_handle);
      p_scb->sdp_handle = 0;
    }
    UINT16 service = UUID_SERVCLASS_OBEX_OBJECT_PUSH;
    if (GOEP_Register(NULL, &p_scb->sdp_handle, p_scb->scn, 1, &service,
                      UUID_SERVCLASS_OBEX_OBJECT_PUSH, OPP_PROFILE_VERSION) == GOEP_SUCCESS) {
      UINT32 h = p_scb->sdp_handle;
      if (p_sdp->name_len != 0) {
        SDP_AddAttribute(h, OPP_ATTR_SERVICE_NAME, TEXT_STR_DESC_TYPE, p_sdp->name_len,
                         p_sdp->servicename);
        SDP_AddLanguageBaseAttrIDList(h, OPP_LANG_ENGLISH, OPP_ENCODING_UTF8, OPP_LANG_BASE);
      }
      // Parallel arrays with one slot for each of the seven format bits, in the form
      // SDP_AddSequence takes. They are filled without gaps, so num is both the next free slot and
      // the count.
      UINT8 type[7], len[7], vals[7];
      UINT8 *p_vals[7];
      UINT16 num = 0;
      for (UINT8 bit = 0; bit < 7; bit++) {
        // With formats 0x05, bits 0 and 2 are set, so vals becomes {1, 3} and num 2.
        if (p_scb->formats & (1 << bit)) {
          type[num] = UINT_DESC_TYPE;
          len[num] = 1;
          vals[num] = opp_srvr_obj_fmt[bit];
          p_vals[num] = &vals[num];
          num++;
        }
      }
      SDP_AddSequence(h, OPP_ATTR_SUPPORTED_FORMATS, num, type, len, p_vals);
      tGAP_COD cod;
      memset(&cod, 0, sizeof(cod));
      cod.service = OPP_COD_OBJ_TRANSFER;
      GAP_SetDeviceClass(&cod, GAP_SET_COD_SERVICE_CLASS);
    } else {
      // Whatever the failed registration left here is dropped, so the application sees 0 and a
      // later request has no record to delete.
      p_scb->sdp_handle = 0;
    }
    data.sdp_handle = p_scb->sdp_handle;
  }
  // Sent on success and failure alike, with handle 0 because the record belongs to the server and
  // not to one session.
  if (p_scb->p_cback != NULL)
    p_scb->p_cback(0, OPP_SRVR_SDP_EVT, &data);
}
